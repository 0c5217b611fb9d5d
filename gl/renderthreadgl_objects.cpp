// The render-thread handlers of the records that name the device's resource objects:
// shader binding, creation and destruction, index and vertex buffers, constant
// buffers; and the backend objects that live with GLMContext (the dynamic buffers).
#include "gl/mobl/glentrypoints.h"

#include "gl/renderthreadgl.h"

#include <cstring>
#include "gl/buffergl.h"
#include "gl/dynamicbuffermgrgl.h"
#include "gl/mobl/glmbuffer.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmprogram.h"
#include "gl/rendercommandsgl.h"
#include "gl/renderdevicegl.h"
#include "gl/renderquerygl.h"
#include "gl/shadergl.h"
#include "rendercore/constantbuffer.h"
#include "rendercore/rendersystemlog.h"

namespace
{
CGLMProgramSeparable *ProgramOf( const CShaderGLBase *pShader )
{
	return pShader ? pShader->m_pProgram : nullptr;
}

// Installed for the pixel, geometry, hull and domain opcodes, so the default case can only be the
// domain shader. The vertex shader has its own handler, because its record also carries an input
// layout.
int StageOfShaderRecord( uint32_t nOpcode )
{
	switch ( nOpcode )
	{
	case RENDER_CMD_SET_PIXEL_SHADER: return RENDER_STAGE_PIXEL;
	case RENDER_CMD_SET_GEOMETRY_SHADER: return RENDER_STAGE_GEOMETRY;
	case RENDER_CMD_SET_HULL_SHADER: return RENDER_STAGE_HULL;
	default: return RENDER_STAGE_DOMAIN;
	}
}

// The default case is the hull shader, the one create opcode that the cases above it leave over.
uint32_t KindOfCreateRecord( uint32_t nOpcode )
{
	switch ( nOpcode )
	{
	case RENDER_CMD_CREATE_VERTEX_SHADER: return kGLMVertexProgram;
	case RENDER_CMD_CREATE_PIXEL_SHADER: return kGLMFragmentProgram;
	case RENDER_CMD_CREATE_GEOMETRY_SHADER: return kGLMGeometryProgram;
	case RENDER_CMD_CREATE_DOMAIN_SHADER: return kGLMDomainProgram;
	default: return kGLMHullProgram;
	}
}

// Partial overwrites of static buffers stall; a few are reported per buffer kind.
int s_nPartialUpdateWarnings[2] = { 0, 0 };
// The limit counts per buffer kind across all buffers: after ten index buffer warnings, vertex
// buffers can still report theirs.
constexpr int MAX_PARTIAL_UPDATE_WARNINGS = 10;

// The handler lambdas capture nothing, so one body that serves several opcodes reads its opcode
// back from the record. The first field holds other bits too, hence the mask.
uint32_t OpcodeOf( const uint8_t *pRecord )
{
	return ReadRecordField<uint32_t>( pRecord ) & RENDER_CMD_OPCODE_MASK;
}
} // namespace

void CRenderThreadGL::OnGLMContextCreated()
{
	// A manager left from an earlier context is deleted first. m_pGLMContext must already be set,
	// since the new manager is built on it.
	delete g_pDynamicBufferMgrGL;
	g_pDynamicBufferMgrGL = new CDynamicBufferMgrGL( m_pGLMContext );
}

// OnDestroyDevice calls this before it deletes the context, so the manager never outlives the
// context it was built on. The null pointer is what the other methods here test for.
void CRenderThreadGL::OnGLMContextDestroying()
{
	delete g_pDynamicBufferMgrGL;
	g_pDynamicBufferMgrGL = nullptr;
}

bool CRenderThreadGL::DeviceHasGLMContext() const
{
	const CRenderDeviceGL *pDevice = dynamic_cast<const CRenderDeviceGL *>( GetDevice() );
	return pDevice && pDevice->GetGLMContext();
}

// OnPresent calls this even without a context, when there may be no manager.
void CRenderThreadGL::OnCompletedGPUFrames()
{
	if ( g_pDynamicBufferMgrGL )
		g_pDynamicBufferMgrGL->SetCompletedFrame( m_nCompletedGPUFrames );
}

// A null block, or one without a backend object, leaves the slot's previous binding in place.
void CRenderThreadGL::OnSetConstantBuffer( int nStage, const uint8_t *pRecord )
{
	RenderCmdSetConstantBuffer_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	auto *pBlock = static_cast<ConstantBufferBlock_t *>( r.m_pConstantBuffer );
	auto *pCB = pBlock ? static_cast<CConstantBufferGL *>( pBlock->m_pBackendObject ) : nullptr;
	if ( !pCB )
		return;
	// Pending CPU writes go up before the buffer handle and base offset are read below, so the
	// bound range reflects what the upload leaves in them.
	if ( pCB->IsDirty() )
		UploadConstantBuffer( pBlock, pBlock->Data(), pCB->m_nDirtyStart, pCB->m_nDirtyEnd );
	// One element of one stride is bound: with a stride of 256 and a base of 1024, element 3
	// starts at 3 * 256 + 1024 = 1792.
	const uint32_t nOffset = uint32_t( r.m_nElementIndex ) * pCB->m_nStride + pCB->m_nBaseOffset;
	ApplyConstantBufferRange( nStage, r.m_nSlot, pCB->m_pBuffer ? pCB->m_pBuffer->m_nHandle : 0, nOffset, pCB->m_nStride );
}

// Index and vertex buffers share this path through their BufferGLState_t. m_nLargestWritten is the
// end of the furthest write so far and decides how the buffer is locked. Every branch, dropped
// updates included, reaches the end, where the record's data is given back unless bKeep is set.
void CRenderThreadGL::OnUpdateBuffer( bool bIndex, const uint8_t *pRecord, uint8_t bKeep )
{
	RenderCmdUpdateBuffer_t<void> r;
	memcpy( &r, pRecord, sizeof( r ) );
	BufferGLState_t *pState;
	uint32_t nCapacity;
	if ( bIndex )
	{
		auto *pBuffer = static_cast<CIndexBufferGL *>( r.m_pBuffer );
		pState = &pBuffer->m_GL;
		nCapacity = pBuffer->m_nByteSize;
	}
	else
	{
		auto *pBuffer = static_cast<CVertexBufferGL *>( r.m_pBuffer );
		pState = &pBuffer->m_GL;
		nCapacity = pBuffer->m_nByteSize;
	}
	const char *pszHandler = bIndex ? "OnUpdateIndexBuffer" : "OnUpdateVertexBuffer";
	DynamicAllocationGL_t &gl = pState->m_Dynamic;
	GLMContext *pCtx = m_pGLMContext;
	if ( r.m_nSize == 0 || !pCtx )
	{
		// nothing to write
	}
	else if ( r.m_nByteOffset > nCapacity || r.m_nSize > nCapacity - r.m_nByteOffset )
	{
		// The size is compared with the room left after the offset, because offset plus size could
		// wrap in 32 bits. With a capacity of 100 and an offset of 90, 20 bytes exceed the 10 left
		// and are dropped.
		Log_Warning( LOG_RENDERSYSTEM, "%s: %u bytes at %u do not fit the buffer's %u; the update is dropped.\n", pszHandler, r.m_nSize,
			r.m_nByteOffset, nCapacity );
	}
	else
	{
		const uint32_t nKind = bIndex ? kGLMIndexBuffer : kGLMVertexBuffer;
		// An update is whole when it covers everything written so far, not the full capacity. With
		// 600 bytes written, 800 bytes at 0 are whole and 400 bytes at 0 are not.
		const bool bWhole = r.m_nByteOffset == 0 && r.m_nSize >= gl.m_nLargestWritten;
		GLMBufferLockParams lock = { 0, r.m_nSize, 0, 0 };
		bool bWritten = false;
		if ( pState->IsDynamic() )
		{
			// The old range is only forgotten, not freed, since it belongs to the shared ring; a
			// fresh one is taken below.
			if ( gl.m_pBuffer && bWhole )
				gl = DynamicAllocationGL_t{ nullptr, 0, 0 };
			if ( !gl.m_pBuffer && g_pDynamicBufferMgrGL )
			{
				uint32_t nBase = 0;
				// The range is sized for the full capacity, not for this update, so later writes
				// at other offsets still fit in it.
				gl.m_pBuffer = g_pDynamicBufferMgrGL->Allocate( nKind, nCapacity, &nBase, true );
				gl.m_nOffset = nBase;
				gl.m_nLargestWritten = 0;
				lock.m_bDiscard = nBase == 0;
			}
			lock.m_bNoOverwrite = 1;
			if ( !gl.m_pBuffer )
			{
				Log_Warning( LOG_RENDERSYSTEM, "%s: no shared dynamic buffer takes %u bytes; the update is dropped.\n", pszHandler, nCapacity );
				// Nothing was copied; the flag only keeps the update away from the lock below.
				bWritten = true;
			}
			else if ( g_pDynamicBufferMgrGL->IsPersistentlyMapped( nKind ) && gl.m_pBuffer->m_pPersistentBuf )
			{
				// The mapping covers the whole shared buffer, so both offsets count: a range at
				// 4096 and a record offset of 64 write at 4160.
				memcpy( gl.m_pBuffer->m_pPersistentBuf + gl.m_nOffset + r.m_nByteOffset, r.m_pData, r.m_nSize );
				bWritten = true;
			}
		}
		else if ( !gl.m_pBuffer )
		{
			// A static buffer gets its GL storage on its first update; until then its m_pBuffer is
			// null and binding it binds no buffer.
			gl.m_pBuffer = pCtx->NewBuffer( nKind, nCapacity, 0 );
			gl.m_nOffset = 0;
			gl.m_nLargestWritten = 0;
			lock.m_bDiscard = 1;
		}
		else if ( bWhole )
		{
			lock.m_bDiscard = 1;
		}
		else if ( r.m_nByteOffset >= gl.m_nLargestWritten )
		{
			// These bytes lie past everything written so far, so no earlier contents are
			// overwritten: with 600 bytes written, an update at 600 qualifies.
			lock.m_bNoOverwrite = 1;
		}
		else if ( !r.m_bQuiet && s_nPartialUpdateWarnings[bIndex] < MAX_PARTIAL_UPDATE_WARNINGS )
		{
			// The update overlaps older data, so the lock keeps both flags clear. The write still
			// happens; only the message is limited.
			++s_nPartialUpdateWarnings[bIndex];
			if ( bIndex )
				Log_Warning( LOG_RENDERSYSTEM, "%s: Detected partial buffer update on a device index buffer, this will likely cause a stall!\n",
					pszHandler );
			else
				Log_Warning( LOG_RENDERSYSTEM, "%s: Detected partial buffer update on a device vertex buffer, this will likely cause a stall!\n",
					pszHandler );
		}
		if ( !bWritten && gl.m_pBuffer )
		{
			lock.m_nOffset = gl.m_nOffset + r.m_nByteOffset;
			uint8_t *pDest = nullptr;
			gl.m_pBuffer->Lock( lock, &pDest );
			if ( pDest )
				memcpy( pDest, r.m_pData, r.m_nSize );
			gl.m_pBuffer->Unlock( int( r.m_nSize ) );
		}
		// The sum cannot wrap, because the range was checked against the capacity above.
		if ( gl.m_pBuffer && r.m_nByteOffset + r.m_nSize > gl.m_nLargestWritten )
			gl.m_nLargestWritten = r.m_nByteOffset + r.m_nSize;
	}
	// A kept record still needs its data, so neither the shadow copy nor the data is released.
	if ( bKeep )
		return;
	if ( bIndex )
		static_cast<CIndexBufferGL *>( r.m_pBuffer )->ReleaseShadowCopy();
	else
		static_cast<CVertexBufferGL *>( r.m_pBuffer )->ReleaseShadowCopy();
	FreeRecordData( r.m_pData );
}

void CRenderThreadGL::OnDestroyBuffer( bool bIndex, const uint8_t *pRecord )
{
	void *pObject = ReadRecordPointer<void>( pRecord + 8 );
	if ( !pObject )
		return;
	BufferGLState_t &state = bIndex ? static_cast<CIndexBufferGL *>( pObject )->m_GL : static_cast<CVertexBufferGL *>( pObject )->m_GL;
	CGLMBuffer *pBuffer = state.m_Dynamic.m_pBuffer;
	// The binding cache is cleared before the buffer goes, or a later buffer at the same address
	// could pass for the bound one.
	if ( bIndex && pBuffer && m_Bound.m_pIndexBuffer == pBuffer )
		ApplyIndexBuffer( nullptr, 0, 2 );
	// A dynamic buffer's range belongs to the shared ring.
	if ( pBuffer && !state.IsDynamic() && m_pGLMContext )
	{
		if ( bIndex )
			m_pGLMContext->UnbindIndexBuffer( pBuffer );
		else
			m_pGLMContext->UnbindVertexBuffer( pBuffer );
		m_pGLMContext->DelBuffer( pBuffer );
	}
	// Cleared before the delete, so the object's destructor finds no GL buffer in its state.
	state.m_Dynamic = DynamicAllocationGL_t{ nullptr, 0, 0 };
	if ( bIndex )
		delete static_cast<CIndexBufferGL *>( pObject );
	else
		delete static_cast<CVertexBufferGL *>( pObject );
}

void CRenderThreadGL::InstallObjectHandlers()
{
#define KANVA_HANDLER( op, body )                                                         \
	m_Handlers[op] = []( CRenderThreadGL *pThis, const uint8_t *pRecord, uint8_t bKeep ) { \
		( void )pThis;                                                                    \
		( void )bKeep;                                                                    \
		body;                                                                             \
	}
// Without a context these records are skipped silently. Handlers that free memory or change
// CPU-side state use KANVA_HANDLER instead, so that they run regardless.
#define KANVA_CONTEXT_HANDLER( op, body ) KANVA_HANDLER( op, if ( pThis->m_pGLMContext ) { body; } )
	// The GL buffer and offset are read when the record runs, because a dynamic update may have
	// moved the buffer to another range. A bind recorded before such an update keeps the old
	// range.
	KANVA_CONTEXT_HANDLER( RENDER_CMD_SET_INDEX_BUFFER, {
		auto *pBuffer = ReadRecordPointer<CIndexBufferGL>( pRecord + 8 );
		if ( pBuffer )
			pThis->ApplyIndexBuffer( pBuffer->m_GL.m_Dynamic.m_pBuffer, pBuffer->m_GL.m_Dynamic.m_nOffset, pBuffer->m_nBytesPerIndex );
		else
			pThis->ApplyIndexBuffer( nullptr, 0, 2 );
	} );
	KANVA_CONTEXT_HANDLER( RENDER_CMD_SET_VERTEX_BUFFERS, {
		RenderCmdSetVertexBuffers_t r;
		memcpy( &r, pRecord, sizeof( r ) );
		CGLMBuffer *pBuffer = r.m_pBuffer ? r.m_pBuffer->m_GL.m_Dynamic.m_pBuffer : nullptr;
		const uint32_t nBase = r.m_pBuffer && pBuffer ? r.m_pBuffer->m_GL.m_Dynamic.m_nOffset : 0;
		pThis->ApplyVertexBuffer( r.m_nStream, pBuffer, r.m_nByteOffset + nBase, r.m_nStride, r.m_nInstanceDivisor );
	} );
	KANVA_CONTEXT_HANDLER( RENDER_CMD_SET_VERTEX_SHADER, {
		RenderCmdSetVertexShader_t r;
		memcpy( &r, pRecord, sizeof( r ) );
		pThis->ApplyShader( RENDER_STAGE_VERTEX, ProgramOf( r.m_pShader ) );
		pThis->ApplyInputLayout( static_cast<const GLAttribMap_t *>( r.m_pInputLayout ) );
	} );
	for ( uint32_t op : { RENDER_CMD_SET_PIXEL_SHADER, RENDER_CMD_SET_GEOMETRY_SHADER, RENDER_CMD_SET_DOMAIN_SHADER, RENDER_CMD_SET_HULL_SHADER } )
	{
		KANVA_CONTEXT_HANDLER( op,
			pThis->ApplyShader( StageOfShaderRecord( OpcodeOf( pRecord ) ), ProgramOf( ReadRecordPointer<CShaderGLBase>( pRecord + 8 ) ) ) );
	}
	// The stage is the opcode's distance from the PS opcode, so these opcodes must stay
	// consecutive and in the order of the stage numbers.
	for ( uint32_t op = RENDER_CMD_SET_CONSTANT_BUFFER_PS; op <= RENDER_CMD_SET_CONSTANT_BUFFER_DS; ++op )
		KANVA_CONTEXT_HANDLER( op, pThis->OnSetConstantBuffer( int( OpcodeOf( pRecord ) - RENDER_CMD_SET_CONSTANT_BUFFER_PS ), pRecord ) );
	// Uploads the whole block whatever its dirty range, unlike the upload in OnSetConstantBuffer.
	KANVA_CONTEXT_HANDLER( RENDER_CMD_UPLOAD_CONSTANT_BUFFER, {
		auto *pBlock = ReadRecordPointer<ConstantBufferBlock_t>( pRecord + 8 );
		if ( pBlock && pBlock->m_pBackendObject )
			UploadConstantBuffer( pBlock, pBlock->Data(), 0, static_cast<CConstantBufferGL *>( pBlock->m_pBackendObject )->m_nTotalSize );
	} );
	// The bytes follow the record itself, so there is nothing to free. They only reach CPU memory
	// here; the widened dirty range makes the next OnSetConstantBuffer upload them.
	KANVA_HANDLER( RENDER_CMD_SET_CONSTANT_BUFFER_DATA, {
		RenderCmdSetConstantBufferData_t r;
		memcpy( &r, pRecord, sizeof( r ) );
		auto *pBlock = static_cast<ConstantBufferBlock_t *>( r.m_pConstantBuffer );
		memcpy( r.m_pDest, pRecord + sizeof( r ), size_t( r.m_nBytes ) );
		if ( auto *pCB = pBlock ? static_cast<CConstantBufferGL *>( pBlock->m_pBackendObject ) : nullptr )
		{
			const uint32_t nOffset = uint32_t( static_cast<uint8_t *>( r.m_pDest ) - pBlock->Data() );
			const uint32_t nEnd = nOffset + uint32_t( r.m_nBytes );
			// The range grows to span old and new writes, gaps included: 64 to 128 plus 16 bytes
			// at 32 becomes 32 to 128.
			pCB->m_nDirtyStart = nOffset < pCB->m_nDirtyStart ? nOffset : pCB->m_nDirtyStart;
			pCB->m_nDirtyEnd = nEnd > pCB->m_nDirtyEnd ? nEnd : pCB->m_nDirtyEnd;
		}
	} );
	KANVA_HANDLER( RENDER_CMD_DESTROY_CONSTANT_BUFFER, DestroyConstantBufferGL( ReadRecordPointer<CConstantBufferGL>( pRecord + 8 ) ) );

	for ( uint32_t op = RENDER_CMD_CREATE_VERTEX_SHADER; op <= RENDER_CMD_DESTROY_HULL_SHADER; ++op )
	{
		// Create and destroy opcodes alternate from the vertex shader's create on, so an even
		// distance is a create and an odd one a destroy.
		if ( ( op - RENDER_CMD_CREATE_VERTEX_SHADER ) % 2 == 0 )
		{
			// The file is detached from the shader first, because CompileShaderFile deletes it
			// whether or not a program results.
			KANVA_HANDLER( op, {
				auto *pShader = ReadRecordPointer<CShaderGLBase>( pRecord + 8 );
				if ( !pShader )
					return;
				CKfxShaderFile *pFile = pShader->m_pShaderFile;
				pShader->m_pShaderFile = nullptr;
				pShader->m_nSize = 0;
				pShader->m_pProgram = pThis->CompileShaderFile( KindOfCreateRecord( OpcodeOf( pRecord ) ), pFile );
			} );
		}
		else
		{
			// The program goes before the shader that points to it. The vertex flag makes
			// DeleteProgram invalidate the context's vertex attribute cache as well.
			KANVA_HANDLER( op, {
				auto *pShader = ReadRecordPointer<CShaderGLBase>( pRecord + 8 );
				if ( !pShader )
					return;
				pThis->DeleteProgram( ProgramOf( pShader ), OpcodeOf( pRecord ) == RENDER_CMD_DESTROY_VERTEX_SHADER );
				pShader->m_pProgram = nullptr;
				delete pShader;
			} );
		}
	}

	// Updates and destroys run without a context too, so that the record's data and the buffer
	// objects are still released.
	KANVA_HANDLER( RENDER_CMD_UPDATE_VERTEX_BUFFER, pThis->OnUpdateBuffer( false, pRecord, bKeep ) );
	KANVA_HANDLER( RENDER_CMD_UPDATE_INDEX_BUFFER, pThis->OnUpdateBuffer( true, pRecord, bKeep ) );
	KANVA_HANDLER( RENDER_CMD_DESTROY_VERTEX_BUFFER, pThis->OnDestroyBuffer( false, pRecord ) );
	KANVA_HANDLER( RENDER_CMD_DESTROY_INDEX_BUFFER, pThis->OnDestroyBuffer( true, pRecord ) );
#undef KANVA_CONTEXT_HANDLER
#undef KANVA_HANDLER
	RegisterQueryHandlersGL( this );
}
