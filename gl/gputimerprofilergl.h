// GPU timings of named scopes, measured with GL timer queries, handed out as one record
// per frame once every query of that frame has answered.
//
// Nothing in the library drives it: a tool that owns a GLMContext on the render thread
// calls Init, then per frame BeginScope/EndScope around its work, BeginFrame(tag) at the
// present (it opens the frame's "#Present" scope) and EndFrame after it. Any thread may
// take finished frames with GetFrameResult and give their scopes back with
// ReleaseFrameResult.
//
// Modes, fixed at Init by the context's timer-query capability: with it, every scope
// issues a timestamp query at its begin and another at its end; without it, one
// elapsed-time query runs from the begin to the end (such scopes cannot nest: GL runs
// one elapsed-time query at a time).
//
// Results are meant for a viewer in another process: the numeric fields of the scope
// records and of the frame result are stored big-endian; only the result's pointer to
// its scope array is native.
//
// Threads: the frames and every GL call belong to the render thread that owns the
// context; the query pool, the finished results and the spare arrays have mutexes of
// their own (recursive), so results may be taken and released on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plin0/threadtools.h"
#include "plin1/utlvector.h"

class CGLMQuery;
class GLMContext;

// Scope flags.
constexpr uint8_t GPUTIMER_SCOPE_PRESENT = 0x01;   // the frame's "#Present" scope
constexpr uint8_t GPUTIMER_SCOPE_OPEN = 0x80;      // begun, not ended yet

constexpr int GPUTIMER_NAME_SIZE = 127;            // 126 characters and the NUL
constexpr int GPUTIMER_CALLER_WORDS = 15;          // caller data, copied as it stands

// One scope. The four times are f64 seconds whose bit patterns are stored big-endian.
struct GpuTimerScope_t
{
	uint64_t m_nCpuBeginBE;                        // Plat_FloatTime at the begin
	uint64_t m_nCpuDurationBE;                     // end - begin
	uint64_t m_nGpuBeginBE;                        // timestamp mode only
	uint64_t m_nGpuDurationBE;                     // 1e-7 (as f32) for the present scope
	uint64_t m_CallerData[GPUTIMER_CALLER_WORDS];
	uint8_t m_nFlags;
	char m_szName[GPUTIMER_NAME_SIZE];
};

typedef CUtlVector<GpuTimerScope_t> GpuTimerScopeArray_t;

// The queries of one scope: begin and end in timestamp mode, the begin slot alone in
// elapsed mode. A slot is null once its query has gone back to the pool.
struct GpuTimerQueryPair_t
{
	CGLMQuery *m_pBegin;
	CGLMQuery *m_pEnd;
};

typedef CUtlVector<GpuTimerQueryPair_t> GpuTimerQueryPairArray_t;

constexpr int GPUTIMER_STATISTICS_WORDS = 24;

// A frame being measured or waiting for its results (render thread only).
struct GpuTimerFrame_t
{
	uint32_t m_nFrameNumber;
	uint64_t m_nTag;                               // from BeginFrame
	double m_flClosed;                             // 1.0 once closed
	GpuTimerQueryPairArray_t *m_pQueries;          // one pair per scope
	GpuTimerScopeArray_t *m_pScopes;
	uint32_t m_nStatistics[GPUTIMER_STATISTICS_WORDS];   // never filled here
	uint32_t m_nTextureCounter;                    // the GL texture manager's, at the last scope begin
	uint8_t m_bClosed;
};

// A finished frame. Numeric fields hold big-endian values; bytes not named are zero.
struct GpuTimerFrameResult_t
{
	uint32_t m_nFrameNumberBE;
	uint8_t m_TagBE[8];                            // u64, at an offset of 4
	uint8_t m_Reserved0[64];
	uint32_t m_nStatisticsA[6];                    // frame statistics words 0-5
	uint32_t m_nTextureCounterBE;
	uint32_t m_nStatisticsB[2];                    // 6-7
	uint32_t m_nStatisticsC[16];                   // 8-23
	uint32_t m_nScopeCountBE;
	uint8_t m_Reserved1[12];
	GpuTimerScopeArray_t *m_pScopes;               // the reader's until ReleaseFrameResult
};

// Queries of one kind, made on demand and reused once their result has been read.
class CGLQueryPool
{
public:
	CGLQueryPool() = default;
	~CGLQueryPool() { Purge(); }
	CGLQueryPool( const CGLQueryPool & ) = delete;
	CGLQueryPool &operator=( const CGLQueryPool & ) = delete;

	// nCount queries of nKind from pContext (no GL call); false when one cannot be made.
	bool Init( GLMContext *pContext, uint32_t nKind, int nCount, bool bUseMutex );
	// Null when no query can be made.
	CGLMQuery *GetQuery();
	void ReturnQuery( CGLMQuery *pQuery );
	// Deletes every free query (their GL objects too: render thread).
	void Purge();
	uint32_t FreeCount();

private:
	void Lock() { if ( m_bUseMutex ) m_Mutex.Lock(); }
	void Unlock() { if ( m_bUseMutex ) m_Mutex.Unlock(); }

	uint32_t m_nKind = 0;
	uint32_t m_nFree = 0;
	CUtlVector<CGLMQuery *> m_Free;
	CThreadMutex m_Mutex;
	uint8_t m_bUseMutex = 0;
	GLMContext *m_pContext = nullptr;
};

class CGLGpuTimerProfiler
{
public:
	CGLGpuTimerProfiler();
	~CGLGpuTimerProfiler();
	CGLGpuTimerProfiler( const CGLGpuTimerProfiler & ) = delete;
	CGLGpuTimerProfiler &operator=( const CGLGpuTimerProfiler & ) = delete;

	// Render thread. Starts afresh on pContext; false (and shut down) when its queries
	// cannot be made.
	bool Init( GLMContext *pContext );
	// Render thread: every query and frame is given up, queued results are freed.
	void Shutdown();

	// Render thread. BeginFrame opens the frame's present scope and sets its tag.
	void BeginFrame( uint64_t nTag );
	// pData: GPUTIMER_CALLER_WORDS words or null; pszName null stands for "?". Answers
	// the scope's index in the current frame, -1 without a context. In elapsed mode a
	// scope begun while another runs is recorded without GPU time (and logged).
	int BeginScope( const void *pData, const char *pszName );
	// An index outside the current frame (-1 included), or a scope already ended, does
	// nothing.
	void EndScope( int nIndex );
	// Ends every scope still open, closes the frame and resolves what has answered.
	// Without an open frame it only resolves.
	void EndFrame();

	// Any thread. The oldest finished frame, removed from the queue; false when none
	// (or pOut is null).
	bool GetFrameResult( GpuTimerFrameResult_t *pOut );
	// Any thread: the result's scopes go back to the profiler and the record is cleared.
	void ReleaseFrameResult( GpuTimerFrameResult_t *pResult );

	bool IsTimestampMode() const { return m_bTimestampMode; }
	GLMContext *Context() const { return m_pContext; }
	CGLQueryPool &QueryPool() { return m_QueryPool; }
	// Render thread. Frames closed or open that have not become results yet.
	int QueuedFrameCount() const { return m_Frames.Count(); }
	int QueuedResultCount();

	static constexpr int QUERY_POOL_SIZE = 1024;
	static constexpr int MAX_QUEUED_FRAMES = 128;   // the oldest is dropped at this many
	static constexpr int MAX_RESULTS = 16;          // the oldest unread result is dropped
	static constexpr int MAX_SPARE_ARRAYS = 32;
	static constexpr int ARRAY_ROOM = 512;

private:
	GpuTimerFrame_t *CurrentFrame();               // the newest frame while open, else null
	GpuTimerFrame_t *OpenFrame();                  // CurrentFrame, or a new one
	int AppendScope( GpuTimerFrame_t *pFrame, uint8_t nFlags, const char *pszName );
	void EndScopeOf( GpuTimerFrame_t *pFrame, int nIndex );
	void Resolve();
	bool ResolveScope( GpuTimerQueryPair_t &pair, GpuTimerScope_t &scope );
	bool ReadTicks( CGLMQuery *&pQuery, uint64_t *pStaged, int nBytes );
	void DropOldestFrame();
	void GiveBackQueries( GpuTimerFrame_t *pFrame );
	void FreeFrame( GpuTimerFrame_t *pFrame, bool bKeepScopes );

	GpuTimerQueryPairArray_t *TakePairArray();
	GpuTimerScopeArray_t *TakeScopeArray();
	void ReturnPairArray( GpuTimerQueryPairArray_t *pArray );
	void ReturnScopeArray( GpuTimerScopeArray_t *pArray );

	GLMContext *m_pContext;
	CGLQueryPool m_QueryPool;
	CUtlVector<GpuTimerFrame_t *> m_Frames;        // oldest first
	int m_nResolveIndex;                           // next scope to resolve in the oldest frame
	uint32_t m_nFrameCounter;
	CUtlVector<GpuTimerFrameResult_t> m_Results;   // oldest first
	CThreadMutex m_ResultsMutex;
	CUtlVector<GpuTimerQueryPairArray_t *> m_SparePairs;
	CThreadMutex m_SparePairsMutex;
	CUtlVector<GpuTimerScopeArray_t *> m_SpareScopes;
	CThreadMutex m_SpareScopesMutex;
	bool m_bTimestampMode;
	// Elapsed mode: the query of the scope that runs now. GL runs one elapsed-time query
	// at a time, so a scope begun inside it gets none.
	CGLMQuery *m_pRunningElapsed;
};

// ---- layout ----
static_assert( sizeof( GpuTimerScope_t ) == 280, "GpuTimerScope_t: four times, caller data, flags, name" );
static_assert( offsetof( GpuTimerScope_t, m_nGpuBeginBE ) == 16 && offsetof( GpuTimerScope_t, m_CallerData ) == 32,
	"GpuTimerScope_t: GPU times at 16, caller data at 32" );
static_assert( offsetof( GpuTimerScope_t, m_nFlags ) == 152 && offsetof( GpuTimerScope_t, m_szName ) == 153,
	"GpuTimerScope_t: flags at 152, name at 153" );
static_assert( offsetof( GpuTimerScope_t, m_nCpuDurationBE ) == 8 && offsetof( GpuTimerScope_t, m_nGpuDurationBE ) == 24,
	"GpuTimerScope_t: CPU duration at 8, GPU duration at 24" );
static_assert( sizeof( GpuTimerFrame_t ) == 144, "GpuTimerFrame_t: 144 bytes" );
static_assert( offsetof( GpuTimerFrame_t, m_nTag ) == 8 && offsetof( GpuTimerFrame_t, m_flClosed ) == 16 &&
		offsetof( GpuTimerFrame_t, m_pQueries ) == 24 && offsetof( GpuTimerFrame_t, m_pScopes ) == 32,
	"GpuTimerFrame_t: tag at 8, closed time at 16, query pairs at 24, scopes at 32" );
static_assert( offsetof( GpuTimerFrame_t, m_nStatistics ) == 40 && offsetof( GpuTimerFrame_t, m_nTextureCounter ) == 136 &&
		offsetof( GpuTimerFrame_t, m_bClosed ) == 140,
	"GpuTimerFrame_t: statistics at 40, texture counter at 136, closed flag at 140" );
static_assert( sizeof( GpuTimerFrameResult_t ) == 200, "GpuTimerFrameResult_t: 200 bytes" );
static_assert( offsetof( GpuTimerFrameResult_t, m_nFrameNumberBE ) == 0 && offsetof( GpuTimerFrameResult_t, m_TagBE ) == 4 &&
		offsetof( GpuTimerFrameResult_t, m_nStatisticsA ) == 76,
	"GpuTimerFrameResult_t: frame number at 0, tag at 4, statistics at 76" );
static_assert( offsetof( GpuTimerFrameResult_t, m_nTextureCounterBE ) == 100 && offsetof( GpuTimerFrameResult_t, m_nStatisticsB ) == 104 &&
		offsetof( GpuTimerFrameResult_t, m_nStatisticsC ) == 112,
	"GpuTimerFrameResult_t: texture counter at 100, statistics at 104 and 112" );
static_assert( offsetof( GpuTimerFrameResult_t, m_nScopeCountBE ) == 176 && offsetof( GpuTimerFrameResult_t, m_pScopes ) == 192,
	"GpuTimerFrameResult_t: scope count at 176, scopes at 192" );
