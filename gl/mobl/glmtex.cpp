/*
 * Turns texture descriptions into shared memory layouts and manages the GL textures built on them.
 * GLMTexLayoutTable maps a key to one counted layout that lists the size and offset of each face
 * and mip level, and CGLMTex uses those offsets for its backing copy in system memory. Lock hands
 * out a pointer into that copy, and Unlock sends the box to GL through WriteTexels; for a render
 * target, Lock first reads the texels back from GL. AllocateGLStorage must create the GL texture
 * before texels can reach it. Uploads borrow texture unit 0 of the context and bind its former
 * texture again afterwards.
 */
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmtex.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/mobl/glentrypoints_internal.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmdebug.h"
#include "gl/mobl/glmfbo.h"
#include "gl/mobl/glmformats.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin1/convar.h"
#include "plin1/fatalerror.h"
#include "rendercore/rendersystemlog.h"

// With 0, a write to a slice of a mutable texture specifies the whole slice again instead of
// updating only the locked box.
ConVar gl_enabletexsubimage( "gl_enabletexsubimage", "1", 0 );
// Read once in the CGLMTex constructor, so a change affects only textures created later.
ConVar gl_texclientstorage( "gl_texclientstorage", "1", 0 );
ConVar gl_texmsaalog( "gl_texmsaalog", "0", 0 );
ConVar gl_rt_forcergba( "gl_rt_forcergba", "1", 0 );
// Matters only while gl_minimize_all_tex is 0, because either variable is enough for a render
// target.
ConVar gl_minimize_rt_tex( "gl_minimize_rt_tex", "0", 0 );
ConVar gl_minimize_all_tex( "gl_minimize_all_tex", "1", 0 );
ConVar gl_minimize_tex_log( "gl_minimize_tex_log", "0", 0 );

#ifndef GL_TEXTURE_MINIMIZE_STORAGE_APPLE
#define GL_TEXTURE_MINIMIZE_STORAGE_APPLE 0x85B6
#endif

namespace
{
// The identity swizzle: each channel is read from its own component.
#define ID GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA
// Indexed by format slot, and the second value of each row repeats its position, so rows must keep
// their order. After the name and number come the linear and sRGB internal formats (0 where there
// is no sRGB form), the data format and type, the swizzle, the side of a block in texels and the
// bytes per block. "_DXT1" ends in 4, 8: a 16x16 image is 4 * 4 blocks of 8 bytes, 128 bytes in
// all.
const GLMTexFormatDesc s_FormatDescs[GLM_FORMAT_SLOT_COUNT] = {
	{ "_D16", 0, GL_DEPTH_COMPONENT16, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, { ID }, 1, 2 },
	{ "_D24S8", 1, GL_DEPTH24_STENCIL8, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, { ID }, 1, 4 },
	{ "_D32", 2, GL_DEPTH_COMPONENT32, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, { ID }, 1, 4 },
	{ "_A8B8G8R8", 3, GL_RGBA8, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, { ID }, 1, 4 },
	{ "_A8B8G8R8_SRGB", 4, GL_SRGB8_ALPHA8, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, { ID }, 1, 4 },
	{ "_A8B8G8R8_SNORM", 5, GL_RGBA8_SNORM, 0, GL_RGBA, GL_BYTE, { ID }, 1, 4 },
	{ "_A8R8G8B8", 6, GL_RGBA8, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, { ID }, 1, 4 },
	{ "_A8R8G8B8_SRGB", 7, GL_SRGB8_ALPHA8, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, { ID }, 1, 4 },
	{ "_X8R8G8B8", 8, GL_RGB8, GL_SRGB8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, { ID }, 1, 4 },
	{ "_X8R8G8B8_SRGB", 9, GL_SRGB8, GL_SRGB8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, { ID }, 1, 4 },
	{ "_L8", 10, GL_R8, 0, GL_RED, GL_UNSIGNED_BYTE, { GL_RED, GL_RED, GL_RED, GL_ONE }, 1, 1 },
	{ "_A8", 11, GL_R8, 0, GL_RED, GL_UNSIGNED_BYTE, { GL_ZERO, GL_ZERO, GL_ZERO, GL_RED }, 1, 1 },
	{ "_DXT1", 12, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, GL_RGB, GL_UNSIGNED_BYTE, { ID }, 4, 8 },
	{ "_DXT1A", 13, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, GL_RGBA, GL_UNSIGNED_BYTE, { ID }, 4, 8 },
	{ "_DXT3", 14, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, GL_RGBA, GL_UNSIGNED_BYTE, { ID }, 4, 16 },
	{ "_DXT5", 15, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, GL_RGBA, GL_UNSIGNED_BYTE, { ID }, 4, 16 },
	{ "_RGTC2", 16, GL_COMPRESSED_RG_RGTC2, 0, GL_RG, GL_UNSIGNED_BYTE, { ID }, 4, 16 },
	{ "_RGTC1", 17, GL_COMPRESSED_RED_RGTC1, 0, GL_RED, GL_UNSIGNED_BYTE, { ID }, 4, 8 },
	{ "_R16F", 18, GL_R16F, 0, GL_RED, GL_HALF_FLOAT, { ID }, 1, 2 },
	{ "_RG16F", 19, GL_RG16F, 0, GL_RG, GL_HALF_FLOAT, { ID }, 1, 4 },
	{ "_A16B16G16R16F", 20, GL_RGBA16F, 0, GL_RGBA, GL_HALF_FLOAT, { ID }, 1, 8 },
	{ "_R16", 21, GL_R16, 0, GL_RED, GL_UNSIGNED_SHORT, { ID }, 1, 2 },
	{ "_RG16", 22, GL_RG16, 0, GL_RG, GL_UNSIGNED_SHORT, { ID }, 1, 4 },
	{ "_A16B16G16R16", 23, GL_RGBA16, 0, GL_RGBA, GL_UNSIGNED_SHORT, { ID }, 1, 8 },
	{ "_R32F", 24, GL_R32F, 0, GL_RED, GL_FLOAT, { ID }, 1, 4 },
	{ "_RG32F", 25, GL_RG32F, 0, GL_RG, GL_FLOAT, { ID }, 1, 8 },
	{ "_RGB32F", 26, GL_RGB32F, 0, GL_RGB, GL_FLOAT, { ID }, 1, 12 },
	{ "_RGBA32F", 27, GL_RGBA32F, 0, GL_RGBA, GL_FLOAT, { ID }, 1, 16 },
	{ "_V8U8", 28, GL_RG8_SNORM, 0, GL_RG, GL_BYTE, { GL_RED, GL_GREEN, GL_ONE, GL_ONE }, 1, 2 },
	{ "_RGBA1010102", 29, GL_RGB10_A2, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, { ID }, 1, 4 },
};
#undef ID

const char *TargetLabel( uint32_t nTarget )
{
	switch ( nTarget )
	{
	case GL_TEXTURE_2D: return "2D  ";
	case GL_TEXTURE_3D: return "3D  ";
	case GL_TEXTURE_CUBE_MAP: return "CUBE";
	case GL_TEXTURE_2D_ARRAY: return "2DArray";
	case GL_TEXTURE_CUBE_MAP_ARRAY: return "CUBEArray";
	default: return "?";
	}
}

// Gives a small dense number for each known target, with 6 for any other.
uint32_t TargetIndex( uint32_t nTarget )
{
	switch ( nTarget )
	{
	case GL_TEXTURE_2D: return 0;
	case GL_TEXTURE_CUBE_MAP: return 1;
	case GL_TEXTURE_3D: return 2;
	case GL_TEXTURE_2D_MULTISAMPLE: return 3;
	case GL_TEXTURE_CUBE_MAP_ARRAY: return 4;
	case GL_TEXTURE_2D_ARRAY: return 5;
	default: return 6;
	}
}

bool IsArrayTarget( uint32_t nTarget )
{
	return nTarget == GL_TEXTURE_2D_ARRAY || nTarget == GL_TEXTURE_CUBE_MAP_ARRAY;
}

// Rounds up, so a partly covered block counts as a whole one: 5 texels in blocks of 4 give (5 + 3)
// / 4 = 2. The sides passed in stem from positive 32-bit signed values, so the sum does not wrap.
uint32_t CeilDiv( uint32_t n, uint32_t d )
{
	return ( n + d - 1 ) / d;
}

// The one read-back entry point the table lacks, looked up through the table's own look-up.
void ReadPixels( GLint x, GLint y, GLsizei w, GLsizei h, GLenum nFormat, GLenum nType, void *pData )
{
	// If the look-up finds nothing, the call is skipped and the destination keeps the bytes it
	// had.
	auto pfn = reinterpret_cast<decltype( &::glReadPixels )>( LookupGLProcAddress( "glReadPixels" ) );
	if ( pfn )
		pfn( x, y, w, h, nFormat, nType, pData );
}
} // namespace

// Returns null for a slot outside the table, which is how NewLayoutRef notices an image format
// without a GL counterpart.
const GLMTexFormatDesc *GetGLMTexFormatDesc( int nSlot )
{
	return nSlot >= 0 && nSlot < GLM_FORMAT_SLOT_COUNT ? &s_FormatDescs[nSlot] : nullptr;
}

// Orders keys field by field, the first difference deciding. Two keys count as equal only when
// every field listed here matches, so a field added to the key must be added here too, or
// different textures would share one layout.
bool GLMTexLayoutKeyLess( const GLMTexLayoutKey &a, const GLMTexLayoutKey &b )
{
#define GLM_KEY_FIELD( f ) \
	if ( a.f != b.f )      \
		return a.f < b.f;
	GLM_KEY_FIELD( m_nTexGLTarget )
	GLM_KEY_FIELD( m_nTexFormat )
	GLM_KEY_FIELD( m_nTexFlags )
	GLM_KEY_FIELD( m_nTexSamples )
	GLM_KEY_FIELD( m_nXSize )
	GLM_KEY_FIELD( m_nYSize )
	GLM_KEY_FIELD( m_nZSize )
	GLM_KEY_FIELD( m_nNumLevels )
#undef GLM_KEY_FIELD
	return false;
}

//-----------------------------------------------------------------------------
// Layout table
//-----------------------------------------------------------------------------

GLMTexLayoutTable::GLMTexLayoutTable() : m_Layouts( 0, 64, EntryLess ) {}

// This is where layouts are freed, whatever their count. Textures must be gone by then, since a
// texture's destructor still passes its layout to DelLayoutRef. The summary came from strdup and
// so goes to free, while the slices and the layout came from new.
GLMTexLayoutTable::~GLMTexLayoutTable()
{
	for ( uint16_t i = m_Layouts.FirstInorder(); i != m_Layouts.InvalidIndex(); i = m_Layouts.NextInorder( i ) )
	{
		GLMTexLayout *pLayout = m_Layouts[i].m_pLayout;
		free( pLayout->m_pLayoutSummary );
		delete[] pLayout->m_pSlices;
		delete pLayout;
	}
	m_Layouts.RemoveAll();
}

// Returns the layout for a key with one reference added, building it on first use. The result is
// null for a side below 1 or for storage beyond 32-bit offsets, and an unknown image format is
// fatal. The lock covers both the search and the insertion, so two threads cannot add the same key
// twice.
GLMTexLayout *GLMTexLayoutTable::NewLayoutRef( const GLMTexLayoutKey &keyIn )
{
	CAutoLockT<CThreadFastMutex> lock( m_Mutex );

	const int nSlot = GLFormatSlotForImageFormat( ImageFormat( keyIn.m_nTexFormat ) );
	const GLMTexFormatDesc *pFormat = GetGLMTexFormatDesc( nSlot );
	if ( !pFormat )
		Plin1_Fatal( LOG_RENDERSYSTEM, "GLMTexLayoutTable: image format %d has no GL format", keyIn.m_nTexFormat );

	GLMTexLayoutKey key = keyIn;
	// A texture that is not renderable is stored in the sRGB form of its format where one exists;
	// for example "_A8B8G8R8" becomes GL_SRGB8_ALPHA8. The flag has to be set before the search,
	// because layouts are filed under the adjusted key.
	if ( pFormat->m_nGLIntFormatSRGB != 0 && !( key.m_nTexFlags & ( kGLMTexRenderable | kGLMTexSRGB ) ) )
		key.m_nTexFlags |= kGLMTexSRGB;

	Entry_t search{ key, nullptr };
	const uint16_t nFound = m_Layouts.Find( search );
	if ( nFound != m_Layouts.InvalidIndex() )
	{
		GLMTexLayout *pLayout = m_Layouts[nFound].m_pLayout;
		// A layout whose count had dropped to 0 is still in the table and comes back into use
		// here.
		++pLayout->m_nRefCount;
		return pLayout;
	}

	// This can wait until after the search, because a refused key is never inserted and so cannot
	// be found.
	if ( key.m_nXSize < 1 || key.m_nYSize < 1 || key.m_nZSize < 1 )
	{
		Log_Error( LOG_RENDERSYSTEM, "GLMTexLayoutTable: refused a texture of %dx%dx%d\n", key.m_nXSize, key.m_nYSize, key.m_nZSize );
		return nullptr;
	}

	const bool bArray = IsArrayTarget( key.m_nTexGLTarget );
	uint32_t nMipCount = 1;
	if ( key.m_nTexFlags & kGLMTexMipped )
	{
		// The longest side decides the number of levels: 256x64 halves from 256 down to 1 and
		// gives 9. The Z size of an array is its layer count, which does not shrink from level to
		// level, so it is left out.
		int32_t nLargest = key.m_nXSize > key.m_nYSize ? key.m_nXSize : key.m_nYSize;
		if ( !bArray && key.m_nZSize > nLargest )
			nLargest = key.m_nZSize;
		nMipCount = 0;
		for ( uint32_t m = uint32_t( nLargest ); m >= 1; m >>= 1 )
			++nMipCount;
	}
	// Only a plain cube map has a slice for each face. A cube array keeps its faces among the
	// layers of a single slice per level.
	const uint32_t nFaceCount = key.m_nTexGLTarget == GL_TEXTURE_CUBE_MAP ? 6 : 1;
	const uint32_t nSliceCount = nMipCount * nFaceCount;

	// Sizes and offsets in 64 bits: the storage must fit the 32-bit offsets of the slices.
	GLMTexLayoutSlice *pSlices = new GLMTexLayoutSlice[nSliceCount];
	uint64_t nTotal = 0;
	for ( uint32_t m = 0; m < nMipCount; ++m )
	{
		for ( uint32_t f = 0; f < nFaceCount; ++f )
		{
			// Slices run through all faces of a level before the next level: in a cube map, mip 2
			// face 3 is slice 2 * 6 + 3 = 15. Lock and WriteTexels compute the same index and must
			// change together with this.
			GLMTexLayoutSlice &slice = pSlices[m * nFaceCount + f];
			const uint32_t w = uint32_t( key.m_nXSize ) >> m, h = uint32_t( key.m_nYSize ) >> m, d = uint32_t( key.m_nZSize ) >> m;
			// A short side stays at 1 while the longer one goes on shrinking: 8x2 at level 2 is
			// 2x1, not 2x0.
			slice.m_nXSize = w > 1 ? w : 1;
			slice.m_nYSize = h > 1 ? h : 1;
			slice.m_nZSize = bArray ? uint32_t( key.m_nZSize ) : ( d > 1 ? d : 1 );
			const uint32_t nBlock = pFormat->m_nChunkSize;
			// Sides up to 2^31 can wrap even 64 bits (2^30 x 2^30 x 16 bytes is 2^64).
			uint64_t nSize = 0;
			const uint64_t nBlocksX = CeilDiv( slice.m_nXSize, nBlock ), nBlocksY = CeilDiv( slice.m_nYSize, nBlock );
			const bool bWraps = __builtin_mul_overflow( nBlocksX, nBlocksY, &nSize ) ||
								__builtin_mul_overflow( nSize, pFormat->m_nBytesPerSquareChunk, &nSize ) ||
								__builtin_mul_overflow( nSize, slice.m_nZSize, &nSize );
			if ( bWraps || nTotal + nSize > 0xFFFFFFFFull )
			{
				Log_Error( LOG_RENDERSYSTEM, "GLMTexLayoutTable: a %s texture of %dx%dx%d needs more than 4 GiB of storage\n",
					pFormat->m_pFormatSummary, key.m_nXSize, key.m_nYSize, key.m_nZSize );
				delete[] pSlices;
				return nullptr;
			}
			slice.m_nStorageOffset = uint32_t( nTotal );
			slice.m_nStorageSize = uint32_t( nSize );
			// Each slice starts on a multiple of 16. A mipped 16x16 "_DXT1" texture has slices of
			// 128, 32, 8, 8 and 8 bytes at offsets 0, 128, 160, 176 and 192, and a total of 208.
			nTotal = ( nTotal + nSize + 15 ) & ~uint64_t( 15 );
		}
	}
	// The check in the loop sees the size before rounding. A last slice ending at 0xFFFFFFF8
	// passes there, but rounds up to 0x100000000, which would become 0 in the 32-bit total.
	if ( nTotal > 0xFFFFFFFFull )
	{
		Log_Error( LOG_RENDERSYSTEM, "GLMTexLayoutTable: a %s texture of %dx%dx%d needs more than 4 GiB of storage\n",
			pFormat->m_pFormatSummary, key.m_nXSize, key.m_nYSize, key.m_nZSize );
		delete[] pSlices;
		return nullptr;
	}

	GLMTexLayout *pLayout = new GLMTexLayout{};
	pLayout->m_Key = key;
	pLayout->m_nRefCount = 1;
	pLayout->m_pFormat = pFormat;
	pLayout->m_nMipCount = nMipCount;
	pLayout->m_nFaceCount = nFaceCount;
	pLayout->m_nSliceCount = nSliceCount;
	pLayout->m_nStorageTotalSize = uint32_t( nTotal );
	pLayout->m_pSlices = pSlices;

	char szSummary[1024];
	K_snprintf( szSummary, sizeof( szSummary ), "[%s %s %dx%dx%d mips=%d slices=%d flags=%02llX%s]", TargetLabel( key.m_nTexGLTarget ),
		pFormat->m_pFormatSummary, key.m_nXSize, key.m_nYSize, key.m_nZSize, int( nMipCount ), int( nSliceCount ),
		static_cast<unsigned long long>( key.m_nTexFlags ), ( key.m_nTexFlags & kGLMTexSRGB ) ? " SRGB" : "" );
	// The layout owns this copy. Error messages and DumpStats print it to identify the texture.
	pLayout->m_pLayoutSummary = strdup( szSummary );

	m_Layouts.Insert( Entry_t{ key, pLayout } );
	return pLayout;
}

// Only lowers the count. The layout stays in the table at 0, ready for the next texture with the
// same key, until the table itself is destroyed. The pointer is compared as well as the key, so a
// layout belonging to another table is caught.
void GLMTexLayoutTable::DelLayoutRef( GLMTexLayout *pLayout )
{
	CAutoLockT<CThreadFastMutex> lock( m_Mutex );
	const uint16_t nFound = m_Layouts.Find( Entry_t{ pLayout->m_Key, nullptr } );
	if ( nFound == m_Layouts.InvalidIndex() || m_Layouts[nFound].m_pLayout != pLayout )
		Plin1_Fatal( LOG_RENDERSYSTEM, "GLMTexLayoutTable::DelLayoutRef: the layout is not in the table" );
	--pLayout->m_nRefCount;
}

void GLMTexLayoutTable::DumpStats()
{
	CAutoLockT<CThreadFastMutex> lock( m_Mutex );
	// Walks the storage slots rather than the sorted order, so unused slots have to be stepped
	// over.
	for ( int i = 0; i < m_Layouts.NumAllocated(); ++i )
	{
		if ( !m_Layouts.IsValidIndex( uint16_t( i ) ) )
			continue;
		const GLMTexLayout *pLayout = m_Layouts[uint16_t( i )].m_pLayout;
		printf( "\n%05d instances %08d bytes  %08d totbytes  %s", int( pLayout->m_nRefCount ), int( pLayout->m_nStorageTotalSize ),
			int( pLayout->m_nRefCount * pLayout->m_nStorageTotalSize ), pLayout->m_pLayoutSummary );
	}
}

//-----------------------------------------------------------------------------
// Textures
//-----------------------------------------------------------------------------

CGLMTex::CGLMTex( GLMContext *pContext, GLMTexLayout *pLayout, const char *pszDebugName )
	: m_nRefCount( 1 ),
	  m_nTexName( 0 ),
	  m_nTexGLTarget( pLayout->m_Key.m_nTexGLTarget ),
	  m_nTexTargetIndex( TargetIndex( pLayout->m_Key.m_nTexGLTarget ) ),
	  m_pLayout( pLayout ),
	  m_nLastResolvedDrawSerial( pContext->GetDrawSerial() ),
	  m_nMipCount( pLayout->m_nMipCount ),
	  m_pContext( pContext ),
	  m_nRBOName( 0 ),
	  m_nRTAttachCount( 0 ),
	  m_pBacking( nullptr ),
	  m_pszDebugName( pszDebugName ? strdup( pszDebugName ) : nullptr ),
	  m_bClientStorage( gl_texclientstorage.GetInt() != 0 ),
	  m_bPreloaded( false ),
	  m_bImmutable( false ),
	  m_nRestrictedMipLevel( -1 ), m_pBlitReadFBO( nullptr ), m_pBlitDrawFBO( nullptr )
{
	// One byte per slice, in which bit 0 is set once glTexImage has specified that slice. Until
	// then WriteTexels may not send a sub-image, as GL has no level to update. The constructor
	// makes no GL object; that is left to AllocateGLStorage.
	m_SliceFlags.SetCount( int( pLayout->m_nSliceCount ) );
	for ( int i = 0; i < m_SliceFlags.Count(); ++i )
		m_SliceFlags[i] = 0;
}

// The context is told first, while the GL names and the layout still exist. The two blit
// framebuffers go next, before the texture and renderbuffer names they may refer to. The layout
// reference comes after all of these, and its table must still be alive.
CGLMTex::~CGLMTex()
{
	m_pContext->DelTex( this );
	m_pContext->DelFBO( m_pBlitReadFBO );
	m_pContext->DelFBO( m_pBlitDrawFBO );
	m_pBlitReadFBO = m_pBlitDrawFBO = nullptr;
	GLEntryPoints_t *pGL = GLMGL();
	if ( m_nRBOName )
		pGL->glDeleteRenderbuffers( 1, &m_nRBOName );
	if ( m_nTexName )
		pGL->glDeleteTextures( 1, &m_nTexName );
	m_pContext->GetTexLayoutTable()->DelLayoutRef( m_pLayout );
	free( m_pBacking );
	free( m_pszDebugName );
	m_pBacking = nullptr;
	m_pszDebugName = nullptr;
}

int CGLMTex::Release()
{
	// The local copy of the count outlives the object. If DoDeleteOnFinalRelease refuses, the
	// object stays in memory with a count of 0.
	const int n = CRefMT::Decrement( &m_nRefCount );
	if ( n == 0 && DoDeleteOnFinalRelease() )
		delete this;
	return n;
}

// The texture is clean only while the context's draw serial equals the one recorded here, so any
// advance of the serial makes it dirty without touching the texture.
bool CGLMTex::IsRBODirty() const
{
	return m_nLastResolvedDrawSerial != m_pContext->GetDrawSerial();
}

void CGLMTex::ForceRBOClean()
{
	m_nLastResolvedDrawSerial = m_pContext->GetDrawSerial();
}

void CGLMTex::ForceRBODirty()
{
	// Any value other than the current serial would do; one less is simply certain to differ.
	m_nLastResolvedDrawSerial = m_pContext->GetDrawSerial() - 1;
}

// Storage and compressed uploads both take their format from here, which keeps them in agreement:
// GL rejects a compressed sub-image whose format differs from the texture's.
uint32_t CGLMTex::InternalFormat() const
{
	const GLMTexFormatDesc *pFormat = m_pLayout->m_pFormat;
	return ( m_pLayout->m_Key.m_nTexFlags & kGLMTexSRGB ) ? pFormat->m_nGLIntFormatSRGB : pFormat->m_nGLIntFormat;
}

// Replaces the whole copy with zeroed bytes covering all slices, so pointers given out by an
// earlier Lock are no longer valid. At least one byte is requested, because calloc may return null
// for a size of 0 and that would look like a lack of memory.
void CGLMTex::AllocBackingCopy()
{
	free( m_pBacking );
	m_pBacking = static_cast<uint8_t *>( calloc( 1, m_pLayout->m_nStorageTotalSize ? m_pLayout->m_nStorageTotalSize : 1 ) );
	if ( !m_pBacking )
		Plin1_Fatal( LOG_RENDERSYSTEM, "Out of memory for the %u texel bytes of %s", m_pLayout->m_nStorageTotalSize,
			m_pLayout->m_pLayoutSummary );
}

// Creates the GL names, sets the fixed texture parameters and gives each level its storage.
// Textures that are not render targets also get their backing copy here. With immutable textures
// in use, the storage is allocated in one call and no texels are sent.
void CGLMTex::AllocateGLStorage()
{
	GLEntryPoints_t *pGL = GLMGL();
	const GLMTexLayoutKey &key = m_pLayout->m_Key;
	const GLMTexFormatDesc *pFormat = m_pLayout->m_pFormat;
	const bool bRenderTarget = ( key.m_nTexFlags & kGLMTexRenderable ) != 0;

	pGL->glGenTextures( 1, &m_nTexName );
	// True only when the renderable flag is set and the sampleable one is not. Such a target gets
	// a renderbuffer in addition to its texture name.
	if ( ( key.m_nTexFlags & ( kGLMTexRenderable | kGLMTexSampleableRT ) ) == kGLMTexRenderable )
	{
		pGL->glGenRenderbuffers( 1, &m_nRBOName );
		pGL->glBindRenderbuffer( GL_RENDERBUFFER, m_nRBOName );
		if ( key.m_nTexFlags & kGLMTexMultisampled )
		{
			// GL refuses more samples than its maximum, so a request for 16 where the limit is 8
			// is lowered to 8.
			int64_t nSamples = int64_t( key.m_nTexSamples );
			if ( nSamples > m_pContext->GetCaps().m_nMaxSamples )
				nSamples = m_pContext->GetCaps().m_nMaxSamples;
			pGL->glRenderbufferStorageMultisample( GL_RENDERBUFFER, GLsizei( nSamples ), pFormat->m_nGLIntFormat, key.m_nXSize,
				key.m_nYSize );
			if ( gl_texmsaalog.GetInt() )
			{
				GLMPrintf( "\n == MSAA Tex %p %s : MSAA RBO is intformat %s (%x)", static_cast<void *>( this ),
					m_pszDebugName ? m_pszDebugName : "", GLMDecode( GLM_DECODE_GL_ENUM, pFormat->m_nGLIntFormat ),
					pFormat->m_nGLIntFormat );
			}
		}
		else
		{
			pGL->glRenderbufferStorage( GL_RENDERBUFFER, pFormat->m_nGLIntFormat, key.m_nXSize, key.m_nYSize );
		}
		pGL->glBindRenderbuffer( GL_RENDERBUFFER, 0 );
	}

	// A render target has its texels in GL and gets a copy in system memory only if it is locked.
	// Client storage relies on such a copy staying in place, so it is turned off for these
	// textures.
	if ( !bRenderTarget )
		AllocBackingCopy();
	else
		m_bClientStorage = false;

	// Unit 0 is borrowed for the calls below. Both ways out of the method bind the saved texture
	// again.
	CGLMTex *pSaved = m_pContext->m_TexUnits[0].m_pBoundTex;
	m_pContext->BindTexToUnit( this, 0 );

	// Multisample textures have one level and take no sampler state, so GL would reject parameters
	// such as the sRGB decode mode.
	if ( m_nTexGLTarget != GL_TEXTURE_2D_MULTISAMPLE )
	{
		pGL->glTexParameteri( m_nTexGLTarget, GL_TEXTURE_BASE_LEVEL, 0 );
		// GL assumes a long chain of levels by default and treats a texture lacking them as
		// incomplete, so the range is cut to the levels named in the key.
		pGL->glTexParameteri( m_nTexGLTarget, GL_TEXTURE_MAX_LEVEL, key.m_nNumLevels - 1 );
		static const GLenum s_SwizzleNames[4] = { GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B, GL_TEXTURE_SWIZZLE_A };
		// The swizzle lets one-channel storage stand in for older formats: "_L8" is sampled as (r,
		// r, r, 1) and "_A8" as (0, 0, 0, r).
		for ( int i = 0; i < 4; ++i )
			pGL->glTexParameteri( m_nTexGLTarget, s_SwizzleNames[i], GLint( pFormat->m_Swizzle[i] ) );

		const bool bMipped = ( key.m_nTexFlags & kGLMTexMipped ) != 0;
		const bool bMinimize = bRenderTarget ? ( ( gl_minimize_all_tex.GetInt() || gl_minimize_rt_tex.GetInt() ) && !bMipped )
											 : ( gl_minimize_all_tex.GetInt() && !bMipped );
		if ( bMinimize )
		{
			if ( gl_minimize_tex_log.GetInt() )
				GLMPrintf( "\n minimizing storage for tex '%s' [%s] ", m_pszDebugName ? m_pszDebugName : "-", m_pLayout->m_pLayoutSummary );
			if ( pGL->m_bHave_GL_APPLE_texture_range )
				pGL->glTexParameteri( m_nTexGLTarget, GL_TEXTURE_MINIMIZE_STORAGE_APPLE, 1 );
		}
		// Decoding starts switched off, so texels in sRGB storage are sampled as the raw values
		// that were uploaded. This is what lets NewLayoutRef choose sRGB storage for textures that
		// did not ask for it.
		pGL->glTexParameteri( m_nTexGLTarget, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT );
	}

	const GLenum nIntFormat = InternalFormat();
	if ( m_pContext->m_bUseImmutableTextures )
	{
		const GLMTexLayoutSlice &slice0 = m_pLayout->m_pSlices[0];
		bool bDone = true;
		switch ( m_nTexGLTarget )
		{
		case GL_TEXTURE_2D:
		case GL_TEXTURE_CUBE_MAP:
			// For a cube map this one call allocates all six faces.
			pGL->glTexStorage2D( m_nTexGLTarget, GLsizei( m_pLayout->m_nMipCount ), nIntFormat, GLsizei( slice0.m_nXSize ),
				GLsizei( slice0.m_nYSize ) );
			break;
		case GL_TEXTURE_3D:
		case GL_TEXTURE_2D_ARRAY:
		case GL_TEXTURE_CUBE_MAP_ARRAY:
			pGL->glTexStorage3D( m_nTexGLTarget, GLsizei( m_pLayout->m_nMipCount ), nIntFormat, GLsizei( slice0.m_nXSize ),
				GLsizei( slice0.m_nYSize ), GLsizei( slice0.m_nZSize ) );
			break;
		case GL_TEXTURE_2D_MULTISAMPLE:
			// Multisample storage depends on an extension of its own. Without it the texture takes
			// the mutable path below.
			bDone = pGL->m_bHave_GL_ARB_texture_storage_multisample;
			if ( bDone )
				pGL->glTexStorage2DMultisample( m_nTexGLTarget, GLsizei( key.m_nTexSamples ), nIntFormat, GLsizei( slice0.m_nXSize ),
					GLsizei( slice0.m_nYSize ), GL_TRUE );
			break;
		default:
			bDone = false;
			break;
		}
		if ( bDone )
		{
			// GL forbids glTexImage calls on immutable storage, and this flag makes WriteTexels
			// choose sub-images instead.
			m_bImmutable = true;
			m_pContext->BindTexToUnit( pSaved, 0 );
			return;
		}
	}

	// On the mutable path each face and level is specified separately. Ordinary textures send
	// their zeroed backing copy, while render targets pass no data and start with undefined
	// contents.
	for ( uint32_t f = 0; f < m_pLayout->m_nFaceCount; ++f )
	{
		for ( uint32_t m = 0; m < m_pLayout->m_nMipCount; ++m )
		{
			GLMTexLockParams params{};
			params.m_pTex = this;
			params.m_nFace = f;
			params.m_nMip = m;
			WriteTexels( params, true, bRenderTarget );
		}
	}
	m_pContext->BindTexToUnit( pSaved, 0 );
}

// Gives the pitches of a slice and the byte offset of a box corner from the start of that slice,
// all counted in blocks. In a 16x16 "_DXT1" slice a row of blocks takes 4 * 8 = 32 bytes and a
// layer 128, so the corner at 4,8 lies at 2 * 32 + 1 * 8 = 72.
void CGLMTex::CalcTexelDataOffsetAndStrides( int nSlice, int x, int y, int z, uint32_t *pnOffset, int *pnRowPitch,
	int *pnSlicePitch ) const
{
	const GLMTexLayoutSlice &slice = m_pLayout->m_pSlices[nSlice];
	const GLMTexFormatDesc *pFormat = m_pLayout->m_pFormat;
	const uint32_t nBlock = pFormat->m_nChunkSize, nBytes = pFormat->m_nBytesPerSquareChunk;
	// A block is the smallest unit that can be addressed, so a corner inside one has no byte
	// offset of its own.
	if ( nBlock > 1 && ( uint32_t( x ) % nBlock || uint32_t( y ) % nBlock ) )
	{
		Plin1_Fatal( LOG_RENDERSYSTEM, "CGLMTex::Lock: a box at %d,%d does not start on a block of %s", x, y,
			m_pLayout->m_pLayoutSummary );
	}
	// The slice fits the 32-bit storage (checked by the layout), so the pitches and the
	// offset of a box inside it do too.
	const uint64_t nRowPitch = uint64_t( CeilDiv( slice.m_nXSize, nBlock ) ) * nBytes;
	const uint64_t nSlicePitch = uint64_t( CeilDiv( slice.m_nYSize, nBlock ) ) * nRowPitch;
	const uint64_t nOffset = uint64_t( z ) * nSlicePitch + uint64_t( uint32_t( y ) / nBlock ) * nRowPitch + uint64_t( uint32_t( x ) / nBlock ) * nBytes;
	*pnOffset = uint32_t( nOffset );
	*pnRowPitch = int( nRowPitch );
	*pnSlicePitch = int( nSlicePitch );
}

// Returns a pointer to the first texel of the box inside the backing copy, with the slice's
// pitches. The pointer lasts only as long as that copy. The slice number and offsets are written
// into the parameters, so the same structure must be passed to Unlock.
void CGLMTex::Lock( GLMTexLockParams *pParams, uint8_t **ppData, int *pnRowPitch, int *pnSlicePitch )
{
	if ( pParams->m_nFace >= m_pLayout->m_nFaceCount || pParams->m_nMip >= m_pLayout->m_nMipCount )
	{
		Plin1_Fatal( LOG_RENDERSYSTEM, "CGLMTex::Lock: face %u mip %u is not in %s", pParams->m_nFace, pParams->m_nMip,
			m_pLayout->m_pLayoutSummary );
	}
	const uint32_t nSlice = pParams->m_nMip * m_pLayout->m_nFaceCount + pParams->m_nFace;
	const GLMTexLayoutSlice &slice = m_pLayout->m_pSlices[nSlice];
	const GLMTexLockParams &p = *pParams;
	// The maxima are exclusive: a full box on a slice 16 wide runs from 0 to 16, and an empty box
	// with equal ends is allowed. The maxima are widened to 64 bits because the slice sizes are
	// unsigned.
	const bool bInside = p.m_nXMin >= 0 && p.m_nXMin <= p.m_nXMax && int64_t( p.m_nXMax ) <= slice.m_nXSize && p.m_nYMin >= 0 &&
						 p.m_nYMin <= p.m_nYMax && int64_t( p.m_nYMax ) <= slice.m_nYSize && p.m_nZMin >= 0 && p.m_nZMin <= p.m_nZMax &&
						 int64_t( p.m_nZMax ) <= slice.m_nZSize;
	if ( !bInside )
	{
		Plin1_Fatal( LOG_RENDERSYSTEM, "CGLMTex::Lock: box x %d..%d y %d..%d z %d..%d is not inside slice %u (%ux%ux%u) of %s",
			p.m_nXMin, p.m_nXMax, p.m_nYMin, p.m_nYMax, p.m_nZMin, p.m_nZMax, nSlice, slice.m_nXSize, slice.m_nYSize,
			slice.m_nZSize, m_pLayout->m_pLayoutSummary );
	}

	// A render target gets its copy at the first lock; a freed copy is made again rather
	// than handing out an offset from null.
	if ( !m_pBacking )
		AllocBackingCopy();

	pParams->m_nSlice = nSlice;
	pParams->m_nSliceStorageOffset = slice.m_nStorageOffset;
	uint32_t nOffset = 0;
	CalcTexelDataOffsetAndStrides( int( nSlice ), p.m_nXMin, p.m_nYMin, p.m_nZMin, &nOffset, pnRowPitch, pnSlicePitch );
	pParams->m_nBoxStartOffset = slice.m_nStorageOffset + nOffset;
	*ppData = m_pBacking + pParams->m_nBoxStartOffset;

	// This comes after the copy exists and the offsets are recorded, since ReadTexels uses both.
	// The texels are fetched even for a lock that means to overwrite them.
	if ( IsRenderTarget() )
		ReadTexels( *pParams );
}

void CGLMTex::ReadTexels( const GLMTexLockParams &params )
{
	GLEntryPoints_t *pGL = GLMGL();
	const GLMTexFormatDesc *pFormat = m_pLayout->m_pFormat;
	const GLMTexLayoutSlice &slice = m_pLayout->m_pSlices[params.m_nSlice];

	// A temporary framebuffer with just this face and level attached serves as the source, because
	// GL reads pixels from a framebuffer rather than from a texture.
	CGLMFBO *pFBO = m_pContext->NewFBO();
	GLMFBOTexAttachParams attach{};
	attach.m_pTex = this;
	attach.m_nFace = params.m_nFace;
	attach.m_nMip = params.m_nMip;
	attach.m_nZslice = 0;
	// Image format 1 is packed depth and stencil, 0 and 2 are depth alone, and all others are
	// colour.
	const int nIndex = pFormat->m_nImageFormat == 1 ? kAttDepthStencil : ( pFormat->m_nImageFormat == 0 || pFormat->m_nImageFormat == 2 ) ? kAttDepth : kAttColor0;
	pFBO->TexAttach( attach, nIndex, GL_FRAMEBUFFER );
	m_pContext->BindFramebuffer( pFBO, GL_READ_FRAMEBUFFER );
	pGL->glReadBuffer( GL_COLOR_ATTACHMENT0 );
	// The backing copy's rows are not padded: a row of 6 bytes under GL's default
	// alignment of 4 would land 8 bytes on and run past the slice.
	pGL->glPixelStorei( GL_PACK_ALIGNMENT, 1 );
	// The destination passed below is the start of the slice, and these values move it to the box.
	// With 4-byte texels, a width of 64 and a box at 8,2, GL skips 2 * 64 * 4 + 8 * 4 = 544 bytes,
	// which is where the pointer returned by Lock points.
	pGL->glPixelStorei( GL_PACK_ROW_LENGTH, GLint( slice.m_nXSize ) );
	pGL->glPixelStorei( GL_PACK_SKIP_PIXELS, params.m_nXMin );
	pGL->glPixelStorei( GL_PACK_SKIP_ROWS, params.m_nYMin );
	ReadPixels( params.m_nXMin, params.m_nYMin, params.m_nXMax - params.m_nXMin, params.m_nYMax - params.m_nYMin, pFormat->m_nGLDataFormat,
		pFormat->m_nGLDataType, m_pBacking + params.m_nSliceStorageOffset );
	// Pack state belongs to the whole context, so it goes back to GL's defaults before other code
	// reads pixels.
	pGL->glPixelStorei( GL_PACK_ROW_LENGTH, 0 );
	pGL->glPixelStorei( GL_PACK_SKIP_PIXELS, 0 );
	pGL->glPixelStorei( GL_PACK_SKIP_ROWS, 0 );
	pGL->glPixelStorei( GL_PACK_ALIGNMENT, 4 );
	m_pContext->DelFBO( pFBO );
	m_pContext->BindFramebuffer( nullptr, GL_FRAMEBUFFER );
	// The read replaced the framebuffer binding, so the context is told that its render targets
	// have to be bound again.
	m_pContext->MarkRenderTargetsDirty();
}

// Uploads the locked box unless the lock was read-only. Unlocking the last slice also asks the
// context to preload the texture, so a caller filling the slices in order triggers that once, when
// all are present: for a cube map with 9 levels this is slice 53. A render target is left out
// while m_nRTAttachCount is not 0.
void CGLMTex::Unlock( GLMTexLockParams *pParams )
{
	if ( !pParams->m_bReadOnly )
		WriteTexels( *pParams, false, false );
	if ( pParams->m_nSlice == m_pLayout->m_nSliceCount - 1 && ( !IsRenderTarget() || m_nRTAttachCount == 0 ) )
		m_pContext->PreloadTex( this, false );
}

// Sends texels from the backing copy to GL. A slice that is not yet specified goes up whole even
// when the box is small, which works because the copy holds the entire slice; later writes can
// send just the box. bWholeSlice overrides the box, and bNoData specifies the level without
// contents.
void CGLMTex::WriteTexels( const GLMTexLockParams &paramsIn, bool bWholeSlice, bool bNoData )
{
	GLEntryPoints_t *pGL = GLMGL();
	const GLMTexLayoutKey &key = m_pLayout->m_Key;
	const GLMTexFormatDesc *pFormat = m_pLayout->m_pFormat;
	const uint32_t nSlice = paramsIn.m_nMip * m_pLayout->m_nFaceCount + paramsIn.m_nFace;
	const GLMTexLayoutSlice &slice = m_pLayout->m_pSlices[nSlice];

	int xmin = paramsIn.m_nXMin, xmax = paramsIn.m_nXMax, ymin = paramsIn.m_nYMin, ymax = paramsIn.m_nYMax, zmin = paramsIn.m_nZMin,
		zmax = paramsIn.m_nZMax;
	if ( bWholeSlice )
	{
		xmin = ymin = zmin = 0;
		xmax = int( slice.m_nXSize );
		ymax = int( slice.m_nYSize );
		zmax = int( slice.m_nZSize );
	}
	CGLMTex *pSaved = m_pContext->m_TexUnits[0].m_pBoundTex;
	m_pContext->BindTexToUnit( this, 0 );

	const uint8_t *pData = ( m_pBacking && !bNoData ) ? m_pBacking + slice.m_nStorageOffset : nullptr;
	bool bSubImage = false;
	// Cube maps are not in this list, so a mutable cube face is specified again in full on each
	// write.
	switch ( m_nTexGLTarget )
	{
	case GL_TEXTURE_2D:
	case GL_TEXTURE_3D:
	case GL_TEXTURE_CUBE_MAP_ARRAY:
	case GL_TEXTURE_2D_ARRAY:
		bSubImage = ( m_SliceFlags[int( nSlice )] & 1 ) && gl_enabletexsubimage.GetInt();
		break;
	default:
		break;
	}
	bSubImage = bSubImage || m_bImmutable;

	const GLenum nIntFormat = InternalFormat();
	GLenum nDataFormat = pFormat->m_nGLDataFormat;
	const GLenum nDataType = pFormat->m_nGLDataType;
	const uint32_t nBlock = pFormat->m_nChunkSize, nBlockBytes = pFormat->m_nBytesPerSquareChunk;
	const bool bCompressed = nBlock > 1;
	const int w = xmax - xmin, h = ymax - ymin;

	// Client storage applies to each upload made while it is on, so it is set for this texture
	// alone and cleared again at the end.
	if ( pGL->m_bHave_GL_APPLE_client_storage )
		pGL->glPixelStorei( GL_UNPACK_CLIENT_STORAGE_APPLE, m_bClientStorage );

	switch ( m_nTexGLTarget )
	{
	case GL_TEXTURE_2D:
	case GL_TEXTURE_CUBE_MAP:
	{
		// The six face targets are consecutive values, so face 3 gives
		// GL_TEXTURE_CUBE_MAP_NEGATIVE_Y.
		const GLenum nTarget = m_nTexGLTarget == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + paramsIn.m_nFace : m_nTexGLTarget;
		const GLint nMip = GLint( paramsIn.m_nMip );
		if ( bCompressed )
		{
			if ( !bSubImage )
			{
				pGL->glCompressedTexImage2D( nTarget, nMip, nIntFormat, GLsizei( slice.m_nXSize ), GLsizei( slice.m_nYSize ), 0,
					GLsizei( slice.m_nStorageSize ), pData );
				m_SliceFlags[int( nSlice )] |= 1;
			}
			else
			{
				// Counts whole blocks in both directions: an 8x4 box of "_DXT5" takes 1 * 2 * 16 =
				// 32 bytes, and a 2x2 level still takes one full block. GL rejects a byte count
				// that does not match the box.
				const uint32_t nBoxSize = CeilDiv( uint32_t( h ), nBlock ) * CeilDiv( uint32_t( w ), nBlock ) * nBlockBytes;
				if ( m_pContext->m_bUseCompressedTexturePixelStorage )
				{
					// With the block dimensions set, GL can apply the row length and skips to
					// compressed data and pick the box out of the slice by itself, so no packing
					// is needed.
					pGL->glPixelStorei( GL_UNPACK_COMPRESSED_BLOCK_SIZE, GLint( nBlockBytes ) );
					pGL->glPixelStorei( GL_UNPACK_COMPRESSED_BLOCK_WIDTH, GLint( nBlock ) );
					pGL->glPixelStorei( GL_UNPACK_COMPRESSED_BLOCK_HEIGHT, GLint( nBlock ) );
					pGL->glPixelStorei( GL_UNPACK_ROW_LENGTH, GLint( slice.m_nXSize ) );
					pGL->glPixelStorei( GL_UNPACK_SKIP_PIXELS, xmin );
					pGL->glPixelStorei( GL_UNPACK_SKIP_ROWS, ymin );
					pGL->glCompressedTexSubImage2D( nTarget, nMip, xmin, ymin, w, h, nIntFormat, GLsizei( nBoxSize ), pData );
					pGL->glPixelStorei( GL_UNPACK_COMPRESSED_BLOCK_SIZE, 0 );
					pGL->glPixelStorei( GL_UNPACK_COMPRESSED_BLOCK_WIDTH, 0 );
					pGL->glPixelStorei( GL_UNPACK_COMPRESSED_BLOCK_HEIGHT, 0 );
					pGL->glPixelStorei( GL_UNPACK_ROW_LENGTH, 0 );
					pGL->glPixelStorei( GL_UNPACK_SKIP_PIXELS, 0 );
					pGL->glPixelStorei( GL_UNPACK_SKIP_ROWS, 0 );
				}
				else if ( nBoxSize == slice.m_nStorageSize || !pData )
				{
					// A box as large as the slice is already contiguous in the copy and can be
					// sent directly.
					pGL->glCompressedTexSubImage2D( nTarget, nMip, xmin, ymin, w, h, nIntFormat, GLsizei( nBoxSize ), pData );
				}
				else
				{
					// The box's block rows, packed.
					const uint32_t nRowBytes = CeilDiv( uint32_t( w ), nBlock ) * nBlockBytes;
					// For a "_DXT1" slice 16 wide and a box of x 4..12, y 8..16, block rows 2 and
					// 3 are copied. Each gives 2 * 8 = 16 bytes out of a pitch of 32, and the
					// first starts at 2 * 32 + 8 = 72. The end row rounds up so that a level lower
					// than one block still has its row copied.
					const uint32_t nSourcePitch = CeilDiv( slice.m_nXSize, nBlock ) * nBlockBytes;
					const uint32_t nFirstRow = uint32_t( ymin ) / nBlock, nEndRow = CeilDiv( uint32_t( ymax ), nBlock );
					uint8_t *pPacked = static_cast<uint8_t *>( malloc( nBoxSize ? nBoxSize : 1 ) );
					for ( uint32_t r = nFirstRow; r < nEndRow; ++r )
					{
						memcpy( pPacked + ( r - nFirstRow ) * nRowBytes, pData + r * nSourcePitch + ( uint32_t( xmin ) / nBlock ) * nBlockBytes,
							nRowBytes );
					}
					pGL->glCompressedTexSubImage2D( nTarget, nMip, xmin, ymin, w, h, nIntFormat, GLsizei( nBoxSize ), pPacked );
					free( pPacked );
				}
			}
		}
		else if ( bSubImage )
		{
			// The data pointer is the start of the slice, so the row length and skips lead GL to
			// the box. They are reset afterwards because later uploads would otherwise inherit
			// them.
			pGL->glPixelStorei( GL_UNPACK_ROW_LENGTH, GLint( slice.m_nXSize ) );
			pGL->glPixelStorei( GL_UNPACK_SKIP_PIXELS, xmin );
			pGL->glPixelStorei( GL_UNPACK_SKIP_ROWS, ymin );
			pGL->glTexSubImage2D( nTarget, nMip, xmin, ymin, w, h, nDataFormat, nDataType, pData );
			pGL->glPixelStorei( GL_UNPACK_ROW_LENGTH, 0 );
			pGL->glPixelStorei( GL_UNPACK_SKIP_PIXELS, 0 );
			pGL->glPixelStorei( GL_UNPACK_SKIP_ROWS, 0 );
		}
		else
		{
			// Only the layout of the incoming data is renamed here; the internal format stays the
			// same.
			if ( IsRenderTarget() && nDataFormat == GL_BGRA && gl_rt_forcergba.GetInt() )
				nDataFormat = GL_RGBA;
			pGL->glTexImage2D( nTarget, nMip, GLint( nIntFormat ), GLsizei( slice.m_nXSize ), GLsizei( slice.m_nYSize ), 0, nDataFormat,
				nDataType, pData );
			m_SliceFlags[int( nSlice )] |= 1;
			if ( ( key.m_nTexFlags & kGLMTexMultisampled ) && gl_texmsaalog.GetInt() )
			{
				GLMPrintf( "\n == MSAA Tex %p %s : glTexImage2D for flat tex using intformat %s (%x)", static_cast<void *>( this ),
					m_pszDebugName ? m_pszDebugName : "", GLMDecode( GLM_DECODE_GL_ENUM, nIntFormat ), nIntFormat );
				GLMPrintf( "\n" );
			}
		}
		break;
	}
	case GL_TEXTURE_3D:
	case GL_TEXTURE_2D_ARRAY:
	case GL_TEXTURE_CUBE_MAP_ARRAY:
	{
		const GLint nMip = GLint( paramsIn.m_nMip );
		if ( bCompressed )
		{
			if ( !bSubImage )
			{
				pGL->glCompressedTexImage3D( m_nTexGLTarget, nMip, nIntFormat, GLsizei( slice.m_nXSize ), GLsizei( slice.m_nYSize ),
					GLsizei( slice.m_nZSize ), 0, GLsizei( slice.m_nStorageSize ), pData );
				m_SliceFlags[int( nSlice )] |= 1;
			}
			else if ( slice.m_nZSize > 0 )
			{
				// Whole layers, at the layer's full size: a compressed sub-box with a layer's
				// bytes would not match its size.
				const uint32_t nLayerSize = slice.m_nStorageSize / slice.m_nZSize;
				// The x and y limits of the box play no part here. With 16x16x4 "_DXT1" a layer is
				// 512 / 4 = 128 bytes, so layers 1 to 3 (exclusive) send 256 bytes from offset
				// 128.
				pGL->glCompressedTexSubImage3D( m_nTexGLTarget, nMip, 0, 0, zmin, GLsizei( slice.m_nXSize ), GLsizei( slice.m_nYSize ),
					zmax - zmin, nIntFormat, GLsizei( nLayerSize * uint32_t( zmax - zmin ) ), pData ? pData + size_t( zmin ) * nLayerSize : nullptr );
			}
		}
		else if ( bSubImage )
		{
			pGL->glPixelStorei( GL_UNPACK_ROW_LENGTH, GLint( slice.m_nXSize ) );
			// Slices with depth also need the image height, from which GL works out the distance
			// between layers when it skips zmin of them.
			pGL->glPixelStorei( GL_UNPACK_IMAGE_HEIGHT, GLint( slice.m_nYSize ) );
			pGL->glPixelStorei( GL_UNPACK_SKIP_PIXELS, xmin );
			pGL->glPixelStorei( GL_UNPACK_SKIP_ROWS, ymin );
			pGL->glPixelStorei( GL_UNPACK_SKIP_IMAGES, zmin );
			pGL->glTexSubImage3D( m_nTexGLTarget, nMip, xmin, ymin, zmin, w, h, zmax - zmin, nDataFormat, nDataType, pData );
			pGL->glPixelStorei( GL_UNPACK_ROW_LENGTH, 0 );
			pGL->glPixelStorei( GL_UNPACK_IMAGE_HEIGHT, 0 );
			pGL->glPixelStorei( GL_UNPACK_SKIP_PIXELS, 0 );
			pGL->glPixelStorei( GL_UNPACK_SKIP_ROWS, 0 );
			pGL->glPixelStorei( GL_UNPACK_SKIP_IMAGES, 0 );
		}
		else
		{
			pGL->glTexImage3D( m_nTexGLTarget, nMip, GLint( nIntFormat ), GLsizei( slice.m_nXSize ), GLsizei( slice.m_nYSize ),
				GLsizei( slice.m_nZSize ), 0, nDataFormat, nDataType, pData );
			m_SliceFlags[int( nSlice )] |= 1;
		}
		break;
	}
	case GL_TEXTURE_2D_MULTISAMPLE:
		// GL has no way to fill a multisample image from memory, so the call takes no texel
		// pointer.
		pGL->glTexImage2DMultisample( m_nTexGLTarget, GLsizei( key.m_nTexSamples ), nIntFormat, GLsizei( slice.m_nXSize ),
			GLsizei( slice.m_nYSize ), GL_TRUE );
		break;
	default:
		break;
	}

	if ( pGL->m_bHave_GL_APPLE_client_storage )
		pGL->glPixelStorei( GL_UNPACK_CLIENT_STORAGE_APPLE, 0 );
	m_pContext->BindTexToUnit( pSaved, 0 );
}

// Limits sampling to one mip level by making it both base and maximum; -1 restores the full range
// that AllocateGLStorage set. The last level is remembered, so repeated requests cost no GL calls.
void CGLMTex::RestrictToMipLevel( int nUnit, int nLevel )
{
	if ( nLevel == m_nRestrictedMipLevel )
		return;
	GLEntryPoints_t *pGL = GLMGL();
	const GLint nBase = nLevel != -1 ? nLevel : 0;
	const GLint nMax = nLevel != -1 ? nLevel : m_pLayout->m_Key.m_nNumLevels - 1;
	if ( pGL->m_bHave_GL_EXT_direct_state_access )
	{
		// These calls change whichever texture is bound to the given unit, so this texture must
		// already be bound there.
		pGL->glMultiTexParameteriEXT( GL_TEXTURE0 + nUnit, m_nTexGLTarget, GL_TEXTURE_BASE_LEVEL, nBase );
		pGL->glMultiTexParameteriEXT( GL_TEXTURE0 + nUnit, m_nTexGLTarget, GL_TEXTURE_MAX_LEVEL, nMax );
	}
	else if ( m_nTexName )
	{
		pGL->glActiveTexture( GL_TEXTURE0 + nUnit );
		pGL->glBindTexture( m_nTexGLTarget, m_nTexName );
		pGL->glTexParameteri( m_nTexGLTarget, GL_TEXTURE_BASE_LEVEL, nBase );
		pGL->glTexParameteri( m_nTexGLTarget, GL_TEXTURE_MAX_LEVEL, nMax );
	}
	m_nRestrictedMipLevel = nLevel;
}

// Fills the lower levels from the base level inside GL. The backing copy is not changed, and
// without a GL texture nothing happens.
void CGLMTex::GenerateMipmaps()
{
	if ( !m_nTexName )
		return;
	CGLMTex *pSaved = m_pContext->m_TexUnits[0].m_pBoundTex;
	m_pContext->BindTexToUnit( this, 0 );
	GLMGL()->glGenerateMipmap( m_nTexGLTarget );
	m_pContext->BindTexToUnit( pSaved, 0 );
}

void CGLMTex::FreeBackingCopy()
{
	GLEntryPoints_t *pGL = GLMGL();
	// With client storage the driver may still be using this memory as the texture's own, so it
	// has to stay.
	if ( pGL->m_bHave_GL_APPLE_client_storage && m_bClientStorage )
		return;
	if ( pGL->m_bHave_GL_ARB_copy_image )
	{
		free( m_pBacking );
		// The null tells the next Lock to make a new copy, which for an ordinary texture starts as
		// zeroes and not as the old texels.
		m_pBacking = nullptr;
	}
}

// ---- layout ----

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct GLMTexLayoutCheck
{
	// These checks run when the file is built and produce no code. They fix the byte positions of
	// the fields, with pointers of 8 bytes, so adding or moving a field stops the build.
	static_assert( offsetof( GLMTexFormatDesc, m_nImageFormat ) == 8 && offsetof( GLMTexFormatDesc, m_Swizzle ) == 28 );
	static_assert( offsetof( GLMTexFormatDesc, m_nBytesPerSquareChunk ) == 48 && sizeof( GLMTexFormatDesc ) == 56 );

	static_assert( offsetof( GLMTexLayoutKey, m_nTexFormat ) == 4 && offsetof( GLMTexLayoutKey, m_nTexFlags ) == 8 );
	static_assert( offsetof( GLMTexLayoutKey, m_nTexSamples ) == 16 && offsetof( GLMTexLayoutKey, m_nXSize ) == 24 );
	static_assert( offsetof( GLMTexLayoutKey, m_nZSize ) == 32 && offsetof( GLMTexLayoutKey, m_nNumLevels ) == 36 );
	static_assert( sizeof( GLMTexLayoutKey ) == 40 );

	static_assert( offsetof( GLMTexLayoutSlice, m_nStorageOffset ) == 12 && sizeof( GLMTexLayoutSlice ) == 20 );

	// The 40-byte key follows an 8-byte pointer, which puts the count at 48.
	static_assert( offsetof( GLMTexLayout, m_Key ) == 8 && offsetof( GLMTexLayout, m_nRefCount ) == 48 );
	static_assert( offsetof( GLMTexLayout, m_pFormat ) == 56 && offsetof( GLMTexLayout, m_nMipCount ) == 64 );
	static_assert( offsetof( GLMTexLayout, m_nStorageTotalSize ) == 76 && offsetof( GLMTexLayout, m_pSlices ) == 80 );

	static_assert( offsetof( GLMTexLockParams, m_nFace ) == 8 && offsetof( GLMTexLockParams, m_nXMin ) == 16 );
	static_assert( offsetof( GLMTexLockParams, m_nZMax ) == 36 && offsetof( GLMTexLockParams, m_bReadOnly ) == 40 );
	static_assert( offsetof( GLMTexLockParams, m_nSlice ) == 44 && offsetof( GLMTexLockParams, m_nBoxStartOffset ) == 52 );
	static_assert( sizeof( GLMTexLockParams ) == 64 );

	// The table of virtual operations and the count (8) come first.
	static_assert( offsetof( CGLMTex, m_nTexName ) == 12 && offsetof( CGLMTex, m_nTexTargetIndex ) == 20 );
	static_assert( offsetof( CGLMTex, m_pLayout ) == 24 && offsetof( CGLMTex, m_nLastResolvedDrawSerial ) == 32 );
	static_assert( offsetof( CGLMTex, m_pContext ) == 40 && offsetof( CGLMTex, m_nRBOName ) == 48 );
	static_assert( offsetof( CGLMTex, m_nRTAttachCount ) == 52 && offsetof( CGLMTex, m_pBacking ) == 56 );
	// From here on the positions depend on the size of CUtlVector, so they are given relative to
	// the preceding fields.
	static_assert( offsetof( CGLMTex, m_SliceFlags ) == 64 && offsetof( CGLMTex, m_pszDebugName ) == 64 + sizeof( CUtlVector<uint8_t> ) );
	static_assert( offsetof( CGLMTex, m_bClientStorage ) == offsetof( CGLMTex, m_pszDebugName ) + 8 );
	static_assert( offsetof( CGLMTex, m_bImmutable ) == offsetof( CGLMTex, m_bClientStorage ) + 2 );
	static_assert( offsetof( CGLMTex, m_nRestrictedMipLevel ) == offsetof( CGLMTex, m_bClientStorage ) + 4 );
};
#pragma GCC diagnostic pop
