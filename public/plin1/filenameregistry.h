// File paths kept as two counted-pool handles, directory and file name, behind a
// spinning reader/writer lock. Adding, restoring and clearing change the pool;
// Clear takes no lock and must not run while other threads use the registry.
#pragma once

#include <cstdint>
#include "plin1/stringpool.h"
#include "plin0/threadtools.h"

// The directory's handle in the low 16 bits, the file name's in the high 16; 0 is none.
typedef uint32_t FilenameRegistryHandle_t;

class CUtlFilenameRegistry
{
public:
	static constexpr int kMaxPath = 512;

	FilenameRegistryHandle_t LookupPath( const char *pPath );
	FilenameRegistryHandle_t AddPath( const char *pPath );
	bool BuildPath( const FilenameRegistryHandle_t &handle, char *pOut, int nOutSize );
	void Clear();
	void PrintAll();
	bool WriteToBuffer( CUtlBuffer &buffer );
	bool ReadFromBuffer( CUtlBuffer &buffer );

private:
	CCountedStringPool m_Pool;
	CThreadSpinRWLock m_Lock;
};
