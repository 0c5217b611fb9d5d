// Spherical harmonics against closed forms and by integration over the sphere; the Halton sequence against
// exact radical inverses; the halving order against bit reversal and as a permutation.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "math/halton.h"
#include "math/sphericalharmonics.h"
#include "mathtest_reference.h"

using namespace mathtest;

namespace
{
// Gauss-Legendre nodes and weights on [-1, 1], by Newton's method on P_n.
void GaussLegendre( int n, std::vector<double> &x, std::vector<double> &w )
{
	x.assign( n, 0 );
	w.assign( n, 0 );
	for ( int i = 0; i < n; ++i )
	{
		double z = std::cos( M_PI * ( i + 0.75 ) / ( n + 0.5 ) ), dp = 0;
		for ( int iter = 0; iter < 100; ++iter )
		{
			double p0 = 1, p1 = z;
			for ( int k = 2; k <= n; ++k )
			{
				double p2 = ( ( 2 * k - 1 ) * z * p1 - ( k - 1 ) * p0 ) / k;
				p0 = p1;
				p1 = p2;
			}
			dp = n * ( z * p1 - p0 ) / ( z * z - 1 );
			double dz = p1 / dp;
			z -= dz;
			if ( std::fabs( dz ) < 1e-15 )
				break;
		}
		x[i] = z;
		w[i] = 2 / ( ( 1 - z * z ) * dp * dp );
	}
}

double Factorial( int n )
{
	return std::tgamma( n + 1.0 );
}
} // namespace

TEST( SphericalHarmonics, FactorialTableHoldsRoundedFactorials )
{
	unsigned __int128 f = 1;
	for ( int n = 0; n < 34; ++n )
	{
		if ( n > 0 )
			f *= n;
		EXPECT_EQ( Bits( g_FactorialTable[n] ), Bits( (float)f ) ) << n;
	}
}

TEST( SphericalHarmonics, NormalizationAndLegendre )
{
	EXPECT_FLOAT_EQ( SHNormalization( 0, 0 ), 0.2820948f );
	EXPECT_NEAR( SHNormalization( 0, 0 ), 1 / ( 2 * std::sqrt( M_PI ) ), 1e-7 );
	EXPECT_EQ( SHLegendre( 1, 1, 0 ), -1.0f );
	EXPECT_EQ( SHLegendre( 2, 0, 0.5f ), -0.125f );
	EXPECT_EQ( SHLegendre( 1, 2, 0.3f ), 0.0f );
	EXPECT_EQ( SHLegendre( 3, -1, 0.3f ), 0.0f );

	for ( int l = 0; l <= 16; ++l )
		for ( int m = 0; m <= l && l + m <= 33; ++m )
		{
			double k = std::sqrt( ( 2 * l + 1 ) * Factorial( l - m ) / ( 4 * M_PI * Factorial( l + m ) ) );
			EXPECT_NEAR( SHNormalization( l, m ), k, 1e-6 * k ) << l << " " << m;
		}
	// The standard library's associated Legendre functions leave out the Condon-Shortley sign.
	for ( int l = 0; l <= 10; ++l )
		for ( int m = 0; m <= l; ++m )
			for ( double x : { -0.95, -0.5, -0.1, 0.0, 0.3, 0.77, 1.0 } )
			{
				double ref = std::assoc_legendre( l, m, x ) * ( m % 2 ? -1 : 1 );
				EXPECT_NEAR( SHLegendre( l, m, (float)x ), ref, 1e-5 * ( 1 + std::fabs( ref ) ) ) << l << " " << m << " " << x;
			}
}

// Outside 0 <= |m| <= l, l + |m| <= 33 the answer is 0 and the factorial table is not read (the sanitizer build
// would report a read past it).
TEST( SphericalHarmonics, IndicesOutsideTheTableAnswerZero )
{
	struct Case
	{
		int l, m;
	} cases[] = { { 0, 1 }, { 2, 3 }, { 2, -3 }, { -1, 0 }, { 20, 14 }, { 30, 10 }, { 100, 0 }, { 40, -40 },
		{ 5, INT32_MIN }, { INT32_MAX, 2 } };
	for ( const Case &c : cases )
	{
		EXPECT_EQ( SHEvaluate( c.l, c.m, 0.4f, 1.1f ), 0.0f ) << c.l << " " << c.m;
		EXPECT_EQ( SHEvaluateDirection( c.l, c.m, { 0.6f, 0, 0.8f } ), 0.0f ) << c.l << " " << c.m;
		EXPECT_EQ( SHNormalization( c.l, c.m ), 0.0f ) << c.l << " " << c.m;
	}
	EXPECT_EQ( SHNormalization( 2, -1 ), 0.0f );
	// The last entries inside the table still answer.
	EXPECT_GT( SHNormalization( 33, 0 ), 0.0f );
	EXPECT_GT( SHNormalization( 17, 16 ), 0.0f );
	EXPECT_NE( SHEvaluate( 17, -16, 1.0f, 0.3f ), 0.0f );
}

TEST( SphericalHarmonics, ClosedFormsOfTheFirstBands )
{
	const double k1 = std::sqrt( 3 / ( 4 * M_PI ) );
	Random rng( 107 );
	for ( int i = 0; i < 200; ++i )
	{
		float theta = rng.UniformF( 0, (float)M_PI ), phi = rng.UniformF( 0, 2 * (float)M_PI );
		// Near the poles sin theta follows from cos theta in single precision, as the evaluation forms it.
		double c = std::cos( theta ), s = std::sqrt( ( 1 - (double)(float)c ) * ( 1 + (double)(float)c ) );
		struct Case
		{
			int l, m;
			double expected;
		} cases[] = {
			{ 0, 0, 0.5 / std::sqrt( M_PI ) },
			{ 1, 0, k1 * c },
			{ 1, 1, -k1 * s * std::cos( phi ) },
			{ 1, -1, -k1 * s * std::sin( phi ) },
			{ 2, 0, std::sqrt( 5 / ( 16 * M_PI ) ) * ( 3 * c * c - 1 ) },
			{ 2, 1, -std::sqrt( 15 / M_PI ) / 2 * s * c * std::cos( phi ) },
			{ 2, -2, std::sqrt( 15 / M_PI ) / 4 * s * s * std::sin( 2 * phi ) },
			{ 2, 2, std::sqrt( 15 / M_PI ) / 4 * s * s * std::cos( 2 * phi ) },
		};
		for ( const Case &k : cases )
			EXPECT_NEAR( SHEvaluate( k.l, k.m, theta, phi ), k.expected, 2e-6 ) << k.l << " " << k.m;
	}
}

// The real harmonics of bands 0-5 are orthonormal: Gauss-Legendre in cos theta and an even grid in phi
// integrate their products exactly up to rounding.
TEST( SphericalHarmonics, OrthonormalByIntegration )
{
	constexpr int kBands = 6, kPhi = 32;
	std::vector<double> x, w;
	GaussLegendre( 16, x, w );
	std::vector<std::pair<int, int>> index;
	for ( int l = 0; l < kBands; ++l )
		for ( int m = -l; m <= l; ++m )
			index.push_back( { l, m } );
	const size_t n = index.size();
	std::vector<double> gram( n * n, 0.0 );
	std::vector<double> y( n );
	for ( size_t a = 0; a < x.size(); ++a )
		for ( int b = 0; b < kPhi; ++b )
		{
			float theta = (float)std::acos( x[a] ), phi = (float)( 2 * M_PI * b / kPhi );
			for ( size_t i = 0; i < n; ++i )
				y[i] = SHEvaluate( index[i].first, index[i].second, theta, phi );
			double weight = w[a] * 2 * M_PI / kPhi;
			for ( size_t i = 0; i < n; ++i )
				for ( size_t j = 0; j < n; ++j )
					gram[i * n + j] += weight * y[i] * y[j];
		}
	for ( size_t i = 0; i < n; ++i )
		for ( size_t j = 0; j < n; ++j )
			EXPECT_NEAR( gram[i * n + j], i == j ? 1.0 : 0.0, 2e-5 )
				<< "Y(" << index[i].first << ", " << index[i].second << ") . Y(" << index[j].first << ", "
				<< index[j].second << ")";
}

TEST( SphericalHarmonics, DirectionForm )
{
	// (-1, 0, 0) has azimuth pi; (1, 0, 0) azimuth 0, as atan2(-0.0, -1.0) is -pi.
	const double k1 = std::sqrt( 3 / ( 4 * M_PI ) );
	EXPECT_NEAR( SHEvaluateDirection( 1, 1, { -1, 0, 0 } ), k1, 1e-6 );
	EXPECT_NEAR( SHEvaluateDirection( 1, 1, { 1, 0, 0 } ), -k1, 1e-6 );
	EXPECT_EQ( SHEvaluateDirection( 1, -1, { 1, 0, 0 } ), 0.0f );
	EXPECT_NEAR( SHEvaluateDirection( 2, 2, { 1, 0, 0 } ), std::sqrt( 15 / M_PI ) / 4, 1e-6 );

	Random rng( 109 );
	for ( int i = 0; i < 200; ++i )
	{
		Vector d = rng.UnitVector();
		float theta = (float)std::acos( std::fmin( 1.0, std::fmax( -1.0, (double)d.z ) ) );
		float phi = (float)std::atan2( (double)d.y, (double)d.x );
		for ( int l = 0; l <= 4; ++l )
			for ( int m = -l; m <= l; ++m )
				EXPECT_NEAR( SHEvaluateDirection( l, m, d ), SHEvaluate( l, m, theta, phi ), 1e-5 ) << l << " " << m;
	}

	// A z component past +-1 counts as the pole instead of making every m != 0 value NaN.
	for ( int l = 0; l <= 3; ++l )
		for ( int m = -l; m <= l; ++m )
		{
			EXPECT_EQ( SHEvaluateDirection( l, m, { 0, 0, 1.0000001f } ), SHEvaluateDirection( l, m, { 0, 0, 1 } ) );
			EXPECT_EQ( SHEvaluateDirection( l, m, { 0.1f, 0.2f, -1.5f } ), SHEvaluateDirection( l, m, { 0.1f, 0.2f, -1 } ) );
			EXPECT_FALSE( std::isnan( SHEvaluateDirection( l, m, { 0.3f, 0.3f, 1.01f } ) ) );
		}
}

TEST( SphericalHarmonics, CoefficientsToMatrix )
{
	const float c[4] = { 1.0f, -2.0f, 0.5f, 3.0f };
	Matrix4x4 m;
	SHCoefficientsToMatrix( c, m );
	const double K[4] = { 0.282094791773927, 0.282028168379135, 0.28208619092337, 0.282170016019132 };
	for ( int i = 0; i < 4; ++i )
		for ( int j = 0; j < 4; ++j )
		{
			double expected = 0;
			if ( i == 0 )
				expected = c[j] * K[j];
			else if ( j == 0 )
				expected = c[i] * K[i];
			else if ( i == j )
				expected = c[0] * K[i];
			EXPECT_EQ( m[i][j], (float)expected ) << i << " " << j;
		}
}

TEST( Halton, PrefixesAreRadicalInverses )
{
	CHaltonSequence two( 2 );
	EXPECT_EQ( two.GetElement( 0 ), 0.0f );
	EXPECT_EQ( two.GetElement( 1 ), 0.5f );
	EXPECT_EQ( two.GetElement( 2 ), 0.25f );
	EXPECT_EQ( two.GetElement( 3 ), 0.75f );
	EXPECT_EQ( two.GetElement( 4 ), 0.125f );
	EXPECT_EQ( two.GetNext(), 0.5f );
	EXPECT_EQ( two.GetNext(), 0.25f );
	EXPECT_EQ( two.GetNext(), 0.75f );
	EXPECT_EQ( two.m_nNextIndex, 4 );
	EXPECT_FLOAT_EQ( CHaltonSequence( 13 ).GetElement( 13 ), 1.0f / 169 );

	for ( int base : { 2, 3, 5, 13, 17, 23 } )
	{
		CHaltonSequence seq( base );
		for ( int index = 1; index <= 2000; ++index )
		{
			double expected = 0, scale = 1.0 / base;
			for ( int n = index; n > 0; n /= base, scale /= base )
				expected += ( n % base ) * scale;
			float next = seq.GetNext();
			EXPECT_EQ( next, seq.GetElement( index ) );
			EXPECT_NEAR( next, expected, 1e-6 ) << base << " " << index;
			EXPECT_LT( next, 1.0f );
		}
	}
	// Large indices keep their digits.
	EXPECT_NEAR( CHaltonSequence( 2 ).GetElement( INT32_MAX ), 1.0 - std::ldexp( 1.0, -31 ), 1e-7 );
}

// A base below 2 has no digits: 0 for every index, where the digit loop would never end (base 1) or divide by
// zero (base 0).
TEST( Halton, BasesBelowTwoAnswerZero )
{
	for ( int base : { 1, 0, -1, -7 } )
	{
		CHaltonSequence seq( base );
		EXPECT_EQ( seq.GetElement( 5 ), 0.0f ) << base;
		EXPECT_EQ( seq.GetNext(), 0.0f ) << base;
	}
}

TEST( BitReversedIndex, HalvingOrder )
{
	const int expected8[8] = { 0, 4, 2, 6, 1, 5, 3, 7 };
	for ( int k = 0; k < 8; ++k )
		EXPECT_EQ( BitReversedIndex( 8, k ), expected8[k] ) << k;
	EXPECT_EQ( BitReversedIndex( 1, 0 ), 0 );
	EXPECT_EQ( BitReversedIndex( 0, 3 ), 0 );
	EXPECT_EQ( BitReversedIndex( -5, 1 ), 0 );

	// Powers of two: the reversed bits.
	for ( int bits = 1; bits <= 10; ++bits )
		for ( int k = 0; k < ( 1 << bits ); ++k )
		{
			int reversed = 0;
			for ( int b = 0; b < bits; ++b )
				reversed |= ( ( k >> b ) & 1 ) << ( bits - 1 - b );
			EXPECT_EQ( BitReversedIndex( 1 << bits, k ), reversed );
		}
	// Every count: a permutation of 0..n-1.
	for ( int n = 1; n <= 300; ++n )
	{
		std::vector<int> seen( n, 0 );
		for ( int k = 0; k < n; ++k )
		{
			int p = BitReversedIndex( n, k );
			ASSERT_GE( p, 0 );
			ASSERT_LT( p, n );
			++seen[p];
		}
		for ( int p = 0; p < n; ++p )
			EXPECT_EQ( seen[p], 1 ) << n << " " << p;
	}
	// Counts above 2^30 stay in range.
	int p = BitReversedIndex( INT32_MAX, INT32_MAX - 1 );
	EXPECT_GE( p, 0 );
	EXPECT_LT( p, INT32_MAX );
	EXPECT_EQ( BitReversedIndex( 1 << 30, 1 ), 1 << 29 );
}
