// The name symbols of the key-values system.
#pragma once

#include <atomic>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

#include "plin0/ikeyvaluessystem.h"
#include "mallocallocator.h"

// Symbols are numbered from 0 in order of creation, up to 0xFFFFFE. An entry
// keeps its spelling and the case-insensitive symbol of its name; the first
// spelling of a name is its own case-insensitive symbol. Entries and spellings
// are never moved or freed, so spellings handed out stay valid for the process.
// Names compare without regard to ASCII case.
class CKeyValuesSymbolTable
{
public:
	CKeyValuesSymbolTable();
	~CKeyValuesSymbolTable() = delete;   // lives as long as the process

	HKeySymbol CaseInsensitiveSymbol( const char *pszName, bool bCreate );
	HKeySymbol CaseSensitiveSymbol( HKeySymbol *pCaseInsensitive, const char *pszName, bool bCreate );
	const char *Spelling( HKeySymbol symbol );
	HKeySymbol CaseInsensitiveOf( HKeySymbol symbol );

private:
	struct Entry_t
	{
		const char *m_pszSpelling;
		HKeySymbol m_CaseInsensitive;
	};
	static constexpr int kEntriesPerChunk = 4096;
	static constexpr int kChunkCount = ( INVALID_KEY_SYMBOL + 1 ) / kEntriesPerChunk;
	static constexpr int kMaxSymbols = INVALID_KEY_SYMBOL;   // 0xFFFFFF itself means none

	struct CaseSensitiveHash
	{
		size_t operator()( std::string_view s ) const;
	};
	struct CaseInsensitiveHash
	{
		size_t operator()( std::string_view s ) const;
	};
	struct CaseInsensitiveEqual
	{
		bool operator()( std::string_view a, std::string_view b ) const;
	};
	template <class H, class E>
	using Map_t = std::unordered_map<std::string_view, HKeySymbol, H, E,
		CMallocAllocator<std::pair<const std::string_view, HKeySymbol>>>;

	const Entry_t *EntryOf( HKeySymbol symbol ) const;
	// Called with the lock held exclusively.
	HKeySymbol AddEntry( std::string_view name, HKeySymbol caseInsensitive );
	const char *StoreSpelling( std::string_view name );

	std::shared_mutex m_Mutex;
	Map_t<CaseSensitiveHash, std::equal_to<std::string_view>> m_CaseSensitive;
	Map_t<CaseInsensitiveHash, CaseInsensitiveEqual> m_CaseInsensitive;
	Entry_t *m_pChunks[kChunkCount] = {};
	std::atomic<int> m_nCount{ 0 };
	bool m_bReportedFull = false;

	// Spellings are packed into blocks; a long name gets a block of its own.
	static constexpr size_t kSpellingBlockSize = 64 * 1024;
	char *m_pSpellingBlock = nullptr;
	size_t m_nSpellingUsed = kSpellingBlockSize;
};
