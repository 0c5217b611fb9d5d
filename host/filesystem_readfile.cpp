// Whole-file reads into byte buffers and full paths made relative to a search path.
#include "host/filesystem.h"

#include <climits>
#include <cstring>

#include "plin0/kstring.h"
#include "plin1/utlbuffer.h"

// Appends the file's bytes from nStartingByte on at the buffer's put position. A start at or past
// the end of the file reads nothing and still succeeds. An nMaxBytes of 0 or less sets no limit.
bool CHostFileSystem::ReadFile( const char *pFileName, const char *pPathID, CUtlBuffer &buf, int nMaxBytes,
	int nStartingByte, FSAllocFunc_t )
{
	if ( !pFileName || !*pFileName || nStartingByte < 0 )
		return false;
	FileHandle_t file = Open( pFileName, "rb", pPathID );
	if ( !file )
		return false;
	unsigned int nSize = Size( file );
	bool bOk = true;
	int nWant = 0;
	if ( unsigned( nStartingByte ) < nSize )
	{
		// With a 100-byte file, start 40 and limit 50, 60 bytes are left and 50 are wanted.
		unsigned int nLeft = nSize - unsigned( nStartingByte );
		if ( nMaxBytes > 0 && unsigned( nMaxBytes ) < nLeft )
			nLeft = unsigned( nMaxBytes );
		// The buffer counts in ints: what lies beyond cannot be held.
		unsigned int nRoom = unsigned( INT_MAX - 1 ) - unsigned( buf.TellPut() );
		nWant = int( nLeft < nRoom ? nLeft : nRoom );
	}
	if ( nWant > 0 )
	{
		int nPut = buf.TellPut();
		buf.EnsureCapacity( nPut + nWant );
		// Checked again because reading into a buffer that did not grow would write past its end.
		if ( buf.Size() < nPut + nWant )
			bOk = false;
		else
		{
			Seek( file, nStartingByte, FILESYSTEM_SEEK_HEAD );
			int nRead = Read( static_cast<unsigned char *>( buf.Base() ) + nPut, nWant, file );
			if ( nRead != nWant )
				bOk = false;
			// A short read keeps the bytes that arrived, though the result is false.
			if ( nRead > 0 )
				buf.SeekPut( CUtlBuffer::SEEK_HEAD, nPut + nRead );
		}
	}
	Close( file );
	return bOk;
}

bool CHostFileSystem::FullPathToRelativePathEx( const char *pFullPath, const char *pPathID, char *pDest, int nMaxLen )
{
	if ( !pFullPath || !pDest || nMaxLen <= 0 )
		return false;
	pDest[0] = 0;
	if ( !K_IsAbsolutePath( pFullPath ) )
		return false;
	for ( const std::string &dir : DirectoriesOf( pPathID ) )
	{
		char absolute[1024];
		K_MakeAbsolutePath( absolute, sizeof( absolute ), dir.c_str() );
		if ( !K_PathContainsPath( absolute, pFullPath, false ) )
			continue;
		// The first directory that contains the path decides, even if a later one lies closer to
		// the file.
		return _K_MakeRelativePath( pFullPath, absolute, pDest, nMaxLen );
	}
	return false;
}
