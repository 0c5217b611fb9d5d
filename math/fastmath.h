// Approximations that read and write the float bit pattern, power-of-two rounding,
// and the lookup of a segment in a piecewise-linear list of samples.
#pragma once

#include <cstdint>

#include "math/simdfloat4.h"

// Exact at powers of two; meaningful for positive finite a (0.0 gives -127).
float FastLog2( float a );
// Approximate 2^x for -127 < x < 128. Outside that range the bit pattern is not an
// approximation; where it does not fit 32 bits at all (and for NaN) the result is the
// pattern 0x80000000, -0.0.
float FastPow2( float x );
// 0.0 when a <= FLT_EPSILON.
float FastPow( float a, float b );
float FastPow10( float x );

// x^(exponent / 4) in each lane; a negative exponent ends in the processor's
// reciprocal estimate (about 12 bits), with zero lanes taken as 2^-23 first.
SIMDFloat4 PowFixedPointSIMD( const SIMDFloat4 &x, int32_t nExponent );

// The smallest power of two >= x; 1 for x <= 1. Above 2^30 no such power fits an
// int32: the answer is then 0, which no other argument gives.
int32_t SmallestPowerOfTwoAtLeast( int32_t x );
// The largest power of two strictly below x; 0 for x <= 1; 2^30 for every x above 2^30.
int32_t LargestPowerOfTwoBelow( int32_t x );

// keys ascend; values are parallel to them. Writes the samples around t and the
// fraction from the first to the second, clamping at the ends or, with bWrap, running
// from the last key to the first key of the next period. With nCount < 1 there is no
// sample: the three outputs are 0 and the arrays are not read.
void FindPiecewiseLinearSegment( const float *pKeys, const float *pValues, int32_t nCount, int32_t nPeriod, bool bWrap,
	float *pOutA, float *pOutB, float *pOutFraction, float t );
