// Combo and rule declarations: tables of combo declarations over a source file and
// of rule lines with their messages; what rules mean, checked by enumerating every
// combination of small programs; the carrying over of feature rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kfx/kfx_combos.h"
#include "kfx/kfx_compiletarget.h"
#include "kfx_source_fixture.h"

namespace
{
// Builds a combo directly, without the parser. Kind 0 is a feature, 1 a static combo and 2 a
// dynamic one; nFeature is the index of the feature it follows, or -1 for none. The reset comes
// first so that the fields not set here hold their defaults and two combos built alike compare as
// identical.
KfxCombo_t MakeCombo( const char *pszName, int nMin, int nMax, uint32_t nKind, int nFeature = -1 )
{
	KfxCombo_t c;
	ResetCombo( c );
	strcpy( c.m_szName, pszName );
	c.m_nKind = nKind;
	c.m_nMin = int16_t( nMin );
	c.m_nMax = int16_t( nMax );
	c.m_nFeatureIndex = int16_t( nFeature );
	return c;
}

// Adds a mode that sets each named static combo to 1. Naming a combo in a mode is what lets a
// plain 0..N static declaration pass: the tests name S_A here and can declare it, while S_B is
// refused.
void AddMode( KfxShaderFileData_t &data, const char *pszName, std::vector<const char *> combos )
{
	// AddToTail returns the index of the new element, which is then filled in place through the
	// reference.
	KfxMode_t &mode = data.m_Modes[data.m_Modes.AddToTail()];
	strcpy( mode.m_szName, pszName );
	mode.m_szFallbackShader[0] = 0;
	for ( const char *psz : combos )
	{
		KfxModeComboValue_t value{};
		strcpy( value.m_szStaticComboName, psz );
		value.m_nValue = 1;
		mode.m_ComboValues.AddToTail( value );
	}
}

// The state a failed parse must leave behind, for comparison with the rule it was given.
KfxComboRule_t ResetRule()
{
	KfxComboRule_t rule;
	ResetComboRule( rule );
	return rule;
}
} // namespace

// ---------------------------------------------------------------------------
// Combo declarations

class KfxComboDeclarations : public KfxSourceTree
{
protected:
	// Parses a VS section holding the body for target PC_SM_5_0, with the feature
	// F_ONE 0..2 and a mode naming S_A.
	bool Parse( const std::string &body, std::string *pErrors = nullptr )
	{
		// Starts from nothing on each call. The parser adds to the program's arrays, and a failed
		// parse clears the data, so neither the combos of the last case nor the loss of the
		// feature and the mode may reach the next one.
		ResetShaderFileData( m_Data );
		strcpy( m_Data.m_szShaderName, "shader.kfx" );
		// The only feature, so a combo that refers to F_ONE gets feature index 0 and, if it takes
		// its range from the feature, 0..2.
		m_Data.m_Programs[0].m_staticComboArray.AddToTail( MakeCombo( "F_ONE", 0, 2, 0 ) );
		AddMode( m_Data, "Default", { "S_A" } );
		Write( "src/shader.kfx", "VS\n{\n" + body + "}\n" );
		bool bOk = false;
		const std::string errors = KfxErrorsOf(
			[&] { bOk = ParseProgramCombos( m_Data, 1, m_Data.m_Programs[1], "shader.kfx", KFX_TARGET_PC_SM_5_0 ); } );
		if ( pErrors )
			*pErrors = errors;
		return bOk;
	}
	// Holds the result of the last Parse for the test to inspect; the next Parse overwrites it.
	KfxShaderFileData_t m_Data;
};

TEST_F( KfxComboDeclarations, DeclarationsAndTheirMessages )
{
	struct Case
	{
		const char *m_pszBody;
		const char *m_pszMessage;   // null: the parse succeeds
	} cases[] = {
		{ "\tStaticCombo( S_B, 0..1, Sys( ALL ) );\n",
			"\n*** Combo \"S_B\" in shader.kfx either does not follow the 0..N format, is not a valid dynamic combo name, or doesn't match an existing feature or mode argument!\n\n" },
		{ "\tStaticCombo( S_VR, 0..2, Sys( ALL ) );\n", "\n*** Combo \"S_VR\" in shader.kfx has incorrect range 0..2. Expecting 0..1!\n\n" },
		{ "\tDynamicCombo( D_FADE_COLOR, 0..2, Sys( ALL ) );\n",
			"\n*** Combo \"D_FADE_COLOR\" in shader.kfx has incorrect range 0..2. Expecting 0..1!\n\n" },
		{ "\tStaticCombo( S_A, 3..1, Sys( ALL ) );\n", "\n*** Combo \"S_A\" in shader.kfx has max(1) > min(3)!\n\n" },
		{ "\tStaticCombo( A, 0..1, Sys( ALL ) );\n", "\n*** A static combo in shader.kfx doesn't start with \"S_\"! Aborting shader compile!\n\n" },
		{ "\tDynamicCombo( S_X, 0..1, Sys( ALL ) );\n", "\n*** A dynamic combo in shader.kfx doesn't start with \"D_\"! Aborting shader compile!\n\n" },
		{ "\tStaticCombo( S_A, 0..x, Sys( ALL ) );\n",
			"\n*** Combo \"S_A\" in shader.kfx does not follow the 0..N format and doesn't match an existing feature!\n\n" },
		{ "\tStaticCombo( S_A, 0..40000, Sys( ALL ) );\n", "does not follow the 0..N format" },
		{ "\tStaticCombo( S_F, F_NONE, Sys( ALL ) );\n", "\n*** Combo \"S_F\" in shader.kfx has arg F_NONE that doesn't match an existing feature!\n\n" },
		{ "\tDynamicCombo( D_X, F_ONE, Sys( ALL ) );\n",
			"\n*** Dynamic combo \"D_X\" in shader.kfx cannot refer to a feature! Only static combos can refer to features.\n\n" },
		{ "\tDynamicComboFromFeature( D_X, 0..1, F_TWO, Sys( ALL ) );\n", "has arg F_TWO that doesn't match an existing feature" },
		{ "\tStaticCombo( S_VR, 0..1 );\n", "\n*** Combo \"S_VR\" in shader.kfx requires a 3rd argument: Sys( ... )\n\n" },
		{ "\tDynamicCombo( D_A, 0..3, Sys( ALL ) );\n\tDynamicCombo( D_A, 0..2, Sys( ALL ) );\n",
			"\n*** Found combo \"D_A\" multiple times in shader.kfx declared differently!\n\n" },
		{ "\tStaticCombo( S_VR, 0..1, Sys( ALL ) );\n", nullptr },
		{ "\tStaticCombo( S_A, 0..1, Sys( ALL ) );\n", nullptr },
		// A combo disabled for the target (0..0 here) may still be named with "==1".
		{ "\tStaticCombo( S_A, 0..1, Sys( ALL ) );\n\tStaticCombo( S_VR, 0..1, Sys( PCGL ) );\n\tStaticComboRule( Requires1( S_A, S_VR==1 ) );\n",
			nullptr },
		{ "\tStaticCombo( S_A, 0..1, Sys( ALL ) );\n\tStaticCombo( S_VR, 0..1, Sys( PC ) );\n\tStaticComboRule( Requires1( S_A, S_VR==2 ) );\n",
			"2 is outside the range 0..1 of \"S_VR\"!" },
	};
	for ( const Case &c : cases )
	{
		std::string errors;
		const bool bOk = Parse( c.m_pszBody, &errors );
		if ( !c.m_pszMessage )
		{
			EXPECT_TRUE( bOk ) << c.m_pszBody << errors;
			continue;
		}
		EXPECT_FALSE( bOk ) << c.m_pszBody;
		// The message is searched for as a substring, so a case may give just the part that tells
		// it from the others.
		EXPECT_NE( errors.find( c.m_pszMessage ), std::string::npos ) << c.m_pszBody << errors;
		EXPECT_EQ( m_Data.m_szShaderName[0], 0 ) << "a failed parse resets the data";
	}
	// A mode naming an engine-set combo is refused.
	ResetShaderFileData( m_Data );
	std::string errors;
	AddMode( m_Data, "Vr", { "S_VR" } );
	strcpy( m_Data.m_szShaderName, "shader.kfx" );
	Write( "src/shader.kfx", "VS\n{\n\tStaticCombo( S_VR, 0..1, Sys( ALL ) );\n}\n" );
	errors = KfxErrorsOf( [&] { EXPECT_FALSE( ParseProgramCombos( m_Data, 1, m_Data.m_Programs[1], "shader.kfx", 3 ) ); } );
	EXPECT_NE( errors.find( "\n*** Combo \"S_VR\" in shader.kfx doesn't match a known combo source!\n\n" ), std::string::npos );
}

// Checks what the parser stores for valid declarations: order, range, source row, followed feature
// and stride. A declaration disabled for the target is kept with the range 0..0, so D_OFF stays in
// the list with a single value instead of vanishing. If an enabled copy of the same combo exists,
// its range wins whichever comes first, as D_A and D_B show.
TEST_F( KfxComboDeclarations, FieldsSourcesAndMerging )
{
	ASSERT_TRUE( Parse( "\tStaticCombo( S_VR, 0..1, Sys( ALL ) );\n"
						"\tStaticCombo( S_F, F_one, Sys( ALL ) );\n"   // features are found ignoring case
						"\tStaticCombo( S_A, 0..1, Sys( ALL ) ); float4 code;\n"
						"\tStaticCombo( S_A, 0..1, Sys( ALL ) );\n"    // identical: once
						"\tDynamicCombo( D_A, 0..3, Sys( VULKAN ) );\n" // disabled here, then enabled
						"\tDynamicCombo( D_A, 0..3, Sys( ALL ) );\n"
						"\tDynamicCombo( D_B, 0..2, Sys( ALL ) );\n"
						"\tDynamicCombo( D_B, 0..2, Sys( VULKAN ) );\n" // a disabled copy changes nothing
						"\tDynamicComboFromFeature( D_F, 0..1, F_ONE, Sys( ALL ) );\n"
						"\tDynamicCombo( D_OFF, 0..5, Sys( VULKAN ) );\n" ) );
	const KfxProgramData_t &vs = m_Data.m_Programs[1];
	struct Expect_t
	{
		const char *m_pszName;
		int m_nMin, m_nMax, m_nSource, m_nFeature;
	};
	// S_F has no range of its own and takes 0..2 from F_ONE at index 0. Source 3 for S_VR is the
	// row FindStaticComboSource returns for that name.
	const Expect_t statics[] = { { "S_VR", 0, 1, 3, -1 }, { "S_F", 0, 2, 0, 0 }, { "S_A", 0, 1, 0, -1 } };
	// D_F follows feature 0 but states its own range, 0..1. D_OFF is disabled for this target, so
	// its 0..5 becomes 0..0.
	const Expect_t dynamics[] = { { "D_A", 0, 3, 0, -1 }, { "D_B", 0, 2, 0, -1 }, { "D_F", 0, 1, 1, 0 }, { "D_OFF", 0, 0, 0, -1 } };
	// The body declares S_A twice and has seven dynamic lines; repeats merge, leaving 3 and 4
	// combos in the order of their first declaration.
	ASSERT_EQ( vs.m_staticComboArray.Count(), 3 );
	ASSERT_EQ( vs.m_dynamicComboArray.Count(), 4 );
	// The kind is passed in rather than listed in the tables, since it is the same for a whole
	// array: 1 for static, 2 for dynamic.
	auto check = []( const KfxCombo_t &c, const Expect_t &e, uint32_t nKind ) {
		EXPECT_STREQ( c.m_szName, e.m_pszName );
		EXPECT_EQ( c.m_nKind, nKind ) << e.m_pszName;
		EXPECT_EQ( c.m_nMin, e.m_nMin ) << e.m_pszName;
		EXPECT_EQ( c.m_nMax, e.m_nMax ) << e.m_pszName;
		EXPECT_EQ( c.m_nSourceIndex, e.m_nSource ) << e.m_pszName;
		EXPECT_EQ( c.m_nFeatureIndex, e.m_nFeature ) << e.m_pszName;
		EXPECT_NE( c.m_nNameToken, 0u ) << e.m_pszName;
	};
	for ( int i = 0; i < 3; ++i )
		check( vs.m_staticComboArray[i], statics[i], 1 );
	for ( int i = 0; i < 4; ++i )
		check( vs.m_dynamicComboArray[i], dynamics[i], 2 );
	// Strides: first combo fastest.
	EXPECT_EQ( vs.m_staticComboArray[0].m_nStride, 1u );
	// A stride is the product of the value counts before it: S_VR has 2 values, so S_F steps by 2,
	// and S_F has 3, so S_A steps by 2 * 3 = 6. In the dynamic array D_A has 4 values, so D_B
	// steps by 4.
	EXPECT_EQ( vs.m_staticComboArray[1].m_nStride, 2u );
	EXPECT_EQ( vs.m_staticComboArray[2].m_nStride, 6u );
	EXPECT_EQ( vs.m_dynamicComboArray[1].m_nStride, 4u );
}

TEST_F( KfxComboDeclarations, IncludesAndRules )
{
	// The file includes itself under another spelling. The parser has to recognise it while
	// ignoring case, or it would recurse without end or, where file names are case-sensitive, fail
	// to open it.
	Write( "src/inc.fxc", "DynamicCombo( D_INC, 0..1, Sys( ALL ) );\n#include \"INC.fxc\"\n#include \"inner.fxc\"\n" );
	// The rule sits two includes deep and names D_A from the main file, so combos and rules of all
	// the files must end up in one program.
	Write( "src/inner.fxc", "DynamicComboRule( Allow1( D_INC, D_A ) );\n" );
	ASSERT_TRUE( Parse( "\tDynamicCombo( D_A, 0..1, Sys( ALL ) );\n"
						"\t#include \"inc.fxc\"\n"
						"\t#include \"Inc.fxc\"\n"
						"\tStaticCombo( S_A, 0..1, Sys( ALL ) );\n"
						"\tStaticCombo( S_VR, 0..1, Sys( ALL ) );\n"
						"\tStaticComboRule( Requires1( S_A, S_VR ) );\n"
						"\tStaticComboRule( Requires1( S_A, S_VR ) );\n" ) );
	const KfxProgramData_t &vs = m_Data.m_Programs[1];
	ASSERT_EQ( vs.m_dynamicComboArray.Count(), 2 );
	EXPECT_STREQ( vs.m_dynamicComboArray[1].m_szName, "D_INC" );
	EXPECT_EQ( vs.m_staticComboRuleArray.Count(), 1 ) << "an identical rule is kept once";
	ASSERT_EQ( vs.m_dynamicComboRuleArray.Count(), 1 );
	// D_A is declared before the include, so D_INC is at position 1 of the dynamic array. Rule
	// arguments refer to that position, not to a position within their own file.
	EXPECT_EQ( vs.m_dynamicComboRuleArray[0].m_nArgIndex[0], 1 );

	std::string errors;
	// A path that climbs out of the source directory is refused with its own message, distinct
	// from that of a file that can't be opened.
	EXPECT_FALSE( Parse( "\t#include \"../outside.fxc\"\n", &errors ) );
	EXPECT_NE( errors.find( "refused" ), std::string::npos ) << errors;
	EXPECT_FALSE( Parse( "\t#include \"gone.fxc\"\n", &errors ) );
	EXPECT_NE( errors.find( "\n*** kfx_common(5391): Error opening file \"gone.fxc\"!\n\n" ), std::string::npos ) << errors;
	EXPECT_FALSE( Parse( "\tStaticComboRule( Nope( S_A ) );\n", &errors ) );
	// A bad rule clears the data just as a bad combo declaration does.
	EXPECT_EQ( m_Data.m_szShaderName[0], 0 );
}

// ---------------------------------------------------------------------------
// Rule lines

class KfxComboRules : public ::testing::Test
{
protected:
	// The rule tests expect these exact positions, because a parsed argument is an index into one
	// of these arrays. F_C and S_C start at 1 so that they can't be switched off, which the checks
	// for a 0..x range need.
	void SetUp() override
	{
		strcpy( m_Data.m_szShaderName, "shader" );
		CUtlVector<KfxCombo_t> &features = m_Data.m_Programs[0].m_staticComboArray;
		features.AddToTail( MakeCombo( "F_A", 0, 1, 0 ) );
		features.AddToTail( MakeCombo( "F_B", 0, 2, 0 ) );
		features.AddToTail( MakeCombo( "F_C", 1, 2, 0 ) );
		KfxProgramData_t &p = m_Data.m_Programs[1];
		p.m_staticComboArray.AddToTail( MakeCombo( "S_A", 0, 1, 1 ) );
		p.m_staticComboArray.AddToTail( MakeCombo( "S_B", 0, 2, 1 ) );
		p.m_staticComboArray.AddToTail( MakeCombo( "S_C", 1, 2, 1 ) );
		p.m_staticComboArray.AddToTail( MakeCombo( "S_D", 0, 1, 1 ) );
		p.m_dynamicComboArray.AddToTail( MakeCombo( "D_A", 0, 1, 2 ) );
		p.m_dynamicComboArray.AddToTail( MakeCombo( "D_B", 0, 2, 2 ) );
	}
	// Parses one line against program 1. nKind says which rule form is read: 1 feature, 2 static,
	// 3 dynamic. Argument types use the same numbers, one higher than the combo kinds given to
	// MakeCombo.
	bool Parse( const std::string &line, uint32_t nKind, KfxComboRule_t &rule, std::string *pErrors = nullptr )
	{
		bool bOk = false;
		const std::string errors = KfxErrorsOf( [&] { bOk = ParseComboRule( m_Data, rule, &m_Data.m_Programs[1], line.c_str(), nKind ); } );
		if ( pErrors )
			*pErrors = errors;
		return bOk;
	}
	KfxShaderFileData_t m_Data;
};

// Rule types are 1 for ChildOf, 2 for RequiresN and 3 for AllowN. Requires2( S_A, S_B == 2, F_A )
// becomes type 2 with N = 2, argument types 2, 2, 1, indices 0, 1, 0 and values -1, 2, -1, where
// -1 means that no "==N" was given. ChildOf has no number in its name and is stored with N = 1.
TEST_F( KfxComboRules, ParsedFields )
{
	struct Case
	{
		const char *m_pszLine;
		uint32_t m_nKind;
		uint32_t m_nType;
		int m_nN;
		std::vector<uint32_t> m_Types;
		std::vector<int> m_Indices;
		std::vector<int> m_Values;
		const char *m_pszErrorText;
	} cases[] = {
		{ "StaticComboRule( Requires1( S_A, S_B ) );", 2, 2, 1, { 2, 2 }, { 0, 1 }, { -1, -1 }, "" },
		{ "StaticComboRule( Requires2( S_A, S_B == 2, F_A ) );", 2, 2, 2, { 2, 2, 1 }, { 0, 1, 0 }, { -1, 2, -1 }, "" },
		{ "StaticComboRule( Allow1( F_B==2, S_A, S_D ) );", 2, 3, 1, { 1, 2, 2 }, { 1, 0, 3 }, { 2, -1, -1 }, "" },
		{ "DynamicComboRule( Allow1( S_A, D_A, D_B==2 ) );", 3, 3, 1, { 2, 3, 3 }, { 0, 0, 1 }, { -1, -1, 2 }, "" },
		{ "FeatureRule( Requires1( F_A, F_B ), \"Needs B\" );", 1, 2, 1, { 1, 1 }, { 0, 1 }, { -1, -1 }, "Needs B" },
		{ "FeatureRule( ChildOf( F_A, F_B ), \"child\" );", 1, 1, 1, { 1, 1 }, { 0, 1 }, { -1, -1 }, "child" },
		{ "StaticComboRule( Allow0() );", 2, 3, 0, {}, {}, {}, "" },
	};
	for ( const Case &c : cases )
	{
		KfxComboRule_t rule;
		std::string errors;
		const bool bOk = Parse( c.m_pszLine, c.m_nKind, rule, &errors );
		// An empty type list marks the one case that must fail.
		if ( c.m_Types.empty() )
		{
			// Allow0 over no argument has no argument of its kind.
			EXPECT_FALSE( bOk ) << c.m_pszLine;
			EXPECT_NE( errors.find( "AllowN (nargs=0) rule in shader must have at least one arg type match the rule type!" ), std::string::npos );
			continue;
		}
		ASSERT_TRUE( bOk ) << c.m_pszLine << errors;
		EXPECT_EQ( rule.m_nKind, c.m_nKind );
		EXPECT_EQ( rule.m_nType, c.m_nType ) << c.m_pszLine;
		EXPECT_EQ( rule.m_nN, c.m_nN ) << c.m_pszLine;
		ASSERT_EQ( rule.m_nArgCount, int( c.m_Types.size() ) ) << c.m_pszLine;
		for ( size_t i = 0; i < c.m_Types.size(); ++i )
		{
			EXPECT_EQ( rule.m_nArgType[i], c.m_Types[i] ) << c.m_pszLine << " arg " << i;
			EXPECT_EQ( rule.m_nArgIndex[i], c.m_Indices[i] ) << c.m_pszLine << " arg " << i;
			EXPECT_EQ( rule.m_nArgValue[i], c.m_Values[i] ) << c.m_pszLine << " arg " << i;
		}
		// The slot after the last argument must still have its reset values, type 0 and index -1,
		// so nothing is left over from parsing.
		EXPECT_EQ( rule.m_nArgType[c.m_Types.size()], 0u );
		EXPECT_EQ( rule.m_nArgIndex[c.m_Types.size()], -1 );
		// The text is stored without its quotes; the static and dynamic rules here have none and
		// leave it empty.
		EXPECT_STREQ( rule.m_szErrorText, c.m_pszErrorText );
		EXPECT_EQ( rule.m_nReserved[0], -1 );
	}
}

// Each line breaks a single rule of the syntax or of the arguments. The order of the arguments
// matters: the first one of Requires or ChildOf must have the rule's own type and a range from 0,
// and AllowN wants features before static before dynamic combos. AllowN also needs the arguments
// after the first N to be able to be 0, which is why S_C, 1..2, is refused as the second argument
// of Allow1.
TEST_F( KfxComboRules, ErrorsLeaveTheRuleReset )
{
	// S_A and 16 times S_B make 17 arguments, one over the limit. The second string stops at 16
	// and must be accepted at the end of the test.
	std::string args17 = "S_A";
	for ( int i = 0; i < 16; ++i )
		args17 += ", S_B";
	std::string args16 = "S_A";
	for ( int i = 0; i < 15; ++i )
		args16 += ", S_B";
	struct Case
	{
		std::string m_Line;
		uint32_t m_nKind;
		const char *m_pszMessage;
	} cases[] = {
		{ "FeatureRule( Requires1( F_A, F_B ) );", 1, "\n*** Error! Rule error string must be quoted in shader!\n\n" },
		{ "StaticComboRule( ChildOf( S_A, S_B ) );", 2, "\n*** Error! ChildOf is only allowed in FeatureRules! shader\n\n" },
		// Only the exact name is ChildOf.
		{ "FeatureRule( Child( F_A, F_B ), \"x\" );", 1, "\n*** Unknown rule \"Child\" in shader!\n\n" },
		{ "FeatureRule( ChildOfMine( F_A, F_B ), \"x\" );", 1, "\n*** Unknown rule \"ChildOfMine\" in shader!\n\n" },
		{ "FeatureRule( ChildOf( F_A, F_B, F_A ), \"x\" );", 1, "\n*** Error! Too many or too few arguments to a rule in shader!\n\n" },
		{ "FeatureRule( ChildOf( F_A, F_B==1 ), \"x\" );", 1,
			"\n*** Error parsing ==N for rule in shader! Not allowed on ChildOf. Use RequiresN instead.\n\n" },
		{ "StaticComboRule( RequiresX( S_A, S_B ) );", 2, "\n*** Error parsing RequiresN rule in shader!\n\n" },
		{ "StaticComboRule( Requires0( S_A, S_B ) );", 2, "\n*** Error parsing RequiresN rule in shader! N must be >= 1!\n\n" },
		{ "StaticComboRule( Allow( S_A, S_B ) );", 2, "\n*** Error parsing AllowN rule in shader!\n\n" },
		{ "StaticComboRule( Allow-1( S_A, S_B ) );", 2, "\n*** Error parsing AllowN rule in shader! N must be >= 0!\n\n" },
		{ "StaticComboRule( Foo( S_A ) );", 2, "\n*** Unknown rule \"Foo\" in shader!\n\n" },
		{ "StaticComboRule( Requires1( S_A = 1, S_B ) );", 2,
			"\n*** Error parsing arg for rule in shader! Found unexpected character '='. The only allowed arg modifier is '=='.\n\n" },
		{ "StaticComboRule( Requires1( S_A > 1, S_B ) );", 2, "Found unexpected character '>'." },
		{ "StaticComboRule( Requires1( S_A==x, S_B ) );", 2, "\n*** Error parsing ==N for rule in shader!\n\n" },
		{ "StaticComboRule( Allow1( S_A==0, S_B ) );", 2, "\n*** Error parsing ==N for rule in shader! AllowN args not allowed to have ==0!\n\n" },
		{ "StaticComboRule( Requires1( S_A==0, S_B ) );", 2, "\n*** Error parsing ==N for rule in shader! First arg to RequiresN cannot be ==0!\n\n" },
		// "==N" names a value of the combo, or of the feature's options.
		{ "StaticComboRule( Requires1( S_A, S_B==3 ) );", 2, "\n*** Error parsing ==N for rule in shader! 3 is outside the range 0..2 of \"S_B\"!\n\n" },
		{ "FeatureRule( Requires1( F_A, F_B==3 ), \"x\" );", 1, "3 is outside the range 0..2 of \"F_B\"!" },
		{ "DynamicComboRule( Requires1( D_A==2, D_B ) );", 3, "2 is outside the range 0..1 of \"D_A\"!" },
		{ "StaticComboRule( Requires1( S_NONE, S_B ) );", 2, "\n*** Error! Could not find feature or static combo with name \"S_NONE\" in shader!\n\n" },
		{ "DynamicComboRule( Requires1( D_A, X ) );", 3, "\n*** Error! Could not find static or dynamic combo with name \"X\" in shader!\n\n" },
		{ "FeatureRule( Requires1( F_A, S_A ), \"x\" );", 1, "\n*** Error! Could not find feature with name \"S_A\" in shader!\n\n" },
		{ "StaticComboRule( Requires1( s_a, S_B ) );", 2, "Could not find feature or static combo with name \"s_a\"" },
		{ "StaticComboRule( Requires1( F_A, S_B ) );", 2, "\n*** Error! ChildOf and Requires rule in shader must have first arg type match rule type!\n\n" },
		{ "StaticComboRule( Requires1( S_C, S_A ) );", 2, "\n*** Error! ChildOf and Requires rule in shader must have first arg be 0..x!\n\n" },
		{ "FeatureRule( Requires1( F_C, F_A ), \"x\" );", 1, "must have first arg be 0..x!" },
		{ "DynamicComboRule( Allow1( S_A, S_B ) );", 3,
			"\n*** Error! AllowN (nargs=2) rule in shader must have at least one arg type match the rule type!\n\n" },
		{ "DynamicComboRule( Allow1( D_A, S_A ) );", 3,
			"\n*** Error! AllowN rule in shader has out-of-order args! Args must be ordered: Features, Static Combos, Dynamic Combos!\n\n" },
		{ "StaticComboRule( Allow1( S_A, S_C ) );", 2, "\n*** Error! AllowN rule in shader must have all args after N be 0..x!\n\n" },
		{ "StaticComboRule( Requires1( " + args17 + " ) );", 2, "\n*** Error! Too many args found in rule in shader!\n\n" },
	};
	for ( const Case &c : cases )
	{
		KfxComboRule_t rule;
		std::string errors;
		EXPECT_FALSE( Parse( c.m_Line, c.m_nKind, rule, &errors ) ) << c.m_Line;
		EXPECT_NE( errors.find( c.m_pszMessage ), std::string::npos ) << c.m_Line << "\n" << errors;
		// The message has to begin with the offending line, so the match is required at position
		// 0. At most 255 characters of the line are quoted.
		EXPECT_EQ( errors.find( "(On the line reading " + c.m_Line.substr( 0, 255 ) + "):\n" ), 0u ) << errors;
		// Failures are found at different points, some after arguments have been stored, so the
		// whole rule is compared with a fresh one.
		EXPECT_TRUE( ComboRulesEqual( rule, ResetRule() ) ) << c.m_Line;
	}
	KfxComboRule_t rule;
	EXPECT_TRUE( Parse( "StaticComboRule( Requires1( " + args16 + " ) );", 2, rule ) );
	EXPECT_EQ( rule.m_nArgCount, 16 );
}

// ---------------------------------------------------------------------------
// Rule semantics, over every combination

namespace
{
using Values = std::vector<int16_t>;

// Calls f for every combination of values in the ranges, first fastest.
void Enumerate( const std::vector<std::pair<int, int>> &ranges, const std::function<void( const Values & )> &f )
{
	// Counts like an odometer, starting with every value at its minimum. For the ranges 0..1 and
	// 0..2 the order is 00, 10, 01, 11, 02, 12. With no ranges f runs once, on an empty list.
	Values v;
	for ( const auto &r : ranges )
		v.push_back( int16_t( r.first ) );
	for ( ;; )
	{
		f( v );
		size_t i = 0;
		// Values at their maximum go back to the minimum and carry into the next one. When the
		// carry leaves the last value, every combination has been visited.
		while ( i < v.size() && v[i] == ranges[i].second )
		{
			v[i] = int16_t( ranges[i].first );
			++i;
		}
		if ( i == v.size() )
			return;
		++v[i];
	}
}
} // namespace

// Compares the evaluator with a predicate written by hand for each rule, over all values of the
// combos. An argument is active when its value is nonzero or, with "==N", when it equals N.
// RequiresN holds if the first argument is inactive or at least N of the others are active; AllowN
// holds if at most N are active.
TEST_F( KfxComboRules, RulesMatchTheirMeaningOverEveryCombination )
{
	// Values: features F_A 0..1, F_B 0..2; statics S_A 0..1, S_B 0..2, S_D 0..1;
	// dynamics D_A 0..1, D_B 0..2. Index layout: f[0..1] s[0..3] (S_C unused, kept at 1) d[0..1].
	using Pred = std::function<bool( const Values &f, const Values &s, const Values &d )>;
	struct Case
	{
		const char *m_pszLine;
		uint32_t m_nKind;
		Pred m_Valid;
	} cases[] = {
		{ "StaticComboRule( Requires1( S_A, S_B ) );", 2, []( const Values &, const Values &s, const Values & ) { return s[0] == 0 || s[1] != 0; } },
		{ "StaticComboRule( Allow1( S_A, S_B ) );", 2, []( const Values &, const Values &s, const Values & ) { return !( s[0] != 0 && s[1] != 0 ); } },
		{ "StaticComboRule( Allow0( S_A, S_B ) );", 2, []( const Values &, const Values &s, const Values & ) { return s[0] == 0 && s[1] == 0; } },
		{ "StaticComboRule( Requires2( S_A, S_B, S_D ) );", 2,
			[]( const Values &, const Values &s, const Values & ) { return s[0] == 0 || ( s[1] != 0 && s[3] != 0 ); } },
		{ "StaticComboRule( Requires1( S_A, S_B==2, S_D ) );", 2,
			[]( const Values &, const Values &s, const Values & ) { return s[0] == 0 || s[1] == 2 || s[3] != 0; } },
		{ "StaticComboRule( Requires1( S_B==2, S_A ) );", 2, []( const Values &, const Values &s, const Values & ) { return s[1] != 2 || s[0] != 0; } },
		{ "StaticComboRule( Allow2( S_A, S_B==1, S_D ) );", 2,
			[]( const Values &, const Values &s, const Values & ) { return ( s[0] != 0 ) + ( s[1] == 1 ) + ( s[3] != 0 ) <= 2; } },
		// A feature argument of lower kind is counted first but never breaks the rule.
		{ "StaticComboRule( Allow1( F_A, S_A, S_D ) );", 2,
			[]( const Values &f, const Values &s, const Values & ) {
				// An active F_A uses up the single place, so both statics must be 0. With F_A at
				// 0, one of the two may be on. F_A alone is valid, because a static rule can't
				// change a feature.
				return f[0] != 0 ? ( s[0] == 0 && s[3] == 0 ) : !( s[0] != 0 && s[3] != 0 );
			} },
		{ "DynamicComboRule( Allow1( S_A, D_A, D_B ) );", 3,
			[]( const Values &, const Values &s, const Values &d ) {
				// The same reading one level up: an active S_A takes the place and both dynamics
				// must be 0.
				return s[0] != 0 ? ( d[0] == 0 && d[1] == 0 ) : !( d[0] != 0 && d[1] != 0 );
			} },
		{ "DynamicComboRule( Requires1( D_A, S_B ) );", 3, []( const Values &, const Values &s, const Values &d ) { return d[0] == 0 || s[1] != 0; } },
		{ "DynamicComboRule( Requires1( D_B==1, D_A, S_A ) );", 3,
			[]( const Values &, const Values &s, const Values &d ) { return d[1] != 1 || d[0] != 0 || s[0] != 0; } },
		{ "FeatureRule( ChildOf( F_A, F_B ), \"x\" );", 1, []( const Values &f, const Values &, const Values & ) { return f[0] == 0 || f[1] != 0; } },
		{ "FeatureRule( Requires1( F_B==1, F_A ), \"x\" );", 1, []( const Values &f, const Values &, const Values & ) { return f[1] != 1 || f[0] != 0; } },
	};
	for ( const Case &c : cases )
	{
		KfxComboRule_t rule;
		std::string errors;
		ASSERT_TRUE( Parse( c.m_pszLine, c.m_nKind, rule, &errors ) ) << c.m_pszLine << errors;
		// Enforcement works on a list of rules, so the single rule is wrapped in one.
		CUtlVector<KfxComboRule_t> rules;
		rules.AddToTail( rule );
		int nValid = 0, nAll = 0;
		// The seven ranges are F_A, F_B, S_A, S_B, S_D, D_A and D_B, which makes 2 * 3 * 2 * 3 * 2
		// * 2 * 3 = 432 combinations for each rule.
		Enumerate( { { 0, 1 }, { 0, 2 }, { 0, 1 }, { 0, 2 }, { 0, 1 }, { 0, 1 }, { 0, 2 } }, [&]( const Values &v ) {
			// The constant 1 fills the place of S_C so that S_D stays at index 3, where the parser
			// found it.
			Values f{ v[0], v[1] }, s{ v[2], v[3], 1, v[4] }, d{ v[5], v[6] };
			// Indexed by argument type, 1 to 3, so slot 0 is left unset. The entries point into
			// the vectors above, which must stay alive and keep their size while the rule is
			// evaluated.
			KfxComboValueArray_t values[4];
			values[1] = { f.data(), 2 };
			values[2] = { s.data(), 4 };
			values[3] = { d.data(), 2 };
			const bool bHolds = ComboRuleHolds( rule, values );
			EXPECT_EQ( bHolds, c.m_Valid( f, s, d ) ) << c.m_pszLine << " f " << f[0] << f[1] << " s " << s[0] << s[1] << s[3] << " d " << d[0] << d[1];
			nValid += bHolds ? 1 : 0;
			++nAll;
			// Enforcement ends in a combination every rule accepts.
			Values f2 = f, s2 = s, d2 = d;
			KfxComboValueArray_t writable[4];
			writable[1] = { f2.data(), 2 };
			writable[2] = { s2.data(), 4 };
			writable[3] = { d2.data(), 2 };
			// The same arrays are passed for both parameters, so the changes are made in the
			// copies while the original values remain for the comparison below.
			ApplyComboRules( rules, writable, writable );
			EXPECT_TRUE( ComboRuleHolds( rule, writable ) ) << c.m_pszLine;
			if ( bHolds )
			{
				EXPECT_TRUE( f2 == f && s2 == s && d2 == d ) << c.m_pszLine << ": a valid combination is left alone";
			}
		} );
		// A rule that accepted everything or nothing would make the comparison nearly worthless,
		// so each one has to accept some combinations and refuse others.
		EXPECT_GT( nValid, 0 ) << c.m_pszLine;
		EXPECT_LT( nValid, nAll ) << c.m_pszLine;
	}
}

// Builds rules that the parser would refuse, to fix what the evaluator does with them. Without
// arguments there is no first argument to be inactive, so only the count against N decides: 0
// active meets N = 0 and misses N = 1.
TEST( KfxComboRuleSemantics, EdgeForms )
{
	KfxComboRule_t rule = ResetRule();
	rule.m_nType = KFX_RULE_REQUIRES_N;
	rule.m_nKind = 2;
	rule.m_nArgCount = 0;
	rule.m_nN = 0;
	KfxComboValueArray_t none[4];
	EXPECT_TRUE( ComboRuleHolds( rule, none ) ) << "no argument and N = 0 holds";
	rule.m_nN = 1;
	EXPECT_FALSE( ComboRuleHolds( rule, none ) ) << "no argument and N = 1 breaks";
	// An index outside the values is not active and is never read.
	rule.m_nArgCount = 2;
	rule.m_nArgType[0] = rule.m_nArgType[1] = 2;
	// Index 5 lies beyond the single value supplied, so the first argument counts as inactive and
	// the Requires rule has nothing to demand.
	rule.m_nArgIndex[0] = 5;
	rule.m_nArgIndex[1] = 0;
	int16_t values[1] = { 1 };
	KfxComboValueArray_t some[4];
	some[2] = { values, 1 };
	EXPECT_TRUE( ComboRuleHolds( rule, some ) );
}

// Feature rules are rewritten in terms of the static combos that follow those features, and the
// results are appended to the program's own rules. An argument with no such combo is left out. A
// Requires or ChildOf rule is dropped if its first argument or all its others are lost, while an
// Allow rule continues with what remains.
TEST( KfxFeatureRules, TranslateIntoEachProgram )
{
	KfxShaderFileData_t data;
	CUtlVector<KfxCombo_t> &features = data.m_Programs[0].m_staticComboArray;
	features.AddToTail( MakeCombo( "F_A", 0, 1, 0 ) );
	features.AddToTail( MakeCombo( "F_B", 0, 1, 0 ) );
	features.AddToTail( MakeCombo( "F_C", 0, 1, 0 ) );
	KfxProgramData_t &ps = data.m_Programs[2];
	ps.m_staticComboArray.AddToTail( MakeCombo( "S_X", 0, 1, 1 ) );
	// The followers are declared in the opposite order to the features: F_B maps to index 1 and
	// F_A to index 2. A translation that merely copied F_A's index 0 would point at S_X and fail
	// the comparison.
	ps.m_staticComboArray.AddToTail( MakeCombo( "S_FB", 0, 1, 1, 1 ) );
	ps.m_staticComboArray.AddToTail( MakeCombo( "S_FA", 0, 1, 1, 0 ) );
	CUtlVector<KfxComboRule_t> &featureRules = data.m_Programs[0].m_staticComboRuleArray;
	featureRules.AddToTail( MakeRule( 2, 1, 1, { { 1, 0 }, { 1, 1 } }, { -1, 1 } ) );   // F_A needs F_B==1: both map
	featureRules.AddToTail( MakeRule( 2, 1, 1, { { 1, 0 }, { 1, 2 } } ) );              // F_C maps to nothing: one argument left
	featureRules.AddToTail( MakeRule( 1, 1, 1, { { 1, 2 }, { 1, 0 } } ) );              // first argument unmapped: dropped
	featureRules.AddToTail( MakeRule( 3, 1, 1, { { 1, 0 }, { 1, 2 }, { 1, 1 } } ) );    // Allow keeps the two that map
	ps.m_staticComboRuleArray.AddToTail( MakeRule( 2, 2, 1, { { 2, 0 }, { 1, 0 } } ) ); // S_X needs F_A
	ps.m_staticComboRuleArray.AddToTail( MakeRule( 2, 2, 1, { { 2, 0 }, { 2, 1 } } ) ); // no feature: not translated
	TranslateFeatureRules( data, 2 );

	const CUtlVector<KfxComboRule_t> &rules = ps.m_staticComboRuleArray;
	// The two rules the program already had stay at 0 and 1. Two of the four feature rules
	// survive, and the S_X rule gains a translated copy, which makes 5.
	ASSERT_EQ( rules.Count(), 5 );
	// F_A needs F_B==1 becomes static 2 needs static 1 with the value 1, so "==N" moves along with
	// its argument.
	EXPECT_TRUE( ComboRulesEqual( rules[2], MakeRule( 2, 2, 1, { { 2, 2 }, { 2, 1 } }, { -1, 1 } ) ) );
	EXPECT_TRUE( ComboRulesEqual( rules[3], MakeRule( 3, 2, 1, { { 2, 2 }, { 2, 1 } } ) ) );
	// The program's own mixed rule is translated after the feature rules: the static argument
	// keeps index 0 and F_A becomes index 2. The original stays in the list beside it.
	EXPECT_TRUE( ComboRulesEqual( rules[4], MakeRule( 2, 2, 1, { { 2, 0 }, { 2, 2 } } ) ) );
	// A program with no combo following a feature gains nothing.
	TranslateFeatureRules( data, 3 );
	EXPECT_EQ( data.m_Programs[3].m_staticComboRuleArray.Count(), 0 );

	CUtlVector<KfxComboRule_t> staticRules, dynamicRules;
	// Set only after the translation, so the rules compared above are not affected by the text.
	strcpy( featureRules[0].m_szErrorText, "text" );
	GatherComboRules( data, 0, staticRules, dynamicRules );
	// For program 0 the static list is the four feature rules themselves, including those that
	// translated into nothing for program 2.
	ASSERT_EQ( staticRules.Count(), 4 );
	EXPECT_EQ( staticRules[0].m_szErrorText[0], 0 ) << "gathered copies leave the error text";
	EXPECT_EQ( dynamicRules.Count(), 0 );
}

// Fixes the row numbers, which the parser stores as a combo's source index. Row 0 is a valid
// result, so a missing name has to be -1, and callers can't test the result for zero. Names are
// matched with case, unlike feature names in a combo declaration.
TEST( KfxComboSources, Rows )
{
	EXPECT_EQ( FindStaticComboSource( "S_VR" ), 3 );
	EXPECT_EQ( FindStaticComboSource( "s_vr" ), -1 );
	EXPECT_EQ( FindStaticComboSource( nullptr ), -1 );
	EXPECT_EQ( FindDynamicComboSource( "D_FADE_COLOR" ), 2 );
	EXPECT_EQ( FindDynamicComboSource( "__FROM_ATTRIBUTE__" ), 0 );
	// The range 0..0 is what a declaration disabled for the target has. It is compatible with any
	// range of the same combo, in either order, but it is not identical to it, which lets the
	// parser merge the two instead of reporting a conflict.
	KfxCombo_t a = MakeCombo( "S_A", 0, 0, 1 ), b = MakeCombo( "S_A", 0, 3, 1 );
	EXPECT_TRUE( CombosCompatible( a, b ) );
	EXPECT_TRUE( CombosCompatible( b, a ) );
	EXPECT_FALSE( CombosIdentical( a, b ) );
	// Neither range is 0..0 here, so 0..2 against 0..3 is a real conflict, the one reported as
	// declared differently.
	KfxCombo_t c = MakeCombo( "S_A", 0, 2, 1 );
	EXPECT_FALSE( CombosCompatible( c, b ) );
}
