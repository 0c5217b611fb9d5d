// The compile targets: the platforms and shader models a shader is compiled for,
// each with one constant row of properties and a fallback list.
#pragma once

#include <cstdint>

enum KfxCompileTarget_t : int32_t
{
	KFX_TARGET_PC_SM_3_0 = 0,
	KFX_TARGET_PC_SM_4_0,
	KFX_TARGET_PC_SM_4_1,
	KFX_TARGET_PC_SM_5_0,
	KFX_TARGET_PC_SM_3_0_GL,
	KFX_TARGET_PC_SM_4_0_GL,
	KFX_TARGET_PC_SM_4_1_GL,
	KFX_TARGET_PC_SM_5_0_GL,
	KFX_TARGET_PC_SM_4_0_VULKAN,
	KFX_TARGET_PC_SM_4_1_VULKAN,
	KFX_TARGET_PC_SM_5_0_VULKAN,
	KFX_TARGET_COUNT,
	KFX_TARGET_NONE = KFX_TARGET_COUNT,
};

#define KFX_PROGRAM_COUNT 6

struct KfxCompileTargetInfo_t
{
	const char *m_pszName;
	const char *m_pszDisplayName;
	const char *m_pszFamily;
	int32_t m_nShaderModelCode;   // index into "20", "2b", "30", "40", "41", "50"
	int32_t m_nPlatformCode;      // index into "PC", "PCGL", "X360", "MAC", "VULKAN"
	uint32_t m_nOne;
	const char *m_pszProfiles[KFX_PROGRAM_COUNT];   // empty: no such program
	int32_t m_nShaderModel;
};

extern const char *const g_KfxShaderModelNames[6];
extern const char *const g_KfxPlatformNames[5];

// -1 (with "Unknown DX level" logged for a level it does not know).
int CompileTargetFromDxLevel( int nDxLevel, int nPlatformCode );
// Null for a target outside 0-10: callers check.
const KfxCompileTargetInfo_t *GetCompileTargetInfo( int nTarget );
// False for a target outside 0-10 or a program index outside 0-5.
bool CompileTargetHasProgram( int nProgramIndex, int nTarget );
// Exact, case-sensitive match; KFX_TARGET_NONE when absent.
int FindCompileTarget( const char *pszName );
// The library's own "ALL" or "ALL_PC" for an exact match, else null.
const char *FindCompileTargetGroupName( const char *pszName );
// The targets that may stand in for a target, itself first; 0 for one outside 0-10.
int GetCompileTargetFallbacks( int nTarget, const int32_t **ppList );
