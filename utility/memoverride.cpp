// The module's allocation entry points: everything goes to g_pMemAlloc.
// Inside the shared module they are local (the export map hides them), so they
// serve the module's own code only.
#include <cstdlib>
#include <cstring>
#include <new>

#include "fatalerror.h"
#include "memalloc.h"

namespace
{
void *AllocOrDie( size_t nSize )
{
	if ( !g_pMemAlloc )
		EarlyInit_Plin0();
	void *p = g_pMemAlloc->Alloc( nSize );
	if ( !p ) [[unlikely]]
	{
		g_pMemAlloc->OutOfMemory( nSize );
		Plin1_Fatal( LOG_GENERAL, "Out of memory: failed to allocate %zu bytes\n", nSize );
	}
	return p;
}
} // namespace

void *operator new( size_t nSize ) { return AllocOrDie( nSize ); }
void *operator new[]( size_t nSize ) { return AllocOrDie( nSize ); }
void operator delete( void *p ) noexcept
{
	if ( p )
		g_pMemAlloc->Free( p );
}
void operator delete[]( void *p ) noexcept
{
	if ( p )
		g_pMemAlloc->Free( p );
}
void operator delete( void *p, size_t ) noexcept { operator delete( p ); }
void operator delete[]( void *p, size_t ) noexcept { operator delete[]( p ); }

// Further allocation entries: byte count first, other arguments unused, no early initialisation.
void *operator new( size_t nSize, int, const char *, int ) { return g_pMemAlloc->Alloc( nSize ); }
void *operator new[]( size_t nSize, int, const char *, int ) { return g_pMemAlloc->Alloc( nSize ); }
void *MemAlloc_AllocDbg( size_t nSize, const char *, int ) { return g_pMemAlloc->Alloc( nSize ); }
void *MemAlloc_AllocNoInit( size_t nSize ) { return g_pMemAlloc->Alloc( nSize ); }

void *MemAlloc_CallocZeroed( size_t nCount, size_t nSize )
{
	size_t nBytes = 0;
	if ( __builtin_mul_overflow( nCount, nSize, &nBytes ) )
		return nullptr;
	void *p = g_pMemAlloc->Alloc( nBytes );
	if ( p )
		memset( p, 0, nBytes );
	return p;
}

void *MemAlloc_ReallocBlock( void *p, size_t nSize ) { return g_pMemAlloc->Realloc( p, nSize ); }
void MemAlloc_FreeBlock( void *p ) { g_pMemAlloc->Free( p ); }
size_t MemAlloc_DebugInfoSize() { return 0; }
size_t MemAlloc_DebugInfoCount() { return 0; }
