// The set of interned strings.
#include "plin1/utlstringset.h"

#include <cstring>

#include "allocordie.h"
#include "plin0/kstring.h"
#include "plin0/memalloc.h"

namespace
{
constexpr int kNodeGrowSize = 32;
constexpr int kInitialNodes = 256;

// The node storage is allocated at construction: the allocator must be set up first.
int InitialNodesAfterAllocatorSetUp()
{
	CMemAllocSystemInitialize();
	return kInitialNodes;
}
} // namespace

bool CUtlStringSet::LessCaseSensitive( const char *const &a, const char *const &b )
{
	return strcmp( a, b ) < 0;
}

bool CUtlStringSet::LessCaseless( const char *const &a, const char *const &b )
{
	return K_stricmp_fast( a, b ) < 0;
}

// The comparison chosen here also decides what counts as a duplicate: with caseSensitive false,
// "Abc" and "ABC" share one entry, spelled as whichever was interned first.
CUtlStringSet::CUtlStringSet( bool caseSensitive )
	: m_Tree( kNodeGrowSize, InitialNodesAfterAllocatorSetUp(), caseSensitive ? LessCaseSensitive : LessCaseless )
{
}

CUtlStringSet::~CUtlStringSet()
{
	Clear();
	m_Tree.Purge();
}

const char *CUtlStringSet::Lookup( const char *pString )
{
	if ( !pString )
		return nullptr;
	AUTO_LOCK( m_Mutex );
	uint16_t i = m_Tree.Find( pString );
	return m_Tree.IsValidIndex( i ) ? m_Tree.Element( i ) : nullptr;
}

// Find and Insert run under one lock, so two threads interning the same new text cannot both miss
// and add it twice. The result is the set's own copy and dangles after Clear.
const char *CUtlStringSet::Intern( const char *pString )
{
	if ( !pString )
		return nullptr;
	AUTO_LOCK( m_Mutex );
	uint16_t i = m_Tree.Find( pString );
	if ( m_Tree.IsValidIndex( i ) )
		return m_Tree.Element( i );
	char *pCopy = CopyTextOrDie( pString );
	m_Tree.Insert( pCopy );
	return pCopy;
}

void CUtlStringSet::Clear()
{
	const uint16_t kNone = m_Tree.InvalidIndex();
	uint16_t i = m_Tree.Root();
	// Start at the leftmost node, the smallest string, so that Successor reaches every node. An
	// empty tree skips both loops. The nodes are released last because the walk still needs their
	// links.
	while ( i != kNone && m_Tree.LeftChild( i ) != kNone )
		i = m_Tree.LeftChild( i );
	for ( ; i != kNone; i = m_Tree.Successor( i ) )
		g_pMemAlloc->Free( const_cast<char *>( m_Tree.Element( i ) ) );
	m_Tree.ReleaseAllNodes();
}
