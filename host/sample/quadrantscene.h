// The sample's picture, drawn through the module's interfaces only, as a host draws: a
// vertex and a pixel shader made from GLSL text, an input layout, a vertex buffer holding
// one square and a constant buffer per quadrant. Four host threads each take a render
// context of their own, clear one quadrant of the target to a fifth of the quadrant's
// colour and draw the square over the quadrant's middle half in the full colour, then
// submit.
//
// Quadrant q lies in column q % 2 and row q / 2 of the target, rows counted from the
// target's first row (the first row CopyTextureRect writes); the square covers the
// middle half of its quadrant in both directions.
//
// Threads: Create and Destroy on one host thread; Record starts and joins its own four.
#pragma once

#include <cstdint>
#include <string>

#include "rendercore/irenderdevice.h"

class CRenderResource;
class CVertexBufferBase;

namespace QuadrantScene
{
constexpr int kQuadrants = 4;
constexpr float kColors[kQuadrants][4] = { { 1, 0, 0, 1 }, { 0, 1, 0, 1 }, { 0, 0, 1, 1 }, { 1, 1, 0, 1 } };
// The clear leaves a fifth of the colour: 51 of 255 where the colour has 255.
constexpr float kClearScale = 0.2f;

// The shaders' GLSL. The vertex shader passes position (code 0x00) and colour (0x90)
// through; the pixel shader multiplies the colour by the vec4 of its uniform block at
// that binding point (the pixel stage's first slot is binding 0 on this backend).
inline const char *VertexShaderText()
{
	return "#version 330 core\n"
		   "layout(location = 0) in vec2 inPos;\n"
		   "layout(location = 1) in vec4 inColor;\n"
		   "out vec4 vColor;\n"
		   "void main() { vColor = inColor; gl_Position = vec4( inPos, 0.0, 1.0 ); }\n"
		   "//ATTRIBMAP-00-90-xx\n";
}
inline std::string PixelShaderText( int nBinding )
{
	return "#version 420 core\n"
		   "layout(std140, binding = " +
		std::to_string( nBinding ) +
		") uniform Constants { vec4 g_Color; };\n"
		"in vec4 vColor;\n"
		"layout(location = 0) out vec4 outColor;\n"
		"void main() { outColor = g_Color * vColor; }\n";
}

// The colour a correct picture has at texel (x, y) of an nWidth x nHeight target, rows
// in the target's own order: whether the texel is inside a square, and its quadrant.
struct Texel_t
{
	int nQuadrant;
	bool bSquare;
};
inline Texel_t TexelAt( int x, int y, int nWidth, int nHeight )
{
	const int nHalfW = nWidth / 2, nHalfH = nHeight / 2;
	const int qx = x >= nHalfW ? 1 : 0, qy = y >= nHalfH ? 1 : 0;
	const int ix = x - qx * nHalfW, iy = y - qy * nHalfH;
	const bool bSquare = ix >= nHalfW / 4 && ix < nHalfW - nHalfW / 4 && iy >= nHalfH / 4 && iy < nHalfH - nHalfH / 4;
	return { qx + 2 * qy, bSquare };
}
} // namespace QuadrantScene

class CQuadrantScene
{
public:
	explicit CQuadrantScene( IRenderDevice *pDevice ) : m_pDevice( pDevice ) {}
	~CQuadrantScene() { Destroy(); }
	CQuadrantScene( const CQuadrantScene & ) = delete;
	CQuadrantScene &operator=( const CQuadrantScene & ) = delete;

	// Makes the shaders, the layout, the vertex buffer (its data recorded on a context of
	// its own) and the constant buffers; false, with the failing step printed, when the
	// device refuses one (what was made is given back by Destroy).
	bool Create();
	// Four threads record and submit the clear of their quadrant of hTarget (nWidth x
	// nHeight) and, when bDraw is set (after a successful Create), the draw of its square.
	// Without a target the lists carry no render targets.
	void Record( HRenderTexture hTarget, int nWidth, int nHeight, bool bDraw );
	// Gives what Create made back to the device; safe after a failed Create and twice.
	void Destroy();

private:
	void RecordQuadrant( int q, HRenderTexture hTarget, int nWidth, int nHeight, bool bDraw );

	IRenderDevice *m_pDevice = nullptr;
	CRenderResource *m_pVertexShader = nullptr;
	CRenderResource *m_pPixelShader = nullptr;
	uint32_t m_hLayout = 0xFFFFFFFF;
	CVertexBufferBase *m_pVertexBuffer = nullptr;
	ConstantBufferHandle_t m_hConstants[QuadrantScene::kQuadrants] = {};
};
