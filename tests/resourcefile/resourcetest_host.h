// The host the resource-file tests run against: one schema system, asynchronous
// file system, handle utilities and manifest registry for the whole process,
// wired into the module's interface pointers.
#pragma once

#include "host/asyncfilesystem.h"
#include "host/manifestregistry.h"
#include "host/resourcehandleutils.h"
#include "host/schemasystem.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlmemory.h"
#include "resourcefile/schemabinding.h"

struct CResourceTestHost
{
	CHostSchemaSystem m_Schema;
	CHostAsyncFileSystem m_Async;
	CHostResourceHandleUtils m_Handles;
	CHostManifestRegistry m_Registry;

	static CResourceTestHost &Get()
	{
		// Lives to the end of the process: the module's static bindings keep pointers into it.
		static CResourceTestHost *s_pHost = new CResourceTestHost;
		return *s_pHost;
	}

	// Points the module's interface pointers at this host.
	static CResourceTestHost &Use()
	{
		CResourceTestHost &host = Get();
		host.m_Schema.SetAsyncFileSystem( &host.m_Async );
		g_pSchemaSystem = &host.m_Schema;
		g_pAsyncFileSystem = &host.m_Async;
		g_pResourceHandleUtils = &host.m_Handles;
		g_pResourceManifestRegistry = &host.m_Registry;
		return host;
	}

	// The host with the library's bindings installed (once per process).
	static CResourceTestHost &WithBindings()
	{
		CResourceTestHost &host = Use();
		InstallSchemaBindings( "SchemaSystem_001", &host.m_Schema );
		return host;
	}

	CHostTypeScope *LibraryScope() { return m_Schema.Scope( GetModuleBinaryName() ); }
};
