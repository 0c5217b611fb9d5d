// The LZMA buffer: a 17-byte header ("LZMA", u32 actual size, u32 LZMA size, the
// 5 LZMA property bytes; little-endian) followed by a raw LZMA stream with no size
// field and no end marker. Buffers written here carry lc 3, lp 0, pb 2 and a
// dictionary of 1 << exponent bytes.
//
// The decoders come in two forms. The plain forms trust the header: the caller
// guarantees that 17 + LZMA size bytes are present and that the output holds the
// actual size. The checked forms take the number of bytes present (and the output
// capacity) and fail instead of reading or writing past them; readers of files use
// those.
#pragma once

#include <cstdint>

#define LZMA_BUFFER_HEADER_SIZE 17
#define LZMA_BUFFER_MAGIC 0x414D5A4Cu   // "LZMA", little-endian

struct LzmaBufferHeader_t
{
	uint32_t m_nMagic;
	uint32_t m_nActualSize;
	uint32_t m_nLzmaSize;
	uint8_t m_Properties[5];
} __attribute__( ( packed ) );
static_assert( sizeof( LzmaBufferHeader_t ) == LZMA_BUFFER_HEADER_SIZE );

// A new C-heap buffer (release with FreeLzmaBuffer), or null with *pnResultSize 0:
// for an input below 18 bytes, a failed allocation, an encoder failure, or a result
// that is not strictly smaller than the input.
uint8_t *CompressLzmaBuffer( const void *pInput, uint32_t nInputSize, uint32_t *pnResultSize, int nDictionaryExponent );
// The same without the two acceptance rules (short input, no shrink): any input,
// empty included, gives a buffer unless the encoder or the allocation fails. For
// writers that must store every block in this form.
uint8_t *CompressLzmaBufferAnySize( const void *pInput, uint32_t nInputSize, uint32_t *pnResultSize, int nDictionaryExponent );
void FreeLzmaBuffer( void *pBuffer );

enum LzmaEncodeResult_t
{
	LZMA_ENCODE_OK = 0,
	LZMA_ENCODE_ERROR = 1,
	LZMA_ENCODE_OUTPUT_TOO_SMALL = 3,
};
// Writes the 5 property bytes, the input size as 8 bytes (least significant first)
// and the raw stream into the output; *pnWritten is what was written.
int LzmaEncodeToMemory( const void *pInput, uint64_t nInputSize, void *pOutput, uint64_t nOutputCapacity, uint64_t *pnWritten,
	uint32_t nDictionarySize );

bool IsLzmaBuffer( const void *pBuffer );
uint32_t GetLzmaBufferActualSize( const void *pBuffer );
// 1 with a new C-heap buffer of exactly the actual size, 0 with null and 0.
int UncompressLzmaBuffer( const void *pBuffer, uint8_t **ppData, uint32_t *pnSize );
typedef void ( *LzmaProgressFunc_t )();
// The actual size on success, 0 on failure. With a callback, it is called each time
// the bytes produced reach a multiple of 500,000 (a last byte that is not such a
// multiple calls nothing).
uint32_t UncompressLzmaBufferInto( const void *pBuffer, void *pOutput, LzmaProgressFunc_t pfnProgress = nullptr );

// Checked forms: nAvailable is the number of bytes present at pBuffer.
bool IsLzmaBuffer( const void *pBuffer, uint64_t nAvailable );   // also needs the whole stream present
uint32_t GetLzmaBufferActualSize( const void *pBuffer, uint64_t nAvailable );
int UncompressLzmaBuffer( const void *pBuffer, uint64_t nAvailable, uint8_t **ppData, uint32_t *pnSize );
uint32_t UncompressLzmaBufferInto( const void *pBuffer, uint64_t nAvailable, void *pOutput, uint64_t nOutputCapacity,
	LzmaProgressFunc_t pfnProgress = nullptr );

// Stateless; the members behave as the free functions of the same names.
class CLzmaBufferDecoder
{
public:
	static bool IsLzmaBuffer( const void *pBuffer ) { return ::IsLzmaBuffer( pBuffer ); }
	static uint32_t GetLzmaBufferActualSize( const void *pBuffer ) { return ::GetLzmaBufferActualSize( pBuffer ); }
	static uint32_t UncompressLzmaBufferInto( const void *pBuffer, void *pOutput, LzmaProgressFunc_t pfn = nullptr )
	{
		return ::UncompressLzmaBufferInto( pBuffer, pOutput, pfn );
	}
};
