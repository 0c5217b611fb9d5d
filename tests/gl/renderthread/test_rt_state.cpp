// Pipeline-state handlers from hand-built records: slot-to-unit mapping with its
// refusals, sampler descriptions, state objects against the driver and the mirror, the
// cache that makes repeated records free and the reset that makes the next one apply.
#include "tests/gl/renderthread/renderthread_fixture.h"

#include <string>

#include "gl/buffergl.h"
#include "gl/mobl/perfmarkers.h"
#include "gl/shadergl.h"
#include "platform/testing/plin0_testing.h"

namespace
{
// The winding names the faces to cull; run with m_bFlipFrontFace set, this GL_CW reads back from
// the driver as GL_CCW.
const CGLRasterizerState kSolidCullCW = { GL_FILL, GL_CW, 1, 0.0f, 0.0f, 0 };
// Winding 0 means no culling at all. The constant bias comes before the slope factor: 2.0 reads
// back as GL_POLYGON_OFFSET_UNITS and 1.5 as GL_POLYGON_OFFSET_FACTOR, the reverse of
// glPolygonOffset's argument order.
const CGLRasterizerState kBiasedClamped = { GL_FILL, 0, 1, 2.0f, 1.5f, 1 };
// Front and back faces have the same operations and function, so a single GL_FRONT_AND_BACK call
// can set either. The stencil compare mask is 0xF0.
const CGLDepthStencilState kStencilSame = { 1, 1, GL_LEQUAL, 1, 0xF0, 0x0F, GL_KEEP, GL_INCR, GL_REPLACE, GL_EQUAL, GL_KEEP, GL_INCR,
	GL_REPLACE, GL_EQUAL };
// The faces differ here: the front tests GL_LESS and the back GL_NOTEQUAL, so one stencil function
// call can't cover both. The second field is 0 and turns depth writes off.
const CGLDepthStencilState kStencilSplit = { 1, 0, GL_GREATER, 1, 0xFF, 0xFF, GL_ZERO, GL_KEEP, GL_INVERT, GL_LESS, GL_KEEP, GL_DECR,
	GL_INCR_WRAP, GL_NOTEQUAL };
// The write masks are one per colour target with red in the lowest bit: 0x7 for target 1 lets red,
// green and blue through and holds alpha back.
const CGLBlendState kAlphaBlend = { 0, 1, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_ONE, GL_ZERO, GL_FUNC_ADD,
	{ 0xF, 0x7, 0x1, 0x0 }, 0 };
// Alpha to coverage is on and blending off, yet the alpha equation is still expected in the driver
// as GL_MAX.
const CGLBlendState kCoverage = { 1, 0, GL_ONE, GL_ZERO, GL_FUNC_SUBTRACT, GL_ONE, GL_ZERO, GL_MAX, { 0xF, 0xF, 0xF, 0xF }, 0 };

// Packs a description from its parts. The fields aren't masked, so an address mode, anisotropy
// logarithm or comparison above 7 would spill out of its three bits. Filter 0x55 with logarithm 4
// and zeros elsewhere gives 4 << 26 | 0x55 = 0x10000055.
RenderSamplerDesc_t Sampler( uint32_t nFilter, uint32_t nAddressU, uint32_t nAddressV, uint32_t nAddressW, uint32_t nAnisoLog2,
	uint32_t nCompare, uint32_t nBorder = 0, uint8_t nMinLod = 0, uint8_t nFlags = 0 )
{
	RenderSamplerDesc_t d;
	// Zeroed first so that any member or padding not set below has a fixed value.
	memset( &d, 0, sizeof( d ) );
	d.m_nFilterAddress = nFilter | nAddressU << 17 | nAddressV << 20 | nAddressW << 23 | nAnisoLog2 << 26 | nCompare << 29;
	d.m_nBorderColor = nBorder;
	d.m_nMinLod = nMinLod;
	d.m_nFlags = nFlags;
	return d;
}
} // namespace

// The units of each stage's slots on contexts with and without geometry shaders: the
// first and last slot of each stage and the first one past it, which is refused with a
// message and changes no unit.
TEST_F( RenderThreadTest, SlotToUnitMapping )
{
	struct Case
	{
		// Whether the context claims geometry shaders, which decides how the units are shared out
		// between the stages.
		bool bGS;
		// A unit of -1 means the slot is refused.
		int nStage, nSlot, nUnit;
	};
	// With geometry shaders the pixel stage has units 0 to 17, the vertex stage 18 to 25, and
	// geometry, hull and domain end at 27, 29 and 31 with two slots each. Without them pixel has 0
	// to 12 and vertex 13 to 25. So vertex slot 0 is unit 18 in one layout and 13 in the other.
	// Slot -1 checks the lower bound.
	const Case cases[] = {
		{ true, RENDER_STAGE_PIXEL, 0, 0 }, { true, RENDER_STAGE_PIXEL, 17, 17 }, { true, RENDER_STAGE_PIXEL, 18, -1 },
		{ true, RENDER_STAGE_VERTEX, 0, 18 }, { true, RENDER_STAGE_VERTEX, 7, 25 }, { true, RENDER_STAGE_VERTEX, 8, -1 },
		{ false, RENDER_STAGE_PIXEL, 12, 12 }, { false, RENDER_STAGE_PIXEL, 13, -1 }, { false, RENDER_STAGE_VERTEX, 0, 13 },
		{ false, RENDER_STAGE_VERTEX, 12, 25 }, { false, RENDER_STAGE_VERTEX, 13, -1 },
		{ true, RENDER_STAGE_GEOMETRY, 1, 27 }, { true, RENDER_STAGE_GEOMETRY, 2, -1 }, { true, RENDER_STAGE_HULL, 1, 29 },
		{ true, RENDER_STAGE_HULL, 2, -1 }, { true, RENDER_STAGE_DOMAIN, 1, 31 }, { true, RENDER_STAGE_DOMAIN, 2, -1 },
		{ true, RENDER_STAGE_PIXEL, -1, -1 },
	};
	GLMContext &ctx = Ctx();
	// Kept because the loop overwrites the capability on the context itself; it's put back after
	// the last case.
	const bool bHadGS = ctx.m_Caps.m_bHasGeometryShaders;
	CGLMTex *pTex = ctx.NewRenderTargetTex( 4, 4, int( ImageFormat::RGBA8888 ), 0, false, "slot" );
	PlinTest_CaptureLog( true );
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( std::to_string( c.nStage ) + "/" + std::to_string( c.nSlot ) + ( c.bGS ? " gs" : "" ) );
		ctx.m_Caps.m_bHasGeometryShaders = c.bGS;
		EXPECT_EQ( Thread()->TextureUnitForSlot( c.nStage, c.nSlot ), c.nUnit );
		// Drops what the direct query logged, so the text examined below comes from the two
		// records alone.
		PlinTest_TakeLog();
		// Adding the stage to the pixel opcode works only while the texture opcodes follow one
		// another in the order of the RENDER_STAGE values; the sampler opcodes below need the
		// same.
		auto rec = Record<RenderCmdSetTextures_t>( RenderCommandOpcode_t( RENDER_CMD_SET_TEXTURES_PS + c.nStage ) );
		rec.m_nSlot = int16_t( c.nSlot );
		rec.m_nMipLevel = -1;
		rec.m_pTexture = pTex;
		RunOne( rec );
		auto sampler = Record<RenderCmdSetSamplers_t>( RenderCommandOpcode_t( RENDER_CMD_SET_SAMPLERS_PS + c.nStage ) );
		sampler.m_nCount = 1;
		sampler.m_Entries[0].m_nSlot = uint32_t( c.nSlot );
		// Address mode 3 on every axis is the value looked for in the unit's sampler state when
		// the slot is accepted.
		sampler.m_Entries[0].m_Desc = Sampler( 0x15, 3, 3, 3, 0, 0 );
		RunOne( sampler );
		const std::string log = PlinTest_TakeLogText();
		if ( c.nUnit < 0 )
		{
			EXPECT_NE( log.find( "outside the stage's" ), std::string::npos ) << log;
			// Every unit is searched, not just a neighbouring one, since a bad slot could land
			// anywhere, such as vertex slot 8 in the geometry stage's first unit.
			for ( int u = 0; u < GLM_TEXTURE_UNIT_COUNT; ++u )
				EXPECT_NE( Thread()->BoundState().m_Units[u].m_pTex, pTex ) << u;
		}
		else
		{
			EXPECT_EQ( log, "" );
			EXPECT_EQ( ctx.m_TexUnits[c.nUnit].m_pBoundTex, pTex );
			EXPECT_EQ( ctx.m_TexUnits[c.nUnit].m_SamplerState.AddressS(), 3u );
			// Takes the texture off its unit before the next case, whose search over all units
			// would otherwise find it there.
			Thread()->UnbindAllTextures();
		}
		// Forgets what the thread believes is bound. The same texture and sampler are used in
		// every case, so a remembered binding could make a later record look like a repeat.
		Thread()->ResetBoundState();
	}
	ctx.m_Caps.m_bHasGeometryShaders = bHadGS;
	pTex->Release();
}

// Descriptions to GLMSamplerState_t: filters, address modes, level of detail, comparison,
// border and the anisotropy rule (logarithms of 5 and more give 31, as the flag does).
TEST_F( RenderThreadTest, SamplerDescriptions )
{
	// One description and what it must turn into: anisotropy, the three address modes, the filter
	// and comparison bits, then comparison function, minimum level and border colour.
	struct Case
	{
		const char *pszName;
		RenderSamplerDesc_t desc;
		uint32_t nAniso, nS, nT, nR;
		bool bMin, bMag, bMip, bCompare;
		uint32_t nCompareFunc, nMinLod, nBorder;
	};
	// In the filter, bit 0 is mip filtering, bit 2 magnification, bit 4 minification, 0x40
	// anisotropy and 0x80 comparison. 0x94 is therefore linear min and mag without mips, with
	// comparison. The logarithm counts only with the 0x40 bit: 0x55 with logarithm 4 gives 1 << 4
	// = 16, while 0x15 with logarithm 7 stays at 1. The 0x80 flag also needs that bit to force 31.
	// Of the minimum level only the low nibble is used, so 0xF3 gives 3.
	const Case cases[] = {
		{ "point", Sampler( 0x00, 0, 1, 2, 3, 0 ), 1, 0, 1, 2, false, false, false, false, 0, 0, 0 },
		{ "trilinear", Sampler( 0x15, 1, 1, 1, 7, 0 ), 1, 1, 1, 1, true, true, true, false, 0, 0, 0 },
		{ "aniso log 4", Sampler( 0x55, 0, 0, 0, 4, 0 ), 16, 0, 0, 0, true, true, true, false, 0, 0, 0 },
		{ "aniso log 0", Sampler( 0x55, 0, 0, 0, 0, 0 ), 1, 0, 0, 0, true, true, true, false, 0, 0, 0 },
		{ "aniso log 5", Sampler( 0x55, 0, 0, 0, 5, 0 ), 31, 0, 0, 0, true, true, true, false, 0, 0, 0 },
		{ "aniso log 7", Sampler( 0x55, 0, 0, 0, 7, 0 ), 31, 0, 0, 0, true, true, true, false, 0, 0, 0 },
		{ "aniso flag", Sampler( 0x55, 0, 0, 0, 1, 0, 0, 0, 0x80 ), 31, 0, 0, 0, true, true, true, false, 0, 0, 0 },
		{ "flag without aniso", Sampler( 0x15, 0, 0, 0, 4, 0, 0, 0, 0x80 ), 1, 0, 0, 0, true, true, true, false, 0, 0, 0 },
		{ "comparison aniso", Sampler( 0xD5, 4, 4, 4, 2, 3 ), 4, 4, 4, 4, true, true, true, true, 3, 0, 0 },
		{ "comparison linear", Sampler( 0x94, 2, 2, 2, 0, 7, 0x80FF0000, 9 ), 1, 2, 2, 2, true, true, false, true, 7, 9, 0x80FF0000 },
		{ "min lod nibble only", Sampler( 0x10, 0, 0, 0, 0, 0, 0, 0xF3 ), 1, 0, 0, 0, true, false, false, false, 0, 3, 0 },
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( c.pszName );
		// The second argument is the state the unit has now; bits that a description doesn't speak
		// of are taken from it.
		const GLMSamplerState_t s = CRenderThreadGL::SamplerStateFromDesc( c.desc, GLMSamplerState_t::Default() );
		EXPECT_EQ( s.MaxAniso(), c.nAniso );
		EXPECT_EQ( s.AddressS(), c.nS );
		EXPECT_EQ( s.AddressT(), c.nT );
		EXPECT_EQ( s.AddressR(), c.nR );
		EXPECT_EQ( ( s.m_nBits & GLMSamplerState_t::kMinLinear ) != 0, c.bMin );
		EXPECT_EQ( ( s.m_nBits & GLMSamplerState_t::kMagLinear ) != 0, c.bMag );
		EXPECT_EQ( ( s.m_nBits & GLMSamplerState_t::kMipmap ) != 0, c.bMip );
		EXPECT_EQ( ( s.m_nBits & GLMSamplerState_t::kCompare ) != 0, c.bCompare );
		EXPECT_EQ( s.CompareFunc(), c.nCompareFunc );
		EXPECT_EQ( s.MinLOD(), c.nMinLod );
		EXPECT_EQ( s.m_nBorderColor, c.nBorder );
		// The sRGB-decode and valid bits are the unit's own.
		EXPECT_TRUE( s.m_nBits & GLMSamplerState_t::kValid );
		EXPECT_FALSE( s.m_nBits & GLMSamplerState_t::kSRGBDecode );
		// The opposite starting state, sRGB decode set and valid clear, shows that both bits are
		// carried over and not merely set to constants.
		const GLMSamplerState_t srgb = CRenderThreadGL::SamplerStateFromDesc( c.desc, GLMSamplerState_t{ GLMSamplerState_t::kSRGBDecode, 0 } );
		EXPECT_TRUE( srgb.m_nBits & GLMSamplerState_t::kSRGBDecode );
		EXPECT_FALSE( srgb.m_nBits & GLMSamplerState_t::kValid );
	}

	// Anisotropy 31 reaches the driver as its maximum, not as a refused 0.
	GLMContext &ctx = ReadyCtx();
	// Logarithm 6 becomes 31 in the state. The sampler object is made from that, and its
	// anisotropy is then read back from the driver.
	const uint32_t nName = ctx.FindSamplerObject( CRenderThreadGL::SamplerStateFromDesc( Sampler( 0x55, 0, 0, 0, 6, 0 ),
		GLMSamplerState_t::Default() ) );
	GLfloat flAniso = 0.0f;
	DriverFn<decltype( &::glGetSamplerParameterfv )>( "glGetSamplerParameterfv" )( nName, GL_TEXTURE_MAX_ANISOTROPY_EXT, &flAniso );
	// The driver's maximum varies, so only 2 is asked for, the least that the anisotropy extension
	// lets a maximum be.
	EXPECT_GE( flAniso, 2.0f );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

// Rasterizer, depth-stencil and blend objects, then viewport and scissor: the driver
// holds what the objects say and the mirror agrees; flipped winding and polygon offset.
TEST_F( RenderThreadTest, StateObjectsReachTheDriver )
{
	auto raster = Record<RenderCmdSetRasterizerState_t>( RENDER_CMD_SET_RASTERIZER_STATE );
	// The record's pointer isn't const but the objects are. The cast holds only as long as the
	// handlers just read through it, as writing to a const object is undefined.
	raster.m_pStateObject = const_cast<CGLRasterizerState *>( &kSolidCullCW );
	raster.m_bFlipFrontFace = 1;
	RunOne( raster );
	GLint n = 0;
	m_pGL->glGetIntegerv( GL_FRONT_FACE, &n );
	// GL_CW in the object, turned round by the flip flag.
	EXPECT_EQ( n, GL_CCW );
	EXPECT_TRUE( m_pGL->glIsEnabled( GL_CULL_FACE ) );
	EXPECT_FALSE( m_pGL->glIsEnabled( GL_POLYGON_OFFSET_FILL ) );
	// Compares the context's record of GL state with the driver's. It's repeated after each
	// change, so a mismatch points at the record just run.
	EXPECT_TRUE( MirrorAgreesButForClipDistance() );

	// The flip flag is still set from the record above, which is what gives the winding check
	// below its point.
	raster.m_pStateObject = const_cast<CGLRasterizerState *>( &kBiasedClamped );
	RunOne( raster );
	EXPECT_FALSE( m_pGL->glIsEnabled( GL_CULL_FACE ) );   // winding 0 stays 0, flip or not
	EXPECT_TRUE( m_pGL->glIsEnabled( GL_POLYGON_OFFSET_FILL ) );
	EXPECT_TRUE( m_pGL->glIsEnabled( GL_DEPTH_CLAMP ) );
	GLfloat flFactor = 0, flUnits = 0;
	m_pGL->glGetFloatv( GL_POLYGON_OFFSET_FACTOR, &flFactor );
	m_pGL->glGetFloatv( GL_POLYGON_OFFSET_UNITS, &flUnits );
	EXPECT_EQ( flFactor, 1.5f );
	EXPECT_EQ( flUnits, 2.0f );
	EXPECT_TRUE( MirrorAgreesButForClipDistance() );

	auto ds = Record<RenderCmdSetDepthStencilState_t>( RENDER_CMD_SET_DEPTH_STENCIL_STATE );
	// The object with different faces goes first, so the one with equal faces has back-face values
	// to overwrite afterwards.
	ds.m_pStateObject = const_cast<CGLDepthStencilState *>( &kStencilSplit );
	ds.m_nStencilRef = 7;
	RunOne( ds );
	m_pGL->glGetIntegerv( GL_STENCIL_BACK_FUNC, &n );
	EXPECT_EQ( n, GL_NOTEQUAL );
	m_pGL->glGetIntegerv( GL_STENCIL_FUNC, &n );
	EXPECT_EQ( n, GL_LESS );
	m_pGL->glGetIntegerv( GL_STENCIL_REF, &n );
	EXPECT_EQ( n, 7 );
	m_pGL->glGetIntegerv( GL_STENCIL_BACK_PASS_DEPTH_PASS, &n );
	EXPECT_EQ( n, GL_INCR_WRAP );
	GLboolean bDepthMask = GL_TRUE;
	m_pGL->glGetBooleanv( GL_DEPTH_WRITEMASK, &bDepthMask );
	// Taken from the object's second field; the depth test itself stays on.
	EXPECT_EQ( bDepthMask, GL_FALSE );
	EXPECT_TRUE( MirrorAgreesButForClipDistance() );
	ds.m_pStateObject = const_cast<CGLDepthStencilState *>( &kStencilSame );
	RunOne( ds );
	m_pGL->glGetIntegerv( GL_STENCIL_BACK_FUNC, &n );
	// GL_NOTEQUAL was here before. A handler that set only the front face would leave it in place.
	EXPECT_EQ( n, GL_EQUAL );
	m_pGL->glGetIntegerv( GL_STENCIL_VALUE_MASK, &n );
	EXPECT_EQ( n, 0xF0 );
	EXPECT_TRUE( MirrorAgreesButForClipDistance() );

	auto blend = Record<RenderCmdSetBlendState_t>( RENDER_CMD_SET_BLEND_STATE );
	blend.m_pStateObject = const_cast<CGLBlendState *>( &kAlphaBlend );
	blend.m_nBlendColor = 0x80FF4000;
	blend.m_nSampleMask = 0xFFFFFFFF;
	RunOne( blend );
	EXPECT_TRUE( m_pGL->glIsEnabled( GL_BLEND ) );
	m_pGL->glGetIntegerv( GL_BLEND_SRC_RGB, &n );
	EXPECT_EQ( n, GL_SRC_ALPHA );
	GLboolean mask[4];
	// Asks about draw buffer 1 alone, whose mask 0x7 differs from target 0's 0xF. A handler using
	// one mask for all targets would fail here.
	m_pGL->glGetBooleani_v( GL_COLOR_WRITEMASK, 1, mask );
	EXPECT_TRUE( mask[0] && mask[1] && mask[2] && !mask[3] );
	EXPECT_TRUE( MirrorAgreesButForClipDistance() );
	blend.m_pStateObject = const_cast<CGLBlendState *>( &kCoverage );
	RunOne( blend );
	EXPECT_TRUE( m_pGL->glIsEnabled( GL_SAMPLE_ALPHA_TO_COVERAGE ) );
	m_pGL->glGetIntegerv( GL_BLEND_EQUATION_ALPHA, &n );
	EXPECT_EQ( n, GL_MAX );
	EXPECT_TRUE( MirrorAgreesButForClipDistance() );

	auto vp = Record<RenderCmdSetViewport_t>( RENDER_CMD_SET_VIEWPORT );
	// A leading 1, then x, y, width and height, then the depth range.
	vp.m_Viewport = { 1, 4, 6, 20, 30, 0.25f, 0.75f };
	RunOne( vp );
	GLint box[4];
	m_pGL->glGetIntegerv( GL_SCISSOR_BOX, box );
	// No scissor record has run yet: the viewport handler sets the scissor box to its own
	// rectangle, here x 4 and height 30.
	EXPECT_EQ( box[0], 4 );
	EXPECT_EQ( box[3], 30 );
	EXPECT_TRUE( m_pGL->glIsEnabled( GL_SCISSOR_TEST ) );
	auto scissor = Record<RenderCmdSetScissorRect_t>( RENDER_CMD_SET_SCISSOR_RECT );
	// Differs from the viewport's rectangle, so a width of 5 can come only from this record.
	scissor.m_Rect = { 2, 3, 5, 7 };
	RunOne( scissor );
	m_pGL->glGetIntegerv( GL_SCISSOR_BOX, box );
	EXPECT_EQ( box[2], 5 );
	EXPECT_TRUE( MirrorAgreesButForClipDistance() );

	// The device's wireframe flag draws every rasterizer state as lines.
	m_pDevice->SetDeviceFlags( 2, true );
	// A different object from the one last applied, so the handler has a change to act on whether
	// or not the device flag counts in its comparison.
	raster.m_pStateObject = const_cast<CGLRasterizerState *>( &kSolidCullCW );
	RunOne( raster );
	// Two values because a driver may return the front and back modes separately for
	// GL_POLYGON_MODE; a single integer could be overrun.
	GLint modes[2] = {};
	m_pGL->glGetIntegerv( GL_POLYGON_MODE, modes );
	EXPECT_EQ( modes[0], GL_LINE );
	m_pDevice->SetDeviceFlags( 2, false );
	// Another change of object, now with the flag off, so that the driver leaves line mode before
	// the mirror is compared.
	raster.m_pStateObject = const_cast<CGLRasterizerState *>( &kBiasedClamped );
	RunOne( raster );
	EXPECT_TRUE( MirrorAgreesButForClipDistance() );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

// Every kind of state record, given twice: the second makes no GL call at all. After
// RENDER_CMD_RESET_DEVICE_STATE the same records apply again.
TEST_F( RenderThreadTest, RepeatedRecordsMakeNoCallsUntilAReset )
{
	GLMContext &ctx = Ctx();
	CGLMTex *pTex = ctx.NewRenderTargetTex( 8, 8, int( ImageFormat::RGBA8888 ), 0, false, "repeat" );
	CGLMTex *pTarget = ctx.NewRenderTargetTex( 16, 16, int( ImageFormat::RGBA8888 ), 0, false, "target" );
	CGLMProgramSeparable *pPixel = Program( kGLMFragmentProgram, TestColorFragmentText() );

	auto raster = Record<RenderCmdSetRasterizerState_t>( RENDER_CMD_SET_RASTERIZER_STATE );
	raster.m_pStateObject = const_cast<CGLRasterizerState *>( &kBiasedClamped );
	auto ds = Record<RenderCmdSetDepthStencilState_t>( RENDER_CMD_SET_DEPTH_STENCIL_STATE );
	ds.m_pStateObject = const_cast<CGLDepthStencilState *>( &kStencilSplit );
	ds.m_nStencilRef = 3;
	auto blend = Record<RenderCmdSetBlendState_t>( RENDER_CMD_SET_BLEND_STATE );
	blend.m_pStateObject = const_cast<CGLBlendState *>( &kAlphaBlend );
	blend.m_nBlendColor = 0x11223344;
	// Only the low four samples are let through, so a real sample mask has to reach the driver.
	blend.m_nSampleMask = 0x0F;
	auto tex = Record<RenderCmdSetTextures_t>( RENDER_CMD_SET_TEXTURES_PS );
	tex.m_nSlot = 2;
	tex.m_bSRGBRead = 1;
	tex.m_nMipLevel = -1;
	tex.m_pTexture = pTex;
	auto sampler = Record<RenderCmdSetSamplers_t>( RENDER_CMD_SET_SAMPLERS_PS );
	sampler.m_nCount = 1;
	// The same slot as the texture. Pixel slots map straight to units, so both records meet in
	// unit 2.
	sampler.m_Entries[0].m_nSlot = 2;
	sampler.m_Entries[0].m_Desc = Sampler( 0x55, 1, 2, 3, 3, 0, 0xFF00FF00 );
	auto targets = Record<RenderCmdSetRenderTargets_t>( RENDER_CMD_SET_RENDER_TARGETS );
	targets.m_pColor[0] = pTarget;

	auto vp = Record<RenderCmdSetViewport_t>( RENDER_CMD_SET_VIEWPORT );
	vp.m_Viewport = { 1, 0, 0, 20, 10, 0.0f, 1.0f };
	auto scissor = Record<RenderCmdSetScissorRect_t>( RENDER_CMD_SET_SCISSOR_RECT );
	scissor.m_Rect = { 1, 1, 4, 4 };
	auto scissor2 = scissor;
	// Differs from the first scissor only in its width, 6 in place of 4.
	scissor2.m_Rect.width = 6;

	// Builds a fresh list at each call from the same records. The scissor record is left out: it
	// would change the box that the viewport sets, and the next viewport would then have work to
	// do.
	const auto records = [&] {
		Records r;
		r.Add( raster ).Add( ds ).Add( blend ).Add( tex ).Add( sampler ).Add( targets ).Add( vp );
		return r;
	};
	// The render-target record carries a reference for the handler to drop.
	pTarget->AddRef();
	Run( records() );
	// Shaders and constant buffers are given to the thread directly, but their repeats must be
	// free in the same way.
	Thread()->ApplyShader( RENDER_STAGE_PIXEL, pPixel );
	Thread()->ApplyConstantBufferRange( RENDER_STAGE_PIXEL, 1, Buffer( kGLMUniformBuffer, "0123456789abcdef", 16 )->m_nHandle, 0, 16 );

	// Counting starts only after the first pass, which had to make its calls.
	CountAllCalls();
	// The handler drops one reference for each target record it runs, even for one that changes
	// nothing, so every further run needs its own.
	pTarget->AddRef();
	Run( records() );
	Thread()->ApplyShader( RENDER_STAGE_PIXEL, pPixel );
	// Takes the buffer made above from the fixture's list. Calling Buffer again would create
	// another one, with calls and a handle of its own.
	Thread()->ApplyConstantBufferRange( RENDER_STAGE_PIXEL, 1, m_Buffers.back()->m_nHandle, 0, 16 );
	Run( Records().Add( vp ).Add( vp ) );
	EXPECT_EQ( Calls(), 0 ) << m_AllCalls.Describe();
	RunOne( scissor );
	// The first scissor record is a real change after the viewport's box, so the count starts over
	// before its repeat.
	CountAllCalls();
	RunOne( scissor );
	EXPECT_EQ( Calls(), 0 ) << m_AllCalls.Describe();
	// A viewport equal to the last one after a scissor of its own puts its scissor back.
	Run( Records().Add( scissor2 ).Add( vp ) );
	GLint box[4];
	m_pGL->glGetIntegerv( GL_SCISSOR_BOX, box );
	// 20 is the viewport's width. A result of 6 would mean that the viewport was skipped as a
	// repeat although the scissor had changed since.
	EXPECT_EQ( box[2], 20 );

	// After a reset every record applies again.
	GLMDisplayParams_t params = m_Params;
	auto reset = Record<RenderCmdDisplayParams_t>( RENDER_CMD_RESET_DEVICE_STATE );
	// The record holds the parameters as raw bytes, so they're copied in whole. They are the ones
	// already in use: the reset changes no setting, only what is remembered.
	memcpy( reset.m_DisplayParams, &params, sizeof( params ) );
	RunOne( reset );
	// Started after the reset, so that calls the reset itself makes can't satisfy the checks
	// below.
	CountAllCalls();
	pTarget->AddRef();
	Run( records() );
	EXPECT_GT( Calls( "glPolygonOffset" ), 0 );
	EXPECT_GT( Calls( "glStencilFuncSeparate" ), 0 );
	EXPECT_GT( Calls( "glBlendFuncSeparate" ), 0 );
	EXPECT_GT( Calls( "glBindTexture" ), 0 );
	EXPECT_GT( Calls( "glSampleMaski" ), 0 );
	EXPECT_GT( Calls( "glViewport" ), 0 );
	EXPECT_GT( Calls( "glFrontFace" ), 0 );
	EXPECT_TRUE( ctx.m_UnitClean[2] == 0 );   // the sampler went to the dirty list again
	// The target is bound again from the record, not merely remembered from before the reset.
	EXPECT_EQ( ctx.m_pColorTargets[0], pTarget );
	EXPECT_TRUE( MirrorAgreesButForClipDistance() );
	EXPECT_EQ( pTarget->GetRefCount(), 2 );   // ours and the bound context's: the records' went
	Thread()->UnbindAllTextures();
	pTex->Release();
	// An empty target record unbinds the target, and the context's reference goes with it. The
	// Release below then gives up the last one.
	RunOne( Record<RenderCmdSetRenderTargets_t>( RENDER_CMD_SET_RENDER_TARGETS ) );
	pTarget->Release();
}

// Two depth-stencil records with the same object and another reference: one stencil
// call. A context whose bind-range may not be skipped binds every time.
TEST_F( RenderThreadTest, StencilReferenceAndBrokenBindRange )
{
	auto ds = Record<RenderCmdSetDepthStencilState_t>( RENDER_CMD_SET_DEPTH_STENCIL_STATE );
	ds.m_pStateObject = const_cast<CGLDepthStencilState *>( &kStencilSame );
	ds.m_nStencilRef = 1;
	RunOne( ds );
	CountAllCalls();
	// Only the reference changes. It's part of the stencil function call, so the operations, masks
	// and depth state needn't be sent again.
	ds.m_nStencilRef = 9;
	RunOne( ds );
	// One call is enough because this object's two faces share function and mask.
	EXPECT_EQ( Calls( "glStencilFuncSeparate" ), 1 ) << m_AllCalls.Describe();
	EXPECT_EQ( Calls(), 1 ) << m_AllCalls.Describe();
	GLint n = 0;
	m_pGL->glGetIntegerv( GL_STENCIL_REF, &n );
	EXPECT_EQ( n, 9 );
	// A null object with the same reference does nothing.
	ds.m_pStateObject = nullptr;
	CountAllCalls();
	RunOne( ds );
	EXPECT_EQ( Calls(), 0 );

	// 32 bytes, so that the range of 16 bytes at offset 16 used below ends exactly at the buffer's
	// end.
	const uint32_t nName = Buffer( kGLMUniformBuffer, "0123456789abcdef0123456789abcdef", 32 )->m_nHandle;
	for ( bool bBroken : { false, true } )
	{
		SCOPED_TRACE( bBroken );
		Ctx().m_bBrokenBindBufferRange = bBroken;
		// Makes the range current before counting starts, so the three calls below are pure
		// repeats in both passes.
		Thread()->ApplyConstantBufferRange( RENDER_STAGE_VERTEX, 0, nName, 16, 16 );
		CountAllCalls();
		for ( int i = 0; i < 3; ++i )
			Thread()->ApplyConstantBufferRange( RENDER_STAGE_VERTEX, 0, nName, 16, 16 );
		// Normally the repeats are dropped; with the flag set each of the three reaches the
		// driver.
		EXPECT_EQ( Calls( "glBindBufferRange" ), bBroken ? 3 : 0 );
		GLint nBound = 0;
		// Each stage has its own run of uniform binding points, and slot 0 of the vertex stage is
		// the first of its run.
		m_pGL->glGetIntegeri_v( GL_UNIFORM_BUFFER_BINDING, GLuint( Ctx().m_UniformBindingFirst[RENDER_STAGE_VERTEX] ), &nBound );
		EXPECT_EQ( GLuint( nBound ), nName );
	}
	Ctx().m_bBrokenBindBufferRange = false;
}

// Stream records (vertex shader with its input layout, vertex streams with and without
// a buffer, the index buffer) repeated make no GL call, with and without vertex-attribute
// binding; with binding, the first ones after a device-state reset apply again.
TEST_F( RenderThreadTest, RepeatedStreamRecordsMakeNoCalls )
{
	// 24 floats are 96 bytes, or four vertices at the stride of 24 used below.
	const std::vector<float> vertices( 24, 0.5f );
	const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
	// The context is expected to hold this very address later on, so the layout has to outlive
	// every run of the records.
	const GLAttribMap_t layout = TestInputLayout();
	auto *pShader = new CVertexShaderGL;
	pShader->m_pProgram = Program( kGLMVertexProgram, TestVertexProgramText(), 2 );
	RenderBufferDesc_t vbDesc = { 4, 24, "streams", 0 }, ibDesc = { 6, 2, "indices", 0 };
	auto *pVB = new CVertexBufferGL( 0, vbDesc, 0 );
	// Points the vertex buffer straight at a fixture buffer, from offset 0 with a size of 96
	// bytes, without going through a lock or an upload.
	pVB->m_GL.m_Dynamic = { Buffer( kGLMVertexBuffer, vertices.data(), uint32_t( vertices.size() * sizeof( float ) ) ), 0, 96 };
	auto *pIB = new CIndexBufferGL( 0, ibDesc, 0 );
	pIB->m_GL.m_Dynamic = { Buffer( kGLMIndexBuffer, indices, sizeof( indices ) ), 0, 12 };

	auto vs = Record<RenderCmdSetVertexShader_t>( RENDER_CMD_SET_VERTEX_SHADER );
	vs.m_pShader = pShader;
	vs.m_pInputLayout = const_cast<GLAttribMap_t *>( &layout );
	auto vb = Record<RenderCmdSetVertexBuffers_t>( RENDER_CMD_SET_VERTEX_BUFFERS );
	vb.m_pBuffer = pVB;
	// One whole vertex into the buffer, so the offset can't be mistaken for a default of 0.
	vb.m_nByteOffset = 24;
	vb.m_nStride = 24;
	// A divisor other than 0 gives glVertexBindingDivisor something to set after a reset.
	vb.m_nInstanceDivisor = 1;
	auto none = Record<RenderCmdSetVertexBuffers_t>( RENDER_CMD_SET_VERTEX_BUFFERS );
	none.m_nStream = 1;
	none.m_nByteOffset = 16;   // an offset without a buffer repeats like any other
	none.m_nStride = 24;
	auto ib = Record<RenderCmdSetIndexBuffer_t>( RENDER_CMD_SET_INDEX_BUFFER );
	ib.m_pObject = pIB;
	const auto records = [&] { return Records().Add( vs ).Add( vb ).Add( none ).Add( ib ); };
	auto reset = Record<RenderCmdDisplayParams_t>( RENDER_CMD_RESET_DEVICE_STATE );
	memcpy( reset.m_DisplayParams, &m_Params, sizeof( m_Params ) );

	// Runs the path with vertex-attribute binding first and then the one without it.
	for ( int bBinding : { 1, 0 } )
	{
		SCOPED_TRACE( bBinding );
		gl_enable_vertex_attrib_binding.SetValue( bBinding );
		// Comes after the setting has changed, so nothing remembered from the other path makes the
		// first records look like repeats.
		RunOne( reset );
		Run( records() );
		EXPECT_EQ( Ctx().m_pCurrentInputLayout, &layout );
		EXPECT_EQ( Ctx().m_Streams[0].m_pBuffer, pVB->m_GL.m_Dynamic.m_pBuffer );
		EXPECT_EQ( Ctx().m_Streams[0].m_nOffset, 24u );
		EXPECT_EQ( Ctx().m_pIndexBuffer, pIB->m_GL.m_Dynamic.m_pBuffer );
		CountAllCalls();
		// Twice, so that state left behind by the first repeat would show up in the second.
		Run( records() );
		Run( records() );
		EXPECT_EQ( Calls(), 0 ) << m_AllCalls.Describe();
		// The calls counted here belong to vertex-attribute binding, so they're asked for only in
		// that pass.
		if ( bBinding )
		{
			RunOne( reset );
			CountAllCalls();
			Run( records() );
			EXPECT_GT( Calls( "glVertexAttribFormat" ), 0 ) << m_AllCalls.Describe();
			EXPECT_GT( Calls( "glBindVertexBuffer" ), 0 ) << m_AllCalls.Describe();
			EXPECT_GT( Calls( "glVertexBindingDivisor" ), 0 ) << m_AllCalls.Describe();
			GLint nBound = 0;
			m_pGL->glGetIntegeri_v( GL_VERTEX_BINDING_BUFFER, 0, &nBound );
			EXPECT_EQ( GLuint( nBound ), pVB->m_GL.m_Dynamic.m_pBuffer->m_nHandle );
		}
	}
	gl_enable_vertex_attrib_binding.SetValue( 1 );
	RunOne( reset );
	pShader->m_pProgram = nullptr;   // the fixture deletes its programs
	delete pShader;
	delete pVB;
	delete pIB;
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

// The null pixel shader binds the built-in null fragment program, once; a clear with
// flags 0x300 clears depth to 1 and stencil to 0 and leaves colour alone.
TEST_F( RenderThreadTest, NullPixelShaderAndDepthStencilClear )
{
	GLMContext &ctx = Ctx();
	CGLMProgramSeparable *pPixel = Program( kGLMFragmentProgram, TestColorFragmentText() );
	// A real program goes first, so that the null shader is a change and must be applied.
	Thread()->ApplyShader( RENDER_STAGE_PIXEL, pPixel );
	Thread()->ApplyShader( RENDER_STAGE_PIXEL, nullptr );
	EXPECT_EQ( ctx.m_pBoundPrograms[kGLMFragmentProgram], ctx.m_pBuiltinPrograms[kGLMNullFragmentProgram] );
	EXPECT_EQ( ctx.m_pPipeline->GetStageProgram( kGLMFragmentProgram ), ctx.m_pBuiltinPrograms[kGLMNullFragmentProgram] );
	// The thread remembers the null it was given, not the built-in program that stands in for it.
	// The next null therefore compares equal and costs no call.
	EXPECT_EQ( Thread()->BoundState().m_pPrograms[RENDER_STAGE_PIXEL], nullptr );
	CountAllCalls();
	Thread()->ApplyShader( RENDER_STAGE_PIXEL, nullptr );
	EXPECT_EQ( Calls(), 0 );

	CGLMTex *pColor = ctx.NewRenderTargetTex( 8, 8, int( ImageFormat::RGBA8888 ), 0, false, "clear colour" );
	CGLMTex *pDepth = ctx.NewDepthStencilTex( 8, 8, int( ImageFormat::D24S8 ), 0, false, "clear depth" );
	auto targets = Record<RenderCmdSetRenderTargets_t>( RENDER_CMD_SET_RENDER_TARGETS );
	targets.m_pColor[0] = pColor;
	targets.m_pDepthStencil = pDepth;
	RunOne( targets, true );   // kept: no references to drop
	auto clear = Record<RenderCmdClear_t>( RENDER_CMD_CLEAR );
	clear.m_nColorTargetCount = 1;
	clear.m_Colors[0][0] = 1.0f;
	clear.m_Colors[0][3] = 1.0f;
	// Flag 0x1 clears colour only, here to opaque red.
	clear.m_nFlags = 0x1;
	RunOne( clear );
	// Fills depth and stencil directly with values that the clear under test must replace. Without
	// this, values left from before could pass for its result.
	m_pGL->glClearDepth( 0.25 );
	m_pGL->glClearStencil( 5 );
	m_pGL->glClear( GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT );
	// The calls above went past the context, so its mirror is told of them. Otherwise it could
	// hold the clear values as already set and leave 0.25 and 5 in the driver.
	ctx.m_Mirror.m_flClearDepth = 0.25;
	ctx.m_Mirror.m_nClearStencil = 5;
	clear.m_nFlags = 0x300;
	// Green stays in the record while the colour flag is off. The pixel must still be red, which
	// shows that the flags decide and not the target count.
	clear.m_Colors[0][0] = 0.0f;
	clear.m_Colors[0][1] = 1.0f;
	RunOne( clear );
	m_pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, ctx.m_pDrawingFBO->m_nName );
	EXPECT_EQ( ReadPixel( 3, 3 ), RGBA( 255, 0, 0, 255 ) );
	GLfloat flDepth = 0;
	// Starts at -1 because the expected stencil is 0: a read that fails can't pass.
	GLint nStencil = -1;
	DriverFn<decltype( &::glReadPixels )>( "glReadPixels" )( 3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &flDepth );
	DriverFn<decltype( &::glReadPixels )>( "glReadPixels" )( 3, 3, 1, 1, GL_STENCIL_INDEX, GL_INT, &nStencil );
	EXPECT_EQ( flDepth, 1.0f );
	EXPECT_EQ( nStencil, 0 );
	RunOne( Record<RenderCmdSetRenderTargets_t>( RENDER_CMD_SET_RENDER_TARGETS ) );
	pColor->Release();
	pDepth->Release();
}

// Resolves: whole-texture defaults for empty rectangles, pixels copied; the references
// the writer took are dropped, also for a resolve of a texture onto itself.
TEST_F( RenderThreadTest, ResolveRectanglesAndReferences )
{
	GLMContext &ctx = Ctx();
	CGLMTex *pSrc = ctx.NewRenderTargetTex( 8, 8, int( ImageFormat::RGBA8888 ), 0, false, "resolve src" );
	CGLMTex *pDst = ctx.NewRenderTargetTex( 8, 8, int( ImageFormat::RGBA8888 ), 0, false, "resolve dst" );
	auto targets = Record<RenderCmdSetRenderTargets_t>( RENDER_CMD_SET_RENDER_TARGETS );
	targets.m_pColor[0] = pSrc;
	RunOne( targets, true );
	auto clear = Record<RenderCmdClear_t>( RENDER_CMD_CLEAR );
	clear.m_nColorTargetCount = 1;
	// Opaque blue, the colour looked for in the destination's corners.
	clear.m_Colors[0][2] = 1.0f;
	clear.m_Colors[0][3] = 1.0f;
	clear.m_nFlags = 1;
	RunOne( clear );

	auto resolve = Record<RenderCmdResolve_t>( RENDER_CMD_RESOLVE );
	resolve.m_pSource = pSrc;
	resolve.m_pDest = pDst;
	resolve.m_SourceRect = { 0, 0, 0, 8 };   // zero width: the whole source
	resolve.m_DestRect = { 2, 2, 4, 0 };     // zero height: the source's size at 0, 0
	// Stands in for the writer, which takes a reference on each of the two textures; the handler
	// drops both.
	pSrc->AddRef();
	pDst->AddRef();
	RunOne( resolve );
	EXPECT_EQ( pSrc->GetRefCount(), 2 );   // ours and the context's, which draws into it
	EXPECT_EQ( pDst->GetRefCount(), 1 );
	EXPECT_EQ( ReadTexPixel( pDst, 0, 0 ), RGBA( 0, 0, 255, 255 ) );
	// The far corner shows that all 8 by 8 texels went across, and not a 4-wide block placed at 2,
	// 2.
	EXPECT_EQ( ReadTexPixel( pDst, 7, 7 ), RGBA( 0, 0, 255, 255 ) );

	resolve.m_pDest = pSrc;
	// Both of the record's pointers are now the same texture, so it needs two references, one for
	// each that is dropped.
	pSrc->AddRef();
	pSrc->AddRef();
	CountAllCalls();
	RunOne( resolve );
	// No copy is made, yet the reference count below must still come back to 2.
	EXPECT_EQ( Calls(), 0 );
	EXPECT_EQ( pSrc->GetRefCount(), 2 );

	RunOne( Record<RenderCmdSetRenderTargets_t>( RENDER_CMD_SET_RENDER_TARGETS ) );
	pSrc->Release();
	pDst->Release();
}

// A copy to an offscreen surface of the source's size and format: the destination
// rectangle of the copied texels; the temporary goes again.
TEST_F( RenderThreadTest, CopyToOffscreenSurface )
{
	GLMContext &ctx = Ctx();
	CGLMTex *pSrc = ctx.NewRenderTargetTex( 8, 8, int( ImageFormat::RGBA8888 ), 0, false, "offscreen src" );
	auto targets = Record<RenderCmdSetRenderTargets_t>( RENDER_CMD_SET_RENDER_TARGETS );
	targets.m_pColor[0] = pSrc;
	RunOne( targets, true );
	auto clear = Record<RenderCmdClear_t>( RENDER_CMD_CLEAR );
	clear.m_nColorTargetCount = 1;
	clear.m_Colors[0][1] = 1.0f;
	clear.m_Colors[0][3] = 1.0f;
	clear.m_nFlags = 1;
	RunOne( clear );
	// Unbinds the source before the copy and drops the context's reference to it.
	RunOne( Record<RenderCmdSetRenderTargets_t>( RENDER_CMD_SET_RENDER_TARGETS ) );
	const int32_t rect[4] = { 0, 0, 8, 8 };
	// Starts as -1, so the check below shows that the copy wrote the format.
	int nFormat = -1;
	// The caller owns the returned texture and must release it; the count of 1 below shows that
	// nothing else still holds it.
	CGLMTex *pCopy = Thread()->CopyToOffscreenSurface( pSrc, rect, rect, &nFormat );
	ASSERT_NE( pCopy, nullptr );
	EXPECT_EQ( nFormat, int( ImageFormat::RGBA8888 ) );
	EXPECT_EQ( pCopy->m_pLayout->m_Key.m_nXSize, 8 );
	EXPECT_EQ( ReadTexPixel( pCopy, 4, 4 ), RGBA( 0, 255, 0, 255 ) );
	EXPECT_EQ( pCopy->GetRefCount(), 1 );
	pCopy->Release();
	pSrc->Release();
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

// Marker records with a debug-group provider: one group per list around the records'
// own, a marker inserted; a '%' in a recorded text is taken as it stands.
TEST_F( RenderThreadTest, PerfMarkerRecords )
{
	StartWith( "-gl_perf_marker_khr" );
	Thread()->SetGLMContext( &ReadyCtx() );
	// Done before IsEnabled is asked, so the answer doesn't rest on markers set up earlier.
	PerfMarkers::Shutdown();
	ASSERT_TRUE( PerfMarkers::IsEnabled() );
	auto begin = Record<RenderCmdPerfMarker_t>( RENDER_CMD_BEGIN_PERF_MARKER );
	// Used as a format string, this would read two arguments that don't exist.
	strcpy( begin.m_szText, "shadows %s %d" );
	begin.m_nColor = 0xFF00FF00;
	auto set = Record<RenderCmdPerfMarker_t>( RENDER_CMD_SET_PERF_MARKER );
	memset( set.m_szText, 'x', sizeof( set.m_szText ) );   // no terminator: cut at 31
	auto end = Record<RenderCmdHeaderOnly_t>( RENDER_CMD_END_PERF_MARKER );
	CountAllCalls();
	Run( Records().Add( begin ).Add( set ).Add( end ) );
	// One group comes from the list itself and one from the begin record; the pops must match, or
	// groups would pile up from list to list.
	EXPECT_EQ( Calls( "glPushDebugGroup" ), 2 ) << m_AllCalls.Describe();
	EXPECT_EQ( Calls( "glPopDebugGroup" ), 2 );
	EXPECT_GE( Calls( "glDebugMessageInsert" ), 1 );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
	// Leaves no marker provider behind for the tests that follow.
	PerfMarkers::Shutdown();
}
