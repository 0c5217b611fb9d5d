// Connecting the known interfaces from host factories, disconnecting, reconnecting,
// and the callbacks that run after each connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plin1/interfaces_connect.h"
#include "host/kanvahost.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"
#include "tests/common/virtualslot.h"

namespace
{
// One expected table row: its index in g_KnownInterfaces, its interface name and the address of
// its global pointer.
struct NamedRow_t
{
	int row;
	const char *name;
	void **ppGlobal;
};

// The globals have different interface types, so each address is cast to void ** to fit one table.
#define ROW( n, name, global ) { n, name, reinterpret_cast<void **>( &global ) }
// A position in this list is not the row number. HostObject( i ) goes by position, so
// "Localize_001", at row 37, gets object 10.
const NamedRow_t kNamedRows[] = {
	ROW( 0, "KApplication001", g_pApplication ),
	ROW( 1, "KEngineCvar007", g_pCVar ),
	ROW( 3, "EventSystem001", g_pEventSystem ),
	ROW( 9, "KFileSystem017", g_pFullFileSystem ),
	ROW( 10, "KNewAsyncFileSystem001", g_pAsyncFileSystem ),
	ROW( 11, "ResourceSystem013", g_pResourceSystem ),
	ROW( 12, "ResourceManifestRegistry001", g_pResourceManifestRegistry ),
	ROW( 13, "ResourceHandleUtils001", g_pResourceHandleUtils ),
	ROW( 14, "SchemaSystem_001", g_pSchemaSystem ),
	ROW( 20, "RenderDeviceMgr001", g_pRenderDeviceMgr ),
	ROW( 37, "Localize_001", g_pLocalize ),
	ROW( 46, "RenderDevice003", g_pRenderDevice ),
	ROW( 47, "KRenderDeviceSetupV001", g_pRenderDeviceSetup ),
	ROW( 48, "RenderHardwareConfig002", g_pRenderHardwareConfig ),
	ROW( 87, "KConComm001", g_pConComm ),
	ROW( 88, "ConfigurationSystem_001", g_pConfigurationSystem ),
	ROW( 130, "VR_001", g_pVR ),
};
#undef ROW

// Stand-ins for the host's interface objects: only their addresses matter.
char g_HostObjects[64];
// A separate array, so that an address alone tells which source or which later registration
// supplied a pointer.
char g_OtherObjects[64];

// The index must stay below 64, the size of both arrays.
void *HostObject( int i ) { return &g_HostObjects[i]; }
void *OtherObject( int i ) { return &g_OtherObjects[i]; }

// Gives null for a name that kNamedRows lacks, so callers that dereference the result must pass a
// listed name. For "Localize_001" it finds row 37; the pointer of row 38 has to be read from
// g_KnownInterfaces.
void **Global( const char *pName )
{
	for ( const NamedRow_t &r : kNamedRows )
		if ( std::string( r.name ) == pName )
			return r.ppGlobal;
	return nullptr;
}

// Gives each listed name its own object. "Localize_001" is registered once and answers for both of
// its rows.
void RegisterAllNamedRows()
{
	for ( int i = 0; i < int( ARRAYSIZE( kNamedRows ) ); ++i )
		KanvaHost::RegisterInterface( kNamedRows[i].name, HostObject( i ) );
}

// Names asked of RecordingFactory, in order.
std::vector<std::string> g_Asked;
// Latches once a factory call brings a non-null return code pointer; only ResetConnectionState
// clears it.
bool g_bReturnCodePassed = false;

// Logs the question and passes it on to the host, so tests can check which rows were asked and in
// what order without changing the answers.
void *RecordingFactory( const char *pName, int *pReturnCode )
{
	g_Asked.emplace_back( pName );
	if ( pReturnCode )
		g_bReturnCodePassed = true;
	return KanvaHost::CreateInterface( pName, pReturnCode );
}

// A second host module with interfaces of its own.
std::map<std::string, void *> g_OtherModule;
// Looks up with find rather than operator[], which would add a null entry for each unknown name.
void *OtherFactory( const char *pName, int * )
{
	auto it = g_OtherModule.find( pName );
	return it == g_OtherModule.end() ? nullptr : it->second;
}

// Knows no interface, so a connection made with it can run callbacks without filling any pointer.
void *EmptyFactory( const char *, int * ) { return nullptr; }

// Covers the module's globals and the factories' own logs. Pending post-connect callbacks are not
// touched; the PostConnectCallbacks fixture retires those itself.
void ResetConnectionState()
{
	for ( const InterfaceGlobals_t &row : g_KnownInterfaces )
		*row.m_ppGlobal = nullptr;
	s_nRegistrationCount = 0;
	s_nConnectLevel = 0;
	KanvaHost::UnregisterAll();
	g_OtherModule.clear();
	g_Asked.clear();
	g_bReturnCodePassed = false;
}

class InterfaceConnection : public ::testing::Test
{
protected:
	void SetUp() override { ResetConnectionState(); }
	void TearDown() override { ResetConnectionState(); }

	static void Connect( std::vector<CreateInterfaceFn> factories )
	{
		ConnectPlin1Interfaces( factories.data(), int( factories.size() ) );
	}
	// Only the first s_nRegistrationCount entries are in use, so the scan stops there. The value
	// -100 lies far from the levels these tests reach, which run from -1 to 2.
	static int RecordLevel( void **ppGlobal )
	{
		for ( int32_t i = 0; i < s_nRegistrationCount; ++i )
			if ( s_InterfaceConnections[i].m_ppGlobal == ppGlobal )
				return s_InterfaceConnections[i].m_nConnectLevel;
		return -100;   // not recorded
	}
};
} // namespace

// Connections are recorded by pointer address, so two rows sharing one global could not be told
// apart. Collecting pointers and names in sets shows 134 distinct pointers but 133 names, which
// leaves room for exactly one repeated name.
TEST_F( InterfaceConnection, TableNamesTheKnownRowsEachWithItsOwnPointer )
{
	ASSERT_EQ( ARRAYSIZE( g_KnownInterfaces ), 134u );
	for ( const NamedRow_t &r : kNamedRows )
	{
		EXPECT_STREQ( g_KnownInterfaces[r.row].m_pInterfaceName, r.name ) << "row " << r.row;
		EXPECT_EQ( g_KnownInterfaces[r.row].m_ppGlobal, r.ppGlobal ) << "row " << r.row;
	}
	EXPECT_STREQ( g_KnownInterfaces[38].m_pInterfaceName, "Localize_001" );

	std::set<void **> pointers;
	std::set<std::string> names;
	for ( const InterfaceGlobals_t &row : g_KnownInterfaces )
	{
		pointers.insert( row.m_ppGlobal );
		names.insert( row.m_pInterfaceName );
	}
	EXPECT_EQ( pointers.size(), 134u );
	EXPECT_EQ( names.size(), 133u );   // only "Localize_001" appears twice
}

TEST_F( InterfaceConnection, FirstConnectionRecordsEveryAnswerAndDisconnectClearsThem )
{
	RegisterAllNamedRows();
	Connect( { RecordingFactory } );

	// Every row is asked once and in table order. Row 38 is asked even though row 37 has just been
	// answered under the same name.
	EXPECT_EQ( g_Asked.size(), 134u );
	EXPECT_EQ( g_Asked[0], "KApplication001" );
	EXPECT_EQ( g_Asked[37], "Localize_001" );
	EXPECT_EQ( g_Asked[38], "Localize_001" );
	EXPECT_FALSE( g_bReturnCodePassed );

	for ( int i = 0; i < int( ARRAYSIZE( kNamedRows ) ); ++i )
		EXPECT_EQ( *kNamedRows[i].ppGlobal, HostObject( i ) ) << kNamedRows[i].name;
	// The second "Localize_001" row has a global of its own, filled with the same object.
	void **ppSecondLocalize = g_KnownInterfaces[38].m_ppGlobal;
	EXPECT_EQ( *ppSecondLocalize, *Global( "Localize_001" ) );

	// 17 names, the two rows of "Localize_001" recorded apart.
	ASSERT_EQ( s_nRegistrationCount, 18 );
	// Records carry the level before it is raised: these say 0 while s_nConnectLevel ends at 1.
	for ( int32_t i = 0; i < s_nRegistrationCount; ++i )
		EXPECT_EQ( s_InterfaceConnections[i].m_nConnectLevel, 0 );
	EXPECT_EQ( RecordLevel( ppSecondLocalize ), 0 );
	EXPECT_EQ( s_nConnectLevel, 1 );

	// Lowers the level from 1 to 0 first, then clears the pointers recorded at level 0, which here
	// is all of them.
	DisconnectPlin1Interfaces();
	EXPECT_EQ( s_nConnectLevel, 0 );
	for ( const InterfaceGlobals_t &row : g_KnownInterfaces )
		EXPECT_EQ( *row.m_ppGlobal, nullptr ) << row.m_pInterfaceName;
	EXPECT_EQ( s_nRegistrationCount, 18 );   // records stay for the next connection
}

// A pointer that is already set is neither asked for nor recorded, so one row drops out of both
// counts: 133 questions instead of 134 and 17 records instead of 18.
TEST_F( InterfaceConnection, FirstFillLeavesAPresetPointerAloneAndUnrecorded )
{
	RegisterAllNamedRows();
	int preset = 0;
	// The address is only compared, never used as an interface.
	g_pVR = reinterpret_cast<IVR *>( &preset );
	Connect( { RecordingFactory } );

	EXPECT_EQ( g_pVR, reinterpret_cast<IVR *>( &preset ) );
	EXPECT_EQ( RecordLevel( Global( "VR_001" ) ), -100 );
	EXPECT_EQ( s_nRegistrationCount, 17 );
	EXPECT_EQ( g_Asked.size(), 133u );
	for ( const std::string &name : g_Asked )
		EXPECT_NE( name, "VR_001" );

	DisconnectPlin1Interfaces();
	// Disconnecting works from the records, and this pointer has none, so it survives until the
	// fixture's reset.
	EXPECT_EQ( g_pVR, reinterpret_cast<IVR *>( &preset ) );
}

// Once records exist, a connection asks again for every row, including those already filled. A row
// recorded before keeps its first level, and that level decides which disconnect clears it.
TEST_F( InterfaceConnection, SecondConnectionRequeriesEveryRowAndRecordsNewAnswersAtItsLevel )
{
	KanvaHost::RegisterInterface( "KEngineCvar007", HostObject( 0 ) );
	KanvaHost::RegisterInterface( "KFileSystem017", HostObject( 1 ) );
	Connect( { RecordingFactory } );
	ASSERT_EQ( s_nRegistrationCount, 2 );

	// The host now serves another cvar object and VR, and no longer the file system.
	KanvaHost::RegisterInterface( "KEngineCvar007", HostObject( 2 ) );
	KanvaHost::RegisterInterface( "VR_001", HostObject( 3 ) );
	// Registering null makes the host answer null for this name from now on.
	KanvaHost::RegisterInterface( "KFileSystem017", nullptr );
	g_Asked.clear();
	Connect( { RecordingFactory } );

	EXPECT_EQ( g_Asked.size(), 134u );
	EXPECT_EQ( g_pCVar, HostObject( 2 ) );
	EXPECT_EQ( g_pVR, HostObject( 3 ) );
	// The null answer overwrites the old pointer; a refill does not keep the previous object.
	EXPECT_EQ( g_pFullFileSystem, nullptr );
	// The cvar and file system records are reused and only VR is new, so the count goes from 2 to
	// 3.
	EXPECT_EQ( s_nRegistrationCount, 3 );
	EXPECT_EQ( RecordLevel( Global( "KEngineCvar007" ) ), 0 );
	EXPECT_EQ( RecordLevel( Global( "KFileSystem017" ) ), 0 );
	EXPECT_EQ( RecordLevel( Global( "VR_001" ) ), 1 );
	EXPECT_EQ( s_nConnectLevel, 2 );

	// Leaving the second connection clears only what it first filled.
	DisconnectPlin1Interfaces();
	EXPECT_EQ( s_nConnectLevel, 1 );
	EXPECT_EQ( g_pVR, nullptr );
	// The cvar pointer was refreshed by the second connection but recorded at level 0, so it
	// stays, with its newer object, until the last disconnect.
	EXPECT_EQ( g_pCVar, HostObject( 2 ) );

	DisconnectPlin1Interfaces();
	EXPECT_EQ( s_nConnectLevel, 0 );
	EXPECT_EQ( g_pCVar, nullptr );
}

// During the first fill a later factory is asked only for rows that are still null, so the host
// wins the cvar and the other module supplies just the event system. A repeated connection lets
// every factory overwrite the row in turn, so the last answer stands even when it is null.
TEST_F( InterfaceConnection, FirstFillTakesTheFirstFactoryRequeryTheLast )
{
	KanvaHost::RegisterInterface( "KEngineCvar007", HostObject( 0 ) );
	KanvaHost::RegisterInterface( "KFileSystem017", HostObject( 1 ) );
	g_OtherModule["KEngineCvar007"] = OtherObject( 0 );
	g_OtherModule["EventSystem001"] = OtherObject( 1 );

	Connect( { KanvaHost::CreateInterface, OtherFactory } );
	EXPECT_EQ( g_pCVar, HostObject( 0 ) );
	EXPECT_EQ( g_pFullFileSystem, HostObject( 1 ) );
	EXPECT_EQ( g_pEventSystem, OtherObject( 1 ) );
	EXPECT_EQ( s_nRegistrationCount, 3 );

	// The other module does not know the file system: its null answer is the one that stays.
	Connect( { KanvaHost::CreateInterface, OtherFactory } );
	EXPECT_EQ( g_pCVar, OtherObject( 0 ) );
	EXPECT_EQ( g_pFullFileSystem, nullptr );
	EXPECT_EQ( g_pEventSystem, OtherObject( 1 ) );
	EXPECT_EQ( s_nRegistrationCount, 3 );
}

// The second disconnect takes the level from 0 to -1 and looks for records at -1. The cvar record
// says 0, so its pointer is left alone.
TEST_F( InterfaceConnection, DisconnectAtLevelZeroGoesNegativeAndClearsNothing )
{
	KanvaHost::RegisterInterface( "KEngineCvar007", HostObject( 0 ) );
	Connect( { KanvaHost::CreateInterface } );
	DisconnectPlin1Interfaces();
	ASSERT_EQ( g_pCVar, nullptr );

	// Filled again at level 0, outside any connection.
	ReconnectInterface( KanvaHost::CreateInterface, "KEngineCvar007" );
	ASSERT_EQ( g_pCVar, HostObject( 0 ) );
	DisconnectPlin1Interfaces();
	EXPECT_EQ( s_nConnectLevel, -1 );
	EXPECT_EQ( g_pCVar, HostObject( 0 ) );
}

// A name selects every row that carries it, and a null name selects the whole table. Neither adds
// records here, because all answered rows were recorded by the first connection.
TEST_F( InterfaceConnection, ReconnectAsksForTheNamedRowsOrAll )
{
	RegisterAllNamedRows();
	Connect( { KanvaHost::CreateInterface } );
	KanvaHost::RegisterInterface( "KEngineCvar007", OtherObject( 0 ) );
	KanvaHost::RegisterInterface( "Localize_001", OtherObject( 1 ) );

	ReconnectInterface( RecordingFactory, "KEngineCvar007" );
	EXPECT_EQ( g_Asked, std::vector<std::string>{ "KEngineCvar007" } );
	EXPECT_EQ( g_pCVar, OtherObject( 0 ) );
	// The host already has a new localization object, but only the cvar row was asked, so this
	// pointer keeps object 10 from the first connection.
	EXPECT_EQ( g_pLocalize, HostObject( 10 ) );

	// Exact names only.
	g_Asked.clear();
	// The comparison is case-sensitive, so no row matches and the factory is not called.
	ReconnectInterface( RecordingFactory, "kenginecvar007" );
	EXPECT_TRUE( g_Asked.empty() );

	g_Asked.clear();
	ReconnectInterface( RecordingFactory, "Localize_001" );
	// Both rows with this name are asked, and both globals receive the new object.
	EXPECT_EQ( g_Asked.size(), 2u );
	EXPECT_EQ( g_pLocalize, OtherObject( 1 ) );
	EXPECT_EQ( *g_KnownInterfaces[38].m_ppGlobal, OtherObject( 1 ) );

	g_Asked.clear();
	ReconnectInterface( RecordingFactory, nullptr );
	EXPECT_EQ( g_Asked.size(), 134u );
	EXPECT_EQ( s_nRegistrationCount, 18 );
	EXPECT_EQ( s_nConnectLevel, 1 );
}

// A null entry is skipped and the next factory still fills the cvar pointer. A null list fills
// nothing yet counts as a connection, so the level reaches 2. A reconnection with a null factory
// changes neither the pointers nor the level.
TEST_F( InterfaceConnection, NullFactoriesAreReportedAndPassedOver )
{
	KanvaHost::RegisterInterface( "KEngineCvar007", HostObject( 0 ) );
	PlinTest_CaptureLog( true );
	Connect( { nullptr, KanvaHost::CreateInterface } );
	ConnectPlin1Interfaces( nullptr, 1 );
	ReconnectInterface( nullptr, nullptr );
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );

	EXPECT_EQ( g_pCVar, HostObject( 0 ) );
	EXPECT_EQ( s_nRegistrationCount, 1 );
	EXPECT_EQ( s_nConnectLevel, 2 );
	EXPECT_NE( log.find( "ConnectInterfaces: null interface factory ignored" ), std::string::npos ) << log;
	EXPECT_NE( log.find( "ConnectInterfaces: null factory list ignored" ), std::string::npos ) << log;
	EXPECT_NE( log.find( "ReconnectInterface: null interface factory ignored" ), std::string::npos ) << log;
}

// The count is made negative inside the child process, so the broken value never reaches later
// tests. Collecting mini dumps is switched on there because the expected text includes the crash
// dump request.
TEST_F( InterfaceConnection, NegativeRegistrationCountIsFatal )
{
	EXPECT_EXIT(
		{
			PlinTest_SetCollectMiniDumps( true );
			s_nRegistrationCount = -3;
			CreateInterfaceFn factory = EmptyFactory;
			ConnectInterfaces( &factory, 1 );
		},
		::testing::ExitedWithCode( 1 ),
		"APPSYSTEM: In ConnectInterfaces\\(\\), s_nRegistrationCount is -3!.*Crash dump requested" );
}

namespace
{
// Ids of the callbacks in the order they were called.
std::vector<int> g_RunOrder;

// The base class constructor puts the object on the pending list, so creating one is enough to
// register it. The answer decides what follows a run: 0 drops the callback and 1 registers it
// again.
class CTestCallback final : public CPostConnectCallback
{
public:
	CTestCallback( int nId, uint32_t nPriority, int nAnswer ) : CPostConnectCallback( nPriority ), m_nId( nId ), m_nAnswer( nAnswer ) {}
	int OnPostConnect() override
	{
		g_RunOrder.push_back( m_nId );
		return m_nAnswer;
	}
	int m_nId;
	int m_nAnswer;
};

// Owns the callbacks it creates. The module's pending list holds bare pointers to them, so they
// must leave that list before they are deleted.
class PostConnectCallbacks : public InterfaceConnection
{
protected:
	void SetUp() override
	{
		InterfaceConnection::SetUp();
		// A callback left pending from elsewhere would mix into the expected orders and counts.
		ASSERT_EQ( s_nPostConnectCallbackCount, 0 );
		g_RunOrder.clear();
	}
	void TearDown() override
	{
		// Retire whatever is still pending before the objects go.
		for ( CTestCallback *p : m_Callbacks )
			p->m_nAnswer = 0;
		// No row has this name, so no interface is asked for, but the pending callbacks still run.
		// With every answer set to 0 they all leave the list, and the deletes below cannot leave
		// dangling entries.
		ReconnectInterface( EmptyFactory, "NoInterfaceOfThisName" );
		for ( CTestCallback *p : m_Callbacks )
			delete p;
		// Assigning a new vector also gives up the storage, which clear() would keep.
		g_RunOrder = std::vector<int>();
		InterfaceConnection::TearDown();
	}

	CTestCallback *Add( int nId, uint32_t nPriority, int nAnswer = 0 )
	{
		m_Callbacks.push_back( new CTestCallback( nId, nPriority, nAnswer ) );
		return m_Callbacks.back();
	}
	// Clears the log first, so the result holds only the callbacks run by this one connection.
	static std::vector<int> RunAfterConnect()
	{
		g_RunOrder.clear();
		CreateInterfaceFn factory = EmptyFactory;
		ConnectInterfaces( &factory, 1 );
		return g_RunOrder;
	}

	std::vector<CTestCallback *> m_Callbacks;
};
} // namespace

// Priorities are passed unsigned but compared as signed: 0x80000000 is the lowest, 0xFFFFFFFF
// counts as -1, then come 0, 5 and 0x7FFFFFFF. Equal priorities keep registration order, which
// puts 2 before 6 and 1 before 3.
TEST_F( PostConnectCallbacks, RunByAscendingSignedPriorityThenRegistration )
{
	Add( 1, 5 );
	Add( 2, 0 );
	Add( 3, 5 );
	Add( 4, 0xFFFFFFFFu );   // -1: before 0
	Add( 5, 0x7FFFFFFF );    // last, as the schema installation registers
	Add( 6, 0 );
	Add( 7, 0x80000000u );   // the lowest priority of all
	EXPECT_EQ( s_nPostConnectCallbackCount, 7 );

	EXPECT_EQ( RunAfterConnect(), ( std::vector<int>{ 7, 4, 2, 6, 1, 3, 5 } ) );
	EXPECT_EQ( s_nPostConnectCallbackCount, 0 );
	EXPECT_EQ( s_pPostConnectCallbacks, nullptr );
	// Every callback answered 0, so the next connection finds nothing to run.
	EXPECT_TRUE( RunAfterConnect().empty() );
}

// The priorities cycle through 0, 2, 4, 1, 3, giving eight callbacks for each. Ids rise in
// registration order, so sorting (priority, id) pairs yields the order the module must produce.
TEST_F( PostConnectCallbacks, ALongPendingListSortsTheSameWay )
{
	std::vector<std::pair<int, int>> expected;   // (priority, id)
	for ( int i = 0; i < 40; ++i )
	{
		int priority = ( i * 7 ) % 5;
		Add( i, uint32_t( priority ) );
		expected.emplace_back( priority, i );
	}
	std::sort( expected.begin(), expected.end() );
	std::vector<int> order;
	for ( const auto &e : expected )
		order.push_back( e.second );
	EXPECT_EQ( RunAfterConnect(), order );
}

TEST_F( PostConnectCallbacks, AnsweringOneRunsAgainAfterTheNextConnection )
{
	CTestCallback *pAgain = Add( 1, 3, 1 );
	Add( 2, 3, 0 );
	CTestCallback *pAgainToo = Add( 3, 3, 1 );

	EXPECT_EQ( RunAfterConnect(), ( std::vector<int>{ 1, 2, 3 } ) );
	// Registered again in the order they ran, numbered from the emptied counter.
	EXPECT_EQ( s_nPostConnectCallbackCount, 2 );
	// The sequence number breaks ties between equal priorities. Restarting at 0 and 1 makes the
	// callback added next number 2, so it runs after both.
	EXPECT_EQ( pAgain->m_nSequence, 0u );
	EXPECT_EQ( pAgainToo->m_nSequence, 1u );

	Add( 4, 3, 0 );
	EXPECT_EQ( RunAfterConnect(), ( std::vector<int>{ 1, 3, 4 } ) );

	// A reconnection runs them too.
	g_RunOrder.clear();
	ReconnectInterface( EmptyFactory, "KEngineCvar007" );
	EXPECT_EQ( g_RunOrder, ( std::vector<int>{ 1, 3 } ) );

	// A new answer takes effect only when the callback runs. It is still pending here, so it runs
	// once more and is dropped afterwards.
	pAgain->m_nAnswer = 0;
	EXPECT_EQ( RunAfterConnect(), ( std::vector<int>{ 1, 3 } ) );
	EXPECT_EQ( RunAfterConnect(), ( std::vector<int>{ 3 } ) );
}

// Checks the binary layout: the table pointer at 0, the next pointer at 8, the priority at 16 and
// the sequence at 20. The direct slot call bypasses the pending list, so the callback stays
// registered until TearDown retires it.
TEST_F( PostConnectCallbacks, OnPostConnectIsTheFirstSlot )
{
	CTestCallback *p = Add( 9, 0, 0 );
	CPostConnectCallback *pBase = p;
	g_RunOrder.clear();
	EXPECT_EQ( CallVirtualSlot<int()>( pBase, 0 ), 0 );
	EXPECT_EQ( g_RunOrder, std::vector<int>{ 9 } );
	// The fields follow the table pointer in order.
	EXPECT_EQ( reinterpret_cast<char *>( &p->m_pNext ) - reinterpret_cast<char *>( pBase ), 8 );
	EXPECT_EQ( reinterpret_cast<char *>( &p->m_nPriority ) - reinterpret_cast<char *>( pBase ), 16 );
	EXPECT_EQ( reinterpret_cast<char *>( &p->m_nSequence ) - reinterpret_cast<char *>( pBase ), 20 );
}
