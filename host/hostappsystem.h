// The application-system life cycle of the host's own interfaces: they are ready
// as soon as they exist, so every step of it succeeds and does nothing.
#pragma once

#include "plin1/iappsystem.h"

template <class I>
class CHostAppSystem : public I
{
public:
	bool Connect( CreateInterfaceFn ) override { return true; }
	void Disconnect() override {}
	void *QueryInterface( const char * ) override { return nullptr; }
	InitReturnVal_t Init() override { return INIT_OK; }
	void Shutdown() override {}
	void EmptyAppSystemHook() override {}
	const AppSystemInfo_t *GetDependencies() override { return nullptr; }
	int GetPlinLevel() override { return 1; }
	void Reconnect( CreateInterfaceFn, const char * ) override {}
	int GetAppSystemTraitA() override { return 1; }
	int GetAppSystemTraitB() override { return 2; }

protected:
	~CHostAppSystem() = default;
};
