// Pixel formats: the ImageFormat ids, the constant table that describes each of them, and
// the pure functions built on it (look-ups, image and mip-chain sizes, mip offsets and
// dimensions, device format codes). Nothing here keeps state; any thread may call it.
//
// Ids come from texture headers and other files, so every function takes any 32-bit value:
// an id outside UNKNOWN..RGBX555 is logged and answered as UNKNOWN (a size of 0, no name
// match, no device code). Byte counts are summed in 64 bits; a count that does not fit the
// function's result type is logged and answered as 0.
#pragma once

#include <cstdint>

// Scoped, so that the short names (UNKNOWN, A8, D16, ...) stay out of every other namespace;
// an id read from a file becomes an ImageFormat by an explicit conversion.
enum class ImageFormat : int32_t
{
	UNKNOWN = -1,
	RGBA8888 = 0,
	ABGR8888 = 1,
	RGB888 = 2,
	BGR888 = 3,
	RGB565 = 4,
	I8 = 5,
	IA88 = 6,
	P8 = 7,
	A8 = 8,
	RGB888_BLUESCREEN = 9,
	BGR888_BLUESCREEN = 10,
	ARGB8888 = 11,
	BGRA8888 = 12,
	DXT1 = 13,
	DXT3 = 14,
	DXT5 = 15,
	BGRX8888 = 16,
	BGR565 = 17,
	BGRX5551 = 18,
	BGRA4444 = 19,
	DXT1_ONEBITALPHA = 20,
	BGRA5551 = 21,
	UV88 = 22,
	UVWQ8888 = 23,
	RGBA16161616F = 24,
	RGBA16161616 = 25,
	UVLX8888 = 26,
	R32F = 27,
	RGB323232F = 28,
	RGBA32323232F = 29,
	NV_DST16 = 30,
	NV_DST24 = 31,
	NV_INTZ = 32,
	NV_RAWZ = 33,
	ATI_DST16 = 34,
	ATI_DST24 = 35,
	ATI2N = 36,
	ATI1N = 37,
	X360_DST16 = 38,
	X360_DST24 = 39,
	X360_DST24F = 40,
	LINEAR_BGRX8888 = 41,
	LINEAR_RGBA8888 = 42,
	LINEAR_ABGR8888 = 43,
	LINEAR_ARGB8888 = 44,
	LINEAR_BGRA8888 = 45,
	LINEAR_RGB888 = 46,
	LINEAR_BGR888 = 47,
	LINEAR_BGRX5551 = 48,
	LINEAR_I8 = 49,
	LINEAR_RGBA16161616 = 50,
	LE_BGRX8888 = 51,
	LE_BGRA8888 = 52,
	RG1616F = 53,
	RG3232F = 54,
	RGBX8888 = 55,
	NV_NULL = 56,
	RGBA1010102 = 57,
	BGRA1010102 = 58,
	R16F = 59,
	D16 = 60,
	D15S1 = 61,
	D32 = 62,
	D24S8 = 63,
	LINEAR_D24S8 = 64,
	D24X8 = 65,
	D24X4S4 = 66,
	D24FS8 = 67,
	D16_SHADOW = 68,
	D24X8_SHADOW = 69,
	RGBA16161616_EDRAM = 70,
	RGBA1010102F_EDRAM = 71,
	R16F_EXPAND = 72,
	RG1616F_EXPAND = 73,
	RGBA16161616F_EXPAND = 74,
	RGBA16161616F_EDRAM_RGBA1010102F = 75,
	RGBA16161616F_EXPAND_EDRAM_RGBA1010102F = 76,
	RGBA16161616_EDRAM_RGBA16161616 = 77,
	DXT5_NM = 78,
	RG1616 = 79,
	R16 = 80,
	RGBA8888_LINEAR = 81,
	BGRA8888_LINEAR = 82,
	BGRX8888_LINEAR = 83,
	RGBX555 = 84,
};

// Real formats are 0 to NUM_IMAGE_FORMATS - 1; the table has one more row, for UNKNOWN.
constexpr int NUM_IMAGE_FORMATS = 85;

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
inline bool IsImageFormatInTable( ImageFormat format )
{
	return int( format ) >= int( ImageFormat::UNKNOWN ) && int( format ) < NUM_IMAGE_FORMATS;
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
