// The device's texture services against the null texture manager: creation requests
// validated and their data uploaded, use counts, the sprite-sheet cache's rows and
// allocation, the GPU memory report, the device statistics and the fullscreen gamma.
#include "tests/rendercore/texturetest_host.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>

#include "image/imageformat.h"
#include "image/spritesheet.h"
#include "plin0/kstring.h"
#include "plin0/memalloc.h"
#include "plin1/utlinlinestring.h"
#include "rendercore/renderresource.h"
#include "rendercore/sheetcache.h"
#include "rendercore/swapchainbase.h"
#include "resourcefile/resourcerecords.h"
#include "tests/common/nullrenderdevice.h"

using namespace texturetest;

namespace
{
struct RegionUpload_t
{
	HRenderTexture m_hTexture;
	TextureSpecification_t m_Spec;
	std::vector<uint8_t> m_Data;
	uint32_t m_nMip;
	bool m_bRegion;
	uint32_t m_Region[6];
};

// Records the texture uploads asked of it; nothing else.
class CUploadContext final : public CRenderContextBase
{
public:
	CUploadContext( CRenderDeviceBase *pDevice, std::vector<RegionUpload_t> *pLog, std::mutex *pMutex )
		: m_pDevice( pDevice ), m_pLog( pLog ), m_pMutex( pMutex )
	{
	}
	void SetRenderTargets( const RenderTargetDesc_t & ) override {}
	CCommandStream *CloseCommandList() override
	{
		CCommandStream *pList = m_Cursor.m_pCurrentList ? m_Cursor.CloseCommandList( m_pOwner, m_pDevice->GetPresentCount() + 1 ) : nullptr;
		ResetStateCache();
		return pList;
	}
	void SetVertexShader( CRenderResource *, uint32_t, const VsInputSignature_t * ) override {}
	void SetShader( int, CRenderResource * ) override {}
	void SetConstantBufferData( ConstantBufferHandle_t, const void *, uint32_t ) override {}
	void FlushAndWaitForGpu() override { Flush(); }
	void ResetForReuse() override {}
	void RecordPresent( SwapChainHandle_t, uint32_t ) override {}
	void UpdateTextureRegion( HRenderTexture hTexture, const TextureSpecification_t *pSpec, const void *pData, uint32_t nSize, uint32_t,
		uint32_t nMip, const uint32_t *pRegion, uint32_t, const RenderTextureUpdateCallback_t * ) override
	{
		RegionUpload_t u{ hTexture, pSpec ? *pSpec : TextureSpecification_t{}, {}, nMip, pRegion != nullptr, {} };
		u.m_Data.assign( static_cast<const uint8_t *>( pData ), static_cast<const uint8_t *>( pData ) + nSize );
		if ( pRegion )
			memcpy( u.m_Region, pRegion, sizeof( u.m_Region ) );
		std::lock_guard<std::mutex> lock( *m_pMutex );
		m_pLog->push_back( std::move( u ) );
	}

private:
	CRenderDeviceBase *m_pDevice;
	std::vector<RegionUpload_t> *m_pLog;
	std::mutex *m_pMutex;
};

class CUploadDevice final : public rctest::CNullRenderDeviceT<>
{
public:
	IRenderContext *CreateRenderContext( uint32_t, uint32_t, uint32_t, uint32_t ) override
	{
		if ( IRenderContext *p = PopFreeRenderContext() )
			return p;
		return new CUploadContext( this, &m_Uploads, &m_Mutex );
	}
	void SetHardwareGammaRamp( int, uint8_t, float flGamma, float, float, float ) override
	{
		++m_nGammaCalls;
		m_flGamma = flGamma;
	}
	std::vector<RegionUpload_t> TakeUploads()
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		return std::move( m_Uploads );
	}
	int m_nGammaCalls = 0;
	float m_flGamma = 0;

private:
	std::mutex m_Mutex;
	std::vector<RegionUpload_t> m_Uploads;
};

HRenderTexture H( const ResourceBindingBase_t *p )
{
	return reinterpret_cast<HRenderTexture>( p );
}

TextureCreationInfo_t Info( uint32_t nUsage, uint32_t nScope, uint32_t nFlags = 0, int nDepth = 1 )
{
	TextureCreationInfo_t info;
	memset( static_cast<void *>( &info ), 0, offsetof( TextureCreationInfo_t, m_DataBlocks ) );
	info.m_nWidth = info.m_nHeight = 16;
	info.m_nDepth = uint16_t( nDepth );
	info.m_nNumMipLevels = 1;
	info.m_nImageFormat = int32_t( ImageFormat::RGBA8888 );
	info.m_nFlags = nFlags;
	info.m_nPassThrough[1] = nUsage;
	info.m_nPassThrough[2] = nScope;
	return info;
}

TextureSpecification_t DataSpec( int nMips, uint32_t nFlags = 0, int nDepth = 1 )
{
	TextureSpecification_t s{};
	s.m_nWidth = s.m_nHeight = 16;
	s.m_nDepth = uint16_t( nDepth );
	s.m_nNumMipLevels = uint16_t( nMips );
	s.m_nImageFormat = int32_t( ImageFormat::RGBA8888 );
	s.m_nFlags = nFlags;
	return s;
}

// Sheet records in one block that starts with the Sheet_t, as a texture's sheet copy is.
class CSheetBlock
{
public:
	CSheetBlock() : m_Block( 1 << 20 ) {}
	template <class T>
	T *Alloc( int n )
	{
		m_nUsed = ( m_nUsed + 7 ) & ~size_t( 7 );
		T *p = reinterpret_cast<T *>( m_Block.data() + m_nUsed );
		m_nUsed += sizeof( T ) * size_t( n );
		EXPECT_LE( m_nUsed, m_Block.size() );
		return p;
	}
	const void *Data() const { return m_Block.data(); }
	uint32_t Size() const { return uint32_t( m_nUsed ); }

private:
	std::vector<uint8_t> m_Block;
	size_t m_nUsed = 0;
};

// nSequences sequences of the frames' images (cropped then uncropped corners), each frame shown for 1.
Sheet_t *MakeSheet( CSheetBlock &block, int nSequences, const std::vector<SheetFrameImage_t> &frames, bool bClamp = false )
{
	Sheet_t *pSheet = block.Alloc<Sheet_t>( 1 );
	SheetSequence_t *pSeqs = block.Alloc<SheetSequence_t>( nSequences );
	for ( int i = 0; i < nSequences; ++i )
	{
		SheetSequence_t &s = pSeqs[i];
		memset( static_cast<void *>( &s ), 0, sizeof( s ) );
		s.m_nId = uint32_t( i );
		s.m_bClamp = bClamp;
		s.m_flTotalTime = float( frames.size() );
		SheetSequenceFrame_t *pFrames = block.Alloc<SheetSequenceFrame_t>( int( frames.size() ) );
		for ( size_t f = 0; f < frames.size(); ++f )
		{
			pFrames[f].m_flDisplayTime = 1.0f;
			SheetFrameImage_t *pImage = block.Alloc<SheetFrameImage_t>( 1 );
			*pImage = frames[f];
			pFrames[f].m_Images.Set( pImage, 1 );
		}
		s.m_Frames.Set( pFrames, int( frames.size() ) );
	}
	pSheet->m_Sequences.Set( pSeqs, nSequences );
	return pSheet;
}

SheetFrameImage_t Image( float c0, float c1, float u0, float u1 )
{
	return { { { c0, c0 }, { c1, c1 } }, { { u0, u0 }, { u1, u1 } } };
}

uint16_t At( const RegionUpload_t &u, int nRow, int nTexel, int c )
{
	uint16_t v;
	memcpy( &v, u.m_Data.data() + ( size_t( nRow ) * 512 * 4 + size_t( nTexel ) * 4 + size_t( c ) ) * 2, 2 );
	return v;
}
} // namespace

class DeviceTextureServicesTest : public TextureTest
{
protected:
	void SetUp() override
	{
		TextureTest::SetUp();
		m_pDevice = new CUploadDevice;
	}
	void TearDown() override
	{
		if ( m_Cache )
			m_Cache->Shutdown();
		m_Cache.reset();
		delete m_pDevice;
		TextureTest::TearDown();
	}
	// A texture of the manager with the sheet as its sheet data, named by a resource record.
	ResourceBindingBase_t *SheetTexture( const char *pszName, const CSheetBlock &block )
	{
		TextureCreationInfo_t info = Info( 3, 0 );
		info.m_DataBlocks.AddToTail( { block.Size(), block.Data(), TEXTURE_DATA_SHEET } );
		ResourceBindingBase_t *p = m_pManager->FindOrCreateTexture( pszName, false, info );
		EXPECT_NE( p, nullptr );
		EXPECT_NE( m_pManager->GetTextureRecordPointer( p ), nullptr );
		return p;
	}
	CSheetCache &Cache()
	{
		if ( !m_Cache )
		{
			m_Cache = std::make_unique<CSheetCache>();
			m_Cache->CreateTexture( m_pDevice, true );
		}
		return *m_Cache;
	}

	CUploadDevice *m_pDevice = nullptr;
	std::unique_ptr<CSheetCache> m_Cache;
};

TEST_F( DeviceTextureServicesTest, FindOrCreateTextureValidatesAndUploadsByTable )
{
	std::vector<uint8_t> data( 16 * 16 * 4 * 8, 0x5A );
	const TextureSpecification_t plain = DataSpec( 1 ), cube3 = DataSpec( 3, 0 ), array4 = DataSpec( 1, TSPEC_TEXTURE_ARRAY, 4 );
	const TextureSpecification_t volume = DataSpec( 2, TSPEC_VOLUME_TEXTURE, 4 );
	struct Case_t
	{
		const char *m_pName;
		TextureCreationInfo_t m_Info;
		const TextureSpecification_t *m_pSpec;
		uint32_t m_nSize;
		bool m_bHandle;
		const char *m_pMessage;
		int m_nUploads;
		uint32_t m_nUploadSize;
	} cases[] = {
		{ "usage before scope", Info( uint32_t( -1 ), uint32_t( -1 ) ), nullptr, 0, false, "Texture usage is unspecified!", 0, 0 },
		{ "scope unspecified", Info( 1, uint32_t( -1 ) ), nullptr, 0, false, "Texture scope is unspecified!", 0, 0 },
		{ "narrow scope for a static texture", Info( 1, 2 ), nullptr, 0, false, "Only dynamic textures can have non-global scope!", 0, 0 },
		{ "narrow scope for a dynamic texture", Info( 3, 2 ), nullptr, 0, true, nullptr, 0, 0 },
		{ "static without data", Info( 1, 0 ), nullptr, 0, false, "Cannot create static textures with no data!", 0, 0 },
		{ "static with data of size 0", Info( 1, 0 ), &plain, 0, false, "Cannot create static textures with no data!", 0, 0 },
		{ "static with its data", Info( 1, 0 ), &plain, 1024, true, nullptr, 1, 1024 },
		{ "data one byte short", Info( 1, 0 ), &plain, 1023, false, "fewer than the 1024 the texture needs", 0, 0 },
		{ "array of four slices", Info( 1, 0, TSPEC_TEXTURE_ARRAY, 4 ), &array4, 4096, true, nullptr, 4, 1024 },
		{ "array data one slice short", Info( 1, 0, TSPEC_TEXTURE_ARRAY, 4 ), &array4, 3072, false, "fewer than the 4096", 0, 0 },
		{ "several mips into a volume", Info( 1, 0, TSPEC_VOLUME_TEXTURE, 4 ), &volume, 4 * 1024 + 512, true,
			"Trying to load multiple mipmaps into 3d or array texture", 1, 4 * 1024 + 512 },
	};
	int n = 0;
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.m_pName );
		PlinTest_CaptureLog( true );
		const std::string name = "tex" + std::to_string( n++ ) + ".ktex";
		HRenderTexture hOut = H( reinterpret_cast<ResourceBindingBase_t *>( 1 ) );
		HRenderTexture h = m_pDevice->FindOrCreateTexture( &hOut, name.c_str(), true, c.m_Info, c.m_pSpec, c.m_pSpec ? data.data() : nullptr,
			c.m_nSize, 7 );
		const std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		EXPECT_EQ( h, hOut );
		EXPECT_EQ( h != nullptr, c.m_bHandle );
		if ( c.m_pMessage )
			EXPECT_NE( log.find( c.m_pMessage ), std::string::npos ) << log;
		std::vector<RegionUpload_t> uploads = m_pDevice->TakeUploads();
		ASSERT_EQ( int( uploads.size() ), c.m_nUploads );
		for ( size_t i = 0; i < uploads.size(); ++i )
		{
			EXPECT_EQ( uploads[i].m_hTexture, h );
			EXPECT_EQ( uploads[i].m_Data.size(), c.m_nUploadSize );
			EXPECT_EQ( uploads[i].m_nMip, 0xFFFFFFFFu );
			if ( c.m_Info.m_nFlags & TSPEC_TEXTURE_ARRAY )
			{
				ASSERT_TRUE( uploads[i].m_bRegion );
				EXPECT_EQ( uploads[i].m_Region[2], i );
				EXPECT_EQ( uploads[i].m_Region[5], 1u );
			}
			else
				EXPECT_FALSE( uploads[i].m_bRegion );
			if ( c.m_Info.m_nFlags & TSPEC_VOLUME_TEXTURE )
				EXPECT_EQ( uploads[i].m_Spec.m_nDepth, 1 );
		}
		// The upload's reference is given back.
		if ( h )
			EXPECT_EQ( reinterpret_cast<const ResourceBindingBase_t *>( h )->m_nRefCount, 1 );
	}
}

// A refused cube upload leaves the texture it made, and the name finds it.
TEST_F( DeviceTextureServicesTest, RefusedCubeUploadLeavesTheTextureFoundByName )
{
	std::vector<uint8_t> data( 16 * 16 * 4 * 2, 1 );
	const TextureSpecification_t spec = DataSpec( 3 );
	PlinTest_CaptureLog( true );
	EXPECT_EQ( m_pDevice->FindOrCreateTexture( nullptr, "cube.ktex", true, Info( 1, 0, TSPEC_CUBE_TEXTURE ), &spec, data.data(),
				   uint32_t( data.size() ), 0 ),
		nullptr );
	EXPECT_NE( PlinTest_TakeLogText().find( "Cannot load multiple mipmaps into cubemap texture: cube.ktex" ), std::string::npos );
	PlinTest_CaptureLog( false );
	EXPECT_TRUE( m_pDevice->TakeUploads().empty() );
	ResourceBindingBase_t *pFound = m_pResources->GetResourceHandle( "cube.ktex", RESOURCE_TYPE_TEXTURE, 0 );
	ASSERT_NE( pFound, nullptr );
	EXPECT_NE( CTextureManagerBase::TextureOfHandle( pFound ), nullptr );
	EXPECT_EQ( pFound->m_nRefCount, 1 );
}

TEST_F( DeviceTextureServicesTest, UseCountsAndNeutralAnswers )
{
	ResourceBindingBase_t *p = m_pManager->FindOrCreateTexture( "used.ktex", false, Info( 3, 0 ) );
	ASSERT_NE( p, nullptr );
	m_pDevice->IncrementTextureUseCount( H( p ) );
	m_pDevice->IncrementTextureUseCount( H( p ) );
	m_pDevice->DecrementTextureUseCount( H( p ) );
	EXPECT_EQ( m_pDevice->GetTextureUseCount( H( p ) ), 1 );
	// Two threads at once lose no change.
	std::thread other( [&] {
		for ( int i = 0; i < 5000; ++i )
			m_pDevice->IncrementTextureUseCount( H( p ) );
	} );
	for ( int i = 0; i < 5000; ++i )
		m_pDevice->IncrementTextureUseCount( H( p ) );
	other.join();
	EXPECT_EQ( m_pDevice->GetTextureUseCount( H( p ) ), 10001 );
	m_pDevice->IncrementTextureUseCount( nullptr );
	EXPECT_EQ( m_pDevice->GetTextureUseCount( nullptr ), 0 );
	int w = -1, h = -1;
	CTextureBase *pTexture = CTextureManagerBase::TextureOfHandle( p );
	m_pManager->Chunk( pTexture->m_nHandle )->m_ResidentSpec[TextureHandleSlot( pTexture->m_nHandle )] = DataSpec( 1 );
	RenderTargetDesc_t desc{};
	desc.m_hDepthTarget = H( p );
	m_pDevice->GetTextureSize( desc, &w, &h );
	EXPECT_EQ( w, 16 );
	EXPECT_EQ( h, 16 );
	m_pDevice->GetSheetCacheTextureSize( &w, &h );
	EXPECT_EQ( w, 512 );
	EXPECT_EQ( h, 3072 );
	SwapChainHandle_t hSwap = reinterpret_cast<SwapChainHandle_t>( 1 );
	int nIndex = 5;
	m_pDevice->GetTextureRegistryEntry( H( p ), &hSwap, &nIndex );
	EXPECT_EQ( hSwap, nullptr );
	EXPECT_EQ( nIndex, -1 );
	EXPECT_EQ( m_pDevice->GetTextureMemorySize( DataSpec( 1, TSPEC_CUBE_TEXTURE ) ), 16u * 16 * 4 * 6 );
}

TEST_F( DeviceTextureServicesTest, FindOrLoadTextureByNameQueuesOnlyForLoadModesUpToOne )
{
	for ( uint32_t nMode : { 0u, 1u, 2u } )
	{
		SCOPED_TRACE( nMode );
		const std::string name = "load" + std::to_string( nMode ) + ".ktex";
		HRenderTexture h = m_pDevice->FindOrLoadTextureByName( nullptr, name.c_str(), nMode );
		ASSERT_NE( h, nullptr );
		const int32_t nRefs = reinterpret_cast<const ResourceBindingBase_t *>( h )->m_nRefCount;
		// A queued request holds a reference on the record until the frame step takes it.
		EXPECT_EQ( nRefs, nMode <= 1 ? 1 : 0 );
		EXPECT_EQ( m_pDevice->FindOrLoadTextureByName( nullptr, name.c_str(), 2 ), h );
	}
	m_pManager->FrameUpdate( kDrainStamp );
}

// The rows of a two-frame sequence, texel by texel: the blend of each sample, the time
// and the clamp flag in row 0; the union of both frames' crops in rows 1 and 2.
TEST_F( DeviceTextureServicesTest, SheetRowsTexelByTexel )
{
	CSheetBlock block;
	MakeSheet( block, 1, { Image( 0.25f, 0.75f, 0.0f, 1.0f ), Image( 0.5f, 1.0f, 0.0f, 1.0f ) } );
	ResourceBindingBase_t *p = SheetTexture( "sheet.ktex", block );
	HRenderTexture hCache = nullptr;
	float uv[2] = { -1, -1 };
	uint32_t nCount = 0;
	ASSERT_TRUE( Cache().LookupSheetData( H( p ), &hCache, uv, &nCount ) );
	EXPECT_EQ( hCache, Cache().GetTexture() );
	EXPECT_NE( hCache, nullptr );
	EXPECT_EQ( uv[0], 0.0f );
	EXPECT_EQ( uv[1], 0.5f / 3072.0f );
	EXPECT_EQ( nCount, 1u );
	std::vector<RegionUpload_t> uploads = m_pDevice->TakeUploads();
	ASSERT_EQ( uploads.size(), 1u );
	const RegionUpload_t &u = uploads[0];
	ASSERT_EQ( u.m_Data.size(), 512u * 3 * 4 * 2 );
	EXPECT_EQ( u.m_Spec.m_nImageFormat, int32_t( ImageFormat::RGBA16161616 ) );
	const uint32_t box[6] = { 0, 0, 0, 512, 3, 1 };
	EXPECT_EQ( memcmp( u.m_Region, box, sizeof( box ) ), 0 );

	SheetFile sheet;
	ASSERT_TRUE( sheet.LoadFromBuffer( *static_cast<const Sheet_t *>( m_pManager->GetTextureRecordPointer( p ) ) ) );
	int nWrong = 0;
	for ( int s = 0; s < 256; ++s )
	{
		SheetFrameSample_t cur, next;
		sheet.GetSampleForSequence( 0, false, float( s ) / 256.0f, 1024.0f, cur );
		sheet.GetSampleForSequence( 0, false, float( s + 1 ) / 256.0f, 1024.0f, next );
		const uint16_t nBlend = uint16_t( cur.m_flBlend * 65535.0f );
		const uint16_t nAlpha = s < 255 && next.m_nFrame == cur.m_nFrame ? uint16_t( next.m_flBlend * 65535.0f ) : 65535;
		const uint16_t row0[4] = { nBlend, 32, 0, nAlpha };   // time 2 x 16, loops
		// Both crops inside the unit rectangle: the union is (0.25, 0.25) - (1, 1).
		const uint16_t crop[4] = { 16383, 16383, 65535, 65535 };
		for ( int c = 0; c < 4; ++c )
		{
			nWrong += At( u, 0, 2 * s, c ) != row0[c];
			nWrong += At( u, 0, 2 * s + 1, c ) != 0;
			nWrong += At( u, 1, 2 * s, c ) != crop[c];
			nWrong += At( u, 1, 2 * s + 1, c ) != crop[c];
			nWrong += At( u, 2, 2 * s, c ) != crop[c];
			nWrong += At( u, 2, 2 * s + 1, c ) != 0;
		}
	}
	EXPECT_EQ( nWrong, 0 );

	// Looked up again: no new rows.
	EXPECT_TRUE( Cache().LookupSheetData( H( p ), nullptr, nullptr, nullptr ) );
	EXPECT_TRUE( m_pDevice->TakeUploads().empty() );
}

// Empty uncropped rectangles have no position inside them: ratio 0, not a NaN cast to u16.
TEST_F( DeviceTextureServicesTest, EmptyUncroppedRectanglesGiveRatioZero )
{
	CSheetBlock block;
	MakeSheet( block, 1, { Image( 0.25f, 0.75f, 0.5f, 0.5f ) } );
	ResourceBindingBase_t *p = SheetTexture( "flat.ktex", block );
	ASSERT_TRUE( Cache().LookupSheetData( H( p ), nullptr, nullptr, nullptr ) );
	std::vector<RegionUpload_t> uploads = m_pDevice->TakeUploads();
	ASSERT_EQ( uploads.size(), 1u );
	int nWrong = 0;
	for ( int s = 0; s < 256; ++s )
		for ( int c = 0; c < 4; ++c )
		{
			nWrong += At( uploads[0], 1, 2 * s + 1, c ) != 0;
			nWrong += At( uploads[0], 1, 2 * s, c ) != 32767;   // the rectangle's corner 0.5
		}
	EXPECT_EQ( nWrong, 0 );
}

TEST_F( DeviceTextureServicesTest, SheetRowsAreAllocatedInOrderAndFlushedOnOverflow )
{
	CSheetBlock four, one, huge;
	MakeSheet( four, 4, { Image( 0, 1, 0, 1 ) } );
	MakeSheet( one, 1, { Image( 0, 1, 0, 1 ) } );
	MakeSheet( huge, 1024, { Image( 0, 1, 0, 1 ) } );
	ResourceBindingBase_t *pFour = SheetTexture( "four.ktex", four ), *pOne = SheetTexture( "one.ktex", one );
	ResourceBindingBase_t *pOther = SheetTexture( "other.ktex", one ), *pHuge = SheetTexture( "huge.ktex", huge );
	float uv[2];
	ASSERT_TRUE( Cache().LookupSheetData( H( pFour ), nullptr, uv, nullptr ) );
	EXPECT_EQ( uv[1], 0.5f / 3072.0f );
	EXPECT_EQ( Cache().NextFreeRow(), 12u );
	ASSERT_TRUE( Cache().LookupSheetData( H( pOne ), nullptr, uv, nullptr ) );
	EXPECT_EQ( uv[1], 12.5f / 3072.0f );
	EXPECT_FALSE( Cache().CommitFrame() );
	m_pDevice->TakeUploads();

	// Exactly reaching the last row is refused: the sheet waits for the flush instead of
	// writing over rows that this frame's records still name.
	Cache().SetNextFreeRow( 3069 );
	PlinTest_CaptureLog( true );
	EXPECT_FALSE( Cache().LookupSheetData( H( pOther ), nullptr, uv, nullptr ) );
	EXPECT_NE( PlinTest_TakeLogText().find( "Overflow of the sheet cache texture. Releasing and starting over." ), std::string::npos );
	EXPECT_TRUE( Cache().IsFlushPending() );
	EXPECT_TRUE( m_pDevice->TakeUploads().empty() );
	EXPECT_TRUE( Cache().LookupSheetData( H( pFour ), nullptr, uv, nullptr ) ) << "records made before still answer until the flush";
	EXPECT_TRUE( Cache().CommitFrame() );
	EXPECT_EQ( Cache().NextFreeRow(), 0u );
	ASSERT_TRUE( Cache().LookupSheetData( H( pOther ), nullptr, uv, nullptr ) );
	EXPECT_EQ( uv[1], 0.5f / 3072.0f );
	std::vector<RegionUpload_t> uploads = m_pDevice->TakeUploads();
	ASSERT_EQ( uploads.size(), 1u );
	EXPECT_EQ( uploads[0].m_Region[1], 0u );

	// A sheet no empty cache could hold is refused, logged once, and ends nothing.
	EXPECT_FALSE( Cache().LookupSheetData( H( pHuge ), nullptr, uv, nullptr ) );
	EXPECT_FALSE( Cache().LookupSheetData( H( pHuge ), nullptr, uv, nullptr ) );
	const std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_EQ( log.find( "needs 3072 rows" ), log.rfind( "needs 3072 rows" ) );
	EXPECT_NE( log.find( "needs 3072 rows" ), std::string::npos );
	EXPECT_FALSE( Cache().IsFlushPending() );
	EXPECT_TRUE( m_pDevice->TakeUploads().empty() );

	// The device's frame step: a flush stamps the reset frame.
	g_SheetCache.MarkForFlush();
	EXPECT_TRUE( m_pDevice->UploadSheetData() );
	EXPECT_EQ( m_pDevice->GetLastSheetUploadFrame(), m_pDevice->GetPresentCount() + 1 );
	EXPECT_FALSE( m_pDevice->UploadSheetData() );
}

TEST_F( DeviceTextureServicesTest, GPUMemoryReportLinesByTable )
{
	struct Case_t
	{
		int32_t nVB, nVBBytes, nIB, nIBBytes;
		uint64_t nTexBytes;
		const char *m_pExpected;
	} cases[] = {
		{ 0, 0, 0, 0, 0,
			"VB: 0 buffers, 0.00 MB\nIB: 0 buffers, 0.00 MB\nCB: 0 buffers, 0.00 MB\nTEX: 0 textures, 0.00 MB\nTOTAL: 0.00 MB\n" },
		{ 3, 1048576, 2, 524288, 1572864,
			"VB: 3 buffers, 1.00 MB\nIB: 2 buffers, 0.50 MB\nCB: 0 buffers, 0.00 MB\nTEX: 0 textures, 1.50 MB\nTOTAL: 3.00 MB\n" },
	};
	for ( const Case_t &c : cases )
	{
		g_RenderBufferStats.m_nVertexBufferCount = c.nVB;
		g_RenderBufferStats.m_nVertexBufferBytes = c.nVBBytes;
		g_RenderBufferStats.m_nIndexBufferCount = c.nIB;
		g_RenderBufferStats.m_nIndexBufferBytes = c.nIBBytes;
		m_pManager->SetResidentBytes( c.nTexBytes );
		PlinTest_CaptureLog( true );
		m_pDevice->PrintGPUMemoryStats();
		std::string text;
		for ( const PlinTestLogLine_t &l : PlinTest_TakeLog() )
			if ( l.channel == "RenderSystem" && l.severity == LS_MESSAGE )
				text += l.text;
		PlinTest_CaptureLog( false );
		EXPECT_EQ( text, c.m_pExpected );
	}
	g_RenderBufferStats.m_nVertexBufferCount = g_RenderBufferStats.m_nVertexBufferBytes = 0;
	g_RenderBufferStats.m_nIndexBufferCount = g_RenderBufferStats.m_nIndexBufferBytes = 0;
	m_pManager->SetResidentBytes( 0 );
}

TEST_F( DeviceTextureServicesTest, DeviceStatsAppendThreeLines )
{
	struct Case_t
	{
		int64_t n;
		const char *m_pText;
	} numbers[] = { { 0, "0" }, { 999, "999" }, { 1000, "1,000" }, { -1234567, "-1,234,567" }, { INT64_MIN, "-9,223,372,036,854,775,808" } };
	for ( const Case_t &c : numbers )
		EXPECT_STREQ( K_pretifynum( c.n ), c.m_pText );

	m_pManager->SetResidentBytes( 1572864 );
	CUtlInlineString text;
	text.AppendFormat( "before\n" );
	m_pDevice->PrintDeviceStats( &text );
	const std::string s = text.Get();
	const std::string limit = K_pretifynum( int64_t( m_pManager->PoolLimit() ) );
	EXPECT_EQ( s.rfind( "before\nChecked pending presents ", 0 ), 0u ) << s;
	EXPECT_NE( s.find( "\nTexture memory limit: " + limit + "; in use: 1,572,864 in 0 textures\n" ), std::string::npos ) << s;
	EXPECT_NE( s.find( "\nTexture created overall: " ), std::string::npos ) << s;
	EXPECT_EQ( std::count( s.begin(), s.end(), '\n' ), 4 );
	EXPECT_EQ( s.back(), '\n' );
	if ( text.IsHeap() )
		g_pMemAlloc->Free( text.DetachBuffer( nullptr, nullptr ) );
	m_pManager->SetResidentBytes( 0 );
}

// Gamma follows fullscreen presents only, once per value; a refused ramp is not retried.
TEST_F( DeviceTextureServicesTest, FullscreenGammaAppliedOncePerValue )
{
	auto *pFull = new CSwapChainBase( m_pDevice );
	pFull->Desc().m_nFlags = 1;
	auto *pWindowed = new CSwapChainBase( m_pDevice );
	SwapChainHandle_t hFull = m_pDevice->AddSwapChain( pFull ), hWindowed = m_pDevice->AddSwapChain( pWindowed );
	m_pDevice->EndPresent( hWindowed, 1, nullptr );
	EXPECT_EQ( m_pDevice->m_nGammaCalls, 0 );
	m_pDevice->EndPresent( hFull, 1, nullptr );
	EXPECT_EQ( m_pDevice->m_nGammaCalls, 1 );
	EXPECT_FLOAT_EQ( m_pDevice->m_flGamma, 2.2f );
	m_pDevice->EndPresent( hFull, 2, nullptr );   // the backend refused it: still not retried
	EXPECT_EQ( m_pDevice->m_nGammaCalls, 1 );
	r_fullscreen_gamma.SetValue( "1.8" );
	m_pDevice->EndPresent( hWindowed, 2, nullptr );
	EXPECT_EQ( m_pDevice->m_nGammaCalls, 1 );
	m_pDevice->EndPresent( hFull, 3, nullptr );
	EXPECT_EQ( m_pDevice->m_nGammaCalls, 2 );
	EXPECT_FLOAT_EQ( m_pDevice->m_flGamma, 1.8f );
	r_fullscreen_gamma.SetValue( "2.2" );
}

TEST_F( DeviceTextureServicesTest, RegistryEntryNamesTheSwapChainOfATarget )
{
	ResourceBindingBase_t *pColor = m_pManager->FindOrCreateTexture( "color.ktex", false, Info( 3, 0 ) );
	ResourceBindingBase_t *pDepth = m_pManager->FindOrCreateTexture( "depth.ktex", false, Info( 3, 0 ) );
	auto *pOther = new CSwapChainBase( m_pDevice );
	auto *pChain = new CSwapChainBase( m_pDevice );
	pChain->m_hColorTarget = H( pColor );
	pChain->m_hDepthTarget = H( pDepth );
	m_pDevice->AddSwapChain( pOther );
	SwapChainHandle_t hChain = m_pDevice->AddSwapChain( pChain );
	struct Case_t
	{
		HRenderTexture h;
		SwapChainHandle_t hExpected;
		int nIndex;
	} cases[] = { { H( pColor ), hChain, 0 }, { H( pDepth ), hChain, 1 }, { nullptr, nullptr, -1 } };
	for ( const Case_t &c : cases )
	{
		SwapChainHandle_t h = reinterpret_cast<SwapChainHandle_t>( 1 );
		int n = 7;
		m_pDevice->GetTextureRegistryEntry( c.h, &h, &n );
		EXPECT_EQ( h, c.hExpected );
		EXPECT_EQ( n, c.nIndex );
	}
	pChain->m_hColorTarget = pChain->m_hDepthTarget = nullptr;
}
