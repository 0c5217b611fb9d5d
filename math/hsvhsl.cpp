#include "math/hsvhsl.h"

#include "math/eulerangles.h"
#include "plin0/kmath.h"

namespace
{
void LargestAndSmallest( const Vector &rgb, float &max, float &min )
{
	max = rgb.x;
	if ( rgb.y > max )
		max = rgb.y;
	if ( rgb.z > max )
		max = rgb.z;
	min = rgb.x;
	if ( rgb.y < min )
		min = rgb.y;
	if ( rgb.z < min )
		min = rgb.z;
}

// The hue of a colour whose largest and smallest components differ by delta (not 0).
float HueOf( const Vector &rgb, float max, float delta )
{
	float h;
	if ( max == rgb.x )
		h = ( rgb.y - rgb.z ) / delta;
	else if ( max == rgb.y )
		h = 2.0f + ( rgb.z - rgb.x ) / delta;
	else
		h = 4.0f + ( rgb.x - rgb.y ) / delta;
	h = h * 60.0f;
	if ( h < 0.0f )
		h += 360.0f;
	return h;
}

// [0, 360). A hue that is not finite has no place on the circle, and a tiny negative one can round to 360 once
// 360 is added: both read as 0. Hues already in range are unchanged, so is 360 in effect: it gives what 0 gives.
float WrapHue( float h )
{
	float w = AngleNormalizePositive( h );
	if ( !( w >= 0.0f && w < 360.0f ) )
		w = 0.0f;
	return w;
}

// The sector 0..5 of a wrapped hue in sixtieths of the circle.
int SectorOf( float sixtieths )
{
	int i = (int)sixtieths;
	return i > 5 ? 5 : i;
}

// The colour of hue sector 0..5 from its largest, middle and smallest components: the largest
// component turns from red to green to blue as the sectors go round, and the middle one with it.
Vector SectorColour( int nSector, float largest, float middle, float smallest )
{
	switch ( nSector )
	{
	case 0: return { largest, middle, smallest };
	case 1: return { middle, largest, smallest };
	case 2: return { smallest, largest, middle };
	case 3: return { smallest, middle, largest };
	case 4: return { middle, smallest, largest };
	default: return { largest, smallest, middle };
	}
}
} // namespace

void RGBToHSV( const Vector &rgb, Vector &hsv )
{
	float max, min;
	LargestAndSmallest( rgb, max, min );
	float delta = max - min;
	float h = 0.0f, s = 0.0f;
	if ( max != 0.0f )
	{
		s = delta / max;
		if ( s != 0.0f )
			h = HueOf( rgb, max, delta );
	}
	hsv = { h, s, max };
}

void HSVToRGB( const Vector &hsv, Vector &rgb )
{
	const float s = hsv.y, v = hsv.z;
	if ( s == 0.0f )
	{
		rgb = { v, v, v };
		return;
	}
	float sixtieths = WrapHue( hsv.x ) / 60.0f;
	int i = SectorOf( sixtieths );
	float f = sixtieths - (float)i;
	float p = ( 1.0f - s ) * v;
	float q = ( 1.0f - s * f ) * v;
	float t = ( 1.0f - ( 1.0f - f ) * s ) * v;
	// The middle component falls (q) in odd sectors and rises (t) in even ones.
	rgb = SectorColour( i, v, ( i & 1 ) ? q : t, p );
}

void RGBToHSL( const Vector &rgb, Vector &hsl )
{
	float max, min;
	LargestAndSmallest( rgb, max, min );
	float sum = min + max;
	float l = sum * 0.5f;
	float delta = max - min;
	float h = 0.0f, s = 0.0f;
	if ( !( K_fabsf( delta ) < 0.0001f ) )
	{
		s = l < 0.5f ? delta / sum : delta / ( 2.0f - sum );
		if ( s != 0.0f )
			h = HueOf( rgb, max, delta );
	}
	hsl = { h, s, l };
}

void HSLToRGB( const Vector &hsl, Vector &rgb )
{
	const float s = hsl.y, l = hsl.z;
	if ( s == 0.0f )
	{
		rgb = { l, l, l };
		return;
	}
	float sixtieths = K_fmodf( WrapHue( hsl.x ), 360.0f ) / 60.0f;
	float C = ( 1.0f - K_fabsf( 2.0f * l - 1.0f ) ) * s;
	float X = C * ( 1.0f - K_fabsf( K_fmodf( sixtieths, 2.0f ) - 1.0f ) );
	Vector c = SectorColour( SectorOf( sixtieths ), C, X, 0.0f );
	float m = l - C * 0.5f;
	rgb = { c.x + m, c.y + m, c.z + m };
}
