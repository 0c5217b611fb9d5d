// Test controls of the entry-point loader: a look-up of their own in place of the
// driver's, and a fresh loader error.
#pragma once

typedef void *( *GLProcAddressLookup_t )( const char *pszName );

// Replaces the look-up of entry points (null: SDL_GL_GetProcAddress again); answers the
// previous one. Takes effect at the next load (after FreeGLEntryPoints).
GLProcAddressLookup_t SetGLProcAddressLookup( GLProcAddressLookup_t pfnLookup );

// Empties the loader error, which otherwise lives to the end of the process.
void ClearGLLoaderError();

// The libraries VoidFnPtrLookup_Plin0 holds, head first: up to nMax names into
// ppNames; answers how many there are.
int GetDynamicFunctionLibraries( const char **ppNames, int nMax );
