// The byte buffer: get and put cursors over one block of memory, a text mode
// (numbers as text, delimited strings, indentation) and a binary mode with
// optional byte swapping, sticky error bits and two replaceable overflow
// handlers through which a derived buffer can stream from or to a file.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include "plin0/charconversion.h"
#include "plin0/plin0_api.h"
#include "plin1/utlmemory.h"

class CUtlBuffer;

class CUtlBuffer
{
public:
	enum SeekType_t
	{
		SEEK_HEAD = 0,
		SEEK_CURRENT = 1,
		SEEK_TAIL = 2,
	};

	enum BufferFlags_t
	{
		TEXT_BUFFER = 0x1,
		EXTERNAL_GROWABLE = 0x2,    // lent memory may be replaced by heap memory when it runs full
		CONTAINS_CRLF = 0x4,
		READ_ONLY = 0x8,
		AUTO_TABS_DISABLED = 0x10,
	};

	enum ErrorFlags_t
	{
		PUT_OVERFLOW = 0x1,
		GET_OVERFLOW = 0x2,
		MAX_ERROR_FLAG = GET_OVERFLOW,   // derived buffers use the bits above
	};

	// An overflow handler answers whether the asked bytes are now available.
	// A negative count is a seek: -1 for the get position, ~newPosition for the put position.
	typedef bool ( CUtlBuffer::*UtlBufferOverflowFunc_t )( int nSize );

	CUtlBuffer( int nGrowSize = 0, int nInitSize = 0, int nFlags = 0 );
	// Lent memory, never grown or freed. Read-only: all of it is data.
	CUtlBuffer( const void *pBuffer, int nSize, int nFlags = 0 );
	~CUtlBuffer();

	CUtlBuffer( const CUtlBuffer & ) = delete;
	CUtlBuffer &operator=( const CUtlBuffer & ) = delete;

	// Memory.
	void SetExternalBuffer( void *pMemory, int nSize, int nInitialPut, int nFlags = 0 );
	// Takes over a block from the module allocator; the buffer grows and frees it.
	void AssumeMemory( void *pMemory, int nSize, int nInitialPut, int nFlags = 0 );
	// Hands owned memory to the caller (null for lent memory, which stays).
	void *DetachMemory();
	void EnsureCapacity( int nSize );
	// Lent memory is copied into heap memory that grows by nGrowSize (0 doubles).
	void ConvertToGrowableMemory( int nGrowSize );
	void Swap( CUtlBuffer &other );
	void Swap( CUtlMemory<unsigned char> &mem );

	void SetTextMode( bool bText, bool bContainsCRLF = false );
	void SetOverflowFuncs( UtlBufferOverflowFunc_t getFunc, UtlBufferOverflowFunc_t putFunc );
	bool HasDefaultGetOverflowFunc() const;

	// Byte order of typed binary values; the machine is little-endian.
	void SetBigEndian( bool bBigEndian );
	uint8_t SetBigEndianAndGetFlags( bool bBigEndian );
	bool IsBigEndian() const { return ( m_Byteswap & 2 ) != 0; }

	// Indentation of text output.
	void PushTab() { ++m_nTab; }
	void PopTab()
	{
		if ( m_nTab > 0 )
			--m_nTab;
	}
	int GetTabCount() const { return m_nTab; }

	// State.
	const void *Base() const { return m_Memory.Base(); }
	void *Base() { return m_Memory.Base(); }
	int Size() const { return m_Memory.NumAllocated(); }
	int TellGet() const { return m_Get; }
	int TellPut() const { return m_Put; }
	int TellMaxPut();
	int GetOffset() const { return m_nOffset; }
	int GetBytesRemaining() const { return m_nMaxPut - m_Get; }
	int GetFlags() const { return m_Flags; }
	int GetErrorFlags() const { return m_Error; }
	bool IsValid() const { return m_Error == 0; }
	bool IsText() const { return ( m_Flags & TEXT_BUFFER ) != 0; }
	bool IsReadOnly() const { return ( m_Flags & READ_ONLY ) != 0; }
	bool ContainsCRLF() const { return IsText() && ( m_Flags & CONTAINS_CRLF ) != 0; }
	bool IsExternallyAllocated() const { return m_Memory.IsExternallyAllocated(); }
	bool IsGrowable() const { return ( m_Flags & EXTERNAL_GROWABLE ) || !m_Memory.IsReadOnly(); }

	// Reading.
	bool CheckGet( int nSize );
	// Peeking never leaves an error of its own behind.
	bool CheckArbitraryPeekGet( int nOffset, int nSize );
	bool CheckArbitraryPeekGetIfValid( int nOffset, int nSize );
	bool CheckPeekRange( int nOffset, int *pnCount );
	const void *PeekGet( int nMaxSize = 0, int nOffset = 0 );
	bool Get( void *pDest, int nSize );
	// Copies what is there, at most nSize bytes; answers the count.
	int GetUpTo( void *pDest, int nSize );
	void SeekGet( int nType, int nOffset );

	// Typed reads: text mode parses decimal text, binary mode reads the value
	// (byte-swapped when asked); 0 when nothing can be read.
	int GetInt()
	{
		int n;
		if ( IsText() )
			return GetIntText();
		GetTypeBin( &n );
		return n;
	}
	unsigned int GetUnsignedInt();
	void GetInt( int *pOut ) { *pOut = GetInt(); }
	void GetUnsignedInt( unsigned int *pOut ) { *pOut = GetUnsignedInt(); }
	unsigned char GetUnsignedChar();
	short GetShort();
	int64_t GetInt64();
	float GetFloat();
	// One byte, whatever the mode; 0 when none is left.
	char GetChar();
	void GetString( char *pDest, int nMaxLen );

	// Writing.
	bool CheckPut( int nSize );
	void Put( const void *pSrc, int nSize );
	void PutString( const char *pString );
	// One byte; text mode indents it at the start of a line.
	void PutChar( char c );
	void PutInt( int n )
	{
		if ( IsText() )
			PutIntText( n );
		else
			PutTypeBin( n );
	}
	void PutUnsignedInt( unsigned int n );
	void PutShort( short n );
	void PutUnsignedShort( unsigned short n );
	void PutUnsignedChar( unsigned char n );
	void PutInt64( int64_t n );
	void PutUnsignedInt64( uint64_t n );
	void PutFloat( float f );
	void Printf( const char *pFmt, ... ) KANVA_PRINTF( 2, 3 );
	void VaPrintf( const char *pFmt, va_list args );
	void SeekPut( int nType, int nOffset );
	void TerminateAtPut();

	// Text parsing (text mode; every operation respects the sticky error bits).
	void SkipWhiteSpace();
	bool SkipLineComment();
	bool SkipCStyleComment( int *pNumLinesSkipped = nullptr );
	int PeekWhiteSpace( int nOffset );
	int PeekStringLength();
	int PeekStringLengthIfValid();
	int PeekLineLength();
	int PeekLineLengthIfValid();
	bool PeekStringMatch( int nOffset, const char *pString, int nLen );
	int PeekDelimitedStringLength( CUtlCharConversion *pConv, bool bActualSize = true );

	char ReadEscapedChar( CUtlCharConversion *pConv );
	void ReadQuotedString( CUtlCharConversion *pConv, char *pDest, int nMaxLen );
	void ReadLine( char *pDest, int nMaxLen );
	// The next line inside the buffer's memory, its line end included.
	bool GetLinePtr( const char **ppLine, int *pnLength );
	// The same, with the line end overwritten by zero bytes: this writes into
	// the buffer's memory, so it needs memory that may be written.
	char *GetLinePtr();
	bool SkipPast( const char *pString );
	bool ReadBetween( const char *pStart, const char *pEnd, char *pDest, int nMaxLen );
	// Answers the number of values stored. %s takes the destination and its
	// size in bytes (an int) as two arguments.
	int ScanFormatted( const char *pFmt, ... );
	int VaScanFormatted( const char *pFmt, va_list args );

	void WriteEscapedChar( CUtlCharConversion *pConv, char c );
	void WriteQuotedString( CUtlCharConversion *pConv, const char *pString );

	bool ConvertLineEnds( CUtlBuffer &outBuf );

protected:
	friend struct CUtlBufferLayoutCheck;

	bool GetOverflow( int nSize );
	bool PutOverflow( int nSize );
	// The byte at absolute position nPos, when it lies inside the memory window.
	unsigned char *PeekPos( int nPos ) { return &m_Memory[nPos - m_nOffset]; }
	// Up to nMaxCount bytes at get + nOffset; answers how many and where.
	int PeekChunk( int nOffset, int nMaxCount, const char **ppData );
	// A number in text at the get position: its bytes, terminated, in pText.
	int PeekNumberText( char *pText, int nTextSize );
	bool IsAtLineStart() const;
	void PutTabs();
	void PutIndentedText( const char *pText, int nLen );
	void PutTextChar( char c );
	void PutDelimiter( CUtlCharConversion *pConv );
	// Empties the buffer: positions, offset, errors 0 and owned memory freed.
	void Purge();
	int GetIntText();
	void PutIntText( int n );
	bool CheckGetSlow( int nSize );
	bool CheckPutSlow( int nSize );
	template <typename T> static T ByteSwapped( T value );
	template <typename T> bool GetTypeBin( T *pOut );
	template <typename T> void PutTypeBin( T value );
	template <typename T> void GetSignedText( T *pOut );
	// Text mode: decimal text; binary mode: the value.
	template <typename T> T GetSignedTyped()
	{
		T n;
		if ( IsText() )
			GetSignedText( &n );
		else
			GetTypeBin( &n );
		return n;
	}

	CUtlMemory<unsigned char> m_Memory;
	int32_t m_Get;
	int32_t m_Put;
	uint8_t m_Error;
	uint8_t m_Flags;
	uint8_t m_Reserved[2];
	int32_t m_nTab;
	int32_t m_nMaxPut;
	int32_t m_nOffset;
	UtlBufferOverflowFunc_t m_GetOverflowFunc;
	UtlBufferOverflowFunc_t m_PutOverflowFunc;
	uint8_t m_Byteswap;
};

// The paths of every typed read and write: inline while the bytes lie in memory.
inline bool CUtlBuffer::CheckGet( int nSize )
{
	if ( m_Error & GET_OVERFLOW )
		return false;
	if ( int64_t( m_Get ) + nSize > m_nMaxPut )
	{
		m_Error |= GET_OVERFLOW;
		return false;
	}
	if ( m_Get >= m_nOffset && int64_t( m_Get ) - m_nOffset + nSize <= m_Memory.NumAllocated() )
		return true;
	return CheckGetSlow( nSize );
}

inline bool CUtlBuffer::CheckPut( int nSize )
{
	if ( m_Error & PUT_OVERFLOW )
		return false;
	if ( IsReadOnly() )
	{
		// Writers answer success by the error bits, so a refused write must show there.
		m_Error |= PUT_OVERFLOW;
		return false;
	}
	if ( m_Put >= m_nOffset && int64_t( m_Put ) - m_nOffset + nSize <= m_Memory.NumAllocated() )
		return true;
	return CheckPutSlow( nSize );
}

template <typename T>
inline T CUtlBuffer::ByteSwapped( T value )
{
	unsigned char bytes[sizeof( T )];
	memcpy( bytes, &value, sizeof( T ) );
	for ( size_t i = 0; i < sizeof( T ) / 2; ++i )
	{
		unsigned char t = bytes[i];
		bytes[i] = bytes[sizeof( T ) - 1 - i];
		bytes[sizeof( T ) - 1 - i] = t;
	}
	memcpy( &value, bytes, sizeof( T ) );
	return value;
}

template <typename T>
inline bool CUtlBuffer::GetTypeBin( T *pOut )
{
	if ( !CheckGet( int( sizeof( T ) ) ) )
	{
		*pOut = T( 0 );
		return false;
	}
	memcpy( pOut, &m_Memory[m_Get - m_nOffset], sizeof( T ) );
	if ( m_Byteswap & 1 )
		*pOut = ByteSwapped( *pOut );
	m_Get += int( sizeof( T ) );
	return true;
}

template <typename T>
inline void CUtlBuffer::PutTypeBin( T value )
{
	if ( !CheckPut( int( sizeof( T ) ) ) || m_Put < m_nOffset )
		return;
	if ( m_Byteswap & 1 )
		value = ByteSwapped( value );
	memcpy( &m_Memory[m_Put - m_nOffset], &value, sizeof( T ) );
	m_Put += int( sizeof( T ) );
	if ( m_Put <= m_nMaxPut )
		return;
	// The terminator after the data, when it fits without asking for more memory.
	if ( m_Put - m_nOffset < m_Memory.NumAllocated() )
	{
		m_Memory[m_Put - m_nOffset] = 0;
		m_nMaxPut = m_Put;
	}
	else
		TerminateAtPut();
}
