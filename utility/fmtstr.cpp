// Formatting behind CFmtStrN and its module-wide truncation warning.
#include "plin1/fmtstr.h"

#include <atomic>
#include <cstddef>

#include "plin0/kstring.h"
#include "plin0/logging.h"

static constexpr int kMaxTruncationWarnings = 5;
static std::atomic<int> s_nTruncationWarnings{ 0 };

// Takes one of the five warning slots; false once they are used up, whatever
// the number of threads cutting texts at the same time.
static bool ClaimTruncationWarning()
{
	int n = s_nTruncationWarnings.load( std::memory_order_relaxed );
	while ( n < kMaxTruncationWarnings )
	{
		if ( s_nTruncationWarnings.compare_exchange_weak( n, n + 1, std::memory_order_relaxed ) )
			return true;
	}
	return false;
}

int FmtStrVSNPrintf( char *pBuf, int nBufSize, bool bQuietTruncation, const char *pFmt, va_list args )
{
	bool bTruncated = false;
	// The formatter's limit is one below the array (so at most nBufSize - 2
	// characters); the array's last byte, which it never reaches, is set here.
	int nLength = K_vsnprintfRet( pBuf, nBufSize - 1, pFmt, args, &bTruncated );
	pBuf[nBufSize - 1] = 0;
	if ( bTruncated && !bQuietTruncation && ClaimTruncationWarning() )
		Warning( "FmtStrVSNPrintf truncated to %d without QUIET_TRUNCATION specified! String: \"%s\"\n", nBufSize, pBuf );
	// A format error leaves an empty text; a negative length would mislead every reader of Length().
	return nLength < 0 ? 0 : nLength;
}

// ---- layout ----

// The instance the key-value reader and the expression evaluator use:
// virtual table, quiet flag at 8, text at 9, length at 268.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct CFmtStrLayoutCheck
{
	typedef CFmtStrN<256, false> FmtStr256_t;
	static_assert( offsetof( FmtStr256_t, m_bQuietTruncation ) == 8 && offsetof( FmtStr256_t, m_szBuf ) == 9 );
	static_assert( offsetof( FmtStr256_t, m_nLength ) == 268 && sizeof( FmtStr256_t ) == 272 );
};
#pragma GCC diagnostic pop
