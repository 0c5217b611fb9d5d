// CRC lookup tables, built at compile time.
#include "plin0/crctables.h"

#include <array>

namespace
{
// Each entry is the remainder of one byte value taken low bit first: eight right shifts, with the
// polynomial XORed in when the bit shifted out was 1. Index 128 reaches 1 after seven shifts, and
// the eighth leaves the polynomial itself.
template <class T, T kPoly>
constexpr std::array<T, 256> MakeReflectedTable()
{
	std::array<T, 256> table{};
	for ( unsigned i = 0; i < 256; ++i )
	{
		T crc = T( i );
		for ( int k = 0; k < 8; ++k )
			crc = ( crc & 1 ) ? ( crc >> 1 ) ^ kPoly : crc >> 1;
		table[i] = crc;
	}
	return table;
}
constexpr auto kCrc32 = MakeReflectedTable<uint32_t, 0xEDB88320u>();
constexpr auto kCrc64 = MakeReflectedTable<uint64_t, 0xC96C5795D7870F42ull>();   // ECMA-182, reflected
} // namespace

// A plain array cannot be initialised from a std::array, so the macros spell out the elements.
#define ROW8( t, i ) t[i], t[i + 1], t[i + 2], t[i + 3], t[i + 4], t[i + 5], t[i + 6], t[i + 7]
#define ROW64( t, i ) ROW8( t, i ), ROW8( t, i + 8 ), ROW8( t, i + 16 ), ROW8( t, i + 24 ), \
	ROW8( t, i + 32 ), ROW8( t, i + 40 ), ROW8( t, i + 48 ), ROW8( t, i + 56 )

extern "C" const uint32_t g_Plin1_CRC32Table[256] = { ROW64( kCrc32, 0 ), ROW64( kCrc32, 64 ), ROW64( kCrc32, 128 ), ROW64( kCrc32, 192 ) };
extern "C" const uint64_t g_Plin1_CRC64Table[256] = { ROW64( kCrc64, 0 ), ROW64( kCrc64, 64 ), ROW64( kCrc64, 128 ), ROW64( kCrc64, 192 ) };
