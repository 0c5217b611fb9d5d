// The double of a decimal number, digits times a power of ten, in the cases where
// one correctly rounded operation makes it: then it is the double the C library's
// full conversion gives. Digits up to 2^53 and powers up to 10^22 are exact
// doubles, so one multiplication or division rounds once; digits up to 2^64
// without a power convert directly, which rounds once too.
#pragma once

#include <cstdint>

// False where more than one rounding would be needed (the caller converts the
// text in full then).
inline bool ExactDecimalToDouble( uint64_t nDigits, int64_t nExponent, double *pValue )
{
	static constexpr double s_PowersOfTen[] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12,
		1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22 };
	if ( nDigits == 0 || nExponent == 0 )
		*pValue = double( nDigits );
	else if ( nDigits > ( uint64_t( 1 ) << 53 ) )
		return false;
	else if ( nExponent > 0 && nExponent <= 22 )
		*pValue = double( nDigits ) * s_PowersOfTen[nExponent];
	else if ( nExponent < 0 && nExponent >= -22 )
		*pValue = double( nDigits ) / s_PowersOfTen[-nExponent];
	else
		return false;
	return true;
}
