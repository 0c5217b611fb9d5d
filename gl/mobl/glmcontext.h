// GLMContext: the OpenGL state mirror and object owner of the translation layer, one per
// render device, created and used on the render thread with its OpenGL context current.
//
// This is the core the GL objects call: the texture-unit and buffer-binding caches with
// their bind helpers, framebuffer binding and the list of framebuffers, the texture layout
// table, the draw serial, the option bytes and capabilities the objects read, and the
// pinned-memory ring. The object factories hand out textures, buffers and framebuffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gl/mobl/glmdisplaydb.h"
#include "gl/mobl/glmtex.h"
#include "plin1/utlvector.h"

class CGLMBuffer;
class CGLMFBO;
class ConVar;
struct GLEntryPoints_t;
struct SDL_Window;
extern ConVar gl_enable_vertex_attrib_binding;
extern ConVar gl_texture_preloading;

// The display parameters the create-device record carries; byte positions are fixed.
struct GLMDisplayParams_t
{
	uint32_t m_nRendererIndex;   // 0
	uint32_t m_nReserved0;
	SDL_Window *m_pWindow;   // 8
	uint8_t m_nModeFlag;   // 16, copied only
	uint8_t m_nSwapInterval;   // 17
	uint8_t m_nReserved1[2];
	uint32_t m_nWidth;   // 20
	uint32_t m_nHeight;   // 24
	uint32_t m_nColorFormat;   // 28, ImageFormat id
	uint32_t m_nMultisampleType;   // 32
	uint8_t m_nByte36;   // 36, copied only
	uint8_t m_nReserved2[3];
	uint32_t m_nDepthFormat;   // 40, ImageFormat id
	uint32_t m_nWord44;   // 44, copied only
	uint8_t m_nByte48;   // 48, copied only
	uint8_t m_nReserved3[7];
};
static_assert( sizeof( GLMDisplayParams_t ) == 56 && offsetof( GLMDisplayParams_t, m_pWindow ) == 8 );
static_assert( offsetof( GLMDisplayParams_t, m_nSwapInterval ) == 17 && offsetof( GLMDisplayParams_t, m_nWidth ) == 20 );
static_assert( offsetof( GLMDisplayParams_t, m_nMultisampleType ) == 32 && offsetof( GLMDisplayParams_t, m_nDepthFormat ) == 40 );
static_assert( offsetof( GLMDisplayParams_t, m_nByte48 ) == 48 );

constexpr int GLM_TEXTURE_UNIT_COUNT = 32;

// Binding-cache indices of the buffer targets.
enum EGLMBufferTarget
{
	kGLMArrayBufferTarget = 0,
	kGLMElementArrayBufferTarget = 1,
	kGLMUniformBufferTarget = 2,
	kGLMPixelUnpackBufferTarget = 3,
	kGLMBufferTargetCount = 4,
};

struct GLMTexUnit_t
{
	CGLMTex *m_pBoundTex;
	uint64_t m_SamplerState;   // the unit's sampler state; the draw path reads it
};

// One block of the pinned-memory ring: CPU memory the GL buffer reads directly.
struct GLMPinnedMemory_t
{
	void *m_pRawAllocation;
	uint8_t *m_pBase;   // 64 KB aligned
	uint32_t m_nSize;
	uint32_t m_nUsed;
	uint32_t m_nBufferName;
	void *m_pFence;   // GLsync
};
constexpr int GLM_PINNED_MEMORY_BLOCKS = 4;

class GLMContext
{
public:
	// Runs with the OpenGL context current and its entry points loaded. The capabilities
	// come from the display database's renderer that the parameters name (zeroed when
	// the database has none).
	explicit GLMContext( const GLMDisplayParams_t &params );
	~GLMContext();
	GLMContext( const GLMContext & ) = delete;
	GLMContext &operator=( const GLMContext & ) = delete;

	const GLMRendererInfo_t &GetCaps() const { return m_Caps; }
	GLMTexLayoutTable *GetTexLayoutTable() { return m_pTexLayoutTable; }

	// Textures; the creator holds the first reference. Null when the layout is refused.
	CGLMTex *NewTex( const GLMTexLayoutKey &key, const char *pszDebugName );
	CGLMTex *NewRenderTargetTex( int nWidth, int nHeight, int nImageFormat, uint32_t nMultisampleType, bool bDeferStorage,
		const char *pszDebugName );
	CGLMTex *NewDepthStencilTex( int nWidth, int nHeight, int nImageFormat, uint32_t nMultisampleType, bool bDeferStorage,
		const char *pszDebugName );
	// The texture is going away: the context forgets it.
	void DelTex( CGLMTex *pTex );
	void PreloadTex( CGLMTex *pTex, bool bForce );

	CGLMBuffer *NewBuffer( uint32_t nType, uint32_t nSize, uint32_t nFlags );
	void DelBuffer( CGLMBuffer *pBuffer );

	CGLMFBO *NewFBO();
	void DelFBO( CGLMFBO *pFBO );
	// GL_FRAMEBUFFER binds both mirrors and sets the draw buffers; GL_READ_FRAMEBUFFER
	// and GL_DRAW_FRAMEBUFFER bind only their own; any other target does nothing.
	void BindFramebuffer( CGLMFBO *pFBO, uint32_t nTarget );
	void MarkRenderTargetsDirty() { m_bRenderTargetsDirty = true; }

	void BindTexToUnit( CGLMTex *pTex, int nUnit );
	// nTarget is a binding-cache index (EGLMBufferTarget).
	void BindBuffer( int nTarget, CGLMBuffer *pBuffer, bool bForce = false );

	// The pinned-memory block in use, null without the ring.
	GLMPinnedMemory_t *GetCurPinnedMemory();

	// The buffer-storage option, and the driver has GL_ARB_buffer_storage.
	bool UseBufferStorage() const;
	bool HasCubeMapArrays() const;
	uint32_t GetDrawSerial() const { return m_nDrawCounter; }

	// Applied vertex setup and sampler objects come with the draw path.
	GLMRendererInfo_t m_Caps;
	GLMDisplayParams_t m_DisplayParams;
	GLMTexLayoutTable *m_pTexLayoutTable;
	int32_t m_nActiveTexUnit;   // -1: unset
	GLMTexUnit_t m_TexUnits[GLM_TEXTURE_UNIT_COUNT];
	bool m_bRenderTargetsDirty;
	CGLMFBO *m_pBoundDrawFBO;
	CGLMFBO *m_pBoundReadFBO;
	CGLMFBO *m_pDrawingFBO;
	CUtlVector<CGLMFBO *> m_FBOs;
	uint32_t m_BoundBuffers[kGLMBufferTargetCount];   // all bits set: unset
	// Option bytes, computed once at construction.
	bool m_bUseBufferStorage;
	bool m_bUseImmutableTextures;
	bool m_bUseCompressedTexturePixelStorage;
	uint32_t m_nDrawCounter;   // +1 per draw and clear; textures keep it as their resolve stamp
	GLMPinnedMemory_t m_PinnedMemory[GLM_PINNED_MEMORY_BLOCKS];
	uint32_t m_nCurPinnedMemory;
	bool m_bHavePinnedMemory;

private:
	void ComputeOptions( GLEntryPoints_t *pGL );
	void CreatePinnedMemory( GLEntryPoints_t *pGL );
	void ReleasePinnedMemory( GLEntryPoints_t *pGL );
};

// The loaded entry points (the objects of the translation layer call GL only through them).
GLEntryPoints_t *GLMGL();
