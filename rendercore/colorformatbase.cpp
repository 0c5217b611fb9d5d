/*
 * Turns a requested image format into one the device can use, by table lookup for device formats
 * and by a walk over fixed fallback chains for depth formats. The constructor leaves both tables
 * blank, so lookups yield UNKNOWN until a derived class fills them.
 */
#include "rendercore/colorformatbase.h"

#include <cstring>
#include <iterator>

namespace
{
struct DepthChain_t
{
	// In order of preference; only the first m_nCount entries are meant, the rest are zero-filled.
	ImageFormat m_Candidates[5];
	int m_nCount;
};

// Indexed by depth format - ImageFormat::D16.
const DepthChain_t s_DepthChains[] = {
	{ { ImageFormat::D16, ImageFormat::D24X8, ImageFormat::D24S8, ImageFormat::D24X4S4, ImageFormat::D32 }, 5 },   // D16
	{ { ImageFormat::D15S1, ImageFormat::D24S8, ImageFormat::D24X4S4 }, 3 },                                      // D15S1
	{ { ImageFormat::D32 }, 1 },                                                                                    // D32
	{ { ImageFormat::D24S8 }, 1 },                                                                                  // D24S8
	{ { ImageFormat::LINEAR_D24S8, ImageFormat::D24S8 }, 2 },                                                     // LINEAR_D24S8
	{ { ImageFormat::D24X8, ImageFormat::D24S8, ImageFormat::D24X4S4, ImageFormat::D32 }, 4 },                    // D24X8
	{ { ImageFormat::D24X4S4, ImageFormat::D24S8 }, 2 },                                                          // D24X4S4
	{ { ImageFormat::D24FS8 }, 1 },                                                                                 // D24FS8
};
// Checks the number of rows only: their order must follow the enum by hand.
static_assert( std::size( s_DepthChains ) == int( ImageFormat::D24FS8 ) - int( ImageFormat::D16 ) + 1 );
} // namespace

CColorFormatBase::CColorFormatBase()
{
	for ( auto &row : m_DeviceFormats )
		for ( int32_t &entry : row )
			entry = int32_t( ImageFormat::UNKNOWN );
	memset( m_bSupported, 0, sizeof( m_bSupported ) );
}

bool CColorFormatBase::IsDepthFormatSupported( int, int, ImageFormat )
{
	return true;
}

ImageFormat CColorFormatBase::FindSupportedDepthFormat( int nAdapter, int nParameter, ImageFormat depthFormat )
{
	// The range first: the support table has a row for the image formats only.
	if ( depthFormat < ImageFormat::D16 || depthFormat > ImageFormat::D24FS8 )
		return ImageFormat::UNKNOWN;
	// Only the requested format's flag counts here; the fallbacks are judged by
	// IsDepthFormatSupported alone.
	if ( !m_bSupported[int( depthFormat )] )
		return ImageFormat::UNKNOWN;
	const DepthChain_t &chain = s_DepthChains[int( depthFormat ) - int( ImageFormat::D16 )];
	// For D24X8, a backend that refuses D24X8 but accepts D24S8 gets D24S8, and D24X4S4 and D32
	// are not asked about.
	for ( int i = 0; i < chain.m_nCount; ++i )
	{
		if ( IsDepthFormatSupported( nAdapter, nParameter, chain.m_Candidates[i] ) )
			return chain.m_Candidates[i];
	}
	return ImageFormat::UNKNOWN;
}

ImageFormat CColorFormatBase::GetTableEntry( ImageFormat format, bool bRenderTarget, bool bFlagB, bool bFlagC ) const
{
	if ( int( format ) < 0 || int( format ) >= FORMAT_COUNT )
		return ImageFormat::UNKNOWN;
	// The flags form a three-bit column: flag B with render target, without flag C, gives 4 + 2 +
	// 0 = 6.
	return static_cast<ImageFormat>( m_DeviceFormats[int( format )][( bFlagB ? 4 : 0 ) + ( bRenderTarget ? 2 : 0 ) + ( bFlagC ? 1 : 0 )] );
}
