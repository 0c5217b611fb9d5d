// The byte buffer: memory, positions, error bits, binary values and strings.
#include "plin1/utlbuffer.h"

#include <climits>
#include <cstddef>
#include <cstdio>

#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "allocordie.h"

namespace
{
// Where a seek of either position lands, in 64 bits so that a far offset is seen as
// outside the data instead of wrapping; an unknown seek type stays at nCurrent.
int64_t SeekTarget( int nType, int nOffset, int nCurrent, int nMaxPut )
{
	switch ( nType )
	{
	case CUtlBuffer::SEEK_HEAD: return nOffset;
	case CUtlBuffer::SEEK_CURRENT: return int64_t( nCurrent ) + nOffset;
	// A tail offset counts backwards: with nMaxPut 100, an offset of 10 lands on 90.
	case CUtlBuffer::SEEK_TAIL: return int64_t( nMaxPut ) - nOffset;
	default: return nCurrent;
	}
}
} // namespace

//-----------------------------------------------------------------------------
// Construction and memory
//-----------------------------------------------------------------------------

CUtlBuffer::CUtlBuffer( int nGrowSize, int nInitSize, int nFlags )
	: m_Memory( nGrowSize, 0 ), m_Get( 0 ), m_Put( 0 ), m_Error( 0 ), m_Flags( uint8_t( nFlags ) ), m_Reserved{ 0, 0 },
	  m_nTab( 0 ), m_nMaxPut( 0 ), m_nOffset( 0 ), m_GetOverflowFunc( &CUtlBuffer::GetOverflow ),
	  m_PutOverflowFunc( &CUtlBuffer::PutOverflow ), m_Byteswap( 0 )
{
	if ( nInitSize > 0 )
	{
		// The block is placed in m_Memory directly, so the count beside it has to be set to the
		// same size for growth and bounds checks to work.
		m_Memory.m_pMemory = static_cast<unsigned char *>( AllocOrDie( size_t( nInitSize ) ) );
		m_Memory.m_nAllocationCount = nInitSize;
		if ( !IsReadOnly() )
			m_Memory[0] = 0;
	}
}

CUtlBuffer::CUtlBuffer( const void *pBuffer, int nSize, int nFlags )
	: m_Memory( static_cast<unsigned char *>( const_cast<void *>( pBuffer ) ), nSize > 0 ? nSize : 0 ), m_Get( 0 ),
	  m_Put( 0 ), m_Error( 0 ), m_Flags( uint8_t( nFlags ) ), m_Reserved{ 0, 0 }, m_nTab( 0 ), m_nMaxPut( 0 ),
	  m_nOffset( 0 ), m_GetOverflowFunc( &CUtlBuffer::GetOverflow ), m_PutOverflowFunc( &CUtlBuffer::PutOverflow ),
	  m_Byteswap( 0 )
{
	// Read-only memory counts as full of data from the start. Writable memory starts empty, and
	// its first byte is overwritten with the terminator.
	if ( IsReadOnly() )
		m_Put = m_nMaxPut = m_Memory.NumAllocated();
	else if ( m_Memory.NumAllocated() > 0 && m_Memory.Base() )
		m_Memory[0] = 0;
}

CUtlBuffer::~CUtlBuffer()
{
	m_Memory.Purge();
}

void CUtlBuffer::SetExternalBuffer( void *pMemory, int nSize, int nInitialPut, int nFlags )
{
	if ( nSize < 0 )
		nSize = 0;
	m_Memory.SetExternalFixed( static_cast<unsigned char *>( pMemory ), nSize );
	m_Get = 0;
	m_Error = 0;
	m_nTab = 0;
	m_nOffset = 0;
	m_Flags = uint8_t( nFlags );
	if ( IsReadOnly() )
	{
		m_Put = nInitialPut < 0 ? 0 : nInitialPut;
		// The put position does not limit reading here: with nSize 100 and nInitialPut 40, m_Put
		// is 40 while reads may go on to 100.
		m_nMaxPut = nInitialPut > nSize ? nInitialPut : nSize;
		return;
	}
	if ( nInitialPut < 0 )
	{
		// Nothing can be read until something is written.
		m_Put = 0;
		m_nMaxPut = -1;
		return;
	}
	// Data cannot extend past memory that never grows.
	if ( nInitialPut > nSize )
		nInitialPut = nSize;
	m_Put = m_nMaxPut = nInitialPut;
	// The terminator needs a byte beyond the data, so a block that is exactly full goes without
	// one.
	if ( nInitialPut < nSize && pMemory )
		m_Memory[nInitialPut] = 0;
}

// Takes ownership, unlike SetExternalBuffer. The block will later be resized or released through
// m_Memory, so it must come from the same allocator.
void CUtlBuffer::AssumeMemory( void *pMemory, int nSize, int nInitialPut, int nFlags )
{
	if ( nSize < 0 )
		nSize = 0;
	m_Memory.Purge();
	m_Memory.m_pMemory = static_cast<unsigned char *>( pMemory );
	m_Memory.m_nAllocationCount = nSize;
	// Clearing the bits outside the size mask drops any external mark left by the former memory,
	// so the new block counts as owned.
	m_Memory.m_nGrowSize &= UTLMEMORY_GROW_SIZE_MASK;
	m_Get = 0;
	m_Error = 0;
	m_nTab = 0;
	m_nOffset = 0;
	m_Flags = uint8_t( nFlags );
	if ( nInitialPut < 0 )
	{
		m_Put = 0;
		m_nMaxPut = -1;
		return;
	}
	if ( nInitialPut > nSize && !IsReadOnly() )
		nInitialPut = nSize;
	m_Put = m_nMaxPut = nInitialPut;
	if ( !IsReadOnly() && nInitialPut < nSize && pMemory )
		m_Memory[nInitialPut] = 0;
}

// Hands the owned block to the caller, who must release it. Borrowed memory gives null because it
// belongs to someone else, yet the positions and errors are reset in both cases.
void *CUtlBuffer::DetachMemory()
{
	m_Get = m_Put = m_nMaxPut = 0;
	m_Error = 0;
	m_nTab = 0;
	m_nOffset = 0;
	if ( m_Memory.IsExternallyAllocated() )
		return nullptr;
	void *p = m_Memory.m_pMemory;
	// Forgotten rather than freed, so that m_Memory does not release a block the caller now holds.
	m_Memory.m_pMemory = nullptr;
	m_Memory.m_nAllocationCount = 0;
	return p;
}

void CUtlBuffer::ConvertToGrowableMemory( int nGrowSize )
{
	if ( !m_Memory.IsExternallyAllocated() )
		return;
	int nCount = m_Memory.NumAllocated();
	unsigned char *pNew = nullptr;
	if ( nCount > 0 )
	{
		// The whole capacity is copied, not just the bytes up to the put position, so the
		// allocation count stays right as it is.
		pNew = static_cast<unsigned char *>( AllocOrDie( size_t( nCount ) ) );
		if ( m_Memory.Base() )
			memcpy( pNew, m_Memory.Base(), size_t( nCount ) );
	}
	// The borrowed block is not freed; it stays with its owner.
	m_Memory.m_pMemory = pNew;
	m_Memory.m_nGrowSize = nGrowSize & UTLMEMORY_GROW_SIZE_MASK;
}

void CUtlBuffer::EnsureCapacity( int nSize )
{
	if ( nSize < 0 )
		return;
	// One byte more than asked for, so a terminator fits after nSize bytes: a request for 100
	// needs 101.
	int64_t nNeeded = int64_t( nSize ) + 1;
	if ( m_Memory.IsExternallyAllocated() )
	{
		if ( ( m_Flags & EXTERNAL_GROWABLE ) && m_Memory.NumAllocated() < nNeeded )
			ConvertToGrowableMemory( 0 );
		else if ( m_Memory.IsReadOnly() )
			nNeeded = nSize;
	}
	// A request that cannot be met returns quietly here and sets no error bit. The shortage shows
	// when a later write fails.
	if ( nNeeded <= m_Memory.NumAllocated() || m_Memory.IsReadOnly() || nNeeded > INT_MAX )
		return;

	size_t nBytes = size_t( nNeeded );
	if ( m_Memory.m_nGrowSize & UTLMEMORY_EXTERNAL_GROWABLE )
	{
		// Borrowed memory that may grow cannot be passed to a reallocation, so its contents move
		// to a fresh owned block and the external mark is cleared.
		unsigned char *pNew = static_cast<unsigned char *>( AllocOrDie( nBytes ) );
		if ( m_Memory.Base() && m_Memory.NumAllocated() > 0 )
			memcpy( pNew, m_Memory.Base(), size_t( m_Memory.NumAllocated() ) );
		m_Memory.m_pMemory = pNew;
		m_Memory.m_nGrowSize &= UTLMEMORY_GROW_SIZE_MASK;
	}
	else
		m_Memory.m_pMemory = static_cast<unsigned char *>( ReallocOrDie( m_Memory.m_pMemory, nBytes ) );
	// Exactly the needed size is recorded; the growth rule used by PutOverflow plays no part here.
	m_Memory.m_nAllocationCount = int( nNeeded );
}

void CUtlBuffer::Swap( CUtlBuffer &other )
{
	m_Memory.Swap( other.m_Memory );
	std::swap( m_Get, other.m_Get );
	std::swap( m_Put, other.m_Put );
	std::swap( m_nMaxPut, other.m_nMaxPut );
	std::swap( m_Error, other.m_Error );
	std::swap( m_Flags, other.m_Flags );
	std::swap( m_nTab, other.m_nTab );
}

void CUtlBuffer::Swap( CUtlMemory<unsigned char> &mem )
{
	m_Memory.Swap( mem );
	m_Get = 0;
	// The whole block counts as data, so the put position stands at its end and the next write has
	// to grow the memory.
	m_Put = m_nMaxPut = m_Memory.NumAllocated();
	m_Error = 0;
}

void CUtlBuffer::Purge()
{
	m_Get = m_Put = m_nMaxPut = 0;
	m_nOffset = 0;
	m_Error = 0;
	m_Memory.Purge();
}

void CUtlBuffer::SetTextMode( bool bText, bool bContainsCRLF )
{
	if ( bText )
		m_Flags |= TEXT_BUFFER;
	else
		m_Flags &= ~TEXT_BUFFER;
	if ( bContainsCRLF )
		m_Flags |= CONTAINS_CRLF;
	else
		m_Flags &= ~CONTAINS_CRLF;
}

// The handlers run when a read or write needs bytes that memory does not hold, and they return
// true once the bytes are there. Seeks call them too, with a negative size, so a replacement must
// tell the two uses apart.
void CUtlBuffer::SetOverflowFuncs( UtlBufferOverflowFunc_t getFunc, UtlBufferOverflowFunc_t putFunc )
{
	m_GetOverflowFunc = getFunc;
	m_PutOverflowFunc = putFunc;
}

bool CUtlBuffer::HasDefaultGetOverflowFunc() const
{
	return m_GetOverflowFunc == &CUtlBuffer::GetOverflow;
}

void CUtlBuffer::SetBigEndian( bool bBigEndian )
{
	SetBigEndianAndGetFlags( bBigEndian );
}

uint8_t CUtlBuffer::SetBigEndianAndGetFlags( bool bBigEndian )
{
	// Both low bits change together and the others are kept. The returned byte is the state after
	// the change.
	if ( bBigEndian )
		m_Byteswap |= 3;
	else
		m_Byteswap &= ~3;
	return m_Byteswap;
}

//-----------------------------------------------------------------------------
// Overflow handlers of a plain memory buffer
//-----------------------------------------------------------------------------

bool CUtlBuffer::GetOverflow( int )
{
	// A plain memory buffer has nowhere to fetch more from, so reading past the data fails.
	return false;
}

bool CUtlBuffer::PutOverflow( int nSize )
{
	// A seek of the put position: there is nothing to make room for.
	if ( nSize < 0 )
		return true;
	// Fixed external memory can take more only if it was lent with EXTERNAL_GROWABLE. It is then
	// replaced by an owned copy before growing.
	if ( m_Memory.IsReadOnly() )
	{
		if ( !( m_Flags & EXTERNAL_GROWABLE ) )
			return false;
		ConvertToGrowableMemory( 0 );
	}

	// Subtracting m_nOffset turns a position in the data into an index in memory: position 5000
	// with offset 4096 is index 904.
	int64_t nNeeded = int64_t( m_Put ) + nSize - m_nOffset;
	// The limit leaves room for a terminator within the range of int.
	if ( nNeeded > INT_MAX - 1 )
		return false;
	// The count one-element steps of the growth rule would reach, taken in one step.
	int nGrowSize = m_Memory.GrowWord() & UTLMEMORY_GROW_SIZE_MASK;
	int64_t nTarget = m_Memory.NumAllocated();
	while ( nTarget < nNeeded )
	{
		int64_t nNext = UtlMemoryGrowCount( int( nTarget ), nGrowSize, int( nTarget + 1 ), 1 );
		// If the rule makes no progress, jumping to the needed size keeps the loop from running
		// forever.
		if ( nNext <= nTarget )
			nNext = nNeeded;
		nTarget = nNext;
	}
	// Memory that is already large enough is left alone, and the write still succeeds.
	if ( nTarget > m_Memory.NumAllocated() )
		m_Memory.Grow( int( nTarget - m_Memory.NumAllocated() ) );
	return true;
}

//-----------------------------------------------------------------------------
// Reading
//-----------------------------------------------------------------------------

bool CUtlBuffer::CheckGetSlow( int nSize )
{
	// A failed read is recorded in m_Error, so a caller can make several reads and check once at
	// the end.
	if ( !( this->*m_GetOverflowFunc )( nSize ) )
	{
		m_Error |= GET_OVERFLOW;
		return false;
	}
	return true;
}

bool CUtlBuffer::CheckArbitraryPeekGet( int nOffset, int nSize )
{
	// An error that was there before the peek stays; only the peek's own is taken back.
	bool bHadError = ( m_Error & GET_OVERFLOW ) != 0;
	// A range whose end is past 2 GB wraps to a negative count, which CheckGet would grant.
	int64_t nEnd = int64_t( nOffset ) + nSize;
	// Refused before CheckGet is asked, so the error bits stay as they were.
	if ( nEnd > INT_MAX || nEnd < 0 )
		return false;
	bool bOk = CheckGet( int( nEnd ) );
	if ( !bHadError )
		m_Error &= ~GET_OVERFLOW;
	return bOk;
}

bool CUtlBuffer::CheckArbitraryPeekGetIfValid( int nOffset, int nSize )
{
	if ( m_Error & GET_OVERFLOW )
		return false;
	return CheckArbitraryPeekGet( nOffset, nSize );
}

bool CUtlBuffer::CheckPeekRange( int nOffset, int *pnCount )
{
	int64_t nStart = int64_t( m_Get ) + nOffset;
	if ( nStart >= m_nMaxPut || nOffset < 0 || *pnCount <= 0 )
	{
		*pnCount = 0;
		return false;
	}
	// Clips the count to the data left: at position 90 of 100, a request for 50 becomes 10.
	if ( nStart + *pnCount > m_nMaxPut )
		*pnCount = int( m_nMaxPut - nStart );
	// A range that cannot be made present is not offered: callers read it from memory.
	if ( ( m_Error & GET_OVERFLOW ) || !CheckArbitraryPeekGet( nOffset, *pnCount ) )
	{
		*pnCount = 0;
		return false;
	}
	return *pnCount != 0;
}

const void *CUtlBuffer::PeekGet( int nMaxSize, int nOffset )
{
	if ( m_Error & GET_OVERFLOW )
		return nullptr;
	if ( nMaxSize < 0 || nOffset < 0 || !CheckArbitraryPeekGet( nOffset, nMaxSize ) )
		return nullptr;
	// An index equal to the allocated count is accepted, so a peek of no bytes at the very end
	// gives a pointer that must not be read.
	int64_t nIndex = int64_t( m_Get ) + nOffset - m_nOffset;
	if ( nIndex < 0 || nIndex > m_Memory.NumAllocated() || !m_Memory.Base() )
		return nullptr;
	return &m_Memory[int( nIndex )];
}

bool CUtlBuffer::Get( void *pDest, int nSize )
{
	// All or nothing: when fewer than nSize bytes are left, nothing is copied and m_Get stays.
	// GetUpTo is the call that accepts less.
	if ( nSize < 1 || !CheckGet( nSize ) )
		return false;
	memcpy( pDest, PeekPos( m_Get ), size_t( nSize ) );
	m_Get += nSize;
	return true;
}

int CUtlBuffer::GetUpTo( void *pDest, int nSize )
{
	// CheckPeekRange lowers this to what is available, so a short read returns a smaller count
	// without raising the overflow bit.
	int nCount = nSize;
	if ( !CheckPeekRange( 0, &nCount ) )
		return 0;
	memcpy( pDest, PeekPos( m_Get ), size_t( nCount ) );
	m_Get += nCount;
	return nCount;
}

void CUtlBuffer::SeekGet( int nType, int nOffset )
{
	const int64_t nNew = SeekTarget( nType, nOffset, m_Get, m_nMaxPut );
	// Before the start is as much outside the data as past its end.
	if ( nNew > m_nMaxPut || nNew < 0 )
	{
		// The position is clamped into the range of int and the error raised, so reads fail until
		// a seek lands inside the data.
		m_Get = int( nNew < 0 ? 0 : ( nNew > INT_MAX ? INT_MAX : nNew ) );
		m_Error |= GET_OVERFLOW;
		return;
	}
	m_Get = int( nNew );
	// A good seek clears the read error, which lets a reader go back and carry on after running
	// off the end.
	m_Error &= ~GET_OVERFLOW;
	// The position is inside the data but may not be in memory. The size of -1 tells the handler
	// that this is a seek and not a read.
	if ( m_Get < m_nOffset || int64_t( m_Get ) >= int64_t( m_nOffset ) + m_Memory.NumAllocated() )
		( this->*m_GetOverflowFunc )( -1 );
}

int CUtlBuffer::PeekNumberText( char *pText, int nTextSize )
{
	const char *pData = nullptr;
	// One byte is held back for the zero. The copy is needed because the number parsers stop at a
	// terminator, which the buffer's own bytes need not have.
	int nCount = PeekChunk( 0, nTextSize - 1, &pData );
	if ( nCount > 0 )
		memcpy( pText, pData, size_t( nCount ) );
	pText[nCount] = 0;
	return nCount;
}

template <typename T>
void CUtlBuffer::GetSignedText( T *pOut )
{
	char text[129];
	if ( !PeekNumberText( text, sizeof( text ) ) )
	{
		*pOut = T( 0 );
		return;
	}
	char *pEnd = text;
	int64_t n = K_strtoi64( text, &pEnd, 10 );
	*pOut = T( n );
	// Only the characters the parser used are consumed: reading "42 7" takes "42" and leaves " 7"
	// for the next call.
	m_Get += int( pEnd - text );
}

int CUtlBuffer::GetIntText()
{
	int n;
	GetSignedText( &n );
	return n;
}

unsigned int CUtlBuffer::GetUnsignedInt()
{
	unsigned int n;
	if ( IsText() )
	{
		char text[129];
		if ( !PeekNumberText( text, sizeof( text ) ) )
			return 0;
		char *pEnd = text;
		n = (unsigned int)K_strtoui64( text, &pEnd, 10 );
		m_Get += int( pEnd - text );
	}
	else
		GetTypeBin( &n );
	return n;
}

unsigned char CUtlBuffer::GetUnsignedChar()
{
	return GetSignedTyped<unsigned char>();
}

short CUtlBuffer::GetShort()
{
	return GetSignedTyped<short>();
}

int64_t CUtlBuffer::GetInt64()
{
	return GetSignedTyped<int64_t>();
}

float CUtlBuffer::GetFloat()
{
	float f;
	if ( IsText() )
	{
		char text[129];
		if ( !PeekNumberText( text, sizeof( text ) ) )
			return 0.0f;
		char *pEnd = text;
		f = float( K_strtod( text, &pEnd ) );
		m_Get += int( pEnd - text );
	}
	else
		GetTypeBin( &f );
	return f;
}

char CUtlBuffer::GetChar()
{
	char c = 0;
	// A stored zero and a failed read both return 0, so callers that care must look at the error
	// bit.
	if ( !Get( &c, 1 ) )
		return 0;
	return c;
}

void CUtlBuffer::GetString( char *pDest, int nMaxLen )
{
	if ( m_Error )
	{
		if ( nMaxLen > 0 )
			pDest[0] = 0;
		return;
	}
	int nLen = PeekStringLength();
	if ( IsText() )
		SkipWhiteSpace();
	// A length includes the terminator, so an empty string has length 1, and 0 means that there is
	// no string to read.
	if ( nLen == 0 )
	{
		if ( nMaxLen > 0 )
			pDest[0] = 0;
		m_Error |= GET_OVERFLOW;
		return;
	}
	if ( nMaxLen < 1 )
	{
		// Nowhere to store even the terminator: the string is consumed all the same.
		SeekGet( SEEK_CURRENT, nLen - 1 );
	}
	else if ( nMaxLen >= nLen )
	{
		Get( pDest, nLen - 1 );
		pDest[nLen - 1] = 0;
	}
	else
	{
		// With nLen 10 and nMaxLen 4, three characters are stored and the seek below skips six, so
		// nine are consumed just as if the string had fitted.
		Get( pDest, nMaxLen - 1 );
		pDest[nMaxLen - 1] = 0;
		SeekGet( SEEK_CURRENT, nLen - nMaxLen );
	}
	// A binary string is followed by its zero, which must be stepped over. The position test
	// covers a string that ends with the data and has none.
	if ( !IsText() && m_Get < m_nMaxPut )
		SeekGet( SEEK_CURRENT, 1 );
}

//-----------------------------------------------------------------------------
// Writing
//-----------------------------------------------------------------------------

bool CUtlBuffer::CheckPutSlow( int nSize )
{
	if ( !( this->*m_PutOverflowFunc )( nSize ) )
	{
		m_Error |= PUT_OVERFLOW;
		return false;
	}
	return true;
}

// Raises m_nMaxPut to the put position and writes a zero behind the data without counting it, so
// the contents can be used as a C string where there is room.
void CUtlBuffer::TerminateAtPut()
{
	if ( IsReadOnly() || ( m_Error & PUT_OVERFLOW ) )
		return;
	if ( CheckPut( 1 ) )
	{
		if ( m_Put >= m_nOffset )
			*PeekPos( m_Put ) = 0;
	}
	else
	{
		// Lack of room for the zero alone is no failure: data that fills fixed memory exactly is
		// still whole.
		m_Error &= ~PUT_OVERFLOW;
		// A position past memory that cannot grow holds no data: the failure stays.
		if ( int64_t( m_Put ) - m_nOffset > m_Memory.NumAllocated() )
		{
			m_Error |= PUT_OVERFLOW;
			return;
		}
	}
	m_nMaxPut = m_Put;
}

void CUtlBuffer::Put( const void *pSrc, int nSize )
{
	if ( nSize <= 0 )
		return;
	// CheckPut may grow or move the memory, so the destination address is worked out only after
	// it.
	if ( !CheckPut( nSize ) || m_Put < m_nOffset )
		return;
	memcpy( PeekPos( m_Put ), pSrc, size_t( nSize ) );
	m_Put += nSize;
	// Only a write that extends the data is terminated. After overwriting bytes in the middle, a
	// zero would destroy the byte that follows.
	if ( m_Put > m_nMaxPut )
		TerminateAtPut();
}

int CUtlBuffer::TellMaxPut()
{
	// When the put position has run ahead, this call terminates the data and may grow memory, so
	// it is not a plain query.
	if ( m_Put <= m_nMaxPut )
		return m_nMaxPut;
	TerminateAtPut();
	return m_nMaxPut;
}

void CUtlBuffer::SeekPut( int nType, int nOffset )
{
	const int64_t nNew = SeekTarget( nType, nOffset, m_Put, m_nMaxPut );
	// A position before the start or past 2 GB cannot be written.
	if ( nNew < 0 || nNew > INT_MAX - 1 )
	{
		m_Error |= PUT_OVERFLOW;
		return;
	}
	( this->*m_PutOverflowFunc )( ~int( nNew ) );
	// The handler was given the bitwise complement of the position, which is negative for each
	// accepted value (0 becomes -1, 100 becomes -101), so PutOverflow takes it for a seek. The old
	// end is noted now because TerminateAtPut may grow the memory.
	int nOldMaxPut = m_nMaxPut;
	int64_t nOldEnd = int64_t( m_nOffset ) + m_Memory.NumAllocated();
	m_Put = int( nNew );
	if ( m_Put <= m_nMaxPut )
		return;
	TerminateAtPut();
	// If the position could not be reached in memory, there is nothing to clear.
	if ( m_nMaxPut != m_Put )
		return;
	// Memory this seek grew reads as zeros, not as whatever the heap held. Bytes that
	// were there before are left alone: callers write into the memory directly (or lend
	// it with contents) and then seek the put position past what they wrote.
	int64_t nFrom = nOldMaxPut > nOldEnd ? nOldMaxPut : nOldEnd;
	if ( nFrom < m_nOffset )
		nFrom = m_nOffset;
	int64_t nTo = int64_t( m_nOffset ) + m_Memory.NumAllocated();
	if ( nTo > m_Put )
		nTo = m_Put;
	// With 64 bytes of memory, 10 of them data, a seek to 100 clears bytes 64 to 99 and leaves 10
	// to 63 untouched.
	if ( nTo > nFrom )
		memset( PeekPos( int( nFrom ) ), 0, size_t( nTo - nFrom ) );
}

bool CUtlBuffer::IsAtLineStart() const
{
	if ( m_Put == 0 )
		return true;
	int nIndex = m_Put - 1 - m_nOffset;
	if ( nIndex >= 0 && nIndex < m_Memory.NumAllocated() )
		return m_Memory[nIndex] == '\n';
	// A streaming buffer keeps the last byte it flushed at the start of memory.
	if ( m_Put == m_nOffset && m_Memory.NumAllocated() > 0 )
		return m_Memory[0] == '\n';
	return false;
}

void CUtlBuffer::PutTabs()
{
	static const char s_Tabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
	// Written in runs of at most 16: a depth of 20 puts 16 tabs and then 4.
	for ( int n = m_nTab; n > 0; n -= 16 )
		Put( s_Tabs, n < 16 ? n : 16 );
}

void CUtlBuffer::PutIndentedText( const char *pText, int nLen )
{
	if ( ( m_Flags & AUTO_TABS_DISABLED ) || m_nTab < 1 )
	{
		Put( pText, nLen );
		return;
	}
	// Text that continues a line begun by an earlier call gets no tabs before its first part.
	if ( IsAtLineStart() )
		PutTabs();
	const char *pEnd = pText + nLen;
	while ( pText < pEnd )
	{
		const char *pLineEnd = static_cast<const char *>( memchr( pText, '\n', size_t( pEnd - pText ) ) );
		if ( !pLineEnd )
		{
			Put( pText, int( pEnd - pText ) );
			return;
		}
		// The newline goes out with its line, so the tabs that follow open the next one.
		Put( pText, int( pLineEnd + 1 - pText ) );
		pText = pLineEnd + 1;
		// Text ending in a newline gets no tabs after it; the next call finds itself at a line
		// start and adds them at the depth set by then.
		if ( pText < pEnd )
			PutTabs();
	}
}

void CUtlBuffer::PutTextChar( char c )
{
	if ( !( m_Flags & AUTO_TABS_DISABLED ) && m_nTab > 0 && IsAtLineStart() )
		PutTabs();
	Put( &c, 1 );
}

void CUtlBuffer::PutString( const char *pString )
{
	if ( IsText() )
	{
		// Text mode stores no terminator as data, so strings put one after another run together.
		if ( pString )
			PutIndentedText( pString, int( strlen( pString ) ) );
		return;
	}
	if ( !pString )
	{
		// A null string is stored as a single zero, so it reads back as an empty one.
		PutChar( 0 );
		return;
	}
	Put( pString, int( strlen( pString ) + 1 ) );
}

void CUtlBuffer::PutChar( char c )
{
	if ( IsText() )
		PutTextChar( c );
	else
		Put( &c, 1 );
}

void CUtlBuffer::PutIntText( int n )
{
	// The number goes through VaPrintf and PutString, so it is indented like other text when it
	// starts a line.
	Printf( "%d", n );
}

void CUtlBuffer::PutUnsignedInt( unsigned int n )
{
	if ( IsText() )
		Printf( "%u", n );
	else
		PutTypeBin( n );
}

void CUtlBuffer::PutShort( short n )
{
	if ( IsText() )
		Printf( "%hd", n );
	else
		PutTypeBin( n );
}

void CUtlBuffer::PutUnsignedShort( unsigned short n )
{
	if ( IsText() )
		Printf( "%hu", n );
	else
		PutTypeBin( n );
}

void CUtlBuffer::PutUnsignedChar( unsigned char n )
{
	// Widened and printed as a number: 65 becomes "65", not "A".
	if ( IsText() )
		Printf( "%hu", (unsigned short)n );
	else
		PutTypeBin( n );
}

void CUtlBuffer::PutInt64( int64_t n )
{
	if ( IsText() )
		Printf( "%lld", (long long)n );
	else
		PutTypeBin( n );
}

void CUtlBuffer::PutUnsignedInt64( uint64_t n )
{
	if ( IsText() )
		Printf( "%llu", (unsigned long long)n );
	else
		PutTypeBin( n );
}

void CUtlBuffer::PutFloat( float f )
{
	if ( IsText() )
		Printf( "%f", double( f ) );
	else
		PutTypeBin( f );
}

void CUtlBuffer::Printf( const char *pFmt, ... )
{
	va_list args;
	va_start( args, pFmt );
	VaPrintf( pFmt, args );
	va_end( args );
}

void CUtlBuffer::VaPrintf( const char *pFmt, va_list args )
{
	char temp[8192];
	// Copies taken before the first pass consumes the arguments.
	va_list sizeArgs, longArgs;
	va_copy( sizeArgs, args );
	va_copy( longArgs, args );
	int n = K_vsnprintf( temp, sizeof( temp ), pFmt, args );
	// The cast turns a negative result into a huge one, so a single test catches both failure and
	// a text that may not have fitted.
	if ( unsigned( n ) < sizeof( temp ) - 1 )
	{
		va_end( sizeArgs );
		va_end( longArgs );
		PutString( temp );
		return;
	}

	// A long text is formatted into storage of the size it needs.
	int nNeeded = n < 0 ? -1 : K_vsnprintfSize( nullptr, 0, pFmt, sizeArgs );
	va_end( sizeArgs );
	if ( nNeeded < 0 )
	{
		// Each copied argument list needs its own va_end on each way out, this one included.
		va_end( longArgs );
		Log_Error( LOG_GENERAL, "CUtlBuffer::VaPrintf: formatting failed\n" );
		m_Error |= PUT_OVERFLOW;
		return;
	}
	// The module's allocation: a refused block ends in its out-of-memory fatal
	// rather than losing the text without an error.
	char *pLong = new char[size_t( nNeeded ) + 1];
	// Measuring used up sizeArgs, so the formatting pass needs a second untouched copy.
	K_vsnprintfSize( pLong, nNeeded + 1, pFmt, longArgs );
	va_end( longArgs );
	// PutString copies the text into the buffer, so the temporary block can be freed right after.
	PutString( pLong );
	delete[] pLong;
}

// ---- layout ----

struct CUtlBufferLayoutCheck
{
	static_assert( offsetof( CUtlBuffer, m_Memory ) == 0 );
	static_assert( offsetof( CUtlBuffer, m_Get ) == 16 );
	static_assert( offsetof( CUtlBuffer, m_Put ) == 20 );
	static_assert( offsetof( CUtlBuffer, m_Error ) == 24 );
	// Error and flags take one byte each, and the two reserved bytes after them bring m_nTab to
	// offset 28.
	static_assert( offsetof( CUtlBuffer, m_Flags ) == 25 );
	static_assert( offsetof( CUtlBuffer, m_nTab ) == 28 );
	static_assert( offsetof( CUtlBuffer, m_nMaxPut ) == 32 );
	static_assert( offsetof( CUtlBuffer, m_nOffset ) == 36 );
	static_assert( offsetof( CUtlBuffer, m_GetOverflowFunc ) == 40 );
	static_assert( offsetof( CUtlBuffer, m_PutOverflowFunc ) == 56 );
	static_assert( offsetof( CUtlBuffer, m_Byteswap ) == 72 );
	// The last member is a single byte at 72, and alignment to 8 rounds the size up to 80.
	static_assert( sizeof( CUtlBuffer ) == 80 );
};
