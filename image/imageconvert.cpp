// Dispatch of ConvertImageBetweenFormats and the dedicated converters of 16-bit and float
// formats. Every route walks rows by the strides it was given (0 resolved to packed rows),
// after checking that each stride holds its row, so nothing is read or written outside the
// rectangle the caller described.
#include "image/imageconvert.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "image/dxtdecode.h"
#include "image/halffloat.h"
#include "image/imagerowconvert.h"
#include "image/pixelchannels.h"
#include "image/pixelpackers.h"
#include "image/rgbmencode.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"

namespace
{
// ---------------------------------------------------------------------------
// Channel loads and the float rules of the dedicated converters.

using PixelChannel::Load16;
using PixelChannel::LoadFloat;
using PixelChannel::UnitToByte;

// An infinity arrives as +-65504 and a NaN as 0, so the row functions below never see either from
// a half.
float LoadHalf( const uint8_t *p )
{
	return HalfToFloat( uint16_t( Load16( p ) ) );
}

// A scaled value into 0..65535: not above 0 (NaN included) gives 0, truncation toward zero.
uint16_t ScaledToU16( float v )
{
	// The negated test is deliberate: a comparison with NaN is false, so NaN also takes this exit.
	if ( !( v > 0.0f ) )
		return 0;
	// Must come before the cast, because converting an out-of-range float to an integer is
	// undefined. 16.0 * 4096 = 65536 ends here as 65535.
	if ( v >= 65535.0f )
		return 65535;
	return uint16_t( v );
}

// RGBM with range 8 of a linear colour, as four values in 0..1.
void EncodeRGBM8( const uint8_t *pRGB, float *pOut )
{
	const float rgb[3] = { LoadFloat( pRGB ), LoadFloat( pRGB + 4 ), LoadFloat( pRGB + 8 ) };
	EncodeRGBMColor( rgb, 8.0f, pOut );
}

// ---------------------------------------------------------------------------
// The dedicated pairs: each converter runs its row function over the rows, walking both sides
// by their (resolved) strides.

template <ImageRowConvertFunc_t pRow>
void EachRow( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight, int nSrcStride, int nDestStride )
{
	// The strides must already be resolved, since a 0 would put all rows on top of each other. The
	// 64-bit product keeps the offset right when an image exceeds 2 GiB although its stride fits
	// an int.
	for ( int y = 0; y < nHeight; ++y )
		pRow( pSrc + int64_t( y ) * nSrcStride, pDest + int64_t( y ) * nDestStride, nWidth );
}

// R, G, B = value / 4096; alpha dropped.
void RowRGBA16161616ToRGB323232F( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 8, d += 12 )
		for ( int c = 0; c < 3; ++c )
			PixelPack::StoreFloat( d + 4 * c, float( Load16( s + 2 * c ) ) / 4096.0f );
}

// Here 65536 would stand for 1.0, not 4096 as in the other 16-bit integer rows: 32768 becomes 0.5,
// and 65535 stays just below 1.
void RowRGBA16161616ToRGBA16161616F( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 8, d += 8 )
		for ( int c = 0; c < 4; ++c )
			PixelPack::Store16( d + 2 * c, FloatToHalf( float( Load16( s + 2 * c ) ) * ( 1.0f / 65536.0f ) ) );
}

// The source pixel is four halves in either case, so s moves 8 bytes even when nChannels is 3 and
// the alpha is dropped.
template <int nChannels>
void RowHalvesToFloats( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 8, d += 4 * nChannels )
		for ( int c = 0; c < nChannels; ++c )
			PixelPack::StoreFloat( d + 4 * c, LoadHalf( s + 2 * c ) );
}

// 1.0 becomes 4096, so values up to just under 16 are kept; negative ones become 0 and larger ones
// 65535.
void RowRGBA16161616FToRGBA16161616( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 8, d += 8 )
		for ( int c = 0; c < 4; ++c )
			PixelPack::Store16( d + 2 * c, ScaledToU16( LoadHalf( s + 2 * c ) * 4096.0f ) );
}

void RowRGB323232FToRGBA16161616( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 12, d += 8 )
	{
		for ( int c = 0; c < 3; ++c )
			PixelPack::Store16( d + 2 * c, ScaledToU16( LoadFloat( s + 4 * c ) * 4096.0f ) );
		// Alpha has no source here and takes the full 16-bit value, not the 4096 that stands for
		// 1.0 in the colours.
		PixelPack::Store16( d + 6, 65535 );
	}
}

// The alpha half of each destination pixel is not written.
void RowRGB323232FToRGBA16161616F( const uint8_t *s, uint8_t *d, int n )
{
	// Bytes 6 and 7 of each destination pixel keep what they held, so a caller that reads alpha
	// must fill it itself.
	for ( int i = 0; i < n; ++i, s += 12, d += 8 )
		for ( int c = 0; c < 3; ++c )
			PixelPack::Store16( d + 2 * c, FloatToHalf( LoadFloat( s + 4 * c ) ) );
}

// RGBM bytes; bBGRA writes them blue first.
template <bool bBGRA>
void RowRGB323232FToRGBM8888( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 12, d += 4 )
	{
		float rgbm[4];
		EncodeRGBM8( s, rgbm );
		// Only the first and third values trade places for BGRA; the multiplier stays in the
		// fourth byte in both orders.
		d[0] = UnitToByte( rgbm[bBGRA ? 2 : 0] );
		d[1] = UnitToByte( rgbm[1] );
		d[2] = UnitToByte( rgbm[bBGRA ? 0 : 2] );
		d[3] = UnitToByte( rgbm[3] );
	}
}

// No RGBM here: each channel by the float-to-byte rule, the fourth byte 255.
void RowRGB323232FToBGRX8888( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 12, d += 4 )
	{
		d[0] = PixelChannel::FloatToByte( LoadFloat( s + 8 ) );
		d[1] = PixelChannel::FloatToByte( LoadFloat( s + 4 ) );
		d[2] = PixelChannel::FloatToByte( LoadFloat( s ) );
		d[3] = 255;
	}
}

constexpr ImageConvertFunc_t ConvertRGBA16161616ToRGB323232F = EachRow<RowRGBA16161616ToRGB323232F>;
constexpr ImageConvertFunc_t ConvertRGBA16161616ToRGBA16161616F = EachRow<RowRGBA16161616ToRGBA16161616F>;
constexpr ImageConvertFunc_t ConvertRGBA16161616FToRGB323232F = EachRow<RowHalvesToFloats<3>>;
constexpr ImageConvertFunc_t ConvertRGBA16161616FToRGBA32323232F = EachRow<RowHalvesToFloats<4>>;
constexpr ImageConvertFunc_t ConvertRGBA16161616FToRGBA16161616 = EachRow<RowRGBA16161616FToRGBA16161616>;
constexpr ImageConvertFunc_t ConvertRGB323232FToRGBA16161616 = EachRow<RowRGB323232FToRGBA16161616>;
constexpr ImageConvertFunc_t ConvertRGB323232FToRGBA16161616F = EachRow<RowRGB323232FToRGBA16161616F>;
constexpr ImageConvertFunc_t ConvertRGB323232FToRGBA8888 = EachRow<RowRGB323232FToRGBM8888<false>>;
constexpr ImageConvertFunc_t ConvertRGB323232FToBGRA8888 = EachRow<RowRGB323232FToRGBM8888<true>>;

// Whole-image converters of their own, consulted before the block and row routes.
const ImageConverterEntry_t s_DedicatedConverters[] = {
	{ ImageFormat::RGBA16161616, ImageFormat::RGB323232F, ConvertRGBA16161616ToRGB323232F },
	{ ImageFormat::RGBA16161616, ImageFormat::RGBA16161616F, ConvertRGBA16161616ToRGBA16161616F },
	{ ImageFormat::RGBA16161616F, ImageFormat::RGB323232F, ConvertRGBA16161616FToRGB323232F },
	{ ImageFormat::RGBA16161616F, ImageFormat::RGBA32323232F, ConvertRGBA16161616FToRGBA32323232F },
	{ ImageFormat::RGBA16161616F, ImageFormat::RGBA16161616, ConvertRGBA16161616FToRGBA16161616 },
	{ ImageFormat::RGB323232F, ImageFormat::RGBA16161616, ConvertRGB323232FToRGBA16161616 },
	{ ImageFormat::RGB323232F, ImageFormat::RGBA16161616F, ConvertRGB323232FToRGBA16161616F },
	{ ImageFormat::RGB323232F, ImageFormat::RGBA8888, ConvertRGB323232FToRGBA8888 },
	{ ImageFormat::RGB323232F, ImageFormat::BGRA8888, ConvertRGB323232FToBGRA8888 },
	{ ImageFormat::RGB323232F, ImageFormat::BGRX8888, EachRow<RowRGB323232FToBGRX8888> },
};

struct FormatPair_t
{
	ImageFormat m_SrcFormat, m_DestFormat;
};

// Layouts of the same bytes: rows are copied.
const FormatPair_t s_SameBytesPairs[] = {
	{ ImageFormat::BGRA8888, ImageFormat::BGRX8888 },
	{ ImageFormat::RGBA16161616F, ImageFormat::RGBA16161616F_EXPAND },
	{ ImageFormat::RGBA16161616F_EXPAND, ImageFormat::RGBA16161616F },
	{ ImageFormat::RG1616F, ImageFormat::RG1616F_EXPAND },
	{ ImageFormat::RG1616F_EXPAND, ImageFormat::RG1616F },
};

// Consulted after the dedicated and same-bytes tables. An entry here takes its pair away from the
// route through the row unpackers and packers.
const ImageConverterEntry_t s_ImageConverters[] = {
	{ ImageFormat::RGBX555, ImageFormat::RGBA8888, ConvertRGBX555ToRGBA8888 },
};

// The entry of a table for the pair, or null.
template <typename Entry_t, size_t N>
const Entry_t *FindPair( const Entry_t ( &table )[N], ImageFormat src, ImageFormat dest )
{
	// The first match wins, so a pair listed twice would use its earlier entry.
	for ( const Entry_t &entry : table )
		if ( entry.m_SrcFormat == src && entry.m_DestFormat == dest )
			return &entry;
	return nullptr;
}

// ---------------------------------------------------------------------------
// Block decoding.

typedef void ( *BlockDecoder_t )( const uint8_t *, uint8_t *, int, int );

// Together with DecodeATI2N this fixes the last argument, so that one decoder fits the
// BlockDecoder_t signature for both formats.
void DecodeATI1N( const uint8_t *s, uint8_t *d, int w, int h ) { DecodeATIToBGRA8888( s, d, w, h, false ); }
void DecodeATI2N( const uint8_t *s, uint8_t *d, int w, int h ) { DecodeATIToBGRA8888( s, d, w, h, true ); }

struct DecoderPair_t
{
	ImageFormat m_SrcFormat, m_DestFormat;
	BlockDecoder_t m_pDecode;
};

// Nine destinations for one source. BGRX8888 and BGRX5551 share the decoders of their alpha twins,
// so their unused bits receive what those write as alpha.
#define KANVA_DXT_DECODERS( src, kind )                                                        \
	{ src, ImageFormat::RGBA8888, Decode##kind##ToRGBA8888 },                                  \
	{ src, ImageFormat::BGRA8888, Decode##kind##ToBGRA8888 },                                  \
	{ src, ImageFormat::BGRX8888, Decode##kind##ToBGRA8888 },                                  \
	{ src, ImageFormat::RGB888, Decode##kind##ToRGB888 },                                      \
	{ src, ImageFormat::BGR888, Decode##kind##ToBGR888 },                                      \
	{ src, ImageFormat::BGR565, Decode##kind##ToBGR565 },                                      \
	{ src, ImageFormat::BGRX5551, Decode##kind##ToBGRA5551 },                                  \
	{ src, ImageFormat::BGRA5551, Decode##kind##ToBGRA5551 },                                  \
	{ src, ImageFormat::BGRA4444, Decode##kind##ToBGRA4444 }

// DXT5_NM goes through the plain DXT5 decoders, so its channels are not rearranged. DecodeBlocks
// refuses a block-compressed source whose pair has no entry here.
const DecoderPair_t s_Decoders[] = {
	KANVA_DXT_DECODERS( ImageFormat::DXT1, DXT1 ),
	KANVA_DXT_DECODERS( ImageFormat::DXT5, DXT5 ),
	KANVA_DXT_DECODERS( ImageFormat::DXT5_NM, DXT5 ),
	{ ImageFormat::DXT3, ImageFormat::BGRA8888, DecodeDXT3ToBGRA8888 },
	{ ImageFormat::ATI1N, ImageFormat::BGRA8888, DecodeATI1N },
	{ ImageFormat::ATI2N, ImageFormat::BGRA8888, DecodeATI2N },
};
#undef KANVA_DXT_DECODERS

// ---------------------------------------------------------------------------
// Checks and row walks.

ImageFormat WithoutLinearTwin( ImageFormat format )
{
	// The linear formats are treated as their plain twins, so no gamma step takes place, and
	// RGBA8888_LINEAR to RGBA8888 becomes a row copy.
	switch ( format )
	{
	case ImageFormat::RGBA8888_LINEAR: return ImageFormat::RGBA8888;
	case ImageFormat::BGRA8888_LINEAR: return ImageFormat::BGRA8888;
	case ImageFormat::BGRX8888_LINEAR: return ImageFormat::BGRX8888;
	default: return format;
	}
}

// The descriptor is used unchecked, so a format must have passed IsImageFormatInTable first, as
// ConvertImageBetweenFormats makes sure.
const char *Name( ImageFormat format )
{
	return GetImageFormatDesc( format )->m_pName;
}

// The constant false lets a caller log and fail in one return statement.
bool Refuse( ImageFormat src, ImageFormat dest, const char *pszWhy )
{
	Log_Error( LOG_GENERAL, "ConvertImageBetweenFormats: %s to %s: %s\n", Name( src ), Name( dest ), pszWhy );
	return false;
}

// The rows of one side: where they start, how far apart they lie and how long they are.
struct Rows_t
{
	int64_t m_nRowBytes;
	int64_t m_nStride;
};

// Resolves a stride of 0 to the row length; false when the row does not fit a 32-bit stride
// or the given stride is shorter than the row.
bool ResolveRows( int64_t nRowBytes, int nStride, Rows_t *pRows )
{
	// For 100 pixels of 4 bytes the row is 400: a stride of 0 becomes 400, 512 is taken as given
	// and 396 is refused. The INT_MAX limit also lets RunConverter cast the result back to int
	// without loss.
	if ( nRowBytes > INT_MAX || ( nStride != 0 && nStride < nRowBytes ) )
		return false;
	pRows->m_nRowBytes = nRowBytes;
	pRows->m_nStride = nStride ? nStride : nRowBytes;
	return true;
}

// One request after the basic checks: the formats have lost their linear twins, but the strides
// are still as given, with 0 meaning packed rows.
struct Job_t
{
	const uint8_t *m_pSrc;
	uint8_t *m_pDest;
	ImageFormat m_Src, m_Dest;
	int m_nWidth, m_nHeight;
	int m_nSrcStride, m_nDestStride;
};

// Resolves both sides' rows of pixels; false (logged) when a stride cannot hold its row.
bool ResolvePixelRows( const Job_t &job, Rows_t *pSrc, Rows_t *pDest )
{
	// Widened before the multiplication, so a very wide image is caught by ResolveRows instead of
	// overflowing.
	const int64_t nSrcRow = int64_t( job.m_nWidth ) * GetImageFormatDesc( job.m_Src )->m_nBytesPerPixel;
	const int64_t nDestRow = int64_t( job.m_nWidth ) * GetImageFormatDesc( job.m_Dest )->m_nBytesPerPixel;
	if ( !ResolveRows( nSrcRow, job.m_nSrcStride, pSrc ) || !ResolveRows( nDestRow, job.m_nDestStride, pDest ) )
		return Refuse( job.m_Src, job.m_Dest, "a stride is shorter than its row, or a row exceeds 2 GiB" );
	return true;
}

bool HasPointers( const Job_t &job )
{
	// Callers ask this only when there is something to copy or convert, so an empty image may come
	// with null pointers.
	if ( job.m_pSrc && job.m_pDest )
		return true;
	return Refuse( job.m_Src, job.m_Dest, "null image pointer" );
}

// Equal layouts (and DXT1 with DXT1_ONEBITALPHA): the stored rows, or block rows, are copied.
bool CopyStoredRows( const Job_t &job )
{
	const ImageFormatDesc &desc = *GetImageFormatDesc( job.m_Src );
	int64_t nRowBytes, nRows;
	if ( desc.IsBlockCompressed() )
	{
		// Partial blocks count as whole ones: a width of 5 gives (5 + 3) / 4 = 2 blocks, or 16
		// bytes at 8 bytes per block. Widening first keeps the + 3 from overflowing. A source
		// stride for this route is therefore the distance between rows of blocks.
		nRowBytes = ( int64_t( job.m_nWidth ) + 3 ) / 4 * desc.m_nBytesPerBlock;
		nRows = ( int64_t( job.m_nHeight ) + 3 ) / 4;
	}
	else
	{
		nRowBytes = int64_t( job.m_nWidth ) * desc.m_nBytesPerPixel;
		nRows = job.m_nHeight;
	}
	// On this route an empty image returns false with nothing logged, unlike the routes below,
	// which accept a height of 0.
	if ( nRowBytes == 0 || nRows == 0 )
		return false;
	Rows_t src, dest;
	if ( !ResolveRows( nRowBytes, job.m_nSrcStride, &src ) || !ResolveRows( nRowBytes, job.m_nDestStride, &dest ) )
		return Refuse( job.m_Src, job.m_Dest, "a stride is shorter than its row, or a row exceeds 2 GiB" );
	if ( !HasPointers( job ) )
		return false;
	// One slice is copied, so the slice strides are 0. With block formats nRows counts rows of
	// blocks.
	K_CopyMemory3D( job.m_pDest, job.m_pSrc, size_t( nRowBytes ), int( nRows ), 1, src.m_nStride, 0, dest.m_nStride, 0 );
	return true;
}

// A whole-image converter with both strides resolved.
bool RunConverter( const Job_t &job, ImageConvertFunc_t pConvert )
{
	Rows_t src, dest;
	if ( !ResolvePixelRows( job, &src, &dest ) || ( job.m_nHeight > 0 && !HasPointers( job ) ) )
		return false;
	// The converter gets real strides, never the 0 of packed rows, which EachRow could not handle.
	pConvert( job.m_pSrc, job.m_pDest, job.m_nWidth, job.m_nHeight, int( src.m_nStride ), int( dest.m_nStride ) );
	return true;
}

// Meant for pairs in s_SameBytesPairs, where a pixel has the same bytes on both sides; that is why
// the source row length can serve for the copy into the destination.
bool CopyPixelRows( const Job_t &job )
{
	Rows_t src, dest;
	if ( !ResolvePixelRows( job, &src, &dest ) || ( job.m_nHeight > 0 && !HasPointers( job ) ) )
		return false;
	K_CopyMemory3D( job.m_pDest, job.m_pSrc, size_t( src.m_nRowBytes ), job.m_nHeight, 1, src.m_nStride, 0,
		dest.m_nStride, 0 );
	return true;
}

constexpr int kStackScratchBytes = 1024;

// Unpack to RGBA8888, then pack. A row unpacked by a plain copy is packed straight from the
// source, and a row packed by a plain copy is unpacked straight into the destination; other
// rows pass through a scratch row (on the stack up to 256 pixels, else from the heap).
bool UnpackAndPackRows( const Job_t &job, ImageRowConvertFunc_t pUnpack, ImageRowConvertFunc_t pPack )
{
	Rows_t src, dest;
	if ( !ResolvePixelRows( job, &src, &dest ) || ( job.m_nHeight > 0 && !HasPointers( job ) ) )
		return false;
	// At most one of the two steps is dropped. The else matters when both are plain copies: the
	// packer must stay so that the row is still written.
	if ( IsImageRowUnpackerACopy( job.m_Src ) )
		pUnpack = nullptr;
	else if ( IsImageRowPackerACopy( job.m_Dest ) )
		pPack = nullptr;
	uint8_t stackRow[kStackScratchBytes];
	uint8_t *pScratch = stackRow;
	const size_t nScratchBytes = size_t( job.m_nWidth ) * 4;
	// The heap is needed only when both steps run and the width exceeds 1024 / 4 = 256 pixels. The
	// one scratch row is used again for each image row.
	if ( pUnpack && pPack && nScratchBytes > sizeof( stackRow ) )
		pScratch = new uint8_t[nScratchBytes];
	for ( int y = 0; y < job.m_nHeight; ++y )
	{
		const uint8_t *pSrcRow = job.m_pSrc + y * src.m_nStride;
		uint8_t *pDestRow = job.m_pDest + y * dest.m_nStride;
		if ( !pUnpack )
			pPack( pSrcRow, pDestRow, job.m_nWidth );
		else if ( !pPack )
			pUnpack( pSrcRow, pDestRow, job.m_nWidth );
		else
		{
			pUnpack( pSrcRow, pScratch, job.m_nWidth );
			pPack( pScratch, pDestRow, job.m_nWidth );
		}
	}
	// The pointer differs from the stack buffer only after the allocation above, so this test
	// alone decides whether to free.
	if ( pScratch != stackRow )
		delete[] pScratch;
	return true;
}

bool DecodeBlocks( const Job_t &job )
{
	const DecoderPair_t *pDecoder = FindPair( s_Decoders, job.m_Src, job.m_Dest );
	if ( !pDecoder )
		return Refuse( job.m_Src, job.m_Dest, "no conversion between these formats" );
	// The decoders take no strides, so a request with any stride is refused, even one equal to the
	// packed length.
	if ( job.m_nSrcStride != 0 || job.m_nDestStride != 0 )
		return Refuse( job.m_Src, job.m_Dest, "block-compressed images are decoded only with packed rows (strides 0)" );
	// ResolvePixelRows is not called on this route, so the row limit is checked here.
	if ( int64_t( job.m_nWidth ) * GetImageFormatDesc( job.m_Dest )->m_nBytesPerPixel > INT_MAX )
		return Refuse( job.m_Src, job.m_Dest, "a row exceeds 2 GiB" );
	if ( job.m_nWidth > 0 && job.m_nHeight > 0 && !HasPointers( job ) )
		return false;
	pDecoder->m_pDecode( job.m_pSrc, job.m_pDest, job.m_nWidth, job.m_nHeight );
	return true;
}
} // namespace

void ConvertRGBX555ToRGBA8888( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight, int nSrcStride,
	int nDestStride )
{
	// Resolves the strides itself, so it can also be called directly with 0; RunConverter passes
	// them already resolved.
	const int64_t nSrcStep = nSrcStride ? nSrcStride : int64_t( nWidth ) * 2;
	const int64_t nDestStep = nDestStride ? nDestStride : int64_t( nWidth ) * 4;
	for ( int y = 0; y < nHeight; ++y )
	{
		const uint8_t *s = pSrc + y * nSrcStep;
		uint8_t *d = pDest + y * nDestStep;
		for ( int x = 0; x < nWidth; ++x, s += 2, d += 4 )
		{
			const uint32_t v = Load16( s );
			// Red is bits 10 to 14, green 5 to 9 and blue 0 to 4, while bit 15 is ignored. The
			// five bits move up without filling the lower three, so 31 becomes 248, not 255.
			d[0] = uint8_t( ( ( v >> 10 ) & 31 ) << 3 );
			d[1] = uint8_t( ( ( v >> 5 ) & 31 ) << 3 );
			d[2] = uint8_t( ( v & 31 ) << 3 );
			d[3] = 255;
		}
	}
}

// The routes are tried from the most specific to the most general, and their order matters: a copy
// of equal formats comes first, then the dedicated converters, block formats, same-byte layouts,
// single converters, and last the way through RGBA8888.
bool ConvertImageBetweenFormats( const void *pSrc, ImageFormat srcFormat, void *pDest, ImageFormat destFormat,
	int nWidth, int nHeight, int nSrcStride, int nDestStride )
{
	// Must come first, as the descriptor lookups below and the names in Refuse rely on formats
	// that are in the table.
	if ( !IsImageFormatInTable( srcFormat ) || !IsImageFormatInTable( destFormat ) )
	{
		Log_Error( LOG_GENERAL, "ConvertImageBetweenFormats: %d to %d: not image formats\n", int( srcFormat ),
			int( destFormat ) );
		return false;
	}
	// Negative strides are refused, so a bottom-up image cannot be described by walking backwards.
	if ( nWidth < 0 || nHeight < 0 || nSrcStride < 0 || nDestStride < 0 )
	{
		Log_Error( LOG_GENERAL, "ConvertImageBetweenFormats: bad size %d x %d or strides %d, %d\n", nWidth, nHeight,
			nSrcStride, nDestStride );
		return false;
	}
	const Job_t job = { static_cast<const uint8_t *>( pSrc ), static_cast<uint8_t *>( pDest ),
		WithoutLinearTwin( srcFormat ), WithoutLinearTwin( destFormat ), nWidth, nHeight, nSrcStride, nDestStride };

	if ( job.m_Src == job.m_Dest )
		return CopyStoredRows( job );
	// Looked up before the general route, whose RGBA8888 middle step has only 8 bits per channel
	// and would lose the range and precision these converters keep.
	if ( const ImageConverterEntry_t *pEntry = FindPair( s_DedicatedConverters, job.m_Src, job.m_Dest ) )
		return RunConverter( job, pEntry->m_pConvert );

	const bool bSrcBlocks = GetImageFormatDesc( job.m_Src )->IsBlockCompressed();
	if ( GetImageFormatDesc( job.m_Dest )->IsBlockCompressed() )
	{
		// The two DXT1 variants share their stored blocks, so this copy must be tried before
		// compressed destinations are refused.
		const bool bDXT1Variants = ( job.m_Src == ImageFormat::DXT1 && job.m_Dest == ImageFormat::DXT1_ONEBITALPHA ) ||
			( job.m_Src == ImageFormat::DXT1_ONEBITALPHA && job.m_Dest == ImageFormat::DXT1 );
		if ( bDXT1Variants )
			return CopyStoredRows( job );
		return Refuse( job.m_Src, job.m_Dest, "images are never compressed here" );
	}
	// Tested before the row routes, because a block-compressed source has no rows of single pixels
	// for them to walk.
	if ( bSrcBlocks )
		return DecodeBlocks( job );

	if ( FindPair( s_SameBytesPairs, job.m_Src, job.m_Dest ) )
		return CopyPixelRows( job );
	if ( const ImageConverterEntry_t *pEntry = FindPair( s_ImageConverters, job.m_Src, job.m_Dest ) )
		return RunConverter( job, pEntry->m_pConvert );
	ImageRowConvertFunc_t pUnpack = GetImageRowUnpacker( job.m_Src );
	ImageRowConvertFunc_t pPack = GetImageRowPacker( job.m_Dest );
	// A null from either lookup means the format has no row function for that step, and the pair
	// is refused before any row is written.
	if ( !pUnpack || !pPack )
		return Refuse( job.m_Src, job.m_Dest, "no conversion between these formats" );
	return UnpackAndPackRows( job, pUnpack, pPack );
}
