// Symbol registries: symbols in insertion order, string blocks, letter case, hash ties.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "plin1/murmurhash2.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlsymbol.h"

namespace
{
uint16_t LowHash( const std::string &s, bool bCaseless )
{
	uint32_t h = bCaseless ? MurmurHash2LowerCase( s.c_str(), MURMURHASH2_DEFAULT_SEED )
						   : MurmurHash2( s.data(), int( s.size() ), MURMURHASH2_DEFAULT_SEED );
	return uint16_t( h );
}

// Two different texts whose 16-bit hashes are equal, so only the text comparison tells them apart.
std::pair<std::string, std::string> CollidingPair( bool bCaseless )
{
	std::map<uint16_t, std::string> seen;
	char name[32];
	for ( int i = 0;; ++i )
	{
		snprintf( name, sizeof( name ), "name%d", i );
		auto [it, inserted] = seen.emplace( LowHash( name, bCaseless ), name );
		if ( !inserted )
			return { it->second, name };
	}
}
} // namespace

TEST( UtlSymbolRegistry, LetterCaseMakesOneOrTwoSymbolsByTheRegistrysRule )
{
	struct Case_t
	{
		bool caseInsensitive;
		bool sameSymbol;
	};
	for ( const Case_t c : { Case_t{ true, true }, Case_t{ false, false } } )
	{
		SCOPED_TRACE( c.caseInsensitive ? "case-insensitive" : "case-sensitive" );
		CUtlSymbolRegistry reg( 0, 32, c.caseInsensitive );
		uint16_t position = reg.AddString( "Position" );
		EXPECT_EQ( position, 0 );
		EXPECT_EQ( reg.Find( "POSITION" ) == position, c.sameSymbol );
		EXPECT_EQ( reg.Find( "position" ) == position, c.sameSymbol );
		uint16_t upper = reg.AddString( "POSITION" );
		EXPECT_EQ( upper == position, c.sameSymbol );
		EXPECT_EQ( reg.GetNumStrings(), c.sameSymbol ? 1 : 2 );
		// The form added first is the one kept.
		EXPECT_STREQ( reg.String( position ), "Position" );
		EXPECT_STREQ( reg.String( upper ), c.sameSymbol ? "Position" : "POSITION" );
		EXPECT_EQ( reg.Find( "Normal" ), UTL_INVAL_SYMBOL );
	}
}

// Equal 16-bit hashes fall back to comparing the texts.
TEST( UtlSymbolRegistry, StringsWithEqualHashesStayApart )
{
	for ( bool bCaseless : { false, true } )
	{
		auto [a, b] = CollidingPair( bCaseless );
		SCOPED_TRACE( a + " / " + b );
		CUtlSymbolRegistry reg( 0, 0, bCaseless );
		uint16_t sa = reg.AddString( a.c_str() );
		uint16_t sb = reg.AddString( b.c_str() );
		EXPECT_NE( sa, sb );
		EXPECT_EQ( reg.Find( a.c_str() ), sa );
		EXPECT_EQ( reg.Find( b.c_str() ), sb );
		EXPECT_EQ( reg.String( sa ), a );
		EXPECT_EQ( reg.String( sb ), b );
	}
}

TEST( UtlSymbolRegistry, EntriesArePackedIntoBlocks )
{
	CUtlSymbolRegistry reg( 0, 32, true );
	reg.AddString( "abcde" );   // 2 + 5 + 1
	ASSERT_EQ( reg.GetBlockCount(), 1 );
	EXPECT_EQ( reg.GetBlock( 0 )->m_nCapacity, 2048 - 12 );
	EXPECT_EQ( reg.GetBlock( 0 )->m_nUsed, 8 );
	reg.AddString( "abcdef" );   // 9, rounded up to even
	EXPECT_EQ( reg.GetBlock( 0 )->m_nUsed, 18 );
	reg.AddString( "" );
	EXPECT_EQ( reg.GetBlock( 0 )->m_nUsed, 22 );
	// The hash sits just before the text.
	uint16_t hash;
	memcpy( &hash, reg.GetBlock( 0 )->m_Data + 8, sizeof( hash ) );
	EXPECT_EQ( hash, LowHash( "abcdef", true ) );
	EXPECT_STREQ( reg.GetBlock( 0 )->m_Data + 10, "abcdef" );

	// A long string gets a block of its own; the next short one fits the first block again.
	std::string big( 3000, 'x' );
	uint16_t bigSymbol = reg.AddString( big.c_str() );
	ASSERT_EQ( reg.GetBlockCount(), 2 );
	EXPECT_EQ( reg.GetBlock( 1 )->m_nCapacity, 3004 );
	EXPECT_EQ( reg.GetBlock( 1 )->m_nUsed, 3004 );
	reg.AddString( "short" );
	EXPECT_EQ( reg.GetBlockCount(), 2 );
	EXPECT_EQ( reg.GetBlock( 0 )->m_nUsed, 30 );
	EXPECT_EQ( reg.String( bigSymbol ), big );

	// Filling the first block opens a standard one after the big one.
	for ( int i = 0; reg.GetBlockCount() == 2; ++i )
		reg.AddString( ( "filler" + std::to_string( i ) ).c_str() );
	EXPECT_EQ( reg.GetBlockCount(), 3 );
	EXPECT_EQ( reg.GetBlock( 2 )->m_nCapacity, 2048 - 12 );
}

TEST( UtlSymbolRegistry, SymbolsCountFromZeroAndRestartAfterClear )
{
	CUtlSymbolRegistry reg( 0, 512, true );
	EXPECT_EQ( reg.AddString( "a" ), 0 );
	EXPECT_EQ( reg.AddString( "b" ), 1 );
	EXPECT_EQ( reg.AddString( "a" ), 0 );
	EXPECT_EQ( reg.AddString( "c" ), 2 );
	EXPECT_EQ( reg.GetNumStrings(), 3 );

	reg.Clear();
	EXPECT_EQ( reg.GetNumStrings(), 0 );
	EXPECT_EQ( reg.GetBlockCount(), 0 );
	EXPECT_EQ( reg.Find( "a" ), UTL_INVAL_SYMBOL );
	// A symbol from before the clear names nothing any more.
	EXPECT_STREQ( reg.String( 2 ), "" );
	EXPECT_EQ( reg.AddString( "c" ), 0 );
	EXPECT_EQ( reg.AddString( "a" ), 1 );
	EXPECT_STREQ( reg.String( 0 ), "c" );
}

TEST( UtlSymbolRegistry, NullAndInvalidSymbol )
{
	CUtlSymbolRegistry reg( 0, 32, true );
	EXPECT_EQ( reg.Find( nullptr ), UTL_INVAL_SYMBOL );
	EXPECT_EQ( reg.AddString( nullptr ), UTL_INVAL_SYMBOL );
	EXPECT_STREQ( reg.String( UTL_INVAL_SYMBOL ), "" );
	EXPECT_STREQ( reg.String( 0 ), "" );   // nothing added yet
	EXPECT_EQ( reg.GetNumStrings(), 0 );
	EXPECT_EQ( reg.GetBlockCount(), 0 );
}

// Thousands of strings over many blocks: each finds its symbol, and the text
// pointers handed out early stay valid as blocks are added.
TEST( UtlSymbolRegistry, ManyStringsRoundTripAndTheirTextsNeverMove )
{
	for ( bool bCaseless : { false, true } )
	{
		CUtlSymbolRegistry reg( 0, 32, bCaseless );
		const char *pFirst = reg.String( reg.AddString( "first" ) );
		std::vector<std::string> texts;
		for ( int i = 0; i < 6000; ++i )
			texts.push_back( "shaders/combo_" + std::to_string( i * 7919 ) + ( i % 3 ? "_vs" : "_ps" ) );
		for ( size_t i = 0; i < texts.size(); ++i )
			ASSERT_EQ( reg.AddString( texts[i].c_str() ), i + 1 );
		EXPECT_GT( reg.GetBlockCount(), 50 );
		for ( size_t i = 0; i < texts.size(); ++i )
		{
			ASSERT_EQ( reg.Find( texts[i].c_str() ), i + 1 );
			ASSERT_EQ( reg.String( uint16_t( i + 1 ) ), texts[i] );
		}
		EXPECT_EQ( reg.String( 0 ), pFirst );
		EXPECT_STREQ( pFirst, "first" );
	}
}

TEST( UtlSymbolRegistry, DestructionGivesBackEveryBlock )
{
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	{
		CUtlSymbolRegistry reg( 0, 32, true );
		for ( int i = 0; i < 2000; ++i )
			reg.AddString( ( "name" + std::to_string( i ) ).c_str() );
		reg.AddString( std::string( 5000, 'q' ).c_str() );
		reg.Clear();
		reg.AddString( "again" );
	}
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBytes, before.nLiveBytes );
}

// ---------------------------------------------------------------------------
// The module-wide table

TEST( UtlSymbolHandle, TheModuleTableIsCaseSensitive )
{
	CUtlSymbolHandle mixed( "ModuleTable_Abc" );
	CUtlSymbolHandle upper( "MODULETABLE_ABC" );
	ASSERT_TRUE( mixed.IsValid() );
	ASSERT_TRUE( upper.IsValid() );
	EXPECT_NE( mixed, upper );
	EXPECT_EQ( CUtlSymbolHandle( "ModuleTable_Abc" ), mixed );
	EXPECT_STREQ( mixed.Text(), "ModuleTable_Abc" );
	EXPECT_TRUE( mixed == "ModuleTable_Abc" );
	EXPECT_FALSE( mixed == "MODULETABLE_ABC" );
	EXPECT_FALSE( mixed == nullptr );
	EXPECT_FALSE( CUtlSymbolHandle( nullptr ).IsValid() );
	EXPECT_FALSE( CUtlSymbolHandle() == "" );
	EXPECT_STREQ( CUtlSymbolHandle().Text(), "" );
	ASSERT_NE( CUtlSymbolHandle::Table(), nullptr );
	EXPECT_FALSE( CUtlSymbolHandle::Table()->IsCaseInsensitive() );
}

namespace
{
// Threads that start together: half add their own strings and strings they all
// share, the other half read texts back while the adds go on.
void RunConcurrentTableUse( int nThreads, int nPerThread, bool *pbOk )
{
	std::atomic<int> arrived{ 0 };
	std::atomic<bool> failed{ false };
	std::vector<std::vector<uint16_t>> shared{ size_t( nThreads ) };
	std::vector<std::thread> threads;
	for ( int t = 0; t < nThreads; ++t )
	{
		threads.emplace_back( [&, t] {
			arrived.fetch_add( 1 );
			while ( arrived.load() < nThreads )
				std::this_thread::yield();
			std::vector<std::pair<CUtlSymbolHandle, std::string>> mine;
			for ( int i = 0; i < nPerThread; ++i )
			{
				std::string own = "thread" + std::to_string( t ) + "_" + std::to_string( i );
				mine.emplace_back( CUtlSymbolHandle( own.c_str() ), own );
				std::string common = "common_" + std::to_string( i );
				shared[size_t( t )].push_back( CUtlSymbolHandle( common.c_str() ).Id() );
				// Read back an earlier one while others write.
				const auto &check = mine[size_t( i / 2 )];
				if ( !( check.first == check.second.c_str() ) )
					failed = true;
			}
			for ( const auto &m : mine )
				if ( strcmp( m.first.Text(), m.second.c_str() ) != 0 )
					failed = true;
		} );
	}
	for ( std::thread &th : threads )
		th.join();
	// Every thread got the same symbol for each shared string.
	for ( int t = 1; t < nThreads; ++t )
		if ( shared[size_t( t )] != shared[0] )
			failed = true;
	*pbOk = !failed;
}
} // namespace

TEST( UtlSymbolHandle, ConcurrentAddsAndLookupsAgree )
{
	bool ok = false;
	RunConcurrentTableUse( 8, 1500, &ok );
	EXPECT_TRUE( ok );
}

// In a new process the table does not exist yet, so the threads race to build it.
TEST( UtlSymbolHandleDeathTest, FirstUseFromManyThreadsBuildsOneTable )
{
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	EXPECT_EXIT(
		{
			bool ok = false;
			RunConcurrentTableUse( 16, 200, &ok );
			CUtlSymbolRegistry *pTable = CUtlSymbolHandle::Table();
			// 16 * 200 own strings and 200 shared ones: nothing was lost to a second table.
			fprintf( stderr, "ok=%d strings=%d\n", int( ok ), pTable ? pTable->GetNumStrings() : -1 );
			exit( 0 );
		},
		::testing::ExitedWithCode( 0 ), "ok=1 strings=3400" );
}

// Static objects destroyed after the table at unload may still ask for symbols.
TEST( UtlSymbolHandleDeathTest, AfterDestructionSymbolsAreEmpty )
{
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	EXPECT_EXIT(
		{
			CUtlSymbolHandle before( "before" );
			CUtlSymbolHandle::DestroyTable();
			CUtlSymbolHandle after( "after" );
			fprintf( stderr, "table=%p valid=%d text='%s'\n", (void *)CUtlSymbolHandle::Table(), int( after.IsValid() ),
				before.Text() );
			exit( 0 );
		},
		::testing::ExitedWithCode( 0 ), "table=\\(nil\\) valid=0 text=''" );
}
