// A fake driver in front of the real one, for the GL tests: the entry-point look-up
// answers the real entry points except those the test takes away or fakes (the driver
// strings, the extension list, integer queries, the GLX renderer query). The real
// look-up alone cannot show a missing entry point: GLVND answers a stub for any name.
//
//   FakeGLDriver &fake = FakeGLDriver::Install();   // until Uninstall (or the next Install)
//   fake.m_Missing.insert( "glBindSampler" );
//   fake.m_Vendor = "NVIDIA Corporation";
#pragma once

#include <SDL.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glentrypoints_testing.h"

class FakeGLDriver
{
public:
	std::set<std::string> m_Missing;                 // looked up as null
	std::optional<std::string> m_Vendor, m_Renderer, m_Version, m_ShadingLanguageVersion;
	std::set<std::string> m_AddedExtensions, m_RemovedExtensions;
	std::map<GLenum, std::vector<GLint>> m_Integers;   // glGetIntegerv answers
	std::optional<GLenum> m_ErrorAfterIntegers;      // glGetError answers it once after a faked query
	std::optional<unsigned> m_GlxVideoMemoryMiB;     // GLX renderer query; answers false when unset
	std::map<std::string, int> m_Lookups;            // names asked for, with counts

	static FakeGLDriver &Install()
	{
		Instance() = FakeGLDriver();
		SetGLProcAddressLookup( &Lookup );
		return Instance();
	}
	static void Uninstall() { SetGLProcAddressLookup( nullptr ); }
	static FakeGLDriver &Instance()
	{
		static FakeGLDriver s_Fake;
		return s_Fake;
	}

	// The extension list the fake reports: the real one with the changes applied.
	std::vector<std::string> Extensions() const
	{
		std::vector<std::string> list;
		GLint n = 0;
		Real<decltype( &::glGetIntegerv )>( "glGetIntegerv" )( GL_NUM_EXTENSIONS, &n );
		auto getStringi = Real<decltype( &::glGetStringi )>( "glGetStringi" );
		for ( GLint i = 0; i < n; ++i )
		{
			std::string name = reinterpret_cast<const char *>( getStringi( GL_EXTENSIONS, GLuint( i ) ) );
			if ( !m_RemovedExtensions.count( name ) )
				list.push_back( name );
		}
		for ( const auto &name : m_AddedExtensions )
			list.push_back( name );
		return list;
	}

private:
	template <class T>
	static T Real( const char *pszName )
	{
		return reinterpret_cast<T>( SDL_GL_GetProcAddress( pszName ) );
	}

	static void *Lookup( const char *pszName )
	{
		FakeGLDriver &fake = Instance();
		++fake.m_Lookups[pszName];
		if ( fake.m_Missing.count( pszName ) )
			return nullptr;
		static const struct
		{
			const char *m_pszName;
			void *m_pFake;
		} s_Fakes[] = {
			{ "glGetString", reinterpret_cast<void *>( &GetString ) },
			{ "glGetStringi", reinterpret_cast<void *>( &GetStringi ) },
			{ "glGetIntegerv", reinterpret_cast<void *>( &GetIntegerv ) },
			{ "glGetError", reinterpret_cast<void *>( &GetError ) },
			{ "glXQueryCurrentRendererIntegerMESA", reinterpret_cast<void *>( &QueryRendererInteger ) },
		};
		for ( const auto &f : s_Fakes )
		{
			if ( strcmp( f.m_pszName, pszName ) == 0 )
				return f.m_pFake;
		}
		return SDL_GL_GetProcAddress( pszName );
	}

	static const GLubyte *GLAPIENTRY GetString( GLenum name )
	{
		FakeGLDriver &fake = Instance();
		const std::optional<std::string> *pText = nullptr;
		switch ( name )
		{
		case GL_VENDOR: pText = &fake.m_Vendor; break;
		case GL_RENDERER: pText = &fake.m_Renderer; break;
		case GL_VERSION: pText = &fake.m_Version; break;
		case GL_SHADING_LANGUAGE_VERSION: pText = &fake.m_ShadingLanguageVersion; break;
		}
		if ( pText && *pText )
			return reinterpret_cast<const GLubyte *>( ( *pText )->c_str() );
		return Real<decltype( &::glGetString )>( "glGetString" )( name );
	}

	static const GLubyte *GLAPIENTRY GetStringi( GLenum name, GLuint index )
	{
		FakeGLDriver &fake = Instance();
		if ( name != GL_EXTENSIONS )
			return Real<decltype( &::glGetStringi )>( "glGetStringi" )( name, index );
		if ( index == 0 || fake.m_ExtensionCache.empty() )
			fake.m_ExtensionCache = fake.Extensions();
		if ( index >= fake.m_ExtensionCache.size() )
			return nullptr;
		return reinterpret_cast<const GLubyte *>( fake.m_ExtensionCache[index].c_str() );
	}

	static void GLAPIENTRY GetIntegerv( GLenum name, GLint *pValues )
	{
		FakeGLDriver &fake = Instance();
		if ( name == GL_NUM_EXTENSIONS )
		{
			*pValues = GLint( fake.Extensions().size() );
			return;
		}
		auto it = fake.m_Integers.find( name );
		if ( it == fake.m_Integers.end() )
		{
			Real<decltype( &::glGetIntegerv )>( "glGetIntegerv" )( name, pValues );
			return;
		}
		for ( size_t i = 0; i < it->second.size(); ++i )
			pValues[i] = it->second[i];
		fake.m_bErrorPending = fake.m_ErrorAfterIntegers.has_value();
	}

	static GLenum GLAPIENTRY GetError()
	{
		FakeGLDriver &fake = Instance();
		GLenum real = Real<decltype( &::glGetError )>( "glGetError" )();
		if ( fake.m_bErrorPending )
		{
			fake.m_bErrorPending = false;
			return *fake.m_ErrorAfterIntegers;
		}
		return real;
	}

	static int QueryRendererInteger( int nAttribute, unsigned int *pValue )
	{
		FakeGLDriver &fake = Instance();
		if ( nAttribute != GLM_GLX_RENDERER_VIDEO_MEMORY_MESA || !fake.m_GlxVideoMemoryMiB )
			return 0;
		*pValue = *fake.m_GlxVideoMemoryMiB;
		return 1;
	}

	std::vector<std::string> m_ExtensionCache;
	bool m_bErrorPending = false;
};
