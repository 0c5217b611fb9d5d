// Shared pieces of the render-context, frame-sync and render-utilities tests: a
// context over the base that records what the backend would be asked, and a null
// device that answers queries and input layouts and can keep a copy of every
// submitted list's records.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "rendercore/framesync.h"
#include "rendercore/rendercontextbase.h"
#include "tests/common/nullrenderdevice.h"

namespace rctest
{
typedef std::vector<uint8_t> Record_t;

// Every record of a list but the link and end records, as bytes, in order.
inline std::vector<Record_t> RecordsOf( CCommandStream *pList )
{
	std::vector<Record_t> records;
	WalkCommandList( pList, false, [&]( const uint8_t *p, uint32_t ) {
		uint32_t nHeader;
		memcpy( &nHeader, p, 4 );
		records.emplace_back( p, p + RenderCommandSizeOf( nHeader ) );
	} );
	return records;
}

// Little-endian bytes of a value, for expected records.
template <class T>
void AppendBytes( Record_t &out, T value )
{
	uint8_t bytes[sizeof( T )];
	memcpy( bytes, &value, sizeof( T ) );
	out.insert( out.end(), bytes, bytes + sizeof( T ) );
}

inline void DisposeList( CCommandStream *pList )
{
	if ( !pList )
		return;
	FreeCommandListChunks( pList );
	ReleaseCommandBufferToPool( pList );
}

// A context that closes lists as the backend does (owner and frame stamp, then the
// state cache goes back to its defaults) and notes the backend calls it receives.
class CTestContext : public CRenderContextBase
{
public:
	~CTestContext() override
	{
		if ( m_Cursor.m_pCurrentList )
			DisposeList( m_Cursor.CloseCommandList( nullptr, 0 ) );
	}
	CCommandStream *CloseCommandList() override
	{
		CCommandStream *pList = nullptr;
		if ( m_Cursor.m_pCurrentList || m_bCloseEmpty )
			pList = m_Cursor.CloseCommandList( m_pOwner, m_nFrameStamp );
		ResetStateCache();
		return pList;
	}
	void SetVertexShader( CRenderResource *pShader, uint32_t nLayout, const VsInputSignature_t *pSignature ) override
	{
		m_Calls.push_back( "vs " + std::to_string( pShader != nullptr ) + " " + std::to_string( nLayout ) + " " + std::to_string( pSignature != nullptr ) );
	}
	void SetShader( int nStage, CRenderResource *pShader ) override
	{
		m_Calls.push_back( "shader " + std::to_string( nStage ) + " " + std::to_string( pShader != nullptr ) );
	}
	void SetConstantBufferData( ConstantBufferHandle_t, const void *, uint32_t ) override {}
	void BeginQuery( CRenderQueryBase *pQuery ) override { m_Begun.push_back( pQuery ); }
	void EndQuery( CRenderQueryBase *pQuery ) override { m_Ended.push_back( pQuery ); }
	void Unused102( CCommandStream *pList ) override { m_Announced.push_back( pList ); }
	void ReleaseCommandList( CCommandStream *pList, bool bKeep ) override
	{
		// As an owner: keeps what it receives.
		m_Received.push_back( pList );
		m_ReceivedKeep.push_back( bKeep );
	}

	bool m_bCloseEmpty = false;
	std::vector<std::string> m_Calls;
	std::vector<CRenderQueryBase *> m_Begun;
	std::vector<CRenderQueryBase *> m_Ended;
	std::vector<CCommandStream *> m_Announced;
	std::vector<CCommandStream *> m_Received;
	std::vector<bool> m_ReceivedKeep;
};

// A device query whose answer the test sets.
class CFakeQuery final : public CRenderQueryBase
{
public:
	using CRenderQueryBase::CRenderQueryBase;
	std::atomic<uint32_t> m_nCode{ 0 };   // what GetQueryData answers
};

class CTestRenderDevice : public CNullRenderDevice
{
public:
	using CNullRenderDevice::CNullRenderDevice;
	~CTestRenderDevice() override
	{
		StopRenderThread();
		for ( CFakeQuery *pQuery : m_Live )
			delete pQuery;
	}

	CRenderQueryBase *CreateQuery( uint32_t nType ) override
	{
		std::lock_guard<std::mutex> lock( m_QueryMutex );
		auto *pQuery = new CFakeQuery( nType );
		m_Live.push_back( pQuery );
		m_nCreated[nType & 1]++;
		return pQuery;
	}
	uint32_t GetQueryData( CRenderQueryBase *pQuery, uint64_t *pData ) override
	{
		*pData = 0;
		if ( !pQuery || pQuery->m_bReleased )
			return 0xFFFFFFFF;
		uint32_t nCode = static_cast<CFakeQuery *>( pQuery )->m_nCode.load();
		if ( nCode == 0 )
			*pData = pQuery->m_nResult.load();
		return nCode;
	}
	void DestroyQuery( CRenderQueryBase *pQuery ) override
	{
		std::lock_guard<std::mutex> lock( m_QueryMutex );
		if ( pQuery )
			pQuery->m_bReleased = 1;
		m_Destroyed.push_back( pQuery );
	}
	uint32_t CreateInputLayout( const char *pszName, int32_t nFieldCount, const RenderInputLayoutField_t * ) override
	{
		m_LastLayoutName = pszName ? pszName : "";
		m_nLastLayoutFieldCount = nFieldCount;
		return 77;
	}
	void SubmitCommandLists( const RenderCommandListSubmit_t *pLists, int nCount ) override
	{
		{
			std::lock_guard<std::mutex> lock( m_SubmitMutex );
			m_nSubmitted += nCount;
			if ( m_bCapture )
				for ( int i = 0; i < nCount; ++i )
					m_Captured.push_back( RecordsOf( pLists[i].m_pList ) );
		}
		CNullRenderDevice::SubmitCommandLists( pLists, nCount );
	}

	// Sets the result a query answers: ready with n, or pending (code 4).
	static void SetReady( CRenderQueryBase *pQuery, uint64_t n )
	{
		pQuery->m_nResult.store( n );
		static_cast<CFakeQuery *>( pQuery )->m_nCode.store( 0 );
	}
	static void SetPending( CRenderQueryBase *pQuery ) { static_cast<CFakeQuery *>( pQuery )->m_nCode.store( 4 ); }

	std::mutex m_QueryMutex;
	std::vector<CFakeQuery *> m_Live;
	std::vector<CRenderQueryBase *> m_Destroyed;
	int m_nCreated[2] = {};
	std::string m_LastLayoutName;
	int32_t m_nLastLayoutFieldCount = -1;

	std::mutex m_SubmitMutex;
	bool m_bCapture = false;
	int m_nSubmitted = 0;
	std::vector<std::vector<Record_t>> m_Captured;
};
} // namespace rctest
