// The format table and the functions on it. Ids come from files: every entry point maps an
// id outside the table to the UNKNOWN row (with a logged error) before it reads a row.
#include "image/imageformat.h"

#include <climits>
#include <cstddef>

#include "plin0/kstring.h"
#include "plin0/logging.h"

namespace
{
// Short names keep each format's row on one line; a row combines them with |, as in RT | TWIN.
constexpr uint32_t BC = IMAGE_FORMAT_FLAG_BLOCK_COMPRESSED;
constexpr uint32_t FLT = IMAGE_FORMAT_FLAG_FLOAT;
constexpr uint32_t DEP = IMAGE_FORMAT_FLAG_DEPTH;
constexpr uint32_t RT = IMAGE_FORMAT_FLAG_RENDER_TARGET;
// Set on RGBA8888, BGRA8888 and BGRX8888, the same three formats that
// ImageFormatFromD3DFormatWithHint accepts as a plain hint.
constexpr uint32_t TWIN = IMAGE_FORMAT_FLAG_HAS_LINEAR_TWIN;
#define kNoRelated { ImageFormat::UNKNOWN, ImageFormat::UNKNOWN, ImageFormat::UNKNOWN }

// Row f + 1 describes format f.
//  name                                     bpp   R   G   B   A  depth st block flags     related
constexpr ImageFormatDesc s_ImageFormatTable[NUM_IMAGE_FORMATS + 1] = {
	{ "UNKNOWN",                                  0,  0,  0,  0,  0,  0, 0,  0, 0,        kNoRelated },
	{ "RGBA8888",                                 4,  8,  8,  8,  8,  0, 0,  0, RT | TWIN, kNoRelated },
	{ "ABGR8888",                                 4,  8,  8,  8,  8,  0, 0,  0, 0,        kNoRelated },
	{ "RGB888",                                   3,  8,  8,  8,  0,  0, 0,  0, 0,        kNoRelated },
	{ "BGR888",                                   3,  8,  8,  8,  0,  0, 0,  0, 0,        kNoRelated },
	{ "RGB565",                                   2,  5,  6,  5,  0,  0, 0,  0, RT,       kNoRelated },
	{ "I8",                                       1,  8,  0,  0,  0,  0, 0,  0, 0,        kNoRelated },
	{ "IA88",                                     2,  8,  0,  0,  8,  0, 0,  0, 0,        kNoRelated },
	{ "P8",                                       1,  8,  0,  0,  0,  0, 0,  0, 0,        kNoRelated },
	{ "A8",                                       1,  0,  0,  0,  8,  0, 0,  0, 0,        kNoRelated },
	{ "RGB888_BLUESCREEN",                        3,  8,  8,  8,  0,  0, 0,  0, 0,        kNoRelated },
	{ "BGR888_BLUESCREEN",                        3,  8,  8,  8,  0,  0, 0,  0, 0,        kNoRelated },
	{ "ARGB8888",                                 4,  8,  8,  8,  8,  0, 0,  0, 0,        kNoRelated },
	{ "BGRA8888",                                 4,  8,  8,  8,  8,  0, 0,  0, RT | TWIN, kNoRelated },
	{ "DXT1",                                     1,  1,  2,  1,  0,  0, 0,  8, BC,       kNoRelated },
	{ "DXT3",                                     1,  1,  2,  1,  4,  0, 0, 16, BC,       kNoRelated },
	{ "DXT5",                                     1,  1,  2,  1,  4,  0, 0, 16, BC,       kNoRelated },
	{ "BGRX8888",                                 4,  8,  8,  8,  8,  0, 0,  0, RT | TWIN, kNoRelated },
	{ "BGR565",                                   2,  5,  6,  5,  0,  0, 0,  0, RT,       kNoRelated },
	{ "BGRX5551",                                 2,  5,  5,  5,  0,  0, 0,  0, 0,        kNoRelated },
	{ "BGRA4444",                                 2,  4,  4,  4,  4,  0, 0,  0, 0,        kNoRelated },
	{ "DXT1_ONEBITALPHA",                         1,  1,  1,  1,  1,  0, 0,  8, BC,       kNoRelated },
	{ "BGRA5551",                                 2,  5,  5,  5,  1,  0, 0,  0, 0,        kNoRelated },
	{ "UV88",                                     2,  8,  8,  0,  0,  0, 0,  0, 0,        kNoRelated },
	{ "UVWQ8888",                                 4,  8,  8,  8,  8,  0, 0,  0, 0,        kNoRelated },
	{ "RGBA16161616F",                            8, 16, 16, 16, 16,  0, 0,  0, FLT | RT, kNoRelated },
	{ "RGBA16161616",                             8, 16, 16, 16, 16,  0, 0,  0, RT,       kNoRelated },
	{ "UVLX8888",                                 4,  8,  8,  8,  8,  0, 0,  0, 0,        kNoRelated },
	{ "R32F",                                     4, 32,  0,  0,  0,  0, 0,  0, FLT | RT, kNoRelated },
	{ "RGB323232F",                              12, 32, 32, 32,  0,  0, 0,  0, FLT | RT, kNoRelated },
	{ "RGBA32323232F",                           16, 32, 32, 32, 32,  0, 0,  0, FLT | RT, kNoRelated },
	{ "NV_DST16",                                 2, 16,  0,  0,  0, 16, 0,  0, DEP | RT, kNoRelated },
	{ "NV_DST24",                                 4, 24,  0,  0,  0, 24, 0,  0, DEP | RT, kNoRelated },
	{ "NV_INTZ",                                  4,  8,  8,  8,  8,  0, 0,  0, DEP | RT, kNoRelated },
	{ "NV_RAWZ",                                  4, 24,  0,  0,  0,  0, 0,  0, DEP | RT, kNoRelated },
	{ "ATI_DST16",                                2, 16,  0,  0,  0, 16, 0,  0, DEP | RT, kNoRelated },
	{ "ATI_DST24",                                4, 24,  0,  0,  0, 24, 0,  0, DEP | RT, kNoRelated },
	{ "ATI2N",                                    0,  0,  0,  0,  0,  0, 0, 16, BC,       kNoRelated },
	{ "ATI1N",                                    0,  0,  0,  0,  0,  0, 0,  8, BC,       kNoRelated },
	{ "X360_DST16",                               2, 16,  0,  0,  0, 16, 0,  0, 0,        kNoRelated },
	{ "X360_DST24",                               4, 24,  0,  0,  0, 24, 0,  0, 0,        kNoRelated },
	{ "X360_DST24F",                              4, 24,  0,  0,  0, 24, 0,  0, 0,        kNoRelated },
	{ "LINEAR_BGRX8888",                          4,  8,  8,  8,  8,  0, 0,  0, 0,        kNoRelated },
	{ "LINEAR_RGBA8888",                          4,  8,  8,  8,  8,  0, 0,  0, 0,        kNoRelated },
	{ "LINEAR_ABGR8888",                          4,  8,  8,  8,  8,  0, 0,  0, 0,        kNoRelated },
	{ "LINEAR_ARGB8888",                          4,  8,  8,  8,  8,  0, 0,  0, 0,        kNoRelated },
	{ "LINEAR_BGRA8888",                          4,  8,  8,  8,  8,  0, 0,  0, 0,        kNoRelated },
	{ "LINEAR_RGB888",                            3,  8,  8,  8,  0,  0, 0,  0, 0,        kNoRelated },
	{ "LINEAR_BGR888",                            3,  8,  8,  8,  0,  0, 0,  0, 0,        kNoRelated },
	{ "LINEAR_BGRX5551",                          2,  5,  5,  5,  0,  0, 0,  0, 0,        kNoRelated },
	{ "LINEAR_I8",                                1,  8,  0,  0,  0,  0, 0,  0, 0,        kNoRelated },
	{ "LINEAR_RGBA16161616",                      8, 16, 16, 16, 16,  0, 0,  0, 0,        kNoRelated },
	{ "LE_BGRX8888",                              4,  8,  8,  8,  8,  0, 0,  0, 0,        kNoRelated },
	{ "LE_BGRA8888",                              4,  8,  8,  8,  8,  0, 0,  0, 0,        kNoRelated },
	{ "RG1616F",                                  4, 16, 16,  0,  0,  0, 0,  0, FLT | RT, kNoRelated },
	{ "RG3232F",                                  8, 32, 32,  0,  0,  0, 0,  0, FLT | RT, kNoRelated },
	{ "RGBX8888",                                 4,  8,  8,  8,  0,  0, 0,  0, 0,        kNoRelated },
	{ "NV_NULL",                                  4,  8,  8,  8,  8,  0, 0,  0, RT,       kNoRelated },
	{ "RGBA1010102",                              4, 10, 10, 10,  2,  0, 0,  0, RT,       kNoRelated },
	{ "BGRA1010102",                              4, 10, 10, 10,  2,  0, 0,  0, RT,       kNoRelated },
	{ "R16F",                                     2, 16,  0,  0,  0,  0, 0,  0, FLT | RT, kNoRelated },
	{ "D16",                                      2,  0,  0,  0,  0, 16, 0,  0, DEP | RT, kNoRelated },
	{ "D15S1",                                    2,  0,  0,  0,  0, 15, 1,  0, DEP | RT, kNoRelated },
	{ "D32",                                      4,  0,  0,  0,  0, 32, 0,  0, DEP | RT, kNoRelated },
	{ "D24S8",                                    4,  0,  0,  0,  0, 24, 8,  0, DEP | RT, kNoRelated },
	{ "LINEAR_D24S8",                             4,  0,  0,  0,  0, 24, 8,  0, DEP | RT, kNoRelated },
	{ "D24X8",                                    4,  0,  0,  0,  0, 24, 0,  0, DEP | RT, kNoRelated },
	{ "D24X4S4",                                  4,  0,  0,  0,  0, 24, 4,  0, DEP | RT, kNoRelated },
	{ "D24FS8",                                   4,  0,  0,  0,  0, 24, 8,  0, DEP | RT, kNoRelated },
	{ "D16_SHADOW",                               2,  0,  0,  0,  0, 16, 0,  0, DEP | RT, kNoRelated },
	{ "D24X8_SHADOW",                             4,  0,  0,  0,  0, 24, 0,  0, DEP | RT, kNoRelated },
	{ "RGBA16161616_EDRAM",                       8, 16, 16, 16, 16,  0, 0,  0, RT,       kNoRelated },
	{ "RGBA1010102F_EDRAM",                       4, 10, 10, 10,  2,  0, 0,  0, FLT | RT, kNoRelated },
	{ "R16F_EXPAND",                              2, 16,  0,  0,  0,  0, 0,  0, FLT | RT, kNoRelated },
	{ "RG1616F_EXPAND",                           4, 16, 16,  0,  0,  0, 0,  0, FLT | RT, kNoRelated },
	{ "RGBA16161616F_EXPAND",                     8, 16, 16, 16, 16,  0, 0,  0, FLT | RT, { ImageFormat::UNKNOWN, ImageFormat::UNKNOWN, ImageFormat::RGBA16161616F } },
	{ "RGBA16161616F_EDRAM_RGBA1010102F",         8, 16, 16, 16, 16,  0, 0,  0, FLT | RT, { ImageFormat::RGBA1010102F_EDRAM, ImageFormat::RGBA16161616F, ImageFormat::UNKNOWN } },
	{ "RGBA16161616F_EXPAND_EDRAM_RGBA1010102F",  8, 16, 16, 16, 16,  0, 0,  0, FLT | RT, { ImageFormat::RGBA1010102F_EDRAM, ImageFormat::RGBA16161616F_EXPAND, ImageFormat::UNKNOWN } },
	{ "RGBA16161616_EDRAM_RGBA16161616",          8, 16, 16, 16, 16,  0, 0,  0, RT,       { ImageFormat::RGBA16161616_EDRAM, ImageFormat::RGBA16161616, ImageFormat::UNKNOWN } },
	{ "DXT5_NM",                                  1,  1,  2,  1,  4,  0, 0, 16, BC,       { ImageFormat::UNKNOWN, ImageFormat::UNKNOWN, ImageFormat::DXT5 } },
	{ "RG1616",                                   4, 16, 16,  0,  0,  0, 0,  0, RT,       kNoRelated },
	{ "R16",                                      2, 16,  0,  0,  0,  0, 0,  0, RT,       kNoRelated },
	{ "RGBA8888_LINEAR",                          4,  8,  8,  8,  8,  0, 0,  0, RT,       kNoRelated },
	{ "BGRA8888_LINEAR",                          4,  8,  8,  8,  8,  0, 0,  0, RT,       kNoRelated },
	{ "BGRX8888_LINEAR",                          4,  8,  8,  8,  0,  0, 0,  0, RT,       kNoRelated },
	{ "RGBX555",                                  2,  5,  5,  5,  0,  0, 0,  0, RT,       kNoRelated },
};
#undef kNoRelated
// Pins the count at 85 formats plus the UNKNOWN row. The array is declared with NUM_IMAGE_FORMATS
// + 1 elements, so a surplus row fails to compile, but a forgotten one does not trip this check:
// it would leave a zeroed last element with a null name. Add the enum value and its row together,
// at the same position.
static_assert( ARRAYSIZE( s_ImageFormatTable ) == 86 );

// The parameter is an array of five chars, so only a four-character literal with its terminator
// compiles.
constexpr uint32_t FourCC( const char ( &s )[5] )
{
	// The first character lands in the lowest byte: "DXT1" is 0x44 0x58 0x54 0x31 and becomes
	// 0x31545844. Going through uint8_t keeps a character above 127 from being sign-extended over
	// the other bytes.
	return uint32_t( uint8_t( s[0] ) ) | uint32_t( uint8_t( s[1] ) ) << 8 | uint32_t( uint8_t( s[2] ) ) << 16 |
		uint32_t( uint8_t( s[3] ) ) << 24;
}

// Direct3D 9 codes of the formats that have one, indexed by format + 1.
constexpr uint32_t D3D_A8B8G8R8 = 32, D3D_A8R8G8B8 = 21, D3D_X8R8G8B8 = 22, D3D_X1R5G5B5 = 24;

// One format and its code. Several formats may carry the same code, but each format is listed
// once, since MakeD3DCodeTable would let a later entry overwrite an earlier one.
struct D3DCode_t
{
	ImageFormat m_Format;
	uint32_t m_nCode;
};

// Format to code; the reverse look-up reads the same list, first match, with the hint rules
// applied before it.
constexpr D3DCode_t s_D3DCodes[] = {
	{ ImageFormat::RGBA8888, D3D_A8B8G8R8 }, { ImageFormat::RGBA8888_LINEAR, D3D_A8B8G8R8 },
	{ ImageFormat::BGR888, 20 }, { ImageFormat::I8, 50 }, { ImageFormat::IA88, 51 }, { ImageFormat::P8, 41 },
	{ ImageFormat::A8, 28 },
	{ ImageFormat::BGRA8888, D3D_A8R8G8B8 }, { ImageFormat::BGRA8888_LINEAR, D3D_A8R8G8B8 },
	{ ImageFormat::BGRX8888, D3D_X8R8G8B8 }, { ImageFormat::BGRX8888_LINEAR, D3D_X8R8G8B8 },
	{ ImageFormat::DXT1, FourCC( "DXT1" ) }, { ImageFormat::DXT3, FourCC( "DXT3" ) },
	{ ImageFormat::DXT5, FourCC( "DXT5" ) }, { ImageFormat::DXT5_NM, FourCC( "DXT5" ) },
	{ ImageFormat::BGR565, 23 },
	{ ImageFormat::BGRX5551, D3D_X1R5G5B5 }, { ImageFormat::RGBX555, D3D_X1R5G5B5 },
	{ ImageFormat::BGRA4444, 26 }, { ImageFormat::BGRA5551, 25 }, { ImageFormat::UV88, 60 },
	{ ImageFormat::UVWQ8888, 63 }, { ImageFormat::RGBA16161616F, 113 }, { ImageFormat::RGBA16161616, 36 },
	{ ImageFormat::UVLX8888, 62 }, { ImageFormat::R32F, 114 }, { ImageFormat::RGBA32323232F, 116 },
	{ ImageFormat::NV_INTZ, FourCC( "INTZ" ) }, { ImageFormat::NV_RAWZ, FourCC( "RAWZ" ) },
	{ ImageFormat::ATI_DST16, FourCC( "DF16" ) }, { ImageFormat::ATI_DST24, FourCC( "DF24" ) },
	{ ImageFormat::ATI2N, FourCC( "ATI2" ) }, { ImageFormat::ATI1N, FourCC( "ATI1" ) },
	{ ImageFormat::RG1616F, 112 }, { ImageFormat::RG3232F, 115 }, { ImageFormat::RGBX8888, 33 },
	{ ImageFormat::NV_NULL, FourCC( "NULL" ) }, { ImageFormat::RGBA1010102, 31 },
	{ ImageFormat::BGRA1010102, 35 }, { ImageFormat::R16F, 111 }, { ImageFormat::D16, 80 },
	{ ImageFormat::D15S1, 73 }, { ImageFormat::D32, 71 }, { ImageFormat::D24S8, 75 }, { ImageFormat::D24X8, 77 },
	{ ImageFormat::D24X4S4, 79 }, { ImageFormat::D24FS8, 83 }, { ImageFormat::RG1616, 34 }, { ImageFormat::R16, 81 },
};

// The row of format f is element f + 1 of the tables indexed by format.
constexpr int RowIndex( ImageFormat format )
{
	// UNKNOWN is -1 and lands on element 0. Nothing is checked here, so an id from outside has to
	// pass through CheckedFormat first.
	return int( format ) + 1;
}

// The list above spread out by format, so that format to code is a single array access instead of
// a search.
struct D3DCodeTable_t
{
	// 0 stands for a format without a code.
	uint32_t m_nCodes[NUM_IMAGE_FORMATS + 1];
};

// Runs at compile time, where a list entry with an id outside the table would index past the array
// and stop the build.
constexpr D3DCodeTable_t MakeD3DCodeTable()
{
	// The empty braces zero every element, which is what gives formats absent from the list their
	// code 0.
	D3DCodeTable_t table{};
	for ( const D3DCode_t &entry : s_D3DCodes )
		table.m_nCodes[RowIndex( entry.m_Format )] = entry.m_nCode;
	return table;
}
constexpr D3DCodeTable_t s_D3DCodeTable = MakeD3DCodeTable();

// The gate in front of both tables indexed by format. It replaces a bad id instead of failing, so
// callers need no error path of their own; pszCaller only names the public function in the log.
ImageFormat CheckedFormat( ImageFormat format, const char *pszCaller )
{
	if ( IsImageFormatInTable( format ) ) [[likely]]
		return format;
	Log_Error( LOG_GENERAL, "%s: %d is not an image format\n", pszCaller, int( format ) );
	return ImageFormat::UNKNOWN;
}

// Always yields a row. For a bad id that is the UNKNOWN row, whose bytes per pixel and per block
// are 0, so a size computed from it comes out as 0. The reference points into the constant table
// and stays valid for the whole run.
const ImageFormatDesc &Row( ImageFormat format, const char *pszCaller )
{
	return s_ImageFormatTable[RowIndex( CheckedFormat( format, pszCaller ) )];
}

// One level down: each side halves, at least 1.
void StepDown( int64_t &w, int64_t &h, int64_t &d )
{
	// Halving rounds down, so 5 goes to 2 and then to 1. A side that has reached 1 stays there
	// while the others shrink, so repeated steps end at 1x1x1, the condition on which the level
	// loops stop.
	w = w > 1 ? w / 2 : 1;
	h = h > 1 ? h / 2 : 1;
	d = d > 1 ? d / 2 : 1;
}

// Bytes of one level (sides at least 1); false when the count does not fit 64 bits.
bool OneLevelBytes( const ImageFormatDesc &desc, int64_t w, int64_t h, int64_t d, int64_t *pBytes )
{
	// units counts pixels, or 4x4 blocks for block-compressed formats; perUnit is the bytes each
	// of them takes.
	int64_t units, perUnit;
	// Block counts round up, because a partly covered block is stored whole: a 5x3 level takes 2x1
	// blocks, and a 1x1 level of DXT1 still takes 8 bytes. The sides are 64-bit here, so adding 3
	// cannot overflow even for INT_MAX.
	if ( desc.IsBlockCompressed() )
	{
		// Every depth slice is a layer of blocks of its own.
		w = ( w + 3 ) / 4;
		h = ( h + 3 ) / 4;
		perUnit = desc.m_nBytesPerBlock;
	}
	else
	{
		perUnit = desc.m_nBytesPerPixel;
	}
	// The builtins return true on overflow. Two int sides always fit 64 bits when multiplied, but
	// a large depth on top may not. *pBytes is meaningful only when the answer is true.
	return !__builtin_mul_overflow( w, h, &units ) && !__builtin_mul_overflow( units, d, &units ) &&
		!__builtin_mul_overflow( units, perUnit, pBytes );
}

// The sum over at most nLevels levels from the given level 0, stopping after a 1x1x1 level.
bool SumLevels( const ImageFormatDesc &desc, int nWidth, int nHeight, int nDepth, int nLevels, int64_t *pTotal )
{
	// A depth below 1 counts as 1, so callers with flat images may pass 0. Width and height get no
	// such treatment: callers must have ruled out sides below 1 through HasPixels.
	int64_t w = nWidth, h = nHeight, d = nDepth < 1 ? 1 : nDepth;
	int64_t total = 0;
	for ( int i = 0; i < nLevels; ++i )
	{
		int64_t level;
		// On overflow *pTotal stays unwritten, so callers must test the answer before they read
		// the total.
		if ( !OneLevelBytes( desc, w, h, d, &level ) || __builtin_add_overflow( total, level, &total ) )
			return false;
		// The test follows the addition, so the 1x1x1 level is counted exactly once. A 4x4
		// RGBA8888 image gives 64 + 16 + 4 = 84 bytes for three levels, and still 84 when a
		// hundred are asked for.
		if ( w == 1 && h == 1 && d == 1 )
			break;
		StepDown( w, h, d );
	}
	*pTotal = total;
	return true;
}

// Sides below 1 hold nothing; negative ones are a caller's error.
bool HasPixels( int nWidth, int nHeight, const char *pszCaller )
{
	// Only negative sides are logged. A side of 0 is an empty image, and callers answer 0 for it
	// silently.
	if ( nWidth < 0 || nHeight < 0 )
		Log_Error( LOG_GENERAL, "%s: bad image size %d x %d\n", pszCaller, nWidth, nHeight );
	return nWidth > 0 && nHeight > 0;
}

// Stands for "all levels" when the mip count is 0. Any value above the longest chain would do: an
// int side reaches 1 after at most 30 halvings, so no chain has more than 31 levels, and SumLevels
// stops there by itself.
constexpr int kWholeChainLevels = 100;
} // namespace

// Never null, even for a bad id, which gets the UNKNOWN row. The pointer refers to the constant
// table and must not be freed.
const ImageFormatDesc *GetImageFormatDesc( ImageFormat format )
{
	return &Row( format, "GetImageFormatDesc" );
}

// Searches the table from the top. A null name, a name not found and the name "UNKNOWN" all give
// the same answer, so a caller cannot tell them apart.
ImageFormat ImageFormatFromName( const char *pName )
{
	if ( !pName )
		return ImageFormat::UNKNOWN;
	for ( int i = 0; i < int( ARRAYSIZE( s_ImageFormatTable ) ); ++i )
	{
		// Element i describes format i - 1, the inverse of RowIndex.
		if ( K_stricmp_fast( pName, s_ImageFormatTable[i].m_pName ) == 0 )
			return ImageFormat( i - 1 );
	}
	return ImageFormat::UNKNOWN;
}

// A mip count of 0 means the whole chain down to 1x1x1, and a negative one gives 0. An answer of 0
// covers empty images, the UNKNOWN format and failures alike; only the log tells them apart.
int64_t GetImageMemorySize64( int nWidth, int nHeight, int nDepth, int nMipCount, ImageFormat format, int *pRowCount )
{
	// Cleared before any check, so each early return leaves a row count of 0 rather than the
	// caller's old value.
	if ( pRowCount )
		*pRowCount = 0;
	const ImageFormatDesc &desc = Row( format, "GetImageMemorySize" );
	if ( nMipCount < 0 || !HasPixels( nWidth, nHeight, "GetImageMemorySize" ) )
		return 0;
	int64_t total;
	if ( !SumLevels( desc, nWidth, nHeight, nDepth, nMipCount == 0 ? kWholeChainLevels : nMipCount, &total ) )
	{
		Log_Error( LOG_GENERAL, "GetImageMemorySize: %d x %d x %d %s is too large\n", nWidth, nHeight, nDepth,
			desc.m_pName );
		return 0;
	}
	// A row count is given for a single level only, since levels of a chain differ in height.
	// Block-compressed formats count rows of blocks: a height of 6 gives 2. The sum is formed in
	// 64 bits because a height near INT_MAX plus 3 would overflow an int.
	if ( pRowCount && nMipCount == 1 )
		*pRowCount = desc.IsBlockCompressed() ? int( ( int64_t( nHeight ) + 3 ) / 4 ) : nHeight;
	return total;
}

// The 64-bit size narrowed to int, with anything above INT_MAX refused instead of wrapped: 32768 x
// 32768 RGBA8888 takes 4 GiB and answers 0.
int GetImageMemorySize( int nWidth, int nHeight, int nDepth, int nMipCount, ImageFormat format, int *pRowCount )
{
	int64_t total = GetImageMemorySize64( nWidth, nHeight, nDepth, nMipCount, format, pRowCount );
	if ( total > INT_MAX )
	{
		Log_Error( LOG_GENERAL, "GetImageMemorySize: %d x %d x %d %s takes %lld bytes, more than 2 GiB\n", nWidth,
			nHeight, nDepth, GetImageFormatDesc( format )->m_pName, (long long)total );
		// The 64-bit call succeeded and may already have stored a row count, so it is taken back
		// to agree with the answer of 0.
		if ( pRowCount )
			*pRowCount = 0;
		return 0;
	}
	return int( total );
}

// Unlike GetImageMemorySize, a level count of 0 gives 0 here and not the whole chain. The depth
// comes last, after the level count.
uint32_t GetMipChainMemorySize( int nWidth, int nHeight, ImageFormat format, int nLevelCount, int nDepth )
{
	const ImageFormatDesc &desc = Row( format, "GetMipChainMemorySize" );
	if ( nLevelCount < 1 || !HasPixels( nWidth, nHeight, "GetMipChainMemorySize" ) )
		return 0;
	int64_t total;
	// The order of the two tests matters: total is set only when SumLevels succeeds. The largest
	// size that passes is one byte below 4 GiB.
	if ( !SumLevels( desc, nWidth, nHeight, nDepth, nLevelCount, &total ) || total > int64_t( UINT32_MAX ) )
	{
		Log_Error( LOG_GENERAL, "GetMipChainMemorySize: %d levels of %d x %d x %d %s take more than 4 GiB\n",
			nLevelCount, nWidth, nHeight, nDepth, desc.m_pName );
		return 0;
	}
	return uint32_t( total );
}

// Adds up the levels smaller than nMipLevel, which places the smallest level at offset 0 and level
// 0 last. For 4x4 RGBA8888 with three levels, level 2 lies at 0, level 1 at 4 and level 0 at 4 +
// 16 = 20. Each level is counted nLevelMultiplier times, so a multiplier of 6 moves level 0 to
// 120.
int GetMipByteOffset( int nWidth, int nHeight, int nDepth, int nMipCount, ImageFormat format, int nMipLevel,
	int nLevelMultiplier )
{
	const ImageFormatDesc &desc = Row( format, "GetMipByteOffset" );
	// With fewer than two levels there is nothing in front of the one asked for.
	if ( nMipCount < 2 || !HasPixels( nWidth, nHeight, "GetMipByteOffset" ) )
		return 0;
	// A negative multiplier would give a negative offset, which the INT_MAX test at the end would
	// let through.
	if ( nLevelMultiplier < 0 )
	{
		Log_Error( LOG_GENERAL, "GetMipByteOffset: negative level multiplier %d\n", nLevelMultiplier );
		return 0;
	}
	int64_t w = nWidth, h = nHeight, d = nDepth < 1 ? 1 : nDepth;
	int64_t offset = 0;
	// The walk starts at level 0 even though larger levels add nothing, because each level's sides
	// come from halving those of the level before.
	for ( int level = 0; level < nMipCount; ++level )
	{
		if ( level > nMipLevel )
		{
			int64_t bytes;
			if ( !OneLevelBytes( desc, w, h, d, &bytes ) || __builtin_mul_overflow( bytes, nLevelMultiplier, &bytes ) ||
				__builtin_add_overflow( offset, bytes, &offset ) )
			{
				// Overflow is turned into a value above INT_MAX, so it ends in the same log and
				// answer as an offset that is merely too large.
				offset = INT64_MAX;
				break;
			}
		}
		if ( w == 1 && h == 1 && d == 1 )
			break;
		StepDown( w, h, d );
	}
	if ( offset > INT_MAX )
	{
		Log_Error( LOG_GENERAL, "GetMipByteOffset: level %d of %d x %d x %d %s lies beyond 2 GiB\n", nMipLevel,
			nWidth, nHeight, nDepth, desc.m_pName );
		return 0;
	}
	return int( offset );
}

// Changes the sides in place. With no steps to take they stay as passed, even when below 1; a step
// that is taken raises them to at least 1.
void GetMipDimensions2D( int &nWidth, int &nHeight, int nLevelSteps )
{
	for ( int i = 0; i < nLevelSteps; ++i )
	{
		// Further steps would change nothing, so a huge step count ends early.
		if ( nWidth == 1 && nHeight == 1 )
			break;
		nWidth = nWidth > 1 ? nWidth / 2 : 1;
		nHeight = nHeight > 1 ? nHeight / 2 : 1;
	}
}

// The three-dimensional variant, returning the new height as well. It brings sides below 1 up to 1
// even when nLevelSteps is 0, which GetMipDimensions2D does not do.
int GetMipDimensions( int &nWidth, int &nHeight, int &nDepth, int nLevelSteps )
{
	for ( int i = 0; i < nLevelSteps; ++i )
	{
		// Stops once no side is above 1, since what is left is settled by the clamps after the
		// loop.
		if ( nWidth <= 1 && nHeight <= 1 && nDepth < 2 )
			break;
		// Sides may fall to 0 inside the loop and are raised only afterwards. 8x2x1 by two steps
		// goes through 4x1x0 to 2x0x0 and comes out as 2x1x1.
		nWidth /= 2;
		nHeight /= 2;
		nDepth /= 2;
	}
	if ( nWidth < 1 )
		nWidth = 1;
	if ( nHeight < 1 )
		nHeight = 1;
	if ( nDepth < 1 )
		nDepth = 1;
	return nHeight;
}

// Counts the levels down to and including 1x1x1. It steps with the same StepDown as SumLevels, so
// the count matches the levels a whole-chain size adds up.
int GetMipCount( int nWidth, int nHeight, int nDepth )
{
	if ( nWidth < 1 || nHeight < 1 )
		return 0;
	int64_t w = nWidth, h = nHeight, d = nDepth < 1 ? 1 : nDepth;
	int nCount = 1;
	// The longest side decides: 16x4x1 goes through 8x2, 4x1 and 2x1 to 1x1, which makes 5 levels.
	while ( w > 1 || h > 1 || d > 1 )
	{
		StepDown( w, h, d );
		++nCount;
	}
	return nCount;
}

// Answers 0 for a format without a code and for a bad id. Formats that share a code cannot be told
// apart afterwards without a hint.
uint32_t ImageFormatToD3DFormat( ImageFormat format )
{
	return s_D3DCodeTable.m_nCodes[RowIndex( CheckedFormat( format, "ImageFormatToD3DFormat" ) )];
}

// Reverses ImageFormatToD3DFormat. The hint settles the four codes that the switch names; for
// other codes it has no effect.
ImageFormat ImageFormatFromD3DFormatWithHint( uint32_t nCode, ImageFormat hint )
{
	// The hint selects between plain and _LINEAR, not the channel order: an RGBA8888 hint with the
	// code of BGRA8888 gives BGRA8888. Any hint outside these three, UNKNOWN included, gives the
	// _LINEAR format.
	bool bPlainHint = hint == ImageFormat::RGBA8888 || hint == ImageFormat::BGRA8888 || hint == ImageFormat::BGRX8888;
	switch ( nCode )
	{
	// The code that ImageFormatToD3DFormat gives for formats without one.
	case 0: return ImageFormat::UNKNOWN;
	case D3D_A8B8G8R8: return bPlainHint ? ImageFormat::RGBA8888 : ImageFormat::RGBA8888_LINEAR;
	case D3D_A8R8G8B8: return bPlainHint ? ImageFormat::BGRA8888 : ImageFormat::BGRA8888_LINEAR;
	case D3D_X8R8G8B8: return bPlainHint ? ImageFormat::BGRX8888 : ImageFormat::BGRX8888_LINEAR;
	// Only the exact hint BGRX5551 gives that format; the three plain hints above do not count
	// here.
	case D3D_X1R5G5B5: return hint == ImageFormat::BGRX5551 ? ImageFormat::BGRX5551 : ImageFormat::RGBX555;
	default: break;
	}
	for ( const D3DCode_t &entry : s_D3DCodes )
	{
		// The order of the list decides between formats that share a code: the code of "DXT5"
		// gives DXT5, because DXT5_NM stands after it. Moving entries can therefore change
		// answers.
		if ( entry.m_nCode == nCode )
			return entry.m_Format;
	}
	return ImageFormat::UNKNOWN;
}

// Without a hint the shared codes fall to the _LINEAR formats and RGBX555, so RGBA8888 turned into
// its code and back arrives as RGBA8888_LINEAR.
ImageFormat ImageFormatFromD3DFormat( uint32_t nCode )
{
	return ImageFormatFromD3DFormatWithHint( nCode, ImageFormat::UNKNOWN );
}

// ---- layout ----

static_assert( sizeof( ImageFormat ) == 4 );
// Offset 8 leaves room for the name pointer in front, so this holds only where pointers take 8
// bytes.
static_assert( offsetof( ImageFormatDesc, m_nBytesPerPixel ) == 8 );
// Seven one-byte fields run from offset 8 to 14, and the block size is the eighth, just before the
// flags.
static_assert( offsetof( ImageFormatDesc, m_nBytesPerBlock ) == 15 );
static_assert( offsetof( ImageFormatDesc, m_nFlags ) == 16 );
static_assert( offsetof( ImageFormatDesc, m_nRelatedFormat ) == 20 );
// The three related formats of 4 bytes each fill offsets 20 to 31, so the descriptor ends at 32
// with no padding. A new or wider field breaks one of these checks and stops the build.
static_assert( sizeof( ImageFormatDesc ) == 32 );
