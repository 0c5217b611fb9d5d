// Reserved virtual slots: a placeholder that is called, whichever interface it
// sits in and whoever implements the rest, ends the process naming its slot.
#include <gtest/gtest.h>

#include <string>

#include "host/configurationsystem.h"
#include "host/cvar.h"
#include "host/filesystem.h"
#include "plin0/ikeyvaluessystem.h"
#include "plin0/memalloc.h"
#include "tests/common/virtualslot.h"

namespace
{
// The message of a called placeholder; the function's name is a regular expression.
std::string CalledMessage( int nSlot, const char *pszFunction )
{
	return "Reserved virtual slot " + std::to_string( nSlot ) + " called \\(virtual void " + pszFunction +
		"\\(\\)\\): the other side implements an operation this build does not know";
}

class ReservedSlotsDeathTest : public ::testing::Test
{
protected:
	void SetUp() override { GTEST_FLAG_SET( death_test_style, "threadsafe" ); }
};
} // namespace

TEST_F( ReservedSlotsDeathTest, CalledPlaceholderEndsTheProcessNamingItsSlot )
{
	// The objects are made in the dying process only.
	const struct
	{
		void *( *pfnObject )();
		int nSlot;
		const char *pszFunction;
	} cases[] = {
		{ []() -> void * { return g_pMemAlloc; }, 6, "IMemAlloc::Reserved_6_0" },
		{ []() -> void * { return g_pMemAlloc; }, 25, "IMemAlloc::Reserved_6_19" },
		{ []() -> void * { return g_pMemAlloc; }, 37, "IMemAlloc::Reserved_36_1" },
		{ []() -> void * { return KeyValuesSystem(); }, 5, "IKeyValuesSystem::Reserved_4_1" },
		{ []() -> void * { static CHostCvar s_Cvar; return static_cast<ICvar *>( &s_Cvar ); }, 0, "ICvar::Reserved_0_0" },
		{ []() -> void * { static CHostCvar s_Cvar; return static_cast<ICvar *>( &s_Cvar ); }, 42, "ICvar::Reserved_42_0" },
		{ []() -> void * { static CHostConfigurationSystem s_Config; return static_cast<IConfigurationSystem *>( &s_Config ); },
			51, "IConfigurationSystem::Reserved_40_11" },
		{ []() -> void * { static CHostFileSystem s_FileSystem; return static_cast<IFileSystem *>( &s_FileSystem ); },
			11, "IFileSystem::Reserved_11_0" },
		{ []() -> void * { static CHostFileSystem s_FileSystem; return static_cast<IFileSystem *>( &s_FileSystem ); },
			73, "IFileSystem::Reserved_71_2" },
	};
	for ( const auto &c : cases )
	{
		SCOPED_TRACE( c.pszFunction );
		EXPECT_EXIT( CallVirtualSlot<void()>( c.pfnObject(), c.nSlot ), ::testing::ExitedWithCode( 1 ), CalledMessage( c.nSlot, c.pszFunction ) );
	}

	// Called by its name through the interface.
	EXPECT_EXIT( g_pMemAlloc->Reserved_29_5(), ::testing::ExitedWithCode( 1 ), CalledMessage( 34, "IMemAlloc::Reserved_29_5" ) );
}
