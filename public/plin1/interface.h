// The interface registry behind CreateInterface.
#pragma once

#include "plin0/plin0_api.h"

// A factory: (version name, optional return code) -> interface or null.
typedef void *( *CreateInterfaceFn )( const char *pName, int *pReturnCode );
typedef void *( *InstantiateInterfaceFn )();

enum
{
	IFACE_OK = 0,
	IFACE_FAILED = 1,
};

// One static node per served interface, pushed at the front of the module-wide list.
struct InterfaceRegistration_t
{
	InstantiateInterfaceFn m_CreateFn;
	const char *m_pName;
	InterfaceRegistration_t *m_pNext;
};

class InterfaceReg : public InterfaceRegistration_t
{
public:
	InterfaceReg( InstantiateInterfaceFn fn, const char *pName );
	static InterfaceRegistration_t *Head();
};

// The lookup behind the exported CreateInterface.
void *Plin1_CreateInterface( const char *pName, int *pReturnCode );
// The module's own factory, for code that hands it to a caller expecting one.
CreateInterfaceFn Sys_GetFactoryThis();

DLL_EXPORT void *CreateInterface( const char *pName, int *pReturnCode );

// Serves the static object `globalVarName` of className as interfaceName.
#define EXPOSE_SINGLE_INTERFACE_GLOBALVAR( className, interfaceName, versionName, globalVarName ) \
	static void *__Create##className##interfaceName##_interface() \
	{ \
		return static_cast<interfaceName *>( &globalVarName ); \
	} \
	static InterfaceReg __g_Create##className##interfaceName##_reg( __Create##className##interfaceName##_interface, versionName )
