// The start-up guard and the exported build properties, in the test binary and
// through the built module loaded with dlopen.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include "rendercore/modulestartup.h"
#include "tests/common/fresh_process.h"

namespace
{
int s_nEarlyInitCalls = 0;
void CountingEarlyInit()
{
	++s_nEarlyInitCalls;
}
void ThrowingEarlyInit()
{
	throw std::runtime_error( "early init failed" );
}

struct PropertyCase_t
{
	int m_nId;
	bool m_bKnown;
	uint32_t m_nKind;
	uint64_t m_nNumber;   // numbers only
};
const PropertyCase_t s_PropertyCases[] = {
	{ 0, true, BINARY_PROPERTY_TEXT, 0 },
	{ 1, true, BINARY_PROPERTY_NUMBER, 0 },
	{ 2, true, BINARY_PROPERTY_NUMBER, 1 },
	{ 3, false, 0, 0 },
	{ 4, false, 0, 0 },
	{ 5, true, BINARY_PROPERTY_NUMBER, 0 },
	{ 6, true, BINARY_PROPERTY_NUMBER, 1 },
	{ 7, true, BINARY_PROPERTY_NUMBER, 2 },
	{ 8, false, 0, 0 },
	{ -1, false, 0, 0 },
};

void CheckProperties( bool ( *pfnGet )( int, BinaryPropertyValue_t * ) )
{
	for ( const PropertyCase_t &c : s_PropertyCases )
	{
		BinaryPropertyValue_t value{ 0xABABABABABABABABull, 0xCDCDCDCDu };
		ASSERT_EQ( pfnGet( c.m_nId, &value ), c.m_bKnown ) << c.m_nId;
		if ( !c.m_bKnown )
		{
			EXPECT_EQ( value.m_nValue, 0xABABABABABABABABull ) << "left unchanged: " << c.m_nId;
			EXPECT_EQ( value.m_nKind, 0xCDCDCDCDu ) << c.m_nId;
			continue;
		}
		EXPECT_EQ( value.m_nKind, c.m_nKind ) << c.m_nId;
		if ( c.m_nKind == BINARY_PROPERTY_TEXT )
			EXPECT_STREQ( reinterpret_cast<const char *>( static_cast<uintptr_t>( value.m_nValue ) ), "Release" );
		else
			EXPECT_EQ( value.m_nValue, c.m_nNumber ) << c.m_nId;
	}
	EXPECT_FALSE( pfnGet( 0, nullptr ) );
}
} // namespace

TEST( ModuleStartup, LoadRanTheGuardAndPropertiesAnswerEveryId )
{
	uint32_t v = ModuleStartupGuard().load();
	EXPECT_TRUE( v & MODULE_GUARD_DONE );
	EXPECT_TRUE( v & MODULE_GUARD_REGISTERED );
	EXPECT_TRUE( v & MODULE_GUARD_TEARDOWN_REGISTERED );
	EXPECT_EQ( v & MODULE_GUARD_COUNT_MASK, 1u );
	CheckProperties( BinaryProperties_GetValue );
	EXPECT_TRUE( ModuleStartupGuard().load() & MODULE_GUARD_TOUCHED );
}

TEST( ModuleStartup, GuardRunsEarlyInitOnceAndAgainAfterTeardown )
{
	std::atomic<uint32_t> guard{ 0 };
	s_nEarlyInitCalls = 0;
	ModuleGuard_Acquire( guard, CountingEarlyInit );
	ModuleGuard_Acquire( guard, CountingEarlyInit );   // registered: nothing
	EXPECT_EQ( s_nEarlyInitCalls, 1 );
	EXPECT_EQ( guard.load(), 1u | MODULE_GUARD_DONE | MODULE_GUARD_REGISTERED );

	ModuleGuard_Release( guard );
	EXPECT_EQ( guard.load(), 0u ) << "the done bit is clear again";
	ModuleGuard_Release( guard );   // no longer registered: nothing
	EXPECT_EQ( guard.load(), 0u );

	ModuleGuard_Acquire( guard, CountingEarlyInit );
	EXPECT_EQ( s_nEarlyInitCalls, 2 ) << "a later load runs the early initialisation again";
}

TEST( ModuleStartup, FailedEarlyInitLeavesTheGuardUnlocked )
{
	std::atomic<uint32_t> guard{ 0 };
	EXPECT_THROW( ModuleGuard_Acquire( guard, ThrowingEarlyInit ), std::runtime_error );
	EXPECT_EQ( guard.load(), MODULE_GUARD_TEARDOWN_STARTED );
	s_nEarlyInitCalls = 0;
	ModuleGuard_Acquire( guard, CountingEarlyInit );
	EXPECT_EQ( s_nEarlyInitCalls, 1 );
	EXPECT_TRUE( guard.load() & MODULE_GUARD_REGISTERED );
}

TEST( ModuleStartup, ModuleTeardownClearsTheDoneBit )
{
	EXPECT_IN_FRESH_PROCESS( "cleared, done again", [] {
		ModuleStartupTeardown();
		uint32_t v = ModuleStartupGuard().load();
		bool bCleared = !( v & MODULE_GUARD_DONE ) && !( v & MODULE_GUARD_REGISTERED ) && ( v & MODULE_GUARD_TEARDOWN_STARTED );
		ModuleStartupInit();
		if ( bCleared && ( ModuleStartupGuard().load() & MODULE_GUARD_DONE ) )
			fprintf( stderr, "cleared, done again\n" );
	} );
}

TEST( ModuleStartup, PropertiesThroughTheLoadedModule )
{
	EXPECT_IN_FRESH_PROCESS( "checked", [] {
		void *hModule = dlopen( KANVA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL );
		if ( !hModule )
		{
			fprintf( stderr, "dlopen: %s\n", dlerror() );
			return;
		}
		auto pfnGet = reinterpret_cast<bool ( * )( int, BinaryPropertyValue_t * )>( dlsym( hModule, "BinaryProperties_GetValue" ) );
		if ( !pfnGet )
		{
			fprintf( stderr, "no export\n" );
			return;
		}
		CheckProperties( pfnGet );
		if ( !::testing::Test::HasFailure() )
			fprintf( stderr, "checked\n" );
		dlclose( hModule );
	} );
}
