// A counting null driver for the GL entry-point table: every loaded entry is replaced by
// a function that counts its calls and does nothing, so that work sent through the whole
// backend is not held up by the driver. Fences, queries and the error query stay real
// (they are few, once or twice a frame, and what they answer must still hold once the
// table is restored). Null entries whose answers steer the caller answer as a driver
// would: framebuffers complete, maps land in scratch memory, new objects get names of
// their own (far above the driver's, so that deleting them later through the real driver
// is a no-op).
//
// Install and Restore run on the thread that calls GL (the render thread): the table is
// read there without a lock. Counts may be read on any thread once that thread has been
// synchronised with.
//
//   CNullGLTable null;
//   null.Install( GLMGL() );   // ... work ...
//   null.Restore();            // the real entries again
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "gl/mobl/glentrypointlist.h"
#include "gl/mobl/glentrypoints.h"

namespace nullgl
{
template <class T>
struct EntryTraits;
template <class R, class... A>
struct EntryTraits<R ( *GLEntryPoints_t::* )( A... )>
{
	typedef R Return_t;
};

template <auto MEMBER, class FN = std::remove_reference_t<decltype( std::declval<GLEntryPoints_t &>().*MEMBER )>>
struct Entry;
template <auto MEMBER, class R, class... A>
struct Entry<MEMBER, R ( * )( A... )>
{
	static inline std::atomic<uint64_t> s_nCalls{ 0 };
	// Set for the entries whose answer matters; null: a zero answer.
	static inline R ( *s_pAnswer )( A... ) = nullptr;
	static R Call( A... a )
	{
		s_nCalls.fetch_add( 1, std::memory_order_relaxed );
		if ( s_pAnswer )
			return s_pAnswer( a... );
		if constexpr ( !std::is_void_v<R> )
			return R{};
	}
};

inline std::atomic<GLuint> &NextName()
{
	static std::atomic<GLuint> s_nNext{ 0x40000000u };
	return s_nNext;
}
inline void GenNames( GLsizei n, GLuint *pNames )
{
	for ( GLsizei i = 0; i < n; ++i )
		pNames[i] = NextName().fetch_add( 1, std::memory_order_relaxed );
}
// Where maps point: large enough for any range the backend maps at once in the tests.
inline uint8_t *Scratch()
{
	alignas( 64 ) static uint8_t s_Scratch[8u << 20];
	return s_Scratch;
}
} // namespace nullgl

class CNullGLTable
{
public:
	~CNullGLTable() { Restore(); }

	void Install( GLEntryPoints_t *pGL )
	{
		if ( m_pGL || !pGL )
			return;
		m_pGL = pGL;
		memcpy( static_cast<void *>( &m_Saved ), pGL, sizeof( m_Saved ) );
		InstallAnswers();
#define NULLGL_NOTHING2( a, b )
#define NULLGL_NOTHING3( a, b, c )
#define NULLGL_ENTRY( fn )                                                       \
	if ( pGL->fn && !StaysReal( #fn ) )                                         \
	{                                                                           \
		pGL->fn = &nullgl::Entry<&GLEntryPoints_t::fn>::Call;                   \
		m_Calls[#fn] = &nullgl::Entry<&GLEntryPoints_t::fn>::s_nCalls;          \
	}
		GLM_ENTRYPOINT_LIST( NULLGL_NOTHING2, NULLGL_NOTHING3, NULLGL_NOTHING3, NULLGL_ENTRY, NULLGL_ENTRY )
#undef NULLGL_ENTRY
#undef NULLGL_NOTHING3
#undef NULLGL_NOTHING2
		Reset();
	}
	void Restore()
	{
		if ( !m_pGL )
			return;
		memcpy( static_cast<void *>( m_pGL ), &m_Saved, sizeof( m_Saved ) );
		m_pGL = nullptr;
	}

	uint64_t Calls( const std::string &name ) const
	{
		auto it = m_Calls.find( name );
		return it == m_Calls.end() ? 0 : it->second->load( std::memory_order_relaxed );
	}
	uint64_t Total() const
	{
		uint64_t n = 0;
		for ( const auto &c : m_Calls )
			n += c.second->load( std::memory_order_relaxed );
		return n;
	}
	// The entries called since the last reset, with their counts.
	std::string Describe() const
	{
		std::string text;
		for ( const auto &c : m_Calls )
			if ( uint64_t n = c.second->load( std::memory_order_relaxed ) )
				text += c.first + "=" + std::to_string( n ) + " ";
		return text;
	}
	void Reset()
	{
		for ( auto &c : m_Calls )
			c.second->store( 0, std::memory_order_relaxed );
	}

private:
	static bool StaysReal( const char *pszName )
	{
		static const char *const s_Real[] = { "glGetError", "glFenceSync", "glClientWaitSync", "glGetSynciv", "glDeleteSync",
			"glGenQueries", "glDeleteQueries", "glBeginQuery", "glEndQuery", "glQueryCounter", "glIsQuery", "glGetQueryObjectiv",
			"glGetQueryObjectuiv", "glGetQueryObjectui64v" };
		for ( const char *p : s_Real )
			if ( strcmp( p, pszName ) == 0 )
				return true;
		return false;
	}
	template <auto MEMBER, class FN>
	static void Answer( FN pfn )
	{
		nullgl::Entry<MEMBER>::s_pAnswer = pfn;
	}
	static void InstallAnswers()
	{
		using E = GLEntryPoints_t;
		Answer<&E::glCheckFramebufferStatus>( []( GLenum ) -> GLenum { return GL_FRAMEBUFFER_COMPLETE; } );
		Answer<&E::glGetIntegerv>( []( GLenum, GLint *p ) { *p = 0; } );
		Answer<&E::glMapBufferRange>( []( GLenum, GLintptr, GLsizeiptr, GLbitfield ) -> void * { return nullgl::Scratch(); } );
		Answer<&E::glMapBuffer>( []( GLenum, GLenum ) -> void * { return nullgl::Scratch(); } );
		Answer<&E::glUnmapBuffer>( []( GLenum ) -> GLboolean { return GL_TRUE; } );
		Answer<&E::glGenTextures>( &nullgl::GenNames );
		Answer<&E::glGenBuffers>( &nullgl::GenNames );
		Answer<&E::glGenFramebuffers>( &nullgl::GenNames );
		Answer<&E::glGenRenderbuffers>( &nullgl::GenNames );
		Answer<&E::glGenSamplers>( &nullgl::GenNames );
		Answer<&E::glGenVertexArrays>( &nullgl::GenNames );
		Answer<&E::glGenProgramPipelines>( &nullgl::GenNames );
	}

	GLEntryPoints_t *m_pGL = nullptr;
	GLEntryPoints_t m_Saved{};
	std::map<std::string, std::atomic<uint64_t> *> m_Calls;
};
