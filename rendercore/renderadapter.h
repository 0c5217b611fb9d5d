// The adapter record the device manager keeps per adapter: the first 548 bytes are
// the fixed layout handed to the host, the rest the capabilities that the hardware
// configuration copies and serves.
#pragma once

#include <cstddef>
#include <cstdint>

// Plain data with a fixed size: 512 description bytes and nine 4-byte fields make the 548 asserted
// below. Adding or reordering a field changes what the host reads.
struct RenderAdapterInfo_t
{
	char m_szDescription[512];
	uint32_t m_nVendorID;
	uint32_t m_nDeviceID;
	uint32_t m_nReserved0;   // always 0
	uint32_t m_nReserved1;   // always 0
	int32_t m_nDXSupportLevel;
	int32_t m_nMinDXSupportLevel;
	int32_t m_nMaxDXSupportLevel;
	int32_t m_nDriverVersionHigh;
	int32_t m_nDriverVersionLow;
};
static_assert( sizeof( RenderAdapterInfo_t ) == 548 );

// Flag bytes of the capability record (byte, bit).
enum RenderCapsFlag_t : uint32_t
{
// Packs byte and bit into one number: ( 1, 7 ) becomes 1 * 8 + 7 = 15, which HasFlag and SetFlag
// split again with / 8 and % 8.
#define RENDER_CAPS_FLAG( byte, bit ) ( ( byte ) * 8 + ( bit ) )
	CAPS_VALID_ADAPTER = RENDER_CAPS_FLAG( 0, 0 ),
	CAPS_ZBIAS_AND_SLOPE_SCALED_DEPTH_BIAS = RENDER_CAPS_FLAG( 0, 2 ),
	CAPS_MIPMAPPED_CUBEMAPS = RENDER_CAPS_FLAG( 0, 3 ),
	CAPS_NEEDS_ATI_CENTROID_HACK = RENDER_CAPS_FLAG( 0, 4 ),
	CAPS_SHADER_OPTIMIZATIONS_DISABLED = RENDER_CAPS_FLAG( 0, 5 ),
	CAPS_TESSELLATION = RENDER_CAPS_FLAG( 1, 7 ),
	CAPS_PREFER_Z_PREPASS = RENDER_CAPS_FLAG( 2, 0 ),
	CAPS_SUPPRESS_PS_CENTROID_HACK_FIXUP = RENDER_CAPS_FLAG( 2, 1 ),
	CAPS_PREFER_TEXTURES_IN_HW_MEMORY = RENDER_CAPS_FLAG( 2, 2 ),
	CAPS_PREFER_HARDWARE_SYNC = RENDER_CAPS_FLAG( 2, 3 ),
	CAPS_UNSUPPORTED = RENDER_CAPS_FLAG( 2, 5 ),
	CAPS_PREFER_DYNAMIC_TEXTURES = RENDER_CAPS_FLAG( 2, 6 ),
	CAPS_BROKEN_PIPELINE_STATS = RENDER_CAPS_FLAG( 3, 1 ),
#undef RENDER_CAPS_FLAG
};

// The capability part that the hardware configuration copies (696 bytes).
struct RenderAdapterCaps_t
{
	// Must stay first, so that a pointer to the capabilities also points at the host's 548-byte
	// layout.
	RenderAdapterInfo_t m_Info;
	int32_t m_NumSamplers;
	int32_t m_nMaxAnisotropy;
	int32_t m_MaxTextureWidth;
	int32_t m_MaxTextureHeight;
	int32_t m_MaxTextureDepth;
	int32_t m_MaxCubeMapSize;
	int32_t m_MaxPrimitiveCount;
	int32_t m_nShaderModelLevel;   // 40, 41 or 50 for OpenGL
	int32_t m_NumPixelShaderConstants;
	int32_t m_NumPixelShaderConstantsB;
	int32_t m_NumPixelShaderConstantsC;
	int32_t m_NumVertexShaderConstants;
	int32_t m_NumBooleanVertexShaderConstants;
	int32_t m_NumIntegerVertexShaderConstants;
	// The 14 integers before this end at 604; four bytes of padding bring the 64-bit field to 608.
	uint64_t m_TextureMemorySize;
	int32_t m_MaxUserClipPlanes;
	int32_t m_nSamplerStageCount;
	int32_t m_nSamplerStageCountOverride;   // counts when non-zero
	int32_t m_nDepthTextureFormat;          // image-format id, -1 for none
	int32_t m_nNullTextureFormat;           // colour-less render targets
	int32_t m_nMaxVertexTextureUnits;
	int32_t m_nSecondMaxTextureSize;
	// Also preceded by four bytes of padding, from 644 to 648, for the 8-byte alignment.
	uint64_t m_nReserved64[3];   // always 0
	int32_t m_nMaxViewports;
	int32_t m_MaxSimultaneousRenderTargets;
	float m_flCapsFloat;
	int32_t m_nCapsCount;
	// Room for 40 flags, numbers 0 to 39. The accessors below do no range check, so callers must
	// stay within that. Three bytes of tail padding round the struct up to 696.
	uint8_t m_Flags[5];

	bool HasFlag( uint32_t nFlag ) const { return ( m_Flags[nFlag / 8] >> ( nFlag % 8 ) ) & 1; }
	bool HasFlag( int nByte, int nBit ) const { return ( m_Flags[nByte] >> nBit ) & 1; }
	// Changes one bit and keeps the other seven of its byte. The casts narrow the results back
	// from int, to which the byte operands are promoted.
	void SetFlag( uint32_t nFlag, bool bOn )
	{
		uint8_t bit = uint8_t( 1u << ( nFlag % 8 ) );
		m_Flags[nFlag / 8] = bOn ? uint8_t( m_Flags[nFlag / 8] | bit ) : uint8_t( m_Flags[nFlag / 8] & ~bit );
	}
	void ClearFlag( int nByte, int nBit ) { m_Flags[nByte] = uint8_t( m_Flags[nByte] & ~( 1u << nBit ) ); }
};
// These pin the size and the offsets next to the padding, so a field inserted in the wrong place
// fails to compile instead of shifting the later ones silently.
static_assert( sizeof( RenderAdapterCaps_t ) == 696 );
static_assert( offsetof( RenderAdapterCaps_t, m_NumSamplers ) == 548 );
static_assert( offsetof( RenderAdapterCaps_t, m_TextureMemorySize ) == 608 );
static_assert( offsetof( RenderAdapterCaps_t, m_nReserved64 ) == 648 );
static_assert( offsetof( RenderAdapterCaps_t, m_nMaxViewports ) == 672 );
static_assert( offsetof( RenderAdapterCaps_t, m_Flags ) == 688 );

// The capabilities come first and keep their offsets, so they can be copied out as one 696-byte
// block; the six 4-byte fields behind them make 720.
struct RenderAdapterRecord_t
{
	RenderAdapterCaps_t m_Caps;
	int32_t m_nRendererIndex;   // display-database renderer, -1 for none
	int32_t m_nDisplayIndex;    // -1 for none
	int32_t m_nDesktopX;
	int32_t m_nDesktopY;
	int32_t m_nDesktopWidth;
	int32_t m_nDesktopHeight;
};
static_assert( sizeof( RenderAdapterRecord_t ) == 720 );
static_assert( offsetof( RenderAdapterRecord_t, m_nRendererIndex ) == 696 );
