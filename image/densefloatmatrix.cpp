/*
 * Implements the matrix storage and the arithmetic that the iterative solver is built from.
 * SolveLeastSquares forms the transpose and the right-hand side, then hands both sparse matrices
 * to SolveConjugateGradient, which applies them one after the other and so never builds their
 * product. The solver works on single-column matrices, since Dot reads column 0 only.
 */
#include "image/densefloatmatrix.h"

#include <cmath>
#include <cstddef>

#include "plin0/logging.h"

// Values keep no (i, j) position when the column count changes: entry 3 is (1, 0) with three
// columns but (1, 1) with two.
void CDenseFloatMatrix::SetSize( int nRows, int nColumns )
{
	// Layout: the vector's count, storage, allocation count and grow flags, the inline values,
	// then rows and columns.
	static_assert( offsetof( CDenseFloatMatrix, m_Values ) == 0 && offsetof( CDenseFloatMatrix, m_Inline ) == 24 );
	// With 128 inline floats the row count lies at byte 536 and the column count at 540.
	static_assert( offsetof( CDenseFloatMatrix, m_nRows ) == 24 + 4 * kInlineCount && offsetof( CDenseFloatMatrix, m_nColumns ) == 28 + 4 * kInlineCount );
	m_nRows = nRows;
	m_nColumns = nColumns;
	SetCount( nRows * nColumns );
}

void CDenseFloatMatrix::Purge()
{
	m_Values.Purge();
	// The vector has to be attached to the inline buffer again, as the constructor did.
	m_Values.Memory().SetExternalGrowable( m_Inline, kInlineCount );
	m_nRows = m_nColumns = 0;
}

void CDenseFloatMatrix::CopyFrom( const CDenseFloatMatrix &other )
{
	SetSize( other.m_nRows, other.m_nColumns );
	for ( int i = 0; i < Count(); ++i )
		m_Values[i] = other.m_Values[i];
}

// The loops follow a's size, so b must have at least as many rows and columns.
void CDenseFloatMatrix::AddScaled( const CDenseFloatMatrix &a, CDenseFloatMatrix &b, float s )
{
	for ( int i = 0; i < a.m_nRows; ++i )
		for ( int j = 0; j < a.m_nColumns; ++j )
			b.Element( i, j ) += s * a.Element( i, j );
}

void CDenseFloatMatrix::Add( const CDenseFloatMatrix &a, CDenseFloatMatrix &b )
{
	for ( int i = 0; i < a.m_nRows; ++i )
		for ( int j = 0; j < a.m_nColumns; ++j )
			b.Element( i, j ) += a.Element( i, j );
}

void CDenseFloatMatrix::Scale( CDenseFloatMatrix &a, float s )
{
	for ( int i = 0; i < a.Count(); ++i )
		a.m_Values[i] *= s;
}

float CDenseFloatMatrix::Dot( const CDenseFloatMatrix &a, const CDenseFloatMatrix &b )
{
	double flSum = 0.0;
	for ( int i = 0; i < a.m_nRows; ++i )
		flSum += double( a.Element( i, 0 ) ) * double( b.Element( i, 0 ) );
	return float( flSum );
}

namespace
{

// C must not be the same matrix as B, because it is resized and written while B is still read. A
// row without elements gives zeros.
template <class ACCUMULATOR>
void SparseProduct( const CSparseRowMatrix &A, const CDenseFloatMatrix &B, CDenseFloatMatrix *C )
{
	C->SetSize( A.NumRows(), B.NumColumns() );
	for ( int i = 0; i < A.NumRows(); ++i )
	{
		const SparseRow_t &row = A.Row( i );
		for ( int j = 0; j < B.NumColumns(); ++j )
		{
			ACCUMULATOR flSum = 0;
			for ( int e = 0; e < row.m_nCount; ++e )
			{
				const SparseElement_t &el = A.Element( row.m_nFirst + e );
				// Both factors are converted before multiplying; in double the product of two
				// floats is exact, so rounding enters only through the sum.
				flSum += ACCUMULATOR( el.m_flValue ) * ACCUMULATOR( B.Element( el.m_nColumn, j ) );
			}
			C->Element( i, j ) = float( flSum );
		}
	}
}

} // namespace

void SparseTimesDense( const CSparseRowMatrix &A, const CDenseFloatMatrix &B, CDenseFloatMatrix *C )
{
	SparseProduct<float>( A, B, C );
}

// Row elements are kept in column order, so walking them adds the same terms in the same
// order as visiting every column.
void SparseTimesDenseSearched( const CSparseRowMatrix &A, const CDenseFloatMatrix &B, CDenseFloatMatrix *C )
{
	SparseProduct<double>( A, B, C );
}

// The method relies on B A being symmetric and positive definite, which a transpose as B provides
// when A's columns are independent. On entry x must hold a start value with one row per column of
// A.
int SolveConjugateGradient( const CSparseRowMatrix &A, const CSparseRowMatrix &B, const CDenseFloatMatrix &rhs, CDenseFloatMatrix *x,
	float flTolerance )
{
	CDenseFloatMatrix t, r, p, q;
	// r = rhs - B (A x)
	SparseTimesDenseSearched( A, *x, &t );
	SparseTimesDenseSearched( B, t, &r );
	CDenseFloatMatrix::Scale( r, -1.0f );
	CDenseFloatMatrix::Add( rhs, r );
	p.CopyFrom( r );
	float rho = CDenseFloatMatrix::Dot( r, r );
	// Written as a negated comparison so that a NaN residual also ends here, with x unchanged.
	if ( !( rho > flTolerance ) )
		return 0;
	constexpr int kMaxIterations = 100;
	for ( int nIteration = 1; nIteration <= kMaxIterations; ++nIteration )
	{
		SparseTimesDenseSearched( A, p, &t );
		SparseTimesDenseSearched( B, t, &q );
		const float qp = CDenseFloatMatrix::Dot( q, p );
		const float alpha = rho / qp;
		// Catches a zero, infinite or NaN step before it reaches x. This iteration changed
		// nothing, so it is not counted.
		if ( qp == 0.0f || !std::isfinite( alpha ) )
			return nIteration - 1;
		CDenseFloatMatrix::AddScaled( p, *x, alpha );
		// Updates the residual with the same step instead of recomputing it from x, which saves
		// two sparse products.
		CDenseFloatMatrix::AddScaled( q, r, -alpha );
		const float rhoNext = CDenseFloatMatrix::Dot( r, r );
		if ( rhoNext < flTolerance )
			return nIteration;
		// Scaling before adding gives p = r + p x rhoNext / rho. If the squared residual falls
		// from 4 to 1, a quarter of the old direction is kept.
		CDenseFloatMatrix::Scale( p, rhoNext / rho );
		CDenseFloatMatrix::Add( r, p );
		rho = rhoNext;
	}
	Warning( "SolveConjugateGradient: no convergence after %d iterations (squared residual %g)\n", kMaxIterations, double( rho ) );
	return kMaxIterations;
}

// Solves T A x = T b with T the transpose of A. The tolerance applies to the squared residual, so
// 1e-20 means a residual length of 1e-10.
int SolveLeastSquares( const CSparseRowMatrix &A, const CDenseFloatMatrix &b, CDenseFloatMatrix *x )
{
	CSparseRowMatrix T;
	A.TransposeTo( T );
	CDenseFloatMatrix rhs;
	SparseTimesDenseSearched( T, b, &rhs );
	return SolveConjugateGradient( A, T, rhs, x, 1e-20f );
}
