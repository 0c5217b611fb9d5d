/*
 * Merges the tables of compiled shader programs without duplicates and derives a static combo's
 * binding list from its dynamic combos. Records refer to one another by index, and the equality
 * tests compare those indexes as plain numbers, so references must be in the target program's
 * numbering before a find-or-add can match them. RemapStaticComboData renumbers one combo, then
 * calls BuildStaticComboBindingList, which merges the per-dynamic-combo lists into one and has
 * KfxSortVariableBindingList order it and set its two positions. Collecting artist variables is
 * separate and reads either the features program or a caller's loader.
 */
#include "kfx/kfx_sharedtables.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "kfx_bufferio.h"

namespace
{
const Color kRed( 0xff0000ff );

// Null for an index outside the program's table, so bindings can be looked up unchecked; callers
// must test the result before using it.
const KfxVariableDescription_t *VariableAt( const KfxProgramData_t &program, int nIndex )
{
	return nIndex >= 0 && nIndex < program.m_variableDescriptionArray.Count() ? &program.m_variableDescriptionArray[nIndex] : nullptr;
}

// A binding whose variable is not in the program counts as not numeric.
bool BindingIsNumeric( const KfxVariableBinding_t &b, const KfxProgramData_t &program )
{
	const KfxVariableDescription_t *pVar = VariableAt( program, b.m_nVariable );
	return pVar && IsNumericKind( *pVar );
}

// Rank of a binding in the binding order; kinds outside the table rank as kind 0.
int BindingRank( const KfxVariableBinding_t &b, const KfxProgramData_t &program )
{
	// Indexed by kind. The two rows differ only for the numeric kinds 1 to 3: a kind 3 variable
	// ranks 4 with a register and -3 without one, which puts unregistered numerics ahead of
	// everything else.
	static const int kWithRegister[9] = { 999, 6, 5, 4, 0, 2, 1, 998, 3 };
	static const int kWithoutRegister[9] = { 999, -1, -2, -3, 0, 2, 1, 998, 3 };
	const KfxVariableDescription_t *pVar = VariableAt( program, b.m_nVariable );
	// Folding a missing variable or an odd kind into 0 also keeps the index inside the nine
	// entries.
	const int nKind = pVar && pVar->m_nKind >= 0 && pVar->m_nKind <= 8 ? pVar->m_nKind : 0;
	// 0xFFFF is the mark for a binding without a register.
	return b.m_nRegister != 0xFFFF ? kWithRegister[nKind] : kWithoutRegister[nKind];
}

// The marker -1 passes through unchanged, as does an index past the end. An entry inside the table
// that holds -1 is returned as -1.
int32_t RemapEntry( const CUtlVector<int32_t> &remap, int32_t n )
{
	return n >= 0 && n < remap.Count() ? remap[n] : n;
}

// Order counts: the same elements in a different sequence make a different signature.
bool SignaturesEqual( const VsInputSignature_t &a, const VsInputSignature_t &b )
{
	if ( a.m_elems.Count() != b.m_elems.Count() )
		return false;
	for ( int i = 0; i < a.m_elems.Count(); ++i )
	{
		if ( !VsInputElementsEqual( a.m_elems[i], b.m_elems[i] ) )
			return false;
	}
	return true;
}

// The two positions are indexes into m_Bindings, so they must travel with it.
void CopyBindingList( KfxVariableBindingList_t &to, const KfxVariableBindingList_t &from )
{
	to.m_Bindings = from.m_Bindings;
	to.m_nFirstPosition = from.m_nFirstPosition;
	to.m_nSecondPosition = from.m_nSecondPosition;
}

// Bits 24 to 27, that is 0x0F000000.
constexpr uint32_t kLowFlagBits = 0x0Fu << 24;
} // namespace

// ---------------------------------------------------------------------------
// Find-or-add

int32_t FindOrAddVariableDescription( KfxProgramData_t &program, const KfxVariableDescription_t &variable )
{
	CUtlVector<KfxVariableDescription_t> &vars = program.m_variableDescriptionArray;
	for ( int i = 0; i < vars.Count(); ++i )
	{
		// VariablesEqual does not look at m_nRegister, so a variable that differs only there is
		// found as the present record, whose register stays.
		if ( VariablesEqual( vars[i], variable ) )
			return i;
	}
	const int i = vars.AddToTail( variable );
	// Done on the appended copy; the caller's record keeps its register.
	if ( variable.m_nKind != 5 && variable.m_nKind != 6 )
		vars[i].m_nRegister = -1;
	return i;
}

// Inputs are compared as raw variable indexes, so run RemapTextureChannelProcessor on a processor
// taken from another program before looking it up here.
int32_t FindOrAddTextureChannelProcessor( KfxProgramData_t &program, const KfxTextureChannelProcessor_t &processor )
{
	CUtlVector<KfxTextureChannelProcessor_t> &procs = program.m_textureChannelProcessorArray;
	for ( int i = 0; i < procs.Count(); ++i )
	{
		if ( TextureChannelProcessorsEqual( procs[i], processor ) )
			return i;
	}
	return procs.AddToTail( processor );
}

// The scan ends at the first equal attribute, so conflicts are looked for only among those before
// it. A conflict does not stop the append. Pass null for pbConflict to skip the check.
int32_t FindOrAddShaderAttribute( KfxStaticComboData_t &data, const KfxShaderAttribute_t &attribute, bool *pbConflict )
{
	for ( int i = 0; i < data.m_Attributes.Count(); ++i )
	{
		const KfxShaderAttribute_t &present = data.m_Attributes[i];
		if ( present.m_nNameToken == attribute.m_nNameToken && AttributesEqual( present, attribute ) )
			return i;
		if ( pbConflict && AttributesConflict( present, attribute ) )
			*pbConflict = true;
	}
	return data.m_Attributes.AddToTail( attribute );
}

int32_t FindOrAddVsInputSignatureToArray( KfxProgramData_t &program, const VsInputSignature_t &signature )
{
	// Only a warning: the empty signature is still looked up or appended, and gets a valid index
	// like any other.
	if ( signature.m_elems.Count() == 0 )
		LoggingSystem_Log( LOG_KFX, LS_WARNING, "%s(): Trying to add an empty VS input signature\n", "FindOrAddVsInputSignatureToArray" );
	CUtlVector<VsInputSignature_t> &sigs = program.m_vsInputSignatureArray;
	for ( int i = 0; i < sigs.Count(); ++i )
	{
		if ( SignaturesEqual( sigs[i], signature ) )
			return i;
	}
	return sigs.AddToTail( signature );
}

void AddMissingVsInputElements( CUtlVector<VsInputSignatureElement_t> &destination, const CUtlVector<VsInputSignatureElement_t> &source )
{
	// Fixed before the loop so that appended elements are not compared against. An element that
	// occurs twice in the source and is absent here is therefore appended twice.
	const int nHeld = destination.Count();
	for ( const VsInputSignatureElement_t &e : source )
	{
		bool bPresent = false;
		for ( int i = 0; i < nHeld && !bPresent; ++i )
			bPresent = VsInputElementsEqual( destination[i], e );
		if ( !bPresent )
			destination.AddToTail( e );
	}
}

// ---------------------------------------------------------------------------
// Equality and resets

bool VariablesEqual( const KfxVariableDescription_t &a, const KfxVariableDescription_t &b )
{
	// The arrays are compared whole, including processor slots beyond m_nProcessorCount, so unused
	// slots must be filled alike for two variables to match. The memcmp on m_flFloats is bitwise
	// and tells 0.0 from -0.0, while the == on m_flValueB does not.
	if ( strcmp( a.m_szName, b.m_szName ) != 0 || strcmp( a.m_szSecondName, b.m_szSecondName ) != 0 || a.m_nValueA != b.m_nValueA ||
		 !( a.m_flValueB == b.m_flValueB ) || a.m_nSource != b.m_nSource || a.m_nTextureVariable != b.m_nTextureVariable || a.m_nType != b.m_nType ||
		 a.m_nKind != b.m_nKind || a.m_nValueC != b.m_nValueC || a.m_nConstantBuffer != b.m_nConstantBuffer ||
		 strcmp( a.m_szThirdName, b.m_szThirdName ) != 0 || memcmp( a.m_nIntegers, b.m_nIntegers, sizeof( a.m_nIntegers ) ) != 0 ||
		 memcmp( a.m_flFloats, b.m_flFloats, sizeof( a.m_flFloats ) ) != 0 || a.m_nValueD != b.m_nValueD ||
		 a.m_nProcessorCount != b.m_nProcessorCount || memcmp( a.m_nProcessors, b.m_nProcessors, sizeof( a.m_nProcessors ) ) != 0 ||
		 strcmp( a.m_szTextE, b.m_szTextE ) != 0 || strcmp( a.m_szTextF, b.m_szTextF ) != 0 || a.m_nExpressionSize != b.m_nExpressionSize )
		return false;
	// Both sizes are equal by now. The clamp keeps the compare within KFX_MAX_EXPRESSION_BYTES and
	// stops a negative size from becoming a huge size_t; bytes past the size are ignored.
	const int n = std::clamp( a.m_nExpressionSize, 0, KFX_MAX_EXPRESSION_BYTES );
	return memcmp( a.m_ExpressionBytes, b.m_ExpressionBytes, size_t( n ) ) == 0;
}

bool TextureChannelProcessorsEqual( const KfxTextureChannelProcessor_t &a, const KfxTextureChannelProcessor_t &b )
{
	return memcmp( a.m_Channels, b.m_Channels, 4 ) == 0 && memcmp( a.m_nInputs, b.m_nInputs, sizeof( a.m_nInputs ) ) == 0 && a.m_nMode == b.m_nMode &&
		   strcmp( a.m_szName, b.m_szName ) == 0;
}

// Gives unused channels and inputs one fixed filling, which matters because
// TextureChannelProcessorsEqual compares them too. The -1 inputs are the ones
// RemapTextureChannelProcessor skips.
void ResetTextureChannelProcessor( KfxTextureChannelProcessor_t &processor )
{
	memset( processor.m_Channels, 0xFF, sizeof( processor.m_Channels ) );
	for ( int32_t &n : processor.m_nInputs )
		n = -1;
	processor.m_nMode = 0;
	processor.m_szName[0] = 0;
}

void ClearVariableBindingList( KfxVariableBindingList_t &list )
{
	// Purge also releases the memory, unlike RemoveAll.
	list.m_Bindings.Purge();
	list.m_nFirstPosition = 0;
	list.m_nSecondPosition = 0;
}

// ---------------------------------------------------------------------------
// Predicates and remaps

bool IsTextureType( const KfxVariableDescription_t &variable )
{
	return KfxIsTextureType( variable.m_nType );
}

bool IsNumericKind( const KfxVariableDescription_t &variable )
{
	return variable.m_nKind >= 1 && variable.m_nKind <= 3;
}

bool VariableNeedsRemap( const KfxVariableDescription_t &variable )
{
	// Must name the same two cases as RemapVariableReferences, or a variable would be passed over.
	// The range test relies on the texture sources having consecutive values.
	return ( variable.m_nSource >= KFX_SOURCE_TEXTURE_DIM && variable.m_nSource <= KFX_SOURCE_TEXTURE_SHEET_DATA ) || variable.m_nKind == 4;
}

uint8_t GetVariableSourceFlag( const KfxVariableDescription_t &variable )
{
	// The source value serves directly as the row number, so the table's rows must stay in the
	// order of the source values.
	return variable.m_nSource >= 0 && variable.m_nSource < KFX_SOURCE_COUNT ? s_shaderVariableSource[variable.m_nSource].m_nFlag : 0;
}

void RemapVariableReferences( KfxVariableDescription_t &variable, const CUtlVector<int32_t> &variableRemap, const CUtlVector<int32_t> &processorRemap )
{
	// For these sources only the texture reference is rewritten; the early return leaves the
	// processor list alone even when the kind is 4.
	if ( variable.m_nSource >= KFX_SOURCE_TEXTURE_DIM && variable.m_nSource <= KFX_SOURCE_TEXTURE_SHEET_DATA )
	{
		variable.m_nTextureVariable = RemapEntry( variableRemap, variable.m_nTextureVariable );
		return;
	}
	if ( variable.m_nKind != 4 )
		return;
	if ( variable.m_nTextureVariable != -1 )
		variable.m_nTextureVariable = RemapEntry( variableRemap, variable.m_nTextureVariable );
	// The cap keeps the loop inside the processor array whatever count the record carries.
	const uint32_t nCount = std::min<uint32_t>( variable.m_nProcessorCount, KFX_MAX_TEXTURE_PROCESSORS );
	for ( uint32_t i = 0; i < nCount; ++i )
		variable.m_nProcessors[i] = RemapEntry( processorRemap, variable.m_nProcessors[i] );
}

void RemapTextureChannelProcessor( KfxTextureChannelProcessor_t &processor, const CUtlVector<int32_t> &variableRemap )
{
	for ( int32_t &n : processor.m_nInputs )
	{
		if ( n != -1 )
			n = RemapEntry( variableRemap, n );
	}
}

// ---------------------------------------------------------------------------
// Vocabularies

const char *GetVariableTypeName( int nRow )
{
	return nRow >= 0 && nRow < KFX_TYPE_COUNT ? g_KfxVariableTypes[nRow].m_pszName : "ERROR!";
}

const char *GetUiTypeName( int nValue )
{
	// Any value outside 0 to 5 gets the same name as 0.
	static const char *const kNames[] = { "Unknown", "Slider", "Color", "Texture", "VectorText", "CheckBox" };
	return nValue >= 0 && nValue < 6 ? kNames[nValue] : "Unknown";
}

// The match is case-sensitive and yields the row's stored value, not its position; -1 stands for a
// null or unknown name.
int32_t FindVariableSource( const char *pszName )
{
	if ( !pszName )
		return -1;
	for ( const KfxVariableSourceInfo_t &row : s_shaderVariableSource )
	{
		if ( strcmp( row.m_pszName, pszName ) == 0 )
			return row.m_nValue;
	}
	return -1;
}

int32_t GetVariableTypeFromShape( int nKind, int nRows, int nColumns )
{
	// Tested before the row count, so any shape wider than 4 gives 20 unless the kind is 4, which
	// has its own values for 5 and 6 columns below.
	if ( nKind != 4 && nColumns > 4 )
		return 20;
	if ( nRows == 1 && nColumns >= 1 && nColumns <= 4 )
	{
		// Each kind has four consecutive values, one per width: kind 3 with 3 columns gives 3,
		// kind 2 with 4 gives 8, kind 1 with 1 gives 9, kind 4 with 2 gives 14.
		switch ( nKind )
		{
		case 1: return 8 + nColumns;
		case 2: return 4 + nColumns;
		case 3: return nColumns;
		case 4: return 12 + nColumns;
		default: return 0;
		}
	}
	// 5 columns give 22 and 6 give 23.
	if ( nKind == 4 && nRows == 1 && ( nColumns == 5 || nColumns == 6 ) )
		return 17 + nColumns;
	// Matrices exist for kind 3 only, as 3x3, 3x4 and 4x4; another shape, such as 4x3, falls
	// through to 0.
	if ( nKind == 3 && nRows == 3 && nColumns == 3 )
		return 17;
	if ( nKind == 3 && nRows == 3 && nColumns == 4 )
		return 18;
	if ( nKind == 3 && nRows == 4 && nColumns == 4 )
		return 19;
	return 0;
}

// ---------------------------------------------------------------------------
// Static combo data

void CopyStaticComboData( KfxStaticComboData_t &destination, const KfxStaticComboData_t &source )
{
	// Only the value and flag bits 24 to 27 come from the source; the remaining bits of the word
	// stay as the destination had them.
	const uint32_t nKept = destination.m_nValueAndFlags & ~( KFX_STATIC_COMBO_VALUE_MASK | kLowFlagBits );
	destination.m_nValueAndFlags = nKept | ( source.m_nValueAndFlags & ( KFX_STATIC_COMBO_VALUE_MASK | kLowFlagBits ) );
	destination.m_UsedDynamicCombos = source.m_UsedDynamicCombos;
	// Destination and source must be different objects, since this would empty the source's lists
	// before they are copied.
	destination.m_DynamicBindingLists.Purge();
	for ( const KfxVariableBindingList_t &list : source.m_DynamicBindingLists )
		CopyBindingList( destination.m_DynamicBindingLists[destination.m_DynamicBindingLists.AddToTail()], list );
	destination.m_FlatBindings = source.m_FlatBindings;
	destination.m_BindingRanges = source.m_BindingRanges;
	destination.m_DynamicPairs = source.m_DynamicPairs;
	CopyBindingList( destination.m_BindingList, source.m_BindingList );
	destination.m_RasterizerStates = source.m_RasterizerStates;
	destination.m_DepthStencilStates = source.m_DepthStencilStates;
	destination.m_BlendStates = source.m_BlendStates;
	destination.m_ProgramIndex = source.m_ProgramIndex;
	destination.m_HullBytes = source.m_HullBytes;
	destination.m_InputSignatures = source.m_InputSignatures;
	destination.m_ProgramHandles = source.m_ProgramHandles;
	destination.m_Attributes = source.m_Attributes;
}

bool RemapStaticComboData( KfxStaticComboData_t &destination, const KfxStaticComboData_t &source, const CUtlVector<int32_t> &variableRemap,
	const CUtlVector<int32_t> &signatureRemap, const KfxProgramData_t &program, int nProgramIndex )
{
	// The source is laid over what the destination already holds: its dynamic combos with bindings
	// replace their counterparts, while empty ones leave the destination's list in place. The
	// program passed in must be the one the remap leads to, because the new indexes are looked up
	// in it.
	const int nLists = source.m_DynamicBindingLists.Count();
	// Binding lists own memory: new ones are constructed, not just counted in.
	if ( destination.m_DynamicBindingLists.Count() > nLists )
		destination.m_DynamicBindingLists.SetCount( nLists );
	while ( destination.m_DynamicBindingLists.Count() < nLists )
		destination.m_DynamicBindingLists.AddToTail();
	for ( int d = 0; d < nLists; ++d )
	{
		const KfxVariableBindingList_t &from = source.m_DynamicBindingLists[d];
		if ( from.m_Bindings.Count() == 0 )
			continue;
		KfxVariableBindingList_t &to = destination.m_DynamicBindingLists[d];
		to.m_Bindings.RemoveAll();
		to.m_Bindings.AddMultipleToTail( from.m_Bindings.Count() );
		for ( int b = 0; b < from.m_Bindings.Count(); ++b )
		{
			const int nVar = from.m_Bindings[b].m_nVariable;
			// Stricter than RemapEntry: an index past the table becomes -1 and is refused rather
			// than kept. An entry of 70000 is refused as well, since it exceeds 65535.
			const int32_t nMapped = nVar < variableRemap.Count() ? variableRemap[nVar] : -1;
			if ( nMapped < 0 || nMapped > 0xFFFF )
			{
				KfxLogError( "RemapStaticComboData: variable %d maps to %d, which a binding cannot hold\n", nVar, nMapped );
				return false;
			}
			to.m_Bindings[b] = { uint16_t( nMapped ), from.m_Bindings[b].m_nRegister };
		}
		// Still valid without sorting again, because the remap changes neither the order of the
		// bindings nor their registers.
		to.m_nFirstPosition = from.m_nFirstPosition;
		to.m_nSecondPosition = from.m_nSecondPosition;
	}
	// Read before SetCount, so that the loop can tell pairs that were already there from slots
	// just added, which must be filled.
	const int nOldPairs = destination.m_DynamicPairs.Count();
	destination.m_DynamicPairs.SetCount( nLists );
	for ( int d = 0; d < nLists; ++d )
	{
		// The pair follows the bindings: taken from the source when its list was used, kept when
		// the destination's own list survived in an old slot, and otherwise set to 0xFF, 0xFF.
		if ( source.m_DynamicBindingLists[d].m_Bindings.Count() != 0 )
			destination.m_DynamicPairs[d] = d < source.m_DynamicPairs.Count() ? source.m_DynamicPairs[d] : KfxDynamicPair_t{ { 0xFF, 0xFF } };
		else if ( destination.m_DynamicBindingLists[d].m_Bindings.Count() == 0 || d >= nOldPairs )
			destination.m_DynamicPairs[d] = KfxDynamicPair_t{ { 0xFF, 0xFF } };
	}
	if ( nProgramIndex == KFX_PROGRAM_VS )
	{
		const int nOld = destination.m_InputSignatures.Count();
		destination.m_InputSignatures.SetCount( nLists );
		// Added slots start as -1, meaning no signature, because the next loop skips the source's
		// -1 entries and would leave them unset.
		for ( int i = nOld; i < nLists; ++i )
			destination.m_InputSignatures[i] = -1;
		for ( int i = 0; i < nLists && i < source.m_InputSignatures.Count(); ++i )
		{
			// A -1 in the source does not erase a signature the destination already has.
			if ( source.m_InputSignatures[i] != -1 )
				destination.m_InputSignatures[i] = RemapEntry( signatureRemap, source.m_InputSignatures[i] );
		}
	}
	// When two combos are merged, the larger value wins.
	destination.SetValue( std::max( destination.GetValue(), source.GetValue() ) );
	// Has to follow the list loop, since it works from the remapped dynamic lists.
	BuildStaticComboBindingList( destination, program );
	for ( const KfxShaderAttribute_t &attribute : source.m_Attributes )
	{
		KfxShaderAttribute_t copy( attribute );
		// Renumbered before the lookup so that it is compared in the same numbering as the
		// attributes already present.
		if ( copy.m_nVariable != -1 )
			copy.m_nVariable = RemapEntry( variableRemap, copy.m_nVariable );
		FindOrAddShaderAttribute( destination, copy, nullptr );
	}
	destination.m_nReferenceCount.exchange( 0 );
	return true;
}

void BuildStaticComboBindingList( KfxStaticComboData_t &data, const KfxProgramData_t &program )
{
	// Variable index to register. The first list that binds a variable decides its register: with
	// variable 7 at register 3 in one list and at 5 in a later one, the result holds 7 at 3.
	std::map<uint16_t, uint16_t> placed;
	for ( const KfxVariableBindingList_t &list : data.m_DynamicBindingLists )
	{
		for ( const KfxVariableBinding_t &b : list.m_Bindings )
		{
			auto it = placed.find( b.m_nVariable );
			if ( it == placed.end() )
			{
				placed.emplace( b.m_nVariable, b.m_nRegister );
				continue;
			}
			const KfxVariableDescription_t *pVar = VariableAt( program, b.m_nVariable );
			// Only numeric variables are reported; for other kinds a differing register is dropped
			// silently. The warning does not stop the build.
			if ( pVar && IsNumericKind( *pVar ) && it->second != b.m_nRegister )
				LoggingSystem_Log( LOG_KFX, LS_WARNING, kRed,
					"*** Error! Multiple dynamic combos are putting the same constant (%s) in different locations. This shouldn't happen.\n",
					pVar->m_szName );
		}
	}
	KfxVariableBindingList_t &own = data.m_BindingList;
	own.m_Bindings.Purge();
	own.m_Bindings.EnsureCapacity( int( placed.size() ) );
	for ( const auto &entry : placed )
		own.m_Bindings.AddToTail( { entry.first, entry.second } );
	// Must come before the loop below, which starts at the second position set here.
	KfxSortVariableBindingList( own, program );
	// Stays true when there is nothing to examine, as with an empty list; a variable missing from
	// the program makes it false.
	bool bAllFlagged = true;
	for ( int i = own.m_nSecondPosition; i < own.m_Bindings.Count() && bAllFlagged; ++i )
	{
		const KfxVariableDescription_t *pVar = VariableAt( program, own.m_Bindings[i].m_nVariable );
		bAllFlagged = pVar && GetVariableSourceFlag( *pVar ) == 1;
	}
	data.SetStored( bAllFlagged );
}

void KfxSortVariableBindingList( KfxVariableBindingList_t &list, const KfxProgramData_t &program )
{
	CUtlVector<KfxVariableBinding_t> &b = list.m_Bindings;
	list.m_nFirstPosition = 0;
	list.m_nSecondPosition = 0;
	if ( b.Count() == 0 )
		return;
	// Ending on the variable index makes the order independent of the input order, which std::sort
	// would not preserve for ties.
	std::sort( b.begin(), b.end(), [&program]( const KfxVariableBinding_t &x, const KfxVariableBinding_t &y ) {
		const int rx = BindingRank( x, program ), ry = BindingRank( y, program );
		if ( rx != ry )
			return rx < ry;
		if ( x.m_nRegister != y.m_nRegister )
			return x.m_nRegister < y.m_nRegister;
		return x.m_nVariable < y.m_nVariable;
	} );
	// Unregistered numerics have the negative ranks, so after sorting they form the start of the
	// list and counting stops at the first other binding.
	int nLeading = 0;
	while ( nLeading < b.Count() && BindingIsNumeric( b[nLeading], program ) && b[nLeading].m_nRegister == 0xFFFF )
		++nLeading;
	// With nothing but unregistered numerics both positions stay 0, not the count.
	if ( nLeading == b.Count() )
		return;
	// Remains the count when no numeric has a register. Example: a float without a register, a
	// sampler, then a float at register 2 rank -3, 0 and 4, giving a first position of 1 and a
	// second of 2.
	int nSecond = b.Count();
	for ( int i = 0; i < b.Count(); ++i )
	{
		if ( BindingIsNumeric( b[i], program ) && b[i].m_nRegister != 0xFFFF )
		{
			nSecond = i;
			break;
		}
	}
	list.m_nFirstPosition = uint16_t( nLeading );
	list.m_nSecondPosition = uint16_t( nSecond );
}

// ---------------------------------------------------------------------------
// Artist variables

void CollectArtistVariables( const KfxShaderFileData_t &data, CUtlVector<KfxVariableDescription_t> &variables, CUtlVector<int32_t> &indexMap,
	IKfxStaticComboLoader *pLoader )
{
	// Cleared up front, so each early return below leaves both outputs empty.
	variables.Purge();
	indexMap.Purge();
	CUtlVector<KfxVariableDescription_t> loaded;
	const CUtlVector<KfxVariableDescription_t> *pCandidates = &data.m_Programs[KFX_PROGRAM_FEATURES].m_variableDescriptionArray;
	// Without a loader the features table is used as it stands, even if that program is not
	// loaded.
	if ( !data.m_Programs[KFX_PROGRAM_FEATURES].m_bLoaded && pLoader )
	{
		const CUtlVector<uint32_t> &ids = pLoader->GetStaticComboIds();
		if ( ids.Count() == 0 )
			return;
		const uint32_t nId = ids.Tail();
		for ( int k = KFX_PROGRAM_VS; k < KFX_PROGRAMS; ++k )
		{
			KfxCompiledProgramDescription_t description;
			// One refusal abandons the whole collection, including variables already gathered from
			// earlier programs.
			if ( !pLoader->FillCompiledProgram( data, nId, k, description, 0 ) )
				return;
			for ( const KfxVariableDescription_t &v : description.m_Variables )
			{
				bool bPresent = false;
				// Programs can share variables; the first equal one is kept, so the index map
				// counts positions in this merged list.
				for ( int i = 0; i < loaded.Count() && !bPresent; ++i )
					bPresent = VariablesEqual( loaded[i], v );
				if ( !bPresent )
					loaded.AddToTail( v );
			}
		}
		pCandidates = &loaded;
	}
	for ( const KfxVariableDescription_t &v : *pCandidates )
	{
		// Every candidate gets an entry, -1 unless it is taken. The reference holds because
		// indexMap does not grow again within this pass.
		int32_t &nMapped = indexMap[indexMap.AddToTail( -1 )];
		const bool bArtist = v.m_nSource == KFX_SOURCE_SET_BY_ARTIST || v.m_nSource == KFX_SOURCE_SET_BY_ARTIST_AND_EXPRESSION;
		// Kind 8 is left out, and a variable of a texture type is taken only if its kind is 7.
		if ( bArtist && v.m_nKind != 8 && ( !IsTextureType( v ) || v.m_nKind == 7 ) )
			nMapped = variables.AddToTail( v );
	}
}

void CollectArtistVariablesOnly( const KfxShaderFileData_t &data, CUtlVector<KfxVariableDescription_t> &variables, IKfxStaticComboLoader *pLoader )
{
	// The map is required by the call and discarded here.
	CUtlVector<int32_t> indexMap;
	CollectArtistVariables( data, variables, indexMap, pLoader );
}
