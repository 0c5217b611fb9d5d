/*
 * Turns the combo and rule declarations of shader source into records, judges rules against combo
 * values and rewrites feature rules for one program. ParseCombos goes through the declaration
 * lines, follows includes with a shared file registry and passes combos to CComboParser. Rules
 * name combos by array index, so features and modes must be in the shader record before a program
 * is parsed, and a combo must be declared before the rules that use it. TranslateFeatureRules
 * comes after that, once the program's static combos are complete. A combo that fails to parse
 * resets the whole shader record.
 */
#include "kfx/kfx_combos.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kfx/kfx_compile_target_expr.h"
#include "kfx/kfx_declarations.h"
#include "kfx/kfx_stackmachine.h"
#include "kfx_bufferio.h"
#include "plin0/kstring.h"

using namespace kfxdecl;

namespace
{
// A known supplier of combo values. Combos store its row number in m_nSourceIndex, so the order of
// the two tables below is part of the data.
struct ComboSource_t
{
	const char *m_pszName;
	int16_t m_nMin;
	int16_t m_nMax;
};

// Row 0 is stored for static combos that follow a feature or are set by a mode. CComboParser
// cannot reach it by name, since it insists on the S_ prefix. A combo named like one of the other
// rows must declare exactly the range given here.
const ComboSource_t s_StaticComboSources[] = {
	{ "__SET_BY_FEATURE__", 0, 0 },
	{ "S_TOOLS_ENABLED", 0, 1 },
	{ "S_SHADER_QUALITY", 0, 1 },
	{ "S_VR", 0, 1 },
};

// Row 0 is the fallback for a dynamic combo whose name has no row, and row 1 is stored when the
// declaration names a feature. The ranges are outer limits here: a declared range may be narrower.
const ComboSource_t s_DynamicComboSources[] = {
	{ "__FROM_ATTRIBUTE__", 0, 999 },
	{ "__FROM_ATTRIBUTE_OR_FEATURE__", 0, 999 },
	{ "D_FADE_COLOR", 0, 1 },
};

template <size_t N>
int FindSource( const ComboSource_t ( &sources )[N], const char *pszName )
{
	if ( !pszName )
		return -1;
	for ( size_t i = 0; i < N; ++i )
	{
		if ( strcmp( sources[i].m_pszName, pszName ) == 0 )
			return int( i );
	}
	return -1;
}

// "min..max", each a 16-bit signed number.
bool ReadRange( const char *p, int16_t *pnMin, int16_t *pnMax )
{
	// Read as 32-bit numbers first, so that 40000 is refused instead of wrapping to a negative
	// 16-bit value. The outputs are written on success only.
	int32_t nMin = 0, nMax = 0;
	const char *pEnd = nullptr;
	if ( !ReadInt( p, &nMin, &pEnd ) || pEnd == p || strncmp( pEnd, "..", 2 ) != 0 || !ReadInt( pEnd + 2, &nMax ) || nMin < INT16_MIN || nMin > INT16_MAX || nMax < INT16_MIN || nMax > INT16_MAX )
		return false;
	*pnMin = int16_t( nMin );
	*pnMax = int16_t( nMax );
	return true;
}

void CopyName( char *pDest, size_t nSize, const std::string &text ) { K_strncpy( pDest, text.c_str(), int( nSize ) ); }

// Features are the static combos of program 0, so the result indexes that array. Combo
// declarations look them up without regard to case, rules in exact case.
int FindFeature( const KfxShaderFileData_t &data, const char *pszName, bool bIgnoreCase )
{
	const CUtlVector<KfxCombo_t> &features = data.m_Programs[KFX_PROGRAM_FEATURES].m_staticComboArray;
	for ( int i = 0; i < features.Count(); ++i )
	{
		if ( ( bIgnoreCase ? K_stricmp_fast( features[i].m_szName, pszName ) : strcmp( features[i].m_szName, pszName ) ) == 0 )
			return i;
	}
	return -1;
}

int FindExact( const CUtlVector<KfxCombo_t> &combos, const char *pszName )
{
	for ( int i = 0; i < combos.Count(); ++i )
	{
		if ( strcmp( combos[i].m_szName, pszName ) == 0 )
			return i;
	}
	return -1;
}

// Tells whether one argument counts as switched on. Without ==N (-1) any non-zero value will do;
// with ==2 only the value 2 does, and ==0 is active while the combo is 0. An argument that cannot
// be looked up, through a bad type, an absent value array or an index out of range, is inactive
// rather than an error.
bool ArgActive( const KfxComboRule_t &rule, int i, const KfxComboValueArray_t values[4] )
{
	const uint32_t nType = rule.m_nArgType[i];
	if ( nType > 3 )
		return false;
	const KfxComboValueArray_t &array = values[nType];
	const int nIndex = rule.m_nArgIndex[i];
	if ( !array.m_pValues || nIndex < 0 || nIndex >= array.m_nCount )
		return false;
	const int16_t nValue = array.m_pValues[nIndex];
	return rule.m_nArgValue[i] == -1 ? nValue != 0 : nValue == rule.m_nArgValue[i];
}
} // namespace

void ResetCombo( KfxCombo_t &combo )
{
	memset( combo.m_szName, 0, sizeof( combo.m_szName ) );
	memset( combo.m_szLabel, 0, sizeof( combo.m_szLabel ) );
	combo.m_nNameToken = 0;
	combo.m_nKind = 0;
	combo.m_nMin = 0;
	combo.m_nMax = 1;
	combo.m_nSourceIndex = 0;
	// -1 marks a combo that follows no feature; MapFeature relies on this to tell such combos
	// apart, because those set by a mode share source index 0.
	combo.m_nFeatureIndex = -1;
	combo.m_OptionNames.Purge();
	combo.m_nStride = 0;
}

// Gives the empty argument slots fixed values as well, because ComboRulesEqual compares the arrays
// in full. A rule filled in without this reset could differ from its twin in slots that nobody
// reads.
void ResetComboRule( KfxComboRule_t &rule )
{
	rule.m_nType = KFX_RULE_NONE;
	rule.m_nKind = 0;
	for ( int i = 0; i < KFX_MAX_RULE_ARGS; ++i )
	{
		rule.m_nArgType[i] = 0;
		rule.m_nArgIndex[i] = -1;
		rule.m_nArgValue[i] = -1;
	}
	rule.m_nN = -1;
	rule.m_nArgCount = -1;
	for ( int32_t &n : rule.m_nReserved )
		n = -1;
	memset( rule.m_szErrorText, 0, sizeof( rule.m_szErrorText ) );
}

// The error text takes part, so the same condition with another message is a different rule.
bool ComboRulesEqual( const KfxComboRule_t &a, const KfxComboRule_t &b )
{
	return a.m_nType == b.m_nType && a.m_nKind == b.m_nKind && memcmp( a.m_nArgType, b.m_nArgType, sizeof( a.m_nArgType ) ) == 0 &&
		   memcmp( a.m_nArgIndex, b.m_nArgIndex, sizeof( a.m_nArgIndex ) ) == 0 &&
		   memcmp( a.m_nArgValue, b.m_nArgValue, sizeof( a.m_nArgValue ) ) == 0 && a.m_nN == b.m_nN &&
		   a.m_nArgCount == b.m_nArgCount && memcmp( a.m_nReserved, b.m_nReserved, sizeof( a.m_nReserved ) ) == 0 &&
		   strncmp( a.m_szErrorText, b.m_szErrorText, sizeof( a.m_szErrorText ) ) == 0;
}

int FindStaticComboSource( const char *pszName ) { return FindSource( s_StaticComboSources, pszName ); }
int FindDynamicComboSource( const char *pszName ) { return FindSource( s_DynamicComboSources, pszName ); }

// Leaves out the name token, which is computed from the name, and the option names and stride,
// which the declaration parser does not fill in.
bool CombosIdentical( const KfxCombo_t &newCombo, const KfxCombo_t &existing )
{
	return strcmp( newCombo.m_szName, existing.m_szName ) == 0 && strcmp( newCombo.m_szLabel, existing.m_szLabel ) == 0 &&
		   newCombo.m_nKind == existing.m_nKind && newCombo.m_nMin == existing.m_nMin && newCombo.m_nMax == existing.m_nMax &&
		   newCombo.m_nSourceIndex == existing.m_nSourceIndex && newCombo.m_nFeatureIndex == existing.m_nFeatureIndex;
}

// Accepts a second declaration that differs in range, provided one of the two is 0..0. This lets a
// shader declare a combo twice with Sys( ... ) expressions for different compile targets: the one
// that does not apply has become 0..0, and the other supplies the range.
bool CombosCompatible( const KfxCombo_t &newCombo, const KfxCombo_t &existing )
{
	return strcmp( newCombo.m_szName, existing.m_szName ) == 0 && strcmp( newCombo.m_szLabel, existing.m_szLabel ) == 0 &&
		   newCombo.m_nKind == existing.m_nKind && newCombo.m_nSourceIndex == existing.m_nSourceIndex &&
		   newCombo.m_nFeatureIndex == existing.m_nFeatureIndex &&
		   ( ( existing.m_nMin == 0 && existing.m_nMax == 0 ) || ( newCombo.m_nMin == 0 && newCombo.m_nMax == 0 ) );
}

// ---------------------------------------------------------------------------
// Rules

namespace
{
// Parses one rule straight into the caller's record. Arguments are resolved to indices while they
// are read, and checks on the rule as a whole follow in Parse. A failure leaves the record reset,
// never half filled.
class CRuleParser
{
public:
	CRuleParser( KfxShaderFileData_t &data, KfxComboRule_t &rule, KfxProgramData_t *pProgram, const char *pLineText, uint32_t nKind )
		: m_Data( data ), m_Rule( rule ), m_pProgram( pProgram ), m_pLine( pLineText ), m_nKind( nKind )
	{
		// The copy serves the error message alone: the first line of the declaration, cut at 255
		// characters. Parsing itself works on m_pLine.
		m_szLine[0] = 0;
		if ( pLineText && *pLineText )
		{
			size_t n = strcspn( pLineText, "\n" );
			if ( n > 255 )
				n = 255;
			memcpy( m_szLine, pLineText, n );
			m_szLine[n] = 0;
		}
	}

	bool Parse();

private:
	bool Fail( const char *pFmt, ... ) KANVA_PRINTF( 2, 3 );
	const char *Shader() const { return m_Data.m_szShaderName; }
	// The combo (or feature) an argument names.
	const KfxCombo_t *ArgCombo( int i ) const;
	bool ParseArgs( const char *&p );

	KfxShaderFileData_t &m_Data;
	KfxComboRule_t &m_Rule;
	// May be null; arguments can then name features only.
	KfxProgramData_t *m_pProgram;
	const char *m_pLine;
	// 1 for a feature rule, 2 for a static and 3 for a dynamic combo rule. Parse compares it
	// directly with argument types, so the two numberings must agree. The m_nKind of a combo
	// counts differently: 1 is static and 2 dynamic.
	uint32_t m_nKind;
	char m_szLine[256];
};

// Returns false in every case, so a check can log and leave in one statement.
bool CRuleParser::Fail( const char *pFmt, ... )
{
	if ( m_szLine[0] )
		KfxLogError( "(On the line reading %s):\n", m_szLine );
	va_list args;
	va_start( args, pFmt );
	LogDeclarationErrorV( pFmt, args );
	va_end( args );
	ResetComboRule( m_Rule );
	return false;
}

const KfxCombo_t *CRuleParser::ArgCombo( int i ) const
{
	const int nIndex = m_Rule.m_nArgIndex[i];
	const CUtlVector<KfxCombo_t> *pArray = nullptr;
	switch ( m_Rule.m_nArgType[i] )
	{
	case KFX_ARG_FEATURE: pArray = &m_Data.m_Programs[KFX_PROGRAM_FEATURES].m_staticComboArray; break;
	case KFX_ARG_STATIC: pArray = m_pProgram ? &m_pProgram->m_staticComboArray : nullptr; break;
	case KFX_ARG_DYNAMIC: pArray = m_pProgram ? &m_pProgram->m_dynamicComboArray : nullptr; break;
	default: break;
	}
	return pArray && nIndex >= 0 && nIndex < pArray->Count() ? &( *pArray )[nIndex] : nullptr;
}

// Reads arguments up to the closing parenthesis or the end of the line and leaves p there, where
// Parse goes on to look for the error text.
bool CRuleParser::ParseArgs( const char *&p )
{
	const bool bChildOf = m_Rule.m_nType == KFX_RULE_CHILD_OF;
	const bool bAllow = m_Rule.m_nType == KFX_RULE_ALLOW_N;
	for ( int i = 0;; ++i )
	{
		if ( *p == ')' || !*p || *p == '\r' || *p == '\n' )
			return true;
		// Tested after the end of the list, so a rule with exactly KFX_MAX_RULE_ARGS arguments
		// still passes.
		if ( i == KFX_MAX_RULE_ARGS )
			return Fail( "\n*** Error! Too many args found in rule in %s!\n\n", Shader() );
		const std::string name = Token( p, 63 );
		const char *q = p + TokenLength( p );
		while ( IsBlank( *q ) )
			++q;
		bool bHasValue = false;
		if ( *q == '=' )
		{
			if ( q[1] != '=' )
				return Fail( "\n*** Error parsing arg for rule in %s! Found unexpected character '%c'. The only allowed arg modifier is '=='.\n\n",
					Shader(), '=' );
			int32_t nValue = 0;
			if ( !ReadInt( q + 2, &nValue ) )
				return Fail( "\n*** Error parsing ==N for rule in %s!\n\n", Shader() );
			// ChildOf is stored as a one-parent requirement on plain on/off arguments, so a
			// particular value has no place in it.
			if ( bChildOf )
				return Fail( "\n*** Error parsing ==N for rule in %s! Not allowed on ChildOf. Use RequiresN instead.\n\n", Shader() );
			// An AllowN argument with ==0 would be active, and use up the allowance, while its
			// combo is off.
			if ( bAllow && nValue == 0 )
				return Fail( "\n*** Error parsing ==N for rule in %s! AllowN args not allowed to have ==0!\n\n", Shader() );
			// The first argument is the condition of a RequiresN rule, and ==0 would make the rule
			// apply while the combo is off. Later arguments may use it: Requires1( S_A, S_B==0 )
			// lets S_A on only while S_B is 0.
			if ( !bAllow && i == 0 && nValue == 0 )
				return Fail( "\n*** Error parsing ==N for rule in %s! First arg to RequiresN cannot be ==0!\n\n", Shader() );
			m_Rule.m_nArgValue[i] = nValue;
			bHasValue = true;
		}
		else if ( *q != ',' && *q != ')' )
			return Fail( "\n*** Error parsing arg for rule in %s! Found unexpected character '%c'. The only allowed arg modifier is '=='.\n\n",
				Shader(), *q ? *q : ' ' );

		int nIndex = -1;
		uint32_t nType = 0;
		// The kind decides where names are looked up: feature rules see features, static rules see
		// features and then the program's static combos, dynamic rules see static and then dynamic
		// combos but no features.
		if ( m_nKind == 1 || m_nKind == 2 )
		{
			nIndex = FindFeature( m_Data, name.c_str(), false );
			nType = KFX_ARG_FEATURE;
			if ( nIndex < 0 && m_nKind == 2 && m_pProgram )
			{
				nIndex = FindExact( m_pProgram->m_staticComboArray, name.c_str() );
				nType = KFX_ARG_STATIC;
			}
		}
		else if ( m_pProgram )
		{
			nIndex = FindExact( m_pProgram->m_staticComboArray, name.c_str() );
			nType = KFX_ARG_STATIC;
			if ( nIndex < 0 )
			{
				nIndex = FindExact( m_pProgram->m_dynamicComboArray, name.c_str() );
				nType = KFX_ARG_DYNAMIC;
			}
		}
		// The index is stored in 16 bits, so a combo beyond INT16_MAX is treated as not found.
		if ( nIndex < 0 || nIndex > INT16_MAX )
		{
			if ( m_nKind == 1 )
				return Fail( "\n*** Error! Could not find feature with name \"%s\" in %s!\n\n", name.c_str(), Shader() );
			if ( m_nKind == 2 )
				return Fail( "\n*** Error! Could not find feature or static combo with name \"%s\" in %s!\n\n", name.c_str(), Shader() );
			return Fail( "\n*** Error! Could not find static or dynamic combo with name \"%s\" in %s!\n\n", name.c_str(), Shader() );
		}
		m_Rule.m_nArgType[i] = nType;
		m_Rule.m_nArgIndex[i] = int16_t( nIndex );
		m_Rule.m_nArgCount = i + 1;
		// "==N" must name a value of the combo (for a feature, one of its options). A
		// combo disabled for this compile target (0..0) no longer shows its declared
		// range; its value is always 0, so such an argument is simply never active.
		const KfxCombo_t *pCombo = ArgCombo( i );
		const bool bDisabled = pCombo && pCombo->m_nMin == 0 && pCombo->m_nMax == 0;
		if ( bHasValue && pCombo && !bDisabled && ( m_Rule.m_nArgValue[i] < pCombo->m_nMin || m_Rule.m_nArgValue[i] > pCombo->m_nMax ) )
			return Fail( "\n*** Error parsing ==N for rule in %s! %d is outside the range %d..%d of \"%s\"!\n\n", Shader(),
				m_Rule.m_nArgValue[i], pCombo->m_nMin, pCombo->m_nMax, name.c_str() );
		p = SkipToNextListItem( const_cast<char *>( p ) );
	}
}

// Reads the rule name, its N and its arguments, then checks that the rule can be satisfied by
// switching off combos of its own kind. These checks need resolved arguments, which is why they
// come after ParseArgs.
bool CRuleParser::Parse()
{
	ResetComboRule( m_Rule );
	m_Rule.m_nKind = m_nKind;
	if ( !m_pLine )
		return Fail( "\n*** Unknown rule \"%s\" in %s!\n\n", "", Shader() );
	const char *p = SkipToNextToken( const_cast<char *>( m_pLine ) );
	const std::string name = Token( p, 255 );
	if ( name == "ChildOf" )
	{
		if ( m_nKind != 1 )
			return Fail( "\n*** Error! ChildOf is only allowed in FeatureRules! %s\n\n", Shader() );
		m_Rule.m_nType = KFX_RULE_CHILD_OF;
		// With N = 1, ComboRuleHolds can treat ChildOf( child, parent ) as Requires1: a child that
		// is on needs its parent on.
		m_Rule.m_nN = 1;
	}
	else if ( HasPrefix( name.c_str(), "Requires" ) )
	{
		m_Rule.m_nType = KFX_RULE_REQUIRES_N;
		// The number starts after the eight letters of "Requires", so "Requires2" gives N = 2.
		if ( !ReadInt( name.c_str() + 8, &m_Rule.m_nN ) )
			return Fail( "\n*** Error parsing RequiresN rule in %s!\n\n", Shader() );
		// With N = 0 the rule would hold for any values and forbid nothing.
		if ( m_Rule.m_nN < 1 )
			return Fail( "\n*** Error parsing RequiresN rule in %s! N must be >= 1!\n\n", Shader() );
	}
	else if ( HasPrefix( name.c_str(), "Allow" ) )
	{
		m_Rule.m_nType = KFX_RULE_ALLOW_N;
		if ( !ReadInt( name.c_str() + 5, &m_Rule.m_nN ) )
			return Fail( "\n*** Error parsing AllowN rule in %s!\n\n", Shader() );
		// Allow0 is accepted. It leaves no room at all, so the first active argument of the rule's
		// own kind breaks it.
		if ( m_Rule.m_nN < 0 )
			return Fail( "\n*** Error parsing AllowN rule in %s! N must be >= 0!\n\n", Shader() );
	}
	else
		return Fail( "\n*** Unknown rule \"%s\" in %s!\n\n", name.substr( 0, 63 ).c_str(), Shader() );

	// The reset left -1 here; an empty argument list has to count as 0.
	m_Rule.m_nArgCount = 0;
	p = SkipToNextToken( const_cast<char *>( p ) );
	if ( !ParseArgs( p ) )
		return false;
	const int nArgs = m_Rule.m_nArgCount;
	if ( m_Rule.m_nType == KFX_RULE_CHILD_OF && nArgs != 2 )
		return Fail( "\n*** Error! Too many or too few arguments to a rule in %s!\n\n", Shader() );
	// Feature rules carry a message in quotes after the argument list. It ends at the next quote
	// or at the line end, and is cut at 255 characters.
	if ( m_nKind == 1 )
	{
		const char *pText = *p ? SkipToNextToken( const_cast<char *>( p ) ) : p;
		if ( *pText != '"' )
			return Fail( "\n*** Error! Rule error string must be quoted in %s!\n\n", Shader() );
		size_t n = strcspn( pText + 1, "\"\r\n" );
		if ( n > 255 )
			n = 255;
		memset( m_Rule.m_szErrorText, 0, sizeof( m_Rule.m_szErrorText ) );
		memcpy( m_Rule.m_szErrorText, pText + 1, n );
	}
	if ( m_Rule.m_nType == KFX_RULE_CHILD_OF || m_Rule.m_nType == KFX_RULE_REQUIRES_N )
	{
		// The first argument must be of the rule's own kind and have a range that starts at 0, so
		// that setting this combo to 0 always satisfies the rule.
		if ( nArgs < 1 || m_Rule.m_nArgType[0] != m_nKind )
			return Fail( "\n*** Error! ChildOf and Requires rule in %s must have first arg type match rule type!\n\n", Shader() );
		const KfxCombo_t *pFirst = ArgCombo( 0 );
		if ( !pFirst || pFirst->m_nMin != 0 )
			return Fail( "\n*** Error! ChildOf and Requires rule in %s must have first arg be 0..x!\n\n", Shader() );
	}
	else
	{
		// ComboRuleHolds refuses only on an argument of the rule's own kind; without one, the rule
		// could never refuse anything.
		bool bOwnKind = false;
		for ( int i = 0; i < nArgs; ++i )
			bOwnKind = bOwnKind || m_Rule.m_nArgType[i] == m_nKind;
		if ( !bOwnKind )
			return Fail( "\n*** Error! AllowN (nargs=%d) rule in %s must have at least one arg type match the rule type!\n\n", nArgs, Shader() );
		// ComboRuleHolds hands out the N places in argument order. Features before static before
		// dynamic combos lets the choices made earlier take their places first.
		for ( int i = 1; i < nArgs; ++i )
		{
			if ( m_Rule.m_nArgType[i] < m_Rule.m_nArgType[i - 1] )
				return Fail( "\n*** Error! AllowN rule in %s has out-of-order args! Args must be ordered: Features, Static Combos, Dynamic Combos!\n\n", Shader() );
		}
		// Arguments beyond the first N must be able to be 0. In Allow1( S_A, S_B, S_C ), S_A may
		// take the one place, so S_B and S_C need a way to be off.
		for ( int i = m_Rule.m_nN; i < nArgs; ++i )
		{
			const KfxCombo_t *pCombo = ArgCombo( i );
			if ( !pCombo || pCombo->m_nMin != 0 )
				return Fail( "\n*** Error! AllowN rule in %s must have all args after N be 0..x!\n\n", Shader() );
		}
	}
	return true;
}
} // namespace

bool ParseComboRule( KfxShaderFileData_t &data, KfxComboRule_t &rule, KfxProgramData_t *pProgram, const char *pLineText, uint32_t nKind )
{
	return CRuleParser( data, rule, pProgram, pLineText, nKind ).Parse();
}

// ChildOf and RequiresN hold when the first argument is inactive or at least N of the others are
// active. AllowN lets the first N active arguments through and then refuses the next active one of
// the rule's own kind. For a static rule Allow1( F_A, F_B, S_C ) with F_A and F_B on, F_A takes
// the place and F_B is passed over as a feature, so S_C must be off. A rule of another type holds.
bool ComboRuleHolds( const KfxComboRule_t &rule, const KfxComboValueArray_t values[4] )
{
	const int nArgs = rule.m_nArgCount < 0 ? 0 : ( rule.m_nArgCount > KFX_MAX_RULE_ARGS ? KFX_MAX_RULE_ARGS : rule.m_nArgCount );
	if ( rule.m_nType == KFX_RULE_CHILD_OF || rule.m_nType == KFX_RULE_REQUIRES_N )
	{
		if ( nArgs < 1 )
			return rule.m_nN <= 0;
		if ( !ArgActive( rule, 0, values ) )
			return true;
		int nActive = 0;
		for ( int i = 1; i < nArgs; ++i )
			nActive += ArgActive( rule, i, values ) ? 1 : 0;
		return nActive >= rule.m_nN;
	}
	if ( rule.m_nType == KFX_RULE_ALLOW_N )
	{
		int nCount = 0;
		for ( int i = 0; i < nArgs; ++i )
		{
			if ( !ArgActive( rule, i, values ) )
				continue;
			if ( nCount < rule.m_nN )
				++nCount;
			else if ( rule.m_nArgType[i] == rule.m_nKind )
				return false;
		}
	}
	return true;
}

// ---------------------------------------------------------------------------
// Combo declarations

namespace
{
// Parses one combo declaration and adds it to the program, or merges it with an earlier one of the
// same name. It keeps its own copy of the shader name for messages.
class CComboParser
{
public:
	CComboParser( KfxShaderFileData_t &data, KfxProgramData_t &program, int nCompileTarget, const char *pszShader )
		: m_Data( data ), m_Program( program ), m_nCompileTarget( nCompileTarget ), m_pszShader( pszShader )
	{
	}
	// p starts at the keyword.
	bool Parse( const char *p, bool bStatic );

private:
	bool Fail( const char *pFmt, ... ) KANVA_PRINTF( 2, 3 );
	bool NamedByMode( const char *pszName ) const;

	KfxShaderFileData_t &m_Data;
	KfxProgramData_t &m_Program;
	int m_nCompileTarget;
	std::string m_pszShader;
};

// Logs first and resets afterwards, since the reset clears the shader record that the messages are
// about. Returns false so that a check can log and leave in one statement.
bool CComboParser::Fail( const char *pFmt, ... )
{
	va_list args;
	va_start( args, pFmt );
	LogDeclarationErrorV( pFmt, args );
	va_end( args );
	ResetShaderFileData( m_Data );
	return false;
}

// True when a mode supplies a value for this static combo, so the modes must have been parsed
// before the combos.
bool CComboParser::NamedByMode( const char *pszName ) const
{
	for ( const KfxMode_t &mode : m_Data.m_Modes )
	{
		for ( const KfxModeComboValue_t &value : mode.m_ComboValues )
		{
			if ( strcmp( value.m_szStaticComboName, pszName ) == 0 )
				return true;
		}
	}
	return false;
}

// Accepts a name, then a range or (static only) a feature, then for dynamic combos an optional
// feature, and last Sys( ... ): for example S_A, 0..1, Sys( ... ) or S_A, F_A, Sys( ... ) or D_B,
// 0..3, F_B, Sys( ... ). Nothing is added to the program until the whole declaration has been
// checked.
bool CComboParser::Parse( const char *pLine, bool bStatic )
{
	const char *pszShader = m_pszShader.c_str();
	const char *p = SkipToNextToken( const_cast<char *>( pLine ) );
	const std::string name = Token( p, 63 );
	if ( bStatic && !HasPrefix( name.c_str(), "S_" ) )
		return Fail( "\n*** A static combo in %s doesn't start with \"S_\"! Aborting shader compile!\n\n", pszShader );
	if ( !bStatic && !HasPrefix( name.c_str(), "D_" ) )
		return Fail( "\n*** A dynamic combo in %s doesn't start with \"D_\"! Aborting shader compile!\n\n", pszShader );
	KfxCombo_t combo;
	ResetCombo( combo );
	combo.m_nKind = bStatic ? 1 : 2;
	CopyName( combo.m_szName, sizeof( combo.m_szName ), name );
	// Computed from the stored name, so token and name always belong together.
	combo.m_nNameToken = KfxMakeStringToken( combo.m_szName );
	const char *pszName = combo.m_szName;

	p = SkipToNextToken( const_cast<char *>( p ) );
	bool bNeedsMode = false;
	if ( !HasPrefix( p, "F_" ) )
	{
		if ( !ReadRange( p, &combo.m_nMin, &combo.m_nMax ) )
			return Fail( "\n*** Combo \"%s\" in %s does not follow the 0..N format and doesn't match an existing feature!\n\n", pszName, pszShader );
		if ( combo.m_nMin > combo.m_nMax )
			return Fail( "\n*** Combo \"%s\" in %s has max(%d) > min(%d)!\n\n", pszName, pszShader, combo.m_nMax, combo.m_nMin );
		const int nRow = bStatic ? FindStaticComboSource( pszName ) : FindDynamicComboSource( pszName );
		if ( nRow >= 0 )
		{
			const ComboSource_t &row = bStatic ? s_StaticComboSources[nRow] : s_DynamicComboSources[nRow];
			combo.m_nSourceIndex = int16_t( nRow );
			// S_VR has to be declared as 0..1, while D_FADE_COLOR may also be 0..0 or 1..1, which
			// lie inside its limits.
			const bool bFits = bStatic ? ( combo.m_nMin == row.m_nMin && combo.m_nMax == row.m_nMax )
									   : ( combo.m_nMin >= row.m_nMin && combo.m_nMax <= row.m_nMax );
			if ( !bFits )
				return Fail( "\n*** Combo \"%s\" in %s has incorrect range %d..%d. Expecting %d..%d!\n\n", pszName, pszShader,
					combo.m_nMin, combo.m_nMax, row.m_nMin, row.m_nMax );
		}
		else
		{
			combo.m_nSourceIndex = 0;
			// A static combo with a range but no row in the table has no supplier yet, so a mode
			// must name it. A dynamic one falls back on row 0 without that demand.
			bNeedsMode = bStatic;
		}
	}
	else
	{
		const std::string feature = Token( p, 63 );
		if ( !bStatic )
			return Fail( "\n*** Dynamic combo \"%s\" in %s cannot refer to a feature! Only static combos can refer to features.\n\n", pszName, pszShader );
		const int nFeature = FindFeature( m_Data, feature.c_str(), true );
		if ( nFeature < 0 )
			return Fail( "\n*** Combo \"%s\" in %s has arg %s that doesn't match an existing feature!\n\n", pszName, pszShader, feature.c_str() );
		const KfxCombo_t &f = m_Data.m_Programs[KFX_PROGRAM_FEATURES].m_staticComboArray[nFeature];
		combo.m_nSourceIndex = 0;
		// The combo copies the feature's range and remembers its index, through which MapFeature
		// later finds the combo for a feature rule.
		combo.m_nFeatureIndex = int16_t( nFeature );
		combo.m_nMin = f.m_nMin;
		combo.m_nMax = f.m_nMax;
	}
	if ( bStatic )
	{
		// A static combo must have exactly one supplier: a feature or table row, or else a mode.
		// Both at once is refused, and so is neither.
		const bool bNamed = NamedByMode( pszName );
		if ( !bNeedsMode && bNamed )
			return Fail( "\n*** Combo \"%s\" in %s doesn't match a known combo source!\n\n", pszName, pszShader );
		if ( bNeedsMode && !bNamed )
			return Fail( "\n*** Combo \"%s\" in %s either does not follow the 0..N format, is not a valid dynamic combo name, or doesn't match an existing feature or mode argument!\n\n",
				pszName, pszShader );
	}
	p = SkipToNextToken( const_cast<char *>( p ) );
	if ( !bStatic && HasPrefix( p, "F_" ) )
	{
		const std::string feature = Token( p, 63 );
		const int nFeature = FindFeature( m_Data, feature.c_str(), true );
		if ( nFeature < 0 )
			return Fail( "\n*** Combo \"%s\" in %s has arg %s that doesn't match an existing feature!\n\n", pszName, pszShader, feature.c_str() );
		// Row 1 of s_DynamicComboSources; it replaces any row found by name. The range stays the
		// declared one, not the feature's.
		combo.m_nSourceIndex = 1;
		combo.m_nFeatureIndex = int16_t( nFeature );
		p = SkipToNextToken( const_cast<char *>( p ) );
	}
	if ( !HasPrefix( p, "Sys" ) )
		return Fail( "\n*** Combo \"%s\" in %s requires a 3rd argument: Sys( ... )\n\n", pszName, pszShader );

	// The expression: from right after "Sys" to the parenthesis that closes the first,
	// without tabs and blanks.
	std::string expression;
	const char *q = p + 3;
	// Without a parenthesis the expression is that single character, or a blank at the line end,
	// and the expression compiler decides what to make of it.
	if ( *q != '(' )
		expression.assign( 1, *q && *q != '\r' && *q != '\n' ? *q : ' ' );
	else
	{
		// Counting the depth finds the matching parenthesis, not the first closing one: Sys( ( A
		// || B ) && C ) gives ((A||B)&&C). If it never closes, the text up to the line end is
		// compiled.
		int nDepth = 0;
		for ( ; *q && *q != '\r' && *q != '\n'; ++q )
		{
			if ( IsBlank( *q ) )
				continue;
			expression += *q;
			if ( *q == '(' )
				++nDepth;
			else if ( *q == ')' && --nDepth == 0 )
				break;
		}
	}
	CUtlBuffer code;
	int nResult = 0;
	if ( !CompileTargetExprCompile( code, expression.c_str() ) || !CompileTargetExprEvaluate( code, m_nCompileTarget, &nResult ) )
	{
		ResetShaderFileData( m_Data );
		return false;
	}
	const bool bEnabled = nResult != 0;
	// A combo disabled for this target is still added, with the single value 0, so that rules
	// naming it find it and its presence does not raise the number of combinations.
	if ( !bEnabled )
	{
		combo.m_nMin = 0;
		combo.m_nMax = 0;
	}

	CUtlVector<KfxCombo_t> &combos = bStatic ? m_Program.m_staticComboArray : m_Program.m_dynamicComboArray;
	// The same combo may turn up again, for instance for another compile target. An identical
	// declaration changes nothing, and a compatible one passes on its range if enabled, so the
	// order of the two does not matter. The entry keeps its place in the array, because rules
	// already parsed refer to it by index.
	for ( KfxCombo_t &existing : combos )
	{
		if ( strcmp( existing.m_szName, pszName ) != 0 )
			continue;
		if ( CombosIdentical( combo, existing ) )
			return true;
		if ( CombosCompatible( combo, existing ) )
		{
			if ( bEnabled )
			{
				existing.m_nMin = combo.m_nMin;
				existing.m_nMax = combo.m_nMax;
			}
			return true;
		}
		return Fail( "\n*** Found combo \"%s\" multiple times in %s declared differently!\n\n", pszName, pszShader );
	}
	combos.AddToTail( combo );
	return true;
}
} // namespace

// Starts a new registry and enters the main file in it, so that an include leading back to that
// file is not parsed again.
bool ParseProgramCombos( KfxShaderFileData_t &data, int nProgramIndex, KfxProgramData_t &program, const char *pszKfxPath, int nCompileTarget )
{
	CKfxFileNameRegistry files;
	files.Add( pszKfxPath );
	return ParseCombos( data, nProgramIndex, program, pszKfxPath, nCompileTarget, files );
}

// Adds the combos and rules of one file to the program and calls itself for includes. nTarget is a
// program from 1 to 5 for the main file, or KFX_MASK_INCLUDE for an included one. The caller
// enters the file in the registry beforehand.
bool ParseCombos( KfxShaderFileData_t &data, int nTarget, KfxProgramData_t &program, const char *pszFilePath, int nCompileTarget,
	CKfxFileNameRegistry &files )
{
	const std::string path = pszFilePath ? pszFilePath : "";
	CUtlBuffer text;
	if ( !ReadSourceText( path.c_str(), ShaderSourcePathID( path.c_str() ), text ) )
	{
		KfxLogError( "\n*** kfx_common(5391): Error opening file \"%s\"!\n\n", path.c_str() );
		ResetShaderFileData( data );
		return false;
	}
	char *pText = static_cast<char *>( text.Base() );
	// An included file counts as a whole and loses only its comments; in the main file the parts
	// for other programs are masked as well. Both happen in place in the local buffer.
	if ( nTarget == KFX_MASK_INCLUDE )
		StripComments( pText );
	else if ( nTarget < 1 || nTarget > 5 || !MaskUnusedParts( pText, nTarget, false ) )
	{
		KfxLogError( "\n*** Error masking unused parts for \"%s\"!\n\n", path.c_str() );
		ResetShaderFileData( data );
		return false;
	}
	// Messages name the shader; a reset on failure clears the name, so keep a copy.
	const std::string shader = data.m_szShaderName;
	const bool bRead = ForEachDeclarationLine( pText, [&]( char *pStart ) {
		if ( HasPrefix( pStart, "#include" ) )
		{
			std::string name;
			if ( !ReadIncludeName( pStart, path.c_str(), name ) )
			{
				ResetShaderFileData( data );
				return false;
			}
			// A file already in the registry counts as success and is passed over, which ends
			// include cycles. A new one is parsed here, at the include line, into the same
			// program, so that rules further down can name its combos.
			return !files.Add( name.c_str() ) || ParseCombos( data, KFX_MASK_INCLUDE, program, name.c_str(), nCompileTarget, files );
		}
		if ( StartsWithKeyword( pStart, "StaticComboRule" ) || StartsWithKeyword( pStart, "DynamicComboRule" ) )
		{
			const bool bStatic = pStart[0] == 'S';
			CUtlVector<KfxComboRule_t> &rules = bStatic ? program.m_staticComboRuleArray : program.m_dynamicComboRuleArray;
			KfxComboRule_t rule;
			if ( !ParseRuleOrReset( data, rule, &program, pStart, bStatic ? 2 : 3 ) )
				return false;
			// A rule that appears twice is stored once, so it is neither judged nor listed twice.
			bool bPresent = false;
			for ( const KfxComboRule_t &earlier : rules )
				bPresent = bPresent || ComboRulesEqual( earlier, rule );
			if ( !bPresent )
				rules.AddToTail( rule );
			return true;
		}
		if ( StartsWithKeyword( pStart, "StaticCombo" ) || StartsWithKeyword( pStart, "DynamicCombo" ) ||
			 StartsWithKeyword( pStart, "DynamicComboFromFeature" ) )
			return CComboParser( data, program, nCompileTarget, shader.c_str() ).Parse( pStart, pStart[0] == 'S' );
		return true;
	} );
	if ( !bRead )
		return false;
	// Strides depend on the complete list of combos. An included file sets them too, but the
	// including file does so again after its last line, and that result stands.
	SetComboStrides( program.m_staticComboArray );
	SetComboStrides( program.m_dynamicComboArray );
	return true;
}

// Replaces the contents of both output lists; an index out of range leaves them empty. The copies
// lose their error text, and for the feature program the dynamic list stays empty.
void GatherComboRules( const KfxShaderFileData_t &data, int nProgramIndex, CUtlVector<KfxComboRule_t> &staticRules,
	CUtlVector<KfxComboRule_t> &dynamicRules )
{
	staticRules.RemoveAll();
	dynamicRules.RemoveAll();
	if ( nProgramIndex < 0 || nProgramIndex >= KFX_PROGRAMS )
		return;
	const KfxProgramData_t &program = data.m_Programs[nProgramIndex];
	auto copy = []( const CUtlVector<KfxComboRule_t> &from, CUtlVector<KfxComboRule_t> &to ) {
		for ( const KfxComboRule_t &rule : from )
		{
			const int i = to.AddToTail( rule );
			memset( to[i].m_szErrorText, 0, sizeof( to[i].m_szErrorText ) );
		}
	};
	copy( program.m_staticComboRuleArray, staticRules );
	if ( nProgramIndex != KFX_PROGRAM_FEATURES )
		copy( program.m_dynamicComboRuleArray, dynamicRules );
}

namespace
{
// Finds the first static combo declared to follow this feature, recognised by source index 0 and
// the feature's index. -1 means that the program has no such combo.
int MapFeature( const KfxProgramData_t &program, int nFeature )
{
	// A rule names a combo in 16 bits: a combo beyond that cannot be an argument.
	const int nCount = program.m_staticComboArray.Count() < INT16_MAX + 1 ? program.m_staticComboArray.Count() : INT16_MAX + 1;
	for ( int i = 0; i < nCount; ++i )
	{
		const KfxCombo_t &c = program.m_staticComboArray[i];
		if ( c.m_nSourceIndex == 0 && c.m_nFeatureIndex == nFeature )
			return i;
	}
	return -1;
}

// Maps a rule's arguments onto the program's static combos: feature arguments
// through the combos that follow them, static ones (when kept) as they are. Appends
// the translation when it has more than N arguments and, with bNeedFeature, maps
// at least one feature.
void Translate( KfxProgramData_t &program, const KfxComboRule_t &rule, bool bKeepStatic, bool bNeedFeature )
{
	const bool bRequires = rule.m_nType == KFX_RULE_CHILD_OF || rule.m_nType == KFX_RULE_REQUIRES_N;
	const int nArgs = rule.m_nArgCount < 0 ? 0 : ( rule.m_nArgCount > KFX_MAX_RULE_ARGS ? KFX_MAX_RULE_ARGS : rule.m_nArgCount );
	KfxComboRule_t out;
	ResetComboRule( out );
	int m = 0;
	bool bMappedFeature = false;
	for ( int i = 0; i < nArgs; ++i )
	{
		int nIndex = -1;
		if ( rule.m_nArgType[i] == KFX_ARG_FEATURE )
		{
			nIndex = MapFeature( program, rule.m_nArgIndex[i] );
			bMappedFeature = bMappedFeature || nIndex >= 0;
		}
		else if ( bKeepStatic && rule.m_nArgType[i] == KFX_ARG_STATIC )
			nIndex = rule.m_nArgIndex[i];
		if ( nIndex < 0 )
		{
			// The first argument is the condition of a ChildOf or RequiresN rule. If this program
			// has no combo for it, the rule can never apply and is dropped; a later argument
			// without a combo is just left out.
			if ( i == 0 && bRequires )
				return;
			continue;
		}
		out.m_nArgType[m] = KFX_ARG_STATIC;
		out.m_nArgIndex[m] = int16_t( nIndex );
		out.m_nArgValue[m] = rule.m_nArgValue[i];
		++m;
	}
	// With no more than N arguments left, AllowN forbids nothing, and RequiresN could never be met
	// and would ban its first combo outright. Requires2( F_A, F_B, F_C ) without a combo for F_C
	// keeps m = 2, which is not above 2, so it is dropped.
	if ( ( bNeedFeature && !bMappedFeature ) || m <= rule.m_nN )
		return;
	out.m_nType = rule.m_nType;
	// The translated rule is a static combo rule whatever it was before, and its arguments are now
	// static too.
	out.m_nKind = 2;
	out.m_nN = rule.m_nN;
	out.m_nArgCount = m;
	program.m_staticComboRuleArray.AddToTail( out );
}
} // namespace

// Appends static versions of the feature rules, and of the program's own rules that name features,
// to the program's static rules. Call it once, after the combos are parsed: a second call would
// append the feature rules again.
void TranslateFeatureRules( KfxShaderFileData_t &data, int nProgramIndex )
{
	if ( nProgramIndex < 1 || nProgramIndex >= KFX_PROGRAMS )
		return;
	KfxProgramData_t &program = data.m_Programs[nProgramIndex];
	// Taken before anything is appended, so that the second loop visits the program's own rules
	// and not the translations.
	const int nOwnRules = program.m_staticComboRuleArray.Count();
	for ( const KfxComboRule_t &rule : data.m_Programs[KFX_PROGRAM_FEATURES].m_staticComboRuleArray )
		Translate( program, rule, false, false );
	for ( int i = 0; i < nOwnRules; ++i )
	{
		// A copy, not a reference: Translate appends to this same array, and growing it can move
		// its elements.
		const KfxComboRule_t rule = program.m_staticComboRuleArray[i];
		// The original rule stays in the array beside its translation. The combo report passes
		// over rules with feature arguments for that reason.
		Translate( program, rule, true, true );
	}
}
