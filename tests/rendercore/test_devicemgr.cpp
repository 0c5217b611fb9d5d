// The device manager base, driven through a backend without graphics: its slot
// numbers, the life cycle through the module's interface registry and the host's
// factory, the internal factory, the DX-level clamp, display modes, adapter look-ups
// and the listener lists (also walked by a second thread while they change).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/application.h"
#include "host/configurationsystem.h"
#include "host/cvar.h"
#include "host/filesystem.h"
#include "host/kanvahost.h"
#include "host/localize.h"
#include "host/manifestregistry.h"
#include "plin1/convar.h"
#include "plin1/keyvalues.h"
#include "rendercore/hardwareconfig.h"
#include "resourcefile/resourcemanifest.h"
#include "tests/common/nullrenderdevice.h"
#include "tests/common/scopedtempdir.h"
#include "tests/common/virtualslot.h"
#include "test_devicemgr_null.h"

namespace
{
// The one manager that the module's registry hands out. Only the start-up test uses it, and
// Disconnect frees its configuration trees there, so the other tests build managers of their own
// and begin with fresh trees and empty listener lists.
CNullRenderDeviceMgr s_RegisteredMgr;
// Ties this object to the version string, so CreateInterface returns its IRenderDeviceMgr pointer
// and makes no new object.
EXPOSE_SINGLE_INTERFACE_GLOBALVAR( CNullRenderDeviceMgr, IRenderDeviceMgr, RENDER_DEVICE_MGR_INTERFACE_VERSION, s_RegisteredMgr );

// Its value is never read. Whether the console can find it shows that Init has registered the
// module's variables and that Shutdown has taken them out again.
ConVar s_TestDeviceMgrVar( "test_devicemgr_var", "1", 0 );

RenderAdapterRecord_t Desktop( int x, int y, int w, int h )
{
	// Value-initialised, so the renderer and display indices are 0 until a test sets them.
	RenderAdapterRecord_t r{};
	r.m_nDesktopX = x;
	r.m_nDesktopY = y;
	r.m_nDesktopWidth = w;
	r.m_nDesktopHeight = h;
	return r;
}

// The values are given by position, so they depend on the field order of RenderDisplayMode_t. The
// REPORTED flag sets these modes apart from the STANDARD ones that GetDisplayModes adds.
RenderDisplayMode_t Mode( int w, int h )
{
	return { 1, w, h, 0, 60, 1, RENDER_DISPLAY_MODE_REPORTED };
}
} // namespace

// Callers reach these operations by position in the virtual table, so adding, removing or
// reordering a virtual function shifts the later slots and makes them call the wrong one. A
// failure here means the binary interface has changed, even if everything still compiles.
TEST( DeviceMgrBase, SlotNumbers )
{
	struct Slot_t
	{
		const char *m_pName;
		int m_nSlot, m_nExpected;
	};
	typedef CRenderDeviceMgrBase M;
	// The listener rows at the end belong to another table and count from 0 again; its slot 1 has
	// no row.
	const Slot_t slots[] = {
		{ "Connect", VirtualSlotOf( &M::Connect ), 0 },
		{ "Disconnect", VirtualSlotOf( &M::Disconnect ), 1 },
		{ "QueryInterface", VirtualSlotOf( &M::QueryInterface ), 2 },
		{ "Init", VirtualSlotOf( &M::Init ), 3 },
		{ "Shutdown", VirtualSlotOf( &M::Shutdown ), 4 },
		{ "EmptyAppSystemHook", VirtualSlotOf( &M::EmptyAppSystemHook ), 5 },
		{ "GetDependencies", VirtualSlotOf( &M::GetDependencies ), 6 },
		{ "GetPlinLevel", VirtualSlotOf( &M::GetPlinLevel ), 7 },
		{ "Reconnect", VirtualSlotOf( &M::Reconnect ), 8 },
		{ "GetAppSystemTraitA", VirtualSlotOf( &M::GetAppSystemTraitA ), 9 },
		{ "GetAppSystemTraitB", VirtualSlotOf( &M::GetAppSystemTraitB ), 10 },
		{ "GetAdapterCount", VirtualSlotOf( &IRenderDeviceMgr::GetAdapterCount ), 11 },
		{ "GetAdapterInfo", VirtualSlotOf( &IRenderDeviceMgr::GetAdapterInfo ), 12 },
		{ "FindAdapterByDisplay", VirtualSlotOf( &IRenderDeviceMgr::FindAdapterByDisplay ), 13 },
		{ "FindAdapterForRect", VirtualSlotOf( &IRenderDeviceMgr::FindAdapterForRect ), 14 },
		{ "GetDisplayModeCount", VirtualSlotOf( &IRenderDeviceMgr::GetDisplayModeCount ), 15 },
		{ "GetDisplayModeInfo", VirtualSlotOf( &IRenderDeviceMgr::GetDisplayModeInfo ), 16 },
		{ "GetCurrentDisplayMode", VirtualSlotOf( &IRenderDeviceMgr::GetCurrentDisplayMode ), 17 },
		{ "CreateDevice", VirtualSlotOf( &IRenderDeviceMgr::CreateDevice ), 18 },
		{ "AddListenerA", VirtualSlotOf( &M::AddListenerA ), 19 },
		{ "RemoveListenerA", VirtualSlotOf( &M::RemoveListenerA ), 20 },
		{ "DestroyDevice", VirtualSlotOf( &IRenderDeviceMgr::DestroyDevice ), 21 },
		{ "SetDeviceSetup", VirtualSlotOf( &M::SetDeviceSetup ), 22 },
		{ "AddListenerB", VirtualSlotOf( &M::AddListenerB ), 23 },
		{ "RemoveListenerB", VirtualSlotOf( &M::RemoveListenerB ), 24 },
		{ "GetVideoConfig", VirtualSlotOf( &M::GetVideoConfig ), 25 },
		{ "NotifyListeners", VirtualSlotOf( &M::NotifyListeners ), 26 },
		{ "SaveVideoConfig", VirtualSlotOf( &M::SaveVideoConfig ), 27 },
		{ "ReadVideoConfig", VirtualSlotOf( &M::ReadVideoConfig ), 28 },
		{ "GetDisplayModes", VirtualSlotOf( &M::GetDisplayModes ), 29 },
		// 30 and 31 are the destructors: the first operation the base adds.
		{ "GetCurrentDisplaySize", VirtualSlotOf( &M::GetCurrentDisplaySize ), 32 },
		{ "GetVideoMemorySize", VirtualSlotOf( &M::GetVideoMemorySize ), 33 },
		{ "listener OnDeviceLost", VirtualSlotOf( &IRenderDeviceMgrListener::OnDeviceLost ), 0 },
		{ "listener OnDeviceRestored", VirtualSlotOf( &IRenderDeviceMgrListener::OnDeviceRestored ), 2 },
		{ "listener OnNotify", VirtualSlotOf( &IRenderDeviceMgrListener::OnNotify ), 3 },
	};
	for ( const Slot_t &s : slots )
		EXPECT_EQ( s.m_nSlot, s.m_nExpected ) << s.m_pName;

	// The destructors sit at 30 and 31: deleting through slot 31 runs the backend's destructor.
	CNullRenderDeviceMgr *pMgr = new CNullRenderDeviceMgr;
	// Under the Itanium C++ ABI a virtual destructor takes two entries, and the second also frees
	// the memory. This call therefore stands in for delete, and pMgr must not be touched
	// afterwards.
	CallVirtualSlot<void()>( static_cast<CRenderDeviceMgrBase *>( pMgr ), 31 );
}

// Asks a manager that was never connected, so these answers must not depend on any host service.
TEST( DeviceMgrBase, BaseAnswers )
{
	CNullRenderDeviceMgr mgr;
	EXPECT_TRUE( mgr.MembersInDeclaredOrder() );
	EXPECT_EQ( mgr.GetPlinLevel(), 2 );
	// The manager does not answer even for its own version string; finding it by name is the
	// registry's work.
	EXPECT_EQ( mgr.QueryInterface( RENDER_DEVICE_MGR_INTERFACE_VERSION ), nullptr );
	EXPECT_EQ( mgr.GetAppSystemTraitA(), 1 );
	EXPECT_EQ( mgr.GetAppSystemTraitB(), 2 );
	ASSERT_NE( mgr.GetVideoConfig(), nullptr );
	EXPECT_STREQ( mgr.GetVideoConfig()->GetName(), "video.cfg" );
	// The tree exists from construction with its root named, but stays empty until a configuration
	// is loaded.
	EXPECT_EQ( mgr.GetVideoConfig()->GetFirstSubKey(), nullptr );

	// The list has no count: it ends at an entry whose two names are both null, which the checks
	// after the loop expect right behind the fifth name.
	const AppSystemInfo_t *pDeps = mgr.GetDependencies();
	const char *const expected[] = { "KNewAsyncFileSystem001", "ResourceSystem013", "ConfigurationSystem_001", "Localize_001", "EventSystem001" };
	for ( const char *pszName : expected )
	{
		// An assertion rather than an expectation, so a list that is too short ends the test
		// before pDeps steps past the terminator.
		ASSERT_NE( pDeps->m_pInterfaceName, nullptr );
		EXPECT_STREQ( pDeps->m_pInterfaceName, pszName );
		EXPECT_NE( pDeps->m_pModuleName, nullptr );
		++pDeps;
	}
	EXPECT_EQ( pDeps->m_pModuleName, nullptr );
	EXPECT_EQ( pDeps->m_pInterfaceName, nullptr );
	// pDeps now stands on the terminator, so the list is fetched again. Entries 2 and 4 are the
	// configuration and event systems.
	EXPECT_STREQ( mgr.GetDependencies()[2].m_pModuleName, "kstdlib" );
	EXPECT_STREQ( mgr.GetDependencies()[4].m_pModuleName, "kstdlib" );
}

TEST( DeviceMgrBase, StartUpAndShutdownThroughTheRegistryAndTheHostFactory )
{
	CHostApplication application;
	KanvaHost::CLocalize localize;
	CHostManifestRegistry registry;
	CHostConfigurationSystem configuration;
	CHostCvar console;
	CScopedTempDir dir;
	CHostFileSystem fileSystem( dir.Path().c_str() );
	// The host services have to be registered before Connect, which finds them through the host's
	// factory. The casts fix which interface address is stored, and the globals are compared with
	// the same casts later.
	KanvaHost::RegisterInterface( APPLICATION_INTERFACE_VERSION, static_cast<IApplication *>( &application ) );
	KanvaHost::RegisterInterface( LOCALIZE_INTERFACE_VERSION, static_cast<ILocalize *>( &localize ) );
	KanvaHost::RegisterInterface( RESOURCEMANIFESTREGISTRY_INTERFACE_VERSION, static_cast<IResourceManifestRegistry *>( &registry ) );
	KanvaHost::RegisterInterface( "KFileSystem017", static_cast<IFileSystem *>( &fileSystem ) );
	configuration.RegisterWithHost();
	console.Install();

	// Starts at a value that success does not give, so the 0 below proves that CreateInterface
	// wrote the code.
	int nCode = -1;
	auto *pMgr = static_cast<IRenderDeviceMgr *>( CreateInterface( RENDER_DEVICE_MGR_INTERFACE_VERSION, &nCode ) );
	ASSERT_EQ( nCode, 0 );
	ASSERT_EQ( pMgr, static_cast<IRenderDeviceMgr *>( &s_RegisteredMgr ) );

	// Connect fills the globals, registers the module's manifests and publishes the manager.
	registry.TakeCalls();
	// Takes the host's factory, not the module's own CreateInterface, which knows only what this
	// module exposes.
	ASSERT_TRUE( pMgr->Connect( KanvaHost::CreateInterface ) );
	EXPECT_EQ( g_pApplication, static_cast<IApplication *>( &application ) );
	EXPECT_EQ( g_pFullFileSystem, static_cast<IFileSystem *>( &fileSystem ) );
	EXPECT_EQ( g_pCVar, static_cast<ICvar *>( &console ) );
	EXPECT_EQ( g_pResourceManifestRegistry, static_cast<IResourceManifestRegistry *>( &registry ) );
	// The address of the frame stamp serves as the module's key in the manifest registry; the same
	// key must be gone after Disconnect.
	EXPECT_TRUE( registry.IsModuleRegistered( &g_nResourceFrameStamp ) );
	EXPECT_EQ( g_pCurrentRenderDeviceMgr, &s_RegisteredMgr );
	EXPECT_EQ( s_RegisteredMgr.ConnectionCount(), 1 );
	EXPECT_EQ( console.FindVar( "test_devicemgr_var" ), nullptr ) << "console variables wait for Init";

	// Init hooks the configuration values up and registers the console variables.
	int nCompletions = configuration.CompletionCount();
	ASSERT_EQ( pMgr->Init(), INIT_OK );
	EXPECT_EQ( console.FindVar( "test_devicemgr_var" ), &s_TestDeviceMgrVar );
	EXPECT_GT( configuration.CompletionCount(), nCompletions );

	// Undoes Init only. The connection stays, which is why the count below goes from 1 to 2.
	pMgr->Shutdown();
	EXPECT_EQ( console.FindVar( "test_devicemgr_var" ), nullptr );

	// A reconnection counts like a connection; Disconnect undoes them all.
	pMgr->Reconnect( KanvaHost::CreateInterface, APPLICATION_INTERFACE_VERSION );
	EXPECT_EQ( s_RegisteredMgr.ConnectionCount(), 2 );

	// One call takes the count from 2 to 0, so connections and disconnections do not have to be
	// paired.
	pMgr->Disconnect();
	EXPECT_EQ( g_pCurrentRenderDeviceMgr, nullptr );
	EXPECT_EQ( pMgr->GetVideoConfig(), nullptr ) << "Disconnect frees the configuration trees";
	EXPECT_EQ( s_RegisteredMgr.ConnectionCount(), 0 );
	EXPECT_FALSE( registry.IsModuleRegistered( &g_nResourceFrameStamp ) );
	EXPECT_EQ( g_pApplication, nullptr );
	EXPECT_EQ( g_pFullFileSystem, nullptr );
	EXPECT_EQ( g_pCVar, nullptr );
	// With the trees freed there is nothing to write, and the call must report that instead of
	// using the null tree.
	EXPECT_FALSE( s_RegisteredMgr.SaveVideoConfig() ) << "nothing loaded, nothing saved";

	// The services are locals of this test. They must leave the console and the host registry
	// before they are destroyed, or later look-ups would find dangling pointers.
	console.Uninstall();
	KanvaHost::UnregisterAll();
}

TEST( DeviceMgrBase, InternalFactoryIgnoresLetterCaseButNotTheVersion )
{
	// The device is never passed to the factory: constructing it is enough to make it the one the
	// factory returns.
	rctest::CNullRenderDevice device;
	CreateInterfaceFn factory = CRenderDeviceMgrBase::GetDeviceFactory();
	// The factory returns void pointers, which callers cast straight back to the interface, so the
	// expected values are interface addresses and not those of the concrete objects.
	void *pDevice = static_cast<IRenderDevice *>( &device );
	void *pConfig = static_cast<IRenderHardwareConfig *>( &g_RenderHardwareConfig );
	struct Case_t
	{
		const char *m_pszName;
		void *m_pExpected;
		int m_nCode;
	};
	// The whole name has to match apart from letter case: an older or newer version number or a
	// trailing space gives null and code 1. An empty or null name is answered in the same way.
	const Case_t cases[] = {
		{ "RenderDevice003", pDevice, 0 },
		{ "renderdevice003", pDevice, 0 },
		{ "RENDERDEVICE003", pDevice, 0 },
		{ "rEnDeRdEvIcE003", pDevice, 0 },
		{ "RenderHardwareConfig002", pConfig, 0 },
		{ "renderhardwareconfig002", pConfig, 0 },
		{ "RenderDevice004", nullptr, 1 },
		{ "RenderDevice002", nullptr, 1 },
		{ "RenderHardwareConfig001", nullptr, 1 },
		{ "RenderDevice003 ", nullptr, 1 },
		{ "", nullptr, 1 },
		{ nullptr, nullptr, 1 },
	};
	for ( const Case_t &c : cases )
	{
		// Reset for each case, so a code left by the case before cannot pass for a new one.
		int nCode = -1;
		EXPECT_EQ( factory( c.m_pszName, &nCode ), c.m_pExpected ) << ( c.m_pszName ? c.m_pszName : "(null)" );
		EXPECT_EQ( nCode, c.m_nCode ) << ( c.m_pszName ? c.m_pszName : "(null)" );
	}
	EXPECT_EQ( factory( "RenderDevice003", nullptr ), pDevice ) << "the return code is optional";
}

// A level goes down to the nearest of 95, 97, 100, 105, 110 and 111: 99 gives 97, 104 gives 100
// and 120 gives 111. Whatever lies below 95, negative numbers included, is raised to 95.
TEST( DeviceMgrBase, ClampDXLevel )
{
	const int cases[][2] = {
		{ 0, 95 }, { 90, 95 }, { 95, 95 }, { 96, 95 }, { 97, 97 }, { 99, 97 }, { 100, 100 }, { 104, 100 },
		{ 105, 105 }, { 109, 105 }, { 110, 110 }, { 111, 111 }, { 120, 111 }, { -5, 95 },
	};
	for ( const auto &c : cases )
		EXPECT_EQ( CRenderDeviceMgrBase::ClampDXLevel( c[0] ), c[1] ) << c[0];
}

TEST( DeviceMgrBase, DisplayModesWithStandardSizes )
{
	CNullRenderDeviceMgr mgr;
	mgr.AddAdapter( 0x10DE, 0x1234 );
	mgr.SetDisplayModes( 0, { Mode( 1920, 1080 ) } );

	CUtlVector<RenderDisplayMode_t> modes;
	// With the last argument false the list holds the reported modes and nothing else.
	mgr.GetDisplayModes( 0, modes, false );
	ASSERT_EQ( modes.Count(), 1 );
	EXPECT_EQ( modes[0].m_nWidth, 1920 );
	EXPECT_EQ( modes[0].m_nFlags, RENDER_DISPLAY_MODE_REPORTED );

	// A list that held more records comes back sized to the reported modes first.
	modes.SetCount( 0 );
	// Five stale records, more than the single reported mode, show that old content is dropped and
	// not kept behind the new.
	for ( int i = 0; i < 5; ++i )
		modes.AddToTail( Mode( 7, 7 ) );
	mgr.GetDisplayModes( 0, modes, true );
	auto count = [&]( int w, int h ) {
		int n = 0;
		for ( const RenderDisplayMode_t &m : modes )
			n += m.m_nWidth == w && m.m_nHeight == h;
		return n;
	};
	EXPECT_EQ( modes[0].m_nWidth, 1920 );
	EXPECT_EQ( count( 1920, 1080 ), 1 ) << "a reported size is not added again";
	EXPECT_EQ( count( 1280, 720 ), 1 );
	EXPECT_EQ( count( 2560, 1440 ), 1 ) << "the double of 1280x720";
	EXPECT_EQ( count( 3840, 2160 ), 1 ) << "the double of 1920x1080";
	// Standard sizes are checked against the reported modes but not against each other, so this
	// size stays in twice.
	EXPECT_EQ( count( 1280, 960 ), 2 ) << "a table row and the double of 640x480";
	EXPECT_EQ( count( 7, 7 ), 0 );
	// One reported mode, then 19 table rows with two sizes each, less the 1920x1080 row that was
	// already reported: 1 + 38 - 1 = 38. The double of the skipped row is still added.
	EXPECT_EQ( modes.Count(), 1 + 2 * 19 - 1 );
	// Table order, each size followed by its double.
	ASSERT_GE( modes.Count(), 3 );
	EXPECT_EQ( modes[1].m_nWidth, 1280 );
	EXPECT_EQ( modes[2].m_nWidth, 2560 );
	const RenderDisplayMode_t expected = { 1, 1280, 720, 0, 60, 1, RENDER_DISPLAY_MODE_STANDARD };
	// Compares the whole record, so a value left over from a 7x7 record, such as its REPORTED
	// flag, would show.
	EXPECT_EQ( memcmp( &modes[1], &expected, sizeof( expected ) ), 0 );

	// An adapter without modes gets the standard sizes alone, and the new records are fresh.
	mgr.GetDisplayModes( 3, modes, false );
	// Adapter 3 was never added and standard sizes are off, so the list that held 38 records comes
	// back empty.
	EXPECT_EQ( modes.Count(), 0 );
}

TEST( DeviceMgrBase, AdapterLookUps )
{
	CUtlVector<RenderAdapterRecord_t> adapters;
	adapters.AddToTail( Desktop( 0, 0, 1920, 1080 ) );
	adapters.AddToTail( Desktop( 1920, 0, 1920, 1080 ) );
	adapters.AddToTail( Desktop( 0, 1080, 1920, 1080 ) );
	for ( int i = 0; i < 3; ++i )
	{
		// The first two adapters are displays 0 and 1 of renderer 0; the third is display 0 of
		// renderer 1.
		adapters[i].m_nRendererIndex = i < 2 ? 0 : 1;
		adapters[i].m_nDisplayIndex = i < 2 ? i : 0;
	}
	struct Rect_t
	{
		const char *m_pName;
		int x, y, w, h, m_nExpected;
	};
	// The largest shared area wins. From x = 1800 an 800 wide rectangle has 120 columns on the
	// first desktop and 680 on the second; from 1500 it has 420 and 380; from 1520 it has 400 on
	// both, and the lower index is taken. The last row has 80 lines on the first desktop and 220
	// on the third. An area of zero, from a shared edge or an empty rectangle, gives -1.
	const Rect_t rects[] = {
		{ "inside the second", 2000, 100, 800, 600, 1 },
		{ "more on the second", 1800, 100, 800, 600, 1 },
		{ "more on the first", 1500, 100, 800, 600, 0 },
		{ "equal parts: the lower index", 1520, 100, 800, 600, 0 },
		{ "only touching edges do not count", 3840, 0, 100, 100, -1 },
		{ "off every desktop", -500, -500, 100, 100, -1 },
		{ "empty rectangle", 100, 100, 0, 0, -1 },
		{ "more on the third, below", 100, 1000, 200, 300, 2 },
	};
	for ( const Rect_t &r : rects )
		EXPECT_EQ( FindAdapterForRect( adapters, r.x, r.y, r.w, r.h ), r.m_nExpected ) << r.m_pName;

	EXPECT_EQ( FindAdapterByDisplay( adapters, 0, 1 ), 1 );
	// A display of -1 accepts the renderer's first adapter, whichever display it has.
	EXPECT_EQ( FindAdapterByDisplay( adapters, 0, -1 ), 0 );
	EXPECT_EQ( FindAdapterByDisplay( adapters, 1, -1 ), 2 );
	EXPECT_EQ( FindAdapterByDisplay( adapters, 1, 1 ), -1 );
	EXPECT_EQ( FindAdapterByDisplay( adapters, 5, -1 ), -1 );

	CNullRenderDeviceMgr mgr;
	mgr.AddAdapter( 0x10DE, 0x1 );
	EXPECT_NE( mgr.GetAdapterRecord( 0 ), nullptr );
	// Just below the range, just past its end, and far outside it.
	for ( int nBad : { -1, 1, 1000 } )
	{
		EXPECT_EQ( mgr.GetAdapterRecord( nBad ), nullptr ) << nBad;
		RenderAdapterInfo_t info;
		EXPECT_FALSE( mgr.GetAdapterInfo( nBad, info ) ) << nBad;
	}
}

namespace
{
// Calls past the eighth overwrite the oldest entries instead of running off the array. The call
// count keeps growing across tests, so a test that reads the order has to reset it first.
int s_nCallbackOrder[8];
int s_nCallbackCalls = 0;
void CallbackOne() { s_nCallbackOrder[s_nCallbackCalls++ % 8] = 1; }
void CallbackTwo() { s_nCallbackOrder[s_nCallbackCalls++ % 8] = 2; }

// Gathers its calls in one string, so a single comparison checks their kind, number and order.
class CRecordingListener final : public IRenderDeviceMgrListener
{
public:
	void OnDeviceLost() override { m_Calls += "L"; }
	void OnDeviceRestored() override { m_Calls += "R"; }
	void OnNotify( const char *pszText ) override { m_Calls += std::string( "N:" ) + pszText; }
	std::string m_Calls;
};
} // namespace

TEST( DeviceMgrBase, ListenersInOrderAndRemovalOfTheFirstEqualEntry )
{
	CNullRenderDeviceMgr mgr;
	s_nCallbackCalls = 0;
	mgr.AddListenerA( CallbackOne );
	mgr.AddListenerA( CallbackTwo );
	mgr.AddListenerA( CallbackOne );
	// The list goes from One, Two, One to Two, One. Removing the last equal entry would leave One,
	// Two, which the order checks below tell apart.
	mgr.RemoveListenerA( CallbackOne );   // only the first
	mgr.RemoveListenerA( nullptr );       // absent: nothing

	CRecordingListener a, b;
	mgr.AddListenerB( &a );
	mgr.AddListenerB( &b );
	mgr.AddListenerB( &a );
	// The list goes from a, b, a to b, a, and the next removal leaves a single a, which is why a
	// hears each notice once.
	mgr.RemoveListenerB( &a );
	mgr.RemoveListenerB( &b );
	mgr.RemoveListenerB( &b );            // absent now: nothing

	// Reaches both lists: the plain callbacks get no text, the listener objects get the string.
	mgr.NotifyListeners( "x" );
	ASSERT_EQ( s_nCallbackCalls, 2 );
	EXPECT_EQ( s_nCallbackOrder[0], 2 );
	EXPECT_EQ( s_nCallbackOrder[1], 1 );
	EXPECT_EQ( a.m_Calls, "N:x" );
	EXPECT_EQ( b.m_Calls, "" );
	mgr.NotifyListenersDeviceLost();
	mgr.NotifyListenersDeviceRestored();
	EXPECT_EQ( a.m_Calls, "N:xLR" );
}

namespace
{
// Removes itself from the manager when it hears of a lost device.
class CSelfRemovingListener final : public IRenderDeviceMgrListener
{
public:
	explicit CSelfRemovingListener( CRenderDeviceMgrBase *pMgr ) : m_pMgr( pMgr ) {}
	void OnDeviceLost() override
	{
		++m_nLost;
		// Runs inside the manager's own walk, on the same thread. A lock held across the callback
		// must let that thread in again, and the list shrinks under the walk.
		m_pMgr->RemoveListenerB( this );
	}
	void OnDeviceRestored() override {}
	void OnNotify( const char * ) override {}
	CRenderDeviceMgrBase *m_pMgr;
	int m_nLost = 0;
};
} // namespace

// When first removes itself, second moves into its place. A walk that simply stepped on would go
// to last and skip second.
TEST( DeviceMgrBase, ListenerThatRemovesItselfDuringTheWalk )
{
	CNullRenderDeviceMgr mgr;
	CSelfRemovingListener first( &mgr ), second( &mgr );
	CRecordingListener last;
	mgr.AddListenerB( &first );
	mgr.AddListenerB( &second );
	mgr.AddListenerB( &last );
	mgr.NotifyListenersDeviceLost();
	EXPECT_EQ( first.m_nLost, 1 );
	EXPECT_EQ( second.m_nLost, 1 ) << "the entry that moved into the removed one's place is still told";
	EXPECT_EQ( last.m_Calls, "L" );
	EXPECT_EQ( mgr.ListenerCountB(), 1 );
	// A second walk shows that the removed listeners are really gone and that last is still told.
	mgr.NotifyListenersDeviceLost();
	EXPECT_EQ( first.m_nLost, 1 );
	EXPECT_EQ( second.m_nLost, 1 );
	EXPECT_EQ( last.m_Calls, "LL" );
}

namespace
{
class CCountingListener final : public IRenderDeviceMgrListener
{
public:
	void OnDeviceLost() override { m_nLost.fetch_add( 1, std::memory_order_relaxed ); }
	void OnDeviceRestored() override { m_nRestored.fetch_add( 1, std::memory_order_relaxed ); }
	void OnNotify( const char * ) override {}
	// Relaxed order is enough for plain counters: the test reads them after join, which makes the
	// walker's writes visible.
	std::atomic<int> m_nLost{ 0 }, m_nRestored{ 0 };
};
} // namespace

// The render thread tells the listeners of device loss and restoration while a host
// thread adds and removes listeners (callbacks and objects). A listener whose removal
// has returned is never called again.
TEST( DeviceMgrBase, ListenerListsChangeWhileTheRenderThreadWalksThem )
{
	CNullRenderDeviceMgr mgr;
	// Stays in the list for the whole test, so its counts show whether walks lose or repeat
	// entries while others come and go.
	CCountingListener steady;
	mgr.AddListenerB( &steady );
	std::atomic<bool> bStop{ false };
	std::atomic<int> nWalks{ 0 };

	// The stop flag is looked at only between full rounds, so each loss is followed by its
	// restoration before the thread ends. The equal counts at the end rest on this.
	std::thread renderThread( [&] {
		while ( !bStop.load() )
		{
			mgr.NotifyListenersDeviceLost();
			mgr.NotifyListenersDeviceRestored();
			nWalks.fetch_add( 1 );
		}
	} );

	const int nRounds = 2000;
	for ( int i = 0; i < nRounds; ++i )
	{
		// A new heap object each round, so a call that came after its removal would touch freed
		// memory.
		CCountingListener *pTransient = new CCountingListener;
		mgr.AddListenerB( pTransient );
		mgr.AddListenerA( CallbackOne );
		mgr.RemoveListenerA( CallbackOne );
		// Must not return while the walk is still inside this listener, since the object is
		// deleted next.
		mgr.RemoveListenerB( pTransient );
		// The walk cannot be inside the listener any more: freeing it is safe.
		delete pTransient;
	}
	// Let the walker run at least a few times with the lists settled.
	int nSeen = nWalks.load();
	// The 2000 rounds may be over before the new thread has run at all. Waiting for three more
	// walks makes sure that steady has been told.
	while ( nWalks.load() < nSeen + 3 )
		std::this_thread::yield();
	bStop = true;
	// The walker uses the manager and the counters by reference, so it has to end before they are
	// read for the last time and destroyed.
	renderThread.join();

	EXPECT_EQ( mgr.ListenerCountB(), 1 );
	EXPECT_GT( steady.m_nLost.load(), 0 );
	EXPECT_EQ( steady.m_nLost.load(), steady.m_nRestored.load() );
}
