// What the render context's source files share: the texture table read as the context
// needs it (no lock: the table's per-texture words are read atomically).
#pragma once

#include <cstdint>
#include "rendercore/renderhandles.h"

class CGLMTex;
class CTextureInfoChunkBase;
struct ResourceBindingBase_t;
struct TextureSpecification_t;

namespace rendercontextgl
{
ResourceBindingBase_t *BindingOf( HRenderTexture h );
// The chunk and slot of a valid handle's texture; false for an invalid handle.
bool TextureSlot( HRenderTexture h, CTextureInfoChunkBase **ppChunk, int *pSlot );
CGLMTex *BoundObject( HRenderTexture h );
// Kind 1 2D, 2 array, 3 volume, 4 cube, 5 cube array.
uint8_t TextureKindOfFlags( uint32_t nFlags );
// The bound object of the texture manager's fallback texture of a kind, or null.
CGLMTex *FallbackObject( int nKind );
// The object a binding of kind nKind (255: any) shows.
CGLMTex *TextureObjectOfBinding( HRenderTexture h, uint8_t nKind );
bool TextureSpecs( HRenderTexture h, TextureSpecification_t *pResident, TextureSpecification_t *pFull );
} // namespace rendercontextgl
