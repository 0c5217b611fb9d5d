// PSD composite images. Every section is read through a cursor that is bounded by the bytes
// present, so a size stated by the file can neither read past the data nor write past a row.
#include "image/psdreader.h"

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "plin0/logging.h"
#include "plin1/ifilesystem.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlstreambuffer.h"

namespace
{

// Decodes the flattened image of a PSD file into RGBA8888 and finds metadata in its resource
// section. ReadPSDImage checks the header, walks the sections that follow with one Cursor_t, then
// decodes the colour planes, raw or PackBits, each into its own byte of every pixel. FinishPixels
// turns those planes into RGBA afterwards, and a CMYK image's fifth channel is read only after
// that. The versions that take a file name open the file and pass it to those that take a buffer.
// These only peek at the buffer; its read position moves once, after a successful decode.
constexpr int kHeaderSize = 26;
constexpr int kMapAlphaOnly = 10;   // channel 0 to alpha: a CMYK image's fifth channel

struct PSDHeader_t
{
	int nChannels;
	int nHeight;
	int nWidth;
	int nDepth;
	int nMode;
};

uint16_t BE16( const uint8_t *p )
{
	return uint16_t( p[0] << 8 | p[1] );
}
// The first byte is widened before the shift, since shifting a byte of 128 or more by 24 in a
// signed int would reach the sign bit.
uint32_t BE32( const uint8_t *p )
{
	return uint32_t( p[0] ) << 24 | uint32_t( p[1] ) << 16 | uint32_t( p[2] ) << 8 | p[3];
}

// Accepts only version 1 files with 8 bits per channel. The header is peeked and not consumed, so
// the same buffer can be tested first and read afterwards.
bool PeekHeader( CUtlBuffer &buf, PSDHeader_t &h )
{
	const uint8_t *p = static_cast<const uint8_t *>( buf.PeekGet( kHeaderSize ) );
	if ( !p || memcmp( p, "8BPS", 4 ) != 0 || BE16( p + 4 ) != 1 || BE16( p + 22 ) != 8 )
		return false;
	h.nChannels = BE16( p + 12 );
	// A side that does not fit a signed int becomes 0, which the size check in ReadPSDImage then
	// refuses.
	h.nHeight = int( BE32( p + 14 ) > 0x7FFFFFFF ? 0 : BE32( p + 14 ) );
	h.nWidth = int( BE32( p + 18 ) > 0x7FFFFFFF ? 0 : BE32( p + 18 ) );
	h.nDepth = 8;
	h.nMode = BE16( p + 24 );
	return true;
}

// A bounded cursor over the bytes that follow the header.
struct Cursor_t
{
	const uint8_t *p;
	const uint8_t *pEnd;
	bool bOk = true;

	size_t Left() const { return size_t( pEnd - p ); }
	bool Skip( uint64_t n )
	{
		// The length is compared with what is left instead of being added to the pointer, so a
		// huge stated length cannot overflow.
		if ( !bOk || n > Left() )
			return bOk = false;
		p += n;
		return true;
	}
	uint32_t U32()
	{
		// The comma expression clears bOk and then returns 0.
		if ( !bOk || Left() < 4 )
			return bOk = false, 0;
		uint32_t v = BE32( p );
		p += 4;
		return v;
	}
	uint16_t U16()
	{
		if ( !bOk || Left() < 2 )
			return bOk = false, 0;
		uint16_t v = BE16( p );
		p += 2;
		return v;
	}
	int U8()
	{
		if ( !bOk || Left() < 1 )
			return bOk = false, 0;
		return *p++;
	}
};

// The RGBA byte each channel goes to, by colour mode (kMapAlphaOnly included).
int ChannelByte( int nMode, int c )
{
	if ( nMode == kMapAlphaOnly )
		return 3;
	// Grey and palette images keep their value or index in the red byte until FinishPixels expands
	// it; a second channel is alpha.
	if ( nMode == 1 || nMode == 2 )
		return c == 0 ? 0 : 3;
	// For CMYK the black plane waits in the alpha byte until FinishPixels has used it.
	return c < 4 ? c : 3;
}

bool ModeAccepted( int nMode, int nChannels )
{
	switch ( nMode )
	{
	case 1:
	case 2: return nChannels == 1 || nChannels == 2;
	case 3: return nChannels >= 3;
	case 4: return nChannels >= 4;
	// Modes 7 and 9 are refused without the warning that other unknown modes get.
	case 7:
	case 9: return false;
	default:
		Warning( "Unsupported PSD color mode!\n" );
		return false;
	}
}

// Undoes blending with white: a stored colour is c x f + 255 x (1 - f), which is solved here for
// c. With alpha 128, a stored 191 gives 127.5 and is cut to 127.
void RemoveWhiteMatte( uint8_t *pPixel, int nAlpha )
{
	const float f = float( nAlpha ) / 255.0f;
	if ( f >= 1.0f )
		return;
	for ( int i = 0; i < 3; ++i )
	{
		// Full transparency holds no colour to recover, and 1 / f would divide by zero.
		if ( f == 0.0f )
		{
			pPixel[i] = 0;
			continue;
		}
		float v = ( ( float( pPixel[i] ) / 255.0f - 1.0f ) * ( 1.0f / f ) + 1.0f ) * 255.0f;
		// A stored colour darker than its alpha allows comes out negative; 100 at alpha 128 would
		// be about -54, and becomes 0.
		v = v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v;
		pPixel[i] = uint8_t( v );
	}
}

// Walks the pixels as one run without using the stride, so the image must have packed rows of
// 4-byte pixels. It must run exactly once, since it overwrites the planes it reads.
void FinishPixels( PixelImage_t &image, int nPlanes, int nMode, const uint8_t ( *pPalette )[256] )
{
	const int64_t n = int64_t( image.m_nWidth ) * image.m_nHeight;
	uint8_t *p = image.m_pBits;
	for ( int64_t i = 0; i < n; ++i, p += 4 )
	{
		if ( nMode == 1 )
			p[1] = p[2] = p[0];
		else if ( nMode == 2 )
		{
			const uint8_t idx = p[0];
			p[0] = pPalette[0][idx];
			p[1] = pPalette[1][idx];
			p[2] = pPalette[2][idx];
		}
		else if ( nMode == 4 )
		{
			// The planes are stored inverted, 255 meaning no ink. A cyan of 200 with a black of
			// 155 gives red 100, while 50 with 100 would give -105 and is held at 0.
			const int k = p[3];
			for ( int c = 0; c < 3; ++c )
			{
				const int v = p[c] + k - 255;
				p[c] = uint8_t( v < 0 ? 0 : v );
			}
			// The black value is spent, so the pixel becomes opaque. A fifth channel, if there is
			// one, replaces this later.
			p[3] = 255;
		}
		// With no alpha plane in the file, the byte still holds the 0 from the initial clearing,
		// which would make the picture invisible.
		if ( ( ( nMode == 1 || nMode == 2 ) && nPlanes == 1 ) || ( nMode == 3 && nPlanes == 3 ) )
			p[3] = 255;
	}
}

bool ReadRawPlanes( Cursor_t &cur, PixelImage_t &image, int nPlanes, int nTransparency, int nMode )
{
	const int w = image.m_nWidth, h = image.m_nHeight;
	// This one test covers all the planes, so the loops below read without further checks.
	if ( uint64_t( w ) * uint64_t( h ) * uint64_t( nPlanes ) > cur.Left() )
		return false;
	for ( int c = 0; c < nPlanes; ++c )
	{
		const int nByte = ChannelByte( nMode, c );
		for ( int y = 0; y < h; ++y )
		{
			uint8_t *pRow = image.m_pBits + int64_t( y ) * image.m_nStride + nByte;
			for ( int x = 0; x < w; ++x )
				pRow[x * 4] = cur.p[x];
			cur.p += w;
		}
	}
	// The matte is removed only after all planes are in, because it needs the three colours and
	// the alpha of a pixel together.
	if ( nMode == 3 && nTransparency == 3 )
	{
		const int64_t n = int64_t( w ) * h;
		for ( int64_t i = 0; i < n; ++i )
			RemoveWhiteMatte( image.m_pBits + i * 4, image.m_pBits[i * 4 + 3] );
	}
	return true;
}

// One PackBits row into every fourth byte of pDest (null: decoded and dropped).
bool DecodePackBitsRow( Cursor_t &cur, uint8_t *pDest, int nWidth )
{
	int x = 0;
	while ( x < nWidth )
	{
		if ( cur.Left() < 1 )
			return false;
		const int n = int8_t( *cur.p++ );
		// -128 is a filler that yields no pixels. It uses up a byte, so a run of fillers still
		// ends with the data.
		if ( n == -128 )
			continue;
		if ( n >= 0 )
		{
			const int nCount = n + 1;
			if ( size_t( nCount ) > cur.Left() || nCount > nWidth - x )
				return false;
			if ( pDest )
				for ( int i = 0; i < nCount; ++i )
					pDest[( x + i ) * 4] = cur.p[i];
			cur.p += nCount;
			x += nCount;
		}
		else
		{
			// A negative count repeats the next byte 1 - n times: 0xFD is -3 and gives four
			// copies.
			const int nCount = 1 - n;
			if ( cur.Left() < 1 || nCount > nWidth - x )
				return false;
			const uint8_t v = *cur.p++;
			if ( pDest )
				for ( int i = 0; i < nCount; ++i )
					pDest[( x + i ) * 4] = v;
			x += nCount;
		}
	}
	return true;
}

bool ReadPackBitsPlanes( Cursor_t &cur, PixelImage_t &image, int nPlanes, int nAlpha, int nTransparency, int nMode )
{
	const int w = image.m_nWidth, h = image.m_nHeight;
	uint8_t *pScratch = nullptr;
	bool bOk = true;
	for ( int c = 0; c < nPlanes && bOk; ++c )
	{
		// Channels from the fourth on in an RGB file are extras. One is stored if it is the alpha
		// or the transparency channel, and any other is decoded and dropped. If transparency is
		// channel 3 and alpha channel 4, the first goes to the scratch row and only corrects the
		// colours, and the second fills the alpha byte.
		const bool bExtra = nMode == 3 && c >= 3;
		const bool bMatte = bExtra && c == nTransparency;
		const bool bStore = !bExtra || bMatte || c == nAlpha;
		const bool bToScratch = bMatte && nAlpha != c;
		// The scratch row has the same four-byte spacing as an image row, so the row decoder and
		// the matte step treat both alike. It is allocated once and reused for each row.
		if ( bToScratch && !pScratch )
			pScratch = static_cast<uint8_t *>( calloc( size_t( w ), 4 ) );
		if ( bToScratch && !pScratch )
			return false;
		const int nByte = bExtra ? 3 : ChannelByte( nMode, c );
		for ( int y = 0; y < h && bOk; ++y )
		{
			uint8_t *pRow = image.m_pBits + int64_t( y ) * image.m_nStride;
			uint8_t *pTarget = !bStore ? nullptr : bToScratch ? pScratch : pRow + nByte;
			bOk = DecodePackBitsRow( cur, pTarget, w );
			// The colours of this row are complete by now, because planes 0 to 2 are decoded
			// before any extra channel.
			if ( bOk && bMatte )
				for ( int x = 0; x < w; ++x )
					RemoveWhiteMatte( pRow + x * 4, pTarget[x * 4] );
		}
	}
	free( pScratch );
	return bOk;
}

// Resource 0x03EE: the names of the extra channels, the first being channel 3.
void FindChannelNames( Cursor_t section, int &nAlpha, int &nTransparency )
{
	bool bAlphaFound = false;
	while ( section.bOk && section.Left() > 0 )
	{
		section.Skip( 4 );
		const int nId = section.U16();
		const int nNameLen = section.U8();
		// The length byte and the name together fill an even number of bytes, and the length byte
		// is already read. An empty name skips 1 byte, a name of 3 skips 3, and one of 4 skips 5.
		section.Skip( uint64_t( ( nNameLen + 2 ) & 0xFE ) - 1 );
		const uint32_t nSize = section.U32();
		if ( !section.bOk || nSize > section.Left() )
			return;
		// The item's bytes get their own cursor before the outer one moves on, so a missing
		// padding byte after the last item does not lose its names.
		Cursor_t data = { section.p, section.p + nSize };
		section.Skip( nSize + ( nSize & 1 ) );
		if ( nId != 0x03EE )
			continue;
		for ( int nChannel = 3; data.Left() > 0; ++nChannel )
		{
			const int nLen = data.U8();
			if ( size_t( nLen ) > data.Left() )
				break;
			// A length byte is at most 255, which leaves room for the terminator.
			char name[256];
			for ( int i = 0; i < nLen; ++i )
				name[i] = char( tolower( data.p[i] ) );
			name[nLen] = 0;
			data.p += nLen;
			// A flag is needed because nAlpha already starts at a valid channel, 3. The first
			// matching name wins for both outputs.
			if ( !bAlphaFound && strstr( name, "alpha" ) )
				nAlpha = nChannel, bAlphaFound = true;
			if ( nTransparency < 0 && strstr( name, "transparency" ) )
				nTransparency = nChannel;
		}
	}
}

// The first bytes of the file, for the header tests.
bool ReadFileHeader( const char *pFileName, const char *pPathID, CUtlBuffer &buf )
{
	if ( g_pFullFileSystem && pFileName && g_pFullFileSystem->ReadFile( pFileName, pPathID, buf, kHeaderSize, 0 ) )
		return true;
	Warning( "Unable to read file %s\n", pFileName ? pFileName : "" );
	return false;
}

// A read-only stream over the file whose header bytes could be read.
template <class Func>
bool WithFileStream( const char *pFileName, const char *pPathID, Func func )
{
	if ( g_pFullFileSystem && pFileName )
	{
		CUtlStreamBuffer stream( pFileName, pPathID, CUtlBuffer::READ_ONLY );
		if ( stream.IsOpen() && stream.PeekGet( kHeaderSize, 0 ) )
		{
			func( stream );
			stream.Close();
			return true;
		}
	}
	Warning( "Unable to read file %s\n", pFileName ? pFileName : "" );
	return false;
}

} // namespace

bool IsPSDImage( const char *pFileName, const char *pPathID )
{
	CUtlBuffer buf;
	return ReadFileHeader( pFileName, pPathID, buf ) && IsPSDImage( buf );
}

bool GetPSDImageInfo( const char *pFileName, const char *pPathID, int &nWidth, int &nHeight, ImageFormat &format,
	float &flGamma )
{
	CUtlBuffer buf;
	return ReadFileHeader( pFileName, pPathID, buf ) && GetPSDImageInfo( buf, nWidth, nHeight, format, flGamma );
}

bool ReadPSDImage( const char *pFileName, const char *pPathID, PixelImage_t &image )
{
	bool bOk = false;
	WithFileStream( pFileName, pPathID, [&]( CUtlBuffer &stream ) { bOk = ReadPSDImage( stream, image, false ); } );
	return bOk;
}

PSDResourceBlock_t ReadPSDImageResources( const char *pFileName, const char *pPathID, CUtlBuffer &bytes )
{
	PSDResourceBlock_t block;
	{
		// Swapping with an empty buffer drops the caller's earlier contents, even if no resources
		// are found.
		CUtlBuffer empty;
		bytes.Swap( empty );
	}
	const bool bRead = WithFileStream( pFileName, pPathID, [&]( CUtlBuffer &stream ) {
		const PSDResourceBlock_t found = ReadPSDImageResources( stream );
		if ( !found.m_pData )
			return;
		// The block found points into the stream, which closes after this call. The bytes are
		// copied, and the returned pointer is valid only while the caller keeps the buffer
		// unchanged.
		bytes.EnsureCapacity( int( found.m_nSize ) );
		bytes.Put( found.m_pData, int( found.m_nSize ) );
		block.m_nSize = found.m_nSize;
		block.m_pData = static_cast<const uint8_t *>( bytes.Base() );
	} );
	if ( !bRead )
		block.m_pData = reinterpret_cast<const uint8_t *>( "" );
	return block;
}

bool IsPSDImage( CUtlBuffer &buf )
{
	PSDHeader_t h;
	return PeekHeader( buf, h );
}

bool GetPSDImageInfo( CUtlBuffer &buf, int &nWidth, int &nHeight, ImageFormat &format, float &flGamma )
{
	PSDHeader_t h;
	if ( !PeekHeader( buf, h ) )
		return false;
	nWidth = h.nWidth;
	nHeight = h.nHeight;
	// Describes the channels in the file. ReadPSDImage produces RGBA8888 whatever the channel
	// count.
	format = h.nChannels == 3 ? ImageFormat::RGB888 : ImageFormat::RGBA8888;
	flGamma = 2.2f;
	return true;
}

bool ReadPSDImage( CUtlBuffer &buf, PixelImage_t &image, bool bHeaderOnly )
{
	PSDHeader_t h;
	if ( !PeekHeader( buf, h ) || !ModeAccepted( h.nMode, h.nChannels ) )
		return false;
	if ( !ImageFileSizeAllowed( h.nWidth, h.nHeight, 4 ) )
	{
		Warning( "PSD image of %d x %d pixels is outside 1 .. %d\n", h.nWidth, h.nHeight, kMaxImageFileSide );
		return false;
	}
	if ( bHeaderOnly )
		return image.SetBuffer( h.nWidth, h.nHeight, ImageFormat::RGBA8888, nullptr, false, 0 );

	const int nStart = buf.TellGet();
	const int nAvailable = buf.GetBytesRemaining();
	const uint8_t *pData = static_cast<const uint8_t *>( buf.PeekGet( nAvailable ) );
	if ( !pData )
		return false;
	Cursor_t cur = { pData + kHeaderSize, pData + nAvailable };

	uint8_t palette[3][256] = {};
	const uint32_t nModeData = cur.U32();
	if ( cur.bOk && nModeData <= cur.Left() )
	{
		// The palette is stored as three tables in a row, not as triples: 768 bytes give 256 reds,
		// then 256 greens, then 256 blues. Entries that the file does not supply stay black.
		const uint32_t nThird = nModeData / 3;
		for ( uint32_t i = 0; i < nThird && i < 256; ++i )
		{
			palette[0][i] = cur.p[i];
			palette[1][i] = cur.p[nThird + i];
			palette[2][i] = cur.p[2 * nThird + i];
		}
	}
	// An oversized length fails here and makes the later section lengths read as 0; the test after
	// the compression word catches it.
	cur.Skip( nModeData );

	const uint32_t nResources = cur.U32();
	int nAlpha = 3, nTransparency = -1;
	if ( cur.bOk && nResources <= cur.Left() && h.nMode == 3 && h.nChannels > 3 )
		FindChannelNames( Cursor_t{ cur.p, cur.p + nResources }, nAlpha, nTransparency );
	cur.Skip( nResources );
	cur.Skip( cur.U32() );   // layer and mask information
	const int nCompression = cur.U16();
	if ( !cur.bOk )
	{
		Warning( "PSD file is cut short before its image data\n" );
		return false;
	}
	// Packed planes differ in length, so a later alpha channel can be reached only by decoding
	// those before it. Packed RGB therefore takes every channel, and the other cases at most four.
	const int nPlanes = nCompression != 0 && h.nMode == 3 ? h.nChannels : ( h.nChannels < 4 ? h.nChannels : 4 );
	// The fewest bytes the planes can take, before the pixels are allocated: every byte raw;
	// packed, the row byte counts and a two-byte packet for each 128 values of a row.
	const uint64_t nPlaneRows = uint64_t( h.nHeight ) * uint64_t( nPlanes );
	// A packed RGB image of 300 x 100 needs at least 600 bytes of row counts and 300 x 3 x 2 =
	// 1800 bytes of packets, 2400 in all.
	const uint64_t nLeast = nCompression == 0 ? nPlaneRows * uint64_t( h.nWidth )
		: uint64_t( h.nHeight ) * uint64_t( h.nChannels ) * 2 + nPlaneRows * uint64_t( ( h.nWidth + 127 ) / 128 ) * 2;
	if ( nLeast > cur.Left() || !image.Init( h.nWidth, h.nHeight, ImageFormat::RGBA8888, 0 ) )
	{
		Warning( "PSD pixel data of %d x %d pixels is damaged or cut short\n", h.nWidth, h.nHeight );
		return false;
	}
	// Init leaves the pixels uninitialised; clearing them gives a fixed value to any byte that no
	// plane writes.
	memset( image.m_pBits, 0, size_t( image.m_nStride ) * size_t( h.nHeight ) );

	bool bOk;
	if ( nCompression == 0 )
		bOk = ReadRawPlanes( cur, image, nPlanes, nTransparency, h.nMode );
	else
		bOk = cur.Skip( uint64_t( h.nHeight ) * uint64_t( h.nChannels ) * 2 ) &&
			ReadPackBitsPlanes( cur, image, nPlanes, nAlpha, nTransparency, h.nMode );
	if ( bOk )
		FinishPixels( image, nPlanes, h.nMode, palette );
	// The cursor now stands at the fifth plane. This pass must follow FinishPixels, which reads
	// black from the alpha byte and then sets it to 255. The row counts of all channels were
	// skipped earlier, so none are skipped here.
	if ( bOk && h.nMode == 4 && h.nChannels > 4 )
	{
		bOk = nCompression == 0 ? ReadRawPlanes( cur, image, 1, -1, kMapAlphaOnly )
			: ReadPackBitsPlanes( cur, image, 1, 1, -1, kMapAlphaOnly );
	}
	// The image still owns the buffer from Init at this point, partly filled, so the caller has to
	// clear it even after a failure.
	if ( !bOk )
	{
		Warning( "PSD pixel data of %d x %d pixels is damaged or cut short\n", h.nWidth, h.nHeight );
		return false;
	}
	// Leaves the buffer just behind the last byte decoded, counted from where the PSD data began
	// and not from the buffer's start.
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, nStart + int( cur.p - pData ) );
	return true;
}

// The block returned points into the buffer's own memory and lasts only as long as that does. A
// damaged or short file gives the default block.
PSDResourceBlock_t ReadPSDImageResources( CUtlBuffer &buf )
{
	PSDResourceBlock_t block;
	PSDHeader_t h;
	const int nAvailable = buf.GetBytesRemaining();
	if ( !PeekHeader( buf, h ) )
		return block;
	const uint8_t *pData = static_cast<const uint8_t *>( buf.PeekGet( nAvailable ) );
	if ( !pData )
		return block;
	Cursor_t cur = { pData + kHeaderSize, pData + nAvailable };
	cur.Skip( cur.U32() );
	const uint32_t nSize = cur.U32();
	if ( cur.bOk && nSize <= cur.Left() )
	{
		block.m_nSize = nSize;
		block.m_pData = cur.p;
	}
	return block;
}

PSDResourceItem_t FindPSDImageResource( const PSDResourceBlock_t &block, int nId )
{
	Cursor_t cur = { block.m_pData, block.m_pData + block.m_nSize };
	while ( block.m_pData && cur.bOk && cur.Left() >= 4 && memcmp( cur.p, "8BIM", 4 ) == 0 )
	{
		cur.Skip( 4 );
		const int nItemId = cur.U16();
		const int nNameLen = cur.U8();
		cur.Skip( uint64_t( ( nNameLen + 2 ) & 0xFE ) - 1 );
		const uint32_t nSize = cur.U32();
		if ( !cur.bOk || nSize > cur.Left() )
			break;
		if ( nItemId == nId )
		{
			PSDResourceItem_t item;
			item.m_nId = nItemId;
			// The size field has 16 bits, so an item of 70000 bytes is reported as 65535 and its
			// tail is not visible to the caller.
			item.m_nSize = uint16_t( nSize > 0xFFFF ? 0xFFFF : nSize );
			item.m_pData = cur.p;
			return item;
		}
		// The step is limited to what is left, so a last item without its padding byte ends the
		// loop normally.
		cur.Skip( nSize + ( nSize & 1 ) < cur.Left() ? nSize + ( nSize & 1 ) : cur.Left() );
	}
	return PSDResourceItem_t();
}

// Each record is a five-byte head (marker, record number, dataset number, 16-bit size) followed by
// its data, without padding. The first match is returned, so a repeated dataset gives only its
// first value.
PSDResourceItem_t FindPSDInfoRecord( const PSDResourceItem_t &item, int nDataset )
{
	Cursor_t cur = { item.m_pData, item.m_pData + item.m_nSize };
	while ( item.m_pData && cur.bOk && cur.Left() >= 5 )
	{
		const int nMarker = cur.U8();
		const int nRecord = cur.U8();
		const int nSet = cur.U8();
		const uint16_t nSize = cur.U16();
		if ( nSize > cur.Left() )
			break;
		if ( nMarker == 0x1C && nRecord == 2 && nSet == nDataset )
		{
			PSDResourceItem_t found;
			// The id returned is the dataset number, not the id of the resource searched.
			found.m_nId = nDataset;
			found.m_nSize = nSize;
			found.m_pData = cur.p;
			return found;
		}
		cur.Skip( nSize );
	}
	return PSDResourceItem_t();
}

// Field order of the resource records.
static_assert( offsetof( PSDResourceBlock_t, m_nSize ) == 0 && offsetof( PSDResourceBlock_t, m_pData ) == 8 );
static_assert( offsetof( PSDResourceItem_t, m_nId ) == 0 && offsetof( PSDResourceItem_t, m_nSize ) == 4 );
static_assert( offsetof( PSDResourceItem_t, m_pData ) == 8 );
