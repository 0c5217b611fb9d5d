// CGLMFBO: one OpenGL framebuffer object with seven attachment points (colour 0 to 3,
// depth, stencil, depth-stencil) and the draw-buffer list that follows from them.
// Made and deleted only through GLMContext::NewFBO and GLMContext::DelFBO. Render thread only.
#pragma once

#include <cstdint>

class CGLMTex;
class GLMContext;

enum
{
	kAttColor0 = 0,
	kAttColor1 = 1,
	kAttColor2 = 2,
	kAttColor3 = 3,
	kAttDepth = 4,
	kAttStencil = 5,
	kAttDepthStencil = 6,
	kAttCount = 7,
};

struct GLMFBOTexAttachParams
{
	CGLMTex *m_pTex;    // null: the point is empty
	uint32_t m_nFace;
	uint32_t m_nMip;
	uint32_t m_nZslice;   // array layer, or z slice of a 3D texture
};

// The GL attachment of an index; an index outside 0 to 6 is fatal.
uint32_t GLMAttachmentEnumForIndex( int nIndex );

class CGLMFBO
{
public:
	explicit CGLMFBO( GLMContext *pContext );
	~CGLMFBO();
	CGLMFBO( const CGLMFBO & ) = delete;
	CGLMFBO &operator=( const CGLMFBO & ) = delete;

	// Binds the framebuffer to nTarget (GL_FRAMEBUFFER, GL_READ_FRAMEBUFFER or
	// GL_DRAW_FRAMEBUFFER), detaches the point and attaches the texture of params, if any.
	void TexAttach( const GLMFBOTexAttachParams &params, int nIndex, uint32_t nTarget );
	void TexDetach( int nIndex, uint32_t nTarget );
	// Detaches the texture from every point that holds it.
	void TexScrub( CGLMTex *pTex );
	// Whether the framebuffer is complete (a debugger breaks in when it is not).
	bool IsFullyValid();

	GLMContext *m_pContext;
	uint32_t m_nName;
	GLMFBOTexAttachParams m_Attach[kAttCount];
	uint32_t m_DrawBuffers[4];
	uint32_t m_nDrawBufferCount;
	// The last attachment a blit made on this framebuffer (GLMContext::AttachTexToFBO skips
	// a repeat); 0 after the blit attachments are cleared.
	uint32_t m_nBlitAttachName;
	int32_t m_nBlitAttachLevel;
	int32_t m_nBlitAttachLayer;

private:
	void DetachGL( int nIndex, uint32_t nTarget );
	void RebuildDrawBuffers();
};
