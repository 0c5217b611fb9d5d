// The shader-file library's typed reads and writes on a CUtlBuffer and its log
// channel. Binary buffers hold the numbers as the buffer's typed operations write
// them. In a text buffer every number is followed by one blank, so that a number is
// told from the next number or from raw bytes that follow it; a read takes that
// blank back.
#pragma once

#include <cstdint>
#include <cstring>

#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin1/utlbuffer.h"

DECLARE_LOGGING_CHANNEL( LOG_KFX );

// Parse and load failures: severity 2, red, no code location.
void KfxLogError( const char *pFmt, ... ) KANVA_PRINTF( 1, 2 );

namespace kfxio
{
inline void PutSeparator( CUtlBuffer &buf )
{
	if ( buf.IsText() )
		buf.Put( " ", 1 );
}

inline void SkipSeparator( CUtlBuffer &buf )
{
	if ( !buf.IsText() )
		return;
	int nCount = 1;
	if ( buf.CheckPeekRange( 0, &nCount ) && nCount > 0 && *static_cast<const char *>( buf.PeekGet( 1, 0 ) ) == ' ' )
		buf.GetChar();
}

inline void PutI32( CUtlBuffer &buf, int32_t n ) { buf.PutInt( n ); PutSeparator( buf ); }
inline void PutU32( CUtlBuffer &buf, uint32_t n ) { buf.PutUnsignedInt( n ); PutSeparator( buf ); }
inline void PutI16( CUtlBuffer &buf, int16_t n ) { buf.PutShort( n ); PutSeparator( buf ); }
inline void PutU16( CUtlBuffer &buf, uint16_t n ) { buf.PutUnsignedShort( n ); PutSeparator( buf ); }
inline void PutU8( CUtlBuffer &buf, uint8_t n ) { buf.PutUnsignedChar( n ); PutSeparator( buf ); }
inline void PutI64( CUtlBuffer &buf, int64_t n ) { buf.PutInt64( n ); PutSeparator( buf ); }
inline void PutU64( CUtlBuffer &buf, uint64_t n ) { buf.PutUnsignedInt64( n ); PutSeparator( buf ); }
inline void PutF32( CUtlBuffer &buf, float f ) { buf.PutFloat( f ); PutSeparator( buf ); }

inline int32_t GetI32( CUtlBuffer &buf ) { int32_t n = buf.GetInt(); SkipSeparator( buf ); return n; }
inline uint32_t GetU32( CUtlBuffer &buf ) { uint32_t n = buf.GetUnsignedInt(); SkipSeparator( buf ); return n; }
inline int16_t GetI16( CUtlBuffer &buf ) { int16_t n = buf.GetShort(); SkipSeparator( buf ); return n; }
inline uint16_t GetU16( CUtlBuffer &buf ) { uint16_t n = uint16_t( buf.GetShort() ); SkipSeparator( buf ); return n; }
inline uint8_t GetU8( CUtlBuffer &buf ) { uint8_t n = buf.GetUnsignedChar(); SkipSeparator( buf ); return n; }
inline int64_t GetI64( CUtlBuffer &buf ) { int64_t n = buf.GetInt64(); SkipSeparator( buf ); return n; }
inline float GetF32( CUtlBuffer &buf ) { float f = buf.GetFloat(); SkipSeparator( buf ); return f; }

inline uint64_t GetU64( CUtlBuffer &buf )
{
	if ( !buf.IsText() )
		return uint64_t( buf.GetInt64() );
	// Decimal text, unsigned: the signed read would stop at half the range.
	char text[129];
	int nCount = 128;
	if ( !buf.CheckPeekRange( 0, &nCount ) || nCount < 1 )
	{
		buf.CheckGet( 1 );   // sets the get-overflow bit
		return 0;
	}
	memcpy( text, buf.PeekGet( nCount, 0 ), size_t( nCount ) );
	text[nCount] = 0;
	char *pEnd = text;
	uint64_t n = K_strtoui64( text, &pEnd, 10 );
	buf.SeekGet( CUtlBuffer::SEEK_CURRENT, int( pEnd - text ) );
	SkipSeparator( buf );
	return n;
}

// Raw bytes in either mode. A read of bytes that are not all there copies nothing,
// zeroes the destination and leaves the buffer's get-overflow bit set.
inline void PutRaw( CUtlBuffer &buf, const void *p, int n )
{
	if ( n > 0 )
		buf.Put( p, n );
}
inline bool GetRaw( CUtlBuffer &buf, void *p, int n )
{
	if ( n <= 0 )
		return true;
	if ( !buf.Get( p, n ) )
	{
		memset( p, 0, size_t( n ) );
		return false;
	}
	return true;
}
// A fixed text array: raw, and always terminated within its size after reading.
inline void GetText( CUtlBuffer &buf, char *p, int n )
{
	GetRaw( buf, p, n );
	p[n - 1] = 0;
}

// Bytes left to read at the get position.
inline int64_t BytesLeft( CUtlBuffer &buf )
{
	const int64_t n = int64_t( buf.TellMaxPut() ) - buf.TellGet();
	return n > 0 ? n : 0;
}
} // namespace kfxio
