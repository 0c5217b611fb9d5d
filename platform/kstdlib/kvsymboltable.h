// The name symbols of the key-values system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "plin0/ikeyvaluessystem.h"

// Symbols are numbered from 0 in order of creation, up to 0xFFFFFE. An entry
// keeps its spelling and the case-insensitive symbol of its name; the first
// spelling of a name is its own case-insensitive symbol. Entries and spellings
// are never moved or freed, so spellings handed out stay valid for the process.
// Names compare without regard to ASCII case.
//
// Look-ups take no lock: two flat open-addressing tables (exact spellings, and
// names folded to lower case) hold the hash, the length and the symbol of every
// entry inline, and a small cache per thread in front of them keeps the names that
// thread looked up last. Only making a symbol takes the lock.
class CKeyValuesSymbolTable
{
public:
	CKeyValuesSymbolTable();
	~CKeyValuesSymbolTable() = delete;   // lives as long as the process

	HKeySymbol CaseInsensitiveSymbol( const char *pszName, bool bCreate );
	HKeySymbol CaseSensitiveSymbol( HKeySymbol *pCaseInsensitive, const char *pszName, bool bCreate );
	const char *Spelling( HKeySymbol symbol );
	HKeySymbol CaseInsensitiveOf( HKeySymbol symbol );

	// A name measured once and hashed as spelled, folded to lower case, or both, as far
	// as the look-up needs.
	struct Name_t
	{
		const char *m_pText;
		uint32_t m_nLength;
		uint32_t m_nHash;          // of the exact spelling
		uint32_t m_nFoldedHash;    // of the spelling with ASCII letters folded to lower case
	};

private:
	struct Entry_t
	{
		const char *m_pszSpelling;
		HKeySymbol m_CaseInsensitive;
	};
	static constexpr int kEntriesPerChunk = 4096;
	static constexpr int kChunkCount = ( INVALID_KEY_SYMBOL + 1 ) / kEntriesPerChunk;
	static constexpr int kMaxSymbols = INVALID_KEY_SYMBOL;   // 0xFFFFFF itself means none

	// A slot of a name table. The writer fills hash, length and case-insensitive
	// symbol first and publishes the slot by storing the symbol (plus one; 0 is an
	// empty slot) last, so a reader that sees the symbol sees the rest.
	struct Slot_t
	{
		std::atomic<uint32_t> m_nSymbolPlusOne;
		uint32_t m_nHash;
		uint32_t m_nLength;
		HKeySymbol m_CaseInsensitive;
	};
	static_assert( sizeof( Slot_t ) == 16 );
	// A table grows by replacing it with one twice the size; readers may still be
	// probing the old one, so it is kept (linked from its successor) and never freed.
	struct Table_t
	{
		Table_t *m_pPrevious;
		uint32_t m_nMask;
		uint32_t m_nUsed;
		Slot_t m_Slots[1];
	};

	const Entry_t *EntryOf( HKeySymbol symbol ) const;
	// The symbol of the name in the table, or INVALID_KEY_SYMBOL; *pCaseInsensitive
	// gets the slot's case-insensitive symbol when found.
	HKeySymbol Find( const std::atomic<Table_t *> &table, const Name_t &name, bool bFolded, HKeySymbol *pCaseInsensitive ) const;
	// Called with the lock held.
	HKeySymbol AddEntry( const Name_t &name, HKeySymbol caseInsensitive );
	const char *StoreSpelling( const Name_t &name );
	bool Reserve( std::atomic<Table_t *> &table );
	static void Insert( Table_t *pTable, uint32_t nHash, uint32_t nLength, HKeySymbol symbol, HKeySymbol caseInsensitive );

	std::mutex m_Mutex;   // held by whoever makes a symbol
	std::atomic<Table_t *> m_pCaseSensitive{ nullptr };
	std::atomic<Table_t *> m_pCaseInsensitive{ nullptr };
	std::atomic<Entry_t *> m_pChunks[kChunkCount] = {};
	std::atomic<int> m_nCount{ 0 };
	bool m_bReportedFull = false;

	// Spellings are packed into blocks; a long name gets a block of its own.
	static constexpr size_t kSpellingBlockSize = 64 * 1024;
	char *m_pSpellingBlock = nullptr;
	size_t m_nSpellingUsed = kSpellingBlockSize;
};
