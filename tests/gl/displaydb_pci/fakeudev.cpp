/*
 * Answers the libudev calls from one shared record that a test fills, so the device list comes
 * from the test and not from the system. A scan turns that list into linked entries whose paths
 * end in the device's index, and opening such a path reads the index back to reach the device and
 * its properties. Objects handed out raise a live count that their unref lowers, and flags make
 * single steps fail. A test resets the record first, then sets devices and flags.
 */
#include "fakeudev.h"

#include <cstring>

namespace
{
FakeUdev_t s_Fake;
} // namespace

FakeUdev_t &ResetFakeUdev()
{
	// Assigned in place, so references from earlier resets still name this same object.
	s_Fake = FakeUdev_t();
	return s_Fake;
}

// The opaque objects of libudev, as this fake has them.
struct udev
{
	int m_nUnused;
};
struct udev_list_entry
{
	std::string m_Name;
	udev_list_entry *m_pNext;
};
struct udev_enumerate
{
	std::vector<udev_list_entry> m_Entries;
};
struct udev_device
{
	const FakeUdevDevice_t *m_pDevice;
};

extern "C" {
struct udev *udev_new()
{
	if ( s_Fake.m_bFailNew )
		return nullptr;
	++s_Fake.m_nLive;
	return new udev{};
}

struct udev *udev_unref( struct udev *pUdev )
{
	if ( pUdev )
	{
		--s_Fake.m_nLive;
		delete pUdev;
	}
	return nullptr;
}

struct udev_enumerate *udev_enumerate_new( struct udev * )
{
	if ( s_Fake.m_bFailEnumerate )
		return nullptr;
	++s_Fake.m_nLive;
	return new udev_enumerate{};
}

struct udev_enumerate *udev_enumerate_unref( struct udev_enumerate *pEnumerate )
{
	if ( pEnumerate )
	{
		--s_Fake.m_nLive;
		delete pEnumerate;
	}
	return nullptr;
}

int udev_enumerate_add_match_subsystem( struct udev_enumerate *, const char *pszSubsystem )
{
	// Recorded before the failure flag is looked at, so a refused match still shows up.
	s_Fake.m_Matched.push_back( pszSubsystem );
	return s_Fake.m_bFailMatch ? -1 : 0;
}

int udev_enumerate_scan_devices( struct udev_enumerate *pEnumerate )
{
	if ( s_Fake.m_bFailScan )
		return -1;
	pEnumerate->m_Entries.clear();
	for ( size_t i = 0; i < s_Fake.m_Devices.size(); ++i )
		pEnumerate->m_Entries.push_back( { "/sys/devices/pci0000:00/" + std::to_string( i ), nullptr } );
	// Linked in a second pass because push_back may move the entries, which would leave earlier
	// pointers dangling. The last entry keeps null, which ends the walk.
	for ( size_t i = 0; i + 1 < pEnumerate->m_Entries.size(); ++i )
		pEnumerate->m_Entries[i].m_pNext = &pEnumerate->m_Entries[i + 1];
	return 0;
}

struct udev_list_entry *udev_enumerate_get_list_entry( struct udev_enumerate *pEnumerate )
{
	return pEnumerate->m_Entries.empty() ? nullptr : &pEnumerate->m_Entries[0];
}

struct udev_list_entry *udev_list_entry_get_next( struct udev_list_entry *pEntry )
{
	return pEntry->m_pNext;
}

const char *udev_list_entry_get_name( struct udev_list_entry *pEntry )
{
	return pEntry->m_Name.c_str();
}

struct udev_device *udev_device_new_from_syspath( struct udev *, const char *pszSyspath )
{
	const char *pSlash = strrchr( pszSyspath, '/' );
	size_t nIndex = size_t( atoi( pSlash + 1 ) );
	if ( nIndex >= s_Fake.m_Devices.size() )
		return nullptr;
	++s_Fake.m_nDevicesOpened;
	++s_Fake.m_nLive;
	// Points into m_Devices, so the list must not change while a device is open.
	return new udev_device{ &s_Fake.m_Devices[nIndex] };
}

struct udev_device *udev_device_unref( struct udev_device *pDevice )
{
	if ( pDevice )
	{
		--s_Fake.m_nLive;
		delete pDevice;
	}
	return nullptr;
}

const char *udev_device_get_property_value( struct udev_device *pDevice, const char *pszKey )
{
	const std::string *pValue = nullptr;
	if ( strcmp( pszKey, "PCI_CLASS" ) == 0 )
		pValue = &pDevice->m_pDevice->m_Class;
	else if ( strcmp( pszKey, "PCI_ID" ) == 0 )
		pValue = &pDevice->m_pDevice->m_Id;
	return pValue && !pValue->empty() ? pValue->c_str() : nullptr;
}
}
