// The key-value document: a tree of named nodes, each holding one typed value or a
// list of child nodes (a block). Nodes, name symbols and out-of-line strings come
// from the key-values system (ikeyvaluessystem.h). Nothing here locks: a tree
// belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "plin0/ikeyvaluessystem.h"
#include "plin0/logging.h"   // Color
#include "plin1/utlvector.h"

class KeyValues;

// Text, copy, merge, patch and dump of whole trees (declared with the node below).
class CKeyValuesErrorContext;
class CKeyValuesTokenReader;
class CUtlBuffer;
class IBaseFileSystem;
class IKeyValuesErrorSpew;
class IKeyValuesDumpContext;
struct KeyValuesFieldDesc_t;
typedef bool ( *GetSymbolProc_t )( const char *pszKey );

// Bits of a node's flag byte.
#define KV_FLAG_TYPE_MASK 0x07
#define KV_FLAG_USES_ESCAPE_SEQUENCES 0x08   // quoted text read into or written from it uses backslash escapes
#define KV_FLAG_OUT_OF_LINE 0x10             // the value field points at the value's storage
#define KV_FLAG_NAME_IS_CASE_INSENSITIVE 0x20   // the stored name symbol is also the case-insensitive one
#define KV_FLAG_HAS_SUBKEYS 0x40             // a block: the value field is the first child
#define KV_FLAG_RESERVED 0x80                // kept unchanged by every operation, also through resets

// The 24-bit name symbol of a node as a value type.
class CKeyValuesSymbol
{
public:
	CKeyValuesSymbol() : m_nSymbol( INVALID_KEY_SYMBOL ) {}
	// The case-insensitive symbol of the text, created when it has none yet.
	explicit CKeyValuesSymbol( const char *pszName );
	static CKeyValuesSymbol FromHandle( HKeySymbol symbol )
	{
		CKeyValuesSymbol s;
		s.m_nSymbol = uint32_t( symbol ) & 0xFFFFFF;
		return s;
	}

	HKeySymbol Handle() const { return HKeySymbol( m_nSymbol ); }
	bool IsValid() const { return m_nSymbol != INVALID_KEY_SYMBOL; }
	bool operator==( const CKeyValuesSymbol &other ) const { return m_nSymbol == other.m_nSymbol; }
	bool operator!=( const CKeyValuesSymbol &other ) const { return m_nSymbol != other.m_nSymbol; }

private:
	uint32_t m_nSymbol;
};

// Sets *pSymbol to none, then to the key-values system's symbol for the name
// (created when missing); a null name leaves it none.
void KeyValuesSymbolForName( CKeyValuesSymbol *pSymbol, const char *pszName );

// The binary forms and the JSON reader work on byte buffers.
class CUtlBuffer;

// The typed-value part of a node: the 64-bit value field and the 32-bit word that
// carries the 24-bit name symbol (low bits) and the flag byte (high byte).
// The layout is fixed: nodes are exchanged with the key-values system.
class __attribute__( ( packed, aligned( 4 ) ) ) CKeyValues_Data
{
public:
	enum types_t
	{
		TYPE_NONE = 0,
		TYPE_STRING = 1,
		TYPE_INT = 2,
		TYPE_FLOAT = 3,
		TYPE_PTR = 4,
		TYPE_WSTRING = 5,
		TYPE_COLOR = 6,
		TYPE_UINT64 = 7,
		TYPE_NUMTYPES = 8,
	};

	// Strings up to this size with their terminator live inside the value field.
	static constexpr int kInlineBytes = 8;

	int GetType() const { return int( GetFlags() & KV_FLAG_TYPE_MASK ); }
	uint8_t GetFlags() const { return uint8_t( m_nNameAndFlags >> 24 ); }
	void SetFlags( uint8_t nFlags ) { m_nNameAndFlags = ( m_nNameAndFlags & 0xFFFFFFu ) | ( uint32_t( nFlags ) << 24 ); }
	bool HasFlag( uint8_t nFlag ) const { return ( GetFlags() & nFlag ) != 0; }
	void SetFlag( uint8_t nFlag, bool bOn ) { SetFlags( bOn ? uint8_t( GetFlags() | nFlag ) : uint8_t( GetFlags() & ~nFlag ) ); }
	// Sets the type bits only.
	void SetTypeBits( int nType ) { SetFlags( uint8_t( ( GetFlags() & ~KV_FLAG_TYPE_MASK ) | ( nType & KV_FLAG_TYPE_MASK ) ) ); }
	bool IsOutOfLine() const { return HasFlag( KV_FLAG_OUT_OF_LINE ); }

	uint32_t GetNameBits() const { return m_nNameAndFlags & 0xFFFFFFu; }
	void SetNameBits( uint32_t nSymbol ) { m_nNameAndFlags = ( m_nNameAndFlags & 0xFF000000u ) | ( nSymbol & 0xFFFFFFu ); }

	// Unchecked readers: they read the value field as one type whatever the type
	// bits say. Check the type before use.
	int32_t UncheckedInt() const { return m_Value.m_nInt; }
	float UncheckedFloat() const { return m_Value.m_flFloat; }
	uint64_t UncheckedRaw() const { return m_Value.m_nRaw; }
	void *UncheckedPtr() const { return m_Value.m_pPtr; }
	const char *UncheckedString() const { return IsOutOfLine() ? m_Value.m_pszString : m_Value.m_szInline; }
	const wchar_t *UncheckedWString() const { return IsOutOfLine() ? m_Value.m_pwszString : m_Value.m_wszInline; }
	uint64_t UncheckedUint64() const { return IsOutOfLine() ? ( m_Value.m_pUint64 ? *m_Value.m_pUint64 : 0 ) : m_Value.m_nRaw; }
	KeyValues *UncheckedFirstChild() const { return m_Value.m_pFirstChild; }

	// Raw access for the node operations and the readers.
	void SetRaw( uint64_t nRaw ) { m_Value.m_nRaw = nRaw; }
	void SetFirstChild( KeyValues *pChild ) { m_Value.m_pFirstChild = pChild; }
	// Adopts a 64-bit number held in a block of the module allocator (type 7, out of line).
	void SetOutOfLineUint64( uint64_t *pValue );

	// Frees out-of-line storage (strings through the key-values system, a 64-bit
	// number through the module allocator); a string's value field becomes 0. Then
	// clears the type bits and the out-of-line and sub-key bits; the escape, name
	// and reserved bits stay. Inline for a value without storage of its own, which
	// every setter frees first.
	void FreeValue()
	{
		if ( IsOutOfLine() )
		{
			FreeOutOfLineValue();
			return;
		}
		int nType = GetType();
		if ( nType == TYPE_STRING || nType == TYPE_WSTRING )
			m_Value.m_nRaw = 0;
		SetFlags( uint8_t( GetFlags() & ~( KV_FLAG_TYPE_MASK | KV_FLAG_OUT_OF_LINE | KV_FLAG_HAS_SUBKEYS ) ) );
	}

	// Typed readers with the conversions between types (keyvalues_data.cpp). The
	// string readers may convert the node in place (see KeyValues::GetStringValue).
	int GetIntValue() const;
	uint64_t GetUint64Value() const;
	float GetFloatValue() const;
	void *GetPtrValue() const;
	const char *GetStringValue( const char *pszDefault = "", char *pBuf = nullptr, int nBufSize = 0 );
	const wchar_t *GetWStringValue( const wchar_t *pwszDefault = L"", wchar_t *pBuf = nullptr, int nBufSize = 0 );
	Color GetColorValue( const Color &defaultColor = Color() ) const;

	// Setters free the old value first, then store the new one and set the type.
	void SetIntValue( int nValue );
	void SetUint64Value( uint64_t nValue );
	void SetFloatValue( float flValue );
	void SetPtrValue( void *pValue );
	void SetColorValue( Color color );
	// Null counts as the empty text. The text may be the node's own string.
	void SetStringValue( const char *pszValue );
	void SetWStringValue( const wchar_t *pwszValue );
	// Stores the text converted to the given type (TYPE_NONE .. TYPE_UINT64). An
	// unknown type or text that is not UTF-8 (for TYPE_WSTRING) leaves the wide
	// text "CKeyValues_Data::Internal_SetFromString() conversion error".
	void Internal_SetFromString( int nType, const char *pszValue );

private:
	union __attribute__( ( packed, aligned( 4 ) ) ) Value_t
	{
		uint64_t m_nRaw;
		int32_t m_nInt;
		float m_flFloat;
		void *m_pPtr;
		char *m_pszString;
		wchar_t *m_pwszString;
		uint64_t *m_pUint64;
		KeyValues *m_pFirstChild;
		uint8_t m_Color[4];
		char m_szInline[kInlineBytes];
		wchar_t m_wszInline[kInlineBytes / sizeof( wchar_t )];
	};

	void FreeOutOfLineValue();
	// Whether p points into this node's own string storage (in line or out of line).
	bool TextIsOwnString( const char *p ) const;
	bool TextIsOwnWString( const wchar_t *p ) const;

	Value_t m_Value;
	uint32_t m_nNameAndFlags;

	friend class KeyValues;
	friend struct KeyValuesLayoutCheck;
};

// A node. Where a null node is accepted (names, lookups, walking and
// counting, destruction), the operation also exists as a static form that takes
// the node pointer, e.g. KeyValues::GetName( p ) or KeyValues::FindKey( p, "a/b" );
// the member forms require a node.
class __attribute__( ( packed, aligned( 4 ) ) ) KeyValues
{
public:
	typedef CKeyValues_Data::types_t types_t;
	static constexpr int TYPE_NONE = CKeyValues_Data::TYPE_NONE;
	static constexpr int TYPE_STRING = CKeyValues_Data::TYPE_STRING;
	static constexpr int TYPE_INT = CKeyValues_Data::TYPE_INT;
	static constexpr int TYPE_FLOAT = CKeyValues_Data::TYPE_FLOAT;
	static constexpr int TYPE_PTR = CKeyValues_Data::TYPE_PTR;
	static constexpr int TYPE_WSTRING = CKeyValues_Data::TYPE_WSTRING;
	static constexpr int TYPE_COLOR = CKeyValues_Data::TYPE_COLOR;
	static constexpr int TYPE_UINT64 = CKeyValues_Data::TYPE_UINT64;

	// Node storage always comes from the key-values system.
	static void *operator new( size_t nSize );
	static void *operator new( size_t nSize, const char *pszFile, int nLine );
	static void operator delete( void *p );
	static void operator delete( void *p, const char *pszFile, int nLine );

	explicit KeyValues( const char *pszName );
	KeyValues( const char *pszName, const char *pszKey1, const char *pszValue1 );
	KeyValues( const char *pszName, const char *pszKey1, const char *pszValue1, const char *pszKey2, const char *pszValue2 );
	KeyValues( const char *pszName, const char *pszKey1, const wchar_t *pwszValue1 );
	KeyValues( const char *pszName, const char *pszKey1, int nValue1 );
	KeyValues( const char *pszName, const char *pszKey1, int nValue1, const char *pszKey2, int nValue2 );
	// Destroys the children and every following sibling, then frees the value.
	~KeyValues();

	KeyValues( const KeyValues & ) = delete;
	KeyValues &operator=( const KeyValues & ) = delete;

	// Name 0xFFFFFF, value field 0, flags reduced to the reserved bit; frees nothing.
	void Init();
	// Reset as a new node, then the other node's name symbol and its
	// case-insensitive bit. Like Init it frees nothing: it is meant for storage
	// that holds no value (a value held out of line would be left behind).
	void InitWithNameOf( const KeyValues *pOther );
	// Destroys the node (its subtree and following siblings) and returns its storage.
	void DeleteThis();
	static void DeleteThis( KeyValues *pNode );

	void ClearValue();
	// Name 0xFFFFFF, value freed, escape bit cleared; the next link stays.
	void ClearNameAndValue();
	// As ClearNameAndValue, and the next link cleared.
	void ResetNode();

	// Names.
	void SetName( const char *pszName );
	const char *GetName() const { return GetNameUnchecked(); }
	static const char *GetName( const KeyValues *pNode );
	const char *GetNameUnchecked() const;
	HKeySymbol GetNameSymbol() const { return HKeySymbol( m_Data.GetNameBits() ); }
	static HKeySymbol GetNameSymbol( const KeyValues *pNode );
	HKeySymbol GetNameSymbolCaseInsensitive() const;
	static HKeySymbol GetNameSymbolCaseInsensitive( const KeyValues *pNode );
	void CopyNameFrom( const KeyValues *pOther );

	// Navigation.
	bool IsBlock() const { return m_Data.GetType() == TYPE_NONE && m_Data.HasFlag( KV_FLAG_HAS_SUBKEYS ); }
	bool HasChildren() const { return IsBlock() && m_Data.UncheckedFirstChild() != nullptr; }
	KeyValues *GetFirstSubKey() const { return IsBlock() ? m_Data.UncheckedFirstChild() : nullptr; }
	static KeyValues *GetFirstSubKey( const KeyValues *pNode ) { return pNode ? pNode->GetFirstSubKey() : nullptr; }
	KeyValues *GetNextKey() const { return m_pNext; }
	static KeyValues *GetNextKey( const KeyValues *pNode ) { return pNode ? pNode->m_pNext : nullptr; }
	void SetNextKey( KeyValues *pNext ) { m_pNext = pNext; }
	KeyValues *GetFirstBlockKey() const;
	KeyValues *GetNextBlockKey() const;
	KeyValues *GetFirstValueKey() const;
	KeyValues *GetNextValueKey() const;
	static KeyValues *GetFirstBlockKey( const KeyValues *pNode ) { return pNode ? pNode->GetFirstBlockKey() : nullptr; }
	static KeyValues *GetNextBlockKey( const KeyValues *pNode ) { return pNode ? pNode->GetNextBlockKey() : nullptr; }
	static KeyValues *GetFirstValueKey( const KeyValues *pNode ) { return pNode ? pNode->GetFirstValueKey() : nullptr; }
	static KeyValues *GetNextValueKey( const KeyValues *pNode ) { return pNode ? pNode->GetNextValueKey() : nullptr; }
	KeyValues *FindLastSubKey() const;
	static KeyValues *FindLastSubKey( const KeyValues *pNode ) { return pNode ? pNode->FindLastSubKey() : nullptr; }
	int GetSubKeyCount() const;
	static int GetSubKeyCount( const KeyValues *pNode ) { return pNode ? pNode->GetSubKeyCount() : 0; }
	KeyValues *GetSubKeyByIndex( int nIndex ) const;
	static KeyValues *GetSubKeyByIndex( const KeyValues *pNode, int nIndex ) { return pNode ? pNode->GetSubKeyByIndex( nIndex ) : nullptr; }
	bool ContainsSubKey( const KeyValues *pSubKey ) const;
	static bool ContainsSubKey( const KeyValues *pNode, const KeyValues *pSubKey ) { return pNode && pNode->ContainsSubKey( pSubKey ); }

	// A null or empty name is the node itself. "a/b/c" walks (or with bCreate
	// builds) one level per part; the name "/" alone is a plain name.
	KeyValues *FindKey( const char *pszName, bool bCreate = false );
	static KeyValues *FindKey( KeyValues *pNode, const char *pszName, bool bCreate = false );
	// The first direct child whose case-insensitive symbol is the given one.
	KeyValues *FindKeyBySymbol( CKeyValuesSymbol symbol ) const;
	static KeyValues *FindKeyBySymbol( const KeyValues *pNode, CKeyValuesSymbol symbol );
	// Type code of the named key, TYPE_NONE when it is missing.
	int GetDataType( const char *pszName = nullptr );
	// True when the key is missing, or is of type none without children.
	bool IsEmpty( const char *pszName = nullptr );

	// Structure edits.
	// Null clears the block bit only. Otherwise the node becomes the first child;
	// a child list the node had before is not destroyed.
	void SetSubKey( KeyValues *pSubKey );
	void AddSubKey( KeyValues *pSubKey );
	void AddSubKeyWithKnownLastChild( KeyValues *pSubKey, KeyValues *pLastChild );
	void InsertSubKey( int nIndex, KeyValues *pSubKey );
	// Unlinks the node from the children (if it is one), clears its next link and
	// destroys it when asked, also when it was not a child.
	void RemoveSubKey( KeyValues *pSubKey, bool bDelete = false );
	void SwapSubKey( KeyValues *pExistingChild, KeyValues *pNewKey );
	// Replaces a direct child by its own children, then destroys the child.
	void ElideSubKey( KeyValues *pChild );
	KeyValues *CreateKey( const char *pszName );
	KeyValues *CreateKeyUsingKnownLastChild( const char *pszName, KeyValues *pLastChild );
	KeyValues *CreatePeerKey( const char *pszName );
	// A new last child named with the next free number ("1" when there is none).
	KeyValues *CreateNewKey();
	KeyValues *AppendNewKey( const char *pszName );
	KeyValues *AppendNewKeyString( const char *pszName, const char *pszValue );
	KeyValues *AppendNewKeyFloat( const char *pszName, float flValue );
	KeyValues *AppendNewKeyInt( const char *pszName, int nValue );
	KeyValues *AppendNewKeyPtr( const char *pszName, void *pValue );
	KeyValues *AppendNewKeyUint64( const char *pszName, uint64_t nValue );
	// Removes and destroys the named key (a path names a deeper key; it is
	// unlinked from its own parent).
	void RemoveKey( const char *pszName );
	// Destroys every child and frees the value.
	void Clear();
	// Destroys the children and the following siblings (stopping if the chain
	// comes back to this node) and frees the value; the node's storage stays.
	void DestroyChildrenAndPeers();

	// Typed values of this node. Setting a value on a block destroys its children
	// first (the node owns them; they could not be reached afterwards).
	int GetIntValue() const { return m_Data.GetIntValue(); }
	uint64_t GetUint64Value() const { return m_Data.GetUint64Value(); }
	float GetFloatValue() const { return m_Data.GetFloatValue(); }
	void *GetPtrValue() const { return m_Data.GetPtrValue(); }
	// When the value has to be converted to text: with a buffer large enough for
	// the text it is copied there; otherwise the node itself is converted and keeps
	// the text as its value (a number read without a buffer becomes a string).
	// nBufSize counts characters of the buffer's width.
	const char *GetStringValue( const char *pszDefault = "", char *pBuf = nullptr, int nBufSize = 0 )
	{
		return m_Data.GetStringValue( pszDefault, pBuf, nBufSize );
	}
	const wchar_t *GetWStringValue( const wchar_t *pwszDefault = L"", wchar_t *pBuf = nullptr, int nBufSize = 0 )
	{
		return m_Data.GetWStringValue( pwszDefault, pBuf, nBufSize );
	}
	Color GetColorValue( const Color &defaultColor = Color() ) const { return m_Data.GetColorValue( defaultColor ); }
	void SetIntValue( int nValue );
	void SetUint64Value( uint64_t nValue );
	void SetFloatValue( float flValue );
	void SetPtrValue( void *pValue );
	void SetStringValue( const char *pszValue );
	void SetWStringValue( const wchar_t *pwszValue );
	void SetColorValue( Color color );
	// Nothing when the other node is a block with children.
	void CopyValueFrom( const KeyValues *pOther );
	void Internal_SetFromString( int nType, const char *pszValue );
	void SetUsesEscapeSequences( bool bUses ) { m_Data.SetFlag( KV_FLAG_USES_ESCAPE_SEQUENCES, bUses ); }
	bool UsesEscapeSequences() const { return m_Data.HasFlag( KV_FLAG_USES_ESCAPE_SEQUENCES ); }

	// Binary forms (keyvalues_binary.cpp). Numbers are little-endian unless the
	// buffer is set to big-endian; a text-mode buffer gets them printed. The
	// checked forms put an 8-byte header before the body: "KBKV" and the CRC-32 of
	// the body, both little-endian. Pointer values are never written or read:
	// their 8 bytes are written as zero and read as a null pointer.
	// Trees nested deeper than kMaxBinaryDepth levels are refused by the writers
	// and the readers alike.
	static constexpr int kMaxBinaryDepth = 256;
	// The peer-list form of the chain that starts at this node (each node with its
	// type, name and value or child list, then the end byte). A null chain is the
	// end byte alone.
	bool WriteAsBinary( CUtlBuffer &buffer ) const { return WriteAsBinary( this, buffer ); }
	static bool WriteAsBinary( const KeyValues *pFirst, CUtlBuffer &buffer );
	// Header and peer-list body; false for a text-mode buffer or one with an error.
	bool WriteAsBinaryChecked( CUtlBuffer &buffer ) const;
	// The named-block form of this node: its name and its children (the node's own
	// value and its siblings are not written).
	bool WriteAsBinaryNamed( CUtlBuffer &buffer ) const;
	bool WriteAsBinaryNamedChecked( CUtlBuffer &buffer ) const;
	// Whether the data at the read position may be read: a header whose CRC
	// matches (then skipped), or data without a header that ends in the end byte.
	static bool VerifyBinaryHeader( CUtlBuffer &buffer );
	// Reads a peer-list into this node and new siblings after it; names and texts
	// are cut to nNameBufferSize - 1 characters. What was read before a failure
	// stays in the tree.
	bool ReadAsBinary( CUtlBuffer &buffer, char *pNameBuffer, int nNameBufferSize );
	// Header check, then the node is emptied (children and siblings destroyed,
	// name, value and escape bit cleared) and the body read into it. A failed
	// check leaves the node and the read position untouched.
	bool ReadAsBinaryChecked( CUtlBuffer &buffer );
	// Reads a named block into this node: its name and its children, the values
	// stored through the named setters.
	bool ReadAsBinaryNamed( CUtlBuffer &buffer );
	bool ReadAsBinaryNamedChecked( CUtlBuffer &buffer );

	// JSON (keyvalues_json.cpp): a new tree from the text between the buffer's
	// read position and the end of its data, or null when the text is not one
	// complete object or array (or a bare list of object members holding exactly
	// one member). The read position does not move.
	static KeyValues *LoadFromJSON( CUtlBuffer &buffer );

	// Typed values of a named key. Getters never create the key (a missing one
	// gives the default); setters create it. A null or empty name is this node.
	int GetInt( const char *pszName = nullptr, int nDefault = 0 );
	uint64_t GetUint64( const char *pszName = nullptr, uint64_t nDefault = 0 );
	float GetFloat( const char *pszName = nullptr, float flDefault = 0.0f );
	// Null for a key of another type than pointer; the default only for a missing key.
	void *GetPtr( const char *pszName = nullptr, void *pDefault = nullptr );
	const char *GetString( const char *pszName = nullptr, const char *pszDefault = "", char *pBuf = nullptr, int nBufSize = 0 );
	const wchar_t *GetWString( const char *pszName = nullptr, const wchar_t *pwszDefault = L"", wchar_t *pBuf = nullptr, int nBufSize = 0 );
	Color GetColor( const char *pszName, const Color &defaultColor );
	void SetInt( const char *pszName, int nValue );
	void SetUint64( const char *pszName, uint64_t nValue );
	void SetFloat( const char *pszName, float flValue );
	void SetPtr( const char *pszName, void *pValue );
	void SetColor( const char *pszName, Color color );
	void SetString( const char *pszName, const char *pszValue );
	void SetWString( const char *pszName, const wchar_t *pwszValue );
	void SetFromString( const char *pszName, int nType, const char *pszValue );

	// Raw parts, for the readers and writers.
	int GetType() const { return m_Data.GetType(); }
	uint8_t GetFlags() const { return m_Data.GetFlags(); }
	CKeyValues_Data &Data() { return m_Data; }
	const CKeyValues_Data &Data() const { return m_Data; }

	// ---------------------------------------------------------------------
	// Text form (keyvalues_load.cpp, keyvalues_save.cpp, keyvalues_bracetext.cpp).
	// Loads report errors through the reporter (the default prints warnings) with
	// the path of keys being read; what was read before an error stays in the tree.

	// The first top-level key of the text goes into this node; further top-level
	// keys and the roots of "#include" files follow it in its sibling chain.
	bool LoadFromFile( IBaseFileSystem *pFileSystem, const char *pszFileName, const char *pszPathID = nullptr,
		GetSymbolProc_t pfnEvaluateSymbolProc = nullptr );
	// A null text succeeds. UTF-8 with or without its byte-order mark, or UTF-16
	// after FF FE, which runs to its zero unit (LoadFromFile always supplies one).
	bool LoadFromString( const char *pszResourceName, const char *pszText, IBaseFileSystem *pFileSystem = nullptr,
		const char *pszPathID = nullptr, GetSymbolProc_t pfnEvaluateSymbolProc = nullptr,
		IKeyValuesErrorSpew *pErrorSpew = nullptr );
	// True when no error was reported.
	bool LoadFromBuffer( const char *pszResourceName, CUtlBuffer &buf, IBaseFileSystem *pFileSystem = nullptr,
		const char *pszPathID = nullptr, GetSymbolProc_t pfnEvaluateSymbolProc = nullptr,
		IKeyValuesErrorSpew *pErrorSpew = nullptr );
	// Loads the file named by a directive of the resource, relative to the
	// resource's directory, and appends its root to the list. Answers false,
	// loading nothing, when the name is refused: an absolute name, one that
	// climbs out of the resource's directory, a file already being loaded on
	// this thread (a cycle), or includes nested too deep; *ppszRefusal says why.
	bool ParseIncludedKeys( const char *pszResourceName, const char *pszIncludeFileName, IBaseFileSystem *pFileSystem,
		const char *pszPathID, CUtlVector<KeyValues *> &includedKeys, GetSymbolProc_t pfnEvaluateSymbolProc,
		const char **ppszRefusal = nullptr );
	void RecursiveLoadFromBuffer( CKeyValuesErrorContext &errorContext, const char *pszResourceName,
		CKeyValuesTokenReader &tokenReader, GetSymbolProc_t pfnEvaluateSymbolProc );
	bool EvaluateConditional( CKeyValuesErrorContext &errorContext, const char *pszExpressionString,
		GetSymbolProc_t pfnEvaluateSymbolProc );
	// Empty key names read inside blocks take this text as their name when it is
	// set. Answers the previous substitute.
	static const char *SetEmptyKeyNameSubstitute( const char *pszSubstitute );

	// The text writers refuse, writing nothing and answering false, a tree with a
	// key more than kMaxSaveDepth levels below the node written (the binary
	// writers' bound): its indentation would grow with the square of the depth,
	// and the reader stops far earlier.
	static constexpr int kMaxSaveDepth = kMaxBinaryDepth;
	// False when the tree was refused.
	bool SaveToBuffer( CUtlBuffer &buf, int nIndentLevel = 0, bool bWriteBraces = true );
	// Writes this node and its subtree (not its siblings). True only when the tree
	// was accepted, the file opened and every write succeeded; a failed save
	// leaves the previous file.
	bool SaveToFile( IBaseFileSystem *pFileSystem, const char *pszFileName, const char *pszPathID = nullptr,
		bool bWriteEmpty = false );
	// Writes to the file (when a file system is given) and to the buffer (when one
	// is given); answers whether the tree was accepted and every file write succeeded.
	bool RecursiveSaveToFile( IBaseFileSystem *pFileSystem, void *hFile, CUtlBuffer *pBuf, int nIndentLevel,
		bool bWriteEmpty, bool bWriteBraces );
	// FF FE, then the text form in UTF-16 without a terminator.
	bool WriteAsUTF16File( IBaseFileSystem *pFileSystem, void *hFile, int nIndentLevel = 0 );
	bool WriteText( IBaseFileSystem *pFileSystem, void *hFile, CUtlBuffer *pBuf, const char *pszText, int nLength );
	bool WriteIndents( IBaseFileSystem *pFileSystem, void *hFile, CUtlBuffer *pBuf, int nIndentLevel );
	// Backslash before every double quote, and before every backslash when this
	// node uses escape sequences.
	bool WriteConvertedString( IBaseFileSystem *pFileSystem, void *hFile, CUtlBuffer *pBuf, const char *pszText );

	// A new tree from compact text: "key value key { ... } }"; "#int#5" is an
	// int, "#empty#" an empty string. *ppszEnd receives where reading stopped.
	static KeyValues *ParseBraceText( const char *pszName, const char *pszText, const char **ppszEnd = nullptr );

	// ---------------------------------------------------------------------
	// Whole trees (keyvalues_copy.cpp, keyvalues_dump.cpp).

	// A deep copy of the node and its subtree, without its following siblings.
	KeyValues *MakeCopy() const;
	static void CopySubkeys( const KeyValues *pSource, KeyValues *pTarget );
	// Copies the source and its following siblings into this node and new siblings after it.
	void RecursiveCopyKeyValues( const KeyValues *pSource );
	// Empties this node (children, siblings, name, value) and copies the source chain.
	void CopyFrom( const KeyValues *pSource );
	// Adds to this node what it lacks of the source; existing values stay.
	// Names are compared exactly, with case.
	void RecursiveMergeKeyValues( const KeyValues *pSource );
	void MergeBaseKeys( const CUtlVector<KeyValues *> &baseKeys );
	// Appends the node at the end of this node's sibling chain.
	void AppendToChain( KeyValues *pNode );
	// Types and values; names are not compared.
	bool IsEqualValue( const KeyValues *pOther ) const;
	// Values and child structure; names are not compared.
	bool IsEqual( const KeyValues *pOther ) const;
	// Mode 0 applies the patch's "update", "delete" and "borrow" blocks in modes
	// 1, 2 and 3; mode 4 fills in what the target lacks.
	void ApplyPatch( const KeyValues *pPatch, int nMode );
	static void ApplyPatch( KeyValues *pTarget, const KeyValues *pPatch, int nMode );
	// Children named <name><suffix> replace their sibling <name>, at every level.
	bool PromoteSuffixedKeys( const char *pszSuffix );
	static bool PromoteSuffixedKeys( KeyValues *pNode, const char *pszSuffix );
	void FillStructure( const KeyValuesFieldDesc_t *pFields, void *pTarget );
	bool Dump( IKeyValuesDumpContext *pContext, int nIndentLevel = 0 );
	static bool Dump( KeyValues *pNode, IKeyValuesDumpContext *pContext, int nIndentLevel = 0 );

private:
	// Frees the value, destroying the children first when the node is a block.
	void FreeValueAndChildren();
	// The key that FindKey answers, and the node it is a direct child of (null
	// when the answer is the node itself).
	KeyValues *FindKeyAndParent( const char *pszName, bool bCreate, KeyValues **ppParent );
	KeyValues *FindOrCreateChild( const char *pszName, bool bCreate );
	void AppendChild( KeyValues *pNode );
	// Destroys a detached chain of nodes: each node with its subtree, none by recursion.
	static void DestroyChain( KeyValues *pFirst, const KeyValues *pStop );

	// A node without a name, for readers that name it from symbols they looked up.
	struct Unnamed_t
	{
	};
	// Inline: the readers make one per key.
	explicit KeyValues( Unnamed_t ) : m_pNext( nullptr )
	{
		m_Data.m_nNameAndFlags = INVALID_KEY_SYMBOL;
		m_Data.m_Value.m_nRaw = 0;
	}
	void SetNameSymbols( HKeySymbol caseSensitive, bool bIsCaseInsensitive )
	{
		m_Data.SetNameBits( uint32_t( caseSensitive ) );
		m_Data.SetFlag( KV_FLAG_NAME_IS_CASE_INSENSITIVE, bIsCaseInsensitive );
	}

	CKeyValues_Data m_Data;
	KeyValues *m_pNext;

	friend struct KeyValuesLayoutCheck;
	friend class CKeyValuesNameCache;
};
