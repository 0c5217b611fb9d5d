// Buffers and shaders of the GL device without a driver: creation refusals, the lock
// rules, updates and destruction recorded for the render thread, the per-frame batches
// of dynamic buffers, and shader buffers unpacked into shader objects.
#include "tests/gl/devicegl/devicegl_fixture.h"

#include "gl/buffergl.h"
#include "gl/dynamicbuffermgrgl.h"
#include "gl/shadergl.h"
#include "plin1/utlbuffer.h"

#include <thread>

namespace
{
// Fills the description in member order: element count, element size, name, then 0 for the last
// member. The size in bytes is the product of the first two, so Desc( 100, 32 ) describes 3200
// bytes. The name passed here does not come back: the log lines and buffer information below
// expect "<unknown>".
RenderBufferDesc_t Desc( uint32_t nCount, uint32_t nSize, const char *pszName = "test" )
{
	return { nCount, nSize, pszName, 0 };
}
} // namespace

// Ten elements of 0 bytes each: the size of one element is what is refused, not the count.
TEST_F( DeviceGLObjectsTest, ZeroElementSizesAreRefusedByEveryCreator )
{
	RenderBufferDesc_t zero = Desc( 10, 0 );
	RenderInputLayoutField_t field{};
	// Capture starts before the first refusal, because the text of all the calls is taken together
	// afterwards.
	PlinTest_CaptureLog( true );
	EXPECT_EQ( m_pDevice->CreateVertexBuffer( 0, &zero ), nullptr );
	EXPECT_EQ( m_pDevice->CreateVertexBufferWithData( 0, &zero, 1, &field ), nullptr );
	EXPECT_EQ( m_pDevice->CreateVertexBufferEx( 0, &zero, 0 ), nullptr );
	EXPECT_EQ( m_pDevice->CreateIndexBuffer( 0, &zero ), nullptr );
	EXPECT_EQ( m_pDevice->AllocateDynamicVertexBuffer( &zero ), nullptr );
	EXPECT_EQ( m_pDevice->AllocateDynamicIndexBuffer( &zero ), nullptr );
	// A null description is answered with null as well, not read. The log check below does not
	// tell this refusal apart from the first one.
	EXPECT_EQ( m_pDevice->CreateVertexBuffer( 0, nullptr ), nullptr );
	std::string log = PlinTest_TakeLogText();
	// Four names cover the six refusals with a zero size. The search asks for each message at
	// least once and does not count them, so it says nothing about which name the two other vertex
	// buffer creators log.
	for ( const char *pszOp : { "CreateVertexBuffer", "CreateIndexBuffer", "AllocateDynamicVertexBuffer", "AllocateDynamicIndexBuffer" } )
		EXPECT_NE( log.find( std::string( pszOp ) + ": a buffer needs an element size above 0" ), std::string::npos ) << pszOp;
}

// One-byte elements make the buffer exactly 1000 bytes, so the sizes passed to Lock compare
// directly with the limit printed in the messages.
TEST_F( DeviceGLObjectsTest, LockRules )
{
	RenderBufferDesc_t desc = Desc( 1000, 1 );
	auto *pVB = static_cast<CVertexBufferGL *>( m_pDevice->CreateVertexBuffer( 0, &desc ) );
	// The first argument 3 gives a buffer the CPU may not lock: the same 10 bytes would fit, yet
	// the lock below is refused as GPU-only.
	auto *pGPU = static_cast<CVertexBufferGL *>( m_pDevice->CreateVertexBuffer( 3, &desc ) );
	auto *pIB = static_cast<CIndexBufferGL *>( m_pDevice->CreateIndexBuffer( 0, &desc ) );
	ASSERT_NE( pVB, nullptr );
	PlinTest_CaptureLog( true );
	// Starts as a valid address rather than null, so the null check after the refused lock proves
	// that Lock itself cleared it.
	void *p = &desc;
	EXPECT_FALSE( pVB->Lock( 0, &p ) );
	EXPECT_EQ( p, nullptr );
	// Locking 0 bytes is refused quietly, unlike the other refusals here, which each leave a
	// message.
	EXPECT_EQ( PlinTest_TakeLogText(), "" );
	EXPECT_FALSE( pVB->Lock( 1001, &p ) );
	EXPECT_NE( PlinTest_TakeLogText().find( "*** VB \"<unknown>\": Tried to lock too much memory (1001>1000)!" ), std::string::npos );
	EXPECT_FALSE( pGPU->Lock( 10, &p ) );
	EXPECT_NE( PlinTest_TakeLogText().find( "Tried to lock a GPU-only buffer!" ), std::string::npos );
	void *pFirst = nullptr;
	// Kept apart from p, because the refused second lock is handed p and must not cost the test
	// the address of the first one.
	ASSERT_TRUE( pVB->Lock( 100, &pFirst ) );
	EXPECT_FALSE( pVB->Lock( 100, &p ) );
	EXPECT_NE( PlinTest_TakeLogText().find( "Tried to lock twice without an unlock!" ), std::string::npos );
	EXPECT_TRUE( pVB->m_GL.IsLocked() );   // the first lock stays valid
	// Writes the whole locked range after the second lock was refused, so the memory of the first
	// lock has to be still there.
	memset( pFirst, 0xAB, 100 );

	// Ranges: checked without wrapping past 4 GB.
	EXPECT_FALSE( pIB->LockRange( 900, 200, &p ) );
	// The message prints the end of the range against the size: 900 + 200 = 1100, above 1000.
	EXPECT_NE( PlinTest_TakeLogText().find( "*** IB \"<unknown>\": Tried to lock too much memory for subregion (1100>1000)!" ), std::string::npos );
	// 0xFFFFFF00 + 0x200 is 0x100000100. Cut to 32 bits it would be 0x100, or 256, which is below
	// 1000 and would pass, so the sum has to be formed in a wider type. The next vertex buffer
	// call swaps the two numbers, to catch a check that guards just one of them.
	EXPECT_FALSE( pIB->LockRange( 0xFFFFFF00u, 0x200, &p ) );
	EXPECT_EQ( p, nullptr );
	EXPECT_FALSE( pVB->LockRange( 0x200, 0xFFFFFF00u, &p ) );
	EXPECT_NE( PlinTest_TakeLogText().find( "*** VB \"<unknown>\": Tried to lock too much memory for subregion" ), std::string::npos );
	// 900 + 100 ends exactly at 1000, the last range that fits.
	EXPECT_TRUE( pIB->LockRange( 900, 100, &p ) );
	EXPECT_NE( p, nullptr );

	// The vertex buffer and the index buffer are still locked at this point; destroying them
	// queues them all the same. The objects stay in memory until something releases or deletes
	// them.
	m_pDevice->DestroyVertexBuffer( pVB );
	m_pDevice->DestroyVertexBuffer( pGPU );
	m_pDevice->DestroyIndexBuffer( pIB );
	EXPECT_EQ( m_pDevice->PendingReleaseCount(), 3 );
	m_pDevice->DestroyIndexBuffer( pIB );   // queued once
	EXPECT_EQ( m_pDevice->PendingReleaseCount(), 3 );
	// The list names its element type because the three pointers have different classes. Deleting
	// queued objects works here since TearDown forgets the pending releases before the device
	// shuts down, so the queue's pointers are not followed again.
	for ( CRenderResource *pRes : std::initializer_list<CRenderResource *>{ pVB, pGPU, pIB } )
		delete pRes;
}

// Shows that the element counts come from the bytes given at unlock, not from the size of the lock
// or of the buffer, and that one unlock leads to one update record.
TEST_F( DeviceGLObjectsTest, UnlocksRecordUpdatesWithTheirCounts )
{
	RenderBufferDesc_t desc = Desc( 100, 32 );
	auto *pVB = static_cast<CVertexBufferGL *>( m_pDevice->CreateVertexBuffer( 0, &desc ) );
	RenderBufferDesc_t idesc = Desc( 100, 2 );
	auto *pIB = static_cast<CIndexBufferGL *>( m_pDevice->CreateIndexBuffer( 0, &idesc ) );
	IRenderContext *pContext = m_pDevice->GetRenderContext();
	ASSERT_NE( pContext, nullptr );
	auto *pBase = static_cast<CRenderContextBase *>( pContext );
	void *p = nullptr;
	ASSERT_TRUE( pVB->Lock( 200, &p ) );
	// Fewer bytes than were locked: 96 of the 200. The count becomes 96 / 32 = 3 vertices.
	pVB->Unlock( 96, pBase );
	EXPECT_EQ( pVB->m_nVertexCount, 3u );
	EXPECT_FALSE( pVB->m_GL.IsLocked() );
	ASSERT_TRUE( pIB->Lock( 64, &p ) );
	// 60 bytes of 2-byte indices make 30, although 64 bytes were locked.
	pIB->Unlock( 60, pBase );
	EXPECT_EQ( pIB->m_nIndexCount, 30u );
	pIB->SetData( p, 0, 0, pBase );   // no bytes: no record
	// An empty update still sets the count, from 30 down to 0. That it records nothing shows
	// further down, where the index buffer has one update and not two.
	EXPECT_EQ( pIB->m_nIndexCount, 0u );
	// The updates were recorded through this context, so it has to be submitted before CountSeen
	// can find them; CountSeen then waits for the render thread.
	pContext->Submit();
	m_pDevice->ReleaseRenderContext( pContext );
	EXPECT_EQ( CountSeen( RENDER_CMD_UPDATE_VERTEX_BUFFER, pVB ), 1 );
	EXPECT_EQ( CountSeen( RENDER_CMD_UPDATE_INDEX_BUFFER, pIB ), 1 );
	// The host's release records the destruction; the render thread deletes them.
	pVB->Release();
	pIB->Release();
	EXPECT_EQ( CountSeen( RENDER_CMD_DESTROY_VERTEX_BUFFER, pVB ), 1 );
	EXPECT_EQ( CountSeen( RENDER_CMD_DESTROY_INDEX_BUFFER, pIB ), 1 );
	EXPECT_TRUE( pVB->m_GL.m_nFlags & BUFFERGL_DESTRUCTION_RECORDED );
	// The fixture's handler for the destroy opcodes notes the record and leaves the object alone,
	// so both buffers still exist and the test has to delete them.
	delete pVB;
	delete pIB;
}

// Follows dynamic buffers over three present counts: two buffers in frame 0, one in frame 1, and a
// reused one in frame 2.
TEST_F( DeviceGLObjectsTest, DynamicBuffersComeFromPerFrameBatches )
{
	// 64 elements of 16 bytes are 1024 bytes, so the vertex lock below takes the whole buffer.
	RenderBufferDesc_t desc = Desc( 64, 16 );
	auto *pA = static_cast<CVertexBufferGL *>( m_pDevice->AllocateDynamicVertexBuffer( &desc ) );
	auto *pB = static_cast<CVertexBufferGL *>( m_pDevice->AllocateDynamicVertexBuffer( &desc ) );
	ASSERT_NE( pA, nullptr );
	EXPECT_NE( pA, pB );
	EXPECT_TRUE( pA->m_GL.IsDynamic() );
	// Without a persistently mapped ring the lock takes the shadow copy, and the
	// unlock records the update: never a pointer made from a null ring buffer.
	ASSERT_EQ( g_pDynamicBufferMgrGL, nullptr );
	IRenderContext *pContext = m_pDevice->GetRenderContext();
	void *p = nullptr;
	ASSERT_TRUE( pA->Lock( 1024, &p ) );
	// The pointer handed out is the shadow copy itself, and the dynamic allocation stays without a
	// buffer.
	EXPECT_EQ( p, pA->m_GL.m_pShadow );
	EXPECT_EQ( pA->m_GL.m_Dynamic.m_pBuffer, nullptr );
	pA->Unlock( 1024, static_cast<CRenderContextBase *>( pContext ) );
	auto *pI = static_cast<CIndexBufferGL *>( m_pDevice->AllocateDynamicIndexBuffer( &desc ) );
	ASSERT_TRUE( pI->Lock( 64, &p ) );
	pI->Unlock( 64, static_cast<CRenderContextBase *>( pContext ) );
	pContext->Submit();
	m_pDevice->ReleaseRenderContext( pContext );
	EXPECT_EQ( CountSeen( RENDER_CMD_UPDATE_VERTEX_BUFFER, pA ), 1 );
	EXPECT_EQ( CountSeen( RENDER_CMD_UPDATE_INDEX_BUFFER, pI ), 1 );

	// Releasing or destroying a dynamic buffer does nothing: its batch owns it.
	pA->Release();
	m_pDevice->DestroyVertexBuffer( pA );
	m_pDevice->DestroyIndexBuffer( pI );
	// Called without an object, CountSeen counts the opcode for any vertex buffer, so this also
	// rules out a record for pB.
	EXPECT_EQ( CountSeen( RENDER_CMD_DESTROY_VERTEX_BUFFER ), 0 );
	EXPECT_EQ( m_pDevice->PendingReleaseCount(), 0 );

	// The next frame, before the render thread finished this one: a second batch.
	m_pDevice->SetPresentCountForTest( 1 );
	// The batch of frame 0 may still be in use by the render thread, so neither of its buffers may
	// be handed out again.
	auto *pC = m_pDevice->AllocateDynamicVertexBuffer( &desc );
	EXPECT_NE( pC, pA );
	EXPECT_NE( pC, pB );
	// Once the frame is done the first batch is reused, its buffers reset.
	m_pDevice->RecycleDynamicBufferBatches( 2 );
	// Recycling comes before the count moves on, so the earlier batches are free when frame 2 asks
	// for a buffer.
	m_pDevice->SetPresentCountForTest( 2 );
	RenderBufferDesc_t other = Desc( 10, 8 );
	auto *pD = static_cast<CVertexBufferGL *>( m_pDevice->AllocateDynamicVertexBuffer( &other ) );
	// Either earlier batch may be picked; the test accepts the first buffer of each one.
	EXPECT_TRUE( pD == pA || pD == pC );
	EXPECT_EQ( pD->m_nStride, 8u );
	// 10 elements of 8 bytes: the reused object takes its size from the new description, not from
	// the 1024 bytes it had before.
	EXPECT_EQ( pD->m_nByteSize, 80u );
	EXPECT_EQ( pD->m_nVertexCount, 0u );
}

// The same info is reused for a valid handle, a null one and a destroyed one, so values left from
// an earlier call would show.
TEST_F( DeviceGLObjectsTest, BufferInformation )
{
	RenderBufferDesc_t desc = Desc( 12, 24 );
	CVertexBufferBase *pVB = m_pDevice->CreateVertexBuffer( 0, &desc );
	RenderBufferInfo_t info{};
	EXPECT_STREQ( m_pDevice->GetVertexBufferInfo( pVB, &info ), "<unknown>" );
	EXPECT_EQ( info.m_nElementCount, 12u );
	EXPECT_EQ( info.m_nElementSize, 24u );
	EXPECT_STREQ( m_pDevice->GetIndexBufferInfo( nullptr, &info ), "invalid handle" );
	// The previous call left 12 here; an invalid handle has to overwrite it with 0.
	EXPECT_EQ( info.m_nElementCount, 0u );
	m_pDevice->DestroyVertexBuffer( pVB );
	// Destroying only queued the buffer, so the object is still in memory, yet its handle already
	// counts as invalid. The delete comes after this call for that reason.
	EXPECT_STREQ( m_pDevice->GetVertexBufferInfo( pVB, &info ), "invalid handle" );
	delete pVB;
}

TEST_F( DeviceGLObjectsTest, ShaderBuffersAndShaders )
{
	// The array holds 14 characters and the terminating zero, 15 bytes; with the 8 bytes in front
	// the buffer reports 23. The terminator goes in too, which the string comparison below relies
	// on.
	const char text[] = "void main() {}";
	IRenderShaderBuffer *pBuffer = m_pDevice->CreateRenderShaderBuffer( reinterpret_cast<const uint8_t *>( text ), sizeof( text ) );
	ASSERT_NE( pBuffer, nullptr );
	EXPECT_EQ( pBuffer->GetSize(), sizeof( text ) + 8 );   // version and size before the bytes

	struct Creator_t
	{
		// The creators share one signature, so a table of member pointers can run the same checks
		// on each shader stage.
		CRenderResource *( CRenderDeviceGL::*pfnCreate )( IRenderShaderBuffer * );
		uint32_t nOpcode;
		uint8_t nType;
	} creators[] = {
		{ &CRenderDeviceGL::CreateVertexShader, RENDER_CMD_CREATE_VERTEX_SHADER, SHADER_RESOURCE_VERTEX },
		{ &CRenderDeviceGL::CreatePixelShader, RENDER_CMD_CREATE_PIXEL_SHADER, SHADER_RESOURCE_PIXEL },
		{ &CRenderDeviceGL::CreateGeometryShader, RENDER_CMD_CREATE_GEOMETRY_SHADER, SHADER_RESOURCE_GEOMETRY },
		{ &CRenderDeviceGL::CreateHullShader, RENDER_CMD_CREATE_HULL_SHADER, SHADER_RESOURCE_HULL },
		{ &CRenderDeviceGL::CreateDomainShader, RENDER_CMD_CREATE_DOMAIN_SHADER, SHADER_RESOURCE_DOMAIN },
	};
	std::vector<CShaderGLBase *> shaders;
	for ( const Creator_t &c : creators )
	{
		auto *pShader = static_cast<CShaderGLBase *>( ( m_pDevice->*c.pfnCreate )( pBuffer ) );
		ASSERT_NE( pShader, nullptr );
		EXPECT_EQ( pShader->m_nResourceType, c.nType );
		// The size kept is that of the whole buffer, 23 bytes with its header, while the unpacked
		// file's data starts at the text itself.
		EXPECT_EQ( pShader->m_nSize, pBuffer->GetSize() );
		ASSERT_NE( pShader->m_pShaderFile, nullptr );
		EXPECT_STREQ( reinterpret_cast<const char *>( pShader->m_pShaderFile->GetData() ), text );
		// Counts by object as well as opcode: the record must carry the address of the shader just
		// returned.
		EXPECT_EQ( CountSeen( c.nOpcode, pShader ), 1 );
		shaders.push_back( pShader );
	}
	EXPECT_EQ( m_pDevice->CreateType5Shader( pBuffer ), nullptr );

	// Destroy only queues, once; the final release records the destroy command.
	m_pDevice->DestroyVertexShader( shaders[0] );
	m_pDevice->DestroyVertexShader( shaders[0] );
	EXPECT_EQ( m_pDevice->PendingReleaseCount(), 1 );
	EXPECT_TRUE( shaders[0]->m_bReleased );
	// The queue entry alone records nothing; this call stands in for the release the device would
	// make later.
	shaders[0]->Release();
	EXPECT_EQ( CountSeen( RENDER_CMD_DESTROY_VERTEX_SHADER, shaders[0] ), 1 );
	// The create and destroy handlers are the fixture's, which only note records, so all five
	// shaders still belong to the test, including the released one.
	for ( CShaderGLBase *p : shaders )
		delete p;
	delete pBuffer;
}

TEST_F( DeviceGLObjectsTest, ShaderBuffersThatAreRefused )
{
	// Hands the creators raw bytes, without the version and size that CreateRenderShaderBuffer
	// puts in front. Its size follows the vector, so one object serves all the cases.
	struct FixedBuffer_t final : IRenderShaderBuffer
	{
		std::vector<uint8_t> bytes;
		uint32_t GetSize() override { return uint32_t( bytes.size() ); }
		const void *GetBits() override { return bytes.data(); }
		void Unused2() override {}
	} buffer;
	PlinTest_CaptureLog( true );
	// Three bytes are one short of the smallest size the creators try to unpack.
	buffer.bytes = { 2, 0, 0 };
	EXPECT_EQ( m_pDevice->CreateVertexShader( &buffer ), nullptr );
	EXPECT_EQ( m_pDevice->CreatePixelShader( &buffer ), nullptr );
	EXPECT_EQ( m_pDevice->CreateGeometryShader( &buffer ), nullptr );
	std::string log = PlinTest_TakeLogText();
	EXPECT_NE( log.find( "CRenderDeviceGL::CreateVertexShader: Vertex shader bytecode is too small" ), std::string::npos );
	EXPECT_NE( log.find( "CRenderDeviceGL::CreatePixelShader: Pixel shader bytecode is too small" ), std::string::npos );
	EXPECT_NE( log.find( "CRenderDeviceGL::CreateGeometryShader: Geometry shader bytecode is too small" ), std::string::npos );
	// Four bytes pass the size test and fail to unpack; so does a wrong version or a
	// size larger than the bytes present.
	std::vector<std::vector<uint8_t>> broken = {
		{ 2, 0, 0, 0 },
		{ 3, 0, 0, 0, 1, 0, 0, 0, 'x' },
		{ 2, 0, 0, 0, 100, 0, 0, 0, 'x' },
	};
	// The numbers are little-endian. The first case has version 2 and no size, the second has
	// version 3 with a matching size of 1, and the third claims 100 bytes where one is present.
	for ( const auto &bytes : broken )
	{
		buffer.bytes = bytes;
		EXPECT_EQ( m_pDevice->CreateVertexShader( &buffer ), nullptr );
		EXPECT_NE( PlinTest_TakeLogText().find( "GetKfxShaderFile: Failed to unserialize CKfxShaderFile." ), std::string::npos );
	}
	// Refused buffers must not reach the render thread: with no object given, a single create
	// record of this kind would fail the check.
	EXPECT_EQ( CountSeen( RENDER_CMD_CREATE_VERTEX_SHADER ), 0 );
}

// Recording threads make and destroy shaders while the render thread runs their create
// records; every object is queued for its final release exactly once.
TEST_F( DeviceGLObjectsTest, RecordingThreadsAgainstTheRenderThreadOnShaders )
{
	const char text[] = "#version 330 core\nvoid main() {}\n";
	IRenderShaderBuffer *pBuffer = m_pDevice->CreateRenderShaderBuffer( reinterpret_cast<const uint8_t *>( text ), sizeof( text ) );
	// 4 threads with 50 rounds each make 200 shaders, half of them vertex and half pixel shaders.
	constexpr int THREADS = 4, ROUNDS = 50;
	// Sized before the threads start and never resized while they run. Each thread appends to its
	// own inner vector, so no lock is needed.
	std::vector<std::vector<CRenderResource *>> made( THREADS );
	std::vector<std::thread> threads;
	for ( int t = 0; t < THREADS; ++t )
	{
		// t is captured by value because the loop changes it while the threads run; the rest is
		// captured by reference and stays alive until the join.
		threads.emplace_back( [&, t] {
			for ( int i = 0; i < ROUNDS; ++i )
			{
				// The parity of i picks the shader kind here and again at the destroy below; the
				// two tests must agree.
				CRenderResource *p = ( i % 2 ) ? m_pDevice->CreatePixelShader( pBuffer ) : m_pDevice->CreateVertexShader( pBuffer );
				made[t].push_back( p );
				if ( i % 2 )
					m_pDevice->DestroyPixelShader( p );
				else
					m_pDevice->DestroyVertexShader( p );
			}
		} );
	}
	for ( std::thread &t : threads )
		t.join();
	// The count waits for the render thread, so no create record naming one of these shaders is
	// still waiting when they are deleted below.
	EXPECT_EQ( CountSeen( RENDER_CMD_CREATE_VERTEX_SHADER ) + CountSeen( RENDER_CMD_CREATE_PIXEL_SHADER ), THREADS * ROUNDS );
	EXPECT_EQ( m_pDevice->PendingReleaseCount(), THREADS * ROUNDS );
	for ( auto &v : made )
		for ( CRenderResource *p : v )
			delete p;
	delete pBuffer;
}
