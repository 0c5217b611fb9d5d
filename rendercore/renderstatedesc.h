// The three fixed-function state descriptions that the device turns into backend state
// objects, and the cache entries it answers for them. A description is compared and
// hashed as raw bytes, so every byte is part of its identity: bits without meaning
// must be zero.
#pragma once

#include <cstdint>
#include "plin1/utltshash.h"

// Comparison codes.
enum RenderComparison_t : uint8_t
{
	RENDER_CMP_NEVER = 0,
	RENDER_CMP_LESS = 1,
	RENDER_CMP_EQUAL = 2,
	RENDER_CMP_LESS_EQUAL = 3,
	RENDER_CMP_GREATER = 4,
	RENDER_CMP_NOT_EQUAL = 5,
	RENDER_CMP_GREATER_EQUAL = 6,
	RENDER_CMP_ALWAYS = 7,
};
// Stencil operation codes.
enum RenderStencilOp_t : uint8_t
{
	RENDER_STENCIL_KEEP = 0,
	RENDER_STENCIL_ZERO = 1,
	RENDER_STENCIL_REPLACE = 2,
	RENDER_STENCIL_INCR_SAT = 3,
	RENDER_STENCIL_DECR_SAT = 4,
	RENDER_STENCIL_INVERT = 5,
	RENDER_STENCIL_INCR = 6,
	RENDER_STENCIL_DECR = 7,
};
// Blend factor codes (12 to 15 unused) and blend operation codes.
enum RenderBlendFactor_t : uint8_t
{
	RENDER_BLEND_ZERO = 0,
	RENDER_BLEND_ONE = 1,
	RENDER_BLEND_SRC_COLOR = 2,
	RENDER_BLEND_INV_SRC_COLOR = 3,
	RENDER_BLEND_SRC_ALPHA = 4,
	RENDER_BLEND_INV_SRC_ALPHA = 5,
	RENDER_BLEND_DEST_ALPHA = 6,
	RENDER_BLEND_INV_DEST_ALPHA = 7,
	RENDER_BLEND_DEST_COLOR = 8,
	RENDER_BLEND_INV_DEST_COLOR = 9,
	RENDER_BLEND_SRC_ALPHA_SAT = 10,
	RENDER_BLEND_BLEND_FACTOR = 11,
};
enum RenderBlendOp_t : uint8_t
{
	RENDER_BLENDOP_ADD = 0,
	RENDER_BLENDOP_SUBTRACT = 1,
	RENDER_BLENDOP_REV_SUBTRACT = 2,
	RENDER_BLENDOP_MIN = 3,
	RENDER_BLENDOP_MAX = 4,
};

struct RenderRasterizerStateDesc_t
{
	uint8_t m_nFillMode;          // 0 solid, 1 wireframe
	uint8_t m_nCullMode;          // 0 none, 1 and 2 the two windings
	uint8_t m_bDepthClipEnable;   // 0 makes the backend clamp depth
	uint8_t m_bMultisampleEnable;
	int32_t m_nDepthBias;
	float m_flDepthBiasClamp;
	float m_flSlopeScaledDepthBias;
};
static_assert( sizeof( RenderRasterizerStateDesc_t ) == 16 );

// Bit fields of one little-endian 64-bit value.
struct RenderDepthStencilStateDesc_t
{
	uint64_t m_nBits;

	static constexpr uint64_t DEPTH_TEST = 1ull << 0;
	static constexpr uint64_t DEPTH_WRITE = 1ull << 1;
	static constexpr uint64_t STENCIL_ENABLE = 1ull << 16;
	static constexpr int DEPTH_FUNC_SHIFT = 8;
	static constexpr int FRONT_FAIL_SHIFT = 17, FRONT_DEPTH_FAIL_SHIFT = 20, FRONT_PASS_SHIFT = 23, FRONT_FUNC_SHIFT = 26;
	static constexpr int BACK_FAIL_SHIFT = 29, BACK_DEPTH_FAIL_SHIFT = 32, BACK_PASS_SHIFT = 35, BACK_FUNC_SHIFT = 38;
	static constexpr int READ_MASK_SHIFT = 48, WRITE_MASK_SHIFT = 56;

	// Both faces alike; masks 0xFF.
	static constexpr RenderDepthStencilStateDesc_t Make( bool bDepthTest, bool bDepthWrite, uint8_t nDepthFunc, bool bStencil,
		uint8_t nFail, uint8_t nDepthFail, uint8_t nPass, uint8_t nStencilFunc )
	{
		uint64_t face = uint64_t( nFail ) | uint64_t( nDepthFail ) << 3 | uint64_t( nPass ) << 6 | uint64_t( nStencilFunc ) << 9;
		return { ( bDepthTest ? DEPTH_TEST : 0 ) | ( bDepthWrite ? DEPTH_WRITE : 0 ) | uint64_t( nDepthFunc ) << DEPTH_FUNC_SHIFT |
			( bStencil ? STENCIL_ENABLE : 0 ) | face << FRONT_FAIL_SHIFT | face << BACK_FAIL_SHIFT | 0xFFull << READ_MASK_SHIFT |
			0xFFull << WRITE_MASK_SHIFT };
	}
};
static_assert( sizeof( RenderDepthStencilStateDesc_t ) == 8 );

// Eight render targets; target i uses the i-th group of bits of each field.
struct RenderBlendStateDesc_t
{
	uint32_t m_nSrcBlend;        // 4 bits per target
	uint32_t m_nDestBlend;
	uint32_t m_nSrcBlendAlpha;
	uint32_t m_nDestBlendAlpha;
	uint32_t m_nWriteMask;       // 4 bits per target: 1 red, 2 green, 4 blue, 8 alpha
	uint32_t m_nBlendOp;         // 3 bits per target; bit 30 alpha to coverage; bit 31 a flag the backend ignores
	uint32_t m_nBlendOpAlpha;    // 3 bits per target
	uint8_t m_nBlendEnable;      // bit i for target i
	uint8_t m_nPerTargetSwitch;  // bit i for target i
	uint8_t m_nUnused[2];
};
static_assert( sizeof( RenderBlendStateDesc_t ) == 32 );

// Fills a zeroed description with the same values for all eight targets.
void InitBlendStateDesc( RenderBlendStateDesc_t *pDesc, bool bEnable, bool bAlphaToCoverage, bool bFlag31, uint8_t nSrcColor,
	uint8_t nDestColor, uint8_t nColorOp, uint8_t nSrcAlpha, uint8_t nDestAlpha, uint8_t nAlphaOp, uint8_t nWriteMask,
	bool bPerTargetSwitch );

// The caches hash descriptions with MurmurHash2 (seed 0x3501A674) and compare their bytes.
template <class DESC>
struct RenderStateDescHash
{
	static uint32_t Hash( const DESC &desc );
	static bool Compare( const DESC &a, const DESC &b ) { return memcmp( &a, &b, sizeof( DESC ) ) == 0; }
};

// A cache: 1024 buckets of entries {description, next, backend state object}. Entries
// never move while the device lives, so an entry's address is a stable handle.
template <class DESC>
using CRenderStateCache = CUtlTSHashTable<void *, 1024, DESC, RenderStateDescHash<DESC>, 8>;
template <class DESC>
using RenderStateEntry_t = typename CRenderStateCache<DESC>::HashFixedData_t;

typedef RenderStateEntry_t<RenderRasterizerStateDesc_t> RasterizerStateEntry_t;
typedef RenderStateEntry_t<RenderDepthStencilStateDesc_t> DepthStencilStateEntry_t;
typedef RenderStateEntry_t<RenderBlendStateDesc_t> BlendStateEntry_t;
static_assert( sizeof( RasterizerStateEntry_t ) == 32 && sizeof( DepthStencilStateEntry_t ) == 24 && sizeof( BlendStateEntry_t ) == 48 );
