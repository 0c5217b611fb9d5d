// The index-linked red-black tree and the keyed map over it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/plin0_testing.h"
#include "plin1/utlkeyedmap.h"
#include "plin1/utlsortedtree.h"

namespace
{
struct Item_t
{
	int m_nKey;
	int m_nSerial;   // insertion order, to see where equal keys land
};

// Compares keys alone, so items with different serials count as equal. Lookups can pass any
// serial, and the serial stays free to show the order among equals.
bool ItemLess( const Item_t &a, const Item_t &b )
{
	return a.m_nKey < b.m_nKey;
}

typedef CUtlSortedTree<Item_t> ItemTree_t;

// Walks the subtree below i: checks links, ordering against the bounds, the
// red rule; answers the black height (the missing leaf counts as one).
int CheckSubtree( const ItemTree_t &tree, uint16_t i, uint16_t parent, const Item_t *pLow, const Item_t *pHigh, int *pNodes,
	std::string *pError )
{
	// An absent child ends the recursion. Its height of 1 keeps valid answers above zero, so -1
	// can stand for an error.
	if ( i == ItemTree_t::InvalidIndex() )
		return 1;
	// Checked before anything else is read through i, since a bad link could point at a free slot
	// or outside the storage.
	if ( !tree.IsValidIndex( i ) )
	{
		*pError = "link to a node not in use: " + std::to_string( i );
		return -1;
	}
	// The running count is shared by the whole walk, so a cycle among the links ends as soon as it
	// passes Count() rather than recursing forever.
	if ( ++*pNodes > tree.Count() )
	{
		*pError = "more nodes reachable than counted (a cycle?)";
		return -1;
	}
	if ( tree.Parent( i ) != parent )
	{
		*pError = "wrong parent link at " + std::to_string( i );
		return -1;
	}
	const Item_t &e = tree.Element( i );
	// The bounds are inclusive: equal keys are allowed, and rotations can leave one on either side
	// of its twin.
	if ( ( pLow && e.m_nKey < pLow->m_nKey ) || ( pHigh && e.m_nKey > pHigh->m_nKey ) )
	{
		*pError = "order broken at " + std::to_string( i );
		return -1;
	}
	// A child may be missing here, so IsRed is also asked about InvalidIndex() and must not answer
	// true for it, or red leaves would be rejected.
	if ( tree.IsRed( i ) && ( tree.IsRed( tree.LeftChild( i ) ) || tree.IsRed( tree.RightChild( i ) ) ) )
	{
		*pError = "red node with a red child at " + std::to_string( i );
		return -1;
	}
	// The node becomes the upper bound on its left and the lower bound on its right. Below 5 with
	// a left child 3, the right subtree of 3 is held between 3 and 5, which a comparison of parent
	// and child alone would not check.
	int left = CheckSubtree( tree, tree.LeftChild( i ), i, pLow, &e, pNodes, pError );
	if ( left < 0 )
		return -1;
	int right = CheckSubtree( tree, tree.RightChild( i ), i, &e, pHigh, pNodes, pError );
	if ( right < 0 )
		return -1;
	if ( left != right )
	{
		*pError = "black heights differ below " + std::to_string( i );
		return -1;
	}
	// A black node adds one and a red node nothing: a lone black node answers 2, a lone red one 1.
	return left + ( tree.IsRed( i ) ? 0 : 1 );
}

// Every red-black rule, the links, the count, and that every allocated node is
// either in the tree or on the free list.
::testing::AssertionResult IsSoundTree( const ItemTree_t &tree )
{
	std::string error;
	int nodes = 0;
	if ( tree.Root() != ItemTree_t::InvalidIndex() && !tree.IsBlack( tree.Root() ) )
		return ::testing::AssertionFailure() << "red root";
	if ( CheckSubtree( tree, tree.Root(), ItemTree_t::InvalidIndex(), nullptr, nullptr, &nodes, &error ) < 0 )
		return ::testing::AssertionFailure() << error;
	// Too many nodes were caught during the walk, so a difference here means that counted nodes
	// can't be reached from the root.
	if ( nodes != tree.Count() )
		return ::testing::AssertionFailure() << nodes << " nodes reachable, " << tree.Count() << " counted";

	int used = 0;
	// A tree that never handed out a node answers InvalidIndex(), 65535 as a number. Mapping it to
	// -1 makes the loop below run zero times.
	int last = tree.LastAllocated() == ItemTree_t::InvalidIndex() ? -1 : tree.LastAllocated();
	for ( int i = 0; i <= last; ++i )
		used += tree.IsValidIndex( uint16_t( i ) ) ? 1 : 0;
	// A slot still marked as in use after its node was unlinked shows up here, although the walk
	// from the root can't see it.
	if ( used != tree.Count() )
		return ::testing::AssertionFailure() << used << " nodes in use, " << tree.Count() << " in the tree";
	return ::testing::AssertionSuccess();
}

// Follows Successor from the first node until it answers InvalidIndex(), so it tests the iteration
// as well as the order.
std::vector<int> InorderKeys( const ItemTree_t &tree )
{
	std::vector<int> keys;
	for ( uint16_t i = tree.FirstInorder(); i != ItemTree_t::InvalidIndex(); i = tree.Successor( i ) )
		keys.push_back( tree.Element( i ).m_nKey );
	return keys;
}
} // namespace

// Random inserts and removals against a multiset model: after every step the
// tree keeps the red-black rules and holds the model's keys in order.
TEST( UtlSortedTree, StaysBalancedAndOrderedUnderRandomInsertsAndRemovals )
{
	struct Case_t
	{
		uint32_t seed;
		int steps;
		int keyRange;   // small ranges give many equal keys
		int insertPercent;
	};
	const Case_t cases[] = {
		{ 1, 3000, 50, 60 },
		{ 2, 3000, 1000000, 60 },
		{ 42, 4000, 8, 55 },
		{ 1234, 2000, 300, 80 },
		{ 0xC0FFEE, 5000, 2000, 50 },
		{ 77, 3000, 3, 50 },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( "seed " + std::to_string( c.seed ) );
		std::mt19937 rng( c.seed );
		// The arguments are the grow size, the number of nodes to allocate at once and the
		// comparison. 0 and 0 start without storage and grow by doubling.
		ItemTree_t tree( 0, 0, ItemLess );
		std::multiset<int> model;
		// Holds the indices that Insert answered. They are used much later, so the test depends on
		// an index naming the same element until that element is removed, whatever happens to
		// other nodes.
		std::vector<uint16_t> live;
		for ( int step = 0; step < c.steps; ++step )
		{
			// An empty tree forces an insert, which also keeps the modulo by live.size() below
			// from dividing by zero.
			if ( live.empty() || int( rng() % 100 ) < c.insertPercent )
			{
				Item_t item = { int( rng() % uint32_t( c.keyRange ) ), step };
				live.push_back( tree.Insert( item ) );
				model.insert( item.m_nKey );
			}
			else
			{
				size_t pick = rng() % live.size();
				uint16_t node = live[pick];
				// Erasing through the iterator takes out one copy; erasing by key would drop all
				// equal keys from the model. The key has to be read before RemoveAt frees the
				// node.
				model.erase( model.find( tree.Element( node ).m_nKey ) );
				tree.RemoveAt( node );
				// The last entry fills the gap, since the order of live carries no meaning.
				live[pick] = live.back();
				live.pop_back();
			}
			// The full checks visit the whole tree, so they run at steps 0, 97, 194 and so on, and
			// at the last step.
			if ( step % 97 == 0 || step == c.steps - 1 )
			{
				ASSERT_TRUE( IsSoundTree( tree ) ) << "after step " << step;
				ASSERT_EQ( InorderKeys( tree ), std::vector<int>( model.begin(), model.end() ) );
			}
		}
		// Empty it completely, in random order.
		while ( !live.empty() )
		{
			size_t pick = rng() % live.size();
			tree.RemoveAt( live[pick] );
			live[pick] = live.back();
			live.pop_back();
		}
		EXPECT_TRUE( IsSoundTree( tree ) );
		EXPECT_EQ( tree.Count(), 0 );
		EXPECT_EQ( tree.Root(), ItemTree_t::InvalidIndex() );
	}
}

// Ascending and descending runs are the inputs that unbalance a plain search tree.
TEST( UtlSortedTree, SortedInputKeepsLogarithmicHeight )
{
	// With direction 1 the keys run 0, 1, 2 and up, with -1 they run 0, -1, -2 and down, so each
	// pass keeps adding at one end of the tree.
	for ( int direction : { 1, -1 } )
	{
		ItemTree_t tree( 0, 0, ItemLess );
		for ( int i = 0; i < 4095; ++i )
			tree.Insert( { direction * i, i } );
		ASSERT_TRUE( IsSoundTree( tree ) );
		int maxDepth = 0;
		for ( uint16_t i = tree.FirstInorder(); i != ItemTree_t::InvalidIndex(); i = tree.Successor( i ) )
		{
			int depth = 0;
			// Counts the nodes on the way up to the root, both ends included, so the root itself
			// has depth 1.
			for ( uint16_t p = i; p != ItemTree_t::InvalidIndex(); p = tree.Parent( p ) )
				++depth;
			maxDepth = std::max( maxDepth, depth );
		}
		// A red-black tree of n nodes is at most 2 log2(n + 1) deep.
		EXPECT_LE( maxDepth, 24 );
	}
}

TEST( UtlSortedTree, LookupFindsTheElementAndEqualKeysFollowInInsertionOrder )
{
	ItemTree_t tree( 0, 0, ItemLess );
	const int keys[] = { 5, 3, 8, 5, 1, 5, 9, 3 };
	for ( int i = 0; i < int( ARRAYSIZE( keys ) ); ++i )
		tree.Insert( { keys[i], i } );

	uint16_t found = tree.Lookup( Item_t{ 8, -1 } );
	ASSERT_TRUE( tree.IsValidIndex( found ) );
	EXPECT_EQ( tree.Element( found ).m_nSerial, 2 );
	EXPECT_EQ( tree.Lookup( Item_t{ 4, -1 } ), ItemTree_t::InvalidIndex() );
	// Three elements have key 5. Only the key is checked, so which of them Lookup answers is left
	// open.
	EXPECT_EQ( tree.Element( tree.Lookup( Item_t{ 5, -1 } ) ).m_nKey, 5 );

	// Key 5 was inserted at positions 0, 3 and 5, and an in-order walk must meet them in that
	// order: a new equal key goes after those already there.
	std::vector<int> serialsOfFive;
	for ( uint16_t i = tree.FirstInorder(); i != ItemTree_t::InvalidIndex(); i = tree.Successor( i ) )
		if ( tree.Element( i ).m_nKey == 5 )
			serialsOfFive.push_back( tree.Element( i ).m_nSerial );
	EXPECT_EQ( serialsOfFive, ( std::vector<int>{ 0, 3, 5 } ) );
}

TEST( UtlSortedTree, SuccessorOfAFreeOrOutOfRangeIndexIsNone )
{
	ItemTree_t tree( 0, 0, ItemLess );
	uint16_t a = tree.Insert( { 1, 0 } );
	uint16_t b = tree.Insert( { 2, 1 } );
	uint16_t c = tree.Insert( { 3, 2 } );
	EXPECT_EQ( tree.Successor( a ), b );
	EXPECT_EQ( tree.Successor( c ), ItemTree_t::InvalidIndex() );
	tree.RemoveAt( b );
	EXPECT_FALSE( tree.IsValidIndex( b ) );
	// A removed index must answer none instead of following links left in its slot, while the walk
	// from a now goes straight to c.
	EXPECT_EQ( tree.Successor( b ), ItemTree_t::InvalidIndex() );
	EXPECT_EQ( tree.Successor( a ), c );
	// This index lies beyond the storage, so Successor has to check the range before it reads the
	// node.
	EXPECT_EQ( tree.Successor( uint16_t( tree.NumAllocated() + 5 ) ), ItemTree_t::InvalidIndex() );
	EXPECT_EQ( tree.Successor( ItemTree_t::InvalidIndex() ), ItemTree_t::InvalidIndex() );
}

// Released nodes are reused before the storage grows; a purge starts numbering at 0 again.
TEST( UtlSortedTree, ReleasedNodesAreReusedAndPurgeRestartsNumbering )
{
	ItemTree_t tree( 0, 16, ItemLess );
	EXPECT_EQ( tree.NumAllocated(), 16 );   // exactly the nodes asked for
	std::set<uint16_t> first;
	for ( int i = 0; i < 10; ++i )
		first.insert( tree.Insert( { i, i } ) );
	EXPECT_EQ( *first.begin(), 0 );
	EXPECT_EQ( *first.rbegin(), 9 );

	tree.ReleaseAllNodes();
	EXPECT_EQ( tree.Count(), 0 );
	EXPECT_EQ( tree.Root(), ItemTree_t::InvalidIndex() );
	// The slots still exist after ReleaseAllNodes, but each one has to be marked free, or stale
	// indices would pass as valid.
	for ( uint16_t i : first )
		EXPECT_FALSE( tree.IsValidIndex( i ) );
	EXPECT_TRUE( IsSoundTree( tree ) );

	// The second round inserts other keys in falling order. Sets are compared because the same ten
	// slots must come back, in whatever order the free list gives them.
	std::set<uint16_t> second;
	for ( int i = 0; i < 10; ++i )
		second.insert( tree.Insert( { 100 - i, i } ) );
	EXPECT_EQ( second, first );
	// The highest slot ever used is still 9: nothing new was taken from the storage while released
	// nodes were at hand.
	EXPECT_EQ( tree.LastAllocated(), 9 );
	EXPECT_TRUE( IsSoundTree( tree ) );

	tree.Purge();
	EXPECT_EQ( tree.NumAllocated(), 0 );
	EXPECT_EQ( tree.LastAllocated(), ItemTree_t::InvalidIndex() );
	// Purge has to forget the free list along with the storage, or this insert would get an index
	// into memory already given back.
	EXPECT_EQ( tree.Insert( { 7, 0 } ), 0 );
	EXPECT_EQ( tree.Insert( { 8, 0 } ), 1 );
}

TEST( UtlSortedTree, StorageFollowsTheGrowthRuleUpToTheIndexRange )
{
	// Grow size 0 doubles from about 32 bytes (16-byte nodes: 2, then 4, 8, ...).
	ItemTree_t doubling( 0, 0, ItemLess );
	// 32 / 16 = 2 nodes at first; the third insert no longer fits and doubles that to 4.
	doubling.Insert( { 0, 0 } );
	EXPECT_EQ( doubling.NumAllocated(), 2 );
	for ( int i = 1; i < 3; ++i )
		doubling.Insert( { i, i } );
	EXPECT_EQ( doubling.NumAllocated(), 4 );

	ItemTree_t stepped( 100, 0, ItemLess );
	stepped.Insert( { 0, 0 } );
	EXPECT_EQ( stepped.NumAllocated(), 100 );

	// Doubling would pass 65535 entries: the storage stops at the index range.
	CUtlSortedTree<uint16_t> full( 0, 0, []( const uint16_t &a, const uint16_t &b ) { return a < b; } );
	for ( int i = 0; i < UTLSORTEDTREE_MAX_NODES; ++i )
		full.Insert( uint16_t( i ) );
	// Indices are 16 bits wide and 0xFFFF is reserved, so 65535 nodes with indices 0 to 65534 are
	// the most a tree can hold.
	EXPECT_EQ( full.NumAllocated(), UTLSORTEDTREE_MAX_NODES );
	EXPECT_EQ( full.Count(), UTLSORTEDTREE_MAX_NODES );
	EXPECT_EQ( full.LastAllocated(), 65534 );
	EXPECT_EQ( full.Element( full.Lookup( uint16_t( 65534 ) ) ), 65534 );

	// A full tree still takes nodes from its free list.
	full.RemoveAt( full.Lookup( uint16_t( 1000 ) ) );
	uint16_t reused = full.Insert( uint16_t( 1000 ) );
	EXPECT_NE( reused, ItemTree_t::InvalidIndex() );
	EXPECT_EQ( full.Count(), UTLSORTEDTREE_MAX_NODES );
}

// 0xFFFF means "no node": the tree must stop before handing it out.
TEST( UtlSortedTreeDeathTest, The65536thNodeIsFatal )
{
	EXPECT_EXIT(
		{
			CUtlSortedTree<uint16_t> tree( 0, 0, []( const uint16_t &a, const uint16_t &b ) { return a < b; } );
			for ( int i = 0; i <= UTLSORTEDTREE_MAX_NODES; ++i )
				tree.Insert( uint16_t( i ) );
		},
		::testing::ExitedWithCode( 1 ), "CUtlSortedTree overflow! \\(exhausted index range" );
}

namespace
{
// Compares directly instead of looking at the sign of a difference, which would overflow for pairs
// such as INT64_MIN and 1.
bool Int64Less( const int64_t &a, const int64_t &b )
{
	return a < b;
}
// The comparison must stay unsigned: read as signed, 0x80000000 and 0xFFFFFFFF would be negative
// and sort before 1.
bool UInt32Less( const uint32_t &a, const uint32_t &b )
{
	return a < b;
}
} // namespace

TEST( UtlKeyedMap, SignedIdsAndUnsignedHashesKeepTheirOrderAndDuplicates )
{
	CUtlKeyedMap<int64_t, int> ids( Int64Less );
	// Chosen to expose narrowing and sign errors: 0x100000000 cut to 32 bits would equal 0, and
	// the two ends of the range must come first and last. Each value is the position of its key in
	// this list.
	const int64_t idKeys[] = { 5, -1, INT64_MIN, INT64_MAX, 0, -1, 0x100000000ll };
	for ( int i = 0; i < int( ARRAYSIZE( idKeys ) ); ++i )
		ids.Insert( idKeys[i], i );
	EXPECT_EQ( ids.Count(), 7 );   // the second -1 is a node of its own
	std::vector<int64_t> inorder;
	std::vector<int> valuesOfMinusOne;
	for ( uint16_t i = ids.FirstInorder(); i != ids.InvalidIndex(); i = ids.NextInorder( i ) )
	{
		inorder.push_back( ids.Key( i ) );
		if ( ids.Key( i ) == -1 )
			valuesOfMinusOne.push_back( ids[i] );
	}
	EXPECT_EQ( inorder, ( std::vector<int64_t>{ INT64_MIN, -1, -1, 0, 5, 0x100000000ll, INT64_MAX } ) );
	EXPECT_EQ( valuesOfMinusOne, ( std::vector<int>{ 1, 5 } ) );
	// The subscript takes the node index that Find answers, not a key.
	EXPECT_EQ( ids[ids.Find( INT64_MIN )], 2 );
	EXPECT_EQ( ids[ids.Find( 0x100000000ll )], 6 );
	EXPECT_EQ( ids.Find( 6 ), ids.InvalidIndex() );

	CUtlKeyedMap<uint32_t, int> hashes( UInt32Less );
	hashes.Insert( 0xFFFFFFFFu, 0 );
	hashes.Insert( 1u, 1 );
	hashes.Insert( 0x80000000u, 2 );
	std::vector<uint32_t> hashOrder;
	for ( uint16_t i = hashes.FirstInorder(); i != hashes.InvalidIndex(); i = hashes.NextInorder( i ) )
		hashOrder.push_back( hashes.Key( i ) );
	EXPECT_EQ( hashOrder, ( std::vector<uint32_t>{ 1u, 0x80000000u, 0xFFFFFFFFu } ) );
	EXPECT_EQ( hashes[hashes.Find( 0x80000000u )], 2 );
	EXPECT_EQ( hashes.Find( 0u ), hashes.InvalidIndex() );
}

TEST( UtlKeyedMap, RemoveAllKeepsTheStorageAndPurgeFreesIt )
{
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	{
		CUtlKeyedMap<int64_t, int> map( Int64Less );
		for ( int i = 0; i < 100; ++i )
			map.Insert( i * 7 % 100, i );
		int allocated = map.Tree().NumAllocated();
		map.RemoveAll();
		EXPECT_EQ( map.Count(), 0 );
		EXPECT_EQ( map.Find( 7 ), map.InvalidIndex() );
		EXPECT_EQ( map.Tree().NumAllocated(), allocated );
		for ( int i = 0; i < 100; ++i )
			map.Insert( i, i );
		EXPECT_EQ( map.Tree().NumAllocated(), allocated );   // all from the free list
		EXPECT_EQ( map[map.Find( 42 )], 42 );

		map.Purge();
		EXPECT_EQ( map.Count(), 0 );
		EXPECT_EQ( map.Tree().NumAllocated(), 0 );
		// After Purge the first node has index 0 again, whereas after RemoveAll inserts draw on
		// the released nodes.
		EXPECT_EQ( map.Insert( 3, 3 ), 0 );
	}
	// Checked outside the scope, so it covers the map's destructor freeing the storage that the
	// last insert allocated.
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
}
