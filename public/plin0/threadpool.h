// The platform's thread pool: worker threads that run jobs (CJob, plin0/job.h).
//
// The job contract. A job carries a status, a recursive mutex and an optional
// completion event. Adding a job takes a reference for the pool, gives the job a
// completion event when it has none (or resets the one it has) and marks it queued. A worker that takes the job
// locks its mutex, reads the status again, runs the job only when it has not started
// (queued or new) and was not aborted, marks it done, sets the completion event,
// unlocks and drops the pool's reference. A waiter that finds the job not started may
// abort it under the same mutex instead; the worker then skips it.
#pragma once

#include "plin0/plin0_api.h"

class CJob;
class CFunctor;

enum JobStatus_t : int32_t
{
	JOBSTATUS_DONE = 0,
	JOBSTATUS_QUEUED = 1,    // in a pool's queue, not started
	JOBSTATUS_RUNNING = 2,   // a worker runs it, holding its mutex
	JOBSTATUS_ABORTED = 3,
	JOBSTATUS_NEW = 4,       // made, not yet given to a pool
};

// Flags of the flagged add operations: a priority job is taken before every plain one.
#define JOBFLAG_PRIORITY 8u

class IThreadPool
{
public:
	virtual int NumThreads() = 0;
	// Whether the calling thread is one of this pool's workers.
	virtual bool IsPoolThread() = 0;
	// Queues the job behind the jobs already waiting.
	virtual void AddJob( CJob *pJob ) = 0;
	virtual void AddJob( CJob *pJob, uint32_t nFlags ) = 0;
	// Wraps the functor in a job (which takes over the caller's reference to it), labels
	// it, queues it with the flags and, when ppJob is not null, stores the job there
	// with a reference that the caller releases.
	virtual void AddFunctor( CFunctor *pFunctor, CJob **ppJob, const char *pszLabel, uint32_t nFlags = 0 ) = 0;
	// Runs the jobs waiting in the queue on the calling thread; answers how many it ran.
	virtual int ServicePendingJobs() = 0;

protected:
	~IThreadPool() = default;
};

extern "C" PLIN0_API IThreadPool *g_pThreadPool;

