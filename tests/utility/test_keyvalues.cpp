// Key-value trees: names, lookup by name and path, and the edits of the tree.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plin1/keyvalues.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"

namespace
{
// Exercises a tree of named nodes in which a node holds either a value or a list of children, with
// siblings chained through a next link. The tests build small trees, search or edit them, and
// compare the outcome by node address or by the names in order. Destroying a node also destroys
// its children and the siblings after it, so a node must be unlinked before it can be deleted
// alone. The live block count from this helper, read before and after, shows whether all storage
// came back.
int64_t LiveBlocks()
{
	return PlinTest_GetAllocStats().nLiveBlocks;
}

// The names of the children, in order, joined with commas.
std::string ChildNames( const KeyValues *kv )
{
	std::string s;
	// The static form accepts a null node, so a null kv gives an empty string.
	for ( KeyValues *p = KeyValues::GetFirstSubKey( kv ); p; p = p->GetNextKey() )
	{
		if ( !s.empty() )
			s += ",";
		s += p->GetName();
	}
	return s;
}

// The children stand in the order of the list. The caller owns the tree and must destroy it.
KeyValues *MakeWithChildren( const std::vector<const char *> &names )
{
	KeyValues *kv = new KeyValues( "root" );
	for ( const char *n : names )
		kv->CreateKey( n );
	return kv;
}
} // namespace

TEST( KeyValuesTree, NodeLayout )
{
	KeyValues *kv = new KeyValues( "n" );
	kv->SetIntValue( 0x11223344 );
	// A made-up address that is only read back as bytes and must not be followed.
	kv->SetNextKey( reinterpret_cast<KeyValues *>( 0x0102030405060708ull ) );
	const auto *pBytes = reinterpret_cast<const uint8_t *>( kv );
	// The lowest byte is expected first, so this check assumes a little-endian machine.
	EXPECT_EQ( pBytes[0], 0x44 );   // the value field first
	// One 32-bit word holds the name symbol in its low 24 bits and the flags in its top 8.
	uint32_t nNameAndFlags;
	memcpy( &nNameAndFlags, pBytes + 8, 4 );
	EXPECT_EQ( nNameAndFlags & 0xFFFFFF, uint32_t( kv->GetNameSymbol() ) );
	EXPECT_EQ( nNameAndFlags >> 24, kv->GetFlags() );
	EXPECT_EQ( kv->GetFlags() & KV_FLAG_TYPE_MASK, KeyValues::TYPE_INT );
	uint64_t nNext;
	// The link starts at offset 12, which is not a multiple of 8, so it is copied out bytewise.
	memcpy( &nNext, pBytes + 12, 8 );
	EXPECT_EQ( nNext, 0x0102030405060708ull );
	// Destruction follows the next link, so the made-up address has to be taken out first.
	kv->SetNextKey( nullptr );
	kv->DeleteThis();
}

TEST( KeyValuesTree, NamesAreFoundWithoutCaseAndKeepTheirSpelling )
{
	KeyValues *kv = new KeyValues( "root" );
	KeyValues *a = kv->CreateKey( "MixedCase_TreeName" );
	EXPECT_STREQ( a->GetName(), "MixedCase_TreeName" );
	EXPECT_EQ( kv->FindKey( "mixedcase_treename" ), a );
	EXPECT_EQ( kv->FindKey( "MIXEDCASE_TREENAME" ), a );
	// The flag goes to the first spelling seen of a name, so this check needs a name that nothing
	// used earlier in the process.
	EXPECT_NE( a->GetFlags() & KV_FLAG_NAME_IS_CASE_INSENSITIVE, 0 );

	// A second spelling of the same name: its own stored symbol, the same
	// case-insensitive one, and lookups find the first child of that name.
	KeyValues *b = kv->CreateKey( "MIXEDCASE_TreeName" );
	EXPECT_STREQ( b->GetName(), "MIXEDCASE_TreeName" );
	EXPECT_EQ( b->GetFlags() & KV_FLAG_NAME_IS_CASE_INSENSITIVE, 0 );
	EXPECT_NE( b->GetNameSymbol(), a->GetNameSymbol() );
	EXPECT_EQ( b->GetNameSymbolCaseInsensitive(), a->GetNameSymbolCaseInsensitive() );
	// Even b's exact spelling gives a, because a comes first in the list.
	EXPECT_EQ( kv->FindKey( "MIXEDCASE_TreeName" ), a );
	EXPECT_EQ( kv->FindKeyBySymbol( CKeyValuesSymbol( "mixedcase_TREENAME" ) ), a );
	EXPECT_EQ( CKeyValuesSymbol( "mixedcase_TREENAME" ).Handle(), a->GetNameSymbolCaseInsensitive() );

	// Renaming and copying names.
	b->SetName( "Other_TreeName" );
	EXPECT_EQ( kv->FindKey( "other_treename" ), b );
	KeyValues *c = kv->CreateKey( "x" );
	c->CopyNameFrom( a );
	EXPECT_STREQ( c->GetName(), "MixedCase_TreeName" );
	EXPECT_EQ( c->GetNameSymbolCaseInsensitive(), a->GetNameSymbolCaseInsensitive() );
	// Meant for storage that holds no value yet: it frees nothing.
	KeyValues *d = new KeyValues( "throwaway" );
	// A number sits in the node itself, so overwriting it without a free loses nothing; an
	// out-of-line string would leak.
	d->SetIntValue( 5 );
	d->SetNextKey( b );
	d->InitWithNameOf( b );
	EXPECT_STREQ( d->GetName(), "Other_TreeName" );
	EXPECT_EQ( d->GetType(), KeyValues::TYPE_NONE );
	EXPECT_EQ( d->GetIntValue(), 0 );
	// The link must be gone before d is destroyed, since that would take b along, and b still
	// belongs to kv.
	EXPECT_EQ( d->GetNextKey(), nullptr );
	d->DeleteThis();
	kv->DeleteThis();
}

TEST( KeyValuesTree, SymbolForNameMatchesTheNodesSymbol )
{
	KeyValues *kv = new KeyValues( "root" );
	KeyValues *a = kv->CreateKey( "SymbolForName_Key" );
	// Starts from an arbitrary handle, so a call that failed to write the symbol would show.
	CKeyValuesSymbol sym = CKeyValuesSymbol::FromHandle( 7 );
	KeyValuesSymbolForName( &sym, "symbolforname_KEY" );
	EXPECT_EQ( sym.Handle(), a->GetNameSymbolCaseInsensitive() );
	EXPECT_EQ( kv->FindKeyBySymbol( sym ), a );

	// A null name overwrites the old symbol with the invalid one instead of keeping it.
	KeyValuesSymbolForName( &sym, nullptr );
	EXPECT_FALSE( sym.IsValid() );
	KeyValuesSymbolForName( &sym, "SymbolForName_NotYetKnown" );   // created when missing
	EXPECT_TRUE( sym.IsValid() );
	// A null destination is accepted.
	KeyValuesSymbolForName( nullptr, "ignored" );
	kv->DeleteThis();
}

TEST( KeyValuesTree, FindKeyPaths )
{
	// A slash separates names, and an empty part before one makes a node with an empty name, so
	// "a//b" becomes a, an unnamed node, then b. A trailing slash adds no node: "a/" is just a. A
	// lone "/" is the exception and is a name in itself.
	struct Case
	{
		const char *pszPath;
		bool bCreate;
		bool bFound;
		const char *pszFoundName;   // name of the node found
		const char *pszTree;        // the tree afterwards, as nested names
	} cases[] = {
		{ "a/b", true, true, "b", "a{b}" },
		{ "a/b", false, false, nullptr, "" },
		{ "a/b/c", true, true, "c", "a{b{c}}" },
		{ "a/", true, true, "a", "a" },
		{ "/", true, true, "/", "/" },
		{ "/x", true, true, "x", "{x}" },
		{ "a//b", true, true, "b", "a{{b}}" },
		{ "a/b/", true, true, "b", "a{b}" },
		{ "plain", false, false, nullptr, "" },
		{ "plain", true, true, "plain", "plain" },
	};
	// Writes each name followed by its children in braces, so an unnamed node shows only as its
	// braces. It is a std::function because the lambda has to call itself by name.
	std::function<std::string( const KeyValues * )> Tree = [&]( const KeyValues *kv ) {
		std::string s;
		for ( KeyValues *p = kv->GetFirstSubKey(); p; p = p->GetNextKey() )
		{
			if ( !s.empty() )
				s += ",";
			s += p->GetName();
			if ( p->GetFirstSubKey() )
				s += "{" + Tree( p ) + "}";
		}
		return s;
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( std::string( c.pszPath ) + ( c.bCreate ? " create" : "" ) );
		KeyValues *kv = new KeyValues( "root" );
		KeyValues *p = kv->FindKey( c.pszPath, c.bCreate );
		ASSERT_EQ( p != nullptr, c.bFound );
		if ( p )
		{
			EXPECT_STREQ( p->GetName(), c.pszFoundName );
		}
		EXPECT_EQ( Tree( kv ), c.pszTree );
		// Once made, the same path finds the same node without creating anything.
		if ( p )
		{
			EXPECT_EQ( kv->FindKey( c.pszPath ), p );
		}
		kv->DeleteThis();
	}

	KeyValues *kv = new KeyValues( "root" );
	EXPECT_EQ( kv->FindKey( nullptr ), kv );
	EXPECT_EQ( kv->FindKey( "" ), kv );
	EXPECT_EQ( kv->FindKey( "", true ), kv );
	// Neither a null nor an empty path made a child, even with create set.
	EXPECT_EQ( kv->GetSubKeyCount(), 0 );
	// Walking into a path with create on a node that holds a value turns it into a block.
	kv->SetStringValue( "a value that goes away when the node gets children" );
	KeyValues *child = kv->FindKey( "k/j", true );
	ASSERT_NE( child, nullptr );
	EXPECT_TRUE( kv->IsBlock() );
	EXPECT_EQ( kv->FindKey( "K/J" ), child );
	// Lookup without create never makes a symbol for an unknown name.
	EXPECT_EQ( kv->FindKey( "name_nobody_ever_used_in_a_tree_8c1f" ), nullptr );
	// With false this call only looks, so the invalid result shows that the FindKey above left no
	// symbol behind.
	EXPECT_EQ( KeyValuesSystem()->SymbolForName( "name_nobody_ever_used_in_a_tree_8c1f", false ), INVALID_KEY_SYMBOL );
	kv->DeleteThis();
}

// A node that gets its first child loses its value: a path held in that value is
// still walked whole, in line (overwritten by the child link) or out of line (freed).
TEST( KeyValuesTree, FindKeyWalksAPathHeldInTheValueItFrees )
{
	// The first path and its terminator need 6 bytes and fit the 8-byte value field; the second
	// has 18 characters and does not.
	for ( const char *pszPath : { "a/b/c", "first/second/third" } )
	{
		SCOPED_TRACE( pszPath );
		KeyValues *kv = new KeyValues( "root" );
		kv->SetStringValue( pszPath );
		// The argument points into kv's own value, which is lost when "a" or "first" becomes the
		// first child, while the rest of the path is still to be walked.
		KeyValues *p = kv->FindKey( kv->GetStringValue(), true );
		ASSERT_NE( p, nullptr );
		EXPECT_TRUE( kv->IsBlock() );
		EXPECT_EQ( kv->FindKey( pszPath ), p );
		EXPECT_EQ( kv->GetSubKeyCount(), 1 );
		kv->DeleteThis();
	}
}

TEST( KeyValuesTree, NullNodesAreAccepted )
{
	// The static forms take the node as an argument, because calling a member function on a null
	// pointer is undefined.
	KeyValues *pNull = nullptr;
	EXPECT_STREQ( KeyValues::GetName( pNull ), "" );
	EXPECT_EQ( KeyValues::GetNameSymbol( pNull ), INVALID_KEY_SYMBOL );
	EXPECT_EQ( KeyValues::GetNameSymbolCaseInsensitive( pNull ), INVALID_KEY_SYMBOL );
	// Create cannot help here: there is no parent to hang the new node on.
	EXPECT_EQ( KeyValues::FindKey( pNull, "a", true ), nullptr );
	EXPECT_EQ( KeyValues::FindKeyBySymbol( pNull, CKeyValuesSymbol( "a" ) ), nullptr );
	EXPECT_EQ( KeyValues::GetFirstSubKey( pNull ), nullptr );
	EXPECT_EQ( KeyValues::GetNextKey( pNull ), nullptr );
	EXPECT_EQ( KeyValues::GetFirstBlockKey( pNull ), nullptr );
	EXPECT_EQ( KeyValues::GetNextBlockKey( pNull ), nullptr );
	EXPECT_EQ( KeyValues::GetFirstValueKey( pNull ), nullptr );
	EXPECT_EQ( KeyValues::GetNextValueKey( pNull ), nullptr );
	EXPECT_EQ( KeyValues::FindLastSubKey( pNull ), nullptr );
	EXPECT_EQ( KeyValues::GetSubKeyCount( pNull ), 0 );
	EXPECT_EQ( KeyValues::GetSubKeyByIndex( pNull, 0 ), nullptr );
	EXPECT_FALSE( KeyValues::ContainsSubKey( pNull, pNull ) );
	KeyValues::DeleteThis( pNull );

	// A node without a name.
	KeyValues *kv = new KeyValues( nullptr );
	EXPECT_EQ( kv->GetNameSymbol(), INVALID_KEY_SYMBOL );
	EXPECT_STREQ( kv->GetName(), "" );
	KeyValues *unnamed = new KeyValues( "x" );
	// Takes the name away again, which leaves a child whose symbol equals the invalid one searched
	// for below.
	unnamed->Init();
	kv->AddSubKey( unnamed );
	// "No symbol" finds no child, not the unnamed one.
	EXPECT_EQ( kv->FindKeyBySymbol( CKeyValuesSymbol() ), nullptr );
	kv->DeleteThis();
}

TEST( KeyValuesTree, WalkingAndCounting )
{
	KeyValues *kv = new KeyValues( "root" );
	KeyValues *v1 = kv->AppendNewKeyInt( "v1", 1 );
	KeyValues *b1 = kv->AppendNewKey( "b1" );
	b1->CreateKey( "inner" );
	KeyValues *v2 = kv->AppendNewKeyString( "v2", "two" );
	KeyValues *b2 = kv->AppendNewKey( "b2" );   // type none without children counts as a block key
	KeyValues *f = kv->AppendNewKeyFloat( "f", 1.5f );
	// The root's own address is stored as a plain value; destroying the tree does not follow it.
	KeyValues *p = kv->AppendNewKeyPtr( "p", kv );
	KeyValues *u = kv->AppendNewKeyUint64( "u", 1ull << 40 );

	EXPECT_EQ( kv->GetSubKeyCount(), 7 );
	EXPECT_EQ( kv->GetFirstBlockKey(), b1 );
	EXPECT_EQ( b1->GetNextBlockKey(), b2 );
	EXPECT_EQ( b2->GetNextBlockKey(), nullptr );
	EXPECT_EQ( kv->GetFirstValueKey(), v1 );
	// The value walk steps over blocks: b1 lies between v1 and v2, and b2 between v2 and f.
	EXPECT_EQ( v1->GetNextValueKey(), v2 );
	EXPECT_EQ( v2->GetNextValueKey(), f );
	EXPECT_EQ( kv->FindLastSubKey(), u );
	EXPECT_EQ( kv->GetSubKeyByIndex( 0 ), v1 );
	// The index counts blocks and values alike: v1 0, b1 1, v2 2, b2 3, f 4, p 5, u 6. Anything
	// outside 0 to 6 gives null.
	EXPECT_EQ( kv->GetSubKeyByIndex( 5 ), p );
	EXPECT_EQ( kv->GetSubKeyByIndex( 7 ), nullptr );
	EXPECT_EQ( kv->GetSubKeyByIndex( -1 ), nullptr );
	EXPECT_TRUE( kv->ContainsSubKey( f ) );
	// Only direct children count, and this one is a grandchild.
	EXPECT_FALSE( kv->ContainsSubKey( b1->GetFirstSubKey() ) );
	EXPECT_EQ( u->GetUint64Value(), 1ull << 40 );
	EXPECT_FLOAT_EQ( f->GetFloatValue(), 1.5f );
	EXPECT_EQ( p->GetPtrValue(), kv );

	EXPECT_FALSE( kv->IsEmpty( "b1" ) );
	// A node without children or value and a name that does not exist both count as empty, while a
	// value makes a node non-empty.
	EXPECT_TRUE( kv->IsEmpty( "b2" ) );
	EXPECT_TRUE( kv->IsEmpty( "missing" ) );
	EXPECT_FALSE( kv->IsEmpty( "v1" ) );
	EXPECT_FALSE( kv->IsEmpty() );
	// A value node has no sub-keys to walk.
	EXPECT_EQ( v1->GetFirstSubKey(), nullptr );
	EXPECT_EQ( v1->GetSubKeyCount(), 0 );
	kv->DeleteThis();
}

TEST( KeyValuesTree, ConstructorsWithValues )
{
	KeyValues *a = new KeyValues( "a", "k1", "first value here", "k2", "v2" );
	EXPECT_STREQ( a->GetString( "k1" ), "first value here" );
	EXPECT_STREQ( a->GetString( "k2" ), "v2" );
	KeyValues *b = new KeyValues( "b", "n1", 4, "n2", -4 );
	EXPECT_EQ( b->GetInt( "n1" ), 4 );
	EXPECT_EQ( b->GetInt( "n2" ), -4 );
	KeyValues *c = new KeyValues( "c", "w", L"wide" );
	EXPECT_STREQ( c->GetWString( "w" ), L"wide" );
	KeyValues *d = new KeyValues( "d", "s", "one" );
	KeyValues *e = new KeyValues( "e", "i", 9 );
	EXPECT_STREQ( d->GetString( "s" ), "one" );
	EXPECT_EQ( e->GetInt( "i" ), 9 );
	// These are five separate roots, not siblings, so each needs its own call.
	for ( KeyValues *kv : { a, b, c, d, e } )
		kv->DeleteThis();
}

TEST( KeyValuesTree, DestroyingANodeTakesItsFollowingSiblings )
{
	int64_t nBefore = LiveBlocks();
	KeyValues *first = new KeyValues( "first" );
	// The new node is linked behind the one the call is made on and then returned, so calls can be
	// chained.
	KeyValues *second = first->CreatePeerKey( "second" );
	KeyValues *third = second->CreatePeerKey( "third" );
	third->SetString( "child", "with a long value of its own" );
	EXPECT_EQ( first->GetNextKey(), second );
	// The second and everything after it go; the first stays.
	second->DeleteThis();
	// The one block left is the first node; the child under third and its string went as well.
	EXPECT_EQ( LiveBlocks(), nBefore + 1 );
	EXPECT_STREQ( first->GetName(), "first" );
	// This link still holds the address of the freed second node. It must be cleared, or
	// destroying first would walk into freed memory.
	first->SetNextKey( nullptr );
	first->DeleteThis();
	EXPECT_EQ( LiveBlocks(), nBefore );

	// Destroying the first of three destroys all three.
	first = new KeyValues( "first" );
	first->CreatePeerKey( "second" )->CreatePeerKey( "third" );
	first->DeleteThis();
	EXPECT_EQ( LiveBlocks(), nBefore );

	// A chain that comes back to the node stops there.
	first = new KeyValues( "first" );
	second = first->CreatePeerKey( "second" );
	// Closes a ring from first to second and back. A walk that looked only for a null link would
	// come to first again.
	second->SetNextKey( first );
	first->DeleteThis();
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesTree, DeepTreesAreDestroyedWithoutRecursion )
{
	int64_t nBefore = LiveBlocks();
	KeyValues *root = new KeyValues( "root" );
	KeyValues *p = root;
	// At 200000 levels, a destructor that called itself once per level could run out of stack.
	for ( int i = 0; i < 200000; ++i )
		p = p->CreateKey( "d" );
	// Puts an allocation at the very bottom, so a walk that stopped early would show in the block
	// count.
	p->SetStringValue( "the deepest value, out of line" );
	root->DeleteThis();
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesTree, CreateNewKeyNumbersAfterTheLargestNumber )
{
	// The new name is the largest numeric name plus one, not the number of children: 5 and 2 give
	// 6. Other names do not raise the maximum, so "a" and "b" give 1, and so do -4 and 0. The last
	// row wraps around from the largest int to the smallest.
	struct Case
	{
		std::vector<const char *> children;
		const char *pszNew;
	} cases[] = {
		{ {}, "1" },
		{ { "1", "2", "7" }, "8" },
		{ { "a", "3" }, "4" },
		{ { "5", "2" }, "6" },
		{ { "a", "b" }, "1" },
		{ { "-4", "0" }, "1" },
		{ { "2147483647" }, "-2147483648" },
	};
	for ( const Case &c : cases )
	{
		KeyValues *kv = MakeWithChildren( c.children );
		kv->SetUsesEscapeSequences( true );
		KeyValues *p = kv->CreateNewKey();
		EXPECT_STREQ( p->GetName(), c.pszNew );
		EXPECT_EQ( kv->FindLastSubKey(), p );
		// The new key takes the escape bit over from its parent.
		EXPECT_TRUE( p->UsesEscapeSequences() );
		kv->DeleteThis();
	}
}

TEST( KeyValuesTree, CreatedKeysAndTheEscapeBit )
{
	KeyValues *kv = new KeyValues( "root" );
	kv->SetUsesEscapeSequences( true );
	// CreateKey and CreatePeerKey pass the escape bit on; AppendNewKey and a FindKey that creates
	// do not.
	EXPECT_TRUE( kv->CreateKey( "made" )->UsesEscapeSequences() );
	EXPECT_TRUE( kv->CreatePeerKey( "peer" )->UsesEscapeSequences() );
	EXPECT_FALSE( kv->AppendNewKey( "appended" )->UsesEscapeSequences() );
	EXPECT_FALSE( kv->FindKey( "found/made", true )->UsesEscapeSequences() );
	KeyValues *last = kv->FindLastSubKey();
	// The caller vouches that this node is the last child, and the new key is linked directly
	// behind it.
	KeyValues *known = kv->CreateKeyUsingKnownLastChild( "known", last );
	EXPECT_EQ( last->GetNextKey(), known );
	// The peer is missing here because it is a sibling of kv, not a child.
	EXPECT_EQ( ChildNames( kv ), "made,appended,found,known" );
	KeyValues *peer = kv->GetNextKey();
	EXPECT_STREQ( peer->GetName(), "peer" );
	kv->DeleteThis();   // takes the peer too
}

TEST( KeyValuesTree, SubKeyEdits )
{
	int64_t nBefore = LiveBlocks();
	KeyValues *kv = MakeWithChildren( { "a", "b", "c" } );

	// Insert at the front, in the middle, past the end (nothing happens).
	kv->InsertSubKey( 0, new KeyValues( "front" ) );
	// The index counts the list as it now stands: front is 0 and a is 1, so mid lands before b.
	kv->InsertSubKey( 2, new KeyValues( "mid" ) );
	KeyValues *stray = new KeyValues( "stray" );
	// With five children, 5 is the highest position that works. A refused node stays with the
	// caller and is used again below.
	kv->InsertSubKey( 9, stray );
	EXPECT_EQ( ChildNames( kv ), "front,a,mid,b,c" );
	EXPECT_EQ( stray->GetNextKey(), nullptr );
	kv->InsertSubKey( 5, stray );   // right after the last one
	EXPECT_EQ( ChildNames( kv ), "front,a,mid,b,c,stray" );

	// Remove the first, a middle one and the last.
	KeyValues *front = kv->FindKey( "front" );
	kv->RemoveSubKey( front );
	// The cleared link matters: otherwise destroying front would take the rest of the list with
	// it.
	EXPECT_EQ( front->GetNextKey(), nullptr );
	front->DeleteThis();
	// The second argument has the removed node destroyed too, so no pointer to it may be kept.
	kv->RemoveSubKey( kv->FindKey( "mid" ), true );
	kv->RemoveSubKey( kv->FindKey( "stray" ), true );
	EXPECT_EQ( ChildNames( kv ), "a,b,c" );

	// Swap a child for a new node.
	KeyValues *b = kv->FindKey( "b" );
	// The new node takes b's place in front of c, and b comes out without a next link, so
	// destroying it later leaves c alone.
	kv->SwapSubKey( b, new KeyValues( "B2" ) );
	EXPECT_EQ( ChildNames( kv ), "a,B2,c" );
	EXPECT_EQ( b->GetNextKey(), nullptr );
	KeyValues *never = new KeyValues( "never" );
	kv->SwapSubKey( b, never );   // not a child: nothing
	EXPECT_EQ( ChildNames( kv ), "a,B2,c" );
	EXPECT_EQ( never->GetNextKey(), nullptr );
	// A node that was not put into the tree still belongs to the caller.
	never->DeleteThis();
	b->DeleteThis();
	KeyValues *a = kv->FindKey( "a" );
	kv->SwapSubKey( a, new KeyValues( "A2" ) );
	EXPECT_EQ( ChildNames( kv ), "A2,B2,c" );
	a->DeleteThis();   // the node swapped out is the caller's
	// A child swapped for itself keeps its place and its followers.
	kv->SwapSubKey( kv->FindKey( "B2" ), kv->FindKey( "B2" ) );
	EXPECT_EQ( ChildNames( kv ), "A2,B2,c" );

	// Append with a known last child; set the sub-key list directly.
	KeyValues *d = new KeyValues( "d" );
	kv->AddSubKeyWithKnownLastChild( d, kv->FindLastSubKey() );
	kv->AddSubKey( new KeyValues( "e" ) );
	EXPECT_EQ( ChildNames( kv ), "A2,B2,c,d,e" );
	KeyValues *list = kv->GetFirstSubKey();
	// The old list is let go without being destroyed, so the saved pointer is what keeps it
	// reachable until it is put back.
	kv->SetSubKey( nullptr );
	EXPECT_FALSE( kv->IsBlock() );
	EXPECT_EQ( kv->GetFirstSubKey(), nullptr );
	kv->SetSubKey( list );
	EXPECT_EQ( ChildNames( kv ), "A2,B2,c,d,e" );

	kv->DeleteThis();
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesTree, RemoveSubKeyDestroysEvenANodeThatIsNoChild )
{
	int64_t nBefore = LiveBlocks();
	KeyValues *kv = MakeWithChildren( { "a" } );
	KeyValues *other = new KeyValues( "other" );
	other->SetString( "x", "a child with a long value" );
	// The destroy argument applies whether or not the node is found among the children, so
	// ownership passes to this call either way.
	kv->RemoveSubKey( other, true );
	EXPECT_EQ( ChildNames( kv ), "a" );
	// A null node is accepted and changes nothing.
	kv->RemoveSubKey( nullptr, true );
	kv->DeleteThis();
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesTree, ElideSubKeyLiftsTheGrandchildren )
{
	KeyValues *kv = MakeWithChildren( { "a", "b", "c" } );
	KeyValues *b = kv->FindKey( "b" );
	b->CreateKey( "b1" );
	b->CreateKey( "b2" );
	// The children of b move into its place in their own order, between a and c.
	kv->ElideSubKey( b );
	EXPECT_EQ( ChildNames( kv ), "a,b1,b2,c" );

	kv->ElideSubKey( kv->FindKey( "a" ) );   // no children: just removed
	EXPECT_EQ( ChildNames( kv ), "b1,b2,c" );
	kv->FindKey( "b1" )->CreateKey( "x" );
	kv->ElideSubKey( kv->FindKey( "b1" ) );   // the first child
	EXPECT_EQ( ChildNames( kv ), "x,b2,c" );

	KeyValues *notChild = new KeyValues( "y" );
	// For a node that is no child nothing happens, and the caller keeps it, unlike RemoveSubKey
	// with its destroy argument set.
	kv->ElideSubKey( notChild );
	EXPECT_EQ( ChildNames( kv ), "x,b2,c" );
	notChild->DeleteThis();
	kv->DeleteThis();
}

TEST( KeyValuesTree, RemoveKeyUnlinksFromTheRightParent )
{
	int64_t nBefore = LiveBlocks();
	KeyValues *kv = new KeyValues( "root" );
	// Missing nodes on the path are created, and the next call uses the same a again.
	kv->SetInt( "a/b", 1 );
	kv->SetInt( "a/c", 2 );
	kv->SetInt( "d", 3 );

	// The key has to be unlinked from the list of a, its direct parent, not from the list of kv.
	// Case does not matter in the path.
	kv->RemoveKey( "A/B" );
	EXPECT_EQ( ChildNames( kv->FindKey( "a" ) ), "c" );
	kv->RemoveKey( "d" );
	EXPECT_EQ( ChildNames( kv ), "a" );
	kv->RemoveKey( "missing" );
	kv->RemoveKey( "a/missing" );
	// The node itself is not a key of itself.
	kv->RemoveKey( "" );
	// FindKey answers an empty or null path with the node itself, so without special care this
	// would remove kv.
	kv->RemoveKey( nullptr );
	EXPECT_EQ( ChildNames( kv ), "a" );
	// The trailing slash still means a itself, so a goes together with the c below it.
	kv->RemoveKey( "a/" );
	EXPECT_EQ( ChildNames( kv ), "" );
	kv->DeleteThis();
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesTree, ClearAndReset )
{
	int64_t nBefore = LiveBlocks();
	KeyValues *kv = MakeWithChildren( { "a", "b" } );
	kv->FindKey( "a" )->SetString( "deep", "a long text in the subtree" );
	// The whole subtree goes, with its out-of-line text, while kv stays usable and keeps its name.
	kv->Clear();
	EXPECT_EQ( kv->GetSubKeyCount(), 0 );
	EXPECT_FALSE( kv->IsBlock() );
	EXPECT_EQ( kv->GetIntValue(), 0 );   // nothing left over in the value field
	kv->SetStringValue( "a long string value to be cleared" );
	kv->Clear();
	EXPECT_EQ( kv->GetType(), KeyValues::TYPE_NONE );
	EXPECT_STREQ( kv->GetName(), "root" );

	KeyValues *peer = kv->CreatePeerKey( "peer" );
	kv->SetStringValue( "another long string value" );
	// Name and value go, but the link to the next sibling stays.
	kv->ClearNameAndValue();
	EXPECT_EQ( kv->GetNameSymbol(), INVALID_KEY_SYMBOL );
	EXPECT_EQ( kv->GetNextKey(), peer );
	// Drops the link without destroying the peer, which therefore needs its own DeleteThis below.
	kv->ResetNode();
	EXPECT_EQ( kv->GetNextKey(), nullptr );
	peer->DeleteThis();

	kv->CreateKey( "x" );
	kv->CreatePeerKey( "p" );
	// Everything below and after kv is destroyed, but the node itself survives and still has to be
	// deleted.
	kv->DestroyChildrenAndPeers();
	EXPECT_EQ( kv->GetFirstSubKey(), nullptr );
	EXPECT_EQ( kv->GetNextKey(), nullptr );
	kv->DeleteThis();
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesTree, OperatorDeleteReturnsNodeStorage )
{
	int64_t nBefore = LiveBlocks();
	KeyValues *kv = new KeyValues( "n" );
	kv->SetString( "k", "a value held out of line" );
	// A plain delete must also free the child and its string, not just the node.
	delete kv;
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesTree, NodesAndStringsLiveInTheCurrentContext )
{
	IKeyValuesSystem *kvs = KeyValuesSystem();
	int64_t nBefore = LiveBlocks();
	HKeyValuesContext hContext = kvs->CreateContext();
	// Nodes and strings made from here on belong to the new context, until the previous one is put
	// back.
	HKeyValuesContext hPrevious = kvs->SetCurrentContext( hContext );
	KeyValues *doc = new KeyValues( "doc" );
	for ( int i = 0; i < 100; ++i )
		doc->SetString( ( "section/key" + std::to_string( i ) ).c_str(), "a value long enough to be out of line" );
	// The old context is restored before the new one is released, so nothing later is allocated in
	// a context that is gone.
	kvs->SetCurrentContext( hPrevious );
	// The 100 keys and their 100 out-of-line strings alone make 200 blocks; doc and section come
	// on top.
	EXPECT_GT( LiveBlocks(), nBefore + 200 );
	// The whole document goes with the context, without a walk over its nodes.
	kvs->ReleaseContext( hContext );
	// From here on doc points to freed memory, so DeleteThis must not be called on it.
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesTree, QuotedTextConversionsFollowTheEscapeBit )
{
	struct Case
	{
		bool bEscapes;
		const char *pszText;
		const char *pszRead;
		const char *pszWritten;
	} cases[] = {
		// Backslash escapes: the C conversions.
		{ true, " \"a\\\"b\\n\\\\c\" rest", "a\"b\n\\c", "\"tab\\there\\\\\"" },
		// No escapes: the text between the quotes as it stands, backslashes included.
		{ false, " \"c:\\dir\\n\" rest", "c:\\dir\\n", "\"tab\there\\\"" },
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( c.bEscapes ? "escapes" : "no escapes" );
		KeyValues *kv = new KeyValues( "root" );
		kv->SetUsesEscapeSequences( c.bEscapes );
		// The node's escape bit picks the conversion, which both the reading and the writing below
		// use.
		CUtlCharConversion *pConv = KeyValuesSystem()->GetCharConversion( kv->UsesEscapeSequences() );
		ASSERT_NE( pConv, nullptr );
		EXPECT_STREQ( pConv->GetDelimiter(), "\"" );

		// The leading space is skipped and reading ends at the closing quote, so "rest" is not
		// taken.
		CUtlBuffer in( c.pszText, int( strlen( c.pszText ) ), CUtlBuffer::TEXT_BUFFER | CUtlBuffer::READ_ONLY );
		char szRead[64];
		in.ReadQuotedString( pConv, szRead, sizeof( szRead ) );
		EXPECT_STREQ( szRead, c.pszRead );

		CUtlBuffer out( 0, 0, CUtlBuffer::TEXT_BUFFER );
		out.WriteQuotedString( pConv, "tab\there\\" );
		// The length comes from the write position, so the check does not depend on a terminator
		// in the buffer.
		EXPECT_EQ( std::string( static_cast<const char *>( out.Base() ), size_t( out.TellPut() ) ), c.pszWritten );
		kv->DeleteThis();
	}
	// Repeated calls give the same conversion object, not a new one each time.
	EXPECT_EQ( KeyValuesSystem()->GetCharConversion( true ), KeyValuesSystem()->GetCharConversion( true ) );
}
