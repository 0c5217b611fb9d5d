// Frame pacing, the device query base and the occlusion-query pool.
//
// CFrameSyncBase keeps the GPU at most about one frame behind the render thread with
// two device queries used in turn; the backend issues and waits. CRenderQueryBase is
// the base of every device query. The occlusion-query pool is the process-wide store
// of the occlusion-query objects that the render utilities hand to the host.
//
// Threads: the frame sync runs on the render thread only. Pool allocation and free
// take the pool's mutex; the pool frame counter is advanced by presenting threads and
// read by recording threads, so it is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include "plin0/threadtools.h"
#include "plin1/utllinkedlist.h"
#include "rendercore/renderresource.h"

class CRenderThreadBase;
class IRenderDevice;

enum RenderQueryType_t : uint32_t
{
	RENDER_QUERY_EVENT = 0,
	RENDER_QUERY_OCCLUSION = 1,
};

class CRenderQueryBase : public CRenderResource
{
public:
	explicit CRenderQueryBase( uint32_t nType );

	uint32_t m_nQueryType;
	std::atomic<uint32_t> m_nBegun;   // set when a begin is recorded
	std::atomic<uint64_t> m_nResult;
};

class CFrameSyncBase
{
public:
	CFrameSyncBase();

	virtual void IssueFrameQuery( CRenderThreadBase *pThread, CRenderQueryBase *pQuery ) = 0;                    // 0
	// Waits at most flLimit seconds for the query's result.
	virtual void WaitFrameQuery( CRenderThreadBase *pThread, CRenderQueryBase *pQuery, float flLimit ) = 0;      // 1

	void CreateQueries( IRenderDevice *pDevice );
	// Waits for query i when it is issued; then issues it when bIssue is set.
	void Step( CRenderThreadBase *pThread, int i, bool bIssue, float flLimit );
	// Once per executed present.
	void EndFrame( CRenderThreadBase *pThread );
	// When the GL context goes: waits up to 2 s for each issued query, then destroys it.
	void ReleaseQueries( CRenderThreadBase *pThread );
	// Waits up to 2 s for query i when it is issued and hands it over: the caller destroys it.
	CRenderQueryBase *TakeQuery( CRenderThreadBase *pThread, int i );

	CRenderQueryBase *GetQuery( int i ) const { return m_pQueries[i]; }
	int GetCurrentIndex() const { return m_nCurrent; }
	bool IsIssued( int i ) const { return m_bIssued[i] != 0; }

	struct LayoutCheck;

protected:
	~CFrameSyncBase() = default;

	CRenderQueryBase *m_pQueries[2];
	int32_t m_nCurrent;
	uint8_t m_bIssued[2];
};

// The pool's record of one occlusion-query object: four device queries used in turn.
struct OcclusionQueryData_t
{
	CRenderQueryBase *m_pQueries[4];
	int32_t m_nLastResult;     // visible samples; -1 while none is known
	uint32_t m_nIssueFrame;    // the pool frame of the last end; -1 at creation
	uint32_t m_nNextIndex;     // 0 to 3
	uint8_t m_bIssued[4];      // ended and not yet read
};
// The object the host holds: the record with the pool's list links behind it.
typedef UtlLinkedListElem_t<OcclusionQueryData_t, intptr_t> OcclusionQueryObject_t;

class COcclusionQueryPool
{
public:
	COcclusionQueryPool();

	// A record from the free list, else a never-used one; linked at the tail of the
	// records in use and initialised. The caller creates its device queries.
	OcclusionQueryObject_t *AllocateOcclusionQueryObject();
	// Unlinks the record and pushes it on the free list.
	void FreeOcclusionQueryObject( OcclusionQueryObject_t *pObject );
	void AdvanceOcclusionFrame() { m_nFrame.fetch_add( 1, std::memory_order_acq_rel ); }
	uint32_t GetFrame() const { return m_nFrame.load( std::memory_order_acquire ); }
	int Count();

	// A record given back: its previous link points at itself and its next one elsewhere.
	static bool IsFreed( const OcclusionQueryObject_t *pObject )
	{
		intptr_t nSelf = reinterpret_cast<intptr_t>( pObject );
		return pObject->m_Previous == nSelf && pObject->m_Next != nSelf;
	}
	// Counts one warning about a blocking query; true while fewer than five were printed.
	bool TakeBlockingWarning();

private:
	CUtlFixedLinkedList<OcclusionQueryData_t> m_List;
	CThreadFastMutex m_Mutex;
	std::atomic<uint32_t> m_nFrame;
	std::atomic<int32_t> m_nBlockingWarnings;
};

extern COcclusionQueryPool g_OcclusionQueryPool;
