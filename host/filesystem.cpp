/*
 * Serves file access from the real disk, with switches to make opens and writes fail on request. A
 * handle is the address of an OpenFile_t and counts only while it is in m_OpenFiles, which Find
 * checks before other methods use it. A file opened with "w" is written under a temporary name and
 * takes the target's place in Close, if all writes succeeded. m_Mutex guards the tables and
 * settings but is not held during reads and writes; it is not recursive, so no method may call
 * Find while holding it.
 */
#include "host/filesystem.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

struct CHostFileSystem::OpenFile_t
{
	FILE *m_pFile = nullptr;
	std::string m_Target;
	std::string m_Temp;       // set while the target waits to be replaced
	bool m_bWriteFailed = false;
};

CHostFileSystem::CHostFileSystem( const char *pRootDir )
{
	SetRoot( pRootDir );
}

CHostFileSystem::~CHostFileSystem()
{
	// Going through Close also finishes or discards pending temporary files. Close erases the
	// handle from the set, which ends the loop.
	while ( !m_OpenFiles.empty() )
		Close( *m_OpenFiles.begin() );
	EndAllFinds();
}

void CHostFileSystem::SetRoot( const char *pRootDir )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_Root = pRootDir && *pRootDir ? pRootDir : ".";
}

void CHostFileSystem::AddSearchPath( const char *pPathID, const char *pDir )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	std::vector<std::string> &dirs = m_SearchPaths[pPathID];
	for ( const std::string &d : dirs )
	{
		if ( d == pDir )
			return;
	}
	dirs.push_back( pDir );
}

void CHostFileSystem::RemoveSearchPaths()
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_SearchPaths.clear();
}

void CHostFileSystem::AddPackage( const char *pPathID, const char *pPackagePath )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	std::vector<std::string> &packages = m_Packages[pPathID];
	if ( std::find( packages.begin(), packages.end(), pPackagePath ) == packages.end() )
		packages.push_back( pPackagePath );
}

std::vector<CHostFileSystem::LoadFailure_t> CHostFileSystem::LoadFailureReports() const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	return m_LoadFailures;
}

void CHostFileSystem::ClearLoadFailureReports()
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_LoadFailures.clear();
}

void CHostFileSystem::ReportLoadFailure( int nFlag, const char *pszPath )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_LoadFailures.push_back( { nFlag, pszPath ? pszPath : "" } );
}

std::string CHostFileSystem::ResolvePath( const char *pFileName, const char *pPathID ) const
{
	std::string name = PackageMemberPath( pFileName );
	if ( !name.empty() && name[0] == '/' )
		return name;
	std::lock_guard<std::mutex> lock( m_Mutex );
	std::string dir = m_Root;
	if ( pPathID && *pPathID )
	{
		auto it = m_SearchPaths.find( pPathID );
		// Only the first directory added under a path ID is used, and the disk is not searched. An
		// unknown ID falls back to the root.
		if ( it != m_SearchPaths.end() && !it->second.empty() )
			dir = it->second.front();
	}
	return dir + "/" + name;
}

void CHostFileSystem::FailWritesAfter( int64_t nBytes )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	// One budget for all handles together; a negative number means no limit.
	m_nWriteBytesLeft = nBytes;
}

void CHostFileSystem::FailOpens( bool bFail )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_bFailOpens = bFail;
}

void CHostFileSystem::SetReadAlignment( unsigned int nAlignment )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_nReadAlignment = nAlignment;
}

int CHostFileSystem::OpenHandleCount() const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	return int( m_OpenFiles.size() );
}

// The handle is only compared with known addresses, not followed, so a null or closed one gives
// null.
CHostFileSystem::OpenFile_t *CHostFileSystem::Find( FileHandle_t file ) const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto *p = static_cast<OpenFile_t *>( file );
	return m_OpenFiles.count( p ) ? p : nullptr;
}

FileHandle_t CHostFileSystem::OpenEx( const char *pFileName, const char *pOptions, unsigned int, const char *pPathID )
{
	if ( !pFileName || !*pFileName || !pOptions )
		return nullptr;
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		if ( m_bFailOpens )
			return nullptr;
	}
	bool bPlus = strchr( pOptions, '+' ) != nullptr;
	auto *pOpen = new OpenFile_t;
	pOpen->m_Target = ResolvePath( pFileName, pPathID );
	switch ( pOptions[0] )
	{
	case 'r':
		pOpen->m_pFile = fopen( pOpen->m_Target.c_str(), bPlus ? "r+b" : "rb" );
		break;
	case 'a':
		pOpen->m_pFile = fopen( pOpen->m_Target.c_str(), bPlus ? "a+b" : "ab" );
		break;
	case 'w':
	{
		// The temporary file sits beside the target, so the later rename stays within one
		// directory and the old content remains until then.
		std::string temp = pOpen->m_Target + ".tmpXXXXXX";
		int fd = mkstemp( temp.data() );
		if ( fd >= 0 )
		{
			pOpen->m_pFile = fdopen( fd, bPlus ? "w+b" : "wb" );
			// m_Temp is set only once the stream exists; before that, the descriptor and the file
			// must be cleaned up here.
			if ( pOpen->m_pFile )
				pOpen->m_Temp = temp;
			else
			{
				close( fd );
				unlink( temp.c_str() );
			}
		}
		break;
	}
	default:
		break;
	}
	// An unknown mode letter ends here too, as no stream was opened.
	if ( !pOpen->m_pFile )
	{
		delete pOpen;
		return nullptr;
	}
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_OpenFiles.insert( pOpen );
	return pOpen;
}

FileHandle_t CHostFileSystem::Open( const char *pFileName, const char *pOptions, const char *pPathID )
{
	return OpenEx( pFileName, pOptions, 0, pPathID );
}

bool CHostFileSystem::GetOptimalReadAlignment( FileHandle_t file, unsigned int *pnAlignment )
{
	if ( !Find( file ) )
		return false;
	// Locked only after Find has returned, since Find takes the same mutex.
	std::lock_guard<std::mutex> lock( m_Mutex );
	// Only powers of two are alignments; anything else reports none.
	if ( m_nReadAlignment < 2 || ( m_nReadAlignment & ( m_nReadAlignment - 1 ) ) )
		return false;
	if ( pnAlignment )
		*pnAlignment = m_nReadAlignment;
	return true;
}

void *CHostFileSystem::AllocOptimalReadBuffer( FileHandle_t file, unsigned int nSize, unsigned int nOffset )
{
	(void)nOffset;
	unsigned int nAlignment = 0;
	if ( !GetOptimalReadAlignment( file, &nAlignment ) || nAlignment < sizeof( void * ) )
		nAlignment = sizeof( void * );
	// Rounds up to a whole number of alignment units, as aligned_alloc expects. For 5000 bytes at
	// 4096: 5000 + 4095 = 9095, and clearing the low 12 bits gives 8192.
	size_t nBytes = ( size_t( nSize ) + nAlignment - 1 ) & ~size_t( nAlignment - 1 );
	// A request for no bytes still gets one unit, so null means only that the allocation failed.
	if ( nBytes == 0 )
		nBytes = nAlignment;
	return aligned_alloc( nAlignment, nBytes );
}

int CHostFileSystem::ReadEx( void *pOutput, int nDestSize, int nSize, FileHandle_t file )
{
	if ( !pOutput || nDestSize <= 0 || nSize <= 0 )
		return 0;
	// The smaller size wins: asking for 300 bytes with room for 100 reads at most 100.
	return Read( pOutput, nSize < nDestSize ? nSize : nDestSize, file );
}

void CHostFileSystem::FreeOptimalReadBuffer( void *pBuffer )
{
	free( pBuffer );
}

int CHostFileSystem::Read( void *pOutput, int nSize, FileHandle_t file )
{
	OpenFile_t *pOpen = Find( file );
	if ( !pOpen || nSize <= 0 )
		return 0;
	return int( fread( pOutput, 1, size_t( nSize ), pOpen->m_pFile ) );
}

int CHostFileSystem::Write( const void *pInput, int nSize, FileHandle_t file )
{
	OpenFile_t *pOpen = Find( file );
	if ( !pOpen || nSize <= 0 )
		return 0;
	int nAllowed = nSize;
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		if ( m_nWriteBytesLeft >= 0 )
		{
			// With 10 bytes left, a write of 8 passes and leaves 2; the next, of 5, stores 2 and
			// counts as failed. The budget then stays at 0 and does not go negative, which would
			// lift the limit.
			if ( m_nWriteBytesLeft < nAllowed )
				nAllowed = int( m_nWriteBytesLeft );
			m_nWriteBytesLeft -= nAllowed;
		}
	}
	int nWritten = nAllowed > 0 ? int( fwrite( pInput, 1, size_t( nAllowed ), pOpen->m_pFile ) ) : 0;
	// One short write marks the handle for good, so Close throws the temporary file away. Files
	// opened with "r" or "a" have none and keep what was written.
	if ( nWritten < nSize )
		pOpen->m_bWriteFailed = true;
	return nWritten;
}

void CHostFileSystem::Close( FileHandle_t file )
{
	OpenFile_t *pOpen = Find( file );
	if ( !pOpen )
		return;
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		// Taken out of the set first, so a second Close of the same handle finds nothing.
		m_OpenFiles.erase( pOpen );
	}
	// Must come before the rename: closing flushes buffered data and may be the first step to
	// report a full disk.
	bool bClosed = fclose( pOpen->m_pFile ) == 0;
	if ( !pOpen->m_Temp.empty() )
	{
		if ( bClosed && !pOpen->m_bWriteFailed )
		{
			// mkstemp creates the file for the owner only; a saved file gets the usual mode.
			mode_t mask = umask( 0 );
			// The mask can only be read by setting it, so it is put back at once. With mask 022
			// the file gets 0666 & ~022 = 0644.
			umask( mask );
			chmod( pOpen->m_Temp.c_str(), 0666 & ~mask );
			if ( rename( pOpen->m_Temp.c_str(), pOpen->m_Target.c_str() ) != 0 )
				unlink( pOpen->m_Temp.c_str() );
		}
		else
			unlink( pOpen->m_Temp.c_str() );
	}
	delete pOpen;
}

void CHostFileSystem::Seek( FileHandle_t file, int nPosition, FileSystemSeek_t seekType )
{
	OpenFile_t *pOpen = Find( file );
	if ( !pOpen )
		return;
	// Any other seek type counts from the start of the file.
	int whence = seekType == FILESYSTEM_SEEK_CURRENT ? SEEK_CUR : ( seekType == FILESYSTEM_SEEK_TAIL ? SEEK_END : SEEK_SET );
	fseek( pOpen->m_pFile, long( nPosition ), whence );
}

unsigned int CHostFileSystem::Tell( FileHandle_t file )
{
	OpenFile_t *pOpen = Find( file );
	if ( !pOpen )
		return 0;
	long n = ftell( pOpen->m_pFile );
	// Past what 32 bits can say, the largest value rather than the low bits.
	return n < 0 ? 0 : ( (unsigned long)n > UINT_MAX ? UINT_MAX : (unsigned int)n );
}

unsigned int CHostFileSystem::Size( FileHandle_t file )
{
	OpenFile_t *pOpen = Find( file );
	if ( !pOpen )
		return 0;
	// Without the flush, fstat would miss bytes still in the stream's buffer.
	fflush( pOpen->m_pFile );
	struct stat st;
	if ( fstat( fileno( pOpen->m_pFile ), &st ) != 0 )
		return 0;
	return (unsigned long long)st.st_size > UINT_MAX ? UINT_MAX : (unsigned int)st.st_size;
}

char *CHostFileSystem::ReadTextLine( char *pOutput, int nMaxChars, FileHandle_t file )
{
	OpenFile_t *pOpen = Find( file );
	if ( !pOpen || !pOutput || nMaxChars <= 0 )
		return nullptr;
	return fgets( pOutput, nMaxChars, pOpen->m_pFile );
}
