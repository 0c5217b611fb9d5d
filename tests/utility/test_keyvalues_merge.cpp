// Whole key-value trees: copies, the merge of base files, equality, patches,
// suffix promotion, filling structures, dumps, and the module's local name table.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plin1/convar.h"
#include "plin1/icvar.h"
#include "plin1/keyvalues.h"
#include "plin1/keyvalues_dumpcontext.h"
#include "plin1/keyvalues_fielddesc.h"
#include "plin1/keyvalues_localsymboltable.h"
#include "keyvalues_text_test_support.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"

using namespace kvtest;

namespace
{
KVPtr Parse( const char *pszText )
{
	KVPtr kv( new KeyValues( "" ) );
	CRecordingSpew spew;
	EXPECT_TRUE( kv->LoadFromString( "test.txt", pszText, nullptr, nullptr, nullptr, &spew ) ) << spew.m_Text;
	return kv;
}
} // namespace

//-----------------------------------------------------------------------------
// Copies
//-----------------------------------------------------------------------------

TEST( KVCopy, MakeCopyIsDeepAndLeavesSiblings )
{
	KVPtr kv = Parse( "Root { s \"long enough to live outside\" i 1 f 2.5 u 0x0000000000000003 b { c { d 4 } } } next { }" );
	kv->SetUsesEscapeSequences( true );
	kv->SetWString( "w", L"wide text" );
	kv->SetColor( "col", Color( 1, 2, 3, 4 ) );
	KVPtr copy( kv->MakeCopy() );
	EXPECT_EQ( Picture( copy.get() ), Picture( kv.get() ) );
	EXPECT_EQ( copy->GetNextKey(), nullptr );
	EXPECT_FALSE( copy->UsesEscapeSequences() );
	EXPECT_STREQ( copy->GetName(), "Root" );

	// The copy owns its own storage.
	kv->SetString( "s", "changed" );
	kv->FindKey( "b/c" )->SetInt( "d", 9 );
	EXPECT_STREQ( copy->GetString( "s" ), "long enough to live outside" );
	EXPECT_EQ( copy->GetInt( "b/c/d" ), 4 );
	// Names are found as in the original, without regard to case.
	EXPECT_NE( copy->FindKey( "ROOT" ), copy.get() );
	EXPECT_NE( copy->FindKey( "B/C" ), nullptr );

	KVPtr target( new KeyValues( "target" ) );
	KeyValues::CopySubkeys( kv.get(), target.get() );
	EXPECT_EQ( Picture( target.get() ), "target" + Picture( kv.get() ).substr( 4 ) );
}

TEST( KVCopy, CopyFromTakesTheSiblingsAndReplacesEverything )
{
	KVPtr source = Parse( "a { x 1 } b { y { z 2 } } c { }" );
	KVPtr target = Parse( "old { lost 1 } gone { }" );
	target->SetUsesEscapeSequences( true );
	target->CopyFrom( source.get() );
	EXPECT_EQ( ChainPicture( target.get() ), ChainPicture( source.get() ) );
	EXPECT_FALSE( target->UsesEscapeSequences() );

	// Copying into a node that already holds a tree replaces the tree.
	target->RecursiveCopyKeyValues( source->GetNextKey() );
	EXPECT_EQ( ChainPicture( target.get() ), "b{y{z=i:2}} | c{}" );

	// A source inside the target's own tree is read before the target is emptied.
	target->CopyFrom( target->FindKey( "y" ) );
	EXPECT_EQ( ChainPicture( target.get() ), "y{z=i:2}" );
	target->RecursiveCopyKeyValues( target->GetFirstSubKey() );
	EXPECT_EQ( ChainPicture( target.get() ), "z=i:2" );
	target->CopyFrom( target.get() );
	EXPECT_EQ( ChainPicture( target.get() ), "z=i:2" );
}

//-----------------------------------------------------------------------------
// Merge
//-----------------------------------------------------------------------------

TEST( KVMerge, AddsWhatTheTargetLacks )
{
	KVPtr target = Parse( "t { a 2 keep \"mine\" blk { x 1 } }" );
	KVPtr source = Parse( "s { A 1 keep \"theirs\" blk { x 5 y 6 } new { n 1 } }" );
	target->RecursiveMergeKeyValues( source.get() );
	// Names are compared exactly: "A" joins "a", though a lookup treats them as one.
	EXPECT_EQ( Picture( target.get() ), "t{a=i:2 keep=s:mine blk{x=i:1 y=i:6} A=i:1 new{n=i:1}}" );
	EXPECT_EQ( target->GetInt( "A" ), 2 );

	// A value of the target is kept when the source has a block of that name.
	target = Parse( "t { v \"mine\" n 3 }" );
	source = Parse( "s { v { x 1 } n { y 2 } }" );
	target->RecursiveMergeKeyValues( source.get() );
	EXPECT_EQ( Picture( target.get() ), "t{v=s:mine n=i:3}" );

	// A list of bases in order: the earlier one wins.
	KVPtr first = Parse( "f { v 1 only1 1 }" );
	KVPtr second = Parse( "s { v 2 only2 2 }" );
	CUtlVector<KeyValues *> bases;
	bases.AddToTail( first.get() );
	bases.AddToTail( second.get() );
	KVPtr merged( new KeyValues( "m" ) );
	merged->MergeBaseKeys( bases );
	EXPECT_EQ( Picture( merged.get() ), "m{v=i:1 only1=i:1 only2=i:2}" );
}

//-----------------------------------------------------------------------------
// Deep trees: building, copying, merging and destroying them take a stack of
// the same size whatever their depth.
//-----------------------------------------------------------------------------

namespace
{
constexpr int kDeepBlocks = 100000;
} // namespace

TEST( KVDeepTree, MakeCopyCopiesEveryLevel )
{
	RunOnSmallStack( [] {
		KVPtr source = MakeDeepChain( kDeepBlocks );
		KVPtr copy( source->MakeCopy() );
		KeyValues *pDeepest = nullptr;
		ASSERT_EQ( DeepChainDepth( copy.get(), &pDeepest ), kDeepBlocks );
		EXPECT_EQ( pDeepest->GetInt( "leaf" ), 7 );
		EXPECT_EQ( pDeepest->GetFirstSubKey()->GetNextKey(), nullptr );
		EXPECT_STREQ( copy->GetName(), "root" );
		EXPECT_NE( copy->GetFirstSubKey(), source->GetFirstSubKey() );

		// The copy is its own tree: destroying the source leaves it whole.
		source.reset();
		ASSERT_EQ( DeepChainDepth( copy.get(), &pDeepest ), kDeepBlocks );
		EXPECT_EQ( pDeepest->GetInt( "leaf" ), 7 );
	} );
}

TEST( KVDeepTree, MergeFollowsEveryLevel )
{
	RunOnSmallStack( [] {
		KVPtr source = MakeDeepChain( kDeepBlocks );

		// Into an empty target: a copy of the whole chain.
		KVPtr empty( new KeyValues( "target" ) );
		empty->RecursiveMergeKeyValues( source.get() );
		KeyValues *pDeepest = nullptr;
		ASSERT_EQ( DeepChainDepth( empty.get(), &pDeepest ), kDeepBlocks );
		EXPECT_EQ( pDeepest->GetInt( "leaf" ), 7 );

		// Into a target with the same chain: the merge walks every level and the
		// target's values stay.
		KVPtr full = MakeDeepChain( kDeepBlocks );
		DeepChainDepth( full.get(), &pDeepest );
		pDeepest->SetInt( "leaf", 1 );
		full->RecursiveMergeKeyValues( source.get() );
		ASSERT_EQ( DeepChainDepth( full.get(), &pDeepest ), kDeepBlocks );
		EXPECT_EQ( pDeepest->GetInt( "leaf" ), 1 );
		EXPECT_EQ( pDeepest->GetSubKeyCount(), 1 );

		// Into a target that has the upper half of the chain with values of its own:
		// the merge walks the matching half and copies the rest below it; the
		// target's values stay.
		KVPtr half = MakeDeepChain( kDeepBlocks / 2 );
		DeepChainDepth( half.get(), &pDeepest );
		pDeepest->SetInt( "leaf", 1 );
		pDeepest->SetInt( "mine", 2 );
		half->RecursiveMergeKeyValues( source.get() );
		KeyValues *pMiddle = pDeepest;
		ASSERT_EQ( DeepChainDepth( half.get(), &pDeepest ), kDeepBlocks );
		EXPECT_EQ( pDeepest->GetInt( "leaf" ), 7 );
		EXPECT_EQ( pMiddle->GetInt( "leaf" ), 1 );
		EXPECT_EQ( pMiddle->GetInt( "mine" ), 2 );
		EXPECT_EQ( pMiddle->GetSubKeyCount(), 3 );
	} );
}

// The order of a recursive merge is kept: a level is merged completely before
// the next source key is looked at, so a later key with the same name merges
// into what an earlier one added.
TEST( KVDeepTree, MergeKeepsTheOrderOfTheWork )
{
	KVPtr target = Parse( "t { a { x 1 } }" );
	KVPtr source = Parse( "s { a { y 2 b { p 1 } } b { q 2 } a { z 3 b { r 4 } } c { d { e 5 } } c { d { f 6 } } }" );
	target->RecursiveMergeKeyValues( source.get() );
	EXPECT_EQ( Picture( target.get() ), "t{a{x=i:1 y=i:2 b{p=i:1 r=i:4} z=i:3} b{q=i:2} c{d{e=i:5 f=i:6}}}" );
}

//-----------------------------------------------------------------------------
// Equality
//-----------------------------------------------------------------------------

TEST( KVEqual, ValuesByType )
{
	auto make = []( auto set ) {
		KeyValues *kv = new KeyValues( "n" );
		set( kv );
		return KVPtr( kv );
	};
	uint64_t nOutOfLine = 0;
	struct Case
	{
		KVPtr a, b;
		bool bEqual;
		const char *pszWhat;
	};
	std::vector<Case> cases;
	cases.push_back( { make( []( KeyValues *k ) { k->SetStringValue( "abc" ); } ),
		make( []( KeyValues *k ) { k->SetStringValue( "abc" ); } ), true, "strings" } );
	cases.push_back( { make( []( KeyValues *k ) { k->SetStringValue( "abc" ); } ),
		make( []( KeyValues *k ) { k->SetStringValue( "abd" ); } ), false, "different strings" } );
	cases.push_back( { make( []( KeyValues *k ) { k->SetWStringValue( L"wide" ); } ),
		make( []( KeyValues *k ) { k->SetWStringValue( L"wide" ); } ), true, "wide strings" } );
	cases.push_back( { make( []( KeyValues *k ) { k->SetIntValue( 7 ); } ),
		make( []( KeyValues *k ) { k->SetIntValue( 7 ); } ), true, "ints" } );
	cases.push_back( { make( []( KeyValues *k ) { k->SetIntValue( 7 ); } ),
		make( []( KeyValues *k ) { k->SetFloatValue( 7.0f ); } ), false, "int and float" } );
	cases.push_back( { make( []( KeyValues *k ) { k->SetFloatValue( 0.0f ); } ),
		make( []( KeyValues *k ) { k->SetFloatValue( -0.0f ); } ), true, "zeros of both signs" } );
	cases.push_back( { make( []( KeyValues *k ) { k->SetFloatValue( NAN ); } ),
		make( []( KeyValues *k ) { k->SetFloatValue( NAN ); } ), false, "NaN" } );
	cases.push_back( { make( []( KeyValues *k ) { k->SetColorValue( Color( 1, 2, 3, 4 ) ); } ),
		make( []( KeyValues *k ) { k->SetColorValue( Color( 1, 2, 3, 5 ) ); } ), false, "colours differing in alpha" } );
	cases.push_back( { make( []( KeyValues *k ) { k->SetUint64Value( 42 ); } ), make( [&]( KeyValues *k ) {
		uint64_t *p = new uint64_t( 42 );
		k->Data().SetOutOfLineUint64( p );
		nOutOfLine = *p;
	} ),
		true, "64-bit numbers in line and out of line" } );
	cases.push_back( { make( []( KeyValues *k ) { k->SetPtrValue( nullptr ); } ),
		make( []( KeyValues *k ) { k->SetPtrValue( k ); } ), false, "pointers" } );
	cases.push_back( { make( []( KeyValues * ) {} ), make( []( KeyValues * ) {} ), true, "empty nodes" } );
	for ( Case &c : cases )
	{
		EXPECT_EQ( c.a->IsEqualValue( c.b.get() ), c.bEqual ) << c.pszWhat;
		EXPECT_EQ( c.b->IsEqualValue( c.a.get() ), c.bEqual ) << c.pszWhat;
	}
	EXPECT_EQ( nOutOfLine, 42u );
}

TEST( KVEqual, StructureNotNames )
{
	// Names are not compared, as the operation is defined: {x 1} equals {y 1}.
	EXPECT_TRUE( Parse( "a { x 1 }" )->IsEqual( Parse( "b { y 1 }" ).get() ) );
	EXPECT_TRUE( Parse( "a { x { p 1 } q \"s\" }" )->IsEqual( Parse( "a { x { p 1 } q \"s\" }" ).get() ) );
	EXPECT_FALSE( Parse( "a { x 1 }" )->IsEqual( Parse( "a { x 2 }" ).get() ) );
	EXPECT_FALSE( Parse( "a { x 1 }" )->IsEqual( Parse( "a { x 1 y 2 }" ).get() ) );
	EXPECT_FALSE( Parse( "a { x 1 y 2 }" )->IsEqual( Parse( "a { x 1 }" ).get() ) );
	EXPECT_FALSE( Parse( "a { x { p 1 } }" )->IsEqual( Parse( "a { x { p 2 } }" ).get() ) );
	EXPECT_FALSE( Parse( "a { x { } }" )->IsEqual( Parse( "a { x 1 }" ).get() ) );
	EXPECT_FALSE( Parse( "a { }" )->IsEqual( nullptr ) );
}

//-----------------------------------------------------------------------------
// Patches
//-----------------------------------------------------------------------------

TEST( KVPatch, Modes )
{
	struct Case
	{
		const char *pszTarget;
		const char *pszPatch;
		int nMode;
		const char *pszResult;
	};
	const Case cases[] = {
		// Update replaces values (the replaced key moves to the end) and adds what is new.
		{ "t { v 1 w 2 }", "p { v 5 }", 1, "t{w=i:2 v=i:5}" },
		{ "t { v 1 }", "p { n 3 blk { x 1 } }", 1, "t{v=i:1 blk{x=i:1} n=i:3}" },
		{ "t { blk { x 1 y 2 } }", "p { blk { x 9 z 3 } }", 1, "t{blk{y=i:2 x=i:9 z=i:3}}" },
		// Delete removes values whatever the patch's value is, and recurses into blocks.
		{ "t { v 1 w 2 }", "p { w 0 }", 2, "t{v=i:1}" },
		{ "t { blk { x 1 y 2 } }", "p { blk { x 0 } other { q 0 } }", 2, "t{blk{y=i:2}}" },
		// Borrow only replaces what exists.
		{ "t { v 1 w 2 }", "p { z 1 }", 3, "t{v=i:1 w=i:2}" },
		{ "t { v 1 w 2 }", "p { v 7 blk { q 1 } }", 3, "t{w=i:2 v=i:7}" },
		// Fill adds what is missing and keeps what is there.
		{ "t { v 1 }", "p { v 2 n 3 blk { x 1 } }", 4, "t{v=i:1 blk{x=i:1} n=i:3}" },
		{ "t { blk { x 1 } }", "p { blk { x 2 y 3 } }", 4, "t{blk{x=i:1 y=i:3}}" },
		{ "t { v \"mine\" }", "p { v { x 1 } }", 4, "t{v=s:mine}" },
		// Mode 0 runs update, delete and borrow in that order.
		{ "t { v 1 w 2 x 3 }", "p { borrow { x 30 z 1 } delete { w 0 } update { v 10 n 4 } }", 0,
			"t{v=i:10 n=i:4 x=i:30}" },
		// Other modes do nothing.
		{ "t { v 1 }", "p { v 2 }", 5, "t{v=i:1}" },
		{ "t { v 1 }", "p { v 2 }", -1, "t{v=i:1}" },
	};
	for ( const Case &c : cases )
	{
		KVPtr target = Parse( c.pszTarget );
		KVPtr patch = Parse( c.pszPatch );
		target->ApplyPatch( patch.get(), c.nMode );
		EXPECT_EQ( Picture( target.get() ), c.pszResult ) << c.pszTarget << " + " << c.pszPatch << " mode " << c.nMode;
	}
	// A patch inside the target that replaces or deletes its own block.
	KVPtr self = Parse( "t { v 1 update { update 2 v 3 } }" );
	self->ApplyPatch( self.get(), 0 );
	EXPECT_EQ( Picture( self.get() ), "t{update=i:2 v=i:3}" );
	self = Parse( "t { v 1 delete { delete 0 } }" );
	self->ApplyPatch( self->FindKey( "delete" ), 2 );
	EXPECT_EQ( Picture( self.get() ), "t{v=i:1}" );

	KVPtr target = Parse( "t { v 1 }" );
	KeyValues::ApplyPatch( nullptr, target.get(), 1 );
	target->ApplyPatch( nullptr, 1 );
	EXPECT_EQ( Picture( target.get() ), "t{v=i:1}" );
}

//-----------------------------------------------------------------------------
// Suffixed keys
//-----------------------------------------------------------------------------

TEST( KVPromote, SuffixedKeysReplaceTheirSiblings )
{
	struct Case
	{
		const char *pszText;
		const char *pszSuffix;
		const char *pszResult;
	};
	const Case cases[] = {
		{ "r { a 1 a_hd 2 }", "_hd", "r{a=i:2}" },
		{ "r { a_HD 2 a 1 }", "_hd", "r{a=i:2}" },
		// Only a first occurrence that ends the name counts.
		{ "r { x_hd_hd 1 }", "_hd", "r{x_hd_hd=i:1}" },
		{ "r { x_hdy 1 }", "_hd", "r{x_hdy=i:1}" },
		// Every level is processed, inner levels first.
		{ "r { b_hd { c 1 c_hd 2 } b { old 1 } }", "_hd", "r{b{c=i:2}}" },
		// Without a sibling to replace the key is only renamed.
		{ "r { lone_hd 1 }", "_hd", "r{lone=i:1}" },
	};
	for ( const Case &c : cases )
	{
		KVPtr kv = Parse( c.pszText );
		EXPECT_TRUE( KeyValues::PromoteSuffixedKeys( kv.get(), c.pszSuffix ) );
		EXPECT_EQ( Picture( kv.get() ), c.pszResult ) << c.pszText;
	}
	EXPECT_FALSE( KeyValues::PromoteSuffixedKeys( nullptr, "_hd" ) );
	EXPECT_FALSE( Parse( "r { }" )->PromoteSuffixedKeys( "_hd" ) );
	EXPECT_FALSE( Parse( "r { a 1 }" )->PromoteSuffixedKeys( nullptr ) );
	KVPtr value( new KeyValues( "v" ) );
	value->SetIntValue( 1 );
	EXPECT_FALSE( value->PromoteSuffixedKeys( "_hd" ) );
}

TEST( KVPromote, CutNameThatIsAPath )
{
	// The cut name "p/q" finds a key one level down: it is unlinked from its own
	// parent before it is destroyed, so that parent keeps a sound child list.
	KVPtr kv = Parse( "r { p { q 1 after 2 } \"p/q_hd\" 3 }" );
	EXPECT_TRUE( kv->PromoteSuffixedKeys( "_hd" ) );
	EXPECT_EQ( Picture( kv.get() ), "r{p{after=i:2} p/q=i:3}" );
}

//-----------------------------------------------------------------------------
// Structures
//-----------------------------------------------------------------------------

namespace
{
struct Target_t
{
	float flScale;
	float vecPos[3];
	float color[3];
	char szName[8];
	int nCount;
	float vec4[4];
	float vec2[2];
	int nUntouched;
	float vecDefault[3];
	float colorDefault[3];
	char szDefault[16];
	float vecBad[3];
};

const KeyValuesFieldDesc_t kFields[] = {
	{ "scale", "0.5", KVFIELD_FLOAT, offsetof( Target_t, flScale ), 0 },
	{ "pos", nullptr, KVFIELD_VECTOR, offsetof( Target_t, vecPos ), 0 },
	{ "color", nullptr, KVFIELD_COLOR, offsetof( Target_t, color ), 0 },
	{ "name", nullptr, KVFIELD_STRING, offsetof( Target_t, szName ), sizeof( Target_t::szName ) },
	{ "count", "3", KVFIELD_INT, offsetof( Target_t, nCount ), 0 },
	{ "v4", nullptr, KVFIELD_VECTOR4, offsetof( Target_t, vec4 ), 0 },
	{ "v2", nullptr, KVFIELD_VECTOR2, offsetof( Target_t, vec2 ), 0 },
	{ "ignored", "1", 99, offsetof( Target_t, nUntouched ), 0 },
	{ "missing_vec", "1 2 3", KVFIELD_VECTOR, offsetof( Target_t, vecDefault ), 0 },
	{ "missing_color", "255 51 0", KVFIELD_COLOR, offsetof( Target_t, colorDefault ), 0 },
	{ "missing_name", "fallback", KVFIELD_STRING, offsetof( Target_t, szDefault ), sizeof( Target_t::szDefault ) },
	{ "bad", nullptr, KVFIELD_VECTOR, offsetof( Target_t, vecBad ), 0 },
	{ nullptr, nullptr, 0, 0, 0 },
};
} // namespace

TEST( KVFill, EveryFieldType )
{
	KVPtr kv = Parse( "s { pos \"1 2 3\" name \"exactly8\" v4 \"1 2 3 4\" v2 \"5 6\" bad \"1 2\" }" );
	kv->SetColor( "color", Color( 255, 0, 51, 7 ) );
	Target_t t;
	memset( &t, 0x7F, sizeof( t ) );
	kv->FillStructure( kFields, &t );

	EXPECT_FLOAT_EQ( t.flScale, 0.5f );   // the default text
	EXPECT_EQ( std::vector<float>( t.vecPos, t.vecPos + 3 ), std::vector<float>( { 1, 2, 3 } ) );
	EXPECT_FLOAT_EQ( t.color[0], 1.0f );
	EXPECT_FLOAT_EQ( t.color[1], 0.0f );
	EXPECT_FLOAT_EQ( t.color[2], 0.2f );
	// A text that fills the field keeps every character, without a terminator.
	EXPECT_EQ( std::string( t.szName, sizeof( t.szName ) ), "exactly8" );
	EXPECT_EQ( t.nCount, 3 );
	EXPECT_EQ( std::vector<float>( t.vec4, t.vec4 + 4 ), std::vector<float>( { 1, 2, 3, 4 } ) );
	EXPECT_EQ( std::vector<float>( t.vec2, t.vec2 + 2 ), std::vector<float>( { 5, 6 } ) );
	int nUntouched;
	memset( &nUntouched, 0x7F, sizeof( nUntouched ) );
	EXPECT_EQ( t.nUntouched, nUntouched );
	EXPECT_EQ( std::vector<float>( t.vecDefault, t.vecDefault + 3 ), std::vector<float>( { 1, 2, 3 } ) );
	EXPECT_FLOAT_EQ( t.colorDefault[0], 1.0f );
	EXPECT_FLOAT_EQ( t.colorDefault[1], 0.2f );
	EXPECT_FLOAT_EQ( t.colorDefault[2], 0.0f );
	EXPECT_STREQ( t.szDefault, "fallback" );
	// Two numbers where three are due zero the whole field.
	EXPECT_EQ( std::vector<float>( t.vecBad, t.vecBad + 3 ), std::vector<float>( { 0, 0, 0 } ) );
}

// A text field holds at most its size: a text of that length keeps every
// character and no terminator, a shorter one is padded with NULs, a longer one is
// cut; the bytes after the field are never written.
TEST( KVFill, TextFieldHoldsExactlyItsSize )
{
	struct TextTarget_t
	{
		char szText[4];
		char guard[4];
	};
	const KeyValuesFieldDesc_t fields[] = {
		{ "text", nullptr, KVFIELD_STRING, offsetof( TextTarget_t, szText ), sizeof( TextTarget_t::szText ) },
		{ nullptr, nullptr, 0, 0, 0 },
	};
	const struct
	{
		const char *m_pszValue;
		std::string m_Expected;
	} cases[] = {
		{ "abcd", std::string( "abcd", 4 ) },
		{ "ab", std::string( "ab\0\0", 4 ) },
		{ "", std::string( 4, '\0' ) },
		{ "abcdef", std::string( "abcd", 4 ) },
	};
	for ( const auto &c : cases )
	{
		KVPtr kv( new KeyValues( "s" ) );
		kv->SetString( "text", c.m_pszValue );
		TextTarget_t t;
		memset( &t, 0x7F, sizeof( t ) );
		kv->FillStructure( fields, &t );
		EXPECT_EQ( std::string( t.szText, sizeof( t.szText ) ), c.m_Expected ) << c.m_pszValue;
		EXPECT_EQ( std::string( t.guard, sizeof( t.guard ) ), std::string( 4, '\x7F' ) ) << c.m_pszValue;
	}
}

//-----------------------------------------------------------------------------
// Dumps
//-----------------------------------------------------------------------------

namespace
{
class CStringDump final : public IKeyValuesDumpContextAsText
{
public:
	bool WriteText( const char *pszText ) override
	{
		if ( m_nCallsLeft == 0 )
			return false;
		--m_nCallsLeft;
		m_Text += pszText;
		return true;
	}
	std::string m_Text;
	int m_nCallsLeft = -1;
};
} // namespace

TEST( KVDump, TextValuesBeforeBlocks )
{
	KVPtr kv = Parse( "root { blk { inner \"x\" } s \"text\" i 255 f 0.5 u 0xFFFFFFFFFFFFFFFF later { } }" );
	kv->SetWString( "w", L"\u00e9\u20ac\U0001F600" );
	kv->SetPtr( "p", nullptr );
	kv->SetColor( "c", Color( 1, 2, 3, 4 ) );
	CStringDump dump;
	EXPECT_TRUE( kv->Dump( &dump ) );
	EXPECT_EQ( dump.m_Text, "root {\n"
							"  s text\n"
							"  i int( 255 = 0xFF )\n"
							"  f float( 0.500000 )\n"
							"  u u64( -1 = 0xFFFFFFFFFFFFFFFF )\n"
							// A wide text is sized from its UTF-8 form: nine bytes for three characters.
							"  w \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 [wstring, len = 3]\n"
							"  p ptr( 0x(nil) )\n"
							"  c \n"
							"  blk {\n"
							"    inner x\n"
							"  }\n"
							"  later {\n"
							"  }\n"
							"}\n" );

	// Four bytes per character are more than twice the length plus 64: the whole
	// text still arrives.
	KVPtr wide( new KeyValues( "n" ) );
	wide->SetWString( "w", std::wstring( 100, L'\U0001F600' ).c_str() );
	CStringDump wideDump;
	EXPECT_TRUE( wide->Dump( &wideDump ) );
	std::string emoji;
	for ( int i = 0; i < 100; ++i )
		emoji += "\xF0\x9F\x98\x80";
	EXPECT_EQ( wideDump.m_Text, "n {\n  w " + emoji + " [wstring, len = 100]\n}\n" );

	// Null nodes, and a dump that the context ends.
	CStringDump nullDump;
	EXPECT_TRUE( KeyValues::Dump( nullptr, &nullDump, 1 ) );
	EXPECT_EQ( nullDump.m_Text, "  << NULL >>\n" );
	EXPECT_TRUE( nullDump.WriteValue( nullptr, 0 ) );
	EXPECT_EQ( nullDump.m_Text, "  << NULL >>\n<< NULL >>\n" );
	for ( int nCalls : { 0, 1, 5, 12 } )
	{
		CStringDump limited;
		limited.m_nCallsLeft = nCalls;
		EXPECT_FALSE( kv->Dump( &limited ) ) << nCalls;
	}
}

namespace
{
// A console that knows only the variable "developer".
class CDeveloperCvar final : public ICvar
{
public:
	explicit CDeveloperCvar( ConVar *pDeveloper ) : m_pDeveloper( pDeveloper ) {}
	int32_t AllocateModuleIdentifier() override { return 1; }
	void RegisterConCommand( ConCommandBase * ) override {}
	void UnregisterConCommand( ConCommandBase * ) override {}
	void ReleaseModuleIdentifier( int32_t ) override {}
	ConVar *FindVar( const char *pName ) override { return strcmp( pName, "developer" ) == 0 ? m_pDeveloper : nullptr; }
	void CallGlobalChangeCallbacks( ConVar *, const char *, float ) override {}
	void ApplyPendingValues() override {}
	void UnregisterModuleConCommands( int32_t ) override {}
	bool CanSetDeferredValues() override { return true; }
	void QueueDeferredStringValue( ConVar *, const char * ) override {}
	void QueueDeferredIntValue( ConVar *, int ) override {}
	void QueueDeferredFloatValue( ConVar *, float ) override {}
	void ProcessQueuedValues() override {}

private:
	ConVar *m_pDeveloper;
};
} // namespace

TEST( KVDump, DeveloperMessagesFollowTheDeveloperVariable )
{
	// The dump looks the variable up once, on first use: it must exist by then,
	// and outlive every later dump of the process.
	static ConVar *s_pDeveloper = new ConVar( "developer", "0", FCVAR_UNLINKED );
	static CDeveloperCvar s_Console( s_pDeveloper );
	ICvar *pSaved = g_pCVar;
	g_pCVar = &s_Console;

	KVPtr kv = Parse( "root { b { x 1 } a 2 }" );
	PlinTest_CaptureLog( true );
	CKeyValuesDumpContextAsDevMsg level1( 1 );
	EXPECT_FALSE( kv->Dump( &level1 ) );
	EXPECT_TRUE( PlinTest_TakeLog().empty() );

	s_pDeveloper->SetValue( 1 );
	EXPECT_TRUE( kv->Dump( &level1 ) );
	std::vector<PlinTestLogLine_t> lines = PlinTest_TakeLog();
	std::string text;
	for ( const PlinTestLogLine_t &line : lines )
	{
		EXPECT_EQ( line.channel, "Developer" );
		text += line.text;
	}
	EXPECT_EQ( text, "root {\n  a int( 2 = 0x2 )\n  b {\n    x int( 1 = 0x1 )\n  }\n}\n" );

	// Level 0 and below print as plain messages, whatever the variable says.
	s_pDeveloper->SetValue( 0 );
	CKeyValuesDumpContextAsDevMsg level0( 0 );
	EXPECT_TRUE( kv->Dump( &level0 ) );
	lines = PlinTest_TakeLog();
	ASSERT_FALSE( lines.empty() );
	EXPECT_EQ( lines[0].channel, "General" );
	PlinTest_CaptureLog( false );
	g_pCVar = pSaved;
}

//-----------------------------------------------------------------------------
// Local name table
//-----------------------------------------------------------------------------

TEST( KVLocalSymbols, NamesWithoutRegardToCase )
{
	CKeyValuesLocalSymbolTable table;
	EXPECT_EQ( table.FindOrAddSymbol( "Width", false ), CKeyValuesLocalSymbolTable::kInvalidSymbol );
	uint32_t nWidth = table.FindOrAddSymbol( "Width", true );
	EXPECT_EQ( nWidth, 1u );   // after the empty text at offset 0
	EXPECT_EQ( table.FindOrAddSymbol( "WIDTH", false ), nWidth );
	EXPECT_EQ( table.FindOrAddSymbol( "width", true ), nWidth );
	uint32_t nHeight = table.FindOrAddSymbol( "height", true );
	EXPECT_EQ( nHeight, nWidth + 6 );   // texts lie back to back
	EXPECT_STREQ( table.String( nWidth ), "Width" );
	EXPECT_STREQ( table.String( nHeight ), "height" );
	EXPECT_STREQ( table.String( 0 ), "" );
	EXPECT_EQ( table.FindOrAddSymbol( nullptr, true ), CKeyValuesLocalSymbolTable::kInvalidSymbol );

	// The lock may be taken again by its holder.
	table.Lock();
	table.Lock();
	EXPECT_EQ( table.FindOrAddSymbol( "height", false ), nHeight );
	table.Unlock();
	table.Unlock();
}

TEST( KVLocalSymbols, TextsStayPutWhenThePoolGrows )
{
	CKeyValuesLocalSymbolTable table;
	uint32_t nFirst = table.FindOrAddSymbol( "first", true );
	const char *pszFirst = table.String( nFirst );
	// More than the 2 MB reserve, and one name larger than it.
	std::vector<uint32_t> symbols;
	for ( int i = 0; i < 40000; ++i )
		symbols.push_back( table.FindOrAddSymbol( ( std::string( 60, 'n' ) + std::to_string( i ) ).c_str(), true ) );
	std::string huge( 3 << 20, 'h' );
	uint32_t nHuge = table.FindOrAddSymbol( huge.c_str(), true );
	EXPECT_EQ( table.String( nFirst ), pszFirst );
	EXPECT_STREQ( pszFirst, "first" );
	EXPECT_EQ( table.String( nHuge ), huge );
	for ( int i = 0; i < 40000; i += 997 )
		EXPECT_EQ( table.String( symbols[size_t( i )] ), std::string( 60, 'n' ) + std::to_string( i ) );
	EXPECT_EQ( table.FindOrAddSymbol( ( std::string( 60, 'N' ) + "123" ).c_str(), false ), symbols[123] );
}

TEST( KVLocalSymbols, ThreadsAgreeOnSymbols )
{
	CKeyValuesLocalSymbolTable table;
	constexpr int kThreads = 4;
	constexpr int kNames = 3000;
	std::vector<std::vector<uint32_t>> results( kThreads, std::vector<uint32_t>( kNames ) );
	std::vector<std::thread> threads;
	for ( int t = 0; t < kThreads; ++t )
	{
		threads.emplace_back( [&, t] {
			for ( int i = 0; i < kNames; ++i )
			{
				// Every thread adds the same names, spelled differently.
				std::string name = ( t & 1 ? "NAME" : "name" ) + std::to_string( i );
				results[size_t( t )][size_t( i )] = table.FindOrAddSymbol( name.c_str(), true );
			}
		} );
	}
	for ( std::thread &th : threads )
		th.join();
	std::set<uint32_t> distinct;
	for ( int i = 0; i < kNames; ++i )
	{
		for ( int t = 1; t < kThreads; ++t )
			EXPECT_EQ( results[size_t( t )][size_t( i )], results[0][size_t( i )] ) << i;
		distinct.insert( results[0][size_t( i )] );
	}
	EXPECT_EQ( distinct.size(), size_t( kNames ) );
}

TEST( KVLocalSymbols, HooksSwitchBetweenTables )
{
	KeyValuesSetLocalSymbolTable( true );
	HKeySymbol local = KeyValuesHookSymbolForName( "HookedName", true );
	EXPECT_EQ( KeyValuesHookSymbolForName( "hookedname", false ), local );
	EXPECT_STREQ( KeyValuesHookNameForSymbol( local ), "HookedName" );
	EXPECT_EQ( KeyValuesHookSymbolForName( "NeverAdded", false ), HKeySymbol( CKeyValuesLocalSymbolTable::kInvalidSymbol ) );

	KeyValuesSetLocalSymbolTable( false );
	HKeySymbol system = KeyValuesHookSymbolForName( "HookedName", true );
	EXPECT_EQ( system, KeyValuesSystem()->SymbolForName( "HookedName", false ) );
	EXPECT_STREQ( KeyValuesHookNameForSymbol( system ), "HookedName" );

	// Back to the local table: what it held is still there.
	KeyValuesSetLocalSymbolTable( true );
	EXPECT_EQ( KeyValuesHookSymbolForName( "HOOKEDNAME", false ), local );
	KeyValuesSetLocalSymbolTable( false );
}
