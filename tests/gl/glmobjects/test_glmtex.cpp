// GL textures on the driver: uploads of every target through Lock/Unlock (plain, block
// compressed, sRGB, swizzled, whole slices and sub-boxes) read back byte-exact with
// glGetTexImage/glGetCompressedTexImage under each storage mode; render targets read back
// through Lock, multisampled ones resolved by a blit; mip restriction and generation; the
// backing copy made again after it was freed; and the fatal lock boxes.
#include "glmobjects_fixture.h"

#include <string>
#include <vector>

#include "gl/mobl/glmfbo.h"
#include "gl/mobl/glmformats.h"
#include "image/imageformat.h"
#include "plin1/convar.h"
#include "tests/common/glmtexkey.h"

namespace
{
// Half-open ranges in texels: the maximum is one past the last texel. {3, 11, 5, 9, 0, 1} is 8
// wide, 4 high and 1 deep. Nothing here enforces the order, and the death test passes boxes that
// break it.
struct Box_t
{
	int x0, x1, y0, y1, z0, z1;
};

// WriteBox and WriteSlice send bytes through Lock and Unlock, ReadSlice asks GL what arrived, and
// Backing returns the CPU copy of the same slice. Because the last two share one layout, a test
// can compare them directly.
class GLMTexTest : public GLMObjectsTest
{
protected:
	// A failed creation is recorded as a test failure and null is returned, so callers that go on
	// to use the texture assert on it. The caller releases the texture.
	CGLMTex *Make( const GLMTexLayoutKey &key )
	{
		CGLMTex *pTex = Ctx().NewTex( key, "test" );
		EXPECT_NE( pTex, nullptr );
		if ( pTex )
			pTex->AllocateGLStorage();
		return pTex;
	}

	// Locks the box, writes seeded bytes into it row by row, unlocks.
	void WriteBox( CGLMTex *pTex, uint32_t nFace, uint32_t nMip, const Box_t &box, uint32_t nSeed )
	{
		// Value initialization leaves m_bReadOnly false, so this is a lock for writing.
		GLMTexLockParams params{};
		params.m_pTex = pTex;
		params.m_nFace = nFace;
		params.m_nMip = nMip;
		params.m_nXMin = box.x0;
		params.m_nXMax = box.x1;
		params.m_nYMin = box.y0;
		params.m_nYMax = box.y1;
		params.m_nZMin = box.z0;
		params.m_nZMax = box.z1;
		uint8_t *pData = nullptr;
		int nRowPitch = 0, nSlicePitch = 0;
		pTex->Lock( &params, &pData, &nRowPitch, &nSlicePitch );
		ASSERT_NE( pData, nullptr );
		const GLMTexFormatDesc *pFormat = pTex->Layout()->m_pFormat;
		// 1 for plain formats and the block edge for compressed ones, so the same arithmetic
		// serves both.
		const uint32_t nBlock = pFormat->m_nChunkSize;
		// Partial blocks round up. With DXT1, 12 texels are 3 blocks of 8 bytes, so 24 bytes a
		// row, and a 2-texel mip still takes one whole block.
		const uint32_t nRowBytes = ( uint32_t( box.x1 - box.x0 ) + nBlock - 1 ) / nBlock * pFormat->m_nBytesPerSquareChunk;
		const uint32_t nRows = ( uint32_t( box.y1 - box.y0 ) + nBlock - 1 ) / nBlock;
		std::vector<uint8_t> bytes = Pattern( size_t( nRowBytes ) * nRows * uint32_t( box.z1 - box.z0 ), nSeed );
		size_t n = 0;
		// Lock returns a pointer to the box's first texel, so z and r count from 0 within the box.
		// Rows are placed by the returned pitches, which leaves the bytes beside the box alone.
		for ( int z = 0; z < box.z1 - box.z0; ++z )
		{
			for ( uint32_t r = 0; r < nRows; ++r, n += nRowBytes )
				memcpy( pData + size_t( z ) * uint32_t( nSlicePitch ) + size_t( r ) * uint32_t( nRowPitch ), &bytes[n], nRowBytes );
		}
		pTex->Unlock( &params );
	}

	void WriteSlice( CGLMTex *pTex, uint32_t nFace, uint32_t nMip, uint32_t nSeed )
	{
		const GLMTexLayoutSlice &s = pTex->Layout()->m_pSlices[nMip * pTex->Layout()->m_nFaceCount + nFace];
		// The box takes its size from the slice itself, so small mips and all layers of an array
		// or volume are covered in one lock.
		WriteBox( pTex, nFace, nMip, { 0, int( s.m_nXSize ), 0, int( s.m_nYSize ), 0, int( s.m_nZSize ) }, nSeed );
	}

	// What GL holds for a slice, in the backing copy's layout.
	std::vector<uint8_t> ReadSlice( CGLMTex *pTex, uint32_t nFace, uint32_t nMip )
	{
		const GLMTexLayout *pLayout = pTex->Layout();
		const GLMTexLayoutSlice &s = pLayout->m_pSlices[nMip * pLayout->m_nFaceCount + nFace];
		// The 64 extra bytes are a guard. The check after the read looks at the first of them, so
		// a driver that pads rows or writes too much is caught instead of overrunning the vector.
		std::vector<uint8_t> bytes( s.m_nStorageSize + 64, 0xCD );
		Ctx().BindTexToUnit( pTex, 0 );
		// GL reads cube faces one at a time through their own targets. Every other target returns
		// all its layers in one call.
		const GLenum nTarget = pTex->m_nTexGLTarget == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + nFace : pTex->m_nTexGLTarget;
		// The backing copy has no row padding. At the default alignment of 4, the rows of a
		// 5-texel one-byte format would be read as 8 bytes each and no longer match.
		m_pGL->glPixelStorei( GL_PACK_ALIGNMENT, 1 );
		if ( pLayout->m_pFormat->m_nChunkSize > 1 )
			m_pGL->glGetCompressedTexImage( nTarget, GLint( nMip ), bytes.data() );
		else
			m_pGL->glGetTexImage( nTarget, GLint( nMip ), pLayout->m_pFormat->m_nGLDataFormat, pLayout->m_pFormat->m_nGLDataType, bytes.data() );
		// Pack alignment is context state, so the default goes back before other code reads
		// pixels.
		m_pGL->glPixelStorei( GL_PACK_ALIGNMENT, 4 );
		EXPECT_EQ( bytes[s.m_nStorageSize], 0xCD ) << "the driver wrote past the slice";
		bytes.resize( s.m_nStorageSize );
		return bytes;
	}

	std::vector<uint8_t> Backing( CGLMTex *pTex, uint32_t nFace, uint32_t nMip )
	{
		const GLMTexLayoutSlice &s = pTex->Layout()->m_pSlices[nMip * pTex->Layout()->m_nFaceCount + nFace];
		return std::vector<uint8_t>( pTex->m_pBacking + s.m_nStorageOffset, pTex->m_pBacking + s.m_nStorageOffset + s.m_nStorageSize );
	}

	GLint TexParameter( CGLMTex *pTex, GLenum nName )
	{
		Ctx().BindTexToUnit( pTex, 0 );
		// An unlikely start value, so that a failed query is not mistaken for a real parameter
		// such as 0.
		GLint n = -12345;
		// This function is fetched from the driver by name rather than called through the m_pGL
		// table.
		DriverFn<decltype( &::glGetTexParameteriv )>( "glGetTexParameteriv" )( pTex->m_nTexGLTarget, nName, &n );
		return n;
	}
};

// One texture to upload. m_Boxes lists the sub-boxes rewritten after all of its slices have been
// filled.
struct UploadCase_t
{
	const char *m_pszName;
	GLMTexLayoutKey m_Key;
	std::vector<std::pair<uint32_t, Box_t>> m_Boxes;   // {mip, box} on face 0 (and face 3 for cubes)
};

// The storage modes: immutable with compressed pixel storage (the driver's default),
// without compressed pixel storage (block rows packed), and mutable images.
class GLMTexUploadTest : public GLMTexTest, public ::testing::WithParamInterface<const char *>
{
};

// Fills each slice, overwrites parts of some, then compares what GL holds with the backing copy,
// once for each set of options.
TEST_P( GLMTexUploadTest, EveryTargetUploadsWholeSlicesAndSubBoxesByteExact )
{
	StartWith( GetParam() );
	// Odd sizes such as 9x7 and 5x3 bring out row padding, and compressed sub-boxes start on
	// 4-texel boundaries. Mip 4 of the 32x16 DXT1 texture is 2x1, smaller than a block, so its box
	// cannot be a multiple of 4.
	const UploadCase_t cases[] = {
		{ "2D RGBA8 sRGB mipped", TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888, kGLMTexMipped, 16, 12, 1, 5 ),
			{ { 0, { 3, 11, 5, 9, 0, 1 } }, { 2, { 1, 4, 0, 3, 0, 1 } } } },
		{ "2D BGRA linear", TexLayoutKey( GL_TEXTURE_2D, ImageFormat::BGRA8888_LINEAR, 0, 9, 7, 1 ), { { 0, { 2, 9, 1, 6, 0, 1 } } } },
		{ "2D float", TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA16161616F, 0, 8, 8, 1 ), { { 0, { 1, 2, 7, 8, 0, 1 } } } },
		{ "2D L8", TexLayoutKey( GL_TEXTURE_2D, ImageFormat::I8, 0, 5, 3, 1 ), { { 0, { 1, 4, 1, 3, 0, 1 } } } },
		{ "2D DXT1 sRGB mipped", TexLayoutKey( GL_TEXTURE_2D, ImageFormat::DXT1, kGLMTexMipped, 32, 16, 1, 6 ),
			{ { 0, { 8, 20, 4, 12, 0, 1 } }, { 1, { 4, 16, 0, 8, 0, 1 } }, { 4, { 0, 2, 0, 1, 0, 1 } } } },
		{ "2D DXT5", TexLayoutKey( GL_TEXTURE_2D, ImageFormat::DXT5, 0, 16, 16, 1 ), { { 0, { 4, 8, 4, 12, 0, 1 } } } },
		{ "2D DXT3", TexLayoutKey( GL_TEXTURE_2D, ImageFormat::DXT3, 0, 12, 8, 1 ), { { 0, { 4, 12, 0, 4, 0, 1 } } } },
		{ "cube RGBA8 mipped", TexLayoutKey( GL_TEXTURE_CUBE_MAP, ImageFormat::BGRA8888, kGLMTexMipped, 8, 8, 1, 4 ),
			{ { 0, { 2, 6, 1, 3, 0, 1 } }, { 1, { 0, 4, 0, 4, 0, 1 } } } },
		{ "cube DXT1", TexLayoutKey( GL_TEXTURE_CUBE_MAP, ImageFormat::DXT1, 0, 8, 8, 1 ), { { 0, { 4, 8, 0, 4, 0, 1 } } } },
		{ "3D RGBA8 mipped", TexLayoutKey( GL_TEXTURE_3D, ImageFormat::RGBA8888, kGLMTexMipped, 8, 4, 4, 4 ),
			{ { 0, { 1, 7, 1, 3, 1, 3 } }, { 1, { 0, 1, 0, 1, 1, 2 } } } },
		{ "2D array RGBA16", TexLayoutKey( GL_TEXTURE_2D_ARRAY, ImageFormat::RGBA16161616, 0, 6, 6, 3 ), { { 0, { 1, 5, 2, 4, 1, 3 } } } },
		{ "2D array DXT5 mipped", TexLayoutKey( GL_TEXTURE_2D_ARRAY, ImageFormat::DXT5, kGLMTexMipped, 16, 8, 3, 5 ),
			{ { 0, { 4, 12, 0, 4, 1, 2 } }, { 2, { 0, 4, 0, 2, 0, 3 } } } },
		// S3TC has no 3D textures in GL; the array above covers compressed layers.
	};
	// The seed goes up with each write, so data landing in the wrong face, mip or box differs from
	// what belongs there.
	uint32_t nSeed = 1;
	for ( const UploadCase_t &c : cases )
	{
		SCOPED_TRACE( c.m_pszName );
		CGLMTex *pTex = Make( c.m_Key );
		ASSERT_NE( pTex, nullptr );
		const GLMTexLayout *pLayout = pTex->Layout();
		for ( uint32_t f = 0; f < pLayout->m_nFaceCount; ++f )
		{
			for ( uint32_t m = 0; m < pLayout->m_nMipCount; ++m )
				WriteSlice( pTex, f, m, nSeed++ );
		}
		// Sub-boxes come after the full slices, so the texels around them already hold known bytes
		// and a write that spills over shows up.
		for ( const auto &[nMip, box] : c.m_Boxes )
		{
			WriteBox( pTex, 0, nMip, box, nSeed++ );
			// A second face shows that the face number is honoured for partial uploads as well as
			// whole ones.
			if ( pLayout->m_nFaceCount == 6 )
				WriteBox( pTex, 3, nMip, box, nSeed++ );
		}
		EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
		for ( uint32_t f = 0; f < pLayout->m_nFaceCount; ++f )
		{
			// Every slice is compared, including those no sub-box touched, so an upload sent to
			// the wrong slice is found.
			for ( uint32_t m = 0; m < pLayout->m_nMipCount; ++m )
				EXPECT_EQ( ReadSlice( pTex, f, m ), Backing( pTex, f, m ) ) << "face " << f << " mip " << m;
		}
		// Of the options used, only the one containing "immutable" should make the texture
		// mutable. The compressed storage option must leave it immutable.
		EXPECT_EQ( pTex->m_bImmutable, std::string( GetParam() ).find( "immutable" ) == std::string::npos );
		pTex->Release();
	}
}

// The two options alone, both together and neither: four runs of the full table.
INSTANTIATE_TEST_SUITE_P( StorageModes, GLMTexUploadTest,
	::testing::Values( "", "-gl_disable_compressed_texture_pixel_storage", "-gl_disable_immutable_textures",
		"-gl_disable_immutable_textures -gl_disable_compressed_texture_pixel_storage" ) );

TEST_F( GLMTexTest, SubImageCanBeSwitchedOffForMutableTextures )
{
	StartWith( "-gl_disable_immutable_textures" );
	// The variable is global and outlives the test, so it is set back to 1 below. The checks in
	// between are EXPECTs, which do not return early and so cannot skip that.
	gl_enabletexsubimage.SetValue( 0 );
	CGLMTex *pTex = Make( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888_LINEAR, 0, 8, 8, 1 ) );
	WriteSlice( pTex, 0, 0, 7 );
	// A partial write with sub-image upload off must still leave the rest of the slice in GL equal
	// to the backing copy.
	WriteBox( pTex, 0, 0, { 2, 4, 2, 4, 0, 1 }, 8 );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
	EXPECT_EQ( ReadSlice( pTex, 0, 0 ), Backing( pTex, 0, 0 ) );
	gl_enabletexsubimage.SetValue( 1 );
	pTex->Release();
}

// One 2x2 DXT5 mip is one block: the sub-image upload sends 16 bytes.
std::vector<GLsizei> s_CompressedSizes;
// Stands in for the driver's entry point and so must match its signature and calling convention.
// It records the byte count and uploads nothing.
void GLAPIENTRY RecordCompressedSubImage2D( GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLsizei nSize, const void * )
{
	s_CompressedSizes.push_back( nSize );
}

TEST_F( GLMTexTest, ATwoByTwoCompressedMipUploadsOneBlock )
{
	CGLMTex *pTex = Make( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::DXT5, kGLMTexMipped, 8, 8, 1, 4 ) );
	s_CompressedSizes.clear();
	// The pointer is swapped only after the texture exists and put back before it is released, so
	// just the two writes are recorded.
	auto pReal = m_pGL->glCompressedTexSubImage2D;
	m_pGL->glCompressedTexSubImage2D = RecordCompressedSubImage2D;
	WriteSlice( pTex, 0, 2, 1 );
	WriteBox( pTex, 0, 0, { 4, 8, 0, 8, 0, 1 }, 2 );
	m_pGL->glCompressedTexSubImage2D = pReal;
	// Mip 2 of an 8x8 texture is 2x2 and rounds up to one 16-byte block. The 4x8 box is one block
	// wide and two high, so 32 bytes.
	EXPECT_EQ( s_CompressedSizes, ( std::vector<GLsizei>{ 16, 32 } ) );
	pTex->Release();
}

TEST_F( GLMTexTest, StorageParametersFollowTheFormatAndKey )
{
	// One-channel formats live in the red channel and are spread by the swizzle: I8 copies it to
	// red, green and blue with alpha 1, while A8 moves it to alpha and zeroes the colour.
	struct
	{
		ImageFormat m_Format;
		GLint m_Swizzle[4];
		GLenum m_nInternal;
	} cases[] = {
		{ ImageFormat::I8, { GL_RED, GL_RED, GL_RED, GL_ONE }, GL_R8 },
		{ ImageFormat::A8, { GL_ZERO, GL_ZERO, GL_ZERO, GL_RED }, GL_R8 },
		{ ImageFormat::UV88, { GL_RED, GL_GREEN, GL_ONE, GL_ONE }, GL_RG8_SNORM },
		{ ImageFormat::RGBA8888_LINEAR, { GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA }, GL_SRGB8_ALPHA8 },
		{ ImageFormat::BGRX8888, { GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA }, GL_SRGB8 },
		{ ImageFormat::DXT1, { GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA }, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT },
	};
	for ( const auto &c : cases )
	{
		CGLMTex *pTex = Make( TexLayoutKey( GL_TEXTURE_2D, c.m_Format, kGLMTexMipped, 8, 8, 1, 3 ) );
		const GLenum names[4] = { GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B, GL_TEXTURE_SWIZZLE_A };
		for ( int i = 0; i < 4; ++i )
			EXPECT_EQ( TexParameter( pTex, names[i] ), c.m_Swizzle[i] ) << int( c.m_Format ) << " " << i;
		// Three mips, so the last level is 2.
		EXPECT_EQ( TexParameter( pTex, GL_TEXTURE_MAX_LEVEL ), 2 );
		// Even the linear format is stored as GL_SRGB8_ALPHA8. Skipping the decode makes sampling
		// return the stored values unconverted.
		EXPECT_EQ( TexParameter( pTex, GL_TEXTURE_SRGB_DECODE_EXT ), GL_SKIP_DECODE_EXT );
		GLint nInternal = 0;
		m_pGL->glGetTexLevelParameteriv( GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &nInternal );
		EXPECT_EQ( GLenum( nInternal ), c.m_nInternal ) << int( c.m_Format );
		pTex->Release();
	}
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

std::vector<std::array<GLint, 4>> s_MultiTexCalls;
// Keeps the arguments in call order and forwards nothing to GL, so the texture's real parameters
// do not change while this is installed.
void GLAPIENTRY RecordMultiTexParameteri( GLenum nUnit, GLenum nTarget, GLenum nName, GLint nValue )
{
	s_MultiTexCalls.push_back( { GLint( nUnit ), GLint( nTarget ), GLint( nName ), nValue } );
}

TEST_F( GLMTexTest, RestrictToMipLevelWithAndWithoutDirectStateAccess )
{
	CGLMTex *pTex = Make( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888, kGLMTexMipped, 8, 8, 1, 4 ) );
	// Base and maximum level are both set to 2, leaving one usable mip. They belong to the texture
	// and not to unit 3, so TexParameter can read them through unit 0.
	pTex->RestrictToMipLevel( 3, 2 );
	EXPECT_EQ( TexParameter( pTex, GL_TEXTURE_BASE_LEVEL ), 2 );
	EXPECT_EQ( TexParameter( pTex, GL_TEXTURE_MAX_LEVEL ), 2 );
	// A level of -1 lifts the restriction: base 0 and maximum 3 for four mips.
	pTex->RestrictToMipLevel( 3, -1 );
	EXPECT_EQ( TexParameter( pTex, GL_TEXTURE_BASE_LEVEL ), 0 );
	EXPECT_EQ( TexParameter( pTex, GL_TEXTURE_MAX_LEVEL ), 3 );

	// The driver has no GL_EXT_direct_state_access in a core context: the table's flag and
	// entry point stand in for one that has.
	s_MultiTexCalls.clear();
	m_pGL->m_bHave_GL_EXT_direct_state_access = true;
	m_pGL->glMultiTexParameteriEXT = RecordMultiTexParameteri;
	pTex->RestrictToMipLevel( 5, 1 );
	pTex->RestrictToMipLevel( 5, 1 );   // cached: nothing
	// The flag and pointer are withdrawn before the release, so later calls take the ordinary path
	// again.
	m_pGL->m_bHave_GL_EXT_direct_state_access = false;
	m_pGL->glMultiTexParameteriEXT = nullptr;
	// Only two calls are expected from two requests: the base level, then the maximum, with unit 5
	// passed as GL_TEXTURE5.
	const std::vector<std::array<GLint, 4>> expected = { { GL_TEXTURE5, GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 1 },
		{ GL_TEXTURE5, GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1 } };
	EXPECT_EQ( s_MultiTexCalls, expected );
	pTex->Release();
}

TEST_F( GLMTexTest, GeneratedMipmapsAverageTheTopLevel )
{
	// A 4x4 texture with three mips ends in a 1x1 level, so a single texel shows whether
	// generation reached the end of the chain.
	CGLMTex *pTex = Make( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888_LINEAR, kGLMTexMipped | kGLMTexMippedAuto, 4, 4, 1, 3 ) );
	GLMTexLockParams params{};
	params.m_pTex = pTex;
	params.m_nXMax = params.m_nYMax = 4;
	params.m_nZMax = 1;
	uint8_t *pData;
	int nRow, nSlice;
	pTex->Lock( &params, &pData, &nRow, &nSlice );
	// With one colour everywhere, any averaging filter gives that colour back, so the last mip can
	// be compared exactly. The lock covers full rows of 4 texels, so the 16 texels can be written
	// one after another.
	for ( int i = 0; i < 16; ++i )
		memcpy( pData + i * 4, "\x40\x80\xC0\xFF", 4 );
	pTex->Unlock( &params );
	pTex->GenerateMipmaps();
	const std::vector<uint8_t> mip2 = ReadSlice( pTex, 0, 2 );
	EXPECT_EQ( mip2, ( std::vector<uint8_t>{ 0x40, 0x80, 0xC0, 0xFF } ) );
	pTex->Release();
}

TEST_F( GLMTexTest, ALockAfterTheBackingCopyWasFreedMakesItAgain )
{
	CGLMTex *pTex = Make( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888_LINEAR, 0, 8, 8, 1 ) );
	WriteSlice( pTex, 0, 0, 3 );
	// Taken from GL before the backing copy goes, as the reference for texels the later write must
	// not change.
	const std::vector<uint8_t> before = ReadSlice( pTex, 0, 0 );
	pTex->FreeBackingCopy();
	EXPECT_EQ( pTex->m_pBacking, nullptr );   // GL_ARB_copy_image is present
	WriteBox( pTex, 0, 0, { 2, 4, 1, 3, 0, 1 }, 4 );
	ASSERT_NE( pTex->m_pBacking, nullptr );
	// The expected image is the old one with the box laid over it. Row 1 starts at texel 1 * 8 + 2
	// = 10, byte 40, and each of the two rows contributes 2 texels, 8 bytes.
	std::vector<uint8_t> expected = before;
	for ( int y = 1; y < 3; ++y )
		memcpy( &expected[size_t( y * 8 + 2 ) * 4], pTex->m_pBacking + ( y * 8 + 2 ) * 4, 8 );
	EXPECT_EQ( ReadSlice( pTex, 0, 0 ), expected ) << "only the box reaches GL";
	pTex->Release();
}

TEST_F( GLMTexTest, RenderTargetsAreReadBackThroughLock )
{
	CGLMTex *pRT = Ctx().NewRenderTargetTex( 8, 4, int( ImageFormat::RGBA8888_LINEAR ), 0, false, "rt" );
	ASSERT_NE( pRT, nullptr );
	EXPECT_NE( pRT->m_nRBOName, 0u );
	EXPECT_EQ( pRT->m_pBacking, nullptr );
	CGLMFBO *pFBO = Ctx().NewFBO();
	pFBO->TexAttach( { pRT, 0, 0, 0 }, kAttColor0, GL_FRAMEBUFFER );
	ASSERT_TRUE( pFBO->IsFullyValid() );
	Ctx().BindFramebuffer( pFBO, GL_FRAMEBUFFER );
	m_pGL->glClearColor( 1.0f, 0.0f, 0.0f, 1.0f );
	m_pGL->glClear( GL_COLOR_BUFFER_BIT );
	// The scissor limits the second clear to x 2 to 4 and y 1 to 2, leaving a blue rectangle in a
	// red image. It is turned off afterwards so that later clears cover the whole target.
	m_pGL->glEnable( GL_SCISSOR_TEST );
	m_pGL->glScissor( 2, 1, 3, 2 );
	m_pGL->glClearColor( 0.0f, 0.0f, 1.0f, 1.0f );
	m_pGL->glClear( GL_COLOR_BUFFER_BIT );
	m_pGL->glDisable( GL_SCISSOR_TEST );

	// The box spans x 1 to 5 and y 1 to 2, so each row has a red texel on either side of the blue
	// ones and a shifted read would show. Texel (0, 0) is red in GL but outside the box, so a zero
	// there in the copy proves that only the box was fetched.
	GLMTexLockParams params{};
	params.m_pTex = pRT;
	params.m_nXMin = 1;
	params.m_nXMax = 6;
	params.m_nYMin = 1;
	params.m_nYMax = 3;
	params.m_nZMax = 1;
	params.m_bReadOnly = true;
	uint8_t *pData;
	int nRow, nSlice;
	pRT->Lock( &params, &pData, &nRow, &nSlice );
	// The pitch is that of the whole 8-texel slice, 8 * 4 bytes, not of the 5-texel box.
	EXPECT_EQ( nRow, 32 );
	for ( int y = 1; y < 3; ++y )
	{
		for ( int x = 1; x < 6; ++x )
		{
			const bool bBlue = x >= 2 && x < 5;
			// The pointer refers to the box corner (1, 1), so that corner is subtracted from both
			// coordinates.
			const uint8_t *p = pData + ( y - 1 ) * nRow + ( x - 1 ) * 4;
			EXPECT_EQ( p[0], bBlue ? 0 : 255 ) << x << "," << y;
			EXPECT_EQ( p[2], bBlue ? 255 : 0 ) << x << "," << y;
			EXPECT_EQ( p[3], 255 );
		}
	}
	// Outside the box the copy is untouched.
	EXPECT_EQ( pRT->m_pBacking[0], 0 );
	pRT->Unlock( &params );
	EXPECT_TRUE( Ctx().m_bRenderTargetsDirty );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
	// The framebuffer goes first, so the target is no longer attached when it is released.
	Ctx().DelFBO( pFBO );
	EXPECT_EQ( pRT->m_nRTAttachCount, 0 );
	pRT->Release();
}

// Depth targets are read back through the depth or depth-stencil attachment.
TEST_F( GLMTexTest, DepthTargetsAreReadBackThroughLock )
{
	// D24S8 keeps depth in the upper 24 bits and stencil in the lower 8, hence the shift. Depth
	// 0.25 with stencil 0x5A reads as about 0x4000005A, and shifting by 8 leaves about 0x400000 of
	// 0xFFFFFF.
	const struct
	{
		ImageFormat m_Format;
		double m_flScale;   // the stored value of depth 1.0
		int m_nShift;
	} cases[] = { { ImageFormat::D24S8, 16777215.0, 8 }, { ImageFormat::D16, 65535.0, 0 }, { ImageFormat::D32, 4294967295.0, 0 } };
	for ( const auto &c : cases )
	{
		CGLMTex *pDepth = Ctx().NewDepthStencilTex( 4, 4, int( c.m_Format ), 0, false, nullptr );
		CGLMTex *pColor = Ctx().NewRenderTargetTex( 4, 4, int( ImageFormat::RGBA8888_LINEAR ), 0, false, nullptr );
		CGLMFBO *pFBO = Ctx().NewFBO();
		pFBO->TexAttach( { pColor, 0, 0, 0 }, kAttColor0, GL_FRAMEBUFFER );
		pFBO->TexAttach( { pDepth, 0, 0, 0 }, c.m_Format == ImageFormat::D24S8 ? kAttDepthStencil : kAttDepth, GL_FRAMEBUFFER );
		ASSERT_TRUE( pFBO->IsFullyValid() ) << int( c.m_Format );
		// glClear obeys the depth and stencil write masks, so both are opened first or the clear
		// could leave old values behind.
		m_pGL->glDepthMask( GL_TRUE );
		m_pGL->glStencilMask( 0xFF );
		m_pGL->glClearDepth( 0.25 );
		m_pGL->glClearStencil( 0x5A );
		m_pGL->glClear( GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT );
		// Clear values are context state; GL's defaults of 1.0 and 0 are put back.
		m_pGL->glClearDepth( 1.0 );
		m_pGL->glClearStencil( 0 );
		// Deleting the framebuffer here means Lock has to attach the depth target itself in order
		// to read it.
		Ctx().DelFBO( pFBO );

		GLMTexLockParams params{};
		params.m_pTex = pDepth;
		params.m_nXMin = 1;
		params.m_nXMax = 3;
		params.m_nYMax = 4;
		params.m_nZMax = 1;
		params.m_bReadOnly = true;
		uint8_t *pData;
		int nRow, nSlice;
		pDepth->Lock( &params, &pData, &nRow, &nSlice );
		// Only the format's own size is copied in, 2 bytes for D16, so the rest must already be
		// zero.
		uint32_t nValue = 0;
		memcpy( &nValue, pData, pDepth->Layout()->m_pFormat->m_nBytesPerSquareChunk );
		// 0.25 is not an exact step in these formats: for D16 it is 16383.75 of 65535. The
		// tolerance absorbs the rounding.
		EXPECT_NEAR( double( nValue >> c.m_nShift ) / c.m_flScale, 0.25, 1e-3 ) << int( c.m_Format );
		if ( c.m_Format == ImageFormat::D24S8 )
		{
			EXPECT_EQ( nValue & 0xFF, 0x5Au );
		}
		pDepth->Unlock( &params );
		EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) ) << int( c.m_Format );
		pColor->Release();
		pDepth->Release();
	}
}

// Rows of three 2-byte texels are 6 bytes: the read-back lays them out tightly, as the
// backing copy does, whatever the driver's default row alignment.
TEST_F( GLMTexTest, NarrowRowsAreReadBackTightlyPacked )
{
	const struct
	{
		ImageFormat m_Format;
		uint16_t m_nCleared;   // the stored value of 1.0
	} cases[] = { { ImageFormat::R16F, 0x3C00 }, { ImageFormat::R16, 0xFFFF }, { ImageFormat::D16, 0xFFFF } };
	for ( const auto &c : cases )
	{
		// Depth goes through another attachment and another kind of read than colour, so row
		// packing is checked for both.
		const bool bDepth = c.m_Format == ImageFormat::D16;
		CGLMTex *pTarget = bDepth ? Ctx().NewDepthStencilTex( 3, 8, int( c.m_Format ), 0, false, nullptr )
								  : Ctx().NewRenderTargetTex( 3, 8, int( c.m_Format ), 0, false, nullptr );
		CGLMTex *pColor = bDepth ? Ctx().NewRenderTargetTex( 3, 8, int( ImageFormat::RGBA8888_LINEAR ), 0, false, nullptr ) : nullptr;
		ASSERT_NE( pTarget, nullptr );
		CGLMFBO *pFBO = Ctx().NewFBO();
		pFBO->TexAttach( { bDepth ? pColor : pTarget, 0, 0, 0 }, kAttColor0, GL_FRAMEBUFFER );
		if ( bDepth )
			pFBO->TexAttach( { pTarget, 0, 0, 0 }, kAttDepth, GL_FRAMEBUFFER );
		ASSERT_TRUE( pFBO->IsFullyValid() ) << int( c.m_Format );
		m_pGL->glDepthMask( GL_TRUE );
		m_pGL->glClearDepth( 1.0 );
		m_pGL->glClearColor( 1.0f, 1.0f, 1.0f, 1.0f );
		m_pGL->glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
		Ctx().DelFBO( pFBO );

		GLMTexLockParams params{};
		params.m_pTex = pTarget;
		params.m_nXMax = 3;
		params.m_nYMax = 8;
		params.m_nZMax = 1;
		params.m_bReadOnly = true;
		uint8_t *pData;
		int nRow, nSlice;
		pTarget->Lock( &params, &pData, &nRow, &nSlice );
		// Three texels of 2 bytes. A read at alignment 4 would pad each row to 8 bytes.
		ASSERT_EQ( nRow, 6 );
		// All 3 * 8 = 24 texels are walked without using the pitch, so any padding would shift the
		// second row and break the comparison.
		for ( int i = 0; i < 24; ++i )
		{
			uint16_t nValue = 0;
			memcpy( &nValue, pData + i * 2, 2 );
			EXPECT_EQ( nValue, c.m_nCleared ) << int( c.m_Format ) << " texel " << i;
		}
		pTarget->Unlock( &params );
		EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) ) << int( c.m_Format );
		GLint nAlignment = 0;
		// Lock has to change the alignment for the tight read. A value left behind would alter
		// every later read in the context.
		m_pGL->glGetIntegerv( GL_PACK_ALIGNMENT, &nAlignment );
		EXPECT_EQ( nAlignment, 4 ) << "the pack alignment is put back";
		if ( pColor )
			pColor->Release();
		pTarget->Release();
	}
}

TEST_F( GLMTexTest, MultisampledTargetsAreClampedAndResolveByBlit )
{
	// The sample counts expected below hold only for a limit of 4, so the test stops here if the
	// driver reports another.
	ASSERT_EQ( Ctx().GetCaps().m_nMaxSamples, 4 );
	// The driver may round a count up to one it supports; 8 samples are asked for with
	// type 4, which the driver could not make without the clamp.
	struct
	{
		uint32_t m_nType;
		GLint m_nSamples;
	} cases[] = { { 1, 2 }, { 2, 4 }, { 4, 4 } };
	for ( const auto &c : cases )
	{
		CGLMTex *pMSAA = Ctx().NewRenderTargetTex( 8, 8, int( ImageFormat::RGBA8888_LINEAR ), c.m_nType, false, "msaa" );
		CGLMTex *pDepth = Ctx().NewDepthStencilTex( 8, 8, int( ImageFormat::D24S8 ), c.m_nType, false, nullptr );
		CGLMTex *pResolved = Ctx().NewRenderTargetTex( 8, 8, int( ImageFormat::RGBA8888_LINEAR ), 0, false, "resolved" );
		ASSERT_TRUE( pMSAA && pDepth && pResolved );
		// The multisampled flag is set but the sampleable one is not, so the target lives in a
		// renderbuffer. That is why its sample count is queried there.
		EXPECT_EQ( pMSAA->Layout()->m_Key.m_nTexFlags, uint64_t( kGLMTexRenderable | kGLMTexMultisampled ) );
		EXPECT_EQ( pDepth->Layout()->m_Key.m_nTexFlags, uint64_t( kGLMTexRenderable | kGLMTexIsDepth | kGLMTexIsStencil | kGLMTexMultisampled ) );
		GLint nSamples = 0;
		m_pGL->glBindRenderbuffer( GL_RENDERBUFFER, pMSAA->m_nRBOName );
		DriverFn<decltype( &::glGetRenderbufferParameteriv )>( "glGetRenderbufferParameteriv" )( GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &nSamples );
		m_pGL->glBindRenderbuffer( GL_RENDERBUFFER, 0 );
		// The driver may give more samples than asked for, so the result is bounded on both sides:
		// type 1 may yield from 2 to 4.
		EXPECT_GE( nSamples, c.m_nSamples );
		EXPECT_LE( nSamples, 4 );

		CGLMFBO *pDraw = Ctx().NewFBO();
		pDraw->TexAttach( { pMSAA, 0, 0, 0 }, kAttColor0, GL_FRAMEBUFFER );
		pDraw->TexAttach( { pDepth, 0, 0, 0 }, kAttDepthStencil, GL_FRAMEBUFFER );
		// Colour and depth must agree on their sample count for the framebuffer to be complete, so
		// this also shows that both were clamped alike.
		ASSERT_TRUE( pDraw->IsFullyValid() );
		m_pGL->glClearColor( 0.0f, 1.0f, 0.0f, 1.0f );
		m_pGL->glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT );
		CGLMFBO *pRead = Ctx().NewFBO();
		// pRead holds the destination of the blit: it is attached through the draw target, and
		// pDraw is then bound for reading as the source.
		pRead->TexAttach( { pResolved, 0, 0, 0 }, kAttColor0, GL_DRAW_FRAMEBUFFER );
		Ctx().BindFramebuffer( pDraw, GL_READ_FRAMEBUFFER );
		// Blitting from a multisampled framebuffer to a single-sampled one makes GL resolve the
		// samples. Source and destination rectangles must have the same size for that.
		m_pGL->glBlitFramebuffer( 0, 0, 8, 8, 0, 0, 8, 8, GL_COLOR_BUFFER_BIT, GL_NEAREST );
		EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
		Ctx().DelFBO( pRead );
		Ctx().DelFBO( pDraw );

		GLMTexLockParams params{};
		params.m_pTex = pResolved;
		params.m_nXMax = params.m_nYMax = 8;
		params.m_nZMax = 1;
		params.m_bReadOnly = true;
		uint8_t *pData;
		int nRow, nSlice;
		pResolved->Lock( &params, &pData, &nRow, &nSlice );
		// All samples of a pixel carry the same green, so the resolve must give exactly that
		// colour for each of the 64 texels.
		for ( int i = 0; i < 64; ++i )
			ASSERT_EQ( memcmp( pData + i * 4, "\x00\xFF\x00\xFF", 4 ), 0 ) << i;
		pResolved->Unlock( &params );
		pResolved->Release();
		pDepth->Release();
		pMSAA->Release();
	}
}

TEST_F( GLMTexTest, TexturesAreForgottenByTheUnitsAndFramebuffersThatHoldThem )
{
	CGLMTex *pTex = Make( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888_LINEAR, kGLMTexRenderable | kGLMTexSampleableRT, 4, 4, 1 ) );
	// The texture is held in two places at once, unit 7 and colour point 1, and both have to let
	// go when it is released.
	Ctx().BindTexToUnit( pTex, 7 );
	CGLMFBO *pFBO = Ctx().NewFBO();
	pFBO->TexAttach( { pTex, 0, 0, 0 }, kAttColor1, GL_FRAMEBUFFER );
	PlinTest_CaptureDebugStrings( true );
	pTex->Release();
	const std::vector<std::string> lines = PlinTest_TakeDebugStrings();
	PlinTest_CaptureDebugStrings( false );
	// An ASSERT, because the next line reads the first element and an empty list would be out of
	// bounds.
	ASSERT_FALSE( lines.empty() );
	EXPECT_NE( lines[0].find( "was attached for drawing at time of delete" ), std::string::npos );
	// A pointer left in the unit or the attachment would refer to a destroyed texture. The
	// draw-buffer list must shrink with it.
	EXPECT_EQ( Ctx().m_TexUnits[7].m_pBoundTex, nullptr );
	EXPECT_EQ( pFBO->m_Attach[kAttColor1].m_pTex, nullptr );
	EXPECT_EQ( pFBO->m_nDrawBufferCount, 0u );
	Ctx().DelFBO( pFBO );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMTexTest, ARefusedLayoutMakesNoTexture )
{
	PlinTest_CaptureLog( true );
	// 16384 * 16384 texels of 16 bytes come to 4 GiB, one more than a 32-bit size can hold. The
	// render target below is refused for its zero width. Both calls return null, so there is
	// nothing to release.
	EXPECT_EQ( Ctx().NewTex( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA32323232F, 0, 16384, 16384, 1 ), nullptr ), nullptr );
	EXPECT_EQ( Ctx().NewRenderTargetTex( 0, 16, int( ImageFormat::RGBA8888_LINEAR ), 0, false, nullptr ), nullptr );
}

using GLMTexDeathTest = GLMTexTest;

// Passes the box to Lock unchanged, even when it is invalid. There is no Unlock because the
// process is expected to end inside Lock.
void LockBox( CGLMTex *pTex, uint32_t nFace, uint32_t nMip, const Box_t &box )
{
	GLMTexLockParams params{};
	params.m_pTex = pTex;
	params.m_nFace = nFace;
	params.m_nMip = nMip;
	params.m_nXMin = box.x0;
	params.m_nXMax = box.x1;
	params.m_nYMin = box.y0;
	params.m_nYMax = box.y1;
	params.m_nZMin = box.z0;
	params.m_nZMax = box.z1;
	uint8_t *pData;
	int nRow, nSlice;
	pTex->Lock( &params, &pData, &nRow, &nSlice );
}

TEST_F( GLMTexDeathTest, LockBoxesOutsideTheSliceAreFatal )
{
	// Each death check starts the test binary afresh, so the child builds its own context and
	// textures before it reaches the bad lock.
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	CGLMTex *pPlain = Make( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888, kGLMTexMipped, 8, 8, 1, 4 ) );
	CGLMTex *pDXT = Make( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::DXT1, 0, 8, 8, 1 ) );
	// Each row breaks a single rule: past the edge, below zero, too deep, reversed, no such mip or
	// face, or starting inside a block. Mip 4 is one past the last of four mips, and for DXT1 both
	// x = 3 and y = 2 fall within the first 4-texel block.
	const struct
	{
		CGLMTex *m_pTex;
		uint32_t m_nFace, m_nMip;
		Box_t m_Box;
		const char *m_pszMessage;
	} cases[] = {
		{ pPlain, 0, 0, { 0, 9, 0, 8, 0, 1 }, "is not inside slice 0" },
		{ pPlain, 0, 1, { 0, 8, 0, 4, 0, 1 }, "is not inside slice 1" },   // mip 1 is 4 wide
		{ pPlain, 0, 0, { -1, 2, 0, 2, 0, 1 }, "is not inside" },
		{ pPlain, 0, 0, { 0, 2, 0, 2, 0, 2 }, "is not inside" },
		{ pPlain, 0, 0, { 5, 3, 0, 2, 0, 1 }, "x 5..3" },   // minimum above maximum
		{ pPlain, 0, 0, { 0, 2, 6, 2, 0, 1 }, "y 6..2" },
		{ pPlain, 0, 4, { 0, 1, 0, 1, 0, 1 }, "face 0 mip 4 is not in" },
		{ pPlain, 1, 0, { 0, 1, 0, 1, 0, 1 }, "face 1 mip 0 is not in" },
		{ pDXT, 0, 0, { 3, 8, 0, 4, 0, 1 }, "does not start on a block" },
		{ pDXT, 0, 0, { 0, 4, 2, 4, 0, 1 }, "does not start on a block" },
	};
	for ( const auto &c : cases )
		EXPECT_EXIT( LockBox( c.m_pTex, c.m_nFace, c.m_nMip, c.m_Box ), ::testing::ExitedWithCode( 1 ), c.m_pszMessage );
	// The fatal exits happened in child processes, so the parent's textures are still alive and
	// must be released here.
	pDXT->Release();
	pPlain->Release();
}
} // namespace
