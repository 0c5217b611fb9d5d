// The lock-free list head and queue are all inline code; this file holds the checks of
// their layout.
#include "plin1/tslist.h"
#include "plin1/tsqueue.h"

#include <cstddef>

// ---- layout ----

static_assert( sizeof( TSLHead_t ) == 16 && alignof( TSLHead_t ) == 16 );

static_assert( offsetof( CTSQueue<int>, m_Head ) == 0 );
static_assert( offsetof( CTSQueue<int>, m_Tail ) == 16 );
static_assert( offsetof( CTSQueue<int>, m_nCount ) == 32 );
static_assert( offsetof( CTSQueue<int>, m_FreeNodes ) == 48 );
