// A byte buffer that holds only a window of its data in memory, as a buffer
// streaming from a file does, for the fuzz targets: the readers must read
// through it exactly what they read from a buffer holding all of the data.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plin1/utlbuffer.h"

// A buffer over the data that holds only a window of it in memory: each time
// the get position leaves the window, or more is asked for than it holds, the
// window is loaded again at the get position into a new block of exactly its
// size (at least the bytes asked for). The block of the previous window is
// freed, so a reader that keeps a pointer into memory across a move is caught.
class CWindowBuffer final : public CUtlBuffer
{
public:
	CWindowBuffer( const unsigned char *pData, int nSize, int nFlags, int nWindow )
		: CUtlBuffer( 0, 0, nFlags | READ_ONLY ), m_pData( pData ), m_nDataSize( nSize ), m_nWindow( nWindow )
	{
		m_Put = m_nMaxPut = nSize;
		SetOverflowFuncs( static_cast<UtlBufferOverflowFunc_t>( &CWindowBuffer::LoadWindow ), m_PutOverflowFunc );
		Load( 0, 0 );
	}
	~CWindowBuffer()
	{
		free( m_pWindow );
		m_Memory.SetExternalFixed( nullptr, 0 );
	}
	CWindowBuffer( const CWindowBuffer & ) = delete;
	CWindowBuffer &operator=( const CWindowBuffer & ) = delete;

private:
	void Load( int nStart, int nAtLeast )
	{
		free( m_pWindow );
		m_pWindow = nullptr;
		int nLeft = nStart >= 0 && nStart < m_nDataSize ? m_nDataSize - nStart : 0;
		int nCount = nAtLeast > m_nWindow ? nAtLeast : m_nWindow;
		if ( nCount > nLeft )
			nCount = nLeft;
		if ( nCount > 0 )
		{
			m_pWindow = static_cast<unsigned char *>( malloc( size_t( nCount ) ) );
			memcpy( m_pWindow, m_pData + nStart, size_t( nCount ) );
		}
		m_Memory.SetExternalFixed( m_pWindow, nCount );
		m_nOffset = nStart < 0 ? 0 : nStart;
	}

	bool LoadWindow( int nSize )
	{
		if ( nSize < -1 )
			return false;
		Load( m_Get, nSize < 0 ? 0 : nSize );
		return nSize < 0 || int64_t( m_Get ) + nSize <= m_nDataSize;
	}

	const unsigned char *m_pData;
	int m_nDataSize;
	int m_nWindow;
	unsigned char *m_pWindow = nullptr;
};
