// Installing the library's bindings (once per load, enums before classes, from the
// export or from the post-connect callback) and the records the schema system
// then holds; the resource manifests and their registration with the connections.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/kanvahost.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/interfaces_connect.h"
#include "resourcefile/resourcemanifest.h"
#include "resourcefile/resourcetype.h"
#include "tests/common/fresh_process.h"
#include "tests/resourcefile/resourcetest_host.h"

namespace
{
// A binding another module registered under one of the library's type names first.
class COtherModuleEnumBinding final : public CSchemaEnumBindingBase
{
public:
	COtherModuleEnumBinding() : CSchemaEnumBindingBase( "CubeMapFace_t", nullptr, &m_pPointer ) {}
	// The overrides do nothing because only the object's identity matters: the test asks whether
	// the library's binding pointer ends up at this object.
	void Install( ISchemaSystem *, const char *, const char *, const char * ) override {}
	void *NewValue() override { return nullptr; }
	void DeleteValue( void * ) override {}
	void *NewCopy( const void * ) override { return nullptr; }
	int64_t CopyValue( void *, const void * ) override { return 0; }
	void StoreValue( void *, int64_t ) override {}
	void StoreValueAlt( void *, int64_t ) override {}
	ISchemaBinding *m_pPointer = nullptr;
};

// Fails at the first entry without the "class:" prefix that follows one with it. An empty log
// passes, so the caller also checks the numbers of classes and enums.
bool EnumsPrecedeClasses( const std::vector<std::string> &log )
{
	bool bSawClass = false;
	for ( const std::string &entry : log )
	{
		if ( entry.rfind( "class:", 0 ) == 0 )
			bSawClass = true;
		else if ( bSawClass )
			return false;
	}
	return true;
}
} // namespace

// Installation happens once per process, so the whole sequence runs in a fresh one and reports its
// results as a line of text. The objects are static so that pointers kept by the library stay
// valid until that process ends.
TEST( SchemaInstall, ExportInstallsOnceAndOnlyForTheSchemaSystemName )
{
	EXPECT_IN_FRESH_PROCESS( "wrong=0 none=1 right=1 again=1 complete=1 classes=10 enums=6 order=1 kept=1", [] {
		static CHostSchemaSystem schema;
		static COtherModuleEnumBinding other;
		// A name other than the expected interface version returns 0 and leaves no trace, not even
		// a type scope for the module.
		int nWrong = InstallSchemaBindings( "SchemaSystem_002", &schema );
		bool bNone = !AreSchemaBindingsInstalled() && !schema.FindTypeScopeForModule( GetModuleBinaryName() );
		CHostTypeScope *pScope = schema.Scope( GetModuleBinaryName(), "kanvagl" );
		// Registered before the library installs, under a name the library also uses. The final
		// count of 6 enums includes this binding, and kept=1 shows that the library adopts it
		// instead of replacing it.
		pScope->InstallEnumBinding( &other, "CubeMapFace_t" );
		int nRight = InstallSchemaBindings( "SchemaSystem_001", &schema );
		// The repeated call still reports success, but the completion count stays at 1 because
		// nothing is installed a second time.
		int nAgain = InstallSchemaBindings( "SchemaSystem_001", &schema );
		fprintf( stderr, "wrong=%d none=%d right=%d again=%d complete=%d classes=%zu enums=%zu order=%d kept=%d\n", nWrong,
			int( bNone ), nRight, nAgain, schema.InstallationCompleteCount( GetModuleBinaryName() ), pScope->Classes().size(),
			pScope->Enums().size(), int( EnumsPrecedeClasses( pScope->InstallLog() ) ),
			int( SchemaBindingPointer<CubeMapFace_t>::s_pBinding == &other ) );
	} );
}

// A missing or unready schema system is no permanent failure: each later connection tries again
// until one succeeds. Once the bindings are in, another connection does not install them again,
// which complete=1 confirms.
TEST( SchemaInstall, PostConnectCallbackWaitsForAReadySchemaSystem )
{
	EXPECT_IN_FRESH_PROCESS( "absent=0 unready=0 ready=1 later=1 complete=1", [] {
		static CHostSchemaSystem schema;
		CreateInterfaceFn factory = KanvaHost::CreateInterface;
		// Samples the state while connected and then disconnects, so that every attempt starts
		// with a new connection and runs the callback again.
		auto connectOnce = [&] {
			ConnectInterfaces( &factory, 1 );
			int n = int( AreSchemaBindingsInstalled() );
			DisconnectInterfaces();
			return n;
		};
		int nAbsent = connectOnce();
		schema.SetReadyForInstallation( false );
		// The cast to ISchemaSystem matters if the registry stores an untyped pointer, since the
		// interface's address may differ from that of the whole object.
		KanvaHost::RegisterInterface( "SchemaSystem_001", static_cast<ISchemaSystem *>( &schema ) );
		int nUnready = connectOnce();
		schema.SetReadyForInstallation( true );
		int nReady = connectOnce();
		int nLater = connectOnce();
		fprintf( stderr, "absent=%d unready=%d ready=%d later=%d complete=%d\n", nAbsent, nUnready, nReady, nLater,
			schema.InstallationCompleteCount( GetModuleBinaryName() ) );
		// Removes the registered interface again, so the host's list does not go on referring to
		// the schema object.
		KanvaHost::UnregisterAll();
	} );
}

// Compares each class record with a table of its layout, then follows the links between records:
// base classes, metadata, and field types down to their elements. When a bound structure changes
// on purpose, its row here has to change with it.
TEST( SchemaInstall, ClassRecordsCarryTheLayoutsTheBindingsDescribe )
{
	CResourceTestHost &host = CResourceTestHost::WithBindings();
	CHostTypeScope *pScope = host.LibraryScope();
	// A class without a base has depth 1 and no ancestors. TextureHeader_t derives from
	// TextureDesc_t and so has depth 2 and one ancestor.
	struct Row_t
	{
		const char *name;
		uint32_t size, alignment;
		uint16_t flags;
		int fields, depth, ancestors;
	} rows[] = {
		{ "TextureDesc_t", 12, 4, 12, 6, 1, 0 },
		{ "TextureHeader_t", 1404, 4, 40, 7, 2, 1 },
		{ "Sheet_t", 8, 4, 8, 1, 1, 0 },
		{ "SheetSequence_t", 32, 4, 8, 9, 1, 0 },
		{ "SheetSequenceFrame_t", 12, 4, 8, 2, 1, 0 },
		{ "SheetFrameImage_t", 32, 4, 8, 2, 1, 0 },
		{ "SequenceFloatParam_t", 8, 4, 8, 2, 1, 0 },
		{ "RenderInputLayoutField_t", 56, 4, 12, 7, 1, 0 },
		{ "VsInputSignatureElement_t", 196, 4, 40, 4, 1, 0 },
		{ "VsInputSignature_t", 24, 8, 0, 1, 1, 0 },
	};
	for ( const Row_t &r : rows )
	{
		const CSchemaClassInfo *p = pScope->FindDeclaredClass( r.name );
		ASSERT_NE( p, nullptr ) << r.name;
		EXPECT_EQ( p->m_nSize, r.size ) << r.name;
		EXPECT_EQ( p->m_nAlignment, r.alignment ) << r.name;
		EXPECT_EQ( p->m_nClassFlags, r.flags ) << r.name;
		EXPECT_EQ( p->GetFieldCount(), r.fields ) << r.name;
		EXPECT_EQ( p->m_nInheritanceDepth, r.depth ) << r.name;
		EXPECT_EQ( p->m_nFirstBaseAncestors, r.ancestors ) << r.name;
		EXPECT_TRUE( p->m_bCompleted ) << r.name;
		EXPECT_STREQ( p->m_pszOrigin, "From Class Binding" );
		// The stored length includes the terminator: "Sheet_t" has 7 characters and a length of 8.
		EXPECT_EQ( p->m_nNameLength, strlen( r.name ) + 1 );
		EXPECT_EQ( p->m_pTypeScope, pScope );
		EXPECT_EQ( p->m_pDeclaredType, pScope->GetDeclaredClassType( r.name ) );
		CSchemaClassBindingBase *pBinding = p->GetClassBinding();
		ASSERT_NE( pBinding, nullptr );
		// The class record, the library's lookup and the type scope must all lead to the same
		// binding object, since the comparisons are by address.
		EXPECT_EQ( pBinding, FindLibrarySchemaBinding( r.name ) );
		EXPECT_EQ( pScope->FindBinding( r.name ), pBinding );
		// Without an instance to inspect, the binding answers with itself.
		EXPECT_EQ( pBinding->GetDerivedBinding( nullptr ), pBinding );
		EXPECT_STREQ( pBinding->GetBinaryName(), "libkanvagl.so" );
		EXPECT_STREQ( pBinding->GetProjectName(), "kanvagl" );
		// Checks that every field's type was resolved; a null type would break code that walks the
		// record.
		for ( int i = 0; i < p->GetFieldCount(); ++i )
			EXPECT_NE( p->m_pFields[i].m_pType, nullptr ) << r.name << "::" << p->m_pFields[i].m_pszName;
	}
	EXPECT_EQ( SchemaBindingPointer<TextureHeader_t>::s_pBinding, FindLibrarySchemaBinding( "TextureHeader_t" ) );

	const CSchemaClassInfo *pHeader = pScope->FindDeclaredClass( "TextureHeader_t" );
	ASSERT_EQ( pHeader->GetBaseClassCount(), 1 );
	// The base lies at offset 0, so a pointer to the header is also the address of its description
	// part.
	EXPECT_EQ( pHeader->m_pBaseClasses[0].m_nOffset, 0u );
	EXPECT_EQ( pHeader->m_pBaseClasses[0].m_pClass, pScope->FindDeclaredClass( "TextureDesc_t" ) );
	ASSERT_EQ( pHeader->m_nMetadataCount, 1 );
	EXPECT_STREQ( pHeader->m_pMetadata[0].m_pszName, "MDiskDataForResourceType" );
	// The metadata holds a pointer to a 64-bit value, not the value itself, so the data has to be
	// read through it.
	EXPECT_EQ( *static_cast<const uint64_t *>( pHeader->m_pMetadata[0].m_pData ), RESOURCE_TYPE_TEXTURE );
	const SchemaClassFieldData_t &sheet = pHeader->m_pFields[3];
	EXPECT_STREQ( sheet.m_pszName, "m_pSheet" );
	EXPECT_EQ( sheet.m_nSingleInheritanceOffset, 32u );
	CSchemaType_Atomic_T *pSheetType = AsAtomicT( sheet.m_pType );
	ASSERT_NE( pSheetType, nullptr );
	// The resource pointer is recorded as an atomic template type whose argument leads to the
	// declared class Sheet_t, so a reader can follow the field to the layout of its target.
	EXPECT_EQ( pSheetType->m_nAtomicID, SCHEMA_ATOMIC_ID_RESOURCE_POINTER );
	EXPECT_EQ( static_cast<CSchemaType_DeclaredClass *>( pSheetType->m_pTemplateType )->m_pClassInfo, pScope->FindDeclaredClass( "Sheet_t" ) );
	CSchemaType *pBits = pHeader->m_pFields[5].m_pType;
	ASSERT_EQ( pBits->GetTypeCategory(), SCHEMA_TYPE_FIXED_ARRAY );
	EXPECT_EQ( static_cast<CSchemaType_FixedArray *>( pBits )->m_nElementCount, 1360 );
	EXPECT_EQ( static_cast<CSchemaType_Builtin *>( static_cast<CSchemaType_FixedArray *>( pBits )->m_pElementType )->m_nBuiltinType, 4 );
	// The last field starts at 1400, which leaves it 4 bytes of the 1404-byte record.
	EXPECT_EQ( pHeader->m_pFields[6].m_nSingleInheritanceOffset, 1400u );

	const CSchemaClassInfo *pLayout = pScope->FindDeclaredClass( "RenderInputLayoutField_t" );
	ASSERT_EQ( pLayout->m_nMetadataCount, 1 );
	EXPECT_STREQ( pLayout->m_pMetadata[0].m_pszName, "MNoScatter" );
	// Some metadata is a bare marker, so its data pointer must be checked before it is read.
	EXPECT_EQ( pLayout->m_pMetadata[0].m_pData, nullptr );
	CSchemaType *pSlotType = pLayout->m_pFields[5].m_pType;
	ASSERT_EQ( pSlotType->GetTypeCategory(), SCHEMA_TYPE_DECLARED_ENUM );
	// The field's type refers to the very enum record the scope returns, not to a copy of it.
	EXPECT_EQ( static_cast<CSchemaType_DeclaredEnum *>( pSlotType )->m_pEnumInfo, pScope->FindEnum( "RenderSlotType_t" ) );
}

// Count and range are separate facts: TextureSpecificationFlags_t has 17 enumerators but reaches
// 32768, and two of the enums start at -1. The range therefore cannot be worked out from the
// count.
TEST( SchemaInstall, EnumRecordsListTheirEnumeratorsWithTheirRange )
{
	CResourceTestHost &host = CResourceTestHost::WithBindings();
	struct Row_t
	{
		const char *name;
		int count;
		int64_t min, max;
	} rows[] = {
		{ "TextureSpecificationFlags_t", 17, 0, 32768 },
		{ "CubeMapFace_t", 6, 0, 5 },
		{ "RenderSlotType_t", 3, -1, 1 },
		{ "RenderMultisampleType_t", 8, -1, 6 },
		{ "InputLayoutVariation_t", 6, 0, 5 },
		{ "RenderPrimitiveType_t", 44, 0, 43 },
	};
	for ( const Row_t &r : rows )
	{
		const CSchemaEnumInfo *p = host.LibraryScope()->FindEnum( r.name );
		ASSERT_NE( p, nullptr ) << r.name;
		EXPECT_EQ( p->m_nEnumeratorCount, r.count ) << r.name;
		EXPECT_EQ( p->m_nMinEnumeratorValue, r.min ) << r.name;
		EXPECT_EQ( p->m_nMaxEnumeratorValue, r.max ) << r.name;
		EXPECT_STREQ( p->m_pszOrigin, "From Enum Binding" );
		EXPECT_EQ( p->m_nSize, 4u );
		ASSERT_NE( p->m_pBinding, nullptr );
		// The links run both ways: the record names its binding, and the binding points back to
		// this same record.
		EXPECT_EQ( p->m_pBinding->AsEnumBinding()->m_pEnumInfo, p );
	}
	const CSchemaEnumInfo *pPrims = host.LibraryScope()->FindEnum( "RenderPrimitiveType_t" );
	EXPECT_STREQ( pPrims->m_pEnumerators[11].m_pszName, "RENDER_PRIM_1_CONTROL_POINT_PATCHLIST" );
	// Index and value agree at 42, and the entry after it is the count itself, which explains 44
	// enumerators with a maximum of 43.
	EXPECT_EQ( pPrims->m_pEnumerators[42].m_nValue, 42 );
	EXPECT_STREQ( pPrims->m_pEnumerators[43].m_pszName, "RENDER_PRIM_TYPE_COUNT" );
	CSchemaEnumBindingBase *pEnum = FindLibrarySchemaBinding( "RenderSlotType_t" )->AsEnumBinding();
	ASSERT_NE( pEnum, nullptr );
	int32_t nValue = 7;
	// NewCopy hands ownership to the caller, and the copy goes back through DeleteValue of the
	// same binding. CopyValue also returns the value it copied, and StoreValue narrows a 64-bit
	// argument to the enum's 4 bytes with its sign kept.
	void *pCopy = pEnum->NewCopy( &nValue );
	int32_t nOut = 0;
	EXPECT_EQ( pEnum->CopyValue( &nOut, pCopy ), 7 );
	pEnum->StoreValue( &nOut, -1 );
	EXPECT_EQ( nOut, -1 );
	pEnum->DeleteValue( pCopy );
}

// Registration with the registry follows a count of connections: the first one registers, the last
// disconnection unregisters, and those between do nothing. The call log of the test registry shows
// both the order and the absence of calls.
TEST( ResourceManifests, FollowTheConnectionsAndAnswerTheExports )
{
	CResourceTestHost &host = CResourceTestHost::Use();
	// Discards calls left by earlier use of the shared host, so the comparisons below start from
	// an empty log.
	host.m_Registry.TakeCalls();
	static CResourceManifest manifests[4] = { { "first", false, false }, { "second", false, false }, { "third", false, false },
		{ "hidden", false, true } };
	// Nodes and manifests are static because the library's list goes on linking to them after the
	// test returns.
	static ResourceManifestNode_t nodes[4];
	// The list may already hold manifests, so the later counts are relative to this one.
	int nBefore = GetResourceManifestCount();
	for ( int i = 0; i < 4; ++i )
		RegisterResourceManifest( &nodes[i], &manifests[i] );
	EXPECT_EQ( GetResourceManifestCount(), nBefore + 4 );

	CResourceManifest *out[4] = {};
	// The arguments are the index to start from, the output and its capacity. Index 1 skips
	// "hidden", so two slots receive "third" and "second". From index 3 only "first" and the
	// earlier manifests remain, an expectation that needs at most three earlier ones to fit four
	// slots.
	ASSERT_EQ( GetResourceManifests( 1, out, 2 ), 2 );   // newest first: hidden, third, second, first
	EXPECT_EQ( out[0], &manifests[2] );
	EXPECT_EQ( out[1], &manifests[1] );
	EXPECT_EQ( GetResourceManifests( 0, out, 0 ), 0 );
	EXPECT_EQ( GetResourceManifests( 3, out, 4 ), 1 + nBefore );

	ConnectResourceManifests( nullptr, 0 );
	ConnectResourceManifests( nullptr, 0 );
	// Two connections give one set of registrations: the module first, then its manifests from
	// newest to oldest. The one marked hidden is listed by the export but never registered.
	EXPECT_EQ( host.m_Registry.TakeCalls(), ( std::vector<std::string>{ "module+", "+third", "+second", "+first" } ) );
	EXPECT_TRUE( manifests[0].m_bRegistered );
	EXPECT_FALSE( manifests[3].m_bRegistered );
	host.m_Registry.StampFrame( 42 );
	// The registry's frame number reaches the library's own global while the module is registered.
	EXPECT_EQ( g_nResourceFrameStamp, 42u );

	DisconnectResourceManifests();
	EXPECT_TRUE( host.m_Registry.TakeCalls().empty() );
	DisconnectResourceManifests();
	// Manifests go before the module they belong to, in the same newest-first order in which they
	// were registered.
	EXPECT_EQ( host.m_Registry.TakeCalls(), ( std::vector<std::string>{ "-third", "-second", "-first", "module-" } ) );
	EXPECT_FALSE( manifests[0].m_bRegistered );

	// One disconnection too many: warned, and the next connection still ends in a full unregistration.
	PlinTest_CaptureLog( true );
	DisconnectResourceManifests();
	EXPECT_NE( PlinTest_TakeLogText().find( "DisconnectResourceManifests" ), std::string::npos );
	PlinTest_CaptureLog( false );
	ConnectResourceManifests( nullptr, 0 );
	DisconnectResourceManifests();
	EXPECT_EQ( host.m_Registry.TakeCalls(),
		( std::vector<std::string>{ "module+", "+third", "+second", "+first", "-third", "-second", "-first", "module-" } ) );

	ConnectResourceManifests( nullptr, 0 );
	CResourceManifest *two[2] = { &manifests[1], &manifests[3] };
	// Only "second" yields a call, because "hidden" was never registered. A count of zero does
	// nothing, even with a valid array.
	UnregisterResourceManifests( two, 2 );
	UnregisterResourceManifests( two, 0 );
	EXPECT_EQ( host.m_Registry.TakeCalls(), ( std::vector<std::string>{ "module+", "+third", "+second", "+first", "-second" } ) );
	DisconnectResourceManifests();
	// "second" is missing here because its registration was already undone; the disconnection
	// skips it rather than unregistering it twice.
	EXPECT_EQ( host.m_Registry.TakeCalls(), ( std::vector<std::string>{ "-third", "-first", "module-" } ) );
}
