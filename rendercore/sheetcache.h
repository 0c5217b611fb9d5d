// The sprite-sheet cache: one shared texture of 512 x 3072 texels into which every
// sheet a shader looks up is written as three rows per sequence of pre-sampled frame
// data, found by the texture's resource identity.
//
// Rows are handed out from 0 upwards. A sheet that does not fit the rows left marks the
// cache for a flush and is not written (its lookup answers false): writing it from row
// 0 would overwrite rows that records of this frame still name. The next CommitFrame
// empties the cache; lookups after it build again from row 0. A sheet that could not
// fit even an empty cache is refused (logged once, its lookups answer false). Without
// a cache texture there is nothing to write rows into, so lookups answer false.
//
// New records wait in their bucket's pending list until the next CommitFrame. Both lists
// are read under the bucket's spin lock's read side (a flush frees nodes) and built
// under its write side; building rows holds the cache's recursive mutex (bucket write
// lock first). A change of sheet data in the texture manager flushes the cache too.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "plin0/threadtools.h"
#include "plin1/mempool.h"
#include "plin1/utltshash.h"
#include "rendercore/renderhandles.h"
#include "rendercore/texturemanagerbase.h"

class CRenderDeviceBase;
class SheetFile;

constexpr int SHEET_CACHE_TEXTURE_WIDTH = 512;
constexpr int SHEET_CACHE_TEXTURE_HEIGHT = 3072;

struct CTextureSequenceRecord_t
{
	HRenderTexture m_hCacheTexture;
	float m_flU;   // always 0
	float m_flV;   // (first row + 0.5) / 3072
	uint32_t m_nSequenceCount;
};

class CSheetCache;

// Builds a new record while its bucket's write lock is held: writes the sheet's rows and
// names the cache texture. Linkable() tells whether the record goes into the hash (built,
// or refused for good) or the sheet waits for a flush.
class CSheetHashConstructor final : public ITSHashConstructor<CTextureSequenceRecord_t>
{
public:
	CSheetHashConstructor( const void *pSheetData, CSheetCache *pCache ) : m_pSheetData( pSheetData ), m_pCache( pCache ) {}
	void Construct( CTextureSequenceRecord_t *pElement ) override;
	bool Built() const { return m_bBuilt; }
	bool Linkable() const { return m_bBuilt || m_bRefused; }

private:
	const void *m_pSheetData;
	CSheetCache *m_pCache;
	bool m_bBuilt = false;
	bool m_bRefused = false;
};

class CSheetCache
{
public:
	CSheetCache();
	~CSheetCache();
	CSheetCache( const CSheetCache & ) = delete;
	CSheetCache &operator=( const CSheetCache & ) = delete;

	// Makes the cache texture through the device (RGBA16161616 when the device can use it
	// as a vertex texture, else RGBA32323232F) and keeps it with a reference.
	void CreateTexture( CRenderDeviceBase *pDevice, bool bRGBA16VertexTexture );
	// Gives the texture's reference back and forgets the records, whose rows were in it.
	void Shutdown();
	bool LookupSheetData( HRenderTexture hTexture, HRenderTexture *pCacheTexture, float *pUV, uint32_t *pSequenceCount );
	// Once per frame: true when the cache was emptied.
	bool CommitFrame();
	void MarkForFlush() { m_bFlush.store( 1, std::memory_order_release ); }

	HRenderTexture GetTexture() const { return m_hTexture; }
	uint32_t NextFreeRow() const { return m_nNextFreeRow; }
	bool IsFlushPending() const { return m_bFlush.load( std::memory_order_acquire ) != 0; }
	bool UsesRGBA16() const { return m_bRGBA16 != 0; }
	int RecordCount() const { return m_NodePool.Count(); }
	static constexpr size_t NodeSize() { return sizeof( Node_t ); }

	// The three rows of one sequence in RGBA16161616 (512 x 3 texels x 4 values).
	static void BuildSequenceRows( const SheetFile &sheet, int nSequence, uint16_t *pRows );

	// For tests: the device that records the uploads, and the next free row.
	void SetDevice( CRenderDeviceBase *pDevice ) { m_pDevice = pDevice; }
	void SetNextFreeRow( uint32_t n ) { m_nNextFreeRow = n; }

private:
	friend class CSheetHashConstructor;
	struct Node_t
	{
		uint64_t m_nKey;
		Node_t *m_pNext;
		CTextureSequenceRecord_t m_Record;
	};
	struct Bucket_t
	{
		CThreadSpinRWLock m_Lock;
		Node_t *m_pCommitted = nullptr;
		Node_t *m_pPending = nullptr;
	};
	static constexpr int BUCKETS = 128;
	// Marks a sheet that no empty cache could hold: remembered, so that it is refused once.
	static constexpr uint32_t REFUSED = 0xFFFFFFFFu;

	static const CTextureSequenceRecord_t *Find( Node_t *pList, uint64_t nKey );
	// Writes the sheet's rows; false (nothing written) when it does not fit now, or ever
	// (then the count is REFUSED).
	bool AllocateAndUploadSequenceData( const void *pSheetData, float *pUV, uint32_t *pSequenceCount );
	void FreeList( Node_t *p );
	// Frees every record under the buckets' write locks; true when there were any.
	bool EmptyBuckets();

	CUtlMemoryPoolBase m_NodePool;
	Bucket_t m_Buckets[BUCKETS];
	std::atomic<uint8_t> m_bPending{ 0 };
	HRenderTexture m_hTexture = RENDER_TEXTURE_HANDLE_INVALID;
	uint32_t m_nNextFreeRow = 0;
	uint8_t m_bRGBA16 = 1;
	std::atomic<uint8_t> m_bFlush{ 0 };
	TextureSpecification_t m_Desc{};
	CThreadMutex m_Mutex;
	// Not part of the cache's state proper: the device that records the uploads and the
	// texture manager's count of sheet changes seen at the last frame step.
	CRenderDeviceBase *m_pDevice = nullptr;
	uint32_t m_nSeenSheetChanges = 0;
};

// The module's sprite-sheet cache.
extern CSheetCache g_SheetCache;

// Drops the reference a handle slot holds and clears the slot.
void ReleaseResourceHandle( HRenderTexture *phSlot );

// ---- layout ----
static_assert( sizeof( CTextureSequenceRecord_t ) == 24 );
static_assert( CSheetCache::NodeSize() == 40, "{key, next, record}" );
static_assert( offsetof( CTextureSequenceRecord_t, m_flV ) == 12 && offsetof( CTextureSequenceRecord_t, m_nSequenceCount ) == 16 );
