// A name table of the module's own, an alternative to the key-values system's
// names behind the module's two symbol hooks.
#pragma once

#include <atomic>
#include <cstdint>

#include "plin0/ikeyvaluessystem.h"
#include "plin1/utlvector.h"

// Names found without regard to ASCII case; a symbol is the offset of its text
// in the table's character pool. The table is safe to use from several threads;
// its lock may be taken again by the thread that holds it.
class CKeyValuesLocalSymbolTable
{
public:
	static constexpr uint32_t kInvalidSymbol = 0xFFFFFFFFu;
	static constexpr int kBucketCount = 2048;
	static constexpr int kPoolReserve = 0x200000;

	CKeyValuesLocalSymbolTable();
	~CKeyValuesLocalSymbolTable();
	CKeyValuesLocalSymbolTable( const CKeyValuesLocalSymbolTable & ) = delete;
	CKeyValuesLocalSymbolTable &operator=( const CKeyValuesLocalSymbolTable & ) = delete;

	// The symbol of the name; kInvalidSymbol when it has none and bCreate is false.
	uint32_t FindOrAddSymbol( const char *pszName, bool bCreate );
	// The text of a symbol; it stays where it is for the table's life.
	const char *String( uint32_t nSymbol );

	// The recursive fast lock: the holder's thread and how often it took it.
	void Lock();
	void Unlock();

private:
	// The pool grows by whole chunks, so that texts never move once handed out.
	struct Chunk_t
	{
		char *m_pBase;
		uint32_t m_nStart;   // pool offset of the chunk's first byte
		uint32_t m_nSize;
		uint32_t m_nUsed;
	};

	const char *TextAt( uint32_t nSymbol ) const;
	uint32_t AddText( const char *pszName );

	std::atomic<uint32_t> m_nOwnerThread;
	int m_nLockCount;
	const char *m_pszLookup;   // the text being looked up
	CUtlVector<uint32_t> m_Buckets[kBucketCount];
	CUtlVector<Chunk_t> m_Chunks;
	uint32_t m_nPoolSize;   // pool offsets handed out so far
};

// Switches the module's symbol hooks between the key-values system (false) and
// the module's local table (true), which is built on first use.
void KeyValuesSetLocalSymbolTable( bool bLocal );
// The module's two symbol hooks.
const char *KeyValuesHookNameForSymbol( HKeySymbol symbol );
HKeySymbol KeyValuesHookSymbolForName( const char *pszName, bool bCreate );
