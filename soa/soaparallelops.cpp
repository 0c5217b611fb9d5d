// Parallel attribute operations: fill, copy, vector normalisation and the sRGB
// conversions. Each is a driver that cuts the rows into blocks and queues one job per
// block, and a row kernel that does the work for a band of rows of a range of slices.
#include <cfloat>
#include <cstring>

#include "math/colorspace.h"
#include "plin0/dbg.h"
#include "soa/soacheck.h"
#include "soa/soacontainer.h"
#include "soa/soalanes.h"
#include "soa/soarowjobs.h"

namespace
{

// Start of a band of rows of one slice: its quads are consecutive, row after row.
float *BandPtr( const CSOAContainer &c, int nAttr, int nFirstRow, int nSlice )
{
	// Only rows within one slice are taken as contiguous, so a kernel calls this again for each
	// slice and then walks the band with one running pointer.
	return c.RowPtrFloat( nAttr, nFirstRow, nSlice );
}

// Four vectors at once: lane i of x, y and z belongs to the same cell, so each operation on the
// three members treats four cells independently.
struct Vec3Quad_t
{
	SIMDFloat4 x, y, z;
};

// n = e (3 - l e e) / 2 with e the estimate of 1 / sqrt( l ), and the lanes where l is
// below the single-precision epsilon.
SIMDFloat4 NormalizeScale( const Vec3Quad_t &v, SIMDFloat4 *pDegenerate )
{
	// This is the squared length, so the cut-off applies to the square: with FLT_EPSILON near
	// 1.19e-7, vectors shorter than about 0.000345 count as degenerate.
	SIMDFloat4 l = AddSIMD( AddSIMD( MulSIMD( v.x, v.x ), MulSIMD( v.y, v.y ) ), MulSIMD( v.z, v.z ) );
	*pDegenerate = CmpLtSIMD( l, ReplicateSIMD( FLT_EPSILON ) );
	// A lane with l = 0 has no finite reciprocal root, and its scale is unusable. The caller must
	// therefore replace every lane flagged in pDegenerate and not multiply through it.
	return RefinedReciprocalSqrt( l );
}

// Normalises in place, whole quads at a time, padding lanes included. ENCODED means components are
// stored in 0..1 and stand for -1..1. For example, encoded (0.5, 0.5, 0.75) decodes to (0, 0,
// 0.5), l is 0.25, the scale is about 2, and the result (0, 0, 1) is stored as (0.5, 0.5, 1).
template <bool ENCODED>
void NormalizeRows( CSOAContainer &c, int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, int ax, int ay, int az,
	const Vector &vDefault, bool bZeroIsDefault )
{
	const char *pszOp = ENCODED ? "NormalizeEncodedVectorRows" : "NormalizeVectorRows";
	// The kernel checks its own arguments because it is reached both directly and through queued
	// jobs. All tests come before the first store, so a rejected band leaves the data as it was.
	if ( !SOA_CheckDataAttr( c, ax, SOA_ATTR_FLOAT, pszOp ) || !SOA_CheckDataAttr( c, ay, SOA_ATTR_FLOAT, pszOp ) ||
		!SOA_CheckDataAttr( c, az, SOA_ATTR_FLOAT, pszOp ) || !SOA_CheckRowBand( c, nFirstRow, nRows, nFirstSlice, nEndSlice, pszOp ) )
		return;
	Vec3Quad_t def = { ReplicateSIMD( vDefault.x ), ReplicateSIMD( vDefault.y ), ReplicateSIMD( vDefault.z ) };
	// Widened before multiplying so that a large band cannot overflow int. Three rows of two quads
	// give six consecutive quads in each slice.
	size_t nQuads = size_t( nRows ) * size_t( c.m_nQuadsPerRow );
	for ( int z = nFirstSlice; z < nEndSlice; ++z )
	{
		float *px = BandPtr( c, ax, nFirstRow, z ), *py = BandPtr( c, ay, nFirstRow, z ), *pz = BandPtr( c, az, nFirstRow, z );
		for ( size_t q = 0; q < nQuads; ++q, px += 4, py += 4, pz += 4 )
		{
			// The values as read are kept beside the decoded ones, because the test for an
			// all-zero cell further down has to see the stored form.
			Vec3Quad_t stored = { LoadQuad( px ), LoadQuad( py ), LoadQuad( pz ) };
			Vec3Quad_t v = stored;
			if constexpr ( ENCODED )
			{
				v.x = SubSIMD( MulSIMD( stored.x, g_SimdTwo ), g_SimdOne );
				v.y = SubSIMD( MulSIMD( stored.y, g_SimdTwo ), g_SimdOne );
				v.z = SubSIMD( MulSIMD( stored.z, g_SimdTwo ), g_SimdOne );
			}
			SIMDFloat4 degenerate;
			SIMDFloat4 n = NormalizeScale( v, &degenerate );
			// An encoded zero triple decodes to (-1, -1, -1) with l = 3, so the length test does
			// not catch it. Without this step such a cell would become a diagonal unit vector,
			// stored as about 0.21 in each component. The unencoded variant ignores the flag,
			// since there a zero triple is already degenerate.
			if ( ENCODED && bZeroIsDefault )
			{
				SIMDFloat4 allZero = AndSIMD( AndSIMD( CmpEqSIMD( stored.x, g_SimdZero ), CmpEqSIMD( stored.y, g_SimdZero ) ),
					CmpEqSIMD( stored.z, g_SimdZero ) );
				degenerate = OrSIMD( degenerate, allZero );
			}
			// The default goes in before the encoding step, so vDefault is given in the signed
			// -1..1 form for both variants. It is written as passed, without being normalised.
			Vec3Quad_t r = { MaskedAssign( degenerate, def.x, MulSIMD( v.x, n ) ), MaskedAssign( degenerate, def.y, MulSIMD( v.y, n ) ),
				MaskedAssign( degenerate, def.z, MulSIMD( v.z, n ) ) };
			if constexpr ( ENCODED )
			{
				// Inverse of the decoding above: -1 becomes 0, 0 becomes 0.5 and 1 becomes 1.
				r.x = AddSIMD( MulSIMD( r.x, g_SimdHalf ), g_SimdHalf );
				r.y = AddSIMD( MulSIMD( r.y, g_SimdHalf ), g_SimdHalf );
				r.z = AddSIMD( MulSIMD( r.z, g_SimdHalf ), g_SimdHalf );
			}
			StoreQuad( px, r.x );
			StoreQuad( py, r.y );
			StoreQuad( pz, r.z );
		}
	}
}

// A band of whole quads converted four lanes at a time.
template <SIMDFloat4 ( *CONVERT )( SIMDFloat4 )>
void ConvertQuads( float *pd, const float *ps, size_t nValues )
{
	// Advances by four regardless of the remainder, so nValues must be a multiple of four and both
	// pointers must be aligned for quad loads. ConvertRows meets the first condition by passing
	// nQuads * 4.
	for ( size_t i = 0; i < nValues; i += 4, ps += 4, pd += 4 )
		StoreQuad( pd, CONVERT( LoadQuad( ps ) ) );
}

// CONVERT takes destination, source and a count of floats, and is called once per slice for the
// whole band. Source and destination may be the same attribute, which is how SRGBGammaToLinear
// uses it.
template <void ( *CONVERT )( float *, const float *, size_t )>
void ConvertRows( CSOAContainer &dst, CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, int nFirstRow, int nRows, int nFirstSlice,
	int nEndSlice, const char *pszOp )
{
	bool bSrc = pSrc != nullptr;
	AssertMsg( bSrc, "CSOAContainer::%s: null source\n", pszOp );
	// The null test must stay first: the short-circuit keeps *pSrc from being evaluated for a null
	// source. Equal extents matter because the quad count comes from dst alone and is then used to
	// walk the source too.
	if ( !bSrc || !SOA_CheckDataAttr( *pSrc, nSrcAttr, SOA_ATTR_FLOAT, pszOp ) ||
		!SOA_CheckDataAttr( dst, nDstAttr, SOA_ATTR_FLOAT, pszOp ) || !SOA_CheckSameExtent( dst, *pSrc, pszOp ) ||
		!SOA_CheckRowBand( dst, nFirstRow, nRows, nFirstSlice, nEndSlice, pszOp ) )
		return;
	size_t nQuads = size_t( nRows ) * size_t( dst.m_nQuadsPerRow );
	for ( int z = nFirstSlice; z < nEndSlice; ++z )
		CONVERT( BandPtr( dst, nDstAttr, nFirstRow, z ), BandPtr( *pSrc, nSrcAttr, nFirstRow, z ), nQuads * 4 );
}

} // namespace

// ---- fill ----

void CSOAContainer::FillAttrRows( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, int nAttr, SIMDFloat4 value )
{
	static const char *s_pszOp = "FillAttrRows";
	if ( !SOA_CheckDataAttr( *this, nAttr, SOA_ATTR_FLOAT, s_pszOp ) ||
		!SOA_CheckRowBand( *this, nFirstRow, nRows, nFirstSlice, nEndSlice, s_pszOp ) )
		return;
	// Padding lanes are filled along with the cells, which lets the loop store whole quads without
	// a mask on the last one of a row.
	size_t nQuads = size_t( nRows ) * size_t( m_nQuadsPerRow );
	for ( int z = nFirstSlice; z < nEndSlice; ++z )
	{
		float *p = BandPtr( *this, nAttr, nFirstRow, z );
		for ( size_t q = 0; q < nQuads; ++q, p += 4 )
			StoreQuad( p, value );
	}
}

void CSOAContainer::FillAttr( int nAttr, float flValue )
{
	static const char *s_pszOp = "FillAttr";
	if ( !SOA_CheckReadableAttr( *this, nAttr, SOA_ATTR_FLOAT, s_pszOp ) )
		return;
	SIMDFloat4 value = ReplicateSIMD( flValue );
	// A constant attribute has no rows to walk. Its storage is one quad holding four copies of the
	// value, so a single store replaces the whole plane.
	if ( !HasPerElementBit( nAttr ) )
	{
		StoreQuad( m_pAttrData[nAttr], value );
		return;
	}
	if ( !SOA_CheckDataAttr( *this, nAttr, SOA_ATTR_FLOAT, s_pszOp ) )
		return;
	if ( !m_bThreaded )
	{
		FillAttrRows( 0, m_nRows, 0, m_nSlices, nAttr, value );
		return;
	}
	// Each job gets its own range of rows across all slices, so no two jobs write the same quad
	// and they need no locking.
	SOA_RunRowJobs( *this, s_pszOp, [&]( int nStart, int nCount ) {
		return CreateFunctor( this, &CSOAContainer::FillAttrRows, nStart, nCount, 0, m_nSlices, nAttr, value );
	} );
}

// ---- copy ----

void CSOAContainer::CopyAttrRows( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nDstAttr,
	int nSrcAttr )
{
	static const char *s_pszOp = "CopyAttrRows";
	bool bSrc = pSrc != nullptr;
	AssertMsg( bSrc, "CSOAContainer::%s: null source\n", s_pszOp );
	if ( !bSrc || !SOA_CheckDataAttr( *this, nDstAttr, SOA_ATTR_UNDEFINED, s_pszOp ) ||
		!SOA_CheckDataAttr( *pSrc, nSrcAttr, m_nAttrType[nDstAttr], s_pszOp ) || !SOA_CheckSameExtent( *this, *pSrc, s_pszOp ) ||
		!SOA_CheckRowBand( *this, nFirstRow, nRows, nFirstSlice, nEndSlice, s_pszOp ) )
		return;
	// The destination's row stride sizes the copy for both sides. That holds because the checks
	// above have required the same type and the same extent.
	size_t nBytes = size_t( nRows ) * m_nRowStride[nDstAttr];
	for ( int z = nFirstSlice; z < nEndSlice; ++z )
		memmove( RowPtr( nDstAttr, nFirstRow, z ), pSrc->RowPtr( nSrcAttr, nFirstRow, z ), nBytes );
}

void CSOAContainer::CopyAttrFrom( const CSOAContainer &src, int nDstAttr, int nSrcAttr )
{
	static const char *s_pszOp = "CopyAttrFrom";
	// -1 selects the source attribute with the destination's index. It has to be resolved before
	// the index checks, which would otherwise see -1.
	if ( nSrcAttr == -1 )
		nSrcAttr = nDstAttr;
	if ( !SOA_CheckAttrIndex( nDstAttr, s_pszOp ) || !SOA_CheckAttrIndex( nSrcAttr, s_pszOp ) )
		return;
	if ( m_nAttrType[nDstAttr] == SOA_ATTR_UNDEFINED )
		return;
	if ( !HasPerElementBit( nDstAttr ) )
	{
		// The four constants, whichever path: they are read from the start of the
		// source's data, which must hold at least as many bytes.
		uint64_t nBytes = 4 * AttributeTypeSize( m_nAttrType[nDstAttr] );
		if ( !SOA_CheckReadableAttr( *this, nDstAttr, SOA_ATTR_UNDEFINED, s_pszOp ) ||
			!SOA_CheckReadableAttr( src, nSrcAttr, m_nAttrType[nDstAttr], s_pszOp ) )
			return;
		bool bEnough = src.AttributeDataSize( nSrcAttr ) >= nBytes;
		AssertMsg( bEnough, "CSOAContainer::%s: source attribute %d holds fewer than four values\n", s_pszOp, nSrcAttr );
		if ( bEnough )
			memmove( m_pAttrData[nDstAttr], src.m_pAttrData[nSrcAttr], nBytes );
		return;
	}
	if ( !SOA_CheckDataAttr( *this, nDstAttr, SOA_ATTR_UNDEFINED, s_pszOp ) ||
		!SOA_CheckDataAttr( src, nSrcAttr, m_nAttrType[nDstAttr], s_pszOp ) || !SOA_CheckSameExtent( *this, src, s_pszOp ) )
		return;
	// Without threads the whole attribute is moved in one call, since type and extent are known to
	// agree. The threaded path moves the same bytes in bands of rows.
	if ( !m_bThreaded )
	{
		memmove( m_pAttrData[nDstAttr], src.m_pAttrData[nSrcAttr], AttributeDataSize( nDstAttr ) );
		return;
	}
	const CSOAContainer *pSrc = &src;
	SOA_RunRowJobs( *this, s_pszOp, [&]( int nStart, int nCount ) {
		return CreateFunctor( this, &CSOAContainer::CopyAttrRows, nStart, nCount, 0, m_nSlices, pSrc, nDstAttr, nSrcAttr );
	} );
}

// ---- vector normalisation ----

void CSOAContainer::NormalizeVectorRows( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, int nAttrX, int nAttrY, int nAttrZ,
	Vector vDefault, bool bZeroIsDefault )
{
	NormalizeRows<false>( *this, nFirstRow, nRows, nFirstSlice, nEndSlice, nAttrX, nAttrY, nAttrZ, vDefault, bZeroIsDefault );
}

void CSOAContainer::NormalizeEncodedVectorRows( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, int nAttrX, int nAttrY,
	int nAttrZ, Vector vDefault, bool bZeroIsDefault )
{
	NormalizeRows<true>( *this, nFirstRow, nRows, nFirstSlice, nEndSlice, nAttrX, nAttrY, nAttrZ, vDefault, bZeroIsDefault );
}

void CSOAContainer::Normalize3ComponentVectorInAttributes( int nAttrX, int nAttrY, int nAttrZ, bool bEncoded, bool bZeroIsDefault,
	const Vector &vDefault )
{
	// Both row methods must keep identical signatures so that one member pointer can name either.
	// This is why the unencoded one also takes bZeroIsDefault.
	auto pfnRows = bEncoded ? &CSOAContainer::NormalizeEncodedVectorRows : &CSOAContainer::NormalizeVectorRows;
	if ( !m_bThreaded )
	{
		( this->*pfnRows )( 0, m_nRows, 0, m_nSlices, nAttrX, nAttrY, nAttrZ, vDefault, bZeroIsDefault );
		return;
	}
	static const char *s_pszOp = "Normalize3ComponentVectorInAttributes";
	// The direct path leaves these checks to the kernel. Here they run before any job is queued,
	// so a bad attribute is reported once and not again by every block.
	if ( !SOA_CheckDataAttr( *this, nAttrX, SOA_ATTR_FLOAT, s_pszOp ) || !SOA_CheckDataAttr( *this, nAttrY, SOA_ATTR_FLOAT, s_pszOp ) ||
		!SOA_CheckDataAttr( *this, nAttrZ, SOA_ATTR_FLOAT, s_pszOp ) )
		return;
	SOA_RunRowJobs( *this, s_pszOp, [&]( int nStart, int nCount ) {
		return CreateFunctor( this, pfnRows, nStart, nCount, 0, m_nSlices, nAttrX, nAttrY, nAttrZ, vDefault, bZeroIsDefault );
	} );
}

// ---- sRGB ----

void CSOAContainer::SRGBGammaToLinearRows( CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, int nFirstRow, int nRows, int nFirstSlice,
	int nEndSlice )
{
	ConvertRows<SrgbGammaToLinearSIMDArray>( *this, pSrc, nSrcAttr, nDstAttr, nFirstRow, nRows, nFirstSlice, nEndSlice, "SRGBGammaToLinearRows" );
}

void CSOAContainer::LinearToSRGBGammaRows( CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, int nFirstRow, int nRows, int nFirstSlice,
	int nEndSlice )
{
	// ConvertQuads wraps the four-lane function into the array form that ConvertRows expects; the
	// opposite direction already has an array function to pass.
	ConvertRows<ConvertQuads<SrgbLinearToGammaSIMD>>( *this, pSrc, nSrcAttr, nDstAttr, nFirstRow, nRows, nFirstSlice, nEndSlice, "LinearToSRGBGammaRows" );
}

// Bit a of the mask selects attribute a. Selected attributes that are not float or have no data
// are skipped silently, so a broad mask is allowed. Constants are converted at once on the calling
// thread, while per-cell attributes are queued in blocks of rows and run together at the end.
void CSOAContainer::SRGBGammaToLinear( uint32_t nAttrMask )
{
	CCallQueue queue;
	for ( int a = 0; a < SOA_MAX_ATTRIBUTES && m_nRows > 0; ++a )
	{
		if ( !( nAttrMask & ( 1u << a ) ) || m_nAttrType[a] != SOA_ATTR_FLOAT || !m_pAttrData[a] )
			continue;
		if ( !HasPerElementBit( a ) )
		{
			// A constant plane holds one colour: its four copies convert like a quad.
			StoreQuad( m_pAttrData[a], SrgbGammaToLinearSIMD( LoadQuad( m_pAttrData[a] ) ) );
			continue;
		}
		if ( !HasPerElementData( a ) )
			continue;
		// The container is passed as its own source with the same attribute on both sides, so each
		// block converts in place. Blocks differ in rows or in attribute, so they can run in any
		// order.
		SOA_QueueRowBlocks( queue, m_nRows, [&]( int nStart, int nCount ) {
			return CreateFunctor( this, &CSOAContainer::SRGBGammaToLinearRows, this, a, a, nStart, nCount, 0, m_nSlices );
		} );
	}
	if ( m_bThreaded )
		queue.RunQueuedInParallel( "srgbgammatolinear", GetSOAThreadPool() );
	else if ( queue.Count() != 0 )
		queue.RunAllQueued();
}
