// The render utilities ("RenderUtils_001"): the host's front end for occlusion
// queries. An occlusion-query object bundles four device queries used in rotation;
// the objects come from the process-wide pool and their device queries are made and
// read through the render device the host connected ("RenderDevice003").
//
// Threads: creation and destruction take the pool's lock; begin, end, reset and result
// reading take none and belong to the thread that records the object's render context.
// The host destroys its objects before the render device goes away.
#pragma once

#include <cstdint>
#include "plin1/appsystem.h"
#include "rendercore/framesync.h"

#define RENDER_UTILS_INTERFACE_VERSION "RenderUtils_001"

class IRenderContext;

class IRenderUtils : public IAppSystem
{
public:
	virtual OcclusionQueryObject_t *CreateOcclusionQueryObject() = 0;                               // 11
	virtual void DestroyOcclusionQueryObject( OcclusionQueryObject_t *pObject ) = 0;                // 12
	// The last visible-sample count read, -1 while none is known.
	virtual int32_t GetOcclusionQueryResult( OcclusionQueryObject_t *pObject ) = 0;                 // 13
	virtual void ResetOcclusionQueryObject( OcclusionQueryObject_t *pObject ) = 0;                  // 14
	// False when the query to use next is still pending on the GPU.
	virtual bool BeginOcclusionQuery( OcclusionQueryObject_t *pObject, IRenderContext *pContext ) = 0;   // 15
	virtual void EndOcclusionQuery( OcclusionQueryObject_t *pObject, IRenderContext *pContext ) = 0;     // 16

protected:
	~IRenderUtils() = default;
};

class CRenderUtils final : public CPlin2AppSystem<IRenderUtils, 0>
{
public:
	OcclusionQueryObject_t *CreateOcclusionQueryObject() override;
	void DestroyOcclusionQueryObject( OcclusionQueryObject_t *pObject ) override;
	int32_t GetOcclusionQueryResult( OcclusionQueryObject_t *pObject ) override;
	void ResetOcclusionQueryObject( OcclusionQueryObject_t *pObject ) override;
	bool BeginOcclusionQuery( OcclusionQueryObject_t *pObject, IRenderContext *pContext ) override;
	void EndOcclusionQuery( OcclusionQueryObject_t *pObject, IRenderContext *pContext ) override;
};

extern CRenderUtils g_RenderUtils;
