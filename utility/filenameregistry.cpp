// File paths as pairs of counted-pool handles.
#include "plin1/filenameregistry.h"

#include <cstring>

#include "plin0/kstring.h"
#include "plin0/logging.h"

namespace
{
// A path cut into its directory (with the trailing separator) and file name.
struct SplitPath_t
{
	// Holds the cleaned path; m_pFileName points into this array, so it is valid only as long as
	// this object.
	char m_Path[CUtlFilenameRegistry::kMaxPath];
	char m_Directory[CUtlFilenameRegistry::kMaxPath];
	const char *m_pFileName;

	bool m_bFits;

	explicit SplitPath_t( const char *pPath )
	{
		// A cut path would share its handle with every other path of the same beginning.
		m_bFits = strlen( pPath ) < sizeof( m_Path );
		_K_strncpy( m_Path, pPath, sizeof( m_Path ) );
		// Must come before the split, since directory and file name are both taken from the
		// cleaned text.
		K_RemoveDotSlashes( m_Path, '/' );
		_K_ExtractFilePath( m_Path, m_Directory, sizeof( m_Directory ) );
		// The directory is the front part of m_Path, so skipping its length leaves the name:
		// "cfg/a.txt" skips the 4 characters of "cfg/" and gives "a.txt".
		m_pFileName = m_Path + strlen( m_Directory );
	}
};

inline FilenameRegistryHandle_t Combine( CountedStringHandle_t nDirectory, CountedStringHandle_t nFile )
{
	// The file handle is widened before the shift so that its bits survive: file 3 and directory 5
	// give 0x00030005. BuildPath takes the halves apart the same way.
	return FilenameRegistryHandle_t( nFile ) << 16 | nDirectory;
}
} // namespace

FilenameRegistryHandle_t CUtlFilenameRegistry::LookupPath( const char *pPath )
{
	if ( !pPath )
		return 0;
	SplitPath_t split( pPath );
	if ( !split.m_bFits )
		return 0;
	m_Lock.LockForRead();
	CountedStringHandle_t nDirectory = m_Pool.LookupHandle( split.m_Directory );
	CountedStringHandle_t nFile = m_Pool.LookupHandle( split.m_pFileName );
	m_Lock.UnlockRead();
	// The halves are looked up separately, so once "a/x" and "b/y" are added, "a/y" is found as
	// well.
	return ( nDirectory && nFile ) ? Combine( nDirectory, nFile ) : 0;
}

FilenameRegistryHandle_t CUtlFilenameRegistry::AddPath( const char *pPath )
{
	if ( !pPath )
		return 0;
	// Known paths return here under the read lock alone, without waiting for the write lock.
	FilenameRegistryHandle_t handle = LookupPath( pPath );
	if ( handle )
		return handle;

	SplitPath_t split( pPath );
	// LookupPath gives 0 for an overlong path as well as an unknown one, so the length is tested
	// again here and reported.
	if ( !split.m_bFits )
	{
		Warning( "CUtlFilenameRegistry: a path of %zu characters is longer than %d and is not added\n", strlen( pPath ),
			kMaxPath - 1 );
		return 0;
	}
	m_Lock.LockForWrite( uint32_t( ThreadGetCurrentId() ) );
	// Another thread may have added the path since the look-up.
	CountedStringHandle_t nDirectory = m_Pool.LookupHandle( split.m_Directory );
	CountedStringHandle_t nFile = m_Pool.LookupHandle( split.m_pFileName );
	if ( !nDirectory || !nFile )
	{
		nDirectory = m_Pool.AcquireHandle( split.m_Directory );
		nFile = m_Pool.AcquireHandle( split.m_pFileName );
	}
	m_Lock.UnlockWrite();
	return Combine( nDirectory, nFile );
}

bool CUtlFilenameRegistry::BuildPath( const FilenameRegistryHandle_t &handle, char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return false;
	// Leaves an empty string for the caller when a half is not found.
	pOut[0] = 0;
	m_Lock.LockForRead();
	const char *pDirectory = m_Pool.TextOfHandle( CountedStringHandle_t( handle & 0xFFFF ) );
	const char *pFile = m_Pool.TextOfHandle( CountedStringHandle_t( handle >> 16 ) );
	bool bFound = pDirectory && pFile;
	if ( bFound )
	{
		// Copied before the lock is released, because the texts belong to the pool. The result
		// says only that both halves were found, not that the path fitted in nOutSize.
		_K_strncpy( pOut, pDirectory, nOutSize );
		_K_strncat( pOut, pFile, size_t( nOutSize ) );
	}
	m_Lock.UnlockRead();
	return bFound;
}

void CUtlFilenameRegistry::Clear()
{
	m_Pool.Clear();
}

void CUtlFilenameRegistry::PrintAll()
{
	m_Lock.LockForRead();
	m_Pool.PrintAll();
	m_Lock.UnlockRead();
}

bool CUtlFilenameRegistry::WriteToBuffer( CUtlBuffer &buffer )
{
	m_Lock.LockForRead();
	bool bResult = m_Pool.WriteToBuffer( buffer );
	m_Lock.UnlockRead();
	return bResult;
}

bool CUtlFilenameRegistry::ReadFromBuffer( CUtlBuffer &buffer )
{
	// Loading changes the pool, so it needs the write lock, where WriteToBuffer only reads.
	m_Lock.LockForWrite( uint32_t( ThreadGetCurrentId() ) );
	bool bResult = m_Pool.ReadFromBuffer( buffer );
	m_Lock.UnlockWrite();
	return bResult;
}
