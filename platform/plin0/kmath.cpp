/*
 * Forwards the math calls to the C library in single and double precision, and fills a table from
 * gamma-coded bytes to linear values. The forwards check no ranges, so the square root of a
 * negative number gives NaN. The table is filled once at load time and reads as zero before that.
 */
#include "plin0/kmath.h"

#include <cmath>

float K_sinf( float x ) { return sinf( x ); }
float K_cosf( float x ) { return cosf( x ); }
float K_tanf( float x ) { return tanf( x ); }
float K_asinf( float x ) { return asinf( x ); }
float K_acosf( float x ) { return acosf( x ); }
float K_atanf( float x ) { return atanf( x ); }
float K_atan2f( float y, float x ) { return atan2f( y, x ); }
float K_sqrtf( float x ) { return sqrtf( x ); }
float K_powf( float x, float y ) { return powf( x, y ); }
float K_expf( float x ) { return expf( x ); }
float K_logf( float x ) { return logf( x ); }
float K_log2f( float x ) { return log2f( x ); }
float K_exp2f( float x ) { return exp2f( x ); }
float K_floorf( float x ) { return floorf( x ); }
float K_ceilf( float x ) { return ceilf( x ); }
float K_fabsf( float x ) { return fabsf( x ); }
float K_fmodf( float x, float y ) { return fmodf( x, y ); }
float K_roundf( float x ) { return roundf( x ); }
void K_sincosf( float x, float *pSin, float *pCos )
{
	*pSin = sinf( x );
	*pCos = cosf( x );
}
double K_sin( double x ) { return sin( x ); }
double K_cos( double x ) { return cos( x ); }
double K_tan( double x ) { return tan( x ); }
double K_acos( double x ) { return acos( x ); }
double K_sqrt( double x ) { return sqrt( x ); }
double K_pow( double x, double y ) { return pow( x, y ); }
double K_atan2( double y, double x ) { return atan2( y, x ); }

float g_Mathlib_GammaToLinearByteTable[256];

namespace
{
// Constructors with a priority run before ordinary static initialisers of the same module, so
// those can already read the table.
__attribute__( ( constructor( 110 ) ) ) void FillGammaToLinearByteTable()
{
	for ( int i = 0; i < 256; ++i )
	{
		const float v = float( i ) * float( 1.0 / 255.0 );
		// The sRGB curve is linear near black: byte 10 (0.0392) is divided, byte 11 (0.0431) takes
		// the power branch.
		g_Mathlib_GammaToLinearByteTable[i] = v <= 0.04045f ? v / 12.92f : powf( ( v + 0.055f ) / 1.055f, 2.4f );
	}
}
} // namespace
