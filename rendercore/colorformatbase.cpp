#include "rendercore/colorformatbase.h"

#include <cstring>
#include <iterator>

namespace
{
struct DepthChain_t
{
	ImageFormat m_Candidates[5];
	int m_nCount;
};

// Indexed by depth format - IMAGE_FORMAT_D16.
const DepthChain_t s_DepthChains[] = {
	{ { IMAGE_FORMAT_D16, IMAGE_FORMAT_D24X8, IMAGE_FORMAT_D24S8, IMAGE_FORMAT_D24X4S4, IMAGE_FORMAT_D32 }, 5 },   // D16
	{ { IMAGE_FORMAT_D15S1, IMAGE_FORMAT_D24S8, IMAGE_FORMAT_D24X4S4 }, 3 },                                      // D15S1
	{ { IMAGE_FORMAT_D32 }, 1 },                                                                                    // D32
	{ { IMAGE_FORMAT_D24S8 }, 1 },                                                                                  // D24S8
	{ { IMAGE_FORMAT_LINEAR_D24S8, IMAGE_FORMAT_D24S8 }, 2 },                                                     // LINEAR_D24S8
	{ { IMAGE_FORMAT_D24X8, IMAGE_FORMAT_D24S8, IMAGE_FORMAT_D24X4S4, IMAGE_FORMAT_D32 }, 4 },                    // D24X8
	{ { IMAGE_FORMAT_D24X4S4, IMAGE_FORMAT_D24S8 }, 2 },                                                          // D24X4S4
	{ { IMAGE_FORMAT_D24FS8 }, 1 },                                                                                 // D24FS8
};
static_assert( std::size( s_DepthChains ) == IMAGE_FORMAT_D24FS8 - IMAGE_FORMAT_D16 + 1 );
} // namespace

CColorFormatBase::CColorFormatBase()
{
	for ( auto &row : m_DeviceFormats )
		for ( int32_t &entry : row )
			entry = IMAGE_FORMAT_UNKNOWN;
	memset( m_bSupported, 0, sizeof( m_bSupported ) );
}

bool CColorFormatBase::IsDepthFormatSupported( int, int, ImageFormat )
{
	return true;
}

ImageFormat CColorFormatBase::FindSupportedDepthFormat( int nAdapter, int nParameter, ImageFormat depthFormat )
{
	// The range first: the support table has a row for the image formats only.
	if ( depthFormat < IMAGE_FORMAT_D16 || depthFormat > IMAGE_FORMAT_D24FS8 )
		return IMAGE_FORMAT_UNKNOWN;
	if ( !m_bSupported[depthFormat] )
		return IMAGE_FORMAT_UNKNOWN;
	const DepthChain_t &chain = s_DepthChains[depthFormat - IMAGE_FORMAT_D16];
	for ( int i = 0; i < chain.m_nCount; ++i )
	{
		if ( IsDepthFormatSupported( nAdapter, nParameter, chain.m_Candidates[i] ) )
			return chain.m_Candidates[i];
	}
	return IMAGE_FORMAT_UNKNOWN;
}

ImageFormat CColorFormatBase::GetTableEntry( ImageFormat format, bool bRenderTarget, bool bFlagB, bool bFlagC ) const
{
	if ( format < 0 || format >= FORMAT_COUNT )
		return IMAGE_FORMAT_UNKNOWN;
	return static_cast<ImageFormat>( m_DeviceFormats[format][( bFlagB ? 4 : 0 ) + ( bRenderTarget ? 2 : 0 ) + ( bFlagC ? 1 : 0 )] );
}
