// The interface registry: newest registration first, exact names only.
#include <gtest/gtest.h>

#include "interface.h"

namespace
{
struct IFoo
{
	virtual ~IFoo() = default;
	virtual int Id() const = 0;
};
struct CFooA : IFoo
{
	int Id() const override { return 1; }
};
struct CFooB : IFoo
{
	int Id() const override { return 2; }
};
CFooA g_FooA;
CFooB g_FooB;
void *NullFactory() { return nullptr; }
} // namespace

EXPOSE_SINGLE_INTERFACE_GLOBALVAR( CFooA, IFoo, "KanvaTestFoo001", g_FooA );
// Registered after the first one of the same name, so it is the one found.
EXPOSE_SINGLE_INTERFACE_GLOBALVAR( CFooB, IFoo, "KanvaTestFoo001", g_FooB );
static InterfaceReg s_NullReg( NullFactory, "KanvaTestNull001" );

TEST( InterfaceRegistry, FindsNewestRegistrationByExactName )
{
	int rc = -1;
	auto *p = static_cast<IFoo *>( CreateInterface( "KanvaTestFoo001", &rc ) );
	ASSERT_NE( p, nullptr );
	EXPECT_EQ( rc, 0 );
	EXPECT_EQ( p->Id(), 2 );
}

TEST( InterfaceRegistry, NearMissesAreNotFound )
{
	for ( const char *name : { "kanvatestfoo001", "KanvaTestFoo002", "KanvaTestFoo", "KanvaTestFoo0011", "" } )
	{
		int rc = -1;
		EXPECT_EQ( CreateInterface( name, &rc ), nullptr ) << name;
		EXPECT_EQ( rc, 1 ) << name;
	}
	EXPECT_EQ( CreateInterface( nullptr, nullptr ), nullptr );
}

TEST( InterfaceRegistry, NullReturnCodeIsNotWrittenAndNullFactoryCountsAsFound )
{
	EXPECT_NE( CreateInterface( "KanvaTestFoo001", nullptr ), nullptr );
	int rc = -1;
	EXPECT_EQ( CreateInterface( "KanvaTestNull001", &rc ), nullptr );
	EXPECT_EQ( rc, 0 );
	EXPECT_EQ( Sys_GetFactoryThis()( "KanvaTestFoo001", nullptr ), CreateInterface( "KanvaTestFoo001", nullptr ) );
}
