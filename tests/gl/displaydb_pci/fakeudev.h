// A fake libudev for the PCI rules: this program defines the libudev functions the
// display database calls, so they answer a device list the test sets instead of /sys.
#pragma once

#include <string>
#include <vector>

struct FakeUdevDevice_t
{
	std::string m_Class;   // PCI_CLASS ("" : no such property)
	std::string m_Id;      // PCI_ID
};

struct FakeUdev_t
{
	std::vector<FakeUdevDevice_t> m_Devices;
	bool m_bFailNew = false;
	bool m_bFailEnumerate = false;
	bool m_bFailMatch = false;
	bool m_bFailScan = false;
	// What the code under test did.
	std::vector<std::string> m_Matched;   // subsystems asked for
	int m_nDevicesOpened = 0;
	int m_nLive = 0;                      // objects made and not yet released
};

// Resets the fake and answers it.
FakeUdev_t &ResetFakeUdev();
