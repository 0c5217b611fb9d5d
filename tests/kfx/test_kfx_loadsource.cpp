// A shader source loaded whole over a temporary tree: names and paths, the chosen
// compile target, header values, modes, features, every program's combos and rules,
// source digests; the features, modes and compile-target parsers' messages; the
// combo report against hand-counted totals; damaged sources failing cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kfx/kfx_comboreport.h"
#include "kfx/kfx_combos.h"
#include "kfx/kfx_compiletarget.h"
#include "kfx/kfx_features.h"
#include "kfx/kfx_programtable.h"
#include "kfx/kfx_shaderpaths.h"
#include "kfx_source_fixture.h"

namespace
{
// The sound source that the tests damage. Its fragments serve as search keys: Replace looks up
// pieces such as "F_FOG, 0..1," or "GS\n{\n}\n" in it, so rewording a line here also means
// updating the rows that search for it. Order matters as well, because results are checked by
// index: F_FOG is feature 0, F_QUALITY is feature 1, and the pixel program's combos follow the
// order of their lines.
const char *const kShader =
	"HEADER\n"
	"{\n"
	"\tVersion = 7;\n"
	"\tDescription = \"Test \" \"shader\";\n"
	"\tDevShader = true;\n"
	"\tCompileTargets = PCGL && SM <= 41;\n"
	"}\n"
	"MODES\n"
	"{\n"
	"\tDefault();\n"
	"\tLit( S_LIT, S_LEVEL = 2 );\n"
	"\tTools( \"tools_shader.kfx\" );\n"
	"}\n"
	"FEATURES\n"
	"{\n"
	"\tFeature( F_FOG, 0..1, \"Fog\" );\n"
	"\tFeature( F_QUALITY, 0..2( 0=\"Low\", 1=\"Mid\", 2=\"High\" ), \"Quality\" );\n"
	"\tFeatureRule( Requires1( F_QUALITY==2, F_FOG ), \"High quality needs fog\" );\n"
	"}\n"
	"COMMON\n"
	"{\n"
	"\t#include \"common.fxc\"\n"
	"}\n"
	"VS\n"
	"{\n"
	"\tStaticCombo( S_LIT, 0..1, Sys( ALL ) );\n"
	"\tStaticCombo( S_FOG, F_FOG, Sys( ALL ) );\n"
	"\tDynamicCombo( D_SKIN, 0..1, Sys( ALL ) );\n"
	"}\n"
	"PS\n"
	"{\n"
	"\tStaticCombo( S_LIT, 0..1, Sys( ALL ) );\n"
	"\tStaticCombo( S_LEVEL, 0..3, Sys( ALL ) );\n"
	"\tStaticCombo( S_QUALITY, F_QUALITY, Sys( ALL ) );\n"
	"\tStaticCombo( S_FOG, F_FOG, Sys( ALL ) );\n"
	"\tStaticComboRule( Requires1( S_LEVEL, S_LIT ) );\n"
	"\tDynamicCombo( D_FADE_COLOR, 0..1, Sys( ALL ) );\n"
	"\tDynamicComboRule( Allow1( D_FADE_COLOR, D_COMMON ) );\n"
	"\tfloat4 main() { return 0; } // \"http://code\"\n"
	"}\n"
	"GS\n"
	"{\n"
	"}\n";

// Included through the COMMON section, so this combo reaches each program that has a section of
// its own. That is why VS ends up with two dynamic combos though it declares one, and the empty GS
// with one.
const char *const kCommon = "DynamicCombo( D_COMMON, 0..1, Sys( ALL ) );\n";

// Swaps the first occurrence of a fragment and leaves later ones alone, so a key must be long
// enough to hit the intended place: "S_LIT, 0..1" alone would change VS and not PS.
std::string Replace( std::string text, const std::string &from, const std::string &to )
{
	const size_t n = text.find( from );
	EXPECT_NE( n, std::string::npos ) << from;
	// The expectation above does not stop the test, and std::string::replace throws when its
	// position is npos. With the guard, a stale key shows up as one reported failure and the text
	// comes back unchanged.
	if ( n != std::string::npos )
		text.replace( n, from.size(), to );
	return text;
}

// Builds a combo by hand for the report tests. The reset comes first so that fields not set here
// hold defined values. The name is copied without a length check and must fit m_szName. nFeature
// is an index into the static combos of program 0; the default of -1 links the combo to no
// feature.
KfxCombo_t Combo( const char *pszName, int nMin, int nMax, int nFeature = -1 )
{
	KfxCombo_t c;
	ResetCombo( c );
	strcpy( c.m_szName, pszName );
	c.m_nMin = int16_t( nMin );
	c.m_nMax = int16_t( nMax );
	c.m_nFeatureIndex = int16_t( nFeature );
	return c;
}

// Lets the digest test tell a computed digest from one left blank. Two blank digests would compare
// equal, so equality alone proves little.
bool IsZero( const uint8_t *p )
{
	for ( int i = 0; i < KFX_DIGEST_SIZE; ++i )
	{
		if ( p[i] )
			return false;
	}
	return true;
}
} // namespace

// Fixture for the tests that load from files. Each one starts with the common include in place;
// Load then writes a shader text to content/shader.kfx and parses it into m_Data, which the test
// inspects.
class KfxLoadSource : public KfxSourceTree
{
protected:
	void SetUp() override
	{
		KfxSourceTree::SetUp();
		// kShader's COMMON section includes this file. Without it the unmodified source would fail
		// to load, just as the "missing include" row does.
		Write( "src/common.fxc", kCommon );
	}
	// Writes the source, loads it into m_Data and returns the loader's result. Messages go to
	// pErrors if the caller passes one and are dropped otherwise. Each call overwrites both the
	// file and m_Data, so references taken into m_Data earlier show the new load's contents.
	bool Load( const std::string &source, int nTarget, int nFlags, std::string *pErrors = nullptr )
	{
		Write( "content/shader.kfx", source );
		// Leftovers would change the next load: the loader keeps a compile target that is already
		// set and skips programs marked loaded, as ProgramsMarkedLoadedAreNotReadAgain shows.
		ResetShaderFileData( m_Data );
		bool bOk = false;
		// The lambda hands the result out by reference, because KfxErrorsOf returns only the text
		// that was reported while it ran.
		const std::string errors = KfxErrorsOf( [&] { bOk = KfxLoadShaderSource( m_Data, "content/shader.kfx", nTarget, nFlags ); } );
		if ( pErrors )
			*pErrors = errors;
		return bOk;
	}
	KfxShaderFileData_t m_Data;
};

TEST_F( KfxLoadSource, LoadsEveryPart )
{
	// The name carries pcgl_41, the target that gets chosen, and not the 5.0 target requested
	// below. The compiled directory checked further down is the folder this file lies in.
	Write( "content/shaders/kfx/shader_pcgl_41_features.kcs", "" );
	std::string errors;
	// The source supports PCGL up to SM 41 only, so a request for the 5.0 GL target has to come
	// down to 4.1 GL.
	ASSERT_TRUE( Load( kShader, KFX_TARGET_PC_SM_5_0_GL, KFX_LOAD_CHOOSE_TARGET | KFX_LOAD_SOURCE_DIGESTS, &errors ) ) << errors;
	EXPECT_EQ( errors, "" );
	const KfxShaderFileData_t &d = m_Data;
	EXPECT_STREQ( d.m_szShaderName, "shader.kfx" );
	EXPECT_STREQ( d.m_szContentDirectory, "content" );
	EXPECT_STREQ( d.m_szRelativePath, "content/shader.kfx" );
	EXPECT_FALSE( d.m_bInPackage );
	EXPECT_EQ( d.m_nCompileTarget, KFX_TARGET_PC_SM_4_1_GL );
	EXPECT_EQ( std::string( d.m_szCompiledDirectory ), Root() + "/content/shaders/kfx/" );
	// The header values come from the HEADER section. The description is written there as two
	// adjacent quoted strings, which are joined with nothing added between them.
	EXPECT_EQ( d.m_nVersion, 7 );
	EXPECT_STREQ( d.m_Description.Get(), "Test shader" );
	EXPECT_TRUE( d.m_bDevShader );
	// Indexed by program: 1 is VS, 2 is PS and 3 is GS. Slot 0 holds the features and is not
	// flagged present even though the source has a FEATURES section. GS counts as present with an
	// empty body, since the section itself decides.
	const bool present[6] = { false, true, true, true, false, false };
	for ( int i = 0; i < 6; ++i )
		EXPECT_EQ( d.m_bProgramPresent[i], present[i] ) << i;

	ASSERT_EQ( d.m_Modes.Count(), 3 );
	EXPECT_STREQ( d.m_Modes[0].m_szName, "Default" );
	EXPECT_EQ( d.m_Modes[0].m_ComboValues.Count(), 0 );
	ASSERT_EQ( d.m_Modes[1].m_ComboValues.Count(), 2 );
	EXPECT_STREQ( d.m_Modes[1].m_ComboValues[0].m_szStaticComboName, "S_LIT" );
	EXPECT_EQ( d.m_Modes[1].m_ComboValues[0].m_nValue, 1 );
	EXPECT_EQ( d.m_Modes[1].m_ComboValues[1].m_nValue, 2 );
	// A mode either names a fallback shader or sets combo values. Tools does the first, Lit the
	// second, and Default neither.
	EXPECT_STREQ( d.m_Modes[2].m_szFallbackShader, "tools_shader.kfx" );

	const KfxProgramData_t &features = d.m_Programs[0];
	ASSERT_EQ( features.m_staticComboArray.Count(), 2 );
	const KfxCombo_t &quality = features.m_staticComboArray[1];
	EXPECT_STREQ( quality.m_szName, "F_QUALITY" );
	EXPECT_STREQ( quality.m_szLabel, "Quality" );
	EXPECT_EQ( quality.m_nMax, 2 );
	EXPECT_EQ( quality.m_nKind, 0u );
	ASSERT_EQ( quality.m_OptionNames.Count(), 3 );
	EXPECT_STREQ( quality.m_OptionNames[2].Get(), "High" );
	// F_FOG comes before F_QUALITY and has two values, so one step of F_QUALITY moves two
	// combinations on.
	EXPECT_EQ( quality.m_nStride, 2u );
	EXPECT_STREQ( features.m_staticComboArray[0].m_szLabel, "Fog" );
	// A 0..1 feature may leave its option names out, so an empty list is valid here. F_QUALITY has
	// a third value and must name all of its options.
	EXPECT_EQ( features.m_staticComboArray[0].m_OptionNames.Count(), 0 );
	ASSERT_EQ( features.m_staticComboRuleArray.Count(), 1 );
	EXPECT_STREQ( features.m_staticComboRuleArray[0].m_szErrorText, "High quality needs fog" );

	const KfxProgramData_t &vs = d.m_Programs[1];
	EXPECT_STREQ( vs.m_szProgramName, "shader.kfx_vs" );
	ASSERT_EQ( vs.m_staticComboArray.Count(), 2 );
	// S_FOG takes its range from F_FOG and remembers that feature by its position, 0, in the
	// features' static combos.
	EXPECT_EQ( vs.m_staticComboArray[1].m_nFeatureIndex, 0 );
	ASSERT_EQ( vs.m_dynamicComboArray.Count(), 2 );
	EXPECT_STREQ( vs.m_dynamicComboArray[0].m_szName, "D_COMMON" );   // COMMON comes first in the file
	EXPECT_EQ( vs.m_staticComboRuleArray.Count(), 0 ) << "the feature rule's first argument has no combo in VS";

	const KfxProgramData_t &ps = d.m_Programs[2];
	ASSERT_EQ( ps.m_staticComboArray.Count(), 4 );
	// One rule is the program's own, Requires1( S_LEVEL, S_LIT ), and comes first. The second is
	// the FeatureRule rewritten in terms of this program's combos.
	ASSERT_EQ( ps.m_staticComboRuleArray.Count(), 2 );
	const KfxComboRule_t &translated = ps.m_staticComboRuleArray[1];
	EXPECT_EQ( translated.m_nKind, 2u );
	// F_QUALITY==2 becomes static combo 2, S_QUALITY, with value 2, and F_FOG becomes static combo
	// 3, S_FOG. VS has no combo made from F_QUALITY, so the same rule is left out there.
	EXPECT_EQ( translated.m_nArgIndex[0], 2 );
	EXPECT_EQ( translated.m_nArgValue[0], 2 );
	EXPECT_EQ( translated.m_nArgIndex[1], 3 );
	ASSERT_EQ( ps.m_dynamicComboArray.Count(), 2 );
	EXPECT_EQ( ps.m_dynamicComboArray[1].m_nSourceIndex, 2 );
	EXPECT_EQ( ps.m_dynamicComboRuleArray.Count(), 1 );
	EXPECT_EQ( d.m_Programs[3].m_dynamicComboArray.Count(), 1 ) << "GS gets COMMON's combo";
	// Program 5 has no section in the source, yet it still receives its name.
	EXPECT_STREQ( d.m_Programs[5].m_szProgramName, "shader.kfx_ds" );

	// Source digests: each program's in its own slot and in the features' copy.
	uint8_t layout[KFX_DIGEST_SIZE];
	ASSERT_TRUE( GetVariableLayoutDigest( 14, layout ) );
	// Runs over all six slots, including the programs without a section, since those carry digests
	// too.
	for ( int i = 0; i < 6; ++i )
	{
		const KfxProgramData_t &p = d.m_Programs[i];
		EXPECT_EQ( memcmp( p.m_VariableLayoutDigest, layout, KFX_DIGEST_SIZE ), 0 ) << i;
		EXPECT_EQ( p.m_nVariableSourceMax, 14 );
		// Program i keeps its own digest in slot i, while the features program holds a copy of
		// every program's digest. The two must agree.
		EXPECT_EQ( memcmp( features.m_ProgramDigests[i], p.m_ProgramDigests[i], KFX_DIGEST_SIZE ), 0 ) << i;
		uint8_t direct[KFX_DIGEST_SIZE];
		// Computed from the shader name and content directory alone, without the loaded data. A
		// match shows that the load stored the digest of the source on disk.
		ComputeProgramSourceDigest( "shader.kfx", "content", i, direct );
		EXPECT_FALSE( IsZero( direct ) ) << i;
		EXPECT_EQ( memcmp( direct, p.m_ProgramDigests[i], KFX_DIGEST_SIZE ), 0 ) << i;
	}
	// Guards against a digest that ignores which program it was asked for; the loop above would
	// not notice that.
	EXPECT_NE( memcmp( features.m_ProgramDigests[1], features.m_ProgramDigests[2], KFX_DIGEST_SIZE ), 0 );

	// Editing the pixel program changes its digest only; the literal's "//" is source text.
	uint8_t vsBefore[KFX_DIGEST_SIZE], psBefore[KFX_DIGEST_SIZE];
	// vs and ps refer into m_Data, which the next Load resets and refills. The old digests have to
	// be copied out first, or the comparisons below would compare the new load with itself.
	memcpy( vsBefore, vs.m_ProgramDigests[1], KFX_DIGEST_SIZE );
	memcpy( psBefore, ps.m_ProgramDigests[2], KFX_DIGEST_SIZE );
	ASSERT_TRUE( Load( Replace( kShader, "// \"http://code\"", "// \"http://other\"" ), 7, 8 | 32 ) );
	EXPECT_EQ( memcmp( vsBefore, m_Data.m_Programs[1].m_ProgramDigests[1], KFX_DIGEST_SIZE ), 0 );
	EXPECT_EQ( memcmp( psBefore, m_Data.m_Programs[2].m_ProgramDigests[2], KFX_DIGEST_SIZE ), 0 ) << "a comment is not source";
	ASSERT_TRUE( Load( Replace( kShader, "return 0;", "return 1;" ), 7, 8 | 32 ) );
	EXPECT_EQ( memcmp( vsBefore, m_Data.m_Programs[1].m_ProgramDigests[1], KFX_DIGEST_SIZE ), 0 );
	EXPECT_NE( memcmp( psBefore, m_Data.m_Programs[2].m_ProgramDigests[2], KFX_DIGEST_SIZE ), 0 );
	ASSERT_TRUE( Load( Replace( kShader, "return 0; } //", "return 0; } \"s//x\" //" ), 7, 8 | 32 ) );
	EXPECT_NE( memcmp( psBefore, m_Data.m_Programs[2].m_ProgramDigests[2], KFX_DIGEST_SIZE ), 0 );
}

// Prepares the data as if some programs had already come from elsewhere, then loads the source
// over it. Programs 0 and 2 are marked loaded and must stay as they are, while the others are read
// from the file.
TEST_F( KfxLoadSource, ProgramsMarkedLoadedAreNotReadAgain )
{
	ResetShaderFileData( m_Data );
	Write( "content/shader.kfx", kShader );
	// Differs from the target requested in the load below, so the check afterwards can tell a kept
	// target from a chosen one.
	m_Data.m_nCompileTarget = KFX_TARGET_PC_SM_4_0_GL;
	m_Data.m_Programs[0].m_bLoaded = true;
	m_Data.m_Programs[2].m_bLoaded = true;
	// A recognisable fill in place of a real digest. If the loader computed program 2's digest
	// afresh, the pattern would be gone.
	memset( m_Data.m_Programs[2].m_ProgramDigests[2], 0xAB, KFX_DIGEST_SIZE );
	// As the compiled features file would have left them.
	KfxMode_t &mode = m_Data.m_Modes[m_Data.m_Modes.AddToTail()];
	strcpy( mode.m_szName, "Lit" );
	mode.m_szFallbackShader[0] = 0;
	KfxModeComboValue_t value{};
	strcpy( value.m_szStaticComboName, "S_LIT" );
	mode.m_ComboValues.AddToTail( value );
	// VS is still read from the source, and its S_FOG line looks up F_FOG among the features. With
	// program 0 marked loaded the FEATURES section does not supply it, so it has to be here
	// already. F_QUALITY can be missing because only the skipped pixel program uses it.
	m_Data.m_Programs[0].m_staticComboArray.AddToTail( Combo( "F_FOG", 0, 1 ) );
	ASSERT_TRUE( KfxLoadShaderSource( m_Data, "content/shader.kfx", KFX_TARGET_PC_SM_5_0, KFX_LOAD_CHOOSE_TARGET | KFX_LOAD_SOURCE_DIGESTS ) );
	EXPECT_EQ( m_Data.m_nCompileTarget, KFX_TARGET_PC_SM_4_0_GL ) << "a target already set is kept";
	EXPECT_EQ( m_Data.m_Modes.Count(), 1 ) << "the shader-wide parts came with program 0";
	// The source says Version = 7. Zero shows that the HEADER values were skipped together with
	// program 0.
	EXPECT_EQ( m_Data.m_nVersion, 0 );
	EXPECT_EQ( m_Data.m_Programs[2].m_staticComboArray.Count(), 0 );
	EXPECT_EQ( m_Data.m_Programs[1].m_staticComboArray.Count(), 2 );
	// The features' copy for program 2 is taken from the digest that program already carried, so
	// the fill pattern appears here too.
	EXPECT_EQ( m_Data.m_Programs[0].m_ProgramDigests[2][0], 0xAB );
}

// Pairs a CompileTargets expression with a request and checks which target results. The last rows
// ask for numbers outside 0 to 10, which are refused with or without the choosing flag.
TEST_F( KfxLoadSource, CompileTargetChoice )
{
	struct Case
	{
		// Put in place of the whole expression, so a row can add a second CompileTargets line. The
		// first line wins: PC followed by PCGL refuses target 7, while PCGL followed by PC accepts
		// it. An expression also has to stay on one line; the row that breaks it after "&&" fails
		// to parse.
		const char *m_pszTargets;
		int m_nRequested;
		// With 8 set, the request is matched against the supported list: 7 comes down to 6 under
		// "SM <= 41", and 5 stays 5 because it is supported. A PC-only list refuses 7 instead of
		// switching to a target that is not GL. With 0 the request is taken as it is.
		int m_nFlags;
		int m_nChosen;   // -1: the load fails
		const char *m_pszMessage;
	} cases[] = {
		{ "PCGL && SM <= 41", 7, 8, 6, nullptr },
		{ "PCGL && SM <= 41", 5, 8, 5, nullptr },
		{ "PCGL && SM <= 41", 3, 0, 3, nullptr },
		{ "PC", 7, 8, -1, "Shader shader.kfx doesn't support compile target PC_SM_5_0_GL\n" },
		{ "0", 7, 8, -1, "content/shader.kfx: Warning: No compile targets specified! Shader will not be compiled!\n" },
		{ "PCGL &&\n\t\tSM <= 41", 7, 8, -1, "Error parsing supported compile targets from kfx file \"shader.kfx\"\n" },
		{ "PC;\n\tCompileTargets = PCGL", 7, 8, -1, "doesn't support compile target PC_SM_5_0_GL" },
		{ "PCGL;\n\tCompileTargets = PC", 7, 8, 7, nullptr },
		{ "PCGL", 11, 8, -1, "requested compile target 11 is not one of 0 to 10\n" },
		{ "PCGL", 11, 0, -1, "requested compile target 11 is not one of 0 to 10\n" },
		{ "PCGL", 12, 8, -1, "requested compile target 12 is not one of 0 to 10\n" },
		{ "PCGL", -1, 0, -1, "requested compile target -1 is not one of 0 to 10\n" },
	};
	for ( const Case &c : cases )
	{
		std::string errors;
		const bool bOk = Load( Replace( kShader, "PCGL && SM <= 41", c.m_pszTargets ), c.m_nRequested, c.m_nFlags, &errors );
		EXPECT_EQ( bOk, c.m_nChosen >= 0 ) << c.m_pszTargets << " " << c.m_nRequested << errors;
		if ( c.m_nChosen >= 0 )
		{
			EXPECT_EQ( m_Data.m_nCompileTarget, c.m_nChosen ) << c.m_pszTargets;
		}
		else
		{
			// Searches instead of comparing, as a row may give only part of the message.
			EXPECT_NE( errors.find( c.m_pszMessage ), std::string::npos ) << c.m_pszTargets << "\n" << errors;
		}
	}
	// An unsupported target leaves the data as the path resolution set it.
	ASSERT_FALSE( Load( Replace( kShader, "PCGL && SM <= 41", "PC" ), 7, 8 ) );
	// This differs from a parse error, which clears the name as FeatureModeAndLoadMessages checks.
	// Here the file was read properly and only the target did not fit.
	EXPECT_STREQ( m_Data.m_szShaderName, "shader.kfx" );

	CUtlVector<int32_t> targets;
	Write( "content/t.kfx", "HEADER\n{\n\tCompileTargets = VULKAN || IS_SM_30;\n}\n" );
	// The parser opens the file by its path and needs no shader data. The targets come back in
	// ascending order, which the loop below relies on when it compares position by position.
	ASSERT_TRUE( ParseCompileTargets( targets, "content/t.kfx" ) );
	ASSERT_EQ( targets.Count(), 5 );
	const int expected[5] = { 0, 4, 8, 9, 10 };
	for ( int i = 0; i < 5; ++i )
		EXPECT_EQ( targets[i], expected[i] );
	const std::string errors = KfxErrorsOf( [&] { EXPECT_FALSE( ParseCompileTargets( targets, "content/none.kfx" ) ); } );
	EXPECT_NE( errors.find( "\n*** kfx_common(1215): Error opening file \"content/none.kfx\"!\n\n" ), std::string::npos );
}

// Each row breaks one fragment of kShader and names the message that must follow. The rows pin
// these rules: a feature name starts with F_ and is unique regardless of case (F_fog clashes with
// F_FOG); its range starts at 0 and holds more than one value; options are numbered in order, none
// empty. A shader needs at least one mode, and a mode's combo arguments start with S_ and exist in
// some program.
TEST_F( KfxLoadSource, FeatureModeAndLoadMessages )
{
	struct Case
	{
		const char *m_pszFrom;
		const char *m_pszTo;
		// The text is matched exactly, including the leading "\n***" where a row gives it, so
		// rewording a message in the parsers means changing it here.
		const char *m_pszMessage;
	} cases[] = {
		{ "Feature( F_FOG, 0..1, \"Fog\" );", "Feature( F_FOG, 0..2 );",
			"\n*** Feature \"F_FOG\" in shader.kfx is missing string options! Ex: 0..2( \"a\", \"b\", \"c\" )\n\n" },
		{ "0=\"Low\", 1=\"Mid\", 2=\"High\"", "0=\"Low\", 2=\"Mid\", 1=\"High\"", "\n*** Feature \"F_QUALITY\" in shader.kfx has a string index out of order!\n\n" },
		{ "0=\"Low\", 1=\"Mid\", 2=\"High\"", "0=\"Low\", 1=\"\", 2=\"High\"", "\n*** Feature \"F_QUALITY\" in shader.kfx is missing an option string!\n\n" },
		{ "0=\"Low\", 1=\"Mid\", 2=\"High\"", "0=\"Low\", 1=\"Mid\"", "requires string to be N=\"String\" where N = combo value for arg 2!" },
		{ "0=\"Low\", 1=\"Mid\", 2=\"High\"", "0=\"Low\", 1=, 2=\"High\"", "requires string to be N=\"String\" where N = combo value for arg 2!" },
		{ "F_FOG, 0..1,", "F_FOG, 1..3,", "\n*** Feature \"F_FOG\" in shader.kfx does not follow the 0..N format!\n\n" },
		{ "F_FOG, 0..1,", "F_FOG, 0..0,", "\n*** Feature \"F_FOG\" in shader.kfx has min(0) == max(0)! Features must have a valid range!\n\n" },
		{ "F_FOG, 0..1,", "F_FOG, 0..-2,", "\n*** Feature \"F_FOG\" in shader.kfx has min(0) > max(-2)!\n\n" },
		{ "Feature( F_FOG,", "Feature( FOG,", "\n*** A feature in shader.kfx doesn't start with \"F_\"! Aborting shader compile!\n\n" },
		{ "Feature( F_QUALITY,", "Feature( F_fog,", "\n*** Found feature \"F_FOG\" multiple times in shader.kfx!\n\n" },
		{ "\tFeatureRule(", "\tfloat x;\n\tFeatureRule(", "\n*** Unknown text found in FEATURES section in shader.kfx: \"float\"\n\n" },
		{ "HEADER\n", "#line 4 \"x\"\nHEADER\n", "\n*** Unknown text found in FEATURES section in shader.kfx: \"#line\"\n\n" },
		{ "\tDefault();\n\tLit( S_LIT, S_LEVEL = 2 );\n\tTools( \"tools_shader.kfx\" );\n", "",
			"\n*** Error parsing modes for shader.kfx! You need at least 1 mode. Use \"Default();\" if you don't need specific mode support.\n\n" },
		{ "Tools( \"tools_shader.kfx\" );", "Tools( \"tool\" );", "\n*** Mode \"Tools\" in shader.kfx is missing an option!\n\n" },
		{ "Tools( \"tools_shader.kfx\" );", "Tools( \"tools_shader.kfx\", S_LIT );",
			"\n*** Error parsing mode \"Tools\"! Modes can either fallback to a different shader or set static combo values, but not both!\n\n" },
		{ "Tools( \"tools_shader.kfx\" );", "Tools( S_LIT, \"tools_shader.kfx\" );", "Modes can either fallback to a different shader or set static combo values" },
		{ "Tools( \"tools_shader.kfx\" );", "Tools( LIT );", "Modes can either fallback to a different shader or set static combo values" },
		{ "Tools( \"tools_shader.kfx\" );", "Tools;", "\n*** Error parsing mode \"Tools\"! Modes require arguments in the form Name( arg )!\n\n" },
		{ "Tools( \"tools_shader.kfx\" );", "Tools( S_LIT( 1 ) );", "Modes require arguments in the form Name( arg )!" },
		{ "S_LEVEL = 2", "S_LEVEL = two", "\n*** Error parsing =N for mode Lit in shader.kfx!\n\n" },
		{ "Tools( \"tools_shader.kfx\" );", "Tools( S_NOWHERE );",
			"\n*** Mode \"Tools\" in shader.kfx references static combo S_NOWHERE that doesn't exist in any program!\n\n" },
		{ "\tVersion = 7;", "\tVersion = seven;", "\n*** Unable to parse Version in HEADER section of shader.kfx!\n\n" },
	};
	for ( const Case &c : cases )
	{
		std::string errors;
		// Target 6 is requested without the choosing flag, so target selection cannot be what
		// makes a row fail.
		EXPECT_FALSE( Load( Replace( kShader, c.m_pszFrom, c.m_pszTo ), 6, 0, &errors ) ) << c.m_pszTo;
		EXPECT_NE( errors.find( c.m_pszMessage ), std::string::npos ) << c.m_pszTo << "\n" << errors;
		EXPECT_EQ( m_Data.m_szShaderName[0], 0 ) << c.m_pszTo << ": the data is reset";
		EXPECT_EQ( m_Data.m_Modes.Count(), 0 ) << c.m_pszTo;
	}
	// A mode argument without "=" sets 1; a feature 0..1 needs no options.
	ASSERT_TRUE( Load( kShader, 6, 0 ) );
	EXPECT_EQ( m_Data.m_Modes[1].m_ComboValues[0].m_nValue, 1 );

	std::string errors;
	ResetShaderFileData( m_Data );
	// The error names the file without its directory, although the load was given
	// "content/missing.kfx".
	errors = KfxErrorsOf( [&] { EXPECT_FALSE( KfxLoadShaderSource( m_Data, "content/missing.kfx", 6, 0 ) ); } );
	EXPECT_NE( errors.find( "\n*** kfx_common(5248): Error opening file \"missing.kfx\"!\n\n" ), std::string::npos ) << errors;
}

// A name without a directory says nothing about where the shader lies. The loader finds out by
// looking for shaders/kfx/<name>.ini below GAME and expressing that place relative to GAMEROOT.
TEST_F( KfxLoadSource, BareNamesFindTheirDirectoryByTheMarker )
{
	Write( "content/shader.kfx", kShader );
	// Lies below game, which is not on the GAME path once the search paths are replaced. The
	// result has to be "content" in spite of it.
	Write( "game/shaders/kfx/shader.ini", "" );
	// The marker under GAME lies in the content directory below GAMEROOT.
	m_FileSystem.RemoveSearchPaths();
	// Removing the search paths drops all of them, so the source paths are added again along with
	// the changed GAME. Without SHADER_SOURCE the include of common.fxc would have no directory to
	// be found in.
	m_FileSystem.AddSearchPath( "SHADER_SOURCE", ( Root() + "/src" ).c_str() );
	m_FileSystem.AddSearchPath( "SHADER_SOURCE_ROOT", Root().c_str() );
	m_FileSystem.AddSearchPath( "GAMEROOT", Root().c_str() );
	m_FileSystem.AddSearchPath( "GAME", ( Root() + "/content" ).c_str() );
	Write( "content/shaders/kfx/shader.ini", "" );
	ResetShaderFileData( m_Data );
	ASSERT_TRUE( KfxLoadShaderSource( m_Data, "shader.kfx", 6, 0 ) );
	EXPECT_STREQ( m_Data.m_szContentDirectory, "content" );
	EXPECT_STREQ( m_Data.m_szRelativePath, "content/shader.kfx" );

	char path[260];
	// The name is lowercased, the backslash becomes a slash, and .kfx gives way to the target and
	// program suffixes: "Dir\\Foo.kfx" with the 3.0 GL target and program 1 yields
	// "dir/foo_pcgl_30_vs.kcs".
	ASSERT_TRUE( MakeKcsFileName( path, int( sizeof( path ) ), "Dir\\Foo.kfx", KFX_TARGET_PC_SM_3_0_GL, 1 ) );
	EXPECT_STREQ( path, "dir/foo_pcgl_30_vs.kcs" );
	ASSERT_TRUE( MakeShaderIniPath( path, int( sizeof( path ) ), "Foo.kfx" ) );
	EXPECT_STREQ( path, "shaders/kfx/foo.ini" );
	EXPECT_FALSE( MakeKcsFileName( path, 10, "Foo.kfx", 4, 1 ) ) << "a path that does not fit is refused, not cut";
	EXPECT_STREQ( path, "" );
	// Targets run from 0 to 10, so 11 has no name to build a path from and the call refuses it.
	EXPECT_FALSE( MakeKcsFileName( path, int( sizeof( path ) ), "Foo.kfx", 11, 1 ) );
}

// ---------------------------------------------------------------------------
// Combo report

namespace
{
// Returns the text PrintComboReport logs for one program. Lines on other channels are left out, so
// unrelated logging cannot upset the comparisons, and each line kept must have severity 1.
std::string ReportOf( const KfxShaderFileData_t &data, int nProgram )
{
	// Capture has to be on before the report prints, and the lines are taken before it is switched
	// off again.
	PlinTest_CaptureLog( true );
	PrintComboReport( data.m_Programs[nProgram], nProgram, data );
	std::string out;
	for ( const PlinTestLogLine_t &line : PlinTest_TakeLog() )
	{
		if ( line.channel == "Kfx" )
		{
			EXPECT_EQ( line.severity, 1 );
			out += line.text;
		}
	}
	PlinTest_CaptureLog( false );
	return out;
}
} // namespace

// Checks the totals for small sets that can be counted by hand. "S_B needs S_A" starts with 2 * 3
// = 6 static combinations; the rule removes S_A 0 with S_B 1 and with S_B 2, so 4 remain. A
// program without dynamic combos counts as having one dynamic combination.
TEST( KfxComboReport, TotalsAgainstHandCounts )
{
	struct Case
	{
		const char *m_pszName;
		std::vector<KfxCombo_t> m_Static, m_Dynamic;
		// Rule arguments are pairs of combo kind and index: kind 1 is a feature, 2 a static combo,
		// 3 a dynamic combo. So { 3, 0 }, { 2, 0 } reads "D_A needs S_A". The indices refer to the
		// combo lists of the same row.
		std::vector<KfxComboRule_t> m_StaticRules, m_DynamicRules;
		const char *m_pszBefore;
		// The total is a sum over the static combinations that survive, not a product, since each
		// may allow a different number of dynamic ones. The range, such as 3-6, gives the smallest
		// and largest of those numbers.
		const char *m_pszAfter;
		// The percentage comes out rounded up: removing 2 of 6 is 33.3% and is reported as 34.
		int m_nSkipped;
	} cases[] = {
		{ "no rules", { Combo( "S_A", 0, 1 ), Combo( "S_B", 0, 2 ) }, {}, {}, {},
			"Total Combos Before Rules:               6 ( 6 Static, 1 Dynamic )\n",
			"Total Combos After Rules:                6 ( 6 Static, 1-1 Dynamic )\n", 0 },
		{ "S_B needs S_A", { Combo( "S_A", 0, 1 ), Combo( "S_B", 0, 2 ) }, {}, { MakeRule( 2, 2, 1, { { 2, 1 }, { 2, 0 } } ) }, {},
			"Total Combos Before Rules:               6 ( 6 Static, 1 Dynamic )\n",
			"Total Combos After Rules:                4 ( 4 Static, 1-1 Dynamic )\n", 34 },
		// Dynamic D_A needs static S_A: 3 dynamic combinations with S_A 0, all 6 with S_A 1.
		{ "dynamic needs static", { Combo( "S_A", 0, 1 ), Combo( "S_OFF", 0, 0 ) }, { Combo( "D_A", 0, 1 ), Combo( "D_B", 0, 2 ) }, {},
			{ MakeRule( 2, 3, 1, { { 3, 0 }, { 2, 0 } } ) }, "Total Combos Before Rules:              12 ( 2 Static, 6 Dynamic )\n",
			"Total Combos After Rules:                9 ( 2 Static, 3-6 Dynamic )\n", 25 },
		// A rule naming a feature is judged through its translated copy only.
		{ "feature argument", { Combo( "S_A", 0, 1 ), Combo( "S_FX", 0, 1, 0 ) }, {},
			{ MakeRule( 2, 2, 1, { { 2, 0 }, { 1, 0 } } ), MakeRule( 2, 2, 1, { { 2, 0 }, { 2, 1 } } ) }, {},
			"Total Combos Before Rules:               4 ( 4 Static, 1 Dynamic )\n",
			"Total Combos After Rules:                3 ( 3 Static, 1-1 Dynamic )\n", 25 },
		// An empty range counts no combination before the rules: nothing is skipped.
		{ "empty range", { Combo( "S_A", 1, 0 ) }, {}, {}, {}, "Total Combos Before Rules:               0 ( 0 Static, 1 Dynamic )\n",
			"Total Combos After Rules:                1 ( 1 Static, 1-1 Dynamic )\n", 0 },
	};
	for ( const Case &c : cases )
	{
		KfxShaderFileData_t data;
		// Feature 0 must exist for the "feature argument" row, where S_FX links to it and one rule
		// names it directly.
		data.m_Programs[0].m_staticComboArray.AddToTail( Combo( "F_X", 0, 1 ) );
		KfxProgramData_t &p = data.m_Programs[2];
		for ( const KfxCombo_t &combo : c.m_Static )
			p.m_staticComboArray.AddToTail( combo );
		for ( const KfxCombo_t &combo : c.m_Dynamic )
			p.m_dynamicComboArray.AddToTail( combo );
		for ( const KfxComboRule_t &rule : c.m_StaticRules )
			p.m_staticComboRuleArray.AddToTail( rule );
		for ( const KfxComboRule_t &rule : c.m_DynamicRules )
			p.m_dynamicComboRuleArray.AddToTail( rule );
		const std::string report = ReportOf( data, 2 );
		EXPECT_NE( report.find( c.m_pszBefore ), std::string::npos ) << c.m_pszName << "\n" << report;
		EXPECT_NE( report.find( c.m_pszAfter ), std::string::npos ) << c.m_pszName << "\n" << report;
		EXPECT_NE( report.find( "\nSkipped " + std::to_string( c.m_nSkipped ) + "% of all combos\n\n" ), std::string::npos ) << c.m_pszName << "\n" << report;
	}
}

// Checks the printed form of combos and rules, then the number formatting used for totals.
TEST( KfxComboReport, Listing )
{
	KfxShaderFileData_t data;
	data.m_Programs[0].m_staticComboArray.AddToTail( Combo( "F_X", 0, 1 ) );
	data.m_Programs[0].m_staticComboArray.AddToTail( Combo( "F_Y", 0, 2 ) );
	data.m_Programs[0].m_staticComboRuleArray.AddToTail( MakeRule( 1, 1, 1, { { 1, 0 }, { 1, 1 } } ) );
	KfxProgramData_t &p = data.m_Programs[1];
	p.m_staticComboArray.AddToTail( Combo( "S_A", 0, 1 ) );
	p.m_staticComboArray.AddToTail( Combo( "S_B", 0, 3 ) );
	p.m_staticComboArray.AddToTail( Combo( "S_OFF", 0, 0 ) );
	// The last list holds the value each argument is compared with. Only the first argument has
	// one, so it prints as S_B==3 while S_A prints bare.
	p.m_staticComboRuleArray.AddToTail( MakeRule( 2, 2, 1, { { 2, 1 }, { 2, 0 } }, { 3 } ) );
	// Mixes kinds in one static rule: the pair { 1, 1 } is feature 1 of program 0 and prints as
	// F_Y, next to this program's own S_A and S_B.
	p.m_staticComboRuleArray.AddToTail( MakeRule( 3, 2, 1, { { 1, 1 }, { 2, 0 }, { 2, 1 } } ) );
	const std::string report = ReportOf( data, 1 );
	// A position of 0 means the report begins with this text. S_OFF is listed too, although a 0..0
	// range offers no choice.
	EXPECT_EQ( report.find( "Static combos:\n   S_A 0..1\n   S_B 0..3\n   S_OFF 0..0\n\n"
							"   StaticComboRule( Requires1( S_B==3, S_A ) );\n"
							"   StaticComboRule( Allow1( F_Y, S_A, S_B ) );\n\n"
							"Dynamic combos:\n   None\n\n" ),
		0u ) << report;
	const std::string features = ReportOf( data, 0 );
	EXPECT_EQ( features.find( "Static combos:\n   F_X 0..1\n   F_Y 0..2\n\n   StaticComboRule( ChildOf( F_X, F_Y ) );\n" ), 0u ) << features;
	// Features judge feature rules: F_X 1 with F_Y 0 is the one combination removed.
	EXPECT_NE( features.find( "Total Combos After Rules:                5 ( 5 Static, 1-1 Dynamic )\n" ), std::string::npos ) << features;

	// The values sit where grouping can go wrong: zero, both sides of the first comma, groups made
	// only of zeros, and the largest 64-bit number.
	struct Number
	{
		uint64_t m_nValue;
		const char *m_pszText;
	} numbers[] = { { 0, "0" }, { 999, "999" }, { 1000, "1,000" }, { 1234567, "1,234,567" }, { 1000000, "1,000,000" },
		{ UINT64_MAX, "18,446,744,073,709,551,615" } };
	for ( const Number &n : numbers )
	{
		// The longest result has 20 digits and 6 commas, which with the NUL takes 27 bytes, so 64
		// is ample.
		char buffer[64];
		EXPECT_STREQ( FormatNumberWithCommas( buffer, n.m_nValue ), n.m_pszText );
	}
}

// ---------------------------------------------------------------------------
// Damaged sources

TEST_F( KfxLoadSource, DamagedSourcesFailCleanly )
{
	// Throws many broken sources at the loader without saying which should load. What counts is
	// that each call returns and that whatever does load stays within its limits.
	const std::string source = kShader;
	std::vector<std::string> corpus;
	// Cuts the source off after every fifth character, starting with nothing at all, so that it
	// ends inside names, strings, ranges and comments.
	for ( size_t n = 0; n < source.size(); n += 5 )
		corpus.push_back( source.substr( 0, n ) );
	const char kBytes[] = { '{', '}', '"', '(', ')', '=', '\n', '\0', '\\', '/' };
	// Overwrites one character at a time with one that has meaning to the parsers. Since 3 and 10
	// share no factor, i % 10 runs 0, 3, 6, 9, 2, 5, 8, 1, 4, 7, so all ten bytes get used.
	for ( size_t i = 0; i < source.size(); i += 3 )
	{
		std::string damaged = source;
		damaged[i] = kBytes[i % sizeof( kBytes )];
		corpus.push_back( damaged );
	}
	corpus.push_back( std::string( 5000, '(' ) );
	// A range of 32768 values with a single option named, so the option list ends far too early.
	corpus.push_back( "FEATURES\n{\n\tFeature( F_A, 0..32767( 0=\"a\" ) );\n}\n" );
	// Mode and combo names far longer than their fields, with a value that does not fit in 32
	// bits.
	corpus.push_back( "MODES\n{\n\t" + std::string( 300, 'M' ) + "( S_" + std::string( 300, 'x' ) + " = 99999999999 );\n}\n" );
	// Makes sure the checks inside the loop run at all. If every source were rejected, those
	// checks would pass without testing anything.
	int nLoaded = 0;
	PlinTest_CaptureLog( true );
	for ( const std::string &text : corpus )
	{
		Write( "content/shader.kfx", text );
		ResetShaderFileData( m_Data );
		const bool bOk = KfxLoadShaderSource( m_Data, "content/shader.kfx", 7, KFX_LOAD_CHOOSE_TARGET | KFX_LOAD_SOURCE_DIGESTS );
		nLoaded += bOk ? 1 : 0;
		if ( bOk )
		{
			// kShader has three modes and the damage is not expected to produce more.
			EXPECT_LE( m_Data.m_Modes.Count(), 3 );
			for ( int i = 0; i < KFX_PROGRAMS; ++i )
			{
				for ( const KfxComboRule_t &rule : m_Data.m_Programs[i].m_staticComboRuleArray )
					EXPECT_LE( rule.m_nArgCount, KFX_MAX_RULE_ARGS );
			}
		}
		// Takes and drops the lines of this round, as the messages themselves are not checked
		// here.
		PlinTest_TakeLog();
	}
	PlinTest_CaptureLog( false );
	EXPECT_GT( nLoaded, 0 );
}

// Named damage, one kind per row: sections left open, includes that loop or leave
// the source tree, names longer than their fields, broken rules and expressions.
// Each row loads over the tree and either fails with its message and a reset data
// or loads with the fields cut to their sizes.
TEST_F( KfxLoadSource, DamagedSourceCorpus )
{
	// Longer than the name, label and fallback fields it is put into, so those rows show the text
	// being cut.
	const std::string n300( 300, 'N' );
	// "S_" and 61 letters make 63 characters, the length at which the names checked at the end of
	// this test are cut. The row that uses it adds XYZ to go beyond that.
	const std::string shortName = std::string( "S_" ) + std::string( 61, 'L' );
	struct Case
	{
		const char *m_pszWhat;
		std::string m_From, m_To;
		// Written before the row loads. The include rows put their damage in these files and leave
		// the shader alone. For "include of the parent" the file really exists below the root, so
		// the refusal comes from the path and not from a missing file. The self-include is spelled
		// "COMMON.fxc" and must still be recognised as the same file.
		std::vector<std::pair<std::string, std::string>> m_Files;   // extra files below the root
		const char *m_pszMessage;   // null: the load succeeds
	} cases[] = {
		// Sections and comments left open.
		{ "header never closed", "\tCompileTargets = PCGL && SM <= 41;\n}\n", "\tCompileTargets = PCGL && SM <= 41;\n", {},
			"You need at least 1 mode" },
		{ "last section never closed", "GS\n{\n}\n", "GS\n{\n", {}, nullptr },
		{ "program closed by an indented brace only", "GS\n{\n}\n", "GS\n{\n\t}\n", {}, nullptr },
		{ "comment never closed", "MODES\n", "/* MODES\n", {}, "You need at least 1 mode" },
		{ "brace at column 0 inside a program", "\tfloat4 main()", "}\n\tfloat4 main()", {}, "Unknown text found" },
		{ "description string never closed", "\"Test \" \"shader\";", "\"Test \" \"shader;", {}, "expecting '\"'" },
		{ "expression never closed", "S_LEVEL, 0..3, Sys( ALL )", "S_LEVEL, 0..3, Sys( ALL &&", {}, "" },
		{ "feature options never closed", "2=\"High\" ), \"Quality\" );", "2=\"High", {}, "is missing an option!" },
		// The line end is a character other than "=", "," and ")".
		{ "rule never closed", "Requires1( S_LEVEL, S_LIT ) );", "Requires1( S_LEVEL, S_LIT", {}, "Found unexpected character '\n'" },
		{ "feature rule never closed", "F_FOG ), \"High quality needs fog\" );", "F_FOG", {}, "Found unexpected character '\n'" },
		{ "feature rule without its text", "F_FOG ), \"High quality needs fog\" );", "F_FOG ) );", {}, "Rule error string must be quoted" },
		// Includes that loop are read once; includes that leave the tree are refused.
		{ "include of itself", "", "", { { "src/common.fxc", std::string( "#include \"COMMON.fxc\"\n" ) + kCommon } }, nullptr },
		{ "include cycle", "", "",
			{ { "src/common.fxc", "#include \"a.fxc\"\n" }, { "src/a.fxc", std::string( "#include \"common.fxc\"\n" ) + kCommon } }, nullptr },
		{ "include of the parent", "\"common.fxc\"", "\"../common.fxc\"", { { "common.fxc", kCommon } }, "refused" },
		{ "include deep below the parent", "\"common.fxc\"", "\"a/../../common.fxc\"", {}, "refused" },
		{ "absolute include", "\"common.fxc\"", "\"/etc/hostname\"", {}, "refused" },
		{ "drive include", "\"common.fxc\"", "\"c:\\\\common.fxc\"", {}, "refused" },
		{ "network include", "\"common.fxc\"", "\"\\\\\\\\host\\\\common.fxc\"", {}, "refused" },
		{ "over-long include", "\"common.fxc\"", "\"" + std::string( 300, 'i' ) + "\"", {}, "refused" },
		{ "missing include", "\"common.fxc\"", "\"gone.fxc\"", {}, "Error opening file \"gone.fxc\"" },
		// Names longer than their fields are cut to the field, never past it.
		{ "long combo name", "S_LIT, 0..1, Sys( ALL ) );\n\tStaticCombo( S_LEVEL", shortName + "XYZ, 0..1, Sys( ALL ) );\n\tStaticCombo( S_LEVEL",
			{}, "either does not follow the 0..N format" },
		{ "long feature name", "F_FOG, 0..1, \"Fog\"", "F_FOG" + n300 + ", 0..1, \"Fog\"", {}, "Could not find feature with name \"F_FOG\"" },
		{ "long mode name", "\tDefault();", "\t" + n300 + "();", {}, nullptr },
		{ "long fallback", "\"tools_shader.kfx\"", "\"" + n300 + "\"", {}, nullptr },
		{ "long label", "\"Quality\" );", "\"" + n300 + "\" );", {}, nullptr },
		{ "long rule error text", "\"High quality needs fog\"", "\"" + std::string( 600, 'e' ) + "\"", {}, nullptr },
		{ "long rule name", "Requires1( S_LEVEL", "Requires" + std::string( 300, '9' ) + "( S_LEVEL", {}, "Error parsing RequiresN rule" },
		{ "long rule argument", "Requires1( S_LEVEL", "Requires1( S_" + n300, {},
			"Could not find feature or static combo with name \"S_NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN\"" },
		{ "long option", "\"Mid\"", "\"" + std::string( 5000, 'o' ) + "\"", {}, nullptr },
		// Broken rules and expressions.
		{ "rule arguments without a comma", "S_LEVEL, S_LIT )", "S_LEVEL S_LIT )", {}, "Found unexpected character 'S'" },
		{ "rule argument with one equal sign", "S_LEVEL, S_LIT )", "S_LEVEL=1, S_LIT )", {}, "Found unexpected character '='" },
		{ "rule value missing", "S_LEVEL, S_LIT )", "S_LEVEL==, S_LIT )", {}, "Error parsing ==N for rule" },
		{ "rule value too large", "S_LEVEL, S_LIT )", "S_LEVEL==99999999999, S_LIT )", {}, "Error parsing ==N for rule" },
		{ "rule value outside the combo", "S_LEVEL, S_LIT )", "S_LEVEL==4, S_LIT )", {}, "4 is outside the range 0..3 of \"S_LEVEL\"" },
		{ "feature rule value outside the options", "F_QUALITY==2", "F_QUALITY==3", {}, "3 is outside the range 0..2 of \"F_QUALITY\"" },
		{ "rule N negative", "Requires1( S_LEVEL", "Requires-1( S_LEVEL", {}, "N must be >= 1!" },
		{ "allow without N", "Allow1( D_FADE_COLOR", "Allow( D_FADE_COLOR", {}, "Error parsing AllowN rule" },
		{ "unknown rule", "Requires1( S_LEVEL", "Needs1( S_LEVEL", {}, "Unknown rule \"Needs1\"" },
		{ "rule without name", "StaticComboRule( Requires1( S_LEVEL, S_LIT ) );", "StaticComboRule(", {}, "Unknown rule \"\"" },
		{ "expression with a stray operator", "S_LEVEL, 0..3, Sys( ALL )", "S_LEVEL, 0..3, Sys( ALL &&& PC )", {}, "" },
		{ "expression naming no symbol", "S_LEVEL, 0..3, Sys( ALL )", "S_LEVEL, 0..3, Sys( NOSUCH )", {}, "" },
		{ "empty expression", "S_LEVEL, 0..3, Sys( ALL )", "S_LEVEL, 0..3, Sys()", {}, "" },
		{ "blank before the expression", "S_LEVEL, 0..3, Sys( ALL )", "S_LEVEL, 0..3, Sys ( ALL )", {}, "" },
		{ "compile targets garbage", "PCGL && SM <= 41", "((((", {}, "Error parsing supported compile targets" },
		{ "range garbage", "S_LEVEL, 0..3,", "S_LEVEL, 0...3,", {}, "does not follow the 0..N format" },
		{ "range beyond 16 bits", "S_LEVEL, 0..3,", "S_LEVEL, 0..65536,", {}, "does not follow the 0..N format" },
	};
	for ( const Case &c : cases )
	{
		for ( const auto &file : c.m_Files )
			Write( file.first, file.second );
		const std::string source = Replace( kShader, c.m_From, c.m_To );
		Write( "content/shader.kfx", source );
		ResetShaderFileData( m_Data );
		bool bOk = false;
		PlinTest_CaptureLog( true );
		bOk = KfxLoadShaderSource( m_Data, "content/shader.kfx", KFX_TARGET_PC_SM_5_0_GL, KFX_LOAD_CHOOSE_TARGET | KFX_LOAD_SOURCE_DIGESTS );
		std::string log;
		// Joins the lines of every channel, unlike ReportOf, so a message is found wherever it was
		// logged.
		for ( const PlinTestLogLine_t &line : PlinTest_TakeLog() )
			log += line.text;
		PlinTest_CaptureLog( false );
		// A row may have replaced this file with a looping one, and the next row has to start from
		// the normal include. Other extra files stay in the tree.
		Write( "src/common.fxc", kCommon );
		if ( !c.m_pszMessage )
		{
			EXPECT_TRUE( bOk ) << c.m_pszWhat << "\n" << log;
			// strlen below the field size means the NUL lies inside the field, so an over-long
			// name was cut and did not run into the data behind it.
			for ( const KfxMode_t &mode : m_Data.m_Modes )
			{
				EXPECT_LT( strlen( mode.m_szName ), sizeof( mode.m_szName ) ) << c.m_pszWhat;
				EXPECT_LT( strlen( mode.m_szFallbackShader ), sizeof( mode.m_szFallbackShader ) ) << c.m_pszWhat;
			}
			for ( const KfxCombo_t &f : m_Data.m_Programs[0].m_staticComboArray )
				EXPECT_LT( strlen( f.m_szLabel ), sizeof( f.m_szLabel ) ) << c.m_pszWhat;
			// Equal only if the text ends within 255 characters. The "long rule error text" row
			// supplies 600.
			for ( const KfxComboRule_t &r : m_Data.m_Programs[0].m_staticComboRuleArray )
				EXPECT_EQ( strlen( r.m_szErrorText ), strnlen( r.m_szErrorText, 255 ) ) << c.m_pszWhat;
			// A row that loads has nothing in common with the checks below, which expect failure
			// and a cleared m_Data.
			continue;
		}
		EXPECT_FALSE( bOk ) << c.m_pszWhat;
		EXPECT_NE( log.find( c.m_pszMessage ), std::string::npos ) << c.m_pszWhat << "\n" << log;
		EXPECT_EQ( m_Data.m_szShaderName[0], 0 ) << c.m_pszWhat << ": the data is reset";
		EXPECT_EQ( m_Data.m_Modes.Count(), 0 ) << c.m_pszWhat;
	}

	// Cut names keep their field's size: 63 characters and the NUL.
	ASSERT_TRUE( Load( Replace( Replace( kShader, "\tDefault();", "\t" + n300 + "();" ), "\"Quality\" );", "\"" + n300 + "\" );" ), 7, 8 ) );
	EXPECT_EQ( std::string( m_Data.m_Modes[0].m_szName ), std::string( 63, 'N' ) );
	// Static combo 1 of the features is F_QUALITY, whose label was the second text replaced.
	EXPECT_EQ( std::string( m_Data.m_Programs[0].m_staticComboArray[1].m_szLabel ), std::string( 63, 'N' ) );

	// A path longer than its field fails instead of naming another file.
	std::string errors;
	ResetShaderFileData( m_Data );
	// 8 + 600 + 4 = 612 characters. No such file is written, so the message must complain about
	// the length and not about opening the file.
	const std::string longPath = "content/" + std::string( 600, 'p' ) + ".kfx";
	errors = KfxErrorsOf( [&] { EXPECT_FALSE( KfxLoadShaderSource( m_Data, longPath.c_str(), 7, 8 ) ); } );
	EXPECT_NE( errors.find( "is too long!" ), std::string::npos ) << errors;
}

// The report over a shader loaded from its source: the pixel program's own rule and
// the feature rule carried into it, counted by hand.
TEST_F( KfxLoadSource, ReportOfALoadedProgram )
{
	// Source digests are not requested, since the report reads only combos and rules.
	ASSERT_TRUE( Load( kShader, KFX_TARGET_PC_SM_5_0_GL, KFX_LOAD_CHOOSE_TARGET ) );
	const std::string report = ReportOf( m_Data, 2 );
	// Static S_LIT 0..1, S_LEVEL 0..3, S_QUALITY 0..2, S_FOG 0..1: 48. S_LEVEL above 0
	// without S_LIT removes 18; S_QUALITY 2 without S_FOG removes 8, 3 of them already
	// gone: 25 remain. Dynamic D_COMMON and D_FADE_COLOR, not both: 3 of 4.
	EXPECT_NE( report.find( "Total Combos Before Rules:             192 ( 48 Static, 4 Dynamic )\n" ), std::string::npos ) << report;
	// The 18 are S_LEVEL 1 to 3 with S_LIT 0, times 3 qualities and 2 fog values. The 8 are 2 * 4
	// settings of S_LIT and S_LEVEL, so 48 - 18 - 5 = 25. No rule ties the dynamic combos to
	// static ones, so each of the 25 allows the same 3, giving the range 3-3 and 25 * 3 = 75.
	EXPECT_NE( report.find( "Total Combos After Rules:               75 ( 25 Static, 3-3 Dynamic )\n" ), std::string::npos ) << report;
	// 117 of 192 are removed, which is 60.9% and is reported as 61.
	EXPECT_NE( report.find( "\nSkipped 61% of all combos\n" ), std::string::npos ) << report;
	// The carried rule prints with this program's combo names, S_QUALITY and S_FOG, where the
	// source wrote F_QUALITY and F_FOG.
	EXPECT_NE( report.find( "   StaticComboRule( Requires1( S_QUALITY==2, S_FOG ) );\n" ), std::string::npos ) << report;
	EXPECT_NE( report.find( "   DynamicComboRule( Allow1( D_FADE_COLOR, D_COMMON ) );\n" ), std::string::npos ) << report;
}
