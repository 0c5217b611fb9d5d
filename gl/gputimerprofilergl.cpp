#include "gl/gputimerprofilergl.h"

#include <cstring>

#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmquery.h"
#include "gl/texturemanagergl.h"
#include "plin0/logging.h"
#include "plin0/platform.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/irenderdevice.h"
#include "rendercore/rendersystemlog.h"

namespace
{
// How many queries an empty pool tries to make at once.
constexpr int POOL_REFILL = 128;
// The present scope's GPU time: a fixed token, widened from single precision as the
// viewer expects it.
constexpr double PRESENT_GPU_DURATION = double( 1e-7f );

uint32_t BigEndian32( uint32_t n )
{
	return __builtin_bswap32( n );
}
uint64_t BigEndian64( uint64_t n )
{
	return __builtin_bswap64( n );
}
uint64_t DoubleBE( double fl )
{
	uint64_t n;
	memcpy( &n, &fl, sizeof( n ) );
	return BigEndian64( n );
}
double DoubleFromBE( uint64_t nBE )
{
	const uint64_t n = BigEndian64( nBE );
	double fl;
	memcpy( &fl, &n, sizeof( fl ) );
	return fl;
}

uint32_t TextureManagerCounter()
{
	return g_pTextureManagerGL ? g_pTextureManagerGL->GetFallbackObjectCount() : 0;
}
} // namespace

// ---------------------------------------------------------------------------
// Query pool

bool CGLQueryPool::Init( GLMContext *pContext, uint32_t nKind, int nCount, bool bUseMutex )
{
	Purge();
	m_pContext = pContext;
	m_nKind = nKind;
	m_bUseMutex = bUseMutex;
	Lock();
	m_Free.EnsureCapacity( nCount );
	bool bMade = true;
	for ( int i = 0; i < nCount && bMade; ++i )
	{
		CGLMQuery *pQuery = pContext->NewQuery( nKind );
		if ( pQuery )
			m_Free.AddToTail( pQuery );
		bMade = pQuery != nullptr;
	}
	m_nFree = uint32_t( m_Free.Count() );
	Unlock();
	return bMade;
}

CGLMQuery *CGLQueryPool::GetQuery()
{
	Lock();
	if ( m_Free.IsEmpty() && m_pContext )
	{
		for ( int i = 0; i < POOL_REFILL; ++i )
		{
			if ( CGLMQuery *pQuery = m_pContext->NewQuery( m_nKind ) )
				m_Free.AddToTail( pQuery );
		}
	}
	CGLMQuery *pQuery = nullptr;
	if ( !m_Free.IsEmpty() )
	{
		pQuery = m_Free.Tail();
		m_Free.RemoveMultipleFromTail( 1 );
	}
	m_nFree = uint32_t( m_Free.Count() );
	Unlock();
	return pQuery;
}

void CGLQueryPool::ReturnQuery( CGLMQuery *pQuery )
{
	if ( !pQuery )
		return;
	Lock();
	m_Free.AddToTail( pQuery );
	m_nFree = uint32_t( m_Free.Count() );
	Unlock();
}

void CGLQueryPool::Purge()
{
	Lock();
	for ( CGLMQuery *pQuery : m_Free )
		CGLMQuery::Delete( pQuery );
	m_Free.Purge();
	m_nFree = 0;
	Unlock();
}

uint32_t CGLQueryPool::FreeCount()
{
	Lock();
	const uint32_t n = m_nFree;
	Unlock();
	return n;
}

// ---------------------------------------------------------------------------
// Profiler: life

CGLGpuTimerProfiler::CGLGpuTimerProfiler()
	: m_pContext( nullptr ), m_nResolveIndex( 0 ), m_nFrameCounter( 0 ), m_bTimestampMode( false ), m_pRunningElapsed( nullptr )
{
}

CGLGpuTimerProfiler::~CGLGpuTimerProfiler()
{
	Shutdown();
}

bool CGLGpuTimerProfiler::Init( GLMContext *pContext )
{
	Shutdown();
	if ( !pContext )
	{
		Log_Warning( LOG_RENDERSYSTEM, "CGLGpuTimerProfiler::Init: no GL context.\n" );
		return false;
	}
	// The driver runs on the render thread: a sync asked from there would wait for
	// itself.
	if ( g_pRenderDevice && g_pRenderDevice->GetDeviceObjectB() != ThreadGetCurrentId() )
		g_pRenderDevice->SyncWithRenderThread();
	m_pContext = pContext;
	m_bTimestampMode = pContext->m_bTimerQueries;
	m_nResolveIndex = 0;
	m_nFrameCounter = 0;
	if ( !m_QueryPool.Init( pContext, m_bTimestampMode ? kGLMQueryTimestamp : kGLMQueryElapsedTime, QUERY_POOL_SIZE, true ) )
	{
		Log_Warning( LOG_RENDERSYSTEM, "CGLGpuTimerProfiler::Init: the timer queries could not be made.\n" );
		Shutdown();
		return false;
	}
	m_Frames.EnsureCapacity( MAX_QUEUED_FRAMES );
	return true;
}

void CGLGpuTimerProfiler::Shutdown()
{
	for ( GpuTimerFrame_t *pFrame : m_Frames )
	{
		GiveBackQueries( pFrame );
		FreeFrame( pFrame, false );
	}
	m_Frames.Purge();
	m_nResolveIndex = 0;
	{
		AUTO_LOCK( m_ResultsMutex );
		for ( GpuTimerFrameResult_t &result : m_Results )
			delete result.m_pScopes;
		m_Results.Purge();
	}
	{
		AUTO_LOCK( m_SparePairsMutex );
		for ( GpuTimerQueryPairArray_t *pArray : m_SparePairs )
			delete pArray;
		m_SparePairs.Purge();
	}
	{
		AUTO_LOCK( m_SpareScopesMutex );
		for ( GpuTimerScopeArray_t *pArray : m_SpareScopes )
			delete pArray;
		m_SpareScopes.Purge();
	}
	m_QueryPool.Purge();
	m_pRunningElapsed = nullptr;
	m_pContext = nullptr;
}

// ---------------------------------------------------------------------------
// Frames and scopes

GpuTimerFrame_t *CGLGpuTimerProfiler::CurrentFrame()
{
	if ( m_Frames.IsEmpty() || m_Frames.Tail()->m_bClosed )
		return nullptr;
	return m_Frames.Tail();
}

GpuTimerFrame_t *CGLGpuTimerProfiler::OpenFrame()
{
	if ( GpuTimerFrame_t *pFrame = CurrentFrame() )
		return pFrame;
	auto *pFrame = new GpuTimerFrame_t;
	memset( pFrame, 0, sizeof( *pFrame ) );
	pFrame->m_nFrameNumber = m_nFrameCounter++;
	pFrame->m_pQueries = TakePairArray();
	pFrame->m_pScopes = TakeScopeArray();
	m_Frames.AddToTail( pFrame );
	return pFrame;
}

int CGLGpuTimerProfiler::AppendScope( GpuTimerFrame_t *pFrame, uint8_t nFlags, const char *pszName )
{
	const int nIndex = pFrame->m_pScopes->AddToTail();
	pFrame->m_pQueries->AddToTail( GpuTimerQueryPair_t{ nullptr, nullptr } );
	GpuTimerScope_t &scope = pFrame->m_pScopes->Element( nIndex );
	memset( &scope, 0, sizeof( scope ) );
	scope.m_nFlags = nFlags;
	scope.m_nCpuBeginBE = DoubleBE( Plat_FloatTime() );
	strncpy( scope.m_szName, pszName ? pszName : "?", GPUTIMER_NAME_SIZE - 1 );
	return nIndex;
}

void CGLGpuTimerProfiler::BeginFrame( uint64_t nTag )
{
	if ( !m_pContext )
		return;
	GpuTimerFrame_t *pFrame = OpenFrame();
	pFrame->m_nTag = nTag;
	const int nIndex = AppendScope( pFrame, GPUTIMER_SCOPE_OPEN | GPUTIMER_SCOPE_PRESENT, "#Present" );
	if ( m_bTimestampMode )
	{
		GpuTimerQueryPair_t &pair = pFrame->m_pQueries->Element( nIndex );
		pair.m_pBegin = m_QueryPool.GetQuery();
		if ( pair.m_pBegin )
			pair.m_pBegin->Stop();   // a timestamp query's stop records the time stamp
		pair.m_pEnd = m_QueryPool.GetQuery();
	}
}

int CGLGpuTimerProfiler::BeginScope( const void *pData, const char *pszName )
{
	if ( !m_pContext )
		return -1;
	GpuTimerFrame_t *pFrame = OpenFrame();
	const int nIndex = AppendScope( pFrame, GPUTIMER_SCOPE_OPEN, pszName );
	GpuTimerQueryPair_t &pair = pFrame->m_pQueries->Element( nIndex );
	if ( m_bTimestampMode )
	{
		pair.m_pBegin = m_QueryPool.GetQuery();
		if ( pair.m_pBegin )
			pair.m_pBegin->Stop();
		pair.m_pEnd = m_QueryPool.GetQuery();
	}
	else if ( m_pRunningElapsed )
	{
		// A second begin would fail in GL, and the inner end would stop the outer query:
		// the outer keeps its measure, this scope gets no GPU time.
		Log_Warning( LOG_RENDERSYSTEM, "CGLGpuTimerProfiler::BeginScope: \"%.126s\" begins inside another scope; elapsed-time queries cannot nest, it gets no GPU time.\n",
			pszName ? pszName : "?" );
	}
	else if ( ( pair.m_pBegin = m_QueryPool.GetQuery() ) != nullptr )
	{
		pair.m_pBegin->Start();
		m_pRunningElapsed = pair.m_pBegin;
	}
	if ( pData )
		memcpy( pFrame->m_pScopes->Element( nIndex ).m_CallerData, pData, sizeof( GpuTimerScope_t::m_CallerData ) );
	pFrame->m_nTextureCounter = TextureManagerCounter();
	return nIndex;
}

void CGLGpuTimerProfiler::EndScopeOf( GpuTimerFrame_t *pFrame, int nIndex )
{
	GpuTimerScope_t &scope = pFrame->m_pScopes->Element( nIndex );
	GpuTimerQueryPair_t &pair = pFrame->m_pQueries->Element( nIndex );
	// In elapsed mode the present scope holds no query: nothing to stop.
	if ( m_bTimestampMode )
	{
		if ( pair.m_pEnd )
			pair.m_pEnd->Stop();
	}
	else if ( pair.m_pBegin )
	{
		pair.m_pBegin->Stop();
		if ( pair.m_pBegin == m_pRunningElapsed )
			m_pRunningElapsed = nullptr;
	}
	scope.m_nCpuDurationBE = DoubleBE( Plat_FloatTime() - DoubleFromBE( scope.m_nCpuBeginBE ) );
	scope.m_nFlags &= uint8_t( ~GPUTIMER_SCOPE_OPEN );
}

void CGLGpuTimerProfiler::EndScope( int nIndex )
{
	GpuTimerFrame_t *pFrame = CurrentFrame();
	if ( !pFrame || !pFrame->m_pScopes->IsValidIndex( nIndex ) )
	{
		// -1 is what BeginScope answers without a context: no scope, nothing to say.
		if ( nIndex != -1 )
			Log_Warning( LOG_RENDERSYSTEM, "CGLGpuTimerProfiler::EndScope: scope %d is not in the current frame.\n", nIndex );
		return;
	}
	if ( !( pFrame->m_pScopes->Element( nIndex ).m_nFlags & GPUTIMER_SCOPE_OPEN ) )
	{
		Log_Warning( LOG_RENDERSYSTEM, "CGLGpuTimerProfiler::EndScope: scope %d has already ended.\n", nIndex );
		return;
	}
	EndScopeOf( pFrame, nIndex );
}

void CGLGpuTimerProfiler::EndFrame()
{
	if ( !m_pContext )
		return;
	if ( GpuTimerFrame_t *pFrame = CurrentFrame() )
	{
		// A scope left open would never answer and would hold back every later frame;
		// one already ended keeps its times.
		for ( int i = pFrame->m_pScopes->Count() - 1; i >= 0; --i )
		{
			if ( pFrame->m_pScopes->Element( i ).m_nFlags & GPUTIMER_SCOPE_OPEN )
				EndScopeOf( pFrame, i );
		}
		pFrame->m_flClosed = 1.0;
		pFrame->m_bClosed = 1;
	}
	Resolve();
}

// ---------------------------------------------------------------------------
// Resolving

// Reads a query that has answered into *pOut and gives it back to the pool; the slot
// is then null, so a scope whose other query is late keeps what this one said.
bool CGLGpuTimerProfiler::ReadTicks( CGLMQuery *&pQuery, uint64_t *pOut, int nBytes )
{
	if ( !pQuery )
		return true;
	if ( !pQuery->IsStopped() )
		return false;
	uint64_t nValue = 0;
	const int r = pQuery->GetData( &nValue, nBytes, false );
	if ( r == 0 )
		return false;
	if ( r != 1 )
		nValue = 0;   // refused: the scope gets no time rather than stalling its frame
	*pOut = nValue;
	m_QueryPool.ReturnQuery( pQuery );
	pQuery = nullptr;
	return true;
}

bool CGLGpuTimerProfiler::ResolveScope( GpuTimerQueryPair_t &pair, GpuTimerScope_t &scope )
{
	if ( m_bTimestampMode )
	{
		// The ticks wait in the scope's own GPU fields (native) until both have come;
		// the end is asked first: once it has answered, the begin before it has too.
		if ( !ReadTicks( pair.m_pEnd, &scope.m_nGpuDurationBE, 8 ) || !ReadTicks( pair.m_pBegin, &scope.m_nGpuBeginBE, 8 ) )
			return false;
		const uint64_t nBegin = scope.m_nGpuBeginBE, nEnd = scope.m_nGpuDurationBE;
		scope.m_nGpuBeginBE = DoubleBE( double( nBegin ) / 1e9 );
		scope.m_nGpuDurationBE = DoubleBE( double( nEnd - nBegin ) / 1e9 );
	}
	else
	{
		uint64_t nElapsed = 0;
		if ( !ReadTicks( pair.m_pBegin, &nElapsed, 4 ) )
			return false;
		scope.m_nGpuDurationBE = DoubleBE( double( nElapsed ) / 1e9 );
	}
	if ( scope.m_nFlags & GPUTIMER_SCOPE_PRESENT )
		scope.m_nGpuDurationBE = DoubleBE( PRESENT_GPU_DURATION );
	return true;
}

void CGLGpuTimerProfiler::Resolve()
{
	// Every frame that has answered in full becomes a result now: one per call would keep
	// the backlog of a stall, and its lag, for good.
	while ( !m_Frames.IsEmpty() && m_Frames.Head()->m_bClosed )
	{
		GpuTimerFrame_t *pFrame = m_Frames.Head();
		const int nCount = pFrame->m_pScopes->Count();
		while ( m_nResolveIndex < nCount &&
				ResolveScope( pFrame->m_pQueries->Element( m_nResolveIndex ), pFrame->m_pScopes->Element( m_nResolveIndex ) ) )
			++m_nResolveIndex;
		if ( m_nResolveIndex < nCount )
			break;
		GpuTimerFrameResult_t result;
		memset( &result, 0, sizeof( result ) );
		result.m_nFrameNumberBE = BigEndian32( pFrame->m_nFrameNumber );
		const uint64_t nTagBE = BigEndian64( pFrame->m_nTag );
		memcpy( result.m_TagBE, &nTagBE, sizeof( nTagBE ) );
		for ( int i = 0; i < 6; ++i )
			result.m_nStatisticsA[i] = BigEndian32( pFrame->m_nStatistics[i] );
		for ( int i = 0; i < 2; ++i )
			result.m_nStatisticsB[i] = BigEndian32( pFrame->m_nStatistics[6 + i] );
		for ( int i = 0; i < 16; ++i )
			result.m_nStatisticsC[i] = BigEndian32( pFrame->m_nStatistics[8 + i] );
		result.m_nTextureCounterBE = BigEndian32( pFrame->m_nTextureCounter );
		result.m_nScopeCountBE = BigEndian32( uint32_t( nCount ) );
		result.m_pScopes = pFrame->m_pScopes;
		{
			AUTO_LOCK( m_ResultsMutex );
			if ( m_Results.Count() >= MAX_RESULTS )
			{
				ReturnScopeArray( m_Results.Head().m_pScopes );
				m_Results.Remove( 0 );
			}
			m_Results.AddToTail( result );
		}
		m_Frames.Remove( 0 );
		FreeFrame( pFrame, true );
		m_nResolveIndex = 0;
	}
	if ( m_Frames.Count() >= MAX_QUEUED_FRAMES )
		DropOldestFrame();
}

// A frame whose results never came: its queries go back to the pool, which would
// otherwise lose them for good.
void CGLGpuTimerProfiler::DropOldestFrame()
{
	GpuTimerFrame_t *pFrame = m_Frames.Head();
	m_Frames.Remove( 0 );
	GiveBackQueries( pFrame );
	FreeFrame( pFrame, false );
	// The saved position belonged to the frame just dropped.
	m_nResolveIndex = 0;
}

void CGLGpuTimerProfiler::GiveBackQueries( GpuTimerFrame_t *pFrame )
{
	for ( GpuTimerQueryPair_t &pair : *pFrame->m_pQueries )
	{
		for ( CGLMQuery **ppQuery : { &pair.m_pBegin, &pair.m_pEnd } )
		{
			CGLMQuery *pQuery = *ppQuery;
			if ( !pQuery )
				continue;
			// An elapsed-time query still running would block the next one begun.
			if ( pQuery->IsStarted() && !pQuery->IsStopped() )
				pQuery->Stop();
			if ( pQuery == m_pRunningElapsed )
				m_pRunningElapsed = nullptr;
			m_QueryPool.ReturnQuery( pQuery );
			*ppQuery = nullptr;
		}
	}
}

void CGLGpuTimerProfiler::FreeFrame( GpuTimerFrame_t *pFrame, bool bKeepScopes )
{
	ReturnPairArray( pFrame->m_pQueries );
	if ( !bKeepScopes )
		ReturnScopeArray( pFrame->m_pScopes );
	delete pFrame;
}

// ---------------------------------------------------------------------------
// Results

bool CGLGpuTimerProfiler::GetFrameResult( GpuTimerFrameResult_t *pOut )
{
	if ( !pOut )
	{
		Log_Warning( LOG_RENDERSYSTEM, "CGLGpuTimerProfiler::GetFrameResult: no record to fill.\n" );
		return false;
	}
	AUTO_LOCK( m_ResultsMutex );
	if ( m_Results.IsEmpty() )
		return false;
	*pOut = m_Results.Head();
	m_Results.Remove( 0 );
	return true;
}

void CGLGpuTimerProfiler::ReleaseFrameResult( GpuTimerFrameResult_t *pResult )
{
	if ( !pResult )
		return;
	ReturnScopeArray( pResult->m_pScopes );
	memset( pResult, 0, sizeof( *pResult ) );
}

int CGLGpuTimerProfiler::QueuedResultCount()
{
	AUTO_LOCK( m_ResultsMutex );
	return m_Results.Count();
}

// ---------------------------------------------------------------------------
// Spare arrays

GpuTimerQueryPairArray_t *CGLGpuTimerProfiler::TakePairArray()
{
	{
		AUTO_LOCK( m_SparePairsMutex );
		if ( !m_SparePairs.IsEmpty() )
		{
			GpuTimerQueryPairArray_t *pArray = m_SparePairs.Tail();
			m_SparePairs.RemoveMultipleFromTail( 1 );
			return pArray;
		}
	}
	auto *pArray = new GpuTimerQueryPairArray_t;
	pArray->EnsureCapacity( ARRAY_ROOM );
	return pArray;
}

GpuTimerScopeArray_t *CGLGpuTimerProfiler::TakeScopeArray()
{
	{
		AUTO_LOCK( m_SpareScopesMutex );
		if ( !m_SpareScopes.IsEmpty() )
		{
			GpuTimerScopeArray_t *pArray = m_SpareScopes.Tail();
			m_SpareScopes.RemoveMultipleFromTail( 1 );
			return pArray;
		}
	}
	auto *pArray = new GpuTimerScopeArray_t;
	pArray->EnsureCapacity( ARRAY_ROOM );
	return pArray;
}

void CGLGpuTimerProfiler::ReturnPairArray( GpuTimerQueryPairArray_t *pArray )
{
	if ( !pArray )
		return;
	pArray->RemoveAll();
	{
		AUTO_LOCK( m_SparePairsMutex );
		if ( m_SparePairs.Count() < MAX_SPARE_ARRAYS )
		{
			m_SparePairs.AddToTail( pArray );
			return;
		}
	}
	delete pArray;
}

void CGLGpuTimerProfiler::ReturnScopeArray( GpuTimerScopeArray_t *pArray )
{
	if ( !pArray )
		return;
	pArray->RemoveAll();
	{
		AUTO_LOCK( m_SpareScopesMutex );
		if ( m_SpareScopes.Count() < MAX_SPARE_ARRAYS )
		{
			m_SpareScopes.AddToTail( pArray );
			return;
		}
	}
	delete pArray;
}
