// The input of the compression benchmarks: 64 MiB, twice the last-level cache of
// the machines they run on, so that every pass streams from memory. Three parts in
// four are lines of words from a fixed vocabulary with small numbers, as in
// shader text and its reflection; one part in four is random bytes, as in compiled
// byte code. Made once per process from a fixed seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

inline const std::vector<uint8_t> &BenchCompressData()
{
	static const std::vector<uint8_t> s_Data = [] {
		constexpr size_t kSize = size_t( 64 ) << 20;
		std::mt19937 rng( 20261227 );
		std::vector<std::string> words( 512 );
		for ( std::string &w : words )
		{
			const int n = 2 + int( rng() % 9 );
			for ( int i = 0; i < n; ++i )
				w += char( 'a' + rng() % 26 );
		}
		std::vector<uint8_t> v;
		v.reserve( kSize + 256 );
		while ( v.size() < kSize )
		{
			if ( rng() % 4 == 0 )
			{
				for ( int i = 0; i < 64; ++i )
					v.push_back( uint8_t( rng() ) );
				continue;
			}
			const int nWords = 5 + int( rng() % 8 );
			for ( int i = 0; i < nWords; ++i )
			{
				// Low word numbers are much more frequent, as in real text.
				const std::string &w = words[( rng() % 512 ) * ( rng() % 512 ) / 512];
				v.insert( v.end(), w.begin(), w.end() );
				v.push_back( i + 1 < nWords ? ' ' : '\n' );
				if ( rng() % 5 == 0 )
				{
					const std::string num = std::to_string( rng() % 1000 );
					v.insert( v.end(), num.begin(), num.end() );
					v.push_back( ' ' );
				}
			}
		}
		v.resize( kSize );
		return v;
	}();
	return s_Data;
}
