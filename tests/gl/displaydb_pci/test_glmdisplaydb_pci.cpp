// The graphics adapter's PCI ids, read through a fake libudev: which display controller
// is taken, and every libudev failure giving 1 and 1. Last, the whole database built
// with the fake, as the device manager reads it.
#include "tests/common/glmtestfixture.h"

#include "fakeudev.h"
#include "gl/mobl/glmdisplaydb.h"

// Each case lists devices in enumeration order. The first display controller is kept as a
// fallback, while an NVIDIA or AMD one is taken at once and ends the walk; with no controller at
// all both ids are 1.
TEST( GLMDisplayControllerPCIIds, Rules )
{
	const FakeUdevDevice_t hostBridge{ "60000", "8086:0D57" };
	const FakeUdevDevice_t intel{ "30000", "8086:3E92" };
	const FakeUdevDevice_t intel2{ "30000", "8086:9BC4" };
	const FakeUdevDevice_t nvidia{ "30000", "10DE:2204" };
	const FakeUdevDevice_t amd{ "30000", "1002:73BF" };
	// The case with this device expects 0x1022 to win over Intel, so 38000 has to count as a
	// display controller just as 30000 does.
	const FakeUdevDevice_t amd22{ "38000", "1022:1636" };   // another display-controller class
	const FakeUdevDevice_t virtioNet{ "20000", "1AF4:1041" };
	struct Case
	{
		const char *m_pszWhat;
		std::vector<FakeUdevDevice_t> m_Devices;
		uint32_t m_nVendor, m_nDevice;
		// For { intel, nvidia, intel2 } this is 2: the third device must not be opened once NVIDIA
		// is found.
		int m_nOpened;   // devices looked at (-1: all)
	} cases[] = {
		{ "no devices", {}, 1, 1, -1 },
		{ "no display controller (as on this machine)", { hostBridge, virtioNet }, 1, 1, -1 },
		{ "the only display controller", { hostBridge, intel }, 0x8086, 0x3E92, -1 },
		{ "the first of two others", { intel, intel2 }, 0x8086, 0x3E92, -1 },
		{ "NVIDIA after Intel", { intel, nvidia, intel2 }, 0x10DE, 0x2204, 2 },
		{ "NVIDIA before Intel: the walk stops", { nvidia, intel }, 0x10DE, 0x2204, 1 },
		{ "AMD", { intel, amd }, 0x1002, 0x73BF, 2 },
		{ "AMD's other vendor id", { intel, amd22, nvidia }, 0x1022, 0x1636, 2 },
		{ "a device without ids is passed over", { { "30000", "" }, intel }, 0x8086, 0x3E92, -1 },
		{ "a device without a class is passed over", { { "", "10DE:2204" }, intel }, 0x8086, 0x3E92, -1 },
		{ "class 0x0300 is not a display controller", { { "300", "10DE:2204" } }, 1, 1, -1 },
	};
	for ( const Case &c : cases )
	{
		FakeUdev_t &fake = ResetFakeUdev();
		fake.m_Devices = c.m_Devices;
		// Zero is not an expected answer in the table, so ids left unwritten fail the case.
		uint32_t nVendor = 0, nDevice = 0;
		GLMReadDisplayControllerPCIIds( &nVendor, &nDevice );
		EXPECT_EQ( nVendor, c.m_nVendor ) << c.m_pszWhat;
		EXPECT_EQ( nDevice, c.m_nDevice ) << c.m_pszWhat;
		EXPECT_EQ( fake.m_Matched, std::vector<std::string>{ "pci" } ) << c.m_pszWhat;
		EXPECT_EQ( fake.m_nDevicesOpened, c.m_nOpened < 0 ? int( c.m_Devices.size() ) : c.m_nOpened ) << c.m_pszWhat;
		// This also covers the cases that stop early, where the device in hand must be released on
		// the way out.
		EXPECT_EQ( fake.m_nLive, 0 ) << c.m_pszWhat << ": every libudev object is released";
	}
}

TEST( GLMDisplayControllerPCIIds, LibudevFailuresGiveOneAndOne )
{
	struct Case
	{
		const char *m_pszWhat;
		// A pointer to member lets each row name the one flag to raise on a freshly reset fake.
		bool FakeUdev_t::*m_pFailure;
	} cases[] = {
		{ "no context", &FakeUdev_t::m_bFailNew },
		{ "no enumerator", &FakeUdev_t::m_bFailEnumerate },
		{ "match failure", &FakeUdev_t::m_bFailMatch },
		{ "scan failure", &FakeUdev_t::m_bFailScan },
	};
	for ( const Case &c : cases )
	{
		FakeUdev_t &fake = ResetFakeUdev();
		// A device that would win is present, so 1 and 1 can only come from the failure and not
		// from an empty list.
		fake.m_Devices = { { "30000", "10DE:2204" } };
		fake.*c.m_pFailure = true;
		uint32_t nVendor = 0, nDevice = 0;
		GLMReadDisplayControllerPCIIds( &nVendor, &nDevice );
		EXPECT_EQ( nVendor, 1u ) << c.m_pszWhat;
		EXPECT_EQ( nDevice, 1u ) << c.m_pszWhat;
		// After a scan failure both the context and the enumerator exist and must be released;
		// with no context nothing was ever made.
		EXPECT_EQ( fake.m_nLive, 0 ) << c.m_pszWhat;
	}
}

TEST( GLMDisplayControllerPCIIds, TheDatabaseCarriesThem )
{
	FakeUdev_t &fake = ResetFakeUdev();
	// NVIDIA stands second, so finding its ids in adapter 0 shows that the database went through
	// the selection rules and did not just take the first device.
	fake.m_Devices = { { "30000", "8086:3E92" }, { "30000", "10DE:2204" } };
	ASSERT_EQ( SDL_InitSubSystem( SDL_INIT_VIDEO ), 0 );
	GLContextVersionList_t versions;
	versions.AddToTail( { 3, 3, true } );
	ASSERT_TRUE( InitializeDisplayDB( versions ) );
	int nRenderer = -1, nDisplay = -1;
	GLMRendererInfo_t r;
	GLMDisplayInfo_t d;
	ASSERT_EQ( GetGLMDisplayDB()->GetAdapterEntryInfo( 0, &nRenderer, &nDisplay, &r, &d ), 0 );
	EXPECT_EQ( r.m_nPCIVendorID, 0x10DEu );
	EXPECT_EQ( r.m_nPCIDeviceID, 0x2204u );
	SDL_QuitSubSystem( SDL_INIT_VIDEO );
}
