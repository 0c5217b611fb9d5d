// Euler angles: directions, matrices and back, and the scalar angle helpers.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "math/eulerangles.h"
#include "mathtest_reference.h"
#include "math/matrix3x4.h"
#include "math/vectormath.h"

using namespace mathtest;

namespace
{
// The angular distance in degrees, whatever the wrap.
double AngleDistance( double a, double b )
{
	// fmod keeps the sign of the difference, so d lies between -360 and 360 and one correction
	// brings it into -180..180. For 350 and 10, d is 340, then -20, and the distance is 20.
	double d = std::fmod( a - b, 360.0 );
	if ( d > 180 )
		d -= 360;
	if ( d < -180 )
		d += 360;
	return std::fabs( d );
}

// Compares angle by angle, so two different triples that describe the same rotation fail here. Use
// ExpectRotationsNear where the split into angles is not unique.
void ExpectAnglesNear( const EulerAngles &actual, const EulerAngles &expected, double tolerance )
{
	EXPECT_LE( AngleDistance( actual.pitch, expected.pitch ), tolerance ) << actual.pitch << " vs " << expected.pitch;
	EXPECT_LE( AngleDistance( actual.yaw, expected.yaw ), tolerance ) << actual.yaw << " vs " << expected.yaw;
	EXPECT_LE( AngleDistance( actual.roll, expected.roll ), tolerance ) << actual.roll << " vs " << expected.roll;
}

// Only the rotation parts are meant to count: callers also pass matrices whose translations
// differ.
void ExpectRotationsNear( const Matrix3x4 &a, const Matrix3x4 &b, float tolerance )
{
	EXPECT_EQ( MatrixRotationsAreEqual( a, b, tolerance ), 1 );
}

// Pitch stays a degree short of vertical, where yaw and roll can no longer be told apart. Yaw and
// roll stay off the seam at 180, so a test may compare them without wrapping.
EulerAngles RandomAngles( Random &rng )
{
	return { rng.UniformF( -89, 89 ), rng.UniformF( -179, 179 ), rng.UniformF( -179, 179 ) };
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
} // namespace

TEST( EulerAnglesToMatrix, MatchesYawThenPitchThenRoll )
{
	Random rng;
	for ( int i = 0; i < 200; ++i )
	{
		EulerAngles a = RandomAngles( rng );
		Matrix3x4 m;
		EulerAnglesToMatrix( a, m );
		Mat4d expected, actual;
		EulerReference( a.pitch, a.yaw, a.roll, expected );
		ToDouble( m, actual );
		EXPECT_MATRIX_NEAR( actual, expected, 2e-6 );

		// The other forms lay out the same rotation.
		Vector f, l, u, r, rows[3];
		// The matrix columns are forward, left and up, and right is the negated left. The null
		// arguments in the next call check that unwanted outputs can be left out.
		EulerAnglesToVectorsLeft( a, &f, &l, &u );
		EulerAnglesToVectors( a, nullptr, &r, nullptr );
		EulerAnglesToMatrixRows( a, &rows[0], &rows[1], &rows[2] );
		Vector forward;
		EulerAnglesToForward( a, &forward );
		for ( int k = 0; k < 3; ++k )
		{
			// Exact equality on purpose: the forms have to produce the same floats, not merely
			// close ones.
			EXPECT_EQ( forward[k], m[k][0] );
			EXPECT_EQ( f[k], m[k][0] );
			EXPECT_EQ( l[k], m[k][1] );
			EXPECT_EQ( u[k], m[k][2] );
			EXPECT_EQ( r[k], -m[k][1] );
			for ( int c = 0; c < 3; ++c )
				EXPECT_EQ( rows[k][c], m[k][c] );
		}
	}
}

TEST( EulerAnglesToMatrix, NinetyDegreesOfYaw )
{
	// Yaw of 90 takes forward from +x to +y, right from -y to +x and left from +y to -x. The
	// tolerance is needed because 90 degrees in float radians has a cosine of about 4e-8 in size,
	// not 0.
	Vector f, r, u, l;
	EulerAnglesToVectors( { 0, 90, 0 }, &f, &r, &u );
	EXPECT_VECTOR_NEAR( f, Vector( { 0, 1, 0 } ), 1e-7 );
	EXPECT_VECTOR_NEAR( r, Vector( { 1, 0, 0 } ), 1e-7 );
	EXPECT_VECTOR_NEAR( u, Vector( { 0, 0, 1 } ), 1e-7 );
	EulerAnglesToVectorsLeft( { 0, 90, 0 }, nullptr, &l, nullptr );
	EXPECT_VECTOR_NEAR( l, Vector( { -1, 0, 0 } ), 1e-7 );
	// A positive pitch looks down.
	EulerAnglesToForward( { 30, 0, 0 }, &f );
	// The z of forward is -sin( 30 degrees ), that is -0.5.
	EXPECT_LT( f.z, 0 );
	// Passes if the call returns: a null output has to be accepted.
	EulerAnglesToForward( { 0, 0, 0 }, nullptr );
}

TEST( EulerAnglesToMatrix, OriginScaleAndInverseForms )
{
	Random rng;
	for ( int i = 0; i < 50; ++i )
	{
		EulerAngles a = RandomAngles( rng );
		Vector origin = rng.InBox( 20 ), scale = { rng.UniformF( 0.5f, 2 ), rng.UniformF( 0.5f, 2 ), rng.UniformF( 0.5f, 2 ) };
		Matrix3x4 plain, withOrigin, scaled, uniform, uniformOne, inverse, inverseWithOrigin;
		EulerAnglesToMatrix( a, plain );
		EulerAnglesToMatrixWithOrigin( a, origin, withOrigin );
		EulerAnglesToMatrixScaled( a, origin, scale, scaled );
		EulerAnglesToMatrixUniformScale( a, origin, uniform, 2.0f );
		EulerAnglesToMatrixUniformScale( a, origin, uniformOne, 1.0f );
		EulerAnglesToInverseMatrix( a, inverse );
		EulerAnglesToInverseMatrixWithOrigin( a, origin, inverseWithOrigin );

		// A scale of 1 may not change a single bit compared with the unscaled form.
		EXPECT_TRUE( SameBits( &uniformOne, &withOrigin, sizeof( Matrix3x4 ) ) );
		for ( int r = 0; r < 3; ++r )
		{
			EXPECT_EQ( plain[r][3], 0 );
			EXPECT_EQ( withOrigin[r][3], origin[r] );
			EXPECT_EQ( scaled[r][3], origin[r] );
			// Scale multiplies columns, so it acts along the local axes before the rotation. The
			// exact comparisons expect each scaled entry to equal one float product. The inverse
			// of a pure rotation is its transpose, hence the swapped indices.
			for ( int c = 0; c < 3; ++c )
			{
				EXPECT_EQ( withOrigin[r][c], plain[r][c] );
				EXPECT_EQ( scaled[r][c], plain[r][c] * scale[c] );
				EXPECT_EQ( uniform[r][c], plain[r][c] * 2.0f );
				EXPECT_EQ( inverse[r][c], plain[c][r] );
			}
		}
		// The inverse with origin undoes the forward matrix with origin.
		Vector p = rng.InBox( 10 ), there, back;
		// Coordinates can pass 32 on the way, where floats are about 4e-6 apart, so the round trip
		// gets a tolerance of 1e-4 instead of an exact match.
		TransformPoint( p, withOrigin, there );
		TransformPoint( there, inverseWithOrigin, back );
		EXPECT_VECTOR_NEAR( back, p, 1e-4 );

		Vector rotated, expected;
		RotateVectorByEulerAngles( p, a, rotated );
		RotateVector( p, plain, expected );
		EXPECT_VECTOR_NEAR( rotated, expected, 0 );
	}
}

TEST( RadianAngles, SameRotationAsTheDegrees )
{
	Random rng;
	for ( int i = 0; i < 50; ++i )
	{
		EulerAngles a = RandomAngles( rng );
		// RadianAngles takes roll, pitch, yaw, while EulerAngles takes pitch, yaw, roll. Copying
		// the values across in order would mix up the axes.
		RadianAngles r = { (float)( a.roll * M_PI / 180 ), (float)( a.pitch * M_PI / 180 ), (float)( a.yaw * M_PI / 180 ) };
		Matrix3x4 fromDegrees, fromRadians, withOrigin, inverse, inverseDegrees;
		EulerAnglesToMatrix( a, fromDegrees );
		RadianAnglesToMatrix( r, fromRadians );
		RadianAnglesToMatrixWithOrigin( r, { 1, 2, 3 }, withOrigin );
		RadianAnglesToInverseMatrix( r, inverse );
		EulerAnglesToInverseMatrix( a, inverseDegrees );
		// The inputs were rounded separately in degrees and radians, so the results are only
		// close. The next check uses the same input twice and can demand a tolerance of 0.
		ExpectRotationsNear( fromRadians, fromDegrees, 1e-5f );
		ExpectRotationsNear( withOrigin, fromRadians, 0 );
		EXPECT_EQ( withOrigin[1][3], 2 );
		ExpectRotationsNear( inverse, inverseDegrees, 1e-5f );

		RadianAngles back;
		Vector position;
		MatrixToRadianAngles( withOrigin, back, position );
		// Plain differences are enough because RandomAngles keeps yaw and roll away from the jump
		// at pi.
		EXPECT_NEAR( back.roll, r.roll, 1e-4 );
		EXPECT_NEAR( back.pitch, r.pitch, 1e-4 );
		EXPECT_NEAR( back.yaw, r.yaw, 1e-4 );
		EXPECT_VECTOR_NEAR( position, Vector( { 1, 2, 3 } ), 0 );
	}
}

TEST( MatrixToEulerAngles, RoundTripAwayFromTheVertical )
{
	Random rng;
	// The last fixed case sits near the vertical: at a pitch of 89 the horizontal part of forward
	// is only about 0.017 long, so matrix rounding grows nearly sixtyfold in the yaw. That is why
	// the round trip allows 2e-3 degrees.
	std::vector<EulerAngles> cases = { { 30, 40, 50 }, { 0, 0, 0 }, { -60, 170, -120 }, { 89, -90, 45 } };
	for ( int i = 0; i < 300; ++i )
		cases.push_back( RandomAngles( rng ) );
	for ( const EulerAngles &a : cases )
	{
		Matrix3x4 m;
		EulerAnglesToMatrix( a, m );
		EulerAngles back;
		MatrixToEulerAngles( m, back );
		ExpectAnglesNear( back, a, 2e-3 );
	}
}

TEST( MatrixToEulerAngles, StraightUpOrDownPutsTheRollIntoTheYaw )
{
	for ( float pitch : { 90.0f, -90.0f } )
		for ( float roll : { 0.0f, 30.0f, -75.0f } )
		{
			// At a vertical pitch, yaw and roll turn about the same line. With pitch 90, yaw 20
			// and roll 30 equal yaw -10 and roll 0; with pitch -90 they add up to yaw 50.
			EulerAngles a = { pitch, 20, roll };
			Matrix3x4 m, rebuilt;
			EulerAnglesToMatrix( a, m );
			EulerAngles back;
			MatrixToEulerAngles( m, back );
			// Roll has to be exactly 0. Yaw is not compared with the input, because it has
			// absorbed the roll; the rebuilt matrix checks it instead.
			EXPECT_EQ( back.roll, 0.0f );
			EXPECT_NEAR( back.pitch, pitch, 1e-3 );
			// The angles still describe the same rotation.
			EulerAnglesToMatrix( back, rebuilt );
			ExpectRotationsNear( rebuilt, m, 1e-4f );
		}
}

TEST( MatrixDecompose, AnglesPositionAndScale )
{
	Random rng;
	for ( int i = 0; i < 50; ++i )
	{
		EulerAngles a = RandomAngles( rng );
		// Positive factors keep the answer unique: negating two columns equals a half turn, so
		// negative scales would allow other angles for the same matrix.
		Vector origin = rng.InBox( 20 ), scale = { rng.UniformF( 0.5f, 2 ), rng.UniformF( 0.5f, 2 ), rng.UniformF( 0.5f, 2 ) };
		Matrix3x4 m;
		EulerAnglesToMatrixScaled( a, origin, scale, m );
		EulerAngles angles;
		Vector position, s;
		MatrixDecompose( m, angles, position, s );
		ExpectAnglesNear( angles, a, 2e-3 );
		EXPECT_VECTOR_NEAR( position, origin, 0 );
		EXPECT_VECTOR_NEAR( s, scale, 1e-5 );
	}
}

TEST( VectorToEulerAngles, DirectionsToPitchAndYawInZeroTo360 )
{
	// Positive pitch looks down, so straight up is -90, wrapped to 270, and ( 1, 0, 1 ) gives 315.
	// A zero vector is treated like straight down, and vertical directions get a yaw of 0.
	const struct
	{
		Vector forward;
		EulerAngles expected;
	} cases[] = {
		{ { 0, 0, 1 }, { 270, 0, 0 } },
		{ { 0, 0, -1 }, { 90, 0, 0 } },
		{ { 0, 0, 0 }, { 90, 0, 0 } },
		{ { 0, -1, 0 }, { 0, 270, 0 } },
		{ { 1, 0, 0 }, { 0, 0, 0 } },
		{ { -1, 0, 0 }, { 0, 180, 0 } },
		{ { 1, 1, 0 }, { 0, 45, 0 } },
		{ { 1, 0, -1 }, { 45, 0, 0 } },
		{ { 1, 0, 1 }, { 315, 0, 0 } },
	};
	for ( const auto &c : cases )
	{
		EulerAngles a;
		VectorToEulerAngles( c.forward, a );
		EXPECT_NEAR( a.pitch, c.expected.pitch, 1e-4 ) << c.forward.x << " " << c.forward.y << " " << c.forward.z;
		EXPECT_NEAR( a.yaw, c.expected.yaw, 1e-4 ) << c.forward.x << " " << c.forward.y << " " << c.forward.z;
		EXPECT_EQ( a.roll, 0 );
	}

	Random rng;
	for ( int i = 0; i < 200; ++i )
	{
		EulerAngles a = RandomAngles( rng );
		// A direction carries no roll, so it is cleared to make the comparison with the result
		// fair.
		a.roll = 0;
		Vector f;
		EulerAnglesToForward( a, &f );
		EulerAngles back;
		// The factor 3 checks that the direction need not have unit length.
		VectorToEulerAngles( f * 3.0f, back );
		// ExpectAnglesNear ignores whole turns, so the range from 0 up to but not including 360
		// needs checks of its own.
		EXPECT_GE( back.yaw, 0 );
		EXPECT_LT( back.yaw, 360 );
		EXPECT_GE( back.pitch, 0 );
		EXPECT_LT( back.pitch, 360 );
		ExpectAnglesNear( back, a, 2e-3 );
	}
}

TEST( VectorToEulerAngles, WithAnUpHintTheRollComesBack )
{
	Random rng;
	for ( int i = 0; i < 200; ++i )
	{
		EulerAngles a = RandomAngles( rng );
		Vector f, u;
		// Forward alone fixes pitch and yaw; the up vector supplies the roll. It is doubled below
		// to show that its length does not matter.
		EulerAnglesToVectorsLeft( a, &f, nullptr, &u );
		EulerAngles back;
		// The reciprocal square root is an estimate refined by one Newton step: close, not exact.
		VectorToEulerAnglesWithUp( f, u * 2.0f, back );
		ExpectAnglesNear( back, a, 5e-3 );
	}
	// Looking straight down: the roll is folded into the yaw.
	Vector f, u;
	// With pitch 90 and roll 30, the same rotation has roll 0 and a yaw of about -30, so the
	// result is compared as a matrix and not angle by angle.
	EulerAnglesToVectorsLeft( { 90, 0, 30 }, &f, nullptr, &u );
	EulerAngles back;
	VectorToEulerAnglesWithUp( f, u, back );
	EXPECT_EQ( back.roll, 0 );
	Matrix3x4 expected, actual;
	EulerAnglesToMatrix( { 90, 0, 30 }, expected );
	EulerAnglesToMatrix( back, actual );
	ExpectRotationsNear( actual, expected, 1e-3f );
}

TEST( TransformEulerAngles, ComposesAndUndoesRotations )
{
	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		EulerAngles a = RandomAngles( rng ), b = RandomAngles( rng );
		Matrix3x4 mb;
		// The translation and the uniform scale of 2 are there to be ignored: the composed angles
		// may depend only on the rotation of mb.
		EulerAnglesToMatrixWithOrigin( b, rng.InBox( 5 ), mb );
		MatrixScaleColumns( { 2, 2, 2 }, mb );

		EulerAngles composed = TransformEulerAngles( a, mb );
		Matrix3x4 ra, rc, product;
		EulerAnglesToMatrix( a, ra );
		EulerAnglesToMatrix( composed, rc );
		ConcatRotations( mb, ra, product );
		// The product still carries the scale of 2 from mb; halving its columns leaves a pure
		// rotation to compare with rc.
		MatrixScaleColumns( { 0.5f, 0.5f, 0.5f }, product );
		ExpectRotationsNear( rc, product, 1e-4f );

		EulerAngles undone = InverseTransformEulerAngles( composed, mb );
		Matrix3x4 ru;
		// Composed angles can land near the vertical, where single angles are unstable, so the
		// results are compared as rotations.
		EulerAnglesToMatrix( undone, ru );
		ExpectRotationsNear( ru, ra, 1e-4f );

		// The delta takes from onto to.
		EulerAngles delta, written;
		delta = EulerAnglesRotationDelta( a, b, &written );
		EXPECT_TRUE( SameBits( &delta, &written, sizeof( delta ) ) );
		EulerAngles withoutOutput = EulerAnglesRotationDelta( a, b, nullptr );
		EXPECT_TRUE( SameBits( &delta, &withoutOutput, sizeof( delta ) ) );
		Matrix3x4 rd, rb, landed;
		EulerAnglesToMatrix( delta, rd );
		EulerAnglesToMatrix( b, rb );
		// The delta stands on the left, so it is applied after a, about the fixed axes: delta
		// times a gives b.
		ConcatRotations( rd, ra, landed );
		ExpectRotationsNear( landed, rb, 1e-4f );
	}
	// Pure yaw adds up.
	Matrix3x4 yaw30;
	// Both rotations turn about z, so the angles simply add: 40 + 30 = 70.
	EulerAnglesToMatrix( { 0, 30, 0 }, yaw30 );
	ExpectAnglesNear( TransformEulerAngles( { 0, 40, 0 }, yaw30 ), { 0, 70, 0 }, 1e-4 );
}

TEST( VectorYawRotate, TurnsAboutZInPlaceOrNot )
{
	Vector out;
	VectorYawRotate( { 1, 0, 0 }, out, 90 );
	EXPECT_VECTOR_NEAR( out, Vector( { 0, 1, 0 } ), 1e-7 );
	Random rng;
	for ( int i = 0; i < 50; ++i )
	{
		Vector v = rng.InBox( 10 ), separate, inPlace = v;
		float degrees = rng.UniformF( -360, 360 );
		VectorYawRotate( v, separate, degrees );
		// With input and output the same vector, the old x is still needed for the new y. Writing
		// x too early would break the bitwise match.
		VectorYawRotate( inPlace, inPlace, degrees );
		EXPECT_TRUE( SameBits( &separate, &inPlace, sizeof( v ) ) );
		Vector expected;
		RotateVectorByEulerAngles( v, { 0, degrees, 0 }, expected );
		EXPECT_VECTOR_NEAR( separate, expected, 1e-5 );
	}
}

TEST( AngleHelpers, NormaliseAndDifferences )
{
	const struct
	{
		// The signed form includes 180 but not -180, so -180 becomes 180. The positive form runs
		// from 0 up to but not including 360: -720.5 gives -0.5 in the one and 359.5 in the other.
		float in, normalized, positive;
	} wraps[] = { { -180, 180, 180 }, { 540, 180, 180 }, { -90, -90, 270 }, { 180, 180, 180 }, { 181, -179, 181 },
		{ 360, 0, 0 }, { -720.5f, -0.5f, 359.5f }, { 0, 0, 0 } };
	for ( const auto &c : wraps )
	{
		EXPECT_FLOAT_EQ( AngleNormalize( c.in ), c.normalized ) << c.in;
		EXPECT_FLOAT_EQ( AngleNormalizePositive( c.in ), c.positive ) << c.in;
	}

	const struct
	{
		// A half turn has no shorter way, and the sign is pinned here: 190 - 10 gives -180, while
		// 10 - 190 gives 180.
		float to, from, diff;
	} diffs[] = { { 10, 350, 20 }, { 350, 10, -20 }, { 0, 0, 0 }, { 190, 10, -180 }, { 10, 190, 180 }, { 370, 0, 10 } };
	for ( const auto &c : diffs )
		EXPECT_FLOAT_EQ( AngleDiff( c.to, c.from ), c.diff ) << c.to << " " << c.from;

	const struct
	{
		// Unlike AngleDiff, a half turn comes out as +180 in both directions.
		float a, b, delta;
	} deltas[] = { { 10, 350, 20 }, { 350, 10, -20 }, { 0, 180, 180 }, { 180, 0, 180 }, { 90, 0, 90 } };
	for ( const auto &c : deltas )
		EXPECT_FLOAT_EQ( AngleDeltaSimple( c.a, c.b ), c.delta ) << c.a << " " << c.b;

	// The comparison is strict: 0 and 359.5 are 0.5 apart after wrapping, which a tolerance of 0.5
	// rejects.
	EXPECT_FALSE( AnglesAreEqual( 0, 359.5f, 0.5f ) ) << "the difference is exactly the tolerance";
	EXPECT_TRUE( AnglesAreEqual( 0, 359.5f, 0.6f ) );
	EXPECT_TRUE( AnglesAreEqual( 720, 0, 0.001f ) );
}

TEST( ApproachAngle, StepsTheShortWayOnTheQuantisedCircle )
{
	const struct
	{
		// Angles are cut to 65536 steps per turn, about 0.0055 degrees each. An angle of 10 scales
		// to 1820.44, is cut to 1820 and reads back as 9.99756, so a step of 5 down ends at
		// 4.99756. 90 falls on step 16384 and stays exact. The sign of the speed is ignored.
		float target, value, speed, expected;
	} cases[] = {
		{ 90, 0, 10, 10 },
		{ 90, 85, 10, 90 },
		{ -10, 10, 5, 4.99756f },
		{ 90, 0, -10, 10 },
		{ 0, 90, 10, 80 },
		{ 350, 10, 5, 4.99756f },
		{ 10, 350, 100, 9.99756f },
	};
	for ( const auto &c : cases )
		EXPECT_NEAR( ApproachAngle( c.target, c.value, c.speed ), c.expected, 1e-4 )
			<< c.target << " " << c.value << " " << c.speed;
}

TEST( ApproachAngle, AnglesBeyondTheIntRangeKeepTheWrapAndNonFiniteOnesCountAsZero )
{
	// The quantisation used to convert the scaled angle to an int unchecked: undefined beyond 2^31.
	const float huge[] = { 2e7f, -3e7f, 1.5e8f, 1e10f, -1e10f, 3e11f, -2.5e15f, 1e30f, 3e38f, -3e38f };
	for ( float a : huge )
	{
		// The product is kept in float because its rounding decides which step is hit. For 3e38 it
		// overflows to infinity, and the expected step count stays 0.
		float scaled = a * 182.04445f;
		int64_t expectedSteps = 0;
		if ( std::isfinite( scaled ) )
		{
			// Exact: a float this large is an integer, and fmod of it is exact.
			double r = std::fmod( (double)scaled, 65536.0 );
			// A negative remainder moves up by a full turn, as masking with 0xFFFF would do: -1
			// becomes 65535.
			expectedSteps = (int64_t)( r < 0 ? r + 65536.0 : r );
		}
		float expected = (float)expectedSteps * 0.005493164f;
		// A speed large enough to reach the target at once returns the quantised target.
		EXPECT_FLOAT_EQ( ApproachAngle( a, 0, 1000 ), expected ) << a;
		// Where the float still resolves parts of a turn, the result stays near the true angle: within one
		// spacing of the scaled value.
		if ( std::fabs( a ) < 1e9f )
		{
			// At 2e7 the scaled value is about 3.6e9, where floats lie 256 steps or 1.4 degrees
			// apart. At 1e10 the gap exceeds a whole turn, so the limit of 1e9 leaves such values
			// out.
			double spacing = ( std::nextafter( std::fabs( scaled ), kInf ) - std::fabs( scaled ) ) * 0.005493164;
			EXPECT_LE( AngleDistance( ApproachAngle( a, 0, 1000 ), std::fmod( (double)a, 360.0 ) ), spacing + 0.1 ) << a;
		}
		// Here the huge angle is the starting value. Once wrapped it lies within one turn, and a
		// step of 1 can leave that range by at most 1.
		float stepped = ApproachAngle( 0, a, 1 );
		EXPECT_GE( stepped, -1 ) << a;
		EXPECT_LE( stepped, 361 ) << a;
	}
	for ( float bad : { kNaN, kInf, -kInf } )
	{
		// A non-finite target ends at 0, and a non-finite start behaves like a start at 0.
		EXPECT_EQ( ApproachAngle( bad, 0, 1000 ), 0.0f );
		EXPECT_EQ( ApproachAngle( 45, bad, 1000 ), ApproachAngle( 45, 0, 1000 ) );
	}
	// Inside the int range the ordinary conversion applies.
	float edge = 1e7f;
	// 1e7 scales to about 1.82e9, still below 2^31, so the cast is defined and the mask keeps the
	// position within one turn.
	int32_t steps = (int32_t)( edge * 182.04445f );
	EXPECT_FLOAT_EQ( ApproachAngle( edge, 0, 1000 ), (float)( steps & 0xFFFF ) * 0.005493164f );
}
