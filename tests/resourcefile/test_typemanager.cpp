// The introspected resource-type manager, driven by the host's resource system on
// its worker threads: valid files load, fix up and release their references;
// versions are checked; damaged files fail cleanly with nothing left allocated;
// programming errors end the process.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "host/kanvahost.h"
#include "host/resourcesystem.h"
#include "plin1/interfaces_connect.h"
#include "platform/testing/plin0_testing.h"
#include "resourcefile/introspectedtypemanager.h"
#include "resourcefile/resourcerecords.h"
#include "tests/common/resourcedata_builder.h"
#include "tests/common/scopedtempdir.h"
#include "tests/common/virtualslot.h"
#include "tests/resourcefile/resourcetest_host.h"

using namespace resourcetest;

namespace
{
// The four characters match the ".tres" ending of the names the tests load, which is how a file
// meets the manager registered for this type.
const ResourceType_t kTestType = MakeResourceType( "tres" );

// The base manager of a test class; optionally a type whose objects are its own (not the data).
class CTestManager final : public CBaseIntrospectedTypeManager
{
public:
	// The binding is set here because Init ends the process when a manager has none. With
	// bTakeData false, CreateResource hands out m_Object and leaves the data unkept.
	CTestManager( ResourceType_t nType, const CSchemaClassInfo *pClass, bool bTakeData = true )
		: CBaseIntrospectedTypeManager( nType ), m_bTakeData( bTakeData )
	{
		SetDiskDataBinding( pClass->m_pBinding );
	}
	~CTestManager() = default;
	// Counts the call before passing it to the base, so a base step that fails for lack of memory
	// still shows as one creation. The sizes are recorded for the same reason: they are known
	// before the data is kept or refused.
	void *CreateResource( void *pData, IResourceAllocatorUtils *pUtils ) override
	{
		++m_nCreated;
		m_nStoredSize = pUtils->GetStoredSize();
		m_nDataSize = pUtils->GetDataSize();
		if ( !m_bTakeData )
		{
			// Reads the root object's 32-bit field at byte 28 of the data, after the handles at 0
			// and 8, the child pointer at 16 and the child count at 24.
			m_nValueSeen = *reinterpret_cast<const int32_t *>( static_cast<const uint8_t *>( pData ) + 28 );
			return &m_Object;
		}
		return CBaseIntrospectedTypeManager::CreateResource( pData, pUtils );
	}
	// Records the object being replaced, then lets the base build its successor. The test compares
	// the recorded pointer with the one it saw before the reload.
	void *CreateResourceForReload( void *pData, IResourceAllocatorUtils *pUtils, void *pCurrent ) override
	{
		m_pReloadCurrent = pCurrent;
		return CBaseIntrospectedTypeManager::CreateResourceForReload( pData, pUtils, pCurrent );
	}

	bool m_bTakeData;
	// Atomic because loads run on the resource system's worker threads while the test's own thread
	// owns the manager.
	std::atomic<int> m_nCreated{ 0 };
	std::atomic<uint32_t> m_nStoredSize{ 0 }, m_nDataSize{ 0 };
	std::atomic<int> m_nValueSeen{ 0 };
	// A plain pointer, so it may be read only once WaitForIdle has returned.
	void *m_pReloadCurrent = nullptr;
	int m_Object = 0;
};

// A texture manager's shape: the type 'ktex' with TextureHeader_t, a create step that reads the header and keeps nothing.
class CTextureLikeManager final : public CDefaultIntrospectedTypeManager<RESOURCE_TYPE_TEXTURE, TextureHeader_t>
{
public:
	~CTextureLikeManager() = default;
	// Copies what the test checks out of pData, name text included, because the data is not kept
	// after this step. Returning m_Texture instead of pData is what tells the caller that nothing
	// was taken.
	void *CreateResource( void *pData, IResourceAllocatorUtils * ) override
	{
		const auto *pHeader = static_cast<const TextureHeader_t *>( pData );
		m_nWidth = pHeader->m_nWidth;
		m_nMips = pHeader->m_nNumMipLevels;
		m_nPicmip = pHeader->m_nPicmip0Res;
		const Sheet_t *pSheet = pHeader->m_pSheet.GetPtr();
		// -1 marks a header without a sheet, so it can be told from a sheet with 0 sequences.
		m_nSequences = pSheet ? pSheet->m_Sequences.Count() : -1;
		m_Name = pSheet && pSheet->m_Sequences.Count() ? pSheet->m_Sequences[0].m_name.GetOrEmpty() : "";
		return &m_Texture;
	}
	int m_nWidth = 0, m_nMips = 0, m_nSequences = 0;
	uint32_t m_nPicmip = 0;
	std::string m_Name;
	int m_Texture = 0;
};

// Keeps the marks of one resource, in the order they were recorded, since loads on other threads
// add marks to the same list. State 1 prints as "+", any other as "-", each followed by a space:
// phase 8 entered and left gives "8+ 8- ", so expected strings end in a space too.
std::string PhaseOrder( const std::vector<CHostResourceSystem::PhaseMark_t> &marks, const ResourceBindingBase_t *pResource )
{
	std::string order;
	for ( const auto &m : marks )
	{
		if ( m.m_pResource == pResource )
			order += std::to_string( m.m_nPhase ) + ( m.m_nState == 1 ? "+ " : "- " );
	}
	return order;
}

class TypeManagerTest : public ::testing::Test
{
protected:
	// The host is shared between tests, so its handle records are reset and its live buffers are
	// counted as a starting value instead of being assumed to be zero. The global pointer is set
	// before a test registers a manager or loads anything.
	void SetUp() override
	{
		m_pHost = &CResourceTestHost::WithBindings();
		m_pHost->m_Handles.Reset();
		m_Classes = m_pHost->TestClasses();
		m_pResources = new CHostResourceSystem( m_Dir.Path().c_str(), 4 );
		m_pResources->SetTrackReferences( true, &m_pHost->m_Handles );
		g_pResourceSystem = m_pResources;
		m_nBuffersBefore = m_pHost->m_Async.LiveBufferCount();
	}
	// Work must be finished before the system is deleted, and the leak checks come after the
	// deletion so that whatever the system still held has been given back. This runs after the
	// test body, when managers local to the body are already gone, so a test that unloads
	// resources waits for idle itself.
	void TearDown() override
	{
		m_pResources->WaitForIdle();
		delete m_pResources;
		g_pResourceSystem = nullptr;
		EXPECT_EQ( m_pHost->m_Async.LiveBufferCount(), m_nBuffersBefore );
		EXPECT_EQ( m_pHost->m_Handles.OpenTrackedReferences(), 0 );
		EXPECT_EQ( m_pHost->m_Handles.BadReleaseCount(), 0 );
	}
	// The compiled file's name has "_c" added: "things/a.tres" is stored as "things/a.tres_c" but
	// loaded by the shorter name. A failed ASSERT here leaves only this helper; the calling test
	// goes on.
	void Write( const std::string &name, const std::vector<uint8_t> &bytes )
	{
		ASSERT_TRUE( HostWriteFile( m_Dir.Path() + "/" + name + "_c", bytes ) );
	}
	// Looks the name up with the same call that gives the address expected in a fixed-up handle
	// field, so the count belongs to the binding the data points at.
	int RefCount( const char *pszName ) { return m_pResources->FindOrCreateResource( pszName )->m_nRefCount; }
	// Copies the first kResourceSize bytes, the root object, into a builder so fields can be read
	// by offset. Child records behind the root are not copied, and m_pData must not be null.
	CDataBuilder View( const ResourceBindingBase_t *pResource )
	{
		CDataBuilder b( 0 );
		const auto *p = static_cast<const uint8_t *>( pResource->m_pData );
		b.Bytes().assign( p, p + kResourceSize );
		return b;
	}

	// As a member it outlives TearDown, so the directory is still there while the resource system
	// finishes and is deleted.
	CScopedTempDir m_Dir;
	CResourceTestHost *m_pHost = nullptr;
	CHostResourceSystem *m_pResources = nullptr;
	TestClasses_t m_Classes;
	int m_nBuffersBefore = 0;
};
} // namespace

// The resource system calls these operations by their place in the virtual table, so the order of
// declaration is part of the interface. One virtual added ahead of AllocateResource would move it
// from 11 to 12 and shift the later ones as well.
TEST( TypeManagerSlots, OperationsSitAtTheResourceSystemsSlots )
{
	EXPECT_EQ( VirtualSlotOf( &CBaseIntrospectedTypeManager::Init ), 0 );
	EXPECT_EQ( VirtualSlotOf( &CBaseIntrospectedTypeManager::AllocateResource ), 11 );
	EXPECT_EQ( VirtualSlotOf( &CBaseIntrospectedTypeManager::DestroyResource ), 12 );
	EXPECT_EQ( VirtualSlotOf( &CBaseIntrospectedTypeManager::CreateResource ), 15 );
	EXPECT_EQ( VirtualSlotOf( &CBaseIntrospectedTypeManager::ReleaseResourceObject ), 16 );
	EXPECT_EQ( VirtualSlotOf( &CBaseIntrospectedTypeManager::CreateResourceForReload ), 17 );
	EXPECT_EQ( VirtualSlotOf( &IResourceAllocatorUtils::GetPermanentData ), 0 );
	EXPECT_EQ( VirtualSlotOf( &IResourceAllocatorUtils::GetResource ), 3 );
}

TEST_F( TypeManagerTest, ValidResourceLoadsFixesUpAndReleasesItsReferences )
{
	CTestManager manager( kTestType, m_Classes.m_pResource );
	EXPECT_TRUE( manager.NeedsFixup() );
	ASSERT_TRUE( m_pResources->RegisterTypeManager( kTestType, &manager ) );
	Write( "things/a.tres", BuildResourceFile( m_Classes.m_pResource, BuildValidData(), ValidReferences() ) );
	ResourceBindingBase_t *pResource = m_pResources->LoadResource( "things/a.tres" );
	m_pResources->WaitForIdle();
	ASSERT_EQ( m_pResources->StateOf( pResource ), CHostResourceSystem::RESOURCE_LOADED );
	// The size covers the root and the three child nodes behind it, so a copy made from it holds
	// the whole object.
	EXPECT_EQ( manager.m_nStoredSize.load(), kResourceSize + 3 * kNodeSize );
	// The "Resource " prefix marks a copy made for keeping; data moved out of the file carries the
	// bare name, as the test of moved data checks.
	EXPECT_EQ( m_pHost->m_Async.DescriptionOf( pResource->m_pData ), "Resource things/a.tres" );
	EXPECT_EQ( uintptr_t( pResource->m_pData ) % 16, 0u );

	CDataBuilder data = View( pResource );
	// In the file this field holds a reference id; the fix-up replaces it with the address of the
	// binding the id is listed for.
	EXPECT_EQ( data.Get64( 0 ), uint64_t( uintptr_t( m_pResources->FindOrCreateResource( "materials/one.ktex" ) ) ) );
	// Each handle field takes its own reference. The valid data has six such fields: three name
	// one.ktex, two name two.ktex and one names any.kxyz.
	EXPECT_EQ( RefCount( "materials/one.ktex" ), 3 );
	EXPECT_EQ( RefCount( "materials/two.ktex" ), 2 );
	EXPECT_EQ( RefCount( "data/any.kxyz" ), 1 );
	// The manager keeps the data, so the sequence stops at 10. Phase 11 shows up in the tests
	// where nothing keeps it, and 9 is missing for a manager that needs no fix-up.
	EXPECT_EQ( PhaseOrder( m_pResources->TakePhaseMarks(), pResource ), "8+ 8- 9+ 9- 10+ 10- " );

	m_pResources->UnloadResource( pResource );
	m_pResources->WaitForIdle();
	EXPECT_EQ( RefCount( "materials/one.ktex" ), 0 );
	EXPECT_EQ( RefCount( "data/any.kxyz" ), 0 );
	// Two references were held but one release is counted, because the count goes up when the last
	// reference is given back.
	EXPECT_EQ( m_pHost->m_Handles.ReleaseCount( m_pResources->FindOrCreateResource( "materials/two.ktex" ) ), 1 );
}

TEST_F( TypeManagerTest, TexturesLoadThroughTheDefaultManagerWithoutFixup )
{
	CTextureLikeManager textures;
	// False goes with managers whose create step returns an object of their own; those that keep
	// the data leave the argument out.
	ASSERT_TRUE( m_pResources->RegisterTypeManager( RESOURCE_TYPE_TEXTURE, &textures, false ) );
	EXPECT_FALSE( textures.NeedsFixup() );
	EXPECT_FALSE( textures.HasResourceVersion() );

	// A header with its sheet behind it: one sequence named "fire".
	CDataBuilder b( sizeof( TextureHeader_t ) );
	b.Bytes()[0] = 64;                   // width
	b.Bytes()[7] = 7;                    // mips
	b.Put32( 1400, 512 );                // the header's own picmip size
	uint32_t nSheet = b.Append( sizeof( Sheet_t ) );
	uint32_t nSequence = b.Append( sizeof( SheetSequence_t ) );
	uint32_t nName = b.AppendText( "fire" );
	b.Pointer( 32, nSheet );
	// The sheet's size runs from its start to the end of the data, taking in the sequence and its
	// name. It has to be computed after the last Append, or it would fall short.
	b.Put32( 36, int32_t( b.Bytes().size() - nSheet ) );
	b.Array( nSheet, nSequence, 1 );
	b.Pointer( nSequence + 20, nName );
	const CSchemaClassInfo *pHeaderClass = m_pHost->LibraryScope()->FindDeclaredClass( "TextureHeader_t" );
	Write( "materials/wall.ktex", BuildResourceFile( pHeaderClass, b.Bytes(), {} ) );
	// Same bytes as wall.ktex with just the move flag added, so the extra phase 12 expected for
	// this file comes from the flag.
	Write( "materials/moved.ktex", BuildResourceFile( pHeaderClass, b.Bytes(), {}, 0, HOST_NTRO_MOVE_DATA ) );

	ResourceBindingBase_t *pWall = m_pResources->LoadResource( "materials/wall.ktex" );
	m_pResources->WaitForIdle();
	ASSERT_EQ( m_pResources->StateOf( pWall ), CHostResourceSystem::RESOURCE_LOADED );
	EXPECT_EQ( textures.m_nWidth, 64 );
	EXPECT_EQ( textures.m_nMips, 7 );
	EXPECT_EQ( textures.m_nPicmip, 512u );
	EXPECT_EQ( textures.m_nSequences, 1 );
	EXPECT_EQ( textures.m_Name, "fire" );
	// Nothing taken: the (empty) references are released and the data left to the file buffer.
	EXPECT_EQ( PhaseOrder( m_pResources->TakePhaseMarks(), pWall ), "8+ 8- 10+ 10- 11+ 11- " );

	ResourceBindingBase_t *pMoved = m_pResources->LoadResource( "materials/moved.ktex" );
	m_pResources->WaitForIdle();
	ASSERT_EQ( m_pResources->StateOf( pMoved ), CHostResourceSystem::RESOURCE_LOADED );
	EXPECT_EQ( PhaseOrder( m_pResources->TakePhaseMarks(), pMoved ), "8+ 8- 10+ 10- 11+ 11- 12+ 12- " );
	EXPECT_EQ( m_pHost->m_Schema.ReleaseCallCount() > 0, true );
	m_pResources->UnloadResource( pWall );
	m_pResources->UnloadResource( pMoved );
	m_pResources->WaitForIdle();   // before the manager goes
}

TEST_F( TypeManagerTest, TexturesWhoseSheetRecordsAreMisalignedAreRefused )
{
	// Found by fuzzing: a sheet's parameter array one byte off its alignment,
	// which a create step reading the records through their types could not read.
	CTextureLikeManager textures;
	ASSERT_TRUE( m_pResources->RegisterTypeManager( RESOURCE_TYPE_TEXTURE, &textures, false ) );
	CDataBuilder b( sizeof( TextureHeader_t ) );
	uint32_t nSheet = b.Append( sizeof( Sheet_t ) );
	uint32_t nSequence = b.Append( sizeof( SheetSequence_t ) );
	// Room for two records although the array counts one: shifted by a byte, the single record
	// still lies inside the data, so only its alignment can be the reason for refusal.
	uint32_t nParams = b.Append( 2 * sizeof( SequenceFloatParam_t ) );
	b.Pointer( 32, nSheet );
	b.Array( nSheet, nSequence, 1 );
	const CSchemaClassInfo *pHeaderClass = m_pHost->LibraryScope()->FindDeclaredClass( "TextureHeader_t" );
	b.Array( nSequence + 24, nParams, 1 );
	Write( "materials/aligned.ktex", BuildResourceFile( pHeaderClass, b.Bytes(), {} ) );
	// Overwrites the array written for the aligned file, which has already been built and stored.
	// The two files differ in this one offset.
	b.Array( nSequence + 24, nParams + 1, 1 );
	Write( "materials/misaligned.ktex", BuildResourceFile( pHeaderClass, b.Bytes(), {} ) );
	PlinTest_CaptureLog( true );
	ResourceBindingBase_t *pAligned = m_pResources->LoadResource( "materials/aligned.ktex" );
	ResourceBindingBase_t *pMisaligned = m_pResources->LoadResource( "materials/misaligned.ktex" );
	m_pResources->WaitForIdle();
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_EQ( m_pResources->StateOf( pAligned ), CHostResourceSystem::RESOURCE_LOADED );
	EXPECT_EQ( m_pResources->StateOf( pMisaligned ), CHostResourceSystem::RESOURCE_FAILED );
	EXPECT_NE( log.find( "misaligned" ), std::string::npos ) << log;
	m_pResources->UnloadResource( pAligned );
	m_pResources->WaitForIdle();
}

TEST_F( TypeManagerTest, MovedDataIsKeptWithoutACopyAndFreedWithTheResource )
{
	CTestManager manager( kTestType, m_Classes.m_pResource );
	ASSERT_TRUE( m_pResources->RegisterTypeManager( kTestType, &manager ) );
	Write( "things/m.tres", BuildResourceFile( m_Classes.m_pResource, BuildValidData(), ValidReferences(), 0, HOST_NTRO_MOVE_DATA ) );
	// Taken right before the load, so the difference afterwards is what this resource alone keeps
	// alive.
	int nBuffers = m_pHost->m_Async.LiveBufferCount();
	ResourceBindingBase_t *pResource = m_pResources->LoadResource( "things/m.tres" );
	m_pResources->WaitForIdle();
	ASSERT_EQ( m_pResources->StateOf( pResource ), CHostResourceSystem::RESOURCE_LOADED );
	EXPECT_EQ( m_pHost->m_Async.LiveBufferCount(), nBuffers + 1 );   // the moved data itself, no copy
	EXPECT_EQ( m_pHost->m_Async.DescriptionOf( pResource->m_pData ), "things/m.tres" );
	m_pResources->UnloadResource( pResource );
	m_pResources->WaitForIdle();
	EXPECT_EQ( RefCount( "materials/one.ktex" ), 0 );
}

TEST_F( TypeManagerTest, ACopyThatFindsNoMemoryLeavesNoReferenceTaken )
{
	CTestManager manager( kTestType, m_Classes.m_pResource );
	ASSERT_TRUE( m_pResources->RegisterTypeManager( kTestType, &manager ) );
	Write( "things/oom.tres", BuildResourceFile( m_Classes.m_pResource, BuildValidData(), ValidReferences() ) );
	PlinTest_CaptureLog( true );
	// Stays on until WaitForIdle has returned, because the copy is made on a worker thread at a
	// time the test does not know.
	m_pHost->m_Async.FailAllocations( true );
	ResourceBindingBase_t *pResource = m_pResources->LoadResource( "things/oom.tres" );
	m_pResources->WaitForIdle();
	m_pHost->m_Async.FailAllocations( false );
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	// The create step was reached, so the fix-up had already taken its references when the copy
	// failed. That is the state the reference checks below are about.
	EXPECT_EQ( manager.m_nCreated.load(), 1 );
	EXPECT_EQ( pResource->m_pData, nullptr );
	EXPECT_NE( log.find( "Out of memory for the permanent data of resource 'things/oom.tres'" ), std::string::npos ) << log;
	// The fix-up's references were in the file's data, which nothing keeps: they are given back.
	EXPECT_EQ( RefCount( "materials/one.ktex" ), 0 );
	EXPECT_EQ( RefCount( "materials/two.ktex" ), 0 );
	// Same phases as a good load, then 11, because the data was not taken.
	EXPECT_EQ( PhaseOrder( m_pResources->TakePhaseMarks(), pResource ), "8+ 8- 9+ 9- 10+ 10- 11+ 11- " );
}

TEST_F( TypeManagerTest, ReloadHandsTheCurrentObjectToTheReloadStep )
{
	CTestManager manager( kTestType, m_Classes.m_pResource );
	ASSERT_TRUE( m_pResources->RegisterTypeManager( kTestType, &manager ) );
	Write( "things/r.tres", BuildResourceFile( m_Classes.m_pResource, BuildValidData(), ValidReferences() ) );
	ResourceBindingBase_t *pResource = m_pResources->LoadResource( "things/r.tres" );
	m_pResources->WaitForIdle();
	void *pFirst = pResource->m_pData;
	ASSERT_NE( pFirst, nullptr );
	m_pResources->ReloadResource( pResource );
	m_pResources->WaitForIdle();
	EXPECT_EQ( manager.m_pReloadCurrent, pFirst );
	// The old object is still there while its successor is built, so the two cannot share an
	// address.
	EXPECT_NE( pResource->m_pData, pFirst );
	// The reload takes three references and the old object gives back its three: 3 + 3 - 3 = 3. A
	// count of 6 would mean the old ones leaked.
	EXPECT_EQ( RefCount( "materials/one.ktex" ), 3 );   // the old object's references went with it
	m_pResources->UnloadResource( pResource );
	m_pResources->WaitForIdle();
	EXPECT_EQ( RefCount( "materials/one.ktex" ), 0 );
}

// Covers three kinds of disk class. With version 3 declared, a file of 3 loads and one of 2 does
// not; with the attribute present but no value, the expected version is 0; without the attribute
// the version is not compared, so 7 loads.
TEST_F( TypeManagerTest, TheDiskClassVersionDecidesWhichFilesLoad )
{
	uint16_t nThree = 3;
	// The attribute's value is passed as raw bytes, here the two bytes of a 16-bit number in the
	// machine's own order.
	std::vector<uint8_t> three( reinterpret_cast<uint8_t *>( &nThree ), reinterpret_cast<uint8_t *>( &nThree ) + 2 );
	const CSchemaClassInfo *pVersioned = m_pHost->TestClasses( "V3", { { "MResourceVersion", three } } ).m_pResource;
	const CSchemaClassInfo *pNoValue = m_pHost->TestClasses( "VN", { { "MResourceVersion", {}, false } } ).m_pResource;
	struct Case_t
	{
		const char *name;
		const CSchemaClassInfo *pClass;
		uint16_t version;
		bool loads;
	} cases[] = {
		{ "v/a3.tres", pVersioned, 3, true },
		{ "v/a2.tres", pVersioned, 2, false },
		{ "v/b0.tres", pNoValue, 0, true },
		{ "v/b1.tres", pNoValue, 1, false },
		{ "v/c7.tres", m_Classes.m_pResource, 7, true },
	};
	PlinTest_CaptureLog( true );
	for ( const Case_t &c : cases )
	{
		CTestManager manager( kTestType, c.pClass, false );
		ASSERT_TRUE( m_pResources->RegisterTypeManager( kTestType, &manager, false ) );
		Write( c.name, BuildResourceFile( c.pClass, BuildValidData(), ValidReferences(), c.version ) );
		ResourceBindingBase_t *pResource = m_pResources->LoadResource( c.name );
		// The manager lives for one turn of the loop, so the load must be over before it is
		// unregistered and destroyed.
		m_pResources->WaitForIdle();
		EXPECT_EQ( m_pResources->StateOf( pResource ) == CHostResourceSystem::RESOURCE_LOADED, c.loads ) << c.name;
		m_pResources->UnregisterTypeManager( kTestType );
	}
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	// The file's version comes first and the class's second.
	EXPECT_NE( log.find( "Error loading resource \"v/a2.tres\" (Invalid resource version: 2 != 3)" ), std::string::npos ) << log;
	EXPECT_NE( log.find( "(Invalid resource version: 1 != 0)" ), std::string::npos );
}

// Loads many broken forms of one valid file together and expects each to be refused before the
// create step. That no buffer or reference stays behind is checked in TearDown.
TEST_F( TypeManagerTest, DamagedFilesFailCleanlyAndLeaveNothingBehind )
{
	CTestManager manager( kTestType, m_Classes.m_pResource );
	ASSERT_TRUE( m_pResources->RegisterTypeManager( kTestType, &manager ) );
	std::vector<uint8_t> valid = BuildResourceFile( m_Classes.m_pResource, BuildValidData(), ValidReferences() );
	const auto *pHeader = reinterpret_cast<const ResourceFileHeader_t *>( valid.data() );
	// Block positions are looked up in the built file and turned into offsets from its start, so
	// the damage below follows the blocks if the builder lays them out differently.
	size_t nData = static_cast<const uint8_t *>( ResourceFileHeader_t::GetBlockData( pHeader, RESOURCE_BLOCK_DATA ) ) - valid.data();
	size_t nList = static_cast<const uint8_t *>( ResourceFileHeader_t::GetBlockData( pHeader, RESOURCE_BLOCK_RERL ) ) - valid.data();
	size_t nNtro = static_cast<const uint8_t *>( ResourceFileHeader_t::GetBlockData( pHeader, RESOURCE_BLOCK_NTRO ) ) - valid.data();

	struct Corpus_t
	{
		std::string name;
		std::vector<uint8_t> bytes;
	};
	// The cuts run from an empty file to one that lacks its last byte; the whole file is left out
	// because it would load.
	std::vector<Corpus_t> corpus;
	// Starts from a fresh copy of the valid file each time, so a case carries one fault. It
	// overwrites four bytes whatever the width of the field at that place.
	auto damaged = [&]( const char *pszName, size_t at, int32_t value ) {
		std::vector<uint8_t> bytes = valid;
		memcpy( bytes.data() + at, &value, 4 );
		corpus.push_back( { std::string( "bad/" ) + pszName + ".tres", bytes } );
	};
	// Every truncation of the file.
	for ( size_t n = 0; n < valid.size(); ++n )
		corpus.push_back( { "cut/" + std::to_string( n ) + ".tres", std::vector<uint8_t>( valid.begin(), valid.begin() + long( n ) ) } );
	damaged( "table_past_end", 8, 0x7ffffff0 );
	damaged( "table_before_start", 8, -64 );
	damaged( "count_past_end", 12, 1000 );
	// The block table starts at byte 16 with 12-byte entries: type, then offset at +4 and size at
	// +8. The data block is the second entry, at 28, so its offset is at 32 and its size at 36.
	damaged( "block_past_end", 16 + 12 + 4, 0x7ffffff0 );
	damaged( "block_size_past_end", 16 + 12 + 8, 0x7fffffff );
	damaged( "data_offset_zero", 16 + 12 + 4, 0 );
	damaged( "no_ntro", 16, int32_t( MakeResourceBlockType( "XXXX" ) ) );
	damaged( "no_data", 16 + 12, int32_t( MakeResourceBlockType( "XXXX" ) ) );
	damaged( "ntro_wrong_size", nNtro + 8, 49 );   // the class size the manifest names
	// Eight bytes hold just the first handle field, less than the root object needs.
	damaged( "data_too_small", 16 + 12 + 8, 8 );
	damaged( "child_past_end", nData + 16, 4000 );
	damaged( "children_count", nData + 24, 100000 );
	damaged( "children_negative", nData + 24, -2 );
	// Offsets count from the pointer field itself. At 16, the value 8 - 16 = -8 puts the child at
	// 8, inside the root and over its second handle.
	damaged( "handle_overlaps_pointer", nData + 16, 8 - 16 );
	damaged( "list_past_block", nList, 4000 );
	damaged( "name_past_block", nList + 16, 4000 );
	damaged( "header_version", 4, 11 );

	for ( const Corpus_t &c : corpus )
		Write( c.name, c.bytes );
	PlinTest_CaptureLog( true );
	std::vector<ResourceBindingBase_t *> loads;
	for ( const Corpus_t &c : corpus )
		loads.push_back( m_pResources->LoadResource( c.name.c_str() ) );
	m_pResources->WaitForIdle();
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	for ( size_t i = 0; i < corpus.size(); ++i )
		EXPECT_EQ( m_pResources->StateOf( loads[i] ), CHostResourceSystem::RESOURCE_FAILED ) << corpus[i].name;
	// Zero calls show that the damage was found before the manager saw the data.
	EXPECT_EQ( manager.m_nCreated.load(), 0 );
	EXPECT_EQ( RefCount( "materials/one.ktex" ), 0 );
	EXPECT_NE( log.find( "is damaged" ), std::string::npos );
	EXPECT_NE( log.find( "WARNING: Missing introspection manifest for file: bad/no_ntro.tres" ), std::string::npos );
	EXPECT_NE( log.find( "WARNING: Missing data block for file: bad/no_data.tres" ), std::string::npos );
	EXPECT_NE( log.find( "ERROR: Problem allocating permanent data for resource in file 'bad/data_offset_zero.tres'" ), std::string::npos );
	EXPECT_NE( log.find( "Damaged resource data" ), std::string::npos );
}

TEST_F( TypeManagerTest, UnknownReferencesAreClearedAndTheLoadStillSucceeds )
{
	CTestManager manager( kTestType, m_Classes.m_pResource );
	ASSERT_TRUE( m_pResources->RegisterTypeManager( kTestType, &manager ) );
	// Two kinds of unknown reference are tested: a listed name that cannot be resolved, and an id,
	// 0x3333, that the list below leaves out.
	m_pResources->SetUnresolvable( "materials/two.ktex" );
	Write( "things/u.tres", BuildResourceFile( m_Classes.m_pResource, BuildValidData(), { { 0x1111, "materials/one.ktex" },
		{ 0x2222, "materials/two.ktex" } } ) );
	PlinTest_CaptureLog( true );
	ResourceBindingBase_t *pResource = m_pResources->LoadResource( "things/u.tres" );
	m_pResources->WaitForIdle();
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	ASSERT_EQ( m_pResources->StateOf( pResource ), CHostResourceSystem::RESOURCE_LOADED );
	EXPECT_NE( log.find( "WARNING: Problems encounted with external references in resource 'things/u.tres'. See above for reason(s)" ),
		std::string::npos );
	CDataBuilder data = View( pResource );
	// The field is set to zero so that the leftover id cannot be taken for a binding's address.
	EXPECT_EQ( data.Get64( 8 ), 0u );   // 0x3333 is not listed
	EXPECT_EQ( RefCount( "materials/one.ktex" ), 3 );
	m_pResources->UnloadResource( pResource );
	m_pResources->WaitForIdle();
	EXPECT_EQ( RefCount( "materials/one.ktex" ), 0 );
}

TEST_F( TypeManagerTest, TimedTypeCountsAndTimesItsSteps )
{
	const ResourceType_t kTimed = RESOURCE_TYPE_TIMED;
	CTestManager manager( kTimed, m_Classes.m_pResource );
	ASSERT_TRUE( m_pResources->RegisterTypeManager( kTimed, &manager ) );
	Write( "things/t.kpcf", BuildResourceFile( m_Classes.m_pResource, BuildValidData(), ValidReferences() ) );
	ResourceBindingBase_t *pResource = m_pResources->LoadResource( "things/t.kpcf" );
	m_pResources->WaitForIdle();
	// The pointer is read again after later loads and unloads without being fetched anew, so it
	// has to refer to the system's running counters.
	ResourceLoadStats_t *pStats = m_pResources->GetLoadStats();
	EXPECT_EQ( pStats->m_Layout.m_nCount, 1 );
	EXPECT_EQ( pStats->m_Fixup.m_nCount, 1 );
	EXPECT_EQ( pStats->m_Creation.m_nCount, 1 );
	m_pResources->UnloadResource( pResource );
	m_pResources->WaitForIdle();
	// Equals the references of the valid data: 3 + 2 + 1.
	EXPECT_EQ( pStats->m_Release.m_nCount, 6 );   // one per handle field the clean-up met
	// Zero is allowed, since a quick step may end within one tick of the clock.
	EXPECT_GE( pStats->m_Layout.m_nTicks, 0 );
	// Other types run untimed and uncounted.
	CTestManager other( kTestType, m_Classes.m_pResource );
	ASSERT_TRUE( m_pResources->RegisterTypeManager( kTestType, &other ) );
	Write( "things/n.tres", BuildResourceFile( m_Classes.m_pResource, BuildValidData(), ValidReferences() ) );
	ResourceBindingBase_t *pOther = m_pResources->LoadResource( "things/n.tres" );
	m_pResources->WaitForIdle();
	EXPECT_EQ( pStats->m_Layout.m_nCount, 1 );
	m_pResources->UnloadResource( pOther );
	m_pResources->WaitForIdle();   // before the managers go
}

// The files share the same referenced resources, so worker threads raise and lower the same counts
// at once, and a lost update would show in the totals.
TEST_F( TypeManagerTest, LoadsOnSeveralThreadsKeepReferenceCountsExact )
{
	CTestManager manager( kTestType, m_Classes.m_pResource );
	ASSERT_TRUE( m_pResources->RegisterTypeManager( kTestType, &manager ) );
	constexpr int kFiles = 24;
	for ( int i = 0; i < kFiles; ++i )
		Write( "many/" + std::to_string( i ) + ".tres", BuildResourceFile( m_Classes.m_pResource, BuildValidData(), ValidReferences() ) );
	std::vector<ResourceBindingBase_t *> resources;
	for ( int i = 0; i < kFiles; ++i )
		resources.push_back( m_pResources->LoadResource( ( "many/" + std::to_string( i ) + ".tres" ).c_str() ) );
	// Unloading waits until each load is done. If the two overlapped, a count could reach zero
	// more than once and the single release expected at the end would not hold.
	m_pResources->WaitForIdle();
	for ( ResourceBindingBase_t *p : resources )
		EXPECT_EQ( m_pResources->StateOf( p ), CHostResourceSystem::RESOURCE_LOADED );
	// 24 files with three references each give 72, and two each give 48 for two.ktex.
	EXPECT_EQ( RefCount( "materials/one.ktex" ), 3 * kFiles );
	EXPECT_EQ( RefCount( "materials/two.ktex" ), 2 * kFiles );
	for ( ResourceBindingBase_t *p : resources )
		m_pResources->UnloadResource( p );
	m_pResources->WaitForIdle();
	EXPECT_EQ( RefCount( "materials/one.ktex" ), 0 );
	EXPECT_EQ( RefCount( "materials/two.ktex" ), 0 );
	EXPECT_EQ( m_pHost->m_Handles.ReleaseCount( m_pResources->FindOrCreateResource( "materials/one.ktex" ) ), 1 );   // at the last reference
}

TEST_F( TypeManagerTest, TheHostsInterfacesReachTheModuleThroughItsConnection )
{
	// The casts pick the address of the interface's own base part, which can differ from the host
	// object's address when it has several bases.
	KanvaHost::RegisterInterface( "SchemaSystem_001", static_cast<ISchemaSystem *>( &m_pHost->m_Schema ) );
	KanvaHost::RegisterInterface( "ResourceSystem013", static_cast<IResourceSystem *>( m_pResources ) );
	KanvaHost::RegisterInterface( "ResourceHandleUtils001", static_cast<IResourceHandleUtils *>( &m_pHost->m_Handles ) );
	KanvaHost::RegisterInterface( "ResourceManifestRegistry001", static_cast<IResourceManifestRegistry *>( &m_pHost->m_Registry ) );
	KanvaHost::RegisterInterface( "KNewAsyncFileSystem001", static_cast<INewAsyncFileSystem *>( &m_pHost->m_Async ) );
	// SetUp and the host have filled these already; clearing them makes the checks below prove
	// that ConnectInterfaces set them.
	g_pResourceSystem = nullptr;
	g_pAsyncFileSystem = nullptr;
	CreateInterfaceFn factory = KanvaHost::CreateInterface;
	ConnectInterfaces( &factory, 1 );
	EXPECT_EQ( g_pSchemaSystem, &m_pHost->m_Schema );
	EXPECT_EQ( g_pResourceSystem, m_pResources );
	EXPECT_EQ( g_pResourceHandleUtils, &m_pHost->m_Handles );
	EXPECT_EQ( g_pResourceManifestRegistry, &m_pHost->m_Registry );
	EXPECT_EQ( g_pAsyncFileSystem, &m_pHost->m_Async );

	CTestManager manager( kTestType, m_Classes.m_pResource );
	ASSERT_TRUE( m_pResources->RegisterTypeManager( kTestType, &manager ) );
	Write( "things/c.tres", BuildResourceFile( m_Classes.m_pResource, BuildValidData(), ValidReferences() ) );
	ResourceBindingBase_t *pResource = m_pResources->LoadResource( "things/c.tres" );
	m_pResources->WaitForIdle();
	EXPECT_EQ( m_pResources->StateOf( pResource ), CHostResourceSystem::RESOURCE_LOADED );
	m_pResources->UnloadResource( pResource );
	m_pResources->WaitForIdle();
	EXPECT_EQ( RefCount( "materials/one.ktex" ), 0 );
	// These pointers belong to the whole process, so after disconnecting they are set back to the
	// test host and this fixture's resource system before the next test runs.
	DisconnectInterfaces();
	KanvaHost::UnregisterAll();
	CResourceTestHost::Use();
	g_pResourceSystem = m_pResources;
}

// EXPECT_EXIT runs its statement in a child process, so the exits do not end the test run and the
// objects here are unchanged for the checks that follow.
TEST( TypeManagerDeathTest, ProgrammingErrorsEndTheProcess )
{
	CResourceTestHost &host = CResourceTestHost::WithBindings();
	const TestClasses_t &classes = host.TestClasses();
	// Has a type but no binding, which Init must refuse.
	struct CBare final : CBaseIntrospectedTypeManager
	{
		CBare() : CBaseIntrospectedTypeManager( kTestType ) {}
	};
	CHostResourceSystem resources( ".", 1 );
	EXPECT_EXIT( CBare().Init( &resources ), ::testing::ExitedWithCode( 1 ), "Failed to call CBaseIntrospectedTypeManager::SetDiskDataBinding" );
	CTestManager manager( kTestType, classes.m_pResource );
	// The manager has its binding but was not initialised. The null arguments do not matter,
	// because the check comes before they are used.
	EXPECT_EXIT( manager.AllocateResource( nullptr, 0, nullptr, nullptr, 0 ), ::testing::ExitedWithCode( 1 ),
		"Failed to call CBaseIntrospectedTypeManager::Init" );

	// A known class under a type its metadata does not name.
	struct CWrongType final : CDefaultIntrospectedTypeManager<MakeResourceType( "kxyz" ), TextureHeader_t>
	{
	};
	EXPECT_EXIT( CWrongType().Init( &resources ), ::testing::ExitedWithCode( 1 ),
		"CBaseIntrospectedTypeManager:  Missing TYPEMETA MDiskDataForResourceType" );
	// The opposite mistake: the type is right, but the class is not the one bound to it.
	struct CWrongClass final : CDefaultIntrospectedTypeManager<RESOURCE_TYPE_TEXTURE, Sheet_t>
	{
	};
	EXPECT_EXIT( CWrongClass().Init( &resources ), ::testing::ExitedWithCode( 1 ), "CBaseIntrospectedTypeManager:  Bindings don't match." );
	CTextureLikeManager textures;
	// The matching pair of type and class passes in this process, which shows that the two
	// refusals above come from the mismatch.
	EXPECT_TRUE( textures.Init( &resources ) );
}
