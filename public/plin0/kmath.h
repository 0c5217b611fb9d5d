// Thin math helpers of the platform library (K_ prefix): the C library's single-precision forms.
#pragma once

#include "plin0/plin0_api.h"

PLIN0_API float K_sinf( float x );
PLIN0_API float K_cosf( float x );
PLIN0_API float K_tanf( float x );
PLIN0_API float K_asinf( float x );
PLIN0_API float K_acosf( float x );
PLIN0_API float K_atanf( float x );
PLIN0_API float K_atan2f( float y, float x );
PLIN0_API float K_sqrtf( float x );
PLIN0_API float K_powf( float x, float y );
PLIN0_API float K_expf( float x );
PLIN0_API float K_logf( float x );
PLIN0_API float K_log2f( float x );
PLIN0_API float K_exp2f( float x );
PLIN0_API float K_floorf( float x );
PLIN0_API float K_ceilf( float x );
PLIN0_API float K_fabsf( float x );
PLIN0_API float K_fmodf( float x, float y );
PLIN0_API float K_roundf( float x );
PLIN0_API void K_sincosf( float x, float *pSin, float *pCos );
PLIN0_API double K_sin( double x );
PLIN0_API double K_cos( double x );
PLIN0_API double K_sqrt( double x );
PLIN0_API double K_pow( double x, double y );
PLIN0_API double K_atan2( double y, double x );

// Double-precision forms used by the matrix builders.
PLIN0_API double K_acos( double x );
PLIN0_API double K_tan( double x );

// The sRGB-to-linear value of every byte code b: v = b / 255 (as the float 0.003921569 b),
// v / 12.92 up to 0.04045, else ((v + 0.055) / 1.055)^2.4; filled when the library loads.
extern "C" PLIN0_API float g_Mathlib_GammaToLinearByteTable[256];
