// The math library's value types. Layouts are fixed: other subsystems and files store them.
#pragma once

#include <cstdint>

struct Vector2D
{
	float x, y;
};

// x forward, y left, z up.
struct Vector
{
	float x, y, z;
	float &operator[]( int i ) { return ( &x )[i]; }
	float operator[]( int i ) const { return ( &x )[i]; }
};

// Component-wise arithmetic. Each operator evaluates its components in the order x, y, z.
inline Vector operator+( const Vector &a, const Vector &b ) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
inline Vector operator-( const Vector &a, const Vector &b ) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
inline Vector operator-( const Vector &a ) { return { -a.x, -a.y, -a.z }; }
inline Vector operator*( const Vector &a, float s ) { return { a.x * s, a.y * s, a.z * s }; }
inline Vector operator*( float s, const Vector &a ) { return { s * a.x, s * a.y, s * a.z }; }

struct alignas( 4 ) Vector4D
{
	float x, y, z, w;
	float &operator[]( int i ) { return ( &x )[i]; }
	float operator[]( int i ) const { return ( &x )[i]; }
};

struct IntVector3D
{
	int32_t x, y, z;
};

struct Quaternion
{
	float x, y, z, w;
};

// Degrees: pitch, yaw, roll.
struct EulerAngles
{
	float pitch, yaw, roll;
};

// Radians: roll, pitch, yaw.
struct RadianAngles
{
	float roll, pitch, yaw;
};

// Row-major, multiplying column vectors: columns 0-2 are the forward, left and up axes, column 3 the translation.
struct Matrix3x4
{
	float m[3][4];
	float *operator[]( int i ) { return m[i]; }
	const float *operator[]( int i ) const { return m[i]; }
};

struct Matrix4x4
{
	float m[4][4];
	float *operator[]( int i ) { return m[i]; }
	const float *operator[]( int i ) const { return m[i]; }
};

struct Plane
{
	Vector normal;
	float dist;
};
