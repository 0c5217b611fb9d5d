// Four-by-four matrix arithmetic: identity, comparison, products, inverses and the application of a matrix
// to points, directions, four-component vectors and planes. Row-major, multiplying column vectors.
// Sums run left to right in index order, ((a0 b0 + a1 b1) + a2 b2) + a3 b3, so results match bit for bit.
#pragma once

#include "math/mathtypes.h"

Matrix4x4 Matrix4x4Identity();
void Matrix4x4Identity( Matrix4x4 &out );
Matrix4x4 &Matrix4x4Assign( Matrix4x4 &dst, const Matrix4x4 &src );
void Matrix4x4CopyTo( const Matrix4x4 &src, Matrix4x4 &dst );
// Bitwise identity: +0.0 and -0.0 differ, a NaN equals a NaN with the same bits.
bool Matrix4x4Equal( const Matrix4x4 &a, const Matrix4x4 &b );

// out = a b. In every form out may be either operand and the result is the same as with a separate output.
void Matrix4x4Multiply( const Matrix4x4 &a, const Matrix4x4 &b, Matrix4x4 &out );
Matrix4x4 &Matrix4x4Multiply( Matrix4x4 *pOut, const Matrix4x4 &a, const Matrix4x4 &b );
// Copies an operand that is the output object before multiplying.
void Matrix4x4Multiply( const Matrix4x4 *pA, const Matrix4x4 *pB, Matrix4x4 *pOut );

// Gauss-Jordan elimination with partial pivoting. False when some column has no pivot candidate larger than
// 1e-6 in magnitude; out is then untouched. src may be out.
bool Matrix4x4Inverse( const Matrix4x4 &src, Matrix4x4 &out );
bool Matrix4x4Inverse( const Matrix4x4 *pSrc, Matrix4x4 *pOut );
// out = (src^-1)^T. On a singular source both answer false and leave out untouched.
bool Matrix4x4InverseTranspose( const Matrix4x4 &src, Matrix4x4 &out );
// The matrix that carries normals: the source extended by the row (0, 0, 0, 1), inverted, transposed and
// cut back to three rows.
bool Matrix3x4InverseTranspose( const Matrix3x4 &src, Matrix3x4 &out );
void Matrix4x4Transpose( const Matrix4x4 &src, Matrix4x4 &out );
Matrix4x4 Matrix4x4Transpose( const Matrix4x4 &src );
// Upper-left 3x3 transposed; translation column and row 3 copied.
Matrix4x4 Matrix4x4Transpose3x3( const Matrix4x4 &src );
// Inverse of a rotation plus translation; src's row 3 is ignored. src and out must differ.
void Matrix4x4InverseRigid( const Matrix4x4 &src, Matrix4x4 &out );
Matrix4x4 Matrix4x4InverseRigid( Matrix4x4 *pOut, const Matrix4x4 &src );

// Applying a matrix: every operation transforms the value its input held on entry, so out may be the input.
void Matrix4x4TransformVector4( const Matrix4x4 &m, const Vector4D &v, Vector4D &out );
void Matrix4x4TransformVector4Transposed( const Matrix4x4 &m, const Vector4D &v, Vector4D &out );
// The point (v, 1) through all four rows.
void Matrix4x4TransformPoint4( const Matrix4x4 &m, const Vector &v, Vector4D &out );
// Upper 3x3 only.
void Matrix4x4Rotate( const Matrix4x4 &m, const Vector &v, Vector &out );
void Matrix4x4RotateTransposed( const Matrix4x4 &m, const Vector &v, Vector &out );
// Divides by w; a zero w gives the zero vector.
void Matrix4x4TransformPointProjective( const Matrix4x4 &m, const Vector &v, Vector &out );
// Divides by the direction's w (translation and [3][3] take no part); a zero w gives the zero vector.
void Matrix4x4TransformDirectionProjective( const Matrix4x4 &m, const Vector &v, Vector &out );
// For a rotation plus translation.
void Matrix4x4TransformPlane( const Matrix4x4 &m, const Plane &plane, Plane &out );
Plane Matrix4x4TransformPlane( const Matrix4x4 &m, const Plane &plane );

Vector Matrix4x4ColumnLengths( const Matrix4x4 &m );
// Element [i][j] times s[j] for j < 3 in every row; translation copied; [3][3] set to 1.
Matrix4x4 Matrix4x4ScaleColumns( const Matrix4x4 &m, const Vector &s );
// Axis columns normalised, translation kept, row 3 = (0, 0, 0, 1).
Matrix4x4 Matrix4x4NormalizeColumns( const Matrix4x4 &m );
// Rows of the 3x3 block within 0.01 of unit length and within 0.01 of orthogonal.
bool Matrix4x4IsRotation( const Matrix4x4 &m );
