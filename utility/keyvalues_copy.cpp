// Whole-tree operations: copies, the merge of base files, equality, patches,
// suffix promotion and filling a structure from a table of fields.
#include <cstddef>
#include <cstring>
#include <cwchar>

#include "plin1/keyvalues.h"
#include "plin0/kstring.h"
#include "plin1/keyvalues_fielddesc.h"
#include "plin1/utlvector.h"

//-----------------------------------------------------------------------------
// Copies
//-----------------------------------------------------------------------------

namespace
{
// Whether pNode is pRoot, one of its following siblings or below one of them:
// such a source would be destroyed by emptying pRoot before it is read.
bool IsInTreeOf( const KeyValues *pRoot, const KeyValues *pNode )
{
	for ( const KeyValues *p = pRoot; p; p = p->GetNextKey() )
	{
		if ( p == pNode || IsInTreeOf( p->GetFirstSubKey(), pNode ) )
			return true;
	}
	return false;
}

// A copy of the source and its siblings that owns nothing of pTarget; null
// when the source can be read directly.
KeyValues *DetachedSourceFor( const KeyValues *pTarget, const KeyValues *pSource )
{
	if ( !pSource || !IsInTreeOf( pTarget, pSource ) )
		return nullptr;
	KeyValues *pTemp = new KeyValues( nullptr );
	pTemp->RecursiveCopyKeyValues( pSource );
	return pTemp;
}
} // namespace

KeyValues *KeyValues::MakeCopy() const
{
	KeyValues *pCopy = new KeyValues( nullptr );
	pCopy->CopyNameFrom( this );
	pCopy->CopyValueFrom( this );
	CopySubkeys( this, pCopy );
	return pCopy;
}

void KeyValues::CopySubkeys( const KeyValues *pSource, KeyValues *pTarget )
{
	if ( !pSource || !pTarget )
		return;
	// Depth first with a list of the open levels instead of recursion: a tree built
	// through the API may be nested far deeper than the stack allows. The copy is
	// built detached and handed to the target at the end, so the source is only
	// read while it is copied, also when the target lies inside it.
	struct Level_t
	{
		const KeyValues *m_pNextSource;   // the next child of this level to copy
		KeyValues *m_pParentCopy;         // null on the top level
		KeyValues *m_pLastCopy;
	};
	CUtlVector<Level_t> levels;
	levels.AddToTail( Level_t{ pSource->GetFirstSubKey(), nullptr, nullptr } );
	KeyValues *pFirstCopy = nullptr;
	while ( levels.Count() )
	{
		Level_t &level = levels.Tail();
		const KeyValues *pChild = level.m_pNextSource;
		if ( !pChild )
		{
			levels.RemoveMultipleFromTail( 1 );
			continue;
		}
		level.m_pNextSource = pChild->m_pNext;

		KeyValues *pCopy = new KeyValues( nullptr );
		pCopy->CopyNameFrom( pChild );
		pCopy->CopyValueFrom( pChild );
		if ( level.m_pLastCopy )
			level.m_pLastCopy->m_pNext = pCopy;
		else if ( level.m_pParentCopy )
			level.m_pParentCopy->SetSubKey( pCopy );
		else
			pFirstCopy = pCopy;
		level.m_pLastCopy = pCopy;
		if ( pChild->HasChildren() )
			levels.AddToTail( Level_t{ pChild->m_Data.UncheckedFirstChild(), pCopy, nullptr } );   // `level` is not used after this
	}
	if ( pFirstCopy )
		pTarget->SetSubKey( pFirstCopy );
}

void KeyValues::RecursiveCopyKeyValues( const KeyValues *pSource )
{
	if ( KeyValues *pDetached = DetachedSourceFor( this, pSource ) )
	{
		RecursiveCopyKeyValues( pDetached );
		pDetached->DeleteThis();
		return;
	}
	// What this node held is replaced, not leaked.
	if ( HasChildren() || m_pNext )
		DestroyChildrenAndPeers();
	// Siblings are followed by a loop, children by recursion: a long chain of
	// top-level keys costs no stack.
	KeyValues *pTarget = this;
	for ( const KeyValues *p = pSource; p; p = p->m_pNext )
	{
		pTarget->CopyNameFrom( p );
		pTarget->CopyValueFrom( p );
		if ( p->HasChildren() )
		{
			KeyValues *pFirstChild = new KeyValues( nullptr );
			pTarget->SetSubKey( pFirstChild );
			pFirstChild->RecursiveCopyKeyValues( p->m_Data.UncheckedFirstChild() );
		}
		if ( p->m_pNext )
		{
			KeyValues *pNext = new KeyValues( nullptr );
			pTarget->m_pNext = pNext;
			pTarget = pNext;
		}
	}
}

void KeyValues::CopyFrom( const KeyValues *pSource )
{
	if ( KeyValues *pDetached = DetachedSourceFor( this, pSource ) )
	{
		CopyFrom( pDetached );
		pDetached->DeleteThis();
		return;
	}
	DestroyChildrenAndPeers();
	m_Data.SetNameBits( INVALID_KEY_SYMBOL );
	m_Data.SetFlag( KV_FLAG_NAME_IS_CASE_INSENSITIVE, false );
	m_Data.SetFlag( KV_FLAG_USES_ESCAPE_SEQUENCES, false );
	m_Data.SetRaw( 0 );
	m_pNext = nullptr;
	if ( pSource )
		RecursiveCopyKeyValues( pSource );
}

void KeyValues::AppendToChain( KeyValues *pNode )
{
	KeyValues *pLast = this;
	while ( pLast->m_pNext )
		pLast = pLast->m_pNext;
	pLast->m_pNext = pNode;
}

//-----------------------------------------------------------------------------
// Merge
//-----------------------------------------------------------------------------

void KeyValues::RecursiveMergeKeyValues( const KeyValues *pSource )
{
	if ( !pSource )
		return;
	// The walk keeps a list of open levels instead of recursing, so that deep trees
	// cannot exhaust the stack; the order of the work is that of a recursive merge.
	struct Level_t
	{
		KeyValues *m_pTarget;
		const KeyValues *m_pSourceChild;   // the child being merged, or the next one
		bool m_bMergingChild;              // a level for m_pSourceChild lies above this one
	};
	CUtlVector<Level_t> levels;
	levels.AddToTail( Level_t{ this, pSource->GetFirstSubKey(), false } );
	while ( levels.Count() )
	{
		Level_t &level = levels.Tail();
		if ( level.m_bMergingChild )
		{
			level.m_bMergingChild = false;
			level.m_pSourceChild = level.m_pSourceChild->m_pNext;
		}
		const KeyValues *pSourceChild = level.m_pSourceChild;
		if ( !pSourceChild )
		{
			levels.RemoveMultipleFromTail( 1 );
			continue;
		}

		const char *pszName = pSourceChild->GetName();
		KeyValues *pMatch = nullptr;
		for ( KeyValues *p = level.m_pTarget->GetFirstSubKey(); p; p = p->m_pNext )
		{
			if ( strcmp( p->GetName(), pszName ) == 0 )
			{
				pMatch = p;
				break;
			}
		}
		// A value already in the target wins over a block of the same name: giving
		// the value children would free it.
		if ( pMatch )
		{
			if ( pMatch->GetType() == TYPE_NONE )
			{
				level.m_bMergingChild = true;
				levels.AddToTail( Level_t{ pMatch, pSourceChild->GetFirstSubKey(), false } );   // `level` is not used after this
				continue;
			}
		}
		else
			level.m_pTarget->AddSubKey( pSourceChild->MakeCopy() );
		level.m_pSourceChild = pSourceChild->m_pNext;
	}
}

void KeyValues::MergeBaseKeys( const CUtlVector<KeyValues *> &baseKeys )
{
	for ( int i = 0; i < baseKeys.Count(); ++i )
		RecursiveMergeKeyValues( baseKeys[i] );
}

//-----------------------------------------------------------------------------
// Equality
//-----------------------------------------------------------------------------

bool KeyValues::IsEqualValue( const KeyValues *pOther ) const
{
	if ( !pOther || GetType() != pOther->GetType() )
		return false;
	const CKeyValues_Data &a = m_Data;
	const CKeyValues_Data &b = pOther->m_Data;
	switch ( GetType() )
	{
	case TYPE_NONE:
		return true;
	case TYPE_STRING:
		return strcmp( a.UncheckedString(), b.UncheckedString() ) == 0;
	case TYPE_WSTRING:
		return wcscmp( a.UncheckedWString(), b.UncheckedWString() ) == 0;
	case TYPE_INT:
		return a.UncheckedInt() == b.UncheckedInt();
	case TYPE_FLOAT:
		return a.UncheckedFloat() == b.UncheckedFloat();
	case TYPE_PTR:
		return a.UncheckedPtr() == b.UncheckedPtr();
	case TYPE_COLOR:
		return uint32_t( a.UncheckedRaw() ) == uint32_t( b.UncheckedRaw() );
	case TYPE_UINT64:
		return a.UncheckedUint64() == b.UncheckedUint64();
	default:
		return false;
	}
}

bool KeyValues::IsEqual( const KeyValues *pOther ) const
{
	if ( !pOther || !IsEqualValue( pOther ) )
		return false;
	if ( GetType() != TYPE_NONE )
		return true;
	const KeyValues *a = GetFirstSubKey();
	const KeyValues *b = pOther->GetFirstSubKey();
	for ( ; a && b; a = a->m_pNext, b = b->m_pNext )
	{
		if ( !a->IsEqual( b ) )
			return false;
	}
	return !a && !b;
}

//-----------------------------------------------------------------------------
// Patches
//-----------------------------------------------------------------------------

void KeyValues::ApplyPatch( const KeyValues *pPatch, int nMode )
{
	ApplyPatch( this, pPatch, nMode );
}

void KeyValues::ApplyPatch( KeyValues *pTarget, const KeyValues *pPatch, int nMode )
{
	if ( !pTarget || !pPatch || nMode < 0 || nMode > 4 )
		return;
	// A patch that is part of the target could remove its own keys while they
	// are read: such a patch is applied from a copy.
	if ( pPatch == pTarget || IsInTreeOf( pTarget->GetFirstSubKey(), pPatch ) )
	{
		KeyValues *pCopy = pPatch->MakeCopy();
		ApplyPatch( pTarget, pCopy, nMode );
		pCopy->DeleteThis();
		return;
	}
	if ( nMode == 0 )
	{
		KeyValues *pPatchNode = const_cast<KeyValues *>( pPatch );
		ApplyPatch( pTarget, pPatchNode->FindKey( "update" ), 1 );
		ApplyPatch( pTarget, pPatchNode->FindKey( "delete" ), 2 );
		ApplyPatch( pTarget, pPatchNode->FindKey( "borrow" ), 3 );
		return;
	}

	// Blocks first, then values.
	for ( const KeyValues *pBlock = pPatch->GetFirstSubKey(); pBlock; pBlock = pBlock->m_pNext )
	{
		if ( pBlock->GetType() != TYPE_NONE )
			continue;
		KeyValues *pExisting = pTarget->FindKey( pBlock->GetName() );
		if ( pExisting )
		{
			// Filling keeps what the target has: a value is not turned into a block.
			if ( nMode != 4 || pExisting->GetType() == TYPE_NONE )
				ApplyPatch( pExisting, pBlock, nMode );
		}
		else if ( nMode == 1 || nMode == 4 )
			pTarget->AddSubKey( pBlock->MakeCopy() );
	}
	for ( const KeyValues *pValue = pPatch->GetFirstSubKey(); pValue; pValue = pValue->m_pNext )
	{
		if ( pValue->GetType() == TYPE_NONE )
			continue;
		const char *pszName = pValue->GetName();
		bool bExists = pTarget->FindKey( pszName ) != nullptr;
		switch ( nMode )
		{
		case 1:
			pTarget->RemoveKey( pszName );
			pTarget->AddSubKey( pValue->MakeCopy() );
			break;
		case 2:
			pTarget->RemoveKey( pszName );
			break;
		case 3:
			if ( bExists )
			{
				pTarget->RemoveKey( pszName );
				pTarget->AddSubKey( pValue->MakeCopy() );
			}
			break;
		case 4:
			if ( !bExists )
				pTarget->AddSubKey( pValue->MakeCopy() );
			break;
		}
	}
}

//-----------------------------------------------------------------------------
// Suffixed keys
//-----------------------------------------------------------------------------

bool KeyValues::PromoteSuffixedKeys( const char *pszSuffix )
{
	return PromoteSuffixedKeys( this, pszSuffix );
}

bool KeyValues::PromoteSuffixedKeys( KeyValues *pNode, const char *pszSuffix )
{
	if ( !pNode || !pszSuffix || !pNode->HasChildren() )
		return false;
	for ( KeyValues *pChild = pNode->GetFirstSubKey(); pChild; )
	{
		PromoteSuffixedKeys( pChild, pszSuffix );
		const char *pszName = pChild->GetName();
		const char *pszFound = K_stristr_fast( pszName, pszSuffix );
		if ( pszFound && K_stricmp_fast( pszFound, pszSuffix ) == 0 )
		{
			char szName[128];
			int nKeep = int( pszFound - pszName );
			if ( nKeep > int( sizeof( szName ) ) - 1 )
				nKeep = int( sizeof( szName ) ) - 1;
			memcpy( szName, pszName, size_t( nKeep ) );
			szName[nKeep] = 0;
			// RemoveKey unlinks the key from the node it hangs under, also when the
			// cut name is a path to a deeper key, and never removes the node itself.
			pNode->RemoveKey( szName );
			pChild->SetName( szName );
		}
		pChild = pChild->m_pNext;
	}
	return true;
}

//-----------------------------------------------------------------------------
// Structures
//-----------------------------------------------------------------------------

namespace
{
void StoreFloats( void *pField, const float *pValues, int nCount )
{
	memcpy( pField, pValues, sizeof( float ) * size_t( nCount ) );
}
} // namespace

void KeyValues::FillStructure( const KeyValuesFieldDesc_t *pFields, void *pTarget )
{
	if ( !pFields || !pTarget )
		return;
	for ( const KeyValuesFieldDesc_t *pRow = pFields; pRow->m_pszKeyName; ++pRow )
	{
		void *pField = static_cast<char *>( pTarget ) + pRow->m_nOffset;
		const char *pszDefault = pRow->m_pszDefault;
		switch ( pRow->m_nFieldType )
		{
		case KVFIELD_FLOAT:
		{
			float f = GetFloat( pRow->m_pszKeyName, pszDefault ? float( K_atof( pszDefault ) ) : 0.0f );
			StoreFloats( pField, &f, 1 );
			break;
		}
		case KVFIELD_VECTOR:
		case KVFIELD_VECTOR4:
		case KVFIELD_VECTOR2:
		{
			int nCount = pRow->m_nFieldType == KVFIELD_VECTOR ? 3 : ( pRow->m_nFieldType == KVFIELD_VECTOR4 ? 4 : 2 );
			const char *pszFormat = nCount == 3 ? "%f %f %f" : ( nCount == 4 ? "%f %f %f %f" : "%f %f" );
			float values[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
			const char *pszText = GetString( pRow->m_pszKeyName, pszDefault );
			int nRead = pszText ? K_sscanf( pszText, pszFormat, &values[0], &values[1], &values[2], &values[3] ) : 0;
			if ( nRead != nCount )
				values[0] = values[1] = values[2] = values[3] = 0.0f;
			StoreFloats( pField, values, nCount );
			break;
		}
		case KVFIELD_COLOR:
		{
			float values[3] = { 0.0f, 0.0f, 0.0f };
			if ( FindKey( pRow->m_pszKeyName ) )
			{
				Color c = GetColor( pRow->m_pszKeyName, Color( 0 ) );
				uint32_t raw = c.GetRawColor();
				values[0] = float( raw & 0xFF ) * ( 1.0f / 255.0f );
				values[1] = float( ( raw >> 8 ) & 0xFF ) * ( 1.0f / 255.0f );
				values[2] = float( ( raw >> 16 ) & 0xFF ) * ( 1.0f / 255.0f );
			}
			else if ( pszDefault )
			{
				K_sscanf( pszDefault, "%f %f %f", &values[0], &values[1], &values[2] );
				for ( float &f : values )
					f *= 1.0f / 255.0f;
			}
			StoreFloats( pField, values, 3 );
			break;
		}
		case KVFIELD_STRING:
		{
			// The field's size is part of its description: a text that fills the field
			// keeps every character and has no terminator; a shorter one is padded with NULs.
			if ( pRow->m_nFieldSize > 0 )
				strncpy( static_cast<char *>( pField ), GetString( pRow->m_pszKeyName, pszDefault ? pszDefault : "" ),
					size_t( pRow->m_nFieldSize ) );
			break;
		}
		case KVFIELD_INT:
		{
			int n = GetInt( pRow->m_pszKeyName, pszDefault ? K_atoi( pszDefault ) : 0 );
			memcpy( pField, &n, sizeof( n ) );
			break;
		}
		default:
			break;
		}
	}
}

// ---- layout ----

static_assert( offsetof( KeyValuesFieldDesc_t, m_nFieldType ) == 16 );
static_assert( sizeof( KeyValuesFieldDesc_t ) == 32 );
