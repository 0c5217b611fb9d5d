// Constant buffers: block layouts, initial data (copied as far as the caller's size),
// pooled blocks by size class and element count, their release behind the present of
// their frame and one more completed frame, individual blocks freed by their use stamp,
// requests larger than the pools, and the counters under concurrent callers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/testing/plin0_testing.h"
#include "tests/common/nullrenderdevice.h"

using namespace rctest;

TEST( ConstantBuffers, SizeClasses )
{
	struct Case_t
	{
		uint32_t nBytes, nClass;
	} cases[] = { { 0, 0 }, { 16, 0 }, { 32, 1 }, { 48, 2 }, { 64, 2 }, { 80, 3 }, { 8192, 9 }, { 8208, 10 }, { 65536, 12 } };
	for ( const Case_t &c : cases )
		EXPECT_EQ( ConstantBufferSizeClass( c.nBytes ), c.nClass ) << c.nBytes;
}

// Initial data: a dynamic buffer refuses it with a warning; a static one gets exactly the
// caller's bytes, the rest of the rounded buffer zero (the caller's 20 bytes are all
// there is to read).
TEST( ConstantBuffers, InitialData )
{
	CNullRenderDevice device;
	std::unique_ptr<uint8_t[]> data( new uint8_t[20] );
	for ( int i = 0; i < 20; ++i )
		data[i] = uint8_t( 0xA0 + i );
	PlinTest_CaptureLog( true );
	ConstantBufferHandle_t hDynamic = device.CreateConstantBuffer( 1, 20, data.get() );
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_EQ( log, " Can't specify initial state of dynamic constant buffers at creation time!\n" );
	ASSERT_NE( hDynamic, nullptr );
	uint32_t nStride = 0, nCount = 0;
	EXPECT_EQ( device.GetConstantBufferLayout( hDynamic, &nStride, &nCount ), 32u );
	EXPECT_EQ( nStride, 32u );
	EXPECT_EQ( nCount, 1u );
	EXPECT_EQ( device.GetConstantBufferUsage( hDynamic ), 1 );
	for ( uint32_t i = 0; i < 32; ++i )
		EXPECT_EQ( hDynamic->Data()[i], 0 );

	ConstantBufferHandle_t hStatic = device.CreateConstantBuffer( 0, 20, data.get() );
	ASSERT_NE( hStatic, nullptr );
	EXPECT_EQ( hStatic->m_nFlags, CONSTANT_BUFFER_WITH_INITIAL_DATA );
	ASSERT_TRUE( device.SyncWithRenderThread() );
	for ( uint32_t i = 0; i < 32; ++i )
		EXPECT_EQ( hStatic->Data()[i], i < 20 ? uint8_t( 0xA0 + i ) : 0 ) << i;
	device.FreeConstantBuffer( hDynamic );
	device.FreeConstantBuffer( hStatic );
}

TEST( ConstantBuffers, CreateExPooledAndIndividual )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	EXPECT_EQ( device.CreateConstantBufferEx( 0, 64, 1, 2 ), nullptr );
	ConstantBufferHandle_t hPooled = device.CreateConstantBufferEx( 1, 48, 1, 2 | 1 );
	ASSERT_NE( hPooled, nullptr );
	EXPECT_EQ( hPooled->m_nTotalBytes, 64u );   // class 2
	EXPECT_EQ( hPooled->m_nStride, 64u );       // a new pooled block is as wide as its class
	EXPECT_EQ( hPooled->m_nRequestedSize, 48u );
	EXPECT_EQ( hPooled->m_nFlags, CONSTANT_BUFFER_POOLED | CONSTANT_BUFFER_CALLER_FLAG );
	EXPECT_EQ( hPooled->PoolKind(), 1u );
	ConstantBufferHandle_t hIndividual = device.CreateConstantBufferEx( 0, 20, 3, 0 );
	ASSERT_NE( hIndividual, nullptr );
	EXPECT_EQ( hIndividual->m_nStride, 32u );
	EXPECT_EQ( hIndividual->m_nTotalBytes, 96u );
	EXPECT_EQ( hIndividual->m_nElementCount, 3u );
	EXPECT_EQ( device.GetConstantBufferSize( hIndividual ), 32u );
	device.FreeConstantBuffer( hIndividual );
	device.ReturnBlockToPool( hPooled );

	// A pooled request for no elements still gets a block of one: given back to its pool,
	// it must hold what a single-element request of its class writes.
	ConstantBufferHandle_t hNone = device.CreateConstantBufferEx( 1, 16, 0, 2 );
	ASSERT_NE( hNone, nullptr );
	EXPECT_EQ( hNone->m_nTotalBytes, 16u );
	device.ReturnBlockToPool( hNone );
	ConstantBufferHandle_t hOne = device.AllocatePooledConstantBuffer( 1, 16, 16, 0, CONSTANT_BUFFER_POOLED );
	EXPECT_EQ( hOne, hNone );
	memset( hOne->Data(), 1, 16 );
	device.ReturnBlockToPool( hOne );
}

// A transient block released during a frame is not handed out again before the render
// thread has run that frame's present and completed the frame.
TEST( ConstantBuffers, TransientBlockWaitsForItsFrame )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	auto *pSwapChain = new CSwapChainBase( &device );
	SwapChainHandle_t h = device.AddSwapChain( pSwapChain );
	const uint16_t kTransient = CONSTANT_BUFFER_TRANSIENT | CONSTANT_BUFFER_CALLER_FLAG | CONSTANT_BUFFER_POOLED;
	ConstantBufferHandle_t hBlock = device.AllocatePooledConstantBuffer( 1, 16, 16, 0, kTransient );
	ASSERT_NE( hBlock, nullptr );
	memset( hBlock->Data(), 0x5A, 16 );
	device.DestroyConstantBuffer( hBlock );
	ConstantBufferHandle_t hOther = device.AllocatePooledConstantBuffer( 1, 16, 16, 0, kTransient );
	EXPECT_NE( hOther, hBlock );
	// The present binds the released block to the frame's event; the render thread (the
	// kick in Present's end of frame, queued mode) runs it and completes the frame.
	EXPECT_EQ( device.Thread()->GetCompletedFrameCount(), 0u );
	EXPECT_TRUE( device.Present( h ) );
	EXPECT_EQ( device.Thread()->GetCompletedFrameCount(), 1u );
	ConstantBufferHandle_t hAgain = device.AllocatePooledConstantBuffer( 1, 16, 16, 0, kTransient );
	EXPECT_EQ( hAgain, hBlock );
	for ( int i = 0; i < 16; ++i )
		EXPECT_EQ( hAgain->Data()[i], 0 );
	device.ReturnBlockToPool( hAgain );
	device.ReturnBlockToPool( hOther );
}

// Multi-element requests take a free block of the same stride with up to two more elements.
TEST( ConstantBuffers, MultiElementPoolsTakeUpToTwoMore )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	ConstantBufferHandle_t hSix = device.AllocatePooledConstantBuffer( 6, 16, 16, 0, CONSTANT_BUFFER_POOLED );
	ConstantBufferHandle_t hFive = device.AllocatePooledConstantBuffer( 5, 16, 16, 0, CONSTANT_BUFFER_POOLED );
	ConstantBufferHandle_t hFiveWide = device.AllocatePooledConstantBuffer( 5, 32, 32, 1, CONSTANT_BUFFER_POOLED );
	device.ReturnBlockToPool( hSix );
	device.ReturnBlockToPool( hFive );
	device.ReturnBlockToPool( hFiveWide );
	EXPECT_EQ( device.AllocatePooledConstantBuffer( 3, 16, 16, 0, CONSTANT_BUFFER_POOLED ), hFive );
	ConstantBufferHandle_t hNew = device.AllocatePooledConstantBuffer( 3, 16, 16, 0, CONSTANT_BUFFER_POOLED );
	EXPECT_NE( hNew, hSix );
	EXPECT_EQ( hNew->m_nElementCount, 3u );
	EXPECT_EQ( device.AllocatePooledConstantBuffer( 4, 16, 16, 0, CONSTANT_BUFFER_POOLED ), hSix );
	for ( ConstantBufferHandle_t h : { hFive, hSix, hNew } )
		device.ReturnBlockToPool( h );
	uint32_t nBefore = device.ConstantBufferCount();
	device.FlushDeferredReleases();
	EXPECT_EQ( device.ConstantBufferCount(), nBefore - 4 );
}

// Requests above the largest pool (8 KB) are allocated for themselves and freed, not
// pooled, when they come back.
TEST( ConstantBuffers, RequestsAboveTheLargestPoolTakeTheHeap )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	uint32_t nBase = device.ConstantBufferCount();
	for ( uint32_t nStride : { 8208u, 65536u, 1u << 20 } )
	{
		uint32_t nClass = ConstantBufferSizeClass( nStride );
		ASSERT_GE( nClass, CONSTANT_BUFFER_SIZE_CLASSES );
		ConstantBufferHandle_t h = device.AllocatePooledConstantBuffer( 1, nStride, nStride, nClass, CONSTANT_BUFFER_POOLED | CONSTANT_BUFFER_TRANSIENT );
		ASSERT_NE( h, nullptr );
		EXPECT_GE( h->m_nTotalBytes, nStride );
		memset( h->Data(), 1, nStride );
		EXPECT_EQ( device.ConstantBufferCount(), nBase + 1 );
		device.ReturnBlockToPool( h );
		EXPECT_EQ( device.ConstantBufferCount(), nBase );
	}
}

// An individual block bound in frame N (stamp N + 1) and destroyed is freed at the first
// end of frame after the completed-frame counter has passed N + 1.
TEST( ConstantBuffers, IndividualBlocksFreedByTheirStamp )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	uint32_t nBase = device.ConstantBufferCount();
	ConstantBufferHandle_t h = device.CreateConstantBufferEx( 0, 16, 1, 0 );
	h->m_nUseStamp = 5;
	device.DestroyConstantBuffer( h );
	for ( uint32_t nCompleted = 0; nCompleted <= 5; ++nCompleted )
	{
		device.EndFrame( 0 );
		EXPECT_EQ( device.ConstantBufferCount(), nBase + 1 ) << nCompleted;
		device.Thread()->IncrementCompletedFrameCount();
	}
	device.EndFrame( 0 );
	EXPECT_EQ( device.ConstantBufferCount(), nBase );
}

// Eight threads taking and returning pooled blocks at once: no block is held by two at
// a time, and the counters add up.
TEST( ConstantBuffers, PoolsSharedByThreads )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	std::vector<std::thread> threads;
	std::atomic<int> nConflicts{ 0 };
	for ( int t = 0; t < 8; ++t )
		threads.emplace_back( [&, t] {
			for ( int i = 0; i < 2000; ++i )
			{
				uint32_t nClass = uint32_t( ( i + t ) % 3 );
				uint32_t nCount = ( i % 5 == 0 ) ? 3 : 1;
				ConstantBufferHandle_t h = device.AllocatePooledConstantBuffer( nCount, 16u << nClass, 16u << nClass, nClass, CONSTANT_BUFFER_POOLED );
				auto *pOwner = reinterpret_cast<std::atomic<int> *>( h->Data() );
				int nExpected = 0;
				if ( !pOwner->compare_exchange_strong( nExpected, t + 1 ) )
					nConflicts.fetch_add( 1 );
				pOwner->store( 0 );
				if ( i % 7 == 0 )
					device.DestroyConstantBuffer( h );
				else
					device.ReturnBlockToPool( h );
			}
		} );
	for ( auto &th : threads )
		th.join();
	EXPECT_EQ( nConflicts.load(), 0 );
	device.FlushDeferredReleases();
	EXPECT_EQ( device.ConstantBufferCount(), 0u );
	EXPECT_EQ( device.ConstantBufferBytes(), 0u );
}
