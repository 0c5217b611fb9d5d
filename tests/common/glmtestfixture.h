// The fixture of the translation layer's GL tests: a current 3.3 core context, the host's
// localisation with the loader's tokens, and everything process-wide put back after each
// test (entry-point table, fake driver, loader error, command line, log capture).
#pragma once

#include <gtest/gtest.h>

#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glentrypoints_testing.h"
#include "gl/mobl/glmdisplaydb.h"
#include "host/localize.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"
#include "tests/common/fakegldriver.h"
#include "tests/common/scopedglcontext.h"

inline KanvaHost::CLocalize &TestLocalize()
{
	static KanvaHost::CLocalize *s_pLocalize = [] {
		auto *p = new KanvaHost::CLocalize;
		p->AddString( "#OpenGL_RequiredExtensionMissing", "Required OpenGL extension %s1 is missing." );
		p->AddString( "#OpenGL_ContextCreationFailed", "No OpenGL %s1 context could be made." );
		return p;
	}();
	return *s_pLocalize;
}

class GLMTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		g_pLocalize = &TestLocalize();
		ASSERT_TRUE( m_Context.Create( 3, 3 ) ) << SDL_GetError();
	}

	void TearDown() override
	{
		FreeGLEntryPoints();
		FakeGLDriver::Uninstall();
		ClearGLLoaderError();
		PlinTest_SetCommandLine( "" );
		PlinTest_CaptureLog( false );
		m_Context.Destroy();
		g_pLocalize = nullptr;
	}

	// The start of every test that drives GLMContext or what it owns: the display database
	// of a 3.3 (else 3.1) core context, the context, and a loaded entry-point table.
	void SetUpWithDisplayDB( GLEntryPoints_t **ppGL )
	{
		ASSERT_EQ( SDL_InitSubSystem( SDL_INIT_VIDEO ), 0 );
		GLContextVersionList_t versions;
		versions.AddToTail( { 3, 3, true } );
		versions.AddToTail( { 3, 1, true } );
		ASSERT_TRUE( InitializeDisplayDB( versions ) );
		GLMTest::SetUp();
		*ppGL = Reload();
		ASSERT_NE( *ppGL, nullptr );
	}

	// A fresh table from the current look-up (the fake one once installed).
	GLEntryPoints_t *Reload( int nMajor = 3, int nMinor = 3 )
	{
		FreeGLEntryPoints();
		ClearGLLoaderError();
		return GetGLEntryPoints( nMajor, nMinor );
	}

	CScopedGLContext m_Context;
};
