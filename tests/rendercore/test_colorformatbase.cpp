// The depth-format fallback chains of the colour-format base.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "rendercore/colorformatbase.h"
#include "tests/common/virtualslot.h"

namespace
{
// Support flags as the test sets them; the device accepts the formats in m_Accepted
// and records what it was asked.
class CTestColorFormat : public CColorFormatBase
{
public:
	// Sets support flags only for the listed ids and leaves the rest as the base initialised them.
	// Ids index the flag array directly, so they must lie inside the table.
	CTestColorFormat( std::set<int> supported, std::set<int> accepted ) : m_Accepted( std::move( accepted ) )
	{
		for ( int f : supported )
			m_bSupported[f] = 1;
	}
	// Ignores both leading integers and records the candidate before deciding, so refused formats
	// show up in m_Asked too, in the order they were tried.
	bool IsDepthFormatSupported( int, int, ImageFormat f ) override
	{
		m_Asked.push_back( int( f ) );
		return m_Accepted.count( int( f ) ) != 0;
	}
	std::set<int> m_Accepted;
	std::vector<int> m_Asked;
};

struct DepthCase_t
{
	const char *m_pName;
	std::set<int> m_Supported;
	std::set<int> m_Accepted;
	// Plain int, so that ids such as -1 and 1000 can be requested as well.
	int m_nRequest;
	// -1 is ImageFormat::UNKNOWN, meaning nothing was found.
	int m_nAnswer;
	std::vector<int> m_Asked;
};
} // namespace

TEST( ColorFormatBase, DepthFormatFallbackChains )
{
	const std::set<int> all = { 60, 61, 62, 63, 64, 65, 66, 67 };
	// Holds 60, 62 and 63 but not 65. A request for 65 therefore ends with nothing asked, although
	// the device would accept everything: the requested format's own flag is checked before its
	// chain is walked.
	const std::set<int> gl = { int( ImageFormat::D16 ), int( ImageFormat::D24S8 ), int( ImageFormat::D32 ) };
	// In the second row, request 60 is refused for 60, 65, 63 and 66, then 62 is accepted and
	// returned. An empty last column means the device must not be consulted at all.
	const DepthCase_t cases[] = {
		{ "D16 walks its whole chain", all, {}, 60, -1, { 60, 65, 63, 66, 62 } },
		{ "D16 falls back to D32", all, { 62 }, 60, 62, { 60, 65, 63, 66, 62 } },
		{ "D16 takes D24X8 first", all, { 63, 65 }, 60, 65, { 60, 65 } },
		{ "D15S1", all, { 66 }, 61, 66, { 61, 63, 66 } },
		{ "D32 alone", all, { 63 }, 62, -1, { 62 } },
		{ "D24S8 with its flag set", gl, all, 63, 63, { 63 } },
		{ "LINEAR_D24S8", all, { 63 }, 64, 63, { 64, 63 } },
		{ "D24X8", all, { 62 }, 65, 62, { 65, 63, 66, 62 } },
		{ "D24X4S4", all, { 63 }, 66, 63, { 66, 63 } },
		{ "D24FS8", all, { 67 }, 67, 67, { 67 } },
		{ "GL tables: D24X8 has no support flag although its chain names D24S8", gl, all, 65, -1, {} },
		{ "id 59 is no depth format", all, all, 59, -1, {} },
		{ "id 68 is no depth format", all, all, 68, -1, {} },
		{ "unknown id", all, all, -1, -1, {} },
		{ "id past the table", all, all, 1000, -1, {} },
	};
	for ( const DepthCase_t &c : cases )
	{
		// A new object for each case, so flags and recorded questions do not carry over.
		CTestColorFormat formats( c.m_Supported, c.m_Accepted );
		EXPECT_EQ( int( formats.FindSupportedDepthFormat( 0, 0, static_cast<ImageFormat>( c.m_nRequest ) ) ), c.m_nAnswer ) << c.m_pName;
		EXPECT_EQ( formats.m_Asked, c.m_Asked ) << c.m_pName;
	}
}

TEST( ColorFormatBase, TablesStartEmptyAndTheBaseAcceptsEveryCandidate )
{
	CColorFormatBase base;
	EXPECT_EQ( base.FindSupportedDepthFormat( 0, 0, ImageFormat::D24S8 ), ImageFormat::UNKNOWN ) << "no support flag yet";
	// Runs from one below the table to one past its end, so out-of-range ids must also give
	// UNKNOWN rather than read outside it.
	for ( int f = -1; f <= NUM_IMAGE_FORMATS; ++f )
		for ( int bits = 0; bits < 8; ++bits )
			EXPECT_EQ( base.GetTableEntry( static_cast<ImageFormat>( f ), bits & 2, bits & 4, bits & 1 ), ImageFormat::UNKNOWN );
	EXPECT_TRUE( base.IsDepthFormatSupported( 0, 0, ImageFormat::D16 ) );
	// The backend's answer is the first operation of the table, where the device calls it.
	EXPECT_EQ( VirtualSlotOf( &CColorFormatBase::IsDepthFormatSupported ), 0 );
	// This device refuses everything while the base accepts, so a false answer together with the
	// recorded format shows that slot 0 reached the override.
	CTestColorFormat accepting( { int( ImageFormat::D24S8 ) }, {} );
	EXPECT_FALSE( CallVirtualSlot<bool( int, int, ImageFormat )>( static_cast<CColorFormatBase *>( &accepting ), 0, 0, 0, ImageFormat::D24S8 ) );
	EXPECT_EQ( accepting.m_Asked, std::vector<int>{ int( ImageFormat::D24S8 ) } );
}

TEST( ColorFormatBase, TableEntryIndexIsFlagBThenRenderTargetThenFlagC )
{
	// Fills one format's eight entries with 100 to 107, so each answer reveals the index that was
	// read.
	struct CFilled : CColorFormatBase
	{
		CFilled()
		{
			for ( int i = 0; i < 8; ++i )
				m_DeviceFormats[int( ImageFormat::RGBA8888 )][i] = 100 + i;
		}
	} filled;
	// The argument order differs from the index weights: rt = 1, b = 0, c = 1 must give 100 + 0 +
	// 2 + 1 = 103, whereas swapping rt and b would give 105.
	for ( int b = 0; b < 2; ++b )
		for ( int rt = 0; rt < 2; ++rt )
			for ( int c = 0; c < 2; ++c )
				EXPECT_EQ( int( filled.GetTableEntry( ImageFormat::RGBA8888, rt, b, c ) ), 100 + b * 4 + rt * 2 + c );
}
