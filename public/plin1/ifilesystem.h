// The host's file system, "KFileSystem017", as the module calls it.
//
// The object has two bases: IAppSystem (primary: slots 0-10 of the full
// interface) and IBaseFileSystem (the second base, with a table of its own).
// Slot numbers are fixed by the host; every slot the module does not call is
// a reserved placeholder so that the numbering holds. To add an operation,
// split the reserved run around its slot and implement it in host/filesystem.
//
// Full interface (IFileSystem), slots in use:
//   23  ResolveRelativePath      (path mapping)
//   44  FullPathToRelativePathEx (resource names)
//   60  QuerySearchPaths         61  QuerySearchPathList      62  QueryCurrentDirectory
//   63  Exists                   64  IsPathUnusable
//   65  BeginFind                66  BeginFindInPath          67  ContinueFind
//   68  FoundIsDirectory         69  EndFind                  70  ReadTextLine   (path mapping)
//   74  GetOptimalReadAlignment  75  AllocOptimalReadBuffer  76  ReadEx
//   77  FreeOptimalReadBuffer    (key-value text files)
//   78  OpenEx                   (stream buffer)
//   79  ReportLoadFailure        (compiled shaders)
// Base interface (IBaseFileSystem), slots in use:
//    0  Read      1  Write      2  Open      3  Close      4  Seek      5  Tell      6  Size
//   14  ReadFile  (resource-file headers)
//
// Packages: a full path inside a package is the package's path, ':' and the path
// inside it ("dir/pak01.kpk:shaders/kfx/foo.ini"); ResolveRelativePath answers
// such a path with the path type FILESYSTEM_PATH_IN_PACKAGE, and Open, OpenEx and
// Exists take it.
//
// What the module relies on beyond the plain operations: a file opened for
// writing ("w" modes) replaces the file of that name only when it is closed
// after every write on the handle succeeded; until then, and after a failed
// write, the previous file stays as it was.
#pragma once

#include <cstdint>
#include "plin0/reservedslots.h"
#include "plin1/iappsystem.h"
#include "plin1/utlstring.h"
#include "plin1/utlvector.h"

class CUtlBuffer;

typedef void *FileHandle_t;
// Memory for a whole-file read: (file name, bytes) -> block, or null for the buffer's own.
typedef void *( *FSAllocFunc_t )( const char *pFileName, unsigned int nBytes );
#define FILESYSTEM_INVALID_HANDLE ( (FileHandle_t)nullptr )

// A directory search in progress (BeginFind ... EndFind).
typedef int FileFindHandle_t;
#define FILESYSTEM_INVALID_FIND_HANDLE ( -1 )

enum FileSystemSeek_t
{
	FILESYSTEM_SEEK_HEAD = 0,
	FILESYSTEM_SEEK_CURRENT = 1,
	FILESYSTEM_SEEK_TAIL = 2,
};

// Path types answered by ResolveRelativePath.
#define FILESYSTEM_PATH_LOOSE 0
#define FILESYSTEM_PATH_IN_PACKAGE 1

class IBaseFileSystem
{
public:
	virtual int Read( void *pOutput, int nSize, FileHandle_t file ) = 0;          // 0: bytes read
	virtual int Write( const void *pInput, int nSize, FileHandle_t file ) = 0;    // 1: bytes written
	// Mode text as for fopen ("rb", "wb", ...); a null or empty path ID means no search path.
	virtual FileHandle_t Open( const char *pFileName, const char *pOptions, const char *pPathID = nullptr ) = 0;   // 2
	virtual void Close( FileHandle_t file ) = 0;                                  // 3
	virtual void Seek( FileHandle_t file, int nPosition, FileSystemSeek_t seekType ) = 0;   // 4
	virtual unsigned int Tell( FileHandle_t file ) = 0;                           // 5
	virtual unsigned int Size( FileHandle_t file ) = 0;                           // 6
	KANVA_RESERVED_SLOTS( 7, 7 )
	// Appends the file's bytes from nStartingByte, at most nMaxBytes of them (0: all
	// that remain), at the buffer's put position; a null or empty path ID means no
	// search path. False when the file cannot be opened or read.
	virtual bool ReadFile( const char *pFileName, const char *pPathID, CUtlBuffer &buf, int nMaxBytes = 0,
		int nStartingByte = 0, FSAllocFunc_t pfnAlloc = nullptr ) = 0;            // 14

protected:
	~IBaseFileSystem() = default;
};

class IFileSystem : public IAppSystem, public IBaseFileSystem
{
public:
	KANVA_RESERVED_SLOTS( 11, 12 )
	// The full path of the first match of a relative name under the search path
	// (or, without one, the file system's root); null when there is none or it does not fit.
	virtual const char *ResolveRelativePath( const char *pFileName, const char *pPathID, char *pDest, int nMaxLen,
		int nFilter = 0, int *pPathType = nullptr ) = 0;                         // 23
	KANVA_RESERVED_SLOTS( 24, 20 )
	// pFullPath relative to the first directory of the search path that holds it; false when none does or it does not fit.
	virtual bool FullPathToRelativePathEx( const char *pFullPath, const char *pPathID, char *pDest, int nMaxLen ) = 0;   // 44
	KANVA_RESERVED_SLOTS( 45, 15 )
	// The directories of a search-path ID as they were added, '/' separators, separated by ';'.
	// With a null buffer answers the size the text needs (terminator included);
	// otherwise fills the buffer, cut to its size, and answers the same.
	virtual int QuerySearchPaths( const char *pPathID, bool bGetPackFiles, char *pDest, int nMaxLen ) = 0;   // 60
	// The same directories, one heap string each, appended to the list.
	virtual void QuerySearchPathList( const char *pPathID, bool bGetPackFiles, CUtlVector<CUtlHeapString> &list ) = 0;   // 61
	virtual bool QueryCurrentDirectory( char *pDest, int nMaxLen ) = 0;                // 62
	// A relative name without a search-path ID is looked for below the root.
	virtual bool Exists( const char *pFileName, const char *pPathID = nullptr ) = 0;   // 63
	// True for a path the file system cannot use (empty, too long, forbidden characters).
	virtual bool IsPathUnusable( const char *pPath ) = 0;                            // 64
	// Directory searches: the wildcard's last component is the pattern ('*' and '?');
	// names come without their directory, "." and ".." included. The first name, or
	// null when nothing matches (the handle must still be ended).
	virtual const char *BeginFind( const char *pWildCard, FileFindHandle_t *pHandle ) = 0;   // 65
	// A relative wildcard is searched below every directory of the search path.
	virtual const char *BeginFindInPath( const char *pWildCard, const char *pPathID, FileFindHandle_t *pHandle ) = 0;   // 66
	virtual const char *ContinueFind( FileFindHandle_t handle ) = 0;                  // 67
	// Whether the current name is a directory (links followed).
	virtual bool FoundIsDirectory( FileFindHandle_t handle ) = 0;                     // 68
	virtual void EndFind( FileFindHandle_t handle ) = 0;                              // 69
	// The next line with its line feed, cut to nMaxChars - 1; null at the end.
	virtual char *ReadTextLine( char *pOutput, int nMaxChars, FileHandle_t file ) = 0;   // 70
	KANVA_RESERVED_SLOTS( 71, 3 )
	// Whether reads of the file go best in whole blocks, and of what size.
	virtual bool GetOptimalReadAlignment( FileHandle_t file, unsigned int *pnAlignment ) = 0;   // 74
	// Memory for reads of the file: at least nSize bytes, aligned as the file prefers.
	virtual void *AllocOptimalReadBuffer( FileHandle_t file, unsigned int nSize, unsigned int nOffset = 0 ) = 0;   // 75
	// Reads up to nSize bytes (never more than nDestSize) into the buffer; answers
	// the bytes read, 0 on failure.
	virtual int ReadEx( void *pOutput, int nDestSize, int nSize, FileHandle_t file ) = 0;   // 76
	virtual void FreeOptimalReadBuffer( void *pBuffer ) = 0;                  // 77
	// Mode text as for fopen ("rb", "wb", ...); flags go to the host unchanged;
	// a null or empty path ID means no search path.
	virtual FileHandle_t OpenEx( const char *pFileName, const char *pOptions, unsigned int nFlags = 0,
		const char *pPathID = nullptr ) = 0;                                      // 78
	// A compiled file that failed to load (nFlag 1: it could not be opened; 0: it
	// could not be read); the path may be null. What the host does with it is its own.
	virtual void ReportLoadFailure( int nFlag, const char *pszPath ) = 0;      // 79

protected:
	~IFileSystem() = default;
};
