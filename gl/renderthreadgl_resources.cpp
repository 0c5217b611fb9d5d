// Resource commands on the render thread: programs from shader files (with the vertex
// attribute comment), buffer and texture data, texel read-back, mip copies and
// generation, callbacks inside the GL context, and releases a frame later. A handler
// owns the data its record points to once it has run, unless the list is kept.
//
// Records are trusted as to their object pointers, but the sizes they carry are checked
// against the objects before anything is written: a record that does not fit its
// texture or buffer uploads nothing and gives its data back.
#include "gl/mobl/glentrypoints.h"

#include "gl/renderthreadgl.h"
#include "rendercore/texturemanagerbase.h"

#include <cstring>
#include <string_view>
#include "gl/mobl/glmbuffer.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmprogram.h"
#include "gl/mobl/glmtex.h"
#include "gl/rendercommandsgl.h"
#include "image/imageconvert.h"
#include "image/imageformat.h"
#include "kfx/kfx_shader_file.h"
#include "plin0/memalloc.h"
#include "plin1/ivr.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/rendersystemlog.h"
#include "resourcefile/iresourcesystem.h"

namespace
{
bool IsHexDigit( char c )
{
	return ( c >= '0' && c <= '9' ) || ( c >= 'a' && c <= 'f' ) || ( c >= 'A' && c <= 'F' );
}
uint8_t HexValue( char c )
{
	return uint8_t( c <= '9' ? c - '0' : ( c | 0x20 ) - 'a' + 10 );
}

// What a block-compressed or plain level of a texture upload is.
struct LevelPlan_t
{
	uint32_t m_nMip;
	uint32_t m_nFace;
	int32_t m_nX, m_nY, m_nZ;
	int32_t m_nWidth, m_nHeight, m_nDepth;   // the box; depth counts slices (or faces of a cube array)
	uint32_t m_nSize;                        // bytes of the box
	uint32_t m_nRows;                        // per slice (block rows for compressed formats)
	uint32_t m_nDataOffset;                  // from the data start
};
constexpr int MAX_UPLOAD_PLANS = 16 * 6;

// Whether the box lies inside the texture's slice for the mip and face, and starts on a
// block of a compressed format (the lock refuses anything else fatally).
bool BoxFitsTexture( const CGLMTex *pTex, const LevelPlan_t &plan, bool bBlocks )
{
	const GLMTexLayout *pLayout = pTex->m_pLayout;
	if ( plan.m_nMip >= pLayout->m_nMipCount || plan.m_nFace >= pLayout->m_nFaceCount )
		return false;
	const GLMTexLayoutSlice &slice = pLayout->m_pSlices[plan.m_nMip * pLayout->m_nFaceCount + plan.m_nFace];
	if ( plan.m_nX < 0 || plan.m_nY < 0 || plan.m_nZ < 0 || plan.m_nWidth < 1 || plan.m_nHeight < 1 || plan.m_nDepth < 1 )
		return false;
	if ( int64_t( plan.m_nX ) + plan.m_nWidth > slice.m_nXSize || int64_t( plan.m_nY ) + plan.m_nHeight > slice.m_nYSize ||
		 int64_t( plan.m_nZ ) + plan.m_nDepth > slice.m_nZSize )
		return false;
	return !bBlocks || ( plan.m_nX % 4 == 0 && plan.m_nY % 4 == 0 );
}

void CopyPlanIntoTexture( CGLMTex *pTex, const LevelPlan_t &plan, const uint8_t *pData )
{
	GLMTexLockParams lock;
	memset( &lock, 0, sizeof( lock ) );
	lock.m_pTex = pTex;
	lock.m_nFace = plan.m_nFace;
	lock.m_nMip = plan.m_nMip;
	lock.m_nXMin = plan.m_nX;
	lock.m_nXMax = plan.m_nX + plan.m_nWidth;
	lock.m_nYMin = plan.m_nY;
	lock.m_nYMax = plan.m_nY + plan.m_nHeight;
	lock.m_nZMin = plan.m_nZ;
	lock.m_nZMax = plan.m_nZ + plan.m_nDepth;
	uint8_t *pDest = nullptr;
	int nRowPitch = 0, nSlicePitch = 0;
	pTex->Lock( &lock, &pDest, &nRowPitch, &nSlicePitch );
	if ( pDest )
	{
		const uint32_t nRowBytes = plan.m_nSize / plan.m_nRows / uint32_t( plan.m_nDepth );
		K_CopyMemory3D( pDest, pData + plan.m_nDataOffset, nRowBytes, int( plan.m_nRows ), plan.m_nDepth, ptrdiff_t( nRowBytes ),
			ptrdiff_t( nRowBytes ) * plan.m_nRows, nRowPitch, nSlicePitch );
	}
	pTex->Unlock( &lock );
}

// The texture specification as the texture records carry it.
static_assert( sizeof( TextureSpecification_t ) == TEXTURE_SPECIFICATION_SIZE );
TextureSpecification_t ReadTextureSpec( const uint8_t *p )
{
	TextureSpecification_t spec;
	memcpy( &spec, p, sizeof( spec ) );
	return spec;
}

// Sizes of one level; false when the format or the size is not one the image library knows.
bool LevelSize( int nWidth, int nHeight, int nDepth, ImageFormat nFormat, uint32_t *pnSize, uint32_t *pnRows )
{
	int nRows = 0;
	const int64_t nSize = GetImageMemorySize64( nWidth, nHeight, nDepth, 1, nFormat, &nRows );
	if ( nSize <= 0 || nSize > 0x7FFFFFFF || nRows <= 0 )
		return false;
	*pnSize = uint32_t( nSize );
	*pnRows = uint32_t( nRows );
	return ( *pnSize % ( *pnRows * uint32_t( nDepth ) ) ) == 0;
}
} // namespace

// ---- The vertex attribute comment ----

RenderAttribMap_t ParseAttribMapComment( const char *pText, size_t nTextLength )
{
	RenderAttribMap_t map;
	memset( map.m_Codes, 0xBB, sizeof( map.m_Codes ) );
	map.m_nCount = 0;
	map.m_bFound = false;
	if ( !pText )
		return map;
	const std::string_view text( pText, nTextLength );
	static constexpr std::string_view kTag = "//ATTRIBMAP-";
	const size_t nAt = text.find( kTag );
	if ( nAt == std::string_view::npos )
		return map;
	map.m_bFound = true;
	size_t nPos = nAt + kTag.size();
	uint32_t nLast = 0;
	for ( int i = 0; i < 16; ++i, nPos += 3 )
	{
		if ( nPos + 2 > text.size() )
			break;   // the text ends inside the list
		const char a = text[nPos], b = text[nPos + 1];
		if ( a == 'x' && b == 'x' )
			break;
		if ( !IsHexDigit( a ) || !IsHexDigit( b ) )
		{
			Log_Warning( LOG_RENDERSYSTEM, "ParseAttribMapComment: entry %d of the //ATTRIBMAP comment is not two hexadecimal digits; the list ends there.\n", i );
			break;
		}
		map.m_Codes[i] = uint8_t( HexValue( a ) << 4 | HexValue( b ) );
		nLast = uint32_t( i );
	}
	map.m_nCount = nLast + 1;
	return map;
}

CGLMProgramSeparable *CRenderThreadGL::CompileShaderFile( uint32_t nKind, CKfxShaderFile *pFile )
{
	const char *pText = pFile ? reinterpret_cast<const char *>( pFile->GetData() ) : nullptr;
	const size_t nLength = pFile && pFile->GetSize() > 0 ? size_t( pFile->GetSize() ) : 0;
	CGLMProgramSeparable *pProgram = nullptr;
	if ( m_pGLMContext && pText )
		pProgram = m_pGLMContext->NewProgram( nKind, pText, "n/a" );
	if ( pProgram && nKind == kGLMVertexProgram )
	{
		memset( pProgram->m_AttribMap, 0xBB, sizeof( pProgram->m_AttribMap ) );
		const RenderAttribMap_t map = ParseAttribMapComment( pText, nLength );
		if ( !map.m_bFound )
		{
			Log_Warning( LOG_RENDERSYSTEM, "CRenderThreadGL::OnCreateVertexShader: Vertex shader missing //ATTRIBMAP metadata comment.\n" );
		}
		else
		{
			memcpy( pProgram->m_AttribMap, map.m_Codes, sizeof( map.m_Codes ) );
			pProgram->m_nNumAttribs = map.m_nCount;
		}
	}
	delete pFile;
	return pProgram;
}

void CRenderThreadGL::DeleteProgram( CGLMProgramSeparable *pProgram, bool bVertex )
{
	GLMContext *pCtx = m_pGLMContext;
	if ( !pCtx )
		return;
	if ( bVertex )
		pCtx->InvalidateVertexAttribCache();
	pCtx->UnbindAllPrograms();
	// The context's next draw puts its vertex and pixel programs back into the emptied
	// pipeline, but not the other stages': those are empty now, in the context and in the
	// cache. A stage that holds the program goes back to its empty state too, so that the
	// cache never answers a program that is gone for a later one at its address, and the
	// pixel stage keeps agreeing with the context (null stands for the null program).
	for ( int nStage = 0; nStage < RENDER_STAGE_COUNT; ++nStage )
	{
		const bool bRestored = nStage == RENDER_STAGE_PIXEL || nStage == RENDER_STAGE_VERTEX;
		if ( bRestored && pCtx->m_pBoundPrograms[nStage] != pProgram )
			continue;
		pCtx->m_pBoundPrograms[nStage] = nStage == RENDER_STAGE_PIXEL ? pCtx->m_pBuiltinPrograms[kGLMNullFragmentProgram] : nullptr;
		m_Bound.m_pPrograms[nStage] = nullptr;
	}
	if ( pProgram )
		pCtx->DelProgram( pProgram );
}

// ---- Buffers ----

void CRenderThreadGL::OnUpdateBufferObject( const uint8_t *pRecord, uint8_t bKeep )
{
	RenderCmdUpdateBufferObject_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	if ( ( r.m_nBufferKind == 0 || r.m_nBufferKind == 1 ) && r.m_pBuffer && r.m_nSize )
	{
		if ( r.m_nByteOffset >= r.m_pBuffer->m_nSize || uint64_t( r.m_nByteOffset ) + r.m_nSize > r.m_pBuffer->m_nSize )
		{
			Log_Warning( LOG_RENDERSYSTEM, "OnUpdateBufferObject: %u bytes at %u do not fit a buffer of %u bytes; nothing written.\n",
				r.m_nSize, r.m_nByteOffset, r.m_pBuffer->m_nSize );
		}
		else
		{
			uint8_t *pDest = nullptr;
			r.m_pBuffer->Lock( GLMBufferLockParams{ r.m_nByteOffset, r.m_nSize, 0, 0 }, &pDest );
			if ( pDest )
				memcpy( pDest, r.m_pData, r.m_nSize );
			r.m_pBuffer->Unlock();
		}
	}
	if ( !bKeep )
		FreeRecordData( r.m_pData );
}

void CRenderThreadGL::FreeRecordData( const void *pData )
{
	if ( pData && GetDevice() )
		GetDevice()->FreePerFrameMemory( const_cast<void *>( pData ) );
}

// ---- Textures ----

void CRenderThreadGL::OnUpdateTexture( const uint8_t *pRecord, uint8_t bKeep )
{
	RenderCmdUpdateTexture_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	const TextureSpecification_t spec = ReadTextureSpec( r.m_Specification );
	const ImageFormatDesc *pInfo = GetImageFormatDesc( ImageFormat( spec.m_nImageFormat ) );
	const bool bBlocks = pInfo->IsBlockCompressed();
	CGLMTex *pTex = r.m_pTexture;

	// Plan every level first: a record whose levels do not fit its data or its texture
	// uploads nothing.
	LevelPlan_t plans[MAX_UPLOAD_PLANS];
	int nPlans = 0;
	bool bValid = pTex && r.m_pData && r.m_nDataSize > 0 && spec.m_nNumMipLevels > 0;
	if ( bValid && r.m_nMip != 0xFFFFFFFF && r.m_nMip >= uint32_t( spec.m_nNumMipLevels ) )
		bValid = false;
	int64_t nEnd = r.m_nDataSize;
	uint32_t x = r.m_nX, y = r.m_nY, z = r.m_nZ;
	int32_t nWidth = int32_t( r.m_nWidth ), nHeight = int32_t( r.m_nHeight ), nDepth = int32_t( r.m_nDepth );
	const bool bCube = spec.m_nFlags & TSPEC_CUBE_TEXTURE, bSlices = spec.m_nFlags & ( TSPEC_VOLUME_TEXTURE | TSPEC_TEXTURE_ARRAY );
	for ( int m = 0; bValid && m < spec.m_nNumMipLevels && m < 16; ++m )
	{
		if ( r.m_nMip != 0xFFFFFFFF && uint32_t( m ) != r.m_nMip )
			continue;
		LevelPlan_t &plan = plans[nPlans++];
		plan.m_nMip = uint32_t( m );
		plan.m_nX = int32_t( x );
		plan.m_nY = int32_t( y );
		plan.m_nWidth = nWidth;
		plan.m_nHeight = nHeight;
		plan.m_nFace = bCube && !bSlices ? z : 0;
		plan.m_nZ = bSlices ? int32_t( z ) : 0;
		plan.m_nDepth = bSlices ? nDepth : 1;
		if ( nWidth < 1 || nHeight < 1 || nDepth < 1 ||
			 !LevelSize( nWidth, nHeight, plan.m_nDepth, ImageFormat( spec.m_nImageFormat ), &plan.m_nSize, &plan.m_nRows ) || plan.m_nSize > nEnd ||
			 !BoxFitsTexture( pTex, plan, bBlocks ) )
		{
			bValid = false;
			break;
		}
		nEnd -= plan.m_nSize;
		plan.m_nDataOffset = uint32_t( nEnd );
		x >>= 1;
		y >>= 1;
		nWidth = nWidth > 1 ? nWidth >> 1 : 1;
		nHeight = nHeight > 1 ? nHeight >> 1 : 1;
		// An array's slices and a cube's face stay what they are on every level.
		if ( !( spec.m_nFlags & ( TSPEC_TEXTURE_ARRAY | TSPEC_CUBE_TEXTURE ) ) )
		{
			z >>= 1;
			nDepth = nDepth > 1 ? nDepth >> 1 : 1;
		}
		if ( bBlocks && ( nWidth < 4 || nHeight < 4 ) )
			break;   // levels below a 4 x 4 block are not uploaded
	}
	if ( bValid )
	{
		for ( int i = 0; i < nPlans; ++i )
			CopyPlanIntoTexture( pTex, plans[i], static_cast<const uint8_t *>( r.m_pData ) );
	}
	else
	{
		Log_Warning( LOG_RENDERSYSTEM, "OnUpdateTexture: the region (mip %d, %ux%ux%u at %u,%u,%u) does not fit its %d bytes of data or its texture; nothing uploaded.\n",
			int( r.m_nMip ), r.m_nWidth, r.m_nHeight, r.m_nDepth, r.m_nX, r.m_nY, r.m_nZ, r.m_nDataSize );
	}
	if ( bKeep )
		return;
	if ( !InvokeRecordCompletion( r.m_Callback, r.m_pData ) )
		FreeRecordData( r.m_pData );
}

bool InvokeRecordCompletion( const RenderCmdCompletionCallback_t &callback, const void *pData )
{
	if ( !callback.m_pObject && !callback.m_pMemberFunction )
		return false;
	// A member-function pointer: an odd function part names a virtual slot.
	void *pThis = reinterpret_cast<void *>( uintptr_t( callback.m_pObject + callback.m_nObjectAdjustment ) );
	typedef void ( *Completion_t )( void *pThis, const void *pData );
	Completion_t pfn;
	if ( callback.m_pMemberFunction & 1 )
	{
		const uint8_t *pTable = *static_cast<const uint8_t *const *>( pThis );
		memcpy( &pfn, pTable + ( callback.m_pMemberFunction - 1 ), sizeof( pfn ) );
	}
	else
	{
		pfn = reinterpret_cast<Completion_t>( uintptr_t( callback.m_pMemberFunction ) );
	}
	pfn( pThis, pData );
	return true;
}

void CRenderThreadGL::OnUploadTexture( const uint8_t *pRecord, uint8_t bKeep )
{
	RenderCmdUploadTextureLevel_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	const TextureSpecification_t spec = ReadTextureSpec( r.m_Specification );
	CGLMTex *pTex = r.m_pTexture;
	const bool bCube = spec.m_nFlags & TSPEC_CUBE_TEXTURE, bVolume = spec.m_nFlags & TSPEC_VOLUME_TEXTURE, bArray = spec.m_nFlags & TSPEC_TEXTURE_ARRAY;
	const int32_t nSlices = bArray ? spec.m_nDepth : 1;
	const int32_t nFaces = bCube ? 6 * nSlices : nSlices;
	const bool bBlocks = GetImageFormatDesc( ImageFormat( spec.m_nImageFormat ) )->IsBlockCompressed();

	LevelPlan_t plans[MAX_UPLOAD_PLANS];
	int nPlans = 0;
	bool bValid = pTex && r.m_pData && r.m_nDataSize > 0 && spec.m_nNumMipLevels > 0 && spec.m_nNumMipLevels <= 16 && nFaces >= 1;
	int64_t nEnd = r.m_nDataSize;
	int32_t nWidth = spec.m_nWidth, nHeight = spec.m_nHeight, nDepth = bVolume ? spec.m_nDepth : 1;
	for ( int m = 0; bValid && m < spec.m_nNumMipLevels; ++m )
	{
		uint32_t nSize = 0, nRows = 0;
		if ( !LevelSize( nWidth, nHeight, nDepth, ImageFormat( spec.m_nImageFormat ), &nSize, &nRows ) )
		{
			bValid = false;
			break;
		}
		auto add = [&]( uint32_t nFace, int32_t nBoxDepth, uint32_t nBytes ) {
			if ( nPlans >= MAX_UPLOAD_PLANS || nBytes > nEnd )
				return false;
			nEnd -= nBytes;
			LevelPlan_t &plan = plans[nPlans++];
			plan = LevelPlan_t{ uint32_t( m ), nFace, 0, 0, 0, nWidth, nHeight, nBoxDepth, nBytes, nRows, uint32_t( nEnd ) };
			return BoxFitsTexture( pTex, plan, bBlocks );
		};
		if ( bVolume )
			bValid = add( 0, nDepth, nSize );
		else if ( !bCube )
			// An array's slices follow each other within the level: all of them go up.
			bValid = add( 0, nSlices, uint32_t( uint64_t( nSize ) * uint32_t( nSlices ) ) ) && uint64_t( nSize ) * uint32_t( nSlices ) <= 0x7FFFFFFF;
		else if ( bArray )
			bValid = add( 0, nFaces, uint32_t( uint64_t( nSize ) * uint32_t( nFaces ) ) ) && uint64_t( nSize ) * uint32_t( nFaces ) <= 0x7FFFFFFF;
		else
		{
			for ( int f = nFaces - 1; bValid && f >= 0; --f )
				bValid = add( uint32_t( f ), 1, nSize );
		}
		nWidth = nWidth > 1 ? nWidth >> 1 : 1;
		nHeight = nHeight > 1 ? nHeight >> 1 : 1;
		nDepth = nDepth > 1 ? nDepth >> 1 : 1;
	}
	if ( bValid )
	{
		for ( int i = 0; i < nPlans; ++i )
			CopyPlanIntoTexture( pTex, plans[i], static_cast<const uint8_t *>( r.m_pData ) );
	}
	else
	{
		Log_Warning( LOG_RENDERSYSTEM, "OnUploadTexture: %d levels of %dx%dx%d (%d faces) do not fit their %d bytes of data or the texture; nothing uploaded.\n",
			spec.m_nNumMipLevels, spec.m_nWidth, spec.m_nHeight, spec.m_nDepth, nFaces, r.m_nDataSize );
	}
	if ( bKeep )
		return;
	if ( r.m_bFreeBackingCopy && pTex )
		pTex->FreeBackingCopy();
	switch ( r.m_nDataOwner )
	{
	case RENDER_TEXTURE_DATA_PER_FRAME:
		FreeRecordData( r.m_pData );
		break;
	case RENDER_TEXTURE_DATA_ASYNC_FILE_SYSTEM:
		if ( g_pAsyncFileSystem && r.m_pData )
			g_pAsyncFileSystem->ReleaseBuffer( const_cast<void *>( r.m_pData ) );
		break;
	default:
		break;   // the caller's: it stays theirs
	}
}

void CRenderThreadGL::OnCopyTextureLevels( const uint8_t *pRecord )
{
	RenderCmdUploadTextureData_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	CGLMTex *pSrc = r.m_pSource, *pDst = r.m_pDest;
	if ( !pSrc || !pDst || r.m_nLevelCount <= 0 )
		return;
	GLEntryPoints_t *pGL = GLMGL();
	int32_t nWidth = int32_t( r.m_nWidth ), nHeight = int32_t( r.m_nHeight );
	const ImageFormat nFormat = ImageFormat( pSrc->m_pLayout->m_Key.m_nTexFormat );
	for ( int i = 0; i < r.m_nLevelCount; ++i )
	{
		LevelPlan_t src{ r.m_nFirstSourceLevel + uint32_t( i ), 0, 0, 0, 0, nWidth, nHeight, 1, 0, 0, 0 };
		LevelPlan_t dst{ uint32_t( i ), 0, 0, 0, 0, nWidth, nHeight, 1, 0, 0, 0 };
		if ( !BoxFitsTexture( pSrc, src, false ) || !BoxFitsTexture( pDst, dst, false ) )
		{
			Log_Warning( LOG_RENDERSYSTEM, "OnCopyTextureLevels: level %d (%dx%d) is not in both textures; the copy stops there.\n", i,
				nWidth, nHeight );
			break;
		}
		if ( pGL->glCopyImageSubData && pGL->m_bHave_GL_ARB_copy_image )
		{
			pGL->glCopyImageSubData( pSrc->m_nTexName, pSrc->m_nTexGLTarget, GLint( src.m_nMip ), 0, 0, 0, pDst->m_nTexName,
				pDst->m_nTexGLTarget, GLint( i ), 0, 0, 0, nWidth, nHeight, 1 );
		}
		else
		{
			uint32_t nSize = 0, nRows = 0;
			if ( !LevelSize( nWidth, nHeight, 1, nFormat, &nSize, &nRows ) )
				break;
			GLMTexLockParams a, b;
			memset( &a, 0, sizeof( a ) );
			memset( &b, 0, sizeof( b ) );
			a.m_pTex = pSrc;
			a.m_nMip = src.m_nMip;
			a.m_nXMax = nWidth;
			a.m_nYMax = nHeight;
			a.m_nZMax = 1;
			a.m_bReadOnly = true;
			b = a;
			b.m_pTex = pDst;
			b.m_nMip = uint32_t( i );
			b.m_bReadOnly = false;
			uint8_t *pFrom = nullptr, *pTo = nullptr;
			int nFromPitch = 0, nToPitch = 0, nSlice = 0;
			pSrc->Lock( &a, &pFrom, &nFromPitch, &nSlice );
			pDst->Lock( &b, &pTo, &nToPitch, &nSlice );
			if ( pFrom && pTo )
				K_CopyMemory3D( pTo, pFrom, nSize / nRows, int( nRows ), 1, nFromPitch, 0, nToPitch, 0 );
			pDst->Unlock( &b );
			pSrc->Unlock( &a );
		}
		nWidth = nWidth > 1 ? nWidth >> 1 : 1;
		nHeight = nHeight > 1 ? nHeight >> 1 : 1;
	}
}

void CRenderThreadGL::OnCopyTextureRect( const uint8_t *pRecord )
{
	RenderCmdCopyTextureRect_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	CGLMTex *pTex = r.m_pSource;
	ITextureRectCallback *pCallback = static_cast<ITextureRectCallback *>( r.m_pCallback );
	const RenderCmdRect_t &rect = pCallback ? r.m_RectA : r.m_RectB;
	if ( pTex )
	{
		LevelPlan_t box{ 0, 0, rect.x, rect.y, 0, rect.width, rect.height, 1, 0, 0, 0 };
		const ImageFormat nFormat = ImageFormat( pTex->m_pLayout->m_Key.m_nTexFormat );
		if ( !BoxFitsTexture( pTex, box, GetImageFormatDesc( nFormat )->IsBlockCompressed() ) )
		{
			Log_Warning( LOG_RENDERSYSTEM, "OnCopyTextureRect: the rectangle %d,%d %dx%d is not inside the texture; nothing read.\n",
				rect.x, rect.y, rect.width, rect.height );
		}
		else
		{
			GLMTexLockParams lock;
			memset( &lock, 0, sizeof( lock ) );
			lock.m_pTex = pTex;
			lock.m_nXMin = rect.x;
			lock.m_nXMax = rect.x + rect.width;
			lock.m_nYMin = rect.y;
			lock.m_nYMax = rect.y + rect.height;
			lock.m_nZMax = 1;
			lock.m_bReadOnly = true;
			uint8_t *pTexels = nullptr;
			int nRowPitch = 0, nSlicePitch = 0;
			pTex->Lock( &lock, &pTexels, &nRowPitch, &nSlicePitch );
			if ( pTexels )
			{
				if ( pCallback )
					pCallback->OnTexels( pTexels, r.m_nDestImageFormat, rect.width, rect.height, nRowPitch );
				else if ( r.m_pDest )
					ConvertImageBetweenFormats( pTexels, nFormat, r.m_pDest, ImageFormat( int32_t( r.m_nDestImageFormat ) ), rect.width,
						rect.height, nRowPitch, int( r.m_nDestStride ) );
			}
			pTex->Unlock( &lock );
		}
	}
	if ( r.m_bReleaseCallback && pCallback )
		pCallback->Release();
}

void CRenderThreadGL::OnGenerateMipMaps( const uint8_t *pRecord )
{
	CGLMTex *pTex = reinterpret_cast<CGLMTex *>( uintptr_t( ReadRecordField<uint64_t>( pRecord + 8 ) ) );
	if ( !pTex )
	{
		Log_Warning( LOG_RENDERSYSTEM, "OnGenerateMipMaps on non-existing texture." );
		return;
	}
	pTex->GenerateMipmaps();
}

void CRenderThreadGL::OnSubmitVRTexture( const uint8_t *pRecord )
{
	RenderCmdSubmitVRTexture_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	if ( r.m_pTexture && m_pGLMContext && g_pVR && g_pVR->IsActive() && g_pVR->AcceptsEyeTextures() )
	{
		// A render target is drawn into its renderbuffer: the headset reads the texture
		// name, so the frame's picture is copied into the texture first.
		m_pGLMContext->ResolveTex( r.m_pTexture, true );
		GLMGL()->glFlush();
		g_pVR->SubmitEyeTexture( r.m_nEye, r.m_pTexture->m_nTexName, r.m_flBoundsMin, r.m_flBoundsMax );
	}
	// The writer took a reference for the record: it goes also when no headset took the
	// texture, or it would never be given back.
	if ( r.m_pTexture )
		r.m_pTexture->Release();
}

void CRenderThreadGL::OnRunCallback( const uint8_t *pRecord )
{
	IRenderThreadCallback *pCallback = reinterpret_cast<IRenderThreadCallback *>( uintptr_t( ReadRecordField<uint64_t>( pRecord + 8 ) ) );
	if ( pCallback )
		pCallback->Run();
	if ( m_pGLMContext )
		m_pGLMContext->ReapplyGLState();
}

CGLMTex *CRenderThreadGL::CopyToOffscreenSurface( CGLMTex *pTex, const int32_t *pSrcRect, const int32_t *pDestRect, int *pImageFormat )
{
	GLMContext *pCtx = m_pGLMContext;
	if ( !pCtx || !pTex )
		return nullptr;
	const GLMTexLayoutKey &key = pTex->m_pLayout->m_Key;
	const uint32_t nFilter = ( pSrcRect[2] - pSrcRect[0] == pDestRect[2] - pDestRect[0] && pSrcRect[3] - pSrcRect[1] == pDestRect[3] - pDestRect[1] ) ?
		GL_NEAREST : GL_LINEAR;
	CGLMTex *pTemp = pCtx->NewRenderTargetTex( key.m_nXSize, key.m_nYSize, key.m_nTexFormat, 0, false, "offscreen temporary" );
	if ( !pTemp )
		return nullptr;
	int32_t src[4] = { pSrcRect[0], pSrcRect[1], pSrcRect[2], pSrcRect[3] };
	const int32_t limits[4] = { 0, 0, key.m_nXSize, key.m_nYSize };
	for ( int i = 0; i < 4; ++i )
		src[i] = src[i] < 0 ? 0 : ( src[i] > limits[i | 2] ? limits[i | 2] : src[i] );
	pCtx->BlitTex( pTex, src, 0, 0, pTemp, src, 0, 0, nFilter );
	const GLMTexLayoutKey &tempKey = pTemp->m_pLayout->m_Key;
	CGLMTex *pOut = pCtx->NewRenderTargetTex( tempKey.m_nXSize, tempKey.m_nYSize, tempKey.m_nTexFormat, 0, false, "offscreen plain surface" );
	if ( pOut )
	{
		pCtx->BlitTex( pTemp, pDestRect, 0, 0, pOut, pDestRect, 0, 0, GL_NEAREST );
		if ( pImageFormat )
			*pImageFormat = tempKey.m_nTexFormat;
	}
	pTemp->Release();
	return pOut;
}

// ---- Deferred releases ----

void CRenderThreadGL::OnDeferRelease( const uint8_t *pRecord )
{
	RenderCmdDeferRelease_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	m_DeferredReleases.AddToTail( RenderDeferredRelease_t{ r.m_pRefCounted, r.m_pHeapBlock,
		GetCompletedFrameCount() + 1, r.m_nObjectKind } );
}

static void ReleaseDeferredEntry( const RenderDeferredRelease_t &entry )
{
	if ( entry.m_pObject )
	{
		if ( entry.m_nObjectKind == RENDER_DEFERRED_GLM_TEXTURE )
			static_cast<CGLMTex *>( entry.m_pObject )->Release();
		else
			static_cast<IRefCounted *>( entry.m_pObject )->Release();
	}
	if ( entry.m_pHeapBlock )
		g_pMemAlloc->Free( entry.m_pHeapBlock );
}

void CRenderThreadGL::ReleaseAllDeferredObjects()
{
	// Oldest first, as the frames would have let them go.
	for ( const RenderDeferredRelease_t &entry : m_DeferredReleases )
		ReleaseDeferredEntry( entry );
	m_DeferredReleases.Purge();
}

void CRenderThreadGL::ReleaseDeferredObjects()
{
	const uint32_t nCompleted = GetCompletedFrameCount();
	for ( int i = m_DeferredReleases.Count() - 1; i >= 0; --i )
	{
		RenderDeferredRelease_t entry = m_DeferredReleases[i];
		if ( entry.m_nReleaseFrame > nCompleted )
			continue;
		m_DeferredReleases.FastRemove( i );
		ReleaseDeferredEntry( entry );
	}
}
