// The byte buffer against the standard library doing the same job, same values and counts:
//   binary puts of 32-bit ints   vs appending their bytes to a std::vector<uint8_t>
//   binary gets of 32-bit ints   vs memcpy from a std::vector<uint8_t> at a read index
//   text-mode Printf             vs snprintf appended to a std::string
// After the runs, one line per pair and count: "ratio <topic> ours/<reference> = x.xx"
// (time of ours divided by time of the reference; below 1 means ours is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "utlbuffer.h"

namespace
{
struct Pair_t
{
	const char *topic;
	const char *reference;
	std::vector<int> counts;
	std::function<void( benchmark::State &, int )> ours;
	std::function<void( benchmark::State &, int )> theirs;
};

void PutsOurs( benchmark::State &state, int n )
{
	for ( auto _ : state )
	{
		CUtlBuffer buf;
		for ( int i = 0; i < n; ++i )
			buf.PutInt( i );
		benchmark::DoNotOptimize( buf.Base() );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * n * 4 );
}

void PutsVector( benchmark::State &state, int n )
{
	for ( auto _ : state )
	{
		std::vector<uint8_t> v;
		for ( int i = 0; i < n; ++i )
		{
			uint8_t bytes[4];
			memcpy( bytes, &i, 4 );
			v.insert( v.end(), bytes, bytes + 4 );
		}
		benchmark::DoNotOptimize( v.data() );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * n * 4 );
}

void GetsOurs( benchmark::State &state, int n )
{
	CUtlBuffer buf;
	for ( int i = 0; i < n; ++i )
		buf.PutInt( i );
	for ( auto _ : state )
	{
		buf.SeekGet( CUtlBuffer::SEEK_HEAD, 0 );
		int64_t sum = 0;
		for ( int i = 0; i < n; ++i )
			sum += buf.GetInt();
		benchmark::DoNotOptimize( sum );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * n * 4 );
}

void GetsVector( benchmark::State &state, int n )
{
	std::vector<uint8_t> v( size_t( n ) * 4 );
	for ( int i = 0; i < n; ++i )
		memcpy( &v[size_t( i ) * 4], &i, 4 );
	for ( auto _ : state )
	{
		size_t nRead = 0;
		int64_t sum = 0;
		for ( int i = 0; i < n; ++i )
		{
			int x = 0;
			if ( nRead + 4 <= v.size() )
			{
				memcpy( &x, &v[nRead], 4 );
				nRead += 4;
			}
			sum += x;
		}
		benchmark::DoNotOptimize( sum );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * n * 4 );
}

void PrintfOurs( benchmark::State &state, int n )
{
	for ( auto _ : state )
	{
		CUtlBuffer buf( 0, 0, CUtlBuffer::TEXT_BUFFER );
		for ( int i = 0; i < n; ++i )
			buf.Printf( "%d %f \"%s\"\n", i, i * 0.25, "key" );
		benchmark::DoNotOptimize( buf.Base() );
	}
	state.SetItemsProcessed( int64_t( state.iterations() ) * n );
}

void PrintfString( benchmark::State &state, int n )
{
	for ( auto _ : state )
	{
		std::string s;
		for ( int i = 0; i < n; ++i )
		{
			char temp[256];
			int len = snprintf( temp, sizeof( temp ), "%d %f \"%s\"\n", i, i * 0.25, "key" );
			s.append( temp, size_t( len ) );
		}
		benchmark::DoNotOptimize( s.data() );
	}
	state.SetItemsProcessed( int64_t( state.iterations() ) * n );
}

const std::vector<Pair_t> &Pairs()
{
	static const std::vector<Pair_t> s_Pairs = {
		{ "binary-put-int", "vector-append", { 1000, 100000 }, PutsOurs, PutsVector },
		{ "binary-get-int", "vector-memcpy", { 1000, 100000 }, GetsOurs, GetsVector },
		{ "text-printf", "snprintf-string", { 1000, 100000 }, PrintfOurs, PrintfString },
	};
	return s_Pairs;
}

std::string RunName( const char *topic, const char *side, int count )
{
	return std::string( topic ) + "/" + side + "/" + std::to_string( count );
}

// Console output as usual, and the time per iteration of each run kept for the ratios.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
	void ReportRuns( const std::vector<Run> &runs ) override
	{
		ConsoleReporter::ReportRuns( runs );
		for ( const Run &run : runs )
		{
			if ( run.error_occurred || run.run_type != Run::RT_Iteration )
				continue;
			Sum_t &s = m_Sums[run.benchmark_name()];
			s.seconds += run.real_accumulated_time;
			s.iterations += double( run.iterations );
		}
	}

	// Seconds per iteration, or a negative value when the benchmark did not run.
	double TimeOf( const std::string &name ) const
	{
		auto it = m_Sums.find( name );
		if ( it == m_Sums.end() || it->second.iterations <= 0 )
			return -1.0;
		return it->second.seconds / it->second.iterations;
	}

private:
	struct Sum_t
	{
		double seconds = 0;
		double iterations = 0;
	};
	std::map<std::string, Sum_t> m_Sums;
};
} // namespace

int main( int argc, char **argv )
{
	for ( const Pair_t &pair : Pairs() )
	{
		for ( int count : pair.counts )
		{
			auto ours = pair.ours;
			auto theirs = pair.theirs;
			benchmark::RegisterBenchmark( RunName( pair.topic, "ours", count ).c_str(),
				[ours, count]( benchmark::State &st ) { ours( st, count ); } );
			benchmark::RegisterBenchmark( RunName( pair.topic, pair.reference, count ).c_str(),
				[theirs, count]( benchmark::State &st ) { theirs( st, count ); } );
		}
	}

	benchmark::Initialize( &argc, argv );
	if ( benchmark::ReportUnrecognizedArguments( argc, argv ) )
		return 1;
	CRatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks( &reporter );

	printf( "\n" );
	for ( const Pair_t &pair : Pairs() )
	{
		for ( int count : pair.counts )
		{
			double tOurs = reporter.TimeOf( RunName( pair.topic, "ours", count ) );
			double tRef = reporter.TimeOf( RunName( pair.topic, pair.reference, count ) );
			if ( tOurs <= 0 || tRef <= 0 )
				continue;   // filtered out or failed
			printf( "ratio %s ours/%s = %.2f  (%d values)\n", pair.topic, pair.reference, tOurs / tRef, count );
		}
	}
	benchmark::Shutdown();
	return 0;
}
