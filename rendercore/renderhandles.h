// Handles that the render device hands out and takes back.
#pragma once

#include <cstdint>

// A swap chain: the address of its node in the device's swap-chain list.
typedef struct SwapChainHandle_t__ *SwapChainHandle_t;
#define SWAP_CHAIN_HANDLE_INVALID ( static_cast<SwapChainHandle_t>( nullptr ) )

// A render texture as the resource system holds it; null is the null texture handle.
typedef const struct HRenderTexture__ *HRenderTexture;
#define RENDER_TEXTURE_HANDLE_INVALID ( static_cast<HRenderTexture>( nullptr ) )

// A constant buffer: the address of its block (rendercore/constantbuffer.h).
struct ConstantBufferBlock_t;
typedef ConstantBufferBlock_t *ConstantBufferHandle_t;
