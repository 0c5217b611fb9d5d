// The float bitmap's set-up, copying, gamma conversion and pixel-by-pixel operations.
#include "image/floatbitmap.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/imageconvert.h"
#include "image/rgbmencode.h"
#include "math/colorspace.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin1/callqueue.h"
#include "plin1/fatalerror.h"
#include "plin1/functor.h"

namespace
{

// The position of a name is the GammaType_t value that GammaTypeFromName answers, so the order has
// to follow the enum. The search loop there counts to 8, the length of this table.
const char *const kGammaNames[] = { "Unknown", "Linear", "sRGB", "PWL", "1.8", "2.0", "2.2", "2.5" };

// Exponents of the power types 4-7, gamma to linear and back.
const double kGammaPowers[4][2] = { { 1.8, 0.5555556 }, { 2.0, 0.5 }, { 2.2, 0.45454544 }, { 2.5, 0.4 } };

float PowerOf( float v, double flPower )
{
	// Nothing is clamped here, unlike in RaiseRGBToPower: std::pow gives NaN for a negative value
	// with a fractional exponent such as 2.2, while 2.0 turns it positive.
	return float( std::pow( double( v ), flPower ) );
}

// Every stored value (padding excluded) of the per-pixel channels among the set.
template <class F>
void EachPerPixelValue( FloatBitMap_t &bm, uint32_t nSet, F f )
{
	// The walk covers channels that own a plane. A constant channel is left as it is, so the gamma
	// conversions built on this do not change constants; ApplyToRGB is the helper that handles
	// both kinds.
	for ( SOADataAttrIterator_t it = bm.FindFirstDataAttr(); it.IsValid(); ++it )
	{
		if ( !( nSet & ( 1u << it.m_nAttribute ) ) )
			continue;
		for ( int z = 0; z < bm.m_nSlices; ++z )
			for ( int y = 0; y < bm.m_nRows; ++y )
			{
				float *pRow = bm.RowPtrFloat( it.m_nAttribute, y, z );
				for ( int x = 0; x < bm.m_nCols; ++x )
					pRow[x] = f( pRow[x] );
			}
	}
}

// The per-pixel channels among the set, lowest first.
std::vector<int> PerPixelChannels( FloatBitMap_t &bm, uint32_t nSet )
{
	std::vector<int> out;
	for ( SOADataAttrIterator_t it = bm.FindFirstDataAttr(); it.IsValid(); ++it )
		if ( nSet & ( 1u << it.m_nAttribute ) )
			out.push_back( it.m_nAttribute );
	return out;
}

} // namespace

GammaType_t GammaTypeFromName( const char *pName )
{
	if ( !pName )
		return GAMMA_UNKNOWN;
	// The name "Unknown" matches entry 0 and so answers GAMMA_UNKNOWN without the warning below.
	for ( int i = 0; i < 8; ++i )
		if ( K_stricmp_fast( pName, kGammaNames[i] ) == 0 )
			return GammaType_t( i );
	Warning( "floatbitmap(111): Unknown gamma type \"%s\"!\n", pName );
	return GAMMA_UNKNOWN;
}

// ---------------------------------------------------------------------------
// Set-up

FloatBitMap_t::FloatBitMap_t( int nWidth, int nHeight, int nDepth, uint32_t nChannelMask )
{
	Init( nWidth, nHeight, nDepth, nChannelMask );
}

FloatBitMap_t::FloatBitMap_t( const FloatBitMap_t *pSource )
{
	// All four channels get planes whatever the source has, so the copy that follows fills in
	// those the source does not hold per pixel: alpha with 1, colour with 0.
	Init( pSource->m_nCols, pSource->m_nRows, pSource->m_nSlices, FBM_ATTR_RGBA_MASK );
	LoadFromFloatBitmap( pSource );
}

FloatBitMap_t::FloatBitMap_t( const PixelImage_t *pImage )
{
	const bool bAlpha = GetImageFormatDesc( pImage->m_ImageFormat )->m_nAlphaBits != 0;
	const int w = pImage->m_nWidth, h = pImage->m_nHeight;
	// An image format without alpha bits gets no alpha plane; Init then makes alpha the constant
	// 1.0.
	Init( w, h, 1, bAlpha ? FBM_ATTR_RGBA_MASK : FBM_ATTR_RGB_MASK );
	const ImageFormat tmpFormat = bAlpha ? ImageFormat::RGBA8888 : ImageFormat::RGB888;
	PixelImage_t tmp;
	if ( !tmp.Init( w, h, tmpFormat ) )
		return;
	if ( ConvertImageBetweenFormats( pImage->m_pBits, pImage->m_ImageFormat, tmp.m_pBits, tmpFormat, w, h, pImage->m_nStride, 0 ) )
	{
		const int nChannels = bAlpha ? 4 : 3;
		const uint8_t *p = tmp.m_pBits;
		// The bytes are read through one advancing pointer, so the temporary image must have
		// packed rows and exactly nChannels bytes per pixel, in channel order. Each byte maps to
		// 0..1: 255 becomes 1.0 and 51 becomes 0.2.
		for ( int y = 0; y < h; ++y )
			for ( int x = 0; x < w; ++x )
				for ( int c = 0; c < nChannels; ++c )
					Pixel( x, y, 0, c ) = float( *p++ ) / 255.0f;
	}
	tmp.Clear();
}

FloatBitMap_t::FloatBitMap_t( const char *pFileName, bool bSRGB )
{
	if ( !LoadFromFile( pFileName, bSRGB ? GAMMA_SRGB : GAMMA_LINEAR ) )
	{
		Warning( "FloatBitMap_t: Error loading %s\n", pFileName );
		Clear();
	}
}

void FloatBitMap_t::Init( int nWidth, int nHeight, int nDepth, uint32_t nChannelMask )
{
	// The old storage goes first, then the channel kinds are set, then the planes are allocated
	// from those kinds. Earlier row pointers into this bitmap are invalid afterwards, and a caller
	// that still needs the old pixels must copy them beforehand.
	FreeStorage();
	for ( int c = 0; c < 4; ++c )
		SetAttributeType( c, SOA_ATTR_FLOAT, ( nChannelMask & ( 1u << c ) ) != 0 );
	AllocateStorage( nWidth, nHeight, nDepth );
	if ( !( nChannelMask & FBM_ATTR_ALPHA_MASK ) )
		FillAttr( FBM_ATTR_ALPHA, 1.0f );
}

void FloatBitMap_t::InitLike( int nWidth, int nHeight, int nDepth, const FloatBitMap_t &pattern )
{
	// The pattern has to be a different bitmap: Init frees this one's storage before the pattern's
	// constants are read below.
	const uint32_t nMask = pattern.ChannelMask();
	Init( nWidth, nHeight, nDepth, nMask );
	for ( int c = 0; c < 4; ++c )
		if ( !( nMask & ( 1u << c ) ) && pattern.m_pAttrData[c] )
			FillAttr( c, pattern.Pixel( 0, 0, 0, c ) );
}

void FloatBitMap_t::Clear()
{
	ResetContainer();
}

void FloatBitMap_t::FillChannel( int nChannel, float flValue )
{
	FillAttr( nChannel, flValue );
}

void FloatBitMap_t::FillChannels( float r, float g, float b, float a )
{
	FillChannel( FBM_ATTR_RED, r );
	FillChannel( FBM_ATTR_GREEN, g );
	FillChannel( FBM_ATTR_BLUE, b );
	FillChannel( FBM_ATTR_ALPHA, a );
}

// ---------------------------------------------------------------------------
// Copying

void FloatBitMap_t::LoadFromFloatBitmap( const FloatBitMap_t *pSource )
{
	if ( !pSource || pSource->m_nCols != m_nCols || pSource->m_nRows != m_nRows || pSource->m_nSlices != m_nSlices )
	{
		Warning( "FloatBitMap_t::LoadFromFloatBitmap: Received improper bitmap size, skipping!\n" );
		return;
	}
	if ( pSource == this )
		return;
	// The channels of this bitmap decide what is loaded; its constants stay untouched. A plane
	// whose channel is not per-pixel in the source gets the default, 1 for alpha and 0 for colour,
	// and not the source's constant.
	for ( int c : PerPixelChannels( *this, FBM_ATTR_RGBA_MASK ) )
	{
		if ( pSource->HasPerPixelChannel( c ) )
			CopyAttrFrom( *pSource, c, c );
		else
			FillAttr( c, c == FBM_ATTR_ALPHA ? 1.0f : 0.0f );
	}
}

void FloatBitMap_t::CopyFloatBitmap( const FloatBitMap_t *pSource )
{
	if ( !pSource )
	{
		Warning( "FloatBitMap_t::CopyFloatBitmap: Received NULL pointer!\n" );
		return;
	}
	// Copying a bitmap onto itself must stop here, because Init would free the very pixels to be
	// read.
	if ( pSource == this )
		return;
	Init( pSource->m_nCols, pSource->m_nRows, pSource->m_nSlices, pSource->ChannelMask() );
	LoadFromFloatBitmap( pSource );
}

void FloatBitMap_t::LoadSubRegion( const FloatBitMap_t *pSource, int x0, int y0, int z0, int nWidth, int nHeight, int nDepth )
{
	// When source and destination are the same bitmap, the region is taken from a private copy,
	// since Init below may free the original planes. The copy is declared at function scope so
	// that it outlives the pointer to it.
	FloatBitMap_t copy;
	if ( pSource == this )
	{
		copy.CopyFloatBitmap( this );
		pSource = &copy;
	}
	if ( m_nCols != nWidth || m_nRows != nHeight || m_nSlices != nDepth || ChannelMask() != pSource->ChannelMask() )
		Init( nWidth, nHeight, nDepth, pSource->ChannelMask() );
	// The source bounds are inclusive, hence the minus ones: x0 = 4 with a width of 8 reads
	// columns 4 to 11.
	CopyRegionFrom( *pSource, x0, x0 + nWidth - 1, y0, y0 + nHeight - 1, z0, z0 + nDepth - 1, 0, 0, 0 );
}

// ---------------------------------------------------------------------------
// Gamma

void FloatBitMap_t::ConvertGammaToLinear( GammaType_t gamma )
{
	switch ( gamma )
	{
	case GAMMA_UNKNOWN:
	case GAMMA_LINEAR:
		return;
	case GAMMA_SRGB:
		EachPerPixelValue( *this, FBM_ATTR_RGB_MASK, []( float v ) { return SrgbGammaToLinear( v ); } );
		return;
	case GAMMA_PWL:
		EachPerPixelValue( *this, FBM_ATTR_RGB_MASK, []( float v ) { return PwlGammaToLinear( v ); } );
		return;
	case GAMMA_1_8:
	case GAMMA_2_0:
	case GAMMA_2_2:
	case GAMMA_2_5:
	{
		// The table starts at GAMMA_1_8, so GAMMA_2_2 (6) picks row 2. Column 0 holds the exponent
		// towards linear; ConvertLinearToGamma takes column 1 for the way back.
		const double flPower = kGammaPowers[gamma - GAMMA_1_8][0];
		EachPerPixelValue( *this, FBM_ATTR_RGB_MASK, [flPower]( float v ) { return PowerOf( v, flPower ); } );
		return;
	}
	}
	// Every named gamma type returns from the switch, so this is reached by a value outside the
	// enum, and it is fatal, whereas ConvertLinearToGamma merely warns.
	static const LeafCodeInfo_t s_Location = { "floatbitmap", 295, "ConvertGammaToLinear" };
	Plin1_FatalError( LOG_GENERAL, s_Location, "floatbitmap(295): Conversion not supported yet!\n" );
}

void FloatBitMap_t::ConvertLinearToGamma( GammaType_t gamma )
{
	if ( gamma < GAMMA_SRGB )
		return;
	switch ( gamma )
	{
	case GAMMA_SRGB:
	{
		std::vector<int> channels = PerPixelChannels( *this, FBM_ATTR_RGB_MASK );
		if ( channels.empty() )
			return;
		CCallQueue queue;
		// The rows of each channel are split into about 32 jobs, or one row per job below 32 rows.
		// Jobs cover separate rows or channels, so they can convert in place in any order.
		const int nBlock = m_nRows < 32 ? 1 : m_nRows / 32;
		for ( int c : channels )
			for ( int y = 0; y < m_nRows; y += nBlock )
			{
				// The last job absorbs a remainder too short for a block of its own. With 100 rows
				// the block is 3: jobs start at 0, 3 and so on up to 93, and the job at 96 takes 4
				// rows.
				const int nCount = y + 2 * nBlock > m_nRows ? m_nRows - y : nBlock;
				queue.QueueFunctor( CreateFunctor( static_cast<CSOAContainer *>( this ), &CSOAContainer::LinearToSRGBGammaRows,
					static_cast<CSOAContainer *>( this ), c, c, y, nCount, 0, m_nSlices ) );
				// An enlarged job already reaches the last row. Without this break the 100-row
				// example would go on to y = 99 and convert that row twice.
				if ( nCount != nBlock )
					break;
			}
		if ( m_bThreaded )
			queue.RunQueuedInParallel( "lineartogamma", GetSOAThreadPool() );
		else if ( queue.Count() != 0 )
			queue.RunAllQueued();
		// The queued functors are released here after either way of running them.
		queue.ReleaseAllQueued();
		return;
	}
	case GAMMA_PWL:
		EachPerPixelValue( *this, FBM_ATTR_RGB_MASK, []( float v ) { return PwlLinearToGamma( v ); } );
		return;
	case GAMMA_1_8:
	case GAMMA_2_0:
	case GAMMA_2_2:
	case GAMMA_2_5:
	{
		const double flPower = kGammaPowers[gamma - GAMMA_1_8][1];
		EachPerPixelValue( *this, FBM_ATTR_RGB_MASK, [flPower]( float v ) { return PowerOf( v, flPower ); } );
		return;
	}
	default:
		Warning( "floatbitmap(395): Conversion not supported yet!\n" );
		return;
	}
}

// ---------------------------------------------------------------------------
// Flips and rotations

void FloatBitMap_t::FlipHorizontally()
{
	for ( int c : PerPixelChannels( *this, FBM_ATTR_RGBA_MASK ) )
		for ( int z = 0; z < m_nSlices; ++z )
			for ( int y = 0; y < m_nRows; ++y )
			{
				float *pRow = RowPtrFloat( c, y, z );
				// Reversal stops at m_nCols, so the row's padding stays at its end and does not
				// move into the image.
				std::reverse( pRow, pRow + m_nCols );
			}
}

void FloatBitMap_t::FlipVertically()
{
	// Swapping runs over half the rows, as going further would undo it. With 5 rows, 0 swaps with
	// 4 and 1 with 3, and the middle row stays.
	for ( int c : PerPixelChannels( *this, FBM_ATTR_RGBA_MASK ) )
		for ( int z = 0; z < m_nSlices; ++z )
			for ( int y = 0; y < m_nRows / 2; ++y )
				std::swap_ranges( RowPtrFloat( c, y, z ), RowPtrFloat( c, y, z ) + m_nCols, RowPtrFloat( c, m_nRows - 1 - y, z ) );
}

namespace
{

// Re-initialises the bitmap at the new size and writes pixel (x, y) of every slice from the
// copy at pick(x, y, W, H).
template <class PICK>
void RotateBy( FloatBitMap_t &bm, bool bSwapSides, PICK pick )
{
	FloatBitMap_t tmp;
	// The pixels must be copied out before Init frees them and changes the size. pick maps
	// backwards, from a destination pixel to its source, so each destination pixel is written
	// once.
	tmp.CopyFloatBitmap( &bm );
	const int W = tmp.m_nCols, H = tmp.m_nRows;
	bm.Init( bSwapSides ? H : W, bSwapSides ? W : H, tmp.m_nSlices, tmp.ChannelMask() );
	for ( int c : PerPixelChannels( bm, FBM_ATTR_RGBA_MASK ) )
		for ( int z = 0; z < bm.m_nSlices; ++z )
			for ( int y = 0; y < bm.m_nRows; ++y )
				for ( int x = 0; x < bm.m_nCols; ++x )
				{
					int sx, sy;
					pick( x, y, W, H, sx, sy );
					bm.Pixel( x, y, z, c ) = tmp.Pixel( sx, sy, z, c );
				}
}

} // namespace

void FloatBitMap_t::Rotate90()
{
	// In a 3x2 image (W = 3, H = 2) the result is 2x3, and its pixel (1, 0) comes from (0, 0): the
	// top-left corner moves to the top right.
	RotateBy( *this, true, []( int x, int y, int, int H, int &sx, int &sy ) { sx = y, sy = H - 1 - x; } );
}

void FloatBitMap_t::Rotate180()
{
	RotateBy( *this, false, []( int x, int y, int W, int H, int &sx, int &sy ) { sx = W - 1 - x, sy = H - 1 - y; } );
}

void FloatBitMap_t::Rotate270()
{
	// In a 3x2 image the result's pixel (0, 2) comes from (0, 0): the top-left corner moves to the
	// bottom left, the opposite turn to Rotate90.
	RotateBy( *this, true, []( int x, int y, int W, int, int &sx, int &sy ) { sx = W - 1 - y, sy = x; } );
}

// ---------------------------------------------------------------------------
// Statistics and per-value operations

Vector FloatBitMap_t::AverageRGB() const
{
	return { AverageAttrValue( 0 ), AverageAttrValue( 1 ), AverageAttrValue( 2 ) };
}

Vector4D FloatBitMap_t::AverageRGBA() const
{
	return { AverageAttrValue( 0 ), AverageAttrValue( 1 ), AverageAttrValue( 2 ), AverageAttrValue( 3 ) };
}

float FloatBitMap_t::MaxRGBLength() const
{
	// The result covers the first slice and is 0 for an empty bitmap. A NaN length is passed over,
	// because std::max keeps its first argument when the comparison is false.
	float flMax = 0.0f;
	if ( m_nSlices < 1 )
		return flMax;
	for ( int y = 0; y < m_nRows; ++y )
		for ( int x = 0; x < m_nCols; ++x )
		{
			const float r = Pixel( x, y, 0, 0 ), g = Pixel( x, y, 0, 1 ), b = Pixel( x, y, 0, 2 );
			flMax = std::max( flMax, std::sqrt( r * r + g * g + b * b ) );
		}
	return flMax;
}

// Red, green and blue of the first slice; a constant channel is converted once.
template <class F>
void FloatBitMap_t::ApplyToRGB( F f )
{
	for ( int c = 0; c < 3; ++c )
	{
		if ( !m_pAttrData[c] )
			continue;
		if ( !HasPerPixelChannel( c ) )
		{
			// The constant is read once, converted and stored through FillAttr, which renews the
			// whole constant. Running the row loop on it would apply f again for each pixel.
			FillAttr( c, f( Pixel( 0, 0, 0, c ) ) );
			continue;
		}
		if ( m_nSlices < 1 )
			continue;
		for ( int y = 0; y < m_nRows; ++y )
		{
			float *pRow = RowPtrFloat( c, y, 0 );
			for ( int x = 0; x < m_nCols; ++x )
				pRow[x] = f( pRow[x] );
		}
	}
}

void FloatBitMap_t::RaiseRGBToPower( float flPower )
{
	// Negative values are raised to 0 first, since a fractional power of them would be NaN.
	ApplyToRGB( [flPower]( float v ) { return float( std::pow( double( std::max( v, 0.0f ) ), double( flPower ) ) ); } );
}

void FloatBitMap_t::LogRGB()
{
	// Natural logarithm of 1 + v, which keeps 0 at 0 and is undone by ExpRGB: 1 becomes about
	// 0.693 and returns to 1. Values of -1 or less have no finite result.
	ApplyToRGB( []( float v ) { return std::log( 1.0f + v ); } );
}

void FloatBitMap_t::ExpRGB()
{
	ApplyToRGB( []( float v ) { return float( std::exp( double( v ) ) - 1.0 ); } );
}

void FloatBitMap_t::ScaleChannels( float flFactor )
{
	for ( int c : PerPixelChannels( *this, FBM_ATTR_RGBA_MASK ) )
		for ( int z = 0; z < m_nSlices; ++z )
			for ( int y = 0; y < m_nRows; ++y )
			{
				float *pRow = RowPtrFloat( c, y, z );
				// The loop runs over the padded width, so padding is scaled along with the pixels.
				// Constant channels are not scaled.
				for ( int x = 0; x < m_nPaddedCols; ++x )
					pRow[x] *= flFactor;
			}
}

void FloatBitMap_t::MakeAlphaPerPixel()
{
	if ( HasPerPixelChannel( FBM_ATTR_ALPHA ) )
		return;
	// The bitmap is laid out again with an alpha plane, keeping the colour planes and constants.
	FloatBitMap_t keep;
	keep.CopyFloatBitmap( this );
	// Colour constants are saved separately because CopyFloatBitmap carries planes across but not
	// constants, and Init below discards them.
	float constants[3];
	for ( int c = 0; c < 3; ++c )
		constants[c] = m_pAttrData[c] ? Pixel( 0, 0, 0, c ) : 0.0f;
	Init( keep.m_nCols, keep.m_nRows, keep.m_nSlices, keep.ChannelMask() | FBM_ATTR_ALPHA_MASK );
	for ( int c = 0; c < 3; ++c )
	{
		if ( keep.HasPerPixelChannel( c ) )
			CopyAttrFrom( keep, c, c );
		else
			FillAttr( c, constants[c] );
	}
}

void FloatBitMap_t::PackRedIntoAlpha()
{
	// Alpha needs its own plane before red can be copied into it. This may lay the bitmap out
	// again, so it comes before any other access.
	MakeAlphaPerPixel();
	if ( HasPerPixelChannel( FBM_ATTR_RED ) )
		CopyAttrFrom( *this, FBM_ATTR_ALPHA, FBM_ATTR_RED );
	else
		FillAttr( FBM_ATTR_ALPHA, m_pAttrData[FBM_ATTR_RED] ? Pixel( 0, 0, 0, FBM_ATTR_RED ) : 0.0f );
	// Red is cleared after it has been copied to alpha; the reverse order would lose it. Green
	// keeps its values.
	FillChannel( FBM_ATTR_RED, 0.0f );
	FillChannel( FBM_ATTR_BLUE, 0.0f );
}

void FloatBitMap_t::FindChannelBounds( int *pMinX, int *pMinY, int *pMaxX, int *pMaxY, int nChannel, float flThreshold ) const
{
	const int w = m_nCols, h = m_nRows;
	auto set = [&]( int x, int y ) { return Pixel( x, y, 0, nChannel ) > flThreshold; };
	auto columnSet = [&]( int x ) {
		for ( int y = 0; y < h; ++y )
			if ( set( x, y ) )
				return true;
		return false;
	};
	// Columns are narrowed from both sides first, then rows are tested inside that column range
	// alone. The first slice is examined, and a pixel counts when strictly above the threshold. If
	// none does, the answer is an empty box: minX = w, maxX = w - 1, minY = h, maxY = h - 1.
	int minX = 0;
	while ( minX < w && !columnSet( minX ) )
		++minX;
	int maxX = w - 1;
	while ( maxX >= minX && !columnSet( maxX ) )
		--maxX;
	auto rowSet = [&]( int y ) {
		for ( int x = minX; x <= maxX; ++x )
			if ( set( x, y ) )
				return true;
		return false;
	};
	int minY = 0;
	while ( minY < h && !rowSet( minY ) )
		++minY;
	int maxY = h - 1;
	while ( maxY > minY && !rowSet( maxY ) )
		--maxY;
	*pMinX = minX;
	*pMaxX = maxX;
	*pMinY = minY;
	*pMaxY = maxY;
}

void FloatBitMap_t::DrawLine( int x0, int y0, int x1, int y1, int nChannel, float flValue )
{
	// A steep line has its axes exchanged so that the loop steps along the longer one and leaves
	// no gaps; px and py exchange them back when plotting.
	const bool bSteep = std::abs( y1 - y0 ) > std::abs( x1 - x0 );
	if ( bSteep )
	{
		std::swap( x0, y0 );
		std::swap( x1, y1 );
	}
	if ( x0 > x1 )
	{
		std::swap( x0, x1 );
		std::swap( y0, y1 );
	}
	const int64_t nMajor = int64_t( x1 ) - x0;
	const int64_t nMinor = std::abs( int64_t( y1 ) - y0 );
	// An integer error term decides when the minor axis moves. From (0,0) to (4,2) it starts at 2
	// and loses 2 per step, giving y = 0, 0, 1, 1, 2 for x = 0 to 4. Both end points are drawn.
	int64_t nError = nMajor / 2;
	const int nStep = y0 < y1 ? 1 : -1;
	int64_t y = y0;
	for ( int64_t x = x0; x <= x1; ++x )
	{
		const int64_t px = bSteep ? y : x, py = bSteep ? x : y;
		if ( px >= 0 && px < m_nCols && py >= 0 && py < m_nRows && m_nSlices > 0 )
			Pixel( int( px ), int( py ), 0, nChannel ) = flValue;
		nError -= nMinor;
		if ( nError < 0 )
		{
			y += nStep;
			nError += nMajor;
		}
	}
}

void FloatBitMap_t::DilateIntoTransparent( int nRadius )
{
	struct Fill_t
	{
		int x, y, z;
		float r, g, b;
	};
	std::vector<Fill_t> fills;
	for ( int z = 0; z < m_nSlices; ++z )
		for ( int y = 0; y < m_nRows; ++y )
			for ( int x = 0; x < m_nCols; ++x )
			{
				if ( Pixel( x, y, z, FBM_ATTR_ALPHA ) > 0.0f )
					continue;
				// Colour is averaged over a cube of nRadius pixels each way, cut at the image
				// edges and weighted by alpha. Neighbours with red 1 at alpha 1 and red 0 at alpha
				// 0.5 give 1 / 1.5, about 0.667.
				double r = 0, g = 0, b = 0, w = 0;
				for ( int sz = std::max( 0, z - nRadius ); sz <= std::min( m_nSlices - 1, z + nRadius ); ++sz )
					for ( int sy = std::max( 0, y - nRadius ); sy <= std::min( m_nRows - 1, y + nRadius ); ++sy )
						for ( int sx = std::max( 0, x - nRadius ); sx <= std::min( m_nCols - 1, x + nRadius ); ++sx )
						{
							const float a = Pixel( sx, sy, sz, FBM_ATTR_ALPHA );
							if ( !( a > 0.0f ) )
								continue;
							r += a * Pixel( sx, sy, sz, 0 );
							g += a * Pixel( sx, sy, sz, 1 );
							b += a * Pixel( sx, sy, sz, 2 );
							w += a;
						}
				// A pixel with no visible neighbour in reach keeps its colour, which also avoids
				// dividing by zero.
				if ( w > 0 )
					fills.push_back( { x, y, z, float( r / w ), float( g / w ), float( b / w ) } );
			}
	// Filled pixels had no weight in the averages and their alpha is left unchanged, so a second
	// call computes them from the same visible pixels. Constant colour channels are skipped.
	for ( const Fill_t &f : fills )
	{
		const float rgb[3] = { f.r, f.g, f.b };
		for ( int c = 0; c < 3; ++c )
			if ( HasPerPixelChannel( c ) )
				Pixel( f.x, f.y, f.z, c ) = rgb[c];
	}
}

// ---------------------------------------------------------------------------
// RGBM

void FloatBitMap_t::EncodeRGBM( float flRange )
{
	if ( m_nSlices < 1 )
		return;
	for ( int y = 0; y < m_nRows; ++y )
		for ( int x = 0; x < m_nCols; ++x )
		{
			// All three colours are read before any result is stored, because the encoding
			// overwrites them in place.
			const float rgb[3] = { Pixel( x, y, 0, 0 ), Pixel( x, y, 0, 1 ), Pixel( x, y, 0, 2 ) };
			float out[4];
			EncodeRGBMColor( rgb, flRange, out );
			for ( int c = 0; c < 4; ++c )
				if ( HasPerPixelChannel( c ) )
					Pixel( x, y, 0, c ) = out[c];
		}
}

void FloatBitMap_t::EncodeRGBMPixel( FloatBitMap_t *pDest, int x, int y, float flMultiplier, float flRange ) const
{
	const float r = Pixel( x, y, 0, 0 ), g = Pixel( x, y, 0, 1 ), b = Pixel( x, y, 0, 2 );
	const float m = std::max( r, std::max( g, b ) );
	// The whole part of the multiplier, taken as a value (a multiplier past the int range or NaN
	// must not go through an int).
	const float flWhole = std::trunc( flMultiplier );
	// Alpha receives the multiplier unrounded, while the colours are divided by its whole part.
	// With a multiplier of 51.7 and a range of 6 the divisor is 51 * 6 / 255 = 1.2, so 0.6 is
	// stored as 0.5. A whole part below 1, a NaN multiplier or a largest colour of 0 stores black.
	pDest->Pixel( x, y, 0, FBM_ATTR_ALPHA ) = flMultiplier;
	const float rgb[3] = { r, g, b };
	for ( int c = 0; c < 3; ++c )
		pDest->Pixel( x, y, 0, c ) = ( m != 0.0f && flWhole >= 1.0f ) ? rgb[c] / ( flWhole * ( flRange / 255.0f ) ) : 0.0f;
}

void FloatBitMap_t::DecodeRGBM( float flRange )
{
	// Values are cut down to steps of 1/255, as if they had been stored in bytes: 0.5 becomes
	// 127/255, about 0.498. With alpha 1 and a range of 6 that decodes to about 2.988.
	auto q = []( float v ) { return std::trunc( v * 255.0f ) * 0.003921569f; };
	if ( m_nSlices < 1 )
		return;
	for ( int y = 0; y < m_nRows; ++y )
		for ( int x = 0; x < m_nCols; ++x )
		{
			// Alpha is read once per pixel and left in place, so the bitmap still carries the
			// multiplier after decoding.
			const float a = q( Pixel( x, y, 0, FBM_ATTR_ALPHA ) );
			for ( int c = 0; c < 3; ++c )
				if ( HasPerPixelChannel( c ) )
					Pixel( x, y, 0, c ) = q( Pixel( x, y, 0, c ) ) * a * flRange;
		}
}
