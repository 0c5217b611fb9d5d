// The scoped render context with which the device and its resources record their own
// commands: borrowed from the device with an empty render-target set, submitted and
// given back when it leaves scope. Without a context (the device hands none out yet)
// it warns once per holder and records nothing.
#pragma once

#include <cstdint>
#include "rendercore/temporaryrendercontext.h"

class CRenderContextPtr : public CTemporaryRenderContext
{
public:
	explicit CRenderContextPtr( CRenderDeviceBase *pDevice ) : CTemporaryRenderContext( pDevice, RENDER_TEXTURE_HANDLE_INVALID ) {}

	// Writes one whole record; false without a context or when it was refused.
	bool Record( const void *pRecord, uint32_t nSize ) { return *this && ( *this )->Cursor().Write( pRecord, nSize ); }
	template <class T>
	bool Record( const T &record )
	{
		return Record( &record, uint32_t( sizeof( T ) ) );
	}
};
