/*
 * Keeps a record for each registered texture in a table of fixed-size chunks, where a texture's
 * handle is simply its chunk and slot position. A texture enters through InitTextureRecord, which
 * takes the next slot and fills it from the creation info. FreeTextureSlot only queues the handle,
 * and DeleteQueuedTextures later closes the holes by moving records from the end, which changes
 * the handles of the moved textures. Record changes run under a write lock that the same thread
 * may take again, and a separate mutex, taken after it, covers slot allocation and compaction. The
 * specification helpers compute sizes and trim width, height and mip count to the resolution limit
 * or the mip bias.
 */
#include "rendercore/texturemanagerbase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/imageformat.h"
#include "plin0/commandline.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/hardwareconfig.h"
#include "rendercore/renderadapter.h"
#include "rendercore/rendersystemlog.h"

#include <stb_dxt.h>

// Set by the manager's constructor and cleared by its destructor. Static callbacks and texture
// objects reach the manager through it, so they test it for null first.
CTextureManagerBase *g_pTextureManagerBase = nullptr;

// ---------------------------------------------------------------------------
// Specifications

int TextureSpecFaces( const TextureSpecification_t &spec )
{
	// Depth counts slices only for arrays; a volume's depth goes through TextureSpecDepthArgument
	// instead, so it is not multiplied in twice. A cube array with depth 4 gives 4 * 6 = 24 faces.
	int nFaces = ( spec.m_nFlags & TSPEC_TEXTURE_ARRAY ) ? spec.m_nDepth : 1;
	return nFaces * ( ( spec.m_nFlags & TSPEC_CUBE_TEXTURE ) ? 6 : 1 );
}

int TextureSpecDepthArgument( const TextureSpecification_t &spec )
{
	return ( spec.m_nFlags & TSPEC_VOLUME_TEXTURE ) ? spec.m_nDepth : 1;
}

uint64_t TextureSpecByteSize( const TextureSpecification_t &spec )
{
	if ( spec.m_nNumMipLevels == 0 )
		return 0;
	int64_t n = GetImageMemorySize64( spec.m_nWidth, spec.m_nHeight, TextureSpecDepthArgument( spec ), spec.m_nNumMipLevels,
		ImageFormat( spec.m_nImageFormat ) );
	// The size call covers one face, so arrays and cubes are multiplied up here. A zero or
	// negative result becomes 0 before the cast, which would otherwise turn a negative number into
	// a huge unsigned size.
	return n > 0 ? uint64_t( n ) * uint64_t( TextureSpecFaces( spec ) ) : 0;
}

bool IsPlain2DTextureSpec( const TextureSpecification_t &spec )
{
	// An array with one slice or a volume of depth 1 still counts as plain 2D. Both trimming
	// functions below leave a specification untouched when this returns false.
	return TextureSpecFaces( spec ) < 2 && !( ( spec.m_nFlags & TSPEC_VOLUME_TEXTURE ) && spec.m_nDepth > 1 ) &&
		   !( spec.m_nFlags & TSPEC_NO_LOD );
}

const TextureDataBlock_t *TextureCreationInfo_t::FindBlock( uint32_t nKind ) const
{
	for ( int i = 0; i < m_DataBlocks.Count(); ++i )
	{
		if ( m_DataBlocks[i].m_nKind == nKind )
			return &m_DataBlocks[i];
	}
	// Blocks are searched in list order, so the first one of a kind wins. The pointer refers into
	// m_DataBlocks and is good only while that list is unchanged.
	return nullptr;
}

// Packs four components into two bits each, the first in the lowest bits. For (1, 0.5, 0, 1) the
// scaled values 255, 127, 0 and 255 shift down to 3, 1, 0 and 3, giving 3 + 4 + 0 + 192 = 199.
uint8_t PackReflectivityByte( float r, float g, float b, float a )
{
	const float c[4] = { r, g, b, a };
	uint8_t nCode = 0;
	for ( int i = 0; i < 4; ++i )
	{
		float v = c[i] * 255.0f;
		// Values above 1.0 saturate at 3; without this test 256 >> 6 would be 4 and the mask would
		// wrap it to 0.
		int nField = v > 255.0f ? 3 : ( int( v ) >> 6 ) & 3;
		nCode = uint8_t( nCode | nField << ( 2 * i ) );
	}
	return nCode;
}

float UnpackReflectivityByte( uint8_t nCode, int nComponent )
{
	// Dividing by 3 maps the four codes to 0, 1/3, 2/3 and 1, so 0 and 1 survive a round trip
	// exactly while 0.5 comes back as 1/3.
	return float( ( nCode >> ( 2 * nComponent ) ) & 3 ) / 3.0f;
}

// ---------------------------------------------------------------------------
// Texture objects and chunks

void CTextureBase::SetResourceHandle( ResourceBindingBase_t *pHandle )
{
	// The binding pointer and its flags live in the chunk, not in the texture object, so an
	// unregistered texture has nowhere to store them and the call does nothing.
	CTextureManagerBase *pManager = g_pTextureManagerBase;
	if ( !pManager || GetHandle() == INVALID_TEXTURE_HANDLE )
		return;
	CTextureInfoChunkBase *pChunk = pManager->Chunk( m_nHandle );
	int nSlot = TextureHandleSlot( m_nHandle );
	pChunk->m_pResource[nSlot] = pHandle;
	uint8_t &nFlags = pChunk->m_nFlags[nSlot];
	if ( !pHandle )
		nFlags |= TEXFLAG_NO_RESOURCE;
	else
	{
		nFlags &= uint8_t( ~TEXFLAG_NO_RESOURCE );
		// The pinned bit is a snapshot taken when the binding is set; a later change to the
		// binding's own flags does not reach the record until this runs again.
		if ( pHandle->m_nFlags & RESOURCE_BINDING_PINNED )
			nFlags |= TEXFLAG_RESOURCE_PINNED;
		else
			nFlags &= uint8_t( ~TEXFLAG_RESOURCE_PINNED );
	}
}

CTextureInfoChunkBase::CTextureInfoChunkBase() : m_nUsed( 0 )
{
	memset( m_pTexture, 0, sizeof( m_pTexture ) );
	memset( m_ResidentSpec, 0, sizeof( m_ResidentSpec ) );
	memset( m_FullSpec, 0, sizeof( m_FullSpec ) );
	memset( m_pGLFallback, 0, sizeof( m_pGLFallback ) );
	memset( m_pGLTexture, 0, sizeof( m_pGLTexture ) );
	// The flags are one byte each, so memset can give every slot the no-resource state that
	// matches its null binding pointer.
	memset( m_nFlags, TEXFLAG_NO_RESOURCE, sizeof( m_nFlags ) );
	memset( m_nLastUsedFrame, 0, sizeof( m_nLastUsedFrame ) );
	memset( m_pResource, 0, sizeof( m_pResource ) );
	memset( m_nRequestedRes, 0, sizeof( m_nRequestedRes ) );
	memset( m_flSmoothedRes, 0, sizeof( m_flSmoothedRes ) );
	memset( m_pSheet, 0, sizeof( m_pSheet ) );
	memset( m_Reflectivity, 0, sizeof( m_Reflectivity ) );
	memset( m_nUseCount, 0, sizeof( m_nUseCount ) );
	memset( m_nStreamToken, 0, sizeof( m_nStreamToken ) );
	memset( m_nReadSerial, 0, sizeof( m_nReadSerial ) );
	memset( m_nCreatorByteA, 0xFF, sizeof( m_nCreatorByteA ) );
	memset( m_nCreatorByteB, 0xFF, sizeof( m_nCreatorByteB ) );
	memset( m_FallbackBits, 0, sizeof( m_FallbackBits ) );
}

CTextureInfoChunkBase::~CTextureInfoChunkBase()
{
	// The sheet copies are the only memory a chunk owns. Texture objects and resource bindings are
	// merely pointed to and are not released here.
	for ( void *p : m_pSheet )
		delete[] static_cast<uint8_t *>( p );
}

// Moves a record rather than duplicating it: afterwards both slots point at the same sheet copy.
// The caller must follow with ClearSlot on the source, or the sheet would be deleted twice.
void CTextureInfoChunkBase::CopySlot( int d, CTextureInfoChunkBase *pSource, int s )
{
	m_pTexture[d] = pSource->m_pTexture[s];
	m_ResidentSpec[d] = pSource->m_ResidentSpec[s];
	m_FullSpec[d] = pSource->m_FullSpec[s];
	m_pGLFallback[d] = pSource->m_pGLFallback[s];
	__atomic_store_n( &m_pGLTexture[d], __atomic_load_n( &pSource->m_pGLTexture[s], __ATOMIC_RELAXED ), __ATOMIC_RELAXED );
	m_nFlags[d] = pSource->m_nFlags[s];
	__atomic_store_n( &m_nLastUsedFrame[d], __atomic_load_n( &pSource->m_nLastUsedFrame[s], __ATOMIC_RELAXED ), __ATOMIC_RELAXED );
	m_pResource[d] = pSource->m_pResource[s];
	__atomic_store_n( &m_nRequestedRes[d], __atomic_load_n( &pSource->m_nRequestedRes[s], __ATOMIC_RELAXED ), __ATOMIC_RELAXED );
	m_flSmoothedRes[d] = pSource->m_flSmoothedRes[s];
	// The destination's old sheet would leak if it were simply overwritten. The comparison keeps
	// the buffer alive when both slots already hold the same one.
	if ( m_pSheet[d] != pSource->m_pSheet[s] )
		delete[] static_cast<uint8_t *>( m_pSheet[d] );
	m_pSheet[d] = pSource->m_pSheet[s];
	memcpy( m_Reflectivity[d], pSource->m_Reflectivity[s], sizeof( m_Reflectivity[d] ) );
	m_nUseCount[d] = pSource->m_nUseCount[s];
	m_nStreamToken[d] = pSource->m_nStreamToken[s];
	__atomic_store_n( &m_nReadSerial[d], __atomic_load_n( &pSource->m_nReadSerial[s], __ATOMIC_RELAXED ), __ATOMIC_RELAXED );
	m_nCreatorByteA[d] = pSource->m_nCreatorByteA[s];
	m_nCreatorByteB[d] = pSource->m_nCreatorByteB[s];
	memcpy( m_FallbackBits[d], pSource->m_FallbackBits[s], sizeof( m_FallbackBits[d] ) );
}

// Drops the sheet pointer without deleting it, because after CopySlot the buffer belongs to
// another slot. When the record is not being moved, the caller has to delete the sheet first.
void CTextureInfoChunkBase::ClearSlot( int s )
{
	m_pTexture[s] = nullptr;
	memset( &m_ResidentSpec[s], 0, sizeof( m_ResidentSpec[s] ) );
	memset( &m_FullSpec[s], 0, sizeof( m_FullSpec[s] ) );
	m_pGLFallback[s] = nullptr;
	__atomic_store_n( &m_pGLTexture[s], nullptr, __ATOMIC_RELAXED );
	m_nFlags[s] = 0;
	__atomic_store_n( &m_nLastUsedFrame[s], 0u, __ATOMIC_RELAXED );
	m_pResource[s] = nullptr;
	__atomic_store_n( &m_nRequestedRes[s], 0u, __ATOMIC_RELAXED );
	m_flSmoothedRes[s] = 0.0f;
	m_pSheet[s] = nullptr;
	memset( m_Reflectivity[s], 0, sizeof( m_Reflectivity[s] ) );
	m_nUseCount[s] = 0;
	m_nStreamToken[s] = 0;
	__atomic_store_n( &m_nReadSerial[s], 0u, __ATOMIC_RELAXED );
	m_nCreatorByteA[s] = 0;
	m_nCreatorByteB[s] = 0;
}

// ---------------------------------------------------------------------------
// Manager life

CTextureManagerBase::CTextureManagerBase()
	: m_EvictAllCommand( this, "r_textures_evict_all", &CTextureManagerBase::EvictAllTextures, "Evict all resident texture.", 0x4000000 )
{
	// CapsListener is static and finds the manager through this pointer, so it is set before the
	// listener is installed.
	g_pTextureManagerBase = this;
	g_RenderHardwareConfig.SetCapsListener( &CapsListener );
}

void CTextureManagerBase::CapsListener( const RenderAdapterCaps_t &caps )
{
	if ( g_pTextureManagerBase )
		g_pTextureManagerBase->ClampMaxTextureResolution( caps );
}

CTextureManagerBase::~CTextureManagerBase()
{
	// A newer manager may have taken over the global pointer and listener; in that case both are
	// left alone.
	if ( g_pTextureManagerBase == this )
	{
		g_pTextureManagerBase = nullptr;
		g_RenderHardwareConfig.SetCapsListener( nullptr );
	}
	for ( int i = 0; i < TEXTURE_MAX_CHUNKS; ++i )
		delete m_pChunks[i];
}

CTextureInfoChunkBase *CTextureManagerBase::CreateChunk()
{
	return new CTextureInfoChunkBase;
}

bool CTextureManagerBase::Init( IResourceSystem *pResourceSystem )
{
	// The introspected base binds TextureHeader_t and checks the schema's disk-data class (fatal when wrong).
	if ( !CDefaultIntrospectedTypeManager<RESOURCE_TYPE_TEXTURE, TextureHeader_t>::Init( pResourceSystem ) )
		return false;
	m_pServices = pResourceSystem;
	m_bNeverEvict = CommandLine()->FindParm( "-dontEvictTextures" ) != 0;

	int x = CommandLine()->ParmValue( "-maxtextureres", int( 100000 ) );
	// The upper bound keeps the shift below within a positive int. A rejected value falls back to
	// the same default used when the parameter is absent.
	if ( x < 1 || x > ( 1 << 30 ) )
	{
		Log_Warning( LOG_RENDERSYSTEM, "-maxtextureres %d is out of range (1 to %d); ignored\n", x, 1 << 30 );
		x = 100000;
	}
	int nRes = 1 << int( std::floor( std::log( double( x ) ) / 0.6931472 ) );
	// Small requests are raised to 64: for 50 the exponent is 5, giving 32, which becomes 64. This
	// assignment replaces the limit, while ClampMaxTextureResolution only lowers it, so the
	// adapter's limit counts only if it arrives afterwards.
	m_nMaxTextureResolution = nRes < 64 ? 64 : nRes;

	// stb_dxt builds its shared tables on first use: here, before any decode job runs.
	unsigned char block[64] = {};
	unsigned char out[16];
	stb_compress_dxt_block( out, block, 1, STB_DXT_NORMAL );

	if ( CommandLine()->FindParm( "-preloadtextures" ) )
		m_bPreload = true;
	else
		m_bPreload = false;   // the VR interface's preload query is not served by this build
	return true;
}

void CTextureManagerBase::RegisterWithResourceSystem()
{
	if ( !g_pResourceSystem )
		return;
	g_pResourceSystem->RegisterResourceTypeManager( RESOURCE_TYPE_TEXTURE, this, "RESOURCE_TYPE_TEXTURE", "HRenderTexture", 0 );
	// The cast selects the listener base of this object. Removal must pass the same base pointer
	// for the two to match.
	g_pResourceSystem->AddToolsResourceListener( static_cast<IToolsResourceListener *>( this ) );
}

void CTextureManagerBase::UnregisterWithResourceSystem()
{
	if ( !g_pResourceSystem )
		return;
	g_pResourceSystem->UnregisterResourceTypeManager( RESOURCE_TYPE_TEXTURE );
	g_pResourceSystem->RemoveToolsResourceListener( static_cast<IToolsResourceListener *>( this ) );
}

void CTextureManagerBase::OnToolsResourceChanged( ResourceBindingBase_t *, ResourceType_t nType, int nChangeKind )
{
	if ( nChangeKind == 2 && nType == RESOURCE_TYPE_TEXTURE )
		++m_nSheetChanges;
}

// ---------------------------------------------------------------------------
// Write lock

void CTextureManagerBase::LockWrite()
{
	ThreadId_t me = ThreadGetCurrentId();
	// A relaxed load is enough: the owner can equal this thread's id only if this thread stored
	// it, and a thread sees its own stores. Any other value, even a stale one, leads to the real
	// lock.
	if ( m_nWriteOwner.load( std::memory_order_relaxed ) == me )
	{
		// Depth is a plain integer because only the thread holding the lock touches it. Nested
		// scopes such as InitTextureRecord calling RegisterTexture depend on this path.
		++m_nWriteDepth;
		return;
	}
	m_WriteLock.LockForWrite();
	m_nWriteOwner.store( me, std::memory_order_relaxed );
	m_nWriteDepth = 1;
}

void CTextureManagerBase::UnlockWrite()
{
	if ( --m_nWriteDepth > 0 )
		return;
	// The owner is cleared while the lock is still held. Clearing it after the release could wipe
	// out the id of the next thread to get in.
	m_nWriteOwner.store( 0, std::memory_order_relaxed );
	m_WriteLock.UnlockWrite();
}

bool CTextureManagerBase::IsWriteLockedByMe() const
{
	return m_nWriteOwner.load( std::memory_order_relaxed ) == ThreadGetCurrentId();
}

// ---------------------------------------------------------------------------
// Table

TextureHandle_t CTextureManagerBase::AllocateTextureHandle()
{
	CAutoLockT<CThreadMutex> lock( m_TableMutex );
	if ( m_nChunks > 0 )
	{
		CTextureInfoChunkBase *pLast = m_pChunks[m_nChunks - 1];
		if ( pLast->m_nUsed < TEXTURE_CHUNK_SLOTS )
			return MakeTextureHandle( m_nChunks - 1, int( pLast->m_nUsed++ ) );
		if ( m_nChunks == TEXTURE_MAX_CHUNKS )
		{
			Log_Warning( LOG_RENDERSYSTEM, "Texture manager out of space! Can't allocate new texture!\n" );
			return INVALID_TEXTURE_HANDLE;
		}
	}
	CTextureInfoChunkBase *pChunk = CreateChunk();
	pChunk->m_nUsed = 1;
	m_pChunks[m_nChunks++] = pChunk;
	return MakeTextureHandle( m_nChunks - 1, 0 );
}

bool CTextureManagerBase::RegisterTexture( CTextureBase *pTexture )
{
	CTextureWriteLockScope lock( this );
	TextureHandle_t h = AllocateTextureHandle();
	// A full table gives no handle; 0xFFFF must never be used as a slot (it would name chunk 31, slot 1023).
	if ( h == INVALID_TEXTURE_HANDLE )
		return false;
	pTexture->m_nHandle = h;
	Chunk( h )->m_pTexture[TextureHandleSlot( h )] = pTexture;
	++m_nLiveTextures;
	++m_nCreatedTextures;
	return true;
}

bool CTextureManagerBase::InitTextureRecord( CTextureBase *pTexture, const TextureCreationInfo_t &info, uint32_t nStreamToken,
	ResourceBindingBase_t *pHandle )
{
	CTextureWriteLockScope lock( this );
	// The write lock is held across both steps, so no other writer can get in between registration
	// and the filling of the record.
	if ( !RegisterTexture( pTexture ) )
		return false;
	FillTextureRecord( pTexture, info, nStreamToken, pHandle );
	return true;
}

// May run again for a texture that is already registered, so anything from an earlier fill is
// replaced or freed. The texture must hold a valid handle. Only the full specification is written
// here; the resident one is left as it is.
void CTextureManagerBase::FillTextureRecord( CTextureBase *pTexture, const TextureCreationInfo_t &info, uint32_t nStreamToken,
	ResourceBindingBase_t *pHandle )
{
	CTextureWriteLockScope lock( this );
	uint32_t h = pTexture->m_nHandle;
	CTextureInfoChunkBase *pChunk = Chunk( h );
	int s = TextureHandleSlot( h );
	pChunk->m_nCreatorByteA[s] = uint8_t( info.m_nPassThrough[1] );
	pChunk->m_nCreatorByteB[s] = uint8_t( info.m_nPassThrough[2] );

	delete[] static_cast<uint8_t *>( pChunk->m_pSheet[s] );
	pChunk->m_pSheet[s] = nullptr;
	if ( const TextureDataBlock_t *pSheet = info.FindBlock( TEXTURE_DATA_SHEET ) )
	{
		if ( pSheet->m_pData && pSheet->m_nSize )
		{
			// The record keeps its own copy, so the creation info's buffer need not outlive this
			// call.
			auto *pCopy = new uint8_t[pSheet->m_nSize];
			memcpy( pCopy, pSheet->m_pData, pSheet->m_nSize );
			pChunk->m_pSheet[s] = pCopy;
		}
	}

	pChunk->m_Reflectivity[s][0] = info.m_Reflectivity[0];
	pChunk->m_Reflectivity[s][1] = info.m_Reflectivity[1];
	pChunk->m_Reflectivity[s][2] = info.m_Reflectivity[2];
	uint8_t nReflectivity = PackReflectivityByte( info.m_Reflectivity[0], info.m_Reflectivity[1], info.m_Reflectivity[2], 1.0f );

	const TextureDataBlock_t *pFallback = info.FindBlock( TEXTURE_DATA_FALLBACK_BITS );
	// The bits sit at the end of the block: for 5120 bytes the copy starts at offset 4096. A
	// shorter or missing block leaves the slot's bits unchanged.
	if ( pFallback && pFallback->m_pData && pFallback->m_nSize >= 1024 )
		memcpy( pChunk->m_FallbackBits[s], static_cast<const uint8_t *>( pFallback->m_pData ) + pFallback->m_nSize - 1024, 1024 );

	TextureSpecification_t &full = pChunk->m_FullSpec[s];
	memset( &full, 0, sizeof( full ) );
	full.m_nWidth = info.m_nWidth;
	full.m_nHeight = info.m_nHeight;
	full.m_nDepth = info.m_nDepth;
	full.m_nNumMipLevels = info.m_nNumMipLevels;
	full.m_nPicmip0Res = info.m_nPicmip0Res;
	full.m_nDecodeFlags = info.m_nDecodeFlags;
	full.m_nImageFormat = info.m_nImageFormat;
	full.m_nFlags = info.m_nFlags;
	full.m_nSourceWidth = info.m_nSourceWidth;
	full.m_nSourceHeight = info.m_nSourceHeight;
	full.m_nCompression = info.m_nCompression;
	full.m_nCreatorValue = info.m_nPassThrough[0];
	full.m_nReflectivityCode = nReflectivity;

	// Streaming needs at least two mip levels and none of the masked flags. Both branches write
	// the bit because the slot may carry a value from an earlier fill.
	if ( ( info.m_nFlags & 0x789 ) || info.m_nNumMipLevels < 2 )
		pChunk->m_nFlags[s] &= uint8_t( ~TEXFLAG_STREAMABLE );
	else
		pChunk->m_nFlags[s] |= TEXFLAG_STREAMABLE;

	pChunk->m_nStreamToken[s] = nStreamToken;
	pTexture->SetResourceHandle( pHandle );
}

void CTextureManagerBase::FreeTextureSlot( CTextureBase *pTexture )
{
	CTextureWriteLockScope lock( this );
	if ( !pTexture || pTexture->GetHandle() == INVALID_TEXTURE_HANDLE )
		return;
	// The binding is dropped at once, but the slot, its texture pointer and the handle stay in
	// place until DeleteQueuedTextures runs.
	Chunk( pTexture->m_nHandle )->m_pResource[TextureHandleSlot( pTexture->m_nHandle )] = nullptr;
	m_DeletionList.AddToTail( pTexture->GetHandle() );
	--m_nLiveTextures;
}

void CTextureManagerBase::StaticFreeTextureSlot( CTextureBase *pTexture )
{
	if ( g_pTextureManagerBase )
		g_pTextureManagerBase->FreeTextureSlot( pTexture );
}

// Steps back one slot, crossing from slot 0 to the last used slot of the preceding chunk. Handle 0
// has no predecessor and yields 0 again. Bits above the low 15 are carried over.
TextureHandle_t CTextureManagerBase::PreviousTextureHandle( const CTextureManagerBase *pManager, uint32_t h )
{
	uint32_t nHigh = h & ~0x7FFFu;
	int nChunk = TextureHandleChunk( h );
	int nSlot = TextureHandleSlot( h );
	if ( nSlot != 0 )
		return TextureHandle_t( nHigh | MakeTextureHandle( nChunk, nSlot - 1 ) );
	int nPrev = nChunk > 0 ? nChunk - 1 : 0;
	CTextureInfoChunkBase *pPrev = pManager->m_pChunks[nPrev];
	int nUsed = pPrev ? int( pPrev->m_nUsed ) : 0;
	return TextureHandle_t( nHigh | MakeTextureHandle( nPrev, nUsed > 0 ? nUsed - 1 : 0 ) );
}

// Fills each hole with the last record so the table stays dense. With slots 0 to 5 used and 2 and
// 5 queued, 5 is cleared first, then record 4 moves into slot 2, leaving 0 to 3. Raw handles kept
// elsewhere may name a different texture afterwards and must be read again from the texture.
void CTextureManagerBase::DeleteQueuedTextures()
{
	CTextureWriteLockScope lock( this );
	CAutoLockT<CThreadMutex> table( m_TableMutex );
	if ( m_DeletionList.Count() == 0 || m_nChunks == 0 )
	{
		m_DeletionList.RemoveAll();
		return;
	}
	Log_Detailed( LOG_RENDERSYSTEM, "TEXMAN: Deleting %d textures\n", m_DeletionList.Count() );
	// Highest first means a queued record at the end is removed before anything is moved, so the
	// record moved into a hole is never one that is itself waiting for deletion.
	m_DeletionList.Sort( []( uint32_t a, uint32_t b ) { return a > b; } );
	// Emptied chunks are removed at once, so the last chunk has at least one used slot and the
	// subtraction cannot go below 0.
	uint32_t last = MakeTextureHandle( m_nChunks - 1, int( m_pChunks[m_nChunks - 1]->m_nUsed ) - 1 );
	for ( int i = 0; i < m_DeletionList.Count(); ++i )
	{
		uint32_t h = m_DeletionList[i];
		// A handle queued twice, or beyond the live run, has nothing left to delete.
		if ( i > 0 && m_DeletionList[i - 1] == h )
			continue;
		if ( ( h & 0x7FFF ) > ( last & 0x7FFF ) )
			continue;
		CTextureInfoChunkBase *pLastChunk = Chunk( last );
		int nLastSlot = TextureHandleSlot( last );
		if ( ( h & 0x7FFF ) == ( last & 0x7FFF ) )
		{
			// The sheet copy belongs to the slot that goes away.
			delete[] static_cast<uint8_t *>( pLastChunk->m_pSheet[nLastSlot] );
			pLastChunk->ClearSlot( nLastSlot );
		}
		else
		{
			CTextureInfoChunkBase *pDest = Chunk( h );
			pDest->CopySlot( TextureHandleSlot( h ), pLastChunk, nLastSlot );
			// The moved texture must learn its new position, or its next lookup would land on the
			// cleared slot. The upper 16 bits of its handle are preserved.
			if ( CTextureBase *pMoved = pDest->m_pTexture[TextureHandleSlot( h )] )
				pMoved->m_nHandle = ( pMoved->m_nHandle & 0xFFFF0000u ) | h;
			pLastChunk->ClearSlot( nLastSlot );
		}
		// Saved before the end marker steps back, because an emptied chunk is removed by this
		// index.
		int nLastChunk = TextureHandleChunk( last );
		last = PreviousTextureHandle( this, last );
		if ( --pLastChunk->m_nUsed == 0 )
		{
			delete pLastChunk;
			m_pChunks[nLastChunk] = nullptr;
			--m_nChunks;
		}
	}
	m_DeletionList.RemoveAll();
}

CTextureBase *CTextureManagerBase::TextureOfHandle( const ResourceBindingBase_t *pHandle )
{
	// A count below 1 means nobody holds the binding, so its data is not handed out. This takes no
	// reference itself, so the caller must keep the binding alive. The acquire load makes what was
	// written before a matching release store of the pointer visible.
	if ( !pHandle || std::atomic_ref<int32_t>( const_cast<int32_t &>( pHandle->m_nRefCount ) ).load() < 1 )
		return nullptr;
	return static_cast<CTextureBase *>( std::atomic_ref<void *>( const_cast<void *&>( pHandle->m_pData ) ).load( std::memory_order_acquire ) );
}

// Does not take the table mutex itself. The chunk test holds only while the caller keeps
// compaction out, since DeleteQueuedTextures can delete a chunk.
CTextureBase *CTextureManagerBase::TextureUnderTableLock( const ResourceBindingBase_t *pHandle ) const
{
	CTextureBase *pTexture = TextureOfHandle( pHandle );
	if ( !pTexture || pTexture->GetHandle() == INVALID_TEXTURE_HANDLE || !m_pChunks[TextureHandleChunk( pTexture->m_nHandle )] )
		return nullptr;
	return pTexture;
}

// ---------------------------------------------------------------------------
// Clamping

void CTextureManagerBase::ClampMaxTextureResolution( const RenderAdapterCaps_t &caps )
{
	int nAdapter = std::min( caps.m_MaxTextureWidth, caps.m_MaxTextureHeight );
	m_nMaxTextureResolution = std::min( m_nMaxTextureResolution, nAdapter );
	m_bNonPow2Textures = caps.HasFlag( 0, 1 );
}

// Drops top mip levels until the larger side fits, treating any side that would fall below 4 as 1.
// With limit 1024, a 4096 x 8 image with 13 mips goes to 2048 x 4, then 1024 x 1 with 11 mips. The
// last mip is never dropped, so a single-mip image keeps its size even above the limit.
void CTextureManagerBase::ClampTextureDimensionsToMax( int w, int h, int nMips, int nLimit, int *pW, int *pH, int *pMips )
{
	if ( w > nLimit || h > nLimit )
	{
		int m = std::max( w, h );
		while ( m > nLimit && nMips > 1 )
		{
			m = ( m >> 1 ) < 4 ? 1 : m >> 1;
			w = ( w >> 1 ) < 4 ? 1 : w >> 1;
			h = ( h >> 1 ) < 4 ? 1 : h >> 1;
			--nMips;
		}
	}
	*pW = w;
	*pH = h;
	*pMips = nMips;
}

void CTextureManagerBase::ClampSpecToMaxResolution( TextureSpecification_t &spec, int nLimit ) const
{
	if ( !IsPlain2DTextureSpec( spec ) )
		return;
	int w, h, nMips;
	// A negative limit selects the manager's own maximum.
	ClampTextureDimensionsToMax( spec.m_nWidth, spec.m_nHeight, spec.m_nNumMipLevels, nLimit < 0 ? m_nMaxTextureResolution : nLimit, &w,
		&h, &nMips );
	spec.m_nWidth = uint16_t( w );
	spec.m_nHeight = uint16_t( h );
	spec.m_nNumMipLevels = uint16_t( nMips );
}

void CTextureManagerBase::ApplyMipBias( TextureSpecification_t &spec, const TextureSpecification_t &full ) const
{
	if ( !IsPlain2DTextureSpec( spec ) )
		return;
	int b = r_texture_stream_mip_bias.GetInt();
	int m = full.m_nNumMipLevels;
	// The bias counts from the full mip chain, not from the current specification, so applying it
	// twice changes nothing more. With 12 full mips and a bias of 2, a 2048-wide specification
	// with 12 mips drops to 10 and 512 wide, while one with 9 is left alone. At least one mip
	// remains, and a negative bias asks for the whole chain.
	int nWanted = b < 0 ? m : std::max( m - b, 1 );
	int k = int( spec.m_nNumMipLevels ) - nWanted;
	if ( k >= 1 )
	{
		spec.m_nNumMipLevels = uint16_t( nWanted );
		spec.m_nWidth = uint16_t( std::max( spec.m_nWidth >> k, 1 ) );
		spec.m_nHeight = uint16_t( std::max( spec.m_nHeight >> k, 1 ) );
	}
}
