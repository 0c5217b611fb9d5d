// The state-object caches: one entry and one backend object per distinct description,
// also under concurrent callers; every byte counts; entries found before and after the
// commit at the end of a frame; the common states and the defaults.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/common/nullrenderdevice.h"

using namespace rctest;

TEST( StateCaches, SameDescriptionSameEntry )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	RenderRasterizerStateDesc_t r = { 0, 1, 1, 1, 0, 0.0f, 0.0f };
	const RasterizerStateEntry_t *p1 = device.FindOrCreateRasterizerState( r );
	ASSERT_NE( p1, nullptr );
	EXPECT_EQ( device.FindOrCreateRasterizerState( r ), p1 );
	EXPECT_EQ( memcmp( &p1->m_uiKey, &r, sizeof( r ) ), 0 );
	EXPECT_NE( p1->m_Data, nullptr );
	EXPECT_EQ( device.StateObjectsCreated( 0 ), 1 );
	// Found again once committed at the end of the frame.
	device.EndFrame( 0 );
	EXPECT_EQ( device.FindOrCreateRasterizerState( r ), p1 );
	EXPECT_EQ( device.StateObjectsCreated( 0 ), 1 );

	// Descriptions that differ in a bit without meaning are different states.
	RenderDepthStencilStateDesc_t a = RenderDepthStencilStateDesc_t::Make( true, true, RENDER_CMP_LESS_EQUAL, false, 0, 0, 0, RENDER_CMP_NEVER );
	RenderDepthStencilStateDesc_t b = RenderDepthStencilStateDesc_t::Make( true, true, RENDER_CMP_LESS_EQUAL, false, 0, 0, 0, RENDER_CMP_ALWAYS );
	const DepthStencilStateEntry_t *pa = device.FindOrCreateDepthStencilState( a );
	const DepthStencilStateEntry_t *pb = device.FindOrCreateDepthStencilState( b );
	EXPECT_NE( pa, pb );
	EXPECT_NE( pa->m_Data, pb->m_Data );
	EXPECT_EQ( device.StateObjectsCreated( 1 ), 2 );
}

// Eight threads asking for the same new descriptions at once: one entry and one backend
// object each, while the end of frame commits concurrently.
TEST( StateCaches, ConcurrentCallersCreateOnce )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	constexpr int kDescs = 200, kThreads = 8;
	std::vector<RenderBlendStateDesc_t> descs( kDescs );
	for ( int i = 0; i < kDescs; ++i )
	{
		InitBlendStateDesc( &descs[i], i & 1, false, false, uint8_t( i % 12 ), 0, 0, 1, 0, 0, 15, false );
		descs[i].m_nWriteMask = uint32_t( i );   // every description distinct
	}
	std::vector<std::vector<const BlendStateEntry_t *>> got( kThreads, std::vector<const BlendStateEntry_t *>( kDescs ) );
	std::atomic<int> nReady{ 0 };
	std::atomic<bool> bDone{ false };
	std::thread committer( [&] {
		while ( !bDone.load() )
			device.EndFrame( 0 );
	} );
	std::vector<std::thread> threads;
	for ( int t = 0; t < kThreads; ++t )
		threads.emplace_back( [&, t] {
			nReady.fetch_add( 1 );
			while ( nReady.load() < kThreads )
				ThreadPause();
			for ( int n = 0; n < 3; ++n )
				for ( int i = 0; i < kDescs; ++i )
				{
					int k = ( i * 7 + t * 31 ) % kDescs;
					const BlendStateEntry_t *p = device.FindOrCreateBlendState( descs[k] );
					if ( n == 0 )
						got[t][k] = p;
					else
						EXPECT_EQ( got[t][k], p );
				}
		} );
	for ( auto &th : threads )
		th.join();
	bDone.store( true );
	committer.join();
	EXPECT_EQ( device.StateObjectsCreated( 2 ), kDescs );
	for ( int k = 0; k < kDescs; ++k )
		for ( int t = 1; t < kThreads; ++t )
			EXPECT_EQ( got[t][k], got[0][k] );
}

// The common states: their descriptions bit for bit, their stencil references, and the
// defaults answered as entries of the caches.
TEST( StateCaches, CommonStatesAndDefaults )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	device.CreateStateObjectCaches();
	int nObjects = device.StateObjectsCreated( 0 ) + device.StateObjectsCreated( 1 ) + device.StateObjectsCreated( 2 );
	// The rasterizer default is row 0, so 3 + 11 + 7 rows and 2 more defaults.
	EXPECT_EQ( nObjects, 3 + 11 + 7 + 2 );
	uint32_t nRef = 99;
	device.GetCommonDepthStencilState( 6, &nRef );
	EXPECT_EQ( nRef, 1u );
	device.GetCommonDepthStencilState( 5, &nRef );
	EXPECT_EQ( nRef, 0u );
	for ( int i : { 9, 10 } )
	{
		device.GetCommonDepthStencilState( i, &nRef );
		EXPECT_EQ( nRef, 1u );
	}

	// Row 6 bit by bit: depth test and write, less-or-equal, stencil on, both faces
	// keep/keep/replace/always, masks 0xFF.
	uint64_t nRow6 = 1 | 2 | 3ull << 8 | 1ull << 16 | 2ull << 23 | 7ull << 26 | 2ull << 35 | 7ull << 38 | 0xFFull << 48 | 0xFFull << 56;
	const DepthStencilStateEntry_t *p6 = device.FindOrCreateDepthStencilState( { nRow6 } );
	EXPECT_EQ( p6->m_Data, device.GetCommonDepthStencilState( 6, nullptr ) );
	// The rasterizer rows: cull modes 1, 2, 0.
	const uint8_t cull[3] = { 1, 2, 0 };
	for ( int i = 0; i < 3; ++i )
	{
		RenderRasterizerStateDesc_t r = { 0, cull[i], 1, 1, 0, 0.0f, 0.0f };
		EXPECT_EQ( device.FindOrCreateRasterizerState( r )->m_Data, device.GetCommonRasterizerState( i ) );
	}
	// Blend row 3: on; source alpha, one minus source alpha, add; alpha one, zero, add; mask 7.
	RenderBlendStateDesc_t row3{};
	row3.m_nSrcBlend = 0x44444444;
	row3.m_nDestBlend = 0x55555555;
	row3.m_nSrcBlendAlpha = 0x11111111;
	row3.m_nWriteMask = 0x77777777;
	row3.m_nBlendEnable = 0xFF;
	EXPECT_EQ( device.FindOrCreateBlendState( row3 )->m_Data, device.GetCommonBlendState( 3 ) );
	// The blend default: off; source alpha, one minus source alpha, add; mask 15.
	RenderBlendStateDesc_t def{};
	def.m_nSrcBlend = def.m_nSrcBlendAlpha = 0x44444444;
	def.m_nDestBlend = def.m_nDestBlendAlpha = 0x55555555;
	def.m_nWriteMask = 0xFFFFFFFF;
	EXPECT_EQ( device.FindOrCreateBlendState( def ), device.GetDefaultBlendState() );
	// The depth-stencil default compares always on both stencil faces although the stencil is off.
	uint64_t nDefault = 1 | 2 | 3ull << 8 | 7ull << 26 | 7ull << 38 | 0xFFull << 48 | 0xFFull << 56;
	EXPECT_EQ( device.FindOrCreateDepthStencilState( { nDefault } ), device.GetDefaultDepthStencilState() );
	// A second call answers the same entries and makes nothing new.
	device.CreateStateObjectCaches();
	EXPECT_EQ( device.StateObjectsCreated( 0 ) + device.StateObjectsCreated( 1 ) + device.StateObjectsCreated( 2 ), nObjects );
}

namespace
{
// A backend whose blend-state creation looks up another blend state of its own.
struct NestingDevice : CNullRenderDevice
{
	NestingDevice() : CNullRenderDevice( RENDER_QUEUE_QUEUED ) {}
	void *CreateBlendStateObject( const RenderBlendStateDesc_t *pDesc ) override
	{
		if ( pDesc->m_nWriteMask == 1 )
		{
			RenderBlendStateDesc_t inner = *pDesc;
			inner.m_nWriteMask = 2;
			m_pInner = FindOrCreateBlendState( inner );
		}
		return CNullRenderDevice::CreateBlendStateObject( pDesc );
	}
	const BlendStateEntry_t *m_pInner = nullptr;
};
} // namespace

TEST( StateCaches, CreationMayLookUpItsOwnKind )
{
	NestingDevice device;
	RenderBlendStateDesc_t outer{};
	outer.m_nWriteMask = 1;
	const BlendStateEntry_t *p = device.FindOrCreateBlendState( outer );
	ASSERT_NE( device.m_pInner, nullptr );
	EXPECT_NE( p, device.m_pInner );
	EXPECT_EQ( device.StateObjectsCreated( 2 ), 2 );
}
