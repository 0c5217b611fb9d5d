/*
 * Implements a vertex, index or uniform buffer that callers fill between Lock and Unlock. Lock
 * picks one of four places to write: plain memory for a pseudo-buffer, the context's pinned
 * memory, a staging area shared by the buffers of one kind, or a mapping of the GL buffer. Unlock
 * finds the place again from the members Lock left set and brings the bytes into GL, except for
 * pseudo-buffers, whose memory is itself the storage. A buffer takes one lock at a time, and a
 * discard can raise m_nRevision.
 */
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmbuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "gl/mobl/glmcontext.h"
#include "plin0/commandline.h"
#include "plin0/kstdlib_random.h"
#include "plin1/convar.h"
#include "plin1/fatalerror.h"
#include "rendercore/rendersystemlog.h"

ConVar gl_bufmode( "gl_bufmode", "1", 0 );

namespace
{
uint8_t *s_pStagingAreas[kGLMNumBufferTypes] = {};

const uint32_t s_Targets[kGLMNumBufferTypes] = { GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_UNIFORM_BUFFER };

// Read once, at the first buffer: dynamic buffers become pseudo-buffers. Drawing from them
// needs client-side vertex arrays, which a core profile refuses, so the option is declined
// there (the context warns) and buffers stay in GL.
bool UsePseudoBuffers()
{
	// Being static, the answer holds for the whole process, even if a later context differs in
	// GL_ARB_compatibility.
	static const bool s_bPseudo =
		CommandLine()->CheckParm( "-gl_enable_pseudobufs" ) != nullptr && GLMGL()->m_bHave_GL_ARB_compatibility;
	return s_bPseudo;
}

void AllocateStagingAreas()
{
	for ( uint8_t *&pArea : s_pStagingAreas )
	{
		// Areas already present are kept, so each constructor can call this; after
		// FreeGLMBufferStagingAreas the next buffer allocates them anew.
		if ( pArea )
			continue;
		pArea = static_cast<uint8_t *>( calloc( 1, GLM_STAGING_AREA_SIZE ) );
		if ( !pArea )
			Plin1_Fatal( LOG_RENDERSYSTEM, "Out of memory for the buffer staging areas" );
	}
}

GLenum OrphanUsage()
{
	return gl_bufmode.GetInt() ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW;
}
} // namespace

void FreeGLMBufferStagingAreas()
{
	for ( uint8_t *&pArea : s_pStagingAreas )
	{
		free( pArea );
		pArea = nullptr;
	}
}

uint8_t *GetGLMBufferStagingArea( uint32_t nType )
{
	return nType < kGLMNumBufferTypes ? s_pStagingAreas[nType] : nullptr;
}

CGLMBuffer::CGLMBuffer( GLMContext *pContext, uint32_t nType, uint32_t nSize, uint32_t nFlags )
	: m_pCtx( pContext ),
	  m_nType( nType ),
	  m_nSize( nSize ),
	  m_nAllocatedSize( nSize ),
	  m_nHandle( 0 ),
	  m_nRevision( 0 ),
	  m_bEnableAsyncMap( 0 ),
	  m_bEnableExplicitFlush( 0 ),
	  m_bMapped( 0 ),
	  m_nDirtyRangeStart( 0 ),
	  m_nDirtyRangeEnd( 0 ),
	  m_pLastMappedAddress( nullptr ),
	  m_nPinnedMemoryOfs( -1 ),
	  m_bPseudo( 0 ),
	  m_pPseudoBuf( nullptr ),
	  m_pActualPseudoBuf( nullptr ),
	  m_pStaticBuffer( nullptr ),
	  m_LockParams{},
	  m_nUsage( 0 ),
	  m_pPersistentBuf( nullptr ),
	  m_bDynamic( ( nFlags & kGLMBufferFlagDynamic ) != 0 ),
	  m_nLastLockPath( kGLMLockNone )
{
	if ( nType >= kGLMNumBufferTypes )
		Plin1_Fatal( LOG_RENDERSYSTEM, "CGLMBuffer: unknown buffer kind %u", nType );
	AllocateStagingAreas();
	m_nRevision = uint32_t( RandomInt( 0, 32767 ) );

	if ( m_bDynamic && UsePseudoBuffers() )
	{
		m_bPseudo = 1;
		m_nAllocatedSize = nSize + 15;
		m_pPseudoBuf = static_cast<uint8_t *>( malloc( size_t( nSize ) + 15 ) );
		if ( !m_pPseudoBuf )
			Plin1_Fatal( LOG_RENDERSYSTEM, "Out of memory for a pseudo-buffer of %u bytes", nSize );
		// Rounds up to a multiple of 16: malloc answering 0x1008 gives 0x1010. The step is at most
		// 15 bytes, which the 15 extra cover. The destructor must free m_pPseudoBuf, not this
		// pointer.
		m_pActualPseudoBuf = reinterpret_cast<uint8_t *>( ( uintptr_t( m_pPseudoBuf ) + 15 ) & ~uintptr_t( 15 ) );
		m_pCtx->BindBuffer( int( nType ), nullptr );
		return;
	}

	GLEntryPoints_t *pGL = GLMGL();
	const GLenum nTarget = GLTarget();
	pGL->glGenBuffers( 1, &m_nHandle );
	m_pCtx->BindBuffer( int( nType ), this );
	m_nUsage = ( m_bDynamic || nType == kGLMUniformBuffer ) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW;
	if ( m_bDynamic && m_pCtx->UseBufferStorage() )
	{
		// GL demands that the persistent and coherent bits used in the mapping were also given to
		// the storage, so the two flag sets must change together. The mapping stays until the
		// destructor.
		pGL->glBufferStorage( nTarget, nSize, nullptr, GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT );
		// Coherent as the storage is: the dynamic-buffer manager writes without flushing.
		m_pPersistentBuf = static_cast<uint8_t *>( pGL->glMapBufferRange( nTarget, 0, nSize,
			GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT ) );
	}
	else
	{
		pGL->glBufferData( nTarget, nSize, nullptr, m_nUsage );
	}
	m_bEnableAsyncMap = 0;
	// Makes mapped locks use GL_MAP_FLUSH_EXPLICIT_BIT, so Unlock must flush what was written
	// before it unmaps.
	m_bEnableExplicitFlush = 1;
	m_pCtx->BindBuffer( int( nType ), nullptr );
}

CGLMBuffer::~CGLMBuffer()
{
	GLEntryPoints_t *pGL = GLMGL();
	if ( m_pPersistentBuf )
	{
		m_pCtx->BindBuffer( int( m_nType ), this );
		pGL->glUnmapBuffer( GLTarget() );
		// Unbound again before the name goes, so the context never holds a deleted name.
		m_pCtx->BindBuffer( int( m_nType ), nullptr );
		m_pPersistentBuf = nullptr;
	}
	if ( m_bPseudo )
	{
		free( m_pPseudoBuf );
		m_pPseudoBuf = m_pActualPseudoBuf = nullptr;
	}
	else
	{
		pGL->glDeleteBuffers( 1, &m_nHandle );
	}
	m_pCtx = nullptr;
	m_nHandle = 0;
}

uint32_t CGLMBuffer::GLTarget() const
{
	return s_Targets[m_nType];
}

void CGLMBuffer::Lock( const GLMBufferLockParams &params, uint8_t **ppAddress )
{
	if ( m_bMapped )
		Plin1_Fatal( LOG_RENDERSYSTEM, "CGLMBuffer::Lock: the buffer is locked already" );
	// In 64 bits: an offset near 4 GiB plus a size must not wrap into range.
	if ( params.m_nOffset >= m_nSize || uint64_t( params.m_nOffset ) + params.m_nSize > m_nSize )
	{
		Plin1_Fatal( LOG_RENDERSYSTEM, "CGLMBuffer::Lock: range %u + %u is outside the buffer of %u bytes", params.m_nOffset,
			params.m_nSize, m_nSize );
	}
	m_LockParams = params;
	m_pStaticBuffer = nullptr;
	// The range check above keeps this sum within 32 bits. With 1000 bytes, 900 + 100 passes, 900
	// + 101 does not, and offset 1000 is refused even for size 0.
	const uint32_t nStart = params.m_nOffset, nEnd = params.m_nOffset + params.m_nSize;
	GLEntryPoints_t *pGL = GLMGL();
	uint8_t *pAddress = nullptr;
	// Pinned memory is handed out front to back: with 4096 bytes and 4000 used, a lock of 96 fits
	// and one of 97 goes on to the next path.
	GLMPinnedMemory_t *pPinned = m_bDynamic && pGL->m_bHave_GL_AMD_pinned_memory ? m_pCtx->GetCurPinnedMemory() : nullptr;

	if ( m_bPseudo )
	{
		if ( params.m_bDiscard )
			++m_nRevision;
		pAddress = m_pActualPseudoBuf + params.m_nOffset;
		m_nLastLockPath = kGLMLockPseudo;
	}
	else if ( pPinned && pPinned->m_nSize - pPinned->m_nUsed >= params.m_nSize )
	{
		if ( params.m_bDiscard )
			++m_nRevision;
		m_nDirtyRangeStart = nStart;
		m_nDirtyRangeEnd = nEnd;
		m_nPinnedMemoryOfs = int32_t( pPinned->m_nUsed );
		pAddress = pPinned->m_pBase + pPinned->m_nUsed;
		pPinned->m_nUsed += params.m_nSize;
		m_nLastLockPath = kGLMLockPinned;
	}
	else if ( ( params.m_bDiscard || params.m_bNoOverwrite ) && params.m_nSize <= GLM_STAGING_AREA_SIZE )
	{
		// New storage is asked for just when the hint chosen by gl_bufmode differs from m_nUsage:
		// with gl_bufmode 1, while m_nUsage is GL_STATIC_DRAW.
		if ( params.m_bDiscard && OrphanUsage() != m_nUsage )
		{
			m_pCtx->BindBuffer( int( m_nType ), this );
			pGL->glBufferData( GLTarget(), m_nSize, nullptr, OrphanUsage() );
			++m_nRevision;
		}
		m_nDirtyRangeStart = nStart;
		m_nDirtyRangeEnd = nEnd;
		// The caller writes from the start of the area whatever the offset; Unlock applies
		// m_nDirtyRangeStart when it uploads. The next staged lock of the same kind reuses this
		// memory, so this one must be unlocked before that.
		m_pStaticBuffer = s_pStagingAreas[m_nType];
		pAddress = m_pStaticBuffer;
		m_nLastLockPath = kGLMLockStaging;
	}
	else
	{
		m_pCtx->BindBuffer( int( m_nType ), this );
		if ( params.m_bDiscard )
		{
			m_nUsage = OrphanUsage();
			// Null data gives the buffer fresh storage, so the mapping need not wait for draws
			// that still read the old contents.
			pGL->glBufferData( GLTarget(), m_nSize, nullptr, m_nUsage );
			++m_nRevision;
		}
		m_bEnableAsyncMap = params.m_bNoOverwrite;
		if ( pGL->m_bHave_GL_ARB_map_buffer_range )
		{
			GLbitfield access = GL_MAP_WRITE_BIT;
			if ( params.m_bDiscard )
				access |= GL_MAP_INVALIDATE_BUFFER_BIT;
			if ( m_bEnableAsyncMap )
				access |= GL_MAP_UNSYNCHRONIZED_BIT;
			if ( m_bEnableExplicitFlush )
				access |= GL_MAP_FLUSH_EXPLICIT_BIT;
			pAddress = static_cast<uint8_t *>( pGL->glMapBufferRange( GLTarget(), params.m_nOffset, params.m_nSize, access ) );
		}
		else
		{
			// This call maps the whole buffer, so the offset is added by hand; glMapBufferRange
			// already starts at it. A failed mapping stays null.
			pAddress = static_cast<uint8_t *>( pGL->glMapBuffer( GLTarget(), GL_WRITE_ONLY ) );
			if ( pAddress )
				pAddress += params.m_nOffset;
		}
		m_nDirtyRangeStart = nStart;
		m_nDirtyRangeEnd = nEnd;
		m_nLastLockPath = kGLMLockMapped;
	}
	m_bMapped = 1;
	m_pLastMappedAddress = pAddress;
	*ppAddress = pAddress;
}

void CGLMBuffer::Unlock( int nBytesWritten, const void *pSource )
{
	if ( !m_bMapped )
		Plin1_Fatal( LOG_RENDERSYSTEM, "CGLMBuffer::Unlock: the buffer is not locked" );
	if ( nBytesWritten < -1 || ( nBytesWritten >= 0 && uint32_t( nBytesWritten ) > m_LockParams.m_nSize ) )
	{
		Plin1_Fatal( LOG_RENDERSYSTEM, "CGLMBuffer::Unlock: %d bytes written into a lock of %u", nBytesWritten,
			m_LockParams.m_nSize );
	}
	// A count of -1 means the whole lock: after a lock of 256 bytes, -1 gives 256, 0 gives none
	// and 257 has been refused above.
	const uint32_t n = nBytesWritten < 0 ? m_LockParams.m_nSize : uint32_t( nBytesWritten );
	GLEntryPoints_t *pGL = GLMGL();

	if ( m_nPinnedMemoryOfs >= 0 )
	{
		if ( n > 0 )
		{
			if ( pSource )
				memcpy( m_pLastMappedAddress, pSource, n );
			m_pCtx->BindBuffer( int( m_nType ), this );
			pGL->glCopyBufferSubData( GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, GLTarget(), m_nPinnedMemoryOfs, m_nDirtyRangeStart, n );
		}
		// Back to -1, since 0 is a valid offset; otherwise the next Unlock would take this branch
		// again.
		m_nPinnedMemoryOfs = -1;
	}
	else if ( m_pStaticBuffer )
	{
		if ( n > 0 )
		{
			m_pCtx->BindBuffer( int( m_nType ), this );
			// With pSource the bytes go straight from the caller to GL and the staging area is not
			// read.
			const uint8_t *pFrom = pSource ? static_cast<const uint8_t *>( pSource ) : m_pStaticBuffer;
			// The last piece is what is left: were the limit 4, then 10 bytes would go as 4, 4 and
			// 2.
			for ( uint32_t nDone = 0; nDone < n; )
			{
				const uint32_t nPiece = std::min( n - nDone, GLM_STAGING_UPLOAD_PIECE );
				pGL->glBufferSubData( GLTarget(), GLintptr( m_nDirtyRangeStart ) + nDone, nPiece, pFrom + nDone );
				nDone += nPiece;
			}
		}
		m_pStaticBuffer = nullptr;
	}
	else if ( !m_bPseudo )
	{
		if ( pSource && m_pLastMappedAddress )
			memcpy( m_pLastMappedAddress, pSource, n );
		m_pCtx->BindBuffer( int( m_nType ), this );
		// Flushing must come before the unmap, or the written bytes are undefined in GL, and
		// before the range is reset, because FlushRange subtracts its start.
		if ( m_bEnableExplicitFlush )
			FlushRange( m_nDirtyRangeStart, n );
		m_nDirtyRangeStart = m_nDirtyRangeEnd = 0;
		pGL->glUnmapBuffer( GLTarget() );
	}
	else if ( pSource )
	{
		memcpy( m_pLastMappedAddress, pSource, n );
	}
	m_bMapped = 0;
}

void CGLMBuffer::FlushRange( uint32_t nOffset, uint32_t nSize )
{
	if ( m_pStaticBuffer || m_bPseudo || !GLMGL()->m_bHave_GL_ARB_map_buffer_range )
		return;
	// GL counts this offset from the start of the mapping, not of the buffer: a lock at 256
	// flushed from 256 passes 0.
	GLMGL()->glFlushMappedBufferRange( GLTarget(), GLintptr( nOffset ) - GLintptr( m_nDirtyRangeStart ), nSize );
}

// ---- layout ----

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct GLMBufferLayoutCheck
{
	static_assert( offsetof( GLMBufferLockParams, m_nSize ) == 4 && offsetof( GLMBufferLockParams, m_bNoOverwrite ) == 8 );
	// 4 + 4 + 1 + 1 bytes and 2 of padding make 12, which puts m_nUsage at 92, right after
	// m_LockParams at 80.
	static_assert( offsetof( GLMBufferLockParams, m_bDiscard ) == 9 && sizeof( GLMBufferLockParams ) == 12 );

	static_assert( offsetof( CGLMBuffer, m_nType ) == 8 && offsetof( CGLMBuffer, m_nAllocatedSize ) == 16 );
	static_assert( offsetof( CGLMBuffer, m_nHandle ) == 20 && offsetof( CGLMBuffer, m_nRevision ) == 24 );
	static_assert( offsetof( CGLMBuffer, m_bEnableAsyncMap ) == 28 && offsetof( CGLMBuffer, m_bMapped ) == 30 );
	static_assert( offsetof( CGLMBuffer, m_nDirtyRangeStart ) == 32 && offsetof( CGLMBuffer, m_pLastMappedAddress ) == 40 );
	static_assert( offsetof( CGLMBuffer, m_nPinnedMemoryOfs ) == 48 && offsetof( CGLMBuffer, m_bPseudo ) == 52 );
	static_assert( offsetof( CGLMBuffer, m_pPseudoBuf ) == 56 && offsetof( CGLMBuffer, m_pActualPseudoBuf ) == 64 );
	static_assert( offsetof( CGLMBuffer, m_pStaticBuffer ) == 72 && offsetof( CGLMBuffer, m_LockParams ) == 80 );
	static_assert( offsetof( CGLMBuffer, m_nUsage ) == 92 && offsetof( CGLMBuffer, m_pPersistentBuf ) == 96 );
	static_assert( offsetof( CGLMBuffer, m_bDynamic ) == 104 );
};
#pragma GCC diagnostic pop
