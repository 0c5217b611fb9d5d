// Helpers of the key-value text and tree tests: owned trees, a recording error
// reporter, a compact picture of a tree, and a temporary directory served by the
// host's file system.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>

#include "host/filesystem.h"
#include "plin1/keyvalues.h"
#include "plin0/kstring.h"
#include "plin1/keyvalues_errorspew.h"
#include "plin1/utlbuffer.h"
#include "tests/common/scopedtempdir.h"

namespace kvtest
{
struct KVDeleter
{
	void operator()( KeyValues *p ) const { KeyValues::DeleteThis( p ); }
};
typedef std::unique_ptr<KeyValues, KVDeleter> KVPtr;

// Records what a load reports.
class CRecordingSpew : public IKeyValuesErrorSpew
{
public:
	void StartSpew() override { ++m_nStarts; }
	void EndSpew() override { ++m_nEnds; }
	void Spew( const char *pszText ) override { m_Text += pszText; }

	bool Contains( const std::string &s ) const { return m_Text.find( s ) != std::string::npos; }

	int m_nStarts = 0;
	int m_nEnds = 0;
	std::string m_Text;
};

struct LoadResult
{
	KVPtr kv;
	bool bOk;
	std::string errors;
};

inline LoadResult Load( const char *pszText, const char *pszResource = "test.txt", GetSymbolProc_t pfnSymbol = nullptr )
{
	LoadResult r;
	r.kv.reset( new KeyValues( "" ) );
	CRecordingSpew spew;
	r.bOk = r.kv->LoadFromString( pszResource, pszText, nullptr, nullptr, pfnSymbol, &spew );
	r.errors = spew.m_Text;
	EXPECT_EQ( spew.m_nStarts, 1 );
	EXPECT_EQ( spew.m_nEnds, 1 );
	return r;
}

// One node as text: name, then =type:value for values or {children} for blocks.
// Types: s string, i int, f float, u 64-bit, w wide, p pointer, c colour.
inline std::string Picture( const KeyValues *kv )
{
	if ( !kv )
		return "<null>";
	std::string s = kv->GetName();
	char sz[64];
	const CKeyValues_Data &d = kv->Data();
	switch ( kv->GetType() )
	{
	case KeyValues::TYPE_NONE:
		s += "{";
		for ( KeyValues *p = kv->GetFirstSubKey(); p; p = p->GetNextKey() )
		{
			if ( p != kv->GetFirstSubKey() )
				s += " ";
			s += Picture( p );
		}
		s += "}";
		return s;
	case KeyValues::TYPE_STRING:
		return s + "=s:" + d.UncheckedString();
	case KeyValues::TYPE_INT:
		return s + "=i:" + std::to_string( d.UncheckedInt() );
	case KeyValues::TYPE_FLOAT:
		snprintf( sz, sizeof( sz ), "%g", double( d.UncheckedFloat() ) );
		return s + "=f:" + sz;
	case KeyValues::TYPE_UINT64:
		return s + "=u:" + std::to_string( d.UncheckedUint64() );
	case KeyValues::TYPE_WSTRING:
	{
		char utf8[1024];
		K_UTF32ToUTF8( d.UncheckedWString(), utf8, sizeof( utf8 ) );
		return s + "=w:" + utf8;
	}
	case KeyValues::TYPE_PTR:
		return s + "=p";
	case KeyValues::TYPE_COLOR:
		return s + "=c:" + std::to_string( uint32_t( d.UncheckedRaw() ) );
	}
	return s + "=?";
}

// The node and its following siblings, separated by " | ".
inline std::string ChainPicture( const KeyValues *kv )
{
	std::string s;
	for ( const KeyValues *p = kv; p; p = p->GetNextKey() )
	{
		if ( p != kv )
			s += " | ";
		s += Picture( p );
	}
	return s;
}

// A tree built through the API: nBlocks blocks "k" below a root "root", each the
// only child of the one above, and the int "leaf" 7 in the deepest block (so the
// leaf lies nBlocks + 1 levels below the root).
inline KVPtr MakeDeepChain( int nBlocks )
{
	KVPtr root( new KeyValues( "root" ) );
	KeyValues *p = root.get();
	for ( int i = 0; i < nBlocks; ++i )
	{
		KeyValues *pChild = new KeyValues( "k" );
		p->AddSubKey( pChild );
		p = pChild;
	}
	p->SetInt( "leaf", 7 );
	return root;
}

// Follows the "k" children down from pRoot without recursion: the number of
// blocks passed; *ppDeepest is the last of them.
inline int DeepChainDepth( KeyValues *pRoot, KeyValues **ppDeepest )
{
	int nBlocks = 0;
	KeyValues *p = pRoot;
	while ( KeyValues *pNext = p->FindKey( "k" ) )
	{
		p = pNext;
		++nBlocks;
	}
	*ppDeepest = p;
	return nBlocks;
}

// Runs the work on a thread with a stack of 1 MB, far less than a walk that
// recursed once per level of a deep tree would need: such a walk overflows it.
inline void RunOnSmallStack( const std::function<void()> &work )
{
	pthread_attr_t attr;
	ASSERT_EQ( pthread_attr_init( &attr ), 0 );
	ASSERT_EQ( pthread_attr_setstacksize( &attr, size_t( 1 ) << 20 ), 0 );
	pthread_t thread;
	auto run = []( void *p ) -> void * {
		( *static_cast<const std::function<void()> *>( p ) )();
		return nullptr;
	};
	ASSERT_EQ( pthread_create( &thread, &attr, run, const_cast<std::function<void()> *>( &work ) ), 0 );
	pthread_join( thread, nullptr );
	pthread_attr_destroy( &attr );
}

inline std::string SaveText( KeyValues *kv, bool bBraces = true )
{
	CUtlBuffer buf( 0, 0, CUtlBuffer::TEXT_BUFFER );
	kv->SaveToBuffer( buf, 0, bBraces );
	return std::string( static_cast<const char *>( buf.Base() ? buf.Base() : "" ), size_t( buf.TellPut() ) );
}

// Final, so that deleting it through its own type is plainly right.
class CTestFileSystem final : public CHostFileSystem
{
public:
	using CHostFileSystem::CHostFileSystem;
};

// A temporary directory as the root of a host file system, with path IDs
// mapped to subdirectories.
class TempTree : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE( m_TempDir.IsValid() );
		m_Dir = m_TempDir.Path();
		m_pFS = new CTestFileSystem( m_Dir.c_str() );
		std::filesystem::create_directories( m_Dir + "/mod" );
		std::filesystem::create_directories( m_Dir + "/bin" );
		m_pFS->AddSearchPath( "MOD", ( m_Dir + "/mod" ).c_str() );
		m_pFS->AddSearchPath( "GAME", ( m_Dir + "/mod" ).c_str() );
		m_pFS->AddSearchPath( "EXECUTABLE_PATH", ( m_Dir + "/bin" ).c_str() );
	}
	void TearDown() override
	{
		EXPECT_EQ( m_pFS->OpenHandleCount(), 0 );
		delete m_pFS;
	}

	// Paths are relative to the root.
	void WriteFile( const std::string &name, const std::string &content ) const
	{
		std::filesystem::path p( m_Dir + "/" + name );
		std::filesystem::create_directories( p.parent_path() );
		std::ofstream( p, std::ios::binary ) << content;
	}
	std::string ReadFile( const std::string &name ) const
	{
		std::ifstream in( m_Dir + "/" + name, std::ios::binary );
		return std::string( std::istreambuf_iterator<char>( in ), std::istreambuf_iterator<char>() );
	}
	IBaseFileSystem *Base() const { return m_pFS; }

	CScopedTempDir m_TempDir{ "kanva_kvtext" };
	std::string m_Dir;
	CTestFileSystem *m_pFS = nullptr;
};
} // namespace kvtest
