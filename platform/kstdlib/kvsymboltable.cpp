// The name symbols of the key-values system.
#include "kvsymboltable.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "plin0/logging.h"

namespace
{
inline unsigned char FoldCase( unsigned char c )
{
	return ( c >= 'A' && c <= 'Z' ) ? static_cast<unsigned char>( c + ( 'a' - 'A' ) ) : c;
}

// FNV-1a.
constexpr size_t kFnvOffset = 14695981039346656037ull;
constexpr size_t kFnvPrime = 1099511628211ull;
} // namespace

size_t CKeyValuesSymbolTable::CaseSensitiveHash::operator()( std::string_view s ) const
{
	size_t h = kFnvOffset;
	for ( unsigned char c : s )
		h = ( h ^ c ) * kFnvPrime;
	return h;
}

size_t CKeyValuesSymbolTable::CaseInsensitiveHash::operator()( std::string_view s ) const
{
	size_t h = kFnvOffset;
	for ( unsigned char c : s )
		h = ( h ^ FoldCase( c ) ) * kFnvPrime;
	return h;
}

bool CKeyValuesSymbolTable::CaseInsensitiveEqual::operator()( std::string_view a, std::string_view b ) const
{
	if ( a.size() != b.size() )
		return false;
	for ( size_t i = 0; i < a.size(); ++i )
	{
		if ( FoldCase( static_cast<unsigned char>( a[i] ) ) != FoldCase( static_cast<unsigned char>( b[i] ) ) )
			return false;
	}
	return true;
}

CKeyValuesSymbolTable::CKeyValuesSymbolTable()
{
	m_CaseSensitive.reserve( 4096 );
	m_CaseInsensitive.reserve( 4096 );
}

const CKeyValuesSymbolTable::Entry_t *CKeyValuesSymbolTable::EntryOf( HKeySymbol symbol ) const
{
	if ( symbol < 0 || symbol >= m_nCount.load( std::memory_order_acquire ) )
		return nullptr;
	return &m_pChunks[symbol / kEntriesPerChunk][symbol % kEntriesPerChunk];
}

const char *CKeyValuesSymbolTable::StoreSpelling( std::string_view name )
{
	size_t nBytes = name.size() + 1;
	char *p;
	if ( nBytes > kSpellingBlockSize / 4 )
	{
		p = static_cast<char *>( malloc( nBytes ) );
	}
	else
	{
		if ( m_nSpellingUsed + nBytes > kSpellingBlockSize )
		{
			m_pSpellingBlock = static_cast<char *>( malloc( kSpellingBlockSize ) );
			m_nSpellingUsed = 0;
			if ( !m_pSpellingBlock )
				m_nSpellingUsed = kSpellingBlockSize;
		}
		p = m_pSpellingBlock ? m_pSpellingBlock + m_nSpellingUsed : nullptr;
		if ( p )
			m_nSpellingUsed += nBytes;
	}
	if ( !p )
		return nullptr;
	memcpy( p, name.data(), name.size() );
	p[name.size()] = 0;
	return p;
}

HKeySymbol CKeyValuesSymbolTable::AddEntry( std::string_view name, HKeySymbol caseInsensitive )
{
	int n = m_nCount.load( std::memory_order_relaxed );
	if ( n >= kMaxSymbols )
	{
		if ( !m_bReportedFull )
		{
			m_bReportedFull = true;
			LoggingSystem_Log( LOG_GENERAL, LS_ERROR, LOG_CODE_LOCATION,
				"KeyValuesSystem: all %d name symbols are in use; new names get no symbol\n", kMaxSymbols );
		}
		return INVALID_KEY_SYMBOL;
	}
	Entry_t *&pChunk = m_pChunks[n / kEntriesPerChunk];
	if ( !pChunk )
		pChunk = static_cast<Entry_t *>( calloc( kEntriesPerChunk, sizeof( Entry_t ) ) );
	const char *pszSpelling = pChunk ? StoreSpelling( name ) : nullptr;
	if ( !pszSpelling )
	{
		LoggingSystem_Log( LOG_GENERAL, LS_ERROR, LOG_CODE_LOCATION,
			"KeyValuesSystem: out of memory for the name symbol of \"%.*s\"\n", int( name.size() ), name.data() );
		return INVALID_KEY_SYMBOL;
	}
	Entry_t &entry = pChunk[n % kEntriesPerChunk];
	entry.m_pszSpelling = pszSpelling;
	entry.m_CaseInsensitive = caseInsensitive == INVALID_KEY_SYMBOL ? n : caseInsensitive;
	// Published after the entry is complete, for readers that only hold the lock shared.
	m_nCount.store( n + 1, std::memory_order_release );

	std::string_view stored( pszSpelling, name.size() );
	m_CaseSensitive.emplace( stored, n );
	if ( caseInsensitive == INVALID_KEY_SYMBOL )
		m_CaseInsensitive.emplace( stored, n );
	return n;
}

HKeySymbol CKeyValuesSymbolTable::CaseInsensitiveSymbol( const char *pszName, bool bCreate )
{
	if ( !pszName )
		return INVALID_KEY_SYMBOL;
	std::string_view name( pszName );
	{
		std::shared_lock lock( m_Mutex );
		auto it = m_CaseInsensitive.find( name );
		if ( it != m_CaseInsensitive.end() )
			return it->second;
	}
	if ( !bCreate )
		return INVALID_KEY_SYMBOL;

	std::unique_lock lock( m_Mutex );
	// Another thread may have made it between the two locks.
	auto it = m_CaseInsensitive.find( name );
	if ( it != m_CaseInsensitive.end() )
		return it->second;
	return AddEntry( name, INVALID_KEY_SYMBOL );
}

HKeySymbol CKeyValuesSymbolTable::CaseSensitiveSymbol( HKeySymbol *pCaseInsensitive, const char *pszName, bool bCreate )
{
	if ( !pszName )
		return INVALID_KEY_SYMBOL;
	std::string_view name( pszName );
	HKeySymbol caseInsensitive = INVALID_KEY_SYMBOL;
	{
		std::shared_lock lock( m_Mutex );
		auto it = m_CaseSensitive.find( name );
		if ( it != m_CaseSensitive.end() )
		{
			if ( pCaseInsensitive )
				*pCaseInsensitive = EntryOf( it->second )->m_CaseInsensitive;
			return it->second;
		}
		auto itCI = m_CaseInsensitive.find( name );
		if ( itCI != m_CaseInsensitive.end() )
			caseInsensitive = itCI->second;
	}
	if ( !bCreate )
	{
		if ( pCaseInsensitive && caseInsensitive != INVALID_KEY_SYMBOL )
			*pCaseInsensitive = caseInsensitive;
		return INVALID_KEY_SYMBOL;
	}

	std::unique_lock lock( m_Mutex );
	HKeySymbol symbol;
	auto it = m_CaseSensitive.find( name );
	if ( it != m_CaseSensitive.end() )
	{
		symbol = it->second;
		caseInsensitive = EntryOf( symbol )->m_CaseInsensitive;
	}
	else
	{
		auto itCI = m_CaseInsensitive.find( name );
		caseInsensitive = itCI != m_CaseInsensitive.end() ? itCI->second : INVALID_KEY_SYMBOL;
		symbol = AddEntry( name, caseInsensitive );
		if ( symbol != INVALID_KEY_SYMBOL && caseInsensitive == INVALID_KEY_SYMBOL )
			caseInsensitive = symbol;
	}
	if ( pCaseInsensitive && caseInsensitive != INVALID_KEY_SYMBOL )
		*pCaseInsensitive = caseInsensitive;
	return symbol;
}

const char *CKeyValuesSymbolTable::Spelling( HKeySymbol symbol )
{
	// No lock: entries are complete before the count that covers them is published,
	// and never change afterwards.
	const Entry_t *pEntry = EntryOf( symbol );
	return pEntry ? pEntry->m_pszSpelling : "";
}

HKeySymbol CKeyValuesSymbolTable::CaseInsensitiveOf( HKeySymbol symbol )
{
	const Entry_t *pEntry = EntryOf( symbol );
	return pEntry ? pEntry->m_CaseInsensitive : INVALID_KEY_SYMBOL;
}
