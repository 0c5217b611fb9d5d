// Swap chains and present pacing: waiting for the present in flight, giving up with its
// warning after the limit and the hitch line under a driven clock, the swap-chain list
// (handles, the largest size, window styles), and destruction while presents are queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/testing/plin0_testing.h"
#include "platform/testing/plin0_time_testing.h"
#include "platform/testing/plin0_window_testing.h"
#include "tests/common/nullrenderdevice.h"

using namespace rctest;

namespace
{
// A swap chain that reports its destruction.
struct CountedSwapChain : CSwapChainBase
{
	CountedSwapChain( CRenderDeviceBase *pDevice, std::atomic<int> *pDestroyed, uint32_t nWidth = 0, uint32_t nHeight = 0 )
		: CSwapChainBase( pDevice ), m_pDestroyed( pDestroyed )
	{
		m_Desc.m_nWidth = nWidth;
		m_Desc.m_nHeight = nHeight;
	}
	~CountedSwapChain() override { m_pDestroyed->fetch_add( 1 ); }
	std::atomic<int> *m_pDestroyed;
};

int Count( const std::string &text, const std::string &what )
{
	int n = 0;
	for ( size_t pos = 0; ( pos = text.find( what, pos ) ) != std::string::npos; pos += what.size() )
		++n;
	return n;
}

struct ResizeCounter : IRenderDeviceObject
{
	void OnMaxSwapChainSizeChanged( int nWidth, int nHeight ) override
	{
		++m_nCalls;
		m_nWidth = nWidth;
		m_nHeight = nHeight;
	}
	int m_nCalls = 0, m_nWidth = 0, m_nHeight = 0;
};
} // namespace

// With one present queued and not run, the next pacing call waits until its EndPresent.
// The waiter gives up after 21 slices of 10 ms, so the present comes after a short
// sleep: a loaded machine (or a sanitizer build) may start the other thread late.
TEST( PresentPacing, WaitsForThePresentInFlight )
{
	std::atomic<int> nDestroyed{ 0 };   // outlives the device, which destroys what is left
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	auto *pSwapChain = new CountedSwapChain( &device, &nDestroyed );
	SwapChainHandle_t h = device.AddSwapChain( pSwapChain );
	EXPECT_TRUE( pSwapChain->QueuePresentAndWait() );
	pSwapChain->NotePresentQueued( 1 );
	// The present ends 20 ms after this thread is about to wait, however late either runs.
	uint64_t nWaitedBefore = g_PresentPacingStats.m_nWaited.load();
	std::atomic<bool> bWaiting{ false };
	std::thread renderThread( [&] {
		while ( !bWaiting.load() )
			ThreadSleep( 1 );
		ThreadSleep( 20 );
		device.EndPresent( h, 1, nullptr );
	} );
	auto start = std::chrono::steady_clock::now();
	bWaiting.store( true );
	EXPECT_TRUE( pSwapChain->QueuePresentAndWait() );
	EXPECT_GE( std::chrono::steady_clock::now() - start, std::chrono::milliseconds( 15 ) );
	renderThread.join();
	EXPECT_EQ( g_PresentPacingStats.m_nWaited.load(), nWaitedBefore + 1 );
	EXPECT_EQ( pSwapChain->PendingPresents(), 0 );
}

// A present that never runs: after in-flight + 20 = 21 slices the call gives up with the
// warning naming 21. The hitch line needs more than 0.5 s as well: not with the real
// clock (21 x 10 ms), but with a clock running ten times as fast.
TEST( PresentPacing, GivesUpAfterTheLimitAndReportsHitches )
{
	struct Case_t
	{
		double flRate;
		bool bHitch;
	} cases[] = { { 1.0, false }, { 10.0, true } };
	for ( const Case_t &c : cases )
	{
		CNullRenderDevice device( RENDER_QUEUE_QUEUED );
		auto *pSwapChain = new CSwapChainBase( &device );
		device.AddSwapChain( pSwapChain );
		pSwapChain->NotePresentQueued( 1 );
		uint64_t nGaveUpBefore = g_PresentPacingStats.m_nGaveUp.load();
		if ( c.flRate != 1.0 )
			PlinTest_DriveFloatTime( 100.0, c.flRate );
		PlinTest_CaptureLog( true );
		EXPECT_FALSE( pSwapChain->QueuePresentAndWait() );
		std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		PlinTest_ReleaseFloatTime();
		EXPECT_EQ( Count( log, "CSwapChainBase::QueuePresentAndWait() looped for 21 iterations without a present event.\n" ), 1 );
		EXPECT_EQ( Count( log, "Hitch alert: Present was waiting for 21 iterations and " ), c.bHitch ? 1 : 0 ) << log;
		EXPECT_EQ( g_PresentPacingStats.m_nGaveUp.load(), nGaveUpBefore + 1 );
	}
}

// A present that got through after a few slices prints nothing and answers true.
TEST( PresentPacing, ShortWaitPrintsNothing )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	auto *pSwapChain = new CSwapChainBase( &device );
	SwapChainHandle_t h = device.AddSwapChain( pSwapChain );
	pSwapChain->NotePresentQueued( 4 );
	std::thread renderThread( [&] {
		ThreadSleep( 30 );
		device.EndPresent( h, 4, nullptr );
	} );
	PlinTest_DriveFloatTime( 0.0, 100.0 );   // even a hitch of seconds needs more than 10 checks
	PlinTest_CaptureLog( true );
	EXPECT_TRUE( pSwapChain->QueuePresentAndWait() );
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	PlinTest_ReleaseFloatTime();
	renderThread.join();
	EXPECT_EQ( log, "" );
}

TEST( SwapChainList, LargestSizeHandlesAndWindowStyles )
{
	std::atomic<int> nDestroyed{ 0 };   // outlives the device, which destroys what is left
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	ResizeCounter counter;
	device.RegisterDeviceObject( &counter );
	SwapChainHandle_t a = device.AddSwapChain( new CountedSwapChain( &device, &nDestroyed, 1920, 1080 ) );
	EXPECT_EQ( counter.m_nCalls, 1 );
	SwapChainHandle_t b = device.AddSwapChain( new CountedSwapChain( &device, &nDestroyed, 1280, 1440 ) );
	EXPECT_EQ( counter.m_nCalls, 2 );
	EXPECT_EQ( counter.m_nWidth, 1920 );
	EXPECT_EQ( counter.m_nHeight, 1440 );
	int w, h;
	device.GetMaxSwapChainSize( &w, &h );
	EXPECT_EQ( w, 1920 );
	EXPECT_EQ( h, 1440 );
	device.UpdateMaxSwapChainSize();
	EXPECT_EQ( counter.m_nCalls, 2 );
	int sw, sh;
	device.GetSwapChainSize( b, &sw, &sh );
	EXPECT_EQ( sw, 1280 );
	EXPECT_TRUE( device.IsSwapChainVisible( a ) );

	// With no present queued, the node comes back for the next swap chain.
	device.DestroySwapChain( b );
	EXPECT_EQ( nDestroyed.load(), 1 );
	EXPECT_EQ( device.GetSwapChainFormat( b ), -1 );
	EXPECT_EQ( device.AddSwapChain( new CountedSwapChain( &device, &nDestroyed ) ), b );
	device.UnregisterDeviceObject( &counter );

	struct Style_t
	{
		uint16_t nFlags;
		int nStyle;
	} styles[] = { { 0x0003, 68 }, { 0x0002, 132 }, { 0x0008, 5 }, { 0x000A, 132 }, { 0x0000, 4 } };
	PlinTest_TakeReconfigureWindowCalls();
	PlatWindow_t hWindow = reinterpret_cast<PlatWindow_t>( 0x1234 );
	for ( const Style_t &s : styles )
	{
		RenderSwapChainDesc_t desc{};
		desc.m_nWidth = 800;
		desc.m_nHeight = 600;
		desc.m_nFlags = s.nFlags;
		device.ReconfigureSwapChainWindow( a, hWindow, desc );
	}
	std::vector<PlinTestReconfigureWindowCall_t> calls = PlinTest_TakeReconfigureWindowCalls();
	ASSERT_EQ( calls.size(), ARRAYSIZE( styles ) );
	for ( size_t i = 0; i < calls.size(); ++i )
	{
		EXPECT_EQ( calls[i].hWindow, hWindow );
		EXPECT_EQ( calls[i].x, 0 );
		EXPECT_EQ( calls[i].nWidth, 800 );
		EXPECT_EQ( calls[i].nHeight, 600 );
		EXPECT_EQ( calls[i].nStyle, styles[i].nStyle ) << i;
		EXPECT_EQ( calls[i].nFlags, 0 );
	}
}

// Windows: the missing one of window and handle is derived through the platform.
TEST( SwapChainList, SetWindowDerivesTheOtherHalf )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	PlatWindow_t hWindow = reinterpret_cast<PlatWindow_t>( 0x5000 );
	void *hOs = reinterpret_cast<void *>( 0x6000 );
	PlinTest_RegisterWindow( hWindow, hOs );
	CSwapChainBase sc( &device );
	sc.SetWindow( hWindow, nullptr );
	EXPECT_EQ( sc.m_hOsHandle, hOs );
	sc.SetWindow( PLAT_WINDOW_INVALID, hOs );
	EXPECT_EQ( sc.m_hWindow, hWindow );
	sc.SetWindow( PLAT_WINDOW_INVALID, reinterpret_cast<void *>( 0x7000 ) );
	EXPECT_EQ( sc.m_hWindow, PLAT_WINDOW_INVALID );
	PlinTest_RegisterWindow( hWindow, nullptr );
}

// A swap chain destroyed while a present recorded before is still queued answers neutral
// values at once, but lives, and keeps its handle from reuse, until that present has run.
TEST( SwapChainList, DestroyWaitsForQueuedPresents )
{
	std::atomic<int> nDestroyed{ 0 };   // outlives the device, which destroys what is left
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	auto *pSwapChain = new CountedSwapChain( &device, &nDestroyed, 640, 480 );
	SwapChainHandle_t h = device.AddSwapChain( pSwapChain );
	pSwapChain->NotePresentQueued( 7 );
	device.DestroySwapChain( h );
	EXPECT_EQ( nDestroyed.load(), 0 );
	EXPECT_EQ( device.GetSwapChainFormat( h ), -1 );
	EXPECT_FALSE( device.IsSwapChainVisible( h ) );
	EXPECT_EQ( device.SwapChainCount(), 0 );
	device.DestroySwapChain( h );   // a second destroy of the same handle changes nothing
	SwapChainHandle_t other = device.AddSwapChain( new CountedSwapChain( &device, &nDestroyed ) );
	EXPECT_NE( other, h );
	device.EndFrame( 0 );
	EXPECT_EQ( nDestroyed.load(), 0 );
	// The render thread runs the present: the books close through the old handle.
	device.EndPresent( h, 7, nullptr );
	EXPECT_EQ( pSwapChain->PendingPresents(), 0 );
	device.EndFrame( 0 );
	EXPECT_EQ( nDestroyed.load(), 1 );
	EXPECT_EQ( device.AddSwapChain( new CountedSwapChain( &device, &nDestroyed ) ), h );
}

// Host threads create and destroy swap chains while the render thread closes the books
// of presents on another one: the list is guarded.
TEST( SwapChainList, GuardedAgainstTheRenderThread )
{
	std::atomic<int> nDestroyed{ 0 };   // outlives the device, which destroys what is left
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	auto *pKept = new CountedSwapChain( &device, &nDestroyed, 100, 100 );
	SwapChainHandle_t hKept = device.AddSwapChain( pKept );
	std::atomic<bool> bStop{ false };
	std::thread renderThread( [&] {
		for ( uint32_t i = 0; !bStop.load(); ++i )
		{
			pKept->NotePresentQueued( i );
			device.EndPresent( hKept, i, nullptr );
		}
	} );
	std::atomic<int> nDestroyedByHosts{ 0 };
	std::vector<std::thread> hosts;
	for ( int t = 0; t < 3; ++t )
		hosts.emplace_back( [&, t] {
			std::atomic<int> nMine{ 0 };
			for ( int i = 0; i < 300; ++i )
			{
				SwapChainHandle_t h = device.AddSwapChain( new CountedSwapChain( &device, &nMine, 200 + t, 200 ) );
				device.GetSwapChainSize( h, nullptr, nullptr );
				device.DestroySwapChain( h );
			}
			// Any host may reap a swap chain another one destroyed: wait until all of this
			// thread's are gone before its counter goes.
			while ( nMine.load() < 300 )
				device.EndFrame( 0 );
			nDestroyedByHosts.fetch_add( nMine.load() );
		} );
	for ( auto &th : hosts )
		th.join();
	bStop.store( true );
	renderThread.join();
	EXPECT_EQ( nDestroyedByHosts.load(), 900 );
	EXPECT_EQ( device.SwapChainCount(), 1 );
}
