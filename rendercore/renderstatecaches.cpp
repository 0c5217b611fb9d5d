// The state-object caches: each distinct description becomes one backend state object,
// and every caller asking for the same bytes gets the same entry. Hits on committed
// entries take no lock; EndFrame commits the entries inserted since the last frame.
#include <mutex>
#include "plin1/murmurhash2.h"
#include "rendercore/renderdevicebase.h"

// Maps state descriptions to shared backend objects. Each FindOrCreate method of the device wraps
// the description in a CStateCreator and passes both to the cache's Insert, which calls back into
// the device when an object has to be made. CreateStateObjectCaches sends a fixed table of common
// and default descriptions down this same path and keeps the results on the device, so it has to
// run before the common states are fetched. Since identity is the raw bytes, two descriptions that
// would draw alike can still own separate entries.
template <class DESC>
uint32_t RenderStateDescHash<DESC>::Hash( const DESC &desc )
{
	// Unused bytes and the sign of a zero count too: a depth bias clamp of -0.0f hashes different
	// bytes from 0.0f and gets its own entry.
	return MurmurHash2( &desc, int( sizeof( DESC ) ), MURMURHASH2_DEFAULT_SEED );
}
// Hash is defined in this source file, so other files can link only to the instantiations listed
// here; a new description type needs its own line.
template struct RenderStateDescHash<RenderRasterizerStateDesc_t>;
template struct RenderStateDescHash<RenderDepthStencilStateDesc_t>;
template struct RenderStateDescHash<RenderBlendStateDesc_t>;

void InitBlendStateDesc( RenderBlendStateDesc_t *pDesc, bool bEnable, bool bAlphaToCoverage, bool bFlag31, uint8_t nSrcColor,
	uint8_t nDestColor, uint8_t nColorOp, uint8_t nSrcAlpha, uint8_t nDestAlpha, uint8_t nAlphaOp, uint8_t nWriteMask,
	bool bPerTargetSwitch )
{
	*pDesc = RenderBlendStateDesc_t{};
	// Each pass writes one target's group of bits. The masks keep an oversized code from spilling
	// into the next target. Source factor 4 ends up as 0x44444444, and blend operation 4 as
	// 0x924924.
	for ( int i = 0; i < 8; ++i )
	{
		pDesc->m_nSrcBlend |= uint32_t( nSrcColor & 0xF ) << ( 4 * i );
		pDesc->m_nDestBlend |= uint32_t( nDestColor & 0xF ) << ( 4 * i );
		pDesc->m_nSrcBlendAlpha |= uint32_t( nSrcAlpha & 0xF ) << ( 4 * i );
		pDesc->m_nDestBlendAlpha |= uint32_t( nDestAlpha & 0xF ) << ( 4 * i );
		pDesc->m_nWriteMask |= uint32_t( nWriteMask & 0xF ) << ( 4 * i );
		pDesc->m_nBlendOp |= uint32_t( nColorOp & 7 ) << ( 3 * i );
		pDesc->m_nBlendOpAlpha |= uint32_t( nAlphaOp & 7 ) << ( 3 * i );
	}
	// Eight 3-bit operations fill bits 0 to 23, which leaves bits 30 and 31 free for the two
	// flags.
	if ( bAlphaToCoverage )
		pDesc->m_nBlendOp |= 1u << 30;
	if ( bFlag31 )
		pDesc->m_nBlendOp |= 1u << 31;
	// These fields hold one bit per target, so 0xFF switches all eight together.
	pDesc->m_nBlendEnable = bEnable ? 0xFF : 0;
	pDesc->m_nPerTargetSwitch = bPerTargetSwitch ? 0xFF : 0;
}

namespace
{
// One creator mutex per kind: the backend creates at most one object of a kind at a
// time, even when different buckets miss together. Recursive, so a creation that looks
// up a state of its own kind does not deadlock.
CThreadFastMutex s_RasterizerCreatorMutex;
CThreadFastMutex s_DepthStencilCreatorMutex;
CThreadFastMutex s_BlendCreatorMutex;

// Carries what a creation needs into the table's callback. It holds the description by pointer and
// the mutex by reference, so it must not outlive the lookup that built it.
template <class DESC>
class CStateCreator final : public ITSHashConstructor<void *>
{
public:
	typedef void *( CRenderDeviceBase::*Create_t )( const DESC * );
	CStateCreator( const DESC *pDesc, CRenderDeviceBase *pDevice, Create_t pfnCreate, CThreadFastMutex &mutex )
		: m_pDesc( pDesc ), m_pDevice( pDevice ), m_pfnCreate( pfnCreate ), m_Mutex( mutex ) {}
	void Construct( void **ppObject ) override
	{
		// Held for the whole backend call, so a slow creation delays other creations of the same
		// kind but not those of the other two.
		AUTO_LOCK( m_Mutex );
		*ppObject = ( m_pDevice->*m_pfnCreate )( m_pDesc );
	}

private:
	const DESC *m_pDesc;
	CRenderDeviceBase *m_pDevice;
	Create_t m_pfnCreate;
	CThreadFastMutex &m_Mutex;
};

template <class DESC>
const RenderStateEntry_t<DESC> *FindOrCreate( CRenderStateCache<DESC> &cache, const DESC &desc, CRenderDeviceBase *pDevice,
	typename CStateCreator<DESC>::Create_t pfnCreate, CThreadFastMutex &mutex )
{
	CStateCreator<DESC> creator( &desc, pDevice, pfnCreate, mutex );
	// The handle from Insert is the entry's address, hence the cast; the backend object is the
	// entry's m_Data.
	return reinterpret_cast<const RenderStateEntry_t<DESC> *>( cache.Insert( desc, &creator ) );
}

// The descriptions of the common states and the defaults, built once per process.
struct CommonStateDescs_t
{
	// Positions in these arrays are the indices by which the device stores the common states, so
	// reordering a row changes what its users get.
	RenderRasterizerStateDesc_t m_Rasterizer[3];
	RenderDepthStencilStateDesc_t m_DepthStencil[11];
	// The reference value is not part of a depth-stencil description, so it travels beside it
	// under the same index.
	uint32_t m_nStencilRef[11];
	RenderBlendStateDesc_t m_Blend[7];
	RenderRasterizerStateDesc_t m_DefaultRasterizer;
	RenderDepthStencilStateDesc_t m_DefaultDepthStencil;
	RenderBlendStateDesc_t m_DefaultBlend;

	CommonStateDescs_t()
	{
		// Index 0 and 1 cull one winding each and index 2 culls nothing.
		const uint8_t cull[3] = { 1, 2, 0 };
		for ( int i = 0; i < 3; ++i )
			m_Rasterizer[i] = { 0, cull[i], 1, 1, 0, 0.0f, 0.0f };
		// The same bytes as common state 0, so both resolve to one cache entry.
		m_DefaultRasterizer = m_Rasterizer[0];

		typedef RenderDepthStencilStateDesc_t DS;
		// Packs to 0xFFFF000000000700: ALWAYS is 7 in bits 8 to 10, and the two 0xFF masks fill
		// the top 16 bits. Index 1 packs to 0xFFFF000000000303.
		m_DepthStencil[0] = DS::Make( false, false, RENDER_CMP_ALWAYS, false, 0, 0, 0, RENDER_CMP_NEVER );
		m_DepthStencil[1] = DS::Make( true, true, RENDER_CMP_LESS_EQUAL, false, 0, 0, 0, RENDER_CMP_NEVER );
		m_DepthStencil[2] = DS::Make( true, false, RENDER_CMP_LESS_EQUAL, false, 0, 0, 0, RENDER_CMP_NEVER );
		m_DepthStencil[3] = DS::Make( true, false, RENDER_CMP_GREATER, false, 0, 0, 0, RENDER_CMP_NEVER );
		m_DepthStencil[4] = DS::Make( true, false, RENDER_CMP_EQUAL, false, 0, 0, 0, RENDER_CMP_NEVER );
		m_DepthStencil[5] = DS::Make( false, false, RENDER_CMP_ALWAYS, true, RENDER_STENCIL_KEEP, RENDER_STENCIL_KEEP,
			RENDER_STENCIL_KEEP, RENDER_CMP_NOT_EQUAL );
		// Index 6 marks the stencil with its reference, 1, where the depth test passes. Index 7
		// and 8 compare against 0, so they draw where a mark is present and zero it when depth
		// passes too. Index 9 and 10 draw where the stencil equals 1 and leave it as it is.
		m_DepthStencil[6] = DS::Make( true, true, RENDER_CMP_LESS_EQUAL, true, RENDER_STENCIL_KEEP, RENDER_STENCIL_KEEP,
			RENDER_STENCIL_REPLACE, RENDER_CMP_ALWAYS );
		m_DepthStencil[7] = DS::Make( true, false, RENDER_CMP_LESS_EQUAL, true, RENDER_STENCIL_KEEP, RENDER_STENCIL_KEEP,
			RENDER_STENCIL_ZERO, RENDER_CMP_NOT_EQUAL );
		m_DepthStencil[8] = DS::Make( true, false, RENDER_CMP_GREATER, true, RENDER_STENCIL_KEEP, RENDER_STENCIL_KEEP,
			RENDER_STENCIL_ZERO, RENDER_CMP_NOT_EQUAL );
		m_DepthStencil[9] = DS::Make( true, false, RENDER_CMP_LESS_EQUAL, true, RENDER_STENCIL_KEEP, RENDER_STENCIL_KEEP,
			RENDER_STENCIL_KEEP, RENDER_CMP_EQUAL );
		m_DepthStencil[10] = DS::Make( true, false, RENDER_CMP_GREATER, true, RENDER_STENCIL_KEEP, RENDER_STENCIL_KEEP,
			RENDER_STENCIL_KEEP, RENDER_CMP_EQUAL );
		// Only indices 6, 9 and 10 use 1; index 5, 7 and 8 need 0 for their NOT_EQUAL test to mean
		// "marked".
		const uint32_t refs[11] = { 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1 };
		for ( int i = 0; i < 11; ++i )
			m_nStencilRef[i] = refs[i];
		// Differs from index 1 only in the stencil function, which has no effect while stencil is
		// off, yet the bytes differ and it gets its own entry.
		m_DefaultDepthStencil = DS::Make( true, true, RENDER_CMP_LESS_EQUAL, false, 0, 0, 0, RENDER_CMP_ALWAYS );

		// Blending is off here, as in row 2 below with the same write mask, but the different
		// factors make it a separate entry.
		InitBlendStateDesc( &m_DefaultBlend, false, false, false, RENDER_BLEND_SRC_ALPHA, RENDER_BLEND_INV_SRC_ALPHA,
			RENDER_BLENDOP_ADD, RENDER_BLEND_SRC_ALPHA, RENDER_BLEND_INV_SRC_ALPHA, RENDER_BLENDOP_ADD, 15, false );
		// Mask 7 writes colour without alpha, 0 writes nothing and 15 writes all four channels.
		// The last row multiplies the target by the source: 0.5 drawn over 0.8 leaves 0.4.
		struct BlendRow_t
		{
			bool bEnable;
			uint8_t nSrc, nDest, nSrcAlpha, nDestAlpha, nMask;
		} rows[7] = {
			{ false, RENDER_BLEND_ONE, RENDER_BLEND_ZERO, RENDER_BLEND_ONE, RENDER_BLEND_ZERO, 7 },
			{ false, RENDER_BLEND_ONE, RENDER_BLEND_ZERO, RENDER_BLEND_ONE, RENDER_BLEND_ZERO, 0 },
			{ false, RENDER_BLEND_ONE, RENDER_BLEND_ZERO, RENDER_BLEND_ONE, RENDER_BLEND_ZERO, 15 },
			{ true, RENDER_BLEND_SRC_ALPHA, RENDER_BLEND_INV_SRC_ALPHA, RENDER_BLEND_ONE, RENDER_BLEND_ZERO, 7 },
			{ true, RENDER_BLEND_SRC_ALPHA, RENDER_BLEND_ONE, RENDER_BLEND_ONE, RENDER_BLEND_ZERO, 7 },
			{ true, RENDER_BLEND_ONE, RENDER_BLEND_ONE, RENDER_BLEND_ONE, RENDER_BLEND_ONE, 7 },
			{ true, RENDER_BLEND_ZERO, RENDER_BLEND_SRC_COLOR, RENDER_BLEND_ZERO, RENDER_BLEND_SRC_ALPHA, 15 },
		};
		for ( int i = 0; i < 7; ++i )
			InitBlendStateDesc( &m_Blend[i], rows[i].bEnable, false, false, rows[i].nSrc, rows[i].nDest, RENDER_BLENDOP_ADD,
				rows[i].nSrcAlpha, rows[i].nDestAlpha, RENDER_BLENDOP_ADD, rows[i].nMask, false );
	}
};

const CommonStateDescs_t &CommonStateDescs()
{
	// Built on the first call; the language makes concurrent first callers wait until the
	// constructor has finished.
	static const CommonStateDescs_t s_Descs;
	return s_Descs;
}
} // namespace

const RasterizerStateEntry_t *CRenderDeviceBase::FindOrCreateRasterizerState( const RenderRasterizerStateDesc_t &desc )
{
	return FindOrCreate( m_RasterizerStates, desc, this, &CRenderDeviceBase::CreateRasterizerStateObject, s_RasterizerCreatorMutex );
}

const DepthStencilStateEntry_t *CRenderDeviceBase::FindOrCreateDepthStencilState( const RenderDepthStencilStateDesc_t &desc )
{
	return FindOrCreate( m_DepthStencilStates, desc, this, &CRenderDeviceBase::CreateDepthStencilStateObject, s_DepthStencilCreatorMutex );
}

const BlendStateEntry_t *CRenderDeviceBase::FindOrCreateBlendState( const RenderBlendStateDesc_t &desc )
{
	return FindOrCreate( m_BlendStates, desc, this, &CRenderDeviceBase::CreateBlendStateObject, s_BlendCreatorMutex );
}

// Needs a backend that can already create state objects, because the lookups below create them.
// The common arrays keep the bare backend objects, while the three defaults keep cache entries.
void CRenderDeviceBase::CreateStateObjectCaches()
{
	const CommonStateDescs_t &descs = CommonStateDescs();
	for ( int i = 0; i < 3; ++i )
	{
		const RasterizerStateEntry_t *pEntry = FindOrCreateRasterizerState( descs.m_Rasterizer[i] );
		// A missing entry leaves a null object in the slot, and the loop goes on.
		m_pCommonRasterizerStates[i] = pEntry ? pEntry->m_Data : nullptr;
	}
	for ( int i = 0; i < 11; ++i )
	{
		const DepthStencilStateEntry_t *pEntry = FindOrCreateDepthStencilState( descs.m_DepthStencil[i] );
		m_pCommonDepthStencilStates[i] = pEntry ? pEntry->m_Data : nullptr;
		m_nCommonStencilRefs[i] = descs.m_nStencilRef[i];
	}
	for ( int i = 0; i < 7; ++i )
	{
		const BlendStateEntry_t *pEntry = FindOrCreateBlendState( descs.m_Blend[i] );
		m_pCommonBlendStates[i] = pEntry ? pEntry->m_Data : nullptr;
	}
	m_pDefaultRasterizerState = FindOrCreateRasterizerState( descs.m_DefaultRasterizer );
	m_pDefaultDepthStencilState = FindOrCreateDepthStencilState( descs.m_DefaultDepthStencil );
	m_pDefaultBlendState = FindOrCreateBlendState( descs.m_DefaultBlend );
}

// The index is not checked and must be 0 to 10. A caller that binds the state needs its reference
// as well: index 9 tests for EQUAL against 1. Passing null skips the reference.
void *CRenderDeviceBase::GetCommonDepthStencilState( int i, uint32_t *pStencilRef ) const
{
	if ( pStencilRef )
		*pStencilRef = m_nCommonStencilRefs[i];
	return m_pCommonDepthStencilStates[i];
}

// Counts distinct descriptions, not requests: the 24 lookups in CreateStateObjectCaches add at
// most 23 entries, since the default rasterizer state repeats common state 0.
int CRenderDeviceBase::StateCacheEntryCount() const
{
	return m_RasterizerStates.Count() + m_DepthStencilStates.Count() + m_BlendStates.Count();
}
