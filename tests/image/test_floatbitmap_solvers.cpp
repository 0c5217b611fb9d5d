// The gradient-domain solvers of the float bitmap and the least-squares machinery under them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "host/filesystem.h"
#include "image/densefloatmatrix.h"
#include "image/floatbitmap.h"
#include "plin1/plin1_interfaces.h"
#include "tests/common/scopedtempdir.h"
#include "tests/image/image_test_helpers.h"

namespace
{

// Four zero gradient fields the size of the image.
struct Fields_t
{
	FloatBitMap_t f[4];
	FloatBitMap_t *p[4];
	Fields_t( int w, int h )
	{
		for ( int k = 0; k < 4; ++k )
		{
			f[k].Init( w, h, 1, 7 );
			p[k] = &f[k];
		}
	}
};

// Solves the dense system M x = r (n x n) by Gaussian elimination with partial pivoting.
std::vector<double> DenseSolve( std::vector<double> M, std::vector<double> r, int n )
{
	for ( int c = 0; c < n; ++c )
	{
		int p = c;
		for ( int i = c + 1; i < n; ++i )
			if ( std::fabs( M[i * n + c] ) > std::fabs( M[p * n + c] ) )
				p = i;
		for ( int j = 0; j < n; ++j )
			std::swap( M[c * n + j], M[p * n + j] );
		std::swap( r[c], r[p] );
		for ( int i = c + 1; i < n; ++i )
		{
			const double f = M[i * n + c] / M[c * n + c];
			for ( int j = c; j < n; ++j )
				M[i * n + j] -= f * M[c * n + j];
			r[i] -= f * r[c];
		}
	}
	std::vector<double> x( n );
	for ( int i = n - 1; i >= 0; --i )
	{
		double s = r[i];
		for ( int j = i + 1; j < n; ++j )
			s -= M[i * n + j] * x[j];
		x[i] = s / M[i * n + i];
	}
	return x;
}

} // namespace

TEST( FloatBitMapSolvers, PoissonSweepsTowardFixedNeighbours )
{
	FloatBitMap_t bm( 3, 3, 1, 15 );
	bm.FillChannels( 1.0f, 1.0f, 1.0f, 0.0f );
	bm.Pixel( 1, 1, 0, 0 ) = 0.0f;
	bm.Pixel( 1, 1, 0, 3 ) = 1.0f;
	for ( auto [nSweeps, flWant] : { std::pair{ 0, 0.0f }, std::pair{ 1, 0.5f }, std::pair{ 2, 0.75f }, std::pair{ 3, 0.875f } } )
	{
		FloatBitMap_t img( &bm );
		Fields_t fields( 3, 3 );
		img.SolvePoisson( fields.p, nSweeps, 0 );
		EXPECT_FLOAT_EQ( img.Pixel( 1, 1, 0, 0 ), flWant ) << nSweeps;
		EXPECT_EQ( img.Pixel( 0, 1, 0, 0 ), 1.0f ) << "fixed pixels stay";
		EXPECT_EQ( img.Pixel( 1, 1, 0, 3 ), 1.0f ) << "alpha stays";
	}

	// A masked region with fixed ends of a ramp relaxes to the ramp (zero fields: harmonic).
	FloatBitMap_t ramp( 12, 3, 1, 15 );
	for ( int y = 0; y < 3; ++y )
		for ( int x = 0; x < 12; ++x )
		{
			ramp.Pixel( x, y, 0, 1 ) = ( x == 0 || x == 11 ) ? float( x ) : 0.0f;
			ramp.Pixel( x, y, 0, 3 ) = ( x > 0 && x < 11 && y == 1 ) ? 1.0f : 0.0f;
		}
	for ( int x = 1; x < 11; ++x )
		ramp.Pixel( x, 0, 0, 1 ) = ramp.Pixel( x, 2, 0, 1 ) = float( x );
	Fields_t fields( 12, 3 );
	ramp.SolvePoisson( fields.p, 4000, 0 );
	for ( int x = 0; x < 12; ++x )
		EXPECT_NEAR( ramp.Pixel( x, 1, 0, 1 ), float( x ), 1e-3 ) << x;
}

TEST( FloatBitMapSolvers, PoissonMaskOnTheBorderReadsInsideTheImage )
{
	// Every pixel masked: border neighbours are clamped to the image.
	FloatBitMap_t bm( 2, 2, 1, 15 );
	bm.FillChannels( 0.5f, 0.25f, 0.0f, 1.0f );
	Fields_t fields( 2, 2 );
	bm.SolvePoisson( fields.p, 10, 0 );
	for ( int y = 0; y < 2; ++y )
		for ( int x = 0; x < 2; ++x )
		{
			EXPECT_FLOAT_EQ( bm.Pixel( x, y, 0, 0 ), 0.5f );
			EXPECT_FLOAT_EQ( bm.Pixel( x, y, 0, 1 ), 0.25f );
		}
}

TEST( FloatBitMapSolvers, PoissonRefusesFieldsSmallerThanTheImage )
{
	// The sweeps read every field at every masked pixel: a field that does not cover the image
	// (or is missing) is refused with a warning, and the image is left as it was.
	CCapturedLog log;
	FloatBitMap_t bm( 6, 6, 1, 15 );
	for ( int y = 0; y < 6; ++y )
		for ( int x = 0; x < 6; ++x )
			for ( int c = 0; c < 4; ++c )
				bm.Pixel( x, y, 0, c ) = c == 3 ? 1.0f : float( ( 7 * x + 3 * y + c ) % 5 );
	const FloatBitMap_t before( &bm );
	for ( auto [w, h] : { std::pair{ 3, 6 }, std::pair{ 6, 3 }, std::pair{ 0, 0 } } )
	{
		Fields_t fields( 6, 6 );
		fields.f[2].Init( w, h, 1, 7 );
		bm.SolvePoisson( fields.p, 5, 0 );
		EXPECT_NE( PlinTest_TakeLogText().find( "FloatBitMap_t::SolvePoisson" ), std::string::npos ) << w << "x" << h;
		for ( int y = 0; y < 6; ++y )
			for ( int x = 0; x < 6; ++x )
				ASSERT_EQ( bm.Pixel( x, y, 0, 0 ), before.Pixel( x, y, 0, 0 ) ) << w << "x" << h;
	}
	Fields_t fields( 6, 6 );
	fields.p[1] = nullptr;
	bm.SolvePoisson( fields.p, 5, 0 );
	EXPECT_NE( PlinTest_TakeLogText().find( "FloatBitMap_t::SolvePoisson" ), std::string::npos );
	EXPECT_EQ( bm.Pixel( 2, 2, 0, 0 ), before.Pixel( 2, 2, 0, 0 ) );
}

TEST( FloatBitMapSolvers, PoissonCoarseStartWritesItsLevelFiles )
{
	CScopedTempDir dir( "fbmsolve" );
	CHostFileSystem fs( dir.Path().c_str() );
	IFileSystem *pSaved = g_pFullFileSystem;
	g_pFullFileSystem = &fs;
	FloatBitMap_t bm( 34, 34, 1, 15 );
	for ( int y = 0; y < 34; ++y )
		for ( int x = 0; x < 34; ++x )
			bm.Pixel( x, y, 0, 3 ) = ( x >= 2 && x < 32 && y >= 2 && y < 32 ) ? 1.0f : 0.0f;
	FloatBitMap_t before( &bm );
	Fields_t fields( 34, 34 );
	bm.SolvePoisson( fields.p, 0, 0 );
	g_pFullFileSystem = pSaved;
	EXPECT_TRUE( std::filesystem::exists( dir.Path() + "/sub17x17.tga" ) );
	EXPECT_TRUE( std::filesystem::exists( dir.Path() + "/submrg17x17.tga" ) );
	EXPECT_EQ( std::filesystem::file_size( dir.Path() + "/sub17x17.tga" ), 18u + 17 * 17 * 4 );
	// The sub-levels' value 0 merged into a 0 image changes nothing.
	for ( int y = 0; y < 34; ++y )
		for ( int x = 0; x < 34; ++x )
			ASSERT_EQ( bm.Pixel( x, y, 0, 0 ), before.Pixel( x, y, 0, 0 ) );
}

TEST( FloatBitMapSolvers, PasteAndAmplify )
{
	// A 2 x 2 source adds no gradients and masks nothing inside: the image keeps its values.
	FloatBitMap_t dst( 6, 6, 1, 7 );
	dst.FillChannels( 0.3f, 0.3f, 0.3f );
	FloatBitMap_t small( 2, 2, 1, 7 );
	small.FillChannels( 1, 1, 1 );
	dst.PasteGradientDomain( small, 2, 2, 0 );
	EXPECT_TRUE( dst.HasPerPixelChannel( FBM_ATTR_ALPHA ) );
	for ( int y = 0; y < 6; ++y )
		for ( int x = 0; x < 6; ++x )
		{
			EXPECT_EQ( dst.Pixel( x, y, 0, 3 ), 0.0f );
			EXPECT_FLOAT_EQ( dst.Pixel( x, y, 0, 1 ), 0.3f );
		}

	// A flat source pasted into a flat image: the interior stays flat at the image's level.
	FloatBitMap_t flat( 10, 10, 1, 15 );
	flat.FillChannels( 0.5f, 0.5f, 0.5f, 1.0f );
	FloatBitMap_t src( 6, 6, 1, 7 );
	src.FillChannels( 0.9f, 0.9f, 0.9f );
	flat.PasteGradientDomain( src, 2, 2, 1 );
	for ( int y = 0; y < 10; ++y )
		for ( int x = 0; x < 10; ++x )
			EXPECT_NEAR( flat.Pixel( x, y, 0, 0 ), 0.5f, 1e-5 );
	EXPECT_EQ( flat.Pixel( 4, 4, 0, 3 ), 1.0f );
	EXPECT_EQ( flat.Pixel( 3, 4, 0, 3 ), 0.0f );

	FloatBitMap_t constant( 7, 5, 1, 7 );
	constant.FillChannels( 0.25f, 0.5f, 0.75f );
	constant.AmplifyGradients();
	for ( int y = 0; y < 5; ++y )
		for ( int x = 0; x < 7; ++x )
			EXPECT_NEAR( constant.Pixel( x, y, 0, 2 ), 0.75f, 1e-6 );
}

TEST( FloatBitMapSolvers, DenseMatrixStorageAndOperations )
{
	CDenseFloatMatrix m;
	m.SetSize( 128, 1 );
	EXPECT_TRUE( m.IsInline() );
	m.SetSize( 129, 1 );
	EXPECT_FALSE( m.IsInline() );
	for ( int i = 0; i < 129; ++i )
		m.Element( i, 0 ) = float( i );
	EXPECT_EQ( m.Element( 128, 0 ), 128.0f );
	m.Purge();
	EXPECT_TRUE( m.IsInline() );
	EXPECT_EQ( m.Count(), 0 );

	CDenseFloatMatrix a, b;
	a.SetSize( 3, 1 );
	b.SetSize( 3, 1 );
	for ( int i = 0; i < 3; ++i )
		a.Element( i, 0 ) = float( i + 1 ), b.Element( i, 0 ) = 1.0f;
	CDenseFloatMatrix::AddScaled( a, b, 2.0f );   // b = 3, 5, 7
	EXPECT_EQ( b.Element( 2, 0 ), 7.0f );
	CDenseFloatMatrix::Add( a, b );   // 4, 7, 10
	CDenseFloatMatrix::Scale( b, 0.5f );   // 2, 3.5, 5
	EXPECT_FLOAT_EQ( CDenseFloatMatrix::Dot( a, b ), 2.0f + 7.0f + 15.0f );
}

TEST( FloatBitMapSolvers, SparseProductsAgreeWithDense )
{
	std::mt19937 rng( 4 );
	for ( auto [rows, cols, n] : { std::tuple{ 1, 1, 1 }, std::tuple{ 5, 7, 3 }, std::tuple{ 12, 4, 2 } } )
	{
		CSparseRowMatrix A;
		A.Init( rows, cols );
		std::vector<double> dense( size_t( rows ) * cols, 0.0 );
		for ( int i = 0; i < rows; ++i )
			for ( int j = 0; j < cols; ++j )
				if ( rng() % 3 == 0 )
				{
					const float v = float( int( rng() % 19 ) - 9 ) / 4.0f;
					A.SetElement( i, j, v );
					dense[i * cols + j] = v;
				}
		CDenseFloatMatrix B;
		B.SetSize( cols, n );
		for ( int k = 0; k < cols; ++k )
			for ( int j = 0; j < n; ++j )
				B.Element( k, j ) = float( int( rng() % 21 ) - 10 ) / 8.0f;
		CDenseFloatMatrix C1, C2;
		SparseTimesDense( A, B, &C1 );
		SparseTimesDenseSearched( A, B, &C2 );
		ASSERT_EQ( C1.NumRows(), rows );
		ASSERT_EQ( C1.NumColumns(), n );
		for ( int i = 0; i < rows; ++i )
			for ( int j = 0; j < n; ++j )
			{
				double want = 0;
				for ( int k = 0; k < cols; ++k )
					want += dense[i * cols + k] * B.Element( k, j );
				EXPECT_NEAR( C1.Element( i, j ), want, 1e-5 );
				EXPECT_NEAR( C2.Element( i, j ), want, 1e-6 );
			}
	}
}

TEST( FloatBitMapSolvers, LeastSquaresAgainstADenseSolve )
{
	std::mt19937 rng( 8 );
	for ( auto [m, n] : { std::pair{ 6, 4 }, std::pair{ 10, 10 }, std::pair{ 20, 7 } } )
	{
		CSparseRowMatrix A;
		A.Init( m, n );
		std::vector<double> dense( size_t( m ) * n, 0.0 );
		for ( int i = 0; i < m; ++i )
			for ( int j = 0; j < n; ++j )
				if ( i % n == j || rng() % 4 == 0 )
				{
					const float v = ( i % n == j ? 3.0f : 0.0f ) + float( int( rng() % 9 ) - 4 ) / 8.0f;
					A.SetElement( i, j, v );
					dense[i * n + j] = A.GetElement( i, j );
				}
		CDenseFloatMatrix b, x;
		b.SetSize( m, 1 );
		x.SetSize( n, 1 );
		for ( int i = 0; i < m; ++i )
			b.Element( i, 0 ) = float( int( rng() % 17 ) - 8 ) / 4.0f;
		for ( int j = 0; j < n; ++j )
			x.Element( j, 0 ) = 0.0f;
		// Normal equations, solved densely.
		std::vector<double> M( size_t( n ) * n, 0.0 ), r( n, 0.0 );
		for ( int i = 0; i < n; ++i )
		{
			for ( int j = 0; j < n; ++j )
				for ( int k = 0; k < m; ++k )
					M[i * n + j] += dense[k * n + i] * dense[k * n + j];
			for ( int k = 0; k < m; ++k )
				r[i] += dense[k * n + i] * b.Element( k, 0 );
		}
		const std::vector<double> want = DenseSolve( M, r, n );
		CCapturedLog log;
		const int nIterations = SolveLeastSquares( A, b, &x );
		EXPECT_LE( nIterations, 100 );
		for ( int j = 0; j < n; ++j )
			EXPECT_NEAR( x.Element( j, 0 ), want[j], 1e-3 ) << m << "x" << n << " variable " << j;

		// Starting from the solution, nothing is left to do.
		CSparseRowMatrix T;
		A.TransposeTo( T );
		CDenseFloatMatrix rhs, exact;
		SparseTimesDense( T, b, &rhs );
		exact.SetSize( n, 1 );
		for ( int j = 0; j < n; ++j )
			exact.Element( j, 0 ) = float( want[j] );
		EXPECT_EQ( SolveConjugateGradient( A, T, rhs, &exact, 1e-2f ), 0 );
		// A tolerance of 0 stops at the iteration limit or when a step has no length left.
		CDenseFloatMatrix zero;
		zero.SetSize( n, 1 );
		for ( int j = 0; j < n; ++j )
			zero.Element( j, 0 ) = 0.0f;
		EXPECT_LE( SolveConjugateGradient( A, T, rhs, &zero, 0.0f ), 100 );
		for ( int j = 0; j < n; ++j )
			EXPECT_TRUE( std::isfinite( zero.Element( j, 0 ) ) );
		log.Take();
	}
}

// A diagonal system with more distinct eigenvalues than the iteration limit cannot converge
// in time: the solver says so and answers the limit, leaving a finite estimate.
TEST( FloatBitMapSolvers, ConjugateGradientWarnsWhenItRunsOutOfIterations )
{
	const int n = 400;
	CSparseRowMatrix A;
	A.Init( n, n );
	for ( int i = 0; i < n; ++i )
		A.SetElement( i, i, 1.0f + float( i ) * float( i ) / 64.0f );
	CSparseRowMatrix T;
	A.TransposeTo( T );
	CDenseFloatMatrix rhs, x;
	rhs.SetSize( n, 1 );
	x.SetSize( n, 1 );
	for ( int i = 0; i < n; ++i )
	{
		rhs.Element( i, 0 ) = 1.0f;
		x.Element( i, 0 ) = 0.0f;
	}
	CCapturedLog log;
	EXPECT_EQ( SolveConjugateGradient( A, T, rhs, &x, 1e-30f ), 100 );
	const std::vector<std::string> lines = log.Take();
	ASSERT_EQ( lines.size(), 1u );
	EXPECT_NE( lines[0].find( "no convergence after 100 iterations" ), std::string::npos ) << lines[0];
	for ( int i = 0; i < n; ++i )
		ASSERT_TRUE( std::isfinite( x.Element( i, 0 ) ) ) << i;
}

TEST( FloatBitMapSolvers, TileHorizontallyLeastSquares )
{
	CCapturedLog log;
	FloatBitMap_t bm( 6, 3, 1, 7 );
	for ( int y = 0; y < 3; ++y )
		for ( int x = 0; x < 6; ++x )
			for ( int c = 0; c < 3; ++c )
				bm.Pixel( x, y, 0, c ) = float( x ) / 5.0f + 0.1f * float( c + y );
	FloatBitMap_t before( &bm );
	bm.TileHorizontallyLeastSquares( 1 );
	const std::string text = PlinTest_TakeLogText();
	EXPECT_NE( text.find( "before solve err=0.000000" ), std::string::npos ) << text;
	EXPECT_NE( text.find( "after solve err=0.000000" ), std::string::npos ) << text;
	for ( int y = 0; y < 3; ++y )
		for ( int x = 0; x < 6; ++x )
			EXPECT_NEAR( bm.Pixel( x, y, 0, 0 ), before.Pixel( x, y, 0, 0 ), 1e-5 );

	bm.TileHorizontallyLeastSquares( 3 );
	const std::string blend = PlinTest_TakeLogText();
	float flBefore = -1, flAfter = -1;
	ASSERT_EQ( sscanf( blend.c_str() + blend.find( "before solve err=" ), "before solve err=%f", &flBefore ), 1 );
	ASSERT_EQ( sscanf( blend.c_str() + blend.find( "after solve err=" ), "after solve err=%f", &flAfter ), 1 );
	EXPECT_GT( flBefore, 0.0f );
	EXPECT_LT( flAfter, flBefore );
	// The last column moves toward the first.
	EXPECT_LT( std::fabs( bm.Pixel( 5, 1, 0, 0 ) - bm.Pixel( 0, 1, 0, 0 ) ), std::fabs( before.Pixel( 5, 1, 0, 0 ) - before.Pixel( 0, 1, 0, 0 ) ) );
}

TEST( FloatBitMapSolvers, TileHorizontallyLeastSquaresOfOneColumnReadsOnlyThatColumn )
{
	// Every pixel of a one-pixel-wide image is a blend pixel whose only neighbour is itself:
	// its gradient is 0, and the blend row (slope to column 0, the pixel itself) asks the value
	// to be 0 while the keeping row asks it to stay, so the fit is half the value.
	CCapturedLog log;
	for ( int nBlend : { 2, 5 } )
	{
		FloatBitMap_t bm( 1, 3, 1, 15 );
		for ( int y = 0; y < 3; ++y )
			for ( int c = 0; c < 4; ++c )
				bm.Pixel( 0, y, 0, c ) = 0.25f * float( y + 1 ) + 0.1f * float( c );
		FloatBitMap_t before( &bm );
		bm.TileHorizontallyLeastSquares( nBlend );
		for ( int y = 0; y < 3; ++y )
			for ( int c = 0; c < 4; ++c )
				EXPECT_NEAR( bm.Pixel( 0, y, 0, c ), 0.5f * before.Pixel( 0, y, 0, c ), 1e-5 ) << nBlend << " row " << y << " channel " << c;
	}
	log.Take();
}
