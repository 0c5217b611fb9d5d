// The known-interface table, the connection records and the post-connect callbacks.
#include "plin1/interfaces_connect.h"

#include <cstring>

#include "plin1/fatalerror.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin1/plin1_interfaces.h"

namespace
{
// Pointers of the rows that name other modules' interfaces: filled like any
// other, never read by this module. Indexed by row.
void *s_pReservedInterfaces[KNOWN_INTERFACE_COUNT];
// The second row of "Localize_001".
void *s_pLocalizeSecond;
} // namespace

#define KNOWN_GLOBAL( global ) reinterpret_cast<void **>( &global )

const InterfaceGlobals_t g_KnownInterfaces[KNOWN_INTERFACE_COUNT] = {
	{ "KApplication001", KNOWN_GLOBAL( g_pApplication ) },   // 0
	{ "KEngineCvar007", KNOWN_GLOBAL( g_pCVar ) },   // 1
	{ "Reserved_Interface_002", &s_pReservedInterfaces[2] },
	{ "EventSystem001", KNOWN_GLOBAL( g_pEventSystem ) },   // 3
	{ "Reserved_Interface_004", &s_pReservedInterfaces[4] },
	{ "Reserved_Interface_005", &s_pReservedInterfaces[5] },
	{ "Reserved_Interface_006", &s_pReservedInterfaces[6] },
	{ "Reserved_Interface_007", &s_pReservedInterfaces[7] },
	{ "Reserved_Interface_008", &s_pReservedInterfaces[8] },
	{ "KFileSystem017", KNOWN_GLOBAL( g_pFullFileSystem ) },   // 9
	{ "KNewAsyncFileSystem001", KNOWN_GLOBAL( g_pAsyncFileSystem ) },   // 10
	{ "ResourceSystem013", KNOWN_GLOBAL( g_pResourceSystem ) },   // 11
	{ "ResourceManifestRegistry001", KNOWN_GLOBAL( g_pResourceManifestRegistry ) },   // 12
	{ "ResourceHandleUtils001", KNOWN_GLOBAL( g_pResourceHandleUtils ) },   // 13
	{ "SchemaSystem_001", KNOWN_GLOBAL( g_pSchemaSystem ) },   // 14
	{ "Reserved_Interface_015", &s_pReservedInterfaces[15] },
	{ "Reserved_Interface_016", &s_pReservedInterfaces[16] },
	{ "Reserved_Interface_017", &s_pReservedInterfaces[17] },
	{ "Reserved_Interface_018", &s_pReservedInterfaces[18] },
	{ "Reserved_Interface_019", &s_pReservedInterfaces[19] },
	{ "RenderDeviceMgr001", KNOWN_GLOBAL( g_pRenderDeviceMgr ) },   // 20
	{ "Reserved_Interface_021", &s_pReservedInterfaces[21] },
	{ "Reserved_Interface_022", &s_pReservedInterfaces[22] },
	{ "Reserved_Interface_023", &s_pReservedInterfaces[23] },
	{ "Reserved_Interface_024", &s_pReservedInterfaces[24] },
	{ "Reserved_Interface_025", &s_pReservedInterfaces[25] },
	{ "Reserved_Interface_026", &s_pReservedInterfaces[26] },
	{ "Reserved_Interface_027", &s_pReservedInterfaces[27] },
	{ "Reserved_Interface_028", &s_pReservedInterfaces[28] },
	{ "Reserved_Interface_029", &s_pReservedInterfaces[29] },
	{ "Reserved_Interface_030", &s_pReservedInterfaces[30] },
	{ "Reserved_Interface_031", &s_pReservedInterfaces[31] },
	{ "Reserved_Interface_032", &s_pReservedInterfaces[32] },
	{ "Reserved_Interface_033", &s_pReservedInterfaces[33] },
	{ "Reserved_Interface_034", &s_pReservedInterfaces[34] },
	{ "Reserved_Interface_035", &s_pReservedInterfaces[35] },
	{ "Reserved_Interface_036", &s_pReservedInterfaces[36] },
	{ "Localize_001", KNOWN_GLOBAL( g_pLocalize ) },   // 37
	{ "Localize_001", &s_pLocalizeSecond },   // 38
	{ "Reserved_Interface_039", &s_pReservedInterfaces[39] },
	{ "Reserved_Interface_040", &s_pReservedInterfaces[40] },
	{ "Reserved_Interface_041", &s_pReservedInterfaces[41] },
	{ "Reserved_Interface_042", &s_pReservedInterfaces[42] },
	{ "Reserved_Interface_043", &s_pReservedInterfaces[43] },
	{ "Reserved_Interface_044", &s_pReservedInterfaces[44] },
	{ "Reserved_Interface_045", &s_pReservedInterfaces[45] },
	{ "RenderDevice003", KNOWN_GLOBAL( g_pRenderDevice ) },   // 46
	{ "KRenderDeviceSetupV001", KNOWN_GLOBAL( g_pRenderDeviceSetup ) },   // 47
	{ "RenderHardwareConfig002", KNOWN_GLOBAL( g_pRenderHardwareConfig ) },   // 48
	{ "Reserved_Interface_049", &s_pReservedInterfaces[49] },
	{ "Reserved_Interface_050", &s_pReservedInterfaces[50] },
	{ "Reserved_Interface_051", &s_pReservedInterfaces[51] },
	{ "Reserved_Interface_052", &s_pReservedInterfaces[52] },
	{ "Reserved_Interface_053", &s_pReservedInterfaces[53] },
	{ "Reserved_Interface_054", &s_pReservedInterfaces[54] },
	{ "Reserved_Interface_055", &s_pReservedInterfaces[55] },
	{ "Reserved_Interface_056", &s_pReservedInterfaces[56] },
	{ "Reserved_Interface_057", &s_pReservedInterfaces[57] },
	{ "Reserved_Interface_058", &s_pReservedInterfaces[58] },
	{ "Reserved_Interface_059", &s_pReservedInterfaces[59] },
	{ "Reserved_Interface_060", &s_pReservedInterfaces[60] },
	{ "Reserved_Interface_061", &s_pReservedInterfaces[61] },
	{ "Reserved_Interface_062", &s_pReservedInterfaces[62] },
	{ "Reserved_Interface_063", &s_pReservedInterfaces[63] },
	{ "Reserved_Interface_064", &s_pReservedInterfaces[64] },
	{ "Reserved_Interface_065", &s_pReservedInterfaces[65] },
	{ "Reserved_Interface_066", &s_pReservedInterfaces[66] },
	{ "Reserved_Interface_067", &s_pReservedInterfaces[67] },
	{ "Reserved_Interface_068", &s_pReservedInterfaces[68] },
	{ "Reserved_Interface_069", &s_pReservedInterfaces[69] },
	{ "Reserved_Interface_070", &s_pReservedInterfaces[70] },
	{ "Reserved_Interface_071", &s_pReservedInterfaces[71] },
	{ "Reserved_Interface_072", &s_pReservedInterfaces[72] },
	{ "Reserved_Interface_073", &s_pReservedInterfaces[73] },
	{ "Reserved_Interface_074", &s_pReservedInterfaces[74] },
	{ "Reserved_Interface_075", &s_pReservedInterfaces[75] },
	{ "Reserved_Interface_076", &s_pReservedInterfaces[76] },
	{ "Reserved_Interface_077", &s_pReservedInterfaces[77] },
	{ "Reserved_Interface_078", &s_pReservedInterfaces[78] },
	{ "Reserved_Interface_079", &s_pReservedInterfaces[79] },
	{ "Reserved_Interface_080", &s_pReservedInterfaces[80] },
	{ "Reserved_Interface_081", &s_pReservedInterfaces[81] },
	{ "Reserved_Interface_082", &s_pReservedInterfaces[82] },
	{ "Reserved_Interface_083", &s_pReservedInterfaces[83] },
	{ "Reserved_Interface_084", &s_pReservedInterfaces[84] },
	{ "Reserved_Interface_085", &s_pReservedInterfaces[85] },
	{ "Reserved_Interface_086", &s_pReservedInterfaces[86] },
	{ "KConComm001", KNOWN_GLOBAL( g_pConComm ) },   // 87
	{ "ConfigurationSystem_001", KNOWN_GLOBAL( g_pConfigurationSystem ) },   // 88
	{ "Reserved_Interface_089", &s_pReservedInterfaces[89] },
	{ "Reserved_Interface_090", &s_pReservedInterfaces[90] },
	{ "Reserved_Interface_091", &s_pReservedInterfaces[91] },
	{ "Reserved_Interface_092", &s_pReservedInterfaces[92] },
	{ "Reserved_Interface_093", &s_pReservedInterfaces[93] },
	{ "Reserved_Interface_094", &s_pReservedInterfaces[94] },
	{ "Reserved_Interface_095", &s_pReservedInterfaces[95] },
	{ "Reserved_Interface_096", &s_pReservedInterfaces[96] },
	{ "Reserved_Interface_097", &s_pReservedInterfaces[97] },
	{ "Reserved_Interface_098", &s_pReservedInterfaces[98] },
	{ "Reserved_Interface_099", &s_pReservedInterfaces[99] },
	{ "Reserved_Interface_100", &s_pReservedInterfaces[100] },
	{ "Reserved_Interface_101", &s_pReservedInterfaces[101] },
	{ "Reserved_Interface_102", &s_pReservedInterfaces[102] },
	{ "Reserved_Interface_103", &s_pReservedInterfaces[103] },
	{ "Reserved_Interface_104", &s_pReservedInterfaces[104] },
	{ "Reserved_Interface_105", &s_pReservedInterfaces[105] },
	{ "Reserved_Interface_106", &s_pReservedInterfaces[106] },
	{ "Reserved_Interface_107", &s_pReservedInterfaces[107] },
	{ "Reserved_Interface_108", &s_pReservedInterfaces[108] },
	{ "Reserved_Interface_109", &s_pReservedInterfaces[109] },
	{ "Reserved_Interface_110", &s_pReservedInterfaces[110] },
	{ "Reserved_Interface_111", &s_pReservedInterfaces[111] },
	{ "Reserved_Interface_112", &s_pReservedInterfaces[112] },
	{ "Reserved_Interface_113", &s_pReservedInterfaces[113] },
	{ "Reserved_Interface_114", &s_pReservedInterfaces[114] },
	{ "Reserved_Interface_115", &s_pReservedInterfaces[115] },
	{ "Reserved_Interface_116", &s_pReservedInterfaces[116] },
	{ "Reserved_Interface_117", &s_pReservedInterfaces[117] },
	{ "Reserved_Interface_118", &s_pReservedInterfaces[118] },
	{ "Reserved_Interface_119", &s_pReservedInterfaces[119] },
	{ "Reserved_Interface_120", &s_pReservedInterfaces[120] },
	{ "Reserved_Interface_121", &s_pReservedInterfaces[121] },
	{ "Reserved_Interface_122", &s_pReservedInterfaces[122] },
	{ "Reserved_Interface_123", &s_pReservedInterfaces[123] },
	{ "Reserved_Interface_124", &s_pReservedInterfaces[124] },
	{ "Reserved_Interface_125", &s_pReservedInterfaces[125] },
	{ "Reserved_Interface_126", &s_pReservedInterfaces[126] },
	{ "Reserved_Interface_127", &s_pReservedInterfaces[127] },
	{ "Reserved_Interface_128", &s_pReservedInterfaces[128] },
	{ "Reserved_Interface_129", &s_pReservedInterfaces[129] },
	{ "VR_001", KNOWN_GLOBAL( g_pVR ) },   // 130
	{ "Reserved_Interface_131", &s_pReservedInterfaces[131] },
	{ "Reserved_Interface_132", &s_pReservedInterfaces[132] },
	{ "Reserved_Interface_133", &s_pReservedInterfaces[133] },
};

#undef KNOWN_GLOBAL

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
