// The state of one key-value text load: the path of keys being read, for error
// reports, and the tokenizer over the text.
#pragma once

#include <cstdint>
#include <cstring>

#include "plin1/keyvalues.h"
#include "plin1/keyvalues_errorspew.h"
#include "keyvalues_namecache.h"

class CUtlBuffer;
class CUtlCharConversion;

class CKeyValuesErrorContext
{
public:
	static constexpr int kStackSize = 64;
	static constexpr uint32_t kEmptyPlace = INVALID_KEY_SYMBOL;

	CKeyValuesErrorContext( const char *pszFileName, IKeyValuesErrorSpew *pSpew );

	// One place per key; places beyond the stack are counted but not stored. Inline:
	// the reader moves places for every key.
	void Push( HKeySymbol symbol )
	{
		if ( m_nDepth < kStackSize )
			m_Stack[m_nDepth] = uint32_t( symbol ) & 0xFFFFFF;
		++m_nDepth;
		if ( m_nDepth > m_nMaxDepth )
			m_nMaxDepth = m_nDepth;
	}
	void Pop( int nPlaces = 1 )
	{
		m_nDepth -= nPlaces;
		if ( m_nDepth < 0 )
			m_nDepth = 0;
	}
	// The name of the key whose entry is being read (the top place).
	void SetTop( HKeySymbol symbol )
	{
		int nPlace = m_nDepth - 1;
		if ( nPlace >= 0 && nPlace < kStackSize )
			m_Stack[nPlace] = uint32_t( symbol ) & 0xFFFFFF;
	}
	int Depth() const { return m_nDepth; }

	// "KeyValues Error: <message> in file <file>", then the key path.
	void ReportError( const char *pszMessage );
	bool ErrorReported() const { return m_bErrorReported; }
	IKeyValuesErrorSpew *Spew() const { return m_pSpew; }

private:
	uint32_t m_Stack[kStackSize];
	const char *m_pszFileName;
	int32_t m_nDepth;
	int32_t m_nMaxDepth;
	bool m_bErrorReported;
	CDefaultKeyValuesErrorSpew m_DefaultSpew;
	IKeyValuesErrorSpew *m_pSpew;
};

// Reads the text where it lies in the buffer's memory: tokens are scanned as runs
// of bytes, and the buffer's read position is brought up to date when the
// reader moves to the buffer's next window, hands a read to the buffer, or is
// destroyed (nothing else reads the buffer meanwhile). Buffers that bring their
// data in piece by piece (a stream) are read window by window; what the scan
// cannot settle in memory (escapes, quoted text of other conversions, buffers
// not in text mode) goes through the buffer's own readers.
class CKeyValuesTokenReader
{
public:
	static constexpr int kTokenSize = 32768;

	CKeyValuesTokenReader( KeyValues *pRoot, CUtlBuffer &buf, CKeyValuesErrorContext &errorContext );
	~CKeyValuesTokenReader();
	CKeyValuesTokenReader( const CKeyValuesTokenReader & ) = delete;
	CKeyValuesTokenReader &operator=( const CKeyValuesTokenReader & ) = delete;

	// The next token, or null at the end of the data or after a buffer error.
	// Quoted: it was a quoted string. Conditional: a bare word holding a closed
	// pair of square brackets.
	const char *ReadToken( bool &bWasQuoted, bool &bWasConditional );
	// The next ReadToken answers the last token again (once, and only after a token).
	void UngetToken();
	// strlen of the last token answered, mostly known without a scan.
	size_t TokenLength() const { return m_nTokenLength >= 0 ? size_t( m_nTokenLength ) : strlen( m_szToken ); }
	int TokenCount() const { return m_nTokensRead; }
	// The symbols of the names read so far, for the nodes the load makes.
	CKeyValuesNameCache &Names() { return m_Names; }

private:
	// The bytes from the read position that are in the buffer's memory now.
	void OpenWindow();
	// Moves the buffer's read position to the scan position.
	void CommitWindow();
	// Commits, then asks the buffer for the bytes after the window; false when
	// there are none.
	bool NextWindow();
	// Skips white space and line comments (text mode); false when the buffer
	// went bad (a comment that runs into the end of the data).
	bool SkipBlanksAndComments();
	bool SkipLineComment();
	void ReadQuoted();
	bool ReadCommonBareWord();
	void ReadBareWord();

	CKeyValuesErrorContext &m_ErrorContext;
	KeyValues *m_pRoot;
	CUtlBuffer &m_Buffer;
	const char *m_pWindow;   // where the buffer's read position is
	const char *m_pCur;
	const char *m_pEnd;
	bool m_bWindowIsLast;    // the window ends where the data ends
	bool m_bWindowOpen;
	// The conversion of quoted text, for the escape setting it was asked for.
	CUtlCharConversion *m_pConversion;
	bool m_bConversionEscapes;
	char m_szToken[kTokenSize];
	int32_t m_nTokensRead;
	bool m_bUngetPending;
	bool m_bLastWasQuoted;
	bool m_bLastWasConditional;
	int32_t m_nTokenLength;   // -1: the token holds a NUL before its end
	CKeyValuesNameCache m_Names;
};
