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
// The object of a texture's slot when it is of nKind (255: any), else the fallback of the
// kind; pChunk null for a handle that names no texture.
CGLMTex *TextureObjectOfSlot( CTextureInfoChunkBase *pChunk, int nSlot, uint8_t nKind );
bool TextureSpecs( HRenderTexture h, TextureSpecification_t *pResident, TextureSpecification_t *pFull );

// The records written at every draw are stored into the chunk word by word from registers.
// Built as a structure on the stack and copied, a record is read back with loads wider
// than the stores that made its fields; such a load waits until those stores have left
// the store buffer, behind every store before them, the chunk's cache misses included.
inline void Put32( uint8_t *p, uint32_t n ) { __builtin_memcpy( p, &n, 4 ); }
inline void Put64( uint8_t *p, uint64_t n ) { __builtin_memcpy( p, &n, 8 ); }
inline void PutPointer( uint8_t *p, const void *pObject ) { Put64( p, uint64_t( uintptr_t( pObject ) ) ); }
// Two 32-bit fields as one word, the first at the lower address.
constexpr uint64_t Pair( uint32_t nLow, uint32_t nHigh ) { return uint64_t( nLow ) | uint64_t( nHigh ) << 32; }
constexpr uint32_t Halves( uint16_t nLow, uint16_t nHigh ) { return uint32_t( nLow ) | uint32_t( nHigh ) << 16; }
} // namespace rendercontextgl
