// Unit quaternions {x, y, z, w}, w the scalar part: algebra, interpolation, exponential and logarithm, and
// conversions to and from matrices, Euler angles, axis-angle pairs and bases. q and -q are the same rotation;
// the operations that combine two quaternions align their signs first unless their name says otherwise.
#pragma once

#include "math/mathtypes.h"

// out = -q when that is nearer p, else q.
void QuaternionAlign( const Quaternion &p, const Quaternion &q, Quaternion &out );
float QuaternionDot( const Quaternion &p, const Quaternion &q );
void QuaternionConjugate( const Quaternion &q, Quaternion &out );
// The conjugate divided by the squared length; the plain conjugate for the zero quaternion.
void QuaternionInvert( const Quaternion &q, Quaternion &out );
// A zero quaternion becomes the identity.
void QuaternionNormalize( Quaternion &q );
// The product p q with q aligned to p; out may be p or q.
void QuaternionMult( const Quaternion &p, const Quaternion &q, Quaternion &out );
void QuaternionAdd( const Quaternion &p, const Quaternion &q, Quaternion &out );
// p + t q (q aligned to p), not normalised.
void QuaternionMA( const Quaternion &p, const Quaternion &q, Quaternion &out, float t );
void QuaternionRotateVector( const Quaternion &q, const Vector &v, Vector &out );
// The rotation of q with its angle multiplied by s.
void QuaternionScale( const Quaternion &q, Quaternion &out, float s );
void QuaternionScaledMult( const Quaternion &q, const Quaternion &p, Quaternion &out, float t );
void QuaternionMultScaled( const Quaternion &p, const Quaternion &q, Quaternion &out, float t );
// Component-wise blend, normalised; no sign alignment.
void QuaternionLerp( const Quaternion &p, const Quaternion &q, Quaternion &out, float t );
// Spherical interpolation on the four-dimensional sphere, without sign alignment.
void QuaternionSlerpNoAlign( const Quaternion &p, const Quaternion &q, Quaternion &out, float t );
void QuaternionSlerp( const Quaternion &p, const Quaternion &q, Quaternion &out, float t );
void QuaternionBlendToIdentity( const Quaternion &q, Quaternion &out, float t );
// Aligned lerp with a normalisation from the processor's reciprocal square-root estimate and one Newton step.
void QuaternionBlendSIMD( const Quaternion &p, const Quaternion &q, Quaternion &out, float t );
// The same with 16-byte aligned operands.
void QuaternionBlendSIMDAligned( const Quaternion &p, const Quaternion &q, Quaternion &out, float t );
// The angle in degrees between the two rotations.
float QuaternionAngleDiff( const Quaternion &p, const Quaternion &q );
void QuaternionExp( const Quaternion &q, Quaternion &out );
Vector QuaternionLogVector( const Quaternion &q );
void QuaternionLn( const Quaternion &q, Quaternion &out );
// Weighted average in log space, all inputs aligned to the first; weights may be null (equal weights).
void QuaternionAverageExp( Quaternion &out, int nCount, const Quaternion *pQuats, const float *pWeights );

// The rotation part; the translation is untouched.
void QuaternionToMatrix( const Quaternion &q, Matrix3x4 &m );
void QuaternionToMatrixNoTranslation( const Quaternion &q, Matrix3x4 &m );
void QuaternionToMatrixWithOrigin( const Quaternion &q, const Vector &origin, Matrix3x4 &m );
void QuaternionToMatrixScaled( const Quaternion &q, const Vector &origin, const Vector &scale, Matrix3x4 &m );
void RotateVectorByQuaternion( const Vector &in, const Quaternion &q, Vector &out );
Vector QuaternionForward( const Quaternion &q );
Vector QuaternionLeft( const Quaternion &q );
Vector QuaternionUp( const Quaternion &q );
void QuaternionToVectors( const Quaternion &q, Vector &forward, Vector &left, Vector &up );
void QuaternionToForward( const Quaternion &q, Vector &forward );
void QuaternionToEulerAngles( const Quaternion &q, EulerAngles &angles );
float QuaternionYaw( const Quaternion &q );
float QuaternionPitch( const Quaternion &q );
float QuaternionRoll( const Quaternion &q );
void QuaternionToRadianAngles( const Quaternion &q, RadianAngles &radians );
// The angle in degrees within (-180, 180] and the unit axis.
void QuaternionToAxisAngle( const Quaternion &q, Vector &axis, float &flDegrees );
void AxisAngleToQuaternion( const Vector &axis, Quaternion &q, float flDegrees );
void EulerAnglesToQuaternion( const EulerAngles &angles, Quaternion &q );
void RadianAnglesToQuaternion( const RadianAngles &radians, Quaternion &q );
// From the trace when it is not negative, else from the largest diagonal element.
void MatrixToQuaternion( const Matrix3x4 &m, Quaternion &q );
// The case chosen by the signs of the diagonal.
void MatrixToQuaternionBySign( const Matrix3x4 &m, Quaternion &q );
void MatrixToQuaternionWithPosition( const Matrix3x4 &m, Quaternion &q, Vector &position );
void MatrixToQuaternionDecompose( const Matrix3x4 &m, Quaternion &q, Vector &position, Vector &scale );
// The rotation taking unit a to unit b; for opposite vectors a half turn about a perpendicular axis.
Quaternion QuaternionBetweenVectors( const Vector &a, const Vector &b );
// The rotation whose basis columns are (forward, left, up) built from forward and an up hint.
void QuaternionFromForwardUp( const Vector &forward, const Vector &up, Quaternion &q );
// The same with the basis columns (right, forward, up).
void QuaternionFromForwardUpYForward( const Vector &forward, const Vector &up, Quaternion &q );
void BasisToQuaternion( const Vector &forward, const Vector &left, const Vector &up, Quaternion &q );
void BasisToQuaternionRight( const Vector &forward, const Vector &right, const Vector &up, Quaternion &q );
void EulerAnglesRotationDeltaAxisAngle( const EulerAngles &from, const EulerAngles &to, Vector &axis, float &flDegrees );
