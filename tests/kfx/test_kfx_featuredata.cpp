// Feature data built for every valid feature combo, checked against a direct build
// that enumerates each program's raw static combo values; records shared by equal
// bytes; the failures (attribute conflicts, static combos the compiled data lacks)
// answered with false and a message, never an exit.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kfx/kfx_compile_helpers.h"
#include "kfx/kfx_compiletarget.h"
#include "kfx/kfx_kcs.h"
#include "kfx_source_fixture.h"
#include "plin1/murmurhash2.h"
#include "tests/common/kcs_test_data.h"

namespace
{
using kcstest::Rule;

// A combo with nFeature >= 0 is tied to that feature: source index 0 plus the feature's index is
// the pair DirectDescription tests before it holds the combo to a feature value. With -1 the
// source index is 2 and the combo is free, which also serves for the feature combos themselves.
KfxCombo_t Bound( const char *pszName, int nMin, int nMax, int nFeature )
{
	KfxCombo_t c = kcstest::Combo( pszName, nMin, nMax );
	c.m_nSourceIndex = nFeature >= 0 ? 0 : 2;
	c.m_nFeatureIndex = int16_t( nFeature );
	return c;
}

// Two calls with the same name give descriptions with the same contents, which the test of
// g_vCommon relies on: the vertex and pixel programs each make their own copy and the build must
// store one.
KfxVariableDescription_t Var( const char *pszName )
{
	KfxVariableDescription_t v = kcstest::Variable( pszName, KFX_SOURCE_SET_BY_ARTIST );
	v.m_nProcessorCount = 0;
	v.m_nProcessors[0] = -1;
	return v;
}

// Makes an integer attribute, the one kind AttributeText can read back.
KfxShaderAttribute_t IntAttribute( const char *pszName, int n )
{
	KfxShaderAttribute_t a;
	snprintf( a.m_szName, sizeof( a.m_szName ), "%s", pszName );
	// The token is built from the first letter and the length alone: "Shared" gives 83 * 977 + 6 =
	// 81097 and "VsLevel" gives 86 * 977 + 7 = 84029. A new attribute name with the same first
	// letter and length as an existing one would get the same token.
	a.m_nNameToken = uint32_t( pszName[0] ) * 977u + uint32_t( strlen( pszName ) );
	a.SetInt( n );
	return a;
}

// Builds one vertex input list, with each name serving as name, semantic and D3D semantic alike.
VsInputSignature_t Signature( std::initializer_list<const char *> names )
{
	VsInputSignature_t s;
	for ( const char *psz : names )
	{
		// The braces zero the whole element. snprintf writes no further than the terminator, so
		// without them the rest of each 64-byte array would hold stray bytes and equal lists could
		// differ when compared or hashed as bytes.
		VsInputSignatureElement_t e{};
		snprintf( e.m_pName, 64, "%s", psz );
		snprintf( e.m_pSemantic, 64, "%s", psz );
		snprintf( e.m_pD3DSemanticName, 64, "%s", psz );
		s.m_elems.AddToTail( e );
	}
	return s;
}

// Returns the index of the first variable with this name, or -1 when the program has none.
int FindVariable( const KfxProgramData_t &p, const char *pszName )
{
	for ( int i = 0; i < p.m_variableDescriptionArray.Count(); ++i )
		if ( strcmp( p.m_variableDescriptionArray[i].m_szName, pszName ) == 0 )
			return i;
	return -1;
}

// Features F_A (0..1) and F_B (0..2) with Requires1( F_A, F_B ). The vertex program
// has S_A bound to F_A and a free S_X; the pixel program S_B bound to F_B (0..1, so
// F_B = 2 is clamped) and a free S_Y with ChildOf( S_Y, S_B ). Each compiled static
// combo binds a variable per combo that is on, shares g_vCommon and the attribute
// Shared, and the vertex program's use vertex inputs by its combos.
struct FeatureShader_t
{
	KfxShaderFileData_t data;

	FeatureShader_t()
	{
		// Program 0 holds the features, program 1 is the vertex program and program 2 the pixel
		// program.
		data.m_nCompileTarget = KFX_TARGET_PC_SM_3_0_GL;
		KfxProgramData_t &features = data.m_Programs[0];
		features.m_staticComboArray.AddToTail( Bound( "F_A", 0, 1, -1 ) );
		features.m_staticComboArray.AddToTail( Bound( "F_B", 0, 2, -1 ) );
		// The strides depend on the ranges of the combos already added, so this follows the last
		// AddToTail. F_A has two values, so a feature combo id is F_A + 2 * F_B and runs from 0 to
		// 5.
		SetComboStrides( features.m_staticComboArray );
		// Each pair in a rule is a value set and an index in it. Set 1 holds the feature values
		// and set 2 the program's own static combo values, the same numbering DirectDescription
		// uses for its sets array.
		features.m_staticComboRuleArray.AddToTail( Rule( KFX_RULE_REQUIRES_N, 1, { { 1, 0 }, { 1, 1 } }, {}, 1 ) );

		KfxProgramData_t &vs = data.m_Programs[1];
		vs.m_staticComboArray.AddToTail( Bound( "S_A", 0, 1, 0 ) );
		vs.m_staticComboArray.AddToTail( Bound( "S_X", 0, 1, -1 ) );
		SetComboStrides( vs.m_staticComboArray );
		for ( const char *psz : { "g_vCommon", "g_vA", "g_vX" } )
			vs.m_variableDescriptionArray.AddToTail( Var( psz ) );
		vs.m_vsInputSignatureArray.AddToTail( Signature( { "POSITION" } ) );
		vs.m_vsInputSignatureArray.AddToTail( Signature( { "POSITION", "NORMAL" } ) );
		vs.m_vsInputSignatureArray.AddToTail( Signature( { "TEXCOORD" } ) );
		for ( int id = 0; id < 4; ++id )
		{
			// The inverse of the strides: id = S_A + 2 * S_X, so id 2 means S_A off and S_X on.
			const int a = id & 1, x = id >> 1;
			KfxStaticComboData_t &d = AddEntry( vs, id );
			Bind( d, 0 );
			if ( a )
				Bind( d, 1 );
			if ( x )
				Bind( d, 2 );
			// Two input signature slots per static combo: the first follows S_A, the second names
			// TEXCOORD or is -1 for no signature. Id 3 thus has signatures 1 and 2, which together
			// need POSITION, NORMAL and TEXCOORD.
			d.m_InputSignatures.AddToTail( a ? 1 : 0 );
			d.m_InputSignatures.AddToTail( x ? 2 : -1 );
			d.m_Attributes.AddToTail( IntAttribute( "Shared", 1 ) );
			// VsLevel follows S_A, which is bound to F_A, so within one feature combo its value
			// agrees. If S_A were free, both levels would meet in one feature combo and conflict.
			d.m_Attributes.AddToTail( IntAttribute( "VsLevel", a ) );
		}

		KfxProgramData_t &ps = data.m_Programs[2];
		ps.m_staticComboArray.AddToTail( Bound( "S_B", 0, 1, 1 ) );
		ps.m_staticComboArray.AddToTail( Bound( "S_Y", 0, 1, -1 ) );
		SetComboStrides( ps.m_staticComboArray );
		// S_Y is the child and S_B the parent: with S_B off, S_Y is cleared, so raw values (0,1)
		// end up as static combo 0 and id 2 is not reached through the rules, although it has
		// compiled data below.
		ps.m_staticComboRuleArray.AddToTail( Rule( KFX_RULE_CHILD_OF, 2, { { 2, 1 }, { 2, 0 } }, {}, 1 ) );
		// g_vCommon is at index 2 here but at index 0 in the vertex program, so a build that
		// matched variables by index instead of by contents would merge the wrong ones.
		for ( const char *psz : { "g_vB", "g_vY", "g_vCommon" } )
			ps.m_variableDescriptionArray.AddToTail( Var( psz ) );
		for ( int id = 0; id < 4; ++id )
		{
			const int b = id & 1, y = id >> 1;
			KfxStaticComboData_t &d = AddEntry( ps, id );
			Bind( d, 2 );
			if ( b )
				Bind( d, 0 );
			if ( y )
				Bind( d, 1 );
			d.m_Attributes.AddToTail( IntAttribute( "Shared", 1 ) );
		}
	}

	// Appends a static combo's data and its id together, since the two arrays are parallel and are
	// matched by position. Use the returned reference before the next call, because growing the
	// array may move its elements.
	static KfxStaticComboData_t &AddEntry( KfxProgramData_t &p, int64_t id )
	{
		KfxStaticComboData_t &d = p.m_staticComboDataArray[p.m_staticComboDataArray.AddToTail()];
		d.m_nValueAndFlags = KFX_STATIC_COMBO_READY;
		p.m_staticComboIdArray.AddToTail( id );
		return d;
	}
	// The register is the variable index plus 3 and so never 0 here. RecordDescription expects 0
	// in the stored records, which shows that the build resets the register instead of copying it.
	static void Bind( KfxStaticComboData_t &d, int nVar ) { d.m_BindingList.m_Bindings.AddToTail( { uint16_t( nVar ), uint16_t( nVar + 3 ) } ); }
};

// What a feature combo's data says, as names: "var:", "attr:" and "in:" entries.
typedef std::set<std::string> Description_t;

// Reads the first four bytes as an integer whatever the attribute's type, so it suits attributes
// made with SetInt. The value is part of the text, so two attributes of one name with different
// values stay two entries.
std::string AttributeText( const KfxShaderAttribute_t &a )
{
	int32_t n = 0;
	memcpy( &n, a.Bytes(), 4 );
	return std::string( "attr:" ) + a.m_szName + "=" + std::to_string( n );
}

// The direct build: every raw value combination of every program, kept when its
// feature-bound combos hold the (clamped) feature values, mapped through the rules.
Description_t DirectDescription( const KfxShaderFileData_t &data, const std::vector<int16_t> &featureValues )
{
	Description_t out;
	for ( int p = 1; p < KFX_PROGRAMS; ++p )
	{
		const KfxProgramData_t &program = data.m_Programs[p];
		if ( !CompileTargetHasProgram( p, data.m_nCompileTarget ) || program.m_staticComboDataArray.Count() == 0 )
			continue;
		const CUtlVector<KfxCombo_t> &combos = program.m_staticComboArray;
		// A set, because several raw combinations can map to one static combo id once the rules
		// have run.
		std::set<int64_t> ids;
		const uint64_t nRaw = GetStaticComboCount( program );
		for ( uint64_t r = 0; r < nRaw; ++r )
		{
			CUtlVector<int16_t> values;
			// Mixed-radix decoding with the first combo running fastest: for two combos of range
			// 0..1, r = 2 gives 2 % 2 = 0 for the first and 1 for the second.
			uint64_t rest = r;
			bool bKept = true;
			for ( const KfxCombo_t &c : combos )
			{
				const int nRange = c.m_nMax - c.m_nMin + 1;
				const int v = c.m_nMin + int( rest % uint64_t( nRange ) );
				rest /= uint64_t( nRange );
				values.AddToTail( int16_t( v ) );
				// The test uses the raw value, before the rules change anything. F_B = 2 is
				// clamped to 1 for S_B, so it keeps the same combinations as F_B = 1. With
				// featureValues empty no combo may have a feature index, or this would read past
				// the end.
				if ( c.m_nSourceIndex == 0 && c.m_nFeatureIndex >= 0 )
					bKept = bKept && v == std::clamp<int>( featureValues[size_t( c.m_nFeatureIndex )], c.m_nMin, c.m_nMax );
			}
			if ( !bKept )
				continue;
			// Copied afresh for each raw combination, so that nothing the rules write to the
			// feature values carries over to the next one.
			CUtlVector<int16_t> features;
			for ( int16_t f : featureValues )
				features.AddToTail( f );
			CUtlVector<int16_t> *const sets[4] = { nullptr, &features, &values, nullptr };
			// The same sets are input and output, so the values are adjusted in place and the id
			// below is that of the adjusted combination.
			ApplyComboRulesToValueSets( program.m_staticComboRuleArray, sets, sets );
			ids.insert( int64_t( CalcStaticComboIdFromValues( program, values ) ) );
		}
		for ( int64_t id : ids )
		{
			// Every id reached through the rules must have compiled data. A missing one is
			// reported as a test failure and skipped, so that the index is not used.
			const int j = FindStaticComboDataIndex( program, id );
			EXPECT_GE( j, 0 ) << "program " << p << " id " << id;
			if ( j < 0 )
				continue;
			const KfxStaticComboData_t &d = program.m_staticComboDataArray[j];
			for ( const KfxVariableBinding_t &b : d.m_BindingList.m_Bindings )
				out.insert( std::string( "var:" ) + program.m_variableDescriptionArray[b.m_nVariable].m_szName );
			for ( const KfxShaderAttribute_t &a : d.m_Attributes )
				out.insert( AttributeText( a ) );
			for ( int32_t s : d.m_InputSignatures )
			{
				// A slot of -1 means no signature and must not be used as an index.
				if ( s < 0 )
					continue;
				for ( const VsInputSignatureElement_t &e : program.m_vsInputSignatureArray[s].m_elems )
					out.insert( std::string( "in:" ) + e.m_pName );
			}
		}
	}
	return out;
}

// A stored record read back, in the same terms.
Description_t RecordDescription( const KfxShaderFileData_t &data, const CUtlBuffer &out, uint32_t nOffset )
{
	// The view starts at the record but runs to the end of everything written, not to the end of
	// this record, so the parser must find the record's end itself.
	CUtlBuffer view( static_cast<const uint8_t *>( out.Base() ) + nOffset, out.TellPut() - int( nOffset ), CUtlBuffer::READ_ONLY );
	KfxStaticComboData_t record;
	const KfxProgramData_t &features = data.m_Programs[0];
	EXPECT_TRUE( UnserializeStaticComboData( record, view, features, 0, 0, nullptr, nullptr, false ) );
	Description_t d;
	for ( const KfxVariableBinding_t &b : record.m_BindingList.m_Bindings )
	{
		EXPECT_EQ( b.m_nRegister, 0 );
		d.insert( std::string( "var:" ) + features.m_variableDescriptionArray[b.m_nVariable].m_szName );
	}
	for ( const KfxShaderAttribute_t &a : record.m_Attributes )
		d.insert( AttributeText( a ) );
	// The build merges the input signatures of all vertex static combos of a feature combo into
	// one list, so a record names one signature, or none without vertex inputs.
	EXPECT_LE( record.m_InputSignatures.Count(), 1 );
	for ( int32_t s : record.m_InputSignatures )
		for ( const VsInputSignatureElement_t &e : features.m_vsInputSignatureArray[s].m_elems )
			d.insert( std::string( "in:" ) + e.m_pName );
	return d;
}

// Splits a feature combo id into its values: id 5 gives F_A = 1 and F_B = 2, as 1 + 2 * 2 = 5.
std::vector<int16_t> Decode( const KfxShaderFileData_t &data, int64_t id )
{
	CUtlVector<int16_t> values;
	// The vector gets one slot per feature combo before the decoder is called with it.
	for ( int i = 0; i < data.m_Programs[0].m_staticComboArray.Count(); ++i )
		values.AddToTail( 0 );
	KfxDecodeFeatureComboId( uint64_t( id ), data.m_Programs[0].m_staticComboArray, values );
	return std::vector<int16_t>( values.begin(), values.end() );
}

TEST( KfxFeatureData, MatchesADirectBuildOfEveryFeatureCombo )
{
	FeatureShader_t shader;
	KfxShaderFileData_t &data = shader.data;
	CUtlBuffer out( 0, 0, 0 );
	out.PutInt( 0x5EED );   // the output is appended to
	CUtlVector<uint32_t> offsets;
	ASSERT_TRUE( KfxBuildFeatureData( data, out, offsets ) );
	const KfxProgramData_t &features = data.m_Programs[0];
	// Feature combo 1 (F_A on, F_B off) breaks Requires1( F_A, F_B ): skipped, not renumbered.
	EXPECT_EQ( std::vector<int64_t>( features.m_staticComboIdArray.begin(), features.m_staticComboIdArray.end() ),
		( std::vector<int64_t>{ 0, 2, 3, 4, 5 } ) );
	// Parallel to the id array: entry i is the index in offsets of the record for feature combo i.
	// The records themselves go to the output buffer, so the data array stays empty.
	ASSERT_EQ( features.m_staticComboDataIndexArray.Count(), 5 );
	EXPECT_EQ( features.m_staticComboDataArray.Count(), 0 );
	// Offsets count from the start of the buffer, not of this build's output: the PutInt above
	// takes the first four bytes.
	EXPECT_EQ( offsets[0], 4u );
	std::set<int> used;
	for ( int i = 0; i < features.m_staticComboIdArray.Count(); ++i )
	{
		const int64_t id = features.m_staticComboIdArray[i];
		const int r = features.m_staticComboDataIndexArray[i];
		ASSERT_GE( r, 0 );
		ASSERT_LT( r, offsets.Count() );
		used.insert( r );
		EXPECT_EQ( RecordDescription( data, out, offsets[r] ), DirectDescription( data, Decode( data, id ) ) ) << "feature combo " << id;
	}
	// F_B = 1 and F_B = 2 reach the same pixel static combos (S_B is clamped): 2 and 4, 3 and 5 share.
	EXPECT_EQ( features.m_staticComboDataIndexArray[1], features.m_staticComboDataIndexArray[3] );
	// Positions, not ids: the list is 0, 2, 3, 4, 5, so positions 1 and 3 are feature combos 2 and
	// 4, and positions 2 and 4 are feature combos 3 and 5. That leaves three distinct records for
	// five combos.
	EXPECT_EQ( features.m_staticComboDataIndexArray[2], features.m_staticComboDataIndexArray[4] );
	EXPECT_EQ( offsets.Count(), 3 ) << "one offset per distinct record";
	// Every stored record is used by some feature combo, so none was written and then left without
	// a reference.
	EXPECT_EQ( int( used.size() ), offsets.Count() );
	// The same variable of both programs is stored once in the features program.
	int nCommon = 0;
	for ( const KfxVariableDescription_t &v : features.m_variableDescriptionArray )
		nCommon += strcmp( v.m_szName, "g_vCommon" ) == 0 ? 1 : 0;
	EXPECT_EQ( nCommon, 1 );
	EXPECT_GE( FindVariable( features, "g_vY" ), 0 );

	// A second build adds nothing to the features program's tables and writes the same bytes.
	const int nVariables = features.m_variableDescriptionArray.Count();
	const int nSignatures = features.m_vsInputSignatureArray.Count();
	CUtlBuffer again( 0, 0, 0 );
	CUtlVector<uint32_t> againOffsets;
	// The last argument turns off the comparison of bytes behind equal hashes.
	ASSERT_TRUE( KfxBuildFeatureData( data, again, againOffsets, false ) );
	EXPECT_EQ( features.m_variableDescriptionArray.Count(), nVariables );
	EXPECT_EQ( features.m_vsInputSignatureArray.Count(), nSignatures );
	// This buffer has no leading integer, so it is four bytes shorter and is compared with the
	// first output from byte 4 on.
	ASSERT_EQ( again.TellPut() + 4, out.TellPut() ) << "hash-only dedupe gives the same output when nothing collides";
	EXPECT_EQ( memcmp( again.Base(), static_cast<const uint8_t *>( out.Base() ) + 4, size_t( again.TellPut() ) ), 0 );
}

TEST( KfxFeatureData, IsWrittenAndReadBackThroughTheFeaturesFile )
{
	FeatureShader_t shader;
	KfxShaderFileData_t &data = shader.data;
	CUtlBuffer featureData( 0, 0, 0 );
	CUtlVector<uint32_t> offsets;
	ASSERT_TRUE( KfxBuildFeatureData( data, featureData, offsets ) );
	CUtlBuffer file( 0, 0, 0 );
	// The order is the file's layout: header, then the features fields, then the program section,
	// which takes the built records and their offsets from the last two arguments.
	SerializeKCSHeader( file );
	SerializeKCSFeaturesFields( data, file );
	ASSERT_TRUE( SerializeProgramSection( data.m_Programs[0], file, nullptr, 0, &featureData, &offsets ) );
	KfxShaderFileData_t read;
	ASSERT_TRUE( kcstest::ReadFile( read, 0, file, nullptr, nullptr ) );
	const KfxProgramData_t &features = read.m_Programs[0];
	ASSERT_EQ( features.m_staticComboIdArray.Count(), 5 );
	for ( int i = 0; i < 5; ++i )
	{
		const int64_t id = features.m_staticComboIdArray[i];
		Description_t d;
		// Indexed by the position of the id, unlike after a build: reading the file yields a data
		// entry for each feature combo, even where combos share a stored record.
		const KfxStaticComboData_t &record = features.m_staticComboDataArray[i];
		for ( const KfxVariableBinding_t &b : record.m_BindingList.m_Bindings )
			d.insert( std::string( "var:" ) + features.m_variableDescriptionArray[b.m_nVariable].m_szName );
		for ( const KfxShaderAttribute_t &a : record.m_Attributes )
			d.insert( AttributeText( a ) );
		for ( int32_t s : record.m_InputSignatures )
			for ( const VsInputSignatureElement_t &e : features.m_vsInputSignatureArray[s].m_elems )
				d.insert( std::string( "in:" ) + e.m_pName );
		// The names come from the tables read from the file and the expectation from the shader in
		// memory, so a wrong index on either side of the round trip shows up here.
		EXPECT_EQ( d, DirectDescription( shader.data, Decode( shader.data, id ) ) ) << id;
	}
}

TEST( KfxFeatureData, WithoutFeaturesOneComboMergesEverything )
{
	FeatureShader_t shader;
	KfxShaderFileData_t &data = shader.data;
	data.m_Programs[0].m_staticComboArray.RemoveAll();
	data.m_Programs[0].m_staticComboRuleArray.RemoveAll();
	// The combos must be unbound along with removing the features, since a feature index left
	// behind would point into an empty list. All are then free, and the one feature combo reaches
	// vertex ids 0 to 3 and pixel ids 0, 1 and 3.
	for ( int p = 1; p <= 2; ++p )
		for ( KfxCombo_t &c : data.m_Programs[p].m_staticComboArray )
			c.m_nFeatureIndex = -1;
	// Every vertex static combo now meets in one feature combo: their levels would conflict.
	for ( int j = 0; j < data.m_Programs[1].m_staticComboDataArray.Count(); ++j )
		data.m_Programs[1].m_staticComboDataArray[j].m_Attributes.Remove( 1 );
	CUtlBuffer out( 0, 0, 0 );
	CUtlVector<uint32_t> offsets;
	ASSERT_TRUE( KfxBuildFeatureData( data, out, offsets ) );
	ASSERT_EQ( data.m_Programs[0].m_staticComboIdArray.Count(), 1 );
	EXPECT_EQ( data.m_Programs[0].m_staticComboIdArray[0], 0 );
	ASSERT_EQ( offsets.Count(), 1 );
	const Description_t d = RecordDescription( data, out, offsets[0] );
	// The empty list stands for no feature values at all.
	EXPECT_EQ( d, DirectDescription( data, {} ) );
	for ( const char *psz : { "var:g_vA", "var:g_vX", "var:g_vB", "var:g_vY", "in:NORMAL", "in:TEXCOORD", "attr:Shared=1" } )
		EXPECT_EQ( d.count( psz ), 1u ) << psz;

	// A program the target does not name contributes nothing; without a vertex program no input signature.
	data.m_nCompileTarget = KFX_TARGET_PC_SM_3_0_GL;
	// A program without compiled static combos is passed over, both by the build and by
	// DirectDescription, even though its combos and variables are still declared.
	data.m_Programs[1].m_staticComboDataArray.Purge();
	data.m_Programs[1].m_staticComboIdArray.RemoveAll();
	CUtlBuffer pixelOnly( 0, 0, 0 );
	CUtlVector<uint32_t> pixelOffsets;
	ASSERT_TRUE( KfxBuildFeatureData( data, pixelOnly, pixelOffsets ) );
	const Description_t p = RecordDescription( data, pixelOnly, pixelOffsets[0] );
	// This looks at what the record binds, not at the features program's variable table, which the
	// first build already filled.
	EXPECT_EQ( p.count( "var:g_vA" ), 0u );
	EXPECT_EQ( p.count( "in:POSITION" ), 0u );
}

TEST( KfxFeatureData, ConflictingAttributeFailsTheBuild )
{
	FeatureShader_t shader;
	KfxShaderFileData_t &data = shader.data;
	// The pixel program says Shared = 2 for its static combo 1 (S_B on).
	data.m_Programs[2].m_staticComboDataArray[1].m_Attributes[0].SetInt( 2 );
	CUtlBuffer out( 0, 0, 0 );
	CUtlVector<uint32_t> offsets;
	bool bOk = true;
	// Feature combo 0 has S_B off and reaches pixel combo 0 alone, where Shared is 1 as in the
	// vertex program. Feature combo 2 is next and turns S_B on, so it meets Shared = 1 and Shared
	// = 2 and the build stops there.
	const std::string errors = KfxErrorsOf( [&] { bOk = KfxBuildFeatureData( data, out, offsets ); } );
	EXPECT_FALSE( bOk );
	EXPECT_EQ( errors, "Shader attribute \"Shared\" has inconsistent value or type across multiple shaders of a feature combo!\n" );
	const KfxProgramData_t &features = data.m_Programs[0];
	EXPECT_EQ( features.m_staticComboIdArray.Count(), 5 ) << "the list of valid feature combos is whole";
	EXPECT_EQ( offsets.Count(), 1 ) << "feature combo 0 was stored before feature combo 2 failed";
	EXPECT_EQ( features.m_staticComboDataIndexArray[0], 0 );
	// Position 1 is feature combo 2, the one that failed.
	EXPECT_EQ( features.m_staticComboDataIndexArray[1], -1 ) << "unset indices are -1";
}

TEST( KfxFeatureData, StaticComboMissingFromTheCompiledDataFailsWithoutEndingTheProcess )
{
	FeatureShader_t shader;
	KfxShaderFileData_t &data = shader.data;
	// Feature combo 2 sets S_B to 1, and the free S_Y then gives 1 + 2 * 1 = 3, an id the lookup
	// no longer finds.
	data.m_Programs[2].m_staticComboIdArray[3] = 99;   // id 3 (S_B and S_Y on) is reachable
	CUtlBuffer out( 0, 0, 0 );
	CUtlVector<uint32_t> offsets;
	PlinTest_CaptureLog( true );
	EXPECT_FALSE( KfxBuildFeatureData( data, out, offsets ) );
	bool bLogged = false;
	for ( const PlinTestLogLine_t &line : PlinTest_TakeLog() )
		bLogged = bLogged || line.text.find( "Programmer Error! Static combo ID not found in map!" ) != std::string::npos;
	PlinTest_CaptureLog( false );
	EXPECT_TRUE( bLogged );
}

// The iterator returns each id once, in the order of the first raw combination.
TEST( KfxFeatureData, IteratorReturnsDistinctIdsInFirstSeenOrder )
{
	FeatureShader_t shader;
	CUtlVector<int16_t> features;
	features.AddToTail( 0 );
	features.AddToTail( 0 );
	// Program 2 is the pixel program, with both feature values at 0.
	KfxStaticComboIterator it( shader.data, 2, features );
	CUtlVector<int16_t> start;
	start.AddToTail( 0 );
	start.AddToTail( 0 );
	// One flag per static combo: true holds it at its start value, false lets it run through its
	// range. The iterator does not apply the feature binding itself: S_B is bound to F_B = 0, yet
	// left unfixed it still takes the value 1, so a caller has to fix bound combos.
	CUtlVector<bool> fixed;
	fixed.AddToTail( false );
	fixed.AddToTail( false );
	it.Begin( start, fixed );
	// Begin already stands on the first combination, so its id comes from CurrentId and Next moves
	// on from there. Ids are not negative, which leaves -1 free to mark the end.
	std::vector<int64_t> ids{ it.CurrentId() };
	for ( int64_t id = it.Next(); id != -1; id = it.Next() )
		ids.push_back( id );
	// Raw (b, y): (0,0) 0, (1,0) 1, (0,1) cleared to 0, (1,1) 3.
	EXPECT_EQ( ids, ( std::vector<int64_t>{ 0, 1, 3 } ) );
	EXPECT_EQ( it.Next(), -1 );
	fixed[0] = fixed[1] = true;
	start[0] = 1;
	// Begin can be called again on a used iterator and starts over. Values (1,0) give id 1.
	it.Begin( start, fixed );
	EXPECT_EQ( it.CurrentId(), 1 );
	EXPECT_EQ( it.Next(), -1 ) << "nothing is free";
}
} // namespace

namespace
{
// Two one-element vertex input lists whose 32-bit hashes are equal (found by a
// birthday search over names v0, v1, ...): with the bytes compared they stay two
// lists; taken as equal by hash, the second feature combo would get the first's input.
TEST( KfxFeatureData, EqualHashesOfDifferentInputListsAreNotMerged )
{
	KfxShaderFileData_t data;
	data.m_nCompileTarget = KFX_TARGET_PC_SM_3_0_GL;
	data.m_Programs[0].m_staticComboArray.AddToTail( Bound( "F", 0, 1, -1 ) );
	SetComboStrides( data.m_Programs[0].m_staticComboArray );
	KfxProgramData_t &vs = data.m_Programs[1];
	// S follows F, so feature combo 0 reaches the first input list alone and feature combo 1 the
	// second.
	vs.m_staticComboArray.AddToTail( Bound( "S", 0, 1, 0 ) );
	SetComboStrides( vs.m_staticComboArray );
	for ( const char *psz : { "v8343", "v155137" } )
	{
		VsInputSignature_t s;
		// Zeroed because the whole element is hashed below, including the bytes after each
		// terminator.
		VsInputSignatureElement_t e{};
		snprintf( e.m_pName, 64, "%s", psz );
		snprintf( e.m_pSemantic, 64, "POSITION" );
		snprintf( e.m_pD3DSemanticName, 64, "POSITION" );
		s.m_elems.AddToTail( e );
		vs.m_vsInputSignatureArray.AddToTail( s );
	}
	// Checks the premise of the test. The collision depends on the seed and on every byte of the
	// element, so a change to the element's layout calls for a new pair of names; without this
	// check the test would then pass the first half and prove nothing.
	ASSERT_EQ( MurmurHash2( vs.m_vsInputSignatureArray[0].m_elems.Base(), int( sizeof( VsInputSignatureElement_t ) ), 0x3501A674 ),
		MurmurHash2( vs.m_vsInputSignatureArray[1].m_elems.Base(), int( sizeof( VsInputSignatureElement_t ) ), 0x3501A674 ) );
	for ( int id = 0; id < 2; ++id )
		FeatureShader_t::AddEntry( vs, id ).m_InputSignatures.AddToTail( id );
	// Builds from the same data with or without the byte comparison and returns one description
	// per feature combo, found through the index array because combos may share a record.
	auto inputsOf = [&]( bool bConfirm ) {
		CUtlBuffer out( 0, 0, 0 );
		CUtlVector<uint32_t> offsets;
		EXPECT_TRUE( KfxBuildFeatureData( data, out, offsets, bConfirm ) );
		std::vector<Description_t> d;
		for ( int i = 0; i < data.m_Programs[0].m_staticComboIdArray.Count(); ++i )
			d.push_back( RecordDescription( data, out, offsets[data.m_Programs[0].m_staticComboDataIndexArray[i]] ) );
		return d;
	};
	const std::vector<Description_t> confirmed = inputsOf( true );
	ASSERT_EQ( confirmed.size(), 2u );
	EXPECT_EQ( confirmed[0], Description_t{ "in:v8343" } );
	EXPECT_EQ( confirmed[1], Description_t{ "in:v155137" } );
	// With hashes alone the second list is taken for the first, which shows that the names above
	// really do collide inside the build and that the byte comparison is what keeps them apart.
	const std::vector<Description_t> hashOnly = inputsOf( false );
	EXPECT_EQ( hashOnly[1], Description_t{ "in:v8343" } ) << "what the hash alone would have stored";
}
} // namespace
