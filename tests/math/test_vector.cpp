#include <gtest/gtest.h>
#include "vectormath.h"
TEST( Vector, Builds ) { Vector v = { 3, 4, 0 }; EXPECT_EQ( VectorNormalize( v ), 5.0f ); }
