// Decoders of images stored as 4x4 blocks (DXT1, DXT3, DXT5 and DXT5_NM, ATI1N, ATI2N) into
// uncompressed pixels. Each takes (source, destination, width, height): the source holds
// ceil(width / 4) x ceil(height / 4) blocks row after row with no gaps, and the destination
// receives width x height pixels in packed rows. Blocks at the right and bottom edges of
// sides that are not multiples of 4 are decoded whole and written as far as the image
// reaches. The format converter calls them; they keep no state between calls.
//
// Palette rules: a colour block whose first colour is not greater than its second has three
// colours, the fourth index giving a transparent cyan (red 0, green 255, blue 255, alpha 0);
// this holds for the colour blocks of DXT3 and DXT5 as well.
#pragma once

#include <cstdint>

void DecodeDXT1ToRGBA8888( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight );
// BGRA8888 and BGRX8888 (whose fourth byte takes the alpha as well).
void DecodeDXT1ToBGRA8888( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight );
void DecodeDXT1ToRGB888( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight );
void DecodeDXT1ToBGR888( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight );
void DecodeDXT1ToBGR565( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight );
// BGRA5551 and BGRX5551: bit 15 set for an alpha of 128 or more.
void DecodeDXT1ToBGRA5551( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight );
void DecodeDXT1ToBGRA4444( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight );

void DecodeDXT3ToBGRA8888( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight );

// DXT5 and DXT5_NM decode alike; the destinations without alpha read only the colour block.
void DecodeDXT5ToRGBA8888( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight );
void DecodeDXT5ToBGRA8888( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight );
void DecodeDXT5ToRGB888( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight );
void DecodeDXT5ToBGR888( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight );
void DecodeDXT5ToBGR565( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight );
void DecodeDXT5ToBGRA5551( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight );
void DecodeDXT5ToBGRA4444( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight );

// One channel (ATI1N: red) or two (ATI2N: red, then green from the second half of each
// 16-byte block); blue and alpha are 0.
void DecodeATIToBGRA8888( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight, bool bTwoChannels );
