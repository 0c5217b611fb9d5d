// The input-layout cache: attribute codes and formats by table, names and aliases,
// references and the end-of-frame sweep, concatenation into the instancing variants,
// and recording threads creating layouts and maps while the sweep runs.
#include "tests/gl/devicegl/devicegl_fixture.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "gl/inputlayoutgl.h"
#include "gl/mobl/glentrypoints.h"

namespace
{
RenderInputLayoutField_t Field( const char *pszName, int32_t nIndex, uint32_t nFormat, uint32_t nOffset, uint32_t nSlot = 0,
	RenderSlotType_t nType = RENDER_SLOT_PER_VERTEX, uint32_t nStepRate = 0 )
{
	RenderInputLayoutField_t f;
	memset( &f, 0, sizeof( f ) );
	strncpy( reinterpret_cast<char *>( f.m_pSemanticName ), pszName, sizeof( f.m_pSemanticName ) - 1 );
	f.m_nSemanticIndex = nIndex;
	f.m_Format = nFormat;
	f.m_nOffset = nOffset;
	f.m_nSlot = nSlot;
	f.m_nSlotType = nType;
	f.m_nInstanceStepRate = nStepRate;
	return f;
}

const RenderInputLayoutField_t s_PosColor[] = { Field( "POSITION", 0, 6, 0 ), Field( "COLOR", 0, 28, 12 ) };
const RenderInputLayoutField_t s_ColorPos[] = { Field( "color", 0, 28, 12 ), Field( "position", 0, 6, 0 ) };
const RenderInputLayoutField_t s_PosUV[] = { Field( "POSITION", 0, 6, 0 ), Field( "TEXCOORD", 0, 16, 12 ) };

std::string Name( const RenderInputLayoutField_t &f )
{
	return reinterpret_cast<const char *>( f.m_pSemanticName );
}
} // namespace

TEST( InputLayoutCodes, SemanticTable )
{
	struct Case_t
	{
		const char *pszName;
		int32_t nIndex;
		uint8_t nCode;
	} cases[] = {
		{ "position", 0, 0x00 }, { "BLENDWEIGHT", 1, 0x11 }, { "blendindices", 0, 0x20 }, { "NORMAL", 2, 0x32 }, { "psize", 3, 0x43 },
		{ "texcoord", 7, 0x57 }, { "tangent", 0, 0x60 }, { "binormal", 0, 0x70 }, { "tessfactor", 0, 0xA0 }, { "positiont", 0, 0x80 },
		{ "color", 1, 0x91 }, { "tangents", 0, 0x60 }, { "tangentt", 0, 0x70 }, { "specular", 0, 0x91 }, { "wrinkle", 1, 0x59 },
		{ "unknownsemantic", 3, 0x53 },   // not in the table: the texcoord row
		{ "color", 0x2B, 0xBB },           // the code that marks an absent attribute in the shaders' maps
		{ "texcoord", 256 + 2, 0x52 },     // the index is kept to 8 bits
	};
	for ( const Case_t &c : cases )
		EXPECT_EQ( InputLayoutAttribCode( c.pszName, c.nIndex ), c.nCode ) << c.pszName << " " << c.nIndex;
}

TEST( InputLayoutCodes, FormatTable )
{
	struct Case_t
	{
		uint32_t nFormat, nCount, nType;
		uint8_t bNormalized, bInteger;
		uint32_t nBytes;
	} cases[] = {
		{ 2, 4, GL_FLOAT, 0, 0, 16 }, { 6, 3, GL_FLOAT, 0, 0, 12 }, { 10, 4, GL_HALF_FLOAT, 0, 0, 8 }, { 11, 4, GL_UNSIGNED_SHORT, 1, 0, 8 },
		{ 13, 4, GL_SHORT, 1, 0, 8 }, { 14, 4, GL_SHORT, 0, 1, 8 }, { 16, 2, GL_FLOAT, 0, 0, 8 },
		{ 24, 4, GL_UNSIGNED_INT_2_10_10_10_REV, 1, 0, 4 }, { 25, 4, GL_UNSIGNED_INT_2_10_10_10_REV, 0, 0, 4 },
		{ 28, 4, GL_UNSIGNED_BYTE, 1, 0, 4 }, { 29, GL_BGRA, GL_UNSIGNED_BYTE, 1, 0, 4 }, { 30, 4, GL_UNSIGNED_BYTE, 0, 1, 4 },
		{ 34, 2, GL_HALF_FLOAT, 0, 0, 4 }, { 35, 2, GL_UNSIGNED_SHORT, 1, 0, 4 }, { 37, 2, GL_SHORT, 1, 0, 4 }, { 38, 2, GL_SHORT, 0, 1, 4 },
		{ 41, 1, GL_FLOAT, 0, 0, 4 }, { 42, 1, GL_UNSIGNED_INT, 0, 1, 4 }, { 54, 1, GL_HALF_FLOAT, 0, 0, 2 },
		{ 57, 1, GL_UNSIGNED_SHORT, 0, 1, 2 }, { 61, 1, GL_UNSIGNED_BYTE, 1, 0, 1 }, { 62, 1, GL_UNSIGNED_BYTE, 0, 1, 1 },
	};
	for ( const Case_t &c : cases )
	{
		GLVertexAttrib_t attrib{};
		uint32_t nBytes = 0;
		ASSERT_TRUE( ConvertLayoutFormat( c.nFormat, &attrib, &nBytes ) ) << c.nFormat;
		EXPECT_EQ( attrib.m_nComponentCount, c.nCount ) << c.nFormat;
		EXPECT_EQ( attrib.m_nType, c.nType ) << c.nFormat;
		EXPECT_EQ( attrib.m_bNormalized, c.bNormalized ) << c.nFormat;
		EXPECT_EQ( attrib.m_bInteger, c.bInteger ) << c.nFormat;
		EXPECT_EQ( nBytes, c.nBytes ) << c.nFormat;
	}
	PlinTest_CaptureLog( true );
	GLVertexAttrib_t attrib{};
	uint32_t nBytes = 5;
	EXPECT_FALSE( ConvertLayoutFormat( 3, &attrib, &nBytes ) );
	EXPECT_EQ( nBytes, 0u );
	EXPECT_NE( PlinTest_TakeLogText().find( "unsupported vertex format COLOR_FORMAT_xxxx (3)" ), std::string::npos );
	PlinTest_CaptureLog( false );
}

TEST_F( DeviceGLObjectsTest, NamesAliasOneLayoutWhateverTheRowOrder )
{
	uint32_t a = m_pDevice->CreateInputLayout( "a", 2, s_PosColor );
	uint32_t b = m_pDevice->CreateInputLayout( "b", 2, s_ColorPos );
	ASSERT_NE( a, INPUT_LAYOUT_INVALID );
	ASSERT_NE( b, INPUT_LAYOUT_INVALID );
	EXPECT_NE( a, b );
	const RenderInputLayoutField_t *pA = nullptr, *pB = nullptr;
	int32_t nA = 0, nB = 0;
	EXPECT_EQ( m_pDevice->GetInputLayoutFields( a, &pA, &nA ), 2 );
	m_pDevice->GetInputLayoutFields( b, &pB, &nB );
	EXPECT_EQ( pA, pB );
	EXPECT_EQ( Name( pA[0] ), "position" );   // sorted by offset, names lower case
	EXPECT_EQ( Name( pA[1] ), "color" );
	EXPECT_EQ( m_pDevice->InputLayouts().LayoutCount(), 1 );
	// A null name is built from the rows; the same rows give the same handle again.
	uint32_t c = m_pDevice->CreateInputLayout( nullptr, 2, s_PosUV );
	EXPECT_EQ( m_pDevice->CreateInputLayout( nullptr, 2, s_PosUV ), c );
	EXPECT_EQ( m_pDevice->InputLayouts().LayoutCount(), 2 );

	// One name's reference goes: the other keeps the layout through the sweep.
	m_pDevice->DestroyInputLayout( a );
	m_pDevice->SweepInputLayouts( 100 );
	EXPECT_EQ( m_pDevice->GetInputLayoutFields( b, &pB, &nB ), 2 );
	m_pDevice->DestroyInputLayout( b );
	m_pDevice->SweepInputLayouts( 100 );
	EXPECT_EQ( m_pDevice->GetInputLayoutFields( a, &pA, &nA ), 0 );
	EXPECT_EQ( m_pDevice->GetInputLayoutFields( b, &pB, &nB ), 0 );
	EXPECT_EQ( CountSeen( RENDER_CMD_INPUT_LAYOUT_HOOK ), 1 );
}

TEST_F( DeviceGLObjectsTest, RefusedLayoutsAndHandlesThatNameNothing )
{
	PlinTest_CaptureLog( true );
	RenderInputLayoutField_t many[17];
	for ( int i = 0; i < 17; ++i )
		many[i] = Field( "texcoord", i, 41, uint32_t( 4 * i ) );
	EXPECT_EQ( m_pDevice->CreateInputLayout( "many", 17, many ), INPUT_LAYOUT_INVALID );
	EXPECT_NE( PlinTest_TakeLogText().find( "*** IL \"many\": Unable to create input layout; layout has 17 fields, which is more than 16!" ),
		std::string::npos );
	uint32_t h = m_pDevice->CreateInputLayout( "dup", 2, s_PosColor );
	m_pDevice->CreateInputLayout( "other", 2, s_PosUV );
	// The name already holds a layout and the new rows match no layout: refused.
	RenderInputLayoutField_t third[] = { Field( "normal", 0, 6, 0 ) };
	EXPECT_EQ( m_pDevice->CreateInputLayout( "dup", 1, third ), INPUT_LAYOUT_INVALID );
	EXPECT_NE( PlinTest_TakeLogText().find( "*** IL \"dup\": Unable to create input layout, duplicate name encountered!" ), std::string::npos );

	// Handles at or above the number of names, and the invalid ones, name nothing.
	const RenderInputLayoutField_t *p = s_PosColor;
	int32_t n = 9;
	for ( uint32_t hBad : { h + 50, uint32_t( 0xFFFF ), INPUT_LAYOUT_INVALID, uint32_t( 0x1234FFFF ) } )
	{
		m_pDevice->DestroyInputLayout( hBad );
		EXPECT_EQ( m_pDevice->GetInputLayoutFields( hBad, &p, &n ), 0 );
		EXPECT_EQ( p, nullptr );
	}
	m_pDevice->SweepInputLayouts( 100 );
	EXPECT_EQ( m_pDevice->GetInputLayoutFields( h, &p, &n ), 2 );   // its reference is still there
}

TEST_F( DeviceGLObjectsTest, ARenamedLayoutGivesUpTheOneItNamedBefore )
{
	uint32_t h = m_pDevice->CreateInputLayout( "mesh", 2, s_PosColor );
	InputLayoutGL_t *pOld = m_pDevice->InputLayouts().GetLayout( h );
	uint32_t hOther = m_pDevice->CreateInputLayout( "uv", 2, s_PosUV );
	// "mesh" now holds the rows of "uv": it moves to that layout and its old one loses
	// the reference the name held.
	EXPECT_EQ( m_pDevice->CreateInputLayout( "mesh", 2, s_PosUV ), h );
	EXPECT_EQ( m_pDevice->InputLayouts().GetLayout( h ), m_pDevice->InputLayouts().GetLayout( hOther ) );
	EXPECT_EQ( pOld->RefCount(), 0 );
	m_pDevice->SweepInputLayouts( 1 );
	EXPECT_EQ( m_pDevice->InputLayouts().LayoutCount(), 1 );
	EXPECT_EQ( CountSeen( RENDER_CMD_INPUT_LAYOUT_HOOK ), 1 );
}

TEST_F( DeviceGLObjectsTest, SweepWaitsForTheLastFrameThatBoundTheLayout )
{
	uint32_t h = m_pDevice->CreateInputLayout( "frame", 2, s_PosColor );
	m_pDevice->InputLayouts().GetLayout( h )->MarkUsed( 7 );
	m_pDevice->DestroyInputLayout( h );
	m_pDevice->SweepInputLayouts( 7 );   // the render thread has not passed frame 7
	const RenderInputLayoutField_t *p;
	int32_t n;
	EXPECT_EQ( m_pDevice->GetInputLayoutFields( h, &p, &n ), 2 );
	m_pDevice->SweepInputLayouts( 8 );
	EXPECT_EQ( m_pDevice->GetInputLayoutFields( h, &p, &n ), 0 );
	// The name comes back with new rows as a new layout.
	EXPECT_EQ( m_pDevice->CreateInputLayout( "frame", 2, s_PosUV ), h );
}

TEST_F( DeviceGLObjectsTest, AttributeMapsPerShader )
{
	RenderInputLayoutField_t rows[] = { Field( "POSITION", 0, 6, 0 ), Field( "COLOR", 0, 29, 12 ), Field( "TEXCOORD", -1, 16, 16 ),
		Field( "BLENDWEIGHT", -1, 2, 24 ), Field( "normal", 0, 99, 40 ), Field( "tangent", 0, 6, 0, 17 ) };
	PlinTest_CaptureLog( true );
	uint32_t h = m_pDevice->CreateInputLayout( "maps", 6, rows );
	InputLayoutGL_t *pLayout = m_pDevice->InputLayouts().GetLayout( h );
	ASSERT_NE( pLayout, nullptr );
	EXPECT_EQ( pLayout->m_nUsedSlots, 1u );   // slot 17 is out of range and left out
	VsInputSignature_t signature;
	VsInputSignatureElement_t element{};
	strcpy( element.m_pSemantic, "TEXCOORD" );
	strcpy( element.m_pD3DSemanticName, "TEXCOORD" );
	element.m_nD3DSemanticIndex = 4;
	signature.m_elems.AddToTail( element );
	int nShaderA = 0, nShaderB = 0;
	const GLAttribMap_t *pA = pLayout->FindAttribMap( &nShaderA, &signature );
	ASSERT_NE( pA, nullptr );
	EXPECT_EQ( pLayout->FindAttribMap( &nShaderA, &signature ), pA );
	EXPECT_EQ( pLayout->FindAttribMap( nullptr, &signature ), nullptr );
	// position, color (BGRA), texcoord from the signature, blendweight unknown to it
	// (psize with the running index 2); normal's format and tangent's slot are skipped.
	ASSERT_EQ( pA->m_nAttribCount, 4u );
	EXPECT_EQ( pA->m_ReverseMap[0x00], 0 );
	EXPECT_EQ( pA->m_Attribs[1].m_nComponentCount, uint32_t( GL_BGRA ) );
	EXPECT_EQ( pA->m_ReverseMap[0x90], 1 );
	EXPECT_EQ( pA->m_ReverseMap[0x54], 2 );
	EXPECT_EQ( pA->m_ReverseMap[0x42], 3 );
	EXPECT_EQ( pA->m_ReverseMap[0x30], GL_ATTRIB_MAP_NONE );
	EXPECT_EQ( pA->m_Attribs[2].m_nOffset, 16u );
	std::string log = PlinTest_TakeLogText();
	EXPECT_NE( log.find( "The value of field.m_nSlot (17) exceeds the value of MAX_D3DVERTEXELEMENTS (16)!" ), std::string::npos );
	EXPECT_NE( log.find( "unsupported vertex format COLOR_FORMAT_xxxx (99)" ), std::string::npos );
	// Without a signature the fields keep their own semantics.
	const GLAttribMap_t *pB = pLayout->FindAttribMap( &nShaderB, nullptr );
	ASSERT_NE( pB, pA );
	EXPECT_EQ( pB->m_ReverseMap[0x50], 2 );
	EXPECT_EQ( pB->m_ReverseMap[0x10], 3 );
	m_pDevice->SweepInputLayouts( 0 );   // commits the maps
	EXPECT_EQ( pLayout->FindAttribMap( &nShaderB, nullptr ), pB );
}

TEST_F( DeviceGLObjectsTest, MixedStreamsWarnAndStillMap )
{
	// The stream's slot type and step rate are those of its last field; the middle one differs.
	RenderInputLayoutField_t rows[] = { Field( "position", 0, 6, 0, 1, RENDER_SLOT_PER_VERTEX, 0 ),
		Field( "texcoord", 0, 16, 12, 1, RENDER_SLOT_PER_INSTANCE, 1 ), Field( "normal", 0, 6, 20, 1, RENDER_SLOT_PER_VERTEX, 0 ) };
	PlinTest_CaptureLog( true );
	uint32_t h = m_pDevice->CreateInputLayout( "mixed", 3, rows );
	int nShader = 0;
	const GLAttribMap_t *pMap = m_pDevice->InputLayouts().GetLayout( h )->FindAttribMap( &nShader, nullptr );
	EXPECT_EQ( pMap->m_nAttribCount, 3u );
	std::string log = PlinTest_TakeLogText();
	EXPECT_NE( log.find( "Cannot have a stream with both instanced + non-instanced fields!" ), std::string::npos );
	EXPECT_NE( log.find( "Cannot have a stream with fields with different step rates!" ), std::string::npos );
}

TEST_F( DeviceGLObjectsTest, ConcatenationIntoTheVariants )
{
	RenderInputLayoutField_t first[] = { Field( "position", 0, 6, 0, 0 ), Field( "normal", 0, 6, 12, 0 ) };
	RenderInputLayoutField_t second[] = { Field( "texcoord", 0, 16, 0, 3 ) };
	uint32_t inputs[2] = { m_pDevice->CreateInputLayout( "first", 2, first ), m_pDevice->CreateInputLayout( "second", 1, second ) };
	uint32_t out[5];
	m_pDevice->ConcatentateInputLayouts( 5, out, 2, inputs );
	struct Expect_t
	{
		int32_t nFields;
		std::vector<uint32_t> extraSlots;   // the slots of the added fields
		std::vector<uint32_t> extraFormats;
	} expect[5] = {
		{ 3, {}, {} }, { 6, { 2, 2, 2 }, { 2, 2, 2 } }, { 4, { 2 }, { 34 } }, { 5, { 2, 3 }, { 34, 11 } }, { 5, { 2, 3 }, { 34, 41 } },
	};
	for ( int v = 0; v < 5; ++v )
	{
		SCOPED_TRACE( v );
		ASSERT_NE( out[v], INPUT_LAYOUT_INVALID );
		const RenderInputLayoutField_t *p = nullptr;
		int32_t n = 0;
		ASSERT_EQ( m_pDevice->GetInputLayoutFields( out[v], &p, &n ), expect[v].nFields );
		// The joined rows: the inputs' slots renumbered 0 and 1.
		EXPECT_EQ( p[0].m_nSlot, 0u );
		EXPECT_EQ( p[1].m_nSlot, 0u );
		EXPECT_EQ( p[2].m_nSlot, 1u );
		for ( size_t e = 0; e < expect[v].extraSlots.size(); ++e )
		{
			const RenderInputLayoutField_t &f = p[3 + e];
			EXPECT_EQ( Name( f ), "texcoord" );
			EXPECT_EQ( f.m_nSlot, expect[v].extraSlots[e] );
			EXPECT_EQ( f.m_Format, expect[v].extraFormats[e] );
			EXPECT_EQ( f.m_nSemanticIndex, int32_t( 13 + e ) );
		}
	}
	const RenderInputLayoutField_t *p = nullptr;
	int32_t n = 0;
	m_pDevice->GetInputLayoutFields( out[4], &p, &n );
	EXPECT_EQ( p[4].m_nSlotType, RENDER_SLOT_PER_VERTEX );
	EXPECT_EQ( p[4].m_nInstanceStepRate, 0u );
	// The same inputs again: the cached handles.
	uint32_t again[5];
	m_pDevice->ConcatentateInputLayouts( 5, again, 2, inputs );
	EXPECT_EQ( 0, memcmp( again, out, sizeof( out ) ) );
}

TEST_F( DeviceGLObjectsTest, ConcatenationRefusals )
{
	uint32_t out[6];
	uint32_t inputs[2] = { INPUT_LAYOUT_INVALID, INPUT_LAYOUT_INVALID };
	m_pDevice->ConcatentateInputLayouts( 6, out, 0, inputs );
	for ( uint32_t h : out )
		EXPECT_EQ( h, INPUT_LAYOUT_INVALID );
	RenderInputLayoutField_t seven[7];
	for ( int i = 0; i < 7; ++i )
		seven[i] = Field( "texcoord", i, 41, uint32_t( 4 * i ) );
	inputs[0] = m_pDevice->CreateInputLayout( "seven", 7, seven );
	seven[0].m_nOffset = 100;
	inputs[1] = m_pDevice->CreateInputLayout( "seven2", 7, seven );
	PlinTest_CaptureLog( true );
	out[0] = 0;
	m_pDevice->ConcatentateInputLayouts( 2, out, 2, inputs );
	EXPECT_EQ( out[0], INPUT_LAYOUT_INVALID );
	EXPECT_EQ( out[1], INPUT_LAYOUT_INVALID );
	EXPECT_NE( PlinTest_TakeLogText().find( "ConcatentateInputLayouts: Can't concatenate input layouts with more than 13 fields total!" ),
		std::string::npos );
	// Layouts without fields (and handles naming nothing) give nothing either.
	uint32_t empty[2] = { 0xFFFF, 0x7777 };
	m_pDevice->ConcatentateInputLayouts( 1, out, 2, empty );
	EXPECT_EQ( out[0], INPUT_LAYOUT_INVALID );
}

// Recording threads create layouts, look attribute maps up and drop references while
// the presenting thread sweeps: the cache's vector grows under the sweep's feet.
TEST_F( DeviceGLObjectsTest, RecordingThreadsAgainstTheSweep )
{
	constexpr int THREADS = 4, ROUNDS = 150;
	std::atomic<bool> bGo{ false };
	std::atomic<int> nDone{ 0 };
	std::vector<std::thread> threads;
	for ( int t = 0; t < THREADS; ++t )
	{
		threads.emplace_back( [&, t] {
			while ( !bGo.load() )
				std::this_thread::yield();
			int nShader = 0;
			for ( int i = 0; i < ROUNDS; ++i )
			{
				char name[32];
				snprintf( name, sizeof( name ), "t%d_%d", t, i );
				RenderInputLayoutField_t rows[] = { Field( "position", 0, 6, 0 ), Field( "texcoord", i % 5, 16, 12 ) };
				uint32_t h = m_pDevice->CreateInputLayout( name, 2, rows );
				if ( InputLayoutGL_t *pLayout = m_pDevice->InputLayouts().GetLayout( h ) )
				{
					pLayout->MarkUsed( 1 );
					pLayout->FindAttribMap( &nShader, nullptr );
				}
				m_pDevice->DestroyInputLayout( h );
			}
			nDone.fetch_add( 1 );
		} );
	}
	bGo.store( true );
	while ( nDone.load() < THREADS )
		m_pDevice->SweepInputLayouts( 0 );   // commits maps; destroys nothing yet
	for ( std::thread &t : threads )
		t.join();
	m_pDevice->SweepInputLayouts( 2 );
	EXPECT_EQ( m_pDevice->InputLayouts().LayoutCount(), 0 );
}
