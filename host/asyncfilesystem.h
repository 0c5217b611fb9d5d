// The host's asynchronous file system "KNewAsyncFileSystem001": the memory that
// loaded resource data lives in (slots 24 and 25) and the texts of read errors
// (slot 26), with accounting for tests.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "host/hostappsystem.h"
#include "resourcefile/iresourcesystem.h"

// Error codes of the host's reads.
enum
{
	HOST_ASYNC_ERR_FILEOPEN = 1,   // the file is missing
	HOST_ASYNC_ERR_READING = 2,    // the file holds fewer bytes than asked for
	HOST_ASYNC_ERR_ALLOC = 3,      // no memory for the data
};

class CHostAsyncFileSystem final : public CHostAppSystem<INewAsyncFileSystem>
{
public:
	CHostAsyncFileSystem() = default;
	~CHostAsyncFileSystem();
	CHostAsyncFileSystem( const CHostAsyncFileSystem & ) = delete;
	CHostAsyncFileSystem &operator=( const CHostAsyncFileSystem & ) = delete;

	void *AllocateBuffer( uint32_t nBytes, const char *pszDescription, uint32_t nAlignment ) override;
	// A block this file system did not hand out is reported and left alone.
	void ReleaseBuffer( void *pBuffer ) override;
	const char *GetErrorText( int nError ) override;

	// Test controls.
	int LiveBufferCount() const;
	int ForeignReleaseCount() const;
	std::string DescriptionOf( const void *pBuffer ) const;
	std::string LastDescription() const;
	void FailAllocations( bool bFail );

private:
	struct Block_t
	{
		std::string m_Description;
		uint32_t m_nBytes;
	};
	mutable std::mutex m_Mutex;
	std::map<void *, Block_t> m_Blocks;
	std::string m_LastDescription;
	int m_nForeignReleases = 0;
	bool m_bFail = false;
};
