/*
 * Evaluates scalar shaping curves and single spline segments on Vector and Quaternion values. A
 * vector spline typically works out powers of t or Hermite weights once, then hands PerComponent a
 * lambda that treats x, y and z independently. The EvenX and EvenLength variants first replace the
 * outer points p1 and p4, leave p2 and p3 alone, and then run the plain spline. No state is kept
 * between calls, and t is not clamped, so values outside 0..1 extrapolate the polynomials.
 */
#include "math/curves.h"

#include <cmath>

#include "math/quaternion.h"
#include "math/vectormath.h"
#include "plin0/kmath.h"

namespace
{
// out_k = f(p1_k, p2_k, p3_k, p4_k) for each component, written after all inputs are read.
template <class F>
void PerComponent( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out, F f )
{
	Vector r;
	for ( int k = 0; k < 3; ++k )
		r[k] = f( p1[k], p2[k], p3[k], p4[k] );
	out = r;
}

// The cubic coefficient shared by the Catmull-Rom and B-spline forms, and the Catmull-Rom quadratic one.
inline float CubicTerm( float p1, float p2, float p3, float p4 )
{
	return -p1 + 3.0f * p2 - 3.0f * p3 + p4;
}

inline float CatmullRomQuadraticTerm( float p1, float p2, float p3, float p4 )
{
	return 2.0f * p1 - 5.0f * p2 + 4.0f * p3 - p4;
}

// (1 - cos(a pi)) / 2 with the product a pi formed in double precision.
inline float HalfCosineStep( double a )
{
	return ( 1.0f - K_cosf( (float)( a * M_PI ) ) ) * 0.5f;
}

// SplineEvenX, then the spline on the moved outer points.
template <class Spline>
void EvenX( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out, Spline spline )
{
	// Once the x values are evenly spaced, Catmull-Rom and both B-splines are linear in x, so t
	// moves x at a constant rate and the curve behaves as a function of x.
	Vector q1, q4;
	SplineEvenX( p1, p2, p3, p4, q1, q4 );
	spline( q1, p2, p3, q4, out );
}

// p1 and p4 moved along their directions from p2 and p3 to the length of the middle segment.
void EvenLength( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &q1, Vector &q4 )
{
	// With p1, p2, p3 at x = -6, 0, 2 on one line, L is 2 and q1 lands at -2: the direction of p1
	// is kept, its distance is not.
	float L = VectorLength( p3 - p2 );
	Vector d1 = p1 - p2, d4 = p4 - p3;
	VectorNormalize( d1 );
	VectorNormalize( d4 );
	q1 = p2 + d1 * L;
	q4 = p3 + d4 * L;
}
} // namespace

float Bias( float x, float amount )
{
	// The factor is about 1 / log(0.5), so the exponent is log(amount) / log(0.5). An amount of
	// 0.5 leaves x nearly unchanged, and 0.25 gives about x squared.
	return K_powf( x, K_logf( amount ) * -1.4427f );
}

float Gain( float x, float amount )
{
	// Each half is a Bias curve scaled to half size, the upper one turned about (0.5, 0.5). Since
	// Bias receives 1 - amount, amount must stay below 1. For 0.75 the exponent is about 2, so
	// 0.25 maps to 0.125 and 0.75 to 0.875.
	if ( x < 0.5f )
		return Bias( 2.0f * x, 1.0f - amount ) * 0.5f;
	return 1.0f - Bias( 2.0f - 2.0f * x, 1.0f - amount ) * 0.5f;
}

float SmoothCurve( float x )
{
	return HalfCosineStep( x );
}

float SmoothCurveTweak( float x, float peakPosition, float peakSharpness )
{
	// Two linear pieces meet at 0.5: with the peak at 0.2, x = 0.1 gives 0.25 and x = 0.6 gives
	// 0.4 * 0.5 / 0.8 + 0.5 = 0.75. The upper piece needs a peak below 1 for its division.
	float m;
	if ( x < peakPosition )
		m = ( x * 0.5f ) / peakPosition;
	else
		m = (float)( ( ( (double)x - peakPosition ) * 0.5 ) / ( 1.0 - peakPosition ) + 0.5 );
	return HalfCosineStep( Gain( m, peakSharpness ) );
}

float RangeCompressor( float value, float min, float max, float base )
{
	// The clamped base shifts value into the range and is taken off again at the end, so the
	// result is relative to it. max must differ from min, as their difference is a divisor.
	float c = std::fmin( max, std::fmax( min, base ) );
	float x = 2.0f * ( value + c - min ) / ( max - min ) - 1.0f;
	float squeezed = x;
	// The negated test also lets a NaN in; it then fails both y < 1 and x > 0 and ends at the
	// lower limit, -1.
	if ( !( K_fabsf( x ) <= 0.75f ) )
	{
		// y runs from 0 at |x| = 0.75 to 1 at |x| = 2, which is half a range beyond either end.
		// For range 0..10 and base 0, value 10 gives x = 1, y = 0.2, h = 0.872 and a result of
		// about 9.36; from 15 upwards the result is 10.
		float y = (float)( ( (double)K_fabsf( x ) - 0.75 ) / 1.25 );
		if ( y < 1.0f )
		{
			// From 0.75 with slope 0.75 to 1 with slope 0.
			float h = HermiteSplineFloat( 0.75f, 1.0f, 0.75f, 0.0f, y );
			squeezed = x > 0.0f ? h : -h;
		}
		else
			squeezed = x > 0.0f ? 1.0f : -1.0f;
	}
	float r = ( squeezed + 1.0f ) * 0.5f;
	return ( 1.0f - r ) * min + r * max - c;
}

float BernsteinCubic0( float t )
{
	float u = 1.0f - t;
	return u * u * u;
}

float BernsteinCubic1( float t )
{
	float u = 1.0f - t;
	return 3.0f * t * u * u;
}

float BernsteinCubic2( float t )
{
	return 3.0f * t * t * ( 1.0f - t );
}

float BernsteinCubic3( float t )
{
	return t * t * t;
}

void HermiteBasis( float out[4], float t )
{
	float t2 = t * t, t3 = t2 * t;
	out[0] = 2.0f * t3 - 3.0f * t2 + 1.0f;
	// Taken as the complement so that the two position weights sum to 1 and equal end points with
	// zero tangents give a constant curve. At t = 0.5 the four weights are 0.5, 0.5, 0.125 and
	// -0.125.
	out[1] = 1.0f - out[0];
	out[2] = t3 - 2.0f * t2 + t;
	out[3] = t3 - t2;
}

float HermiteSplineFloat( float p1, float p2, float d1, float d2, float t )
{
	float h[4];
	HermiteBasis( h, t );
	return h[0] * p1 + h[1] * p2 + h[2] * d1 + h[3] * d2;
}

float HermiteSplineFloatFromPoints( float p0, float p1, float p2, float t )
{
	// p0 only shapes the start tangent; the curve itself runs from p1 to p2. Points 0, 1, 3 at t =
	// 0.5 give 2 + 0.125 - 0.25 = 1.875.
	return HermiteSplineFloat( p1, p2, p1 - p0, p2 - p1, t );
}

void CatmullRomSpline( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out, float t )
{
	float t2 = t * t, t3 = t2 * t;
	PerComponent( p1, p2, p3, p4, out, [&]( float a, float b, float c, float d ) {
		// At t = 0.5 this comes to (-a + 9b + 9c - d) / 16.
		return 0.5f * ( CubicTerm( a, b, c, d ) * t3 + CatmullRomQuadraticTerm( a, b, c, d ) * t2 + ( c - a ) * t +
						  2.0f * b );
	} );
}

void CatmullRomSplineTangent( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float t )
{
	float t2 = t * t;
	PerComponent( p1, p2, p3, p4, out, [&]( float a, float b, float c, float d ) {
		// The derivative by t of the polynomial in CatmullRomSpline, not normalised; it starts at
		// (c - a) / 2. A change to that polynomial must be carried over here and into both
		// integrals.
		return 1.5f * CubicTerm( a, b, c, d ) * t2 + CatmullRomQuadraticTerm( a, b, c, d ) * t + 0.5f * ( c - a );
	} );
}

void CatmullRomSplineIntegral( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float t )
{
	float t2 = t * t, t3 = t2 * t, t4 = t3 * t;
	PerComponent( p1, p2, p3, p4, out, [&]( float a, float b, float c, float d ) {
		return CubicTerm( a, b, c, d ) * t4 / 8.0f + CatmullRomQuadraticTerm( a, b, c, d ) * t3 / 6.0f +
			   ( c - a ) * t2 / 4.0f + b * t;
	} );
}

void CatmullRomSplineIntegralFull( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4,
	Vector &out )
{
	PerComponent( p1, p2, p3, p4, out, []( float a, float b, float c, float d ) {
		// The integral at t = 1 with the terms collected per point. The weights add up to 1, so
		// this is also the segment's mean: 0, 1, 2, 3 gives 9 / 6 = 1.5.
		return ( -0.25f * a + 3.25f * b + 3.25f * c - 0.25f * d ) / 6.0f;
	} );
}

void CatmullRomSplineEvenLength( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float t )
{
	Vector q1, q4;
	EvenLength( p1, p2, p3, p4, q1, q4 );
	CatmullRomSpline( q1, p2, p3, q4, out, t );
}

void CatmullRomSplineIntegralEvenLength( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4,
	Vector &out, float t )
{
	Vector q1, q4;
	EvenLength( p1, p2, p3, p4, q1, q4 );
	CatmullRomSplineIntegral( q1, p2, p3, q4, out, t );
}

void CatmullRomSplineEvenX( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float t )
{
	EvenX( p1, p2, p3, p4, out, [t]( const Vector &a, const Vector &b, const Vector &c, const Vector &d, Vector &o ) {
		CatmullRomSpline( a, b, c, d, o, t );
	} );
}

void KochanekBartelsSpline( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float tension, float bias, float continuity, float t )
{
	// a and b weight the segments before and after p2, c and d those before and after p3. At
	// continuity 0, a equals c and b equals d, so neighbouring segments share a tangent at their
	// common point; other values split it.
	float a = ( 1.0f - tension ) * ( 1.0f + continuity ) * ( 1.0f + bias );
	float b = ( 1.0f - tension ) * ( 1.0f - continuity ) * ( 1.0f - bias );
	float c = ( 1.0f - tension ) * ( 1.0f - continuity ) * ( 1.0f + bias );
	float d = ( 1.0f - tension ) * ( 1.0f + continuity ) * ( 1.0f - bias );
	float h[4];
	HermiteBasis( h, t );
	PerComponent( p1, p2, p3, p4, out, [&]( float q1, float q2, float q3, float q4 ) {
		float d2 = 0.5f * ( a * ( q2 - q1 ) + b * ( q3 - q2 ) );
		float d3 = 0.5f * ( c * ( q3 - q2 ) + d * ( q4 - q3 ) );
		return h[0] * q2 + h[1] * q3 + h[2] * d2 + h[3] * d3;
	} );
}

void KochanekBartelsSplineEvenX( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float tension, float bias, float continuity, float t )
{
	EvenX( p1, p2, p3, p4, out, [&]( const Vector &a, const Vector &b, const Vector &c, const Vector &d, Vector &o ) {
		KochanekBartelsSpline( a, b, c, d, o, tension, bias, continuity, t );
	} );
}

void BSpline( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out, float t )
{
	float t2 = t * t, t3 = t2 * t;
	PerComponent( p1, p2, p3, p4, out, [&]( float a, float b, float c, float d ) {
		// The curve generally misses its control points: values 0, 0, 6, 6 run from 1 to 5.
		return CubicTerm( a, b, c, d ) * t3 / 6.0f + ( a - 2.0f * b + c ) * t2 / 2.0f + ( c - a ) * t / 2.0f +
			   ( a + 4.0f * b + c ) / 6.0f;
	} );
}

void BSplineEvenX( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out, float t )
{
	EvenX( p1, p2, p3, p4, out, [t]( const Vector &a, const Vector &b, const Vector &c, const Vector &d, Vector &o ) {
		BSpline( a, b, c, d, o, t );
	} );
}

void ParabolicSpline( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out, float t )
{
	float t2 = t * t;
	PerComponent( p1, p2, p3, p4, out, [&]( float a, float b, float c, float ) {
		// The slope goes from b - a to c - b, so consecutive segments join without a kink.
		return ( a - 2.0f * b + c ) * t2 / 2.0f + ( b - a ) * t + ( a + b ) / 2.0f;
	} );
}

void ParabolicSplineEvenX( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float t )
{
	EvenX( p1, p2, p3, p4, out, [t]( const Vector &a, const Vector &b, const Vector &c, const Vector &d, Vector &o ) {
		ParabolicSpline( a, b, c, d, o, t );
	} );
}

void ZeroTangentSpline( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out, float t )
{
	float t2 = t * t, t3 = t2 * t;
	// The weights sum to 1, so for t in 0..1 the result stays on the line between p2 and p3; a
	// quarter of the way in t covers 0.15625 of it.
	float fromP2 = 2.0f * t3 - 3.0f * t2 + 1.0f, toP3 = 3.0f * t2 - 2.0f * t3;
	PerComponent( p1, p2, p3, p4, out, [&]( float, float b, float c, float ) { return b * fromP2 + c * toP3; } );
}

void ZeroTangentSplineEvenX( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float t )
{
	EvenX( p1, p2, p3, p4, out, [t]( const Vector &a, const Vector &b, const Vector &c, const Vector &d, Vector &o ) {
		ZeroTangentSpline( a, b, c, d, o, t );
	} );
}

void HermiteSpline( const Vector &p1, const Vector &p2, const Vector &d1, const Vector &d2, Vector &out, float t )
{
	float h[4];
	HermiteBasis( h, t );
	PerComponent( p1, p2, d1, d2, out,
		[&]( float a, float b, float c, float d ) { return h[0] * a + h[1] * b + h[2] * c + h[3] * d; } );
}

void HermiteSplineFromPoints( const Vector &p0, const Vector &p1, const Vector &p2, Vector &out, float t )
{
	HermiteSpline( p1, p2, p1 - p0, p2 - p1, out, t );
}

void QuaternionHermiteSpline( const Quaternion &q0, const Quaternion &q1, const Quaternion &q2, Quaternion &out,
	float t )
{
	Quaternion a0, a1;
	// q and -q are the same rotation, but blending components of opposite sign would pass near
	// zero or take the long way round, so both are matched to q2 first.
	QuaternionAlign( q2, q0, a0 );
	QuaternionAlign( q2, q1, a1 );
	Quaternion r{ HermiteSplineFloatFromPoints( a0.x, a1.x, q2.x, t ), HermiteSplineFloatFromPoints( a0.y, a1.y, q2.y, t ),
		HermiteSplineFloatFromPoints( a0.z, a1.z, q2.z, t ), HermiteSplineFloatFromPoints( a0.w, a1.w, q2.w, t ) };
	// Blending component by component leaves unit length, which a rotation needs.
	QuaternionNormalize( r );
	out = r;
}

void SplineEvenX( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &p1Out,
	Vector &p4Out )
{
	Vector q1 = p1, q4 = p4;
	float d = p3.x - p2.x;
	if ( d != 0.0f )
	{
		// Scaling the whole offset keeps the segment's direction while fixing its x step. With x
		// values 0, 4, 6 for p1, p2, p3, the factor is 2 / 4 and q1 lies at x = 2, halfway along.
		// Equal x values would divide by zero and are left out.
		if ( p1.x != p2.x )
			q1 = p2 + ( p1 - p2 ) * ( d / ( p2.x - p1.x ) );
		if ( p4.x != p3.x )
			q4 = p3 + ( p4 - p3 ) * ( d / ( p4.x - p3.x ) );
	}
	p1Out = q1;
	p4Out = q4;
}
