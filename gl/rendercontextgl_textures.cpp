// The GL render context's texture work and the rest of its records: uploads and
// updates, copies, resolves, mipmaps, read-back, the fallback fill, queries and the GPU
// wait, perf markers, render-thread callbacks, the VR hand-off and the present.
#include "gl/rendercontextgl.h"

#include <cstring>
#include "gl/mobl/glmtex.h"
#include "gl/mobl/perfmarkers.h"
#include "gl/rendercommandsgl.h"
#include "gl/rendercontextgl_internal.h"
#include "gl/renderdevicegl.h"
#include "gl/renderquerygl.h"
#include "image/imageconvert.h"
#include "image/imageformat.h"
#include "plin0/logging.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/rendersystemlog.h"
#include "rendercore/swapchainbase.h"
#include "rendercore/texturemanagerbase.h"

using namespace rendercontextgl;

namespace
{
void DefaultPresentSwapChainReader( CSwapChainBase *pSwapChain, RenderPresentSwapChainFields_t *pOut )
{
	const RenderSwapChainDesc_t &desc = pSwapChain->GetDesc();
	pOut->m_pGLSwapChain = nullptr;
	pOut->m_hWindow = uint64_t( uintptr_t( pSwapChain->m_hOsHandle ) );
	pOut->m_Rect[0] = pOut->m_Rect[1] = 0;
	pOut->m_Rect[2] = int32_t( desc.m_nWidth );
	pOut->m_Rect[3] = int32_t( desc.m_nHeight );
	pOut->m_bSmallerThanTargets = 0;
	pOut->m_bMinimized = 0;
}

// Stored with release and loaded with acquire, so a thread that records a present sees a reader
// installed by another thread. It is never null: it starts at the default, and the setter puts the
// default in place of null.
PresentSwapChainReaderGL_t s_pfnPresentReader = &DefaultPresentSwapChainReader;

// The texture manager's write lock for a scope, when there is a manager (re-entrant).
class CTextureTableScope
{
public:
	// The manager is remembered here so that the destructor unlocks the one that was locked, even
	// if the global changes inside the scope.
	CTextureTableScope() : m_pManager( g_pTextureManagerBase )
	{
		if ( m_pManager )
			m_pManager->LockWrite();
	}
	~CTextureTableScope()
	{
		if ( m_pManager )
			m_pManager->UnlockWrite();
	}
	// A copy would unlock a second time for one lock, so copying is ruled out.
	CTextureTableScope( const CTextureTableScope & ) = delete;
	CTextureTableScope &operator=( const CTextureTableScope & ) = delete;

private:
	CTextureManagerBase *m_pManager;
};

// The specification the texture's record gives (the error texture's for an invalid handle).
TextureSpecification_t SpecOfHandle( HRenderTexture h )
{
	// Zeroed first, because this value is what the caller gets when the handle has no record and
	// there is no manager to ask.
	TextureSpecification_t spec{};
	if ( TextureSpecs( h, &spec, nullptr ) )
		return spec;
	if ( g_pTextureManagerBase )
		return g_pTextureManagerBase->GetResidentSpecification( BindingOf( h ) );
	return spec;
}

// The number of 2D images in one level. An array counts its depth as layers, at least 1, and a
// cube multiplies by 6: a plain cube gives 6, a cube array of depth 4 gives 24. A volume gives 1,
// since VolumeDepthOf counts its slices.
int FacesOf( const TextureSpecification_t &spec )
{
	int nFaces = ( spec.m_nFlags & TSPEC_TEXTURE_ARRAY ) ? std::max<int>( spec.m_nDepth, 1 ) : 1;
	return ( spec.m_nFlags & TSPEC_CUBE_TEXTURE ) ? nFaces * 6 : nFaces;
}

int VolumeDepthOf( const TextureSpecification_t &spec )
{
	// An array keeps its layer count in the same depth field, so the volume flag is tested first.
	// Otherwise the layers would be counted both here and in FacesOf when the two are multiplied.
	return ( spec.m_nFlags & TSPEC_VOLUME_TEXTURE ) ? std::max<int>( spec.m_nDepth, 1 ) : 1;
}

void CopySpec( uint8_t *pOut, const TextureSpecification_t &spec )
{
	memcpy( pOut, &spec, TEXTURE_SPECIFICATION_SIZE );
}

int32_t TexWidth( const CGLMTex *p ) { return p->Layout()->m_Key.m_nXSize; }
int32_t TexHeight( const CGLMTex *p ) { return p->Layout()->m_Key.m_nYSize; }
uint64_t TexSamples( const CGLMTex *p ) { return p->Layout()->m_Key.m_nTexSamples; }
} // namespace

void SetPresentSwapChainReaderGL( PresentSwapChainReaderGL_t pfnReader )
{
	// Null restores the default reader, which lets RecordPresent call through the pointer without
	// a test.
	__atomic_store_n( &s_pfnPresentReader, pfnReader ? pfnReader : &DefaultPresentSwapChainReader, __ATOMIC_RELEASE );
}

// ---- Uploads and updates ----

bool CRenderContextGL::UploadTextureLevel( CGLMTex *pTexture, const TextureSpecification_t &target, const TextureSpecification_t &source,
	const void *pData, int32_t nSize, uint8_t nSource, uint8_t nArgument )
{
	// No data is not a failure: there is nothing to upload and no record is written.
	if ( !pData )
		return true;
	RenderCmdUploadTextureLevel_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_UPLOAD_TEXTURE_LEVEL );
	rec.m_bFreeBackingCopy = nArgument;
	rec.m_pTexture = pTexture;
	CopySpec( rec.m_Specification, target );
	// Equal formats let the bytes go through unchanged, copied or handed on by pointer. Different
	// formats always end in a converted per-frame copy, whoever owns the source.
	if ( source.m_nImageFormat == target.m_nImageFormat )
	{
		if ( nSource == RENDER_UPLOAD_COPY_DATA )
		{
			// The copy lets the caller reuse its memory as soon as this returns. A size of 0 or
			// less skips the allocation and takes the error path below.
			void *pCopy = nSize > 0 && m_pDeviceGL ? m_pDeviceGL->AllocPerFrameMemory( uint32_t( nSize ) ) : nullptr;
			if ( !pCopy )
			{
				Log_Error( LOG_RENDERSYSTEM, "UploadTextureLevel: no per-frame memory for %d bytes; nothing uploaded.\n", nSize );
				return false;
			}
			memcpy( pCopy, pData, size_t( nSize ) );
			rec.m_pData = pCopy;
			rec.m_nDataOwner = RENDER_TEXTURE_DATA_PER_FRAME;
		}
		else
		{
			// The caller's bytes travel as they are: the render thread must give them back
			// to whoever owns them, not to per-frame memory.
			rec.m_pData = pData;
			rec.m_nDataOwner = nSource == RENDER_UPLOAD_STREAMED_DATA ? RENDER_TEXTURE_DATA_ASYNC_FILE_SYSTEM : RENDER_TEXTURE_DATA_CALLER;
		}
		rec.m_nDataSize = nSize;
	}
	else
	{
		const ImageFormat nTarget = ImageFormat( target.m_nImageFormat ), nFrom = ImageFormat( source.m_nImageFormat );
		const int nDepth = VolumeDepthOf( target ), nFaces = FacesOf( target ), nMips = std::max<int>( target.m_nNumMipLevels, 1 );
		// Bytes for the whole mip chain of all faces in the target format; the next value is the
		// same chain in the source format. Both use the target's dimensions, because this path
		// converts texels and does not scale.
		const int64_t nTotal = GetImageMemorySize64( target.m_nWidth, target.m_nHeight, nDepth, nMips, nTarget ) * nFaces;
		const int64_t nSourceTotal = GetImageMemorySize64( target.m_nWidth, target.m_nHeight, nDepth, nMips, nFrom ) * nFaces;
		// The record stores its size in 32 signed bits, so 0x7FFFFFFF is the largest total it can
		// carry. A source shorter than its chain is refused before the loop reads from it.
		if ( nTotal <= 0 || nTotal > 0x7FFFFFFF || nSourceTotal > nSize )
		{
			Log_Error( LOG_RENDERSYSTEM, "UploadTextureLevel: %d bytes of %s do not make the %dx%d texture; nothing uploaded.\n", nSize,
				GetImageFormatDesc( nFrom )->m_pName, target.m_nWidth, target.m_nHeight );
			return false;
		}
		auto *pConverted = static_cast<uint8_t *>( m_pDeviceGL ? m_pDeviceGL->AllocPerFrameMemory( uint32_t( nTotal ) ) : nullptr );
		if ( !pConverted )
			return false;
		// Chains are stored smallest level first: level 0 sits at the end of both buffers.
		const uint8_t *pFromEnd = static_cast<const uint8_t *>( pData ) + nSourceTotal;
		// Both pointers start one past the end and step back before each conversion. With 4 bytes
		// a texel, a 4x4 image of 3 levels takes 64 + 16 + 4 = 84 bytes: level 0 starts at byte
		// 20, level 1 at 4 and level 2 at 0.
		uint8_t *pToEnd = pConverted + nTotal;
		for ( int i = 0; i < nMips; ++i )
		{
			// Each level halves the size but stops at 1, so a 16x2 image has levels 16x2, 8x1, 4x1
			// and so on.
			const int w = std::max( target.m_nWidth >> i, 1 ), h = std::max( target.m_nHeight >> i, 1 ), d = std::max( nDepth >> i, 1 );
			const int64_t nFromLevel = GetImageMemorySize64( w, h, d, 1, nFrom ) * nFaces;
			const int64_t nToLevel = GetImageMemorySize64( w, h, d, 1, nTarget ) * nFaces;
			pFromEnd -= nFromLevel;
			pToEnd -= nToLevel;
			// Slices and faces lie one after another, so the level is converted as a single image
			// of height h * d * nFaces.
			ConvertImageBetweenFormats( pFromEnd, nFrom, pToEnd, nTarget, w, h * d * nFaces );
		}
		rec.m_pData = pConverted;
		rec.m_nDataOwner = RENDER_TEXTURE_DATA_PER_FRAME;
		rec.m_nDataSize = int32_t( nTotal );
		// The record now points at the converted copy, so the render thread will never see the
		// streamed buffer. It has to go back to the file system here.
		if ( nSource == RENDER_UPLOAD_STREAMED_DATA && g_pAsyncFileSystem )
			g_pAsyncFileSystem->ReleaseBuffer( const_cast<void *>( pData ) );
	}
	// A refused record never reaches the render thread, which would otherwise give the per-frame
	// copy back.
	if ( !Write( rec ) && rec.m_nDataOwner == RENDER_TEXTURE_DATA_PER_FRAME && m_pDeviceGL )
		m_pDeviceGL->FreePerFrameMemory( const_cast<void *>( rec.m_pData ) );
	return true;
}

void CRenderContextGL::RecordCopyTextureLevels( CGLMTex *pDest, CGLMTex *pSource, uint32_t nWidth, uint32_t nHeight, int32_t nLevels,
	uint32_t nLevelsDropped )
{
	RenderCmdUploadTextureData_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_UPLOAD_TEXTURE_DATA );
	rec.m_pSource = pSource;
	rec.m_pDest = pDest;
	rec.m_nWidth = nWidth;
	rec.m_nHeight = nHeight;
	rec.m_nLevelCount = nLevels;
	// The dropped count is used directly as the first source level: with 2 levels dropped, the
	// record starts at level 2 of the source.
	rec.m_nFirstSourceLevel = nLevelsDropped;
	Write( rec );
}

// Records a write of one region, one level or a whole chain. Data without a callback is copied
// before this returns. With a callback and equal formats the caller's pointer travels in the
// record, so that memory must stay valid until the callback runs. If formats differ, the callback
// runs here, once the converted copy exists.
void CRenderContextGL::UpdateTextureRegion( HRenderTexture hTexture, const TextureSpecification_t *pSourceSpec, const void *pData, uint32_t nSize,
	uint32_t nArgument, uint32_t nMip, const uint32_t *pRegion, uint32_t nUploadArgument, const RenderTextureUpdateCallback_t *pCallback )
{
	(void)nArgument;
	// Held until the method returns, so the specification and the object below come from the same
	// state of the table. A callback run by giveBack also runs under this lock.
	CTextureTableScope lock;
	const TextureSpecification_t t = SpecOfHandle( hTexture );
	// Without a source specification the data is taken to have the texture's own format and size,
	// and no conversion follows.
	const TextureSpecification_t s = pSourceSpec ? *pSourceSpec : t;
	CGLMTex *pObject = BoundObject( hTexture );
	if ( !pData )
		return;
	const bool bCallback = pCallback && !pCallback->IsEmpty();
	auto giveBack = [&]() {
		if ( !bCallback )
			return;
		// The caller learns that its data is free again, as the render thread would tell it.
		void *pThis = reinterpret_cast<void *>( uintptr_t( pCallback->m_pObject + pCallback->m_nObjectAdjustment ) );
		typedef void ( *Completion_t )( void *pThis, const void *pData );
		Completion_t pfn;
		// The member function pointer is called by hand, in the Itanium C++ layout. An odd value
		// means a virtual function, and the value less 1 is a byte offset into the object's
		// virtual table: 17 reads the entry at offset 16, the third with 8-byte pointers.
		if ( pCallback->m_pMemberFunction & 1 )
		{
			const uint8_t *pTable = *static_cast<const uint8_t *const *>( pThis );
			memcpy( &pfn, pTable + ( pCallback->m_pMemberFunction - 1 ), sizeof( pfn ) );
		}
		else
		{
			// An even value is the address of a non-virtual function, called with the adjusted
			// object as its first argument.
			pfn = reinterpret_cast<Completion_t>( uintptr_t( pCallback->m_pMemberFunction ) );
		}
		pfn( pThis, pData );
	};
	// A mip of 0xFFFFFFFF stands for all levels. Without region or callback this is a plain full
	// upload, so the shared path does the copy or conversion.
	if ( nMip == 0xFFFFFFFF && !pRegion && !bCallback )
	{
		UploadTextureLevel( pObject, t, s, pData, int32_t( nSize ), RENDER_UPLOAD_COPY_DATA, 0 );
		return;
	}
	uint32_t nWidth = s.m_nWidth, nHeight = s.m_nHeight, nDepth = std::max<uint32_t>( s.m_nDepth, 1 );
	if ( pRegion )
	{
		// A region is six words: x, y, z, then width, height and depth. It replaces the size taken
		// from the source specification.
		nWidth = pRegion[3];
		nHeight = pRegion[4];
		nDepth = pRegion[5];
	}
	const uint32_t nLevels = nMip == 0xFFFFFFFF ? std::max<uint32_t>( s.m_nNumMipLevels, 1 ) : 1;
	// A region the texture does not hold would be written outside it on the render thread.
	const uint32_t nTexDepth = ( t.m_nFlags & ( TSPEC_VOLUME_TEXTURE | TSPEC_TEXTURE_ARRAY ) ) ? std::max<uint32_t>( t.m_nDepth, 1 )
		: ( t.m_nFlags & TSPEC_CUBE_TEXTURE ) ? 6 : 1;
	// An update of all levels is checked against level 0, the largest one.
	const uint32_t nLevel = nMip == 0xFFFFFFFF ? 0 : nMip;
	// A 32-bit shift by 32 or more is undefined, hence the cap at 31. The level's size stays at
	// least 1: a width of 256 is 32 at level 3, and a width of 5 is 1 there.
	const uint32_t nLevelWidth = std::max<uint32_t>( uint32_t( t.m_nWidth ) >> std::min<uint32_t>( nLevel, 31 ), 1 );
	const uint32_t nLevelHeight = std::max<uint32_t>( uint32_t( t.m_nHeight ) >> std::min<uint32_t>( nLevel, 31 ), 1 );
	const uint32_t x = pRegion ? pRegion[0] : 0, y = pRegion ? pRegion[1] : 0, z = pRegion ? pRegion[2] : 0;
	if ( !pObject )
	{
		// The render thread writes into the object it is given: without one there is nowhere to write.
		Log_Warning( LOG_RENDERSYSTEM, "UpdateTextureRegion: the texture has no GL object; nothing is recorded.\n" );
		giveBack();
		return;
	}
	// The sums are made in 64 bits so that they cannot wrap: in 32 bits, x = 0xFFFFFFFF with width
	// 2 would come to 1 and pass. For a plain cube z is the face, 0 to 5, and the region counts as
	// one face whatever its depth.
	if ( ( nMip != 0xFFFFFFFF && nMip >= std::max<uint32_t>( t.m_nNumMipLevels, 1 ) ) || nWidth == 0 || nHeight == 0 || nDepth == 0 ||
		uint64_t( x ) + nWidth > nLevelWidth || uint64_t( y ) + nHeight > nLevelHeight ||
		uint64_t( z ) + ( ( t.m_nFlags & TSPEC_CUBE_TEXTURE ) && !( t.m_nFlags & TSPEC_TEXTURE_ARRAY ) ? 1 : nDepth ) > nTexDepth )
	{
		Log_Warning( LOG_RENDERSYSTEM,
			"UpdateTextureRegion: the region %u,%u,%u of %ux%ux%u (mip %d) lies outside the %dx%d texture; nothing is recorded.\n", x, y, z, nWidth,
			nHeight, nDepth, int( nMip ), t.m_nWidth, t.m_nHeight );
		giveBack();
		return;
	}
	RenderCmdUpdateTexture_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_UPDATE_TEXTURE );
	rec.m_pTexture = pObject;
	CopySpec( rec.m_Specification, t );
	rec.m_nMip = nMip;
	rec.m_nX = x;
	rec.m_nY = y;
	rec.m_nZ = z;
	rec.m_nWidth = nWidth;
	rec.m_nHeight = nHeight;
	rec.m_nDepth = nDepth;
	rec.m_nUploadArgument = nUploadArgument;
	// Remembers whether the record's data is a per-frame copy made here, the one kind that this
	// method frees when the record is refused.
	bool bPerFrame = false;
	if ( s.m_nImageFormat == t.m_nImageFormat )
	{
		if ( bCallback )
		{
			// No copy is made: the record takes the caller's pointer together with the callback
			// that will say when it is free.
			rec.m_pData = pData;
			rec.m_nDataSize = int32_t( nSize );
			rec.m_Callback = { pCallback->m_pObject, pCallback->m_pMemberFunction, pCallback->m_nObjectAdjustment };
		}
		else
		{
			void *pCopy = m_pDeviceGL ? m_pDeviceGL->AllocPerFrameMemory( nSize ) : nullptr;
			if ( !pCopy )
				return;
			memcpy( pCopy, pData, nSize );
			rec.m_pData = pCopy;
			rec.m_nDataSize = int32_t( nSize );
			bPerFrame = true;
		}
	}
	else
	{
		const ImageFormat nTarget = ImageFormat( t.m_nImageFormat ), nFrom = ImageFormat( s.m_nImageFormat );
		const int64_t nTotal = GetImageMemorySize64( int( nWidth ), int( nHeight ), int( nDepth ), int( nLevels ), nTarget );
		const int64_t nSourceTotal = GetImageMemorySize64( int( nWidth ), int( nHeight ), int( nDepth ), int( nLevels ), nFrom );
		// Memory is asked for only when the converted size fits the record's signed 32 bits and
		// the source holds enough bytes. A failed test and a failed allocation both give null and
		// share the warning below.
		auto *pConverted = nTotal > 0 && nTotal <= 0x7FFFFFFF && nSourceTotal <= int64_t( nSize ) && m_pDeviceGL
			? static_cast<uint8_t *>( m_pDeviceGL->AllocPerFrameMemory( uint32_t( nTotal ) ) )
			: nullptr;
		if ( !pConverted )
		{
			Log_Warning( LOG_RENDERSYSTEM, "UpdateTextureRegion: %u bytes of %s do not make the %ux%ux%u region; nothing is recorded.\n", nSize,
				GetImageFormatDesc( nFrom )->m_pName, nWidth, nHeight, nDepth );
			giveBack();
			return;
		}
		for ( uint32_t i = 0; i < nLevels; ++i )
		{
			const int w = int( std::max<uint32_t>( nWidth >> i, 1 ) ), h = int( std::max<uint32_t>( nHeight >> i, 1 ) ),
					  d = int( std::max<uint32_t>( nDepth >> i, 1 ) );
			// One level starts at offset 0. For a chain the offset is looked up for each format
			// separately, since a level's bytes differ between formats.
			const int nFromOffset = nLevels > 1 ? GetMipByteOffset( int( nWidth ), int( nHeight ), int( nDepth ), int( nLevels ), nFrom, int( i ), 1 ) : 0;
			const int nToOffset = nLevels > 1 ? GetMipByteOffset( int( nWidth ), int( nHeight ), int( nDepth ), int( nLevels ), nTarget, int( i ), 1 ) : 0;
			ConvertImageBetweenFormats( static_cast<const uint8_t *>( pData ) + nFromOffset, nFrom, pConverted + nToOffset, nTarget, w, h * d );
		}
		// The source has been read completely, so the caller can have it back now. The record
		// carries no callback, which keeps it from being told twice.
		giveBack();
		rec.m_pData = pConverted;
		rec.m_nDataSize = int32_t( nTotal );
		bPerFrame = true;
	}
	if ( !Write( rec ) && bPerFrame && m_pDeviceGL )
		m_pDeviceGL->FreePerFrameMemory( const_cast<void *>( rec.m_pData ) );
}

void CRenderContextGL::LockDynamicTexture( HRenderTexture, void **ppBits )
{
	Log_Warning( LOG_RENDERSYSTEM, "LockDynamicTexture not currently implemented in kanvadx9\n" );
	if ( ppBits )
		*ppBits = nullptr;
}

// ---- Copies, read-back, mipmaps ----

void CRenderContextGL::CopyTextureRect( HRenderTexture hTexture, ITextureRectCallback *pCallback, uint8_t bRelease, const uint32_t *pRect )
{
	const TextureSpecification_t spec = SpecOfHandle( hTexture );
	RenderCmdCopyTextureRect_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_COPY_TEXTURE_RECT );
	rec.m_bReleaseCallback = bRelease;
	rec.m_pSource = BoundObject( hTexture );
	// Without a rectangle the whole texture is read. A given one is x, y, width, height.
	rec.m_RectA = { 0, 0, spec.m_nWidth, spec.m_nHeight };
	if ( pRect )
		rec.m_RectA = { int32_t( pRect[0] ), int32_t( pRect[1] ), int32_t( pRect[2] ), int32_t( pRect[3] ) };
	rec.m_RectB = rec.m_RectA;
	// The texture's own format is asked for, so the callback's data needs no format change.
	rec.m_nDestImageFormat = uint32_t( spec.m_nImageFormat );
	rec.m_pCallback = pCallback;
	Write( rec );
}

void CRenderContextGL::GenerateMipMaps( HRenderTexture hTexture )
{
	RenderCmdTexture_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_GENERATE_MIPMAPS );
	rec.m_pObject = BoundObject( hTexture );
	Write( rec );
}

void CRenderContextGL::CopyTexture( HRenderTexture hSource, HRenderTexture hDest, const uint32_t *pRect, uint32_t nDestX, uint32_t nDestY,
	uint32_t nArg0, uint32_t nArg1, uint32_t nArg2, uint32_t nArg3 )
{
	if ( !hSource || !hDest )
		return;
	TextureSpecification_t source{};
	// No fallback texture is used here, unlike in Resolve: without a valid source, or without an
	// object on either side, nothing is recorded.
	CGLMTex *pSource = TextureSpecs( hSource, &source, nullptr ) ? BoundObject( hSource ) : nullptr;
	if ( !pSource )
		return;
	// The record will own one reference to each object. Until it is written, every early return
	// has to give back what was taken.
	pSource->AddRef();
	CGLMTex *pDest = BoundObject( hDest );
	if ( !pDest )
	{
		pSource->Release();
		return;
	}
	pDest->AddRef();
	RenderCmdResolve_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_RESOLVE );
	rec.m_bDepthSource = ( GetImageFormatDesc( ImageFormat( source.m_nImageFormat ) )->m_nFlags & IMAGE_FORMAT_FLAG_DEPTH ) ? 1 : 0;
	rec.m_pSource = pSource;
	rec.m_pDest = pDest;
	// Without a rectangle, a destination offset makes the source rectangle the full texture. With
	// no offset either, both rectangles stay all zero from the record's initialisation.
	if ( pRect )
		rec.m_SourceRect = { int32_t( pRect[0] ), int32_t( pRect[1] ), int32_t( pRect[2] ), int32_t( pRect[3] ) };
	else if ( nDestX || nDestY )
		rec.m_SourceRect = { 0, 0, source.m_nWidth, source.m_nHeight };
	rec.m_DestRect = { int32_t( nDestX ), int32_t( nDestY ), rec.m_SourceRect.width, rec.m_SourceRect.height };
	rec.m_nSourceLevel = nArg0;
	rec.m_nSourceLayer = nArg1;
	rec.m_nDestLevel = nArg2;
	rec.m_nDestLayer = nArg3;
	// Once written, the references travel with the record. When it is refused, they are released
	// here.
	if ( !Write( rec ) )
	{
		pSource->Release();
		pDest->Release();
	}
}

// ---- Resolves ----

void CRenderContextGL::Resolve( CGLMTex *pSource, bool bDepth, bool bNoArrays, const int32_t *pRect, uint32_t nDestX, uint32_t nDestY,
	HRenderTexture hDest )
{
	// Shared by the depth and colour resolves. An unbound source is silently ignored, and checks
	// that fail later give back the destination's reference before returning.
	if ( !pSource || !hDest )
		return;
	TextureSpecification_t full{};
	const bool bValid = TextureSpecs( hDest, nullptr, &full );
	// Cubes and volumes are refused as destinations for both callers, arrays only for the depth
	// resolve. A refused or invalid destination is replaced by the 2D fallback, kind 1, rather
	// than dropping the resolve at once.
	const uint32_t nRefused = TSPEC_CUBE_TEXTURE | TSPEC_VOLUME_TEXTURE | ( bNoArrays ? TSPEC_TEXTURE_ARRAY : 0 );
	CGLMTex *pDest = bValid && !( full.m_nFlags & nRefused ) ? BoundObject( hDest ) : FallbackObject( 1 );
	if ( !pDest )
		return;
	pDest->AddRef();
	// A resolve without a rectangle covers the whole source, so both sizes must match. With one,
	// only the source side is checked, further down.
	if ( !pRect && ( TexWidth( pSource ) != TexWidth( pDest ) || TexHeight( pSource ) != TexHeight( pDest ) ) )
	{
		Log_Warning( LOG_RENDERSYSTEM, "CRenderContextGL:: Tried to resolve 2 textures of differing sizes!\n" );
		pDest->Release();
		return;
	}
	// A sample count of 0 means not multisampled. Such a source can go only to a destination that
	// also has 0 samples.
	if ( TexSamples( pSource ) == 0 && TexSamples( pDest ) != 0 )
	{
		Log_Warning( LOG_RENDERSYSTEM, "CRenderContextGL:: Cannot resolve from a non-MSAA buffer to an MSAA buffer!\n" );
		pDest->Release();
		return;
	}
	pSource->AddRef();
	RenderCmdRect_t rect = { 0, 0, TexWidth( pSource ), TexHeight( pSource ) };
	if ( pRect )
	{
		rect = { pRect[0], pRect[1], pRect[2], pRect[3] };
		// The sum is made in 64 bits, since a large x plus a width could overflow int32_t and slip
		// past the comparison.
		if ( rect.x < 0 || rect.y < 0 || int64_t( rect.x ) + rect.width > TexWidth( pSource ) ||
			int64_t( rect.y ) + rect.height > TexHeight( pSource ) )
		{
			Log_Warning( LOG_RENDERSYSTEM, "CRenderContextGL:: Tryign to resolve from a rect that is outside of the src rendertarget\n" );
			pSource->Release();
			pDest->Release();
			return;
		}
	}
	RenderCmdResolve_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_RESOLVE );
	rec.m_bDepthSource = bDepth ? 1 : 0;
	rec.m_pSource = pSource;
	rec.m_pDest = pDest;
	rec.m_SourceRect = rect;
	rec.m_DestRect = { int32_t( nDestX ), int32_t( nDestY ), rect.width, rect.height };
	if ( !Write( rec ) )
	{
		pSource->Release();
		pDest->Release();
	}
}

void CRenderContextGL::ResolveRenderTarget( const int32_t *pRect, uint32_t nDestX, uint32_t nDestY, HRenderTexture hDest )
{
	Resolve( m_pBoundDepth, true, true, pRect, nDestX, nDestY, hDest );
}

void CRenderContextGL::ResolveRenderTargetRect( int32_t nIndex, const int32_t *pRect, uint32_t nDestX, uint32_t nDestY, HRenderTexture hDest )
{
	// There are four colour slots, 0 to 3. The test comes before m_pBoundColor is indexed.
	if ( nIndex < 0 || nIndex >= 4 )
	{
		Log_Warning( LOG_RENDERSYSTEM, "CRenderContextGL:: colour target %d does not exist; nothing resolved.\n", nIndex );
		return;
	}
	Resolve( m_pBoundColor[nIndex], false, false, pRect, nDestX, nDestY, hDest );
}

// ---- The rest ----

void CRenderContextGL::FillFallbackTextures()
{
	RenderCmdHeaderOnly_t rec{ RenderCommandHeader( RENDER_CMD_FILL_FALLBACK_TEXTURES ) };
	Write( rec );
}

void CRenderContextGL::SubmitVRTexture( HRenderTexture hTexture, uint32_t nEye, const float *pFirstCorner, const float *pSecondCorner )
{
	TextureSpecification_t full{};
	const bool bValid = TextureSpecs( hTexture, nullptr, &full );
	// Only a plain 2D texture is handed over. A cube, volume, array or invalid handle shows the 2D
	// fallback instead.
	CGLMTex *pTex = bValid && !( full.m_nFlags & ( TSPEC_CUBE_TEXTURE | TSPEC_VOLUME_TEXTURE | TSPEC_TEXTURE_ARRAY ) ) ? BoundObject( hTexture )
																													 : FallbackObject( 1 );
	if ( !pTex )
		return;
	pTex->AddRef();
	RenderCmdSubmitVRTexture_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_SUBMIT_VR_TEXTURE );
	rec.m_nEye = nEye;
	rec.m_pTexture = pTex;
	// A missing corner leaves its bounds at zero from the record's initialisation.
	if ( pFirstCorner )
		memcpy( rec.m_flBoundsMin, pFirstCorner, sizeof( rec.m_flBoundsMin ) );
	if ( pSecondCorner )
		memcpy( rec.m_flBoundsMax, pSecondCorner, sizeof( rec.m_flBoundsMax ) );
	if ( !Write( rec ) )
		pTex->Release();
}

void CRenderContextGL::BeginQuery( CRenderQueryBase *pQuery )
{
	if ( !CRenderResource::IsUsable( pQuery ) )
		return;
	// The query's state word says whether a begin is outstanding; it alone decides.
	RecordBegin( static_cast<CRenderQueryGL *>( pQuery ), this );
}

void CRenderContextGL::EndQuery( CRenderQueryBase *pQuery )
{
	if ( CRenderResource::IsUsable( pQuery ) )
		RecordEnd( static_cast<CRenderQueryGL *>( pQuery ), this );
}

void CRenderContextGL::FlushAndWaitForGpu()
{
	if ( !m_pDeviceGL )
		return;
	CRenderQueryBase *pQuery = m_pDeviceGL->CreateQuery( 0 );
	// The end is recorded before the block record, so the render thread issues the query before it
	// waits for it.
	EndQuery( pQuery );
	RenderCmdBlockForQuery_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_BLOCK_FOR_QUERY );
	rec.m_flTimeLimit = 0.5f;
	rec.m_pQuery = static_cast<CRenderQueryGL *>( pQuery );
	Write( rec );
	// The wait must cover this context's own records: they go with the flush's list.
	Flush();
	// The device only marks the query and queues it for release, so it is not deleted here while
	// the block record still points to it.
	if ( pQuery )
		m_pDeviceGL->DestroyQuery( pQuery );
}

void CRenderContextGL::WritePerfMarker( uint32_t nOpcode, uint32_t nColor, const char *pszName )
{
	if ( !PerfMarkers::IsEnabled() )
		return;
	RenderCmdPerfMarker_t rec{};
	rec.m_nHeader = RenderCommandHeader( RenderCommandOpcode_t( nOpcode ) );
	// The path is shortened to fit the record's fixed text field, and the last byte is then forced
	// to zero so the text ends inside the record.
	CopyShortenedMarkerPath( rec.m_szText, int( sizeof( rec.m_szText ) ), pszName ? pszName : "" );
	rec.m_szText[sizeof( rec.m_szText ) - 1] = 0;
	rec.m_nColor = nColor;
	Write( rec );
}

void CRenderContextGL::BeginPerfMarkerColor( uint32_t nColor, const char *pszName )
{
	WritePerfMarker( RENDER_CMD_BEGIN_PERF_MARKER, nColor, pszName );
}

void CRenderContextGL::SetPerfMarkerColor( uint32_t nColor, const char *pszName )
{
	WritePerfMarker( RENDER_CMD_SET_PERF_MARKER, nColor, pszName );
}

void CRenderContextGL::EndPerfMarker()
{
	// The same test as in WritePerfMarker: with markers off, neither the begin nor the end is
	// recorded.
	if ( !PerfMarkers::IsEnabled() )
		return;
	RenderCmdHeaderOnly_t rec{ RenderCommandHeader( RENDER_CMD_END_PERF_MARKER ) };
	Write( rec );
}

void CRenderContextGL::QueueRenderThreadCallback( IRenderThreadCallback *pCallback )
{
	RenderCmdCallback_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_RUN_CALLBACK );
	// Just the pointer goes into the record, so the callback object has to live until the render
	// thread has run it.
	rec.m_pObject = pCallback;
	Write( rec );
}

void CRenderContextGL::RecordPresent( SwapChainHandle_t hSwapChain, uint32_t nPresentId )
{
	if ( !m_pDeviceGL )
		return;
	RenderCmdPresent_t rec{};
	rec.m_nHeader = RenderCommandHeader( RENDER_CMD_PRESENT );
	rec.m_hSwapChain = uint64_t( uintptr_t( hSwapChain ) );
	rec.m_nPresentCountPlusOne = PresentCountPlusOne();
	rec.m_nPresentId = nPresentId;
	if ( CSwapChainBase *pSwapChain = m_pDeviceGL->GetSwapChain( hSwapChain ) )
	{
		RenderPresentSwapChainFields_t fields{};
		// The reader fills a small structure that starts zeroed, which keeps this code independent
		// of the GL swap chain's class.
		__atomic_load_n( &s_pfnPresentReader, __ATOMIC_ACQUIRE )( pSwapChain, &fields );
		rec.m_pSwapChain = fields.m_pGLSwapChain;
		rec.m_hWindow = fields.m_hWindow;
		memcpy( rec.m_Rect, fields.m_Rect, sizeof( rec.m_Rect ) );
		rec.m_bUseRect = fields.m_bSmallerThanTargets;
		rec.m_bSkipSwap = fields.m_bMinimized;
	}
	else
	{
		// An unknown handle still gets a present record, with the swap skipped, so that its
		// present count, id and frame event reach the render thread.
		rec.m_hSwapChain = 0;
		rec.m_bSkipSwap = 1;
	}
	rec.m_pEvent = m_pDeviceGL->SetRenderContextSubmitFrame();
	// A refused record can no longer hand the event to the render thread, so it is released here.
	if ( !Write( rec ) && rec.m_pEvent )
		rec.m_pEvent->Release();
	m_pDeviceGL->Reserved122();
}
