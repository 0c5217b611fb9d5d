// Storage of the structure-of-arrays container: attribute definitions, the shared
// data and constant blocks, own buffers of attributes defined after allocation.
#include "soa/soacontainer.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "plin0/dbg.h"
#include "plin0/logging.h"
#include "soa/soaalignedblock.h"
#include "soa/soacheck.h"

static constexpr uint64_t s_nAttributeTypeSize[4] = { 4, 12, 4, 8 };

// What an undefined attribute points at: reads give zeros. It is read-only memory,
// so a kernel that wrongly wrote through it would fault at once instead of turning
// every other undefined attribute non-zero.
alignas( 16 ) static const uint8_t s_SOADummyData[48] = {};

static IThreadPool *s_pSOAThreadPool = nullptr;

void SetSOAThreadPool( IThreadPool *pPool )
{
	s_pSOAThreadPool = pPool;
}

IThreadPool *GetSOAThreadPool()
{
	return s_pSOAThreadPool;
}

CSOAContainer::CSOAContainer()
{
	InitEmpty();
}

CSOAContainer::CSOAContainer( int nCols, int nRows, int nSlices, ... )
{
	InitEmpty();
	va_list args;
	va_start( args, nSlices );
	for ( ;; )
	{
		int nAttr = va_arg( args, int );
		if ( nAttr == -1 )
			break;
		int nType = va_arg( args, int );
		SetAttributeType( nAttr, nType, true );
	}
	va_end( args );
	AllocateStorage( nCols, nRows, nSlices );
}

CSOAContainer::~CSOAContainer()
{
	ResetContainer();
}

void CSOAContainer::PointAtDummy( int nAttr )
{
	m_pAttrData[nAttr] = const_cast<uint8_t *>( s_SOADummyData );
	m_nElementStride[nAttr] = m_nRowStride[nAttr] = m_nSliceStride[nAttr] = 0;
}

void CSOAContainer::InitEmpty()
{
	m_nCols = m_nRows = m_nSlices = m_nPaddedCols = m_nQuadsPerRow = 0;
	m_pDataBlock = nullptr;
	m_pConstantBlock = nullptr;
	m_nPerElementMask = 0;
	m_bThreaded = 0;
	for ( int a = 0; a < SOA_MAX_ATTRIBUTES; ++a )
	{
		m_nAttrType[a] = SOA_ATTR_UNDEFINED;
		m_pOwnBuffer[a] = nullptr;
		PointAtDummy( a );
	}
}

uint64_t CSOAContainer::AttributeTypeSize( int nType )
{
	return ( nType >= 0 && nType < 4 ) ? s_nAttributeTypeSize[nType] : 0;
}

// Saturates, so that an extent no allocator can serve fails as an allocation.
static uint64_t GridBytes( int nRows, int nPaddedCols, int nSlices, uint64_t nElementSize )
{
	uint64_t n = nElementSize;
	if ( __builtin_mul_overflow( n, uint64_t( uint32_t( nRows ) ), &n ) || __builtin_mul_overflow( n, uint64_t( uint32_t( nPaddedCols ) ), &n ) ||
		__builtin_mul_overflow( n, uint64_t( uint32_t( nSlices ) ), &n ) )
		return UINT64_MAX;
	return n;
}

static uint64_t AddBytes( uint64_t a, uint64_t b )
{
	return ( a > UINT64_MAX - b ) ? UINT64_MAX : a + b;
}

uint64_t CSOAContainer::AttributeDataSize( int nAttr ) const
{
	if ( !SOA_CheckAttrIndex( nAttr, "AttributeDataSize" ) )
		return 0;
	int nType = m_nAttrType[nAttr];
	if ( nType == SOA_ATTR_UNDEFINED )
		return 0;
	if ( m_nPerElementMask & ( 1u << nAttr ) )
		return GridBytes( m_nRows, m_nPaddedCols, m_nSlices, AttributeTypeSize( nType ) );
	return 4 * AttributeTypeSize( nType );
}

uint64_t CSOAContainer::PerElementDataSize() const
{
	uint64_t nSize = 0;
	for ( int a = 0; a < SOA_MAX_ATTRIBUTES; ++a )
		if ( m_nAttrType[a] != SOA_ATTR_UNDEFINED && ( m_nPerElementMask & ( 1u << a ) ) )
			nSize = AddBytes( nSize, GridBytes( m_nRows, m_nPaddedCols, m_nSlices, AttributeTypeSize( m_nAttrType[a] ) ) );
	return nSize;
}

uint64_t CSOAContainer::ConstantDataSize() const
{
	uint64_t nSize = 0;
	for ( int a = 0; a < SOA_MAX_ATTRIBUTES; ++a )
		if ( m_nAttrType[a] != SOA_ATTR_UNDEFINED && !( m_nPerElementMask & ( 1u << a ) ) )
			nSize += 4 * AttributeTypeSize( m_nAttrType[a] );
	return nSize;
}

// Attributes laid out in a block point into it until FreeStorage: replacing the block
// under them would leave them reading released memory. The padding cells of every row
// are read by the quad-walking kernels, so the block starts cleared: their results then
// never depend on what the allocator left there.
static void AllocateClearedBlock( uint8_t *&pBlock, uint64_t nSize, const char *pszOp )
{
	AssertMsg( !pBlock, "CSOAContainer::%s: the block is already allocated; release the storage first\n", pszOp );
	if ( pBlock || !nSize )
		return;
	pBlock = SOA_AllocAlignedBlock( nSize );
	memset( pBlock, 0, nSize );
}

void CSOAContainer::AllocateDataBlock()
{
	AllocateClearedBlock( m_pDataBlock, PerElementDataSize(), "AllocateDataBlock" );
}

void CSOAContainer::AllocateConstantBlock()
{
	AllocateClearedBlock( m_pConstantBlock, ConstantDataSize(), "AllocateConstantBlock" );
}

void CSOAContainer::ReleaseOwnBuffer( int nAttr )
{
	if ( m_pOwnBuffer[nAttr] )
	{
		if ( m_pAttrData[nAttr] == m_pOwnBuffer[nAttr] )
			m_pAttrData[nAttr] = nullptr;
		SOA_FreeAlignedBlock( m_pOwnBuffer[nAttr] );
		m_pOwnBuffer[nAttr] = nullptr;
	}
}

void CSOAContainer::SetAttributeType( int nAttr, int nType, bool bPerElement )
{
	if ( !SOA_CheckAttrIndex( nAttr, "SetAttributeType" ) )
		return;
	AssertMsg( nType >= SOA_ATTR_UNDEFINED && nType <= SOA_ATTR_64BIT,
		"CSOAContainer::SetAttributeType: unknown attribute type %d for attribute %d\n", nType, nAttr );
	if ( nType < SOA_ATTR_UNDEFINED || nType > SOA_ATTR_64BIT )
		return;
	// An undefined attribute holds no data, per-element or not.
	if ( nType == SOA_ATTR_UNDEFINED )
		bPerElement = false;

	uint32_t nBit = 1u << nAttr;
	if ( !m_pDataBlock )
	{
		bool bWasPerElement = ( m_nPerElementMask & nBit ) != 0;
		if ( bPerElement )
			m_nPerElementMask |= nBit;
		else
			m_nPerElementMask &= ~nBit;
		// Storage laid out for another definition (a constant of another size, say)
		// does not fit the new one: it has none until the next AllocateStorage.
		if ( nType != m_nAttrType[nAttr] || bPerElement != bWasPerElement )
		{
			ReleaseOwnBuffer( nAttr );
			PointAtDummy( nAttr );
			if ( nType != SOA_ATTR_UNDEFINED )
				m_pAttrData[nAttr] = nullptr;
		}
		m_nAttrType[nAttr] = nType;
		return;
	}

	if ( m_nAttrType[nAttr] != SOA_ATTR_UNDEFINED && m_nElementStride[nAttr] != 0 )
	{
		if ( m_nAttrType[nAttr] != nType )
			Warning( "CSOAContainer::SetAttributeType - ERROR, trying to change type of previously-defined attribute %d!\n", nAttr );
		return;
	}

	m_nAttrType[nAttr] = nType;
	uint64_t nSize = 0;
	if ( bPerElement )
	{
		m_nPerElementMask |= nBit;
		m_nElementStride[nAttr] = AttributeTypeSize( nType );
		m_nRowStride[nAttr] = m_nElementStride[nAttr] * uint64_t( m_nPaddedCols );
		m_nSliceStride[nAttr] = m_nRowStride[nAttr] * uint64_t( m_nRows );
		nSize = GridBytes( m_nRows, m_nPaddedCols, m_nSlices, m_nElementStride[nAttr] );
	}
	else
	{
		m_nElementStride[nAttr] = m_nRowStride[nAttr] = m_nSliceStride[nAttr] = 0;
		nSize = 4 * AttributeTypeSize( nType );
	}

	// A constant redefined again gets a new buffer; the old one would otherwise leak.
	ReleaseOwnBuffer( nAttr );
	if ( nSize == 0 )
	{
		PointAtDummy( nAttr );
		return;
	}
	m_pOwnBuffer[nAttr] = SOA_AllocAlignedBlock( nSize );
	m_pAttrData[nAttr] = m_pOwnBuffer[nAttr];
	// Cleared for the same reason as the data block (and constants start at 0).
	memset( m_pOwnBuffer[nAttr], 0, nSize );
}

void CSOAContainer::AllocateStorage( int nCols, int nRows, int nSlices )
{
	// A second allocation replaces the first: nothing of the old storage survives.
	FreeStorage();

	// Rows are padded to whole quads, so the column count leaves room for that padding.
	bool bExtentOk = nCols >= 0 && nCols <= INT32_MAX - 3 && nRows >= 0 && nSlices >= 0;
	AssertMsg( bExtentOk, "CSOAContainer::AllocateStorage: bad extent %d x %d x %d\n", nCols, nRows, nSlices );
	if ( !bExtentOk )
		nCols = nRows = nSlices = 0;

	m_nCols = nCols;
	m_nRows = nRows;
	m_nSlices = nSlices;
	m_nPaddedCols = ( nCols + 3 ) & ~3;
	m_nQuadsPerRow = m_nPaddedCols / 4;

	AllocateDataBlock();
	AllocateConstantBlock();

	uint8_t *pData = m_pDataBlock;
	uint8_t *pConst = m_pConstantBlock;
	for ( int a = 0; a < SOA_MAX_ATTRIBUTES; ++a )
	{
		int nType = m_nAttrType[a];
		if ( nType == SOA_ATTR_UNDEFINED )
		{
			PointAtDummy( a );
		}
		else if ( m_nPerElementMask & ( 1u << a ) )
		{
			uint64_t nSize = AttributeTypeSize( nType );
			// With no cells there is no data block; the zero area stands in for the empty array.
			m_pAttrData[a] = pData ? pData : const_cast<uint8_t *>( s_SOADummyData );
			m_nElementStride[a] = nSize;
			m_nRowStride[a] = nSize * uint64_t( m_nPaddedCols );
			m_nSliceStride[a] = m_nRowStride[a] * uint64_t( nRows );
			if ( pData )
				pData += m_nSliceStride[a] * uint64_t( nSlices );
		}
		else
		{
			m_pAttrData[a] = pConst;
			m_nElementStride[a] = m_nRowStride[a] = m_nSliceStride[a] = 0;
			pConst += 4 * AttributeTypeSize( nType );
		}
	}
	m_bThreaded = ( int64_t( nRows ) * nCols > 256 );
}

void CSOAContainer::FreeStorage()
{
	SOA_FreeAlignedBlock( m_pConstantBlock );
	m_pConstantBlock = nullptr;
	SOA_FreeAlignedBlock( m_pDataBlock );
	m_pDataBlock = nullptr;
	for ( int a = 0; a < SOA_MAX_ATTRIBUTES; ++a )
	{
		SOA_FreeAlignedBlock( m_pOwnBuffer[a] );
		m_pOwnBuffer[a] = nullptr;
		// Every defined attribute's data lived in one of the blocks just released.
		if ( m_nAttrType[a] != SOA_ATTR_UNDEFINED )
			m_pAttrData[a] = nullptr;
	}
}

void CSOAContainer::ResetContainer()
{
	FreeStorage();
	InitEmpty();
}

void CSOAContainer::SetThreadMode( int nMode )
{
	if ( nMode == -1 )
		m_bThreaded = ( int64_t( m_nRows ) * m_nCols >= 257 );
	else
		m_bThreaded = nMode;
}

SOADataAttrIterator_t CSOAContainer::FindFirstDataAttr()
{
	SOADataAttrIterator_t it = { this, -1 };
	if ( m_nPerElementMask )
		it.m_nAttribute = __builtin_ctz( m_nPerElementMask );
	return it;
}

int CSOAContainer::FindLastNonDataAttr() const
{
	for ( int a = SOA_MAX_ATTRIBUTES - 1; a >= 0; --a )
		if ( !( m_nPerElementMask & ( 1u << a ) ) )
			return a;
	return -1;
}

void CSOAContainer::CopyAttrToAttr( int nSrcAttr, int nDstAttr )
{
	if ( !SOA_CheckAttrIndex( nSrcAttr, "CopyAttrToAttr" ) || !SOA_CheckAttrIndex( nDstAttr, "CopyAttrToAttr" ) )
		return;
	uint64_t nBytes = AttributeDataSize( nSrcAttr );
	if ( nBytes == 0 )
		return;
	if ( !SOA_CheckReadableAttr( *this, nSrcAttr, SOA_ATTR_UNDEFINED, "CopyAttrToAttr" ) ||
		!SOA_CheckReadableAttr( *this, nDstAttr, SOA_ATTR_UNDEFINED, "CopyAttrToAttr" ) )
		return;
	bool bFits = AttributeDataSize( nDstAttr ) >= nBytes;
	AssertMsg( bFits, "CSOAContainer::CopyAttrToAttr: attribute %d cannot hold the %llu bytes of attribute %d\n", nDstAttr,
		(unsigned long long)nBytes, nSrcAttr );
	if ( !bFits )
		return;
	memmove( m_pAttrData[nDstAttr], m_pAttrData[nSrcAttr], nBytes );
}

void CSOAContainer::CopyAttrTypesFrom( const CSOAContainer &other )
{
	for ( int a = 0; a < SOA_MAX_ATTRIBUTES; ++a )
		if ( m_nAttrType[a] == SOA_ATTR_UNDEFINED && other.m_nAttrType[a] != SOA_ATTR_UNDEFINED )
			SetAttributeType( a, other.m_nAttrType[a], other.m_nElementStride[a] != 0 );
}

Vector CSOAContainer::GetVector( int nAttr, int x, int y, int z ) const
{
	const float *pGroup = reinterpret_cast<const float *>( RowPtr( nAttr, y, z ) + size_t( x >> 2 ) * 4 * m_nElementStride[nAttr] );
	int nLane = x & 3;
	return Vector{ pGroup[nLane], pGroup[4 + nLane], pGroup[8 + nLane] };
}

void CSOAContainer::SetVector( int nAttr, int x, int y, int z, const Vector &v ) const
{
	float *pGroup = reinterpret_cast<float *>( RowPtr( nAttr, y, z ) + size_t( x >> 2 ) * 4 * m_nElementStride[nAttr] );
	int nLane = x & 3;
	pGroup[nLane] = v.x;
	pGroup[4 + nLane] = v.y;
	pGroup[8 + nLane] = v.z;
}

// ---- layout ----

static_assert( sizeof( IntAABB_t ) == 24 );
static_assert( sizeof( BilinearTap_t ) == 16 );

static_assert( offsetof( CSOAContainer, m_nQuadsPerRow ) == 16 );
static_assert( offsetof( CSOAContainer, m_pDataBlock ) == 24 );
static_assert( offsetof( CSOAContainer, m_pAttrData ) == 32 );
static_assert( offsetof( CSOAContainer, m_nAttrType ) == 288 );
static_assert( offsetof( CSOAContainer, m_nElementStride ) == 416 );
static_assert( offsetof( CSOAContainer, m_nRowStride ) == 672 );
static_assert( offsetof( CSOAContainer, m_nSliceStride ) == 928 );
static_assert( offsetof( CSOAContainer, m_nPerElementMask ) == 1184 );
static_assert( offsetof( CSOAContainer, m_pConstantBlock ) == 1192 );
static_assert( offsetof( CSOAContainer, m_pOwnBuffer ) == 1200 );
static_assert( offsetof( CSOAContainer, m_bThreaded ) == 1456 );
static_assert( sizeof( CSOAContainer ) == 1464 );
