// The render-context base: its slots, the records it writes against the command set,
// the bound-state cache and its dirty bits (reset between lists), submission to the
// device or an owner, the flush and the present bookkeeping.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

#include "platform/testing/plin0_testing.h"
#include "rendercore/hardwareconfig.h"
#include "rendercore/renderutils.h"
#include "test_rendercontext_fixture.h"
#include "tests/common/virtualslot.h"

using namespace rctest;

namespace
{
// The hardware configuration with the given number of viewports.
void SetupViewportCaps( int nLevel )
{
	RenderAdapterRecord_t record;
	// Every capability not named below stays zero, so a test sees only the limits set here.
	memset( &record, 0, sizeof( record ) );
	record.m_Caps.m_Info.m_nMinDXSupportLevel = 90;
	record.m_Caps.m_Info.m_nMaxDXSupportLevel = 110;
	record.m_Caps.m_Info.m_nDXSupportLevel = 110;
	// The adapter offers 16 viewports whatever the level. The level passed to SetupHardwareCaps
	// decides how many are usable: ViewportsAreClampedToTheHardware stores 8 of 8 at level 110 but
	// 1 at level 95.
	record.m_Caps.m_nMaxViewports = 16;
	g_RenderHardwareConfig.SetupHardwareCaps( nLevel, record );
}

Record_t Bytes( std::initializer_list<uint8_t> bytes )
{
	return Record_t( bytes );
}

// Contexts take the current device when they are constructed, and the device is a member here, so
// it exists before the contexts in a test body and outlives them.
class RenderContext : public ::testing::Test
{
protected:
	// The state object caches have to exist before a test asks for common or default states, or
	// binds one by index.
	RenderContext() : m_Device( RENDER_QUEUE_THREADED ) { m_Device.CreateStateObjectCaches(); }

	// A context whose cache was reset and whose change marks were taken.
	void Settle( CRenderContextBase &context )
	{
		// The reset comes first because a freshly reset cache has its state marked for writing.
		// Clearing first would leave those marks standing, and the tests that expect exact dirty
		// bits would count them as their own.
		context.ResetStateCache();
		context.ClearDirtyBits( 0xFFFFFFFF );
		for ( int i = 0; i < RENDER_CONTEXT_STAGES; ++i )
			context.ClearChangedSamplers( i, 0xFFFFFFFF );
	}

	CTestRenderDevice m_Device;
};
} // namespace

TEST( RenderContextLayout, SlotsAreTheBackendsNumbers )
{
	// A slot is a method's position in the virtual table, so adding, removing or moving a virtual
	// method shifts the ones behind it. The rows are spread out to catch that: a method inserted
	// after GetTexelScaleFixed would leave 43 right but push Unused69 to 70. The methods
	// CRenderContextBase adds are checked from 98 on, behind the last interface slot checked, 95.
	struct Case
	{
		int nSlot;
		int nExpected;
	} cases[] = {
		{ VirtualSlotOf( &IRenderContext::ResetBoundState ), 0 },
		{ VirtualSlotOf( &IRenderContext::Submit ), 6 },
		{ VirtualSlotOf( &IRenderContext::UpdateTextureRegion ), 63 },
		{ VirtualSlotOf( &IRenderContext::ReleaseCommandList ), 7 },
		{ VirtualSlotOf( &IRenderContext::CloseCommandList ), 8 },
		{ VirtualSlotOf( &IRenderContext::AddCommandListCompletion ), 10 },
		{ VirtualSlotOf( &IRenderContext::SetViewports ), 12 },
		{ VirtualSlotOf( &IRenderContext::SetVertexShader ), 15 },
		{ VirtualSlotOf( &IRenderContext::SetShader ), 16 },
		{ VirtualSlotOf( &IRenderContext::SetPixelSamplerFilterAddress ), 20 },
		{ VirtualSlotOf( &IRenderContext::SetSamplerStates ), 23 },
		{ VirtualSlotOf( &IRenderContext::AllocateTransientConstantBuffer ), 26 },
		{ VirtualSlotOf( &IRenderContext::UploadConstantBuffer ), 27 },
		{ VirtualSlotOf( &IRenderContext::Unused30 ), 30 },
		{ VirtualSlotOf( &IRenderContext::SetBlendState ), 37 },
		{ VirtualSlotOf( &IRenderContext::SetDepthStencilStateByIndex ), 42 },
		{ VirtualSlotOf( &IRenderContext::GetTexelScaleFixed ), 43 },
		{ VirtualSlotOf( &IRenderContext::Unused69 ), 69 },
		{ VirtualSlotOf( &IRenderContext::Flush ), 75 },
		{ VirtualSlotOf( &IRenderContext::GetRenderDevice ), 78 },
		{ VirtualSlotOf( &IRenderContext::BeginQuery ), 84 },
		{ VirtualSlotOf( &IRenderContext::EndQuery ), 85 },
		{ VirtualSlotOf( &IRenderContext::SetContextFlags ), 86 },
		{ VirtualSlotOf( &IRenderContext::ReturnsZero ), 89 },
		{ VirtualSlotOf( &IRenderContext::Unused93 ), 93 },
		{ VirtualSlotOf( &IRenderContext::GetStreamBuilderCallback ), 95 },
		{ VirtualSlotOf( &CRenderContextBase::Present ), 98 },
		{ VirtualSlotOf( &CRenderContextBase::SetOwner ), 99 },
		{ VirtualSlotOf( &CRenderContextBase::ReturnsNull ), 100 },
		{ VirtualSlotOf( &CRenderContextBase::ResetForReuse ), 101 },
		{ VirtualSlotOf( &CRenderContextBase::Unused102 ), 102 },
		{ VirtualSlotOf( &CRenderContextBase::RecordPresent ), 103 },
		{ VirtualSlotOf( &CRenderContextBase::ResetStateCache ), 104 },
		{ VirtualSlotOf( &IRenderDevice::CreateInputLayout ), 23 },
		{ VirtualSlotOf( &IRenderDevice::CreateQuery ), 43 },
		{ VirtualSlotOf( &IRenderDevice::GetQueryData ), 44 },
		{ VirtualSlotOf( &IRenderDevice::DestroyQuery ), 45 },
		{ VirtualSlotOf( &IRenderDevice::GetRenderContext ), 46 },
	};
	// The rows carry no names, so the index in the message is what identifies the one that failed.
	for ( size_t i = 0; i < ARRAYSIZE( cases ); ++i )
		EXPECT_EQ( cases[i].nSlot, cases[i].nExpected ) << "case " << i;
}

TEST_F( RenderContext, ConstructionDefaults )
{
	m_Device.SetPresentCount( 41 );
	// The count is compared with its value before construction. The inner scope then ends the
	// context, so the last check sees that its destructor took it off the count again.
	int nLive = m_Device.LiveRenderContextCount();
	{
		CTestContext context;
		EXPECT_EQ( m_Device.LiveRenderContextCount(), nLive + 1 );
		// The stamp is the present count plus one: 41 presents done, so the context belongs to
		// frame 42.
		EXPECT_EQ( context.GetFrameStamp(), 42u );
		// A new context has nothing marked, unlike one that has just submitted a list, which
		// StateCacheIsResetBetweenLists finds with 0x7FFFFF.
		EXPECT_EQ( context.GetDirtyBits(), 0u );
		EXPECT_EQ( context.GetRenderDevice(), static_cast<IRenderDevice *>( &m_Device ) );
		EXPECT_EQ( context.GetStreamBuilderCallback(), static_cast<IStreamBuilderCallback<CCommandStream> *>( &context ) );
		const uint8_t expectedDefault[12] = { 0xFF, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xA3, 0x00, 0x00 };
		for ( int nStage = 0; nStage < RENDER_CONTEXT_STAGES; ++nStage )
		{
			// Construction leaves the mark at 15, the last valid slot. A state cache reset puts it
			// at -1, so tests that count slots from none must call Settle first.
			EXPECT_EQ( context.GetSamplerHighWater( nStage ), 15 );
			EXPECT_EQ( memcmp( &context.GetSamplerDesc( nStage, 15 ), expectedDefault, 12 ), 0 ) << nStage;
		}
		RenderViewport_t viewport;
		for ( int i = 0; i < RENDER_CONTEXT_VIEWPORTS; ++i )
		{
			// The fill pattern shows that GetViewport writes the fields itself: one left alone
			// would read 0xCCCCCCCC, neither version 1 nor width 0.
			memset( &viewport, 0xCC, sizeof( viewport ) );
			context.GetViewport( &viewport, i );
			EXPECT_EQ( viewport.m_nVersion, 1u );
			EXPECT_EQ( viewport.m_nWidth, 0 );
		}
		EXPECT_EQ( context.ReturnsZero(), 0 );
		EXPECT_EQ( context.ReturnsNull(), nullptr );
	}
	EXPECT_EQ( m_Device.LiveRenderContextCount(), nLive );
}

// The records of the base, walked byte for byte: upload constant buffer, present, and
// the flush's signal (taken from the submitted list).
TEST_F( RenderContext, RecordsMatchTheCommandSet )
{
	m_Device.SetPresentCount( 6 );
	CTestContext context;
	// The address leads nowhere and differs in each byte, so a wrong byte order or a cut pointer
	// shows in the record. The list holding it is closed and disposed of, not submitted.
	auto *pBlock = reinterpret_cast<ConstantBufferBlock_t *>( uintptr_t( 0x1122334455667788ull ) );
	context.UploadConstantBuffer( pBlock );
	context.RecordPresent( SWAP_CHAIN_HANDLE_INVALID, 0xA1B2C3D4 );
	CCommandStream *pList = context.CloseCommandList();
	ASSERT_NE( pList, nullptr );
	std::vector<Record_t> records = RecordsOf( pList );
	ASSERT_EQ( records.size(), 2u );

	// The header is little-endian: 08 00 10 00 reads 0x00100008, with the record's size, 0x10 = 16
	// bytes, in the high half and the kind of record in the low half. The present record below
	// follows the same rule with 0x18 = 24 bytes and kind 4.
	EXPECT_EQ( records[0], Bytes( { 0x08, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11 } ) );

	// {header 0x00180004; present count + 1; present id; 4 unused; the device event}.
	ASSERT_EQ( records[1].size(), 24u );
	CDeviceEvent *pEvent;
	// The event is created while recording, so its address cannot be written into the table. It is
	// read from the record, checked for null and appended to the expected bytes, which lets the
	// other 16 bytes be compared exactly.
	memcpy( &pEvent, records[1].data() + 16, 8 );
	ASSERT_NE( pEvent, nullptr );
	Record_t expected = Bytes( { 0x04, 0x00, 0x18, 0x00, 7, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 0, 0, 0, 0 } );
	AppendBytes( expected, pEvent );
	EXPECT_EQ( records[1], expected );
	pEvent->Release();   // the reference the render thread would drop
	DisposeList( pList );

	// Capturing is on only around the flush, so the one list captured must be the flush's own,
	// holding nothing but its signal.
	m_Device.m_bCapture = true;
	ASSERT_TRUE( context.Flush() );
	m_Device.m_bCapture = false;
	ASSERT_EQ( m_Device.m_Captured.size(), 1u );
	ASSERT_EQ( m_Device.m_Captured[0].size(), 1u );
	const Record_t &signal = m_Device.m_Captured[0][0];
	ASSERT_EQ( signal.size(), 16u );
	EXPECT_EQ( Record_t( signal.begin(), signal.begin() + 8 ), Bytes( { 0x06, 0x00, 0x10, 0x00, 0, 0, 0, 0 } ) );
	// The second half of the signal differs from run to run, so it only has to be nonzero, while
	// the first eight bytes are compared exactly.
	uint64_t nEventWord;
	memcpy( &nEventWord, signal.data() + 8, 8 );
	EXPECT_NE( nEventWord, 0u );
}

TEST_F( RenderContext, StateCacheIsResetBetweenLists )
{
	// A context takes over the device's flags. 0x10 is set here so that it can be told apart from
	// the context's own flag 0x1: together they read 0x11, and after the list is submitted only
	// 0x10 is left.
	m_Device.SetDeviceFlags( 0x10, true );
	CTestContext context;
	Settle( context );
	EXPECT_EQ( context.GetRasterizerObject(), m_Device.GetCommonRasterizerState( 0 ) );
	uint32_t nRef = 0;
	EXPECT_EQ( context.GetDepthStencilObject(), m_Device.GetCommonDepthStencilState( 1, &nRef ) );
	EXPECT_EQ( context.GetStencilRef(), nRef );
	EXPECT_EQ( context.GetBlendObject(), m_Device.GetCommonBlendState( 0 ) );
	EXPECT_EQ( context.GetSampleMask(), 0xFFFFFFFFu );

	// Dirty every piece of state in the first list.
	SetupViewportCaps( 110 );
	// Two viewports need a hardware level that allows more than one, which is why the caps are set
	// up first. Otherwise the count would be clamped and the check for 2 would fail.
	RenderViewport_t viewports[2] = { { 1, 0, 0, 64, 32, 0.0f, 1.0f }, { 1, 1, 2, 3, 4, 0.0f, 1.0f } };
	context.SetViewports( 2, viewports );
	RenderSamplerDesc_t desc{};
	context.SetSamplerState( 4, &desc, 3 );
	const float factor[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
	context.SetBlendStateByIndex( 2, factor );
	context.SetRasterizerStateByIndex( 1 );
	context.SetFlipFrontFace( true );
	context.SetTessellationPatchState( 1, 3 );
	context.SetDepthStencilStateOverride( m_Device.GetDefaultDepthStencilState(), 7 );
	context.SetContextFlags( 0x1, true );
	// Submit does nothing when no list was begun, so a record is written to make sure there is a
	// list whose end resets the cache.
	context.UploadConstantBuffer( nullptr );
	EXPECT_EQ( context.GetViewportCount(), 2u );
	EXPECT_EQ( context.GetContextFlags(), 0x11u );

	context.Submit();
	EXPECT_TRUE( m_Device.SyncWithRenderThread() );

	// The next list starts from the defaults with everything marked for writing.
	EXPECT_EQ( context.GetDirtyBits(), 0x7FFFFFu );
	EXPECT_EQ( context.GetContextFlags(), 0x10u );
	EXPECT_EQ( context.GetViewportCount(), 0u );
	EXPECT_FALSE( context.GetFlipFrontFace() );
	EXPECT_EQ( context.GetTessellationOn(), 0 );
	EXPECT_EQ( context.GetControlPoints(), 0u );
	EXPECT_EQ( context.GetRasterizerObject(), m_Device.GetCommonRasterizerState( 0 ) );
	EXPECT_EQ( context.GetBlendObject(), m_Device.GetCommonBlendState( 0 ) );
	// Components 0 and 3 were 0.25 and 1.0 in the first list, so zeros here can only come from the
	// reset.
	EXPECT_EQ( context.GetBlendFactor()[0], 0.0f );
	EXPECT_EQ( context.GetBlendFactor()[3], 0.0f );
	for ( int nStage = 0; nStage < RENDER_CONTEXT_STAGES; ++nStage )
	{
		// -1 means that no slot of the stage has been used in this list. The changed mask is full
		// at the same time, so whatever is bound next gets written out.
		EXPECT_EQ( context.GetSamplerHighWater( nStage ), -1 );
		EXPECT_EQ( context.GetChangedSamplers( nStage ), 0xFFFFFFFFu );
	}
	// Stage 3, slot 4 is the sampler the first list replaced with an empty description.
	EXPECT_EQ( memcmp( &context.GetSamplerDesc( 3, 4 ), &DefaultSamplerDesc(), 12 ), 0 );
	// The override is gone: a depth-stencil state set now is taken as given.
	context.ClearDirtyBits( 0xFFFFFFFF );
	const DepthStencilStateEntry_t *pEntry = m_Device.GetDefaultDepthStencilState();
	context.SetDepthStencilState( pEntry, 3 );
	// The reference is what tells the two outcomes apart. The override used this same default
	// entry, so the object would match either way, but a surviving override would give 7 instead
	// of 3.
	EXPECT_EQ( context.GetStencilRef(), 3u );
	EXPECT_EQ( context.GetDepthStencilObject(), pEntry->m_Data );
	m_Device.SetDeviceFlags( 0x10, false );
}

TEST_F( RenderContext, SamplerChangesAndTheirDirtyBits )
{
	CTestContext context;
	RenderSamplerDesc_t other{};
	other.m_nBorderColor = 0xFF00FF00;
	// One row is one call and the state expected after it. The high-water mark is the highest slot
	// set, nChanged has one bit per slot (slot 1 is 0x2), and nDirty has one bit per stage. A
	// risen mark makes the stage dirty even when no description changed, as more slots then have
	// to be written.
	struct Step
	{
		const char *pszWhat;
		int nStage, nFirst, nCount;
		const RenderSamplerDesc_t *pDesc;
		int32_t nHighWater;
		uint32_t nChanged;
		uint32_t nDirty;
	} steps[] = {
		// The bound description again: no change, but the high-water mark rises.
		{ "same desc raises the mark", 2, 3, 1, &DefaultSamplerDesc(), 3, 0x0, RenderDirtySamplers( 2 ) },
		{ "same desc below the mark", 2, 1, 1, &DefaultSamplerDesc(), 3, 0x0, 0 },
		{ "new desc below the mark", 2, 1, 1, &other, 3, 0x2, RenderDirtySamplers( 2 ) },
		{ "a run raises to its last slot", 2, 4, 3, &DefaultSamplerDesc(), 6, 0x0, RenderDirtySamplers( 2 ) },
		{ "the sixth stage has its bit", 5, 0, 1, &other, 0, 0x1, RenderDirtySamplers( 5 ) },
		{ "slot out of range is ignored", 1, 16, 1, &other, -1, 0x0, 0 },
	};
	PlinTest_CaptureLog( true );
	for ( const Step &step : steps )
	{
		// Each row starts from a settled context and replays the earlier rows of its own stage, so
		// the expected marks build up. The run from slot 4 with three entries ends at 4 + 3 - 1 =
		// 6, above the 3 left by the first row.
		Settle( context );
		for ( const Step &earlier : steps )
		{
			if ( &earlier == &step )
				break;
			if ( earlier.nStage == step.nStage )
				for ( int i = 0; i < earlier.nCount; ++i )
					context.SetSamplerState( earlier.nFirst + i, earlier.pDesc, earlier.nStage );
		}
		// The replay leaves marks of its own. They are cleared here so that the checks below see
		// only what this row's call did.
		context.ClearDirtyBits( 0xFFFFFFFF );
		context.ClearChangedSamplers( step.nStage, 0xFFFFFFFF );
		std::vector<RenderSamplerDesc_t> descs( size_t( step.nCount ), *step.pDesc );
		// Single entries go through SetSamplerState and runs through SetSamplerStates, so both
		// setters are held to the same rules.
		if ( step.nCount == 1 )
			context.SetSamplerState( step.nFirst, step.pDesc, step.nStage );
		else
			context.SetSamplerStates( step.nFirst, step.nCount, descs.data(), step.nStage );
		EXPECT_EQ( context.GetSamplerHighWater( step.nStage ), step.nHighWater ) << step.pszWhat;
		EXPECT_EQ( context.GetChangedSamplers( step.nStage ), step.nChanged ) << step.pszWhat;
		EXPECT_EQ( context.GetDirtyBits(), step.nDirty ) << step.pszWhat;
	}
	EXPECT_NE( PlinTest_TakeLogText().find( "out of range" ), std::string::npos );

	// A run whose end lies past every slot, however long it claims to be, is ignored whole.
	Settle( context );
	for ( int nCount : { 2, 1000, std::numeric_limits<int>::max() } )
	{
		// Only one description stands behind the pointer, so the run has to be refused before its
		// entries are read. With the largest count, 15 + 2147483647 does not fit in an int, so a
		// range check that simply adds the two would go wrong.
		context.SetSamplerStates( 15, nCount, &other, 0 );
		EXPECT_EQ( context.GetSamplerHighWater( 0 ), -1 ) << nCount;
		EXPECT_EQ( context.GetDirtyBits(), 0u ) << nCount;
		EXPECT_NE( PlinTest_TakeLogText().find( "out of range" ), std::string::npos ) << nCount;
	}
	PlinTest_CaptureLog( false );
}

TEST_F( RenderContext, FilterAddressSettersEditTheDescription )
{
	CTestContext context;
	Settle( context );
	// The setter edits the description already bound to the slot: filter, three address modes and
	// comparison change, while the border colour checked below keeps its default.
	context.SetPixelSamplerFilterAddress( 2, 0x15, 1, 2, 3, 4 );
	const RenderSamplerDesc_t &desc = context.GetSamplerDesc( 0, 2 );
	EXPECT_EQ( desc.Filter(), 0x15u );
	EXPECT_EQ( desc.AddressU(), 1u );
	EXPECT_EQ( desc.AddressV(), 2u );
	EXPECT_EQ( desc.AddressW(), 3u );
	EXPECT_EQ( desc.MaxAnisotropyLog2(), 0u );
	EXPECT_EQ( desc.ComparisonFunc(), 4u );
	EXPECT_EQ( desc.m_nFlags & 0x80, 0x80 );   // anisotropy from the quality default
	EXPECT_EQ( desc.m_nBorderColor, DefaultSamplerDesc().m_nBorderColor );
	// Slot 2 gives 1 << 2 = 0x4 in the stage's changed mask, and the pixel samplers, stage 0, own
	// dirty bit 64.
	EXPECT_EQ( context.GetChangedSamplers( 0 ), 0x4u );
	EXPECT_EQ( context.GetDirtyBits(), 64u );
	EXPECT_EQ( context.GetSamplerHighWater( 0 ), 2 );

	// The same edit again changes nothing.
	context.ClearDirtyBits( 0xFFFFFFFF );
	context.ClearChangedSamplers( 0, 0xFFFFFFFF );
	context.SetPixelSamplerFilterAddress( 2, 0x15, 1, 2, 3, 4 );
	EXPECT_EQ( context.GetDirtyBits(), 0u );
	EXPECT_EQ( context.GetChangedSamplers( 0 ), 0u );

	// Vertex samplers are stage 1, with dirty bit 512. The marks were cleared before the repeated
	// edit and it added none, so the exact comparison holds.
	context.SetVertexSamplerFilterAddress( 0, 0xFF, 0, 0, 0, 0 );
	EXPECT_EQ( context.GetDirtyBits(), 512u );
	EXPECT_EQ( context.GetChangedSamplers( 1 ), 0x1u );
}

// A factor is a change unless all four components equal the current ones and all four
// current ones are finite: a NaN on either side always counts as a change.
TEST_F( RenderContext, BlendFactorChanges )
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	// Infinity equals itself, so that row is a change only through the test for finite values,
	// whereas NaN already fails the comparison. Passing no factor leaves the factor out of the
	// decision, so even a current NaN marks nothing.
	struct Case
	{
		const char *pszWhat;
		float current[4];
		bool bNullFactor;
		float next[4];
		bool bDirty;
	} cases[] = {
		{ "equal finite", { 0.5f, 0.5f, 0.5f, 0.5f }, false, { 0.5f, 0.5f, 0.5f, 0.5f }, false },
		{ "one component differs", { 0.5f, 0.5f, 0.5f, 0.5f }, false, { 0.5f, 0.5f, 0.5f, 0.25f }, true },
		{ "new NaN", { 0.5f, 0.5f, 0.5f, 0.5f }, false, { 0.5f, nan, 0.5f, 0.5f }, true },
		{ "current NaN, same again", { nan, 0.0f, 0.0f, 0.0f }, false, { nan, 0.0f, 0.0f, 0.0f }, true },
		{ "current infinite, same again", { inf, 0.0f, 0.0f, 0.0f }, false, { inf, 0.0f, 0.0f, 0.0f }, true },
		{ "no factor given", { nan, 0.0f, 0.0f, 0.0f }, true, {}, false },
	};
	CTestContext context;
	const BlendStateEntry_t *pEntry = m_Device.GetDefaultBlendState();
	for ( const Case &c : cases )
	{
		// The first call only puts the current factor in place, and its marks are cleared. The
		// second repeats the object and the sample mask, which leaves the factor as the only
		// possible cause of a dirty bit.
		context.SetBlendState( pEntry, c.current, 0xFFFFFFFF );
		context.ClearDirtyBits( 0xFFFFFFFF );
		context.SetBlendState( pEntry, c.bNullFactor ? nullptr : c.next, 0xFFFFFFFF );
		EXPECT_EQ( context.GetDirtyBits() == RENDER_DIRTY_BLEND, c.bDirty ) << c.pszWhat;
	}
	// Object and sample mask changes are changes of their own.
	context.SetBlendState( pEntry, nullptr, 0xFFFFFFFF );
	context.ClearDirtyBits( 0xFFFFFFFF );
	context.SetBlendState( pEntry, nullptr, 0x0000FFFF );
	EXPECT_EQ( context.GetDirtyBits(), uint32_t( RENDER_DIRTY_BLEND ) );
	EXPECT_EQ( context.GetSampleMask(), 0x0000FFFFu );
}

TEST_F( RenderContext, DepthStencilOverride )
{
	CTestContext context;
	Settle( context );
	RenderDepthStencilStateDesc_t descA{}, descB{};
	// The two descriptions must lead to different objects, or the checks could not tell the
	// override from the state passed in.
	descA.m_nBits = 0x1234;
	descB.m_nBits = 0x5678;
	const DepthStencilStateEntry_t *pA = context.FindOrCreateDepthStencilState( descA );
	const DepthStencilStateEntry_t *pB = context.FindOrCreateDepthStencilState( descB );
	ASSERT_TRUE( pA && pB && pA->m_Data != pB->m_Data );

	context.SetDepthStencilStateOverride( pB, 9 );
	EXPECT_EQ( context.GetDirtyBits(), 0u );   // setting the override marks nothing
	context.SetDepthStencilState( pA, 5 );
	// The override replaces both parts of the call: the caller passed the first state with
	// reference 5, and the cache holds the second with reference 9.
	EXPECT_EQ( context.GetDepthStencilObject(), pB->m_Data );
	EXPECT_EQ( context.GetStencilRef(), 9u );
	EXPECT_EQ( context.GetDirtyBits(), uint32_t( RENDER_DIRTY_DEPTH_STENCIL ) );

	// By index ignores the override.
	context.SetDepthStencilStateByIndex( 3 );
	uint32_t nRef = 0;
	EXPECT_EQ( context.GetDepthStencilObject(), m_Device.GetCommonDepthStencilState( 3, &nRef ) );

	// Unchanged object and reference: no new dirty bit.
	context.SetDepthStencilState( pA, 5 );
	// The override is still active, so both calls resolve to the override's object and reference
	// 9. The first moves away from common state 3 and its mark is cleared; the second finds
	// nothing to change.
	context.ClearDirtyBits( 0xFFFFFFFF );
	context.SetDepthStencilState( pA, 5 );
	EXPECT_EQ( context.GetDirtyBits(), 0u );

	// Resetting the bound state removes the override and binds the default.
	context.ResetBoundState( 0x100 );
	// Bit 0x100 of the reset mask stands for the depth-stencil state.
	EXPECT_EQ( context.GetDepthStencilObject(), m_Device.GetDefaultDepthStencilState()->m_Data );
	EXPECT_EQ( context.GetStencilRef(), 0u );
	context.SetDepthStencilState( pA, 2 );
	EXPECT_EQ( context.GetDepthStencilObject(), pA->m_Data );

	// Out-of-range common indices leave the state alone.
	PlinTest_CaptureLog( true );
	context.SetDepthStencilStateByIndex( 11 );
	context.SetRasterizerStateByIndex( -1 );
	// 7 is the first index past the common blend states: 0 to 6 are valid, the range the recording
	// threads walk with i % 7.
	context.SetBlendStateByIndex( 7, nullptr );
	EXPECT_EQ( context.GetDepthStencilObject(), pA->m_Data );
	PlinTest_CaptureLog( false );
}

TEST_F( RenderContext, ResetBoundStateCallsTheBackend )
{
	CTestContext context;
	// The six low bits select the shader stages and are worked through in ascending order. Bit 1
	// is the vertex shader, which has a backend call of its own, so it shows up as "vs" between
	// stages 0 and 2.
	context.ResetBoundState( 0x3F );
	EXPECT_EQ( context.m_Calls, ( std::vector<std::string>{ "shader 0 0", "vs 0 4294967295 0", "shader 2 0", "shader 3 0",
									"shader 4 0", "shader 5 0" } ) );

	context.SetTessellationPatchState( 1, 4 );
	context.SetRasterizerStateByIndex( 2 );
	// 0x680 is 0x80 for the rasterizer, 0x200 for blend and 0x400 for tessellation. None of the
	// six shader bits is in it, so the number of backend calls stays at 6.
	context.ResetBoundState( 0x680 );
	EXPECT_EQ( context.GetRasterizerObject(), m_Device.GetDefaultRasterizerState()->m_Data );
	EXPECT_EQ( context.GetBlendObject(), m_Device.GetDefaultBlendState()->m_Data );
	EXPECT_EQ( context.GetSampleMask(), 0xFFFFFFFFu );
	EXPECT_EQ( context.GetTessellationOn(), 0 );
	EXPECT_EQ( context.m_Calls.size(), 6u );
}

TEST_F( RenderContext, ViewportsAreClampedToTheHardware )
{
	CTestContext context;
	RenderViewport_t viewports[8];
	// The width carries the index, so the last stored viewport can be recognised: 17 when all
	// eight are kept, 10 when only the first is.
	for ( int i = 0; i < 8; ++i )
		viewports[i] = { 1, i, 0, 10 + i, 20, 0.0f, 1.0f };
	struct Case
	{
		int nLevel;
		uint32_t nStored;
	} cases[] = { { 110, 8 }, { 95, 1 } };
	// Both cases use the same context, so the second also shows that a clamped call replaces the
	// earlier count of 8 and does not leave it standing.
	for ( const Case &c : cases )
	{
		SetupViewportCaps( c.nLevel );
		context.SetViewports( 8, viewports );
		EXPECT_EQ( context.GetViewportCount(), c.nStored ) << c.nLevel;
		RenderViewport_t last;
		context.GetViewport( &last, int( c.nStored ) - 1 );
		EXPECT_EQ( last.m_nWidth, 10 + int( c.nStored ) - 1 );
	}
}

TEST( RenderContextTexelScale, VerticalIsHalfTheHorizontalNumerator )
{
	// The results are 65536 / w and 32768 / h in signed integer division: 65536 / 3 = 21845, 32768
	// / 7 = 4681, and 65536 / -2 = -32768 is returned in an unsigned output. A size of 0 gives the
	// same result as 1, so nothing is divided by zero.
	struct Case
	{
		int32_t w, h;
		uint32_t x, y;
	} cases[] = {
		{ 0, 0, 65536, 32768 },
		{ 1, 1, 65536, 32768 },
		{ 256, 256, 256, 128 },
		{ 3, 7, 21845, 4681 },
		{ -2, -4, uint32_t( -32768 ), uint32_t( -8192 ) },
	};
	CTestContext context;
	for ( const Case &c : cases )
	{
		uint32_t x = 0, y = 0;
		context.GetTexelScaleFixed( c.w, c.h, &x, &y );
		EXPECT_EQ( x, c.x ) << c.w << "x" << c.h;
		EXPECT_EQ( y, c.y ) << c.w << "x" << c.h;
	}
	uint32_t y = 0;
	context.GetTexelScaleFixed( 8, 8, nullptr, &y );   // each output only when asked for
	EXPECT_EQ( y, 4096u );
}

TEST_F( RenderContext, TransientConstantBuffersComeFromTheirSizeClass )
{
	CTestContext context;
	// A size is rounded up to a multiple of 16 and then to the next class: 40 becomes 48, which
	// needs 16 << 2 = 64 bytes. 0 still gets the smallest class, and 8192 is exactly 16 << 9.
	struct Case
	{
		uint32_t nSize;
		uint32_t nClassBytes;   // 16 << the class of the size rounded up to 16
	} cases[] = { { 0, 16 }, { 1, 16 }, { 16, 16 }, { 17, 32 }, { 40, 64 }, { 100, 128 }, { 8192, 8192 } };
	for ( const Case &c : cases )
	{
		// Both fields start with values that a successful call has to overwrite, so an output left
		// untouched would be noticed.
		TransientConstantBuffer_t out{ reinterpret_cast<void *>( 1 ), 5 };
		context.AllocateTransientConstantBuffer( c.nSize, &out );
		ASSERT_NE( out.m_pData, nullptr ) << c.nSize;
		EXPECT_EQ( out.m_nOffset, 0u );
		// The block's header lies directly in front of the data handed out, so stepping back one
		// ConstantBufferBlock_t from the data reaches it.
		auto *pBlock = reinterpret_cast<ConstantBufferBlock_t *>( out.m_pData ) - 1;
		EXPECT_EQ( pBlock->m_nStride, c.nClassBytes ) << c.nSize;
		// The block keeps the size as asked for, not the rounded one: 17 stays 17 in a 32-byte
		// block.
		EXPECT_EQ( pBlock->m_nRequestedSize, c.nSize );
		EXPECT_EQ( pBlock->m_nFlags & 0xE, 0xE );
		// The block was not recorded into a list, so the test has to return it to the pool itself.
		m_Device.ReturnBlockToPool( pBlock );
	}
}

TEST_F( RenderContext, SubmitGoesToTheOwnerOrTheDevice )
{
	CTestContext context;
	int nSubmitted = m_Device.m_nSubmitted;
	context.Submit();   // nothing recorded: no list, nothing submitted
	EXPECT_EQ( m_Device.m_nSubmitted, nSubmitted );

	CTestContext owner;
	context.SetOwner( &owner );
	context.UploadConstantBuffer( nullptr );
	context.Submit();
	EXPECT_EQ( m_Device.m_nSubmitted, nSubmitted );
	ASSERT_EQ( owner.m_Received.size(), 1u );
	EXPECT_FALSE( owner.m_ReceivedKeep[0] );
	// The list is handed over with the receiving context as its owner and does not count as
	// submitted to the device. The test owner merely collects it, so it is disposed of here.
	EXPECT_EQ( owner.m_Received[0]->m_pOwner, &owner );
	DisposeList( owner.m_Received[0] );

	// Without an owner, lists go to the device again. This also drops the pointer to the owner,
	// which is the later local and so is destroyed before the context.
	context.SetOwner( nullptr );
	context.UploadConstantBuffer( nullptr );
	context.Submit();
	EXPECT_EQ( m_Device.m_nSubmitted, nSubmitted + 1 );
	EXPECT_TRUE( m_Device.SyncWithRenderThread() );
}

TEST_F( RenderContext, DependenciesCreateAndAnnounceTheList )
{
	CTestContext context;
	RenderCompletionNode_t *pNode = m_Device.AllocateListNode( 1 );
	RenderCompletionNode_t *pDone = m_Device.AllocateListNode( 1 );
	context.AddCommandListDependency( pNode );
	ASSERT_EQ( context.m_Announced.size(), 1u );
	CCommandStream *pList = context.m_Announced[0];
	EXPECT_EQ( pList->m_pFirstChunk, nullptr );   // announced before anything was written
	context.AddCommandListCompletion( pDone );
	// The second call finds the list the first one opened and adds to it, so there is no second
	// announcement.
	EXPECT_EQ( context.m_Announced.size(), 1u );
	EXPECT_EQ( pList->m_Dependencies.Count(), 1 );
	EXPECT_EQ( pList->m_Completions.Count(), 1 );
	EXPECT_EQ( pList->m_Dependencies[0], pNode );
	// The list can be closed although it holds no record, because the dependency alone brought it
	// into being.
	EXPECT_EQ( context.CloseCommandList(), pList );
	DisposeList( pList );
	// The nodes are freed after the list, which still held pointers to both.
	m_Device.FreeListNode( pNode );
	m_Device.FreeListNode( pDone );
}

TEST_F( RenderContext, FlushReturnsAfterEarlierListsRan )
{
	CTestContext context;
	m_Device.CloseGate();
	m_Device.Submit( MakeList( 1 ) );
	// The flush may start only once the render thread is stuck in list 1. That way an unfinished
	// list is certain to lie ahead of the flush's signal.
	ASSERT_TRUE( m_Device.WaitUntilBlockedAtGate() );
	std::atomic<bool> bReturned{ false };
	// The launch policy matters: a deferred call would not start until get(), and the check that
	// it has not returned would prove nothing.
	std::future<bool> flushed = std::async( std::launch::async, [&] {
		bool b = context.Flush();
		bReturned = true;
		return b;
	} );
	// The pause gives a flush that does not wait the time to return. A slow machine cannot make a
	// correct flush fail here, as the gate stays closed until after the check.
	std::this_thread::sleep_for( std::chrono::milliseconds( 50 ) );
	EXPECT_FALSE( bReturned.load() );
	m_Device.OpenGate();
	EXPECT_TRUE( flushed.get() );
	EXPECT_EQ( m_Device.Ran(), std::vector<uint32_t>{ 1 } );
}

// Without a running render thread the flush's wait would never end: it fails at once.
TEST_F( RenderContext, FlushWithoutRunningRenderThreadFailsAtOnce )
{
	CTestContext context;
	m_Device.StopRenderThread();
	PlinTest_CaptureLog( true );
	auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE( context.Flush() );
	// The limit is wide so that a loaded machine does not fail the test, yet a wait that ends only
	// after a long timeout would still be caught.
	EXPECT_LT( std::chrono::steady_clock::now() - start, std::chrono::seconds( 5 ) );
	EXPECT_NE( PlinTest_TakeLogText().find( "render thread is not running" ), std::string::npos );
	PlinTest_CaptureLog( false );
	EXPECT_FALSE( m_Device.SyncWithRenderThread() );
}

TEST( RenderContextFlush, QueuedModeRunsTheListOnTheKick )
{
	// The fixture's device is threaded, so this test makes its own queued one. List 5 has run by
	// the time Flush returns, with no sync in between.
	CTestRenderDevice device( RENDER_QUEUE_QUEUED );
	CTestContext context;
	device.Submit( MakeList( 5 ) );
	EXPECT_TRUE( context.Flush() );
	EXPECT_EQ( device.Ran(), std::vector<uint32_t>{ 5 } );
}

TEST_F( RenderContext, PresentWithoutSwapChainRecordsAndAdvancesTheOcclusionFrame )
{
	CTestContext context;
	// The pool is global and other tests move its frame too, so only the difference counts.
	uint32_t nFrame = g_OcclusionQueryPool.GetFrame();
	int nPresents = m_Device.PresentsRun();
	EXPECT_EQ( context.Present( SWAP_CHAIN_HANDLE_INVALID, 3 ), 0u );
	// The occlusion frame moves on when the present is recorded, before the list is submitted. The
	// present itself runs later, once the list has been submitted and the render thread has caught
	// up.
	EXPECT_EQ( g_OcclusionQueryPool.GetFrame(), nFrame + 1 );
	context.Submit();
	EXPECT_TRUE( m_Device.SyncWithRenderThread() );
	EXPECT_EQ( m_Device.PresentsRun(), nPresents + 1 );
}

// Recording threads and a presenting thread against the render thread.
TEST( RenderContextThreads, RecordingAndPresentingAgainstTheRenderThread )
{
	CTestRenderDevice device( RENDER_QUEUE_THREADED );
	device.CreateStateObjectCaches();
	// The hardware configuration is global, so it is filled in before a thread starts that sets
	// viewports.
	SetupViewportCaps( 110 );
	constexpr int kRecorders = 4;
	constexpr int kLists = 150;
	constexpr int kPresents = 100;
	uint32_t nFrame = g_OcclusionQueryPool.GetFrame();
	std::vector<std::thread> threads;
	std::atomic<int> nFlushFailures{ 0 };
	for ( int t = 0; t < kRecorders; ++t )
		threads.emplace_back( [&, t] {
			// Each recorder has a context to itself; the threads share only the device and the
			// global state behind it.
			CTestContext context;
			RenderViewport_t viewport{ 1, t, 0, 32, 32, 0.0f, 1.0f };
			for ( int i = 0; i < kLists; ++i )
			{
				context.SetViewports( 1, &viewport );
				context.SetSamplerState( i % 16, &DefaultSamplerDesc(), t % 6 );
				context.SetBlendStateByIndex( i % 7, nullptr );
				// Each pass writes a record, so that Submit has a list to hand over.
				context.UploadConstantBuffer( nullptr );
				context.Submit();
				// The flush comes at i = 49, 99 and 149, three times per recorder. Failures are
				// counted and checked after the threads have been joined.
				if ( i % 50 == 49 && !context.Flush() )
					nFlushFailures.fetch_add( 1 );
			}
		} );
	threads.emplace_back( [&] {
		for ( int i = 0; i < kPresents; ++i )
			device.Present( SWAP_CHAIN_HANDLE_INVALID );
	} );
	for ( std::thread &thread : threads )
		thread.join();
	EXPECT_TRUE( device.SyncWithRenderThread() );
	EXPECT_EQ( nFlushFailures.load(), 0 );
	EXPECT_EQ( device.PresentsRun(), kPresents );
	// Unsigned subtraction gives the right distance even if the frame counter wraps in between.
	EXPECT_EQ( g_OcclusionQueryPool.GetFrame() - nFrame, uint32_t( kPresents ) );
	// This is a lower bound, 4 * 150 + 100 = 700, because the flushes submit lists of their own.
	EXPECT_GE( device.m_nSubmitted, kRecorders * kLists + kPresents );
}

// A context with no device: state still caches, but nothing reaches a device and the
// device-bound parts of a reset do nothing.
TEST( RenderContextWithoutDevice, RecordsNothingAnywhere )
{
	// A context takes whatever device is current, so a device still alive here would make the rest
	// of the test meaningless.
	ASSERT_EQ( g_pCurrentRenderDevice, nullptr );
	// The balance is taken before the context exists and compared after its destruction, so the
	// dropped list and everything the context held must have gone back to the pools.
	PoolBalance_t before = PoolBalance();
	{
		CTestContext context;
		EXPECT_EQ( context.GetRenderDevice(), nullptr );
		context.SetTessellationPatchState( 1, 3 );
		context.ResetBoundState( 0x380 );   // rasterizer, depth-stencil, blend: no defaults to bind
		EXPECT_EQ( context.GetRasterizerObject(), nullptr );
		// Tessellation is bit 0x400, which 0x380 leaves out, so the patch state set above stays
		// on.
		EXPECT_EQ( context.GetTessellationOn(), 1 );
		context.SetFlipFrontFace( true );
		// The rasterizer bit stands alone, so neither the patch state nor the reset without
		// defaults marked anything.
		EXPECT_EQ( context.GetDirtyBits(), uint32_t( RENDER_DIRTY_RASTERIZER ) );

		PlinTest_CaptureLog( true );
		context.UploadConstantBuffer( nullptr );
		context.Submit();   // dropped: nothing would read it
		EXPECT_FALSE( context.Flush() );
		// The pointer starts out non-null, so the check below shows that a failed allocation
		// clears it and the caller can test for null.
		TransientConstantBuffer_t out{ reinterpret_cast<void *>( 1 ), 3 };
		context.AllocateTransientConstantBuffer( 64, &out );
		EXPECT_EQ( out.m_pData, nullptr );
		EXPECT_EQ( context.Present( SWAP_CHAIN_HANDLE_INVALID, 1 ), 0u );
		std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		EXPECT_NE( log.find( "without a render device" ), std::string::npos );
		EXPECT_NE( log.find( "not running" ), std::string::npos );
	}
	EXPECT_EQ( PoolBalance(), before );
}
