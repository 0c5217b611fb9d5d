// Storage of the key-values system. Every block carries a header naming the
// context it lives in (null for the heap); a context keeps its live blocks in a
// list so that releasing it frees them all, while a single block can still be
// freed on its own before that. The current context is a setting of each thread,
// so a document built inside a context on one thread never collects the nodes
// that other threads make meanwhile.
#include "kvstorage.h"

#include <cstdlib>
#include <mutex>

#include "plin0/dbg.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"

struct alignas( 16 ) KVBlockHeader_t
{
	KeyValuesContext_t *m_pContext;
	KVBlockHeader_t *m_pPrev;
	KVBlockHeader_t *m_pNext;
	uint32_t m_nMagic;
	KVBlockKind_t m_nKind;
};

struct KeyValuesContext_t
{
	uint32_t m_nMagic;
	std::mutex m_Mutex;
	KVBlockHeader_t *m_pHead = nullptr;
};

namespace
{
constexpr uint32_t kLiveBlockMagic = 0x4b56424cu;   // 'KVBL'
constexpr uint32_t kDeadBlockMagic = 0x6b76626cu;
constexpr uint32_t kLiveContextMagic = 0x4b564358u;
constexpr uint32_t kDeadContextMagic = 0x6b766378u;

thread_local HKeyValuesContext t_hCurrentContext = nullptr;

IMemAlloc *Allocator()
{
	if ( !g_pMemAlloc )
		EarlyInit_Plin0();
	return g_pMemAlloc;
}

void *AllocOrExit( size_t nBytes )
{
	void *p = Allocator()->Alloc( nBytes );
	if ( !p ) [[unlikely]]
	{
		g_pMemAlloc->OutOfMemory( nBytes );
		LoggingSystem_Log( LOG_GENERAL, LS_ERROR, LOG_CODE_LOCATION,
			"KeyValuesSystem: out of memory allocating %zu bytes\n", nBytes );
		Plat_ExitProcess( 1 );
	}
	return p;
}

const char *KindName( uint32_t kind )
{
	switch ( kind )
	{
	case KVBLOCK_NODE: return "node";
	case KVBLOCK_STRING: return "string";
	case KVBLOCK_WIDE_STRING: return "wide string";
	default: return "unknown";
	}
}
} // namespace

void *KVStorage_Alloc( size_t nBytes, KVBlockKind_t kind )
{
	auto *pHeader = static_cast<KVBlockHeader_t *>( AllocOrExit( sizeof( KVBlockHeader_t ) + nBytes ) );
	pHeader->m_nMagic = kLiveBlockMagic;
	pHeader->m_nKind = kind;
	pHeader->m_pPrev = nullptr;
	pHeader->m_pNext = nullptr;
	KeyValuesContext_t *pContext = t_hCurrentContext;
	pHeader->m_pContext = pContext;
	if ( pContext )
	{
		std::lock_guard lock( pContext->m_Mutex );
		pHeader->m_pNext = pContext->m_pHead;
		if ( pContext->m_pHead )
			pContext->m_pHead->m_pPrev = pHeader;
		pContext->m_pHead = pHeader;
	}
	return pHeader + 1;
}

void KVStorage_Free( void *p, KVBlockKind_t kind )
{
	if ( !p )
		return;
	KVBlockHeader_t *pHeader = static_cast<KVBlockHeader_t *>( p ) - 1;
	if ( pHeader->m_nMagic != kLiveBlockMagic || pHeader->m_nKind != kind )
	{
		AssertMsg( false, "KeyValuesSystem: freeing a %s that is not a live %s block", KindName( kind ),
			pHeader->m_nMagic == kLiveBlockMagic ? KindName( pHeader->m_nKind ) : "key-values" );
		return;
	}
	if ( KeyValuesContext_t *pContext = pHeader->m_pContext )
	{
		std::lock_guard lock( pContext->m_Mutex );
		if ( pHeader->m_pPrev )
			pHeader->m_pPrev->m_pNext = pHeader->m_pNext;
		else
			pContext->m_pHead = pHeader->m_pNext;
		if ( pHeader->m_pNext )
			pHeader->m_pNext->m_pPrev = pHeader->m_pPrev;
	}
	pHeader->m_nMagic = kDeadBlockMagic;
	Allocator()->Free( pHeader );
}

HKeyValuesContext KVStorage_CreateContext()
{
	void *p = AllocOrExit( sizeof( KeyValuesContext_t ) );
	auto *pContext = new ( p ) KeyValuesContext_t;
	pContext->m_nMagic = kLiveContextMagic;
	return pContext;
}

void KVStorage_ReleaseContext( HKeyValuesContext hContext )
{
	if ( !hContext )
		return;
	if ( hContext->m_nMagic != kLiveContextMagic )
	{
		AssertMsg( false, "KeyValuesSystem: releasing a context that is not live" );
		return;
	}
	// A thread that still had it current falls back to the heap instead of
	// allocating into freed memory (only the calling thread can be told).
	if ( t_hCurrentContext == hContext )
		t_hCurrentContext = nullptr;

	KVBlockHeader_t *pBlock;
	{
		std::lock_guard lock( hContext->m_Mutex );
		pBlock = hContext->m_pHead;
		hContext->m_pHead = nullptr;
		hContext->m_nMagic = kDeadContextMagic;
	}
	while ( pBlock )
	{
		KVBlockHeader_t *pNext = pBlock->m_pNext;
		pBlock->m_nMagic = kDeadBlockMagic;
		Allocator()->Free( pBlock );
		pBlock = pNext;
	}
	hContext->~KeyValuesContext_t();
	Allocator()->Free( hContext );
}

HKeyValuesContext KVStorage_SetCurrentContext( HKeyValuesContext hContext )
{
	HKeyValuesContext hPrevious = t_hCurrentContext;
	if ( hContext && hContext->m_nMagic != kLiveContextMagic )
	{
		AssertMsg( false, "KeyValuesSystem: making a context current that is not live" );
		return hPrevious;
	}
	t_hCurrentContext = hContext;
	return hPrevious;
}

// ---- layout ----

static_assert( sizeof( KVBlockHeader_t ) == 32 );
