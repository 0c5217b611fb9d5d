// The affine 3x4 matrix: transforming points, vectors and boxes, building, comparing, inverting and
// concatenating. The implicit fourth row is (0, 0, 0, 1).
#pragma once

#include "math/mathtypes.h"
#include "math/simdfloat4.h"

// Point and vector operations: the output is written after every input component has been read,
// so it may be the input (RotateExtents excepted).
void TransformPoint( const Vector &in, const Matrix3x4 &m, Vector &out );
// The inverse of a rotation plus translation.
void InverseTransformPoint( const Vector &in, const Matrix3x4 &m, Vector &out );
void RotateVector( const Vector &in, const Matrix3x4 &m, Vector &out );
void InverseRotateVector( const Vector &in, const Matrix3x4 &m, Vector &out );
// out[r] = sum of |m[r][c] in[c]|; out must differ from in.
void RotateExtents( const Vector &in, const Matrix3x4 &m, Vector &out );

// The boxes that enclose a box after the sister point or vector operation.
void TransformAABB( const Matrix3x4 &m, const Vector &mins, const Vector &maxs, Vector &outMins, Vector &outMaxs );
void InverseTransformAABB( const Matrix3x4 &m, const Vector &mins, const Vector &maxs, Vector &outMins, Vector &outMaxs );
void RotateAABB( const Matrix3x4 &m, const Vector &mins, const Vector &maxs, Vector &outMins, Vector &outMaxs );
void InverseRotateAABB( const Matrix3x4 &m, const Vector &mins, const Vector &maxs, Vector &outMins, Vector &outMaxs );

void MatrixSetIdentity( Matrix3x4 &m );
void MatrixSetScale( Matrix3x4 &m, float x, float y, float z );
// Scales the three axis columns; the translation is unchanged.
void MatrixScaleColumns( const Vector &scale, Matrix3x4 &m );
void MatrixSetColumns( Matrix3x4 &m, const Vector &origin, const Vector &xAxis, const Vector &yAxis, const Vector &zAxis );
void MatrixInitFromAxes( Matrix3x4 &m, const Vector &origin, const Vector &xAxis, const Vector &yAxis, const Vector &zAxis );
void MatrixGetColumns( const Matrix3x4 &m, Vector &xAxis, Vector &yAxis, Vector &zAxis );
// As MatrixGetColumns with the left axis turned into a right axis.
void MatrixGetColumnsRight( const Matrix3x4 &m, Vector &forward, Vector &right, Vector &up );
// Axis columns from a unit forward direction; the translation is unchanged.
void MatrixFromForward( const Vector &forward, Matrix3x4 &m );
// Rotation by the right-hand rule about a unit axis; translation 0.
void MatrixFromAxisAngle( const Vector &axis, Matrix3x4 &m, float flDegrees );
Vector MatrixGetColumnScales( const Matrix3x4 &m );
// Divides the axis columns by their lengths (no guard against a zero column) and returns the lengths.
Vector MatrixRemoveScale( const Matrix3x4 &in, Matrix3x4 &out );
void MatrixCopy( const Matrix3x4 &src, Matrix3x4 &dst );
// 0 as soon as one element differs by more than the tolerance, else 1 (a NaN never exceeds it).
int MatricesAreEqual( const Matrix3x4 &a, const Matrix3x4 &b, float flTolerance );
int MatrixRotationsAreEqual( const Matrix3x4 &a, const Matrix3x4 &b, float flTolerance );
void MatrixTranspose3x3InPlace( Matrix3x4 &m );
// out's rotation is the transpose of m's, out's translation 0; out must differ from m.
void MatrixTransposeRotation( const Matrix3x4 &m, Matrix3x4 &out );

// Inverse of a rotation plus translation; in and out may be the same.
void MatrixInvertRigid( const Matrix3x4 &in, Matrix3x4 &out );
// Inverse of a uniformly scaled rotation plus translation; in and out may be the same.
void MatrixInvertUniformScale( const Matrix3x4 &in, Matrix3x4 &out );
// Full inverse; false for a singular matrix, and out is then untouched.
bool MatrixInvertGeneral( const Matrix3x4 &in, Matrix3x4 &out );

// 3x3 parts only; out's translation is untouched.
void ConcatRotations( const Matrix3x4 &a, const Matrix3x4 &b, Matrix3x4 &out );
// out = a b. Every row must be 16-byte aligned. out may be a or b.
void ConcatTransformsAligned( const Matrix3x4 &a, const Matrix3x4 &b, Matrix3x4 &out );
// out = a b, no alignment needed. out may be a or b.
void ConcatTransforms( const Matrix3x4 &a, const Matrix3x4 &b, Matrix3x4 &out );
// out = (a with each row multiplied lane by lane by scale) b; 16-byte aligned rows. out may be a or b.
void ConcatTransformsScaled( const Matrix3x4 &a, const Matrix3x4 &b, Matrix3x4 &out, SIMDFloat4 scale );
// For i from nFirst to nEnd - 1 in order: matrices[i] = matrices[parent[i]] matrices[i]. A parent inside the
// range must come before its children.
void ConcatTransformHierarchy( int nFirst, int nEnd, const int *pParents, Matrix3x4 *pMatrices );
