// What the loader shares with the context code of the translation layer.
#pragma once

// Records the localised text of pszToken, with pszArgument as its one argument, as the
// loader error (the last one recorded wins).
void SetLocalizedGLLoaderError( const char *pszToken, const char *pszArgument );

// The look-up every entry point goes through (SDL_GL_GetProcAddress unless a test
// replaced it).
void *LookupGLProcAddress( const char *pszName );
