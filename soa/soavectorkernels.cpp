// Whole-attribute kernels: packing and unpacking vectors, scaling, filling,
// normalising, gradients, random values, standard deviation, nearest vector and
// exponential lobes. Each walks the attribute as rows x slices rows of quads (of
// 16-byte float quads, or 48-byte x, y, z groups), padding cells included.
#include <cfloat>
#include <cmath>

#include "plin0/dbg.h"
#include "math/simdrandom.h"
#include "soa/soacheck.h"
#include "soa/soacontainer.h"
#include "soa/soalanes.h"

namespace
{

// The vectors of four neighbouring columns, held as one quad per component.
struct VectorQuad_t
{
	SIMDFloat4 x, y, z;
};

// A group is 12 floats: four x, four y, four z. Column 6 sits in group 1, lane 2, so its
// components are floats 14, 18 and 22 of the row.
VectorQuad_t LoadGroup( const float *p )
{
	return VectorQuad_t{ LoadQuad( p ), LoadQuad( p + 4 ), LoadQuad( p + 8 ) };
}

void StoreGroup( float *p, const VectorQuad_t &v )
{
	StoreQuad( p, v.x );
	StoreQuad( p + 4, v.y );
	StoreQuad( p + 8, v.z );
}

float *FloatData( const CSOAContainer &c, int nAttr )
{
	return reinterpret_cast<float *>( c.m_pAttrData[nAttr] );
}

// (x * d.x + y * d.y) + z * d.z
SIMDFloat4 Dot( const VectorQuad_t &v, const Vector &d )
{
	return AddSIMD( AddSIMD( MulSIMD( v.x, ReplicateSIMD( d.x ) ), MulSIMD( v.y, ReplicateSIMD( d.y ) ) ),
		MulSIMD( v.z, ReplicateSIMD( d.z ) ) );
}

// e^t per lane, in double precision and rounded back.
SIMDFloat4 ExpLanes( SIMDFloat4 t )
{
	alignas( 16 ) float f[4];
	StoreQuad( f, t );
	for ( float &x : f )
		x = float( std::exp( double( x ) ) );
	return LoadQuad( f );
}

// The gradients divide by columns - 1 and rows - 1, so a single column or row would divide by
// zero.
bool CheckGradientExtent( const CSOAContainer &c, const char *pszOp )
{
	bool bOk = c.m_nCols >= 2 && c.m_nRows >= 2 && c.m_nSlices >= 1;
	AssertMsg( bOk, "CSOAContainer::%s: a gradient needs at least two columns and two rows (%d x %d x %d)\n", pszOp, c.m_nCols,
		c.m_nRows, c.m_nSlices );
	return bOk;
}

// Fills one row of quads from L to R across the real columns.
void GradientRow( float *pRow, int nQuads, float flLeft, float flRight, float flColRecip )
{
	// Five columns from 0 to 1 give a step of 0.25: the first quad is 0, 0.25, 0.5, 0.75 and the
	// second starts at 1. Its padding lanes carry the slope on past flRight.
	float flStep = ( flRight - flLeft ) * flColRecip;
	alignas( 16 ) float f[4];
	f[0] = flLeft;
	f[1] = f[0] + flStep;
	f[2] = f[1] + flStep;
	f[3] = f[2] + flStep;
	SIMDFloat4 v = LoadQuad( f );
	SIMDFloat4 step4 = ReplicateSIMD( 4.0f * flStep );
	for ( int q = 0; q < nQuads; ++q )
	{
		StoreQuad( pRow + 4 * q, v );
		v = AddSIMD( v, step4 );
	}
}

} // namespace

// Interleaves three float attributes into groups, a quad of each at a time. Every check comes
// before the first write, so a failed one leaves the destination untouched.
void CSOAContainer::PackVectorAttrFrom( const CSOAContainer &src, int nVectorAttr, int nSrcAttrX, int nSrcAttrY, int nSrcAttrZ )
{
	static const char *s_pszOp = "PackVectorAttrFrom";
	if ( !SOA_CheckDataAttr( *this, nVectorAttr, SOA_ATTR_VECTOR, s_pszOp ) ||
		!SOA_CheckDataAttr( src, nSrcAttrX, SOA_ATTR_FLOAT, s_pszOp ) || !SOA_CheckDataAttr( src, nSrcAttrY, SOA_ATTR_FLOAT, s_pszOp ) ||
		!SOA_CheckDataAttr( src, nSrcAttrZ, SOA_ATTR_FLOAT, s_pszOp ) || !SOA_CheckSameExtent( *this, src, s_pszOp ) )
		return;
	float *pDst = FloatData( *this, nVectorAttr );
	const float *px = FloatData( src, nSrcAttrX ), *py = FloatData( src, nSrcAttrY ), *pz = FloatData( src, nSrcAttrZ );
	size_t n = NumQuadsInAttr();
	for ( size_t i = 0; i < n; ++i, pDst += 12, px += 4, py += 4, pz += 4 )
		StoreGroup( pDst, VectorQuad_t{ LoadQuad( px ), LoadQuad( py ), LoadQuad( pz ) } );
}

// The inverse of PackVectorAttrFrom: each group is split into its three quads, one for each float
// attribute of this container.
void CSOAContainer::UnpackVectorAttrFrom( const CSOAContainer &src, int nSrcVectorAttr, int nAttrX, int nAttrY, int nAttrZ )
{
	static const char *s_pszOp = "UnpackVectorAttrFrom";
	if ( !SOA_CheckDataAttr( src, nSrcVectorAttr, SOA_ATTR_VECTOR, s_pszOp ) ||
		!SOA_CheckDataAttr( *this, nAttrX, SOA_ATTR_FLOAT, s_pszOp ) || !SOA_CheckDataAttr( *this, nAttrY, SOA_ATTR_FLOAT, s_pszOp ) ||
		!SOA_CheckDataAttr( *this, nAttrZ, SOA_ATTR_FLOAT, s_pszOp ) || !SOA_CheckSameExtent( *this, src, s_pszOp ) )
		return;
	const float *pSrc = FloatData( src, nSrcVectorAttr );
	float *px = FloatData( *this, nAttrX ), *py = FloatData( *this, nAttrY ), *pz = FloatData( *this, nAttrZ );
	size_t n = NumQuadsInAttr();
	for ( size_t i = 0; i < n; ++i, pSrc += 12, px += 4, py += 4, pz += 4 )
	{
		VectorQuad_t v = LoadGroup( pSrc );
		StoreQuad( px, v.x );
		StoreQuad( py, v.y );
		StoreQuad( pz, v.z );
	}
}

// Each group is loaded whole before it is stored, so source and destination may be the same
// attribute.
void CSOAContainer::ScaleVectorAttrFrom( const CSOAContainer &src, int nSrcVectorAttr, int nVectorAttr, const Vector &scale )
{
	static const char *s_pszOp = "ScaleVectorAttrFrom";
	if ( !SOA_CheckDataAttr( src, nSrcVectorAttr, SOA_ATTR_VECTOR, s_pszOp ) ||
		!SOA_CheckDataAttr( *this, nVectorAttr, SOA_ATTR_VECTOR, s_pszOp ) || !SOA_CheckSameExtent( *this, src, s_pszOp ) )
		return;
	const float *pSrc = FloatData( src, nSrcVectorAttr );
	float *pDst = FloatData( *this, nVectorAttr );
	SIMDFloat4 sx = ReplicateSIMD( scale.x ), sy = ReplicateSIMD( scale.y ), sz = ReplicateSIMD( scale.z );
	size_t n = NumQuadsInAttr();
	for ( size_t i = 0; i < n; ++i, pSrc += 12, pDst += 12 )
	{
		VectorQuad_t v = LoadGroup( pSrc );
		StoreGroup( pDst, VectorQuad_t{ MulSIMD( v.x, sx ), MulSIMD( v.y, sy ), MulSIMD( v.z, sz ) } );
	}
}

// The destination is also the first factor, so its old contents matter and the product replaces
// them.
void CSOAContainer::MultiplyVectorAttrBy( const CSOAContainer &src, int nSrcVectorAttr, int nVectorAttr )
{
	static const char *s_pszOp = "MultiplyVectorAttrBy";
	if ( !SOA_CheckDataAttr( src, nSrcVectorAttr, SOA_ATTR_VECTOR, s_pszOp ) ||
		!SOA_CheckDataAttr( *this, nVectorAttr, SOA_ATTR_VECTOR, s_pszOp ) || !SOA_CheckSameExtent( *this, src, s_pszOp ) )
		return;
	const float *pSrc = FloatData( src, nSrcVectorAttr );
	float *pDst = FloatData( *this, nVectorAttr );
	size_t n = NumQuadsInAttr();
	for ( size_t i = 0; i < n; ++i, pSrc += 12, pDst += 12 )
	{
		VectorQuad_t a = LoadGroup( pDst ), b = LoadGroup( pSrc );
		StoreGroup( pDst, VectorQuad_t{ MulSIMD( a.x, b.x ), MulSIMD( a.y, b.y ), MulSIMD( a.z, b.z ) } );
	}
}

void CSOAContainer::FillVectorAttr( int nVectorAttr, const Vector &v )
{
	if ( !SOA_CheckReadableAttr( *this, nVectorAttr, SOA_ATTR_VECTOR, "FillVectorAttr" ) )
		return;
	VectorQuad_t q = { ReplicateSIMD( v.x ), ReplicateSIMD( v.y ), ReplicateSIMD( v.z ) };
	float *p = FloatData( *this, nVectorAttr );
	// Without the per-element bit the attribute gets a single group, so the quad count must not be
	// used for it.
	size_t n = HasPerElementBit( nVectorAttr ) ? NumQuadsInAttr() : 1;
	for ( size_t i = 0; i < n; ++i, p += 12 )
		StoreGroup( p, q );
}

// Works in place, four vectors at a time, multiplying each by its reciprocal length instead of
// dividing by a square root.
void CSOAContainer::NormalizeVectorAttr( int nVectorAttr )
{
	if ( !SOA_CheckDataAttr( *this, nVectorAttr, SOA_ATTR_VECTOR, "NormalizeVectorAttr" ) )
		return;
	float *p = FloatData( *this, nVectorAttr );
	size_t n = NumQuadsInAttr();
	for ( size_t i = 0; i < n; ++i, p += 12 )
	{
		VectorQuad_t v = LoadGroup( p );
		SIMDFloat4 l = AddSIMD( AddSIMD( MulSIMD( v.x, v.x ), MulSIMD( v.y, v.y ) ), MulSIMD( v.z, v.z ) );
		SIMDFloat4 e = ReciprocalSqrtEstSIMD( l );
		// One Newton-Raphson step, e * (3 - l * e * e) / 2, sharpens the estimate of 1 / sqrt( l
		// ). For l = 4 and an estimate of 0.49 it gives about 0.4997, against an exact 0.5.
		SIMDFloat4 s = MulSIMD( MulSIMD( e, SubSIMD( g_SimdThree, MulSIMD( MulSIMD( l, e ), e ) ) ), g_SimdHalf );
		StoreGroup( p, VectorQuad_t{ MulSIMD( v.x, s ), MulSIMD( v.y, s ), MulSIMD( v.z, s ) } );
	}
}

// Takes the mean and the mean of squares from src: the values 1 and 5 have mean 3 and mean square
// 13, so the variance is 4 and the result 2 times flScale.
void CSOAContainer::StandardDeviationFrom( int nMeanAttr, int nSquareAttr, const CSOAContainer &src, int nAttr, float flScale )
{
	static const char *s_pszOp = "StandardDeviationFrom";
	if ( !SOA_CheckDataAttr( src, nMeanAttr, SOA_ATTR_FLOAT, s_pszOp ) || !SOA_CheckDataAttr( src, nSquareAttr, SOA_ATTR_FLOAT, s_pszOp ) ||
		!SOA_CheckDataAttr( *this, nAttr, SOA_ATTR_FLOAT, s_pszOp ) || !SOA_CheckSameExtent( *this, src, s_pszOp ) )
		return;
	SIMDFloat4 scale = ReplicateSIMD( flScale );
	for ( int z = 0; z < m_nSlices; ++z )
	{
		for ( int y = 0; y < m_nRows; ++y )
		{
			const float *pm = src.RowPtrFloat( nMeanAttr, y, z ), *pq = src.RowPtrFloat( nSquareAttr, y, z );
			float *pd = RowPtrFloat( nAttr, y, z );
			for ( int q = 0; q < m_nQuadsPerRow; ++q )
			{
				SIMDFloat4 m = LoadQuad( pm + 4 * q );
				// For nearly constant data rounding can put the mean square just below the squared
				// mean; the floor of zero keeps the root from giving NaN.
				SIMDFloat4 var = MaxSIMD( g_SimdZero, SubSIMD( LoadQuad( pq + 4 * q ), MulSIMD( m, m ) ) );
				StoreQuad( pd + 4 * q, MulSIMD( SqrtSIMD( var ), scale ) );
			}
		}
	}
}

// Maps each random value r to r * ( flMax - flMin ) + flMin, so r = 0 gives flMin and r = 0.5 the
// middle of the range.
void CSOAContainer::RandomizeAttr( int nAttr, float flMin, float flMax )
{
	if ( !SOA_CheckDataAttr( *this, nAttr, SOA_ATTR_FLOAT, "RandomizeAttr" ) )
		return;
	SIMDFloat4 range = ReplicateSIMD( flMax - flMin ), lo = ReplicateSIMD( flMin );
	float *p = FloatData( *this, nAttr );
	size_t n = NumQuadsInAttr();
	// Taken after the check, so the early return has no context to give back; the release below
	// must stay paired with it.
	int nContext = AcquireSIMDRandomContext();
	for ( size_t i = 0; i < n; ++i, p += 4 )
		StoreQuad( p, AddSIMD( MulSIMD( SIMDRandomFloats( nContext ), range ), lo ) );
	ReleaseSIMDRandomContext( nContext );
}

// The first digit of a corner is its column end and the second its row end: c10 is the last column
// of row 0, c01 the first column of the last row.
void CSOAContainer::FillAttrWithGradient( int nAttr, float c00, float c10, float c01, float c11 )
{
	static const char *s_pszOp = "FillAttrWithGradient";
	if ( !SOA_CheckDataAttr( *this, nAttr, SOA_ATTR_FLOAT, s_pszOp ) || !CheckGradientExtent( *this, s_pszOp ) )
		return;
	float flRowRecip = 1.0f / float( m_nRows - 1 ), flColRecip = 1.0f / float( m_nCols - 1 );
	// The end values of the current row, moved by a fixed amount per row: with 3 rows, c00 = 0 and
	// c01 = 1 the left end runs 0, 0.5, 1.
	float flLeft = c00, flRight = c10;
	for ( int y = 0; y < m_nRows; ++y )
	{
		GradientRow( RowPtrFloat( nAttr, y, 0 ), m_nQuadsPerRow, flLeft, flRight, flColRecip );
		flLeft += ( c01 - c00 ) * flRowRecip;
		flRight += ( c11 - c10 ) * flRowRecip;
	}
}

// The same scheme as FillAttrWithGradient, run separately for x, y and z.
void CSOAContainer::FillVectorAttrWithGradient( int nVectorAttr, const Vector &c00, const Vector &c10, const Vector &c01,
	const Vector &c11 )
{
	static const char *s_pszOp = "FillVectorAttrWithGradient";
	if ( !SOA_CheckDataAttr( *this, nVectorAttr, SOA_ATTR_VECTOR, s_pszOp ) || !CheckGradientExtent( *this, s_pszOp ) )
		return;
	float flRowRecip = 1.0f / float( m_nRows - 1 ), flColRecip = 1.0f / float( m_nCols - 1 );
	// One component at a time into a scratch row, then spread into the groups.
	alignas( 16 ) float scratch[3][4];
	for ( int c = 0; c < 3; ++c )
	{
		float flLeft = c00[c], flRight = c10[c];
		for ( int y = 0; y < m_nRows; ++y )
		{
			float *pRow = RowPtrFloat( nVectorAttr, y, 0 );
			float flStep = ( flRight - flLeft ) * flColRecip;
			scratch[c][0] = flLeft;
			scratch[c][1] = scratch[c][0] + flStep;
			scratch[c][2] = scratch[c][1] + flStep;
			scratch[c][3] = scratch[c][2] + flStep;
			SIMDFloat4 v = LoadQuad( scratch[c] ), step4 = ReplicateSIMD( 4.0f * flStep );
			for ( int q = 0; q < m_nQuadsPerRow; ++q )
			{
				// Component c of group q: y (c = 1) of group 2 starts at float 28 of the row.
				StoreQuad( pRow + 12 * q + 4 * c, v );
				v = AddSIMD( v, step4 );
			}
			flLeft += ( c01[c] - c00[c] ) * flRowRecip;
			flRight += ( c11[c] - c10[c] ) * flRowRecip;
		}
	}
}

// Compares squared distances, which order the same as distances and need no root. The results stay
// -1 when the attribute is refused or no column qualifies.
void CSOAContainer::FindClosestVector( int nVectorAttr, const Vector &target, int *pX, int *pY, int *pZ ) const
{
	float flBest = FLT_MAX;
	int nBestX = -1, nBestY = -1, nBestZ = -1;
	if ( SOA_CheckDataAttr( *this, nVectorAttr, SOA_ATTR_VECTOR, "FindClosestVector" ) )
	{
		VectorQuad_t t = { ReplicateSIMD( target.x ), ReplicateSIMD( target.y ), ReplicateSIMD( target.z ) };
		// Indexed by the columns left over in the last quad, 2 for 6 columns and 0 for 8. It keeps
		// padding cells, which are not real columns, from winning.
		SIMDFloat4 lastMask = g_SOALastQuadMasks[m_nCols & 3];
		for ( int z = 0; z < m_nSlices; ++z )
		{
			for ( int y = 0; y < m_nRows; ++y )
			{
				const float *pRow = RowPtrFloat( nVectorAttr, y, z );
				// Each lane keeps its own best over every fourth column of the row, and starts at
				// column -1, meaning nothing found yet.
				SIMDFloat4 best = ReplicateSIMD( FLT_MAX ), bestCol = g_SimdMinusOne;
				SIMDFloat4 col = g_SimdLaneIndex;
				for ( int q = 0; q < m_nQuadsPerRow; ++q, col = AddSIMD( col, g_SimdFour ) )
				{
					VectorQuad_t v = LoadGroup( pRow + 12 * q );
					SIMDFloat4 dx = SubSIMD( v.x, t.x ), dy = SubSIMD( v.y, t.y ), dz = SubSIMD( v.z, t.z );
					SIMDFloat4 d = AddSIMD( MulSIMD( dx, dx ), AddSIMD( MulSIMD( dy, dy ), MulSIMD( dz, dz ) ) );
					// A strict test: a NaN distance never passes, and within a lane an equal
					// distance leaves the earlier column in place.
					SIMDFloat4 closer = CmpLtSIMD( d, best );
					if ( q == m_nQuadsPerRow - 1 )
						closer = AndSIMD( closer, lastMask );
					best = MaskedAssign( closer, d, best );
					bestCol = MaskedAssign( closer, col, bestCol );
				}
				// Ties go to the lower lane, so the earlier column wins.
				float d[4], c[4];
				for ( int i = 0; i < 4; ++i )
				{
					d[i] = SubFloat( best, i );
					c[i] = SubFloat( bestCol, i );
				}
				// Two pairwise contests, then a final: distances 5, 2, 7, 1 give a = 1, b = 3 and
				// m = 3.
				int a = d[1] < d[0] ? 1 : 0;
				int b = d[3] < d[2] ? 3 : 2;
				int m = d[b] < d[a] ? b : a;
				// Strict again, so an equal distance in a later row or slice does not replace the
				// first; the column test drops a lane that found nothing.
				if ( d[m] < flBest && c[m] >= 0.0f )
				{
					flBest = d[m];
					nBestX = int( c[m] );
					nBestY = y;
					nBestZ = z;
				}
			}
		}
	}
	// Each output is optional, and is written even after a failed check, when it receives -1.
	if ( pX )
		*pX = nBestX;
	if ( pY )
		*pY = nBestY;
	if ( pZ )
		*pZ = nBestZ;
}

// Adds flAmplitude * e^( v . d ) to what the float attribute already holds, so it needs a starting
// value and repeated calls sum several lobes. A dot product of 0 adds exactly flAmplitude.
void CSOAContainer::AddExpLobe( int nSrcVectorAttr, int nFloatAttr, float flAmplitude, const Vector &d )
{
	static const char *s_pszOp = "AddExpLobe";
	if ( !SOA_CheckDataAttr( *this, nSrcVectorAttr, SOA_ATTR_VECTOR, s_pszOp ) ||
		!SOA_CheckDataAttr( *this, nFloatAttr, SOA_ATTR_FLOAT, s_pszOp ) )
		return;
	const float *pSrc = FloatData( *this, nSrcVectorAttr );
	float *pDst = FloatData( *this, nFloatAttr );
	SIMDFloat4 amp = ReplicateSIMD( flAmplitude );
	size_t n = NumQuadsInAttr();
	for ( size_t i = 0; i < n; ++i, pSrc += 12, pDst += 4 )
		StoreQuad( pDst, AddSIMD( LoadQuad( pDst ), MulSIMD( amp, ExpLanes( Dot( LoadGroup( pSrc ), d ) ) ) ) );
}

// The three channels share one exponential and differ only in amplitude, so it is evaluated once
// per vector.
void CSOAContainer::AddExpLobeColor( int nSrcVectorAttr, int nVectorAttr, const Vector &amplitude, const Vector &d )
{
	static const char *s_pszOp = "AddExpLobeColor";
	if ( !SOA_CheckDataAttr( *this, nSrcVectorAttr, SOA_ATTR_VECTOR, s_pszOp ) ||
		!SOA_CheckDataAttr( *this, nVectorAttr, SOA_ATTR_VECTOR, s_pszOp ) )
		return;
	const float *pSrc = FloatData( *this, nSrcVectorAttr );
	float *pDst = FloatData( *this, nVectorAttr );
	SIMDFloat4 ax = ReplicateSIMD( amplitude.x ), ay = ReplicateSIMD( amplitude.y ), az = ReplicateSIMD( amplitude.z );
	size_t n = NumQuadsInAttr();
	for ( size_t i = 0; i < n; ++i, pSrc += 12, pDst += 12 )
	{
		SIMDFloat4 e = ExpLanes( Dot( LoadGroup( pSrc ), d ) );
		VectorQuad_t v = LoadGroup( pDst );
		StoreGroup( pDst, VectorQuad_t{ AddSIMD( v.x, MulSIMD( ax, e ) ), AddSIMD( v.y, MulSIMD( ay, e ) ), AddSIMD( v.z, MulSIMD( az, e ) ) } );
	}
}
