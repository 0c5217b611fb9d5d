// The in-memory image record. Owned buffers come from g_pMemAlloc and go back to it.
#include "image/pixelimage.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "plin0/logging.h"
#include "plin0/memalloc.h"

namespace
{
// Keeps a pixel buffer and its description consistent while images are allocated, wrapped, handed
// over, cropped and copied. Init and SetBuffer both pass their sizes through ResolveStride, then
// replace the whole record in one assignment, so a half-filled record is never visible. Ownership
// is one flag beside the pointer: Clear frees by it, AssignFrom moves it, and Crop relies on that
// move to keep the old pixels alive while it fills a new buffer. Reads and writes of single pixels
// go through PixelAt, which does the bounds check, and the rectangle copies are built on them. The
// value below is opaque magenta in R, G, B, A byte order.
constexpr uint32_t kNoPixel = 0xFFFF00FF;   // what a pixel of an unsupported format reads as

IMemAlloc *Allocator()
{
	// The allocator pointer can still be null when an image is made very early, so initialisation
	// runs before the first use.
	if ( !g_pMemAlloc )
		EarlyInit_Plin0();
	return g_pMemAlloc;
}

// The row stride of a width x height image of the format (0: packed rows); false, logged,
// when the size, the pixel size or the stride cannot serve.
bool ResolveStride( const char *pszCaller, int nWidth, int nHeight, const ImageFormatDesc &desc, int nStride,
	int *pPixelSize, int *pStride )
{
	int nPixelSize = desc.m_nBytesPerPixel;
	// Formed in 64 bits because the product can pass INT_MAX: 600,000,000 pixels of 4 bytes make a
	// row of 2,400,000,000 bytes.
	int64_t nPackedRow = int64_t( nWidth ) * nPixelSize;
	// Zero sides pass here, which lets SetBuffer describe an empty image; Init refuses them
	// itself. The outputs are written only on success.
	if ( nWidth < 0 || nHeight < 0 || nStride < 0 )
	{
		Log_Error( LOG_GENERAL, "%s: bad image size %d x %d, stride %d\n", pszCaller, nWidth, nHeight, nStride );
		return false;
	}
	if ( nStride == 0 && nPackedRow > INT_MAX )
	{
		Log_Error( LOG_GENERAL, "%s: rows of %d %s pixels do not fit a 32-bit stride\n", pszCaller, nWidth,
			desc.m_pName );
		return false;
	}
	// A longer stride is accepted as row padding. A shorter one would make neighbouring rows
	// overlap.
	if ( nStride != 0 && nStride < nPackedRow )
	{
		Log_Error( LOG_GENERAL, "%s: stride %d is shorter than a row of %d %s pixels\n", pszCaller, nStride, nWidth,
			desc.m_pName );
		return false;
	}
	*pPixelSize = nPixelSize;
	*pStride = nStride ? nStride : int( nPackedRow );
	return true;
}
} // namespace

void PixelImage_t::Clear()
{
	// A view only forgets its pointer. Resetting the whole record afterwards also drops the
	// ownership flag, so a second Clear frees nothing.
	if ( m_bOwnsBuffer && m_pBits )
		Allocator()->Free( m_pBits );
	*this = PixelImage_t();
}

bool PixelImage_t::Init( int nWidth, int nHeight, ImageFormat format, int nStride )
{
	const ImageFormatDesc &desc = *GetImageFormatDesc( format );
	int nPixelSize, nResolvedStride;
	if ( nWidth < 1 || nHeight < 1 ||
		!ResolveStride( "PixelImage_t::Init", nWidth, nHeight, desc, nStride, &nPixelSize, &nResolvedStride ) )
	{
		Clear();
		return false;
	}
	// Without this test a format of zero bytes per pixel would give a stride of 0 and an
	// allocation of no bytes, yet a record that looks valid.
	if ( nPixelSize == 0 )
	{
		Log_Error( LOG_GENERAL, "PixelImage_t::Init: format %s has no pixel size\n", desc.m_pName );
		Clear();
		return false;
	}
	// The buffer is reused only when this record owns it, since writing into a view would change
	// someone else's pixels. The old pixels stay in place; RGBA8888 to ABGR8888, for instance,
	// changes only how they are read.
	if ( m_bOwnsBuffer && m_pBits && m_nWidth == nWidth && m_nHeight == nHeight && m_nStride == nResolvedStride &&
		m_nPixelSize == nPixelSize )
	{
		m_ImageFormat = format;
		return true;
	}
	Clear();
	// Both factors are below 2^31, so the product fits 64 bits.
	const uint64_t nBytes = uint64_t( nResolvedStride ) * uint64_t( nHeight );
	void *pBits = Allocator()->Alloc( size_t( nBytes ) );
	if ( !pBits )
	{
		Log_Error( LOG_GENERAL, "PixelImage_t::Init: cannot allocate %llu bytes for a %d x %d %s image\n",
			(unsigned long long)nBytes, nWidth, nHeight, desc.m_pName );
		return false;
	}
	*this = PixelImage_t{ nWidth, nHeight, nPixelSize, nResolvedStride, true, format, static_cast<uint8_t *>( pBits ) };
	return true;
}

bool PixelImage_t::SetBuffer( int nWidth, int nHeight, ImageFormat format, void *pBits, bool bOwns, int nStride )
{
	// Clearing comes first, so every failure below returns an empty record that has not taken over
	// pBits.
	Clear();
	if ( !IsImageFormatInTable( format ) )
	{
		Log_Error( LOG_GENERAL, "PixelImage_t::SetBuffer: %d is not an image format\n", int( format ) );
		return false;
	}
	int nPixelSize, nResolvedStride;
	if ( !ResolveStride( "PixelImage_t::SetBuffer", nWidth, nHeight, *GetImageFormatDesc( format ), nStride, &nPixelSize,
			 &nResolvedStride ) )
		return false;
	*this = PixelImage_t{ nWidth, nHeight, nPixelSize, nResolvedStride, bOwns, format, static_cast<uint8_t *>( pBits ) };
	return true;
}

uint8_t *PixelImage_t::PixelAt( int x, int y ) const
{
	if ( !m_pBits || x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight ) [[unlikely]]
	{
		Log_Error( LOG_GENERAL, "PixelImage_t: pixel (%d, %d) lies outside the %d x %d image%s\n", x, y, m_nWidth,
			m_nHeight, m_pBits ? "" : " without pixels" );
		return nullptr;
	}
	// The row offset is widened before it is multiplied, because a large image can exceed 32 bits.
	// With a stride of 16 and 4-byte pixels, (2, 1) lies at 16 + 8 = 24.
	return m_pBits + int64_t( y ) * m_nStride + int64_t( x ) * m_nPixelSize;
}

uint32_t PixelImage_t::GetPixelRGBA( int x, int y ) const
{
	if ( m_ImageFormat != ImageFormat::RGBA8888 && m_ImageFormat != ImageFormat::ABGR8888 )
		return kNoPixel;
	const uint8_t *p = PixelAt( x, y );
	if ( !p )
		return kNoPixel;
	if ( m_ImageFormat == ImageFormat::RGBA8888 )
		return uint32_t( p[0] ) | uint32_t( p[1] ) << 8 | uint32_t( p[2] ) << 16 | uint32_t( p[3] ) << 24;
	// ABGR8888 stores alpha first, so red is the last byte. The bytes 255, 0, 0, 255 are opaque
	// red and give 0xFF0000FF.
	return uint32_t( p[3] ) | uint32_t( p[2] ) << 8 | uint32_t( p[1] ) << 16 | uint32_t( p[0] ) << 24;
}

void PixelImage_t::SetPixelRGBA( int x, int y, uint32_t nRGBA )
{
	if ( m_ImageFormat != ImageFormat::RGBA8888 && m_ImageFormat != ImageFormat::ABGR8888 )
		return;
	uint8_t *p = PixelAt( x, y );
	if ( !p )
		return;
	const uint8_t r = uint8_t( nRGBA ), g = uint8_t( nRGBA >> 8 ), b = uint8_t( nRGBA >> 16 ), a = uint8_t( nRGBA >> 24 );
	if ( m_ImageFormat == ImageFormat::RGBA8888 )
	{
		p[0] = r;
		p[1] = g;
		p[2] = b;
		p[3] = a;
	}
	else
	{
		p[0] = a;
		p[1] = b;
		p[2] = g;
		p[3] = r;
	}
}

void PixelImage_t::AssignFrom( PixelImage_t &other, bool bTakeOwnership )
{
	// Assigning a record to itself must stop here, as Clear would free the very buffer about to be
	// copied.
	if ( &other == this )
		return;
	Clear();
	*this = other;
	// The assignment above also copied the other record's flag, so it is recomputed here. After a
	// transfer the other record still points at the pixels, but as a view, and exactly one record
	// frees them.
	m_bOwnsBuffer = bTakeOwnership && other.m_bOwnsBuffer;
	if ( m_bOwnsBuffer )
		other.m_bOwnsBuffer = false;
}

bool PixelImage_t::Crop( int x, int y, int nWidth, int nHeight, const PixelImage_t *pSource )
{
	const PixelImage_t &source = pSource ? *pSource : *this;
	if ( !source.IsValid() || !source.m_pBits )
		return false;
	// The sums are 64-bit so that a large x plus a large width cannot wrap round and pass the
	// test.
	if ( x < 0 || y < 0 || nWidth < 1 || nHeight < 1 || int64_t( x ) + nWidth > source.m_nWidth ||
		int64_t( y ) + nHeight > source.m_nHeight )
	{
		Log_Error( LOG_GENERAL, "PixelImage_t::Crop: %d x %d at (%d, %d) does not lie inside the %d x %d image\n",
			nWidth, nHeight, x, y, source.m_nWidth, source.m_nHeight );
		return false;
	}
	// The old content moves aside first: the source may be this record, or a view of its buffer.
	PixelImage_t old;
	// When this record owned its buffer, it is now a view of it. Init therefore cannot reuse the
	// buffer, nor free it, even if the new size matches.
	old.AssignFrom( *this, true );
	const PixelImage_t &from = &source == this ? old : source;
	if ( !Init( nWidth, nHeight, from.m_ImageFormat ) )
	{
		// Hands the old buffer and its ownership back, which undoes the move above.
		AssignFrom( old, true );
		return false;
	}
	const size_t nRowBytes = size_t( nWidth ) * size_t( m_nPixelSize );
	for ( int r = 0; r < nHeight; ++r )
		memcpy( m_pBits + int64_t( r ) * m_nStride,
			from.m_pBits + ( int64_t( y ) + r ) * from.m_nStride + int64_t( x ) * from.m_nPixelSize, nRowBytes );
	// The old buffer may be what the rows were copied from, so it is released only after the loop.
	// The record does not free itself on leaving scope.
	old.Clear();
	return true;
}

void PixelImage_t::CopyRectFrom( const PixelImage_t &source, int nSourceX, int nSourceY, int nWidth, int nHeight,
	int nDestX, int nDestY )
{
	if ( !IsValid() || !source.IsValid() || nSourceX < 0 || nSourceY < 0 ||
		int64_t( nSourceX ) + nWidth > source.m_nWidth || int64_t( nSourceY ) + nHeight > source.m_nHeight )
		return;
	int64_t sx = nSourceX, sy = nSourceY, w = nWidth, h = nHeight, dx = nDestX, dy = nDestY;
	// Clipping at the left or top moves the source start by the same amount. A width of 10 at
	// nDestX -3 becomes 7 pixels, read from nSourceX + 3 and written at 0.
	if ( dx < 0 )
	{
		w += dx;
		sx -= dx;
		dx = 0;
	}
	if ( dy < 0 )
	{
		h += dy;
		sy -= dy;
		dy = 0;
	}
	// Right and bottom are clipped last, using the corrected start. A rectangle wholly outside
	// ends with a width or height of zero or less, and the loops do not run.
	if ( dx + w > m_nWidth )
		w = m_nWidth - dx;
	if ( dy + h > m_nHeight )
		h = m_nHeight - dy;
	for ( int64_t r = 0; r < h; ++r )
		for ( int64_t c = 0; c < w; ++c )
			SetPixelRGBA( int( dx + c ), int( dy + r ), source.GetPixelRGBA( int( sx + c ), int( sy + r ) ) );
}

void PixelImage_t::CopyImageFrom( const PixelImage_t &source, int nDestX, int nDestY )
{
	CopyRectFrom( source, 0, 0, source.m_nWidth, source.m_nHeight, nDestX, nDestY );
}

// ---- layout ----

static_assert( offsetof( PixelImage_t, m_nStride ) == 12 );
static_assert( offsetof( PixelImage_t, m_bOwnsBuffer ) == 16 );
static_assert( offsetof( PixelImage_t, m_ImageFormat ) == 20 );
static_assert( offsetof( PixelImage_t, m_pBits ) == 24 );
// The size of 32 holds for 8-byte pointers: the flag at 16 is followed by three bytes of padding
// before the format at 20.
static_assert( sizeof( PixelImage_t ) == 32 );
