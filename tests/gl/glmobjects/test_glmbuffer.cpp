// GL buffers on the driver: each lock path chosen by kind, flags, size and options, its
// bytes read back with glGetBufferSubData, the revision rules, the staging pieces counted
// through the table, pinned memory, mapping without GL_ARB_map_buffer_range, the coherent
// persistent mapping, pseudo-buffers (in a process of their own) and the fatal misuse.
#include "glmobjects_fixture.h"

#include <string>
#include <vector>

#include "gl/mobl/glmbuffer.h"
#include "plin1/convar.h"
#include "tests/common/fresh_process.h"

namespace
{
// Locks and unlocks GL buffers in each supported way, then asks the driver for the stored bytes
// and compares them with a known pattern. Watch puts two spies into the entry table; they note
// upload sizes and map access bits in the vectors here and pass the call on to the saved driver
// functions. That state is shared by the tests, so Watch clears it, and it has to follow
// StartWith, which loads a fresh table. The context is built at the first Ctx() call, so options
// and table flags it reads must be set before that.
std::vector<GLsizeiptr> s_SubDataSizes;
decltype( &::glBufferSubData ) s_pRealSubData;
// Called through the table in place of the driver's function, so it needs the same signature and
// calling convention. It notes the size and then forwards, so the upload still takes place.
void GLAPIENTRY CountBufferSubData( GLenum nTarget, GLintptr nOffset, GLsizeiptr nSize, const void *pData )
{
	s_SubDataSizes.push_back( nSize );
	s_pRealSubData( nTarget, nOffset, nSize, pData );
}

std::vector<GLbitfield> s_MapAccess;
decltype( &::glMapBufferRange ) s_pRealMapRange;
// Returns the driver's own pointer, so the buffer code under test writes into the real mapping
// while the access bits are kept for comparison.
void *GLAPIENTRY RecordMapBufferRange( GLenum nTarget, GLintptr nOffset, GLsizeiptr nLength, GLbitfield nAccess )
{
	s_MapAccess.push_back( nAccess );
	return s_pRealMapRange( nTarget, nOffset, nLength, nAccess );
}

class GLMBufferTest : public GLMObjectsTest
{
protected:
	void TearDown() override
	{
		// gl_bufmode belongs to the process and not to the context, so a value set by one test
		// would otherwise reach the next.
		gl_bufmode.SetValue( 1 );
		GLMObjectsTest::TearDown();
	}

	// Must not run twice on the same table without putting the real functions back in between: the
	// second run would save the spies as the real functions, and they would then call themselves
	// without end.
	void Watch()
	{
		s_SubDataSizes.clear();
		s_MapAccess.clear();
		s_pRealSubData = m_pGL->glBufferSubData;
		s_pRealMapRange = m_pGL->glMapBufferRange;
		m_pGL->glBufferSubData = CountBufferSubData;
		m_pGL->glMapBufferRange = RecordMapBufferRange;
	}

	// Binds through the context and not directly through GL, so that the context's record of bound
	// buffers stays true. glGetBufferSubData is fetched from the driver because the table does not
	// carry it.
	std::vector<uint8_t> Read( CGLMBuffer *pBuffer )
	{
		std::vector<uint8_t> bytes( pBuffer->m_nSize );
		Ctx().BindBuffer( int( pBuffer->m_nType ), pBuffer );
		DriverFn<decltype( &::glGetBufferSubData )>( "glGetBufferSubData" )( pBuffer->GLTarget(), 0, GLsizeiptr( bytes.size() ), bytes.data() );
		return bytes;
	}

	// Fills the whole buffer through one plain lock, so later locks change known bytes.
	std::vector<uint8_t> Fill( CGLMBuffer *pBuffer, uint32_t nSeed )
	{
		std::vector<uint8_t> bytes = Pattern( pBuffer->m_nSize, nSeed );
		uint8_t *p = nullptr;
		// The four lock values are offset, size, no-overwrite and discard. With both flags 0 this
		// is the plain lock, which leaves the revision alone.
		pBuffer->Lock( { 0, pBuffer->m_nSize, 0, 0 }, &p );
		memcpy( p, bytes.data(), bytes.size() );
		pBuffer->Unlock();
		return bytes;
	}
};

// One lock and what it must do. m_nRevisionRise is also the sign that the storage was orphaned:
// for a discard with a rise, the comparison leaves out the bytes outside the lock.
struct LockCase_t
{
	const char *m_pszName;
	uint32_t m_nType, m_nSize, m_nFlags;
	GLMBufferLockParams m_Lock;
	bool m_bThroughSource;   // the bytes come as Unlock's source instead of through the pointer
	EGLMBufferLockPath m_Path;
	uint32_t m_nRevisionRise;
};

TEST_F( GLMBufferTest, EachLockPathDeliversItsBytes )
{
	// Without this, dynamic buffers would get a persistent mapping when they are made, and the
	// rows below are about the staging and map paths.
	StartWith( "-gl_disable_buffer_storage" );
	const uint32_t MB = 1024 * 1024;
	// Plain locks map, while no-overwrite and discard locks go through staging. The 3 MB rows
	// carry the same flags as staged rows but are too large for that path, so they map instead.
	const LockCase_t cases[] = {
		{ "plain lock maps", kGLMVertexBuffer, 4096, 0, { 1024, 1024, 0, 0 }, false, kGLMLockMapped, 0 },
		{ "no-overwrite stages", kGLMVertexBuffer, 4096, 0, { 1024, 1024, 1, 0 }, false, kGLMLockStaging, 0 },
		{ "no-overwrite stages from a source", kGLMIndexBuffer, 4096, 0, { 100, 300, 1, 0 }, true, kGLMLockStaging, 0 },
		// A static buffer differs from the dynamic usage gl_bufmode asks for: orphaned.
		{ "static discard orphans and stages", kGLMVertexBuffer, 4096, 0, { 0, 512, 0, 1 }, false, kGLMLockStaging, 1 },
		{ "dynamic discard stages without orphaning", kGLMIndexBuffer, 4096, kGLMBufferFlagDynamic, { 8, 512, 0, 1 }, false,
			kGLMLockStaging, 0 },
		{ "uniform plain lock maps", kGLMUniformBuffer, 256, 0, { 16, 64, 0, 0 }, true, kGLMLockMapped, 0 },
		{ "3 MB discard maps", kGLMVertexBuffer, 4 * MB, 0, { MB, 3 * MB, 0, 1 }, false, kGLMLockMapped, 1 },
		{ "3 MB no-overwrite maps", kGLMVertexBuffer, 4 * MB, 0, { 0, 3 * MB, 1, 0 }, false, kGLMLockMapped, 0 },
		{ "the last byte", kGLMVertexBuffer, 4096, 0, { 4095, 1, 1, 0 }, false, kGLMLockStaging, 0 },
	};
	// Two seeds are used per case, one for the fill and one for the lock, so bytes left over from
	// the fill cannot pass for newly written ones.
	uint32_t nSeed = 10;
	for ( const LockCase_t &c : cases )
	{
		SCOPED_TRACE( c.m_pszName );
		CGLMBuffer *pBuffer = Ctx().NewBuffer( c.m_nType, c.m_nSize, c.m_nFlags );
		std::vector<uint8_t> expected = Fill( pBuffer, nSeed++ );
		// Read after Fill, and Watch also comes after it, so the fill's own lock counts neither as
		// a revision change nor as a recorded map.
		const uint32_t nRevision = pBuffer->m_nRevision;
		Watch();
		uint8_t *p = nullptr;
		pBuffer->Lock( c.m_Lock, &p );
		ASSERT_NE( p, nullptr );
		EXPECT_EQ( pBuffer->LastLockPath(), c.m_Path );
		const std::vector<uint8_t> bytes = Pattern( c.m_Lock.m_nSize, nSeed++ );
		if ( c.m_bThroughSource )
		{
			// Nothing is written through p here, so the right bytes can reach the buffer only from
			// the source. The -1 stands for the whole locked size.
			pBuffer->Unlock( -1, bytes.data() );
		}
		else
		{
			memcpy( p, bytes.data(), bytes.size() );
			pBuffer->Unlock();
		}
		if ( c.m_Lock.m_bDiscard && c.m_nRevisionRise )
			std::fill( expected.begin(), expected.end(), 0 );   // orphaned: the rest is undefined
		memcpy( &expected[c.m_Lock.m_nOffset], bytes.data(), bytes.size() );
		std::vector<uint8_t> actual = Read( pBuffer );
		// Blanks in the bytes read back what was blanked in the expected ones. For the static
		// discard at offset 0 with size 512, bytes 512 to 4095 become 0 on both sides and 0 to 511
		// are really compared.
		if ( c.m_Lock.m_bDiscard && c.m_nRevisionRise )
		{
			for ( size_t i = 0; i < actual.size(); ++i )
			{
				if ( i < c.m_Lock.m_nOffset || i >= c.m_Lock.m_nOffset + c.m_Lock.m_nSize )
					actual[i] = 0;
			}
		}
		EXPECT_TRUE( actual == expected );
		EXPECT_EQ( pBuffer->m_nRevision - nRevision, c.m_nRevisionRise );
		if ( c.m_Path == kGLMLockMapped )
		{
			ASSERT_EQ( s_MapAccess.size(), 1u );
			// With the explicit flush bit, GL takes over just the ranges flushed before the unmap,
			// so the correct bytes above also show that Unlock flushed the locked range. The 3 MB
			// discard adds the invalidate bit, and the 3 MB no-overwrite lock the unsynchronized
			// one.
			GLbitfield nAccess = GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT;
			if ( c.m_Lock.m_bDiscard )
				nAccess |= GL_MAP_INVALIDATE_BUFFER_BIT;
			if ( c.m_Lock.m_bNoOverwrite )
				nAccess |= GL_MAP_UNSYNCHRONIZED_BIT;
			EXPECT_EQ( s_MapAccess[0], nAccess );
		}
		EXPECT_EQ( pBuffer->m_bMapped, 0 );
		EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
		// Puts the driver's functions back before the next pass calls Watch again, which would
		// otherwise save the spies as the real ones.
		m_pGL->glBufferSubData = s_pRealSubData;
		m_pGL->glMapBufferRange = s_pRealMapRange;
		Ctx().DelBuffer( pBuffer );
	}
}

TEST_F( GLMBufferTest, StagedUploadsGoInPiecesOf128KB )
{
	CGLMBuffer *pBuffer = Ctx().NewBuffer( kGLMVertexBuffer, 400000, 0 );
	Watch();
	uint8_t *p = nullptr;
	pBuffer->Lock( { 50000, 300000, 1, 0 }, &p );
	EXPECT_EQ( p, GetGLMBufferStagingArea( kGLMVertexBuffer ) ) << "the area's start, not the offset";
	const std::vector<uint8_t> bytes = Pattern( 300000, 5 );
	memcpy( p, bytes.data(), bytes.size() );
	pBuffer->Unlock( -1 );
	// 300000 bytes are two full pieces of 131072, together 262144, and a rest of 37856.
	EXPECT_EQ( s_SubDataSizes, ( std::vector<GLsizeiptr>{ 131072, 131072, 37856 } ) );
	const std::vector<uint8_t> actual = Read( pBuffer );
	// Compares the locked range alone, since nothing has written the buffer's first 50000 bytes or
	// its end.
	EXPECT_TRUE( std::equal( bytes.begin(), bytes.end(), actual.begin() + 50000 ) );

	// A shorter unlock uploads only what was written; nothing at all for 0 bytes.
	s_SubDataSizes.clear();
	pBuffer->Lock( { 0, 2097152 / 8, 0, 1 }, &p );
	pBuffer->Unlock( 1000 );
	pBuffer->Lock( { 0, 16, 0, 1 }, &p );
	pBuffer->Unlock( 0 );
	// The first lock covers 262144 bytes, which would take two full pieces, but the 1000 bytes
	// reported make a single upload. The second lock adds no entry.
	EXPECT_EQ( s_SubDataSizes, ( std::vector<GLsizeiptr>{ 1000 } ) );
	m_pGL->glBufferSubData = s_pRealSubData;
	m_pGL->glMapBufferRange = s_pRealMapRange;
	Ctx().DelBuffer( pBuffer );
}

TEST_F( GLMBufferTest, RevisionFollowsEachPathsRule )
{
	StartWith( "-gl_disable_buffer_storage" );
	CGLMBuffer *pStatic = Ctx().NewBuffer( kGLMVertexBuffer, 1024, 0 );
	CGLMBuffer *pDynamic = Ctx().NewBuffer( kGLMVertexBuffer, 1024, kGLMBufferFlagDynamic );
	// The first revision is bounded but not fixed, so the cases below compare differences and not
	// values.
	EXPECT_LE( pStatic->m_nRevision, 32767u );
	// A staged discard orphans when the buffer's stored usage differs from the one gl_bufmode asks
	// for, 0 being static and 1 dynamic. So pStatic rises by 1 in mode 1 and stays put in mode 0,
	// and pDynamic does the reverse.
	struct
	{
		CGLMBuffer *m_pBuffer;
		int m_nBufMode;
		GLMBufferLockParams m_Lock;
		uint32_t m_nRise;
	} cases[] = {
		{ pStatic, 0, { 0, 64, 0, 1 }, 0 },   // staging, usage already static
		{ pStatic, 1, { 0, 64, 0, 1 }, 1 },   // staging, orphaned as dynamic
		{ pDynamic, 1, { 0, 64, 0, 1 }, 0 },
		{ pDynamic, 0, { 0, 64, 0, 1 }, 1 },
		{ pDynamic, 0, { 0, 64, 1, 0 }, 0 },   // no-overwrite never orphans
		{ pStatic, 1, { 0, 1024, 0, 0 }, 0 },   // plain map
	};
	for ( const auto &c : cases )
	{
		gl_bufmode.SetValue( c.m_nBufMode );
		const uint32_t nBefore = c.m_pBuffer->m_nRevision;
		uint8_t *p;
		c.m_pBuffer->Lock( c.m_Lock, &p );
		// Reports 0 bytes written, so a rise in the revision comes from the orphaning and not from
		// an upload.
		c.m_pBuffer->Unlock( 0 );
		EXPECT_EQ( c.m_pBuffer->m_nRevision - nBefore, c.m_nRise ) << c.m_nBufMode << " " << int( c.m_Lock.m_bDiscard );
	}
	// The staging orphan leaves the stored usage as it was; a mapped discard takes gl_bufmode's.
	EXPECT_EQ( pStatic->m_nUsage, GLenum( GL_STATIC_DRAW ) );
	gl_bufmode.SetValue( 1 );
	uint8_t *p;
	pStatic->Lock( { 0, 1024, 0, 1 }, &p );   // 1 KB discard fits staging; force the map path below
	pStatic->Unlock( 0 );
	CGLMBuffer *pLarge = Ctx().NewBuffer( kGLMVertexBuffer, 3 * 1024 * 1024, 0 );
	// The same discard as on pStatic, but at 3 MB it is mapped, and this path does store the new
	// usage: the buffer was made static and ends up dynamic.
	pLarge->Lock( { 0, 3 * 1024 * 1024, 0, 1 }, &p );
	pLarge->Unlock( 0 );
	EXPECT_EQ( pLarge->m_nUsage, GLenum( GL_DYNAMIC_DRAW ) );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
	Ctx().DelBuffer( pLarge );
	Ctx().DelBuffer( pDynamic );
	Ctx().DelBuffer( pStatic );
}

TEST_F( GLMBufferTest, MapsWithoutMapBufferRange )
{
	// Cleared in the loaded table itself, as a reload would set it again, and kept off until after
	// Unlock so that both halves of the lock see the same answer.
	m_pGL->m_bHave_GL_ARB_map_buffer_range = false;
	CGLMBuffer *pBuffer = Ctx().NewBuffer( kGLMIndexBuffer, 2048, 0 );
	std::vector<uint8_t> expected = Fill( pBuffer, 3 );
	uint8_t *p;
	pBuffer->Lock( { 500, 700, 0, 0 }, &p );
	EXPECT_EQ( pBuffer->LastLockPath(), kGLMLockMapped );
	const std::vector<uint8_t> bytes = Pattern( 700, 4 );
	memcpy( p, bytes.data(), bytes.size() );
	pBuffer->Unlock();
	m_pGL->m_bHave_GL_ARB_map_buffer_range = true;
	// Bytes 500 to 1199 must be the new ones and the others still the fill's, so a pointer or a
	// flush that ignored the offset would show up.
	memcpy( &expected[500], bytes.data(), bytes.size() );
	EXPECT_TRUE( Read( pBuffer ) == expected );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
	Ctx().DelBuffer( pBuffer );
}

TEST_F( GLMBufferTest, PinnedMemoryIsCopiedByTheGPU )
{
	StartWith( "-gl_amd_pinned_memory -gl_disable_buffer_storage" );
	ASSERT_TRUE( m_pGL->m_bHave_GL_AMD_pinned_memory );
	GLMPinnedMemory_t *pBlock = Ctx().GetCurPinnedMemory();
	ASSERT_NE( pBlock, nullptr );
	EXPECT_EQ( uintptr_t( pBlock->m_pBase ) % 65536, 0u );
	// 0x600000 bytes are 6 MB. The block is shared by successive locks, which take their room one
	// after another.
	EXPECT_EQ( pBlock->m_nSize, 0x600000u );

	CGLMBuffer *pBuffer = Ctx().NewBuffer( kGLMVertexBuffer, 8192, kGLMBufferFlagDynamic );
	std::vector<uint8_t> expected( 8192, 0 );
	uint8_t *p;
	pBuffer->Lock( { 1000, 3000, 0, 1 }, &p );
	EXPECT_EQ( pBuffer->LastLockPath(), kGLMLockPinned );
	EXPECT_EQ( p, pBlock->m_pBase );
	std::vector<uint8_t> bytes = Pattern( 3000, 8 );
	memcpy( p, bytes.data(), bytes.size() );
	pBuffer->Unlock();
	memcpy( &expected[1000], bytes.data(), bytes.size() );

	// A source given to the unlock is what reaches the buffer.
	pBuffer->Lock( { 6000, 2000, 1, 0 }, &p );
	// The first lock took 3000 bytes from the start of the block, so this one begins right behind
	// them, without rounding. After its 2000 bytes, m_nUsed is 5000.
	EXPECT_EQ( p, pBlock->m_pBase + 3000 );
	bytes = Pattern( 2000, 9 );
	pBuffer->Unlock( -1, bytes.data() );
	memcpy( &expected[6000], bytes.data(), bytes.size() );
	EXPECT_EQ( pBlock->m_nUsed, 5000u );
	// The copies out of pinned memory are GPU work, so wait for them before the buffer is read
	// back.
	m_pGL->glFinish();
	EXPECT_TRUE( Read( pBuffer ) == expected );

	// A full block falls through to staging.
	pBlock->m_nUsed = pBlock->m_nSize - 10;
	// 10 bytes are left in the block, so 11 is the smallest lock that no longer fits.
	pBuffer->Lock( { 0, 11, 1, 0 }, &p );
	EXPECT_EQ( pBuffer->LastLockPath(), kGLMLockStaging );
	pBuffer->Unlock( 0 );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
	Ctx().DelBuffer( pBuffer );
}

TEST_F( GLMBufferTest, DynamicBuffersAreMappedPersistentlyAndCoherently )
{
	// Has to come before NewBuffer, because the persistent mapping is made while the buffer is
	// created and not at a lock.
	Watch();
	CGLMBuffer *pBuffer = Ctx().NewBuffer( kGLMUniformBuffer, 4096, kGLMBufferFlagDynamic );
	m_pGL->glMapBufferRange = s_pRealMapRange;
	m_pGL->glBufferSubData = s_pRealSubData;
	ASSERT_TRUE( Ctx().UseBufferStorage() );
	ASSERT_NE( pBuffer->m_pPersistentBuf, nullptr );
	EXPECT_EQ( s_MapAccess, ( std::vector<GLbitfield>{ 0xE2 } ) );
	const std::vector<uint8_t> bytes = Pattern( 4096, 11 );
	// Written straight into the mapping, with no Lock, Unlock or flush: a coherent mapping makes
	// such writes visible to GL by itself.
	memcpy( pBuffer->m_pPersistentBuf, bytes.data(), bytes.size() );
	m_pGL->glFinish();
	EXPECT_TRUE( Read( pBuffer ) == bytes );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
	Ctx().DelBuffer( pBuffer );
	// Drained again after the delete, since unmapping and deleting a persistent buffer must not
	// raise a GL error either.
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

// Unmapping binds the buffer before it is deleted, which leaves GL with no buffer bound:
// the context's mirror must say so too, or a later buffer given the freed name would be
// taken as bound and get its storage made on no buffer at all.
TEST_F( GLMBufferTest, DeletingAPersistentBufferLeavesTheMirrorAsGLHasIt )
{
	ASSERT_TRUE( Ctx().UseBufferStorage() );
	const struct
	{
		uint32_t m_nType;
		GLenum m_nBinding;
	} cases[] = { { kGLMVertexBuffer, GL_ARRAY_BUFFER_BINDING }, { kGLMUniformBuffer, GL_UNIFORM_BUFFER_BINDING } };
	for ( const auto &c : cases )
	{
		CGLMBuffer *pPersistent = Ctx().NewBuffer( c.m_nType, 256, kGLMBufferFlagDynamic );
		ASSERT_NE( pPersistent->m_pPersistentBuf, nullptr );
		Ctx().DelBuffer( pPersistent );
		GLint nBound = -1;
		m_pGL->glGetIntegerv( c.m_nBinding, &nBound );
		EXPECT_EQ( nBound, 0 );
		EXPECT_EQ( Ctx().m_BoundBuffers[c.m_nType], uint32_t( nBound ) ) << c.m_nType;

		// This buffer may be given the name just freed. If the mirror still held that name, the
		// bind would be skipped, the storage call would meet no bound buffer, and the error check
		// below would catch it.
		CGLMBuffer *pNext = Ctx().NewBuffer( c.m_nType, 512, 0 );
		const std::vector<uint8_t> expected = Fill( pNext, 21 );
		EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) ) << c.m_nType;
		EXPECT_TRUE( Read( pNext ) == expected ) << c.m_nType;
		Ctx().DelBuffer( pNext );
	}
}

TEST_F( GLMBufferTest, BufferStorageOptions )
{
	// A null vendor leaves the fake driver's strings alone. The NVIDIA rows differ by version,
	// 331.38 losing both features and 340.10 keeping them, and the ATI row has 331 in its version
	// to show that the number alone does not decide.
	const struct
	{
		const char *m_pszCommandLine;
		const char *m_pszVendor;
		const char *m_pszVersion;
		bool m_bBufferStorage;
		int m_nAttribBinding;
	} cases[] = {
		{ "", nullptr, nullptr, true, 1 },
		{ "-gl_disable_buffer_storage", nullptr, nullptr, false, 1 },
		{ "", "NVIDIA Corporation", "4.5.0 NVIDIA 331.38", false, 0 },
		{ "", "NVIDIA Corporation", "4.5.0 NVIDIA 340.10", true, 1 },
		{ "", "ATI Technologies Inc.", "4.5.0 331", true, 1 },
	};
	for ( const auto &c : cases )
	{
		// Building a context can set this to 0, as the 331.38 row expects, so each pass starts
		// from 1 again.
		gl_enable_vertex_attrib_binding.SetValue( 1 );
		FakeGLDriver &fake = FakeGLDriver::Install();
		if ( c.m_pszVendor )
		{
			fake.m_Vendor = c.m_pszVendor;
			fake.m_Version = c.m_pszVersion;
		}
		// Ctx() keeps a context it already has, so the old one must go before the new options and
		// driver strings can be read.
		m_pCtx.reset();
		StartWith( c.m_pszCommandLine );
		EXPECT_EQ( Ctx().UseBufferStorage(), c.m_bBufferStorage ) << c.m_pszCommandLine << c.m_pszVersion;
		EXPECT_EQ( gl_enable_vertex_attrib_binding.GetInt(), c.m_nAttribBinding );
	}
	gl_enable_vertex_attrib_binding.SetValue( 1 );

	// Without the extension the option alone does not make a persistent mapping.
	FakeGLDriver::Uninstall();
	m_pCtx.reset();
	StartWith( "" );
	// Changed between the reload and the first Ctx() call, so the context is built with the
	// extension already absent.
	m_pGL->m_bHave_GL_ARB_buffer_storage = false;
	EXPECT_FALSE( Ctx().UseBufferStorage() );
	CGLMBuffer *pBuffer = Ctx().NewBuffer( kGLMVertexBuffer, 256, kGLMBufferFlagDynamic );
	EXPECT_EQ( pBuffer->m_pPersistentBuf, nullptr );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
	Ctx().DelBuffer( pBuffer );
}

TEST_F( GLMBufferTest, DeletingABufferClearsItsTargetBinding )
{
	CGLMBuffer *pA = Ctx().NewBuffer( kGLMVertexBuffer, 64, 0 );
	CGLMBuffer *pB = Ctx().NewBuffer( kGLMVertexBuffer, 64, 0 );
	// Makes the target's record non-zero, so the 0 checked below can come only from DelBuffer.
	Ctx().BindBuffer( kGLMArrayBufferTarget, pA );
	Ctx().DelBuffer( pB );   // not bound, still resets the target
	EXPECT_EQ( Ctx().m_BoundBuffers[kGLMArrayBufferTarget], 0u );
	GLint nBound = -1;
	m_pGL->glGetIntegerv( GL_ARRAY_BUFFER_BINDING, &nBound );
	EXPECT_EQ( nBound, 0 );
	Ctx().DelBuffer( pA );
}

TEST_F( GLMBufferTest, PseudoBuffersLiveInClientMemory )
{
	// Only a context that takes client-side arrays gets them.
	FakeGLDriver::Install().m_AddedExtensions.insert( "GL_ARB_compatibility" );
	StartWith( "-gl_enable_pseudobufs -gl_disable_buffer_storage" );
	EXPECT_IN_FRESH_PROCESS( "pseudo ok", [this] {
		Watch();
		CGLMBuffer *pBuffer = Ctx().NewBuffer( kGLMVertexBuffer, 1000, kGLMBufferFlagDynamic );
		CGLMBuffer *pStatic = Ctx().NewBuffer( kGLMVertexBuffer, 1000, 0 );
		// The 1015 bytes are the 1000 asked for plus 15, enough to move the start up to a 16-byte
		// boundary. Just the dynamic buffer lives in client memory, and it has no GL name.
		if ( !pBuffer->IsPseudoBuffer() || pStatic->IsPseudoBuffer() || pBuffer->m_nHandle != 0 || pBuffer->m_nAllocatedSize != 1015 ||
			 uintptr_t( pBuffer->m_pActualPseudoBuf ) % 16 != 0 )
			fprintf( stderr, "wrong buffer\n" );
		static int s_nBinds = 0;
		// Counts without forwarding. It is set after both buffers are made, so their own binds do
		// not count, and the counter is static because a lambda with captures could not become a
		// plain function pointer.
		m_pGL->glBindBuffer = []( GLenum, GLuint ) GLAPIENTRY { ++s_nBinds; };
		const uint32_t nRevision = pBuffer->m_nRevision;
		uint8_t *p;
		pBuffer->Lock( { 100, 200, 0, 1 }, &p );
		const std::vector<uint8_t> bytes = Pattern( 200, 1 );
		pBuffer->Unlock( -1, bytes.data() );
		if ( p != pBuffer->m_pActualPseudoBuf + 100 || memcmp( p, bytes.data(), 200 ) != 0 )
			fprintf( stderr, "wrong bytes\n" );
		// A discard raises the revision here although the buffer is dynamic; on the staging path
		// the same discard leaves it alone while gl_bufmode is 1.
		if ( pBuffer->m_nRevision != nRevision + 1 || pBuffer->LastLockPath() != kGLMLockPseudo )
			fprintf( stderr, "wrong revision\n" );
		if ( !s_SubDataSizes.empty() || !s_MapAccess.empty() || s_nBinds != 0 )
			fprintf( stderr, "GL was called\n" );
		// Deleted after the checks above, so that GL calls made by the deletion are not taken for
		// calls made by the lock.
		Ctx().DelBuffer( pStatic );
		Ctx().DelBuffer( pBuffer );
		fprintf( stderr, "pseudo ok\n" );
	} );
}

TEST_F( GLMBufferTest, ACoreProfileDeclinesPseudoBuffers )
{
	StartWith( "-gl_enable_pseudobufs -gl_disable_buffer_storage" );
	ASSERT_FALSE( m_pGL->m_bHave_GL_ARB_compatibility );
	EXPECT_IN_FRESH_PROCESS( "declined ok", [this] {
		// Capturing starts before the first Ctx() call in this process, so the warning is caught
		// whether it comes from building the context or from making the buffer.
		PlinTest_CaptureLog( true );
		CGLMBuffer *pBuffer = Ctx().NewBuffer( kGLMVertexBuffer, 1000, kGLMBufferFlagDynamic );
		const bool bWarned = PlinTest_TakeLogText().find( "-gl_enable_pseudobufs declined" ) != std::string::npos;
		if ( !pBuffer->IsPseudoBuffer() && pBuffer->m_nHandle != 0 && bWarned )
			fprintf( stderr, "declined ok\n" );
		Ctx().DelBuffer( pBuffer );
	} );
}

using GLMBufferDeathTest = GLMBufferTest;

// The second Lock comes without an Unlock between and must end the process, so the buffer is never
// deleted.
void LockTwice( GLMContext &ctx )
{
	CGLMBuffer *p = ctx.NewBuffer( kGLMVertexBuffer, 64, 0 );
	uint8_t *pData;
	p->Lock( { 0, 8, 1, 0 }, &pData );
	p->Lock( { 0, 8, 1, 0 }, &pData );
}
void LockRange( GLMContext &ctx, uint32_t nSize, uint32_t nOffset, uint32_t nLockSize )
{
	CGLMBuffer *p = ctx.NewBuffer( kGLMVertexBuffer, nSize, 0 );
	uint8_t *pData;
	p->Lock( { nOffset, nLockSize, 1, 0 }, &pData );
}
// With bLock false the buffer was never locked; otherwise 8 bytes are locked and nBytes is the
// count to be refused.
void UnlockBadly( GLMContext &ctx, bool bLock, int nBytes )
{
	CGLMBuffer *p = ctx.NewBuffer( kGLMVertexBuffer, 64, 0 );
	uint8_t *pData;
	if ( bLock )
		p->Lock( { 0, 8, 1, 0 }, &pData );
	p->Unlock( nBytes );
}

TEST_F( GLMBufferDeathTest, MisuseIsFatal )
{
	// In this style each death test runs the test program again for its child, so the fatal exit
	// happens there and the process running the tests goes on.
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	EXPECT_EXIT( LockTwice( Ctx() ), ::testing::ExitedWithCode( 1 ), "locked already" );
	EXPECT_EXIT( LockRange( Ctx(), 0, 0, 0 ), ::testing::ExitedWithCode( 1 ), "outside the buffer" );
	// The offset must lie inside the buffer even for a lock of 0 bytes, so offset 64 of 64 is
	// refused, as is offset 0 of an empty buffer above.
	EXPECT_EXIT( LockRange( Ctx(), 64, 64, 0 ), ::testing::ExitedWithCode( 1 ), "outside the buffer" );
	EXPECT_EXIT( LockRange( Ctx(), 64, 60, 5 ), ::testing::ExitedWithCode( 1 ), "outside the buffer" );
	// 10 + 0xFFFFFFFF wraps to 9 in 32 bits.
	EXPECT_EXIT( LockRange( Ctx(), 100, 10, 0xFFFFFFFF ), ::testing::ExitedWithCode( 1 ), "outside the buffer" );
	EXPECT_EXIT( UnlockBadly( Ctx(), false, -1 ), ::testing::ExitedWithCode( 1 ), "not locked" );
	EXPECT_EXIT( UnlockBadly( Ctx(), true, 9 ), ::testing::ExitedWithCode( 1 ), "9 bytes written into a lock of 8" );
	// -1 stands for the whole lock, but other negative counts such as -2 are refused.
	EXPECT_EXIT( UnlockBadly( Ctx(), true, -2 ), ::testing::ExitedWithCode( 1 ), "-2 bytes written" );
	EXPECT_EXIT( Ctx().NewBuffer( 3, 64, 0 ), ::testing::ExitedWithCode( 1 ), "unknown buffer kind 3" );
}
} // namespace
