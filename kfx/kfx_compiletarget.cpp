/*
 * Answers lookups over a fixed table of compile targets. A target is its row number, which the
 * DX-level mapping and the fallback lists use as well, so a change to the row order has to be made
 * in all three. A number outside the table yields null, false or an empty list. The functions keep
 * no state and hand out pointers to constants, which callers do not free.
 */
#include "kfx/kfx_compiletarget.h"

#include <cstring>

#include "plin0/logging.h"

// The index is the shader-model code and, below, the platform code that SymbolValue compares with
// a target's, so reordering either list changes what compiled expressions evaluate to.
const char *const g_KfxShaderModelNames[6] = { "20", "2b", "30", "40", "41", "50" };
const char *const g_KfxPlatformNames[5] = { "PC", "PCGL", "X360", "MAC", "VULKAN" };

namespace
{
// An empty profile marks a program the target lacks; CompileTargetHasProgram tests just its first
// character.
#define KFX_PROFILES_30 { "features", "vs_3_0", "ps_3_0", "", "", "" }
#define KFX_PROFILES_40 { "features", "vs_4_0", "ps_4_0", "gs_4_0", "", "" }
#define KFX_PROFILES_41 { "features", "vs_4_1", "ps_4_1", "gs_4_1", "", "" }
#define KFX_PROFILES_50 { "features", "vs_5_0", "ps_5_0", "gs_5_0", "hs_5_0", "ds_5_0" }

const KfxCompileTargetInfo_t kTargets[KFX_TARGET_COUNT] = {
	{ "PC_SM_3_0", "PC SM 3.0", "kfx_dx9", 2, 0, 1, KFX_PROFILES_30, 30 },
	{ "PC_SM_4_0", "PC SM 4.0 (D3D10)", "kfx_dx11", 3, 0, 1, KFX_PROFILES_40, 40 },
	{ "PC_SM_4_1", "PC SM 4.1 (D3D10.1)", "kfx_dx11", 4, 0, 1, KFX_PROFILES_41, 41 },
	{ "PC_SM_5_0", "PC SM 5.0 (D3D11)", "kfx_dx11", 5, 0, 1, KFX_PROFILES_50, 50 },
	{ "PC_SM_3_0_GL", "PC SM 3.0 (GLSL)", "kfx_gl", 2, 1, 1, KFX_PROFILES_30, 30 },
	{ "PC_SM_4_0_GL", "PC SM 4.0 (GLSL)", "kfx_gl", 3, 1, 1, KFX_PROFILES_40, 40 },
	{ "PC_SM_4_1_GL", "PC SM 4.1 (GLSL)", "kfx_gl", 4, 1, 1, KFX_PROFILES_41, 41 },
	{ "PC_SM_5_0_GL", "PC SM 5.0 (GLSL)", "kfx_gl", 5, 1, 1, KFX_PROFILES_50, 50 },
	{ "PC_SM_4_0_VULKAN", "PC SM 4.0 (VULKAN)", "kfx_gl", 3, 4, 1, KFX_PROFILES_40, 40 },
	{ "PC_SM_4_1_VULKAN", "PC SM 4.1 (VULKAN)", "kfx_gl", 4, 4, 1, KFX_PROFILES_41, 41 },
	{ "PC_SM_5_0_VULKAN", "PC SM 5.0 (VULKAN)", "kfx_gl", 5, 4, 1, KFX_PROFILES_50, 50 },
};

struct Fallback_t
{
	int32_t m_nCount;
	int32_t m_List[4];
};
// Each row starts with the target itself and goes down in shader model within one API; row 1 stops
// before target 0, while row 5 does reach target 4. Unused slots are 0, which is also a valid
// target, so a reader must stop at the count.
const Fallback_t kFallbacks[KFX_TARGET_COUNT] = {
	{ 1, { 0 } }, { 1, { 1 } }, { 2, { 2, 1 } }, { 3, { 3, 2, 1 } },
	{ 1, { 4 } }, { 2, { 5, 4 } }, { 3, { 6, 5, 4 } }, { 4, { 7, 6, 5, 4 } },
	{ 1, { 8 } }, { 2, { 9, 8 } }, { 3, { 10, 9, 8 } },
};

const char kGroupAll[] = "ALL";
const char kGroupAllPc[] = "ALL_PC";
} // namespace

int CompileTargetFromDxLevel( int nDxLevel, int nPlatformCode )
{
	auto Pick = [nPlatformCode]( int nGl, int nVulkan, int nOther ) {
		return nPlatformCode == 1 ? nGl : nPlatformCode == 4 ? nVulkan : nOther;
	};
	// Vulkan has no shader model 3.0 row, so this range gives it -1, without the warning an
	// unknown level gets. Platform codes other than 1 and 4 take the last column: level 110 gives
	// 10 for code 4 and 3 for code 0.
	if ( nDxLevel >= 95 && nDxLevel <= 99 )
		return Pick( 4, -1, 0 );
	switch ( nDxLevel )
	{
	case 100: return Pick( 5, 8, 1 );
	case 105: return Pick( 6, 9, 2 );
	case 110: return Pick( 7, 10, 3 );
	default:
		Warning( "Unknown DX level\n" );
		return -1;
	}
}

const KfxCompileTargetInfo_t *GetCompileTargetInfo( int nTarget )
{
	if ( nTarget < 0 || nTarget >= KFX_TARGET_COUNT )
		return nullptr;
	return &kTargets[nTarget];
}

bool CompileTargetHasProgram( int nProgramIndex, int nTarget )
{
	const KfxCompileTargetInfo_t *pInfo = GetCompileTargetInfo( nTarget );
	if ( !pInfo || nProgramIndex < 0 || nProgramIndex >= KFX_PROGRAM_COUNT )
		return false;
	return pInfo->m_pszProfiles[nProgramIndex][0] != 0;
}

int FindCompileTarget( const char *pszName )
{
	if ( !pszName )
		return KFX_TARGET_NONE;
	for ( int i = 0; i < KFX_TARGET_COUNT; ++i )
	{
		if ( strcmp( kTargets[i].m_pszName, pszName ) == 0 )
			return i;
	}
	return KFX_TARGET_NONE;
}

const char *FindCompileTargetGroupName( const char *pszName )
{
	if ( !pszName )
		return nullptr;
	// The constant is returned and not the argument, so the result outlives the caller's string.
	if ( strcmp( pszName, kGroupAll ) == 0 )
		return kGroupAll;
	if ( strcmp( pszName, kGroupAllPc ) == 0 )
		return kGroupAllPc;
	return nullptr;
}

int GetCompileTargetFallbacks( int nTarget, const int32_t **ppList )
{
	*ppList = nullptr;
	if ( nTarget < 0 || nTarget >= KFX_TARGET_COUNT )
		return 0;
	*ppList = kFallbacks[nTarget].m_List;
	return kFallbacks[nTarget].m_nCount;
}
