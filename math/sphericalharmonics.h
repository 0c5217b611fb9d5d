// Real spherical harmonics Y(l, m): normalisation constants, associated Legendre polynomials, evaluation from
// angles or a direction, and the spreading of four order-0/order-1 coefficients into a symmetric matrix.
// Indices are valid for 0 <= |m| <= l and l + |m| <= 33 (the extent of the factorial table); outside that the
// normalisation and the evaluations answer 0 without reading the table.
#pragma once

#include <cstdint>

#include "math/mathtypes.h"

// n! rounded to single precision, n = 0..33.
extern const float g_FactorialTable[34];

// sqrt((2l + 1) (l - m)! / (4 pi (l + m)!)), for m >= 0.
float SHNormalization( int32_t l, int32_t m );
// P(l, m, x) with the Condon-Shortley sign, for 0 <= m <= l; 0 for m < 0 or m > l.
float SHLegendre( int32_t l, int32_t m, float x );
// Polar angle theta and azimuth phi in radians; m > 0 takes cos(m phi) and m < 0 sin(|m| phi), both with sqrt 2.
float SHEvaluate( int32_t l, int32_t m, float theta, float phi );
// d.z (clamped to [-1, 1]) as cos theta, the azimuth from d.x and d.y.
float SHEvaluateDirection( int32_t l, int32_t m, const Vector &d );
// Row 0 (c0 K0, c1 K1, c2 K2, c3 K3), rows 1-3 (ci Ki, c0 Ki on the diagonal), zeros elsewhere.
void SHCoefficientsToMatrix( const float c[4], Matrix4x4 &out );
