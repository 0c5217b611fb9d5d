// Installing class and enum records into the schema system, once per load.
#include <cstring>

#include "plin1/interfaces_connect.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlmemory.h"
#include "resourcefile/schemabindingimpl.h"

// Constant initialisation sets the head before constructors of static objects run, so
// registrations from other source files can link themselves in whatever their order.
constinit CSchemaRegistration *g_pSchemaRegistrations = nullptr;

namespace
{
bool s_bSchemaBindingsInstalled = false;

// The library's binding objects; static objects register while the library loads.
constexpr int kMaxLibraryBindings = 64;
// Set at compile time for the same reason as the registration list: binding constructors elsewhere
// may fill it before this file's own dynamic initialisation.
constinit ISchemaBinding *s_pLibraryBindings[kMaxLibraryBindings] = {};
constinit int s_nLibraryBindings = 0;

void RunSchemaRegistrations( ISchemaSystem *pSchemaSystem )
{
	// Pass 0 finishes for the whole list before pass 1 starts, so enums installed in pass 0 are
	// there when classes of another registration name them in pass 1.
	for ( int nPass = 0; nPass < 2; ++nPass )
	{
		for ( CSchemaRegistration *p = g_pSchemaRegistrations; p; p = p->m_pNext )
			p->InstallBindings( pSchemaSystem, nPass );
	}
	pSchemaSystem->OnInstallationComplete( GetModuleBinaryName() );
}

// Installs when the host never called InstallSchemaBindings: at the first connection
// at which the schema system is known and ready; until then it asks to run again.
class CSchemaInstallCallback final : public CPostConnectCallback
{
public:
	CSchemaInstallCallback() : CPostConnectCallback( 0x7fffffff ) {}
	int OnPostConnect() override
	{
		if ( !g_pSchemaSystem || !g_pSchemaSystem->IsReadyForInstallation() )
			return 1;
		InstallSchemaBindingsLate();
		return 0;
	}
};
CSchemaInstallCallback s_SchemaInstallCallback;
} // namespace

// Links in at the front, so the list runs in reverse order of construction.
CSchemaRegistration::CSchemaRegistration() : m_pNext( g_pSchemaRegistrations )
{
	g_pSchemaRegistrations = this;
}

void RegisterLibrarySchemaBinding( ISchemaBinding *pBinding )
{
	// A binding past the 64th is left out of the look-up by name; installation does not use this
	// table.
	if ( s_nLibraryBindings < kMaxLibraryBindings )
		s_pLibraryBindings[s_nLibraryBindings++] = pBinding;
}

ISchemaBinding *FindLibrarySchemaBinding( const char *pszTypeName )
{
	// A null name ends the loop at once and gives null.
	for ( int i = 0; i < s_nLibraryBindings && pszTypeName; ++i )
	{
		if ( strcmp( s_pLibraryBindings[i]->GetBindingName(), pszTypeName ) == 0 )
			return s_pLibraryBindings[i];
	}
	return nullptr;
}

void SchemaBindingHook()
{
}

int InstallSchemaBindings( const char *pszInterfaceName, ISchemaSystem *pSchemaSystem )
{
	if ( !pszInterfaceName || strcmp( pszInterfaceName, "SchemaSystem_001" ) != 0 )
		return 0;
	// Checked before the null test, so a repeated call succeeds even without a schema system.
	if ( s_bSchemaBindingsInstalled )
		return 1;
	if ( !pSchemaSystem )
		return 0;
	g_pSchemaSystem = pSchemaSystem;
	RunSchemaRegistrations( pSchemaSystem );
	s_bSchemaBindingsInstalled = true;
	return 1;
}

// Shares its flag with InstallSchemaBindings, so whichever of the two comes second does nothing.
void InstallSchemaBindingsLate()
{
	if ( !g_pSchemaSystem || s_bSchemaBindingsInstalled )
		return;
	RunSchemaRegistrations( g_pSchemaSystem );
	s_bSchemaBindingsInstalled = true;
}

bool AreSchemaBindingsInstalled()
{
	return s_bSchemaBindingsInstalled;
}

// Works from the inside out: for an array of two Vector2D it first obtains the Vector2D handle,
// then asks for a fixed array of 2 of it. A null scope gives null for the whole recipe.
CSchemaType *ResolveSchemaType( ISchemaTypeScope *pScope, const SchemaTypeRecipe_t *pRecipe )
{
	if ( !pScope || !pRecipe )
		return nullptr;
	switch ( pRecipe->m_nKind )
	{
	case SCHEMA_RECIPE_BUILTIN:
		return pScope->GetBuiltinType( pRecipe->m_nId );
	case SCHEMA_RECIPE_ATOMIC:
		return pScope->GetAtomicType( pRecipe->m_pszName, pRecipe->m_nId, pRecipe->m_pAtomic, pRecipe->m_pSource );
	case SCHEMA_RECIPE_ATOMIC_T:
		return pScope->GetAtomicTType( pRecipe->m_pszName, pRecipe->m_nId, pRecipe->m_pAtomic, pRecipe->m_pSource,
			ResolveSchemaType( pScope, pRecipe->m_pInner ) );
	case SCHEMA_RECIPE_CLASS:
		return pScope->GetDeclaredClassType( pRecipe->m_pszName );
	case SCHEMA_RECIPE_ENUM:
		return pScope->GetDeclaredEnumType( pRecipe->m_pszName );
	case SCHEMA_RECIPE_FIXED_ARRAY:
		return pScope->GetFixedArrayType( ResolveSchemaType( pScope, pRecipe->m_pInner ), pRecipe->m_nCount );
	}
	return nullptr;
}

void InstallSchemaClass( CSchemaClassBindingBase *pBinding, SchemaClassBindingData_t &data, ISchemaSystem *pSchemaSystem,
	const char *pszBinaryName, const char *pszProjectName )
{
	CSchemaClassInfo *pRecord = data.m_pRecord;
	// Building the record and connecting the binding are guarded separately. A base class is
	// installed by its own group and again through a derived class, and the second call must
	// change nothing.
	if ( !data.m_bBuilt )
	{
		ISchemaTypeScope *pScope = pSchemaSystem->GetTypeScopeForBinding( 0, pszBinaryName, pszProjectName );
		for ( int i = 0; i < pRecord->GetFieldCount(); ++i )
			pRecord->m_pFields[i].m_pType = ResolveSchemaType( pScope, data.m_ppFieldTypes[i] );
		if ( data.m_pBaseBinding )
		{
			// The base goes first, because its m_pClassInfo is set by this call and its
			// inheritance depth is read further down.
			data.m_pBaseBinding->Install( pSchemaSystem, pszBinaryName, pszProjectName );
			pRecord->m_pBaseClasses[0].m_nOffset = 0;
			pRecord->m_pBaseClasses[0].m_pClass = data.m_pBaseBinding->m_pClassInfo;
		}
		pRecord->m_pTypeScope = pScope;
		if ( pScope )
			pScope->InstallClass( pRecord );
		data.m_bBuilt = true;
	}
	if ( pBinding->m_pClassInfo )
		return;
	pBinding->m_pszBinaryName = pszBinaryName;
	pBinding->m_pszProjectName = pszProjectName;
	pBinding->m_pClassInfo = pRecord;
	pRecord->m_pBinding = pBinding;
	ISchemaTypeScope *pScope = pRecord->m_pTypeScope;
	// The type's binding pointer takes what the scope returns, which need not be pBinding; without
	// a scope it keeps its value.
	if ( pScope )
		*pBinding->m_ppBindingPointer = pScope->InstallClassBinding( pBinding, pRecord, pBinding->m_pszTypeName );
	if ( !pRecord->m_bCompleted )
	{
		pRecord->m_pDeclaredType = pScope ? pScope->GetDeclaredClassType( pBinding->m_pszTypeName ) : nullptr;
		// A class without bases gets depth 1 and 0 ancestors; TextureHeader_t, derived from
		// TextureDesc_t, gets depth 2 and 1 ancestor. A base still marked 0xFFFF does not count.
		int nDepth = 0;
		for ( int i = 0; i < pRecord->GetBaseClassCount(); ++i )
		{
			const CSchemaClassInfo *pBase = pRecord->m_pBaseClasses[i].m_pClass;
			if ( pBase && pBase->m_nInheritanceDepth != 0xFFFF && pBase->m_nInheritanceDepth > nDepth )
				nDepth = pBase->m_nInheritanceDepth;
		}
		pRecord->m_nInheritanceDepth = uint16_t( 1 + nDepth );
		int nAncestors = 0;
		for ( const CSchemaClassInfo *p = pRecord; p->GetBaseClassCount() > 0 && p->m_pBaseClasses[0].m_pClass;
			  p = p->m_pBaseClasses[0].m_pClass )
			++nAncestors;
		pRecord->m_nFirstBaseAncestors = uint16_t( nAncestors );
		pRecord->m_bCompleted = 1;
	}
	pBinding->m_pDeclaredType = pRecord->m_pDeclaredType;
}

void InstallSchemaEnum( CSchemaEnumBindingBase *pBinding, ISchemaSystem *pSchemaSystem, const char *pszBinaryName,
	const char *pszProjectName, const char *pszTypeName )
{
	pBinding->m_pszBinaryName = pszBinaryName;
	pBinding->m_pszProjectName = pszProjectName;
	ISchemaTypeScope *pScope = pSchemaSystem->GetTypeScopeForBinding( 0, pszBinaryName, pszProjectName );
	CSchemaEnumInfo *pRecord = pBinding->m_pEnumInfo;
	// The first enumerator sets both bounds, otherwise an enum with values 3 to 5 would report a
	// minimum of 0. An empty enum keeps 0 for both.
	int64_t nMin = 0, nMax = 0;
	for ( int i = 0; i < pRecord->m_nEnumeratorCount; ++i )
	{
		int64_t n = pRecord->m_pEnumerators[i].m_nValue;
		if ( i == 0 || n < nMin )
			nMin = n;
		if ( i == 0 || n > nMax )
			nMax = n;
	}
	pRecord->m_nMinEnumeratorValue = nMin;
	pRecord->m_nMaxEnumeratorValue = nMax;
	pRecord->m_pTypeScope = pScope;
	if ( pScope )
		pScope->InstallEnum( pRecord );
	pRecord->m_pBinding = pBinding;
	if ( pScope )
		*pBinding->m_ppBindingPointer = pScope->InstallEnumBinding( pBinding, pszTypeName );
}
