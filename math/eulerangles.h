// Orientation as Euler angles in degrees (pitch about y, positive looking down; yaw about z, positive from +x
// towards +y; roll about x): conversions to and from directions and Matrix3x4 rotations, and the scalar
// helpers that compare, wrap and approach angles.
#pragma once

#include "math/mathtypes.h"

// Outputs given as pointers may be null and are then skipped.
void EulerAnglesToForward( const EulerAngles &angles, Vector *pForward );
void EulerAnglesToVectorsLeft( const EulerAngles &angles, Vector *pForward, Vector *pLeft, Vector *pUp );
void EulerAnglesToVectors( const EulerAngles &angles, Vector *pForward, Vector *pRight, Vector *pUp );
void EulerAnglesToMatrixRows( const EulerAngles &angles, Vector *pRow0, Vector *pRow1, Vector *pRow2 );

void EulerAnglesToMatrix( const EulerAngles &angles, Matrix3x4 &m );
void EulerAnglesToMatrixWithOrigin( const EulerAngles &angles, const Vector &origin, Matrix3x4 &m );
void EulerAnglesToMatrixScaled( const EulerAngles &angles, const Vector &origin, const Vector &scale, Matrix3x4 &m );
void EulerAnglesToMatrixUniformScale( const EulerAngles &angles, const Vector &origin, Matrix3x4 &m, float flScale );
void RadianAnglesToMatrix( const RadianAngles &radians, Matrix3x4 &m );
void RadianAnglesToMatrixWithOrigin( const RadianAngles &radians, const Vector &origin, Matrix3x4 &m );
// The transposed rotation: rows forward, left, up.
void EulerAnglesToInverseMatrix( const EulerAngles &angles, Matrix3x4 &m );
void RadianAnglesToInverseMatrix( const RadianAngles &radians, Matrix3x4 &m );
void EulerAnglesToInverseMatrixWithOrigin( const EulerAngles &angles, const Vector &origin, Matrix3x4 &m );
void RotateVectorByEulerAngles( const Vector &in, const EulerAngles &angles, Vector &out );
// Rotation about z; in and out may be the same.
void VectorYawRotate( const Vector &in, Vector &out, float flDegrees );

void MatrixToEulerAngles( const Matrix3x4 &m, EulerAngles &angles );
void MatrixToRadianAngles( const Matrix3x4 &m, RadianAngles &radians, Vector &position );
void MatrixDecompose( const Matrix3x4 &m, EulerAngles &angles, Vector &position, Vector &scale );
// Yaw and pitch in [0, 360), roll 0.
void VectorToEulerAngles( const Vector &forward, EulerAngles &angles );
void VectorToEulerAnglesWithUp( const Vector &forward, const Vector &up, EulerAngles &angles );
// The angles of m applied after the rotation of angles.
EulerAngles TransformEulerAngles( const EulerAngles &angles, const Matrix3x4 &m );
// The angles of the inverse of m applied after the rotation of angles.
EulerAngles InverseTransformEulerAngles( const EulerAngles &angles, const Matrix3x4 &m );
// The rotation that takes from onto to, as angles; written to *pOut when it is not null.
EulerAngles EulerAnglesRotationDelta( const EulerAngles &from, const EulerAngles &to, EulerAngles *pOut );

// (-180, 180].
float AngleNormalize( float flDegrees );
// [0, 360) for finite input.
float AngleNormalizePositive( float flDegrees );
// The signed short way from from to to.
float AngleDiff( float flTo, float flFrom );
float AngleDeltaSimple( float a, float b );
bool AnglesAreEqual( float a, float b, float flTolerance );
// Moves value towards target by at most |speed|, both quantised to 1/65536 of a turn first.
float ApproachAngle( float flTarget, float flValue, float flSpeed );
