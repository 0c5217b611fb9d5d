// The key-values system of the utility-library stand-in: slot layout, name
// symbols, storage, contexts and condition symbols.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plin0/ikeyvaluessystem.h"
#include "platform/testing/kstdlib_testing.h"
#include "plin0/platform.h"
#include "platform/testing/plin0_testing.h"
#include "tests/common/virtualslot.h"

namespace
{
int64_t LiveBlocks()
{
	return PlinTest_GetAllocStats().nLiveBlocks;
}

std::string UniqueName( const char *pszPrefix )
{
	static int s_n = 0;
	return std::string( "kvsys_" ) + pszPrefix + std::to_string( ++s_n );
}
} // namespace

TEST( KeyValuesSystem, OperationsSitAtTheirSlots )
{
	struct Case
	{
		int nSlot;
		int nExpected;
		const char *pszName;
	} cases[] = {
		{ VirtualSlotOf( &IKeyValuesSystem::AllocKeyValuesNode ), 0, "AllocKeyValuesNode" },
		{ VirtualSlotOf( &IKeyValuesSystem::FreeKeyValuesNode ), 1, "FreeKeyValuesNode" },
		{ VirtualSlotOf( &IKeyValuesSystem::SymbolForName ), 2, "SymbolForName" },
		{ VirtualSlotOf( &IKeyValuesSystem::NameForSymbol ), 3, "NameForSymbol" },
		{ VirtualSlotOf( &IKeyValuesSystem::EvaluateConditionSymbol ), 7, "EvaluateConditionSymbol" },
		{ VirtualSlotOf( &IKeyValuesSystem::CaseSensitiveSymbolForName ), 8, "CaseSensitiveSymbolForName" },
		{ VirtualSlotOf( &IKeyValuesSystem::CaseInsensitiveSymbolOf ), 9, "CaseInsensitiveSymbolOf" },
		{ VirtualSlotOf( &IKeyValuesSystem::AllocString ), 10, "AllocString" },
		{ VirtualSlotOf( &IKeyValuesSystem::FreeString ), 11, "FreeString" },
		{ VirtualSlotOf( &IKeyValuesSystem::AllocWideString ), 12, "AllocWideString" },
		{ VirtualSlotOf( &IKeyValuesSystem::FreeWideString ), 13, "FreeWideString" },
		{ VirtualSlotOf( &IKeyValuesSystem::GetCharConversion ), 14, "GetCharConversion" },
		{ VirtualSlotOf( &IKeyValuesSystem::CreateContext ), 15, "CreateContext" },
		{ VirtualSlotOf( &IKeyValuesSystem::ReleaseContext ), 16, "ReleaseContext" },
		{ VirtualSlotOf( &IKeyValuesSystem::SetCurrentContext ), 17, "SetCurrentContext" },
	};
	for ( const Case &c : cases )
		EXPECT_EQ( c.nSlot, c.nExpected ) << c.pszName;
}

TEST( KeyValuesSystem, SpellingsOfOneNameShareTheCaseInsensitiveSymbol )
{
	IKeyValuesSystem *kvs = KeyValuesSystem();
	std::string base = UniqueName( "Width" );
	std::string lower = base, upper = base;
	for ( char &c : lower )
		c = char( tolower( c ) );
	for ( char &c : upper )
		c = char( toupper( c ) );

	// Unknown names have no symbol until one is asked for with create.
	EXPECT_EQ( kvs->SymbolForName( base.c_str(), false ), INVALID_KEY_SYMBOL );
	HKeySymbol ci = INVALID_KEY_SYMBOL;
	EXPECT_EQ( kvs->CaseSensitiveSymbolForName( &ci, base.c_str(), false ), INVALID_KEY_SYMBOL );
	EXPECT_EQ( ci, INVALID_KEY_SYMBOL );

	// The first spelling is its own case-insensitive symbol.
	ci = INVALID_KEY_SYMBOL;
	HKeySymbol first = kvs->CaseSensitiveSymbolForName( &ci, base.c_str(), true );
	ASSERT_NE( first, INVALID_KEY_SYMBOL );
	EXPECT_EQ( ci, first );
	EXPECT_LE( first, 0xFFFFFE );

	HKeySymbol ciLower = INVALID_KEY_SYMBOL;
	HKeySymbol symLower = kvs->CaseSensitiveSymbolForName( &ciLower, lower.c_str(), true );
	EXPECT_NE( symLower, first );
	EXPECT_EQ( ciLower, first );
	EXPECT_EQ( kvs->CaseInsensitiveSymbolOf( symLower ), first );
	EXPECT_EQ( kvs->CaseInsensitiveSymbolOf( first ), first );

	// Without create, a known name still reports its case-insensitive symbol.
	HKeySymbol ciUpper = INVALID_KEY_SYMBOL;
	EXPECT_EQ( kvs->CaseSensitiveSymbolForName( &ciUpper, upper.c_str(), false ), INVALID_KEY_SYMBOL );
	EXPECT_EQ( ciUpper, first );

	// Every spelling comes back as it was given, also after more names were added.
	EXPECT_STREQ( kvs->NameForSymbol( first ), base.c_str() );
	EXPECT_STREQ( kvs->NameForSymbol( symLower ), lower.c_str() );
	const char *pszStable = kvs->NameForSymbol( symLower );
	for ( int i = 0; i < 2000; ++i )
		kvs->SymbolForName( UniqueName( "filler" ).c_str(), true );
	EXPECT_EQ( kvs->NameForSymbol( symLower ), pszStable );
	EXPECT_STREQ( pszStable, lower.c_str() );

	EXPECT_EQ( kvs->SymbolForName( upper.c_str(), true ), first );
	EXPECT_EQ( kvs->SymbolForName( lower.c_str(), false ), first );
	// Asking again gives the same symbols.
	EXPECT_EQ( kvs->CaseSensitiveSymbolForName( &ci, lower.c_str(), true ), symLower );
}

TEST( KeyValuesSystem, NoSymbolAndEdgeNames )
{
	IKeyValuesSystem *kvs = KeyValuesSystem();
	EXPECT_STREQ( kvs->NameForSymbol( INVALID_KEY_SYMBOL ), "" );
	EXPECT_STREQ( kvs->NameForSymbol( -5 ), "" );
	EXPECT_EQ( kvs->CaseInsensitiveSymbolOf( INVALID_KEY_SYMBOL ), INVALID_KEY_SYMBOL );
	EXPECT_EQ( kvs->SymbolForName( nullptr, true ), INVALID_KEY_SYMBOL );

	// The empty name and names beyond ASCII are names like any other; only ASCII
	// letters fold.
	HKeySymbol empty = kvs->SymbolForName( "", true );
	ASSERT_NE( empty, INVALID_KEY_SYMBOL );
	EXPECT_STREQ( kvs->NameForSymbol( empty ), "" );
	HKeySymbol e1 = kvs->SymbolForName( "caf\xc3\xa9_kv", true );
	HKeySymbol e2 = kvs->SymbolForName( "CAF\xc3\x89_KV", true );
	EXPECT_NE( e1, e2 );
	EXPECT_EQ( kvs->SymbolForName( "CAF\xc3\xa9_KV", false ), e1 );

	std::string longName( 40000, 'q' );
	HKeySymbol l = kvs->SymbolForName( longName.c_str(), true );
	EXPECT_EQ( std::string( kvs->NameForSymbol( l ) ), longName );
}

TEST( KeyValuesSystem, OnlyAsciiLettersFoldInNamesOfEveryLength )
{
	// Names are hashed eight bytes at a time, with the capitals folded eight at a
	// time: the neighbours of 'A' and 'Z', bytes with the top bit set and case
	// differences in every word of longer names must fold exactly as byte by byte.
	IKeyValuesSystem *kvs = KeyValuesSystem();
	struct Case_t
	{
		const char *a;
		const char *b;
		bool bSameName;
	} cases[] = {
		{ "a@z", "A@Z", true },
		{ "@", "`", false },        // 0x40 and 0x60: the byte before 'A' does not fold
		{ "[", "{", false },        // 0x5B and 0x7B: the byte after 'Z' does not fold
		{ "\xC1\xDA", "\xE1\xFA", false },   // 'A' and 'Z' with the top bit set
		{ "abcdefg", "ABCDEFG", true },
		{ "abcdefgh", "abcdefgH", true },
		{ "abcdefghi", "abcdefghI", true },
		{ "abcdefghijklmnop", "ABCDEFGHijklMNOP", true },
		{ "abcdefghijklmnopq", "abcdefghijklmnopQ", true },
		{ "abcdefghijklmnopq", "abcdefghijklmnop_", false },
		{ "abcdefgh", "abcdefg", false },
	};
	std::string prefix = UniqueName( "fold" ) + "_";
	for ( const Case_t &c : cases )
	{
		std::string a = prefix + c.a, b = prefix + c.b;
		HKeySymbol ciA = INVALID_KEY_SYMBOL, ciB = INVALID_KEY_SYMBOL;
		HKeySymbol csA = kvs->CaseSensitiveSymbolForName( &ciA, a.c_str(), true );
		HKeySymbol csB = kvs->CaseSensitiveSymbolForName( &ciB, b.c_str(), true );
		EXPECT_NE( csA, csB ) << c.a << " / " << c.b;
		EXPECT_EQ( ciA == ciB, c.bSameName ) << c.a << " / " << c.b;
		EXPECT_EQ( kvs->SymbolForName( b.c_str(), false ) == ciA, c.bSameName ) << c.a << " / " << c.b;
		// Asked again, from this thread's recent names and from the tables alike.
		for ( int i = 0; i < 2; ++i )
		{
			HKeySymbol ci = INVALID_KEY_SYMBOL;
			EXPECT_EQ( kvs->CaseSensitiveSymbolForName( &ci, b.c_str(), false ), csB );
			EXPECT_EQ( ci, ciB );
			EXPECT_STREQ( kvs->NameForSymbol( csB ), b.c_str() );
		}
		prefix = UniqueName( "fold" ) + "_";
	}
}

TEST( KeyValuesSystem, ThreadsInterningTheSameNamesAgree )
{
	IKeyValuesSystem *kvs = KeyValuesSystem();
	constexpr int kThreads = 8;
	constexpr int kNames = 1500;
	std::string prefix = UniqueName( "thr" );
	// Thread t interns name i with a spelling that depends on t, so threads race
	// both on new names and on new spellings of names made by others.
	auto Spelling = [&]( int t, int i ) {
		std::string s = prefix + "_name_" + std::to_string( i );
		for ( size_t k = 0; k < s.size(); ++k )
		{
			if ( ( ( t >> ( k % 3 ) ) & 1 ) && s[k] >= 'a' && s[k] <= 'z' )
				s[k] = char( s[k] - 'a' + 'A' );
		}
		return s;
	};
	std::vector<std::vector<HKeySymbol>> cs( kThreads, std::vector<HKeySymbol>( kNames ) );
	std::vector<std::vector<HKeySymbol>> ci( kThreads, std::vector<HKeySymbol>( kNames ) );
	std::vector<std::thread> threads;
	for ( int t = 0; t < kThreads; ++t )
	{
		threads.emplace_back( [&, t] {
			for ( int i = 0; i < kNames; ++i )
			{
				int n = ( t % 2 ) ? kNames - 1 - i : i;
				std::string s = Spelling( t, n );
				HKeySymbol out = INVALID_KEY_SYMBOL;
				cs[t][n] = kvs->CaseSensitiveSymbolForName( &out, s.c_str(), true );
				ci[t][n] = out;
				// Reading while others write.
				if ( strcmp( kvs->NameForSymbol( cs[t][n] ), s.c_str() ) != 0 )
					ADD_FAILURE() << "spelling of " << s;
			}
		} );
	}
	for ( auto &th : threads )
		th.join();

	for ( int i = 0; i < kNames; ++i )
	{
		for ( int t = 0; t < kThreads; ++t )
		{
			ASSERT_NE( cs[t][i], INVALID_KEY_SYMBOL );
			EXPECT_EQ( ci[t][i], ci[0][i] ) << "name " << i;
			EXPECT_EQ( kvs->CaseInsensitiveSymbolOf( cs[t][i] ), ci[0][i] );
			EXPECT_STREQ( kvs->NameForSymbol( cs[t][i] ), Spelling( t, i ).c_str() );
			for ( int u = 0; u < t; ++u )
			{
				// Same spelling, same symbol; different spelling, different symbol.
				bool bSame = Spelling( t, i ) == Spelling( u, i );
				EXPECT_EQ( cs[t][i] == cs[u][i], bSame );
			}
		}
		// The case-insensitive symbol is one of the spellings' own symbols.
		bool bFound = false;
		for ( int t = 0; t < kThreads; ++t )
			bFound |= cs[t][i] == ci[0][i];
		EXPECT_TRUE( bFound );
	}
}

TEST( KeyValuesSystem, StringsAreCopied )
{
	IKeyValuesSystem *kvs = KeyValuesSystem();
	int64_t nBefore = LiveBlocks();
	char szText[] = "a text longer than the value field";
	char *p = kvs->AllocString( szText );
	szText[0] = 'X';
	EXPECT_STREQ( p, "a text longer than the value field" );
	wchar_t *pw = kvs->AllocWideString( L"wide \u00e9 text" );
	EXPECT_STREQ( pw, L"wide \u00e9 text" );
	char *pEmpty = kvs->AllocString( nullptr );
	EXPECT_STREQ( pEmpty, "" );
	EXPECT_EQ( LiveBlocks(), nBefore + 3 );
	kvs->FreeString( p );
	kvs->FreeWideString( pw );
	kvs->FreeString( pEmpty );
	kvs->FreeString( nullptr );
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesSystem, FreeingAnotherKindOfBlockIsRefused )
{
	IKeyValuesSystem *kvs = KeyValuesSystem();
	void *pNode = kvs->AllocKeyValuesNode();
	int64_t nAsserts = PlinTest_AssertCount();
	kvs->FreeString( static_cast<char *>( pNode ) );
	EXPECT_EQ( PlinTest_AssertCount(), nAsserts + 1 );
	// Still live and freed properly afterwards.
	memset( pNode, 0xab, 20 );
	kvs->FreeKeyValuesNode( pNode );
}

TEST( KeyValuesSystem, ReleasingAContextFreesWhatWasAllocatedInIt )
{
	IKeyValuesSystem *kvs = KeyValuesSystem();
	int64_t nBefore = LiveBlocks();
	HKeyValuesContext hContext = kvs->CreateContext();
	ASSERT_NE( hContext, nullptr );
	EXPECT_EQ( kvs->SetCurrentContext( hContext ), nullptr );
	std::vector<void *> nodes;
	for ( int i = 0; i < 50; ++i )
		nodes.push_back( kvs->AllocKeyValuesNode() );
	char *pString = kvs->AllocString( "held in the context until it goes" );
	wchar_t *pWide = kvs->AllocWideString( L"wide, in the context" );
	// Single blocks can still be freed before the context goes.
	kvs->FreeKeyValuesNode( nodes[10] );
	kvs->FreeKeyValuesNode( nodes[0] );
	kvs->FreeKeyValuesNode( nodes[49] );
	EXPECT_EQ( kvs->SetCurrentContext( nullptr ), hContext );

	// Made on the heap now: not part of the context.
	char *pHeap = kvs->AllocString( "outside" );
	EXPECT_STREQ( pString, "held in the context until it goes" );
	EXPECT_STREQ( pWide, L"wide, in the context" );
	kvs->ReleaseContext( hContext );
	EXPECT_EQ( LiveBlocks(), nBefore + 1 );
	EXPECT_STREQ( pHeap, "outside" );
	kvs->FreeString( pHeap );
	EXPECT_EQ( LiveBlocks(), nBefore );
	kvs->ReleaseContext( nullptr );
}

TEST( KeyValuesSystem, TheCurrentContextBelongsToOneThread )
{
	IKeyValuesSystem *kvs = KeyValuesSystem();
	int64_t nBefore = LiveBlocks();
	HKeyValuesContext hContext = kvs->CreateContext();
	HKeyValuesContext hPrevious = kvs->SetCurrentContext( hContext );
	char *pOther = nullptr;
	HKeyValuesContext hSeenByOther = reinterpret_cast<HKeyValuesContext>( 1 );
	std::thread t( [&] {
		hSeenByOther = kvs->SetCurrentContext( nullptr );
		pOther = kvs->AllocString( "made on another thread" );
	} );
	t.join();
	EXPECT_EQ( hSeenByOther, nullptr );
	kvs->AllocKeyValuesNode();
	kvs->SetCurrentContext( hPrevious );
	kvs->ReleaseContext( hContext );
	// The other thread's string survived the release.
	EXPECT_STREQ( pOther, "made on another thread" );
	kvs->FreeString( pOther );
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesSystem, ReleasingTheCurrentContextFallsBackToTheHeap )
{
	IKeyValuesSystem *kvs = KeyValuesSystem();
	HKeyValuesContext hContext = kvs->CreateContext();
	kvs->SetCurrentContext( hContext );
	kvs->ReleaseContext( hContext );
	int64_t nBefore = LiveBlocks();
	void *p = kvs->AllocKeyValuesNode();
	EXPECT_EQ( kvs->SetCurrentContext( nullptr ), nullptr );
	kvs->FreeKeyValuesNode( p );
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesSystem, ConcurrentAllocationInOneContext )
{
	IKeyValuesSystem *kvs = KeyValuesSystem();
	int64_t nBefore = LiveBlocks();
	HKeyValuesContext hContext = kvs->CreateContext();
	std::vector<std::thread> threads;
	for ( int t = 0; t < 6; ++t )
	{
		threads.emplace_back( [&, t] {
			kvs->SetCurrentContext( hContext );
			std::vector<char *> mine;
			for ( int i = 0; i < 2000; ++i )
			{
				mine.push_back( kvs->AllocString( "some text that is not short" ) );
				if ( i % 3 == t % 3 )
				{
					kvs->FreeString( mine.back() );
					mine.pop_back();
				}
			}
			kvs->SetCurrentContext( nullptr );
		} );
	}
	for ( auto &th : threads )
		th.join();
	kvs->ReleaseContext( hContext );
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesSystem, AContextReusesWhatWasFreedInIt )
{
	// A long-lived context whose values are replaced over and over stays the size of
	// what it holds: a freed block comes back for the next one of its size.
	IKeyValuesSystem *kvs = KeyValuesSystem();
	int64_t nBefore = LiveBlocks();
	HKeyValuesContext hContext = kvs->CreateContext();
	const int64_t nEmpty = nBefore + 1;   // the context itself
	kvs->SetCurrentContext( hContext );
	char *pFirst = kvs->AllocString( "first value" );
	void *pNode = kvs->AllocKeyValuesNode();
	EXPECT_EQ( LiveBlocks(), nEmpty + 2 );
	kvs->FreeString( pFirst );
	EXPECT_EQ( LiveBlocks(), nEmpty + 1 );
	char *pSecond = kvs->AllocString( "later value" );
	EXPECT_EQ( pSecond, pFirst );
	EXPECT_STREQ( pSecond, "later value" );
	for ( int i = 0; i < 10000; ++i )
	{
		kvs->FreeString( pSecond );
		pSecond = kvs->AllocString( "later value" );
	}
	EXPECT_EQ( pSecond, pFirst );
	// A freed block is dead: freeing it again is refused.
	kvs->FreeKeyValuesNode( pNode );
	int64_t nAsserts = PlinTest_AssertCount();
	kvs->FreeKeyValuesNode( pNode );
	EXPECT_EQ( PlinTest_AssertCount(), nAsserts + 1 );
	EXPECT_EQ( LiveBlocks(), nEmpty + 1 );
	kvs->SetCurrentContext( nullptr );
	kvs->ReleaseContext( hContext );
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesSystem, LongTextsInAContextHaveBlocksOfTheirOwn )
{
	IKeyValuesSystem *kvs = KeyValuesSystem();
	int64_t nBefore = LiveBlocks();
	HKeyValuesContext hContext = kvs->CreateContext();
	const int64_t nEmpty = nBefore + 1;   // the context itself
	kvs->SetCurrentContext( hContext );
	std::string text( 100000, 'x' );
	std::wstring wide( 5000, L'w' );
	char *pLong = kvs->AllocString( text.c_str() );
	wchar_t *pWide = kvs->AllocWideString( wide.c_str() );
	char *pShort = kvs->AllocString( "short" );
	EXPECT_EQ( std::string( pLong ), text );
	EXPECT_EQ( std::wstring( pWide ), wide );
	EXPECT_EQ( LiveBlocks(), nEmpty + 3 );
	// One goes back at once, the others with the context.
	kvs->FreeString( pLong );
	EXPECT_EQ( LiveBlocks(), nEmpty + 2 );
	kvs->SetCurrentContext( nullptr );
	EXPECT_STREQ( pShort, "short" );
	kvs->ReleaseContext( hContext );
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesSystem, ContextsMadeOneAfterAnotherKeepTheirBlocksApart )
{
	// A new context may take the address of one just released; what this thread
	// carved for the old one must not be handed out for the new one.
	IKeyValuesSystem *kvs = KeyValuesSystem();
	int64_t nBefore = LiveBlocks();
	for ( int round = 0; round < 50; ++round )
	{
		HKeyValuesContext hContext = kvs->CreateContext();
		kvs->SetCurrentContext( hContext );
		std::vector<char *> texts;
		for ( int i = 0; i < 20 + round; ++i )
			texts.push_back( kvs->AllocString( std::to_string( round * 1000 + i ).c_str() ) );
		for ( int i = 0; i < int( texts.size() ); ++i )
			ASSERT_STREQ( texts[size_t( i )], std::to_string( round * 1000 + i ).c_str() );
		kvs->SetCurrentContext( nullptr );
		// Odd rounds release while the context is still current.
		if ( round % 2 )
			kvs->SetCurrentContext( hContext );
		kvs->ReleaseContext( hContext );
		EXPECT_EQ( kvs->SetCurrentContext( nullptr ), nullptr );
	}
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesSystem, AChunkOfAContextReleasedElsewhereIsNeverUsedAgain )
{
	// This thread carves from a context that another thread then releases; a context
	// made afterwards at the same address must give this thread a fresh chunk, not the
	// freed one (whose blocks would also be missing from the new context's count).
	IKeyValuesSystem *kvs = KeyValuesSystem();
	int64_t nBefore = LiveBlocks();
	HKeyValuesContext hOld = kvs->CreateContext();
	kvs->SetCurrentContext( hOld );
	kvs->AllocString( "carved before the release" );
	kvs->SetCurrentContext( nullptr );
	std::thread( [&] { kvs->ReleaseContext( hOld ); } ).join();

	// Contexts are made until one takes the released address (or enough tries were made).
	std::vector<HKeyValuesContext> others;
	HKeyValuesContext hNew = kvs->CreateContext();
	while ( hNew != hOld && others.size() < 100 )
	{
		others.push_back( hNew );
		hNew = kvs->CreateContext();
	}
	for ( HKeyValuesContext h : others )
		kvs->ReleaseContext( h );
	kvs->SetCurrentContext( hNew );
	std::vector<char *> texts;
	for ( int i = 0; i < 10; ++i )
		texts.push_back( kvs->AllocString( ( "new " + std::to_string( i ) ).c_str() ) );
	kvs->SetCurrentContext( nullptr );
	for ( int i = 0; i < 10; ++i )
		EXPECT_STREQ( texts[size_t( i )], ( "new " + std::to_string( i ) ).c_str() );
	EXPECT_EQ( LiveBlocks(), nBefore + 1 + 10 );
	kvs->ReleaseContext( hNew );
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesSystem, HeapBlocksAreReusedAndRefusedOnceFreed )
{
	IKeyValuesSystem *kvs = KeyValuesSystem();
	int64_t nBefore = LiveBlocks();
	char *pFirst = kvs->AllocString( "a heap value of some length" );
	void *pNode = kvs->AllocKeyValuesNode();
	EXPECT_EQ( LiveBlocks(), nBefore + 2 );
	kvs->FreeString( pFirst );
	// The freed block comes back for the next one of its size.
	char *pSecond = kvs->AllocString( "another value, same size" );
	EXPECT_EQ( pSecond, pFirst );
	EXPECT_STREQ( pSecond, "another value, same size" );
	kvs->FreeString( pSecond );
	kvs->FreeKeyValuesNode( pNode );
	EXPECT_EQ( LiveBlocks(), nBefore );
	// Freeing again is refused and counts nothing.
	int64_t nAsserts = PlinTest_AssertCount();
	kvs->FreeKeyValuesNode( pNode );
	kvs->FreeString( pSecond );
	EXPECT_EQ( PlinTest_AssertCount(), nAsserts + 2 );
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesSystem, HeapBlocksFreedOnOtherThreadsAreNotLost )
{
	// One thread allocates, another frees, round after round, in both directions: what
	// a thread frees must serve later allocations of other threads (also once it
	// ended), so the storage stays the size of one round instead of growing with each.
	IKeyValuesSystem *kvs = KeyValuesSystem();
	int64_t nBefore = LiveBlocks();
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	constexpr int kBlocks = 3000;
	constexpr int kRounds = 24;
	std::vector<char *> blocks( kBlocks );
	std::set<char *> seen;
	auto allocate = [&]( int nRound ) {
		for ( int i = 0; i < kBlocks; ++i )
			blocks[size_t( i )] = kvs->AllocString( ( "round " + std::to_string( nRound * kBlocks + i ) + " of the test" ).c_str() );
	};
	auto check = [&]( int nRound ) {
		for ( int i = 0; i < kBlocks; ++i )
			if ( blocks[size_t( i )] != ( "round " + std::to_string( nRound * kBlocks + i ) + " of the test" ) )
				return false;
		return true;
	};
	auto release = [&] {
		for ( char *p : blocks )
			kvs->FreeString( p );
	};
	for ( int nRound = 0; nRound < kRounds; ++nRound )
	{
		if ( nRound % 2 )
		{
			std::thread( [&] { allocate( nRound ); } ).join();
			EXPECT_TRUE( check( nRound ) ) << nRound;
			release();
		}
		else
		{
			allocate( nRound );
			EXPECT_TRUE( check( nRound ) ) << nRound;
			std::thread( release ).join();
		}
		seen.insert( blocks.begin(), blocks.end() );
		EXPECT_EQ( LiveBlocks(), nBefore ) << nRound;
	}
	EXPECT_LT( seen.size(), size_t( 2 * kBlocks ) ) << "distinct blocks";
	// The counts of the ended threads stay in the statistics: bytes as blocks, and
	// every block carved counts as an allocation.
	PlinTestAllocStats_t after = PlinTest_GetAllocStats();
	EXPECT_EQ( after.nLiveBytes, before.nLiveBytes );
	EXPECT_GE( after.nTotalAllocs - before.nTotalAllocs, int64_t( kRounds ) * kBlocks );
}

#if defined( __SANITIZE_ADDRESS__ )
TEST( KeyValuesSystemDeathTest, AHeapBlockReadAfterItWasFreedIsCaught )
{
	// Heap blocks are cells of larger chunks: a freed one is poisoned, so the address
	// sanitizer still catches a use after free as it would for an allocation of its own.
	IKeyValuesSystem *kvs = KeyValuesSystem();
	char *p = kvs->AllocString( "a value read after it was freed" );
	kvs->FreeString( p );
	EXPECT_DEATH( { [[maybe_unused]] volatile char c = p[3]; }, "use-after-poison" );
}
#endif

TEST( KeyValuesSystem, ConditionSymbolsAnswerFalseUnlessDefined )
{
	IKeyValuesSystem *kvs = KeyValuesSystem();
	KStdLibTest_ClearConditionSymbols();
	EXPECT_FALSE( kvs->EvaluateConditionSymbol( "LOWVIOLENCE" ) );
	EXPECT_FALSE( kvs->EvaluateConditionSymbol( "" ) );
	EXPECT_FALSE( kvs->EvaluateConditionSymbol( nullptr ) );
	KStdLibTest_SetConditionSymbol( "LowViolence", true );
	EXPECT_TRUE( kvs->EvaluateConditionSymbol( "LOWVIOLENCE" ) );
	EXPECT_TRUE( kvs->EvaluateConditionSymbol( "lowviolence" ) );
	KStdLibTest_SetConditionSymbol( "LOWVIOLENCE", false );
	EXPECT_FALSE( kvs->EvaluateConditionSymbol( "LowViolence" ) );
	KStdLibTest_ClearConditionSymbols();
}

TEST( PlatformDisplay, HighDPIFollowsTheDesktopScale )
{
	struct Case
	{
		const char *pszScale;
		bool bHighDPI;
	} cases[] = { { nullptr, false }, { "1", false }, { "2", true }, { "3", true }, { "0", false }, { "x", false } };
	for ( const Case &c : cases )
	{
		PlinTest_SetEnv( "GDK_SCALE", c.pszScale );
		EXPECT_EQ( Plat_IsHighDPI(), c.bHighDPI ) << ( c.pszScale ? c.pszScale : "(unset)" );
	}
	PlinTest_SetEnv( "GDK_SCALE", nullptr );
}
