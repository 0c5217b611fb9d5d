/*
 * Packs the sequences of sprite sheets into rows of one shared texture and tells callers where a
 * sheet's rows begin. A lookup hashes the sheet texture's identity to a bucket; on a miss it
 * builds and uploads the rows at once and links a record into the bucket's pending list. The
 * per-frame commit moves pending records to the committed lists or, when a flush is due, drops all
 * records and starts again at row 0. Bucket locks guard the lists and one mutex the row counter; a
 * build takes the mutex inside a bucket's write lock, so never take a bucket lock while holding
 * the mutex.
 */
#include "rendercore/sheetcache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/imageformat.h"
#include "image/spritesheet.h"
#include "plin0/logging.h"
#include "plin1/murmurhash2.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/irendercontext.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/rendersystemlog.h"
#include "rendercore/temporaryrendercontext.h"
#include "resourcefile/iresourcesystem.h"

CSheetCache g_SheetCache;

namespace
{
constexpr int ROW_VALUES = SHEET_CACHE_TEXTURE_WIDTH * 4;
constexpr int ROWS_PER_SEQUENCE = 3;
// Limits the end of an allocation, so rows up to LAST_ROW - 1 are handed out and the last row
// stays unused.
constexpr uint32_t LAST_ROW = SHEET_CACHE_TEXTURE_HEIGHT - 1;

ResourceBindingBase_t *Resource( HRenderTexture h )
{
	return reinterpret_cast<ResourceBindingBase_t *>( const_cast<HRenderTexture__ *>( h ) );
}

// Unsigned normalised, truncated; NaN and values outside [0, 1] are held to the range.
uint16_t Unorm16( float v )
{
	// Written as a negated comparison so that NaN, which fails every comparison, also gives 0. In
	// range the result is cut, not rounded: 0.5 gives 32767.
	if ( !( v > 0.0f ) )
		return 0;
	if ( v >= 1.0f )
		return 65535;
	return uint16_t( v * 65535.0f );
}

// A coordinate's position inside an uncropped rectangle of the given size: 0 for an empty one.
float Ratio( float flOffset, float flSize )
{
	return flSize != 0.0f ? flOffset / flSize : 0.0f;
}

void Put( uint16_t *pRow, int nTexel, uint16_t a, uint16_t b, uint16_t c, uint16_t d )
{
	uint16_t *p = pRow + 4 * nTexel;
	p[0] = a;
	p[1] = b;
	p[2] = c;
	p[3] = d;
}
} // namespace

void ReleaseResourceHandle( HRenderTexture *phSlot )
{
	ResourceBindingBase_t *p = Resource( *phSlot );
	*phSlot = RENDER_TEXTURE_HANDLE_INVALID;
	if ( !p )
		return;
	// The tracked reference is known by the slot's address, so the slot must be the one it was
	// added for. It is removed before the count drops, since the record may be gone once the count
	// reaches 0.
	if ( ( p->m_nFlags & RESOURCE_BINDING_TRACK_REFERENCES ) && g_pResourceHandleUtils )
		g_pResourceHandleUtils->RemoveTrackedReference( p, 2, uint64_t( uintptr_t( phSlot ) ) );
	if ( __atomic_sub_fetch( &p->m_nRefCount, 1, __ATOMIC_ACQ_REL ) == 0 && g_pResourceHandleUtils )
		g_pResourceHandleUtils->ReleaseResourceHandleRecord( p );
}

CSheetCache::CSheetCache() : m_NodePool( int( sizeof( Node_t ) ), 64, 8, CUtlMemoryPoolBase::GROW_SLOW, "CSheetCache" ) {}

CSheetCache::~CSheetCache()
{
	ReleaseResourceHandle( &m_hTexture );
	EmptyBuckets();
}

void CSheetCache::FreeList( Node_t *p )
{
	while ( p )
	{
		Node_t *pNext = p->m_pNext;
		m_NodePool.Free( p );
		p = pNext;
	}
}

bool CSheetCache::EmptyBuckets()
{
	bool bHadRecords = false;
	for ( Bucket_t &b : m_Buckets )
	{
		// Each bucket is locked on its own, so a lookup in another bucket can go on meanwhile. The
		// result tells whether any record was dropped.
		b.m_Lock.LockForWrite();
		bHadRecords |= b.m_pCommitted || b.m_pPending;
		FreeList( b.m_pCommitted );
		FreeList( b.m_pPending );
		b.m_pCommitted = b.m_pPending = nullptr;
		b.m_Lock.UnlockWrite();
	}
	return bHadRecords;
}

void CSheetCache::CreateTexture( CRenderDeviceBase *pDevice, bool bRGBA16VertexTexture )
{
	m_pDevice = pDevice;
	m_bRGBA16 = bRGBA16VertexTexture;
	TextureCreationInfo_t info;
	// Clears the plain fields only; the members from m_DataBlocks on keep what their constructors
	// gave them.
	memset( static_cast<void *>( &info ), 0, offsetof( TextureCreationInfo_t, m_DataBlocks ) );
	info.m_nWidth = SHEET_CACHE_TEXTURE_WIDTH;
	info.m_nHeight = SHEET_CACHE_TEXTURE_HEIGHT;
	info.m_nDepth = 1;
	info.m_nNumMipLevels = 1;
	// The format must agree with m_bRGBA16, which also decides whether uploads send 16-bit values
	// or floats.
	info.m_nImageFormat = int32_t( m_bRGBA16 ? ImageFormat::RGBA16161616 : ImageFormat::RGBA32323232F );
	info.m_nFlags = TSPEC_VERTEX_TEXTURE | TSPEC_UNFILTERABLE_OK;
	info.m_Reflectivity[0] = info.m_Reflectivity[1] = info.m_Reflectivity[2] = 1.0f;
	info.m_nPassThrough[1] = 2;
	HRenderTexture h = pDevice ? pDevice->FindOrCreateTexture( nullptr, "sheetcachetexture_.ktex", true, info, nullptr, nullptr, 0, 0 )
							   : RENDER_TEXTURE_HANDLE_INVALID;
	ReleaseResourceHandle( &m_hTexture );
	if ( ResourceBindingBase_t *p = Resource( h ) )
	{
		// The cache holds a reference of its own, tracked under the address of m_hTexture;
		// ReleaseResourceHandle gives it back by that same address.
		__atomic_add_fetch( &p->m_nRefCount, 1, __ATOMIC_ACQ_REL );
		if ( ( p->m_nFlags & RESOURCE_BINDING_TRACK_REFERENCES ) && g_pResourceHandleUtils )
			g_pResourceHandleUtils->AddTrackedReference( p, 2, uint64_t( uintptr_t( &m_hTexture ) ) );
	}
	m_hTexture = h;
	// Kept for the later uploads, which pass this description along with each region.
	m_Desc = TextureSpecification_t{};
	m_Desc.m_nWidth = info.m_nWidth;
	m_Desc.m_nHeight = info.m_nHeight;
	m_Desc.m_nDepth = 1;
	m_Desc.m_nNumMipLevels = 1;
	m_Desc.m_nImageFormat = info.m_nImageFormat;
	m_Desc.m_nFlags = info.m_nFlags;
}

void CSheetCache::Shutdown()
{
	ReleaseResourceHandle( &m_hTexture );
	// A texture made later holds none of these rows.
	EmptyBuckets();
	m_bPending.store( 0, std::memory_order_release );
	CAutoLockT<CThreadMutex> lock( m_Mutex );
	m_nNextFreeRow = 0;
	m_bFlush.store( 0, std::memory_order_release );
}

const CTextureSequenceRecord_t *CSheetCache::Find( Node_t *pList, uint64_t nKey )
{
	for ( Node_t *p = pList; p; p = p->m_pNext )
	{
		if ( p->m_nKey == nKey )
			return &p->m_Record;
	}
	return nullptr;
}

bool CSheetCache::LookupSheetData( HRenderTexture hTexture, HRenderTexture *pCacheTexture, float *pUV, uint32_t *pSequenceCount )
{
	if ( !hTexture || !g_pResourceSystem || !m_hTexture )
		return false;
	const uint64_t nKey = g_pResourceSystem->GetResourceIdentity( Resource( hTexture ) );
	// The mask picks a bucket evenly only while BUCKETS is a power of two.
	Bucket_t &b = m_Buckets[MurmurHash2( &nKey, sizeof( nKey ), 0x3501A674 ) & ( BUCKETS - 1 )];
	CTextureSequenceRecord_t record{};
	bool bFound = false;
	b.m_Lock.LockForRead();
	// The record is copied while the lock is held, because a flush may free the node as soon as
	// the lock is released.
	if ( const CTextureSequenceRecord_t *p = Find( b.m_pCommitted, nKey ) )
	{
		record = *p;
		bFound = true;
	}
	else if ( const CTextureSequenceRecord_t *q = Find( b.m_pPending, nKey ) )
	{
		record = *q;
		bFound = true;
	}
	b.m_Lock.UnlockRead();
	if ( !bFound )
	{
		const void *pSheet = g_pTextureManagerBase ? g_pTextureManagerBase->GetTextureRecordPointer( Resource( hTexture ) ) : nullptr;
		if ( !pSheet )
			return false;
		b.m_Lock.LockForWrite();
		// Looks again under the write lock: another thread may have added the record since the
		// read lock was released, and building it twice would use up rows twice.
		const CTextureSequenceRecord_t *p = Find( b.m_pCommitted, nKey );
		if ( !p )
			p = Find( b.m_pPending, nKey );
		if ( p )
		{
			record = *p;
			bFound = true;
		}
		else if ( Node_t *pNode = static_cast<Node_t *>( m_NodePool.Alloc() ) )
		{
			CSheetHashConstructor constructor( pSheet, this );
			constructor.Construct( &pNode->m_Record );
			// A record that may not be linked goes straight back to the pool and the lookup fails,
			// so a later lookup tries the build again.
			if ( constructor.Linkable() )
			{
				pNode->m_nKey = nKey;
				pNode->m_pNext = b.m_pPending;
				b.m_pPending = pNode;
				m_bPending.store( 1, std::memory_order_release );
				record = pNode->m_Record;
				bFound = true;
			}
			else
				m_NodePool.Free( pNode );
		}
		b.m_Lock.UnlockWrite();
	}
	// A record marked REFUSED counts as a failed lookup, and finding it in a bucket saves loading
	// the sheet again.
	if ( !bFound || record.m_nSequenceCount == REFUSED )
		return false;
	if ( pCacheTexture )
		*pCacheTexture = record.m_hCacheTexture;
	if ( pUV )
	{
		pUV[0] = record.m_flU;
		pUV[1] = record.m_flV;
	}
	if ( pSequenceCount )
		*pSequenceCount = record.m_nSequenceCount;
	return true;
}

void CSheetHashConstructor::Construct( CTextureSequenceRecord_t *pElement )
{
	*pElement = CTextureSequenceRecord_t{ m_pCache->m_hTexture, 0.0f, 0.0f, 0 };
	float uv[2] = { 0.0f, 0.0f };
	// The count doubles as the reason for a failure: REFUSED when the sheet can never fit, 0 when
	// it only has to wait for a flush.
	m_bBuilt = m_pCache->AllocateAndUploadSequenceData( m_pSheetData, uv, &pElement->m_nSequenceCount );
	m_bRefused = pElement->m_nSequenceCount == CSheetCache::REFUSED;
	pElement->m_flU = uv[0];
	pElement->m_flV = uv[1];
}

// Samples a sequence at 256 evenly spaced times into three rows, two texels a sample, so a row
// needs at least 512 texels. Row 0 holds the blend, duration, clamp flag and next blend; row 1 the
// rectangle in frame A and its fractions; row 2 the rectangle in frame B.
void CSheetCache::BuildSequenceRows( const SheetFile &sheet, int nSequence, uint16_t *pRows )
{
	// The second texel of each sample in rows 0 and 2 is not written below, nor are rows 1 and 2
	// of a sequence without frames; they must read as 0.
	memset( pRows, 0, sizeof( uint16_t ) * ROW_VALUES * ROWS_PER_SEQUENCE );
	const SheetSequenceRecord_t &seq = sheet.m_Sequences[nSequence];
	const bool bClamp = seq.m_nFlags & SHEET_SEQUENCE_CLAMP;
	uint16_t *pRow0 = pRows, *pRow1 = pRows + ROW_VALUES, *pRow2 = pRows + 2 * ROW_VALUES;
	// Stored in sixteenths: a duration of 2.5 gives 40. Values that would pass 65535 are held
	// there, and negative ones or NaN become 0.
	const float flTime16 = seq.m_flDuration * 16.0f;
	const uint16_t nTime = flTime16 > 0.0f ? uint16_t( std::min( flTime16, 65535.0f ) ) : 0;
	for ( int s = 0; s < 256; ++s )
	{
		SheetFrameSample_t cur, next;
		sheet.GetSampleForSequence( nSequence, false, float( s ) / 256.0f, 1024.0f, cur );
		uint16_t nAlpha = 65535;
		// Alpha is the blend at the next sample if that still lies in the same frame. Where the
		// frame changes, and at the end of an unclamped sequence, it stays at full, so the blend
		// runs up to 1 instead of back to the new frame's start.
		if ( s < 255 || bClamp )
		{
			sheet.GetSampleForSequence( nSequence, false, float( s + 1 ) / 256.0f, 1024.0f, next );
			if ( next.m_nFrame == cur.m_nFrame )
				nAlpha = Unorm16( next.m_flBlend );
		}
		Put( pRow0, 2 * s, Unorm16( cur.m_flBlend ), nTime, bClamp ? 65535 : 0, nAlpha );
		if ( seq.m_nFrameCount == 0 )
			continue;
		const float *cA = cur.m_flACropped, *uA = cur.m_flAUncropped, *cB = cur.m_flBCropped, *uB = cur.m_flBUncropped;
		const float wA = uA[2] - uA[0], hA = uA[3] - uA[1], wB = uB[2] - uB[0], hB = uB[3] - uB[1];
		// Takes the union of both frames' crops as fractions of their uncropped rectangles, so one
		// set of fractions fits both. If A's crop spans 0.25 to 0.5 and B's 0.375 to 0.75, both
		// use 0.25 to 0.75.
		const float fx0 = std::min( Ratio( cA[0] - uA[0], wA ), Ratio( cB[0] - uB[0], wB ) );
		const float fy0 = std::min( Ratio( cA[1] - uA[1], hA ), Ratio( cB[1] - uB[1], hB ) );
		const float fx1 = std::max( Ratio( cA[2] - uA[0], wA ), Ratio( cB[2] - uB[0], wB ) );
		const float fy1 = std::max( Ratio( cA[3] - uA[1], hA ), Ratio( cB[3] - uB[1], hB ) );
		// Turns the fractions back into sheet coordinates: with uA[0] = 0.5, wA = 0.25 and fx0 =
		// 0.25 the left edge is 0.5625.
		Put( pRow1, 2 * s, Unorm16( uA[0] + fx0 * wA ), Unorm16( uA[1] + fy0 * hA ), Unorm16( uA[0] + fx1 * wA ), Unorm16( uA[1] + fy1 * hA ) );
		Put( pRow1, 2 * s + 1, Unorm16( fx0 ), Unorm16( fy0 ), Unorm16( fx1 ), Unorm16( fy1 ) );
		Put( pRow2, 2 * s, Unorm16( uB[0] + fx0 * wB ), Unorm16( uB[1] + fy0 * hB ), Unorm16( uB[0] + fx1 * wB ), Unorm16( uB[1] + fy1 * hB ) );
	}
}

bool CSheetCache::AllocateAndUploadSequenceData( const void *pSheetData, float *pUV, uint32_t *pSequenceCount )
{
	CAutoLockT<CThreadMutex> lock( m_Mutex );
	SheetFile sheet;
	sheet.LoadFromBuffer( *static_cast<const Sheet_t *>( pSheetData ) );
	const uint32_t n = uint32_t( std::max( sheet.m_nNumSequences, 0 ) );
	*pSequenceCount = 0;
	// Not even an empty cache holds it: refused rather than ending the process.
	if ( uint64_t( ROWS_PER_SEQUENCE ) * n > LAST_ROW )
	{
		Log_Error( LOG_GENERAL, "Overflow of the sheet cache texture: Try increasing SHEETCACHE_TEXTURE_HEIGHT (current value %d)!\n",
			SHEET_CACHE_TEXTURE_HEIGHT );
		*pSequenceCount = REFUSED;
		return false;
	}
	if ( m_bFlush.load( std::memory_order_acquire ) )
		return false;   // rows are handed out again only after the flush
	// The sheet would fit an empty cache, so this asks for a flush and fails for now. Rows already
	// handed out stay valid until CommitFrame carries the flush out.
	if ( ROWS_PER_SEQUENCE * n + m_nNextFreeRow > LAST_ROW )
	{
		m_bFlush.store( 1, std::memory_order_release );
		Warning( "Overflow of the sheet cache texture. Releasing and starting over. This is ok in asset browser, not so ok if the game is triggering this!\n" );
		return false;
	}
	pUV[0] = 0.0f;
	// Points at the centre of the sheet's first row: row 6 gives 6.5 / height. Sequence i starts 3
	// * i rows further down. A sheet without sequences takes no rows and succeeds with a count of
	// 0.
	pUV[1] = ( float( m_nNextFreeRow ) + 0.5f ) / float( SHEET_CACHE_TEXTURE_HEIGHT );
	*pSequenceCount = n;
	std::vector<uint16_t> rows( size_t( ROW_VALUES ) * ROWS_PER_SEQUENCE );
	std::vector<float> floats( m_bRGBA16 ? 0 : rows.size() );
	for ( uint32_t i = 0; i < n; ++i )
	{
		BuildSequenceRows( sheet, int( i ), rows.data() );
		const void *pData = rows.data();
		uint32_t nBytes = uint32_t( rows.size() * sizeof( uint16_t ) );
		// The float texture gets the same quantised values scaled back to 0 to 1, so both formats
		// read alike.
		if ( !m_bRGBA16 )
		{
			for ( size_t k = 0; k < rows.size(); ++k )
				floats[k] = float( rows[k] ) / 65535.0f;
			pData = floats.data();
			nBytes = uint32_t( floats.size() * sizeof( float ) );
		}
		CTemporaryRenderContext context( m_pDevice, RENDER_TEXTURE_HANDLE_INVALID );
		if ( context )
		{
			HRenderTexture h = m_hTexture;
			// Origin first, then size: with the next free row at 6 the box covers rows 6 to 8 over
			// the full width.
			const uint32_t box[6] = { 0, m_nNextFreeRow, 0, uint32_t( SHEET_CACHE_TEXTURE_WIDTH ), ROWS_PER_SEQUENCE, 1 };
			context->UpdateTextureRegion( h, &m_Desc, pData, nBytes, 0, 0, box, 0, nullptr );
		}
		m_nNextFreeRow += ROWS_PER_SEQUENCE;
	}
	return true;
}

bool CSheetCache::CommitFrame()
{
	// Records are keyed by identity, which does not show that a sheet's contents changed, so any
	// change drops them all.
	if ( g_pTextureManagerBase && g_pTextureManagerBase->SpriteSheetChangeCount() != m_nSeenSheetChanges )
	{
		m_nSeenSheetChanges = g_pTextureManagerBase->SpriteSheetChangeCount();
		MarkForFlush();
	}
	if ( m_bFlush.load( std::memory_order_acquire ) )
	{
		// The flush flag stays up while the buckets are emptied, so no rows are handed out in
		// between. It is cleared together with the row counter under the mutex; only then may row
		// 0 be used again.
		m_bPending.store( 0, std::memory_order_release );
		EmptyBuckets();
		{
			CAutoLockT<CThreadMutex> lock( m_Mutex );
			m_nNextFreeRow = 0;
			m_bFlush.store( 0, std::memory_order_release );
		}
		return true;
	}
	// The flag is taken before the buckets are walked: a record linked during the walk raises it
	// again and is moved at the next commit at the latest.
	if ( m_bPending.exchange( 0, std::memory_order_acq_rel ) )
	{
		for ( Bucket_t &b : m_Buckets )
		{
			b.m_Lock.LockForWrite();
			if ( b.m_pPending )
			{
				// Puts the whole pending list in front of the committed one by joining its last
				// node to the old head; no node is copied or freed.
				Node_t *pLast = b.m_pPending;
				while ( pLast->m_pNext )
					pLast = pLast->m_pNext;
				pLast->m_pNext = b.m_pCommitted;
				b.m_pCommitted = b.m_pPending;
				b.m_pPending = nullptr;
			}
			b.m_Lock.UnlockWrite();
		}
	}
	return false;
}
