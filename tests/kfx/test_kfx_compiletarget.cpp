// Compile targets: the table's rows, DX levels, name look-ups, programs per target
// and fallback lists, with indices outside the table refused.
#include <gtest/gtest.h>

#include <string>

#include "kfx/kfx_compiletarget.h"
#include "platform/testing/plin0_testing.h"

// Each case gives a DX level, a platform and the expected target index. Platform 1 maps to 4 to 7
// and platform 4 to 8 to 10, while 0, 2 and 3 share 0 to 3.
TEST( KfxCompileTarget, DxLevelsAndNames )
{
	struct Case
	{
		int level, platform, expected;
	};
	const Case cases[] = {
		{ 95, 0, 0 }, { 99, 1, 4 }, { 95, 4, -1 }, { 100, 0, 1 }, { 100, 1, 5 }, { 100, 4, 8 },
		{ 105, 2, 2 }, { 105, 1, 6 }, { 105, 4, 9 }, { 110, 3, 3 }, { 110, 1, 7 }, { 110, 4, 10 },
	};
	PlinTest_CaptureLog( true );
	for ( const Case &c : cases )
		EXPECT_EQ( CompileTargetFromDxLevel( c.level, c.platform ), c.expected ) << c.level << " " << c.platform;
	// Level 95 on platform 4 gives -1 without a message, whereas the unknown level 101 gives -1
	// and logs one.
	EXPECT_EQ( PlinTest_TakeLogText(), "" );
	EXPECT_EQ( CompileTargetFromDxLevel( 101, 0 ), -1 );
	EXPECT_NE( PlinTest_TakeLogText().find( "Unknown DX level" ), std::string::npos );
	PlinTest_CaptureLog( false );

	EXPECT_EQ( FindCompileTarget( "PC_SM_5_0_GL" ), 7 );
	// Names are case-sensitive, and a miss returns 11, just past the last index, not -1.
	EXPECT_EQ( FindCompileTarget( "pc_sm_5_0_gl" ), 11 );
	EXPECT_EQ( FindCompileTarget( nullptr ), 11 );
	EXPECT_STREQ( FindCompileTargetGroupName( "ALL_PC" ), "ALL_PC" );
	EXPECT_EQ( FindCompileTargetGroupName( "all" ), nullptr );
	for ( int i = 0; i < KFX_TARGET_COUNT; ++i )
	{
		ASSERT_NE( GetCompileTargetInfo( i ), nullptr );
		EXPECT_EQ( FindCompileTarget( GetCompileTargetInfo( i )->m_pszName ), i );
	}
	EXPECT_STREQ( GetCompileTargetInfo( 8 )->m_pszDisplayName, "PC SM 4.0 (VULKAN)" );
	EXPECT_EQ( GetCompileTargetInfo( 8 )->m_nShaderModel, 40 );
}

TEST( KfxCompileTarget, ProgramsFallbacksAndIndicesOutsideTheTable )
{
	for ( int t = 0; t < KFX_TARGET_COUNT; ++t )
	{
		// Program 4 exists just for the targets that level 110 maps to, and program 3 for all but
		// those of levels 95 and 99, indices 0 and 4.
		EXPECT_EQ( CompileTargetHasProgram( 4, t ), t == 3 || t == 7 || t == 10 ) << t;
		EXPECT_TRUE( CompileTargetHasProgram( 0, t ) );
		EXPECT_EQ( CompileTargetHasProgram( 3, t ), t != 0 && t != 4 ) << t;
	}
	const int32_t *pList = nullptr;
	// A fallback list begins with the target itself: the one for 7 has four entries and ends at 4.
	ASSERT_EQ( GetCompileTargetFallbacks( 7, &pList ), 4 );
	EXPECT_EQ( pList[0], 7 );
	EXPECT_EQ( pList[3], 4 );
	ASSERT_EQ( GetCompileTargetFallbacks( 10, &pList ), 3 );
	EXPECT_EQ( pList[2], 8 );
	for ( int bad : { -1, 11, 1000 } )
	{
		EXPECT_EQ( GetCompileTargetInfo( bad ), nullptr );
		EXPECT_FALSE( CompileTargetHasProgram( 1, bad ) );
		EXPECT_EQ( GetCompileTargetFallbacks( bad, &pList ), 0 );
	}
	// Target 3 is valid here, so the refusal comes from the program index alone.
	EXPECT_FALSE( CompileTargetHasProgram( 6, 3 ) );
	EXPECT_FALSE( CompileTargetHasProgram( -1, 3 ) );
}
