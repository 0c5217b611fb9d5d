// The application-system interface: the first eleven slots of every host
// system (console, file system, ...) and of the module's own systems.
#pragma once

#include "plin1/interface.h"

enum InitReturnVal_t
{
	INIT_FAILED = 0,
	INIT_OK = 1,
};

// One entry of a dependency list: {providing module, interface version}; a null pair ends it.
struct AppSystemInfo_t
{
	const char *m_pModuleName;
	const char *m_pInterfaceName;
};

class IAppSystem
{
public:
	virtual bool Connect( CreateInterfaceFn factory ) = 0;                               // 0
	virtual void Disconnect() = 0;                                                       // 1
	virtual void *QueryInterface( const char *pInterfaceName ) = 0;                      // 2
	virtual InitReturnVal_t Init() = 0;                                                  // 3
	virtual void Shutdown() = 0;                                                         // 4
	virtual void EmptyAppSystemHook() = 0;                                               // 5
	virtual const AppSystemInfo_t *GetDependencies() = 0;                                // 6
	virtual int GetPlinLevel() = 0;                                                      // 7
	virtual void Reconnect( CreateInterfaceFn factory, const char *pInterfaceName ) = 0;   // 8
	virtual int GetAppSystemTraitA() = 0;                                                // 9
	virtual int GetAppSystemTraitB() = 0;                                                // 10

protected:
	~IAppSystem() = default;
};
