// What the shader-source loader takes from the compiled-shader loader and from the
// program table helpers, declared narrowly here with the signatures those parts
// have: where a program's compiled file lies, which content directory holds a
// shader (by its marker file), the digest of a program's source, and the digest of
// the variable layout. kfx_kcslinks_standin.cpp holds stand-ins until they are in.
#pragma once

#include <cstdint>

#include "kfx/kfx_common.h"

// Names and paths that do not fit their buffers fail with an empty output; a cut
// path would name another file.
bool MakeKcsPath( char *pszOut, int nOutSize, const KfxShaderFileData_t &data, int nTarget, int nProgramIndex );
// Fills the content directory and the in-package flag from the marker file's
// location under "GAME".
bool FindShaderSourceDirectory( char *pszDirectory, int nDirectorySize, bool *pbInPackage, const char *pszShaderName );
// MD5 of the canonical source text of a program; 16 zero bytes when it cannot be built.
void ComputeProgramSourceDigest( const char *pszShaderName, const char *pszContentDirectory, int nProgramIndex, uint8_t digest[KFX_DIGEST_SIZE] );

struct KfxDigest_t
{
	uint8_t m_Bytes[KFX_DIGEST_SIZE];
};

// The digest of the variable layout over the first nRows rows of the variable
// source table; more rows than the table holds give a zero digest.
KfxDigest_t GetVariableLayoutDigest( int nRows );
