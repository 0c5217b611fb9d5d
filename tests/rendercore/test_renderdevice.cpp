// The render device base: its slots, neutral answers for null handles, device flags and
// commands, the registry of size-following objects, recycled contexts, the event queue,
// the buffer recycle lists, the operations that record on a temporary context (and
// fail without one), and the console command bound to a member.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/cvar.h"
#include "host/eventsystem.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlstring.h"
#include "rendercore/rendercontextbase.h"
#include "rendercore/renderresource.h"
#include "resourcefile/resourcerecords.h"   // the same multisample types as the device's, in one definition
#include "tests/common/nullrenderdevice.h"
#include "tests/common/virtualslot.h"

using namespace rctest;

// Exercises the render device through the null device, mostly in inline mode, so that a result can
// be checked as soon as the call returns. The tests that need real waiting use the default
// constructor and let SyncWithRenderThread or a waiting Present order their checks. Each test
// builds its own device, but three things outlive it: the r_wait_on_present variable,
// g_pEventSystem and g_pCVar. A test that changes one of them puts it back before it ends, because
// later tests in the same process read the same globals. Log capture is likewise switched on and
// off around the calls whose text is checked.
extern ConVar r_wait_on_present;

// Callers built separately reach these methods by position in the virtual table, so a virtual
// inserted, removed or moved shifts every slot after it and shows up here as a run of failing
// rows. The slots of CRenderDeviceBase carry on where the interface ends: 121 is the last
// IRenderDevice row and 122 the first of the base.
TEST( RenderDeviceLayout, SlotsAreTheHostsNumbers )
{
	// The rows are not sorted by slot. A new row can go anywhere, but its position changes the
	// case number printed for the rows after it.
	struct Case_t
	{
		int nSlot, nExpected;
	} cases[] = {
		{ VirtualSlotOf( &IRenderDevice::GetRenderDeviceAPI ), 0 },
		{ VirtualSlotOf( &IRenderDevice::DestroySwapChain ), 2 },
		{ VirtualSlotOf( &IRenderDevice::GetSwapChainInfo ), 4 },
		{ VirtualSlotOf( &IRenderDevice::FindOrCreateTexture ), 39 },
		{ VirtualSlotOf( &IRenderDevice::FindOrLoadTextureById ), 42 },
		{ VirtualSlotOf( &IRenderDevice::GetTextureRecordPointer ), 60 },
		{ VirtualSlotOf( &IRenderDevice::RequestTextureLoad ), 65 },
		{ VirtualSlotOf( &IRenderDevice::GetTextureDescValue ), 72 },
		{ VirtualSlotOf( &IRenderDevice::GetTextureDescFlagA ), 74 },
		{ VirtualSlotOf( &IRenderDevice::GetTextureDescFlagB ), 76 },
		{ VirtualSlotOf( &IRenderDevice::RemoveTextureListEntry ), 82 },
		{ VirtualSlotOf( &IRenderDevice::GetTextureSize ), 84 },
		{ VirtualSlotOf( &IRenderDevice::IsTextureAvailable ), 87 },
		{ VirtualSlotOf( &IRenderDevice::GetTextureRegistryEntry ), 88 },
		{ VirtualSlotOf( &IRenderDevice::GetTextureMemorySize ), 90 },
		{ VirtualSlotOf( &IRenderDevice::LookupSheetData ), 92 },
		{ VirtualSlotOf( &IRenderDevice::GetTextureManagerCounter ), 97 },
		{ VirtualSlotOf( &IRenderDevice::PrintDeviceStats ), 99 },
		{ VirtualSlotOf( &IRenderDevice::GetGLTextureName ), 105 },
		{ VirtualSlotOf( &IRenderDevice::GetLastSheetUploadFrame ), 113 },
		{ VirtualSlotOf( &IRenderDevice::GetTextureUseCount ), 114 },
		{ VirtualSlotOf( &IRenderDevice::UpdateTextureData ), 120 },
		{ VirtualSlotOf( &IRenderDevice::GetTextureApiObject ), 121 },
		{ VirtualSlotOf( &IRenderDevice::GetSwapChainWindow ), 6 },
		{ VirtualSlotOf( &IRenderDevice::GetSwapChainFormat ), 9 },
		{ VirtualSlotOf( &IRenderDevice::GetDeviceCreationFlag ), 14 },
		{ VirtualSlotOf( &IRenderDevice::Present ), 16 },
		{ VirtualSlotOf( &IRenderDevice::WaitForGPU ), 18 },
		{ VirtualSlotOf( &IRenderDevice::CreateShader ), 21 },
		{ VirtualSlotOf( &IRenderDevice::DestroyShader ), 22 },
		{ VirtualSlotOf( &IRenderDevice::Reserved27 ), 27 },
		{ VirtualSlotOf( &IRenderDevice::FindOrCreateBlendState ), 30 },
		{ VirtualSlotOf( &IRenderDevice::GetRenderContext ), 46 },
		{ VirtualSlotOf( &IRenderDevice::SubmitCommandLists ), 49 },
		{ VirtualSlotOf( &IRenderDevice::AllocateListNode ), 51 },
		{ VirtualSlotOf( &IRenderDevice::GetConstantBufferLayout ), 57 },
		{ VirtualSlotOf( &IRenderDevice::SetDeviceFlags ), 61 },
		{ VirtualSlotOf( &IRenderDevice::GetDeviceFlags ), 63 },
		{ VirtualSlotOf( &IRenderDevice::GetMultisampleTypeName ), 75 },
		{ VirtualSlotOf( &IRenderDevice::GetSwapChainRenderTarget ), 83 },
		{ VirtualSlotOf( &IRenderDevice::Reserved86 ), 86 },
		{ VirtualSlotOf( &IRenderDevice::GetNullHandle ), 91 },
		{ VirtualSlotOf( &IRenderDevice::Reserved100 ), 100 },
		{ VirtualSlotOf( &IRenderDevice::IsSwapChainVisible ), 104 },
		{ VirtualSlotOf( &IRenderDevice::RegisterDeviceObject ), 106 },
		{ VirtualSlotOf( &IRenderDevice::GetDeviceObjectB ), 110 },
		{ VirtualSlotOf( &IRenderDevice::ReconfigureSwapChainWindow ), 112 },
		{ VirtualSlotOf( &IRenderDevice::Reserved118 ), 118 },
		{ VirtualSlotOf( &IRenderDevice::GetLastPresentTime ), 119 },
		{ VirtualSlotOf( &CRenderDeviceBase::Reserved122 ), 122 },
		{ VirtualSlotOf( &CRenderDeviceBase::EndPresent ), 125 },
		{ VirtualSlotOf( &CRenderDeviceBase::ShutdownDevice ), 127 },
		{ VirtualSlotOf( &CRenderDeviceBase::Reserved133 ), 133 },
		{ VirtualSlotOf( &CRenderDeviceBase::EndFrame ), 135 },
		{ VirtualSlotOf( &CRenderDeviceBase::CreateRasterizerStateObject ), 148 },
		{ VirtualSlotOf( &CRenderDeviceBase::AllocateConstantBuffer ), 151 },
		{ VirtualSlotOf( &CRenderDeviceBase::GetConstantBufferAlignment ), 153 },
		{ VirtualSlotOf( &CRenderDeviceBase::ProcessDeviceCommand ), 154 },
		{ VirtualSlotOf( &CRenderDeviceBase::CreateDeviceFence ), 158 },
		{ VirtualSlotOf( &IRenderContext::SetRenderTargets ), 1 },
		{ VirtualSlotOf( &IRenderContext::Submit ), 6 },
		{ VirtualSlotOf( &IRenderContext::SetConstantBufferData ), 24 },
		{ VirtualSlotOf( &IRenderContext::Flush ), 75 },
		{ VirtualSlotOf( &IRenderContext::FlushAndWaitForGpu ), 76 },
		{ VirtualSlotOf( &CRenderContextBase::Present ), 98 },
		{ VirtualSlotOf( &CRenderContextBase::ResetForReuse ), 101 },
		{ VirtualSlotOf( &CRenderContextBase::ResetStateCache ), 104 },
		{ VirtualSlotOf( &CDeviceFence::Wait ), 2 },
		{ VirtualSlotOf( &CDeviceFence::Release ), 3 },
		{ VirtualSlotOf( &IEventSystem::CreateEventQueue ), 11 },
		{ VirtualSlotOf( &IEventSystem::ProcessEvents ), 13 },
	};
	// The number in the failure message is the row's index in the table, not a slot.
	for ( size_t i = 0; i < ARRAYSIZE( cases ); ++i )
		EXPECT_EQ( cases[i].nSlot, cases[i].nExpected ) << "case " << i;
}

// Null handles must give a defined answer and never be dereferenced, so nearly every call here
// passes nullptr and checks the neutral value that comes back.
TEST( RenderDevice, NamesAndNeutralAnswers )
{
	CNullRenderDevice device( RENDER_QUEUE_INLINE );
	// The value -1 has a name of its own, while the count (one past the last type) and -2 lie
	// outside the names on either side and share the fallback text.
	struct Name_t
	{
		int nType;
		const char *pszName;
	} names[] = { { -1, "RENDER_MULTISAMPLE_INVALID" }, { 0, "RENDER_MULTISAMPLE_NONE" }, { 5, "RENDER_MULTISAMPLE_16X" },
		{ RENDER_MULTISAMPLE_TYPE_COUNT, "<unknown multisample type" }, { -2, "<unknown multisample type" } };
	for ( const Name_t &n : names )
		EXPECT_STREQ( device.GetMultisampleTypeName( n.nType ), n.pszName );

	EXPECT_EQ( device.GetSwapChainFormat( nullptr ), -1 );
	// Starting at 7 makes the check mean something: a call that returned without writing the sizes
	// would leave 7 and fail.
	int w = 7, h = 7;
	device.GetSwapChainSize( nullptr, &w, &h );
	EXPECT_EQ( w, 0 );
	EXPECT_EQ( h, 0 );
	EXPECT_FALSE( device.IsSwapChainVisible( nullptr ) );
	EXPECT_EQ( device.GetSwapChainWindow( nullptr ), nullptr );
	EXPECT_EQ( device.GetSwapChainOsSpecificHandle( nullptr ), nullptr );
	// A non-null marker that is never dereferenced; the call has to overwrite it with null, not
	// merely leave it alone.
	HRenderTexture hTex = reinterpret_cast<HRenderTexture>( 1 );
	device.GetSwapChainRenderTarget( &hTex, nullptr, false );
	EXPECT_EQ( hTex, nullptr );
	hTex = reinterpret_cast<HRenderTexture>( 1 );
	// The null handle comes back in two ways, as the return value and through the pointer, so the
	// marker is set again before this call and both are checked.
	EXPECT_EQ( device.GetNullHandle( &hTex ), nullptr );
	EXPECT_EQ( hTex, nullptr );
	// Returned by reference, so even a null swap chain needs a real description behind it: zero
	// size, but both version fields at 1.
	const RenderSwapChainDesc_t &desc = device.GetSwapChainInfo( nullptr );
	EXPECT_EQ( desc.m_nVersionA, 1u );
	EXPECT_EQ( desc.m_nVersionB, 1u );
	EXPECT_EQ( desc.m_nWidth, 0u );
	EXPECT_EQ( desc.m_nHeight, 0u );
	// These two calls have no result to check; the test is that they return when given a null
	// handle.
	device.WaitForPendingPresents( nullptr );
	device.DestroySwapChain( nullptr );
	EXPECT_STREQ( device.GetShaderVersionString( 0 ), "" );
	EXPECT_EQ( device.MapHandle( 1234 ), 1234u );
	EXPECT_EQ( device.QueryInternalPointer( 0x1A1AA0E0 ), 0u );
	EXPECT_EQ( device.Reserved85(), 0 );
	EXPECT_EQ( device.Reserved116(), 1 );
	EXPECT_EQ( device.Reserved118(), 1.0f );
	const uint8_t zero[12] = {};
	EXPECT_EQ( memcmp( device.Reserved27(), zero, 12 ), 0 );
	EXPECT_EQ( device.GetConstantBufferUsage( nullptr ), 0 );
	EXPECT_EQ( device.GetConstantBufferLayout( nullptr, nullptr, nullptr ), 0u );
	EXPECT_EQ( device.GetLastPresentTime(), 0.0f );
}

TEST( RenderDevice, FlagsAndDeviceCommands )
{
	CNullRenderDevice device( RENDER_QUEUE_INLINE );
	// Setting and clearing touch only the bits named: 0x1, 0x2, 0x4 and 0x10 make 0x17, and
	// clearing 0x6 leaves 0x11.
	device.SetDeviceFlags( 0x1 | 0x2 | 0x4 | 0x10, true );
	device.SetDeviceFlags( 0x6, false );
	EXPECT_EQ( device.GetDeviceFlags(), 0x11u );
	// One matching bit is enough. With the flags at 0x11, the mask 0x12 matches on 0x10 although
	// 0x2 is clear; the mask 0x6 below matches nothing.
	EXPECT_TRUE( device.HasDeviceFlags( 0x10 | 0x2 ) );
	EXPECT_FALSE( device.HasDeviceFlags( 0x6 ) );

	// {u32 code, u64 payload}, both big-endian.
	struct Case_t
	{
		// Code 1 drives flag 0x8 and code 0 drives flag 0x4: a zero payload clears the flag, any
		// other tried here sets it, and the other bits stay (0x14 becomes 0x10). Codes 4 and 9
		// change nothing. The payload 1ull << 32 has its low half zero, so a reader that kept only
		// 32 bits would clear the flag instead of setting it.
		uint32_t nCode;
		uint64_t nPayload;
		uint32_t nFlagsBefore, nFlagsAfter;
	} cases[] = {
		{ 1, 0, 0x8, 0x0 },
		{ 1, 1ull << 32, 0x0, 0x8 },
		{ 0, 5, 0x0, 0x4 },
		{ 0, 0, 0x14, 0x10 },
		{ 4, 1, 0x3, 0x3 },
		{ 9, 1, 0x0, 0x0 },
	};
	for ( const Case_t &c : cases )
	{
		// Clears all 32 bits first, so that a row starts from exactly its own nFlagsBefore and not
		// from what the previous row left.
		device.SetDeviceFlags( ~0u, false );
		device.SetDeviceFlags( c.nFlagsBefore, true );
		uint8_t msg[12];
		// The highest byte goes first whatever the machine's own byte order: code 1 becomes 00 00
		// 00 01.
		for ( int i = 0; i < 4; ++i )
			msg[i] = uint8_t( c.nCode >> ( 24 - 8 * i ) );
		// The payload follows the code directly, with no padding, which a struct of the two fields
		// could have. For 1ull << 32 the shift is 32 at i = 3, so the single set byte is msg[7].
		for ( int i = 0; i < 8; ++i )
			msg[4 + i] = uint8_t( c.nPayload >> ( 56 - 8 * i ) );
		device.ProcessDeviceCommand( msg );
		EXPECT_EQ( device.GetDeviceFlags(), c.nFlagsAfter ) << c.nCode;
	}
}

namespace
{
// Writes one "name:WIDTHxHEIGHT" entry per call into a log shared by several listeners, so that a
// single comparison checks who was notified, with what size and in what order.
struct ResizeListener : IRenderDeviceObject
{
	ResizeListener( std::vector<std::string> *pLog, const char *pszName ) : m_pLog( pLog ), m_pszName( pszName ) {}
	void OnMaxSwapChainSizeChanged( int nWidth, int nHeight ) override
	{
		m_pLog->push_back( std::string( m_pszName ) + ":" + std::to_string( nWidth ) + "x" + std::to_string( nHeight ) );
		// Runs after the entry is logged, so an object registered from here can only appear later
		// in the log than its registrar.
		if ( m_pOnCall )
			m_pOnCall();
	}
	// Borrowed from the test, which must keep the log alive as long as the listener may be called.
	std::vector<std::string> *m_pLog;
	const char *m_pszName;
	// Empty unless a test sets it, hence the check before the call.
	std::function<void()> m_pOnCall;
};
} // namespace

// Objects are notified in the order they were registered, and the registry must cope with being
// changed while it is being walked.
TEST( RenderDevice, DeviceObjectRegistry )
{
	CNullRenderDevice device( RENDER_QUEUE_INLINE );
	std::vector<std::string> log;
	ResizeListener a( &log, "a" ), b( &log, "b" ), c( &log, "c" ), d( &log, "d" );
	device.RegisterDeviceObject( &a );
	device.RegisterDeviceObject( &b );
	// Registering an object a second time neither adds a second notification nor moves it: the log
	// below has "a" once, still first.
	device.RegisterDeviceObject( &a );
	device.RegisterDeviceObject( &c );
	// Removing an object that was never registered has no effect on the others.
	device.UnregisterDeviceObject( &d );
	device.NotifyDeviceObjectsResize( 1, 2 );
	EXPECT_EQ( log, ( std::vector<std::string>{ "a:1x2", "b:1x2", "c:1x2" } ) );
	log.clear();
	device.UnregisterDeviceObject( &b );
	// An object may register another from inside the call: it is notified in the same pass.
	a.m_pOnCall = [&] { device.RegisterDeviceObject( &d ); };
	// The registry grows during this pass, so a walk must not hold on to a count or an element
	// address taken before the callback. With b gone, a and c keep their order and d follows them.
	device.NotifyDeviceObjectsResize( 3, 4 );
	EXPECT_EQ( log, ( std::vector<std::string>{ "a:3x4", "c:3x4", "d:3x4" } ) );
}

TEST( RenderDevice, ContextsAreRecycledLastReleasedFirst )
{
	CNullRenderDevice device( RENDER_QUEUE_INLINE );
	IRenderContext *pA = device.GetRenderContext();
	IRenderContext *pB = device.GetRenderContext();
	ASSERT_NE( pA, pB );
	device.ReleaseRenderContext( pA );
	device.ReleaseRenderContext( pB );
	// The reset happens on release, before anyone asks for the context again. Reading pA here
	// works because a released context is kept for reuse and not deleted.
	EXPECT_EQ( static_cast<CNullRenderContext *>( pA )->m_nResets, 1 );
	// B was released last, so it comes out first, and A follows. The same two pointers show that
	// no new context was made.
	EXPECT_EQ( device.GetRenderContext(), pB );
	EXPECT_EQ( device.GetRenderContext(), pA );
	device.ReleaseRenderContext( pA );
	device.ReleaseRenderContext( pB );
}

// The device's event queue: made at InitDevice, processed at EndFrame, destroyed at
// ShutdownDevice. The creation flag is bit 0 of the flags.
TEST( RenderDevice, EventQueueFollowsTheDevicesLife )
{
	CHostEventSystem events;
	// The device finds the event system through this global, so the test's own system is put in
	// place before any device exists and the former one is restored at the end.
	IEventSystem *pSaved = g_pEventSystem;
	g_pEventSystem = &events;
	{
		CNullRenderDevice device( RENDER_QUEUE_INLINE );
		// The flags 0x3 have bit 0 set, so the creation flag reads true; the second start below
		// passes 0x2, which has it clear.
		EXPECT_TRUE( device.InitDevice( 0, 0x3, 95 ) );
		EXPECT_TRUE( device.GetDeviceCreationFlag() );
		EXPECT_EQ( events.LiveQueueCount(), 1 );
		// Taken before the shutdown, since the device's handle is null afterwards.
		EventQueueHandle_t hQueue = device.GetEventQueue();
		device.EndFrame( 0 );
		device.EndFrame( 0 );
		// Exactly one processing per EndFrame: two frames, count 2, with nothing added by
		// InitDevice.
		EXPECT_EQ( events.ProcessCount( hQueue ), 2 );
		device.ShutdownDevice();
		EXPECT_EQ( events.LiveQueueCount(), 0 );
		EXPECT_EQ( device.GetEventQueue(), nullptr );
		// Again after a shutdown.
		EXPECT_TRUE( device.InitDevice( 0, 0x2, 95 ) );
		EXPECT_FALSE( device.GetDeviceCreationFlag() );
		EXPECT_EQ( events.LiveQueueCount(), 1 );
	}
	// The second run had no ShutdownDevice call, so here it was the device's destructor that gave
	// the queue back.
	EXPECT_EQ( events.LiveQueueCount(), 0 );
	g_pEventSystem = pSaved;
}

// The recycle lists keep each block's size: a block is reused only for a request it fits;
// a larger request gets a fresh block and the smaller one stays for later.
TEST( RenderDevice, BufferRecycleListsReuseOnlyBlocksThatFit )
{
	{
		// The shared node pool keeps its first blob for the life of the module.
		CNullRenderDevice warm( RENDER_QUEUE_INLINE );
		// The inner call runs first, so the block is taken and then handed straight back. This
		// makes the shared pool allocate its lasting blob now, before the baseline count, so that
		// it is not mistaken for a leak below.
		warm.GiveRecycledBuffer( 0, warm.TakeRecycledBuffer( 0, 16 ) );
		warm.ShutdownDevice();
	}
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	{
		CNullRenderDevice device( RENDER_QUEUE_INLINE );
		// A request for zero bytes answers null rather than an empty block.
		EXPECT_EQ( device.TakeRecycledBuffer( 0, 0 ), nullptr );
		void *pSmall = device.TakeRecycledBuffer( 0, 100 );
		ASSERT_NE( pSmall, nullptr );
		EXPECT_EQ( uintptr_t( pSmall ) % 16, 0u );
		// Writes every byte that was asked for. The block's recorded size must survive this,
		// because the fit checks below depend on it.
		memset( pSmall, 0xAB, 100 );
		device.GiveRecycledBuffer( 0, pSmall );
		void *pIndexKind = device.TakeRecycledBuffer( 1, 100 );   // the other kind's list is its own
		EXPECT_NE( pIndexKind, pSmall );
		device.GiveRecycledBuffer( 1, pIndexKind );
		// The 100-byte block is waiting in this list but cannot hold 4096 bytes, so a different
		// block must come back.
		void *pLarge = device.TakeRecycledBuffer( 0, 4096 );
		EXPECT_NE( pLarge, pSmall );
		memset( pLarge, 0xCD, 4096 );
		// The small block was passed over, not thrown away, by the larger request: 64 bytes fit in
		// it, so it comes back now.
		EXPECT_EQ( device.TakeRecycledBuffer( 0, 64 ), pSmall );
		EXPECT_EQ( device.TakeRecycledBuffer( 0, 0 ), nullptr );
		device.GiveRecycledBuffer( 0, pSmall );
		device.GiveRecycledBuffer( 0, pLarge );
		// Both blocks can hold 100 bytes; the one given back last wins, even though the smaller
		// would be the closer fit.
		EXPECT_EQ( device.TakeRecycledBuffer( 0, 100 ), pLarge );
		// Shutdown can only free blocks that are in the lists, so the block in use is returned
		// first; otherwise the live count at the end would be one too high.
		device.GiveRecycledBuffer( 0, pLarge );
		device.ShutdownDevice();
	}
	// Every block went back at shutdown.
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
}

// The host names a shader's stage by number: each number reaches its stage's own slots,
// and a number outside them makes and gives back nothing, logged.
TEST( RenderDevice, ShaderSlotsByStageNumber )
{
	// Each override leaves its own mark, a distinct resource or a distinct number, so the test can
	// tell which slot a stage number reached.
	struct CStageDevice final : CNullRenderDevice
	{
		CStageDevice() : CNullRenderDevice( RENDER_QUEUE_INLINE ) {}
		// The position in this array is the stage number. The constructor arguments are a
		// different numbering: stage 0 is made with 3 and stage 1 with 2.
		CRenderResource m_Made[6] = { CRenderResource( 3 ), CRenderResource( 2 ), CRenderResource( 6 ), CRenderResource( 7 ),
			CRenderResource( 8 ), CRenderResource( 5 ) };
		// The first member is the number of the override that ran, the second the resource it was
		// given.
		std::vector<std::pair<int, CRenderResource *>> m_Destroyed;
		CRenderResource *CreatePixelShader( IRenderShaderBuffer * ) override { return &m_Made[0]; }
		CRenderResource *CreateVertexShader( IRenderShaderBuffer * ) override { return &m_Made[1]; }
		CRenderResource *CreateGeometryShader( IRenderShaderBuffer * ) override { return &m_Made[2]; }
		CRenderResource *CreateHullShader( IRenderShaderBuffer * ) override { return &m_Made[3]; }
		CRenderResource *CreateDomainShader( IRenderShaderBuffer * ) override { return &m_Made[4]; }
		CRenderResource *CreateType5Shader( IRenderShaderBuffer * ) override { return &m_Made[5]; }
		void DestroyPixelShader( CRenderResource *p ) override { m_Destroyed.push_back( { 0, p } ); }
		void DestroyVertexShader( CRenderResource *p ) override { m_Destroyed.push_back( { 1, p } ); }
		void DestroyGeometryShader( CRenderResource *p ) override { m_Destroyed.push_back( { 2, p } ); }
		void DestroyHullShader( CRenderResource *p ) override { m_Destroyed.push_back( { 3, p } ); }
		void DestroyDomainShader( CRenderResource *p ) override { m_Destroyed.push_back( { 4, p } ); }
		void DestroyType5Shader( CRenderResource *p ) override { m_Destroyed.push_back( { 5, p } ); }
	} device;
	IRenderDevice *pHostView = &device;
	// Goes one step past each end, so that -1 and 6 test the refusal and 0 to 5 the six stages.
	for ( int nType = -1; nType <= 6; ++nType )
	{
		SCOPED_TRACE( nType );
		const bool bStage = nType >= 0 && nType <= 5;
		PlinTest_CaptureLog( true );
		CRenderResource *pMade = pHostView->CreateShader( nType, nullptr );
		EXPECT_EQ( pMade, bStage ? &device.m_Made[nType] : nullptr );
		device.m_Destroyed.clear();
		// The same resource is passed for every number, so the slot must be chosen by the number
		// alone and not by the resource's own type.
		pHostView->DestroyShader( nType, &device.m_Made[0] );
		const std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		if ( bStage )
		{
			EXPECT_EQ( device.m_Destroyed, ( std::vector<std::pair<int, CRenderResource *>>{ { nType, &device.m_Made[0] } } ) );
			EXPECT_EQ( log, "" );
		}
		else
		{
			EXPECT_TRUE( device.m_Destroyed.empty() );
			const std::string type = "there is no shader type " + std::to_string( nType );
			// Compares the whole log, so a refused number must give exactly these two messages,
			// one per call and in this order.
			EXPECT_EQ( log, "CreateShader: " + type + "; no shader made.\nDestroyShader: " + type + "; nothing given back.\n" );
		}
	}
}

// Without a render context, the operations that record on one fail with the warning
// instead of dropping the caller's work silently.
TEST( RenderDevice, TemporaryContextMissingFailsTheOperation )
{
	CNullRenderDevice device;
	device.SetNoContexts( true );
	PlinTest_CaptureLog( true );
	const uint8_t data[20] = { 1, 2, 3 };
	// Remembered so that the failed creation below can be shown to leave no constant buffer
	// behind.
	uint32_t nBuffers = device.ConstantBufferCount();
	EXPECT_FALSE( device.Present( nullptr ) );
	EXPECT_FALSE( device.SyncWithRenderThread() );
	EXPECT_FALSE( device.WaitForGPU( nullptr ) );
	EXPECT_EQ( device.CreateConstantBuffer( 0, 20, data ), nullptr );
	EXPECT_EQ( device.ConstantBufferCount(), nBuffers );
	std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	int n = 0;
	// The comparison adds 1 for a matching line and 0 otherwise, so other log lines do not disturb
	// the count.
	for ( const PlinTestLogLine_t &line : log )
		n += line.text == "WARNING: Trying to create a CRenderContextPtr without a valid context.\n";
	// One warning for each refused operation: Present, SyncWithRenderThread, WaitForGPU and
	// CreateConstantBuffer.
	EXPECT_EQ( n, 4 );
	// A present that failed for want of a context must not be counted.
	EXPECT_EQ( device.GetPresentCount(), 0u );
	device.SetNoContexts( false );
	// The failure is not lasting: once contexts can be had again, the same device works.
	EXPECT_TRUE( device.SyncWithRenderThread() );
}

// SyncWithRenderThread returns when everything submitted before it has run.
TEST( RenderDevice, SyncWithRenderThreadWaitsForEarlierLists )
{
	CNullRenderDevice device;
	// The last argument says that more lists follow. It is false when i ends in 9, which makes 30
	// batches of ten, and list 299 closes the last one.
	for ( uint32_t i = 0; i < 300; ++i )
		device.Submit( MakeList( i, false, 5 ), false, i % 10 != 9 );
	ASSERT_TRUE( device.SyncWithRenderThread() );
	// Read with no further waiting, so a sync that returned early would show fewer than 300 lists.
	EXPECT_EQ( device.Ran().size(), 300u );
}

// With r_wait_on_present at 1, Present returns only after the render thread has run it.
TEST( RenderDevice, WaitOnPresent )
{
	CNullRenderDevice device;
	auto *pSwapChain = new CSwapChainBase( &device );
	SwapChainHandle_t h = device.AddSwapChain( pSwapChain );
	// A process-wide setting, put back to 0 after the loop so that other tests' presents do not
	// wait.
	r_wait_on_present.SetValue( 1 );
	for ( int i = 0; i < 20; ++i )
	{
		EXPECT_TRUE( device.Present( h ) );
		// No wait comes between Present and this check. Were Present to return early, the count
		// could still be i and a present still pending.
		EXPECT_EQ( device.PresentsRun(), i + 1 );
		EXPECT_EQ( pSwapChain->PendingPresents(), 0 );
	}
	r_wait_on_present.SetValue( 0 );
	EXPECT_EQ( device.GetPresentCount(), 20u );
	EXPECT_GT( device.GetLastPresentTime(), 0.0f );
}

namespace
{
// Stands in for an object with a console command: its callbacks only store what they were given,
// so the test can check what came through.
struct CommandOwner
{
	void Run( const CCommandContext &context, const CCommand &command )
	{
		m_nTarget = context.GetTarget();
		m_Args = command.ArgS();
	}
	void Complete( const char *pPartial, CUtlVector<CUtlHeapString> &completions )
	{
		m_Partial = pPartial;
		// Two entries are added because the accessor's return value is checked against the number
		// of completions.
		completions.AddToTail();
		completions.AddToTail();
	}
	// Starts at a value other than the 5 the test passes, so a command that never ran cannot look
	// like one that did.
	int m_nTarget = -1;
	std::string m_Args;
	std::string m_Partial;
};
} // namespace

// A console command bound to a member: the console reaches the object through it, and
// destroying it takes it back from the console.
TEST( ConCommandMemberAccessor, RunsTheMemberAndUnregistersWhenDestroyed )
{
	CHostCvar console;
	// Commands register and unregister through this global, so it must point at the test's console
	// while the commands live and is restored only after the last one is gone.
	ICvar *pSaved = g_pCVar;
	g_pCVar = &console;
	CommandOwner owner;
	{
		CConCommandMemberAccessor<CommandOwner> cmd( &owner, "test_member_cmd", &CommandOwner::Run, "help", 0, &CommandOwner::Complete );
		console.RegisterConCommand( &cmd );
		EXPECT_EQ( console.FindCommand( "test_member_cmd" ), &cmd );
		// The target 5 travels in the context, and ArgS leaves out the command's name: only "one
		// two" reaches the member.
		EXPECT_TRUE( console.ExecuteCommandLine( "test_member_cmd one two", CCommandContext( 5 ) ) );
		EXPECT_EQ( owner.m_nTarget, 5 );
		EXPECT_EQ( owner.m_Args, "one two" );
		CUtlVector<CUtlHeapString> completions;
		EXPECT_EQ( cmd.CommandCompletionCallback( "te", completions ), 2 );
		EXPECT_EQ( owner.m_Partial, "te" );
		EXPECT_STREQ( cmd.GetHelp(), "help" );
	}
	EXPECT_EQ( console.FindCommand( "test_member_cmd" ), nullptr );
	// The device's own command lives with the device.
	{
		CNullRenderDevice device( RENDER_QUEUE_INLINE );
		// Comes after the device is built, because the command looked up next belongs to the
		// device.
		RegisterModuleConCommands();
		ConCommand *p = console.FindCommand( "r_gpu_mem_stats" );
		ASSERT_NE( p, nullptr );
		EXPECT_STREQ( p->GetHelp(), "Display GPU memory usage." );
		EXPECT_EQ( p->GetFlagBits() & 0x4000000, 0x4000000 );
		EXPECT_TRUE( console.ExecuteCommandLine( "r_gpu_mem_stats" ) );
	}
	// The command is gone already, before UnregisterModuleConCommands is called: the device's
	// destruction removed it, so the console is not left with a pointer into a dead device.
	EXPECT_EQ( console.FindCommand( "r_gpu_mem_stats" ), nullptr );
	// Has to come before g_pCVar is restored, so that the commands are removed from the console
	// they were registered with.
	UnregisterModuleConCommands();
	g_pCVar = pSaved;
}
