// Random geometric samples from a uniform float generator: unit vectors, points in the unit ball and disk, and
// rotations as quaternions. The forms without a source draw from the shared generator of kstdlib (RandomFloat)
// and share its thread-safety; the forms with an IRandomSource draw from the caller's own stream, in the same
// order. Beside them: measurements of the quaternion-matrix round trip on random rotations, and exercise
// routines whose only lasting effect is on the shared generator.
#pragma once

#include <cstdint>

#include "math/mathtypes.h"
#include "plin0/reservedslots.h"

class IRandomSource
{
public:
	KANVA_RESERVED_SLOTS( 0, 1 )
	// A uniform value between flMin and flMax. The samplers call nothing else on the source.
	virtual float RandomFloat( float flMin, float flMax ) = 0;

protected:
	~IRandomSource() = default;
};

// UniformUnitSphereSample of two draws in [0, 1].
Vector RandomUnitVector();
Vector RandomUnitVector( IRandomSource &source );
// A radius u^(1/3) from one draw, then the two draws of a unit direction; answers the radius.
float RandomPointInUnitBall( Vector &out );
Vector RandomPointInUnitBall();
Vector RandomPointInUnitBall( IRandomSource &source );
// A radius sqrt(u1) and an angle 2 pi u2; answers the radius.
float RandomPointInUnitDisk( Vector2D &out );
// A unit quaternion in hyperspherical coordinates from four draws: angles in [0, 2 pi), the arc cosine of
// [-1, 1], [0, pi] and the arc cosine of [0, 1]. Not the uniform distribution over rotations.
Quaternion RandomQuaternion();
Quaternion RandomQuaternion( IRandomSource &source );

// The mean squared difference between n random quaternions and their round trip through a matrix
// (MatrixToQuaternion, or MatrixToQuaternionBySign), each aligned with the original; 0/0 (NaN) for n = 0.
float QuaternionRoundTripError( uint32_t n );
float QuaternionRoundTripErrorBySign( uint32_t n );

// Reseeds the shared generator with 1, then rotates 3,000,000 random unit vectors onto others through
// QuaternionBetweenVectors and a matrix.
void ExerciseRandomVectorRotations();
// 300,000 logarithm-style scaled axes of random quaternions.
void ExerciseRandomQuaternionLogs();
// The forward vector and basis of 100,000 random quaternions.
void ExerciseRandomQuaternionBases();
