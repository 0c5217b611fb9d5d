// What every bench program hands to Google Benchmark: a reporter that prints the usual console
// table and keeps, per run name, the real time per iteration and the counters, so that the program
// can print its ratios against the reference once all runs are done. Below it, the frame of the
// programs that time "<topic>/ours/N" against "<topic>/<reference>/N" pairs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CBenchRatioReporter : public benchmark::ConsoleReporter
{
public:
	void ReportRuns( const std::vector<Run> &runs ) override
	{
		ConsoleReporter::ReportRuns( runs );
		for ( const Run &run : runs )
			Record( run );
	}

	// Real seconds per iteration of the run named `name` (the name without aggregate suffix, e.g.
	// "BM_Copy_SOA/workers:2/real_time"): the median where repetitions computed one, else the total
	// over all repetitions. Negative when the run was filtered out or failed.
	double SecondsPerIteration( const std::string &name ) const
	{
		auto it = m_Runs.find( name );
		if ( it == m_Runs.end() )
			return -1.0;
		const Entry_t &e = it->second;
		if ( e.bHasMedian )
			return e.flMedianSeconds;
		return e.flIterations > 0 ? e.flSeconds / e.flIterations : -1.0;
	}

	// A counter of the run, e.g. "items_per_second": the median where repetitions computed one,
	// else the mean over repetitions. Negative when absent.
	double Counter( const std::string &name, const std::string &counter ) const
	{
		auto it = m_Runs.find( name );
		if ( it == m_Runs.end() )
			return -1.0;
		const Entry_t &e = it->second;
		auto median = e.medianCounters.find( counter );
		if ( median != e.medianCounters.end() )
			return median->second;
		auto mean = e.counters.find( counter );
		if ( mean == e.counters.end() || mean->second.nRuns == 0 )
			return -1.0;
		return mean->second.flSum / mean->second.nRuns;
	}

private:
	struct Mean_t
	{
		double flSum = 0;
		int nRuns = 0;
	};
	struct Entry_t
	{
		double flSeconds = 0;
		double flIterations = 0;
		bool bHasMedian = false;
		double flMedianSeconds = 0;
		std::map<std::string, Mean_t> counters;
		std::map<std::string, double> medianCounters;
	};

	void Record( const Run &run )
	{
		if ( run.error_occurred )
			return;
		if ( run.run_type == Run::RT_Iteration )
		{
			if ( run.iterations <= 0 )
				return;
			Entry_t &e = m_Runs[run.run_name.str()];
			e.flSeconds += run.real_accumulated_time;
			e.flIterations += double( run.iterations );
			for ( const auto &[counterName, counter] : run.counters )
			{
				Mean_t &m = e.counters[counterName];
				m.flSum += counter.value;
				++m.nRuns;
			}
		}
		else if ( run.aggregate_name == "median" )
		{
			Entry_t &e = m_Runs[run.run_name.str()];
			e.bHasMedian = true;
			e.flMedianSeconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier( run.time_unit );
			for ( const auto &[counterName, counter] : run.counters )
				e.medianCounters[counterName] = counter.value;
		}
	}

	std::map<std::string, Entry_t> m_Runs;
};

// Parses the command line, runs the selected benchmarks through the reporter, then lets the
// program print its ratios. Returns the exit code for main.
inline int RunBenchmarksWithRatios( int argc, char **argv,
	const std::function<void( const CBenchRatioReporter & )> &printRatios )
{
	benchmark::Initialize( &argc, argv );
	if ( benchmark::ReportUnrecognizedArguments( argc, argv ) )
		return 1;
	CBenchRatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks( &reporter );
	printRatios( reporter );
	benchmark::Shutdown();
	return 0;
}

// Prints "ratio <label> = x.xx  (O ns vs R ns per value)": the time of `ours` over the time of
// `reference` (below 1 means ours is faster), with the time per value of both. Nothing when
// either was filtered out or failed.
inline void PrintTimeRatioPerValue( const CBenchRatioReporter &reporter, const std::string &label,
	const std::string &ours, const std::string &reference, double valuesPerIteration )
{
	double tOurs = reporter.SecondsPerIteration( ours );
	double tRef = reporter.SecondsPerIteration( reference );
	if ( tOurs <= 0.0 || tRef <= 0.0 )
		return;
	printf( "ratio %-52s = %5.2f  (%.3f ns vs %.3f ns per value)\n", label.c_str(), tOurs / tRef,
		tOurs * 1e9 / valuesPerIteration, tRef * 1e9 / valuesPerIteration );
}

// "<topic>/<side>/<size>", or "<topic>/<side>" for a negative size.
inline std::string BenchPairRunName( const char *topic, const char *side, int size = -1 )
{
	std::string name = std::string( topic ) + "/" + side;
	if ( size >= 0 )
		name += "/" + std::to_string( size );
	return name;
}

// Prints "ratio <topic> ours/<reference> = x.xx  (<note>)": our time divided by the reference's,
// so below 1 means ours is faster. Nothing when either side was filtered out or failed.
inline void PrintBenchPairRatio( const CBenchRatioReporter &reporter, const char *topic, const char *reference,
	int size, const std::string &note )
{
	double tOurs = reporter.SecondsPerIteration( BenchPairRunName( topic, "ours", size ) );
	double tRef = reporter.SecondsPerIteration( BenchPairRunName( topic, reference, size ) );
	if ( tOurs <= 0 || tRef <= 0 )
		return;
	printf( "ratio %s ours/%s = %.2f  (%s)\n", topic, reference, tOurs / tRef, note.c_str() );
}

// One timed job and its reference, each run once per size with the size as argument.
struct BenchPair_t
{
	const char *topic;
	const char *reference;
	std::vector<int> sizes;
	std::function<void( benchmark::State &, int )> ours;
	std::function<void( benchmark::State &, int )> theirs;
};

// Registers "<topic>/ours/N" and "<topic>/<reference>/N" for every pair and size, ours first.
inline void RegisterBenchPairs( const std::vector<BenchPair_t> &pairs )
{
	for ( const BenchPair_t &pair : pairs )
	{
		for ( int size : pair.sizes )
		{
			auto ours = pair.ours;
			auto theirs = pair.theirs;
			benchmark::RegisterBenchmark( BenchPairRunName( pair.topic, "ours", size ).c_str(),
				[ours, size]( benchmark::State &st ) { ours( st, size ); } );
			benchmark::RegisterBenchmark( BenchPairRunName( pair.topic, pair.reference, size ).c_str(),
				[theirs, size]( benchmark::State &st ) { theirs( st, size ); } );
		}
	}
}

// The whole main of a pair-table program: registers the pairs, runs them, and prints one ratio
// line per pair and size, noting the size as "N <sizeUnit>".
inline int RunBenchPairs( int argc, char **argv, const std::vector<BenchPair_t> &pairs, const char *sizeUnit )
{
	RegisterBenchPairs( pairs );
	return RunBenchmarksWithRatios( argc, argv, [&pairs, sizeUnit]( const CBenchRatioReporter &reporter ) {
		printf( "\n" );
		for ( const BenchPair_t &pair : pairs )
			for ( int size : pair.sizes )
				PrintBenchPairRatio( reporter, pair.topic, pair.reference, size,
					std::to_string( size ) + " " + sizeUnit );
	} );
}
