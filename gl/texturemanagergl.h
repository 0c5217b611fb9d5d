// The GL half of the texture manager: texture objects, the GL objects behind them and
// the built-in textures shown for textures without bits of their own.
//
// A texture's record holds its bound GL object (the CGLMTex that contexts bind, one
// reference) in the chunk's m_pGLFallback field and its fallback slot in m_pGLTexture:
// 0 none, 1 the bound object is shared and owned elsewhere, or a pool entry of the
// newer manager. Host threads never free a GL object: each reference they give up is
// recorded as a deferred release and dropped on the render thread. GL objects are made
// on the calling thread but get their storage and texels from recorded commands.
//
// Without a render context to record on (no render thread running yet or any more) a
// given-up reference is kept by the manager and recorded with the next release that
// finds a context, or dropped when the manager is destroyed.
#pragma once

#include <atomic>
#include <cstdint>

#include "plin0/threadtools.h"
#include "plin1/utlvector.h"
#include "rendercore/texturemanagerbase.h"

class CColorFormatBase;
class CGLMTex;
class CRenderDeviceBase;
class GLMContext;

class CTextureGL final : public CTextureBase
{
};

// Bits of GLTextureObject_t::m_nFlags.
enum : uint8_t
{
	GLTEXTURE_OBJECT_SURFACE = 2,   // a render target or depth texture that is not sampled: no bits can be set
};

struct GLTextureObject_t
{
	TextureSpecification_t m_Spec;   // what the GL object holds, after substitution and clamps
	CGLMTex *m_pTex;                 // one reference, or null
	uint8_t m_nFlags;
};

// Kinds of textures, the index of the built-in tables.
enum TextureKindGL_t
{
	TEXTURE_KIND_NONE = 0,
	TEXTURE_KIND_2D = 1,
	TEXTURE_KIND_2D_ARRAY = 2,
	TEXTURE_KIND_VOLUME = 3,
	TEXTURE_KIND_CUBE = 4,
	TEXTURE_KIND_CUBE_ARRAY = 5,
	TEXTURE_KIND_COUNT = 6,
};
int TextureKindOfFlags( uint32_t nSpecFlags );

// The reflectivity texel of a code, RGBA8888 as a little-endian word.
uint32_t ReflectivityTexel( uint8_t nCode );
// The error checkerboard's texel (x, y, z).
uint32_t CheckerboardTexel( int x, int y, int z );

// Where the manager finds the GLMContext that makes its GL objects (null: none yet).
typedef GLMContext *( *TextureGLContextSource_t )( CRenderDeviceBase *pDevice );

// A pooled fallback object of the newer manager, handed around as &m_pTex.
struct FallbackPoolEntry_t
{
	FallbackPoolEntry_t *m_pLink;
	CGLMTex *m_pTex;
};

class CTextureManagerGL;
// The module's GL texture manager (either kind), null when there is none.
extern CTextureManagerGL *g_pTextureManagerGL;

class CTextureManagerGL : public CTextureManagerBase
{
public:
	// pFormats: the device's colour-format table (null: image formats are used as they are).
	CTextureManagerGL( CRenderDeviceBase *pDevice, const CColorFormatBase *pFormats, TextureGLContextSource_t pfnContext );
	~CTextureManagerGL() override;

	// ---- The base's operations ----
	void Shutdown() override;
	void LoadStreamingData( ResourceBindingBase_t *pHandle, void *pSink ) override;
	bool IsStreamingDataLoaded( ResourceBindingBase_t *pHandle ) override;
	CTextureBase *CreateTexture( const TextureCreationInfo_t &info, uint32_t nStreamToken, ResourceBindingBase_t *pHandle ) override;
	int DestroyTexture( CTextureBase *pTexture, IResourceReleaseInfo *pInfo ) override;
	void OnTextureLoadFailed( CTextureBase *pTexture ) override;
	void DropTextureBits( CTextureBase *pTexture ) override;
	bool PrepareTextureBits( DecodedTextureBits_t *pOut, CTextureBase *pTexture, const TextureSpecification_t &spec, void *pBits,
		uint32_t nBytes, bool bDecoded ) override;
	void HookUpDecodedBits( CTextureBase *pTexture, DecodedTextureBits_t &decoded ) override;
	ResourceBindingBase_t *FindOrCreateTexture( const char *pszName, bool bCreateOnly, const TextureCreationInfo_t &info ) override;
	void ReleaseDecodedBits( DecodedTextureBits_t &decoded ) override;
	// The texture when it holds bits its creator gave (a swap chain's), else null.
	CTextureBase *FindTextureEntry( ResourceBindingBase_t *pHandle ) override;
	CTextureBase *GetFallbackTexture( int nKind ) override;

	// ---- GL objects of textures ----
	void ComputeTextureObject( GLTextureObject_t *pOut, const TextureSpecification_t &spec );
	// False (texture without a slot) when the table is full.
	bool CreateTextureObject( CTextureBase *pTexture, const TextureCreationInfo_t &info, uint32_t nStreamToken, ResourceBindingBase_t *pHandle,
		bool bDropBits );
	void SetGLObject( CTextureBase *pTexture, GLTextureObject_t &object );
	void ReleaseGLObjects( CTextureBase *pTexture );
	// A null source, or one without a bound object, leaves the texture with none.
	void ShareGLObject( CTextureBase *pTexture, CTextureBase *pSource, bool bFallbackOnly );
	void DropToFallbackBits( CTextureBase *pTexture );
	void ReleaseTextureObject( GLTextureObject_t &object );
	// Records the upload of a whole chain in spec's layout; answers whether the caller
	// still owns the bits (true unless they were handed over uncopied). bCopy: the bits
	// go away when this returns.
	bool SetTextureBits( GLTextureObject_t &object, const TextureSpecification_t &spec, const void *pBits, uint32_t nBytes, bool bCopy,
		uint8_t nArgument );
	void ReadTextureObject( CTextureBase *pTexture, GLTextureObject_t *pOut ) const;
	// The bound GL object of a texture (contexts bind it), or null.
	CGLMTex *BoundObject( const CTextureBase *pTexture ) const;
	CGLMTex *BoundObjectOfHandle( const ResourceBindingBase_t *pHandle ) const;

	// ---- Built-in textures, swap chains, pooled fallbacks ----
	// When the device has made its GLMContext: the error and reflectivity textures.
	void CreateFallbackTextures();
	CTextureBase *GetReflectivityTexture( uint8_t nCode, int nKind ) const
	{
		return nKind > 0 && nKind < TEXTURE_KIND_COUNT ? m_pReflectivityTextures[nCode][nKind] : nullptr;
	}
	// The texture of a swap chain's target: *pHandle made when null, then showing pTex.
	void GetSwapChainTexture( ResourceBindingBase_t **ppHandle, const TextureCreationInfo_t &info, CGLMTex *pTex );
	// The render thread's handler of a returned pooled fallback object.
	void ReturnFallbackObject( void *pEntry );
	uint32_t GetFallbackObjectCount() const;
	// References given up while no context could record their release.
	int HeldReleaseCount();

	CRenderDeviceBase *Device() const { return m_pDevice; }
	GLMContext *Context() const { return m_pfnContext ? m_pfnContext( m_pDevice ) : nullptr; }

protected:
	CTextureInfoChunkBase *ChunkOf( const CTextureBase *pTexture ) const { return Chunk( pTexture->m_nHandle ); }
	static int SlotOf( const CTextureBase *pTexture ) { return TextureHandleSlot( pTexture->m_nHandle ); }
	// Records the release of the references (held ones first); keeps them without a context.
	void DeferRelease( CGLMTex *pTex );
	void ReleaseFallbackTextures();
	CTextureGL *MakeBuiltInTexture( int nKind, int nWidth, int nDepth, float r, float g, float b, const void *pBits, uint32_t nBytes );

	CRenderDeviceBase *m_pDevice;
	const CColorFormatBase *m_pFormats;
	TextureGLContextSource_t m_pfnContext;
	CTextureBase *m_pErrorTextures[TEXTURE_KIND_COUNT] = {};
	CTextureBase *m_pReflectivityTextures[256][TEXTURE_KIND_COUNT] = {};

	CThreadFastMutex m_HeldMutex;
	CUtlVector<CGLMTex *> m_HeldReleases;

	// Pooled fallback objects back from the render thread (the newer manager's pool).
	CThreadFastMutex m_PoolMutex;
	CUtlVector<FallbackPoolEntry_t *> m_Pool;
	std::atomic<uint32_t> m_nPoolInUse{ 0 };
};

// The default manager. Its pool, luminance drops, streaming update and mip removal are
// not built yet: until they are it answers as the older manager.
class CTextureManagerGLNew final : public CTextureManagerGL
{
public:
	using CTextureManagerGL::CTextureManagerGL;
};
