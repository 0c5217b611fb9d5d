// The library's side of libjpeg and libpng: memory sources and destinations, error exits that
// jump back to the call, the settings chosen and the limits. Both libraries leave through
// longjmp on an error: no object with a destructor lives in a frame that calls setjmp, and the
// locals such a frame changes after setjmp are volatile.
#include "image/jpegpng.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

#include "plin0/kprof.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"

namespace
{

// Takes 64-bit sides so that the unsigned sizes of libjpeg and libpng widen without turning
// negative.
bool SizeAllowed( int64_t nWidth, int64_t nHeight, int nBytesPerPixel )
{
	return ImageFileSizeAllowed( nWidth, nHeight, nBytesPerPixel );
}

// ---- JPEG ----

struct JpegErrorManager_t
{
	// JpegErrorExit casts the library's error pointer back to this type, which works only while
	// this member stays at offset 0.
	jpeg_error_mgr m_Std;   // first: libjpeg's error pointer points here
	jmp_buf m_Recovery;
};

// libjpeg requires that its error exit never returns. This one lands in the setjmp branch of
// JpegDecode or EncodeRGBToJpeg, whichever set m_Recovery, and that branch does the cleanup.
void JpegErrorExit( j_common_ptr pInfo )
{
	JpegErrorManager_t *pErr = reinterpret_cast<JpegErrorManager_t *>( pInfo->err );
	longjmp( pErr->m_Recovery, 1 );
}

// The codec's own messages would go to stderr; the caller words its own failure.
void JpegOutputMessage( j_common_ptr ) {}

// Serves as both init and term callback: InstallJpegSource has already set the data pointers, and
// the bytes belong to JpegDecode, which frees them.
void JpegSourceNop( j_decompress_ptr ) {}

// No more data: the codec suspends, which every caller treats as a failure.
boolean JpegFillInput( j_decompress_ptr )
{
	return FALSE;
}

// A skip longer than the rest stops at the end of the data: with 200 bytes left, a skip of 500
// moves 200. The next read then finds nothing, calls JpegFillInput and suspends.
void JpegSkipInput( j_decompress_ptr pInfo, long nBytes )
{
	jpeg_source_mgr *pSrc = pInfo->src;
	if ( nBytes <= 0 )
		return;
	size_t nSkip = size_t( nBytes ) < pSrc->bytes_in_buffer ? size_t( nBytes ) : pSrc->bytes_in_buffer;
	pSrc->next_input_byte += nSkip;
	pSrc->bytes_in_buffer -= nSkip;
}

// Both src and pData must outlive the decompressor, which keeps pointers to them.
void InstallJpegSource( jpeg_decompress_struct &info, jpeg_source_mgr &src, const uint8_t *pData, size_t nSize )
{
	src.init_source = JpegSourceNop;
	src.fill_input_buffer = JpegFillInput;
	src.skip_input_data = JpegSkipInput;
	src.resync_to_restart = jpeg_resync_to_restart;
	src.term_source = JpegSourceNop;
	src.next_input_byte = pData;
	src.bytes_in_buffer = nSize;
	info.src = &src;
}

// Where the decode puts its pixels: RGB into a vector, or RGBA (through libjpeg's own colour
// conversion, which gives the bytes an expansion of its RGB output would) straight into the
// caller's buffer. Both outputs live in the caller's frame, which a jump never leaves.
struct JpegOutput_t
{
	CUtlVector<uint8_t> *pRGB = nullptr;
	CUtlBuffer *pRGBA = nullptr;
};

// The decode proper; with no output only the header is read.
bool JpegDecode( const uint8_t *pData, int nSize, const JpegOutput_t &out, int &nWidth, int &nHeight,
	int *pnBytesConsumed )
{
	if ( pnBytesConsumed )
		*pnBytesConsumed = 0;
	if ( !pData || nSize <= 0 )
		return false;

	// A private copy of the compressed bytes: the codec reads only memory this call owns.
	uint8_t *volatile pCopy = static_cast<uint8_t *>( malloc( size_t( nSize ) ) );
	if ( !pCopy )
		return false;
	memcpy( pCopy, pData, size_t( nSize ) );

	// The codec structs are filled in before setjmp. Zeroing info matters to the error branch: if
	// jpeg_CreateDecompress itself fails, jpeg_destroy_decompress finds a null memory manager and
	// does nothing.
	jpeg_decompress_struct info;
	JpegErrorManager_t err;
	jpeg_source_mgr src;
	memset( &info, 0, sizeof( info ) );
	info.err = jpeg_std_error( &err.m_Std );
	err.m_Std.error_exit = JpegErrorExit;
	err.m_Std.output_message = JpegOutputMessage;

	// Every libjpeg error raised below resumes here with a non-zero value. pCopy is volatile so
	// that its value can still be relied on after the jump.
	if ( setjmp( err.m_Recovery ) )
	{
		jpeg_destroy_decompress( &info );
		free( pCopy );
		return false;
	}
	jpeg_CreateDecompress( &info, JPEG_LIB_VERSION, sizeof( info ) );
	// Has to follow the create call, which clears the struct except for its error pointer and
	// would wipe an earlier src.
	InstallJpegSource( info, src, pCopy, size_t( nSize ) );

	const bool bPixels = out.pRGB || out.pRGBA;
	const int nComponents = out.pRGBA ? 4 : 3;
	// With TRUE, a stream holding only tables is an error. A header cut short returns
	// JPEG_SUSPENDED, which counts as failure as well.
	bool bOk = jpeg_read_header( &info, TRUE ) == JPEG_HEADER_OK;
	if ( bOk && !bPixels )
	{
		nWidth = int( info.image_width );
		nHeight = int( info.image_height );
	}
	else if ( bOk )
	{
		// Checked before jpeg_start_decompress so that a huge declared size is refused before
		// working memory is allocated for it. Four bytes per pixel are assumed even for RGB
		// output, so both outputs share one limit.
		bOk = SizeAllowed( info.image_width, info.image_height, 4 );
		if ( !bOk )
			Log_Warning( LOG_GENERAL, "JPEG image of %u x %u pixels is larger than %d x %d\n", info.image_width,
				info.image_height, kMaxImageFileSide, kMaxImageFileSide );
		// Colour images only: grey and CMYK are refused.
		bOk = bOk && info.num_components == 3;
		// The output colour space must be chosen between reading the header, which sets a default,
		// and starting the decompression, which fixes it.
		if ( bOk && out.pRGBA )
			info.out_color_space = JCS_EXT_RGBA;
		// jpeg_start_decompress returns false when the data runs out. The output size is known
		// only after it, and as the buffers are sized from it, it is checked again.
		bOk = bOk && jpeg_start_decompress( &info ) && info.output_components == nComponents &&
			SizeAllowed( info.output_width, info.output_height, 4 );
		uint8_t *pBase = nullptr;
		// Rows are packed without padding: 5 pixels of RGB take 15 bytes, so row 2 starts at byte
		// 30.
		const size_t nRowBytes = size_t( info.output_width ) * size_t( nComponents );
		if ( bOk && out.pRGB )
		{
			out.pRGB->SetCount( int( nRowBytes * info.output_height ) );
			pBase = out.pRGB->Base();
		}
		else if ( bOk )
		{
			// Both positions are rewound first and the put position moves to the end only after a
			// complete decode. An error in between therefore leaves the buffer reading as empty.
			const int nBytes = int( nRowBytes * info.output_height );
			out.pRGBA->SeekGet( CUtlBuffer::SEEK_HEAD, 0 );
			out.pRGBA->SeekPut( CUtlBuffer::SEEK_HEAD, 0 );
			out.pRGBA->EnsureCapacity( nBytes );
			// Confirms that the buffer really reached the requested size before libjpeg writes
			// through the raw pointer.
			bOk = out.pRGBA->Size() >= nBytes;
			pBase = static_cast<uint8_t *>( out.pRGBA->Base() );
		}
		if ( bOk )
		{
			nWidth = int( info.output_width );
			nHeight = int( info.output_height );
			// libjpeg advances output_scanline itself, so it doubles as the row index. A suspended
			// source yields 0 rows, which ends the loop as a failure instead of spinning.
			while ( bOk && info.output_scanline < info.output_height )
			{
				JSAMPROW pRow = pBase + nRowBytes * info.output_scanline;
				bOk = jpeg_read_scanlines( &info, &pRow, 1 ) == 1;
			}
			if ( bOk )
			{
				// Counted in the private copy, right after the last row. Whatever
				// jpeg_finish_decompress still reads is not included.
				if ( pnBytesConsumed )
					*pnBytesConsumed = int( info.src->next_input_byte - pCopy );
				jpeg_finish_decompress( &info );
				if ( out.pRGBA )
					out.pRGBA->SeekPut( CUtlBuffer::SEEK_HEAD, int( nRowBytes * info.output_height ) );
			}
		}
	}
	// Shared exit for success and for failures that did not jump; the setjmp branch does the same
	// two releases.
	jpeg_destroy_decompress( &info );
	free( pCopy );
	return bOk;
}

// ---- JPEG encoding ----

void JpegDestInit( j_compress_ptr pInfo )
{
	JpegBufferDestination_t *pDest = reinterpret_cast<JpegBufferDestination_t *>( pInfo->dest );
	// Reserves the uncompressed size up front, so that the flushes seldom need to grow the output.
	if ( pDest->m_pOutput )
		pDest->m_pOutput->EnsureCapacity( pDest->m_pOutput->TellPut() + pDest->m_nImageBytes );
	// The same rule as in StagingCapacity, and the two must agree. An image of 100 x 30 has 9000
	// bytes and gets 9000; one of 200 x 100 has 60000 and gets 10240.
	int nStaging = pDest->m_nImageBytes < 10240 ? pDest->m_nImageBytes : 10240;
	if ( nStaging < 1 )
		nStaging = 1;
	pDest->m_Staging.EnsureCapacity( nStaging );
	pDest->m_Manager.next_output_byte = static_cast<JOCTET *>( pDest->m_Staging.Base() );
	pDest->m_Manager.free_in_buffer = size_t( nStaging );
}

// Recomputes the size JpegDestInit gave the staging area, since libjpeg counts free_in_buffer
// down. It holds only while m_nImageBytes stays unchanged during an encode.
int StagingCapacity( JpegBufferDestination_t *pDest )
{
	int n = pDest->m_nImageBytes < 10240 ? pDest->m_nImageBytes : 10240;
	return n < 1 ? 1 : n;
}

// libjpeg calls this when the staging area is full and expects the whole of it to be written,
// whatever free_in_buffer says at that moment. Returning TRUE means the encoder never suspends.
boolean JpegDestFlush( j_compress_ptr pInfo )
{
	JpegBufferDestination_t *pDest = reinterpret_cast<JpegBufferDestination_t *>( pInfo->dest );
	int nCapacity = StagingCapacity( pDest );
	if ( pDest->m_pOutput )
		pDest->m_pOutput->Put( pDest->m_Staging.Base(), nCapacity );
	pDest->m_Manager.next_output_byte = static_cast<JOCTET *>( pDest->m_Staging.Base() );
	pDest->m_Manager.free_in_buffer = size_t( nCapacity );
	return TRUE;
}

// Called from jpeg_finish_compress to write the partly filled last block: with a capacity of 10240
// and 10000 bytes free, the remaining 240 are appended.
void JpegDestTerm( j_compress_ptr pInfo )
{
	JpegBufferDestination_t *pDest = reinterpret_cast<JpegBufferDestination_t *>( pInfo->dest );
	int nUsed = StagingCapacity( pDest ) - int( pDest->m_Manager.free_in_buffer );
	if ( pDest->m_pOutput && nUsed > 0 )
		pDest->m_pOutput->Put( pDest->m_Staging.Base(), nUsed );
}

// ---- PNG ----

struct PngReader_t
{
	// The offset stays within 0 .. m_nSize, as PngRead checks before it advances; the unsigned
	// comparison there depends on that.
	const uint8_t *m_pData;
	int32_t m_nSize;
	int32_t m_nOffset;
};

// libpng's read callback must deliver exactly nCount bytes or not return. png_error ends in
// PngError and its jump, so the copy is never reached with too little data.
void PngRead( png_structp pPng, png_bytep pOut, png_size_t nCount )
{
	PngReader_t *pReader = static_cast<PngReader_t *>( png_get_io_ptr( pPng ) );
	if ( size_t( pReader->m_nSize - pReader->m_nOffset ) < nCount )
	{
		// Short data is an error of the stream, never pixels made of whatever the row held.
		png_error( pPng, "read past end of data" );
	}
	memcpy( pOut, pReader->m_pData + pReader->m_nOffset, nCount );
	pReader->m_nOffset += int32_t( nCount );
}

void PngWarning( png_structp, png_const_charp pszText )
{
	Warning( "PNG load error %s\n", pszText );
}

// libpng does not allow its error handler to return; the jump goes to the setjmp in PngDecode.
void PngError( png_structp pPng, png_const_charp pszText )
{
	Warning( "PNG load error %s\n", pszText );
	png_longjmp( pPng, 1 );
}

// The common part of both PNG reads. With pOut null only the size is read.
bool PngDecode( const uint8_t *pData, int nSize, CUtlBuffer *pOut, int &nWidth, int &nHeight )
{
	// The length test comes first because the signature check reads eight bytes.
	if ( !pData || nSize < 8 || png_sig_cmp( pData, 0, 8 ) != 0 )
		return false;
	png_structp pPng = png_create_read_struct( PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning );
	if ( !pPng )
		return false;
	png_infop pInfo = png_create_info_struct( pPng );
	if ( !pInfo )
	{
		png_destroy_read_struct( &pPng, nullptr, nullptr );
		return false;
	}
	// Starts at offset 0, so libpng reads the signature again itself. The reader lives in this
	// frame, which outlasts every read.
	PngReader_t reader = { pData, nSize, 0 };
	png_bytep *volatile ppRows = nullptr;

	// ppRows is either null or the allocated table when a jump arrives, and free accepts both. It
	// is volatile because it changes after this point.
	if ( setjmp( png_jmpbuf( pPng ) ) )
	{
		free( ppRows );
		png_destroy_read_struct( &pPng, &pInfo, nullptr );
		return false;
	}
	png_set_read_fn( pPng, &reader, PngRead );
	png_read_info( pPng, pInfo );

	if ( !pOut )
	{
		nWidth = int( png_get_image_width( pPng, pInfo ) );
		nHeight = int( png_get_image_height( pPng, pInfo ) );
		png_destroy_read_struct( &pPng, &pInfo, nullptr );
		return true;
	}

	png_uint_32 nW = 0, nH = 0;
	int nBitDepth = 0, nColorType = 0;
	png_get_IHDR( pPng, pInfo, &nW, &nH, &nBitDepth, &nColorType, nullptr, nullptr, nullptr );
	nWidth = int( nW );
	nHeight = int( nH );
	bool bOk = SizeAllowed( nW, nH, 4 );
	if ( !bOk )
		Log_Warning( LOG_GENERAL, "PNG image of %u x %u pixels is larger than %d x %d\n", nW, nH, kMaxImageFileSide,
			kMaxImageFileSide );
	if ( bOk )
	{
		// Makes png_read_image run all the passes of an interlaced file.
		png_set_interlace_handling( pPng );
		// Expansion turns palette entries into RGB, grey of 1, 2 or 4 bits into 8 bits, and a tRNS
		// chunk into a real alpha channel.
		if ( nColorType == PNG_COLOR_TYPE_PALETTE || ( nColorType == PNG_COLOR_TYPE_GRAY && nBitDepth < 8 ) ||
			png_get_valid( pPng, pInfo, PNG_INFO_tRNS ) )
			png_set_expand( pPng );
		if ( nBitDepth == 16 )
			png_set_strip_16( pPng );
		if ( nColorType == PNG_COLOR_TYPE_GRAY || nColorType == PNG_COLOR_TYPE_GRAY_ALPHA )
			png_set_gray_to_rgb( pPng );
		// The channel count is still the file's own here, as the transforms take effect only at
		// png_read_update_info. The opaque filler is added only to pixels that end up without
		// alpha, so grey-alpha and tRNS images keep theirs.
		if ( png_get_channels( pPng, pInfo ) < 4 )
			png_set_filler( pPng, 0xFF, PNG_FILLER_AFTER );
		// Must come after all the png_set calls and before the row size is asked for, which would
		// otherwise describe the file's untransformed rows.
		png_read_update_info( pPng, pInfo );
		const size_t nRowBytes = png_get_rowbytes( pPng, pInfo );
		// Whatever the transforms made, the caller is promised packed RGBA8888 rows.
		bOk = nRowBytes == size_t( nW ) * 4 && png_get_channels( pPng, pInfo ) == 4 &&
			png_get_bit_depth( pPng, pInfo ) == 8;
		if ( !bOk )
			Log_Warning( LOG_GENERAL, "PNG load error: rows of %zu bytes are not RGBA8888\n", nRowBytes );
		// png_read_image wants one pointer per row; this table is temporary, while the pixels go
		// straight into the output buffer.
		if ( bOk )
			ppRows = static_cast<png_bytep *>( malloc( sizeof( png_bytep ) * nH ) );
		bOk = bOk && ppRows;
		if ( bOk )
		{
			const int nBytes = int( nRowBytes * nH );
			pOut->SeekGet( CUtlBuffer::SEEK_HEAD, 0 );
			pOut->SeekPut( CUtlBuffer::SEEK_HEAD, 0 );
			pOut->EnsureCapacity( nBytes );
			bOk = pOut->Size() >= nBytes;
		}
		if ( bOk )
		{
			uint8_t *pBase = static_cast<uint8_t *>( pOut->Base() );
			// Row r begins at r * nW * 4: for a width of 10, row 3 starts at byte 120.
			for ( png_uint_32 r = 0; r < nH; ++r )
				ppRows[r] = pBase + size_t( r ) * nRowBytes;
			png_read_image( pPng, ppRows );
			// Reads the chunks after the pixels. An error there still jumps and fails the decode,
			// with the put position left at 0.
			png_read_end( pPng, nullptr );
			pOut->SeekPut( CUtlBuffer::SEEK_HEAD, int( nRowBytes * nH ) );
		}
	}
	free( ppRows );
	png_destroy_read_struct( &pPng, &pInfo, nullptr );
	return bOk;
}

} // namespace

// Too few bytes make the peek null, which answers false.
bool IsJpegData( CUtlBuffer &buf )
{
	const uint8_t *p = static_cast<const uint8_t *>( buf.PeekGet( 2 ) );
	return p && p[0] == 0xFF && p[1] == 0xD8;
}

bool GetJpegDimensions( const uint8_t *pData, int nSize, int &nWidth, int &nHeight )
{
	// A default JpegOutput_t has both targets null, which makes JpegDecode stop after the header.
	return JpegDecode( pData, nSize, JpegOutput_t(), nWidth, nHeight, nullptr );
}

bool ConvertJpegToRGB( const uint8_t *pData, int nSize, CUtlVector<uint8_t> &pixels, int &nWidth, int &nHeight,
	int *pnBytesConsumed )
{
	JpegOutput_t out;
	out.pRGB = &pixels;
	return JpegDecode( pData, nSize, out, nWidth, nHeight, pnBytesConsumed );
}

// The source size is ignored: pixels are taken in sequence, not scaled or cropped. pDest must hold
// 4 bytes per destination pixel.
void ConvertRGBToRGBAImage( const CUtlVector<uint8_t> &rgb, int, int, uint8_t *pDest, int nDestWidth, int nDestHeight )
{
	const uint8_t *pSrc = rgb.Base();
	const size_t nPixels = size_t( nDestWidth ) * size_t( nDestHeight );
	// With too few source bytes nothing is written at all: a 2 x 2 destination needs 12 and fills
	// 16.
	if ( int64_t( nPixels ) * 3 > rgb.Count() )
		return;
	for ( size_t i = 0; i < nPixels; ++i, pSrc += 3, pDest += 4 )
	{
		pDest[0] = pSrc[0];
		pDest[1] = pSrc[1];
		pDest[2] = pSrc[2];
		pDest[3] = 255;
	}
}

bool DecodeJpegImage( const uint8_t *pData, int nSize, CUtlBuffer &out, int &nWidth, int &nHeight,
	int *pnBytesConsumed, bool bRGBA )
{
	// The scope and the vector below may have destructors because libjpeg's jumps land in
	// JpegDecode, which then returns here normally.
	CKProfScope scope( "ConvertJpegToRGB", "Pyxo" );
	if ( bRGBA )
	{
		// Straight to RGBA: the texture decode job's path, without an RGB copy to expand.
		JpegOutput_t target;
		target.pRGBA = &out;
		return JpegDecode( pData, nSize, target, nWidth, nHeight, pnBytesConsumed );
	}
	// On this path the output buffer is touched only after a successful decode, so a failure there
	// leaves its old contents. The RGBA path rewinds it before the rows are read.
	CUtlVector<uint8_t> rgb;
	if ( !ConvertJpegToRGB( pData, nSize, rgb, nWidth, nHeight, pnBytesConsumed ) )
		return false;
	const int nBytes = nWidth * nHeight * 3;
	out.SeekGet( CUtlBuffer::SEEK_HEAD, 0 );
	out.SeekPut( CUtlBuffer::SEEK_HEAD, 0 );
	out.EnsureCapacity( nBytes );
	if ( out.Size() < nBytes )
		return false;
	memcpy( out.Base(), rgb.Base(), size_t( nBytes ) );
	out.SeekPut( CUtlBuffer::SEEK_HEAD, nBytes );
	return true;
}

bool EncodeRGBToJpeg( JpegBufferDestination_t &dest, int nQuality, int nWidth, int nHeight,
	const CUtlMemory<uint8_t> &rgb )
{
	// The product is formed in 64 bits, and the source must hold every row, since the loop below
	// reads it through raw pointers.
	if ( !SizeAllowed( nWidth, nHeight, 3 ) || int64_t( nWidth ) * nHeight * 3 > rgb.NumAllocated() )
		return false;
	jpeg_compress_struct info;
	JpegErrorManager_t err;
	memset( &info, 0, sizeof( info ) );
	info.err = jpeg_std_error( &err.m_Std );
	err.m_Std.error_exit = JpegErrorExit;
	err.m_Std.output_message = JpegOutputMessage;
	// Bytes already flushed before an error stay in the output buffer; only the codec state is
	// released.
	if ( setjmp( err.m_Recovery ) )
	{
		jpeg_destroy_compress( &info );
		return false;
	}
	jpeg_CreateCompress( &info, JPEG_LIB_VERSION, sizeof( info ) );
	// Set before jpeg_start_compress, whose init callback sizes the staging area from it.
	dest.m_nImageBytes = nWidth * nHeight * 3;
	dest.m_Manager.init_destination = JpegDestInit;
	dest.m_Manager.empty_output_buffer = JpegDestFlush;
	dest.m_Manager.term_destination = JpegDestTerm;
	info.dest = &dest.m_Manager;

	info.image_width = JDIMENSION( nWidth );
	info.image_height = JDIMENSION( nHeight );
	info.input_components = 3;
	info.in_color_space = JCS_RGB;
	// Reads in_color_space, so that must be set first, and overwrites the other settings, so the
	// DCT method and quality must follow.
	jpeg_set_defaults( &info );
	info.dct_method = JDCT_FLOAT;
	// TRUE keeps the quantisation values within the 8 bits baseline JPEG allows.
	jpeg_set_quality( &info, nQuality, TRUE );
	jpeg_start_compress( &info, TRUE );
	while ( info.next_scanline < info.image_height )
	{
		JSAMPROW pRow = const_cast<JSAMPROW>( rgb.Base() + size_t( info.next_scanline ) * size_t( nWidth ) * 3 );
		// The returned row count can be ignored: JpegDestFlush never suspends, so each call takes
		// its row and advances next_scanline.
		jpeg_write_scanlines( &info, &pRow, 1 );
	}
	// Flushes the tail through JpegDestTerm, so it has to run before the destroy call.
	jpeg_finish_compress( &info );
	jpeg_destroy_compress( &info );
	return true;
}

bool EncodeRGBToJpegBuffer( CUtlBuffer &out, int nQuality, int nWidth, int nHeight, const CUtlMemory<uint8_t> &rgb )
{
	// Lives here and not in EncodeRGBToJpeg because its staging buffer is an object that must not
	// sit in a frame calling setjmp.
	JpegBufferDestination_t dest;
	dest.m_pOutput = &out;
	return EncodeRGBToJpeg( dest, nQuality, nWidth, nHeight, rgb );
}

bool IsPngData( CUtlBuffer &buf )
{
	const uint8_t *p = static_cast<const uint8_t *>( buf.PeekGet( 8 ) );
	return p && png_sig_cmp( p, 0, 8 ) == 0;
}

bool GetPngDimensions( const uint8_t *pData, int nSize, int &nWidth, int &nHeight )
{
	return PngDecode( pData, nSize, nullptr, nWidth, nHeight );
}

bool DecodePngToRGBA( const uint8_t *pData, int nSize, CUtlBuffer &out, int &nWidth, int &nHeight )
{
	return PngDecode( pData, nSize, &out, nWidth, nHeight );
}
