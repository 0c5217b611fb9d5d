// A render context taken from the device for one operation of the device itself: set
// up with an empty render-target description (or one whose only colour target is a
// given texture), submitted and given back at the end of the scope. Without a context
// the operation cannot be recorded and must fail.
#pragma once

#include "plin0/logging.h"
#include "rendercore/rendercontextbase.h"
#include "rendercore/renderdevicebase.h"

class CTemporaryRenderContext
{
public:
	CTemporaryRenderContext( CRenderDeviceBase *pDevice, HRenderTexture hColorTarget ) : m_pDevice( pDevice )
	{
		m_pContext = pDevice ? static_cast<CRenderContextBase *>( pDevice->GetRenderContext( 0, 0 ) ) : nullptr;
		if ( !m_pContext )
		{
			Warning( "WARNING: Trying to create a CRenderContextPtr without a valid context.\n" );
			return;
		}
		RenderTargetDesc_t desc = EmptyRenderTargetDesc();
		if ( hColorTarget )
		{
			desc.m_hColorTargets[0] = hColorTarget;
			desc.m_nColorCount = 1;
		}
		m_pContext->SetRenderTargets( desc );
	}
	~CTemporaryRenderContext()
	{
		if ( !m_pContext )
			return;
		m_pContext->Submit();
		m_pDevice->ReleaseRenderContext( m_pContext );
	}
	CTemporaryRenderContext( const CTemporaryRenderContext & ) = delete;
	CTemporaryRenderContext &operator=( const CTemporaryRenderContext & ) = delete;

	CRenderContextBase *operator->() const { return m_pContext; }
	explicit operator bool() const { return m_pContext != nullptr; }

private:
	CRenderDeviceBase *m_pDevice;
	CRenderContextBase *m_pContext;
};
