// What the GL render context records for state and draws, byte by byte against the
// record layouts: the flush order, the filtering rows, topology and primitive counts,
// clears, render targets, shaders, streams and the index buffer, and the refusals of
// arguments out of range.
#include "tests/gl/rendercontext/rctx_fixture.h"

#include <algorithm>
#include <cmath>

#include "gl/buffergl.h"
#include "gl/inputlayoutgl.h"
#include "gl/shadergl.h"
#include "math/fastmath.h"
#include "resourcefile/resourcerecords.h"
#include "rendercore/renderstatedesc.h"

using namespace rctxtest;

namespace
{
// Builds a sampler description for the tests by patching three fields of the default one: the
// filter in the low byte, the anisotropy exponent in bits 26 to 28, and flag 0x80, which hands the
// exponent over to the filtering quality row. The exponent must stay below 8, or it spills into
// bit 29 and above.
RenderSamplerDesc_t Sampler( uint8_t nFilter, uint32_t nOwnExponent, bool bDefaultAniso )
{
	RenderSamplerDesc_t d = DefaultSamplerDesc();
	// All three old fields are masked out before the new ones are or-ed in, so nothing of the
	// default shows through. Filter 0x15 with exponent 2 puts 0x15 in the low byte and adds 2 <<
	// 26, which is 0x08000000.
	d.m_nFilterAddress = ( d.m_nFilterAddress & ~0xFFu & ~( 7u << 26 ) ) | nFilter | nOwnExponent << 26;
	d.m_nFlags = uint8_t( bDefaultAniso ? ( d.m_nFlags | 0x80 ) : ( d.m_nFlags & 0x7F ) );
	return d;
}
} // namespace

TEST_F( RenderContextGLTest, FlushWritesStateRecordsInOrderBeforeTheDraw )
{
	Settle();
	const RenderRasterizerStateDesc_t raster = { 0, 0, 1, 0, 0, 0.0f, 0.0f };
	m_pContext->SetRasterizerState( m_pContext->FindOrCreateRasterizerState( raster ) );
	m_pContext->SetFlipFrontFace( true );
	// Each value covers one case of the conversion to a byte: a plain fraction, a value above 1,
	// one below 0 and one that is not a number. 0.5 * 255 is 127.5, so truncation gives 0x7F where
	// rounding would give 0x80.
	const float factor[4] = { 0.5f, 2.0f, -1.0f, NAN };
	m_pContext->SetBlendStateByIndex( 1, factor );
	m_pContext->SetDepthStencilStateByIndex( 3 );
	const RenderSamplerDesc_t s = Sampler( 0x15, 2, false );
	// The geometry stage is set before the pixel stage on purpose: the records below come out
	// pixel first, which shows that the flush fixes the order and not the calls.
	m_pContext->SetSamplerState( 1, &s, 2 );   // geometry
	m_pContext->SetSamplerState( 0, &s, 0 );   // pixel
	m_pContext->SetSamplerState( 3, &s, 5 );   // the sixth stage is never recorded
	// Both state objects are fetched before the draw, so the addresses found in the records can be
	// compared with what the context itself reported.
	void *pRaster = m_pContext->GetRasterizerObject(), *pDepth = m_pContext->GetDepthStencilObject();
	m_pContext->Draw( RENDER_PRIM_TRIANGLES, 3, 9 );
	const std::vector<Rec_t> recs = Take();
	ASSERT_EQ( Opcodes( recs ), ( std::vector<uint32_t>{ RENDER_CMD_SET_RASTERIZER_STATE, RENDER_CMD_SET_BLEND_STATE,
									  RENDER_CMD_SET_DEPTH_STENCIL_STATE, RENDER_CMD_SET_SAMPLERS_PS, RENDER_CMD_SET_SAMPLERS_GS, RENDER_CMD_DRAW } ) );
	// The upper half of a header is the size of the record in bytes: 0x0010 is 16 here, and the
	// 0x0018 of the blend record is 24. A change to a record's layout therefore shows up in these
	// constants first.
	EXPECT_EQ( recs[0].Header(), 0x00108018u );
	EXPECT_EQ( recs[0].As<RenderCmdSetRasterizerState_t>().m_bFlipFrontFace, 1 );
	EXPECT_EQ( recs[0].As<RenderCmdSetRasterizerState_t>().m_pStateObject, pRaster );
	EXPECT_EQ( recs[1].Header(), 0x0018802Du );
	// A << 24 | R << 16 | G << 8 | B: NaN alpha 0, red 0.5 truncated, green above 1, blue below 0.
	EXPECT_EQ( recs[1].As<RenderCmdSetBlendState_t>().m_nBlendColor, 0x007FFF00u );
	EXPECT_EQ( recs[1].As<RenderCmdSetBlendState_t>().m_nSampleMask, 0xFFFFFFFFu );
	EXPECT_EQ( recs[2].Header(), 0x00108020u );
	EXPECT_EQ( recs[2].As<RenderCmdSetDepthStencilState_t>().m_pStateObject, pDepth );
	EXPECT_EQ( recs[3].Header(), 0x00188024u );   // slot 0: 8 + 16
	// The geometry stage had only slot 1 set, yet slot 0 is recorded too. Two entries make 8 + 2 *
	// 16 = 40 bytes, which is the 0x0028 in the header.
	EXPECT_EQ( recs[4].Header(), 0x00288026u );   // slots 0 and 1: every slot up to the mark counts as changed after a reset
	const auto ps = recs[3].As<RenderCmdSetSamplers_t>();
	EXPECT_EQ( ps.m_nCount, 1 );
	EXPECT_EQ( ps.m_Entries[0].m_nSlot, 0u );
	EXPECT_EQ( recs[5].Header(), 0x00148010u );
	const auto draw = recs[5].As<RenderCmdDraw_t>();
	EXPECT_EQ( draw.m_nPrimitiveType, uint32_t( RENDER_PRIM_TRIANGLES ) );
	EXPECT_EQ( draw.m_nFirstVertex, 3u );
	// The draw was given 9 vertices and the record holds primitives: 9 / 3 = 3. That it equals the
	// first vertex is chance.
	EXPECT_EQ( draw.m_nPrimitiveCount, 3u );
	EXPECT_EQ( draw.m_nInstanceCount, 0u );

	// Nothing changed: the next draw is the draw alone.
	m_pContext->Draw( RENDER_PRIM_TRIANGLES, 0, 3 );
	// Four records are the three states and the draw itself, so the samplers set for the previous
	// list do not come back with this one.
	EXPECT_EQ( Opcodes( Take() ).size(), 4u );   // a closed list resets the cache: rasterizer, blend, depth again
	m_pContext->Draw( RENDER_PRIM_TRIANGLES, 0, 3 );
	m_pContext->Draw( RENDER_PRIM_TRIANGLES, 0, 3 );
	const std::vector<Rec_t> two = Take();
	EXPECT_EQ( Opcodes( two ).back(), uint32_t( RENDER_CMD_DRAW ) );
	// Both of the last two records are draws, so the second draw had no state record put in front
	// of it. Looking from the end keeps the check clear of the state records that open the list.
	EXPECT_EQ( two[two.size() - 2].m_nOpcode, uint32_t( RENDER_CMD_DRAW ) );
}

// Runs the table through the whole path: the quality variable is set, the sampler goes to pixel
// slot 4, a draw forces the flush, and the entry for slot 4 is read back from the record's bytes.
TEST_F( RenderContextGLTest, FilteringQualityRowsReplaceTheDefaultFilterAndAnisotropy )
{
	struct Case_t
	{
		int nQuality;
		// 0xFF asks for the filter of the quality row. Another value, such as 0x11 or 0x95, is the
		// sampler's own and reaches the record unchanged.
		uint8_t nFilter;
		uint32_t nOwnExponent;
		// Chooses where the exponent comes from, independently of the filter. Quality 3 with
		// filter 0xFF and this flag off takes filter 0x55 from the row but keeps its own exponent
		// 4.
		bool bDefaultAniso;
		uint8_t nWantFilter;
		uint32_t nWantExponent;
	};
	const Case_t cases[] = {
		{ 0, 0xFF, 0, true, 0x14, 0 },
		{ 1, 0xFF, 0, true, 0x15, 0 },
		{ 2, 0xFF, 0, true, 0x55, 1 },
		{ 3, 0xFF, 0, true, 0x55, 2 },
		{ 4, 0xFF, 0, true, 0x55, 3 },
		{ 5, 0xFF, 0, true, 0x55, 4 },
		{ -4, 0xFF, 0, true, 0x14, 0 },   // clamped to row 0
		{ 9, 0xFF, 0, true, 0x55, 4 },    // clamped to row 5
		{ 5, 0x11, 3, false, 0x11, 3 },   // its own filter and exponent stay
		{ 3, 0xFF, 4, false, 0x55, 4 },   // the row's filter, its own exponent
		{ 0, 0x95, 1, true, 0x95, 0 },    // comparison filter kept, exponent from the row
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( testing::Message() << "quality " << c.nQuality << " filter " << int( c.nFilter ) );
		r_texturefilteringquality.SetValue( c.nQuality );
		const RenderSamplerDesc_t s = Sampler( c.nFilter, c.nOwnExponent, c.bDefaultAniso );
		m_pContext->SetSamplerState( 4, &s, 0 );
		m_pContext->Draw( RENDER_PRIM_POINTS, 0, 1 );
		// The context keeps the caller's description; only the record is resolved.
		EXPECT_EQ( m_pContext->GetSamplerDesc( 0, 4 ).Filter(), c.nFilter );
		const std::vector<Rec_t> recs = Take();
		const Rec_t *pRec = Find( recs, RENDER_CMD_SET_SAMPLERS_PS );
		ASSERT_NE( pRec, nullptr );
		// Slots 0 to 4 (all changed after the reset of the last close); slot 4 last.
		ASSERT_EQ( pRec->m_Bytes.size(), 8u + 5 * 16 );
		EXPECT_EQ( pRec->As<RenderCmdSetSamplers_t>().m_nCount, 5 );
		RenderCmdSamplerEntry_t entry;
		// The fifth entry starts at byte 8 + 4 * 16 = 72. It is copied out instead of being read
		// through a cast pointer, because a place inside a byte vector promises no alignment for
		// the type.
		memcpy( &entry, pRec->m_Bytes.data() + 8 + 4 * 16, sizeof( entry ) );
		EXPECT_EQ( entry.m_nSlot, 4u );
		EXPECT_EQ( entry.m_Desc.Filter(), c.nWantFilter );
		EXPECT_EQ( entry.m_Desc.MaxAnisotropyLog2(), c.nWantExponent );
		// The flag is a request to the resolving step and must not survive into the record, since
		// the exponent next to it is already the final one.
		EXPECT_EQ( entry.m_Desc.m_nFlags & 0x80, 0 );
	}
}

// The recorded exponent is the fast log2 of the anisotropy, truncated and clamped, for
// every exponent a description or a quality row can carry.
TEST( ResolveSamplerDescTest, ExponentIsTheFastLogOfTheAnisotropyForEveryExponent )
{
	// Covers 6 quality rows, 8 own exponents and both settings of the flag, 96 combinations in
	// all, calling ResolveSamplerDesc directly without a context.
	for ( int nQuality = 0; nQuality <= 5; ++nQuality )
		for ( uint32_t nOwn = 0; nOwn < 8; ++nOwn )
			for ( bool bDefault : { false, true } )
			{
				SCOPED_TRACE( testing::Message() << "quality " << nQuality << " own " << nOwn << " default " << bDefault );
				const RenderSamplerDesc_t in = Sampler( 0x55, nOwn, bDefault );
				const uint32_t nExponent = bDefault ? TextureFilteringRow( nQuality ).m_nAnisotropyExponent : nOwn;
				// The expected value goes through the same FastLog2 and truncation as the recorded
				// one instead of using nExponent directly: an approximate logarithm that fell just
				// under a whole number would truncate to one less. Exponent 4 gives an anisotropy
				// of 16 and a logarithm of 4.
				const int nLog = std::clamp( int( FastLog2( float( 1u << nExponent ) ) ), 0, 7 );
				const RenderSamplerDesc_t out = ResolveSamplerDesc( in, nQuality );
				EXPECT_EQ( out.MaxAnisotropyLog2(), uint32_t( nLog ) );
				EXPECT_EQ( out.m_nFlags, in.m_nFlags & 0x7F );
				// Filter 0x55 is not the 0xFF that asks for the row's filter, so everything
				// outside the three exponent bits has to come through as it went in, whatever the
				// quality.
				EXPECT_EQ( out.m_nFilterAddress & ~( 7u << 26 ), in.m_nFilterAddress & ~( 7u << 26 ) );
				EXPECT_EQ( out.m_nBorderColor, in.m_nBorderColor );
			}
}

// Each case sets the tessellation state, draws once, and checks three results: the primitive type
// in the record, the primitive count, and whether the draw warned about the topology.
TEST_F( RenderContextGLTest, TopologyAndPrimitiveCounts )
{
	struct Case_t
	{
		int32_t nTessellation;
		uint32_t nControlPoints;
		RenderPrimitiveType_t nPrim;
		int32_t nCount;
		// With tessellation on, a triangle list becomes the patch type with 3 control points if
		// the shader expects 3. In the other mismatches the caller's type is kept and the draw is
		// still recorded, but with a warning.
		uint32_t nWantPrim;
		uint32_t nWantPrimitives;
		bool bWarns;
	};
	// Patch types follow each other by number of control points, so 3 control points are type 13
	// and 32 are type 42.
	const auto patch = []( int n ) { return RenderPrimitiveType_t( 10 + n ); };
	// Vertices left over are dropped: 7 make 3 lines or 2 triangles, and 9 make 2 patches of 4.
	// Strips subtract instead, so 7 give 6 lines or 5 triangles. The last case is not clamped: one
	// vertex in a triangle strip gives 1 - 2 = -1, recorded as the largest unsigned value. The
	// adjacency and instanced quad types count 0.
	const Case_t cases[] = {
		{ 0, 0, RENDER_PRIM_POINTS, 7, RENDER_PRIM_POINTS, 7, false },
		{ 0, 0, RENDER_PRIM_LINES, 7, RENDER_PRIM_LINES, 3, false },
		{ 0, 0, RENDER_PRIM_LINE_STRIP, 7, RENDER_PRIM_LINE_STRIP, 6, false },
		{ 0, 0, RENDER_PRIM_TRIANGLES, 7, RENDER_PRIM_TRIANGLES, 2, false },
		{ 0, 0, RENDER_PRIM_TRIANGLE_STRIP, 7, RENDER_PRIM_TRIANGLE_STRIP, 5, false },
		{ 0, 0, RENDER_PRIM_LINES_WITH_ADJACENCY, 8, RENDER_PRIM_LINES_WITH_ADJACENCY, 0, false },
		{ 0, 0, RENDER_PRIM_INSTANCED_QUADS, 8, RENDER_PRIM_INSTANCED_QUADS, 0, false },
		{ 0, 0, patch( 4 ), 9, uint32_t( patch( 4 ) ), 2, false },
		{ 0, 0, patch( 32 ), 64, uint32_t( patch( 32 ) ), 2, false },
		{ 1, 3, RENDER_PRIM_TRIANGLES, 6, uint32_t( patch( 3 ) ), 2, false },
		{ 1, 4, RENDER_PRIM_TRIANGLES, 6, RENDER_PRIM_TRIANGLES, 2, true },
		{ 1, 4, patch( 4 ), 8, uint32_t( patch( 4 ) ), 2, false },
		{ 1, 3, patch( 4 ), 8, uint32_t( patch( 4 ) ), 2, true },
		{ 0, 0, RENDER_PRIM_TRIANGLE_STRIP, 1, RENDER_PRIM_TRIANGLE_STRIP, uint32_t( -1 ), false },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( testing::Message() << "prim " << int( c.nPrim ) << " n " << c.nCount << " tess " << c.nTessellation << "/" << c.nControlPoints );
		m_pContext->SetTessellationPatchState( c.nTessellation, c.nControlPoints );
		// The capture spans the draw alone, so the warning has to come from there and not from
		// setting the patch state.
		PlinTest_CaptureLog( true );
		m_pContext->Draw( c.nPrim, 0, c.nCount );
		const std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		const std::vector<Rec_t> recs = Take();
		ASSERT_FALSE( recs.empty() );
		// The flush writes its state records before the draw, so the draw is the last record of
		// the list.
		const auto draw = recs.back().As<RenderCmdDraw_t>();
		EXPECT_EQ( draw.m_nPrimitiveType, c.nWantPrim );
		EXPECT_EQ( draw.m_nPrimitiveCount, c.nWantPrimitives );
		// The helper is asked with the recorded type, not the requested one. This keeps the two in
		// step when triangles have been turned into patches.
		EXPECT_EQ( PrimitiveCountOf( c.nWantPrim, c.nCount ), c.nWantPrimitives );
		const bool bWarned = log.find( "Incorrect primitive topology for bound shader. Shader expects RENDER_PRIM_" +
								 std::to_string( c.nControlPoints ) + "_CONTROL_POINT_PATCHLIST" ) != std::string::npos;
		EXPECT_EQ( bWarned, c.bWarns ) << log;
	}
}

TEST_F( RenderContextGLTest, IndexedDrawsTakeTheIndexBufferOffsetAndTheDefaultVertexCount )
{
	const RenderBufferDesc_t ibDesc = { 1024, 2, "indices", 0 };
	CIndexBufferBase *pIB = m_pDevice->CreateIndexBuffer( 0, &ibDesc );
	ASSERT_NE( pIB, nullptr );
	Settle();

	// No vertex count and none known for stream 0: the index-buffer record, no draw.
	m_pContext->SetIndexBuffer( pIB, 600 );
	// The arguments after the type are first index, index count and vertex count. The vertex count
	// of 0 asks for the one known from stream 0.
	m_pContext->DrawIndexed( RENDER_PRIM_TRIANGLES, 5, 6, 0 );
	std::vector<Rec_t> recs = Take();
	ASSERT_NE( Find( recs, RENDER_CMD_SET_INDEX_BUFFER ), nullptr );
	EXPECT_EQ( Find( recs, RENDER_CMD_SET_INDEX_BUFFER )->Header(), 0x00108009u );
	EXPECT_EQ( Find( recs, RENDER_CMD_SET_INDEX_BUFFER )->As<RenderCmdSetIndexBuffer_t>().m_pObject, pIB );
	EXPECT_EQ( Find( recs, RENDER_CMD_DRAW_INDEXED ), nullptr );

	// 600 bytes of 2-byte indices add 300 to the first index; the vertex count of stream 0 stands in.
	m_pContext->SetIndexBuffer( pIB, 600 );
	// The stream has no buffer at all. The 40 vertices come from the last argument, so the default
	// count depends on what the caller states and not on the buffer's own size.
	m_pContext->SetVertexBuffer( 0, nullptr, 0, 24, 40 );
	m_pContext->DrawIndexedInstanced( RENDER_PRIM_TRIANGLES, 5, 6, 2, 0 );
	recs = Take();
	const Rec_t *pDraw = Find( recs, RENDER_CMD_DRAW_INDEXED );
	ASSERT_NE( pDraw, nullptr );
	EXPECT_EQ( pDraw->Header(), 0x00188011u );
	const auto d = pDraw->As<RenderCmdDrawIndexed_t>();
	EXPECT_EQ( d.m_nFirstIndex, 305u );
	EXPECT_EQ( d.m_nVertexCount, 40u );
	EXPECT_EQ( d.m_nPrimitiveCount, 2u );
	EXPECT_EQ( d.m_nInstanceCount, 2u );

	// An instanced draw of no indices records nothing at all, whatever its instance count;
	// the plain indexed draw has no such rule.
	m_pContext->DrawIndexedInstanced( RENDER_PRIM_TRIANGLES, 0, 0, 2, 4 );
	m_pContext->DrawIndexedInstanced( RENDER_PRIM_TRIANGLES, 0, 0, 0, 4 );
	m_pContext->DrawIndexedInstanced( RENDER_PRIM_TRIANGLES, 0, -3, 0, 4 );
	// An empty list also rules out state records: the index count has to be tested before the
	// flush, which would otherwise write rasterizer, blend and depth state after the last reset.
	EXPECT_TRUE( Take().empty() );
	m_pContext->DrawIndexed( RENDER_PRIM_TRIANGLES, 0, 0, 4 );
	// The pointer is only compared with null. It points into the temporary vector returned by Take
	// and must not be used after this statement.
	EXPECT_NE( Find( Take(), RENDER_CMD_DRAW_INDEXED ), nullptr );
	pIB->Release();
}

TEST_F( RenderContextGLTest, VertexStreamsFollowTheLayoutAndRefuseStreamsOutOfRange )
{
	RenderInputLayoutField_t fields[2];
	// Zeroing leaves the first field on slot 0 with a step rate of 0, which is why stream 0 is
	// later expected to have an instance divisor of 0.
	memset( fields, 0, sizeof( fields ) );
	strcpy( reinterpret_cast<char *>( fields[0].m_pSemanticName ), "position" );
	fields[0].m_Format = 16;
	strcpy( reinterpret_cast<char *>( fields[1].m_pSemanticName ), "instance" );
	fields[1].m_Format = 2;
	fields[1].m_nSlot = 1;
	fields[1].m_nSlotType = RENDER_SLOT_PER_INSTANCE;
	// A step rate of 3 on the per-instance slot 1 has to arrive as the divisor of stream 1. The
	// streams get it from the layout; SetVertexBuffer has no argument for it.
	fields[1].m_nInstanceStepRate = 3;
	const uint32_t hLayout = m_pDevice->CreateInputLayout( "streams", 2, fields );
	ASSERT_NE( hLayout, 0xFFFFFFFFu );
	const RenderBufferDesc_t vbDesc = { 16, 8, "vb", 0 };
	CVertexBufferBase *pVB = m_pDevice->CreateVertexBuffer( 0, &vbDesc );
	ASSERT_NE( pVB, nullptr );
	Settle();

	m_pContext->SetVertexShader( nullptr, hLayout, 0 );
	m_pContext->SetVertexBuffer( 0, pVB, 16, 8, 0 );
	m_pContext->SetVertexBuffer( 1, pVB, 32, 12, 0 );
	PlinTest_CaptureLog( true );
	// Tests both ends of the range. The two refused streams must also leave no record, which the
	// count of exactly two stream records below confirms.
	EXPECT_FALSE( m_pContext->SetVertexBuffer( 16, pVB, 0, 8, 0 ) );
	EXPECT_FALSE( m_pContext->SetVertexBuffer( -1, pVB, 0, 8, 0 ) );
	EXPECT_NE( PlinTest_TakeLogText().find( "vertex stream 16 is out of range" ), std::string::npos );
	PlinTest_CaptureLog( false );
	m_pContext->Draw( RENDER_PRIM_POINTS, 0, 4 );
	std::vector<Rec_t> recs = Take();
	std::vector<RenderCmdSetVertexBuffers_t> streams;
	for ( const Rec_t &r : recs )
		if ( r.m_nOpcode == RENDER_CMD_SET_VERTEX_BUFFERS )
			streams.push_back( r.As<RenderCmdSetVertexBuffers_t>() );
	ASSERT_EQ( streams.size(), 2u );
	EXPECT_EQ( recs[0].m_nOpcode, uint32_t( RENDER_CMD_SET_VERTEX_SHADER ) );
	EXPECT_EQ( recs[0].Header(), 0x0018800Bu );
	EXPECT_EQ( streams[0].m_nHeader, 0x0020800Au );
	// The record holds a pointer of the GL class, so the base pointer is cast before the
	// comparison; the two need not be the same address.
	EXPECT_EQ( streams[0].m_pBuffer, static_cast<CVertexBufferGL *>( pVB ) );
	EXPECT_EQ( streams[0].m_nByteOffset, 16u );
	EXPECT_EQ( streams[0].m_nStride, 8u );
	EXPECT_EQ( streams[0].m_nInstanceDivisor, 0u );
	EXPECT_EQ( streams[1].m_nStream, 1u );
	EXPECT_EQ( streams[1].m_nInstanceDivisor, 3u );
	// Using the buffer in a list leaves it stamped with the present after the current one.
	EXPECT_EQ( pVB->m_nReleaseFrame, m_pDevice->GetPresentCount() + 1 );

	// A released buffer is recorded as null.
	m_pContext->SetVertexShader( nullptr, hLayout, 0 );
	m_pContext->SetVertexBuffer( 0, pVB, 0, 8, 0 );
	// The flag is set after SetVertexBuffer and before the draw, so a null in the record shows
	// that the flag is read when the draw flushes the streams and not when they are bound.
	pVB->m_bReleased = 1;
	m_pContext->Draw( RENDER_PRIM_POINTS, 0, 4 );
	const std::vector<Rec_t> released = Take();
	const Rec_t *pStream = Find( released, RENDER_CMD_SET_VERTEX_BUFFERS );
	// Cleared before the assertion, because a failing ASSERT leaves the test at once and the
	// buffer would keep the forced flag.
	pVB->m_bReleased = 0;
	ASSERT_NE( pStream, nullptr );
	EXPECT_EQ( pStream->As<RenderCmdSetVertexBuffers_t>().m_pBuffer, nullptr );
	pVB->Release();
	m_pDevice->DestroyInputLayout( hLayout );
}

TEST_F( RenderContextGLTest, TheVertexShadersSignatureNamesTheLayoutsUnindexedFields )
{
	// A field whose semantic index is -1 takes its name and index from the signature handed
	// with the shader; the record carries the attribute map built with it.
	RenderInputLayoutField_t field;
	memset( &field, 0, sizeof( field ) );
	strcpy( reinterpret_cast<char *>( field.m_pSemanticName ), "TEXCOORD" );
	field.m_nSemanticIndex = -1;
	field.m_Format = 16;
	const uint32_t hLayout = m_pDevice->CreateInputLayout( "signed", 1, &field );
	ASSERT_NE( hLayout, 0xFFFFFFFFu );
	VsInputSignature_t signature;
	VsInputSignatureElement_t element{};
	strcpy( element.m_pSemantic, "TEXCOORD" );
	strcpy( element.m_pD3DSemanticName, "TEXCOORD" );
	element.m_nD3DSemanticIndex = 4;
	signature.m_elems.AddToTail( element );
	// Both shaders use the same layout, one with the signature and one without, so a difference
	// between the two attribute maps comes from the signature.
	CVertexShaderGL signedShader, plainShader;

	m_pContext->SetVertexShader( &signedShader, hLayout, &signature );
	m_pContext->SetVertexShader( &plainShader, hLayout, nullptr );
	// No draw is needed: each SetVertexShader writes its record at once, unlike the vertex
	// streams, which wait for the flush.
	const std::vector<Rec_t> recs = Take();
	std::vector<const GLAttribMap_t *> maps;
	for ( const Rec_t &r : recs )
		if ( r.m_nOpcode == RENDER_CMD_SET_VERTEX_SHADER )
			maps.push_back( static_cast<const GLAttribMap_t *>( r.As<RenderCmdSetVertexShader_t>().m_pInputLayout ) );
	ASSERT_EQ( maps.size(), 2u );
	ASSERT_NE( maps[0], nullptr );
	ASSERT_NE( maps[1], nullptr );
	// The key is 0x50 for texcoord plus the semantic index, so index 4 is found at 0x54. The index
	// of -1 in the layout never becomes part of a key.
	EXPECT_EQ( maps[0]->m_ReverseMap[0x54], 0 );   // texcoord 4, from the signature
	EXPECT_EQ( maps[1]->m_ReverseMap[0x50], 0 );   // texcoord 0, the field's own
	// The records carry bare pointers to the attribute maps, so the layout is destroyed only after
	// the last check has read them.
	m_pDevice->DestroyInputLayout( hLayout );
}

TEST_F( RenderContextGLTest, ShadersAreRecordedOncePerChange )
{
	// A shader object as the device makes it; the context only records its address.
	CPixelShaderGL pixelShader;
	CRenderResource *pPS = &pixelShader;
	m_pContext->SetShader( 0, pPS );
	// Of these four calls only the first leaves a record: the second repeats the bound shader,
	// stage 1 is not handled by this method, and stage 6 lies past the stages.
	m_pContext->SetShader( 0, pPS );
	m_pContext->SetShader( 1, pPS );   // the vertex stage goes through SetVertexShader
	m_pContext->SetShader( 6, pPS );
	std::vector<Rec_t> recs = Take();
	ASSERT_EQ( Opcodes( recs ), std::vector<uint32_t>{ RENDER_CMD_SET_PIXEL_SHADER } );
	EXPECT_EQ( recs[0].Header(), 0x0010800Cu );
	EXPECT_EQ( recs[0].As<RenderCmdShader_t>().m_pObject, pPS );
	// The closed list reset the cache: the same shader is recorded again, and null after it.
	m_pContext->SetShader( 0, pPS );
	m_pContext->SetShader( 0, nullptr );
	m_pContext->SetShader( 0, nullptr );
	// Nothing was bound to these stages in this list, and null is recorded all the same. After a
	// reset the cache therefore means "unknown" and not "null", or these three calls would be
	// dropped as repeats.
	m_pContext->SetShader( 4, nullptr );
	m_pContext->SetShader( 3, nullptr );
	m_pContext->SetShader( 2, nullptr );
	recs = Take();
	ASSERT_EQ( Opcodes( recs ), ( std::vector<uint32_t>{ RENDER_CMD_SET_PIXEL_SHADER, RENDER_CMD_SET_PIXEL_SHADER, RENDER_CMD_SET_DOMAIN_SHADER,
									  RENDER_CMD_SET_HULL_SHADER, RENDER_CMD_SET_GEOMETRY_SHADER } ) );
	EXPECT_EQ( recs[1].As<RenderCmdShader_t>().m_pObject, nullptr );
	EXPECT_EQ( recs[2].Header(), 0x0010800Eu );
	EXPECT_EQ( recs[3].Header(), 0x0010800Fu );
	EXPECT_EQ( recs[4].Header(), 0x0010800Du );
}

// Clears under different sets of targets. The low bits of the flags name colour targets, 0x100 is
// depth and 0x200 is stencil; a bit without a matching target is dropped, and when no bit is left
// the whole clear is dropped.
TEST_F( RenderContextGLTest, ClearsTakeTheirColoursAndDropWhatHasNoTarget )
{
	const HRenderTexture hColor = m_pTextures->Make( Spec2D( 64, 64, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET ), nullptr );
	const HRenderTexture hDepthStencil = m_pTextures->Make( Spec2D( 64, 64, ImageFormat::D24S8, TSPEC_RENDER_TARGET ), nullptr );
	const HRenderTexture hDepth = m_pTextures->Make( Spec2D( 64, 64, ImageFormat::D16, TSPEC_RENDER_TARGET ), nullptr );
	const float one[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
	const float two[8] = { 1, 0, 0, 1, 0, 1, 0, 1 };

	struct Case_t
	{
		const char *pszName;
		HRenderTexture hColor0, hColor2, hDepth;
		uint16_t nColorCount;
		const float *pColors;
		// Counts colours of four floats each, not single floats, so the eight floats of the second
		// array are two values.
		uint32_t nValues;
		uint32_t nFlags;
		bool bRecorded;
		uint32_t nWantFlags;
		// The count runs up to the highest target in use, so targets 0 and 2 give 3 although only
		// two of them are cleared.
		uint8_t nWantCount;
		// With a single value, target 2 shares it with target 0. With two values it takes the
		// second, which starts at float 4 * 1 = 4 of the array.
		int nWantValueOf2;   // which value colour 2 took, -1 not checked
		bool bWarns;
	};
	const Case_t cases[] = {
		{ "targets 0 and 2, one value", hColor, hColor, nullptr, 3, one, 1, 0x5, true, 0x5, 3, 0, false },
		{ "targets 0 and 2, two values", hColor, hColor, nullptr, 3, two, 2, 0x5, true, 0x5, 3, 1, false },
		{ "no colour targets: colour bits dropped", nullptr, nullptr, hDepthStencil, 0, one, 1, 0x301, true, 0x300, 0, -1, false },
		{ "stencil dropped without stencil bits", nullptr, nullptr, hDepth, 0, one, 1, 0x300, true, 0x100, 0, -1, false },
		{ "only stencil without stencil bits: nothing", nullptr, nullptr, hDepth, 0, one, 1, 0x200, false, 0, 0, -1, false },
		{ "zero colour values: colour bits dropped", hColor, nullptr, hDepthStencil, 1, one, 0, 0x101, true, 0x100, 0, -1, true },
		{ "zero colour values only: nothing", hColor, nullptr, nullptr, 1, nullptr, 0, 0x1, false, 0, 0, -1, true },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.pszName );
		RenderTargetDesc_t desc = EmptyRenderTargetDesc();
		desc.m_hColorTargets[0] = c.hColor0;
		desc.m_hColorTargets[2] = c.hColor2;
		desc.m_hDepthTarget = c.hDepth;
		desc.m_nColorCount = c.nColorCount;
		m_pContext->SetRenderTargets( desc );
		PlinTest_CaptureLog( true );
		m_pContext->Clear( RenderClearDesc_t{ c.pColors, c.nValues, c.nFlags } );
		const std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		const std::vector<Rec_t> recs = Take();
		const Rec_t *pClear = Find( recs, RENDER_CMD_CLEAR );
		EXPECT_EQ( pClear != nullptr, c.bRecorded );
		EXPECT_EQ( log.find( "a colour clear without colour values" ) != std::string::npos, c.bWarns ) << log;
		// The expectation above has already judged whether a record should exist; this only avoids
		// reading through a null pointer in the cases that record nothing.
		if ( !pClear )
			continue;
		// 0x4C is 76 bytes in every case: the record has a fixed size, however many targets are
		// cleared or colours given.
		EXPECT_EQ( pClear->Header(), 0x004C8003u );
		const auto rec = pClear->As<RenderCmdClear_t>();
		EXPECT_EQ( rec.m_nFlags, c.nWantFlags );
		EXPECT_EQ( rec.m_nColorTargetCount, c.nWantCount );
		if ( c.nWantValueOf2 >= 0 )
		{
			EXPECT_EQ( 0, memcmp( rec.m_Colors[0], c.pColors, 16 ) );
			EXPECT_EQ( 0, memcmp( rec.m_Colors[2], c.pColors + 4 * c.nWantValueOf2, 16 ) );
		}
	}

	// A target whose texture the manager does not know gives no description: no clear.
	ResourceBindingBase_t unknown{};
	RenderTargetDesc_t desc = EmptyRenderTargetDesc();
	desc.m_hColorTargets[0] = reinterpret_cast<HRenderTexture>( &unknown );
	desc.m_nColorCount = 1;
	m_pContext->SetRenderTargets( desc );
	m_pContext->Clear( RenderClearDesc_t{ one, 1, 0x1 } );
	EXPECT_EQ( Find( Take(), RENDER_CMD_CLEAR ), nullptr );
}

TEST_F( RenderContextGLTest, RenderTargetsViewportsAndScissor )
{
	const HRenderTexture hColor = m_pTextures->Make( Spec2D( 64, 32, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET ), nullptr );
	RenderTargetDesc_t desc = EmptyRenderTargetDesc();
	desc.m_hColorTargets[0] = hColor;
	desc.m_hColorTargets[1] = hColor;
	desc.m_nColorSlices[1] = 3;
	desc.m_nColorCount = 2;
	desc.m_bSRGB = 1;
	desc.m_nFlags = 1;
	m_pContext->SetRenderTargets( desc );
	EXPECT_EQ( m_pContext->HighestColorIndex(), 1 );
	// Nothing to bind: no record.
	m_pContext->SetRenderTargets( EmptyRenderTargetDesc() );
	// The width is 0 and the height 10. One empty side is enough for the viewport to leave no
	// record, as the single viewport record below shows.
	const RenderViewport_t zero = { 1, 0, 0, 0, 10, 0.0f, 1.0f };
	m_pContext->SetViewports( 1, &zero );
	const RenderViewport_t vp = { 1, 2, 3, 40, 20, 0.0f, 1.0f };
	m_pContext->SetViewports( 1, &vp );
	const int32_t scissor[4] = { 1, 2, 3, 4 };
	m_pContext->SetScissorRect( 0, scissor );
	const std::vector<Rec_t> recs = Take();
	ASSERT_EQ( Opcodes( recs ), ( std::vector<uint32_t>{ RENDER_CMD_SET_RENDER_TARGETS, RENDER_CMD_SET_VIEWPORT, RENDER_CMD_SET_SCISSOR_RECT } ) );
	EXPECT_EQ( recs[0].Header(), 0x00480022u );
	const auto rt = recs[0].As<RenderCmdSetRenderTargets_t>();
	EXPECT_EQ( rt.m_bFramebufferSRGB, 1 );
	EXPECT_EQ( rt.m_bMemoryBarrier, 1 );
	// The slice chosen for target 1 arrives in the selector with the same index.
	EXPECT_EQ( rt.m_nColorSelector[1], 3u );
	EXPECT_EQ( rt.m_pColor[0], nullptr );   // no GL object, no fallback: null
	EXPECT_EQ( recs[1].Header(), 0x00208012u );
	const RenderCmdSetViewport_t vpRec = recs[1].As<RenderCmdSetViewport_t>();
	EXPECT_EQ( 0, memcmp( &vpRec.m_Viewport, &vp, sizeof( vp ) ) );
	EXPECT_EQ( recs[2].Header(), 0x00148037u );
	// The fourth number is taken as the height as it stands. Read as a bottom edge it would have
	// given 4 - 2 = 2.
	EXPECT_EQ( recs[2].As<RenderCmdSetScissorRect_t>().m_Rect.height, 4 );
}

TEST_F( RenderContextGLTest, TexturesResolveTheirObjectsAndRefuseStagesAndSlotsOutOfRange )
{
	// Only the addresses matter: four distinct pointers that play the part of GL texture objects
	// and are compared but not read.
	int objects[4];
	void *pObject2D = &objects[0], *pFallback1 = &objects[1], *pFallback4 = &objects[2], *pArray = &objects[3];
	const HRenderTexture h2D = m_pTextures->Make( Spec2D( 8, 8, ImageFormat::RGBA8888 ), pObject2D );
	const HRenderTexture hArray = m_pTextures->Make( Spec2D( 8, 8, ImageFormat::RGBA8888, TSPEC_TEXTURE_ARRAY, 1, 4 ), pArray );
	// Fallbacks are registered for kinds 1 and 4 only, which leaves kind 6 for the case that finds
	// none.
	m_pTextures->SetFallback( 1, m_pTextures->Make( Spec2D( 32, 32, ImageFormat::RGBA8888 ), pFallback1 ) );
	m_pTextures->SetFallback( 4, m_pTextures->Make( Spec2D( 32, 32, ImageFormat::RGBA8888, TSPEC_CUBE_TEXTURE ), pFallback4 ) );
	ResourceBindingBase_t unknown{};
	const HRenderTexture hInvalid = reinterpret_cast<HRenderTexture>( &unknown );

	struct Case_t
	{
		HRenderTexture h;
		uint8_t nKind;
		void *pWant;
	};
	// A known texture of the wanted kind gives its own object. A wrong kind or an unknown handle
	// gives the fallback of the kind asked for, not of the texture's kind. A null handle stays
	// null even where a fallback exists.
	const Case_t cases[] = {
		{ h2D, 255, pObject2D },        // any kind
		{ h2D, 1, pObject2D },          // its own kind
		{ h2D, 4, pFallback4 },         // another kind: that kind's fallback
		{ hArray, 2, pArray },
		{ hArray, 1, pFallback1 },
		{ hInvalid, 1, pFallback1 },
		{ hInvalid, 6, nullptr },       // no fallback of that kind
		{ nullptr, 1, nullptr },
	};
	for ( const Case_t &c : cases )
	{
		m_pContext->SetTextures( 3, c.h, 2, c.nKind, 2, 1, 256 );
		const std::vector<Rec_t> recs = Take();
		ASSERT_EQ( recs.size(), 1u );
		EXPECT_EQ( recs[0].Header(), 0x00188015u );   // geometry
		const auto rec = recs[0].As<RenderCmdSetTextures_t>();
		EXPECT_EQ( rec.m_nSlot, 3 );
		EXPECT_EQ( rec.m_bSRGBRead, 1 );
		EXPECT_EQ( rec.m_nMipLevel, 2 );
		EXPECT_EQ( static_cast<void *>( rec.m_pTexture ), c.pWant );
	}
	m_pContext->SetTexture( 15, h2D, -1, 0, 0, 0 );
	const RenderTextureBinding_t bindings[2] = { { h2D, 64, 1, 255, 7 }, { hArray, 64, 0, 2, 0xFFFFFFFF } };
	m_pContext->SetTexturesByHandle( 14, 2, bindings, 4 );
	// Binding textures raises the stage's sampler mark although no sampler was set. It is read
	// before Take, because closing the list resets it.
	EXPECT_EQ( m_pContext->GetSamplerHighWater( 4 ), 15 );
	std::vector<Rec_t> recs = Take();
	ASSERT_EQ( recs.size(), 3u );
	EXPECT_EQ( recs[0].As<RenderCmdSetTextures_t>().m_nMipLevel, -1 );
	EXPECT_EQ( recs[0].Header(), 0x00188013u );
	EXPECT_EQ( recs[1].Header(), 0x00188017u );
	EXPECT_EQ( recs[1].As<RenderCmdSetTextures_t>().m_nSlot, 14 );
	EXPECT_EQ( recs[2].As<RenderCmdSetTextures_t>().m_nSlot, 15 );
	EXPECT_EQ( static_cast<void *>( recs[2].As<RenderCmdSetTextures_t>().m_pTexture ), pArray );

	// Stage 5 knows samplers but takes no texture; stages and slots beyond the tables are refused.
	PlinTest_CaptureLog( true );
	m_pContext->SetTexture( 0, h2D, -1, 5, 0, 0 );
	// The call is refused as a texture binding, yet the mark of stage 5 has risen to slot 0: the
	// mark is moved before the stage is turned down.
	EXPECT_EQ( m_pContext->GetSamplerHighWater( 5 ), 0 );
	m_pContext->SetTexture( 0, h2D, -1, 6, 0, 0 );
	m_pContext->SetTexture( 0, h2D, -1, -1, 0, 0 );
	m_pContext->SetTexture( 16, h2D, -1, 0, 0, 0 );
	// Two textures from slot 15 would need slot 16. The call is refused as a whole, so slot 15,
	// which would fit, gets no record either.
	m_pContext->SetTexturesByHandle( 15, 2, bindings, 0 );
	const std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_TRUE( Take().empty() );
	EXPECT_NE( log.find( "Bound texture to unsupported shader." ), std::string::npos ) << log;
	EXPECT_NE( log.find( "shader stage 6 is out of range" ), std::string::npos ) << log;
	EXPECT_NE( log.find( "shader stage -1 is out of range" ), std::string::npos ) << log;
	EXPECT_NE( log.find( "texture slot 16 is beyond the 16 slots of stage 0" ), std::string::npos ) << log;
	// -1 means that no slot is in use. Slot 15 of this stage belonged to the list closed above,
	// and the refused calls have not raised the mark again.
	EXPECT_EQ( m_pContext->GetSamplerHighWater( 0 ), -1 );
}

TEST_F( RenderContextGLTest, ATextureSlotAboveTheMarkHasItsSamplerRecordedAtTheNextDraw )
{
	const HRenderTexture h = m_pTextures->Make( Spec2D( 8, 8, ImageFormat::RGBA8888 ), nullptr );
	// Reduces a list to one vector of slot numbers for each pixel sampler record, so a draw
	// without such a record simply adds nothing to the result.
	const auto samplerSlots = []( const std::vector<Rec_t> &recs ) {
		std::vector<std::vector<uint32_t>> out;
		for ( const Rec_t &r : recs )
		{
			if ( r.m_nOpcode != RENDER_CMD_SET_SAMPLERS_PS )
				continue;
			std::vector<uint32_t> slots;
			// Entries of 16 bytes follow an 8-byte head. Only the first byte of each slot number
			// is read, which is its low byte on a little-endian machine and enough for slots below
			// 16.
			for ( size_t o = 8; o + 16 <= r.m_Bytes.size(); o += 16 )
				slots.push_back( r.m_Bytes[o] );
			out.push_back( slots );
		}
		return out;
	};
	m_pContext->SetTexture( 0, h, -1, 0, 0, 0 );
	m_pContext->Draw( RENDER_PRIM_POINTS, 0, 1 );
	// The mark rises to slot 2 after the draw: the next draw records the slots it newly covers.
	m_pContext->SetTexture( 2, h, -1, 0, 0, 0 );
	m_pContext->Draw( RENDER_PRIM_POINTS, 0, 1 );
	// Slot 1 lies below the mark and its sampler went with the last draw: nothing more.
	m_pContext->SetTexture( 1, h, -1, 0, 0, 0 );
	m_pContext->Draw( RENDER_PRIM_POINTS, 0, 1 );
	const RenderTextureBinding_t bindings[2] = { { h, 0, 0, 255, 0 }, { h, 0, 0, 255, 0 } };
	m_pContext->SetTexturesByHandle( 3, 2, bindings, 0 );
	m_pContext->Draw( RENDER_PRIM_POINTS, 0, 1 );
	// Four draws give three sampler records. The marks after the bindings are 0, 2, 2 and 4, so
	// the draws record slot 0, slots 1 and 2, nothing, and slots 3 and 4.
	EXPECT_EQ( samplerSlots( Take() ), ( std::vector<std::vector<uint32_t>>{ { 0 }, { 1, 2 }, { 3, 4 } } ) );
}

TEST_F( RenderContextGLTest, CloseCommandListAnswersNullOnlyWhenThereIsNoWork )
{
	EXPECT_EQ( m_pContext->CloseCommandList(), nullptr );
	EXPECT_TRUE( m_pContext->HasNoWork() );
	// State alone is no work.
	const RenderViewport_t vp = { 1, 0, 0, 8, 8, 0.0f, 1.0f };
	m_pContext->SetViewports( 1, &vp );
	CCommandStream *pList = m_pContext->CloseCommandList();
	// One recorded viewport is enough for the close to return a list, and that list is not marked
	// empty; the first close above had nothing recorded and returned null.
	ASSERT_NE( pList, nullptr );
	EXPECT_EQ( pList->m_bEmpty, 0 );
	EXPECT_EQ( pList->m_nFrameStamp, m_pContext->GetFrameStamp() );
	Drop( pList );
	// An upload counts as work even before anything is recorded: the list is made empty.
	ConstantBufferHandle_t hBuffer = m_pDevice->CreateConstantBuffer( 1, 16, nullptr );
	m_pContext->SetConstantBuffer( 0, hBuffer, 0 );
	Drop( m_pContext->CloseCommandList() );
	m_pDevice->FreeConstantBuffer( hBuffer );   // at once: no frame completes here
}
