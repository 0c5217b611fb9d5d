/*
 * Polls the render thread's completed-frame count until a fence's value is reached, and creates
 * fences one frame past the current count.
 */
#include "rendercore/devicefence.h"

#include "plin0/platform.h"
#include "rendercore/renderdevicebase.h"

bool CDeviceFenceBase::Wait( uint32_t nMilliseconds )
{
	uint64_t nStart = Plat_ReadTimeStampCounter();
	uint64_t nFrequency = Plat_GetCPUFrequency();
	for ( ;; )
	{
		CRenderThreadBase *pThread = g_pCurrentRenderDevice ? g_pCurrentRenderDevice->GetRenderThread() : nullptr;
		// Without a render thread no frame will ever complete: waiting cannot succeed.
		if ( !pThread )
			return false;
		if ( m_nValue <= pThread->GetCompletedFrameCount() )
			return true;
		uint64_t nElapsed = Plat_ReadTimeStampCounter() - nStart;
		// Whole seconds and the remainder are scaled separately, so a long wait does not overflow
		// the multiplication.
		uint64_t nElapsedMs = ( nElapsed / nFrequency ) * 1000 + ( nElapsed % nFrequency ) * 1000 / nFrequency;
		if ( nMilliseconds <= nElapsedMs )
			return false;
		ThreadYield();
	}
}

CDeviceFence *CRenderDeviceBase::CreateDeviceFence()
{
	// With 7 frames completed the fence gets 8.
	return new CDeviceFenceBase( m_pRenderThread ? m_pRenderThread->GetCompletedFrameCount() + 1 : 1 );
}
