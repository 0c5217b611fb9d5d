// Documents that own an allocation context of the key-values system.
#include "plin1/keyvalues_arenadoc.h"

#include "plin1/keyvalues.h"
#include "plin1/utlbuffer.h"

// Builds key-value trees whose nodes live in an allocation context of their own, so that Release
// can free a whole document by releasing that context. Build creates the context, makes it current
// while the given work loads or copies a tree, then puts the previous one back and stores the
// root. The Create functions differ in that work, and a failed load still answers a document, with
// a null root.
template <typename Work>
KeyValuesArenaDoc *KeyValuesArenaDoc::Build( Work work )
{
	auto *pDoc = new KeyValuesArenaDoc;
	IKeyValuesSystem *pSystem = KeyValuesSystem();
	pDoc->m_hContext = pSystem->CreateContext();
	HKeyValuesContext hPrevious = pSystem->SetCurrentContext( pDoc->m_hContext );
	KeyValues *pRoot = work();
	pSystem->SetCurrentContext( hPrevious );
	pDoc->m_pRoot = pRoot;
	return pDoc;
}

namespace
{
KeyValues *NewLoadNode( bool bUsesEscapeSequences )
{
	// Has to run inside the work of Build: operator new asks the key-values system for storage,
	// and the document's context must be current then.
	KeyValues *pNode = new KeyValues( "" );
	pNode->SetUsesEscapeSequences( bUsesEscapeSequences );
	return pNode;
}
} // namespace

KeyValuesArenaDoc *KeyValuesArenaDoc::CreateFromFile( bool bUsesEscapeSequences, IBaseFileSystem *pFileSystem,
	const char *pszFileName, const char *pszPathID, GetSymbolProc_t pfnEvaluateSymbolProc )
{
	return Build( [&]() -> KeyValues * {
		KeyValues *pNode = NewLoadNode( bUsesEscapeSequences );
		return pNode->LoadFromFile( pFileSystem, pszFileName, pszPathID, pfnEvaluateSymbolProc ) ? pNode : nullptr;
	} );
}

KeyValuesArenaDoc *KeyValuesArenaDoc::CreateFromString( bool bUsesEscapeSequences, const char *pszResourceName,
	const char *pszText, IBaseFileSystem *pFileSystem, const char *pszPathID, GetSymbolProc_t pfnEvaluateSymbolProc,
	IKeyValuesErrorSpew *pErrorSpew )
{
	return Build( [&]() -> KeyValues * {
		KeyValues *pNode = NewLoadNode( bUsesEscapeSequences );
		return pNode->LoadFromString( pszResourceName, pszText, pFileSystem, pszPathID, pfnEvaluateSymbolProc, pErrorSpew )
			? pNode
			: nullptr;
	} );
}

KeyValuesArenaDoc *KeyValuesArenaDoc::CreateFromBuffer( bool bUsesEscapeSequences, const char *pszResourceName,
	CUtlBuffer &buffer, IBaseFileSystem *pFileSystem, const char *pszPathID, GetSymbolProc_t pfnEvaluateSymbolProc )
{
	return Build( [&]() -> KeyValues * {
		KeyValues *pNode = NewLoadNode( bUsesEscapeSequences );
		return pNode->LoadFromBuffer( pszResourceName, buffer, pFileSystem, pszPathID, pfnEvaluateSymbolProc ) ? pNode
																											 : nullptr;
	} );
}

KeyValuesArenaDoc *KeyValuesArenaDoc::CreateFromBinary( CUtlBuffer &buffer )
{
	return Build( [&buffer]() -> KeyValues * {
		KeyValues *pNode = new KeyValues( "" );
		// A failed read does not delete the node; it stays with the context until Release.
		return pNode->ReadAsBinaryChecked( buffer ) ? pNode : nullptr;
	} );
}

KeyValuesArenaDoc *KeyValuesArenaDoc::CreateCopyAndPatch( const KeyValues *pSource, const KeyValues *pPatch, int nPatchMode )
{
	return Build( [&]() -> KeyValues * {
		if ( !pSource )
			return nullptr;
		KeyValues *pCopy = pSource->MakeCopy();
		// The patch is applied to the copy made in this context, not to pSource.
		KeyValues::ApplyPatch( pCopy, pPatch, nPatchMode );
		return pCopy;
	} );
}

void KeyValuesArenaDoc::Release()
{
	// The nodes go with the context, without a walk of the tree, so pointers into it are dead
	// afterwards.
	if ( m_hContext )
		KeyValuesSystem()->ReleaseContext( m_hContext );
	Clear();
}
