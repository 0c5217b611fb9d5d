// Resource data for tests of the loader: a disk-data class with resource handles
// (declared in the host's schema system), byte-level builders of its data and of
// a "RERL" block, and compiled files that carry them.
//
// TestResource_t (48 bytes):  0 m_hTexture  handle of a 'ktex' info type
//                             8 m_hAny      handle of an info type without a resource type
//                            16 m_pChild    CResourcePointer<TestNode_t>
//                            20 m_Children  CResourceArray<TestNode_t>
//                            28 m_nValue    int32
//                            32 m_Nested    TestNode_t
// TestNode_t (16 bytes):      0 m_hRef      handle of the 'ktex' info type
//                             8 m_pNext     CResourcePointer<TestNode_t>
//                            12 m_nTag      int32
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/resourcefilewriter.h"
#include "host/schemasystem.h"
#include "resourcefile/resourcetype.h"

namespace resourcetest
{
constexpr uint32_t kResourceSize = 48;
constexpr uint32_t kNodeSize = 16;

// Stand-alone values of a test atomic type: only its size matters to the loader.
class CSizedAtomic final : public IAtomicManipulator
{
public:
	explicit CSizedAtomic( int nSize ) : m_nSize( nSize ) {}
	int GetSize() override { return m_nSize; }
	int GetAlignment() override { return m_nSize >= 8 ? 8 : 4; }
	int AllowsStandAloneValues() override { return 1; }
	void *Allocate() override { return nullptr; }
	void *AllocateAndCopy( const void * ) override { return nullptr; }
	void Copy( void *, const void * ) override {}
	void Deallocate( void * ) override {}

private:
	int m_nSize;
};

struct TestClasses_t
{
	const CSchemaClassInfo *m_pResource = nullptr;
	const CSchemaClassInfo *m_pNode = nullptr;
	CSchemaType *m_pTextureHandle = nullptr;
	CSchemaType *m_pAnyHandle = nullptr;
	CHostTypeScope *m_pScope = nullptr;
};

inline std::vector<uint8_t> Bytes64( uint64_t v )
{
	std::vector<uint8_t> bytes( 8 );
	memcpy( bytes.data(), &v, 8 );
	return bytes;
}

// Declares the test classes in a scope of their own (once per schema system and prefix).
// extraMetadata goes onto the resource class (a version, for instance).
inline TestClasses_t DeclareTestClasses( CHostSchemaSystem &schema, const std::string &prefix = "",
	std::vector<HostSchemaMetadataDesc_t> extraMetadata = {} )
{
	static CSizedAtomic s_Handle( 8 ), s_Info( 8 ), s_Pointer( 4 ), s_Array( 8 );
	TestClasses_t t;
	t.m_pScope = schema.Scope( "libresourcetest.so", "resourcetest" );
	CHostTypeScope *s = t.m_pScope;
	HostSchemaClassDesc_t textureInfo;
	textureInfo.m_Name = prefix + "InfoForResourceTypeCTexture";
	textureInfo.m_nSize = 4;
	textureInfo.m_Metadata = { { "MResourceTypeForInfoType", Bytes64( RESOURCE_TYPE_TEXTURE ) } };
	const CSchemaClassInfo *pTextureInfo = s->DeclareClass( textureInfo );
	HostSchemaClassDesc_t anyInfo;
	anyInfo.m_Name = prefix + "InfoForResourceTypeAnything";
	anyInfo.m_nSize = 4;
	s->DeclareClass( anyInfo );
	CSchemaType *pTextureInfoType = s->GetAtomicTType( "InfoForResourceType", SCHEMA_ATOMIC_ID_RESOURCE_INFO_A, &s_Info, nullptr,
		s->GetDeclaredClassType( pTextureInfo->m_pszName ) );
	CSchemaType *pAnyInfoType = s->GetAtomicTType( "InfoForResourceType", SCHEMA_ATOMIC_ID_RESOURCE_INFO_B, &s_Info, nullptr,
		s->GetDeclaredClassType( ( prefix + "InfoForResourceTypeAnything" ).c_str() ) );
	t.m_pTextureHandle = s->GetAtomicTType( "CResourceHandle", SCHEMA_ATOMIC_ID_RESOURCE_HANDLE, &s_Handle, nullptr, pTextureInfoType );
	t.m_pAnyHandle = s->GetAtomicTType( "CResourceHandle", SCHEMA_ATOMIC_ID_RESOURCE_HANDLE, &s_Handle, nullptr, pAnyInfoType );

	std::string nodeName = prefix + "TestNode_t";
	CSchemaType *pNodeType = s->GetDeclaredClassType( nodeName.c_str() );
	CSchemaType *pNodePointer = s->GetAtomicTType( "CResourcePointer", SCHEMA_ATOMIC_ID_RESOURCE_POINTER, &s_Pointer, nullptr, pNodeType );
	CSchemaType *pNodeArray = s->GetAtomicTType( "CResourceArray", SCHEMA_ATOMIC_ID_RESOURCE_ARRAY, &s_Array, nullptr, pNodeType );
	HostSchemaClassDesc_t node;
	node.m_Name = nodeName;
	node.m_nSize = kNodeSize;
	node.m_Fields = { { "m_hRef", 0, t.m_pTextureHandle }, { "m_pNext", 8, pNodePointer }, { "m_nTag", 12, s->GetBuiltinType( 7 ) } };
	t.m_pNode = s->DeclareClass( node );

	HostSchemaClassDesc_t resource;
	resource.m_Name = prefix + "TestResource_t";
	resource.m_nSize = kResourceSize;
	resource.m_Fields = { { "m_hTexture", 0, t.m_pTextureHandle }, { "m_hAny", 8, t.m_pAnyHandle }, { "m_pChild", 16, pNodePointer },
		{ "m_Children", 20, pNodeArray }, { "m_nValue", 28, s->GetBuiltinType( 7 ) }, { "m_Nested", 32, pNodeType } };
	resource.m_Metadata = std::move( extraMetadata );
	t.m_pResource = s->DeclareClass( resource );
	return t;
}

// Builds the bytes of one block of data, fields written at their offsets.
class CDataBuilder
{
public:
	explicit CDataBuilder( uint32_t nSize = kResourceSize ) : m_Bytes( nSize, 0 ) {}
	// Appends nBytes zero bytes (4-aligned) and answers their offset.
	uint32_t Append( uint32_t nBytes )
	{
		uint32_t nAt = ( uint32_t( m_Bytes.size() ) + 3 ) & ~3u;
		m_Bytes.resize( nAt + nBytes, 0 );
		return nAt;
	}
	uint32_t AppendText( const char *psz )
	{
		uint32_t nAt = Append( uint32_t( strlen( psz ) + 1 ) );
		memcpy( m_Bytes.data() + nAt, psz, strlen( psz ) );
		return nAt;
	}
	void Put32( uint32_t nAt, int32_t v ) { memcpy( m_Bytes.data() + nAt, &v, 4 ); }
	void Put64( uint32_t nAt, uint64_t v ) { memcpy( m_Bytes.data() + nAt, &v, 8 ); }
	uint64_t Get64( uint32_t nAt ) const
	{
		uint64_t v;
		memcpy( &v, m_Bytes.data() + nAt, 8 );
		return v;
	}
	// A self-relative pointer at nAt to nTarget.
	void Pointer( uint32_t nAt, uint32_t nTarget ) { Put32( nAt, int32_t( nTarget ) - int32_t( nAt ) ); }
	void Array( uint32_t nAt, uint32_t nTarget, int32_t nCount )
	{
		Pointer( nAt, nTarget );
		Put32( nAt + 4, nCount );
	}
	std::vector<uint8_t> &Bytes() { return m_Bytes; }

private:
	std::vector<uint8_t> m_Bytes;
};

// A "RERL" block: {i32 offset of the entries, i32 count}, entries {u64 id, i32 name offset, u32 0}, names.
inline std::vector<uint8_t> BuildReferenceList( const std::vector<std::pair<uint64_t, std::string>> &refs )
{
	CDataBuilder b( 8 );
	if ( refs.empty() )
		return b.Bytes();
	uint32_t nEntries = b.Append( uint32_t( 16 * refs.size() ) );
	b.Array( 0, nEntries, int32_t( refs.size() ) );
	for ( size_t i = 0; i < refs.size(); ++i )
	{
		uint32_t nEntry = nEntries + uint32_t( 16 * i );
		b.Put64( nEntry, refs[i].first );
		if ( !refs[i].second.empty() )
			b.Pointer( nEntry + 8, b.AppendText( refs[i].second.c_str() ) );
	}
	return b.Bytes();
}

// A compiled file of the disk-data class: NTRO, DATA and (when given) RERL.
inline std::vector<uint8_t> BuildResourceFile( const CSchemaClassInfo *pClass, const std::vector<uint8_t> &data,
	const std::vector<std::pair<uint64_t, std::string>> &refs, uint16_t nResourceVersion = 0, uint32_t nNtroFlags = 0 )
{
	CHostResourceFileWriter writer;
	writer.SetResourceVersion( nResourceVersion );
	writer.SetStoredSize( uint32_t( data.size() ) );
	writer.AddBlock( "NTRO", HostSchema_BuildIntrospectionManifest( pClass->GetName(), pClass->m_nSize, nNtroFlags ) );
	writer.AddBlock( "DATA", data );
	if ( !refs.empty() )
		writer.AddBlock( "RERL", BuildReferenceList( refs ) );
	return writer.Build();
}

// A valid resource: both handles, a child with a handle, two array nodes (the
// second pointing back at the first), and the nested node pointing at itself.
// Ids 0x1111 ("materials/one.ktex"), 0x2222 ("materials/two.ktex"), 0x3333 ("data/any.kxyz").
inline std::vector<uint8_t> BuildValidData()
{
	CDataBuilder b;
	b.Put64( 0, 0x1111 );
	b.Put64( 8, 0x3333 );
	uint32_t nChild = b.Append( kNodeSize );
	b.Put64( nChild, 0x2222 );
	b.Pointer( 16, nChild );
	uint32_t nArray = b.Append( 2 * kNodeSize );
	b.Array( 20, nArray, 2 );
	b.Put64( nArray, 0x1111 );
	b.Put64( nArray + kNodeSize, 0x2222 );
	b.Pointer( nArray + kNodeSize + 8, nArray );   // the second node's next is the first: a cycle
	b.Pointer( nArray + 8, nArray + kNodeSize );
	b.Put32( 28, 42 );
	b.Put64( 32, 0x1111 );
	b.Pointer( 32 + 8, 32 );   // the nested node's next is itself
	return b.Bytes();
}

inline std::vector<std::pair<uint64_t, std::string>> ValidReferences()
{
	return { { 0x1111, "materials/one.ktex" }, { 0x2222, "materials/two.ktex" }, { 0x3333, "data/any.kxyz" } };
}
} // namespace resourcetest
