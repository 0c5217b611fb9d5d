// Start-up of the math library, the processor's SSE level and the library's global constants.
#pragma once

#include <cstdint>

#include "math/mathtypes.h"
#include "math/simdfloat4.h"

// 20 (SSE2), 30 (SSE3), 40 (SSE4.1) or 42 (SSE4.2); read directly by the code that picks kernels.
extern int32_t g_nMathSSELevel;

// Runs at load on the loading thread. The load-time run is provisional: the first
// explicit call runs the whole set-up again (with the command line as it stands then),
// and every later call returns at once.
void MathLib_Init();

// Stores the level as given; MathLib_Init, when it runs in full, starts from it.
void MathLib_SetSSELevel( int32_t nLevel );

extern const Matrix3x4 g_mat3x4Identity;
extern const IntVector3D g_ivec3Zero;
extern const IntVector3D g_ivec3XAxis;
extern const IntVector3D g_ivec3YAxis;
extern const IntVector3D g_ivec3ZAxis;
extern const Vector2D g_vec2Zero;
extern const Vector2D g_vec2FltMax;
extern const Vector4D g_vec4Zero;
extern const Vector4D g_vec4FltMax;
extern const Vector g_vec3FltMax;
extern const Quaternion g_quatIdentity;
// Two zero vectors exist; the library's own code reads g_vec3Zero.
extern const Vector g_vec3Zero;
extern const Vector g_vec3Origin;
