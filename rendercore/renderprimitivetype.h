// The primitive types that render contexts record and the GL layers translate, as the
// resource records number them (patch lists of n control points are 10 + n).
#pragma once

#include "resourcefile/resourceenums.h"
