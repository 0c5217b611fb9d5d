// Content sniffing in a fixed order, then the reader of the kind found.
#include "image/imagefileloading.h"

#include "image/imagefilereaders.h"
#include "image/jpegpng.h"
#include "image/psdreader.h"
#include "plin0/logging.h"

namespace
{

// PNG and JPEG decode the whole file from offset 0 into a fresh buffer whose memory the
// image then owns.
int DecodeCodecImage( CUtlBuffer &buf, PixelImage_t &image, int nKind )
{
	int nSize = buf.TellPut();
	const uint8_t *pData = static_cast<const uint8_t *>( buf.Base() );
	if ( !buf.HasDefaultGetOverflowFunc() )
	{
		// A streaming buffer: make its whole content present first.
		nSize = buf.TellMaxPut();
		const int nGet = buf.TellGet();
		buf.SeekGet( CUtlBuffer::SEEK_HEAD, 0 );
		pData = static_cast<const uint8_t *>( buf.PeekGet( nSize, 0 ) );
		buf.SeekGet( CUtlBuffer::SEEK_HEAD, nGet );
		if ( !pData )
		{
			Log_Error( LOG_GENERAL, "LoadBitmapFromBuffer: the %d bytes of the file cannot be made present\n", nSize );
			return -1;
		}
	}
	CUtlBuffer pixels;
	int nWidth = 0, nHeight = 0;
	const bool bOk = nKind == IMAGE_FILE_PNG ? DecodePngToRGBA( pData, nSize, pixels, nWidth, nHeight )
		: DecodeJpegToRGBA( pData, nSize, pixels, nWidth, nHeight );
	if ( !bOk )
		return -1;
	void *pBits = pixels.DetachMemory();
	if ( !image.SetBuffer( nWidth, nHeight, ImageFormat::RGBA8888, pBits, true, nWidth * 4 ) )
	{
		CUtlBuffer reclaim;
		reclaim.AssumeMemory( pBits, nWidth * nHeight * 4, 0 );
		return -1;
	}
	return nKind;
}

} // namespace

int LoadBitmapFromBuffer( CUtlBuffer &buf, PixelImage_t &image )
{
	if ( IsPSDImage( buf ) )
		return ReadPSDImage( buf, image, false ) ? IMAGE_FILE_PSD : -1;
	if ( IsPFMImage( buf ) )
		return ReadPFMImage( buf, image, false ) ? IMAGE_FILE_PFM : -1;
	if ( IsPngData( buf ) )
		return DecodeCodecImage( buf, image, IMAGE_FILE_PNG );
	if ( IsJpegData( buf ) )
		return DecodeCodecImage( buf, image, IMAGE_FILE_JPEG );
	return ReadTGAImage( buf, image, false ) ? IMAGE_FILE_TGA : -1;
}

int GetImageFileInfo( CUtlBuffer &buf, PixelImage_t &image )
{
	if ( IsPSDImage( buf ) )
		return ReadPSDImage( buf, image, true ) ? IMAGE_FILE_PSD : -1;
	if ( IsPFMImage( buf ) )
		return ReadPFMImage( buf, image, true ) ? IMAGE_FILE_PFM : -1;
	return ReadTGAImage( buf, image, true ) ? IMAGE_FILE_TGA : -1;
}
