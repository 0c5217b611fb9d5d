// A 20-byte string that keeps up to 19 characters inside the object and moves
// to a g_pMemAlloc block beyond that. Code outside the module reads and writes
// this layout, so it is fixed:
//
//   inline (byte 19 bit 7 clear): bytes 0-18 the characters, byte 19 = 19 - length;
//     a 19-character text is terminated by byte 19 itself.
//   heap (byte 19 bit 7 set): char* block, uint32 length, uint32 capacity,
//     three unused bytes, then the flag byte: 0x80 working, 0xC0 failed.
//
// A string that cannot complete an operation becomes failed instead of
// reporting an error; operations that change the text leave a failed string
// alone, and ResetIfFailed makes it a usable empty string again. The formatted
// append neither grows nor writes a failed string: from the append's side,
// bit 6 means the capacity is fixed and too small for anything more.
//
// The object owns its block but has no destructor: whoever holds a heap-mode
// string releases the block through g_pMemAlloc (DetachBuffer hands it over).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include "plin0/plin0_api.h"

class CUtlInlineString
{
public:
	static constexpr uint32_t kInlineChars = 19;
	static constexpr uint8_t kFlagHeap = 0x80;
	static constexpr uint8_t kFlagFailed = 0x40;

	// Finds the first occurrence of a needle in a text, or null.
	typedef const char *( *Finder_t )( const char *pText, const char *pNeedle );

	CUtlInlineString()
	{
		m_Inline.m_Chars[0] = 0;
		m_Inline.m_nRemaining = kInlineChars;
	}

	// Layout queries.
	bool IsHeap() const { return ( FlagByte() & kFlagHeap ) != 0; }
	bool IsFailed() const { return ( FlagByte() & ( kFlagHeap | kFlagFailed ) ) == ( kFlagHeap | kFlagFailed ); }
	// The text; "" for a heap string without a block.
	const char *Get() const;
	uint64_t Length() const { return IsHeap() ? m_Heap.m_nLength : kInlineChars - m_Inline.m_nRemaining; }
	uint64_t Capacity() const { return IsHeap() ? m_Heap.m_nCapacity : kInlineChars; }

	// Sets the length inside the present storage, never allocating; grown
	// characters are whatever the storage held. Null, unchanged, when it does not fit.
	char *Truncate( uint64_t nLength );
	bool TrySetLength( uint64_t nLength ) { return Truncate( nLength ) != nullptr; }

	// Storage for nNewLength characters (length becomes nNewLength) with room
	// for at least nCapacity; the text is kept when bKeepText. Characters past
	// the kept text are not initialised. Null after entering the failed state.
	char *EnsureCapacity( uint64_t nNewLength, bool bKeepText, uint64_t nCapacity );
	bool MoveToHeap();
	void ForceHeapBuffer();
	void ResetIfFailed();

	// Takes over a g_pMemAlloc block of nLength + 1 bytes; the previous block is released.
	void AttachBuffer( char *pBlock, uint32_t nLength );
	// Hands the block to the caller and leaves the string empty inline; null when failed.
	char *DetachBuffer( uint64_t *pOutLength, uint64_t *pOutCapacity );

	// Drops the characters 9-13 and 32; answers how many went.
	uint64_t RemoveWhitespace();
	// Trims white space at both ends; answers the length that remains.
	int Trim();
	// Offset of the first occurrence, or ~0.
	uint64_t Find( const char *pNeedle ) const;

	int Replace( const char *pFind, const char *pWith );
	int ReplaceCaseless( const char *pFind, const char *pWith );
	// Replaces every non-overlapping occurrence that pfnFinder reports; answers the count.
	int ReplaceWith( const char *pFind, const char *pWith, Finder_t pfnFinder );

	// printf-style append: measures, grows when the storage is too small, writes,
	// and answers the new length. A failed string takes nothing and answers 0;
	// a format error or a failed growth makes the string failed and answers 0.
	// The arguments must not point into this string's own text.
	uint64_t AppendFormat( const char *pFormat, ... ) KANVA_PRINTF( 2, 3 );
	uint64_t AppendFormatV( const char *pFormat, va_list args );

private:
	uint8_t FlagByte() const { return m_Inline.m_nRemaining; }
	char *TextPointer() { return IsHeap() ? m_Heap.m_pBlock : m_Inline.m_Chars; }
	bool IsEmpty() const { return Length() == 0; }
	void SetHeap( char *pBlock, uint32_t nLength, uint32_t nCapacity, uint8_t nFlags );
	void SetEmptyInline();

	struct InlineForm_t
	{
		char m_Chars[kInlineChars];
		uint8_t m_nRemaining;
	};
#pragma pack( push, 4 )
	struct HeapForm_t
	{
		char *m_pBlock;
		uint32_t m_nLength;
		uint32_t m_nCapacity;
		uint8_t m_Unused[3];
		uint8_t m_nFlags;
	};
#pragma pack( pop )

	union
	{
		InlineForm_t m_Inline;
		HeapForm_t m_Heap;
	};

	friend struct CUtlInlineStringLayoutCheck;
};
