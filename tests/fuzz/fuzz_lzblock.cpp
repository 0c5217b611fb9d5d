// Fuzzes the LZ block decoder: it stays inside the block and the output and answers
// at most the capacity; a compressed form of the decoded bytes decodes back to them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kfx/kfx_lzblock.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	if ( nSize > 1 << 20 || nSize < 2 )
		return 0;
	const uint32_t nCapacity = uint32_t( pData[0] ) << 8 | pData[1];
	std::vector<uint8_t> out( nCapacity );
	std::vector<uint8_t> block( pData + 2, pData + nSize );   // exact size: overreads are caught
	const int n = DecompressLzBlock( block.data(), uint32_t( block.size() ), out.data(), nCapacity );
	if ( n < 0 || uint32_t( n ) > nCapacity )
		abort();
	if ( n > 0 )
	{
		std::vector<uint8_t> again( size_t( n ) + 4 );
		std::vector<uint8_t> back( static_cast<size_t>( n ) );
		const int m = CompressLzBlock( out.data(), uint32_t( n ), again.data(), uint32_t( again.size() ) );
		if ( m <= 0 || DecompressLzBlock( again.data(), uint32_t( m ), back.data(), uint32_t( n ) ) != n ||
			memcmp( back.data(), out.data(), size_t( n ) ) != 0 )
			abort();
	}
	return 0;
}
