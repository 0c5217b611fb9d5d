// The platform stand-in's windows (known pairs of window and handle, reconfigure calls
// recorded), its time-stamp counter, and the driven clock of the tests.
#include <gtest/gtest.h>

#include "plin0/platform.h"
#include "plin0/threadtools.h"
#include "platform/testing/plin0_time_testing.h"
#include "platform/testing/plin0_window_testing.h"

TEST( PlatformWindow, HandlesAndReconfigureCalls )
{
	PlatWindow_t hWindow = reinterpret_cast<PlatWindow_t>( 0x100 );
	void *hOs = reinterpret_cast<void *>( 0x200 );
	EXPECT_EQ( Plat_WindowToOsSpecificHandle( hWindow ), nullptr );
	PlinTest_RegisterWindow( hWindow, hOs );
	EXPECT_EQ( Plat_WindowToOsSpecificHandle( hWindow ), hOs );
	EXPECT_EQ( Plat_OsSpecificHandleToPlatWindow( hOs ), hWindow );
	EXPECT_EQ( Plat_OsSpecificHandleToPlatWindow( nullptr ), PLAT_WINDOW_INVALID );
	PlinTest_RegisterWindow( hWindow, nullptr );
	EXPECT_EQ( Plat_OsSpecificHandleToPlatWindow( hOs ), PLAT_WINDOW_INVALID );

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

TEST( PlatformTime, TimeStampCounterAndDrivenClock )
{
	EXPECT_EQ( Plat_GetCPUFrequency(), 1000000000ull );
	uint64_t t0 = Plat_ReadTimeStampCounter();
	ThreadSleep( 5 );
	uint64_t nElapsed = Plat_ReadTimeStampCounter() - t0;
	EXPECT_GE( nElapsed, 5000000ull );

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
	EXPECT_LT( Plat_FloatTime() - flReal, 5.0 );
}
