// The TGA loader: header, colour map and packets read into RGBA8888 with the decoder's state
// in the call, then written through the mip-chain builder.
#include "image/tgaloader.h"

#include <cstring>
#include <initializer_list>

#include "image/imagefilelimits.h"
#include "image/resample.h"
#include "plin1/ifilesystem.h"
#include "plin1/plin1_interfaces.h"

namespace
{

// Decodes a TGA to top-first RGBA8888 and, for Load, passes the result to BuildMipChain for the
// target format, gamma and levels. DecodeInto runs the fixed order: prologue, checks on kind and
// size, a length check, allocation, then the rows. DecodeState_t carries the colour map and an
// unfinished packet through that one call. File variants read the bytes into memory first and then
// use the buffer variants, while WriteRowAs separately converts one row of RGBA bytes.
constexpr int kColorMapBytes = 1024;
constexpr int kMaxRLEWidth = 2048;
// Reported by GetInfo and used by Load as the source gamma of the mip chain.
constexpr float kFileGamma = 2.2f;

enum RowKind_t
{
	// No row layout fits; Decodable refuses such a header.
	ROW_NONE,
	ROW_GREY,
	ROW_MAPPED,
	ROW_BGR24,
	ROW_BGRA32,
};

// What one decode keeps between rows: the colour map (entries beyond the stored map are zero)
// and the packet in progress, which carries over from one row to the next.
struct DecodeState_t
{
	uint8_t m_ColorMap[kColorMapBytes] = {};
	TGAPacketState_t m_Packets;
};

bool IsRLE( const TGAHeader_t &h )
{
	// Type 11 needs no mention here, as ChooseRowKind has no row kind for it.
	return h.m_nImageType == 9 || h.m_nImageType == 10;
}

RowKind_t ChooseRowKind( const TGAHeader_t &h )
{
	switch ( h.m_nImageType )
	{
	case 1:
	case 3:
	case 9:
		// Run-length grey and index pixels are one byte, as the row buffer holds them.
		if ( h.m_nImageType == 9 && h.m_nPixelSize != 8 )
			return ROW_NONE;
		// The presence of a map decides, not the type: types 1 and 3 both go through a stored map,
		// and without one the byte itself is the grey level.
		return h.m_nColorMapLength ? ROW_MAPPED : ROW_GREY;
	case 10:
		if ( h.m_nColorMapLength )
			return ROW_NONE;
		[[fallthrough]];
	case 2:
		return h.m_nPixelSize == 24 ? ROW_BGR24 : h.m_nPixelSize == 32 ? ROW_BGRA32 : ROW_NONE;
	default:
		return ROW_NONE;
	}
}

int StoredPixelBytes( RowKind_t kind )
{
	return kind == ROW_BGR24 ? 3 : kind == ROW_BGRA32 ? 4 : 1;
}

// Header, id and colour map; the get position ends at the pixel data.
bool ReadPrologue( CUtlBuffer &buf, TGAHeader_t &h, DecodeState_t &state )
{
	if ( !ReadTGAHeader( buf, h ) )
		return false;
	if ( h.m_nIdLength )
	{
		buf.SeekGet( CUtlBuffer::SEEK_CURRENT, h.m_nIdLength );
		if ( !buf.IsValid() || buf.TellGet() > buf.TellMaxPut() )
			return false;
	}
	if ( h.m_nColorMapLength )
	{
		// The map is read for every type that has one, which also brings the position to the
		// pixels. 256 entries of 32 bits need exactly the 1024 bytes available.
		const int nBytes = h.m_nColorMapLength * ( h.m_nColorMapEntrySize / 8 );
		if ( nBytes > kColorMapBytes )
			return false;
		if ( nBytes && !buf.Get( state.m_ColorMap, nBytes ) )
			return false;
	}
	return true;
}

void WriteStoredRow( RowKind_t kind, const TGAHeader_t &h, const DecodeState_t &s, const uint8_t *pIn, uint8_t *pOut )
{
	const int nWidth = h.m_nWidth;
	switch ( kind )
	{
	case ROW_GREY:
		for ( int x = 0; x < nWidth; ++x, pOut += 4 )
			pOut[0] = pOut[1] = pOut[2] = pIn[x], pOut[3] = 255;
		break;
	case ROW_BGR24:
		for ( int x = 0; x < nWidth; ++x, pOut += 4, pIn += 3 )
			pOut[0] = pIn[2], pOut[1] = pIn[1], pOut[2] = pIn[0], pOut[3] = 255;
		break;
	case ROW_BGRA32:
		for ( int x = 0; x < nWidth; ++x, pOut += 4, pIn += 4 )
			pOut[0] = pIn[2], pOut[1] = pIn[1], pOut[2] = pIn[0], pOut[3] = pIn[3];
		break;
	case ROW_MAPPED:
	{
		const int e = h.m_nColorMapEntrySize;
		if ( e != 8 && e != 24 && e != 32 )
			break;   // no entry layout to read: the row stays cleared
		for ( int x = 0; x < nWidth; ++x, pOut += 4 )
		{
			// Index 5 with 24-bit entries reads bytes 15 to 17, with blue first and red last. The
			// highest index with 32-bit entries ends at byte 1023, the last of the map.
			const uint8_t *c = s.m_ColorMap + pIn[x] * ( e / 8 );
			if ( e == 8 )
				pOut[0] = pOut[1] = pOut[2] = c[0], pOut[3] = 255;
			else
				pOut[0] = c[2], pOut[1] = c[1], pOut[2] = c[0], pOut[3] = e == 32 ? c[3] : 255;
		}
		break;
	}
	case ROW_NONE:
		break;
	}
}

// The pixels after the prologue into pDest, which holds width x height x 4 bytes.
bool ReadImageData( CUtlBuffer &buf, const TGAHeader_t &h, DecodeState_t &s, uint8_t *pDest )
{
	const RowKind_t kind = ChooseRowKind( h );
	const int p = StoredPixelBytes( kind );
	const bool bRLE = IsRLE( h );
	s.m_Packets = TGAPacketState_t();
	CUtlMemory<uint8_t> row( 0, h.m_nWidth * p );
	const int nRowBytes = h.m_nWidth * 4;
	// Rows that WriteStoredRow leaves alone must read as zero, since the memory may hold anything.
	memset( pDest, 0, size_t( nRowBytes ) * h.m_nHeight );
	const bool bTopFirst = ( h.m_nDescriptor & 0x20 ) != 0;
	for ( int i = 0; i < h.m_nHeight; ++i )
	{
		// Bottom-first files fill the destination from its last row: with a height of 4, stored
		// row 0 goes to row 3.
		const int r = bTopFirst ? i : h.m_nHeight - 1 - i;
		// The packet state lives outside the loop, so a packet left unfinished at the end of one
		// row continues in the next.
		const bool bRead = bRLE ? TGALoader::DecodeRLERow( buf, s.m_Packets, row.Base(), h.m_nWidth, p )
			: buf.Get( row.Base(), h.m_nWidth * p );
		if ( !bRead )
			return false;
		WriteStoredRow( kind, h, s, row.Base(), pDest + int64_t( r ) * nRowBytes );
	}
	return true;
}

// The checks every decode makes before touching pixels.
bool Decodable( const TGAHeader_t &h )
{
	// ImageFileSizeAllowed is asked with 4 bytes a pixel because the output is RGBA8888 whatever
	// the file stores.
	if ( ChooseRowKind( h ) == ROW_NONE || !ImageFileSizeAllowed( h.m_nWidth, h.m_nHeight, 4 ) )
		return false;
	return !IsRLE( h ) || h.m_nWidth <= kMaxRLEWidth;
}

bool DecodeInto( CUtlBuffer &buf, CUtlMemory<uint8_t> &pixels, TGAHeader_t &h )
{
	DecodeState_t state;
	if ( !ReadPrologue( buf, h, state ) || !Decodable( h ) )
		return false;
	if ( TGALeastPixelBytes( int64_t( h.m_nWidth ) * h.m_nHeight, StoredPixelBytes( ChooseRowKind( h ) ), IsRLE( h ) ) >
		 buf.GetBytesRemaining() )
		return false;   // cut short: refused before the pixels are allocated
	const int nBytes = GetImageMemorySize( h.m_nWidth, h.m_nHeight, 1, 1, ImageFormat::RGBA8888 );
	pixels.EnsureCapacity( nBytes );
	// Catches an allocation that did not deliver before any row is written.
	if ( pixels.NumAllocated() < nBytes )
		return false;
	return ReadImageData( buf, h, state, pixels.Base() );
}

// nCount bytes from the start of the file (all of it when negative); nCount becomes the count.
bool ReadFileStart( const char *pFileName, CUtlMemory<uint8_t> &bytes, int &nCount )
{
	if ( !g_pFullFileSystem || !pFileName )
		return false;
	FileHandle_t file = g_pFullFileSystem->Open( pFileName, "rb", nullptr );
	if ( file == FILESYSTEM_INVALID_HANDLE )
		return false;
	// From here failures are only noted, so that control always reaches the single Close.
	bool bOk = true;
	if ( nCount < 0 )
	{
		const unsigned int nSize = g_pFullFileSystem->Size( file );
		// Tested while still unsigned: a size too large for an int fails here, and the converted
		// count is then not used.
		bOk = nSize <= unsigned( kMaxImageFileBytes );   // no TGA the decoder accepts is larger
		nCount = int( nSize );
	}
	if ( bOk )
	{
		bytes.EnsureCapacity( nCount );
		bOk = bytes.NumAllocated() >= nCount;
	}
	if ( bOk )
	{
		g_pFullFileSystem->Seek( file, 0, FILESYSTEM_SEEK_HEAD );
		// A short read counts as failure, so a file of 10 bytes fails when 18 are asked for.
		bOk = nCount == 0 || g_pFullFileSystem->Read( bytes.Base(), nCount, file ) == nCount;
	}
	g_pFullFileSystem->Close( file );
	return bOk;
}

// A read-only buffer over the bytes of a file read whole.
template <class Func>
bool WithFileBuffer( const char *pFileName, Func func )
{
	CUtlMemory<uint8_t> bytes;
	int nCount = -1;
	if ( !ReadFileStart( pFileName, bytes, nCount ) )
		return false;
	// The buffer works on the memory of the array above, so func must not keep it beyond the call.
	CUtlBuffer buf( bytes.Base(), nCount, CUtlBuffer::READ_ONLY );
	return func( buf );
}

} // namespace

namespace TGALoader
{

int HeaderSize()
{
	// Must match the byte count ReadTGAHeader takes, since GetInfo reads just this much of a file.
	return 18;
}

// The outputs are set only on success. The header stays consumed, so decoding from the same buffer
// needs the position moved back first.
bool GetInfo( CUtlBuffer &buf, int &nWidth, int &nHeight, ImageFormat &format, float &flGamma )
{
	TGAHeader_t h;
	if ( !ReadTGAHeader( buf, h ) )
		return false;
	ImageFormat f;
	switch ( h.m_nImageType )
	{
	case 1:
	case 3:
	case 9:
		f = ImageFormat::I8;
		break;
	case 2:
	case 10:
		if ( h.m_nPixelSize != 24 && h.m_nPixelSize != 32 )
			return false;
		f = h.m_nPixelSize == 24 ? ImageFormat::BGR888 : ImageFormat::ABGR8888;
		break;
	default:
		return false;
	}
	// Callers allocate by these sizes: refuse what no load would read.
	if ( !ImageFileSizeAllowed( h.m_nWidth, h.m_nHeight, 4 ) )
		return false;
	nWidth = h.m_nWidth;
	nHeight = h.m_nHeight;
	format = f;
	flGamma = kFileGamma;
	return true;
}

bool GetInfo( const char *pFileName, int &nWidth, int &nHeight, ImageFormat &format, float &flGamma )
{
	CUtlMemory<uint8_t> bytes;
	if ( !ReadFileIntoMemory( pFileName, bytes, HeaderSize() ) )
		return false;
	CUtlBuffer buf( bytes.Base(), HeaderSize(), CUtlBuffer::READ_ONLY );
	return GetInfo( buf, nWidth, nHeight, format, flGamma );
}

bool DecodeToRGBA8888( CUtlBuffer &buf, CUtlMemory<uint8_t> &pixels, int &nWidth, int &nHeight )
{
	TGAHeader_t h;
	if ( !DecodeInto( buf, pixels, h ) )
		return false;
	// On failure the sizes are untouched, but the pixel array may already have grown and been
	// partly filled.
	nWidth = h.m_nWidth;
	nHeight = h.m_nHeight;
	return true;
}

bool DecodeToRGBA8888( const char *pFileName, CUtlMemory<uint8_t> &pixels, int &nWidth, int &nHeight )
{
	return WithFileBuffer( pFileName, [&]( CUtlBuffer &buf ) { return DecodeToRGBA8888( buf, pixels, nWidth, nHeight ); } );
}

bool Load( uint8_t *pDest, CUtlBuffer &buf, int nWidth, int nHeight, ImageFormat destFormat, bool bMipmap,
	float flTargetGamma )
{
	CUtlMemory<uint8_t> pixels;
	TGAHeader_t h;
	if ( !DecodeInto( buf, pixels, h ) )
		return false;
	// The caller's size counts only as a number of pixels: 64 x 16 admits a 32 x 32 image. The
	// output keeps the file's own dimensions, and with mipmaps the destination must also have room
	// for the smaller levels.
	if ( int64_t( nWidth ) * nHeight < int64_t( h.m_nWidth ) * h.m_nHeight )
		return false;
	return BuildMipChain( pixels.Base(), pDest, h.m_nWidth, h.m_nHeight, 1, destFormat, bMipmap ? 0 : 1, kFileGamma,
		flTargetGamma );
}

bool Load( uint8_t *pDest, const char *pFileName, int nWidth, int nHeight, ImageFormat destFormat, bool bMipmap,
	float flTargetGamma )
{
	return WithFileBuffer( pFileName, [&]( CUtlBuffer &buf ) {
		return Load( pDest, buf, nWidth, nHeight, destFormat, bMipmap, flTargetGamma );
	} );
}

// Fills exactly the requested pixels and leaves the rest of a packet in the state for the next
// call. A fresh image needs a fresh state, and the pixel size must stay the same between calls.
bool DecodeRLERow( CUtlBuffer &buf, TGAPacketState_t &s, uint8_t *pOut, int64_t nPixels, int p )
{
	int64_t nDone = 0;
	while ( nDone < nPixels )
	{
		if ( s.m_nPixelsLeft == 0 )
		{
			uint8_t h;
			if ( !buf.Get( &h, 1 ) )
				return false;
			// The low seven bits hold the length less one, the high bit marks a run: 0x83 repeats
			// one pixel 4 times, 0x02 is followed by 3 separate pixels.
			s.m_nPixelsLeft = ( h & 0x7F ) + 1;
			s.m_bRunPacket = ( h & 0x80 ) != 0;
			// The repeated pixel is kept in the state because the run may outlast this row.
			if ( s.m_bRunPacket && !buf.Get( s.m_RunPixel, p ) )
				return false;
		}
		// A packet of 16 pixels in a row of 10 gives 10 now and leaves 6 for the next call.
		const int64_t n = s.m_nPixelsLeft < nPixels - nDone ? s.m_nPixelsLeft : nPixels - nDone;
		uint8_t *pDest = pOut + nDone * p;
		if ( s.m_bRunPacket )
		{
			for ( int64_t i = 0; i < n; ++i )
				memcpy( pDest + i * p, s.m_RunPixel, size_t( p ) );
		}
		else if ( !buf.Get( pDest, int( n * p ) ) )
			return false;
		s.m_nPixelsLeft -= int( n );
		nDone += n;
	}
	return true;
}

bool ReadFileIntoMemory( const char *pFileName, CUtlMemory<uint8_t> &bytes, int nCount )
{
	return ReadFileStart( pFileName, bytes, nCount );
}

bool WriteRowAs( ImageFormat destFormat, CUtlBuffer &buf, const TGAHeader_t &header, uint8_t *pDest )
{
	// The format is checked before anything is read, so a refusal leaves both buffer and
	// destination as they were.
	switch ( destFormat )
	{
	case ImageFormat::RGBA8888:
	case ImageFormat::ABGR8888:
	case ImageFormat::RGB888:
	case ImageFormat::BGR888:
	case ImageFormat::I8:
	case ImageFormat::IA88:
	case ImageFormat::A8:
	case ImageFormat::RGB888_BLUESCREEN:
	case ImageFormat::BGR888_BLUESCREEN:
	case ImageFormat::ARGB8888:
	case ImageFormat::BGRA8888:
	case ImageFormat::BGRX8888:
	case ImageFormat::BGR565:
	case ImageFormat::BGRX5551:
		break;
	default:
		return false;
	}
	const int nWidth = header.m_nWidth;
	// Peeking does not move the position; a row that is not wholly there is refused before any
	// output.
	const uint8_t *pIn = static_cast<const uint8_t *>( buf.PeekGet( nWidth * 4, 0 ) );
	if ( nWidth > 0 && !pIn )
		return false;
	for ( int x = 0; x < nWidth; ++x, pIn += 4 )
	{
		const int r = pIn[0], g = pIn[1], b = pIn[2], a = pIn[3];
		// Equal channels skip the weights, so float rounding and truncation cannot darken a grey.
		// Pure red 255 gives 76.245, stored as 76.
		const uint8_t l = ( r == g && g == b ) ? uint8_t( r ) : uint8_t( float( r ) * 0.299f + float( g ) * 0.587f + float( b ) * 0.114f );
		auto put = [&]( std::initializer_list<int> bytes ) {
			for ( int v : bytes )
				*pDest++ = uint8_t( v );
		};
		switch ( destFormat )
		{
		case ImageFormat::RGBA8888: put( { r, g, b, a } ); break;
		case ImageFormat::ABGR8888: put( { a, b, g, r } ); break;
		case ImageFormat::RGB888: put( { r, g, b } ); break;
		case ImageFormat::BGR888: put( { b, g, r } ); break;
		case ImageFormat::I8: put( { l } ); break;
		case ImageFormat::IA88: put( { l, a } ); break;
		case ImageFormat::A8: put( { a } ); break;
		// Colour is scaled by alpha and the lost share goes to blue: alpha 0 gives 0, 0, 255. With
		// alpha 255 the shift still takes a little, so blue 200 becomes 199.
		case ImageFormat::RGB888_BLUESCREEN: put( { r * a >> 8, g * a >> 8, ( b * a >> 8 ) + 255 - a } ); break;
		case ImageFormat::BGR888_BLUESCREEN: put( { ( b * a >> 8 ) + 255 - a, g * a >> 8, r * a >> 8 } ); break;
		case ImageFormat::ARGB8888: put( { a, r, g, b } ); break;
		case ImageFormat::BGRA8888: put( { b, g, r, a } ); break;
		case ImageFormat::BGRX8888: put( { b, g, r, 255 } ); break;
		case ImageFormat::BGR565:
		{
			// Blue sits in the low bits and the low byte is written first: pure red gives 0xF800,
			// stored as 0x00, 0xF8.
			const int w = ( r >> 3 ) << 11 | ( g >> 2 ) << 5 | ( b >> 3 );
			put( { w & 0xFF, w >> 8 } );
			break;
		}
		default:   // BGRX5551
		{
			// The top bit, which carries no colour, is always set, so white gives 0xFFFF.
			const int w = 0x8000 | ( r >> 3 ) << 10 | ( g >> 3 ) << 5 | ( b >> 3 );
			put( { w & 0xFF, w >> 8 } );
			break;
		}
		}
	}
	// Moves past the row only once it is converted, so the next call starts at the next row.
	buf.SeekGet( CUtlBuffer::SEEK_CURRENT, nWidth * 4 );
	return true;
}

} // namespace TGALoader
