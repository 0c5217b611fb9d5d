// Fuzzes the counted string pool's saved form. A restore either refuses the data
// and leaves the live pool exactly as it was, or yields a pool that saves and
// restores to the same bytes and whose handles all answer their texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/testing/plin0_testing.h"
#include "plin1/stringpool.h"
#include "plin1/utlbuffer.h"

namespace
{
std::vector<unsigned char> Saved( const CCountedStringPool &pool )
{
	CUtlBuffer buf;
	if ( !pool.WriteToBuffer( buf ) )
		abort();
	const unsigned char *p = static_cast<const unsigned char *>( buf.Base() );
	return std::vector<unsigned char>( p, p + buf.TellMaxPut() );
}
} // namespace

extern "C" int LLVMFuzzerInitialize( int *, char *** )
{
	// Damaged data is reported; keep the output quiet.
	PlinTest_CaptureLog( true, true );
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	if ( nSize > ( 1u << 24 ) )
		return 0;
	CCountedStringPool pool;
	pool.AcquireHandle( "live/texture" );
	pool.AcquireHandle( "live/shader" );
	const std::vector<unsigned char> before = Saved( pool );

	CUtlBuffer in( pData, int( nSize ), CUtlBuffer::READ_ONLY );
	if ( !pool.ReadFromBuffer( in ) )
	{
		if ( Saved( pool ) != before )
			abort();   // a refused restore must not touch the live pool
		PlinTest_TakeLog();
		return 0;
	}

	// A pool that was accepted is sound: it round-trips and its texts are reachable.
	// (A pool holding no text saves as nothing at all.)
	const std::vector<unsigned char> once = Saved( pool );
	if ( !once.empty() )
	{
		CCountedStringPool again;
		CUtlBuffer in2( once.data(), int( once.size() ), CUtlBuffer::READ_ONLY );
		if ( !again.ReadFromBuffer( in2 ) || Saved( again ) != once )
			abort();
	}
	for ( int h = 0; h < 65536; ++h )
	{
		const char *pText = pool.TextOfHandle( CountedStringHandle_t( h ) );
		if ( pText && *pText && pool.LookupText( pText ) == nullptr )
			abort();
	}
	pool.AcquireHandle( "after/restore" );
	PlinTest_TakeLog();
	return 0;
}
