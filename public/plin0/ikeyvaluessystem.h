// The key-values system of the engine's utility library (libkstdlib.so): storage of
// key-value nodes and their strings, the 24-bit name symbols, the character
// conversion for quoted text, allocation contexts and answers for condition symbols.
#pragma once

#include <cstdint>
#include "plin0/plin0_api.h"
#include "plin0/reservedslots.h"

class CUtlCharConversion;

// A 24-bit name symbol; INVALID_KEY_SYMBOL means "none".
typedef int HKeySymbol;
#define INVALID_KEY_SYMBOL ( 0xFFFFFF )

// An allocation context: nodes and strings allocated while it is current live in it
// and are all released with it. Null stands for the general heap.
typedef struct KeyValuesContext_t *HKeyValuesContext;

// Every name text has two symbols: a case-sensitive one that keeps the spelling it
// was made from, and a case-insensitive one shared by all spellings of the name (it
// is the case-sensitive symbol of the first spelling seen). Symbols are never freed.
//
// The slot numbers are fixed by the engine: reserved slots keep the numbering.
class IKeyValuesSystem
{
public:
	virtual void *AllocKeyValuesNode() = 0;                                   // 0
	virtual void FreeKeyValuesNode( void *pNode ) = 0;                        // 1
	// The case-insensitive symbol of the name; INVALID_KEY_SYMBOL when the name has
	// none yet and bCreate is false.
	virtual HKeySymbol SymbolForName( const char *pszName, bool bCreate ) = 0;   // 2
	// The name in the spelling the symbol was made from ("" for no symbol).
	virtual const char *NameForSymbol( HKeySymbol symbol ) = 0;               // 3
	KANVA_RESERVED_SLOTS( 4, 3 )
	// The truth of a condition symbol (given without its leading '$').
	virtual bool EvaluateConditionSymbol( const char *pszName ) = 0;          // 7
	// The case-sensitive symbol of the name; *pCaseInsensitive receives the
	// case-insensitive one (callers preset it to INVALID_KEY_SYMBOL).
	virtual HKeySymbol CaseSensitiveSymbolForName( HKeySymbol *pCaseInsensitive, const char *pszName, bool bCreate ) = 0;   // 8
	virtual HKeySymbol CaseInsensitiveSymbolOf( HKeySymbol caseSensitive ) = 0;   // 9
	virtual char *AllocString( const char *pszText ) = 0;                     // 10
	virtual void FreeString( char *pszText ) = 0;                             // 11
	virtual wchar_t *AllocWideString( const wchar_t *pwszText ) = 0;          // 12
	virtual void FreeWideString( wchar_t *pwszText ) = 0;                     // 13
	// The conversion that quoted text of a node is read with: C escapes when the
	// node uses escape sequences, otherwise none.
	virtual CUtlCharConversion *GetCharConversion( bool bUsesEscapeSequences ) = 0;   // 14
	virtual HKeyValuesContext CreateContext() = 0;                            // 15
	// Releases the context and everything still allocated in it.
	virtual void ReleaseContext( HKeyValuesContext hContext ) = 0;            // 16
	// Makes the context current for the calling thread and answers the previous one.
	virtual HKeyValuesContext SetCurrentContext( HKeyValuesContext hContext ) = 0;   // 17

protected:
	~IKeyValuesSystem() = default;
};

PLIN0_API IKeyValuesSystem *KeyValuesSystem();
