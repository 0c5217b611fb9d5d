// The adapter rules of "dxsupport.cfg", a file that ships beside the executable:
// DX levels per vendor and device, and eight capability switches per DX level,
// device and vendor. The file is user-editable: values that do not parse count as
// absent and a file that does not parse leaves no rules, with a logged error.
#pragma once

#include <cstdint>

#include "rendercore/renderadapter.h"

class KeyValues;
class IBaseFileSystem;

class CDxSupportConfig
{
public:
	CDxSupportConfig() = default;
	~CDxSupportConfig();
	CDxSupportConfig( const CDxSupportConfig & ) = delete;
	CDxSupportConfig &operator=( const CDxSupportConfig & ) = delete;

	// The rules tree, read on first use from "dxsupport.cfg" ("EXECUTABLE_PATH") with
	// the host's file system; null with -ignoredxsupportcfg or when the file is missing or damaged.
	KeyValues *GetDxSupportConfig();
	// The DX levels of the device entry: maximum, minimum, then the current level, which
	// is held within the two.
	void ApplyDxSupportDXLevels( RenderAdapterCaps_t &caps );
	// The eight switches of the level, device and vendor-level entries.
	void ApplyDxSupportConfig( RenderAdapterCaps_t &caps, int nDXLevel );
	// Frees the tree; the next use reads the file again.
	void Release();

	// The entry look-ups, in file order; null when none matches.
	KeyValues *FindDeviceEntry( uint32_t nVendor, uint32_t nDevice );
	KeyValues *FindLevelEntry( int nDXLevel );
	KeyValues *FindVendorLevelEntry( int nDXLevel, uint32_t nVendor );

	// A hexadecimal text of a key, -1 when absent or unparsable.
	static int64_t ReadHexKey( KeyValues *pEntry, const char *pszKey );

private:
	KeyValues *m_pTree = nullptr;
	bool m_bTried = false;
};
