// What one program of a loaded shader will cost to compile: its static and dynamic
// combos with their ranges, its rules in declaration syntax, and the number of
// combinations before and after the rules, logged on "Kfx" at severity 1.
#pragma once

#include <cstdint>

#include "kfx/kfx_common.h"

// The record's combos are listed and give the totals before rules; the ranges walked
// are those of the shader's program of that index and the rules those gathered for
// it. Index 0 reports the features and the feature rules.
void PrintComboReport( const KfxProgramData_t &program, int nProgramIndex, const KfxShaderFileData_t &data );

// The decimal text with a comma before every group of three digits from the right.
const char *FormatNumberWithCommas( char ( &buffer )[64], uint64_t nValue );
