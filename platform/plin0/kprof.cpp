// The profiler's scope tree. Nodes are only touched by the profiler's thread.
#include "plin0/kprof.h"

#include <cstring>
#include <ctime>
#include <new>

static int64_t NowNs()
{
	timespec ts;
	clock_gettime( CLOCK_MONOTONIC, &ts );
	return int64_t( ts.tv_sec ) * 1000000000 + ts.tv_nsec;
}

CKProfNode::CKProfNode( const char *pszName, const char *pszBudgetGroup, CKProfNode *pParent )
	: m_pszName( pszName ), m_pszBudgetGroup( pszBudgetGroup ), m_pParent( pParent )
{
}

CKProfNode::~CKProfNode()
{
	CKProfNode *pChild = m_pChild;
	while ( pChild )
	{
		// The sibling link is read before the delete, which also frees the child's own subtree.
		CKProfNode *pNext = pChild->m_pSibling;
		delete pChild;
		pChild = pNext;
	}
}

// Finds or creates the child with this name. The budget group takes no part in the match, so the
// first one given stays. The node keeps the name pointer, so the text must outlive it.
CKProfNode *CKProfNode::GetSubNode( const char *pszName, int nDetailLevel, const char *pszBudgetGroup )
{
	(void)nDetailLevel;
	for ( CKProfNode *p = m_pChild; p; p = p->m_pSibling )
	{
		if ( p->m_pszName == pszName || strcmp( p->m_pszName, pszName ) == 0 )
			return p;
	}
	CKProfNode *pNode = new CKProfNode( pszName, pszBudgetGroup, this );
	pNode->m_pSibling = m_pChild;
	m_pChild = pNode;
	return pNode;
}

void CKProfNode::EnterScope()
{
	++m_nTotalCalls;
	// Only the outermost entry starts the clock, and only its exit adds time; nested entries raise
	// just the call count.
	if ( m_nRecursions++ == 0 )
		m_nStartNs = NowNs();
}

bool CKProfNode::ExitScope()
{
	if ( m_nRecursions <= 0 )
		return false;
	if ( --m_nRecursions == 0 )
	{
		m_nTotalTimeNs += NowNs() - m_nStartNs;
		return true;
	}
	return false;
}

CKProfile g_KProfCurrentProfile;

CKProfile::CKProfile() : m_Root( "Root", "", nullptr ), m_pCurrentNode( &m_Root ) {}
CKProfile::~CKProfile() = default;

void CKProfile::Enable()
{
	// The thread id is stored before the flag, so an acquiring reader that sees the flag set also
	// sees the id.
	m_nThreadId.store( ThreadGetCurrentId(), std::memory_order_release );
	m_bEnabled.store( true, std::memory_order_release );
}

void CKProfile::Disable()
{
	m_bEnabled.store( false, std::memory_order_release );
}

void CKProfile::EnterScope( const char *pszName, int nDetailLevel, const char *pszBudgetGroup )
{
	m_pCurrentNode = m_pCurrentNode->GetSubNode( pszName, nDetailLevel, pszBudgetGroup );
	m_pCurrentNode->EnterScope();
}

void CKProfile::ExitScope()
{
	// A surplus exit stops here; going on to the root's null parent would break the next
	// EnterScope.
	if ( m_pCurrentNode == &m_Root )
		return;
	m_pCurrentNode->ExitScope();
	m_pCurrentNode = m_pCurrentNode->GetParent();
}

void CKProfile::Reset()
{
	m_Root.~CKProfNode();
	new ( &m_Root ) CKProfNode( "Root", "", nullptr );
	// The old current node may have been freed with the tree, so the pointer must return to the
	// root.
	m_pCurrentNode = &m_Root;
}
