// Whole-image operations. Scratch space never depends on the image: pixels pass through a
// 16-byte buffer, and rows are swapped in pieces through a fixed buffer on the stack.
#include "image/imageops.h"

#include <algorithm>
#include <cstring>

#include "math/vectormath.h"
#include "plin0/logging.h"

namespace
{
// Maps a height byte of 0..255 to 0..1, while kInv127 below undoes the scale that NormalByte
// applies.
constexpr float kInv255 = 0.003921569f;
constexpr float kInv127 = 0.007874016f;
// Sizes the scratch pixels of RotateImage90. MovablePixelBytes refuses wider formats, so the two
// must change together.
constexpr int kMaxPixelBytes = 16;

// Expects n within -1..1, which gives bytes 1..255: -1 becomes 1, 0 becomes 128 and 1 becomes 255.
// Nothing is clamped, so callers normalise first.
uint8_t NormalByte( float n )
{
	return uint8_t( int( n * 127.0f + 128.0f ) );
}

// The pixel size of a format the geometric operations can move, or 0 (logged) when they cannot
// move this image.
int MovablePixelBytes( const char *pszCaller, ImageFormat format, int nWidth, int nHeight, const void *pSrc,
	const void *pDest )
{
	// Must come before the look-up: GetImageFormatDesc answers the UNKNOWN row for an id outside
	// the table, and the message would lose the actual number.
	if ( !IsImageFormatInTable( format ) )
	{
		Log_Error( LOG_GENERAL, "%s: %d is not an image format\n", pszCaller, int( format ) );
		return 0;
	}
	const ImageFormatDesc &desc = *GetImageFormatDesc( format );
	if ( desc.IsBlockCompressed() || desc.m_nBytesPerPixel == 0 || desc.m_nBytesPerPixel > kMaxPixelBytes )
	{
		Log_Error( LOG_GENERAL, "%s: %s images are not moved pixel by pixel\n", pszCaller, desc.m_pName );
		return 0;
	}
	if ( nWidth < 0 || nHeight < 0 )
	{
		Log_Error( LOG_GENERAL, "%s: bad image size %d x %d\n", pszCaller, nWidth, nHeight );
		return 0;
	}
	// Null pointers are refused only when there are pixels to move. An empty image still gets its
	// pixel size back, so the callers' loops run zero times and they answer true.
	if ( ( !pSrc || !pDest ) && nWidth > 0 && nHeight > 0 )
	{
		Log_Error( LOG_GENERAL, "%s: null image pointer\n", pszCaller );
		return 0;
	}
	return desc.m_nBytesPerPixel;
}

// The two ranges must not overlap, since memcpy is used on them. Long rows go through the buffer
// in pieces: 600 bytes take three passes of 256, 256 and 88.
void SwapBytes( uint8_t *a, uint8_t *b, size_t nBytes )
{
	uint8_t piece[256];
	while ( nBytes )
	{
		const size_t n = std::min( nBytes, sizeof( piece ) );
		memcpy( piece, a, n );
		memcpy( a, b, n );
		memcpy( b, piece, n );
		a += n;
		b += n;
		nBytes -= n;
	}
}

struct Flip_t
{
	const uint8_t *m_pSrc;
	uint8_t *m_pDest;
	int m_nPixelBytes;
	// Held in 64 bits because width times pixel size can pass the int range.
	int64_t m_nRowBytes;   // source rows, packed
	int64_t m_nStride;     // destination rows
};

// What a flip moves; in place only packed rows are taken.
bool PrepareFlip( const char *pszCaller, const void *pSrc, void *pDest, int nWidth, int nHeight, ImageFormat format,
	int nDestStride, Flip_t *pFlip )
{
	const int nBytes = MovablePixelBytes( pszCaller, format, nWidth, nHeight, pSrc, pDest );
	if ( nBytes == 0 )
		return false;
	const int64_t nRowBytes = int64_t( nWidth ) * nBytes;
	*pFlip = { static_cast<const uint8_t *>( pSrc ), static_cast<uint8_t *>( pDest ), nBytes, nRowBytes, nRowBytes };
	// The stride is already preset to the packed row size, so 0 and an exact match need nothing
	// more. Example: 5 pixels of 3 bytes make 15-byte rows; for a separate destination, stride 16
	// is accepted and leaves one byte per row unwritten, while 12 is refused.
	if ( nDestStride == 0 || nDestStride == nRowBytes )
		return true;
	if ( pSrc == pDest )
	{
		Log_Error( LOG_GENERAL, "%s: in place, rows must be packed (stride %d, rows of %lld bytes)\n", pszCaller,
			nDestStride, (long long)nRowBytes );
		return false;
	}
	if ( nDestStride < nRowBytes )
	{
		Log_Error( LOG_GENERAL, "%s: stride %d is shorter than a row of %lld bytes\n", pszCaller, nDestStride,
			(long long)nRowBytes );
		return false;
	}
	pFlip->m_nStride = nDestStride;
	return true;
}
} // namespace

// The slopes come from the differences to the right and lower neighbours. The buffers must be
// separate: output advances 4 bytes a pixel and input only 2, so writing in place would overwrite
// heights not yet read.
void ComputeNormalMapFromHeight( const uint8_t *pSrc, int nWidth, int nHeight, uint8_t *pDest, float flBumpScale )
{
	if ( nWidth < 1 || nHeight < 1 )
		return;
	// One pixel step as a fraction of the longer side, so the same height difference tilts the
	// normal more in a larger image. It is above 0, so the z component s * s is too, and a flat
	// area gives 128, 128, 255.
	const float s = 1.0f / float( std::max( nWidth, nHeight ) );
	const float k = flBumpScale * kInv255;
	for ( int64_t y = 0; y < nHeight; ++y )
	{
		const uint8_t *pRow = pSrc + 2 * y * nWidth;
		// The last row takes row 0 as its lower neighbour, and the last column wraps likewise
		// below, so a tiling height map gives normals without a seam.
		const uint8_t *pBelow = pSrc + 2 * ( ( y + 1 ) % nHeight ) * nWidth;
		for ( int64_t x = 0; x < nWidth; ++x, pDest += 4 )
		{
			const int h = pRow[2 * x];
			const int hRight = pRow[2 * ( ( x + 1 ) % nWidth )];
			const int hDown = pBelow[2 * x];
			// Example for a 4 x 4 map with scale 1, h = 0, hRight = 255, hDown = 0: dx is about 1
			// and s is 0.25, so n is (-0.25, 0, 0.0625), at unit length (-0.970, 0, 0.243), stored
			// as 4, 128, 158.
			const float dx = float( hRight - h ) * k;
			const float dy = float( hDown - h ) * k;
			// The cross product of (s, 0, dx) and (0, s, dy).
			Vector n = { -dx * s, -dy * s, s * s };
			VectorNormalize( n );
			pDest[0] = NormalByte( n.x );
			pDest[1] = NormalByte( n.y );
			pDest[2] = NormalByte( n.z );
			pDest[3] = pRow[2 * x + 1];
		}
	}
}

void ConvertNormalMapToUVWQ8888( const uint8_t *pSrc, int nWidth, int nHeight, uint8_t *pDest )
{
	if ( nWidth < 1 || nHeight < 1 )
		return;
	// Counted in 64 bits: a 32768 x 32768 image already has 2^32 bytes. Alpha is shifted like the
	// other three bytes.
	const int64_t nBytes = int64_t( nWidth ) * nHeight * 4;
	for ( int64_t i = 0; i < nBytes; ++i )
		pDest[i] = uint8_t( pSrc[i] - 127 );
}

void ConvertNormalMapToUVLX8888( const uint8_t *pSrc, int nWidth, int nHeight, uint8_t *pDest )
{
	if ( nWidth < 1 || nHeight < 1 )
		return;
	const int64_t nPixels = int64_t( nWidth ) * nHeight;
	for ( int64_t i = 0; i < nPixels; ++i, pSrc += 4, pDest += 4 )
	{
		// Blue is dropped and alpha takes its place. Alpha is read before the fourth byte is
		// written, an order that matters if both pointers are the same.
		pDest[0] = uint8_t( pSrc[0] - 127 );
		pDest[1] = uint8_t( pSrc[1] - 127 );
		pDest[2] = pSrc[3];
		pDest[3] = 255;
	}
}

void ConvertNormalMapToUV88( const uint8_t *pSrc, int nWidth, int nHeight, uint8_t *pDest )
{
	if ( nWidth < 1 || nHeight < 1 )
		return;
	const int64_t nPixels = int64_t( nWidth ) * nHeight;
	for ( int64_t i = 0; i < nPixels; ++i, pSrc += 4, pDest += 2 )
	{
		pDest[0] = uint8_t( pSrc[0] - 127 );
		pDest[1] = uint8_t( pSrc[1] - 127 );
	}
}

void NormalizeNormalMap( uint8_t *pPixels, int nPixelCount )
{
	for ( int i = 0; i < nPixelCount; ++i, pPixels += 4 )
	{
		// Example: bytes 168, 158, 128 stand for 40, 30, 0 over 127; the unit vector is (0.8, 0.6,
		// 0), stored as 229, 204, 128.
		Vector n = { float( pPixels[0] - 128 ) * kInv127, float( pPixels[1] - 128 ) * kInv127,
			float( pPixels[2] - 128 ) * kInv127 };
		VectorNormalize( n );
		pPixels[0] = NormalByte( n.x );
		pPixels[1] = NormalByte( n.y );
		pPixels[2] = NormalByte( n.z );
	}
}

bool RotateImage90( const void *pSrc, void *pDest, int nSide, ImageFormat format )
{
	const int nBytes = MovablePixelBytes( "RotateImage90", format, nSide, nSide, pSrc, pDest );
	if ( nBytes == 0 )
		return false;
	const uint8_t *src = static_cast<const uint8_t *>( pSrc );
	uint8_t *dest = static_cast<uint8_t *>( pDest );
	const int64_t n = nSide;
	// Byte offset of a pixel in a packed square image, computed in 64 bits because n is captured
	// as int64_t.
	auto at = [n, nBytes]( int64_t column, int64_t row ) { return ( row * n + column ) * nBytes; };
	// Source (c, r) lands at (r, n - 1 - c). The four pixels of each cycle are read before any
	// is written, so the turn is safe in place. Rows a < n / 2 and columns b < (n + 1) / 2 hold
	// one pixel of every cycle; an odd side's centre is its own cycle.
	for ( int64_t a = 0; a < n / 2; ++a )
	{
		for ( int64_t b = 0; b < ( n + 1 ) / 2; ++b )
		{
			// Each entry is a (column, row) whose pixel lands on the next entry, the last on the
			// first. With n = 4, a = 0, b = 1: (1, 0) to (0, 2) to (2, 3) to (3, 1) and back to
			// (1, 0).
			const int64_t cycle[4][2] = { { b, a }, { a, n - 1 - b }, { n - 1 - b, n - 1 - a }, { n - 1 - a, b } };
			uint8_t scratch[4][kMaxPixelBytes];
			for ( int i = 0; i < 4; ++i )
				memcpy( scratch[i], src + at( cycle[i][0], cycle[i][1] ), size_t( nBytes ) );
			for ( int i = 0; i < 4; ++i )
				memcpy( dest + at( cycle[i][1], n - 1 - cycle[i][0] ), scratch[i], size_t( nBytes ) );
		}
	}
	// The loops skip the centre of an odd side. It maps to itself, so only a separate destination
	// needs it copied.
	if ( ( n & 1 ) && src != dest )
		memcpy( dest + at( n / 2, n / 2 ), src + at( n / 2, n / 2 ), size_t( nBytes ) );
	return true;
}

bool RotateImage180( const void *pSrc, void *pDest, int nSide, ImageFormat format )
{
	// Two quarter turns take (c, r) to (n - 1 - c, n - 1 - r). The second works in place on pDest,
	// so a separate source stays unchanged.
	return RotateImage90( pSrc, pDest, nSide, format ) && RotateImage90( pDest, pDest, nSide, format );
}

bool FlipImageVertically( const void *pSrc, void *pDest, int nWidth, int nHeight, ImageFormat format, int nDestStride )
{
	Flip_t f;
	if ( !PrepareFlip( "FlipImageVertically", pSrc, pDest, nWidth, nHeight, format, nDestStride, &f ) )
		return false;
	const uint8_t *src = f.m_pSrc;
	uint8_t *dest = f.m_pDest;
	const int64_t nRowBytes = f.m_nRowBytes, nStride = f.m_nStride;
	if ( src == dest )
	{
		// Stops at half the height, as going on would swap the rows back. With 5 rows, 0 and 4
		// then 1 and 3 change places and row 2 stays. PrepareFlip has ensured packed rows here, so
		// nRowBytes serves as the stride.
		for ( int64_t i = 0; i < nHeight / 2; ++i )
			SwapBytes( dest + i * nRowBytes, dest + ( nHeight - 1 - i ) * nRowBytes, size_t( nRowBytes ) );
		return true;
	}
	for ( int64_t i = 0; i < nHeight; ++i )
		memcpy( dest + ( nHeight - 1 - i ) * nStride, src + i * nRowBytes, size_t( nRowBytes ) );
	return true;
}

bool FlipImageHorizontally( const void *pSrc, void *pDest, int nWidth, int nHeight, ImageFormat format, int nDestStride )
{
	Flip_t f;
	if ( !PrepareFlip( "FlipImageHorizontally", pSrc, pDest, nWidth, nHeight, format, nDestStride, &f ) )
		return false;
	const uint8_t *src = f.m_pSrc;
	uint8_t *dest = f.m_pDest;
	const int nBytes = f.m_nPixelBytes;
	const int64_t nRowBytes = f.m_nRowBytes, nStride = f.m_nStride;
	for ( int64_t y = 0; y < nHeight; ++y )
	{
		const uint8_t *pSrcRow = src + y * nRowBytes;
		uint8_t *pDestRow = dest + y * nStride;
		if ( src == dest )
		{
			// Swaps whole pixels from the outer ends inwards, keeping the byte order inside each;
			// the middle pixel of an odd width stays.
			for ( int64_t x = 0; x < nWidth / 2; ++x )
				SwapBytes( pDestRow + x * nBytes, pDestRow + ( nWidth - 1 - x ) * nBytes, size_t( nBytes ) );
			continue;
		}
		for ( int64_t x = 0; x < nWidth; ++x )
			memcpy( pDestRow + ( nWidth - 1 - x ) * nBytes, pSrcRow + x * nBytes, size_t( nBytes ) );
	}
	return true;
}

bool TransposeSquareImage( void *pPixels, int nSide, ImageFormat format )
{
	const int nBytes = MovablePixelBytes( "TransposeSquareImage", format, nSide, nSide, pPixels, pPixels );
	if ( nBytes == 0 )
		return false;
	uint8_t *p = static_cast<uint8_t *>( pPixels );
	const int64_t n = nSide;
	// Visits only pixels below the diagonal, so each pair is swapped once; covering the full
	// square would undo every swap. For side 3 the (r, c) pairs are (1, 0), (2, 0) and (2, 1).
	for ( int64_t r = 1; r < n; ++r )
		for ( int64_t c = 0; c < r; ++c )
			SwapBytes( p + ( r * n + c ) * nBytes, p + ( c * n + r ) * nBytes, size_t( nBytes ) );
	return true;
}
