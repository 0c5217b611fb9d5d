// MD5 message digest (RFC 1321) and small helpers on 16-byte digests.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MD5_DIGEST_SIZE = 16;
constexpr int MD5_BLOCK_SIZE = 64;

struct MD5Context_t
{
	uint32_t state[4];
	uint32_t bits[2];                 // message length in bits, low word first
	uint8_t in[MD5_BLOCK_SIZE];       // the block being filled
};

void MD5Init( MD5Context_t *pContext );
void MD5Update( MD5Context_t *pContext, const void *pData, size_t nLength );
// Writes the digest, then wipes the whole context with zeros.
void MD5Final( uint8_t digest[MD5_DIGEST_SIZE], MD5Context_t *pContext );
// Mixes one 64-byte block into the four state words.
void MD5Transform( uint32_t state[4], const uint8_t block[MD5_BLOCK_SIZE] );

void MD5_ProcessSingleBuffer( const void *pData, size_t nLength, uint8_t digest[MD5_DIGEST_SIZE] );

// Lower-case hexadecimal text of nLength bytes, at most 63 characters. The text lives in
// one static buffer shared by every caller and is overwritten by the next call.
const char *MD5_Print( const uint8_t *pDigest, int nLength );

// The little-endian word at bytes 6 to 9 of the MD5 of the seed's four bytes.
uint32_t MD5_PseudoRandom( uint32_t nSeed );

bool MD5_Compare( const uint8_t a[MD5_DIGEST_SIZE], const uint8_t b[MD5_DIGEST_SIZE] );
void MD5_Clear( uint8_t digest[MD5_DIGEST_SIZE] );
bool MD5_IsZero( const uint8_t digest[MD5_DIGEST_SIZE] );
