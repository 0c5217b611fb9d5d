/*
 * Multiplies, inverts, transposes and applies row-major 4x4 matrices whose translation sits in
 * column 3. The product functions end in MultiplyInto, and the general inverses end in the
 * reference form of Matrix4x4Inverse, which runs one elimination step per column on rows held in
 * locals. The inverse-transposes then swap elements in place. Functions that apply a matrix copy
 * their input vector or plane first, which lets the output be the input, while
 * Matrix4x4InverseRigid builds its result directly in the output and needs a separate source. No
 * state is kept between calls.
 */
#include "math/matrix4x4.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "math/simdfloat4.h"
#include "math/vectormath.h"

namespace
{
void MultiplyInto( const Matrix4x4 &a, const Matrix4x4 &b, Matrix4x4 &out )
{
	// Lane j of row i sums ((a[i][0] b[0][j] + a[i][1] b[1][j]) + a[i][2] b[2][j]) + a[i][3] b[3][j]: the
	// scalar order, so four lanes give the scalar bits. Every operand value is loaded before out is written,
	// so out may be either operand.
	SIMDFloat4 b0 = LoadUnalignedSIMD( b[0] ), b1 = LoadUnalignedSIMD( b[1] );
	SIMDFloat4 b2 = LoadUnalignedSIMD( b[2] ), b3 = LoadUnalignedSIMD( b[3] );
	SIMDFloat4 a0 = LoadUnalignedSIMD( a[0] ), a1 = LoadUnalignedSIMD( a[1] );
	SIMDFloat4 a2 = LoadUnalignedSIMD( a[2] ), a3 = LoadUnalignedSIMD( a[3] );
	// A row of the product is a sum of b's rows weighted by the matching row of a: the row (1, 0,
	// 0, 5) gives b0 + 5 b3.
	auto row = [&]( SIMDFloat4 ar ) {
		SIMDFloat4 sum = MulSIMD( SplatSIMD<0>( ar ), b0 );
		sum = AddSIMD( sum, MulSIMD( SplatSIMD<1>( ar ), b1 ) );
		sum = AddSIMD( sum, MulSIMD( SplatSIMD<2>( ar ), b2 ) );
		return AddSIMD( sum, MulSIMD( SplatSIMD<3>( ar ), b3 ) );
	};
	SIMDFloat4 r0 = row( a0 ), r1 = row( a1 ), r2 = row( a2 ), r3 = row( a3 );
	StoreUnalignedSIMD( out[0], r0 );
	StoreUnalignedSIMD( out[1], r1 );
	StoreUnalignedSIMD( out[2], r2 );
	StoreUnalignedSIMD( out[3], r3 );
}

void TransposeInPlace( Matrix4x4 &m )
{
	// Each pair across the diagonal is swapped exactly once; visiting a pair twice would undo it.
	std::swap( m[0][1], m[1][0] );
	std::swap( m[0][2], m[2][0] );
	std::swap( m[0][3], m[3][0] );
	std::swap( m[1][2], m[2][1] );
	std::swap( m[1][3], m[3][1] );
	std::swap( m[2][3], m[3][2] );
}

inline Vector AxisColumn( const Matrix4x4 &m, int c )
{
	return { m[0][c], m[1][c], m[2][c] };
}

inline Vector AxisRow( const Matrix4x4 &m, int r )
{
	return { m[r][0], m[r][1], m[r][2] };
}
} // namespace

Matrix4x4 Matrix4x4Identity()
{
	Matrix4x4 m;
	Matrix4x4Identity( m );
	return m;
}

void Matrix4x4Identity( Matrix4x4 &out )
{
	memset( &out, 0, sizeof( out ) );
	out[0][0] = out[1][1] = out[2][2] = out[3][3] = 1.0f;
}

Matrix4x4 &Matrix4x4Assign( Matrix4x4 &dst, const Matrix4x4 &src )
{
	memmove( &dst, &src, sizeof( dst ) );
	return dst;
}

void Matrix4x4CopyTo( const Matrix4x4 &src, Matrix4x4 &dst )
{
	// memcpy must not be given overlapping memory, so copying a matrix onto itself is skipped;
	// Matrix4x4Assign uses memmove for the same case.
	if ( &src != &dst )
		memcpy( &dst, &src, sizeof( dst ) );
}

bool Matrix4x4Equal( const Matrix4x4 &a, const Matrix4x4 &b )
{
	return memcmp( &a, &b, sizeof( a ) ) == 0;
}

void Matrix4x4Multiply( const Matrix4x4 &a, const Matrix4x4 &b, Matrix4x4 &out )
{
	MultiplyInto( a, b, out );
}

Matrix4x4 &Matrix4x4Multiply( Matrix4x4 *pOut, const Matrix4x4 &a, const Matrix4x4 &b )
{
	MultiplyInto( a, b, *pOut );
	return *pOut;
}

void Matrix4x4Multiply( const Matrix4x4 *pA, const Matrix4x4 *pB, Matrix4x4 *pOut )
{
	// If both operands are the output, as when squaring a matrix in place, both are copied. The
	// copies live until the function returns, so the redirected pointers stay valid through the
	// product.
	Matrix4x4 copyA, copyB;
	if ( pA == pOut )
	{
		copyA = *pA;
		pA = &copyA;
	}
	if ( pB == pOut )
	{
		copyB = *pB;
		pB = &copyB;
	}
	MultiplyInto( *pA, *pB, *pOut );
}

namespace
{
// One column of the Gauss-Jordan elimination on the working rows L (source) and R
// (identity), all held in registers: the column index is a constant, so no lane is
// written to memory and read back as a vector. Row exchanges are selections.
template <int C>
inline bool InverseEliminateColumn( SIMDFloat4 ( &L )[4], SIMDFloat4 ( &R )[4] )
{
	// An equal later candidate does not replace an earlier one.
	float best = 1e-6f;
	// best starts at the threshold instead of 0, so a candidate has to exceed it to be chosen. A
	// NaN fails the comparison and is never chosen.
	int chosen = -1;
	// Rows above C already hold the pivots of earlier columns; using one again would undo its
	// finished column.
	for ( int q = C; q < 4; ++q )
	{
		float v = std::fabs( FirstLaneSIMD( SplatSIMD<C>( L[q] ) ) );
		if ( v > best )
		{
			best = v;
			chosen = q;
		}
	}
	if ( chosen < 0 )
		return false;
	// At most one pass swaps, and none does when row C itself was chosen. L and R move together
	// because they are the two halves of one augmented row.
	for ( int q = C + 1; q < 4; ++q )
	{
		if ( q == chosen )
		{
			SIMDFloat4 l = L[C], r = R[C];
			L[C] = L[q];
			R[C] = R[q];
			L[q] = l;
			R[q] = r;
		}
	}

	// Dividing the pivot row by its pivot: a pivot of 2 gives f = 0.5, applied to both halves. The
	// pivot times its rounded reciprocal may miss 1 by a bit, so that lane is set to exactly 1.
	const SIMDFloat4 lane = LaneMaskSIMD<C>();
	SIMDFloat4 f = DivSIMD( ReplicateSIMD( 1.0f ), SplatSIMD<C>( L[C] ) );
	SIMDFloat4 p0 = MaskedAssign( lane, ReplicateSIMD( 1.0f ), MulSIMD( L[C], f ) );
	SIMDFloat4 p1 = MulSIMD( R[C], f );
	L[C] = p0;
	R[C] = p1;

	// Rows above the pivot are cleared as well as those below, so no back substitution is needed
	// after the last column.
	for ( int k = 0; k < 4; ++k )
	{
		if ( k == C )
			continue;
		// g has to be taken before L[k] changes, since both halves need the same factor. With 3 in
		// column C, g is -3 and that lane becomes 3 + 1 * -3 = 0; the mask forces the zero.
		SIMDFloat4 g = NegateSIMD( SplatSIMD<C>( L[k] ) );
		L[k] = AndNotSIMD( lane, AddSIMD( L[k], MulSIMD( p0, g ) ) );
		R[k] = AddSIMD( R[k], MulSIMD( p1, g ) );
	}
	return true;
}
} // namespace

bool Matrix4x4Inverse( const Matrix4x4 &src, Matrix4x4 &out )
{
	// Four lanes at a time give the same bits as one at a time: each lane is an ordinary
	// single-precision product or sum, the pivot's reciprocal an exactly rounded division,
	// the negation a sign flip.
	const SIMDFloat4 one = ReplicateSIMD( 1.0f );
	SIMDFloat4 L[4] = { LoadUnalignedSIMD( src[0] ), LoadUnalignedSIMD( src[1] ), LoadUnalignedSIMD( src[2] ),
		LoadUnalignedSIMD( src[3] ) };
	SIMDFloat4 R[4] = { AndSIMD( LaneMaskSIMD<0>(), one ), AndSIMD( LaneMaskSIMD<1>(), one ),
		AndSIMD( LaneMaskSIMD<2>(), one ), AndSIMD( LaneMaskSIMD<3>(), one ) };
	// Columns must run in this order, and the first failure stops the chain. After the fourth, L
	// is the identity and R the inverse. The pivot limit is absolute: the identity times 1e-7 is
	// refused although it has an inverse.
	if ( !InverseEliminateColumn<0>( L, R ) || !InverseEliminateColumn<1>( L, R ) ||
		 !InverseEliminateColumn<2>( L, R ) || !InverseEliminateColumn<3>( L, R ) )
		return false;
	for ( int i = 0; i < 4; ++i )
		StoreUnalignedSIMD( out[i], R[i] );
	return true;
}

bool Matrix4x4Inverse( const Matrix4x4 *pSrc, Matrix4x4 *pOut )
{
	return Matrix4x4Inverse( *pSrc, *pOut );
}

bool Matrix4x4InverseTranspose( const Matrix4x4 &src, Matrix4x4 &out )
{
	if ( !Matrix4x4Inverse( src, out ) )
		return false;
	TransposeInPlace( out );
	return true;
}

bool Matrix3x4InverseTranspose( const Matrix3x4 &src, Matrix3x4 &out )
{
	Matrix4x4 scratch;
	// The twelve floats of the source fill the first three rows. After inversion the translation
	// lies in column 3, and the transpose moves it to row 3, which the final copy drops, so out
	// carries no translation. A scale of (2, 1, 1) becomes (0.5, 1, 1).
	memcpy( scratch.m, src.m, sizeof( src.m ) );
	scratch[3][0] = scratch[3][1] = scratch[3][2] = 0.0f;
	scratch[3][3] = 1.0f;
	if ( !Matrix4x4Inverse( scratch, scratch ) )
		return false;
	TransposeInPlace( scratch );
	memcpy( out.m, scratch.m, sizeof( out.m ) );
	return true;
}

void Matrix4x4Transpose( const Matrix4x4 &src, Matrix4x4 &out )
{
	// The loop below would read elements it had already overwritten: once out[0][1] is stored, the
	// old value needed for out[1][0] is gone.
	if ( &src == &out )
	{
		TransposeInPlace( out );
		return;
	}
	for ( int i = 0; i < 4; ++i )
		for ( int j = 0; j < 4; ++j )
			out[i][j] = src[j][i];
}

Matrix4x4 Matrix4x4Transpose( const Matrix4x4 &src )
{
	Matrix4x4 out;
	Matrix4x4Transpose( src, out );
	return out;
}

Matrix4x4 Matrix4x4Transpose3x3( const Matrix4x4 &src )
{
	Matrix4x4 out = src;
	for ( int i = 0; i < 3; ++i )
		for ( int j = 0; j < 3; ++j )
			out[i][j] = src[j][i];
	return out;
}

void Matrix4x4InverseRigid( const Matrix4x4 &src, Matrix4x4 &out )
{
	for ( int i = 0; i < 3; ++i )
		for ( int j = 0; j < 3; ++j )
			out[i][j] = src[j][i];
	// The inverse translation is the transposed rotation applied to -t, so the 3x3 part of out
	// must be complete before this call. For a 90 degree turn about z with translation (1, 0, 0),
	// -t = (-1, 0, 0) becomes (0, 1, 0).
	Vector negT = { -src[0][3], -src[1][3], -src[2][3] };
	Vector t;
	Matrix4x4Rotate( out, negT, t );
	out[0][3] = t.x;
	out[1][3] = t.y;
	out[2][3] = t.z;
	out[3][0] = out[3][1] = out[3][2] = 0.0f;
	out[3][3] = 1.0f;
}

Matrix4x4 Matrix4x4InverseRigid( Matrix4x4 *pOut, const Matrix4x4 &src )
{
	Matrix4x4InverseRigid( src, *pOut );
	return *pOut;
}

void Matrix4x4TransformVector4( const Matrix4x4 &m, const Vector4D &v, Vector4D &out )
{
	Vector4D in = v;
	for ( int i = 0; i < 4; ++i )
		out[i] = m[i][0] * in.x + m[i][1] * in.y + m[i][2] * in.z + m[i][3] * in.w;
}

void Matrix4x4TransformVector4Transposed( const Matrix4x4 &m, const Vector4D &v, Vector4D &out )
{
	Vector4D in = v;
	for ( int i = 0; i < 4; ++i )
		out[i] = m[0][i] * in.x + m[1][i] * in.y + m[2][i] * in.z + m[3][i] * in.w;
}

void Matrix4x4TransformPoint4( const Matrix4x4 &m, const Vector &v, Vector4D &out )
{
	Vector in = v;
	for ( int i = 0; i < 4; ++i )
		out[i] = m[i][0] * in.x + m[i][1] * in.y + m[i][2] * in.z + m[i][3];
}

void Matrix4x4Rotate( const Matrix4x4 &m, const Vector &v, Vector &out )
{
	Vector in = v;
	for ( int i = 0; i < 3; ++i )
		out[i] = m[i][0] * in.x + m[i][1] * in.y + m[i][2] * in.z;
}

void Matrix4x4RotateTransposed( const Matrix4x4 &m, const Vector &v, Vector &out )
{
	Vector in = v;
	for ( int i = 0; i < 3; ++i )
		out[i] = m[0][i] * in.x + m[1][i] * in.y + m[2][i] * in.z;
}

void Matrix4x4TransformPointProjective( const Matrix4x4 &m, const Vector &v, Vector &out )
{
	Vector in = v;
	float w = m[3][0] * in.x + m[3][1] * in.y + m[3][2] * in.z + m[3][3];
	// Just an exact zero is caught; a negative w divides like any other. With w = 2 the three sums
	// are halved.
	float s = w != 0.0f ? 1.0f / w : 0.0f;
	for ( int i = 0; i < 3; ++i )
		out[i] = ( m[i][0] * in.x + m[i][1] * in.y + m[i][2] * in.z + m[i][3] ) * s;
}

void Matrix4x4TransformDirectionProjective( const Matrix4x4 &m, const Vector &v, Vector &out )
{
	Vector in = v;
	float w = m[3][0] * in.x + m[3][1] * in.y + m[3][2] * in.z;
	if ( w == 0.0f )
	{
		out = { 0.0f, 0.0f, 0.0f };
		return;
	}
	float s = 1.0f / w;
	for ( int i = 0; i < 3; ++i )
		out[i] = ( m[i][0] * in.x + m[i][1] * in.y + m[i][2] * in.z ) * s;
}

void Matrix4x4TransformPlane( const Matrix4x4 &m, const Plane &plane, Plane &out )
{
	Plane in = plane;
	Vector n;
	Matrix4x4Rotate( m, in.normal, n );
	// A point p is on the plane when normal . p = dist. Moving the plane x = 5 by (2, 0, 0) gives
	// 2 + 1 * 5 = 7. For a rotation and a unit normal the factor n . n is 1 up to rounding.
	float dist = ( n.x * m[0][3] + n.y * m[1][3] + n.z * m[2][3] ) + DotProduct( n, n ) * in.dist;
	out.normal = n;
	out.dist = dist;
}

Plane Matrix4x4TransformPlane( const Matrix4x4 &m, const Plane &plane )
{
	Plane out;
	Matrix4x4TransformPlane( m, plane, out );
	return out;
}

Vector Matrix4x4ColumnLengths( const Matrix4x4 &m )
{
	return { VectorLength( AxisColumn( m, 0 ) ), VectorLength( AxisColumn( m, 1 ) ), VectorLength( AxisColumn( m, 2 ) ) };
}

Matrix4x4 Matrix4x4ScaleColumns( const Matrix4x4 &m, const Vector &s )
{
	Matrix4x4 out = m;
	// Row 3 is included, so this equals m times a scale matrix except for [3][3]; the scale
	// therefore acts before m's rotation.
	for ( int i = 0; i < 4; ++i )
		for ( int j = 0; j < 3; ++j )
			out[i][j] = m[i][j] * s[j];
	out[3][3] = 1.0f;
	return out;
}

Matrix4x4 Matrix4x4NormalizeColumns( const Matrix4x4 &m )
{
	Matrix4x4 out;
	for ( int j = 0; j < 3; ++j )
	{
		Vector axis = AxisColumn( m, j );
		VectorNormalize( axis );
		out[0][j] = axis.x;
		out[1][j] = axis.y;
		out[2][j] = axis.z;
	}
	out[0][3] = m[0][3];
	out[1][3] = m[1][3];
	out[2][3] = m[2][3];
	out[3][0] = out[3][1] = out[3][2] = 0.0f;
	out[3][3] = 1.0f;
	return out;
}

bool Matrix4x4IsRotation( const Matrix4x4 &m )
{
	Vector r0 = AxisRow( m, 0 ), r1 = AxisRow( m, 1 ), r2 = AxisRow( m, 2 );
	// The tests are written as a negated "less than" so that a NaN length or dot product answers
	// false. Handedness is not examined: the mirror diag(1, 1, -1) passes.
	for ( const Vector &r : { r0, r1, r2 } )
		if ( !( std::fabs( 1.0f - VectorLength( r ) ) < 0.01f ) )
			return false;
	if ( !( std::fabs( DotProduct( r0, r1 ) ) < 0.01f ) )
		return false;
	if ( !( std::fabs( DotProduct( r0, r2 ) ) < 0.01f ) )
		return false;
	return std::fabs( DotProduct( r1, r2 ) ) < 0.01f;
}
