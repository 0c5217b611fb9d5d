// The shader-wide declarations of a shader source and the load that ties its
// sections together: the FEATURES section (features with their options, and feature
// rules), the MODES section (render modes that fall back to another shader or fix
// static combo values), the HEADER value CompileTargets (an expression selecting the
// supported compile targets), and KfxLoadShaderSource, which fills a shader file
// data from its source.
#pragma once

#include <cstdint>

#include "kfx/kfx_common.h"

// Load flags.
#define KFX_LOAD_CHOOSE_TARGET 8      // choose the compile target from the file's CompileTargets
#define KFX_LOAD_SOURCE_DIGESTS 32    // compute the programs' source digests

bool ParseCompileTargets( CUtlVector<int32_t> &targets, const char *pszSourcePath );
bool ParseFeatures( KfxShaderFileData_t &data );
bool ParseModes( KfxShaderFileData_t &data );

// The data comes reset, or as the compiled-file reader left it: programs marked
// loaded are not read again. False after a logged failure; the data is then reset,
// except when the shader supports none of the requested target's fallbacks.
bool KfxLoadShaderSource( KfxShaderFileData_t &data, const char *pszSourcePath, int nRequestedTarget, int nFlags );
