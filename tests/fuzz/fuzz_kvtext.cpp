// Fuzzes the key-value text reader, with "#include" and "#base" files served
// from memory and conditions answered by a fixed rule.
//
// Input: a flag byte, then the text of "cfg/main.txt". A line "@@ <name>"
// starts another file, "cfg/<name>", which the texts may include. Flags:
//   1  the root node uses escape sequences
//   2  conditions go to the default symbol answers instead of the fixed rule
//   4  empty key names inside blocks take a substitute name
//   8  the root is loaded from a string instead of from its file
//   48 the file system's read alignment (none, 1, 7 or 512 bytes)
//   64 the root's text is also read from a buffer that holds only a small
//      window of it (1 byte, or 7 bytes with flag 128), which must read as a
//      buffer holding all of it does
// Whatever loads must: leave no file handle or read buffer behind, load the
// same way a second time, copy to an equal tree, and go through the binary
// form and back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzcheck.h"
#include "memoryfilesystem.h"
#include "windowbuffer.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/keyvalues.h"
#include "plin1/utlbuffer.h"
#include "tests/common/keyvalues_describe.h"

namespace
{
const char kRootName[] = "cfg/main.txt";

// A symbol is true when its name has an odd number of characters, so both
// answers come up and the same text always answers the same.
bool FixedSymbol( const char *pszKey )
{
	return pszKey && ( strlen( pszKey ) & 1 ) != 0;
}

// The files of the input, added to the file system; answers the root's text.
std::string AddFiles( CMemoryFileSystem &fs, const char *pData, size_t nSize )
{
	std::string root;
	std::string name = kRootName;
	std::string content;
	size_t nLineStart = 0;
	while ( nLineStart < nSize )
	{
		const char *pLineEnd = static_cast<const char *>( memchr( pData + nLineStart, '\n', nSize - nLineStart ) );
		size_t nLineEnd = pLineEnd ? size_t( pLineEnd - pData ) : nSize;
		size_t nNext = pLineEnd ? nLineEnd + 1 : nSize;
		if ( nLineEnd - nLineStart >= 3 && memcmp( pData + nLineStart, "@@ ", 3 ) == 0 )
		{
			if ( name == kRootName )
				root = content;
			fs.AddFile( name, content );
			name = "cfg/" + std::string( pData + nLineStart + 3, nLineEnd - nLineStart - 3 );
			content.clear();
		}
		else
			content.append( pData + nLineStart, nNext - nLineStart );
		nLineStart = nNext;
	}
	if ( name == kRootName )
		root = content;
	fs.AddFile( name, content );
	return root;
}

struct Loaded_t
{
	KeyValues *m_pTree;
	bool m_bOk;
};

Loaded_t Load( CMemoryFileSystem &fs, const std::string &root, uint8_t nFlags )
{
	KeyValues *pTree = new KeyValues( "" );
	pTree->SetUsesEscapeSequences( ( nFlags & 1 ) != 0 );
	GetSymbolProc_t pfnSymbol = ( nFlags & 2 ) ? nullptr : FixedSymbol;
	bool bOk;
	if ( nFlags & 8 )
	{
		// UTF-16 text runs to a zero unit, which the caller supplies (as a file load does).
		std::string text = root + std::string( 4, '\0' );
		bOk = pTree->LoadFromString( kRootName, text.c_str(), &fs, "GAME", pfnSymbol );
	}
	else
		bOk = pTree->LoadFromFile( &fs, kRootName, "GAME", pfnSymbol );
	// Every file the load opened is closed again, with its read buffer freed.
	if ( fs.OpenHandleCount() != 0 || fs.ReadBufferCount() != 0 )
		FUZZ_FAIL();
	return Loaded_t{ pTree, bOk };
}

// The root's text read from a buffer, as it is or through a small window.
Loaded_t LoadFromBuffer( CMemoryFileSystem &fs, const std::string &root, uint8_t nFlags, int nWindow )
{
	KeyValues *pTree = new KeyValues( "" );
	pTree->SetUsesEscapeSequences( ( nFlags & 1 ) != 0 );
	GetSymbolProc_t pfnSymbol = ( nFlags & 2 ) ? nullptr : FixedSymbol;
	const unsigned char *pText = reinterpret_cast<const unsigned char *>( root.data() );
	bool bOk;
	if ( nWindow > 0 )
	{
		CWindowBuffer buf( pText, int( root.size() ), CUtlBuffer::TEXT_BUFFER, nWindow );
		bOk = pTree->LoadFromBuffer( kRootName, buf, &fs, "GAME", pfnSymbol );
	}
	else
	{
		CUtlBuffer buf( pText, int( root.size() ), CUtlBuffer::READ_ONLY | CUtlBuffer::TEXT_BUFFER );
		bOk = pTree->LoadFromBuffer( kRootName, buf, &fs, "GAME", pfnSymbol );
	}
	if ( fs.OpenHandleCount() != 0 || fs.ReadBufferCount() != 0 )
		FUZZ_FAIL();
	return Loaded_t{ pTree, bOk };
}
} // namespace

extern "C" int LLVMFuzzerInitialize( int *, char *** )
{
	// Broken texts are reported; keep the output quiet.
	PlinTest_CaptureLog( true, true );
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	if ( nSize < 1 || nSize > ( 1u << 20 ) )
		return 0;
	uint8_t nFlags = pData[0];
	static const unsigned int s_Alignments[] = { 0, 1, 7, 512 };

	CMemoryFileSystem fs;
	fs.SetReadAlignment( s_Alignments[( nFlags >> 4 ) & 3] );
	std::string root = AddFiles( fs, reinterpret_cast<const char *>( pData + 1 ), nSize - 1 );

	const char *pszPreviousSubstitute = KeyValues::SetEmptyKeyNameSubstitute( ( nFlags & 4 ) ? "empty" : nullptr );
	Loaded_t first = Load( fs, root, nFlags );
	Loaded_t second = Load( fs, root, nFlags );
	if ( nFlags & 64 )
	{
		Loaded_t whole = LoadFromBuffer( fs, root, nFlags, 0 );
		Loaded_t windowed = LoadFromBuffer( fs, root, nFlags, ( nFlags & 128 ) ? 7 : 1 );
		FUZZ_CHECK( whole.m_bOk == windowed.m_bOk );
		FUZZ_CHECK( kvtest::Describe( whole.m_pTree ) == kvtest::Describe( windowed.m_pTree ) );
		whole.m_pTree->DeleteThis();
		windowed.m_pTree->DeleteThis();
	}
	KeyValues::SetEmptyKeyNameSubstitute( pszPreviousSubstitute );

	// Nothing of one load stays behind to change the next.
	const std::string described = kvtest::Describe( first.m_pTree );
	if ( first.m_bOk != second.m_bOk || described != kvtest::Describe( second.m_pTree ) )
		FUZZ_FAIL();
	second.m_pTree->DeleteThis();

	for ( const KeyValues *p = first.m_pTree; p; p = p->GetNextKey() )
	{
		KeyValues *pCopy = p->MakeCopy();
		if ( kvtest::DescribeNode( pCopy ) != kvtest::DescribeNode( p ) || !pCopy->IsEqual( p ) )
			FUZZ_FAIL();
		pCopy->DeleteThis();

		CUtlBuffer text( 0, 0, CUtlBuffer::TEXT_BUFFER );
		const_cast<KeyValues *>( p )->SaveToBuffer( text );
	}

	// Whatever the text reader makes, the binary form carries unchanged.
	CUtlBuffer binary;
	if ( first.m_pTree->WriteAsBinaryChecked( binary ) )
	{
		KeyValues *pBack = new KeyValues( "" );
		if ( !pBack->ReadAsBinaryChecked( binary ) || kvtest::Describe( pBack ) != described )
			FUZZ_FAIL();
		pBack->DeleteThis();
	}
	first.m_pTree->DeleteThis();
	PlinTest_TakeLog();
	return 0;
}
