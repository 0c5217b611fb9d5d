/*
 * Converts between angles in degrees (pitch, yaw, roll), direction vectors and 3x4 matrices, and
 * does arithmetic on single angles. Going out, SinCosOf feeds ForwardOf, LeftOf and UpOf, whose
 * perpendicular unit vectors become the columns of a rotation matrix or the rows of its inverse.
 * Coming back, MatrixToEulerAngles reads the angles from those same columns, so the axis formulas
 * and the extraction must change together. The transform and delta functions combine rotations as
 * matrices between these two steps.
 */
#include "math/eulerangles.h"

#include <cmath>
#include <xmmintrin.h>

#include "plin0/kmath.h"
#include "math/matrix3x4.h"
#include "math/vectormath.h"

namespace
{
// The single-precision values nearest pi/180 and 180/pi (bits 0x42652EE0).
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.295776f;

// Sines (s) and cosines (c) of pitch, yaw and roll, computed once and shared by the three axis
// functions.
struct AngleTrig
{
	float sp, cp, sy, cy, sr, cr;
};

AngleTrig SinCosOf( const EulerAngles &angles )
{
	AngleTrig t;
	sincosf( angles.pitch * kDegToRad, &t.sp, &t.cp );
	sincosf( angles.yaw * kDegToRad, &t.sy, &t.cy );
	sincosf( angles.roll * kDegToRad, &t.sr, &t.cr );
	return t;
}

inline Vector ForwardOf( const AngleTrig &t )
{
	// Roll has no effect here. Positive pitch looks down: pitch 90 gives (0, 0, -1), while yaw 90
	// alone gives (0, 1, 0).
	return { t.cp * t.cy, t.cp * t.sy, -t.sp };
}

inline Vector LeftOf( const AngleTrig &t )
{
	// With all angles 0 this is +y, and UpOf gives +z, so forward, left and up form a right-handed
	// set.
	return { t.sp * t.sr * t.cy - t.cr * t.sy, t.sp * t.sr * t.sy + t.cr * t.cy, t.sr * t.cp };
}

inline Vector UpOf( const AngleTrig &t )
{
	return { t.sp * t.cr * t.cy + t.sr * t.sy, t.sp * t.cr * t.sy - t.sr * t.cy, t.cr * t.cp };
}

inline void SetColumn( Matrix3x4 &m, int c, const Vector &v )
{
	m[0][c] = v.x;
	m[1][c] = v.y;
	m[2][c] = v.z;
}

inline void SetRow( Matrix3x4 &m, int r, const Vector &v, float w )
{
	m[r][0] = v.x;
	m[r][1] = v.y;
	m[r][2] = v.z;
	m[r][3] = w;
}

EulerAngles RadiansToDegrees( const RadianAngles &radians )
{
	// Assigned by member name because the two structs list their angles in different orders.
	return { radians.pitch * kRadToDeg, radians.yaw * kRadToDeg, radians.roll * kRadToDeg };
}

// Quantises to 1/65536 of a turn. The truncated value is taken modulo 65536, which for values that fit an int
// is what masking the int gives; larger values keep the same wrap instead of an undefined conversion, and a
// value that is not finite counts as 0.
float QuantizeAngle( float flDegrees )
{
	// Truncation is towards zero, and the mask then wraps negatives into 0..65535: -90 becomes
	// -16384, masked 49152, which is 270 degrees. The result is at least 0 and below 360.
	float x = flDegrees * 182.04445f;
	int32_t n;
	if ( x > -2147483648.0f && x < 2147483648.0f )
		n = (int32_t)x;
	else if ( std::isfinite( x ) )
		n = (int32_t)std::fmod( (double)x, 65536.0 );
	else
		n = 0;
	return (float)( n & 0xFFFF ) * 0.005493164f;
}
} // namespace

void EulerAnglesToForward( const EulerAngles &angles, Vector *pForward )
{
	if ( pForward )
		*pForward = ForwardOf( SinCosOf( angles ) );
}

void EulerAnglesToVectorsLeft( const EulerAngles &angles, Vector *pForward, Vector *pLeft, Vector *pUp )
{
	AngleTrig t = SinCosOf( angles );
	if ( pForward )
		*pForward = ForwardOf( t );
	if ( pLeft )
		*pLeft = LeftOf( t );
	if ( pUp )
		*pUp = UpOf( t );
}

void EulerAnglesToVectors( const EulerAngles &angles, Vector *pForward, Vector *pRight, Vector *pUp )
{
	AngleTrig t = SinCosOf( angles );
	if ( pForward )
		*pForward = ForwardOf( t );
	if ( pRight )
		*pRight = -LeftOf( t );
	if ( pUp )
		*pUp = UpOf( t );
}

void EulerAnglesToMatrixRows( const EulerAngles &angles, Vector *pRow0, Vector *pRow1, Vector *pRow2 )
{
	AngleTrig t = SinCosOf( angles );
	Vector f = ForwardOf( t ), l = LeftOf( t ), u = UpOf( t );
	// Each row gathers one coordinate of the three axes, matching the first three columns that
	// EulerAnglesToMatrix writes.
	if ( pRow0 )
		*pRow0 = { f.x, l.x, u.x };
	if ( pRow1 )
		*pRow1 = { f.y, l.y, u.y };
	if ( pRow2 )
		*pRow2 = { f.z, l.z, u.z };
}

void EulerAnglesToMatrix( const EulerAngles &angles, Matrix3x4 &m )
{
	EulerAnglesToMatrixWithOrigin( angles, { 0.0f, 0.0f, 0.0f }, m );
}

void EulerAnglesToMatrixWithOrigin( const EulerAngles &angles, const Vector &origin, Matrix3x4 &m )
{
	AngleTrig t = SinCosOf( angles );
	SetColumn( m, 0, ForwardOf( t ) );
	SetColumn( m, 1, LeftOf( t ) );
	SetColumn( m, 2, UpOf( t ) );
	SetColumn( m, 3, origin );
}

void EulerAnglesToMatrixScaled( const EulerAngles &angles, const Vector &origin, const Vector &scale, Matrix3x4 &m )
{
	AngleTrig t = SinCosOf( angles );
	// Scaling columns stretches along the rotated object's own axes: scale.x along forward,
	// scale.y along left, scale.z along up.
	SetColumn( m, 0, ForwardOf( t ) * scale.x );
	SetColumn( m, 1, LeftOf( t ) * scale.y );
	SetColumn( m, 2, UpOf( t ) * scale.z );
	SetColumn( m, 3, origin );
}

void EulerAnglesToMatrixUniformScale( const EulerAngles &angles, const Vector &origin, Matrix3x4 &m, float flScale )
{
	if ( flScale == 1.0f )
		EulerAnglesToMatrixWithOrigin( angles, origin, m );
	else
		EulerAnglesToMatrixScaled( angles, origin, { flScale, flScale, flScale }, m );
}

void RadianAnglesToMatrix( const RadianAngles &radians, Matrix3x4 &m )
{
	EulerAnglesToMatrix( RadiansToDegrees( radians ), m );
}

void RadianAnglesToMatrixWithOrigin( const RadianAngles &radians, const Vector &origin, Matrix3x4 &m )
{
	EulerAnglesToMatrixWithOrigin( RadiansToDegrees( radians ), origin, m );
}

void EulerAnglesToInverseMatrix( const EulerAngles &angles, Matrix3x4 &m )
{
	AngleTrig t = SinCosOf( angles );
	// A rotation's inverse is its transpose, so the axes go in as rows instead of columns.
	SetRow( m, 0, ForwardOf( t ), 0.0f );
	SetRow( m, 1, LeftOf( t ), 0.0f );
	SetRow( m, 2, UpOf( t ), 0.0f );
}

void RadianAnglesToInverseMatrix( const RadianAngles &radians, Matrix3x4 &m )
{
	EulerAnglesToInverseMatrix( RadiansToDegrees( radians ), m );
}

void EulerAnglesToInverseMatrixWithOrigin( const EulerAngles &angles, const Vector &origin, Matrix3x4 &m )
{
	// Copied before m is written, so origin may lie in the same memory as m.
	Vector o = origin;
	EulerAnglesToInverseMatrix( angles, m );
	Vector t;
	// The inverse must send origin to zero, so its translation is minus the rotated origin. For
	// yaw 90 and origin (5, 0, 0) the rotated origin is (0, -5, 0) and the translation (0, 5, 0).
	RotateVector( o, m, t );
	m[0][3] = -t.x;
	m[1][3] = -t.y;
	m[2][3] = -t.z;
}

void RotateVectorByEulerAngles( const Vector &in, const EulerAngles &angles, Vector &out )
{
	Matrix3x4 m;
	EulerAnglesToMatrix( angles, m );
	RotateVector( in, m, out );
}

void VectorYawRotate( const Vector &in, Vector &out, float flDegrees )
{
	float s, c;
	sincosf( flDegrees * kDegToRad, &s, &c );
	// The copy lets in and out be the same vector; otherwise the new x would spoil the calculation
	// of y.
	Vector v = in;
	out.x = v.x * c - v.y * s;
	out.y = v.x * s + v.y * c;
	out.z = v.z;
}

void MatrixToEulerAngles( const Matrix3x4 &m, EulerAngles &angles )
{
	// The horizontal length of the forward column, which is the cosine of pitch for an unscaled
	// matrix. It is never negative, so pitch comes out within -90..90, and steeper input angles
	// return as another triple for the same rotation. Unequal axis scales would distort roll,
	// which compares two columns.
	float d = K_sqrtf( m[0][0] * m[0][0] + m[1][0] * m[1][0] );
	float yaw, pitch, roll;
	if ( d > 0.001f )
	{
		yaw = K_atan2f( m[1][0], m[0][0] );
		pitch = K_atan2f( -m[2][0], d );
		roll = K_atan2f( m[2][1], m[2][2] );
	}
	else
	{
		// Looking straight up or down: yaw and roll turn about the same axis, so yaw takes all of it.
		yaw = K_atan2f( -m[0][1], m[1][1] );
		// For example, pitch 90, yaw 30, roll 10 comes back as pitch 90, yaw 20, roll 0.
		pitch = K_atan2f( -m[2][0], d );
		roll = 0.0f;
	}
	angles = { pitch * kRadToDeg, yaw * kRadToDeg, roll * kRadToDeg };
}

void MatrixToRadianAngles( const Matrix3x4 &m, RadianAngles &radians, Vector &position )
{
	position = { m[0][3], m[1][3], m[2][3] };
	EulerAngles angles;
	MatrixToEulerAngles( m, angles );
	// Filled by position, roll first, whereas EulerAngles starts with pitch; reordering the
	// members of either struct would silently swap angles.
	radians = { angles.roll * kDegToRad, angles.pitch * kDegToRad, angles.yaw * kDegToRad };
}

void MatrixDecompose( const Matrix3x4 &m, EulerAngles &angles, Vector &position, Vector &scale )
{
	Matrix3x4 unscaled;
	// The scale has to go before the angles are extracted, since roll compares entries from
	// different columns.
	scale = MatrixRemoveScale( m, unscaled );
	MatrixToEulerAngles( unscaled, angles );
	position = { m[0][3], m[1][3], m[2][3] };
}

void VectorToEulerAngles( const Vector &forward, EulerAngles &angles )
{
	float yaw, pitch;
	// A vertical vector has no heading, so yaw is set to 0. Straight up is 270 and straight down
	// 90, in keeping with positive pitch looking down; a zero vector also gives 90.
	if ( forward.y == 0.0f && forward.x == 0.0f )
	{
		yaw = 0.0f;
		pitch = forward.z > 0.0f ? 270.0f : 90.0f;
	}
	else
	{
		yaw = (float)( (double)( K_atan2f( forward.y, forward.x ) * 180.0f ) / M_PI );
		if ( yaw < 0.0f )
			yaw += 360.0f;
		float horizontal = K_sqrtf( forward.x * forward.x + forward.y * forward.y );
		pitch = (float)( (double)( K_atan2f( -forward.z, horizontal ) * 180.0f ) / M_PI );
		if ( pitch < 0.0f )
			pitch += 360.0f;
	}
	angles = { pitch, yaw, 0.0f };
}

void VectorToEulerAnglesWithUp( const Vector &forward, const Vector &up, EulerAngles &angles )
{
	Vector left;
	CrossProduct( up, forward, left );
	// The small constant keeps n above zero when up is parallel to forward; without it the
	// reciprocal root would be infinite and left would turn into NaN.
	float n = left.x * left.x + 1.1920929e-7f + left.y * left.y + left.z * left.z;
	float r = _mm_cvtss_f32( _mm_rsqrt_ss( _mm_set_ss( n ) ) );
	// One Newton step sharpens the rough estimate of 1 / sqrt(n) from the SSE instruction.
	float inv = 0.5f * r * ( 3.0f - n * r * r );
	left = left * inv;

	float d = K_sqrtf( forward.x * forward.x + forward.y * forward.y );
	float yaw, pitch, roll;
	if ( d > 0.001f )
	{
		yaw = K_atan2f( forward.y, forward.x );
		pitch = K_atan2f( -forward.z, d );
		// The second argument is the z of forward x left, the up axis. left is normalised but
		// forward is not, so forward must have unit length for the ratio to give the true roll.
		roll = K_atan2f( left.z, forward.x * left.y - forward.y * left.x );
	}
	else
	{
		yaw = K_atan2f( -left.x, left.y );
		pitch = K_atan2f( -forward.z, d );
		roll = 0.0f;
	}
	angles = { pitch * kRadToDeg, yaw * kRadToDeg, roll * kRadToDeg };
}

EulerAngles TransformEulerAngles( const EulerAngles &angles, const Matrix3x4 &m )
{
	Matrix3x4 rotation, product;
	EulerAnglesToMatrix( angles, rotation );
	// m is the left factor, so the rotation from angles is applied first and m after it.
	// Translation in m does not matter, as only the first three columns are read back.
	ConcatTransforms( m, rotation, product );
	EulerAngles out;
	MatrixToEulerAngles( product, out );
	return out;
}

EulerAngles InverseTransformEulerAngles( const EulerAngles &angles, const Matrix3x4 &m )
{
	Matrix3x4 inverse, rotation, product;
	MatrixInvertUniformScale( m, inverse );
	EulerAnglesToMatrix( angles, rotation );
	ConcatTransforms( inverse, rotation, product );
	EulerAngles out;
	MatrixToEulerAngles( product, out );
	return out;
}

EulerAngles EulerAnglesRotationDelta( const EulerAngles &from, const EulerAngles &to, EulerAngles *pOut )
{
	Matrix3x4 fromMatrix, fromInverse, toMatrix, delta;
	EulerAnglesToMatrix( from, fromMatrix );
	MatrixInvertUniformScale( fromMatrix, fromInverse );
	EulerAnglesToMatrix( to, toMatrix );
	// Applying delta after from yields to. This is a full rotation and generally differs from
	// subtracting the angles one by one.
	ConcatTransforms( toMatrix, fromInverse, delta );
	EulerAngles out;
	MatrixToEulerAngles( delta, out );
	if ( pOut )
		*pOut = out;
	return out;
}

float AngleNormalize( float flDegrees )
{
	// The remainder keeps the sign of its input, so both ends need a correction. The result lies
	// above -180 and up to 180: -190 gives 170 and -180 gives 180.
	float a = K_fmodf( flDegrees, 360.0f );
	if ( a > 180.0f )
		a -= 360.0f;
	if ( a <= -180.0f )
		a += 360.0f;
	return a;
}

float AngleNormalizePositive( float flDegrees )
{
	float a = K_fmodf( flDegrees, 360.0f );
	if ( a < 0.0f )
		a += 360.0f;
	return a;
}

float AngleDiff( float flTo, float flFrom )
{
	// Turning from 350 to 10 gives -340, corrected to 20. At exactly half a turn the sign depends
	// on the order: from 0 to 180 gives -180, from 180 to 0 gives 180.
	float d = K_fmodf( flTo - flFrom, 360.0f );
	if ( flTo > flFrom )
	{
		if ( d >= 180.0f )
			d -= 360.0f;
	}
	else if ( d <= -180.0f )
	{
		d += 360.0f;
	}
	return d;
}

float AngleDeltaSimple( float a, float b )
{
	// One correction without a remainder, so a - b must lie above -540 and up to 540 to land in
	// the half-turn range. 350 and 10 give -20.
	float d = a - b;
	if ( d <= -180.0f )
		return d + 360.0f;
	if ( d > 180.0f )
		return d - 360.0f;
	return d;
}

bool AnglesAreEqual( float a, float b, float flTolerance )
{
	// Works across the wrap: 359.5 and 0.5 are 1 degree apart. The comparison is strict, so a
	// tolerance of 0 never matches.
	return K_fabsf( AngleDiff( a, b ) ) < flTolerance;
}

float ApproachAngle( float flTarget, float flValue, float flSpeed )
{
	float target = QuantizeAngle( flTarget );
	float value = QuantizeAngle( flValue );
	float delta = target - value;
	// Picks the shorter way round, so a step from 350 towards 10 goes up through 360.
	if ( delta < -180.0f )
		delta += 360.0f;
	else if ( delta > 180.0f )
		delta -= 360.0f;
	if ( flSpeed < 0.0f )
		flSpeed = -flSpeed;
	// A step is not wrapped again and may leave 0..360; passing it back in as flValue wraps it.
	if ( delta > flSpeed )
		return value + flSpeed;
	if ( delta < -flSpeed )
		return value - flSpeed;
	// Returns the quantised target, which can differ slightly from flTarget: 10 comes back as
	// about 9.9976.
	return target;
}
