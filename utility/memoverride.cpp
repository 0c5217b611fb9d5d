// The module's allocation entry points: everything goes to g_pMemAlloc.
// Inside the shared module they are local (the export map hides them), so they
// serve the module's own code only.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "allocordie.h"
#include "plin1/fatalerror.h"
#include "plin0/memalloc.h"

namespace
{
// Set while this thread reports a failed allocation: the report itself may need
// memory, and with the heap exhausted that would fail again and recurse.
thread_local bool t_bReportingOutOfMemory = false;

void *AllocOrNull( size_t nSize )
{
	if ( !g_pMemAlloc )
		EarlyInit_Plin0();
	return g_pMemAlloc->Alloc( nSize );
}

// Over-aligned blocks are carved from an ordinary one; the raw pointer sits just
// before the aligned address.
void *AllocAligned( size_t nSize, std::align_val_t align, bool bFatal )
{
	size_t nAlign = size_t( align ) < sizeof( void * ) ? sizeof( void * ) : size_t( align );
	size_t nTotal = 0;
	if ( __builtin_add_overflow( nSize, nAlign + sizeof( void * ), &nTotal ) )
		nTotal = SIZE_MAX;   // the allocator refuses it
	char *pRaw = static_cast<char *>( bFatal ? AllocOrDie( nTotal ) : AllocOrNull( nTotal ) );
	if ( !pRaw )
		return nullptr;
	uintptr_t aligned = ( uintptr_t( pRaw ) + sizeof( void * ) + nAlign - 1 ) & ~uintptr_t( nAlign - 1 );
	reinterpret_cast<void **>( aligned )[-1] = pRaw;
	return reinterpret_cast<void *>( aligned );
}

void FreeAligned( void *p )
{
	if ( p )
		g_pMemAlloc->Free( static_cast<void **>( p )[-1] );
}
} // namespace

namespace
{
KANVA_NORETURN void OutOfMemoryFatal( size_t nSize )
{
	if ( t_bReportingOutOfMemory )
		Plat_ExitProcess( 1 );
	t_bReportingOutOfMemory = true;
	g_pMemAlloc->OutOfMemory( nSize );
	Plin1_Fatal( LOG_GENERAL, "Out of memory: failed to allocate %zu bytes\n", nSize );
}
} // namespace

void *AllocOrDie( size_t nSize )
{
	void *p = AllocOrNull( nSize );
	if ( !p ) [[unlikely]]
		OutOfMemoryFatal( nSize );
	return p;
}

void *ReallocOrDie( void *p, size_t nSize )
{
	if ( !p )
		return AllocOrDie( nSize );
	void *pNew = g_pMemAlloc->Realloc( p, nSize );
	if ( !pNew ) [[unlikely]]
		OutOfMemoryFatal( nSize );
	return pNew;
}

char *CopyTextOrDie( const char *pText )
{
	size_t n = strlen( pText ) + 1;
	char *p = static_cast<char *>( AllocOrDie( n ) );
	memcpy( p, pText, n );
	return p;
}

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

// The non-throwing forms too (their callers handle null): a runtime whose own forms
// do not forward to the ones above would hand out blocks that the delete above
// gives to the wrong allocator.
void *operator new( size_t nSize, const std::nothrow_t & ) noexcept { return AllocOrNull( nSize ); }
void *operator new[]( size_t nSize, const std::nothrow_t & ) noexcept { return AllocOrNull( nSize ); }
void operator delete( void *p, const std::nothrow_t & ) noexcept { operator delete( p ); }
void operator delete[]( void *p, const std::nothrow_t & ) noexcept { operator delete[]( p ); }

void *operator new( size_t nSize, std::align_val_t align ) { return AllocAligned( nSize, align, true ); }
void *operator new[]( size_t nSize, std::align_val_t align ) { return AllocAligned( nSize, align, true ); }
void operator delete( void *p, std::align_val_t ) noexcept { FreeAligned( p ); }
void operator delete[]( void *p, std::align_val_t ) noexcept { FreeAligned( p ); }
void operator delete( void *p, size_t, std::align_val_t ) noexcept { FreeAligned( p ); }
void operator delete[]( void *p, size_t, std::align_val_t ) noexcept { FreeAligned( p ); }
void *operator new( size_t nSize, std::align_val_t align, const std::nothrow_t & ) noexcept { return AllocAligned( nSize, align, false ); }
void *operator new[]( size_t nSize, std::align_val_t align, const std::nothrow_t & ) noexcept { return AllocAligned( nSize, align, false ); }
void operator delete( void *p, std::align_val_t, const std::nothrow_t & ) noexcept { FreeAligned( p ); }
void operator delete[]( void *p, std::align_val_t, const std::nothrow_t & ) noexcept { FreeAligned( p ); }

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
