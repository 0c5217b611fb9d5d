// Fuzzes the shader-source reader: a whole source with one included file loaded
// through KfxLoadShaderSource, the expansion of every program's text, the combo
// report of a loaded program, and ParseComboRule over a fuzzed rule line of each
// kind. The input is the source, then "\n@@@@\n", the included file "inc.fxc", then
// "\n@@@@\n" and the rule line; its first byte picks the requested compile target
// and whether the target is chosen from the source.
//
// A load either fails with the data reset, or holds names cut to their fields and
// rules whose arguments name combos that exist. A rule either parses to arguments
// inside its arrays or is left reset.
//
// The expression parser's runtime prints every syntax error to stderr: unless the
// command line says otherwise, stderr is closed with -close_fd_mask=2.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzcheck.h"
#include "kfx/kfx_comboreport.h"
#include "kfx/kfx_combos.h"
#include "kfx/kfx_compiletarget.h"
#include "kfx/kfx_features.h"
#include "kfx/kfx_shadersource.h"
#include "memoryfilesystem.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"

namespace
{
template <size_t N>
void CheckText( const char ( &text )[N] )
{
	FUZZ_CHECK( strnlen( text, N ) < N );
}

const CUtlVector<KfxCombo_t> *ArgArray( const KfxShaderFileData_t &data, const KfxProgramData_t *pProgram, uint32_t nArgType )
{
	switch ( nArgType )
	{
	case KFX_ARG_FEATURE: return &data.m_Programs[KFX_PROGRAM_FEATURES].m_staticComboArray;
	case KFX_ARG_STATIC: return pProgram ? &pProgram->m_staticComboArray : nullptr;
	case KFX_ARG_DYNAMIC: return pProgram ? &pProgram->m_dynamicComboArray : nullptr;
	default: return nullptr;
	}
}

void CheckRule( const KfxShaderFileData_t &data, const KfxProgramData_t *pProgram, const KfxComboRule_t &rule )
{
	FUZZ_CHECK( rule.m_nArgCount >= 0 && rule.m_nArgCount <= KFX_MAX_RULE_ARGS );
	FUZZ_CHECK( rule.m_nType >= KFX_RULE_CHILD_OF && rule.m_nType <= KFX_RULE_ALLOW_N );
	CheckText( rule.m_szErrorText );
	for ( int i = 0; i < rule.m_nArgCount; ++i )
	{
		const CUtlVector<KfxCombo_t> *pArray = ArgArray( data, pProgram, rule.m_nArgType[i] );
		FUZZ_CHECK( pArray && rule.m_nArgIndex[i] >= 0 && rule.m_nArgIndex[i] < pArray->Count() );
	}
}

void CheckLoaded( const KfxShaderFileData_t &data )
{
	CheckText( data.m_szShaderName );
	CheckText( data.m_szContentDirectory );
	CheckText( data.m_szRelativePath );
	CheckText( data.m_szCompiledDirectory );
	FUZZ_CHECK( data.m_nCompileTarget >= 0 && data.m_nCompileTarget < KFX_TARGET_COUNT );
	FUZZ_CHECK( !data.m_Modes.IsEmpty() );
	for ( const KfxMode_t &mode : data.m_Modes )
	{
		CheckText( mode.m_szName );
		CheckText( mode.m_szFallbackShader );
		FUZZ_CHECK( !mode.m_szFallbackShader[0] || mode.m_ComboValues.IsEmpty() );
		for ( const KfxModeComboValue_t &value : mode.m_ComboValues )
			CheckText( value.m_szStaticComboName );
	}
	for ( int p = 0; p < KFX_PROGRAMS; ++p )
	{
		const KfxProgramData_t &program = data.m_Programs[p];
		CheckText( program.m_szProgramName );
		for ( const CUtlVector<KfxCombo_t> *pCombos : { &program.m_staticComboArray, &program.m_dynamicComboArray } )
		{
			for ( const KfxCombo_t &combo : *pCombos )
			{
				CheckText( combo.m_szName );
				CheckText( combo.m_szLabel );
				FUZZ_CHECK( combo.m_nMin <= combo.m_nMax );
				FUZZ_CHECK( combo.m_OptionNames.IsEmpty() || combo.m_OptionNames.Count() == combo.m_nMax + 1 );
				FUZZ_CHECK( combo.m_nFeatureIndex < data.m_Programs[KFX_PROGRAM_FEATURES].m_staticComboArray.Count() );
			}
		}
		const KfxProgramData_t *pRuleProgram = p == KFX_PROGRAM_FEATURES ? nullptr : &program;
		for ( const KfxComboRule_t &rule : program.m_staticComboRuleArray )
			CheckRule( data, pRuleProgram, rule );
		for ( const KfxComboRule_t &rule : program.m_dynamicComboRuleArray )
			CheckRule( data, pRuleProgram, rule );
	}
}

bool SmallEnoughToReport( const KfxProgramData_t &program )
{
	uint64_t nStatic = 0, nDynamic = 0;
	return GetComboCountChecked( program.m_staticComboArray, &nStatic ) && GetComboCountChecked( program.m_dynamicComboArray, &nDynamic ) &&
		   nStatic <= 4096 && nDynamic <= 4096 && nStatic * nDynamic <= 1 << 16;
}

void FuzzRuleLine( const std::string &line )
{
	KfxShaderFileData_t data;
	strcpy( data.m_szShaderName, "rules" );
	KfxCombo_t combo;
	const struct
	{
		CUtlVector<KfxCombo_t> *m_pArray;
		const char *m_pszName;
		int m_nMin, m_nMax;
	} combos[] = {
		{ &data.m_Programs[0].m_staticComboArray, "F_A", 0, 1 },
		{ &data.m_Programs[0].m_staticComboArray, "F_B", 0, 3 },
		{ &data.m_Programs[1].m_staticComboArray, "S_A", 0, 1 },
		{ &data.m_Programs[1].m_staticComboArray, "S_B", 1, 2 },
		{ &data.m_Programs[1].m_dynamicComboArray, "D_A", 0, 2 },
		{ &data.m_Programs[1].m_dynamicComboArray, "D_B", 0, 1 },
	};
	for ( const auto &c : combos )
	{
		ResetCombo( combo );
		strcpy( combo.m_szName, c.m_pszName );
		combo.m_nMin = int16_t( c.m_nMin );
		combo.m_nMax = int16_t( c.m_nMax );
		c.m_pArray->AddToTail( combo );
	}
	KfxComboRule_t reset;
	ResetComboRule( reset );
	for ( uint32_t nKind = 1; nKind <= 3; ++nKind )
	{
		KfxProgramData_t *pProgram = nKind == 1 ? nullptr : &data.m_Programs[1];
		KfxComboRule_t rule;
		if ( !ParseComboRule( data, rule, pProgram, line.c_str(), nKind ) )
		{
			FUZZ_CHECK( ComboRulesEqual( rule, reset ) );
			continue;
		}
		CheckRule( data, pProgram, rule );
		FUZZ_CHECK( rule.m_nKind == nKind );
		for ( int i = 0; i < rule.m_nArgCount; ++i )
		{
			if ( rule.m_nArgValue[i] == -1 )
				continue;
			const KfxCombo_t &named = ( *ArgArray( data, pProgram, rule.m_nArgType[i] ) )[rule.m_nArgIndex[i]];
			FUZZ_CHECK( rule.m_nArgValue[i] >= named.m_nMin && rule.m_nArgValue[i] <= named.m_nMax );
		}
	}
}
} // namespace

extern "C" int LLVMFuzzerInitialize( int *pArgc, char ***pArgv )
{
	FuzzCloseStderrUnlessAsked( pArgc, pArgv );
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	if ( nSize < 1 || nSize > 1 << 16 )
		return 0;
	PlinTest_CaptureLog( true, true );
	const uint8_t nChoice = pData[0];
	const std::string input( reinterpret_cast<const char *>( pData + 1 ), nSize - 1 );
	const std::string separator = "\n@@@@\n";
	std::string parts[3];
	size_t nStart = 0;
	for ( int i = 0; i < 3; ++i )
	{
		const size_t nEnd = i < 2 ? input.find( separator, nStart ) : std::string::npos;
		parts[i] = input.substr( nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart );
		if ( nEnd == std::string::npos )
			break;
		nStart = nEnd + separator.size();
	}

	CMemoryFileSystem fileSystem;
	// The loader reads "content/shader.kfx"; its source digest resolves the path
	// below "SHADER_SOURCE_ROOT" first.
	fileSystem.AddFile( "content/shader.kfx", parts[0] );
	fileSystem.AddFile( "root/content/shader.kfx", parts[0] );
	fileSystem.AddFile( "inc.fxc", parts[1] );
	fileSystem.AddFile( "system.fxc", "#define SYSTEM 1\n" );
	fileSystem.SetSearchPaths( "SHADER_SOURCE_ROOT", "root" );
	IFileSystem *pSaved = g_pFullFileSystem;
	g_pFullFileSystem = &fileSystem;

	KfxShaderFileData_t data;
	ResetShaderFileData( data );
	const int nTarget = int( nChoice % 12 );
	const int nFlags = ( nChoice & 0x80 ? KFX_LOAD_CHOOSE_TARGET : 0 ) | ( nChoice & 0x40 ? KFX_LOAD_SOURCE_DIGESTS : 0 );
	if ( KfxLoadShaderSource( data, "content/shader.kfx", nTarget, nFlags ) )
	{
		CheckLoaded( data );
		for ( int p = 0; p < KFX_PROGRAMS; ++p )
		{
			if ( SmallEnoughToReport( data.m_Programs[p] ) )
				PrintComboReport( data.m_Programs[p], p, data );
		}
	}
	else if ( data.m_szShaderName[0] )
	{
		// Only a shader that supports none of the requested target's fallbacks keeps its names.
		FUZZ_CHECK( nFlags & KFX_LOAD_CHOOSE_TARGET );
		FUZZ_CHECK( data.m_Modes.IsEmpty() );
	}
	for ( int nMask = 0; nMask <= 5; ++nMask )
	{
		CUtlBuffer out;
		if ( ExpandShaderSource( out, "content/shader.kfx", nMask ) )
			FUZZ_CHECK( out.TellPut() > 0 && static_cast<const char *>( out.Base() )[out.TellPut() - 1] == 0 );
		CUtlBuffer sum;
		if ( ExpandShaderSourceForChecksum( sum, "content/shader.kfx", nMask ) )
			FUZZ_CHECK( sum.TellPut() > 0 && static_cast<const char *>( sum.Base() )[sum.TellPut() - 1] == 0 );
	}
	FuzzRuleLine( parts[2] );

	g_pFullFileSystem = pSaved;
	FUZZ_CHECK( fileSystem.OpenHandleCount() == 0 );
	PlinTest_TakeLog();
	return 0;
}
