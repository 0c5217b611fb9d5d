/*
 * Implements rotation arithmetic on quaternions and their conversion to and from matrices, angles
 * and direction vectors. QuaternionAlign underlies the combining operations: it picks whichever of
 * q and -q lies nearer p, so that blends take the short way round. Conversions to Euler angles go
 * through a matrix, while those from a matrix divide by a component known to be large. Most
 * formulas assume unit length, and the operations that could drift from it end in
 * QuaternionNormalize. Many functions copy their inputs or compute the whole result before storing
 * it, which lets out be one of the operands; keep that when editing.
 */
#include "math/quaternion.h"

#include <cmath>

#include "math/eulerangles.h"
#include "plin0/kmath.h"
#include "math/matrix3x4.h"
#include "math/simdfloat4.h"
#include "math/vectormath.h"

namespace
{
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.295776f;

inline Vector ImaginaryOf( const Quaternion &q )
{
	return { q.x, q.y, q.z };
}

inline float SumOfSquares( const Quaternion &q )
{
	return q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
}

inline void SetColumn( Matrix3x4 &m, int c, const Vector &v )
{
	m[0][c] = v.x;
	m[1][c] = v.y;
	m[2][c] = v.z;
}

// out = a sa + b sb, component by component.
inline Quaternion Blend( const Quaternion &a, float sa, const Quaternion &b, float sb )
{
	return { a.x * sa + b.x * sb, a.y * sa + b.y * sb, a.z * sa + b.z * sb, a.w * sa + b.w * sb };
}

// The coefficients of a quarter turn along a great circle from one quaternion to one perpendicular to it.
inline void QuarterArcWeights( float s, float &a, float &b )
{
	a = K_sinf( (float)( ( 1.0 - (double)s ) * ( M_PI * 0.5 ) ) );
	b = K_sinf( (float)( (double)s * ( M_PI * 0.5 ) ) );
}

// Every lane holds the sum of the four: (v0 + v1) + (v2 + v3) in lanes 0 and 1, (v2 + v3) + (v0 + v1) in 2 and 3.
inline SIMDFloat4 HorizontalSum( SIMDFloat4 v )
{
	SIMDFloat4 pairs = AddSIMD( v, ShuffleSIMD<1, 0, 3, 2>( v ) );
	return AddSIMD( pairs, ShuffleSIMD<2, 3, 0, 1>( pairs ) );
}

// The four-lane counterpart of QuaternionAlign, a lerp and a normalisation. HorizontalSum puts the
// same total in each lane, so the comparison masks are uniform and the sign flip applies to the
// whole quaternion or not at all.
SIMDFloat4 BlendLanes( SIMDFloat4 p, SIMDFloat4 q, float t )
{
	SIMDFloat4 a = HorizontalSum( MulSIMD( SubSIMD( p, q ), SubSIMD( p, q ) ) );
	SIMDFloat4 b = HorizontalSum( MulSIMD( AddSIMD( p, q ), AddSIMD( p, q ) ) );
	SIMDFloat4 aligned = MaskedAssign( CmpLtSIMD( b, a ), SubSIMD( ReplicateSIMD( 0.0f ), q ), q );

	SIMDFloat4 vt = ReplicateSIMD( t );
	SIMDFloat4 r = AddSIMD( MulSIMD( aligned, vt ), MulSIMD( SubSIMD( ReplicateSIMD( 1.0f ), vt ), p ) );

	SIMDFloat4 n = HorizontalSum( MulSIMD( r, r ) );
	SIMDFloat4 e = ReciprocalSqrtEstSIMD( n );
	// One Newton step for 1 / sqrt(n): e (3 - e e n) / 2. It brings the coarse estimate close to
	// float precision.
	SIMDFloat4 k =
		MulSIMD( MulSIMD( SubSIMD( ReplicateSIMD( 3.0f ), MulSIMD( MulSIMD( e, e ), n ) ), e ), ReplicateSIMD( 0.5f ) );
	// For n = 0 the estimate is infinite and the product would not be a number, so the zero result
	// is returned unchanged. QuaternionNormalize would give the identity instead.
	return MaskedAssign( CmpEqSIMD( n, ReplicateSIMD( 0.0f ) ), r, MulSIMD( r, k ) );
}

inline float ClampUnit( float x )
{
	// Rounding can push a unit quaternion's w just past 1; the arc cosine of that is not a number.
	if ( x > 1.0f )
		return 1.0f;
	if ( x < -1.0f )
		return -1.0f;
	return x;
}

// The product of yaw about z, pitch about y and roll about x, in that order, so roll acts on a
// vector first. A yaw of 90 degrees alone arrives as 45 and gives z = w = 0.7071.
void HalfAngleToQuaternion( float halfRoll, float halfPitch, float halfYaw, Quaternion &q )
{
	float sr, cr, sp, cp, sy, cy;
	sincosf( halfRoll, &sr, &cr );
	sincosf( halfPitch, &sp, &cp );
	sincosf( halfYaw, &sy, &cy );
	q.x = sr * cp * cy - cr * sp * sy;
	q.y = cr * sp * cy + sr * cp * sy;
	q.z = cr * cp * sy - sr * sp * cy;
	q.w = cr * cp * cy + sr * sp * sy;
}
} // namespace

void QuaternionAlign( const Quaternion &p, const Quaternion &q, Quaternion &out )
{
	float a = 0.0f, b = 0.0f;
	const float *pp = &p.x, *pq = &q.x;
	for ( int i = 0; i < 4; ++i )
	{
		a += ( pp[i] - pq[i] ) * ( pp[i] - pq[i] );
		b += ( pp[i] + pq[i] ) * ( pp[i] + pq[i] );
	}
	// a - b equals -4 times the dot product, so this tests for a negative dot product. On a tie,
	// when p and q are perpendicular, q keeps its sign. Both inputs have been read in full by now,
	// so out may be either of them.
	if ( a > b )
		out = { -q.x, -q.y, -q.z, -q.w };
	else if ( &out != &q )
		out = q;
}

float QuaternionDot( const Quaternion &p, const Quaternion &q )
{
	return p.x * q.x + p.y * q.y + p.z * q.z + p.w * q.w;
}

void QuaternionConjugate( const Quaternion &q, Quaternion &out )
{
	out = { -q.x, -q.y, -q.z, q.w };
}

void QuaternionInvert( const Quaternion &q, Quaternion &out )
{
	// Taken before out is written, so inverting in place works.
	Quaternion conj = { -q.x, -q.y, -q.z, q.w };
	float sum = SumOfSquares( q );
	if ( sum != 0.0f )
		out = { conj.x / sum, conj.y / sum, conj.z / sum, conj.w / sum };
	else
		out = conj;
}

void QuaternionNormalize( Quaternion &q )
{
	float len = K_sqrtf( SumOfSquares( q ) );
	// The test is on the computed length, so components small enough for their squares to
	// underflow to 0 also give the identity.
	if ( len == 0.0f )
	{
		q = { 0.0f, 0.0f, 0.0f, 1.0f };
		return;
	}
	float inv = 1.0f / len;
	q = { q.x * inv, q.y * inv, q.z * inv, q.w * inv };
}

// The result applies q first, then p. Aligning q can flip the sign of the product but not the
// rotation it stands for. The local copies a and b keep the operands intact while out is filled
// one component at a time.
void QuaternionMult( const Quaternion &p, const Quaternion &q, Quaternion &out )
{
	Quaternion a = p, b;
	QuaternionAlign( a, q, b );
	out.x = a.x * b.w + a.y * b.z - a.z * b.y + a.w * b.x;
	out.y = -a.x * b.z + a.y * b.w + a.z * b.x + a.w * b.y;
	out.z = a.x * b.y - a.y * b.x + a.z * b.w + a.w * b.z;
	out.w = -a.x * b.x - a.y * b.y - a.z * b.z + a.w * b.w;
}

void QuaternionAdd( const Quaternion &p, const Quaternion &q, Quaternion &out )
{
	Quaternion b;
	QuaternionAlign( p, q, b );
	out = { p.x + b.x, p.y + b.y, p.z + b.z, p.w + b.w };
}

void QuaternionMA( const Quaternion &p, const Quaternion &q, Quaternion &out, float t )
{
	Quaternion b;
	QuaternionAlign( p, q, b );
	out = { p.x + t * b.x, p.y + t * b.y, p.z + t * b.z, p.w + t * b.w };
}

// Computes v + 2w (a x v) + 2 a x (a x v) with a the vector part, which is a rotation only for
// unit q. A quarter turn about z applied to (1, 0, 0) adds (0, 1, 0) and (-1, 0, 0), giving (0, 1,
// 0).
void QuaternionRotateVector( const Quaternion &q, const Vector &v, Vector &out )
{
	Vector in = v, c, t, ct;
	Vector axis = ImaginaryOf( q );
	CrossProduct( axis, in, c );
	t = c * 2.0f;
	CrossProduct( axis, t, ct );
	out = in + t * q.w + ct;
}

// The vector part's length is the sine of the half angle, so the arc sine recovers that angle and
// the vector part is rescaled to the new sine. For 90 degrees about z and s = 0.5: r = 0.7071, the
// half angle goes from 45 to 22.5 degrees, and the result has z = 0.3827, w = 0.9239. With s = -1
// it yields the inverse rotation.
void QuaternionScale( const Quaternion &q, Quaternion &out, float s )
{
	float r = VectorLength( ImaginaryOf( q ) );
	float clamped = r < 1.0f ? r : 1.0f;
	float halfAngle = K_asinf( clamped );
	float n = K_sinf( halfAngle * s );
	// The small addend keeps the identity, where r = 0, from dividing 0 by 0.
	float f = n / ( clamped + 1.1920929e-7f );
	float w2 = 1.0f - n * n;
	if ( w2 < 0.0f )
		w2 = 0.0f;
	float w = K_sqrtf( w2 );
	// Keeping the sign of q.w leaves the result on the same side as q: scaling -q gives the
	// negative of scaling q.
	out = { q.x * f, q.y * f, q.z * f, q.w < 0.0f ? -w : w };
}

// Applies p first, then the scaled q; QuaternionMultScaled has the opposite order.
void QuaternionScaledMult( const Quaternion &q, const Quaternion &p, Quaternion &out, float t )
{
	Quaternion scaled;
	QuaternionScale( q, scaled, t );
	QuaternionMult( scaled, p, out );
	QuaternionNormalize( out );
}

void QuaternionMultScaled( const Quaternion &p, const Quaternion &q, Quaternion &out, float t )
{
	Quaternion scaled;
	QuaternionScale( q, scaled, t );
	QuaternionMult( p, scaled, out );
	QuaternionNormalize( out );
}

void QuaternionLerp( const Quaternion &p, const Quaternion &q, Quaternion &out, float t )
{
	// Opposite inputs cancel at t = 0.5, and QuaternionNormalize then turns the zero blend into
	// the identity.
	out = Blend( p, 1.0f - t, q, t );
	QuaternionNormalize( out );
}

void QuaternionSlerpNoAlign( const Quaternion &p, const Quaternion &q, Quaternion &out, float t )
{
	Quaternion a = p, b = q;
	float c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
	if ( 1.0f + c > 1e-6f )
	{
		float sa, sb;
		// For nearly equal inputs sinOmega approaches 0, so linear weights replace the division.
		// Together the two tests also keep c strictly between -1 and 1 for the arc cosine, even
		// when rounding takes the dot product past 1.
		if ( 1.0f - c > 1e-6f )
		{
			float omega = K_acosf( c );
			float sinOmega = K_sinf( omega );
			sa = K_sinf( ( 1.0f - t ) * omega ) / sinOmega;
			sb = K_sinf( t * omega ) / sinOmega;
		}
		else
		{
			sa = 1.0f - t;
			sb = t;
		}
		out = Blend( a, sa, b, sb );
		return;
	}

	// Opposite quaternions have no unique arc between them. The path runs through the quaternion
	// perpendicular to q (and so to p): from p to it in the first half, from it on to q in the second, each a
	// quarter of a great circle, so the result stays unit length and meets p at 0 and q at 1.
	Quaternion perpendicular = { -b.y, b.x, -b.w, b.z };
	float wa, wb;
	if ( t <= 0.5f )
	{
		QuarterArcWeights( t * 2.0f, wa, wb );
		out = Blend( a, wa, perpendicular, wb );
	}
	else
	{
		QuarterArcWeights( t * 2.0f - 1.0f, wa, wb );
		out = Blend( perpendicular, wa, b, wb );
	}
}

// After alignment the dot product of unit inputs is not negative, apart from rounding, so the path
// for opposite quaternions is not taken from here.
void QuaternionSlerp( const Quaternion &p, const Quaternion &q, Quaternion &out, float t )
{
	Quaternion aligned;
	QuaternionAlign( p, q, aligned );
	QuaternionSlerpNoAlign( p, aligned, out, t );
}

void QuaternionBlendToIdentity( const Quaternion &q, Quaternion &out, float t )
{
	float k = 1.0f - t;
	// Identity is both w = 1 and w = -1; blending toward the one with q's sign takes the short way
	// and keeps w from cancelling.
	float w = q.w < 0.0f ? q.w * k - t : q.w * k + t;
	out = { q.x * k, q.y * k, q.z * k, w };
	QuaternionNormalize( out );
}

void QuaternionBlendSIMD( const Quaternion &p, const Quaternion &q, Quaternion &out, float t )
{
	StoreUnalignedSIMD( &out.x, BlendLanes( LoadUnalignedSIMD( &p.x ), LoadUnalignedSIMD( &q.x ), t ) );
}

void QuaternionBlendSIMDAligned( const Quaternion &p, const Quaternion &q, Quaternion &out, float t )
{
	StoreAlignedSIMD( &out.x, BlendLanes( LoadAlignedSIMD( &p.x ), LoadAlignedSIMD( &q.x ), t ) );
}

// Uses the sine of the half angle, which stays precise for small differences where an arc cosine
// of w would not. The length ignores the sign of d, so the result lies in 0 to 180: rotations 300
// degrees apart give s = 0.5, hence 60.
float QuaternionAngleDiff( const Quaternion &p, const Quaternion &q )
{
	Quaternion conj = { -q.x, -q.y, -q.z, q.w }, d;
	QuaternionMult( p, conj, d );
	float s = VectorLength( ImaginaryOf( d ) );
	return 2.0f * K_asinf( s < 1.0f ? s : 1.0f ) * kRadToDeg;
}

void QuaternionExp( const Quaternion &q, Quaternion &out )
{
	float r = VectorLength( ImaginaryOf( q ) );
	float e = K_expf( q.w );
	// Below 1e-5 the vector part is set to zero rather than divided by a vanishing r.
	float s = r >= 1e-5f ? e * K_sinf( r ) / r : 0.0f;
	out = { q.x * s, q.y * s, q.z * s, e * K_cosf( r ) };
}

// Returns the axis times half the rotation angle in radians: 90 degrees about z gives (0, 0,
// 0.7854). The two-argument arc tangent depends only on the ratio of r to w, so the length of q
// does not matter.
Vector QuaternionLogVector( const Quaternion &q )
{
	float r = VectorLength( ImaginaryOf( q ) );
	float f = r > 1e-5f ? K_atan2f( r, q.w ) / r : 0.0f;
	return { q.x * f, q.y * f, q.z * f };
}

void QuaternionLn( const Quaternion &q, Quaternion &out )
{
	Vector v = QuaternionLogVector( q );
	// Half the logarithm of the squared length is the logarithm of the length, without a square
	// root; it is 0 for a unit quaternion.
	float w = 0.5f * K_logf( SumOfSquares( q ) );
	out = { v.x, v.y, v.z, w };
}

void QuaternionAverageExp( Quaternion &out, int nCount, const Quaternion *pQuats, const float *pWeights )
{
	if ( nCount == 1 )
	{
		out = pQuats[0];
		return;
	}
	if ( nCount < 1 )
	{
		// The exponential of zero is the identity; pQuats is not read in this case.
		QuaternionExp( { 0.0f, 0.0f, 0.0f, 0.0f }, out );
		return;
	}
	float total = 0.0f;
	for ( int i = 0; i < nCount; ++i )
		total += pWeights ? pWeights[i] : 1.0f;
	// Weights whose total is not positive are used as given instead of being divided by it.
	float k = total > 0.0f ? 1.0f / total : 1.0f;

	Quaternion acc = { 0.0f, 0.0f, 0.0f, 0.0f };
	for ( int i = 0; i < nCount; ++i )
	{
		float w = pWeights ? k * pWeights[i] : k;
		Quaternion aligned, ln;
		QuaternionAlign( pQuats[0], pQuats[i], aligned );
		QuaternionLn( aligned, ln );
		acc = { acc.x + w * ln.x, acc.y + w * ln.y, acc.z + w * ln.z, acc.w + w * ln.w };
	}
	QuaternionExp( acc, out );
}

// Each column is the image of one basis axis, valid for unit q. QuaternionForward, QuaternionLeft
// and QuaternionUp repeat these expressions in the same precision, so change them together.
void QuaternionToMatrix( const Quaternion &q, Matrix3x4 &m )
{
	// Column 0 (forward) in double precision from the float components.
	double x = q.x, y = q.y, z = q.z, w = q.w;
	m[0][0] = (float)( 1.0 - ( 2.0 * y ) * y - ( 2.0 * z ) * z );
	m[1][0] = (float)( ( 2.0 * x ) * y + ( 2.0 * w ) * z );
	m[2][0] = (float)( ( 2.0 * x ) * z - ( 2.0 * w ) * y );

	m[0][1] = ( 2.0f * q.x ) * q.y - ( 2.0f * q.w ) * q.z;
	m[1][1] = 1.0f - ( 2.0f * q.x ) * q.x - ( 2.0f * q.z ) * q.z;
	m[2][1] = ( 2.0f * q.y ) * q.z + ( 2.0f * q.w ) * q.x;

	m[0][2] = ( 2.0f * q.x ) * q.z + ( 2.0f * q.w ) * q.y;
	m[1][2] = ( 2.0f * q.y ) * q.z - ( 2.0f * q.w ) * q.x;
	m[2][2] = 1.0f - ( 2.0f * q.x ) * q.x - ( 2.0f * q.y ) * q.y;
}

void QuaternionToMatrixNoTranslation( const Quaternion &q, Matrix3x4 &m )
{
	QuaternionToMatrix( q, m );
	m[0][3] = m[1][3] = m[2][3] = 0.0f;
}

void QuaternionToMatrixWithOrigin( const Quaternion &q, const Vector &origin, Matrix3x4 &m )
{
	QuaternionToMatrix( q, m );
	SetColumn( m, 3, origin );
}

void QuaternionToMatrixScaled( const Quaternion &q, const Vector &origin, const Vector &scale, Matrix3x4 &m )
{
	QuaternionToMatrix( q, m );
	MatrixScaleColumns( scale, m );
	// Set last, so that the scaling cannot affect the origin.
	SetColumn( m, 3, origin );
}

void RotateVectorByQuaternion( const Vector &in, const Quaternion &q, Vector &out )
{
	Matrix3x4 m;
	QuaternionToMatrixNoTranslation( q, m );
	RotateVector( in, m, out );
}

Vector QuaternionForward( const Quaternion &q )
{
	double x = q.x, y = q.y, z = q.z, w = q.w;
	return { (float)( 1.0 - ( 2.0 * y ) * y - ( 2.0 * z ) * z ), (float)( ( 2.0 * x ) * y + ( 2.0 * w ) * z ),
		(float)( ( 2.0 * x ) * z - ( 2.0 * w ) * y ) };
}

Vector QuaternionLeft( const Quaternion &q )
{
	return { ( 2.0f * q.x ) * q.y - ( 2.0f * q.w ) * q.z, 1.0f - ( 2.0f * q.x ) * q.x - ( 2.0f * q.z ) * q.z,
		( 2.0f * q.y ) * q.z + ( 2.0f * q.w ) * q.x };
}

Vector QuaternionUp( const Quaternion &q )
{
	return { ( 2.0f * q.x ) * q.z + ( 2.0f * q.w ) * q.y, ( 2.0f * q.y ) * q.z - ( 2.0f * q.w ) * q.x,
		1.0f - ( 2.0f * q.x ) * q.x - ( 2.0f * q.y ) * q.y };
}

void QuaternionToVectors( const Quaternion &q, Vector &forward, Vector &left, Vector &up )
{
	Quaternion in = q;
	forward = QuaternionForward( in );
	left = QuaternionLeft( in );
	up = QuaternionUp( in );
}

void QuaternionToForward( const Quaternion &q, Vector &forward )
{
	forward = QuaternionForward( q );
}

void QuaternionToEulerAngles( const Quaternion &q, EulerAngles &angles )
{
	Matrix3x4 m;
	QuaternionToMatrixNoTranslation( q, m );
	MatrixToEulerAngles( m, angles );
}

// Does the full matrix and angle conversion for one value, as do the pitch and roll forms; a
// caller needing several should call QuaternionToEulerAngles once.
float QuaternionYaw( const Quaternion &q )
{
	EulerAngles angles;
	QuaternionToEulerAngles( q, angles );
	return angles.yaw;
}

float QuaternionPitch( const Quaternion &q )
{
	EulerAngles angles;
	QuaternionToEulerAngles( q, angles );
	return angles.pitch;
}

float QuaternionRoll( const Quaternion &q )
{
	EulerAngles angles;
	QuaternionToEulerAngles( q, angles );
	return angles.roll;
}

void QuaternionToRadianAngles( const Quaternion &q, RadianAngles &radians )
{
	EulerAngles angles;
	QuaternionToEulerAngles( q, angles );
	radians = { angles.roll * kDegToRad, angles.pitch * kDegToRad, angles.yaw * kDegToRad };
}

void QuaternionToAxisAngle( const Quaternion &q, Vector &axis, float &flDegrees )
{
	Quaternion in = q;
	float angle = 2.0f * K_acosf( ClampUnit( in.w ) ) * kRadToDeg;
	// The arc cosine doubled spans 0 to 360, so a long turn becomes a negative one about the same
	// axis: w = -0.5 gives 240, then -120.
	if ( angle > 180.0f )
		angle -= 360.0f;
	flDegrees = angle;
	axis = ImaginaryOf( in );
	VectorNormalize( axis );
}

// The axis must be unit length, as nothing here normalises it or the result.
void AxisAngleToQuaternion( const Vector &axis, Quaternion &q, float flDegrees )
{
	float half = flDegrees * kDegToRad * 0.5f;
	float s = K_sinf( half ), c = K_cosf( half );
	q = { axis.x * s, axis.y * s, axis.z * s, c };
}

void EulerAnglesToQuaternion( const EulerAngles &angles, Quaternion &q )
{
	// The factor is pi / 360, converting to radians and halving in one step.
	HalfAngleToQuaternion( angles.roll * 0.008726646f, angles.pitch * 0.008726646f, angles.yaw * 0.008726646f, q );
}

void RadianAnglesToQuaternion( const RadianAngles &radians, Quaternion &q )
{
	HalfAngleToQuaternion( radians.roll * 0.5f, radians.pitch * 0.5f, radians.yaw * 0.5f, q );
}

void MatrixToQuaternion( const Matrix3x4 &m, Quaternion &q )
{
	float m00 = m[0][0], m01 = m[0][1], m02 = m[0][2];
	float m10 = m[1][0], m11 = m[1][1], m12 = m[1][2];
	float m20 = m[2][0], m21 = m[2][1], m22 = m[2][2];
	float trace = m00 + m11 + m22;
	// Here s is twice the component solved for directly, and f divides the off-diagonal sums or
	// differences by four times it. Choosing a large component keeps s at 1 or more for a rotation
	// matrix. A half turn about z has diagonal (-1, -1, 1): the trace is -1, the m22 case gives s
	// = 2, and so z = 1, w = 0.
	if ( trace >= 0.0f )
	{
		float s = K_sqrtf( trace + 1.0f ), f = 0.5f / s;
		q = { ( m21 - m12 ) * f, ( m02 - m20 ) * f, ( m10 - m01 ) * f, 0.5f * s };
	}
	else if ( m22 > m00 && m22 > m11 )
	{
		float s = K_sqrtf( m22 - ( m00 + m11 ) + 1.0f ), f = 0.5f / s;
		q = { ( m20 + m02 ) * f, ( m12 + m21 ) * f, 0.5f * s, ( m10 - m01 ) * f };
	}
	else if ( !( m22 > m00 ) && m00 >= m11 )
	{
		float s = K_sqrtf( 1.0f + ( m00 - ( m22 + m11 ) ) ), f = 0.5f / s;
		q = { 0.5f * s, ( m01 + m10 ) * f, ( m20 + m02 ) * f, ( m21 - m12 ) * f };
	}
	else
	{
		float s = K_sqrtf( 1.0f + ( m11 - ( m22 + m00 ) ) ), f = 0.5f / s;
		q = { ( m01 + m10 ) * f, 0.5f * s, ( m12 + m21 ) * f, ( m02 - m20 ) * f };
	}
}

void MatrixToQuaternionBySign( const Matrix3x4 &m, Quaternion &q )
{
	float m00 = m[0][0], m01 = m[0][1], m02 = m[0][2];
	float m10 = m[1][0], m11 = m[1][1], m12 = m[1][2];
	float m20 = m[2][0], m21 = m[2][1], m22 = m[2][2];
	float t;
	// In each case t is four times the square of one component and the other entries are four
	// times its products with the rest. For a rotation the sign tests pick a component whose
	// square is at least 1/4, so t is not below 1 and the square root and division at the end are
	// well conditioned.
	if ( m22 < 0.0f )
	{
		if ( m00 > m11 )
		{
			t = m00 + 1.0f - m11 - m22;
			q = { t, m01 + m10, m20 + m02, m21 - m12 };
		}
		else
		{
			t = 1.0f - m00 + m11 - m22;
			q = { m01 + m10, t, m12 + m21, m02 - m20 };
		}
	}
	else if ( -m11 > m00 )
	{
		t = 1.0f - m00 - m11 + m22;
		q = { m20 + m02, m12 + m21, t, m10 - m01 };
	}
	else
	{
		t = m00 + 1.0f + m11 + m22;
		q = { m21 - m12, m02 - m20, m10 - m01, t };
	}
	float k = 0.5f / K_sqrtf( t );
	q = { q.x * k, q.y * k, q.z * k, q.w * k };
}

void MatrixToQuaternionWithPosition( const Matrix3x4 &m, Quaternion &q, Vector &position )
{
	float m00 = m[0][0], m01 = m[0][1], m02 = m[0][2];
	float m10 = m[1][0], m11 = m[1][1], m12 = m[1][2];
	float m20 = m[2][0], m21 = m[2][1], m22 = m[2][2];
	float trace1 = m00 + m11 + m22 + 1.0f;
	if ( trace1 > 1.0000001f )
		q = { m21 - m12, m02 - m20, m10 - m01, trace1 };
	else if ( m00 > m11 && m00 > m22 )
		q = { 1.0f + m00 - m11 - m22, m10 + m01, m02 + m20, m21 - m12 };
	else if ( m11 > m22 )
		q = { m01 + m10, 1.0f + m11 - m00 - m22, m21 + m12, m02 - m20 };
	else
		q = { m02 + m20, m21 + m12, 1.0f + m22 - m00 - m11, m10 - m01 };
	// Each case holds the quaternion multiplied by four times one of its components; normalising
	// removes that common factor.
	QuaternionNormalize( q );
	position = { m[0][3], m[1][3], m[2][3] };
}

void MatrixToQuaternionDecompose( const Matrix3x4 &m, Quaternion &q, Vector &position, Vector &scale )
{
	Matrix3x4 unscaled;
	// The conversion needs unit columns, so the scale comes out first. The position is then read
	// from unscaled, which relies on MatrixRemoveScale carrying the translation over.
	scale = MatrixRemoveScale( m, unscaled );
	MatrixToQuaternionWithPosition( unscaled, q, position );
}

Quaternion QuaternionBetweenVectors( const Vector &a, const Vector &b )
{
	// With h halfway between a and b, the cross and dot products of a and h are the sine and
	// cosine of half the angle, both times the length of h, which normalising removes. For x to y:
	// h = (0.5, 0.5, 0), q = (0, 0, 0.5, 0.5), then 0.7071 each.
	Vector h = ( a + b ) * 0.5f;
	Quaternion q;
	if ( VectorLengthSqr( h ) > 1e-9f )
	{
		Vector axis;
		CrossProduct( a, h, axis );
		q = { axis.x, axis.y, axis.z, DotProduct( a, h ) };
	}
	else if ( K_fabsf( a.x ) > 0.5f )
	{
		q = { a.y, -a.x, 0.0f, 0.0f };
	}
	else
	{
		q = { 0.0f, a.z, -a.y, 0.0f };
	}
	QuaternionNormalize( q );
	return q;
}

namespace
{
// The orthonormal frame of a forward direction and an up hint: forward, up and right = forward x up.
void ForwardUpFrame( const Vector &forward, const Vector &up, Vector &f, Vector &u, Vector &r )
{
	f = forward;
	VectorNormalize( f );
	// Removes the part of up along f. The hint must not be parallel to forward, or nothing is left
	// to give a direction.
	u = up - f * DotProduct( f, up );
	VectorNormalize( u );
	CrossProduct( f, u, r );
	VectorNormalize( r );
}

// The rotation with the basis columns c0, c1, c2. The trace formula loses all precision as the trace nears -1
// (a half turn gives 0 / 0 and would come out as the identity), so below a trace of 0 the largest diagonal
// element carries the conversion instead.
void FrameToQuaternion( const Vector &c0, const Vector &c1, const Vector &c2, Quaternion &q )
{
	float trace = c0.x + c1.y + c2.z;
	if ( trace >= 0.0f )
	{
		q = { c1.z - c2.y, c2.x - c0.z, c0.y - c1.x, 1.0f + c0.x + c1.y + c2.z };
	}
	else
	{
		Matrix3x4 m;
		MatrixSetColumns( m, { 0.0f, 0.0f, 0.0f }, c0, c1, c2 );
		MatrixToQuaternion( m, q );
	}
	QuaternionNormalize( q );
}
} // namespace

void QuaternionFromForwardUp( const Vector &forward, const Vector &up, Quaternion &q )
{
	Vector f, u, r;
	ForwardUpFrame( forward, up, f, u, r );
	// The cross product of forward and up points right, so it is negated to serve as the left
	// column and keep the basis right-handed.
	FrameToQuaternion( f, -r, u, q );
}

void QuaternionFromForwardUpYForward( const Vector &forward, const Vector &up, Quaternion &q )
{
	Vector f, u, r;
	ForwardUpFrame( forward, up, f, u, r );
	FrameToQuaternion( r, f, u, q );
}

// Passing through Euler angles means finite angles always yield a unit quaternion, even when the
// given vectors are not exactly perpendicular.
void BasisToQuaternion( const Vector &forward, const Vector &left, const Vector &up, Quaternion &q )
{
	Matrix3x4 m;
	MatrixSetColumns( m, { 0.0f, 0.0f, 0.0f }, forward, left, up );
	EulerAngles angles;
	MatrixToEulerAngles( m, angles );
	EulerAnglesToQuaternion( angles, q );
}

void BasisToQuaternionRight( const Vector &forward, const Vector &right, const Vector &up, Quaternion &q )
{
	BasisToQuaternion( forward, -right, up, q );
}

void EulerAnglesRotationDeltaAxisAngle( const EulerAngles &from, const EulerAngles &to, Vector &axis, float &flDegrees )
{
	Quaternion qFrom, qTo, qFromInverse, delta;
	EulerAnglesToQuaternion( from, qFrom );
	EulerAnglesToQuaternion( to, qTo );
	QuaternionScale( qFrom, qFromInverse, -1.0f );
	// The delta is to times the inverse of from, so applying it after from gives to. Yaw 30 to yaw
	// 90 comes out as 60 degrees about z.
	QuaternionMult( qTo, qFromInverse, delta );
	QuaternionNormalize( delta );
	QuaternionToAxisAngle( delta, axis, flDegrees );
}
