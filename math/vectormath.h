// Scalar operations on three-component vectors, and the integer and bit helpers kept beside them.
// Unless a function says otherwise, an output must not share memory with an input.
#pragma once

#include <cstdint>

#include "math/mathtypes.h"

// Sums are evaluated left to right, ((x + y) + z), so that results match bit for bit wherever they are used.
inline float DotProduct( const Vector &a, const Vector &b )
{
	return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline float VectorLengthSqr( const Vector &v )
{
	return v.x * v.x + v.y * v.y + v.z * v.z;
}

float VectorLength( const Vector &v );

// Normalises v in place and returns the length it had. Vectors whose length is below 1e-17 or at least 1e17
// are rescaled first, so that they still come out with unit length and their true length is returned;
// the zero vector stays zero and answers 0.
float VectorNormalize( Vector &v );
// Normalises v in place; a zero, infinite or not-a-number length leaves v unchanged.
void VectorNormalizeInPlace( Vector &v );

float FloatSqrt( float x );
float FloatRSqrt( float x );
// 1 when the squared length is below 1, else its reciprocal.
float VectorRecipLengthSqrClamped( const Vector &v );

// Maps the unit square onto the unit sphere with uniform density.
Vector UniformUnitSphereSample( float u, float v );
// Each component in the order x, y, z from one draw of the platform generator.
void RandomVectorInRange( Vector *pOut, float flMin, float flMax );

// 1 when all three components compare equal (a NaN component makes them unequal), else 0.
int VectorEquals( const Vector &a, const Vector &b );
int VectorCompare( const Vector &a, const Vector &b );

void CrossProduct( const Vector &a, const Vector &b, Vector &out );

// The left and up axes of a unit view direction; returns the length of up before it was normalised.
float VectorVectorsLeft( const Vector &forward, Vector &left, Vector &up );
// The right and up axes of a unit view direction; returns the length of up before it was normalised.
float VectorVectors( const Vector &forward, Vector &right, Vector &up );
// Normalises the direction in place and builds two unit vectors perpendicular to it; returns the length
// that second had before its normalisation.
float VectorBasisFromDirection( Vector &direction, Vector &first, Vector &second );
// A unit vector perpendicular to the unit direction f; returns its length before the last normalisation.
float VectorPerpendicular( const Vector &f, Vector &out );

// floor(log2 x) for x >= 1; 0 for x = 0.
int IntLog2( uint32_t x );
// Greatest common divisor of the magnitudes of a and b (0 when both are 0). A divisor of 2^31, which only
// INT32_MIN with itself or with 0 has, comes back as INT32_MIN.
int32_t IntGCD( int32_t a, int32_t b );
// Floored division of a by b: q = floor(a / b), r = a - b q, both as ints (saturated
// at the int range; a zero divisor or NaN gives no undefined conversion).
void FloorDivMod( int &q, int &r, double a, double b );

// True for a denormal: exponent bits 0, mantissa not 0 (zeros are not denormal).
bool FloatIsDenormal( const float *pValue );
// Bit 0 set when x < 0, bit 1 when y < 0, bit 2 when z < 0 (-0.0 sets no bit).
int VectorSignBits( const Vector &v );
