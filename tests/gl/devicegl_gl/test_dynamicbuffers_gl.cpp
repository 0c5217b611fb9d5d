// The shared rings on llvmpipe: ranges by the fit rule, growth, reuse by frame stamps,
// oversized requests, and the bytes a writer leaves in a ring buffer read back from the
// driver, with and without buffer storage.
#include "tests/gl/devicegl_gl/devicegl_gl_fixture.h"

#include "plin0/memalloc.h"
#include "rendercore/constantbuffer.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{
// A constant-buffer block with its GL side, as the device's allocation makes it.
struct TestBlock_t
{
	// Header and data share one zeroed allocation, so the bytes behind Data() go away with the
	// block. The fill pattern makes neighbouring bytes differ and repeats only after 256 bytes;
	// byte 5, for example, is 5 * 7 + 3 = 38.
	explicit TestBlock_t( uint32_t nSize, uint32_t nUsage = 1 )
	{
		m_pBlock = static_cast<ConstantBufferBlock_t *>( calloc( 1, sizeof( ConstantBufferBlock_t ) + nSize ) );
		m_pBlock->m_nStride = m_pBlock->m_nTotalBytes = nSize;
		m_pBlock->m_nElementCount = 1;
		m_pBlock->m_pBackendObject = new CConstantBufferGL( nUsage, nSize, nSize, nSize );
		for ( uint32_t i = 0; i < nSize; ++i )
			m_pBlock->Data()[i] = uint8_t( i * 7 + 3 );
	}
	~TestBlock_t()
	{
		// The GL side has to go first, because GL() reads its pointer out of the block that is
		// freed next.
		DestroyConstantBufferGL( GL() );
		free( m_pBlock );
	}
	CConstantBufferGL *GL() const { return static_cast<CConstantBufferGL *>( m_pBlock->m_pBackendObject ); }
	// A copy of the CPU side, in the form ReadBuffer returns, so that the two compare directly.
	std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>( m_pBlock->Data(), m_pBlock->Data() + m_pBlock->m_nTotalBytes ); }
	ConstantBufferBlock_t *m_pBlock;
};
} // namespace

class DynamicBuffersGL : public DeviceGLTest, public ::testing::WithParamInterface<bool>
{
protected:
	// The option has to be on the command line before the first call of Ctx() or Mgr(), since both
	// build their object on first use and keep it for the rest of the test.
	void SetUp() override
	{
		DeviceGLTest::SetUp();
		if ( GetParam() )
			PlinTest_SetCommandLine( "kanva-test -gl_disable_buffer_storage" );
	}
};

// Checks that each upload takes a new range holding the whole block, and that ranges handed out
// earlier in the frame keep their bytes.
TEST_P( DynamicBuffersGL, ConstantUploadsReachTheRingBuffer )
{
	bool bStorage = !GetParam();
	ASSERT_EQ( Ctx().UseBufferStorage(), bStorage );
	EXPECT_EQ( Mgr().IsPersistentlyMapped( DYNAMIC_BUFFER_CONSTANT ), bStorage );
	EXPECT_EQ( Mgr().IsPersistentlyMapped( DYNAMIC_BUFFER_VERTEX ), bStorage );
	ASSERT_TRUE( Mgr().SharedConstantBuffersEnabled() );

	TestBlock_t a( 256 ), b( 256 );
	UploadConstantBuffer( a.m_pBlock, a.m_pBlock->Data(), 0, 256 );
	ASSERT_TRUE( a.GL()->m_bInRing );
	EXPECT_FALSE( a.GL()->IsDirty() );
	// A second upload in the same frame gets another range of the ring.
	uint32_t nFirst = a.GL()->m_nBaseOffset;
	a.m_pBlock->Data()[5] = 0xEE;
	// The range passed covers the changed byte 5 but not the whole block. The new ring range must
	// still hold all 256 bytes, because the buffer's base offset now points there and the
	// unchanged bytes were only in the old range.
	UploadConstantBuffer( a.m_pBlock, a.m_pBlock->Data(), 4, 8 );
	EXPECT_NE( a.GL()->m_nBaseOffset, nFirst );
	UploadConstantBuffer( b.m_pBlock, b.m_pBlock->Data(), 0, 256 );
	EXPECT_EQ( ReadBuffer( a.GL()->m_pBuffer, a.GL()->m_nBaseOffset, 256 ), a.Bytes() );
	EXPECT_EQ( ReadBuffer( b.GL()->m_pBuffer, b.GL()->m_nBaseOffset, 256 ), b.Bytes() );
	// The earlier range still holds the bytes of the first upload.
	EXPECT_EQ( ReadBuffer( a.GL()->m_pBuffer, nFirst + 5, 1 )[0], uint8_t( 5 * 7 + 3 ) );
}

// A private buffer stays at offset 0 and is updated in place, so a partial upload must leave the
// bytes around it alone.
TEST_P( DynamicBuffersGL, PrivateConstantBuffersTakeOnlyTheDirtyRange )
{
	Mgr();
	TestBlock_t a( 64, 0 );   // usage 0: never in the ring
	UploadConstantBuffer( a.m_pBlock, a.m_pBlock->Data(), 0, 64 );
	ASSERT_NE( a.GL()->m_pBuffer, nullptr );
	EXPECT_FALSE( a.GL()->m_bInRing );
	EXPECT_EQ( ReadBuffer( a.GL()->m_pBuffer, 0, 64 ), a.Bytes() );
	// Only bytes 16 to 31 change. Comparing all 64 bytes afterwards shows both that the new ones
	// arrived and that the rest survived.
	memset( a.m_pBlock->Data() + 16, 0x5A, 16 );
	UploadConstantBuffer( a.m_pBlock, a.m_pBlock->Data(), 16, 32 );
	EXPECT_EQ( ReadBuffer( a.GL()->m_pBuffer, 0, 64 ), a.Bytes() );
}

// Writes through whichever path the ring offers and reads back at the offset Allocate gave. The
// first range of 1000 bytes makes the second start at a nonzero offset, so a writer that ignored
// the offset would be caught.
TEST_P( DynamicBuffersGL, VertexRangesAreWrittenWhereTheyWereHandedOut )
{
	uint32_t nOffset = 0xFFFFFFFF;
	CGLMBuffer *pRing = Mgr().Allocate( DYNAMIC_BUFFER_VERTEX, 1000, &nOffset, false );
	ASSERT_NE( pRing, nullptr );
	EXPECT_EQ( nOffset, 0u );
	uint32_t nSecond = 0;
	ASSERT_EQ( Mgr().Allocate( DYNAMIC_BUFFER_VERTEX, 24, &nSecond, false ), pRing );
	EXPECT_EQ( nSecond, 1000u );   // vertex ranges are not aligned
	std::vector<uint8_t> bytes( 24 );
	for ( size_t i = 0; i < bytes.size(); ++i )
		bytes[i] = uint8_t( 200 - i );
	if ( pRing->m_pPersistentBuf )
	{
		// The persistent mapping is coherent: no flush between the copy and the read.
		memcpy( pRing->m_pPersistentBuf + nSecond, bytes.data(), bytes.size() );
	}
	else
	{
		// Without a persistent mapping the range is locked at the offset already handed out. The
		// pointer that comes back is the start of that range, not of the buffer, so nSecond is not
		// added again.
		GLMBufferLockParams params = { nSecond, 24, 0, 0 };
		uint8_t *p = nullptr;
		pRing->Lock( params, &p );
		memcpy( p, bytes.data(), bytes.size() );
		pRing->Unlock( 24 );
	}
	EXPECT_EQ( ReadBuffer( pRing, nSecond, 24 ), bytes );
}

INSTANTIATE_TEST_SUITE_P( BufferStorage, DynamicBuffersGL, ::testing::Values( false, true ),
	[]( const ::testing::TestParamInfo<bool> &info ) { return info.param ? "DisableBufferStorage" : "BufferStorage"; } );

// Builds a manager for each command line and checks the ring layout it chose.
TEST_F( DeviceGLTest, RingSizesFollowTheCommandLine )
{
	// By default three vertex buffers of 8 MiB make 24 MiB; the small setting splits the same
	// total into 24 buffers of 1 MiB. Constant rings stay at 1 MiB, or have size 0 when sharing is
	// off.
	struct Case_t
	{
		const char *pszCommandLine;
		uint32_t nVertexCount, nVertexSize, nIndexSize, nConstantSize;
	} cases[] = {
		{ "", 3, 0x800000, 0x800000, 0x100000 },
		{ "-gl_small_pmbs", 24, 0x100000, 0x100000, 0x100000 },
		{ "-gl_disable_shared_constant_buffers", 3, 0x800000, 0x800000, 0 },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.pszCommandLine );
		PlinTest_SetCommandLine( ( std::string( "kanva-test " ) + c.pszCommandLine ).c_str() );
		// A local manager is needed for each case, because Mgr() would keep the one made for the
		// first command line.
		CDynamicBufferMgrGL mgr( &Ctx() );
		EXPECT_EQ( mgr.RingCount( DYNAMIC_BUFFER_VERTEX ), c.nVertexCount );
		EXPECT_EQ( mgr.RingSize( DYNAMIC_BUFFER_VERTEX ), c.nVertexSize );
		EXPECT_EQ( mgr.RingSize( DYNAMIC_BUFFER_INDEX ), c.nIndexSize );
		EXPECT_EQ( mgr.RingSize( DYNAMIC_BUFFER_CONSTANT ), c.nConstantSize );
		EXPECT_EQ( mgr.SharedConstantBuffersEnabled(), c.nConstantSize != 0 );
		// The kinds run from 0 to 2, so 3 is out of range and has to answer 0.
		EXPECT_EQ( mgr.RingCount( 3 ), 0u );
	}
}

// The fit test is strict: start plus size must be below the buffer size, so a range ending exactly
// at the end moves on to the next buffer.
TEST_F( DeviceGLTest, ARangeFitsOnlyWhenItEndsBelowTheBufferSize )
{
	uint32_t nOffset = 0;
	CGLMBuffer *pFirst = Mgr().RingBuffer( DYNAMIC_BUFFER_CONSTANT, 0 );
	// Exactly the ring size at start 0 would end at the end: it moves to the next buffer.
	CGLMBuffer *pGot = Mgr().Allocate( DYNAMIC_BUFFER_CONSTANT, 0x100000, &nOffset, true );
	EXPECT_NE( pGot, pFirst );
	EXPECT_EQ( pGot, Mgr().RingBuffer( DYNAMIC_BUFFER_CONSTANT, 1 ) );
	EXPECT_EQ( nOffset, 0u );
	EXPECT_EQ( Mgr().CurrentIndex( DYNAMIC_BUFFER_CONSTANT ), 1u );
	// Constant ranges start at the uniform-buffer offset alignment.
	uint32_t nAlign = Mgr().ConstantAlignment();
	ASSERT_GT( nAlign, 1u );
	// A fresh manager starts at offset 0 again, whereas the shared one has just had a whole
	// buffer's worth taken from it.
	CDynamicBufferMgrGL mgr( &Ctx() );
	uint32_t a = 0, b = 0;
	mgr.Allocate( DYNAMIC_BUFFER_CONSTANT, 100, &a, false );
	mgr.Allocate( DYNAMIC_BUFFER_CONSTANT, 16, &b, false );
	EXPECT_EQ( a, 0u );
	// The end of the first range, rounded up to the alignment: 100 becomes 128 with an alignment
	// of 64, and 256 with one of 256.
	EXPECT_EQ( b, ( 100 + nAlign - 1 ) / nAlign * nAlign );
}

// Both sizes are one byte above their ring's buffer size. Such a request fails even when growing
// is allowed, and leaves the caller's offset untouched.
TEST_F( DeviceGLTest, ARequestAboveTheRingSizeAnswersNullWithAWarning )
{
	PlinTest_CaptureLog( true );
	uint32_t nOffset = 77;
	EXPECT_EQ( Mgr().Allocate( DYNAMIC_BUFFER_CONSTANT, 0x100001, &nOffset, true ), nullptr );
	EXPECT_EQ( Mgr().Allocate( DYNAMIC_BUFFER_VERTEX, 0x800001, &nOffset, true ), nullptr );
	EXPECT_EQ( nOffset, 77u );
	std::string log = PlinTest_TakeLogText();
	EXPECT_NE( log.find( "Allocate: Lock size is too large!\n" ), std::string::npos ) << log;
	// Kind 3 has no ring at all.
	EXPECT_EQ( Mgr().Allocate( 3, 16, &nOffset, true ), nullptr );
	// A constant buffer too large for the ring keeps a buffer of its own.
	TestBlock_t big( 0x100000 + 256 );
	UploadConstantBuffer( big.m_pBlock, big.m_pBlock->Data(), 0, big.m_pBlock->m_nTotalBytes );
	ASSERT_NE( big.GL()->m_pBuffer, nullptr );
	EXPECT_FALSE( big.GL()->m_bInRing );
	std::vector<uint8_t> bytes = big.Bytes();
	// Offset 0x100000 is where the block's last 256 bytes begin, so this reads just the part that
	// a ring buffer could not have held.
	EXPECT_EQ( ReadBuffer( big.GL()->m_pBuffer, 0x100000, 256 ), std::vector<uint8_t>( bytes.end() - 256, bytes.end() ) );
}

// Fills all three buffers, then follows the two ways on: growing while every buffer is in flight,
// and going back to a finished one.
TEST_F( DeviceGLTest, RingsGrowWhenEveryBufferIsInFlightAndReuseFinishedOnes )
{
	// Every range is stamped with present count 0 + 1; the GPU has finished frame 0.
	uint32_t nOffset = 0;
	// Each buffer takes just one range of this size: a second would run from 0x80000 to exactly
	// 0x100000, which the strict fit rule refuses.
	const uint32_t nHalf = 0x80000;
	CGLMBuffer *p0 = Mgr().Allocate( DYNAMIC_BUFFER_CONSTANT, nHalf, &nOffset, false );
	ASSERT_EQ( p0, Mgr().RingBuffer( DYNAMIC_BUFFER_CONSTANT, 0 ) );
	EXPECT_EQ( Mgr().Allocate( DYNAMIC_BUFFER_CONSTANT, nHalf, &nOffset, false ), Mgr().RingBuffer( DYNAMIC_BUFFER_CONSTANT, 1 ) );
	EXPECT_EQ( Mgr().Allocate( DYNAMIC_BUFFER_CONSTANT, nHalf, &nOffset, false ), Mgr().RingBuffer( DYNAMIC_BUFFER_CONSTANT, 2 ) );
	nOffset = 99;
	// With growing forbidden, a full set of busy buffers answers null, and neither the offset nor
	// the ring count changes.
	EXPECT_EQ( Mgr().Allocate( DYNAMIC_BUFFER_CONSTANT, nHalf, &nOffset, false ), nullptr );
	EXPECT_EQ( nOffset, 99u );
	EXPECT_EQ( Mgr().RingCount( DYNAMIC_BUFFER_CONSTANT ), 3u );

	PlinTest_CaptureLog( true );
	CGLMBuffer *pNew = Mgr().Allocate( DYNAMIC_BUFFER_CONSTANT, nHalf, &nOffset, true );
	EXPECT_NE( PlinTest_TakeLogText().find( "Exhausted all available dynamic buffers of type (2), creating a new one." ), std::string::npos );
	ASSERT_EQ( Mgr().RingCount( DYNAMIC_BUFFER_CONSTANT ), 4u );
	EXPECT_EQ( pNew, Mgr().RingBuffer( DYNAMIC_BUFFER_CONSTANT, 3 ) );   // right after the current one
	EXPECT_EQ( Mgr().RingBuffer( DYNAMIC_BUFFER_CONSTANT, 0 ), p0 );
	EXPECT_EQ( nOffset, 0u );

	// Once the GPU is past the stamp, the wrap goes back to the first buffer.
	Mgr().SetCompletedFrame( 2 );
	// Buffer 3 has no room for a second half, so the search wraps to buffer 0, whose stamp of 1 is
	// behind the completed frame 2.
	EXPECT_EQ( Mgr().Allocate( DYNAMIC_BUFFER_CONSTANT, nHalf, &nOffset, false ), p0 );
	EXPECT_EQ( nOffset, 0u );
}

// The blocks keep the default usage, which goes into the ring when sharing is on, so it is the
// option that gives each a separate buffer.
TEST_F( DeviceGLTest, WithoutSharedConstantBuffersEachBufferGetsItsOwn )
{
	PlinTest_SetCommandLine( "kanva-test -gl_disable_shared_constant_buffers" );
	ASSERT_FALSE( Mgr().SharedConstantBuffersEnabled() );
	TestBlock_t a( 128 ), b( 128 );
	UploadConstantBuffer( a.m_pBlock, a.m_pBlock->Data(), 0, 128 );
	UploadConstantBuffer( b.m_pBlock, b.m_pBlock->Data(), 0, 128 );
	ASSERT_NE( a.GL()->m_pBuffer, nullptr );
	EXPECT_NE( a.GL()->m_pBuffer, b.GL()->m_pBuffer );
	EXPECT_FALSE( a.GL()->m_bInRing );
	EXPECT_EQ( ReadBuffer( b.GL()->m_pBuffer, 0, 128 ), b.Bytes() );
}

// Recording threads take vertex ranges (without growing: only the render thread makes
// GL buffers) while the render thread moves the completed frame and takes constant
// ranges: every range handed out lies inside its buffer and no two overlap.
TEST_F( DeviceGLTest, RecordingThreadsAgainstTheRenderThreadOnTheRings )
{
	// The manager is made before the threads start: Mgr() creates on first use without a lock, and
	// creating it needs the GL context of this thread.
	Mgr();
	constexpr int THREADS = 4, ROUNDS = 400;
	struct Range_t
	{
		CGLMBuffer *pBuffer;
		uint32_t nOffset, nSize;
	};
	// Each thread appends only to its own inner vector, so the lists need no lock; they are read
	// after the joins.
	std::vector<std::vector<Range_t>> ranges( THREADS );
	std::atomic<int> nDone{ 0 };
	std::vector<std::thread> threads;
	for ( int t = 0; t < THREADS; ++t )
	{
		threads.emplace_back( [&, t] {
			for ( int i = 0; i < ROUNDS; ++i )
			{
				// Sizes cycle from 1024 to 1472 in steps of 64, shifted by the thread number so
				// that the threads ask for different sizes in the same round.
				uint32_t nOffset = 0, nSize = 1024 + 64 * uint32_t( ( i + t ) % 8 );
				if ( CGLMBuffer *p = Mgr().Allocate( DYNAMIC_BUFFER_VERTEX, nSize, &nOffset, false ) )
					ranges[t].push_back( { p, nOffset, nSize } );
			}
			nDone.fetch_add( 1 );
		} );
	}
	uint32_t nFrame = 0;
	// Keeps constant allocations and frame updates going until the last recording thread is done,
	// with the completed frame alternating between 0 and 1.
	while ( nDone.load() < THREADS )
	{
		uint32_t nOffset;
		Mgr().Allocate( DYNAMIC_BUFFER_CONSTANT, 256, &nOffset, true );
		Mgr().SetCompletedFrame( nFrame++ % 2 );
	}
	for ( std::thread &t : threads )
		t.join();
	std::vector<Range_t> all;
	for ( const auto &v : ranges )
		all.insert( all.end(), v.begin(), v.end() );
	ASSERT_FALSE( all.empty() );
	// Sorted by buffer and then by offset, an overlap must show up between two neighbours, so one
	// pass over adjacent pairs is enough.
	std::sort( all.begin(), all.end(), []( const Range_t &a, const Range_t &b ) {
		return a.pBuffer != b.pBuffer ? a.pBuffer < b.pBuffer : a.nOffset < b.nOffset;
	} );
	// The 1600 requests add up to 1,996,800 bytes, well below one default buffer of 0x800000, so
	// no wrap hands out the same bytes twice and the overlap check holds for the whole run.
	for ( size_t i = 0; i < all.size(); ++i )
	{
		EXPECT_LT( all[i].nOffset + all[i].nSize, Mgr().RingSize( DYNAMIC_BUFFER_VERTEX ) );
		if ( i > 0 && all[i - 1].pBuffer == all[i].pBuffer )
		{
			// Equality is allowed: vertex ranges are packed without alignment, so one may begin
			// where the last ended.
			EXPECT_LE( all[i - 1].nOffset + all[i - 1].nSize, all[i].nOffset );
		}
	}
}

namespace
{
// Stands in for glGenBuffers and returns the name 0, which GL never gives to a buffer object, so
// creation looks failed.
void NoBufferNames( GLsizei n, GLuint *pNames )
{
	for ( GLsizei i = 0; i < n; ++i )
		pNames[i] = 0;
}

// Reaches the two fatal errors by when the entry point is swapped: before the constructor, its own
// ring buffers fail; after it, only the buffer added by growth does.
void MakeManagerWithoutBufferNames( GLMContext &ctx, GLEntryPoints_t *pGL, bool bGrow )
{
	if ( !bGrow )
	{
		pGL->glGenBuffers = &NoBufferNames;
		CDynamicBufferMgrGL mgr( &ctx );
		return;
	}
	CDynamicBufferMgrGL mgr( &ctx );
	pGL->glGenBuffers = &NoBufferNames;
	uint32_t nOffset;
	// The first three requests use up the three existing buffers, one half each; the fourth has to
	// grow the ring and meets the replaced entry point.
	for ( int i = 0; i < 4; ++i )
		mgr.Allocate( DYNAMIC_BUFFER_CONSTANT, 0x80000, &nOffset, true );
}
} // namespace

TEST_F( DeviceGLTest, RingBuffersThatCannotBeMadeAreFatal )
{
	// The threadsafe style runs each statement in a newly started process that repeats the test
	// from its SetUp, instead of in a bare fork of one with a live driver. The swapped entry point
	// stays in that child, so the second case starts with the real one.
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	Ctx();
	EXPECT_EXIT( MakeManagerWithoutBufferNames( Ctx(), m_pGL, false ), ::testing::ExitedWithCode( 1 ),
		"CDynamicBufferMgrGL::CDynamicBufferMgrGL: Failed creating shared dynamic buffer!" );
	EXPECT_EXIT( MakeManagerWithoutBufferNames( Ctx(), m_pGL, true ), ::testing::ExitedWithCode( 1 ),
		"CDynamicBufferMgrGL::InsertNewDynamicBuffer: Failed creating shared dynamic buffer!" );
}
