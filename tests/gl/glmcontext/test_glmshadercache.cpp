// The program binary cache on disk: round trips in a content root, the damaged files it
// must refuse, append rules, the table's order, and a real driver binary taken back.
#include "tests/common/glmcontext_fixture.h"

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <iterator>

#include "gl/mobl/glmshadercache.h"
#include "host/filesystem.h"
#include "plin1/plin1_interfaces.h"
#include "tests/common/fresh_process.h"
#include "tests/common/scopedtempdir.h"

namespace
{
// A content root with a "MOD" path whose shadercache/gl directory exists.
class CacheRoot
{
public:
	CacheRoot() : m_FS( m_Dir.Path().c_str() )
	{
		m_FS.AddSearchPath( "MOD", ( m_Dir.Path() + "/mod/" ).c_str() );
		mkdir( ( m_Dir.Path() + "/mod" ).c_str(), 0755 );
		mkdir( ( m_Dir.Path() + "/mod/shadercache" ).c_str(), 0755 );
		mkdir( ( m_Dir.Path() + "/mod/shadercache/gl" ).c_str(), 0755 );
		m_pSaved = g_pFullFileSystem;
		g_pFullFileSystem = &m_FS;
	}
	~CacheRoot() { g_pFullFileSystem = m_pSaved; }

	std::string File( const char *pszName ) const { return m_Dir.Path() + "/mod/shadercache/gl/" + pszName; }
	std::vector<uint8_t> Read( const char *pszName ) const
	{
		std::ifstream in( File( pszName ), std::ios::binary );
		return std::vector<uint8_t>( std::istreambuf_iterator<char>( in ), std::istreambuf_iterator<char>() );
	}
	void Write( const char *pszName, const std::vector<uint8_t> &bytes ) const
	{
		std::ofstream out( File( pszName ), std::ios::binary | std::ios::trunc );
		out.write( reinterpret_cast<const char *>( bytes.data() ), std::streamsize( bytes.size() ) );
	}

	CScopedTempDir m_Dir;
	CHostFileSystem m_FS;
	IFileSystem *m_pSaved;
};

GLMShaderCacheKey_t Key( uint8_t nFirst, uint8_t nFifth = 0 )
{
	GLMShaderCacheKey_t key{};
	key.m_Bytes[0] = nFirst;
	key.m_Bytes[4] = nFifth;
	return key;
}

GLMProgramBinary_t Binary( uint32_t nFormat, const std::vector<uint8_t> &bytes )
{
	GLMProgramBinary_t b{ nFormat, int32_t( bytes.size() ), 0, static_cast<uint8_t *>( malloc( bytes.size() ) ) };
	memcpy( b.m_pBytes, bytes.data(), bytes.size() );
	return b;
}

void PutU32( std::vector<uint8_t> &v, uint32_t n )
{
	for ( int i = 0; i < 4; ++i )
		v.push_back( uint8_t( n >> ( 8 * i ) ) );
}

// A table of the given entries {key byte, format, size, offset}.
std::vector<uint8_t> Toc( uint32_t nVersion, uint32_t nCount, const std::vector<std::array<uint32_t, 4>> &entries )
{
	std::vector<uint8_t> v;
	PutU32( v, nVersion );
	PutU32( v, nCount );
	for ( const auto &e : entries )
	{
		v.push_back( uint8_t( e[0] ) );
		v.insert( v.end(), 15, 0 );
		PutU32( v, e[1] );
		PutU32( v, e[2] );
		PutU32( v, e[3] );
	}
	return v;
}
} // namespace

TEST( GLMShaderCache, RoundTripKeepsEveryBinaryAndOrdersTheTableByKey )
{
	CacheRoot root;
	{
		CGLMShaderCache cache;
		EXPECT_FALSE( cache.Load() );   // nothing on disk yet
		// Appended out of order; the first word is the most significant, read little-endian.
		EXPECT_TRUE( cache.AppendProgramBinary( Key( 2 ), Binary( 7, { 1, 2, 3 } ) ) );
		EXPECT_TRUE( cache.AppendProgramBinary( Key( 1, 9 ), Binary( 7, { 4, 5 } ) ) );
		EXPECT_TRUE( cache.AppendProgramBinary( Key( 1 ), Binary( 8, { 6 } ) ) );
		// The same key again writes nothing and leaves the buffer to the caller.
		GLMProgramBinary_t again = Binary( 7, { 9, 9, 9, 9 } );
		EXPECT_FALSE( cache.AppendProgramBinary( Key( 2 ), again ) );
		free( again.m_pBytes );
	}
	EXPECT_EQ( root.Read( "shaders.cache" ), std::vector<uint8_t>( { 1, 2, 3, 4, 5, 6 } ) );
	const std::vector<uint8_t> toc = root.Read( "shaders.toc" );
	ASSERT_EQ( toc.size(), 8u + 3 * 28 );
	EXPECT_EQ( toc[4], 3 );
	EXPECT_EQ( toc[8], 1 );        // key 1 (word 1 = 0)
	EXPECT_EQ( toc[8 + 28], 1 );   // key 1 with word 1 = 9
	EXPECT_EQ( toc[8 + 28 + 4], 9 );
	EXPECT_EQ( toc[8 + 56], 2 );

	CGLMShaderCache cache;
	ASSERT_TRUE( cache.Load() );
	EXPECT_EQ( cache.Count(), 3u );
	const GLMShaderCacheEntry_t *p = cache.Find( Key( 1, 9 ) );
	ASSERT_NE( p, nullptr );
	EXPECT_EQ( p->m_nFormat, 7u );
	EXPECT_EQ( p->m_nOffset, 3u );
	EXPECT_EQ( std::vector<uint8_t>( p->m_pBytes, p->m_pBytes + p->m_nSize ), std::vector<uint8_t>( { 4, 5 } ) );
	EXPECT_EQ( cache.Find( Key( 3 ) ), nullptr );
	// A format the driver does not list is a miss.
	const uint32_t formats[] = { 7 };
	cache.SetBinaryFormats( formats, 1 );
	EXPECT_NE( cache.Find( Key( 2 ) ), nullptr );
	EXPECT_EQ( cache.Find( Key( 1 ) ), nullptr );
	// Appending after a load goes at the end of the file.
	EXPECT_TRUE( cache.AppendProgramBinary( Key( 5 ), Binary( 7, { 0xAA } ) ) );
	EXPECT_EQ( cache.Find( Key( 5 ) )->m_nOffset, 6u );
	EXPECT_EQ( root.Read( "shaders.cache" ).size(), 7u );
}

TEST( GLMShaderCache, DamagedFilesGiveAnEmptyCache )
{
	const std::vector<uint8_t> six = { 1, 2, 3, 4, 5, 6 };
	const struct
	{
		const char *m_pszName;
		std::vector<uint8_t> m_Toc;
		std::vector<uint8_t> m_Cache;
	} cases[] = {
		{ "version 2", Toc( 2, 1, { { 1, 7, 6, 0 } } ), six },
		{ "short table", [] { auto v = Toc( 1, 1, { { 1, 7, 6, 0 } } ); v.resize( v.size() - 3 ); return v; }(), six },
		{ "no count", { 1, 0, 0, 0 }, six },
		{ "count too large", Toc( 1, 0x7FFFFFF, { { 1, 7, 6, 0 } } ), six },
		{ "count too small", Toc( 1, 1, { { 1, 7, 3, 0 }, { 2, 7, 3, 3 } } ), six },
		{ "offset past the end", Toc( 1, 2, { { 1, 7, 3, 0 }, { 2, 7, 3, 0xFFFFFFFE } } ), six },
		{ "size past the end", Toc( 1, 1, { { 1, 7, 0xFFFFFFFF, 6 } } ), six },
		{ "duplicate keys", Toc( 1, 2, { { 1, 7, 3, 0 }, { 1, 7, 3, 3 } } ), six },
		{ "one extra byte", Toc( 1, 1, { { 1, 7, 6, 0 } } ), { 1, 2, 3, 4, 5, 6, 7 } },
		{ "no binaries file", Toc( 1, 1, { { 1, 7, 6, 0 } } ), {} },
	};
	for ( const auto &c : cases )
	{
		SCOPED_TRACE( c.m_pszName );
		CacheRoot root;
		root.Write( "shaders.toc", c.m_Toc );
		if ( !c.m_Cache.empty() )
			root.Write( "shaders.cache", c.m_Cache );
		CGLMShaderCache cache;
		EXPECT_FALSE( cache.Load() );
		EXPECT_EQ( cache.Count(), 0u );
		EXPECT_EQ( cache.Find( Key( 1 ) ), nullptr );
		// The next append starts both files again.
		EXPECT_TRUE( cache.AppendProgramBinary( Key( 4 ), Binary( 7, { 9 } ) ) );
		EXPECT_EQ( root.Read( "shaders.cache" ), std::vector<uint8_t>( { 9 } ) );
		EXPECT_EQ( root.Read( "shaders.toc" ), Toc( 1, 1, { { 4, 7, 1, 0 } } ) );
	}
}

TEST( GLMShaderCache, TheDirectoryIsMadeByTheFirstLoad )
{
	EXPECT_IN_FRESH_PROCESS( "made ok", [] {
		CScopedTempDir dir;
		CHostFileSystem fs( dir.Path().c_str() );
		fs.AddSearchPath( "MOD", ( dir.Path() + "/mod/" ).c_str() );
		g_pFullFileSystem = &fs;
		CGLMShaderCache cache;
		const bool bLoaded = cache.Load();
		struct stat st;
		const bool bMade = stat( ( dir.Path() + "/mod/shadercache/gl" ).c_str(), &st ) == 0 && S_ISDIR( st.st_mode );
		const bool bAppended = cache.AppendProgramBinary( Key( 1 ), Binary( 7, { 1 } ) );
		g_pFullFileSystem = nullptr;
		if ( !bLoaded && bMade && bAppended )
			fprintf( stderr, "made ok\n" );
	} );
}

TEST( GLMShaderCache, KeysAreTheMD5OfTheText )
{
	GLMShaderCacheKey_t key;
	CGLMShaderCache::ComputeShaderCacheKey( "abc", 3, &key );
	const uint8_t md5abc[16] = { 0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72 };
	EXPECT_EQ( memcmp( key.m_Bytes, md5abc, 16 ), 0 );
}

// Programs through the context: a binary filed by one context is linked by the next; a
// damaged binary falls back to the source, and the cache is emptied.
class GLMProgramCacheTest : public GLMContextTest
{
};

TEST_F( GLMProgramCacheTest, DriverBinariesComeBackAndDamagedOnesFallBackToSource )
{
	GLint nFormats = 0;
	m_pGL->glGetIntegerv( GL_NUM_PROGRAM_BINARY_FORMATS, &nFormats );
	if ( nFormats < 1 )
		GTEST_SKIP() << "the driver lists no program binary format (MESA_SHADER_CACHE_DISABLE?)";
	CacheRoot root;
	StartWith( "-gl_disable_defer_shader_compiles" );
	const std::string text = std::string( TestColorFragmentText() ) + "// cache test\n";
	GLMShaderCacheKey_t key;
	CGLMShaderCache::ComputeShaderCacheKey( text.c_str(), text.size(), &key );
	{
		CGLMProgramSeparable *p = Program( kGLMFragmentProgram, text.c_str() );
		EXPECT_TRUE( p->IsLinked( true ) );
		EXPECT_TRUE( p->BuiltFromSource() );
		ASSERT_NE( Ctx().m_pShaderCache->Find( key ), nullptr );
	}
	TearDown();
	SetUp();
	StartWith( "-gl_disable_defer_shader_compiles" );
	{
		ASSERT_NE( Ctx().m_pShaderCache->Find( key ), nullptr );
		CGLMProgramSeparable *p = Program( kGLMFragmentProgram, text.c_str() );
		EXPECT_FALSE( p->BuiltFromSource() );
		EXPECT_TRUE( p->IsLinked( true ) );
	}
	TearDown();
	// Flip bytes of every binary: the driver refuses them, the program is compiled from
	// source, and the cache is cleared.
	std::vector<uint8_t> bytes = root.Read( "shaders.cache" );
	for ( size_t i = 0; i < bytes.size(); i += 7 )
		bytes[i] ^= 0x5A;
	root.Write( "shaders.cache", bytes );
	SetUp();
	StartWith( "-gl_disable_defer_shader_compiles" );
	{
		CGLMProgramSeparable *p = Program( kGLMFragmentProgram, text.c_str() );
		EXPECT_TRUE( p->BuiltFromSource() );
		EXPECT_TRUE( p->IsLinked( true ) );
		EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
		// Cleared, then every program's binary appended afresh: six built-ins and this one.
		EXPECT_NE( Ctx().m_pShaderCache->Find( key ), nullptr );
		EXPECT_EQ( Ctx().m_pShaderCache->Count(), 7u );
	}
}

TEST_F( GLMProgramCacheTest, DisabledBinaryShadersNeitherReadNorWriteTheCache )
{
	CacheRoot root;
	for ( const char *pszLine : { "-gl_disable_binary_shaders -gl_disable_defer_shader_compiles", "-gl_apitrace -gl_disable_defer_shader_compiles" } )
	{
		SCOPED_TRACE( pszLine );
		StartWith( pszLine );
		EXPECT_TRUE( Ctx().AreBinaryShadersDisabled() );
		Program( kGLMFragmentProgram, TestColorFragmentText() );
		EXPECT_EQ( Ctx().m_pShaderCache->Count(), 0u );
		TearDown();
		SetUp();
	}
	EXPECT_TRUE( root.Read( "shaders.cache" ).empty() );
}
