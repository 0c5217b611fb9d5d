/*
 * Builds projection matrices for column vectors and converts between horizontal and vertical
 * fields of view. Both perspective builders take the near-plane size from NearPlaneSize, clear the
 * matrix and finish in SetPerspectiveDepth, so they share one depth mapping. The builders divide
 * by near minus far and by the extents of the view, so none of these may be zero.
 */
#include "math/projection.h"

#include <cmath>
#include <cstring>

#include "plin0/kmath.h"
#include "math/matrix4x4.h"
#include "math/matrixbuilders.h"

namespace
{
void Zero( Matrix4x4 &m )
{
	memset( &m, 0, sizeof( m ) );
}

// The near-plane width and height of a horizontal field of view; the height stays in double.
void NearPlaneSize( double fovX, double aspect, double twoNear, float &width, double &height )
{
	float t = K_tanf( (float)( fovX * M_PI / 360.0 ) );
	width = (float)( t * twoNear );
	height = width / aspect;
}

// Here w = -z. With near 1 and far 3 both elements of row 2 are -1.5: z = -1 gives 0, and z = -3
// gives 4.5 - 1.5 = 3, which divided by w = 3 is 1.
void SetPerspectiveDepth( Matrix4x4 &out, double zNear, double zFar )
{
	out[2][2] = (float)( zFar / ( zNear - zFar ) );
	out[2][3] = (float)( zNear * zFar / ( zNear - zFar ) );
	out[3][2] = -1.0f;
	out[3][3] = 0.0f;
}
} // namespace

void Matrix4x4OrthoRH( Matrix4x4 &out, double x0, double y0, double x1, double y1, double zNear, double zFar )
{
	Zero( out );
	out[0][0] = (float)( 2.0 / ( x1 - x0 ) );
	out[0][3] = (float)( ( x0 + x1 ) / ( x0 - x1 ) );
	out[1][1] = (float)( 2.0 / ( y1 - y0 ) );
	out[1][3] = (float)( ( y1 + y0 ) / ( y0 - y1 ) );
	out[2][2] = (float)( 1.0 / ( zNear - zFar ) );
	out[2][3] = (float)( zNear / ( zNear - zFar ) );
	out[3][3] = 1.0f;
}

void Matrix4x4OrthoLH( Matrix4x4 &out, double x0, double y0, double x1, double y1, double zNear, double zFar )
{
	Matrix4x4OrthoRH( out, x0, y0, x1, y1, zNear, zFar );
	// Only the sign of z changes; the offset already set still brings z = zNear to 0.
	out[2][2] = (float)( 1.0 / ( zFar - zNear ) );
}

void Matrix4x4PerspectiveRH( Matrix4x4 &out, double fovX, double aspect, double zNear, double zFar )
{
	double twoNear = zNear + zNear;
	float width;
	double height;
	NearPlaneSize( fovX, aspect, twoNear, width, height );
	Zero( out );
	out[0][0] = (float)( twoNear / width );
	out[1][1] = (float)( twoNear / (float)height );
	SetPerspectiveDepth( out, zNear, zFar );
}

void Matrix4x4PerspectiveSubRectRH( Matrix4x4 &out, double fovX, double aspect, double zNear, double zFar,
	double y0Fraction, double y1Fraction, double x0Fraction, double x1Fraction )
{
	double twoNear = zNear + zNear;
	float width;
	double height;
	NearPlaneSize( fovX, aspect, twoNear, width, height );
	float hw = (float)( width * 0.5 );
	float hh = (float)( (float)height * 0.5 );
	// Fraction 0 gives -h, 0.5 gives 0 and 1 gives h.
	auto between = []( double f, float h ) { return (float)( ( 1.0 - f ) * -(double)h + f * (double)h ); };
	float x0 = between( x0Fraction, hw ), x1 = between( x1Fraction, hw );
	float y0 = between( y0Fraction, hh ), y1 = between( y1Fraction, hh );
	Zero( out );
	out[0][0] = (float)( twoNear / ( x1 - x0 ) );
	out[1][1] = (float)( twoNear / ( y1 - y0 ) );
	// The off-centre terms sit in column 2 because w is -z, so they become a constant shift after
	// the divide. For the right half, x0 = 0 and x1 = hw: the x scale doubles and this term is 1.
	out[0][2] = ( x1 + x0 ) / ( x1 - x0 );
	out[1][2] = ( y0 + y1 ) / ( y1 - y0 );
	SetPerspectiveDepth( out, zNear, zFar );
}

void Matrix4x4TextureProjection( Matrix4x4 &out, float fovX, float fovY, float zNear, float zFar )
{
	double tx = K_tan( (double)fovX * 0.017453292519943295 * 0.5 );
	double ty = K_tan( (double)fovY * 0.017453292519943295 * 0.5 );
	float twoNear = zNear + zNear;
	float width = (float)( tx * twoNear );
	float height = (float)( ty * twoNear );

	Matrix4x4 projection;
	Zero( projection );
	projection[0][0] = twoNear / width;
	projection[1][1] = twoNear / height;
	projection[2][2] = -zFar / ( zNear - zFar );
	projection[2][3] = zNear * zFar / ( zNear - zFar );
	projection[3][2] = 1.0f;

	// Clip x and y in [-w, w] become texture coordinates in [0, w], both axes turned round.
	Matrix4x4 flip, shift, halve;
	Matrix4x4Scale( flip, -1.0f, -1.0f, 1.0f );
	Matrix4x4Translation( shift, 1.0f, 1.0f, 0.0f );
	Matrix4x4Scale( halve, 0.5f, 0.5f, 1.0f );
	Matrix4x4Multiply( flip, projection, out );
	// out is operand and result at once, so this relies on Matrix4x4Multiply allowing the overlap.
	// The order matters: x = w becomes -w, then 0, then 0.
	Matrix4x4Multiply( shift, out, out );
	Matrix4x4Multiply( halve, out, out );
}

// 90 degrees at aspect 4/3 gives atan(0.75) = 36.87 degrees, doubled to 73.74.
float ConvertHorizontalFovToVertical( float fovX, float aspect )
{
	float half;
	if ( fovX < 1.0f || fovX > 179.0f )
		half = 0.7853982f;
	else
		half = ( fovX * 0.017453292f ) * 0.5f;
	return 2.0f * ( K_atanf( K_tanf( half ) / aspect ) * 57.295776f );
}

// There is no range substitution here, so this undoes the function above only for angles it did
// not replace.
float ConvertVerticalFovToHorizontal( float fovY, float aspect )
{
	return 2.0f * ( K_atanf( K_tanf( ( fovY * 0.017453292f ) * 0.5f ) * aspect ) * 57.295776f );
}
