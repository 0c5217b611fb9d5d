// Configuration values queued before the configuration system is hooked up, and bound after.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/configurationsystem.h"
#include "plin1/configvalue.h"
#include "plin1/interfaces_connect.h"
#include "host/kanvahost.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"
#include "tests/common/virtualslot.h"

namespace
{
// Moves the head on to the next block before deleting the current one, so the global never points
// at freed memory and ends up null. An empty queue passes straight through.
void FreeQueuedBlocks()
{
	while ( ConfigValueBlock_t *pBlock = s_pConfigValueBlocks )
	{
		s_pConfigValueBlocks = pBlock->m_pNext;
		delete pBlock;
	}
}

// The module keeps its state in process-wide globals, so whatever one test leaves behind would be
// seen by the next. Unbound requests go first, then the hooked-up flag, the interface pointers,
// the connection records and level, and the host's registrations.
void ResetModuleState()
{
	FreeQueuedBlocks();
	s_bConfigValuesHookedUp = false;
	for ( const InterfaceGlobals_t &row : g_KnownInterfaces )
		*row.m_ppGlobal = nullptr;
	s_nRegistrationCount = 0;
	s_nConnectLevel = 0;
	KanvaHost::UnregisterAll();
}

// Each test starts with the host's configuration system registered but not connected. That gap
// lets a test queue requests first and choose when InitAppSystem binds them. TearDown runs while
// m_Host still exists, so no global or registration outlives the object it refers to.
class ConfigValues : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ResetModuleState();
		// Must come after the reset, whose UnregisterAll would drop this registration again.
		m_Host.RegisterWithHost();
	}
	void TearDown() override { ResetModuleState(); }

	// What an application system does: connect the host's interfaces, then hook up the values.
	static void ConnectHost()
	{
		CreateInterfaceFn factory = KanvaHost::CreateInterface;
		ConnectPlin1Interfaces( &factory, 1 );
	}
	// The order matters: ConnectConfigValues binds nothing and leaves the hooked-up flag false
	// while the configuration system is not connected.
	static void InitAppSystem()
	{
		ConnectHost();
		ConnectConfigValues();
	}

	CHostConfigurationSystem m_Host;
};
} // namespace

// Completion is reported on every successful call, even with nothing queued. The hooked-up flag
// does not suppress the second report, so the count goes from 1 to 2.
TEST_F( ConfigValues, EmptyQueueOnlyReportsCompletionEachTime )
{
	InitAppSystem();
	EXPECT_TRUE( s_bConfigValuesHookedUp );
	EXPECT_EQ( m_Host.CompletionCount(), 1 );
	EXPECT_TRUE( m_Host.RequestedNames().empty() );

	ConnectConfigValues();
	EXPECT_EQ( m_Host.CompletionCount(), 2 );
	EXPECT_TRUE( m_Host.RequestedNames().empty() );
}

TEST_F( ConfigValues, QueuedRequestsAreBoundInOrderWithTheirArgumentsUnchanged )
{
	ConfigValueDescription_t plain;
	EXPECT_EQ( plain.m_nLastWord, -1 );
	for ( uint32_t w : plain.m_nWords )
		EXPECT_EQ( w, 0u );
	ConfigValueDescription_t custom;
	// Fills the words with 0xA0 to 0xAE, all different, so that a shifted or shortened copy shows
	// up in the memcmp below.
	for ( int i = 0; i < 15; ++i )
		custom.m_nWords[i] = uint32_t( 0xA0 + i );
	custom.m_nLastWord = 42;

	// The requests keep the addresses of these variables, which stay null until binding writes the
	// host's pointer through them.
	void *pFirst = nullptr, *pSecond = nullptr, *pThird = nullptr;
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	RegisterConfigValue( "r_first", 1, 2, plain, &pFirst );
	RegisterConfigValue( "r_second", 3, 0xFFFFFFFFu, custom, &pSecond );
	RegisterConfigValue( "r_third", 0, 0, plain, &pThird );
	ASSERT_NE( s_pConfigValueBlocks, nullptr );
	EXPECT_EQ( s_pConfigValueBlocks->m_nCount, 3 );
	EXPECT_EQ( s_pConfigValueBlocks->m_pNext, nullptr );
	// Three requests share one block, so only one allocation is added.
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks + 1 );
	EXPECT_EQ( pFirst, nullptr );

	// Without the configuration system nothing is bound and the queue stays.
	PlinTest_CaptureLog( true );
	// m_Host is registered at this point, but ConnectHost has not run, so the module has no
	// configuration system to ask.
	ConnectConfigValues();
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_NE( log.find( "ConnectConfigValues: the configuration system is not connected" ), std::string::npos ) << log;
	EXPECT_FALSE( s_bConfigValuesHookedUp );
	EXPECT_EQ( s_pConfigValueBlocks->m_nCount, 3 );

	// The refused attempt lost nothing: all three requests are bound now, in registration order
	// because they sit in one block.
	InitAppSystem();
	EXPECT_EQ( m_Host.RequestedNames(), ( std::vector<std::string>{ "r_first", "r_second", "r_third" } ) );
	EXPECT_EQ( m_Host.CompletionCount(), 1 );
	EXPECT_EQ( s_pConfigValueBlocks, nullptr );

	const HostConfigValue_t *pValue = m_Host.FindValue( "r_second" );
	ASSERT_NE( pValue, nullptr );
	EXPECT_EQ( pSecond, pValue );
	EXPECT_EQ( pFirst, m_Host.FindValue( "r_first" ) );
	EXPECT_EQ( pThird, m_Host.FindValue( "r_third" ) );
	EXPECT_EQ( pValue->m_nArg1, 3u );
	EXPECT_EQ( pValue->m_nArg2, 0xFFFFFFFFu );
	EXPECT_EQ( memcmp( &pValue->m_Description, &custom, sizeof( custom ) ), 0 );
	EXPECT_EQ( m_Host.FindValue( "r_first" )->m_Description.m_nLastWord, -1 );

	// Nothing is bound twice.
	ConnectConfigValues();
	// The second call reports completion again but finds an empty queue, so the host still has
	// three requests.
	EXPECT_EQ( m_Host.RequestedNames().size(), 3u );
	EXPECT_EQ( m_Host.CompletionCount(), 2 );
}

// Once hooked up, a registration skips the queue: the pointer is filled before the call returns
// and no block is created.
TEST_F( ConfigValues, RegistrationAfterHookUpBindsAtOnce )
{
	InitAppSystem();
	void *pValue = nullptr;
	RegisterConfigValue( "r_late", 7, 8, ConfigValueDescription_t(), &pValue );
	EXPECT_EQ( pValue, m_Host.FindValue( "r_late" ) );
	EXPECT_NE( pValue, nullptr );
	EXPECT_EQ( s_pConfigValueBlocks, nullptr );
}

// With 101 requests, v0 to v99 fill one block and v100 opens another, which becomes the new head.
// Binding walks from the head, so the host sees v100 first and then v0 to v99.
TEST_F( ConfigValues, FullBlockStartsANewOneAtTheFrontWhichIsBoundFirst )
{
	std::vector<std::string> names;
	for ( int i = 0; i <= 100; ++i )
		names.push_back( "v" + std::to_string( i ) );
	// Sized in full before the first registration, because the queue holds the address of each
	// element and growing the vector would move them.
	std::vector<void *> values( names.size(), nullptr );
	for ( size_t i = 0; i < names.size(); ++i )
		RegisterConfigValue( names[i].c_str(), uint32_t( i ), 0, ConfigValueDescription_t(), &values[i] );

	ASSERT_NE( s_pConfigValueBlocks, nullptr );
	EXPECT_EQ( s_pConfigValueBlocks->m_nCount, 1 );
	EXPECT_STREQ( s_pConfigValueBlocks->m_Requests[0].m_pName, "v100" );
	ASSERT_NE( s_pConfigValueBlocks->m_pNext, nullptr );
	EXPECT_EQ( s_pConfigValueBlocks->m_pNext->m_nCount, CONFIG_VALUE_BLOCK_REQUESTS );
	EXPECT_EQ( s_pConfigValueBlocks->m_pNext->m_pNext, nullptr );

	InitAppSystem();
	std::vector<std::string> expected;
	expected.push_back( "v100" );
	for ( int i = 0; i < 100; ++i )
		expected.push_back( names[size_t( i )] );
	EXPECT_EQ( m_Host.RequestedNames(), expected );
	for ( size_t i = 0; i < names.size(); ++i )
	{
		ASSERT_EQ( values[i], m_Host.FindValue( names[i].c_str() ) ) << names[i];
		// The first argument repeats the index, which shows that every name kept its own arguments
		// across the two blocks.
		EXPECT_EQ( m_Host.FindValue( names[i].c_str() )->m_nArg1, uint32_t( i ) );
	}
	EXPECT_EQ( s_pConfigValueBlocks, nullptr );
}

// EXPECT_EXIT runs each statement in a child process, so the refusing host and the queued request
// do not carry over to the next case. The three cases reach the same message while binding the
// queue, while registering after the hook-up, and while registering after the interfaces were
// disconnected.
TEST_F( ConfigValues, ValueThatCannotBeMadeIsFatal )
{
	const char *kMessage = "configvalue\\.cpp\\([0-9]+\\): RegisterConfigValue: Unknown error constructing config value \"r_missing\"!";
	EXPECT_EXIT(
		{
			void *pValue = nullptr;
			RegisterConfigValue( "r_missing", 0, 0, ConfigValueDescription_t(), &pValue );
			m_Host.SetRefuseValues( true );
			InitAppSystem();
		},
		::testing::ExitedWithCode( 1 ), kMessage );
	EXPECT_EXIT(
		{
			InitAppSystem();
			m_Host.SetRefuseValues( true );
			void *pValue = nullptr;
			RegisterConfigValue( "r_missing", 0, 0, ConfigValueDescription_t(), &pValue );
		},
		::testing::ExitedWithCode( 1 ), kMessage );
	// Registered after the host went away: the same error, not a crash.
	EXPECT_EXIT(
		{
			InitAppSystem();
			DisconnectPlin1Interfaces();
			void *pValue = nullptr;
			RegisterConfigValue( "r_missing", 0, 0, ConfigValueDescription_t(), &pValue );
		},
		::testing::ExitedWithCode( 1 ), kMessage );
}

// Ordinary C++ calls would still compile and pass if the interface's virtual functions were
// reordered. Calling slot 39 for completion and slot 52 for making a value pins the positions
// themselves.
TEST_F( ConfigValues, HostAnswersAtTheSlotNumbersTheModuleCalls )
{
	// Calls through the raw table, as a host built elsewhere would be called.
	IConfigurationSystem *pInterface = &m_Host;
	CallVirtualSlot<void()>( pInterface, 39 );
	EXPECT_EQ( m_Host.CompletionCount(), 1 );

	ConfigValueDescription_t description;
	void *pValue = CallVirtualSlot<void *( const char *, uint32_t, uint32_t, const ConfigValueDescription_t * )>(
		pInterface, 52, "r_slot", 5, 6, &description );
	EXPECT_EQ( pValue, m_Host.FindValue( "r_slot" ) );
	ASSERT_NE( pValue, nullptr );
	EXPECT_EQ( m_Host.FindValue( "r_slot" )->m_nArg2, 6u );
}
