// Device fences and device events: a fence passes when the render thread's completed
// frames reach its value and then for ever; without a render thread it fails at once;
// events stay set once set; both live until their last reference goes.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/common/nullrenderdevice.h"

using namespace rctest;

namespace
{
double MillisecondsSince( std::chrono::steady_clock::time_point start )
{
	return std::chrono::duration<double, std::milli>( std::chrono::steady_clock::now() - start ).count();
}
} // namespace

TEST( DeviceFence, PassesWhenItsFrameCompletesAndStaysPassed )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	for ( int i = 0; i < 41; ++i )
		device.Thread()->IncrementCompletedFrameCount();
	CDeviceFence *pFence = device.CreateDeviceFence();
	EXPECT_EQ( static_cast<CDeviceFenceBase *>( pFence )->GetValue(), 42u );
	EXPECT_FALSE( pFence->Wait( 0 ) );
	device.Thread()->IncrementCompletedFrameCount();
	EXPECT_TRUE( pFence->Wait( 0 ) );
	device.Thread()->IncrementCompletedFrameCount();
	EXPECT_TRUE( pFence->Wait( 0 ) );
	EXPECT_EQ( pFence->AddRef(), 2u );
	EXPECT_EQ( pFence->DropRef(), 1u );
	EXPECT_TRUE( pFence->Wait( 0 ) );
	EXPECT_EQ( pFence->DropRef(), 0u );
}

TEST( DeviceFence, WaitWithLimitGivesUpAfterIt )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	CDeviceFence *pFence = device.CreateDeviceFence();
	auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE( pFence->Wait( 10 ) );
	double ms = MillisecondsSince( start );
	EXPECT_GE( ms, 10.0 );
	EXPECT_LT( ms, 2000.0 );
	pFence->DropRef();
}

// Without a render thread no frame completes: a new fence has value 1 and a wait on it
// fails at once instead of spinning out its limit.
TEST( DeviceFence, WithoutRenderThreadFailsAtOnce )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	device.StopRenderThread();
	CDeviceFence *pFence = device.CreateDeviceFence();
	EXPECT_EQ( static_cast<CDeviceFenceBase *>( pFence )->GetValue(), 1u );
	auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE( pFence->Wait( 5000 ) );
	EXPECT_FALSE( pFence->Wait( TT_INFINITE ) );
	EXPECT_LT( MillisecondsSince( start ), 1000.0 );
	pFence->DropRef();
}

// Through the real render thread: a fence made before a presenting list passes once
// that list has run.
TEST( DeviceFence, PassesWhenTheRenderThreadCompletesTheFrame )
{
	CNullRenderDevice device;
	CDeviceFence *pFence = device.CreateDeviceFence();
	EXPECT_FALSE( pFence->Wait( 0 ) );
	device.Submit( MakeList( 1, true ) );
	EXPECT_TRUE( pFence->Wait( 10000 ) );
	EXPECT_EQ( device.Thread()->GetCompletedFrameCount(), 1u );
	pFence->DropRef();
}

TEST( DeviceEvent, StaysSetOnceSetAndCountsReferences )
{
	CDeviceEvent *pEvent = CDeviceEvent::Create();
	EXPECT_EQ( pEvent->GetRefCount(), 1u );
	EXPECT_FALSE( pEvent->Wait( 0 ) );
	EXPECT_EQ( pEvent->AddRef(), 2u );
	pEvent->Signal();
	EXPECT_TRUE( pEvent->Wait( 0 ) );
	EXPECT_TRUE( pEvent->Wait( 0 ) );
	EXPECT_EQ( pEvent->Release(), 1u );
	EXPECT_EQ( pEvent->Release(), 0u );
}

// Rotating the device's event hands the old one, with the device's reference, to the
// caller, who puts it in a present record; the render thread sets it when it runs that
// present. The new current event is not set.
TEST( DeviceEvent, RotatedEventIsSetWhenItsPresentRuns )
{
	CNullRenderDevice device;
	CDeviceEvent *pFrame = device.SetRenderContextSubmitFrame();
	CDeviceEvent *pNext = device.SetRenderContextSubmitFrame();
	ASSERT_NE( pFrame, pNext );
	EXPECT_FALSE( pNext->Wait( 0 ) );
	pFrame->AddRef();   // the test's own, beside the record's
	CCommandRecordCursor cursor;
	NullPresentRecord_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_PRESENT );
	rec.m_pEvent = pFrame;
	cursor.Write( &rec, sizeof( rec ) );
	device.Submit( cursor.CloseCommandList( nullptr, 0 ) );
	EXPECT_TRUE( pFrame->Wait( 10000 ) );
	ASSERT_TRUE( device.SyncWithRenderThread() );   // the rest of the present's work
	EXPECT_FALSE( pNext->Wait( 0 ) );
	EXPECT_EQ( device.PresentsRun(), 1 );
	EXPECT_EQ( pFrame->Release(), 0u );
	pNext->Release();
}
