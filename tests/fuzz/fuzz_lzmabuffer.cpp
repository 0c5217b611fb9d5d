// Fuzzes both LZMA buffer decoders through their checked forms: they read only the
// bytes present and write only the output given, and agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kfx/kfx_lzma_buffer.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	if ( nSize > 1 << 16 )
		return 0;
	std::vector<uint8_t> in( pData, pData + nSize );
	const uint32_t nActual = GetLzmaBufferActualSize( in.data(), in.size() );
	if ( nActual > ( 1u << 22 ) )
		return 0;   // a legal header can ask for 4 GiB; keep runs small
	std::vector<uint8_t> out( nActual );
	const uint32_t n = UncompressLzmaBufferInto( in.data(), in.size(), out.data(), out.size() );
	if ( n != 0 && n != nActual )
		abort();
	uint8_t *p = nullptr;
	uint32_t m = 0;
	const int r = UncompressLzmaBuffer( in.data(), in.size(), &p, &m );
	if ( ( r == 1 ) != ( n != 0 ) || ( r == 1 && ( m != n || memcmp( p, out.data(), n ) != 0 ) ) )
		abort();
	free( p );
	return 0;
}
