// The index-linked list over growable and over fixed memory, and block memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plin0/memalloc.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlblockmemory.h"
#include "plin1/utlfixedmemory.h"
#include "plin1/utllinkedlist.h"

namespace
{
// Takes the index type from the list, since it may be int, unsigned short or an address-sized
// integer. The walk ends at InvalidIndex(), not at a count.
template <class LIST>
std::vector<int> Contents( const LIST &list )
{
	std::vector<int> v;
	for ( auto i = list.Head(); i != list.InvalidIndex(); i = list.Next( i ) )
		v.push_back( list[i] );
	return v;
}

// Follows the backward links from the tail and inserts at the front, so the result reads forwards.
// Equality with Contents() then shows that both link directions agree.
template <class LIST>
std::vector<int> ContentsBackwards( const LIST &list )
{
	std::vector<int> v;
	for ( auto i = list.Tail(); i != list.InvalidIndex(); i = list.Previous( i ) )
		v.insert( v.begin(), list[i] );
	return v;
}

template <class LIST>
class LinkedListTest : public ::testing::Test
{
};
// The same rules are run for a list with int indices, one with 16-bit indices and one over fixed
// memory, where the index is the element's address.
typedef ::testing::Types<CUtlLinkedList<int>, CUtlLinkedList<int, unsigned short>, CUtlFixedLinkedList<int>> ListTypes;
TYPED_TEST_SUITE( LinkedListTest, ListTypes );

TYPED_TEST( LinkedListTest, InsertLinkAndRemove )
{
	TypeParam list;
	EXPECT_EQ( list.Head(), list.InvalidIndex() );
	auto i2 = list.AddToTail( 2 );
	auto i1 = list.AddToHead( 1 );
	auto i4 = list.InsertBefore( list.InvalidIndex(), 4 );   // the invalid index means the tail
	auto i3 = list.InsertBefore( i4, 3 );
	list.InsertAfter( i4, 5 );
	EXPECT_EQ( Contents( list ), ( std::vector<int>{ 1, 2, 3, 4, 5 } ) );
	EXPECT_EQ( ContentsBackwards( list ), Contents( list ) );
	EXPECT_EQ( list.Count(), 5 );
	EXPECT_EQ( list.Find( 3 ), i3 );
	EXPECT_EQ( list.Find( 9 ), list.InvalidIndex() );

	// Takes out the head and a middle element, two different relinking cases.
	list.Remove( i1 );
	list.Remove( i3 );
	EXPECT_FALSE( list.IsValidIndex( i1 ) );
	EXPECT_TRUE( list.IsValidIndex( i2 ) );
	EXPECT_EQ( Contents( list ), ( std::vector<int>{ 2, 4, 5 } ) );
	EXPECT_EQ( ContentsBackwards( list ), Contents( list ) );

	// Freed slots are reused before new ones.
	auto a = list.AddToTail( 6 );
	auto b = list.AddToTail( 7 );
	// Either order of reuse is accepted; the rule tested is that the two freed indices come back
	// before any new one.
	EXPECT_TRUE( ( a == i1 && b == i3 ) || ( a == i3 && b == i1 ) );
	EXPECT_EQ( Contents( list ), ( std::vector<int>{ 2, 4, 5, 6, 7 } ) );

	// Allocated but unlinked elements are valid; linking puts them in place.
	auto c = list.Alloc();
	EXPECT_TRUE( list.IsValidIndex( c ) );
	// The element holds no agreed value yet, so it is set before it becomes part of the list.
	list[c] = 0;
	list.LinkToHead( c );
	// Unlinking keeps the element and its index, so i4 can be linked again elsewhere. The value 4
	// moves from the third place to the end.
	list.Unlink( i4 );
	list.LinkToTail( i4 );
	EXPECT_EQ( Contents( list ), ( std::vector<int>{ 0, 2, 5, 6, 7, 4 } ) );
	// Remove() done in two steps: Unlink takes the element out of the order and Free gives the
	// slot back, so the count drops from 6 to 5.
	list.Unlink( i4 );
	list.Free( i4 );
	EXPECT_EQ( list.Count(), 5 );

	list.RemoveAll();
	EXPECT_EQ( list.Count(), 0 );
	EXPECT_EQ( list.Head(), list.InvalidIndex() );
	EXPECT_EQ( list.Tail(), list.InvalidIndex() );
	// The emptied list must still accept elements and grow.
	for ( int i = 0; i < 100; ++i )
		list.AddToTail( i );
	EXPECT_EQ( list.Count(), 100 );
	EXPECT_EQ( Contents( list ).back(), 99 );
}

// The long strings keep their text on the heap, so a missed destructor would leave a live block
// behind. The scope makes the list's own destructor part of the check, as two long strings and a
// default-constructed one are still linked when it ends.
TEST( LinkedList, ElementsAreConstructedAndDestroyed )
{
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	{
		CUtlLinkedList<std::string> list;
		auto i = list.AddToTail( std::string( 100, 'a' ) );
		list.AddToTail( std::string( 200, 'b' ) );
		list.AddToHead();
		EXPECT_EQ( list[i].size(), 100u );
		list.Remove( i );
		list.AddToTail( std::string( 300, 'c' ) );
	}
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
}

// The source of a copy may be an element of the list itself, and the insertion may
// move the storage.
TEST( LinkedList, InsertsACopyOfItsOwnElementWhileGrowing )
{
	CUtlLinkedList<std::string> list;
	const std::string kText( 64, 'x' );
	list.AddToTail( kText );
	// Each round passes a reference into the list's own storage. If growth released the old
	// storage before the copy was made, the text would be lost. One starting element and 200
	// rounds of two give 401.
	for ( int i = 0; i < 200; ++i )
	{
		list.AddToTail( list[list.Head()] );
		list.AddToHead( list[list.Tail()] );
	}
	EXPECT_EQ( list.Count(), 401 );
	for ( auto i = list.Head(); i != list.InvalidIndex(); i = list.Next( i ) )
		ASSERT_EQ( list[i], kText );
}

// The index of an element in fixed memory is its address, so moving an element would invalidate
// both its index and the links of its neighbours.
TEST( LinkedList, FixedMemoryElementsNeverMove )
{
	CUtlFixedLinkedList<int> list;
	std::vector<int *> addresses;
	std::vector<intptr_t> indices;
	for ( int i = 0; i < 500; ++i )
	{
		intptr_t h = list.AddToTail( i );
		indices.push_back( h );
		addresses.push_back( &list[h] );
	}
	for ( int i = 0; i < 500; ++i )
	{
		EXPECT_EQ( &list[indices[size_t( i )]], addresses[size_t( i )] );
		EXPECT_EQ( reinterpret_cast<intptr_t>( addresses[size_t( i )] ), indices[size_t( i )] );
		EXPECT_EQ( *addresses[size_t( i )], i );
	}
	EXPECT_GE( list.Memory().NumAllocated(), 500 );
}

// Growth is rounded up to whole blocks of 10: asking for 5 gives 10 slots, and asking for 1 more
// gives 20.
TEST( FixedMemory, GrowsByBlocksAndWalksEverySlot )
{
	CUtlFixedMemory<int64_t> mem( 10 );
	mem.Grow( 5 );
	EXPECT_EQ( mem.NumAllocated(), 10 );
	mem.Grow( 1 );
	EXPECT_EQ( mem.NumAllocated(), 20 );
	int n = 0;
	for ( auto it = mem.First(); mem.IsValidIterator( it ); it = mem.Next( it ) )
	{
		// Indices are addresses here and cannot be counted through, so the walk uses an iterator
		// and turns it into an index at each step.
		intptr_t idx = mem.GetIndex( it );
		EXPECT_TRUE( mem.IsIdxValid( idx ) );
		mem[idx] = n++;
	}
	EXPECT_EQ( n, 20 );
	// Index 0 would be the null address, so it is never a valid slot.
	EXPECT_FALSE( mem.IsIdxValid( 0 ) );
	mem.Purge();
	EXPECT_EQ( mem.NumAllocated(), 0 );
	EXPECT_FALSE( mem.IsValidIterator( mem.First() ) );
}

TEST( BlockMemory, IndicesAddressBlocksAndElementsStayPut )
{
	CUtlBlockMemory<int> mem( 256 );
	EXPECT_EQ( mem.ElementsPerBlock(), 256 );
	EXPECT_EQ( mem.NumAllocated(), 0 );
	mem.Grow( 1 );
	EXPECT_EQ( mem.NumAllocated(), 256 );
	for ( int i = 0; i < 256; ++i )
		mem[i] = i;
	int *pFirst = &mem[0];
	int *pLast = &mem[255];
	// 1000 elements need four blocks of 256, hence 1024 slots.
	mem.EnsureCapacity( 1000 );
	EXPECT_EQ( mem.NumAllocated(), 1024 );
	EXPECT_EQ( mem.NumBlocks(), 4 );
	// Growth adds blocks and leaves the existing ones in place, so pointers taken earlier stay
	// good.
	EXPECT_EQ( &mem[0], pFirst );
	EXPECT_EQ( &mem[255], pLast );
	EXPECT_EQ( &mem[256] - &mem[256], 0 );
	for ( int i = 256; i < 1024; ++i )
		mem[i] = i;
	for ( int i = 0; i < 1024; ++i )
		ASSERT_EQ( mem[i], i );
	EXPECT_TRUE( mem.IsIdxValid( 1023 ) );
	EXPECT_FALSE( mem.IsIdxValid( 1024 ) );
	EXPECT_FALSE( mem.IsIdxValid( -1 ) );

	CUtlBlockMemory<int> odd( 100 );   // rounded up to a power of two
	EXPECT_EQ( odd.ElementsPerBlock(), 128 );
	CUtlBlockMemory<double> dflt;
	EXPECT_EQ( dflt.ElementsPerBlock(), 16 );

	// Large blocks: the index still splits into block and slot.
	CUtlBlockMemory<uint8_t> large( 65536 );
	EXPECT_EQ( large.ElementsPerBlock(), 65536 );
	// Two blocks are needed. Index 65535 is the last slot of the first block, 65536 is slot 0 of
	// the second, and 69999 is its slot 4463.
	large.EnsureCapacity( 70000 );
	EXPECT_EQ( large.NumBlocks(), 2 );
	large[65535] = 1;
	large[65536] = 2;
	large[69999] = 3;
	// Both differences stay within one block; the blocks are separate allocations, so subtracting
	// across them would mean nothing.
	EXPECT_EQ( &large[65535] - &large[0], 65535 );
	EXPECT_EQ( &large[69999] - &large[65536], 69999 - 65536 );
	EXPECT_EQ( large[65535] + large[65536] + large[69999], 6 );
}

// Adds 65535 elements, one fewer than the number of 16-bit values, and then one too many. The line
// printed in between proves that the failure came from the last insertion and not earlier.
void FillSixteenBitList()
{
	CUtlLinkedList<int, unsigned short> list;
	for ( int i = 0; i < 65535; ++i )
		list.AddToTail( i );
	fprintf( stderr, "65535 fit\n" );
	list.AddToTail( 0 );
}

// The first element is added before allocations of 4096 bytes or more begin to fail, so the list
// already works and it is a later growth that is refused.
template <class LIST>
void GrowWithoutMemory()
{
	LIST list;
	list.AddToTail( 1 );
	PlinTest_FailAllocationsOfAtLeast( 4096 );
	for ( int i = 0; i < 10000; ++i )
		list.AddToTail( i );
}

// The storage is static, so it outlives the list that borrows it. External fixed memory cannot
// grow, so the fifth element has nowhere to go.
void GrowPastFixedExternalMemory()
{
	static UtlLinkedListElem_t<int, int> s_Storage[4];
	CUtlLinkedList<int> list;
	list.Memory().SetExternalFixed( s_Storage, 4 );
	for ( int i = 0; i < 4; ++i )
		list.AddToTail( i );
	fprintf( stderr, "4 fit\n" );
	list.AddToTail( 4 );
}

// A request for 32767 elements is rounded up to 32 blocks of 1024, or 32768 slots. Their highest
// index, 32767, is the largest a short holds, so one more block cannot be addressed.
void GrowShortBlockMemoryPastItsRange()
{
	CUtlBlockMemory<char, short> mem( 1024 );
	mem.Grow( 32767 );   // 32 blocks: indices 0 to 32767
	fprintf( stderr, "32 blocks fit\n" );
	mem.Grow( 1 );
}

// With 256 slots present, a further 0x7FFFFFFF would exceed what an int index can count.
void GrowBlockMemoryPastItsRange()
{
	CUtlBlockMemory<char> mem( 256 );
	mem.Grow( 1 );
	mem.Grow( 0x7FFFFFFF );
}

// The threadsafe style starts the test program afresh for each death test instead of continuing
// from a plain fork, so the child does not inherit the state of other threads.
class ContainerDeathTest : public ::testing::Test
{
protected:
	void SetUp() override { GTEST_FLAG_SET( death_test_style, "threadsafe" ); }
};

// The (.|\n)* part lets other log lines appear between the marker and the fatal message.
TEST_F( ContainerDeathTest, LinkedListRunsOutOfIndices )
{
	EXPECT_EXIT( FillSixteenBitList(), ::testing::ExitedWithCode( 1 ),
		"65535 fit\n(.|\n)*CUtlLinkedList overflow! \\(exhausted index range\\)" );
}

// (A heap-backed list whose storage cannot grow meets the storage's own fatal error
// first; the list's message is for storage that stays the same size.)
TEST_F( ContainerDeathTest, LinkedListRunsOutOfMemory )
{
	EXPECT_EXIT( GrowPastFixedExternalMemory(), ::testing::ExitedWithCode( 1 ),
		"4 fit\n(.|\n)*CUtlLinkedList overflow! \\(exhausted memory allocator\\)" );
}

TEST_F( ContainerDeathTest, FixedMemoryRunsOutOfMemory )
{
	EXPECT_EXIT( GrowWithoutMemory<CUtlFixedLinkedList<int>>(), ::testing::ExitedWithCode( 1 ), "CUtlFixedMemory overflow!" );
}

// Covers the limit of a short index first and then that of an int index.
TEST_F( ContainerDeathTest, BlockMemoryPastItsIndexRange )
{
	EXPECT_EXIT( GrowShortBlockMemoryPastItsRange(), ::testing::ExitedWithCode( 1 ),
		"32 blocks fit\n(.|\n)*CUtlBlockMemory overflow!" );
	EXPECT_EXIT( GrowBlockMemoryPastItsRange(), ::testing::ExitedWithCode( 1 ), "CUtlBlockMemory overflow!" );
}
} // namespace
