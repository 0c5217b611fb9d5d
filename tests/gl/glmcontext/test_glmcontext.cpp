// GLMContext construction, options, binding points and the render-state mirror.
#include "tests/common/glmcontext_fixture.h"

#include <functional>
#include <string>

#include "gl/mobl/glmquery.h"
#include "plin1/convar.h"

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class GLMContextStateTest : public GLMContextTest
{
};

// Looks at the context straight after construction, both through the mirror and by asking GL, so a
// default that reached only one of the two is noticed.
TEST_F( GLMContextStateTest, ConstructionLeavesTheDefaultsInGL )
{
	GLMContext &ctx = Ctx();
	EXPECT_TRUE( ctx.CheckRenderStateMirror() );
	const GLMRenderStateMirror_t &m = ctx.Mirror();
	// The display's defaults: scissor and viewport of its size, the clamped depth range.
	EXPECT_EQ( m.m_nScissorTest, 1u );
	EXPECT_EQ( m.m_Scissor[2], 64 );
	EXPECT_EQ( m.m_Viewport[3], 64 );
	// Height goes in the upper 16 bits and width in the lower: 64 * 65536 + 64 = 4194368.
	EXPECT_EQ( m.m_nViewportPacked, 64u << 16 | 64u );
	EXPECT_FLOAT_EQ( float( m.m_flDepthNear ), 0.1f );
	EXPECT_EQ( m.m_flDepthFar, 1.0 );
	// The saved state keeps the far value as it was given, 1000, while the mirror holds 1.0,
	// because GL clamps the depth range to 0..1 and the mirror has to match what GL reports.
	EXPECT_EQ( ctx.SavedState().m_flDepthFar, 1000.0 );
	EXPECT_EQ( m.m_nDepthFunc, uint32_t( GL_GEQUAL ) );
	EXPECT_EQ( m.m_nClipDistance0, 1u );
	GLint nVAO = 0, nUnpack = 0;
	m_pGL->glGetIntegerv( GL_VERTEX_ARRAY_BINDING, &nVAO );
	m_pGL->glGetIntegerv( GL_UNPACK_ALIGNMENT, &nUnpack );
	EXPECT_EQ( GLuint( nVAO ), ctx.m_nVAO );
	// GL starts with 4, so the 1 must come from the constructor. With 1, rows of uploaded texels
	// need no padding.
	EXPECT_EQ( nUnpack, 1 );
	// Dithering is on in a fresh GL context, so this fails unless construction turns it off.
	EXPECT_FALSE( m_pGL->glIsEnabled( GL_DITHER ) );
	// The internal targets make the drawing framebuffer, complete.
	ASSERT_NE( ctx.m_pInternalColorTarget, nullptr );
	EXPECT_EQ( ctx.m_pColorTargets[0], ctx.m_pInternalColorTarget );
	EXPECT_EQ( ctx.m_pDepthStencilTarget, ctx.m_pInternalDepthStencilTarget );
	EXPECT_FALSE( ctx.m_bRenderTargetsDirty );
	EXPECT_TRUE( ctx.m_pDrawingFBO->IsFullyValid() );
	EXPECT_EQ( ctx.m_nDirtyUnitCount, 32u );
	EXPECT_EQ( g_nGLMGlobalDrawCounter, 0 );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMContextStateTest, TheMirrorAgreesWithGLAfterEverySetter )
{
	GLMContext &ctx = Ctx();
	// Kinds 2 and 3 take the bits of a float: 0x3F800000 is 1.0 and 0x40000000 is 2.0. The rows
	// run in order on one context, so each value is set on top of the ones before. Kind 99 is
	// beyond the others in the table and must leave mirror and GL in agreement too.
	const struct
	{
		uint32_t m_nKind;
		uint32_t m_nValue;
	} cases[] = {
		{ 0, 0 }, { 0, GL_CW }, { 0, GL_CCW }, { 1, GL_LINE }, { 1, GL_FILL }, { 2, 0x3F800000 }, { 3, 0x40000000 }, { 2, 0 }, { 3, 0 },
		{ 4, 1 }, { 4, 0 }, { 5, 0 }, { 5, 1 }, { 6, 0x5 }, { 7, 0xA }, { 8, 0 }, { 9, 0xF }, { 10, 0xFF808080 }, { 11, 1 },
		{ 12, 1 }, { 12, 0 }, { 13, 1 }, { 14, GL_LESS }, { 15, 0 }, { 15, 1 }, { 16, 1 }, { 17, GL_EQUAL }, { 18, GL_NOTEQUAL },
		{ 18, GL_EQUAL }, { 19, 0x0F }, { 20, 3 }, { 21, 0xF0 }, { 22, 0 }, { 23, 0x3 }, { 24, 7 }, { 99, 1 },
	};
	for ( const auto &c : cases )
	{
		SCOPED_TRACE( testing::Message() << "kind " << c.m_nKind << " value " << c.m_nValue );
		ctx.SetRenderState( c.m_nKind, c.m_nValue );
		EXPECT_TRUE( ctx.CheckRenderStateMirror() );
	}
	const float flNear = 0.25f, flFar = 2.0f;
	uint32_t viewport[7] = { 0, 1, 2, 30, 40, 0, 0 };
	// The last two words carry the depth range as raw float bits, hence memcpy and not a
	// conversion to integer.
	memcpy( &viewport[5], &flNear, 4 );
	memcpy( &viewport[6], &flFar, 4 );
	ctx.SetViewport( viewport );
	EXPECT_TRUE( ctx.CheckRenderStateMirror() );
	// The far value 2.0 passed in is clamped to 1.0, as GL does itself; a mirror holding 2.0 would
	// disagree with GL.
	EXPECT_EQ( ctx.Mirror().m_flDepthFar, 1.0 );
	const int32_t scissor[4] = { 3, 4, 5, 6 };
	ctx.SetScissorRect( scissor );
	EXPECT_TRUE( ctx.CheckRenderStateMirror() );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMContextStateTest, SetterEdgeCases )
{
	GLMContext &ctx = Ctx();
	// Each 0x80 byte gives 128 / 255 = 0.5019608, and the top byte 0xFF gives alpha 1.0.
	ctx.SetRenderState( 10, 0xFF808080 );
	for ( int i = 0; i < 3; ++i )
		EXPECT_FLOAT_EQ( ctx.Mirror().m_BlendColor[i], 0.5019608f );
	EXPECT_EQ( ctx.Mirror().m_BlendColor[3], 1.0f );
	// Value 0 switches culling off, yet the mirror still holds a real winding, GL_CW, and not 0.
	ctx.SetRenderState( 0, 0 );
	EXPECT_EQ( ctx.Mirror().m_nFrontFace, uint32_t( GL_CW ) );
	EXPECT_FALSE( m_pGL->glIsEnabled( GL_CULL_FACE ) );
	// Polygon offset fill follows either value.
	ctx.SetRenderState( 3, 0x3F800000 );
	EXPECT_TRUE( m_pGL->glIsEnabled( GL_POLYGON_OFFSET_FILL ) );
	ctx.SetRenderState( 3, 0 );
	// Both values have to be zero before the fill offset is disabled, so the second one is cleared
	// as well before the check.
	ctx.SetRenderState( 2, 0 );
	EXPECT_FALSE( m_pGL->glIsEnabled( GL_POLYGON_OFFSET_FILL ) );

	// Stencil functions: one call for equal faces, two otherwise; setters always call GL.
	GLCallCounts counts;
	GLM_COUNT_CALL( counts, m_pGL, glStencilFuncSeparate );
	GLM_COUNT_CALL( counts, m_pGL, glDepthFunc );
	ctx.SetRenderState( 17, GL_LESS );
	ctx.SetRenderState( 18, GL_LESS );
	EXPECT_EQ( counts["glStencilFuncSeparate"], 3 );   // GL_FRONT and GL_BACK, then GL_FRONT_AND_BACK
	counts.Reset();
	// The faces are already equal and the value is the same, but the call is still made: one, for
	// both faces together.
	ctx.SetRenderState( 18, GL_LESS );
	EXPECT_EQ( counts["glStencilFuncSeparate"], 1 );
	// Front is now GL_GREATER and back still GL_LESS, so each face needs its own call: 1 + 2 = 3
	// since the reset of the counters.
	ctx.SetRenderState( 17, GL_GREATER );
	EXPECT_EQ( counts["glStencilFuncSeparate"], 3 );
	EXPECT_EQ( ctx.Mirror().m_nStencilFuncFront, uint32_t( GL_GREATER ) );
	ctx.SetRenderState( 14, GL_LESS );
	ctx.SetRenderState( 14, GL_LESS );
	EXPECT_EQ( counts["glDepthFunc"], 2 );
	Reload();   // the real entry points again
	m_pGL = GLMGL();
	EXPECT_TRUE( ctx.CheckRenderStateMirror() );
}

// Uses a wide size on the small test context, so width and height cannot be mixed up unnoticed as
// they could with 64 by 64.
TEST_F( GLMContextStateTest, InitDefaultRenderStateUsesTheDisplaySize )
{
	GLMContext &ctx = Ctx();
	GLMDisplayParams_t params = m_Params;
	params.m_nWidth = 1920;
	params.m_nHeight = 1080;
	ctx.InitDefaultRenderState( params );
	const GLMRenderStateMirror_t &m = ctx.Mirror();
	EXPECT_EQ( m.m_Scissor[2], 1920 );
	EXPECT_EQ( m.m_Scissor[3], 1080 );
	EXPECT_EQ( m.m_Viewport[2], 1920 );
	// 1080 * 65536 + 1920 = 70780800, with the height in the upper half.
	EXPECT_EQ( m.m_nViewportPacked, 1080u << 16 | 1920u );
	EXPECT_TRUE( ctx.CheckRenderStateMirror() );
}

TEST_F( GLMContextStateTest, ReapplyPutsGLBackAfterForeignCode )
{
	GLMContext &ctx = Ctx();
	ctx.SetRenderState( 11, 1 );
	ctx.SetRenderState( 16, 1 );
	// A made-up record with a plausible name; the re-application must replace it with the all-ones
	// name checked below.
	ctx.m_UniformBufferSlots[0] = { 1, 0, 16 };   // a range the context applied
	// Foreign GL code changes state behind the mirror.
	m_pGL->glDisable( GL_BLEND );
	m_pGL->glEnable( GL_DEPTH_TEST );
	m_pGL->glViewport( 5, 5, 7, 7 );
	m_pGL->glColorMaski( 2, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE );
	m_pGL->glStencilMask( 0x1 );
	m_pGL->glBindFramebuffer( GL_FRAMEBUFFER, 0 );
	m_pGL->glBindVertexArray( 0 );
	// Proves that the check does see the foreign changes. Without it, the agreement expected after
	// the re-application would show nothing.
	EXPECT_FALSE( ctx.CheckRenderStateMirror() );
	ctx.ReapplyGLState();
	EXPECT_TRUE( ctx.CheckRenderStateMirror() );
	GLint nDraw = -1, nVAO = -1;
	m_pGL->glGetIntegerv( GL_DRAW_FRAMEBUFFER_BINDING, &nDraw );
	m_pGL->glGetIntegerv( GL_VERTEX_ARRAY_BINDING, &nVAO );
	EXPECT_EQ( GLuint( nDraw ), ctx.m_pDrawingFBO->m_nName );
	EXPECT_EQ( GLuint( nVAO ), ctx.m_nVAO );
	EXPECT_TRUE( ctx.m_bProgramsDirty );
	EXPECT_EQ( ctx.m_nDirtyUnitCount, 32u );
	// Sampler objects and uniform-buffer ranges are not mirrored: what the context had
	// applied is forgotten, so the next draw binds its own again.
	for ( int i = 0; i < GLM_TEXTURE_UNIT_COUNT; ++i )
		EXPECT_EQ( ctx.m_AppliedSamplers[i], ~0u ) << "unit " << i;
	// All ones means unknown. Zero would not do, because 0 is a valid GL name for "nothing bound"
	// and a later bind of 0 could be taken as already done.
	for ( const GLMContext::UniformBufferSlot_t &slot : ctx.m_UniformBufferSlots )
		EXPECT_EQ( slot.m_nName, ~0u );
	// Resetting the sampler state disables clip distance 0 in GL only.
	ctx.ResetSamplerState();
	// The mirror keeps 1 while GL has it disabled, so the two disagree on purpose from here until
	// the next re-application enables it again.
	EXPECT_EQ( ctx.Mirror().m_nClipDistance0, 1u );
	EXPECT_FALSE( m_pGL->glIsEnabled( GL_CLIP_DISTANCE0 ) );
	ctx.ReapplyGLState();
	EXPECT_TRUE( m_pGL->glIsEnabled( GL_CLIP_DISTANCE0 ) );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMContextStateTest, ResetAndRebindDumpsLayoutStatisticsOnce )
{
	GLMContext &ctx = Ctx();
	// The setting works once: the reset that sees it writes it back to 0, so the statistics are
	// not dumped again on the following frame.
	gl_texlayoutstats.SetValue( 1 );
	ctx.ResetAndRebindState();
	EXPECT_EQ( gl_texlayoutstats.GetInt(), 0 );
	// A new context's buffer caches know nothing: the first reset unbinds and learns 0.
	EXPECT_EQ( ctx.m_BoundBuffers[kGLMArrayBufferTarget], 0u );
	EXPECT_EQ( ctx.m_BoundBuffers[kGLMElementArrayBufferTarget], 0u );
}

// The top-of-frame reset binds only the units whose GL binding may differ from their
// record, each with the fewest calls, and selects the unit that was active again; after
// every step GL holds on every unit and target exactly what the records say.
TEST_F( GLMContextStateTest, ResetBindsOnlyUnitsGLDoesNotHoldAsRecorded )
{
	GLMContext &ctx = ReadyCtx();
	EXPECT_EQ( ctx.m_nGLUnitsUnknown, 0u ) << "the first reset binds every unit in full";
	// Makes a 4x4 texture with one level. Without storage the texture has no name to bind yet,
	// which the case for late storage relies on.
	auto texture = [&]( GLenum nTarget, bool bStorage ) {
		GLMTexLayoutKey key{};
		key.m_nTexGLTarget = nTarget;
		key.m_nTexFormat = int32_t( ImageFormat::RGBA8888 );
		key.m_nXSize = key.m_nYSize = 4;
		key.m_nZSize = nTarget == GL_TEXTURE_2D_ARRAY ? 2 : 1;
		key.m_nNumLevels = 1;
		CGLMTex *pTex = ctx.NewTex( key, "unit" );
		if ( bStorage )
			pTex->AllocateGLStorage();
		return pTex;
	};
	CGLMTex *p2D = texture( GL_TEXTURE_2D, true ), *pArray = texture( GL_TEXTURE_2D_ARRAY, true );
	CGLMTex *pLate = texture( GL_TEXTURE_2D, false ), *pGone = texture( GL_TEXTURE_2D, true );
	// Only a name for now. It becomes a 3D texture when the foreign case first binds it to that
	// target.
	GLuint nForeign = 0;
	m_pGL->glGenTextures( 1, &nForeign );

	// Every unit's targets as GL has them against the records; the active unit put back.
	auto agrees = [&]() -> std::string {
		// The seven targets a unit is checked on. The same seven explain the counts below: setting
		// a unit in full costs 7 binds.
		static const GLenum s_Bindings[][2] = { { GL_TEXTURE_1D, GL_TEXTURE_BINDING_1D }, { GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D },
			{ GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D }, { GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP },
			{ GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_BINDING_2D_MULTISAMPLE }, { GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BINDING_2D_ARRAY },
			{ GL_TEXTURE_CUBE_MAP_ARRAY, GL_TEXTURE_BINDING_CUBE_MAP_ARRAY } };
		std::string wrong;
		for ( int nUnit = 0; nUnit < GLM_TEXTURE_UNIT_COUNT; ++nUnit )
		{
			m_pGL->glActiveTexture( GL_TEXTURE0 + GLenum( nUnit ) );
			const CGLMTex *pTex = ctx.m_TexUnits[nUnit].m_pBoundTex;
			for ( const auto &b : s_Bindings )
			{
				GLint nName = -1;
				m_pGL->glGetIntegerv( b[1], &nName );
				// Only the target of the recorded texture may hold a name, and the other six must
				// hold 0. A unit without a record must hold 0 on all seven.
				const GLuint nWant = pTex && pTex->m_nTexGLTarget == b[0] ? pTex->m_nTexName : 0;
				if ( GLuint( nName ) != nWant )
					wrong += "unit " + std::to_string( nUnit ) + " target " + std::to_string( b[0] ) + " holds " +
						std::to_string( nName ) + "; ";
			}
		}
		// The walk has selected all units in turn, so the recorded one is selected again;
		// otherwise this check would itself put GL out of step with the record. A negative record
		// means none is known, and unit 0 is used.
		m_pGL->glActiveTexture( GL_TEXTURE0 + GLenum( ctx.m_nActiveTexUnit < 0 ? 0 : ctx.m_nActiveTexUnit ) );
		return wrong;
	};
	GLCallCounts counts;
	GLM_COUNT_CALL( counts, m_pGL, glBindTexture );
	GLM_COUNT_CALL( counts, m_pGL, glActiveTexture );
	// The cases run in order and build on each other: the second clears the texture the first left
	// on unit 2. Selects count the step to a unit plus the step back, so work on one inactive unit
	// costs 2.
	const struct
	{
		const char *m_pszName;
		std::function<void()> m_Before;
		int m_nBinds, m_nSelects;   // by the reset
		int m_nActiveAfter;
	} cases[] = {
		{ "bound through the context: nothing to do",
			[&] {
				ctx.BindTexToUnit( p2D, 2 );
				// Makes unit 0 the active one, so later cases start from there and have to return
				// to it.
				ctx.BindTexToUnit( nullptr, 0 );
			},
			0, 0, 0 },
		{ "the record set to none without a call, as the render thread does: its one target cleared",
			[&] { ctx.m_TexUnits[2].m_pBoundTex = nullptr; }, 1, 2, 0 },
		{ "storage made after the record named the texture: the name bound",
			[&] {
				// With no storage there is nothing for GL to bind, so unit 0 stays active and only
				// the record of unit 5 changes. The reset then goes to unit 5, binds the new name
				// and returns: one bind, two selects.
				ctx.BindTexToUnit( pLate, 5 );
				pLate->AllocateGLStorage();
			},
			1, 1 + 1, 0 },
		{ "a second target bound beside the first: every target of the unit set",
			[&] {
				// Binding p2D leaves unit 4 active, so the direct call puts the array texture on
				// the same unit beside it. Two targets now hold names, and the reset sets all 7
				// without any select because the unit is already active.
				ctx.BindTexToUnit( p2D, 4 );
				m_pGL->glBindTexture( GL_TEXTURE_2D_ARRAY, pArray->m_nTexName );
				ctx.m_TexUnits[4].m_pBoundTex = pArray;
				ctx.NoteTexBound( 4, GL_TEXTURE_2D_ARRAY, pArray->m_nTexName );
			},
			7, 0, 4 },
		{ "a name deleted while bound on a unit whose record had let it go",
			[&] {
				ctx.BindTexToUnit( pGone, 9 );
				// The record is dropped before the release, so nothing ties the texture to unit 9
				// by the time its name is deleted. The reset therefore sets all 7 targets of that
				// unit: one select to reach it and one back to 0.
				ctx.m_TexUnits[9].m_pBoundTex = nullptr;
				pGone->Release();
				pGone = nullptr;
				ctx.BindTexToUnit( nullptr, 0 );
			},
			7, 2, 0 },
		{ "foreign code and the re-application: every unit set in full",
			[&] {
				// Goes past the context, so no record tells of it. The re-application must
				// distrust all 32 units: 32 * 7 = 224 binds, and 32 selects plus one to return.
				m_pGL->glActiveTexture( GL_TEXTURE7 );
				m_pGL->glBindTexture( GL_TEXTURE_3D, nForeign );
				ctx.ReapplyGLState();
			},
			32 * 7, 32 + 1, 5 },
		{ "a second reset: nothing to do", [] {}, 0, 0, 5 },
	};
	for ( const auto &c : cases )
	{
		SCOPED_TRACE( c.m_pszName );
		c.m_Before();
		// Reset after the preparation, which makes binds of its own. The counts are also read
		// before agrees() runs, since its selects go through the same counters.
		counts.Reset();
		ctx.ResetAndRebindState();
		EXPECT_EQ( counts["glBindTexture"], c.m_nBinds );
		EXPECT_EQ( counts["glActiveTexture"], c.m_nSelects );
		EXPECT_EQ( ctx.m_nActiveTexUnit, c.m_nActiveAfter );
		EXPECT_EQ( ctx.m_nGLUnitsUnknown, 0u );
		EXPECT_EQ( agrees(), "" );
	}
	// A bind through the context with the unit known: only the target that changes.
	counts.Reset();
	// Unit 5 holds pLate, also a 2D texture, so p2D replaces it in 1 call. The array texture needs
	// 2, one to clear the 2D target and one to bind, and unbinding it needs 1.
	ctx.BindTexToUnit( p2D, 5 );
	ctx.BindTexToUnit( pArray, 5 );
	ctx.BindTexToUnit( nullptr, 5 );
	EXPECT_EQ( counts["glBindTexture"], 1 + 2 + 1 );
	EXPECT_EQ( agrees(), "" );

	m_pGL->glDeleteTextures( 1, &nForeign );
	for ( CGLMTex *p : { p2D, pArray, pLate } )
		p->Release();
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMContextStateTest, OptionBytesFromTheDriverAndTheCommandLine )
{
	// A null vendor or version leaves the fake driver's own string. NVIDIA 331 loses buffer
	// storage and attribute binding, 340 does not. AMD gets compressed storage only when the
	// switch asks for it, while Mesa 10.3 is refused even then; its odd capitals show that the
	// match ignores case.
	const struct
	{
		const char *m_pszName;
		const char *m_pszCommandLine;
		const char *m_pszVendor;
		const char *m_pszVersion;
		bool m_bBufferStorage, m_bAttribBinding, m_bBinaryDisabled, m_bCompressedStorage, m_bDefer, m_bImmutable;
	} cases[] = {
		{ "this driver", "", nullptr, nullptr, true, true, false, true, true, true },
		{ "NVIDIA 331", "", "NVIDIA Corporation", "4.4.0 NVIDIA 331.38", false, false, false, true, true, true },
		{ "NVIDIA 340", "", "NVIDIA Corporation", "4.4.0 NVIDIA 340.10", true, true, false, true, true, true },
		{ "AMD", "", "ATI Technologies Inc.", "4.5.0 Core 22.1", true, true, false, false, true, true },
		{ "AMD asked", "-gl_enable_compressed_texture_pixel_storage", "ATI Technologies Inc.", "4.5.0 Core", true, true, false, true, true,
			true },
		{ "Mesa 10.3", "-gl_enable_compressed_texture_pixel_storage", "Intel", "3.3 (Core Profile) mEsA 10.3.2", true, true, false,
			false, true, true },
		{ "apitrace", "-gl_apitrace", nullptr, nullptr, true, true, true, true, true, true },
		{ "switches", "-gl_disable_buffer_storage -gl_disable_defer_shader_compiles -gl_disable_immutable_textures", nullptr, nullptr,
			false, true, false, true, false, false },
	};
	for ( const auto &c : cases )
	{
		SCOPED_TRACE( c.m_pszName );
		// The context clears this setting for some drivers, as for NVIDIA 331, so it is raised
		// again before each case; otherwise the next case would inherit the 0.
		gl_enable_vertex_attrib_binding.SetValue( 1 );
		// Installed, with its strings changed, before Ctx() is called, because the options are
		// worked out while the context is constructed.
		FakeGLDriver &fake = FakeGLDriver::Install();
		if ( c.m_pszVendor )
			fake.m_Vendor = c.m_pszVendor;
		if ( c.m_pszVersion )
			fake.m_Version = c.m_pszVersion;
		StartWith( c.m_pszCommandLine );
		GLMContext &ctx = Ctx();
		EXPECT_EQ( ctx.UseBufferStorage(), c.m_bBufferStorage );
		EXPECT_EQ( gl_enable_vertex_attrib_binding.GetInt() != 0, c.m_bAttribBinding );
		EXPECT_EQ( ctx.AreBinaryShadersDisabled(), c.m_bBinaryDisabled );
		EXPECT_EQ( ctx.m_bUseCompressedTexturePixelStorage, c.m_bCompressedStorage );
		EXPECT_EQ( ctx.IsDeferringShaderCompiles(), c.m_bDefer );
		EXPECT_EQ( ctx.m_bUseImmutableTextures, c.m_bImmutable );
		EXPECT_TRUE( ctx.m_bTimerQueries );
		EXPECT_TRUE( ctx.m_bPresentByBlit );
		// The context goes while the fake driver is still installed, and only then is the driver
		// removed, so the next round starts with neither.
		m_pCtx.reset();
		FakeGLDriver::Uninstall();
	}
	gl_enable_vertex_attrib_binding.SetValue( 1 );
}

TEST_F( GLMContextStateTest, UniformBufferBindingPointsPerStage )
{
	GLMContext &ctx = Ctx();
	// The figures below hold only with both optional stage groups present; a later test covers a
	// context without them.
	ASSERT_TRUE( ctx.GetCaps().m_bHasGeometryShaders && ctx.GetCaps().m_bHasTessellation );
	const int32_t counts[6] = { 12, 12, 12, 12, 12, 0 };
	// Each stage starts where the one before ends: 0, 12, 24, 36, 48. Five stages of 12 use 60
	// points, so 59 is the last slot. The sixth kind gets none.
	const int32_t firsts[6] = { 0, 12, 24, 36, 48, 0 };
	for ( int k = 0; k < 6; ++k )
	{
		EXPECT_EQ( ctx.m_UniformBindingCount[k], counts[k] );
		EXPECT_EQ( ctx.m_UniformBindingFirst[k], firsts[k] );
	}
	EXPECT_GE( ctx.m_nMaxUniformBufferBindings, 60 );
	EXPECT_GT( ctx.m_nUniformBufferOffsetAlignment, 0 );
	EXPECT_EQ( ctx.m_UniformBufferSlots[59].m_nName, 0xFFFFFFFFu );
}

TEST_F( GLMContextStateTest, PinnedMemoryRingOnlyWhenAskedForAndAdvancedByPresent )
{
	EXPECT_FALSE( Ctx().m_bHavePinnedMemory );
	m_pCtx.reset();
	StartWith( "-gl_amd_pinned_memory" );
	if ( !m_pGL->m_bHave_GL_AMD_pinned_memory )
		GTEST_SKIP() << "no GL_AMD_pinned_memory";
	GLMContext &ctx = ReadyCtx();
	ASSERT_TRUE( ctx.m_bHavePinnedMemory );
	// Each block must start on a 64 KiB boundary: 0x10000 is 65536.
	for ( const GLMPinnedMemory_t &block : ctx.m_PinnedMemory )
		EXPECT_EQ( uintptr_t( block.m_pBase ) % 0x10000, 0u );
	ctx.Present( nullptr, nullptr );
	ctx.Present( nullptr, nullptr );
	// Each present moves on by one record, 0 to 1 to 2, and leaves a fence behind in the record it
	// quits. Two more presents come back to 0, so the ring has four records.
	EXPECT_EQ( ctx.m_nCurPinnedMemory, 2u );
	EXPECT_NE( ctx.m_PinnedMemory[0].m_pFence, nullptr );
	ctx.Present( nullptr, nullptr );
	ctx.Present( nullptr, nullptr );   // back at record 0: its fence was waited on and deleted
	EXPECT_EQ( ctx.m_nCurPinnedMemory, 0u );
	EXPECT_EQ( ctx.m_PinnedMemory[0].m_pFence, nullptr );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMContextStateTest, GammaRampValues )
{
	GLMContext &ctx = Ctx();
	uint16_t ramp[256];
	// Equal gammas cancel out, so the ramp is a straight line that widens 8 bits to 16 by a factor
	// of 257: 128 * 257 = 32896 and 255 * 257 = 65535.
	ctx.SetGammaRamp( false, 2.2f, 0, 255, 2.2f, ramp );
	EXPECT_EQ( ramp[0], 0 );
	EXPECT_EQ( ramp[128], 32896 );
	EXPECT_EQ( ramp[255], 65535 );
	// The flag squeezes the ramp into 16..235: the ends become 16 * 257 = 4112 and 235 * 257 =
	// 60395.
	ctx.SetGammaRamp( true, 2.2f, 16, 235, 2.2f, ramp );
	EXPECT_EQ( ramp[0], 4112 );
	EXPECT_EQ( ramp[255], 60395 );
}

TEST_F( GLMContextStateTest, QueriesOfAllFourKinds )
{
	GLMContext &ctx = ReadyCtx();
	// Start applies to occlusion and elapsed time only.
	CGLMQuery *pFence = ctx.NewQuery( kGLMQueryFence );
	CGLMQuery *pStamp = ctx.NewQuery( kGLMQueryTimestamp );
	// Start answers 0 where it does not apply and 1 where it begins a query. A fence or timestamp
	// is issued by Stop alone.
	EXPECT_EQ( pFence->Start(), 0 );
	EXPECT_EQ( pStamp->Start(), 0 );
	EXPECT_FALSE( pFence->IsStarted() );
	uint64_t nResult = 0xFFFF;
	EXPECT_EQ( pFence->GetData( &nResult, 8, false ), 2 );   // not issued
	pFence->Stop();
	pStamp->Stop();
	// A fence answers 1 once passed and writes nothing.
	nResult = 0x1234;
	EXPECT_EQ( pFence->GetData( nullptr, 0, true ), 1 );
	uint64_t nStamp = 0;
	EXPECT_EQ( pStamp->GetData( &nStamp, 8, true ), 1 );
	EXPECT_GT( nStamp, 0u );

	CGLMQuery *pTime = ctx.NewQuery( kGLMQueryElapsedTime );
	CGLMQuery *pOcclusion = ctx.NewQuery( kGLMQueryOcclusion );
	EXPECT_EQ( pTime->Start(), 1 );
	EXPECT_EQ( pOcclusion->Start(), 1 );
	const float colors[4][4] = { { 1, 0, 0, 1 } };
	ctx.Clear( 1, 1, colors, 1.0f, 0 );
	pOcclusion->Stop();
	pTime->Stop();
	// The size passed must match the variable: 4 bytes here, 8 for the 64-bit results.
	uint32_t nTime = 0;
	EXPECT_EQ( pTime->GetData( &nTime, 4, true ), 1 );
	// Starts at 7 so that the 0 expected below must have been written by GetData.
	uint32_t nSamples = 7;
	EXPECT_EQ( pOcclusion->GetData( &nSamples, 4, true ), 1 );
	EXPECT_EQ( nSamples, 0u );   // a clear passes no samples
	uint64_t nWide = 5;
	// Over no draws the occlusion query is refused and the buffer stays zero.
	pOcclusion->Start();
	pOcclusion->Stop();
	// The answer 2 is the same as for a query that was never issued, so a caller cannot read the
	// zero as a finished count.
	EXPECT_EQ( pOcclusion->GetData( &nWide, 8, true ), 2 );
	EXPECT_EQ( nWide, 0u );
	CGLMQuery::Delete( pFence );
	CGLMQuery::Delete( pStamp );
	CGLMQuery::Delete( pTime );
	CGLMQuery::Delete( pOcclusion );
	CGLMQuery::Delete( nullptr );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMContextStateTest, FenceWaitsBlockInSlicesAndAFailedWaitIsNotDone )
{
	GLMContext &ctx = ReadyCtx();
	CGLMQuery *pFence = ctx.NewQuery( kGLMQueryFence );
	pFence->Stop();
	// A driver that answers "not yet" three times, then passes the fence.
	static std::vector<GLenum> s_Answers;
	static std::vector<std::pair<GLbitfield, GLuint64>> s_Waits;
	auto *pfnReal = m_pGL->glClientWaitSync;
	m_pGL->glClientWaitSync = []( GLsync, GLbitfield nFlags, GLuint64 nTimeout ) -> GLenum {
		s_Waits.push_back( { nFlags, nTimeout } );
		// An empty list counts as a passed fence, so a wait loop ends even if it asks more often
		// than planned.
		if ( s_Answers.empty() )
			return GL_ALREADY_SIGNALED;
		const GLenum n = s_Answers.front();
		s_Answers.erase( s_Answers.begin() );
		return n;
	};
	s_Waits.clear();
	// The first two answers go to the polls at time-out 0 and the other two to blocking waits, of
	// which the second passes the fence.
	s_Answers = { GL_TIMEOUT_EXPIRED, GL_TIMEOUT_EXPIRED, GL_TIMEOUT_EXPIRED, GL_CONDITION_SATISFIED };
	EXPECT_EQ( pFence->GetData( nullptr, 0, true ), 1 );
	ASSERT_GE( s_Waits.size(), 4u );
	// After the two polls at time-out 0, every wait blocks for a bounded, non-zero slice.
	for ( size_t i = 2; i < 4; ++i )
	{
		EXPECT_EQ( s_Waits[i].first, GLbitfield( GL_SYNC_FLUSH_COMMANDS_BIT ) ) << i;
		EXPECT_GT( s_Waits[i].second, 0u ) << i;
		// Time-outs are in nanoseconds, so one slice lasts at most a second.
		EXPECT_LE( s_Waits[i].second, 1000000000u ) << i;
	}
	// A passed fence uses up the issue, so the query has to be stopped again before it can be
	// waited on.
	EXPECT_FALSE( pFence->IsStarted() );

	// A wait the driver fails is not a passed fence: not done, and the query stays issued.
	pFence->Stop();
	// The list outlasts the call: a ninth wait would find it empty and pass, and GetData would
	// then answer 1 and not 0.
	s_Answers = std::vector<GLenum>( 8, GL_WAIT_FAILED );
	EXPECT_EQ( pFence->GetData( nullptr, 0, true ), 0 );
	EXPECT_TRUE( pFence->IsStarted() && pFence->IsStopped() );
	s_Answers.clear();
	// The failed wait left the query issued, so it can be asked again without another Stop, and
	// now it passes.
	EXPECT_EQ( pFence->GetData( nullptr, 0, true ), 1 );
	// The real function goes back before the fence is deleted, so later waits reach the driver
	// again.
	m_pGL->glClientWaitSync = pfnReal;
	CGLMQuery::Delete( pFence );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMContextStateTest, SpewCapsPrintsTheCapsBlockAtConstruction )
{
	StartWith( "-glmspewcaps" );
	// Capture starts before Ctx() because the block is printed while the context is being
	// constructed.
	testing::internal::CaptureStdout();
	Ctx();
	const std::string text = testing::internal::GetCapturedStdout();
	EXPECT_NE( text.find( "-------------------------------- context caps for context" ), std::string::npos );
	EXPECT_NE( text.find( "\n  m_bHasGeometryShader           : 1" ), std::string::npos );
	// Only the label and the 0x prefix are compared, since the id itself depends on the adapter.
	EXPECT_NE( text.find( "\n  m_nPciVendorID                 : 0x" ), std::string::npos );
	EXPECT_NE( text.find( "m_osComboVersion: 0x" ), std::string::npos );
	EXPECT_NE( text.find( "m_nMaxRenderTargets" ), std::string::npos );
}

TEST_F( GLMContextStateTest, RecreatedInternalTargetsTakeTheNewSize )
{
	GLMContext &ctx = Ctx();
	GLMDisplayParams_t params = m_Params;
	params.m_nWidth = 32;
	params.m_nHeight = 16;
	params.m_nSwapInterval = 1;
	// The null must not overwrite the window the context already has, although the swap interval
	// and the size are taken over.
	params.m_pWindow = nullptr;
	ASSERT_EQ( ctx.RecreateInternalRenderTargets( params ), 1 );
	CGLMTex *pColor = nullptr;
	ASSERT_EQ( ctx.GetInternalColorTarget( &pColor ), 1 );
	EXPECT_EQ( pColor->m_pLayout->m_Key.m_nXSize, 32 );
	EXPECT_EQ( pColor->m_pLayout->m_Key.m_nYSize, 16 );
	EXPECT_EQ( ctx.m_pColorTargets[0], pColor );
	// The getter hands out a reference that the caller owns, so it is released here.
	pColor->Release();
	// With nowhere to store the target the getter answers 0.
	EXPECT_EQ( ctx.GetInternalDepthStencilTarget( nullptr ), 0 );
	EXPECT_EQ( ctx.m_DisplayParams.m_nSwapInterval, 1 );
	EXPECT_EQ( ctx.m_DisplayParams.m_pWindow, m_Context.Window() );   // the window is kept
	EXPECT_EQ( ctx.Mirror().m_Viewport[2], 32 );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMContextStateTest, PreloadingDrawsSupportedTexturesOnce )
{
	GLMContext &ctx = ReadyCtx();
	gl_texture_preloading.SetValue( 1 );
	// 2D and 3D textures can be preloaded. A 2D array cannot, and must come back unmarked without
	// raising a GL error.
	const struct
	{
		GLenum m_nTarget;
		int m_nDepth;
		bool m_bPreloaded;
	} cases[] = { { GL_TEXTURE_2D, 1, true }, { GL_TEXTURE_3D, 4, true }, { GL_TEXTURE_2D_ARRAY, 2, false } };
	for ( const auto &c : cases )
	{
		SCOPED_TRACE( c.m_nTarget );
		GLMTexLayoutKey key{};
		key.m_nTexGLTarget = c.m_nTarget;
		key.m_nTexFormat = int32_t( ImageFormat::RGBA8888 );
		key.m_nXSize = key.m_nYSize = 4;
		key.m_nZSize = c.m_nDepth;
		key.m_nNumLevels = 1;
		CGLMTex *pTex = ctx.NewTex( key, "preload" );
		pTex->AllocateGLStorage();
		ctx.PreloadTex( pTex, false );
		EXPECT_EQ( pTex->m_bPreloaded, c.m_bPreloaded );
		// Unit 15 must hold no record afterwards, whether the texture was drawn or refused; a
		// record left there would outlive the release below.
		EXPECT_EQ( ctx.m_TexUnits[15].m_pBoundTex, nullptr );
		pTex->Release();
	}
	gl_texture_preloading.SetValue( 0 );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMContextStateTest, WithoutGeometryOrTessellationOnlyTwoStagesGetBindingPoints )
{
	// A renderer index the database does not have leaves the capabilities zeroed.
	m_Params = GLMDisplayParams_t{};
	m_Params.m_nRendererIndex = 99;
	m_Params.m_nWidth = m_Params.m_nHeight = 64;
	m_Params.m_nColorFormat = uint32_t( ImageFormat::RGBA8888 );
	m_Params.m_nDepthFormat = uint32_t( ImageFormat::D24S8 );
	// Built directly from the parameters above, so that the renderer index 99 is what the
	// constructor looks up.
	m_pCtx = std::make_unique<GLMContext>( m_Params );
	GLMContext &ctx = *m_pCtx;
	ASSERT_FALSE( ctx.GetCaps().m_bHasGeometryShaders );
	// Stages the renderer lacks get no points but still take the running start: 12 + 12 = 24 for
	// each of the three. The sixth kind stays at 0 in both tables.
	const int32_t counts[6] = { 12, 12, 0, 0, 0, 0 };
	const int32_t firsts[6] = { 0, 12, 24, 24, 24, 0 };
	for ( int k = 0; k < 6; ++k )
	{
		EXPECT_EQ( ctx.m_UniformBindingCount[k], counts[k] ) << k;
		EXPECT_EQ( ctx.m_UniformBindingFirst[k], firsts[k] ) << k;
	}
}
