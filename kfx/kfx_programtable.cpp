/*
 * Sets variable descriptions to their default values and derives an MD5 digest from those defaults
 * and the leading rows of the variable source table. The digest therefore changes when a default,
 * the description's layout or one of the hashed rows changes. GetVariableLayoutDigest checks the
 * row count and keeps the last result in statics guarded by a mutex.
 */
#include "kfx/kfx_programtable.h"

#include <cstring>
#include <mutex>

#include "kfx_bufferio.h"
#include "plin1/checksum_md5.h"

void ResetVariableDescription( KfxVariableDescription_t &v )
{
	memset( v.m_szName, 0, sizeof( v.m_szName ) );
	memset( v.m_szSecondName, 0, sizeof( v.m_szSecondName ) );
	memset( v.m_szTokenName, 0, sizeof( v.m_szTokenName ) );
	memset( v.m_szThirdName, 0, sizeof( v.m_szThirdName ) );
	memset( v.m_szTextE, 0, sizeof( v.m_szTextE ) );
	memset( v.m_szTextF, 0, sizeof( v.m_szTextF ) );
	memset( v.m_ExpressionBytes, 0, sizeof( v.m_ExpressionBytes ) );
	v.m_nValueA = 0;
	v.m_flValueB = 0.0f;
	v.m_nToken = 0;
	v.m_nExpressionSize = 0;
	v.m_nSource = 0;
	v.m_nTextureVariable = -1;
	v.m_nType = 0;
	v.m_nKind = 0;
	v.m_nRegister = -1;
	v.m_nValueC = 0;
	v.m_nConstantBuffer = -1;
	for ( int i = 0; i < 12; ++i )
	{
		v.m_nIntegers[i] = i < 4 ? 0 : ( i < 8 ? -999999999 : 999999999 );
		v.m_flFloats[i] = i < 4 ? 0.0f : ( i < 8 ? -1e9f : 1e9f );
	}
	v.m_nValueD = -1;
	v.m_nProcessorCount = 0;
	for ( int i = 0; i < KFX_MAX_TEXTURE_PROCESSORS; ++i )
		v.m_nProcessors[i] = i == 4 ? 0 : -1;
}

namespace
{
// Feeds the bytes in a fixed low-to-high order, so the host's byte order does not affect these
// numbers.
void Add32( MD5Context_t &context, int32_t n )
{
	const uint32_t u = uint32_t( n );
	const uint8_t bytes[4] = { uint8_t( u ), uint8_t( u >> 8 ), uint8_t( u >> 16 ), uint8_t( u >> 24 ) };
	MD5Update( &context, bytes, 4 );
}

void ComputeDigest( int nRows, uint8_t digest[KFX_DIGEST_SIZE] )
{
	KfxVariableDescription_t variable;
	// Clears the padding between fields as well; the whole struct is hashed, and stray padding
	// bytes would make the digest vary.
	memset( static_cast<void *>( &variable ), 0, sizeof( variable ) );
	ResetVariableDescription( variable );
	MD5Context_t context;
	MD5Init( &context );
	MD5Update( &context, &variable, sizeof( variable ) );
	Add32( context, 1 );
	for ( int i = 0; i < nRows; ++i )
	{
		const KfxVariableSourceInfo_t &row = s_shaderVariableSource[i];
		Add32( context, row.m_nValue );
		MD5Update( &context, row.m_pszName, strlen( row.m_pszName ) );
		Add32( context, row.m_nType );
		Add32( context, row.m_nComponents );
		Add32( context, row.m_nCount );
		MD5Update( &context, &row.m_nFlag, 1 );
		Add32( context, row.m_nUnusedA );
		Add32( context, row.m_nUnusedB );
	}
	MD5Final( digest, &context );
}
} // namespace

bool GetVariableLayoutDigest( int nRows, uint8_t digest[KFX_DIGEST_SIZE] )
{
	// Done before the range check, so a refused call leaves zeros in the caller's array.
	memset( digest, 0, KFX_DIGEST_SIZE );
	if ( nRows < 0 || nRows > KFX_SOURCE_COUNT )
	{
		KfxLogError( "Variable layout digest: %d rows asked of a table of %d\n", nRows, int( KFX_SOURCE_COUNT ) );
		return false;
	}
	static std::mutex s_Mutex;
	static uint8_t s_Digest[KFX_DIGEST_SIZE];
	static int s_nRows = -1;
	std::lock_guard<std::mutex> lock( s_Mutex );
	// The initial -1 matches no accepted count, so the first call computes. Only one result is
	// kept, so alternating counts recompute each time.
	if ( s_nRows != nRows )
	{
		ComputeDigest( nRows, s_Digest );
		s_nRows = nRows;
	}
	memcpy( digest, s_Digest, KFX_DIGEST_SIZE );
	return true;
}
