// RGBM encoding of one linear colour, shared by the format converter and the float bitmap so
// that both give the same bytes: the colour limited to the range and divided by its
// multiplier, and the multiplier q / 255 with q = ceil(255 x largest / range). A NaN channel
// counts as 0; a colour whose largest channel is not above 0 encodes as 0, 0, 0, 0.
#pragma once

#include <cmath>

inline void EncodeRGBMColor( const float pRGB[3], float flRange, float pOut[4] )
{
	float c[3];
	for ( int i = 0; i < 3; ++i )
	{
		float v = pRGB[i];
		if ( std::isnan( v ) )
			v = 0.0f;
		c[i] = v > flRange ? flRange : v;
	}
	float largest = c[0] > c[1] ? c[0] : c[1];
	largest = largest > c[2] ? largest : c[2];
	if ( !( largest > 0.0f ) )
	{
		pOut[0] = pOut[1] = pOut[2] = pOut[3] = 0.0f;
		return;
	}
	float q = std::ceil( largest / flRange * 255.0f );
	q = q > 255.0f ? 255.0f : q;
	const int nMultiplier = int( q );
	const double flDivisor = double( flRange ) / 255.0 * nMultiplier;
	for ( int i = 0; i < 3; ++i )
		pOut[i] = float( c[i] / flDivisor );
	pOut[3] = float( nMultiplier * ( 1.0 / 255.0 ) );
}
