/*
 * Edits, bulk-loads and transposes a sparse matrix whose rows are ranges of one packed element
 * array. SetElement changes a single cell and shifts the starts of later rows, while AppendElement
 * only adds at the tail and remembers the last row it filled. A bulk load runs Init, ordered
 * appends, then FinishAppend, which gives the trailing rows a valid start. TransposeTo drives its
 * destination through that same sequence.
 */
#include "soa/sparserowmatrix.h"

#include <algorithm>

#include "plin0/dbg.h"

bool CSparseRowMatrix::CheckRow( int nRow, const char *pszOp ) const
{
	bool bOk = nRow >= 0 && nRow < m_nRowCount;
	AssertMsg( bOk, "CSparseRowMatrix::%s: row %d is outside 0..%d\n", pszOp, nRow, m_nRowCount - 1 );
	return bOk;
}

void CSparseRowMatrix::Init( int nRows, int nColumns )
{
	bool bOk = nRows >= 0 && nColumns >= 0;
	AssertMsg( bOk, "CSparseRowMatrix::Init: negative size %d x %d\n", nRows, nColumns );
	if ( !bOk )
		return;
	m_nRowCount = nRows;
	m_nColumnCount = nColumns;
	m_Elements.SetCount( 0 );
	m_Rows.SetCount( nRows );
	for ( int r = 0; r < nRows; ++r )
		m_Rows[r] = SparseRow_t{ 0, 0 };
	m_nLastAppendedRow = -1;
}

// The elements behind nRow have moved by nDelta places, so each later row's start moves with them,
// empty rows included.
void CSparseRowMatrix::ShiftRowStarts( int nRow, int nDelta )
{
	for ( int r = nRow + 1; r < m_nRowCount; ++r )
		m_Rows[r].m_nFirst += nDelta;
}

// The row is searched in column order: with columns 2, 5 and 9, setting 7 stops at k = 2 and
// inserts between 5 and 9. Removing a cell that is not stored changes nothing.
void CSparseRowMatrix::SetElement( int nRow, int nColumn, float flValue )
{
	if ( !CheckRow( nRow, "SetElement" ) )
		return;
	bool bRemove = ( flValue == 0.0f );
	SparseRow_t &row = m_Rows[nRow];
	int k = 0;
	for ( ; k < row.m_nCount; ++k )
	{
		SparseElement_t &e = m_Elements[row.m_nFirst + k];
		if ( e.m_nColumn == nColumn )
		{
			if ( bRemove )
			{
				--row.m_nCount;
				m_Elements.Remove( row.m_nFirst + k );
				ShiftRowStarts( nRow, -1 );
			}
			else
			{
				e.m_flValue = flValue;
			}
			return;
		}
		if ( e.m_nColumn > nColumn )
			break;
	}
	if ( bRemove )
		return;
	++row.m_nCount;
	m_Elements.InsertBefore( row.m_nFirst + k, SparseElement_t{ nColumn, flValue } );
	ShiftRowStarts( nRow, +1 );
}

void CSparseRowMatrix::AppendElement( int nRow, int nColumn, float flValue )
{
	if ( flValue == 0.0f )
		return;
	if ( !CheckRow( nRow, "AppendElement" ) )
		return;
	// Out of order, the element would land inside another row's range (or out of
	// column order) and break every later look-up.
	bool bInOrder = nRow > m_nLastAppendedRow ||
		( nRow == m_nLastAppendedRow && m_Rows[nRow].m_nCount > 0 && nColumn > m_Elements.Tail().m_nColumn );
	AssertMsg( bInOrder, "CSparseRowMatrix::AppendElement: (%d, %d) does not follow row %d in order\n", nRow, nColumn,
		m_nLastAppendedRow );
	if ( !bInOrder )
		return;
	if ( nRow != m_nLastAppendedRow && nRow >= m_nLastAppendedRow + 1 )
	{
		// Rows skipped since the last append get an empty range at the tail: after row 0,
		// appending to row 3 sets the starts of rows 1, 2 and 3.
		for ( int r = m_nLastAppendedRow + 1; r <= nRow; ++r )
			m_Rows[r].m_nFirst = m_Elements.Count();
	}
	m_nLastAppendedRow = nRow;
	++m_Rows[nRow].m_nCount;
	m_Elements.AddToTail( SparseElement_t{ nColumn, flValue } );
}

// Until this runs, trailing rows keep the start of 0 from Init, where SetElement would insert, so
// it must come before any edit.
void CSparseRowMatrix::FinishAppend()
{
	for ( int r = m_nLastAppendedRow + 1; r < m_nRowCount; ++r )
		m_Rows[r].m_nFirst = m_Elements.Count();
}

void CSparseRowMatrix::TransposeTo( CSparseRowMatrix &dest ) const
{
	AssertMsg( &dest != this, "CSparseRowMatrix::TransposeTo: the destination is the source\n" );
	// Init would empty the elements before they were read.
	if ( &dest == this )
		return;
	dest.Init( m_nColumnCount, m_nRowCount );
	CUtlVector<SparseTriplet_t> triplets;
	triplets.EnsureCapacity( m_Elements.Count() );
	for ( int r = 0; r < m_nRowCount; ++r )
	{
		const SparseRow_t &row = m_Rows[r];
		for ( int k = 0; k < row.m_nCount; ++k )
		{
			const SparseElement_t &e = m_Elements[row.m_nFirst + k];
			triplets.AddToTail( SparseTriplet_t{ e.m_nColumn, r, e.m_flValue } );
		}
	}
	// The triplets come out ordered by their new column, but AppendElement accepts only ascending
	// (row, column), hence the sort.
	std::sort( triplets.begin(), triplets.end(), []( const SparseTriplet_t &a, const SparseTriplet_t &b ) {
		return a.m_nRow != b.m_nRow ? a.m_nRow < b.m_nRow : a.m_nColumn < b.m_nColumn;
	} );
	for ( const SparseTriplet_t &t : triplets )
		dest.AppendElement( t.m_nRow, t.m_nColumn, t.m_flValue );
	dest.FinishAppend();
}

// ---- layout ----

static_assert( sizeof( SparseRow_t ) == 8 && sizeof( SparseElement_t ) == 8 );
static_assert( sizeof( SparseTriplet_t ) == 12 );
