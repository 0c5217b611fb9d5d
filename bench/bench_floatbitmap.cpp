// Float bitmaps against named references, the same data and sizes on both sides:
//   buffer load and write (RGBA8888, RGBA16161616F, 2048 x 2048: out of cache) vs plain loops
//   CompressDXT (DXT1, DXT5, 1024 x 1024)         vs a direct stb_compress_dxt_block loop over
//                                                    the same RGBA bytes
//   LoadFromEXR / WriteToEXR (512 x 512, half)     vs direct tinyexr calls on the same file bytes
//   DownsampleNiceFiltered (1024 x 1024 to 256)    at 2, 4 and 8 workers vs 1 worker
//   SolvePoisson (24 x 24 mask, 200 sweeps)        vs a plain damped-Jacobi loop on arrays
//   SparseTimesDense and least squares             vs Eigen's sparse product and
//                                                    LeastSquaresConjugateGradient
// After the runs, one line per pair: "ratio <topic> ours/<reference> = x.xx" (time of ours
// divided by time of the reference; below 1 means ours is faster).
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>
#include <stb/stb_dxt.h>
#include <tinyexr.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "host/filesystem.h"
#include "image/densefloatmatrix.h"
#include "image/floatbitmap.h"
#include "image/halffloat.h"
#include "platform/testing/plin0_threading_testing.h"
#include "plin0/threadpool.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlbuffer.h"

namespace
{

// Times pairs of functions that do the same work, one through the library and one through a
// reference, and prints the ratio of their times. The inputs are built once per process behind
// function-local statics, so both halves of a pair see the same data and set-up stays out of the
// timed loops. Tables tie a topic to its two functions; main registers them in table order, and
// the same tables later rebuild the run names to look up the measured times. Order matters in
// places: some runs write into a shared bitmap, and one solver run leaves a step count for its
// reference.
constexpr int kSide = 2048;

void FillSmooth( FloatBitMap_t &bm )
{
	// The values stay between 0.05 and 0.95, so none reaches the clamps of an 8-bit write. The
	// phase 1.3 * c makes the channels differ, and channels the bitmap lacks are skipped.
	for ( int c = 0; c < 4; ++c )
		if ( bm.HasPerPixelChannel( c ) )
			for ( int y = 0; y < bm.NumRows(); ++y )
				for ( int x = 0; x < bm.NumCols(); ++x )
					bm.Pixel( x, y, 0, c ) = 0.5f + 0.45f * std::sin( 0.05f * x + 0.03f * y + 1.3f * c );
}

// One filled square bitmap per side, made on first use and kept for the process.
FloatBitMap_t &Bitmap( int nSide )
{
	static std::map<int, FloatBitMap_t *> s_Bitmaps;
	// operator[] puts a null pointer in a new slot, which is how first use is recognised. The
	// pointer is held by reference, so the assignment below lands in the map.
	FloatBitMap_t *&p = s_Bitmaps[nSide];
	if ( !p )
	{
		p = new FloatBitMap_t( nSide, nSide, 1, 15 );
		FillSmooth( *p );
	}
	return *p;
}

// ---- buffers ----

template <ImageFormat FORMAT>
void LoadOurs( benchmark::State &state )
{
	FloatBitMap_t &bm = Bitmap( kSide );
	const int nSize = GetImageMemorySize( kSide, kSide, 1, 1, FORMAT );
	std::vector<uint8_t> buf( nSize );
	// The buffer is made from the same bitmap that the loop then overwrites. After an RGBA8888 run
	// the shared bitmap therefore holds values rounded to 8 bits, and the runs that follow at this
	// size start from those.
	bm.WriteToBuffer( buf.data(), nSize, FORMAT );
	for ( auto _ : state )
	{
		bm.LoadFromBuffer( buf.data(), nSize, FORMAT, GAMMA_LINEAR );
		// Tells the compiler that memory may be read here, so that it can't drop the stores of a
		// pass whose result nobody uses.
		benchmark::ClobberMemory();
	}
}

// The reference finds the four row pointers once per row and then converts interleaved pixels into
// separate channel rows. Its else branch treats the buffer as four half floats per pixel, so a
// further format would need a branch of its own.
template <ImageFormat FORMAT>
void LoadPlain( benchmark::State &state )
{
	FloatBitMap_t &bm = Bitmap( kSide );
	const int nSize = GetImageMemorySize( kSide, kSide, 1, 1, FORMAT );
	std::vector<uint8_t> buf( nSize );
	bm.WriteToBuffer( buf.data(), nSize, FORMAT );
	for ( auto _ : state )
	{
		for ( int y = 0; y < kSide; ++y )
		{
			float *pRows[4];
			for ( int c = 0; c < 4; ++c )
				pRows[c] = bm.RowPtrFloat( c, y, 0 );
			// Chosen at compile time, so the inner loops carry no test of the format.
			if constexpr ( FORMAT == ImageFormat::RGBA8888 )
			{
				const uint8_t *p = buf.data() + size_t( y ) * kSide * 4;
				for ( int x = 0; x < kSide; ++x )
					for ( int c = 0; c < 4; ++c )
						pRows[c][x] = float( p[4 * x + c] ) / 255.0f;
			}
			else
			{
				// The offset is added after the cast and so counts 16-bit elements, not bytes: row
				// 1 starts at element 8192, which is byte 16384.
				const uint16_t *p = reinterpret_cast<const uint16_t *>( buf.data() ) + size_t( y ) * kSide * 4;
				for ( int x = 0; x < kSide; ++x )
					for ( int c = 0; c < 4; ++c )
						pRows[c][x] = HalfToFloat( p[4 * x + c] );
			}
		}
		benchmark::ClobberMemory();
	}
}

template <ImageFormat FORMAT>
void WriteOurs( benchmark::State &state )
{
	FloatBitMap_t &bm = Bitmap( kSide );
	const int nSize = GetImageMemorySize( kSide, kSide, 1, 1, FORMAT );
	std::vector<uint8_t> buf( nSize );
	for ( auto _ : state )
	{
		bm.WriteToBuffer( buf.data(), nSize, FORMAT );
		benchmark::ClobberMemory();
	}
}

template <ImageFormat FORMAT>
void WritePlain( benchmark::State &state )
{
	FloatBitMap_t &bm = Bitmap( kSide );
	const int nSize = GetImageMemorySize( kSide, kSide, 1, 1, FORMAT );
	std::vector<uint8_t> buf( nSize );
	for ( auto _ : state )
	{
		for ( int y = 0; y < kSide; ++y )
		{
			const float *pRows[4];
			for ( int c = 0; c < 4; ++c )
				pRows[c] = bm.RowPtrFloat( c, y, 0 );
			if constexpr ( FORMAT == ImageFormat::RGBA8888 )
			{
				uint8_t *p = buf.data() + size_t( y ) * kSide * 4;
				for ( int x = 0; x < kSide; ++x )
					for ( int c = 0; c < 4; ++c )
					{
						const float v = pRows[c][x];
						// The range is tested before the cast, because converting an out-of-range
						// float to uint8_t is undefined. Adding 0.5 rounds to nearest: 0.5 gives
						// 127.5 + 0.5 = 128, and 1.0 gives 255.5, cut to 255. A NaN fails both
						// comparisons and becomes 0.
						p[4 * x + c] = v > 1.0f ? 255 : ( v >= 0.0f ? uint8_t( v * 255.0f + 0.5f ) : 0 );
					}
			}
			else
			{
				uint16_t *p = reinterpret_cast<uint16_t *>( buf.data() ) + size_t( y ) * kSide * 4;
				for ( int x = 0; x < kSide; ++x )
					for ( int c = 0; c < 4; ++c )
						p[4 * x + c] = FloatToHalf( pRows[c][x] );
			}
		}
		benchmark::ClobberMemory();
	}
}

// ---- DXT ----

template <ImageFormat FORMAT>
void DXTOurs( benchmark::State &state )
{
	FloatBitMap_t &bm = Bitmap( 1024 );
	const int nSize = GetImageMemorySize( 1024, 1024, 1, 1, FORMAT );
	std::vector<uint8_t> out( nSize );
	for ( auto _ : state )
	{
		bm.CompressDXT( out.data(), nSize, FORMAT );
		benchmark::ClobberMemory();
	}
}

template <ImageFormat FORMAT>
void DXTStb( benchmark::State &state )
{
	FloatBitMap_t &bm = Bitmap( 1024 );
	const int nSize = GetImageMemorySize( 1024, 1024, 1, 1, FORMAT );
	std::vector<uint8_t> out( nSize ), rgba( 1024 * 1024 * 4 );
	const bool bAlpha = FORMAT == ImageFormat::DXT5;
	for ( auto _ : state )
	{
		// The conversion from float to bytes is inside the loop, so it counts in the reference's
		// time.
		bm.WriteRGBA8888( rgba.data() );
		uint8_t *pOut = out.data();
		for ( int by = 0; by < 1024; by += 4 )
			for ( int bx = 0; bx < 1024; bx += 4 )
			{
				// One block is 4 x 4 pixels of 4 bytes, gathered from four image rows of 16 bytes
				// each. For by = 4, bx = 8, j = 1 the copy starts at byte ( 5 * 1024 + 8 ) * 4 =
				// 20512. The side is a multiple of 4, so no block hangs over an edge.
				uint8_t block[64];
				for ( int j = 0; j < 4; ++j )
					memcpy( block + 16 * j, rgba.data() + ( size_t( by + j ) * 1024 + bx ) * 4, 16 );
				// With the alpha flag set stb writes 16 bytes a block, otherwise 8; the step of
				// pOut below must agree with it. DXT1 fills 65536 * 8 = 524288 bytes in all.
				stb_compress_dxt_block( pOut, block, bAlpha ? 1 : 0, STB_DXT_NORMAL );
				pOut += bAlpha ? 16 : 8;
			}
		benchmark::ClobberMemory();
	}
}

// ---- EXR ----

std::string MakeTempDir()
{
	const char *pszBase = getenv( "TMPDIR" );
	// mkdtemp replaces the six X in place, so after a success pattern itself holds the name of the
	// new directory. An unset or empty TMPDIR means /tmp.
	std::string pattern = std::string( pszBase && *pszBase ? pszBase : "/tmp" ) + "/benchexr_XXXXXX";
	return mkdtemp( pattern.data() ) ? pattern : std::string( "." );
}

struct ExrFiles_t
{
	// Must stay declared before fs: members are initialised in declaration order, and fs is built
	// from this path.
	std::string dir = MakeTempDir();
	CHostFileSystem fs{ dir.c_str() };
	CUtlBuffer bytes;
	~ExrFiles_t()
	{
		std::error_code ec;
		std::filesystem::remove_all( dir, ec );
	}
	ExrFiles_t()
	{
		// The global file system has to be in place before WriteToEXR, which is given only a bare
		// file name.
		g_pFullFileSystem = &fs;
		Bitmap( 512 ).WriteToEXR( "b.exr" );
		fs.ReadFile( "b.exr", nullptr, bytes );
	}
};

ExrFiles_t &Exr()
{
	static ExrFiles_t s_Files;
	return s_Files;
}

void ExrLoadOurs( benchmark::State &state )
{
	// Called for its effect: the first call sets the global file system and writes b.exr, all
	// before the timing starts.
	Exr();
	FloatBitMap_t bm;
	for ( auto _ : state )
		benchmark::DoNotOptimize( bm.LoadFromEXR( "b.exr" ) );
}

void ExrLoadTinyexr( benchmark::State &state )
{
	ExrFiles_t &e = Exr();
	for ( auto _ : state )
	{
		CUtlBuffer buf;
		// The file is read again on every pass, so the reference also pays for file access.
		e.fs.ReadFile( "b.exr", nullptr, buf );
		const unsigned char *p = static_cast<const unsigned char *>( buf.Base() );
		EXRVersion version;
		EXRHeader header;
		EXRImage image;
		InitEXRHeader( &header );
		InitEXRImage( &image );
		// tinyexr needs this order: the header parse takes the version, and the image load takes
		// the header.
		ParseEXRVersionFromMemory( &version, p, size_t( buf.TellPut() ) );
		ParseEXRHeaderFromMemory( &header, &version, p, size_t( buf.TellPut() ), nullptr );
		// The header parse presets the requested types to those stored in the file. Asking for
		// float after the parse and before the load makes tinyexr widen the halves.
		for ( int i = 0; i < header.num_channels; ++i )
			header.requested_pixel_types[i] = TINYEXR_PIXELTYPE_FLOAT;
		LoadEXRImageFromMemory( &image, &header, p, size_t( buf.TellPut() ), nullptr );
		benchmark::DoNotOptimize( image.images );
		FreeEXRImage( &image );
		FreeEXRHeader( &header );
	}
}

void ExrWriteOurs( benchmark::State &state )
{
	Exr();
	for ( auto _ : state )
		benchmark::DoNotOptimize( Bitmap( 512 ).WriteToEXR( "w.exr" ) );
}

void ExrWriteTinyexr( benchmark::State &state )
{
	ExrFiles_t &e = Exr();
	FloatBitMap_t &bm = Bitmap( 512 );
	for ( auto _ : state )
	{
		std::vector<float> planes[4];
		unsigned char *pointers[4];
		EXRChannelInfo infos[4];
		int types[4], stored[4];
		// EXR keeps channels in alphabetical order, so the planes go A, B, G, R; source maps each
		// back to the bitmap's channel, for example plane 0 to channel 3.
		const char *names[4] = { "A", "B", "G", "R" };
		const int source[4] = { 3, 2, 1, 0 };
		for ( int i = 0; i < 4; ++i )
		{
			planes[i].resize( 512 * 512 );
			for ( int y = 0; y < 512; ++y )
				memcpy( planes[i].data() + y * 512, bm.RowPtrFloat( source[i], y, 0 ), 512 * 4 );
			pointers[i] = reinterpret_cast<unsigned char *>( planes[i].data() );
			memset( &infos[i], 0, sizeof( infos[i] ) );
			strcpy( infos[i].name, names[i] );
			types[i] = TINYEXR_PIXELTYPE_FLOAT;
			stored[i] = TINYEXR_PIXELTYPE_HALF;
		}
		EXRHeader header;
		EXRImage image;
		InitEXRHeader( &header );
		InitEXRImage( &image );
		image.num_channels = header.num_channels = 4;
		image.images = pointers;
		image.width = image.height = 512;
		// These arrays are locals of the loop body, so FreeEXRHeader and FreeEXRImage must not be
		// called on them. Only pMemory, which tinyexr allocates, is freed.
		header.channels = infos;
		header.pixel_types = types;
		// pixel_types describes the floats handed in, requested_pixel_types what goes into the
		// file, so the conversion to half happens inside the save.
		header.requested_pixel_types = stored;
		unsigned char *pMemory = nullptr;
		const size_t n = SaveEXRImageToMemory( &image, &header, &pMemory, nullptr );
		FileHandle_t f = e.fs.Open( "w.exr", "wb" );
		e.fs.Write( pMemory, int( n ), f );
		e.fs.Close( f );
		free( pMemory );
	}
}

// ---- filtered downsampling by workers ----

void Downsample( benchmark::State &state )
{
	const int nWorkers = int( state.range( 0 ) );
	IThreadPool *pPool = PlinTest_CreateThreadPool( nWorkers );
	SetFloatBitMapThreadPool( pPool );
	FloatBitMap_t &src = Bitmap( 1024 );
	FloatBitMap_t dst( 256, 256, 1, 15 );
	for ( auto _ : state )
	{
		src.DownsampleNiceFiltered( DownsampleInfo_t{ FBM_DOWNSAMPLE_ALPHATEST, 0.5f, 0.4f }, &dst );
		benchmark::ClobberMemory();
	}
	// The pool is detached from the bitmap code before it is destroyed, so that the global setting
	// never refers to a dead pool.
	SetFloatBitMapThreadPool( nullptr );
	PlinTest_DestroyThreadPool( pPool );
}

// ---- Poisson ----

constexpr int kPoissonSide = 32, kPoissonSweeps = 200;

void PoissonOurs( benchmark::State &state )
{
	FloatBitMap_t image( kPoissonSide, kPoissonSide, 1, 15 );
	FillSmooth( image );
	// Channel 3 serves as the mask: 1 for x and y from 4 to 27, which is 24 x 24 pixels, with a
	// border 4 pixels wide left at 0.
	for ( int y = 0; y < kPoissonSide; ++y )
		for ( int x = 0; x < kPoissonSide; ++x )
			image.Pixel( x, y, 0, 3 ) = ( x >= 4 && x < 28 && y >= 4 && y < 28 ) ? 1.0f : 0.0f;
	FloatBitMap_t fields[4];
	FloatBitMap_t *p[4];
	for ( int k = 0; k < 4; ++k )
	{
		fields[k].Init( kPoissonSide, kPoissonSide, 1, 7 );
		fields[k].FillChannels( 0.01f, 0.01f, 0.01f );
		p[k] = &fields[k];
	}
	for ( auto _ : state )
	{
		state.PauseTiming();   // a fresh start, as the reference copies its arrays untimed below
		FloatBitMap_t work( &image );
		state.ResumeTiming();
		work.SolvePoisson( p, kPoissonSweeps, 0 );
		benchmark::DoNotOptimize( work.Pixel( 10, 10, 0, 0 ) );
	}
}

void PoissonPlain( benchmark::State &state )
{
	const int n = kPoissonSide;
	std::vector<float> image( 3 * n * n ), mask( n * n );
	for ( int y = 0; y < n; ++y )
		for ( int x = 0; x < n; ++x )
		{
			for ( int c = 0; c < 3; ++c )
				image[( c * n + y ) * n + x] = 0.5f + 0.45f * std::sin( 0.05f * x + 0.03f * y + 1.3f * c );
			mask[y * n + x] = ( x >= 4 && x < 28 && y >= 4 && y < 28 ) ? 1.0f : 0.0f;
		}
	for ( auto _ : state )
	{
		state.PauseTiming();
		// Both arrays start as the full image. Pixels outside the mask are never written, so they
		// must already be right in both for the swap to keep them fixed.
		std::vector<float> cur = image, next = image;
		state.ResumeTiming();
		for ( int s = 0; s < kPoissonSweeps; ++s )
		{
			for ( int c = 0; c < 3; ++c )
				for ( int y = 1; y < n - 1; ++y )
					for ( int x = 1; x < n - 1; ++x )
					{
						if ( mask[y * n + x] == 0.0f )
							continue;
						const float *q = &cur[( c * n + y ) * n + x];
						const float sum = 4 * 0.01f + q[-n] + q[-1] + q[1] + q[n];
						// Moves halfway from the old value to the neighbour average plus the field
						// term. With q[0] and all neighbours at 0.5, sum is 2.04, the average 0.51
						// and the new value 0.505. Reads come from cur and writes go to next, so
						// the visiting order has no effect.
						next[( c * n + y ) * n + x] = q[0] + 0.5f * ( 0.25f * sum - q[0] );
					}
			std::swap( cur, next );
		}
		benchmark::DoNotOptimize( cur[10 * n + 10] );
	}
}

// ---- sparse products and least squares ----

struct Sparse_t
{
	CSparseRowMatrix A;
	Eigen::SparseMatrix<float, Eigen::RowMajor> E;
	CDenseFloatMatrix b, x;
	Eigen::VectorXf eb, ex;
	// Builds the same system twice, for our types and for Eigen's, from one random sequence. With
	// 4 entries a row, each row has 2.0 at column i % nCols and at most three others of magnitude
	// 0.25 or less. The first nCols rows are thus diagonally dominant, so the columns are
	// independent and the least-squares solution is unique.
	Sparse_t( int nRows, int nCols, int nPerRow )
	{
		std::mt19937 rng( 5 );
		A.Init( nRows, nCols );
		std::vector<Eigen::Triplet<float>> triplets;
		for ( int i = 0; i < nRows; ++i )
		{
			std::vector<int> cols = { i % nCols };
			for ( int k = 1; k < nPerRow; ++k )
				cols.push_back( int( rng() % nCols ) );
			// Sorting lets unique drop repeated columns. setFromTriplets would add up duplicates,
			// and the two matrices could then differ.
			std::sort( cols.begin(), cols.end() );
			cols.erase( std::unique( cols.begin(), cols.end() ), cols.end() );
			for ( int c : cols )
			{
				const float v = c == i % nCols ? 2.0f : float( int( rng() % 9 ) - 4 ) / 16.0f;
				// Zeros are left out of both matrices, so both sides store and multiply the same
				// number of elements.
				if ( v == 0.0f )
					continue;
				A.AppendElement( i, c, v );
				triplets.emplace_back( i, c, v );
			}
		}
		A.FinishAppend();
		E.resize( nRows, nCols );
		E.setFromTriplets( triplets.begin(), triplets.end() );
		b.SetSize( nRows, 1 );
		eb.resize( nRows );
		for ( int i = 0; i < nRows; ++i )
			b.Element( i, 0 ) = eb[i] = float( int( rng() % 17 ) - 8 ) / 8.0f;
		x.SetSize( nCols, 1 );
		ex.resize( nCols );
		for ( int j = 0; j < nCols; ++j )
			x.Element( j, 0 ) = ex[j] = 0.0f;
	}
};

Sparse_t &Big()
{
	static Sparse_t *s_p = new Sparse_t( 400000, 200000, 4 );
	return *s_p;
}

Sparse_t &Small()
{
	static Sparse_t *s_p = new Sparse_t( 4000, 2000, 4 );
	return *s_p;
}

void ProductOurs( benchmark::State &state )
{
	Sparse_t &s = Big();
	CDenseFloatMatrix c;
	CDenseFloatMatrix v;
	v.SetSize( s.A.NumColumns(), 1 );
	for ( int j = 0; j < v.NumRows(); ++j )
		v.Element( j, 0 ) = 1.0f;
	for ( auto _ : state )
	{
		SparseTimesDense( s.A, v, &c );
		benchmark::DoNotOptimize( c.Base() );
	}
}

void ProductEigen( benchmark::State &state )
{
	Sparse_t &s = Big();
	Eigen::VectorXf v = Eigen::VectorXf::Ones( s.E.cols() ), c;
	for ( auto _ : state )
	{
		// noalias lets Eigen write straight into c instead of through a temporary vector.
		c.noalias() = s.E * v;
		benchmark::DoNotOptimize( c.data() );
	}
}

// Set by LeastSquaresOurs and read by LeastSquaresEigen. The 100 applies when the reference runs
// without ours before it, as under a name filter.
int g_nIterations = 100;

void LeastSquaresOurs( benchmark::State &state )
{
	Sparse_t &s = Small();
	for ( auto _ : state )
	{
		CDenseFloatMatrix x;
		// A new copy of the zero vector each pass, so that no pass starts from an earlier
		// solution.
		x.CopyFrom( s.x );
		g_nIterations = SolveLeastSquares( s.A, s.b, &x );
		benchmark::DoNotOptimize( x.Base() );
	}
}

void LeastSquaresEigen( benchmark::State &state )
{
	Sparse_t &s = Small();
	Eigen::LeastSquaresConjugateGradient<Eigen::SparseMatrix<float, Eigen::RowMajor>, Eigen::IdentityPreconditioner> solver;
	solver.setMaxIterations( g_nIterations );   // the same number of steps as ours took
	// With a tolerance of zero the step limit, not the residual, ends the solve.
	solver.setTolerance( 0.0f );
	solver.compute( s.E );
	for ( auto _ : state )
	{
		Eigen::VectorXf x = solver.solveWithGuess( s.eb, s.ex );
		benchmark::DoNotOptimize( x.data() );
	}
}

// An ours/reference pair: registered as "<topic>/ours" and "<topic>/<reference>", ours
// first (the least-squares reference takes its step count from our run); its ratio is
// printed per value, nValues of them an iteration.
struct FloatBitMapPair_t
{
	const char *m_pszTopic;
	const char *m_pszReference;
	void ( *m_pfnOurs )( benchmark::State & );
	void ( *m_pfnReference )( benchmark::State & );
	// The divisor for the printed time per value; it has no effect on the ratio. Poisson counts
	// pixel updates, 24 * 24 * 200 = 115200, the sparse product its 400000 rows and least squares
	// its 2000 unknowns.
	double m_flValues;
};

constexpr double kSidePixels = double( kSide ) * kSide;

const FloatBitMapPair_t s_ImagePairs[] = {
	{ "Load/RGBA8888", "plain", LoadOurs<ImageFormat::RGBA8888>, LoadPlain<ImageFormat::RGBA8888>, kSidePixels },
	{ "Load/RGBA16161616F", "plain", LoadOurs<ImageFormat::RGBA16161616F>, LoadPlain<ImageFormat::RGBA16161616F>, kSidePixels },
	{ "Write/RGBA8888", "plain", WriteOurs<ImageFormat::RGBA8888>, WritePlain<ImageFormat::RGBA8888>, kSidePixels },
	{ "Write/RGBA16161616F", "plain", WriteOurs<ImageFormat::RGBA16161616F>, WritePlain<ImageFormat::RGBA16161616F>, kSidePixels },
	{ "DXT/DXT1", "stb", DXTOurs<ImageFormat::DXT1>, DXTStb<ImageFormat::DXT1>, 1024.0 * 1024.0 },
	{ "DXT/DXT5", "stb", DXTOurs<ImageFormat::DXT5>, DXTStb<ImageFormat::DXT5>, 1024.0 * 1024.0 },
	{ "EXR/load", "tinyexr", ExrLoadOurs, ExrLoadTinyexr, 512.0 * 512.0 },
	{ "EXR/write", "tinyexr", ExrWriteOurs, ExrWriteTinyexr, 512.0 * 512.0 },
};

const FloatBitMapPair_t s_SolverPairs[] = {
	{ "Poisson", "jacobi", PoissonOurs, PoissonPlain, 24.0 * 24 * kPoissonSweeps },
	{ "SparseTimesDense", "eigen", ProductOurs, ProductEigen, 400000.0 },
	{ "LeastSquares", "eigen", LeastSquaresOurs, LeastSquaresEigen, 2000.0 },
};

// The first entry has to stay 1: main skips it as the baseline and looks that baseline up under
// the fixed name Downsample/workers/1.
const int kDownsampleWorkers[] = { 1, 2, 4, 8 };

// UseRealTime makes the library append /real_time to the run name. PrintPairRatios adds the same
// suffix, so the two must change together.
template <size_t N>
void RegisterPairs( const FloatBitMapPair_t ( &pairs )[N] )
{
	for ( const FloatBitMapPair_t &pair : pairs )
	{
		benchmark::RegisterBenchmark( BenchPairRunName( pair.m_pszTopic, "ours" ).c_str(), pair.m_pfnOurs )
			->Unit( benchmark::kMillisecond )
			->UseRealTime();
		benchmark::RegisterBenchmark( BenchPairRunName( pair.m_pszTopic, pair.m_pszReference ).c_str(), pair.m_pfnReference )
			->Unit( benchmark::kMillisecond )
			->UseRealTime();
	}
}

template <size_t N>
void PrintPairRatios( const CBenchRatioReporter &r, const FloatBitMapPair_t ( &pairs )[N] )
{
	for ( const FloatBitMapPair_t &pair : pairs )
	{
		const std::string topic = pair.m_pszTopic;
		PrintTimeRatioPerValue( r, topic + " ours/" + pair.m_pszReference, BenchPairRunName( pair.m_pszTopic, "ours" ) + "/real_time",
			BenchPairRunName( pair.m_pszTopic, pair.m_pszReference ) + "/real_time", pair.m_flValues );
	}
}

} // namespace

int main( int argc, char **argv )
{
	RegisterPairs( s_ImagePairs );
	benchmark::internal::Benchmark *pDownsample = benchmark::RegisterBenchmark( "Downsample/workers", Downsample );
	for ( int n : kDownsampleWorkers )
		pDownsample->Arg( n );
	// Wall time is what counts here, since the main thread's processor time would leave out the
	// work done by the pool's threads.
	pDownsample->Unit( benchmark::kMillisecond )->UseRealTime();
	RegisterPairs( s_SolverPairs );
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &r ) {
		PrintPairRatios( r, s_ImagePairs );
		for ( int n : kDownsampleWorkers )
		{
			if ( n != kDownsampleWorkers[0] )
				PrintTimeRatioPerValue( r, "Downsample " + std::to_string( n ) + " workers/1 worker",
					"Downsample/workers/" + std::to_string( n ) + "/real_time", "Downsample/workers/1/real_time", 256.0 * 256.0 );
		}
		PrintPairRatios( r, s_SolverPairs );
	} );
}
