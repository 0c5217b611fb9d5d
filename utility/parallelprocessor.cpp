#include "plin1/parallelprocessor.h"

#include <xmmintrin.h>

// Exception flags (bits 0-5) stay the worker's own; everything above them is the
// control part: denormals-are-zero, the exception masks, rounding, flush-to-zero.
static constexpr uint32_t kMXCSRControlBits = 0xFFC0;

uint32_t ParallelProcessor_CaptureFPControl()
{
	return _mm_getcsr() & kMXCSRControlBits;
}

CParallelFPModeScope::CParallelFPModeScope( uint32_t nControl ) : m_nSaved( _mm_getcsr() )
{
	_mm_setcsr( ( m_nSaved & ~kMXCSRControlBits ) | ( nControl & kMXCSRControlBits ) );
}

CParallelFPModeScope::~CParallelFPModeScope()
{
	_mm_setcsr( ( _mm_getcsr() & ~kMXCSRControlBits ) | ( m_nSaved & kMXCSRControlBits ) );
}

void ParallelProcessor_WaitForOrCancelJobs( CJob **ppJobs, int nJobs )
{
	for ( int i = 0; i < nJobs; ++i )
	{
		CJob *pJob = ppJobs[i];
		if ( !pJob )
			continue;
		int32_t nStatus = pJob->GetStatus();
		if ( nStatus == JOBSTATUS_QUEUED || nStatus == JOBSTATUS_RUNNING || nStatus == JOBSTATUS_NEW )
		{
			// A running job holds its mutex, so taking it waits for the job to end. A job
			// that no worker has taken yet has nothing left to do: every item was
			// claimed before the calling thread got here.
			pJob->GetMutex().Lock();
			nStatus = pJob->GetStatus();
			if ( nStatus == JOBSTATUS_QUEUED || nStatus == JOBSTATUS_NEW )
			{
				// The status store publishes the abort (release) before the event is set.
				int32_t nAborted = pJob->Abort( true );
				pJob->OnAbort();
				pJob->SetStatus( nAborted );
				if ( CThreadMultiWaitEvent *pEvent = pJob->GetCompletionEvent() )
					pEvent->Set();
			}
			pJob->GetMutex().Unlock();
		}
		pJob->Release();
		ppJobs[i] = nullptr;
	}
}
