// The colour-format base: for every image format, the device format to use under
// three usage flags, the support flags of the depth formats, and the fallback
// chain that picks a supported depth-stencil format. The backend fills the tables.
#pragma once

#include <cstdint>

#include "image/imageformat.h"

class CColorFormatBase
{
public:
	CColorFormatBase();

	// The backend's answer for one candidate of the fallback chain; the base accepts all.
	virtual bool IsDepthFormatSupported( int nAdapter, int nParameter, ImageFormat depthFormat );   // 0
	// Behind the device's operation, so that it keeps slot 0.
	virtual ~CColorFormatBase() = default;                                                          // 1, 2

	// The first candidate of depthFormat's chain that IsDepthFormatSupported accepts;
	// ImageFormat::UNKNOWN when depthFormat is no depth format, its support flag is
	// clear, or no candidate is accepted.
	ImageFormat FindSupportedDepthFormat( int nAdapter, int nParameter, ImageFormat depthFormat );

	// One entry of the device-format table: flag B most significant, then render target, then flag C.
	ImageFormat GetTableEntry( ImageFormat format, bool bRenderTarget, bool bFlagB, bool bFlagC ) const;

	static constexpr int FORMAT_COUNT = NUM_IMAGE_FORMATS;

protected:
	int32_t m_DeviceFormats[FORMAT_COUNT][8];
	uint8_t m_bSupported[FORMAT_COUNT];
	int32_t m_nAdapter = 0;
	int32_t m_nParameter = 0;
};
