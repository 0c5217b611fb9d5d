// The display database's rules that need no display: its operations' slots, an empty
// database, format support, and the ordering of modes and displays.
#include <gtest/gtest.h>

#include <vector>

#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmdisplaydb.h"
#include "tests/common/virtualslot.h"

// Pins the place of each virtual function in the class. Inserting or moving one shifts those
// behind it and fails here, so a new virtual function can only go after Dump.
TEST( GLMDisplayDBRules, OperationSlots )
{
	EXPECT_EQ( VirtualSlotOf( &GLMDisplayDB::Populate ), 0 );
	EXPECT_EQ( VirtualSlotOf( &GLMDisplayDB::BuildAdapterEntries ), 1 );
	EXPECT_EQ( VirtualSlotOf( &GLMDisplayDB::PopulateAll ), 2 );
	EXPECT_EQ( VirtualSlotOf( &GLMDisplayDB::GetAdapterEntryCount ), 3 );
	EXPECT_EQ( VirtualSlotOf( &GLMDisplayDB::GetAdapterEntryInfo ), 4 );
	EXPECT_EQ( VirtualSlotOf( &GLMDisplayDB::GetRendererCount ), 5 );
	EXPECT_EQ( VirtualSlotOf( &GLMDisplayDB::GetRendererInfo ), 6 );
	EXPECT_EQ( VirtualSlotOf( &GLMDisplayDB::GetDisplayCount ), 7 );
	EXPECT_EQ( VirtualSlotOf( &GLMDisplayDB::GetDisplayInfo ), 8 );
	EXPECT_EQ( VirtualSlotOf( &GLMDisplayDB::GetModeCount ), 9 );
	EXPECT_EQ( VirtualSlotOf( &GLMDisplayDB::GetModeInfo ), 10 );
	EXPECT_EQ( VirtualSlotOf( &GLMDisplayDB::Dump ), 11 );
}

// Nothing in this program builds the database.
TEST( GLMDisplayDBRules, EmptyDatabaseAnswersNeutrally )
{
	GLMDisplayDB *pDB = GetGLMDisplayDB();
	EXPECT_EQ( pDB->GetRendererCount(), 0 );
	EXPECT_EQ( pDB->GetAdapterEntryCount(), 0 );
	EXPECT_EQ( pDB->GetDisplayCount( 0 ), 0 );
	EXPECT_EQ( pDB->GetModeCount( 0, 0 ), 0 );
	GLMRendererInfo_t renderer;
	// Filled with a non-zero pattern, so that the zeros checked below must have been written by
	// the failing call.
	memset( &renderer, 0xAB, sizeof( renderer ) );
	EXPECT_EQ( pDB->GetRendererInfo( 0, &renderer ), 1 );
	EXPECT_EQ( renderer.m_nMaxSamples, 0 ) << "zeroed";
	EXPECT_EQ( renderer.m_szName[0], 0 );
	GLMDisplayInfo_t display;
	memset( &display, 0xAB, sizeof( display ) );
	EXPECT_EQ( pDB->GetDisplayInfo( 0, 0, &display ), 1 );
	EXPECT_EQ( display.m_nCurrentWidth, 0 );
	GLMDisplayMode_t mode{ 1, 2, 3 };
	// A failing call answers 1 and still clears the output, so a caller that ignores the result
	// sees zeros and not its old values.
	EXPECT_EQ( pDB->GetModeInfo( 0, 0, -1, &mode ), 1 );
	EXPECT_EQ( mode.m_nWidth + mode.m_nHeight + mode.m_nRefreshHz, 0u );
	int nRenderer = 7, nDisplay = 7;
	EXPECT_EQ( pDB->GetAdapterEntryInfo( 0, &nRenderer, &nDisplay, &renderer, &display ), 1 );
	EXPECT_EQ( nRenderer, 0 );
	EXPECT_EQ( nDisplay, 0 );
	EXPECT_EQ( pDB->BuildAdapterEntries( 3 ), 0 );
	pDB->Populate();   // no entry-point table: nothing to measure
	EXPECT_EQ( pDB->GetRendererCount(), 0 );
}

TEST( GLMDisplayDBRules, FormatSupport )
{
	const GLMDisplayDB *pDB = GetGLMDisplayDB();
	for ( int nSlot = 0; nSlot < 30; ++nSlot )
	{
		// Slots 10 to 17 are refused when the first of the three flags is set, whatever the other
		// two say in the calls below. Without that flag they are supported like the rest.
		bool bNoTarget = nSlot >= 10 && nSlot <= 17;
		EXPECT_EQ( pDB->IsFormatSupported( 0, nSlot, true, false, false ), !bNoTarget ) << nSlot;
		EXPECT_EQ( pDB->IsFormatSupported( 0, nSlot, true, true, true ), !bNoTarget ) << nSlot;
		EXPECT_TRUE( pDB->IsFormatSupported( 0, nSlot, false, true, false ) ) << nSlot;
		EXPECT_TRUE( pDB->IsFormatAvailable( 0, nSlot ) );
	}
}

TEST( GLMDisplayDBRules, ModeLists )
{
	struct Case
	{
		const char *m_pszWhat;
		int m_nWidth, m_nHeight;
		std::vector<GLMDisplayMode_t> m_SDL;
		// The desktop size comes first at 60 Hz, then the given modes by falling area with their
		// refresh rate unchanged. Modes with a zero side are dropped. A repeat goes only next to
		// its equal: with a 1280x720 desktop, 1920x1080 sorts in between, so the second 1280x720
		// stays.
		std::vector<GLMDisplayMode_t> m_Expected;
	} cases[] = {
		{ "offscreen: one zeroed mode", 1024, 768, { { 0, 0, 0 } }, { { 1024, 768, 60 } } },
		{ "desktop size is the largest mode", 1280, 720, { { 1280, 720, 0 } }, { { 1280, 720, 60 } } },
		{ "several modes by area",
			1920, 1080,
			{ { 1920, 1080, 0 }, { 1280, 720, 0 }, { 1600, 900, 0 }, { 0, 600, 0 }, { 800, 0, 0 } },
			{ { 1920, 1080, 60 }, { 1600, 900, 0 }, { 1280, 720, 0 } } },
		{ "the desktop size elsewhere in the list stays",
			1280, 720,
			{ { 1920, 1080, 0 }, { 1280, 720, 0 } },
			{ { 1280, 720, 60 }, { 1920, 1080, 0 }, { 1280, 720, 0 } } },
		{ "repeats next to each other go", 800, 600, { { 640, 480, 0 }, { 640, 480, 0 }, { 1024, 768, 0 } },
			{ { 800, 600, 60 }, { 1024, 768, 0 }, { 640, 480, 0 } } },
	};
	for ( const Case &c : cases )
	{
		CUtlVector<GLMDisplayMode_t> modes;
		GLMBuildModeList( modes, c.m_nWidth, c.m_nHeight, c.m_SDL.data(), int( c.m_SDL.size() ) );
		// Stops the test on a wrong count, because the loop below indexes modes by the expected
		// size.
		ASSERT_EQ( size_t( modes.Count() ), c.m_Expected.size() ) << c.m_pszWhat;
		for ( size_t i = 0; i < c.m_Expected.size(); ++i )
		{
			EXPECT_EQ( modes[int( i )].m_nWidth, c.m_Expected[i].m_nWidth ) << c.m_pszWhat << " " << i;
			EXPECT_EQ( modes[int( i )].m_nHeight, c.m_Expected[i].m_nHeight ) << c.m_pszWhat << " " << i;
			EXPECT_EQ( modes[int( i )].m_nRefreshHz, c.m_Expected[i].m_nRefreshHz ) << c.m_pszWhat << " " << i;
		}
	}
}

TEST( GLMDisplayDBRules, DisplayOrder )
{
	GLMDisplayRecord_t side, small, primary;
	// The third and fourth numbers are the display's position, which makes primary the one at (0,
	// 0).
	side.m_Info = { 1920, 1080, 1280, 0, 1920, 1080 };
	small.m_Info = { 800, 600, -800, 0, 800, 600 };
	primary.m_Info = { 1280, 720, 0, 0, 1280, 720 };
	CUtlVector<GLMDisplayRecord_t *> displays;
	// Added with primary last, so the sort has to move it to the front. By area alone side would
	// lead, with 2,073,600 pixels against 921,600 for primary and 480,000 for small.
	displays.AddToTail( &small );
	displays.AddToTail( &side );
	displays.AddToTail( &primary );
	GLMSortDisplays( displays );
	EXPECT_EQ( displays[0], &primary ) << "the display at (0, 0) first";
	EXPECT_EQ( displays[1], &side ) << "then by area";
	EXPECT_EQ( displays[2], &small );
}
