// The format table row by row against the documented rows (kept here as text, parsed on
// its own), the look-ups, image and mip-chain sizes and offsets (odd sizes, 1x1 tails,
// volumes, sizes past 2 GiB), mip dimensions and counts, and the device format codes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "image/imageformat.h"
#include "image_test_helpers.h"

namespace
{
// id | name | bytes per pixel | R | G | B | A | depth | stencil | bytes per block | flags | related
const char s_szDocumentedTable[] = R"(
| -1 | UNKNOWN | 0 | 0 | 0 | 0 | 0 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 0 | RGBA8888 | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x18 | -1, -1, -1 |
| 1 | ABGR8888 | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 2 | RGB888 | 3 | 8 | 8 | 8 | 0 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 3 | BGR888 | 3 | 8 | 8 | 8 | 0 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 4 | RGB565 | 2 | 5 | 6 | 5 | 0 | 0 | 0 | 0 | 0x08 | -1, -1, -1 |
| 5 | I8 | 1 | 8 | 0 | 0 | 0 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 6 | IA88 | 2 | 8 | 0 | 0 | 8 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 7 | P8 | 1 | 8 | 0 | 0 | 0 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 8 | A8 | 1 | 0 | 0 | 0 | 8 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 9 | RGB888_BLUESCREEN | 3 | 8 | 8 | 8 | 0 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 10 | BGR888_BLUESCREEN | 3 | 8 | 8 | 8 | 0 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 11 | ARGB8888 | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 12 | BGRA8888 | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x18 | -1, -1, -1 |
| 13 | DXT1 | 1 | 1 | 2 | 1 | 0 | 0 | 0 | 8 | 0x01 | -1, -1, -1 |
| 14 | DXT3 | 1 | 1 | 2 | 1 | 4 | 0 | 0 | 16 | 0x01 | -1, -1, -1 |
| 15 | DXT5 | 1 | 1 | 2 | 1 | 4 | 0 | 0 | 16 | 0x01 | -1, -1, -1 |
| 16 | BGRX8888 | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x18 | -1, -1, -1 |
| 17 | BGR565 | 2 | 5 | 6 | 5 | 0 | 0 | 0 | 0 | 0x08 | -1, -1, -1 |
| 18 | BGRX5551 | 2 | 5 | 5 | 5 | 0 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 19 | BGRA4444 | 2 | 4 | 4 | 4 | 4 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 20 | DXT1_ONEBITALPHA | 1 | 1 | 1 | 1 | 1 | 0 | 0 | 8 | 0x01 | -1, -1, -1 |
| 21 | BGRA5551 | 2 | 5 | 5 | 5 | 1 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 22 | UV88 | 2 | 8 | 8 | 0 | 0 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 23 | UVWQ8888 | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 24 | RGBA16161616F | 8 | 16 | 16 | 16 | 16 | 0 | 0 | 0 | 0x0A | -1, -1, -1 |
| 25 | RGBA16161616 | 8 | 16 | 16 | 16 | 16 | 0 | 0 | 0 | 0x08 | -1, -1, -1 |
| 26 | UVLX8888 | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 27 | R32F | 4 | 32 | 0 | 0 | 0 | 0 | 0 | 0 | 0x0A | -1, -1, -1 |
| 28 | RGB323232F | 12 | 32 | 32 | 32 | 0 | 0 | 0 | 0 | 0x0A | -1, -1, -1 |
| 29 | RGBA32323232F | 16 | 32 | 32 | 32 | 32 | 0 | 0 | 0 | 0x0A | -1, -1, -1 |
| 30 | NV_DST16 | 2 | 16 | 0 | 0 | 0 | 16 | 0 | 0 | 0x0C | -1, -1, -1 |
| 31 | NV_DST24 | 4 | 24 | 0 | 0 | 0 | 24 | 0 | 0 | 0x0C | -1, -1, -1 |
| 32 | NV_INTZ | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x0C | -1, -1, -1 |
| 33 | NV_RAWZ | 4 | 24 | 0 | 0 | 0 | 0 | 0 | 0 | 0x0C | -1, -1, -1 |
| 34 | ATI_DST16 | 2 | 16 | 0 | 0 | 0 | 16 | 0 | 0 | 0x0C | -1, -1, -1 |
| 35 | ATI_DST24 | 4 | 24 | 0 | 0 | 0 | 24 | 0 | 0 | 0x0C | -1, -1, -1 |
| 36 | ATI2N | 0 | 0 | 0 | 0 | 0 | 0 | 0 | 16 | 0x01 | -1, -1, -1 |
| 37 | ATI1N | 0 | 0 | 0 | 0 | 0 | 0 | 0 | 8 | 0x01 | -1, -1, -1 |
| 38 | X360_DST16 | 2 | 16 | 0 | 0 | 0 | 16 | 0 | 0 | 0x00 | -1, -1, -1 |
| 39 | X360_DST24 | 4 | 24 | 0 | 0 | 0 | 24 | 0 | 0 | 0x00 | -1, -1, -1 |
| 40 | X360_DST24F | 4 | 24 | 0 | 0 | 0 | 24 | 0 | 0 | 0x00 | -1, -1, -1 |
| 41 | LINEAR_BGRX8888 | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 42 | LINEAR_RGBA8888 | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 43 | LINEAR_ABGR8888 | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 44 | LINEAR_ARGB8888 | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 45 | LINEAR_BGRA8888 | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 46 | LINEAR_RGB888 | 3 | 8 | 8 | 8 | 0 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 47 | LINEAR_BGR888 | 3 | 8 | 8 | 8 | 0 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 48 | LINEAR_BGRX5551 | 2 | 5 | 5 | 5 | 0 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 49 | LINEAR_I8 | 1 | 8 | 0 | 0 | 0 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 50 | LINEAR_RGBA16161616 | 8 | 16 | 16 | 16 | 16 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 51 | LE_BGRX8888 | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 52 | LE_BGRA8888 | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 53 | RG1616F | 4 | 16 | 16 | 0 | 0 | 0 | 0 | 0 | 0x0A | -1, -1, -1 |
| 54 | RG3232F | 8 | 32 | 32 | 0 | 0 | 0 | 0 | 0 | 0x0A | -1, -1, -1 |
| 55 | RGBX8888 | 4 | 8 | 8 | 8 | 0 | 0 | 0 | 0 | 0x00 | -1, -1, -1 |
| 56 | NV_NULL | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x08 | -1, -1, -1 |
| 57 | RGBA1010102 | 4 | 10 | 10 | 10 | 2 | 0 | 0 | 0 | 0x08 | -1, -1, -1 |
| 58 | BGRA1010102 | 4 | 10 | 10 | 10 | 2 | 0 | 0 | 0 | 0x08 | -1, -1, -1 |
| 59 | R16F | 2 | 16 | 0 | 0 | 0 | 0 | 0 | 0 | 0x0A | -1, -1, -1 |
| 60 | D16 | 2 | 0 | 0 | 0 | 0 | 16 | 0 | 0 | 0x0C | -1, -1, -1 |
| 61 | D15S1 | 2 | 0 | 0 | 0 | 0 | 15 | 1 | 0 | 0x0C | -1, -1, -1 |
| 62 | D32 | 4 | 0 | 0 | 0 | 0 | 32 | 0 | 0 | 0x0C | -1, -1, -1 |
| 63 | D24S8 | 4 | 0 | 0 | 0 | 0 | 24 | 8 | 0 | 0x0C | -1, -1, -1 |
| 64 | LINEAR_D24S8 | 4 | 0 | 0 | 0 | 0 | 24 | 8 | 0 | 0x0C | -1, -1, -1 |
| 65 | D24X8 | 4 | 0 | 0 | 0 | 0 | 24 | 0 | 0 | 0x0C | -1, -1, -1 |
| 66 | D24X4S4 | 4 | 0 | 0 | 0 | 0 | 24 | 4 | 0 | 0x0C | -1, -1, -1 |
| 67 | D24FS8 | 4 | 0 | 0 | 0 | 0 | 24 | 8 | 0 | 0x0C | -1, -1, -1 |
| 68 | D16_SHADOW | 2 | 0 | 0 | 0 | 0 | 16 | 0 | 0 | 0x0C | -1, -1, -1 |
| 69 | D24X8_SHADOW | 4 | 0 | 0 | 0 | 0 | 24 | 0 | 0 | 0x0C | -1, -1, -1 |
| 70 | RGBA16161616_EDRAM | 8 | 16 | 16 | 16 | 16 | 0 | 0 | 0 | 0x08 | -1, -1, -1 |
| 71 | RGBA1010102F_EDRAM | 4 | 10 | 10 | 10 | 2 | 0 | 0 | 0 | 0x0A | -1, -1, -1 |
| 72 | R16F_EXPAND | 2 | 16 | 0 | 0 | 0 | 0 | 0 | 0 | 0x0A | -1, -1, -1 |
| 73 | RG1616F_EXPAND | 4 | 16 | 16 | 0 | 0 | 0 | 0 | 0 | 0x0A | -1, -1, -1 |
| 74 | RGBA16161616F_EXPAND | 8 | 16 | 16 | 16 | 16 | 0 | 0 | 0 | 0x0A | -1, -1, 24 |
| 75 | RGBA16161616F_EDRAM_RGBA1010102F | 8 | 16 | 16 | 16 | 16 | 0 | 0 | 0 | 0x0A | 71, 24, -1 |
| 76 | RGBA16161616F_EXPAND_EDRAM_RGBA1010102F | 8 | 16 | 16 | 16 | 16 | 0 | 0 | 0 | 0x0A | 71, 74, -1 |
| 77 | RGBA16161616_EDRAM_RGBA16161616 | 8 | 16 | 16 | 16 | 16 | 0 | 0 | 0 | 0x08 | 70, 25, -1 |
| 78 | DXT5_NM | 1 | 1 | 2 | 1 | 4 | 0 | 0 | 16 | 0x01 | -1, -1, 15 |
| 79 | RG1616 | 4 | 16 | 16 | 0 | 0 | 0 | 0 | 0 | 0x08 | -1, -1, -1 |
| 80 | R16 | 2 | 16 | 0 | 0 | 0 | 0 | 0 | 0 | 0x08 | -1, -1, -1 |
| 81 | RGBA8888_LINEAR | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x08 | -1, -1, -1 |
| 82 | BGRA8888_LINEAR | 4 | 8 | 8 | 8 | 8 | 0 | 0 | 0 | 0x08 | -1, -1, -1 |
| 83 | BGRX8888_LINEAR | 4 | 8 | 8 | 8 | 0 | 0 | 0 | 0 | 0x08 | -1, -1, -1 |
| 84 | RGBX555 | 2 | 5 | 5 | 5 | 0 | 0 | 0 | 0 | 0x08 | -1, -1, -1 |
)";

// Checks the image format table and the size, offset, mip and device code functions against values
// written out by hand. The text table is parsed into DocumentedRow_t records, which are compared
// field by field with what GetImageFormatDesc returns. The remaining tests run small case tables
// through the calculations, including odd sizes, block formats and results at the edge of 31, 32
// and 64 bits. Many also watch a captured log, because refused input must give zero and an error
// while ordinary input must stay silent.
struct DocumentedRow_t
{
	int nId;
	std::string name;
	// The order has to match the values array built in EveryRowMatchesTheDocumentedRow, as the two
	// are compared by index.
	int nValues[8];   // bytes per pixel, R, G, B, A, depth, stencil, bytes per block
	unsigned nFlags;
	int nRelated[3];
};

// Strips spaces only, not tabs. A cell of nothing but spaces gives an empty string, and the test
// for npos keeps substr from being called with a bad start.
std::string Trim( const std::string &s )
{
	size_t b = s.find_first_not_of( " " ), e = s.find_last_not_of( " " );
	return b == std::string::npos ? std::string() : s.substr( b, e - b + 1 );
}

std::vector<DocumentedRow_t> ParseDocumentedTable()
{
	std::vector<DocumentedRow_t> rows;
	std::istringstream in( s_szDocumentedTable );
	std::string line;
	while ( std::getline( in, line ) )
	{
		// The raw string opens with a line break, so its first line is empty.
		if ( line.empty() )
			continue;
		std::vector<std::string> cells;
		// Dropping the leading bar avoids an empty first cell that would shift the columns by one.
		// The closing bar adds no cell either, because getline finds nothing after it, which
		// leaves exactly 12.
		std::istringstream cellStream( line.substr( 1 ) );
		std::string cell;
		while ( std::getline( cellStream, cell, '|' ) )
			cells.push_back( Trim( cell ) );
		// A malformed row is reported here and skipped, so the cells indexed below are sure to
		// exist. The row count asserted by the caller then fails as well.
		EXPECT_EQ( cells.size(), 12u ) << line;
		if ( cells.size() != 12 )
			continue;
		DocumentedRow_t row;
		row.nId = atoi( cells[0].c_str() );
		row.name = cells[1];
		// Cells 2 to 9 are the eight numeric columns; 0 and 1 were the id and the name.
		for ( int i = 0; i < 8; ++i )
			row.nValues[i] = atoi( cells[2 + i].c_str() );
		// Base 16 accepts the 0x prefix, so 0x18 becomes 24.
		row.nFlags = unsigned( strtoul( cells[10].c_str(), nullptr, 16 ) );
		// The last cell is itself a list: "71, 24, -1" splits at the commas into 71, 24 and -1.
		std::istringstream related( cells[11] );
		for ( int i = 0; i < 3; ++i )
		{
			std::string v;
			std::getline( related, v, ',' );
			row.nRelated[i] = atoi( Trim( v ).c_str() );
		}
		rows.push_back( row );
	}
	return rows;
}

// A bare cast without a range check, which lets the tests pass ids that lie outside the table.
ImageFormat F( int n ) { return ImageFormat( n ); }
} // namespace

TEST( ImageFormatTable, EveryRowMatchesTheDocumentedRow )
{
	std::vector<DocumentedRow_t> rows = ParseDocumentedTable();
	// Ids -1 to 84 make 86 rows. A lost row stops the test here, before positions and ids drift
	// apart.
	ASSERT_EQ( rows.size(), 86u );
	for ( size_t i = 0; i < rows.size(); ++i )
	{
		const DocumentedRow_t &row = rows[i];
		// Row 0 is UNKNOWN with id -1, so position and id differ by one. Rows out of order end the
		// test instead of producing a flood of mismatches.
		ASSERT_EQ( row.nId, int( i ) - 1 );
		const ImageFormatDesc *desc = GetImageFormatDesc( F( row.nId ) );
		SCOPED_TRACE( row.name );
		EXPECT_STREQ( desc->m_pName, row.name.c_str() );
		const int values[8] = { desc->m_nBytesPerPixel, desc->m_nRedBits, desc->m_nGreenBits, desc->m_nBlueBits,
			desc->m_nAlphaBits, desc->m_nDepthBits, desc->m_nStencilBits, desc->m_nBytesPerBlock };
		for ( int v = 0; v < 8; ++v )
			EXPECT_EQ( values[v], row.nValues[v] ) << "column " << v;
		EXPECT_EQ( desc->m_nFlags, row.nFlags );
		for ( int r = 0; r < 3; ++r )
			EXPECT_EQ( int( desc->m_nRelatedFormat[r] ), row.nRelated[r] ) << "related " << r;
		// Bit 0 of the flags is the block-compression bit, so the helper has to agree with the
		// documented column.
		EXPECT_EQ( desc->IsBlockCompressed(), ( row.nFlags & 1 ) != 0 );
	}
}

TEST( ImageFormatTable, FlagSetsHaveTheirDocumentedMembers )
{
	// Counted from the flag descriptions rather than the rows.
	int nFloat = 0, nDepth = 0, nRenderTarget = 0, nTwin = 0, nBlock = 0;
	// Starts at -1 so that the UNKNOWN row is counted too; it has no flags and must add nothing.
	for ( int f = -1; f < NUM_IMAGE_FORMATS; ++f )
	{
		uint32_t flags = GetImageFormatDesc( F( f ) )->m_nFlags;
		// Five flags fill bits 0 to 4, together 0x1F. A higher bit would be a flag that this test
		// does not know and does not count.
		EXPECT_EQ( flags & ~0x1Fu, 0u ) << f;
		nBlock += ( flags & IMAGE_FORMAT_FLAG_BLOCK_COMPRESSED ) != 0;
		nFloat += ( flags & IMAGE_FORMAT_FLAG_FLOAT ) != 0;
		nDepth += ( flags & IMAGE_FORMAT_FLAG_DEPTH ) != 0;
		nRenderTarget += ( flags & IMAGE_FORMAT_FLAG_RENDER_TARGET ) != 0;
		nTwin += ( flags & IMAGE_FORMAT_FLAG_HAS_LINEAR_TWIN ) != 0;
		// The flags are not independent: a float or depth format must also be a render target. A
		// new row with flags 0x02 or 0x04 alone would fail here.
		if ( flags & ( IMAGE_FORMAT_FLAG_FLOAT | IMAGE_FORMAT_FLAG_DEPTH ) )
		{
			EXPECT_TRUE( flags & IMAGE_FORMAT_FLAG_RENDER_TARGET ) << f;
		}
	}
	EXPECT_EQ( nBlock, 7 );
	EXPECT_EQ( nFloat, 13 );
	EXPECT_EQ( nDepth, 16 );
	EXPECT_EQ( nRenderTarget, 46 );
	EXPECT_EQ( nTwin, 3 );
	// These three have depth bits in the table yet carry no depth flag, so the flag cannot be
	// derived from the bit counts.
	for ( int f = int( ImageFormat::X360_DST16 ); f <= int( ImageFormat::X360_DST24F ); ++f )
		EXPECT_EQ( GetImageFormatDesc( F( f ) )->m_nFlags, 0u );
}

TEST( ImageFormatTable, IdsOutsideTheTableAnswerTheUnknownRowWithAnError )
{
	CCapturedLog log;
	const ImageFormatDesc *unknown = GetImageFormatDesc( ImageFormat::UNKNOWN );
	EXPECT_TRUE( log.Quiet() );
	// 85 is the first id past the last row and -2 the first below UNKNOWN; the extremes would
	// expose an index calculation that overflows.
	for ( int bad : { 85, 86, 255, -2, INT_MIN, INT_MAX } )
	{
		// Compares pointers, so the answer must be the UNKNOWN row itself and not a copy. Callers
		// can therefore use the descriptor without a null check.
		EXPECT_EQ( GetImageFormatDesc( F( bad ) ), unknown ) << bad;
		EXPECT_TRUE( log.OneError( "is not an image format" ) ) << bad;
		// The functions that look a format up pass the error on and answer 0, with one message per
		// call and not one for each internal step.
		EXPECT_EQ( GetImageMemorySize( 4, 4, 1, 1, F( bad ) ), 0 );
		EXPECT_TRUE( log.OneError( "is not an image format" ) );
		EXPECT_EQ( ImageFormatToD3DFormat( F( bad ) ), 0u );
		EXPECT_TRUE( log.OneError( "is not an image format" ) );
		EXPECT_EQ( GetMipByteOffset( 4, 4, 1, 3, F( bad ), 0, 1 ), 0 );
		EXPECT_TRUE( log.OneError( "is not an image format" ) );
	}
}

TEST( ImageFormatNames, LookUpWithoutRegardToCase )
{
	// The round trip also proves the names unique: with a duplicate, one of the two ids could not
	// be found again.
	for ( int f = 0; f < NUM_IMAGE_FORMATS; ++f )
		EXPECT_EQ( ImageFormatFromName( GetImageFormatDesc( F( f ) )->m_pName ), F( f ) );
	EXPECT_EQ( ImageFormatFromName( "dxt5" ), ImageFormat::DXT5 );
	EXPECT_EQ( ImageFormatFromName( "Rgba16161616f" ), ImageFormat::RGBA16161616F );
	// The real name UNKNOWN and a failed look-up give the same answer, so a caller cannot tell
	// them apart.
	EXPECT_EQ( ImageFormatFromName( "UNKNOWN" ), ImageFormat::UNKNOWN );
	// One digit short of RGBA8888, so a match on a prefix would wrongly succeed.
	EXPECT_EQ( ImageFormatFromName( "RGBA888" ), ImageFormat::UNKNOWN );
	EXPECT_EQ( ImageFormatFromName( "" ), ImageFormat::UNKNOWN );
	EXPECT_EQ( ImageFormatFromName( nullptr ), ImageFormat::UNKNOWN );
}

namespace
{
// A row of input and expected output for the size functions. nMips 0 asks for the whole chain.
// nRows is the row count of a single level, in blocks for block formats, and is 0 when more than
// one level is asked for or the size is 0.
struct SizeCase_t
{
	int w, h, d, nMips;
	ImageFormat format;
	int64_t nBytes;
	int nRows;
};
} // namespace

TEST( ImageMemorySize, LevelsOfOddSizesVolumesAndBlocks )
{
	// Sides halve rounding down and stop at 1: 5 x 3 at 3 bytes goes 5 x 3, 2 x 1, 1 x 1, which is
	// 45 + 6 + 3 = 54. Block formats round each side up to whole blocks: 10 x 6 needs 3 x 2 = 6
	// blocks, then 5 x 3 needs 2, then 1 and 1, so 10 blocks of 16 bytes make 160. Volumes halve
	// in depth as well: 4 x 4 x 4 gives 256 + 32 + 4 = 292.
	const SizeCase_t cases[] = {
		{ 16, 16, 1, 0, ImageFormat::RGBA8888, 1364, 0 },       // 1024 + 256 + 64 + 16 + 4
		{ 16, 16, 1, 1, ImageFormat::RGBA8888, 1024, 16 },
		{ 4, 4, 4, 0, ImageFormat::RGBA8888, 292, 0 },          // depth halves with the sides
		{ 4, 4, 1, 2, ImageFormat::RGBA8888, 80, 0 },
		{ 4, 4, 1, 10, ImageFormat::RGBA8888, 84, 0 },          // the chain ends at 1x1
		{ 1, 1, 1, 0, ImageFormat::RGBA8888, 4, 0 },
		{ 1, 1, 1, 1, ImageFormat::RGBA8888, 4, 1 },
		{ 4, 4, 1, -1, ImageFormat::RGBA8888, 0, 0 },
		{ 4, 4, 0, 1, ImageFormat::RGBA8888, 64, 4 },           // depth 0 counts as 1
		{ 5, 3, 1, 0, ImageFormat::RGB888, 54, 0 },             // 45 + 6 + 3
		{ 7, 1, 1, 0, ImageFormat::RGBA8888, 44, 0 },           // 28 + 12 + 4
		{ 3, 5, 3, 0, ImageFormat::I8, 48, 0 },                 // 45 + 2 + 1
		{ 1, 1, 16, 0, ImageFormat::R32F, 124, 0 },             // 16 + 8 + 4 + 2 + 1 slices
		{ 1, 1, 1, 1, ImageFormat::DXT1, 8, 1 },
		{ 6, 6, 1, 1, ImageFormat::DXT1, 32, 2 },
		{ 8, 8, 1, 0, ImageFormat::DXT1, 56, 0 },               // 4 + 1 + 1 + 1 blocks
		{ 4, 4, 1, 1, ImageFormat::DXT5, 16, 1 },
		{ 10, 6, 1, 0, ImageFormat::DXT5, 160, 0 },             // 6 + 2 + 1 + 1 blocks
		{ 10, 6, 1, 1, ImageFormat::ATI2N, 96, 2 },
		{ 5, 5, 1, 1, ImageFormat::ATI1N, 32, 2 },
		{ 8, 8, 2, 0, ImageFormat::DXT1, 88, 0 },               // every slice its own blocks: 8 + 1 + 1 + 1
		{ 16, 16, 1, 0, ImageFormat::UNKNOWN, 0, 0 },
		{ 0, 16, 1, 0, ImageFormat::RGBA8888, 0, 0 },
		{ 16, 0, 1, 1, ImageFormat::RGBA8888, 0, 0 },
	};
	CCapturedLog log;
	for ( const SizeCase_t &c : cases )
	{
		SCOPED_TRACE( testing::Message() << c.w << "x" << c.h << "x" << c.d << " mips " << c.nMips << " "
										 << GetImageFormatDesc( c.format )->m_pName );
		// Starts at -1, a value no case expects, so a function that leaves the row count unwritten
		// is caught.
		int nRows = -1;
		EXPECT_EQ( GetImageMemorySize( c.w, c.h, c.d, c.nMips, c.format, &nRows ), c.nBytes );
		EXPECT_EQ( nRows, c.nRows );
		nRows = -1;
		EXPECT_EQ( GetImageMemorySize64( c.w, c.h, c.d, c.nMips, c.format, &nRows ), c.nBytes );
		EXPECT_EQ( nRows, c.nRows );
		// Called again without the row pointer, which is optional and must not change the size.
		EXPECT_EQ( GetImageMemorySize( c.w, c.h, c.d, c.nMips, c.format ), c.nBytes );
	}
	// A side of 0, a negative mip count and the UNKNOWN format give 0 without a message, unlike
	// the negative side tested further down.
	EXPECT_TRUE( log.Quiet() );
}

TEST( ImageMemorySize, SizesPast2GiBAreRefusedIn32BitsAndCountedIn64 )
{
	// The sizes lie at or above 2^31, the first value an int cannot hold. 32768 x 16384 x 4 hits
	// it exactly. The third case passes it only as a chain: the top level is 2^31 and the smaller
	// levels bring the sum to 2863311528.
	const SizeCase_t cases[] = {
		{ 16384, 16384, 1, 1, ImageFormat::RGBA32323232F, int64_t( 1 ) << 32, 16384 },
		{ 32768, 16384, 1, 1, ImageFormat::RGBA8888, int64_t( 1 ) << 31, 16384 },
		{ 16384, 16384, 1, 0, ImageFormat::RGBA16161616F, 2863311528, 0 },
		{ 2048, 2048, 256, 1, ImageFormat::RGBA8888, int64_t( 1 ) << 32, 2048 },
		{ 65536, 65536, 1, 1, ImageFormat::DXT5, int64_t( 1 ) << 32, 16384 },
	};
	CCapturedLog log;
	for ( const SizeCase_t &c : cases )
	{
		SCOPED_TRACE( testing::Message() << c.w << "x" << c.h << "x" << c.d << " "
										 << GetImageFormatDesc( c.format )->m_pName );
		int nRows = -1;
		EXPECT_EQ( GetImageMemorySize64( c.w, c.h, c.d, c.nMips, c.format, &nRows ), c.nBytes );
		EXPECT_EQ( nRows, c.nRows );
		EXPECT_TRUE( log.Quiet() );
		// nRows still holds the 64-bit answer here, so the 0 expected next shows that a refusal
		// resets it. A stale row count cannot be paired with a size of 0.
		EXPECT_EQ( GetImageMemorySize( c.w, c.h, c.d, c.nMips, c.format, &nRows ), 0 );
		EXPECT_EQ( nRows, 0 );
		EXPECT_TRUE( log.OneError( "more than 2 GiB" ) );
	}
	// The largest size that fits is answered as it is.
	EXPECT_EQ( GetImageMemorySize( 16384, 16384, 1, 0, ImageFormat::RGBA8888 ), 1431655764 );
	// Beyond 64 bits both forms refuse.
	EXPECT_EQ( GetImageMemorySize64( INT_MAX, INT_MAX, INT_MAX, 1, ImageFormat::RGBA32323232F ), 0 );
	// INT_MAX cubed times 16 bytes is about 2^97, so the product has to be checked before it wraps
	// in 64 bits.
	EXPECT_TRUE( log.OneError( "too large" ) );
	// Negative sides are a caller's error.
	EXPECT_EQ( GetImageMemorySize( -4, 4, 1, 1, ImageFormat::RGBA8888 ), 0 );
	EXPECT_TRUE( log.OneError( "bad image size" ) );
}

TEST( ImageMemorySize, MipChainSumsLevelsInto32UnsignedBits )
{
	CCapturedLog log;
	// Three levels give 64 + 16 + 4 = 84. Here a level count of 0 means no levels and gives 0,
	// whereas GetImageMemorySize takes 0 as the full chain. The last argument is the depth: two
	// levels of 4 x 4 x 4 are 256 + 32 = 288. Counts beyond the 1 x 1 level add nothing, so 100
	// levels of 16 x 16 still give 1364.
	EXPECT_EQ( GetMipChainMemorySize( 4, 4, ImageFormat::RGBA8888, 3, 1 ), 84u );
	EXPECT_EQ( GetMipChainMemorySize( 4, 4, ImageFormat::RGBA8888, 0, 1 ), 0u );
	EXPECT_EQ( GetMipChainMemorySize( 16, 16, ImageFormat::RGBA8888, 100, 1 ), 1364u );
	EXPECT_EQ( GetMipChainMemorySize( 1, 1, ImageFormat::RGBA8888, 5, 1 ), 4u );
	EXPECT_EQ( GetMipChainMemorySize( 4, 4, ImageFormat::RGBA8888, 2, 4 ), 288u );
	EXPECT_EQ( GetMipChainMemorySize( 8, 8, ImageFormat::DXT1, 2, 1 ), 40u );
	// Past 2 GiB, still inside 32 unsigned bits.
	EXPECT_EQ( GetMipChainMemorySize( 16384, 16384, ImageFormat::RGBA16161616F, 2, 1 ), 2684354560u );
	EXPECT_TRUE( log.Quiet() );
	// 16384 x 16384 x 16 is 2^32, one more than the largest 32-bit unsigned value, so it is
	// refused where the previous case still fits.
	EXPECT_EQ( GetMipChainMemorySize( 16384, 16384, ImageFormat::RGBA32323232F, 1, 1 ), 0u );
	EXPECT_TRUE( log.OneError( "more than 4 GiB" ) );
}

namespace
{
// A row for GetMipByteOffset: nMips is the length of the chain, nLevel counts from 0 for the
// largest image, and nMultiplier scales the bytes of the levels lying before it.
struct OffsetCase_t
{
	int w, h, d, nMips;
	ImageFormat format;
	int nLevel, nMultiplier;
	int nOffset;
};
} // namespace

TEST( MipByteOffset, LevelsLieSmallestFirst )
{
	// The offset of a level is the sum of all smaller ones. For 4 x 4 with three levels, level 2
	// starts at 0, level 1 at 4 and level 0 at 4 + 16 = 20; a multiplier of 6 makes that 120. A
	// chain said to have 10 levels is cut at 1 x 1, so 2 x 2 has only the 4 bytes of its last
	// level in front. The final two cases are large but still fit an int.
	const OffsetCase_t cases[] = {
		{ 4, 4, 1, 3, ImageFormat::RGBA8888, 0, 1, 20 },
		{ 4, 4, 1, 3, ImageFormat::RGBA8888, 1, 1, 4 },
		{ 4, 4, 1, 3, ImageFormat::RGBA8888, 2, 1, 0 },
		{ 4, 4, 1, 3, ImageFormat::RGBA8888, 0, 6, 120 },
		{ 4, 4, 1, 1, ImageFormat::RGBA8888, 0, 1, 0 },
		{ 5, 3, 1, 3, ImageFormat::RGB888, 0, 1, 9 },
		{ 5, 3, 1, 3, ImageFormat::RGB888, 1, 1, 3 },
		{ 4, 4, 4, 3, ImageFormat::RGBA8888, 0, 1, 36 },
		{ 8, 8, 1, 4, ImageFormat::DXT1, 0, 1, 24 },
		{ 8, 8, 1, 4, ImageFormat::DXT1, 1, 1, 16 },
		{ 8, 8, 1, 4, ImageFormat::DXT1, 3, 1, 0 },
		{ 2, 2, 1, 10, ImageFormat::RGBA8888, 0, 1, 4 },           // the chain ends at 1x1
		{ 32768, 32768, 1, 2, ImageFormat::RGBA8888, 0, 1, 1073741824 },
		{ 16384, 16384, 1, 2, ImageFormat::RGBA8888, 0, 6, 1610612736 },
	};
	CCapturedLog log;
	for ( const OffsetCase_t &c : cases )
		EXPECT_EQ( GetMipByteOffset( c.w, c.h, c.d, c.nMips, c.format, c.nLevel, c.nMultiplier ), c.nOffset )
			<< c.w << "x" << c.h << "x" << c.d << " level " << c.nLevel;
	EXPECT_TRUE( log.Quiet() );
}

TEST( MipByteOffset, OffsetsPast2GiBAndNegativeMultipliersAreRefused )
{
	CCapturedLog log;
	// Only the level in front counts: 16384 x 16384 x 16 bytes is 2^32.
	EXPECT_EQ( GetMipByteOffset( 32768, 32768, 1, 2, ImageFormat::RGBA32323232F, 0, 1 ), 0 );
	EXPECT_TRUE( log.OneError( "beyond 2 GiB" ) );
	// The level in front is 8192 x 8192 x 4 = 2^28 bytes. Times 8 that is 2^31, just too much,
	// while times 6 passed in the test above.
	EXPECT_EQ( GetMipByteOffset( 16384, 16384, 1, 2, ImageFormat::RGBA8888, 0, 8 ), 0 );
	EXPECT_TRUE( log.OneError( "beyond 2 GiB" ) );
	EXPECT_EQ( GetMipByteOffset( 4, 4, 1, 3, ImageFormat::RGBA8888, 0, -1 ), 0 );
	EXPECT_TRUE( log.OneError( "negative level multiplier" ) );
}

TEST( MipDimensions, HalvingAndCounting )
{
	struct Case2D_t { int w, h, nSteps, wOut, hOut; };
	// A side stops at 1 while the other goes on halving: 16 x 4 after three steps is 2 x 1, and 1
	// x 64 is 1 x 8. Zero steps must change nothing.
	for ( const Case2D_t &c : { Case2D_t{ 16, 4, 3, 2, 1 }, Case2D_t{ 1, 1, 5, 1, 1 }, Case2D_t{ 7, 3, 1, 3, 1 },
			  Case2D_t{ 7, 3, 0, 7, 3 }, Case2D_t{ 1, 64, 3, 1, 8 } } )
	{
		// The function overwrites its arguments, so it works on copies and the case keeps its
		// input for the message.
		int w = c.w, h = c.h;
		GetMipDimensions2D( w, h, c.nSteps );
		EXPECT_EQ( w, c.wOut ) << c.w << "x" << c.h << " by " << c.nSteps;
		EXPECT_EQ( h, c.hOut ) << c.w << "x" << c.h << " by " << c.nSteps;
	}

	struct Case3D_t { int w, h, d, nSteps, wOut, hOut, dOut; };
	for ( const Case3D_t &c : { Case3D_t{ 8, 1, 0, 2, 2, 1, 1 }, Case3D_t{ 4, 4, 4, 10, 1, 1, 1 },
			  Case3D_t{ 1, 1, 4, 1, 1, 1, 2 }, Case3D_t{ 16, 8, 2, 2, 4, 2, 1 }, Case3D_t{ 3, 3, 3, 0, 3, 3, 3 } } )
	{
		int w = c.w, h = c.h, d = c.d;
		// This form hands the height back as its return value, while width and depth come back
		// through the arguments. A depth of 0 comes out as 1.
		EXPECT_EQ( GetMipDimensions( w, h, d, c.nSteps ), c.hOut );
		EXPECT_EQ( w, c.wOut );
		EXPECT_EQ( d, c.dOut );
	}

	struct CountCase_t { int w, h, d, nCount; };
	// The count is the number of halvings of the largest side down to 1, plus one: 5 x 3 goes 5,
	// 2, 1 and has 3 levels. Depth counts too, so 1 x 1 x 16 has 5. A width or height of 0 or less
	// gives 0, but a depth of 0 does not. INT_MAX has 31 bits and so 31 levels.
	for ( const CountCase_t &c : { CountCase_t{ 256, 256, 1, 9 }, CountCase_t{ 0, 256, 1, 0 },
			  CountCase_t{ 256, -1, 1, 0 }, CountCase_t{ 8, 1, 0, 4 }, CountCase_t{ 1, 1, 1, 1 },
			  CountCase_t{ 5, 3, 1, 3 }, CountCase_t{ 1, 1, 16, 5 }, CountCase_t{ INT_MAX, 1, 1, 31 } } )
		EXPECT_EQ( GetMipCount( c.w, c.h, c.d ), c.nCount ) << c.w << "x" << c.h << "x" << c.d;
}

namespace
{
// Packs four characters with the first in the lowest byte. Going through uint8_t keeps a negative
// char from spreading its sign into the higher bytes. The string must have at least four
// characters, as the length is not checked.
constexpr uint32_t FourCC( const char *s )
{
	return uint32_t( uint8_t( s[0] ) ) | uint32_t( uint8_t( s[1] ) ) << 8 | uint32_t( uint8_t( s[2] ) ) << 16 |
		uint32_t( uint8_t( s[3] ) ) << 24;
}

// One format and code pair, used for both directions of the conversion.
struct D3DCase_t
{
	ImageFormat format;
	uint32_t nCode;
};

// Formats left out of this list, such as RGB565 and RGB323232F, are expected to have no code.
// Several formats may share one, for example both RGBA8888 forms with 32, which is why the reverse
// direction needs a list of its own.
const D3DCase_t s_DocumentedCodes[] = {
	{ ImageFormat::RGBA8888, 32 }, { ImageFormat::RGBA8888_LINEAR, 32 }, { ImageFormat::BGR888, 20 },
	{ ImageFormat::I8, 50 }, { ImageFormat::IA88, 51 }, { ImageFormat::P8, 41 }, { ImageFormat::A8, 28 },
	{ ImageFormat::BGRA8888, 21 }, { ImageFormat::BGRA8888_LINEAR, 21 }, { ImageFormat::BGRX8888, 22 },
	{ ImageFormat::BGRX8888_LINEAR, 22 }, { ImageFormat::DXT1, FourCC( "DXT1" ) },
	{ ImageFormat::DXT3, FourCC( "DXT3" ) }, { ImageFormat::DXT5, FourCC( "DXT5" ) },
	{ ImageFormat::DXT5_NM, FourCC( "DXT5" ) }, { ImageFormat::BGR565, 23 }, { ImageFormat::BGRX5551, 24 },
	{ ImageFormat::RGBX555, 24 }, { ImageFormat::BGRA4444, 26 }, { ImageFormat::BGRA5551, 25 },
	{ ImageFormat::UV88, 60 }, { ImageFormat::UVWQ8888, 63 }, { ImageFormat::RGBA16161616F, 113 },
	{ ImageFormat::RGBA16161616, 36 }, { ImageFormat::UVLX8888, 62 }, { ImageFormat::R32F, 114 },
	{ ImageFormat::RGBA32323232F, 116 }, { ImageFormat::NV_INTZ, FourCC( "INTZ" ) },
	{ ImageFormat::NV_RAWZ, FourCC( "RAWZ" ) }, { ImageFormat::ATI_DST16, FourCC( "DF16" ) },
	{ ImageFormat::ATI_DST24, FourCC( "DF24" ) }, { ImageFormat::ATI2N, FourCC( "ATI2" ) },
	{ ImageFormat::ATI1N, FourCC( "ATI1" ) }, { ImageFormat::RG1616F, 112 }, { ImageFormat::RG3232F, 115 },
	{ ImageFormat::RGBX8888, 33 }, { ImageFormat::NV_NULL, FourCC( "NULL" ) }, { ImageFormat::RGBA1010102, 31 },
	{ ImageFormat::BGRA1010102, 35 }, { ImageFormat::R16F, 111 }, { ImageFormat::D16, 80 },
	{ ImageFormat::D15S1, 73 }, { ImageFormat::D32, 71 }, { ImageFormat::D24S8, 75 }, { ImageFormat::D24X8, 77 },
	{ ImageFormat::D24X4S4, 79 }, { ImageFormat::D24FS8, 83 }, { ImageFormat::RG1616, 34 }, { ImageFormat::R16, 81 },
};
} // namespace

TEST( D3DFormatCodes, EveryFormatHasItsCodeOrNone )
{
	// Pins the byte order of the helper with a literal: D is 0x44 and lies lowest, 1 is 0x31 and
	// lies highest. Otherwise a reversed helper would spoil the expected codes unnoticed.
	EXPECT_EQ( FourCC( "DXT1" ), 0x31545844u );
	for ( int f = -1; f < NUM_IMAGE_FORMATS; ++f )
	{
		// Stays 0 when the list has no row for the format, so an unexpected code fails just as a
		// wrong one does.
		uint32_t nExpected = 0;
		for ( const D3DCase_t &c : s_DocumentedCodes )
			if ( int( c.format ) == f )
				nExpected = c.nCode;
		EXPECT_EQ( ImageFormatToD3DFormat( F( f ) ), nExpected ) << GetImageFormatDesc( F( f ) )->m_pName;
	}
}

TEST( D3DFormatCodes, ReverseLookUpPrefersTheLinearTwinsUnlessHinted )
{
	// Each shared code has one fixed winner: 32, 21 and 22 give the LINEAR forms, 24 gives RGBX555
	// and not BGRX5551, and the DXT5 code gives plain DXT5. Codes outside the mapping, among them
	// 0, 27 and DXT2, give UNKNOWN.
	const D3DCase_t reverse[] = {
		{ ImageFormat::UNKNOWN, 0 }, { ImageFormat::RGBA8888_LINEAR, 32 }, { ImageFormat::BGRA8888_LINEAR, 21 },
		{ ImageFormat::BGRX8888_LINEAR, 22 }, { ImageFormat::RGBX555, 24 }, { ImageFormat::BGR888, 20 },
		{ ImageFormat::BGR565, 23 }, { ImageFormat::BGRA5551, 25 }, { ImageFormat::BGRA4444, 26 },
		{ ImageFormat::A8, 28 }, { ImageFormat::RGBA1010102, 31 }, { ImageFormat::RGBX8888, 33 },
		{ ImageFormat::RG1616, 34 }, { ImageFormat::BGRA1010102, 35 }, { ImageFormat::RGBA16161616, 36 },
		{ ImageFormat::P8, 41 }, { ImageFormat::I8, 50 }, { ImageFormat::IA88, 51 }, { ImageFormat::UV88, 60 },
		{ ImageFormat::UVLX8888, 62 }, { ImageFormat::UVWQ8888, 63 }, { ImageFormat::D32, 71 },
		{ ImageFormat::D15S1, 73 }, { ImageFormat::D24S8, 75 }, { ImageFormat::D24X8, 77 },
		{ ImageFormat::D24X4S4, 79 }, { ImageFormat::D16, 80 }, { ImageFormat::R16, 81 },
		{ ImageFormat::D24FS8, 83 }, { ImageFormat::R16F, 111 }, { ImageFormat::RG1616F, 112 },
		{ ImageFormat::RGBA16161616F, 113 }, { ImageFormat::R32F, 114 }, { ImageFormat::RG3232F, 115 },
		{ ImageFormat::RGBA32323232F, 116 }, { ImageFormat::DXT1, FourCC( "DXT1" ) },
		{ ImageFormat::DXT3, FourCC( "DXT3" ) }, { ImageFormat::DXT5, FourCC( "DXT5" ) },
		{ ImageFormat::ATI1N, FourCC( "ATI1" ) }, { ImageFormat::ATI2N, FourCC( "ATI2" ) },
		{ ImageFormat::NV_INTZ, FourCC( "INTZ" ) }, { ImageFormat::NV_RAWZ, FourCC( "RAWZ" ) },
		{ ImageFormat::ATI_DST16, FourCC( "DF16" ) }, { ImageFormat::ATI_DST24, FourCC( "DF24" ) },
		{ ImageFormat::NV_NULL, FourCC( "NULL" ) }, { ImageFormat::UNKNOWN, 1 }, { ImageFormat::UNKNOWN, 27 },
		{ ImageFormat::UNKNOWN, FourCC( "DXT2" ) }, { ImageFormat::UNKNOWN, 0xFFFFFFFFu },
	};
	for ( const D3DCase_t &c : reverse )
		EXPECT_EQ( ImageFormatFromD3DFormat( c.nCode ), c.format ) << c.nCode;

	// A code, the format the caller had in mind, and the format that should result.
	struct HintCase_t { uint32_t nCode; ImageFormat hint, result; };
	// The hint need not name the result. A hint of BGRX8888 with code 32 gives RGBA8888, because a
	// hint that itself has a linear twin selects the plain form. DXT1 has none, so code 21 stays
	// with BGRA8888_LINEAR. For code 24 only BGRX5551 itself changes the answer, and code 20
	// ignores the hint, as a single format uses it.
	const HintCase_t hinted[] = {
		{ 32, ImageFormat::RGBA8888, ImageFormat::RGBA8888 }, { 32, ImageFormat::BGRX8888, ImageFormat::RGBA8888 },
		{ 21, ImageFormat::BGRA8888, ImageFormat::BGRA8888 }, { 22, ImageFormat::RGBA8888, ImageFormat::BGRX8888 },
		{ 21, ImageFormat::DXT1, ImageFormat::BGRA8888_LINEAR }, { 24, ImageFormat::BGRX5551, ImageFormat::BGRX5551 },
		{ 24, ImageFormat::BGRA8888, ImageFormat::RGBX555 }, { 20, ImageFormat::RGBA8888, ImageFormat::BGR888 },
	};
	for ( const HintCase_t &c : hinted )
		EXPECT_EQ( ImageFormatFromD3DFormatWithHint( c.nCode, c.hint ), c.result ) << c.nCode << " hint " << c.hint;

	// DXT5_NM goes out as DXT5 and comes back as DXT5.
	EXPECT_EQ( ImageFormatFromD3DFormat( ImageFormatToD3DFormat( ImageFormat::DXT5_NM ) ), ImageFormat::DXT5 );
}
