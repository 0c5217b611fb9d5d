// Shrinking RGBA8888 images by power-of-two factors in linear light (box, cubic or Lanczos-3,
// with an alpha-tested variant), mip chains in any uncompressed format built from one RGBA8888
// source, the 256-entry gamma tables, the radial filter kernels with their cache, and plain box
// averages of 16-bit and float RGBA images.
//
// Pixels lie x fastest, then y, then z. Wrapping uses the power-of-two size as a mask; clamping
// keeps a coordinate inside 0 .. size - 1.
//
// The gamma tables and the kernel cache are shared by the whole process and guarded: any number
// of threads may resample and build mip chains at once. Cached kernels are made once per exact
// ratio and live until the process ends.
#pragma once

#include <cstdint>

#include "image/imageformat.h"

enum DownsampleFlags_t : uint32_t
{
	DOWNSAMPLE_NO_GAMMA = 0x01,    // filter the stored bytes of all four channels as they are
	DOWNSAMPLE_ALPHATEST = 0x02,   // alpha 0 or 255 by coverage; ignored with DOWNSAMPLE_NO_GAMMA
	DOWNSAMPLE_LANCZOS3 = 0x04,
	DOWNSAMPLE_CLAMP_X = 0x08,     // otherwise x wraps
	DOWNSAMPLE_CLAMP_Y = 0x10,
	DOWNSAMPLE_CLAMP_Z = 0x20,
	DOWNSAMPLE_CUBIC = 0x40,       // takes precedence over DOWNSAMPLE_LANCZOS3
};

struct DownsampleParams_t
{
	const uint8_t *m_pSrc;
	uint8_t *m_pDest;
	int32_t m_nSrcWidth, m_nSrcHeight, m_nSrcDepth;
	int32_t m_nDestWidth, m_nDestHeight, m_nDestDepth;
	float m_flSrcGamma;
	float m_flDestGamma;
	float m_flColorScale[4];   // each filtered value v becomes (v - goal) x scale + goal
	float m_flColorGoal[4];
	float m_flAlphaThreshold;        // coverage that keeps a destination alpha; negative: 0.4
	float m_flAlphaErrorThreshold;   // mean alpha error that turns a cleared alpha back on; negative: 0.4
	uint32_t m_nFlags;               // DownsampleFlags_t
};

// A sampled filter: m_nSizeX x m_nSizeY x m_nSizeZ source samples per destination pixel, x
// fastest. Spread weights are the weights times the product of the axis ratios above 1.
// m_nDiameter is the filter's width in destination pixels (1 box, 2 cubic, 6 Lanczos-3).
struct FilterKernel_t
{
	float *m_pWeights;
	float *m_pSpreadWeights;
	int32_t m_nSizeX, m_nSizeY, m_nSizeZ;
	int32_t m_nDiameter;
};

// Answers false, writing nothing, unless the sizes are equal (a gamma change only) or all six are
// powers of two and no destination side exceeds its source side.
bool DownsampleRGBA8888( const DownsampleParams_t &params );

// Writes the levels of the chain one after another, each made from the full source: nMipCount
// levels, or the whole chain down to 1 x 1 x 1 for 0 (a negative count writes nothing). A level
// that the power-of-two filter refuses (a source side that is not a power of two) is a box average
// in linear light over the source pixels each destination pixel covers. False when a level could
// not be converted to the destination format (nothing more is written then).
bool BuildMipChain( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight, int nDepth, ImageFormat destFormat,
	int nMipCount, float flSrcGamma, float flDestGamma );

// Entry i = clamp(int(pow(i / 255, src / dest) x 255 + 0.5), 0, 255).
void BuildGammaTable( uint8_t table[256], float flSrcGamma, float flDestGamma );
// Red, green and blue through the gamma-change table, alpha copied; with equal gammas a copy
// (nothing when source and destination are the same memory).
void ApplyGammaRGBA8888( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight, int nDepth, float flSrcGamma,
	float flDestGamma );

// A two-dimensional kernel (rx == ry, rz <= 1) comes from the cache, one per exact ratio;
// any other is made afresh and freed by the release.
void AcquireCubicKernel( FilterKernel_t &kernel, float flRatioX, float flRatioY, float flRatioZ );
void AcquireLanczos3Kernel( FilterKernel_t &kernel, float flRatioX, float flRatioY, float flRatioZ );
void ReleaseCubicKernel( FilterKernel_t &kernel );
void ReleaseLanczos3Kernel( FilterKernel_t &kernel );
// Fills arrays of (int(d x r) or 1 per axis) samples; both arrays must hold that many floats.
void MakeCubicKernel( int nDiameter, float *pWeights, float *pSpreadWeights, float flRatioX, float flRatioY,
	float flRatioZ );
void MakeLanczos3Kernel( int nDiameter, float *pWeights, float *pSpreadWeights, float flRatioX, float flRatioY,
	float flRatioZ );

// Two-dimensional box means of whole rx x ry blocks, no gamma; the pointers address 16-bit or
// float pixels. Always true.
bool DownsampleRGBA16161616( const DownsampleParams_t &params );
bool DownsampleRGB323232F( const DownsampleParams_t &params );
bool DownsampleRGBA32323232F( const DownsampleParams_t &params );
