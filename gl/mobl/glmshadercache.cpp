#include "gl/mobl/glmshadercache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "plin0/logging.h"
#include "plin1/checksum_md5.h"
#include "plin1/ifilesystem.h"
#include "plin1/pathmapping.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlbuffer.h"
#include "plin1/utlstreambuffer.h"
#include "rendercore/rendersystemlog.h"

namespace
{
constexpr int32_t TOC_VERSION = 1;
constexpr int TOC_HEADER_SIZE = 8;
constexpr int TOC_ENTRY_SIZE = GLM_SHADER_CACHE_KEY_SIZE + 12;
bool s_bDirectoryMade = false;

uint32_t KeyWord( const GLMShaderCacheKey_t &key, int i )
{
	const uint8_t *p = key.m_Bytes + 4 * i;
	return uint32_t( p[0] ) | uint32_t( p[1] ) << 8 | uint32_t( p[2] ) << 16 | uint32_t( p[3] ) << 24;
}

uint32_t ReadU32( const uint8_t *p )
{
	return uint32_t( p[0] ) | uint32_t( p[1] ) << 8 | uint32_t( p[2] ) << 16 | uint32_t( p[3] ) << 24;
}

// The file system has no directory call; the directories are made here, parents first.
void MakeDirectories( const char *pszPath )
{
	char szPath[1024];
	snprintf( szPath, sizeof( szPath ), "%s", pszPath );
	for ( char *p = szPath + 1; *p; ++p )
	{
		if ( *p != '/' )
			continue;
		*p = 0;
		mkdir( szPath, 0755 );
		*p = '/';
	}
	mkdir( szPath, 0755 );
}
} // namespace

bool CGLMShaderCache::NodeLess( const Node_t &a, const Node_t &b )
{
	for ( int i = 0; i < 4; ++i )
	{
		const uint32_t x = KeyWord( a.m_Key, i ), y = KeyWord( b.m_Key, i );
		if ( x != y )
			return x < y;
	}
	return false;
}

CGLMShaderCache::CGLMShaderCache()
	: m_Map( 0, 0, &NodeLess ), m_nEntries( 0 ), m_nLoadedSize( 0 ), m_pLoaded( nullptr ), m_Formats{}, m_nFormats( -1 ), m_bHaveRoot( true )
{
	char szDir[1024];
	if ( !ComposeModPath( "shadercache/gl", szDir, sizeof( szDir ) ) )
	{
		snprintf( szDir, sizeof( szDir ), "%s", "shadercache/gl" );
		m_bHaveRoot = false;
	}
	char szPath[1100];
	snprintf( szPath, sizeof( szPath ), "%s/%s", szDir, "shaders.toc" );
	m_TOCPath = szPath;
	snprintf( szPath, sizeof( szPath ), "%s/%s", szDir, "shaders.cache" );
	m_CachePath = szPath;
}

CGLMShaderCache::~CGLMShaderCache()
{
	Clear();
	m_Map.Purge();
}

bool CGLMShaderCache::OwnsAppended( const uint8_t *pBytes ) const
{
	return pBytes && !( m_pLoaded && pBytes >= m_pLoaded && pBytes < m_pLoaded + m_nLoadedSize );
}

void CGLMShaderCache::Clear()
{
	for ( uint16_t i = m_Map.FirstInorder(); i != m_Map.InvalidIndex(); i = m_Map.NextInorder( i ) )
	{
		uint8_t *pBytes = m_Map[i].m_Value.m_pBytes;
		if ( OwnsAppended( pBytes ) )
			free( pBytes );
	}
	free( m_pLoaded );
	m_pLoaded = nullptr;
	m_nLoadedSize = 0;
	m_Map.RemoveAll();
	m_nEntries = 0;
}

void CGLMShaderCache::SetBinaryFormats( const uint32_t *pFormats, int nCount )
{
	m_nFormats = 0;
	for ( int i = 0; i < nCount && m_nFormats < int( sizeof( m_Formats ) / sizeof( m_Formats[0] ) ); ++i )
		m_Formats[m_nFormats++] = pFormats[i];
}

bool CGLMShaderCache::Load()
{
	Clear();
	if ( !m_bHaveRoot )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Unable to open GL shader cache TOC %s file - might not exist yet.\n", m_TOCPath.Get() );
		return false;
	}
	if ( !s_bDirectoryMade )
	{
		char szDir[1024];
		snprintf( szDir, sizeof( szDir ), "%s", m_TOCPath.Get() );
		if ( char *pSlash = strrchr( szDir, '/' ) )
		{
			*pSlash = 0;
			MakeDirectories( szDir );
		}
		s_bDirectoryMade = true;
	}

	IFileSystem *pFS = g_pFullFileSystem;
	CUtlBuffer toc;
	if ( !pFS || !pFS->ReadFile( m_TOCPath.Get(), nullptr, toc ) )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Unable to open GL shader cache TOC %s file - might not exist yet.\n", m_TOCPath.Get() );
		return false;
	}
	const uint8_t *pTOC = static_cast<const uint8_t *>( toc.Base() );
	const int nTOCSize = toc.TellPut();
	if ( nTOCSize < 4 )
	{
		Log_Warning( LOG_RENDERSYSTEM, "GL shader cache TOC file %s is damaged, resetting.\n", m_TOCPath.Get() );
		return false;
	}
	const int32_t nVersion = int32_t( ReadU32( pTOC ) );
	if ( nVersion != TOC_VERSION )
	{
		Log_Warning( LOG_RENDERSYSTEM, "\nGL shader cache TOC file version is %d instead of %d for %s\n", nVersion, TOC_VERSION,
			m_TOCPath.Get() );
		return false;
	}
	// The count must describe the table exactly.
	const uint32_t nCount = nTOCSize >= TOC_HEADER_SIZE ? ReadU32( pTOC + 4 ) : 0xFFFFFFFF;
	if ( nTOCSize < TOC_HEADER_SIZE || nCount > UTLSORTEDTREE_MAX_NODES - 1 ||
		 uint64_t( nTOCSize ) != TOC_HEADER_SIZE + uint64_t( nCount ) * TOC_ENTRY_SIZE )
	{
		Log_Warning( LOG_RENDERSYSTEM, "GL shader cache TOC file %s is damaged, resetting.\n", m_TOCPath.Get() );
		return false;
	}

	CUtlBuffer binaries;
	if ( !pFS->ReadFile( m_CachePath.Get(), nullptr, binaries ) )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Error opening GL shader cache binaries file \"%s\"!\n\n", m_CachePath.Get() );
		return false;
	}
	const uint64_t nFileSize = uint64_t( binaries.TellPut() );

	uint64_t nTotal = 0;
	for ( uint32_t i = 0; i < nCount; ++i )
	{
		const uint8_t *p = pTOC + TOC_HEADER_SIZE + size_t( i ) * TOC_ENTRY_SIZE;
		Node_t node{};
		memcpy( node.m_Key.m_Bytes, p, GLM_SHADER_CACHE_KEY_SIZE );
		node.m_Value.m_nFormat = ReadU32( p + 16 );
		node.m_Value.m_nSize = ReadU32( p + 20 );
		node.m_Value.m_nOffset = ReadU32( p + 24 );
		const bool bInside = uint64_t( node.m_Value.m_nOffset ) + node.m_Value.m_nSize <= nFileSize;
		if ( !bInside || m_Map.Find( node ) != m_Map.InvalidIndex() )
		{
			Log_Warning( LOG_RENDERSYSTEM, "GL shader cache TOC file %s is damaged, resetting.\n", m_TOCPath.Get() );
			Clear();
			return false;
		}
		m_Map.Insert( node );
		++m_nEntries;
		nTotal += node.m_Value.m_nSize;
	}

	if ( nTotal != nFileSize )
	{
		Log_Warning( LOG_RENDERSYSTEM, "GL shader binaries cache \"%s\" does not have enough data, resetting. ", m_CachePath.Get() );
		Clear();
		return false;
	}
	m_nLoadedSize = nFileSize;
	m_pLoaded = static_cast<uint8_t *>( malloc( nFileSize ? nFileSize : 1 ) );
	if ( nFileSize )
		memcpy( m_pLoaded, binaries.Base(), nFileSize );
	for ( uint16_t i = m_Map.FirstInorder(); i != m_Map.InvalidIndex(); i = m_Map.NextInorder( i ) )
		m_Map[i].m_Value.m_pBytes = m_pLoaded + m_Map[i].m_Value.m_nOffset;
	return true;
}

const GLMShaderCacheEntry_t *CGLMShaderCache::Find( const GLMShaderCacheKey_t &key ) const
{
	Node_t search{};
	search.m_Key = key;
	const uint16_t i = m_Map.Find( search );
	if ( i == m_Map.InvalidIndex() )
		return nullptr;
	const GLMShaderCacheEntry_t &entry = m_Map[i].m_Value;
	if ( m_nFormats >= 0 )
	{
		bool bListed = false;
		for ( int f = 0; f < m_nFormats; ++f )
			bListed = bListed || m_Formats[f] == entry.m_nFormat;
		if ( !bListed )
			return nullptr;
	}
	return &entry;
}

bool CGLMShaderCache::AppendProgramBinary( const GLMShaderCacheKey_t &key, const GLMProgramBinary_t &binary )
{
	Node_t node{};
	node.m_Key = key;
	if ( m_Map.Find( node ) != m_Map.InvalidIndex() )
		return false;
	// Without a content root there is no cache to write (Load has said so once).
	if ( !m_bHaveRoot )
		return false;
	IFileSystem *pFS = g_pFullFileSystem;
	FileHandle_t hFile = pFS ? pFS->Open( m_CachePath.Get(), m_nEntries ? "ab" : "wb" ) : FILESYSTEM_INVALID_HANDLE;
	if ( hFile == FILESYSTEM_INVALID_HANDLE )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Unable to append GL program binary to cache file \"%s\".  Clearing cache.", m_CachePath.Get() );
		Clear();
		return false;
	}
	// The end of the file, whatever the stream reports before its first write.
	const uint32_t nOffset = pFS->Size( hFile );
	const int nWritten = pFS->Write( binary.m_pBytes, binary.m_nSize, hFile );
	pFS->Close( hFile );
	if ( nWritten != binary.m_nSize )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Unable to append GL program binary to cache file \"%s\".  Clearing cache.", m_CachePath.Get() );
		Clear();
		return false;
	}
	node.m_Value.m_nFormat = binary.m_nFormat;
	node.m_Value.m_nSize = uint32_t( binary.m_nSize );
	node.m_Value.m_nOffset = nOffset;
	node.m_Value.m_pBytes = binary.m_pBytes;
	m_Map.Insert( node );
	++m_nEntries;
	WriteTOC();
	return true;
}

bool CGLMShaderCache::WriteTOC()
{
	if ( !m_bHaveRoot )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Unable to write GL shader cache %s file.\n", m_TOCPath.Get() );
		return false;
	}
	CUtlStreamBuffer out( m_TOCPath.Get(), nullptr, 0 );
	if ( !out.IsOpen() )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Unable to write GL shader cache %s file.\n", m_TOCPath.Get() );
		return false;
	}
	auto putU32 = [&]( uint32_t n ) {
		const uint8_t b[4] = { uint8_t( n ), uint8_t( n >> 8 ), uint8_t( n >> 16 ), uint8_t( n >> 24 ) };
		out.Put( b, 4 );
	};
	putU32( uint32_t( TOC_VERSION ) );
	putU32( m_nEntries );
	for ( uint16_t i = m_Map.FirstInorder(); i != m_Map.InvalidIndex(); i = m_Map.NextInorder( i ) )
	{
		const Node_t &node = m_Map[i];
		out.Put( node.m_Key.m_Bytes, GLM_SHADER_CACHE_KEY_SIZE );
		putU32( node.m_Value.m_nFormat );
		putU32( node.m_Value.m_nSize );
		putU32( node.m_Value.m_nOffset );
	}
	return out.Close();
}

void CGLMShaderCache::ComputeShaderCacheKey( const void *pData, size_t nLength, GLMShaderCacheKey_t *pKey )
{
	MD5Context_t ctx;
	MD5Init( &ctx );
	if ( nLength )
		MD5Update( &ctx, pData, nLength );
	MD5Final( pKey->m_Bytes, &ctx );
}
