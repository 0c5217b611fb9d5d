// A key-value document whose nodes and strings all live in one allocation
// context of the key-values system: the whole document goes at once when the
// context is released, never node by node.
#pragma once

#include "plin0/ikeyvaluessystem.h"

class CUtlBuffer;
class IBaseFileSystem;
class IKeyValuesErrorSpew;
class KeyValues;
typedef bool ( *GetSymbolProc_t )( const char *pszKey );

class KeyValuesArenaDoc
{
public:
	// Every factory makes a new context current while it works and restores the
	// context that was current before. The document is made with the module's
	// operator new; the caller deletes it when done.

	// The loads read into a new node with the empty name and the given escape bit.
	// A failed load leaves the root null; the node it read into stays in the context.

	// The text form from a file of the file system.
	static KeyValuesArenaDoc *CreateFromFile( bool bUsesEscapeSequences, IBaseFileSystem *pFileSystem,
		const char *pszFileName, const char *pszPathID = nullptr, GetSymbolProc_t pfnEvaluateSymbolProc = nullptr );
	// The text form from a text (the file system serves "#include" and "#base").
	static KeyValuesArenaDoc *CreateFromString( bool bUsesEscapeSequences, const char *pszResourceName, const char *pszText,
		IBaseFileSystem *pFileSystem = nullptr, const char *pszPathID = nullptr,
		GetSymbolProc_t pfnEvaluateSymbolProc = nullptr, IKeyValuesErrorSpew *pErrorSpew = nullptr );
	// The text form from a text-mode byte buffer.
	static KeyValuesArenaDoc *CreateFromBuffer( bool bUsesEscapeSequences, const char *pszResourceName, CUtlBuffer &buffer,
		IBaseFileSystem *pFileSystem = nullptr, const char *pszPathID = nullptr,
		GetSymbolProc_t pfnEvaluateSymbolProc = nullptr );
	// The checked binary form (header and peer-list body).
	static KeyValuesArenaDoc *CreateFromBinary( CUtlBuffer &buffer );
	// A copy of the source (without its siblings) with the patch applied in the
	// given mode (KeyValues::ApplyPatch); a null patch leaves the copy as it is,
	// a null source gives a null root.
	static KeyValuesArenaDoc *CreateCopyAndPatch( const KeyValues *pSource, const KeyValues *pPatch, int nPatchMode );

	KeyValuesArenaDoc() = default;
	// Releases the context unless it was released or cleared before.
	~KeyValuesArenaDoc() { Release(); }
	KeyValuesArenaDoc( const KeyValuesArenaDoc & ) = delete;
	KeyValuesArenaDoc &operator=( const KeyValuesArenaDoc & ) = delete;

	// Hands the context back to the key-values system, which frees every node and
	// string allocated in it, the root included. Both fields become null.
	void Release();
	// Forgets root and context without releasing anything: whoever took them over
	// releases the context.
	void Clear()
	{
		m_pRoot = nullptr;
		m_hContext = nullptr;
	}

	KeyValues *GetRoot() const { return m_pRoot; }
	HKeyValuesContext GetContext() const { return m_hContext; }

	KeyValues *m_pRoot = nullptr;   // null when the load failed
	HKeyValuesContext m_hContext = nullptr;

private:
	// Runs the work with a new context current; stores what it answers as the root.
	template <typename Work> static KeyValuesArenaDoc *Build( Work work );
};
