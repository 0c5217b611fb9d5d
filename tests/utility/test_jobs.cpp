// Reference counting, functors, jobs on the real thread pool, and payload callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "plin1/functor.h"
#include "plin1/functorcallback.h"
#include "plin0/job.h"
#include "platform/testing/plin0_testing.h"
#include "platform/testing/plin0_threading_testing.h"
#include "plin0/refcount.h"
#include "plin0/threadpool.h"
#include "tests/common/virtualslot.h"

namespace
{
// Checks the lifetime and dispatch of reference-counted functors, jobs and payload callbacks. The
// test functor and test job add one to this shared counter in their destructors, so a test that
// counts deaths first sets it to zero; it is atomic because a pool worker may drop the last
// reference. A functor starts with count 1 and is either called directly or wrapped in a job,
// which runs it on a pool, signals a completion event and releases it when the job itself dies.
// The layout tests reach methods by table slot and fields by byte offset instead of by name.
std::atomic<int> s_nDestroyed{ 0 };

class CTestFunctor : public CFunctorBase
{
public:
	~CTestFunctor() override { s_nDestroyed.fetch_add( 1 ); }
	// The count is a plain int, so the pool tests read it only after waiting for the job's
	// completion event.
	void operator()() override { ++m_nCalls; }
	int m_nCalls = 0;
};

class CTestJob : public CJob
{
public:
	~CTestJob() override { s_nDestroyed.fetch_add( 1 ); }
	void Execute() override { m_nRuns.fetch_add( 1 ); }
	std::atomic<int> m_nRuns{ 0 };
};

TEST( RefCounting, FinalReleaseDestroysExactlyOnce )
{
	s_nDestroyed = 0;
	// Taken before the allocation, so an equal count at the end shows that the block was given
	// back.
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	auto *p = new CTestFunctor;
	EXPECT_EQ( p->GetRefCount(), 1 );
	EXPECT_EQ( p->AddRef(), 2 );
	EXPECT_EQ( p->Release(), 1 );
	EXPECT_EQ( s_nDestroyed.load(), 0 );
	EXPECT_EQ( p->Release(), 0 );
	EXPECT_EQ( s_nDestroyed.load(), 1 );
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
}

TEST( RefCounting, ConcurrentReferencesFromManyThreads )
{
	s_nDestroyed = 0;
	auto *p = new CTestFunctor;
	std::vector<std::thread> threads;
	for ( int t = 0; t < 8; ++t )
	{
		// The thread's reference is taken here, before the thread starts, so the object is held
		// for it from the beginning; the thread drops it as its last act.
		p->AddRef();
		threads.emplace_back( [p] {
			for ( int i = 0; i < 10000; ++i )
			{
				p->AddRef();
				p->Release();
			}
			p->Release();
		} );
	}
	for ( auto &th : threads )
		th.join();
	// Eight thread references and 80000 inner pairs cancel out, which leaves the creator's one.
	EXPECT_EQ( p->GetRefCount(), 1 );
	EXPECT_EQ( s_nDestroyed.load(), 0 );
	p->Release();
	EXPECT_EQ( s_nDestroyed.load(), 1 );
}

// Slots: 0 add a reference, 1 release, 2 call, 3 destructor, 4 deleting destructor;
// the service part answers that it deletes on final release.
TEST( RefCounting, FunctorTableLayout )
{
	s_nDestroyed = 0;
	auto *p = new CTestFunctor;
	void *pObject = static_cast<CFunctor *>( p );
	EXPECT_EQ( pObject, static_cast<void *>( p ) );
	EXPECT_EQ( CallVirtualSlot<int()>( pObject, 0 ), 2 );
	EXPECT_EQ( CallVirtualSlot<int()>( pObject, 1 ), 1 );
	CallVirtualSlot<void()>( pObject, 2 );
	EXPECT_EQ( p->m_nCalls, 1 );
	// This base has a table of its own, so slot 2 through this pointer is another function than
	// slot 2 above.
	auto *pService = static_cast<CRefCountServiceBase<true, CRefMT> *>( p );
	EXPECT_TRUE( CallVirtualSlot<bool()>( pService, 2 ) );
	// Measured while the object is alive, so its end must lower the count by exactly one. The
	// reference count is still 1 here: the slot call destroys the object without going through
	// Release.
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	CallVirtualSlot<void()>( pObject, 4 );   // deleting destructor
	EXPECT_EQ( s_nDestroyed.load(), 1 );
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks - 1 );
}

// Slots: 4 description, 5 set description, 6 type test, 7 work, 8 abort, 9 abort hook;
// 3 is the deleting destructor.
TEST( Jobs, TableLayoutAndFields )
{
	s_nDestroyed = 0;
	auto *pJob = new CTestJob;
	void *pObject = static_cast<IRefCounted *>( pJob );
	EXPECT_STREQ( CallVirtualSlot<const char *()>( pObject, 4 ), "Job" );
	CallVirtualSlot<void( const char * )>( pObject, 5, "Decode" );
	EXPECT_STREQ( pJob->Describe(), "Decode" );
	EXPECT_TRUE( CallVirtualSlot<bool( uint32_t )>( pObject, 6, 0x626F4A43u ) );
	// Differs from the accepted id by one, so a near match must fail.
	EXPECT_FALSE( CallVirtualSlot<bool( uint32_t )>( pObject, 6, 0x626F4A44u ) );
	CallVirtualSlot<void()>( pObject, 7 );
	EXPECT_EQ( pJob->m_nRuns.load(), 1 );
	// Abort only returns the status: the field read further down still holds JOBSTATUS_NEW.
	EXPECT_EQ( CallVirtualSlot<int32_t( bool )>( pObject, 8, true ), JOBSTATUS_ABORTED );
	CallVirtualSlot<void()>( pObject, 9 );

	// Fields as a new job has them: status 4, 1, the mutex, flags 0, 0xFF, -1, 0, no event, description.
	auto *pBytes = reinterpret_cast<const uint8_t *>( pJob );
	// Copying the bytes avoids the aliasing and alignment rules that a cast pointer would have to
	// meet.
	auto Read32 = [&]( size_t o ) { int32_t v; memcpy( &v, pBytes + o, 4 ); return v; };
	auto Read64 = [&]( size_t o ) { int64_t v; memcpy( &v, pBytes + o, 8 ); return v; };
	EXPECT_EQ( Read32( 16 ), 1 );   // reference count
	EXPECT_EQ( Read32( 20 ), JOBSTATUS_NEW );
	EXPECT_EQ( Read32( 24 ), 1 );
	// The size of the mutex depends on the platform, so later offsets are counted from its end.
	const size_t kAfterMutex = 32 + sizeof( CThreadMutex );
	EXPECT_EQ( pBytes[kAfterMutex], 0 );
	EXPECT_EQ( pBytes[kAfterMutex + 1], 0xFF );
	EXPECT_EQ( Read64( kAfterMutex + 8 ), -1 );
	EXPECT_EQ( Read64( kAfterMutex + 16 ), 0 );
	EXPECT_EQ( Read64( kAfterMutex + 24 ), 0 );
	EXPECT_STREQ( reinterpret_cast<const char *>( pBytes + kAfterMutex + 32 ), "Decode" );
	// The description starts 32 bytes after the mutex and takes 32 bytes; the test's own counter
	// and 4 bytes of padding follow.
	EXPECT_EQ( sizeof( CTestJob ), kAfterMutex + 32 + 32 + sizeof( std::atomic<int> ) + 4 );

	CallVirtualSlot<void()>( pObject, 3 );   // deleting destructor
	EXPECT_EQ( s_nDestroyed.load(), 1 );
}

TEST( Jobs, Description )
{
	CTestJob *pJob = new CTestJob;
	pJob->SetDescription( nullptr );
	EXPECT_STREQ( pJob->Describe(), "Job" );
	const char *k40 = "0123456789012345678901234567890123456789";
	pJob->SetDescription( k40 );
	// The 40 characters are cut to 31, which with the terminator fill the 32-byte field.
	EXPECT_EQ( std::string( pJob->Describe() ), std::string( k40, 31 ) );
	// An empty text, like a null one, brings back the default instead of an empty description.
	pJob->SetDescription( "" );
	EXPECT_STREQ( pJob->Describe(), "Job" );
	pJob->Release();
}

struct Target_t
{
	virtual ~Target_t() = default;
	virtual void One( int a ) { m_nSum += a; }
	void Four( int a, double b, const char *c, char d )
	{
		m_nSum += a + int( b ) + int( strlen( c ) ) + d;
	}
	void Six( int a, int b, int c, int d, int e, std::string f )
	{
		// Each number has its own decimal place, so arguments passed in the wrong order would
		// change the sum.
		m_nSum += a * 100000 + b * 10000 + c * 1000 + d * 100 + e * 10 + int( f.size() );
	}
	int m_nSum = 0;
};

struct DerivedTarget_t : Target_t
{
	// The factor tells the override from the base: an argument of 2 adds 2000 here and 2 there.
	void One( int a ) override { m_nSum += 1000 * a; }
};

TEST( Functors, CallTheBoundMemberWithCopies )
{
	Target_t target;
	int n = 3;
	CFunctor *p1 = CreateFunctor( &target, &Target_t::One, n );
	n = 100;   // the functor keeps its own copy
	( *p1 )();
	EXPECT_EQ( target.m_nSum, 3 );
	( *p1 )();
	EXPECT_EQ( target.m_nSum, 6 );
	p1->Release();

	target.m_nSum = 0;
	CFunctor *p4 = CreateFunctor( &target, &Target_t::Four, 1, 2.5, "abc", char( 4 ) );
	( *p4 )();
	// 2.5 is truncated to 2, "abc" counts as its length 3, and the char adds its code 4, giving
	// 10.
	EXPECT_EQ( target.m_nSum, 1 + 2 + 3 + 4 );
	p4->Release();

	target.m_nSum = 0;
	std::string s = "xy";
	auto *p6 = new CMemberFunctor6<Target_t *, void ( Target_t::* )( int, int, int, int, int, std::string ), int, int,
		int, int, int, std::string>( &target, &Target_t::Six, 1, 2, 3, 4, 5, s );
	// The functor holds its own two-character string, hence the final 2 below; a stored reference
	// would see seven characters and give 123457.
	s = "changed";
	( *p6 )();
	EXPECT_EQ( target.m_nSum, 123452 );
	p6->Release();
}

TEST( Functors, VirtualMemberCallsTheOverride )
{
	DerivedTarget_t derived;
	Target_t *pBase = &derived;
	// A pointer to a virtual member is resolved by the object at the call, so naming Target_t::One
	// still reaches the override.
	CFunctor *p = CreateFunctor( pBase, &Target_t::One, 2 );
	( *p )();
	EXPECT_EQ( derived.m_nSum, 2000 );
	p->Release();
}

// A functor made with count 1 and handed to the pool as a job runs once and is
// freed with the job's last reference.
TEST( Jobs, FunctorJobsRunOnThePoolAndReleaseTheirFunctor )
{
	s_nDestroyed = 0;
	std::vector<CJob *> handles;
	std::vector<CTestFunctor *> functors;
	for ( int i = 0; i < 40; ++i )
	{
		auto *pFunctor = new CTestFunctor;
		functors.push_back( pFunctor );
		CJob *pJob = nullptr;
		// The job handed back through pJob carries a reference for the test, released after the
		// wait. Odd indexes also set the priority flag, so both kinds of submission are covered.
		g_pThreadPool->AddFunctor( pFunctor, &pJob, "TestWork", i % 2 ? JOBFLAG_PRIORITY : 0 );
		ASSERT_NE( pJob, nullptr );
		EXPECT_TRUE( pJob->IsType( JOB_TYPE_ID ) );
		handles.push_back( pJob );
	}
	for ( size_t i = 0; i < handles.size(); ++i )
	{
		ASSERT_TRUE( handles[i]->GetCompletionEvent()->Wait( 10000 ) );
		EXPECT_EQ( handles[i]->GetStatus(), JOBSTATUS_DONE );
		EXPECT_EQ( functors[i]->m_nCalls, 1 );
		handles[i]->Release();
	}
	// The worker may still hold its own reference after the event is set, so the last release can
	// come a little later. The loop is bounded so that a leaked functor fails the check instead of
	// hanging the test.
	for ( int i = 0; i < 20000 && s_nDestroyed.load() != 40; ++i )
		ThreadSleep( 1 );
	EXPECT_EQ( s_nDestroyed.load(), 40 );
}

// A job aborted before a worker reached it: never run, and destroyed by the release
// of whichever holder comes last.
TEST( Jobs, AbortBeforeStartSkipsTheWork )
{
	struct CBlockingJob : public CJob
	{
		void Execute() override { m_Go.Wait(); }
		CThreadEvent m_Go{ true };
	};
	// With a single worker, the blocking job keeps later jobs waiting.
	IThreadPool *pPool = PlinTest_CreateThreadPool( 1 );
	// The test keeps its own reference until the end, so m_Go can still be set after the pool has
	// taken the job. This class leaves the death counter alone, so only the functor is counted.
	auto *pBlocker = new CBlockingJob;
	pPool->AddJob( pBlocker );

	s_nDestroyed = 0;
	auto *pFunctor = new CTestFunctor;
	CJob *pJob = nullptr;
	pPool->AddFunctor( pFunctor, &pJob, "Aborted" );
	{
		// The status is checked and changed under one hold of the job's mutex, so another holder
		// of that lock cannot change it in between.
		AUTO_LOCK( pJob->GetMutex() );
		int32_t nStatus = pJob->GetStatus();
		ASSERT_TRUE( nStatus == JOBSTATUS_QUEUED || nStatus == JOBSTATUS_NEW );
		// The test carries out the abort itself: it stores the status that Abort returns, runs the
		// hook and signals the event last, so a waiter wakes to a job already marked as aborted.
		pJob->SetStatus( pJob->Abort( true ) );
		pJob->OnAbort();
		pJob->GetCompletionEvent()->Set();
	}
	EXPECT_TRUE( pJob->IsFinished() );
	pJob->Release();
	// Lets the worker leave Execute before the pool is destroyed.
	pBlocker->m_Go.Set();
	PlinTest_DestroyThreadPool( pPool );
	EXPECT_EQ( s_nDestroyed.load(), 1 );   // the functor, released with the job
	pBlocker->Release();
}

TEST( Jobs, FunctorJobMadeByTheModule )
{
	s_nDestroyed = 0;
	auto *pFunctor = new CTestFunctor;
	// The job takes over the functor's first reference: the test releases only the job, yet the
	// functor must die too.
	auto *pJob = new CFunctorJob( pFunctor, "HookUpTextureBits" );
	pJob->SetFlags( 8 );
	EXPECT_EQ( pJob->GetFlags(), 8 );
	g_pThreadPool->AddJob( pJob, JOBFLAG_PRIORITY );
	ASSERT_TRUE( pJob->GetCompletionEvent()->Wait( 10000 ) );
	EXPECT_EQ( pFunctor->m_nCalls, 1 );
	EXPECT_STREQ( pJob->Describe(), "HookUpTextureBits" );
	pJob->Release();
	for ( int i = 0; i < 20000 && s_nDestroyed.load() != 1; ++i )
		ThreadSleep( 1 );
	EXPECT_EQ( s_nDestroyed.load(), 1 );
}

// ---- payload callbacks ----

struct Listener_t
{
	void OnValue( int *p ) { m_pLast = p; ++m_nCalls; }
	// Adds 100 where OnValue adds 1, so a call to the wrong member would show in the count.
	void OnOther( int *p ) { m_pLast = p; m_nCalls += 100; }
	int *m_pLast = nullptr;
	int m_nCalls = 0;
};

// A different type whose reported name differs from the real one in case only. A comparison that
// ignored case could take it for a CMemberFunctorCallback1 and treat its memory as one.
class CLookalikeCallback : public CFunctorCallbackBase
{
public:
	bool IsEqual( CFunctorCallback * ) const override { return false; }
	const char *GetImplClassName() const override { return "cmemberfunctorcallback1"; }
	const void *GetTarget() const override { return nullptr; }
	void operator()( CFunctorData * ) override {}
	int GetDebugText( char *, int ) const override { return 0; }
};

class COtherCallback : public CLookalikeCallback
{
public:
	const char *GetImplClassName() const override { return "COtherCallback"; }
};

TEST( FunctorCallbacks, CallEqualityAndText )
{
	Listener_t a, b;
	typedef CMemberFunctorCallback1<Listener_t, int *> Callback_t;
	auto *pCallback = new Callback_t( &a, &Listener_t::OnValue );
	EXPECT_STREQ( pCallback->GetImplClassName(), "CMemberFunctorCallback1" );
	EXPECT_EQ( pCallback->GetTarget(), &a );

	int value = 7;
	// The test owns this payload for the whole call and drops its single reference afterwards.
	auto *pData = new CFunctorData1<int *>( &value );
	EXPECT_EQ( pData->GetRefCount(), 1 );
	( *pCallback )( pData );
	EXPECT_EQ( a.m_pLast, &value );
	EXPECT_EQ( a.m_nCalls, 1 );
	pData->Release();

	// These callbacks live on the stack and end with the scope, so Release is not called on them.
	Callback_t same( &a, &Listener_t::OnValue ), otherObject( &b, &Listener_t::OnValue ),
		otherMember( &a, &Listener_t::OnOther );
	EXPECT_TRUE( pCallback->IsEqual( &same ) );
	EXPECT_FALSE( pCallback->IsEqual( &otherObject ) );
	EXPECT_FALSE( pCallback->IsEqual( &otherMember ) );
	EXPECT_FALSE( pCallback->IsEqual( nullptr ) );
	COtherCallback other;
	EXPECT_FALSE( pCallback->IsEqual( &other ) );
	CLookalikeCallback lookalike;   // same name but for case, not the same kind
	EXPECT_FALSE( pCallback->IsEqual( &lookalike ) );

	char text[64];
	int n = pCallback->GetDebugText( text, sizeof( text ) );
	EXPECT_STREQ( text, "method( int* )" );
	// The result is the length without the terminator, 14 for this text.
	EXPECT_EQ( n, int( strlen( text ) ) );
	pCallback->Release();
}
} // namespace
