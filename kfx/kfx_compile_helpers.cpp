/*
 * Folds shader reflection results into a program's shared tables, keeps the variable and binding
 * lists in order, and builds the feature program's records from the other programs' finished data.
 * Merging finds or adds a record in the target table and notes its new index in a remap, through
 * which later references are rewritten, so a referenced record has to go in before the one that
 * refers to it. KfxStaticComboIterator walks the distinct static combo ids reachable under given
 * feature values. KfxBuildFeatureData runs it for each valid feature combo, joins what the visited
 * combos hold, and writes equal results once.
 */
#include "kfx/kfx_compile_helpers.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "kfx/kfx_compiletarget.h"
#include "kfx/kfx_kcs.h"
#include "kfx/kfx_vectorfill.h"
#include "kfx_bufferio.h"
#include "plin1/murmurhash2.h"

namespace
{
constexpr uint32_t kHashSeed = 0x3501A674;
// Bindings store a variable index in 16 bits, so a larger index would be cut off.
constexpr int32_t kMaxBindingIndex = 0xFFFF;

bool RefersToOthers( const KfxVariableDescription_t &v )
{
	return VariableNeedsRemap( v );
}

// The three passes shared by the merge and the feature-data build: plain variables,
// then processors through the variable remap, then the variables that refer to
// others through both. With bReport the merge's messages are logged.
bool MergeVariablesInto( CUtlVector<int32_t> &variableRemap, CUtlVector<int32_t> &textureRemap, const CUtlVector<KfxVariableDescription_t> &variables,
	const CUtlVector<KfxTextureChannelProcessor_t> &processors, KfxProgramData_t &program, bool bReport )
{
	bool bFits = true;
	auto check = [&]( int32_t n ) {
		// An index that is too large does not stop the merge; the remaining records still go in
		// and the caller learns of it from the result.
		if ( n > kMaxBindingIndex )
		{
			KfxLogError( "*** Error adding variable to array!\n" );
			bFits = false;
		}
	};
	variableRemap.RemoveAll();
	textureRemap.RemoveAll();
	for ( const KfxVariableDescription_t &v : variables )
	{
		if ( RefersToOthers( v ) )
		{
			// Holds the place so that variableRemap stays parallel to variables; the third pass
			// overwrites it.
			variableRemap.AddToTail( -1 );
			continue;
		}
		const int32_t n = FindOrAddVariableDescription( program, v );
		check( n );
		variableRemap.AddToTail( n );
	}
	for ( const KfxTextureChannelProcessor_t &p : processors )
	{
		// Works on a copy because the given list keeps its own index space. Variables put off by
		// the first pass are still -1 in the remap at this point.
		KfxTextureChannelProcessor_t copy = p;
		RemapTextureChannelProcessor( copy, variableRemap );
		if ( bReport && copy.m_nInputs[0] == -1 )
			KfxLogError( "*** Problem remapping texture reference!\n" );
		const int32_t n = FindOrAddTextureChannelProcessor( program, copy );
		check( n );
		textureRemap.AddToTail( n );
	}
	// Both remaps now cover the plain variables and all processors, so the references can be
	// resolved. Each result is stored at its own place, where variables later in the list can
	// already see it.
	for ( int i = 0; i < variables.Count(); ++i )
	{
		if ( !RefersToOthers( variables[i] ) )
			continue;
		KfxVariableDescription_t copy = variables[i];
		RemapVariableReferences( copy, variableRemap, textureRemap );
		const int32_t n = FindOrAddVariableDescription( program, copy );
		check( n );
		variableRemap[i] = n;
	}
	return bFits;
}

// An index outside the variable table counts as no match; that test comes first because the kind
// look-up would otherwise read past the table.
bool BindingIsNumericUnregistered( const KfxVariableBinding_t &b, const KfxProgramData_t &program )
{
	return b.m_nVariable < program.m_variableDescriptionArray.Count() && IsNumericKind( program.m_variableDescriptionArray[b.m_nVariable] ) &&
		   b.m_nRegister == 0xFFFF;
}
} // namespace

// ---------------------------------------------------------------------------
// Merge helpers

bool KfxMergeVariables( CUtlVector<int32_t> &variableRemap, CUtlVector<int32_t> &textureRemap, const CUtlVector<KfxVariableDescription_t> &variables,
	const CUtlVector<KfxTextureChannelProcessor_t> &processors, KfxProgramData_t &program )
{
	return MergeVariablesInto( variableRemap, textureRemap, variables, processors, program, true );
}

// Merges one static combo's reflection: variables and processors first, since attributes and
// bindings need the remap. The attributes are renumbered in place. If an index does not fit, it
// returns before touching data, attributes or bindingList, though the program's tables may already
// have grown.
bool KfxMergeStaticComboReflection( const CUtlVector<KfxVariableDescription_t> &variables, const CUtlVector<KfxTextureChannelProcessor_t> &processors,
	CUtlVector<KfxShaderAttribute_t> &attributes, KfxProgramData_t &program, KfxStaticComboData_t &data, KfxVariableBindingList_t &bindingList )
{
	CUtlVector<int32_t> variableRemap;
	CUtlVector<int32_t> textureRemap;
	if ( !KfxMergeVariables( variableRemap, textureRemap, variables, processors, program ) )
		return false;
	for ( KfxShaderAttribute_t &attribute : attributes )
	{
		// A literal attribute (-1) and an index outside the remap both stay as they are.
		if ( attribute.m_nVariable != -1 && attribute.m_nVariable >= 0 && attribute.m_nVariable < variableRemap.Count() )
			attribute.m_nVariable = variableRemap[attribute.m_nVariable];
		FindOrAddShaderAttribute( data, attribute, nullptr );
	}
	for ( int i = 0; i < variables.Count(); ++i )
	{
		const KfxVariableDescription_t &v = variables[i];
		const bool bRegister = v.m_nRegister != -1;
		// Kinds 0, 4, 7 and 8 are bound just when they have a register; other kinds are bound
		// regardless, with 0xFFFF for none. So a kind 3 variable with register -1 is listed and a
		// kind 4 one is skipped.
		if ( !bRegister && ( v.m_nKind == 0 || v.m_nKind == 4 || v.m_nKind == 7 || v.m_nKind == 8 ) )
			continue;
		bindingList.m_Bindings.AddToTail( { uint16_t( variableRemap[i] ), bRegister ? uint16_t( v.m_nRegister ) : uint16_t( 0xFFFF ) } );
	}
	// Sorting looks the variables up in the program, so the bindings must already hold the
	// program's indices.
	KfxSortVariableBindingList( bindingList, program );
	return true;
}

// Renumbers the constant buffer index of the given variables in place. Run it before those
// variables are merged, or the program's copies keep indices into the given list, and run it once,
// as a second run would remap the remapped values.
void KfxMergeConstantBuffers( const CUtlVector<KfxExtConstantBufferDescription_t> &descriptions, CUtlVector<KfxVariableDescription_t> &variables,
	KfxProgramData_t &program )
{
	CUtlVector<int32_t> remap;
	for ( const KfxExtConstantBufferDescription_t &d : descriptions )
	{
		const int32_t n = FindOrAddExtConstantBufferDescription( program, d );
		if ( n > kMaxBindingIndex )
			Warning( "*** Error adding constant buffer to array!\n" );
		remap.AddToTail( n );
	}
	for ( KfxVariableDescription_t &v : variables )
	{
		// A constant buffer index the given list does not hold names nothing to remap.
		if ( v.m_nKind == 8 && v.m_nConstantBuffer >= 0 && v.m_nConstantBuffer < remap.Count() )
			v.m_nConstantBuffer = remap[v.m_nConstantBuffer];
	}
}

int32_t KfxMergeVsInputSignatures( const CUtlVector<VsInputSignature_t> &signatures, KfxProgramData_t &program, CUtlVector<int32_t> *pIndices )
{
	if ( pIndices )
		pIndices->RemoveAll();
	// This start value survives just for an empty list, for which the function returns 0;
	// otherwise the result is the index of the last signature.
	int32_t nLast = signatures.Count();
	for ( const VsInputSignature_t &s : signatures )
	{
		// Equal signatures may share an index, so pIndices has one item per given signature, in
		// order, possibly with repeats.
		nLast = FindOrAddVsInputSignatureToArray( program, s );
		if ( pIndices )
			pIndices->AddToTail( nLast );
	}
	return nLast;
}

// Drops the leading run of numeric bindings without a register and moves both positions back by
// the same amount. With k = 2, positions 5 and 6 become 3 and 4.
void KfxTrimUnregisteredNumericBindings( KfxVariableBindingList_t &list, const KfxProgramData_t &program )
{
	CUtlVector<KfxVariableBinding_t> &b = list.m_Bindings;
	int k = 0;
	while ( k < b.Count() && BindingIsNumericUnregistered( b[k], program ) )
		++k;
	// A list made up of nothing but such bindings is kept whole, as is one that does not start
	// with them.
	if ( k == 0 || k == b.Count() )
		return;
	b.RemoveMultipleFromHead( k );
	// Read as signed, so a stored 0xFFFF is -1 and takes the warning branch below.
	const int nFirst = int16_t( list.m_nFirstPosition );
	if ( nFirst - k < 0 )
	{
		Warning( "firstrenderstatelement < 0 : i = %d, frse = %d\n", k, nFirst );
		list.m_nFirstPosition = 0;
	}
	else
		list.m_nFirstPosition = uint16_t( nFirst - k );
	// The second position counts entries too; it cannot point before the list.
	list.m_nSecondPosition = uint16_t( list.m_nSecondPosition >= k ? list.m_nSecondPosition - k : 0 );
}

void KfxTrimProgramBindingLists( KfxProgramData_t &program )
{
	for ( int i = 0; i < program.m_staticComboDataArray.Count(); ++i )
	{
		// Just the dynamic combos' lists are trimmed; the static combo's own m_BindingList keeps
		// its leading entries.
		for ( KfxVariableBindingList_t &list : program.m_staticComboDataArray[i].m_DynamicBindingLists )
			KfxTrimUnregisteredNumericBindings( list, program );
	}
}

// Orders the variables by their serialized bytes, then renumbers the references held by variables,
// processors, binding lists and attributes. The flat bindings made by Compact are not renumbered,
// so sort before compacting.
void KfxSortProgramVariables( KfxProgramData_t &program )
{
	CUtlVector<KfxVariableDescription_t> &vars = program.m_variableDescriptionArray;
	const int n = vars.Count();
	if ( n == 0 )
		return;
	std::vector<std::vector<uint8_t>> written( static_cast<size_t>( n ) );
	for ( int i = 0; i < n; ++i )
	{
		// Clears what lies behind the name's NUL, so that leftovers there cannot influence the
		// order. A name that fills the whole array has nothing to clear.
		char *pName = vars[i].m_szName;
		const size_t nLength = strnlen( pName, sizeof( vars[i].m_szName ) );
		memset( pName + nLength, 0, sizeof( vars[i].m_szName ) - nLength );
		CUtlBuffer buf( 0, 0, 0 );
		SerializeVariableDescription( buf, vars[i], false );
		const uint8_t *p = static_cast<const uint8_t *>( buf.Base() );
		// The sort keys are all taken before a variable moves or an index changes, so the
		// comparison works on one fixed state.
		written[size_t( i )].assign( p, p + buf.TellPut() );
	}
	std::vector<int> order( static_cast<size_t>( n ) );
	std::iota( order.begin(), order.end(), 0 );
	std::sort( order.begin(), order.end(), [&written]( int a, int b ) {
		const std::vector<uint8_t> &x = written[size_t( a )];
		const std::vector<uint8_t> &y = written[size_t( b )];
		const size_t nShorter = std::min( x.size(), y.size() );
		const int c = nShorter ? memcmp( x.data(), y.data(), nShorter ) : 0;
		if ( c != 0 )
			return c < 0;
		// Key 01 02 03 therefore sorts before 01 02. Equal keys give false both ways, as std::sort
		// requires.
		return x.size() > y.size();   // of a prefix and its extension, the longer first
	} );
	// Inverts order: order maps new position to old index, newPosition maps old index to new
	// position. Order {2, 0, 1} gives newPosition {1, 2, 0}.
	std::vector<int32_t> newPosition( static_cast<size_t>( n ) );
	for ( int i = 0; i < n; ++i )
		newPosition[size_t( order[size_t( i )] )] = i;
	// An index outside the table, -1 included, passes through unchanged.
	auto moved = [&]( int32_t nOld ) { return nOld >= 0 && nOld < n ? newPosition[size_t( nOld )] : nOld; };
	// The elements are read from a copy because filling vars in the new order overwrites entries
	// that are still needed.
	CUtlVector<KfxVariableDescription_t> copy( vars );
	for ( int i = 0; i < n; ++i )
	{
		KfxVariableDescription_t &v = vars[i];
		v = copy[order[size_t( i )]];
		// The texture field is treated as a variable index for the four texture size sources, and
		// for kind 4 when it is set; in other variables it is left alone.
		const bool bTextureSize = v.m_nSource >= KFX_SOURCE_TEXTURE_DIM && v.m_nSource <= KFX_SOURCE_TEXTURE_SHEET_DATA;
		if ( bTextureSize || ( v.m_nKind == 4 && v.m_nTextureVariable != -1 ) )
			v.m_nTextureVariable = moved( v.m_nTextureVariable );
	}
	// The processors keep their own positions, so references to a processor stay valid and just
	// their inputs need renumbering.
	for ( KfxTextureChannelProcessor_t &p : program.m_textureChannelProcessorArray )
	{
		for ( int32_t &nInput : p.m_nInputs )
			nInput = nInput == -1 ? -1 : moved( nInput );
	}
	auto rebind = [&]( KfxVariableBindingList_t &list ) {
		for ( KfxVariableBinding_t &b : list.m_Bindings )
			b.m_nVariable = uint16_t( moved( b.m_nVariable ) );
	};
	for ( int e = 0; e < program.m_staticComboDataArray.Count(); ++e )
	{
		KfxStaticComboData_t &data = program.m_staticComboDataArray[e];
		for ( KfxVariableBindingList_t &list : data.m_DynamicBindingLists )
			rebind( list );
		rebind( data.m_BindingList );
		// Renumbering can upset the list's order, so it is sorted again, after vars has reached
		// its final order. The dynamic lists get new indices but keep their sequence.
		KfxSortVariableBindingList( data.m_BindingList, program );
		for ( KfxShaderAttribute_t &a : data.m_Attributes )
		{
			if ( a.m_nVariable != -1 )
				a.m_nVariable = moved( a.m_nVariable );
		}
	}
}

// Looks at the feature program's variables, so it is meaningful once the other programs' variables
// have been merged there. It stops at the first clash and puts its text in error.
bool KfxCheckMultiplyDefinedVariables( const KfxShaderFileData_t &data, CUtlHeapString &error )
{
	const CUtlVector<KfxVariableDescription_t> &vars = data.m_Programs[KFX_PROGRAM_FEATURES].m_variableDescriptionArray;
	auto artist = []( int s ) { return s == KFX_SOURCE_SET_BY_ARTIST || s == KFX_SOURCE_SET_BY_ARTIST_AND_EXPRESSION; };
	for ( int i = 0; i < vars.Count(); ++i )
	{
		for ( int j = i + 1; j < vars.Count(); ++j )
		{
			const KfxVariableDescription_t &a = vars[i];
			const KfxVariableDescription_t &b = vars[j];
			if ( strncmp( a.m_szName, b.m_szName, sizeof( a.m_szName ) ) != 0 )
				continue;
			// Two variables may share a name if their sources agree, if both are set by the artist
			// (sources 0 and 7 together pass), or if either is of kind 5 or 6. Sources 0 and 1
			// clash unless one of those kinds is involved.
			const bool bAccepted = a.m_nSource == b.m_nSource || ( artist( a.m_nSource ) && artist( b.m_nSource ) ) || a.m_nKind == 5 || a.m_nKind == 6 ||
								   b.m_nKind == 5 || b.m_nKind == 6;
			if ( !bAccepted )
			{
				char text[128];
				// The precision of 64 stops the read at the end of the array for a name without a
				// NUL, and the longest text still fits the buffer.
				snprintf( text, sizeof( text ), "Multiply defined variable \"%.64s\"", a.m_szName );
				error.Set( text );
				return false;
			}
		}
	}
	error.Set( "" );
	return true;
}

// ---------------------------------------------------------------------------
// Feature data

void KfxDecodeFeatureComboId( uint64_t nId, const CUtlVector<KfxCombo_t> &features, CUtlVector<int16_t> &values )
{
	// Reads the id as a mixed-radix number with feature 0 as the lowest digit. With ranges 0..1
	// and 0..2, id 5 gives 5 % 2 = 1, then 2 % 3 = 2. The values array must already have its size;
	// places beyond the features are left alone.
	for ( int i = 0; i < features.Count() && i < values.Count(); ++i )
	{
		// An empty range would make the radix 0 and the division fail; KfxBuildFeatureData turns
		// such features away through GetComboCountChecked first.
		const uint64_t nRadix = uint64_t( int64_t( features[i].m_nMax ) - features[i].m_nMin + 1 );
		values[i] = int16_t( features[i].m_nMin + int64_t( nId % nRadix ) );
		nId /= nRadix;
	}
}

// Begin must run before the ids are read. Until then both counters are 0 and Next returns -1.
KfxStaticComboIterator::KfxStaticComboIterator( const KfxShaderFileData_t &shader, int nProgramIndex, const CUtlVector<int16_t> &featureValues )
	: m_Shader( shader ), m_nProgramIndex( nProgramIndex ), m_Program( shader.m_Programs[nProgramIndex] ), m_FeatureValues( featureValues ),
	  m_nTotal( 0 ), m_nVisited( 0 )
{
}

// Fixed combos keep their starting value and free ones start at their minimum; a combo beyond the
// end of fixed is free. The first id is ready afterwards and is read with CurrentId, the rest come
// from Next.
void KfxStaticComboIterator::Begin( const CUtlVector<int16_t> &startingValues, const CUtlVector<bool> &fixed )
{
	const CUtlVector<KfxCombo_t> &combos = m_Program.m_staticComboArray;
	m_CurrentValues = startingValues;
	KfxResize( m_CurrentValues, combos.Count(), int16_t( 0 ) );
	m_IdValues.RemoveAll();
	KfxResize( m_IdValues, combos.Count(), int16_t( 0 ) );
	m_FreeCombos.RemoveAll();
	m_Returned.clear();
	// Counts raw value sets, the starting one included. With no free combo it stays 1, so Next
	// ends at once and does not touch the empty m_FreeCombos.
	m_nTotal = 1;
	m_nVisited = 1;
	for ( int s = 0; s < combos.Count(); ++s )
	{
		if ( s < fixed.Count() && fixed[s] )
			continue;
		m_FreeCombos.AddToTail( s );
		m_CurrentValues[s] = combos[s].m_nMin;
		const uint64_t nRange = uint64_t( int64_t( combos[s].m_nMax ) - combos[s].m_nMin + 1 );
		// The parser keeps programs' combination counts within 64 bits; saturate all the same.
		m_nTotal = nRange && m_nTotal > UINT64_MAX / nRange ? UINT64_MAX : m_nTotal * nRange;
	}
	ApplyRules();
	// Marks the first id as handed out, so Next does not give it a second time.
	m_Returned.insert( CurrentId() );
}

// Returns the next id not given before, or -1 when all raw value sets have been visited. Several
// sets can end in the same id once the rules have been applied, hence the loop.
int64_t KfxStaticComboIterator::Next()
{
	const CUtlVector<KfxCombo_t> &combos = m_Program.m_staticComboArray;
	while ( m_nVisited < m_nTotal )
	{
		// Counts like an odometer with the first free combo fastest: two combos of 0..1 run (0,0),
		// (1,0), (0,1), (1,1). The visit count ends the walk before the last combo could wrap.
		m_CurrentValues[m_FreeCombos[0]]++;
		for ( int k = 0; k < m_FreeCombos.Count(); ++k )
		{
			const int s = m_FreeCombos[k];
			if ( m_CurrentValues[s] <= combos[s].m_nMax )
				break;
			m_CurrentValues[s] = combos[s].m_nMin;
			if ( k + 1 < m_FreeCombos.Count() )
				m_CurrentValues[m_FreeCombos[k + 1]]++;
		}
		ApplyRules();
		const int64_t nId = CurrentId();
		++m_nVisited;
		if ( m_Returned.insert( nId ).second )
			return nId;
	}
	return -1;
}

int64_t KfxStaticComboIterator::CurrentId() const
{
	return int64_t( CalcStaticComboIdFromValues( m_Program, m_IdValues ) );
}

void KfxStaticComboIterator::ApplyRules()
{
	// The rules work on a copy, because changing m_CurrentValues would upset the counting in Next.
	m_IdValues = m_CurrentValues;
	// Indexed by argument type: 1 features, 2 static combos. There are no dynamic combo values
	// here, so arguments of type 3 are not active.
	CUtlVector<int16_t> *const sets[4] = { nullptr, &m_FeatureValues, &m_IdValues, nullptr };
	ApplyComboRulesToValueSets( m_Program.m_staticComboRuleArray, sets, sets );
}

namespace
{
// Whether a feature rule lets the feature values through (the first combination is
// never asked).
bool FeatureRulesAllow( const CUtlVector<KfxComboRule_t> &rules, const std::vector<int32_t> &values )
{
	// Tests the values without changing them; one refusing rule is enough to reject the set.
	for ( const KfxComboRule_t &rule : rules )
	{
		const int nArgs = rule.m_nArgCount < 0 ? 0 : std::min<int>( rule.m_nArgCount, KFX_MAX_RULE_ARGS );
		auto holds = [&]( int i ) {
			const int f = rule.m_nArgIndex[i];
			if ( f < 0 || size_t( f ) >= values.size() )
				return false;
			// An argument value of -1 asks for any nonzero feature value, other values for an
			// exact match.
			return rule.m_nArgValue[i] == -1 ? values[size_t( f )] != 0 : values[size_t( f )] == rule.m_nArgValue[i];
		};
		if ( rule.m_nType == KFX_RULE_CHILD_OF || rule.m_nType == KFX_RULE_REQUIRES_N )
		{
			if ( nArgs == 0 )
			{
				// Without arguments nothing can be counted, so a rule with a positive N refuses
				// whatever it is asked about.
				if ( rule.m_nN > 0 )
					return false;
				continue;
			}
			// Argument 0 is the condition: if it does not hold, the rule has no say. If it does,
			// at least N of the others must hold; with N = 1 and none of them held, 0 < 1 refuses.
			if ( !holds( 0 ) )
				continue;
			int nHeld = 0;
			for ( int i = 1; i < nArgs; ++i )
				nHeld += holds( i ) ? 1 : 0;
			if ( nHeld < rule.m_nN )
				return false;
		}
		else if ( rule.m_nType == KFX_RULE_ALLOW_N )
		{
			// The first N held arguments pass. A further one refuses the set if its type equals
			// the rule's kind, and is ignored otherwise. With N = 1 and arguments 0 and 2 held,
			// argument 2 is the one that refuses.
			int nHeld = 0;
			for ( int i = 0; i < nArgs; ++i )
			{
				if ( !holds( i ) )
					continue;
				if ( nHeld < rule.m_nN )
					++nHeld;
				else if ( rule.m_nArgType[i] == rule.m_nKind )
					return false;
			}
		}
	}
	return true;
}

// What the second step of KfxBuildFeatureData prepares for a program and the third reads: the way
// from the program's variable indices to the feature table's, and from a static combo id to its
// data entry.
struct ProgramWork_t
{
	bool m_bTakesPart = false;
	CUtlVector<int32_t> m_VariableRemap;
	std::map<int64_t, int> m_IdToEntry;
	// Parallel to the program's static combo data; each item is an index into elementLists.
	std::vector<int> m_ElementListOfEntry;   // VS only
};

// Finds a record among those of equal hash; with bConfirm the bytes must match.
template <class Equal>
int FindByHash( const std::unordered_multimap<uint64_t, int> &index, uint64_t nHash, bool bConfirm, Equal equal )
{
	// Takes the lowest matching index, so the result does not depend on the order in which the map
	// yields equal hashes. Without bConfirm an equal hash alone counts as a match; -1 means none.
	int nFound = -1;
	auto range = index.equal_range( nHash );
	for ( auto it = range.first; it != range.second; ++it )
	{
		if ( ( !bConfirm || equal( it->second ) ) && ( nFound < 0 || it->second < nFound ) )
			nFound = it->second;
	}
	return nFound;
}

bool FailBuild( const char *pszMessage )
{
	KfxLogError( "%s", pszMessage );
	return false;
}
} // namespace

// Needs the other programs' static combo data and ids in place. Distinct records are appended to
// out with their starts in offsets, and m_staticComboDataIndexArray tells which record each
// feature combo uses. After a failure, out, offsets and the feature program may be partly filled.
bool KfxBuildFeatureData( KfxShaderFileData_t &shader, CUtlBuffer &out, CUtlVector<uint32_t> &offsets, bool bConfirmBytes )
{
	KfxProgramData_t &features = shader.m_Programs[KFX_PROGRAM_FEATURES];
	const CUtlVector<KfxCombo_t> &featureCombos = features.m_staticComboArray;

	// 1. The valid feature combos.
	uint64_t nFeatureCombos = 0;
	// Checked first because the next step walks through every combination.
	if ( !GetComboCountChecked( featureCombos, &nFeatureCombos ) || nFeatureCombos > KCS_MAX_STATIC_COMBOS )
		return FailBuild( "KfxBuildFeatureData: the features have too many combinations\n" );
	const CUtlVector<KfxComboRule_t> featureRules( features.m_staticComboRuleArray );
	features.m_staticComboDataArray.Purge();
	features.m_staticComboIdArray.RemoveAll();
	std::vector<int32_t> values( size_t( featureCombos.Count() ) );
	for ( int i = 0; i < featureCombos.Count(); ++i )
		values[size_t( i )] = featureCombos[i].m_nMin;
	int64_t nRunningId = 0;
	// Id 0, all features at their minimum, is taken without asking the rules. It is also the
	// single entry when there are no features.
	features.m_staticComboIdArray.AddToTail( 0 );
	while ( featureCombos.Count() )
	{
		bool bStop = false;
		// Feature 0 moves fastest and the id grows by one per step, which matches
		// KfxDecodeFeatureComboId. With ranges 0..1 and 0..2, (1,0) is id 1 and the carry to (0,1)
		// gives id 2.
		for ( int d = 0;; ++d )
		{
			if ( values[size_t( d )] == featureCombos[d].m_nMax )
			{
				// Reaching the last feature at its maximum means the lower ones were at theirs
				// too, so the walk is complete.
				if ( d == featureCombos.Count() - 1 )
				{
					bStop = true;
					break;
				}
				values[size_t( d )] = featureCombos[d].m_nMin;
				continue;
			}
			++values[size_t( d )];
			++nRunningId;
			break;
		}
		if ( bStop )
			break;
		// Refused combinations still use up an id, so the stored ids can have gaps.
		if ( FeatureRulesAllow( featureRules, values ) )
			features.m_staticComboIdArray.AddToTail( nRunningId );
	}
	features.m_staticComboDataIndexArray.RemoveAll();
	KfxResize( features.m_staticComboDataIndexArray, features.m_staticComboIdArray.Count(), int32_t( -1 ) );

	// 2. Per-program preparation.
	ProgramWork_t work[KFX_PROGRAMS];
	std::vector<CUtlVector<VsInputSignatureElement_t>> elementLists;
	for ( int p = 1; p < KFX_PROGRAMS; ++p )
	{
		KfxProgramData_t &program = shader.m_Programs[p];
		ProgramWork_t &w = work[p];
		w.m_bTakesPart = CompileTargetHasProgram( p, shader.m_nCompileTarget ) && program.m_staticComboDataArray.Count() != 0;
		if ( !w.m_bTakesPart )
			continue;
		if ( p == KFX_PROGRAM_VS )
		{
			std::unordered_multimap<uint64_t, int> byHash;
			for ( int j = 0; j < program.m_staticComboDataArray.Count(); ++j )
			{
				// Gathers the elements of all signatures this entry uses; entries with equal lists
				// share one item of elementLists.
				CUtlVector<VsInputSignatureElement_t> list;
				for ( int32_t nSignature : program.m_staticComboDataArray[j].m_InputSignatures )
				{
					if ( nSignature == -1 )
						continue;
					if ( nSignature < 0 || nSignature >= program.m_vsInputSignatureArray.Count() )
						return FailBuild( "KfxBuildFeatureData: a static combo names a vertex input signature the program does not hold\n" );
					AddMissingVsInputElements( list, program.m_vsInputSignatureArray[nSignature].m_elems );
				}
				const int nBytes = list.Count() * int( sizeof( VsInputSignatureElement_t ) );
				const uint32_t nHash = MurmurHash2( list.Base(), nBytes, kHashSeed );
				const int nFound = FindByHash( byHash, nHash, bConfirmBytes, [&]( int k ) {
					const CUtlVector<VsInputSignatureElement_t> &other = elementLists[size_t( k )];
					return other.Count() == list.Count() && ( nBytes == 0 || memcmp( other.Base(), list.Base(), size_t( nBytes ) ) == 0 );
				} );
				if ( nFound >= 0 )
					w.m_ElementListOfEntry.push_back( nFound );
				else
				{
					elementLists.push_back( list );
					byHash.emplace( nHash, int( elementLists.size() ) - 1 );
					w.m_ElementListOfEntry.push_back( int( elementLists.size() ) - 1 );
				}
			}
		}
		CUtlVector<int32_t> textureRemap;
		// The feature program's table collects the variables of all programs taking part, with the
		// reference message switched off; an index that is too large still fails the build.
		if ( !MergeVariablesInto( w.m_VariableRemap, textureRemap, program.m_variableDescriptionArray, program.m_textureChannelProcessorArray, features,
				 false ) )
			return false;
		for ( int j = 0; j < program.m_staticComboDataArray.Count() && j < program.m_staticComboIdArray.Count(); ++j )
			w.m_IdToEntry.emplace( program.m_staticComboIdArray[j], j );
	}

	// 3. Merge per feature combo.
	std::unordered_multimap<uint64_t, int> recordsByHash;
	std::vector<std::pair<uint32_t, uint32_t>> records;   // start in out, size
	CUtlVector<int16_t> featureValues;
	KfxResize( featureValues, featureCombos.Count(), int16_t( 0 ) );
	for ( int i = 0; i < features.m_staticComboIdArray.Count(); ++i )
	{
		const int64_t nFeatureCombo = features.m_staticComboIdArray[i];
		KfxStaticComboData_t record;
		VsInputSignature_t merged;
		for ( int p = 1; p < KFX_PROGRAMS; ++p )
		{
			ProgramWork_t &w = work[p];
			if ( !w.m_bTakesPart )
				continue;
			const KfxProgramData_t &program = shader.m_Programs[p];
			KfxDecodeFeatureComboId( uint64_t( nFeatureCombo ), featureCombos, featureValues );
			const CUtlVector<KfxCombo_t> &combos = program.m_staticComboArray;
			CUtlVector<int16_t> low;
			CUtlVector<bool> fixed;
			for ( const KfxCombo_t &s : combos )
			{
				int nLow = s.m_nMin;
				int nHigh = s.m_nMax;
				// A combo tied to a feature has both limits set to that feature's value and so
				// becomes fixed. The clamp below keeps it in range: feature value 2 with a combo
				// of 0..1 gives 1.
				if ( s.m_nSourceIndex == 0 && s.m_nFeatureIndex >= 0 && s.m_nFeatureIndex < featureValues.Count() )
					nLow = nHigh = featureValues[s.m_nFeatureIndex];
				nLow = std::clamp<int>( nLow, s.m_nMin, s.m_nMax );
				nHigh = std::clamp<int>( nHigh, s.m_nMin, s.m_nMax );
				low.AddToTail( int16_t( nLow ) );
				fixed.AddToTail( nLow == nHigh );
			}
			KfxStaticComboIterator iterator( shader, p, featureValues );
			iterator.Begin( low, fixed );
			// The first id comes from CurrentId, as Next starts with the second.
			for ( int64_t nId = iterator.CurrentId(); nId != -1; nId = iterator.Next() )
			{
				auto found = w.m_IdToEntry.find( nId );
				if ( found == w.m_IdToEntry.end() )
				{
					// The compiled data does not cover a combination the rules allow.
					LoggingSystem_Log( LOG_GENERAL, LS_ERROR, LOG_CODE_LOCATION, "Programmer Error! Static combo ID not found in map!\n" );
					return false;
				}
				const int j = found->second;
				const KfxStaticComboData_t &data = program.m_staticComboDataArray[j];
				for ( const KfxVariableBinding_t &b : data.m_BindingList.m_Bindings )
				{
					if ( b.m_nVariable >= w.m_VariableRemap.Count() || w.m_VariableRemap[b.m_nVariable] < 0 )
						return FailBuild( "KfxBuildFeatureData: a binding names a variable the program does not hold\n" );
					const uint16_t nVar = uint16_t( w.m_VariableRemap[b.m_nVariable] );
					bool bPresent = false;
					// Feature records store register 0 throughout, so a variable appears once
					// however many static combos bind it and whatever registers they use.
					for ( const KfxVariableBinding_t &r : record.m_BindingList.m_Bindings )
						bPresent = bPresent || ( r.m_nVariable == nVar && r.m_nRegister == 0 );
					if ( !bPresent )
						record.m_BindingList.m_Bindings.AddToTail( { nVar, 0 } );
				}
				for ( const KfxShaderAttribute_t &a : data.m_Attributes )
				{
					KfxShaderAttribute_t copy( a );
					if ( copy.m_nVariable != -1 )
					{
						if ( copy.m_nVariable < 0 || copy.m_nVariable >= w.m_VariableRemap.Count() )
							return FailBuild( "KfxBuildFeatureData: an attribute names a variable the program does not hold\n" );
						copy.m_nVariable = w.m_VariableRemap[copy.m_nVariable];
					}
					// Static combos reached from one feature combo share a single attribute set,
					// so contradicting definitions cannot both be kept and the build fails.
					bool bConflict = false;
					FindOrAddShaderAttribute( record, copy, &bConflict );
					if ( bConflict )
					{
						KfxLogError( "Shader attribute \"%s\" has inconsistent value or type across multiple shaders of a feature combo!\n", copy.m_szName );
						return false;
					}
				}
				if ( p == KFX_PROGRAM_VS )
					AddMissingVsInputElements( merged.m_elems, elementLists[size_t( w.m_ElementListOfEntry[size_t( j )] )] );
			}
			if ( p == KFX_PROGRAM_VS )
			{
				// The order of gathering depends on which static combos were visited; sorting lets
				// equal sets of elements end as the same signature.
				std::sort( merged.m_elems.begin(), merged.m_elems.end(), VsInputElementLess );
				record.m_InputSignatures.AddToTail( FindOrAddVsInputSignatureToArray( features, merged ) );
			}
		}
		CUtlBuffer bytes( 0, 0, 0 );
		// The record is written to a scratch buffer first, so a duplicate leaves out untouched.
		// Its byte order must be that of out, since the bytes are compared with and copied to it.
		bytes.SetBigEndian( out.IsBigEndian() );
		SerializeStaticComboData( record, bytes, nullptr, KFX_PROGRAM_FEATURES, uint64_t( nFeatureCombo ) );
		const uint32_t nSize = uint32_t( bytes.TellPut() );
		const uint64_t nHash = MurmurHash2_64( bytes.Base(), int( nSize ), kHashSeed );
		const int nFound = FindByHash( recordsByHash, nHash, bConfirmBytes, [&]( int k ) {
			const std::pair<uint32_t, uint32_t> &r = records[size_t( k )];
			return r.second == nSize && memcmp( static_cast<const uint8_t *>( out.Base() ) + r.first, bytes.Base(), nSize ) == 0;
		} );
		if ( nFound >= 0 )
		{
			// Feature combos with equal bytes share a record: if the second repeats the first,
			// both get index 0 and offsets grows once.
			features.m_staticComboDataIndexArray[i] = nFound;
			continue;
		}
		const uint32_t nStart = uint32_t( out.TellPut() );
		offsets.AddToTail( nStart );
		kfxio::PutRaw( out, bytes.Base(), int( nSize ) );
		records.emplace_back( nStart, nSize );
		recordsByHash.emplace( nHash, int( records.size() ) - 1 );
		// Records are numbered from 0 in each call, so this number is also the position in offsets
		// when offsets comes in empty.
		features.m_staticComboDataIndexArray[i] = int( records.size() ) - 1;
	}
	return true;
}
