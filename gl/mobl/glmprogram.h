// GL programs: one separable program per pipeline stage (CGLMProgramSeparable), made from
// a cached driver binary or compiled from GLSL (now or at its first link check), bound to
// its stage of the context's program pipeline (CGLMShaderPipeline). CGLMProgram is the
// older non-separable shader kept for GLMContext::CompileProgram. PatchGLSLFor420Pack
// rewrites GLSL 1.40 text for drivers without GL_ARB_shading_language_420pack.
// Render thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gl/mobl/glmshadercache.h"

class GLMContext;

// Stage kinds.
enum EGLMProgramKind
{
	kGLMFragmentProgram = 0,
	kGLMVertexProgram = 1,
	kGLMGeometryProgram = 2,
	kGLMHullProgram = 3,
	kGLMDomainProgram = 4,
	kGLMComputeProgram = 5,
	kGLMNumProgramKinds = 6,
};
uint32_t GLMShaderTypeOfKind( uint32_t nKind );
uint32_t GLMStageBitOfKind( uint32_t nKind );

class CGLMProgramBase
{
public:
	CGLMProgramBase( GLMContext *pContext, uint32_t nKind );
	virtual ~CGLMProgramBase();   // 0, 1
	CGLMProgramBase( const CGLMProgramBase & ) = delete;
	CGLMProgramBase &operator=( const CGLMProgramBase & ) = delete;

	GLMContext *m_pContext;
	uint32_t m_nKind;
	uint32_t m_nName;   // the shader (CGLMProgram) or the program (CGLMProgramSeparable)
	uint8_t m_bHasText;
	uint32_t m_nTextLength;
	uint8_t m_bCompiled;
	uint8_t m_bCompileSucceeded;
	char m_szDebugName[128];
	char *m_pText;

protected:
	void StoreText( const char *pText );
	void FreeText();
};

class CGLMProgram : public CGLMProgramBase
{
public:
	CGLMProgram( GLMContext *pContext, uint32_t nKind );
	~CGLMProgram() override;
	void SetName( const char *pszName );
	void SetText( const char *pText );
	bool Compile();

	uint32_t m_nSerial;
};

class CGLMProgramSeparable : public CGLMProgramBase
{
public:
	// pbTookBinary tells whether the cached binary was linked; pKey, when given, is stored.
	CGLMProgramSeparable( GLMContext *pContext, uint32_t nKind, const char *pText, const char *pszDebugName,
		const GLMShaderCacheEntry_t *pCachedBinary, bool *pbTookBinary, const GLMShaderCacheKey_t *pKey );
	~CGLMProgramSeparable() override;

	void Compile();
	// A program missing its shader or program object is not linked.
	bool CheckLinkStatus( bool bLogErrors );
	bool IsLinked( bool bLogErrors ) { return m_bLinkChecked ? m_bLinkSucceeded : CheckLinkStatus( bLogErrors ); }
	bool GetProgramBinary( GLMProgramBinary_t *pOut );
	bool BuiltFromSource() const { return !m_bFromBinary; }

	uint32_t m_nShader;   // 0: none
	uint8_t m_bLinkChecked;
	uint8_t m_bLinkSucceeded;
	GLMShaderCacheKey_t m_SourceKey;
	uint8_t m_bHasKey;
	uint32_t m_nStageKind;
	// The vertex input the program reads: its attribute count and one usage code per
	// attribute location (filled by the shader's creator).
	uint32_t m_nNumAttribs;
	uint8_t m_AttribMap[16];

private:
	uint8_t m_bFromBinary;
};

class CGLMShaderPipeline
{
public:
	explicit CGLMShaderPipeline( GLMContext *pContext );
	virtual ~CGLMShaderPipeline();
	CGLMShaderPipeline( const CGLMShaderPipeline & ) = delete;
	CGLMShaderPipeline &operator=( const CGLMShaderPipeline & ) = delete;

	void Bind();
	// False when the stage already holds the program. An unlinked program binds as 0,
	// since GL refuses it. *pbLinkedNow is set when this call checked the link.
	bool SetStageProgram( int nStage, CGLMProgramSeparable *pProgram, bool *pbLinkedNow = nullptr );
	void ClearAllStages();
	CGLMProgramSeparable *GetStageProgram( int nStage ) const { return m_pStages[nStage]; }
	bool IsStageDirty( int nStage ) const { return ( m_nDirtyMask >> nStage ) & 1; }
	void ClearDirtyStages() { m_nDirtyMask = 0; }

	GLMContext *m_pContext;
	uint32_t m_nName;
	CGLMProgramSeparable *m_pStages[kGLMNumProgramKinds];
	uint32_t m_nDirtyMask;
};

// The rewritten text (malloc'ed, the caller frees it); every line ends with a newline.
char *PatchGLSLFor420Pack( const CGLMProgramBase *pProgram, const char *pText );
