// The interface registry: newest registration first, exact names only.
#include <gtest/gtest.h>

#include "plin1/interface.h"

namespace
{
// Looks up objects by name in a registry that maps each name to a factory function, through
// CreateInterface and the factory that Sys_GetFactoryThis returns. The global objects are
// registered during static initialisation, by the macros and one InterfaceReg object, so the tests
// share one fixed set of names and only read it. The ids 1, 2 and 3 tell which object a lookup
// gave. Results come back as void pointers, so a test must cast to the interface type the name was
// registered with.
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

// One object served under two names: the second answers its privileged part.
struct IPrivileged
{
	virtual ~IPrivileged() = default;
	virtual int Secret() const = 0;
};
struct CDualFoo : IFoo, IPrivileged
{
	int Id() const override { return 3; }
	int Secret() const override { return 33; }
};
CDualFoo g_DualFoo;
void *NullFactory() { return nullptr; }
} // namespace

EXPOSE_SINGLE_INTERFACE_GLOBALVAR( CFooA, IFoo, "KanvaTestFoo001", g_FooA );
// Registered after the first one of the same name, so it is the one found.
EXPOSE_SINGLE_INTERFACE_GLOBALVAR( CFooB, IFoo, "KanvaTestFoo001", g_FooB );
EXPOSE_SINGLE_INTERFACE_GLOBALVAR( CDualFoo, IFoo, "KanvaTestDual001", g_DualFoo );
// Serves the IPrivileged base of the same object, which lies at another address than its IFoo
// base.
EXPOSE_SINGLE_INTERFACE_GLOBALVAR( CDualFoo, IPrivileged, "KanvaTestDualBackdoor001", g_DualFoo );
// A factory that returns null, to tell a known name with a null result from an unknown name.
static InterfaceReg s_NullReg( NullFactory, "KanvaTestNull001" );

TEST( InterfaceRegistry, FindsNewestRegistrationByExactName )
{
	// Neither 0 (found) nor 1 (not found), so the check below also proves that the code was
	// written.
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

TEST( InterfaceRegistry, OneObjectServedUnderTwoNames )
{
	auto *pPublic = static_cast<IFoo *>( CreateInterface( "KanvaTestDual001", nullptr ) );
	auto *pPrivileged = static_cast<IPrivileged *>( CreateInterface( "KanvaTestDualBackdoor001", nullptr ) );
	ASSERT_NE( pPublic, nullptr );
	ASSERT_NE( pPrivileged, nullptr );
	EXPECT_EQ( pPublic, static_cast<IFoo *>( &g_DualFoo ) );
	EXPECT_EQ( pPrivileged, static_cast<IPrivileged *>( &g_DualFoo ) );
	// Each base has its own table pointer, so the two cannot share an address.
	EXPECT_NE( static_cast<void *>( pPublic ), static_cast<void *>( pPrivileged ) );
	EXPECT_EQ( pPrivileged->Secret(), 33 );
}
