// A small dense float matrix, row-major (element (i, j) is entry i x columns + j), that keeps up
// to 128 values inline and moves to the heap beyond, with the products and the conjugate-
// gradient solvers that the least-squares fits of the float bitmaps run on sparse rows.
#pragma once

#include <cstdint>

#include "plin1/utlvector.h"
#include "soa/sparserowmatrix.h"

class CDenseFloatMatrix
{
public:
	CDenseFloatMatrix() { m_Values.Memory().SetExternalGrowable( m_Inline, kInlineCount ); }
	CDenseFloatMatrix( const CDenseFloatMatrix & ) = delete;
	CDenseFloatMatrix &operator=( const CDenseFloatMatrix & ) = delete;

	static constexpr int kInlineCount = 128;

	// Rows x columns values, new ones not initialised.
	void SetSize( int nRows, int nColumns );
	void SetCount( int nCount ) { m_Values.SetCount( nCount ); }
	// Frees heap storage and returns to the inline buffer.
	void Purge();
	void CopyFrom( const CDenseFloatMatrix &other );

	int NumRows() const { return m_nRows; }
	int NumColumns() const { return m_nColumns; }
	int Count() const { return m_Values.Count(); }
	bool IsInline() const { return m_Values.Base() == m_Inline; }
	float *Base() { return m_Values.Base(); }
	const float *Base() const { return m_Values.Base(); }
	float &Element( int i, int j ) { return m_Values[i * m_nColumns + j]; }
	float Element( int i, int j ) const { return m_Values[i * m_nColumns + j]; }

	// b(i, j) += s a(i, j) over a's rows and columns.
	static void AddScaled( const CDenseFloatMatrix &a, CDenseFloatMatrix &b, float s );
	static void Add( const CDenseFloatMatrix &a, CDenseFloatMatrix &b );
	static void Scale( CDenseFloatMatrix &a, float s );
	// The first columns' dot product over a's rows, summed in double.
	static float Dot( const CDenseFloatMatrix &a, const CDenseFloatMatrix &b );

private:
	CUtlVector<float> m_Values;   // count, storage, allocation count, grow flags
	float m_Inline[kInlineCount];
	int32_t m_nRows = 0;
	int32_t m_nColumns = 0;
};

// C = A x B, sized A's rows x B's columns, summed in float.
void SparseTimesDense( const CSparseRowMatrix &A, const CDenseFloatMatrix &B, CDenseFloatMatrix *C );
// The same product summed in double.
void SparseTimesDenseSearched( const CSparseRowMatrix &A, const CDenseFloatMatrix &B, CDenseFloatMatrix *C );
// Solves (B A) x = rhs from the start value in x; stops when the squared residual is below the
// tolerance, when a step has no finite length, or after 100 iterations (with a warning).
// Answers the iterations run.
int SolveConjugateGradient( const CSparseRowMatrix &A, const CSparseRowMatrix &B, const CDenseFloatMatrix &rhs, CDenseFloatMatrix *x,
	float flTolerance );
// The least-squares solution of A x = b (normal equations), from the start value in x.
int SolveLeastSquares( const CSparseRowMatrix &A, const CDenseFloatMatrix &b, CDenseFloatMatrix *x );
