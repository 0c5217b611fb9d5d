// Loading a shader from its compiled files instead of its source: the shader's name
// is resolved (also into a "kpk:" package), the compiled directory and, optionally,
// the best compile target with files are found, the features file and each declared
// program file are read, and the digests that tie the compiled data to the current
// sources are checked. A program whose digests no longer match is cleared and left
// for the source loader. Also the names and locations of compiled files.
//
// Full path of a compiled file: the shader's content directory, ':' inside a
// package or '\\' outside it, then the file's path "shaders\\kfx\\<name>"; opened
// under "GAME" inside a package and "GAMEROOT" outside. Without a content directory
// the file's path stands alone. Names and paths that do not fit their buffers fail;
// they are never cut.
#pragma once

#include <cstdint>

#include "kfx/kfx_common.h"
#include "kfx/kfx_shaderpaths.h"

#define KFX_LOAD_CHECK_DIGESTS 1
#define KFX_LOAD_ALL_STATIC_COMBOS 2
#define KFX_LOAD_FEATURES_ONLY 4
#define KFX_LOAD_FALLBACK_TARGETS 8
#define KFX_LOAD_FEATURES_DIRECTORY 16

#define KFX_KCS_PATH_SIZE 260

// Where the data of one static combo lies in its compiled file, or the cache entry
// that already holds it.
struct KfxStaticComboDataRequest_t
{
	uint64_t m_nId;
	KfxShaderFileData_t *m_pShader;
	uint32_t m_nProgramIndex;
	int32_t m_nEntry;   // -1 none
	uint32_t m_nOffset;
	// The block's byte count with its 4-byte count field. 0 for a features-file
	// block: those share records, so their reader relies on the block's own count.
	uint32_t m_nSize;
	uint8_t m_nState;   // 1 ready, 2 the caller reads the block, 3 another reader does
	char m_szKcsPath[KFX_KCS_PATH_SIZE];
};

#define KFX_REQUEST_READY 1
#define KFX_REQUEST_READ_BLOCK 2
#define KFX_REQUEST_BEING_READ 3

bool LoadShaderFromKcs( KfxShaderFileData_t &data, const char *pszShaderPath, int nRequestedTarget, int nFlags, bool bQuiet );

// The full path of a compiled file of the shader and the path id to open it under.
bool MakeKcsFullPath( char *pszOut, int nOutSize, const KfxShaderFileData_t &data, const char *pszKcsPath, const char **ppszPathID );

// Fills the request's path, offset and size; false when the id is not in the
// program's directory or the directory's offsets do not ascend past it.
bool GetStaticComboDataLocation( const KfxShaderFileData_t &data, int nProgramIndex, uint64_t nId, KfxStaticComboDataRequest_t &request );

bool IsProgramFileCurrent( const KfxShaderFileData_t &data, int nProgramIndex, const char *pszKcsPath );
