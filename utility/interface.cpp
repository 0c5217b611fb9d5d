// The module-wide list of served interfaces and the lookup by version name.
#include "plin1/interface.h"

#include <cstddef>
#include <cstring>

namespace
{
// Constant-initialised so that registrations from any static initialiser find it ready.
constinit InterfaceRegistration_t *s_pInterfaceRegs = nullptr;
} // namespace

InterfaceReg::InterfaceReg( InstantiateInterfaceFn fn, const char *pName )
{
	m_CreateFn = fn;
	m_pName = pName;
	m_pNext = s_pInterfaceRegs;
	s_pInterfaceRegs = this;
}

InterfaceRegistration_t *InterfaceReg::Head()
{
	return s_pInterfaceRegs;
}

void *Plin1_CreateInterface( const char *pName, int *pReturnCode )
{
	if ( pName )
	{
		for ( InterfaceRegistration_t *p = s_pInterfaceRegs; p; p = p->m_pNext )
		{
			if ( strcmp( p->m_pName, pName ) == 0 )
			{
				if ( pReturnCode )
					*pReturnCode = IFACE_OK;
				return p->m_CreateFn();
			}
		}
	}
	if ( pReturnCode )
		*pReturnCode = IFACE_FAILED;
	return nullptr;
}

CreateInterfaceFn Sys_GetFactoryThis()
{
	return &CreateInterface;
}

DLL_EXPORT void *CreateInterface( const char *pName, int *pReturnCode )
{
	return Plin1_CreateInterface( pName, pReturnCode );
}

// ---- layout ----

static_assert( offsetof( InterfaceRegistration_t, m_pName ) == 8 );
static_assert( offsetof( InterfaceRegistration_t, m_pNext ) == 16 );
static_assert( sizeof( InterfaceRegistration_t ) == 24 );
