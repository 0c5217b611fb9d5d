/*
 * Logs a text report on one program's combos and rules, and counts by trial how many combinations
 * the rules let through. PrintComboReport gathers the rules, lists them with the combos, then
 * steps one COdometer over the static values and, for a static combination that holds, a second
 * one over the dynamic values. Its running time therefore grows with the product of the ranges.
 * Rows are put together from several Piece calls, so the order of those calls is the layout of the
 * report. Nothing is kept between calls.
 */
#include "kfx/kfx_comboreport.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "kfx/kfx_combos.h"
#include "kfx_bufferio.h"
#include "plin0/kstring.h"

namespace
{
const Color kRed( 0xff0000ff );
const Color kYellow( 0xff00ffff );
const Color kWhite( 0xffffffff );

// Logs one fragment of a row, so that a row can mix colours; the caller supplies the newline in
// the last fragment. A null colour leaves the choice to the channel.
void Piece( const Color *pColor, const char *pFmt, ... ) KANVA_PRINTF( 2, 3 );
void Piece( const Color *pColor, const char *pFmt, ... )
{
	if ( !LoggingSystem_IsChannelEnabled( LOG_KFX, LS_MESSAGE ) )
		return;
	char text[1024];
	va_list args;
	va_start( args, pFmt );
	K_vsnprintf( text, sizeof( text ), pFmt, args );
	va_end( args );
	// The finished text goes out as an argument of "%s", so a percent sign inside it is not read
	// as a format a second time.
	if ( pColor )
		LoggingSystem_Log( LOG_KFX, LS_MESSAGE, *pColor, "%s", text );
	else
		LoggingSystem_Log( LOG_KFX, LS_MESSAGE, "%s", text );
}

void ListCombos( const CUtlVector<KfxCombo_t> &combos )
{
	for ( const KfxCombo_t &combo : combos )
	{
		// One value multiplies nothing. The parser leaves 0..0 for a combo whose Sys( ... )
		// expression excludes the compile target.
		if ( combo.m_nMin == combo.m_nMax )
			Piece( &kRed, "   %s 0..0\n", combo.m_szName );
		else if ( int( combo.m_nMax ) - combo.m_nMin == 1 )
		{
			Piece( nullptr, "   %s ", combo.m_szName );
			Piece( &kWhite, "%d..%d\n", combo.m_nMin, combo.m_nMax );
		}
		else
		{
			Piece( &kYellow, "   %s ", combo.m_szName );
			Piece( &kYellow, "%d..%d\n", combo.m_nMin, combo.m_nMax );
		}
	}
	if ( combos.IsEmpty() )
		Piece( nullptr, "   None\n" );
}

// Static and dynamic names come from the program record handed in, feature names from the shader's
// program 0. An index outside its array gives "?" and the listing goes on.
const char *ArgName( const KfxComboRule_t &rule, int i, const KfxProgramData_t &program, const KfxShaderFileData_t &data )
{
	const CUtlVector<KfxCombo_t> *pArray = nullptr;
	switch ( rule.m_nArgType[i] )
	{
	case KFX_ARG_FEATURE: pArray = &data.m_Programs[KFX_PROGRAM_FEATURES].m_staticComboArray; break;
	case KFX_ARG_STATIC: pArray = &program.m_staticComboArray; break;
	case KFX_ARG_DYNAMIC: pArray = &program.m_dynamicComboArray; break;
	default: break;
	}
	const int n = rule.m_nArgIndex[i];
	return pArray && n >= 0 && n < pArray->Count() ? ( *pArray )[n].m_szName : "?";
}

// pszKeyword brings an opening parenthesis that the last Piece of the row closes: Allow1 over S_A
// and S_B==2 comes out as StaticComboRule( Allow1( S_A, S_B==2 ) );
void ListRules( const CUtlVector<KfxComboRule_t> &rules, const char *pszKeyword, const KfxProgramData_t &program,
	const KfxShaderFileData_t &data )
{
	if ( !rules.IsEmpty() )
		Piece( nullptr, "\n" );
	for ( const KfxComboRule_t &rule : rules )
	{
		Piece( &kWhite, "%s", pszKeyword );
		if ( rule.m_nType == KFX_RULE_CHILD_OF )
			Piece( nullptr, "ChildOf( " );
		else if ( rule.m_nType == KFX_RULE_REQUIRES_N )
			Piece( nullptr, "Requires%d( ", rule.m_nN );
		else
			Piece( nullptr, "Allow%d( ", rule.m_nN );
		// A freshly reset rule has a count of -1. Both ends are clamped so that the loop stays
		// inside the argument arrays.
		const int nArgs = rule.m_nArgCount < 0 ? 0 : ( rule.m_nArgCount > KFX_MAX_RULE_ARGS ? KFX_MAX_RULE_ARGS : rule.m_nArgCount );
		for ( int i = 0; i < nArgs; ++i )
		{
			if ( i > 0 )
				Piece( nullptr, ", " );
			Piece( nullptr, "%s", ArgName( rule, i, program, data ) );
			// -1 marks an argument written without ==N, which any non-zero value makes active.
			if ( rule.m_nArgValue[i] != -1 )
				Piece( &kWhite, "==%d", rule.m_nArgValue[i] );
		}
		Piece( nullptr, " ) " );
		Piece( &kWhite, ");\n" );
	}
}

// Walks every combination of the combos' values, first combo fastest; calls
// visit for each (the first, all at their mins, without judging) and counts those
// for which it answers true.
class COdometer
{
public:
	explicit COdometer( const CUtlVector<KfxCombo_t> &combos )
	{
		for ( const KfxCombo_t &c : combos )
		{
			m_Min.push_back( c.m_nMin );
			m_Max.push_back( c.m_nMax );
			m_Values.push_back( c.m_nMin );
		}
	}
	void Restart() { m_Values = m_Min; }
	// Raises the first combo still below its max and puts those before it back to their mins.
	// Ranges 0..1 and 0..2 run (0,0), (1,0), (0,1), (1,1), (0,2), (1,2). With no combos it answers
	// false at once, so a do-while loop still counts the one empty combination.
	bool Step()
	{
		for ( size_t i = 0; i < m_Values.size(); ++i )
		{
			if ( m_Values[i] < m_Max[i] )
			{
				++m_Values[i];
				for ( size_t j = 0; j < i; ++j )
					m_Values[j] = m_Min[j];
				return true;
			}
		}
		return false;
	}
	// A view into m_Values, not a copy: a later Step or Restart changes what it shows.
	KfxComboValueArray_t Values() { return { m_Values.data(), int( m_Values.size() ) }; }

private:
	std::vector<int16_t> m_Min, m_Max, m_Values;
};

bool HasFeatureArg( const KfxComboRule_t &rule )
{
	for ( int i = 0; i < KFX_MAX_RULE_ARGS && i < rule.m_nArgCount; ++i )
	{
		if ( rule.m_nArgType[i] == KFX_ARG_FEATURE )
			return true;
	}
	return false;
}

bool AllHold( const CUtlVector<KfxComboRule_t> &rules, const KfxComboValueArray_t values[4], bool bSkipFeatureArgs )
{
	for ( const KfxComboRule_t &rule : rules )
	{
		// A program's rule that names features is judged through its translated copy.
		if ( bSkipFeatureArgs && HasFeatureArg( rule ) )
			continue;
		if ( !ComboRuleHolds( rule, values ) )
			return false;
	}
	return true;
}
} // namespace

const char *FormatNumberWithCommas( char ( &buffer )[64], uint64_t nValue )
{
	char digits[32];
	K_snprintf( digits, int( sizeof( digits ) ), "%llu", static_cast<unsigned long long>( nValue ) );
	const int nDigits = int( strlen( digits ) );
	int o = 0;
	for ( int i = 0; i < nDigits; ++i )
	{
		// The comma falls where the digits still to come are a multiple of three: 1234567 has
		// seven, so commas go before positions 1 and 4, giving 1,234,567. The test for i > 0 keeps
		// 123 from starting with one.
		if ( i > 0 && ( nDigits - i ) % 3 == 0 )
			buffer[o++] = ',';
		buffer[o++] = digits[i];
	}
	buffer[o] = 0;
	return buffer;
}

void PrintComboReport( const KfxProgramData_t &program, int nProgramIndex, const KfxShaderFileData_t &data )
{
	if ( nProgramIndex < 0 || nProgramIndex >= KFX_PROGRAMS )
		return;
	CUtlVector<KfxComboRule_t> staticRules, dynamicRules;
	GatherComboRules( data, nProgramIndex, staticRules, dynamicRules );

	Piece( nullptr, "Static combos:\n" );
	ListCombos( program.m_staticComboArray );
	ListRules( staticRules, "   StaticComboRule( ", program, data );
	Piece( nullptr, "\n" );
	Piece( nullptr, "Dynamic combos:\n" );
	ListCombos( program.m_dynamicComboArray );
	ListRules( dynamicRules, "   DynamicComboRule( ", program, data );

	const uint64_t nStatic = GetStaticComboCount( program );
	const uint64_t nDynamic = GetDynamicComboCount( program );
	// Two 64-bit counts can multiply past 64 bits. The capped value is for printing; the
	// percentage further down uses the full product.
	const unsigned __int128 nProduct = static_cast<unsigned __int128>( nStatic ) * nDynamic;
	const uint64_t nProduct64 = nProduct > UINT64_MAX ? UINT64_MAX : uint64_t( nProduct );
	// Numbers printed by the same call need separate buffers, because FormatNumberWithCommas
	// returns the buffer it was given.
	char a[64], b[64], c[64];
	Piece( nullptr, "\n" );
	Piece( nullptr, "Total Combos Before Rules: %15s ( %s Static, %s Dynamic )\n", FormatNumberWithCommas( a, nProduct64 ),
		FormatNumberWithCommas( b, nStatic ), FormatNumberWithCommas( c, nDynamic ) );

	// Counting over the ranges of the shader's own program.
	const KfxProgramData_t &walked = data.m_Programs[nProgramIndex];
	const bool bFeatures = nProgramIndex == KFX_PROGRAM_FEATURES;
	COdometer statics( walked.m_staticComboArray );
	COdometer dynamics( walked.m_dynamicComboArray );
	uint64_t nValidStatic = 0, nTotal = 0, nMinDynamic = UINT64_MAX, nMaxDynamic = 0;
	bool bFirstStatic = true;
	do
	{
		KfxComboValueArray_t values[4];
		values[bFeatures ? KFX_ARG_FEATURE : KFX_ARG_STATIC] = statics.Values();
		// In a do-while loop, continue jumps to the condition, so a refused combination still
		// advances statics. The feature program judges rules with feature arguments directly.
		// Counting the first combination unjudged also ensures that nMinDynamic receives a real
		// count.
		if ( !bFirstStatic && !AllHold( staticRules, values, !bFeatures ) )
			continue;
		bFirstStatic = false;
		++nValidStatic;
		// The previous round left the dynamic values at their maxima; without the restart, the
		// next static combination would count just one.
		dynamics.Restart();
		uint64_t nDynamicValid = 0;
		bool bFirstDynamic = true;
		uint64_t nSteps = 0;
		do
		{
			values[KFX_ARG_DYNAMIC] = dynamics.Values();
			if ( bFirstDynamic || AllHold( dynamicRules, values, true ) )
				++nDynamicValid;
			bFirstDynamic = false;
		} while ( ++nSteps != UINT64_MAX && dynamics.Step() );
		nTotal += nDynamicValid;
		nMinDynamic = nDynamicValid < nMinDynamic ? nDynamicValid : nMinDynamic;
		nMaxDynamic = nDynamicValid > nMaxDynamic ? nDynamicValid : nMaxDynamic;
	} while ( statics.Step() );

	char d[64], e[64];
	Piece( nullptr, "Total Combos After Rules:  %15s ( %s Static, ", FormatNumberWithCommas( a, nTotal ), FormatNumberWithCommas( b, nValidStatic ) );
	Piece( &kRed, "%s", FormatNumberWithCommas( d, nMinDynamic ) );
	Piece( nullptr, "-" );
	Piece( &kRed, "%s ", FormatNumberWithCommas( e, nMaxDynamic ) );
	Piece( nullptr, "Dynamic )\n" );
	// The share of combinations the rules remove, in 128 bits so that T x 100 cannot
	// wrap; nothing is skipped of no combinations.
	unsigned __int128 nKept = nProduct == 0 ? 100 : static_cast<unsigned __int128>( nTotal ) * 100 / nProduct;
	// The total before rules comes from the record passed in, the kept total from the shader's own
	// program, so the ratio can pass 100 when the two differ. The division rounds down: 7 kept of
	// 12 gives 700 / 12 = 58, hence 42 skipped.
	if ( nKept > 100 )
		nKept = 100;
	const int nSkipped = 100 - int( nKept );
	Piece( nullptr, "\nSkipped %d%% of all combos\n", nSkipped );
	Piece( nullptr, "\n" );
}
