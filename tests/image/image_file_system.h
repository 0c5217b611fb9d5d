// The host's file system over a fresh temporary directory, as the module reaches it through
// g_pFullFileSystem, for the readers' file-name forms.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "host/filesystem.h"
#include "plin1/plin1_interfaces.h"
#include "tests/common/scopedtempdir.h"

class CImageFileSystem
{
public:
	CImageFileSystem() : m_FileSystem( m_Dir.Path().c_str() )
	{
		m_pSaved = g_pFullFileSystem;
		g_pFullFileSystem = &m_FileSystem;
	}
	~CImageFileSystem() { g_pFullFileSystem = m_pSaved; }

	// Writes the bytes to a file of that name below the root; answers the name.
	const char *Write( const char *pName, const std::vector<uint8_t> &bytes )
	{
		std::ofstream( PathOf( pName ), std::ios::binary )
			.write( reinterpret_cast<const char *>( bytes.data() ), std::streamsize( bytes.size() ) );
		return pName;
	}

	std::string PathOf( const char *pName ) const { return m_Dir.Path() + "/" + pName; }

private:
	CScopedTempDir m_Dir;
	CHostFileSystem m_FileSystem;
	IFileSystem *m_pSaved;
};
