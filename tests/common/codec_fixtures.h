// Images written by the codecs' own writers (libpng, libjpeg) into memory, and
// libjpeg's own direct decode as the reference for our JPEG path.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace codec_fixtures
{

// An empty palette or trns leaves that chunk out of the file.
struct PngImageSpec_t
{
	int nWidth;
	int nHeight;
	int nColorType;   // PNG_COLOR_TYPE_*
	int nBitDepth;
	bool bInterlaced = false;
	std::vector<png_color> palette = {};
	std::vector<uint8_t> trns = {};   // palette alphas
};

// libpng hands the file over in pieces; each is appended to the vector registered as the I/O
// pointer.
inline void PngWriteToVector( png_structp pPng, png_bytep pData, png_size_t n )
{
	auto *pOut = static_cast<std::vector<uint8_t> *>( png_get_io_ptr( pPng ) );
	pOut->insert( pOut->end(), pData, pData + n );
}
// A real function is needed, because libpng replaces a null flush callback with one that treats
// the I/O pointer as a FILE.
inline void PngFlushNothing( png_structp ) {}

// rows: the file's own sample layout, each row png_get_rowbytes long (16-bit samples big-endian).
inline std::vector<uint8_t> WritePng( const PngImageSpec_t &spec, const std::vector<uint8_t> &samples )
{
	std::vector<uint8_t> out;
	png_structp pPng = png_create_write_struct( PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr );
	png_infop pInfo = png_create_info_struct( pPng );
	// libpng reports errors by jumping back here, so this must precede the calls that can fail.
	// The bytes written so far are dropped and an empty vector signals the failure.
	if ( setjmp( png_jmpbuf( pPng ) ) )
	{
		png_destroy_write_struct( &pPng, &pInfo );
		return {};
	}
	png_set_write_fn( pPng, &out, PngWriteToVector, PngFlushNothing );
	png_set_IHDR( pPng, pInfo, png_uint_32( spec.nWidth ), png_uint_32( spec.nHeight ), spec.nBitDepth, spec.nColorType,
		spec.bInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT );
	// Palette and alphas have to be set before png_write_info, which writes them ahead of the
	// image data.
	if ( !spec.palette.empty() )
		png_set_PLTE( pPng, pInfo, spec.palette.data(), int( spec.palette.size() ) );
	if ( !spec.trns.empty() )
		png_set_tRNS( pPng, pInfo, spec.trns.data(), int( spec.trns.size() ), nullptr );
	png_write_info( pPng, pInfo );
	// Known only once the header is set: three 16-bit RGB pixels take 18 bytes. The samples must
	// hold nHeight such rows.
	const size_t nRowBytes = png_get_rowbytes( pPng, pInfo );
	// The whole row table is needed, since an interlaced image goes over the rows once per pass.
	std::vector<png_bytep> rows( size_t( spec.nHeight ) );
	for ( int y = 0; y < spec.nHeight; ++y )
		rows[size_t( y )] = const_cast<png_bytep>( samples.data() + size_t( y ) * nRowBytes );
	png_write_image( pPng, rows.data() );
	png_write_end( pPng, nullptr );
	png_destroy_write_struct( &pPng, &pInfo );
	return out;
}

// std must stay first: the error handler receives a pointer to it and casts that to the whole
// struct.
struct JpegErr_t
{
	jpeg_error_mgr std;
	jmp_buf jb;
};
// libjpeg expects this handler not to return, and its default one ends the process.
inline void JpegFixtureErrorExit( j_common_ptr p )
{
	longjmp( reinterpret_cast<JpegErr_t *>( p->err )->jb, 1 );
}

// components 3 (RGB) or 1 (grey).
inline std::vector<uint8_t> WriteJpeg( int nWidth, int nHeight, int nComponents, const std::vector<uint8_t> &pixels,
	int nQuality = 90, bool bFloatDct = false )
{
	jpeg_compress_struct info;
	JpegErr_t err;
	info.err = jpeg_std_error( &err.std );
	err.std.error_exit = JpegFixtureErrorExit;
	// Starting at null makes jpeg_mem_dest allocate the buffer itself; it is then this function's
	// to free, on both paths.
	unsigned char *pMem = nullptr;
	unsigned long nMem = 0;
	if ( setjmp( err.jb ) )
	{
		jpeg_destroy_compress( &info );
		free( pMem );
		return {};
	}
	jpeg_create_compress( &info );
	jpeg_mem_dest( &info, &pMem, &nMem );
	info.image_width = JDIMENSION( nWidth );
	info.image_height = JDIMENSION( nHeight );
	info.input_components = nComponents;
	info.in_color_space = nComponents == 3 ? JCS_RGB : JCS_GRAYSCALE;
	// Reads in_color_space and resets the DCT method and quality, so it comes after the first and
	// before the other two.
	jpeg_set_defaults( &info );
	if ( bFloatDct )
		info.dct_method = JDCT_FLOAT;
	jpeg_set_quality( &info, nQuality, TRUE );
	jpeg_start_compress( &info, TRUE );
	while ( info.next_scanline < info.image_height )
	{
		JSAMPROW row = const_cast<JSAMPROW>( pixels.data() + size_t( info.next_scanline ) * size_t( nWidth * nComponents ) );
		jpeg_write_scanlines( &info, &row, 1 );
	}
	// Finishing flushes the last bytes and settles pMem and nMem; destroying the compressor does
	// not free that buffer.
	jpeg_finish_compress( &info );
	jpeg_destroy_compress( &info );
	std::vector<uint8_t> out( pMem, pMem + nMem );
	free( pMem );
	return out;
}

// libjpeg's own decode with its default settings, into RGB or (libjpeg-turbo's extension) RGBA.
inline bool DirectJpegDecode( const uint8_t *pData, size_t nSize, bool bRGBA, std::vector<uint8_t> &out, int &nWidth,
	int &nHeight )
{
	jpeg_decompress_struct info;
	JpegErr_t err;
	info.err = jpeg_std_error( &err.std );
	err.std.error_exit = JpegFixtureErrorExit;
	if ( setjmp( err.jb ) )
	{
		jpeg_destroy_decompress( &info );
		return false;
	}
	jpeg_create_decompress( &info );
	jpeg_mem_src( &info, pData, (unsigned long)nSize );
	// Reading the header picks a default output colour space, so the RGBA choice has to follow it
	// and come before decompression starts.
	jpeg_read_header( &info, TRUE );
	if ( bRGBA )
		info.out_color_space = JCS_EXT_RGBA;
	jpeg_start_decompress( &info );
	nWidth = int( info.output_width );
	nHeight = int( info.output_height );
	const size_t nRow = size_t( info.output_width ) * size_t( info.output_components );
	out.resize( nRow * info.output_height );
	while ( info.output_scanline < info.output_height )
	{
		JSAMPROW row = out.data() + nRow * info.output_scanline;
		jpeg_read_scanlines( &info, &row, 1 );
	}
	jpeg_finish_decompress( &info );
	jpeg_destroy_decompress( &info );
	return true;
}

// A smooth pattern with some detail, so JPEG keeps it close.
inline std::vector<uint8_t> PatternRGB( int nWidth, int nHeight )
{
	std::vector<uint8_t> v( size_t( nWidth ) * size_t( nHeight ) * 3 );
	for ( int y = 0; y < nHeight; ++y )
		for ( int x = 0; x < nWidth; ++x )
		{
			uint8_t *p = &v[( size_t( y ) * size_t( nWidth ) + size_t( x ) ) * 3];
			// With a width of 5 red runs 0, 63, 127, 191, 255; for a single column the divisor is
			// 1 and the value 0.
			p[0] = uint8_t( x * 255 / ( nWidth > 1 ? nWidth - 1 : 1 ) );
			p[1] = uint8_t( y * 255 / ( nHeight > 1 ? nHeight - 1 : 1 ) );
			// Wraps at 256, which adds sharp edges: in row 0, column 36 gives 252 and column 37
			// gives 3.
			p[2] = uint8_t( ( x * 7 + y * 13 ) & 255 );
		}
	return v;
}

} // namespace codec_fixtures
