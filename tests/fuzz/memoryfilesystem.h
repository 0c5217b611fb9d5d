// A host file system held in memory, for the fuzz targets: named files that
// can be opened and read, search-path IDs that answer a fixed text, and
// counts of what was left open, so a target can tell when a reader leaks a
// handle or a read buffer. Nothing can be written.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/hostappsystem.h"
#include "plin1/ifilesystem.h"
#include "plin1/utlbuffer.h"

// Serves reads from strings keyed by name. Open makes a small record holding a pointer to the
// stored content and a read position, and that record's address is the file handle. Reading,
// seeking and closing pass the handle through Find, which accepts only records still in the open
// set, so a null or closed handle gets a harmless answer. ReadFile copies from the stored content
// without making a handle. Path queries split an ID's text into directories in order, and the
// first one that matches decides the answer.
class CMemoryFileSystem final : public CHostAppSystem<IFileSystem>
{
public:
	CMemoryFileSystem() = default;
	// Releases whatever is still open or lent out, so the counts have to be read before the object
	// goes away.
	~CMemoryFileSystem()
	{
		for ( OpenFile_t *p : m_OpenFiles )
			delete p;
		for ( void *p : m_ReadBuffers )
			free( p );
	}
	// A copy would hold the same record and buffer pointers, and both destructors would release
	// them.
	CMemoryFileSystem( const CMemoryFileSystem & ) = delete;
	CMemoryFileSystem &operator=( const CMemoryFileSystem & ) = delete;

	// Names are kept with '/' separators and otherwise exactly as given; a path ID
	// plays no part in finding a file.
	void AddFile( const std::string &name, const std::string &content ) { m_Files[Slashes( name )] = content; }
	// The directories of an ID, ';'-separated, as QuerySearchPaths answers them.
	void SetSearchPaths( const std::string &pathID, const std::string &text ) { m_SearchPaths[pathID] = text; }
	void SetCurrentDirectory( const std::string &dir ) { m_CurrentDirectory = dir; }
	void SetReadAlignment( unsigned int nAlignment ) { m_nReadAlignment = nAlignment; }
	// Relative names resolve under the first directory of their ID whether or not such a file exists.
	void SetResolveEverything( bool bResolve ) { m_bResolveEverything = bResolve; }

	int OpenHandleCount() const { return int( m_OpenFiles.size() ); }
	int ReadBufferCount() const { return int( m_ReadBuffers.size() ); }
	// Counts successful opens and does not fall on Close, unlike OpenHandleCount.
	int OpenCount() const { return m_nOpens; }

	// IBaseFileSystem
	int Read( void *pOutput, int nSize, FileHandle_t file ) override
	{
		OpenFile_t *p = Find( file );
		if ( !p || nSize <= 0 || !pOutput )
			return 0;
		// Seek may leave the position past the end, where an unsigned subtraction would wrap to a
		// huge count. With 10 bytes, position 7 leaves 3 and position 12 leaves 0.
		size_t nLeft = p->m_nPosition < p->m_pContent->size() ? p->m_pContent->size() - p->m_nPosition : 0;
		size_t n = size_t( nSize ) < nLeft ? size_t( nSize ) : nLeft;
		memcpy( pOutput, p->m_pContent->data() + p->m_nPosition, n );
		p->m_nPosition += n;
		return int( n );
	}
	int Write( const void *, int, FileHandle_t ) override { return 0; }
	FileHandle_t Open( const char *pFileName, const char *pOptions, const char * = nullptr ) override
	{
		if ( !pFileName || !pOptions || strchr( pOptions, 'w' ) || strchr( pOptions, 'a' ) || strchr( pOptions, '+' ) )
			return FILESYSTEM_INVALID_HANDLE;
		auto it = m_Files.find( Slashes( pFileName ) );
		if ( it == m_Files.end() )
			return FILESYSTEM_INVALID_HANDLE;
		// A std::map keeps its elements in place when others are added, so this pointer survives
		// later AddFile calls. Replacing the content of an open file shows through its handle, at
		// the old position.
		OpenFile_t *p = new OpenFile_t{ &it->second, 0 };
		m_OpenFiles.insert( p );
		++m_nOpens;
		return p;
	}
	void Close( FileHandle_t file ) override
	{
		if ( OpenFile_t *p = Find( file ) )
		{
			m_OpenFiles.erase( p );
			delete p;
		}
	}
	void Seek( FileHandle_t file, int nPosition, FileSystemSeek_t seekType ) override
	{
		OpenFile_t *p = Find( file );
		if ( !p )
			return;
		// Signed 64-bit arithmetic lets the sum go below zero before it is clamped. In a 10-byte
		// file, -3 from the tail gives 7, while -5 from position 2 gives -3 and so 0. A position
		// past the end is kept.
		long long nBase = seekType == FILESYSTEM_SEEK_CURRENT ? (long long)p->m_nPosition
			: seekType == FILESYSTEM_SEEK_TAIL                ? (long long)p->m_pContent->size()
															  : 0;
		long long nNew = nBase + nPosition;
		p->m_nPosition = nNew < 0 ? 0 : size_t( nNew );
	}
	unsigned int Tell( FileHandle_t file ) override
	{
		OpenFile_t *p = Find( file );
		return p ? unsigned( p->m_nPosition ) : 0;
	}
	unsigned int Size( FileHandle_t file ) override
	{
		OpenFile_t *p = Find( file );
		return p ? unsigned( p->m_pContent->size() ) : 0;
	}
	bool ReadFile( const char *pFileName, const char *, CUtlBuffer &buf, int nMaxBytes = 0, int nStartingByte = 0,
		FSAllocFunc_t = nullptr ) override
	{
		if ( !pFileName || nStartingByte < 0 )
			return false;
		auto it = m_Files.find( Slashes( pFileName ) );
		if ( it == m_Files.end() )
			return false;
		const std::string &content = it->second;
		// A start at or past the end leaves nothing to copy, which is not a failure in itself. A
		// limit of zero or less means no limit: from byte 4 of 10, a limit of 3 copies 3 bytes and
		// a limit of 0 copies 6.
		size_t nLeft = size_t( nStartingByte ) < content.size() ? content.size() - size_t( nStartingByte ) : 0;
		if ( nMaxBytes > 0 && size_t( nMaxBytes ) < nLeft )
			nLeft = size_t( nMaxBytes );
		if ( nLeft )
			buf.Put( content.data() + nStartingByte, int( nLeft ) );
		return buf.IsValid();
	}

	// IFileSystem
	const char *ResolveRelativePath( const char *pFileName, const char *pPathID, char *pDest, int nMaxLen, int = 0,
		int *pPathType = nullptr ) override
	{
		if ( pPathType )
			*pPathType = 0;
		if ( !pFileName || !pDest || nMaxLen <= 0 )
			return nullptr;
		std::string name = Slashes( pFileName );
		for ( const std::string &dir : Directories( pPathID ) )
		{
			std::string full = dir.empty() ? name : dir + "/" + name;
			// The first hit ends the search even if it does not fit the destination; later
			// directories are not tried then. An ID with no directories resolves nothing, whatever
			// the flag says.
			if ( m_bResolveEverything || m_Files.count( full ) )
				return CopyIfFits( full, pDest, nMaxLen ) ? pDest : nullptr;
		}
		return nullptr;
	}
	// Only names that lie under one of the ID's directories, followed by '/'.
	bool FullPathToRelativePathEx( const char *pFullPath, const char *pPathID, char *pDest, int nMaxLen ) override
	{
		if ( !pFullPath || !pDest || nMaxLen <= 0 )
			return false;
		// Callers find an empty string after a failure, since CopyIfFits writes nothing when the
		// text is too long.
		pDest[0] = 0;
		std::string full = Slashes( pFullPath );
		for ( std::string dir : Directories( pPathID ) )
		{
			// The closing slash keeps a directory from matching a longer sibling: "game" becomes
			// "game/", which takes "game/a.txt" to "a.txt" but does not match "gamedata/a.txt".
			if ( !dir.empty() && dir.back() != '/' )
				dir += '/';
			if ( !dir.empty() && full.compare( 0, dir.size(), dir ) == 0 )
				return CopyIfFits( full.substr( dir.size() ), pDest, nMaxLen );
		}
		return false;
	}
	int QuerySearchPaths( const char *pPathID, bool, char *pDest, int nMaxLen ) override
	{
		std::string text = SearchPathText( pPathID );
		if ( pDest && nMaxLen > 0 )
		{
			size_t n = text.size() < size_t( nMaxLen - 1 ) ? text.size() : size_t( nMaxLen - 1 );
			memcpy( pDest, text.data(), n );
			pDest[n] = 0;
		}
		// The full length with its terminator, even if the copy was cut: 10 characters into a
		// 4-byte destination store 3 and a terminator, and answer 11. An unknown ID answers 1.
		return int( text.size() + 1 );
	}
	void QuerySearchPathList( const char *pPathID, bool, CUtlVector<CUtlHeapString> &list ) override
	{
		for ( const std::string &dir : Directories( pPathID ) )
			list[list.AddToTail()].Set( dir.c_str() );
	}
	bool QueryCurrentDirectory( char *pDest, int nMaxLen ) override
	{
		return !m_CurrentDirectory.empty() && CopyIfFits( m_CurrentDirectory, pDest, nMaxLen );
	}
	bool Exists( const char *pFileName, const char * = nullptr ) override
	{
		return pFileName && m_Files.count( Slashes( pFileName ) ) != 0;
	}
	bool IsPathUnusable( const char *pPath ) override
	{
		if ( !pPath || !*pPath || strlen( pPath ) >= 260 )
			return true;
		for ( const char *p = pPath; *p; ++p )
		{
			// As a signed char, a byte of 128 or more would be negative and pass for a control
			// character. A colon is accepted only as the second character, as in "C:/x".
			unsigned char c = (unsigned char)*p;
			if ( c < 32 || strchr( "*?\"<>|", c ) || ( c == ':' && p != pPath + 1 ) )
				return true;
		}
		return false;
	}
	const char *BeginFind( const char *, FileFindHandle_t *pHandle ) override
	{
		if ( pHandle )
			*pHandle = FILESYSTEM_INVALID_FIND_HANDLE;
		return nullptr;
	}
	const char *BeginFindInPath( const char *, const char *, FileFindHandle_t *pHandle ) override
	{
		if ( pHandle )
			*pHandle = FILESYSTEM_INVALID_FIND_HANDLE;
		return nullptr;
	}
	const char *ContinueFind( FileFindHandle_t ) override { return nullptr; }
	bool FoundIsDirectory( FileFindHandle_t ) override { return false; }
	void EndFind( FileFindHandle_t ) override {}
	char *ReadTextLine( char *pOutput, int nMaxChars, FileHandle_t file ) override
	{
		OpenFile_t *p = Find( file );
		if ( !p || !pOutput || nMaxChars <= 0 || p->m_nPosition >= p->m_pContent->size() )
			return nullptr;
		int n = 0;
		// One byte stays free for the terminator, and the newline is kept. A long line continues
		// in the next call: "abcdef\n" with room for 4 comes back as "abc", "def" and "\n".
		while ( n < nMaxChars - 1 && p->m_nPosition < p->m_pContent->size() )
		{
			char c = ( *p->m_pContent )[p->m_nPosition++];
			pOutput[n++] = c;
			if ( c == '\n' )
				break;
		}
		pOutput[n] = 0;
		return pOutput;
	}
	bool GetOptimalReadAlignment( FileHandle_t file, unsigned int *pnAlignment ) override
	{
		if ( pnAlignment )
			*pnAlignment = m_nReadAlignment;
		// The alignment is stored even for a closed handle, but the answer is true only for an
		// open file and a nonzero setting.
		return Find( file ) && m_nReadAlignment > 0;
	}
	// Exactly the size asked for, so that a write past it is caught.
	void *AllocOptimalReadBuffer( FileHandle_t, unsigned int nSize, unsigned int = 0 ) override
	{
		void *p = malloc( nSize ? size_t( nSize ) : 1 );
		if ( p )
			m_ReadBuffers.insert( p );
		return p;
	}
	int ReadEx( void *pOutput, int nDestSize, int nSize, FileHandle_t file ) override
	{
		return Read( pOutput, nSize < nDestSize ? nSize : nDestSize, file );
	}
	void FreeOptimalReadBuffer( void *pBuffer ) override
	{
		// Only a pointer still in the set is freed, so null, a foreign pointer or a second release
		// does nothing.
		if ( m_ReadBuffers.erase( pBuffer ) )
			free( pBuffer );
	}
	FileHandle_t OpenEx( const char *pFileName, const char *pOptions, unsigned int = 0, const char *pPathID = nullptr ) override
	{
		return Open( pFileName, pOptions, pPathID );
	}
	void ReportLoadFailure( int, const char * ) override { ++m_nLoadFailures; }
	int LoadFailureCount() const { return m_nLoadFailures; }

private:
	struct OpenFile_t
	{
		// Not owned: points at the content inside m_Files.
		const std::string *m_pContent;
		size_t m_nPosition;
	};
	int m_nLoadFailures = 0;

	static std::string Slashes( std::string s )
	{
		for ( char &c : s )
		{
			if ( c == '\\' )
				c = '/';
		}
		return s;
	}
	static bool CopyIfFits( const std::string &s, char *pDest, int nMaxLen )
	{
		// A text as long as the destination is refused, because its terminator needs one more
		// byte: 4 characters need room for 5.
		if ( !pDest || nMaxLen <= 0 || s.size() >= size_t( nMaxLen ) )
			return false;
		memcpy( pDest, s.c_str(), s.size() + 1 );
		return true;
	}
	// The ID's directories in order; empty entries kept as they stand.
	std::vector<std::string> Directories( const char *pPathID ) const
	{
		std::vector<std::string> dirs;
		std::string text = SearchPathText( pPathID );
		size_t nStart = 0;
		// An empty text gives no directories, not one empty entry. "a;;b" gives "a", "" and "b";
		// "a;" gives "a" and "", since a start equal to the size is still a valid place for
		// substr.
		while ( !text.empty() && nStart <= text.size() )
		{
			size_t nEnd = text.find( ';', nStart );
			dirs.push_back( text.substr( nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart ) );
			if ( nEnd == std::string::npos )
				break;
			nStart = nEnd + 1;
		}
		return dirs;
	}
	std::string SearchPathText( const char *pPathID ) const
	{
		// The map's key is a std::string, which must not be built from a null pointer.
		if ( !pPathID )
			return std::string();
		auto it = m_SearchPaths.find( pPathID );
		return it == m_SearchPaths.end() ? std::string() : it->second;
	}
	OpenFile_t *Find( FileHandle_t file ) const
	{
		// The handle is compared by address and not followed, so one whose record was deleted can
		// still be looked up.
		auto it = m_OpenFiles.find( static_cast<OpenFile_t *>( file ) );
		return it == m_OpenFiles.end() ? nullptr : *it;
	}

	std::map<std::string, std::string> m_Files;
	std::map<std::string, std::string> m_SearchPaths;
	std::set<OpenFile_t *> m_OpenFiles;
	std::set<void *> m_ReadBuffers;
	std::string m_CurrentDirectory;
	unsigned int m_nReadAlignment = 0;
	int m_nOpens = 0;
	bool m_bResolveEverything = false;
};
