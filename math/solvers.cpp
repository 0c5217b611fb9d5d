/*
 * Solves quadratics and fits parabolas through three points in closed form. Both direct fits
 * divide by a determinant built from the x differences, whose exact zero is the failure test; the
 * monotonic fit sorts its points and repeats the plain fit with a bent middle value.
 */
#include "math/solvers.h"

#include <utility>

#include "plin0/kmath.h"

int SolveQuadratic( float *pRoot1, float *pRoot2, float a, float b, float c )
{
	if ( a == 0.0f )
	{
		if ( b == 0.0f )
		{
			if ( c != 0.0f )
				return 0;
			*pRoot1 = *pRoot2 = 0.0f;
			return 1;
		}
		*pRoot1 = *pRoot2 = -c / b;
		return 1;
	}
	float disc = b * b - 4.0f * a * c;
	if ( disc < 0.0f )
		return 0;
	float s = K_sqrtf( disc );
	*pRoot1 = ( s - b ) / ( 2.0f * a );
	*pRoot2 = ( -b - s ) / ( 2.0f * a );
	return 1;
}

int SolveInverseQuadratic( float *pA, float *pB, float *pC, float x1, float y1, float x2, float y2, float x3,
	float y3 )
{
	// The points (0, 0), (1, 1), (2, 4) give det = -1 * -2 * -1 = -2 and a numerator of -2 for a,
	// so a = 1.
	float det = ( x1 - x2 ) * ( x1 - x3 ) * ( x2 - x3 );
	if ( det == 0.0f )
		return 0;
	*pA = ( ( y2 - y1 ) * x3 + ( y1 - y3 ) * x2 + ( y3 - y2 ) * x1 ) / det;
	*pB = ( ( y1 - y2 ) * ( x3 * x3 ) + ( y2 - y3 ) * ( x1 * x1 ) + ( y3 - y1 ) * ( x2 * x2 ) ) / det;
	*pC = ( x1 * x3 * ( x3 - x1 ) * y2 + ( x3 * y1 - x1 * y3 ) * ( x2 * x2 ) +
			  ( y3 * ( x1 * x1 ) - y1 * ( x3 * x3 ) ) * x2 ) /
		  det;
	return 1;
}

int SolveInverseQuadraticMonotonic( float *pA, float *pB, float *pC, float x1, float y1, float x2, float y2,
	float x3, float y3 )
{
	auto order = []( float &xa, float &ya, float &xb, float &yb ) {
		if ( xa > xb )
		{
			std::swap( xa, xb );
			std::swap( ya, yb );
		}
	};
	order( x1, y1, x2, y2 );
	order( x2, y2, x3, y3 );
	// The second exchange can bring the smallest x into the middle, so the first pair is compared
	// again: 3, 2, 1 becomes 2, 3, 1, then 2, 1, 3, then 1, 2, 3.
	order( x1, y1, x2, y2 );

	const float y2Line = ( x2 - x1 ) * ( y3 - y1 ) / ( x3 - x1 ) + y1;
	const bool rising = y1 < y2 && y2 < y3;
	const bool falling = y1 > y2 && y2 > y3;
	int result = 0;
	double f = 0.0;
	// The first round has f = 0, the plain fit. For (0, 0), (0.5, 0.9), (1, 1) its slope is -0.6;
	// at f = 0.4 the middle value is 0.74 and the slope 0.04, which ends the loop.
	for ( int round = 0; round < 20; ++round, f += 0.05 )
	{
		float y2Bent = (float)( f * y2Line + ( 1.0 - f ) * y2 );
		result = SolveInverseQuadratic( pA, pB, pC, x1, y1, x2, y2Bent, x3, y3 );
		if ( !result )
			break;
		// The slope is taken at x = 1, whatever the range of the points.
		double slope = 2.0 * *pA + *pB;
		if ( rising ? slope >= 0.0 : falling ? slope <= 0.0 : true )
			break;
	}
	return result;
}

int SolveInverseReciprocalQuadratic( float *pA, float *pB, float *pC, float x1, float y1, float x2, float y2,
	float x3, float y3 )
{
	// This is the plain fit of 1 / y with numerators and determinant multiplied by y1 y2 y3, so no
	// reciprocal is formed.
	float det = ( x1 - x2 ) * ( x1 - x3 ) * ( x2 - x3 ) * y1 * y2 * y3;
	if ( det == 0.0f )
		return 0;
	*pA = ( x1 * y1 * ( y2 - y3 ) + x2 * y2 * ( y3 - y1 ) + x3 * y3 * ( y1 - y2 ) ) / det;
	*pB = ( ( x2 * x2 ) * y2 * ( y1 - y3 ) + ( x3 * x3 ) * y3 * ( y2 - y1 ) + ( x1 * x1 ) * y1 * ( y3 - y2 ) ) / det;
	*pC = ( x2 * ( x2 - x3 ) * x3 * y2 * y3 + ( x2 * y2 - x3 * y3 ) * ( x1 * x1 ) * y1 +
			  ( ( x3 * x3 ) * y1 * y3 - ( x2 * x2 ) * y1 * y2 ) * x1 ) /
		  det;
	return 1;
}
