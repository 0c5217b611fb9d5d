// Reading key-value text: files, strings and buffers, blocks and entries,
// conditions, "#include" and "#base".
#include <cerrno>
#include <climits>
#include <cstring>

#include "plin1/fmtstr.h"
#include "plin1/ifilesystem.h"
#include "plin1/keyvalues.h"
#include "plin0/kstring.h"
#include "plin1/keyvalues_condition.h"
#include "exactdecimal.h"
#include "keyvalues_textreader.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "plin1/utlbuffer.h"
#include "plin1/utlstring.h"

namespace
{
const char *s_pszEmptyKeyNameSubstitute = nullptr;

// Each level of a block pushes two places (the block's name and the entry being
// read); a level that starts above this depth is not read.
constexpr int kMaxLoadDepth = 100;

// Files that include each other load one inside the other, each with its own
// 32 KB token buffer on the stack: the chain of files is kept short.
constexpr int kMaxIncludeDepth = 8;
constexpr int kMaxPath = 512;

// Files larger than this are refused before anything is allocated for them.
constexpr unsigned int kMaxTextFileSize = 0x3FFFFFFFu;

// The files being loaded on this thread, innermost first, so that an include
// chain that comes back to one of them is refused instead of recursing.
struct CLoadingFile
{
	char m_szName[kMaxPath];
	CLoadingFile *m_pOuter;
};
thread_local CLoadingFile *t_pLoadingFiles = nullptr;

// Names compare after '/' separators and "." and ".." are resolved.
void NormalizeName( const char *pszName, char *pszOut, int nOutSize )
{
	K_strncpy( pszOut, pszName, nOutSize );
	K_FixSlashes( pszOut, '/' );
	K_RemoveDotSlashes( pszOut, '/', true );
}

class CLoadingFileScope
{
public:
	explicit CLoadingFileScope( const char *pszFileName )
	{
		NormalizeName( pszFileName, m_File.m_szName, sizeof( m_File.m_szName ) );
		m_File.m_pOuter = t_pLoadingFiles;
		t_pLoadingFiles = &m_File;
	}
	~CLoadingFileScope() { t_pLoadingFiles = m_File.m_pOuter; }
	CLoadingFileScope( const CLoadingFileScope & ) = delete;
	CLoadingFileScope &operator=( const CLoadingFileScope & ) = delete;

private:
	CLoadingFile m_File;
};

bool IsBeingLoaded( const char *pszNormalizedName )
{
	for ( CLoadingFile *p = t_pLoadingFiles; p; p = p->m_pOuter )
	{
		if ( strcmp( p->m_szName, pszNormalizedName ) == 0 )
			return true;
	}
	return false;
}

int LoadingDepth()
{
	int n = 0;
	for ( CLoadingFile *p = t_pLoadingFiles; p; p = p->m_pOuter )
		++n;
	return n;
}

// Whether a relative name stays inside the directory it is taken from: no
// ".." may climb above the level where the name starts.
bool StaysInsideDirectory( const char *pszName )
{
	int nLevel = 0;
	const char *p = pszName;
	while ( *p )
	{
		const char *pEnd = p;
		while ( *pEnd && *pEnd != '/' && *pEnd != '\\' )
			++pEnd;
		size_t nLen = size_t( pEnd - p );
		if ( nLen == 2 && p[0] == '.' && p[1] == '.' )
		{
			if ( --nLevel < 0 )
				return false;
		}
		else if ( nLen > 0 && !( nLen == 1 && p[0] == '.' ) )
			++nLevel;
		p = *pEnd ? pEnd + 1 : pEnd;
	}
	return true;
}

// StartSpew and EndSpew around a load, also when an exception leaves it.
class CErrorSpewScope
{
public:
	explicit CErrorSpewScope( IKeyValuesErrorSpew *pSpew ) : m_pSpew( pSpew ) { m_pSpew->StartSpew(); }
	~CErrorSpewScope() { m_pSpew->EndSpew(); }
	CErrorSpewScope( const CErrorSpewScope & ) = delete;
	CErrorSpewScope &operator=( const CErrorSpewScope & ) = delete;

private:
	IKeyValuesErrorSpew *m_pSpew;
};

// "0x" and exactly sixteen hexadecimal digits: a 64-bit number. A text of that
// shape with any other character is no number and is typed as the rest are
// (it ends up a string).
// The value of every hexadecimal digit byte, -1 for the other bytes, looked up:
// sixteen digits are read per number. Constant, so loads run by static
// initialisers find it filled.
struct HexDigits_t
{
	int8_t m_Value[256];
	constexpr HexDigits_t() : m_Value()
	{
		for ( int c = 0; c < 256; ++c )
			m_Value[c] = -1;
		for ( int i = 0; i < 10; ++i )
			m_Value['0' + i] = int8_t( i );
		for ( int i = 0; i < 6; ++i )
			m_Value['a' + i] = m_Value['A' + i] = int8_t( 10 + i );
	}
};
constexpr HexDigits_t s_HexDigits;

bool ParseHex64( const char *pszText, size_t nLen, uint64_t *pValue )
{
	if ( nLen != 18 || pszText[0] != '0' || pszText[1] != 'x' )
		return false;
	uint64_t n = 0;
	int nAllDigits = 0;   // negative once any byte is no digit
	for ( int i = 2; i < 18; ++i )
	{
		int nDigit = s_HexDigits.m_Value[uint8_t( pszText[i] )];
		nAllDigits |= nDigit;
		n = ( n << 4 ) | uint64_t( nDigit & 0xF );
	}
	if ( nAllDigits < 0 )
		return false;
	*pValue = n;
	return true;
}

bool IsDecimalDigit( char c )
{
	return c >= '0' && c <= '9';
}

// The common shapes of values, typed without the C library's conversions and
// with the same result: text that no conversion reads from its first byte is a
// string; up to nine digits with an optional '-' are an int; digits with one
// '.', fifteen digits at most, are the float nearest to the double that the
// full conversion gives (ExactDecimalToDouble). False for everything else.
bool TypeCommonValue( KeyValues *pKey, const char *pszValue, size_t nLen )
{
	const char *p = pszValue;
	const char *pEnd = pszValue + nLen;
	char c = *p;
	bool bNegative = c == '-';
	if ( !bNegative && c != '.' && !IsDecimalDigit( c ) )
	{
		// White space, a sign, and "inf" and "nan" in any case can start a number.
		auto startsWith = []( const char *pszText, const char *pszLower ) {
			for ( ; *pszLower; ++pszText, ++pszLower )
			{
				if ( ( *pszText | 0x20 ) != *pszLower )
					return false;
			}
			return true;
		};
		bool bMayStartNumber = c == ' ' || ( c >= 9 && c <= 13 ) || c == '+' || startsWith( pszValue, "inf" ) ||
			startsWith( pszValue, "nan" );
		if ( bMayStartNumber )
			return false;
		pKey->SetStringValue( pszValue );
		return true;
	}
	if ( bNegative )
		++p;
	uint64_t nDigits = 0;
	int nDigitCount = 0;
	int nFractionDigits = 0;
	bool bPoint = false;
	for ( ; p < pEnd; ++p )
	{
		if ( IsDecimalDigit( *p ) )
		{
			if ( ++nDigitCount > 15 )
				return false;
			nDigits = nDigits * 10 + uint64_t( *p - '0' );
			if ( bPoint )
				++nFractionDigits;
		}
		else if ( *p == '.' && !bPoint )
			bPoint = true;
		else
			return false;
	}
	if ( nDigitCount == 0 )
		return false;
	if ( !bPoint )
	{
		if ( nDigitCount > 9 )
			return false;
		int64_t n = int64_t( nDigits );
		pKey->SetIntValue( int( bNegative ? -n : n ) );
		return true;
	}
	double d;
	if ( !ExactDecimalToDouble( nDigits, -nFractionDigits, &d ) )
		return false;
	pKey->SetFloatValue( float( bNegative ? -d : d ) );
	return true;
}

void TypeValue( KeyValues *pKey, const char *pszValue, size_t nLen )
{
	if ( nLen == 0 )
	{
		pKey->SetStringValue( "" );
		return;
	}
	uint64_t nHex;
	if ( ParseHex64( pszValue, nLen, &nHex ) )
	{
		pKey->SetUint64Value( nHex );
		return;
	}
	if ( TypeCommonValue( pKey, pszValue, nLen ) )
		return;

	const char *pEnd = pszValue + nLen;
	char *pIntEnd = nullptr;
	char *pFloatEnd = nullptr;
	K_SetErrno( 0 );
	int64_t nInt = K_strtoi64( pszValue, &pIntEnd, 10 );
	double flFloat = K_strtod( pszValue, &pFloatEnd );
	int nErrno = K_GetErrno();
	// Hexadecimal text is never a float, though strtod would read it as one.
	if ( nLen > 1 && ( pszValue[1] == 'x' || pszValue[1] == 'X' ) )
		pFloatEnd = pIntEnd;

	if ( pFloatEnd > pIntEnd && pFloatEnd == pEnd && nErrno != ERANGE )
		pKey->SetFloatValue( float( flFloat ) );
	else if ( pIntEnd == pEnd && nInt >= INT_MIN && nInt <= INT_MAX )
		pKey->SetIntValue( int( nInt ) );
	else
		pKey->SetStringValue( pszValue );
}

bool IsUnquoted( const char *pszToken, bool bQuoted, char c )
{
	return pszToken && !bQuoted && pszToken[0] == c && pszToken[1] == 0;
}

// Unlinks and destroys the first child before the new entry whose name is the
// entry's name (without regard to case); keeps the known last child valid.
void RemoveEarlierNamesake( KeyValues *pParent, KeyValues *pEntry, KeyValues *&pLastChild )
{
	HKeySymbol symbol = pEntry->GetNameSymbolCaseInsensitive();
	KeyValues *pPrevious = nullptr;
	for ( KeyValues *p = pParent->GetFirstSubKey(); p && p != pEntry; pPrevious = p, p = p->GetNextKey() )
	{
		if ( p->GetNameSymbolCaseInsensitive() != symbol )
			continue;
		if ( p == pLastChild )
			pLastChild = pPrevious;
		pParent->RemoveSubKey( p, true );
		return;
	}
}
} // namespace

//-----------------------------------------------------------------------------
// Settings
//-----------------------------------------------------------------------------

const char *KeyValues::SetEmptyKeyNameSubstitute( const char *pszSubstitute )
{
	const char *pszPrevious = s_pszEmptyKeyNameSubstitute;
	s_pszEmptyKeyNameSubstitute = pszSubstitute;
	return pszPrevious;
}

//-----------------------------------------------------------------------------
// Files and strings
//-----------------------------------------------------------------------------

bool KeyValues::LoadFromFile( IBaseFileSystem *pFileSystem, const char *pszFileName, const char *pszPathID,
	GetSymbolProc_t pfnEvaluateSymbolProc )
{
	if ( !pFileSystem || !pszFileName || !*pszFileName )
		return false;
	FileHandle_t hFile = pFileSystem->Open( pszFileName, "rb", pszPathID );
	if ( !hFile )
		return false;

	// The base view belongs to the full interface, which holds the read buffers.
	IFileSystem *pFullFileSystem = static_cast<IFileSystem *>( pFileSystem );
	unsigned int nFileSize = pFileSystem->Size( hFile );
	if ( nFileSize > kMaxTextFileSize )
	{
		Warning( "KeyValues::LoadFromFile: %s is too large (%u bytes)\n", pszFileName, nFileSize );
		pFileSystem->Close( hFile );
		return false;
	}

	// Room for the text and a terminator of four zero bytes: two for 8-bit text
	// and enough for UTF-16 text of odd length to end in a whole zero unit.
	unsigned int nBufferSize = nFileSize + 4;
	unsigned int nAlignment = 0;
	if ( pFullFileSystem->GetOptimalReadAlignment( hFile, &nAlignment ) && nAlignment > 1 )
		nBufferSize = ( nBufferSize + nAlignment - 1 ) / nAlignment * nAlignment;
	char *pBuffer = static_cast<char *>( pFullFileSystem->AllocOptimalReadBuffer( hFile, nBufferSize, 0 ) );
	if ( !pBuffer )
	{
		pFileSystem->Close( hFile );
		return false;
	}
	int nRead = pFullFileSystem->ReadEx( pBuffer, int( nBufferSize ), int( nFileSize ), hFile );
	pFileSystem->Close( hFile );

	bool bResult = false;
	if ( nRead > 0 )
	{
		memset( pBuffer + nRead, 0, 4 );
		CLoadingFileScope loading( pszFileName );
		bResult = LoadFromString( pszFileName, pBuffer, pFileSystem, pszPathID, pfnEvaluateSymbolProc, nullptr );
	}
	pFullFileSystem->FreeOptimalReadBuffer( pBuffer );
	return bResult;
}

bool KeyValues::LoadFromString( const char *pszResourceName, const char *pszText, IBaseFileSystem *pFileSystem,
	const char *pszPathID, GetSymbolProc_t pfnEvaluateSymbolProc, IKeyValuesErrorSpew *pErrorSpew )
{
	if ( !pszText )
		return true;

	size_t nLength = strlen( pszText );
	if ( nLength > size_t( INT_MAX ) )
		return false;
	if ( nLength > 3 && memcmp( pszText, "\xEF\xBB\xBF", 3 ) == 0 )
	{
		pszText += 3;
		nLength -= 3;
	}

	CUtlBuffer buf( pszText, int( nLength ), CUtlBuffer::READ_ONLY | CUtlBuffer::TEXT_BUFFER );
	if ( nLength >= 3 && memcmp( pszText, "\xFF\xFE", 2 ) == 0 )
	{
		// UTF-16 text runs to its zero unit, past the first zero byte. The units are
		// copied out first: after a byte-order mark of UTF-8 they are not aligned.
		const char *pUnits = pszText + 2;
		size_t nUnits = 0;
		for ( ;; )
		{
			uint16_t nUnit;
			memcpy( &nUnit, pUnits + nUnits * 2, 2 );
			if ( !nUnit )
				break;
			++nUnits;
			if ( nUnits > size_t( INT_MAX / 4 ) )
				return false;
		}
		CUtlVector<uint16_t> units;
		units.SetCount( int( nUnits + 1 ) );
		memcpy( units.Base(), pUnits, nUnits * 2 );
		units[int( nUnits )] = 0;

		int nSize = K_UTF16ToUTF8( units.Base(), nullptr, 0, 0, int( nUnits ) );
		if ( nSize <= 0 )
			return false;
		char *pConverted = static_cast<char *>( g_pMemAlloc->Alloc( size_t( nSize ) ) );
		K_UTF16ToUTF8( units.Base(), pConverted, nSize, 0, int( nUnits ) );
		buf.AssumeMemory( pConverted, nSize, int( strlen( pConverted ) ), CUtlBuffer::READ_ONLY | CUtlBuffer::TEXT_BUFFER );
	}

	return LoadFromBuffer( pszResourceName, buf, pFileSystem, pszPathID, pfnEvaluateSymbolProc, pErrorSpew );
}

bool KeyValues::ParseIncludedKeys( const char *pszResourceName, const char *pszIncludeFileName,
	IBaseFileSystem *pFileSystem, const char *pszPathID, CUtlVector<KeyValues *> &includedKeys,
	GetSymbolProc_t pfnEvaluateSymbolProc, const char **ppszRefusal )
{
	if ( ppszRefusal )
		*ppszRefusal = nullptr;
	if ( !pFileSystem || !pszIncludeFileName )
		return true;

	// Names come from files that users edit: they may only reach files below the
	// including file's own directory.
	const char *pszRefusal = nullptr;
	char szPath[kMaxPath];
	char szNormalized[kMaxPath];
	if ( K_IsAbsolutePath( pszIncludeFileName ) || pszIncludeFileName[0] == '/' || pszIncludeFileName[0] == '\\' )
		pszRefusal = "absolute file names are not allowed";
	else if ( !StaysInsideDirectory( pszIncludeFileName ) )
		pszRefusal = "the file name leaves the including file's directory";
	else
	{
		const char *pszResource = pszResourceName ? pszResourceName : "";
		const char *pszSlash = strrchr( pszResource, '/' );
		const char *pszBackslash = strrchr( pszResource, '\\' );
		if ( !pszSlash || ( pszBackslash && pszBackslash > pszSlash ) )
			pszSlash = pszBackslash;
		size_t nDirLength = pszSlash ? size_t( pszSlash - pszResource + 1 ) : 0;
		size_t nNameLength = strlen( pszIncludeFileName );
		if ( nDirLength + nNameLength >= sizeof( szPath ) )
			pszRefusal = "the file name is too long";
		else
		{
			memcpy( szPath, pszResource, nDirLength );
			memcpy( szPath + nDirLength, pszIncludeFileName, nNameLength + 1 );
			NormalizeName( szPath, szNormalized, sizeof( szNormalized ) );
			if ( IsBeingLoaded( szNormalized ) )
				pszRefusal = "the file is already being loaded (an include cycle)";
			else if ( LoadingDepth() > kMaxIncludeDepth )
				pszRefusal = "included files nest too deep";
		}
	}
	if ( pszRefusal )
	{
		if ( ppszRefusal )
			*ppszRefusal = pszRefusal;
		return false;
	}

	// The file is opened under the resolved name, the one the cycle check compared.
	KeyValues *pNewKV = new KeyValues( szNormalized );
	pNewKV->SetUsesEscapeSequences( UsesEscapeSequences() );
	if ( pNewKV->LoadFromFile( pFileSystem, szNormalized, pszPathID, pfnEvaluateSymbolProc ) )
		includedKeys.AddToTail( pNewKV );
	else
	{
		DevMsg( "KeyValues::ParseIncludedKeys: Couldn't load included keyvalue file %s\n", szNormalized );
		pNewKV->DeleteThis();
	}
	return true;
}

//-----------------------------------------------------------------------------
// The text
//-----------------------------------------------------------------------------

bool KeyValues::EvaluateConditional( CKeyValuesErrorContext &errorContext, const char *pszExpressionString,
	GetSymbolProc_t pfnEvaluateSymbolProc )
{
	bool bResult = false;
	if ( !KeyValuesConditionEvaluator().Evaluate( bResult, pszExpressionString, pfnEvaluateSymbolProc,
			 KeyValuesDefaultConditionalError ) )
	{
		errorContext.ReportError( "KV Conditional Evaluation Error" );
		return false;
	}
	return bResult;
}

bool KeyValues::LoadFromBuffer( const char *pszResourceName, CUtlBuffer &buf, IBaseFileSystem *pFileSystem,
	const char *pszPathID, GetSymbolProc_t pfnEvaluateSymbolProc, IKeyValuesErrorSpew *pErrorSpew )
{
	CKeyValuesErrorContext errorContext( pszResourceName, pErrorSpew );
	CErrorSpewScope spewScope( errorContext.Spew() );
	CKeyValuesTokenReader tokenReader( this, buf, errorContext );

	CUtlVector<KeyValues *> includedKeys;
	CUtlVector<KeyValues *> baseKeys;

	// The node that takes the next top-level key: this node for the first one,
	// or the emptied node of a rejected key; null when a new node is due.
	KeyValues *pCurrentKey = this;
	KeyValues *pPreviousKey = nullptr;

	for ( ;; )
	{
		if ( !buf.IsValid() )
			break;
		bool bQuoted, bConditional;
		const char *pszToken = tokenReader.ReadToken( bQuoted, bConditional );
		if ( !pszToken || ( !*pszToken && !bQuoted ) )
			break;

		bool bInclude = K_stricmp_fast( pszToken, "#include" ) == 0;
		if ( bInclude || K_stricmp_fast( pszToken, "#base" ) == 0 )
		{
			pszToken = tokenReader.ReadToken( bQuoted, bConditional );
			if ( !pszToken || ( bInclude && !*pszToken ) )
			{
				errorContext.ReportError( bInclude ? "#include is NULL " : "#base is NULL " );
				continue;
			}
			const char *pszRefusal = nullptr;
			if ( !ParseIncludedKeys( pszResourceName, pszToken, pFileSystem, pszPathID, bInclude ? includedKeys : baseKeys,
					 pfnEvaluateSymbolProc, &pszRefusal ) )
			{
				CFmtStrN<256, false> message( "%s \"%s\" refused: %s", bInclude ? "#include" : "#base", pszToken, pszRefusal );
				errorContext.ReportError( message );
			}
			continue;
		}

		KeyValues *pKey = pCurrentKey;
		if ( pKey )
		{
			pKey->SetName( pszToken );
			// A reused node of a rejected key goes back where the new key belongs.
			if ( pKey != this && pPreviousKey )
			{
				pKey->m_pNext = pPreviousKey->m_pNext;
				pPreviousKey->m_pNext = pKey;
			}
		}
		else
		{
			pKey = new KeyValues( pszToken );
			pKey->SetUsesEscapeSequences( UsesEscapeSequences() );
			if ( pPreviousKey )
			{
				pKey->m_pNext = pPreviousKey->m_pNext;
				pPreviousKey->m_pNext = pKey;
			}
		}

		bool bAccepted = true;
		pszToken = tokenReader.ReadToken( bQuoted, bConditional );
		if ( pszToken && bConditional )
		{
			bAccepted = EvaluateConditional( errorContext, pszToken, pfnEvaluateSymbolProc );
			pszToken = tokenReader.ReadToken( bQuoted, bConditional );
		}

		if ( IsUnquoted( pszToken, bQuoted, '{' ) )
			pKey->RecursiveLoadFromBuffer( errorContext, pszResourceName, tokenReader, pfnEvaluateSymbolProc );
		else
		{
			CFmtStrN<256, false> message( "LoadFromBuffer: expected '{', found '%s'", pszToken ? pszToken : "<NULL>" );
			errorContext.ReportError( message );
		}

		if ( bAccepted )
		{
			pPreviousKey = pKey;
			pCurrentKey = nullptr;
		}
		else
		{
			if ( pPreviousKey )
			{
				pPreviousKey->m_pNext = pKey->m_pNext;
				pKey->m_pNext = nullptr;
			}
			pKey->Clear();
			pCurrentKey = pKey;
		}
	}

	// A rejected key's node that no later key took is not part of the document.
	if ( pCurrentKey && pCurrentKey != this )
		pCurrentKey->DeleteThis();

	for ( int i = 0; i < includedKeys.Count(); ++i )
		AppendToChain( includedKeys[i] );

	for ( int i = 0; i < baseKeys.Count(); ++i )
	{
		RecursiveMergeKeyValues( baseKeys[i] );
		baseKeys[i]->DeleteThis();
	}

	return !errorContext.ErrorReported();
}

void KeyValues::RecursiveLoadFromBuffer( CKeyValuesErrorContext &errorContext, const char *pszResourceName,
	CKeyValuesTokenReader &tokenReader, GetSymbolProc_t pfnEvaluateSymbolProc )
{
	int nDepthBefore = errorContext.Depth();
	errorContext.Push( GetNameSymbol() );
	if ( nDepthBefore > kMaxLoadDepth )
	{
		errorContext.ReportError( "RecursiveLoadFromBuffer:  recursion overflow" );
		errorContext.Pop( 1 );
		return;
	}
	errorContext.Push( INVALID_KEY_SYMBOL );

	// Undoes both places however the block ends.
	struct CPlaces
	{
		CKeyValuesErrorContext &m_Context;
		~CPlaces() { m_Context.Pop( 2 ); }
	} places{ errorContext };

	KeyValues *pLastChild = FindLastSubKey();
	for ( ;; )
	{
		bool bQuoted, bConditional;
		const char *pszName = tokenReader.ReadToken( bQuoted, bConditional );
		if ( !pszName )
		{
			errorContext.ReportError( "RecursiveLoadFromBuffer:  got EOF instead of keyname" );
			return;
		}
		if ( !*pszName )
		{
			pszName = s_pszEmptyKeyNameSubstitute;
			if ( !pszName )
			{
				errorContext.ReportError( "RecursiveLoadFromBuffer:  got empty keyname" );
				return;
			}
		}
		else if ( IsUnquoted( pszName, bQuoted, '}' ) )
			return;

		size_t nNameLength = pszName == s_pszEmptyKeyNameSubstitute ? strlen( pszName ) : tokenReader.TokenLength();
		KeyValues *pEntry = tokenReader.Names().NewNode( pszName, nNameLength );
		pEntry->SetUsesEscapeSequences( UsesEscapeSequences() );
		AddSubKeyWithKnownLastChild( pEntry, pLastChild );
		errorContext.SetTop( pEntry->GetNameSymbol() );

		bool bAccepted = true;
		const char *pszValue = tokenReader.ReadToken( bQuoted, bConditional );
		if ( pszValue && bConditional )
		{
			bAccepted = EvaluateConditional( errorContext, pszValue, pfnEvaluateSymbolProc );
			pszValue = tokenReader.ReadToken( bQuoted, bConditional );
		}
		if ( !pszValue )
		{
			errorContext.ReportError( "RecursiveLoadFromBuffer:  got NULL key" );
			return;
		}

		if ( IsUnquoted( pszValue, bQuoted, '=' ) )
		{
			pszValue = tokenReader.ReadToken( bQuoted, bConditional );
			if ( pszValue && bConditional )
			{
				bAccepted = EvaluateConditional( errorContext, pszValue, pfnEvaluateSymbolProc );
				if ( bAccepted )
					RemoveEarlierNamesake( this, pEntry, pLastChild );
				pszValue = tokenReader.ReadToken( bQuoted, bConditional );
			}
			if ( !pszValue )
			{
				errorContext.ReportError( "RecursiveLoadFromBuffer:  got NULL key" );
				return;
			}
		}

		if ( IsUnquoted( pszValue, bQuoted, '}' ) )
		{
			errorContext.ReportError( "RecursiveLoadFromBuffer:  got } in key" );
			return;
		}

		if ( IsUnquoted( pszValue, bQuoted, '{' ) )
		{
			errorContext.SetTop( INVALID_KEY_SYMBOL );
			pEntry->RecursiveLoadFromBuffer( errorContext, pszResourceName, tokenReader, pfnEvaluateSymbolProc );
		}
		else if ( bConditional )
		{
			errorContext.ReportError( "RecursiveLoadFromBuffer:  got conditional between key and value" );
			return;
		}
		else
		{
			pEntry->m_Data.FreeValue();
			TypeValue( pEntry, pszValue, tokenReader.TokenLength() );
			const char *pszAfter = tokenReader.ReadToken( bQuoted, bConditional );
			if ( pszAfter && bConditional )
				bAccepted = EvaluateConditional( errorContext, pszAfter, pfnEvaluateSymbolProc );
			else if ( pszAfter )
				tokenReader.UngetToken();
		}

		if ( bAccepted )
			pLastChild = pEntry;
		else
		{
			if ( pLastChild )
				pLastChild->m_pNext = nullptr;
			else
			{
				SetSubKey( nullptr );
				m_Data.SetFirstChild( nullptr );
			}
			pEntry->DeleteThis();
		}
	}
}
