/*
 * Turns serialised shader containers into shader objects and passes them to the render thread as
 * recorded commands. CreateShaderGL checks the buffer, has GetKfxShaderFile unpack it, gives the
 * resulting file to the shader and then records the create command; Release later records the
 * destroy command. Both commands use the opcodes that the stage's constructor stored in the base
 * class, so the common code needs no switch on the stage. MarkResourceUsedInFrame stands apart
 * from this path and stamps a resource with the frame that uses it.
 */
#include "gl/shadergl.h"

#include "gl/rendercommandsgl.h"
#include "gl/rendercontextptr.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/rendersystemlog.h"

// The buffer starts empty, so after Serialize its put position is the size of the whole container,
// which is what GetSize answers.
CHackRenderShaderBuffer::CHackRenderShaderBuffer( const uint8_t *pBytes, uint32_t nSize ) : m_Buffer( 0, 0, 0 )
{
	m_File.SetData( pBytes, int( nSize ) );
	m_File.Serialize( m_Buffer );
}

CKfxShaderFile *GetKfxShaderFile( IRenderShaderBuffer *pBuffer )
{
	CUtlBuffer buf( 0, 0, 0 );
	// Unserialize reads from a CUtlBuffer, so the bytes are first copied into a local one and the
	// caller's buffer keeps its state.
	buf.Put( pBuffer->GetBits(), int( pBuffer->GetSize() ) );
	auto *pFile = new CKfxShaderFile;
	// A container cut short reads as zeros past its end: that is a failure too.
	if ( !pFile->Unserialize( buf ) || !buf.IsValid() )
	{
		if ( LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, LS_WARNING ) )
			LoggingSystem_Log( LOG_RENDERSYSTEM, LS_WARNING,
				"GetKfxShaderFile: Failed to unserialize CKfxShaderFile.  Is your shadercache out-of-date?  Try deleting it.\n" );
		delete pFile;
		return nullptr;
	}
	return pFile;
}

CShaderGLBase::CShaderGLBase( uint8_t nType, uint16_t nCreateOpcode, uint16_t nDestroyOpcode )
	: CRenderResource( nType ), m_pShaderFile( nullptr ), m_nSize( 0 ), m_pProgram( nullptr ), m_nCreateOpcode( nCreateOpcode ),
	  m_nDestroyOpcode( nDestroyOpcode )
{
}

CShaderGLBase::~CShaderGLBase()
{
	delete m_pShaderFile;
}

void CShaderGLBase::Release()
{
	CRenderContextPtr context( g_pCurrentRenderDevice );
	// The header holds the record's size in bytes, 16, in its high half and the opcode in its low
	// half.
	RenderCmdShader_t rec = { ( 16u << 16 ) | m_nDestroyOpcode, 0, this };
	context.Record( rec );
}

CVertexShaderGL::CVertexShaderGL() : CShaderGLBase( SHADER_RESOURCE_VERTEX, RENDER_CMD_CREATE_VERTEX_SHADER, RENDER_CMD_DESTROY_VERTEX_SHADER ) {}
CPixelShaderGL::CPixelShaderGL() : CShaderGLBase( SHADER_RESOURCE_PIXEL, RENDER_CMD_CREATE_PIXEL_SHADER, RENDER_CMD_DESTROY_PIXEL_SHADER ) {}
CGeometryShaderGL::CGeometryShaderGL()
	: CShaderGLBase( SHADER_RESOURCE_GEOMETRY, RENDER_CMD_CREATE_GEOMETRY_SHADER, RENDER_CMD_DESTROY_GEOMETRY_SHADER )
{
}
CHullShaderGL::CHullShaderGL() : CShaderGLBase( SHADER_RESOURCE_HULL, RENDER_CMD_CREATE_HULL_SHADER, RENDER_CMD_DESTROY_HULL_SHADER ) {}
CDomainShaderGL::CDomainShaderGL() : CShaderGLBase( SHADER_RESOURCE_DOMAIN, RENDER_CMD_CREATE_DOMAIN_SHADER, RENDER_CMD_DESTROY_DOMAIN_SHADER ) {}

// Takes over pShader: both failure paths delete it, so after a null answer the caller must not
// touch it.
CShaderGLBase *CreateShaderGL( CRenderDeviceBase *pDevice, CShaderGLBase *pShader, IRenderShaderBuffer *pBuffer, const char *pszTooSmall )
{
	if ( !pBuffer || pBuffer->GetSize() <= 3 )
	{
		if ( pszTooSmall && LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, LS_WARNING ) )
			LoggingSystem_Log( LOG_RENDERSYSTEM, LS_WARNING, "%s", pszTooSmall );
		delete pShader;
		return nullptr;
	}
	CKfxShaderFile *pFile = GetKfxShaderFile( pBuffer );
	if ( !pFile )
	{
		delete pShader;
		return nullptr;
	}
	// The file and size are set before the command is recorded, because the render thread reads
	// the object from then on. The file now belongs to the shader, whose destructor deletes it if
	// it is still there.
	pShader->m_pShaderFile = pFile;
	pShader->m_nSize = pBuffer->GetSize();
	CRenderContextPtr context( pDevice );
	RenderCmdShader_t rec = { ( 16u << 16 ) | pShader->CreateOpcode(), 0, pShader };
	context.Record( rec );
	return pShader;
}

// The stamp is the number of presents done plus one: with 41 presents behind it, the frame being
// recorded is 42. A null device or resource is ignored.
void MarkResourceUsedInFrame( CRenderDeviceBase *pDevice, CRenderResource *pResource )
{
	if ( !pResource || !pDevice )
		return;
	// Several recording threads may bind one resource in the same frame, at every draw:
	// a word that already holds its value is not written again, so that the resource's
	// line stays shared between their cores instead of moving to each writer in turn.
	const uint32_t nFrame = pDevice->GetPresentCount() + 1;
	if ( __atomic_load_n( &pResource->m_nReleaseFrame, __ATOMIC_RELAXED ) != nFrame )
		__atomic_store_n( &pResource->m_nReleaseFrame, nFrame, __ATOMIC_RELAXED );
	if ( !__atomic_load_n( &pResource->m_bFrameTracked, __ATOMIC_RELAXED ) )
		__atomic_store_n( &pResource->m_bFrameTracked, uint8_t( 1 ), __ATOMIC_RELAXED );
}
