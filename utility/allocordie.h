// Heap blocks the module's code cannot do without: a refused block tells the
// allocator (its out-of-memory hook), then ends in the module's out-of-memory fatal.
#pragma once

#include <cstddef>

// nBytes from g_pMemAlloc, starting the platform's allocator first when it does not
// exist yet; never null.
void *AllocOrDie( size_t nBytes );
// p grown or shrunk to nBytes (p null: a new block); on refusal p is left as it was
// and the process ends as AllocOrDie's does; never null.
void *ReallocOrDie( void *p, size_t nBytes );
// A heap copy of the text and its terminator (strlen + 1 bytes), from AllocOrDie.
char *CopyTextOrDie( const char *pText );
