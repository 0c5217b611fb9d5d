// The GL render context: bound-state cache, the state flush before draws and clears,
// render targets, shaders, textures, vertex streams, clears and draws.
#include "gl/rendercontextgl.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include "gl/buffergl.h"
#include "gl/inputlayoutgl.h"
#include "gl/mobl/glmtex.h"
#include "gl/rendercommandsgl.h"
#include "gl/renderdevicegl.h"
#include "gl/shadergl.h"
#include "image/imageformat.h"
#include "plin0/logging.h"
#include "plin1/convar.h"
#include "rendercore/rendersystemlog.h"
#include "rendercore/texturemanagerbase.h"
#include "gl/rendercontextgl_internal.h"

// Turns state-setting, bind, clear and draw calls into packed records in a command stream that the
// render thread replays later. Setters take two paths: shaders, textures, render targets,
// viewports and scissor are recorded at once, while rasterizer, blend, depth-stencil, sampler,
// vertex stream and index buffer state is only cached until a draw needs it. FlushState and
// FlushVertexStreams turn that cached state into records, so they must run before the draw record
// is written. Texture handles are resolved to GL objects while recording, with a fallback object
// standing in when the handle or its kind does not fit. CloseCommandList ends the list and resets
// the cache, so the next list starts without assumptions about what is bound.
ConVar r_texturefilteringquality( "r_texturefilteringquality", "1", 0x200000080ll,
	"0: Bilinear, 1: Trilinear, 2: Aniso 2x, 3: Aniso 4x, 4: Aniso 8x, 5: Aniso 16x" );

namespace
{
// Read on each texture bind and possibly set from another thread, hence the release store in the
// setter and the acquire loads at the uses. Null means no hook is installed.
EnsureFallbackObjectGL_t s_pfnEnsureFallbackObject = nullptr;

constexpr uint32_t NO_SHADER_RECORDED = 0xFFFFFFFFu;
// An address no shader object can have. It differs from null, so after a reset even the binding of
// a null shader counts as a change in SetShader and is recorded.
CRenderResource *const s_pNoShader = reinterpret_cast<CRenderResource *>( uintptr_t( ~uintptr_t( 0 ) ) );

// Accepts the wider range RENDER_CONTEXT_STAGES, not just the stages that have records; callers
// test RENDER_CONTEXT_SHADER_STAGES separately after raising the high-water mark.
bool ValidTextureStage( int nStage )
{
	if ( nStage >= 0 && nStage < RENDER_CONTEXT_STAGES )
		return true;
	Log_Warning( LOG_RENDERSYSTEM, "Render context: shader stage %d is out of range; the texture is not bound.\n", nStage );
	return false;
}

bool ValidTextureSlot( int nStage, int nSlot )
{
	if ( nSlot >= 0 && nSlot < RENDER_CONTEXT_SAMPLERS )
		return true;
	Log_Warning( LOG_RENDERSYSTEM, "Render context: texture slot %d is beyond the %d slots of stage %d; the texture is not bound.\n", nSlot,
		RENDER_CONTEXT_SAMPLERS, nStage );
	return false;
}
} // namespace

void SetEnsureFallbackObjectHookGL( EnsureFallbackObjectGL_t pfnHook )
{
	__atomic_store_n( &s_pfnEnsureFallbackObject, pfnHook, __ATOMIC_RELEASE );
}

// ---- Texture table helpers ----

namespace rendercontextgl
{
// The handle is itself the pointer to the binding, so this changes only the type and drops const.
// Null stays null.
ResourceBindingBase_t *BindingOf( HRenderTexture h )
{
	return reinterpret_cast<ResourceBindingBase_t *>( const_cast<HRenderTexture__ *>( h ) );
}

// Resolves a handle to its chunk and the slot in it, the address under which specs and GL object
// are stored. The two outputs are written only when the result is true; callers must not read
// through them otherwise.
bool TextureSlot( HRenderTexture h, CTextureInfoChunkBase **ppChunk, int *pSlot )
{
	CTextureManagerBase *pManager = g_pTextureManagerBase;
	if ( !pManager || !h )
		return false;
	CTextureBase *pTexture = CTextureManagerBase::TextureOfHandle( BindingOf( h ) );
	if ( !pTexture )
		return false;
	// Loaded once into a local, so the validity test, the chunk and the slot all come from the
	// same value even if another thread changes the handle meanwhile.
	uint32_t nHandle = __atomic_load_n( &pTexture->m_nHandle, __ATOMIC_ACQUIRE );
	if ( TextureHandle_t( nHandle ) == INVALID_TEXTURE_HANDLE )
		return false;
	CTextureInfoChunkBase *pChunk = pManager->Chunk( nHandle );
	if ( !pChunk )
		return false;
	*ppChunk = pChunk;
	*pSlot = TextureHandleSlot( nHandle );
	return true;
}

CGLMTex *BoundObjectOf( CTextureInfoChunkBase *pChunk, int nSlot )
{
	// The acquire load makes the object's contents visible along with its pointer when another
	// thread has published it with a release store. No reference is taken here.
	return static_cast<CGLMTex *>( __atomic_load_n( &pChunk->m_pGLFallback[nSlot], __ATOMIC_ACQUIRE ) );
}

CGLMTex *BoundObject( HRenderTexture h )
{
	CTextureInfoChunkBase *pChunk;
	int nSlot;
	return TextureSlot( h, &pChunk, &nSlot ) ? BoundObjectOf( pChunk, nSlot ) : nullptr;
}

// Cube is tested first because a cube array carries the array flag as well: cube plus array gives
// 5, cube alone 4, volume 3, array alone 2, and none of these flags 1. The numbers are the same
// kinds that FallbackObject takes.
uint8_t TextureKindOfFlags( uint32_t nFlags )
{
	if ( nFlags & TSPEC_CUBE_TEXTURE )
		return ( nFlags & TSPEC_TEXTURE_ARRAY ) ? 5 : 4;
	if ( nFlags & TSPEC_VOLUME_TEXTURE )
		return 3;
	if ( nFlags & TSPEC_TEXTURE_ARRAY )
		return 2;
	return 1;
}

// Returns null when there is no manager, no fallback texture of this kind, or no table entry for
// it, so callers must cope with null even after asking for a fallback.
CGLMTex *FallbackObject( int nKind )
{
	CTextureManagerBase *pManager = g_pTextureManagerBase;
	CTextureBase *pTexture = pManager ? pManager->GetFallbackTexture( nKind ) : nullptr;
	if ( !pTexture || pTexture->GetHandle() == INVALID_TEXTURE_HANDLE || !pManager->Chunk( pTexture->m_nHandle ) )
		return nullptr;
	return BoundObjectOf( pManager->Chunk( pTexture->m_nHandle ), TextureHandleSlot( pTexture->m_nHandle ) );
}

// Kind 255 accepts whatever the handle holds. Any other kind must match the full spec, otherwise
// the fallback of the requested kind is used: a volume texture (3) asked for as kind 1 yields
// fallback 1. With kind 255 and no chunk there is no kind to choose a fallback by, so the result
// is null.
CGLMTex *TextureObjectOfSlot( CTextureInfoChunkBase *pChunk, int nSlot, uint8_t nKind )
{
	if ( pChunk && ( nKind == 255 || nKind == TextureKindOfFlags( pChunk->m_FullSpec[nSlot].m_nFlags ) ) )
		return BoundObjectOf( pChunk, nSlot );
	return nKind < 6 ? FallbackObject( nKind ) : nullptr;
}

// A null handle gives null, meaning nothing is bound, whereas a non-null handle that cannot be
// resolved gets the fallback of the requested kind.
CGLMTex *TextureObjectOfBinding( HRenderTexture h, uint8_t nKind )
{
	if ( !h )
		return nullptr;
	CTextureInfoChunkBase *pChunk;
	int nSlot;
	const bool bFound = TextureSlot( h, &pChunk, &nSlot );
	return TextureObjectOfSlot( bFound ? pChunk : nullptr, nSlot, nKind );
}

// Copies out the resident spec, the full spec or both; either pointer may be null. With both null
// the call is just a test of whether the handle resolves, which is how Clear uses it.
bool TextureSpecs( HRenderTexture h, TextureSpecification_t *pResident, TextureSpecification_t *pFull )
{
	CTextureInfoChunkBase *pChunk;
	int nSlot;
	if ( !TextureSlot( h, &pChunk, &nSlot ) )
		return false;
	if ( pResident )
		*pResident = pChunk->m_ResidentSpec[nSlot];
	if ( pFull )
		*pFull = pChunk->m_FullSpec[nSlot];
	return true;
}
} // namespace rendercontextgl

using namespace rendercontextgl;

// ---- Pure helpers ----

TextureFilteringRow_t TextureFilteringRow( int nQuality )
{
	static const TextureFilteringRow_t s_Rows[6] = { { 0x14, 0 }, { 0x15, 0 }, { 0x55, 1 }, { 0x55, 2 }, { 0x55, 3 }, { 0x55, 4 } };
	// Values outside the table are clamped to its ends: -3 uses row 0 and 9 uses row 5, whose
	// exponent 4 stands for 16x.
	return s_Rows[nQuality < 0 ? 0 : nQuality > 5 ? 5 : nQuality];
}

namespace
{
// The substitutions on the three little-endian words of a description: the filter in the
// low byte of the first, the flags in the second byte of the third.
void ResolveSamplerWords( uint32_t *pWords, TextureFilteringRow_t row )
{
	// Example with quality 3, row { 0x55, 2 }: a filter byte of 0xFF becomes 0x55, and if bit 15
	// of the third word is set, exponent 2 goes into bits 26 to 28 of the first word. A
	// description with an explicit filter and that bit clear comes out unchanged.
	uint32_t nFilterAddress = pWords[0];
	if ( ( nFilterAddress & 0xFF ) == 0xFF )
		nFilterAddress = ( nFilterAddress & ~0xFFu ) | row.m_nFilter;
	// The anisotropy is 2 to this exponent (0 to 7) and its fast log2 gives the exponent
	// back exactly, powers of two having no mantissa: the float round trip is left out.
	constexpr uint32_t DEFAULT_ANISOTROPY = 0x80u << 8;
	const uint32_t nExponent = ( pWords[2] & DEFAULT_ANISOTROPY ) ? row.m_nAnisotropyExponent : ( ( nFilterAddress >> 26 ) & 7 );
	pWords[0] = ( nFilterAddress & ~( 7u << 26 ) ) | nExponent << 26;
	// The request for the default is cleared once it has been answered, so resolving the result a
	// second time leaves it as it is.
	pWords[2] &= ~DEFAULT_ANISOTROPY;
}
// ResolveSamplerWords relies on this layout: three words in total, with the flags at byte 9, which
// is the second byte of the third word and so holds its bits 8 to 15.
static_assert( sizeof( RenderSamplerDesc_t ) == 12 && offsetof( RenderSamplerDesc_t, m_nFlags ) == 9 );
} // namespace

RenderSamplerDesc_t ResolveSamplerDesc( const RenderSamplerDesc_t &desc, int nQuality )
{
	// Copied through memcpy, not a pointer cast, so that reading the description as words does not
	// break the aliasing rules.
	uint32_t nWords[3];
	memcpy( nWords, &desc, sizeof( nWords ) );
	ResolveSamplerWords( nWords, TextureFilteringRow( nQuality ) );
	RenderSamplerDesc_t out;
	memcpy( &out, nWords, sizeof( out ) );
	return out;
}

// Converts a vertex or index count to a primitive count. Division drops an incomplete last
// primitive: 10 vertices as triangles give 3. A strip shares vertices, so 5 vertices give 3
// triangles.
uint32_t PrimitiveCountOf( uint32_t nPrim, int32_t n )
{
	int32_t nCount;
	switch ( nPrim )
	{
	case RENDER_PRIM_POINTS: nCount = n; break;
	case RENDER_PRIM_LINES: nCount = n / 2; break;
	case RENDER_PRIM_LINE_STRIP: nCount = n - 1; break;
	case RENDER_PRIM_TRIANGLES: nCount = n / 3; break;
	case RENDER_PRIM_TRIANGLE_STRIP: nCount = n - 2; break;
	default:
		// Types 11 to 42 are patch lists of 1 to 32 control points, the type less 10. Type 13 with
		// 12 vertices gives 12 / 3 = 4 patches. Other values draw nothing.
		nCount = ( nPrim >= 11 && nPrim <= 42 ) ? n / int32_t( nPrim - 10 ) : 0;
		break;
	}
	return uint32_t( nCount );
}

// The fraction is cut off, not rounded: 0.5 gives 127.5 and so 127. Values above 1 are caught
// first because converting an out-of-range float to a byte is undefined.
uint8_t BlendFactorByte( float c )
{
	if ( c > 1.0f )
		return 255;
	// Written as a negated comparison because every ordered comparison with NaN is false; testing
	// c < 0 would let NaN through to the conversion.
	if ( !( c >= 0.0f ) )
		return 0;   // below 0, or NaN
	return uint8_t( c * 255.0f );
}

IRenderContext *NewRenderContextGL( CRenderDeviceBase *pDevice )
{
	// The caller owns the new context. The device must really be a CRenderDeviceGL, since the
	// static_cast does not check it.
	return new CRenderContextGL( static_cast<CRenderDeviceGL *>( pDevice ) );
}

// ---- Life ----

CRenderContextGL::CRenderContextGL( CRenderDeviceGL *pDevice )
	: m_pDeviceGL( pDevice ),
	  m_pIndexBuffer( nullptr ),
	  m_nIndexByteOffset( 0 ),
	  m_nDefaultVertexCount( 0 ),
	  m_Streams{},
	  m_nLayoutStreamCount( 0 ),
	  m_nLayoutStreamWords{},
	  m_bStreamChanged{},
	  m_pCachedShaders{},
	  m_RenderTargets{},
	  m_pBoundDepth( nullptr ),
	  m_pBoundColor{},
	  m_nHighestColorIndex( -1 ),
	  m_bNoWork( 1 )
{
	m_pOwner = nullptr;
	ResetStateCache();
}

CRenderContextGL::~CRenderContextGL()
{
	// A list still open here is never submitted: its chunks go back.
	if ( m_Cursor.m_pCurrentList )
	{
		// Closed with no owner and no frame stamp. The chunks are freed before the list goes back
		// to the pool, because the list is what leads to them.
		CCommandStream *pList = m_Cursor.CloseCommandList( nullptr, 0 );
		FreeCommandListChunks( pList );
		ReleaseCommandBufferToPool( pList );
	}
	m_PendingVertexBuffers.Purge();
	m_PendingIndexBuffers.Purge();
}

// The number of the frame now being built, used to stamp input layouts as in use. Without a device
// it is 1, the same as before the first present.
uint32_t CRenderContextGL::PresentCountPlusOne() const
{
	return m_pDeviceGL ? m_pDeviceGL->GetPresentCount() + 1 : 1;
}

// Forgets what has been recorded so that the next list records its own bindings. The base part
// comes first, then the GL fields. The constructor and CloseCommandList both depend on it.
void CRenderContextGL::ResetStateCache()
{
	CRenderContextBase::ResetStateCache();
	memset( m_Streams, 0, sizeof( m_Streams ) );
	memset( m_bStreamChanged, 0, sizeof( m_bStreamChanged ) );
	m_RenderTargets = EmptyRenderTargetDesc();
	m_nHighestColorIndex = -1;
	for ( CRenderResource *&p : m_pCachedShaders )
		p = s_pNoShader;
	m_bNoWork = 1;
}

void CRenderContextGL::ResetForReuse()
{
	CRenderContextBase::ResetForReuse();
	// The bound object pointers are dropped together with the description; they hold no reference
	// of their own and must not outlive the bindings they came from.
	m_RenderTargets = EmptyRenderTargetDesc();
	m_pBoundDepth = nullptr;
	memset( m_pBoundColor, 0, sizeof( m_pBoundColor ) );
	FinishPendingDynamicBuffers();
	EndPerfMarker();
}

// Three outcomes: an open list is closed and returned; with no list and no clear or draw since the
// reset the result is null; with no list but such a call made, the cursor is still asked for a
// list, which is marked empty. Pending dynamic buffers are finished first, while the list is still
// open.
CCommandStream *CRenderContextGL::CloseCommandList()
{
	FinishPendingDynamicBuffers();
	bool bCreatedHere = false;
	if ( !m_Cursor.m_pCurrentList )
	{
		if ( m_bNoWork )
		{
			ResetStateCache();
			// Both ends of the write window are cleared together, so nothing can be written
			// through pointers left from an earlier chunk.
			m_Cursor.m_pWrite = m_Cursor.m_pChunkEnd = nullptr;
			return nullptr;
		}
		bCreatedHere = true;
	}
	CCommandStream *pList = m_Cursor.CloseCommandList( m_pOwner, m_nFrameStamp );
	if ( pList )
		pList->m_bEmpty = bCreatedHere ? 1 : 0;
	ResetStateCache();
	return pList;
}

// ---- State flush ----

void CRenderContextGL::FlushState()
{
	// The bits are taken and cleared up front, so state left unchanged until the next draw costs
	// no further record. Each record carries the whole of its state group, not just the field that
	// changed.
	const uint32_t nDirty = m_nDirtyBits;
	m_nDirtyBits = 0;
	if ( nDirty & RENDER_DIRTY_RASTERIZER )
	{
		RenderCmdSetRasterizerState_t rec{};
		rec.m_nHeader = RenderCommandHeader( RENDER_CMD_SET_RASTERIZER_STATE );
		rec.m_bFlipFrontFace = m_bFlipFrontFace ? 1 : 0;
		rec.m_pStateObject = m_pRasterizerState;
		Write( rec );
	}
	if ( nDirty & RENDER_DIRTY_BLEND )
	{
		RenderCmdSetBlendState_t rec{};
		rec.m_nHeader = RenderCommandHeader( RENDER_CMD_SET_BLEND_STATE );
		rec.m_pStateObject = m_pBlendState;
		// Packs the factor as alpha, red, green, blue from the top byte down, from an array
		// ordered red, green, blue, alpha. Factors 1, 0, 0, 1 give 0xFFFF0000.
		rec.m_nBlendColor = uint32_t( BlendFactorByte( m_flBlendFactor[3] ) ) << 24 | uint32_t( BlendFactorByte( m_flBlendFactor[0] ) ) << 16 |
			uint32_t( BlendFactorByte( m_flBlendFactor[1] ) ) << 8 | BlendFactorByte( m_flBlendFactor[2] );
		rec.m_nSampleMask = m_nSampleMask;
		Write( rec );
	}
	if ( nDirty & RENDER_DIRTY_DEPTH_STENCIL )
	{
		RenderCmdSetDepthStencilState_t rec{};
		rec.m_nHeader = RenderCommandHeader( RENDER_CMD_SET_DEPTH_STENCIL_STATE );
		rec.m_nStencilRef = m_nStencilRef;
		rec.m_pStateObject = m_pDepthStencilState;
		Write( rec );
	}
	for ( int nStage = 0; nStage < RENDER_CONTEXT_SHADER_STAGES; ++nStage )
	{
		// A high-water mark below 0 means no slot of the stage has been used, so there is nothing
		// to send.
		if ( ( nDirty & RenderDirtySamplers( nStage ) ) && m_nSamplerHighWater[nStage] >= 0 )
			FlushSamplers( nStage );
	}
}

void CRenderContextGL::FlushSamplers( int nStage )
{
	// The changed slots up to the high-water mark, written straight into the chunk.
	const int32_t nHighWater = std::min<int32_t>( m_nSamplerHighWater[nStage], RENDER_CONTEXT_SAMPLERS - 1 );
	// Builds a mask of slots 0 to the mark: a mark of 3 gives 16 - 1 = 0xF. With changed bits
	// 0x52, only slot 1 is sent now, and bits 4 and 6 stay set until the mark reaches them.
	const uint32_t nSlots = ( 2u << nHighWater ) - 1;
	uint32_t nChanged = m_nChangedSamplers[nStage] & nSlots;
	if ( !nChanged )
		return;
	m_nChangedSamplers[nStage] &= ~nSlots;
	int n = 0;
	// Each round removes the lowest set bit, so the loop counts the changed slots. The count is
	// needed before reserving, because the record's size depends on it.
	for ( uint32_t nBits = nChanged; nBits; nBits &= nBits - 1 )
		++n;
	const uint32_t nSize = RenderCmdSetSamplers_t::SizeFor( n );
	uint8_t *p = m_Cursor.Reserve( nSize );
	if ( !p )
		return;
	// The quality setting is applied here and not when a description is stored, so the cached
	// descriptions keep their request for the default.
	const TextureFilteringRow_t row = TextureFilteringRow( r_texturefilteringquality.GetInt() );
	Put64( p, Pair( MakeRenderCommandHeader( RENDER_CMD_SET_SAMPLERS_PS + uint32_t( nStage ), nSize, true ), uint32_t( n ) ) );
	uint8_t *pEntry = p + offsetof( RenderCmdSetSamplers_t, m_Entries );
	for ( ; nChanged; nChanged &= nChanged - 1, pEntry += sizeof( RenderCmdSamplerEntry_t ) )
	{
		// Takes the lowest changed slot first, so entries are in rising slot order and their
		// number matches the count in the header word.
		const int nSlot = __builtin_ctz( nChanged );
		uint32_t nWords[3];
		memcpy( nWords, &m_SamplerDescs[nStage][nSlot], sizeof( nWords ) );
		ResolveSamplerWords( nWords, row );
		Put64( pEntry, Pair( uint32_t( nSlot ), nWords[0] ) );
		Put64( pEntry + 8, Pair( nWords[1], nWords[2] ) );
	}
	m_Cursor.Advance( nSize );
}

// Sends the streams the current layout uses and no others. A buffer set on a higher stream keeps
// its changed flag and is sent once a layout reaches it.
void CRenderContextGL::FlushVertexStreams()
{
	const int nStreams = std::min<int32_t>( m_nLayoutStreamCount, RENDER_CONTEXT_STREAMS );
	for ( int i = 0; i < nStreams; ++i )
	{
		const uint32_t nWord = m_nLayoutStreamWords[i];
		// The upper half of the word is the slot type and the lower half the step rate, which
		// counts only for type 1: 0x00010002 gives 2, while 0x00000002 gives 0.
		const uint32_t nStepRate = ( nWord >> 16 ) == 1 ? ( nWord & 0xFFFF ) : 0;
		VertexStream_t &stream = m_Streams[i];
		if ( !m_bStreamChanged[i] && stream.m_nStepRate == nStepRate )
			continue;
		stream.m_nStepRate = nStepRate;
		m_bStreamChanged[i] = 0;
		MarkResourceUsedInFrame( m_pDeviceGL, stream.m_pBuffer );
		uint8_t *p = m_Cursor.Reserve( sizeof( RenderCmdSetVertexBuffers_t ) );
		if ( !p )
			continue;
		Put64( p, RenderCommandHeader( RENDER_CMD_SET_VERTEX_BUFFERS ) );
		// An unusable buffer is recorded as null instead of being skipped, so the stream does not
		// keep the buffer that an earlier record gave it.
		PutPointer( p + 8, CRenderResource::IsUsable( stream.m_pBuffer ) ? static_cast<CVertexBufferGL *>( stream.m_pBuffer ) : nullptr );
		Put64( p + 16, Pair( stream.m_nByteOffset, uint32_t( i ) ) );
		Put64( p + 24, Pair( stream.m_nStride, nStepRate ) );
		m_Cursor.Advance( sizeof( RenderCmdSetVertexBuffers_t ) );
	}
}

// Returns the type to record. With tessellation on, a plain triangle list for a shader with 3
// control points becomes patch type 13; PrimitiveCountOf gives the same count for both. Other
// mismatches are logged and the type is passed on unchanged.
uint32_t CRenderContextGL::CheckTopology( RenderPrimitiveType_t nPrim )
{
	if ( !m_nTessellationOn )
		return uint32_t( nPrim );
	if ( nPrim == RENDER_PRIM_TRIANGLES && m_nControlPoints == 3 )
		return 10 + 3;
	if ( uint32_t( nPrim ) - 10 != m_nControlPoints )
		Log_Warning( LOG_RENDERSYSTEM,
			"Incorrect primitive topology for bound shader. Shader expects RENDER_PRIM_%d_CONTROL_POINT_PATCHLIST. Rendering will be corrupt.\n",
			int( m_nControlPoints ) );
	return uint32_t( nPrim );
}

// ---- Render targets, viewports, scissor ----

CGLMTex *CRenderContextGL::RenderTargetObject( HRenderTexture hTexture, bool bDepth )
{
	TextureSpecification_t resident{}, full{};
	const bool bValid = TextureSpecs( hTexture, &resident, &full );
	const uint32_t nThree = TSPEC_TEXTURE_ARRAY | TSPEC_CUBE_TEXTURE | TSPEC_VOLUME_TEXTURE;
	if ( bValid && ( resident.m_nFlags & TSPEC_TEXTURE_ARRAY ) )
	{
		if ( ( full.m_nFlags & nThree ) == TSPEC_TEXTURE_ARRAY )
			return BoundObject( hTexture );
		return FallbackObject( 2 );
	}
	if ( bValid && !( full.m_nFlags & nThree ) )
		return BoundObject( hTexture );
	(void)bDepth;
	return FallbackObject( 1 );
}

void CRenderContextGL::SetRenderTargets( const RenderTargetDesc_t &desc )
{
	// The description is kept before the early return, because Clear consults it: after a call
	// without targets, colour clears find no target and are dropped.
	m_RenderTargets = desc;
	const uint32_t nCount = std::min<uint32_t>( desc.m_nColorCount, 4 );
	if ( ( !desc.m_hColorTargets[0] || !nCount ) && !desc.m_hDepthTarget )
		return;
	RenderCmdSetRenderTargets_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_SET_RENDER_TARGETS );
	rec.m_bFramebufferSRGB = desc.m_bSRGB == 1 ? 1 : 0;
	rec.m_bMemoryBarrier = desc.m_nFlags & 1;
	m_nHighestColorIndex = -1;
	for ( uint32_t i = 0; i < nCount; ++i )
	{
		// Empty entries between targets are allowed and stay null in the record. With targets 0
		// and 2 the highest index ends up as 2, the upper limit for the loop in Clear.
		if ( !desc.m_hColorTargets[i] )
			continue;
		m_nHighestColorIndex = int32_t( i );
		CGLMTex *pTex = RenderTargetObject( desc.m_hColorTargets[i], false );
		rec.m_nColorSelector[i] = uint32_t( desc.m_nColorSlices[i] );
		if ( pTex )
			pTex->AddRef();   // the render thread drops it
		rec.m_pColor[i] = pTex;
	}
	if ( desc.m_hDepthTarget )
	{
		TextureSpecification_t resident{};
		CGLMTex *pDepth;
		// Only an array depth target has a slice to select; for others the selector stays 0. The
		// kind passed on, 2 or 1, also settles which fallback is used.
		if ( TextureSpecs( desc.m_hDepthTarget, &resident, nullptr ) && ( resident.m_nFlags & TSPEC_TEXTURE_ARRAY ) )
		{
			pDepth = TextureObjectOfBinding( desc.m_hDepthTarget, 2 );
			rec.m_nDepthSelector = uint32_t( desc.m_nDepthSlice );
		}
		else
		{
			pDepth = TextureObjectOfBinding( desc.m_hDepthTarget, 1 );
		}
		if ( pDepth )
			pDepth->AddRef();
		rec.m_pDepthStencil = pDepth;
	}
	m_pBoundDepth = rec.m_pDepthStencil;
	memcpy( m_pBoundColor, rec.m_pColor, sizeof( m_pBoundColor ) );
	// The references taken above travel with the record. If it could not be written, nobody will
	// replay it and drop them, so they are released here.
	if ( !Write( rec ) )
	{
		for ( CGLMTex *p : rec.m_pColor )
			if ( p )
				p->Release();
		if ( rec.m_pDepthStencil )
			rec.m_pDepthStencil->Release();
	}
}

void CRenderContextGL::SetViewports( uint32_t nCount, const RenderViewport_t *pViewports )
{
	// The base gets all viewports for its cache, but only the first is recorded, and only if
	// neither its width nor its height is 0.
	CRenderContextBase::SetViewports( nCount, pViewports );
	if ( !nCount || !pViewports || !pViewports[0].m_nWidth || !pViewports[0].m_nHeight )
		return;
	RenderCmdSetViewport_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_SET_VIEWPORT );
	rec.m_Viewport = pViewports[0];
	Write( rec );
}

void CRenderContextGL::SetScissorRect( int, const int32_t *pRect )
{
	if ( !pRect )
		return;
	RenderCmdSetScissorRect_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_SET_SCISSOR_RECT );
	rec.m_Rect = { pRect[0], pRect[1], pRect[2], pRect[3] };
	Write( rec );
}

// ---- Clears ----

void CRenderContextGL::Clear( const RenderClearDesc_t &desc )
{
	// Set even if no clear is recorded in the end, so CloseCommandList will hand back a list and
	// not null.
	m_bNoWork = 0;
	FlushState();
	uint32_t nFlags = desc.m_nFlags;
	const bool bColorTargets = m_nHighestColorIndex >= 0 && m_RenderTargets.m_nColorCount > 0 && m_RenderTargets.m_hColorTargets[0];
	if ( nFlags & 0xFF )
	{
		if ( !bColorTargets )
			nFlags &= ~0xFFu;
		else if ( !TextureSpecs( m_RenderTargets.m_hColorTargets[0], nullptr, nullptr ) )
			return;
	}
	if ( m_RenderTargets.m_hDepthTarget )
	{
		TextureSpecification_t depth{};
		if ( !TextureSpecs( m_RenderTargets.m_hDepthTarget, &depth, nullptr ) )
			return;
		// A depth format without stencil bits has nothing to clear there, so the bit is removed
		// and the remaining flags go on.
		if ( ( nFlags & 0x200 ) && GetImageFormatDesc( ImageFormat( depth.m_nImageFormat ) )->m_nStencilBits == 0 )
			nFlags &= ~0x200u;
	}
	// Colour bits with no colour value to take: nothing to clear them to.
	if ( ( nFlags & 0xFF ) && ( !desc.m_pColors || desc.m_nColorCount == 0 ) )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Render context: a colour clear without colour values; only depth and stencil are cleared.\n" );
		nFlags &= ~0xFFu;
	}
	if ( !nFlags )
		return;
	RenderCmdClear_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_CLEAR );
	int nLast = -1;
	for ( int i = 0; i <= m_nHighestColorIndex && i < 4; ++i )
	{
		if ( !( nFlags & ( 1u << i ) ) )
			continue;
		// Targets beyond the supplied values share the last one: with 2 values, targets 1, 2 and 3
		// all take value 1. The subtraction cannot wrap, because colour bits were removed above
		// when the count is 0.
		const uint32_t nValue = std::min<uint32_t>( desc.m_nColorCount - 1, uint32_t( i ) );
		memcpy( rec.m_Colors[i], desc.m_pColors + 4 * nValue, sizeof( rec.m_Colors[i] ) );
		nLast = i;
	}
	// One past the highest cleared target, not the number cleared: flags 0x5 with three targets
	// give 3. Entry 1 stays zero, and its missing flag bit shows that it is not to be cleared.
	rec.m_nColorTargetCount = uint8_t( nLast + 1 );
	rec.m_nFlags = nFlags;
	Write( rec );
}

void CRenderContextGL::ClearRect( const RenderClearDesc_t &desc, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight )
{
	const RenderViewport_t viewport = { 1, x, y, nWidth, nHeight, 0.0f, 1.0f };
	// Goes through SetViewports so that the cache and the stream agree; the record must precede
	// the clear. The rectangle stays the current viewport afterwards.
	SetViewports( 1, &viewport );
	Clear( desc );
}

// ---- Shaders ----

void CRenderContextGL::SetVertexShader( CRenderResource *pShader, uint32_t nInputLayout, const VsInputSignature_t *pSignature )
{
	// Records the shader together with the attribute map that joins it to the input layout, then
	// takes over the layout's stream settings for FlushVertexStreams. The record is written on
	// each call, without the comparison SetShader makes, because the layout or signature may
	// differ for the same shader.
	MarkResourceUsedInFrame( m_pDeviceGL, pShader );
	const bool bShader = CRenderResource::IsUsable( pShader );
	InputLayoutGL_t *pLayout = ( nInputLayout < 0xFFFF && m_pDeviceGL ) ? m_pDeviceGL->InputLayouts().GetLayout( nInputLayout ) : nullptr;
	const GLAttribMap_t *pBinding = nullptr;
	if ( pLayout )
	{
		pBinding = bShader ? pLayout->FindAttribMap( pShader, pSignature ) : nullptr;
		pLayout->MarkUsed( PresentCountPlusOne() );
	}
	RenderCmdSetVertexShader_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_SET_VERTEX_SHADER );
	rec.m_pShader = bShader ? static_cast<CVertexShaderGL *>( static_cast<CShaderGLBase *>( pShader ) ) : nullptr;
	rec.m_pInputLayout = const_cast<GLAttribMap_t *>( pBinding );
	Write( rec );
	if ( !pLayout )
	{
		// With no layout no stream is read, so draws send no vertex buffers. Their changed flags
		// are kept for a later layout.
		m_nLayoutStreamCount = 0;
		return;
	}
	m_nLayoutStreamCount = int32_t( std::min<uint32_t>( pLayout->m_nUsedSlots, RENDER_CONTEXT_STREAMS ) );
	for ( int i = 0; i < m_nLayoutStreamCount; ++i )
	{
		// Type 1 with step rate 4 gives 0x00010004. A different word marks the stream as changed
		// although its buffer is the same, because the divisor is part of the vertex buffer
		// record.
		const uint32_t nWord = uint32_t( pLayout->m_Slots[i].m_nSlotType ) << 16 | pLayout->m_Slots[i].m_nStepRate;
		if ( nWord != m_nLayoutStreamWords[i] )
			m_bStreamChanged[i] = 1;
		m_nLayoutStreamWords[i] = nWord;
	}
}

void CRenderContextGL::SetShader( int nStage, CRenderResource *pShader )
{
	uint32_t nOpcode;
	switch ( nStage )
	{
	case 0: nOpcode = RENDER_CMD_SET_PIXEL_SHADER; break;
	case 2: nOpcode = RENDER_CMD_SET_GEOMETRY_SHADER; break;
	case 3: nOpcode = RENDER_CMD_SET_HULL_SHADER; break;
	case 4: nOpcode = RENDER_CMD_SET_DOMAIN_SHADER; break;
	// Stage 1 and unknown stages have no record here and are ignored; the vertex shader goes
	// through SetVertexShader, which also needs a layout.
	default: return;
	}
	// Done before the comparison with the cached shader, so a repeated bind that writes nothing
	// still marks the shader as used in this frame.
	MarkResourceUsedInFrame( m_pDeviceGL, pShader );
	CRenderResource *pBound = CRenderResource::IsUsable( pShader ) ? pShader : nullptr;
	if ( pBound == m_pCachedShaders[nStage] )
		return;
	uint8_t *p = m_Cursor.Reserve( sizeof( RenderCmdShader_t ) );
	if ( !p )
		return;
	Put64( p, RenderCommandHeader( RenderCommandOpcode_t( nOpcode ) ) );
	PutPointer( p + 8, pBound ? static_cast<CShaderGLBase *>( pBound ) : nullptr );
	m_Cursor.Advance( sizeof( RenderCmdShader_t ) );
	// Updated only after the record is written. If no space could be reserved, the cache still
	// differs and the next call tries again.
	m_pCachedShaders[nStage] = pBound;
}

// ---- Textures ----

void CRenderContextGL::NoteTextureBind( HRenderTexture hTexture, uint8_t bSRGB, uint32_t nResolution )
{
	CTextureManagerBase *pManager = g_pTextureManagerBase;
	if ( !pManager || !hTexture )
		return;
	pManager->SetTextureLastUsedFrame( BindingOf( hTexture ), nResolution );
	if ( EnsureFallbackObjectGL_t pfn = __atomic_load_n( &s_pfnEnsureFallbackObject, __ATOMIC_ACQUIRE ) )
		pfn( BindingOf( hTexture ), bSRGB );
}

CGLMTex *CRenderContextGL::NoteTextureBindAndLookUp( HRenderTexture hTexture, uint8_t nKind, uint8_t bSRGB, uint32_t nResolution )
{
	CTextureManagerBase *pManager = g_pTextureManagerBase;
	if ( !pManager || !hTexture )
		return TextureObjectOfBinding( hTexture, nKind );
	// One look-up of the handle serves the streaming stamp and the record's object.
	CTextureInfoChunkBase *pChunk;
	int nSlot;
	const bool bFound = TextureSlot( hTexture, &pChunk, &nSlot );
	if ( bFound )
		pManager->NoteTextureUse( pChunk, nSlot, nResolution );
	if ( EnsureFallbackObjectGL_t pfn = __atomic_load_n( &s_pfnEnsureFallbackObject, __ATOMIC_ACQUIRE ) )
	{
		// The hook may change what the handle stands for: looked up again after it.
		pfn( BindingOf( hTexture ), bSRGB );
		return TextureObjectOfBinding( hTexture, nKind );
	}
	return TextureObjectOfSlot( bFound ? pChunk : nullptr, nSlot, nKind );
}

void CRenderContextGL::WriteTextureRecord( int nStage, int nSlot, CGLMTex *pTexture, uint32_t nArgument, uint8_t bSRGB )
{
	uint8_t *p = m_Cursor.Reserve( sizeof( RenderCmdSetTextures_t ) );
	if ( !p )
		return;
	// The slot is in the low half and the sRGB flag in the high half, matching offsets 4 and 6
	// asserted at the end. Only a value of exactly 1 turns sRGB reading on.
	const uint32_t nSlotAndSRGB = Halves( uint16_t( nSlot ), bSRGB == 1 ? 1 : 0 );
	Put64( p, Pair( RenderCommandHeader( RenderCommandOpcode_t( RENDER_CMD_SET_TEXTURES_PS + nStage ) ), nSlotAndSRGB ) );
	Put64( p + 8, nArgument );   // the level to restrict to, then 4 unused bytes
	PutPointer( p + 16, pTexture );
	m_Cursor.Advance( sizeof( RenderCmdSetTextures_t ) );
}

void CRenderContextGL::SetTexture( int nSlot, HRenderTexture hTexture, int8_t nKind, int nStage, uint8_t bSRGB, uint32_t nResolution )
{
	// A kind of -1 turns into 255 in the cast, which TextureObjectOfSlot takes as any kind.
	SetTextures( nSlot, hTexture, 0xFFFFFFFF, uint8_t( nKind ), nStage, bSRGB, nResolution );
}

void CRenderContextGL::SetTextures( int nSlot, HRenderTexture hTexture, uint32_t nArgument, uint8_t nKind, int nStage, uint8_t bSRGB,
	uint32_t nResolution )
{
	if ( !ValidTextureStage( nStage ) || !ValidTextureSlot( nStage, nSlot ) )
		return;
	CGLMTex *pTexture = NoteTextureBindAndLookUp( hTexture, nKind, bSRGB, nResolution );
	// Raised before the stage is tested for support, so the mark covers the slot and its sampler
	// can be sent by the next flush.
	RaiseSamplerHighWaterMark( nStage, nSlot );
	if ( nStage >= RENDER_CONTEXT_SHADER_STAGES )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Bound texture to unsupported shader.\n" );
		return;
	}
	WriteTextureRecord( nStage, nSlot, pTexture, nArgument, bSRGB );
}

void CRenderContextGL::SetTexturesByHandle( int nFirst, int nCount, const RenderTextureBinding_t *pBindings, int nStage )
{
	// A count above the number of slots is replaced by an index that is certain to fail the slot
	// check. This also keeps nFirst + nCount - 1 from overflowing for very large counts.
	if ( nCount <= 0 || !pBindings || !ValidTextureStage( nStage ) || !ValidTextureSlot( nStage, nFirst ) ||
		!ValidTextureSlot( nStage, nCount > RENDER_CONTEXT_SAMPLERS ? RENDER_CONTEXT_SAMPLERS : nFirst + nCount - 1 ) )
		return;
	// All textures are noted before any is looked up, because the hook may change the object
	// behind a handle. The records below then see the result of every hook call.
	for ( int i = 0; i < nCount; ++i )
		NoteTextureBind( pBindings[i].m_hTexture, pBindings[i].m_bSRGB, pBindings[i].m_nResolution );
	RaiseSamplerHighWaterMark( nStage, nFirst + nCount - 1 );
	if ( nStage >= RENDER_CONTEXT_SHADER_STAGES )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Bound texture to unsupported shader.\n" );
		return;
	}
	for ( int i = 0; i < nCount; ++i )
		WriteTextureRecord( nStage, nFirst + i, TextureObjectOfBinding( pBindings[i].m_hTexture, pBindings[i].m_nKind ), pBindings[i].m_nArgument,
			pBindings[i].m_bSRGB );
}

// ---- Vertex streams and the index buffer ----

bool CRenderContextGL::SetIndexBuffer( CIndexBufferBase *pBuffer, uint32_t nByteOffset )
{
	// Only remembered here. RecordIndexedDraw writes the record, so the last buffer set before a
	// draw is the one used.
	m_pIndexBuffer = pBuffer;
	m_nIndexByteOffset = nByteOffset;
	return true;
}

bool CRenderContextGL::SetVertexBuffer( int nStream, CVertexBufferBase *pBuffer, uint32_t nOffset, uint32_t nStride, int32_t nCount )
{
	if ( nStream < 0 || nStream >= RENDER_CONTEXT_STREAMS )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Render context: vertex stream %d is out of range (0 to %d); not bound.\n", nStream,
			RENDER_CONTEXT_STREAMS - 1 );
		return false;
	}
	VertexStream_t &stream = m_Streams[nStream];
	stream.m_pBuffer = pBuffer;
	stream.m_nByteOffset = nOffset;
	stream.m_nStride = nStride;
	m_bStreamChanged[nStream] = 1;
	if ( nStream == 0 )
	{
		// Stream 0 supplies the vertex count for indexed draws that pass 0: an explicit positive
		// count wins, otherwise the buffer's own count is used, or 0 if it is unusable.
		if ( nCount > 0 )
			m_nDefaultVertexCount = uint32_t( nCount );
		else
			m_nDefaultVertexCount = CRenderResource::IsUsable( pBuffer ) ? pBuffer->m_nVertexCount : 0;
	}
	return true;
}

// ---- Draws ----

void CRenderContextGL::Draw( RenderPrimitiveType_t nPrim, int32_t nFirstVertex, int32_t nVertexCount )
{
	// The instance count 0 marks a draw that is not instanced; the indexed path passes the same
	// value.
	DrawInstanced( nPrim, nFirstVertex, nVertexCount, 0 );
}

void CRenderContextGL::DrawInstanced( RenderPrimitiveType_t nPrim, int32_t nFirstVertex, int32_t nVertexCount, int32_t nInstances )
{
	m_bNoWork = 0;
	const uint32_t nType = CheckTopology( nPrim );
	// Streams and state go in before the draw's space is reserved, since records are replayed in
	// the order they were written.
	FlushVertexStreams();
	FlushState();
	uint8_t *p = m_Cursor.Reserve( sizeof( RenderCmdDraw_t ) );
	if ( !p )
		return;
	Put64( p, Pair( RenderCommandHeader( RENDER_CMD_DRAW ), nType ) );
	Put64( p + 8, Pair( uint32_t( nFirstVertex ), PrimitiveCountOf( nType, nVertexCount ) ) );
	Put32( p + 16, uint32_t( nInstances ) );
	m_Cursor.Advance( sizeof( RenderCmdDraw_t ) );
}

void CRenderContextGL::DrawIndexed( RenderPrimitiveType_t nPrim, int32_t nFirstIndex, int32_t nIndexCount, int32_t nVertexCount )
{
	RecordIndexedDraw( nPrim, nFirstIndex, nIndexCount, 0, nVertexCount );
}

void CRenderContextGL::DrawIndexedInstanced( RenderPrimitiveType_t nPrim, int32_t nFirstIndex, int32_t nIndexCount, int32_t nInstances,
	int32_t nVertexCount )
{
	// Returns before anything is recorded or the context counts as having work. DrawIndexed has no
	// such test.
	if ( nIndexCount <= 0 )
		return;
	RecordIndexedDraw( nPrim, nFirstIndex, nIndexCount, nInstances, nVertexCount );
}

void CRenderContextGL::RecordIndexedDraw( RenderPrimitiveType_t nPrim, int32_t nFirstIndex, int32_t nIndexCount, int32_t nInstances,
	int32_t nVertexCount )
{
	m_bNoWork = 0;
	const uint32_t nType = CheckTopology( nPrim );
	uint32_t nBaseIndex = 0;
	CIndexBufferBase *pBuffer = CRenderResource::IsUsable( m_pIndexBuffer ) ? m_pIndexBuffer : nullptr;
	if ( pBuffer )
	{
		MarkResourceUsedInFrame( m_pDeviceGL, pBuffer );
		// The byte offset is turned into whole indices and added to the first index: offset 600
		// with 2-byte indices gives 300, so a draw from index 6 starts at 306. An index size of 0
		// gives 0 instead of a division by zero.
		nBaseIndex = pBuffer->m_nBytesPerIndex ? m_nIndexByteOffset / pBuffer->m_nBytesPerIndex : 0;
	}
	RenderCmdSetIndexBuffer_t ib{};
	ib.m_nHeader = RenderCommandHeader( RENDER_CMD_SET_INDEX_BUFFER );
	ib.m_pObject = static_cast<CIndexBufferGL *>( pBuffer );
	Write( ib );
	FlushVertexStreams();
	if ( nVertexCount == 0 )
		nVertexCount = int32_t( m_nDefaultVertexCount );
	FlushState();
	// Without a vertex range no draw is recorded. The state flushed above remains valid for the
	// next draw, because its dirty bits were cleared along with the records.
	if ( nVertexCount == 0 )
		return;
	RenderCmdDrawIndexed_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_DRAW_INDEXED );
	rec.m_nPrimitiveType = nType;
	rec.m_nFirstIndex = uint32_t( nFirstIndex ) + nBaseIndex;
	rec.m_nVertexCount = uint32_t( nVertexCount );
	// Counted from the type that CheckTopology returned, so the count and the recorded type belong
	// together.
	rec.m_nPrimitiveCount = PrimitiveCountOf( nType, nIndexCount );
	rec.m_nInstanceCount = uint32_t( nInstances );
	Write( rec );
}

// ---- layout ----

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct CRenderContextGL::LayoutCheck
{
	// The GL fields follow the base's, in the order the tools read them.
	static_assert( offsetof( CRenderContextGL, m_pDeviceGL ) >= sizeof( CRenderContextBase ) );
	// These checks sit in a nested struct because its members may name private fields of the
	// class. They tie the fields to fixed distances, so adding or reordering a member stops the
	// build.
	static_assert( offsetof( CRenderContextGL, m_nIndexByteOffset ) == offsetof( CRenderContextGL, m_pIndexBuffer ) + 8 );
	static_assert( offsetof( CRenderContextGL, m_Streams ) == offsetof( CRenderContextGL, m_nDefaultVertexCount ) + 4 );
	static_assert( sizeof( VertexStream_t ) == 24 );
	// 16 streams of 24 bytes each. The changed flags follow 64 bytes after the layout words, which
	// is 16 words of 4 bytes.
	static_assert( offsetof( CRenderContextGL, m_nLayoutStreamCount ) == offsetof( CRenderContextGL, m_Streams ) + 16 * 24 );
	static_assert( offsetof( CRenderContextGL, m_bStreamChanged ) == offsetof( CRenderContextGL, m_nLayoutStreamWords ) + 64 );
	static_assert( sizeof( PendingVertexBuffer_t ) == 24 && sizeof( PendingIndexBuffer_t ) == 24 );
	static_assert( alignof( CRenderContextGL ) == 64 && sizeof( CRenderContextGL ) % 64 == 0 );
};
// Where the word stores of the draw-time records put their fields.
static_assert( offsetof( RenderCmdSetVertexBuffers_t, m_pBuffer ) == 8 && offsetof( RenderCmdSetVertexBuffers_t, m_nByteOffset ) == 16 &&
	offsetof( RenderCmdSetVertexBuffers_t, m_nStream ) == 20 && offsetof( RenderCmdSetVertexBuffers_t, m_nStride ) == 24 &&
	offsetof( RenderCmdSetVertexBuffers_t, m_nInstanceDivisor ) == 28 );
// SetShader writes the header and the pointer as two 8-byte stores, which fill this record
// exactly.
static_assert( offsetof( RenderCmdShader_t, m_pObject ) == 8 && sizeof( RenderCmdShader_t ) == 16 );
static_assert( offsetof( RenderCmdSetTextures_t, m_nSlot ) == 4 && offsetof( RenderCmdSetTextures_t, m_bSRGBRead ) == 6 &&
	offsetof( RenderCmdSetTextures_t, m_nMipLevel ) == 8 && offsetof( RenderCmdSetTextures_t, m_pTexture ) == 16 );
// In each pair the first value lands at the lower offset: header at 0 and type at 4, first vertex
// at 8 and primitive count at 12, then the instance count alone at 16.
static_assert( offsetof( RenderCmdDraw_t, m_nPrimitiveType ) == 4 && offsetof( RenderCmdDraw_t, m_nFirstVertex ) == 8 &&
	offsetof( RenderCmdDraw_t, m_nPrimitiveCount ) == 12 && offsetof( RenderCmdDraw_t, m_nInstanceCount ) == 16 );
// A sampler entry is the slot number followed by the three description words, 16 bytes that
// FlushSamplers writes as two pairs.
static_assert( offsetof( RenderCmdSamplerEntry_t, m_Desc ) == 4 );
#pragma GCC diagnostic pop
