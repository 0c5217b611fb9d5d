// The backend-independent render context: the operations it adds behind the
// interface's slots, which the device calls on the contexts it hands out.
#pragma once

#include <cstdint>
#include "rendercore/commandstream.h"
#include "rendercore/irendercontext.h"

class CRenderContextBase : public IRenderContext, public IStreamBuilderCallback<CCommandStream>
{
public:
	// Paces the swap chain, notes the queued present and records it; false when pacing gave up.
	virtual uint32_t Present( SwapChainHandle_t hSwapChain, uint32_t nPresentId ) = 0;    // 98
	virtual void SetOwner( IRenderContext *pOwner ) = 0;                                 // 99
	virtual void *ReturnsNull() = 0;                                                     // 100
	// Called when the device takes the context back for reuse.
	virtual void ResetForReuse() = 0;                                                    // 101
	virtual void Unused102() = 0;                                                        // 102
	virtual void RecordPresent( SwapChainHandle_t hSwapChain, uint32_t nPresentId ) = 0;   // 103
	virtual void ResetStateCache() = 0;                                                  // 104
};
