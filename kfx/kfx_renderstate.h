// A pixel program's render-state description: rasterizer, depth-stencil and blend
// settings, each part marked default or given in full. The fields belong to the
// render system; this library stores, copies and serialises them.
//
// Render-state block: three default flags (one byte each), then each part that is
// not default (rasterizer 16 bytes, depth-stencil 20, blend 75). Every small value
// is one byte, cut to its bit width on reading; reserved bytes are written 0 and
// ignored on reading.
#pragma once

#include <cstdint>

class CUtlBuffer;

#define KFX_RENDER_TARGETS 8
#define KFX_RASTERIZER_DEFAULT 0x1
#define KFX_DEPTH_STENCIL_DEFAULT 0x2
#define KFX_BLEND_DEFAULT 0x4
#define KFX_RENDER_STATE_ALL_DEFAULT 0x7

struct KfxRasterizerDesc_t
{
	uint8_t m_nFillMode;
	uint8_t m_nCullMode;
	uint8_t m_bFirstFlag;    // 0 or 1
	uint8_t m_bSecondFlag;   // 0 or 1
	int32_t m_nDepthBias;
	float m_flFirstFloat;
	float m_flSecondFloat;
};

struct KfxDepthStencilDesc_t
{
	uint8_t m_bDepthEnable;     // 1 bit
	uint8_t m_bDepthWrite;      // 1 bit
	uint8_t m_nDepthFunc;
	uint8_t m_bStencilEnable;   // 1 bit
	uint8_t m_nStencilReadMask;
	uint8_t m_nStencilWriteMask;
	uint8_t m_nFrontOps[4];     // 3 bits each
	uint8_t m_nBackOps[4];      // 3 bits each
};

struct KfxBlendTargetDesc_t
{
	uint8_t m_bBlendEnable;     // 1 bit
	uint8_t m_nSrcFactor;       // 4 bits
	uint8_t m_nDstFactor;       // 4 bits
	uint8_t m_nOp;              // 3 bits
	uint8_t m_nSrcAlphaFactor;  // 4 bits
	uint8_t m_nDstAlphaFactor;  // 4 bits
	uint8_t m_nAlphaOp;         // 3 bits
	uint8_t m_nWriteMask;       // 4 bits
	uint8_t m_bSecondFlag;      // 1 bit
};

struct KfxBlendDesc_t
{
	uint8_t m_bFirstFlag;    // 1 bit
	uint8_t m_bSecondFlag;   // 1 bit
	KfxBlendTargetDesc_t m_Targets[KFX_RENDER_TARGETS];
};

struct KfxRenderStateDesc_t
{
	// All three parts default, every field zero.
	KfxRenderStateDesc_t();

	uint8_t m_nDefaultFlags;   // bits 0-2: rasterizer, depth-stencil, blend default
	KfxRasterizerDesc_t m_Rasterizer;
	KfxDepthStencilDesc_t m_DepthStencil;
	KfxBlendDesc_t m_Blend;
};

bool KfxRenderStatesEqual( const KfxRenderStateDesc_t &a, const KfxRenderStateDesc_t &b );
void KfxSerializeRenderState( CUtlBuffer &buf, const KfxRenderStateDesc_t &desc );
// False when the buffer ran out (the buffer's get-overflow bit is then set).
bool KfxUnserializeRenderState( CUtlBuffer &buf, KfxRenderStateDesc_t &desc );
static_assert( sizeof( KfxRasterizerDesc_t ) == 16 && sizeof( KfxDepthStencilDesc_t ) == 14 && sizeof( KfxBlendDesc_t ) == 74 );
