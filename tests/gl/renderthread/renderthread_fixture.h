// The fixture of the render-thread handler tests: a GLMContext on a current 3.3 core
// context (the GLMContext tests' fixture), a device whose render thread is the backend's,
// with that context handed to it, and helpers that build records by hand, run them
// through the dispatcher on the test thread and count every GL call of the table.
#pragma once

#include "tests/common/glmcontext_fixture.h"

#include <cstring>
#include <vector>

#include "gl/rendercommandsgl.h"
#include "gl/renderthreadgl.h"
#include "tests/common/nullrenderdevice.h"

// Counts every entry point of the table that is loaded.
#define RT_COUNT_NOTHING2( a, b )
#define RT_COUNT_NOTHING3( a, b, c )
#define RT_COUNT_ENTRY( fn )                     \
	if ( m_pGL->fn )                             \
	{                                            \
		GLM_COUNT_CALL( m_AllCalls, m_pGL, fn ); \
	}

class RenderThreadTest : public GLMContextTest
{
protected:
	void SetUp() override
	{
		GLMContextTest::SetUp();
		if ( HasFatalFailure() )
			return;
		m_pDevice = std::make_unique<rctest::CNullRenderDeviceT<CRenderThreadGL>>();
		Thread()->SetGLMContext( &ReadyCtx() );
	}
	void TearDown() override
	{
		if ( m_pDevice )
		{
			Thread()->SetGLMContext( nullptr );
			m_pDevice.reset();
		}
		GLMContextTest::TearDown();
	}

	CRenderThreadGL *Thread() { return m_pDevice->Thread(); }

	// Counting starts here; Calls() answers what was counted since.
	void CountAllCalls()
	{
		if ( m_AllCalls.m_Counters.empty() )
		{
			GLM_ENTRYPOINT_LIST( RT_COUNT_NOTHING2, RT_COUNT_NOTHING3, RT_COUNT_NOTHING3, RT_COUNT_ENTRY, RT_COUNT_ENTRY )
		}
		m_AllCalls.Reset();
	}
	int Calls() const { return m_AllCalls.Total(); }
	int Calls( const char *pszName ) const { return m_AllCalls[pszName]; }

	// A list of records; Run dispatches it on the test thread (the GL context is current here).
	struct Records
	{
		std::vector<std::vector<uint8_t>> m_Records;
		template <class T>
		Records &Add( const T &record )
		{
			std::vector<uint8_t> bytes( sizeof( T ) );
			memcpy( bytes.data(), &record, sizeof( T ) );
			m_Records.push_back( std::move( bytes ) );
			return *this;
		}
		Records &AddBytes( const void *p, size_t n )
		{
			m_Records.emplace_back( static_cast<const uint8_t *>( p ), static_cast<const uint8_t *>( p ) + n );
			return *this;
		}
	};
	void Run( const Records &records, bool bKeep = false )
	{
		CCommandRecordCursor cursor;
		for ( const auto &r : records.m_Records )
			ASSERT_TRUE( cursor.Write( r.data(), uint32_t( r.size() ) ) );
		CCommandStream *pList = cursor.CloseCommandList( nullptr, 0 );
		Thread()->DispatchCommands( pList, bKeep );
		if ( bKeep )
			WalkCommandList( pList, true, []( const uint8_t *, uint32_t ) {} );
		ReleaseCommandBufferToPool( pList );
	}
	template <class T>
	void RunOne( const T &record, bool bKeep = false )
	{
		Run( Records().Add( record ), bKeep );
	}

	template <class T>
	static T Record( RenderCommandOpcode_t op )
	{
		T r;
		memset( &r, 0, sizeof( r ) );
		uint32_t nHeader = RenderCommandHeader( op );
		memcpy( &r, &nHeader, 4 );
		return r;
	}

	std::unique_ptr<rctest::CNullRenderDeviceT<CRenderThreadGL>> m_pDevice;
	GLCallCounts m_AllCalls;
};
