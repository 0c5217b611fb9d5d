/*
 * Validates attributes, extents and row bands before grid data is touched, and trims boxes to the
 * grid. The attribute checks build on one another: index, then type and storage, then per-element
 * layout, so the arrays are only indexed once the index has passed. The container is only read;
 * the box clip alone changes an argument.
 */
#include "soa/soacheck.h"

#include <algorithm>

#include "plin0/dbg.h"
#include "plin0/logging.h"

bool SOA_CheckAttrIndex( int nAttr, const char *pszOp )
{
	bool bOk = CSOAContainer::IsAttrIndexInRange( nAttr );
	AssertMsg( bOk, "CSOAContainer::%s: attribute index %d is outside 0..31\n", pszOp, nAttr );
	return bOk;
}

static const char *TypeName( int nType )
{
	switch ( nType )
	{
	case SOA_ATTR_FLOAT: return "float";
	case SOA_ATTR_VECTOR: return "vector";
	case SOA_ATTR_INT32: return "int32";
	case SOA_ATTR_64BIT: return "64-bit";
	default: return "undefined";
	}
}

bool SOA_CheckReadableAttr( const CSOAContainer &c, int nAttr, int nType, const char *pszOp )
{
	if ( !SOA_CheckAttrIndex( nAttr, pszOp ) )
		return false;
	int nHas = c.m_nAttrType[nAttr];
	bool bTypeOk = nHas != SOA_ATTR_UNDEFINED && ( nType == SOA_ATTR_UNDEFINED || nHas == nType );
	AssertMsg( bTypeOk, "CSOAContainer::%s: attribute %d is %s, not %s\n", pszOp, nAttr, TypeName( nHas ),
		nType == SOA_ATTR_UNDEFINED ? "defined" : TypeName( nType ) );
	if ( !bTypeOk )
		return false;
	// A constant rightly has stride 0, but a per-element attribute with stride 0 was never laid
	// out. The pointer needs its own test, since FreeStorage clears it and leaves the strides.
	bool bStored = c.m_pAttrData[nAttr] && ( !c.HasPerElementBit( nAttr ) || c.m_nElementStride[nAttr] != 0 );
	AssertMsg( bStored, "CSOAContainer::%s: attribute %d has no storage\n", pszOp, nAttr );
	return bStored;
}

bool SOA_CheckDataAttr( const CSOAContainer &c, int nAttr, int nType, const char *pszOp )
{
	if ( !SOA_CheckReadableAttr( c, nAttr, nType, pszOp ) )
		return false;
	// Type and storage have passed by now, so this fails only for a constant.
	bool bPerElement = c.HasPerElementData( nAttr );
	AssertMsg( bPerElement, "CSOAContainer::%s: attribute %d holds a constant, not per-element data\n", pszOp, nAttr );
	return bPerElement;
}

bool SOA_CheckSameExtent( const CSOAContainer &a, const CSOAContainer &b, const char *pszOp )
{
	bool bSame = a.m_nCols == b.m_nCols && a.m_nRows == b.m_nRows && a.m_nSlices == b.m_nSlices;
	AssertMsg( bSame, "CSOAContainer::%s: extents differ (%d x %d x %d and %d x %d x %d)\n", pszOp, a.m_nCols, a.m_nRows,
		a.m_nSlices, b.m_nCols, b.m_nRows, b.m_nSlices );
	return bSame;
}

bool SOA_ClipBoxToGrid( const CSOAContainer &c, IntAABB_t &box, const char *pszOp )
{
	if ( box.m_nMaxX < box.m_nMinX || box.m_nMaxY < box.m_nMinY || box.m_nMaxZ < box.m_nMinZ )
		return false;
	// With 10 columns, x from -2 to 12 becomes 0 to 9, while 12 to 15 becomes 12 to 9, an inverted
	// range that the next test catches.
	IntAABB_t clipped = { std::max( box.m_nMinX, 0 ), std::max( box.m_nMinY, 0 ), std::max( box.m_nMinZ, 0 ),
		std::min( box.m_nMaxX, c.m_nCols - 1 ), std::min( box.m_nMaxY, c.m_nRows - 1 ), std::min( box.m_nMaxZ, c.m_nSlices - 1 ) };
	if ( clipped.m_nMaxX < clipped.m_nMinX || clipped.m_nMaxY < clipped.m_nMinY || clipped.m_nMaxZ < clipped.m_nMinZ )
	{
		Warning( "CSOAContainer::%s: the box (%d, %d, %d)-(%d, %d, %d) lies outside the %d x %d x %d grid; nothing done\n", pszOp,
			box.m_nMinX, box.m_nMinY, box.m_nMinZ, box.m_nMaxX, box.m_nMaxY, box.m_nMaxZ, c.m_nCols, c.m_nRows, c.m_nSlices );
		return false;
	}
	// Stored only on success, so a refused box stays as the caller passed it.
	box = clipped;
	return true;
}

bool SOA_CheckRowBand( const CSOAContainer &c, int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const char *pszOp )
{
	// The sum is taken in 64 bits because a first row near INT32_MAX would overflow an int. Empty
	// bands, with no rows or equal slice bounds, pass.
	bool bOk = nFirstRow >= 0 && nRows >= 0 && int64_t( nFirstRow ) + nRows <= c.m_nRows && nFirstSlice >= 0 &&
		nFirstSlice <= nEndSlice && nEndSlice <= c.m_nSlices;
	AssertMsg( bOk, "CSOAContainer::%s: rows %d + %d of slices %d..%d leave the %d x %d x %d container\n", pszOp, nFirstRow,
		nRows, nFirstSlice, nEndSlice, c.m_nCols, c.m_nRows, c.m_nSlices );
	return bOk;
}
