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
#include <cstddef>
#include <cstdint>

#include "plin0/threadtools.h"
#include "plin1/tslist.h"
#include "plin1/utlvector.h"
#include "rendercore/texturemanagerbase.h"

class CColorFormatBase;
class CGLMTex;
class CRenderContextPtr;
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

// A pooled fallback object of the newer manager (a 32 x 32 DXT5 texture that shows one
// texture's own fallback bits), handed around as &m_pTex.
struct FallbackPoolEntry_t
{
	TSLNodeBase_t m_Link;   // first: the pool's lock-free stack links entries through it
	CGLMTex *m_pTex;        // the entry's own reference
};

// Textures waiting for their 32 x 32 DXT5 fallback bits: pushed by recording threads,
// drained on the render thread by RENDER_CMD_FILL_FALLBACK_TEXTURES. One stack, taken whole
// by a drain: pushes during a drain wait for the next, and fills are applied in the order
// they were pushed even across drains (with two lists flipped by the drain, a push that
// read the index just before a flip landed in the list already drained and was applied a
// drain after a later fill of the same object: a reused pooled object then showed the
// bits of the texture that had it before).
struct FallbackFill_t
{
	CGLMTex *m_pTex;   // one reference, dropped after the fill
	uint8_t *m_pBits;  // the fill's own copy of the 1024 bytes (the record's may move with compaction)
};
class CFallbackFillList
{
public:
	CFallbackFillList() = default;
	// Fills never run give their bits and references back.
	~CFallbackFillList();
	CFallbackFillList( const CFallbackFillList & ) = delete;
	CFallbackFillList &operator=( const CFallbackFillList & ) = delete;
	// Takes over one reference of pTex; copies the 1024 bytes of pBits.
	void Push( CGLMTex *pTex, const uint8_t *pBits );
	// Render thread: gives each entry pushed so far to pfn, oldest first (a later fill of
	// the same object wins); answers how many there were.
	int Drain( void ( *pfn )( const FallbackFill_t &fill, void *pContext ), void *pContext );

private:
	CTSList<FallbackFill_t> m_List;
};
// Gives the texture storage when it has none and uploads the bits into level 0.
void FillFallbackTexture( const FallbackFill_t &fill );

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
	// Recording threads, for every texture they bind: a texture that shows its fallback
	// bits gets a pooled object for them when its fallback slot is empty. Answers whether
	// this call installed one (false for a lost race, and before the device's GL context
	// exists: no object can be made then, and a later bind tries again).
	bool EnsureFallbackObject( ResourceBindingBase_t *pHandle, uint8_t nBindArgument );
	// The render thread's handler of a returned pooled fallback object.
	void ReturnFallbackObject( void *pEntry );
	// Entries in use plus the pool's depth, the depth read as a signed 16-bit value.
	uint32_t GetFallbackObjectCount() const;
	uint32_t FallbackObjectsInUse() const { return m_nPoolInUse.load(); }
	int FallbackPoolDepth() const { return m_FallbackPool.Count(); }
	// References given up while no context could record their release.
	int HeldReleaseCount();
	CFallbackFillList &FallbackFills() { return m_FallbackFills; }
	// The handler of RENDER_CMD_FILL_FALLBACK_TEXTURES (render thread).
	void FillFallbackTextures();

	CRenderDeviceBase *Device() const { return m_pDevice; }
	GLMContext *Context() const { return m_pfnContext ? m_pfnContext( m_pDevice ) : nullptr; }

protected:
	CTextureInfoChunkBase *ChunkOf( const CTextureBase *pTexture ) const { return Chunk( pTexture->m_nHandle ); }
	static int SlotOf( const CTextureBase *pTexture ) { return TextureHandleSlot( pTexture->m_nHandle ); }
	// Records the release of the references (held ones first); keeps them without a context.
	void DeferRelease( CGLMTex *pTex );
	void ReleaseFallbackTextures();
	// Gives back every pooled entry (in use or not, with destruction) and its object.
	void DrainFallbackPool( bool bAlsoInUse );
	// Between taking a pool entry and claiming the fallback slot with it (a test seam for
	// the race of two binds).
	virtual void OnFallbackEntryTaken() {}
	CTextureGL *MakeBuiltInTexture( int nKind, int nWidth, int nDepth, float r, float g, float b, const void *pBits, uint32_t nBytes );

	CRenderDeviceBase *m_pDevice;
	const CColorFormatBase *m_pFormats;
	TextureGLContextSource_t m_pfnContext;
	CTextureBase *m_pErrorTextures[TEXTURE_KIND_COUNT] = {};
	CTextureBase *m_pReflectivityTextures[256][TEXTURE_KIND_COUNT] = {};

	CThreadFastMutex m_HeldMutex;
	CUtlVector<CGLMTex *> m_HeldReleases;

	// The newer manager's pool of fallback objects: a lock-free stack of entries; every
	// entry ever made is also listed, so that none is lost with the manager.
	FallbackPoolEntry_t *TakeFallbackEntry();
	CTSListBase m_FallbackPool;
	std::atomic<uint32_t> m_nPoolInUse{ 0 };
	CThreadFastMutex m_PoolMutex;
	CUtlVector<FallbackPoolEntry_t *> m_PoolEntries;
	std::atomic<bool> m_bWarnedNoContext{ false };
	CFallbackFillList m_FallbackFills;
};

class CTextureManagerGLNew;
// The newer manager while it exists (render contexts ask it for fallback objects), else null.
extern CTextureManagerGLNew *g_pTextureManagerGLNew;

// The default manager: plain 2D textures without bits show their own fallback bits
// through pooled objects, and the streaming helper plans mips per frame.
class CTextureManagerGLNew : public CTextureManagerGL, public ITextureMipRemover
{
public:
	CTextureManagerGLNew( CRenderDeviceBase *pDevice, const CColorFormatBase *pFormats, TextureGLContextSource_t pfnContext );
	~CTextureManagerGLNew() override;

	bool Init( IResourceSystem *pResourceSystem ) override;
	void Shutdown() override;
	bool IsStreamingDataLoaded( ResourceBindingBase_t *pHandle ) override;
	void DropTextureBits( CTextureBase *pTexture ) override;
	void SetFallbackTextureObject( CTextureBase *pTexture, void *pEntry ) override;
	void UpdateStreaming( uint32_t nFrameStamp ) override;

	// The helper's eviction callback.
	void RemoveMipLevelsForTextures( CUtlVector<TextureStreamingEntry_t> &plan, uint32_t nByteThrottle, int nCountThrottle, uint32_t nByteLimit,
		int *pnMipsRemoved, int *pnTexturesChanged, uint64_t *pnBytesFreed ) override;
	// Drops the n largest resident levels (copied down on the render thread into a smaller
	// object), or the whole texture when n is not below its resident mips; answers the bytes freed.
	uint64_t RemoveTopMips( CTextureBase *pTexture, CRenderContextPtr &context, int n );

	CTextureStreamingHelper &StreamingHelper() { return m_Helper; }

private:
	CTextureStreamingHelper m_Helper;
};

// ---- layout ----
static_assert( offsetof( GLTextureObject_t, m_pTex ) == 40 && offsetof( GLTextureObject_t, m_nFlags ) == 48 );
static_assert( sizeof( FallbackPoolEntry_t ) == 16 && offsetof( FallbackPoolEntry_t, m_pTex ) == 8 );
