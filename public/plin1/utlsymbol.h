// Symbol registries: each distinct string is stored once, in string blocks that
// never move, and named by a 16-bit symbol (its tree node), 0xFFFF for none.
// A registry has no lock, and even Find writes into it: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include "plin1/utlsortedtree.h"
#include "plin1/utlvector.h"

#define UTL_INVAL_SYMBOL ( uint16_t( 0xFFFF ) )

// Where an entry lives: its block and its offset in the block's data.
// (0xFFFF, 0xFFFF) stands for the string being searched.
struct UtlSymbolKey_t
{
	uint16_t m_nBlock;
	uint16_t m_nOffset;
};

// One g_pMemAlloc allocation of max(2048, entry + 12) bytes; entries are
// { uint16_t hash; text; terminator } padded to an even size.
struct UtlSymbolBlock_t
{
	int32_t m_nCapacity;
	int32_t m_nUsed;
	char m_Data[1];
};

class CUtlSymbolRegistry
{
public:
	// The module passes (0, 32, true) and (0, 512, true).
	CUtlSymbolRegistry( int nGrowSize = 0, int nInitialNodes = 0, bool bCaseInsensitive = false );
	~CUtlSymbolRegistry();
	CUtlSymbolRegistry( const CUtlSymbolRegistry & ) = delete;
	CUtlSymbolRegistry &operator=( const CUtlSymbolRegistry & ) = delete;

	uint16_t Find( const char *pString );
	uint16_t AddString( const char *pString );
	// "" for the invalid symbol; valid until Clear or destruction.
	const char *String( uint16_t symbol ) const;
	// Symbols handed out before are no longer valid; numbering starts again at 0.
	void Clear();

	int GetNumStrings() const { return m_Tree.Count(); }
	bool IsCaseInsensitive() const { return m_bInsensitive; }
	int GetBlockCount() const { return m_StringBlocks.Count(); }
	const UtlSymbolBlock_t *GetBlock( int i ) const { return m_StringBlocks[i]; }

private:
	struct Less_t;
	friend struct Less_t;
	friend struct CUtlSymbolRegistryLayoutCheck;

	uint16_t HashString( const char *pString ) const;
	// The hash and text a key stands for.
	uint16_t KeyHash( const UtlSymbolKey_t &key ) const;
	const char *KeyText( const UtlSymbolKey_t &key ) const;
	bool KeyLess( const UtlSymbolKey_t &a, const UtlSymbolKey_t &b ) const;

	CUtlSortedTree<UtlSymbolKey_t> m_Tree;
	bool m_bInsensitive;
	uint16_t m_nPendingHash;
	const char *m_pPendingText;
	CUtlVector<UtlSymbolBlock_t *> m_StringBlocks;
};

// A symbol of the module-wide table: case-sensitive, shared by every thread
// under a read/write lock, built on first use and destroyed at unload.
class CUtlSymbolHandle
{
public:
	CUtlSymbolHandle() : m_Id( UTL_INVAL_SYMBOL ) {}
	explicit CUtlSymbolHandle( uint16_t id ) : m_Id( id ) {}
	explicit CUtlSymbolHandle( const char *pString );

	bool IsValid() const { return m_Id != UTL_INVAL_SYMBOL; }
	uint16_t Id() const { return m_Id; }
	const char *Text() const;

	bool operator==( const CUtlSymbolHandle &other ) const { return m_Id == other.m_Id; }
	bool operator!=( const CUtlSymbolHandle &other ) const { return m_Id != other.m_Id; }
	bool operator==( const char *pString ) const;

	static void EnsureTable();
	static CUtlSymbolRegistry *Table();
	static void DestroyTable();

private:
	uint16_t m_Id;
};
