#include "math/halton.h"

float CHaltonSequence::GetElement( int32_t nIndex ) const
{
	float f = 1.0f / m_flBase;
	if ( nIndex == 0 || m_nBase < 2 )
		return 0.0f;
	float result = 0.0f;
	int32_t n = nIndex;
	int32_t q;
	do
	{
		q = n / m_nBase;
		int32_t r = n % m_nBase;
		result = result + (float)r * f;
		// A division each step, not a multiplication by the reciprocal: the digits' weights are rounded that way.
		f = f / m_flBase;
		n = q;
	} while ( q != 0 );
	return result;
}

int32_t BitReversedIndex( int32_t n, int32_t k )
{
	if ( n <= 1 )
		return 0;
	// 64 bits: the doubled index and the bit pass the int32 range for counts above 2^30.
	int64_t size = n, bit = 1, result = 0, index = k;
	do
	{
		if ( 2 * index >= size )
		{
			result += bit;
			index -= ( size + 1 ) >> 1;
			size >>= 1;
		}
		else
			size = ( size + 1 ) >> 1;
		bit *= 2;
	} while ( bit < n );
	return (int32_t)result;
}
