// The key-values system of the utility library: the interface the module reaches
// through KeyValuesSystem(), over the symbol table and the node and string storage.
#include "plin0/ikeyvaluessystem.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/testing/kstdlib_testing.h"
#include "kvcharconversion.h"
#include "kvstorage.h"
#include "kvsymboltable.h"
#include "mallocallocator.h"

namespace
{
// A packed node takes 20 bytes; its storage is rounded up so the next node's
// storage starts aligned.
constexpr size_t kNodeStorageBytes = 24;

// The static's initialiser runs once even when several threads make the first call together, so
// they all get the same table.
CKeyValuesSymbolTable &Symbols()
{
	// Built on first use and never destroyed: names handed out stay valid while
	// static objects of other libraries are torn down.
	static CKeyValuesSymbolTable *s_pTable = new ( malloc( sizeof( CKeyValuesSymbolTable ) ) ) CKeyValuesSymbolTable;
	return *s_pTable;
}

// Condition symbols defined through the test controls.
struct ConditionSymbols_t
{
	// Guards m_Values only; the query counter is atomic and is changed and read without the lock.
	std::mutex m_Mutex;
	// Keyed by folded name, so setting and evaluating a symbol must both go through FoldedName to
	// meet at the same entry.
	std::unordered_map<std::string, bool, std::hash<std::string>, std::equal_to<std::string>,
		CMallocAllocator<std::pair<const std::string, bool>>> m_Values;
	std::atomic<int> m_nQueries{ 0 };
};
ConditionSymbols_t &Conditions()
{
	static ConditionSymbols_t *s_p = new ( malloc( sizeof( ConditionSymbols_t ) ) ) ConditionSymbols_t;
	return *s_p;
}
// Lowers ASCII letters only, whatever the locale: "Win32" becomes "win32", and other bytes stay as
// they are. Null gives the empty name.
std::string FoldedName( const char *pszName )
{
	std::string s( pszName ? pszName : "" );
	for ( char &c : s )
	{
		if ( c >= 'A' && c <= 'Z' )
			c = char( c + ( 'a' - 'A' ) );
	}
	return s;
}

// Holds no state of its own: symbols, conditions and storage live behind the functions it calls,
// so one object serves all callers.
class CKeyValuesSystem final : public IKeyValuesSystem
{
public:
	// Returns raw storage without constructing a node. On the heap, 24 bytes plus the 8-byte
	// header fill two 16-byte cells exactly. The kind must match on freeing, or the block is
	// refused and stays allocated.
	void *AllocKeyValuesNode() override { return KVStorage_Alloc( kNodeStorageBytes, KVBLOCK_NODE ); }
	void FreeKeyValuesNode( void *pNode ) override { KVStorage_Free( pNode, KVBLOCK_NODE ); }

	HKeySymbol SymbolForName( const char *pszName, bool bCreate ) override
	{
		return Symbols().CaseInsensitiveSymbol( pszName, bCreate );
	}
	const char *NameForSymbol( HKeySymbol symbol ) override { return Symbols().Spelling( symbol ); }

	bool EvaluateConditionSymbol( const char *pszName ) override
	{
		ConditionSymbols_t &c = Conditions();
		// Counted before the look-up, so queries for undefined symbols count too.
		c.m_nQueries.fetch_add( 1, std::memory_order_relaxed );
		std::lock_guard lock( c.m_Mutex );
		auto it = c.m_Values.find( FoldedName( pszName ) );
		// An undefined symbol evaluates to false, just like one set to false.
		return it != c.m_Values.end() && it->second;
	}

	HKeySymbol CaseSensitiveSymbolForName( HKeySymbol *pCaseInsensitive, const char *pszName, bool bCreate ) override
	{
		return Symbols().CaseSensitiveSymbol( pCaseInsensitive, pszName, bCreate );
	}
	HKeySymbol CaseInsensitiveSymbolOf( HKeySymbol caseSensitive ) override
	{
		return Symbols().CaseInsensitiveOf( caseSensitive );
	}

	// The copy comes from the calling thread's current context, or from the heap if none is set.
	// Null is stored as an empty string, so the result is still a block to free.
	char *AllocString( const char *pszText ) override
	{
		if ( !pszText )
			pszText = "";
		size_t n = strlen( pszText ) + 1;
		auto *p = static_cast<char *>( KVStorage_Alloc( n, KVBLOCK_STRING ) );
		memcpy( p, pszText, n );
		return p;
	}
	void FreeString( char *pszText ) override { KVStorage_Free( pszText, KVBLOCK_STRING ); }

	wchar_t *AllocWideString( const wchar_t *pwszText ) override
	{
		if ( !pwszText )
			pwszText = L"";
		size_t n = wcslen( pwszText ) + 1;
		// Storage is sized in bytes, not characters: with a 4-byte wchar_t, L"ab" needs 3 * 4 =
		// 12.
		auto *p = static_cast<wchar_t *>( KVStorage_Alloc( n * sizeof( wchar_t ), KVBLOCK_WIDE_STRING ) );
		memcpy( p, pwszText, n * sizeof( wchar_t ) );
		return p;
	}
	void FreeWideString( wchar_t *pwszText ) override { KVStorage_Free( pwszText, KVBLOCK_WIDE_STRING ); }

	CUtlCharConversion *GetCharConversion( bool bUsesEscapeSequences ) override
	{
		return bUsesEscapeSequences ? GetCStringCharConversion() : KV_GetNoEscapeConversion();
	}

	HKeyValuesContext CreateContext() override { return KVStorage_CreateContext(); }
	// Ends the life of every node and string still allocated in the context, so no pointer to them
	// may be used afterwards.
	void ReleaseContext( HKeyValuesContext hContext ) override { KVStorage_ReleaseContext( hContext ); }
	// Affects the calling thread only and returns its previous context, which the caller can set
	// again when done.
	HKeyValuesContext SetCurrentContext( HKeyValuesContext hContext ) override
	{
		return KVStorage_SetCurrentContext( hContext );
	}
};

// Trivially destructible apart from its vtable, so it outlives every user.
CKeyValuesSystem s_KeyValuesSystem;
} // namespace

IKeyValuesSystem *KeyValuesSystem()
{
	return &s_KeyValuesSystem;
}

void KStdLibTest_SetConditionSymbol( const char *pszName, bool bValue )
{
	ConditionSymbols_t &c = Conditions();
	std::lock_guard lock( c.m_Mutex );
	// Adds the symbol or overwrites its earlier value.
	c.m_Values[FoldedName( pszName )] = bValue;
}

// Forgets the symbols but leaves the query count running, so tests should compare counts taken
// before and after.
void KStdLibTest_ClearConditionSymbols()
{
	ConditionSymbols_t &c = Conditions();
	std::lock_guard lock( c.m_Mutex );
	c.m_Values.clear();
}

int KStdLibTest_ConditionSymbolQueries()
{
	return Conditions().m_nQueries.load( std::memory_order_relaxed );
}
