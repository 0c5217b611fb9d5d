// The one-dimensional Halton sequence (the radical inverse of the integers in a base), and the ordering of
// 0..n-1 by recursive halving (the bit-reversal permutation when n is a power of two).
#pragma once

#include <cstddef>
#include <cstdint>

class CHaltonSequence
{
public:
	explicit CHaltonSequence( int32_t nBase ) : m_nNextIndex( 1 ), m_nBase( nBase ), m_flBase( (float)nBase ) {}

	// The radical inverse of index in the base, in [0, 1): its base digits, lowest first, after the point.
	// A base below 2 has no digits: every element is then 0.
	float GetElement( int32_t nIndex ) const;
	// Element 1, 2, 3, ... on successive calls (element 0, which is 0, is skipped).
	float GetNext() { return GetElement( m_nNextIndex++ ); }

	int32_t m_nNextIndex;
	int32_t m_nBase;
	float m_flBase;
};

// The position of k in the halving order of 0..n-1; 0 when n <= 1. Where a range of odd size splits, its upper
// half is the smaller one.
int32_t BitReversedIndex( int32_t n, int32_t k );

static_assert( sizeof( CHaltonSequence ) == 12 && offsetof( CHaltonSequence, m_nBase ) == 4 &&
			   offsetof( CHaltonSequence, m_flBase ) == 8 );
