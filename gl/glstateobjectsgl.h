// The GL state objects behind the device's state caches: each description turned
// once into the GL enumerations the render thread applies. They are made by the cache
// creators and live until the device is destroyed.
#pragma once

#include <cstdint>
#include "rendercore/renderstatedesc.h"

struct CGLRasterizerState
{
	uint32_t m_nFillMode;        // GL_FILL, GL_LINE, or 0
	uint32_t m_nCullWinding;     // 0 (no culling), GL_CW or GL_CCW
	uint32_t m_bMultisample;
	float m_flDepthBias;
	float m_flSlopeScaledDepthBias;
	uint32_t m_bDepthClamp;
};

struct CGLDepthStencilState
{
	uint32_t m_bDepthTest;
	uint32_t m_bDepthWrite;
	uint32_t m_nDepthFunc;
	uint32_t m_bStencil;
	uint32_t m_nStencilReadMask;
	uint32_t m_nStencilWriteMask;
	uint32_t m_nFrontFail, m_nFrontDepthFail, m_nFrontPass, m_nFrontFunc;
	uint32_t m_nBackFail, m_nBackDepthFail, m_nBackPass, m_nBackFunc;
};

struct CGLBlendState
{
	uint32_t m_bAlphaToCoverage;
	uint32_t m_bBlendEnable;
	uint32_t m_nSrcColor, m_nDestColor, m_nColorOp;
	uint32_t m_nSrcAlpha, m_nDestAlpha, m_nAlphaOp;
	uint32_t m_nWriteMask[4];
	uint32_t m_bPerTargetSwitch;
};

// The GL value of each description code (0 for codes without one).
uint32_t GLComparisonFunc( uint32_t nCode );   // 0-7
uint32_t GLStencilOp( uint32_t nCode );        // 0-7
uint32_t GLBlendFactor( uint32_t nCode );      // 0-15
uint32_t GLBlendOp( uint32_t nCode );          // 0-7

CGLRasterizerState MakeGLRasterizerState( const RenderRasterizerStateDesc_t &desc );
CGLDepthStencilState MakeGLDepthStencilState( const RenderDepthStencilStateDesc_t &desc );
CGLBlendState MakeGLBlendState( const RenderBlendStateDesc_t &desc );

// ---- layout ----
static_assert( sizeof( CGLRasterizerState ) == 24 && sizeof( CGLDepthStencilState ) == 56 && sizeof( CGLBlendState ) == 52 );
