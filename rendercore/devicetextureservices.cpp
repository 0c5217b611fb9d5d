// The device's texture slots: thin answers from the module's texture manager and
// sprite-sheet cache, and texture creation with initial data.
#include <atomic>
#include <cstring>

#include "image/imageformat.h"
#include "plin0/logging.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlstring.h"
#include "rendercore/irendercontext.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/rendersystemlog.h"
#include "rendercore/sheetcache.h"
#include "rendercore/temporaryrendercontext.h"
#include "rendercore/texturemanagerbase.h"
#include "resourcefile/resourcefile.h"
#include "resourcefile/resourcetype.h"

namespace
{
// A texture handle is the address of its binding record. The two casts here convert without taking
// a reference, and a null handle stays null.
ResourceBindingBase_t *Resource( HRenderTexture h )
{
	return reinterpret_cast<ResourceBindingBase_t *>( const_cast<HRenderTexture__ *>( h ) );
}
HRenderTexture Handle( const ResourceBindingBase_t *p )
{
	return reinterpret_cast<HRenderTexture>( p );
}
// Gives the result both ways: through the optional out pointer and as the return value. The
// functions below that take pOut leave through here on failure too, so a caller's variable is set
// in every case.
HRenderTexture Answer( HRenderTexture *pOut, HRenderTexture h )
{
	if ( pOut )
		*pOut = h;
	return h;
}

// The upload's own reference on the handle record, reported as queued references are.
void AddUploadReference( ResourceBindingBase_t *p, void *pTag )
{
	// The count goes up before the reference is reported, so the record is already held when the
	// tracker hears of it.
	__atomic_add_fetch( &p->m_nRefCount, 1, __ATOMIC_ACQ_REL );
	if ( ( p->m_nFlags & RESOURCE_BINDING_TRACK_REFERENCES ) && g_pResourceHandleUtils )
		g_pResourceHandleUtils->AddTrackedReference( p, 2, uint64_t( uintptr_t( pTag ) ) );
}
void DropUploadReference( ResourceBindingBase_t *p, void *pTag )
{
	// The reverse order of taking it: the flags are read and the tracker told while this reference
	// still holds the record. After the decrement another holder could release it, and p could no
	// longer be read.
	if ( ( p->m_nFlags & RESOURCE_BINDING_TRACK_REFERENCES ) && g_pResourceHandleUtils )
		g_pResourceHandleUtils->RemoveTrackedReference( p, 2, uint64_t( uintptr_t( pTag ) ) );
	// sub_fetch gives the count after the decrement, so just the caller that brings it to zero
	// releases the record.
	if ( __atomic_sub_fetch( &p->m_nRefCount, 1, __ATOMIC_ACQ_REL ) == 0 && g_pResourceHandleUtils )
		g_pResourceHandleUtils->ReleaseResourceHandleRecord( p );
}

// Shared by all devices and threads of the process, hence atomic; it limits the mipmap warning
// below.
std::atomic<int> g_nMultipleMipWarnings{ 0 };

// A region as UpdateTextureRegion reads it: the handle, then x, y, z, width, height, depth.
struct TextureRegion_t
{
	HRenderTexture m_hTexture;
	uint32_t m_nBox[6];
};
} // namespace

// Checks the usage, scope and data size first, then finds or creates the texture under the
// manager's write lock and uploads the data through a temporary context. A refusal before the
// manager is asked returns the invalid handle and creates nothing. When the name is already known
// and data is given, the data is uploaded to the texture found.
HRenderTexture CRenderDeviceBase::FindOrCreateTexture( HRenderTexture *pOut, const char *pszName, bool bResourceName,
	const TextureCreationInfo_t &info, const TextureSpecification_t *pDataSpec, const void *pData, uint32_t nDataSize, uint8_t nUploadArgument )
{
	// Read as signed words, so that -1 can stand for a value the caller did not fill in.
	const int32_t nUsage = int32_t( info.m_nPassThrough[1] ), nScope = int32_t( info.m_nPassThrough[2] );
	if ( nUsage == -1 )
	{
		Warning( "FindOrCreateTexture: Texture usage is unspecified!\n" );
		return Answer( pOut, RENDER_TEXTURE_HANDLE_INVALID );
	}
	if ( nScope == -1 )
	{
		Warning( "FindOrCreateTexture: Texture scope is unspecified!\n" );
		return Answer( pOut, RENDER_TEXTURE_HANDLE_INVALID );
	}
	if ( nScope != 0 && nUsage != 3 )
	{
		Warning( "FindOrCreateTexture: Only dynamic textures can have non-global scope!\n" );
		return Answer( pOut, RENDER_TEXTURE_HANDLE_INVALID );
	}
	// This comes before the look-up by name, so a static global texture needs its data and
	// specification even if it exists already.
	if ( nScope == 0 && nUsage == 1 && ( !pDataSpec || !pData || nDataSize == 0 ) )
	{
		Warning( "FindOrCreateTexture: Cannot create static textures with no data!\n" );
		return Answer( pOut, RENDER_TEXTURE_HANDLE_INVALID );
	}
	// The data must hold what will be read of it: the slices of an array, else the texture.
	uint64_t nNeeded = 0;
	uint32_t nSlices = 1, nSliceSize = 0;
	if ( pData && pDataSpec )
	{
		const ImageFormat nFormat = ImageFormat( pDataSpec->m_nImageFormat );
		if ( info.m_nFlags & TSPEC_TEXTURE_ARRAY )
		{
			// An array of depth 10 with the cube flag has 60 slices. Data not marked as an array
			// counts as depth 1, whatever its depth field says.
			nSlices = ( ( pDataSpec->m_nFlags & TSPEC_TEXTURE_ARRAY ) ? pDataSpec->m_nDepth : 1 ) * ( ( pDataSpec->m_nFlags & TSPEC_CUBE_TEXTURE ) ? 6 : 1 );
			// One slice at one mip level; the upload loop below steps through the data by this
			// size.
			const int64_t n = GetImageMemorySize64( pDataSpec->m_nWidth, pDataSpec->m_nHeight, 1, 1, nFormat );
			// A size that is not positive or does not fit a signed 32-bit integer becomes 0, which
			// turns the need into UINT64_MAX and fails the check below. A normal case: 256 by 256
			// at 4 bytes a pixel is 262144 a slice, and 6 slices need 1572864.
			nSliceSize = n > 0 && n <= 0x7FFFFFFF ? uint32_t( n ) : 0;
			nNeeded = nSliceSize ? uint64_t( nSliceSize ) * nSlices : UINT64_MAX;
		}
		else
		{
			// Outside arrays the data holds the whole mip chain of each face, so the chain's size
			// is multiplied by the face count. Depth counts for volume textures alone.
			const int64_t n = GetImageMemorySize64( pDataSpec->m_nWidth, pDataSpec->m_nHeight,
				( pDataSpec->m_nFlags & TSPEC_VOLUME_TEXTURE ) ? pDataSpec->m_nDepth : 1, pDataSpec->m_nNumMipLevels, nFormat );
			nNeeded = n > 0 ? uint64_t( n ) * uint64_t( TextureSpecFaces( *pDataSpec ) ) : UINT64_MAX;
		}
		// More data than needed is accepted. nDataSize has 32 bits, so the UINT64_MAX of an
		// unusable size always ends here; the warning prints it as 0.
		if ( nNeeded > nDataSize )
		{
			Warning( "FindOrCreateTexture: %u bytes of data are fewer than the %llu the texture needs!\n", nDataSize,
				static_cast<unsigned long long>( nNeeded == UINT64_MAX ? 0 : nNeeded ) );
			return Answer( pOut, RENDER_TEXTURE_HANDLE_INVALID );
		}
	}

	// A resource name is used as it stands, and a null name becomes the empty one. Other names
	// pass through the resource name fixup first, so that the look-up sees the form that function
	// produces.
	CUtlHeapString name;
	if ( bResourceName || !pszName )
		name.Set( pszName ? pszName : "" );
	else
		FixupResourceNameToUtlString( pszName, RESOURCE_TYPE_TEXTURE, name );

	CTextureManagerBase *pManager = g_pTextureManagerBase;
	if ( !pManager )
		return Answer( pOut, RENDER_TEXTURE_HANDLE_INVALID );
	// Held until the function returns, so finding, creating and uploading are one step to others
	// that take the write lock.
	CTextureWriteLockScope lock( pManager );
	ResourceBindingBase_t *pHandle = pManager->FindOrCreateTexture( name.Get(), bResourceName, info );
	// Without both data and a specification there is nothing to upload: the handle is returned as
	// the manager gave it, null included.
	if ( !pHandle || !pData || !pDataSpec )
		return Answer( pOut, Handle( pHandle ) );

	// pHandle is set to null when a cube upload is refused; this copy keeps the address for
	// dropping the reference at the end.
	ResourceBindingBase_t *pRecord = pHandle;
	AddUploadReference( pRecord, this );
	{
		// The inner scope ends the context before the upload's reference is dropped, so the record
		// stays held for as long as the context exists.
		CTemporaryRenderContext context( this, RENDER_TEXTURE_HANDLE_INVALID );
		TextureRegion_t region{ Handle( pHandle ), {} };
		if ( info.m_nFlags & TSPEC_TEXTURE_ARRAY )
		{
			// If no context could be had, the loop uploads nothing and the created texture is
			// still returned.
			for ( uint32_t i = 0; i < nSlices && context; ++i )
			{
				region.m_nBox[0] = region.m_nBox[1] = 0;
				// The slice index goes in as z with a depth of 1: slice 2 of a 64 by 64 array has
				// the box 0, 0, 2, 64, 64, 1.
				region.m_nBox[2] = i;
				region.m_nBox[3] = pDataSpec->m_nWidth;
				region.m_nBox[4] = pDataSpec->m_nHeight;
				region.m_nBox[5] = 1;
				// The offset is computed in 64 bits, as the slices together may pass 4 GB in the
				// product. With slices of 262144 bytes, slice 3 starts at 786432.
				context->UpdateTextureRegion( region.m_hTexture, pDataSpec, static_cast<const uint8_t *>( pData ) + uint64_t( i ) * nSliceSize,
					nSliceSize, nUploadArgument, 0xFFFFFFFF, region.m_nBox, nUploadArgument, nullptr );
			}
		}
		else
		{
			// A copy, because the depth may be changed below and the caller's specification is
			// const.
			TextureSpecification_t spec = *pDataSpec;
			if ( spec.m_nNumMipLevels > 1 )
			{
				if ( info.m_nFlags & TSPEC_CUBE_TEXTURE )
				{
					Warning( "FindOrCreateTexture: Cannot load multiple mipmaps into cubemap texture: %s\n", name.Get() );
					// Skips the upload and makes the answer the null handle; the reference is
					// dropped through pRecord.
					pHandle = nullptr;
				}
				else if ( spec.m_nDepth > 1 )
				{
					// Several mip levels are uploaded with depth 1, so the specification passed on
					// describes a single slice.
					spec.m_nDepth = 1;
					// fetch_add returns the earlier count, so values 0 to 49 print and later cases
					// pass without a message. The depth is cut either way.
					if ( g_nMultipleMipWarnings.fetch_add( 1 ) < 50 )
						Warning( "CRenderDeviceBase::FindOrCreateTexture: Trying to load multiple mipmaps into 3d or array texture: %s\n", name.Get() );
				}
			}
			if ( pHandle && context )
				context->UpdateTextureRegion( region.m_hTexture, &spec, pData, nDataSize, nUploadArgument, 0xFFFFFFFF, nullptr, nUploadArgument,
					nullptr );
		}
	}
	// The texture of a refused cube upload stays created (and is found by name).
	DropUploadReference( pRecord, this );
	return Answer( pOut, Handle( pHandle ) );
}

// Answers with the binding record of the manager's numbered fallback texture, or null when there
// is no manager or no such texture.
HRenderTexture CRenderDeviceBase::GetFallbackTexture( HRenderTexture *pOut, int8_t nNumber )
{
	CTextureManagerBase *pManager = g_pTextureManagerBase;
	CTextureBase *pTexture = pManager ? pManager->GetFallbackTexture( nNumber ) : nullptr;
	ResourceBindingBase_t *pHandle = nullptr;
	// The handle must be valid before it is used: it selects a chunk, and its slot part then
	// indexes that chunk's table of binding records.
	if ( pTexture && pTexture->GetHandle() != INVALID_TEXTURE_HANDLE )
		pHandle = pManager->Chunk( pTexture->m_nHandle )->m_pResource[TextureHandleSlot( pTexture->m_nHandle )];
	return Answer( pOut, Handle( pHandle ) );
}

// Finds or creates the record by name, then queues streaming when the load mode is 0 or 1. A
// higher mode returns the record without a request from here.
HRenderTexture CRenderDeviceBase::FindOrLoadTextureByName( HRenderTexture *pOut, const char *pszName, uint32_t nLoadMode )
{
	ResourceBindingBase_t *pHandle = g_pResourceSystem ? g_pResourceSystem->FindOrCreateResourceByName( pszName, RESOURCE_TYPE_TEXTURE, 1 ) : nullptr;
	if ( pHandle && nLoadMode <= 1 && g_pTextureManagerBase )
		g_pTextureManagerBase->QueueStreamingRequest( pHandle, 0 );
	return Answer( pOut, Handle( pHandle ) );
}

HRenderTexture CRenderDeviceBase::FindOrLoadTextureById( HRenderTexture *pOut, uint64_t nId, uint32_t nLoadMode )
{
	// Unlike the look-up by name, which passes a fixed 1, this one hands the caller's load mode on
	// to the resource system.
	ResourceBindingBase_t *pHandle = g_pResourceSystem ? g_pResourceSystem->FindOrCreateResourceById( nId, RESOURCE_TYPE_TEXTURE, nLoadMode ) : nullptr;
	if ( pHandle && nLoadMode <= 1 && g_pTextureManagerBase )
		g_pTextureManagerBase->QueueStreamingRequest( pHandle, 0 );
	return Answer( pOut, Handle( pHandle ) );
}

// The manager's answer, or the neutral value when there is no manager.
#define KANVA_WITH_MANAGER( neutral, expr )                         \
	do                                                              \
	{                                                               \
		CTextureManagerBase *pManager = g_pTextureManagerBase;      \
		if ( !pManager )                                            \
			return neutral;                                         \
		return expr;                                                \
	} while ( 0 )

void *CRenderDeviceBase::GetTextureRecordPointer( HRenderTexture h )
{
	// The expression uses the pManager that the macro declares, so the test and the call work on
	// one read of the global.
	KANVA_WITH_MANAGER( nullptr, pManager->GetTextureRecordPointer( Resource( h ) ) );
}

void CRenderDeviceBase::RequestTextureLoad( HRenderTexture h, uint32_t nValue )
{
	// A null handle is dropped here, before anything is queued.
	if ( g_pTextureManagerBase && h )
		g_pTextureManagerBase->QueueStreamingRequest( Resource( h ), nValue );
}

void CRenderDeviceBase::RequestTextureEviction( HRenderTexture h, uint32_t, uint32_t, uint32_t )
{
	if ( g_pTextureManagerBase && h )
		g_pTextureManagerBase->QueueEvictionRequest( Resource( h ) );
}

int CRenderDeviceBase::GetTextureStatusFlag( HRenderTexture h )
{
	KANVA_WITH_MANAGER( 0, pManager->GetTextureStatusFlag( Resource( h ) ) );
}

TextureSpecification_t CRenderDeviceBase::GetTextureInfo( HRenderTexture h )
{
	// With no manager the caller gets a zeroed specification, so its width and height read as 0.
	KANVA_WITH_MANAGER( TextureSpecification_t{}, pManager->GetFullSpecification( Resource( h ) ) );
}

TextureSpecification_t CRenderDeviceBase::GetTextureDesc( HRenderTexture h )
{
	KANVA_WITH_MANAGER( TextureSpecification_t{}, pManager->GetTextureDescription( Resource( h ) ) );
}

void CRenderDeviceBase::GetTextureFloat3( HRenderTexture h, float *pOut3 )
{
	// pOut3 must point at three floats: without a manager they are set to zero here.
	if ( g_pTextureManagerBase )
		g_pTextureManagerBase->GetReflectivity( Resource( h ), pOut3 );
	else
		pOut3[0] = pOut3[1] = pOut3[2] = 0.0f;
}

uint32_t CRenderDeviceBase::GetTextureSlotValue( HRenderTexture h )
{
	KANVA_WITH_MANAGER( 0u, pManager->GetTextureSlotValue( Resource( h ) ) );
}

uint32_t CRenderDeviceBase::GetTextureDescValue( HRenderTexture h )
{
	KANVA_WITH_MANAGER( 0u, pManager->GetCreatorValue( Resource( h ) ) );
}

bool CRenderDeviceBase::GetTextureDescFlagA( HRenderTexture h )
{
	KANVA_WITH_MANAGER( false, pManager->IsRenderTargetSampleable( Resource( h ) ) );
}

bool CRenderDeviceBase::GetTextureDescFlagB( HRenderTexture h )
{
	KANVA_WITH_MANAGER( false, pManager->IsRenderTarget( Resource( h ) ) );
}

bool CRenderDeviceBase::GetTextureDescFlagC( HRenderTexture h )
{
	KANVA_WITH_MANAGER( false, pManager->IsCubeTexture( Resource( h ) ) );
}

bool CRenderDeviceBase::IsTextureFullyLoaded( HRenderTexture h )
{
	KANVA_WITH_MANAGER( false, pManager->IsFullyResident( Resource( h ) ) );
}

// Each call needs a matching DecrementTextureUseCount, as the two move the same count by one up
// and one down.
void CRenderDeviceBase::IncrementTextureUseCount( HRenderTexture h )
{
	if ( g_pTextureManagerBase )
		g_pTextureManagerBase->AddTextureUseCount( Resource( h ), 1 );
}

void CRenderDeviceBase::DecrementTextureUseCount( HRenderTexture h )
{
	if ( g_pTextureManagerBase )
		g_pTextureManagerBase->AddTextureUseCount( Resource( h ), -1 );
}

int CRenderDeviceBase::GetTextureUseCount( HRenderTexture h )
{
	// Adding 0 reads the count through the function that changes it, without altering it.
	KANVA_WITH_MANAGER( 0, pManager->AddTextureUseCount( Resource( h ), 0 ) );
}

void CRenderDeviceBase::AppendTextureListEntry( ITextureListener *pListener )
{
	if ( g_pTextureManagerBase )
		g_pTextureManagerBase->AddTextureListener( pListener );
}

void CRenderDeviceBase::RemoveTextureListEntry( ITextureListener *pListener )
{
	if ( g_pTextureManagerBase )
		g_pTextureManagerBase->RemoveTextureListener( pListener );
}

void CRenderDeviceBase::GetTextureSize( const RenderTargetDesc_t &desc, int *pWidth, int *pHeight )
{
	*pWidth = *pHeight = 0;
	// The first colour target gives the size; the depth target does so only when there are no
	// colour targets. If the chosen handle is null, both sizes stay 0.
	HRenderTexture h = desc.m_nColorCount > 0 ? desc.m_hColorTargets[0] : desc.m_hDepthTarget;
	if ( !h )
		return;
	TextureSpecification_t spec = GetTextureDesc( h );
	*pWidth = spec.m_nWidth;
	*pHeight = spec.m_nHeight;
}

bool CRenderDeviceBase::IsTextureAvailable( HRenderTexture h )
{
	KANVA_WITH_MANAGER( false, pManager->FindTextureEntry( Resource( h ) ) != nullptr );
}

// Finds the swap chain that owns a texture. The index is 0 for its colour target and 1 for its
// depth target; a texture of no swap chain leaves the invalid handle and -1.
void CRenderDeviceBase::GetTextureRegistryEntry( HRenderTexture h, SwapChainHandle_t *pSwapChain, int *pIndex )
{
	*pSwapChain = SWAP_CHAIN_HANDLE_INVALID;
	*pIndex = -1;
	if ( !IsTextureAvailable( h ) )
		return;
	// Taken after the manager has answered, so the manager is not called under this lock. It keeps
	// the list still during the walk.
	AUTO_LOCK( m_SwapChainMutex );
	for ( intptr_t i = m_SwapChains.Head(); i != m_SwapChains.InvalidIndex(); i = m_SwapChains.Next( i ) )
	{
		CSwapChainBase *pChain = m_SwapChains[i];
		if ( !pChain )
			continue;
		// The colour target is compared first, so it wins if both hold the same texture. The list
		// index itself serves as the swap chain handle.
		const int nIndex = pChain->m_hColorTarget == h ? 0 : pChain->m_hDepthTarget == h ? 1 : -1;
		if ( nIndex >= 0 )
		{
			*pSwapChain = reinterpret_cast<SwapChainHandle_t>( i );
			*pIndex = nIndex;
			return;
		}
	}
}

uint64_t CRenderDeviceBase::GetTextureMemorySize( const TextureSpecification_t &spec )
{
	return TextureSpecByteSize( spec );
}

bool CRenderDeviceBase::LookupSheetData( HRenderTexture h, HRenderTexture *pCacheTexture, float *pUV, uint32_t *pSequenceCount )
{
	return g_SheetCache.LookupSheetData( h, pCacheTexture, pUV, pSequenceCount );
}

void CRenderDeviceBase::GetSheetCacheTextureSize( int *pWidth, int *pHeight )
{
	*pWidth = SHEET_CACHE_TEXTURE_WIDTH;
	*pHeight = SHEET_CACHE_TEXTURE_HEIGHT;
}

bool CRenderDeviceBase::UploadSheetData()
{
	const bool bFlushed = g_SheetCache.CommitFrame();
	// The frame stored is one past the present count: a commit at count 99 stores 100. When
	// nothing was committed the earlier frame stays.
	if ( bFlushed )
		m_nLastSheetResetFrame.store( GetPresentCount() + 1, std::memory_order_release );
	return bFlushed;
}

HRenderTexture CRenderDeviceBase::GetSheetCacheTexture( HRenderTexture *pOut )
{
	return Answer( pOut, g_SheetCache.GetTexture() );
}

CTextureManagerBase *CRenderDeviceBase::SetTextureManagerOption( uint32_t nFrames )
{
	if ( g_pTextureManagerBase )
		g_pTextureManagerBase->SetUnthrottledFrameCount( nFrames );
	// The manager is returned whether or not the option was set, and is null when there is none.
	return g_pTextureManagerBase;
}

uint32_t CRenderDeviceBase::GetTextureManagerCounter()
{
	KANVA_WITH_MANAGER( 0u, pManager->OutstandingReadCount() );
}

void CRenderDeviceBase::UpdateTextureData( HRenderTexture h, const TextureSpecification_t *pSpec, const void *pData, uint32_t nSize,
	uint32_t nFurther, uint32_t nMip, const uint32_t *pRegion, uint32_t nUploadArgument, void *pCallback )
{
	CTextureManagerBase *pManager = g_pTextureManagerBase;
	if ( !pManager )
		return;
	// The same order as in FindOrCreateTexture, the write lock and then the context. Keep it so:
	// taking them in opposite orders on two threads could let each wait for the other.
	CTextureWriteLockScope lock( pManager );
	CTemporaryRenderContext context( this, RENDER_TEXTURE_HANDLE_INVALID );
	// Without a context the function returns before the update is recorded, and the callback is
	// not passed on.
	if ( !context )
		return;
	context->UpdateTextureRegion( h, pSpec, pData, nSize, nFurther, nMip, pRegion, nUploadArgument,
		static_cast<const RenderTextureUpdateCallback_t *>( pCallback ) );
}
#undef KANVA_WITH_MANAGER
