// Fuzzes the resource-file loader: the input is a whole compiled file, loaded by
// the introspected type manager of a class with resource handles (fix-up, clean-up,
// destruction) and by the texture type's manager, whose create step reads the
// header and its sprite sheet as the texture manager does. A load either fails
// or yields data every later read of which stays inside it; nothing may stay
// allocated and every reference taken must be given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "host/asyncfilesystem.h"
#include "host/resourcehandleutils.h"
#include "host/resourcesystem.h"
#include "host/schemasystem.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlmemory.h"
#include "resourcefile/introspectedtypemanager.h"
#include "resourcefile/resourcerecords.h"
#include "resourcefile/schemabinding.h"
#include "tests/common/resourcedata_builder.h"

namespace
{
class CRequest final : public IResourceAllocationRequest
{
public:
	void OnAllocationFailed() override { m_bFailed = true; }
	bool IsReloading() override { return false; }
	void OnResourceCreated( void *p ) override
	{
		m_bCreated = true;
		m_pObject = p;
	}
	bool ResolveReference( ResourceBindingBase_t *, const char *pszName, ResourceHandleHolder_t *pHolder ) override
	{
		if ( !pszName || !*pszName )
			return false;
		ResourceBindingBase_t &r = m_Records[pszName];
		++r.m_nRefCount;
		pHolder->m_pHandle = &r;
		return true;
	}
	bool m_bFailed = false, m_bCreated = false;
	void *m_pObject = nullptr;
	std::map<std::string, ResourceBindingBase_t> m_Records;
};

class CInfo final : public IResourceReleaseInfo
{
public:
	explicit CInfo( void *pData ) : m_pData( pData ) {}
	void ReleaseObject( void * ) override {}
	int OwnsObject( void * ) override { return 0; }
	ResourceBindingBase_t *GetResource() override { return nullptr; }
	void *GetPermanentData() override { return m_pData; }
	void *m_pData;
};

class CHandleManager final : public CBaseIntrospectedTypeManager
{
public:
	explicit CHandleManager( const CSchemaClassInfo *pClass ) : CBaseIntrospectedTypeManager( MakeResourceType( "tres" ) )
	{
		SetDiskDataBinding( pClass->m_pBinding );
	}
};

// Reads what a texture manager reads; its sums keep the reads from being dropped.
class CTextureManager final : public CDefaultIntrospectedTypeManager<RESOURCE_TYPE_TEXTURE, TextureHeader_t>
{
public:
	void *CreateResource( void *pData, IResourceAllocatorUtils * ) override
	{
		const auto *pHeader = static_cast<const TextureHeader_t *>( pData );
		m_nSum += pHeader->m_nWidth + pHeader->m_nPicmip0Res + pHeader->m_fallbackTextureBits[1359];
		if ( const Sheet_t *pSheet = pHeader->m_pSheet.GetPtr() )
		{
			for ( int i = 0; i < pSheet->m_Sequences.Count(); ++i )
			{
				const SheetSequence_t &s = pSheet->m_Sequences[i];
				m_nSum += s.m_nId + strlen( s.m_name.GetOrEmpty() );
				for ( int f = 0; f < s.m_Frames.Count(); ++f )
					m_nSum += uint64_t( s.m_Frames[f].m_Images.Count() ) + ( s.m_Frames[f].m_Images.Count() ? s.m_Frames[f].m_Images[0].uvCropped[1].y > 0 : 0 );
				for ( int p = 0; p < s.m_floatParams.Count(); ++p )
					m_nSum += strlen( s.m_floatParams[p].m_name.GetOrEmpty() );
			}
		}
		return &m_nSum;
	}
	uint64_t m_nSum = 0;
};

struct World_t
{
	CHostSchemaSystem m_Schema;
	CHostAsyncFileSystem m_Async;
	CHostResourceHandleUtils m_Handles;
	CHostResourceSystem m_Resources{ ".", 1 };
	resourcetest::TestClasses_t m_Classes;
	CHandleManager *m_pHandles = nullptr;
	CTextureManager *m_pTextures = nullptr;

	World_t()
	{
		PlinTest_CaptureLog( true, true );   // damaged input is expected: keep the output quiet
		m_Schema.SetAsyncFileSystem( &m_Async );
		g_pSchemaSystem = &m_Schema;
		g_pAsyncFileSystem = &m_Async;
		g_pResourceHandleUtils = &m_Handles;
		g_pResourceSystem = &m_Resources;
		InstallSchemaBindings( "SchemaSystem_001", &m_Schema );
		m_Classes = resourcetest::DeclareTestClasses( m_Schema );
		m_pHandles = new CHandleManager( m_Classes.m_pResource );
		m_pHandles->Init( &m_Resources );
		m_pTextures = new CTextureManager;
		m_pTextures->Init( &m_Resources );
	}
};

World_t &World()
{
	static World_t *s_pWorld = new World_t;
	return *s_pWorld;
}

void LoadWith( CBaseIntrospectedTypeManager &manager, const uint8_t *pFile, size_t nSize, bool bDestroy )
{
	World_t &w = World();
	CRequest request;
	ResourceNameInfo_t name = { "fuzz/input.tres" };
	ResourceBindingBase_t resource = { nullptr, &name, 0, 1 };
	int nBuffers = w.m_Async.LiveBufferCount();
	manager.AllocateResource( &resource, 0, reinterpret_cast<const ResourceFileHeader_t *>( pFile ), &request, uint32_t( nSize ) );
	if ( request.m_bCreated && bDestroy )
	{
		CInfo info( request.m_pObject );
		manager.DestroyResource( request.m_pObject, &info );
	}
	if ( w.m_Async.LiveBufferCount() != nBuffers )
		abort();   // memory left behind
	for ( auto &r : request.m_Records )
	{
		if ( r.second.m_nRefCount != 0 )
			abort();   // a reference taken and never given back
	}
	PlinTest_TakeLog();
	w.m_Handles.Reset();   // its records name this input's handles
	w.m_Resources.TakePhaseMarks();   // kept by the host for its tests; here they would only pile up
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	World_t &w = World();
	// The file in a block of exactly its size, so a read past its end is caught.
	uint8_t *pFile = static_cast<uint8_t *>( malloc( nSize ? nSize : 1 ) );
	if ( nSize )
		memcpy( pFile, pData, nSize );
	LoadWith( *w.m_pHandles, pFile, nSize, true );
	LoadWith( *w.m_pTextures, pFile, nSize, false );
	free( pFile );
	return 0;
}
