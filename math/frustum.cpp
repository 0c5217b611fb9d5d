/*
 * Builds the six planes of a view volume, packs them into SIMD lanes and tests boxes and other
 * volumes against them. The Build functions fill a six-plane array, from a camera basis or from
 * the images of cube faces, and hand it to SetPlanes, which splits it four and two across the sets
 * and refreshes the derived rows. The box tests read those rows without recomputing them, so
 * normals must go through the setters or be followed by UpdateMasks. Corners are not stored: they
 * are solved from the planes on demand and feed the overlap test. The bounds and sphere functions
 * at the end map cube points through the matrix directly and use no planes.
 */
#include "math/frustum.h"

#include "math/bounds.h"
#include "math/eulerangles.h"
#include "math/geometry.h"
#include "math/matrix4x4.h"
#include "math/projection.h"
#include "math/vectormath.h"
#include "plin0/kmath.h"

namespace
{
// pi / 180 in single precision.
constexpr float kDegreesToRadians = 0.017453292f;

// A plane through the camera origin.
Plane SidePlane( const Vector &normal, const Vector &origin )
{
	// The callers pass sums such as forward * t - side, which are not unit length. Normalising
	// comes before the dot product so that the distance is measured with the same normal that is
	// stored.
	Vector n = normal;
	VectorNormalize( n );
	return { n, DotProduct( n, origin ) };
}

// Fills slots 4 and 5 only. forward must be unit length for zNear and zFar to be distances. With
// origin (0, 0, 10), forward (0, 0, 1), zNear 1 and zFar 100 the planes are z >= 11 and -z >=
// -110, so z = 50 passes both.
void NearFarPlanes( const Vector &origin, const Vector &forward, Plane out[6], float zNear, float zFar )
{
	float of = DotProduct( origin, forward );
	// The upper limit forward . p <= zFar + of is negated on both sides to fit the normal . p >=
	// dist form.
	out[5] = { -forward, -zFar - of };
	out[4] = { forward, zNear + of };
}

// The lanes whose plane has the box wholly on its outer side: the farthest corner along each lane's normal
// (mins where the normal component is negative), dotted with it, falls below the distance.
inline SIMDFloat4 LanesRejectingBox( const SIMDPlaneSet &set, SIMDFloat4 mins, SIMDFloat4 maxs )
{
	SIMDFloat4 minX = SplatSIMD<0>( mins ), minY = SplatSIMD<1>( mins ), minZ = SplatSIMD<2>( mins );
	SIMDFloat4 maxX = SplatSIMD<0>( maxs ), maxY = SplatSIMD<1>( maxs ), maxZ = SplatSIMD<2>( maxs );
	// A select without a branch: where the mask is set, (min ^ max) ^ max leaves min; where it is
	// clear, 0 ^ max leaves max.
	SIMDFloat4 cx = XorSIMD( AndSIMD( set.m_NegativeX, XorSIMD( minX, maxX ) ), maxX );
	SIMDFloat4 cy = XorSIMD( AndSIMD( set.m_NegativeY, XorSIMD( minY, maxY ) ), maxY );
	SIMDFloat4 cz = XorSIMD( AndSIMD( set.m_NegativeZ, XorSIMD( minZ, maxZ ) ), maxZ );
	SIMDFloat4 dot = AddSIMD( MulSIMD( set.m_NormalX, cx ),
		AddSIMD( MulSIMD( set.m_NormalY, cy ), MulSIMD( set.m_NormalZ, cz ) ) );
	// The comparison is strict, so a box that just touches a plane is kept, and a zero plane (0 <
	// 0) rejects nothing.
	return CmpLtSIMD( dot, set.m_Dist );
}

// Both sets are tested before the one branch on the answer: an early exit after the first set would add a
// branch that mispredicts on mixed scenes.
inline bool BoxVisible( const SIMDFrustum &frustum, SIMDFloat4 mins, SIMDFloat4 maxs )
{
	SIMDFloat4 rejected =
		OrSIMD( LanesRejectingBox( frustum.m_Sets[0], mins, maxs ), LanesRejectingBox( frustum.m_Sets[1], mins, maxs ) );
	return !IsAnyLaneSetSIMD( rejected );
}

// Gives the same farthest-corner value as the mins and maxs form, but as n . c + |n| . e, so it
// needs the absolute rows instead of the sign masks. For n.x = -1, centre 5 and extent 2 the x
// term is -5 + 2 = -3, which is -1 times the minimum, 3. Extents must not be negative, or the box
// tested is smaller than the one meant.
inline SIMDFloat4 LanesRejectingCenterExtents( const SIMDPlaneSet &set, SIMDFloat4 center, SIMDFloat4 extents )
{
	auto axis = []( SIMDFloat4 n, SIMDFloat4 absN, SIMDFloat4 c, SIMDFloat4 e ) {
		return AddSIMD( MulSIMD( n, c ), MulSIMD( absN, e ) );
	};
	SIMDFloat4 x = axis( set.m_NormalX, set.m_AbsNormalX, SplatSIMD<0>( center ), SplatSIMD<0>( extents ) );
	SIMDFloat4 y = axis( set.m_NormalY, set.m_AbsNormalY, SplatSIMD<1>( center ), SplatSIMD<1>( extents ) );
	SIMDFloat4 z = axis( set.m_NormalZ, set.m_AbsNormalZ, SplatSIMD<2>( center ), SplatSIMD<2>( extents ) );
	return CmpLtSIMD( AddSIMD( x, AddSIMD( y, z ) ), set.m_Dist );
}

inline bool BoxVisibleCenterExtents( const SIMDFrustum &frustum, SIMDFloat4 center, SIMDFloat4 extents )
{
	SIMDFloat4 rejected = OrSIMD( LanesRejectingCenterExtents( frustum.m_Sets[0], center, extents ),
		LanesRejectingCenterExtents( frustum.m_Sets[1], center, extents ) );
	return !IsAnyLaneSetSIMD( rejected );
}

// The plane through the images of three unit-cube points.
Plane PlaneThroughImages( const Matrix4x4 &m, const Vector &a, const Vector &b, const Vector &c )
{
	Vector p0, p1, p2, n;
	Matrix4x4TransformPointProjective( m, a, p0 );
	Matrix4x4TransformPointProjective( m, b, p1 );
	Matrix4x4TransformPointProjective( m, c, p2 );
	// The order of a, b and c decides which way the normal points; swapping b and c turns the
	// plane round. The three images must not lie on one line, because the cross product is then
	// zero and has no direction.
	CrossProduct( p1 - p0, p2 - p0, n );
	VectorNormalize( n );
	return { n, DotProduct( n, p0 ) };
}

// Planes 0-5 of a, tried against the corners of the other frustum.
bool PlanesSeparate( const SIMDFrustum &a, const Vector corners[8] )
{
	Plane planes[6];
	a.GetPlanes( planes );
	for ( const Plane &p : planes )
	{
		// A corner exactly on the plane does not count as inside, so volumes that only touch are
		// separated, unlike in the box tests. A zero plane gives 0 for every corner and would
		// separate anything, so slots 0-5 must all hold real planes.
		bool anyInside = false;
		for ( int i = 0; i < 8 && !anyInside; ++i )
			anyInside = DotProduct( p.normal, corners[i] ) - p.dist > 0.0f;
		if ( !anyInside )
			return true;
	}
	return false;
}
} // namespace

void GeneratePerspectiveFrustumPlanes( const Vector &origin, const Vector &forward, const Vector &side,
	const Vector &up, Plane out[6], float zNear, float zFar, float fovX, float aspect )
{
	// t and u are the half widths of the volume at distance 1. A point at s along forward and a
	// along side gives s * t - a against forward * t - side, so that plane keeps a <= s * t. This
	// relies on forward, side and up being unit length and at right angles. With fovX 90 and
	// aspect 2, t is 1 and u is 0.5.
	float t = K_tanf( ( fovX * 0.5f ) * kDegreesToRadians );
	float u = t / aspect;
	NearFarPlanes( origin, forward, out, zNear, zFar );
	out[1] = SidePlane( forward * t - side, origin );
	out[0] = SidePlane( forward * t + side, origin );
	out[3] = SidePlane( forward * u + up, origin );
	out[2] = SidePlane( forward * u - up, origin );
}

void GeneratePerspectiveFrustumPlanesFovXY( const Vector &origin, const Vector &forward, const Vector &side,
	const Vector &up, Plane out[6], float zNear, float zFar, float fovX, float fovY )
{
	float tx = K_tanf( ( fovX * 0.5f ) * kDegreesToRadians );
	float ty = K_tanf( ( 0.5f * fovY ) * kDegreesToRadians );
	NearFarPlanes( origin, forward, out, zNear, zFar );
	// Here plane 1 keeps side >= -s * tx and plane 0 keeps side <= s * tx. Given a right vector,
	// slot 0 is therefore still the right-hand limit, as it is in the other form given a left
	// vector.
	out[1] = SidePlane( forward * tx + side, origin );
	out[0] = SidePlane( forward * tx - side, origin );
	out[3] = SidePlane( forward * ty + up, origin );
	out[2] = SidePlane( forward * ty - up, origin );
}

void GenerateOrthoFrustumPlanes( const Vector &origin, const Vector &forward, const Vector &side, const Vector &up,
	Plane out[6], float a, float b, float c, float d, float zNear, float zFar )
{
	NearFarPlanes( origin, forward, out, zNear, zFar );
	float os = DotProduct( origin, side ), ou = DotProduct( origin, up );
	// Limits are shifted by the origin's own coordinate on each axis, since the planes are tested
	// against world points. With a left-pointing side, a = -10 and b = 20, plane 0 keeps left >=
	// -20 (right <= 20) and plane 1 keeps left <= 10 (right >= -10).
	out[0] = { side, os - b };
	out[1] = { -side, a - os };
	out[3] = { up, c + ou };
	out[2] = { -up, -d - ou };
}

void ExtractFrustumPlanesFromMatrix( const Matrix4x4 &m, Plane out[6], bool nearIsRow2 )
{
	auto plane = [&]( int row, float sign ) {
		// The plane of R3 + sign Rrow, or of R2 alone when row is -1.
		Vector4D r;
		for ( int j = 0; j < 4; ++j )
			r[j] = row < 0 ? m[2][j] : m[3][j] + sign * m[row][j];
		// A clip condition such as x <= w reads (R3 - R0) . (p, 1) >= 0. Moving the constant term
		// to the other side gives normal . p >= -r.w, hence the sign change.
		return Plane{ { r.x, r.y, r.z }, -r.w };
	};
	out[0] = plane( 0, -1.0f );
	out[1] = plane( 0, 1.0f );
	out[2] = plane( 1, -1.0f );
	out[3] = plane( 1, 1.0f );
	out[4] = nearIsRow2 ? plane( -1, 0.0f ) : plane( 2, 1.0f );
	out[5] = plane( 2, -1.0f );
	for ( int i = 0; i < 6; ++i )
	{
		float lenSqr = VectorLengthSqr( out[i].normal );
		// Guards the division for planes with almost no normal. With R2 = (0, 0, 1, -1) and R3 =
		// (0, 0, 1, 0), a projection without a far limit, the far plane is normal 0 and distance
		// -1; left as it is, it holds every point.
		if ( (double)lenSqr >= 1e-20 )
		{
			float inv = 1.0f / K_sqrtf( lenSqr );
			out[i].normal = out[i].normal * inv;
			// The distance is scaled with the normal, otherwise the plane would move.
			out[i].dist *= inv;
		}
	}
}

// Must follow every change to the normals. With stale masks the box test picks the wrong corner,
// and with stale absolute rows the centre form adds the wrong reach. m_Dist has no derived row.
void SIMDPlaneSet::UpdateMasks()
{
	m_NegativeX = CmpLtSIMD( m_NormalX, g_SimdZero );
	m_NegativeY = CmpLtSIMD( m_NormalY, g_SimdZero );
	m_NegativeZ = CmpLtSIMD( m_NormalZ, g_SimdZero );
	m_AbsNormalX = AndSIMD( m_NormalX, g_SimdAbsMask );
	m_AbsNormalY = AndSIMD( m_NormalY, g_SimdAbsMask );
	m_AbsNormalZ = AndSIMD( m_NormalZ, g_SimdAbsMask );
}

void SIMDPlaneSet::GetPlane( int i, Vector &normal, float &dist ) const
{
	normal = { SubFloat( m_NormalX, i ), SubFloat( m_NormalY, i ), SubFloat( m_NormalZ, i ) };
	dist = SubFloat( m_Dist, i );
}

void SIMDPlaneSet::SetPlane( int i, const Vector &normal, float dist )
{
	SubFloatRef( m_NormalX, i ) = normal.x;
	SubFloatRef( m_NormalY, i ) = normal.y;
	SubFloatRef( m_NormalZ, i ) = normal.z;
	SubFloatRef( m_Dist, i ) = dist;
	UpdateMasks();
}

void SIMDPlaneSet::SetPlanes( const Plane ( &planes )[4] )
{
	for ( int i = 0; i < 4; ++i )
	{
		SubFloatRef( m_NormalX, i ) = planes[i].normal.x;
		SubFloatRef( m_NormalY, i ) = planes[i].normal.y;
		SubFloatRef( m_NormalZ, i ) = planes[i].normal.z;
		SubFloatRef( m_Dist, i ) = planes[i].dist;
	}
	// Once after all four lanes, where four SetPlane calls would recompute the rows four times.
	UpdateMasks();
}

void SIMDPlaneSet::SetPlanes( const Plane ( &planes )[2] )
{
	// Zeroing the spare lanes also removes planes left from earlier use, which would go on
	// rejecting boxes.
	const Plane four[4] = { planes[0], planes[1], { { 0, 0, 0 }, 0 }, { { 0, 0, 0 }, 0 } };
	SetPlanes( four );
}

void SIMDPlaneSet::GetPlanes( Plane ( &out )[4] ) const
{
	for ( int i = 0; i < 4; ++i )
		GetPlane( i, out[i].normal, out[i].dist );
}

void SIMDPlaneSet::GetPlanes( Plane ( &out )[2] ) const
{
	for ( int i = 0; i < 2; ++i )
		GetPlane( i, out[i].normal, out[i].dist );
}

// A cleared frustum passes every box in the visibility tests, because no lane can satisfy 0 < 0.
void SIMDFrustum::Clear()
{
	for ( SIMDPlaneSet &set : m_Sets )
	{
		set.m_NormalX = set.m_NormalY = set.m_NormalZ = set.m_Dist = g_SimdZero;
		set.UpdateMasks();
	}
}

void SIMDFrustum::SetPlane( int slot, const Vector &normal, float dist )
{
	// Bit 2 of the slot picks the set and the low two bits the lane: slot 6 is lane 2 of the
	// second set. The masks keep the index in bounds, so slot 8 would wrap round to slot 0.
	m_Sets[( slot >> 2 ) & 1].SetPlane( slot & 3, normal, dist );
}

void SIMDFrustum::GetPlane( int slot, Vector &normal, float &dist ) const
{
	m_Sets[( slot >> 2 ) & 1].GetPlane( slot & 3, normal, dist );
}

void SIMDFrustum::SetPlanes( const Plane ( &planes )[6] )
{
	const Plane first[4] = { planes[0], planes[1], planes[2], planes[3] };
	const Plane second[2] = { planes[4], planes[5] };
	m_Sets[0].SetPlanes( first );
	m_Sets[1].SetPlanes( second );
}

void SIMDFrustum::GetPlanes( Plane ( &out )[6] ) const
{
	for ( int i = 0; i < 6; ++i )
		GetPlane( i, out[i].normal, out[i].dist );
}

void SIMDFrustum::BuildPerspective( SIMDFrustum &frustum, const Vector &origin, const Vector &forward,
	const Vector &side, const Vector &up, float zNear, float zFar, float fovX, float aspect )
{
	Plane planes[6];
	GeneratePerspectiveFrustumPlanes( origin, forward, side, up, planes, zNear, zFar, fovX, aspect );
	frustum.SetPlanes( planes );
}

void SIMDFrustum::BuildPerspectiveWithRight( SIMDFrustum &frustum, const Vector &origin, const Vector &forward,
	const Vector &right, const Vector &up, float zNear, float zFar, float fovX, float aspect )
{
	// The generator wants the side vector whose plane 0 is the right-hand limit, which is the left
	// one; passing right unnegated would exchange slots 0 and 1.
	BuildPerspective( frustum, origin, forward, -right, up, zNear, zFar, fovX, aspect );
}

void SIMDFrustum::BuildPerspectiveFromAngles( const Vector &origin, const EulerAngles &angles, SIMDFrustum &frustum,
	float zNear, float zFar, float fovX, float aspect )
{
	Vector forward, left, up;
	EulerAnglesToVectorsLeft( angles, &forward, &left, &up );
	BuildPerspective( frustum, origin, forward, left, up, zNear, zFar, fovX, aspect );
}

void SIMDFrustum::BuildPerspectiveFromAngles( SIMDFrustum &frustum, const Vector &origin, const EulerAngles &angles,
	float zNear, float zFar, float fovX, float aspect )
{
	BuildPerspectiveFromAngles( origin, angles, frustum, zNear, zFar, fovX, aspect );
}

void SIMDFrustum::BuildPerspectiveFromAnglesFovXY( const Vector &origin, const EulerAngles &angles,
	SIMDFrustum &frustum, float zNear, float zFar, float fovX, float aspect )
{
	Vector forward, right, up;
	EulerAnglesToVectors( angles, &forward, &right, &up );
	float fovY = ConvertHorizontalFovToVertical( fovX, aspect );
	Plane planes[6];
	// Takes right as it is, since this generator has planes 0 and 1 the other way round; the slots
	// match those of BuildPerspectiveFromAngles.
	GeneratePerspectiveFrustumPlanesFovXY( origin, forward, right, up, planes, zNear, zFar, fovX, fovY );
	frustum.SetPlanes( planes );
}

void SIMDFrustum::BuildOrtho( SIMDFrustum &frustum, const Vector &origin, const Vector &forward, const Vector &side,
	const Vector &up, float a, float b, float c, float d, float zNear, float zFar )
{
	Plane planes[6];
	GenerateOrthoFrustumPlanes( origin, forward, side, up, planes, a, b, c, d, zNear, zFar );
	frustum.SetPlanes( planes );
}

void SIMDFrustum::BuildOrthoWithRight( SIMDFrustum &frustum, const Vector &origin, const Vector &forward,
	const Vector &right, const Vector &up, float a, float b, float c, float d, float zNear, float zFar )
{
	BuildOrtho( frustum, origin, forward, -right, up, a, b, c, d, zNear, zFar );
}

// Each triple is ordered so that its normal points into the cube: for slot 4 the edges are +x and
// +y, whose cross product is +z, the side where z >= 0. This holds only if m keeps handedness; a
// mirroring m turns the normals outward.
void SIMDFrustum::BuildFromUnitCubeMatrix( const Matrix4x4 &m, SIMDFrustum &frustum )
{
	Plane planes[6];
	planes[4] = PlaneThroughImages( m, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } );
	planes[5] = PlaneThroughImages( m, { 0, 0, 1 }, { 0, 1, 1 }, { 1, 0, 1 } );
	planes[0] = PlaneThroughImages( m, { 1, 0, 0 }, { 1, 1, 1 }, { 1, 1, 0 } );
	planes[1] = PlaneThroughImages( m, { 0, 0, 0 }, { 0, 1, 1 }, { 0, 0, 1 } );
	planes[2] = PlaneThroughImages( m, { 1, 1, 0 }, { 1, 1, 1 }, { 0, 1, 1 } );
	planes[3] = PlaneThroughImages( m, { 1, 0, 0 }, { 0, 0, 1 }, { 1, 0, 1 } );
	frustum.SetPlanes( planes );
}

bool SIMDFrustum::IsBoxVisible( const SIMDFrustum &frustum, const Vector4D &mins, const Vector4D &maxs )
{
	return BoxVisible( frustum, LoadUnalignedSIMD( &mins.x ), LoadUnalignedSIMD( &maxs.x ) );
}

bool SIMDFrustum::IsBoxVisible( const SIMDFrustum &frustum, const SIMDFloat4 &mins, const SIMDFloat4 &maxs )
{
	return BoxVisible( frustum, mins, maxs );
}

bool SIMDFrustum::IsBoxVisibleCenterExtents( const SIMDFrustum &frustum, const Vector4D &center,
	const Vector4D &halfExtents )
{
	return BoxVisibleCenterExtents( frustum, LoadUnalignedSIMD( &center.x ), LoadUnalignedSIMD( &halfExtents.x ) );
}

bool SIMDFrustum::IsBoxVisibleCenterExtents( const SIMDFrustum &frustum, const SIMDFloat4 &center,
	const SIMDFloat4 &halfExtents )
{
	return BoxVisibleCenterExtents( frustum, center, halfExtents );
}

bool SIMDFrustum::IsBoxInside( const SIMDFrustum &frustum, const Vector &mins, const Vector &maxs )
{
	Vector corners[8];
	GetBoxCorners( mins, maxs, corners );
	// Goes over all eight slots, so a plane put in slot 6 or 7 with SetPlane counts here, as it
	// does in the visibility tests, while the corner and overlap functions look at slots 0-5 only.
	for ( int slot = 0; slot < 8; ++slot )
	{
		Vector normal;
		float dist;
		frustum.GetPlane( slot, normal, dist );
		for ( const Vector &c : corners )
			if ( DotProduct( normal, c ) < dist )
				return false;
	}
	return true;
}

bool SIMDFrustum::ComputeCorners( const SIMDFrustum &frustum, Vector out[8] )
{
	Plane p[6];
	frustum.GetPlanes( p );
	// Corner i: near (bit 2 clear) or far plane, plane 1 or 0 (bit 0), plane 3 or 2 (bit 1).
	for ( int i = 0; i < 8; ++i )
	{
		// Three bits choose one plane from each opposing pair. Corner 5 (binary 101) is where
		// planes 5, 0 and 3 meet: far, right and bottom for a frustum built with a left side
		// vector.
		const Plane &depth = ( i & 4 ) ? p[5] : p[4];
		const Plane &across = ( i & 1 ) ? p[0] : p[1];
		const Plane &vertical = ( i & 2 ) ? p[2] : p[3];
		if ( !IntersectThreePlanes( depth, across, vertical, out[i] ) )
			return false;
	}
	return true;
}

bool SIMDFrustum::IntersectsWithCorners( const SIMDFrustum &a, const SIMDFrustum &b, const Vector cornersA[8],
	const Vector cornersB[8] )
{
	// Both directions are needed, as a separating plane may belong to either volume. Each plane
	// set is tried against the other volume's corners, so the corner arrays must be passed in the
	// order of their frusta.
	return !PlanesSeparate( a, cornersB ) && !PlanesSeparate( b, cornersA );
}

bool SIMDFrustum::IntersectsWithCorners( const SIMDFrustum &a, const SIMDFrustum &b )
{
	Vector cornersA[8], cornersB[8];
	if ( !ComputeCorners( a, cornersA ) || !ComputeCorners( b, cornersB ) )
		return true;
	return IntersectsWithCorners( a, b, cornersA, cornersB );
}

void ComputeProjectedUnitCubeBounds( const Matrix4x4 &m, Vector &mins, Vector &maxs )
{
	Vector corners[8];
	GetBoxCorners( { 0, 0, 0 }, { 1, 1, 1 }, corners );
	// The bounds start empty so that the first corner sets them. Eight corners are enough only
	// while w keeps one sign over the cube; the image is then the convex hull of the corner
	// images.
	ClearBounds( mins, maxs );
	for ( const Vector &c : corners )
	{
		Vector p;
		Matrix4x4TransformPointProjective( m, c, p );
		AddPointToBounds( p, mins, maxs );
	}
}

bool ComputeProjectedUnitCubeBoundsInverted( const Matrix4x4 &m, Vector &mins, Vector &maxs )
{
	Matrix4x4 inverse;
	if ( !Matrix4x4Inverse( m, inverse ) )
	{
		ClearBounds( mins, maxs );
		return false;
	}
	// When m takes world space to the unit cube, its inverse takes the cube back, so these are the
	// world bounds of the view volume.
	ComputeProjectedUnitCubeBounds( inverse, mins, maxs );
	return true;
}

void ComputeFrustumBoundingSphere( const Matrix4x4 &m, Vector &center, float &radius )
{
	Vector N, F, C, D;
	Matrix4x4TransformPointProjective( m, { 0.5f, 0.5f, 0.0f }, N );
	Matrix4x4TransformPointProjective( m, { 0.5f, 0.5f, 1.0f }, F );
	Matrix4x4TransformPointProjective( m, { 0.0f, 0.0f, 0.0f }, C );
	Matrix4x4TransformPointProjective( m, { 0.0f, 0.0f, 1.0f }, D );
	Vector axis = F - N;
	float L = VectorLength( axis );
	float rNearSqr = VectorLengthSqr( N - C );
	float rFarSqr = VectorLengthSqr( F - D );
	// Places the centre at x along the axis so that both rims are equally far: x^2 + rNearSqr = (L
	// - x)^2 + rFarSqr, solved for x. With L = 4, rNearSqr = 1 and rFarSqr = 9, x is 24 / 8 = 3
	// and both sides are 10. It assumes each end's corner offset is at right angles to the axis,
	// as in a symmetric frustum, and that N and F differ, because L is a divisor. x is not
	// clamped, so for a wide, short volume the centre lies beyond the far plane.
	float x = ( L * L + rFarSqr - rNearSqr ) / ( L + L );
	center = N + axis * ( x / L );
	radius = K_sqrtf( x * x + rNearSqr );
}

bool ComputeFrustumBoundingSphereInverted( const Matrix4x4 &m, Vector &center, float &radius )
{
	Matrix4x4 inverse;
	if ( !Matrix4x4Inverse( m, inverse ) )
	{
		center = { 0, 0, 0 };
		radius = 0.0f;
		return false;
	}
	ComputeFrustumBoundingSphere( inverse, center, radius );
	return true;
}
