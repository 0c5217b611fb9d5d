// Closed-form solvers: the roots of a quadratic, and the parabola (or reciprocal parabola) through three points,
// one of them bent towards the straight line until it stays monotonic. Results go through the output pointers;
// each answers 1 on success and 0 on failure, leaving the outputs untouched when it fails at once.
#pragma once

// a x^2 + b x + c = 0. With a = 0 the linear root (both outputs); with a = b = 0 success only for c = 0 (both
// roots 0). Fails for a negative discriminant. root1 = (sqrt(disc) - b) / 2a, root2 = (-b - sqrt(disc)) / 2a.
int SolveQuadratic( float *pRoot1, float *pRoot2, float a, float b, float c );
// y = a x^2 + b x + c through the three points; fails when two x are equal.
int SolveInverseQuadratic( float *pA, float *pB, float *pC, float x1, float y1, float x2, float y2, float x3,
	float y3 );
// The points are sorted by x; the middle one is moved towards the line through the outer two, in steps of 5%
// for at most 20 rounds, until the fit's slope at x = 1 (2a + b) has the sign of strictly rising or strictly
// falling data. Other data take the plain fit. The outputs hold the last fit.
int SolveInverseQuadraticMonotonic( float *pA, float *pB, float *pC, float x1, float y1, float x2, float y2,
	float x3, float y3 );
// 1 / y = a x^2 + b x + c through the three points; fails when two x are equal or a y is 0.
int SolveInverseReciprocalQuadratic( float *pA, float *pB, float *pC, float x1, float y1, float x2, float y2,
	float x3, float y3 );
