// Writing key-value text: to a file through the host's file system and/or to a
// byte buffer; UTF-16 files.
#include <cstring>

#include "plin1/ifilesystem.h"
#include "plin1/keyvalues.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin1/utlbuffer.h"
#include "plin1/utlvector.h"

namespace
{
const char kSeparator[] = "\"\t\t\"";

// The wide text as UTF-8 into a scratch of 32 KB; empty when it does not fit.
// The scratch lives in this call only, not in every level of a recursive write.
bool WriteWideStringEntry( KeyValues *pParent, KeyValues *pChild, IBaseFileSystem *pFileSystem, void *hFile,
	CUtlBuffer *pBuf, int nIndentLevel )
{
	char szConverted[32768];
	szConverted[0] = 0;
	K_UTF32ToUTF8( pChild->Data().UncheckedWString(), szConverted, sizeof( szConverted ) );
	if ( !szConverted[0] )
		return true;
	const char *pszName = pChild->GetName();
	bool bOk = pParent->WriteIndents( pFileSystem, hFile, pBuf, nIndentLevel );
	bOk &= pParent->WriteText( pFileSystem, hFile, pBuf, "\"", 1 );
	bOk &= pParent->WriteText( pFileSystem, hFile, pBuf, pszName, int( strlen( pszName ) ) );
	bOk &= pParent->WriteText( pFileSystem, hFile, pBuf, kSeparator, int( sizeof( kSeparator ) - 1 ) );
	bOk &= pParent->WriteConvertedString( pFileSystem, hFile, pBuf, szConverted );
	bOk &= pParent->WriteText( pFileSystem, hFile, pBuf, "\"\n", 2 );
	return bOk;
}

// Whether some key lies more than nLimit levels below pNode (its children are
// one level below it). A walk with a list of open levels: the tree may be nested
// far deeper than the stack would allow.
bool NestedDeeperThan( const KeyValues *pNode, int nLimit )
{
	CUtlVector<const KeyValues *> path;   // the open block on each level above the key looked at
	const KeyValues *p = pNode->GetFirstSubKey();
	while ( p || path.Count() )
	{
		if ( !p )
		{
			p = path.Tail()->GetNextKey();
			path.RemoveMultipleFromTail( 1 );
			continue;
		}
		if ( path.Count() + 1 > nLimit )
			return true;
		if ( KeyValues *pChild = p->GetFirstSubKey() )
		{
			path.AddToTail( p );
			p = pChild;
		}
		else
			p = p->GetNextKey();
	}
	return false;
}

bool SaveDepthRefused( const KeyValues *pNode, const char *pszOperation )
{
	if ( !NestedDeeperThan( pNode, KeyValues::kMaxSaveDepth ) )
		return false;
	Log_Error( LOG_GENERAL, "KeyValues::%s: the tree is nested deeper than %d levels\n", pszOperation, KeyValues::kMaxSaveDepth );
	return true;
}

// The node and its subtree. Recursive, but only over trees that passed
// NestedDeeperThan, so the stack it takes is bounded.
bool WriteSubtree( KeyValues *pNode, IBaseFileSystem *pFileSystem, void *hFile, CUtlBuffer *pBuf, int nIndentLevel,
	bool bWriteEmpty, bool bWriteBraces )
{
	bool bOk = true;
	if ( bWriteBraces )
	{
		bOk &= pNode->WriteIndents( pFileSystem, hFile, pBuf, nIndentLevel );
		bOk &= pNode->WriteText( pFileSystem, hFile, pBuf, "\"", 1 );
		bOk &= pNode->WriteConvertedString( pFileSystem, hFile, pBuf, pNode->GetName() );
		bOk &= pNode->WriteText( pFileSystem, hFile, pBuf, "\"\n", 2 );
		bOk &= pNode->WriteIndents( pFileSystem, hFile, pBuf, nIndentLevel );
		bOk &= pNode->WriteText( pFileSystem, hFile, pBuf, "{\n", 2 );
	}

	int nChildIndent = bWriteBraces ? nIndentLevel + 1 : nIndentLevel;
	for ( KeyValues *pChild = pNode->GetFirstSubKey(); pChild; pChild = pChild->GetNextKey() )
	{
		if ( pChild->HasChildren() )
		{
			bOk &= WriteSubtree( pChild, pFileSystem, hFile, pBuf, nChildIndent, bWriteEmpty, true );
			continue;
		}

		char szNumber[64];
		szNumber[0] = 0;
		switch ( pChild->GetType() )
		{
		case KeyValues::TYPE_NONE:
			if ( bWriteEmpty )
				bOk &= WriteSubtree( pChild, pFileSystem, hFile, pBuf, nChildIndent, bWriteEmpty, true );
			continue;
		case KeyValues::TYPE_STRING:
		{
			const char *pszValue = pChild->Data().UncheckedString();
			if ( !*pszValue && !bWriteEmpty )
				continue;
			bOk &= pNode->WriteIndents( pFileSystem, hFile, pBuf, nChildIndent );
			bOk &= pNode->WriteText( pFileSystem, hFile, pBuf, "\"", 1 );
			bOk &= pNode->WriteConvertedString( pFileSystem, hFile, pBuf, pChild->GetName() );
			bOk &= pNode->WriteText( pFileSystem, hFile, pBuf, kSeparator, int( sizeof( kSeparator ) - 1 ) );
			bOk &= pNode->WriteConvertedString( pFileSystem, hFile, pBuf, pszValue );
			bOk &= pNode->WriteText( pFileSystem, hFile, pBuf, "\"\n", 2 );
			continue;
		}
		case KeyValues::TYPE_WSTRING:
			bOk &= WriteWideStringEntry( pNode, pChild, pFileSystem, hFile, pBuf, nChildIndent );
			continue;
		case KeyValues::TYPE_INT:
			K_snprintf( szNumber, sizeof( szNumber ), "%d", pChild->Data().UncheckedInt() );
			break;
		case KeyValues::TYPE_FLOAT:
			K_snprintf( szNumber, sizeof( szNumber ), "%f", double( pChild->Data().UncheckedFloat() ) );
			break;
		case KeyValues::TYPE_UINT64:
			K_snprintf( szNumber, sizeof( szNumber ), "0x%016llX", (unsigned long long)pChild->Data().UncheckedUint64() );
			break;
		case KeyValues::TYPE_COLOR:
			DevMsg( "KeyValues::RecursiveSaveToFile: TODO, missing code for TYPE_COLOR.\n" );
			continue;
		default:   // pointers mean nothing in a file
			continue;
		}

		// Numbers are written with the name as it stands.
		const char *pszName = pChild->GetName();
		bOk &= pNode->WriteIndents( pFileSystem, hFile, pBuf, nChildIndent );
		bOk &= pNode->WriteText( pFileSystem, hFile, pBuf, "\"", 1 );
		bOk &= pNode->WriteText( pFileSystem, hFile, pBuf, pszName, int( strlen( pszName ) ) );
		bOk &= pNode->WriteText( pFileSystem, hFile, pBuf, kSeparator, int( sizeof( kSeparator ) - 1 ) );
		bOk &= pNode->WriteText( pFileSystem, hFile, pBuf, szNumber, int( strlen( szNumber ) ) );
		bOk &= pNode->WriteText( pFileSystem, hFile, pBuf, "\"\n", 2 );
	}

	if ( bWriteBraces )
	{
		bOk &= pNode->WriteIndents( pFileSystem, hFile, pBuf, nIndentLevel );
		bOk &= pNode->WriteText( pFileSystem, hFile, pBuf, "}\n", 2 );
	}
	return bOk;
}
} // namespace

bool KeyValues::WriteText( IBaseFileSystem *pFileSystem, void *hFile, CUtlBuffer *pBuf, const char *pszText, int nLength )
{
	if ( nLength <= 0 )
		return true;
	bool bOk = true;
	if ( pFileSystem )
		bOk = pFileSystem->Write( pszText, nLength, hFile ) == nLength;
	if ( pBuf )
		pBuf->Put( pszText, nLength );
	return bOk;
}

bool KeyValues::WriteIndents( IBaseFileSystem *pFileSystem, void *hFile, CUtlBuffer *pBuf, int nIndentLevel )
{
	static const char s_szTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
	constexpr int kTabs = int( sizeof( s_szTabs ) - 1 );
	bool bOk = true;
	while ( nIndentLevel > 0 )
	{
		int n = nIndentLevel < kTabs ? nIndentLevel : kTabs;
		bOk &= WriteText( pFileSystem, hFile, pBuf, s_szTabs, n );
		nIndentLevel -= n;
	}
	return bOk;
}

bool KeyValues::WriteConvertedString( IBaseFileSystem *pFileSystem, void *hFile, CUtlBuffer *pBuf, const char *pszText )
{
	bool bEscapeBackslash = UsesEscapeSequences();
	bool bOk = true;
	// Runs without a character to escape are written whole.
	const char *pRun = pszText;
	for ( const char *p = pszText;; ++p )
	{
		char c = *p;
		if ( c && c != '"' && !( c == '\\' && bEscapeBackslash ) )
			continue;
		bOk &= WriteText( pFileSystem, hFile, pBuf, pRun, int( p - pRun ) );
		if ( !c )
			break;
		bOk &= WriteText( pFileSystem, hFile, pBuf, "\\", 1 );
		pRun = p;
	}
	return bOk;
}

bool KeyValues::RecursiveSaveToFile( IBaseFileSystem *pFileSystem, void *hFile, CUtlBuffer *pBuf, int nIndentLevel,
	bool bWriteEmpty, bool bWriteBraces )
{
	if ( SaveDepthRefused( this, "RecursiveSaveToFile" ) )
		return false;
	return WriteSubtree( this, pFileSystem, hFile, pBuf, nIndentLevel, bWriteEmpty, bWriteBraces );
}

bool KeyValues::SaveToBuffer( CUtlBuffer &buf, int nIndentLevel, bool bWriteBraces )
{
	return RecursiveSaveToFile( nullptr, nullptr, &buf, nIndentLevel, false, bWriteBraces );
}

bool KeyValues::SaveToFile( IBaseFileSystem *pFileSystem, const char *pszFileName, const char *pszPathID, bool bWriteEmpty )
{
	// Refused before the file is opened, so that the previous file stays.
	if ( SaveDepthRefused( this, "SaveToFile" ) )
		return false;
	FileHandle_t hFile = pFileSystem ? pFileSystem->Open( pszFileName, "wb", pszPathID ) : nullptr;
	if ( !hFile )
	{
		DevMsg( "KeyValues::SaveToFile: couldn't open file \"%s\" in path \"%s\".\n", pszFileName ? pszFileName : "NULL",
			pszPathID ? pszPathID : "NULL" );
		return false;
	}
	// The file system replaces the old file only when every write on the handle
	// succeeded, so a failed save leaves the previous file in place.
	bool bOk = WriteSubtree( this, pFileSystem, hFile, nullptr, 0, bWriteEmpty, true );
	pFileSystem->Close( hFile );
	return bOk;
}

bool KeyValues::WriteAsUTF16File( IBaseFileSystem *pFileSystem, void *hFile, int nIndentLevel )
{
	if ( !hFile || !pFileSystem )
		return false;
	CUtlBuffer buf( 0, 0, CUtlBuffer::TEXT_BUFFER );
	if ( !RecursiveSaveToFile( nullptr, nullptr, &buf, nIndentLevel, false, true ) )
		return false;
	buf.PutChar( 0 );

	const char *pszText = static_cast<const char *>( buf.Base() );
	if ( !pszText )
		return false;
	int nUnits = K_UTF8ToUTF16( pszText, (uint16_t *)nullptr, 0 );
	if ( nUnits <= 0 )
		return false;
	CUtlVector<uint16_t> units;
	units.SetCount( nUnits );
	K_UTF8ToUTF16( pszText, units.Base(), nUnits );

	static const unsigned char s_ByteOrderMark[2] = { 0xFF, 0xFE };
	bool bOk = pFileSystem->Write( s_ByteOrderMark, 2, hFile ) == 2;
	int nBytes = ( nUnits - 1 ) * 2;
	if ( nBytes > 0 )
		bOk &= pFileSystem->Write( units.Base(), nBytes, hFile ) == nBytes;
	return bOk;
}
