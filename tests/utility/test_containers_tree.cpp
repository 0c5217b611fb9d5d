// The red-black sorted tree with 16-bit node indices, and the keyed map over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "utlkeyedmap.h"
#include "utlsortedtree.h"

namespace
{
// Drives the sorted tree and the keyed map with seeded random and sequential operations, and
// compares the outcome with a std::multiset or std::multimap given the same values. CheckTree does
// the comparing for the tree: it calls CheckSubtree to verify links, colours and black heights
// from the root down, then walks the nodes in both directions. Node indices returned by Insert
// serve as handles, so the tests keep them in vectors to remove nodes later. A child process
// covers the one case that ends the program, running out of indices.
bool IntLess( const int &a, const int &b )
{
	return a < b;
}

typedef CUtlSortedTree<int> IntTree_t;

// Checks the tree's links and the red-black rules; answers the black height.
int CheckSubtree( const IntTree_t &tree, uint16_t i, uint16_t parent, int &nNodes )
{
	// A missing child counts as a black leaf of height 1, so a black node without children answers
	// 2 and a red one answers 1.
	if ( i == IntTree_t::InvalidIndex() )
		return 1;
	++nNodes;
	EXPECT_TRUE( tree.IsValidIndex( i ) );
	EXPECT_EQ( tree.Parent( i ), parent );
	uint16_t l = tree.LeftChild( i ), r = tree.RightChild( i );
	if ( tree.IsRed( i ) )
	{
		// The child may be InvalidIndex here, so this relies on IsRed answering false for a
		// missing child.
		EXPECT_FALSE( tree.IsRed( l ) ) << "red node " << i << " has a red left child";
		EXPECT_FALSE( tree.IsRed( r ) ) << "red node " << i << " has a red right child";
	}
	if ( l != IntTree_t::InvalidIndex() )
	{
		// Phrased as "not less" because equal values may sit on either side of a node once the
		// tree has rebalanced.
		EXPECT_FALSE( tree[i] < tree[l] );
	}
	if ( r != IntTree_t::InvalidIndex() )
	{
		EXPECT_FALSE( tree[r] < tree[i] );
	}
	int hl = CheckSubtree( tree, l, i, nNodes );
	int hr = CheckSubtree( tree, r, i, nNodes );
	EXPECT_EQ( hl, hr ) << "black heights differ below " << i;
	return hl + ( tree.IsRed( i ) ? 0 : 1 );
}

void CheckTree( const IntTree_t &tree, const std::multiset<int> &expected )
{
	if ( tree.Root() != IntTree_t::InvalidIndex() )
	{
		EXPECT_FALSE( tree.IsRed( tree.Root() ) );
	}
	int nNodes = 0;
	// The root is checked against InvalidIndex as its parent, so a stale parent link left by a
	// rotation at the top is caught.
	CheckSubtree( tree, tree.Root(), IntTree_t::InvalidIndex(), nNodes );
	// Nodes reached from the root must match the tree's own count; a node lost from the links
	// would otherwise go unnoticed.
	EXPECT_EQ( nNodes, tree.Count() );
	EXPECT_EQ( size_t( tree.Count() ), expected.size() );
	std::vector<int> inorder;
	for ( uint16_t i = tree.FirstInorder(); i != IntTree_t::InvalidIndex(); i = tree.NextInorder( i ) )
		inorder.push_back( tree[i] );
	EXPECT_EQ( inorder, std::vector<int>( expected.begin(), expected.end() ) );
	std::vector<int> backwards;
	// The backward walk uses PrevInorder, which follows the links in the opposite direction, so it
	// is compared separately.
	for ( uint16_t i = tree.LastInorder(); i != IntTree_t::InvalidIndex(); i = tree.PrevInorder( i ) )
		backwards.push_back( tree[i] );
	std::reverse( backwards.begin(), backwards.end() );
	EXPECT_EQ( backwards, inorder );
}

TEST( SortedTree, RedBlackRulesHoldAfterRandomInsertsAndRemovals )
{
	std::mt19937 rng( 12345 );
	IntTree_t tree( 0, 0, IntLess );
	std::multiset<int> expected;
	std::vector<uint16_t> live;
	for ( int step = 0; step < 6000; ++step )
	{
		// Insertion is forced while nothing is live, which also keeps the modulo below from
		// dividing by zero. At 60 to 40 the tree grows to roughly 1200 nodes over 6000 steps.
		bool bInsert = live.empty() || rng() % 100 < 60;
		if ( bInsert )
		{
			int v = int( rng() % 500 );   // plenty of duplicates
			live.push_back( tree.Insert( v ) );
			expected.insert( v );
		}
		else
		{
			size_t k = rng() % live.size();
			uint16_t i = live[k];
			// Erasing through an iterator takes out one copy; erasing by value would drop all
			// duplicates. The value must be read before RemoveAt gives up the node.
			expected.erase( expected.find( tree[i] ) );
			tree.RemoveAt( i );
			EXPECT_FALSE( tree.IsValidIndex( i ) );
			live[k] = live.back();
			live.pop_back();
		}
		if ( step % 97 == 0 )
			CheckTree( tree, expected );
	}
	CheckTree( tree, expected );

	// Find answers a node holding the value, or none.
	for ( int v = 0; v < 500; ++v )
	{
		uint16_t i = tree.Find( v );
		if ( expected.count( v ) )
		{
			ASSERT_NE( i, IntTree_t::InvalidIndex() );
			// With duplicates any matching node will do, so the value is compared and not the
			// index.
			EXPECT_EQ( tree[i], v );
		}
		else
		{
			EXPECT_EQ( i, IntTree_t::InvalidIndex() );
		}
	}

	// Removing everything, in random order, keeps the rules at each step.
	std::shuffle( live.begin(), live.end(), rng );
	for ( size_t k = 0; k < live.size(); ++k )
	{
		expected.erase( expected.find( tree[live[k]] ) );
		tree.RemoveAt( live[k] );
		if ( k % 50 == 0 )
			CheckTree( tree, expected );
	}
	CheckTree( tree, expected );
	EXPECT_EQ( tree.Root(), IntTree_t::InvalidIndex() );
}

TEST( SortedTree, SequentialInsertsStayBalanced )
{
	IntTree_t tree( 0, 0, IntLess );
	std::multiset<int> expected;
	// Ascending values are the worst case for a tree that does not rebalance: it would become a
	// chain 4096 deep.
	for ( int i = 0; i < 4096; ++i )
	{
		tree.Insert( i );
		expected.insert( i );
	}
	CheckTree( tree, expected );
	// Depth of a red-black tree of n nodes is at most 2 log2(n + 1).
	int nMaxDepth = 0;
	// Nothing was removed, so each index below MaxElement is a live node whose parents can be
	// followed.
	for ( uint16_t i = 0; i < tree.MaxElement(); ++i )
	{
		int d = 0;
		for ( uint16_t p = i; p != IntTree_t::InvalidIndex(); p = tree.Parent( p ) )
			++d;
		nMaxDepth = std::max( nMaxDepth, d );
	}
	// For 4096 nodes, 2 * log2(4097) is just over 24, and d counts nodes, the root included.
	EXPECT_LE( nMaxDepth, 24 );
}

TEST( SortedTree, FreeNodesAreReusedAndReleaseAllKeepsTheStorage )
{
	IntTree_t tree( 0, 4, IntLess );
	uint16_t a = tree.Insert( 5 );
	uint16_t b = tree.Insert( 3 );
	uint16_t c = tree.Insert( 8 );
	EXPECT_EQ( a, 0 );
	EXPECT_EQ( b, 1 );
	EXPECT_EQ( c, 2 );
	tree.RemoveAt( b );
	EXPECT_EQ( tree.Successor( b ), IntTree_t::InvalidIndex() );   // a free node has no successor
	EXPECT_EQ( tree.Insert( 1 ), b );
	// The tree now holds 1 at b, 5 at a and 8 at c, so b is followed by a and c is last.
	EXPECT_EQ( tree.Successor( b ), a );
	EXPECT_EQ( tree.Successor( c ), IntTree_t::InvalidIndex() );
	EXPECT_EQ( tree.Successor( 1000 ), IntTree_t::InvalidIndex() );

	int nAllocated = tree.Memory().NumAllocated();
	tree.ReleaseAllNodes();
	EXPECT_EQ( tree.Count(), 0 );
	EXPECT_EQ( tree.Root(), IntTree_t::InvalidIndex() );
	EXPECT_EQ( tree.Memory().NumAllocated(), nAllocated );
	for ( uint16_t i = 0; i < 3; ++i )
		EXPECT_FALSE( tree.IsValidIndex( i ) );
	// A set is compared because the order in which released nodes are handed out again is not part
	// of the contract; only that indices 0 to 2 return and MaxElement stays 3.
	std::set<uint16_t> reused = { tree.Insert( 1 ), tree.Insert( 2 ), tree.Insert( 3 ) };
	EXPECT_EQ( reused, ( std::set<uint16_t>{ 0, 1, 2 } ) );
	EXPECT_EQ( tree.MaxElement(), 3 );
	tree.Purge();
	EXPECT_EQ( tree.Memory().NumAllocated(), 0 );
	EXPECT_EQ( tree.Insert( 9 ), 0 );
}

TEST( SortedTree, HoldsExactly65535Nodes )
{
	IntTree_t tree( 0, 0, IntLess );
	// The last index handed out is 65534, which leaves 0xFFFF unused.
	for ( int i = 0; i < 65535; ++i )
		ASSERT_EQ( tree.Insert( i ), uint16_t( i ) );
	EXPECT_EQ( tree.Count(), 65535 );
	// With a node freed, the next insertion reuses it rather than touching 0xFFFF.
	tree.RemoveAt( 1234 );
	EXPECT_EQ( tree.Insert( -1 ), 1234 );
	EXPECT_EQ( tree[tree.FirstInorder()], -1 );
}

void InsertTheNode65536()
{
	IntTree_t tree( 0, 0, IntLess );
	for ( int i = 0; i < 65535; ++i )
		tree.Insert( i );
	// This line in the child's output proves that the first 65535 insertions succeeded and that
	// the exit came from the one after.
	fprintf( stderr, "65535 fit\n" );
	tree.Insert( 65535 );
}

using SortedTreeDeathTest = ::testing::Test;
TEST_F( SortedTreeDeathTest, The65536thNodeIsFatal )
{
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	EXPECT_EXIT( InsertTheNode65536(), ::testing::ExitedWithCode( 1 ),
		"65535 fit\n(.|\n)*CUtlSortedTree overflow! \\(exhausted index range\\)" );
}

// ---- keyed map ----

bool SignedLess( const int64_t &a, const int64_t &b )
{
	return a < b;
}

TEST( KeyedMap, FindInsertRemoveWithSignedKeys )
{
	CUtlKeyedMap<int64_t, int> map( SignedLess );
	std::mt19937_64 rng( 7 );
	std::multimap<int64_t, int> expected;
	std::vector<uint16_t> handles;
	for ( int i = 0; i < 2000; ++i )
	{
		// Keys lie in -150 to 149, and each third one is shifted down by 2^40. Cutting keys to 32
		// bits would lose that shift, and comparing them unsigned would misplace the negative
		// ones.
		int64_t key = int64_t( rng() % 300 ) - 150 - ( i % 3 == 0 ? ( int64_t( 1 ) << 40 ) : 0 );
		handles.push_back( map.Insert( key, i ) );
		expected.emplace( key, i );
	}
	EXPECT_EQ( map.Count(), 2000 );   // duplicates are separate nodes
	for ( const auto &kv : expected )
	{
		uint16_t h = map.Find( kv.first );
		ASSERT_NE( h, map.InvalidIndex() );
		EXPECT_EQ( map.Key( h ), kv.first );
	}
	EXPECT_EQ( map.Find( int64_t( 1 ) << 50 ), map.InvalidIndex() );

	// In-order iteration is sorted by the key.
	int64_t previous = INT64_MIN;
	int n = 0;
	for ( uint16_t h = map.FirstInorder(); h != map.InvalidIndex(); h = map.NextInorder( h ) )
	{
		EXPECT_GE( map.Key( h ), previous );
		previous = map.Key( h );
		++n;
	}
	EXPECT_EQ( n, 2000 );

	for ( size_t i = 0; i < handles.size(); i += 2 )
		map.RemoveAt( handles[i] );
	EXPECT_EQ( map.Count(), 1000 );
	// The odd handles must still reach their own values, so removing a node may not move the
	// others.
	for ( size_t i = 1; i < handles.size(); i += 2 )
		EXPECT_EQ( map[handles[i]], int( i ) );
	// Iterating by index visits exactly the nodes in use.
	int nValid = 0;
	for ( int i = 0; i < map.MaxElement(); ++i )
		nValid += map.IsValidIndex( uint16_t( i ) );
	EXPECT_EQ( nValid, 1000 );

	map.RemoveAll();
	EXPECT_EQ( map.Count(), 0 );
	EXPECT_EQ( map.Find( 0 ), map.InvalidIndex() );
}

TEST( KeyedMap, UnsignedHashesOrderedUnsigned )
{
	CUtlKeyedMap<uint32_t, const char *> map;   // operator< by default
	map.Insert( 0xFFFFFFF0u, "high" );
	map.Insert( 1u, "low" );
	// A signed comparison would put this key and 0xFFFFFFF0 before 1.
	map.Insert( 0x80000000u, "middle" );
	uint16_t h = map.FirstInorder();
	EXPECT_STREQ( map[h], "low" );
	h = map.NextInorder( h );
	EXPECT_STREQ( map[h], "middle" );
	h = map.NextInorder( h );
	EXPECT_STREQ( map[h], "high" );
	EXPECT_TRUE( map.Remove( 0x80000000u ) );
	EXPECT_FALSE( map.Remove( 0x80000000u ) );
	map.Purge();
	EXPECT_EQ( map.Count(), 0 );
}
} // namespace
