// The display database built on a virtual X server (GLX): its real display mode, and the
// video memory of the GLX renderer query, which passes 4 GiB once in bytes.
#include "tests/common/glmtestfixture.h"

#include <cstring>

#include "gl/mobl/glmdisplaydb.h"

TEST( GLMDisplayDBOnX11, ModesAndVideoMemory )
{
	ASSERT_STREQ( getenv( "SDL_VIDEODRIVER" ), "x11" );
	ASSERT_EQ( SDL_InitSubSystem( SDL_INIT_VIDEO ), 0 ) << SDL_GetError();

	// What the GLX renderer query says, asked directly.
	unsigned int nMiB = 0;
	{
		CScopedGLContext context;
		ASSERT_TRUE( context.Create( 3, 3 ) ) << SDL_GetError();
		auto pfnQuery = reinterpret_cast<GLMPFNGLXQUERYCURRENTRENDERERINTEGERMESAPROC>( SDL_GL_GetProcAddress( "glXQueryCurrentRendererIntegerMESA" ) );
		ASSERT_NE( pfnQuery, nullptr );
		ASSERT_TRUE( pfnQuery( GLM_GLX_RENDERER_VIDEO_MEMORY_MESA, &nMiB ) );
		ASSERT_GT( nMiB, 0u );
	}
	GLContextVersionList_t versions;
	versions.AddToTail( { 3, 3, true } );
	versions.AddToTail( { 3, 1, true } );
	ASSERT_TRUE( InitializeDisplayDB( versions ) );
	GLMDisplayDB *pDB = GetGLMDisplayDB();
	GLMRendererInfo_t r;
	ASSERT_EQ( pDB->GetRendererInfo( 0, &r ), 0 );
	EXPECT_EQ( r.m_nVideoMemorySize, uint64_t( nMiB ) * 1048576 ) << nMiB << " MiB";
	if ( nMiB >= 4096 )
	{
		EXPECT_GE( r.m_nVideoMemorySize, 4ull << 30 ) << "no 32-bit wrap";
	}

	// One display, 1280x720; its one real mode is the desktop size and is not repeated.
	ASSERT_EQ( pDB->GetDisplayCount( 0 ), 1 );
	GLMDisplayInfo_t d;
	ASSERT_EQ( pDB->GetDisplayInfo( 0, 0, &d ), 0 );
	EXPECT_EQ( d.m_nCurrentWidth, 1280 );
	EXPECT_EQ( d.m_nCurrentHeight, 720 );
	EXPECT_EQ( d.m_nBoundsWidth, 1280 );
	ASSERT_EQ( pDB->GetModeCount( 0, 0 ), 1 );
	GLMDisplayMode_t m;
	ASSERT_EQ( pDB->GetModeInfo( 0, 0, 0, &m ), 0 );
	EXPECT_EQ( m.m_nWidth, 1280u );
	EXPECT_EQ( m.m_nHeight, 720u );
	EXPECT_EQ( m.m_nRefreshHz, 60u );
	SDL_QuitSubSystem( SDL_INIT_VIDEO );
}
