// The host interfaces the resource code calls sit at the host's slot numbers, and
// the host's stand-ins answer them: whole-file reads, paths made relative to a
// search path, permanent-data memory, type scopes and the data-layout service.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "host/asyncfilesystem.h"
#include "host/filesystem.h"
#include "host/schemasystem.h"
#include "plin1/utlbuffer.h"
#include "resourcefile/iresourcesystem.h"
#include "resourcefile/resourcemanifest.h"
#include "resourcefile/schemasystem.h"
#include "tests/common/scopedtempdir.h"
#include "tests/common/virtualslot.h"

// Holds the host's virtual interfaces to fixed slot numbers, then runs the host's own file, memory
// and schema classes directly. The first test needs no host object: it compares slot numbers
// computed from member pointers with literals. Each later test builds its own host object on the
// stack and passes it calls whose results are known in advance, so no state carries over from one
// test to the next. Within a test the order does matter, because counters, search paths and type
// handles keep what earlier calls did to them.
TEST( HostInterfaceSlots, OperationsSitAtTheHostsSlotNumbers )
{
	// A virtual call is compiled to an index into the object's table, so code built against a
	// shifted declaration would call the wrong method without a compile error. Slots count from 0.
	// A row deep in an interface also guards the methods before it: one virtual method added ahead
	// of GetLoadTracker would turn its 66 into 67.
	struct Row_t
	{
		// Printed on a mismatch, where two bare numbers would not tell which method moved.
		const char *name;
		int slot;
		// Kept as a literal: if it were derived from the same header, a shifted declaration would
		// move both sides and the comparison would still hold.
		int expected;
	} rows[] = {
		{ "ISchemaSystem::FindTypeScopeForModule", VirtualSlotOf( &ISchemaSystem::FindTypeScopeForModule ), 13 },
		{ "ISchemaSystem::GetTypeScopeForBinding", VirtualSlotOf( &ISchemaSystem::GetTypeScopeForBinding ), 14 },
		{ "ISchemaSystem::GetClassesDerivedFrom", VirtualSlotOf( &ISchemaSystem::GetClassesDerivedFrom ), 19 },
		{ "ISchemaSystem::IsReadyForInstallation", VirtualSlotOf( &ISchemaSystem::IsReadyForInstallation ), 21 },
		{ "ISchemaSystem::OnInstallationComplete", VirtualSlotOf( &ISchemaSystem::OnInstallationComplete ), 25 },
		{ "ISchemaSystem::GetDataLayoutService", VirtualSlotOf( &ISchemaSystem::GetDataLayoutService ), 33 },
		{ "ISchemaTypeScope::InstallClassBinding", VirtualSlotOf( &ISchemaTypeScope::InstallClassBinding ), 0 },
		{ "ISchemaTypeScope::InstallEnumBinding", VirtualSlotOf( &ISchemaTypeScope::InstallEnumBinding ), 1 },
		{ "ISchemaTypeScope::FindDeclaredClass", VirtualSlotOf( &ISchemaTypeScope::FindDeclaredClass ), 2 },
		{ "ISchemaTypeScope::GetBuiltinType", VirtualSlotOf( &ISchemaTypeScope::GetBuiltinType ), 5 },
		{ "ISchemaTypeScope::GetAtomicType", VirtualSlotOf( &ISchemaTypeScope::GetAtomicType ), 7 },
		{ "ISchemaTypeScope::GetAtomicTType", VirtualSlotOf( &ISchemaTypeScope::GetAtomicTType ), 8 },
		{ "ISchemaTypeScope::GetDeclaredClassType", VirtualSlotOf( &ISchemaTypeScope::GetDeclaredClassType ), 11 },
		{ "ISchemaTypeScope::GetDeclaredEnumType", VirtualSlotOf( &ISchemaTypeScope::GetDeclaredEnumType ), 12 },
		{ "ISchemaTypeScope::GetFixedArrayType", VirtualSlotOf( &ISchemaTypeScope::GetFixedArrayType ), 13 },
		{ "ISchemaTypeScope::FindClassesPassing", VirtualSlotOf( &ISchemaTypeScope::FindClassesPassing ), 27 },
		{ "ISchemaTypeScope::InstallClass", VirtualSlotOf( &ISchemaTypeScope::InstallClass ), 33 },
		{ "ISchemaTypeScope::InstallEnum", VirtualSlotOf( &ISchemaTypeScope::InstallEnum ), 34 },
		{ "ISchemaDataLayout::LayoutPermanentData", VirtualSlotOf( &ISchemaDataLayout::LayoutPermanentData ), 3 },
		{ "ISchemaDataLayout::ReleasePermanentData", VirtualSlotOf( &ISchemaDataLayout::ReleasePermanentData ), 4 },
		{ "CSchemaType::GetTypeCategory", VirtualSlotOf( &CSchemaType::GetTypeCategory ), 0 },
		{ "CSchemaType::GetAtomicCategory", VirtualSlotOf( &CSchemaType::GetAtomicCategory ), 6 },
		{ "CSchemaType::GetSize", VirtualSlotOf( &CSchemaType::GetSize ), 8 },
		{ "ISchemaBinding::GetProjectName", VirtualSlotOf( &ISchemaBinding::GetProjectName ), 4 },
		{ "CSchemaClassBindingBase::Install", VirtualSlotOf( &CSchemaClassBindingBase::Install ), 5 },
		{ "CSchemaClassBindingBase::CreateInstance", VirtualSlotOf( &CSchemaClassBindingBase::CreateInstance ), 7 },
		{ "CSchemaClassBindingBase::CopyInstance", VirtualSlotOf( &CSchemaClassBindingBase::CopyInstance ), 10 },
		{ "CSchemaClassBindingBase::GetDerivedBinding", VirtualSlotOf( &CSchemaClassBindingBase::GetDerivedBinding ), 13 },
		{ "CSchemaClassBindingBase::GetReserved15", VirtualSlotOf( &CSchemaClassBindingBase::GetReserved15 ), 15 },
		{ "CSchemaEnumBindingBase::Install", VirtualSlotOf( &CSchemaEnumBindingBase::Install ), 5 },
		{ "CSchemaEnumBindingBase::StoreValueAlt", VirtualSlotOf( &CSchemaEnumBindingBase::StoreValueAlt ), 11 },
		{ "IAtomicManipulator::Deallocate", VirtualSlotOf( &IAtomicManipulator::Deallocate ), 6 },
		{ "ISchemaCollectionManipulator::GetElementType", VirtualSlotOf( &ISchemaCollectionManipulator::GetElementType ), 6 },
		{ "ISchemaCollectionManipulator::GetEnd", VirtualSlotOf( &ISchemaCollectionManipulator::GetEnd ), 11 },
		{ "ISchemaManipulator::GetCollectionManipulator", VirtualSlotOf( &ISchemaManipulator::GetCollectionManipulator ), 0 },
		{ "IResourceSystem::GetOwnerToken", VirtualSlotOf( &IResourceSystem::GetOwnerToken ), 40 },
		{ "IResourceSystem::FindOrCreateResourceByName", VirtualSlotOf( &IResourceSystem::FindOrCreateResourceByName ), 32 },
		{ "IResourceSystem::FindOrCreateResourceById", VirtualSlotOf( &IResourceSystem::FindOrCreateResourceById ), 33 },
		{ "IResourceSystem::ResourceExists", VirtualSlotOf( &IResourceSystem::ResourceExists ), 41 },
		{ "IResourceSystem::GetResourceIdentity", VirtualSlotOf( &IResourceSystem::GetResourceIdentity ), 44 },
		{ "IResourceSystem::GetLoadTracker", VirtualSlotOf( &IResourceSystem::GetLoadTracker ), 66 },
		{ "IResourceLoadTracker::GetLoadStats", VirtualSlotOf( &IResourceLoadTracker::GetLoadStats ), 1 },
		{ "IResourceHandleUtils::ReleaseResourceHandleRecord", VirtualSlotOf( &IResourceHandleUtils::ReleaseResourceHandleRecord ), 2 },
		{ "IResourceHandleUtils::AddTrackedReference", VirtualSlotOf( &IResourceHandleUtils::AddTrackedReference ), 3 },
		{ "IResourceHandleUtils::RemoveTrackedReference", VirtualSlotOf( &IResourceHandleUtils::RemoveTrackedReference ), 4 },
		{ "INewAsyncFileSystem::AllocateBuffer", VirtualSlotOf( &INewAsyncFileSystem::AllocateBuffer ), 24 },
		{ "INewAsyncFileSystem::ReleaseBuffer", VirtualSlotOf( &INewAsyncFileSystem::ReleaseBuffer ), 25 },
		{ "IResourceManifestRegistry::UnregisterManifest", VirtualSlotOf( &IResourceManifestRegistry::UnregisterManifest ), 3 },
		{ "IResourceAllocationRequest::ResolveReference", VirtualSlotOf( &IResourceAllocationRequest::ResolveReference ), 3 },
		{ "IResourceReleaseInfo::GetResource", VirtualSlotOf( &IResourceReleaseInfo::GetResource ), 2 },
		{ "IResourceReleaseInfo::GetPermanentData", VirtualSlotOf( &IResourceReleaseInfo::GetPermanentData ), 4 },
		{ "IResourceTypeManager::AllocateResource", VirtualSlotOf( &IResourceTypeManager::AllocateResource ), 11 },
		{ "IResourceTypeManager::DestroyResource", VirtualSlotOf( &IResourceTypeManager::DestroyResource ), 12 },
		{ "IResourceTypeManager::IsStreamingDataLoaded", VirtualSlotOf( &IResourceTypeManager::IsStreamingDataLoaded ), 14 },
		{ "IFileSystem::ResolveRelativePath", VirtualSlotOf( &IFileSystem::ResolveRelativePath ), 23 },
		{ "IFileSystem::FullPathToRelativePathEx", VirtualSlotOf( &IFileSystem::FullPathToRelativePathEx ), 44 },
		{ "IFileSystem::QuerySearchPaths", VirtualSlotOf( &IFileSystem::QuerySearchPaths ), 60 },
		{ "IBaseFileSystem::Size", VirtualSlotOf( &IBaseFileSystem::Size ), 6 },
		{ "IBaseFileSystem::ReadFile", VirtualSlotOf( &IBaseFileSystem::ReadFile ), 14 },
	};
	// EXPECT lets the loop go on after a mismatch, so one run lists every listed method that moved
	// and shows whether a whole tail of an interface shifted by the same amount.
	for ( const Row_t &r : rows )
		EXPECT_EQ( r.slot, r.expected ) << r.name;
}

namespace
{
// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file,
// so the caller can open it for reading as soon as this returns.
void WriteFile( const std::string &path, const std::string &bytes )
{
	// Binary mode keeps line ends untranslated on every platform, so an offset in the string is
	// the same offset in the file.
	std::ofstream( path, std::ios::binary ) << bytes;
}
} // namespace

// Every byte of the test file is the digit of its own offset, so the expected text shows directly
// which offsets were read.
TEST( HostFileSystem, ReadFileAppendsTheAskedRangeAtThePutPosition )
{
	CScopedTempDir dir;
	WriteFile( dir.Path() + "/ten.bin", "0123456789" );
	CHostFileSystem fs( dir.Path().c_str() );
	// A max of 0 means no limit, as the first row reads all ten bytes. The row 4, 8 asks for
	// offsets 8 to 11, of which 8 and 9 exist, and still succeeds. A start beyond the end, 11,
	// counts as success with nothing read; the negative start is the one row that must fail.
	struct Case_t
	{
		int max, start;
		bool ok;
		const char *expected;
	} cases[] = {
		{ 0, 0, true, "0123456789" },
		{ 4, 0, true, "0123" },
		{ 4, 8, true, "89" },         // a limit past the end reads what is there
		{ 0, 10, true, "" },          // starting at the end reads nothing, successfully
		{ 0, 11, true, "" },
		{ 0, -1, false, "" },
	};
	for ( const Case_t &c : cases )
	{
		CUtlBuffer buf;
		// Two bytes already in the buffer tell appending from overwriting. The failing row expects
		// exactly "ab", so a refused read must leave earlier content and the put position alone.
		buf.Put( "ab", 2 );
		EXPECT_EQ( fs.ReadFile( "ten.bin", nullptr, buf, c.max, c.start ), c.ok ) << c.max << "," << c.start;
		// The length comes from the put position and not from a terminator, so a surplus or
		// missing byte makes the strings differ.
		EXPECT_EQ( std::string( static_cast<const char *>( buf.Base() ), size_t( buf.TellPut() ) ), std::string( "ab" ) + c.expected )
			<< c.max << "," << c.start;
	}
	CUtlBuffer missing;
	EXPECT_FALSE( fs.ReadFile( "absent.bin", nullptr, missing ) );
	EXPECT_EQ( missing.TellPut(), 0 );
	// Checked after all reads, including the refused start and the absent file, so a handle left
	// open on a failure path would show here too.
	EXPECT_EQ( fs.OpenHandleCount(), 0 );
}

// No file is written in this test, so the conversion has to work for paths that name nothing on
// disk.
TEST( HostFileSystem, FullPathToRelativeUsesTheFirstDirectoryOfThePathThatHoldsIt )
{
	CScopedTempDir dir;
	CHostFileSystem fs( dir.Path().c_str() );
	// The nested directory is added first on purpose. A file below /game/mod also lies below
	// /game, which would give "mod/materials/a.ktex_c"; the shorter result expected below depends
	// on this order.
	fs.AddSearchPath( "GAME", ( dir.Path() + "/game/mod" ).c_str() );
	fs.AddSearchPath( "GAME", ( dir.Path() + "/game" ).c_str() );
	char out[512];
	EXPECT_TRUE( fs.FullPathToRelativePathEx( ( dir.Path() + "/game/mod/materials/a.ktex_c" ).c_str(), "GAME", out, sizeof( out ) ) );
	EXPECT_STREQ( out, "materials/a.ktex_c" );
	// This path is outside the first directory, so the search has to go on to the second one.
	EXPECT_TRUE( fs.FullPathToRelativePathEx( ( dir.Path() + "/game/b.txt" ).c_str(), "GAME", out, sizeof( out ) ) );
	EXPECT_STREQ( out, "b.txt" );
	EXPECT_FALSE( fs.FullPathToRelativePathEx( ( dir.Path() + "/other/a.ktex_c" ).c_str(), "GAME", out, sizeof( out ) ) );
	// The array still held "b.txt" from the call before, so the empty string proves that a failed
	// conversion clears the output.
	EXPECT_STREQ( out, "" );
	EXPECT_FALSE( fs.FullPathToRelativePathEx( "materials/a.ktex_c", "GAME", out, sizeof( out ) ) );   // not a full path
	// The result "materials/a.ktex_c" takes 18 characters and a terminator, 19 bytes in all. With
	// room for 8 the call must fail instead of returning a cut-off path.
	EXPECT_FALSE( fs.FullPathToRelativePathEx( ( dir.Path() + "/game/mod/materials/a.ktex_c" ).c_str(), "GAME", out, 8 ) );
}

TEST( HostAsyncFileSystem, HandsOutAlignedBlocksAndTakesBackOnlyItsOwn )
{
	CHostAsyncFileSystem async;
	void *p = async.AllocateBuffer( 100, "Resource a", 16 );
	// A request for zero bytes still has to give a distinct, aligned block that counts as live and
	// must be released like the other.
	void *q = async.AllocateBuffer( 0, "Resource empty", 64 );
	// Stops the test on null, since a null address divides evenly by 16 and 64 and would pass the
	// alignment checks.
	ASSERT_TRUE( p && q );
	EXPECT_EQ( uintptr_t( p ) % 16, 0u );
	EXPECT_EQ( uintptr_t( q ) % 64, 0u );
	EXPECT_EQ( async.DescriptionOf( p ), "Resource a" );
	EXPECT_EQ( async.LiveBufferCount(), 2 );
	// The address of a stack variable stands for memory this file system never handed out;
	// releasing it has to be counted and otherwise ignored.
	int local = 0;
	async.ReleaseBuffer( &local );
	EXPECT_EQ( async.ForeignReleaseCount(), 1 );
	async.ReleaseBuffer( p );
	async.ReleaseBuffer( q );
	EXPECT_EQ( async.LiveBufferCount(), 0 );
	// From here allocations return null, which lets a test drive the out-of-memory path of its
	// callers.
	async.FailAllocations( true );
	EXPECT_EQ( async.AllocateBuffer( 8, "x", 16 ), nullptr );
}

TEST( HostSchemaSystem, ScopesKeepOneHandlePerTypeAndFillDeclaredClassesWhenInstalled )
{
	CHostSchemaSystem schema;
	// This call creates the scope. The look-up by module name only finds existing ones, which is
	// why "libother.so" gives null.
	ISchemaTypeScope *pScope = schema.GetTypeScopeForBinding( 0, "libtest.so", "test" );
	ASSERT_NE( pScope, nullptr );
	EXPECT_EQ( schema.FindTypeScopeForModule( "libtest.so" ), pScope );
	EXPECT_EQ( schema.FindTypeScopeForModule( "libother.so" ), nullptr );
	// Asking twice must give the same pointer, so type handles can be compared by address.
	EXPECT_EQ( pScope->GetBuiltinType( 6 ), pScope->GetBuiltinType( 6 ) );
	EXPECT_EQ( pScope->GetBuiltinType( 6 )->GetSize(), 2 );
	EXPECT_EQ( pScope->GetBuiltinType( 999 ), nullptr );
	// The handle is taken before the class exists and reports size 0 until the declaration
	// arrives.
	CSchemaType *pLater = pScope->GetDeclaredClassType( "Later_t" );
	EXPECT_EQ( pLater->GetSize(), 0 );
	HostSchemaClassDesc_t desc;
	desc.m_Name = "Later_t";
	desc.m_nSize = 24;
	// The declaration has to fill the handle given out earlier, not make a second one: pLater is
	// not fetched again, yet must now point to this class and report 24 bytes.
	const CSchemaClassInfo *pClass = schema.Scope( "libtest.so" )->DeclareClass( desc );
	EXPECT_EQ( static_cast<CSchemaType_DeclaredClass *>( pLater )->m_pClassInfo, pClass );
	EXPECT_EQ( pLater->GetSize(), 24 );
	EXPECT_EQ( pScope->FindDeclaredClass( "Later_t" ), pClass );
	// An array's size is element size times count, so 32 bytes for 32 elements means that built-in
	// type 4 takes one byte.
	CSchemaType *pArray = pScope->GetFixedArrayType( pScope->GetBuiltinType( 4 ), 32 );
	EXPECT_EQ( pArray->GetTypeCategory(), SCHEMA_TYPE_FIXED_ARRAY );
	EXPECT_EQ( pArray->GetSize(), 32 );
}
