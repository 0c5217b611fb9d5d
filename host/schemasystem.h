// The host's schema system "SchemaSystem_001": type scopes per module that keep
// type handles, installed class and enum records and their bindings; class
// searches and derived-class queries; and the data-layout service that checks a
// resource's permanent data against its introspection manifest.
//
// The introspection manifest ("NTRO" block) of this host names the disk-data
// class and its size (HostIntrospectionManifest_t). The layout service accepts
// data only when the manifest is whole and names the binding's class with its
// size, the data holds at least one instance, and every self-relative pointer,
// array and string reachable from it lies inside the data (strings terminated
// there, every record a pointer or array leads to aligned for its type). Raw
// pointers and heap containers in file data are refused. The data is moved into
// memory of the asynchronous file system when the manifest asks for it or when it
// does not start 16-aligned.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/hostappsystem.h"
#include "resourcefile/schemasystem.h"

class INewAsyncFileSystem;
class CHostSchemaSystem;

// The introspection manifest of this host: the header, then the class name and its terminator.
struct HostIntrospectionManifest_t
{
	uint32_t m_nMagic;        // HOST_NTRO_MAGIC
	uint32_t m_nFlags;        // HOST_NTRO_*
	uint32_t m_nClassSize;
	uint32_t m_nNameLength;   // with the terminator
};
static_assert( sizeof( HostIntrospectionManifest_t ) == 16 );

constexpr uint32_t HOST_NTRO_MAGIC = 0x3154484b;   // "KHT1"
enum
{
	HOST_NTRO_MOVE_DATA = 0x1,   // lay the data out in new memory
};

std::vector<uint8_t> HostSchema_BuildIntrospectionManifest( const char *pszClassName, uint32_t nClassSize, uint32_t nFlags = 0 );

// A class declared by the host (for resource types of other modules and for tests).
struct HostSchemaFieldDesc_t
{
	const char *m_pszName;
	uint32_t m_nOffset;
	CSchemaType *m_pType;
};
struct HostSchemaMetadataDesc_t
{
	const char *m_pszName;
	std::vector<uint8_t> m_Value;   // empty with bHasValue false: an entry without value
	bool m_bHasValue = true;
	bool m_bSecondList = false;
};
struct HostSchemaClassDesc_t
{
	std::string m_Name;
	uint32_t m_nSize = 0;
	uint32_t m_nAlignment = 4;
	std::vector<HostSchemaFieldDesc_t> m_Fields;
	std::vector<std::pair<uint32_t, const CSchemaClassInfo *>> m_Bases;   // {offset, base}
	std::vector<HostSchemaMetadataDesc_t> m_Metadata;
};

class CHostTypeScope final : public ISchemaTypeScope
{
public:
	CHostTypeScope( CHostSchemaSystem *pSystem, const char *pszBinaryName, const char *pszProjectName );
	~CHostTypeScope();

	ISchemaBinding *InstallClassBinding( ISchemaBinding *pBinding, CSchemaClassInfo *pClass, const char *pszTypeName ) override;
	ISchemaBinding *InstallEnumBinding( ISchemaBinding *pBinding, const char *pszTypeName ) override;
	const CSchemaClassInfo *FindDeclaredClass( const char *pszName ) override;
	CSchemaType *GetBuiltinType( int nBuiltinId ) override;
	CSchemaType *GetAtomicType( const char *pszName, int nAtomicId, IAtomicManipulator *pAtomic, ISchemaManipulator *pSource ) override;
	CSchemaType *GetAtomicTType( const char *pszName, int nAtomicId, IAtomicManipulator *pAtomic, ISchemaManipulator *pSource,
		CSchemaType *pTemplate ) override;
	CSchemaType *GetDeclaredClassType( const char *pszName ) override;
	CSchemaType *GetDeclaredEnumType( const char *pszName ) override;
	CSchemaType *GetFixedArrayType( CSchemaType *pElementType, int nCount ) override;
	void FindClassesPassing( CSchemaClassInfoVector *pResult, ISchemaSearchTester<const CSchemaClassInfo *> *pTester ) override;
	void InstallClass( CSchemaClassInfo *pClass ) override;
	void InstallEnum( CSchemaEnumInfo *pEnum ) override;

	// Host-side type handles the interface has no operation for.
	CSchemaType *GetPointerType( CSchemaType *pPointee );
	// Declares, installs and binds a class; answers its record.
	const CSchemaClassInfo *DeclareClass( const HostSchemaClassDesc_t &desc );

	const std::string &BinaryName() const { return m_BinaryName; }
	const std::string &ProjectName() const { return m_ProjectName; }
	std::vector<const CSchemaClassInfo *> Classes() const;
	std::vector<const CSchemaEnumInfo *> Enums() const;
	const CSchemaEnumInfo *FindEnum( const char *pszName ) const;
	// The binding kept for a type name, or null.
	ISchemaBinding *FindBinding( const char *pszName ) const;
	// Installations in call order: "enum:<name>" and "class:<name>".
	std::vector<std::string> InstallLog() const;

private:
	struct DeclaredClass_t;
	const char *Intern( const std::string &text );
	CSchemaType *Keep( CSchemaType *pType );

	CHostSchemaSystem *m_pSystem;
	std::string m_BinaryName;
	std::string m_ProjectName;
	std::deque<std::string> m_Strings;
	std::vector<std::unique_ptr<CSchemaType>> m_Types;
	std::map<int, CSchemaType *> m_Builtins;
	std::map<std::string, CSchemaType *> m_Atomics;   // by name, id and template argument
	std::map<std::string, CSchemaType_DeclaredClass *> m_DeclaredClasses;
	std::map<std::string, CSchemaType_DeclaredEnum *> m_DeclaredEnums;
	std::map<std::pair<CSchemaType *, int>, CSchemaType *> m_FixedArrays;
	std::map<CSchemaType *, CSchemaType *> m_Pointers;
	std::vector<CSchemaClassInfo *> m_Classes;   // installation order
	std::vector<CSchemaEnumInfo *> m_Enums;
	std::map<std::string, ISchemaBinding *> m_Bindings;
	std::vector<std::string> m_InstallLog;
	std::vector<std::unique_ptr<DeclaredClass_t>> m_HostClasses;
};

class CHostSchemaSystem final : public CHostAppSystem<ISchemaSystem>, public ISchemaDataLayout
{
public:
	CHostSchemaSystem();
	~CHostSchemaSystem();
	CHostSchemaSystem( const CHostSchemaSystem & ) = delete;
	CHostSchemaSystem &operator=( const CHostSchemaSystem & ) = delete;

	// ISchemaSystem
	ISchemaTypeScope *FindTypeScopeForModule( const char *pszBinaryName ) override;
	ISchemaTypeScope *GetTypeScopeForBinding( int nReserved, const char *pszBinaryName, const char *pszProjectName ) override;
	void GetClassesDerivedFrom( const CSchemaClassInfo *pClass, int nRecursive, CSchemaClassInfoVector *pResult ) override;
	bool IsReadyForInstallation() override;
	void OnInstallationComplete( const char *pszBinaryName ) override;
	ISchemaDataLayout *GetDataLayoutService() override { return this; }

	// ISchemaDataLayout
	int LayoutPermanentData( void **ppData, uint32_t *pnDataSize, CSchemaClassBindingBase *pBinding, const void *pNtro,
		const char *pszResourceName, uint32_t nNtroSize ) override;
	void ReleasePermanentData( void *pData, CSchemaClassBindingBase *pBinding ) override;

	// Host controls.
	CHostTypeScope *Scope( const char *pszBinaryName, const char *pszProjectName = "" );
	void SetReadyForInstallation( bool bReady );
	int InstallationCompleteCount( const char *pszBinaryName );
	// Memory for data the layout service moves.
	void SetAsyncFileSystem( INewAsyncFileSystem *pAsync );
	int LayoutCallCount() const { return m_nLayoutCalls.load(); }
	int ReleaseCallCount() const { return m_nReleaseCalls.load(); }
	std::recursive_mutex &Mutex() { return m_Mutex; }

private:
	mutable std::recursive_mutex m_Mutex;
	std::map<std::string, std::unique_ptr<CHostTypeScope>> m_Scopes;
	std::map<std::string, int> m_InstallationComplete;
	bool m_bReady = true;
	INewAsyncFileSystem *m_pAsyncFileSystem = nullptr;
	std::atomic<int> m_nLayoutCalls{ 0 };
	std::atomic<int> m_nReleaseCalls{ 0 };
};
