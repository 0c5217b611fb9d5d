// A texture manager for the render-context tests: textures made on request with the
// specifications and the bound GL object a test gives them, and one fallback texture
// per kind that a test can fill the same way. Handles are resource bindings the test owns.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "rendercore/renderhandles.h"
#include "image/imageformat.h"
#include "rendercore/texturemanagerbase.h"

namespace rctxtest
{
class CFakeTexture final : public CTextureBase
{
};

class CFakeTextureManager final : public CTextureManagerBase
{
public:
	~CFakeTextureManager() override
	{
		for ( auto &e : m_Handles )
			delete e->m_pTexture;
	}

	// A texture with both specifications s and the bound object pObject (may be null);
	// answers its handle.
	HRenderTexture Make( const TextureSpecification_t &s, void *pObject )
	{
		auto entry = std::make_unique<Entry_t>();
		entry->m_pTexture = new CFakeTexture;
		TextureCreationInfo_t info;
		memset( static_cast<void *>( &info ), 0, offsetof( TextureCreationInfo_t, m_DataBlocks ) );
		info.m_nWidth = s.m_nWidth;
		info.m_nHeight = s.m_nHeight;
		info.m_nDepth = s.m_nDepth;
		info.m_nNumMipLevels = s.m_nNumMipLevels;
		info.m_nImageFormat = s.m_nImageFormat;
		info.m_nFlags = s.m_nFlags;
		EXPECT_TRUE( InitTextureRecord( entry->m_pTexture, info, 0, &entry->m_Binding ) );
		LockWrite();
		CTextureInfoChunkBase *c = Chunk( entry->m_pTexture->m_nHandle );
		const int nSlot = TextureHandleSlot( entry->m_pTexture->m_nHandle );
		c->m_ResidentSpec[nSlot] = s;
		c->m_FullSpec[nSlot] = s;
		c->m_pGLFallback[nSlot] = pObject;
		UnlockWrite();
		entry->m_Binding.m_pData = entry->m_pTexture;
		entry->m_Binding.m_nRefCount = 1;
		HRenderTexture h = reinterpret_cast<HRenderTexture>( &entry->m_Binding );
		m_Handles.push_back( std::move( entry ) );
		return h;
	}
	void SetFallback( int nKind, HRenderTexture h ) { m_pFallback[nKind] = TextureOfHandle( reinterpret_cast<const ResourceBindingBase_t *>( h ) ); }

	CTextureBase *CreateTexture( const TextureCreationInfo_t &, uint32_t, ResourceBindingBase_t * ) override { return nullptr; }
	int DestroyTexture( CTextureBase *, IResourceReleaseInfo * ) override { return 0; }
	void OnTextureLoadFailed( CTextureBase * ) override {}
	void DropTextureBits( CTextureBase * ) override {}
	ResourceBindingBase_t *FindOrCreateTexture( const char *, bool, const TextureCreationInfo_t & ) override { return nullptr; }
	bool PrepareTextureBits( DecodedTextureBits_t *, CTextureBase *, const TextureSpecification_t &, void *, uint32_t, bool ) override { return false; }
	void HookUpDecodedBits( CTextureBase *, DecodedTextureBits_t & ) override {}
	void ReleaseDecodedBits( DecodedTextureBits_t & ) override {}
	CTextureBase *FindTextureEntry( ResourceBindingBase_t *pHandle ) override { return TextureOfHandle( pHandle ); }
	CTextureBase *GetFallbackTexture( int nKind ) override { return nKind >= 0 && nKind < 6 ? m_pFallback[nKind] : nullptr; }

private:
	struct Entry_t
	{
		ResourceBindingBase_t m_Binding{};
		CFakeTexture *m_pTexture = nullptr;
	};
	std::vector<std::unique_ptr<Entry_t>> m_Handles;
	CTextureBase *m_pFallback[6] = {};
};

inline TextureSpecification_t Spec2D( int w, int h, ImageFormat nFormat, uint32_t nFlags = 0, int nMips = 1, int nDepth = 1 )
{
	TextureSpecification_t s{};
	s.m_nWidth = uint16_t( w );
	s.m_nHeight = uint16_t( h );
	s.m_nDepth = uint16_t( nDepth );
	s.m_nNumMipLevels = uint16_t( nMips );
	s.m_nImageFormat = int32_t( nFormat );
	s.m_nFlags = nFlags;
	return s;
}
} // namespace rctxtest
