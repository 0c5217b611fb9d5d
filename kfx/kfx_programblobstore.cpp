/*
 * Collects compiled programs under static and dynamic combos, keeps one copy of the bytes for each
 * key, and writes the table for one static combo. A caller first selects a static combo, which
 * becomes the shared current one, and then adds programs to it; each entry refers to its bytes by
 * an index into the blob vector. Those indices stay valid until RemoveAll, because blobs are only
 * appended or refilled in place. Serialization reads the bytes back through GetBlobCopy, so the
 * table holds decoded programs even when the store compresses.
 */
#include "kfx/kfx_programblobstore.h"

#include <cstring>

#include "kfx/kfx_common.h"
#include "kfx/kfx_lzblock.h"
#include "kfx_bufferio.h"
#include "plin0/memalloc.h"
#include "plin1/checksum_md5.h"

namespace
{
// The same upper limit that the LZ block compressor puts on its input.
constexpr uint32_t kMaxProgramSize = 0x7FFFFFFE;

// A program the store can hold: a key, and its bytes unless it is empty.
bool CheckProgram( const uint8_t *pKey, const void *pBytes, uint32_t nSize )
{
	if ( !pKey )
	{
		KfxLogError( "CKfxProgramBlobStore: program of %u bytes has no key\n", nSize );
		return false;
	}
	// A null pointer is accepted only with size 0, which is how an empty program is passed.
	if ( nSize > kMaxProgramSize || ( nSize && !pBytes ) )
	{
		KfxLogError( "CKfxProgramBlobStore: program of %u bytes refused\n", nSize );
		return false;
	}
	return true;
}
} // namespace

// Keys that are not less than each other in either direction count as the same program, so this
// order decides what gets shared.
bool CKfxProgramBlobStore::KeyLess::operator()( const std::array<uint8_t, 16> &a, const std::array<uint8_t, 16> &b ) const
{
	return Md5KeyLess( a.data(), b.data() );
}

CKfxProgramBlobStore::CKfxProgramBlobStore( bool bCompress )
	: m_pCurrent( nullptr ), m_nTotalStoredBytes( 0 ), m_bCompress( bCompress ), m_bHasContentHashes( false ), m_nBlobsAdded( 0 ),
	  m_nDuplicateHits( 0 )
{
}

CKfxProgramBlobStore::~CKfxProgramBlobStore()
{
	// Frees the byte arrays first; Purge then releases only the vector's own memory.
	RemoveAll();
	m_Blobs.Purge();
}

void CKfxProgramBlobStore::RemoveAll()
{
	for ( auto &entry : m_StaticCombos )
	{
		entry.second->m_Programs.Purge();
		delete entry.second;
	}
	m_StaticCombos.clear();
	// The blob struct has no destructor, so its arrays must be deleted before the vector drops the
	// elements.
	for ( KfxProgramBlob_t &blob : m_Blobs )
		delete[] blob.m_pBytes;
	m_Blobs.RemoveAll();
	m_KeyMap.clear();
	m_nTotalStoredBytes = 0;
	// The combo it pointed to has been deleted, so a new one must be selected before the next
	// program is added.
	m_pCurrent = nullptr;
	m_nBlobsAdded = 0;
	m_nDuplicateHits = 0;
}

KfxStaticComboPrograms_t *CKfxProgramBlobStore::FindOrCreateStaticCombo( uint64_t nStaticComboId )
{
	auto it = m_StaticCombos.find( nStaticComboId );
	if ( it == m_StaticCombos.end() )
		it = m_StaticCombos.emplace( nStaticComboId, new KfxStaticComboPrograms_t ).first;
	// Selecting happens on a lookup as well as on creation; later dynamic combos go to this one.
	m_pCurrent = it->second;
	return m_pCurrent;
}

KfxDynamicComboProgram_t *CKfxProgramBlobStore::AddDynamicCombo( uint64_t nDynamicComboId )
{
	if ( !m_pCurrent )
	{
		KfxLogError( "CKfxProgramBlobStore: no static combo selected for dynamic combo %llu\n", (unsigned long long)nDynamicComboId );
		return nullptr;
	}
	// Keeps the list in ascending id order, with equal ids in the order they were added: adding 4
	// to 1, 4, 9 places it just before 9. When no larger id exists, nBefore is the invalid index
	// and the insertion goes to the tail.
	auto &list = m_pCurrent->m_Programs;
	int32_t nBefore = list.Head();
	while ( nBefore != list.InvalidIndex() && list[nBefore].m_nDynamicComboId <= nDynamicComboId )
		nBefore = list.Next( nBefore );
	const int32_t i = list.InsertBefore( nBefore );
	KfxDynamicComboProgram_t &entry = list[i];
	// Stays invalid until a caller assigns a blob; SerializeStaticCombo writes such an entry as an
	// empty program with a zero key.
	entry.m_nBlobIndex = KFX_INVALID_BLOB_INDEX;
	entry.m_nDynamicComboId = nDynamicComboId;
	entry.m_RenderState = KfxRenderStateDesc_t();
	entry.m_nExtra = 0;
	return &entry;
}

bool CKfxProgramBlobStore::AddProgram( uint64_t nDynamicComboId, const void *pBytes, uint32_t nSize, const KfxRenderStateDesc_t &renderState,
	uint32_t nExtra )
{
	uint8_t key[16];
	// The key is the hash of the bytes, so identical programs share one blob and no separate
	// content hash is needed.
	MD5_ProcessSingleBuffer( pBytes, pBytes ? nSize : 0, key );
	return AddProgramWithKey( nDynamicComboId, false, key, pBytes, nSize, renderState, nExtra ) != KFX_INVALID_BLOB_INDEX;
}

uint32_t CKfxProgramBlobStore::AddProgramWithKey( uint64_t nDynamicComboId, bool bRecordContentHash, const uint8_t *pKey, const void *pBytes,
	uint32_t nSize, const KfxRenderStateDesc_t &renderState, uint32_t nExtra )
{
	// Checked before the entry is made, so that a refused program leaves no entry behind in the
	// list.
	if ( !CheckProgram( pKey, pBytes, nSize ) )
		return KFX_INVALID_BLOB_INDEX;
	KfxDynamicComboProgram_t *pEntry = AddDynamicCombo( nDynamicComboId );
	if ( !pEntry )
		return KFX_INVALID_BLOB_INDEX;
	pEntry->m_RenderState = renderState;
	pEntry->m_nExtra = nExtra;
	// AddBlob changes the blob vector and key map but not the entry list, so pEntry is still valid
	// here.
	pEntry->m_nBlobIndex = AddBlob( pKey, pBytes, nSize, bRecordContentHash );
	return pEntry->m_nBlobIndex;
}

// Overwrites the size and pointer without freeing what they held. A caller that refills a blob
// must first delete the old array and take its size off the total.
void CKfxProgramBlobStore::StoreBytes( KfxProgramBlob_t &blob, const void *pBytes, uint32_t nSize )
{
	blob.m_nStoredSize = 0;
	blob.m_pBytes = nullptr;
	if ( nSize == 0 )
		return;
	if ( m_bCompress )
	{
		// The extra 4 bytes cover the worst case, a block stored raw behind its size word: 1000
		// bytes need at most 1004. The result is then copied into an array of its exact size.
		auto *pScratch = static_cast<uint8_t *>( g_pMemAlloc->Alloc( size_t( nSize ) + 4 ) );
		const int n = CompressLzBlock( pBytes, nSize, pScratch, nSize + 4 );
		blob.m_pBytes = new uint8_t[size_t( n )];
		memcpy( blob.m_pBytes, pScratch, size_t( n ) );
		blob.m_nStoredSize = uint32_t( n );
		g_pMemAlloc->Free( pScratch );
	}
	else
	{
		blob.m_pBytes = new uint8_t[nSize];
		memcpy( blob.m_pBytes, pBytes, nSize );
		blob.m_nStoredSize = nSize;
	}
	m_nTotalStoredBytes += blob.m_nStoredSize;
}

uint32_t CKfxProgramBlobStore::AddBlob( const uint8_t *pKey, const void *pBytes, uint32_t nSize, bool bRecordContentHash )
{
	if ( !CheckProgram( pKey, pBytes, nSize ) )
		return KFX_INVALID_BLOB_INDEX;
	uint8_t hash[16] = {};
	if ( bRecordContentHash )
	{
		m_bHasContentHashes = true;
		MD5_ProcessSingleBuffer( pBytes, nSize, hash );
	}
	std::array<uint8_t, 16> key;
	memcpy( key.data(), pKey, 16 );
	auto it = m_KeyMap.find( key );
	if ( it != m_KeyMap.end() )
	{
		++m_nDuplicateHits;
		KfxProgramBlob_t &blob = m_Blobs[int( it->second )];
		// Without a content hash the key alone decides, and the bytes already held are kept. With
		// one, equal hashes mean the same program; a blob first added without a hash holds zeros
		// and so normally gets refilled.
		if ( !bRecordContentHash || memcmp( blob.m_ContentHash, hash, 16 ) == 0 )
			return it->second;
		// The old size must leave the total before StoreBytes overwrites it. The index is
		// unchanged, so every entry that already refers to this blob now gets the new bytes.
		delete[] blob.m_pBytes;
		m_nTotalStoredBytes -= blob.m_nStoredSize;
		StoreBytes( blob, pBytes, nSize );
		memcpy( blob.m_ContentHash, hash, 16 );
		return it->second;
	}
	++m_nBlobsAdded;
	const uint32_t nIndex = uint32_t( m_Blobs.AddToTail() );
	// Taken after AddToTail, since growing the vector can move its elements.
	KfxProgramBlob_t &blob = m_Blobs[int( nIndex )];
	memcpy( blob.m_Key, pKey, 16 );
	memset( blob.m_ContentHash, 0, 16 );
	if ( m_bHasContentHashes )
		memcpy( blob.m_ContentHash, hash, 16 );
	StoreBytes( blob, pBytes, nSize );
	m_KeyMap.emplace( key, nIndex );
	return nIndex;
}

uint8_t *CKfxProgramBlobStore::GetBlobCopy( uint32_t nBlobIndex, uint32_t *pnSize ) const
{
	*pnSize = 0;
	// Also catches KFX_INVALID_BLOB_INDEX, the largest 32-bit value.
	if ( nBlobIndex >= uint32_t( m_Blobs.Count() ) )
		return nullptr;
	const KfxProgramBlob_t &blob = m_Blobs[int( nBlobIndex )];
	if ( blob.m_nStoredSize == 0 )
		return nullptr;
	if ( !m_bCompress )
	{
		auto *p = new uint8_t[blob.m_nStoredSize];
		memcpy( p, blob.m_pBytes, blob.m_nStoredSize );
		*pnSize = blob.m_nStoredSize;
		return p;
	}
	uint32_t nWord = 0;
	if ( blob.m_nStoredSize >= 4 )
		memcpy( &nWord, blob.m_pBytes, 4 );
	// Drops the stored-raw flag in bit 31: a word of 0x800003E8 means 1000 decoded bytes. A block
	// shorter than 4 bytes leaves the word 0 and yields null.
	const uint32_t nDecoded = nWord & 0x7FFFFFFFu;
	if ( nDecoded == 0 )
		return nullptr;
	auto *p = new uint8_t[nDecoded];
	if ( DecompressLzBlock( blob.m_pBytes, blob.m_nStoredSize, p, nDecoded ) != int( nDecoded ) )
	{
		delete[] p;
		return nullptr;
	}
	*pnSize = nDecoded;
	return p;
}

bool CKfxProgramBlobStore::HasPrograms() const
{
	if ( m_Blobs.Count() == 0 )
		return false;
	// A lone empty blob does not count as a program; with two or more blobs the sizes are not
	// looked at.
	return m_Blobs.Count() > 1 || m_Blobs[0].m_nStoredSize > 0;
}

bool CKfxProgramBlobStore::SerializeStaticCombo( CUtlBuffer &buf, uint64_t nStaticComboId, int nProgramType ) const
{
	// Offsets in the table are relative to this point, so the buffer may already hold other data.
	const int nTableStart = buf.TellPut();
	auto it = m_StaticCombos.find( nStaticComboId );
	if ( it == m_StaticCombos.end() )
	{
		KfxLogError( "CKfxProgramBlobStore: no programs for static combo %llu\n", (unsigned long long)nStaticComboId );
		return false;
	}
	const auto &list = it->second->m_Programs;
	CUtlVector<uint32_t> distinct;
	CUtlVector<int32_t> positions;
	// Numbers the blobs in order of first use and records one position per entry. Blob indices 7,
	// 3, 7 give distinct 7, 3 and positions 0, 1, 0.
	for ( int32_t i = list.Head(); i != list.InvalidIndex(); i = list.Next( i ) )
	{
		int nPos = distinct.Find( list[i].m_nBlobIndex );
		if ( nPos < 0 )
			nPos = distinct.AddToTail( list[i].m_nBlobIndex );
		positions.AddToTail( nPos );
	}
	kfxio::PutI32( buf, distinct.Count() );
	const uint8_t nHasHashes = m_bHasContentHashes ? 1 : 0;
	buf.Put( &nHasHashes, 1 );
	CUtlVector<int32_t> offsets;
	for ( uint32_t nBlob : distinct )
	{
		// Points at the size field. The first program is at 4 + 1 = 5; if it has 100 bytes, the
		// next is at 5 + 4 + 100 + 16 = 125.
		offsets.AddToTail( buf.TellPut() - nTableStart );
		uint32_t nSize = 0;
		uint8_t *p = GetBlobCopy( nBlob, &nSize );
		kfxio::PutI32( buf, int32_t( nSize ) );
		kfxio::PutRaw( buf, p, int( nSize ) );
		delete[] p;
		static const uint8_t kNoKey[16] = {};
		const uint8_t *pKey = nBlob < uint32_t( m_Blobs.Count() ) ? m_Blobs[int( nBlob )].m_Key : kNoKey;
		for ( int k = 0; k < 16; ++k )
			kfxio::PutU8( buf, pKey[k] );
	}
	kfxio::PutI32( buf, list.Count() );
	int n = 0;
	// n advances in step with the list, because positions was filled by the same walk.
	for ( int32_t i = list.Head(); i != list.InvalidIndex(); i = list.Next( i ), ++n )
	{
		const KfxDynamicComboProgram_t &entry = list[i];
		kfxio::PutI64( buf, int64_t( entry.m_nDynamicComboId ) );
		kfxio::PutI32( buf, positions[n] );
		kfxio::PutI32( buf, offsets[positions[n]] );
		// Only these two program types add data after the offset; a reader must know the type to
		// find the next entry.
		if ( nProgramType == KFX_PROGRAM_PS )
			KfxSerializeRenderState( buf, entry.m_RenderState );
		else if ( nProgramType == KFX_PROGRAM_HS )
			kfxio::PutU8( buf, uint8_t( entry.m_nExtra ) );
	}
	return true;
}
