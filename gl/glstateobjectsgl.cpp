/*
 * Turns packed render-state descriptions into plain structs of GL enumerations and flags. The
 * three Make functions unpack the bit fields and pass each code through the small translators
 * above them, which bound-check before indexing. Nothing here calls GL or keeps state, so results
 * depend on the description alone.
 */
#include "gl/glstateobjectsgl.h"

#include "gl/mobl/glentrypoints.h"

uint32_t GLComparisonFunc( uint32_t nCode )
{
	// Relies on GL numbering its eight comparison functions consecutively from GL_NEVER: code 3
	// gives GL_NEVER + 3, GL_LEQUAL.
	return nCode < 8 ? GL_NEVER + nCode : 0;
}

uint32_t GLStencilOp( uint32_t nCode )
{
	static const uint32_t s_Ops[8] = { GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP };
	return nCode < 8 ? s_Ops[nCode] : 0;
}

uint32_t GLBlendFactor( uint32_t nCode )
{
	static const uint32_t s_Factors[12] = { GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
		GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE, GL_CONSTANT_COLOR };
	// GL_ZERO is itself 0, so codes 12 to 15 act as a zero factor.
	return nCode < 12 ? s_Factors[nCode] : 0;
}

uint32_t GLBlendOp( uint32_t nCode )
{
	static const uint32_t s_Ops[5] = { GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX };
	return nCode < 5 ? s_Ops[nCode] : 0;
}

CGLRasterizerState MakeGLRasterizerState( const RenderRasterizerStateDesc_t &desc )
{
	CGLRasterizerState s;
	s.m_nFillMode = desc.m_nFillMode == 0 ? GL_FILL : desc.m_nFillMode == 1 ? GL_LINE : 0;
	s.m_nCullWinding = desc.m_nCullMode == 1 ? GL_CW : desc.m_nCullMode == 2 ? GL_CCW : 0;
	s.m_bMultisample = desc.m_bMultisampleEnable;
	s.m_flDepthBias = float( desc.m_nDepthBias );
	s.m_flSlopeScaledDepthBias = desc.m_flSlopeScaledDepthBias;
	// Clamping replaces clipping at the near and far planes, hence the inversion; the flag must be
	// 0 or 1, since 2 would wrap to 0xFFFFFFFF.
	s.m_bDepthClamp = uint32_t( 1 - int( desc.m_bDepthClipEnable ) );
	return s;
}

CGLDepthStencilState MakeGLDepthStencilState( const RenderDepthStencilStateDesc_t &desc )
{
	typedef RenderDepthStencilStateDesc_t D;
	uint64_t b = desc.m_nBits;
	// Three bits cannot exceed 7, so the translators' out-of-range result is not reached from
	// here.
	auto field = [b]( int nShift ) { return uint32_t( ( b >> nShift ) & 7 ); };
	CGLDepthStencilState s;
	s.m_bDepthTest = ( b & D::DEPTH_TEST ) ? 1 : 0;
	s.m_bDepthWrite = ( b & D::DEPTH_WRITE ) ? 1 : 0;
	s.m_nDepthFunc = GLComparisonFunc( field( D::DEPTH_FUNC_SHIFT ) );
	s.m_bStencil = ( b & D::STENCIL_ENABLE ) ? 1 : 0;
	s.m_nStencilReadMask = uint32_t( ( b >> D::READ_MASK_SHIFT ) & 0xFF );
	s.m_nStencilWriteMask = uint32_t( ( b >> D::WRITE_MASK_SHIFT ) & 0xFF );
	s.m_nFrontFail = GLStencilOp( field( D::FRONT_FAIL_SHIFT ) );
	s.m_nFrontDepthFail = GLStencilOp( field( D::FRONT_DEPTH_FAIL_SHIFT ) );
	s.m_nFrontPass = GLStencilOp( field( D::FRONT_PASS_SHIFT ) );
	s.m_nFrontFunc = GLComparisonFunc( field( D::FRONT_FUNC_SHIFT ) );
	s.m_nBackFail = GLStencilOp( field( D::BACK_FAIL_SHIFT ) );
	s.m_nBackDepthFail = GLStencilOp( field( D::BACK_DEPTH_FAIL_SHIFT ) );
	s.m_nBackPass = GLStencilOp( field( D::BACK_PASS_SHIFT ) );
	s.m_nBackFunc = GLComparisonFunc( field( D::BACK_FUNC_SHIFT ) );
	return s;
}

CGLBlendState MakeGLBlendState( const RenderBlendStateDesc_t &desc )
{
	CGLBlendState s;
	// This flag shares its word with the colour blend operation, which sits in the low three bits.
	s.m_bAlphaToCoverage = ( desc.m_nBlendOp >> 30 ) & 1;
	s.m_bBlendEnable = desc.m_nBlendEnable & 1;
	s.m_nSrcColor = GLBlendFactor( desc.m_nSrcBlend & 0xF );
	s.m_nDestColor = GLBlendFactor( desc.m_nDestBlend & 0xF );
	s.m_nColorOp = GLBlendOp( desc.m_nBlendOp & 7 );
	s.m_nSrcAlpha = GLBlendFactor( desc.m_nSrcBlendAlpha & 0xF );
	s.m_nDestAlpha = GLBlendFactor( desc.m_nDestBlendAlpha & 0xF );
	s.m_nAlphaOp = GLBlendOp( desc.m_nBlendOpAlpha & 7 );
	// Four bits per target, lowest first: 0x00F3 gives target 0 mask 3, target 1 mask 15 and the
	// others 0.
	for ( int i = 0; i < 4; ++i )
		s.m_nWriteMask[i] = ( desc.m_nWriteMask >> ( 4 * i ) ) & 0xF;
	s.m_bPerTargetSwitch = ( desc.m_nPerTargetSwitch & 0xF ) ? 1 : 0;
	return s;
}
