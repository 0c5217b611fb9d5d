// CGLMTex, the translation layer's texture: one OpenGL texture name (and, for most render
// targets, one renderbuffer) with a CPU-side backing copy of its texels, described by a
// shared, immutable GLMTexLayout. Layouts are interned per context in the
// GLMTexLayoutTable (locked); textures are used on the render thread only.
//
// Writing texels: lock a box of one slice, write through the pointer (row and slice
// pitches as answered), unlock; the unlock uploads the box. A render target's lock reads
// the box back from GL first.
#pragma once

#include <cstdint>

#include "plin0/refcount.h"
#include "plin0/threadtools.h"
#include "plin1/utlsortedtree.h"
#include "plin1/utlvector.h"

class ConVar;
class CGLMTex;
class CGLMFBO;
class GLMContext;
extern ConVar gl_enabletexsubimage;
extern ConVar gl_texclientstorage;
extern ConVar gl_texmsaalog;
extern ConVar gl_rt_forcergba;
extern ConVar gl_minimize_rt_tex;
extern ConVar gl_minimize_all_tex;
extern ConVar gl_minimize_tex_log;

// One row per GL format slot.
struct GLMTexFormatDesc
{
	const char *m_pFormatSummary;
	uint32_t m_nImageFormat;   // the slot, equal to the row index
	uint32_t m_nGLIntFormat;
	uint32_t m_nGLIntFormatSRGB;   // 0: none
	uint32_t m_nGLDataFormat;
	uint32_t m_nGLDataType;
	uint32_t m_Swizzle[4];
	uint32_t m_nChunkSize;     // block side in texels: 1 plain, 4 block-compressed
	uint32_t m_nBytesPerSquareChunk;   // bytes per block, or per texel for plain formats
};
// The row of a slot; null outside 0 to 29.
const GLMTexFormatDesc *GetGLMTexFormatDesc( int nSlot );

enum GLMTexLayoutFlags_t : uint64_t
{
	kGLMTexMipped = 0x01,
	kGLMTexMippedAuto = 0x02,
	kGLMTexRenderable = 0x04,
	kGLMTexIsStencil = 0x08,
	kGLMTexIsDepth = 0x10,
	kGLMTexSRGB = 0x20,
	kGLMTexMultisampled = 0x40,
	kGLMTexSampleableRT = 0x80,
};

struct GLMTexLayoutKey
{
	uint32_t m_nTexGLTarget;
	int32_t m_nTexFormat;   // ImageFormat id
	uint64_t m_nTexFlags;
	uint64_t m_nTexSamples;   // 0: not multisampled
	int32_t m_nXSize;
	int32_t m_nYSize;
	int32_t m_nZSize;   // layers for array targets (layers x 6 for cube arrays)
	int32_t m_nNumLevels;   // levels sampling may reach
};
// Field by field, in declaration order.
bool GLMTexLayoutKeyLess( const GLMTexLayoutKey &a, const GLMTexLayoutKey &b );

struct GLMTexLayoutSlice
{
	uint32_t m_nXSize;
	uint32_t m_nYSize;
	uint32_t m_nZSize;
	uint32_t m_nStorageOffset;
	uint32_t m_nStorageSize;
};

struct GLMTexLayout
{
	char *m_pLayoutSummary;
	GLMTexLayoutKey m_Key;
	uint32_t m_nRefCount;
	const GLMTexFormatDesc *m_pFormat;
	uint32_t m_nMipCount;   // the allocated chain (may exceed the key's levels)
	uint32_t m_nFaceCount;   // 6 for cube maps
	uint32_t m_nSliceCount;   // mips x faces
	uint32_t m_nStorageTotalSize;
	GLMTexLayoutSlice *m_pSlices;   // slice = mip x faces + face
};

class GLMTexLayoutTable
{
public:
	GLMTexLayoutTable();
	~GLMTexLayoutTable();
	GLMTexLayoutTable( const GLMTexLayoutTable & ) = delete;
	GLMTexLayoutTable &operator=( const GLMTexLayoutTable & ) = delete;

	// Finds or makes the layout of the key and takes a reference on it. Null, with a
	// logged error, for a key without a size or whose storage does not fit 32 bits; an
	// image format without a GL format slot is fatal.
	GLMTexLayout *NewLayoutRef( const GLMTexLayoutKey &key );
	// Drops a reference; the layout stays in the table for its key. Fatal for a layout
	// that is not in the table.
	void DelLayoutRef( GLMTexLayout *pLayout );
	void DumpStats();

private:
	struct Entry_t
	{
		GLMTexLayoutKey m_Key;
		GLMTexLayout *m_pLayout;
	};
	static bool EntryLess( const Entry_t &a, const Entry_t &b ) { return GLMTexLayoutKeyLess( a.m_Key, b.m_Key ); }

	CUtlSortedTree<Entry_t> m_Layouts;
	CThreadFastMutex m_Mutex;
};

// Zeroed by the caller; the last three fields are Lock's answers.
struct GLMTexLockParams
{
	CGLMTex *m_pTex;
	uint32_t m_nFace;
	uint32_t m_nMip;
	int32_t m_nXMin, m_nXMax, m_nYMin, m_nYMax, m_nZMin, m_nZMax;   // max exclusive
	bool m_bReadOnly;   // the unlock uploads nothing
	uint32_t m_nSlice;
	uint32_t m_nSliceStorageOffset;
	uint32_t m_nBoxStartOffset;   // byte offset of the box start in the backing copy
	uint32_t m_nReserved[2];
};

class CGLMTex : public CRefCountServiceBase<true, CRefMT>
{
public:
	// Only GLMContext::NewTex, NewRenderTargetTex and NewDepthStencilTex make textures;
	// the layout's reference was taken by the caller and goes with the texture.
	CGLMTex( GLMContext *pContext, GLMTexLayout *pLayout, const char *pszDebugName );
	~CGLMTex() override;
	CGLMTex( const CGLMTex & ) = delete;
	CGLMTex &operator=( const CGLMTex & ) = delete;

	int AddRef() { return CRefMT::Increment( &m_nRefCount ); }
	// The final release deletes the texture.
	int Release();
	int GetRefCount() const { return __atomic_load_n( &m_nRefCount, __ATOMIC_RELAXED ); }

	// Creates the GL objects and the initial contents; runs once.
	void AllocateGLStorage();
	// Locks the box of one slice: *ppData points at the box start in the backing copy.
	// A box outside its slice, with a minimum above its maximum, or (block-compressed)
	// not starting on a block is fatal.
	void Lock( GLMTexLockParams *pParams, uint8_t **ppData, int *pnRowPitch, int *pnSlicePitch );
	void Unlock( GLMTexLockParams *pParams );
	void RestrictToMipLevel( int nUnit, int nLevel );
	void GenerateMipmaps();
	void FreeBackingCopy();

	bool HasGLTexture() const { return m_nTexName != 0; }
	bool IsRBODirty() const;
	void ForceRBOClean();
	void ForceRBODirty();

	const GLMTexLayout *Layout() const { return m_pLayout; }
	bool IsRenderTarget() const { return ( m_pLayout->m_Key.m_nTexFlags & kGLMTexRenderable ) != 0; }

protected:
	int32_t m_nRefCount;

public:
	uint32_t m_nTexName;
	uint32_t m_nTexGLTarget;
	uint32_t m_nTexTargetIndex;   // 2D 0, CUBE 1, 3D 2, 2D_MULTISAMPLE 3, CUBE_ARRAY 4, 2D_ARRAY 5, other 6
	GLMTexLayout *m_pLayout;
	uint32_t m_nLastResolvedDrawSerial;
	uint32_t m_nMipCount;
	GLMContext *m_pContext;
	uint32_t m_nRBOName;   // 0: none
	int32_t m_nRTAttachCount;   // raised and lowered by CGLMFBO
	uint8_t *m_pBacking;
	CUtlVector<uint8_t> m_SliceFlags;   // bit 0: specified with a full-image call
	char *m_pszDebugName;
	bool m_bClientStorage;
	bool m_bPreloaded;
	bool m_bImmutable;
	int32_t m_nRestrictedMipLevel;   // -1: none
	// The texture's own framebuffers for blits, made on first use and deleted with it.
	CGLMFBO *m_pBlitReadFBO;
	CGLMFBO *m_pBlitDrawFBO;

private:
	void AllocBackingCopy();
	void CalcTexelDataOffsetAndStrides( int nSlice, int x, int y, int z, uint32_t *pnOffset, int *pnRowPitch, int *pnSlicePitch ) const;
	void ReadTexels( const GLMTexLockParams &params );
	void WriteTexels( const GLMTexLockParams &params, bool bWholeSlice, bool bNoData );
	uint32_t InternalFormat() const;
};
