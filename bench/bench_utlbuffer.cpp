// The byte buffer against the standard library doing the same job, same values and counts:
//   binary puts of 32-bit ints   vs appending their bytes to a std::vector<uint8_t>, both
//                                with the final size reserved up front (binary-put-int)
//                                and both growing from empty (binary-put-int-growing)
//   binary gets of 32-bit ints   vs memcpy from a std::vector<uint8_t> at a read index
//   text-mode Printf             vs snprintf appended to a std::string
// After the runs, one line per pair and count: "ratio <topic> ours/<reference> = x.xx"
// (time of ours divided by time of the reference; below 1 means ours is faster).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "plin1/utlbuffer.h"

namespace
{
template <bool bReserve>
void PutsOurs( benchmark::State &state, int n )
{
	for ( auto _ : state )
	{
		CUtlBuffer buf( 0, bReserve ? n * 4 : 0 );
		for ( int i = 0; i < n; ++i )
			buf.PutInt( i );
		benchmark::DoNotOptimize( buf.Base() );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * n * 4 );
}

template <bool bReserve>
void PutsVector( benchmark::State &state, int n )
{
	for ( auto _ : state )
	{
		std::vector<uint8_t> v;
		if ( bReserve )
			v.reserve( size_t( n ) * 4 );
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

const std::vector<BenchPair_t> &Pairs()
{
	static const std::vector<BenchPair_t> s_Pairs = {
		{ "binary-put-int", "vector-append", { 1000, 100000 }, PutsOurs<true>, PutsVector<true> },
		{ "binary-put-int-growing", "vector-append", { 1000, 100000 }, PutsOurs<false>, PutsVector<false> },
		{ "binary-get-int", "vector-memcpy", { 1000, 100000 }, GetsOurs, GetsVector },
		{ "text-printf", "snprintf-string", { 1000, 100000 }, PrintfOurs, PrintfString },
	};
	return s_Pairs;
}
} // namespace

int main( int argc, char **argv )
{
	return RunBenchPairs( argc, argv, Pairs(), "values" );
}
