// Jobs: reference-counted units of work for the platform's thread pool (threadpool.h
// describes how the pool runs them, and how a waiter may abort one not yet started).
// The pool reads and writes a job's status, mutex and completion event and makes a
// functor job for every functor it is given, so the classes are declared here, below
// the module, and compiled inline on both sides.
#pragma once

#include <cstdint>
#include "plin0/refcount.h"
#include "plin0/kstring.h"
#include "plin0/memalloc.h"
#include "plin0/threadpool.h"
#include "plin0/threadtools.h"

// The four bytes C, J, o, b read as a little-endian 32-bit value.
#define JOB_TYPE_ID 0x626F4A43u

class CJob : public CRefCounted1<IRefCounted, CRefCountServiceBase<true, CRefMT>>
{
public:
	CJob()
		: m_Status( JOBSTATUS_NEW ), m_nPriority( 1 ), m_nFlags( 0 ), m_iServicingThread( 0xFF ), m_nThreadMask( -1 ),
		  m_nReserved( 0 ), m_pCompletionEvent( nullptr )
	{
		m_szDescription[0] = 0;
	}
	// The completion event came from the pool through the module allocator.
	~CJob() override
	{
		if ( m_pCompletionEvent )
		{
			m_pCompletionEvent->~CThreadMultiWaitEvent();
			g_pMemAlloc->Free( m_pCompletionEvent );
		}
	}

	virtual const char *Describe() { return m_szDescription[0] ? m_szDescription : "Job"; }
	virtual void SetDescription( const char *pszDescription )
	{
		if ( pszDescription )
			K_strncpy( m_szDescription, pszDescription, sizeof( m_szDescription ) );
		else
			m_szDescription[0] = 0;
	}
	virtual bool IsType( uint32_t nType ) { return nType == JOB_TYPE_ID; }
	virtual void Execute() = 0;
	// Answers the status an aborted job takes; the waiter stores it (under the job's mutex).
	virtual int32_t Abort( bool /*bDiscard*/ ) { return JOBSTATUS_ABORTED; }
	// Runs right after an abort.
	virtual void OnAbort() {}

	// The status is read without the mutex by waiters and workers alike.
	int32_t GetStatus() const { return __atomic_load_n( &m_Status, __ATOMIC_ACQUIRE ); }
	void SetStatus( int32_t nStatus ) { __atomic_store_n( &m_Status, nStatus, __ATOMIC_RELEASE ); }
	bool IsFinished() const
	{
		int32_t n = GetStatus();
		return n == JOBSTATUS_DONE || n == JOBSTATUS_ABORTED;
	}
	CThreadMutex &GetMutex() { return m_Mutex; }
	CThreadMultiWaitEvent *GetCompletionEvent() const { return m_pCompletionEvent; }
	void SetCompletionEvent( CThreadMultiWaitEvent *pEvent ) { m_pCompletionEvent = pEvent; }
	uint8_t GetFlags() const { return m_nFlags; }
	void SetFlags( uint8_t nFlags ) { m_nFlags = nFlags; }

private:
	// Priority, servicing thread, thread mask and the reserved word hold their places
	// in the layout the pool shares; this build's pool reads none of them.
	int32_t m_Status;
	[[maybe_unused]] int32_t m_nPriority;
	CThreadMutex m_Mutex;
	uint8_t m_nFlags;
	[[maybe_unused]] uint8_t m_iServicingThread;
	[[maybe_unused]] int64_t m_nThreadMask;
	[[maybe_unused]] int64_t m_nReserved;
	CThreadMultiWaitEvent *m_pCompletionEvent;
	char m_szDescription[32];
};

// A job whose work is a functor; the job holds (and at its end releases) one reference
// to it, taken over from whoever made the job.
class CFunctorJob : public CJob
{
public:
	explicit CFunctorJob( CFunctor *pFunctor, const char *pszDescription = nullptr ) : m_pFunctor( pFunctor )
	{
		if ( pszDescription )
			CJob::SetDescription( pszDescription );
	}
	~CFunctorJob() override
	{
		if ( m_pFunctor )
			m_pFunctor->Release();
	}
	void Execute() override { ( *m_pFunctor )(); }

	CFunctor *GetFunctor() const { return m_pFunctor; }

private:
	CFunctor *m_pFunctor;
};
