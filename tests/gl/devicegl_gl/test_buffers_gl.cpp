// Dynamic vertex and index buffers over the rings of a real driver: the ring path, the
// shadow path when no ring can be written from the recording thread, and index
// rewrites that never touch bytes earlier draws still read.
#include "tests/gl/devicegl_gl/devicegl_gl_fixture.h"

#include "gl/buffergl.h"

namespace
{
RenderBufferDesc_t Desc( uint32_t nCount, uint32_t nSize )
{
	return { nCount, nSize, "test", 0 };
}

// The update records a context holds, by opcode. Their per-frame copies go back as the
// render thread would give them back.
int CountRecords( rctest::CNullRenderContext &context, uint32_t nOpcode )
{
	CCommandStream *pList = context.Cursor().CloseCommandList( nullptr, 0 );
	if ( !pList )
		return 0;
	int n = 0;
	WalkCommandList( pList, true, [&]( const uint8_t *pRecord, uint32_t op ) {
		n += op == nOpcode;
		if ( op == RENDER_CMD_UPDATE_VERTEX_BUFFER || op == RENDER_CMD_UPDATE_INDEX_BUFFER )
		{
			void *pData = nullptr;
			memcpy( &pData, pRecord + 16, sizeof( pData ) );
			g_pCurrentRenderDevice->FreePerFrameMemory( pData );
		}
	} );
	ReleaseCommandBufferToPool( pList );
	return n;
}
} // namespace

class BuffersGL : public DeviceGLTest, public ::testing::WithParamInterface<bool>
{
protected:
	void SetUp() override
	{
		DeviceGLTest::SetUp();
		if ( GetParam() )
			PlinTest_SetCommandLine( "kanva-test -gl_disable_buffer_storage" );
		m_pDevice = std::make_unique<rctest::CNullRenderDeviceT<>>();   // per-frame memory for recorded updates
	}
	void TearDown() override
	{
		m_pDevice.reset();
		DeviceGLTest::TearDown();
	}
	std::unique_ptr<rctest::CNullRenderDeviceT<>> m_pDevice;
};

TEST_P( BuffersGL, DynamicVertexBuffersWriteStraightIntoTheRing )
{
	bool bPersistent = !GetParam();
	Mgr();
	RenderBufferDesc_t desc = Desc( 8, 16 );
	CVertexBufferGL vb( RENDER_BUFFER_USAGE_RECYCLED, desc, 1 );
	rctest::CNullRenderContext context( nullptr );
	void *p = nullptr;
	ASSERT_TRUE( vb.Lock( 128, &p ) );
	for ( int i = 0; i < 128; ++i )
		static_cast<uint8_t *>( p )[i] = uint8_t( i + 1 );
	vb.Unlock( 128, &context );
	if ( bPersistent )
	{
		ASSERT_NE( vb.m_GL.m_Dynamic.m_pBuffer, nullptr );
		EXPECT_EQ( vb.m_GL.m_Dynamic.m_nLargestWritten, 128u );
		std::vector<uint8_t> bytes = ReadBuffer( vb.m_GL.m_Dynamic.m_pBuffer, vb.m_GL.m_Dynamic.m_nOffset, 128 );
		EXPECT_EQ( bytes[0], 1 );
		EXPECT_EQ( bytes[127], 128 );
		EXPECT_EQ( CountRecords( context, RENDER_CMD_UPDATE_VERTEX_BUFFER ), 0 );
	}
	else
	{
		// No mapped ring: the shadow copy, and the update goes to the render thread.
		EXPECT_EQ( vb.m_GL.m_Dynamic.m_pBuffer, nullptr );
		EXPECT_EQ( p, vb.m_GL.m_pShadow );
		EXPECT_EQ( CountRecords( context, RENDER_CMD_UPDATE_VERTEX_BUFFER ), 1 );
	}
}

TEST_P( BuffersGL, IndexRewritesTakeAFreshRange )
{
	bool bPersistent = !GetParam();
	Mgr();
	RenderBufferDesc_t desc = Desc( 32, 2 );
	CIndexBufferGL ib( RENDER_BUFFER_USAGE_RECYCLED, desc, 1 );
	rctest::CNullRenderContext context( nullptr );
	void *p = nullptr;
	ASSERT_TRUE( ib.Lock( 64, &p ) );
	memset( p, 0x11, 64 );
	ib.Unlock( 64, &context );
	EXPECT_EQ( ib.m_nIndexCount, 32u );
	if ( !bPersistent )
	{
		EXPECT_EQ( ib.m_GL.m_Dynamic.m_pBuffer, nullptr );
		EXPECT_EQ( CountRecords( context, RENDER_CMD_UPDATE_INDEX_BUFFER ), 1 );
		return;
	}
	DynamicAllocationGL_t first = ib.m_GL.m_Dynamic;
	ASSERT_NE( first.m_pBuffer, nullptr );
	// A smaller rewrite (which once went in place) gets a new range; the old bytes stay.
	ASSERT_TRUE( ib.Lock( 32, &p ) );
	memset( p, 0x22, 32 );
	ib.Unlock( 32, &context );
	DynamicAllocationGL_t second = ib.m_GL.m_Dynamic;
	ASSERT_NE( second.m_pBuffer, nullptr );
	EXPECT_TRUE( second.m_pBuffer != first.m_pBuffer || second.m_nOffset != first.m_nOffset );
	EXPECT_EQ( second.m_nLargestWritten, 32u );
	EXPECT_EQ( ib.m_nIndexCount, 16u );
	EXPECT_EQ( ReadBuffer( first.m_pBuffer, first.m_nOffset, 64 ), std::vector<uint8_t>( 64, 0x11 ) );
	EXPECT_EQ( ReadBuffer( second.m_pBuffer, second.m_nOffset, 32 ), std::vector<uint8_t>( 32, 0x22 ) );
	EXPECT_EQ( CountRecords( context, RENDER_CMD_UPDATE_INDEX_BUFFER ), 0 );
}

INSTANTIATE_TEST_SUITE_P( BufferStorage, BuffersGL, ::testing::Values( false, true ),
	[]( const ::testing::TestParamInfo<bool> &info ) { return info.param ? "DisableBufferStorage" : "BufferStorage"; } );
