/*
 * Forwards double-precision arc cosine and tangent to the C library.
 */
#include "plin0/kmath.h"

#include <cmath>

double K_acos( double x ) { return acos( x ); }
double K_tan( double x ) { return tan( x ); }
