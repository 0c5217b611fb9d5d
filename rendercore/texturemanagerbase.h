// The backend-independent half of the texture manager: the resource-type manager of
// 'ktex' and the table in which every texture of the process has one record.
//
// A texture is named by a 16-bit handle: bits 0-9 the slot within a chunk of 1024
// records, bits 10-14 the chunk (32 chunks at most), bit 15 carried unchanged; 0xFFFF
// is no handle. Live slots of all chunks form one dense run: allocation appends,
// deletion is queued and closed by compaction during the frame update, which may move
// a texture to another slot (the texture object always holds its current handle).
//
// Locks: table changes hold the write side of the write lock (re-entrant for its
// owner); the table mutex serialises compaction against the read and decode threads,
// which reach the table only through it, the lock-free stacks and the abandoned set.
// The per-frame requested resolution and last-used stamp are written by render
// contexts without the lock (atomically).
//
// A texture resource's record must stop naming its texture (its data pointer cleared
// or replaced) before the texture is destroyed: the read and decode threads find the
// texture through the record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "plin0/threadtools.h"
#include "plin1/convar.h"
#include "plin1/tslist.h"
#include "plin1/tsqueue.h"
#include "plin1/utlvector.h"
#include "resourcefile/introspectedtypemanager.h"
#include "resourcefile/resourcerecords.h"

struct RenderAdapterCaps_t;
struct PixelImage_t;
class CTextureManagerBase;

typedef uint16_t TextureHandle_t;
constexpr TextureHandle_t INVALID_TEXTURE_HANDLE = 0xFFFF;
constexpr int TEXTURE_CHUNK_SLOTS = 1024;
constexpr int TEXTURE_MAX_CHUNKS = 32;

constexpr TextureHandle_t MakeTextureHandle( int nChunk, int nSlot )
{
	return TextureHandle_t( ( nChunk & 31 ) << 10 | ( nSlot & 1023 ) );
}
constexpr int TextureHandleChunk( uint32_t h ) { return int( ( h >> 10 ) & 31 ); }
constexpr int TextureHandleSlot( uint32_t h ) { return int( h & 1023 ); }

// TextureSpecificationFlags_t (TSPEC_*) comes with the resource records.

// Bits of the per-texture flag byte.
enum TextureFlags_t : uint8_t
{
	TEXFLAG_LOAD_PENDING = 1,
	TEXFLAG_RESIDENT = 2,
	TEXFLAG_FALLBACK_ONLY = 4,
	TEXFLAG_STREAM_COUNTED = 8,
	TEXFLAG_CALLER_BITS = 16,
	TEXFLAG_RESOURCE_PINNED = 32,
	TEXFLAG_NO_RESOURCE = 64,
	TEXFLAG_STREAMABLE = 128,
};
// Never evicted: pending, pinned by the resource system, or without a resource.
constexpr uint8_t TEXFLAGS_NEVER_EVICT = 97;
constexpr uint8_t TEXFLAGS_NEVER_EVICT_OR_RESIDENT = 99;

// Decode flags of a specification.
enum
{
	TEXDECODE_FILL_TRANSPARENT = 1,
	TEXDECODE_YCOCG_DXT5 = 2,
};

enum TextureOnDiskCompressionType_t : uint32_t
{
	TEXTURE_ON_DISK_RAW = 0,
	TEXTURE_ON_DISK_IMAGE_FILE_A = 1,
	TEXTURE_ON_DISK_IMAGE_FILE_B = 2,
};

struct TextureSpecification_t
{
	uint16_t m_nWidth;
	uint16_t m_nHeight;
	uint16_t m_nDepth;
	uint16_t m_nNumMipLevels;
	uint16_t m_nPicmip0Res;
	uint32_t m_nDecodeFlags;
	int32_t m_nImageFormat;
	uint32_t m_nFlags;
	uint16_t m_nSourceWidth;
	uint16_t m_nSourceHeight;
	uint32_t m_nCompression;
	uint32_t m_nCreatorValue;
	uint8_t m_nReflectivityCode;
};
static_assert( sizeof( TextureSpecification_t ) == 40 && offsetof( TextureSpecification_t, m_nDecodeFlags ) == 12 &&
			   offsetof( TextureSpecification_t, m_nImageFormat ) == 16 && offsetof( TextureSpecification_t, m_nSourceWidth ) == 24 &&
			   offsetof( TextureSpecification_t, m_nCompression ) == 28 && offsetof( TextureSpecification_t, m_nReflectivityCode ) == 36 );

// Faces, the depth argument of the size routines, and the byte size of a specification.
int TextureSpecFaces( const TextureSpecification_t &spec );
int TextureSpecDepthArgument( const TextureSpecification_t &spec );
uint64_t TextureSpecByteSize( const TextureSpecification_t &spec );
// Faces < 2, not a deep volume, and not TSPEC_NO_LOD.
bool IsPlain2DTextureSpec( const TextureSpecification_t &spec );

enum TextureDataBlockKind_t : uint32_t
{
	TEXTURE_DATA_NONE = 0,
	TEXTURE_DATA_FALLBACK_BITS = 1,   // the manager keeps the block's last 1024 bytes
	TEXTURE_DATA_SHEET = 2,           // copied
	TEXTURE_DATA_SOURCE_SIZE = 3,     // 16-bit width and height at byte offsets 2 and 4
};

struct TextureDataBlock_t
{
	uint32_t m_nSize;
	const void *m_pData;
	uint32_t m_nKind;
};

// What CreateTexture is given; it does not own the block bytes.
struct TextureCreationInfo_t
{
	uint16_t m_nWidth;
	uint16_t m_nHeight;
	uint16_t m_nDepth;
	uint16_t m_nNumMipLevels;
	uint16_t m_nPicmip0Res;
	uint32_t m_nDecodeFlags;
	int32_t m_nImageFormat;
	uint32_t m_nFlags;
	uint16_t m_nSourceWidth;
	uint16_t m_nSourceHeight;
	float m_Reflectivity[4];
	uint32_t m_nPassThrough[3];   // creator value, creator byte A, creator byte B
	uint32_t m_nCompression;
	CUtlVector<TextureDataBlock_t> m_DataBlocks;

	const TextureDataBlock_t *FindBlock( uint32_t nKind ) const;
};

uint8_t PackReflectivityByte( float r, float g, float b, float a );
float UnpackReflectivityByte( uint8_t nCode, int nComponent );

// The base of every texture object; m_nHandle's low 16 bits are its table handle.
class CTextureBase
{
public:
	CTextureBase() : m_nHandle( 0xFFFFFFFFu ) {}
	virtual ~CTextureBase() = default;
	virtual void SetResourceHandle( ResourceBindingBase_t *pHandle );
	// Called for every bind of a texture that shows only its fallback bits.
	virtual void ResourceDataHook( uint8_t nBindArgument ) { (void)nBindArgument; }

	TextureHandle_t GetHandle() const { return TextureHandle_t( m_nHandle & 0xFFFF ); }

	uint32_t m_nHandle;
};

// One chunk of 1024 records, a structure of arrays made in one allocation.
class CTextureInfoChunkBase
{
public:
	CTextureInfoChunkBase();
	virtual void CopySlot( int nDest, CTextureInfoChunkBase *pSource, int nSourceSlot );
	// Zeroes every field but the fallback bits; the sheet copy is not freed.
	virtual void ClearSlot( int nSlot );
	virtual ~CTextureInfoChunkBase();

	uint32_t m_nUsed;
	CTextureBase *m_pTexture[TEXTURE_CHUNK_SLOTS];
	TextureSpecification_t m_ResidentSpec[TEXTURE_CHUNK_SLOTS];
	TextureSpecification_t m_FullSpec[TEXTURE_CHUNK_SLOTS];
	void *m_pGLFallback[TEXTURE_CHUNK_SLOTS];
	void *m_pGLTexture[TEXTURE_CHUNK_SLOTS];
	uint8_t m_nFlags[TEXTURE_CHUNK_SLOTS];
	uint32_t m_nLastUsedFrame[TEXTURE_CHUNK_SLOTS];
	ResourceBindingBase_t *m_pResource[TEXTURE_CHUNK_SLOTS];
	uint32_t m_nRequestedRes[TEXTURE_CHUNK_SLOTS];
	float m_flSmoothedRes[TEXTURE_CHUNK_SLOTS];
	void *m_pSheet[TEXTURE_CHUNK_SLOTS];
	float m_Reflectivity[TEXTURE_CHUNK_SLOTS][3];
	int16_t m_nUseCount[TEXTURE_CHUNK_SLOTS];
	uint32_t m_nStreamToken[TEXTURE_CHUNK_SLOTS];
	uint32_t m_nReadSerial[TEXTURE_CHUNK_SLOTS];   // read and written atomically
	uint8_t m_nCreatorByteA[TEXTURE_CHUNK_SLOTS];
	uint8_t m_nCreatorByteB[TEXTURE_CHUNK_SLOTS];
	uint8_t m_FallbackBits[TEXTURE_CHUNK_SLOTS][1024];
};

// What a decode job hands to the frame step; the pointer and flag bits are the backend's.
struct DecodedTextureBits_t
{
	ResourceBindingBase_t *m_pResource;
	TextureSpecification_t m_Spec;
	void *m_pBits;
	uint32_t m_nFlags : 3;
	uint32_t m_nSerial;
};

class ITextureListener
{
public:
	virtual void OnTextureFullyLoaded( ResourceBindingBase_t *pResource ) = 0;   // 0
	virtual void OnTextureEvicted( ResourceBindingBase_t *pResource ) = 0;       // 1

protected:
	~ITextureListener() = default;
};

// One entry of the streaming helper's plan.
struct TextureStreamingEntry_t
{
	TextureHandle_t m_hTexture;
	float m_flValue;
	uint16_t m_nTargetMips;
	uint8_t m_nFlags;   // STREAMING_ENTRY_*
};
enum
{
	STREAMING_ENTRY_PINNED = 1,
	STREAMING_ENTRY_DROP = 2,
	STREAMING_ENTRY_DROPPED = 4,
};

// Applies a plan's drops (the backend's): entries with the drop bit are evicted, others
// whose target is below their resident mips lose the difference, until the bytes freed
// exceed nByteThrottle (as a signed 32-bit value) or reach nByteLimit, or the textures
// changed reach nCountThrottle.
class ITextureMipRemover
{
public:
	virtual void RemoveMipLevelsForTextures( CUtlVector<TextureStreamingEntry_t> &plan, uint32_t nByteThrottle, int nCountThrottle,
		uint32_t nByteLimit, int *pnMipsRemoved, int *pnTexturesChanged, uint64_t *pnBytesFreed ) = 0;

protected:
	~ITextureMipRemover() = default;
};

// The per-mip planner of the default GL manager.
class CTextureStreamingHelper
{
public:
	explicit CTextureStreamingHelper( CTextureManagerBase *pOwner ) : m_pOwner( pOwner ) {}
	virtual ~CTextureStreamingHelper() = default;

	void Update( ITextureMipRemover *pRemover );

	// The steps of Update, for tests.
	int64_t LoadExplicitlyRequestedTextures();
	void ComputeStreamingTargets( CUtlVector<TextureStreamingEntry_t> &plan, uint64_t *pnWanted, uint64_t *pnKept, uint64_t *pnBudget );
	// Drops first (larger value first), then larger targets, then smaller handles.
	static bool CompareStreamingEntries( const TextureStreamingEntry_t &a, const TextureStreamingEntry_t &b )
	{
		bool bDropA = a.m_nFlags & STREAMING_ENTRY_DROP, bDropB = b.m_nFlags & STREAMING_ENTRY_DROP;
		if ( bDropA != bDropB )
			return bDropA;
		if ( bDropA )
			return a.m_flValue > b.m_flValue;
		if ( a.m_nTargetMips != b.m_nTargetMips )
			return a.m_nTargetMips > b.m_nTargetMips;
		return a.m_hTexture < b.m_hTexture;
	}
	void EvictToBudget( CUtlVector<TextureStreamingEntry_t> &plan, uint64_t nCurrent, uint64_t nTarget );
	// Orders a plan by CompareStreamingEntries.
	static void SortPlan( CUtlVector<TextureStreamingEntry_t> &plan );

private:
	CTextureManagerBase *m_pOwner;
	double m_flLastPlanTime = -1.0;
};

// The fallback bits as a resident specification: 32 x 32 DXT5, one mip.
extern TextureSpecification_t g_FallbackTextureSpec;

// The module's one texture manager (null when there is none).
extern CTextureManagerBase *g_pTextureManagerBase;

class CTextureManagerBase : public CDefaultIntrospectedTypeManager<RESOURCE_TYPE_TEXTURE, TextureHeader_t>,
							public IToolsResourceListener
{
public:
	CTextureManagerBase();

	// ---- IResourceTypeManager and the introspected base ----
	bool Init( IResourceSystem *pResourceSystem ) override;                                          // 0
	void Shutdown() override;                                                                        // 1
	int GetResourceTypeTraitA() override { return 1; }                                               // 3
	void FrameUpdate( uint32_t nFrameStamp ) override;                                               // 4
	int GetLoadMode() override { return m_bPreload ? 2 : 1; }                                        // 8
	uint64_t GetResourceTypeTraitB() override { return 131072; }                                     // 9
	void AllocateResource( ResourceBindingBase_t *pResource, uint64_t nLoadValue, const ResourceFileHeader_t *pHeader,
		IResourceAllocationRequest *pRequest, uint32_t nHeaderBytes ) override;                      // 11
	void *CreateResource( void *pData, IResourceAllocatorUtils *pUtils ) override;                   // 15 CreateResourceData
	void ReleaseResourceObject( void *pObject, IResourceReleaseInfo *pInfo ) override;               // 16 DestroyResourceData
	void *CreateResourceForReload( void *pData, IResourceAllocatorUtils *pUtils, void *pCurrent ) override;   // 17 ReloadResourceData

	// ---- The manager's own operations ----
	void OnToolsResourceChanged( ResourceBindingBase_t *pResource, ResourceType_t nType, int nChangeKind ) override;   // 18
	virtual CTextureBase *CreateTexture( const TextureCreationInfo_t &info, uint32_t nStreamToken, ResourceBindingBase_t *pHandle ) = 0;   // 19
	virtual int DestroyTexture( CTextureBase *pTexture, IResourceReleaseInfo *pInfo ) = 0;                 // 20
	virtual void OnTextureLoadFailed( CTextureBase *pTexture ) = 0;                                        // 21
	virtual void DropTextureBits( CTextureBase *pTexture ) = 0;                                            // 22
	// Answers whether the caller must give the bits back afterwards.
	virtual bool PrepareTextureBits( DecodedTextureBits_t *pOut, CTextureBase *pTexture, const TextureSpecification_t &spec,
		void *pBits, uint32_t nBytes, bool bDecoded ) = 0;                                                // 23
	virtual void HookUpDecodedBits( CTextureBase *pTexture, DecodedTextureBits_t &decoded ) = 0;           // 24
	virtual void SetFallbackTextureObject( CTextureBase *, void * ) {}                                     // 25
	// The texture of a name: found in the resource system unless bCreateOnly, else made
	// with its GPU object at once and registered; null on failure.
	virtual ResourceBindingBase_t *FindOrCreateTexture( const char *pszName, bool bCreateOnly, const TextureCreationInfo_t &info ) = 0;   // 26
	virtual void ReleaseDecodedBits( DecodedTextureBits_t &decoded ) = 0;                                  // 27
	virtual CTextureBase *FindTextureEntry( ResourceBindingBase_t *pHandle ) = 0;                          // 28
	virtual ~CTextureManagerBase();                                                                        // 29, 30
	virtual void RegisterWithResourceSystem();                                                             // 31
	virtual CTextureBase *GetFallbackTexture( int nNumber ) = 0;                                           // 32
	virtual void UpdateStreaming( uint32_t nFrameStamp );                                                  // 33
	virtual CTextureInfoChunkBase *CreateChunk();                                                          // 34

	void UnregisterWithResourceSystem();
	static void CapsListener( const RenderAdapterCaps_t &caps );

	// ---- Table ----
	TextureHandle_t AllocateTextureHandle();
	bool RegisterTexture( CTextureBase *pTexture );
	// Gives the texture a slot and fills its record from the description; false (table
	// unchanged, texture without a slot) when the table is full.
	bool InitTextureRecord( CTextureBase *pTexture, const TextureCreationInfo_t &info, uint32_t nStreamToken, ResourceBindingBase_t *pHandle );
	// Fills the record of the live slot the texture has (one made anew in place).
	void FillTextureRecord( CTextureBase *pTexture, const TextureCreationInfo_t &info, uint32_t nStreamToken, ResourceBindingBase_t *pHandle );
	void FreeTextureSlot( CTextureBase *pTexture );
	static void StaticFreeTextureSlot( CTextureBase *pTexture );
	void DeleteQueuedTextures();
	static TextureHandle_t PreviousTextureHandle( const CTextureManagerBase *pManager, uint32_t h );
	// Also notes whether the adapter takes sizes that are not powers of two.
	void ClampMaxTextureResolution( const RenderAdapterCaps_t &caps );
	bool NonPow2Textures() const { return m_bNonPow2Textures; }
	static void ClampTextureDimensionsToMax( int w, int h, int nMips, int nLimit, int *pW, int *pH, int *pMips );
	void ClampSpecToMaxResolution( TextureSpecification_t &spec, int nLimit ) const;
	void ApplyMipBias( TextureSpecification_t &spec, const TextureSpecification_t &full ) const;

	CTextureInfoChunkBase *Chunk( uint32_t h ) const { return m_pChunks[TextureHandleChunk( h )]; }
	int ChunkCount() const { return m_nChunks; }
	CTextureInfoChunkBase *ChunkAt( int i ) const { return m_pChunks[i]; }
	int LiveTextureCount() const { return m_nLiveTextures; }
	uint64_t CreatedTextureCount() const { return m_nCreatedTextures; }
	int QueuedDeletionCount() const { return m_DeletionList.Count(); }
	// The texture a valid resource handle names, or null.
	static CTextureBase *TextureOfHandle( const ResourceBindingBase_t *pHandle );
	static bool IsHandleValid( const ResourceBindingBase_t *pHandle ) { return TextureOfHandle( pHandle ) != nullptr; }

	// ---- Write lock ----
	void LockWrite();
	void UnlockWrite();
	bool IsWriteLockedByMe() const;

	// ---- Loading ----
	void QueueStreamingRequest( ResourceBindingBase_t *pHandle, uint32_t nValue );
	void QueueEvictionRequest( ResourceBindingBase_t *pHandle );
	void IncrementOutstandingStreamCount( CTextureBase *pTexture, IResourceSystem *pSink );
	void DecrementOutstandingStreamCount( CTextureBase *pTexture, IResourceSystem *pSink );
	void AbandonOutstandingStreamingRequest( CTextureBase *pTexture );
	void GetTextureResourceHandle( ResourceBindingBase_t **ppOut, ResourceBindingBase_t *pHandle );
	// Starts a read of the texture's bits with the chosen specification; answers the read size.
	uint32_t StartTextureRead( CTextureBase *pTexture, const TextureSpecification_t &spec );
	void ProcessCompletedLoads();
	bool IsReadAbandoned( ResourceBindingBase_t *pHandle, uint32_t nSerial, CTextureBase **ppTexture = nullptr );
	void OnTextureDataRead( IAsyncResourceDataRequest *pRequest, ResourceBindingBase_t *pHandle, TextureSpecification_t spec, uint32_t nSerial );
	void DecodeTextureBits( ResourceBindingBase_t *pHandle, void *pBits, uint32_t nBytes, TextureSpecification_t spec, uint32_t nSerial,
		uint32_t nCompression );
	static void FillTransparentTexels( PixelImage_t &image );
	// width x height bytes of YCoCg DXT5 blocks, owned by the caller (free with delete[]).
	static uint8_t *CompressImageToYCoCgDXT5( const PixelImage_t &image, int nWidth, int nHeight );
	uint32_t OutstandingReadCount() const { return m_nOutstandingReads.load(); }
	uint32_t OutstandingStreamCount() const;
	int AbandonedSerialCount();
	IResourceSystem *Services() const { return m_pServices; }
	// Changes of sprite-sheet data seen (the sprite-sheet cache rebuilds when this moves).
	uint32_t SpriteSheetChangeCount() const { return m_nSheetChanges.load(); }

	// ---- Streaming ----
	void SetTextureLastUsedFrame( ResourceBindingBase_t *pHandle, uint32_t nResolution );
	// The same for a texture whose table slot the caller has looked up already.
	void NoteTextureUse( CTextureInfoChunkBase *pChunk, int nSlot, uint32_t nResolution );
	void ProcessStreamingRequests();
	void ClearFrameRequestBits();
	void EvictTexture( TextureHandle_t hTexture );
	void IssueStreamRead( CTextureBase *pTexture, const TextureSpecification_t &spec );
	void InitStreamingDefaults();
	uint64_t GetExtraBytesForMips( CTextureBase *pTexture, int nExtra, TextureSpecification_t *pSpec );
	uint64_t ResidentBytesOf( uint32_t h ) const;

	// ---- Commands, statistics and queries ----
	void EvictAllTextures( const CCommandContext &context, const CCommand &args );
	void SetTexturePoolSize( int nMegabytes );
	void SetTexturePoolSizeFromGPUMemory( uint64_t nBytes );
	uint64_t GetTextureSize( CTextureBase *pTexture, int w, int h, int nMips ) const;
	uint64_t GetTextureFullSize( CTextureBase *pTexture ) const;
	uint64_t GetTextureMemorySize( CTextureBase *pTexture ) const;
	void AddResidentMemory( CTextureBase *pTexture );
	void RemoveResidentMemory( CTextureBase *pTexture );
	uint64_t GetTotalResidentMemory() const;
	void CheckTextureMemory() const;
	void AddTextureListener( ITextureListener *pListener ) { m_Listeners.AddToTail( pListener ); }
	void SendTextureReport();
	void RequestTextureReport() { m_bReportRequested = true; }
	void SetUnthrottledFrameCount( uint32_t n ) { m_nUnthrottledFrames = n; }
	uint32_t UnthrottledFrameCount() const { return m_nUnthrottledFrames; }
	uint64_t ResidentBytes() const { return m_nResidentBytes.load(); }
	uint64_t PoolLimit() const { return m_nPoolLimit; }
	uint64_t EvictionCount() const { return m_nEvictions.load(); }
	int MaxTextureResolution() const { return m_nMaxTextureResolution; }
	bool NeverEvict() const { return m_bNeverEvict; }
	bool Preload() const { return m_bPreload; }

	// Queries by resource handle: an invalid handle warns (naming the query's number)
	// and answers from the error texture.
	TextureSpecification_t GetResidentSpecification( ResourceBindingBase_t *pHandle );   // 2067
	uint8_t GetCreatorByteA( ResourceBindingBase_t *pHandle );                           // 2078
	uint8_t GetCreatorByteB( ResourceBindingBase_t *pHandle );                           // 2089
	TextureSpecification_t GetFullSpecification( ResourceBindingBase_t *pHandle );       // 2110
	TextureSpecification_t GetTextureDescription( ResourceBindingBase_t *pHandle );      // 2121
	void GetReflectivity( ResourceBindingBase_t *pHandle, float *pOut3 );                // 2132
	uint32_t GetCreatorValue( ResourceBindingBase_t *pHandle );                          // 2143
	bool IsRenderTargetSampleable( ResourceBindingBase_t *pHandle );                     // 2164
	bool IsRenderTarget( ResourceBindingBase_t *pHandle );                               // 2175
	bool IsCubeTexture( ResourceBindingBase_t *pHandle );                                // 2186
	bool IsFullyResident( ResourceBindingBase_t *pHandle );                              // 2197
	void *GetTextureRecordPointer( ResourceBindingBase_t *pHandle );
	int GetTextureStatusFlag( ResourceBindingBase_t *pHandle );
	uint32_t GetTextureSlotValue( ResourceBindingBase_t *pHandle );
	bool IsRGBA8888Like( ResourceBindingBase_t *pHandle );
	// The use count of a valid handle's texture (0 otherwise), changed and read atomically
	// under the read side of the write lock so that compaction cannot move it meanwhile.
	int AddTextureUseCount( ResourceBindingBase_t *pHandle, int nDelta );
	// Removes the first entry equal to the listener; false when it is not there.
	bool RemoveTextureListener( ITextureListener *pListener ) { return m_Listeners.FindAndRemove( pListener ); }

protected:
	friend class CTextureStreamingHelper;
	struct LoadRequest_t
	{
		ResourceBindingBase_t *m_pHandle;
		uint32_t m_nValue;
	};
	struct FailedRead_t
	{
		ResourceBindingBase_t *m_pHandle;
		uint32_t m_nSerial;
	};
	struct TextureLoadRequest_t
	{
		ResourceBindingBase_t *m_pHandle;
		uint64_t m_nBytes;
		bool m_bExplicit;
		bool m_bCompressed;
	};

	// The table mutex and the slot of a texture under it.
	CTextureBase *TextureUnderTableLock( const ResourceBindingBase_t *pHandle ) const;
	void PushRequest( CTSQueue<LoadRequest_t> &queue, ResourceBindingBase_t *pHandle, uint32_t nValue, uint64_t nTag );
	bool PopRequest( CTSQueue<LoadRequest_t> &queue, LoadRequest_t *pOut, uint64_t nTag );
	void StampTexture( uint32_t h );
	void MarkBitsLoaded( CTextureBase *pTexture, const char *pszStep );
	bool LoadLegacyTexture( const ResourceFileHeader_t *pHeader, uint32_t nHeaderBytes, TextureCreationInfo_t &info );
	void MN_OnResourceLoadFailed( ResourceBindingBase_t *pHandle, uint32_t nSerial );
	void MN_OnResourceLoadCompleted( DecodedTextureBits_t &decoded );
	uint64_t MN_BuildRequestedResourcesList( CUtlVector<TextureLoadRequest_t> &list );
	uint64_t GatherTexturesForStamp( CUtlVector<TextureLoadRequest_t> &list, uint32_t nStamp );
	void MakeRoomForLoads( uint64_t nNeeded );
	void IssueTextureReads( CUtlVector<TextureLoadRequest_t> &list );
	// The query's slot, or the error texture's after the warning; under the read lock.
	template <class R, class F>
	R QueryByHandle( ResourceBindingBase_t *pHandle, int nLine, F fn );

	CConCommandMemberAccessor<CTextureManagerBase> m_EvictAllCommand;
	CTSQueue<LoadRequest_t> m_LoadRequests;
	CTSQueue<LoadRequest_t> m_EvictionRequests;
	CTSList<DecodedTextureBits_t> m_DecodedBits;
	CTSList<FailedRead_t> m_FailedReads;
	std::atomic<uint32_t> m_nOutstandingReads{ 0 };
	std::atomic<uint64_t> m_nResidentBytes{ 0 };
	uint64_t m_nPoolLimit = 0x7FFFFFFF;

	CThreadRWLock_FastRead m_WriteLock;
	std::atomic<ThreadId_t> m_nWriteOwner{ 0 };
	int m_nWriteDepth = 0;
	mutable CThreadMutex m_TableMutex;

	CTextureInfoChunkBase *m_pChunks[TEXTURE_MAX_CHUNKS] = {};
	int m_nChunks = 0;
	CUtlVector<uint32_t> m_DeletionList;
	CUtlVector<ITextureListener *> m_Listeners;
	int m_nLiveTextures = 0;
	uint64_t m_nCreatedTextures = 0;
	std::atomic<uint64_t> m_nEvictions{ 0 };

	bool m_bNeverEvict = false;
	int m_nMaxTextureResolution = 0x7FFFFFFF;
	bool m_bPreload = false;
	// From the adapter's capabilities (flag 0, bit 1): sizes need not be powers of two.
	bool m_bNonPow2Textures = false;
	bool m_bReportRequested = false;
	uint32_t m_nUnthrottledFrames = 0;

	CUtlVector<uint32_t> m_AbandonedSerials;
	CThreadMutex m_AbandonedMutex;
	uint32_t m_nReadSerial = 0;
	uint32_t m_nOutstandingStreams = 0;
	mutable CThreadMutex m_StreamCountMutex;

	IResourceSystem *m_pServices = nullptr;
	std::atomic<uint32_t> m_nSheetChanges{ 0 };
};

// Holds a manager's write lock for a scope (re-entrant).
class CTextureWriteLockScope
{
public:
	explicit CTextureWriteLockScope( CTextureManagerBase *p ) : m_p( p ) { m_p->LockWrite(); }
	~CTextureWriteLockScope() { m_p->UnlockWrite(); }
	CTextureWriteLockScope( const CTextureWriteLockScope & ) = delete;
	CTextureWriteLockScope &operator=( const CTextureWriteLockScope & ) = delete;

private:
	CTextureManagerBase *m_p;
};

// The render-system console variables of texture streaming.
extern ConVar r_texture_pool_size;
extern ConVar r_texture_stream_mip_bias;
extern ConVar r_texture_eager_eviction;
extern ConVar r_texture_stream_throttle_amount;
extern ConVar r_texture_stream_throttle_count;
extern ConVar r_texture_stream_debug_spew;

// The report message code: "TRPG" in memory order.
constexpr uint32_t TEXTURE_REPORT_MESSAGE = 0x47505254;
