// Metadata walks over classes and their bases, the class searches of the
// library's scope, and the iterators that flatten a class with its bases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/plin0_testing.h"
#include "resourcefile/schemaiterators.h"
#include "resourcefile/schemametadata.h"
#include "tests/common/fresh_process.h"
#include "tests/resourcefile/resourcetest_host.h"

namespace
{
// The bytes are copied as they lie in memory, so a search that reads the entry as a 64-bit number
// gets v back.
std::vector<uint8_t> Value64( uint64_t v )
{
	std::vector<uint8_t> bytes( 8 );
	memcpy( bytes.data(), &v, 8 );
	return bytes;
}

// The + 1 keeps the terminator, so "SRCH" gives five bytes and the value can be read as a C
// string.
std::vector<uint8_t> Text( const char *psz )
{
	return std::vector<uint8_t>( psz, psz + strlen( psz ) + 1 );
}

// Each base is a pair of its offset in the new class and its class record. Fields are not set
// here: a caller that wants some assigns m_Fields before it declares the description.
HostSchemaClassDesc_t Class( const std::string &name, uint32_t size, std::vector<std::pair<uint32_t, const CSchemaClassInfo *>> bases = {},
	std::vector<HostSchemaMetadataDesc_t> metadata = {} )
{
	HostSchemaClassDesc_t desc;
	desc.m_Name = name;
	desc.m_nSize = size;
	desc.m_Bases = std::move( bases );
	desc.m_Metadata = std::move( metadata );
	return desc;
}

// X <- A, and C with bases A (at 0) and B (at 16); fields at known offsets.
struct Hierarchy_t
{
	const CSchemaClassInfo *x, *a, *b, *c, *empty;
};

// Bases have to be declared before the classes that derive from them, since a description takes
// the record that DeclareClass() returned for the base. The prefix goes in front of the class
// names only, not the field names.
Hierarchy_t MakeHierarchy( CHostTypeScope *pScope, const std::string &prefix )
{
	// Fields of this type are 4 bytes long: x2 follows x1 at offset 4, and the field test expects
	// a size of 4 for b1.
	CSchemaType *pInt = pScope->GetBuiltinType( 7 );
	Hierarchy_t h;
	HostSchemaClassDesc_t x = Class( prefix + "X", 8 );
	x.m_Fields = { { "x1", 0, pInt }, { "x2", 4, pInt } };
	h.x = pScope->DeclareClass( x );
	HostSchemaClassDesc_t a = Class( prefix + "A", 16, { { 0, h.x } } );
	a.m_Fields = { { "a1", 8, pInt } };
	h.a = pScope->DeclareClass( a );
	HostSchemaClassDesc_t b = Class( prefix + "B", 8 );
	b.m_Fields = { { "b1", 4, pInt } };
	h.b = pScope->DeclareClass( b );
	// Seen from C, A and its base X both start at 0 and B starts at 16. So b1, at 4 in B, lies at
	// 16 + 4 = 20 in C, and c1 takes the last four of the 32 bytes.
	HostSchemaClassDesc_t c = Class( prefix + "C", 32, { { 0, h.a }, { 16, h.b } } );
	c.m_Fields = { { "c1", 28, pInt } };
	h.c = pScope->DeclareClass( c );
	// Has no fields of its own, only B at offset 8, so a walk over it has to get past an empty
	// field list first.
	h.empty = pScope->DeclareClass( Class( prefix + "Empty", 16, { { 8, h.b } } ) );
	return h;
}

// Gives one "name@offset" per class with spaces between, such as "C@0 A@0 X@0 B@16". The iterator
// is taken by value, so walking it to its end leaves the caller's own where it was.
std::string ClassOrder( SchemaClassIterator it )
{
	std::string order;
	for ( ; it.IsValid(); it.Next() )
		order += std::string( order.empty() ? "" : " " ) + it.GetClass()->GetName() + "@" + std::to_string( it.GetOffset() );
	return order;
}
} // namespace

TEST( SchemaIterators, ModesListTheClassAndItsBasesInTheirOrder )
{
	CHostSchemaSystem schema;
	Hierarchy_t h = MakeHierarchy( schema.Scope( "libtest.so" ), "" );
	struct Case_t
	{
		// 0 lists the class alone. 2 lists each class before its bases and 4 lists the bases
		// first. 1 and 3 do the same but follow only the first base of each class, which is why B
		// is absent there.
		int mode;
		// A class to leave out together with what is reached through it: without A, X is gone too
		// and C and B remain. When it is the starting class itself, the list is empty.
		const CSchemaClassInfo *stop;
		const char *order;
	} cases[] = {
		{ 0, nullptr, "C@0" },
		{ 2, nullptr, "C@0 A@0 X@0 B@16" },
		{ 4, nullptr, "X@0 A@0 B@16 C@0" },
		{ 1, nullptr, "C@0 A@0 X@0" },
		{ 3, nullptr, "X@0 A@0 C@0" },
		{ 7, nullptr, "C@0 A@0 X@0" },   // any other mode lists as 1
		{ 2, h.a, "C@0 B@16" },
		{ 0, h.c, "" },
	};
	for ( const Case_t &c : cases )
		EXPECT_EQ( ClassOrder( SchemaClassIterator( h.c, c.mode, c.stop ) ), c.order ) << c.mode;

	// m_nParent is an index into this same list, naming the entry whose base list led to this one;
	// the outermost class has -1.
	SchemaClassIterator all( h.c, SCHEMA_ITERATE_ALL_BASES );
	ASSERT_EQ( all.GetCount(), 4 );
	EXPECT_EQ( all.GetEntry( 0 ).m_nParent, -1 );   // C
	EXPECT_EQ( all.GetEntry( 1 ).m_nParent, 0 );    // A, listed by C
	EXPECT_EQ( all.GetEntry( 2 ).m_nParent, 1 );    // X, listed by A
	EXPECT_EQ( all.GetEntry( 3 ).m_nParent, 0 );    // B
}

TEST( SchemaIterators, FieldsWalkTheFlattenedClassWithOffsetsInTheOutermost )
{
	CHostSchemaSystem schema;
	Hierarchy_t h = MakeHierarchy( schema.Scope( "libtest.so" ), "" );
	std::string walked;
	// The number after # starts again at 0 in each class, so x2 is 1 although it is the fourth
	// field of the walk. The offset is the sum of the class's offset in C and the field's own
	// offset.
	for ( SchemaFieldIterator it( h.c, SCHEMA_ITERATE_ALL_BASES ); it.IsFieldValid(); it.NextField() )
		walked += std::string( it.GetQualifiedName().Get() ) + "@" + std::to_string( it.GetFieldOffset() ) + "#" +
				  std::to_string( it.GetIndexInClass() ) + " ";
	EXPECT_EQ( walked, "C::c1@28#0 A::a1@8#0 X::x1@0#0 X::x2@4#1 B::b1@20#0 " );

	SchemaFieldIterator empty( h.empty, SCHEMA_ITERATE_ALL_BASES );
	ASSERT_TRUE( empty.IsFieldValid() );   // its own list is empty: the base's fields, shifted
	EXPECT_STREQ( empty.GetName(), "b1" );
	// B lies at 8 in the class and b1 at 4 in B: 8 + 4 = 12.
	EXPECT_EQ( empty.GetFieldOffset(), 12 );
	EXPECT_EQ( empty.GetSize(), 4 );

	SchemaFieldIterator find( h.c, SCHEMA_ITERATE_ALL_BASES );
	EXPECT_TRUE( find.FindByName( "x2" ) );
	EXPECT_EQ( find.GetFieldOffset(), 4 );
	uint8_t instance[32];
	EXPECT_EQ( find.GetAddress( instance ), instance + 4 );
	EXPECT_TRUE( find.FindByName( "b1" ) );
	EXPECT_EQ( find.GetFieldOffset(), 20 );
	EXPECT_FALSE( find.FindByName( "nothing" ) );
	EXPECT_EQ( find.GetField(), nullptr );
	// The search before this one failed and left no current field, and a1 comes earlier in the
	// walk than b1. It is found all the same, so a search does not depend on where the last one
	// stopped.
	EXPECT_TRUE( find.FindByRecord( &h.a->m_pFields[0] ) );
	EXPECT_STREQ( find.GetName(), "a1" );

	SchemaFieldIterator byType( schema.Scope( "libtest.so" )->GetDeclaredClassType( "B" ), 0 );
	ASSERT_TRUE( byType.IsFieldValid() );
	EXPECT_STREQ( byType.GetName(), "b1" );
	// A type that is not a class gives an iterator without a field, so callers need no check of
	// the type beforehand.
	SchemaFieldIterator notClass( schema.Scope( "libtest.so" )->GetBuiltinType( 7 ), 0 );
	EXPECT_FALSE( notClass.IsFieldValid() );
}

TEST( SchemaMetadata, WalksTheListsThenTheBasesTheModeAllows )
{
	CHostSchemaSystem schema;
	CHostTypeScope *pScope = schema.Scope( "libtest.so" );
	uint16_t nVersion = 3;
	// Just two bytes, because the value is read back below through a uint16_t pointer.
	std::vector<uint8_t> version( reinterpret_cast<uint8_t *>( &nVersion ), reinterpret_cast<uint8_t *>( &nVersion ) + 2 );
	// Base0 has the version; Base1 another; Mid has it without value in its first
	// list and with one in its second; Top derives from Mid, then Base1.
	const CSchemaClassInfo *pBase0 = pScope->DeclareClass( Class( "Base0", 4, {}, { { "MResourceVersion", version } } ) );
	const CSchemaClassInfo *pBase1 = pScope->DeclareClass( Class( "Base1", 4, {}, { { "MOther", Value64( 9 ) } } ) );
	const CSchemaClassInfo *pMid = pScope->DeclareClass( Class( "Mid", 8, { { 0, pBase0 } },
		{ { "MResourceVersion", {}, false }, { "MResourceVersion", Value64( 77 ), true, true } } ) );
	const CSchemaClassInfo *pTop = pScope->DeclareClass( Class( "Top", 16, { { 0, pMid }, { 8, pBase1 } } ) );
	// The third member set to false declares the entry without a value, and the fourth set to true
	// puts it in the class's second list. This class has its only entry there.
	const CSchemaClassInfo *pLonely = pScope->DeclareClass( Class( "Lonely", 4, {}, { { "MResourceVersion", {}, false, true } } ) );

	// An entry without value in the first list: the second list is not asked, the bases are.
	EXPECT_EQ( FindMetadataValue( pMid, "MResourceVersion", 2 ), pBase0->m_pMetadata[0].m_pData );
	// Mode 0 has no bases to go on to, so the entry without a value ends in null; the 77 in the
	// second list is not returned.
	EXPECT_EQ( FindMetadataValue( pMid, "MResourceVersion", 0 ), nullptr );
	// Only the name counts here, so an entry without a value is enough.
	EXPECT_TRUE( HasMetadata( pMid, "MResourceVersion", 0 ) );
	// Top has no entry itself and Mid's first one has no value, so the 3 comes from Base0, two
	// levels down.
	EXPECT_EQ( *static_cast<const uint16_t *>( FindMetadataValue( pTop, "MResourceVersion", 2 ) ), 3 );
	// Mode 1 follows first bases only.
	EXPECT_EQ( FindMetadataValue( pTop, "MOther", 1 ), nullptr );
	EXPECT_NE( FindMetadataValue( pTop, "MOther", 2 ), nullptr );
	EXPECT_FALSE( HasMetadata( pTop, "MOther", 1 ) );
	EXPECT_TRUE( HasMetadata( pTop, "MOther", 5 ) );   // any other non-zero mode: every base
	// The excluded class is skipped also as a base.
	EXPECT_EQ( FindMetadataValue( pTop, "MResourceVersion", 2, pBase0 ), nullptr );
	EXPECT_FALSE( HasMetadata( pTop, "MOther", 2, pBase1 ) );
	// Excluding the starting class ends the search at once: Base1 has the entry, but it is not
	// reached.
	EXPECT_FALSE( HasMetadata( pTop, "MOther", 2, pTop ) );
	EXPECT_TRUE( HasMetadata( pLonely, "MResourceVersion", 0 ) );
	// Null is also the answer for an entry that exists without a value; HasMetadata() tells the
	// two cases apart.
	EXPECT_EQ( FindMetadataValue( pLonely, "MResourceVersion", 2 ), nullptr );

	SchemaMetadataLists_t lists = { pMid->m_pMetadata, pMid->m_nMetadataCount, pMid->m_pMetadata2, pMid->m_nMetadata2Count };
	// Unlike FindMetadataValue(), this search passes over the entry without a value in the first
	// list and goes on to the second, where it finds the 77.
	EXPECT_EQ( GetMetadataValueInLists( lists, "MResourceVersion" ), pMid->m_pMetadata2[0].m_pData );
	EXPECT_EQ( GetMetadataValueInLists( lists, "MAbsent" ), nullptr );
}

TEST( SchemaMetadata, ClassSearchesOfTheLibrarysScope )
{
	CResourceTestHost &host = CResourceTestHost::WithBindings();
	CHostTypeScope *pScope = host.LibraryScope();
	EXPECT_EQ( FindDiskDataClassForResourceType( RESOURCE_TYPE_TEXTURE ), pScope->FindDeclaredClass( "TextureHeader_t" ) );

	// Types of their own keep these searches apart from the texture class that the library's scope
	// already has.
	const ResourceType_t nOne = MakeResourceType( "tsr1" ), nTwo = MakeResourceType( "tsr2" );
	const CSchemaClassInfo *pBaseMarked = pScope->DeclareClass( Class( "SearchBase_t", 4, {}, { { "MDiskDataForResourceType", Value64( nOne ) } } ) );
	// Marked only through its base: mode 0 does not see it.
	pScope->DeclareClass( Class( "SearchDerived_t", 4, { { 0, pBaseMarked } } ) );
	pScope->DeclareClass( Class( "SearchTwoA_t", 4, {}, { { "MDiskDataForResourceType", Value64( nTwo ) } } ) );
	pScope->DeclareClass( Class( "SearchTwoB_t", 4, {}, { { "MDiskDataForResourceType", Value64( nTwo ) } } ) );
	const CSchemaClassInfo *pBlock = pScope->DeclareClass( Class( "SearchBlock_t", 4, {}, { { "MResourceBlockType", Text( "SRCH" ) } } ) );
	// A type of 0 counts as not given, so this class can be found by its element name while its
	// resource type has to come from SearchBase_t.
	const CSchemaClassInfo *pElementDerived = pScope->DeclareClass( Class( "SearchElement_t", 4, { { 0, pBaseMarked } },
		{ { "MDmElementType", Text( "DmeSearch" ) }, { "MDiskDataForResourceType", Value64( 0 ) } } ) );

	PlinTest_CaptureLog( true );
	// SearchDerived_t is not counted as a second match, so the base is the single result and
	// nothing is logged.
	EXPECT_EQ( FindDiskDataClassForResourceType( nOne ), pBaseMarked );
	EXPECT_EQ( PlinTest_TakeLogText(), "" );
	EXPECT_EQ( FindDiskDataClassForResourceType( nTwo ), nullptr );
	std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
	// One line for each of the two matching classes, then the warning; with more than one match no
	// class is returned.
	ASSERT_EQ( log.size(), 3u );
	EXPECT_EQ( log[0].text, "[Disk class 0/2] Name = 'SearchTwoA_t'; Project = 'kanvagl'; Binary = 'libkanvagl.so'\n" );
	EXPECT_EQ( log[1].text, "[Disk class 1/2] Name = 'SearchTwoB_t'; Project = 'kanvagl'; Binary = 'libkanvagl.so'\n" );
	char expected[512];
	// The message contains the type as a decimal number, so the expected text is formatted from
	// nTwo; the cast fits the %lld.
	snprintf( expected, sizeof( expected ),
		"WARNING: Multiple classes registered as disk data for resource type %lld 'tsr2'. (Should only have one class "
		"MDiskDataForResourceType - 2 listed above.)\n",
		(long long)nTwo );
	EXPECT_EQ( log[2].text, expected );
	EXPECT_EQ( FindDiskDataClassForResourceType( MakeResourceType( "none" ) ), nullptr );
	EXPECT_NE( PlinTest_TakeLogText().find( "'none'. (Missing MDiskDataForResourceType metadata or schema data isn't loaded?)" ),
		std::string::npos );
	PlinTest_CaptureLog( false );

	EXPECT_EQ( FindClassForResourceBlockType( MakeResourceBlockType( "SRCH" ) ), pBlock );
	EXPECT_EQ( FindClassForResourceBlockType( MakeResourceBlockType( "NONE" ) ), nullptr );

	// The element type names its class; its own zero value sends the search down to the base's type.
	ResourceType_t nType = 1;
	const CSchemaClassInfo *pFound = nullptr;
	FindDiskDataTypeForElementType( "DmeSearch", &nType, &pFound );
	EXPECT_EQ( pFound, pElementDerived );
	EXPECT_EQ( nType, nOne );
	// No MDmElementType here, so the class is matched by its own name. Its type again comes from
	// SearchBase_t.
	FindDiskDataTypeForElementType( "SearchDerived_t", &nType, &pFound );   // by declared name
	EXPECT_STREQ( pFound->GetName(), "SearchDerived_t" );
	EXPECT_EQ( nType, nOne );
	// Both outputs still hold the last result; a failed search has to clear them rather than leave
	// them as they were.
	FindDiskDataTypeForElementType( "NoSuchElement", &nType, &pFound );
	EXPECT_EQ( nType, 0u );
	EXPECT_EQ( pFound, nullptr );
}

TEST( SchemaMetadata, TwoTextureDiskClassesAreReportedAndNoneIsChosen )
{
	// The second texture class goes into the library's scope, where the test above expects
	// TextureHeader_t to be the single match. A process of its own keeps the two apart. The three
	// lines are the two classes and the warning.
	EXPECT_IN_FRESH_PROCESS( "found=0 lines=3", [] {
		CResourceTestHost &host = CResourceTestHost::WithBindings();
		host.LibraryScope()->DeclareClass(
			Class( "OtherTextureHeader_t", 4, {}, { { "MDiskDataForResourceType", Value64( RESOURCE_TYPE_TEXTURE ) } } ) );
		PlinTest_CaptureLog( true );
		const CSchemaClassInfo *p = FindDiskDataClassForResourceType( RESOURCE_TYPE_TEXTURE );
		size_t nLines = PlinTest_TakeLog().size();
		PlinTest_CaptureLog( false );
		// Has to agree with the text given to EXPECT_IN_FRESH_PROCESS above.
		fprintf( stderr, "found=%d lines=%zu\n", p != nullptr, nLines );
	} );
}
