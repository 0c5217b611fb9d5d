// The lock-free queue and stack and the thread-safe hash table, single-threaded for
// their rules and under several threads for loss, duplicates and counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <set>
#include <thread>
#include <vector>

#include "platform/testing/plin0_testing.h"
#include "plin0/threadtools.h"
#include "plin1/tslist.h"
#include "plin1/tsqueue.h"
#include "plin1/utltshash.h"

namespace
{
// ---- CTSQueue ----

TEST( TSQueue, FirstInFirstOutAndRecycledNodes )
{
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	{
		CTSQueue<int> q;
		int v = -1;
		EXPECT_FALSE( q.PopItem( &v ) );
		// An empty queue still holds one dummy node, and head and tail both point at it.
		EXPECT_EQ( q.m_Head.pNode, q.m_Tail.pNode );
		EXPECT_EQ( q.m_Head.pNode->pNext, q.End() );   // the end is the queue's own address
		for ( int i = 0; i < 10; ++i )
			q.PushItem( i );
		EXPECT_EQ( q.Count(), 10 );
		for ( int i = 0; i < 10; ++i )
		{
			ASSERT_TRUE( q.PopItem( &v ) );
			EXPECT_EQ( v, i );
		}
		EXPECT_FALSE( q.PopItem( &v ) );
		EXPECT_EQ( q.Count(), 0 );
		// A pop makes the popped node the new dummy and retires the old one to the spare list. The
		// low 16 bits of the tag count the spares.
		EXPECT_EQ( q.m_FreeNodes.nTag & 0xFFFF, 10u );   // ten spent dummies wait for reuse
		EXPECT_EQ( q.m_FreeNodes.nTag >> 32, 0u );
		// The head's sequence moves once per successful pop; the two failed pops did not change
		// it.
		EXPECT_EQ( q.m_Head.nSequence, 10u );

		// Pushing again takes spare nodes instead of allocating.
		int64_t nAllocs = PlinTest_GetAllocStats().nTotalAllocs;
		// Ten pushes use up exactly the ten spares, so the allocation count stays level and the
		// spare count returns to zero.
		for ( int i = 0; i < 10; ++i )
			q.PushItem( 100 + i );
		EXPECT_EQ( PlinTest_GetAllocStats().nTotalAllocs, nAllocs );
		EXPECT_EQ( q.m_FreeNodes.nTag & 0xFFFF, 0u );
		ASSERT_TRUE( q.PopItem( &v ) );
		EXPECT_EQ( v, 100 );
		// The destructor frees queued and spare nodes and the dummy.
	}
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
}

// A pointer followed by a single byte leaves padding at the end of the record. The members are
// compared one by one, because padding bytes have no defined value.
struct Record_t
{
	void *p;
	uint8_t bKeep;
};

TEST( TSQueue, CarriesRecordsWithPadding )
{
	CTSQueue<Record_t> q;
	int anchor = 0;
	q.PushItem( Record_t{ &anchor, 1 } );
	q.PushItem( Record_t{ nullptr, 0 } );
	Record_t r{};
	ASSERT_TRUE( q.PopItem( &r ) );
	EXPECT_EQ( r.p, &anchor );
	EXPECT_EQ( r.bKeep, 1 );
	ASSERT_TRUE( q.PopItem( &r ) );
	EXPECT_EQ( r.p, nullptr );
}

// Each producer pushes its own increasing sequence; every value must come out exactly
// once, and one producer's values in the order it pushed them.
TEST( TSQueue, ManyProducersAndConsumersLoseAndDuplicateNothing )
{
	// Each value carries its producer in the upper 32 bits and its position in the lower 32, so it
	// is unique and shows where it came from.
	const int kProducers = 4, kConsumers = 4, kPerProducer = 20000;
	CTSQueue<uint64_t> q;
	std::atomic<int> nProducersDone{ 0 };
	std::atomic<int> nOrderViolations{ 0 };
	// One vector per consumer, all created before the threads start, so results are collected
	// without a lock.
	std::vector<std::vector<uint64_t>> got( kConsumers );
	std::vector<std::thread> threads;
	for ( int p = 0; p < kProducers; ++p )
		threads.emplace_back( [&, p] {
			for ( int i = 0; i < kPerProducer; ++i )
				q.PushItem( ( uint64_t( p ) << 32 ) | uint64_t( i ) );
			nProducersDone.fetch_add( 1 );
		} );
	for ( int c = 0; c < kConsumers; ++c )
		threads.emplace_back( [&, c] {
			// Starts at -1 so that position 0 counts as an advance. A consumer sees only part of a
			// producer's values, but that part must still rise.
			std::vector<int64_t> last( kProducers, -1 );
			uint64_t v;
			for ( ;; )
			{
				if ( q.PopItem( &v ) )
				{
					int p = int( v >> 32 );
					int64_t i = int64_t( v & 0xFFFFFFFFu );
					if ( i <= last[size_t( p )] )
						nOrderViolations.fetch_add( 1 );
					last[size_t( p )] = i;
					got[size_t( c )].push_back( v );
				}
				else if ( nProducersDone.load() == kProducers && q.Count() == 0 )
				{
					// A push may have landed between the failed pop and the check that all
					// producers were done. Only a second failed pop ends the loop, and a value
					// found here is kept so that the totals still match.
					if ( !q.PopItem( &v ) )
						break;
					got[size_t( c )].push_back( v );
				}
			}
		} );
	for ( auto &t : threads )
		t.join();
	// The set drops duplicates. A total of 80000 shows nothing was lost, and a set of the same
	// size shows nothing came out twice.
	std::set<uint64_t> all;
	size_t nTotal = 0;
	for ( auto &g : got )
	{
		nTotal += g.size();
		all.insert( g.begin(), g.end() );
	}
	EXPECT_EQ( nTotal, size_t( kProducers ) * kPerProducer );
	EXPECT_EQ( all.size(), nTotal );
	EXPECT_EQ( nOrderViolations.load(), 0 );
	EXPECT_EQ( q.Count(), 0 );
}

// A push that keeps losing reports the corruption and keeps trying. The tail's link is
// bent onto itself, so every attempt fails, until the test mends it.
TEST( TSQueue, EndlesslyFailingPushAssertsAndKeepsTrying )
{
	CTSQueue<int> q;
	q.PushItem( 1 );
	CTSQueue<int>::Node_t *pTail = q.m_Tail.pNode;
	// A push can link its node only where the tail's next pointer is the end marker. Pointing the
	// tail at itself makes that test fail on each attempt.
	__atomic_store_n( &pTail->pNext, pTail, __ATOMIC_RELEASE );
	int64_t nAssertsBefore = PlinTest_AssertCount();
	PlinTest_CaptureLog( true );
	std::thread mender( [&] {
		// Waits for three more assertions, so the push has been seen to continue after the first
		// report, and then restores the end marker.
		while ( PlinTest_AssertCount() < nAssertsBefore + 3 )
			ThreadYield();
		__atomic_store_n( &pTail->pNext, q.End(), __ATOMIC_RELEASE );
	} );
	// Blocks this thread until the mender has repaired the link, which is why the repair needs a
	// thread of its own.
	q.PushItem( 2 );
	mender.join();
	PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_GE( PlinTest_AssertCount(), nAssertsBefore + 3 );
	EXPECT_EQ( PlinTest_LastAssertText(), "CTSQueue corruption" );
	// Both values come out in order, so the repeated attempts neither lost the item nor queued it
	// twice.
	int v = 0;
	ASSERT_TRUE( q.PopItem( &v ) );
	EXPECT_EQ( v, 1 );
	ASSERT_TRUE( q.PopItem( &v ) );
	EXPECT_EQ( v, 2 );
	EXPECT_FALSE( q.PopItem( &v ) );
}

// ---- CTSList ----

TEST( TSList, StackOrderDetachAllAndNodeReuse )
{
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	{
		CTSList<int> list;
		int v = 0;
		EXPECT_FALSE( list.PopItem( &v ) );
		EXPECT_EQ( list.DetachAll(), nullptr );
		for ( int i = 1; i <= 3; ++i )
			list.PushItem( i );
		EXPECT_EQ( list.Count(), 3 );
		// The low 16 bits of the head hold the depth and the next 16 the sequence. The mask keeps
		// the sequence for comparison after the detach.
		uint64_t nSequence = list.RawHead().m_Value & 0xFFFF0000u;
		// Takes the whole chain in one step. The nodes now belong to the caller, who has to hand
		// each one back.
		CTSList<int>::Node_t *pFirst = list.Detach();
		ASSERT_NE( pFirst, nullptr );
		EXPECT_EQ( list.RawHead().Next, nullptr );
		EXPECT_EQ( list.RawHead().m_Value, nSequence );   // depth 0, sequence kept
		std::vector<int> detached;
		for ( auto *p = pFirst; p; )
		{
			// The link is read before FreeNode, which may reuse it to chain the node among the
			// spares.
			auto *pNext = static_cast<CTSList<int>::Node_t *>( p->Next );
			detached.push_back( p->elem );
			list.FreeNode( p );
			p = pNext;
		}
		EXPECT_EQ( detached, ( std::vector<int>{ 3, 2, 1 } ) );
		// The three returned nodes serve the next pushes, so two pushes allocate nothing.
		int64_t nAllocs = PlinTest_GetAllocStats().nTotalAllocs;
		list.PushItem( 7 );
		list.PushItem( 8 );
		EXPECT_EQ( PlinTest_GetAllocStats().nTotalAllocs, nAllocs );
		ASSERT_TRUE( list.PopItem( &v ) );
		EXPECT_EQ( v, 8 );
	}
	// One item and the spare nodes were still held at the end of the scope, so this also checks
	// the destructor.
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
}

// Pops are mixed with pushes at every third step, so nodes are recycled while other threads still
// work on the head. That is where a stale head would lose or repeat values.
TEST( TSList, ManyThreadsPushAndPopEveryValueOnce )
{
	const int kThreads = 8, kPerThread = 20000;
	CTSList<uint64_t> list;
	std::vector<std::vector<uint64_t>> got( kThreads );
	std::vector<std::thread> threads;
	for ( int t = 0; t < kThreads; ++t )
		threads.emplace_back( [&, t] {
			uint64_t v;
			for ( int i = 0; i < kPerThread; ++i )
			{
				list.PushItem( ( uint64_t( t ) << 32 ) | uint64_t( i ) );
				if ( i % 3 == 0 && list.PopItem( &v ) )
					got[size_t( t )].push_back( v );
			}
			// An empty list here does not mean the others have finished; whatever they push later
			// is picked up by them or by the drain after the joins.
			while ( list.PopItem( &v ) )
				got[size_t( t )].push_back( v );
		} );
	for ( auto &th : threads )
		th.join();
	uint64_t v;
	std::vector<uint64_t> rest;
	while ( list.PopItem( &v ) )
		rest.push_back( v );
	std::set<uint64_t> all( rest.begin(), rest.end() );
	size_t nTotal = rest.size();
	for ( auto &g : got )
	{
		nTotal += g.size();
		all.insert( g.begin(), g.end() );
	}
	EXPECT_EQ( nTotal, size_t( kThreads ) * kPerThread );
	EXPECT_EQ( all.size(), nTotal );
	EXPECT_EQ( list.Count(), 0 );
}

// ---- CUtlTSHashTable ----

struct Description_t
{
	uint32_t a, b, c, d;
};

// Stores a fixed pointer and counts its calls, so a test can tell whether the table made an entry
// or found an existing one.
class CCountingConstructor final : public ITSHashConstructor<void *>
{
public:
	explicit CCountingConstructor( std::atomic<int> *pCount, void *pValue ) : m_pCount( pCount ), m_pValue( pValue ) {}
	void Construct( void **pElement ) override
	{
		m_pCount->fetch_add( 1 );
		*pElement = m_pValue;
	}

private:
	std::atomic<int> *m_pCount;
	void *m_pValue;
};

typedef CUtlTSHashTable<void *, 1024, Description_t> StateHash_t;

TEST( TSHashTable, FindOrInsertAndCommit )
{
	StateHash_t hash( 32 );
	std::atomic<int> nConstructed{ 0 };
	int anchor = 0;
	// The keys differ only in the last word, so a comparison that stopped early would merge them.
	Description_t d1{ 1, 2, 3, 4 }, d2{ 1, 2, 3, 5 };
	EXPECT_EQ( hash.Find( d1 ), StateHash_t::InvalidHandle() );
	EXPECT_FALSE( hash.NeedsCommit() );
	CCountingConstructor ctor( &nConstructed, &anchor );
	auto h1 = hash.Insert( d1, &ctor );
	ASSERT_NE( h1, StateHash_t::InvalidHandle() );
	EXPECT_TRUE( hash.NeedsCommit() );
	EXPECT_EQ( hash.Element( h1 ), &anchor );
	EXPECT_EQ( hash.GetID( h1 ).d, 4u );
	EXPECT_EQ( hash.Insert( d1, &ctor ), h1 );   // found, not made again
	EXPECT_EQ( nConstructed.load(), 1 );
	EXPECT_EQ( hash.Find( d1 ), h1 );            // uncommitted: found under the read lock
	// The element type is a pointer too, so the cast is needed to choose the constructor overload
	// over the one taking a value. Without a constructor the element starts out null.
	auto h2 = hash.Insert( d2, static_cast<ITSHashConstructor<void *> *>( nullptr ) );
	EXPECT_NE( h2, h1 );
	EXPECT_EQ( hash.Element( h2 ), nullptr );
	EXPECT_EQ( hash.Count(), 2 );

	hash.Commit();
	EXPECT_FALSE( hash.NeedsCommit() );
	// Committing must not move entries: handles obtained before it still match.
	EXPECT_EQ( hash.Find( d1 ), h1 );
	EXPECT_EQ( hash.Find( d2 ), h2 );
	// Passes the element's value directly. The address is a marker that is compared and never
	// dereferenced.
	auto h3 = hash.Insert( Description_t{ 9, 9, 9, 9 }, reinterpret_cast<void *>( 0x10 ) );
	EXPECT_EQ( hash.Element( h3 ), reinterpret_cast<void *>( 0x10 ) );

	// Removes committed and uncommitted entries alike; h3 was added after the commit, and nothing
	// is left waiting for one.
	hash.RemoveAll();
	EXPECT_EQ( hash.Count(), 0 );
	EXPECT_EQ( hash.Find( d1 ), StateHash_t::InvalidHandle() );
	EXPECT_FALSE( hash.NeedsCommit() );
}

// All keys fall in one bucket, so the chain walks and the locks are really shared.
struct OneBucketHash_t
{
	static uint32_t Hash( const uint32_t & ) { return 0; }
	static bool Compare( const uint32_t &a, const uint32_t &b ) { return a == b; }
};

// Stores three times the key, so a handle leading to another key's element is noticed.
class CSlotConstructor final : public ITSHashConstructor<uint32_t>
{
public:
	CSlotConstructor( std::atomic<int> *pCount, uint32_t nValue ) : m_pCount( pCount ), m_nValue( nValue ) {}
	void Construct( uint32_t *pElement ) override
	{
		m_pCount->fetch_add( 1 );
		*pElement = m_nValue * 3;
	}

private:
	std::atomic<int> *m_pCount;
	uint32_t m_nValue;
};

TEST( TSHashTable, ThreadsInsertingTheSameKeysMakeOneEntryEach )
{
	// Runs once with keys spread over the buckets and once with all of them in one chain.
	for ( bool bOneBucket : { false, true } )
	{
		const int kThreads = 8, kKeys = 400;
		std::atomic<int> nConstructed{ 0 }, nWrong{ 0 };
		CUtlTSHashTable<uint32_t, 128, uint32_t> spread( 64 );
		CUtlTSHashTable<uint32_t, 128, uint32_t, OneBucketHash_t> narrow( 64 );
		std::atomic<bool> bCommitterDone{ false };
		// Commits repeatedly while the inserts run, so threads look up keys while entries pass
		// from the uncommitted to the committed state.
		std::thread committer( [&] {
			for ( int i = 0; i < 50; ++i )
			{
				if ( bOneBucket )
					narrow.Commit();
				else
					spread.Commit();
				ThreadYield();
			}
			bCommitterDone = true;
		} );
		std::vector<std::thread> threads;
		std::vector<std::vector<intptr_t>> handles( kThreads, std::vector<intptr_t>( kKeys ) );
		for ( int t = 0; t < kThreads; ++t )
			threads.emplace_back( [&, t] {
				for ( int k = 0; k < kKeys; ++k )
				{
					// 7 and 400 share no factor, so each thread visits every key exactly once. The
					// offset t makes them collide: thread 7 starts at key 7, which thread 0
					// reaches on its second step.
					uint32_t key = uint32_t( ( k * 7 + t ) % kKeys );
					CSlotConstructor ctor( &nConstructed, key );
					intptr_t h = bOneBucket ? narrow.Insert( key, &ctor ) : spread.Insert( key, &ctor );
					uint32_t value = bOneBucket ? narrow.Element( h ) : spread.Element( h );
					if ( value != key * 3 )
						nWrong.fetch_add( 1 );
					// Each thread writes only its own row, so the table of handles needs no lock.
					handles[size_t( t )][key] = h;
				}
			} );
		for ( auto &th : threads )
			th.join();
		committer.join();
		// The eight threads make 3200 insertions, yet each of the 400 keys may be constructed only
		// once.
		EXPECT_EQ( nConstructed.load(), kKeys );
		EXPECT_EQ( nWrong.load(), 0 );
		// Every thread must have been given the same handle for a key, whether it made the entry
		// or found it.
		for ( int k = 0; k < kKeys; ++k )
			for ( int t = 1; t < kThreads; ++t )
				ASSERT_EQ( handles[size_t( t )][size_t( k )], handles[0][size_t( k )] );
		EXPECT_EQ( bOneBucket ? narrow.Count() : spread.Count(), kKeys );
	}
}

// A constructor that looks the table up again (as a backend creating one state may
// look up another) does not deadlock on the bucket it holds.
class CNestedConstructor final : public ITSHashConstructor<uint32_t>
{
public:
	explicit CNestedConstructor( CUtlTSHashTable<uint32_t, 16, uint32_t, OneBucketHash_t> *pHash ) : m_pHash( pHash ) {}
	void Construct( uint32_t *pElement ) override
	{
		// Inserts key 2 while the table is still constructing another entry. The hash is always 0,
		// so both keys need the same bucket, and a plain lock held across Construct would block
		// here.
		intptr_t h = m_pHash->Insert( 2, uint32_t( 20 ) );
		*pElement = m_pHash->Element( h ) + 1;
	}

private:
	CUtlTSHashTable<uint32_t, 16, uint32_t, OneBucketHash_t> *m_pHash;
};

TEST( TSHashTable, ConstructorMayUseTheTableItself )
{
	CUtlTSHashTable<uint32_t, 16, uint32_t, OneBucketHash_t> hash( 8 );
	CNestedConstructor ctor( &hash );
	// Inserting key 1 runs the constructor, which adds key 2 with the value 20 and stores 20 + 1 =
	// 21 for key 1. One call therefore leaves two entries.
	intptr_t h = hash.Insert( 1, &ctor );
	EXPECT_EQ( hash.Element( h ), 21u );
	EXPECT_EQ( hash.Element( hash.Find( 2 ) ), 20u );
	EXPECT_EQ( hash.Count(), 2 );
}
} // namespace
