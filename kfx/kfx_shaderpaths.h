// Where a shader's files live: the names and paths of its compiled files, the
// marker file that tells which content directory holds the shader, and the digest
// of a program's source that ties compiled data to the current source.
//
// Every builder answers false, with an empty output, when the result does not fit
// its buffer: a cut path would name another file.
#pragma once

#include <cstdint>

#include "kfx/kfx_common.h"

bool MakeShaderIniPath( char *pOut, int nOutSize, const char *pszShaderName );
bool MakeKcsFileName( char *pOut, int nOutSize, const char *pszShaderName, int nCompileTarget, int nProgramIndex );
bool MakeKcsPath( char *pOut, int nOutSize, const KfxShaderFileData_t &data, int nCompileTarget, int nProgramIndex );

// Fills the content directory (nDirSize bytes) and the in-package flag from the
// marker file's location under "GAME".
bool FindShaderSourceDirectory( char *pszDirectory, int nDirSize, bool &bInPackage, const char *pszShaderName );

// MD5 of the canonical source text of a program; 16 zero bytes when it cannot be built.
void ComputeProgramSourceDigest( const char *pszShaderName, const char *pszContentDirectory, int nProgramIndex,
	uint8_t digest[KFX_DIGEST_SIZE] );
