#include "rendercore/renderdevicebase.h"

#include <cstring>
#include "plin0/memalloc.h"

namespace
{
// The pool's link word, then the node.
struct CompletionNodeBlock_t
{
	TSLNodeBase_t m_Link;
	uint64_t m_nPad;
	RenderCompletionNode_t m_Node;
};
static_assert( sizeof( CompletionNodeBlock_t ) == 48 );

CompletionNodeBlock_t *NodeBlockOf( RenderCompletionNode_t *pNode )
{
	return reinterpret_cast<CompletionNodeBlock_t *>( reinterpret_cast<uint8_t *>( pNode ) - 16 );
}
} // namespace

CRenderDeviceBase::CRenderDeviceBase()
	: m_hRenderThread( nullptr ), m_nRenderThreadId( 0 ), m_pRenderThread( nullptr )
{
}

CRenderDeviceBase::~CRenderDeviceBase()
{
	for ( TSLNodeBase_t *p = m_CompletionNodePool.DetachAll(); p; )
	{
		TSLNodeBase_t *pNext = p->Next;
		g_pMemAlloc->Free( p );
		p = pNext;
	}
}

RenderCompletionNode_t *CRenderDeviceBase::AllocateListNode( uint32_t nCount )
{
	auto *pBlock = reinterpret_cast<CompletionNodeBlock_t *>( m_CompletionNodePool.Pop() );
	if ( !pBlock )
	{
		EarlyInit_Plin0();
		pBlock = static_cast<CompletionNodeBlock_t *>( g_pMemAlloc->Alloc( sizeof( CompletionNodeBlock_t ) ) );
		pBlock->m_Node.m_pWaitingHead = nullptr;
	}
	pBlock->m_Node.m_nCount = nCount;
	pBlock->m_Node.m_nTouchedIndex = -1;
	return &pBlock->m_Node;
}

void CRenderDeviceBase::FreeListNode( RenderCompletionNode_t *pNode )
{
	m_CompletionNodePool.Push( &NodeBlockOf( pNode )->m_Link );
}
