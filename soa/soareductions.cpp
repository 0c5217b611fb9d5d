// Reductions over a float attribute: sum, average, extremes, range normalisation and
// the mean squared difference of two attributes.
#include <algorithm>
#include <cfloat>

#include "plin0/dbg.h"
#include "soa/soacheck.h"
#include "soa/soacontainer.h"
#include "soa/soalanes.h"

namespace
{

enum class Reduce
{
	Sum,
	Max,
	Min
};

// The caller has checked the attribute. Lanes are combined in a fixed order, so
// the result does not depend on anything but the cells.
template <Reduce OP>
float SIMDReduceAttr( const CSOAContainer &c, int nAttr, SIMDFloat4 seed )
{
	if ( !c.HasPerElementBit( nAttr ) )
		return SubFloat( seed, 0 );
	SIMDFloat4 acc = seed;
	// With 6 columns a row has two quads and 6 & 3 = 2, so only lanes 0 and 1 of the second quad
	// count. With 8 columns the index is 0 and the last quad counts in full.
	SIMDFloat4 lastMask = g_SOALastQuadMasks[c.m_nCols & 3];
	int nQuads = c.m_nQuadsPerRow;
	for ( int z = 0; z < c.m_nSlices; ++z )
	{
		for ( int y = 0; y < c.m_nRows; ++y )
		{
			const float *pRow = c.RowPtrFloat( nAttr, y, z );
			for ( int q = 0; q < nQuads; ++q )
			{
				SIMDFloat4 v = LoadQuad( pRow + 4 * q );
				SIMDFloat4 next;
				if constexpr ( OP == Reduce::Sum )
					next = AddSIMD( acc, v );
				else if constexpr ( OP == Reduce::Max )
					next = MaxSIMD( acc, v );
				else
					next = MinSIMD( acc, v );
				// Masked-out lanes keep the accumulator they had before this quad, which works
				// alike for sum, maximum and minimum without needing a neutral value in the
				// padding.
				acc = ( q == nQuads - 1 ) ? MaskedAssign( lastMask, next, acc ) : next;
			}
		}
	}
	float l0 = SubFloat( acc, 0 ), l1 = SubFloat( acc, 1 ), l2 = SubFloat( acc, 2 ), l3 = SubFloat( acc, 3 );
	if constexpr ( OP == Reduce::Sum )
		return ( l0 + l1 ) + ( l2 + l3 );
	else if constexpr ( OP == Reduce::Max )
		return std::max( std::max( l0, l1 ), std::max( l2, l3 ) );
	else
		return std::min( std::min( l0, l1 ), std::min( l2, l3 ) );
}

float CellCount( const CSOAContainer &c )
{
	// The cast on the first factor makes the whole product 64-bit: 4096 x 4096 x 256 cells is
	// 2^32, which would not fit an int.
	return float( int64_t( c.m_nCols ) * c.m_nRows * c.m_nSlices );
}

float ConstantValue( const CSOAContainer &c, int nAttr )
{
	// Reads the first of the four stored values and lets it stand for the whole plane.
	return *reinterpret_cast<const float *>( c.m_pAttrData[nAttr] );
}

} // namespace

float CSOAContainer::SumAttrValue( int nAttr ) const
{
	if ( !SOA_CheckReadableAttr( *this, nAttr, SOA_ATTR_FLOAT, "SumAttrValue" ) )
		return 0.0f;
	// Every cell shares the constant, so the sum is a product: 0.5 over 4 x 2 x 1 cells gives 4.
	if ( !HasPerElementBit( nAttr ) )
		return ConstantValue( *this, nAttr ) * CellCount( *this );
	return SIMDReduceAttr<Reduce::Sum>( *this, nAttr, g_SimdZero );
}

float CSOAContainer::AverageAttrValue( int nAttr ) const
{
	if ( !SOA_CheckReadableAttr( *this, nAttr, SOA_ATTR_FLOAT, "AverageAttrValue" ) )
		return 0.0f;
	if ( !HasPerElementBit( nAttr ) )
		return ConstantValue( *this, nAttr );
	return SIMDReduceAttr<Reduce::Sum>( *this, nAttr, g_SimdZero ) / CellCount( *this );
}

float CSOAContainer::MaxAttrValue( int nAttr ) const
{
	if ( !SOA_CheckReadableAttr( *this, nAttr, SOA_ATTR_FLOAT, "MaxAttrValue" ) )
		return 0.0f;
	if ( !HasPerElementBit( nAttr ) )
		return ConstantValue( *this, nAttr );
	// The seed is the lowest finite float, so any larger cell value replaces it, negative ones
	// included. A container with no cells returns the seed itself; MinAttrValue mirrors this with
	// FLT_MAX.
	return SIMDReduceAttr<Reduce::Max>( *this, nAttr, ReplicateSIMD( -FLT_MAX ) );
}

float CSOAContainer::MinAttrValue( int nAttr ) const
{
	if ( !SOA_CheckReadableAttr( *this, nAttr, SOA_ATTR_FLOAT, "MinAttrValue" ) )
		return 0.0f;
	if ( !HasPerElementBit( nAttr ) )
		return ConstantValue( *this, nAttr );
	return SIMDReduceAttr<Reduce::Min>( *this, nAttr, ReplicateSIMD( FLT_MAX ) );
}

// Maps the attribute linearly so that its smallest cell becomes 0 and its largest 1. With values
// from 2 to 6 the shift is -2 and the scale 0.25, so 3 becomes 0.25.
void CSOAContainer::RangeNormalizeAttr( int nAttr )
{
	if ( !SOA_CheckDataAttr( *this, nAttr, SOA_ATTR_FLOAT, "RangeNormalizeAttr" ) )
		return;
	// Both extremes must be read before the loop, which overwrites the data they are taken from.
	float flLo = MinAttrValue( nAttr );
	float flHi = MaxAttrValue( nAttr );
	SIMDFloat4 shift = ReplicateSIMD( -flLo );
	// When all cells are equal the range is zero and the division has to be avoided. The shift
	// alone then turns every cell into 0.
	bool bScale = flHi > flLo;
	SIMDFloat4 scale = ReplicateSIMD( bScale ? 1.0f / ( flHi - flLo ) : 1.0f );
	float *p = reinterpret_cast<float *>( m_pAttrData[nAttr] );
	size_t nQuads = NumQuadsInAttr();
	// The loop covers padding lanes too, though the extremes ignored them, so padding may end up
	// outside 0..1.
	for ( size_t i = 0; i < nQuads; ++i, p += 4 )
	{
		SIMDFloat4 v = AddSIMD( LoadQuad( p ), shift );
		if ( bScale )
			v = MulSIMD( v, scale );
		StoreQuad( p, v );
	}
}

float MeanSquaredAttrDifference( const CSOAAttributeReference &a, const CSOAAttributeReference &b )
{
	static const char *s_pszOp = "MeanSquaredAttrDifference";
	bool bRefs = a.m_pContainer && b.m_pContainer;
	AssertMsg( bRefs, "CSOAContainer::%s: null container\n", s_pszOp );
	// Failures return 0, which is also the result for identical attributes, so a caller cannot
	// tell the two apart from the value.
	if ( !bRefs )
		return 0.0f;
	const CSOAContainer &ca = *a.m_pContainer, &cb = *b.m_pContainer;
	if ( !SOA_CheckDataAttr( ca, a.m_nAttribute, SOA_ATTR_FLOAT, s_pszOp ) ||
		!SOA_CheckDataAttr( cb, b.m_nAttribute, SOA_ATTR_FLOAT, s_pszOp ) || !SOA_CheckSameExtent( ca, cb, s_pszOp ) )
		return 0.0f;
	const float *pa = reinterpret_cast<const float *>( ca.m_pAttrData[a.m_nAttribute] );
	const float *pb = reinterpret_cast<const float *>( cb.m_pAttrData[b.m_nAttribute] );
	size_t nQuads = size_t( ca.m_nRows ) * size_t( ca.m_nSlices ) * size_t( ca.m_nQuadsPerRow );
	SIMDFloat4 acc = g_SimdZero;
	for ( size_t i = 0; i < nQuads; ++i, pa += 4, pb += 4 )
	{
		SIMDFloat4 d = SubSIMD( LoadQuad( pa ), LoadQuad( pb ) );
		acc = AddSIMD( acc, MulSIMD( d, d ) );
	}
	float flSum = ( SubFloat( acc, 0 ) + SubFloat( acc, 1 ) ) + ( SubFloat( acc, 2 ) + SubFloat( acc, 3 ) );
	return flSum / float( int64_t( ca.m_nCols ) * ca.m_nRows * ca.m_nSlices );
}
