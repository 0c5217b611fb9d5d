// Fuzzes the byte buffer's readers of text: strings, lines, delimited strings
// with a character conversion, numbers, the formatted reader, skipping,
// searching and peeking.
//
// Input: a flag byte, a count of operations and that many operation bytes,
// then the data. Flags: 1 text mode, 2 CR LF line ends, 4 also read the data
// through a buffer that holds only a small window of it (bits 8-32 pick the
// window's size), the way a buffer streaming from a file does. Each
// operation byte picks a reader (low five bits) and a size or offset (high
// three bits).
//
// Every destination is allocated at exactly the size the reader is given and
// must come back terminated. Through the windowed buffer (windowbuffer.h) the
// readers must read exactly what they read from the buffer holding all of the data.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzzcheck.h"
#include "windowbuffer.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"

namespace
{
// A destination block of exactly the size a reader is told.
class CDest
{
public:
	explicit CDest( int nSize ) : m_nSize( nSize ), m_p( static_cast<char *>( malloc( size_t( nSize ) ) ) )
	{
		if ( nSize > 0 )
			memset( m_p, 'X', size_t( nSize ) );
	}
	~CDest() { free( m_p ); }
	CDest( const CDest & ) = delete;
	CDest &operator=( const CDest & ) = delete;
	char *Get() { return m_p; }
	int Size() const { return m_nSize; }
	// The text a reader stored; a block of no size holds none.
	std::string Text() const
	{
		if ( m_nSize <= 0 )
			return std::string();
		const char *pEnd = static_cast<const char *>( memchr( m_p, 0, size_t( m_nSize ) ) );
		FUZZ_CHECK( pEnd != nullptr );
		return std::string( m_p, size_t( pEnd - m_p ) );
	}

private:
	int m_nSize;
	char *m_p;
};

// Escapes longer than one character, through the base class's text matching.
CUtlCharConversion *LongEscapes()
{
	static const CUtlCharConversion::ConversionArray_t s_Conversions[] = {
		{ '\n', "nl" },
		{ '#', "#" },
		{ '<', "lt" },
		{ '"', "quote" },
	};
	static CUtlCharConversion s_Conversion( '#', "<<", int( sizeof( s_Conversions ) / sizeof( s_Conversions[0] ) ), s_Conversions );
	return &s_Conversion;
}

const int s_Sizes[] = { 0, 1, 2, 3, 8, 64, 600, 40000 };
const int s_Offsets[] = { -1, 0, 1, 5, -100, 1 << 20, INT_MAX, INT_MIN };
const char *const s_Needles[] = { "\n", "//", "end", "\"", "*/", "ab", "\r\n", "x" };

struct Log_t
{
	std::string m_Text;
	void Add( const std::string &s )
	{
		m_Text += s;
		m_Text += '|';
	}
	void Add( long long n ) { Add( std::to_string( n ) ); }
	void AddBytes( const void *p, size_t n ) { Add( std::string( static_cast<const char *>( p ), n ) ); }
};

// Runs one reader; what it answers goes to the log. A reader whose answer
// depends on how much of the data the buffer's memory holds sets
// bWindowDependent and ends the run: the logs are compared up to it.
void RunOperation( CUtlBuffer &buf, uint8_t nOp, Log_t &log, bool &bWindowDependent )
{
	int nParam = nOp >> 5;
	int nSize = s_Sizes[nParam];
	int nOffset = s_Offsets[nParam];
	CUtlCharConversion *pConv = ( nParam & 1 ) ? LongEscapes() : GetCStringCharConversion();
	switch ( nOp & 31 )
	{
	case 0:
	{
		CDest dest( nSize );
		buf.GetString( dest.Get(), dest.Size() );
		log.Add( dest.Text() );
		break;
	}
	case 1:
	{
		CDest dest( nSize );
		buf.ReadLine( dest.Get(), dest.Size() );
		log.Add( dest.Text() );
		break;
	}
	case 2:
	{
		const char *pLine = nullptr;
		int nLength = 0;
		bool bLine = buf.GetLinePtr( &pLine, &nLength );
		log.Add( bLine );
		if ( bLine )
		{
			FUZZ_CHECK( pLine && nLength >= 0 );
			log.AddBytes( pLine, size_t( nLength ) );
		}
		break;
	}
	case 3:
	{
		CDest dest( nSize );
		buf.ReadQuotedString( pConv, dest.Get(), dest.Size() );
		log.Add( dest.Text() );
		break;
	}
	case 4:
		log.Add( buf.PeekDelimitedStringLength( pConv, ( nParam & 2 ) != 0 ) );
		break;
	case 5:
		log.Add( buf.PeekStringLength() );
		log.Add( buf.PeekStringLengthIfValid() );
		break;
	case 6:
		log.Add( buf.PeekLineLength() );
		log.Add( buf.PeekLineLengthIfValid() );
		break;
	case 7:
		log.Add( buf.GetInt() );
		break;
	case 8:
	{
		float f = buf.GetFloat();
		log.AddBytes( &f, sizeof( f ) );
		break;
	}
	case 9:
		log.Add( (long long)buf.GetInt64() );
		log.Add( buf.GetUnsignedInt() );
		log.Add( buf.GetShort() );
		log.Add( buf.GetUnsignedChar() );
		break;
	case 10:
	{
		int n1 = 0, n2 = 0;
		float f = 0;
		double d = 0;
		long long n64 = 0;
		unsigned char c8 = 0;
		unsigned short n16 = 0;
		char ch = 0;
		// A conversion the scan does not reach leaves its destination as it was.
		CDest dest( nSize );
		if ( nSize > 0 )
			dest.Get()[0] = 0;
		int nStored = 0;
		switch ( nParam )
		{
		case 0: nStored = buf.ScanFormatted( "%d %f", &n1, &f ); break;
		case 1: nStored = buf.ScanFormatted( "%s %d", dest.Get(), dest.Size(), &n1 ); break;
		case 2: nStored = buf.ScanFormatted( "%i,%u;%x", &n1, &n2, &n2 ); break;
		case 3: nStored = buf.ScanFormatted( "%lld %I64d %llx", &n64, &n64, &n64 ); break;
		case 4: nStored = buf.ScanFormatted( "%hhd%hd%hu", &c8, &n16, &n16 ); break;
		case 5: nStored = buf.ScanFormatted( "%lf x%c", &d, &ch ); break;
		case 6: nStored = buf.ScanFormatted( " %s%s", dest.Get(), dest.Size(), dest.Get(), dest.Size() ); break;
		default: nStored = buf.ScanFormatted( "%hx %lx %q %" ); break;
		}
		log.Add( nStored );
		log.Add( n1 );
		log.Add( n2 );
		log.AddBytes( &f, sizeof( f ) );
		log.AddBytes( &d, sizeof( d ) );
		log.Add( n64 );
		log.Add( c8 );
		log.Add( n16 );
		log.Add( ch );
		if ( nParam == 1 || nParam == 6 )
			log.Add( dest.Text() );
		break;
	}
	case 11:
		buf.SkipWhiteSpace();
		log.Add( buf.SkipLineComment() );
		break;
	case 12:
	{
		int nLines = -1;
		log.Add( buf.SkipCStyleComment( ( nParam & 1 ) ? &nLines : nullptr ) );
		log.Add( nLines );
		break;
	}
	case 13:
		log.Add( buf.SkipPast( s_Needles[nParam] ) );
		break;
	case 14:
	{
		static const std::string s_LongNeedle( 513, 'y' );
		log.Add( buf.SkipPast( s_LongNeedle.c_str() ) );
		break;
	}
	case 15:
	{
		static const char *const s_Starts[] = { "<", "begin", "", " [ ", "a b", "{", "\"", "x" };
		CDest dest( nSize );
		log.Add( buf.ReadBetween( s_Starts[nParam], s_Needles[nParam], dest.Get(), dest.Size() ) );
		log.Add( dest.Text() );
		break;
	}
	case 16:
		log.Add( buf.PeekStringMatch( nParam, s_Needles[nParam], int( strlen( s_Needles[nParam] ) ) ) );
		break;
	case 17:
		log.Add( buf.PeekWhiteSpace( nOffset ) );
		break;
	case 18:
		log.Add( buf.GetChar() );
		log.Add( buf.ReadEscapedChar( pConv ) );
		break;
	case 19:
		buf.SeekGet( nParam % 3, nOffset );
		break;
	case 20:
	{
		CDest dest( nSize );
		int nGot = buf.GetUpTo( dest.Get(), dest.Size() );
		FUZZ_CHECK( nGot >= 0 && nGot <= nSize );
		log.AddBytes( dest.Get(), size_t( nGot ) );
		break;
	}
	case 21:
	{
		// A peek of no bytes points wherever memory happens to be, or nowhere.
		const void *p = buf.PeekGet( nSize, nParam );
		if ( nSize > 0 )
			log.Add( p != nullptr );
		if ( p && nSize > 0 )
			log.AddBytes( p, size_t( nSize ) );
		break;
	}
	case 22:
		log.Add( buf.CheckArbitraryPeekGet( nOffset, nSize ) );
		log.Add( buf.CheckArbitraryPeekGetIfValid( nParam, nSize ) );
		break;
	case 23:
	{
		int nCount = nSize;
		log.Add( buf.CheckPeekRange( nOffset, &nCount ) );
		log.Add( nCount );
		break;
	}
	case 24:
	{
		// Writes the line end away inside memory: whether the terminator's byte is
		// there depends on the memory, and later reads see the changed bytes.
		char *pLine = buf.GetLinePtr();
		if ( pLine )
			( void )strlen( pLine );
		bWindowDependent = true;
		return;
	}
	case 25:
	{
		// Converts what the memory holds.
		CUtlBuffer out( 0, 0, CUtlBuffer::TEXT_BUFFER | ( buf.ContainsCRLF() ? 0 : CUtlBuffer::CONTAINS_CRLF ) );
		// Positions are carried over as they stand, counted from the start of memory.
		bool bGetInside = buf.TellGet() <= buf.TellMaxPut() && buf.GetOffset() == 0;
		buf.ConvertLineEnds( out );
		FUZZ_CHECK( out.TellGet() >= 0 && ( !bGetInside || out.TellGet() <= out.TellMaxPut() ) );
		bWindowDependent = true;
		return;
	}
	case 26:
	{
		char c = 0;
		log.Add( buf.Get( &c, 1 ) );
		log.Add( c );
		break;
	}
	default:
	{
		// The key-value reader's loop: skip, then a quoted string or a word.
		CDest dest( 64 );
		buf.SkipWhiteSpace();
		buf.SkipLineComment();
		const char *p = static_cast<const char *>( buf.PeekGet( 1, 0 ) );
		if ( p && *p == '"' )
			buf.ReadQuotedString( pConv, dest.Get(), dest.Size() );
		else
			buf.GetString( dest.Get(), dest.Size() );
		log.Add( dest.Text() );
		break;
	}
	}
	// The state after each step.
	log.Add( buf.TellGet() );
	log.Add( buf.GetErrorFlags() );
	// A failed seek leaves the get position where it was sent, behind the error.
	FUZZ_CHECK( buf.TellGet() >= 0 );
	FUZZ_CHECK( buf.TellGet() <= buf.TellMaxPut() || ( buf.GetErrorFlags() & CUtlBuffer::GET_OVERFLOW ) );
}

// The log with control bytes escaped, for a report.
std::string Printable( const std::string &s )
{
	std::string out;
	for ( unsigned char c : s )
	{
		char sz[8];
		snprintf( sz, sizeof( sz ), c < 32 || c > 126 ? "\\x%02x" : "%c", c );
		out += sz;
	}
	return out;
}

std::string Run( CUtlBuffer &buf, const uint8_t *pOps, int nOps, bool &bWindowDependent )
{
	Log_t log;
	for ( int i = 0; i < nOps && !bWindowDependent; ++i )
		RunOperation( buf, pOps[i], log, bWindowDependent );
	return log.m_Text;
}
} // namespace

extern "C" int LLVMFuzzerInitialize( int *, char *** )
{
	PlinTest_CaptureLog( true, true );
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	if ( nSize < 2 || nSize > ( 1u << 20 ) )
		return 0;
	uint8_t nFlags = pData[0];
	int nOps = pData[1] & 31;
	if ( nSize < size_t( 2 + nOps ) )
		return 0;
	const uint8_t *pOps = pData + 2;
	const unsigned char *pText = pData + 2 + nOps;
	int nTextSize = int( nSize - 2 - size_t( nOps ) );
	int nBufferFlags = CUtlBuffer::READ_ONLY | ( ( nFlags & 1 ) ? CUtlBuffer::TEXT_BUFFER : 0 ) |
		( ( nFlags & 2 ) ? CUtlBuffer::CONTAINS_CRLF : 0 );

	// The readers may write into memory (GetLinePtr), so the plain buffer lends a copy.
	unsigned char *pCopy = static_cast<unsigned char *>( malloc( nTextSize ? size_t( nTextSize ) : 1 ) );
	if ( nTextSize )
		memcpy( pCopy, pText, size_t( nTextSize ) );
	std::string plainLog;
	bool bPlainDependent = false;
	{
		CUtlBuffer plain( pCopy, nTextSize, nBufferFlags );
		plainLog = Run( plain, pOps, nOps, bPlainDependent );
	}
	free( pCopy );

	if ( nFlags & 4 )
	{
		static const int s_Windows[] = { 1, 2, 3, 5, 16, 64, 129, 4096 };
		bool bWindowDependent = false;
		CWindowBuffer windowed( pText, nTextSize, nBufferFlags, s_Windows[( nFlags >> 3 ) & 7] );
		std::string windowLog = Run( windowed, pOps, nOps, bWindowDependent );
		// Up to a reader whose answer depends on the memory, both read alike.
		if ( windowLog != plainLog )
		{
			fprintf( stderr, "whole data: %s\nwindowed:   %s\n", Printable( plainLog ).c_str(), Printable( windowLog ).c_str() );
			FUZZ_FAIL();
		}
	}
	PlinTest_TakeLog();
	return 0;
}
