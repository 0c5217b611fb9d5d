// Constructors of particular Matrix4x4 values: translations, scales, rotations, a reflection, a central
// projection onto a plane, and rotations from and to Euler angles. Angles in degrees; every element a
// builder does not name is 0.
#pragma once

#include "math/mathtypes.h"

Matrix4x4 Matrix4x4Translation( const Vector &v );
void Matrix4x4Translation( Matrix4x4 &out, float x, float y, float z );
void Matrix4x4Translation( Matrix4x4 &out, const Vector &v );
Matrix4x4 Matrix4x4Scale( const Vector &s );
void Matrix4x4Scale( Matrix4x4 &out, float x, float y, float z );
void Matrix4x4Scale( Matrix4x4 &out, const Vector &s );
// Central projection from the point l onto the plane n.x = w, the plane given as (n.x, n.y, n.z, w).
Matrix4x4 Matrix4x4PlanarProjection( const Vector &l, const float plane[4] );
// Rotation about a unit axis by the right-hand rule. The two forms round differently.
Matrix4x4 Matrix4x4RotationAxisAngle( const Vector &axis, float flDegrees );
void Matrix4x4RotationAxisAngle( Matrix4x4 &out, const Vector &axis, float flDegrees );
void Matrix4x4RotationAxisAngleVia3x4( Matrix4x4 &out, const Vector &axis, float flDegrees );
// The rotation taking unit a onto unit b; for opposite vectors a half turn about an axis perpendicular to them.
Matrix4x4 Matrix4x4RotationBetween( const Vector &a, const Vector &b );
void Matrix4x4RotationBetweenVia3x4( Matrix4x4 &out, const Vector &from, const Vector &to );
void Matrix4x4RotationZ( Matrix4x4 &out, float flDegrees );
// Mirror about the plane n.x = d, the plane given as (n.x, n.y, n.z, d).
Matrix4x4 Matrix4x4Reflection( const float plane[4] );
// Rotation from angles with the translation origin (zero for the forms without an origin).
void Matrix4x4FromAngles( Matrix4x4 &out, const Vector &origin, const EulerAngles &angles );
Matrix4x4 &Matrix4x4FromAngles( Matrix4x4 *pOut, const Vector &origin, const EulerAngles &angles );
Matrix4x4 Matrix4x4FromAngles( const EulerAngles &angles );
void Matrix4x4FromAngles( const EulerAngles &angles, Matrix4x4 &out );
void Matrix4x4ToAngles( const Matrix4x4 &m, EulerAngles &out );
