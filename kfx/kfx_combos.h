// Combo and rule declarations of a shader source: StaticCombo, DynamicCombo and
// DynamicComboFromFeature declare a program's combos, StaticComboRule and
// DynamicComboRule restrict their valid combinations, FeatureRule (read by the
// FEATURES parser) restricts the features'. Also what a rule means for one
// combination of values, and how feature rules carry over into each program.
//
// Declarations are read line by line; after leading tabs and blanks the first
// keyword decides, and every other line is shader code. Every declaration error is
// logged once on "Kfx", the shader file data is reset and the parse fails.
#pragma once

#include <cstdint>

#include "kfx/kfx_common.h"
#include "kfx/kfx_shadersource.h"

void ResetCombo( KfxCombo_t &combo );
void ResetComboRule( KfxComboRule_t &rule );
bool ComboRulesEqual( const KfxComboRule_t &a, const KfxComboRule_t &b );

// Rows of the engine's static and dynamic combo sources; -1 for an unknown (or null) name.
int FindStaticComboSource( const char *pszName );
int FindDynamicComboSource( const char *pszName );

bool CombosIdentical( const KfxCombo_t &newCombo, const KfxCombo_t &existing );
bool CombosCompatible( const KfxCombo_t &newCombo, const KfxCombo_t &existing );

bool ParseProgramCombos( KfxShaderFileData_t &data, int nProgramIndex, KfxProgramData_t &program, const char *pszKfxPath,
	int nCompileTarget );
bool ParseCombos( KfxShaderFileData_t &data, int nTarget, KfxProgramData_t &program, const char *pszFilePath,
	int nCompileTarget, CKfxFileNameRegistry &files );
// pLineText starts at the rule's keyword; pProgram may be null for a feature rule (kind 1).
bool ParseComboRule( KfxShaderFileData_t &data, KfxComboRule_t &rule, KfxProgramData_t *pProgram, const char *pLineText,
	uint32_t nKind );

void GatherComboRules( const KfxShaderFileData_t &data, int nProgramIndex, CUtlVector<KfxComboRule_t> &staticRules,
	CUtlVector<KfxComboRule_t> &dynamicRules );
void TranslateFeatureRules( KfxShaderFileData_t &data, int nProgramIndex );

// Whether one rule holds for the values (arrays by argument type, as for
// ApplyComboRules); an argument outside its array is not active.
bool ComboRuleHolds( const KfxComboRule_t &rule, const KfxComboValueArray_t values[4] );
