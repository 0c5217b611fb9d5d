// What the stress tests of the backend share: recording threads' lists with completion
// nodes between them, each carrying a chunk-spanning run of constant data, a
// vertex-buffer update (a per-frame block), a render-target binding (a texture
// reference) and a probe that checks, on the render thread, that it runs once and after
// everything it depends on.
#pragma once

#include "tests/common/gldevice_fixture.h"

#include <barrier>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gl/buffergl.h"
#include "tests/common/nullrenderdevice.h"

namespace stresstest
{
constexpr int kThreads = 8;
constexpr int kListsPerFrame = 100;   // per thread

// What the probes saw; written on the render thread only, read after a sync.
struct RunLog_t
{
	// The last list index run per recording thread; the frames' presents are thread kThreads.
	int64_t m_nLast[kThreads + 1];
	uint64_t m_nRuns = 0;
	uint64_t m_nFaults = 0;
	std::string m_FirstFault;

	RunLog_t()
	{
		for ( int64_t &n : m_nLast )
			n = -1;
	}
	void Fault( const std::string &text )
	{
		if ( !m_nFaults++ )
			m_FirstFault = text;
	}
};

// Runs where its list runs: list i of thread t runs once, after list i - 1 of its own
// thread and of thread t + 1 within a frame; a frame's present runs after all its lists.
struct Probe final : IRenderThreadCallback
{
	Probe() = default;
	Probe( RunLog_t *pLog, int32_t nThread, int32_t nIndex ) : m_pLog( pLog ), m_nThread( nThread ), m_nIndex( nIndex ) {}
	RunLog_t *m_pLog = nullptr;
	int32_t m_nThread = 0;
	int32_t m_nIndex = 0;
	void Run() override
	{
		RunLog_t &log = *m_pLog;
		++log.m_nRuns;
		const int64_t i = m_nIndex;
		auto name = [&] { return "list " + std::to_string( i ) + " of thread " + std::to_string( m_nThread ); };
		if ( log.m_nLast[m_nThread] != i - 1 )
			log.Fault( name() + " ran after list " + std::to_string( log.m_nLast[m_nThread] ) );
		if ( m_nThread == kThreads )
		{
			const int64_t nLastOfFrame = ( i + 1 ) * kListsPerFrame - 1;
			for ( int t = 0; t < kThreads; ++t )
				if ( log.m_nLast[t] != nLastOfFrame )
					log.Fault( "present " + std::to_string( i ) + " ran with thread " + std::to_string( t ) + " at list " +
						std::to_string( log.m_nLast[t] ) );
		}
		else if ( i % kListsPerFrame != 0 && log.m_nLast[( m_nThread + 1 ) % kThreads] < i - 1 )
		{
			log.Fault( name() + " ran before its dependency in thread " + std::to_string( ( m_nThread + 1 ) % kThreads ) );
		}
		log.m_nLast[m_nThread] = i;
	}
};

// One recording thread's objects: its constant buffer and vertex buffer.
struct ThreadObjects_t
{
	ConstantBufferHandle_t m_hConstants = nullptr;
	CVertexBufferBase *m_pVB = nullptr;
};

constexpr uint32_t kConstantBytes = 1024;
constexpr uint32_t kVertexBytes = 7 * 24;   // the whole buffer: a partial update would warn

// The records of one list on the context; the constant data makes lists of one to four chunks.
inline void RecordList( CRenderContextGL *pContext, const ThreadObjects_t &objects, HRenderTexture hTarget, int i, Probe *pProbe )
{
	RenderTargetDesc_t targets = EmptyRenderTargetDesc();
	targets.m_hColorTargets[0] = hTarget;
	targets.m_nColorCount = 1;
	pContext->SetRenderTargets( targets );
	static const uint8_t s_Bytes[kConstantBytes] = {};
	pContext->SetVertexBufferData( objects.m_pVB, s_Bytes, kVertexBytes, 0 );
	pContext->SetConstantBufferData( objects.m_hConstants, s_Bytes, 16u * uint32_t( 1 + ( i * 37 ) % 64 ) );
	pContext->SetConstantBuffer( 0, objects.m_hConstants, 0 );
	pContext->QueueRenderThreadCallback( pProbe );
}

// Records frames of lists from kThreads threads: list k of a frame completes its own node
// and, but for the first, depends on list k - 1 of its own thread and of the next one.
// The first nPresented frames end in a present; the recording keeps at most two frames
// ahead of the render thread unless bGated (the render thread is held then). Every list
// of a frame is queued before the frame's present, and the present before the next
// frame's lists, so that the nodes go back at the present.
inline void RecordFrames( gldevicetest::CCountingDeviceGL *pDevice, const std::vector<ThreadObjects_t> &objects, HRenderTexture hTarget,
	int nFrames, int nPresented, bool bGated, const std::function<Probe *( int, int )> &probeOf )
{
	CRenderThreadBase *pThread = pDevice->GetRenderThread();
	const uint32_t nFramesBefore = pThread->GetCompletedFrameCount();
	std::vector<RenderCompletionNode_t *> nodes( size_t( kThreads ) * kListsPerFrame );
	auto nodeOf = [&]( int t, int k ) -> RenderCompletionNode_t *& { return nodes[size_t( t ) * kListsPerFrame + size_t( k )]; };
	std::barrier sync( kThreads );
	std::vector<std::thread> threads;
	for ( int t = 0; t < kThreads; ++t )
	{
		threads.emplace_back( [&, t] {
			auto *pContext = static_cast<CRenderContextGL *>( pDevice->GetRenderContext() );
			for ( int f = 0; f < nFrames; ++f )
			{
				for ( int k = 0; k < kListsPerFrame; ++k )
					nodeOf( t, k ) = pDevice->AllocateListNode( 1 );
				sync.arrive_and_wait();
				for ( int k = 0; k < kListsPerFrame; ++k )
				{
					const int i = f * kListsPerFrame + k;
					pContext->AddCommandListCompletion( nodeOf( t, k ) );
					if ( k > 0 )
					{
						pContext->AddCommandListDependency( nodeOf( t, k - 1 ) );
						pContext->AddCommandListDependency( nodeOf( ( t + 1 ) % kThreads, k - 1 ) );
					}
					RecordList( pContext, objects[size_t( t )], hTarget, i, probeOf( t, i ) );
					pContext->Submit();
				}
				sync.arrive_and_wait();
				if ( t == 0 && f < nPresented )
				{
					// The host's present: the device records it on a context of its own, counts
					// it and ends the frame. There is no swap chain, so nothing is swapped.
					pContext->QueueRenderThreadCallback( probeOf( kThreads, f ) );
					pContext->Submit();
					pDevice->Present( nullptr );
					// A host keeps at most two frames ahead of the render thread.
					while ( !bGated && int32_t( pThread->GetCompletedFrameCount() - nFramesBefore ) < f - 1 )
						std::this_thread::yield();
				}
			}
			pDevice->ReleaseRenderContext( pContext );
		} );
	}
	for ( std::thread &th : threads )
		th.join();
}

class StressTest : public GLDeviceTest
{
protected:
	void MakeThreadObjects( std::vector<ThreadObjects_t> *pObjects )
	{
		pObjects->resize( kThreads );
		const RenderBufferDesc_t vbDesc = { kVertexBytes / 24, 24, "stress", 0 };
		for ( ThreadObjects_t &o : *pObjects )
		{
			o.m_hConstants = m_pDevice->CreateConstantBuffer( 1, kConstantBytes, nullptr );
			o.m_pVB = m_pDevice->CreateVertexBuffer( 0, &vbDesc );
			ASSERT_NE( o.m_hConstants, nullptr );
			ASSERT_NE( o.m_pVB, nullptr );
		}
	}
	void FreeThreadObjects( std::vector<ThreadObjects_t> &objects )
	{
		for ( ThreadObjects_t &o : objects )
		{
			m_pDevice->FreeConstantBuffer( o.m_hConstants );   // at once: nothing is in flight
			o.m_pVB->Release();
		}
	}

	// The probes of every list of nLists per thread and of nFrames presents.
	void MakeProbes( RunLog_t *pLog, int nLists, int nFrames )
	{
		m_nProbeLists = nLists;
		m_Probes.resize( size_t( nLists ) * kThreads + size_t( nFrames ) );
		for ( int t = 0; t <= kThreads; ++t )
			for ( int i = 0; i < ( t < kThreads ? nLists : nFrames ); ++i )
				m_Probes[size_t( t ) * size_t( nLists ) + size_t( i )] = Probe( pLog, t, i );
	}
	Probe *ProbeOf( int t, int i ) { return &m_Probes[size_t( t ) * size_t( m_nProbeLists ) + size_t( i )]; }

	std::vector<Probe> m_Probes;
	int m_nProbeLists = 0;
};
} // namespace stresstest
