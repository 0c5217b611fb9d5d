// The host the resource-file tests run against: one schema system, asynchronous
// file system, handle utilities and manifest registry for the whole process,
// wired into the module's interface pointers.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "host/asyncfilesystem.h"
#include "host/manifestregistry.h"
#include "host/resourcehandleutils.h"
#include "host/schemasystem.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlmemory.h"
#include "resourcefile/schemabinding.h"
#include "tests/common/resourcedata_builder.h"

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

	// The test classes of the loader, declared once per prefix (class records live
	// as long as the process, as the library's visit records expect of them).
	const resourcetest::TestClasses_t &TestClasses( const std::string &prefix = "",
		std::vector<HostSchemaMetadataDesc_t> metadata = {} )
	{
		std::lock_guard<std::mutex> lock( m_ClassesMutex );
		auto it = m_TestClasses.find( prefix );
		if ( it == m_TestClasses.end() )
			it = m_TestClasses.emplace( prefix, resourcetest::DeclareTestClasses( m_Schema, prefix, std::move( metadata ) ) ).first;
		return it->second;
	}

private:
	std::mutex m_ClassesMutex;
	std::map<std::string, resourcetest::TestClasses_t> m_TestClasses;
};
