// Programs, the pipeline and GLSL patching; the built-in programs on this driver.
#include "tests/common/glmcontext_fixture.h"

#include <cstdlib>

#include "gl/mobl/glmprogram.h"

namespace
{
// Checks how shader programs are rewritten, compiled, linked, bound and deleted. The rewriting is
// tested as plain text without a GL context: the program object hands its stage kind to
// PatchGLSLFor420Pack, and the malloc'd result is copied and freed here. The other tests use a
// real context, where a deferred program keeps its text until a link check builds the GL object.
// Several of them drain GL errors at the end, so a call the driver rejected fails the test even
// when the visible state looks right.
std::string Patch( uint32_t nKind, const char *pText )
{
	CGLMProgramBase program( nullptr, nKind );
	char *p = PatchGLSLFor420Pack( &program, pText );
	std::string s = p;
	free( p );
	return s;
}
} // namespace

TEST( GLMPatchGLSL, RewritesVersion140TextLineByLine )
{
	// Takes the place of an output line in vertex text. It ends in a semicolon with no newline, so
	// the next source line follows directly, as in ";void main() {}".
	const std::string block = "\n\nout gl_PerVertex { vec4 gl_Position; out float gl_ClipDistance[1]; }\n\n;";
	ASSERT_EQ( block.size(), 73u );
	// Output lines change from the version 140 line on, and in vertex text alone. A last line
	// without a newline gains one, but empty text stays empty.
	const struct
	{
		const char *m_pszName;
		uint32_t m_nKind;
		const char *m_pszIn;
		std::string m_Out;
	} cases[] = {
		{ "vertex", kGLMVertexProgram, "#version 140\nout float4 gl_Position;\nvoid main() {}",
			"#version 150\n" + block + "void main() {}\n" },
		{ "fragment keeps its lines", kGLMFragmentProgram, "#version 140\nout float4 gl_Position;\nvoid main() {}",
			"#version 150\nout float4 gl_Position;\nvoid main() {}\n" },
		{ "no version 140: unchanged but for the last newline", kGLMVertexProgram, "#version 330\nout float gl_ClipDistance[1];\nvoid main() {}",
			"#version 330\nout float gl_ClipDistance[1];\nvoid main() {}\n" },
		{ "a clip-distance line before the version stays", kGLMVertexProgram,
			"out float gl_ClipDistance[1];\n#version 140\nout float gl_ClipDistance[1];\nvoid main() {}\n",
			"out float gl_ClipDistance[1];\n#version 150\n" + block + "void main() {}\n" },
		{ "empty", kGLMVertexProgram, "", "" },
	};
	for ( const auto &c : cases )
	{
		SCOPED_TRACE( c.m_pszName );
		EXPECT_EQ( Patch( c.m_nKind, c.m_pszIn ), c.m_Out );
	}
}

class GLMProgramTest : public GLMContextTest
{
};

TEST_F( GLMProgramTest, EveryBuiltinProgramCompilesAndLinksHere )
{
	GLMContext &ctx = Ctx();
	for ( int i = 0; i < kGLMBuiltinProgramCount; ++i )
	{
		SCOPED_TRACE( i );
		CGLMProgramSeparable *p = ctx.m_pBuiltinPrograms[i];
		ASSERT_NE( p, nullptr );
		EXPECT_TRUE( p->IsLinked( true ) );
		EXPECT_NE( p->m_nName, 0u );
		// 63 characters are the 13 of the version line with its newline and the 50 of the
		// extension line without its own.
		EXPECT_EQ( strncmp( GLMBuiltinProgramText( i ), "#version 140\n#extension GL_ARB_separate_shader_objects : enable\n", 63 ), 0 );
	}
	EXPECT_GE( ctx.m_nResolveSamplerLocation, 0 );
	EXPECT_GE( ctx.m_nResolveScaleOffsetLocation, 0 );
	EXPECT_EQ( ctx.m_pBoundPrograms[kGLMFragmentProgram], ctx.m_pBuiltinPrograms[kGLMNullFragmentProgram] );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMProgramTest, PatchedVertexTextCompilesOnTheDriver )
{
	const char *pText = "#version 140\n"
						"#extension GL_ARB_separate_shader_objects : enable\n"
						"in vec4 inPos;\n"
						"out float gl_ClipDistance[1];\n"
						"void main()\n{\n\tgl_Position = inPos;\n\tgl_ClipDistance[0] = 1.0;\n}\n";
	StartWith( "-gl_disable_420pack -gl_disable_defer_shader_compiles -gl_disable_binary_shaders" );
	CGLMProgramSeparable *p = Program( kGLMVertexProgram, pText );
	EXPECT_TRUE( p->IsLinked( true ) );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMProgramTest, DeferredProgramsCompileAtTheirFirstLinkCheck )
{
	CGLMProgramSeparable *p = Program( kGLMFragmentProgram, TestColorFragmentText() );
	EXPECT_TRUE( Ctx().IsDeferringShaderCompiles() );
	// Before the link check there is kept text and no GL name; the check makes the name and gives
	// up the text, so both flip together.
	EXPECT_EQ( p->m_nName, 0u );
	EXPECT_TRUE( p->m_bHasText );
	EXPECT_TRUE( p->IsLinked( true ) );
	EXPECT_NE( p->m_nName, 0u );
	EXPECT_FALSE( p->m_bHasText );
}

TEST_F( GLMProgramTest, BrokenProgramsAreNotLinkedAndBindAsNothing )
{
	CGLMProgramSeparable *pBad = Program( kGLMFragmentProgram, "#version 330 core\nthis is not glsl\n" );
	CGLMShaderPipeline pipeline( &Ctx() );
	bool bLinkedNow = false;
	// True means that the stage changed, and bLinkedNow that the link check ran inside this call.
	// Neither says that the link succeeded.
	EXPECT_TRUE( pipeline.SetStageProgram( kGLMFragmentProgram, pBad, &bLinkedNow ) );
	EXPECT_TRUE( bLinkedNow );
	EXPECT_FALSE( pBad->IsLinked( false ) );
	GLint nBound = -1;
	m_pGL->glGetProgramPipelineiv( pipeline.m_nName, GL_FRAGMENT_SHADER, &nBound );
	EXPECT_EQ( nBound, 0 );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );

	// A program whose GL objects could not be made is not linked either.
	CGLMProgramSeparable *pEmpty = Program( kGLMFragmentProgram, TestColorFragmentText() );
	pEmpty->m_bHasText = 0;   // as if glCreateShader had answered 0
	// Deferring left m_nName at 0, so with the text flag cleared there is nothing to compile or
	// link.
	EXPECT_FALSE( pEmpty->CheckLinkStatus( false ) );

	// The stage already holding the program makes no call and keeps the mask.
	pipeline.ClearDirtyStages();
	EXPECT_FALSE( pipeline.SetStageProgram( kGLMFragmentProgram, pBad ) );
	EXPECT_FALSE( pipeline.IsStageDirty( kGLMFragmentProgram ) );
	pipeline.ClearAllStages();
}

TEST_F( GLMProgramTest, DeletingBoundProgramsLeavesAUsablePipeline )
{
	GLMContext &ctx = ReadyCtx();
	CGLMProgramSeparable *pVP = ctx.NewProgram( kGLMVertexProgram, TestVertexProgramText(), "vp" );
	CGLMProgramSeparable *pFP = ctx.NewProgram( kGLMFragmentProgram, TestColorFragmentText(), "fp" );
	ctx.SetVertexProgram( pVP );
	ctx.SetFragmentProgram( pFP );
	ctx.DrawArrays( RENDER_PRIM_TRIANGLES, 0, 1, 1 );
	// The fragment stage falls back to the built-in null program. The vertex stage has no such
	// fallback and becomes null, which is why the next draw is dropped.
	ctx.DelProgram( pFP );
	EXPECT_EQ( ctx.m_pBoundPrograms[kGLMFragmentProgram], ctx.m_pBuiltinPrograms[kGLMNullFragmentProgram] );
	ctx.DelProgram( pVP );
	EXPECT_EQ( ctx.m_pBoundPrograms[kGLMVertexProgram], nullptr );
	// The global counter rises for a dropped draw too and the context's own does not, so the pair
	// shows that the call arrived and was refused.
	const int32_t nBefore = g_nGLMGlobalDrawCounter;
	const uint32_t nDraws = ctx.m_nDrawCounter;
	ctx.DrawArrays( RENDER_PRIM_TRIANGLES, 0, 1, 1 );   // dropped: no vertex program
	EXPECT_EQ( g_nGLMGlobalDrawCounter, nBefore + 1 );
	EXPECT_EQ( ctx.m_nDrawCounter, nDraws );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMProgramTest, GetProgramBinaryWithoutTheExtensionAnswersAZeroedRecord )
{
	CGLMProgramSeparable *p = Program( kGLMFragmentProgram, TestColorFragmentText() );
	ASSERT_TRUE( p->IsLinked( true ) );
	m_pGL->m_bHave_GL_ARB_get_program_binary = false;
	// Filled with non-zero values, so the zeros checked below must have been written by the
	// failing call. The pointer value 4 is never followed.
	GLMProgramBinary_t binary{ 1, 2, 3, reinterpret_cast<uint8_t *>( 4 ) };
	EXPECT_FALSE( p->GetProgramBinary( &binary ) );
	EXPECT_EQ( binary.m_nFormat, 0u );
	EXPECT_EQ( binary.m_nSize, 0 );
	EXPECT_EQ( binary.m_pBytes, nullptr );
	m_pGL->m_bHave_GL_ARB_get_program_binary = true;
}
