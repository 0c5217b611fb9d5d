// What the container benchmarks share: the worker counts they time, a pool of that many
// workers as the container's pool for a run, and the ratio line ours/reference.
#pragma once

#include <cstdio>
#include <string>

#include "bench_ratio.h"
#include "platform/testing/plin0_threading_testing.h"
#include "plin0/threadpool.h"
#include "soa/soacontainer.h"

inline constexpr int kBenchWorkerCounts[] = { 0, 1, 2, 4, 8 };   // 0: no pool at all, serial

// n pool workers as the container's pool; with 0 neither the container nor the platform
// has a pool, so every operation runs on the calling thread.
class CBenchSOAPool
{
public:
	explicit CBenchSOAPool( int nWorkers ) : m_pSavedGlobal( g_pThreadPool )
	{
		if ( nWorkers > 0 )
			m_pPool = PlinTest_CreateThreadPool( nWorkers );
		else
			g_pThreadPool = nullptr;
		SetSOAThreadPool( m_pPool );
	}
	~CBenchSOAPool()
	{
		SetSOAThreadPool( nullptr );
		g_pThreadPool = m_pSavedGlobal;
		if ( m_pPool )
			PlinTest_DestroyThreadPool( m_pPool );
	}
	CBenchSOAPool( const CBenchSOAPool & ) = delete;
	CBenchSOAPool &operator=( const CBenchSOAPool & ) = delete;

private:
	IThreadPool *m_pSavedGlobal;
	IThreadPool *m_pPool = nullptr;
};

inline void BenchWorkerArgs( benchmark::internal::Benchmark *b, int nFirst = 0 )
{
	for ( int n : kBenchWorkerCounts )
		if ( n >= nFirst )
			b->Arg( n );
	b->ArgName( "workers" )->UseRealTime()->Unit( benchmark::kMillisecond );
}

// "ratio <label> = x.xx": the time of ours over the reference's; below 1, ours is faster.
inline void PrintTimeRatio( const CBenchRatioReporter &reporter, const std::string &label, const std::string &ours,
	const std::string &reference )
{
	double tOurs = reporter.SecondsPerIteration( ours ), tRef = reporter.SecondsPerIteration( reference );
	if ( tOurs <= 0 || tRef <= 0 )
		return;
	printf( "ratio %-62s = %6.3f  (%.3f ms vs %.3f ms)\n", label.c_str(), tOurs / tRef, tOurs * 1e3, tRef * 1e3 );
}

inline std::string WorkerRun( const char *pszBench, int n )
{
	return std::string( pszBench ) + "/workers:" + std::to_string( n ) + "/real_time";
}

// One line per worker count against the named reference run.
inline void PrintWorkerRatios( const CBenchRatioReporter &reporter, const char *pszWhat, const char *pszBench, const std::string &reference,
	const char *pszReference, int nFirst = 0 )
{
	for ( int n : kBenchWorkerCounts )
		if ( n >= nFirst )
			PrintTimeRatio( reporter,
				std::string( pszWhat ) + ", " + ( n ? std::to_string( n ) + " worker(s)" : std::string( "serial" ) ) + " / " + pszReference,
				WorkerRun( pszBench, n ), reference );
}
