// The host's file system "KFileSystem017" over real files below a root
// directory, with path IDs mapped to directories of their own.
//
// Files opened for writing ("w" modes) are written to a temporary file beside
// the target, which replaces the target when the handle is closed after every
// write on it succeeded; after a failed write the temporary file is removed and
// the target keeps its previous contents.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/hostappsystem.h"
#include "plin1/ifilesystem.h"

class CHostFileSystem : public CHostAppSystem<IFileSystem>
{
public:
	explicit CHostFileSystem( const char *pRootDir = "." );
	~CHostFileSystem();

	CHostFileSystem( const CHostFileSystem & ) = delete;
	CHostFileSystem &operator=( const CHostFileSystem & ) = delete;

	// Relative names without a path ID (or with an unknown one) resolve below the root.
	void SetRoot( const char *pRootDir );
	// A path ID may name several directories, searched in the order added; files
	// opened under it go to the first.
	void AddSearchPath( const char *pPathID, const char *pDir );
	void RemoveSearchPaths();
	// Mounts a package under a path ID, looked in after the ID's directories. The
	// stand-in's package is a directory whose name ends in ".kpk": its files are the
	// package's. Files inside it have the full path "<package>:<name>".
	void AddPackage( const char *pPathID, const char *pPackagePath );
	// The failed compiled-file loads reported so far, in order (null paths as "").
	struct LoadFailure_t
	{
		int m_nFlag;
		std::string m_Path;
	};
	std::vector<LoadFailure_t> LoadFailureReports() const;
	void ClearLoadFailureReports();
	std::string ResolvePath( const char *pFileName, const char *pPathID ) const;

	// Test controls. After nBytes more bytes have been written (on any handle), every
	// write comes up short; a negative count turns the failure off.
	void FailWritesAfter( int64_t nBytes );
	void FailOpens( bool bFail );
	// The alignment that GetOptimalReadAlignment reports; 0 reports none.
	void SetReadAlignment( unsigned int nAlignment );
	int OpenHandleCount() const;

	// IBaseFileSystem
	int Read( void *pOutput, int nSize, FileHandle_t file ) override;
	int Write( const void *pInput, int nSize, FileHandle_t file ) override;
	FileHandle_t Open( const char *pFileName, const char *pOptions, const char *pPathID = nullptr ) override;
	void Close( FileHandle_t file ) override;
	void Seek( FileHandle_t file, int nPosition, FileSystemSeek_t seekType ) override;
	unsigned int Tell( FileHandle_t file ) override;
	unsigned int Size( FileHandle_t file ) override;
	bool ReadFile( const char *pFileName, const char *pPathID, CUtlBuffer &buf, int nMaxBytes = 0, int nStartingByte = 0,
		FSAllocFunc_t pfnAlloc = nullptr ) override;

	// IFileSystem
	bool GetOptimalReadAlignment( FileHandle_t file, unsigned int *pnAlignment ) override;
	void *AllocOptimalReadBuffer( FileHandle_t file, unsigned int nSize, unsigned int nOffset = 0 ) override;
	int ReadEx( void *pOutput, int nDestSize, int nSize, FileHandle_t file ) override;
	void FreeOptimalReadBuffer( void *pBuffer ) override;
	FileHandle_t OpenEx( const char *pFileName, const char *pOptions, unsigned int nFlags = 0,
		const char *pPathID = nullptr ) override;
	const char *ResolveRelativePath( const char *pFileName, const char *pPathID, char *pDest, int nMaxLen, int nFilter = 0,
		int *pPathType = nullptr ) override;
	bool FullPathToRelativePathEx( const char *pFullPath, const char *pPathID, char *pDest, int nMaxLen ) override;
	int QuerySearchPaths( const char *pPathID, bool bGetPackFiles, char *pDest, int nMaxLen ) override;
	void QuerySearchPathList( const char *pPathID, bool bGetPackFiles, CUtlVector<CUtlHeapString> &list ) override;
	bool QueryCurrentDirectory( char *pDest, int nMaxLen ) override;
	bool Exists( const char *pFileName, const char *pPathID = nullptr ) override;
	bool IsPathUnusable( const char *pPath ) override;
	const char *BeginFind( const char *pWildCard, FileFindHandle_t *pHandle ) override;
	const char *BeginFindInPath( const char *pWildCard, const char *pPathID, FileFindHandle_t *pHandle ) override;
	const char *ContinueFind( FileFindHandle_t handle ) override;
	bool FoundIsDirectory( FileFindHandle_t handle ) override;
	void EndFind( FileFindHandle_t handle ) override;
	char *ReadTextLine( char *pOutput, int nMaxChars, FileHandle_t file ) override;
	void ReportLoadFailure( int nFlag, const char *pszPath ) override;

private:
	struct OpenFile_t;
	struct FindState_t;
	OpenFile_t *Find( FileHandle_t file ) const;
	// '/' separators, and a package member's "<package>:<name>" as the path of the
	// file inside the package's directory.
	static std::string PackageMemberPath( const char *pName );
	// The directories a relative name is looked for in: the ID's, or the root.
	std::vector<std::string> DirectoriesOf( const char *pPathID ) const;
	const char *StartFind( const std::vector<std::string> &dirs, const std::string &pattern, FileFindHandle_t *pHandle );
	void EndAllFinds();

	mutable std::mutex m_Mutex;
	std::string m_Root;
	std::map<std::string, std::vector<std::string>> m_SearchPaths;
	std::map<std::string, std::vector<std::string>> m_Packages;
	std::vector<LoadFailure_t> m_LoadFailures;
	std::map<FileFindHandle_t, FindState_t *> m_Finds;
	FileFindHandle_t m_nNextFind = 0;
	std::set<OpenFile_t *> m_OpenFiles;
	int64_t m_nWriteBytesLeft = -1;
	bool m_bFailOpens = false;
	unsigned int m_nReadAlignment = 512;
};
