// Shader objects and shader buffers. The host hands the device a shader buffer (a
// serialised shader container carrying GLSL text); a create call unpacks it into a
// shader object and records the stage's create command; the render thread compiles the
// program. A host destroy only marks the object and queues it; its final release,
// once the render thread can no longer use it, records the destroy command.
//
// Threads: creation and destruction on any host thread (they only record and queue);
// after the create command has run the render thread owns the program and the file.
#pragma once

#include <cstdint>
#include "plin1/utlbuffer.h"
#include "kfx/kfx_shader_file.h"
#include "rendercore/irendershaderbuffer.h"
#include "rendercore/renderresource.h"

class CGLMProgramSeparable;
class CRenderDeviceBase;

// The buffer CreateRenderShaderBuffer makes: the container and its serialised form.
class CHackRenderShaderBuffer final : public IRenderShaderBuffer
{
public:
	CHackRenderShaderBuffer( const uint8_t *pBytes, uint32_t nSize );
	uint32_t GetSize() override { return uint32_t( m_Buffer.TellPut() ); }
	const void *GetBits() override { return m_Buffer.Base(); }
	void Unused2() override {}

	CKfxShaderFile m_File;
	CUtlBuffer m_Buffer;
};

// The container unserialised from a buffer's bytes, or null (logged).
CKfxShaderFile *GetKfxShaderFile( IRenderShaderBuffer *pBuffer );

enum ShaderResourceType_t : uint8_t
{
	SHADER_RESOURCE_VERTEX = 2,
	SHADER_RESOURCE_PIXEL = 3,
	SHADER_RESOURCE_GEOMETRY = 6,
	SHADER_RESOURCE_HULL = 7,
	SHADER_RESOURCE_DOMAIN = 8,
};

class CShaderGLBase : public CRenderResource
{
public:
	~CShaderGLBase() override;   // 0, 1: gives back a file the render thread did not take
	// The final release: records the stage's destroy command on the current device.
	void Release() override;     // 2

	uint16_t CreateOpcode() const { return m_nCreateOpcode; }
	uint16_t DestroyOpcode() const { return m_nDestroyOpcode; }

	CKfxShaderFile *m_pShaderFile;
	uint32_t m_nSize;
	CGLMProgramSeparable *m_pProgram;   // made by the render thread; null until then

protected:
	CShaderGLBase( uint8_t nType, uint16_t nCreateOpcode, uint16_t nDestroyOpcode );

private:
	uint16_t m_nCreateOpcode, m_nDestroyOpcode;
};

class CVertexShaderGL final : public CShaderGLBase
{
public:
	CVertexShaderGL();
};
class CPixelShaderGL final : public CShaderGLBase
{
public:
	CPixelShaderGL();
};
class CGeometryShaderGL final : public CShaderGLBase
{
public:
	CGeometryShaderGL();
};
class CHullShaderGL final : public CShaderGLBase
{
public:
	CHullShaderGL();
};
class CDomainShaderGL final : public CShaderGLBase
{
public:
	CDomainShaderGL();
};

// The creators' common path: refuses a buffer of 3 bytes or less (pszTooSmall, when
// given, is logged), unpacks the container and records the create command on a
// context of the device. Answers the object or null.
CShaderGLBase *CreateShaderGL( CRenderDeviceBase *pDevice, CShaderGLBase *pShader, IRenderShaderBuffer *pBuffer, const char *pszTooSmall );

// A render context binds the shader: it is stamped for the frame being recorded.
void MarkResourceUsedInFrame( CRenderDeviceBase *pDevice, CRenderResource *pResource );

// ---- layout ----
static_assert( sizeof( CShaderGLBase ) == 48, "CShaderGLBase: the resource head, file, size, program, opcodes" );
