/*
 * Renders four coloured squares from four threads at once. Create builds the shared GPU objects
 * and uploads the square's vertices through one submitted list; Record then starts a thread per
 * quadrant, and RecordQuadrant fills and submits a list on a context of its own. The threads share
 * the shaders, layout and vertex buffer read-only, while each writes just its own constant buffer.
 * Create must have succeeded before Record draws, and Destroy must run while the device still
 * exists.
 */
#include "host/sample/quadrantscene.h"

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "rendercore/irendercontext.h"
#include "rendercore/irendershaderbuffer.h"
#include "rendercore/rendercommands.h"
#include "rendercore/renderresource.h"
#include "rendercore/renderstatedesc.h"
#include "resourcefile/resourcerecords.h"

namespace
{
// The device's shader-stage numbers, as CreateShader, SetShader and SetConstantBuffer take them.
constexpr int kPixelStage = 0, kVertexStage = 1;
// Layout formats: two and four 32-bit floats.
constexpr uint32_t kFormatFloat2 = 16, kFormatFloat4 = 2;

// One square over the middle half of the viewport, white: {x, y, r, g, b, a} per vertex.
constexpr float kSquare[6][6] = { { -0.5f, -0.5f, 1, 1, 1, 1 }, { 0.5f, -0.5f, 1, 1, 1, 1 }, { 0.5f, 0.5f, 1, 1, 1, 1 },
	{ -0.5f, -0.5f, 1, 1, 1, 1 }, { 0.5f, 0.5f, 1, 1, 1, 1 }, { -0.5f, 0.5f, 1, 1, 1, 1 } };
constexpr uint32_t kStride = sizeof( kSquare[0] );

// Wraps the GLSL text in a shader buffer, creates the shader from it and deletes the buffer
// whether or not that worked. The result is null when either step fails, which Create tests.
// nLength leaves out the terminating zero.
CRenderResource *MakeShader( IRenderDevice *pDevice, int nStage, const char *pszText, size_t nLength )
{
	IRenderShaderBuffer *pBuffer = pDevice->CreateRenderShaderBuffer( reinterpret_cast<const uint8_t *>( pszText ), uint32_t( nLength ) );
	if ( !pBuffer )
		return nullptr;
	CRenderResource *pShader = pDevice->CreateShader( nStage, pBuffer );
	delete pBuffer;   // the shader keeps what it needs
	return pShader;
}

void SetField( RenderInputLayoutField_t *pField, const char *pszSemantic, uint32_t nFormat, uint32_t nOffset )
{
	memset( pField, 0, sizeof( *pField ) );
	// Copying at most size - 1 bytes into the zeroed field keeps the name terminated; a longer
	// semantic is cut short.
	strncpy( reinterpret_cast<char *>( pField->m_pSemanticName ), pszSemantic, sizeof( pField->m_pSemanticName ) - 1 );
	pField->m_Format = nFormat;
	pField->m_nOffset = nOffset;
	pField->m_nSlotType = RENDER_SLOT_PER_VERTEX;
}

// Opaque drawing: every channel written, no blending (one factor, zero factor, add).
RenderBlendStateDesc_t OpaqueBlend()
{
	RenderBlendStateDesc_t desc{};
	desc.m_nSrcBlend = desc.m_nSrcBlendAlpha = 0x11111111;
	desc.m_nWriteMask = 0xFFFFFFFF;
	return desc;
}
} // namespace

bool CQuadrantScene::Create()
{
	IRenderDevice *pDevice = m_pDevice;
	const char *pszVertex = QuadrantScene::VertexShaderText();
	const std::string pixel = QuadrantScene::PixelShaderText( 0 );
	m_pVertexShader = MakeShader( pDevice, kVertexStage, pszVertex, strlen( pszVertex ) );
	m_pPixelShader = MakeShader( pDevice, kPixelStage, pixel.c_str(), pixel.size() );
	// Both shaders are attempted before the test, so one may exist when the other failed; it stays
	// in its member for Destroy. The message names the vertex shader when both are missing.
	if ( !m_pVertexShader || !m_pPixelShader )
	{
		fprintf( stderr, "quadrant scene: the device made no %s shader\n", m_pVertexShader ? "pixel" : "vertex" );
		return false;
	}
	// The fields mirror a kSquare row: two position floats take bytes 0 to 7, and four colour
	// floats start at 2 * 4 = 8 and end at 24, which is kStride. A change to the row must be
	// matched here and in the vertex shader's inputs.
	RenderInputLayoutField_t fields[2];
	SetField( &fields[0], "position", kFormatFloat2, 0 );
	SetField( &fields[1], "color", kFormatFloat4, 2 * sizeof( float ) );
	m_hLayout = pDevice->CreateInputLayout( "quadrant square", 2, fields );
	if ( m_hLayout == 0xFFFFFFFF )
	{
		fprintf( stderr, "quadrant scene: the device made no input layout\n" );
		return false;
	}
	const RenderBufferDesc_t desc = { 6, kStride, "quadrant square", 0 };
	m_pVertexBuffer = pDevice->CreateVertexBuffer( 0, &desc );
	if ( !m_pVertexBuffer )
	{
		fprintf( stderr, "quadrant scene: the device made no vertex buffer\n" );
		return false;
	}
	// One buffer per quadrant lets the four threads set their colours without writing to a common
	// one. Each holds four floats, 16 bytes, the size of the vec4 in the pixel shader's block.
	for ( ConstantBufferHandle_t &h : m_hConstants )
	{
		h = pDevice->CreateConstantBuffer( 1, sizeof( QuadrantScene::kColors[0] ), nullptr );
		if ( !h )
		{
			fprintf( stderr, "quadrant scene: the device made no constant buffer\n" );
			return false;
		}
	}
	// The square's vertices travel in a list of their own, queued before any draw.
	IRenderContext *pContext = pDevice->GetRenderContext();
	if ( !pContext )
	{
		fprintf( stderr, "quadrant scene: the device gave no render context\n" );
		return false;
	}
	// The upload is submitted here once, so the recording threads merely bind the buffer and never
	// write it.
	pContext->SetVertexBufferData( m_pVertexBuffer, kSquare, sizeof( kSquare ), 0 );
	pContext->Submit();
	pDevice->ReleaseRenderContext( pContext );
	return true;
}

// Runs on four threads at the same time. It reads the scene's members without a lock, which holds
// because nothing changes them during Record and the one object written, m_hConstants[q], belongs
// to this quadrant.
void CQuadrantScene::RecordQuadrant( int q, HRenderTexture hTarget, int nWidth, int nHeight, bool bDraw )
{
	IRenderContext *pContext = m_pDevice->GetRenderContext();
	// A thread without a context leaves its quadrant untouched; the other three carry on.
	if ( !pContext )
	{
		fprintf( stderr, "quadrant scene: no render context for quadrant %d\n", q );
		return;
	}
	// For a 64 x 64 target the halves are 32, so quadrant 3 starts at (32, 32). With an odd size
	// the division rounds down and the last column or row belongs to no quadrant: 65 gives two
	// halves of 32. TexelAt uses the same halves, so the two must change together.
	const int nHalfW = nWidth / 2, nHalfH = nHeight / 2;
	const int x = ( q % 2 ) * nHalfW, y = ( q / 2 ) * nHalfH;
	if ( hTarget != RENDER_TEXTURE_HANDLE_INVALID )
	{
		RenderTargetDesc_t targets = EmptyRenderTargetDesc();
		targets.m_hColorTargets[0] = hTarget;
		targets.m_nColorCount = 1;
		pContext->SetRenderTargets( targets );
	}
	// The colour is scaled and the alpha kept at one: quadrant 3, {1, 1, 0, 1}, clears to {0.2,
	// 0.2, 0, 1}.
	float clear[4];
	for ( int c = 0; c < 4; ++c )
		clear[c] = c < 3 ? QuadrantScene::kColors[q][c] * QuadrantScene::kClearScale : 1.0f;
	// The clear is confined to this quadrant's rectangle and recorded ahead of the draw, which
	// would otherwise be wiped out.
	pContext->ClearRect( RenderClearDesc_t{ clear, 1, 0x1 }, x, y, nHalfW, nHalfH );
	if ( bDraw )
	{
		// The viewport is the quadrant itself, so the same vertices serve all four. In a 32-texel
		// quadrant, -0.5 to 0.5 lands on texels 8 to 23, the range TexelAt calls the square.
		const RenderViewport_t viewport = { 1, x, y, nHalfW, nHalfH, 0.0f, 1.0f };
		pContext->SetViewports( 1, &viewport );
		const RenderRasterizerStateDesc_t raster = { 0, 0, 1, 0, 0, 0.0f, 0.0f };
		pContext->SetRasterizerState( pContext->FindOrCreateRasterizerState( raster ) );
		const RenderDepthStencilStateDesc_t depth = RenderDepthStencilStateDesc_t::Make( false, false, 7, false, 0, 0, 0, 7 );
		pContext->SetDepthStencilState( pContext->FindOrCreateDepthStencilState( depth ), 0 );
		pContext->SetBlendState( pContext->FindOrCreateBlendState( OpaqueBlend() ), nullptr, 0xFFFFFFFF );
		pContext->SetVertexShader( m_pVertexShader, m_hLayout, 0 );
		pContext->SetShader( kPixelStage, m_pPixelShader );
		// The colour goes into the buffer before the draw that reads it. Slot 0 here has to agree
		// with the binding 0 that Create passed to PixelShaderText.
		pContext->SetConstantBufferData( m_hConstants[q], QuadrantScene::kColors[q], sizeof( QuadrantScene::kColors[q] ) );
		pContext->SetConstantBuffer( kPixelStage, m_hConstants[q], 0 );
		pContext->SetVertexBuffer( 0, m_pVertexBuffer, 0, kStride, 6 );
		pContext->Draw( RENDER_PRIM_TRIANGLES, 0, 6 );
	}
	// Submitted for a clear-only list too, and before the context goes back to the device.
	pContext->Submit();
	m_pDevice->ReleaseRenderContext( pContext );
}

// Returns after all four threads have been joined, so their lists are submitted by then. The order
// in which they arrive is not fixed, and need not be, because the quadrants do not overlap.
void CQuadrantScene::Record( HRenderTexture hTarget, int nWidth, int nHeight, bool bDraw )
{
	std::vector<std::thread> threads;
	for ( int q = 0; q < QuadrantScene::kQuadrants; ++q )
		threads.emplace_back( [this, q, hTarget, nWidth, nHeight, bDraw] { RecordQuadrant( q, hTarget, nWidth, nHeight, bDraw ); } );
	for ( std::thread &t : threads )
		t.join();
}

// Each handle is tested and then reset to its empty value, which makes a second call, such as the
// destructor's, do nothing.
void CQuadrantScene::Destroy()
{
	for ( ConstantBufferHandle_t &h : m_hConstants )
	{
		if ( h )
			m_pDevice->DestroyConstantBuffer( h );
		h = nullptr;
	}
	if ( m_pVertexBuffer )
		m_pDevice->DestroyVertexBuffer( m_pVertexBuffer );
	m_pVertexBuffer = nullptr;
	// The layout's empty value is all ones, not zero. It is also what Create stores when the
	// device refuses the layout, so a failed one is skipped here.
	if ( m_hLayout != 0xFFFFFFFF )
		m_pDevice->DestroyInputLayout( m_hLayout );
	m_hLayout = 0xFFFFFFFF;
	if ( m_pPixelShader )
		m_pDevice->DestroyShader( kPixelStage, m_pPixelShader );
	if ( m_pVertexShader )
		m_pDevice->DestroyShader( kVertexStage, m_pVertexShader );
	m_pPixelShader = m_pVertexShader = nullptr;
}
