// A program's shared tables: find-or-add per record, remaps that keep references
// right, the binding order and constant placement, remapped copies of static-combo
// data, the vocabularies, the layout digest under concurrent use; and the merge
// helpers that fold a compiled static combo into its program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kfx/kfx_compile_helpers.h"
#include "kfx/kfx_programtable.h"
#include "kfx/kfx_sharedtables.h"
#include "kfx_source_fixture.h"

namespace
{
// Clears the whole record before the reset, so that padding and the unused tail of the name hold
// the same bytes in two records built alike; KfxSortProgramVariables orders by written bytes. The
// cast to void * keeps the compiler from objecting to memset on a class type.
KfxVariableDescription_t Var( const char *pszName, int nKind, int nRegister = -1, int nSource = KFX_SOURCE_SET_BY_ARTIST, int nType = KFX_TYPE_FLOAT4 )
{
	KfxVariableDescription_t v;
	memset( static_cast<void *>( &v ), 0, sizeof( v ) );
	ResetVariableDescription( v );
	snprintf( v.m_szName, sizeof( v.m_szName ), "%s", pszName );
	v.m_nKind = nKind;
	v.m_nRegister = nRegister;
	v.m_nSource = nSource;
	v.m_nType = nType;
	return v;
}

KfxShaderAttribute_t FloatAttribute( const char *pszName, float x )
{
	KfxShaderAttribute_t a;
	snprintf( a.m_szName, sizeof( a.m_szName ), "%s", pszName );
	// The name token is the 32-bit FNV-1a hash of the name: for each byte the exclusive-or comes
	// first, then the multiplication. Swapping the two steps gives a different hash.
	a.m_nNameToken = 2166136261u;
	for ( const char *p = pszName; *p; ++p )
		a.m_nNameToken = ( a.m_nNameToken ^ uint8_t( *p ) ) * 16777619u;
	a.SetFloat( x );
	return a;
}

// Zeroed first, so the fields not filled here are equal in two such elements. One semantic goes
// into both semantic fields.
VsInputSignatureElement_t Element( const char *pszName, const char *pszSemantic, uint32_t nIndex = 0 )
{
	VsInputSignatureElement_t e{};
	snprintf( e.m_pName, 64, "%s", pszName );
	snprintf( e.m_pSemantic, 64, "%s", pszSemantic );
	snprintf( e.m_pD3DSemanticName, 64, "%s", pszSemantic );
	e.m_nD3DSemanticIndex = nIndex;
	return e;
}

// Shows a list as pairs of variable and register, with the stored 0xFFFF for no register turned
// into -1. List does the reverse.
std::vector<std::pair<int, int>> Bindings( const KfxVariableBindingList_t &list )
{
	std::vector<std::pair<int, int>> out;
	for ( const KfxVariableBinding_t &b : list.m_Bindings )
		out.push_back( { b.m_nVariable, b.m_nRegister == 0xFFFF ? -1 : b.m_nRegister } );
	return out;
}

// The positions are taken as given and not computed, so a test can hand over a list whose
// positions do not fit its bindings.
KfxVariableBindingList_t List( std::initializer_list<std::pair<int, int>> bindings, int nFirst = 0, int nSecond = 0 )
{
	KfxVariableBindingList_t list;
	for ( const auto &b : bindings )
		list.m_Bindings.AddToTail( { uint16_t( b.first ), uint16_t( b.second < 0 ? 0xFFFF : b.second ) } );
	list.m_nFirstPosition = uint16_t( nFirst );
	list.m_nSecondPosition = uint16_t( nSecond );
	return list;
}

// ---------------------------------------------------------------------------
// Find-or-add

TEST( KfxSharedTables, VariablesAreFoundWhateverTheirRegister )
{
	KfxProgramData_t program;
	EXPECT_EQ( FindOrAddVariableDescription( program, Var( "a", 3, 4 ) ), 0 );
	EXPECT_EQ( program.m_variableDescriptionArray[0].m_nRegister, -1 ) << "a numeric variable loses its register";
	// Registers 4 and 9 meet the same record because kind 3 is stored without its register: that
	// place belongs to a binding list, not to the shared variable.
	EXPECT_EQ( FindOrAddVariableDescription( program, Var( "a", 3, 9 ) ), 0 );
	EXPECT_EQ( FindOrAddVariableDescription( program, Var( "k5", 5, 7 ) ), 1 );
	EXPECT_EQ( program.m_variableDescriptionArray[1].m_nRegister, 7 ) << "kinds 5 and 6 keep theirs";
	EXPECT_EQ( FindOrAddVariableDescription( program, Var( "k6", 6, 2 ) ), 2 );
	EXPECT_EQ( program.m_variableDescriptionArray[2].m_nRegister, 2 );
	// Each compared field makes a new record; a NaN is equal to nothing, itself included.
	KfxVariableDescription_t b = Var( "a", 3 );
	b.m_flFloats[11] = 2.0f;
	EXPECT_EQ( FindOrAddVariableDescription( program, b ), 3 );
	b.m_nExpressionSize = 3;
	b.m_ExpressionBytes[2] = 1;
	EXPECT_EQ( FindOrAddVariableDescription( program, b ), 4 );
	b.m_ExpressionBytes[3] = 1;   // past the expression's size: not compared
	EXPECT_EQ( FindOrAddVariableDescription( program, b ), 4 );
	KfxVariableDescription_t nan = Var( "nan", 3 );
	nan.m_flValueB = std::nanf( "" );
	EXPECT_EQ( FindOrAddVariableDescription( program, nan ), 5 );
	EXPECT_EQ( FindOrAddVariableDescription( program, nan ), 6 );
}

TEST( KfxSharedTables, AttributesOfOneNameAndValueAreOneAndOthersConflict )
{
	KfxStaticComboData_t data;
	bool bConflict = false;
	EXPECT_EQ( FindOrAddShaderAttribute( data, FloatAttribute( "Level", 1.0f ), &bConflict ), 0 );
	EXPECT_EQ( FindOrAddShaderAttribute( data, FloatAttribute( "Level", 1.0f ), &bConflict ), 0 );
	EXPECT_FALSE( bConflict );
	EXPECT_EQ( FindOrAddShaderAttribute( data, FloatAttribute( "Other", 1.0f ), &bConflict ), 1 );
	EXPECT_FALSE( bConflict );
	EXPECT_EQ( FindOrAddShaderAttribute( data, FloatAttribute( "Level", 2.0f ), &bConflict ), 2 ) << "appended all the same";
	EXPECT_TRUE( bConflict );
	bConflict = false;
	// The search does not stop at index 0, which has the name but another value; it goes on to the
	// exact match at 2. The flag pointer may be null.
	EXPECT_EQ( FindOrAddShaderAttribute( data, FloatAttribute( "Level", 2.0f ), nullptr ), 2 );
	// An appended copy owns its bytes.
	KfxShaderAttribute_t blob = FloatAttribute( "Blob", 0 );
	const uint8_t bytes[40] = { 1, 2, 3 };
	blob.SetBytes( KFX_TYPE_FLOAT4, sizeof( bytes ), bytes );
	const int i = FindOrAddShaderAttribute( data, blob, nullptr );
	// The source is freed before the copy is read, so a copy that shared the pointer would be
	// reading released memory.
	blob.FreeBytes();
	EXPECT_EQ( data.m_Attributes[i].Bytes()[2], 3 );
}

TEST( KfxSharedTables, InputSignaturesMatchElementByElement )
{
	KfxProgramData_t program;
	VsInputSignature_t empty;
	VsInputSignature_t ab;
	ab.m_elems.AddToTail( Element( "a", "POSITION" ) );
	ab.m_elems.AddToTail( Element( "b", "TEXCOORD" ) );
	VsInputSignature_t ba;
	ba.m_elems.AddToTail( ab.m_elems[1] );
	ba.m_elems.AddToTail( ab.m_elems[0] );
	std::string warnings;
	PlinTest_CaptureLog( true );
	// An empty signature is stored like the others and takes index 0; it also logs the warning
	// checked below.
	EXPECT_EQ( FindOrAddVsInputSignatureToArray( program, empty ), 0 );
	EXPECT_EQ( FindOrAddVsInputSignatureToArray( program, ab ), 1 );
	EXPECT_EQ( FindOrAddVsInputSignatureToArray( program, ba ), 2 ) << "order counts";
	EXPECT_EQ( FindOrAddVsInputSignatureToArray( program, empty ), 0 ) << "two empty signatures match";
	VsInputSignature_t lower = ab;
	snprintf( lower.m_elems[0].m_pSemantic, 64, "position" );
	EXPECT_EQ( FindOrAddVsInputSignatureToArray( program, lower ), 1 ) << "semantics compare ignoring case";
	for ( const PlinTestLogLine_t &line : PlinTest_TakeLog() )
		warnings += line.text;
	PlinTest_CaptureLog( false );
	EXPECT_NE( warnings.find( "FindOrAddVsInputSignatureToArray(): Trying to add an empty VS input signature" ), std::string::npos );

	// Missing elements: compared with what the destination held on entry only.
	CUtlVector<VsInputSignatureElement_t> destination;
	destination.AddToTail( ab.m_elems[0] );
	CUtlVector<VsInputSignatureElement_t> source;
	source.AddToTail( ab.m_elems[1] );
	source.AddToTail( ab.m_elems[0] );
	source.AddToTail( ab.m_elems[1] );
	// The source is b, a, b against a destination of a. The element a is found and skipped; b is
	// added twice, because the first b added is not part of what is compared.
	AddMissingVsInputElements( destination, source );
	ASSERT_EQ( destination.Count(), 3 );
	EXPECT_STREQ( destination[1].m_pName, "b" );
	EXPECT_STREQ( destination[2].m_pName, "b" );
}

// ---------------------------------------------------------------------------
// Binding order and constant placement

TEST( KfxSharedTables, BindingListsSortIntoTheBindingOrder )
{
	KfxProgramData_t program;
	// 0 float, 1 sampler, 2 bool, 3 kind 6, 4 kind 5, 5 constant buffer, 6 kind 7, 7 kind 0, 8 int
	for ( int nKind : { 3, 4, 1, 6, 5, 8, 7, 0, 2 } )
		program.m_variableDescriptionArray.AddToTail( Var( "v", nKind ) );
	// m_nFirst is the index just past the leading numeric bindings without a register, m_nSecond
	// that of the first numeric binding with one. In the first case two bindings lead, so 2, and
	// the sampler pushes the registered floats to 3.
	struct Case_t
	{
		const char *m_pszWhat;
		KfxVariableBindingList_t m_In;
		std::vector<std::pair<int, int>> m_Out;
		int m_nFirst, m_nSecond;
	};
	// In the second case float, int and bool lead, whatever order they came in; then come the
	// sampler, kinds 6 and 5 and the constant buffer. The binding { 2, 0 } at index 7 is the first
	// numeric one with a register, and kinds 7 and 0 follow it.
	const Case_t cases[] = {
		{ "float and bool without registers, the sampler, then floats by register", List( { { 0, -1 }, { 1, -1 }, { 0, 3 }, { 0, 1 }, { 2, -1 } } ),
			{ { 0, -1 }, { 2, -1 }, { 1, -1 }, { 0, 1 }, { 0, 3 } }, 2, 3 },
		{ "the whole order", List( { { 7, -1 }, { 6, 2 }, { 2, 0 }, { 5, -1 }, { 4, -1 }, { 3, -1 }, { 1, 9 }, { 8, -1 }, { 0, -1 }, { 2, -1 } } ),
			{ { 0, -1 }, { 8, -1 }, { 2, -1 }, { 1, 9 }, { 3, -1 }, { 4, -1 }, { 5, -1 }, { 2, 0 }, { 6, 2 }, { 7, -1 } }, 3, 7 },
		{ "numeric variables without registers only: both positions 0", List( { { 2, -1 }, { 0, -1 } } ), { { 0, -1 }, { 2, -1 } }, 0, 0 },
		{ "no numeric variable with a register: the second position is the length", List( { { 1, -1 }, { 0, -1 } } ), { { 0, -1 }, { 1, -1 } }, 1, 2 },
		{ "empty", List( {} ), {}, 0, 0 },
	};
	for ( const Case_t &c : cases )
	{
		KfxVariableBindingList_t list = c.m_In;
		KfxSortVariableBindingList( list, program );
		EXPECT_EQ( Bindings( list ), c.m_Out ) << c.m_pszWhat;
		EXPECT_EQ( list.m_nFirstPosition, c.m_nFirst ) << c.m_pszWhat;
		EXPECT_EQ( list.m_nSecondPosition, c.m_nSecond ) << c.m_pszWhat;
	}
}

TEST( KfxSharedTables, ConstantPlacedInTwoRegistersIsReportedOnceAndKeepsTheFirst )
{
	KfxProgramData_t program;
	for ( int i = 0; i < 9; ++i )
		program.m_variableDescriptionArray.AddToTail( Var( i == 7 ? "g_vColor" : "v", i == 8 ? 4 : 3, -1, KFX_SOURCE_SET_BY_ARTIST ) );
	int nFlagged = -1;
	int nUnflagged = -1;
	// Takes one source with flag 1 and one without from the table itself, so the test does not
	// depend on which sources these are; the last match of each wins.
	for ( int s = 0; s < KFX_SOURCE_COUNT; ++s )
		( s_shaderVariableSource[s].m_nFlag == 1 ? nFlagged : nUnflagged ) = s;
	ASSERT_GE( nFlagged, 0 );
	ASSERT_GE( nUnflagged, 0 );
	program.m_variableDescriptionArray[7].m_nSource = nUnflagged;
	KfxStaticComboData_t data;
	// Variable 7 sits in registers 4, 5 and 4 over the three dynamic combos, the sampler 8 in 0
	// and then 1. One conflict is reported, and in the combined list each keeps the register of
	// its first appearance.
	data.m_DynamicBindingLists.AddToTail( List( { { 7, 4 }, { 8, 0 } } ) );
	data.m_DynamicBindingLists.AddToTail( List( { { 7, 5 }, { 8, 1 } } ) );
	data.m_DynamicBindingLists.AddToTail( List( { { 7, 4 }, { 2, -1 } } ) );
	const std::string errors = KfxErrorsOf( [&] { BuildStaticComboBindingList( data, program ); } );
	EXPECT_EQ( errors,
		"*** Error! Multiple dynamic combos are putting the same constant (g_vColor) in different locations. This shouldn't happen.\n" )
		<< "the sampler in two registers is no constant";
	// Variable 2 has no register and leads, the sampler follows and the registered constant is
	// last, which puts the two positions at 1 and 2.
	EXPECT_EQ( Bindings( data.m_BindingList ), ( std::vector<std::pair<int, int>>{ { 2, -1 }, { 8, 0 }, { 7, 4 } } ) );
	EXPECT_EQ( data.m_BindingList.m_nFirstPosition, 1 );
	EXPECT_EQ( data.m_BindingList.m_nSecondPosition, 2 );
	EXPECT_FALSE( data.IsStored() ) << "a variable whose source lacks flag 1 after the second position";
	// Variables whose source has flag 1 only, from the second position on: the flag is set.
	program.m_variableDescriptionArray[7].m_nSource = nFlagged;
	PlinTest_CaptureLog( true );
	// Builds again over the data of the first run. The conflict is still in the lists, so the log
	// is captured and dropped.
	BuildStaticComboBindingList( data, program );
	PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	EXPECT_TRUE( data.IsStored() );
}

// ---------------------------------------------------------------------------
// Remaps and copies

TEST( KfxSharedTables, RemappedCopyRewritesEveryReference )
{
	// Twelve entries, because the remap below points at indices up to 11.
	KfxProgramData_t program;
	for ( int i = 0; i < 12; ++i )
		program.m_variableDescriptionArray.AddToTail( Var( "v", 3 ) );
	KfxStaticComboData_t source;
	source.m_nValueAndFlags = 0;
	source.SetValue( 40 );
	source.m_DynamicBindingLists.AddToTail( List( { { 0, 1 }, { 2, -1 } }, 1, 1 ) );
	// This empty list shares index 1 with the pair { 3, 4 }: pairs and lists run in parallel.
	source.m_DynamicBindingLists.AddToTail( List( {} ) );
	source.m_DynamicPairs.AddToTail( { { 1, 2 } } );
	source.m_DynamicPairs.AddToTail( { { 3, 4 } } );
	source.m_InputSignatures.AddToTail( 1 );
	source.m_InputSignatures.AddToTail( -1 );
	KfxShaderAttribute_t bound = FloatAttribute( "Bound", 0 );
	bound.SetTypeAndVariable( KFX_TYPE_SAMPLER2D, 2 );
	source.m_Attributes.AddToTail( bound );
	source.m_Attributes.AddToTail( FloatAttribute( "Level", 1 ) );
	source.m_Attributes.AddToTail( FloatAttribute( "Level", 1 ) );
	// Indexed by the source's own number and giving the program's: 0 becomes 10 and 2 becomes 11,
	// while no binding uses entry 1. Signature 1 becomes 8 in the same way, and a signature of -1
	// stays as it is.
	CUtlVector<int32_t> variableRemap;
	for ( int n : { 10, 5, 11 } )
		variableRemap.AddToTail( n );
	CUtlVector<int32_t> signatureRemap;
	for ( int n : { 7, 8 } )
		signatureRemap.AddToTail( n );

	KfxStaticComboData_t destination;
	destination.m_nValueAndFlags = 0;
	destination.SetValue( 50 );
	// A count left from earlier use, which the remapped copy must reset to 0.
	destination.m_nReferenceCount = 3;
	ASSERT_TRUE( RemapStaticComboData( destination, source, variableRemap, signatureRemap, program, KFX_PROGRAM_VS ) );
	ASSERT_EQ( destination.m_DynamicBindingLists.Count(), 2 );
	EXPECT_EQ( Bindings( destination.m_DynamicBindingLists[0] ), ( std::vector<std::pair<int, int>>{ { 10, 1 }, { 11, -1 } } ) );
	EXPECT_EQ( destination.m_DynamicBindingLists[0].m_nFirstPosition, 1 );
	EXPECT_EQ( destination.m_DynamicPairs[0].m_n[1], 2 );
	EXPECT_EQ( destination.m_DynamicPairs[1].m_n[0], 0xFF ) << "an empty list on both sides has no pair";
	ASSERT_EQ( destination.m_InputSignatures.Count(), 2 );
	EXPECT_EQ( destination.m_InputSignatures[0], 8 );
	EXPECT_EQ( destination.m_InputSignatures[1], -1 );
	EXPECT_EQ( destination.GetValue(), 50u ) << "the larger value";
	// Built anew from the remapped dynamic lists and sorted, so 11 without a register leads
	// although its list names 10 first.
	EXPECT_EQ( Bindings( destination.m_BindingList ), ( std::vector<std::pair<int, int>>{ { 11, -1 }, { 10, 1 } } ) );
	// The two equal "Level" attributes fall together here, while the plain copy further down keeps
	// three entries.
	ASSERT_EQ( destination.m_Attributes.Count(), 2 );
	EXPECT_EQ( destination.m_Attributes[0].m_nVariable, 11 );
	EXPECT_EQ( destination.m_nReferenceCount.load(), 0 );

	// A remap entry a 16-bit binding cannot hold fails the copy.
	variableRemap[2] = 70000;
	KfxStaticComboData_t wide;
	EXPECT_NE( KfxErrorsOf( [&] { EXPECT_FALSE( RemapStaticComboData( wide, source, variableRemap, signatureRemap, program, KFX_PROGRAM_VS ) ); } ), "" );

	// A plain copy keeps the destination's upper flag bits and not the reference count.
	KfxStaticComboData_t copy;
	// Marks the top four bits of the destination; the copy takes the value 40 and the two state
	// flags from the source and leaves those bits standing.
	copy.m_nValueAndFlags = 0xF0000000u;
	source.m_nValueAndFlags |= KFX_STATIC_COMBO_READY | KFX_STATIC_COMBO_STORED;
	source.m_nReferenceCount = 5;
	CopyStaticComboData( copy, source );
	EXPECT_EQ( copy.m_nValueAndFlags, 0xF0000000u | KFX_STATIC_COMBO_READY | KFX_STATIC_COMBO_STORED | 40u );
	EXPECT_EQ( copy.m_nReferenceCount.load(), 0 );
	EXPECT_EQ( Bindings( copy.m_DynamicBindingLists[0] ), Bindings( source.m_DynamicBindingLists[0] ) );
	EXPECT_EQ( copy.m_Attributes.Count(), 3 );
}

TEST( KfxSharedTables, VariableReferencesRemapBySource )
{
	CUtlVector<int32_t> variableRemap;
	CUtlVector<int32_t> processorRemap;
	for ( int n : { 20, 21, 22 } )
		variableRemap.AddToTail( n );
	for ( int n : { 30, 31 } )
		processorRemap.AddToTail( n );
	// Slots 0 and 1 lie within the processor count of 2 and are looked up in processorRemap: 1
	// gives 31 and 0 gives 30. Slot 2 holds a 1 as well and must stay.
	KfxVariableDescription_t sampler = Var( "s", 4 );
	sampler.m_nProcessorCount = 2;
	sampler.m_nProcessors[0] = 1;
	sampler.m_nProcessors[1] = 0;
	sampler.m_nProcessors[2] = 1;
	RemapVariableReferences( sampler, variableRemap, processorRemap );
	EXPECT_EQ( sampler.m_nTextureVariable, -1 ) << "no texture stays none";
	EXPECT_EQ( sampler.m_nProcessors[0], 31 );
	EXPECT_EQ( sampler.m_nProcessors[1], 30 );
	EXPECT_EQ( sampler.m_nProcessors[2], 1 ) << "past the processor count";
	// The source decides which references are live: this variable has its texture looked up, 2 to
	// 22, while its processor entry stays 0 although the count is 1.
	KfxVariableDescription_t size = Var( "size", 3, -1, KFX_SOURCE_TEXTURE_DIM );
	size.m_nTextureVariable = 2;
	size.m_nProcessorCount = 1;
	size.m_nProcessors[0] = 0;
	RemapVariableReferences( size, variableRemap, processorRemap );
	EXPECT_EQ( size.m_nTextureVariable, 22 );
	EXPECT_EQ( size.m_nProcessors[0], 0 ) << "texture-size sources change their texture only";
	KfxTextureChannelProcessor_t processor;
	ResetTextureChannelProcessor( processor );
	// Inputs 0 and 2 are variable indices; an input left at -1 means none and must not be used as
	// an index.
	processor.m_nInputs[0] = 1;
	processor.m_nInputs[2] = 0;
	RemapTextureChannelProcessor( processor, variableRemap );
	EXPECT_EQ( processor.m_nInputs[0], 21 );
	EXPECT_EQ( processor.m_nInputs[1], -1 );
	EXPECT_EQ( processor.m_nInputs[2], 20 );
	EXPECT_EQ( processor.m_Channels[3], 0xFF );
}

// ---------------------------------------------------------------------------
// Vocabularies and the digest

TEST( KfxSharedTables, Vocabularies )
{
	// A type follows from kind, rows and columns together: kind 3 with 3 rows gives 18 for 4
	// columns and 17 for 3. Shapes without a type of their own, such as 2 by 2, give 0.
	struct Shape_t
	{
		int m_nKind, m_nRows, m_nColumns, m_nType;
	};
	const Shape_t shapes[] = {
		{ 3, 3, 4, 18 }, { 4, 1, 6, 23 }, { 2, 1, 5, 20 }, { 4, 1, 5, 22 }, { 4, 1, 2, 14 }, { 1, 1, 4, 12 }, { 2, 1, 1, 5 }, { 3, 1, 3, 3 },
		{ 3, 3, 3, 17 }, { 3, 4, 4, 19 }, { 3, 2, 2, 0 }, { 0, 1, 1, 0 }, { 4, 2, 1, 0 }, { 8, 1, 9, 20 },
	};
	for ( const Shape_t &s : shapes )
		EXPECT_EQ( GetVariableTypeFromShape( s.m_nKind, s.m_nRows, s.m_nColumns ), s.m_nType ) << s.m_nKind << " " << s.m_nRows << "x" << s.m_nColumns;
	EXPECT_STREQ( GetVariableTypeName( 18 ), g_KfxVariableTypes[18].m_pszName );
	// Numbers on both sides of the table's range give a fixed text instead of a read outside the
	// array.
	EXPECT_STREQ( GetVariableTypeName( 24 ), "ERROR!" );
	EXPECT_STREQ( GetVariableTypeName( -1 ), "ERROR!" );
	const char *const ui[] = { "Unknown", "Slider", "Color", "Texture", "VectorText", "CheckBox", "Unknown" };
	for ( int i = 0; i < 7; ++i )
		EXPECT_STREQ( GetUiTypeName( i ), ui[i] );
	EXPECT_STREQ( GetUiTypeName( -5 ), "Unknown" );
	// Looking each name up must give its own index, which also shows that no two sources share a
	// name.
	for ( int s = 0; s < KFX_SOURCE_COUNT; ++s )
		EXPECT_EQ( FindVariableSource( s_shaderVariableSource[s].m_pszName ), s );
	EXPECT_EQ( FindVariableSource( nullptr ), -1 );
	EXPECT_EQ( FindVariableSource( "NoSuchSource" ), -1 );
	KfxVariableDescription_t texture = Var( "t", 7, -1, 0, 23 );
	EXPECT_TRUE( IsTextureType( texture ) );
	EXPECT_TRUE( VariableNeedsRemap( Var( "s", 4 ) ) );
	EXPECT_TRUE( VariableNeedsRemap( Var( "d", 3, -1, KFX_SOURCE_TEXTURE_SHEET_DATA ) ) );
	// A texture can be stored at once. A sampler or a value derived from a texture names other
	// records and has to wait until their new indices are known.
	EXPECT_FALSE( VariableNeedsRemap( texture ) );
	EXPECT_EQ( GetVariableSourceFlag( Var( "x", 3, -1, 99 ) ), 0 );
}

TEST( KfxSharedTables, LayoutDigestCacheServesConcurrentCallers )
{
	uint8_t d14[KFX_DIGEST_SIZE];
	uint8_t d13[KFX_DIGEST_SIZE];
	// Both digests are taken on one thread first and serve as the reference for the threads below.
	ASSERT_TRUE( GetVariableLayoutDigest( 13, d13 ) );
	ASSERT_TRUE( GetVariableLayoutDigest( 14, d14 ) );
	EXPECT_NE( memcmp( d13, d14, KFX_DIGEST_SIZE ), 0 );
	std::atomic<int> nWrong{ 0 };
	std::vector<std::thread> threads;
	for ( int t = 0; t < 8; ++t )
	{
		// The number t is captured by value because the loop variable changes while the thread
		// runs. The digests and the counter are shared by reference and outlive the threads
		// because of the join.
		threads.emplace_back( [&, t] {
			for ( int i = 0; i < 200; ++i )
			{
				// Neighbouring threads ask for different row counts at the same step, so calls for
				// 13 and 14 mix.
				const int nRows = ( i + t ) % 2 ? 14 : 13;
				uint8_t d[KFX_DIGEST_SIZE];
				// Wrong results are counted in an atomic and checked once after the join, which
				// keeps assertions out of the threads.
				if ( !GetVariableLayoutDigest( nRows, d ) || memcmp( d, nRows == 14 ? d14 : d13, KFX_DIGEST_SIZE ) != 0 )
					++nWrong;
			}
		} );
	}
	for ( std::thread &t : threads )
		t.join();
	EXPECT_EQ( nWrong.load(), 0 );
	uint8_t d[KFX_DIGEST_SIZE];
	EXPECT_NE( KfxErrorsOf( [&] { EXPECT_FALSE( GetVariableLayoutDigest( 15, d ) ); } ), "" );
}

// ---------------------------------------------------------------------------
// Merge helpers

// One compiled static combo: a float, a texture (kind 7), a sampler of it through
// processor 0, the texture's size (source 10) and a constant buffer.
struct Reflection_t
{
	// References inside these two arrays are indices into the arrays themselves, so the order in
	// the constructor is fixed: the texture must be at 1 and the processor at 0. A merge has to
	// translate them into the program's indices.
	CUtlVector<KfxVariableDescription_t> m_Variables;
	CUtlVector<KfxTextureChannelProcessor_t> m_Processors;
	Reflection_t()
	{
		m_Variables.AddToTail( Var( "g_flScale", 3, 2 ) );
		m_Variables.AddToTail( Var( "g_tColor", 7, -1, KFX_SOURCE_SET_BY_ARTIST, 14 ) );
		KfxVariableDescription_t sampler = Var( "g_sColor", 4, 0, KFX_SOURCE_SET_BY_ARTIST, 14 );
		sampler.m_nTextureVariable = 1;
		sampler.m_nProcessorCount = 1;
		sampler.m_nProcessors[0] = 0;
		m_Variables.AddToTail( sampler );
		KfxVariableDescription_t size = Var( "g_vColorSize", 3, -1, KFX_SOURCE_TEXTURE_DIM );
		size.m_nTextureVariable = 1;
		m_Variables.AddToTail( size );
		m_Variables.AddToTail( Var( "PerView", 8 ) );
		KfxTextureChannelProcessor_t p;
		ResetTextureChannelProcessor( p );
		p.m_nInputs[0] = 1;
		snprintf( p.m_szName, sizeof( p.m_szName ), "Swizzle" );
		m_Processors.AddToTail( p );
	}
};

TEST( KfxMergeHelpers, ReferencesStayRightThroughFindOrAddAndRemaps )
{
	KfxProgramData_t program;
	// The texture is put into the program beforehand, behind another variable, so that one record
	// is found and the others are added.
	program.m_variableDescriptionArray.AddToTail( Var( "g_flOther", 3 ) );
	program.m_variableDescriptionArray.AddToTail( Var( "g_tColor", 7, -1, KFX_SOURCE_SET_BY_ARTIST, 14 ) );
	Reflection_t r;
	CUtlVector<int32_t> variableRemap;
	CUtlVector<int32_t> textureRemap;
	ASSERT_TRUE( KfxMergeVariables( variableRemap, textureRemap, r.m_Variables, r.m_Processors, program ) );
	ASSERT_EQ( variableRemap.Count(), 5 );
	EXPECT_EQ( variableRemap[1], 1 ) << "the texture was present";
	// A reference to the array itself stays right while merges append to it. A reference to one
	// element may not survive growth, so the sampler below is last used before the second merge.
	const CUtlVector<KfxVariableDescription_t> &vars = program.m_variableDescriptionArray;
	for ( int i = 0; i < 5; ++i )
		EXPECT_STREQ( vars[variableRemap[i]].m_szName, r.m_Variables[i].m_szName ) << i;
	const KfxVariableDescription_t &sampler = vars[variableRemap[2]];
	EXPECT_EQ( sampler.m_nTextureVariable, 1 );
	EXPECT_EQ( sampler.m_nRegister, -1 );
	ASSERT_EQ( textureRemap.Count(), 1 );
	EXPECT_EQ( sampler.m_nProcessors[0], textureRemap[0] );
	EXPECT_EQ( program.m_textureChannelProcessorArray[textureRemap[0]].m_nInputs[0], 1 );
	EXPECT_EQ( vars[variableRemap[3]].m_nTextureVariable, 1 );
	// The same reflection again adds nothing.
	const int nVariables = vars.Count();
	// Merging again must return the same indices; a record compared before its references were
	// translated could miss its stored twin and be added a second time.
	CUtlVector<int32_t> again;
	ASSERT_TRUE( KfxMergeVariables( again, textureRemap, r.m_Variables, r.m_Processors, program ) );
	EXPECT_EQ( vars.Count(), nVariables );
	for ( int i = 0; i < 5; ++i )
		EXPECT_EQ( again[i], variableRemap[i] );
	// A processor whose input is placed nowhere is reported.
	Reflection_t orphan;
	orphan.m_Processors[0].m_nInputs[0] = 2;   // the sampler, placed only in the last pass
	EXPECT_NE( KfxErrorsOf( [&] { KfxMergeVariables( again, textureRemap, orphan.m_Variables, orphan.m_Processors, program ); } )
				   .find( "*** Problem remapping texture reference!" ),
		std::string::npos );
}

TEST( KfxMergeHelpers, StaticComboReflectionBindsWhatCarriesARegisterOrIsNumeric )
{
	KfxProgramData_t program;
	Reflection_t r;
	r.m_Variables.AddToTail( Var( "k5", 5 ) );
	r.m_Variables.AddToTail( Var( "k6", 6 ) );
	// The float loses its register to show that a numeric variable is bound without one. The
	// texture and the constant buffer have none either and are left out of the list.
	r.m_Variables[0].m_nRegister = -1;
	CUtlVector<KfxShaderAttribute_t> attributes;
	KfxShaderAttribute_t bound = FloatAttribute( "Bound", 0 );
	bound.SetTypeAndVariable( KFX_TYPE_SAMPLER2D, 2 );
	attributes.AddToTail( bound );
	attributes.AddToTail( FloatAttribute( "Level", 3 ) );
	attributes.AddToTail( FloatAttribute( "Level", 3 ) );
	program.m_variableDescriptionArray.AddToTail( Var( "first", 3 ) );   // shifts every index by one
	KfxStaticComboData_t data;
	KfxVariableBindingList_t list;
	ASSERT_TRUE( KfxMergeStaticComboReflection( r.m_Variables, r.m_Processors, attributes, program, data, list ) );
	// The float without a register, the sampler in register 0, the size, kinds 6 and 5.
	EXPECT_EQ( Bindings( list ), ( std::vector<std::pair<int, int>>{ { 1, -1 }, { 7, -1 }, { 6, 0 }, { 5, -1 }, { 4, -1 } } ) );
	EXPECT_EQ( list.m_nFirstPosition, 2 );
	ASSERT_EQ( data.m_Attributes.Count(), 2 );
	// The attribute was bound to local variable 2, which is now 6; the two equal "Level"
	// attributes became one.
	EXPECT_EQ( data.m_Attributes[0].m_nVariable, 6 );
	EXPECT_EQ( attributes[0].m_nVariable, 6 ) << "remapped in place";
}

TEST( KfxMergeHelpers, IndexABindingCannotHoldFailsTheMerge )
{
	KfxProgramData_t program;
	program.m_variableDescriptionArray.EnsureCapacity( 65537 );
	KfxVariableDescription_t v = Var( "", 3 );
	// Fills indices 0 to 65535, the full range of a 16-bit binding. The next variable would get
	// 65536, which cut to 16 bits is 0 and would bind the first variable instead.
	for ( int i = 0; i <= 0xFFFF; ++i )
	{
		snprintf( v.m_szName, sizeof( v.m_szName ), "v%d", i );
		program.m_variableDescriptionArray.AddToTail( v );
	}
	CUtlVector<KfxVariableDescription_t> variables;
	variables.AddToTail( Var( "new", 3 ) );
	CUtlVector<KfxTextureChannelProcessor_t> processors;
	CUtlVector<KfxShaderAttribute_t> attributes;
	KfxStaticComboData_t data;
	KfxVariableBindingList_t list;
	const std::string errors =
		KfxErrorsOf( [&] { EXPECT_FALSE( KfxMergeStaticComboReflection( variables, processors, attributes, program, data, list ) ); } );
	EXPECT_NE( errors.find( "*** Error adding variable to array!" ), std::string::npos );
	EXPECT_EQ( list.m_Bindings.Count(), 0 ) << "nothing bound with a cut index";
}

TEST( KfxMergeHelpers, ConstantBuffersAndSignaturesFoundOrAdded )
{
	KfxProgramData_t program;
	CUtlVector<KfxExtConstantBufferDescription_t> buffers;
	buffers.AddToTail( KfxExtConstantBufferDescription_t{} );
	snprintf( buffers[0].m_szName, 64, "PerView" );
	buffers.AddToTail( KfxExtConstantBufferDescription_t{} );
	snprintf( buffers[1].m_szName, 64, "PerDraw" );
	// The program already has PerDraw at 0, so PerView is appended as 1 and the two local indices
	// swap places.
	program.m_extConstantBufferDescriptionArray.AddToTail( buffers[1] );
	CUtlVector<KfxVariableDescription_t> variables;
	variables.AddToTail( Var( "cb0", 8 ) );
	variables[0].m_nConstantBuffer = 0;
	variables.AddToTail( Var( "cb1", 8 ) );
	variables[1].m_nConstantBuffer = 1;
	variables.AddToTail( Var( "f", 3 ) );
	variables[2].m_nConstantBuffer = 1;
	KfxMergeConstantBuffers( buffers, variables, program );
	EXPECT_EQ( variables[0].m_nConstantBuffer, 1 );
	EXPECT_EQ( variables[1].m_nConstantBuffer, 0 );
	EXPECT_EQ( variables[2].m_nConstantBuffer, 1 ) << "only kind 8 names a buffer";

	CUtlVector<VsInputSignature_t> signatures;
	EXPECT_EQ( KfxMergeVsInputSignatures( signatures, program, nullptr ), 0 );
	signatures.AddToTail( VsInputSignature_t() );
	signatures[0].m_elems.AddToTail( Element( "p", "POSITION" ) );
	signatures.AddToTail( signatures[0] );
	CUtlVector<int32_t> indices;
	// A stale entry, to show that the list is cleared rather than appended to: two equal
	// signatures give two indices, both 0.
	indices.AddToTail( 99 );
	EXPECT_EQ( KfxMergeVsInputSignatures( signatures, program, &indices ), 0 );
	ASSERT_EQ( indices.Count(), 2 );
	EXPECT_EQ( indices[1], 0 );
}

TEST( KfxMergeHelpers, TrimmingDropsTheLeadingUnregisteredNumericRun )
{
	KfxProgramData_t program;
	// 0 float, 1 bool, 2 sampler
	for ( int nKind : { 3, 1, 4 } )
		program.m_variableDescriptionArray.AddToTail( Var( "v", nKind ) );
	struct Case_t
	{
		const char *m_pszWhat;
		KfxVariableBindingList_t m_In;
		std::vector<std::pair<int, int>> m_Out;
		int m_nFirst, m_nSecond;
		bool m_bWarns;
	};
	// The length of the dropped run comes off both positions: 2 and 3 become 0 and 1. When the run
	// is the whole list nothing is dropped. In the last case 1 minus 2 would be negative, so the
	// position is held at 0 and a warning logged, while 3 minus 2 gives 1.
	const Case_t cases[] = {
		{ "a leading run of two before a sampler", List( { { 0, -1 }, { 1, -1 }, { 2, -1 }, { 0, 1 } }, 2, 3 ), { { 2, -1 }, { 0, 1 } }, 0, 1, false },
		{ "only numeric without registers: untouched", List( { { 0, -1 }, { 1, -1 } }, 0, 0 ), { { 0, -1 }, { 1, -1 } }, 0, 0, false },
		{ "no leading run", List( { { 2, -1 }, { 0, -1 } }, 0, 2 ), { { 2, -1 }, { 0, -1 } }, 0, 2, false },
		{ "a first position below the run", List( { { 0, -1 }, { 1, -1 }, { 2, -1 } }, 1, 3 ), { { 2, -1 } }, 0, 1, true },
	};
	for ( const Case_t &c : cases )
	{
		KfxVariableBindingList_t list = c.m_In;
		PlinTest_CaptureLog( true );
		KfxTrimUnregisteredNumericBindings( list, program );
		const std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		EXPECT_EQ( Bindings( list ), c.m_Out ) << c.m_pszWhat;
		EXPECT_EQ( list.m_nFirstPosition, c.m_nFirst ) << c.m_pszWhat;
		EXPECT_EQ( list.m_nSecondPosition, c.m_nSecond ) << c.m_pszWhat;
		EXPECT_EQ( log.find( "firstrenderstatelement < 0 : i = 2, frse = 1" ) != std::string::npos, c.m_bWarns ) << c.m_pszWhat << log;
	}
	// The program form trims the dynamic lists and leaves the entries' own lists.
	KfxStaticComboData_t &entry = program.m_staticComboDataArray[program.m_staticComboDataArray.AddToTail()];
	entry.m_DynamicBindingLists.AddToTail( cases[0].m_In );
	entry.m_BindingList = cases[0].m_In;
	KfxTrimProgramBindingLists( program );
	EXPECT_EQ( Bindings( entry.m_DynamicBindingLists[0] ), cases[0].m_Out );
	EXPECT_EQ( entry.m_BindingList.m_Bindings.Count(), 4 );
}

TEST( KfxMergeHelpers, SortingVariablesKeepsEveryReferenceOnItsVariable )
{
	KfxProgramData_t program;
	Reflection_t r;
	CUtlVector<int32_t> variableRemap;
	CUtlVector<int32_t> textureRemap;
	// This name goes in first and sorts last, so the sort has to move records that bindings,
	// attributes and processors refer to.
	program.m_variableDescriptionArray.AddToTail( Var( "zzz", 3 ) );
	ASSERT_TRUE( KfxMergeVariables( variableRemap, textureRemap, r.m_Variables, r.m_Processors, program ) );
	KfxStaticComboData_t &entry = program.m_staticComboDataArray[program.m_staticComboDataArray.AddToTail()];
	// Built from variableRemap, whose indices hold before the sort; the checks after it go by
	// name, since the numbers have changed.
	entry.m_DynamicBindingLists.AddToTail( List( { { uint16_t( variableRemap[3] ), 2 }, { uint16_t( variableRemap[2] ), 0 } } ) );
	entry.m_BindingList = List( { { uint16_t( variableRemap[0] ), -1 }, { uint16_t( variableRemap[2] ), 0 } } );
	KfxShaderAttribute_t bound = FloatAttribute( "Bound", 0 );
	bound.SetTypeAndVariable( KFX_TYPE_SAMPLER2D, variableRemap[2] );
	entry.m_Attributes.AddToTail( bound );
	auto name = [&]( int i ) { return std::string( program.m_variableDescriptionArray[i].m_szName ); };
	KfxSortProgramVariables( program );
	// Sorted by their written bytes, which start with the name.
	for ( int i = 1; i < program.m_variableDescriptionArray.Count(); ++i )
		EXPECT_LE( name( i - 1 ), name( i ) );
	// The sampler's new index has to be searched for: variableRemap still holds the numbers from
	// before the sort.
	const int nSampler = [&] {
		for ( int i = 0; i < program.m_variableDescriptionArray.Count(); ++i )
			if ( name( i ) == "g_sColor" )
				return i;
		return -1;
	}();
	ASSERT_GE( nSampler, 0 );
	const KfxVariableDescription_t &sampler = program.m_variableDescriptionArray[nSampler];
	EXPECT_EQ( name( sampler.m_nTextureVariable ), "g_tColor" );
	// Follows two links, from the sampler to its processor and from there to the input, so the
	// processors' own variable indices must have been rewritten as well.
	EXPECT_EQ( name( program.m_textureChannelProcessorArray[sampler.m_nProcessors[0]].m_nInputs[0] ), "g_tColor" );
	EXPECT_EQ( name( entry.m_DynamicBindingLists[0].m_Bindings[0].m_nVariable ), "g_vColorSize" );
	EXPECT_EQ( name( entry.m_DynamicBindingLists[0].m_Bindings[1].m_nVariable ), "g_sColor" );
	EXPECT_EQ( entry.m_Attributes[0].m_nVariable, nSampler );
	ASSERT_EQ( entry.m_BindingList.m_Bindings.Count(), 2 );
	EXPECT_EQ( name( entry.m_BindingList.m_Bindings[0].m_nVariable ), "g_flScale" ) << "the list is sorted again";
	// A name that is a prefix of another's: the longer first.
	KfxProgramData_t prefixes;
	prefixes.m_variableDescriptionArray.AddToTail( Var( "ab", 3 ) );
	prefixes.m_variableDescriptionArray.AddToTail( Var( "abc", 3 ) );
	KfxSortProgramVariables( prefixes );
	// At the third byte "ab" has its NUL and "abc" has a 'c', so the shorter name comes first.
	EXPECT_STREQ( prefixes.m_variableDescriptionArray[0].m_szName, "ab" ) << "the names' bytes differ at the NUL";
}

TEST( KfxMergeHelpers, MultiplyDefinedVariables )
{
	// Two records of one name clash when their sources differ, with two exceptions: the two artist
	// sources go together, and a record of kind 5 or 6 on either side lifts the conflict.
	// Different kinds with the same source are accepted.
	struct Case_t
	{
		int m_nSourceA, m_nKindA, m_nSourceB, m_nKindB;
		bool m_bAccepted;
	};
	const Case_t cases[] = {
		{ KFX_SOURCE_SET_BY_ARTIST, 3, KFX_SOURCE_SET_BY_ARTIST_AND_EXPRESSION, 3, true },
		{ KFX_SOURCE_SET_BY_ARTIST, 3, KFX_SOURCE_ATTRIBUTE, 3, false },
		{ KFX_SOURCE_SET_BY_ARTIST, 5, KFX_SOURCE_ATTRIBUTE, 3, true },
		{ KFX_SOURCE_SET_BY_ARTIST, 3, KFX_SOURCE_ATTRIBUTE, 6, true },
		{ KFX_SOURCE_VIEWPORT, 3, KFX_SOURCE_VIEWPORT, 1, true },
	};
	for ( const Case_t &c : cases )
	{
		KfxShaderFileData_t data;
		CUtlVector<KfxVariableDescription_t> &vars = data.m_Programs[0].m_variableDescriptionArray;
		// Sources differ between these neighbours too, but not under one name. The two g_x records
		// are kept apart, so comparing adjacent records alone would miss them.
		vars.AddToTail( Var( "other", 3, -1, KFX_SOURCE_ATTRIBUTE ) );
		vars.AddToTail( Var( "g_x", c.m_nKindA, -1, c.m_nSourceA ) );
		vars.AddToTail( Var( "g_y", 3, -1, KFX_SOURCE_SET_BY_ARTIST ) );
		vars.AddToTail( Var( "g_x", c.m_nKindB, -1, c.m_nSourceB ) );
		// Old text must be cleared on success, not merely left alone.
		CUtlHeapString error( "stale" );
		EXPECT_EQ( KfxCheckMultiplyDefinedVariables( data, error ), c.m_bAccepted ) << c.m_nSourceA << "/" << c.m_nSourceB;
		EXPECT_STREQ( error.Get(), c.m_bAccepted ? "" : "Multiply defined variable \"g_x\"" );
	}
}
} // namespace
