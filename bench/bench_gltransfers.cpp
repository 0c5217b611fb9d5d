// Texel and buffer transfers of the GL translation layer on the headless driver, against
// the direct GL calls they stand on:
//   tex_rgba8, tex_dxt1: a 2D texture made, filled through Lock/Unlock and finished, against
//                        glTexStorage2D + glTexSubImage2D (glCompressedTexSubImage2D for DXT1);
//   buffer_staging:      a no-overwrite lock of a vertex buffer uploaded from the staging area
//                        in 128 KB pieces, against one glBufferSubData of the same bytes.
// After the runs: "ratio <topic> ours/direct = x.xx" (time of ours over the reference's).
#include "gl/mobl/glentrypoints.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_glwindow.h"
#include "bench_ratio.h"
#include "gl/mobl/glmbuffer.h"
#include "gl/mobl/glmcontext.h"
#include "image/imageformat.h"
#include "tests/common/glmtexkey.h"

namespace
{
GLMContext *s_pContext = nullptr;
GLEntryPoints_t *s_pGL = nullptr;

// One shared block of test bytes that grows to the largest size asked for and is refilled when it
// does. The result can be longer than nBytes, so callers pass their own length. Growing moves the
// storage, so a pointer from an earlier call must not be used after a larger request.
std::vector<uint8_t> &Source( size_t nBytes )
{
	static std::vector<uint8_t> s_Bytes;
	if ( s_Bytes.size() < nBytes )
	{
		s_Bytes.resize( nBytes );
		// Each byte depends only on its index, so a refill writes the same values again: index 1
		// gives 158 (0x9E), index 2 gives 60 (0x3C).
		for ( size_t i = 0; i < nBytes; ++i )
			s_Bytes[i] = uint8_t( i * 2654435761u >> 24 );
	}
	return s_Bytes;
}

// Times the whole life of a texture: creation, storage, fill and release are all inside the loop,
// as they are in UploadDirect.
void UploadOurs( benchmark::State &state, int nSide, ImageFormat format )
{
	const GLMTexLayoutKey key = TexLayoutKey( GL_TEXTURE_2D, format, 0, nSide, nSide, 1 );
	for ( auto _ : state )
	{
		CGLMTex *pTex = s_pContext->NewTex( key, nullptr );
		pTex->AllocateGLStorage();
		GLMTexLockParams params{};
		params.m_pTex = pTex;
		params.m_nXMax = params.m_nYMax = nSide;
		params.m_nZMax = 1;
		uint8_t *pData;
		int nRow, nSlice;
		pTex->Lock( &params, &pData, &nRow, &nSlice );
		// The size comes from the lock, so the same copy serves both the RGBA and the
		// block-compressed layout.
		memcpy( pData, Source( size_t( nSlice ) ).data(), size_t( nSlice ) );
		pTex->Unlock( &params );
		s_pGL->glFinish();
		pTex->Release();
	}
}

void UploadDirect( benchmark::State &state, int nSide, bool bDXT1 )
{
	// DXT1 packs each 4 x 4 block into 8 bytes, so the side must be a multiple of 4. For 256 that
	// is 64 * 64 * 8 = 32768 bytes, against 262144 for RGBA.
	const size_t nBytes = bDXT1 ? size_t( nSide / 4 ) * size_t( nSide / 4 ) * 8 : size_t( nSide ) * size_t( nSide ) * 4;
	const uint8_t *pSource = Source( nBytes ).data();
	for ( auto _ : state )
	{
		GLuint nName = 0;
		s_pGL->glGenTextures( 1, &nName );
		s_pGL->glBindTexture( GL_TEXTURE_2D, nName );
		if ( bDXT1 )
		{
			s_pGL->glTexStorage2D( GL_TEXTURE_2D, 1, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, nSide, nSide );
			s_pGL->glCompressedTexSubImage2D( GL_TEXTURE_2D, 0, 0, 0, nSide, nSide, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, GLsizei( nBytes ), pSource );
		}
		else
		{
			s_pGL->glTexStorage2D( GL_TEXTURE_2D, 1, GL_SRGB8_ALPHA8, nSide, nSide );
			s_pGL->glTexSubImage2D( GL_TEXTURE_2D, 0, 0, 0, nSide, nSide, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, pSource );
		}
		// Waiting in every iteration charges the finished upload to this texture, not just the
		// queueing of it.
		s_pGL->glFinish();
		s_pGL->glBindTexture( GL_TEXTURE_2D, 0 );
		s_pGL->glDeleteTextures( 1, &nName );
	}
}

void StagingOurs( benchmark::State &state, int nKB )
{
	const uint32_t nBytes = uint32_t( nKB ) * 1024;
	CGLMBuffer *pBuffer = s_pContext->NewBuffer( kGLMVertexBuffer, nBytes, 0 );
	const uint8_t *pSource = Source( nBytes ).data();
	for ( auto _ : state )
	{
		uint8_t *p;
		pBuffer->Lock( { 0, nBytes, 1, 0 }, &p );
		memcpy( p, pSource, nBytes );
		pBuffer->Unlock();
	}
	// The wait comes once, after the loop, here and in StagingDirect, so both time the handing
	// over of bytes and not their completion.
	s_pGL->glFinish();
	s_pContext->DelBuffer( pBuffer );
}

void StagingDirect( benchmark::State &state, int nKB )
{
	const uint32_t nBytes = uint32_t( nKB ) * 1024;
	GLuint nName = 0;
	s_pGL->glGenBuffers( 1, &nName );
	s_pGL->glBindBuffer( GL_ARRAY_BUFFER, nName );
	// Storage is allocated once without data, so the timed loop only replaces contents.
	s_pGL->glBufferData( GL_ARRAY_BUFFER, nBytes, nullptr, GL_STATIC_DRAW );
	const uint8_t *pSource = Source( nBytes ).data();
	for ( auto _ : state )
		s_pGL->glBufferSubData( GL_ARRAY_BUFFER, 0, nBytes, pSource );
	s_pGL->glFinish();
	s_pGL->glBindBuffer( GL_ARRAY_BUFFER, 0 );
	s_pGL->glDeleteBuffers( 1, &nName );
	// The raw binds above bypass the context, so its record of the array buffer is set to match
	// GL's zero binding.
	s_pContext->m_BoundBuffers[kGLMArrayBufferTarget] = 0;
}
} // namespace

int main( int argc, char **argv )
{
	BenchGLWindow_t window;
	if ( !window.Open() )
		return 1;
	// Needs the GL context that Open has just made.
	s_pGL = GetGLEntryPoints( 3, 3 );
	GLMDisplayParams_t params{};
	s_pContext = new GLMContext( params );

	const std::vector<int> sides = { 256, 1024, 4096 };
	const std::vector<BenchPair_t> pairs = {
		{ "tex_rgba8", "direct", sides, []( benchmark::State &st, int n ) { UploadOurs( st, n, ImageFormat::RGBA8888 ); },
			[]( benchmark::State &st, int n ) { UploadDirect( st, n, false ); } },
		{ "tex_dxt1", "direct", sides, []( benchmark::State &st, int n ) { UploadOurs( st, n, ImageFormat::DXT1 ); },
			[]( benchmark::State &st, int n ) { UploadDirect( st, n, true ); } },
		{ "buffer_staging", "direct", { 64, 512, 2048 }, StagingOurs, StagingDirect },
	};
	const int nResult = RunBenchPairs( argc, argv, pairs, "(texels per side, or KB)" );
	delete s_pContext;
	FreeGLEntryPoints();
	window.Close();
	return nResult;
}
