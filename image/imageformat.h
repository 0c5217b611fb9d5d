// Pixel formats: the ImageFormat ids, the constant table that describes each of them, and
// the pure functions built on it (look-ups, image and mip-chain sizes, mip offsets and
// dimensions, device format codes). Nothing here keeps state; any thread may call it.
//
// Ids come from texture headers and other files, so every function takes any 32-bit value:
// an id outside UNKNOWN..RGBX555 is logged and answered as UNKNOWN (a size of 0, no name
// match, no device code). Byte counts are summed in 64 bits; a count that does not fit the
// function's result type is logged and answered as 0.
#pragma once

#include <cstddef>
#include <cstdint>

enum ImageFormat : int32_t
{
	IMAGE_FORMAT_UNKNOWN = -1,
	IMAGE_FORMAT_RGBA8888 = 0,
	IMAGE_FORMAT_ABGR8888 = 1,
	IMAGE_FORMAT_RGB888 = 2,
	IMAGE_FORMAT_BGR888 = 3,
	IMAGE_FORMAT_RGB565 = 4,
	IMAGE_FORMAT_I8 = 5,
	IMAGE_FORMAT_IA88 = 6,
	IMAGE_FORMAT_P8 = 7,
	IMAGE_FORMAT_A8 = 8,
	IMAGE_FORMAT_RGB888_BLUESCREEN = 9,
	IMAGE_FORMAT_BGR888_BLUESCREEN = 10,
	IMAGE_FORMAT_ARGB8888 = 11,
	IMAGE_FORMAT_BGRA8888 = 12,
	IMAGE_FORMAT_DXT1 = 13,
	IMAGE_FORMAT_DXT3 = 14,
	IMAGE_FORMAT_DXT5 = 15,
	IMAGE_FORMAT_BGRX8888 = 16,
	IMAGE_FORMAT_BGR565 = 17,
	IMAGE_FORMAT_BGRX5551 = 18,
	IMAGE_FORMAT_BGRA4444 = 19,
	IMAGE_FORMAT_DXT1_ONEBITALPHA = 20,
	IMAGE_FORMAT_BGRA5551 = 21,
	IMAGE_FORMAT_UV88 = 22,
	IMAGE_FORMAT_UVWQ8888 = 23,
	IMAGE_FORMAT_RGBA16161616F = 24,
	IMAGE_FORMAT_RGBA16161616 = 25,
	IMAGE_FORMAT_UVLX8888 = 26,
	IMAGE_FORMAT_R32F = 27,
	IMAGE_FORMAT_RGB323232F = 28,
	IMAGE_FORMAT_RGBA32323232F = 29,
	IMAGE_FORMAT_NV_DST16 = 30,
	IMAGE_FORMAT_NV_DST24 = 31,
	IMAGE_FORMAT_NV_INTZ = 32,
	IMAGE_FORMAT_NV_RAWZ = 33,
	IMAGE_FORMAT_ATI_DST16 = 34,
	IMAGE_FORMAT_ATI_DST24 = 35,
	IMAGE_FORMAT_ATI2N = 36,
	IMAGE_FORMAT_ATI1N = 37,
	IMAGE_FORMAT_X360_DST16 = 38,
	IMAGE_FORMAT_X360_DST24 = 39,
	IMAGE_FORMAT_X360_DST24F = 40,
	IMAGE_FORMAT_LINEAR_BGRX8888 = 41,
	IMAGE_FORMAT_LINEAR_RGBA8888 = 42,
	IMAGE_FORMAT_LINEAR_ABGR8888 = 43,
	IMAGE_FORMAT_LINEAR_ARGB8888 = 44,
	IMAGE_FORMAT_LINEAR_BGRA8888 = 45,
	IMAGE_FORMAT_LINEAR_RGB888 = 46,
	IMAGE_FORMAT_LINEAR_BGR888 = 47,
	IMAGE_FORMAT_LINEAR_BGRX5551 = 48,
	IMAGE_FORMAT_LINEAR_I8 = 49,
	IMAGE_FORMAT_LINEAR_RGBA16161616 = 50,
	IMAGE_FORMAT_LE_BGRX8888 = 51,
	IMAGE_FORMAT_LE_BGRA8888 = 52,
	IMAGE_FORMAT_RG1616F = 53,
	IMAGE_FORMAT_RG3232F = 54,
	IMAGE_FORMAT_RGBX8888 = 55,
	IMAGE_FORMAT_NV_NULL = 56,
	IMAGE_FORMAT_RGBA1010102 = 57,
	IMAGE_FORMAT_BGRA1010102 = 58,
	IMAGE_FORMAT_R16F = 59,
	IMAGE_FORMAT_D16 = 60,
	IMAGE_FORMAT_D15S1 = 61,
	IMAGE_FORMAT_D32 = 62,
	IMAGE_FORMAT_D24S8 = 63,
	IMAGE_FORMAT_LINEAR_D24S8 = 64,
	IMAGE_FORMAT_D24X8 = 65,
	IMAGE_FORMAT_D24X4S4 = 66,
	IMAGE_FORMAT_D24FS8 = 67,
	IMAGE_FORMAT_D16_SHADOW = 68,
	IMAGE_FORMAT_D24X8_SHADOW = 69,
	IMAGE_FORMAT_RGBA16161616_EDRAM = 70,
	IMAGE_FORMAT_RGBA1010102F_EDRAM = 71,
	IMAGE_FORMAT_R16F_EXPAND = 72,
	IMAGE_FORMAT_RG1616F_EXPAND = 73,
	IMAGE_FORMAT_RGBA16161616F_EXPAND = 74,
	IMAGE_FORMAT_RGBA16161616F_EDRAM_RGBA1010102F = 75,
	IMAGE_FORMAT_RGBA16161616F_EXPAND_EDRAM_RGBA1010102F = 76,
	IMAGE_FORMAT_RGBA16161616_EDRAM_RGBA16161616 = 77,
	IMAGE_FORMAT_DXT5_NM = 78,
	IMAGE_FORMAT_RG1616 = 79,
	IMAGE_FORMAT_R16 = 80,
	IMAGE_FORMAT_RGBA8888_LINEAR = 81,
	IMAGE_FORMAT_BGRA8888_LINEAR = 82,
	IMAGE_FORMAT_BGRX8888_LINEAR = 83,
	IMAGE_FORMAT_RGBX555 = 84,
	NUM_IMAGE_FORMATS = 85,
};

enum ImageFormatFlags_t : uint32_t
{
	IMAGE_FORMAT_FLAG_BLOCK_COMPRESSED = 0x01,   // stored as 4x4 blocks of m_nBytesPerBlock bytes
	IMAGE_FORMAT_FLAG_FLOAT = 0x02,
	IMAGE_FORMAT_FLAG_DEPTH = 0x04,
	IMAGE_FORMAT_FLAG_RENDER_TARGET = 0x08,
	IMAGE_FORMAT_FLAG_HAS_LINEAR_TWIN = 0x10,    // RGBA8888, BGRA8888, BGRX8888: see the _LINEAR ids
};

// One row of the format table. Block-compressed rows carry a nominal m_nBytesPerPixel that
// no size computation uses.
struct ImageFormatDesc
{
	const char *m_pName;
	uint8_t m_nBytesPerPixel;
	uint8_t m_nRedBits;
	uint8_t m_nGreenBits;
	uint8_t m_nBlueBits;
	uint8_t m_nAlphaBits;
	uint8_t m_nDepthBits;
	uint8_t m_nStencilBits;
	uint8_t m_nBytesPerBlock;       // 8 or 16 for block-compressed formats, else 0
	uint32_t m_nFlags;              // ImageFormatFlags_t
	ImageFormat m_nRelatedFormat[3];   // UNKNOWN where none

	bool IsBlockCompressed() const { return ( m_nFlags & IMAGE_FORMAT_FLAG_BLOCK_COMPRESSED ) != 0; }
};

// Whether the id has a row of its own (UNKNOWN included).
inline bool IsImageFormatInTable( int nFormat )
{
	return nFormat >= IMAGE_FORMAT_UNKNOWN && nFormat < NUM_IMAGE_FORMATS;
}

// The table row of the format; the UNKNOWN row for UNKNOWN and for ids outside the table.
const ImageFormatDesc *GetImageFormatDesc( ImageFormat format );

// The format whose name equals the text without regard to letter case, or UNKNOWN.
ImageFormat ImageFormatFromName( const char *pName );

// Bytes of mip-count levels starting at the given level-0 size (0 levels: the whole chain
// down to 1x1x1; a depth below 1 counts as 1; a negative count gives 0). *pRowCount, when
// given, receives the rows of level 0 (pixel rows, or 4-pixel block rows) for a count of 1,
// else 0. Sides below 1 give 0. The 64-bit form serves callers that multiply the answer by
// faces or slices; the 32-bit form answers 0 (logged) when the size does not fit it.
int GetImageMemorySize( int nWidth, int nHeight, int nDepth, int nMipCount, ImageFormat format,
	int *pRowCount = nullptr );
int64_t GetImageMemorySize64( int nWidth, int nHeight, int nDepth, int nMipCount, ImageFormat format,
	int *pRowCount = nullptr );

// The sum of the one-level sizes of the first nLevelCount levels (fewer when a 1x1x1 level
// comes first); 0 below one level, and 0 (logged) when the sum does not fit 32 bits.
uint32_t GetMipChainMemorySize( int nWidth, int nHeight, ImageFormat format, int nLevelCount, int nDepth );

// Byte offset of level nMipLevel inside a stored chain of nMipCount levels kept smallest
// first (level 0 last); every level in front of it counts nLevelMultiplier times. 0 for
// chains of fewer than 2 levels, and 0 (logged) when the offset does not fit 32 bits.
int GetMipByteOffset( int nWidth, int nHeight, int nDepth, int nMipCount, ImageFormat format,
	int nMipLevel, int nLevelMultiplier );

// One level down halves each side (integer division, at least 1).
void GetMipDimensions2D( int &nWidth, int &nHeight, int nLevelSteps );
// As above in three dimensions; answers the new height.
int GetMipDimensions( int &nWidth, int &nHeight, int &nDepth, int nLevelSteps );
// Levels of the full chain: 1 + floor(log2(max side)); 0 when width or height is below 1.
int GetMipCount( int nWidth, int nHeight, int nDepth );

// Direct3D 9 format codes and FourCCs (lowest byte = first character: "DXT1" is 0x31545844).
uint32_t ImageFormatToD3DFormat( ImageFormat format );
ImageFormat ImageFormatFromD3DFormat( uint32_t nCode );
// The reverse look-up with a hint: the 8888 codes answer the plain formats (not the _LINEAR
// twins) when the hint is RGBA8888, BGRA8888 or BGRX8888, and X1R5G5B5 answers BGRX5551 when
// the hint is BGRX5551.
ImageFormat ImageFormatFromD3DFormatWithHint( uint32_t nCode, ImageFormat hint );

static_assert( sizeof( ImageFormat ) == 4 );
static_assert( offsetof( ImageFormatDesc, m_nBytesPerPixel ) == 8 );
static_assert( offsetof( ImageFormatDesc, m_nBytesPerBlock ) == 15 );
static_assert( offsetof( ImageFormatDesc, m_nFlags ) == 16 );
static_assert( offsetof( ImageFormatDesc, m_nRelatedFormat ) == 20 );
static_assert( sizeof( ImageFormatDesc ) == 32 );
