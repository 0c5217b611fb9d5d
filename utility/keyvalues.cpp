// Key-value nodes: lifetime, names, lookup and the edits of the tree.
#include "plin1/keyvalues.h"

#include <cstddef>
#include <cstring>

#include "plin0/dbg.h"
#include "plin0/kstring.h"
#include "plin1/utlvector.h"

namespace
{
// Builds, searches, edits and frees trees of named nodes, with node storage and name symbols both
// taken from the key-values system. A node keeps its first child in the same slot as its value, so
// giving it a first child frees the value and storing a value drops the children; the siblings of
// a level hang on m_pNext. Named getters and setters go through FindKey, which walks or builds a
// '/' path, and then use the typed accessor of the node reached. A node must be cut from its
// followers before it is deleted alone, because its destructor also destroys what follows it.
IKeyValuesSystem *KVS()
{
	return KeyValuesSystem();
}

// Copies a text (null stays null) into a vector of the module allocator and
// answers the copy.
template <class CHAR>
const CHAR *KeepTextCopy( CUtlVector<CHAR> &copy, const CHAR *pText )
{
	if ( !pText )
		return nullptr;
	size_t nChars = 0;
	while ( pText[nChars] )
		++nChars;
	// The terminator is copied too: "abc" counts 3 characters and takes 4 elements. The answer
	// points into the vector and is valid no longer than its contents.
	copy.CopyArray( pText, int( nChars + 1 ) );
	return copy.Base();
}

// The named key of pRoot, created when missing. Creating it frees the value of the
// node that gets its first child, and the text to store may be that value (say the
// old value of "a" stored as "a/b"): then pText moves into copy first.
template <class CHAR>
KeyValues *FindKeyForText( KeyValues *pRoot, const char *pszName, const CHAR *&pText, CUtlVector<CHAR> &copy )
{
	if ( KeyValues *p = pRoot->FindKey( pszName ) )
		return p;
	// pText is a reference, so the caller's own pointer now names the copy; the vector must
	// outlive the setter call that follows.
	pText = KeepTextCopy( copy, pText );
	return pRoot->FindKey( pszName, true );
}
} // namespace

CKeyValuesSymbol::CKeyValuesSymbol( const char *pszName ) : m_nSymbol( INVALID_KEY_SYMBOL )
{
	m_nSymbol = uint32_t( KVS()->SymbolForName( pszName, true ) ) & 0xFFFFFF;
}

// For callers that keep name symbols apart from a node.
void KeyValuesSymbolForName( CKeyValuesSymbol *pSymbol, const char *pszName )
{
	if ( !pSymbol )
		return;
	*pSymbol = CKeyValuesSymbol();
	if ( pszName )
		*pSymbol = CKeyValuesSymbol( pszName );
}

// ---------------------------------------------------------------------------
// Lifetime

void *KeyValues::operator new( size_t nSize )
{
	// The storage handed out below does not depend on nSize, so a class grown past 24 bytes would
	// no longer fit it.
	Assert( nSize <= 24 );
	(void)nSize;
	return KVS()->AllocKeyValuesNode();
}

void *KeyValues::operator new( size_t nSize, const char *, int )
{
	return operator new( nSize );
}

void KeyValues::operator delete( void *p )
{
	if ( p )
		KVS()->FreeKeyValuesNode( p );
}

// C++ calls this form only when a constructor throws after the matching operator new; a plain
// delete goes to the one above.
void KeyValues::operator delete( void *p, const char *, int )
{
	operator delete( p );
}

// Leaves a named node without value, children or siblings. The fields are set before SetName,
// which works on the packed name and flags.
KeyValues::KeyValues( const char *pszName )
{
	// Fresh storage carries no reserved bit worth keeping: all flags start clear.
	m_Data.m_nNameAndFlags = INVALID_KEY_SYMBOL;
	m_Data.m_Value.m_nRaw = 0;
	m_pNext = nullptr;
	SetName( pszName );
}

// The key goes through FindKey: a '/' in it builds a path, and an empty key stores the value on
// this node itself.
KeyValues::KeyValues( const char *pszName, const char *pszKey1, const char *pszValue1 ) : KeyValues( pszName )
{
	SetString( pszKey1, pszValue1 );
}

KeyValues::KeyValues( const char *pszName, const char *pszKey1, const char *pszValue1, const char *pszKey2,
	const char *pszValue2 )
	: KeyValues( pszName )
{
	SetString( pszKey1, pszValue1 );
	SetString( pszKey2, pszValue2 );
}

KeyValues::KeyValues( const char *pszName, const char *pszKey1, const wchar_t *pwszValue1 ) : KeyValues( pszName )
{
	SetWString( pszKey1, pwszValue1 );
}

KeyValues::KeyValues( const char *pszName, const char *pszKey1, int nValue1 ) : KeyValues( pszName )
{
	SetInt( pszKey1, nValue1 );
}

KeyValues::KeyValues( const char *pszName, const char *pszKey1, int nValue1, const char *pszKey2, int nValue2 )
	: KeyValues( pszName )
{
	SetInt( pszKey1, nValue1 );
	SetInt( pszKey2, nValue2 );
}

// Takes the following siblings along with the children. Code that deletes one node of a list first
// unlinks it and sets its m_pNext to null.
KeyValues::~KeyValues()
{
	DestroyChildrenAndPeers();
	m_Data.FreeValue();
}

// Frees nothing and leaves m_pNext alone, so it suits a node whose value and children are already
// gone or were never there. Of the flags only the reserved one survives.
void KeyValues::Init()
{
	m_Data.SetNameBits( INVALID_KEY_SYMBOL );
	m_Data.m_Value.m_nRaw = 0;
	m_Data.SetFlags( uint8_t( m_Data.GetFlags() & KV_FLAG_RESERVED ) );
}

void KeyValues::InitWithNameOf( const KeyValues *pOther )
{
	Init();
	m_pNext = nullptr;
	if ( pOther )
		CopyNameFrom( pOther );
}

void KeyValues::DeleteThis()
{
	delete this;
}

void KeyValues::DeleteThis( KeyValues *pNode )
{
	if ( pNode )
		pNode->DeleteThis();
}

void KeyValues::ClearValue()
{
	FreeValueAndChildren();
}

void KeyValues::ClearNameAndValue()
{
	m_Data.SetNameBits( INVALID_KEY_SYMBOL );
	FreeValueAndChildren();
	m_Data.SetFlag( KV_FLAG_USES_ESCAPE_SEQUENCES, false );
}

// The link is only forgotten. Siblings that nobody else holds have to be destroyed before, as
// DestroyChildrenAndPeers does.
void KeyValues::ResetNode()
{
	ClearNameAndValue();
	m_pNext = nullptr;
}

// The child pointer sits in the value's storage, so it is taken out before FreeValue and the
// children are destroyed through the local pointer.
void KeyValues::FreeValueAndChildren()
{
	KeyValues *pChildren = nullptr;
	if ( HasChildren() )
	{
		pChildren = m_Data.UncheckedFirstChild();
		m_Data.SetFirstChild( nullptr );
	}
	m_Data.FreeValue();
	if ( pChildren )
		DestroyChain( pChildren, nullptr );
}

// Frees the nodes from pFirst up to, but not including, pStop. For A with children x and y,
// followed by B, freeing A leaves the chain x, y, B. Nodes go back to the system without their
// destructor, which would destroy the siblings as well.
void KeyValues::DestroyChain( KeyValues *pFirst, const KeyValues *pStop )
{
	// Iterative, so that deep trees cannot exhaust the stack: the children of each
	// node are spliced in front of the rest of the chain before the node goes.
	if ( !pFirst )
		return;
	IKeyValuesSystem *pSystem = KVS();
	KeyValues *pNode = pFirst;
	while ( pNode && pNode != pStop )
	{
		KeyValues *pNext = pNode->m_pNext;
		if ( pNode->HasChildren() )
		{
			KeyValues *pChild = pNode->m_Data.UncheckedFirstChild();
			KeyValues *pLast = pChild;
			while ( pLast->m_pNext )
				pLast = pLast->m_pNext;
			pLast->m_pNext = pNext;
			pNext = pChild;
			pNode->m_Data.SetFirstChild( nullptr );
		}
		pNode->m_Data.FreeValue();
		pSystem->FreeKeyValuesNode( pNode );
		pNode = pNext;
	}
}

// Leaves the node itself alive with its name, but without value, children or following siblings.
// Siblings before it in the list are untouched and still lead to it.
void KeyValues::DestroyChildrenAndPeers()
{
	KeyValues *pChildren = nullptr;
	if ( IsBlock() )
	{
		pChildren = m_Data.UncheckedFirstChild();
		m_Data.SetFirstChild( nullptr );
	}
	m_Data.SetFlag( KV_FLAG_HAS_SUBKEYS, false );
	DestroyChain( pChildren, nullptr );

	KeyValues *pPeers = m_pNext;
	m_pNext = nullptr;
	// Passing this as the stop keeps a sibling chain that leads back to this node from freeing it.
	DestroyChain( pPeers, this );

	m_Data.FreeValue();
}

// ---------------------------------------------------------------------------
// Names

void KeyValues::SetName( const char *pszName )
{
	HKeySymbol caseInsensitive = INVALID_KEY_SYMBOL;
	HKeySymbol caseSensitive = KVS()->CaseSensitiveSymbolForName( &caseInsensitive, pszName, true );
	// When both symbols are equal the flag records it, and GetNameSymbolCaseInsensitive can later
	// answer the stored symbol without going back to the system.
	SetNameSymbols( caseSensitive, caseSensitive == caseInsensitive );
}

const char *KeyValues::GetName( const KeyValues *pNode )
{
	return pNode ? pNode->GetNameUnchecked() : "";
}

const char *KeyValues::GetNameUnchecked() const
{
	return KVS()->NameForSymbol( HKeySymbol( m_Data.GetNameBits() ) );
}

HKeySymbol KeyValues::GetNameSymbol( const KeyValues *pNode )
{
	return pNode ? pNode->GetNameSymbol() : INVALID_KEY_SYMBOL;
}

HKeySymbol KeyValues::GetNameSymbolCaseInsensitive() const
{
	HKeySymbol symbol = HKeySymbol( m_Data.GetNameBits() );
	if ( m_Data.HasFlag( KV_FLAG_NAME_IS_CASE_INSENSITIVE ) )
		return symbol;
	return KVS()->CaseInsensitiveSymbolOf( symbol );
}

HKeySymbol KeyValues::GetNameSymbolCaseInsensitive( const KeyValues *pNode )
{
	return pNode ? pNode->GetNameSymbolCaseInsensitive() : INVALID_KEY_SYMBOL;
}

// The flag travels with the symbol: it tells whether that symbol is also the case-insensitive one,
// so copying one without the other would break name comparison.
void KeyValues::CopyNameFrom( const KeyValues *pOther )
{
	m_Data.SetNameBits( pOther->m_Data.GetNameBits() );
	m_Data.SetFlag( KV_FLAG_NAME_IS_CASE_INSENSITIVE, pOther->m_Data.HasFlag( KV_FLAG_NAME_IS_CASE_INSENSITIVE ) );
}

// ---------------------------------------------------------------------------
// Navigation

KeyValues *KeyValues::GetFirstBlockKey() const
{
	for ( KeyValues *p = GetFirstSubKey(); p; p = p->m_pNext )
	{
		// The type decides, so a node with neither value nor children counts as a block key too.
		if ( p->GetType() == TYPE_NONE )
			return p;
	}
	return nullptr;
}

KeyValues *KeyValues::GetNextBlockKey() const
{
	for ( KeyValues *p = m_pNext; p; p = p->m_pNext )
	{
		if ( p->GetType() == TYPE_NONE )
			return p;
	}
	return nullptr;
}

KeyValues *KeyValues::GetFirstValueKey() const
{
	for ( KeyValues *p = GetFirstSubKey(); p; p = p->m_pNext )
	{
		if ( p->GetType() != TYPE_NONE )
			return p;
	}
	return nullptr;
}

KeyValues *KeyValues::GetNextValueKey() const
{
	for ( KeyValues *p = m_pNext; p; p = p->m_pNext )
	{
		if ( p->GetType() != TYPE_NONE )
			return p;
	}
	return nullptr;
}

KeyValues *KeyValues::FindLastSubKey() const
{
	KeyValues *pLast = GetFirstSubKey();
	if ( !pLast )
		return nullptr;
	while ( pLast->m_pNext )
		pLast = pLast->m_pNext;
	return pLast;
}

int KeyValues::GetSubKeyCount() const
{
	int n = 0;
	for ( KeyValues *p = GetFirstSubKey(); p; p = p->m_pNext )
		++n;
	return n;
}

KeyValues *KeyValues::GetSubKeyByIndex( int nIndex ) const
{
	if ( nIndex < 0 )
		return nullptr;
	KeyValues *p = GetFirstSubKey();
	for ( ; p && nIndex > 0; --nIndex )
		p = p->m_pNext;
	return p;
}

bool KeyValues::ContainsSubKey( const KeyValues *pSubKey ) const
{
	for ( KeyValues *p = GetFirstSubKey(); p; p = p->m_pNext )
	{
		if ( p == pSubKey )
			return true;
	}
	return false;
}

// Compares case-insensitive symbols and answers the first child that matches. bCreate also goes to
// the symbol system; without a symbol the search ends at once, before unnamed children could
// match.
KeyValues *KeyValues::FindOrCreateChild( const char *pszName, bool bCreate )
{
	HKeySymbol symbol = KVS()->SymbolForName( pszName, bCreate );
	if ( symbol == INVALID_KEY_SYMBOL )
		return nullptr;
	KeyValues *pLast = nullptr;
	for ( KeyValues *p = GetFirstSubKey(); p; p = p->m_pNext )
	{
		if ( p->GetNameSymbolCaseInsensitive() == symbol )
			return p;
		pLast = p;
	}
	if ( !bCreate )
		return nullptr;
	KeyValues *pNew = new KeyValues( pszName );
	if ( pLast )
		pLast->m_pNext = pNew;
	else
		SetSubKey( pNew );
	return pNew;
}

// *ppParent becomes the node the key hangs under, or null when nothing is found or the empty name
// answers this node. For "a/b" the loop reaches a, then b, and the parent is a. With bCreate
// missing parts are made on the way, and those made before a failure stay.
KeyValues *KeyValues::FindKeyAndParent( const char *pszName, bool bCreate, KeyValues **ppParent )
{
	*ppParent = nullptr;
	if ( !pszName || !*pszName )
		return this;
	// "/" on its own is a name, not a separator.
	if ( !pszName[1] || !strchr( pszName, '/' ) )
	{
		KeyValues *pFound = FindOrCreateChild( pszName, bCreate );
		if ( pFound )
			*ppParent = this;
		return pFound;
	}

	// The path is split in a copy of its own: a node that gets its first child
	// loses its value, and the path may be held in that very value.
	CUtlVector<char> path;
	path.CopyArray( pszName, int( strlen( pszName ) ) + 1 );
	char *pszPart = path.Base();
	KeyValues *pCurrent = this;
	KeyValues *pParent = nullptr;
	for ( ;; )
	{
		// A trailing slash ends here: "a/" answers the same node as "a".
		if ( !*pszPart )
			break;
		// A last part that is just "/" is kept as a name, so "a//" means the child "/" of a.
		char *pSlash = pszPart[1] ? strchr( pszPart, '/' ) : nullptr;
		if ( pSlash )
			*pSlash = '\0';
		KeyValues *pFound = pCurrent->FindOrCreateChild( pszPart, bCreate );
		if ( !pFound )
			return nullptr;
		pParent = pCurrent;
		pCurrent = pFound;
		if ( !pSlash )
			break;
		pszPart = pSlash + 1;
	}
	*ppParent = pParent;
	return pCurrent;
}

KeyValues *KeyValues::FindKey( const char *pszName, bool bCreate )
{
	KeyValues *pParent;
	return FindKeyAndParent( pszName, bCreate, &pParent );
}

KeyValues *KeyValues::FindKey( KeyValues *pNode, const char *pszName, bool bCreate )
{
	return pNode ? pNode->FindKey( pszName, bCreate ) : nullptr;
}

KeyValues *KeyValues::FindKeyBySymbol( CKeyValuesSymbol symbol ) const
{
	// Unnamed children would match "no symbol"; no symbol finds nothing, as in FindKey.
	if ( !symbol.IsValid() )
		return nullptr;
	for ( KeyValues *p = GetFirstSubKey(); p; p = p->m_pNext )
	{
		if ( p->GetNameSymbolCaseInsensitive() == symbol.Handle() )
			return p;
	}
	return nullptr;
}

KeyValues *KeyValues::FindKeyBySymbol( const KeyValues *pNode, CKeyValuesSymbol symbol )
{
	return pNode ? pNode->FindKeyBySymbol( symbol ) : nullptr;
}

int KeyValues::GetDataType( const char *pszName )
{
	KeyValues *p = FindKey( pszName );
	return p ? p->GetType() : TYPE_NONE;
}

bool KeyValues::IsEmpty( const char *pszName )
{
	KeyValues *p = FindKey( pszName );
	if ( !p )
		return true;
	return p->GetType() == TYPE_NONE && !p->HasChildren();
}

// ---------------------------------------------------------------------------
// Structure edits

void KeyValues::SetSubKey( KeyValues *pSubKey )
{
	// Null only clears the flag and frees no child. A non-null node likewise replaces the
	// first-child pointer without freeing the old list, so InsertSubKey links that list behind the
	// new node first.
	if ( !pSubKey )
	{
		m_Data.SetFlag( KV_FLAG_HAS_SUBKEYS, false );
		return;
	}
	if ( GetType() != TYPE_NONE )
		m_Data.FreeValue();
	m_Data.SetFlag( KV_FLAG_HAS_SUBKEYS, true );
	m_Data.SetFirstChild( pSubKey );
}

void KeyValues::AppendChild( KeyValues *pNode )
{
	KeyValues *pLast = FindLastSubKey();
	if ( pLast )
		pLast->m_pNext = pNode;
	else
		SetSubKey( pNode );
}

void KeyValues::AddSubKey( KeyValues *pSubKey )
{
	AppendChild( pSubKey );
}

// pLastChild must really be the last child, since whatever followed it is cut off. Null stands for
// no children: with children present, SetSubKey would lose them.
void KeyValues::AddSubKeyWithKnownLastChild( KeyValues *pSubKey, KeyValues *pLastChild )
{
	if ( pLastChild )
		pLastChild->m_pNext = pSubKey;
	else
		SetSubKey( pSubKey );
}

// With two children, indexes 0 to 2 insert, 2 meaning at the end; index 3 finds no predecessor and
// does nothing, so the caller still holds pSubKey.
void KeyValues::InsertSubKey( int nIndex, KeyValues *pSubKey )
{
	if ( !pSubKey || nIndex < 0 )
		return;
	if ( nIndex == 0 )
	{
		pSubKey->m_pNext = GetFirstSubKey();
		SetSubKey( pSubKey );
		return;
	}
	KeyValues *pBefore = GetSubKeyByIndex( nIndex - 1 );
	if ( !pBefore )
		return;
	pSubKey->m_pNext = pBefore->m_pNext;
	pBefore->m_pNext = pSubKey;
}

// pSubKey has to be a direct child: its link is cleared, and with bDelete it is deleted, even when
// the search does not meet it. Without bDelete the caller becomes its owner.
void KeyValues::RemoveSubKey( KeyValues *pSubKey, bool bDelete )
{
	if ( !pSubKey )
		return;
	KeyValues *pFirst = GetFirstSubKey();
	if ( pFirst == pSubKey )
	{
		m_Data.SetFirstChild( pSubKey->m_pNext );
	}
	else
	{
		for ( KeyValues *p = pFirst; p; p = p->m_pNext )
		{
			if ( p->m_pNext == pSubKey )
			{
				p->m_pNext = pSubKey->m_pNext;
				break;
			}
		}
	}
	// Cut before deletion, or the destructor would take the remaining siblings along.
	pSubKey->m_pNext = nullptr;
	if ( bDelete )
		pSubKey->DeleteThis();
}

// pNewKey takes the place of pExistingChild, which is unlinked but not deleted and passes to the
// caller. pNewKey should come alone, as its own m_pNext is overwritten. If pExistingChild is not
// found, nothing changes.
void KeyValues::SwapSubKey( KeyValues *pExistingChild, KeyValues *pNewKey )
{
	// A child swapped for itself stays where it is (relinking it would cut off its
	// followers).
	if ( !IsBlock() || !pExistingChild || !pNewKey || pNewKey == pExistingChild )
		return;
	KeyValues *pFirst = m_Data.UncheckedFirstChild();
	if ( pFirst == pExistingChild )
	{
		m_Data.SetFirstChild( pNewKey );
	}
	else
	{
		KeyValues *p = pFirst;
		while ( p && p->m_pNext != pExistingChild )
			p = p->m_pNext;
		if ( !p )
			return;
		p->m_pNext = pNewKey;
	}
	pNewKey->m_pNext = pExistingChild->m_pNext;
	pExistingChild->m_pNext = nullptr;
}

// Removes a child but keeps its children in its place: eliding B from A, B(x, y), C gives A, x, y,
// C. Without children the effect is a plain removal.
void KeyValues::ElideSubKey( KeyValues *pChild )
{
	if ( !pChild )
		return;
	KeyValues *pFirst = GetFirstSubKey();
	KeyValues *pPrev = nullptr;
	KeyValues *p = pFirst;
	while ( p && p != pChild )
	{
		pPrev = p;
		p = p->m_pNext;
	}
	if ( !p )
		return;

	KeyValues *pReplacement = pChild->m_pNext;
	if ( pChild->HasChildren() )
	{
		KeyValues *pGrandchild = pChild->m_Data.UncheckedFirstChild();
		KeyValues *pLast = pGrandchild;
		while ( pLast->m_pNext )
			pLast = pLast->m_pNext;
		pLast->m_pNext = pChild->m_pNext;
		pReplacement = pGrandchild;
		// The grandchildren now belong to this node; the emptied child must not reach them when it
		// is deleted below.
		pChild->m_Data.SetFirstChild( nullptr );
		pChild->m_Data.SetFlag( KV_FLAG_HAS_SUBKEYS, false );
	}
	if ( pPrev )
		pPrev->m_pNext = pReplacement;
	else
		m_Data.SetFirstChild( pReplacement );
	pChild->m_pNext = nullptr;
	pChild->DeleteThis();
}

// Makes a new child even when one of that name exists; FindKey then keeps finding the earlier one.
KeyValues *KeyValues::CreateKey( const char *pszName )
{
	return CreateKeyUsingKnownLastChild( pszName, FindLastSubKey() );
}

KeyValues *KeyValues::CreateKeyUsingKnownLastChild( const char *pszName, KeyValues *pLastChild )
{
	KeyValues *pNew = new KeyValues( pszName );
	pNew->SetUsesEscapeSequences( UsesEscapeSequences() );
	AddSubKeyWithKnownLastChild( pNew, pLastChild );
	return pNew;
}

KeyValues *KeyValues::CreatePeerKey( const char *pszName )
{
	KeyValues *pNew = new KeyValues( pszName );
	pNew->SetUsesEscapeSequences( UsesEscapeSequences() );
	// The new node takes over the followers before this node points to it, or they would be lost.
	pNew->m_pNext = m_pNext;
	m_pNext = pNew;
	return pNew;
}

// Names the child one above the largest number among the children, at least 1: with "3", "7" and
// "x", nNext goes to 4, then 8, and stays there.
KeyValues *KeyValues::CreateNewKey()
{
	int nNext = 1;
	for ( KeyValues *p = GetFirstSubKey(); p; p = p->m_pNext )
	{
		int n = K_atoi( p->GetNameUnchecked() );
		if ( n >= nNext )
			nNext = int( uint32_t( n ) + 1u );   // a child named INT_MAX wraps, as 32-bit arithmetic does
	}
	// Twelve characters hold the longest int, "-2147483648", and its terminator.
	char szName[12];
	K_snprintf( szName, sizeof( szName ), "%d", nNext );
	return CreateKeyUsingKnownLastChild( szName, FindLastSubKey() );
}

KeyValues *KeyValues::AppendNewKey( const char *pszName )
{
	KeyValues *pNew = new KeyValues( pszName );
	pNew->m_pNext = nullptr;
	AppendChild( pNew );
	return pNew;
}

KeyValues *KeyValues::AppendNewKeyString( const char *pszName, const char *pszValue )
{
	// The first child frees this node's value, which may be the text to store.
	CUtlVector<char> copy;
	if ( !HasChildren() && m_Data.TextIsOwnString( pszValue ) )
		pszValue = KeepTextCopy( copy, pszValue );
	KeyValues *pNew = AppendNewKey( pszName );
	pNew->SetStringValue( pszValue );
	return pNew;
}

KeyValues *KeyValues::AppendNewKeyFloat( const char *pszName, float flValue )
{
	KeyValues *pNew = AppendNewKey( pszName );
	pNew->SetFloatValue( flValue );
	return pNew;
}

KeyValues *KeyValues::AppendNewKeyInt( const char *pszName, int nValue )
{
	KeyValues *pNew = AppendNewKey( pszName );
	pNew->SetIntValue( nValue );
	return pNew;
}

KeyValues *KeyValues::AppendNewKeyPtr( const char *pszName, void *pValue )
{
	KeyValues *pNew = AppendNewKey( pszName );
	pNew->SetPtrValue( pValue );
	return pNew;
}

KeyValues *KeyValues::AppendNewKeyUint64( const char *pszName, uint64_t nValue )
{
	KeyValues *pNew = AppendNewKey( pszName );
	pNew->SetUint64Value( nValue );
	return pNew;
}

void KeyValues::RemoveKey( const char *pszName )
{
	// The key is unlinked from the node it hangs under: for a path that is a
	// deeper node, and an empty name (the node itself) removes nothing.
	KeyValues *pParent;
	// For "a/b" this answers b with a as its parent, and only b with its subtree goes.
	KeyValues *pKey = FindKeyAndParent( pszName, false, &pParent );
	if ( pKey && pParent )
		pParent->RemoveSubKey( pKey, true );
}

void KeyValues::Clear()
{
	if ( HasChildren() )
	{
		KeyValues *pFirst = m_Data.UncheckedFirstChild();
		m_Data.SetFirstChild( nullptr );
		m_Data.SetFlag( KV_FLAG_HAS_SUBKEYS, false );
		DestroyChain( pFirst, nullptr );
	}
	m_Data.FreeValue();
}

// ---------------------------------------------------------------------------
// Typed values

void KeyValues::SetIntValue( int nValue )
{
	// The old contents go first, since the number is written into the same slot. The other
	// numeric, pointer and color setters follow this order; the text setters cannot, as their text
	// may live in what is freed.
	FreeValueAndChildren();
	m_Data.SetIntValue( nValue );
}

void KeyValues::SetUint64Value( uint64_t nValue )
{
	FreeValueAndChildren();
	m_Data.SetUint64Value( nValue );
}

void KeyValues::SetFloatValue( float flValue )
{
	FreeValueAndChildren();
	m_Data.SetFloatValue( flValue );
}

void KeyValues::SetPtrValue( void *pValue )
{
	FreeValueAndChildren();
	m_Data.SetPtrValue( pValue );
}

void KeyValues::SetColorValue( Color color )
{
	FreeValueAndChildren();
	m_Data.SetColorValue( color );
}

void KeyValues::SetStringValue( const char *pszValue )
{
	// The children go only after the text is stored: it may be one of theirs.
	KeyValues *pChildren = nullptr;
	if ( HasChildren() )
	{
		pChildren = m_Data.UncheckedFirstChild();
		m_Data.SetFirstChild( nullptr );
	}
	m_Data.SetStringValue( pszValue );
	DestroyChain( pChildren, nullptr );
}

void KeyValues::SetWStringValue( const wchar_t *pwszValue )
{
	KeyValues *pChildren = nullptr;
	if ( HasChildren() )
	{
		pChildren = m_Data.UncheckedFirstChild();
		m_Data.SetFirstChild( nullptr );
	}
	m_Data.SetWStringValue( pwszValue );
	DestroyChain( pChildren, nullptr );
}

void KeyValues::Internal_SetFromString( int nType, const char *pszValue )
{
	KeyValues *pChildren = nullptr;
	if ( HasChildren() )
	{
		pChildren = m_Data.UncheckedFirstChild();
		m_Data.SetFirstChild( nullptr );
	}
	m_Data.Internal_SetFromString( nType, pszValue );
	DestroyChain( pChildren, nullptr );
}

// Copies the value alone: name and siblings stay as they are. A source with children is ignored,
// while a source without a value clears this node's value and children.
void KeyValues::CopyValueFrom( const KeyValues *pOther )
{
	if ( !pOther || pOther->HasChildren() )
		return;
	// The other node may be one of this node's children: it is read before they go.
	KeyValues *pChildren = nullptr;
	if ( HasChildren() )
	{
		pChildren = m_Data.UncheckedFirstChild();
		m_Data.SetFirstChild( nullptr );
	}
	const CKeyValues_Data &other = pOther->m_Data;
	switch ( other.GetType() )
	{
	case TYPE_STRING:
		m_Data.SetStringValue( other.UncheckedString() );
		break;
	case TYPE_WSTRING:
		m_Data.SetWStringValue( other.UncheckedWString() );
		break;
	case TYPE_INT:
	case TYPE_FLOAT:
	case TYPE_PTR:
	case TYPE_COLOR:
	{
		uint64_t nRaw = other.UncheckedRaw();
		m_Data.FreeValue();
		m_Data.SetRaw( nRaw );
		m_Data.SetTypeBits( other.GetType() );
		break;
	}
	case TYPE_UINT64:
		m_Data.SetUint64Value( other.UncheckedUint64() );
		break;
	default:
		m_Data.FreeValue();
		break;
	}
	DestroyChain( pChildren, nullptr );
}

// ---------------------------------------------------------------------------
// Typed values of a named key

int KeyValues::GetInt( const char *pszName, int nDefault )
{
	// Looks up without creating. The default covers a missing key only; a key of another type is
	// left to GetIntValue. An empty name reads this node itself.
	KeyValues *p = FindKey( pszName );
	return p ? p->GetIntValue() : nDefault;
}

uint64_t KeyValues::GetUint64( const char *pszName, uint64_t nDefault )
{
	KeyValues *p = FindKey( pszName );
	return p ? p->GetUint64Value() : nDefault;
}

float KeyValues::GetFloat( const char *pszName, float flDefault )
{
	KeyValues *p = FindKey( pszName );
	return p ? p->GetFloatValue() : flDefault;
}

void *KeyValues::GetPtr( const char *pszName, void *pDefault )
{
	KeyValues *p = FindKey( pszName );
	return p ? p->GetPtrValue() : pDefault;
}

const char *KeyValues::GetString( const char *pszName, const char *pszDefault, char *pBuf, int nBufSize )
{
	KeyValues *p = FindKey( pszName );
	return p ? p->GetStringValue( pszDefault, pBuf, nBufSize ) : pszDefault;
}

const wchar_t *KeyValues::GetWString( const char *pszName, const wchar_t *pwszDefault, wchar_t *pBuf, int nBufSize )
{
	KeyValues *p = FindKey( pszName );
	return p ? p->GetWStringValue( pwszDefault, pBuf, nBufSize ) : pwszDefault;
}

Color KeyValues::GetColor( const char *pszName, const Color &defaultColor )
{
	KeyValues *p = FindKey( pszName );
	return p ? p->GetColorValue( defaultColor ) : defaultColor;
}

void KeyValues::SetInt( const char *pszName, int nValue )
{
	// Missing parts of the name are created. When FindKey still answers null, nothing is stored
	// and the caller is not told.
	if ( KeyValues *p = FindKey( pszName, true ) )
		p->SetIntValue( nValue );
}

void KeyValues::SetUint64( const char *pszName, uint64_t nValue )
{
	if ( KeyValues *p = FindKey( pszName, true ) )
		p->SetUint64Value( nValue );
}

void KeyValues::SetFloat( const char *pszName, float flValue )
{
	if ( KeyValues *p = FindKey( pszName, true ) )
		p->SetFloatValue( flValue );
}

void KeyValues::SetPtr( const char *pszName, void *pValue )
{
	if ( KeyValues *p = FindKey( pszName, true ) )
		p->SetPtrValue( pValue );
}

void KeyValues::SetColor( const char *pszName, Color color )
{
	if ( KeyValues *p = FindKey( pszName, true ) )
		p->SetColorValue( color );
}

// A key that exists is set directly; its setter copes with its own text.
void KeyValues::SetString( const char *pszName, const char *pszValue )
{
	CUtlVector<char> copy;
	if ( KeyValues *p = FindKeyForText( this, pszName, pszValue, copy ) )
		p->SetStringValue( pszValue );
}

void KeyValues::SetWString( const char *pszName, const wchar_t *pwszValue )
{
	CUtlVector<wchar_t> copy;
	if ( KeyValues *p = FindKeyForText( this, pszName, pwszValue, copy ) )
		p->SetWStringValue( pwszValue );
}

void KeyValues::SetFromString( const char *pszName, int nType, const char *pszValue )
{
	CUtlVector<char> copy;
	if ( KeyValues *p = FindKeyForText( this, pszName, pszValue, copy ) )
		p->Internal_SetFromString( nType, pszValue );
}

// ---- layout ----

struct KeyValuesLayoutCheck
{
	// 8 bytes of value and 4 of name and flags leave no room for a separate child pointer, which
	// is why children and value exclude each other.
	static_assert( sizeof( CKeyValues_Data ) == 12 );
	static_assert( offsetof( CKeyValues_Data, m_Value ) == 0 );
	static_assert( offsetof( CKeyValues_Data, m_nNameAndFlags ) == 8 );
	// 12 bytes of data plus an 8-byte pointer; natural alignment would pad this to 24 and put
	// m_pNext at 16.
	static_assert( sizeof( KeyValues ) == 20, "a node is packed into 20 bytes" );
	static_assert( offsetof( KeyValues, m_Data ) == 0 );
	static_assert( offsetof( KeyValues, m_pNext ) == 12 );
	static_assert( sizeof( KeyValues ) <= 24, "fits the key-values system's node storage" );
};
