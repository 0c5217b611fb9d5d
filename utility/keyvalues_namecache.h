// The name symbols of the keys that one load has read. Key names repeat all through
// a document; a name found here costs no call to the key-values system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plin1/keyvalues.h"

class CKeyValuesNameCache
{
public:
	CKeyValuesNameCache() = default;
	CKeyValuesNameCache( const CKeyValuesNameCache & ) = delete;
	CKeyValuesNameCache &operator=( const CKeyValuesNameCache & ) = delete;

	// A new node, named as KeyValues( pszName ) names it; nLength is strlen( pszName ).
	KeyValues *NewNode( const char *pszName, size_t nLength ) { return NewNamedNode( NameBits( pszName, nLength ) ); }

	// The same in two steps, for readers that meet a name before they make its node:
	// the node's name bits for pszName (the case-sensitive symbol and, in the top bit,
	// whether it is also the case-insensitive one), and a new node with such bits.
	uint32_t NameBits( const char *pszName, size_t nLength );
	static KeyValues *NewNamedNode( uint32_t nNameBits );
	// The name bits when this load met the name before; makes no symbol.
	bool CachedNameBits( const char *pszName, size_t nLength, uint32_t *pnNameBits ) const;

private:
	struct Entry_t
	{
		const char *m_pszSpelling;   // the symbol's own spelling: it lives for the process
		uint32_t m_nLength;
		uint32_t m_nNameBits;
	};
	static constexpr uint32_t kEntries = 256;
	static constexpr uint32_t kCaseInsensitiveBit = 0x80000000u;

	Entry_t m_Entries[kEntries] = {};
};
