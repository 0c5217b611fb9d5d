// Shaping curves and splines against closed forms: end points, the polynomials each spline reproduces, the
// tangent and integrals of Catmull-Rom, and the spacing rules.
#include <cmath>

#include <gtest/gtest.h>

#include "math/curves.h"
#include "math/quaternion.h"
#include "math/vectormath.h"
#include "mathtest_reference.h"

using namespace mathtest;

namespace
{
using SplineFn = void ( * )( const Vector &, const Vector &, const Vector &, const Vector &, Vector &, float );

// Samples at s = -1, 0, 1, 2 of three quadratics, one per component.
double Quadratic( int k, double s )
{
	const double c[3][3] = { { 1, -2, 3 }, { -0.5, 4, 0.25 }, { 2, 0, -1 } };
	return c[k][0] + c[k][1] * s + c[k][2] * s * s;
}

Vector QuadraticAt( double s )
{
	return { (float)Quadratic( 0, s ), (float)Quadratic( 1, s ), (float)Quadratic( 2, s ) };
}

Vector Eval( SplineFn f, const Vector p[4], float t )
{
	Vector out;
	f( p[0], p[1], p[2], p[3], out, t );
	return out;
}
} // namespace

TEST( ShapingCurves, BiasGainAndSmoothCurves )
{
	EXPECT_NEAR( Bias( 0.5f, 0.25f ), 0.25f, 1e-4 );
	Random rng( 113 );
	for ( int i = 0; i < 200; ++i )
	{
		float x = rng.UniformF( 0.01f, 1 ), a = rng.UniformF( 0.05f, 0.95f );
		// x^(log a / log 0.5), with the constant 1/log 2 rounded.
		EXPECT_NEAR( Bias( x, a ), std::pow( x, std::log( a ) / std::log( 0.5 ) ), 2e-4 ) << x << " " << a;
		EXPECT_NEAR( Bias( x, 0.5f ), x, 1e-4 );
		EXPECT_EQ( Gain( 0.5f, a ), 0.5f );
		EXPECT_NEAR( Gain( 1 - x, a ), 1 - Gain( x, a ), 1e-5 );
		EXPECT_NEAR( SmoothCurve( x ), ( 1 - std::cos( x * M_PI ) ) / 2, 1e-6 );
		EXPECT_NEAR( SmoothCurveTweak( x, 0.5f, 0.5f ), SmoothCurve( x ), 1e-4 );
	}
	EXPECT_EQ( SmoothCurve( 0 ), 0.0f );
	EXPECT_EQ( SmoothCurve( 0.5f ), 0.5f );
	EXPECT_EQ( SmoothCurve( 1 ), 1.0f );
	// The peak position maps to the middle of the curve, whatever the sharpness.
	for ( float peak : { 0.2f, 0.5f, 0.8f } )
		for ( float sharpness : { 0.2f, 0.5f, 0.9f } )
		{
			EXPECT_NEAR( SmoothCurveTweak( peak, peak, sharpness ), 0.5f, 1e-6 );
			EXPECT_NEAR( SmoothCurveTweak( 0, peak, sharpness ), 0.0f, 1e-6 );
			EXPECT_NEAR( SmoothCurveTweak( 1, peak, sharpness ), 1.0f, 1e-6 );
		}
}

TEST( ShapingCurves, RangeCompressor )
{
	EXPECT_EQ( RangeCompressor( 0, -1, 1, 0 ), 0.0f );
	// Far beyond the range: max - c (and min - c below it).
	EXPECT_EQ( RangeCompressor( 1000, -1, 1, 0.25f ), 1 - 0.25f );
	EXPECT_EQ( RangeCompressor( -1000, -1, 1, 0.25f ), -1 - 0.25f );
	EXPECT_EQ( RangeCompressor( 50, 2, 10, 40 ), 10 - 10.0f );   // base clamped to max
	// x = +-0.75 is left as it is, and the squeezed part joins it without a jump.
	EXPECT_NEAR( RangeCompressor( 0.75f, -1, 1, 0 ), 0.75f, 1e-6 );
	EXPECT_NEAR( RangeCompressor( -0.75f, -1, 1, 0 ), -0.75f, 1e-6 );
	EXPECT_NEAR( RangeCompressor( 0.7501f, -1, 1, 0 ), 0.75f, 1e-4 );
	// Below 0.75 linear; the compressed part rises monotonically towards 1 and stays within the range.
	float previous = -2;
	for ( float v = -3; v <= 3; v += 0.01f )
	{
		float r = RangeCompressor( v, -1, 1, 0 );
		EXPECT_GE( r, previous - 1e-6f ) << v;
		EXPECT_GE( r, -1.0f );
		EXPECT_LE( r, 1.0f );
		if ( std::fabs( v ) <= 0.74f )
		{
			EXPECT_NEAR( r, v, 1e-6 );
		}
		previous = r;
	}
	// Inside the squeezed part: 0.75 h1 + h2 + 0.75 h3 at y = (|x| - 0.75) / 1.25.
	double x = 1.2, y = ( x - 0.75 ) / 1.25;
	double h1 = 2 * y * y * y - 3 * y * y + 1, h3 = y * y * y - 2 * y * y + y;
	EXPECT_NEAR( RangeCompressor( 1.2f, -1, 1, 0 ), 0.75 * h1 + ( 1 - h1 ) + 0.75 * h3, 1e-6 );
}

TEST( SplineBases, BernsteinAndHermite )
{
	for ( float t = 0; t <= 1.0001f; t += 0.05f )
	{
		double u = 1 - t;
		EXPECT_NEAR( BernsteinCubic0( t ), u * u * u, 1e-6 );
		EXPECT_NEAR( BernsteinCubic1( t ), 3 * t * u * u, 1e-6 );
		EXPECT_NEAR( BernsteinCubic2( t ), 3 * t * t * u, 1e-6 );
		EXPECT_NEAR( BernsteinCubic3( t ), (double)t * t * t, 1e-6 );
		EXPECT_NEAR( BernsteinCubic0( t ) + BernsteinCubic1( t ) + BernsteinCubic2( t ) + BernsteinCubic3( t ), 1, 1e-6 );

		// A cubic from its end values and slopes: f(s) = 2 s^3 - s^2 + 3 s - 1.
		auto f = []( double s ) { return 2 * s * s * s - s * s + 3 * s - 1; };
		auto df = []( double s ) { return 6 * s * s - 2 * s + 3; };
		EXPECT_NEAR( HermiteSplineFloat( (float)f( 0 ), (float)f( 1 ), (float)df( 0 ), (float)df( 1 ), t ), f( t ), 1e-5 );
		float h[4];
		HermiteBasis( h, t );
		EXPECT_FLOAT_EQ( h[0] + h[1], 1.0f );
		EXPECT_NEAR( h[2], t * t * t - 2 * t * t + t, 1e-6 );
		EXPECT_NEAR( h[3], t * t * t - t * t, 1e-6 );
	}
	// From points: the tangents are the neighbouring differences.
	EXPECT_EQ( HermiteSplineFloatFromPoints( 0, 1, 3, 0 ), 1.0f );
	EXPECT_EQ( HermiteSplineFloatFromPoints( 0, 1, 3, 1 ), 3.0f );
	EXPECT_NEAR( HermiteSplineFloatFromPoints( 0, 1, 3, 0.5f ), HermiteSplineFloat( 1, 3, 1, 2, 0.5f ), 0 );
}

TEST( Splines, EndPoints )
{
	const Vector p[4] = { { 1, -2, 5 }, { 3, 0.5f, -1 }, { 4, 2, 2 }, { -1, 7, 3 } };
	auto mean = []( const Vector &a, const Vector &b, const Vector &c, double wa, double wb, double wc, double n ) {
		return Vector{ (float)( ( wa * a.x + wb * b.x + wc * c.x ) / n ), (float)( ( wa * a.y + wb * b.y + wc * c.y ) / n ),
			(float)( ( wa * a.z + wb * b.z + wc * c.z ) / n ) };
	};
	struct Case
	{
		const char *name;
		SplineFn f;
		Vector at0, at1;
	} cases[] = {
		{ "CatmullRom", CatmullRomSpline, p[1], p[2] },
		{ "ZeroTangent", ZeroTangentSpline, p[1], p[2] },
		{ "BSpline", BSpline, mean( p[0], p[1], p[2], 1, 4, 1, 6 ), mean( p[1], p[2], p[3], 1, 4, 1, 6 ) },
		{ "Parabolic", ParabolicSpline, mean( p[0], p[1], p[2], 1, 1, 0, 2 ), mean( p[1], p[2], p[3], 1, 1, 0, 2 ) },
	};
	for ( const Case &c : cases )
	{
		EXPECT_VECTOR_NEAR( Eval( c.f, p, 0 ), c.at0, 1e-6 ) << c.name;
		EXPECT_VECTOR_NEAR( Eval( c.f, p, 1 ), c.at1, 1e-5 ) << c.name;
	}
	Vector out;
	for ( float tension : { -0.5f, 0.0f, 0.6f, 1.0f } )
	{
		KochanekBartelsSpline( p[0], p[1], p[2], p[3], out, tension, 0.3f, -0.2f, 0 );
		EXPECT_VECTOR_NEAR( out, p[1], 1e-6 );
		KochanekBartelsSpline( p[0], p[1], p[2], p[3], out, tension, 0.3f, -0.2f, 1 );
		EXPECT_VECTOR_NEAR( out, p[2], 1e-6 );
	}
	HermiteSpline( p[0], p[1], p[2], p[3], out, 0 );
	EXPECT_VECTOR_NEAR( out, p[0], 0 );
	HermiteSpline( p[0], p[1], p[2], p[3], out, 1 );
	EXPECT_VECTOR_NEAR( out, p[1], 0 );
	HermiteSplineFromPoints( p[0], p[1], p[2], out, 0 );
	EXPECT_VECTOR_NEAR( out, p[1], 0 );
	HermiteSplineFromPoints( p[0], p[1], p[2], out, 1 );
	EXPECT_VECTOR_NEAR( out, p[2], 0 );
	// The output may be an input.
	Vector q[4] = { p[0], p[1], p[2], p[3] };
	CatmullRomSpline( q[0], q[1], q[2], q[3], q[1], 0.3f );
	EXPECT_VECTOR_NEAR( q[1], Eval( CatmullRomSpline, p, 0.3f ), 0 );
}

// Uniform samples of a quadratic: Catmull-Rom reproduces it, with its slope and integral; the cubic B-spline
// gives it plus a third of its second-order coefficient times 2 (s^2 -> t^2 + 1/3), the quadratic B-spline
// (s^2 -> t^2 - t + 1/2).
TEST( Splines, ReproduceQuadratics )
{
	const Vector p[4] = { QuadraticAt( -1 ), QuadraticAt( 0 ), QuadraticAt( 1 ), QuadraticAt( 2 ) };
	const double c[3][3] = { { 1, -2, 3 }, { -0.5, 4, 0.25 }, { 2, 0, -1 } };
	Vector full;
	CatmullRomSplineIntegralFull( p[0], p[1], p[2], p[3], full );
	for ( float t = 0; t <= 1.0001f; t += 0.1f )
	{
		Vector curve = Eval( CatmullRomSpline, p, t ), tangent, integral, bspline = Eval( BSpline, p, t ),
			   parabolic = Eval( ParabolicSpline, p, t );
		CatmullRomSplineTangent( p[0], p[1], p[2], p[3], tangent, t );
		CatmullRomSplineIntegral( p[0], p[1], p[2], p[3], integral, t );
		for ( int k = 0; k < 3; ++k )
		{
			double a0 = c[k][0], a1 = c[k][1], a2 = c[k][2];
			EXPECT_NEAR( curve[k], Quadratic( k, t ), 1e-5 );
			EXPECT_NEAR( tangent[k], a1 + 2 * a2 * t, 1e-5 );
			EXPECT_NEAR( integral[k], a0 * t + a1 * t * t / 2 + a2 * t * t * t / 3, 1e-5 );
			EXPECT_NEAR( bspline[k], Quadratic( k, t ) + a2 / 3, 1e-5 );
			EXPECT_NEAR( parabolic[k], a0 + a1 * ( t - 0.5 ) + a2 * ( t * t - t + 0.5 ), 1e-5 );
		}
	}
	Vector at1;
	CatmullRomSplineIntegral( p[0], p[1], p[2], p[3], at1, 1 );
	EXPECT_VECTOR_NEAR( full, at1, 1e-6 );

	// Kochanek-Bartels with all parameters 0 is Catmull-Rom; with tension 1, the zero-tangent cubic.
	const Vector r[4] = { { 1, -2, 5 }, { 3, 0.5f, -1 }, { 4, 2, 2 }, { -1, 7, 3 } };
	for ( float t = 0; t <= 1.0001f; t += 0.1f )
	{
		Vector kb;
		KochanekBartelsSpline( r[0], r[1], r[2], r[3], kb, 0, 0, 0, t );
		EXPECT_VECTOR_NEAR( kb, Eval( CatmullRomSpline, r, t ), 1e-5 );
		KochanekBartelsSpline( r[0], r[1], r[2], r[3], kb, 1, 0.4f, -0.7f, t );
		EXPECT_VECTOR_NEAR( kb, Eval( ZeroTangentSpline, r, t ), 1e-5 );
	}
}

TEST( Splines, EvenSpacing )
{
	// SplineEvenX moves the outer points along their segments to the middle segment's x spacing.
	const Vector p1{ -3, 1, 2 }, p2{ 0, 0, 0 }, p3{ 2, 1, -1 }, p4{ 3, 5, 0 };
	Vector q1, q4;
	SplineEvenX( p1, p2, p3, p4, q1, q4 );
	EXPECT_FLOAT_EQ( q1.x, -2 );
	EXPECT_FLOAT_EQ( q4.x, 4 );
	EXPECT_VECTOR_NEAR( q1, p2 + ( p1 - p2 ) * ( 2.0f / 3 ), 1e-6 );
	EXPECT_VECTOR_NEAR( q4, p3 + ( p4 - p3 ) * 2.0f, 1e-6 );
	// No x spacing in the middle, or an outer point above its neighbour: unchanged.
	SplineEvenX( p1, p2, { 0, 4, 4 }, p4, q1, q4 );
	EXPECT_VECTOR_NEAR( q1, p1, 0 );
	EXPECT_VECTOR_NEAR( q4, p4, 0 );
	SplineEvenX( { 0, 9, 9 }, p2, p3, { 2, 8, 8 }, q1, q4 );
	EXPECT_VECTOR_NEAR( q1, Vector( { 0, 9, 9 } ), 0 );
	EXPECT_VECTOR_NEAR( q4, Vector( { 2, 8, 8 } ), 0 );

	// The even-x variants are their splines on the moved points.
	SplineEvenX( p1, p2, p3, p4, q1, q4 );
	const Vector moved[4] = { q1, p2, p3, q4 }, given[4] = { p1, p2, p3, p4 };
	struct Case
	{
		SplineFn evenX, plain;
	} cases[] = { { CatmullRomSplineEvenX, CatmullRomSpline }, { BSplineEvenX, BSpline },
		{ ParabolicSplineEvenX, ParabolicSpline }, { ZeroTangentSplineEvenX, ZeroTangentSpline } };
	for ( const Case &c : cases )
		for ( float t : { 0.0f, 0.35f, 1.0f } )
			EXPECT_VECTOR_NEAR( Eval( c.evenX, given, t ), Eval( c.plain, moved, t ), 0 );
	Vector a, b;
	KochanekBartelsSplineEvenX( p1, p2, p3, p4, a, 0.2f, 0.1f, -0.3f, 0.6f );
	KochanekBartelsSpline( q1, p2, p3, q4, b, 0.2f, 0.1f, -0.3f, 0.6f );
	EXPECT_VECTOR_NEAR( a, b, 0 );

	// Even length: the outer points keep their directions at the middle segment's length.
	float L = VectorLength( p3 - p2 );
	Vector d1 = p1 - p2, d4 = p4 - p3;
	VectorNormalize( d1 );
	VectorNormalize( d4 );
	const Vector lengthened[4] = { p2 + d1 * L, p2, p3, p3 + d4 * L };
	CatmullRomSplineEvenLength( p1, p2, p3, p4, a, 0.4f );
	EXPECT_VECTOR_NEAR( a, Eval( CatmullRomSpline, lengthened, 0.4f ), 1e-6 );
	CatmullRomSplineIntegralEvenLength( p1, p2, p3, p4, a, 0.4f );
	CatmullRomSplineIntegral( lengthened[0], p2, p3, lengthened[3], b, 0.4f );
	EXPECT_VECTOR_NEAR( a, b, 1e-6 );
}

TEST( Splines, QuaternionHermite )
{
	Random rng( 127 );
	for ( int i = 0; i < 100; ++i )
	{
		Quaternion q0 = rng.UnitQuaternion(), q1 = rng.UnitQuaternion(), q2 = rng.UnitQuaternion();
		Quaternion a1;
		QuaternionAlign( q2, q1, a1 );
		Quaternion out;
		QuaternionHermiteSpline( q0, q1, q2, out, 0 );
		EXPECT_NEAR( QuaternionDot( out, a1 ), 1.0, 1e-5 );
		QuaternionHermiteSpline( q0, q1, q2, out, 1 );
		EXPECT_NEAR( QuaternionDot( out, q2 ), 1.0, 1e-5 );
		// Unit length, and the signs of q0 and q1 do not matter.
		QuaternionHermiteSpline( q0, q1, q2, out, 0.4f );
		EXPECT_NEAR( QuaternionDot( out, out ), 1.0, 1e-5 );
		Quaternion flipped;
		QuaternionHermiteSpline( { -q0.x, -q0.y, -q0.z, -q0.w }, { -q1.x, -q1.y, -q1.z, -q1.w }, q2, flipped, 0.4f );
		EXPECT_NEAR( QuaternionDot( out, flipped ), 1.0, 1e-5 );
	}
}
