// Resource bases (buffer descriptions, data blocks, statistics) and the input-layout
// descriptor helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/plin0_testing.h"
#include "rendercore/inputlayoutdesc.h"
#include "rendercore/renderresource.h"
#include "test_rendercontext_fixture.h"
#include "tests/common/virtualslot.h"

using namespace rctest;

namespace
{
// The row is zeroed first because InputLayoutDesc_t::Matches compares whole rows, bytes after the
// name included. Stray stack bytes there would make equal rows differ. A name of 32 characters or
// more would be stored without a terminator.
RenderInputLayoutField_t Row( const char *pszName, int32_t nIndex, uint32_t nFormat, uint32_t nOffset, uint32_t nSlot )
{
	RenderInputLayoutField_t row;
	memset( &row, 0, sizeof( row ) );
	strncpy( reinterpret_cast<char *>( row.m_pSemanticName ), pszName, sizeof( row.m_pSemanticName ) );
	row.m_nSemanticIndex = nIndex;
	row.m_Format = nFormat;
	row.m_nOffset = nOffset;
	row.m_nSlot = nSlot;
	row.m_nSlotType = RENDER_SLOT_PER_VERTEX;
	return row;
}

// The two names have separate roles: a lookup searches by m_pSemantic and answers with the D3D
// name and index. Both are copied without a length check, so they must fit their arrays.
VsInputSignatureElement_t Element( const char *pszSemantic, const char *pszD3DName, uint32_t nIndex )
{
	VsInputSignatureElement_t e;
	memset( &e, 0, sizeof( e ) );
	strcpy( e.m_pSemantic, pszSemantic );
	strcpy( e.m_pD3DSemanticName, pszD3DName );
	e.m_nD3DSemanticIndex = nIndex;
	return e;
}
} // namespace

TEST( ResourceBaseLayout, SlotsAndTypeCodes )
{
	// Release is at slot 2, and both buffer classes put AllocateData and FreeData directly after
	// it, at 3 and 4. Inserting a virtual method before them would break callers that use the
	// table position.
	EXPECT_EQ( VirtualSlotOf( &CRenderResource::Release ), 2 );
	EXPECT_EQ( VirtualSlotOf( &CIndexBufferBase::AllocateData ), 3 );
	EXPECT_EQ( VirtualSlotOf( &CIndexBufferBase::FreeData ), 4 );
	EXPECT_EQ( VirtualSlotOf( &CVertexBufferBase::AllocateData ), 3 );
	EXPECT_EQ( VirtualSlotOf( &CVertexBufferBase::FreeData ), 4 );
	// Four elements of two bytes, a name and a hint. The hint is copied into the buffer, but
	// GetDebugName still answers "<unknown>" despite the name given here.
	RenderBufferDesc_t desc{ 4, 2, "ib", 0x99 };
	CIndexBufferBase ib( 0, desc );
	CVertexBufferBase vb( 0, desc );
	EXPECT_EQ( ib.m_nResourceType, 1 );
	EXPECT_EQ( vb.m_nResourceType, 0 );
	// No input layout is set at construction; -1 stands for that until SetInputLayout stores one.
	EXPECT_EQ( vb.m_nInputLayout, -1 );
	EXPECT_EQ( ib.m_nReleaseFrame, 0u );
	EXPECT_EQ( ib.m_bReleased, 0 );
	EXPECT_EQ( ib.m_nDescHint, 0x99u );
	EXPECT_STREQ( ib.GetDebugName(), "<unknown>" );
	EXPECT_STREQ( vb.GetDebugName(), "<unknown>" );
	// IsUsable takes the pointer as an argument, so it can answer false for null as well as for a
	// resource marked released.
	EXPECT_TRUE( CRenderResource::IsUsable( &vb ) );
	vb.m_bReleased = 1;
	EXPECT_FALSE( CRenderResource::IsUsable( &vb ) );
	EXPECT_FALSE( CRenderResource::IsUsable( nullptr ) );
}

TEST( ResourceBase, BufferSizesAndDataBlocks )
{
	// The byte size is count times element size, for example 3 x 12 = 36. In the last case 0x10000
	// x 0x10000 is 2^32, one more than 32 bits can hold, so the size is set to 0 and a message is
	// logged.
	struct Case
	{
		uint32_t nCount, nSize;
		uint32_t nByteSize;
		bool bBlock;
	} cases[] = {
		{ 0, 32, 0, false },        // no elements: no bytes, no block
		{ 3, 12, 36, true },
		{ 1, 1, 1, true },
		{ 0x10000, 0x10000, 0, false },   // a product that does not fit is refused
	};
	PlinTest_CaptureLog( true );
	for ( const Case &c : cases )
	{
		RenderBufferDesc_t desc{ c.nCount, c.nSize, nullptr, 0 };
		CVertexBufferBase vb( 0, desc );
		CIndexBufferBase ib( 0, desc );
		EXPECT_EQ( vb.m_nByteSize, c.nByteSize ) << c.nCount << "x" << c.nSize;
		EXPECT_EQ( ib.m_nByteSize, c.nByteSize );
		// The element size is kept as given even when the total is zero or was refused.
		EXPECT_EQ( vb.m_nStride, c.nSize );
		EXPECT_EQ( ib.m_nBytesPerIndex, c.nSize );
		// Passing the computed size on means that an empty or refused buffer asks for 0 bytes,
		// which must leave m_pData null.
		vb.AllocateData( vb.m_nByteSize );
		ib.AllocateData( ib.m_nByteSize );
		EXPECT_EQ( vb.m_pData != nullptr, c.bBlock );
		EXPECT_EQ( ib.m_pData != nullptr, c.bBlock );
		if ( vb.m_pData )
		{
			// Data blocks start on a 16-byte boundary.
			EXPECT_EQ( uintptr_t( vb.m_pData ) % 16, 0u );
			memset( vb.m_pData, 0xAB, vb.m_nByteSize );   // the whole block is usable
			memset( ib.m_pData, 0xCD, ib.m_nByteSize );
		}
	}
	EXPECT_NE( PlinTest_TakeLogText().find( "too large" ), std::string::npos );
	PlinTest_CaptureLog( false );

	// A second allocation replaces the block; freeing twice is harmless.
	RenderBufferDesc_t desc{ 8, 4, nullptr, 0 };
	CVertexBufferBase vb( 0, desc );
	vb.AllocateData( 32 );
	// The object owns one block at a time. Filling all 64 bytes afterwards checks that the block
	// is really the larger one and not the first one of 32.
	vb.AllocateData( 64 );
	memset( vb.m_pData, 1, 64 );
	vb.FreeData();
	// FreeData leaves the pointer null, so the second call finds nothing to free.
	vb.FreeData();
	EXPECT_EQ( vb.m_pData, nullptr );
}

TEST( ResourceBase, RecycledUsageGoesThroughTheDeviceLists )
{
	// The device is declared before the buffers and so destroyed after them, which keeps its lists
	// alive until the last block has been given back.
	CTestRenderDevice device( RENDER_QUEUE_INLINE );
	RenderBufferDesc_t desc{ 16, 4, nullptr, 0 };
	void *pFirst;
	{
		// The inner scope ends this buffer's life early: its destructor hands the 16 x 4 = 64 byte
		// block back, ready for the next buffer to pick up.
		CIndexBufferBase ib( RENDER_BUFFER_USAGE_RECYCLED, desc );
		ib.AllocateData( ib.m_nByteSize );
		ASSERT_NE( ib.m_pData, nullptr );
		pFirst = ib.m_pData;
	}   // given back to the index-buffer list
	CIndexBufferBase again( RENDER_BUFFER_USAGE_RECYCLED, desc );
	// Asks for 32 bytes and gets the same 64-byte block, so a recycled block may be larger than
	// the request.
	again.AllocateData( 32 );
	EXPECT_EQ( again.m_pData, pFirst );
	CVertexBufferBase vb( RENDER_BUFFER_USAGE_RECYCLED, desc );
	vb.AllocateData( 32 );
	EXPECT_NE( vb.m_pData, pFirst );   // the vertex-buffer list is another one
}

TEST( ResourceBase, SetInputLayoutNamesTheRows )
{
	CTestRenderDevice device( RENDER_QUEUE_INLINE );
	RenderInputLayoutField_t rows[2] = { Row( "position", 0, 2, 0, 0 ), Row( "texcoord", 1, 16, 12, 1 ) };
	RenderBufferDesc_t desc{ 1, 20, nullptr, 0 };
	CVertexBufferBase vb( 0, desc );
	// The layout is registered under a name built from the rows, each giving name, format, offset,
	// slot and semantic index, with nothing between one row and the next. The second row becomes
	// texcoord_16_12_1_1. The handle that comes back replaces the initial -1.
	vb.SetInputLayout( &device, 2, rows );
	EXPECT_EQ( vb.m_nInputLayout, 77 );
	EXPECT_EQ( device.m_LastLayoutName, "position_2_0_0_0texcoord_16_12_1_1" );
	EXPECT_EQ( device.m_nLastLayoutFieldCount, 2 );
}

TEST( ResourceBase, BufferStatistics )
{
	// The counters are shared by the whole process, so the checks work on differences from these
	// starting values.
	int32_t nVb = g_RenderBufferStats.m_nVertexBufferCount.load(), nVbBytes = g_RenderBufferStats.m_nVertexBufferBytes.load();
	int32_t nIb = g_RenderBufferStats.m_nIndexBufferCount.load(), nIbBytes = g_RenderBufferStats.m_nIndexBufferBytes.load();
	CountVertexBufferIn( 100 );
	CountVertexBufferIn( 28 );
	CountIndexBufferIn( 6 );
	// Takes one of the two vertex buffers out again, leaving a count of 2 - 1 = 1 and 128 - 100 =
	// 28 bytes.
	CountVertexBufferOut( 100 );
	EXPECT_EQ( g_RenderBufferStats.m_nVertexBufferCount.load(), nVb + 1 );
	EXPECT_EQ( g_RenderBufferStats.m_nVertexBufferBytes.load(), nVbBytes + 28 );
	EXPECT_EQ( g_RenderBufferStats.m_nIndexBufferCount.load(), nIb + 1 );
	EXPECT_EQ( g_RenderBufferStats.m_nIndexBufferBytes.load(), nIbBytes + 6 );
	// Balances the remaining buffers so that the shared counters end where they started.
	CountVertexBufferOut( 28 );
	CountIndexBufferOut( 6 );
}

TEST( InputLayoutDesc, MatchesWholeRowsAndKeys )
{
	RenderInputLayoutField_t rows[2] = { Row( "position", 0, 2, 0, 0 ), Row( "normal", 0, 2, 12, 0 ) };
	uint32_t nKey = 5;
	InputLayoutDesc_t desc;
	// Init copies the rows and starts the reference count at 1, so the caller's array need not
	// outlive the descriptor.
	desc.Init( 2, rows, &nKey );
	EXPECT_EQ( desc.m_nRefCount, 1 );
	EXPECT_NE( desc.GetFields(), rows );   // an owned copy

	RenderInputLayoutField_t padded[2];
	memcpy( padded, rows, sizeof( rows ) );
	// Byte 31 is the last of the name field, well past the end of "normal". The row still reads
	// the same as text but must not match, so whoever builds rows has to zero the unused bytes.
	padded[1].m_pSemanticName[31] = 'x';   // a byte that no named text covers
	uint32_t nOtherKey = 6;
	struct Case
	{
		const char *pszWhat;
		uint32_t n;
		const RenderInputLayoutField_t *pRows;
		const uint32_t *pKey;
		bool bMatch;
	} cases[] = {
		{ "same rows and key", 2, rows, &nKey, true },
		{ "other key", 2, rows, &nOtherKey, false },
		{ "fewer rows", 1, rows, &nKey, false },
		{ "a byte past the name differs", 2, padded, &nKey, false },
	};
	for ( const Case &c : cases )
		EXPECT_EQ( desc.Matches( c.n, c.pRows, c.pKey ), c.bMatch ) << c.pszWhat;

	// Release answers the count that is left: AddRef raises it from 1 to 2, and the two releases
	// answer 1 and then 0.
	desc.AddRef();
	EXPECT_EQ( desc.Release(), 1 );
	EXPECT_EQ( desc.Release(), 0 );
	desc.FreeFields();
	EXPECT_EQ( desc.GetFields(), nullptr );
	// Freeing again after the pointer has become null must do nothing.
	desc.FreeFields();

	// No rows and no key make a valid descriptor, which matches another empty request and uses no
	// slots.
	InputLayoutDesc_t empty;
	empty.Init( 0, nullptr, nullptr );
	EXPECT_TRUE( empty.Matches( 0, nullptr, nullptr ) );
	EXPECT_EQ( CountInputLayoutSlots( empty ), 0 );
	empty.FreeFields();
}

TEST( InputLayoutDesc, SlotRunsAreCountedAndRenumbered )
{
	// The slots are 3, 3, 5, 3. What is counted is runs of neighbouring rows with the same slot,
	// not distinct slots, so the last row starts a third run although slot 3 was seen before.
	RenderInputLayoutField_t rows[4] = { Row( "a", 0, 2, 0, 3 ), Row( "b", 0, 2, 12, 3 ), Row( "c", 0, 2, 0, 5 ),
		Row( "d", 0, 2, 0, 3 ) };
	InputLayoutDesc_t desc;
	desc.Init( 4, rows, nullptr );
	EXPECT_EQ( CountInputLayoutSlots( desc ), 3 );

	RenderInputLayoutField_t out[4];
	// Each run gets the next number from the base of 8: rows a and b share 8, c gets 9 and d gets
	// 10. Just the slot changes; the offsets are copied as they are.
	EXPECT_EQ( CopyInputLayoutFieldsRenumbered( desc, 4, out, 8 ), 4 );
	const uint32_t expected[4] = { 8, 8, 9, 10 };
	for ( int i = 0; i < 4; ++i )
	{
		EXPECT_EQ( out[i].m_nSlot, expected[i] ) << i;
		EXPECT_EQ( out[i].m_nOffset, rows[i].m_nOffset );
	}
	// The capacity bounds the copy.
	RenderInputLayoutField_t two[2];
	EXPECT_EQ( CopyInputLayoutFieldsRenumbered( desc, 2, two, 0 ), 2 );
	// With room for two rows only a and b are copied. Both belong to the first run, so both get
	// the base slot 0.
	EXPECT_EQ( two[1].m_nSlot, 0u );
	desc.FreeFields();
}

TEST( InputLayoutDesc, SignatureLookupIgnoresCase )
{
	VsInputSignature_t signature;
	// The order of the elements matters here. The third one matches "position" in exact case, but
	// the second is reached first and matches without regard to case, so it must be the one found.
	signature.m_elems.AddToTail( Element( "TEXCOORD", "TEXCOORD", 3 ) );
	signature.m_elems.AddToTail( Element( "POSITION", "SV_POSITION", 0 ) );
	signature.m_elems.AddToTail( Element( "position", "SECOND", 9 ) );
	const char *pszName = nullptr;
	uint32_t nIndex = 0;
	ASSERT_TRUE( FindVsInputSignatureElement( &pszName, &nIndex, "position", signature ) );
	EXPECT_STREQ( pszName, "SV_POSITION" );   // the first match wins
	EXPECT_EQ( nIndex, 0u );
	EXPECT_FALSE( FindVsInputSignatureElement( &pszName, &nIndex, "normal", signature ) );
}

TEST( InputLayoutDesc, LayoutNames )
{
	struct Case
	{
		std::vector<RenderInputLayoutField_t> rows;
		// This limit includes the terminator: with 9 bytes, the 8 letters of "position" fit and
		// the numbers after them are cut off.
		uint32_t nBufferSize;
		const char *pszExpected;
	} cases[] = {
		{ { Row( "position", 0, 2, 0, 0 ) }, 1024, "position_2_0_0_0" },
		{ { Row( "blend", -1, 28, 24, 1 ) }, 1024, "blend_28_24_1_-1" },
		{ { Row( "position", 0, 2, 0, 0 ), Row( "color", 0, 28, 12, 0 ) }, 1024, "position_2_0_0_0color_28_12_0_0" },
		{ { Row( "position", 0, 2, 0, 0 ) }, 9, "position" },   // within the buffer's size
	};
	for ( const Case &c : cases )
	{
		char buffer[1024] = {};
		// The size passed is the case's limit, which can be smaller than the real array, so the
		// cut-off case cannot write outside it.
		BuildInputLayoutName( c.nBufferSize, buffer, int32_t( c.rows.size() ), c.rows.data() );
		EXPECT_STREQ( buffer, c.pszExpected );
	}
	// A semantic name filling all 32 bytes without a terminator stays within them.
	RenderInputLayoutField_t full = Row( "", 0, 1, 2, 3 );
	// Overwrites the whole field, terminator included, so a reader that waited for a zero byte
	// would run on into the fields behind it. The name must come out as 32 letters followed by
	// format 1, offset 2, slot 3 and index 0.
	memset( full.m_pSemanticName, 'n', sizeof( full.m_pSemanticName ) );
	char buffer[1024] = {};
	BuildInputLayoutName( sizeof( buffer ), buffer, 1, &full );
	EXPECT_EQ( std::string( buffer ), std::string( 32, 'n' ) + "_1_2_3_0" );
}
