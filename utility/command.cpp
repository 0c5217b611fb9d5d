// Splitting console command lines into arguments.
#include "plin1/command.h"

#include <cstddef>
#include <cstring>

#include "plin0/kstring.h"
#include "plin0/logging.h"

namespace
{
bool IsWhiteSpace( unsigned char c )
{
	return c == ' ' || ( c >= 9 && c <= 13 );
}

// Reads tokens from a command text the way the byte buffer's text-mode token
// parser does: reading past the end sets an error that stays set.
class CTokenReader
{
public:
	CTokenReader( const char *pText, int nSize ) : m_pText( pText ), m_nSize( nSize ) {}

	bool HasError() const { return m_bError; }
	int TellGet() const { return m_nGet; }

	// Answers the token's length, or -1 when no token is left. A token that
	// does not fit nRoom bytes with its terminator answers nRoom.
	int ParseToken( const characterset_t &breakSet, char *pDest, int nRoom, bool bParseComments )
	{
		if ( nRoom > 0 )
			pDest[0] = 0;
		for ( ;; )
		{
			if ( m_bError )
				return -1;
			SkipWhiteSpace();
			if ( !bParseComments || !SkipLineComment() )
				break;
		}

		unsigned char c;
		if ( !GetByte( c ) || c == 0 )
			return -1;
		// Nothing fits, not even a terminator: never write past the room.
		if ( nRoom < 1 )
			return nRoom;

		if ( c == '"' )
		{
			int nLen = 0;
			unsigned char q;
			while ( GetByte( q ) && q != 0 && q != '"' )
			{
				pDest[nLen] = char( q );
				if ( nLen == nRoom - 1 )
				{
					pDest[nLen] = 0;
					return nRoom;
				}
				++nLen;
			}
			pDest[nLen] = 0;
			return nLen;
		}

		if ( InCharacterSet( breakSet, char( c ) ) )
		{
			// A one-character token needs two bytes.
			if ( nRoom < 2 )
				return nRoom;
			pDest[0] = char( c );
			pDest[1] = 0;
			return 1;
		}

		int nLen = 0;
		for ( ;; )
		{
			pDest[nLen] = char( c );
			if ( nLen == nRoom - 1 )
			{
				pDest[nLen] = 0;
				return nRoom;
			}
			++nLen;
			if ( !GetByte( c ) )
			{
				pDest[nLen] = 0;
				return nLen;
			}
			// Blanks, control characters and bytes 128-255 end a word.
			if ( InCharacterSet( breakSet, char( c ) ) || static_cast<signed char>( c ) < 33 || c == '"' )
				break;
		}
		--m_nGet;   // the byte that ended the word starts the next token
		pDest[nLen] = 0;
		return nLen;
	}

private:
	bool GetByte( unsigned char &c )
	{
		if ( m_bError || m_nGet >= m_nSize )
		{
			m_bError = true;
			c = 0;
			return false;
		}
		c = static_cast<unsigned char>( m_pText[m_nGet++] );
		return true;
	}

	void SkipWhiteSpace()
	{
		while ( !m_bError && m_nGet < m_nSize && IsWhiteSpace( static_cast<unsigned char>( m_pText[m_nGet] ) ) )
			++m_nGet;
	}

	// "//" up to a line feed that no backslash continues, or to the end of the text.
	bool SkipLineComment()
	{
		if ( m_bError || m_nGet + 2 > m_nSize || m_pText[m_nGet] != '/' || m_pText[m_nGet + 1] != '/' )
			return false;
		m_nGet += 2;
		unsigned char prev = 0, c;
		while ( GetByte( c ) )
		{
			if ( c == '\n' && prev != '\\' )
				break;
			prev = c;
		}
		return true;
	}

	const char *m_pText;
	int m_nSize;
	int m_nGet = 0;
	bool m_bError = false;
};
} // namespace

const characterset_t *CCommand::DefaultBreakSet()
{
	static const characterset_t s_BreakSet = [] {
		characterset_t set;
		BuildCharacterSet( &set, "{}()':" );
		return set;
	}();
	return &s_BreakSet;
}

CCommand::CCommand()
{
	DefaultBreakSet();
	Reset();
}

CCommand::CCommand( int nArgC, const char **ppArgV ) : CCommand()
{
	if ( nArgC <= 0 )
		return;

	// Measure first: the caller's list is outside input and must fit all three buffers.
	bool bFits = ppArgV && nArgC <= COMMAND_MAX_ARGC;
	size_t nArgBytes = 0, nTextLen = 0;
	for ( int i = 0; bFits && i < nArgC; ++i )
	{
		const char *pArg = ppArgV[i] ? ppArgV[i] : "";
		size_t nLen = strlen( pArg );
		nArgBytes += nLen + 1;
		nTextLen += nLen + ( strchr( pArg, ' ' ) ? 2 : 0 ) + ( i + 1 < nArgC ? 1 : 0 );
		bFits = nArgBytes <= COMMAND_MAX_LENGTH && nTextLen <= COMMAND_MAX_TEXT_LENGTH;
	}
	if ( !bFits )
	{
		Warning( "CCommand: argument list does not fit the command buffers (%d arguments).. Skipping!\n", nArgC );
		return;
	}

	char *pArgv = m_pArgvBuffer;
	char *pText = m_pArgSBuffer;
	for ( int i = 0; i < nArgC; ++i )
	{
		const char *pArg = ppArgV[i] ? ppArgV[i] : "";
		size_t nLen = strlen( pArg );
		memcpy( pArgv, pArg, nLen + 1 );
		m_ppArgv[i] = pArgv;
		pArgv += nLen + 1;

		bool bQuote = strchr( pArg, ' ' ) != nullptr;
		if ( bQuote )
			*pText++ = '"';
		memcpy( pText, pArg, nLen );
		pText += nLen;
		if ( bQuote )
			*pText++ = '"';
		if ( i + 1 < nArgC )
			*pText++ = ' ';
		// The arguments text starts where the second argument was written.
		if ( i == 0 && nArgC > 1 )
			m_nArgv0Size = int32_t( pText - m_pArgSBuffer );
	}
	*pText = 0;
	m_nArgc = nArgC;
}

CCommand::CCommand( const CCommand &other ) : CCommand()
{
	Tokenize( other.m_pArgSBuffer );
}

CCommand &CCommand::operator=( const CCommand &other )
{
	if ( this != &other )
		Tokenize( other.m_pArgSBuffer );
	return *this;
}

CCommand::CCommand( CommandArgumentsOnly_t, const CCommand &other ) : CCommand()
{
	if ( other.m_nArgv0Size )
		Tokenize( &other.m_pArgSBuffer[other.m_nArgv0Size] );
}

void CCommand::Reset()
{
	m_nArgc = 0;
	m_nArgv0Size = 0;
	m_pArgSBuffer[0] = 0;
}

void CCommand::Clear()
{
	Reset();
}

bool CCommand::Tokenize( const char *pCommand, const characterset_t *pBreakSet )
{
	Reset();
	if ( !pCommand || !*pCommand )
		return false;
	if ( !pBreakSet )
		pBreakSet = DefaultBreakSet();

	size_t nTextLen = strlen( pCommand );
	if ( nTextLen > size_t( COMMAND_MAX_TEXT_LENGTH ) )
	{
		Warning( "CCommand::Tokenize: Encountered command which overflows the tokenizer buffer.. Skipping!\n" );
		return false;
	}
	// The text may be this command's own arguments text, further along the same buffer.
	memmove( m_pArgSBuffer, pCommand, nTextLen + 1 );

	CTokenReader reader( m_pArgSBuffer, int( nTextLen ) );
	int nUsed = 0;
	while ( !reader.HasError() && m_nArgc < COMMAND_MAX_ARGC )
	{
		char *pDest = &m_pArgvBuffer[nUsed];
		int nRoom = COMMAND_MAX_LENGTH - nUsed;
		int nStart = reader.TellGet();
		int nLen = reader.ParseToken( *pBreakSet, pDest, nRoom, true );
		if ( nLen == -1 )
			break;
		if ( nLen == nRoom )
		{
			Reset();
			return false;
		}

		if ( m_nArgc == 1 )
		{
			// Back from the end of the token to where it was written, quotes included.
			int nEnd = reader.TellGet();
			int nOffset = nEnd - nLen;
			if ( nEnd > 0 && m_pArgSBuffer[nEnd - 1] == '"' )
				--nOffset;
			if ( nOffset > nStart && nOffset > 0 && m_pArgSBuffer[nOffset - 1] == '"' )
				--nOffset;
			m_nArgv0Size = nOffset;
			m_ppArgv[1] = pDest;
			m_nArgc = 2;
		}
		else
		{
			m_ppArgv[m_nArgc++] = pDest;
			if ( m_nArgc == COMMAND_MAX_ARGC )
				Warning( "CCommand::Tokenize: Encountered command which overflows the argument buffer.. Clamped!\n" );
		}
		nUsed += nLen + 1;
	}
	return true;
}

const char *CCommand::FindValueAfter( const char *pName ) const
{
	if ( !pName || m_nArgc < 2 )
		return nullptr;
	for ( int i = 1; i < m_nArgc; ++i )
	{
		if ( K_stricmp_fast( m_ppArgv[i], pName ) == 0 )
			return ( i + 1 < m_nArgc ) ? m_ppArgv[i + 1] : "";
	}
	return nullptr;
}

int CCommand::FindIntAfter( const char *pName, int nDefaultVal ) const
{
	const char *pValue = FindValueAfter( pName );
	return pValue ? K_atoi( pValue ) : nDefaultVal;
}

// ---- layout ----

struct CCommandLayoutCheck
{
	static_assert( offsetof( CCommand, m_nArgv0Size ) == 4 && offsetof( CCommand, m_pArgSBuffer ) == 8 );
	static_assert( offsetof( CCommand, m_pArgvBuffer ) == 8 + 512 );
	static_assert( offsetof( CCommand, m_ppArgv ) == 8 + 2 * 512 );
	static_assert( sizeof( CCommand ) == 4 + 4 + 512 + 512 + 64 * 8 );
};
