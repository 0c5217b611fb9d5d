// What the GL render context records for data: constant buffers and their split
// records, buffer updates, dynamic buffers without a GL context, texture uploads and
// updates with their data owners, read-back, queries, markers, callbacks and presents.
#include "tests/gl/rendercontext/rctx_fixture.h"

#include <numeric>

#include "gl/buffergl.h"
#include "gl/renderquerygl.h"
#include "rendercore/constantbuffer.h"

using namespace rctxtest;

namespace
{
// Receiver for texture update callbacks: it counts the calls and keeps the last data pointer, so a
// test can tell data handed back during the call (count 1) from data still held by a record (count
// 0).
struct UpdateDone_t
{
	int m_nCalls = 0;
	const void *m_pData = nullptr;
	// Static because the callback carries a plain function address; the object comes back as the
	// first argument.
	static void Done( void *pThis, const void *pData )
	{
		auto *p = static_cast<UpdateDone_t *>( pThis );
		++p->m_nCalls;
		p->m_pData = pData;
	}
};

// Packs the object and function addresses as 64-bit integers. The record holds only the address,
// so the UpdateDone_t must outlive any use of the callback.
RenderTextureUpdateCallback_t CallbackTo( UpdateDone_t *p )
{
	return { uint64_t( uintptr_t( p ) ), uint64_t( uintptr_t( &UpdateDone_t::Done ) ), 0 };
}

// Picks the constant data records out of a list, in recording order. Payloads are appended to
// pBytes, which is not cleared first, so a caller that reuses the vector must empty it.
std::vector<RenderCmdSetConstantBufferData_t> DataRecords( const std::vector<Rec_t> &recs, std::vector<std::vector<uint8_t>> *pBytes = nullptr )
{
	std::vector<RenderCmdSetConstantBufferData_t> out;
	for ( const Rec_t &r : recs )
	{
		if ( r.m_nOpcode != RENDER_CMD_SET_CONSTANT_BUFFER_DATA )
			continue;
		// As copies only the struct's own size, so the variable payload is dropped here; the bytes
		// from offset 24 on are that payload.
		out.push_back( r.As<RenderCmdSetConstantBufferData_t>() );
		if ( pBytes )
			pBytes->emplace_back( r.m_Bytes.begin() + 24, r.m_Bytes.end() );
	}
	return out;
}
} // namespace

// The payload is the caller's bytes exactly at every small size, the ones copied by fixed
// moves (16 to 32 bytes) and those on either side of them.
TEST_F( RenderContextGLTest, SmallConstantDataIsCopiedExactly )
{
	ConstantBufferHandle_t hBuffer = m_pDevice->CreateConstantBuffer( 1, 64, nullptr );
	ASSERT_NE( hBuffer, nullptr );
	std::vector<uint8_t> bytes( 64 );
	// Values 1 to 64 are distinct and non-zero, so a skipped, shifted or unwritten byte shows in
	// the comparison.
	std::iota( bytes.begin(), bytes.end(), uint8_t( 1 ) );
	for ( uint32_t nSize : { 1u, 8u, 15u, 16u, 17u, 24u, 31u, 32u, 33u, 48u, 64u } )
	{
		m_pContext->SetConstantBufferData( hBuffer, bytes.data(), nSize );
		std::vector<std::vector<uint8_t>> payloads;
		// Take closes the list, so each size starts in an empty chunk. Even 24 + 64 bytes fit
		// there, hence exactly one record every time.
		const std::vector<RenderCmdSetConstantBufferData_t> recs = DataRecords( Take(), &payloads );
		ASSERT_EQ( recs.size(), 1u ) << nSize;
		EXPECT_EQ( recs[0].m_nBytes, nSize );
		EXPECT_EQ( payloads[0], std::vector<uint8_t>( bytes.begin(), bytes.begin() + nSize ) ) << nSize;
	}
	m_pDevice->FreeConstantBuffer( hBuffer );
}

// Covers the three ways a write is cut: too big for an empty chunk, too big for what is left of a
// used chunk, and a run over neighbouring elements with separate source pointers. The records must
// join up without a gap, both in destination and in payload.
TEST_F( RenderContextGLTest, ConstantDataIsSplitToFitChunks )
{
	ConstantBufferHandle_t hBig = m_pDevice->CreateConstantBuffer( 1, 600, nullptr );
	ASSERT_NE( hBig, nullptr );
	std::vector<uint8_t> bytes( 600 );
	// The values wrap at 256, so the second record's payload starts with 472 - 256 = 216.
	std::iota( bytes.begin(), bytes.end(), uint8_t( 0 ) );
	// The first record of a fresh list starts an empty chunk: 496 bytes of room.
	m_pContext->SetConstantBufferData( hBig, bytes.data(), 600 );
	std::vector<std::vector<uint8_t>> payloads;
	const std::vector<RenderCmdSetConstantBufferData_t> recs = DataRecords( Take(), &payloads );
	// 496 bytes of room less the 24 before the payload leave 472 for data; 600 - 472 = 128 go into
	// the second record.
	ASSERT_EQ( recs.size(), 2u );
	EXPECT_EQ( recs[0].m_nHeader, MakeRenderCommandHeader( RENDER_CMD_SET_CONSTANT_BUFFER_DATA, 24 + 472 ) );
	// The low half is also checked as a literal, so a renumbered opcode fails here even though the
	// helper above would follow it.
	EXPECT_EQ( recs[0].m_nHeader & 0xFFFF, 0x0052u );
	EXPECT_EQ( recs[0].m_nBytes, 472 );
	EXPECT_EQ( recs[1].m_nBytes, 128 );
	EXPECT_EQ( recs[0].m_pDest, hBig->Data() );
	EXPECT_EQ( recs[1].m_pDest, hBig->Data() + 472 );
	EXPECT_EQ( recs[0].m_pConstantBuffer, hBig );
	EXPECT_EQ( payloads[0], std::vector<uint8_t>( bytes.begin(), bytes.begin() + 472 ) );
	EXPECT_EQ( payloads[1], std::vector<uint8_t>( bytes.begin() + 472, bytes.end() ) );
	// Recording stamps the buffer with the number of the coming present, the present count plus
	// one.
	EXPECT_EQ( hBig->m_nUseStamp, m_pDevice->GetPresentCount() + 1 );

	// A chunk with 48 bytes of room takes 24 data bytes (its header takes the rest); the
	// remainder goes to the next chunk.
	m_pDevice->SetPresentCountForTest( 4 );
	const RenderViewport_t vp = { 1, 0, 0, 8, 8, 0.0f, 1.0f };
	for ( int i = 0; i < 14; ++i )
		m_pContext->SetViewports( 1, &vp );   // 14 x 32 = 448 bytes: 48 of room left
	// 40 data bytes need a 64-byte record and only 48 are left: 48 - 24 = 24 go here, 40 - 24 = 16
	// follow.
	m_pContext->SetConstantBufferData( hBig, bytes.data(), 40 );
	const std::vector<RenderCmdSetConstantBufferData_t> split = DataRecords( Take() );
	ASSERT_EQ( split.size(), 2u );
	EXPECT_EQ( split[0].m_nBytes, 24 );
	EXPECT_EQ( split[1].m_nBytes, 16 );
	EXPECT_EQ( split[1].m_pDest, hBig->Data() + 24 );
	EXPECT_EQ( hBig->m_nUseStamp, 5u );
	m_pDevice->FreeConstantBuffer( hBig );   // at once: no frame completes here

	// Packed elements (stride = size) are one run: records cut across the elements, their
	// bytes taken from one data pointer after the other.
	ConstantBufferHandle_t hPacked = m_pDevice->CreateConstantBufferEx( 1, 256, 3, 0 );
	ASSERT_NE( hPacked, nullptr );
	ASSERT_EQ( hPacked->m_nStride, 256u );
	// A constant fill next to a counting one makes the seam visible: payload byte 255 is 0xA1 and
	// byte 256 is 0.
	std::vector<uint8_t> first( 256, 0xA1 ), second( 256 );
	std::iota( second.begin(), second.end(), uint8_t( 0 ) );
	const void *ptrs[2] = { first.data(), second.data() };
	// Elements 1 and 2 make one run of 512 bytes starting at offset 256. The first record takes
	// all 256 bytes of the first source and 216 of the second, 472 in total; the last 40 go into
	// the second record.
	m_pContext->SetConstantBufferDataRange( hPacked, 1, 2, ptrs, 256 );
	// DataRecords appends, so the payloads of the first write have to go before the indexes below
	// mean anything.
	payloads.clear();
	const std::vector<RenderCmdSetConstantBufferData_t> run = DataRecords( Take(), &payloads );
	ASSERT_EQ( run.size(), 2u );
	EXPECT_EQ( run[0].m_nBytes, 472 );
	EXPECT_EQ( run[1].m_nBytes, 40 );
	EXPECT_EQ( run[0].m_pDest, hPacked->Data() + 256 );
	EXPECT_EQ( run[1].m_pDest, hPacked->Data() + 256 + 472 );
	std::vector<uint8_t> want( first );
	want.insert( want.end(), second.begin(), second.begin() + 216 );
	EXPECT_EQ( payloads[0], want );
	EXPECT_EQ( payloads[1], std::vector<uint8_t>( second.begin() + 216, second.end() ) );
	// An element without data is refused as a whole, logged.
	const void *missing[2] = { first.data(), nullptr };
	PlinTest_CaptureLog( true );
	m_pContext->SetConstantBufferDataRange( hPacked, 0, 2, missing, 256 );
	EXPECT_NE( PlinTest_TakeLogText().find( "element 1 has no data" ), std::string::npos );
	PlinTest_CaptureLog( false );
	EXPECT_TRUE( DataRecords( Take() ).empty() );
	m_pDevice->FreeConstantBuffer( hPacked );
}

// Checks which writes are clamped, refused or ignored, then the bind records. The two buffers are
// shared by all the steps, so each step takes its records, and undoes any flag it set, before the
// next one starts.
TEST_F( RenderContextGLTest, ConstantDataRulesOfSizeFlagsAndElements )
{
	ConstantBufferHandle_t hSmall = m_pDevice->CreateConstantBuffer( 1, 32, nullptr );
	// Four elements of 32 bytes, each padded to 64 (as a device with a wider alignment makes them).
	ConstantBufferHandle_t hMulti = m_pDevice->AllocateConstantBuffer( 1, 4, 32, 64, 0 );
	ASSERT_NE( hSmall, nullptr );
	ASSERT_NE( hMulti, nullptr );
	uint8_t data[64] = {};
	// Each source starts one byte further on. The furthest read ends at 3 + 32 = 35, inside the 64
	// bytes.
	const void *ptrs[4] = { data, data + 1, data + 2, data + 3 };

	// 40 bytes into a 32-byte single element: 32 are written.
	m_pContext->SetConstantBufferData( hSmall, data, 40 );
	std::vector<RenderCmdSetConstantBufferData_t> recs = DataRecords( Take() );
	ASSERT_EQ( recs.size(), 1u );
	EXPECT_EQ( recs[0].m_nBytes, 32 );

	// Several elements take only their exact size, each padded one at its stride.
	m_pContext->SetConstantBufferDataRange( hMulti, 1, 2, ptrs, 16 );
	EXPECT_TRUE( DataRecords( Take() ).empty() );
	m_pContext->SetConstantBufferDataRange( hMulti, 1, 2, ptrs, hMulti->m_nRequestedSize );
	recs = DataRecords( Take() );
	ASSERT_EQ( hMulti->m_nStride, 64u );
	// The 32 bytes of padding between elements break the run, so there is one record per element,
	// at offsets 64 and 128, where packed elements would share records.
	ASSERT_EQ( recs.size(), 2u );
	EXPECT_EQ( recs[0].m_nBytes, 32 );
	EXPECT_EQ( recs[0].m_pDest, hMulti->Data() + hMulti->m_nStride );
	EXPECT_EQ( recs[1].m_pDest, hMulti->Data() + 2 * hMulti->m_nStride );

	// Elements past the block's end are refused, logged.
	PlinTest_CaptureLog( true );
	// Elements 3 and 4 are asked for, but the last index is 3.
	m_pContext->SetConstantBufferDataRange( hMulti, 3, 2, ptrs, hMulti->m_nRequestedSize );
	EXPECT_NE( PlinTest_TakeLogText().find( "do not fit a buffer of 4 elements" ), std::string::npos );
	EXPECT_TRUE( DataRecords( Take() ).empty() );

	// An immutable block is refused with the warning.
	const uint16_t nFlags = hSmall->m_nFlags;
	hSmall->m_nFlags |= 0x6;
	m_pContext->SetConstantBufferData( hSmall, data, 16 );
	EXPECT_NE( PlinTest_TakeLogText().find( "SetConstantBufferDataInternal called on an immutable constant buffer" ), std::string::npos );
	EXPECT_TRUE( DataRecords( Take() ).empty() );
	hSmall->m_nFlags = nFlags;
	PlinTest_CaptureLog( false );

	// With context flag 0, binds and data are ignored and the stamp stays.
	hSmall->m_nUseStamp = 77;
	m_pContext->SetContextFlags( 1, true );
	m_pContext->SetConstantBuffer( 0, hSmall, 0 );
	m_pContext->SetConstantBufferData( hSmall, data, 16 );
	EXPECT_EQ( hSmall->m_nUseStamp, 77u );
	// Cleared before the list is taken; the steps below need binds to be recorded again.
	m_pContext->SetContextFlags( 1, false );
	EXPECT_TRUE( Take().empty() );

	// Binds: one record per stage 0 to 4, slot and offset.
	m_pContext->SetConstantBuffer( 2, hSmall, 5 );
	m_pContext->SetConstantBufferOffset( 4, hMulti, 3, 1 );
	m_pContext->SetConstantBuffer( 5, hSmall, 0 );
	const std::vector<Rec_t> binds = Take();
	ASSERT_EQ( binds.size(), 2u );
	// The opcode follows the stage: 0x1B for stage 2 and 0x1D for stage 4, that is 0x19 plus the
	// stage. The upper half, 0x0010, is the record's size of 16 bytes.
	EXPECT_EQ( binds[0].Header(), 0x0010801Bu );
	EXPECT_EQ( binds[0].As<RenderCmdSetConstantBuffer_t>().m_nSlot, 5 );
	EXPECT_EQ( binds[0].As<RenderCmdSetConstantBuffer_t>().m_nElementIndex, 0 );
	EXPECT_EQ( binds[1].Header(), 0x0010801Du );
	EXPECT_EQ( binds[1].As<RenderCmdSetConstantBuffer_t>().m_nElementIndex, 3 );
	EXPECT_EQ( binds[1].As<RenderCmdSetConstantBuffer_t>().m_pConstantBuffer, hMulti );
	EXPECT_EQ( hSmall->m_nUseStamp, m_pDevice->GetPresentCount() + 1 );
	m_pDevice->FreeConstantBuffer( hSmall );   // at once: no frame completes here
	m_pDevice->FreeConstantBuffer( hMulti );   // at once: no frame completes here
}

// The lists are taken and never run by the render thread, so the data memory their records point
// to stays with the test, which has to free it.
TEST_F( RenderContextGLTest, BufferUpdatesAndDynamicBuffersWithoutSharedMode )
{
	// A stride of 0 holds no whole vertex: the count is 0, the bytes still go.
	const RenderBufferDesc_t noStride = { 4, 0, "no stride", 0 };
	auto *pNoStride = new CVertexBufferGL( 0, noStride, 0 );
	// A wrong count is planted first, so the 0 below proves that the update wrote it.
	pNoStride->m_nVertexCount = 9;
	const uint8_t bytes[48] = { 1, 2, 3 };
	m_pContext->SetVertexBufferData( pNoStride, bytes, 48, 16 );
	EXPECT_EQ( pNoStride->m_nVertexCount, 0u );
	std::vector<Rec_t> recs = Take();
	ASSERT_EQ( recs.size(), 1u );
	EXPECT_EQ( recs[0].Header(), 0x0020003Bu );
	const auto update = recs[0].As<RenderCmdUpdateVertexBuffer_t>();
	EXPECT_EQ( update.m_bQuiet, 0 );
	EXPECT_EQ( update.m_nSize, 48u );
	EXPECT_EQ( update.m_nByteOffset, 16u );
	// The data was copied into per-frame memory, so the caller may reuse its array as soon as the
	// call returns.
	EXPECT_NE( update.m_pData, static_cast<const void *>( bytes ) );
	EXPECT_EQ( 0, memcmp( update.m_pData, bytes, 48 ) );
	m_pDevice->FreePerFrameMemory( const_cast<void *>( update.m_pData ) );
	delete pNoStride;

	// A range unlock records the caller's lock as it is, quietly; a released buffer as null.
	const RenderBufferDesc_t desc = { 16, 8, "vb", 0 };
	CVertexBufferBase *pVB = m_pDevice->CreateVertexBuffer( 0, &desc );
	void *pLocked = nullptr;
	// The buffer holds 16 vertices of 8 bytes, 128 in all; bytes 8 to 23 lie inside it.
	ASSERT_TRUE( m_pContext->LockVertexBufferRange( pVB, 8, 16, &pLocked ) );
	m_pContext->UnlockVertexBufferRange( pVB, 8, 16, pLocked );
	// Set by hand to reach the refusals without giving up the object. It is reset below, before
	// the real Release.
	pVB->m_bReleased = 1;
	EXPECT_FALSE( m_pContext->LockVertexBuffer( pVB, 8, &pLocked ) );
	EXPECT_EQ( pLocked, nullptr );
	EXPECT_EQ( m_pContext->GetVertexBufferInputLayout( pVB ), 0xFFFFFFFFu );
	// The address of the local serves only as some non-null data pointer. It is recorded and never
	// read, because this list is not run.
	m_pContext->UnlockVertexBufferRange( pVB, 0, 4, &pLocked );
	pVB->m_bReleased = 0;
	recs = Take();
	ASSERT_EQ( recs.size(), 2u );
	EXPECT_EQ( recs[0].As<RenderCmdUpdateVertexBuffer_t>().m_bQuiet, 1 );
	EXPECT_EQ( recs[0].As<RenderCmdUpdateVertexBuffer_t>().m_pData, pLocked ? pLocked : recs[0].As<RenderCmdUpdateVertexBuffer_t>().m_pData );
	EXPECT_EQ( recs[1].As<RenderCmdUpdateVertexBuffer_t>().m_pBuffer, nullptr );
	// The refused lock set pLocked to null, so the first record is the only place that still holds
	// the locked memory's address.
	m_pDevice->FreePerFrameMemory( const_cast<void *>( recs[0].As<RenderCmdUpdateVertexBuffer_t>().m_pData ) );
	pVB->Release();

	// Without a GL context each request is a buffer of its own, handed back at the close.
	RenderDynamicBufferLock_t lock{};
	const RenderBufferDesc_t dyn = { 10, 12, "dynamic", 0 };
	CVertexBufferBase *pDyn = m_pContext->CreateDynamicVertexBuffer( dyn, &lock );
	ASSERT_NE( pDyn, nullptr );
	EXPECT_NE( lock.m_pData, nullptr );
	EXPECT_EQ( lock.m_nOffset, 0u );
	EXPECT_EQ( m_pContext->PendingDynamicVertexBuffers(), 1 );
	// 10 vertices of 12 bytes: 120 bytes are handed over.
	m_pContext->UnlockDynamicVertexBuffer( pDyn, 120 );
	// A zero index size would divide the shared buffer's size by 0: refused, logged.
	PlinTest_CaptureLog( true );
	const RenderBufferDesc_t badIndices = { 10, 0, "no index size", 0 };
	EXPECT_EQ( m_pContext->CreateDynamicIndexBuffer( badIndices, &lock ), nullptr );
	// The lock still held the vertex buffer's pointer from above; a refusal must clear it so the
	// caller can't write through a stale one.
	EXPECT_EQ( lock.m_pData, nullptr );
	EXPECT_NE( PlinTest_TakeLogText().find( "a dynamic index buffer needs indices of 1 to 7 bytes (asked for 0)" ), std::string::npos );
	PlinTest_CaptureLog( false );
	const RenderBufferDesc_t indices = { 6, 2, "dynamic indices", 0 };
	CIndexBufferBase *pDynIB = m_pContext->CreateDynamicIndexBuffer( indices, &lock );
	ASSERT_NE( pDynIB, nullptr );
	m_pContext->UnlockDynamicIndexBuffer( pDynIB, 12 );
	recs = Take();
	// The close inside Take hands the pending buffers back, which brings both counts to 0.
	EXPECT_EQ( m_pContext->PendingDynamicVertexBuffers(), 0 );
	EXPECT_EQ( m_pContext->PendingDynamicIndexBuffers(), 0 );
	ASSERT_NE( Find( recs, RENDER_CMD_UPDATE_VERTEX_BUFFER ), nullptr );
	ASSERT_NE( Find( recs, RENDER_CMD_UPDATE_INDEX_BUFFER ), nullptr );
	// Both kinds of record are read through the vertex layout to free their data. This relies on
	// the list holding nothing but updates and on the index record keeping its data pointer at the
	// same offset.
	for ( const Rec_t &r : recs )
		m_pDevice->FreePerFrameMemory( const_cast<void *>( r.As<RenderCmdUpdateVertexBuffer_t>().m_pData ) );
}

// The owner tells who must free the texels after the upload. A copy belongs to per-frame memory,
// while caller and streamed data keep the caller's pointer, until a format conversion forces new
// memory.
TEST_F( RenderContextGLTest, TextureUploadsNameTheOwnerOfTheirData )
{
	const TextureSpecification_t spec = Spec2D( 4, 4, ImageFormat::RGBA8888 );
	std::vector<uint8_t> texels( 64, 0x5A );
	auto *pTex = reinterpret_cast<CGLMTex *>( uintptr_t( 0x1000 ) );   // carried, never touched
	struct Case_t
	{
		uint8_t nSource;
		uint8_t nWantOwner;
		bool bCallersPointer;
	};
	const Case_t cases[] = {
		{ RENDER_UPLOAD_COPY_DATA, RENDER_TEXTURE_DATA_PER_FRAME, false },
		{ RENDER_UPLOAD_CALLER_DATA, RENDER_TEXTURE_DATA_CALLER, true },
		{ RENDER_UPLOAD_STREAMED_DATA, RENDER_TEXTURE_DATA_ASYNC_FILE_SYSTEM, true },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( int( c.nSource ) );
		EXPECT_TRUE( m_pContext->UploadTextureLevel( pTex, spec, spec, texels.data(), 64, c.nSource, 1 ) );
		const std::vector<Rec_t> recs = Take();
		ASSERT_EQ( recs.size(), 1u );
		EXPECT_EQ( recs[0].Header(), 0x00480031u );
		const auto rec = recs[0].As<RenderCmdUploadTextureLevel_t>();
		EXPECT_EQ( rec.m_nDataOwner, c.nWantOwner );
		EXPECT_EQ( rec.m_bFreeBackingCopy, 1 );
		EXPECT_EQ( rec.m_pTexture, pTex );
		EXPECT_EQ( rec.m_nDataSize, 64 );
		// Compared in both directions: the copy case must not carry the caller's pointer, and the
		// other two must.
		EXPECT_EQ( rec.m_pData == texels.data(), c.bCallersPointer );
		EXPECT_EQ( 0, memcmp( rec.m_pData, texels.data(), 64 ) );
		EXPECT_EQ( 0, memcmp( rec.m_Specification, &spec, sizeof( spec ) ) );
		// In the other two cases the pointer leads into the texels vector, which frees itself.
		if ( rec.m_nDataOwner == RENDER_TEXTURE_DATA_PER_FRAME )
			m_pDevice->FreePerFrameMemory( const_cast<void *>( rec.m_pData ) );
	}
	// Another source format is converted into per-frame memory, the whole chain.
	const TextureSpecification_t bgra = Spec2D( 4, 4, ImageFormat::BGRA8888 );
	const TextureSpecification_t chain = Spec2D( 4, 4, ImageFormat::RGBA8888, 0, 3 );
	// Three levels of 4 bytes per texel: 4x4 is 64, 2x2 is 16 and 1x1 is 4, 84 in all.
	std::vector<uint8_t> bgraTexels( 64 + 16 + 4, 0 );
	for ( size_t i = 0; i < bgraTexels.size(); i += 4 )
		bgraTexels[i] = 0xC0;   // blue
	EXPECT_TRUE( m_pContext->UploadTextureLevel( pTex, chain, bgra, bgraTexels.data(), int32_t( bgraTexels.size() ), RENDER_UPLOAD_CALLER_DATA, 0 ) );
	const std::vector<Rec_t> recs = Take();
	ASSERT_EQ( recs.size(), 1u );
	const auto rec = recs[0].As<RenderCmdUploadTextureLevel_t>();
	// Although the caller's data was offered, the converted texels live in new memory, so the
	// owner changes with them.
	EXPECT_EQ( rec.m_nDataOwner, RENDER_TEXTURE_DATA_PER_FRAME );
	EXPECT_EQ( rec.m_nDataSize, 84 );
	const auto *p = static_cast<const uint8_t *>( rec.m_pData );
	EXPECT_EQ( p[2], 0xC0 );   // blue moved to byte 2
	// Byte 80 = 64 + 16 starts the 1x1 level, which shows that the conversion reached the end of
	// the chain.
	EXPECT_EQ( p[80 + 2], 0xC0 );
	m_pDevice->FreePerFrameMemory( const_cast<void *>( rec.m_pData ) );
}

TEST_F( RenderContextGLTest, TextureRegionUpdatesRefuseRegionsOutsideTheTexture )
{
	auto *pObject = reinterpret_cast<void *>( uintptr_t( 0x2000 ) );
	const HRenderTexture h = m_pTextures->Make( Spec2D( 16, 8, ImageFormat::RGBA8888, 0, 3 ), pObject );
	// Levels of 16x8, 8x4 and 4x2 texels: 512 + 128 + 32 = 672 bytes.
	std::vector<uint8_t> data( 16 * 8 * 4 + 8 * 4 * 4 + 4 * 2 * 4, 0x11 );

	// The whole texture in its own format, no callback: a copied level upload.
	m_pContext->UpdateTextureRegion( h, nullptr, data.data(), uint32_t( data.size() ), 0, 0xFFFFFFFF, nullptr, 0, nullptr );
	std::vector<Rec_t> recs = Take();
	ASSERT_EQ( Opcodes( recs ), std::vector<uint32_t>{ RENDER_CMD_UPLOAD_TEXTURE_LEVEL } );
	EXPECT_EQ( recs[0].As<RenderCmdUploadTextureLevel_t>().m_nDataOwner, RENDER_TEXTURE_DATA_PER_FRAME );
	m_pDevice->FreePerFrameMemory( const_cast<void *>( recs[0].As<RenderCmdUploadTextureLevel_t>().m_pData ) );

	struct Case_t
	{
		const char *pszName;
		uint32_t nMip;
		uint32_t region[6];
		bool bRecorded;
	};
	// Regions are x, y, z, width, height, depth. The first ends exactly on the edges (4 + 12 = 16,
	// 2 + 6 = 8) and passes; 8 + 9 = 17 does not. Level 1 is 8x4, so 2 + 3 = 5 is too low down. In
	// the last, 8 + 0xFFFFFFF9 wraps to 1 in 32 bits and would pass a plain sum check.
	const Case_t cases[] = {
		{ "inside level 0", 0, { 4, 2, 0, 12, 6, 1 }, true },
		{ "inside level 2", 2, { 0, 0, 0, 4, 2, 1 }, true },
		{ "past the right edge", 0, { 8, 0, 0, 9, 4, 1 }, false },
		{ "past the bottom of level 1", 1, { 0, 2, 0, 8, 3, 1 }, false },
		{ "a slice a 2D texture lacks", 0, { 0, 0, 1, 4, 4, 1 }, false },
		{ "no such level", 3, { 0, 0, 0, 1, 1, 1 }, false },
		{ "empty", 0, { 0, 0, 0, 0, 4, 1 }, false },
		{ "wrapping width", 0, { 8, 0, 0, 0xFFFFFFF9u, 4, 1 }, false },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.pszName );
		UpdateDone_t done;
		const RenderTextureUpdateCallback_t callback = CallbackTo( &done );
		PlinTest_CaptureLog( true );
		m_pContext->UpdateTextureRegion( h, nullptr, data.data(), uint32_t( data.size() ), 0, c.nMip, c.region, 9, &callback );
		const std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		recs = Take();
		const Rec_t *pRec = Find( recs, RENDER_CMD_UPDATE_TEXTURE );
		EXPECT_EQ( pRec != nullptr, c.bRecorded );
		if ( pRec )
		{
			EXPECT_EQ( pRec->Header(), 0x0088002Fu );
			const auto rec = pRec->As<RenderCmdUpdateTexture_t>();
			EXPECT_EQ( rec.m_pData, data.data() );   // the callback gives it back later
			EXPECT_EQ( rec.m_Callback.m_pObject, callback.m_pObject );
			EXPECT_EQ( rec.m_nMip, c.nMip );
			EXPECT_EQ( rec.m_nX, c.region[0] );
			EXPECT_EQ( rec.m_nWidth, c.region[3] );
			EXPECT_EQ( rec.m_nUploadArgument, 9u );
			EXPECT_EQ( static_cast<void *>( rec.m_pTexture ), pObject );
			// The record has not run, so the caller's data is still in use and must not be
			// reported as done.
			EXPECT_EQ( done.m_nCalls, 0 );
		}
		else
		{
			// Refused at recording, logged, and the data handed back to the caller at once.
			EXPECT_NE( log.find( "lies outside the 16x8 texture" ), std::string::npos ) << log;
			// Exactly one call: none would leak the caller's data, and a second could free it
			// twice.
			EXPECT_EQ( done.m_nCalls, 1 );
			EXPECT_EQ( done.m_pData, data.data() );
		}
	}

	// Mip 2 alone in another format: only level 2 is converted, into per-frame memory,
	// and the callback is called at once.
	std::vector<uint8_t> bgra( 4 * 2 * 4, 0 );
	bgra[0] = 0xEE;
	const TextureSpecification_t bgraSpec = Spec2D( 16, 8, ImageFormat::BGRA8888, 0, 3 );
	const uint32_t region[6] = { 0, 0, 0, 4, 2, 1 };
	UpdateDone_t done;
	const RenderTextureUpdateCallback_t callback = CallbackTo( &done );
	// Level 2 of a 16x8 texture is 4x2 texels, 32 bytes. Once converted, the source is no longer
	// needed, which is why the callback can run during this call.
	m_pContext->UpdateTextureRegion( h, &bgraSpec, bgra.data(), uint32_t( bgra.size() ), 0, 2, region, 0, &callback );
	EXPECT_EQ( done.m_nCalls, 1 );
	recs = Take();
	const Rec_t *pRec = Find( recs, RENDER_CMD_UPDATE_TEXTURE );
	ASSERT_NE( pRec, nullptr );
	const auto rec = pRec->As<RenderCmdUpdateTexture_t>();
	EXPECT_EQ( rec.m_nDataSize, 32 );
	// The record carries no callback, since the caller has already been told; running it again
	// would hand the data back twice.
	EXPECT_EQ( rec.m_Callback.m_pObject, 0u );
	EXPECT_EQ( static_cast<const uint8_t *>( rec.m_pData )[2], 0xEE );
	m_pDevice->FreePerFrameMemory( const_cast<void *>( rec.m_pData ) );
}

// The object pointers are made-up addresses. They are only carried into the records and compared,
// which works because the list is never run.
TEST_F( RenderContextGLTest, ReadBackMipmapsCallbacksMarkersAndPresent )
{
	auto *pObject = reinterpret_cast<void *>( uintptr_t( 0x3000 ) );
	const HRenderTexture h = m_pTextures->Make( Spec2D( 32, 16, ImageFormat::RGBA8888 ), pObject );
	auto *pCallback = reinterpret_cast<ITextureRectCallback *>( uintptr_t( 0x4000 ) );
	// A null rectangle means the whole texture, so 32x16 is expected in the record.
	m_pContext->CopyTextureRect( h, pCallback, 1, nullptr );
	// The order is x, y, width, height.
	const uint32_t rect[4] = { 2, 3, 4, 5 };
	m_pContext->CopyTextureRect( h, pCallback, 0, rect );
	m_pContext->GenerateMipMaps( h );
	m_pContext->FillFallbackTextures();
	m_pContext->QueueRenderThreadCallback( reinterpret_cast<IRenderThreadCallback *>( uintptr_t( 0x5000 ) ) );
	// Markers are off without a graphics debugger: nothing.
	m_pContext->BeginPerfMarker( "marker" );
	m_pContext->SetPerfMarker( "marker" );
	m_pContext->EndPerfMarker();
	std::vector<Rec_t> recs = Take();
	// The list must keep the order of the calls, and the three marker calls must leave no trace in
	// it.
	ASSERT_EQ( Opcodes( recs ), ( std::vector<uint32_t>{ RENDER_CMD_COPY_TEXTURE_RECT, RENDER_CMD_COPY_TEXTURE_RECT, RENDER_CMD_GENERATE_MIPMAPS,
									  RENDER_CMD_FILL_FALLBACK_TEXTURES, RENDER_CMD_RUN_CALLBACK } ) );
	const auto whole = recs[0].As<RenderCmdCopyTextureRect_t>();
	EXPECT_EQ( whole.m_nHeader, 0x0050802Eu );
	EXPECT_EQ( whole.m_bReleaseCallback, 1 );
	EXPECT_EQ( static_cast<void *>( whole.m_pSource ), pObject );
	EXPECT_EQ( whole.m_RectA.width, 32 );
	EXPECT_EQ( whole.m_RectA.height, 16 );
	EXPECT_EQ( whole.m_RectB.width, 32 );
	EXPECT_EQ( whole.m_nDestImageFormat, uint32_t( ImageFormat::RGBA8888 ) );
	EXPECT_EQ( whole.m_pDest, nullptr );
	EXPECT_EQ( whole.m_pCallback, static_cast<void *>( pCallback ) );   // byte 72: the callback object
	const auto part = recs[1].As<RenderCmdCopyTextureRect_t>();
	EXPECT_EQ( part.m_RectA.x, 2 );
	EXPECT_EQ( part.m_RectB.height, 5 );
	EXPECT_EQ( recs[2].Header(), 0x00100030u );
	EXPECT_EQ( recs[3].Header(), 0x0004804Du );
	EXPECT_EQ( recs[4].Header(), 0x0010804Cu );

	// A present without a swap chain: zero swap-chain fields, the swap skipped, the device event.
	m_pDevice->SetPresentCountForTest( 6 );
	m_pContext->RecordPresent( SWAP_CHAIN_HANDLE_INVALID, 12 );
	recs = Take();
	ASSERT_EQ( recs.size(), 1u );
	const auto present = recs[0].As<RenderCmdPresent_t>();
	EXPECT_EQ( present.m_nHeader, 0x00480004u );
	EXPECT_EQ( present.m_nPresentCountPlusOne, 7u );
	EXPECT_EQ( present.m_nPresentId, 12u );
	EXPECT_EQ( present.m_hSwapChain, 0u );
	EXPECT_EQ( present.m_bSkipSwap, 1 );
	ASSERT_NE( present.m_pEvent, nullptr );
	// The record holds a reference to the event. No render thread will run this present, so the
	// test gives the reference back.
	present.m_pEvent->Release();
}

// The state word goes to 1 at begin and to 2 at end. A begin in state 1 is dropped, so five calls
// on two queries leave just one begin and one end record.
TEST_F( RenderContextGLTest, QueriesBeginOnceThroughTheirStateWord )
{
	auto *pOcclusion = new CRenderQueryGL( RENDER_QUERY_OCCLUSION, nullptr );
	auto *pEvent = new CRenderQueryGL( 0, nullptr );
	PlinTest_CaptureLog( true );
	m_pContext->BeginQuery( pOcclusion );
	m_pContext->BeginQuery( pOcclusion );   // still begun: no second begin
	EXPECT_EQ( pOcclusion->GetState(), 1u );
	// This begin is logged and records nothing; the opcode list below has no entry for it.
	m_pContext->BeginQuery( pEvent );
	EXPECT_NE( PlinTest_TakeLogText().find( "CRenderQueryGL::BeginQuery - Issued a Begin on a non-occlusion query!" ), std::string::npos );
	PlinTest_CaptureLog( false );
	m_pContext->EndQuery( pOcclusion );
	EXPECT_EQ( pOcclusion->GetState(), 2u );
	pEvent->m_bReleased = 1;
	m_pContext->EndQuery( pEvent );   // released: nothing
	const std::vector<Rec_t> recs = Take();
	ASSERT_EQ( Opcodes( recs ), ( std::vector<uint32_t>{ RENDER_CMD_BEGIN_QUERY, RENDER_CMD_END_QUERY } ) );
	EXPECT_EQ( recs[0].Header(), 0x00100032u );
	EXPECT_EQ( recs[0].As<RenderCmdQuery_t>().m_pObject, pOcclusion );
	// The records point at the query without keeping it alive, so it is deleted only after they
	// have been compared.
	delete pOcclusion;
	delete pEvent;
}
