// The device's texture services against the null texture manager: creation requests
// validated and their data uploaded, use counts, the sprite-sheet cache's rows and
// allocation, the GPU memory report, the device statistics and the fullscreen gamma.
#include "tests/rendercore/texturetest_host.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
#include "tests/common/sheetblock.h"

using namespace texturetest;
using namespace sheettest;

namespace
{
// One upload as the context saw it. The bytes are copied into m_Data, so a test can compare them
// long after the buffer given to the upload call has gone.
struct RegionUpload_t
{
	HRenderTexture m_hTexture;
	TextureSpecification_t m_Spec;
	std::vector<uint8_t> m_Data;
	uint32_t m_nMip;
	bool m_bRegion;
	// Start x, y, z followed by extents, not end positions: slice 3 of an array gives 3 at index 2
	// and 1 at index 5. Stays zero when m_bRegion is false.
	uint32_t m_Region[6];
};

// Records the texture uploads asked of it; nothing else.
class CUploadContext final : public CRenderContextBase
{
public:
	// The log and the mutex belong to the device that makes the context. Contexts used by
	// different threads therefore write into one log, which is why appending takes the device's
	// mutex.
	CUploadContext( CRenderDeviceBase *pDevice, std::vector<RegionUpload_t> *pLog, std::mutex *pMutex )
		: m_pDevice( pDevice ), m_pLog( pLog ), m_pMutex( pMutex )
	{
	}
	void SetRenderTargets( const RenderTargetDesc_t & ) override {}
	// Closes a list if one is being recorded and returns null otherwise. The list is stamped with
	// the present count plus one, the frame still in progress, and the state cache is reset in
	// both cases.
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
	// Builds the whole record before taking the lock, so the byte copy does not hold up other
	// recording threads. A null spec is recorded as a zeroed one and a null region as six zeros;
	// pData has to be readable for nSize bytes.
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

// Null device whose contexts log their uploads and whose gamma hook counts its calls, so that
// tests can look at what the shared device code asked of a backend.
class CUploadDevice final : public rctest::CNullRenderDeviceT<>
{
public:
	// A context handed back earlier is used again before a new one is made. Both kinds write to
	// the same log, since this is where the device's contexts come from.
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
	// Moves the log out under the lock, which leaves it empty. A call thus returns just the
	// uploads made since the previous call, and tests also use it to discard those of an earlier
	// step.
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

// A texture handle is the address of its resource binding, so the two convert by a cast; tests
// cast back the same way to read m_nRefCount.
HRenderTexture H( const ResourceBindingBase_t *p )
{
	return reinterpret_cast<HRenderTexture>( p );
}

// Request for a 16 x 16 RGBA8888 texture with one mip, which is 16 * 16 * 4 = 1024 bytes for a
// slice. Usage and scope travel in pass-through slots 1 and 2; the tests use usage 1 for static
// textures and 3 for dynamic ones.
TextureCreationInfo_t Info( uint32_t nUsage, uint32_t nScope, uint32_t nFlags = 0, int nDepth = 1 )
{
	TextureCreationInfo_t info;
	// Zeroes the plain fields up to m_DataBlocks and stops there, because that member is a
	// container which its constructor has already set up and a memset would overwrite its state.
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

// Describes the data handed in with a request, as opposed to the texture asked for in Info(). Both
// use the same size and format, so a mismatch in a test comes from the mips, the depth or the byte
// count.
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

// Reads one 16-bit channel of a sheet upload, with rows of 512 texels of four channels. Row 1,
// texel 2, channel 1 is value 2048 + 8 + 1 = 2057, at byte 4114. The memcpy avoids reading a
// uint16_t through a byte pointer. Not usable for the float format.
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
	// The cache goes first, while the device that made its texture still exists; the device
	// follows, and the base fixture's state is taken down last, in reverse order of SetUp().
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
		// Usage 3 is accepted without pixel data, so the sheet can be the sole data block of the
		// texture.
		TextureCreationInfo_t info = Info( 3, 0 );
		info.m_DataBlocks.AddToTail( { block.Size(), block.Data(), TEXTURE_DATA_SHEET } );
		ResourceBindingBase_t *p = m_pManager->FindOrCreateTexture( pszName, false, info );
		EXPECT_NE( p, nullptr );
		EXPECT_NE( m_pManager->GetTextureRecordPointer( p ), nullptr );
		return p;
	}
	// Makes the 16-bit cache on first use, so tests that build their own cache do not get a second
	// one. The creation is not guarded by a lock: call it on one thread before others use the
	// cache.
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
	// 8192 bytes, more than the largest size the table passes (4608), so that a size in the table
	// can be changed without reading past the buffer.
	std::vector<uint8_t> data( 16 * 16 * 4 * 8, 0x5A );
	const TextureSpecification_t plain = DataSpec( 1 ), array4 = DataSpec( 1, TSPEC_TEXTURE_ARRAY, 4 );
	// Two mips of a four-slice volume: 16 * 16 * 4 slices * 4 bytes = 4096 for the first and 8 * 8
	// * 2 * 4 = 512 for the second, together the 4 * 1024 + 512 of the last case.
	const TextureSpecification_t volume = DataSpec( 2, TSPEC_VOLUME_TEXTURE, 4 );
	// One request and what should come of it. The first case leaves both usage and scope
	// unspecified, so the message it expects also fixes which check runs first. A null m_pMessage
	// means that the log is not examined, not that it must be empty.
	struct Case_t
	{
		const char *m_pName;
		TextureCreationInfo_t m_Info;
		const TextureSpecification_t *m_pSpec;
		uint32_t m_nSize;
		bool m_bHandle;
		const char *m_pMessage;
		int m_nUploads;
		// Bytes in one upload, not in the whole request: the array case passes 4096 bytes and
		// expects four uploads of 1024.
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
		// A fresh name for each case, so that no request finds a texture left behind by an earlier
		// case.
		const std::string name = "tex" + std::to_string( n++ ) + ".ktex";
		// Starts as a non-null junk handle. Comparing it with the return value then shows that a
		// refused request writes null to the out parameter instead of leaving it alone.
		HRenderTexture hOut = H( reinterpret_cast<ResourceBindingBase_t *>( 1 ) );
		HRenderTexture h = m_pDevice->FindOrCreateTexture( &hOut, name.c_str(), true, c.m_Info, c.m_pSpec, c.m_pSpec ? data.data() : nullptr,
			c.m_nSize, 7 );
		const std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		EXPECT_EQ( h, hOut );
		EXPECT_EQ( h != nullptr, c.m_bHandle );
		if ( c.m_pMessage )
		{
			EXPECT_NE( log.find( c.m_pMessage ), std::string::npos ) << log;
		}
		std::vector<RegionUpload_t> uploads = m_pDevice->TakeUploads();
		ASSERT_EQ( int( uploads.size() ), c.m_nUploads );
		for ( size_t i = 0; i < uploads.size(); ++i )
		{
			EXPECT_EQ( uploads[i].m_hTexture, h );
			EXPECT_EQ( uploads[i].m_Data.size(), c.m_nUploadSize );
			EXPECT_EQ( uploads[i].m_nMip, 0xFFFFFFFFu );
			// An array arrives as one upload for each slice, in slice order, with the slice in the
			// region's z. Other textures arrive whole and without a region.
			if ( c.m_Info.m_nFlags & TSPEC_TEXTURE_ARRAY )
			{
				ASSERT_TRUE( uploads[i].m_bRegion );
				EXPECT_EQ( uploads[i].m_Region[2], i );
				EXPECT_EQ( uploads[i].m_Region[5], 1u );
			}
			else
			{
				EXPECT_FALSE( uploads[i].m_bRegion );
			}
			if ( c.m_Info.m_nFlags & TSPEC_VOLUME_TEXTURE )
			{
				// The request says depth 4, but the spec that reaches the context says 1, while
				// the byte count still covers all slices and both mips.
				EXPECT_EQ( uploads[i].m_Spec.m_nDepth, 1 );
			}
		}
		// The upload's reference is given back.
		if ( h )
		{
			EXPECT_EQ( reinterpret_cast<const ResourceBindingBase_t *>( h )->m_nRefCount, 1 );
		}
	}
}

// A refused cube upload leaves the texture it made, and the name finds it.
TEST_F( DeviceTextureServicesTest, RefusedCubeUploadLeavesTheTextureFoundByName )
{
	std::vector<uint8_t> data( 16 * 16 * 4 * 2, 1 );
	// Three mips for a cube whose request has one. The refusal comes after the texture was made,
	// which is why the call returns null and yet the lookup by name below succeeds.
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
	// The failed call must not keep a reference of its own: the count is the same 1 that a
	// successful creation leaves.
	EXPECT_EQ( pFound->m_nRefCount, 1 );
}

TEST_F( DeviceTextureServicesTest, UseCountsAndNeutralAnswers )
{
	ResourceBindingBase_t *p = m_pManager->FindOrCreateTexture( "used.ktex", false, Info( 3, 0 ) );
	ASSERT_NE( p, nullptr );
	m_pDevice->IncrementTextureUseCount( H( p ) );
	m_pDevice->IncrementTextureUseCount( H( p ) );
	m_pDevice->DecrementTextureUseCount( H( p ) );
	// Two increments and one decrement leave 1.
	EXPECT_EQ( m_pDevice->GetTextureUseCount( H( p ) ), 1 );
	// Two threads at once lose no change.
	std::thread other( [&] {
		for ( int i = 0; i < 5000; ++i )
			m_pDevice->IncrementTextureUseCount( H( p ) );
	} );
	for ( int i = 0; i < 5000; ++i )
		m_pDevice->IncrementTextureUseCount( H( p ) );
	other.join();
	// The 1 from before plus 5000 from each of the two threads. A plain unsynchronised increment
	// would lose some of them and end lower.
	EXPECT_EQ( m_pDevice->GetTextureUseCount( H( p ) ), 10001 );
	// A null handle is accepted: the increment has no effect and the count reads 0.
	m_pDevice->IncrementTextureUseCount( nullptr );
	EXPECT_EQ( m_pDevice->GetTextureUseCount( nullptr ), 0 );
	int w = -1, h = -1;
	CTextureBase *pTexture = CTextureManagerBase::TextureOfHandle( p );
	// Writes the resident spec by hand, since nothing was uploaded to this texture. The handle
	// leads to the chunk, and TextureHandleSlot() to the entry within it.
	m_pManager->Chunk( pTexture->m_nHandle )->m_ResidentSpec[TextureHandleSlot( pTexture->m_nHandle )] = DataSpec( 1 );
	RenderTargetDesc_t desc{};
	// With the depth target alone set, the size has to come from it; a description need not have a
	// colour target.
	desc.m_hDepthTarget = H( p );
	m_pDevice->GetTextureSize( desc, &w, &h );
	EXPECT_EQ( w, 16 );
	EXPECT_EQ( h, 16 );
	m_pDevice->GetSheetCacheTextureSize( &w, &h );
	EXPECT_EQ( w, 512 );
	EXPECT_EQ( h, 3072 );
	SwapChainHandle_t hSwap = reinterpret_cast<SwapChainHandle_t>( 1 );
	int nIndex = 5;
	// No swap chain is registered here, so both outputs, preset to values that cannot be right,
	// must be overwritten with null and -1.
	m_pDevice->GetTextureRegistryEntry( H( p ), &hSwap, &nIndex );
	EXPECT_EQ( hSwap, nullptr );
	EXPECT_EQ( nIndex, -1 );
	// Six faces of 16 * 16 * 4 bytes, 6144 in all: the cube flag multiplies the size although the
	// spec's depth is 1.
	EXPECT_EQ( m_pDevice->GetTextureMemorySize( DataSpec( 1, TSPEC_CUBE_TEXTURE ) ), 16u * 16 * 4 * 6 );
}

TEST_F( DeviceTextureServicesTest, FindOrLoadTextureByNameQueuesOnlyForLoadModesUpToOne )
{
	for ( uint32_t nMode : { 0u, 1u, 2u } )
	{
		SCOPED_TRACE( nMode );
		const std::string name = "load" + std::to_string( nMode ) + ".ktex";
		// All three modes give a handle at once, whether or not a load is queued. Modes 0 and 1
		// queue one, seen in the reference count; mode 2 just finds or makes the record.
		HRenderTexture h = m_pDevice->FindOrLoadTextureByName( nullptr, name.c_str(), nMode );
		ASSERT_NE( h, nullptr );
		const int32_t nRefs = reinterpret_cast<const ResourceBindingBase_t *>( h )->m_nRefCount;
		// A queued request holds a reference on the record until the frame step takes it.
		EXPECT_EQ( nRefs, nMode <= 1 ? 1 : 0 );
		// Asking again with mode 2 gives the same record and queues nothing more.
		EXPECT_EQ( m_pDevice->FindOrLoadTextureByName( nullptr, name.c_str(), 2 ), h );
	}
	// Runs the frame step on the two queued requests, so that they do not stay pending into the
	// teardown.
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
	// The v coordinate points at the centre of the sheet's first row, (row + 0.5) / 3072, so that
	// sampling there does not fall between two rows.
	EXPECT_EQ( uv[1], 0.5f / 3072.0f );
	EXPECT_EQ( nCount, 1u );
	std::vector<RegionUpload_t> uploads = m_pDevice->TakeUploads();
	ASSERT_EQ( uploads.size(), 1u );
	const RegionUpload_t &u = uploads[0];
	// 256 samples of two texels make a row of 512; three rows of four 16-bit channels are 12288
	// bytes.
	ASSERT_EQ( u.m_Data.size(), 512u * 3 * 4 * 2 );
	EXPECT_EQ( u.m_Spec.m_nImageFormat, int32_t( ImageFormat::RGBA16161616 ) );
	const uint32_t box[6] = { 0, 0, 0, 512, 3, 1 };
	EXPECT_EQ( memcmp( u.m_Region, box, sizeof( box ) ), 0 );

	SheetFile sheet;
	// Reads the same sheet through SheetFile, so the expected values are worked out from the
	// samples and not from anything the cache produced.
	ASSERT_TRUE( sheet.LoadFromBuffer( *static_cast<const Sheet_t *>( m_pManager->GetTextureRecordPointer( p ) ) ) );
	// Mismatches are summed and checked once, since a single wrong formula would otherwise print
	// thousands of failures.
	int nWrong = 0;
	for ( int s = 0; s < 256; ++s )
	{
		SheetFrameSample_t cur, next;
		sheet.GetSampleForSequence( 0, false, float( s ) / 256.0f, 1024.0f, cur );
		sheet.GetSampleForSequence( 0, false, float( s + 1 ) / 256.0f, 1024.0f, next );
		const uint16_t nBlend = uint16_t( cur.m_flBlend * 65535.0f );
		// Alpha holds the blend at the end of the sample's interval, so that a reader can
		// interpolate from red to alpha. Where the next sample belongs to another frame, its blend
		// has started over, and 65535 stands for the end of this frame. The last sample of a
		// looping sequence is treated like that too.
		const uint16_t nAlpha = s < 255 && next.m_nFrame == cur.m_nFrame ? uint16_t( next.m_flBlend * 65535.0f ) : 65535;
		const uint16_t row0[4] = { nBlend, 32, 0, nAlpha };   // time 2 x 16, loops
		// Both crops inside the unit rectangle: the union is (0.25, 0.25) - (1, 1).
		const uint16_t crop[4] = { 16383, 16383, 65535, 65535 };
		for ( int c = 0; c < 4; ++c )
		{
			nWrong += At( u, 0, 2 * s, c ) != row0[c];
			nWrong += At( u, 0, 2 * s + 1, c ) != 0;
			nWrong += At( u, 1, 2 * s, c ) != crop[c];
			// The odd texel of row 1 holds the crop's position inside the uncropped rectangle.
			// That rectangle is the unit square here, so position and crop agree. Conversion cuts
			// off: 0.25 * 65535 = 16383.75 is stored as 16383.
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
	// The uncropped rectangle runs from 0.5 to 0.5, so its width is zero and the position of a
	// crop inside it would be a division by zero.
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

// Rows of a clamping sequence whose two frames sit in different uncropped rectangles, in
// both cache formats: row 2 follows frame B's rectangle, the crop is the union of both
// frames' crops, the clamp shows in row 0 (B, and A of the last sample). A sequence
// without frames writes row 0 only.
TEST_F( DeviceTextureServicesTest, SheetRowsOfTwoRectanglesTexelByTexelInBothFormats )
{
	CSheetBlock block, empty;
	// Frame 0: crop 0.25 - 0.75 of the unit square; frame 1: crop 0.125 - 0.875 of the
	// square 0.5 - 1. Every value below is exact in binary.
	MakeSheet( block, 1, { Image( 0.25f, 0.75f, 0.0f, 1.0f ), Image( 0.5625f, 0.9375f, 0.5f, 1.0f ) }, true );
	// A sheet with one sequence and no frames still takes up a sequence's three rows in the cache.
	MakeSheet( empty, 1, {} );
	ResourceBindingBase_t *p = SheetTexture( "rects.ktex", block ), *pEmpty = SheetTexture( "noframes.ktex", empty );
	SheetFile sheet;
	ASSERT_TRUE( sheet.LoadFromBuffer( *static_cast<const Sheet_t *>( m_pManager->GetTextureRecordPointer( p ) ) ) );

	// Row 1 texel 2s, row 1 texel 2s+1 and row 2 texel 2s (each x0, y0, x1, y1 alike) by
	// the frames shown as A and B: frame 0's crop in its own square is 0.25 - 0.75,
	// frame 1's 0.125 - 0.875.
	struct Rows_t
	{
		// The pairs hold the minimum and the maximum corner, picked by channel / 2. With A = 0 and
		// B = 1 the union of crops is 0.125 - 0.875. In A's unit square that is 0.125 * 65535, cut
		// to 8191; in B's square it starts at 0.5 + 0.125 * 0.5 = 0.5625, cut to 36863. With the
		// same frame on both sides the union is that frame's own crop.
		uint32_t nA, nB;
		uint16_t row1[2], ratio[2], row2[2];
	} table[] = {
		{ 0, 1, { 8191, 57343 }, { 8191, 57343 }, { 36863, 61439 } },
		{ 1, 0, { 36863, 61439 }, { 8191, 57343 }, { 8191, 57343 } },
		{ 1, 1, { 36863, 61439 }, { 8191, 57343 }, { 36863, 61439 } },
		{ 0, 0, { 16383, 49151 }, { 16383, 49151 }, { 16383, 49151 } },
	};
	for ( bool bRGBA16 : { true, false } )
	{
		SCOPED_TRACE( bRGBA16 ? "RGBA16161616" : "RGBA32323232F" );
		// A cache of its own for each format, because the format is chosen when the cache texture
		// is created.
		CSheetCache cache;
		cache.CreateTexture( m_pDevice, bRGBA16 );
		ASSERT_TRUE( cache.LookupSheetData( H( p ), nullptr, nullptr, nullptr ) );
		ASSERT_TRUE( cache.LookupSheetData( H( pEmpty ), nullptr, nullptr, nullptr ) );
		std::vector<RegionUpload_t> uploads = m_pDevice->TakeUploads();
		ASSERT_EQ( uploads.size(), 2u );
		EXPECT_EQ( uploads[0].m_Spec.m_nImageFormat, int32_t( bRGBA16 ? ImageFormat::RGBA16161616 : ImageFormat::RGBA32323232F ) );
		// The same 512 * 3 texels in both formats, at 8 bytes a texel for the 16-bit one and 16
		// for the float one.
		ASSERT_EQ( uploads[0].m_Data.size(), bRGBA16 ? 12288u : 24576u );
		// The second sheet starts right behind the three rows of the first.
		EXPECT_EQ( uploads[1].m_Region[1], 3u );
		// The value stored for a 16-bit value: itself, or value / 65535 as a float.
		auto value = [&]( const RegionUpload_t &u, int nRow, int nTexel, int c ) -> uint16_t {
			const size_t i = size_t( nRow ) * 512 * 4 + size_t( nTexel ) * 4 + size_t( c );
			if ( bRGBA16 )
				return At( u, nRow, nTexel, c );
			float f;
			memcpy( &f, u.m_Data.data() + i * 4, 4 );
			// Multiplying by 65535 may miss the whole number by a rounding error, so it is rounded
			// first. Dividing again and comparing exactly then tells whether the float really was
			// n / 65535.
			const float flBack = std::round( f * 65535.0f );
			return f == flBack / 65535.0f ? uint16_t( flBack ) : uint16_t( 1 );   // 1 never occurs below
		};
		int nWrong = 0, nSeen[4] = {};
		for ( int s = 0; s < 256; ++s )
		{
			SheetFrameSample_t cur, next;
			sheet.GetSampleForSequence( 0, false, float( s ) / 256.0f, 1024.0f, cur );
			sheet.GetSampleForSequence( 0, false, float( s + 1 ) / 256.0f, 1024.0f, next );
			// Unlike the looping sheet, sample 255 gets no special case: sampling a clamping
			// sequence at time 1 stays on its last frame, so the general rule covers it.
			const uint16_t nAlpha = next.m_nFrame == cur.m_nFrame ? uint16_t( next.m_flBlend * 65535.0f ) : 65535;   // clamps: s 255 too
			const uint16_t row0[4] = { uint16_t( cur.m_flBlend * 65535.0f ), 32, 65535, nAlpha };
			// The left edge of the uncropped rectangle tells the frames apart: 0 for frame 0 and
			// 0.5 for frame 1.
			const uint32_t nA = cur.m_flAUncropped[0] == 0.0f ? 0 : 1, nB = cur.m_flBUncropped[0] == 0.0f ? 0 : 1;
			const Rows_t *pRows = nullptr;
			for ( const Rows_t &r : table )
				if ( r.nA == nA && r.nB == nB )
					pRows = &r;
			ASSERT_NE( pRows, nullptr );
			// Counts the frame pairs by A * 2 + B, so 0 blending into 1 is entry 1. The check
			// after the loop makes sure that the pair with two different rectangles really came
			// up.
			++nSeen[nA * 2 + nB];
			for ( int c = 0; c < 4; ++c )
			{
				nWrong += value( uploads[0], 0, 2 * s, c ) != row0[c];
				nWrong += value( uploads[0], 0, 2 * s + 1, c ) != 0;
				nWrong += value( uploads[0], 1, 2 * s, c ) != pRows->row1[c / 2];
				nWrong += value( uploads[0], 1, 2 * s + 1, c ) != pRows->ratio[c / 2];
				nWrong += value( uploads[0], 2, 2 * s, c ) != pRows->row2[c / 2];
				nWrong += value( uploads[0], 2, 2 * s + 1, c ) != 0;
				// Without frames: time 0, loops, rows 1 and 2 empty.
				nWrong += c == 1 || c == 2 ? value( uploads[1], 0, 2 * s, c ) != 0 : 0;
				nWrong += value( uploads[1], 1, 2 * s, c ) != 0 || value( uploads[1], 1, 2 * s + 1, c ) != 0;
				nWrong += value( uploads[1], 2, 2 * s, c ) != 0;
			}
		}
		EXPECT_EQ( nWrong, 0 );
		EXPECT_GT( nSeen[0 * 2 + 1], 0 ) << "frame 0 blending into frame 1";
		cache.Shutdown();
	}
}

// Rows need a cache texture to live in; a cache shut down forgets its records, so that a
// texture made afterwards is filled again from row 0.
TEST_F( DeviceTextureServicesTest, SheetLookupsNeedTheCacheTextureAndShutdownForgetsRecords )
{
	CSheetBlock block;
	MakeSheet( block, 2, { Image( 0, 1, 0, 1 ) } );
	ResourceBindingBase_t *p = SheetTexture( "kept.ktex", block );
	CSheetCache cache;
	// The cache knows its device but has no texture. A lookup must then fail quietly: no log line,
	// no upload and no rows reserved, as the next checks show.
	cache.SetDevice( m_pDevice );
	PlinTest_CaptureLog( true );
	EXPECT_FALSE( cache.LookupSheetData( H( p ), nullptr, nullptr, nullptr ) );
	EXPECT_EQ( PlinTest_TakeLogText(), "" );
	PlinTest_CaptureLog( false );
	EXPECT_TRUE( m_pDevice->TakeUploads().empty() );
	EXPECT_EQ( cache.NextFreeRow(), 0u );
	// The second round must repeat the first exactly. A record that survived Shutdown() would
	// answer without an upload and leave the new texture's rows unfilled.
	for ( int nRound = 0; nRound < 2; ++nRound )
	{
		SCOPED_TRACE( nRound );
		cache.CreateTexture( m_pDevice, true );
		ASSERT_NE( cache.GetTexture(), nullptr );
		float uv[2] = { -1, -1 };
		HRenderTexture hCache = nullptr;
		ASSERT_TRUE( cache.LookupSheetData( H( p ), &hCache, uv, nullptr ) );
		EXPECT_EQ( hCache, cache.GetTexture() );
		EXPECT_EQ( uv[1], 0.5f / 3072.0f );
		// One upload for each of the sheet's two sequences.
		EXPECT_EQ( m_pDevice->TakeUploads().size(), 2u );
		EXPECT_EQ( cache.RecordCount(), 1 );
		cache.Shutdown();
		EXPECT_EQ( cache.GetTexture(), nullptr );
		EXPECT_EQ( cache.RecordCount(), 0 );
		EXPECT_EQ( cache.NextFreeRow(), 0u );
		// Shutdown() brings back the state from before CreateTexture(), so lookups are refused
		// until the next round makes a texture.
		EXPECT_FALSE( cache.LookupSheetData( H( p ), nullptr, nullptr, nullptr ) );
	}
}

// Lookups from several recording threads while the frame step commits and a tools change
// flushes: each texture's rows are built once per cache generation, and every answer
// names rows inside the texture.
TEST_F( DeviceTextureServicesTest, SheetLookupsFromSeveralThreadsDuringFrameSteps )
{
	constexpr int TEXTURES = 12, THREADS = 4;
	std::vector<std::unique_ptr<CSheetBlock>> blocks;
	std::vector<ResourceBindingBase_t *> textures;
	for ( int i = 0; i < TEXTURES; ++i )
	{
		blocks.push_back( std::make_unique<CSheetBlock>() );
		// One to three sequences, four textures of each kind. Together that is 24 sequences or 72
		// rows, far below 3072, so an overflow cannot cause a flush here.
		MakeSheet( *blocks.back(), 1 + i % 3, { Image( 0, 1, 0, 1 ), Image( 0.25f, 0.5f, 0, 1 ) } );
		textures.push_back( SheetTexture( ( "mt" + std::to_string( i ) + ".ktex" ).c_str(), *blocks.back() ) );
	}
	// Called before the threads start, since Cache() creates the object on first use without a
	// lock.
	CSheetCache &cache = Cache();
	std::atomic<bool> bStop{ false };
	std::atomic<int> nBad{ 0 }, nFound{ 0 };
	std::vector<std::thread> threads;
	for ( int t = 0; t < THREADS; ++t )
		threads.emplace_back( [&, t] {
			for ( int n = 0; !bStop.load(); ++n )
			{
				float uv[2];
				uint32_t nCount = 0;
				// The thread number shifts the starting texture, so the threads ask for different
				// textures at the same moment and run through the same set.
				const int i = ( n + t ) % TEXTURES;
				// A lookup may find no answer at some moment while frames are committed or
				// flushed; this is not counted as an error, the thread goes on to the next
				// texture.
				if ( !cache.LookupSheetData( H( textures[size_t( i )] ), nullptr, uv, &nCount ) )
					continue;
				++nFound;
				// Bad answers are a wrong sequence count, a v that is not positive, and rows
				// reaching past the end. The negated comparison also catches a NaN. Multiplying v
				// by 3072 gives the first row plus 0.5, to which three rows a sequence are added.
				nBad += nCount != uint32_t( 1 + i % 3 ) || !( uv[1] > 0.0f ) || uv[1] * 3072.0f + 3.0f * float( nCount ) > 3072.0f;
			}
		} );
	// Frame steps go on until the recording threads have found records in each half, so
	// that a slow machine still mixes lookups with commits and the flush.
	for ( int nHalf = 0; nHalf < 2; ++nHalf )
	{
		if ( nHalf == 1 )
			cache.MarkForFlush();
		const int nStart = nFound.load();
		// At least 100 frames, then on until 500 more lookups have succeeded. The upper bound ends
		// the loop if lookups stop succeeding, so the test cannot hang.
		for ( int nFrame = 0; nFrame < 100 || ( nFound.load() - nStart < 500 && nFrame < 1000000 ); ++nFrame )
		{
			cache.CommitFrame();
			std::this_thread::yield();
		}
	}
	// The threads are stopped and joined before the log and the records are read, so that nothing
	// is added while the totals are checked.
	bStop = true;
	for ( std::thread &t : threads )
		t.join();
	EXPECT_EQ( nBad.load(), 0 );
	EXPECT_GT( nFound.load(), 0 );
	// Each texture's sequences were written at most once before and once after the flush.
	const std::vector<RegionUpload_t> uploads = m_pDevice->TakeUploads();
	// 4 + 8 + 12 = 24 sequences, written once before and once after the flush, give at most 48
	// uploads. More would mean that two threads built the same rows.
	EXPECT_LE( uploads.size(), size_t( 2 * ( 4 * 1 + 4 * 2 + 4 * 3 ) ) );
	EXPECT_LE( cache.RecordCount(), TEXTURES );
}

TEST_F( DeviceTextureServicesTest, SheetRowsAreAllocatedInOrderAndFlushedOnOverflow )
{
	CSheetBlock four, one, huge;
	MakeSheet( four, 4, { Image( 0, 1, 0, 1 ) } );
	MakeSheet( one, 1, { Image( 0, 1, 0, 1 ) } );
	// 1024 sequences need 3072 rows, the full height of the texture. Since reaching the last row
	// exactly counts as overflow, not even an empty cache takes this sheet.
	MakeSheet( huge, 1024, { Image( 0, 1, 0, 1 ) } );
	ResourceBindingBase_t *pFour = SheetTexture( "four.ktex", four ), *pOne = SheetTexture( "one.ktex", one );
	ResourceBindingBase_t *pOther = SheetTexture( "other.ktex", one ), *pHuge = SheetTexture( "huge.ktex", huge );
	float uv[2];
	ASSERT_TRUE( Cache().LookupSheetData( H( pFour ), nullptr, uv, nullptr ) );
	EXPECT_EQ( uv[1], 0.5f / 3072.0f );
	EXPECT_EQ( Cache().NextFreeRow(), 12u );
	ASSERT_TRUE( Cache().LookupSheetData( H( pOne ), nullptr, uv, nullptr ) );
	// Four sequences of three rows fill rows 0 to 11, so the next sheet starts at row 12, with its
	// centre at 12.5.
	EXPECT_EQ( uv[1], 12.5f / 3072.0f );
	EXPECT_FALSE( Cache().CommitFrame() );
	m_pDevice->TakeUploads();

	// Exactly reaching the last row is refused: the sheet waits for the flush instead of
	// writing over rows that this frame's records still name.
	Cache().SetNextFreeRow( 3069 );
	PlinTest_CaptureLog( true );
	// 3069 + 3 = 3072 would just fit, yet it is refused and a flush is requested. The refused
	// sheet gets no upload.
	EXPECT_FALSE( Cache().LookupSheetData( H( pOther ), nullptr, uv, nullptr ) );
	EXPECT_NE( PlinTest_TakeLogText().find( "Overflow of the sheet cache texture. Releasing and starting over." ), std::string::npos );
	EXPECT_TRUE( Cache().IsFlushPending() );
	EXPECT_TRUE( m_pDevice->TakeUploads().empty() );
	EXPECT_TRUE( Cache().LookupSheetData( H( pFour ), nullptr, uv, nullptr ) ) << "records made before still answer until the flush";
	// CommitFrame() returns true when it carried out a flush. Rows start again at 0, and the sheet
	// refused before is placed there by the next lookup.
	EXPECT_TRUE( Cache().CommitFrame() );
	EXPECT_EQ( Cache().NextFreeRow(), 0u );
	ASSERT_TRUE( Cache().LookupSheetData( H( pOther ), nullptr, uv, nullptr ) );
	EXPECT_EQ( uv[1], 0.5f / 3072.0f );
	std::vector<RegionUpload_t> uploads = m_pDevice->TakeUploads();
	ASSERT_EQ( uploads.size(), 1u );
	EXPECT_EQ( uploads[0].m_Region[1], 0u );

	// A sheet no empty cache could hold is refused, logged once as an error, and ends nothing.
	PlinTest_TakeLog();
	EXPECT_FALSE( Cache().LookupSheetData( H( pHuge ), nullptr, uv, nullptr ) );
	EXPECT_FALSE( Cache().LookupSheetData( H( pHuge ), nullptr, uv, nullptr ) );
	const std::vector<PlinTestLogLine_t> lines = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	// Two refused lookups leave one log line, so a sheet that is asked for in every frame does not
	// flood the log.
	ASSERT_EQ( lines.size(), 1u );
	EXPECT_EQ( lines[0].text, "Overflow of the sheet cache texture: Try increasing SHEETCACHE_TEXTURE_HEIGHT (current value 3072)!\n" );
	EXPECT_EQ( lines[0].channel, "General" );
	EXPECT_EQ( lines[0].severity, LS_ERROR );
	EXPECT_NE( lines[0].file.find( "sheetcache" ), std::string::npos );
	// No flush is requested for this sheet: emptying the cache would not make room for it and
	// would throw away the other records.
	EXPECT_FALSE( Cache().IsFlushPending() );
	EXPECT_TRUE( m_pDevice->TakeUploads().empty() );

	// The device's frame step: a flush stamps the reset frame.
	g_SheetCache.MarkForFlush();
	// This is the global cache that the device commits, not the fixture's. The flush stamps the
	// present count plus one and uses up the request, so the second call returns false.
	EXPECT_TRUE( m_pDevice->UploadSheetData() );
	EXPECT_EQ( m_pDevice->GetLastSheetUploadFrame(), m_pDevice->GetPresentCount() + 1 );
	EXPECT_FALSE( m_pDevice->UploadSheetData() );
}

TEST_F( DeviceTextureServicesTest, GPUMemoryReportLinesByTable )
{
	// Cases run in order: textures made for a case stay for the later ones.
	struct Case_t
	{
		// Counts and bytes as the report prints them, with 1048576 bytes to the MB and two
		// decimals. In the last case 10485 bytes show as 0.01, and 4096 constants of 64 bytes as
		// 0.25; with 1.50 for textures the total is 1.76.
		int32_t nVB, nVBBytes, nIB, nIBBytes;
		uint64_t nTexBytes;
		int nNewTextures;
		uint32_t nConstantElements;   // of 64 bytes, in one constant buffer
		const char *m_pExpected;
	} cases[] = {
		{ 0, 0, 0, 0, 0, 0, 0,
			"VB: 0 buffers, 0.00 MB\nIB: 0 buffers, 0.00 MB\nCB: 0 buffers, 0.00 MB\nTEX: 0 textures, 0.00 MB\nTOTAL: 0.00 MB\n" },
		{ 3, 1048576, 2, 524288, 1572864, 0, 0,
			"VB: 3 buffers, 1.00 MB\nIB: 2 buffers, 0.50 MB\nCB: 0 buffers, 0.00 MB\nTEX: 0 textures, 1.50 MB\nTOTAL: 3.00 MB\n" },
		{ 1, 10485, 0, 0, 1572864, 2, 4096,
			"VB: 1 buffers, 0.01 MB\nIB: 0 buffers, 0.00 MB\nCB: 1 buffers, 0.25 MB\nTEX: 2 textures, 1.50 MB\nTOTAL: 1.76 MB\n" },
	};
	int nMade = 0;
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.m_pExpected );
		for ( int i = 0; i < c.nNewTextures; ++i )
			ASSERT_NE( m_pManager->FindOrCreateTexture( ( "report" + std::to_string( nMade++ ) + ".ktex" ).c_str(), false, Info( 3, 0 ) ), nullptr );
		// Constant buffers are counted from a real allocation, whereas the vertex and index
		// numbers are written straight into the global counters.
		ConstantBufferHandle_t hConstants = c.nConstantElements ? m_pDevice->AllocateConstantBuffer( 0, c.nConstantElements, 64, 64, 0 ) : nullptr;
		g_RenderBufferStats.m_nVertexBufferCount = c.nVB;
		g_RenderBufferStats.m_nVertexBufferBytes = c.nVBBytes;
		g_RenderBufferStats.m_nIndexBufferCount = c.nIB;
		g_RenderBufferStats.m_nIndexBufferBytes = c.nIBBytes;
		// Set after the textures were made, so that the TEX bytes are the table's value; the
		// texture count still comes from the textures that exist.
		m_pManager->SetResidentBytes( c.nTexBytes );
		PlinTest_CaptureLog( true );
		m_pDevice->PrintGPUMemoryStats();
		std::string text;
		// Keeps the messages of the render system's channel alone, so that lines logged by other
		// code do not disturb the comparison.
		for ( const PlinTestLogLine_t &l : PlinTest_TakeLog() )
			if ( l.channel == "RenderSystem" && l.severity == LS_MESSAGE )
				text += l.text;
		PlinTest_CaptureLog( false );
		EXPECT_EQ( text, c.m_pExpected );
		if ( hConstants )
			m_pDevice->FreeConstantBuffer( hConstants );
	}
	// These counters are global and outlive the fixture, so later tests would see the last case's
	// numbers.
	g_RenderBufferStats.m_nVertexBufferCount = g_RenderBufferStats.m_nVertexBufferBytes = 0;
	g_RenderBufferStats.m_nIndexBufferCount = g_RenderBufferStats.m_nIndexBufferBytes = 0;
	m_pManager->SetResidentBytes( 0 );
}

TEST_F( DeviceTextureServicesTest, DeviceStatsAppendThreeLines )
{
	struct Case_t
	{
		// The table covers the first separator at 1,000, the sign, and INT64_MIN, whose magnitude
		// does not fit into int64_t, so that negating it first would overflow.
		int64_t n;
		const char *m_pText;
	} numbers[] = { { 0, "0" }, { 999, "999" }, { 1000, "1,000" }, { -1234567, "-1,234,567" }, { INT64_MIN, "-9,223,372,036,854,775,808" } };
	for ( const Case_t &c : numbers )
		EXPECT_STREQ( K_pretifynum( c.n ), c.m_pText );

	// Every number different, so that each line shows which counter stands where.
	ASSERT_NE( m_pManager->FindOrCreateTexture( "stats.ktex", false, Info( 3, 0 ) ), nullptr );
	m_pManager->SetResidentBytes( 1572864 );
	// The pacing counters are global; they are saved here and put back at the end. The checks in
	// between are EXPECTs, which do not leave the test early.
	const uint64_t nSaved[3] = { g_PresentPacingStats.m_nCalls, g_PresentPacingStats.m_nWaited, g_PresentPacingStats.m_nGaveUp };
	g_PresentPacingStats.m_nCalls = 1234567;
	g_PresentPacingStats.m_nWaited = 89;
	g_PresentPacingStats.m_nGaveUp = 4;
	CUtlInlineString text;
	// Text already in the string must survive: the statistics are appended to it, not written over
	// it.
	text.AppendFormat( "before\n" );
	m_pDevice->PrintDeviceStats( &text );
	const std::string s = text.Get();
	const std::string expected = "before\n"
								 "Checked pending presents 1,234,567 times; waited 89 times; abandoned 4 times\n"
								 "Texture memory limit: " +
		std::string( K_pretifynum( int64_t( m_pManager->PoolLimit() ) ) ) + "; in use: 1,572,864 in " + K_pretifynum( m_pManager->LiveTextureCount() ) +
		" textures\nTexture created overall: " + K_pretifynum( int64_t( m_pManager->CreatedTextureCount() ) ) +
		"; textures evicted: " + K_pretifynum( int64_t( m_pManager->EvictionCount() ) ) + "\n";
	EXPECT_EQ( s, expected );
	EXPECT_GE( m_pManager->LiveTextureCount(), 1 );
	// Text that outgrew the inline buffer lives on the heap. Detaching it makes the test its
	// owner, so it is freed here through the engine's allocator.
	if ( text.IsHeap() )
		g_pMemAlloc->Free( text.DetachBuffer( nullptr, nullptr ) );
	g_PresentPacingStats.m_nCalls = nSaved[0];
	g_PresentPacingStats.m_nWaited = nSaved[1];
	g_PresentPacingStats.m_nGaveUp = nSaved[2];
	m_pManager->SetResidentBytes( 0 );
}

// Gamma follows fullscreen presents only, once per value; a refused ramp is not retried.
TEST_F( DeviceTextureServicesTest, FullscreenGammaAppliedOncePerValue )
{
	auto *pFull = new CSwapChainBase( m_pDevice );
	// Flag 1 makes this chain the fullscreen one; the other keeps its default flags and must not
	// cause a gamma call.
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
	// A changed value is not applied at once, nor by a windowed present; the next fullscreen
	// present picks it up.
	r_fullscreen_gamma.SetValue( "1.8" );
	m_pDevice->EndPresent( hWindowed, 2, nullptr );
	EXPECT_EQ( m_pDevice->m_nGammaCalls, 1 );
	m_pDevice->EndPresent( hFull, 3, nullptr );
	EXPECT_EQ( m_pDevice->m_nGammaCalls, 2 );
	EXPECT_FLOAT_EQ( m_pDevice->m_flGamma, 1.8f );
	// The setting is global, so it goes back to the 2.2 that the first fullscreen present saw.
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
	// Registered first, so the search has to go past a chain that does not own the target to reach
	// the right one.
	m_pDevice->AddSwapChain( pOther );
	SwapChainHandle_t hChain = m_pDevice->AddSwapChain( pChain );
	struct Case_t
	{
		HRenderTexture h;
		SwapChainHandle_t hExpected;
		// 0 names the chain's colour target and 1 its depth target; -1 comes with a null chain
		// when nothing matches.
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
	// The handles were assigned without taking references, so they are cleared before TearDown()
	// deletes the device.
	pChain->m_hColorTarget = pChain->m_hDepthTarget = nullptr;
}
