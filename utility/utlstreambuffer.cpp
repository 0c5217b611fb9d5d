// The file-backed stream buffer: a 64 KB window of a CUtlBuffer onto a file
// of the host's file system.
#include "plin1/utlstreambuffer.h"

#include <climits>

#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "plin1/plin1_interfaces.h"

namespace
{
// Streams a file through one memory window whose first byte stands for file position m_nOffset,
// while m_Get and m_Put count from the start of the file. The two overflow handlers move that
// window: reading slides the unread tail to the front and refills behind it, writing sends the
// pending bytes out and restarts the window at the put position. The file is opened at once or on
// first need. Failures collect in m_Error and stop later transfers. Close flushes what is still
// pending and reports whether the stream stayed intact.
constexpr int STREAM_WINDOW = 0x10000;

// The source must not be null. The copy belongs to the caller and goes back through FreeString.
char *CopyString( const char *p )
{
	size_t n = strlen( p ) + 1;
	char *pCopy = static_cast<char *>( g_pMemAlloc->Alloc( n ) );
	memcpy( pCopy, p, n );
	return pCopy;
}

void FreeString( char *&p )
{
	if ( p )
		g_pMemAlloc->Free( p );
	// Cleared through the reference, so a second Close finds nothing to free.
	p = nullptr;
}

IBaseFileSystem *BaseFileSystem()
{
	return g_pFullFileSystem;
}
} // namespace

CUtlStreamBuffer::CUtlStreamBuffer()
	: CUtlBuffer( STREAM_WINDOW, STREAM_WINDOW, 0 ), m_hFileHandle( nullptr ), m_pFileName( nullptr ), m_pPath( nullptr ),
	  m_nOpenFlags( 0 )
{
	SetOverflowFuncs( static_cast<UtlBufferOverflowFunc_t>( &CUtlStreamBuffer::StreamGetOverflow ),
		static_cast<UtlBufferOverflowFunc_t>( &CUtlStreamBuffer::StreamPutOverflow ) );
}

CUtlStreamBuffer::CUtlStreamBuffer( const char *pFileName, const char *pPathID, int nFlags, bool bDelayOpen, int nOpenFlags,
	int nStartOffset )
	: CUtlBuffer( STREAM_WINDOW, STREAM_WINDOW, nFlags ), m_hFileHandle( nullptr ), m_pFileName( nullptr ),
	  m_pPath( nullptr ), m_nOpenFlags( nOpenFlags )
{
	if ( IsText() )
	{
		Warning( "CUtlStreamBuffer does not support TEXT_BUFFER's use CUtlBuffer\n" );
		// The open error also makes OpenFile return null until Open clears m_Error.
		SetFileFailed( FILE_OPEN_ERROR );
		return;
	}
	SetOverflowFuncs( static_cast<UtlBufferOverflowFunc_t>( &CUtlStreamBuffer::StreamGetOverflow ),
		static_cast<UtlBufferOverflowFunc_t>( &CUtlStreamBuffer::StreamPutOverflow ) );

	if ( bDelayOpen )
	{
		// The caller's strings may be gone by the time the file is opened, so they are copied. A
		// null name becomes an empty string, which still lets IsOpen report true.
		m_pFileName = CopyString( pFileName ? pFileName : "" );
		m_pPath = CopyString( pPathID ? pPathID : "" );
	}
	else
	{
		m_hFileHandle = OpenFile( pFileName, pPathID );
		if ( !m_hFileHandle )
			return;
	}

	// A writer has nothing to preload.
	if ( !IsReadOnly() )
		return;
	if ( nStartOffset < 0 )
		nStartOffset = 0;
	// A delayed read-only stream learns the file's size when the first window opens it.
	if ( m_hFileHandle )
	{
		unsigned int nSize = BaseFileSystem()->Size( m_hFileHandle );
		// Positions are signed 32-bit, so a 3 GB file counts as 2147483647 bytes.
		m_nMaxPut = nSize > unsigned( INT_MAX ) ? INT_MAX : int( nSize );
	}
	else
		m_nMaxPut = INT_MAX;
	if ( !m_Memory.Base() )
		return;
	if ( nStartOffset )
	{
		// Get and window start move together, so the first byte read lands at the start of memory.
		// For a delayed file ReadBytesFromFile does the matching seek when it opens it.
		m_nOffset = m_Get = nStartOffset;
		if ( m_hFileHandle )
			BaseFileSystem()->Seek( m_hFileHandle, nStartOffset, FILESYSTEM_SEEK_HEAD );
	}
	// With a 65536-byte window and a 100000-byte file, offset 0 loads 65536 bytes and offset 90000
	// loads 10000. An offset past the end gives a negative count, which is passed on as 0.
	int64_t nFirst = int64_t( m_nMaxPut ) - nStartOffset;
	if ( nFirst > m_Memory.NumAllocated() )
		nFirst = m_Memory.NumAllocated();
	ReadBytesFromFile( nFirst > 0 ? int( nFirst ) : 0, 0 );
}

CUtlStreamBuffer::~CUtlStreamBuffer()
{
	// Close may still write from m_Memory, so it has to run before the purge. Its result is lost
	// here: a writer that must know whether its bytes arrived calls Close itself.
	Close();
	m_Memory.Purge();
}

void CUtlStreamBuffer::SetFileFailed( int nBit )
{
	// Without its file the buffer refuses every later read and write.
	m_Error |= uint8_t( nBit | PUT_OVERFLOW | GET_OVERFLOW );
}

void CUtlStreamBuffer::Open( const char *pFileName, const char *pPathID, int nFlags, int nOpenFlags )
{
	// The old stream is flushed while its flags, offsets and name still hold. The window memory is
	// kept at the size it has grown to.
	Close();
	// A new file starts without the failures of the previous one.
	m_Error = 0;
	// Flags and open flags must be set before OpenFile, which derives its mode from them.
	m_Flags = uint8_t( nFlags );
	m_Get = m_Put = 0;
	m_nTab = 0;
	m_nOffset = 0;
	m_nMaxPut = 0;
	m_nOpenFlags = nOpenFlags;
	SetOverflowFuncs( static_cast<UtlBufferOverflowFunc_t>( &CUtlStreamBuffer::StreamGetOverflow ),
		static_cast<UtlBufferOverflowFunc_t>( &CUtlStreamBuffer::StreamPutOverflow ) );

	m_hFileHandle = OpenFile( pFileName, pPathID );
	if ( !m_hFileHandle )
		return;
	if ( IsReadOnly() )
	{
		unsigned int nSize = BaseFileSystem()->Size( m_hFileHandle );
		m_nMaxPut = nSize > unsigned( INT_MAX ) ? INT_MAX : int( nSize );
		int nFirst = m_nMaxPut < m_Memory.NumAllocated() ? m_nMaxPut : m_Memory.NumAllocated();
		ReadBytesFromFile( nFirst, 0 );
	}
	else if ( m_Memory.NumAllocated() > 0 && m_Memory.Base() )
		m_Memory[0] = 0;
}

bool CUtlStreamBuffer::Close()
{
	// The pending bytes are those between m_nOffset and m_Put. After an open or write error they
	// are not tried again.
	if ( !IsReadOnly() && m_Put > m_nOffset && !( m_Error & ( FILE_OPEN_ERROR | FILE_WRITE_ERROR ) ) )
	{
		// A delayed writer whose data fitted into the window opens its file only here.
		if ( !m_hFileHandle && m_pFileName )
			m_hFileHandle = OpenFile( m_pFileName, m_pPath );
		int nPending = m_Put - m_nOffset;
		if ( !m_hFileHandle || !g_pFullFileSystem ||
			BaseFileSystem()->Write( m_Memory.Base(), nPending, m_hFileHandle ) != nPending )
		{
			// The caller's bytes did not reach the file.
			m_Error |= FILE_WRITE_ERROR;
		}
		// Done after a failed write too, so a repeated Close does not send the same bytes again.
		m_nOffset = m_Put;
	}
	if ( m_hFileHandle && g_pFullFileSystem )
		BaseFileSystem()->Close( m_hFileHandle );
	m_hFileHandle = nullptr;
	FreeString( m_pFileName );
	FreeString( m_pPath );

	// SetFileFailed raises both overflow bits, but for a reader PUT_OVERFLOW is no failure. For a
	// writer it means that bytes were refused.
	int nFailure = FILE_OPEN_ERROR | FILE_WRITE_ERROR | ( IsReadOnly() ? 0 : PUT_OVERFLOW );
	return !( m_Error & nFailure );
}

bool CUtlStreamBuffer::IsOpen() const
{
	return m_hFileHandle || m_pFileName;
}

FileHandle_t CUtlStreamBuffer::OpenFile( const char *pFileName, const char *pPathID )
{
	// A failed open is remembered, so later calls return at once without another warning.
	if ( m_Error & FILE_OPEN_ERROR )
		return nullptr;
	if ( !pFileName )
	{
		Warning( "File has not been opened!\n" );
		SetFileFailed( FILE_OPEN_ERROR );
		return nullptr;
	}
	if ( !g_pFullFileSystem )
	{
		Warning( "CUtlStreamBuffer: no file system to open '%s'\n", pFileName );
		SetFileFailed( FILE_OPEN_ERROR );
		return nullptr;
	}
	char mode[3];
	mode[0] = IsReadOnly() ? 'r' : 'w';
	mode[1] = ( IsText() && !ContainsCRLF() ) ? 't' : 'b';
	mode[2] = 0;
	FileHandle_t hFile = g_pFullFileSystem->OpenEx( pFileName, mode, unsigned( m_nOpenFlags ), pPathID );
	if ( !hFile )
		SetFileFailed( FILE_OPEN_ERROR );
	return hFile;
}

// Reads from the file's current position into memory at nReadOffset, so callers seek beforehand. A
// delayed file is opened first. The request is cut to what the file has left and to what memory
// can hold, and the result is the number of bytes stored.
int CUtlStreamBuffer::ReadBytesFromFile( int nBytesToRead, int nReadOffset )
{
	if ( !m_hFileHandle )
	{
		if ( !m_pFileName )
		{
			Warning( "File has not been opened!\n" );
			return 0;
		}
		m_hFileHandle = OpenFile( m_pFileName, m_pPath );
		if ( !m_hFileHandle )
			return 0;
		// INT_MAX is what the constructor stores while the size is unknown.
		if ( IsReadOnly() && m_nMaxPut == INT_MAX )
		{
			unsigned int nSize = BaseFileSystem()->Size( m_hFileHandle );
			m_nMaxPut = nSize > unsigned( INT_MAX ) ? INT_MAX : int( nSize );
		}
		if ( m_nOffset )
			BaseFileSystem()->Seek( m_hFileHandle, m_nOffset, FILESYSTEM_SEEK_HEAD );
	}

	if ( m_nMaxPut > 0 )
	{
		int64_t nLeft = int64_t( m_nMaxPut ) - BaseFileSystem()->Tell( m_hFileHandle );
		if ( nBytesToRead > nLeft )
			nBytesToRead = int( nLeft );
	}
	if ( nReadOffset < 0 || nReadOffset > m_Memory.NumAllocated() )
		return 0;
	if ( nBytesToRead > m_Memory.NumAllocated() - nReadOffset )
		nBytesToRead = m_Memory.NumAllocated() - nReadOffset;
	if ( nBytesToRead < 0 )
		nBytesToRead = 0;

	int nRead = nBytesToRead > 0 ? BaseFileSystem()->Read( &m_Memory[nReadOffset], nBytesToRead, m_hFileHandle ) : 0;
	if ( nRead < 0 )
		nRead = 0;
	if ( nRead < nBytesToRead )
	{
		// The file gave less than asked, so the end is lowered to what arrived. Callers have put
		// the window start at m_Get: with get at 65536, 1000 bytes kept and 200 read, the end
		// becomes 66736.
		int64_t nEnd = int64_t( m_Get ) + nReadOffset + nRead;
		if ( nEnd < m_nMaxPut )
			m_nMaxPut = int( nEnd );
	}
	if ( nReadOffset + nRead < m_Memory.NumAllocated() )
		m_Memory[nReadOffset + nRead] = 0;
	return nRead;
}

// A positive nSize is the number of bytes wanted from m_Get on, and a negative one asks for a
// reposition. With a 65536-byte window at 0, get at 65530 and 16 bytes wanted, the last 6 bytes
// move to the front, up to 65530 more are read behind them, and the window then starts at 65530.
bool CUtlStreamBuffer::StreamGetOverflow( int nSize )
{
	if ( m_Error || !IsReadOnly() )
		return false;

	int64_t nWindowEnd = int64_t( m_nOffset ) + m_Memory.NumAllocated();
	bool bJump = false;
	if ( nSize == -1 )
	{
		// Get exactly at the window's end is plain sequential reading: the file already stands
		// there and needs no seek.
		if ( m_Get == nWindowEnd )
			nSize = 0;
		else
			bJump = true;
	}
	else if ( nSize < 0 )
		bJump = true;

	int nKept = 0;
	if ( !bJump )
	{
		if ( m_Get >= m_nOffset && m_Get <= nWindowEnd )
		{
			// The unread tail of the window moves to the start of memory.
			nKept = int( nWindowEnd - m_Get );
			if ( nKept > 0 )
				memmove( m_Memory.Base(), &m_Memory[m_Get - m_nOffset], size_t( nKept ) );
		}
		else
			bJump = true;
	}
	if ( bJump )
	{
		if ( IsText() && !ContainsCRLF() )
			return false;
		nKept = 0;
		m_nOffset = m_Get;
		if ( m_hFileHandle )
			BaseFileSystem()->Seek( m_hFileHandle, m_Get, FILESYSTEM_SEEK_HEAD );
	}

	// Memory now starts with the byte at get, whether or not the read below succeeds.
	m_nOffset = m_Get;
	if ( nSize > m_Memory.NumAllocated() )
		m_Memory.Grow( nSize - m_Memory.NumAllocated() );

	int nRead = ReadBytesFromFile( m_Memory.NumAllocated() - nKept, nKept );
	if ( !nRead )
		return false;
	// Kept and new bytes together must cover the request. After a jump nSize is negative, so a
	// single byte read is enough.
	return int64_t( nSize ) <= int64_t( nKept ) + nRead;
}

// A non-negative nSize asks for room for that many bytes. A negative one is a seek to ~nSize, so
// -1 means position 0 and -101 means position 100.
bool CUtlStreamBuffer::StreamPutOverflow( int nSize )
{
	if ( m_Error || IsReadOnly() )
		return false;

	int nPending = m_Put - m_nOffset;
	int64_t nGrowBy = 0;
	if ( nSize > 0 )
	{
		int64_t nNeeded = int64_t( nSize ) + 2;
		if ( nNeeded > INT_MAX - 2 * STREAM_WINDOW )
			return false;
		// Grows in whole windows. With 65536 bytes allocated and nSize 70000, 70002 are needed and
		// 4466 are lacking; that masks to 0, plus one window gives 65536 more.
		if ( m_Memory.NumAllocated() < nNeeded )
			nGrowBy = ( ( nNeeded - m_Memory.NumAllocated() ) & ~int64_t( STREAM_WINDOW - 1 ) ) + STREAM_WINDOW;
	}
	// Positions are 32-bit: a window reaching past 2 GB would let writes wrap the put
	// position. Refused before anything moves, so the current window still ends in range.
	if ( nSize >= 0 )
	{
		// Pending bytes will be flushed, which moves the window start to m_Put; otherwise it stays
		// where it is.
		int64_t nStart = nPending >= 1 ? m_Put : m_nOffset;
		if ( nStart + m_Memory.NumAllocated() + nGrowBy > INT_MAX )
			return false;
	}
	if ( nGrowBy )
		m_Memory.Grow( int( nGrowBy ) );

	// Nothing to flush and no seek: the memory just checked or grown is all the caller needs, and
	// the file may stay unopened.
	if ( nPending < 1 && nSize >= 0 )
		return true;

	if ( !m_hFileHandle )
	{
		m_hFileHandle = OpenFile( m_pFileName, m_pPath );
		if ( !m_hFileHandle )
			return false;
	}

	if ( nPending >= 1 )
	{
		if ( BaseFileSystem()->Write( m_Memory.Base(), nPending, m_hFileHandle ) != nPending )
		{
			m_Error |= FILE_WRITE_ERROR;
			return false;
		}
		// Kept so that indentation can still see whether the last byte ended a line.
		m_Memory[0] = m_Memory[nPending - 1];
		// The byte copied to the front lies at the new put position, so the next put overwrites
		// it.
		m_nOffset = m_Put;
	}

	if ( nSize < 0 )
	{
		m_nOffset = ~nSize;
		BaseFileSystem()->Seek( m_hFileHandle, m_nOffset, FILESYSTEM_SEEK_HEAD );
		// The window must follow the seek; a seek does not look at the answer, so the bit
		// is what stops the writes.
		if ( int64_t( m_nOffset ) + m_Memory.NumAllocated() > INT_MAX )
		{
			m_Error |= PUT_OVERFLOW;
			return false;
		}
	}
	return true;
}

// ---- layout ----

static_assert( sizeof( CUtlStreamBuffer ) == 112 );
