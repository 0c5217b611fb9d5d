/*
 * Builds 4x4 matrices for translation, scale, rotation, reflection and projection onto a plane,
 * and converts between matrices and Euler angles. Angles are in degrees and become radians before
 * the sine and cosine are taken. Rotations either fill the 4x4 elements directly or go through
 * MatrixFromAxisAngle and gain the row (0, 0, 0, 1). The direct axis-angle forms use the axis as
 * given, without normalising it, so it must have unit length. A plane passed as four floats holds
 * the normal, then the distance d in n . p = d.
 */
#include "math/matrixbuilders.h"

#include <cmath>
#include <cstring>

#include "plin0/kmath.h"
#include "math/matrix3x4.h"
#include "math/matrix4x4.h"
#include "math/vectormath.h"

namespace
{
void Zero( Matrix4x4 &m )
{
	memset( &m, 0, sizeof( m ) );
}

// c I + t n n^T + s [n]x in the element order shared by the axis-angle and between-vectors rotations.
void RotationFromAxisSinCos( Matrix4x4 &out, const Vector &n, float s, float c )
{
	float t = 1.0f - c;
	float x = n.x, y = n.y, z = n.z;
	Zero( out );
	// Mirrored elements share the symmetric product and differ in the sign of the sine term. For n
	// = (0, 0, 1), s = 1, c = 0, [0][1] is -1 and [1][0] is 1, a quarter turn from x to y.
	out[0][0] = ( x * t ) * x + c;
	out[1][1] = ( y * t ) * y + c;
	out[2][2] = ( t * z ) * z + c;
	out[0][1] = ( x * t ) * y - s * z;
	out[1][0] = s * z + ( x * t ) * y;
	out[0][2] = y * s + ( x * t ) * z;
	out[2][0] = ( x * t ) * z - y * s;
	out[1][2] = ( y * t ) * z - x * s;
	out[2][1] = x * s + ( y * t ) * z;
	out[3][3] = 1.0f;
}

// The coordinate axis along which v has its smallest magnitude (x before y before z on ties), made
// perpendicular to the unit vector v and normalised.
Vector PerpendicularFromSmallestAxis( const Vector &v )
{
	// The smallest component of a unit vector is at most about 0.577, so the chosen axis is never
	// near parallel to v and p keeps a length of at least about 0.816 before it is normalised. For
	// v = (0, 0, 1), x wins the tie and the result is (1, 0, 0).
	int smallest = 0;
	if ( K_fabsf( v.y ) < K_fabsf( v[smallest] ) )
		smallest = 1;
	if ( K_fabsf( v.z ) < K_fabsf( v[smallest] ) )
		smallest = 2;
	Vector e = { 0.0f, 0.0f, 0.0f };
	e[smallest] = 1.0f;
	Vector p = e - v * DotProduct( v, e );
	VectorNormalize( p );
	return p;
}

void FromAxisAngleVia3x4( Matrix4x4 &out, const Vector &axis, float flDegrees )
{
	Matrix3x4 rows;
	MatrixFromAxisAngle( axis, rows, flDegrees );
	memcpy( out.m, rows.m, sizeof( rows.m ) );
	out[3][0] = out[3][1] = out[3][2] = 0.0f;
	out[3][3] = 1.0f;
}
} // namespace

Matrix4x4 Matrix4x4Translation( const Vector &v )
{
	Matrix4x4 m;
	Matrix4x4Translation( m, v );
	return m;
}

void Matrix4x4Translation( Matrix4x4 &out, float x, float y, float z )
{
	Matrix4x4Identity( out );
	out[0][3] = x;
	out[1][3] = y;
	out[2][3] = z;
}

void Matrix4x4Translation( Matrix4x4 &out, const Vector &v )
{
	Matrix4x4Translation( out, v.x, v.y, v.z );
}

Matrix4x4 Matrix4x4Scale( const Vector &s )
{
	Matrix4x4 m;
	Matrix4x4Scale( m, s );
	return m;
}

void Matrix4x4Scale( Matrix4x4 &out, float x, float y, float z )
{
	Zero( out );
	out[0][0] = x;
	out[1][1] = y;
	out[2][2] = z;
	out[3][3] = 1.0f;
}

void Matrix4x4Scale( Matrix4x4 &out, const Vector &s )
{
	Matrix4x4Scale( out, s.x, s.y, s.z );
}

Matrix4x4 Matrix4x4PlanarProjection( const Vector &l, const float plane[4] )
{
	const float n[3] = { plane[0], plane[1], plane[2] };
	float w = plane[3];
	// A point p maps to k p - l (n . p - w) with fourth component n . l - n . p; dividing by that
	// gives where the line from l through p meets the plane. For the plane z = 0 and l = (0, 0,
	// 10), k is 10 and (1, 0, 5) becomes (10, 0, 0) over 5, that is (2, 0, 0).
	float k = ( l.x * n[0] + l.y * n[1] + l.z * n[2] ) - w;
	Matrix4x4 m;
	for ( int i = 0; i < 3; ++i )
	{
		for ( int j = 0; j < 3; ++j )
			m[i][j] = i == j ? k - l[i] * n[j] : -l[i] * n[j];
		m[i][3] = l[i] * w;
	}
	m[3][0] = -n[0];
	m[3][1] = -n[1];
	m[3][2] = -n[2];
	m[3][3] = k + w;
	return m;
}

Matrix4x4 Matrix4x4RotationAxisAngle( const Vector &axis, float flDegrees )
{
	float radians = (float)( (double)flDegrees * 0.017453292519943295 );
	float s, c;
	sincosf( radians, &s, &c );
	Matrix4x4 m;
	RotationFromAxisSinCos( m, axis, s, c );
	return m;
}

void Matrix4x4RotationAxisAngle( Matrix4x4 &out, const Vector &axis, float flDegrees )
{
	float radians = (float)( (double)flDegrees * M_PI / 180.0 );
	float s, c;
	sincosf( radians, &s, &c );
	float t = 1.0f - c;
	float x = axis.x, y = axis.y, z = axis.z;
	float xx = x * x, yy = y * y, zz = z * z;
	Zero( out );
	// Algebraically the same rotation as RotationFromAxisSinCos, but grouped differently, so the
	// two overloads may differ in the last bits.
	out[0][0] = ( 1.0f - xx ) * c + xx;
	out[1][1] = ( 1.0f - yy ) * c + yy;
	out[2][2] = ( 1.0f - zz ) * c + zz;
	out[1][0] = x * y * t + z * s;
	out[2][0] = z * x * t - y * s;
	out[0][1] = x * y * t - z * s;
	out[2][1] = y * z * t + x * s;
	out[0][2] = z * x * t + y * s;
	out[1][2] = y * z * t - x * s;
	out[3][3] = 1.0f;
}

void Matrix4x4RotationAxisAngleVia3x4( Matrix4x4 &out, const Vector &axis, float flDegrees )
{
	FromAxisAngleVia3x4( out, axis, flDegrees );
}

Matrix4x4 Matrix4x4RotationBetween( const Vector &a, const Vector &b )
{
	Vector axis;
	CrossProduct( a, b, axis );
	// For unit vectors the cross product's length is the sine and the dot product the cosine of
	// the angle, so no inverse trigonometry is needed. Dividing the axis by s later makes it unit
	// length.
	float s = K_sqrtf( VectorLengthSqr( axis ) );
	float c = a.x * b.x + b.y * a.y + a.z * b.z;
	Matrix4x4 m;
	if ( !( s > 0.0f ) )
	{
		// Parallel vectors have no cross product to turn about. Equal ones need no turn; opposite ones
		// need a half turn, and any axis perpendicular to them serves.
		if ( c < 0.0f )
			RotationFromAxisSinCos( m, PerpendicularFromSmallestAxis( b ), 0.0f, -1.0f );
		else
			Matrix4x4Identity( m );
		return m;
	}
	RotationFromAxisSinCos( m, axis * ( 1.0f / s ), s, c );
	return m;
}

void Matrix4x4RotationBetweenVia3x4( Matrix4x4 &out, const Vector &from, const Vector &to )
{
	double d = DotProduct( from, to );
	// Dot products above 0.999, turns under about 2.6 degrees, become the identity, and those
	// below -0.999 a half turn. This keeps near-zero cross products away from VectorNormalize and
	// the argument of K_acos inside its domain.
	if ( d - 1.0 > -0.001 )
	{
		Matrix4x4Identity( out );
		return;
	}
	Vector axis;
	float flDegrees;
	if ( 0.001 > 1.0 + d )
	{
		axis = PerpendicularFromSmallestAxis( to );
		flDegrees = 180.0f;
	}
	else
	{
		CrossProduct( from, to, axis );
		VectorNormalize( axis );
		flDegrees = (float)( K_acos( d ) * 180.0 / M_PI );
	}
	FromAxisAngleVia3x4( out, axis, flDegrees );
}

void Matrix4x4RotationZ( Matrix4x4 &out, float flDegrees )
{
	float radians = (float)( (double)flDegrees * 0.017453292519943295 );
	float s, c;
	sincosf( radians, &s, &c );
	Zero( out );
	out[0][0] = c;
	out[0][1] = -s;
	out[1][0] = s;
	out[1][1] = c;
	out[2][2] = 1.0f;
	out[3][3] = 1.0f;
}

Matrix4x4 Matrix4x4Reflection( const float plane[4] )
{
	const Vector n = { plane[0], plane[1], plane[2] };
	float d = plane[3];
	Matrix4x4 r;
	Zero( r );
	for ( int i = 0; i < 3; ++i )
		for ( int j = 0; j < 3; ++j )
			r[i][j] = ( -2.0f * n[i] ) * n[j] + ( i == j ? 1.0f : 0.0f );
	r[3][3] = 1.0f;
	// n * d is the plane's nearest point to the origin when n is a unit vector. The product acts
	// right to left: shift the plane to the origin, mirror, shift back. For the plane z = 3, z = 5
	// goes to 2, then -2, then 1.
	Matrix4x4 toPlane = Matrix4x4Translation( n * d );
	Matrix4x4 fromPlane = Matrix4x4Translation( -n * d );
	Matrix4x4 result;
	Matrix4x4Multiply( toPlane, r, result );
	Matrix4x4Multiply( result, fromPlane, result );
	return result;
}

void Matrix4x4FromAngles( Matrix4x4 &out, const Vector &origin, const EulerAngles &angles )
{
	float sp, cp, sy, cy, sr, cr;
	sincosf( angles.pitch * 0.017453292f, &sp, &cp );
	sincosf( angles.yaw * 0.017453292f, &sy, &cy );
	sincosf( angles.roll * 0.017453292f, &sr, &cr );
	Vector o = origin;
	// The rotation applies roll about x, then pitch about y, then yaw about z. Positive pitch tips
	// the x axis down: at 90 degrees column 0 is (0, 0, -1).
	out[0][0] = cp * cy;
	out[1][0] = cp * sy;
	out[2][0] = -sp;
	out[0][1] = sp * sr * cy - cr * sy;
	out[1][1] = sp * sr * sy + cr * cy;
	out[2][1] = sr * cp;
	out[0][2] = sp * cr * cy + sr * sy;
	out[1][2] = sp * cr * sy - sr * cy;
	out[2][2] = cr * cp;
	out[0][3] = o.x;
	out[1][3] = o.y;
	out[2][3] = o.z;
	out[3][0] = out[3][1] = out[3][2] = 0.0f;
	out[3][3] = 1.0f;
}

Matrix4x4 &Matrix4x4FromAngles( Matrix4x4 *pOut, const Vector &origin, const EulerAngles &angles )
{
	Matrix4x4FromAngles( *pOut, origin, angles );
	return *pOut;
}

Matrix4x4 Matrix4x4FromAngles( const EulerAngles &angles )
{
	Matrix4x4 m;
	Matrix4x4FromAngles( m, { 0.0f, 0.0f, 0.0f }, angles );
	return m;
}

void Matrix4x4FromAngles( const EulerAngles &angles, Matrix4x4 &out )
{
	Matrix4x4FromAngles( out, { 0.0f, 0.0f, 0.0f }, angles );
}

void Matrix4x4ToAngles( const Matrix4x4 &m, EulerAngles &out )
{
	float xy = K_sqrtf( m[0][0] * m[0][0] + m[1][0] * m[1][0] );
	float yaw, pitch, roll;
	if ( xy > 0.001f )
	{
		yaw = K_atan2f( m[1][0], m[0][0] );
		pitch = K_atan2f( -m[2][0], xy );
		roll = K_atan2f( m[2][1], m[2][2] );
	}
	else
	{
		// With x pointing along z, yaw and roll turn about the same line and just their
		// combination can be recovered, so roll is set to 0 and yaw takes it all. Pitch 90, yaw
		// 30, roll 10 reads back as yaw 20, roll 0.
		yaw = K_atan2f( -m[0][1], m[1][1] );
		pitch = K_atan2f( -m[2][0], xy );
		roll = 0.0f;
	}
	out = { pitch * 57.295776f, yaw * 57.295776f, roll * 57.295776f };
}
