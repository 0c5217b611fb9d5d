// The device's outward statistics: the GPU memory report of r_gpu_mem_stats and the
// lines PrintDeviceStats appends for the host. Counters are read as they stand, each
// with one load: a report made while objects come and go may mix before and after.
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin1/utlinlinestring.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/renderresource.h"
#include "rendercore/rendersystemlog.h"
#include "rendercore/swapchainbase.h"
#include "rendercore/texturemanagerbase.h"

// Writes five lines to the render system log: vertex, index and constant buffers, textures, then
// the sum. Buffer figures come from the shared counters and the device, texture figures from the
// manager.
void CRenderDeviceBase::PrintGPUMemoryStats()
{
	// This is 1 / 1048576, a power of two, so the scaling itself adds no rounding: 3145728 bytes
	// become 3.00.
	constexpr float kPerMegabyte = 9.5367431640625e-07f;
	// The global is read once, so both texture figures come from the same manager; with none they
	// are zero and the lines still print.
	const CTextureManagerBase *pManager = g_pTextureManagerBase;
	const int32_t nVBCount = g_RenderBufferStats.m_nVertexBufferCount.load(), nIBCount = g_RenderBufferStats.m_nIndexBufferCount.load();
	const float flVB = float( g_RenderBufferStats.m_nVertexBufferBytes.load() ) * kPerMegabyte;
	const float flIB = float( g_RenderBufferStats.m_nIndexBufferBytes.load() ) * kPerMegabyte;
	const float flTex = float( pManager ? pManager->ResidentBytes() : 0 ) * kPerMegabyte;
	const float flCB = float( uint32_t( ConstantBufferBytes() ) ) * kPerMegabyte;
	const uint32_t nTextures = pManager ? uint32_t( pManager->LiveTextureCount() ) : 0;
	Log_Msg( LOG_RENDERSYSTEM, "VB: %d buffers, %.2f MB\n", nVBCount, double( flVB ) );
	Log_Msg( LOG_RENDERSYSTEM, "IB: %d buffers, %.2f MB\n", nIBCount, double( flIB ) );
	Log_Msg( LOG_RENDERSYSTEM, "CB: %u buffers, %.2f MB\n", ConstantBufferCount(), double( flCB ) );
	Log_Msg( LOG_RENDERSYSTEM, "TEX: %u textures, %.2f MB\n", nTextures, double( flTex ) );
	// The sum is taken before rounding to two decimals, so it can differ from the sum of the
	// printed lines: four values of 0.004 each print as 0.00 but total 0.02.
	const float flTotal = flVB + flIB + flTex + flCB;
	Log_Msg( LOG_RENDERSYSTEM, "TOTAL: %.2f MB\n", double( flTotal ) );
}

void CRenderDeviceBase::PrintDeviceStats( CUtlInlineString *pBuffer )
{
	// A null buffer means that nothing is reported.
	if ( !pBuffer )
		return;
	// With no manager the texture lines are still appended, with zeros, so the number of lines
	// does not change.
	const CTextureManagerBase *pManager = g_pTextureManagerBase;
	pBuffer->AppendFormat( "Checked pending presents %s times; waited %s times; abandoned %s times\n",
		K_pretifynum( int64_t( g_PresentPacingStats.m_nCalls.load() ) ), K_pretifynum( int64_t( g_PresentPacingStats.m_nWaited.load() ) ),
		K_pretifynum( int64_t( g_PresentPacingStats.m_nGaveUp.load() ) ) );
	pBuffer->AppendFormat( "Texture memory limit: %s; in use: %s in %s textures\n", K_pretifynum( int64_t( pManager ? pManager->PoolLimit() : 0 ) ),
		K_pretifynum( int64_t( pManager ? pManager->ResidentBytes() : 0 ) ), K_pretifynum( int64_t( pManager ? pManager->LiveTextureCount() : 0 ) ) );
	pBuffer->AppendFormat( "Texture created overall: %s; textures evicted: %s\n", K_pretifynum( int64_t( pManager ? pManager->CreatedTextureCount() : 0 ) ),
		K_pretifynum( int64_t( pManager ? pManager->EvictionCount() : 0 ) ) );
}
