// Key-value trees from JSON text: objects and arrays become blocks (array
// elements named "0", "1", ...), numbers become int, 64-bit integer or float
// keys, strings string keys, true and false the ints 1 and 0, and null a
// pointer key holding null.
#include "plin1/keyvalues.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "plin1/jsonparser.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "plin1/utlbuffer.h"
#include "plin1/utlvector.h"
#include "keyvalues_namecache.h"

namespace
{
// How deep LoadFromJSON lets documents nest.
constexpr int kJsonDocumentDepth = 19;

bool IsJsonBlank( char c )
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The nearest float, also for doubles beyond the float range (which the
// language leaves undefined for a plain conversion).
float NearestFloat( double d )
{
	// Values from here on round to infinity: FLT_MAX plus half its last place.
	constexpr double kRoundsToInfinity = double( FLT_MAX ) + 0x1p103;
	if ( std::fabs( d ) > double( FLT_MAX ) )
	{
		float flLimit = std::fabs( d ) >= kRoundsToInfinity ? INFINITY : FLT_MAX;
		return d < 0 ? -flLimit : flLimit;
	}
	return float( d );
}
} // namespace

// Builds the tree from the parser's events. The parser keeps the nesting valid
// and bounded, so every end event closes the entry that is on top.
class CKeyValuesJsonBuilder
{
public:
	struct Entry_t
	{
		KeyValues *m_pNode;
		KeyValues *m_pLastChild;
		uint32_t m_nChildCount;
	};

	static int OnValue( void *pContext, int nEventType, const JsonParserValue_t *pValue )
	{
		static_cast<CKeyValuesJsonBuilder *>( pContext )->Handle( nEventType, pValue );
		return 1;
	}

	int EntryCount() const { return m_Entries.Count(); }
	KeyValues *RootNode() const { return m_Entries.Count() ? m_Entries[0].m_pNode : nullptr; }

private:
	const char *PendingKey() const { return m_Key.Count() > 1 && m_Key[0] ? m_Key.Base() : nullptr; }

	void PushEntry( KeyValues *pNode )
	{
		Entry_t entry = { pNode, nullptr, 0 };
		m_Entries.AddToTail( entry );
	}

	KeyValues *AddChild( bool bContainer )
	{
		Entry_t &top = m_Entries.Tail();
		KeyValues *pChild;
		const char *pszName;
		if ( m_bNamePending )
			pChild = CKeyValuesNameCache::NewNamedNode( m_nPendingNameBits );
		else if ( ( pszName = PendingKey() ) != nullptr )
			pChild = m_Names.NewNode( pszName, strlen( pszName ) );
		else
		{
			char szIndex[16];
			// Array elements, and members with the empty key, are named by position.
			char *p = szIndex + sizeof( szIndex );
			*--p = 0;
			uint32_t n = top.m_nChildCount;
			do
			{
				*--p = char( '0' + n % 10 );
				n /= 10;
			} while ( n );
			pChild = m_Names.NewNode( p, size_t( szIndex + sizeof( szIndex ) - 1 - p ) );
		}
		// As CreateKey on the first child and CreatePeerKey on the last one would.
		if ( top.m_nChildCount == 0 )
		{
			pChild->SetUsesEscapeSequences( top.m_pNode->UsesEscapeSequences() );
			top.m_pNode->AddSubKeyWithKnownLastChild( pChild, top.m_pNode->FindLastSubKey() );
		}
		else
		{
			pChild->SetUsesEscapeSequences( top.m_pLastChild->UsesEscapeSequences() );
			pChild->SetNextKey( top.m_pLastChild->GetNextKey() );
			top.m_pLastChild->SetNextKey( pChild );
		}
		++top.m_nChildCount;
		top.m_pLastChild = pChild;
		m_bNamePending = false;
		m_Key.RemoveAll();
		if ( bContainer )
			PushEntry( pChild );
		return pChild;
	}

	void Handle( int nEventType, const JsonParserValue_t *pValue )
	{
		switch ( nEventType )
		{
		case JSON_EVENT_ARRAY_BEGIN:
		case JSON_EVENT_OBJECT_BEGIN:
			if ( m_Entries.IsEmpty() )
			{
				// A document's root has no key: it gets no name.
				PushEntry( new KeyValues( PendingKey() ) );
				m_Key.RemoveAll();
			}
			else
				AddChild( true );
			return;
		case JSON_EVENT_ARRAY_END:
		case JSON_EVENT_OBJECT_END:
			if ( m_Entries.Count() > 1 )
				m_Entries.RemoveMultipleFromTail( 1 );
			return;
		case JSON_EVENT_KEY:
			// The parser reuses the key's text as it reads on: a key the load met before
			// keeps only its node's name bits, any other is copied (and gets its symbol
			// when its node is made). Members with the empty key are named by position.
			// A key found whole in the cache holds no NUL (no spelling does), so its
			// length is its C length.
			m_Key.RemoveAll();
			m_bNamePending = pValue->m_Text.m_nLength > 0 && pValue->m_Text.m_pszText[0] && !m_Entries.IsEmpty() &&
				m_Names.CachedNameBits( pValue->m_Text.m_pszText, size_t( pValue->m_Text.m_nLength ), &m_nPendingNameBits );
			if ( !m_bNamePending )
			{
				m_Key.SetCount( pValue->m_Text.m_nLength + 1 );
				memcpy( m_Key.Base(), pValue->m_Text.m_pszText, size_t( pValue->m_Text.m_nLength ) + 1 );
			}
			return;
		default:
			break;
		}
		if ( m_Entries.IsEmpty() )
			return;
		KeyValues *pChild = AddChild( false );
		switch ( nEventType )
		{
		case JSON_EVENT_INTEGER:
			if ( pValue->m_nInteger >= INT32_MIN && pValue->m_nInteger <= INT32_MAX )
				pChild->SetIntValue( int( pValue->m_nInteger ) );
			else
				pChild->SetUint64Value( uint64_t( pValue->m_nInteger ) );
			break;
		case JSON_EVENT_FLOAT:
			pChild->SetFloatValue( NearestFloat( pValue->m_flFloat ) );
			break;
		case JSON_EVENT_STRING:
			pChild->SetStringValue( pValue->m_Text.m_pszText );
			break;
		case JSON_EVENT_TRUE:
			pChild->SetIntValue( 1 );
			break;
		case JSON_EVENT_FALSE:
			pChild->SetIntValue( 0 );
			break;
		case JSON_EVENT_NULL:
			pChild->SetPtrValue( nullptr );
			break;
		default:
			break;
		}
	}

	CUtlVector<Entry_t> m_Entries;
	CUtlVector<char> m_Key;   // the pending key and its NUL; empty when none is pending
	bool m_bNamePending = false;   // instead, the name bits of the next child
	uint32_t m_nPendingNameBits = 0;
	CKeyValuesNameCache m_Names;
};

KeyValues *KeyValues::LoadFromJSON( CUtlBuffer &buffer )
{
	int nLength = buffer.TellPut() - buffer.TellGet();
	if ( nLength <= 0 )
		return nullptr;
	const char *pText = static_cast<const char *>( buffer.PeekGet( nLength ) );
	if ( !pText )
	{
		Warning( "KeyValues::LoadFromJSON: the text is not in the buffer's memory\n" );
		return nullptr;
	}
	int nFirst = 0;
	while ( nFirst < nLength && IsJsonBlank( pText[nFirst] ) )
		++nFirst;
	if ( nFirst == nLength )
		return nullptr;
	// A bare list of members ('"a": 1') is read as the object it would make.
	bool bBareMembers = pText[nFirst] == '"';

	CKeyValuesJsonBuilder builder;
	JsonParserConfig_t config;
	JsonParserConfig_Init( &config );
	config.m_pCallback = &CKeyValuesJsonBuilder::OnValue;
	config.m_pCallbackContext = &builder;
	config.m_nDepth = kJsonDocumentDepth;
	config.m_bAllowComments = 1;
	config.m_bHandleFloatsManually = 0;
	config.m_pAlloc = MemAlloc_AllocFunc;
	config.m_pFree = MemAlloc_FreeFunc;
	CJsonPushParser *pParser = CJsonPushParser::Create( &config );
	if ( !pParser )
	{
		Warning( "KeyValues::LoadFromJSON: no memory for the parser\n" );
		return nullptr;
	}
	bool bOk = ( !bBareMembers || pParser->PushChar( '{' ) ) && pParser->Parse( pText + nFirst, nLength - nFirst ) &&
		( !bBareMembers || pParser->PushChar( '}' ) ) && pParser->Done();
	if ( !bOk )
	{
		Warning( "KeyValues::LoadFromJSON: not a JSON document (error %d at character 0x%02x)\n",
			pParser->GetLastError(), unsigned( pParser->m_nLastChar ) & 0xFF );
	}
	CJsonPushParser::Destroy( pParser );

	KeyValues *pRoot = builder.RootNode();
	if ( !bOk || builder.EntryCount() != 1 )
	{
		KeyValues::DeleteThis( pRoot );
		return nullptr;
	}
	if ( bBareMembers )
	{
		// The braces were ours: the one member stands for the document.
		KeyValues *pMember = pRoot->GetFirstSubKey();
		if ( !pMember || pMember->GetNextKey() )
		{
			Warning( "KeyValues::LoadFromJSON: a list of members without braces must hold exactly one member\n" );
			pRoot->DeleteThis();
			return nullptr;
		}
		pRoot->RemoveSubKey( pMember );
		pRoot->DeleteThis();
		pRoot = pMember;
	}
	return pRoot;
}
