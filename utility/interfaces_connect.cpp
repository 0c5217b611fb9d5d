// The known-interface table, the connection records and the post-connect callbacks.
#include "plin1/interfaces_connect.h"

#include <cstring>

#include "plin1/fatalerror.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin0/reservedslots.h"
#include "plin1/plin1_interfaces.h"

namespace
{
// Pointers of the rows that name other modules' interfaces: filled like any
// other, never read by this module. Indexed by row.
void *s_pReservedInterfaces[KNOWN_INTERFACE_COUNT];
// The second row of "Localize_001".
void *s_pLocalizeSecond;

// The names those rows ask for: "Reserved_Interface_" and the row in three digits.
struct ReservedInterfaceNames_t
{
	char m_szNames[KNOWN_INTERFACE_COUNT][sizeof( "Reserved_Interface_000" )];
};

constexpr ReservedInterfaceNames_t MakeReservedInterfaceNames()
{
	static_assert( KNOWN_INTERFACE_COUNT <= 1000 );
	constexpr char kPrefix[] = "Reserved_Interface_";
	ReservedInterfaceNames_t names{};
	for ( int nRow = 0; nRow < KNOWN_INTERFACE_COUNT; ++nRow )
	{
		char *p = names.m_szNames[nRow];
		for ( const char *q = kPrefix; *q; ++q )
			*p++ = *q;
		*p++ = char( '0' + nRow / 100 );
		*p++ = char( '0' + nRow / 10 % 10 );
		*p = char( '0' + nRow % 10 );
	}
	return names;
}

constexpr ReservedInterfaceNames_t s_ReservedInterfaceNames = MakeReservedInterfaceNames();
} // namespace

#define KNOWN_GLOBAL( global ) reinterpret_cast<void **>( &global )
#define RESERVED_ROW( row ) { s_ReservedInterfaceNames.m_szNames[row], &s_pReservedInterfaces[row] },

const InterfaceGlobals_t g_KnownInterfaces[KNOWN_INTERFACE_COUNT] = {
	{ "KApplication001", KNOWN_GLOBAL( g_pApplication ) },   // 0
	{ "KEngineCvar007", KNOWN_GLOBAL( g_pCVar ) },   // 1
	KANVA_RESERVED_ROWS( 2, 1, RESERVED_ROW )
	{ "EventSystem001", KNOWN_GLOBAL( g_pEventSystem ) },   // 3
	KANVA_RESERVED_ROWS( 4, 5, RESERVED_ROW )
	{ "KFileSystem017", KNOWN_GLOBAL( g_pFullFileSystem ) },   // 9
	{ "KNewAsyncFileSystem001", KNOWN_GLOBAL( g_pAsyncFileSystem ) },   // 10
	{ "ResourceSystem013", KNOWN_GLOBAL( g_pResourceSystem ) },   // 11
	{ "ResourceManifestRegistry001", KNOWN_GLOBAL( g_pResourceManifestRegistry ) },   // 12
	{ "ResourceHandleUtils001", KNOWN_GLOBAL( g_pResourceHandleUtils ) },   // 13
	{ "SchemaSystem_001", KNOWN_GLOBAL( g_pSchemaSystem ) },   // 14
	KANVA_RESERVED_ROWS( 15, 5, RESERVED_ROW )
	{ "RenderDeviceMgr001", KNOWN_GLOBAL( g_pRenderDeviceMgr ) },   // 20
	KANVA_RESERVED_ROWS( 21, 16, RESERVED_ROW )
	{ "Localize_001", KNOWN_GLOBAL( g_pLocalize ) },   // 37
	{ "Localize_001", &s_pLocalizeSecond },   // 38
	KANVA_RESERVED_ROWS( 39, 7, RESERVED_ROW )
	{ "RenderDevice003", KNOWN_GLOBAL( g_pRenderDevice ) },   // 46
	{ "KRenderDeviceSetupV001", KNOWN_GLOBAL( g_pRenderDeviceSetup ) },   // 47
	{ "RenderHardwareConfig002", KNOWN_GLOBAL( g_pRenderHardwareConfig ) },   // 48
	KANVA_RESERVED_ROWS( 49, 38, RESERVED_ROW )
	{ "KConComm001", KNOWN_GLOBAL( g_pConComm ) },   // 87
	{ "ConfigurationSystem_001", KNOWN_GLOBAL( g_pConfigurationSystem ) },   // 88
	KANVA_RESERVED_ROWS( 89, 41, RESERVED_ROW )
	{ "VR_001", KNOWN_GLOBAL( g_pVR ) },   // 130
	KANVA_RESERVED_ROWS( 131, 3, RESERVED_ROW )
};

#undef KNOWN_GLOBAL
#undef RESERVED_ROW

InterfaceConnectionRecord_t s_InterfaceConnections[INTERFACE_CONNECTION_RECORD_COUNT];
int32_t s_nRegistrationCount = 0;
int32_t s_nConnectLevel = 0;

// Static callbacks of other files register while the library loads: constant
// initialisation makes the list ready before the first of them.
constinit CPostConnectCallback *s_pPostConnectCallbacks = nullptr;
constinit int32_t s_nPostConnectCallbackCount = 0;

namespace
{
bool IsRecorded( void **ppGlobal )
{
	for ( int32_t i = 0; i < s_nRegistrationCount; ++i )
	{
		if ( s_InterfaceConnections[i].m_ppGlobal == ppGlobal )
			return true;
	}
	return false;
}

void AddRecord( void **ppGlobal )
{
	// Every row has a pointer of its own and each is recorded once, so the
	// records cannot run out; the bound keeps it so whatever the table holds.
	if ( s_nRegistrationCount >= int32_t( INTERFACE_CONNECTION_RECORD_COUNT ) )
		return;
	s_InterfaceConnections[s_nRegistrationCount].m_ppGlobal = ppGlobal;
	s_InterfaceConnections[s_nRegistrationCount].m_nConnectLevel = s_nConnectLevel;
	++s_nRegistrationCount;
}

void RequeryRow( CreateInterfaceFn factory, const InterfaceGlobals_t &row )
{
	void *pInterface = factory( row.m_pInterfaceName, nullptr );
	*row.m_ppGlobal = pInterface;
	if ( pInterface && !IsRecorded( row.m_ppGlobal ) )
		AddRecord( row.m_ppGlobal );
}

void RegisterPostConnectCallback( CPostConnectCallback *pCallback )
{
	pCallback->m_pNext = s_pPostConnectCallbacks;
	pCallback->m_nSequence = uint32_t( s_nPostConnectCallbackCount );
	++s_nPostConnectCallbackCount;
	s_pPostConnectCallbacks = pCallback;
}

int ComparePostConnectCallbacks( void *, const void *pA, const void *pB )
{
	const CPostConnectCallback *a = *static_cast<CPostConnectCallback *const *>( pA );
	const CPostConnectCallback *b = *static_cast<CPostConnectCallback *const *>( pB );
	int32_t nPriorityA = int32_t( a->m_nPriority ), nPriorityB = int32_t( b->m_nPriority );
	if ( nPriorityA != nPriorityB )
		return nPriorityA > nPriorityB ? 1 : -1;
	int32_t nSequenceA = int32_t( a->m_nSequence ), nSequenceB = int32_t( b->m_nSequence );
	if ( nSequenceA != nSequenceB )
		return nSequenceA > nSequenceB ? 1 : -1;
	return 0;
}

void RunPostConnectCallbacks()
{
	int32_t nPending = s_nPostConnectCallbackCount;
	if ( nPending <= 0 )
		return;

	// Usually a handful; a longer list goes to the heap rather than a stack array sized by the count.
	CPostConnectCallback *pInline[32];
	CPostConnectCallback **ppSorted = nPending <= int32_t( ARRAYSIZE( pInline ) ) ? pInline : new CPostConnectCallback *[size_t( nPending )];
	int32_t nSorted = 0;
	for ( CPostConnectCallback *p = s_pPostConnectCallbacks; p && nSorted < nPending; p = p->m_pNext )
		ppSorted[nSorted++] = p;
	K_qsort_s( ppSorted, size_t( nSorted ), sizeof( *ppSorted ), ComparePostConnectCallbacks, nullptr );

	s_nPostConnectCallbackCount = 0;
	s_pPostConnectCallbacks = nullptr;

	for ( int32_t i = 0; i < nSorted; ++i )
	{
		if ( ppSorted[i]->OnPostConnect() == 1 )
			RegisterPostConnectCallback( ppSorted[i] );
	}

	if ( ppSorted != pInline )
		delete[] ppSorted;
}

// A null entry is the caller's error: it is reported and passed over.
bool IsUsableFactory( CreateInterfaceFn factory, const char *pEntry )
{
	if ( factory )
		return true;
	Log_Warning( LOG_GENERAL, "%s: null interface factory ignored\n", pEntry );
	return false;
}
} // namespace

CPostConnectCallback::CPostConnectCallback( uint32_t nPriority )
	: m_pNext( nullptr ), m_nPriority( nPriority ), m_nSequence( 0 )
{
	RegisterPostConnectCallback( this );
}

void ConnectInterfaces( CreateInterfaceFn *pFactoryList, int nFactoryCount )
{
	if ( s_nRegistrationCount < 0 )
		Plin1_Fatal( LOG_GENERAL, "APPSYSTEM: In ConnectInterfaces(), s_nRegistrationCount is %d!\n", s_nRegistrationCount );

	if ( !pFactoryList && nFactoryCount > 0 )
	{
		Log_Warning( LOG_GENERAL, "ConnectInterfaces: null factory list ignored\n" );
		nFactoryCount = 0;
	}

	if ( s_nRegistrationCount == 0 )
	{
		// First fill: pointers that are already set stay as they are and are not
		// recorded; the first factory that knows an interface provides it.
		for ( int f = 0; f < nFactoryCount; ++f )
		{
			if ( !IsUsableFactory( pFactoryList[f], "ConnectInterfaces" ) )
				continue;
			for ( const InterfaceGlobals_t &row : g_KnownInterfaces )
			{
				if ( *row.m_ppGlobal )
					continue;
				void *pInterface = pFactoryList[f]( row.m_pInterfaceName, nullptr );
				*row.m_ppGlobal = pInterface;
				if ( pInterface )
					AddRecord( row.m_ppGlobal );
			}
		}
	}
	else
	{
		// Re-query: every row is asked again and the last factory's answer stays, null included.
		for ( int f = 0; f < nFactoryCount; ++f )
		{
			if ( !IsUsableFactory( pFactoryList[f], "ConnectInterfaces" ) )
				continue;
			for ( const InterfaceGlobals_t &row : g_KnownInterfaces )
				RequeryRow( pFactoryList[f], row );
		}
	}

	++s_nConnectLevel;
	RunPostConnectCallbacks();
}

void DisconnectInterfaces()
{
	--s_nConnectLevel;
	if ( s_nConnectLevel < 0 )
		return;
	// Records stay: the next connection re-queries, and pointers filled again keep
	// the level at which they were first recorded.
	for ( int32_t i = 0; i < s_nRegistrationCount; ++i )
	{
		if ( s_InterfaceConnections[i].m_nConnectLevel == s_nConnectLevel )
			*s_InterfaceConnections[i].m_ppGlobal = nullptr;
	}
}

void ReconnectInterface( CreateInterfaceFn factory, const char *pInterfaceName )
{
	if ( !IsUsableFactory( factory, "ReconnectInterface" ) )
		return;
	for ( const InterfaceGlobals_t &row : g_KnownInterfaces )
	{
		if ( !pInterfaceName || strcmp( row.m_pInterfaceName, pInterfaceName ) == 0 )
			RequeryRow( factory, row );
	}
	RunPostConnectCallbacks();
}

void ConnectPlin1Interfaces( CreateInterfaceFn *pFactoryList, int nFactoryCount )
{
	ConnectInterfaces( pFactoryList, nFactoryCount );
}

void DisconnectPlin1Interfaces()
{
	DisconnectInterfaces();
}

// ---- layout ----

static_assert( sizeof( InterfaceGlobals_t ) == 16 );
static_assert( sizeof( InterfaceConnectionRecord_t ) == 16 );
static_assert( sizeof( CPostConnectCallback ) == 24 );
