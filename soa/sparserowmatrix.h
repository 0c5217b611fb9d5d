// A sparse float matrix stored row by row: per row {count, first}, and one packed
// array of (column, value) elements in which each row's elements are contiguous and
// in ascending column order. A value of 0.0 is never stored.
#pragma once

#include <cstdint>

#include "plin1/utlvector.h"

struct SparseRow_t
{
	int32_t m_nCount;
	int32_t m_nFirst;
};

struct SparseElement_t
{
	int32_t m_nColumn;
	float m_flValue;
};

struct SparseTriplet_t
{
	int32_t m_nRow;
	int32_t m_nColumn;
	float m_flValue;
};

class CSparseRowMatrix
{
public:
	CSparseRowMatrix() : m_nRowCount( 0 ), m_nColumnCount( 0 ), m_nLastAppendedRow( -1 ) {}

	// Empties the matrix and sizes it; the storage is kept.
	void Init( int nRows, int nColumns );
	// 0.0 (either sign) removes the element.
	void SetElement( int nRow, int nColumn, float flValue );
	float GetElement( int nRow, int nColumn ) const
	{
		if ( !CheckRow( nRow, "GetElement" ) )
			return 0.0f;
		const SparseRow_t &row = m_Rows[nRow];
		for ( int k = 0; k < row.m_nCount; ++k )
		{
			const SparseElement_t &e = m_Elements[row.m_nFirst + k];
			if ( e.m_nColumn == nColumn )
				return e.m_flValue;
			if ( e.m_nColumn > nColumn )
				break;
		}
		return 0.0f;
	}

	// Bulk construction after Init: ascending (row, column), each cell at most once,
	// ended by FinishAppend.
	void AppendElement( int nRow, int nColumn, float flValue );
	void FinishAppend();

	void TransposeTo( CSparseRowMatrix &dest ) const;

	int NumRows() const { return m_nRowCount; }
	int NumColumns() const { return m_nColumnCount; }
	int NumElements() const { return m_Elements.Count(); }
	const SparseRow_t &Row( int nRow ) const { return m_Rows[nRow]; }
	const SparseElement_t &Element( int i ) const { return m_Elements[i]; }
	int ElementStorage() const { return m_Elements.NumAllocated(); }
	int RowStorage() const { return m_Rows.NumAllocated(); }

private:
	void ShiftRowStarts( int nRow, int nDelta );
	bool CheckRow( int nRow, const char *pszOp ) const;

	int32_t m_nRowCount;
	int32_t m_nColumnCount;
	CUtlVector<SparseRow_t> m_Rows;
	CUtlVector<SparseElement_t> m_Elements;
	int32_t m_nLastAppendedRow;
};
