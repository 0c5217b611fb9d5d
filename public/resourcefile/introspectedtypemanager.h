// The manager of a resource type whose permanent data is a schema-described
// record: it checks the file and the type's version, has the schema system lay
// the data out, turns resource ids in it into handles, lets the concrete type
// build its object, and releases references and memory when the resource goes.
//
// A damaged file is logged on "TypeManager" and the request is told of the
// failure; nothing stays allocated. Calling Init before SetDiskDataBinding, or
// AllocateResource before Init, is a programming error and fatal.
#pragma once

#include <cstdint>

#include "plin1/fatalerror.h"
#include "resourcefile/iresourcesystem.h"
#include "resourcefile/resourcefile.h"
#include "resourcefile/schemabinding.h"
#include "resourcefile/schemametadata.h"
#include "resourcefile/schemasystem.h"

// What the create step may ask of the load.
class IResourceAllocatorUtils
{
public:
	// The data to keep: the data itself when the layout moved it, else a copy of it
	// (16-aligned, from the asynchronous file system). Null when no memory is left;
	// the data then counts as not taken and the load releases what it holds.
	virtual void *GetPermanentData( void *pData ) = 0;   // 0
	virtual uint32_t GetStoredSize() = 0;                // 1: the header's m_nStoredSize
	virtual uint32_t GetDataSize() = 0;                  // 2
	virtual ResourceBindingBase_t *GetResource() = 0;    // 3

protected:
	~IResourceAllocatorUtils() = default;
};

class CResourceAllocatorUtils final : public IResourceAllocatorUtils
{
public:
	void *GetPermanentData( void *pData ) override;
	uint32_t GetStoredSize() override { return m_nStoredSize; }
	uint32_t GetDataSize() override { return m_nDataSize; }
	ResourceBindingBase_t *GetResource() override { return m_pResource; }

	void *m_pData = nullptr;
	uint32_t m_nDataSize = 0;
	uint32_t m_nAlignment = 16;
	bool m_bCopyNeeded = false;
	bool m_bTaken = false;
	uint32_t m_nStoredSize = 0;
	ResourceBindingBase_t *m_pResource = nullptr;
	uint16_t m_nResourceVersion = 0;
};

class CBaseIntrospectedTypeManager : public IResourceTypeManager
{
public:
	explicit CBaseIntrospectedTypeManager( ResourceType_t nType );

	// Before Init: the binding of the disk-data class (whose record decides the version and the fix-up).
	void SetDiskDataBinding( ISchemaBinding *pBinding );

	bool Init( IResourceSystem *pResourceSystem ) override;                                  // 0
	void Shutdown() override {}                                                              // 1
	int GetTypeQueryA() override { return 0; }                                               // 2
	bool GetTypeQueryC() override { return true; }                                           // 7
	void AllocateResource( ResourceBindingBase_t *pResource, uint64_t nLoadValue, const ResourceFileHeader_t *pHeader,
		IResourceAllocationRequest *pRequest, uint32_t nHeaderBytes ) override;              // 11
	void DestroyResource( void *pObject, IResourceReleaseInfo *pInfo ) override;             // 12
	// The object of a loaded resource: by default its permanent data.
	virtual void *CreateResource( void *pData, IResourceAllocatorUtils *pUtils );             // 15
	virtual void ReleaseResourceObject( void *pObject, IResourceReleaseInfo *pInfo );         // 16
	virtual void *CreateResourceForReload( void *pData, IResourceAllocatorUtils *pUtils, void *pCurrent );   // 17

	ResourceType_t GetResourceType() const { return m_nResourceType; }
	CSchemaClassBindingBase *GetDiskDataBinding() const { return m_pDiskDataBinding; }
	const CSchemaClassInfo *GetDiskDataClass() const { return m_pDiskDataBinding ? m_pDiskDataBinding->GetClassInfo() : nullptr; }
	bool NeedsFixup() const { return m_bNeedsFixup; }
	bool HasResourceVersion() const { return m_bHasVersion; }
	uint16_t GetResourceVersion() const { return m_nResourceVersion; }

protected:
	~CBaseIntrospectedTypeManager() = default;

private:
	struct ResourceLoadContext_t;
	bool LoadPermanentData( ResourceLoadContext_t &context );
	bool FixupReferences( ResourceLoadContext_t &context, IResourceAllocationRequest *pRequest );
	void ReleaseUnclaimedData( ResourceLoadContext_t &context );
	void MarkPhase( const ResourceBindingBase_t *pResource, int nPhase, int nState );

	ResourceType_t m_nResourceType;
	CSchemaClassBindingBase *m_pDiskDataBinding;
	bool m_bNeedsFixup;
	bool m_bHasVersion;
	uint16_t m_nResourceVersion;
	IResourceSystem *m_pResourceSystem;
};

// The manager of one type and its schema-bound disk-data class; its Init checks
// that the schema system marks that class, and only it, as the type's disk data.
template <ResourceType_t TYPE, class T>
class CDefaultIntrospectedTypeManager : public CBaseIntrospectedTypeManager
{
public:
	CDefaultIntrospectedTypeManager() : CBaseIntrospectedTypeManager( TYPE ) {}

	bool Init( IResourceSystem *pResourceSystem ) override
	{
		SchemaBindingHook();
		SetDiskDataBinding( SchemaBindingPointer<T>::s_pBinding );
		const CSchemaClassInfo *pClass = FindDiskDataClassForResourceType( TYPE );
		if ( !pClass )
			Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ __FILE__, __LINE__, "Init" },
				"CBaseIntrospectedTypeManager:  Missing TYPEMETA MDiskDataForResourceType\n" );
		if ( pClass != GetDiskDataClass() )
			Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ __FILE__, __LINE__, "Init" },
				"CBaseIntrospectedTypeManager:  Bindings don't match.\n" );
		return CBaseIntrospectedTypeManager::Init( pResourceSystem );
	}

protected:
	~CDefaultIntrospectedTypeManager() = default;
};
