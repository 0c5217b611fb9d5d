// Dumping a tree through a dump context, as indented text or developer messages.
#include <cstring>

#include "plin1/convar.h"
#include "plin1/keyvalues.h"
#include "plin0/kstring.h"
#include "plin1/keyvalues_dumpcontext.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"

// Walks a key-value tree depth first and reports it to a dump context, which decides how it looks
// and where it goes. Each node gets BeginKey, then its values, then its nested blocks one level
// deeper, then EndKey. The text context turns these calls into indented lines and passes them to
// WriteText, which the developer-message context sends to the console. A false result from any
// step ends the whole walk, leaving opened blocks unclosed.
bool KeyValues::Dump( IKeyValuesDumpContext *pContext, int nIndentLevel )
{
	return Dump( this, pContext, nIndentLevel );
}

// Static so that a null node can be dumped too: the context still gets its BeginKey and EndKey.
bool KeyValues::Dump( KeyValues *pNode, IKeyValuesDumpContext *pContext, int nIndentLevel )
{
	if ( !pContext )
		return false;
	if ( !pContext->BeginKey( pNode, nIndentLevel ) )
		return false;
	if ( !pNode || !pNode->HasChildren() )
		return pContext->EndKey( pNode, nIndentLevel );

	// Values come before blocks whatever their order in the tree, so the output doesn't show how
	// the two were interleaved.
	for ( KeyValues *pValue = pNode->GetFirstValueKey(); pValue; pValue = pValue->GetNextValueKey() )
	{
		if ( !pContext->WriteValue( pValue, nIndentLevel + 1 ) )
			return false;
	}
	for ( KeyValues *pBlock = pNode->GetFirstBlockKey(); pBlock; pBlock = pBlock->GetNextBlockKey() )
	{
		if ( !Dump( pBlock, pContext, nIndentLevel + 1 ) )
			return false;
	}
	return pContext->EndKey( pNode, nIndentLevel );
}

//-----------------------------------------------------------------------------
// Text dump
//-----------------------------------------------------------------------------

bool IKeyValuesDumpContextAsText::WriteIndent( int nIndentLevel )
{
	if ( nIndentLevel <= 0 )
		return true;
	int nBlanks = nIndentLevel * 2;
	char szBlanks[128];
	CUtlVector<char> heapBlanks;
	char *pBlanks = szBlanks;
	// Equality goes to the heap as well, for the terminator: level 63 needs 127 bytes and fits,
	// level 64 needs 129.
	if ( nBlanks >= int( sizeof( szBlanks ) ) )
	{
		heapBlanks.SetCount( nBlanks + 1 );
		pBlanks = heapBlanks.Base();
	}
	memset( pBlanks, ' ', size_t( nBlanks ) );
	pBlanks[nBlanks] = 0;
	return WriteText( pBlanks );
}

bool IKeyValuesDumpContextAsText::BeginKey( KeyValues *pKey, int nIndentLevel )
{
	if ( !WriteIndent( nIndentLevel ) )
		return false;
	if ( !pKey )
		return WriteText( "<< NULL >>\n" );
	if ( !WriteText( pKey->GetName() ) )
		return false;
	return WriteText( " {\n" );
}

bool IKeyValuesDumpContextAsText::WriteValue( KeyValues *pValue, int nIndentLevel )
{
	if ( !WriteIndent( nIndentLevel ) )
		return false;
	if ( !pValue )
		return WriteText( "<< NULL >>\n" );
	if ( !WriteText( pValue->GetName() ) || !WriteText( " " ) )
		return false;

	// Holds only text made from numbers; the longest float takes 47 characters in %f form. Strings
	// bypass it.
	char szScratch[128];
	const CKeyValues_Data &data = pValue->Data();
	bool bOk = true;
	// Uses the unchecked readers for the actual type because GetStringValue could convert the
	// node, and a dump must not change the tree.
	switch ( pValue->GetType() )
	{
	case KeyValues::TYPE_STRING:
		bOk = WriteText( data.UncheckedString() );
		break;
	case KeyValues::TYPE_INT:
		// -1 prints as "int( -1 = 0xFFFFFFFF )".
		K_snprintf( szScratch, sizeof( szScratch ), "int( %d = 0x%X )", data.UncheckedInt(), unsigned( data.UncheckedInt() ) );
		bOk = WriteText( szScratch );
		break;
	case KeyValues::TYPE_FLOAT:
		K_snprintf( szScratch, sizeof( szScratch ), "float( %f )", double( data.UncheckedFloat() ) );
		bOk = WriteText( szScratch );
		break;
	case KeyValues::TYPE_PTR:
		K_snprintf( szScratch, sizeof( szScratch ), "ptr( 0x%p )", data.UncheckedPtr() );
		bOk = WriteText( szScratch );
		break;
	case KeyValues::TYPE_UINT64:
	{
		uint64_t n = data.UncheckedUint64();
		K_snprintf( szScratch, sizeof( szScratch ), "u64( %lld = 0x%llX )", (long long)n, (unsigned long long)n );
		bOk = WriteText( szScratch );
		break;
	}
	case KeyValues::TYPE_WSTRING:
	{
		// Sized from the text's UTF-8 form: a wide character can take four bytes.
		const wchar_t *pwszText = data.UncheckedWString();
		int nLength = int( wcslen( pwszText ) );
		int nUTF8Size = K_UTF32ToUTF8( pwszText, nullptr, 0 );
		// Keeps at least one byte for the terminator written below when the measuring call reports
		// nothing.
		if ( nUTF8Size < 1 )
			nUTF8Size = 1;
		// The suffix with its brackets and a ten-digit length takes 28 characters, well within the
		// extra 64.
		size_t nSize = size_t( nUTF8Size ) + 64;
		char *pszUTF8 = static_cast<char *>( g_pMemAlloc->Alloc( size_t( nUTF8Size ) ) );
		char *pszText = static_cast<char *>( g_pMemAlloc->Alloc( nSize ) );
		// Leaves an empty text to print if the conversion writes nothing.
		pszUTF8[0] = 0;
		K_UTF32ToUTF8( pwszText, pszUTF8, nUTF8Size );
		K_snprintf( pszText, int( nSize ), "%s [wstring, len = %d]", pszUTF8, nLength );
		// The result is kept rather than returned at once, so both blocks are freed even when
		// writing fails.
		bOk = WriteText( pszText );
		g_pMemAlloc->Free( pszText );
		g_pMemAlloc->Free( pszUTF8 );
		break;
	}
	default:   // none and colour: the name alone
		break;
	}
	return bOk && WriteText( "\n" );
}

bool IKeyValuesDumpContextAsText::EndKey( KeyValues *pKey, int nIndentLevel )
{
	// BeginKey opened no brace for a null key, so there is none to close.
	if ( !pKey )
		return true;
	if ( !WriteIndent( nIndentLevel ) )
		return false;
	return WriteText( "}\n" );
}

//-----------------------------------------------------------------------------
// Developer messages
//-----------------------------------------------------------------------------

bool CKeyValuesDumpContextAsDevMsg::BeginKey( KeyValues *pKey, int nIndentLevel )
{
	// Looked up once, on the first call. With a level of 2 and developer at 1 this returns false,
	// which stops the dump before it prints anything. Without a valid variable nothing is
	// filtered.
	static ConVarRef s_Developer( "developer", true );
	if ( s_Developer.IsValid() && m_nDeveloperLevel > s_Developer.GetInt() )
		return false;
	return IKeyValuesDumpContextAsText::BeginKey( pKey, nIndentLevel );
}

bool CKeyValuesDumpContextAsDevMsg::WriteText( const char *pszText )
{
	// The text is passed as an argument, not as the format, so percent signs in names and values
	// print as they are.
	if ( m_nDeveloperLevel <= 0 )
		Msg( "%s", pszText );
	else
		DevMsg( "%s", pszText );
	return true;
}
