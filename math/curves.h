// Shaping curves (bias, gain, smooth cosine curves, a soft range compressor) and cubic splines through four
// control points p1..p4: Catmull-Rom with its tangent and integrals, Kochanek-Bartels, uniform cubic and
// quadratic B-splines, Hermite and a zero-tangent cubic, variants that first even out the spacing of the
// outer points, a quaternion Hermite spline and the cubic Bernstein basis. t is 0 at p2 and 1 at p3. Spline
// outputs may be any of the inputs.
#pragma once

#include "math/mathtypes.h"

// x^(log(amount) * -1.4427): Bias(0.5, a) is about a. amount must be positive.
float Bias( float x, float amount );
// Bias of each half mirrored: Gain(0.5, a) is exactly 0.5.
float Gain( float x, float amount );
// (1 - cos(x pi)) / 2.
float SmoothCurve( float x );
// SmoothCurve of Gain(x remapped so that peak lands on 0.5, sharpness).
float SmoothCurveTweak( float x, float peakPosition, float peakSharpness );
// value + c mapped linearly onto [-1, 1] over [min, max] (c the base clamped into the range), its outer
// quarters squeezed by a Hermite curve that reaches +-1 with zero slope, and mapped back minus c.
float RangeCompressor( float value, float min, float max, float base );

float BernsteinCubic0( float t );
float BernsteinCubic1( float t );
float BernsteinCubic2( float t );
float BernsteinCubic3( float t );
// h1 = 2t^3 - 3t^2 + 1, h2 = 1 - h1, h3 = t^3 - 2t^2 + t, h4 = t^3 - t^2.
void HermiteBasis( float out[4], float t );
float HermiteSplineFloat( float p1, float p2, float d1, float d2, float t );
// Tangents p1 - p0 and p2 - p1.
float HermiteSplineFloatFromPoints( float p0, float p1, float p2, float t );

void CatmullRomSpline( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out, float t );
void CatmullRomSplineTangent( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float t );
// The integral of the curve from 0 to t, and from 0 to 1.
void CatmullRomSplineIntegral( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float t );
void CatmullRomSplineIntegralFull( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4,
	Vector &out );
// p1 and p4 moved along their directions from p2 and p3 to the distance |p3 - p2| first.
void CatmullRomSplineEvenLength( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float t );
void CatmullRomSplineIntegralEvenLength( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4,
	Vector &out, float t );
void CatmullRomSplineEvenX( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float t );
// A Hermite curve from p2 to p3 with Kochanek-Bartels tangents; with tension, bias and continuity 0 it is the
// Catmull-Rom spline, with tension 1 the zero-tangent spline.
void KochanekBartelsSpline( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float tension, float bias, float continuity, float t );
void KochanekBartelsSplineEvenX( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float tension, float bias, float continuity, float t );
// The uniform cubic B-spline: (p1 + 4 p2 + p3) / 6 at 0 and (p2 + 4 p3 + p4) / 6 at 1.
void BSpline( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out, float t );
void BSplineEvenX( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out, float t );
// The uniform quadratic B-spline of p1, p2, p3 (p4 is not read): (p1 + p2) / 2 at 0 and (p2 + p3) / 2 at 1.
void ParabolicSpline( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out, float t );
void ParabolicSplineEvenX( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float t );
// From p2 to p3 with zero end tangents (p1 and p4 are not read).
void ZeroTangentSpline( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out, float t );
void ZeroTangentSplineEvenX( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &out,
	float t );
// From p1 to p2 with the tangents d1 and d2, component by component.
void HermiteSpline( const Vector &p1, const Vector &p2, const Vector &d1, const Vector &d2, Vector &out, float t );
void HermiteSplineFromPoints( const Vector &p0, const Vector &p1, const Vector &p2, Vector &out, float t );
// q0 and q1 aligned with q2, each component through HermiteSplineFloatFromPoints, normalised.
void QuaternionHermiteSpline( const Quaternion &q0, const Quaternion &q1, const Quaternion &q2, Quaternion &out,
	float t );
// p1 and p4 moved along their segments until their x spacing from p2 and p3 equals p3.x - p2.x; unchanged when
// that is 0, or where an outer point has the x of its neighbour.
void SplineEvenX( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector &p1Out,
	Vector &p4Out );
