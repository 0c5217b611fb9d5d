/*
 * Keeps one type scope per binary name, and in it the type handles, class and enum records and
 * bindings of that module. Type lookups create a handle on first request and answer the same
 * pointer afterwards, so types of one scope can be compared by address. Records and declared types
 * find each other in either order: a new type picks up an installed record, and a later install
 * fills in an earlier type. DeclareClass builds a record from a description and sends it through
 * the same install and bind steps. The scopes share the system's recursive mutex, so locked
 * methods can call each other.
 */
#include "host/schemasystem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

namespace
{
struct BuiltinDesc_t
{
	int m_nId;
	const char *m_pszName;
	// In bytes; void has no storage, hence 0.
	int m_nSize;
};
// The host's builtin ids (the library's records use 2, 3, 4, 6, 7, 8, 11 and 13).
constexpr BuiltinDesc_t kBuiltins[] = {
	{ 1, "void", 0 }, { 2, "char", 1 }, { 3, "int8", 1 }, { 4, "uint8", 1 }, { 5, "int16", 2 }, { 6, "uint16", 2 },
	{ 7, "int32", 4 }, { 8, "uint32", 4 }, { 9, "int64", 8 }, { 10, "uint64", 8 }, { 11, "float32", 4 },
	{ 12, "float64", 8 }, { 13, "bool", 1 },
};

// A class the host declares itself: instances are plain zero-filled memory.
class CHostClassBinding final : public CSchemaClassBindingBase
{
public:
	// GetDerivedBinding reads through ppBindingPointer, so the pointer behind it must live as long
	// as the binding. DeclareClass passes a member that sits beside the binding in the same
	// holder.
	CHostClassBinding( const char *pszTypeName, ISchemaBinding **ppBindingPointer, const char *pszBinary, const char *pszProject )
		: CSchemaClassBindingBase( pszTypeName, ppBindingPointer )
	{
		m_pszBinaryName = pszBinary;
		m_pszProjectName = pszProject;
	}
	~CHostClassBinding() = default;

	// Nothing to do: DeclareClass registers the class and its binding with the scope itself.
	void Install( ISchemaSystem *, const char *, const char * ) override {}
	// The size is read from the class record at the call, so m_pClassInfo must be set before the
	// first instance is made.
	void *CreateInstance() override { return calloc( 1, Size() ); }
	// The memory must come from CreateInstance or CreateCopy, which use the C heap; free ignores
	// null.
	void DestroyInstance( void *p ) override { free( p ); }
	void *CreateCopy( const void *pSource ) override
	{
		void *p = malloc( Size() );
		if ( p && pSource )
			memcpy( p, pSource, Size() );
		return p;
	}
	// Both sides must hold Size() bytes and must not overlap, as memcpy requires.
	void CopyInstance( void *pDest, const void *pSource ) override { memcpy( pDest, pSource, Size() ); }
	void ConstructInPlace( void *p ) override { memset( p, 0, Size() ); }
	void DestructInPlace( void * ) override {}
	// Answers the binding the scope kept, which can be an earlier one of the same name, or this
	// one while DeclareClass has not stored it yet. The instance is not looked at.
	ISchemaBinding *GetDerivedBinding( const void * ) override { return *m_ppBindingPointer ? *m_ppBindingPointer : this; }
	int GetSize() override { return int( Size() ); }

private:
	// Without a class record the size is 0, so the copy and clear operations touch no bytes.
	size_t Size() const { return m_pClassInfo ? m_pClassInfo->m_nSize : 0; }
};
} // namespace

// Everything a host-declared record points into, kept together so that it lives as long as the
// record. The record and its binding hold addresses of members here, so the holder stays on the
// heap and must not be copied or moved by value.
struct CHostTypeScope::DeclaredClass_t
{
	CSchemaClassInfo m_Info{};
	std::vector<SchemaClassFieldData_t> m_Fields;
	std::vector<SchemaBaseClassInfoData_t> m_Bases;
	std::vector<SchemaMetadataEntryData_t> m_Metadata;
	std::vector<SchemaMetadataEntryData_t> m_Metadata2;
	// One buffer per metadata value. Adding to the end of a deque leaves the earlier buffers in
	// place, so entries can keep pointing at them.
	std::deque<std::vector<uint8_t>> m_Values;
	std::unique_ptr<CHostClassBinding> m_pBinding;
	// Null until DeclareClass stores the binding that the scope answered.
	ISchemaBinding *m_pBindingPointer = nullptr;
};

// The names may be null; std::string cannot be built from a null pointer, hence the fallbacks.
CHostTypeScope::CHostTypeScope( CHostSchemaSystem *pSystem, const char *pszBinaryName, const char *pszProjectName )
	: m_pSystem( pSystem ), m_BinaryName( pszBinaryName ? pszBinaryName : "" ), m_ProjectName( pszProjectName ? pszProjectName : "" )
{
}

// Defined here and not in the header, because destroying m_HostClasses needs the complete
// DeclaredClass_t.
CHostTypeScope::~CHostTypeScope() = default;

// Stores a copy of the text that lives as long as the scope. The strings sit in a deque, whose
// push_back does not move existing elements; in a vector, growth could move short strings and
// leave earlier pointers dangling. Equal texts are stored again, so compare the results by content
// and not by address.
const char *CHostTypeScope::Intern( const std::string &text )
{
	m_Strings.push_back( text );
	return m_Strings.back().c_str();
}

// Takes ownership of a new type and ties it to this scope. Handles stay alive until the scope
// goes, which is what lets the lookup maps hold plain pointers.
CSchemaType *CHostTypeScope::Keep( CSchemaType *pType )
{
	pType->m_pTypeScope = this;
	m_Types.emplace_back( pType );
	return pType;
}

// The first binding of a name wins. Callers must go on with the returned binding, since it can
// differ from the one passed in.
ISchemaBinding *CHostTypeScope::InstallClassBinding( ISchemaBinding *pBinding, CSchemaClassInfo *, const char *pszTypeName )
{
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	// Without a name there is no key to register under, so the binding is handed back
	// unregistered.
	if ( !pszTypeName )
		return pBinding;
	auto it = m_Bindings.find( pszTypeName );
	if ( it != m_Bindings.end() )
		return it->second;
	m_Bindings[pszTypeName] = pBinding;
	return pBinding;
}

// Enum and class bindings share one table, so a name already taken by either kind answers the
// binding installed first.
ISchemaBinding *CHostTypeScope::InstallEnumBinding( ISchemaBinding *pBinding, const char *pszTypeName )
{
	return InstallClassBinding( pBinding, nullptr, pszTypeName );
}

ISchemaBinding *CHostTypeScope::FindBinding( const char *pszName ) const
{
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	auto it = m_Bindings.find( pszName ? pszName : "" );
	return it != m_Bindings.end() ? it->second : nullptr;
}

const CSchemaClassInfo *CHostTypeScope::FindDeclaredClass( const char *pszName )
{
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	for ( CSchemaClassInfo *p : m_Classes )
	{
		if ( pszName && strcmp( p->GetName(), pszName ) == 0 )
			return p;
	}
	return nullptr;
}

// Creates the handle from the table on the first request for an id. An unknown id answers null and
// leaves no entry in the cache.
CSchemaType *CHostTypeScope::GetBuiltinType( int nBuiltinId )
{
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	auto it = m_Builtins.find( nBuiltinId );
	if ( it != m_Builtins.end() )
		return it->second;
	for ( const BuiltinDesc_t &b : kBuiltins )
	{
		if ( b.m_nId == nBuiltinId )
			return m_Builtins[nBuiltinId] = Keep( new CSchemaType_Builtin( b.m_pszName, b.m_nId, b.m_nSize ) );
	}
	return nullptr;
}

// A null template argument selects the plain atomic branch, so both kinds share one cache.
CSchemaType *CHostTypeScope::GetAtomicType( const char *pszName, int nAtomicId, IAtomicManipulator *pAtomic, ISchemaManipulator *pSource )
{
	return GetAtomicTType( pszName, nAtomicId, pAtomic, pSource, nullptr );
}

// The manipulators are not part of the key: a repeated request gets the first handle, with the
// manipulators it was created with.
CSchemaType *CHostTypeScope::GetAtomicTType( const char *pszName, int nAtomicId, IAtomicManipulator *pAtomic,
	ISchemaManipulator *pSource, CSchemaType *pTemplate )
{
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	std::string name = pszName ? pszName : "";
	// The template argument goes in by address, which identifies it because handles are unique and
	// live as long as their scope. Name "Foo" with id 2 and no argument gives "Foo#2#0".
	std::string key = name + "#" + std::to_string( nAtomicId ) + "#" + std::to_string( uintptr_t( pTemplate ) );
	auto it = m_Atomics.find( key );
	if ( it != m_Atomics.end() )
		return it->second;
	CSchemaType *pType;
	if ( pTemplate )
	{
		// Name "Foo" over float32 becomes "Foo< float32 >".
		std::string full = name + "< " + pTemplate->GetName() + " >";
		pType = new CSchemaType_Atomic_T( Intern( full ), nAtomicId, pAtomic, pSource, pTemplate );
	}
	else
		pType = new CSchemaType_Atomic( Intern( name ), nAtomicId, pAtomic, pSource );
	return m_Atomics[key] = Keep( pType );
}

// Answers a handle even when no class of that name is installed; its class record then stays unset
// until InstallClass supplies it.
CSchemaType *CHostTypeScope::GetDeclaredClassType( const char *pszName )
{
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	std::string name = pszName ? pszName : "";
	auto it = m_DeclaredClasses.find( name );
	if ( it != m_DeclaredClasses.end() )
		return it->second;
	auto *pType = new CSchemaType_DeclaredClass( Intern( name ) );
	Keep( pType );
	for ( CSchemaClassInfo *p : m_Classes )
	{
		if ( name == p->GetName() )
			pType->m_pClassInfo = p;
	}
	return m_DeclaredClasses[name] = pType;
}

// The enum counterpart of GetDeclaredClassType, with InstallEnum filling in a record that arrives
// later.
CSchemaType *CHostTypeScope::GetDeclaredEnumType( const char *pszName )
{
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	std::string name = pszName ? pszName : "";
	auto it = m_DeclaredEnums.find( name );
	if ( it != m_DeclaredEnums.end() )
		return it->second;
	auto *pType = new CSchemaType_DeclaredEnum( Intern( name ) );
	Keep( pType );
	// FindEnum locks the mutex again, which works only because it is recursive.
	pType->m_pEnumInfo = FindEnum( pszName );
	return m_DeclaredEnums[name] = pType;
}

CSchemaType *CHostTypeScope::GetFixedArrayType( CSchemaType *pElementType, int nCount )
{
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	auto key = std::make_pair( pElementType, nCount );
	auto it = m_FixedArrays.find( key );
	if ( it != m_FixedArrays.end() )
		return it->second;
	// Nested arrays append their count: two elements of type float32[3] are named "float32[3][2]".
	std::string name = std::string( pElementType ? pElementType->GetName() : "?" ) + "[" + std::to_string( nCount ) + "]";
	return m_FixedArrays[key] = Keep( new CSchemaType_FixedArray( Intern( name ), pElementType, nCount ) );
}

// A null pointee is a key of its own and is named "void*".
CSchemaType *CHostTypeScope::GetPointerType( CSchemaType *pPointee )
{
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	auto it = m_Pointers.find( pPointee );
	if ( it != m_Pointers.end() )
		return it->second;
	std::string name = std::string( pPointee ? pPointee->GetName() : "void" ) + "*";
	return m_Pointers[pPointee] = Keep( new CSchemaType_Ptr( Intern( name ), pPointee ) );
}

// Classes() answers a copy and releases its lock before the loop, so a tester may install classes
// without disturbing the iteration; those are not tested in this pass.
void CHostTypeScope::FindClassesPassing( CSchemaClassInfoVector *pResult, ISchemaSearchTester<const CSchemaClassInfo *> *pTester )
{
	if ( !pResult || !pTester )
		return;
	for ( const CSchemaClassInfo *p : Classes() )
	{
		if ( pTester->Test( p ) )
			pResult->AddToTail( p );
	}
}

void CHostTypeScope::InstallClass( CSchemaClassInfo *pClass )
{
	if ( !pClass )
		return;
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	for ( CSchemaClassInfo *p : m_Classes )
	{
		if ( p == pClass || strcmp( p->GetName(), pClass->GetName() ) == 0 )
			return;   // the first record of a name stays
	}
	m_Classes.push_back( pClass );
	// Duplicates have returned above, so the log holds accepted installations only.
	m_InstallLog.push_back( std::string( "class:" ) + pClass->GetName() );
	// A type handle requested before this install is still without its record; complete it now.
	auto it = m_DeclaredClasses.find( pClass->GetName() );
	if ( it != m_DeclaredClasses.end() )
		it->second->m_pClassInfo = pClass;
}

void CHostTypeScope::InstallEnum( CSchemaEnumInfo *pEnum )
{
	if ( !pEnum )
		return;
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	for ( CSchemaEnumInfo *p : m_Enums )
	{
		if ( p == pEnum || strcmp( p->m_pszName, pEnum->m_pszName ) == 0 )
			return;
	}
	m_Enums.push_back( pEnum );
	m_InstallLog.push_back( std::string( "enum:" ) + pEnum->m_pszName );
	// As for classes, a handle made before the install receives its record here.
	auto it = m_DeclaredEnums.find( pEnum->m_pszName );
	if ( it != m_DeclaredEnums.end() )
		it->second->m_pEnumInfo = pEnum;
}

// A snapshot: the list may grow afterwards, but the records it points to are the installed ones,
// not copies.
std::vector<const CSchemaClassInfo *> CHostTypeScope::Classes() const
{
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	return std::vector<const CSchemaClassInfo *>( m_Classes.begin(), m_Classes.end() );
}

std::vector<std::string> CHostTypeScope::InstallLog() const
{
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	return m_InstallLog;
}

std::vector<const CSchemaEnumInfo *> CHostTypeScope::Enums() const
{
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	return std::vector<const CSchemaEnumInfo *>( m_Enums.begin(), m_Enums.end() );
}

const CSchemaEnumInfo *CHostTypeScope::FindEnum( const char *pszName ) const
{
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	for ( const CSchemaEnumInfo *p : m_Enums )
	{
		if ( pszName && strcmp( p->m_pszName, pszName ) == 0 )
			return p;
	}
	return nullptr;
}

// Fills the record in a fixed order: own the strings and arrays, point the record at them, compute
// the inheritance numbers, then install and bind. Field and metadata names must not be null, since
// their length is measured, and base records must outlive this scope's use of the class.
const CSchemaClassInfo *CHostTypeScope::DeclareClass( const HostSchemaClassDesc_t &desc )
{
	std::lock_guard<std::recursive_mutex> lock( m_pSystem->Mutex() );
	auto pHolder = std::make_unique<DeclaredClass_t>();
	DeclaredClass_t &d = *pHolder;
	CSchemaClassInfo &info = d.m_Info;
	info.m_pszName = Intern( desc.m_Name );
	// Lengths count the terminator: "Foo" gives 4.
	info.m_nNameLength = desc.m_Name.size() + 1;
	info.m_pszOrigin = "From Host Declaration";
	info.m_nSize = desc.m_nSize;
	info.m_nAlignment = desc.m_nAlignment;
	for ( const HostSchemaFieldDesc_t &f : desc.m_Fields )
	{
		SchemaClassFieldData_t field{};
		field.m_pszName = Intern( f.m_pszName );
		field.m_nNameLength = strlen( f.m_pszName ) + 1;
		field.m_pType = f.m_pType;
		field.m_nSingleInheritanceOffset = f.m_nOffset;
		d.m_Fields.push_back( field );
	}
	// The deepest direct base decides the depth. Bases of depth 1 and 3 give 1 + 3 = 4; a class
	// without bases gets 1. A null base adds nothing.
	int nDepth = 0;
	for ( const auto &base : desc.m_Bases )
	{
		d.m_Bases.push_back( { base.first, 0, base.second } );
		if ( base.second )
			nDepth = std::max( nDepth, int( base.second->m_nInheritanceDepth ) );
	}
	for ( const HostSchemaMetadataDesc_t &m : desc.m_Metadata )
	{
		SchemaMetadataEntryData_t entry{};
		entry.m_pszName = Intern( m.m_pszName );
		entry.m_nNameLength = strlen( m.m_pszName ) + 1;
		if ( m.m_bHasValue )
		{
			d.m_Values.push_back( m.m_Value );
			// Pads short values with zeros to 8 bytes: a 1-byte value grows to 8, a 12-byte one
			// stays at 12. The resize must come before data() is taken, as it can move the buffer.
			d.m_Values.back().resize( std::max<size_t>( d.m_Values.back().size(), 8 ) );
			entry.m_pData = d.m_Values.back().data();
		}
		( m.m_bSecondList ? d.m_Metadata2 : d.m_Metadata ).push_back( entry );
	}
	// The array addresses are taken only now that the vectors are complete, because an earlier
	// push_back could have reallocated them.
	info.m_pFields = d.m_Fields.empty() ? nullptr : d.m_Fields.data();
	info.m_nFieldCount = int32_t( d.m_Fields.size() );
	info.m_pBaseClasses = d.m_Bases.empty() ? nullptr : d.m_Bases.data();
	info.m_nBaseClassCount = int32_t( d.m_Bases.size() );
	info.m_pMetadata = d.m_Metadata.empty() ? nullptr : d.m_Metadata.data();
	info.m_nMetadataCount = int32_t( d.m_Metadata.size() );
	info.m_pMetadata2 = d.m_Metadata2.empty() ? nullptr : d.m_Metadata2.data();
	info.m_nMetadata2Count = int32_t( d.m_Metadata2.size() );
	info.m_pTypeScope = this;
	info.m_nInheritanceDepth = uint16_t( 1 + nDepth );
	int nAncestors = 0;
	// Follows the first base of each class and stops at a missing one: C from B from A gives 2. It
	// starts at this record, so the base array must already be set.
	for ( const CSchemaClassInfo *p = &info; p->GetBaseClassCount() > 0 && p->m_pBaseClasses[0].m_pClass; p = p->m_pBaseClasses[0].m_pClass )
		++nAncestors;
	info.m_nFirstBaseAncestors = uint16_t( nAncestors );
	info.m_bCompleted = 1;

	d.m_pBinding = std::make_unique<CHostClassBinding>( info.m_pszName, &d.m_pBindingPointer, Intern( m_BinaryName ),
		Intern( m_ProjectName ) );
	// Instance sizes come from the record, so it must be set before the binding is published.
	d.m_pBinding->m_pClassInfo = &info;
	info.m_pBinding = d.m_pBinding.get();
	InstallClass( &info );
	// If the name was bound before, this stores the earlier binding, and GetDerivedBinding then
	// answers that one.
	d.m_pBindingPointer = InstallClassBinding( d.m_pBinding.get(), &info, info.m_pszName );
	info.m_pDeclaredType = GetDeclaredClassType( info.m_pszName );
	d.m_pBinding->m_pDeclaredType = info.m_pDeclaredType;
	// Moving the unique_ptr leaves the holder where it is on the heap, so info and the addresses
	// handed out above stay valid.
	m_HostClasses.push_back( std::move( pHolder ) );
	return &info;
}

// ---------------------------------------------------------------------------

CHostSchemaSystem::CHostSchemaSystem() = default;
CHostSchemaSystem::~CHostSchemaSystem() = default;

// The project name counts only when the scope is created; later calls with the same binary name
// get the existing scope whatever project they pass.
CHostTypeScope *CHostSchemaSystem::Scope( const char *pszBinaryName, const char *pszProjectName )
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	std::string key = pszBinaryName ? pszBinaryName : "";
	auto it = m_Scopes.find( key );
	if ( it != m_Scopes.end() )
		return it->second.get();
	auto pScope = std::make_unique<CHostTypeScope>( this, key.c_str(), pszProjectName );
	CHostTypeScope *p = pScope.get();
	m_Scopes[key] = std::move( pScope );
	return p;
}

// Unlike Scope, this does not create a missing scope but answers null.
ISchemaTypeScope *CHostSchemaSystem::FindTypeScopeForModule( const char *pszBinaryName )
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	auto it = m_Scopes.find( pszBinaryName ? pszBinaryName : "" );
	return it != m_Scopes.end() ? it->second.get() : nullptr;
}

ISchemaTypeScope *CHostSchemaSystem::GetTypeScopeForBinding( int, const char *pszBinaryName, const char *pszProjectName )
{
	return Scope( pszBinaryName, pszProjectName );
}

// Searches the classes of every scope for those that list pClass among their bases; with
// nRecursive set, each class found is searched for in turn. Results are appended, so entries
// already in pResult stay.
void CHostSchemaSystem::GetClassesDerivedFrom( const CSchemaClassInfo *pClass, int nRecursive, CSchemaClassInfoVector *pResult )
{
	if ( !pClass || !pResult )
		return;
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	// Collected once, so the search does not copy the lists again for each base it takes up.
	std::vector<const CSchemaClassInfo *> all;
	for ( auto &scope : m_Scopes )
	{
		for ( const CSchemaClassInfo *p : scope.second->Classes() )
			all.push_back( p );
	}
	std::set<const CSchemaClassInfo *> found;
	std::vector<const CSchemaClassInfo *> todo{ pClass };
	while ( !todo.empty() )
	{
		const CSchemaClassInfo *pBase = todo.back();
		todo.pop_back();
		for ( const CSchemaClassInfo *p : all )
		{
			for ( int i = 0; i < p->GetBaseClassCount(); ++i )
			{
				// The set admits a class once, even if it is reached along two paths: with B and C
				// from A, and D from both, D is reported once. This and the test against pClass
				// also end the search if bases form a cycle.
				if ( p->m_pBaseClasses[i].m_pClass == pBase && p != pClass && found.insert( p ).second )
				{
					pResult->AddToTail( p );
					if ( nRecursive )
						todo.push_back( p );
				}
			}
		}
	}
}

bool CHostSchemaSystem::IsReadyForInstallation()
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	return m_bReady;
}

void CHostSchemaSystem::SetReadyForInstallation( bool bReady )
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	m_bReady = bReady;
}

void CHostSchemaSystem::OnInstallationComplete( const char *pszBinaryName )
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	// The map creates a missing counter at 0, so the first call makes it 1.
	++m_InstallationComplete[pszBinaryName ? pszBinaryName : ""];
}

int CHostSchemaSystem::InstallationCompleteCount( const char *pszBinaryName )
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	// Uses find so that asking about an unknown module does not add an entry.
	auto it = m_InstallationComplete.find( pszBinaryName ? pszBinaryName : "" );
	return it != m_InstallationComplete.end() ? it->second : 0;
}

void CHostSchemaSystem::SetAsyncFileSystem( INewAsyncFileSystem *pAsync )
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	m_pAsyncFileSystem = pAsync;
}
