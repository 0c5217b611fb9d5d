// The sparse row matrix against a dense reference, its invariants after every
// change, the append path, the transpose and the row checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "soa_test_helpers.h"
#include "soa/sparserowmatrix.h"

namespace
{

// Row-major reference: cell (r, c) lies at r * cols + c, so with 3 columns cell (1, 2) is v[5].
// at() checks no bounds; callers keep r and c in range.
struct Dense
{
	int rows, cols;
	std::vector<float> v;
	Dense( int r, int c ) : rows( r ), cols( c ), v( size_t( r ) * c, 0.0f ) {}
	float &at( int r, int c ) { return v[size_t( r ) * cols + c]; }
};

// Row starts are running sums of the counts, columns ascend, no zero is stored.
void ExpectInvariants( const CSparseRowMatrix &m )
{
	// The start expected for the next row. Empty rows must carry it too: counts 0, 2, 0 demand
	// starts 0, 0, 2 and a total of 2.
	int nFirst = 0;
	for ( int r = 0; r < m.NumRows(); ++r )
	{
		const SparseRow_t &row = m.Row( r );
		ASSERT_EQ( row.m_nFirst, nFirst ) << "row " << r;
		for ( int k = 0; k < row.m_nCount; ++k )
		{
			const SparseElement_t &e = m.Element( row.m_nFirst + k );
			// A NaN passes, since it compares unequal to zero; the edit test below relies on that.
			ASSERT_NE( e.m_flValue, 0.0f ) << "row " << r;
			if ( k > 0 )
			{
				ASSERT_LT( m.Element( row.m_nFirst + k - 1 ).m_nColumn, e.m_nColumn ) << "row " << r;
			}
		}
		nFirst += row.m_nCount;
	}
	ASSERT_EQ( nFirst, m.NumElements() );
}

// Exact comparison is enough because values are stored, never computed. A NaN cell would fail
// here, as NaN differs from itself.
void ExpectEqualsDense( const CSparseRowMatrix &m, Dense &d )
{
	ASSERT_EQ( m.NumRows(), d.rows );
	for ( int r = 0; r < d.rows; ++r )
		for ( int c = 0; c < d.cols; ++c )
			ASSERT_EQ( m.GetElement( r, c ), d.at( r, c ) ) << r << ", " << c;
}

std::vector<SparseElement_t> Elements( const CSparseRowMatrix &m )
{
	std::vector<SparseElement_t> e;
	for ( int i = 0; i < m.NumElements(); ++i )
		e.push_back( m.Element( i ) );
	return e;
}

} // namespace

// Lets EXPECT_EQ compare the vectors from Elements() pair by pair, so a mismatch in order, column
// or value fails.
static bool operator==( const SparseElement_t &a, const SparseElement_t &b )
{
	return a.m_nColumn == b.m_nColumn && a.m_flValue == b.m_flValue;
}

TEST( SparseRowMatrix, InsertBeforeAfterReplaceAndRemove )
{
	CSparseRowMatrix m;
	m.Init( 3, 3 );
	// Inserting into row 1 moves only the starts of later rows: row 2 goes from 0 to 1, while row
	// 1 still starts at 0.
	m.SetElement( 1, 2, 5.0f );
	EXPECT_EQ( m.Row( 0 ).m_nCount, 0 );
	EXPECT_EQ( m.Row( 1 ).m_nCount, 1 );
	EXPECT_EQ( m.Row( 1 ).m_nFirst, 0 );
	EXPECT_EQ( m.Row( 2 ).m_nFirst, 1 );
	EXPECT_EQ( Elements( m ), ( std::vector<SparseElement_t>{ { 2, 5.0f } } ) );

	m.SetElement( 1, 0, 4.0f );
	EXPECT_EQ( m.Row( 1 ).m_nCount, 2 );
	EXPECT_EQ( m.Row( 2 ).m_nFirst, 2 );
	EXPECT_EQ( Elements( m ), ( std::vector<SparseElement_t>{ { 0, 4.0f }, { 2, 5.0f } } ) );
	EXPECT_EQ( m.GetElement( 1, 1 ), 0.0f );   // between two stored columns
	EXPECT_EQ( m.GetElement( 1, 7 ), 0.0f );   // beyond the last

	m.SetElement( 1, 0, -3.0f );
	EXPECT_EQ( Elements( m ), ( std::vector<SparseElement_t>{ { 0, -3.0f }, { 2, 5.0f } } ) );

	// Writing zero removes the cell, so row 2's start drops back from 2 to 1.
	m.SetElement( 1, 2, 0.0f );
	EXPECT_EQ( m.Row( 1 ).m_nCount, 1 );
	EXPECT_EQ( m.Row( 2 ).m_nFirst, 1 );
	EXPECT_EQ( m.NumElements(), 1 );

	m.SetElement( 0, 1, 0.0f );   // nothing there: no change
	EXPECT_EQ( m.NumElements(), 1 );
	m.SetElement( 1, 0, -0.0f );   // negative zero removes too
	EXPECT_EQ( m.NumElements(), 0 );
	EXPECT_EQ( m.Row( 2 ).m_nFirst, 0 );

	m.SetElement( 2, 0, std::numeric_limits<float>::quiet_NaN() );   // stored like any value
	EXPECT_EQ( m.NumElements(), 1 );
	EXPECT_TRUE( std::isnan( m.GetElement( 2, 0 ) ) );
	ExpectInvariants( m );
}

TEST( SparseRowMatrix, RandomEditsMatchADenseMatrix )
{
	std::mt19937 rng( 12345 );
	// 391 cells take 4000 writes, about ten each, so replacing and removing stored cells happens
	// often, not just inserting.
	const int kRows = 17, kCols = 23;
	CSparseRowMatrix m;
	m.Init( kRows, kCols );
	Dense d( kRows, kCols );
	for ( int step = 0; step < 4000; ++step )
	{
		int r = int( rng() % kRows ), c = int( rng() % kCols );
		// About a third of the writes remove.
		float v = ( rng() % 3 == 0 ) ? 0.0f : float( int( rng() % 2001 ) - 1000 ) * 0.125f;
		// Values are multiples of 0.125 from -125 to 125, exact in a float. The middle draw, 1000,
		// also gives zero and so adds a few more removals.
		m.SetElement( r, c, v );
		d.at( r, c ) = v;
		if ( step % 97 == 0 )
		{
			ExpectInvariants( m );
			ExpectEqualsDense( m, d );
		}
	}
	// The last check inside the loop falls at step 3977; this one covers the remaining 22 writes.
	ExpectInvariants( m );
	ExpectEqualsDense( m, d );
}

TEST( SparseRowMatrix, TransposeMatchesTheDenseTranspose )
{
	CSparseRowMatrix a, t;
	a.Init( 2, 3 );
	a.SetElement( 0, 1, 1.5f );
	a.SetElement( 1, 0, 2.5f );
	a.SetElement( 1, 2, 3.5f );
	a.TransposeTo( t );
	EXPECT_EQ( t.NumRows(), 3 );
	EXPECT_EQ( t.NumColumns(), 2 );
	EXPECT_EQ( t.GetElement( 0, 1 ), 2.5f );
	EXPECT_EQ( t.GetElement( 1, 0 ), 1.5f );
	EXPECT_EQ( t.GetElement( 2, 1 ), 3.5f );
	EXPECT_EQ( t.NumElements(), 3 );
	ExpectInvariants( t );

	std::mt19937 rng( 99 );
	const int kRows = 31, kCols = 40;
	CSparseRowMatrix b;
	b.Init( kRows, kCols );
	Dense d( kRows, kCols );
	for ( int i = 0; i < 300; ++i )
	{
		// The last five columns stay empty: trailing empty rows of the transpose.
		int r = int( rng() % kRows ), c = int( rng() % ( kCols - 5 ) );
		// Never zero, so no write removes a cell; if a cell is drawn twice, the later value wins
		// in both matrices.
		float v = float( i + 1 );
		b.SetElement( r, c, v );
		d.at( r, c ) = v;
	}
	// t still holds the 3 x 2 result from above, so the transpose must replace both old contents
	// and old size.
	b.TransposeTo( t );
	Dense dt( kCols, kRows );
	for ( int r = 0; r < kRows; ++r )
		for ( int c = 0; c < kCols; ++c )
			dt.at( c, r ) = d.at( r, c );
	ExpectInvariants( t );
	ExpectEqualsDense( t, dt );
	for ( int r = kCols - 5; r < kCols; ++r )
		EXPECT_EQ( t.Row( r ).m_nFirst, t.NumElements() );
}

TEST( SparseRowMatrix, AppendPathBuildsTheSameMatrix )
{
	CSparseRowMatrix a, b;
	a.Init( 6, 6 );
	b.Init( 6, 6 );
	// In ascending row and column order, as appending requires. Rows 0, 2 and 5 stay empty and the
	// zero at (1, 5) must not be stored, so the starts come to 0, 0, 2, 2, 3, 4 with four
	// elements.
	const SparseTriplet_t cells[] = { { 1, 0, 1.0f }, { 1, 4, 2.0f }, { 1, 5, 0.0f }, { 3, 2, 3.0f }, { 4, 4, 4.0f } };
	for ( const SparseTriplet_t &t : cells )
	{
		a.AppendElement( t.m_nRow, t.m_nColumn, t.m_flValue );
		b.SetElement( t.m_nRow, t.m_nColumn, t.m_flValue );
	}
	a.FinishAppend();
	ExpectInvariants( a );
	for ( int r = 0; r < 6; ++r )
		EXPECT_EQ( a.Row( r ).m_nFirst, b.Row( r ).m_nFirst ) << r;
	EXPECT_EQ( Elements( a ), Elements( b ) );
}

TEST( SparseRowMatrix, InitEmptiesButKeepsStorage )
{
	CSparseRowMatrix m;
	m.Init( 50, 50 );
	// Fills the anti-diagonal, one element per row, so the storage has grown before the smaller
	// Init.
	for ( int i = 0; i < 50; ++i )
		m.SetElement( i, 49 - i, 1.0f + i );
	int nElementStorage = m.ElementStorage(), nRowStorage = m.RowStorage();
	m.Init( 10, 4 );
	EXPECT_EQ( m.NumElements(), 0 );
	EXPECT_EQ( m.NumRows(), 10 );
	EXPECT_EQ( m.ElementStorage(), nElementStorage );
	EXPECT_EQ( m.RowStorage(), nRowStorage );
	for ( int r = 0; r < 10; ++r )
		EXPECT_EQ( m.Row( r ).m_nCount + m.Row( r ).m_nFirst, 0 );
	// Cell (3, 46) held 4.0 before the second Init, so a leftover element would show up here.
	EXPECT_EQ( m.GetElement( 3, 46 ), 0.0f );
}

// A row outside the matrix would index past the row records; an append out of
// order would land inside another row's range.
TEST( SparseRowMatrix, BadRowsAndAppendOrderAreRefused )
{
	CSparseRowMatrix m;
	m.Init( 3, 3 );
	m.SetElement( 0, 0, 1.0f );
	// Created after the valid write, so it counts just the asserts of the refused calls.
	AssertWatch w;
	m.SetElement( 3, 0, 1.0f );
	m.SetElement( -1, 0, 1.0f );
	EXPECT_EQ( m.GetElement( 5, 0 ), 0.0f );
	EXPECT_EQ( w.Count(), 3 );
	ExpectInvariants( m );

	CSparseRowMatrix a;
	a.Init( 3, 3 );
	// The one accepted append; each of the next four is refused against it or against the row
	// range.
	a.AppendElement( 1, 1, 1.0f );
	a.AppendElement( 0, 2, 2.0f );   // earlier row
	a.AppendElement( 1, 0, 3.0f );   // earlier column of the same row
	a.AppendElement( 1, 1, 4.0f );   // the same cell again
	a.AppendElement( 7, 0, 5.0f );   // outside
	// The watch keeps counting: three from the first matrix plus four refused appends.
	EXPECT_EQ( w.Count(), 7 );
	a.FinishAppend();
	ExpectInvariants( a );
	EXPECT_EQ( a.NumElements(), 1 );

	// A matrix can't be its own target: the call asserts once and the element stays.
	a.TransposeTo( a );
	EXPECT_EQ( w.Count(), 8 );
	EXPECT_EQ( a.GetElement( 1, 1 ), 1.0f );
}
