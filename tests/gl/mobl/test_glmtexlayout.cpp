// Texture layouts: geometry (mip and face order, sizes, 16-byte aligned offsets), the
// summary text, sharing by key, the sRGB rule, and the refusals (no size, over 4 GiB,
// formats without a GL slot, a foreign layout released).
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

// Asks a GLMTexLayoutTable for layouts by key and checks the geometry it computes, the reference
// counts it keeps and the keys it turns down. NewLayoutRef finds or makes a layout and adds a
// reference, and DelLayoutRef takes one away without ending the layout. A size that is empty or
// too large gives null and a logged error, while a format without a slot or a layout from another
// table ends the process, so those two run in death tests. The define has to come before the GL
// headers, which declare extension prototypes only when it is set.
#define GL_GLEXT_PROTOTYPES 1
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmtex.h"
#include "image/imageformat.h"
#include "platform/testing/plin0_testing.h"
#include "tests/common/glmtexkey.h"
#include "tests/common/virtualslot.h"

namespace
{
// One key and the layout expected from it. The slice list names only the slices worth checking, by
// index. An offset of 0 on a slice other than slice 0 means that the offset is not compared.
struct GeometryCase_t
{
	const char *m_pszName;
	GLMTexLayoutKey m_Key;
	uint32_t m_nMips, m_nFaces;
	// {slice, width, height, depth, offset, size}
	std::vector<std::array<uint32_t, 6>> m_Slices;
	// Zero means the total is not compared, as in the cube case.
	uint32_t m_nTotal;
	const char *m_pszSummary;
};

TEST( GLMTexLayout, Geometry )
{
	// In the DXT1 case, 256x128 is 64x32 blocks of 8 bytes, or 16384. Mip 7 is 2x1 but still takes
	// a whole block at 21856; it ends at 21864, so mip 8 starts at the next multiple of 16, 21872,
	// and the total rounds up to 21888. Cube slices are numbered mip * 6 + face, so slice 6 is the
	// first face of mip 1 and slice 41 the last face of mip 6.
	const GeometryCase_t cases[] = {
		{ "DXT1 256x128 mipped", TexLayoutKey( GL_TEXTURE_2D, ImageFormat::DXT1, kGLMTexMipped, 256, 128, 1, 9 ), 9, 1,
			{ { 0, 256, 128, 1, 0, 16384 }, { 1, 128, 64, 1, 16384, 4096 }, { 7, 2, 1, 1, 21856, 8 }, { 8, 1, 1, 1, 21872, 8 } }, 21888,
			"[2D   _DXT1 256x128x1 mips=9 slices=9 flags=21 SRGB]" },
		{ "cube 64 mipped, mip-major", TexLayoutKey( GL_TEXTURE_CUBE_MAP, ImageFormat::RGBA16161616F, kGLMTexMipped, 64, 64, 1, 7 ), 7, 6,
			{ { 0, 64, 64, 1, 0, 32768 }, { 5, 64, 64, 1, 5 * 32768, 32768 }, { 6, 32, 32, 1, 6 * 32768, 8192 }, { 41, 1, 1, 1, 0, 8 } }, 0,
			"[CUBE _A16B16G16R16F 64x64x1 mips=7 slices=42 flags=01]" },
		{ "2D array keeps its layers", TexLayoutKey( GL_TEXTURE_2D_ARRAY, ImageFormat::I8, kGLMTexMipped, 8, 4, 4, 4 ), 4, 1,
			{ { 0, 8, 4, 4, 0, 128 }, { 1, 4, 2, 4, 128, 32 }, { 3, 1, 1, 4, 176, 4 } }, 192, "[2DArray _L8 8x4x4 mips=4 slices=4 flags=01]" },
		{ "3D halves depth", TexLayoutKey( GL_TEXTURE_3D, ImageFormat::RGBA8888, kGLMTexMipped, 4, 4, 16, 5 ), 5, 1,
			{ { 0, 4, 4, 16, 0, 1024 }, { 2, 1, 1, 4, 1152, 16 }, { 4, 1, 1, 1, 1184, 4 } }, 1200,
			"[3D   _A8B8G8R8_SRGB 4x4x16 mips=5 slices=5 flags=21 SRGB]" },
		{ "odd sizes start on 16 bytes", TexLayoutKey( GL_TEXTURE_2D, ImageFormat::A8, 0, 3, 3, 1 ), 1, 1, { { 0, 3, 3, 1, 0, 9 } }, 16,
			"[2D   _A8 3x3x1 mips=1 slices=1 flags=00]" },
		{ "cube array counts faces in depth", TexLayoutKey( GL_TEXTURE_CUBE_MAP_ARRAY, ImageFormat::R32F, 0, 2, 2, 12 ), 1, 1,
			{ { 0, 2, 2, 12, 0, 192 } }, 192, "[CUBEArray _R32F 2x2x12 mips=1 slices=1 flags=00]" },
		{ "multisample has no label", TexLayoutKey( GL_TEXTURE_2D_MULTISAMPLE, ImageFormat::R32F, kGLMTexRenderable | kGLMTexMultisampled, 4, 4, 1 ), 1,
			1, { { 0, 4, 4, 1, 0, 64 } }, 64, "[? _R32F 4x4x1 mips=1 slices=1 flags=44]" },
		{ "a render target keeps its flags", TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888_LINEAR, kGLMTexRenderable, 2, 2, 1 ), 1, 1,
			{ { 0, 2, 2, 1, 0, 16 } }, 16, "[2D   _A8B8G8R8 2x2x1 mips=1 slices=1 flags=04]" },
	};
	GLMTexLayoutTable table;
	for ( const GeometryCase_t &c : cases )
	{
		SCOPED_TRACE( c.m_pszName );
		GLMTexLayout *p = table.NewLayoutRef( c.m_Key );
		ASSERT_NE( p, nullptr );
		EXPECT_EQ( p->m_nMipCount, c.m_nMips );
		EXPECT_EQ( p->m_nFaceCount, c.m_nFaces );
		EXPECT_EQ( p->m_nSliceCount, c.m_nMips * c.m_nFaces );
		for ( const auto &s : c.m_Slices )
		{
			const GLMTexLayoutSlice &slice = p->m_pSlices[s[0]];
			EXPECT_EQ( slice.m_nXSize, s[1] ) << "slice " << s[0];
			EXPECT_EQ( slice.m_nYSize, s[2] ) << "slice " << s[0];
			EXPECT_EQ( slice.m_nZSize, s[3] ) << "slice " << s[0];
			if ( s[4] || s[0] == 0 )
			{
				EXPECT_EQ( slice.m_nStorageOffset, s[4] ) << "slice " << s[0];
			}
			EXPECT_EQ( slice.m_nStorageSize, s[5] ) << "slice " << s[0];
		}
		// Holds for the slices that the case does not list too: aligned starts and no overlap. The
		// comparison is "at least" because padding may lie between two slices.
		for ( uint32_t i = 0; i < p->m_nSliceCount; ++i )
		{
			EXPECT_EQ( p->m_pSlices[i].m_nStorageOffset % 16, 0u );
			if ( i + 1 < p->m_nSliceCount )
			{
				EXPECT_GE( p->m_pSlices[i + 1].m_nStorageOffset, p->m_pSlices[i].m_nStorageOffset + p->m_pSlices[i].m_nStorageSize );
			}
		}
		const GLMTexLayoutSlice &last = p->m_pSlices[p->m_nSliceCount - 1];
		EXPECT_GE( p->m_nStorageTotalSize, last.m_nStorageOffset + last.m_nStorageSize );
		if ( c.m_nTotal )
		{
			EXPECT_EQ( p->m_nStorageTotalSize, c.m_nTotal );
		}
		EXPECT_STREQ( p->m_pLayoutSummary, c.m_pszSummary );
	}
}

TEST( GLMTexLayout, EqualKeysShareOneLayoutThatOutlivesItsUsers )
{
	GLMTexLayoutTable table;
	const GLMTexLayoutKey key = TexLayoutKey( GL_TEXTURE_2D, ImageFormat::DXT5, kGLMTexMipped, 16, 16, 1, 5 );
	GLMTexLayout *a = table.NewLayoutRef( key );
	GLMTexLayout *b = table.NewLayoutRef( key );
	ASSERT_EQ( a, b );
	// The second look-up returned the same pointer, and both callers are counted.
	EXPECT_EQ( a->m_nRefCount, 2u );
	// The key asked for plain storage; the layout's key has sRGB added, and asking with it
	// explicitly finds the same layout.
	EXPECT_EQ( a->m_Key.m_nTexFlags, uint64_t( kGLMTexMipped | kGLMTexSRGB ) );
	GLMTexLayoutKey explicitSRGB = key;
	explicitSRGB.m_nTexFlags |= kGLMTexSRGB;
	EXPECT_EQ( table.NewLayoutRef( explicitSRGB ), a );
	// Three releases match the three references taken so far: two with the plain key and one with
	// the explicit sRGB key.
	table.DelLayoutRef( a );
	table.DelLayoutRef( a );
	table.DelLayoutRef( a );
	// Reading the layout at count 0 works only because the table keeps it. The next look-up must
	// revive the same object with a count of 1.
	EXPECT_EQ( a->m_nRefCount, 0u );
	EXPECT_EQ( table.NewLayoutRef( key ), a );
	EXPECT_EQ( a->m_nRefCount, 1u );

	GLMTexLayoutKey other = key;
	// The level count is part of the key, so 4 levels instead of 5 make a separate layout even
	// though the size is equal.
	other.m_nNumLevels = 4;
	EXPECT_NE( table.NewLayoutRef( other ), a );

	// Formats without an sRGB variant keep their flags.
	EXPECT_EQ( table.NewLayoutRef( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::R32F, 0, 4, 4, 1 ) )->m_Key.m_nTexFlags, 0u );
}

TEST( GLMTexLayout, KeyOrderIsFieldByField )
{
	GLMTexLayoutKey a = TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888, 0, 8, 8, 1 );
	GLMTexLayoutKey b = a;
	// Equal keys must not be less than each other in either direction, or an ordered look-up could
	// not recognise a match.
	EXPECT_FALSE( GLMTexLayoutKeyLess( a, b ) );
	b.m_nNumLevels = 2;
	EXPECT_TRUE( GLMTexLayoutKeyLess( a, b ) );
	// Width 9 against 8 now outweighs level count 1 against 2, so the order between the two keys
	// flips.
	a.m_nXSize = 9;   // an earlier field decides
	EXPECT_FALSE( GLMTexLayoutKeyLess( a, b ) );
	EXPECT_TRUE( GLMTexLayoutKeyLess( b, a ) );
}

TEST( GLMTexLayout, RefusesEmptyAndOversizedLayoutsWithAnError )
{
	GLMTexLayoutTable table;
	PlinTest_CaptureLog( true );
	// Sizes are limited by their byte total, not by one dimension. Five layers of 16384 x 16384 at
	// 4 bytes come to 5 GiB, although a single layer would fit. The zero and negative sizes must
	// be caught as well, before they reach the multiplication as unsigned numbers.
	const GLMTexLayoutKey refused[] = {
		// 16384 x 16384 x 16 bytes is exactly 4 GiB: it would wrap to 0 in 32 bits.
		TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA32323232F, 0, 16384, 16384, 1 ),
		TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA32323232F, kGLMTexMipped, 16384, 16384, 1, 15 ),
		TexLayoutKey( GL_TEXTURE_2D_ARRAY, ImageFormat::RGBA8888, 0, 16384, 16384, 5 ),
		TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888, 0, 0, 4, 1 ),
		TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888, 0, 4, -1, 1 ),
		TexLayoutKey( GL_TEXTURE_3D, ImageFormat::RGBA8888, 0, 4, 4, 0 ),
		// 2^30 x 2^30 texels of 16 bytes are 2^64 bytes: even 64 bits wrap to 0 here.
		TexLayoutKey( GL_TEXTURE_3D, ImageFormat::RGBA32323232F, 0, 1 << 30, 1 << 30, 16 ),
		TexLayoutKey( GL_TEXTURE_2D_ARRAY, ImageFormat::RGBA8888, 0, 1 << 30, 1 << 30, 1 << 30 ),
		TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA32323232F, 0, 0x7FFFFFFF, 0x7FFFFFFF, 1 ),
	};
	for ( const GLMTexLayoutKey &key : refused )
	{
		EXPECT_EQ( table.NewLayoutRef( key ), nullptr ) << key.m_nXSize << "x" << key.m_nYSize << "x" << key.m_nZSize;
		EXPECT_NE( PlinTest_TakeLogText().find( "GLMTexLayoutTable" ), std::string::npos );
	}
	PlinTest_CaptureLog( false );
	// Just under the limit is fine.
	GLMTexLayout *p = table.NewLayoutRef( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA32323232F, 0, 16384, 16383, 1 ) );
	ASSERT_NE( p, nullptr );
	// One row less than the refused size saves 262144 bytes and leaves 4294705152, which still
	// fits in 32 bits. The unsigned suffixes matter, because the product is beyond a signed int.
	EXPECT_EQ( p->m_nStorageTotalSize, 16384u * 16383u * 16u );
}

using GLMTexLayoutDeathTest = ::testing::Test;

// Runs inside a death test's child process, since the look-up ends the process instead of
// returning null.
void NewLayoutWithoutSlot()
{
	GLMTexLayoutTable table;
	table.NewLayoutRef( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGB565, 0, 4, 4, 1 ) );
}

// Table b has never handed out this layout, so it has no entry to release. Both tables live in the
// child process that the call ends.
void ReleaseForeignLayout()
{
	GLMTexLayoutTable a, b;
	b.DelLayoutRef( a.NewLayoutRef( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888, 0, 4, 4, 1 ) ) );
}

TEST( GLMTexLayoutDeathTest, FormatsWithoutSlotAndForeignLayoutsAreFatal )
{
	// The threadsafe style starts the test program anew for the child instead of only forking,
	// which matters in a program whose other tests start threads.
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	EXPECT_EXIT( NewLayoutWithoutSlot(), ::testing::ExitedWithCode( 1 ), "image format 4 has no GL format" );
	EXPECT_EXIT( ReleaseForeignLayout(), ::testing::ExitedWithCode( 1 ), "not in the table" );
}

// Destructor in slots 0 and 1, then the final-release check that the reference-count
// service calls.
TEST( GLMTexLayout, TexturesAnswerTheFinalReleaseCheckInSlotTwo )
{
	EXPECT_EQ( VirtualSlotOf( &CGLMTex::DoDeleteOnFinalRelease ), 2 );
}

TEST( GLMTexLayout, FormatDescriptionsAreIndexedBySlot )
{
	for ( int nSlot = 0; nSlot < 30; ++nSlot )
	{
		const GLMTexFormatDesc *p = GetGLMTexFormatDesc( nSlot );
		ASSERT_NE( p, nullptr );
		// The row's own format number must equal its index, so a row inserted or swapped by
		// mistake shows up here.
		EXPECT_EQ( p->m_nImageFormat, uint32_t( nSlot ) );
		// A chunk size of 4 is accepted only in slots 12 to 17. A size of 1 passes in any slot,
		// those included.
		EXPECT_TRUE( p->m_nChunkSize == 1 || ( p->m_nChunkSize == 4 && nSlot >= 12 && nSlot <= 17 ) ) << nSlot;
	}
	EXPECT_EQ( GetGLMTexFormatDesc( 30 ), nullptr );
	EXPECT_EQ( GetGLMTexFormatDesc( -1 ), nullptr );
}
} // namespace

namespace
{
// The table is shared by the context's users: concurrent look-ups of a few keys make one
// layout per key and count every reference.
TEST( GLMTexLayout, ConcurrentLookupsShareLayouts )
{
	GLMTexLayoutTable table;
	// The key count is odd on purpose of the parity below: a key comes round every 5 rounds, so
	// its visits alternate between even and odd rounds.
	constexpr int THREADS = 8, ROUNDS = 500, KEYS = 5;
	std::vector<std::thread> threads;
	std::vector<std::vector<GLMTexLayout *>> seen( THREADS );
	for ( int t = 0; t < THREADS; ++t )
	{
		threads.emplace_back( [&table, &seen, t] {
			for ( int r = 0; r < ROUNDS; ++r )
			{
				// Widths run through 4, 8, 16, 32 and 64, one for each key.
				GLMTexLayout *p = table.NewLayoutRef( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888, kGLMTexMipped, 4 << ( r % KEYS ), 4, 1, 1 ) );
				// No lock is needed: the outer vector has its full size before the threads start,
				// and each thread appends only to its own element.
				seen[t].push_back( p );
				if ( r % 2 )
					table.DelLayoutRef( p );
			}
		} );
	}
	for ( std::thread &t : threads )
		t.join();
	for ( int k = 0; k < KEYS; ++k )
	{
		// The first five rounds visit keys 0 to 4 in order, so entry k of a thread's list belongs
		// to key k.
		GLMTexLayout *p = seen[0][k];
		for ( int t = 0; t < THREADS; ++t )
			EXPECT_EQ( seen[t][k], p );
		// Every thread kept the references of its even rounds.
		uint32_t nEven = 0;
		for ( int r = 0; r < ROUNDS; ++r )
			nEven += ( r % KEYS == k && r % 2 == 0 ) ? 1 : 0;
		// A key is visited 100 times per thread, 50 of them in even rounds, so eight threads leave
		// 400 references. A lost update in the counter would make the number differ.
		EXPECT_EQ( p->m_nRefCount, nEven * THREADS );
	}
}
} // namespace
