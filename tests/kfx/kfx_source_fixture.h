// A shader-source tree in a temporary directory: the host file system rooted there
// with "SHADER_SOURCE" at src/, "SHADER_SOURCE_ROOT" and "GAMEROOT" at the root and
// "GAME" at game/, installed as the module's file system for the test. Also the
// "Kfx" messages logged while a call runs, and a rule built from its parts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/filesystem.h"
#include "kfx/kfx_combos.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"
#include "tests/common/scopedtempdir.h"

class KfxSourceTree : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE( m_Dir.IsValid() );
		std::filesystem::create_directories( m_Dir.Path() + "/src" );
		std::filesystem::create_directories( m_Dir.Path() + "/game" );
		m_FileSystem.SetRoot( m_Dir.Path().c_str() );
		m_FileSystem.AddSearchPath( "SHADER_SOURCE", ( m_Dir.Path() + "/src" ).c_str() );
		m_FileSystem.AddSearchPath( "SHADER_SOURCE_ROOT", m_Dir.Path().c_str() );
		m_FileSystem.AddSearchPath( "GAMEROOT", m_Dir.Path().c_str() );
		m_FileSystem.AddSearchPath( "GAME", ( m_Dir.Path() + "/game" ).c_str() );
		m_pSaved = g_pFullFileSystem;
		g_pFullFileSystem = &m_FileSystem;
	}
	void TearDown() override { g_pFullFileSystem = m_pSaved; }

	// A file below the tree's root ("src/x.fxc" for a shader source).
	void Write( const std::string &name, const std::string &text ) const
	{
		const std::filesystem::path path = m_Dir.Path() + "/" + name;
		std::filesystem::create_directories( path.parent_path() );
		std::ofstream f( path, std::ios::binary );
		f << text;
	}
	const std::string &Root() const { return m_Dir.Path(); }

	CScopedTempDir m_Dir{ "kfxsrc" };
	CHostFileSystem m_FileSystem;
	IFileSystem *m_pSaved = nullptr;
};

// The "Kfx" texts logged at severity 2 while f runs, joined.
template <class F>
std::string KfxErrorsOf( F f )
{
	PlinTest_CaptureLog( true );
	f();
	std::string out;
	for ( const PlinTestLogLine_t &line : PlinTest_TakeLog() )
	{
		if ( line.channel == "Kfx" && line.severity == 2 )
			out += line.text;
	}
	PlinTest_CaptureLog( false );
	return out;
}

// A rule of the type and kind with N; args are (argument type, index) pairs, values
// the "==N" of the first arguments (-1: none).
inline KfxComboRule_t MakeRule( uint32_t nType, uint32_t nKind, int nN, const std::vector<std::pair<uint32_t, int>> &args,
	const std::vector<int> &values = {} )
{
	KfxComboRule_t r;
	ResetComboRule( r );
	r.m_nType = nType;
	r.m_nKind = nKind;
	r.m_nN = nN;
	r.m_nArgCount = int( args.size() );
	for ( size_t i = 0; i < args.size(); ++i )
	{
		r.m_nArgType[i] = args[i].first;
		r.m_nArgIndex[i] = int16_t( args[i].second );
		if ( i < values.size() )
			r.m_nArgValue[i] = values[i];
	}
	return r;
}
