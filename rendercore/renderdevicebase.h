// The backend-independent half of the render device.
#pragma once

#include <cstdint>
#include "plin0/threadtools.h"
#include "plin1/tslist.h"
#include "rendercore/commandstream.h"
#include "rendercore/renderthreadbase.h"

class CRenderDeviceBase
{
public:
	CRenderDeviceBase();
	virtual ~CRenderDeviceBase();
	CRenderDeviceBase( const CRenderDeviceBase & ) = delete;
	CRenderDeviceBase &operator=( const CRenderDeviceBase & ) = delete;

	// A completion node with the given count (the address behind its 16-byte pool link).
	virtual RenderCompletionNode_t *AllocateListNode( uint32_t nCount );
	// The render thread gives a node back once the present that follows its use has run.
	void FreeListNode( RenderCompletionNode_t *pNode );

	virtual ThreadHandle_t GetDeviceObjectA() { return m_hRenderThread; }
	virtual ThreadId_t GetDeviceObjectB() { return m_nRenderThreadId; }

	CRenderThreadBase *GetRenderThread() const { return m_pRenderThread; }

protected:
	ThreadHandle_t m_hRenderThread;
	ThreadId_t m_nRenderThreadId;
	CRenderThreadBase *m_pRenderThread;
	CTSListBase m_CompletionNodePool;
};
