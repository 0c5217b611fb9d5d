// The render-thread handlers of the records that name the device's resource objects.
#include "gl/renderthreadgl.h"

void CRenderThreadGL::InstallObjectHandlers()
{
}

void CRenderThreadGL::OnGLMContextCreated()
{
}

void CRenderThreadGL::OnGLMContextDestroying()
{
}

bool CRenderThreadGL::DeviceHasGLMContext() const
{
	return m_pGLMContext != nullptr;
}

void CRenderThreadGL::OnCompletedGPUFrames()
{
}

void CRenderThreadGL::PollPendingQueries( bool )
{
}
