// The inline string with heap overflow.
#include "plin1/utlinlinestring.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "plin0/kstring.h"
#include "plin0/memalloc.h"
#include "plin1/utlvector.h"

namespace
{
// Lengths and capacities are stored in 32 bits and must stay below 2^31.
constexpr uint64_t kMaxCapacity = 0x7FFFFFFF;
// Upper bound for the spare room that EnsureCapacity adds, so that very long texts do not grow by
// half their size.
constexpr uint64_t kMaxHeadroom = 1000000;

char *AllocateBlock( uint64_t nBytes )
{
	// The allocator is initialised before g_pMemAlloc is used; the Realloc path in EnsureCapacity
	// does the same.
	CMemAllocSystemInitialize();
	return static_cast<char *>( g_pMemAlloc->Alloc( size_t( nBytes ) ) );
}

void FreeBlock( char *p )
{
	if ( p )
		g_pMemAlloc->Free( p );
}

inline bool IsRemovedWhitespace( char c )
{
	return c == ' ' || ( c >= '\t' && c <= '\r' );
}

// Gives strstr, which C++ overloads, one plain signature that can be passed as a Finder_t.
const char *FindCaseSensitive( const char *pText, const char *pNeedle )
{
	return strstr( pText, pNeedle );
}
} // namespace

// The result is never null: a heap form without a block, as left by a failed allocation, reads as
// an empty text.
const char *CUtlInlineString::Get() const
{
	if ( IsHeap() )
		return m_Heap.m_pBlock ? m_Heap.m_pBlock : "";
	return m_Inline.m_Chars;
}

// Overwrites the form without freeing the old block, so callers free or hand it over first. The
// flags lie in the same byte as the inline form's m_nRemaining.
void CUtlInlineString::SetHeap( char *pBlock, uint32_t nLength, uint32_t nCapacity, uint8_t nFlags )
{
	m_Heap.m_pBlock = pBlock;
	m_Heap.m_nLength = nLength;
	m_Heap.m_nCapacity = nCapacity;
	memset( m_Heap.m_Unused, 0, sizeof( m_Heap.m_Unused ) );
	m_Heap.m_nFlags = nFlags;
}

void CUtlInlineString::SetEmptyInline()
{
	// Does not free a heap block. The zero fill also wipes the pointer that shares these bytes.
	memset( &m_Inline, 0, sizeof( m_Inline ) );
	m_Inline.m_nRemaining = kInlineChars;
}

// ---------------------------------------------------------------------------
// Sizing

char *CUtlInlineString::Truncate( uint64_t nLength )
{
	// Sets the length to any value the present storage can hold, so it also lengthens the text;
	// ReplaceWith and AppendFormatV use it that way. An inline length of 5 stores 14 remaining. If
	// the length does not fit, the result is null and nothing changes.
	if ( !IsHeap() )
	{
		if ( nLength > kInlineChars )
			return nullptr;
		// At 19 the terminator is the length byte itself, which becomes 0 as well.
		reinterpret_cast<char *>( &m_Inline )[nLength] = 0;
		m_Inline.m_nRemaining = uint8_t( kInlineChars - nLength );
		return m_Inline.m_Chars;
	}
	if ( !m_Heap.m_pBlock || nLength > m_Heap.m_nCapacity )
		return nullptr;
	m_Heap.m_nLength = uint32_t( nLength );
	m_Heap.m_pBlock[nLength] = 0;
	return m_Heap.m_pBlock;
}

bool CUtlInlineString::MoveToHeap()
{
	if ( IsHeap() )
		return true;
	uint32_t nLength = uint32_t( Length() );
	// The text is copied out before SetHeap, because the heap form overwrites the inline
	// characters. If the allocation fails the text is lost and the string is left failed, without
	// a block.
	char *pBlock = AllocateBlock( nLength + 1 );
	if ( !pBlock )
	{
		SetHeap( nullptr, 0, 0, kFlagHeap | kFlagFailed );
		return false;
	}
	memcpy( pBlock, m_Inline.m_Chars, nLength );
	pBlock[nLength] = 0;
	SetHeap( pBlock, nLength, nLength, kFlagHeap );
	return true;
}

void CUtlInlineString::ForceHeapBuffer()
{
	// Puts the string in the failed state, in which the editing methods return early until
	// ResetIfFailed. The text is kept if it is on the heap already or can be moved there.
	if ( IsFailed() )
		return;
	// Both outcomes of the move leave the heap form, so the flag byte below can be set.
	MoveToHeap();
	m_Heap.m_nFlags = kFlagHeap | kFlagFailed;
}

void CUtlInlineString::ResetIfFailed()
{
	if ( !IsFailed() )
		return;
	// The text that the failed state kept is dropped here, and the string becomes empty and usable
	// again.
	FreeBlock( m_Heap.m_pBlock );
	SetEmptyInline();
}

// Gives the string the length nNewLength and room for at least that much, and returns the text for
// the caller to fill. Characters beyond the kept text are uninitialised. On failure the result is
// null and the string is failed.
char *CUtlInlineString::EnsureCapacity( uint64_t nNewLength, bool bKeepText, uint64_t nCapacity )
{
	// A length past the limit fails like a capacity past it: it could not be stored.
	if ( nCapacity > kMaxCapacity || nNewLength > kMaxCapacity )
	{
		ForceHeapBuffer();
		return nullptr;
	}

	// Inline only when the length fits as well: a long text with a small
	// capacity goes to the heap (with headroom) instead of past the object.
	if ( nCapacity <= kInlineChars && nNewLength <= kInlineChars )
	{
		if ( IsHeap() )
		{
			char *pBlock = m_Heap.m_pBlock;
			// The block may hold fewer characters than asked for; what lies past
			// its text is left uninitialised like any grown character.
			uint64_t nKeep = ( bKeepText && pBlock ) ? std::min<uint64_t>( nNewLength, m_Heap.m_nLength ) : 0;
			// The inline characters lie over the block pointer and length, so the text passes
			// through a stack copy while the form changes.
			char kept[kInlineChars];
			memcpy( kept, pBlock ? pBlock : "", nKeep );
			FreeBlock( pBlock );
			SetEmptyInline();
			memcpy( m_Inline.m_Chars, kept, nKeep );
		}
		reinterpret_cast<char *>( &m_Inline )[nNewLength] = 0;
		m_Inline.m_nRemaining = uint8_t( kInlineChars - nNewLength );
		return m_Inline.m_Chars;
	}

	// A capacity that leaves no spare room gets half the length plus 32 on top, at most 1000000. A
	// length of 100 gives 182, and one of 4000000 gives 5000000.
	if ( nCapacity <= nNewLength )
		nCapacity = nNewLength + std::min( nNewLength / 2 + 32, kMaxHeadroom );

	char *pBlock;
	if ( IsHeap() )
	{
		if ( bKeepText )
		{
			CMemAllocSystemInitialize();
			pBlock = static_cast<char *>( g_pMemAlloc->Realloc( m_Heap.m_pBlock, size_t( nCapacity + 1 ) ) );
		}
		else
		{
			FreeBlock( m_Heap.m_pBlock );
			// The freed pointer is cleared before the new allocation, so a failure cannot leave
			// the string holding it.
			SetHeap( nullptr, 0, 0, m_Heap.m_nFlags );
			pBlock = AllocateBlock( nCapacity + 1 );
		}
	}
	else
	{
		pBlock = AllocateBlock( nCapacity + 1 );
		// The new block has room for more than 19 characters here, so the whole inline text fits.
		if ( pBlock && bKeepText )
			memcpy( pBlock, m_Inline.m_Chars, Length() );
	}
	if ( !pBlock )
	{
		// A failed reallocation leaves the old block in place, and the failed state keeps it.
		ForceHeapBuffer();
		return nullptr;
	}

	pBlock[nCapacity] = 0;
	SetHeap( pBlock, uint32_t( nNewLength ), uint32_t( nCapacity ), kFlagHeap );
	pBlock[nNewLength] = 0;
	return pBlock;
}

// ---------------------------------------------------------------------------
// Ownership of the block

void CUtlInlineString::AttachBuffer( char *pBlock, uint32_t nLength )
{
	// Takes over pBlock, which must come from g_pMemAlloc and have room for nLength + 1 bytes.
	// Attaching the block already held does not free it, and a null block makes the string empty.
	if ( IsHeap() && m_Heap.m_pBlock != pBlock )
		FreeBlock( m_Heap.m_pBlock );
	if ( !pBlock )
	{
		SetEmptyInline();
		return;
	}
	SetHeap( pBlock, nLength, nLength, kFlagHeap );
	pBlock[nLength] = 0;
}

char *CUtlInlineString::DetachBuffer( uint64_t *pOutLength, uint64_t *pOutCapacity )
{
	// Inline text is moved to the heap first, so the caller gets a block in either case and must
	// free it. If that fails, the result is null and the string stays failed.
	MoveToHeap();
	if ( IsFailed() )
	{
		if ( pOutLength )
			*pOutLength = 0;
		if ( pOutCapacity )
			*pOutCapacity = 0;
		return nullptr;
	}
	char *pBlock = m_Heap.m_pBlock;
	if ( pOutLength )
		*pOutLength = m_Heap.m_nLength;
	if ( pOutCapacity )
		*pOutCapacity = m_Heap.m_nCapacity;
	// Only the form is reset; freeing the block here would destroy what the caller is about to
	// receive.
	SetEmptyInline();
	return pBlock;
}

// ---------------------------------------------------------------------------
// White space

uint64_t CUtlInlineString::RemoveWhitespace()
{
	if ( IsFailed() )
		return 0;
	char *pText = TextPointer();
	if ( !pText )
		return 0;
	uint64_t nLength = Length();
	uint64_t nKept = 0;
	for ( uint64_t i = 0; i < nLength; ++i )
	{
		// Moves the kept characters down in place, which works because nKept never passes i. "a b
		// c" becomes "abc", and 2 is returned.
		if ( !IsRemovedWhitespace( pText[i] ) )
			pText[nKept++] = pText[i];
	}
	uint64_t nRemoved = nLength - nKept;
	if ( nRemoved )
		Truncate( nKept );
	return nRemoved;
}

// Returns the length that remains, unlike RemoveWhitespace, which returns the number removed.
int CUtlInlineString::Trim()
{
	if ( IsFailed() )
		return 0;
	char *pText = TextPointer();
	if ( !pText )
		return 0;
	int n = K_StrTrim( pText );
	// Also when nothing remains, so that the stored length never runs past the text.
	Truncate( uint64_t( n ) );
	return n;
}

uint64_t CUtlInlineString::Find( const char *pNeedle ) const
{
	// All bits set means not found. An empty needle is found at 0.
	if ( !pNeedle )
		return ~uint64_t( 0 );
	const char *pText = Get();
	const char *pHit = strstr( pText, pNeedle );
	return pHit ? uint64_t( pHit - pText ) : ~uint64_t( 0 );
}

// ---------------------------------------------------------------------------
// Replacement

int CUtlInlineString::Replace( const char *pFind, const char *pWith )
{
	return ReplaceWith( pFind, pWith, FindCaseSensitive );
}

int CUtlInlineString::ReplaceCaseless( const char *pFind, const char *pWith )
{
	return ReplaceWith( pFind, pWith, K_stristr_fast );
}

// Replaces all hits of pFind and returns their number. A null pWith deletes them. The result is 0
// for a failed string, and also when the new text cannot be stored, which makes the string failed.
int CUtlInlineString::ReplaceWith( const char *pFind, const char *pWith, Finder_t pfnFinder )
{
	if ( IsFailed() )
		return 0;
	if ( !pWith )
		pWith = "";
	if ( !pFind || !*pFind || !pfnFinder || IsEmpty() )
		return 0;
	char *pText = TextPointer();
	const uint64_t nOld = Length();
	const uint64_t nFind = strlen( pFind );
	const uint64_t nWith = strlen( pWith );

	// Found all at once: replaced text is never searched again.
	CUtlVectorFixedGrowable<const char *, 8> hits;
	// The search goes on behind each hit, so hits do not overlap: "aaa" holds "aa" once. The hits
	// point into the old text, which must stay in place until the moves are done.
	for ( const char *p = pfnFinder( pText, pFind ); p; p = pfnFinder( p + nFind, pFind ) )
		hits.AddToTail( p );
	const int nCount = hits.Count();
	if ( nCount == 0 )
		return 0;

	uint64_t nNew;
	if ( nWith >= nFind )
	{
		uint64_t nGrowth;
		if ( __builtin_mul_overflow( uint64_t( nCount ), nWith - nFind, &nGrowth ) ||
			__builtin_add_overflow( nOld, nGrowth, &nNew ) || nNew > kMaxCapacity )
		{
			ForceHeapBuffer();
			return 0;
		}
	}
	else
	{
		// Hits do not overlap, so together they are no longer than the old text and this cannot go
		// below zero.
		nNew = nOld - uint64_t( nCount ) * ( nFind - nWith );
	}

	if ( nNew == 0 )
	{
		if ( IsHeap() )
			FreeBlock( m_Heap.m_pBlock );
		SetEmptyInline();
		return nCount;
	}

	if ( nNew <= nOld )
	{
		// Left to right: everything moves left, so nothing unread is overwritten.
		char *pDest = const_cast<char *>( hits[0] );
		for ( int i = 0; i < nCount; ++i )
		{
			memcpy( pDest, pWith, nWith );
			pDest += nWith;
			const char *pRun = hits[i] + nFind;
			// The run after a hit reaches to the next hit, or to the end of the old text for the
			// last one.
			const char *pRunEnd = i + 1 < nCount ? hits[i + 1] : pText + nOld;
			memmove( pDest, pRun, size_t( pRunEnd - pRun ) );
			pDest += pRunEnd - pRun;
		}
		Truncate( nNew );
		return nCount;
	}

	const bool bFits = IsHeap() ? nNew <= m_Heap.m_nCapacity : nNew <= kInlineChars;
	char *pDest;
	if ( bFits )
	{
		// The length and terminator are set before the moves. nNew is larger than nOld, so no old
		// character is overwritten by this.
		Truncate( nNew );
		pDest = pText;
	}
	else
	{
		pDest = AllocateBlock( nNew + 1 );
		if ( !pDest )
		{
			ForceHeapBuffer();
			return 0;
		}
	}

	// Right to left: everything moves right, so nothing unread is overwritten.
	uint64_t nSrcEnd = nOld;
	uint64_t nDestEnd = nNew;
	// For "a-b-c" with "-" replaced by "::", nNew is 7. First "c" goes to 6 and "::" to 4, then
	// "b" to 3 and "::" to 1, which leaves "a" in front and gives "a::b::c".
	for ( int i = nCount - 1; i >= 0; --i )
	{
		uint64_t nHit = uint64_t( hits[i] - pText );
		uint64_t nRun = nSrcEnd - ( nHit + nFind );
		nDestEnd -= nRun;
		memmove( pDest + nDestEnd, pText + nHit + nFind, size_t( nRun ) );
		nDestEnd -= nWith;
		memcpy( pDest + nDestEnd, pWith, nWith );
		nSrcEnd = nHit;
	}
	// In a new block the text before the first hit must be copied as well; in place it is already
	// right. The old block is freed only after this last read from it.
	if ( pDest != pText )
	{
		memcpy( pDest, pText, size_t( nSrcEnd ) );
		if ( IsHeap() )
			FreeBlock( m_Heap.m_pBlock );
		pDest[nNew] = 0;
		SetHeap( pDest, uint32_t( nNew ), uint32_t( nNew ), kFlagHeap );
	}
	return nCount;
}

// ---------------------------------------------------------------------------
// Formatted append

uint64_t CUtlInlineString::AppendFormat( const char *pFormat, ... )
{
	va_list args;
	va_start( args, pFormat );
	uint64_t n = AppendFormatV( pFormat, args );
	va_end( args );
	return n;
}

uint64_t CUtlInlineString::AppendFormatV( const char *pFormat, va_list args )
{
	if ( IsFailed() )
		return 0;
	int nAdd = -1;
	if ( pFormat )
	{
		// Measuring uses up an argument list, so it works on a copy and leaves args for the real
		// formatting below.
		va_list measure;
		va_copy( measure, args );
		nAdd = K_vscprintf( pFormat, measure );
		va_end( measure );
	}
	// INT_MAX is refused because nAdd + 1 must still fit in an int. A null format arrives here
	// too, with -1.
	if ( nAdd < 0 || nAdd == INT_MAX )
	{
		ForceHeapBuffer();
		return 0;
	}
	// The result is the length of the whole text, not of the part added.
	const uint64_t nOld = Length();
	if ( nAdd == 0 )
		return nOld;

	const uint64_t nNew = nOld + uint64_t( nAdd );
	const bool bFits = IsHeap() ? ( m_Heap.m_pBlock && nNew <= m_Heap.m_nCapacity ) : nNew <= kInlineChars;
	// Equal length and capacity make EnsureCapacity add spare room, so repeated appends do not
	// reallocate each time.
	char *pText = bFits ? Truncate( nNew ) : EnsureCapacity( nNew, true, nNew );
	if ( !pText )
		return 0;
	K_vsnprintf( pText + nOld, nAdd + 1, pFormat, args );
	return nNew;
}

// ---- layout ----

struct CUtlInlineStringLayoutCheck
{
	static_assert( sizeof( CUtlInlineString::InlineForm_t ) == 20 );
	static_assert( sizeof( CUtlInlineString::HeapForm_t ) == 20 );
	// The inline count and the heap flags must both be at byte 19, since that byte is read before
	// it is known which form is in use.
	static_assert( offsetof( CUtlInlineString::InlineForm_t, m_nRemaining ) == 19 );
	static_assert( offsetof( CUtlInlineString::HeapForm_t, m_pBlock ) == 0 );
	static_assert( offsetof( CUtlInlineString::HeapForm_t, m_nLength ) == 8 );
	static_assert( offsetof( CUtlInlineString::HeapForm_t, m_nCapacity ) == 12 );
	static_assert( offsetof( CUtlInlineString::HeapForm_t, m_nFlags ) == 19 );
	static_assert( sizeof( CUtlInlineString ) == 20 );
};
