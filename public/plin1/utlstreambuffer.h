// A byte buffer whose memory is a 64 KB window onto a file of the host's file
// system: reads load the next part of the file when the get position leaves
// the window, writes flush the window when it is full, and closing writes
// the rest. Binary mode only.
#pragma once

#include "plin1/ifilesystem.h"
#include "plin1/utlbuffer.h"

class CUtlStreamBuffer : public CUtlBuffer
{
public:
	// Error bits beside the buffer's own.
	enum
	{
		FILE_OPEN_ERROR = MAX_ERROR_FLAG << 1,    // 4
		FILE_WRITE_ERROR = MAX_ERROR_FLAG << 2,   // 8
	};

	CUtlStreamBuffer();
	// nOpenFlags go to the file system unchanged; nStartOffset is the file position
	// where a read-only stream begins (get positions stay file positions).
	CUtlStreamBuffer( const char *pFileName, const char *pPathID, int nFlags = 0, bool bDelayOpen = false,
		int nOpenFlags = 0, int nStartOffset = 0 );
	~CUtlStreamBuffer();

	void Open( const char *pFileName, const char *pPathID, int nFlags, int nOpenFlags = 0 );
	// Writes what is pending and closes the file. Answers false when a write or an
	// open of this file failed; the error bits stay set for the caller to see.
	bool Close();
	bool IsOpen() const;

private:
	FileHandle_t OpenFile( const char *pFileName, const char *pPathID );
	int ReadBytesFromFile( int nBytesToRead, int nReadOffset );
	bool StreamGetOverflow( int nSize );
	bool StreamPutOverflow( int nSize );
	void SetFileFailed( int nBit );

	FileHandle_t m_hFileHandle;
	char *m_pFileName;
	char *m_pPath;
	int32_t m_nOpenFlags;
};
