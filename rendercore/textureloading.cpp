// Texture loading: building textures from resource headers, reads of their bits,
// decoding on the thread pool and hooking the bits up during the frame step.
#include <algorithm>
#include <cstring>

#include "image/imageconvert.h"
#include "image/imagefileloading.h"
#include "image/imageformat.h"
#include "image/pixelimage.h"
#include "plin0/job.h"
#include "plin0/platform.h"
#include "plin0/threadpool.h"
#include "plin1/functor.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlbuffer.h"
#include "rendercore/rendersystemlog.h"
#include "rendercore/texturemanagerbase.h"
#include "resourcefile/resourcefile.h"
#include "resourcefile/resourcelog.h"
#include "resourcefile/resourcemanifest.h"

#include <emmintrin.h>
#include <stb_dxt.h>

namespace
{

const char *NameOf( const ResourceBindingBase_t *pHandle )
{
	return ResourceBindingName( pHandle );
}

// Smallest power of two not below n: 300 gives 512, and 0 gives 1. The second condition stops at
// the top bit, where another shift would make p zero and the loop endless.
uint32_t RoundUpToPowerOfTwo( uint32_t n )
{
	uint32_t p = 1;
	while ( p < n && p < 0x80000000u )
		p <<= 1;
	return p;
}

template <class T>
bool ReadAt( const uint8_t *pBlock, uint32_t nSize, uint64_t nOffset, T *pOut )
{
	// The sum is made in 64 bits, so an offset near the 32-bit limit cannot wrap past the check. A
	// 4-byte value at offset 36 needs a block of at least 40 bytes. On failure *pOut is left as it
	// was.
	if ( nOffset + sizeof( T ) > nSize )
		return false;
	// Copied because values in the block need not be aligned for their type.
	memcpy( pOut, pBlock + nOffset, sizeof( T ) );
	return true;
}

struct LegacyFormat_t
{
	// -1 for a code without a format.
	int32_t m_nFormat;
	// When it is not zero the file's size does not follow from the specification, so
	// StartTextureRead asks for the data without a byte count.
	uint32_t m_nCompression;
	// The stored size is rounded up and the size from the file is kept as the source size.
	bool m_bRounded;
};

// The code is an index into the table, so the order of the entries belongs to the file format.
// Code 17 gives format 15 with compression 1, rounded; codes from 19 on fall back to entry 0, the
// unknown format.
LegacyFormat_t LegacyFormat( uint8_t nCode )
{
	static const LegacyFormat_t s_Table[] = {
		{ -1, 0, false }, { 13, 0, false }, { 15, 0, false }, { 5, 0, false }, { 0, 0, false }, { 80, 0, false }, { 79, 0, false },
		{ 25, 0, false }, { 59, 0, false }, { 53, 0, false }, { 24, 0, false }, { 27, 0, false }, { 54, 0, false }, { 28, 0, false },
		{ 29, 0, false }, { 0, 1, false }, { 0, 2, false }, { 15, 1, true }, { 15, 2, true },
	};
	return nCode < sizeof( s_Table ) / sizeof( s_Table[0] ) ? s_Table[nCode] : s_Table[0];
}

// One 4 x 4 block of RGBA8888 texels (rows nRowBytes apart) to the YCoCg texels that are
// compressed as DXT5: Co and Cg in red and green, scaled up for blocks of little chroma (the
// scale noted in blue), luma in alpha. Eight texels a register in 16-bit lanes; the
// packs with unsigned saturation do the clamping to 0..255.
void ConvertBlockToYCoCg( const uint8_t *pRow0, size_t nRowBytes, uint8_t *pBlock )
{
	const __m128i kMask = _mm_set1_epi32( 0xFF ), kTwo = _mm_set1_epi16( 2 ), k128 = _mm_set1_epi16( 128 ), k255 = _mm_set1_epi16( 255 );
	__m128i dco[2], dcg[2], luma[2], m = _mm_setzero_si128();
	// Each pass takes two rows, whose eight texels fill the eight 16-bit lanes: row a in the low
	// four, row b in the high four.
	for ( int h = 0; h < 2; ++h )
	{
		__m128i a = _mm_loadu_si128( reinterpret_cast<const __m128i *>( pRow0 + size_t( 2 * h ) * nRowBytes ) );
		__m128i b = _mm_loadu_si128( reinterpret_cast<const __m128i *>( pRow0 + size_t( 2 * h + 1 ) * nRowBytes ) );
		// The channels are masked to 0..255 first, so the signed pack cannot saturate.
		__m128i R = _mm_packs_epi32( _mm_and_si128( a, kMask ), _mm_and_si128( b, kMask ) );
		__m128i G = _mm_packs_epi32( _mm_and_si128( _mm_srli_epi32( a, 8 ), kMask ), _mm_and_si128( _mm_srli_epi32( b, 8 ), kMask ) );
		__m128i B = _mm_packs_epi32( _mm_and_si128( _mm_srli_epi32( a, 16 ), kMask ), _mm_and_si128( _mm_srli_epi32( b, 16 ), kMask ) );
		// Co is (2(R - B) + 2) / 4 + 128. Red 255 with blue 0 gives 128 + 128 = 256, hence the
		// minimum with 255; the other extreme gives -127 + 128 = 1 and needs no lower clamp. Cg
		// below has the same range.
		__m128i co = _mm_min_epi16( _mm_add_epi16( _mm_srai_epi16( _mm_add_epi16( _mm_slli_epi16( _mm_sub_epi16( R, B ), 1 ), kTwo ), 2 ), k128 ), k255 );
		__m128i cg = _mm_min_epi16(
			_mm_add_epi16( _mm_srai_epi16( _mm_add_epi16( _mm_sub_epi16( _mm_sub_epi16( _mm_slli_epi16( G, 1 ), R ), B ), kTwo ), 2 ), k128 ), k255 );
		// (R + 2G + B + 2) / 4: white gives 1022 >> 2 = 255, so luma fits a byte unclamped.
		luma[h] = _mm_srli_epi16( _mm_add_epi16( _mm_add_epi16( R, _mm_slli_epi16( G, 1 ) ), _mm_add_epi16( B, kTwo ) ), 2 );
		dco[h] = _mm_sub_epi16( co, k128 );
		dcg[h] = _mm_sub_epi16( cg, k128 );
		__m128i z = _mm_setzero_si128();
		// m gathers, lane by lane, the largest distance of Co or Cg from the neutral 128 over both
		// passes.
		m = _mm_max_epi16( m, _mm_max_epi16( _mm_max_epi16( dco[h], _mm_sub_epi16( z, dco[h] ) ), _mm_max_epi16( dcg[h], _mm_sub_epi16( z, dcg[h] ) ) ) );
	}
	// Folds the upper half onto the lower three times, which leaves the maximum of the eight lanes
	// in lane 0.
	m = _mm_max_epi16( m, _mm_srli_si128( m, 8 ) );
	m = _mm_max_epi16( m, _mm_srli_si128( m, 4 ) );
	m = _mm_max_epi16( m, _mm_srli_si128( m, 2 ) );
	int nMax = _mm_cvtsi128_si32( m ) & 0xFFFF;
	// The scale is the largest that keeps the chroma within a byte around 128: a distance of 31
	// becomes 124 at scale 4, and 63 becomes 126 at scale 2. From 64 on nothing is scaled.
	int nScale = nMax < 32 ? 4 : nMax < 64 ? 2 : 1;
	__m128i s = _mm_set1_epi16( short( nScale ) );
	__m128i co8 = _mm_packus_epi16( _mm_add_epi16( _mm_mullo_epi16( dco[0], s ), k128 ), _mm_add_epi16( _mm_mullo_epi16( dco[1], s ), k128 ) );
	__m128i cg8 = _mm_packus_epi16( _mm_add_epi16( _mm_mullo_epi16( dcg[0], s ), k128 ), _mm_add_epi16( _mm_mullo_epi16( dcg[1], s ), k128 ) );
	__m128i y8 = _mm_packus_epi16( luma[0], luma[1] );
	// The scale is stored as (scale - 1) * 8, so 4, 2 and 1 become 24, 8 and 0, from which a
	// reader can undo the scaling.
	__m128i blue = _mm_set1_epi8( char( nScale == 4 ? 24 : nScale == 2 ? 8 : 0 ) );
	// Interleaving first by bytes and then by 16-bit pairs yields texels in the order Co, Cg,
	// scale, luma; each store writes one row of four.
	__m128i ccLo = _mm_unpacklo_epi8( co8, cg8 ), ccHi = _mm_unpackhi_epi8( co8, cg8 );
	__m128i byLo = _mm_unpacklo_epi8( blue, y8 ), byHi = _mm_unpackhi_epi8( blue, y8 );
	_mm_storeu_si128( reinterpret_cast<__m128i *>( pBlock ), _mm_unpacklo_epi16( ccLo, byLo ) );
	_mm_storeu_si128( reinterpret_cast<__m128i *>( pBlock + 16 ), _mm_unpackhi_epi16( ccLo, byLo ) );
	_mm_storeu_si128( reinterpret_cast<__m128i *>( pBlock + 32 ), _mm_unpacklo_epi16( ccHi, byHi ) );
	_mm_storeu_si128( reinterpret_cast<__m128i *>( pBlock + 48 ), _mm_unpackhi_epi16( ccHi, byHi ) );
}
} // namespace

// ---------------------------------------------------------------------------
// Building textures from resources

void CTextureManagerBase::AllocateResource( ResourceBindingBase_t *pResource, uint64_t nLoadValue, const ResourceFileHeader_t *pHeader,
	IResourceAllocationRequest *pRequest, uint32_t nHeaderBytes )
{
	// Without a request there is nobody to answer. The failure paths below report to it before
	// they return, so that its sender is not left waiting.
	if ( !pRequest )
		return;
	const char *pszName = NameOf( pResource );
	if ( !pHeader || nHeaderBytes < sizeof( ResourceFileHeader_t ) )
	{
		// The answer is not used, since the failure is already certain from the size test.
		ResourceFileHeader_t::Validate( pHeader, nHeaderBytes, nHeaderBytes, pszName );
		pRequest->OnAllocationFailed();
		return;
	}
	switch ( pHeader->m_nResourceVersion )
	{
	case 0:
		CDefaultIntrospectedTypeManager<RESOURCE_TYPE_TEXTURE, TextureHeader_t>::AllocateResource( pResource, nLoadValue, pHeader,
			pRequest, nHeaderBytes );
		return;
	case 1:
	{
		TextureCreationInfo_t info;
		// Zeroes the plain fields up to the block list, which has its own constructor and must not
		// be overwritten. LoadLegacyTexture relies on the zeroes: it adds flags with |= and may
		// leave the source size unset.
		memset( static_cast<void *>( &info ), 0, offsetof( TextureCreationInfo_t, m_DataBlocks ) );
		if ( !ResourceFileHeader_t::Validate( pHeader, nHeaderBytes, nHeaderBytes, pszName ) ||
			 !LoadLegacyTexture( pHeader, nHeaderBytes, info ) )
		{
			Log_Msg( LOG_TYPEMANAGER, "Bad KTEX data for '%.511s'\n", pszName );
			pRequest->OnAllocationFailed();
			return;
		}
		ResourceBindingBase_t *pHandle = nullptr;
		GetTextureResourceHandle( &pHandle, pResource );
		// The data blocks in info point into the resource's memory, so the header must stay in
		// place until this call returns.
		CTextureBase *pTexture = CreateTexture( info, pHeader->m_nStoredSize, pHandle );
		if ( pTexture )
			pRequest->OnResourceCreated( pTexture );
		else
			pRequest->OnAllocationFailed();
		return;
	}
	default:
		Log_Msg( LOG_TYPEMANAGER, "Unexpected resource version '%d' for '%.511s'\n", int( pHeader->m_nResourceVersion ), pszName );
		pRequest->OnAllocationFailed();
		return;
	}
}

// The block's sizes, offsets and counts come from the file: each is checked against the block.
bool CTextureManagerBase::LoadLegacyTexture( const ResourceFileHeader_t *pHeader, uint32_t, TextureCreationInfo_t &info )
{
	const ResourceBlockEntry_t *pEntry = ResourceFileHeader_t::FindBlock( pHeader, RESOURCE_BLOCK_DATA );
	const auto *pBlock = static_cast<const uint8_t *>( ResourceFileHeader_t::GetBlockData( pHeader, RESOURCE_BLOCK_DATA ) );
	if ( !pEntry || !pBlock )
		return false;
	uint32_t nSize = pEntry->m_nSize;
	uint16_t nVersion = 0, nLegacyFlags = 0, w = 0, h = 0, d = 0;
	uint8_t nCode = 0, nMips = 0;
	uint32_t nPicmip = 0;
	int32_t nTableOffset = 0, nEntries = 0;
	float reflectivity[4];
	// The fixed part of the block takes 40 bytes, the last field being the 4-byte entry count at
	// 36. A shorter block or a version other than 1 is refused before info is touched.
	if ( !ReadAt( pBlock, nSize, 0, &nVersion ) || nVersion != 1 || !ReadAt( pBlock, nSize, 2, &nLegacyFlags ) ||
		 !ReadAt( pBlock, nSize, 4, &reflectivity ) || !ReadAt( pBlock, nSize, 20, &w ) || !ReadAt( pBlock, nSize, 22, &h ) ||
		 !ReadAt( pBlock, nSize, 24, &d ) || !ReadAt( pBlock, nSize, 26, &nCode ) || !ReadAt( pBlock, nSize, 27, &nMips ) ||
		 !ReadAt( pBlock, nSize, 28, &nPicmip ) || !ReadAt( pBlock, nSize, 32, &nTableOffset ) || !ReadAt( pBlock, nSize, 36, &nEntries ) )
		return false;

	static const uint32_t s_FlagMap[7] = { TSPEC_SUGGEST_CLAMPS, TSPEC_SUGGEST_CLAMPT, TSPEC_SUGGEST_CLAMPU, TSPEC_NO_LOD,
		TSPEC_CUBE_TEXTURE, TSPEC_VOLUME_TEXTURE, TSPEC_TEXTURE_ARRAY };
	// Bit i selects entry i, so the order of the map is bound to the file's flags: 0x11 sets
	// TSPEC_SUGGEST_CLAMPS and TSPEC_CUBE_TEXTURE.
	for ( int i = 0; i < 7; ++i )
	{
		if ( nLegacyFlags & ( 1u << i ) )
			info.m_nFlags |= s_FlagMap[i];
	}
	if ( nLegacyFlags & 0x80 )
		info.m_nDecodeFlags |= TEXDECODE_FILL_TRANSPARENT;
	if ( nLegacyFlags & 0x100 )
		info.m_nDecodeFlags |= TEXDECODE_YCOCG_DXT5;
	memcpy( info.m_Reflectivity, reflectivity, sizeof( info.m_Reflectivity ) );
	info.m_nWidth = w;
	info.m_nHeight = h;
	info.m_nDepth = d;
	info.m_nNumMipLevels = nMips;
	info.m_nPicmip0Res = uint16_t( nPicmip );
	LegacyFormat_t format = LegacyFormat( nCode );
	info.m_nImageFormat = format.m_nFormat;
	info.m_nCompression = format.m_nCompression;
	// A 300 x 150 texture becomes 300 x 152 when rounded to whole 4 x 4 blocks, and 512 x 256 when
	// the device needs powers of two. The source size keeps 300 x 150.
	if ( format.m_bRounded )
	{
		info.m_nSourceWidth = w;
		info.m_nSourceHeight = h;
		uint32_t rw = m_bNonPow2Textures ? ( w + 3u ) & ~3u : RoundUpToPowerOfTwo( w );
		uint32_t rh = m_bNonPow2Textures ? ( h + 3u ) & ~3u : RoundUpToPowerOfTwo( h );
		// The size is stored in 16 bits: a width of 40000 rounded to 65536 would be cut to 0.
		if ( rw > 0xFFFF || rh > 0xFFFF )
			return false;
		info.m_nWidth = uint16_t( rw );
		info.m_nHeight = uint16_t( rh );
	}

	// Offset 0 means there is no table, which is valid only with an entry count of 0.
	if ( nEntries < 0 || ( nTableOffset == 0 && nEntries != 0 ) )
		return false;
	if ( nTableOffset == 0 )
		return true;
	// The offset counts from its own field at byte 32, so 8 puts the table at byte 40, right
	// behind the fixed part. The 64-bit arithmetic keeps a negative offset or a huge count from
	// wrapping past the check.
	int64_t nTable = 32 + int64_t( nTableOffset );
	if ( nTable < 0 || nTable + int64_t( nEntries ) * 12 > int64_t( nSize ) )
		return false;
	for ( int i = 0; i < nEntries; ++i )
	{
		uint64_t e = uint64_t( nTable ) + uint64_t( i ) * 12;
		uint32_t nKind = 0, nBytes = 0;
		int32_t nOffset = 0;
		// The results need no test: the range check above covers the 12 bytes of every entry.
		ReadAt( pBlock, nSize, e, &nKind );
		ReadAt( pBlock, nSize, e + 4, &nOffset );
		ReadAt( pBlock, nSize, e + 8, &nBytes );
		// An entry of unknown kind stays in the list as TEXTURE_DATA_NONE, but its range must
		// still be valid.
		if ( nKind < 1 || nKind > 3 )
			nKind = TEXTURE_DATA_NONE;
		TextureDataBlock_t block{ 0, nullptr, nKind };
		if ( nOffset != 0 )
		{
			// As with the table, the offset counts from its own field, here at e + 4: an entry at
			// 40 with offset 20 has its data at 64.
			int64_t nStart = int64_t( e ) + 4 + int64_t( nOffset );
			if ( nStart < 0 || nStart + int64_t( nBytes ) > int64_t( nSize ) )
				return false;
			block.m_nSize = nBytes;
			// Points into the file's block without copying, so it is valid only as long as the
			// block is.
			block.m_pData = pBlock + nStart;
		}
		else if ( nBytes != 0 )
			return false;
		// A recorded source size replaces the one noted for rounding, unless either half is zero.
		// An entry without data has size 0, so its null pointer is not read.
		if ( nKind == TEXTURE_DATA_SOURCE_SIZE && block.m_nSize >= 6 )
		{
			uint16_t sw, sh;
			memcpy( &sw, static_cast<const uint8_t *>( block.m_pData ) + 2, 2 );
			memcpy( &sh, static_cast<const uint8_t *>( block.m_pData ) + 4, 2 );
			if ( sw && sh )
			{
				info.m_nSourceWidth = sw;
				info.m_nSourceHeight = sh;
			}
		}
		info.m_DataBlocks.AddToTail( block );
	}
	return true;
}

// Builds a texture from a TextureHeader_t and answers null when the data is unusable. Without
// pUtils the size counts as 0 and the data is refused as too short.
void *CTextureManagerBase::CreateResource( void *pData, IResourceAllocatorUtils *pUtils )
{
	const char *pszName = NameOf( pUtils ? pUtils->GetResource() : nullptr );
	uint32_t nDataSize = pUtils ? pUtils->GetDataSize() : 0;
	if ( !pData || nDataSize < sizeof( TextureHeader_t ) )
	{
		Log_Msg( LOG_TYPEMANAGER, "Bad KTEX data for '%.511s'\n", pszName );
		return nullptr;
	}
	const auto *pHeader = static_cast<const TextureHeader_t *>( pData );
	TextureCreationInfo_t info;
	memset( static_cast<void *>( &info ), 0, offsetof( TextureCreationInfo_t, m_DataBlocks ) );
	info.m_nWidth = pHeader->m_nWidth;
	info.m_nHeight = pHeader->m_nHeight;
	info.m_nDepth = pHeader->m_nDepth;
	info.m_nImageFormat = pHeader->m_nImageFormat;
	info.m_nNumMipLevels = pHeader->m_nNumMipLevels;
	info.m_nPicmip0Res = uint16_t( pHeader->TextureHeader_t::m_nPicmip0Res );
	// Lets bits 0 to 11 and bit 14 of the file's flags through and drops the rest.
	info.m_nFlags = pHeader->m_nFlags & ( 0xFFFu | 0x4000u );
	info.m_Reflectivity[0] = pHeader->m_Reflectivity.x;
	info.m_Reflectivity[1] = pHeader->m_Reflectivity.y;
	info.m_Reflectivity[2] = pHeader->m_Reflectivity.z;
	info.m_Reflectivity[3] = pHeader->m_Reflectivity.w;
	info.m_DataBlocks.AddToTail( { uint32_t( sizeof( pHeader->m_fallbackTextureBits ) ), pHeader->m_fallbackTextureBits, TEXTURE_DATA_FALLBACK_BITS } );
	// Read as signed, so a size of 0x80000000 or more turns negative and counts as no sheet.
	int32_t nSheetSize = int32_t( pHeader->m_nSheetSize );
	if ( nSheetSize > 0 )
	{
		// The sheet lies inside the resource's data or is refused.
		const auto *pSheet = reinterpret_cast<const uint8_t *>( pHeader->m_pSheet.GetPtr() );
		const auto *pBase = static_cast<const uint8_t *>( pData );
		if ( !pSheet || pSheet < pBase || uint64_t( pSheet - pBase ) + uint64_t( nSheetSize ) > nDataSize )
		{
			Log_Msg( LOG_TYPEMANAGER, "Bad KTEX data for '%.511s' (sheet of %d bytes outside the data)\n", pszName, nSheetSize );
			return nullptr;
		}
		info.m_DataBlocks.AddToTail( { uint32_t( nSheetSize ), pSheet, TEXTURE_DATA_SHEET } );
	}
	ResourceBindingBase_t *pHandle = nullptr;
	GetTextureResourceHandle( &pHandle, pUtils ? pUtils->GetResource() : nullptr );
	return CreateTexture( info, pUtils ? pUtils->GetStoredSize() : 0, pHandle );
}

void *CTextureManagerBase::CreateResourceForReload( void *pData, IResourceAllocatorUtils *pUtils, void *pCurrent )
{
	auto *pNew = static_cast<CTextureBase *>( CreateResource( pData, pUtils ) );
	auto *pOld = static_cast<CTextureBase *>( pCurrent );
	// The use count moves to the new record only when both textures have a slot; one without a
	// slot has no record to read or write.
	if ( pNew && pOld && pOld->GetHandle() != INVALID_TEXTURE_HANDLE && pNew->GetHandle() != INVALID_TEXTURE_HANDLE )
	{
		CTextureWriteLockScope lock( this );
		Chunk( pNew->m_nHandle )->m_nUseCount[TextureHandleSlot( pNew->m_nHandle )] =
			Chunk( pOld->m_nHandle )->m_nUseCount[TextureHandleSlot( pOld->m_nHandle )];
	}
	// Raised on every reload, whether or not the texture has a sheet or could be made.
	++m_nSheetChanges;
	return pNew;
}

void CTextureManagerBase::ReleaseResourceObject( void *pObject, IResourceReleaseInfo *pInfo )
{
	CTextureWriteLockScope lock( this );
	// The object is destroyed only on the answer 2; on others it is left alone. The write lock is
	// taken before asking, so the answer and the destruction are one step for other holders of the
	// lock.
	if ( pObject && pInfo && pInfo->OwnsObject( pObject ) == 2 )
		DestroyTexture( static_cast<CTextureBase *>( pObject ), pInfo );
}

// Answers null for a handle of another resource type, and also when the handle utilities are
// absent and the type cannot be asked.
void CTextureManagerBase::GetTextureResourceHandle( ResourceBindingBase_t **ppOut, ResourceBindingBase_t *pHandle )
{
	*ppOut = pHandle && g_pResourceHandleUtils && g_pResourceHandleUtils->GetResourceTypeOfHandle( pHandle ) == RESOURCE_TYPE_TEXTURE
				 ? pHandle : nullptr;
}

// ---------------------------------------------------------------------------
// Request queues

void CTextureManagerBase::PushRequest( CTSQueue<LoadRequest_t> &queue, ResourceBindingBase_t *pHandle, uint32_t nValue, uint64_t nTag )
{
	// The queue holds a reference of its own so that the binding outlives its wait. It must be
	// taken before the push, because another thread may pop the request and drop that reference at
	// once. PopRequest has to be given the same tag.
	std::atomic_ref<int32_t>( pHandle->m_nRefCount ).fetch_add( 1 );
	if ( ( pHandle->m_nFlags & RESOURCE_BINDING_TRACK_REFERENCES ) && g_pResourceHandleUtils )
		g_pResourceHandleUtils->AddTrackedReference( pHandle, 0, nTag );
	queue.PushItem( { pHandle, nValue } );
}

bool CTextureManagerBase::PopRequest( CTSQueue<LoadRequest_t> &queue, LoadRequest_t *pOut, uint64_t nTag )
{
	for ( ;; )
	{
		if ( !queue.PopItem( pOut ) )
			return false;
		ResourceBindingBase_t *pHandle = pOut->m_pHandle;
		if ( ( pHandle->m_nFlags & RESOURCE_BINDING_TRACK_REFERENCES ) && g_pResourceHandleUtils )
			g_pResourceHandleUtils->RemoveTrackedReference( pHandle, 0, nTag );
		// When the queue held the last reference nobody wants the resource any more: the record is
		// released and the next request is tried. After a true answer the queue's reference is
		// gone, so the caller relies on somebody else's.
		if ( std::atomic_ref<int32_t>( pHandle->m_nRefCount ).fetch_sub( 1 ) - 1 == 0 )
		{
			if ( g_pResourceHandleUtils )
				g_pResourceHandleUtils->ReleaseResourceHandleRecord( pHandle );
			continue;
		}
		return true;
	}
}

void CTextureManagerBase::QueueStreamingRequest( ResourceBindingBase_t *pHandle, uint32_t nValue )
{
	if ( pHandle )
		PushRequest( m_LoadRequests, pHandle, nValue, 1001 );
}

void CTextureManagerBase::QueueEvictionRequest( ResourceBindingBase_t *pHandle )
{
	if ( pHandle )
		PushRequest( m_EvictionRequests, pHandle, 0, 1002 );
}

// ---------------------------------------------------------------------------
// Outstanding stream count

void CTextureManagerBase::IncrementOutstandingStreamCount( CTextureBase *pTexture, IResourceSystem *pSink )
{
	CTextureWriteLockScope lock( this );
	// A texture that got no slot has no record to count.
	if ( !pTexture || pTexture->GetHandle() == INVALID_TEXTURE_HANDLE )
		return;
	CTextureInfoChunkBase *pChunk = Chunk( pTexture->m_nHandle );
	int s = TextureHandleSlot( pTexture->m_nHandle );
	// The flag makes the count one per texture: a second call before the matching decrement
	// changes nothing.
	if ( pChunk->m_nFlags[s] & TEXFLAG_STREAM_COUNTED )
		return;
	pChunk->m_nFlags[s] |= TEXFLAG_STREAM_COUNTED;
	uint32_t nOld;
	{
		// The count has its own mutex so that OutstandingStreamCount can read it without the
		// manager's write lock.
		CAutoLockT<CThreadMutex> count( m_StreamCountMutex );
		nOld = m_nOutstandingStreams++;
	}
	Log_Detailed( LOG_RENDERSYSTEM, "TEXMAN: Outstanding stream count %d -> %d (%s)\n", int( nOld ), int( nOld + 1 ), NameOf( pChunk->m_pResource[s] ) );
	if ( pSink )
		pSink->SetStreamingOutstanding( pChunk->m_pResource[s], true );
}

// The reverse of IncrementOutstandingStreamCount. The count goes down only for a texture whose
// flag is set, so repeated calls cannot take it below zero.
void CTextureManagerBase::DecrementOutstandingStreamCount( CTextureBase *pTexture, IResourceSystem *pSink )
{
	CTextureWriteLockScope lock( this );
	if ( !pTexture || pTexture->GetHandle() == INVALID_TEXTURE_HANDLE )
		return;
	CTextureInfoChunkBase *pChunk = Chunk( pTexture->m_nHandle );
	int s = TextureHandleSlot( pTexture->m_nHandle );
	if ( !( pChunk->m_nFlags[s] & TEXFLAG_STREAM_COUNTED ) )
		return;
	uint32_t nOld;
	{
		CAutoLockT<CThreadMutex> count( m_StreamCountMutex );
		nOld = m_nOutstandingStreams--;
	}
	Log_Detailed( LOG_RENDERSYSTEM, "TEXMAN: Outstanding stream count %d -> %d (%s)\n", int( nOld ), int( nOld - 1 ), NameOf( pChunk->m_pResource[s] ) );
	if ( pSink )
		pSink->SetStreamingOutstanding( pChunk->m_pResource[s], false );
	pChunk->m_nFlags[s] &= uint8_t( ~TEXFLAG_STREAM_COUNTED );
}

uint32_t CTextureManagerBase::OutstandingStreamCount() const
{
	CAutoLockT<CThreadMutex> count( m_StreamCountMutex );
	return m_nOutstandingStreams;
}

// Ends the stream count of a texture whose bits arrived, failed or were given up. Its callers here
// hold the write lock and pass a texture with a valid handle. The flag is tested before logging,
// so an uncounted texture leaves no message.
void CTextureManagerBase::MarkBitsLoaded( CTextureBase *pTexture, const char *pszStep )
{
	CTextureInfoChunkBase *pChunk = Chunk( pTexture->m_nHandle );
	int s = TextureHandleSlot( pTexture->m_nHandle );
	if ( !( pChunk->m_nFlags[s] & TEXFLAG_STREAM_COUNTED ) )
		return;
	Log_Detailed( LOG_RENDERSYSTEM, "TEXMAN: %s MarkTextureBitsLoaded (%s)\n", pszStep, NameOf( pChunk->m_pResource[s] ) );
	DecrementOutstandingStreamCount( pTexture, m_pServices );
}

// ---------------------------------------------------------------------------
// Reads

uint32_t CTextureManagerBase::StartTextureRead( CTextureBase *pTexture, const TextureSpecification_t &spec )
{
	CTextureInfoChunkBase *pChunk = Chunk( pTexture->m_nHandle );
	int s = TextureHandleSlot( pTexture->m_nHandle );
	// One read at a time per texture: the pending flag stays set until the frame step has taken
	// the result.
	if ( ( pChunk->m_nFlags[s] & TEXFLAG_LOAD_PENDING ) || !m_pServices )
		return 0;
	ResourceBindingBase_t *pHandle = pChunk->m_pResource[s];
	if ( !pHandle )
		return 0;
	// The answer is the byte count asked for. For a compressed file it is 0 although the read
	// starts, so 0 does not tell the caller that nothing was begun.
	uint32_t nReadSize = pChunk->m_FullSpec[s].m_nCompression ? 0 : uint32_t( TextureSpecByteSize( spec ) );
	IAsyncResourceDataRequest *pRequest = m_pServices->CreateDataRequest( pHandle, pChunk->m_nStreamToken[s], nReadSize, 0 );
	if ( !pRequest )
		return 0;
	pChunk->m_nFlags[s] |= TEXFLAG_LOAD_PENDING;
	uint32_t nSerial;
	{
		CAutoLockT<CThreadMutex> table( m_TableMutex );
		// Serials are shared by all textures, and 0 means that no read is under way. When the
		// counter wraps from 0xFFFFFFFF to 0, the next value, 1, is used.
		nSerial = ++m_nReadSerial;
		if ( nSerial == 0 )
			nSerial = ++m_nReadSerial;
		// Must be stored before the request is submitted: a completion that finds another serial
		// in the record treats its read as abandoned.
		__atomic_store_n( &pChunk->m_nReadSerial[s], nSerial, __ATOMIC_RELAXED );
	}
	// The callback is given the handle and the serial, not the texture, which may be destroyed
	// before the data comes.
	pRequest->SetRequestCallback( CreateFunctor( this, &CTextureManagerBase::OnTextureDataRead, pRequest, pHandle, spec, nSerial ), 1 );
	// Counted before the read can end on another thread.
	m_nOutstandingReads.fetch_add( 1 );
	m_pServices->SubmitDataRequest( pRequest );
	return nReadSize;
}

void CTextureManagerBase::OnTextureDataRead( IAsyncResourceDataRequest *pRequest, ResourceBindingBase_t *pHandle,
	TextureSpecification_t spec, uint32_t nSerial )
{
	// A failed read meets the abandoned set only once, at the frame step.
	if ( int nError = pRequest->GetRequestError() )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Unable to stream in resource file \"%s\" (Error: %s)\n", pRequest->GetRequestFileName(),
			g_pAsyncFileSystem ? g_pAsyncFileSystem->GetErrorText( nError ) : "unknown" );
		// m_nOutstandingReads is left alone here; MN_OnResourceLoadFailed lowers it, so that the
		// read is counted off once.
		m_FailedReads.PushItem( { pHandle, nSerial } );
		return;
	}
	if ( IsReadAbandoned( pHandle, nSerial ) )
	{
		// The read ends here without reaching the frame step, so it is counted off here. Its data
		// was not detached and stays with the request.
		m_nOutstandingReads.fetch_sub( 1 );
		return;
	}
	void *pBits = pRequest->GetRequestData();
	uint32_t nBytes = pRequest->GetRequestDataSize();
	// From here on the buffer no longer belongs to the request; DecodeTextureBits sees to its
	// release.
	pRequest->DetachRequestData();
	uint32_t nCompression = 0;
	{
		// If the texture has gone the value stays 0. That does no harm, since DecodeTextureBits
		// checks the serial again on either of its paths.
		CAutoLockT<CThreadMutex> table( m_TableMutex );
		if ( CTextureBase *pTexture = TextureUnderTableLock( pHandle ) )
			nCompression = Chunk( pTexture->m_nHandle )->m_FullSpec[TextureHandleSlot( pTexture->m_nHandle )].m_nCompression;
	}
	CFunctor *pFunctor = CreateFunctor( this, &CTextureManagerBase::DecodeTextureBits, pHandle, pBits, nBytes, spec, nSerial, nCompression );
	CFunctorJob *pJob = new CFunctorJob( pFunctor, "HookUpTextureBits" );
	// During bulk loading the jobs go in at normal priority, and FrameUpdate helps to run them.
	if ( m_pServices && m_pServices->IsBulkLoading() )
		g_pThreadPool->AddJob( pJob );
	else
		g_pThreadPool->AddJob( pJob, JOBFLAG_PRIORITY );
	pJob->Release();
}

// The set pairs two events of one read, its abandonment and its check: whichever comes first adds
// the serial, the second removes it. If read 7 is abandoned the set holds 7; the next check
// removes it and answers true. A false answer means the record still carries the serial, and then
// ppTexture receives the texture.
bool CTextureManagerBase::IsReadAbandoned( ResourceBindingBase_t *pHandle, uint32_t nSerial, CTextureBase **ppTexture )
{
	CAutoLockT<CThreadMutex> set( m_AbandonedMutex );
	int i = m_AbandonedSerials.Find( nSerial );
	if ( i < 0 )
	{
		CAutoLockT<CThreadMutex> table( m_TableMutex );
		CTextureBase *pTexture = TextureUnderTableLock( pHandle );
		if ( pTexture && __atomic_load_n( &Chunk( pTexture->m_nHandle )->m_nReadSerial[TextureHandleSlot( pTexture->m_nHandle )],
							 __ATOMIC_RELAXED ) == nSerial )
		{
			if ( ppTexture )
				*ppTexture = pTexture;
			return false;
		}
		// The check came first: the serial waits here for AbandonOutstandingStreamingRequest,
		// which removes it if it finds it.
		m_AbandonedSerials.AddToTail( nSerial );
	}
	else
		m_AbandonedSerials.FastRemove( i );
	Log_Detailed( LOG_RENDERSYSTEM, "Discarding abandoned streaming texture load\n" );
	return true;
}

// Cuts a texture loose from its read. The read itself runs on and is discarded when a later check
// finds its serial.
void CTextureManagerBase::AbandonOutstandingStreamingRequest( CTextureBase *pTexture )
{
	CTextureWriteLockScope lock( this );
	if ( !pTexture || pTexture->GetHandle() == INVALID_TEXTURE_HANDLE )
		return;
	{
		// The abandoned set's mutex before the table mutex, as the read-completion check takes them.
		CAutoLockT<CThreadMutex> set( m_AbandonedMutex );
		CAutoLockT<CThreadMutex> table( m_TableMutex );
		uint32_t &nStored = Chunk( pTexture->m_nHandle )->m_nReadSerial[TextureHandleSlot( pTexture->m_nHandle )];
		uint32_t nSerial = __atomic_load_n( &nStored, __ATOMIC_RELAXED );
		if ( nSerial )
		{
			// The same pairing as in IsReadAbandoned: a serial already in the set was put there by
			// a check, so both sides are now done with it.
			int i = m_AbandonedSerials.Find( nSerial );
			if ( i >= 0 )
				m_AbandonedSerials.FastRemove( i );
			else
				m_AbandonedSerials.AddToTail( nSerial );
			// The read no longer belongs to the texture: a decode job that checks now finds it abandoned.
			__atomic_store_n( &nStored, 0u, __ATOMIC_RELAXED );
			Log_Detailed( LOG_RENDERSYSTEM, "Deleting texture with outstanding streaming request\n" );
		}
	}
	MarkBitsLoaded( pTexture, "AbandonOutstandingStreamingRequest" );
}

int CTextureManagerBase::AbandonedSerialCount()
{
	CAutoLockT<CThreadMutex> set( m_AbandonedMutex );
	return m_AbandonedSerials.Count();
}

// ---------------------------------------------------------------------------
// Decoding (on a pool thread)

void CTextureManagerBase::DecodeTextureBits( ResourceBindingBase_t *pHandle, void *pBits, uint32_t nBytes, TextureSpecification_t spec,
	uint32_t nSerial, uint32_t nCompression )
{
	// Starts zeroed, so a record pushed without PrepareTextureBits carries no prepared data, just
	// the handle, serial and specification the frame step needs to close the read.
	DecodedTextureBits_t decoded;
	memset( static_cast<void *>( &decoded ), 0, sizeof( decoded ) );
	decoded.m_pResource = pHandle;
	decoded.m_nSerial = nSerial;
	decoded.m_Spec = spec;

	// The texture may go while the job runs: it is looked up, and prepared, under the table mutex,
	// and only while its record still carries this read's serial.
	auto fnCurrent = [&]() -> CTextureBase * {
		// The caller must hold m_TableMutex, and the answer is good only while it stays held.
		CTextureBase *pTexture = TextureUnderTableLock( pHandle );
		if ( !pTexture ||
			 __atomic_load_n( &Chunk( pTexture->m_nHandle )->m_nReadSerial[TextureHandleSlot( pTexture->m_nHandle )], __ATOMIC_RELAXED ) != nSerial )
			return nullptr;
		return pTexture;
	};

	if ( nCompression == TEXTURE_ON_DISK_RAW )
	{
		// Stays true when the texture has gone, so the buffer is given back below. A false answer
		// from PrepareTextureBits means the buffer is still needed and must not be released here.
		bool bRelease = true;
		{
			CAutoLockT<CThreadMutex> table( m_TableMutex );
			if ( CTextureBase *pTexture = fnCurrent() )
				bRelease = PrepareTextureBits( &decoded, pTexture, spec, pBits, nBytes, false );
		}
		// Also pushed when the texture went: the frame step then consumes the abandoned serial.
		m_DecodedBits.PushItem( decoded );
		if ( bRelease && g_pAsyncFileSystem )
			g_pAsyncFileSystem->ReleaseBuffer( pBits );
		return;
	}

	{
		// Checked before the costly decoding. Even then an empty record is pushed, because the
		// frame step has to settle the serial and m_nOutstandingReads.
		CAutoLockT<CThreadMutex> table( m_TableMutex );
		if ( !fnCurrent() )
		{
			if ( g_pAsyncFileSystem )
				g_pAsyncFileSystem->ReleaseBuffer( pBits );
			m_DecodedBits.PushItem( decoded );
			return;
		}
	}
	double flStart = Plat_FloatTime();
	int w = std::max<int>( spec.m_nWidth, 1 ), h = std::max<int>( spec.m_nHeight, 1 );
	PixelImage_t image;
	{
		CUtlBuffer buf( pBits, int( nBytes ), CUtlBuffer::READ_ONLY );
		int nResult = LoadBitmapFromBuffer( buf, image );
		// An image of the wrong size is not converted, as it is replaced below anyway.
		if ( nResult != -1 && image.m_pBits && image.m_ImageFormat != ImageFormat::RGBA8888 && image.m_nWidth == w && image.m_nHeight == h )
		{
			PixelImage_t rgba;
			if ( rgba.Init( w, h, ImageFormat::RGBA8888 ) &&
				 ConvertImageBetweenFormats( image.m_pBits, image.m_ImageFormat, rgba.m_pBits, ImageFormat::RGBA8888, w, h, image.m_nStride, rgba.m_nStride ) )
				image.AssignFrom( rgba, true );
		}
		// The decoded image must be the specified one: anything else would be read past its end.
		if ( nResult == -1 || image.m_nWidth != w || image.m_nHeight != h || image.m_ImageFormat != ImageFormat::RGBA8888 || !image.m_pBits )
		{
			if ( nResult != -1 )
				Log_Warning( LOG_TYPEMANAGER, "Texture '%s' decoded to %d x %d of format %d, not the %d x %d RGBA8888 it describes\n",
					NameOf( pHandle ), image.m_nWidth, image.m_nHeight, int( image.m_ImageFormat ), w, h );
			// An unusable image becomes opaque magenta of the specified size. Red is the lowest
			// byte, so 0xFFFF00FF reads as alpha 255, blue 255, green 0, red 255. The load then
			// goes on as usual.
			image.Clear();
			image.Init( w, h, ImageFormat::RGBA8888 );
			for ( int y = 0; y < h; ++y )
				for ( int x = 0; x < w; ++x )
					image.SetPixelRGBA( x, y, 0xFFFF00FFu );
		}
	}
	if ( spec.m_nDecodeFlags & TEXDECODE_FILL_TRANSPARENT )
		FillTransparentTexels( image );
	uint8_t *pYCoCg = nullptr;
	void *pPrepared = image.m_pBits;
	uint64_t nPrepared = uint64_t( image.m_nStride ) * uint64_t( h );
	if ( spec.m_nDecodeFlags & TEXDECODE_YCOCG_DXT5 )
	{
		// DXT5 takes 16 bytes for 16 texels, one byte each: 64 x 64 gives 4096 bytes in place of
		// 16384. The array is owned here and deleted below; without compression the pointer stays
		// null, which delete[] accepts.
		pPrepared = pYCoCg = CompressImageToYCoCgDXT5( image, w, h );
		nPrepared = uint64_t( w ) * uint64_t( h );
	}
	if ( g_pAsyncFileSystem )
		g_pAsyncFileSystem->ReleaseBuffer( pBits );
	Log_Detailed( LOG_RENDERSYSTEM, "Compressed texture decoded in %.2f ms\n", ( Plat_FloatTime() - flStart ) * 1000.0 );
	// The backend takes the specification's byte count from the prepared bits: a file whose format
	// or mip count asks for more than one decoded image holds fails to load instead.
	uint64_t nSpecBytes = TextureSpecByteSize( spec );
	if ( nPrepared < nSpecBytes )
	{
		Log_Warning( LOG_TYPEMANAGER, "Texture '%s' decodes to %llu bytes, fewer than the %llu its specification describes\n", NameOf( pHandle ),
			(unsigned long long)nPrepared, (unsigned long long)nSpecBytes );
		delete[] pYCoCg;
		image.Clear();
		// Handed on as a failed read and not pushed to m_DecodedBits as well: in both queues the
		// read would be checked and counted off twice.
		m_FailedReads.PushItem( { pHandle, nSerial } );
		return;
	}
	{
		// The lock was free during decoding, so the texture is looked up afresh. The prepared bits
		// are deleted below whatever the call answers, so a backend must not keep pointers to
		// them.
		CAutoLockT<CThreadMutex> table( m_TableMutex );
		if ( CTextureBase *pTexture = fnCurrent() )
			PrepareTextureBits( &decoded, pTexture, spec, pPrepared, uint32_t( TextureSpecByteSize( spec ) ), true );
	}
	m_DecodedBits.PushItem( decoded );
	delete[] pYCoCg;
	image.Clear();
}

void CTextureManagerBase::FillTransparentTexels( PixelImage_t &image )
{
	int w = image.m_nWidth, h = image.m_nHeight;
	if ( w < 1 || h < 1 )
		return;
	// The averages are taken from a copy. Read from the image itself, texels filled earlier in the
	// scan would change their neighbours' results.
	std::vector<uint32_t> src( size_t( w ) * size_t( h ) );
	for ( int y = 0; y < h; ++y )
		for ( int x = 0; x < w; ++x )
			src[size_t( y ) * size_t( w ) + size_t( x )] = image.GetPixelRGBA( x, y );
	for ( int y = 0; y < h; ++y )
	{
		for ( int x = 0; x < w; ++x )
		{
			uint32_t c = src[size_t( y ) * size_t( w ) + size_t( x )];
			// Texels with any alpha keep their colour.
			if ( c >> 24 )
				continue;
			uint32_t r = 0, g = 0, b = 0, n = 0;
			for ( int dy = -1; dy <= 1; ++dy )
				for ( int dx = -1; dx <= 1; ++dx )
				{
					// Neighbours past the border are clamped onto it, so border texels may count
					// more than once: for the corner (0, 0) the texel (1, 0) is taken twice.
					int yy = std::clamp( y + dy, 0, h - 1 ), xx = std::clamp( x + dx, 0, w - 1 );
					uint32_t v = src[size_t( yy ) * size_t( w ) + size_t( xx )];
					if ( v >> 24 )
					{
						r += v & 0xFF;
						g += ( v >> 8 ) & 0xFF;
						b += ( v >> 16 ) & 0xFF;
						++n;
					}
				}
			// The mean of the visible neighbours, with alpha left at 0: reds of 200 and 100 give
			// 150. With no visible neighbour the texel is unchanged, so colour spreads by one
			// texel only.
			if ( n )
				image.SetPixelRGBA( x, y, ( r / n ) | ( g / n ) << 8 | ( b / n ) << 16 );
		}
	}
}

// Answers an array from new[] that the caller must delete[]; even an empty size gives a valid
// pointer. Only whole 4 x 4 blocks are written: 10 x 10 allocates 100 bytes, fills 64 with four
// blocks and leaves the rest at 0xFF.
uint8_t *CTextureManagerBase::CompressImageToYCoCgDXT5( const PixelImage_t &image, int nWidth, int nHeight )
{
	size_t nOut = size_t( std::max( nWidth, 0 ) ) * size_t( std::max( nHeight, 0 ) );
	auto *pOut = new uint8_t[nOut ? nOut : 1];
	memset( pOut, 0xFF, nOut );
	int nBlocksX = nWidth / 4, nBlocksY = nHeight / 4;
	if ( nBlocksX < 1 || nBlocksY < 1 || image.m_nWidth < 1 || image.m_nHeight < 1 || !image.m_pBits )
		return pOut;
	// Four gathered rows, padded to nWidth, then the converted block.
	size_t nScratch = size_t( 16 ) * size_t( nWidth ) + 64;
	// Enough for widths up to 508, as 16 * 508 + 64 = 8192; wider images take their scratch from
	// the heap.
	uint8_t stackScratch[8192];
	std::vector<uint8_t> heapScratch;
	uint8_t *pRows = stackScratch;
	if ( nScratch > sizeof( stackScratch ) )
	{
		heapScratch.resize( nScratch );
		pRows = heapScratch.data();
	}
	uint8_t *pBlock = pRows + size_t( 16 ) * size_t( nWidth );
	int nTake = std::min( image.m_nWidth, nWidth );
	uint8_t *pDest = pOut;
	for ( int by = 0; by < nBlocksY; ++by )
	{
		// Block rows inside the image are read where they are; the others are gathered with
		// their rows clamped and padded.
		const uint8_t *pBlockRows;
		size_t nRowBytes;
		// Reading in place needs four real rows and an image at least nWidth wide; otherwise the
		// block would run past the image's data.
		if ( by * 4 + 3 < image.m_nHeight && nTake == nWidth )
		{
			pBlockRows = image.m_pBits + size_t( by ) * 4 * size_t( image.m_nStride );
			nRowBytes = size_t( image.m_nStride );
		}
		else
		{
			for ( int r = 0; r < 4; ++r )
			{
				// Rows below the image repeat its last one: with a height of 6, the second block
				// row gathers rows 4, 5, 5 and 5.
				int y = std::min( by * 4 + r, image.m_nHeight - 1 );
				const uint8_t *pSrc = image.m_pBits + size_t( y ) * size_t( image.m_nStride );
				uint8_t *pRow = pRows + size_t( r ) * size_t( nWidth ) * 4;
				memcpy( pRow, pSrc, size_t( nTake ) * 4 );
				// Pads the row to nWidth with its last texel.
				for ( int x = nTake; x < nWidth; ++x )
					memcpy( pRow + size_t( x ) * 4, pSrc + size_t( nTake - 1 ) * 4, 4 );
			}
			pBlockRows = pRows;
			nRowBytes = size_t( nWidth ) * 4;
		}
		for ( int bx = 0; bx < nBlocksX; ++bx )
		{
			// Four texels of 4 bytes put the blocks 16 bytes apart within a row.
			ConvertBlockToYCoCg( pBlockRows + size_t( bx ) * 16, nRowBytes, pBlock );
			// The 1 asks for an alpha block as well, which makes the result 16 bytes of DXT5; luma
			// travels in that alpha block.
			stb_compress_dxt_block( pDest, pBlock, 1, STB_DXT_NORMAL );
			pDest += 16;
		}
	}
	return pOut;
}

// ---------------------------------------------------------------------------
// Frame step

void CTextureManagerBase::FrameUpdate( uint32_t nFrameStamp )
{
	// While bulk loading, this thread runs waiting pool jobs itself, and does so before it takes
	// the write lock.
	if ( m_pServices && m_pServices->IsBulkLoading() )
		g_pThreadPool->ServicePendingJobs();
	CTextureWriteLockScope lock( this );
	// Finished loads come first: they clear the pending flags, without which StartTextureRead, if
	// asked by the streaming step, would refuse a new read.
	ProcessCompletedLoads();
	DeleteQueuedTextures();
	UpdateStreaming( nFrameStamp );
	if ( m_bReportRequested )
	{
		m_bReportRequested = false;
		SendTextureReport();
	}
	if ( m_nUnthrottledFrames )
		--m_nUnthrottledFrames;
}

void CTextureManagerBase::ProcessCompletedLoads()
{
	// FrameUpdate already holds this lock when it calls, so the lock scope has to nest.
	CTextureWriteLockScope lock( this );
	FailedRead_t failed;
	while ( m_FailedReads.PopItem( &failed ) )
		MN_OnResourceLoadFailed( failed.m_pHandle, failed.m_nSerial );
	DecodedTextureBits_t decoded;
	while ( m_DecodedBits.PopItem( &decoded ) )
		MN_OnResourceLoadCompleted( decoded );
}

void CTextureManagerBase::MN_OnResourceLoadFailed( ResourceBindingBase_t *pHandle, uint32_t nSerial )
{
	// The handle's reference can drop on a host thread at any moment: the texture found by the
	// check is the one used (destruction waits for the write lock held here).
	CTextureBase *pTexture = nullptr;
	// pTexture is filled in only when the answer is false, so it must not be used outside this
	// branch.
	if ( !IsReadAbandoned( pHandle, nSerial, &pTexture ) )
	{
		Warning( "texturebase(1288):Error loading texture: %s\n", NameOf( pHandle ) );
		CTextureInfoChunkBase *pChunk = Chunk( pTexture->m_nHandle );
		int s = TextureHandleSlot( pTexture->m_nHandle );
		pChunk->m_nFlags[s] &= uint8_t( ~TEXFLAG_LOAD_PENDING );
		// With the serial at 0, a later AbandonOutstandingStreamingRequest finds no read and puts
		// nothing into the set.
		__atomic_store_n( &pChunk->m_nReadSerial[s], 0u, __ATOMIC_RELAXED );
		OnTextureLoadFailed( pTexture );
		MarkBitsLoaded( pTexture, "MN_OnResourceLoadFailed" );
	}
	// Reached for abandoned reads as well: each failed read is counted off once.
	m_nOutstandingReads.fetch_sub( 1 );
}

void CTextureManagerBase::MN_OnResourceLoadCompleted( DecodedTextureBits_t &decoded )
{
	CTextureBase *pTexture = nullptr;
	if ( IsReadAbandoned( decoded.m_pResource, decoded.m_nSerial, &pTexture ) )
	{
		// Nobody will hook these bits up, so what was prepared for them is freed here.
		ReleaseDecodedBits( decoded );
		m_nOutstandingReads.fetch_sub( 1 );
		return;
	}
	CTextureInfoChunkBase *pChunk = Chunk( pTexture->m_nHandle );
	int s = TextureHandleSlot( pTexture->m_nHandle );
	StampTexture( pTexture->m_nHandle );
	// Both the flag and the serial are cleared before the hook-up, so the texture already counts
	// as having no read under way.
	pChunk->m_nFlags[s] &= uint8_t( ~TEXFLAG_LOAD_PENDING );
	__atomic_store_n( &pChunk->m_nReadSerial[s], 0u, __ATOMIC_RELAXED );
	HookUpDecodedBits( pTexture, decoded );
	// The hook-up may not move the texture, but read the slot again all the same.
	pChunk = Chunk( pTexture->m_nHandle );
	s = TextureHandleSlot( pTexture->m_nHandle );
	MarkBitsLoaded( pTexture, "MN_OnResourceLoadCompleted" );
	m_nOutstandingReads.fetch_sub( 1 );
	// The listeners hear only of a read that brought the full mip chain: 7 levels of a full 10
	// stay silent. They are called with the write lock held.
	if ( decoded.m_Spec.m_nNumMipLevels == pChunk->m_FullSpec[s].m_nNumMipLevels )
	{
		for ( int i = 0; i < m_Listeners.Count(); ++i )
			m_Listeners[i]->OnTextureFullyLoaded( decoded.m_pResource );
	}
}

// Requests still queued are dropped unserved. The tags must be those given to PushRequest, or the
// tracked references would not match.
void CTextureManagerBase::Shutdown()
{
	LoadRequest_t request;
	// Popping gives the queues' references back.
	while ( PopRequest( m_LoadRequests, &request, 1001 ) )
	{
	}
	while ( PopRequest( m_EvictionRequests, &request, 1002 ) )
	{
	}
	m_nResidentBytes = 0;
	CDefaultIntrospectedTypeManager<RESOURCE_TYPE_TEXTURE, TextureHeader_t>::Shutdown();
}
