// Resource records on the render thread: the vertex attribute comment, texture uploads
// byte for byte against the driver, damaged records that upload nothing, the owners of
// upload data, read-back, callbacks, deferred releases, buffer updates and shaders.
#include "tests/gl/renderthread/renderthread_fixture.h"

#include <random>
#include <string>

#include "gl/buffergl.h"
#include "gl/dynamicbuffermgrgl.h"
#include "rendercore/constantbuffer.h"
#include "gl/shadergl.h"
#include "host/asyncfilesystem.h"
#include "image/imageformat.h"
#include "plin0/memalloc.h"
#include "plin1/plin1_interfaces.h"
#include "platform/testing/plin0_testing.h"

namespace
{
struct AttribCase
{
	const char *pszName;
	std::string text;
	bool bFound;
	uint32_t nCount;
	std::vector<uint8_t> codes;   // the first codes; the rest are 0xBB
	bool bWarns;
};

void WriteSpec( uint8_t *p, int w, int h, int d, int mips, ImageFormat fmt, uint32_t flags )
{
	memset( p, 0, TEXTURE_SPECIFICATION_SIZE );
	const uint16_t v[4] = { uint16_t( w ), uint16_t( h ), uint16_t( d ), uint16_t( mips ) };
	memcpy( p, v, sizeof( v ) );
	const int32_t f = int32_t( fmt );
	memcpy( p + 16, &f, 4 );
	memcpy( p + 20, &flags, 4 );
}

std::vector<uint8_t> RandomBytes( size_t n, uint32_t seed )
{
	std::mt19937 rng( seed );
	std::vector<uint8_t> v( n );
	for ( auto &b : v )
		b = uint8_t( rng() );
	return v;
}

// A callback object with one virtual and one plain completion.
struct Completion
{
	virtual ~Completion() = default;
	virtual void OnVirtual( const void *pData ) { m_pVirtual = pData; }
	void OnPlain( const void *pData ) { m_pPlain = pData; }
	const void *m_pVirtual = nullptr;
	const void *m_pPlain = nullptr;
};

struct CountedObject final : IRefCounted
{
	int AddRef() override { return ++m_nRefs; }
	int Release() override { return --m_nRefs; }
	int m_nRefs = 1;
};

struct ReadBack final : ITextureRectCallback
{
	void OnTexels( const void *pTexels, uint32_t nFormat, int w, int h, int nPitch ) override
	{
		m_nFormat = nFormat;
		m_nWidth = w;
		m_nHeight = h;
		m_nPitch = nPitch;
		m_First.assign( static_cast<const uint8_t *>( pTexels ), static_cast<const uint8_t *>( pTexels ) + 4 );
	}
	void Release() override { ++m_nReleases; }
	uint32_t m_nFormat = 0;
	int m_nWidth = 0, m_nHeight = 0, m_nPitch = 0, m_nReleases = 0;
	std::vector<uint8_t> m_First;
};
} // namespace

class RenderThreadResourceTest : public RenderThreadTest
{
protected:
	CGLMTex *Texture( GLenum nTarget, ImageFormat nFormat, int w, int h, int z, int nLevels )
	{
		GLMTexLayoutKey key;
		memset( &key, 0, sizeof( key ) );
		key.m_nTexGLTarget = nTarget;
		key.m_nTexFormat = int32_t( nFormat );
		key.m_nTexFlags = nLevels > 1 ? uint64_t( kGLMTexMipped ) : 0u;
		key.m_nXSize = w;
		key.m_nYSize = h;
		key.m_nZSize = z;
		key.m_nNumLevels = nLevels;
		CGLMTex *pTex = Ctx().NewTex( key, "upload" );
		EXPECT_NE( pTex, nullptr );
		auto alloc = Record<RenderCmdTexture_t>( RENDER_CMD_ALLOCATE_TEXTURE_STORAGE );
		alloc.m_pObject = pTex;
		RunOne( alloc );
		EXPECT_TRUE( pTex->HasGLTexture() );
		m_Textures.push_back( pTex );
		return pTex;
	}
	// Every face or slice of a level as the driver holds it.
	std::vector<uint8_t> Level( CGLMTex *pTex, int nLevel, size_t nBytes )
	{
		std::vector<uint8_t> out( nBytes );
		const GLMTexFormatDesc *pFormat = pTex->m_pLayout->m_pFormat;
		DriverFn<decltype( &::glPixelStorei )>( "glPixelStorei" )( GL_PACK_ALIGNMENT, 1 );
		if ( pFormat->m_nChunkSize > 1 )
			DriverFn<decltype( &::glGetCompressedTextureImage )>( "glGetCompressedTextureImage" )( pTex->m_nTexName, nLevel,
				GLsizei( nBytes ), out.data() );
		else
			DriverFn<decltype( &::glGetTextureImage )>( "glGetTextureImage" )( pTex->m_nTexName, nLevel, pFormat->m_nGLDataFormat,
				pFormat->m_nGLDataType, GLsizei( nBytes ), out.data() );
		return out;
	}
	static size_t Size( int w, int h, int d, ImageFormat f ) { return size_t( GetImageMemorySize( w, h, d, 1, f ) ); }

	void TearDown() override
	{
		for ( CGLMTex *p : m_Textures )
			p->Release();
		m_Textures.clear();
		g_pAsyncFileSystem = nullptr;
		RenderThreadTest::TearDown();
	}
	std::vector<CGLMTex *> m_Textures;
};

// The comment's entries: codes until "xx", a text that ends, 16 entries or a bad entry;
// the count is the last entry plus one.
TEST( RenderThreadAttribMap, Corpus )
{
	const AttribCase cases[] = {
		{ "three then xx", "void main(){}\n//ATTRIBMAP-00-01-02-xx\n", true, 3, { 0x00, 0x01, 0x02, 0xBB }, false },
		{ "first xx", "//ATTRIBMAP-xx-00", true, 1, { 0xBB }, false },
		{ "upper and lower hex", "//ATTRIBMAP-9A,b0 5f-xx", true, 3, { 0x9A, 0xB0, 0x5F }, false },
		{ "sixteen without xx", "//ATTRIBMAP-00-01-02-03-04-05-06-07-08-09-0a-0b-0c-0d-0e-0f-10-11", true, 16,
			{ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }, false },
		{ "text ends after an entry", "//ATTRIBMAP-31-42", true, 2, { 0x31, 0x42, 0xBB }, false },
		{ "text ends inside an entry", "//ATTRIBMAP-31-4", true, 1, { 0x31, 0xBB }, false },
		{ "text ends at the tag", "//ATTRIBMAP-", true, 1, { 0xBB }, false },
		{ "non-hex entry", "//ATTRIBMAP-10-zz-20-xx", true, 1, { 0x10, 0xBB }, true },
		{ "half hex entry", "//ATTRIBMAP-10-2g-xx", true, 1, { 0x10, 0xBB }, true },
		{ "missing", "void main() {} // ATTRIBMAP-00", false, 0, { 0xBB }, false },
		{ "empty", "", false, 0, { 0xBB }, false },
	};
	for ( const AttribCase &c : cases )
	{
		SCOPED_TRACE( c.pszName );
		// An exact-size heap copy: reading a byte past the text would show under ASan.
		std::unique_ptr<char[]> text( new char[c.text.size() + 1] );
		memcpy( text.get(), c.text.data(), c.text.size() );
		PlinTest_CaptureLog( true );
		const RenderAttribMap_t map = ParseAttribMapComment( text.get(), c.text.size() );
		const std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		EXPECT_EQ( map.m_bFound, c.bFound );
		EXPECT_EQ( map.m_nCount, c.nCount );
		for ( size_t i = 0; i < 16; ++i )
			EXPECT_EQ( map.m_Codes[i], i < c.codes.size() ? c.codes[i] : 0xBB ) << i;
		EXPECT_EQ( !log.empty(), c.bWarns ) << log;
	}
}

// Whole-texture uploads of 2D, cube, volume and array textures and of a compressed
// chain, byte for byte as the driver gives them back.
TEST_F( RenderThreadResourceTest, UploadsAreByteExact )
{
	struct Case
	{
		const char *pszName;
		GLenum nTarget;
		ImageFormat nFormat;
		int w, h, d, nLevels;
		uint32_t nFlags;
		int nLayoutZ;
		int nFacesPerLevel;
	};
	const Case cases[] = {
		{ "2D", GL_TEXTURE_2D, ImageFormat::RGBA8888, 8, 4, 1, 4, 0, 1, 1 },
		{ "cube", GL_TEXTURE_CUBE_MAP, ImageFormat::RGBA8888, 4, 4, 1, 3, 0x100, 1, 6 },
		{ "volume", GL_TEXTURE_3D, ImageFormat::RGBA8888, 4, 4, 4, 3, 0x200, 4, 1 },
		{ "array", GL_TEXTURE_2D_ARRAY, ImageFormat::RGBA8888, 4, 4, 3, 2, 0x400, 3, 3 },
		{ "DXT1 chain", GL_TEXTURE_2D, ImageFormat::DXT1, 16, 16, 1, 5, 0, 1, 1 },
		{ "DXT5 cube", GL_TEXTURE_CUBE_MAP, ImageFormat::DXT5, 8, 8, 1, 2, 0x100, 1, 6 },
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( c.pszName );
		CGLMTex *pTex = Texture( c.nTarget, c.nFormat, c.w, c.h, c.nLayoutZ, c.nLevels );
		// Levels smallest first; within a level the faces (or slices) in ascending order.
		std::vector<size_t> levelBytes( size_t( c.nLevels ) );
		size_t nTotal = 0;
		for ( int m = 0; m < c.nLevels; ++m )
		{
			const int w = std::max( 1, c.w >> m ), h = std::max( 1, c.h >> m ), d = ( c.nFlags & 0x200 ) ? std::max( 1, c.d >> m ) : 1;
			levelBytes[size_t( m )] = Size( w, h, d, c.nFormat ) * size_t( c.nFacesPerLevel );
			nTotal += levelBytes[size_t( m )];
		}
		const std::vector<uint8_t> data = RandomBytes( nTotal, uint32_t( c.nTarget + c.nLevels ) );
		auto rec = Record<RenderCmdUploadTextureLevel_t>( RENDER_CMD_UPLOAD_TEXTURE_LEVEL );
		rec.m_nDataOwner = RENDER_TEXTURE_DATA_CALLER;
		rec.m_pTexture = pTex;
		rec.m_pData = data.data();
		rec.m_nDataSize = int32_t( nTotal );
		WriteSpec( rec.m_Specification, c.w, c.h, c.d, c.nLevels, c.nFormat, c.nFlags );
		PlinTest_CaptureLog( true );
		RunOne( rec );
		EXPECT_EQ( PlinTest_TakeLogText(), "" );
		size_t nEnd = nTotal;
		for ( int m = 0; m < c.nLevels; ++m )
		{
			nEnd -= levelBytes[size_t( m )];
			const std::vector<uint8_t> want( data.begin() + ptrdiff_t( nEnd ), data.begin() + ptrdiff_t( nEnd + levelBytes[size_t( m )] ) );
			EXPECT_EQ( Level( pTex, m, levelBytes[size_t( m )] ), want ) << "level " << m;
		}
		EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
	}
}

// Region updates: a compressed chain stops below a 4 x 4 block; one target level comes
// from the data's last bytes; a cube region keeps its face on every level.
TEST_F( RenderThreadResourceTest, RegionUpdates )
{
	Completion completion;
	auto update = [&]( CGLMTex *pTex, const std::vector<uint8_t> &data, ImageFormat fmt, int w, int h, int mips, uint32_t flags,
					  uint32_t nMip, uint32_t x, uint32_t y, uint32_t z, uint32_t rw, uint32_t rh ) {
		auto rec = Record<RenderCmdUpdateTexture_t>( RENDER_CMD_UPDATE_TEXTURE );
		rec.m_pTexture = pTex;
		WriteSpec( rec.m_Specification, w, h, 1, mips, fmt, flags );
		rec.m_pData = data.data();
		rec.m_nDataSize = int32_t( data.size() );
		rec.m_nMip = nMip;
		rec.m_nX = x;
		rec.m_nY = y;
		rec.m_nZ = z;
		rec.m_nWidth = rw;
		rec.m_nHeight = rh;
		rec.m_nDepth = 1;
		// The caller's data goes back through its plain completion.
		void ( Completion::*pfn )( const void * ) = &Completion::OnPlain;
		memcpy( &rec.m_Callback.m_pMemberFunction, &pfn, 16 );
		rec.m_Callback.m_pObject = uint64_t( uintptr_t( &completion ) );
		RunOne( rec );
	};

	// DXT1 8 x 8 with four levels: 8 x 8 and 4 x 4 go up, 2 x 2 and 1 x 1 do not.
	CGLMTex *pDXT = Texture( GL_TEXTURE_2D, ImageFormat::DXT1, 8, 8, 1, 4 );
	const std::vector<uint8_t> dxt = RandomBytes( 8 + 8 + 8 + 32, 7 );
	update( pDXT, dxt, ImageFormat::DXT1, 8, 8, 4, 0, 0xFFFFFFFF, 0, 0, 0, 8, 8 );
	EXPECT_EQ( completion.m_pPlain, dxt.data() );
	EXPECT_EQ( Level( pDXT, 0, 32 ), std::vector<uint8_t>( dxt.begin() + 24, dxt.end() ) );
	EXPECT_EQ( Level( pDXT, 1, 8 ), std::vector<uint8_t>( dxt.begin() + 16, dxt.begin() + 24 ) );
	EXPECT_EQ( Level( pDXT, 2, 8 ), std::vector<uint8_t>( 8, 0 ) );

	// Target level 2 of an RGBA 8 x 8: the record's 2 x 2 region from the last 16 bytes.
	CGLMTex *pRGBA = Texture( GL_TEXTURE_2D, ImageFormat::RGBA8888, 8, 8, 1, 4 );
	const std::vector<uint8_t> level2 = RandomBytes( 40, 9 );
	update( pRGBA, level2, ImageFormat::RGBA8888, 8, 8, 4, 0, 2, 0, 0, 0, 2, 2 );
	EXPECT_EQ( Level( pRGBA, 2, 16 ), std::vector<uint8_t>( level2.end() - 16, level2.end() ) );
	EXPECT_EQ( Level( pRGBA, 0, 256 ), std::vector<uint8_t>( 256, 0 ) );

	// A cube region over two levels at face 3: both levels go to face 3.
	CGLMTex *pCube = Texture( GL_TEXTURE_CUBE_MAP, ImageFormat::RGBA8888, 4, 4, 1, 2 );
	const std::vector<uint8_t> cube = RandomBytes( 16 + 64, 11 );
	update( pCube, cube, ImageFormat::RGBA8888, 4, 4, 2, 0x100, 0xFFFFFFFF, 0, 0, 3, 4, 4 );
	const std::vector<uint8_t> faces0 = Level( pCube, 0, 6 * 64 ), faces1 = Level( pCube, 1, 6 * 16 );
	EXPECT_EQ( std::vector<uint8_t>( faces0.begin() + 3 * 64, faces0.begin() + 4 * 64 ), std::vector<uint8_t>( cube.begin() + 16, cube.end() ) );
	EXPECT_EQ( std::vector<uint8_t>( faces1.begin() + 3 * 16, faces1.begin() + 4 * 16 ), std::vector<uint8_t>( cube.begin(), cube.begin() + 16 ) );
	EXPECT_EQ( std::vector<uint8_t>( faces1.begin() + 1 * 16, faces1.begin() + 2 * 16 ), std::vector<uint8_t>( 16, 0 ) );

	// A virtual completion: the odd function part names a slot of the object's table.
	void ( Completion::*pfnVirtual )( const void * ) = &Completion::OnVirtual;
	auto rec = Record<RenderCmdUpdateTexture_t>( RENDER_CMD_UPDATE_TEXTURE );
	rec.m_pTexture = pRGBA;
	WriteSpec( rec.m_Specification, 8, 8, 1, 4, ImageFormat::RGBA8888, 0 );
	rec.m_pData = level2.data();
	rec.m_nDataSize = int32_t( level2.size() );
	rec.m_nMip = 3;
	rec.m_nWidth = rec.m_nHeight = rec.m_nDepth = 1;
	memcpy( &rec.m_Callback.m_pMemberFunction, &pfnVirtual, 16 );
	rec.m_Callback.m_pObject = uint64_t( uintptr_t( &completion ) );
	ASSERT_TRUE( rec.m_Callback.m_pMemberFunction & 1 );
	RunOne( rec );
	EXPECT_EQ( completion.m_pVirtual, level2.data() );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

// Records whose sizes do not fit their data, level or texture upload nothing, say so,
// and still give their data back (per-frame data here, which ASan sees freed).
TEST_F( RenderThreadResourceTest, DamagedRecordsUploadNothing )
{
	CGLMTex *pTex = Texture( GL_TEXTURE_2D, ImageFormat::RGBA8888, 8, 8, 1, 2 );
	CGLMTex *pCube = Texture( GL_TEXTURE_CUBE_MAP, ImageFormat::RGBA8888, 4, 4, 1, 1 );
	CGLMTex *pDXT = Texture( GL_TEXTURE_2D, ImageFormat::DXT1, 8, 8, 1, 1 );
	struct Case
	{
		const char *pszName;
		CGLMTex *pTex;
		ImageFormat nFormat;
		int nMips;
		uint32_t nFlags, nMip, x, y, z, w, h;
		int nBytes;
	};
	const Case cases[] = {
		{ "data one byte short", pTex, ImageFormat::RGBA8888, 1, 0, 0xFFFFFFFF, 0, 0, 0, 8, 8, 255 },
		{ "box past the level", pTex, ImageFormat::RGBA8888, 1, 0, 0xFFFFFFFF, 4, 0, 0, 8, 8, 256 },
		{ "box past the small level", pTex, ImageFormat::RGBA8888, 2, 0, 1, 2, 2, 0, 4, 4, 64 },
		{ "target mip past the count", pTex, ImageFormat::RGBA8888, 2, 0, 2, 0, 0, 0, 1, 1, 64 },
		{ "level past the texture", pTex, ImageFormat::RGBA8888, 5, 0, 4, 0, 0, 0, 1, 1, 64 },
		{ "face 6", pCube, ImageFormat::RGBA8888, 1, 0x100, 0xFFFFFFFF, 0, 0, 6, 4, 4, 64 },
		{ "block not on a block", pDXT, ImageFormat::DXT1, 1, 0, 0xFFFFFFFF, 2, 0, 0, 4, 4, 8 },
		{ "zero width", pTex, ImageFormat::RGBA8888, 1, 0, 0xFFFFFFFF, 0, 0, 0, 0, 8, 256 },
		{ "huge width", pTex, ImageFormat::RGBA8888, 1, 0, 0xFFFFFFFF, 0, 0, 0, 0x7FFFFFFF, 8, 256 },
		{ "negative size", pTex, ImageFormat::RGBA8888, 1, 0, 0xFFFFFFFF, 0, 0, 0, 8, 8, -4 },
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( c.pszName );
		const size_t nAlloc = c.nBytes > 0 ? size_t( c.nBytes ) : 16;
		void *pData = m_pDevice->AllocPerFrameMemory( uint32_t( nAlloc ) );
		memset( pData, 0x5A, nAlloc );
		auto rec = Record<RenderCmdUpdateTexture_t>( RENDER_CMD_UPDATE_TEXTURE );
		rec.m_pTexture = c.pTex;
		const GLMTexLayoutKey &key = c.pTex->m_pLayout->m_Key;
		WriteSpec( rec.m_Specification, key.m_nXSize, key.m_nYSize, 1, c.nMips, c.nFormat, c.nFlags );
		rec.m_pData = pData;
		rec.m_nDataSize = c.nBytes;
		rec.m_nMip = c.nMip;
		rec.m_nX = c.x;
		rec.m_nY = c.y;
		rec.m_nZ = c.z;
		rec.m_nWidth = c.w;
		rec.m_nHeight = c.h;
		rec.m_nDepth = 1;
		PlinTest_CaptureLog( true );
		RunOne( rec );
		EXPECT_NE( PlinTest_TakeLogText().find( "nothing uploaded" ), std::string::npos );
		PlinTest_CaptureLog( false );
		EXPECT_EQ( Level( c.pTex, 0, Size( key.m_nXSize, key.m_nYSize, 1, c.nFormat ) ),
			std::vector<uint8_t>( Size( key.m_nXSize, key.m_nYSize, 1, c.nFormat ), 0 ) );
	}

	// Whole-texture uploads: too little data, and a specification larger than the texture.
	for ( int nCase = 0; nCase < 2; ++nCase )
	{
		SCOPED_TRACE( nCase );
		void *pData = m_pDevice->AllocPerFrameMemory( 1024 );
		memset( pData, 0x5A, 1024 );
		auto rec = Record<RenderCmdUploadTextureLevel_t>( RENDER_CMD_UPLOAD_TEXTURE_LEVEL );
		rec.m_pTexture = pTex;
		rec.m_pData = pData;
		rec.m_nDataSize = nCase == 0 ? 256 + 63 : 1024;
		WriteSpec( rec.m_Specification, nCase == 0 ? 8 : 16, nCase == 0 ? 8 : 16, 1, nCase == 0 ? 2 : 1, ImageFormat::RGBA8888, 0 );
		PlinTest_CaptureLog( true );
		RunOne( rec );
		EXPECT_NE( PlinTest_TakeLogText().find( "nothing uploaded" ), std::string::npos );
		PlinTest_CaptureLog( false );
		EXPECT_EQ( Level( pTex, 0, 256 ), std::vector<uint8_t>( 256, 0 ) );
	}
}

// Byte 4 of a whole-texture upload names who owns the data: a per-frame copy is freed,
// a buffer of the asynchronous file system goes back to it, the caller's stays. Byte 5
// frees the backing copy; the texels still read back afterwards, converted.
TEST_F( RenderThreadResourceTest, UploadDataOwnersAndReadBack )
{
	CHostAsyncFileSystem fs;
	g_pAsyncFileSystem = &fs;
	CGLMTex *pTex = Texture( GL_TEXTURE_2D, ImageFormat::RGBA8888, 4, 4, 1, 1 );
	std::vector<uint8_t> pixels = RandomBytes( 64, 3 );
	auto rec = Record<RenderCmdUploadTextureLevel_t>( RENDER_CMD_UPLOAD_TEXTURE_LEVEL );
	rec.m_pTexture = pTex;
	rec.m_nDataSize = 64;
	WriteSpec( rec.m_Specification, 4, 4, 1, 1, ImageFormat::RGBA8888, 0 );

	void *pAsync = fs.AllocateBuffer( 64, "texture bits", 16 );
	memcpy( pAsync, pixels.data(), 64 );
	rec.m_nDataOwner = RENDER_TEXTURE_DATA_ASYNC_FILE_SYSTEM;
	rec.m_pData = pAsync;
	RunOne( rec );
	EXPECT_EQ( fs.LiveBufferCount(), 0 );
	EXPECT_EQ( fs.ForeignReleaseCount(), 0 );

	rec.m_nDataOwner = RENDER_TEXTURE_DATA_CALLER;
	rec.m_pData = pixels.data();
	RunOne( rec );   // the vector is still ours: ASan would see a free of it
	EXPECT_EQ( fs.ForeignReleaseCount(), 0 );

	void *pFrame = m_pDevice->AllocPerFrameMemory( 64 );
	memcpy( pFrame, pixels.data(), 64 );
	rec.m_nDataOwner = RENDER_TEXTURE_DATA_PER_FRAME;
	rec.m_bFreeBackingCopy = 1;
	rec.m_pData = pFrame;
	RunOne( rec );   // a leak of the copy would show under LSan
	EXPECT_EQ( pTex->m_pBacking, nullptr );
	EXPECT_EQ( Level( pTex, 0, 64 ), pixels );

	// A kept list releases nothing: the same buffer serves a second run.
	void *pKept = fs.AllocateBuffer( 64, "kept", 16 );
	memcpy( pKept, pixels.data(), 64 );
	rec.m_nDataOwner = RENDER_TEXTURE_DATA_ASYNC_FILE_SYSTEM;
	rec.m_bFreeBackingCopy = 0;
	rec.m_pData = pKept;
	RunOne( rec, true );
	EXPECT_EQ( fs.LiveBufferCount(), 1 );
	fs.ReleaseBuffer( pKept );

	// Read-back after the backing copy is gone: region B converted to BGRA.
	std::vector<uint8_t> out( 2 * 2 * 4 + 8 );
	auto copy = Record<RenderCmdCopyTextureRect_t>( RENDER_CMD_COPY_TEXTURE_RECT );
	copy.m_pSource = pTex;
	copy.m_RectB = { 1, 1, 2, 2 };
	copy.m_nDestImageFormat = uint32_t( ImageFormat::BGRA8888 );
	copy.m_pDest = out.data();
	copy.m_nDestStride = 12;
	RunOne( copy );
	const uint8_t *pSrc = &pixels[( 1 * 4 + 1 ) * 4];
	EXPECT_EQ( out[0], pSrc[2] );
	EXPECT_EQ( out[1], pSrc[1] );
	EXPECT_EQ( out[2], pSrc[0] );
	EXPECT_EQ( out[3], pSrc[3] );
	const uint8_t *pRow2 = &pixels[( 2 * 4 + 1 ) * 4];
	EXPECT_EQ( out[12], pRow2[2] );

	// With a callback: rectangle A's locked texels, then the release byte.
	ReadBack callback;
	copy.m_pCallback = static_cast<ITextureRectCallback *>( &callback );
	copy.m_RectA = { 0, 0, 4, 2 };
	copy.m_bReleaseCallback = 1;
	RunOne( copy );
	EXPECT_EQ( callback.m_nWidth, 4 );
	EXPECT_EQ( callback.m_nHeight, 2 );
	EXPECT_EQ( callback.m_nFormat, uint32_t( ImageFormat::BGRA8888 ) );
	EXPECT_EQ( callback.m_nPitch, 16 );
	EXPECT_EQ( callback.m_First, std::vector<uint8_t>( pixels.begin(), pixels.begin() + 4 ) );
	EXPECT_EQ( callback.m_nReleases, 1 );

	// A rectangle outside the texture reads nothing, with a message.
	copy.m_RectA = { 3, 0, 4, 4 };
	callback.m_nWidth = 0;
	PlinTest_CaptureLog( true );
	RunOne( copy );
	EXPECT_NE( PlinTest_TakeLogText().find( "not inside" ), std::string::npos );
	EXPECT_EQ( callback.m_nWidth, 0 );
	EXPECT_EQ( callback.m_nReleases, 2 );
}

// Mip copies between textures, mipmap generation, the VR record without VR (its
// reference still goes), and callbacks run inside the context with its state put back.
TEST_F( RenderThreadResourceTest, CopiesMipmapsVRAndCallbacks )
{
	CGLMTex *pSrc = Texture( GL_TEXTURE_2D, ImageFormat::RGBA8888, 8, 8, 1, 4 );
	CGLMTex *pDst = Texture( GL_TEXTURE_2D, ImageFormat::RGBA8888, 4, 4, 1, 3 );
	std::vector<uint8_t> data = RandomBytes( 4 + 16 + 64 + 256, 5 );
	auto up = Record<RenderCmdUploadTextureLevel_t>( RENDER_CMD_UPLOAD_TEXTURE_LEVEL );
	up.m_nDataOwner = RENDER_TEXTURE_DATA_CALLER;
	up.m_pTexture = pSrc;
	up.m_pData = data.data();
	up.m_nDataSize = int32_t( data.size() );
	WriteSpec( up.m_Specification, 8, 8, 1, 4, ImageFormat::RGBA8888, 0 );
	RunOne( up );

	auto copy = Record<RenderCmdUploadTextureData_t>( RENDER_CMD_UPLOAD_TEXTURE_DATA );
	copy.m_pSource = pSrc;
	copy.m_pDest = pDst;
	copy.m_nWidth = 4;
	copy.m_nHeight = 4;
	copy.m_nLevelCount = 3;
	copy.m_nFirstSourceLevel = 1;
	RunOne( copy );
	EXPECT_EQ( Level( pDst, 0, 64 ), Level( pSrc, 1, 64 ) );
	EXPECT_EQ( Level( pDst, 2, 4 ), Level( pSrc, 3, 4 ) );
	// More levels than the destination has: the copy stops at its end, with a message.
	copy.m_nLevelCount = 4;
	PlinTest_CaptureLog( true );
	RunOne( copy );
	EXPECT_NE( PlinTest_TakeLogText().find( "not in both textures" ), std::string::npos );

	auto mips = Record<RenderCmdTexture_t>( RENDER_CMD_GENERATE_MIPMAPS );
	RunOne( mips );
	EXPECT_NE( PlinTest_TakeLogText().find( "OnGenerateMipMaps on non-existing texture." ), std::string::npos );
	mips.m_pObject = pSrc;
	RunOne( mips );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );

	auto vr = Record<RenderCmdSubmitVRTexture_t>( RENDER_CMD_SUBMIT_VR_TEXTURE );
	vr.m_pTexture = pSrc;
	pSrc->AddRef();
	RunOne( vr );
	EXPECT_EQ( pSrc->GetRefCount(), 1 );

	struct Callback final : IRenderThreadCallback
	{
		void Run() override
		{
			GLMGL()->glDisable( GL_SCISSOR_TEST );
			GLMGL()->glDepthFunc( GL_ALWAYS );
			++m_nRuns;
		}
		int m_nRuns = 0;
	} callback;
	Ctx().SetRenderState( 5, 1 );
	auto run = Record<RenderCmdCallback_t>( RENDER_CMD_RUN_CALLBACK );
	run.m_pObject = &callback;
	RunOne( run );
	EXPECT_EQ( callback.m_nRuns, 1 );
	EXPECT_TRUE( m_pGL->glIsEnabled( GL_SCISSOR_TEST ) );
	EXPECT_TRUE( MirrorAgreesButForClipDistance() );
}

// Deferred releases wait for the frame after the one that recorded them.
TEST_F( RenderThreadResourceTest, DeferredReleaseWaitsAFrame )
{
	for ( int i = 0; i < 10; ++i )
		Thread()->IncrementCompletedFrameCount();
	CountedObject object;
	auto rec = Record<RenderCmdDeferRelease_t>( RENDER_CMD_DEFER_RELEASE );
	rec.m_pRefCounted = static_cast<IRefCounted *>( &object );
	rec.m_pHeapBlock = g_pMemAlloc->Alloc( 100 );
	RunOne( rec );
	EXPECT_EQ( Thread()->DeferredReleaseCount(), 1 );
	Thread()->ReleaseDeferredObjects();
	EXPECT_EQ( object.m_nRefs, 1 );
	Thread()->IncrementCompletedFrameCount();
	Thread()->ReleaseDeferredObjects();
	EXPECT_EQ( object.m_nRefs, 0 );
	EXPECT_EQ( Thread()->DeferredReleaseCount(), 0 );
}

// Static vertex-buffer updates: whole (discard), past the last byte (no overwrite),
// in between (a warning, at most ten per kind), beyond the capacity (refused); the
// bytes read back from the GL buffer.
TEST_F( RenderThreadResourceTest, BufferUpdates )
{
	RenderBufferDesc_t desc = { 16, 16, "updates", 0 };
	auto *pVB = new CVertexBufferGL( 0, desc, 0 );
	auto update = [&]( uint32_t nOffset, const std::vector<uint8_t> &bytes, bool bQuiet = false ) {
		auto rec = Record<RenderCmdUpdateVertexBuffer_t>( RENDER_CMD_UPDATE_VERTEX_BUFFER );
		rec.m_pBuffer = pVB;
		void *pData = m_pDevice->AllocPerFrameMemory( uint32_t( bytes.size() ) );
		memcpy( pData, bytes.data(), bytes.size() );
		rec.m_pData = pData;
		rec.m_nSize = uint32_t( bytes.size() );
		rec.m_nByteOffset = nOffset;
		rec.m_bQuiet = bQuiet;
		RunOne( rec );
	};
	const std::vector<uint8_t> a = RandomBytes( 128, 1 ), b = RandomBytes( 64, 2 ), c = RandomBytes( 16, 3 );
	PlinTest_CaptureLog( true );
	update( 0, a );
	CGLMBuffer *pGL = pVB->m_GL.m_Dynamic.m_pBuffer;
	ASSERT_NE( pGL, nullptr );
	EXPECT_EQ( pGL->m_LockParams.m_bDiscard, 1 );
	update( 128, b );
	EXPECT_EQ( pGL->m_LockParams.m_bNoOverwrite, 1 );
	EXPECT_EQ( pVB->m_GL.m_Dynamic.m_nLargestWritten, 192u );
	EXPECT_EQ( PlinTest_TakeLogText(), "" );
	for ( int i = 0; i < 12; ++i )
		update( 32, c );
	update( 48, c, true );
	std::string log = PlinTest_TakeLogText();
	int nWarnings = 0;
	for ( size_t at = 0; ( at = log.find( "partial buffer update on a device vertex buffer", at ) ) != std::string::npos; ++at )
		++nWarnings;
	EXPECT_EQ( nWarnings, 10 );
	update( 250, c );
	EXPECT_NE( PlinTest_TakeLogText().find( "do not fit the buffer's 256" ), std::string::npos );

	std::vector<uint8_t> want( 256, 0 );
	memcpy( want.data(), a.data(), 128 );
	memcpy( want.data() + 128, b.data(), 64 );
	memcpy( want.data() + 32, c.data(), 16 );
	memcpy( want.data() + 48, c.data(), 16 );
	std::vector<uint8_t> got( 256 );
	DriverFn<decltype( &::glGetNamedBufferSubData )>( "glGetNamedBufferSubData" )( pGL->m_nHandle, 0, 256, got.data() );
	EXPECT_EQ( got, want );

	auto destroy = Record<RenderCmdObject_t<CVertexBufferGL>>( RENDER_CMD_DESTROY_VERTEX_BUFFER );
	destroy.m_pObject = pVB;
	RunOne( destroy );   // deletes the object and its GL buffer
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

// Shader records: a vertex program takes its attribute codes from the comment, the file
// goes; destruction unbinds and deletes program and object.
TEST_F( RenderThreadResourceTest, ShaderCreateAndDestroy )
{
	const std::string text = std::string( TestVertexProgramText() ) + "//ATTRIBMAP-00-90-xx\n";
	auto *pShader = new CVertexShaderGL;
	pShader->m_pShaderFile = new CKfxShaderFile;
	pShader->m_pShaderFile->SetData( text.data(), int( text.size() ) );
	pShader->m_nSize = uint32_t( text.size() );
	auto create = Record<RenderCmdShader_t>( RENDER_CMD_CREATE_VERTEX_SHADER );
	create.m_pObject = pShader;
	RunOne( create );
	ASSERT_NE( pShader->m_pProgram, nullptr );
	EXPECT_EQ( pShader->m_pShaderFile, nullptr );
	EXPECT_EQ( pShader->m_nSize, 0u );
	CGLMProgramSeparable *pProgram = pShader->m_pProgram;
	EXPECT_EQ( pProgram->m_nNumAttribs, 2u );
	EXPECT_EQ( pProgram->m_AttribMap[1], 0x90 );
	EXPECT_EQ( pProgram->m_AttribMap[2], 0xBB );

	auto *pPixel = new CPixelShaderGL;
	pPixel->m_pShaderFile = new CKfxShaderFile;
	pPixel->m_pShaderFile->SetData( TestColorFragmentText(), int( strlen( TestColorFragmentText() ) ) );
	create = Record<RenderCmdShader_t>( RENDER_CMD_CREATE_PIXEL_SHADER );
	create.m_pObject = pPixel;
	PlinTest_CaptureLog( true );
	RunOne( create );
	EXPECT_EQ( PlinTest_TakeLogText().find( "ATTRIBMAP" ), std::string::npos );

	auto bind = Record<RenderCmdSetVertexShader_t>( RENDER_CMD_SET_VERTEX_SHADER );
	bind.m_pShader = pShader;
	RunOne( bind );
	EXPECT_EQ( Ctx().m_pBoundPrograms[kGLMVertexProgram], pProgram );
	auto bindPixel = Record<RenderCmdShader_t>( RENDER_CMD_SET_PIXEL_SHADER );
	bindPixel.m_pObject = pPixel;
	auto *pGeometry = new CGeometryShaderGL;
	pGeometry->m_pProgram = Program( kGLMGeometryProgram,
		"#version 330 core\n"
		"layout(triangles) in;\n"
		"layout(triangle_strip, max_vertices = 3) out;\n"
		"void main() { for ( int i = 0; i < 3; ++i ) { gl_Position = gl_in[i].gl_Position; EmitVertex(); } EndPrimitive(); }\n" );
	auto bindGeometry = Record<RenderCmdShader_t>( RENDER_CMD_SET_GEOMETRY_SHADER );
	bindGeometry.m_pObject = pGeometry;
	Run( Records().Add( bindPixel ).Add( bindGeometry ) );
	EXPECT_EQ( Ctx().m_pBoundPrograms[kGLMFragmentProgram], pPixel->m_pProgram );
	EXPECT_EQ( Ctx().m_pPipeline->GetStageProgram( kGLMGeometryProgram ), pGeometry->m_pProgram );

	auto destroy = Record<RenderCmdShader_t>( RENDER_CMD_DESTROY_VERTEX_SHADER );
	destroy.m_pObject = pShader;
	RunOne( destroy );
	EXPECT_EQ( Ctx().m_pBoundPrograms[kGLMVertexProgram], nullptr );
	EXPECT_EQ( Thread()->BoundState().m_pPrograms[RENDER_STAGE_VERTEX], nullptr );
	// The other stages' cache entries still say what the context holds: a null pixel
	// shader now binds the null program, and the geometry program, which the emptied
	// pipeline lost, is bound again by its next record.
	EXPECT_EQ( Thread()->BoundState().m_pPrograms[RENDER_STAGE_PIXEL], pPixel->m_pProgram );
	auto bindNullPixel = Record<RenderCmdShader_t>( RENDER_CMD_SET_PIXEL_SHADER );
	Run( Records().Add( bindNullPixel ).Add( bindGeometry ) );
	EXPECT_EQ( Ctx().m_pBoundPrograms[kGLMFragmentProgram], Ctx().m_pBuiltinPrograms[kGLMNullFragmentProgram] );
	EXPECT_EQ( Ctx().m_pPipeline->GetStageProgram( kGLMGeometryProgram ), pGeometry->m_pProgram );
	RunOne( bindPixel );
	auto destroyGeometry = Record<RenderCmdShader_t>( RENDER_CMD_DESTROY_GEOMETRY_SHADER );
	pGeometry->m_pProgram = nullptr;   // the fixture deletes its own programs
	destroyGeometry.m_pObject = pGeometry;
	RunOne( destroyGeometry );
	EXPECT_EQ( Ctx().m_pBoundPrograms[kGLMGeometryProgram], nullptr );
	EXPECT_EQ( Thread()->BoundState().m_pPrograms[RENDER_STAGE_PIXEL], pPixel->m_pProgram );
	destroy = Record<RenderCmdShader_t>( RENDER_CMD_DESTROY_PIXEL_SHADER );
	destroy.m_pObject = pPixel;
	RunOne( destroy );
	// A pixel program destroyed while bound leaves the null program in its place.
	EXPECT_EQ( Ctx().m_pBoundPrograms[kGLMFragmentProgram], Ctx().m_pBuiltinPrograms[kGLMNullFragmentProgram] );
	EXPECT_EQ( Thread()->BoundState().m_pPrograms[RENDER_STAGE_PIXEL], nullptr );
	// Without the comment a vertex program keeps its 0xBB codes, with the message.
	auto *pBare = new CVertexShaderGL;
	pBare->m_pShaderFile = new CKfxShaderFile;
	pBare->m_pShaderFile->SetData( TestVertexProgramText(), int( strlen( TestVertexProgramText() ) ) );
	create = Record<RenderCmdShader_t>( RENDER_CMD_CREATE_VERTEX_SHADER );
	create.m_pObject = pBare;
	RunOne( create );
	EXPECT_NE( PlinTest_TakeLogText().find( "Vertex shader missing //ATTRIBMAP metadata comment." ), std::string::npos );
	EXPECT_EQ( pBare->m_pProgram->m_AttribMap[0], 0xBB );
	destroy = Record<RenderCmdShader_t>( RENDER_CMD_DESTROY_VERTEX_SHADER );
	destroy.m_pObject = pBare;
	RunOne( destroy );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

// Constant data into a buffer whose dirty range is empty: 16 bytes at 64 leave [64, 80).
TEST_F( RenderThreadResourceTest, ConstantBufferDataWidensTheDirtyRange )
{
	alignas( 16 ) uint8_t storage[sizeof( ConstantBufferBlock_t ) + 128] = {};
	auto *pBlock = reinterpret_cast<ConstantBufferBlock_t *>( storage );
	auto *pCB = new CConstantBufferGL( 1, 128, 128, 128 );
	pBlock->m_pBackendObject = pCB;
	pCB->m_nDirtyStart = 128;
	pCB->m_nDirtyEnd = 0;
	struct
	{
		RenderCmdSetConstantBufferData_t head;
		uint8_t bytes[16];
	} rec;
	rec.head = Record<RenderCmdSetConstantBufferData_t>( RENDER_CMD_SET_CONSTANT_BUFFER_DATA );
	rec.head.m_nHeader = MakeRenderCommandHeader( RENDER_CMD_SET_CONSTANT_BUFFER_DATA, sizeof( rec ) );
	rec.head.m_nBytes = 16;
	rec.head.m_pDest = pBlock->Data() + 64;
	rec.head.m_pConstantBuffer = pBlock;
	for ( int i = 0; i < 16; ++i )
		rec.bytes[i] = uint8_t( 0xA0 + i );
	RunOne( rec );
	EXPECT_EQ( pCB->m_nDirtyStart, 64u );
	EXPECT_EQ( pCB->m_nDirtyEnd, 80u );
	EXPECT_EQ( memcmp( pBlock->Data() + 64, rec.bytes, 16 ), 0 );
	rec.head.m_pDest = pBlock->Data() + 8;
	RunOne( rec );
	EXPECT_EQ( pCB->m_nDirtyStart, 8u );
	EXPECT_EQ( pCB->m_nDirtyEnd, 80u );
	delete pCB;
}
