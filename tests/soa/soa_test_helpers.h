// Helpers shared by the container tests.
#pragma once

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/plin0_testing.h"
#include "soa/fastsweep.h"
#include "soa/soacontainer.h"

// Counts the assertions raised in its scope, with the log captured quietly.
class AssertWatch
{
public:
	AssertWatch()
	{
		PlinTest_CaptureLog( true, true );
		m_nStart = PlinTest_AssertCount();
	}
	~AssertWatch()
	{
		PlinTest_CaptureLog( false );
		PlinTest_TakeLog();
	}
	int64_t Count() const { return PlinTest_AssertCount() - m_nStart; }
	std::string Last() const { return PlinTest_LastAssertText(); }

private:
	int64_t m_nStart;
};

// Every byte of an attribute's storage, padding included.
inline std::vector<uint8_t> AttrBytes( const CSOAContainer &c, int nAttr )
{
	const uint8_t *p = c.m_pAttrData[nAttr];
	return std::vector<uint8_t>( p, p + c.AttributeDataSize( nAttr ) );
}

// A value that differs per cell and per attribute, exact in float.
inline float CellPattern( int nAttr, int x, int y, int z )
{
	return float( ( nAttr * 7919 + x * 31 + y * 1009 + z * 4049 ) % 8191 ) * 0.25f - 512.0f;
}

inline void FillFloatPattern( CSOAContainer &c, int nAttr )
{
	for ( int z = 0; z < c.NumSlices(); ++z )
		for ( int y = 0; y < c.NumRows(); ++y )
			for ( int x = 0; x < c.NumCols(); ++x )
				c.FloatValue( nAttr, x, y, z ) = CellPattern( nAttr, x, y, z );
}

inline void FillVectorPattern( CSOAContainer &c, int nAttr )
{
	for ( int z = 0; z < c.NumSlices(); ++z )
		for ( int y = 0; y < c.NumRows(); ++y )
			for ( int x = 0; x < c.NumCols(); ++x )
				c.SetVector( nAttr, x, y, z,
					Vector{ CellPattern( nAttr, x, y, z ), CellPattern( nAttr + 1, x, y, z ), CellPattern( nAttr + 2, x, y, z ) } );
}

inline bool SameBytes( const void *a, const void *b, size_t n )
{
	return memcmp( a, b, n ) == 0;
}

// Flush-to-zero and denormals-are-zero on (or off) on the calling thread for the scope.
class ScopedFlushDenormals
{
public:
	explicit ScopedFlushDenormals( bool bFlush = true ) : m_nSaved( _mm_getcsr() )
	{
		_mm_setcsr( bFlush ? ( m_nSaved | 0x8040u ) : ( m_nSaved & ~0x8040u ) );
	}
	~ScopedFlushDenormals() { _mm_setcsr( m_nSaved ); }

private:
	uint32_t m_nSaved;
};

// Every float of an attribute's storage, padding included, from a seeded generator:
// the kernels that read padding see the same values as the references that do.
inline void FillStorage( CSOAContainer &c, int nAttr, uint32_t nSeed )
{
	uint32_t s = nSeed;
	float *p = reinterpret_cast<float *>( c.m_pAttrData[nAttr] );
	for ( uint64_t i = 0; i < c.AttributeDataSize( nAttr ) / 4; ++i )
	{
		s = s * 1664525u + 1013904223u;
		p[i] = float( int( s >> 20 ) - 2048 ) / 64.0f;
	}
}

// What f logs, captured quietly.
template <class F>
std::string LogOf( F f )
{
	PlinTest_CaptureLog( true, true );
	f();
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	return log;
}

// The worker count of the pool solves for the scope.
class ScopedFastSweepWorkers
{
public:
	explicit ScopedFastSweepWorkers( int32_t n ) : m_nSaved( g_nFastSweepWorkerCount.load() ) { g_nFastSweepWorkerCount.store( n ); }
	ScopedFastSweepWorkers() : m_nSaved( g_nFastSweepWorkerCount.load() ) {}
	~ScopedFastSweepWorkers() { g_nFastSweepWorkerCount.store( m_nSaved ); }
	ScopedFastSweepWorkers( const ScopedFastSweepWorkers & ) = delete;
	ScopedFastSweepWorkers &operator=( const ScopedFastSweepWorkers & ) = delete;

private:
	int32_t m_nSaved;
};
