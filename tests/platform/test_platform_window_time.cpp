// The platform stand-in's windows (known pairs of window and handle, reconfigure calls
// recorded), its time-stamp counter, and the driven clock of the tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "plin0/kstring.h"
#include "plin0/platform.h"
#include "plin0/threadtools.h"
#include "platform/testing/plin0_time_testing.h"
#include "platform/testing/plin0_window_testing.h"

// Checks the test platform's windows, its thread creation, digit grouping and clocks. Windows are
// made-up pointer values that the tests never dereference: hooks set what a window reports, and
// the platform calls answer from that. Reconfigure and fullscreen calls are recorded until a take
// call hands them over and empties the record. The clock is likewise set by a hook and must be
// released to return to real time.
TEST( PlatformWindow, HandlesAndReconfigureCalls )
{
	PlatWindow_t hWindow = reinterpret_cast<PlatWindow_t>( 0x100 );
	void *hOs = reinterpret_cast<void *>( 0x200 );
	EXPECT_EQ( Plat_WindowToOsSpecificHandle( hWindow ), nullptr );
	PlinTest_RegisterWindow( hWindow, hOs );
	EXPECT_EQ( Plat_WindowToOsSpecificHandle( hWindow ), hOs );
	EXPECT_EQ( Plat_OsSpecificHandleToPlatWindow( hOs ), hWindow );
	EXPECT_EQ( Plat_OsSpecificHandleToPlatWindow( nullptr ), PLAT_WINDOW_INVALID );
	// Registering a null handle removes the pair, so the old handle finds no window any more.
	PlinTest_RegisterWindow( hWindow, nullptr );
	EXPECT_EQ( Plat_OsSpecificHandleToPlatWindow( hOs ), PLAT_WINDOW_INVALID );

	// Drops calls recorded earlier, so that the count of 2 below covers just these two.
	PlinTest_TakeReconfigureWindowCalls();
	Plat_ReconfigureWindow( hWindow, 1, 2, 3, 4, 68, 0 );
	Plat_ReconfigureWindow( nullptr, 0, 0, 640, 480, 4, 1 );
	std::vector<PlinTestReconfigureWindowCall_t> calls = PlinTest_TakeReconfigureWindowCalls();
	ASSERT_EQ( calls.size(), 2u );
	EXPECT_EQ( calls[0].hWindow, hWindow );
	EXPECT_EQ( calls[0].nHeight, 4 );
	EXPECT_EQ( calls[0].nStyle, 68 );
	EXPECT_EQ( calls[1].nWidth, 640 );
	EXPECT_EQ( calls[1].nFlags, 1 );
	EXPECT_TRUE( PlinTest_TakeReconfigureWindowCalls().empty() );
}

// What a window reports: minimised, client size and fullscreen state, as tests set them;
// an unknown window is restored, 0 x 0 and windowed.
TEST( PlatformWindow, StateAndFullscreenCalls )
{
	PlatWindow_t hWindow = reinterpret_cast<PlatWindow_t>( 0x300 );
	// Starting at -1 shows that an unknown window gets zeros written, not its outputs left
	// untouched.
	int w = -1, h = -1;
	Plat_GetWindowClientSize( reinterpret_cast<PlatWindow_t>( 0x999 ), &w, &h );
	EXPECT_EQ( w, 0 );
	EXPECT_EQ( h, 0 );
	EXPECT_FALSE( Plat_IsWindowMinimized( reinterpret_cast<PlatWindow_t>( 0x999 ) ) );
	PlinTest_SetWindowClientSize( hWindow, 640, 480 );
	PlinTest_SetWindowMinimized( hWindow, true );
	Plat_GetWindowClientSize( hWindow, &w, &h );
	EXPECT_EQ( w, 640 );
	EXPECT_EQ( h, 480 );
	EXPECT_TRUE( Plat_IsWindowMinimized( hWindow ) );
	PlinTest_TakeFullscreenCalls();
	Plat_SetWindowFullscreenState( hWindow, true );
	EXPECT_TRUE( PlinTest_IsWindowFullscreen( hWindow ) );
	Plat_SetWindowFullscreenState( hWindow, false );
	EXPECT_FALSE( PlinTest_IsWindowFullscreen( hWindow ) );
	std::vector<PlinTestFullscreenCall_t> calls = PlinTest_TakeFullscreenCalls();
	ASSERT_EQ( calls.size(), 2u );
	EXPECT_TRUE( calls[0].bFullscreen );
	EXPECT_FALSE( calls[1].bFullscreen );
}

// The new thread's id is known when the creator gets the handle back.
TEST( PlatformThread, CreateSimpleThreadGivesTheThreadId )
{
	// Static, so that the lambda can reach it without a capture, and atomic because the new thread
	// writes it.
	static std::atomic<ThreadId_t> s_nSeen{ 0 };
	ThreadId_t nId = 0;
	ThreadHandle_t hThread = CreateSimpleThread(
		[]( void * ) -> unsigned {
			s_nSeen = ThreadGetCurrentId();
			return 0;
		},
		nullptr, &nId, 0x100000, 0, "IdThread" );
	ASSERT_NE( hThread, nullptr );
	// Checked before the join: the id has to be there when creation returns, not only once the
	// thread has run.
	EXPECT_NE( nId, 0u );
	EXPECT_NE( nId, ThreadGetCurrentId() );
	EXPECT_TRUE( ThreadJoin( hThread ) );
	EXPECT_EQ( s_nSeen.load(), nId );
	ReleaseThreadHandle( hThread );
}

TEST( PlatformString, PretifyNumGroupsDigits )
{
	// INT64_MIN is included because its magnitude does not fit in int64_t, so simply negating it
	// would overflow.
	const struct
	{
		int64_t m_nValue;
		const char *m_pszText;
	} cases[] = {
		{ 0, "0" }, { 999, "999" }, { 1000, "1,000" }, { -1234567, "-1,234,567" }, { 100000, "100,000" },
		{ INT64_MIN, "-9,223,372,036,854,775,808" }, { INT64_MAX, "9,223,372,036,854,775,807" },
	};
	for ( const auto &c : cases )
		EXPECT_STREQ( K_pretifynum( c.m_nValue ), c.m_pszText ) << c.m_nValue;
	// Several results stay valid together.
	const char *a = K_pretifynum( 1 );
	// With one shared result buffer this call would overwrite the text behind a.
	const char *b = K_pretifynum( 2000 );
	EXPECT_STREQ( a, "1" );
	EXPECT_STREQ( b, "2,000" );
}

TEST( PlatformTime, TimeStampCounterAndDrivenClock )
{
	// One tick is a nanosecond at this frequency, so sleeping 5 ms must add at least 5000000.
	EXPECT_EQ( Plat_GetCPUFrequency(), 1000000000ull );
	uint64_t t0 = Plat_ReadTimeStampCounter();
	ThreadSleep( 5 );
	uint64_t nElapsed = Plat_ReadTimeStampCounter() - t0;
	EXPECT_GE( nElapsed, 5000000ull );

	// The arguments are the start time and the speed. Speed 0 freezes the clock at 50; at speed
	// 100 a 10 ms sleep moves it from 10 to at least 11.
	PlinTest_DriveFloatTime( 50.0, 0.0 );
	EXPECT_EQ( Plat_FloatTime(), 50.0 );
	ThreadSleep( 5 );
	EXPECT_EQ( Plat_FloatTime(), 50.0 );
	PlinTest_DriveFloatTime( 10.0, 100.0 );
	ThreadSleep( 10 );
	double flDriven = Plat_FloatTime();
	EXPECT_GE( flDriven, 11.0 );
	PlinTest_ReleaseFloatTime();
	double flReal = Plat_FloatTime();
	ThreadSleep( 2 );
	EXPECT_GT( Plat_FloatTime(), flReal );
	// Real time passes slowly again; the wide limit leaves room for a busy machine.
	EXPECT_LT( Plat_FloatTime() - flReal, 5.0 );
}
