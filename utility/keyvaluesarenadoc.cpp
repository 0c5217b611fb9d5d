// Documents that own an allocation context of the key-values system.
#include "keyvaluesarenadoc.h"

#include "keyvalues.h"
#include "utlbuffer.h"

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

KeyValuesArenaDoc *KeyValuesArenaDoc::CreateFromBinary( CUtlBuffer &buffer )
{
	return Build( [&buffer]() -> KeyValues * {
		KeyValues *pNode = new KeyValues( "" );
		// A failed read leaves the node to the context.
		return pNode->ReadAsBinaryChecked( buffer ) ? pNode : nullptr;
	} );
}

void KeyValuesArenaDoc::Release()
{
	if ( m_hContext )
		KeyValuesSystem()->ReleaseContext( m_hContext );
	Clear();
}
