// A push parser for JSON text: characters go in one at a time (or as a text),
// and what they make up is reported to a callback as it completes. The nesting
// depth is bounded, block comments may be allowed, and numbers convert the
// same way whatever locale the process runs in.
#pragma once

#include <cstddef>
#include <cstdint>

// Events passed to the callback.
enum JsonEventType_t
{
	JSON_EVENT_ARRAY_BEGIN = 1,
	JSON_EVENT_ARRAY_END = 2,
	JSON_EVENT_OBJECT_BEGIN = 3,
	JSON_EVENT_OBJECT_END = 4,
	JSON_EVENT_INTEGER = 5,   // m_nInteger
	JSON_EVENT_FLOAT = 6,     // m_flFloat, or m_Text when floats are handled manually
	JSON_EVENT_NULL = 7,
	JSON_EVENT_TRUE = 8,
	JSON_EVENT_FALSE = 9,
	JSON_EVENT_STRING = 10,   // m_Text
	JSON_EVENT_KEY = 11,      // m_Text
};

// Why the parser stopped (CJsonPushParser::GetLastError).
enum JsonError_t
{
	JSON_ERROR_NONE = 0,            // also: a comment where none are allowed, a callback that answered 0, a ',' after the document
	JSON_ERROR_BAD_CHAR = 1,        // a character that cannot stand there
	JSON_ERROR_BAD_LITERAL = 2,     // a wrong letter inside true, false or null
	JSON_ERROR_BAD_ESCAPE = 3,      // a backslash followed by a character that is no escape
	JSON_ERROR_BAD_UNICODE = 4,     // a bad \u escape or surrogate pair
	JSON_ERROR_BAD_NUMBER = 5,      // a number that breaks the number grammar
	JSON_ERROR_TOO_DEEP = 6,        // an array or object beyond the configured depth
	JSON_ERROR_BAD_STRUCTURE = 7,   // unbalanced or mismatched brackets, or an incomplete document
	JSON_ERROR_KEY_EXPECTED = 8,    // no string where an object key is due
	JSON_ERROR_COLON_EXPECTED = 9,  // no ':' after a key
	JSON_ERROR_OUT_OF_MEMORY = 10,
};

struct JsonParserValue_t
{
	union
	{
		int64_t m_nInteger;
		double m_flFloat;
		// NUL-terminated, valid only during the callback.
		struct
		{
			const char *m_pszText;
			int m_nLength;
		} m_Text;
	};
};

// Answers non-zero to go on; 0 stops the parse. pValue is null for events
// without a value.
typedef int ( *JsonParserCallback_t )( void *pContext, int nEventType, const JsonParserValue_t *pValue );
typedef void *( *JsonParserAllocFunc_t )( size_t nSize );
typedef void ( *JsonParserFreeFunc_t )( void *pMem );

struct JsonParserConfig_t
{
	JsonParserCallback_t m_pCallback;
	void *m_pCallbackContext;
	// Most arrays and objects open at once; 0 counts as 1, negative is unlimited.
	int32_t m_nDepth;
	int32_t m_bAllowComments;          // block comments where white space may stand
	int32_t m_bHandleFloatsManually;   // floats reach the callback as their text
	// When either is missing, both are the module allocator's.
	JsonParserAllocFunc_t m_pAlloc;
	JsonParserFreeFunc_t m_pFree;
};

// Zeroes the configuration; depth 127 and the module allocator.
void JsonParserConfig_Init( JsonParserConfig_t *pConfig );

class CJsonPushParser
{
public:
	// Modes on the stack of open containers.
	enum Mode_t : int8_t
	{
		MODE_ARRAY = 1,
		MODE_DONE = 2,
		MODE_KEY = 3,      // an object expecting a key
		MODE_OBJECT = 4,
	};
	static constexpr int kStaticStackEntries = 128;
	static constexpr int kStaticTextBytes = 3500;

	// A parser for one document; null configuration means the defaults. Null when
	// memory runs out.
	static CJsonPushParser *Create( const JsonParserConfig_t *pConfig );
	static void Destroy( CJsonPushParser *pParser );

	// One character, 0 to 255. Answers 1 to go on, 0 when the parse stopped (see
	// GetLastError); once stopped, every further character answers 0.
	int PushChar( int nChar );
	// Pushes nLength characters (negative: up to the first NUL). A NUL ends the
	// input: it succeeds when it is the last character given.
	int Parse( const char *pText, int nLength );
	// 1 when a complete document was read (or only white space and comments),
	// else 0 with JSON_ERROR_BAD_STRUCTURE.
	int Done();
	int GetLastError() const { return m_nError; }
	// 1 for an empty text or one of blanks, tabs, LF and CR only; 0 for null or
	// anything else.
	static int IsWhiteSpaceText( const char *pText );

	// State, in this order. The states are those of the parser's own machine.
	JsonParserCallback_t m_pCallback;
	void *m_pCallbackContext;
	int8_t m_nState;
	int8_t m_nSavedState;          // the state to go back to when the open comment ends
	int8_t m_nValueType;           // JSON_EVENT_INTEGER .. JSON_EVENT_STRING of the value being collected, or 0
	int8_t m_bAfterBackslash;
	int8_t m_bInComment;
	int8_t m_bAllowComments;
	int8_t m_bHandleFloatsManually;
	uint8_t m_nError;
	char m_chDecimalPoint;         // of the locale the parser was made in
	uint16_t m_nHighSurrogate;     // the first half of a pair, waiting for the second
	int32_t m_nLastChar;
	int32_t m_nDepth;              // negative: unlimited
	int32_t m_nTop;                // index of the top mode, -1 when empty
	int32_t m_nStackCapacity;
	int8_t *m_pStack;
	char *m_pText;                 // the token being collected, NUL-terminated when handed out
	int32_t m_nTextCapacity;
	int32_t m_nTextLength;
	int8_t m_StaticStack[kStaticStackEntries];
	char m_StaticText[kStaticTextBytes];
	JsonParserAllocFunc_t m_pAlloc;
	JsonParserFreeFunc_t m_pFree;

private:
	CJsonPushParser() = delete;
	~CJsonPushParser() = delete;

	bool Reset();
	int Fail( int nError );
	bool PushMode( int8_t nMode );
	bool PopMode( int8_t nMode );
	bool ReserveText( int nMore );
	bool AppendText( const char *p, int n );
	bool AppendChar( char c ) { return AppendText( &c, 1 ); }
	bool AppendUTF8( uint32_t nCodePoint );
	bool Emit( int nEvent, const JsonParserValue_t *pValue );
	bool EmitText( int nEvent );
	bool EmitPending();
	bool EmitNumber();
	int RefusedCode() const;
	int BeginValue( int c );
	int AfterValue( int c );
	int InNumber( int c );
	int EndOfUnicodeEscape();
	int StartComment();
};
