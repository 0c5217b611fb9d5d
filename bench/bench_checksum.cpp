// Checksums and hashes against named references, same data and sizes for both sides:
//   CRC-32         vs zlib crc32 (64 B to 16 MB: the largest does not fit in cache)
//   MD5            vs OpenSSL's direct MD5_Init/Update/Final, and vs its EVP layer
//   MurmurHash2    vs xxHash's XXH32, a speed reference only: a different hash
// After the runs, one line per pair and size: "ratio <topic> ours/<reference> = x.xx"
// (time of ours divided by time of the reference; below 1 means ours is faster).
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <xxhash.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_ratio.h"
#include "plin1/checksum_crc.h"
#include "plin1/checksum_md5.h"
#include "plin1/murmurhash2.h"

namespace
{
const std::vector<uint8_t> &Data()
{
	static const std::vector<uint8_t> s_Data = [] {
		std::vector<uint8_t> v( 16 << 20 );
		std::mt19937 rng( 12345 );
		for ( auto &b : v )
			b = uint8_t( rng() );
		return v;
	}();
	return s_Data;
}

void CRC32Ours( benchmark::State &state, int n )
{
	const uint8_t *p = Data().data();
	for ( auto _ : state )
	{
		uint32_t crc;
		CRC32_Init( &crc );
		CRC32_ProcessBuffer( &crc, p, n );
		CRC32_Final( &crc );
		benchmark::DoNotOptimize( crc );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * n );
}

void CRC32Zlib( benchmark::State &state, int n )
{
	const uint8_t *p = Data().data();
	for ( auto _ : state )
	{
		uLong crc = crc32( 0L, p, uInt( n ) );
		benchmark::DoNotOptimize( crc );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * n );
}

void MD5Ours( benchmark::State &state, int n )
{
	const uint8_t *p = Data().data();
	uint8_t digest[MD5_DIGEST_SIZE];
	for ( auto _ : state )
	{
		MD5_ProcessSingleBuffer( p, size_t( n ), digest );
		benchmark::DoNotOptimize( digest );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * n );
}

// OpenSSL 3 marks the direct calls deprecated in favour of EVP; they are still the
// plain digest without the provider look-up, which is what ours is compared with.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void MD5OpenSSLDirect( benchmark::State &state, int n )
{
	const uint8_t *p = Data().data();
	unsigned char digest[MD5_DIGEST_LENGTH];
	for ( auto _ : state )
	{
		MD5_CTX ctx;
		MD5_Init( &ctx );
		MD5_Update( &ctx, p, size_t( n ) );
		MD5_Final( digest, &ctx );
		benchmark::DoNotOptimize( digest );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * n );
}
#pragma GCC diagnostic pop

void MD5OpenSSLEVP( benchmark::State &state, int n )
{
	const uint8_t *p = Data().data();
	// Fetched and allocated once, so that the loop measures hashing, not look-up.
	EVP_MD *md = EVP_MD_fetch( nullptr, "MD5", nullptr );
	EVP_MD_CTX *ctx = EVP_MD_CTX_new();
	if ( !md || !ctx )
	{
		state.SkipWithError( "OpenSSL offers no MD5" );
		EVP_MD_CTX_free( ctx );
		EVP_MD_free( md );
		return;
	}
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int nDigest = 0;
	for ( auto _ : state )
	{
		EVP_DigestInit_ex( ctx, md, nullptr );
		EVP_DigestUpdate( ctx, p, size_t( n ) );
		EVP_DigestFinal_ex( ctx, digest, &nDigest );
		benchmark::DoNotOptimize( digest );
	}
	EVP_MD_CTX_free( ctx );
	EVP_MD_free( md );
	state.SetBytesProcessed( int64_t( state.iterations() ) * n );
}

// Keys are taken from many places in the data so that no single key stays in L1 by luck.
constexpr int kKeyCount = 256;

void MurmurOurs( benchmark::State &state, int n )
{
	const char *base = reinterpret_cast<const char *>( Data().data() );
	int i = 0;
	for ( auto _ : state )
	{
		uint32_t h = MurmurHash2( base + ( i++ % kKeyCount ) * 1031, n, MURMURHASH2_DEFAULT_SEED );
		benchmark::DoNotOptimize( h );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * n );
}

void MurmurXXH32( benchmark::State &state, int n )
{
	const char *base = reinterpret_cast<const char *>( Data().data() );
	int i = 0;
	for ( auto _ : state )
	{
		uint32_t h = XXH32( base + ( i++ % kKeyCount ) * 1031, size_t( n ), MURMURHASH2_DEFAULT_SEED );
		benchmark::DoNotOptimize( h );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * n );
}

std::vector<BenchPair_t> &Pairs()
{
	static std::vector<BenchPair_t> s_Pairs = {
		{ "crc32", "zlib", { 64, 256, 4096, 65536, 1 << 20, 16 << 20 }, CRC32Ours, CRC32Zlib },
		{ "md5", "openssl_md5", { 64, 4096, 65536, 1 << 20 }, MD5Ours, MD5OpenSSLDirect },
		{ "md5", "openssl_evp", { 64, 4096 }, MD5Ours, MD5OpenSSLEVP },
		{ "murmurhash2", "xxh32_speed_reference", { 32, 1024 }, MurmurOurs, MurmurXXH32 },
	};
	return s_Pairs;
}
} // namespace

int main( int argc, char **argv )
{
	return RunBenchPairs( argc, argv, Pairs(), "bytes" );
}
