// GL format slots and the colour-format tables: every image format's eight device-format
// entries, depth flags and back-buffer entries walked against its candidate list.
#include <gtest/gtest.h>

#include <vector>

#include "gl/mobl/glmformats.h"

namespace
{
using F = ImageFormat;

// Builds the colour-format tables for adapter 0 and BGRX8888, then compares the results with
// hand-written rows, with a rule recomputed from the candidate slots, and with the depth flags.
// The subclass adds read access to members of the base and changes no behaviour. The lookups read
// what BuildFormatTables filled in, so each test that uses the class calls it first. The last test
// needs no tables: it checks the free functions that convert slots and sample counts.
class CTestColorFormatGL : public CColorFormatGL
{
public:
	bool Supported( F format ) const { return m_bSupported[int( format )] != 0; }
	int Adapter() const { return m_nAdapter; }
	int Parameter() const { return m_nParameter; }
};

struct FormatCase_t
{
	F m_Format;
	F m_Plain;          // the four entries without render target
	F m_RenderTarget;   // the four with it
};

TEST( GLMFormats, DeviceTableFollowsCandidateListsAndRenderTargetRule )
{
	CTestColorFormatGL formats;
	formats.BuildFormatTables( 0, F::BGRX8888 );
	EXPECT_EQ( formats.Adapter(), 0 );
	EXPECT_EQ( formats.Parameter(), int( F::BGRX8888 ) );

	const FormatCase_t cases[] = {
		{ F::BGRX8888, F::BGRX8888, F::BGRX8888 },   // slot 9 may be a render target
		{ F::RGB565, F::BGRX8888_LINEAR, F::BGRX8888_LINEAR },
		{ F::I8, F::I8, F::UNKNOWN },
		{ F::DXT1, F::DXT1, F::UNKNOWN },
		{ F::DXT5_NM, F::DXT5, F::UNKNOWN },
		{ F::A8, F::A8, F::RGBA8888_LINEAR },   // falls back to slot 3 as a render target
		{ F::ATI2N, F::ATI2N, F::UNKNOWN },
		{ F::BGRA8888, F::BGRA8888, F::BGRA8888 },
		{ F::RGBA16161616_EDRAM_RGBA16161616, F::RGBA16161616, F::RGBA16161616 },
		{ F::D24X4S4, F::D24S8, F::D24S8 },
		{ F::BGRA1010102, F::RGBA1010102, F::RGBA1010102 },
		{ F::P8, F::UNKNOWN, F::UNKNOWN },
		{ F::NV_INTZ, F::UNKNOWN, F::UNKNOWN },
		{ F::ATI_DST24, F::UNKNOWN, F::UNKNOWN },
		{ F::LINEAR_RGBA8888, F::UNKNOWN, F::UNKNOWN },
		{ F::RGBX555, F::UNKNOWN, F::UNKNOWN },
	};
	for ( const FormatCase_t &c : cases )
	{
		for ( int nEntry = 0; nEntry < 8; ++nEntry )
		{
			// The index is read as three bits: entry 6 is binary 110, so bB and bRT are set and bC
			// is clear. Only bRT picks the expected column, so the other two flags must not change
			// the answer.
			const bool bB = nEntry & 4, bRT = nEntry & 2, bC = nEntry & 1;
			EXPECT_EQ( formats.GetTableEntry( c.m_Format, bRT, bB, bC ), bRT ? c.m_RenderTarget : c.m_Plain )
				<< "format " << int( c.m_Format ) << " entry " << nEntry;
		}
	}
}

// Every entry, for every format, equals the first candidate the database accepts.
TEST( GLMFormats, EveryEntryIsTheFirstAcceptedCandidate )
{
	CTestColorFormatGL formats;
	formats.BuildFormatTables( 0, F::BGRX8888 );
	for ( int f = 0; f < NUM_IMAGE_FORMATS; ++f )
	{
		const int8_t *pSlots = nullptr;
		const int n = GLFormatCandidateSlots( F( f ), &pSlots );
		for ( int bRT = 0; bRT < 2; ++bRT )
		{
			// Stays UNKNOWN when the list is empty or when the rule below turns down all of its
			// slots, as happens to I8 as a render target.
			F expected = F::UNKNOWN;
			for ( int i = 0; i < n; ++i )
			{
				// Slots 10 to 17 are turned down for render targets only. A8 is therefore its own
				// first choice as a plain texture but moves on to slot 3 as a render target.
				if ( !( bRT && pSlots[i] >= 10 && pSlots[i] <= 17 ) )
				{
					expected = GLFormatSlotToImageFormat( pSlots[i] );
					break;
				}
			}
			EXPECT_EQ( formats.GetTableEntry( F( f ), bRT, false, false ), expected ) << f;
			EXPECT_EQ( formats.GetTableEntry( F( f ), bRT, true, true ), expected ) << f;
		}
		// Back buffers take the first candidate without the render-target rule, so A8 stays A8
		// here.
		const F backBuffer = n > 0 ? GLFormatSlotToImageFormat( pSlots[0] ) : F::UNKNOWN;
		EXPECT_EQ( formats.GetBackBufferFormat( F( f ), false ), backBuffer ) << f;
		EXPECT_EQ( formats.GetBackBufferFormat( F( f ), true ), backBuffer ) << f;
	}
	EXPECT_EQ( formats.GetBackBufferFormat( F::UNKNOWN, true ), F::UNKNOWN );
	EXPECT_EQ( formats.GetBackBufferFormat( F( 85 ), false ), F::UNKNOWN );
}

TEST( GLMFormats, DepthFlagsOnlyForDepthFormatsWithASlot )
{
	CTestColorFormatGL formats;
	formats.BuildFormatTables( 0, F::BGRX8888 );
	for ( int f = 0; f < NUM_IMAGE_FORMATS; ++f )
	{
		const bool bExpected = F( f ) == F::D16 || F( f ) == F::D24S8 || F( f ) == F::D32;
		EXPECT_EQ( formats.Supported( F( f ) ), bExpected ) << f;
	}
	// D15S1 is not among the three flagged formats, yet this query must say yes, so it cannot
	// stand in for reading the flag.
	EXPECT_TRUE( formats.IsDepthFormatSupported( 0, 0, F::D15S1 ) );
	// The base's chain now finds a format for the flagged depth formats.
	EXPECT_EQ( formats.FindSupportedDepthFormat( 0, 0, F::D16 ), F::D16 );
	EXPECT_EQ( formats.FindSupportedDepthFormat( 0, 0, F::D24X8 ), F::UNKNOWN );
}

TEST( GLMFormats, SlotsAndSampleCounts )
{
	for ( int nSlot = 0; nSlot < GLM_FORMAT_SLOT_COUNT; ++nSlot )
		EXPECT_EQ( GLFormatSlotForImageFormat( GLFormatSlotToImageFormat( nSlot ) ), nSlot );
	EXPECT_EQ( GLFormatSlotForImageFormat( F::DXT5_NM ), 15 );
	// RGB565 has no slot of its own, although its candidate list still gives it BGRX8888_LINEAR in
	// the device table.
	EXPECT_EQ( GLFormatSlotForImageFormat( F::RGB565 ), -1 );
	EXPECT_EQ( GLFormatSlotForImageFormat( F::UNKNOWN ), -1 );
	EXPECT_EQ( GLFormatSlotToImageFormat( -1 ), F::UNKNOWN );
	EXPECT_EQ( GLFormatSlotToImageFormat( 30 ), F::UNKNOWN );

	// The counts follow no formula: type 3 gives 6 and type 5 jumps to 16. The all-ones value
	// would become -1 if it were handled as a signed number, and must still give 0.
	const std::pair<uint32_t, int> counts[] = { { 0, 0 }, { 1, 2 }, { 2, 4 }, { 3, 6 }, { 4, 8 }, { 5, 16 }, { 6, 0 }, { 0xFFFFFFFF, 0 } };
	for ( const auto &[nType, nCount] : counts )
		EXPECT_EQ( MultisampleTypeToSampleCount( nType ), nCount ) << nType;
}
} // namespace
