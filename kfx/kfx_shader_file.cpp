/*
 * Holds a shader program's bytes and moves them through a CUtlBuffer, with a derived container
 * that appends a second byte array and bit-set fields. Sizes read from a buffer pass CheckSize and
 * then ReadBytes, which allocates only once the buffer is known to hold the bytes. The derived
 * methods run the base form first, since its bytes come first. Each class frees its own array, and
 * a failed read of an array leaves it null with size 0.
 */
#include "kfx/kfx_shader_file.h"

#include <cstring>

#include "kfx_bufferio.h"
#include "plin0/logging.h"
#include "plin1/utlbuffer.h"

DEFINE_LOGGING_CHANNEL_NO_TAGS( LOG_KFX, "Kfx", Color() );

namespace
{
using namespace kfxio;

// A size read from the file: negative sizes are refused.
bool CheckSize( int32_t nSize, const char *pszWhat )
{
	if ( nSize >= 0 )
		return true;
	KfxLogError( "Shader file damaged: %s has a size of %d bytes.\n", pszWhat, nSize );
	return false;
}

// Reads nBytes raw bytes into a new array (with a zero byte after them), or null
// when the buffer does not hold them all.
uint8_t *ReadBytes( CUtlBuffer &buf, int nBytes, const char *pszWhat )
{
	// Checked before the allocation, so a damaged size cannot ask for memory that the buffer could
	// never fill.
	if ( !buf.CheckGet( nBytes ) )
	{
		KfxLogError( "Shader file truncated: %s of %d bytes is not all there.\n", pszWhat, nBytes );
		return nullptr;
	}
	// The addition is done in size_t because nBytes + 1 would overflow an int at 2147483647.
	auto *p = new uint8_t[size_t( nBytes ) + 1];
	buf.Get( p, nBytes );
	p[nBytes] = 0;
	return p;
}

void SetBits( uint64_t *pWords, int nBits, const CUtlVector<int32_t> &indices )
{
	// Clears the words first, so the indices replace the old set. 128 bits take (128 + 63) / 64 =
	// 2 words, and index 70 lands in word 1 as bit 6.
	for ( int w = 0; w < ( nBits + 63 ) / 64; ++w )
		pWords[w] = 0;
	for ( int32_t i : indices )
	{
		if ( i >= 0 && i < nBits )
			pWords[i / 64] |= uint64_t( 1 ) << ( i % 64 );
	}
}

void ListBits( const uint64_t *pWords, int nBits, CUtlVector<int32_t> &indices )
{
	for ( int i = 0; i < nBits; ++i )
	{
		if ( pWords[i / 64] & ( uint64_t( 1 ) << ( i % 64 ) ) )
			indices.AddToTail( i );
	}
}
} // namespace

CKfxShaderFile::CKfxShaderFile() : m_nVersion( KFX_SHADER_FILE_VERSION ), m_nSize( 0 ), m_pBytes( nullptr )
{
}

CKfxShaderFile::~CKfxShaderFile()
{
	delete[] m_pBytes;
}

bool CKfxShaderFile::SetData( const void *pData, int nCount )
{
	if ( nCount < 0 || ( nCount > 0 && !pData ) )
	{
		Log_Warning( LOG_KFX, "CKfxShaderFile::SetData: refused %d bytes\n", nCount );
		return false;
	}
	// The old bytes go before the copy, so pData must not point into this container's own array.
	delete[] m_pBytes;
	m_pBytes = new uint8_t[size_t( nCount ) + 1];
	if ( nCount )
		memcpy( m_pBytes, pData, size_t( nCount ) );
	m_pBytes[nCount] = 0;
	m_nSize = nCount;
	return true;
}

void CKfxShaderFile::Serialize( CUtlBuffer &buf )
{
	PutI32( buf, m_nVersion );
	PutI32( buf, m_nSize );
	if ( m_nSize > 0 && m_pBytes )
		buf.Put( m_pBytes, m_nSize );
}

bool CKfxShaderFile::Unserialize( CUtlBuffer &buf )
{
	// The member takes the buffer's version even when that is refused, so GetVersion then reports
	// the foreign one.
	m_nVersion = GetI32( buf );
	if ( m_nVersion != KFX_SHADER_FILE_VERSION )
	{
		if ( LoggingSystem_IsChannelEnabled( LOG_KFX, LS_ERROR ) )
			LoggingSystem_Log( LOG_KFX, LS_ERROR, LeafCodeInfo_t{ __FILE__, __LINE__, "Unserialize" },
				"Shader file version mismatch.  Expected (%d), Got (%d).", KFX_SHADER_FILE_VERSION, m_nVersion );
		return false;
	}
	int32_t nSize = GetI32( buf );
	// From here the old bytes are gone. m_nSize stays 0 until ReadBytes has succeeded, so size and
	// pointer agree on failure.
	delete[] m_pBytes;
	m_pBytes = nullptr;
	m_nSize = 0;
	if ( !CheckSize( nSize, "shader data" ) )
		return false;
	if ( nSize == 0 )
		return true;
	m_pBytes = ReadBytes( buf, nSize, "shader data" );
	if ( !m_pBytes )
		return false;
	m_nSize = nSize;
	return true;
}

// ---------------------------------------------------------------------------

CKfxShaderFileVulkan::CKfxShaderFileVulkan()
	: m_nExtraSize( 0 ), m_pExtraBytes( nullptr ), m_nFirstWord( 0 ), m_nSecondWord( 0 ), m_nWideWord( 0 ), m_nPairCount( 0 ),
	  m_nPair{ 0, 0 }, m_nThirdWord( 0 )
{
}

CKfxShaderFileVulkan::~CKfxShaderFileVulkan()
{
	delete[] m_pExtraBytes;
}

void CKfxShaderFileVulkan::Serialize( CUtlBuffer &buf )
{
	CKfxShaderFile::Serialize( buf );
	PutI32( buf, m_nExtraSize );
	if ( m_nExtraSize > 0 && m_pExtraBytes )
		buf.Put( m_pExtraBytes, m_nExtraSize );
	// The cast keeps all 16 bits: 40000 becomes -25536, which has the same bit pattern.
	PutI16( buf, int16_t( m_nFirstWord ) );
	PutI16( buf, int16_t( m_nSecondWord ) );
	PutI16( buf, int16_t( m_nThirdWord ) );   // declared last, written before the wide word
	PutU64( buf, m_nWideWord );
	if ( m_nPairCount > 0 )
	{
		PutI16( buf, m_nPairCount );
		PutU64( buf, m_nPair[0] );
		PutU64( buf, m_nPair[1] );
	}
}

bool CKfxShaderFileVulkan::Unserialize( CUtlBuffer &buf )
{
	// When the base part fails, the derived fields keep their earlier values.
	if ( !CKfxShaderFile::Unserialize( buf ) )
		return false;
	int32_t nExtra = GetI32( buf );
	delete[] m_pExtraBytes;
	m_pExtraBytes = nullptr;
	m_nExtraSize = 0;
	if ( !CheckSize( nExtra, "extra data" ) )
		return false;
	if ( nExtra > 0 )
	{
		m_pExtraBytes = ReadBytes( buf, nExtra, "extra data" );
		if ( !m_pExtraBytes )
			return false;
		m_nExtraSize = nExtra;
	}
	m_nFirstWord = GetU16( buf );
	m_nSecondWord = GetU16( buf );
	m_nThirdWord = GetU16( buf );
	m_nWideWord = GetU64( buf );
	m_nPairCount = GetI16( buf );
	m_nPair[0] = GetU64( buf );
	m_nPair[1] = GetU64( buf );
	return true;
}

void CKfxShaderFileVulkan::SetExtraData( const CUtlVector<uint8_t> &bytes )
{
	m_nExtraSize = bytes.Count();
	delete[] m_pExtraBytes;
	m_pExtraBytes = nullptr;
	if ( m_nExtraSize < 1 )
		return;
	// Unlike ReadBytes, this adds no zero byte, so readers of the extra data must go by its size.
	m_pExtraBytes = new uint8_t[size_t( m_nExtraSize )];
	memcpy( m_pExtraBytes, bytes.Base(), size_t( m_nExtraSize ) );
}

void CKfxShaderFileVulkan::SetWideWordBits( const CUtlVector<int32_t> &indices )
{
	SetBits( &m_nWideWord, 64, indices );
}

void CKfxShaderFileVulkan::GetWideWordBits( CUtlVector<int32_t> &indices ) const
{
	ListBits( &m_nWideWord, 64, indices );
}

void CKfxShaderFileVulkan::SetPairBits( const CUtlVector<int32_t> &indices )
{
	// Index 64 is bit 0 of m_nPair[1].
	SetBits( m_nPair, 128, indices );
}

void CKfxShaderFileVulkan::GetPairBits( CUtlVector<int32_t> &indices ) const
{
	ListBits( m_nPair, 128, indices );
}

void CKfxShaderFileVulkan::SetThirdWordBits( const CUtlVector<int32_t> &indices )
{
	// SetBits writes whole 64-bit words, which would run past the 16-bit member, so a local word
	// takes the bits and is then narrowed.
	uint64_t nWord = 0;
	SetBits( &nWord, 16, indices );
	m_nThirdWord = uint16_t( nWord );
}

void CKfxShaderFileVulkan::GetThirdWordBits( CUtlVector<int32_t> &indices ) const
{
	uint64_t nWord = m_nThirdWord;
	ListBits( &nWord, 16, indices );
}
