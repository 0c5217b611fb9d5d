// Eight host threads record at once with one constant buffer and one shader, as the
// workers of a scene do: each bind stamps the shared objects with the frame, and the
// stamps are left unwritten when they already hold it. The thread-checker job runs it to
// show that the stamping threads do not race; here the stamps and the flag that the first
// data write clears must end as one thread alone would leave them, and every list runs.
#include "tests/gl/stress/stress_lists.h"

#include <cstring>

#include "gl/shadergl.h"
#include "rendercore/constantbuffer.h"
#include "rendercore/irendershaderbuffer.h"

using namespace stresstest;

TEST_F( StressTest, ThreadsBindingOneConstantBufferAndShaderStampThemForTheFrame )
{
	const float initial[4] = { 0, 0, 0, 0 };
	ConstantBufferHandle_t hShared = m_pDevice->CreateConstantBuffer( 0, sizeof( initial ), initial );
	ASSERT_NE( hShared, nullptr );
	// The creation's own data write has cleared the flag already: set again, it is cleared
	// by all the threads' first writes at once.
	hShared->m_nFlags |= CONSTANT_BUFFER_WITH_INITIAL_DATA;
	const char *pszText = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4( 1.0 ); }\n";
	IRenderShaderBuffer *pText = m_pDevice->CreateRenderShaderBuffer( reinterpret_cast<const uint8_t *>( pszText ), uint32_t( strlen( pszText ) ) );
	CRenderResource *pShader = m_pDevice->CreatePixelShader( pText );
	delete pText;
	ASSERT_NE( pShader, nullptr );
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );

	constexpr int kBinds = 500;
	std::barrier start( kThreads );
	std::vector<std::thread> threads;
	for ( int t = 0; t < kThreads; ++t )
		threads.emplace_back( [&, t] {
			auto *pContext = static_cast<CRenderContextGL *>( m_pDevice->GetRenderContext() );
			const float value[4] = { float( t ), 1, 1, 1 };
			start.arrive_and_wait();
			for ( int i = 0; i < kBinds; ++i )
			{
				pContext->SetShader( 0, i & 1 ? pShader : nullptr );
				pContext->SetConstantBufferData( hShared, value, sizeof( value ) );
				pContext->SetConstantBuffer( 0, hShared, 0 );
			}
			pContext->Submit();
			m_pDevice->ReleaseRenderContext( pContext );
		} );
	for ( std::thread &th : threads )
		th.join();
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );

	const uint32_t nFrame = m_pDevice->GetPresentCount() + 1;
	EXPECT_EQ( hShared->m_nUseStamp, nFrame );
	EXPECT_FALSE( hShared->m_nFlags & CONSTANT_BUFFER_WITH_INITIAL_DATA );
	EXPECT_EQ( pShader->m_nReleaseFrame, nFrame );
	EXPECT_EQ( pShader->m_bFrameTracked, 1 );
	// The render thread copied every thread's data in: what is left is one thread's whole.
	float left[4];
	memcpy( left, hShared->Data(), sizeof( left ) );
	EXPECT_GE( left[0], 0.0f );
	EXPECT_LT( left[0], float( kThreads ) );
	EXPECT_EQ( left[0], float( int( left[0] ) ) );
	EXPECT_EQ( left[1], 1.0f );

	// Both were bound in this frame: they go once the frames after it are done.
	m_pDevice->DestroyPixelShader( pShader );
	m_pDevice->DestroyConstantBuffer( hShared );
	for ( int i = 0; i < 3; ++i )
	{
		m_pDevice->Present( nullptr );
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
		m_pDevice->EndFrame( 0 );
	}
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	EXPECT_EQ( m_pDevice->PendingReleaseCount(), 0 );
}
