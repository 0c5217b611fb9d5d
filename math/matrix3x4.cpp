/*
 * Applies, builds, inverts and multiplies 3x4 transforms, whose implicit bottom row is 0 0 0 1.
 * Forward operations take dot products with the rows, inverse ones with the columns; the latter is
 * a true inverse only when the columns are perpendicular unit vectors. The four box functions
 * share one template that differs only in the point and extent operations passed in. The SIMD
 * products share one row kernel. Many functions work from local copies so that output may be
 * input, but some write directly and need separate storage.
 */
#include "math/matrix3x4.h"

#include <cmath>
#include <cstring>

#include "plin0/kmath.h"
#include "math/matrix4x4.h"
#include "math/simdfloat4.h"
#include "math/vectormath.h"

namespace
{
inline Vector Column( const Matrix3x4 &m, int c )
{
	return { m[0][c], m[1][c], m[2][c] };
}

inline void SetColumn( Matrix3x4 &m, int c, const Vector &v )
{
	m[0][c] = v.x;
	m[1][c] = v.y;
	m[2][c] = v.z;
}

inline float RowDot( const Matrix3x4 &m, int r, const Vector &v )
{
	return m[r][0] * v.x + m[r][1] * v.y + m[r][2] * v.z;
}

// A dot product with a column is one row of the transposed matrix, which lets the inverse forms
// work without building an inverse.
inline float ColumnDot( const Matrix3x4 &m, int c, const Vector &v )
{
	return m[0][c] * v.x + m[1][c] * v.y + m[2][c] * v.z;
}

// Extents of a rotated box: rows for the forward forms, columns for the inverse forms.
inline Vector RowExtents( const Matrix3x4 &m, const Vector &e )
{
	Vector out;
	for ( int r = 0; r < 3; ++r )
		out[r] = std::fabs( m[r][0] * e.x ) + std::fabs( m[r][1] * e.y ) + std::fabs( m[r][2] * e.z );
	return out;
}

inline Vector ColumnExtents( const Matrix3x4 &m, const Vector &e )
{
	Vector out;
	for ( int c = 0; c < 3; ++c )
		out[c] = std::fabs( m[0][c] * e.x ) + std::fabs( m[1][c] * e.y ) + std::fabs( m[2][c] * e.z );
	return out;
}

// Moves the centre as a point and grows the half-size by absolute values, which gives the box
// around all eight rotated corners without visiting them. A quarter turn about z takes
// (0,0,0)-(4,2,0) with centre (2,1,0) and extents (2,1,0) to centre (-1,2,0) and extents (1,2,0),
// so the result is (-2,0,0)-(0,4,0). Both inputs are used up before the outputs are written, so
// they may be the same vectors.
template <typename CenterOp, typename ExtentsOp>
void TransformBox( const Matrix3x4 &m, const Vector &mins, const Vector &maxs, Vector &outMins, Vector &outMaxs,
	CenterOp centerOp, ExtentsOp extentsOp )
{
	Vector center = ( mins + maxs ) * 0.5f;
	Vector extents = maxs - center;
	Vector newCenter;
	centerOp( center, m, newCenter );
	Vector newExtents = extentsOp( m, extents );
	outMins = newCenter - newExtents;
	outMaxs = newCenter + newExtents;
}

// One row of a * b: the three rows of b weighted by the row's first three elements. Lane 3 of that
// sum is b's translation rotated by a, to which a's own translation is added.
inline SIMDFloat4 ConcatRow( SIMDFloat4 aRow, SIMDFloat4 b0, SIMDFloat4 b1, SIMDFloat4 b2 )
{
	SIMDFloat4 x = SplatSIMD<0>( aRow );
	SIMDFloat4 y = SplatSIMD<1>( aRow );
	SIMDFloat4 z = SplatSIMD<2>( aRow );
	// Lane 3 alone: the row's translation, the product with the implicit bottom row.
	SIMDFloat4 w = AndSIMD( aRow, g_SimdLaneMasks[3] );
	SIMDFloat4 sum = AddSIMD( MulSIMD( x, b0 ), AddSIMD( MulSIMD( y, b1 ), MulSIMD( z, b2 ) ) );
	return AddSIMD( sum, w );
}

// 1 when the first nColumns columns of a and b differ by at most flTolerance everywhere.
int LeadingColumnsEqual( const Matrix3x4 &a, const Matrix3x4 &b, int nColumns, float flTolerance )
{
	for ( int r = 0; r < 3; ++r )
		for ( int c = 0; c < nColumns; ++c )
			if ( std::fabs( a[r][c] - b[r][c] ) > flTolerance )
				return 0;
	return 1;
}
} // namespace

void TransformPoint( const Vector &in, const Matrix3x4 &m, Vector &out )
{
	// Copied first because out may be in: otherwise the new x would feed into the y and z rows.
	Vector v = in;
	out.x = RowDot( m, 0, v ) + m[0][3];
	out.y = RowDot( m, 1, v ) + m[1][3];
	out.z = RowDot( m, 2, v ) + m[2][3];
}

void InverseTransformPoint( const Vector &in, const Matrix3x4 &m, Vector &out )
{
	// The translation comes off before the rotation is undone, the reverse of TransformPoint. With
	// a uniform scale of 2 the columns scale once more instead of dividing, so a round trip
	// returns 4 times the point.
	Vector d = { in.x - m[0][3], in.y - m[1][3], in.z - m[2][3] };
	out.x = ColumnDot( m, 0, d );
	out.y = ColumnDot( m, 1, d );
	out.z = ColumnDot( m, 2, d );
}

void RotateVector( const Vector &in, const Matrix3x4 &m, Vector &out )
{
	Vector v = in;
	out.x = RowDot( m, 0, v );
	out.y = RowDot( m, 1, v );
	out.z = RowDot( m, 2, v );
}

void InverseRotateVector( const Vector &in, const Matrix3x4 &m, Vector &out )
{
	Vector v = in;
	out.x = ColumnDot( m, 0, v );
	out.y = ColumnDot( m, 1, v );
	out.z = ColumnDot( m, 2, v );
}

void RotateExtents( const Vector &in, const Matrix3x4 &m, Vector &out )
{
	// No copy is taken here: out[0] is stored before rows 1 and 2 read in.x, so out has to be a
	// different vector from in.
	for ( int r = 0; r < 3; ++r )
		out[r] = std::fabs( m[r][0] * in.x ) + std::fabs( m[r][1] * in.y ) + std::fabs( m[r][2] * in.z );
}

void TransformAABB( const Matrix3x4 &m, const Vector &mins, const Vector &maxs, Vector &outMins, Vector &outMaxs )
{
	TransformBox( m, mins, maxs, outMins, outMaxs, TransformPoint, RowExtents );
}

void InverseTransformAABB( const Matrix3x4 &m, const Vector &mins, const Vector &maxs, Vector &outMins, Vector &outMaxs )
{
	TransformBox( m, mins, maxs, outMins, outMaxs, InverseTransformPoint, ColumnExtents );
}

void RotateAABB( const Matrix3x4 &m, const Vector &mins, const Vector &maxs, Vector &outMins, Vector &outMaxs )
{
	TransformBox( m, mins, maxs, outMins, outMaxs, RotateVector, RowExtents );
}

void InverseRotateAABB( const Matrix3x4 &m, const Vector &mins, const Vector &maxs, Vector &outMins, Vector &outMaxs )
{
	TransformBox( m, mins, maxs, outMins, outMaxs, InverseRotateVector, ColumnExtents );
}

void MatrixSetIdentity( Matrix3x4 &m )
{
	memset( &m, 0, sizeof( m ) );
	m[0][0] = m[1][1] = m[2][2] = 1.0f;
}

void MatrixSetScale( Matrix3x4 &m, float x, float y, float z )
{
	memset( &m, 0, sizeof( m ) );
	m[0][0] = x;
	m[1][1] = y;
	m[2][2] = z;
}

// Equivalent to multiplying by a diagonal matrix on the right: the scale acts in local space,
// before the rotation, and the translation is left alone.
void MatrixScaleColumns( const Vector &scale, Matrix3x4 &m )
{
	for ( int r = 0; r < 3; ++r )
	{
		m[r][0] *= scale.x;
		m[r][1] *= scale.y;
		m[r][2] *= scale.z;
	}
}

void MatrixSetColumns( Matrix3x4 &m, const Vector &origin, const Vector &xAxis, const Vector &yAxis, const Vector &zAxis )
{
	SetColumn( m, 0, xAxis );
	SetColumn( m, 1, yAxis );
	SetColumn( m, 2, zAxis );
	SetColumn( m, 3, origin );
}

void MatrixInitFromAxes( Matrix3x4 &m, const Vector &origin, const Vector &xAxis, const Vector &yAxis, const Vector &zAxis )
{
	MatrixSetColumns( m, origin, xAxis, yAxis, zAxis );
}

void MatrixGetColumns( const Matrix3x4 &m, Vector &xAxis, Vector &yAxis, Vector &zAxis )
{
	xAxis = Column( m, 0 );
	yAxis = Column( m, 1 );
	zAxis = Column( m, 2 );
}

void MatrixGetColumnsRight( const Matrix3x4 &m, Vector &forward, Vector &right, Vector &up )
{
	forward = Column( m, 0 );
	// Column 1 holds the left axis, so right is its negation. Putting these three vectors back as
	// columns would give a mirrored matrix.
	right = -Column( m, 1 );
	up = Column( m, 2 );
}

void MatrixFromForward( const Vector &forward, Matrix3x4 &m )
{
	// The translation column is not written and keeps whatever m held. forward is stored as given,
	// so it must have unit length for the result to be a rotation.
	Vector left, up;
	VectorVectorsLeft( forward, left, up );
	SetColumn( m, 0, forward );
	SetColumn( m, 1, left );
	SetColumn( m, 2, up );
}

// Rodrigues' formula, valid for a unit axis. The diagonal (1 - xx) * c + xx is c + xx * (1 - c)
// rearranged. About z by 90 degrees, s = 1 and c is about 0, so m[1][0] = 1 and m[0][1] = -1: x
// turns towards y.
void MatrixFromAxisAngle( const Vector &axis, Matrix3x4 &m, float flDegrees )
{
	float radians = (float)( (double)flDegrees * ( M_PI / 180.0 ) );
	float s = K_sinf( radians );
	float c = K_cosf( radians );
	float k = 1.0f - c;
	float xx = axis.x * axis.x, yy = axis.y * axis.y, zz = axis.z * axis.z;
	float xyk = axis.x * axis.y * k, yzk = axis.y * axis.z * k, zxk = axis.z * axis.x * k;

	m[0][0] = ( 1.0f - xx ) * c + xx;
	m[1][0] = xyk + axis.z * s;
	m[2][0] = zxk - axis.y * s;

	m[0][1] = xyk - axis.z * s;
	m[1][1] = ( 1.0f - yy ) * c + yy;
	m[2][1] = yzk + axis.x * s;

	m[0][2] = zxk + axis.y * s;
	m[1][2] = yzk - axis.x * s;
	m[2][2] = ( 1.0f - zz ) * c + zz;

	m[0][3] = m[1][3] = m[2][3] = 0.0f;
}

// Lengths carry no sign, so a mirroring axis reports a positive scale and the mirroring stays in
// the matrix after MatrixRemoveScale.
Vector MatrixGetColumnScales( const Matrix3x4 &m )
{
	return { VectorLength( Column( m, 0 ) ), VectorLength( Column( m, 1 ) ), VectorLength( Column( m, 2 ) ) };
}

// Each column is multiplied by the reciprocal of its length, so none of the three may be zero. The
// result is built aside, so in and out may be the same matrix.
Vector MatrixRemoveScale( const Matrix3x4 &in, Matrix3x4 &out )
{
	Vector scales = MatrixGetColumnScales( in );
	Matrix3x4 result;
	for ( int c = 0; c < 3; ++c )
		SetColumn( result, c, Column( in, c ) * ( 1.0f / scales[c] ) );
	SetColumn( result, 3, Column( in, 3 ) );
	out = result;
	return scales;
}

void MatrixCopy( const Matrix3x4 &src, Matrix3x4 &dst )
{
	memmove( &dst, &src, sizeof( dst ) );
}

int MatricesAreEqual( const Matrix3x4 &a, const Matrix3x4 &b, float flTolerance )
{
	// All four columns, translation included; MatrixRotationsAreEqual below stops at three. One
	// tolerance therefore covers both rotation elements and distances.
	return LeadingColumnsEqual( a, b, 4, flTolerance );
}

int MatrixRotationsAreEqual( const Matrix3x4 &a, const Matrix3x4 &b, float flTolerance )
{
	return LeadingColumnsEqual( a, b, 3, flTolerance );
}

void MatrixTranspose3x3InPlace( Matrix3x4 &m )
{
	// Each off-diagonal pair is swapped once and the translation stays as it was, unlike
	// MatrixTransposeRotation, which zeroes it.
	std::swap( m[0][1], m[1][0] );
	std::swap( m[0][2], m[2][0] );
	std::swap( m[1][2], m[2][1] );
}

void MatrixTransposeRotation( const Matrix3x4 &m, Matrix3x4 &out )
{
	for ( int r = 0; r < 3; ++r )
	{
		for ( int c = 0; c < 3; ++c )
			out[r][c] = m[c][r];
		out[r][3] = 0.0f;
	}
}

// For a rotation R and translation t the inverse is the transpose of R with translation
// -(transpose of R) * t. A quarter turn about z with t = (1,2,3) gives (-2,1,-3), which the
// original matrix maps back to the origin.
void MatrixInvertRigid( const Matrix3x4 &in, Matrix3x4 &out )
{
	Matrix3x4 result;
	for ( int r = 0; r < 3; ++r )
		for ( int c = 0; c < 3; ++c )
			result[r][c] = in[c][r];
	Vector t = Column( in, 3 );
	for ( int c = 0; c < 3; ++c )
		result[c][3] = -ColumnDot( in, c, t );
	out = result;
}

void MatrixInvertUniformScale( const Matrix3x4 &in, Matrix3x4 &out )
{
	MatrixInvertRigid( in, out );
	// Read after the rigid inverse on purpose: in an in-place call this is the inverted matrix, whose first
	// column has the same squared length for a uniform scale.
	float q = VectorLengthSqr( Column( in, 0 ) );
	// With a scale s the transpose still carries s where 1/s is wanted, so everything, translation
	// included, is divided by s squared. For s = 2, q = 4 and k = 0.25 turn 2 into 0.5. Near 1 the
	// rigid result is kept as it is, and q = 0 avoids the division.
	if ( std::fabs( (double)q - 1.0 ) >= 0.001 )
	{
		float k = q == 0.0f ? 1.0f : 1.0f / q;
		for ( int r = 0; r < 3; ++r )
			for ( int c = 0; c < 4; ++c )
				out[r][c] *= k;
	}
}

bool MatrixInvertGeneral( const Matrix3x4 &in, Matrix3x4 &out )
{
	// Completed to 4x4 with the implicit bottom row, so shear and uneven scale are handled too.
	// The inverse of such a matrix has the same bottom row, so copying back only three rows loses
	// nothing. On failure out is not touched.
	Matrix4x4 full;
	memcpy( full.m, in.m, sizeof( in.m ) );
	full[3][0] = full[3][1] = full[3][2] = 0.0f;
	full[3][3] = 1.0f;
	Matrix4x4 inverse;
	if ( !Matrix4x4Inverse( full, inverse ) )
		return false;
	memcpy( out.m, inverse.m, sizeof( out.m ) );
	return true;
}

void ConcatRotations( const Matrix3x4 &a, const Matrix3x4 &b, Matrix3x4 &out )
{
	// The product is finished before out is written, so out may be a or b. Its translation column
	// is not touched.
	float result[3][3];
	for ( int i = 0; i < 3; ++i )
		for ( int j = 0; j < 3; ++j )
			result[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
	for ( int i = 0; i < 3; ++i )
		for ( int j = 0; j < 3; ++j )
			out[i][j] = result[i][j];
}

void ConcatTransformsAligned( const Matrix3x4 &a, const Matrix3x4 &b, Matrix3x4 &out )
{
	// Every row is loaded before the first store, so out may be a or b. All three matrices must
	// lie on 16-byte boundaries, which the Matrix3x4 type alone does not ensure; ConcatTransforms
	// does the same without that demand.
	SIMDFloat4 a0 = LoadAlignedSIMD( a[0] ), a1 = LoadAlignedSIMD( a[1] ), a2 = LoadAlignedSIMD( a[2] );
	SIMDFloat4 b0 = LoadAlignedSIMD( b[0] ), b1 = LoadAlignedSIMD( b[1] ), b2 = LoadAlignedSIMD( b[2] );
	StoreAlignedSIMD( out[0], ConcatRow( a0, b0, b1, b2 ) );
	StoreAlignedSIMD( out[1], ConcatRow( a1, b0, b1, b2 ) );
	StoreAlignedSIMD( out[2], ConcatRow( a2, b0, b1, b2 ) );
}

void ConcatTransforms( const Matrix3x4 &a, const Matrix3x4 &b, Matrix3x4 &out )
{
	SIMDFloat4 a0 = LoadUnalignedSIMD( a[0] ), a1 = LoadUnalignedSIMD( a[1] ), a2 = LoadUnalignedSIMD( a[2] );
	SIMDFloat4 b0 = LoadUnalignedSIMD( b[0] ), b1 = LoadUnalignedSIMD( b[1] ), b2 = LoadUnalignedSIMD( b[2] );
	StoreUnalignedSIMD( out[0], ConcatRow( a0, b0, b1, b2 ) );
	StoreUnalignedSIMD( out[1], ConcatRow( a1, b0, b1, b2 ) );
	StoreUnalignedSIMD( out[2], ConcatRow( a2, b0, b1, b2 ) );
}

void ConcatTransformsScaled( const Matrix3x4 &a, const Matrix3x4 &b, Matrix3x4 &out, SIMDFloat4 scale )
{
	// Lane j of scale multiplies column j of a, as if a diagonal matrix stood between a and b.
	// Lane 3 scales a's translation: (2, 2, 2, 1) doubles what comes from b and leaves a's
	// position alone.
	SIMDFloat4 a0 = MulSIMD( LoadAlignedSIMD( a[0] ), scale );
	SIMDFloat4 a1 = MulSIMD( LoadAlignedSIMD( a[1] ), scale );
	SIMDFloat4 a2 = MulSIMD( LoadAlignedSIMD( a[2] ), scale );
	SIMDFloat4 b0 = LoadAlignedSIMD( b[0] ), b1 = LoadAlignedSIMD( b[1] ), b2 = LoadAlignedSIMD( b[2] );
	StoreAlignedSIMD( out[0], ConcatRow( a0, b0, b1, b2 ) );
	StoreAlignedSIMD( out[1], ConcatRow( a1, b0, b1, b2 ) );
	StoreAlignedSIMD( out[2], ConcatRow( a2, b0, b1, b2 ) );
}

void ConcatTransformHierarchy( int nFirst, int nEnd, const int *pParents, Matrix3x4 *pMatrices )
{
	// Turns parent-relative matrices into absolute ones in place, so a parent must be finished
	// before its children: it either precedes them in the range or was already absolute. With
	// parents 0 and 1 for entries 1 and 2, entry 1 becomes M0 * M1 and entry 2 then M0 * M1 * M2.
	// Roots must lie outside the range, and a second run over it would apply the parents again.
	for ( int i = nFirst; i < nEnd; ++i )
		ConcatTransforms( pMatrices[pParents[i]], pMatrices[i], pMatrices[i] );
}
