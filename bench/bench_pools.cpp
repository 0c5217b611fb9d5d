// Memory pool and lock-free queue against their plain references, at 1, 4 and 8 threads:
//   pool-alloc-free  CUtlMemoryPoolBase: each thread takes 64 elements, touches them and
//                    gives them back, against malloc/free of the same size
//   queue-push-pop   CTSQueue: a queue kept about 1024 items long (filled before the
//                    timed loop), each thread pushing 16 items and then popping 16,
//                    against std::mutex + std::deque doing the same
// The figures to quote are the lines "ratio <topic> ours/<reference> = x.xx" at the end:
// our time over the reference's for the same work at the same thread count (below 1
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
constexpr int kBatch = 64;            // pool elements held at once per thread and iteration
constexpr int kQueueBatch = 16;       // queue items pushed, then popped, per thread and iteration
constexpr int kQueueBacklog = 1024;   // items the queue holds besides those in flight
const int kThreadCounts[] = { 1, 4, 8 };

CUtlMemoryPoolBase g_BenchPool( 32, 256, 16, CUtlMemoryPoolBase::GROW_SLOW, "bench" );

void PoolOurs( benchmark::State &state )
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

void PoolMalloc( benchmark::State &state )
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

void QueueOurs( benchmark::State &state )
{
	// Google Benchmark holds every thread at the start and the end of the timed loop, so
	// the first thread can fill the queue before and empty it after.
	if ( state.thread_index() == 0 )
		for ( int i = g_Queue.Count(); i < kQueueBacklog; ++i )
			g_Queue.PushItem( uint64_t( i ) );
	uint64_t v = uint64_t( state.thread_index() );
	uint64_t sink = 0;
	for ( auto _ : state )
	{
		for ( int i = 0; i < kQueueBatch; ++i )
			g_Queue.PushItem( v + uint64_t( i ) );
		for ( int i = 0; i < kQueueBatch; ++i )
		{
			uint64_t out;
			if ( g_Queue.PopItem( &out ) )
				sink += out;
		}
	}
	benchmark::DoNotOptimize( sink );
	state.SetItemsProcessed( state.iterations() * kQueueBatch );
}

std::mutex g_DequeMutex;
std::deque<uint64_t> g_Deque;

void QueueMutexDeque( benchmark::State &state )
{
	if ( state.thread_index() == 0 )
	{
		std::lock_guard<std::mutex> lock( g_DequeMutex );
		while ( g_Deque.size() < size_t( kQueueBacklog ) )
			g_Deque.push_back( g_Deque.size() );
	}
	uint64_t v = uint64_t( state.thread_index() );
	uint64_t sink = 0;
	for ( auto _ : state )
	{
		for ( int i = 0; i < kQueueBatch; ++i )
		{
			std::lock_guard<std::mutex> lock( g_DequeMutex );
			g_Deque.push_back( v + uint64_t( i ) );
		}
		for ( int i = 0; i < kQueueBatch; ++i )
		{
			std::lock_guard<std::mutex> lock( g_DequeMutex );
			if ( !g_Deque.empty() )
			{
				sink += g_Deque.front();
				g_Deque.pop_front();
			}
		}
	}
	benchmark::DoNotOptimize( sink );
	state.SetItemsProcessed( state.iterations() * kQueueBatch );
}

struct Pair_t
{
	const char *topic;
	const char *reference;
	void ( *ours )( benchmark::State & );
	void ( *theirs )( benchmark::State & );
};
const Pair_t kPairs[] = {
	{ "pool-alloc-free", "malloc", PoolOurs, PoolMalloc },
	{ "queue-push-pop", "mutex-deque", QueueOurs, QueueMutexDeque },
};

std::string RunName( const char *topic, const char *side, int nThreads )
{
	return BenchPairRunName( topic, side ) + "/real_time/threads:" + std::to_string( nThreads );
}
} // namespace

int main( int argc, char **argv )
{
	for ( const Pair_t &pair : kPairs )
	{
		for ( int n : kThreadCounts )
		{
			benchmark::RegisterBenchmark( BenchPairRunName( pair.topic, "ours" ).c_str(), pair.ours )
				->Threads( n )
				->UseRealTime();
			benchmark::RegisterBenchmark( BenchPairRunName( pair.topic, pair.reference ).c_str(), pair.theirs )
				->Threads( n )
				->UseRealTime();
		}
	}
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &reporter ) {
		printf( "\n" );
		for ( const Pair_t &pair : kPairs )
		{
			for ( int n : kThreadCounts )
			{
				double tOurs = reporter.SecondsPerIteration( RunName( pair.topic, "ours", n ) );
				double tRef = reporter.SecondsPerIteration( RunName( pair.topic, pair.reference, n ) );
				if ( tOurs <= 0 || tRef <= 0 )
					continue;
				printf( "ratio %s ours/%s = %.2f  (%d thread%s, time for the same work)\n", pair.topic, pair.reference,
					tOurs / tRef, n, n == 1 ? "" : "s" );
			}
		}
	} );
}
