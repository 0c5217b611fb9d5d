// The shader-file records: combo counts, strides and ids, look-ups, rules,
// attribute comparisons, compaction of static-combo data, clearing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kfx/kfx_common.h"
#include "platform/testing/plin0_testing.h"
#include "tests/common/kcs_test_data.h"

using kcstest::Combo;
using kcstest::Rule;

namespace
{
// Lets a test write combo values as a braced list, such as { 1, 2, 3 }. Each int is narrowed to
// int16_t, so the numbers passed in must fit that range.
CUtlVector<int16_t> Values( std::initializer_list<int> list )
{
	CUtlVector<int16_t> v;
	for ( int n : list )
		v.AddToTail( int16_t( n ) );
	return v;
}

} // namespace

// Covers the numbering of combos: a stride is the product of the range sizes before it, an id is
// the sum of (value - minimum) * stride, and the count is the product of all range sizes.
TEST( KfxCommon, StridesIdsAndCounts )
{
	KfxProgramData_t program;
	program.m_staticComboArray.AddToTail( Combo( "A", 0, 1 ) );
	program.m_staticComboArray.AddToTail( Combo( "B", 0, 2 ) );
	program.m_staticComboArray.AddToTail( Combo( "C", 0, 3 ) );
	program.m_dynamicComboArray.AddToTail( Combo( "D", 2, 5 ) );
	// The ranges hold 2, 3 and 4 values, so the strides are 1, 2 and 2 * 3 = 6. They are set
	// before any id is asked for, because the expected ids below rest on them.
	SetComboStrides( program.m_staticComboArray );
	SetComboStrides( program.m_dynamicComboArray );
	EXPECT_EQ( program.m_staticComboArray[0].m_nStride, 1u );
	EXPECT_EQ( program.m_staticComboArray[1].m_nStride, 2u );
	EXPECT_EQ( program.m_staticComboArray[2].m_nStride, 6u );
	EXPECT_EQ( GetStaticComboCount( program ), 24u );
	// 1 * 1 + 2 * 2 + 3 * 6 = 23, the highest of the 24 ids, since each value is at its maximum.
	EXPECT_EQ( CalcStaticComboIdFromValues( program, Values( { 1, 2, 3 } ) ), 23u );
	// D runs from 2 to 5, so its minimum is subtracted first: value 2 gives id 0 and value 5 gives
	// id 3.
	EXPECT_EQ( CalcDynamicComboIdFromValues( program, Values( { 2 } ) ), 0u );
	EXPECT_EQ( CalcDynamicComboIdFromValues( program, Values( { 5 } ) ), 3u );

	// With no combos the product is empty and stays 1: a program without dynamic combos still has
	// exactly one variant, id 0.
	KfxProgramData_t none;
	EXPECT_EQ( GetDynamicComboCount( none ), 1u );
	EXPECT_EQ( CalcDynamicComboIdFromValues( none, Values( {} ) ), 0u );

	// Two values for three combos is refused with id 0. That is also a valid id, so the log line
	// is what tells the failure apart, and capture has to be on before the call.
	PlinTest_CaptureLog( true );
	EXPECT_EQ( CalcStaticComboIdFromValues( program, Values( { 1, 2 } ) ), 0u );
	std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	// Stops the test here if nothing was logged, since the next lines index log[0].
	ASSERT_EQ( log.size(), 1u );
	EXPECT_EQ( log[0].channel, "Kfx" );
	EXPECT_EQ( log[0].text, "CalcStaticComboIdFromValues: Input vector has incorrect length\n" );

	uint64_t n = 0;
	EXPECT_TRUE( GetComboCountChecked( program.m_staticComboArray, &n ) );
	EXPECT_EQ( n, 24u );
	// 65536^4 = 2^64 does not fit; an empty range has no combos at all.
	CUtlVector<KfxCombo_t> huge;
	for ( int i = 0; i < 4; ++i )
		huge.AddToTail( Combo( "H", -32768, 32767 ) );
	EXPECT_FALSE( GetComboCountChecked( huge, &n ) );
	// Three ranges of 65536 values give 2^48, which fits in 64 bits again, so the same ranges now
	// pass.
	huge.RemoveMultipleFromTail( 1 );
	EXPECT_TRUE( GetComboCountChecked( huge, &n ) );
	EXPECT_EQ( n, uint64_t( 1 ) << 48 );
	CUtlVector<KfxCombo_t> backwards;
	backwards.AddToTail( Combo( "R", 3, 1 ) );
	EXPECT_FALSE( GetComboCountChecked( backwards, &n ) );
}

TEST( KfxCommon, LookUps )
{
	KfxProgramData_t program;
	program.m_staticComboArray.AddToTail( Combo( "Shadows", 0, 1 ) );
	// The second name differs from the first only in case. The look-up ignores case and takes the
	// first match, so the result is 0 and not 1.
	program.m_staticComboArray.AddToTail( Combo( "shadows", 0, 1 ) );
	EXPECT_EQ( FindStaticComboIndex( program, "SHADOWS" ), 0 );
	EXPECT_EQ( FindStaticComboIndex( program, nullptr ), -1 );
	EXPECT_EQ( FindDynamicComboIndex( program, "Shadows" ), -1 );

	// The arrays run in parallel: position 1 holds id 9 in both id arrays and offset 900. The ids
	// are added in ascending order.
	for ( int64_t id : { 3, 9, 40 } )
	{
		program.m_staticComboIdArray.AddToTail( id );
		program.m_kcsStaticComboIds.AddToTail( uint64_t( id ) );
		program.m_kcsStaticComboOffsets.AddToTail( uint32_t( id * 100 ) );
	}
	// The offsets get one entry more than the ids, so even the last id, 40, has an offset after
	// its own: 4000, then 5000.
	program.m_kcsStaticComboOffsets.AddToTail( 5000 );
	// The result is the position in the id array, not the id itself; an id that is not stored
	// gives -1.
	EXPECT_EQ( FindStaticComboDataIndex( program, 9 ), 1 );
	EXPECT_EQ( FindStaticComboDataIndex( program, 10 ), -1 );
	for ( uint64_t id : { 3u, 9u, 40u } )
	{
		const uint32_t *p = FindKcsStaticComboOffset( program, id );
		ASSERT_NE( p, nullptr );
		EXPECT_EQ( *p, id * 100 );
	}
	// 4 falls in the gap between 3 and 9, and 41 lies past the last id. Neither may yield a
	// neighbour's offset or the extra 5000 at the end.
	EXPECT_EQ( FindKcsStaticComboOffset( program, 4 ), nullptr );
	EXPECT_EQ( FindKcsStaticComboOffset( program, 41 ), nullptr );
}

TEST( KfxCommon, ComboRules )
{
	// In an argument pair the first number picks the value set and the second the index within it,
	// so { 2, 1 } is the second static value. For the child and requires rules the first argument
	// is the one cleared, and the last number is how many of the others must be active: with
	// statics { 1, 1, 0, 0 } only one of three is, so index 0 drops to 0.
	struct Case_t
	{
		const char *pszName;
		KfxComboRule_t rule;
		std::vector<int16_t> statics;
		std::vector<int16_t> expected;
	} cases[] = {
		// ChildOf: the child needs its parent.
		{ "child without parent", Rule( KFX_RULE_CHILD_OF, 2, { { 2, 0 }, { 2, 1 } }, {}, 1 ), { 1, 0 }, { 0, 0 } },
		{ "child with parent", Rule( KFX_RULE_CHILD_OF, 2, { { 2, 0 }, { 2, 1 } }, {}, 1 ), { 1, 1 }, { 1, 1 } },
		{ "requires two of three", Rule( KFX_RULE_REQUIRES_N, 2, { { 2, 0 }, { 2, 1 }, { 2, 2 }, { 2, 3 } }, {}, 2 ), { 1, 1, 0, 0 }, { 0, 1, 0, 0 } },
		// AllowN: only the first N active arguments of the rule's kind stay.
		{ "allow one", Rule( KFX_RULE_ALLOW_N, 2, { { 2, 0 }, { 2, 1 }, { 2, 2 } }, {}, 1 ), { 1, 1, 1 }, { 1, 0, 0 } },
		{ "==N value", Rule( KFX_RULE_ALLOW_N, 2, { { 2, 0 }, { 2, 1 } }, { 2, -1 }, 0 ), { 2, 1 }, { 0, 0 } },
		// Indices past the value arrays are never active and never written.
		{ "index past the values", Rule( KFX_RULE_CHILD_OF, 2, { { 2, 7 }, { 2, 0 } }, {}, 1 ), { 0 }, { 0 } },
		{ "unknown argument type", Rule( KFX_RULE_ALLOW_N, 2, { { 9, 0 } }, {}, 0 ), { 1 }, { 1 } },
	};
	for ( Case_t &c : cases )
	{
		CUtlVector<KfxComboRule_t> rules;
		rules.AddToTail( c.rule );
		CUtlVector<int16_t> values;
		for ( int16_t n : c.statics )
			values.AddToTail( n );
		// Only slot 2 is filled, matching the 2 in the rule arguments. The same table is passed
		// twice, so the outcome is read back from the vector that held the input.
		CUtlVector<int16_t> *sets[4] = { nullptr, nullptr, &values, nullptr };
		ApplyComboRulesToValueSets( rules, sets, sets );
		EXPECT_EQ( std::vector<int16_t>( values.begin(), values.end() ), c.expected ) << c.pszName;
	}

	// Changes propagate over passes: C child of B, B child of A.
	CUtlVector<KfxComboRule_t> chain;
	// The order matters: on the first pass this rule still sees B active and keeps C, then the
	// next rule clears B because A is 0. C can fall only on a further pass, so a single pass would
	// leave { 0, 0, 1 }.
	chain.AddToTail( Rule( KFX_RULE_CHILD_OF, 2, { { 2, 2 }, { 2, 1 } }, {}, 1 ) );
	chain.AddToTail( Rule( KFX_RULE_CHILD_OF, 2, { { 2, 1 }, { 2, 0 } }, {}, 1 ) );
	CUtlVector<int16_t> values = Values( { 0, 1, 1 } );
	CUtlVector<int16_t> *sets[4] = { nullptr, nullptr, &values, nullptr };
	ApplyComboRulesToValueSets( chain, sets, sets );
	EXPECT_EQ( std::vector<int16_t>( values.begin(), values.end() ), ( std::vector<int16_t>{ 0, 0, 0 } ) );
}

TEST( KfxCommon, AttributeComparisons )
{
	KfxShaderAttribute_t a, b;
	a.m_nNameToken = b.m_nNameToken = 7;
	a.SetFloat4( 1, 2, 3, 4 );
	// Both attributes end up as a float of 1, but the leftover components differ: 2, 3, 4 against
	// 5, 6, 7.
	b.SetFloat4( 1, 5, 6, 7 );
	a.SetFloat( 1 );
	b.SetFloat( 1 );
	// Setting one float keeps the further components, and all 16 bytes count.
	EXPECT_EQ( a.GetFloat( 1 ), 2.0f );
	EXPECT_FALSE( AttributesEqual( a, b ) );
	b.SetFloat4( 1, 2, 3, 4 );
	b.SetFloat( 1 );
	EXPECT_TRUE( SameAttribute( a, b ) );

	KfxShaderAttribute_t s1, s2;
	s1.m_nNameToken = s2.m_nNameToken = 9;
	s1.SetTypeAndVariable( KFX_TYPE_SAMPLER2D, 3 );
	s2.SetTypeAndVariable( KFX_TYPE_SAMPLER2D, 4 );
	// Two samplers with the same name token and type but different variables, 3 and 4, do not
	// count as a conflict.
	EXPECT_FALSE( AttributesConflict( s1, s2 ) );

	KfxShaderAttribute_t f, i;
	f.m_nNameToken = i.m_nNameToken = 11;
	f.SetFloat( 1 );
	i.SetInt( 1 );
	// The same name token with two different types is a conflict, even though both values are 1.
	// Once the tokens differ, the types no longer matter.
	EXPECT_TRUE( AttributesConflict( f, i ) );
	i.m_nNameToken = 12;
	EXPECT_FALSE( AttributesConflict( f, i ) );

	// Owned bytes: copies own their own, equality compares them.
	KfxShaderAttribute_t owned;
	// Twenty bytes are more than the 16 of an inline value. The 17 without an initialiser are
	// zero.
	const uint8_t bytes[20] = { 1, 2, 3 };
	owned.SetBytes( KFX_TYPE_FLOAT4, sizeof( bytes ), bytes );
	KfxShaderAttribute_t copy( owned );
	EXPECT_NE( copy.m_pBytes, owned.m_pBytes );
	EXPECT_TRUE( AttributesEqual( copy, owned ) );
	// Changes the very last byte, so the comparison must cover the full length. It also shows that
	// the write does not reach the original's bytes.
	copy.m_pBytes[19] = 1;
	EXPECT_FALSE( AttributesEqual( copy, owned ) );
	// An inline value never compares equal to owned bytes.
	KfxShaderAttribute_t inlineValue;
	// The type is made the same as that of the owned value, so the type alone cannot explain the
	// inequality.
	inlineValue.m_nType = KFX_TYPE_FLOAT4;
	EXPECT_FALSE( AttributesEqual( inlineValue, owned ) );
	// Setting a plain value on an attribute that owned bytes brings its byte count back to 0.
	copy.SetInt( 5 );
	EXPECT_EQ( copy.m_nByteCount, 0u );
}

TEST( KfxCommon, CompactionKeepsCombosWithBindingsOrPrograms )
{
	KfxStaticComboData_t data;
	// Index i is the dynamic combo id in each of these arrays. Combo 1 gets no bindings and
	// program -1, which makes it the one entry that compaction may drop.
	for ( int i = 0; i < 4; ++i )
	{
		KfxVariableBindingList_t &list = data.m_DynamicBindingLists[data.m_DynamicBindingLists.AddToTail()];
		list.m_nFirstPosition = 0;
		list.m_nSecondPosition = uint16_t( i );
		if ( i != 1 )
			list.m_Bindings.AddToTail( { uint16_t( 10 + i ), uint16_t( i ) } );
		data.m_DynamicPairs.AddToTail( { { uint8_t( i ), uint8_t( i ) } } );
		data.m_ProgramIndex.AddToTail( i == 1 ? -1 : i );
		data.m_HullBytes.AddToTail( uint8_t( 0x40 + i ) );
	}
	// Gives combo 3 a second binding, so that one range is longer than 1 and the flat array holds
	// 1 + 1 + 2 = 4 entries.
	data.m_DynamicBindingLists[3].m_Bindings.AddToTail( { 99, 0xFFFF } );
	data.Compact();
	// Maps each remaining slot to its old combo id: slot 1 now holds combo 2. The parallel arrays
	// must shrink in the same order, or slots would mix data of different combos.
	EXPECT_EQ( std::vector<int32_t>( data.m_UsedDynamicCombos.begin(), data.m_UsedDynamicCombos.end() ), ( std::vector<int32_t>{ 0, 2, 3 } ) );
	// The per-combo lists are emptied once their content sits in the flat array, where each range
	// gives a start and a count.
	EXPECT_EQ( data.m_DynamicBindingLists.Count(), 0 );
	ASSERT_EQ( data.m_BindingRanges.Count(), 3 );
	EXPECT_EQ( data.m_BindingRanges[0].m_nStart, 0u );
	EXPECT_EQ( data.m_BindingRanges[1].m_nStart, 1u );
	// Starts are running sums of the counts before them: 0, 1, 2. Combo 3 covers flat entries 2
	// and 3, the last being variable 99.
	EXPECT_EQ( data.m_BindingRanges[2].m_nStart, 2u );
	EXPECT_EQ( data.m_BindingRanges[2].m_nCount, 2u );
	EXPECT_EQ( data.m_BindingRanges[2].m_nSecondPosition, 3 );
	ASSERT_EQ( data.m_FlatBindings.Count(), 4 );
	EXPECT_EQ( data.m_FlatBindings[3].m_nVariable, 99 );
	EXPECT_EQ( std::vector<int32_t>( data.m_ProgramIndex.begin(), data.m_ProgramIndex.end() ), ( std::vector<int32_t>{ 0, 2, 3 } ) );
	EXPECT_EQ( std::vector<uint8_t>( data.m_HullBytes.begin(), data.m_HullBytes.end() ), ( std::vector<uint8_t>{ 0x40, 0x42, 0x43 } ) );
	EXPECT_EQ( data.m_DynamicPairs[1].m_n[0], 2 );

	// All stay: arrays keep their ids, an empty list gets the empty range.
	KfxStaticComboData_t all;
	for ( int i = 0; i < 2; ++i )
	{
		all.m_DynamicBindingLists.AddToTail();
		// Combo 0 has no bindings, but its program index 0 is enough to keep it.
		all.m_ProgramIndex.AddToTail( i );
	}
	all.m_DynamicBindingLists[1].m_Bindings.AddToTail( { 1, 2 } );
	all.Compact();
	// When nothing is dropped the map stays empty, and slot and combo id are the same number. A
	// count of 0 here does not mean that no combos are used.
	EXPECT_EQ( all.m_UsedDynamicCombos.Count(), 0 );
	ASSERT_EQ( all.m_BindingRanges.Count(), 2 );
	EXPECT_EQ( all.m_BindingRanges[0].m_nStart, KFX_EMPTY_BINDING_RANGE );
	// The empty range takes no room in the flat array, so the next list starts at 0.
	EXPECT_EQ( all.m_BindingRanges[1].m_nStart, 0u );
	// A second compaction changes nothing.
	all.Compact();
	EXPECT_EQ( all.m_BindingRanges.Count(), 2 );
}

TEST( KfxCommon, ConstantBuffersAndOrdering )
{
	KfxProgramData_t program;
	KfxExtConstantBufferDescription_t d{};
	strcpy( d.m_szName, "PerView" );
	d.m_Members.AddToTail( { "g_vEye", { 1, 2, 3, 4 } } );
	EXPECT_EQ( FindOrAddExtConstantBufferDescription( program, d ), 0 );
	EXPECT_EQ( FindOrAddExtConstantBufferDescription( program, d ), 0 );
	// A change in one member value is enough to make a new description, while the identical one
	// above was found again at index 0.
	d.m_Members[0].m_nValues[3] = 5;
	EXPECT_EQ( FindOrAddExtConstantBufferDescription( program, d ), 1 );
	// Only the case of the name changes here, and a third entry appears: unlike the combo
	// look-ups, this comparison is case-sensitive.
	strcpy( d.m_szName, "perview" );
	EXPECT_EQ( FindOrAddExtConstantBufferDescription( program, d ), 2 );

	uint8_t a[16] = {}, b[16] = {};
	// Byte by byte, a would be the larger key, as 2 is above 0. Compared as words, 2 is less than
	// 0x01000000, so a comes first.
	a[0] = 2;
	b[3] = 1;   // memory order of 32-bit words: b's first word is 0x01000000
	EXPECT_TRUE( Md5KeyLess( a, b ) );
	EXPECT_FALSE( Md5KeyLess( b, a ) );
	EXPECT_FALSE( Md5KeyLess( a, a ) );

	VsInputSignatureElement_t e1{}, e2{};
	strcpy( e1.m_pName, "pos" );
	strcpy( e2.m_pName, "pos" );
	strcpy( e1.m_pSemantic, "POSITION" );
	// Semantics that differ only in case count as equal. The semantic index does not get such
	// leeway: 0 against 1 breaks equality and puts e1 first.
	strcpy( e2.m_pSemantic, "position" );
	EXPECT_TRUE( VsInputElementsEqual( e1, e2 ) );
	e2.m_nD3DSemanticIndex = 1;
	EXPECT_FALSE( VsInputElementsEqual( e1, e2 ) );
	EXPECT_TRUE( VsInputElementLess( e1, e2 ) );

	CUtlHeapString s;
	MakeStringAfterFirstChar( s, "$name" );
	EXPECT_STREQ( s.Get(), "name" );
}

TEST( KfxCommon, ResetClearsEverything )
{
	KfxShaderFileData_t data;
	EXPECT_TRUE( KfxVariableSourceTableOk() );
	// 11 is also what FindCompileTarget returns for an unknown name, so a fresh record starts with
	// no valid target.
	EXPECT_EQ( data.m_nCompileTarget, 11 );
	strcpy( data.m_szShaderName, "water.kfx" );
	data.m_nVersion = 3;
	data.m_Modes.AddToTail();
	data.m_Description.Set( "text" );
	data.m_bProgramPresent[2] = true;
	data.m_nCounter = 5;
	KfxProgramData_t &ps = data.m_Programs[2];
	ps.m_staticComboArray.AddToTail( Combo( "A", 0, 1 ) );
	ps.m_staticComboArray[0].m_OptionNames.AddToTail( CUtlHeapString( "on" ) );
	ps.m_staticComboIdArray.AddToTail( 1 );
	KfxStaticComboData_t &entry = ps.m_staticComboDataArray[ps.m_staticComboDataArray.AddToTail()];
	entry.m_Attributes.AddToTail();
	// A reference count above zero does not hold the entry back: the reset still removes it.
	entry.m_nReferenceCount = 2;
	ResetShaderFileData( data );
	EXPECT_EQ( data.m_szShaderName[0], 0 );
	EXPECT_EQ( data.m_nVersion, 0 );
	EXPECT_EQ( data.m_Modes.Count(), 0 );
	EXPECT_STREQ( data.m_Description.Get(), "" );
	EXPECT_FALSE( data.m_bProgramPresent[2] );
	EXPECT_EQ( data.m_nCounter.load(), 0 );
	EXPECT_EQ( ps.m_staticComboArray.Count(), 0 );
	EXPECT_EQ( ps.m_staticComboDataArray.Count(), 0 );
	EXPECT_EQ( ps.m_staticComboIdArray.Count(), 0 );

	// Static-combo data entries never move as the array grows.
	CKfxStaticComboDataArray array;
	// This address is kept across 600 more additions. Storage that reallocates on growth would
	// move the first entry and leave such pointers dangling.
	KfxStaticComboData_t *pFirst = &array[array.AddToTail()];
	for ( int i = 0; i < 600; ++i )
		array.AddToTail();
	EXPECT_EQ( &array[0], pFirst );
	EXPECT_EQ( array.Count(), 601 );
	// A newly added entry starts out flagged as free.
	EXPECT_TRUE( ( array[600].m_nValueAndFlags & KFX_STATIC_COMBO_FREE ) != 0 );
}
