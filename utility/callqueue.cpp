// The call queue is all inline code; this file holds the checks of its layout.
#include "plin1/callqueue.h"

#include <cstddef>

// ---- layout ----

typedef CTSQueue<CFunctor *, false> CFunctorQueue_t;
static_assert( offsetof( CFunctorQueue_t, m_Head ) == 0 && offsetof( CFunctorQueue_t, m_Tail ) == 16 );
static_assert( offsetof( CFunctorQueue_t, m_nCount ) == 32 && offsetof( CFunctorQueue_t, m_FreeNodes ) == 48 );
static_assert( sizeof( CFunctorQueue_t ) == 64 );
static_assert( offsetof( CCallQueue, m_bRunImmediately ) == sizeof( CFunctorQueue_t ) );
