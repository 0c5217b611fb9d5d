// The fixture of the GL texture-manager tests: a GLMContext on llvmpipe, a device whose
// submitted lists the test runs itself on its GL thread, a host resource system, and a
// manager of the kind under test.
#pragma once

#include "tests/common/glmcontext_fixture.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "gl/mobl/glmtex.h"
#include "gl/rendercommandsgl.h"
#include "gl/rendercontextptr.h"
#include "gl/renderthreadgl.h"
#include "gl/texturemanagergl.h"
#include "host/resourcesystem.h"
#include "plin1/plin1_interfaces.h"
#include "resourcefile/resourcetype.h"
#include "tests/common/nullrenderdevice.h"
#include "tests/common/scopedtempdir.h"

namespace texmgrtest
{
// Lists wait here until the test runs them on its own (the GL) thread.
class CTextureTestDevice final : public rctest::CNullRenderDeviceT<CRenderThreadGL>
{
public:
	// Only the descriptor is copied, so the list behind m_pList has to stay valid until Pump()
	// dispatches it and hands it back to the pool.
	void SubmitCommandLists( const RenderCommandListSubmit_t *pLists, int nCount ) override
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		for ( int i = 0; i < nCount; ++i )
			m_Lists.push_back( pLists[i] );
	}
	// Moves the whole queue out, leaving it empty. The lock is dropped before anything is
	// dispatched, so a command that submits another list while running does not deadlock on this
	// non-recursive mutex.
	std::vector<RenderCommandListSubmit_t> TakeLists()
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		return std::move( m_Lists );
	}

private:
	std::mutex m_Mutex;
	std::vector<RenderCommandListSubmit_t> m_Lists;
};

// SetUp() sets this before the manager is built, and TearDown() clears it after the manager is
// gone.
inline GLMContext *g_pTestContext = nullptr;
inline GLMContext *TestContext( CRenderDeviceBase * )
{
	return g_pTestContext;
}

// A manager of either kind with the test's reach into its table.
template <class BASE>
class CTestManager : public BASE
{
public:
	using BASE::BASE;
	// The base is a template parameter, so its members are found only through this->.
	void SetMaxResolution( int n ) { this->m_nMaxTextureResolution = n; }
	CTextureInfoChunkBase *ChunkOfTexture( const CTextureBase *p ) const { return this->ChunkOf( p ); }
};
using CTestTextureManagerGL = CTestManager<CTextureManagerGL>;

// Fields not named here stay zero. Sizes are narrowed to 16 bits, so 65536 would become 0.
inline TextureSpecification_t Spec( int w, int h, int d, int nMips, ImageFormat f, uint32_t nFlags, uint32_t nCreator = 0 )
{
	TextureSpecification_t s{};
	s.m_nWidth = uint16_t( w );
	s.m_nHeight = uint16_t( h );
	s.m_nDepth = uint16_t( d );
	s.m_nNumMipLevels = uint16_t( nMips );
	s.m_nImageFormat = int32_t( f );
	s.m_nFlags = nFlags;
	s.m_nCreatorValue = nCreator;
	return s;
}

inline TextureCreationInfo_t Info( int w, int h, int d, ImageFormat f, uint32_t nFlags, float r = 0, float g = 0, float b = 0 )
{
	TextureCreationInfo_t info;
	// Zeroes only the plain fields in front of m_DataBlocks. That member and whatever follows it
	// keep what the constructor gave them, since wiping a constructed object could break it.
	memset( static_cast<void *>( &info ), 0, offsetof( TextureCreationInfo_t, m_DataBlocks ) );
	info.m_nWidth = uint16_t( w );
	info.m_nHeight = uint16_t( h );
	info.m_nDepth = uint16_t( d );
	info.m_nNumMipLevels = 1;
	info.m_nImageFormat = int32_t( f );
	info.m_nFlags = nFlags;
	info.m_Reflectivity[0] = r;
	info.m_Reflectivity[1] = g;
	info.m_Reflectivity[2] = b;
	info.m_Reflectivity[3] = 1;
	return info;
}
} // namespace texmgrtest

// MANAGER must offer ChunkOfTexture() for Flags() and FallbackSlot(), which CTestManager adds to a
// plain manager.
template <class MANAGER>
class TextureManagerFixture : public GLMContextTest
{
protected:
	void SetUp() override
	{
		GLMContextTest::SetUp();
		// A fatal assertion in the base SetUp() leaves only that function, so it is checked here.
		// The pointers are then still null, which TearDown() allows for.
		if ( HasFatalFailure() )
			return;
		m_pDevice = std::make_unique<texmgrtest::CTextureTestDevice>();
		m_pDevice->Thread()->SetGLMContext( &ReadyCtx() );
		// Released at once: the test runs no frames after which deferred objects would go.
		m_pDevice->Thread()->SetHandler( RENDER_CMD_DEFER_RELEASE, []( CRenderThreadGL *, const uint8_t *p, uint8_t ) {
			// The record is copied out because a byte stream does not promise its alignment. The
			// cast means that whatever is deferred in these tests must be a CGLMTex.
			RenderCmdDeferRelease_t r;
			memcpy( &r, p, sizeof( r ) );
			static_cast<CGLMTex *>( r.m_pRefCounted )->Release();
		} );
		texmgrtest::g_pTestContext = &Ctx();
		m_pResources = std::make_unique<CHostResourceSystem>( m_Dir.Path().c_str(), 1 );
		g_pResourceSystem = m_pResources.get();
		m_pManager = std::make_unique<MANAGER>( m_pDevice.get(), nullptr, &texmgrtest::TestContext );
	}
	void TearDown() override
	{
		if ( m_pManager )
		{
			// Lists submitted by Shutdown() are run while the manager still exists. Those
			// submitted by its destructor are left to the second Pump() below, which needs the
			// context still attached.
			m_pManager->Shutdown();
			Pump();
			m_pManager.reset();
		}
		g_pResourceSystem = nullptr;
		m_pResources.reset();
		texmgrtest::g_pTestContext = nullptr;
		if ( m_pDevice )
		{
			Pump();
			m_pDevice->Thread()->SetGLMContext( nullptr );
			m_pDevice.reset();
		}
		GLMContextTest::TearDown();
	}

	// Runs what was submitted; answers the records seen, by opcode.
	std::vector<uint32_t> Pump()
	{
		std::vector<uint32_t> ops;
		// The queue is taken once, so lists submitted during dispatch wait for the next Pump().
		for ( const RenderCommandListSubmit_t &l : m_pDevice->TakeLists() )
		{
			// Opcodes are gathered before dispatch, and the list goes back to the pool last,
			// because its memory must not be read after that.
			WalkCommandList( l.m_pList, false, [&]( const uint8_t *, uint32_t op ) { ops.push_back( op ); } );
			m_pDevice->Thread()->DispatchCommands( l.m_pList, l.m_bKeep );
			if ( l.m_bKeep )
				WalkCommandList( l.m_pList, true, []( const uint8_t *, uint32_t ) {} );
			ReleaseCommandBufferToPool( l.m_pList );
		}
		return ops;
	}
	static int Count( const std::vector<uint32_t> &ops, uint32_t op ) { return int( std::count( ops.begin(), ops.end(), op ) ); }

	// Level 0 of a GL texture (one face of a cube) as RGBA8888 words.
	std::vector<uint32_t> ReadTexels( CGLMTex *pTex, uint32_t nTarget, uint32_t nFaceTarget, int nTexels )
	{
		auto pfnGetTexImage = reinterpret_cast<void ( * )( GLenum, GLint, GLenum, GLenum, void * )>( SDL_GL_GetProcAddress( "glGetTexImage" ) );
		// A failed read leaves the buffer untouched, so this pattern shows up in the comparison
		// instead of plausible black.
		std::vector<uint32_t> texels( size_t( nTexels ), 0xDEADBEEF );
		m_pGL->glBindTexture( nTarget, pTex->m_nTexName );
		pfnGetTexImage( nFaceTarget, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data() );
		m_pGL->glBindTexture( nTarget, 0 );
		return texels;
	}
	// Level nLevel of a 2D texture as RGBA8888 words.
	std::vector<uint32_t> ReadLevel( CGLMTex *pTex, int nLevel, int nTexels )
	{
		auto pfnGetTexImage = reinterpret_cast<void ( * )( GLenum, GLint, GLenum, GLenum, void * )>( SDL_GL_GetProcAddress( "glGetTexImage" ) );
		std::vector<uint32_t> texels( size_t( nTexels ), 0xDEADBEEF );
		m_pGL->glBindTexture( GL_TEXTURE_2D, pTex->m_nTexName );
		pfnGetTexImage( GL_TEXTURE_2D, nLevel, GL_RGBA, GL_UNSIGNED_BYTE, texels.data() );
		m_pGL->glBindTexture( GL_TEXTURE_2D, 0 );
		return texels;
	}
	// Level 0 of a compressed 2D texture as stored.
	std::vector<uint8_t> ReadCompressed( CGLMTex *pTex, size_t nBytes )
	{
		auto pfnGetCompressed = reinterpret_cast<void ( * )( GLenum, GLint, void * )>( SDL_GL_GetProcAddress( "glGetCompressedTexImage" ) );
		std::vector<uint8_t> bytes( nBytes, 0 );
		m_pGL->glBindTexture( GL_TEXTURE_2D, pTex->m_nTexName );
		pfnGetCompressed( GL_TEXTURE_2D, 0, bytes.data() );
		m_pGL->glBindTexture( GL_TEXTURE_2D, 0 );
		return bytes;
	}
	// The chunk is found from the texture's pointer and the slot within it from its handle, so p
	// must belong to this manager's table.
	uint8_t Flags( const CTextureBase *p ) { return m_pManager->ChunkOfTexture( p )->m_nFlags[TextureHandleSlot( p->m_nHandle )]; }
	void *FallbackSlot( const CTextureBase *p ) { return m_pManager->ChunkOfTexture( p )->m_pGLTexture[TextureHandleSlot( p->m_nHandle )]; }

	// Declared first and so destroyed last, which keeps the directory in place for as long as the
	// resource system rooted in it.
	CScopedTempDir m_Dir;
	std::unique_ptr<texmgrtest::CTextureTestDevice> m_pDevice;
	std::unique_ptr<CHostResourceSystem> m_pResources;
	std::unique_ptr<MANAGER> m_pManager;
};
