/*
 * Converts a render-state description to and from its byte block and compares two descriptions.
 * Writing and reading each spell out the same field order by hand, so a change on one side needs
 * the same change on the other. The three default flags come first and decide which parts follow.
 * Reading masks the narrow fields to their widths and reports a short buffer once, at the end.
 */
#include "kfx/kfx_renderstate.h"

#include <cstring>

#include "kfx_bufferio.h"

KfxRenderStateDesc_t::KfxRenderStateDesc_t()
{
	// The whole object is cleared, padding included, before the flags are set; the other order
	// would wipe them.
	memset( this, 0, sizeof( *this ) );
	m_nDefaultFlags = KFX_RENDER_STATE_ALL_DEFAULT;
}

// Parts flagged default are compared as well, so leftover values in such a part make two
// descriptions unequal. Comparing bits also tells 0.0 from -0.0 and finds a NaN equal to the same
// NaN.
bool KfxRenderStatesEqual( const KfxRenderStateDesc_t &a, const KfxRenderStateDesc_t &b )
{
	// The parts have no padding inside (floats are compared by their bits).
	return a.m_nDefaultFlags == b.m_nDefaultFlags && memcmp( &a.m_Rasterizer, &b.m_Rasterizer, sizeof( a.m_Rasterizer ) ) == 0 &&
		   memcmp( &a.m_DepthStencil, &b.m_DepthStencil, sizeof( a.m_DepthStencil ) ) == 0 && memcmp( &a.m_Blend, &b.m_Blend, sizeof( a.m_Blend ) ) == 0;
}

namespace
{
using kfxio::GetU8;
using kfxio::PutU8;

uint8_t GetBits( CUtlBuffer &buf, int nBits )
{
	// A width of 3 gives the mask 7, so a byte of 0xFF is stored as 7.
	return uint8_t( GetU8( buf ) & ( ( 1u << nBits ) - 1 ) );
}

void PutZeros( CUtlBuffer &buf, int n )
{
	for ( int i = 0; i < n; ++i )
		PutU8( buf, 0 );
}

void SkipBytes( CUtlBuffer &buf, int n )
{
	for ( int i = 0; i < n; ++i )
		GetU8( buf );
}
} // namespace

void KfxSerializeRenderState( CUtlBuffer &buf, const KfxRenderStateDesc_t &desc )
{
	// A leading byte of 1 means default and 0 means that the part follows, so the output runs from
	// 3 bytes to 3 + 16 + 20 + 75 = 114.
	const bool bRasterizer = !( desc.m_nDefaultFlags & KFX_RASTERIZER_DEFAULT );
	const bool bDepthStencil = !( desc.m_nDefaultFlags & KFX_DEPTH_STENCIL_DEFAULT );
	const bool bBlend = !( desc.m_nDefaultFlags & KFX_BLEND_DEFAULT );
	PutU8( buf, bRasterizer ? 0 : 1 );
	PutU8( buf, bDepthStencil ? 0 : 1 );
	PutU8( buf, bBlend ? 0 : 1 );
	if ( bRasterizer )
	{
		const KfxRasterizerDesc_t &r = desc.m_Rasterizer;
		PutU8( buf, r.m_nFillMode );
		PutU8( buf, r.m_nCullMode );
		PutU8( buf, r.m_bFirstFlag );
		PutU8( buf, r.m_bSecondFlag );
		kfxio::PutI32( buf, r.m_nDepthBias );
		kfxio::PutF32( buf, r.m_flFirstFloat );
		kfxio::PutF32( buf, r.m_flSecondFloat );
	}
	if ( bDepthStencil )
	{
		const KfxDepthStencilDesc_t &d = desc.m_DepthStencil;
		PutU8( buf, d.m_bDepthEnable );
		PutU8( buf, d.m_bDepthWrite );
		PutU8( buf, d.m_nDepthFunc );
		// Reserved bytes: with the four at the end they bring the 14 field bytes up to the part's
		// 20.
		PutZeros( buf, 2 );
		PutU8( buf, d.m_bStencilEnable );
		PutU8( buf, d.m_nStencilReadMask );
		PutU8( buf, d.m_nStencilWriteMask );
		for ( uint8_t n : d.m_nFrontOps )
			PutU8( buf, n );
		for ( uint8_t n : d.m_nBackOps )
			PutU8( buf, n );
		PutZeros( buf, 4 );
	}
	if ( bBlend )
	{
		const KfxBlendDesc_t &b = desc.m_Blend;
		PutU8( buf, b.m_bFirstFlag );
		PutU8( buf, b.m_bSecondFlag );
		PutZeros( buf, 1 );
		// One field for all eight targets, then the next field.
		static constexpr uint8_t KfxBlendTargetDesc_t::*kFields[] = { &KfxBlendTargetDesc_t::m_bBlendEnable, &KfxBlendTargetDesc_t::m_nSrcFactor,
			&KfxBlendTargetDesc_t::m_nDstFactor, &KfxBlendTargetDesc_t::m_nOp, &KfxBlendTargetDesc_t::m_nSrcAlphaFactor,
			&KfxBlendTargetDesc_t::m_nDstAlphaFactor, &KfxBlendTargetDesc_t::m_nAlphaOp, &KfxBlendTargetDesc_t::m_nWriteMask,
			&KfxBlendTargetDesc_t::m_bSecondFlag };
		// After the 3 leading bytes, field 3 (m_nOp) of target 2 lies at offset 3 + 3 * 8 + 2 = 29
		// of the blend part.
		for ( auto field : kFields )
			for ( const KfxBlendTargetDesc_t &t : b.m_Targets )
				PutU8( buf, t.*field );
	}
}

bool KfxUnserializeRenderState( CUtlBuffer &buf, KfxRenderStateDesc_t &desc )
{
	// Parts marked default are not in the buffer and stay zero from this reset, whatever desc held
	// before.
	desc = KfxRenderStateDesc_t();
	const bool bRasterizerDefault = GetU8( buf ) != 0;
	const bool bDepthStencilDefault = GetU8( buf ) != 0;
	const bool bBlendDefault = GetU8( buf ) != 0;
	desc.m_nDefaultFlags = uint8_t( ( bRasterizerDefault ? KFX_RASTERIZER_DEFAULT : 0 ) | ( bDepthStencilDefault ? KFX_DEPTH_STENCIL_DEFAULT : 0 ) |
									( bBlendDefault ? KFX_BLEND_DEFAULT : 0 ) );
	if ( !bRasterizerDefault )
	{
		KfxRasterizerDesc_t &r = desc.m_Rasterizer;
		r.m_nFillMode = GetU8( buf );
		r.m_nCullMode = GetU8( buf );
		r.m_bFirstFlag = GetBits( buf, 1 );
		r.m_bSecondFlag = GetBits( buf, 1 );
		r.m_nDepthBias = kfxio::GetI32( buf );
		r.m_flFirstFloat = kfxio::GetF32( buf );
		r.m_flSecondFloat = kfxio::GetF32( buf );
	}
	if ( !bDepthStencilDefault )
	{
		KfxDepthStencilDesc_t &d = desc.m_DepthStencil;
		d.m_bDepthEnable = GetBits( buf, 1 );
		d.m_bDepthWrite = GetBits( buf, 1 );
		d.m_nDepthFunc = GetU8( buf );
		SkipBytes( buf, 2 );
		d.m_bStencilEnable = GetBits( buf, 1 );
		d.m_nStencilReadMask = GetU8( buf );
		d.m_nStencilWriteMask = GetU8( buf );
		for ( uint8_t &n : d.m_nFrontOps )
			n = GetBits( buf, 3 );
		for ( uint8_t &n : d.m_nBackOps )
			n = GetBits( buf, 3 );
		SkipBytes( buf, 4 );
	}
	if ( !bBlendDefault )
	{
		KfxBlendDesc_t &b = desc.m_Blend;
		b.m_bFirstFlag = GetBits( buf, 1 );
		b.m_bSecondFlag = GetBits( buf, 1 );
		SkipBytes( buf, 1 );
		// The order must match kFields in KfxSerializeRenderState.
		static constexpr struct
		{
			uint8_t KfxBlendTargetDesc_t::*m_pField;
			int m_nBits;
		} kFields[] = { { &KfxBlendTargetDesc_t::m_bBlendEnable, 1 }, { &KfxBlendTargetDesc_t::m_nSrcFactor, 4 },
			{ &KfxBlendTargetDesc_t::m_nDstFactor, 4 }, { &KfxBlendTargetDesc_t::m_nOp, 3 }, { &KfxBlendTargetDesc_t::m_nSrcAlphaFactor, 4 },
			{ &KfxBlendTargetDesc_t::m_nDstAlphaFactor, 4 }, { &KfxBlendTargetDesc_t::m_nAlphaOp, 3 }, { &KfxBlendTargetDesc_t::m_nWriteMask, 4 },
			{ &KfxBlendTargetDesc_t::m_bSecondFlag, 1 } };
		for ( const auto &field : kFields )
			for ( KfxBlendTargetDesc_t &t : b.m_Targets )
				t.*field.m_pField = GetBits( buf, field.m_nBits );
	}
	// Nothing stops the reading when the buffer runs out, so on false desc may hold values that
	// were never in the buffer.
	return ( buf.GetErrorFlags() & CUtlBuffer::GET_OVERFLOW ) == 0;
}
