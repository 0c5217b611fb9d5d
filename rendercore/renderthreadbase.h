// The render thread base: submitted command lists queue up in a lock-free queue and run
// one after another, in submission order, on one executing thread. A list whose
// dependencies are not met is parked on the completion node it waits for and runs right
// after the list that completes that node, before the next queued list.
//
// Ownership: the thread owns a submitted list until it has run; then a list submitted
// without the keep flag goes back to the free lists, a kept list stays its holder's
// (also when it had to wait). A list that can never run (its node still unmet at the
// next present, or still queued when the thread object goes) is given back unrun, or
// left to its holder when kept. The queue outlives the thread: destruction stops and
// joins the thread before it touches the queue.
#pragma once

#include <atomic>
#include <cstdint>
#include "plin0/threadtools.h"
#include "plin1/tsqueue.h"
#include "rendercore/commandstream.h"

class CRenderDeviceBase;

enum RenderQueueMode_t : uint32_t
{
	RENDER_QUEUE_INLINE = 0,     // lists run on the submitting thread
	RENDER_QUEUE_QUEUED = 1,     // lists run when the device is kicked, on the kicking thread
	RENDER_QUEUE_THREADED = 2,   // lists run on the render thread
};

// Runs a list's records (the backend's dispatcher); returns the chunks when keep is clear.
typedef void ( *RenderCommandExecutor_t )( CRenderDeviceBase *pDevice, CCommandStream *pList, uint8_t bKeep );
// Gives back what the records of a list that will never run still hold (memory blocks,
// callbacks); the chunks and the list itself go back to the pools afterwards.
typedef void ( *RenderCommandReleaser_t )( CRenderDeviceBase *pDevice, CCommandStream *pList );

struct RenderQueueItem_t
{
	CCommandStream *m_pList;
	uint8_t m_bKeep;
};

class CRenderThreadBase
{
public:
	CRenderThreadBase( CRenderDeviceBase *pDevice, uint32_t nQueueMode );
	// Not virtual: the backend's thread class declares its own destructors.
	~CRenderThreadBase();
	CRenderThreadBase( const CRenderThreadBase & ) = delete;
	CRenderThreadBase &operator=( const CRenderThreadBase & ) = delete;

	// Called when the queue has stayed empty, before the loop waits.
	virtual void OnIdle() {}

	// Any thread. bMoreToCome: further lists of the same batch follow, so no wake yet.
	void SubmitCommandBuffer( CCommandStream *pList, uint8_t bKeep, bool bMoreToCome );
	// Runs lists until stopped (threaded mode) or until the queue is empty (other modes).
	void ThreadLoop();
	void ExecuteCommandBuffer( CCommandStream *pList, uint8_t bKeep );
	// At the end of each executed list that contained a present: gives the touched
	// completion nodes back to the device, but for those the running list has still to
	// count down, which go back at the next present.
	void ResolveDependencies();
	uint32_t GetQueueMode() const { return m_nQueueMode; }
	void WakeIfWaiting();
	// Ends the loop; in threaded mode wakes the thread and joins it.
	void Stop();
	bool IsStopped() const { return m_bStop.load( std::memory_order_acquire ) != 0; }
	// The thread has ended and was joined: nothing runs the loop any more.
	bool IsThreadJoined() const { return m_bThreadJoined; }

	void SetExecutor( RenderCommandExecutor_t pfnExecutor ) { m_pfnExecutor = pfnExecutor; }
	void SetUnrunReleaser( RenderCommandReleaser_t pfnReleaser ) { m_pfnReleaser = pfnReleaser; }
	// Gives back every list still queued or parked, unrun (kept lists stay their holders'),
	// and forgets the touched completion nodes; the number of lists. Only while no thread
	// is in the loop: stopped and joined, or never let in.
	int GiveBackUnrunLists();
	CRenderDeviceBase *GetDevice() const { return m_pDevice; }

	// Frames whose work the render thread has finished; read from any thread.
	uint32_t GetCompletedFrameCount() const { return m_nCompletedFrames.load( std::memory_order_acquire ); }
	void IncrementCompletedFrameCount() { m_nCompletedFrames.fetch_add( 1, std::memory_order_acq_rel ); }

	int QueuedCount() const { return m_Queue.Count(); }
	bool IsWaiting() const { return m_nWaiting.load( std::memory_order_acquire ) != 0; }
	int TouchedNodeCount() const { return m_TouchedNodes.Count(); }
	CTSQueue<RenderQueueItem_t> &Queue() { return m_Queue; }

private:
	void Park( CCommandStream *pList, RenderCompletionNode_t *pNode );
	void Touch( RenderCompletionNode_t *pNode );
	static RenderCompletionNode_t *FirstUnmetDependency( CCommandStream *pList );
	// A list that will not run: back to the pools, or left to its holder when kept.
	void GiveBackUnrun( CCommandStream *pList, bool bKeep );
	// Every list parked on the node, given back unrun; the node's chain is then empty.
	// The number of lists.
	int GiveBackWaiting( RenderCompletionNode_t *pNode );
	void JoinThread( bool bLimited );

	std::atomic<uint32_t> m_nCompletedFrames;
	CRenderDeviceBase *m_pDevice;
	uint32_t m_nQueueMode;
	CTSQueue<RenderQueueItem_t> m_Queue;
	CInlineResetVector<RenderCompletionNode_t *, 100> m_TouchedNodes;
	CThreadEvent m_WakeEvent;
	std::atomic<int32_t> m_nWaiting;
	std::atomic<uint8_t> m_bStop;
	RenderCommandExecutor_t m_pfnExecutor;
	RenderCommandReleaser_t m_pfnReleaser;
	CCommandStream *m_pExecuting;   // the list in the executor, on the executing thread
	bool m_bThreadJoined;
};
