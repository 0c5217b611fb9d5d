/*
 * Attaches GL texture objects to the slots of a chunked texture table and keeps their reference
 * counts and resident byte totals in step. A specification becomes an object in
 * ComputeTextureObject, SetTextureBits queues its texels, and SetGLObject moves the reference into
 * the record, from where ReleaseGLObjects later gives it up through a queued release. Textures
 * without bits show a shared built-in or, in the newer manager, a pooled object filled from their
 * small fallback bits. Record changes run under the write lock, while binds claim pool entries
 * under the read lock with atomics. Host threads record commands instead of calling GL.
 */
#include "gl/texturemanagergl.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmformats.h"
#include "gl/mobl/glmtex.h"
#include "gl/rendercommandsgl.h"
#include "gl/rendercontextgl.h"
#include "gl/rendercontextptr.h"
#include "image/imageconvert.h"
#include "image/imageformat.h"
#include "plin0/dbg.h"
#include "plin0/hangwatchdog.h"
#include "plin0/platform.h"
#include "plin0/logging.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/colorformatbase.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/rendersystemlog.h"
#include "resourcefile/resourcetype.h"

CTextureManagerGL *g_pTextureManagerGL = nullptr;

// The order of the tests decides: a volume flag wins over the others, and the cube test comes
// before the array test because a cube array carries both flags. Cube plus array gives
// TEXTURE_KIND_CUBE_ARRAY, array alone TEXTURE_KIND_2D_ARRAY.
int TextureKindOfFlags( uint32_t nFlags )
{
	if ( nFlags & TSPEC_VOLUME_TEXTURE )
		return TEXTURE_KIND_VOLUME;
	if ( nFlags & TSPEC_CUBE_TEXTURE )
		return ( nFlags & TSPEC_TEXTURE_ARRAY ) ? TEXTURE_KIND_CUBE_ARRAY : TEXTURE_KIND_CUBE;
	if ( nFlags & TSPEC_TEXTURE_ARRAY )
		return TEXTURE_KIND_2D_ARRAY;
	return TEXTURE_KIND_2D;
}

uint32_t ReflectivityTexel( uint8_t nCode )
{
	uint32_t n = 0;
	for ( int c = 0; c < 4; ++c )
		n |= uint32_t( UnpackReflectivityByte( nCode, c ) * 255.0f + 0.5f ) << ( 8 * c );
	return n;
}

// Bit 2 of a coordinate flips every four texels, which makes cells of 4 x 4 x 4. At (0,0,0) both
// sides are 0 and the texel is opaque black; at (4,0,0) they differ and it is magenta; at (4,0,4)
// they agree again and it is black.
uint32_t CheckerboardTexel( int x, int y, int z )
{
	return ( ( x ^ y ) & 4 ) == ( z & 4 ) ? 0xFF000000u : 0xFFFF00FFu;
}

namespace
{
uint32_t ObjectHeader( RenderCommandOpcode_t op )
{
	return RenderCommandHeader( op );
}

template <class T>
T AtomicExchange( T *p, T v )
{
	// Acquire makes the contents of an entry claimed by another thread visible here, and release
	// publishes this thread's earlier writes to whoever reads the slot next.
	return __atomic_exchange_n( p, v, __ATOMIC_ACQ_REL );
}
} // namespace

// ---------------------------------------------------------------------------
// Life

CTextureManagerGL::CTextureManagerGL( CRenderDeviceBase *pDevice, const CColorFormatBase *pFormats, TextureGLContextSource_t pfnContext )
	: m_pDevice( pDevice ), m_pFormats( pFormats ), m_pfnContext( pfnContext )
{
	// The manager built last owns the global; the destructor clears it only while it still points
	// to the manager being destroyed.
	g_pTextureManagerGL = this;
}

CTextureManagerGL::~CTextureManagerGL()
{
	ReleaseFallbackTextures();
	if ( g_pTextureManagerGL == this )
		g_pTextureManagerGL = nullptr;
	// Has to come before the held list is emptied and outside its mutex: without a context
	// DeferRelease puts the pool's objects on that very list, and it takes the mutex itself.
	DrainFallbackPool( true );
	// Nothing can record any more: what is still held goes now.
	AUTO_LOCK( m_HeldMutex );
	for ( CGLMTex *p : m_HeldReleases )
		p->Release();
	m_HeldReleases.RemoveAll();
}

void CTextureManagerGL::Shutdown()
{
	ReleaseFallbackTextures();
	CTextureManagerBase::Shutdown();
}

// May run more than once, as Shutdown and the destructor both call it: a dropped pointer is nulled
// and skipped next time. Textures that still show a built-in hold a reference of their own from
// ShareGLObject, so the GL object outlives its record here.
void CTextureManagerGL::ReleaseFallbackTextures()
{
	CTextureWriteLockScope lock( this );
	auto drop = [this]( CTextureBase *&p ) {
		if ( !p )
			return;
		// The objects go before the slot, because ReleaseGLObjects finds them through the slot and
		// returns at once when the handle is invalid.
		ReleaseGLObjects( p );
		StaticFreeTextureSlot( p );
		delete p;
		p = nullptr;
	};
	for ( int k = 0; k < TEXTURE_KIND_COUNT; ++k )
	{
		drop( m_pErrorTextures[k] );
		for ( auto &row : m_pReflectivityTextures )
			drop( row[k] );
	}
}

// ---------------------------------------------------------------------------
// GL objects

void CTextureManagerGL::ComputeTextureObject( GLTextureObject_t *pOut, const TextureSpecification_t &specIn )
{
	// Works on a copy that ends up in pOut with the device format and the clamped size. The result
	// describes what was made, not what was asked for, and SetTextureBits compares the two to
	// decide whether the bits need conversion.
	TextureSpecification_t spec = specIn;
	const ImageFormat nFormat = ImageFormat( spec.m_nImageFormat );
	const ImageFormatDesc *pDesc = GetImageFormatDesc( nFormat );
	// A depth format without the render target flag is not refused: the flag is added, and the
	// format lookup and the layout below then treat it as a render target.
	if ( !( spec.m_nFlags & TSPEC_RENDER_TARGET ) && ( pDesc->m_nFlags & IMAGE_FORMAT_FLAG_DEPTH ) )
	{
		Log_Warning( LOG_RENDERSYSTEM, "CTextureManagerGL::ComputeTextureObject: Tried to create a depth-stencil texture which is *not* a render target!\n" );
		spec.m_nFlags |= TSPEC_RENDER_TARGET;
	}
	const bool bVertex = spec.m_nFlags & TSPEC_VERTEX_TEXTURE;
	const bool bFilterableOnly = !( spec.m_nFlags & TSPEC_UNFILTERABLE_OK );
	const bool bSampleable = spec.m_nFlags & TSPEC_RENDER_TARGET_SAMPLEABLE;
	const bool bRenderTarget = spec.m_nFlags & TSPEC_RENDER_TARGET;

	ImageFormat nDevice = nFormat;
	if ( m_pFormats )
	{
		// The first lookup insists on a filterable format unless the caller waived that. An answer
		// of -1 or 255 counts as no entry and leads to a second lookup without the demand. With no
		// format table the requested format is used as it is.
		nDevice = m_pFormats->GetTableEntry( nFormat, bRenderTarget, bVertex, bFilterableOnly );
		if ( int( nDevice ) == -1 || int( nDevice ) == 255 )
			nDevice = m_pFormats->GetTableEntry( nFormat, bRenderTarget, bVertex, false );
	}

	int nWidth = spec.m_nWidth, nHeight = spec.m_nHeight, nMips = spec.m_nNumMipLevels;
	// Only plain sampled textures shrink to the maximum resolution. Render targets, volumes and
	// textures flagged against level-of-detail reduction keep the size they were asked for.
	if ( !bRenderTarget && !( spec.m_nFlags & TSPEC_VOLUME_TEXTURE ) && !( spec.m_nFlags & TSPEC_NO_LOD ) )
		ClampTextureDimensionsToMax( nWidth, nHeight, nMips, MaxTextureResolution(), &nWidth, &nHeight, &nMips );
	nMips &= 0xFF;
	spec.m_nWidth = uint16_t( nWidth );
	spec.m_nHeight = uint16_t( nHeight );
	spec.m_nNumMipLevels = uint16_t( nMips );
	spec.m_nImageFormat = int32_t( nDevice );

	const int nSamples = MultisampleTypeToSampleCount( spec.m_nCreatorValue );
	GLMTexLayoutKey key{};
	key.m_nZSize = 1;
	// Same precedence as TextureKindOfFlags. The Z size is the depth of a volume, the layer count
	// of an array, or layers times six for a cube array, so two cubes give 12. A multisampled
	// texture gets the multisample target only when it is sampleable; otherwise it stays
	// GL_TEXTURE_2D and the samples are carried by the key's flag and count.
	if ( spec.m_nFlags & TSPEC_VOLUME_TEXTURE )
	{
		key.m_nTexGLTarget = GL_TEXTURE_3D;
		key.m_nZSize = spec.m_nDepth;
	}
	else if ( spec.m_nFlags & TSPEC_CUBE_TEXTURE )
	{
		if ( spec.m_nFlags & TSPEC_TEXTURE_ARRAY )
		{
			key.m_nTexGLTarget = GL_TEXTURE_CUBE_MAP_ARRAY;
			key.m_nZSize = spec.m_nDepth * 6;
		}
		else
			key.m_nTexGLTarget = GL_TEXTURE_CUBE_MAP;
	}
	else if ( spec.m_nFlags & TSPEC_TEXTURE_ARRAY )
	{
		key.m_nTexGLTarget = GL_TEXTURE_2D_ARRAY;
		key.m_nZSize = spec.m_nDepth;
	}
	else
		key.m_nTexGLTarget = nSamples && bSampleable ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
	key.m_nTexFormat = int32_t( nDevice );
	key.m_nXSize = nWidth;
	key.m_nYSize = nHeight;
	key.m_nNumLevels = nMips;
	if ( nMips > 1 )
		key.m_nTexFlags |= kGLMTexMipped;
	if ( spec.m_nFlags & TSPEC_TEXTURE_GEN_MIP_MAPS )
		key.m_nTexFlags |= kGLMTexMippedAuto;
	if ( bSampleable )
		key.m_nTexFlags |= kGLMTexSampleableRT;
	if ( nSamples )
	{
		key.m_nTexFlags |= kGLMTexMultisampled;
		key.m_nTexSamples = uint64_t( nSamples );
	}
	bool bSurface = false;
	// Depth is judged by the device format, which may differ from the requested one. A target that
	// cannot be sampled is marked as a surface, and SetTextureBits refuses to upload into it.
	if ( GetImageFormatDesc( nDevice )->m_nFlags & IMAGE_FORMAT_FLAG_DEPTH )
	{
		key.m_nTexFlags |= kGLMTexIsStencil | kGLMTexIsDepth;
		if ( bRenderTarget )
			key.m_nTexFlags |= kGLMTexRenderable;
		bSurface = !bSampleable;
	}
	else if ( bRenderTarget )
	{
		key.m_nTexFlags |= kGLMTexRenderable;
		bSurface = !bSampleable;
	}

	pOut->m_Spec = spec;
	// Only the low three bits are rewritten and the rest is read back from pOut, so the caller
	// must hand in an initialised object, as the value-initialised locals elsewhere are.
	pOut->m_nFlags = uint8_t( ( pOut->m_nFlags & ~7 ) | ( bSurface ? GLTEXTURE_OBJECT_SURFACE : 0 ) );
	// Without a context the specification is still filled in and the object pointer is null.
	// Callers carry on with that: the record describes the texture but has nothing to bind.
	GLMContext *pContext = Context();
	pOut->m_pTex = pContext ? pContext->NewTex( key, nullptr ) : nullptr;
	if ( !pContext )
	{
		Log_Warning( LOG_RENDERSYSTEM, "CTextureManagerGL::ComputeTextureObject: no GL context yet; the %dx%d texture has no GL object.\n", nWidth,
			nHeight );
		return;
	}
	if ( pOut->m_pTex )
	{
		// Storage is allocated by a queued command, so that the GL call happens on the render
		// thread and not on the host thread asking for the texture.
		RenderCmdTexture_t rec{ ObjectHeader( RENDER_CMD_ALLOCATE_TEXTURE_STORAGE ), 0, pOut->m_pTex };
		CRenderContextPtr context( m_pDevice );
		context.Record( rec );
	}
}

// Gives the record its slot, then either shows fallback bits (bDropBits) or makes an object of the
// texture's own, whose texels are undefined until an upload. On false nothing was attached and the
// caller still owns pTexture and deletes it. A missing GL object is no failure.
bool CTextureManagerGL::CreateTextureObject( CTextureBase *pTexture, const TextureCreationInfo_t &info, uint32_t nStreamToken,
	ResourceBindingBase_t *pHandle, bool bDropBits )
{
	// SetGLObject and ReleaseGLObjects take this lock again while it is held here, so the lock
	// must stay re-enterable by its owner.
	CTextureWriteLockScope lock( this );
	if ( !InitTextureRecord( pTexture, info, nStreamToken, pHandle ) )
		return false;
	if ( bDropBits )
	{
		DropTextureBits( pTexture );
		return true;
	}
	GLTextureObject_t object{};
	ComputeTextureObject( &object, ChunkOf( pTexture )->m_FullSpec[SlotOf( pTexture )] );
	SetGLObject( pTexture, object );
	return true;
}

// Takes over the reference in object and nulls it. The order matters: the old object is released
// while the record still has the old specification, so the right number of bytes is counted off,
// and AddResidentMemory runs after the new specification is written, so it counts the new size.
void CTextureManagerGL::SetGLObject( CTextureBase *pTexture, GLTextureObject_t &object )
{
	CTextureWriteLockScope lock( this );
	ReleaseGLObjects( pTexture );
	CTextureInfoChunkBase *c = ChunkOf( pTexture );
	const int s = SlotOf( pTexture );
	__atomic_store_n( &c->m_pGLFallback[s], static_cast<void *>( object.m_pTex ), __ATOMIC_RELEASE );
	c->m_ResidentSpec[s] = object.m_Spec;
	c->m_nFlags[s] = uint8_t( ( c->m_nFlags[s] & ~TEXFLAG_FALLBACK_ONLY ) | TEXFLAG_RESIDENT );
	AddResidentMemory( pTexture );
	object.m_pTex = nullptr;   // the reference moved into the record
}

// A borrowed view: no reference is added, so the result is good only while the record keeps its
// object, unless the caller is taking that reference over as ReleaseGLObjects does.
void CTextureManagerGL::ReadTextureObject( CTextureBase *pTexture, GLTextureObject_t *pOut ) const
{
	CTextureInfoChunkBase *c = ChunkOf( pTexture );
	const int s = SlotOf( pTexture );
	pOut->m_Spec = c->m_ResidentSpec[s];
	pOut->m_pTex = static_cast<CGLMTex *>( c->m_pGLFallback[s] );
	pOut->m_nFlags = 0;
}

// Returns a borrowed pointer to what the texture shows now, be it its own object, a shared
// built-in or a pooled one. Null means no texture, no slot or no object.
CGLMTex *CTextureManagerGL::BoundObject( const CTextureBase *pTexture ) const
{
	if ( !pTexture || pTexture->GetHandle() == INVALID_TEXTURE_HANDLE )
		return nullptr;
	return static_cast<CGLMTex *>( ChunkOf( pTexture )->m_pGLFallback[SlotOf( pTexture )] );
}

CGLMTex *CTextureManagerGL::BoundObjectOfHandle( const ResourceBindingBase_t *pHandle ) const
{
	return BoundObject( TextureOfHandle( pHandle ) );
}

// Empties both fields of the slot: m_pGLTexture, which holds null, the marker 1 or a pool entry,
// and m_pGLFallback, which holds the object shown along with one reference. Flags and
// specification are left for the caller to rewrite.
void CTextureManagerGL::ReleaseGLObjects( CTextureBase *pTexture )
{
	CTextureWriteLockScope lock( this );
	if ( pTexture->GetHandle() == INVALID_TEXTURE_HANDLE )
		return;   // no slot: nothing was ever attached (its handle would name another record)
	CTextureInfoChunkBase *c = ChunkOf( pTexture );
	const int s = SlotOf( pTexture );
	// The slot is taken first and whatever it held is handled: a pool entry in it goes back
	// to the pool even when the texture shows no object (nothing may be lost to a claim).
	void *pSlot = AtomicExchange<void *>( &c->m_pGLTexture[s], nullptr );
	// The marker 1 stands for a shared built-in and has no entry behind it. A real entry travels
	// back through the command queue, because commands queued earlier may still draw with its
	// object; handing it to another texture at once would change those draws.
	if ( pSlot && pSlot != reinterpret_cast<void *>( 1 ) )
	{
		RenderCmdObject_t<void> rec{ ObjectHeader( RENDER_CMD_RETURN_FALLBACK_OBJECT ), 0, pSlot };
		CRenderContextPtr context( m_pDevice );
		if ( !context.Record( rec ) )
			ReturnFallbackObject( pSlot );   // no render thread can be using it
	}
	if ( !c->m_pGLFallback[s] )
		return;
	// Fallback-only textures were never added to the resident total, as ShareGLObject and
	// SetFallbackTextureObject do not count them; subtracting here would throw the total off.
	if ( !( c->m_nFlags[s] & TEXFLAG_FALLBACK_ONLY ) )
		RemoveResidentMemory( pTexture );
	GLTextureObject_t object;
	ReadTextureObject( pTexture, &object );
	ReleaseTextureObject( object );
	__atomic_store_n( &c->m_pGLFallback[s], nullptr, __ATOMIC_RELEASE );
}

// Gives up the one reference the object holds. The pointer is nulled, so a second call does
// nothing.
void CTextureManagerGL::ReleaseTextureObject( GLTextureObject_t &object )
{
	if ( object.m_pTex )
		DeferRelease( object.m_pTex );
	object.m_pTex = nullptr;
	object.m_nFlags = uint8_t( object.m_nFlags & ~7 );
}

// Takes over one reference to pTex. It joins the end of the held list, which is then recorded from
// the front, so releases kept from earlier go first.
void CTextureManagerGL::DeferRelease( CGLMTex *pTex )
{
	CRenderContextPtr context( m_pDevice );
	AUTO_LOCK( m_HeldMutex );
	if ( !context )
	{
		// Freeing it here would run GL on a host thread: kept until something can record.
		m_HeldReleases.AddToTail( pTex );
		return;
	}
	m_HeldReleases.AddToTail( pTex );
	int nRecorded = 0;
	for ( ; nRecorded < m_HeldReleases.Count(); ++nRecorded )
	{
		RenderCmdDeferRelease_t rec{ ObjectHeader( RENDER_CMD_DEFER_RELEASE ), RENDER_DEFERRED_GLM_TEXTURE, m_HeldReleases[nRecorded],
			nullptr };
		if ( !context.Record( rec ) )
			break;
	}
	// Only what was recorded leaves the list. With four held and the third record refused, two are
	// removed and two wait for the next call.
	m_HeldReleases.RemoveMultipleFromHead( nRecorded );
}

int CTextureManagerGL::HeldReleaseCount()
{
	AUTO_LOCK( m_HeldMutex );
	return m_HeldReleases.Count();
}

// Shows pSource's object in pTexture under a reference of pTexture's own. When the source has no
// object, for instance a cube array kind the context does not support, pTexture ends up with none
// either.
void CTextureManagerGL::ShareGLObject( CTextureBase *pTexture, CTextureBase *pSource, bool bFallbackOnly )
{
	CTextureWriteLockScope lock( this );
	// A shared object shown already is given up too: overwriting it would keep its reference.
	ReleaseGLObjects( pTexture );
	CGLMTex *pSourceTex = BoundObject( pSource );
	if ( !pSourceTex )
		return;
	CTextureInfoChunkBase *c = ChunkOf( pTexture );
	const int s = SlotOf( pTexture );
	// One reference for each texture that shares lets ReleaseGLObjects treat shared and owned
	// objects alike.
	pSourceTex->AddRef();
	__atomic_store_n( &c->m_pGLFallback[s], static_cast<void *>( pSourceTex ), __ATOMIC_RELEASE );
	c->m_ResidentSpec[s] = ChunkOf( pSource )->m_ResidentSpec[SlotOf( pSource )];
	// The fallback-only flag is set in both cases, since it keeps the shared bytes out of the
	// resident total even when the texture also counts as resident.
	uint8_t nFlags = uint8_t( ( c->m_nFlags[s] & ~TEXFLAG_RESIDENT ) | TEXFLAG_FALLBACK_ONLY );
	if ( !bFallbackOnly )
		nFlags |= TEXFLAG_RESIDENT;   // the error texture of a failed load counts as resident
	c->m_nFlags[s] = nFlags;
	// The marker makes the slot look taken, so EnsureFallbackObject does not put a pool entry over
	// the built-in.
	__atomic_store_n( &c->m_pGLTexture[s], reinterpret_cast<void *>( 1 ), __ATOMIC_RELEASE );
}

// Leaves the state EnsureFallbackObject looks for: flagged fallback-only, with both object fields
// null. The next bind then claims a pool entry, so a texture that is not bound costs no GL object.
void CTextureManagerGL::DropToFallbackBits( CTextureBase *pTexture )
{
	CTextureWriteLockScope lock( this );
	ReleaseGLObjects( pTexture );
	CTextureInfoChunkBase *c = ChunkOf( pTexture );
	const int s = SlotOf( pTexture );
	c->m_ResidentSpec[s] = g_FallbackTextureSpec;
	__atomic_store_n( &c->m_pGLFallback[s], nullptr, __ATOMIC_RELEASE );
	c->m_nFlags[s] = uint8_t( ( c->m_nFlags[s] & ~TEXFLAG_RESIDENT ) | TEXFLAG_FALLBACK_ONLY );
	__atomic_store_n( &c->m_pGLTexture[s], nullptr, __ATOMIC_RELEASE );
}

// Returns true while the caller still owns pBits, which includes the cases where there is no
// object, context or memory to upload with. Once a streamed buffer has been queued without a copy
// it returns false, and the caller must not touch or free the buffer.
bool CTextureManagerGL::SetTextureBits( GLTextureObject_t &object, const TextureSpecification_t &spec, const void *pBits, uint32_t nBytes,
	bool bCopy, uint8_t nArgument )
{
	if ( object.m_nFlags & GLTEXTURE_OBJECT_SURFACE )
	{
		Plat_DebugString( "kanvagl: FIXME: Can't set texture bits of a D3D surface\n" );
		return false;
	}
	if ( !object.m_pTex || !pBits )
		return true;
	CRenderContextPtr context( m_pDevice );
	if ( !context )
		return true;
	const TextureSpecification_t &t = object.m_Spec;
	RenderCmdUploadTextureLevel_t rec{};
	rec.m_nHeader = ObjectHeader( RENDER_CMD_UPLOAD_TEXTURE_LEVEL );
	rec.m_nDataOwner = RENDER_TEXTURE_DATA_PER_FRAME;
	rec.m_pTexture = object.m_pTex;
	memcpy( rec.m_Specification, &t, sizeof( t ) );
	bool bCallerKeeps = true;
	// Same format, size and level count means the bytes already have the target's layout and can
	// be queued unchanged.
	if ( t.m_nImageFormat == spec.m_nImageFormat && t.m_nWidth == spec.m_nWidth && t.m_nHeight == spec.m_nHeight &&
		 t.m_nNumMipLevels == spec.m_nNumMipLevels )
	{
		if ( bCopy )
		{
			void *pCopy = m_pDevice->AllocPerFrameMemory( nBytes );
			if ( !pCopy )
				return true;
			memcpy( pCopy, pBits, nBytes );
			rec.m_pData = pCopy;
		}
		else
		{
			// Streamed bits: the render thread gives the buffer back to the file system.
			rec.m_nDataOwner = RENDER_TEXTURE_DATA_ASYNC_FILE_SYSTEM;
			rec.m_pData = pBits;
			bCallerKeeps = false;
		}
		rec.m_nDataSize = int32_t( nBytes );
	}
	else
	{
		// Another format (or a clamped size): the target's chain, level by level from the
		// top level the target keeps.
		const int nFaces = TextureSpecFaces( t ), nDepth = TextureSpecDepthArgument( t );
		const ImageFormat srcFormat = ImageFormat( spec.m_nImageFormat ), dstFormat = ImageFormat( t.m_nImageFormat );
		// The number of top levels the target lost to clamping. A 2048 source with 12 levels and a
		// 1024 target with 11 gives 1, so target level 0 is converted from source level 1.
		const int nSkip = spec.m_nNumMipLevels > t.m_nNumMipLevels ? spec.m_nNumMipLevels - t.m_nNumMipLevels : 0;
		const int64_t nSize = GetImageMemorySize64( t.m_nWidth, t.m_nHeight, nDepth, t.m_nNumMipLevels, dstFormat ) * nFaces;
		const int64_t nSourceSize = GetImageMemorySize64( spec.m_nWidth, spec.m_nHeight, TextureSpecDepthArgument( spec ),
										spec.m_nNumMipLevels, srcFormat ) * TextureSpecFaces( spec );
		// Sizes are computed in 64 bits so that a huge chain is caught here and not wrapped by the
		// 32-bit allocation. The source chain must fit in nBytes, or the conversion would read
		// past the end of pBits.
		if ( nSize <= 0 || nSize > 0x7FFFFFFF || nSourceSize > int64_t( nBytes ) )
		{
			Log_Warning( LOG_RENDERSYSTEM, "CTextureManagerGL::SetTextureBits: %u bytes do not hold the texture's levels; nothing uploaded.\n", nBytes );
			return true;
		}
		auto *pDest = static_cast<uint8_t *>( m_pDevice->AllocPerFrameMemory( uint32_t( nSize ) ) );
		if ( !pDest )
			return true;
		for ( int m = 0; m < t.m_nNumMipLevels; ++m )
		{
			// Each dimension stops at 1, so a 4 x 1 texture has a second level of 2 x 1.
			const int w = std::max( t.m_nWidth >> m, 1 ), h = std::max( t.m_nHeight >> m, 1 ), d = std::max( nDepth >> m, 1 );
			const int nSrc = GetMipByteOffset( spec.m_nWidth, spec.m_nHeight, TextureSpecDepthArgument( spec ), spec.m_nNumMipLevels, srcFormat,
				m + nSkip, TextureSpecFaces( spec ) );
			const int nDst = GetMipByteOffset( t.m_nWidth, t.m_nHeight, nDepth, t.m_nNumMipLevels, dstFormat, m, nFaces );
			// Slices and faces lie one after another, so a level is converted as a single tall
			// image: a 16 x 16 cube level becomes 16 x 96.
			ConvertImageBetweenFormats( static_cast<const uint8_t *>( pBits ) + nSrc, srcFormat, pDest + nDst, dstFormat, w, h * d * nFaces );
		}
		rec.m_pData = pDest;
		rec.m_nDataSize = int32_t( nSize );
	}
	rec.m_bFreeBackingCopy = nArgument;
	// The command never reached the queue, so nobody else will free the per-frame copy. A streamed
	// buffer simply stays with the caller, hence true.
	if ( !context.Record( rec ) )
	{
		if ( rec.m_nDataOwner == RENDER_TEXTURE_DATA_PER_FRAME )
			m_pDevice->FreePerFrameMemory( const_cast<void *>( rec.m_pData ) );
		return true;
	}
	return bCallerKeeps;
}

// ---------------------------------------------------------------------------
// The base's operations

CTextureBase *CTextureManagerGL::CreateTexture( const TextureCreationInfo_t &info, uint32_t nStreamToken, ResourceBindingBase_t *pHandle )
{
	// A new texture starts out on fallback bits; its own object arrives later through
	// PrepareTextureBits and HookUpDecodedBits.
	auto *pTexture = new CTextureGL;
	if ( !CreateTextureObject( pTexture, info, nStreamToken, pHandle, true ) )
	{
		delete pTexture;
		return nullptr;
	}
	return pTexture;
}

// Acts only when the release info answers 2, or when there is none; other answers are passed back
// with the texture untouched. Outstanding requests are abandoned and the objects released while
// the slot still exists, then the slot is freed and the record deleted.
int CTextureManagerGL::DestroyTexture( CTextureBase *pTexture, IResourceReleaseInfo *pInfo )
{
	const int nKind = pInfo ? pInfo->OwnsObject( pTexture ) : 2;
	if ( nKind == 2 && pTexture )
	{
		CTextureWriteLockScope lock( this );
		AbandonOutstandingStreamingRequest( pTexture );
		ReleaseGLObjects( pTexture );
		StaticFreeTextureSlot( pTexture );
		delete pTexture;
	}
	return nKind;
}

// Shows the error texture of the same kind and marks the texture resident. Without the resident
// flag IsStreamingDataLoaded would stay false and a waiter would never finish.
void CTextureManagerGL::OnTextureLoadFailed( CTextureBase *pTexture )
{
	CTextureWriteLockScope lock( this );
	const int nKind = TextureKindOfFlags( ChunkOf( pTexture )->m_FullSpec[SlotOf( pTexture )].m_nFlags );
	ShareGLObject( pTexture, m_pErrorTextures[nKind], false );
}

// Picks the one-texel built-in that matches the texture's reflectivity code and kind, so that a
// missing texture shows roughly its average colour.
void CTextureManagerGL::DropTextureBits( CTextureBase *pTexture )
{
	CTextureWriteLockScope lock( this );
	const TextureSpecification_t &full = ChunkOf( pTexture )->m_FullSpec[SlotOf( pTexture )];
	ShareGLObject( pTexture, m_pReflectivityTextures[full.m_nReflectivityCode][TextureKindOfFlags( full.m_nFlags )], true );
}

// Builds the object and queues its bits without touching the record, which goes on showing what it
// has. The reference waits in pOut until HookUpDecodedBits or ReleaseDecodedBits takes it; one of
// them must follow, or the object leaks.
bool CTextureManagerGL::PrepareTextureBits( DecodedTextureBits_t *pOut, CTextureBase *, const TextureSpecification_t &spec, void *pBits,
	uint32_t nBytes, bool bDecoded )
{
	GLTextureObject_t object{};
	ComputeTextureObject( &object, spec );
	// The bits are copied when they were decoded into memory of the caller's or when there is no
	// asynchronous file system to give the buffer back to.
	const bool bCallerKeeps = SetTextureBits( object, spec, pBits, nBytes, bDecoded || !g_pAsyncFileSystem, 0 );
	pOut->m_Spec = object.m_Spec;
	pOut->m_pBits = object.m_pTex;
	pOut->m_nFlags = object.m_nFlags & 7;
	return bCallerKeeps;
}

// The pointer is cleared before the reference moves on, so a later ReleaseDecodedBits on the same
// bits finds nothing to release twice.
void CTextureManagerGL::HookUpDecodedBits( CTextureBase *pTexture, DecodedTextureBits_t &decoded )
{
	GLTextureObject_t object{ decoded.m_Spec, static_cast<CGLMTex *>( decoded.m_pBits ), uint8_t( decoded.m_nFlags ) };
	decoded.m_pBits = nullptr;
	SetGLObject( pTexture, object );
}

void CTextureManagerGL::ReleaseDecodedBits( DecodedTextureBits_t &decoded )
{
	GLTextureObject_t object{ decoded.m_Spec, static_cast<CGLMTex *>( decoded.m_pBits ), uint8_t( decoded.m_nFlags ) };
	decoded.m_pBits = nullptr;
	ReleaseTextureObject( object );
}

// The stream count goes up before the request is queued, so the request is already counted when it
// is picked up.
void CTextureManagerGL::LoadStreamingData( ResourceBindingBase_t *pHandle, void *pSink )
{
	const char *pszName = pHandle && pHandle->m_pNameInfo && pHandle->m_pNameInfo->m_pszName ? pHandle->m_pNameInfo->m_pszName : "";
	Log_Detailed( LOG_RENDERSYSTEM, "TEXMAN: %s MarkTextureBitsLoadRequired (%.512s)\n", "LoadStreamingData", pszName );
	if ( CTextureBase *pTexture = TextureOfHandle( pHandle ) )
		IncrementOutstandingStreamCount( pTexture, static_cast<IResourceSystem *>( pSink ) );
	QueueStreamingRequest( pHandle, 0 );
}

// A handle without a texture counts as loaded, so nobody waits for something that cannot arrive.
// Otherwise the texture must be resident with no counted stream outstanding.
bool CTextureManagerGL::IsStreamingDataLoaded( ResourceBindingBase_t *pHandle )
{
	CTextureBase *pTexture = TextureOfHandle( pHandle );
	if ( !pTexture )
		return true;
	const uint8_t nFlags = ChunkOf( pTexture )->m_nFlags[SlotOf( pTexture )];
	if ( !( nFlags & TEXFLAG_RESIDENT ) )
		return false;
	return !( nFlags & TEXFLAG_STREAM_COUNTED );
}

// Finds only textures whose object came from outside, which GetSwapChainTexture marks; for others
// it returns null even though the handle has a texture.
CTextureBase *CTextureManagerGL::FindTextureEntry( ResourceBindingBase_t *pHandle )
{
	CTextureBase *pTexture = TextureOfHandle( pHandle );
	return pTexture && ( ChunkOf( pTexture )->m_nFlags[SlotOf( pTexture )] & TEXFLAG_CALLER_BITS ) ? pTexture : nullptr;
}

CTextureBase *CTextureManagerGL::GetFallbackTexture( int nKind )
{
	return nKind > 0 && nKind < TEXTURE_KIND_COUNT ? m_pErrorTextures[nKind] : nullptr;
}

// Unless bCreateOnly is set, an existing resource of that name is returned and info is ignored. If
// the lookup yields no handle, creation goes ahead. The write lock spans lookup and registration,
// so two threads here cannot both create the same name.
ResourceBindingBase_t *CTextureManagerGL::FindOrCreateTexture( const char *pszName, bool bCreateOnly, const TextureCreationInfo_t &info )
{
	CTextureWriteLockScope lock( this );
	if ( !bCreateOnly && g_pResourceSystem && g_pResourceSystem->ResourceExists( pszName ) )
	{
		if ( ResourceBindingBase_t *pHandle = g_pResourceSystem->GetResourceHandle( pszName, RESOURCE_TYPE_TEXTURE, 0 ) )
			return pHandle;
	}
	if ( ( info.m_nFlags & TSPEC_RENDER_TARGET ) &&
		 !( GetImageFormatDesc( ImageFormat( info.m_nImageFormat ) )->m_nFlags & IMAGE_FORMAT_FLAG_RENDER_TARGET ) )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Trying to create a render target with invalid image format %s\n",
			GetImageFormatDesc( ImageFormat( info.m_nImageFormat ) )->m_pName );
		return nullptr;
	}
	if ( !g_pResourceSystem )
	{
		Log_Error( LOG_RENDERSYSTEM, "FindOrCreateTexture: no resource system to register \"%s\" with.\n", pszName ? pszName : "" );
		return nullptr;
	}
	auto *pTexture = new CTextureGL;
	if ( !CreateTextureObject( pTexture, info, 0, nullptr, false ) )
	{
		delete pTexture;
		return nullptr;
	}
	ResourceBindingBase_t *pHandle = g_pResourceSystem->CreateManualResource( pszName, RESOURCE_TYPE_TEXTURE, pTexture, !bCreateOnly );
	// By now the texture has a slot and an object, so a refusal undoes both before the delete, in
	// the order DestroyTexture uses.
	if ( !pHandle )
	{
		Log_Error( LOG_RENDERSYSTEM, "FindOrCreateTexture: the resource system refused \"%s\".\n", pszName ? pszName : "" );
		ReleaseGLObjects( pTexture );
		StaticFreeTextureSlot( pTexture );
		delete pTexture;
		return nullptr;
	}
	pTexture->SetResourceHandle( pHandle );
	return pHandle;
}

// ---------------------------------------------------------------------------
// Built-in textures

CTextureGL *CTextureManagerGL::MakeBuiltInTexture( int nKind, int nSize, int nDepth, float r, float g, float b, const void *pBits,
	uint32_t nBytes )
{
	// The reverse of TextureKindOfFlags, indexed by kind: the entries must keep the order of the
	// kind constants. Entry 0 belongs to no kind of its own.
	static const uint32_t s_KindFlags[TEXTURE_KIND_COUNT] = { 0, 0, TSPEC_TEXTURE_ARRAY, TSPEC_VOLUME_TEXTURE, TSPEC_CUBE_TEXTURE,
		TSPEC_CUBE_TEXTURE | TSPEC_TEXTURE_ARRAY };
	TextureCreationInfo_t info;
	memset( static_cast<void *>( &info ), 0, offsetof( TextureCreationInfo_t, m_DataBlocks ) );
	info.m_nWidth = info.m_nHeight = uint16_t( nSize );
	info.m_nDepth = uint16_t( nDepth );
	info.m_nNumMipLevels = 1;
	info.m_nImageFormat = int32_t( ImageFormat::RGBA8888 );
	info.m_nFlags = TSPEC_VERTEX_TEXTURE | s_KindFlags[nKind];
	info.m_Reflectivity[0] = r;
	info.m_Reflectivity[1] = g;
	info.m_Reflectivity[2] = b;
	info.m_Reflectivity[3] = 1.0f;
	auto *pTexture = new CTextureGL;
	if ( !CreateTextureObject( pTexture, info, 0, nullptr, false ) )
	{
		delete pTexture;
		return nullptr;
	}
	GLTextureObject_t object;
	ReadTextureObject( pTexture, &object );
	object.m_Spec = ChunkOf( pTexture )->m_ResidentSpec[SlotOf( pTexture )];
	// Always uploads a copy, so the callers may pass a stack array or a local vector that is gone
	// before the render thread runs.
	SetTextureBits( object, ChunkOf( pTexture )->m_FullSpec[SlotOf( pTexture )], pBits, nBytes, true, 0 );
	return pTexture;
}

// Can be called again: the 2D entry of each row tells whether that row was made. Cube array
// entries stay null when the context lacks them, or when there is no context yet.
void CTextureManagerGL::CreateFallbackTextures()
{
	CTextureWriteLockScope lock( this );
	GLMContext *pContext = Context();
	const bool bCubeArrays = pContext && pContext->HasCubeMapArrays();
	if ( !m_pErrorTextures[TEXTURE_KIND_2D] )
	{
		CUtlVector<uint32_t> board;
		// One block of 32 x 32 x 32 texels serves all the kinds, each reading a prefix. A slice is
		// 4096 bytes, a cube takes the first six slices (24576) and the volume all 32 (131072).
		// Cube faces 4 and 5 show the inverted board, since their z has bit 2 set.
		board.SetCount( 32 * 32 * 32 );
		for ( int z = 0; z < 32; ++z )
			for ( int y = 0; y < 32; ++y )
				for ( int x = 0; x < 32; ++x )
					board[( z * 32 + y ) * 32 + x] = CheckerboardTexel( x, y, z );
		m_pErrorTextures[TEXTURE_KIND_2D] = MakeBuiltInTexture( TEXTURE_KIND_2D, 32, 1, 1, 0, 1, board.Base(), 4096 );
		m_pErrorTextures[TEXTURE_KIND_VOLUME] = MakeBuiltInTexture( TEXTURE_KIND_VOLUME, 32, 32, 1, 0, 1, board.Base(), 131072 );
		m_pErrorTextures[TEXTURE_KIND_CUBE] = MakeBuiltInTexture( TEXTURE_KIND_CUBE, 32, 1, 1, 0, 1, board.Base(), 24576 );
		m_pErrorTextures[TEXTURE_KIND_2D_ARRAY] = MakeBuiltInTexture( TEXTURE_KIND_2D_ARRAY, 32, 1, 1, 0, 1, board.Base(), 4096 );
		if ( bCubeArrays )
			m_pErrorTextures[TEXTURE_KIND_CUBE_ARRAY] = MakeBuiltInTexture( TEXTURE_KIND_CUBE_ARRAY, 32, 1, 1, 0, 1, board.Base(), 24576 );
	}
	for ( int c = 0; c < 256; ++c )
	{
		const uint8_t nCode = uint8_t( c );
		// Six equal texels, one for each cube face: cubes upload all 24 bytes, the other kinds the
		// first 4.
		uint32_t texels[6];
		for ( uint32_t &t : texels )
			t = ReflectivityTexel( nCode );
		const float r = UnpackReflectivityByte( nCode, 0 ), g = UnpackReflectivityByte( nCode, 1 ), b = UnpackReflectivityByte( nCode, 2 );
		CTextureBase **row = m_pReflectivityTextures[c];
		if ( row[TEXTURE_KIND_2D] )
			continue;
		row[TEXTURE_KIND_2D] = MakeBuiltInTexture( TEXTURE_KIND_2D, 1, 1, r, g, b, texels, 4 );
		row[TEXTURE_KIND_VOLUME] = MakeBuiltInTexture( TEXTURE_KIND_VOLUME, 1, 1, r, g, b, texels, 4 );
		row[TEXTURE_KIND_CUBE] = MakeBuiltInTexture( TEXTURE_KIND_CUBE, 1, 1, r, g, b, texels, 24 );
		row[TEXTURE_KIND_2D_ARRAY] = MakeBuiltInTexture( TEXTURE_KIND_2D_ARRAY, 1, 1, r, g, b, texels, 4 );
		if ( bCubeArrays )
			row[TEXTURE_KIND_CUBE_ARRAY] = MakeBuiltInTexture( TEXTURE_KIND_CUBE_ARRAY, 1, 1, r, g, b, texels, 24 );
	}
}

// Wraps a swap chain's target in a texture resource. An empty handle gets a new resource, and a
// handle already in use keeps its record and slot while the object is replaced, so holders of the
// handle see the new target after a resize.
void CTextureManagerGL::GetSwapChainTexture( ResourceBindingBase_t **ppHandle, const TextureCreationInfo_t &info, CGLMTex *pTex )
{
	CTextureWriteLockScope lock( this );
	CTextureBase *pTexture = TextureOfHandle( *ppHandle );
	if ( !pTexture )
	{
		if ( !g_pResourceSystem )
		{
			Log_Error( LOG_RENDERSYSTEM, "GetSwapChainTexture: no resource system to register the target with.\n" );
			return;
		}
		// Each target is a resource of its own: a record found by the shared name would
		// make a swap chain's colour and depth target one texture.
		auto *pNew = new CTextureGL;
		ResourceBindingBase_t *pHandle = g_pResourceSystem->CreateManualResource( "SwapChainTexture", RESOURCE_TYPE_TEXTURE, pNew, true );
		if ( !pHandle )
		{
			Log_Error( LOG_RENDERSYSTEM, "GetSwapChainTexture: the resource system refused the target.\n" );
			delete pNew;
			return;
		}
		*ppHandle = pHandle;
		pTexture = pNew;
	}
	else
	{
		// Given up while the record still describes it, so that its bytes are counted off.
		ReleaseGLObjects( pTexture );
	}
	TextureCreationInfo_t copy;
	memcpy( static_cast<void *>( &copy ), &info, offsetof( TextureCreationInfo_t, m_DataBlocks ) );
	copy.m_nPassThrough[1] = 4;
	copy.m_nPassThrough[2] = 0;
	// A live texture keeps its slot: a second one would leave the first live and unowned.
	if ( pTexture->GetHandle() != INVALID_TEXTURE_HANDLE )
		FillTextureRecord( pTexture, copy, 0, *ppHandle );
	else if ( !InitTextureRecord( pTexture, copy, 0, *ppHandle ) )
		return;
	// The caller keeps its own reference to pTex; this one belongs to the record and goes with
	// ReleaseGLObjects.
	if ( pTex )
		pTex->AddRef();
	GLTextureObject_t object{ ChunkOf( pTexture )->m_FullSpec[SlotOf( pTexture )], pTex, 0 };
	SetGLObject( pTexture, object );
	// Set after the record was filled and the object attached; SetGLObject changes only the
	// resident and fallback-only flags. FindTextureEntry depends on this mark.
	ChunkOf( pTexture )->m_nFlags[SlotOf( pTexture )] |= TEXFLAG_CALLER_BITS;
}

// ---------------------------------------------------------------------------
// The pool of fallback objects

namespace
{
// A texture's slot stores the address of the entry's m_pTex field, not of the entry, so the way
// back is to subtract the field's offset.
FallbackPoolEntry_t *EntryOfObjectField( void *p )
{
	return reinterpret_cast<FallbackPoolEntry_t *>( static_cast<uint8_t *>( p ) - offsetof( FallbackPoolEntry_t, m_pTex ) );
}

void LowerInUse( std::atomic<uint32_t> &n )
{
	// Held at 0: an entry given back twice must not make the count wrap.
	uint32_t nOld = n.load();
	while ( nOld && !n.compare_exchange_weak( nOld, nOld - 1 ) )
	{
	}
}
} // namespace

// Reuses a free entry if there is one and otherwise makes a new object, with no storage yet:
// FillFallbackTexture allocates that on the render thread. Returns null without a context or when
// the object cannot be made; the texture then stays bare and a later bind tries again.
FallbackPoolEntry_t *CTextureManagerGL::TakeFallbackEntry()
{
	// The cast needs the list link to be the entry's first member.
	if ( TSLNodeBase_t *pNode = m_FallbackPool.Pop() )
		return reinterpret_cast<FallbackPoolEntry_t *>( pNode );
	GLMContext *pContext = Context();
	if ( !pContext )
	{
		// The exchange lets just one thread log, however many binds arrive before the device is
		// built.
		if ( !m_bWarnedNoContext.exchange( true ) )
			Log_Warning( LOG_RENDERSYSTEM, "CTextureManagerGL: no GL context yet; textures show no fallback bits until the device is built.\n" );
		return nullptr;
	}
	// The format and size must match the bits FillFallbackTexture copies: 32 x 32 DXT5 texels,
	// which take 1024 bytes.
	GLMTexLayoutKey key{};
	key.m_nTexGLTarget = GL_TEXTURE_2D;
	key.m_nTexFormat = int32_t( ImageFormat::DXT5 );
	key.m_nTexFlags = kGLMTexMipped | kGLMTexSampleableRT;
	key.m_nTexSamples = 1;
	key.m_nXSize = g_FallbackTextureSpec.m_nWidth;
	key.m_nYSize = g_FallbackTextureSpec.m_nHeight;
	key.m_nZSize = 1;
	key.m_nNumLevels = g_FallbackTextureSpec.m_nNumMipLevels;
	CGLMTex *pTex = pContext->NewTex( key, nullptr );
	if ( !pTex )
	{
		Log_Warning( LOG_RENDERSYSTEM, "CTextureManagerGL: a fallback object could not be made.\n" );
		return nullptr;
	}
	auto *pEntry = new FallbackPoolEntry_t{ { nullptr }, pTex };
	// This list names free and taken entries alike, so that the final drain can also reach those
	// still held by textures.
	AUTO_LOCK( m_PoolMutex );
	m_PoolEntries.AddToTail( pEntry );
	return pEntry;
}

// Called at bind time. True means this very call installed an entry; a texture that is resident,
// already holds its entry or lost the race gives false. The cheap checks run without a lock and
// are repeated under the read lock, because the answer may have changed in between.
bool CTextureManagerGL::EnsureFallbackObject( ResourceBindingBase_t *pHandle, uint8_t nBindArgument )
{
	CTextureBase *pTexture = TextureOfHandle( pHandle );
	if ( !pTexture )
		return false;
	// Without the lock first: most textures bound are resident, or hold their entry already.
	uint32_t h = __atomic_load_n( &pTexture->m_nHandle, __ATOMIC_ACQUIRE );
	if ( TextureHandle_t( h ) == INVALID_TEXTURE_HANDLE || !Chunk( h ) )
		return false;
	if ( !( __atomic_load_n( &Chunk( h )->m_nFlags[TextureHandleSlot( h )], __ATOMIC_ACQUIRE ) & TEXFLAG_FALLBACK_ONLY ) )
		return false;
	bool bInstalled = false;
	if ( !__atomic_load_n( &Chunk( h )->m_pGLTexture[TextureHandleSlot( h )], __ATOMIC_ACQUIRE ) )
	{
		// The read side keeps compaction from moving the texture and the frame step from
		// changing its objects meanwhile; binds on other threads claim beside this one.
		const bool bLock = !IsWriteLockedByMe();
		// A thread that already holds the write lock skips the read lock, for which it would
		// otherwise wait on itself.
		if ( bLock )
			m_WriteLock.LockForRead();
		// Loaded again because compaction may have given the texture another slot before the lock
		// was taken; the first handle could now name a different texture.
		h = __atomic_load_n( &pTexture->m_nHandle, __ATOMIC_ACQUIRE );
		CTextureInfoChunkBase *c = Chunk( h );
		const int s = TextureHandleSlot( h );
		// Only a plain 2D texture shows a 2D object; the others share their kind's built-ins.
		if ( TextureHandle_t( h ) != INVALID_TEXTURE_HANDLE && c &&
			 ( __atomic_load_n( &c->m_nFlags[s], __ATOMIC_ACQUIRE ) & TEXFLAG_FALLBACK_ONLY ) &&
			 TextureKindOfFlags( c->m_FullSpec[s].m_nFlags ) == TEXTURE_KIND_2D && !__atomic_load_n( &c->m_pGLTexture[s], __ATOMIC_ACQUIRE ) )
		{
			if ( FallbackPoolEntry_t *pEntry = TakeFallbackEntry() )
			{
				// Counted before the claim is tried, so the losing path has to lower the count
				// again.
				++m_nPoolInUse;
				OnFallbackEntryTaken();
				void *pExpected = nullptr;
				// Of several threads binding the same texture, one finds the slot null and wins.
				// Only the winner goes on to attach the object and queue a fill, so references and
				// fills are not doubled.
				if ( __atomic_compare_exchange_n( &c->m_pGLTexture[s], &pExpected, static_cast<void *>( &pEntry->m_pTex ), false, __ATOMIC_ACQ_REL,
						 __ATOMIC_ACQUIRE ) )
				{
					SetFallbackTextureObject( pTexture, &pEntry->m_pTex );
					bInstalled = true;
				}
				else
				{
					// Another bind claimed the slot first: the surplus entry goes back.
					m_FallbackPool.Push( &pEntry->m_Link );
					LowerInUse( m_nPoolInUse );
				}
			}
		}
		if ( bLock )
			m_WriteLock.UnlockRead();
	}
	// Runs after the read lock is given back, and for any fallback-only texture, whether or not an
	// entry was installed.
	pTexture->ResourceDataHook( nBindArgument );
	return bInstalled;
}

// Takes the field address kept in the slot, not the entry. The object keeps its old texels; the
// next texture to claim the entry queues a fill over them.
void CTextureManagerGL::ReturnFallbackObject( void *pEntry )
{
	if ( !pEntry )
		return;
	m_FallbackPool.Push( &EntryOfObjectField( pEntry )->m_Link );
	LowerInUse( m_nPoolInUse );
}

// Taken entries plus free ones. The two are read one after the other, so the sum may be briefly
// off while other threads take or return entries.
uint32_t CTextureManagerGL::GetFallbackObjectCount() const
{
	return m_nPoolInUse.load() + uint32_t( int32_t( int16_t( m_FallbackPool.Count() ) ) );
}

// Frees the idle entries, or with bAlsoInUse the taken ones too. The latter is for the destructor
// alone: a texture that returned its entry afterwards would push deleted memory.
void CTextureManagerGL::DrainFallbackPool( bool bAlsoInUse )
{
	CUtlVector<FallbackPoolEntry_t *> freed;
	for ( TSLNodeBase_t *p = m_FallbackPool.DetachAll(); p; p = p->Next )
		freed.AddToTail( reinterpret_cast<FallbackPoolEntry_t *>( p ) );
	{
		AUTO_LOCK( m_PoolMutex );
		if ( bAlsoInUse )
		{
			// The full list already contains the entries just detached. It replaces them rather
			// than being added to them, which would free the idle ones twice.
			freed.Swap( m_PoolEntries );
			m_nPoolInUse = 0;
		}
		else
		{
			for ( FallbackPoolEntry_t *p : freed )
				m_PoolEntries.FindAndRemove( p );
		}
	}
	for ( FallbackPoolEntry_t *p : freed )
	{
		// Only the pool's own reference goes. A texture that shows the object or a fill still
		// waiting for it holds another, so the object lasts as long as they need it.
		if ( p->m_pTex )
			DeferRelease( p->m_pTex );
		delete p;
	}
}

// ---------------------------------------------------------------------------
// Fallback fills

void CFallbackFillList::Push( CGLMTex *pTex, const uint8_t *pBits )
{
	// Takes over the caller's reference to pTex but copies the bits, since the record may change
	// or move before the render thread drains the list. 1024 bytes are 8 x 8 blocks of 16. Null
	// bits are passed on, and the fill then only makes sure that storage exists.
	uint8_t *pCopy = nullptr;
	if ( pBits )
	{
		pCopy = new uint8_t[1024];
		memcpy( pCopy, pBits, 1024 );
	}
	m_List.PushItem( { pTex, pCopy } );
}

CFallbackFillList::~CFallbackFillList()
{
	// Fills that never ran still own a reference; Drain itself frees their copied bits.
	Drain( []( const FallbackFill_t &fill, void * ) {
		if ( fill.m_pTex )
			fill.m_pTex->Release();
	}, nullptr );
}

// Detaches the whole list at once, so fills pushed during the drain wait for the next one. The
// callback must give up the fill's reference and must not keep its bits, which are deleted as soon
// as it returns.
int CFallbackFillList::Drain( void ( *pfn )( const FallbackFill_t &fill, void *pContext ), void *pContext )
{
	CUtlVector<FallbackFill_t> fills;
	for ( auto *pNode = m_List.Detach(); pNode; )
	{
		// Read before the node is freed, after which its link is no longer valid.
		auto *pNext = static_cast<CTSList<FallbackFill_t>::Node_t *>( pNode->Next );
		fills.AddToTail( pNode->elem );
		m_List.FreeNode( pNode );
		pNode = pNext;
	}
	// The stack gives the newest first: walked backwards, the last fill of an object is applied last.
	for ( int i = fills.Count() - 1; i >= 0; --i )
	{
		pfn( fills[i], pContext );
		delete[] fills[i].m_pBits;
	}
	return fills.Count();
}

// Makes GL calls, so it belongs on the thread that owns the context. It consumes the fill's
// reference even when nothing is copied.
void FillFallbackTexture( const FallbackFill_t &fill )
{
	CGLMTex *pTex = fill.m_pTex;
	if ( !pTex )
		return;
	// Pool objects are made without storage, so the first fill of each allocates it.
	if ( !pTex->HasGLTexture() )
		pTex->AllocateGLStorage();
	const GLMTexLayoutKey &key = pTex->Layout()->m_Key;
	// The bits are 32 x 32 DXT5 blocks; for another format or a smaller object the copy would
	// write the wrong layout or past the locked level.
	if ( fill.m_pBits && key.m_nTexFormat == int32_t( ImageFormat::DXT5 ) && key.m_nXSize >= 32 && key.m_nYSize >= 32 )
	{
		GLMTexLockParams params{};
		params.m_pTex = pTex;
		params.m_nXMax = 32;
		params.m_nYMax = 32;
		params.m_nZMax = 1;
		uint8_t *pData = nullptr;
		int nRowPitch = 0, nSlicePitch = 0;
		pTex->Lock( &params, &pData, &nRowPitch, &nSlicePitch );
		// Copied row by row because the locked pitch may be wider than the 128 bytes of eight
		// blocks.
		for ( int nRow = 0; nRow < 8; ++nRow )   // eight rows of 4 x 4 blocks of 16 bytes
			memcpy( pData + size_t( nRow ) * size_t( nRowPitch ), fill.m_pBits + nRow * 128, 128 );
		pTex->Unlock( &params );
	}
	pTex->Release();
}

void CTextureManagerGL::FillFallbackTextures()
{
	const double flStart = Plat_FloatTime();
	const int n = m_FallbackFills.Drain( []( const FallbackFill_t &fill, void * ) { FillFallbackTexture( fill ); }, nullptr );
	if ( n > 0 )
		Log_Detailed( LOG_RENDERSYSTEM, "TEXTURESTREAMING: Filled %d fallback textures in %.3f ms\n", n, ( Plat_FloatTime() - flStart ) * 1000.0 );
}

// ---------------------------------------------------------------------------
// The newer manager

CTextureManagerGLNew *g_pTextureManagerGLNew = nullptr;

namespace
{
// The bind code calls a plain function, so the manager is looked up at each call; once it is gone
// the answer is false.
bool EnsureFallbackObjectHook( ResourceBindingBase_t *pHandle, uint8_t nBindArgument )
{
	CTextureManagerGLNew *pManager = __atomic_load_n( &g_pTextureManagerGLNew, __ATOMIC_ACQUIRE );
	return pManager && pManager->EnsureFallbackObject( pHandle, nBindArgument );
}
} // namespace

CTextureManagerGLNew::CTextureManagerGLNew( CRenderDeviceBase *pDevice, const CColorFormatBase *pFormats, TextureGLContextSource_t pfnContext )
	: CTextureManagerGL( pDevice, pFormats, pfnContext ), m_Helper( this )
{
	// The pointer is published before the hook is installed, and the destructor goes the other way
	// round, so an installed hook finds the manager.
	__atomic_store_n( &g_pTextureManagerGLNew, this, __ATOMIC_RELEASE );
	SetEnsureFallbackObjectHookGL( &EnsureFallbackObjectHook );
}

CTextureManagerGLNew::~CTextureManagerGLNew()
{
	if ( __atomic_load_n( &g_pTextureManagerGLNew, __ATOMIC_ACQUIRE ) == this )
	{
		SetEnsureFallbackObjectHookGL( nullptr );
		__atomic_store_n( &g_pTextureManagerGLNew, static_cast<CTextureManagerGLNew *>( nullptr ), __ATOMIC_RELEASE );
	}
	// Only idle entries go here. Those in use are left to the base destructor, which releases the
	// built-ins first and then drains everything.
	DrainFallbackPool( false );
}

bool CTextureManagerGLNew::Init( IResourceSystem *pResourceSystem )
{
	if ( !CTextureManagerGL::Init( pResourceSystem ) )
		return false;
	InitStreamingDefaults();
	return true;
}

void CTextureManagerGLNew::Shutdown()
{
	DrainFallbackPool( false );
	CTextureManagerGL::Shutdown();
}

// Unlike the base, this accepts a partly streamed texture: one dimension at full size or at the
// limit is enough. With a maximum of 4096 the limit is 512, so a 2048 texture counts as loaded at
// 512 but not at 256. Streams still outstanding do not matter.
bool CTextureManagerGLNew::IsStreamingDataLoaded( ResourceBindingBase_t *pHandle )
{
	CTextureBase *pTexture = TextureOfHandle( pHandle );
	if ( !pTexture || pTexture->GetHandle() == INVALID_TEXTURE_HANDLE )
		return true;
	CTextureInfoChunkBase *c = ChunkOf( pTexture );
	const int s = SlotOf( pTexture );
	if ( !( c->m_nFlags[s] & TEXFLAG_RESIDENT ) )
		return false;
	const int nLimit = std::min( MaxTextureResolution(), 512 );
	const TextureSpecification_t &res = c->m_ResidentSpec[s], &full = c->m_FullSpec[s];
	return res.m_nWidth == full.m_nWidth || res.m_nWidth >= nLimit || res.m_nHeight == full.m_nHeight || res.m_nHeight >= nLimit;
}

// A 2D texture drops to its own small fallback bits, which a bind makes visible. The other kinds
// cannot show a 2D object and share a one-texel built-in picked by brightness.
void CTextureManagerGLNew::DropTextureBits( CTextureBase *pTexture )
{
	CTextureWriteLockScope lock( this );
	CTextureInfoChunkBase *c = ChunkOf( pTexture );
	const int s = SlotOf( pTexture );
	const int nKind = TextureKindOfFlags( c->m_FullSpec[s].m_nFlags );
	if ( nKind == TEXTURE_KIND_2D )
	{
		DropToFallbackBits( pTexture );
		return;
	}
	const float *pRefl = c->m_Reflectivity[s];
	const float l = 0.3f * pRefl[0] + 0.59f * pRefl[1] + 0.11f * pRefl[2];
	// Clamped to 0 to 15 and rounded, so the index stays inside the first 16 rows. Pure green has
	// a luminance of 0.59, and 8.85 + 0.5 truncates to level 9.
	const int nLevel = l > 1.0f ? 15 : l < 0.0f ? 0 : int( l * 15.0f + 0.5f );
	ShareGLObject( pTexture, m_pReflectivityTextures[nLevel][nKind], true );
}

// Called by the bind that won the claim. It overwrites m_pGLFallback without a release, which
// relies on the field being null, as DropToFallbackBits leaves it. With the pool's own reference
// the object now has three holders: entry, texture and queued fill.
void CTextureManagerGLNew::SetFallbackTextureObject( CTextureBase *pTexture, void *pEntry )
{
	CGLMTex *pTex = *static_cast<CGLMTex **>( pEntry );
	CTextureInfoChunkBase *c = ChunkOf( pTexture );
	const int s = SlotOf( pTexture );
	if ( !pTex )
		return;
	pTex->AddRef();   // the bound object's reference
	__atomic_store_n( &c->m_pGLFallback[s], static_cast<void *>( pTex ), __ATOMIC_RELEASE );
	pTex->AddRef();   // the fill's
	m_FallbackFills.Push( pTex, c->m_FallbackBits[s] );
}

// The whole step holds the write lock, so binds that need a pool entry wait for it. The frame's
// request bits are cleared last, after the steps that may read them.
void CTextureManagerGLNew::UpdateStreaming( uint32_t )
{
	CHangWatchdogScope watchdog( "GL texture manager frame update" );
	CTextureWriteLockScope lock( this );
	ProcessStreamingRequests();
	m_Helper.Update( this );
	ClearFrameRequestBits();
}

// Walks the plan in order and shrinks or evicts until a limit is reached. Limits are tested after
// a texture has changed, so at least one change is made even with a limit of 0, and the last one
// may overshoot. Skipped entries do not count.
void CTextureManagerGLNew::RemoveMipLevelsForTextures( CUtlVector<TextureStreamingEntry_t> &plan, uint32_t nByteThrottle, int nCountThrottle,
	uint32_t nByteLimit, int *pnMipsRemoved, int *pnTexturesChanged, uint64_t *pnBytesFreed )
{
	CTextureWriteLockScope lock( this );
	int nMips = 0, nChanged = 0;
	uint64_t nFreed = 0;
	// Widened from a signed 32-bit value: the all-ones "unthrottled" never stops the walk.
	const uint64_t nThrottle = uint64_t( int64_t( int32_t( nByteThrottle ) ) );
	CRenderContextPtr context( m_pDevice );
	// Without a context nothing can be copied or released: every texture keeps what it shows.
	for ( int i = 0; context && i < plan.Count(); ++i )
	{
		const TextureStreamingEntry_t &e = plan[i];
		CTextureInfoChunkBase *c = Chunk( e.m_hTexture );
		const int s = TextureHandleSlot( e.m_hTexture );
		CTextureBase *pTexture = c ? c->m_pTexture[s] : nullptr;
		if ( !pTexture )
			continue;
		const bool bDrop = e.m_nFlags & STREAMING_ENTRY_DROP;
		if ( c->m_nFlags[s] & TEXFLAG_RESIDENT )
		{
			const int nResident = c->m_ResidentSpec[s].m_nNumMipLevels;
			if ( !bDrop )
			{
				if ( e.m_nTargetMips >= nResident )
					continue;
				const int d = nResident - e.m_nTargetMips;
				nFreed += RemoveTopMips( pTexture, context, d );
				nMips += d;
			}
			else
			{
				// Measured before the eviction, which replaces the resident specification. A
				// texture already on fallback bits counts as 1024 bytes, the size of its 32 x 32
				// DXT5 level.
				const uint64_t nBytes = ( ( c->m_nFlags[s] & TEXFLAG_FALLBACK_ONLY ) && c->m_pGLFallback[s] ) ? 1024
																											: TextureSpecByteSize( c->m_ResidentSpec[s] );
				EvictTexture( e.m_hTexture );
				nFreed += nBytes;
				nMips += nResident;
			}
		}
		else
		{
			if ( !bDrop )
				continue;
			// Not resident, so the texture counts as changed but adds no freed bytes or levels.
			EvictTexture( e.m_hTexture );
		}
		++nChanged;
		if ( nFreed > nThrottle || nFreed >= nByteLimit || nChanged >= nCountThrottle )
			break;
	}
	*pnMipsRemoved = nMips;
	*pnTexturesChanged = nChanged;
	*pnBytesFreed = nFreed;
}

// Replaces the object with one that lacks the n largest levels and queues a copy of the rest;
// returns the bytes saved. For 1024 x 1024 with 11 levels and n = 2 the new object is 256 x 256
// with 9 levels, and its level 0 comes from source level 2.
uint64_t CTextureManagerGLNew::RemoveTopMips( CTextureBase *pTexture, CRenderContextPtr &context, int n )
{
	CTextureWriteLockScope lock( this );
	CTextureInfoChunkBase *c = ChunkOf( pTexture );
	const int s = SlotOf( pTexture );
	const uint64_t nBefore = GetTextureMemorySize( pTexture );
	const TextureSpecification_t res = c->m_ResidentSpec[s];
	CGLMTex *pOld = static_cast<CGLMTex *>( c->m_pGLFallback[s] );
	// With no level left to keep, or no object to copy from, the texture is evicted outright and
	// its whole size reported.
	if ( n >= res.m_nNumMipLevels || !pOld )
	{
		EvictTexture( pTexture->GetHandle() );
		return nBefore;
	}
	TextureSpecification_t spec = res;
	spec.m_nWidth = uint16_t( std::max( res.m_nWidth >> n, 1 ) );
	spec.m_nHeight = uint16_t( std::max( res.m_nHeight >> n, 1 ) );
	spec.m_nNumMipLevels = uint16_t( res.m_nNumMipLevels - n );
	spec.m_nReflectivityCode = c->m_FullSpec[s].m_nReflectivityCode;
	GLTextureObject_t object{};
	ComputeTextureObject( &object, spec );
	if ( !object.m_pTex )
		return 0;
	// Both objects live until the copy has run: the old one's own release is recorded on
	// another list, which may run first.
	pOld->AddRef();
	object.m_pTex->AddRef();
	RenderCmdUploadTextureData_t rec{};
	rec.m_nHeader = ObjectHeader( RENDER_CMD_UPLOAD_TEXTURE_DATA );
	rec.m_pSource = pOld;
	rec.m_pDest = object.m_pTex;
	rec.m_nWidth = spec.m_nWidth;
	rec.m_nHeight = spec.m_nHeight;
	rec.m_nLevelCount = int32_t( spec.m_nNumMipLevels );
	rec.m_nFirstSourceLevel = uint32_t( n );
	const bool bCopied = context.Record( rec );
	// Recorded in the same context after the copy, so they balance the two references just added
	// only once the copy is done. If the record is refused, DeferRelease takes the reference over
	// and keeps it until it can be queued.
	for ( CGLMTex *p : { pOld, object.m_pTex } )
	{
		RenderCmdDeferRelease_t release{ ObjectHeader( RENDER_CMD_DEFER_RELEASE ), RENDER_DEFERRED_GLM_TEXTURE, p, nullptr };
		if ( !context.Record( release ) )
			DeferRelease( p );
	}
	if ( !bCopied )
	{
		// The smaller object would show no texels: the texture keeps its levels.
		ReleaseTextureObject( object );
		return 0;
	}
	SetGLObject( pTexture, object );
	// SetGLObject has rewritten the resident specification, so this measures the smaller object.
	// The comparison keeps the unsigned difference from wrapping should the new size not be
	// smaller.
	const uint64_t nAfter = GetTextureMemorySize( pTexture );
	return nBefore > nAfter ? nBefore - nAfter : 0;
}
