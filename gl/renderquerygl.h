// Device queries on GL and the two operations of the frame sync.
//
// A query's state word carries it from the recording thread that issues it, to the
// render thread that runs it on a CGLMQuery, and back to the thread that reads its
// result. States: 0 idle (result valid), 1 begin recorded, 2 end recorded, 3 begun on
// the GPU, 4 ended on the GPU with the result pending. A begin and its end may sit in
// one list or in two, and the render thread may run the begin before the end is
// recorded; every order ends in 4 and then 0. Wrong transitions are logged and
// tolerated.
//
// Threads: state and result change by atomic exchange only (result first, state
// last). Recording threads call RecordBegin and RecordEnd; the render thread runs the
// handlers, the pending list and the frame sync; any thread reads GetData.
#pragma once

#include <cstdint>
#include "plin1/utlvector.h"
#include "rendercore/framesync.h"

class CGLMQuery;
class CRenderContextBase;
class CRenderThreadGL;
class GLMContext;

class CRenderQueryGL : public CRenderQueryBase
{
public:
	// The query's GL object comes from pContext (no GL call is made here).
	CRenderQueryGL( uint32_t nType, GLMContext *pContext );
	~CRenderQueryGL() override;                 // 0, 1
	// Records the query's destruction; the render thread deletes it.
	void Release() override;                    // 2
	virtual void DestroyGLObject();             // 3
	virtual void CreateGLObject();              // 4

	std::atomic<uint32_t> &State() { return m_nBegun; }
	uint32_t GetState() const { return m_nBegun.load( std::memory_order_acquire ); }
	// 0 with the result in *pOut; otherwise the state, with *pOut 0.
	uint32_t GetData( uint64_t *pOut ) const;

	CGLMQuery *m_pGLQuery;   // null when none
	GLMContext *m_pContext;
};

// Recording side: a begin (occlusion queries only) and an end. Without a context the
// end records nothing (the frame sync runs the end itself).
void RecordBegin( CRenderQueryGL *pQuery, CRenderContextBase *pContext );
void RecordEnd( CRenderQueryGL *pQuery, CRenderContextBase *pContext );

// The render thread's queries whose GL result is still pending, in the order their
// end ran. Render thread only.
class CPendingQueriesGL
{
public:
	void Add( CRenderQueryGL *pQuery );
	void Remove( CRenderQueryGL *pQuery );
	bool Contains( CRenderQueryGL *pQuery ) const { return m_Queries.HasElement( pQuery ); }
	int Count() const { return m_Queries.Count(); }
	// Forgets every query without touching its state (a device-state reset).
	void Clear() { m_Queries.RemoveAll(); }
	// Stores the result of every query GL has answered and leaves it idle.
	void Poll( bool bWait );

private:
	CUtlVector<CRenderQueryGL *> m_Queries;
};
CPendingQueriesGL &PendingQueriesGL();

// Render-thread handlers of the query records.
void OnBeginQuery( CRenderThreadGL *pThread, const uint8_t *pRecord, uint8_t bKeep );     // RENDER_CMD_BEGIN_QUERY
void OnEndQuery( CRenderThreadGL *pThread, const uint8_t *pRecord, uint8_t bKeep );       // RENDER_CMD_END_QUERY
void OnDestroyQuery( CRenderThreadGL *pThread, const uint8_t *pRecord, uint8_t bKeep );   // RENDER_CMD_DESTROY_QUERY
void OnBlockForQuery( CRenderThreadGL *pThread, const uint8_t *pRecord, uint8_t bKeep );  // RENDER_CMD_BLOCK_FOR_QUERY
// Installs the four handlers above in the render thread's table.
void RegisterQueryHandlersGL( CRenderThreadGL *pThread );
// Destroys a query the render thread itself owns, on the render thread.
void DestroyQueryOnRenderThread( CRenderThreadGL *pThread, CRenderQueryGL *pQuery );

// The frame sync's operations, run directly on the render thread. The render thread
// embeds one.
class CFrameSyncGL : public CFrameSyncBase
{
public:
	void IssueFrameQuery( CRenderThreadBase *pThread, CRenderQueryBase *pQuery ) override;
	void WaitFrameQuery( CRenderThreadBase *pThread, CRenderQueryBase *pQuery, float flLimit ) override;
};

// ---- layout ----
static_assert( sizeof( CRenderQueryGL ) == 48, "CRenderQueryGL: the query base, then the GL query and its context" );
