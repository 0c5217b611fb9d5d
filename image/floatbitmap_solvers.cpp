// Rebuilding colour from neighbour differences: a damped Jacobi solver of the Poisson
// equation inside the alpha mask (with a coarse-to-fine start), pasting and amplifying by
// gradients, and a least-squares blend of an image's right edge into its left edge.
#include <algorithm>
#include <cmath>

#include "image/densefloatmatrix.h"
#include "image/floatbitmap.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"

namespace
{

// Neighbours up, left, right, down.
const int kDX[4] = { 0, -1, 1, 0 };
// Paired with kDX by index. This order is also the order of the four gradient fields: SolvePoisson
// adds field 0 to the pixel above, 1 to the left, 2 to the right and 3 to the one below.
const int kDY[4] = { -1, 0, 0, 1 };

// On the border a clamped neighbour is the pixel itself, so its difference is 0.
int ClampTo( int v, int n )
{
	return v < 0 ? 0 : ( v >= n ? n - 1 : v );
}

// Four fields of the image's own differences v(p) - v(neighbour), the neighbour clamped
// into the image.
void MakeOwnGradients( const FloatBitMap_t &image, FloatBitMap_t fields[4] )
{
	// Solving with these fields unchanged leaves the colours as they are: each difference plus its
	// neighbour gives v(p) again. Callers therefore alter only the differences they want changed.
	const int w = image.m_nCols, h = image.m_nRows;
	for ( int k = 0; k < 4; ++k )
	{
		fields[k].CopyFloatBitmap( &image );
		for ( int c = 0; c < 3; ++c )
			if ( fields[k].HasPerPixelChannel( c ) )
				for ( int y = 0; y < h; ++y )
					for ( int x = 0; x < w; ++x )
						fields[k].Pixel( x, y, 0, c ) =
							image.Pixel( x, y, 0, c ) - image.Pixel( ClampTo( x + kDX[k], w ), ClampTo( y + kDY[k], h ), 0, c );
	}
}

// Red, green and blue planes of the first slice, row by row, between bitmaps of one size.
void CopyColourRows( const FloatBitMap_t &src, FloatBitMap_t &dst )
{
	for ( int c = 0; c < 3; ++c )
		if ( src.HasPerPixelChannel( c ) && dst.HasPerPixelChannel( c ) )
			for ( int y = 0; y < dst.m_nRows; ++y )
				std::copy( src.RowPtrFloat( c, y, 0 ), src.RowPtrFloat( c, y, 0 ) + dst.m_nCols, dst.RowPtrFloat( c, y, 0 ) );
}

} // namespace

// This bitmap's alpha is the mask: pixels with alpha 0 keep their colour and act as the fixed
// boundary. Only the first slice is solved, in place.
void FloatBitMap_t::SolvePoisson( FloatBitMap_t *pDeltas[4], int nSweeps, uint32_t nFlags )
{
	if ( m_nSlices < 1 )
		return;
	for ( int k = 0; k < 4; ++k )
	{
		// A field may be larger than the image but not smaller, because it is read at the image's
		// own coordinates.
		if ( !pDeltas[k] || pDeltas[k]->m_nCols < m_nCols || pDeltas[k]->m_nRows < m_nRows || pDeltas[k]->m_nSlices < 1 )
		{
			Warning( "FloatBitMap_t::SolvePoisson: gradient field %d does not cover the %dx%d image, skipping!\n", k, m_nCols, m_nRows );
			return;
		}
	}
	int minX, minY, maxX, maxY;
	FindChannelBounds( &minX, &minY, &maxX, &maxY, FBM_ATTR_ALPHA, 0.0f );
	const int w = m_nCols, h = m_nRows;
	// A sweep carries a change only one pixel further, so a large region first takes a start from
	// the half-size solution. The recursion ends once the bounds span 25 or less on either axis.
	if ( maxX - minX > 25 && maxY - minY > 25 )
	{
		FloatBitMap_t halfImage, halfFields[4];
		FloatBitMap_t *pHalfFields[4];
		for ( int k = 0; k < 4; ++k )
		{
			pDeltas[k]->QuarterSize( &halfFields[k] );
			pHalfFields[k] = &halfFields[k];
		}
		QuarterSize( &halfImage );
		// Each coarser level runs four times the sweeps on about a quarter of the pixels, so the
		// work per level stays similar: 6000 sweeps here mean 24000 one level down.
		halfImage.SolvePoisson( pHalfFields, 4 * nSweeps, nFlags );
		for ( int y = 0; y < halfImage.m_nRows; ++y )
			for ( int x = 0; x < halfImage.m_nCols; ++x )
				for ( int j = 0; j < 2; ++j )
					for ( int i = 0; i < 2; ++i )
					{
						// Each coarse pixel seeds a 2x2 block. With an odd extent the last row or
						// column gets no seed and keeps its own colour.
						const int fx = 2 * x + i, fy = 2 * y + j;
						if ( fx >= w || fy >= h )
							continue;
						const float a = Pixel( fx, fy, 0, FBM_ATTR_ALPHA );
						if ( a == 0.0f )
							continue;
						for ( int c = 0; c < 3; ++c )
							if ( HasPerPixelChannel( c ) )
							{
								float &v = Pixel( fx, fy, 0, c );
								// Moves towards the coarse value by alpha: from 0.2 towards 0.6 at
								// alpha 0.5 gives 0.4.
								v += ( halfImage.Pixel( x, y, 0, c ) - v ) * a;
							}
					}
		// Each level that recurses writes two images under relative names built from the half
		// size, such as sub64x32.tga, so a later solve of the same size writes to the same names.
		char name[64];
		K_snprintf( name, sizeof( name ), "sub%dx%d.tga", halfImage.m_nCols, halfImage.m_nRows );
		halfImage.WriteTGAFile( name );
		K_snprintf( name, sizeof( name ), "submrg%dx%d.tga", halfImage.m_nCols, halfImage.m_nRows );
		WriteTGAFile( name );
	}

	FloatBitMap_t estimates[2];
	// The estimates hold the colour planes of the first slice, copied on this thread (the
	// solver's own loop is serial, and small images would only wait for pool jobs).
	for ( FloatBitMap_t &e : estimates )
	{
		e.Init( w, h, 1, ChannelMask() & FBM_ATTR_RGB_MASK );
		// Both estimates need the starting colours. Sweeps skip pixels with alpha 0, so these must
		// hold the right value in whichever estimate is read.
		CopyColourRows( *this, e );
	}
	int nCurrent = 0;
	for ( int nSweep = 0; nSweep < nSweeps; ++nSweep )
	{
		const FloatBitMap_t &cur = estimates[nCurrent];
		FloatBitMap_t &next = estimates[1 - nCurrent];
		// Every value of a sweep reads only the current estimate, so the pixels may be visited
		// row by row; neighbours past the border are clamped to the image.
		for ( int y = minY; y <= maxY; ++y )
		{
			const int yUp = ClampTo( y - 1, h ), yDown = ClampTo( y + 1, h );
			for ( int c = 0; c < 3; ++c )
			{
				if ( !next.HasPerPixelChannel( c ) )
					continue;
				const float *pUp = cur.RowPtrFloat( c, yUp, 0 ), *pRow = cur.RowPtrFloat( c, y, 0 ), *pDown = cur.RowPtrFloat( c, yDown, 0 );
				float *pNext = next.RowPtrFloat( c, y, 0 );
				const float *pDelta[4];
				size_t nDeltaStep[4];
				for ( int k = 0; k < 4; ++k )
				{
					// The fields and the alpha are walked by their own strides, counted in floats,
					// as their layout may differ from that of the estimates.
					pDelta[k] = &pDeltas[k]->Pixel( 0, y, 0, c );
					nDeltaStep[k] = pDeltas[k]->m_nElementStride[c] / sizeof( float );
				}
				const float *pAlpha = &Pixel( 0, y, 0, FBM_ATTR_ALPHA );
				const size_t nAlphaStep = m_nElementStride[FBM_ATTR_ALPHA] / sizeof( float );
				for ( int x = minX; x <= maxX; ++x )
				{
					if ( pAlpha[x * nAlphaStep] == 0.0f )
						continue;
					const float s = ( pDelta[0][x * nDeltaStep[0]] + pUp[x] ) + ( pDelta[1][x * nDeltaStep[1]] + pRow[x > 0 ? x - 1 : 0] ) +
						( pDelta[2][x * nDeltaStep[2]] + pRow[x + 1 < w ? x + 1 : w - 1] ) + ( pDelta[3][x * nDeltaStep[3]] + pDown[x] );
					const float v = pRow[x];
					// Goes half way from the old value to the mean of the four predictions: with v
					// = 0.2 and s = 2.4 the mean is 0.6 and the new value 0.4.
					pNext[x] = v + 0.5f * ( 0.25f * s - v );
				}
			}
		}
		nCurrent = 1 - nCurrent;
	}
	// After the last swap nCurrent names the newest estimate; with no sweeps it is still the
	// initial copy.
	CopyColourRows( estimates[nCurrent], *this );
}

// Carries over the source's differences, not its colours: the solver rebuilds colours that follow
// them and meet the surrounding image. The alpha channel is overwritten by the mask.
void FloatBitMap_t::PasteGradientDomain( const FloatBitMap_t &source, int nXOffset, int nYOffset, uint32_t nFlags )
{
	const int w = m_nCols, h = m_nRows;
	FloatBitMap_t fields[4];
	MakeOwnGradients( *this, fields );
	const int sw = source.m_nCols, sh = source.m_nRows;
	// The source's outer ring is left out because its pixels lack a neighbour on some side; a 3x3
	// source supplies one pixel.
	if ( sw > 2 && sh > 2 )
		for ( int y = 1; y <= sh - 2; ++y )
			for ( int x = 1; x <= sw - 2; ++x )
			{
				const int px = x + nXOffset, py = y + nYOffset;
				if ( px < 0 || px >= w || py < 0 || py >= h )
					continue;
				for ( int k = 0; k < 4; ++k )
					for ( int c = 0; c < 3; ++c )
					{
						if ( !fields[k].HasPerPixelChannel( c ) )
							continue;
						float d = source.Pixel( x, y, 0, c ) - source.Pixel( x + kDX[k], y + kDY[k], 0, c );
						// Bit 0 keeps the stronger difference, per channel and direction: with 0.1
						// in the source and -0.3 in this image, -0.3 stays.
						if ( nFlags & 1 )
						{
							const float m = Pixel( px, py, 0, c ) - Pixel( ClampTo( px + kDX[k], w ), ClampTo( py + kDY[k], h ), 0, c );
							if ( std::fabs( m ) > std::fabs( d ) )
								d = m;
						}
						fields[k].Pixel( px, py, 0, c ) = d;
					}
			}
	MakeAlphaPerPixel();
	for ( int z = 0; z < m_nSlices; ++z )
		for ( int y = 0; y < h; ++y )
			for ( int x = 0; x < w; ++x )
			{
				// For an offset of 10 and a source width of 8, the solver may change columns 12 to
				// 16.
				const bool bInside = nXOffset + 1 < x && x < nXOffset + sw - 1 && nYOffset + 1 < y && y < nYOffset + sh - 1;
				Pixel( x, y, z, FBM_ATTR_ALPHA ) = bInside ? 1.0f : 0.0f;
			}
	FloatBitMap_t *pFields[4] = { &fields[0], &fields[1], &fields[2], &fields[3] };
	SolvePoisson( pFields, 6000, nFlags );
}

void FloatBitMap_t::AmplifyGradients()
{
	const int w = m_nCols, h = m_nRows;
	FloatBitMap_t fields[4];
	MakeOwnGradients( *this, fields );
	for ( FloatBitMap_t &field : fields )
		for ( int c = 0; c < 3; ++c )
			if ( field.HasPerPixelChannel( c ) )
				for ( int y = 0; y < h; ++y )
					for ( int x = 0; x < w; ++x )
						field.Pixel( x, y, 0, c ) *= 1.1f;
	MakeAlphaPerPixel();
	// The outer ring gets alpha 0 and holds its colours, giving the solver a fixed boundary.
	for ( int z = 0; z < m_nSlices; ++z )
		for ( int y = 0; y < h; ++y )
			for ( int x = 0; x < w; ++x )
				Pixel( x, y, z, FBM_ATTR_ALPHA ) = ( x > 0 && x < w - 1 && y > 0 && y < h - 1 ) ? 1.0f : 0.0f;
	FloatBitMap_t *pFields[4] = { &fields[0], &fields[1], &fields[2], &fields[3] };
	SolvePoisson( pFields, 2200, 0 );
}

void FloatBitMap_t::TileHorizontallyLeastSquares( int nBlendColumns )
{
	const int nChannels = HasPerPixelChannel( FBM_ATTR_ALPHA ) ? 4 : 3;
	const int w = m_nCols, h = m_nRows;
	if ( m_nSlices < 1 || w < 1 || h < 1 )
		return;
	const int n = nChannels * w * h;
	// Unknowns are interleaved by channel within a pixel. With 4 channels and w = 10, channel 2 of
	// pixel (3, 1) is 13 * 4 + 2 = 54; the write-back loop inverts this with % and /.
	auto u = [&]( int c, int x, int y ) { return ( y * w + x ) * nChannels + c; };
	auto v = [&]( int c, int x, int y ) { return Pixel( x, y, 0, c ); };

	CSparseRowMatrix A;
	// Two equations for each unknown: one for the blend or the old value, one that holds it near
	// its old value.
	A.Init( 2 * n, n );
	CDenseFloatMatrix b;
	b.SetSize( 2 * n, 1 );
	int e = 0;
	for ( int c = 0; c < nChannels; ++c )
		for ( int x = 0; x < w; ++x )
			for ( int y = 0; y < h; ++y, e += 2 )
			{
				// For w = 10 and 4 blend columns this takes columns 7, 8 and 9, with weights 1/3,
				// 1/2 and 1, so the pull towards column 0 is strongest at the right edge.
				if ( x > w - nBlendColumns )
				{
					const bool bNext = x + 1 < w;
					// A one-column image has no neighbour but the pixel itself (gradient 0).
					const int xn = ClampTo( bNext ? x + 1 : x - 1, w );
					// The last column has no right neighbour, so the sign turns the difference to
					// its left one into a forward step. Its equation asks column 0 to lie one such
					// step beyond it.
					const float s = bNext ? 1.0f : -1.0f;
					const float wt = 1.0f / float( w - x );
					// Same column when the blend reaches column 0: the later value holds.
					A.AppendElement( e, u( c, 0, y ), wt );
					if ( x != 0 )
						A.AppendElement( e, u( c, x, y ), -wt );
					b.Element( e, 0 ) = s * ( v( c, xn, y ) - v( c, x, y ) );
				}
				else
				{
					// Outside the blend both equations ask for the old value, which ties these
					// pixels down more firmly.
					A.AppendElement( e, u( c, x, y ), 1.0f );
					b.Element( e, 0 ) = v( c, x, y );
				}
				A.AppendElement( e + 1, u( c, x, y ), 1.0f );
				b.Element( e + 1, 0 ) = v( c, x, y );
			}

	A.FinishAppend();

	CDenseFloatMatrix x;
	x.SetSize( n, 1 );
	// The image's own colours serve as the starting vector and as the basis of the first logged
	// error.
	for ( int c = 0; c < nChannels; ++c )
		for ( int yy = 0; yy < h; ++yy )
			for ( int xx = 0; xx < w; ++xx )
				x.Element( u( c, xx, yy ), 0 ) = v( c, xx, yy );
	// The squared length of the misfit between A x and b. x is captured by reference, so the
	// second call measures the solved values.
	auto residual = [&]() {
		CDenseFloatMatrix ax;
		SparseTimesDense( A, x, &ax );
		CDenseFloatMatrix::AddScaled( b, ax, -1.0f );
		return CDenseFloatMatrix::Dot( ax, ax );
	};
	Warning( "before solve err=%f\n", double( residual() ) );
	SolveLeastSquares( A, b, &x );
	for ( int i = 0; i < n; ++i )
	{
		const int c = i % nChannels, p = i / nChannels;
		// Channels without their own pixel storage took part in the solve but are not written
		// back.
		if ( HasPerPixelChannel( c ) )
			Pixel( p % w, p / w, 0, c ) = x.Element( i, 0 );
	}
	Warning( "after solve err=%f\n", double( residual() ) );
}
