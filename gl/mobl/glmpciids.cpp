// The graphics adapter's PCI ids, read through libudev.
#include "gl/mobl/glmdisplaydb.h"

#include <libudev.h>

#include <cstdio>

namespace
{
bool IsPreferredVendor( uint32_t nVendor )
{
	// Bit 5 set or clear: 0x1002 and 0x1022 are both AMD's.
	return ( nVendor & ~0x20u ) == 0x1002 || nVendor == 0x10DE;
}

// Walks the PCI devices; answers whether a display controller was found.
bool FindDisplayController( struct udev *pUdev, uint32_t *pnVendor, uint32_t *pnDevice )
{
	struct udev_enumerate *pEnumerate = udev_enumerate_new( pUdev );
	if ( !pEnumerate )
		return false;
	bool bFound = false;
	if ( udev_enumerate_add_match_subsystem( pEnumerate, "pci" ) >= 0 && udev_enumerate_scan_devices( pEnumerate ) >= 0 )
	{
		for ( struct udev_list_entry *pEntry = udev_enumerate_get_list_entry( pEnumerate ); pEntry;
			  pEntry = udev_list_entry_get_next( pEntry ) )
		{
			struct udev_device *pDevice = udev_device_new_from_syspath( pUdev, udev_list_entry_get_name( pEntry ) );
			if ( !pDevice )
				continue;
			unsigned int nClass = 0, nVendor = 0, nDeviceId = 0;
			const char *pszClass = udev_device_get_property_value( pDevice, "PCI_CLASS" );
			const char *pszId = udev_device_get_property_value( pDevice, "PCI_ID" );
			// The base class is in bits 16 to 23, and 3 means display controller: "30000" parses
			// to 0x30000, which shifts down to 3.
			bool bDisplay = pszClass && sscanf( pszClass, "%x", &nClass ) == 1 && ( ( nClass >> 16 ) & 0xFF ) == 3;
			bool bIds = bDisplay && pszId && sscanf( pszId, "%x:%x", &nVendor, &nDeviceId ) == 2;
			// The property strings belong to the device, so both are parsed before the reference
			// is dropped.
			udev_device_unref( pDevice );
			if ( !bIds )
				continue;
			if ( !bFound || IsPreferredVendor( nVendor ) )
			{
				*pnVendor = nVendor;
				*pnDevice = nDeviceId;
				bFound = true;
			}
			if ( IsPreferredVendor( nVendor ) )
				break;
		}
	}
	udev_enumerate_unref( pEnumerate );
	return bFound;
}
} // namespace

// Both ids stay 1 when udev cannot be opened or no display controller is found, so callers always
// get a value.
void GLMReadDisplayControllerPCIIds( uint32_t *pnVendor, uint32_t *pnDevice )
{
	*pnVendor = *pnDevice = 1;
	struct udev *pUdev = udev_new();
	if ( !pUdev )
		return;
	uint32_t nVendor = 0, nDevice = 0;
	if ( FindDisplayController( pUdev, &nVendor, &nDevice ) )
	{
		*pnVendor = nVendor;
		*pnDevice = nDevice;
	}
	udev_unref( pUdev );
}
