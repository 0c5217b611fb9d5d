// Memory pool and lock-free queue against their plain references:
//   CUtlMemoryPoolBase alloc/free   vs  malloc/free            (1 and 8 threads)
//   CTSQueue push/pop              vs  std::mutex + std::deque (1 and 8 threads)
// Each figure to quote is the ratio printed at the end (reference time / ours: above 1
// means ours is faster).
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "bench_ratio.h"
#include "plin1/mempool.h"
#include "plin1/tsqueue.h"

namespace
{
constexpr int kBatch = 64;   // elements held at once per thread and iteration

CUtlMemoryPoolBase g_BenchPool( 32, 256, 16, CUtlMemoryPoolBase::GROW_SLOW, "bench" );

void BM_PoolAllocFree( benchmark::State &state )
{
	void *held[kBatch];
	for ( auto _ : state )
	{
		for ( auto &p : held )
		{
			p = g_BenchPool.Alloc();
			*static_cast<volatile char *>( p ) = 1;
		}
		for ( void *p : held )
			g_BenchPool.Free( p );
	}
	state.SetItemsProcessed( state.iterations() * kBatch );
}

void BM_MallocFree( benchmark::State &state )
{
	void *held[kBatch];
	for ( auto _ : state )
	{
		for ( auto &p : held )
		{
			p = std::malloc( 32 );
			*static_cast<volatile char *>( p ) = 1;
		}
		for ( void *p : held )
			std::free( p );
	}
	state.SetItemsProcessed( state.iterations() * kBatch );
}

CTSQueue<uint64_t> g_Queue;

void BM_TSQueuePushPop( benchmark::State &state )
{
	uint64_t v = uint64_t( state.thread_index() );
	uint64_t sink = 0;
	for ( auto _ : state )
	{
		g_Queue.PushItem( v );
		uint64_t out;
		if ( g_Queue.PopItem( &out ) )
			sink += out;
	}
	benchmark::DoNotOptimize( sink );
	state.SetItemsProcessed( state.iterations() );
}

std::mutex g_DequeMutex;
std::deque<uint64_t> g_Deque;

void BM_MutexDequePushPop( benchmark::State &state )
{
	uint64_t v = uint64_t( state.thread_index() );
	uint64_t sink = 0;
	for ( auto _ : state )
	{
		{
			std::lock_guard<std::mutex> lock( g_DequeMutex );
			g_Deque.push_back( v );
		}
		std::lock_guard<std::mutex> lock( g_DequeMutex );
		if ( !g_Deque.empty() )
		{
			sink += g_Deque.front();
			g_Deque.pop_front();
		}
	}
	benchmark::DoNotOptimize( sink );
	state.SetItemsProcessed( state.iterations() );
}

BENCHMARK( BM_PoolAllocFree )->Threads( 1 )->Threads( 8 )->UseRealTime();
BENCHMARK( BM_MallocFree )->Threads( 1 )->Threads( 8 )->UseRealTime();
BENCHMARK( BM_TSQueuePushPop )->Threads( 1 )->Threads( 8 )->UseRealTime();
BENCHMARK( BM_MutexDequePushPop )->Threads( 1 )->Threads( 8 )->UseRealTime();

// Our throughput over the reference's at the same thread count.
void PrintRatio( const CBenchRatioReporter &reporter, const char *pszOurs, const char *pszReference, int nThreads )
{
	std::string suffix = "/real_time/threads:" + std::to_string( nThreads );
	double a = reporter.Counter( pszOurs + suffix, "items_per_second" );
	double b = reporter.Counter( pszReference + suffix, "items_per_second" );
	if ( a <= 0.0 || b <= 0.0 )
		return;
	printf( "ratio %-22s vs %-22s %d thread(s): %.3fx\n", pszOurs, pszReference, nThreads, a / b );
}
} // namespace

int main( int argc, char **argv )
{
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &reporter ) {
		printf( "\nThroughput ratios (ours / reference; above 1 means ours is faster):\n" );
		for ( int n : { 1, 8 } )
		{
			PrintRatio( reporter, "BM_PoolAllocFree", "BM_MallocFree", n );
			PrintRatio( reporter, "BM_TSQueuePushPop", "BM_MutexDequePushPop", n );
		}
	} );
}
