/*
 * Packs and unpacks a single block with a small LZ77 scheme. A block opens with a 32-bit word
 * holding the unpacked size, its top bit marking data stored unpacked; otherwise groups of up to
 * 16 items follow, each group led by a 16-bit flag word that tells literal bytes from back
 * references. CompressLzBlock falls back to the stored form when packing gains too little, and
 * DecompressLzBlock checks each read and write against its bounds and answers 0 on bad data.
 */
#include "kfx/kfx_lzblock.h"

#include <cstring>

namespace
{
constexpr uint32_t kStoredBit = 0x80000000u;
constexpr int kHashSize = 2048;
constexpr uint32_t kMaxDistance = 4096;
constexpr uint32_t kMaxMatch = 18;
constexpr uint32_t kMinMatch = 3;

void PutU16( uint8_t *p, uint32_t v )
{
	p[0] = uint8_t( v );
	p[1] = uint8_t( v >> 8 );
}

void PutU32( uint8_t *p, uint32_t v )
{
	for ( int i = 0; i < 4; ++i )
		p[i] = uint8_t( v >> ( 8 * i ) );
}

uint32_t GetU16( const uint8_t *p )
{
	return uint32_t( p[0] ) | uint32_t( p[1] ) << 8;
}

uint32_t GetU32( const uint8_t *p )
{
	return uint32_t( p[0] ) | uint32_t( p[1] ) << 8 | uint32_t( p[2] ) << 16 | uint32_t( p[3] ) << 24;
}

// Reads three bytes, the shortest match length, so at least kMinMatch bytes must remain at p.
uint32_t HashOf( const uint8_t *p )
{
	uint32_t h = uint32_t( p[0] ) | uint32_t( p[1] ) << 8 | uint32_t( p[2] ) << 16;
	h -= h << 6;
	h ^= h >> 17;
	h -= h << 9;
	h ^= h << 4;
	h -= h << 3;
	h ^= h << 10;
	h ^= h >> 15;
	return h & ( kHashSize - 1 );
}
} // namespace

int CompressLzBlock( const void *pInput, uint32_t nInputSize, void *pOutput, uint32_t nOutputCapacity )
{
	// Sizes have to leave bit 31 free for the stored flag, and the capacity must cover the worst
	// case, a stored copy behind its 4-byte word.
	if ( nInputSize > 0x7FFFFFFEu || uint64_t( nOutputCapacity ) < uint64_t( nInputSize ) + 4 )
		return 0;
	const auto *pIn = static_cast<const uint8_t *>( pInput );
	auto *pOut = static_cast<uint8_t *>( pOutput );
	PutU32( pOut, nInputSize );
	if ( nInputSize == 0 )
	{
		PutU32( pOut, kStoredBit );
		return 4;
	}

	int32_t table[kHashSize];
	for ( int32_t &t : table )
		t = -1;
	// The limit is signed: for inputs of 4 bytes or fewer it is already reached
	// after the first item, and the input is stored. It is also tested before each
	// item: the first item of an input of 10 bytes or fewer would be written past a
	// capacity of input size + 4, and after it the input is stored anyway, so the
	// output is the same.
	const int64_t nLimit = int64_t( nInputSize ) - 4;
	auto Store = [&]() {
		PutU32( pOut, nInputSize | kStoredBit );
		memcpy( pOut + 4, pIn, nInputSize );
		return int( nInputSize + 4 );
	};
	// The flag word's place is reserved before its items are written, as its bits are known only
	// afterwards; output therefore starts at 6.
	uint32_t nFlagPos = 4;
	uint32_t nOut = 6;
	uint32_t nFlags = 0;
	int nItemsLeft = 16;
	uint32_t p = 0;
	while ( p < nInputSize )
	{
		if ( int64_t( nOut ) >= nLimit )
			return Store();
		const uint32_t nMax = nInputSize - p < kMaxMatch ? nInputSize - p : kMaxMatch;
		uint32_t nLength = 0;
		uint32_t nDistance = 0;
		if ( nMax >= kMinMatch )
		{
			const uint32_t h = HashOf( pIn + p );
			const int32_t nCandidate = table[h];
			table[h] = int32_t( p );
			// The table keeps just the latest position per hash, and different bytes can share a
			// hash, so the bytes are compared below before a match counts.
			if ( nCandidate >= 0 && uint32_t( nCandidate ) < p && p - uint32_t( nCandidate ) <= kMaxDistance )
			{
				uint32_t n = 0;
				while ( n < nMax && pIn[uint32_t( nCandidate ) + n] == pIn[p + n] )
					++n;
				if ( n >= kMinMatch )
				{
					nLength = n;
					nDistance = p - uint32_t( nCandidate );
				}
			}
		}
		// Flags enter at bit 15 and move down, so after 16 items the first one sits in bit 0,
		// where the decoder looks first.
		nFlags >>= 1;
		if ( nLength )
		{
			nFlags |= 0x8000;
			// Distance 5 and length 7 give ( 4 << 4 ) | 4 = 0x44. The largest values, 4096 and 18,
			// give 0xFFFF and just fill the word.
			PutU16( pOut + nOut, ( ( nDistance - 1 ) << 4 ) | ( nLength - kMinMatch ) );
			nOut += 2;
			p += nLength;
		}
		else
		{
			pOut[nOut++] = pIn[p++];
		}
		if ( --nItemsLeft == 0 )
		{
			PutU16( pOut + nFlagPos, nFlags );
			nFlagPos = nOut;
			nOut += 2;
			nFlags = 0;
			nItemsLeft = 16;
		}
		if ( int64_t( nOut ) >= nLimit )
			return Store();
	}
	// The input ended on a full group, so the 2 bytes reserved for another flag word are dropped.
	if ( nItemsLeft == 16 )
		return int( nOut - 2 );
	// Moves a partial group down to bit 0: after 3 items 13 are left, and the first flag is at bit
	// 13.
	PutU16( pOut + nFlagPos, nFlags >> nItemsLeft );
	return int( nOut );
}

int DecompressLzBlock( const void *pBlock, uint32_t nBlockSize, void *pOutput, uint32_t nOutputCapacity )
{
	if ( nBlockSize < 4 )
		return 0;
	const auto *pIn = static_cast<const uint8_t *>( pBlock );
	auto *pOut = static_cast<uint8_t *>( pOutput );
	const uint32_t nWord = GetU32( pIn );
	const uint32_t nSize = nWord & ~kStoredBit;
	if ( nSize > nOutputCapacity )
		return 0;
	if ( nWord & kStoredBit )
	{
		if ( nBlockSize - 4 < nSize )
			return 0;
		if ( nSize )
			memcpy( pOut, pIn + 4, nSize );
		return int( nSize );
	}
	// A packed block needs its whole first flag word, and size 0 is refused because the loop
	// produces output before it tests for the end.
	if ( nBlockSize <= 5 || nSize == 0 )
		return 0;
	uint32_t nFlags = GetU16( pIn + 4 );
	uint32_t nPos = 6;
	uint32_t nProduced = 0;
	int nItemsLeft = 16;
	for ( ;; )
	{
		if ( nFlags & 1 )
		{
			if ( nBlockSize - nPos < 2 )
				return 0;
			const uint32_t w = GetU16( pIn + nPos );
			nPos += 2;
			const uint32_t nLength = ( w & 15 ) + kMinMatch;
			const uint32_t nDistance = ( w >> 4 ) + 1;
			// The distance may not reach before the output's start, nor the length past the
			// announced size.
			if ( nDistance > nProduced || nLength > nSize - nProduced )
				return 0;
			// Copies byte by byte because source and target may overlap: distance 1 repeats the
			// last byte, which memcpy could not do.
			for ( uint32_t i = 0; i < nLength; ++i, ++nProduced )
				pOut[nProduced] = pOut[nProduced - nDistance];
		}
		else
		{
			if ( nBlockSize - nPos < 1 )
				return 0;
			pOut[nProduced++] = pIn[nPos++];
		}
		// Tested before the next flag word is read, since the encoder writes none after a final
		// full group.
		if ( nProduced == nSize )
			return int( nSize );
		nFlags >>= 1;
		if ( --nItemsLeft == 0 )
		{
			if ( nBlockSize - nPos < 2 )
				return 0;
			nFlags = GetU16( pIn + nPos );
			nPos += 2;
			nItemsLeft = 16;
		}
	}
}
