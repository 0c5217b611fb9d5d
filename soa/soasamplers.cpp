// Point samplers of float attributes: bilinear (clamped or wrapped), trilinear, and
// bilinear taps at normalised coordinates.
#include <climits>
#include <cmath>

#include "plin0/dbg.h"
#include "soa/soacheck.h"
#include "soa/soacontainer.h"

namespace
{

// The two neighbouring cells read along one axis, and the weight f of the second; the first gets 1
// - f.
struct AxisTaps_t
{
	int i0, i1;
	float f;
};

// Clamped: a negative coordinate samples the first cell. False when the coordinate
// is at or past the grid's far edge (or NaN).
bool ClampAxis( float c, int n, AxisTaps_t &t )
{
	if ( c < 0.0f )
	{
		// The weight of 0 yields the first cell's value alone, and the second index is still cut
		// back below when the axis has one cell.
		t.i0 = 0;
		t.i1 = 1;
		t.f = 0.0f;
	}
	else
	{
		// Negated so that a NaN, which fails every comparison, leaves here before the conversion
		// to int.
		if ( !( c < float( n ) ) )
			return false;
		t.i0 = int( floorf( c ) );
		t.i1 = t.i0 + 1;
		t.f = c - float( t.i0 );
	}
	// Past the last cell's centre both taps fall on that cell: with n = 4, c = 3.2 gives cells 3
	// and 3, so the weight has no effect.
	t.i1 = std::min( t.i1, n - 1 );
	return true;
}

// Wrapped: a negative coordinate has the extent added once. The test is made after
// the addition, where rounding may already have carried it onto the extent.
bool WrapAxis( float c, int n, AxisTaps_t &t )
{
	// With n = 4, c = -0.25 becomes 3.75 and blends cell 3 with cell 0 at weight 0.75.
	if ( c < 0.0f )
		c += float( n );
	if ( !( c >= 0.0f && c < float( n ) ) )
		return false;
	t.i0 = int( floorf( c ) );
	t.i1 = t.i0 + 1;
	t.f = c - float( t.i0 );
	if ( t.i1 >= n )
		t.i1 -= n;
	return true;
}

// An empty axis would give cell index -1 when clamped and a division by zero in the remainder of
// SampleAttrWrapped.
bool CheckSampledExtent( const CSOAContainer &c, const char *pszOp )
{
	bool bOk = c.m_nCols > 0 && c.m_nRows > 0 && c.m_nSlices > 0;
	AssertMsg( bOk, "CSOAContainer::%s: the container has no cells\n", pszOp );
	return bOk;
}

void ReportOutside( const char *pszOp, float x, float y, float z )
{
	AssertMsg( false, "CSOAContainer::%s: (%g, %g, %g) samples outside the grid\n", pszOp, x, y, z );
}

float Lerp( float a, float b, float f )
{
	return a + ( b - a ) * f;
}

} // namespace

// Cell centres lie at whole numbers plus one half, so x = 2.0 becomes 1.5 and mixes columns 1 and
// 2 equally. Reads slice 0; a refused attribute, an empty grid or an outside point gives 0.
float CSOAContainer::BilinearSampleAttr( int nAttr, bool bClamp, float x, float y ) const
{
	static const char *s_pszOp = "BilinearSampleAttr";
	if ( !SOA_CheckReadableAttr( *this, nAttr, SOA_ATTR_FLOAT, s_pszOp ) || !CheckSampledExtent( *this, s_pszOp ) )
		return 0.0f;
	AxisTaps_t tx, ty;
	// A failed axis can leave its taps unset, so they are read only once both have succeeded.
	bool bInside = bClamp ? ( ClampAxis( x - 0.5f, m_nCols, tx ) && ClampAxis( y - 0.5f, m_nRows, ty ) )
						  : ( WrapAxis( x - 0.5f, m_nCols, tx ) && WrapAxis( y - 0.5f, m_nRows, ty ) );
	if ( !bInside )
	{
		ReportOutside( s_pszOp, x, y, 0.0f );
		return 0.0f;
	}
	float top = Lerp( FloatValue( nAttr, tx.i0, ty.i0, 0 ), FloatValue( nAttr, tx.i1, ty.i0, 0 ), tx.f );
	float bottom = Lerp( FloatValue( nAttr, tx.i0, ty.i1, 0 ), FloatValue( nAttr, tx.i1, ty.i1, 0 ), tx.f );
	return Lerp( top, bottom, ty.f );
}

float CSOAContainer::TrilinearSampleAttr( int nAttr, float x, float y, float z ) const
{
	static const char *s_pszOp = "TrilinearSampleAttr";
	if ( !SOA_CheckReadableAttr( *this, nAttr, SOA_ATTR_FLOAT, s_pszOp ) || !CheckSampledExtent( *this, s_pszOp ) )
		return 0.0f;
	AxisTaps_t tx, ty, tz;
	if ( !ClampAxis( x - 0.5f, m_nCols, tx ) || !ClampAxis( y - 0.5f, m_nRows, ty ) || !ClampAxis( z - 0.5f, m_nSlices, tz ) )
	{
		ReportOutside( s_pszOp, x, y, z );
		return 0.0f;
	}
	// Four blends along x, two along y and one along z reduce the eight cells to one value.
	auto alongX = [&]( int yy, int zz ) { return Lerp( FloatValue( nAttr, tx.i0, yy, zz ), FloatValue( nAttr, tx.i1, yy, zz ), tx.f ); };
	float s0 = Lerp( alongX( ty.i0, tz.i0 ), alongX( ty.i1, tz.i0 ), ty.f );
	float s1 = Lerp( alongX( ty.i0, tz.i1 ), alongX( ty.i1, tz.i1 ), ty.f );
	return Lerp( s0, s1, tz.f );
}

bool CSOAContainer::ComputeBilinearTaps( BilinearTap_t pOut[4], bool bClamp, float u, float v ) const
{
	float x = float( m_nCols ) * u - 0.5f;
	float y = float( m_nRows ) * v - 0.5f;
	// Beyond this the column and row indices would not fit an int32.
	constexpr float kLimit = 1073741824.0f;
	if ( !( fabsf( x ) < kLimit && fabsf( y ) < kLimit ) )
	{
		ReportOutside( "ComputeBilinearTaps", u, v, 0.0f );
		for ( int i = 0; i < 4; ++i )
			pOut[i] = BilinearTap_t{ 0, 0, 0, 0.0f };
		return false;
	}
	float x0 = floorf( x ), y0 = floorf( y );
	float fx = x - x0, fy = y - y0;
	int ix = int( x0 ), iy = int( y0 );
	const int cols[4] = { ix, ix + 1, ix, ix + 1 };
	const int rows[4] = { iy, iy, iy + 1, iy + 1 };
	// Tap order is the same in all three arrays, and the weights add up to 1 but for rounding.
	const float weights[4] = { ( 1.0f - fx ) * ( 1.0f - fy ), fx * ( 1.0f - fy ), ( 1.0f - fx ) * fy, fx * fy };
	auto fit = [bClamp]( int i, int n ) {
		if ( bClamp )
			return i < 0 ? 0 : ( i >= n ? n - 1 : i );
		// For u from 0 to 1 the columns run from -1 to n, so one extent added or removed is
		// enough.
		return i < 0 ? i + n : ( i >= n ? i - n : i );
	};
	for ( int i = 0; i < 4; ++i )
		pOut[i] = BilinearTap_t{ fit( cols[i], m_nCols ), fit( rows[i], m_nRows ), 0, weights[i] };
	return true;
}

float CSOAContainer::SampleAttrWrapped( int nAttr, float u, float v ) const
{
	static const char *s_pszOp = "SampleAttrWrapped";
	if ( !SOA_CheckReadableAttr( *this, nAttr, SOA_ATTR_FLOAT, s_pszOp ) || !CheckSampledExtent( *this, s_pszOp ) )
		return 0.0f;
	BilinearTap_t taps[4];
	if ( !ComputeBilinearTaps( taps, false, u, v ) )
		return 0.0f;
	float flSum = 0.0f;
	for ( const BilinearTap_t &t : taps )
	{
		// The remainder folds columns past the far edge: u = 2.5 over 4 columns gives column 9,
		// which the fit makes 5 and this makes 1. It keeps the sign of its left operand, so -3
		// stays -3 and is refused below.
		int nCol = t.m_nCol % m_nCols, nRow = t.m_nRow % m_nRows;
		// Wrapping adds or removes the extent once; coordinates further out stay outside.
		if ( nCol < 0 || nRow < 0 )
		{
			ReportOutside( s_pszOp, u, v, 0.0f );
			return 0.0f;
		}
		flSum += t.m_flWeight * FloatValue( nAttr, nCol, nRow, 0 );
	}
	return flSum;
}
