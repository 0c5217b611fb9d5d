// View volumes: six inward-facing planes from a camera or a projection matrix, a four-lane form that tests an
// axis-aligned box against four planes at a time, a frustum's corners, the overlap of two frusta, and the box
// and sphere around the volume a matrix maps from the unit cube. A point is inside when normal . p >= dist for
// every plane.
//
// Plane order of a six-plane frustum: 0 and 1 the side planes across the side vector, 2 and 3 those across the
// up vector, 4 near, 5 far. Corner i of a box takes the maximum x for bit 2 of i, y for bit 1, z for bit 0.
// Angles are in degrees; aspect is width / height.
#pragma once

#include "math/mathtypes.h"
#include "math/simdfloat4.h"

// fovX is the full angle across the side vector. At distance s along forward the volume keeps
// |side coordinate| <= s tan(fovX / 2) and |up coordinate| <= s tan(fovX / 2) / aspect.
void GeneratePerspectiveFrustumPlanes( const Vector &origin, const Vector &forward, const Vector &side,
	const Vector &up, Plane out[6], float zNear, float zFar, float fovX, float aspect );
// Two full angles. Planes 0 and 1 are exchanged against the form above: with the opposite side vector the two
// agree.
void GeneratePerspectiveFrustumPlanesFovXY( const Vector &origin, const Vector &forward, const Vector &side,
	const Vector &up, Plane out[6], float zNear, float zFar, float fovX, float fovY );
// The box -b <= side . (p - origin) <= -a, c <= up . (p - origin) <= d, zNear <= forward . (p - origin) <= zFar;
// with a left-pointing side vector, a and b are the minimum and maximum along the right axis.
void GenerateOrthoFrustumPlanes( const Vector &origin, const Vector &forward, const Vector &side, const Vector &up,
	Plane out[6], float a, float b, float c, float d, float zNear, float zFar );
// From a view-projection matrix (M v): with rows R0..R3, planes R3 - R0, R3 + R0, R3 - R1, R3 + R1, then near R2
// (clip depth from 0, nearIsRow2) or R3 + R2 (clip depth from -w), and far R3 - R2. Each plane with a normal of
// squared length at least 1e-20 is normalised.
void ExtractFrustumPlanesFromMatrix( const Matrix4x4 &m, Plane out[6], bool nearIsRow2 );

// Four planes as rows of lanes (lane i = plane i): normal x, y, z and dist, then the derived rows: the lanes of
// each normal component that are negative (all bits; -0.0 is not negative) and the absolute components.
struct alignas( 16 ) SIMDPlaneSet
{
	SIMDFloat4 m_NormalX, m_NormalY, m_NormalZ, m_Dist;
	SIMDFloat4 m_NegativeX, m_NegativeY, m_NegativeZ;
	SIMDFloat4 m_AbsNormalX, m_AbsNormalY, m_AbsNormalZ;

	// Recomputes the derived rows from the first four.
	void UpdateMasks();
	// i in 0..3.
	void GetPlane( int i, Vector &normal, float &dist ) const;
	void SetPlane( int i, const Vector &normal, float dist );
	void SetPlanes( const Plane ( &planes )[4] );
	// Lanes 0 and 1; lanes 2 and 3 become zero planes.
	void SetPlanes( const Plane ( &planes )[2] );
	void GetPlanes( Plane ( &out )[4] ) const;
	void GetPlanes( Plane ( &out )[2] ) const;
};

// Eight plane slots, 0-3 in the first set and 4-7 in the second. A six-plane frustum uses slots 0-5 and keeps
// zero planes in 6 and 7, which reject nothing.
struct alignas( 16 ) SIMDFrustum
{
	SIMDPlaneSet m_Sets[2];

	// Every slot a zero plane.
	void Clear();
	// slot 0..7.
	void SetPlane( int slot, const Vector &normal, float dist );
	void GetPlane( int slot, Vector &normal, float &dist ) const;
	void SetPlanes( const Plane ( &planes )[6] );
	void GetPlanes( Plane ( &out )[6] ) const;

	static void BuildPerspective( SIMDFrustum &frustum, const Vector &origin, const Vector &forward,
		const Vector &side, const Vector &up, float zNear, float zFar, float fovX, float aspect );
	// The same with the opposite side vector, negated before use.
	static void BuildPerspectiveWithRight( SIMDFrustum &frustum, const Vector &origin, const Vector &forward,
		const Vector &right, const Vector &up, float zNear, float zFar, float fovX, float aspect );
	// The basis of EulerAnglesToVectorsLeft, its left vector as the side vector; two argument orders.
	static void BuildPerspectiveFromAngles( const Vector &origin, const EulerAngles &angles, SIMDFrustum &frustum,
		float zNear, float zFar, float fovX, float aspect );
	static void BuildPerspectiveFromAngles( SIMDFrustum &frustum, const Vector &origin, const EulerAngles &angles,
		float zNear, float zFar, float fovX, float aspect );
	// The basis of EulerAnglesToVectors with the right vector as the side vector, and the vertical angle from
	// ConvertHorizontalFovToVertical (which reads fovX outside [1, 179] as 90).
	static void BuildPerspectiveFromAnglesFovXY( const Vector &origin, const EulerAngles &angles,
		SIMDFrustum &frustum, float zNear, float zFar, float fovX, float aspect );
	static void BuildOrtho( SIMDFrustum &frustum, const Vector &origin, const Vector &forward, const Vector &side,
		const Vector &up, float a, float b, float c, float d, float zNear, float zFar );
	static void BuildOrthoWithRight( SIMDFrustum &frustum, const Vector &origin, const Vector &forward,
		const Vector &right, const Vector &up, float a, float b, float c, float d, float zNear, float zFar );
	// m maps the unit cube [0,1]^3 (dividing by w) onto the view volume: slot 0 is the image of x <= 1, 1 of
	// x >= 0, 2 of y <= 1, 3 of y >= 0, 4 of z >= 0 and 5 of z <= 1.
	static void BuildFromUnitCubeMatrix( const Matrix4x4 &m, SIMDFrustum &frustum );

	// False when the box lies wholly on the outer side of some slot's plane. The fourth lane of mins and maxs
	// is ignored. The Vector4D form takes unaligned values, the SIMDFloat4 form 16-byte aligned ones.
	static bool IsBoxVisible( const SIMDFrustum &frustum, const Vector4D &mins, const Vector4D &maxs );
	static bool IsBoxVisible( const SIMDFrustum &frustum, const SIMDFloat4 &mins, const SIMDFloat4 &maxs );
	// The same for a box given by its centre and half extents.
	static bool IsBoxVisibleCenterExtents( const SIMDFrustum &frustum, const Vector4D &center,
		const Vector4D &halfExtents );
	static bool IsBoxVisibleCenterExtents( const SIMDFrustum &frustum, const SIMDFloat4 &center,
		const SIMDFloat4 &halfExtents );
	// True when every corner of the box lies on the inner side (normal . p >= dist, the plane itself included)
	// of every slot; the zero planes of unused slots hold every point.
	static bool IsBoxInside( const SIMDFrustum &frustum, const Vector &mins, const Vector &maxs );

	// Corners 0-3 on the near plane and 4-7 on the far plane, the even ones on plane 1 and the odd ones on plane
	// 0, 0, 1, 4, 5 on plane 3. False at the first corner whose three planes do not meet in a point; the
	// corners from there on are not written.
	static bool ComputeCorners( const SIMDFrustum &frustum, Vector out[8] );
	// False when one of the frusta's six planes has every corner of the other on or outside it. Only those
	// planes are tried as separators, so some disjoint frusta answer true.
	static bool IntersectsWithCorners( const SIMDFrustum &a, const SIMDFrustum &b, const Vector cornersA[8],
		const Vector cornersB[8] );
	// The same with the corners computed here. A frustum whose corners cannot be computed may overlap
	// anything: the answer is then true.
	static bool IntersectsWithCorners( const SIMDFrustum &a, const SIMDFrustum &b );
};

// The bounds of the unit cube's eight corners mapped through m (dividing by w).
void ComputeProjectedUnitCubeBounds( const Matrix4x4 &m, Vector &mins, Vector &maxs );
// The same through the inverse of m. For a singular m: cleared bounds (ClearBounds) and false.
bool ComputeProjectedUnitCubeBoundsInverted( const Matrix4x4 &m, Vector &mins, Vector &maxs );
// A sphere through the images of (0, 0, 0) and (0, 0, 1), centred on the axis from the image of (0.5, 0.5, 0)
// to that of (0.5, 0.5, 1).
void ComputeFrustumBoundingSphere( const Matrix4x4 &m, Vector &center, float &radius );
// The same through the inverse of m. For a singular m: centre 0, radius 0 and false.
bool ComputeFrustumBoundingSphereInverted( const Matrix4x4 &m, Vector &center, float &radius );

static_assert( sizeof( SIMDPlaneSet ) == 10 * 16 && sizeof( SIMDFrustum ) == 2 * sizeof( SIMDPlaneSet ) );
