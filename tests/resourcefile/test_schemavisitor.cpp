// Class visit records, the visited set, and the external-reference traversals
// over resource data: ids become handles through the "RERL" block and the
// references go again, each instance once; damaged data is refused, not followed.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/resourcesystem.h"
#include "platform/testing/plin0_testing.h"
#include "resourcefile/resourcefile.h"
#include "resourcefile/schemavisitor.h"
#include "tests/common/resourcedata_builder.h"
#include "tests/resourcefile/resourcetest_host.h"

using namespace resourcetest;

namespace
{
// A request that resolves names to host records of its own.
class CTestRequest final : public IResourceAllocationRequest
{
public:
	void OnAllocationFailed() override { ++m_nFailed; }
	bool IsReloading() override { return false; }
	void OnResourceCreated( void *p ) override { m_pCreated = p; }
	// On success the holder has a reference of its own on the record, which the caller must give
	// back once the handle field has taken its own. On a refusal the holder is left untouched.
	bool ResolveReference( ResourceBindingBase_t *, const char *pszName, ResourceHandleHolder_t *pHolder ) override
	{
		// Noted before the refusal check, so refused names are in the list as well.
		m_Asked.push_back( pszName );
		if ( m_Refuse.count( pszName ) )
			return false;
		// The first request for a name creates its record with a count of 0; later requests for
		// the same name get the same record.
		ResourceBindingBase_t &record = m_Records[pszName];
		record.m_nFlags = m_nFlags;
		// Opens a tracked reference of kind 2 in the holder's name. The fixup test expects none of
		// this kind to be open once the fixup is done.
		if ( m_nFlags & RESOURCE_BINDING_TRACK_REFERENCES )
			g_pResourceHandleUtils->AddTrackedReference( &record, 2, uint64_t( uintptr_t( pHolder ) ) );
		// The count is a plain int32_t in the record, so the atomic access is made through
		// atomic_ref.
		std::atomic_ref<int32_t>( record.m_nRefCount ).fetch_add( 1 );
		pHolder->m_pHandle = &record;
		return true;
	}
	// A std::map does not move its elements when it grows, so the record addresses stored in
	// handles stay valid while more names are added.
	std::map<std::string, ResourceBindingBase_t> m_Records;
	std::set<std::string> m_Refuse;
	std::vector<std::string> m_Asked;
	uint32_t m_nFlags = 0;
	int m_nFailed = 0;
	void *m_pCreated = nullptr;
};

// Counts every handle field a walk reaches.
class CCountingTraversal final : public CExtrefTraversal
{
public:
	void HandleResourceReference( ResourceType_t nType, void *pField, const SchemaClassFieldData_t * ) override
	{
		++m_nCalls;
		m_Types.push_back( nType );
		// A set beside the plain counter: if a field were reached twice, m_nCalls would be larger
		// than the size of this set.
		m_Fields.insert( pField );
	}
	int m_nCalls = 0;
	std::vector<ResourceType_t> m_Types;
	std::set<void *> m_Fields;
};

class SchemaVisitorTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_pHost = &CResourceTestHost::Use();
		// The host is shared by the tests, so the tracked references and release counts of an
		// earlier one must not carry over.
		m_pHost->m_Handles.Reset();
		m_Classes = m_pHost->TestClasses();
		g_pResourceSystem = &m_ResourceSystem;
	}
	// The global points at a member of the fixture, so it has to be cleared before that member is
	// destroyed.
	void TearDown() override { g_pResourceSystem = nullptr; }
	// A file in memory: the header the traversal reads the "RERL" block from.
	std::vector<uint8_t> FileWith( const std::vector<std::pair<uint64_t, std::string>> &refs )
	{
		// Only the reference list of this file matters to the traversals; the resource data they
		// walk is built separately and handed over through SetResourceData().
		return BuildResourceFile( m_Classes.m_pResource, { 0 }, refs );
	}
	const ResourceFileHeader_t *Header( const std::vector<uint8_t> &file )
	{
		// Points into the vector, so the file must outlive its use and must not be resized
		// meanwhile.
		return reinterpret_cast<const ResourceFileHeader_t *>( file.data() );
	}

	CResourceTestHost *m_pHost = nullptr;
	CHostResourceSystem m_ResourceSystem{ ".", 1 };
	TestClasses_t m_Classes;
};
} // namespace

TEST_F( SchemaVisitorTest, VisitRecordsListHandlesAndTheFieldsThatLeadToThem )
{
	ClassVisitInfo_t *pInfo = GetClassVisitInfo( &ExtrefVisitorInfoMap(), m_Classes.m_pResource );
	ASSERT_NE( pInfo, nullptr );
	EXPECT_EQ( pInfo->m_nState, ClassVisitInfo_t::STATE_BUILT );
	EXPECT_TRUE( pInfo->HasInterest() );
	std::vector<int> interest, follow;
	for ( const ClassVisitField_t &f : pInfo->m_FieldsOfInterest )
		interest.push_back( f.m_nOffset );
	for ( const ClassVisitField_t &f : pInfo->m_FieldsToFollow )
		follow.push_back( f.m_nOffset );
	// 0 and 8 are the resource's two handles.
	EXPECT_EQ( interest, ( std::vector<int>{ 0, 8 } ) );
	// 16 is the pointer to the child node, 20 the array of nodes, whose count is at 24, and 32 a
	// node stored in place. These hold no handle themselves but lead to nodes that do.
	EXPECT_EQ( follow, ( std::vector<int>{ 16, 20, 32 } ) );
	// The node reaches itself: its pointer was marked to be followed while its record was being built.
	ClassVisitInfo_t *pNode = GetClassVisitInfo( &ExtrefVisitorInfoMap(), m_Classes.m_pNode );
	ASSERT_EQ( pNode->m_FieldsToFollow.Count(), 1 );
	EXPECT_EQ( pNode->m_FieldsToFollow[0].m_nOffset, 8 );
	EXPECT_EQ( GetClassVisitInfo( &ExtrefVisitorInfoMap(), m_Classes.m_pResource ), pInfo );   // built once

	// A class without handles has no interest, unless a class derived from it has some.
	CHostTypeScope *s = m_pHost->m_Schema.Scope( "libvisitortest.so" );
	HostSchemaClassDesc_t plain;
	plain.m_Name = "Plain_t";
	plain.m_nSize = 8;
	plain.m_Fields = { { "m_n", 0, s->GetBuiltinType( 7 ) } };
	const CSchemaClassInfo *pPlain = s->DeclareClass( plain );
	HostSchemaClassDesc_t base;
	base.m_Name = "BaseOfHandles_t";
	base.m_nSize = 8;
	const CSchemaClassInfo *pBase = s->DeclareClass( base );
	HostSchemaClassDesc_t derived;
	derived.m_Name = "DerivedWithHandle_t";
	derived.m_nSize = 16;
	derived.m_Bases = { { 0, pBase } };
	// Lies behind the 8 bytes of the base, so only the derived class has a handle.
	derived.m_Fields = { { "m_h", 8, m_Classes.m_pTextureHandle } };
	// Declared before the base's record is first asked for, because a record is built once and
	// then reused.
	s->DeclareClass( derived );
	EXPECT_FALSE( GetClassVisitInfo( &ExtrefVisitorInfoMap(), pPlain )->HasInterest() );
	ClassVisitInfo_t *pBaseInfo = GetClassVisitInfo( &ExtrefVisitorInfoMap(), pBase );
	EXPECT_TRUE( pBaseInfo->m_bDerivedInterest );
	EXPECT_TRUE( pBaseInfo->m_FieldsOfInterest.IsEmpty() );

	CResourceTestHost &host = CResourceTestHost::WithBindings();
	const CSchemaClassInfo *pTexture = host.LibraryScope()->FindDeclaredClass( "TextureHeader_t" );
	EXPECT_FALSE( GetClassVisitInfo( &ExtrefVisitorInfoMap(), pTexture )->HasInterest() );
}

TEST_F( SchemaVisitorTest, VisitedSetGrowsAndRemembersEveryAddress )
{
	CSchemaVisitedSet set;
	EXPECT_EQ( set.BucketCount(), 128 );
	std::vector<uint8_t> memory( 1000 );
	// Neighbouring addresses differ by one byte only, and each must still count as new.
	for ( int i = 0; i < 1000; ++i )
		EXPECT_TRUE( set.Insert( &memory[size_t( i )] ) );
	EXPECT_EQ( set.Count(), 1000 );
	// The table grows with its content: 1000 entries need at least two buckets each, far more than
	// the 128 it starts with.
	EXPECT_GE( set.BucketCount(), 2000 );
	for ( int i = 0; i < 1000; i += 7 )
	{
		EXPECT_FALSE( set.Insert( &memory[size_t( i )] ) );
		EXPECT_TRUE( set.Contains( &memory[size_t( i )] ) );
	}
	// One past the end is an address that was not inserted; it is compared, not read.
	EXPECT_FALSE( set.Contains( memory.data() + memory.size() ) );
}

TEST_F( SchemaVisitorTest, WalkVisitsEachInstanceOnceThroughCyclesAndFindsHandleTypes )
{
	std::vector<uint8_t> data = BuildValidData();
	CCountingTraversal walk;
	// The walk needs the start and size of the data to check where offsets lead before it follows
	// them.
	walk.SetResourceData( data.data(), uint32_t( data.size() ) );
	VisitClassFields( &walk, data.data(), m_Classes.m_pResource );
	EXPECT_FALSE( walk.FoundDamagedData() );
	EXPECT_EQ( walk.m_nCalls, 6 );   // two in the resource, one per node: child, two array nodes, nested
	EXPECT_EQ( walk.m_Fields.size(), 6u );
	EXPECT_EQ( walk.m_Types[0], RESOURCE_TYPE_TEXTURE );
	EXPECT_EQ( walk.m_Types[1], 0u );   // an info class without MResourceTypeForInfoType

	// An array whose offset is 0 visits nothing, whatever its count; a count of 0 neither.
	CDataBuilder b;
	uint32_t nNodes = b.Append( 2 * kNodeSize );
	// Offset 0 with a count of 5: the offset alone decides that there is no array.
	b.Put32( 20, 0 );
	b.Put32( 24, 5 );
	CCountingTraversal none;
	none.SetResourceData( b.Bytes().data(), uint32_t( b.Bytes().size() ) );
	VisitClassFields( &none, b.Bytes().data(), m_Classes.m_pResource );
	b.Array( 20, nNodes, 0 );
	VisitClassFields( &none, b.Bytes().data() + 0, m_Classes.m_pResource );
	EXPECT_EQ( none.m_nCalls, 3 );   // the resource's two handles and the nested node's, once
	EXPECT_FALSE( none.FoundDamagedData() );
}

TEST_F( SchemaVisitorTest, FixupTurnsIdsIntoHandlesAndCleanupDropsThemAgain )
{
	std::vector<uint8_t> file = FileWith( ValidReferences() );
	std::vector<uint8_t> data = BuildValidData();
	CTestRequest request;
	// Has to be set before the walk, since the request copies the flags into a record when it
	// resolves a name.
	request.m_nFlags = RESOURCE_BINDING_TRACK_REFERENCES;
	ResourceBindingBase_t self = {};
	{
		CResourceReferenceFixupTraversal fixup( &request, Header( file ), &self, MakeResourceType( "tres" ) );
		fixup.SetResourceData( data.data(), uint32_t( data.size() ) );
		// Comes before the walk because the fixup overwrites ids in place; damage found halfway
		// would leave some fields as handles and others still as ids.
		ASSERT_TRUE( CheckResourceDataForFixup( data.data(), uint32_t( data.size() ), m_Classes.m_pResource, "valid" ) );
		VisitClassFields( &fixup, data.data(), m_Classes.m_pResource );
		EXPECT_FALSE( fixup.HadProblems() );
		EXPECT_FALSE( fixup.FoundDamagedData() );
	}
	ResourceBindingBase_t &one = request.m_Records["materials/one.ktex"];
	ResourceBindingBase_t &two = request.m_Records["materials/two.ktex"];
	ResourceBindingBase_t &any = request.m_Records["data/any.kxyz"];
	CDataBuilder view;
	// A copy, used to read fields by offset. It does not follow later changes to the data, so it
	// is taken again after the cleanup.
	view.Bytes() = data;
	// A fixed field holds the address of the binding record in the place of the 64-bit id.
	EXPECT_EQ( view.Get64( 0 ), uint64_t( uintptr_t( &one ) ) );
	EXPECT_EQ( view.Get64( 8 ), uint64_t( uintptr_t( &any ) ) );
	EXPECT_EQ( view.Get64( 32 ), uint64_t( uintptr_t( &one ) ) );
	// Each of the six handle fields holds one reference: 3 + 2 + 1 = 6, the same number as the
	// tracked references below.
	EXPECT_EQ( one.m_nRefCount, 3 );   // the holders' references are given back
	EXPECT_EQ( two.m_nRefCount, 2 );
	EXPECT_EQ( any.m_nRefCount, 1 );
	// Kind 3 stands for the references of the handle fields, kind 2 for those the request opened
	// for its holders. The latter are all closed by now.
	EXPECT_EQ( m_pHost->m_Handles.OpenTrackedReferences( 3 ), 6 );
	EXPECT_EQ( m_pHost->m_Handles.OpenTrackedReferences( 2 ), 0 );
	// Giving back the holders' references released no record, as the fields still hold theirs.
	EXPECT_EQ( m_pHost->m_Handles.TotalReleaseCount(), 0 );

	// Gets the same owner and resource type as the fixup did, and every tracked reference the
	// fixup opened is closed afterwards.
	CReferenceCleanupTraversal cleanup( &self, MakeResourceType( "tres" ) );
	cleanup.SetResourceData( data.data(), uint32_t( data.size() ) );
	VisitClassFields( &cleanup, data.data(), m_Classes.m_pResource );
	EXPECT_EQ( one.m_nRefCount, 0 );
	EXPECT_EQ( two.m_nRefCount, 0 );
	EXPECT_EQ( any.m_nRefCount, 0 );
	// Three references were dropped but the record is released once, when the last of them goes.
	EXPECT_EQ( m_pHost->m_Handles.ReleaseCount( &one ), 1 );
	EXPECT_EQ( m_pHost->m_Handles.ReleaseCount( &any ), 1 );
	EXPECT_EQ( m_pHost->m_Handles.BadReleaseCount(), 0 );
	EXPECT_EQ( m_pHost->m_Handles.OpenTrackedReferences(), 0 );
	view.Bytes() = data;
	// The fields are null after the cleanup, so no address of a released record stays behind in
	// the data.
	EXPECT_EQ( view.Get64( 0 ), 0u );
	EXPECT_EQ( view.Get64( 32 ), 0u );
}

TEST_F( SchemaVisitorTest, ReferencesMissingFromTheListOrUnresolvedBecomeNull )
{
	// The first entry of an id wins; 0x2222 is listed twice, 0x3333 not at all.
	std::vector<uint8_t> file = FileWith( { { 0x1111, "materials/one.ktex" }, { 0x2222, "materials/first.ktex" },
		{ 0x2222, "materials/second.ktex" } } );
	std::vector<uint8_t> data = BuildValidData();
	CTestRequest request;
	request.m_Refuse.insert( "materials/one.ktex" );
	ResourceBindingBase_t self = {};
	PlinTest_CaptureLog( true );
	CResourceReferenceFixupTraversal fixup( &request, Header( file ), &self, 0 );
	// Works before any walk, since the constructor has already read the list from the file.
	EXPECT_STREQ( fixup.FindReferenceName( 0x2222 ), "materials/first.ktex" );
	fixup.SetResourceData( data.data(), uint32_t( data.size() ) );
	VisitClassFields( &fixup, data.data(), m_Classes.m_pResource );
	EXPECT_TRUE( fixup.HadProblems() );
	std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	// Both failures set HadProblems(), but only one of them writes a line.
	ASSERT_EQ( log.size(), 1u );   // the missing id only; a refused resolve is not logged here
	EXPECT_EQ( log[0].channel, "TypeManager" );
	EXPECT_EQ( log[0].text, "Failed to fix resource reference 'm_hAny' (CResourceHandle< InfoForResourceType< InfoForResourceTypeAnything > >)- "
							"ID = 0000000000003333, Expected in extref block.'\n" );
	CDataBuilder view;
	view.Bytes() = data;
	// The id must not stay in the field when resolving fails, because later code would take it for
	// the address of a record.
	EXPECT_EQ( view.Get64( 0 ), 0u );
	EXPECT_EQ( view.Get64( 8 ), 0u );
	// Two fields carry 0x2222 and both get the first entry's record; the second name is not even
	// asked for.
	EXPECT_EQ( request.m_Records["materials/first.ktex"].m_nRefCount, 2 );
	EXPECT_EQ( request.m_Records.count( "materials/second.ktex" ), 0u );
}

TEST_F( SchemaVisitorTest, DamagedDataIsRefusedBeforeAnythingIsWritten )
{
	struct Damage_t
	{
		const char *what;
		// Offsets count from the field that holds them: -100 at 16 leads to -84, before the start.
		// The size - 16 - 8 at 16 leads to 8 bytes before the end, too few for a node, whose next
		// pointer alone starts at 8. A count of 0x7fffffff times the node size no longer fits in
		// 32 bits, so the check must not let that product wrap. The next pointer at 40 is set to
		// 4, the middle of the first handle.
		void ( *damage )( CDataBuilder & );
	} cases[] = {
		{ "pointer past the end", []( CDataBuilder &b ) { b.Put32( 16, 4000 ); } },
		{ "pointer before the start", []( CDataBuilder &b ) { b.Put32( 16, -100 ); } },
		{ "pointer to a node that runs past the end", []( CDataBuilder &b ) { b.Put32( 16, int32_t( b.Bytes().size() ) - 16 - 8 ); } },
		{ "array past the end", []( CDataBuilder &b ) { b.Put32( 24, 1000 ); } },
		{ "array with a negative count", []( CDataBuilder &b ) { b.Put32( 24, -1 ); } },
		{ "array count that wraps", []( CDataBuilder &b ) { b.Put32( 24, 0x7fffffff ); } },
		{ "handle on top of a pointer", []( CDataBuilder &b ) { b.Pointer( 16, 8 ); } },   // the child node's pointer is m_hAny
		{ "next pointer inside a handle", []( CDataBuilder &b ) { b.Pointer( 32 + 8, 4 ); } },
	};
	for ( const Damage_t &c : cases )
	{
		CDataBuilder b;
		// Each case starts again from valid data, so the one change is the sole cause of the
		// refusal.
		b.Bytes() = BuildValidData();
		c.damage( b );
		PlinTest_CaptureLog( true );
		EXPECT_FALSE( CheckResourceDataForFixup( b.Bytes().data(), uint32_t( b.Bytes().size() ), m_Classes.m_pResource, "bad" ) ) << c.what;
		std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		EXPECT_NE( log.find( "Damaged resource data" ), std::string::npos ) << c.what;
	}
	// Without a known size only what data cannot hold is refused: raw pointers.
	CHostTypeScope *s = m_pHost->m_Schema.Scope( "libvisitortest.so" );
	HostSchemaClassDesc_t withPointer;
	withPointer.m_Name = "WithRawPointer_t";
	withPointer.m_nSize = 8;
	withPointer.m_Fields = { { "m_pNode", 0, s->GetPointerType( m_Classes.m_pScope->GetDeclaredClassType( "TestNode_t" ) ) } };
	const CSchemaClassInfo *pWithPointer = s->DeclareClass( withPointer );
	uint64_t nPointer = 0x12345678;   // never followed
	CCountingTraversal walk;
	// Null and 0 mean that the size is not known, so there are no bounds to check against.
	walk.SetResourceData( nullptr, 0 );
	PlinTest_CaptureLog( true );
	VisitClassFields( &walk, &nPointer, pWithPointer );
	PlinTest_CaptureLog( false );
	EXPECT_TRUE( walk.FoundDamagedData() );
	EXPECT_EQ( walk.m_nCalls, 0 );
}

TEST_F( SchemaVisitorTest, DeepChainsOfRecordsStopAtTheNestingLimit )
{
	// 1000 nodes, each pointing at the next: far deeper than records in files nest.
	CDataBuilder b;
	uint32_t nFirst = b.Append( 1000 * kNodeSize );
	b.Pointer( 16, nFirst );
	// Sets 999 links: the next pointer of node i, 8 bytes into it, leads to node i + 1. The chain
	// has no cycle, so the visited set cannot end the walk and only the nesting limit can.
	for ( uint32_t i = 0; i + 1 < 1000; ++i )
		b.Pointer( nFirst + i * kNodeSize + 8, nFirst + ( i + 1 ) * kNodeSize );
	PlinTest_CaptureLog( true );
	EXPECT_FALSE( CheckResourceDataForFixup( b.Bytes().data(), uint32_t( b.Bytes().size() ), m_Classes.m_pResource, "deep" ) );
	EXPECT_NE( PlinTest_TakeLogText().find( "nested too deeply" ), std::string::npos );
	PlinTest_CaptureLog( false );
}

TEST_F( SchemaVisitorTest, DamagedReferenceListsAreRefused )
{
	std::vector<uint8_t> good = FileWith( ValidReferences() );
	// Kept as an offset in the file rather than an address, so it can be applied to each case's
	// own copy.
	size_t nList = static_cast<const uint8_t *>( ResourceFileHeader_t::GetBlockData( Header( good ), RESOURCE_BLOCK_RERL ) ) - good.data();
	struct Damage_t
	{
		const char *what;
		// The block starts with the offset of its entries, followed at 4 by their count. The first
		// entry is at 8 and begins with its 64-bit id, so its name offset is at 8 + 8.
		size_t at;
		int32_t value;
	} cases[] = {
		{ "entries past the block", nList, 4000 },
		{ "entries before the block", nList, -4000 },
		{ "count past the block", nList + 4, 1000 },
		{ "name past the block", nList + 8 + 8, 4000 },
		{ "name before the block", nList + 8 + 8, -4000 },
	};
	for ( const Damage_t &c : cases )
	{
		std::vector<uint8_t> file = good;
		memcpy( file.data() + c.at, &c.value, 4 );
		CTestRequest request;
		PlinTest_CaptureLog( true );
		// The constructor alone reads and checks the list; neither resource data nor a walk is
		// needed for it to find the damage.
		CResourceReferenceFixupTraversal fixup( &request, Header( file ), nullptr, 0 );
		PlinTest_CaptureLog( false );
		EXPECT_TRUE( fixup.FoundDamagedData() ) << c.what;
	}
	// The last name loses its terminator.
	std::vector<uint8_t> file = good;
	// The last name ends the file, so its terminator is the last byte; without it the name would
	// run on past the block.
	file.back() = 'x';
	CTestRequest request;
	PlinTest_CaptureLog( true );
	CResourceReferenceFixupTraversal fixup( &request, Header( file ), nullptr, 0 );
	PlinTest_CaptureLog( false );
	EXPECT_TRUE( fixup.FoundDamagedData() );
}

TEST_F( SchemaVisitorTest, RecordsOfAClassFirstMetByConcurrentWalksAreBuiltOnce )
{
	// A class no walk has met yet, reached by eight threads at once.
	const TestClasses_t &fresh = m_pHost->TestClasses( "Concurrent" );
	// Sized before the threads start and never resized, so each thread writes its own element
	// without a lock.
	std::vector<ClassVisitInfo_t *> seen( 8, nullptr );
	std::vector<std::thread> threads;
	for ( size_t i = 0; i < seen.size(); ++i )
		threads.emplace_back( [&, i] {
			// Every thread walks its own copy of the data; the class records are the only thing
			// they share.
			std::vector<uint8_t> data = BuildValidData();
			CCountingTraversal walk;
			walk.SetResourceData( data.data(), uint32_t( data.size() ) );
			VisitClassFields( &walk, data.data(), fresh.m_pResource );
			EXPECT_EQ( walk.m_nCalls, 6 );
			seen[i] = GetClassVisitInfo( &ExtrefVisitorInfoMap(), fresh.m_pResource );
		} );
	// All threads must be done before seen is read below.
	for ( std::thread &t : threads )
		t.join();
	for ( ClassVisitInfo_t *p : seen )
	{
		// The same address for all eight means that no thread built or kept a record of its own.
		EXPECT_EQ( p, seen[0] );
		EXPECT_EQ( p->m_nState, ClassVisitInfo_t::STATE_BUILT );
	}
}
