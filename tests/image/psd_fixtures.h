// PSD files written by the tests: header, colour-mode data, image resources (with channel
// names), raw or PackBits planes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace psd_fixtures
{

inline void BE16( std::vector<uint8_t> &v, uint32_t n )
{
	v.push_back( uint8_t( n >> 8 ) );
	v.push_back( uint8_t( n ) );
}
inline void BE32( std::vector<uint8_t> &v, uint32_t n )
{
	BE16( v, n >> 16 );
	BE16( v, n & 0xFFFF );
}

// PackBits of one row: runs of 3 or more as repeat packets, the rest literal.
inline std::vector<uint8_t> PackBits( const std::vector<uint8_t> &row )
{
	std::vector<uint8_t> out;
	size_t i = 0;
	while ( i < row.size() )
	{
		size_t run = 1;
		while ( i + run < row.size() && run < 128 && row[i + run] == row[i] )
			++run;
		if ( run >= 3 )
		{
			out.push_back( uint8_t( int8_t( 1 - int( run ) ) ) );
			out.push_back( row[i] );
			i += run;
			continue;
		}
		size_t lit = 0;
		while ( i + lit < row.size() && lit < 128 &&
			!( i + lit + 2 < row.size() && row[i + lit] == row[i + lit + 1] && row[i + lit] == row[i + lit + 2] ) )
			++lit;
		out.push_back( uint8_t( lit - 1 ) );
		out.insert( out.end(), row.begin() + long( i ), row.begin() + long( i + lit ) );
		i += lit;
	}
	return out;
}

struct PsdSpec_t
{
	int nWidth;
	int nHeight;
	int nMode;
	std::vector<std::vector<uint8_t>> planes;   // width x height bytes each
	bool bPackBits = false;
	std::vector<std::string> channelNames = {};   // resource 0x03EE, from channel 3
	std::vector<uint8_t> modeData = {};
};

inline std::vector<uint8_t> Psd( const PsdSpec_t &s )
{
	std::vector<uint8_t> f = { '8', 'B', 'P', 'S' };
	BE16( f, 1 );
	f.insert( f.end(), 6, 0 );
	BE16( f, uint32_t( s.planes.size() ) );
	BE32( f, uint32_t( s.nHeight ) );
	BE32( f, uint32_t( s.nWidth ) );
	BE16( f, 8 );
	BE16( f, uint32_t( s.nMode ) );
	BE32( f, uint32_t( s.modeData.size() ) );
	f.insert( f.end(), s.modeData.begin(), s.modeData.end() );
	std::vector<uint8_t> res;
	if ( !s.channelNames.empty() )
	{
		// An unrelated block first, with an odd name and odd data, to exercise the padding.
		res.insert( res.end(), { '8', 'B', 'I', 'M' } );
		BE16( res, 0x0400 );
		res.insert( res.end(), { 1, 'x' } );
		BE32( res, 3 );
		res.insert( res.end(), { 9, 9, 9, 0 } );
		std::vector<uint8_t> names;
		for ( const std::string &n : s.channelNames )
		{
			names.push_back( uint8_t( n.size() ) );
			names.insert( names.end(), n.begin(), n.end() );
		}
		res.insert( res.end(), { '8', 'B', 'I', 'M' } );
		BE16( res, 0x03EE );
		res.insert( res.end(), { 0, 0 } );
		BE32( res, uint32_t( names.size() ) );
		res.insert( res.end(), names.begin(), names.end() );
		if ( names.size() & 1 )
			res.push_back( 0 );
	}
	BE32( f, uint32_t( res.size() ) );
	f.insert( f.end(), res.begin(), res.end() );
	BE32( f, 0 );   // layer and mask information
	BE16( f, s.bPackBits ? 1 : 0 );
	if ( !s.bPackBits )
	{
		for ( const auto &plane : s.planes )
			f.insert( f.end(), plane.begin(), plane.end() );
		return f;
	}
	std::vector<std::vector<uint8_t>> rows;
	for ( const auto &plane : s.planes )
		for ( int y = 0; y < s.nHeight; ++y )
			rows.push_back( PackBits( std::vector<uint8_t>( plane.begin() + y * s.nWidth, plane.begin() + ( y + 1 ) * s.nWidth ) ) );
	for ( const auto &r : rows )
		BE16( f, uint32_t( r.size() ) );
	for ( const auto &r : rows )
		f.insert( f.end(), r.begin(), r.end() );
	return f;
}

} // namespace psd_fixtures
