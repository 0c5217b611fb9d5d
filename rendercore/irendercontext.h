// The recording interface of a render context, in its slot order. The device records
// its own small command lists through the operations named here; the placeholders
// keep the numbering of the recording operations that the render contexts add.
#pragma once

#include <cstdint>
#include "plin0/reservedslots.h"
#include "rendercore/renderhandles.h"

// The render targets a context records into.
struct RenderTargetDesc_t
{
	HRenderTexture m_hColorTargets[4];
	HRenderTexture m_hDepthTarget;
	int32_t m_nColorSlices[4];
	int32_t m_nDepthSlice;
	uint16_t m_nColorCount;
	uint8_t m_bSRGB;
	uint8_t m_nFlags;
};

class IRenderContext
{
public:
	KANVA_RESERVED_SLOTS( 0, 1 )
	virtual void SetRenderTargets( const RenderTargetDesc_t &desc ) = 0;                                  // 1
	KANVA_RESERVED_SLOTS( 2, 4 )
	// Closes the current list and hands it on: to the owner, or to the device.
	virtual void Submit() = 0;                                                                          // 6
	KANVA_RESERVED_SLOTS( 7, 17 )
	virtual void SetConstantBufferData( ConstantBufferHandle_t hBuffer, const void *pData, uint32_t nSize ) = 0;   // 24
	KANVA_RESERVED_SLOTS( 25, 50 )
	// Records a signal, submits, kicks the render thread and waits until the render
	// thread has run everything submitted before; false when it cannot get there.
	virtual bool Flush() = 0;                                                                           // 75
	virtual void FlushAndWaitForGpu() = 0;                                                              // 76
	KANVA_RESERVED_SLOTS( 77, 19 )
	virtual ~IRenderContext() = default;                                                                // 96, 97
};

// An all-empty render-target description: no colour targets, no depth target.
inline RenderTargetDesc_t EmptyRenderTargetDesc()
{
	return RenderTargetDesc_t{};
}
