// Camera projection matrices and field-of-view conversions. Right-handed forms look down -z in view space;
// depth runs from 0 at the near plane to 1 at the far plane. aspect is width / height; angles in degrees.
#pragma once

#include "math/mathtypes.h"

void Matrix4x4OrthoRH( Matrix4x4 &out, double x0, double y0, double x1, double y1, double zNear, double zFar );
void Matrix4x4OrthoLH( Matrix4x4 &out, double x0, double y0, double x1, double y1, double zNear, double zFar );
// fovX is the horizontal field of view.
void Matrix4x4PerspectiveRH( Matrix4x4 &out, double fovX, double aspect, double zNear, double zFar );
// The part of the view between the fractions (0 = left or bottom edge, 1 = right or top edge); note the
// order: y fractions first.
void Matrix4x4PerspectiveSubRectRH( Matrix4x4 &out, double fovX, double aspect, double zNear, double zFar,
	double y0Fraction, double y1Fraction, double x0Fraction, double x1Fraction );
// A left-handed perspective mapped to texture coordinates: u = (1 - x/w) / 2, v = (1 - y/w) / 2.
void Matrix4x4TextureProjection( Matrix4x4 &out, float fovX, float fovY, float zNear, float zFar );
// Outside [1, 179] degrees the horizontal field of view counts as 90.
float ConvertHorizontalFovToVertical( float fovX, float aspect );
float ConvertVerticalFovToHorizontal( float fovY, float aspect );
