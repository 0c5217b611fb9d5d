// Storage of the key-values system: nodes and strings, on the heap or in an
// allocation context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plin0/ikeyvaluessystem.h"

enum KVBlockKind_t : uint32_t
{
	KVBLOCK_NODE = 1,
	KVBLOCK_STRING = 2,
	KVBLOCK_WIDE_STRING = 3,
};

// Allocates nBytes of the given kind in the calling thread's current context
// (the heap when none is current). Never answers null.
void *KVStorage_Alloc( size_t nBytes, KVBlockKind_t kind );
// Frees a block of the given kind wherever it lives; null is ignored. A pointer
// that is not a live block of that kind is reported and left alone.
void KVStorage_Free( void *p, KVBlockKind_t kind );

HKeyValuesContext KVStorage_CreateContext();
void KVStorage_ReleaseContext( HKeyValuesContext hContext );
HKeyValuesContext KVStorage_SetCurrentContext( HKeyValuesContext hContext );
