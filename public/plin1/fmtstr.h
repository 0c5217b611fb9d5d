// A formatted string held in a fixed array inside the object.
#pragma once

#include <cstdarg>
#include "plin0/plin0_api.h"

// Formats into pBuf (nBufSize bytes) with the limit nBufSize - 1, so at most
// nBufSize - 2 characters, and terminates pBuf[nBufSize - 1] as well; answers
// the length stored. A cut that is not quiet is
// announced with a warning, at most five times in the module's life, counted
// across every instance and thread.
int FmtStrVSNPrintf( char *pBuf, int nBufSize, bool bQuietTruncation, const char *pFmt, va_list args );

template <int SIZE_BUF, bool QUIET_TRUNCATION = false>
class CFmtStrN
{
public:
	static_assert( SIZE_BUF > 2, "room for a character, the terminator and the last byte" );

	CFmtStrN() : m_bQuietTruncation( QUIET_TRUNCATION ), m_nLength( 0 ) { m_szBuf[0] = 0; }

	explicit CFmtStrN( const char *pFmt, ... ) KANVA_PRINTF( 2, 3 ) : m_bQuietTruncation( QUIET_TRUNCATION )
	{
		va_list args;
		va_start( args, pFmt );
		m_nLength = FmtStrVSNPrintf( m_szBuf, SIZE_BUF, m_bQuietTruncation, pFmt, args );
		va_end( args );
	}

	virtual void ResetQuietTruncation() { m_bQuietTruncation = false; }

	const char *Get() const { return m_szBuf; }
	operator const char *() const { return m_szBuf; }
	int Length() const { return m_nLength; }
	bool IsQuietTruncation() const { return m_bQuietTruncation; }

protected:
	friend struct CFmtStrLayoutCheck;

	bool m_bQuietTruncation;
	char m_szBuf[SIZE_BUF];
	int m_nLength;
};
