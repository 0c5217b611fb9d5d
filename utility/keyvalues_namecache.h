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
	KeyValues *NewNode( const char *pszName, size_t nLength );

private:
	// A name and the node's name bits for it: the case-sensitive symbol and, in the
	// top bit, whether it is also the case-insensitive one.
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
