// Gamma and linear colour values: power 2.2, the sRGB transfer functions (scalar and
// four-lane), a piecewise-linear 8-bit to 10-bit gamma curve, and RGBM encoding.
// Channels are floats in 0..1 unless said otherwise.
#pragma once

#include <cstdint>

#include "math/mathtypes.h"
#include "math/simdfloat4.h"

float Gamma22ToLinear( float x );
float LinearToGamma22( float x );

// Inputs above 1 give what 1 gives and inputs below 0 give 0; a NaN passes through.
float SrgbGammaToLinear( float x );
float SrgbLinearToGamma( float x );

// pRGB: red, green, blue bytes.
Vector SrgbColorToLinear( const uint8_t *pRGB );
// Red in bits 0-7, green 8-15, blue 16-23, alpha 255. Channels are truncated, not
// rounded, so 1.0 (encoded as 0.99999994) gives 254; a NaN channel gives 0.
uint32_t LinearToSrgbColor( const Vector &linear );

// Four lanes at once with fixed approximations of the exponents (2.375 and 53/128
// in place of 2.4 and 1/2.4); lanes are clamped to 0..1 first, a NaN lane counts as 0.
SIMDFloat4 SrgbGammaToLinearSIMD( SIMDFloat4 x );
SIMDFloat4 SrgbLinearToGammaSIMD( SIMDFloat4 x );

// Bulk forms for whole planes. The byte form gives, for each byte b, exactly what
// SrgbColorToLinear gives for it: SrgbGammaToLinear( b * 0.003921569 ), read from a table
// of the 256 answers built at start-up. The float form gives exactly what
// SrgbGammaToLinearSIMD gives, lane by lane, for any count (a last group of fewer than
// four values is converted on its own); pOut may be pIn. Outputs of several megabytes are
// written past the caches.
void SrgbGammaToLinearBytes( float *pOut, const uint8_t *pIn, size_t nCount );
void SrgbGammaToLinearSIMDArray( float *pOut, const float *pIn, size_t nCount );

// Which code the bulk forms run: chosen from the processor at start-up (AUTO); tests and
// benchmarks force one. AVX2 answers false on a processor without it and changes
// nothing. Every path gives the same bits: the byte form reads the same table, and every
// step of the float form is exactly rounded per lane.
enum SrgbArrayPath_t
{
	SRGB_ARRAY_PATH_AUTO,
	SRGB_ARRAY_PATH_FOUR_LANE,
	SRGB_ARRAY_PATH_AVX2,
};
bool SrgbGammaToLinearSIMDArray_SelectPath( SrgbArrayPath_t path );

// The piecewise-linear curve from 8-bit gamma codes g = 255x to 10-bit linear codes L/1023.
float PwlGammaToLinear( float x );
float PwlLinearToGamma( float x );
float SrgbGammaToPwlGamma( float x );

// out and in may be the same memory. Answers pOut.
Vector4D *EncodeRGBM( Vector4D *pOut, const Vector &in );
Vector DecodeRGBM( const Vector4D &in );
