// Double-precision references and random inputs shared by the math tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "math/mathtypes.h"

namespace mathtest
{
using Mat4d = double[4][4];

// Copying the bytes avoids the undefined behaviour of reading a float through an integer pointer.
// The result tells 0.0f from -0.0f, which compare equal as floats.
inline uint32_t Bits( float f )
{
	uint32_t u;
	memcpy( &u, &f, sizeof( u ) );
	return u;
}

// The inverse of Bits, so a NaN with a chosen payload or a denormal can be built from its bit
// pattern.
inline float FromBits( uint32_t u )
{
	float f;
	memcpy( &f, &u, sizeof( f ) );
	return f;
}

// A fixed stream so that every run sees the same cases.
class Random
{
public:
	explicit Random( uint32_t nSeed = 12345 ) : m_Engine( nSeed ) {}
	// The distribution is built anew for each call, so the engine is the only state. Adding or
	// reordering a draw shifts the values of the draws after it.
	double Uniform( double lo, double hi ) { return std::uniform_real_distribution<double>( lo, hi )( m_Engine ); }
	float UniformF( float lo, float hi ) { return (float)Uniform( lo, hi ); }
	Vector InBox( float r ) { return { UniformF( -r, r ), UniformF( -r, r ), UniformF( -r, r ) }; }
	// Rejection sampling: points of the cube outside the unit ball are thrown away, because
	// keeping them would favour directions towards the corners. About half the draws are kept.
	Vector UnitVector()
	{
		for ( ;; )
		{
			double x = Uniform( -1, 1 ), y = Uniform( -1, 1 ), z = Uniform( -1, 1 );
			double len = std::sqrt( x * x + y * y + z * z );
			// The lower bound keeps the division away from tiny lengths, where the direction would
			// be poorly defined.
			if ( len > 0.1 && len <= 1.0 )
				return { (float)( x / len ), (float)( y / len ), (float)( z / len ) };
		}
	}
	// The same rejection in four dimensions, where roughly three draws in ten are kept. The result
	// is spread evenly over rotations.
	Quaternion UnitQuaternion()
	{
		for ( ;; )
		{
			double v[4], len = 0;
			for ( double &c : v )
			{
				c = Uniform( -1, 1 );
				len += c * c;
			}
			len = std::sqrt( len );
			if ( len > 0.1 && len <= 1.0 )
				return { (float)( v[0] / len ), (float)( v[1] / len ), (float)( v[2] / len ), (float)( v[3] / len ) };
		}
	}

private:
	std::mt19937 m_Engine;
};

// Rotation about a unit axis by the right-hand rule (Rodrigues), into rows 0-2 of a 4x4 with row 3 = (0, 0, 0, 1).
inline void AxisAngleReference( double x, double y, double z, double radians, Mat4d &out )
{
	// Normalising again in double removes the rounding of an axis that came from floats. A zero
	// axis would turn the rotation part into NaN.
	double len = std::sqrt( x * x + y * y + z * z );
	x /= len;
	y /= len;
	z /= len;
	double c = std::cos( radians ), s = std::sin( radians ), t = 1 - c;
	// The matrix acts on column vectors: 90 degrees about z gives c = 0, s = 1, t = 1 and the rows
	// (0, -1, 0), (1, 0, 0), (0, 0, 1), which send +x to +y.
	double r[4][4] = {
		{ t * x * x + c, t * x * y - s * z, t * x * z + s * y, 0 },
		{ t * x * y + s * z, t * y * y + c, t * y * z - s * x, 0 },
		{ t * x * z - s * y, t * y * z + s * x, t * z * z + c, 0 },
		{ 0, 0, 0, 1 },
	};
	memcpy( out, r, sizeof( r ) );
}

// The product goes into a local first, so out may be the same matrix as a or b. Applied to a
// column vector, b acts before a.
inline void MultiplyReference( const Mat4d &a, const Mat4d &b, Mat4d &out )
{
	Mat4d r;
	for ( int i = 0; i < 4; ++i )
		for ( int j = 0; j < 4; ++j )
		{
			r[i][j] = 0;
			for ( int k = 0; k < 4; ++k )
				r[i][j] += a[i][k] * b[k][j];
		}
	memcpy( out, r, sizeof( r ) );
}

// Rotation from pitch, yaw, roll in degrees as Rz(yaw) Ry(pitch) Rx(roll): yaw turns +x towards +y, a positive
// pitch turns forward downwards, roll turns about forward.
inline void EulerReference( double pitch, double yaw, double roll, Mat4d &out )
{
	const double k = M_PI / 180.0;
	Mat4d rz, ry, rx, t;
	AxisAngleReference( 0, 0, 1, yaw * k, rz );
	AxisAngleReference( 0, 1, 0, pitch * k, ry );
	AxisAngleReference( 1, 0, 0, roll * k, rx );
	// With column vectors the rightmost factor acts first: roll, then pitch, then yaw. Swapping
	// factors gives another rotation.
	MultiplyReference( rz, ry, t );
	MultiplyReference( t, rx, out );
}

inline void ToDouble( const Matrix4x4 &m, Mat4d &out )
{
	for ( int i = 0; i < 4; ++i )
		for ( int j = 0; j < 4; ++j )
			out[i][j] = m[i][j];
}

// The added row (0, 0, 0, 1) lets a 3x4 matrix be compared with the 4x4 references. Widening to
// double is exact and adds no error.
inline void ToDouble( const Matrix3x4 &m, Mat4d &out )
{
	for ( int i = 0; i < 3; ++i )
		for ( int j = 0; j < 4; ++j )
			out[i][j] = m[i][j];
	out[3][0] = out[3][1] = out[3][2] = 0;
	out[3][3] = 1;
}

inline Matrix4x4 ToFloat4x4( const Mat4d &m )
{
	Matrix4x4 out;
	for ( int i = 0; i < 4; ++i )
		for ( int j = 0; j < 4; ++j )
			out[i][j] = (float)m[i][j];
	return out;
}

// Row 3 is dropped, so only a matrix whose last row is (0, 0, 0, 1) keeps its meaning.
inline Matrix3x4 ToFloat3x4( const Mat4d &m )
{
	Matrix3x4 out;
	for ( int i = 0; i < 3; ++i )
		for ( int j = 0; j < 4; ++j )
			out[i][j] = (float)m[i][j];
	return out;
}

// A rotation about a random axis with a translation.
inline Matrix3x4 RandomRigid( Random &rng, float flTranslation = 10.0f )
{
	Vector axis = rng.UnitVector();
	Mat4d r;
	AxisAngleReference( axis.x, axis.y, axis.z, rng.Uniform( -M_PI, M_PI ), r );
	// Column 3 holds the translation; AxisAngleReference left it at zero.
	for ( int i = 0; i < 3; ++i )
		r[i][3] = rng.Uniform( -flTranslation, flTranslation );
	return ToFloat3x4( r );
}

// The three strings are the argument texts that EXPECT_PRED_FORMAT3 passes in. Only the first
// element out of tolerance is reported.
inline ::testing::AssertionResult MatrixNear( const char *, const char *, const char *, const Mat4d &actual,
	const Mat4d &expected, double tolerance )
{
	// The negated <= makes a NaN fail, since a comparison with NaN is false. Writing it as > would
	// let NaN pass.
	for ( int i = 0; i < 4; ++i )
		for ( int j = 0; j < 4; ++j )
			if ( !( std::fabs( actual[i][j] - expected[i][j] ) <= tolerance ) )
				return ::testing::AssertionFailure() << "element [" << i << "][" << j << "] is " << actual[i][j]
													 << ", expected " << expected[i][j] << " within " << tolerance;
	return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult VectorNear( const char *, const char *, const char *, const Vector &actual,
	const Vector &expected, double tolerance )
{
	for ( int i = 0; i < 3; ++i )
		if ( !( std::fabs( (double)actual[i] - expected[i] ) <= tolerance ) )
			return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z
												 << ") is not within " << tolerance << " of (" << expected.x << ", "
												 << expected.y << ", " << expected.z << ")";
	return ::testing::AssertionSuccess();
}

// Stricter than ==: 0.0f and -0.0f differ, while NaNs with the same bits match.
inline bool SameBits( const void *a, const void *b, size_t n )
{
	return memcmp( a, b, n ) == 0;
}
} // namespace mathtest

// The preprocessor splits arguments at commas inside braces, so a braced vector has to be wrapped
// in parentheses, as in Vector( { 0, 1, 0 } ).
#define EXPECT_MATRIX_NEAR( actual, expected, tol ) EXPECT_PRED_FORMAT3( ::mathtest::MatrixNear, actual, expected, tol )
#define EXPECT_VECTOR_NEAR( actual, expected, tol ) EXPECT_PRED_FORMAT3( ::mathtest::VectorNear, actual, expected, tol )
