// RGB colours and the hue-saturation-value and hue-saturation-lightness models, on float colours in a Vector:
// (r, g, b), (h, s, v) and (h, s, l), the hue in degrees in [0, 360) on output, the other components in
// [0, 1] for inputs in [0, 1]. The output may be the input.
#pragma once

#include "math/mathtypes.h"

void RGBToHSV( const Vector &rgb, Vector &hsv );
// Any hue: it is wrapped into [0, 360) first (a hue that is not finite counts as 0).
void HSVToRGB( const Vector &hsv, Vector &rgb );
// Greys whose components differ by less than 0.0001 have saturation and hue 0.
void RGBToHSL( const Vector &rgb, Vector &hsl );
// Any hue, wrapped as for HSVToRGB.
void HSLToRGB( const Vector &hsl, Vector &rgb );
