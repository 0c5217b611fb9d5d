// The name symbols of the keys that one load has read.
#include "keyvalues_namecache.h"

#include <cstring>

#include "loadle32.h"

namespace
{
uint64_t Load64( const char *p )
{
	return LoadLE64( reinterpret_cast<const uint8_t *>( p ) );
}

uint64_t Load32( const char *p )
{
	return LoadLE32( reinterpret_cast<const uint8_t *>( p ) );
}

// Whether the n bytes at a and b are the same, with whole loads inside them: names
// are short, and a call to memcmp costs more than the comparison.
bool SameBytes( const char *a, const char *b, size_t n )
{
	if ( n >= 8 )
	{
		for ( size_t i = 0; i + 8 < n; i += 8 )
			if ( Load64( a + i ) != Load64( b + i ) )
				return false;
		return Load64( a + n - 8 ) == Load64( b + n - 8 );
	}
	if ( n >= 4 )
		return Load32( a ) == Load32( b ) && Load32( a + n - 4 ) == Load32( b + n - 4 );
	for ( size_t i = 0; i < n; ++i )
		if ( a[i] != b[i] )
			return false;
	return true;
}

// The first and last bytes of the name and its length, mixed: names of one
// document differ in a prefix or a suffix. Reads no byte outside the name.
uint32_t CacheSlotOf( const char *p, size_t n, uint32_t nSlots )
{
	uint64_t a, b;
	if ( n >= 8 )
	{
		a = Load64( p );
		b = Load64( p + n - 8 );
	}
	else if ( n >= 4 )
	{
		a = Load32( p );
		b = Load32( p + n - 4 );
	}
	else
	{
		a = n ? ( uint64_t( uint8_t( p[0] ) ) | uint64_t( uint8_t( p[n / 2] ) ) << 8 | uint64_t( uint8_t( p[n - 1] ) ) << 16 ) : 0;
		b = 0;
	}
	uint64_t h = ( a ^ ( b * 0x9E3779B97F4A7C15ull ) ^ n ) * 0xD6E8FEB86659FD93ull;
	return uint32_t( h >> 32 ) & ( nSlots - 1 );
}
} // namespace

bool CKeyValuesNameCache::CachedNameBits( const char *pszName, size_t nLength, uint32_t *pnNameBits ) const
{
	const Entry_t &entry = m_Entries[CacheSlotOf( pszName, nLength, kEntries )];
	if ( !entry.m_pszSpelling || entry.m_nLength != nLength || !SameBytes( entry.m_pszSpelling, pszName, nLength ) )
		return false;
	*pnNameBits = entry.m_nNameBits;
	return true;
}

uint32_t CKeyValuesNameCache::NameBits( const char *pszName, size_t nLength )
{
	Entry_t &entry = m_Entries[CacheSlotOf( pszName, nLength, kEntries )];
	if ( entry.m_pszSpelling && entry.m_nLength == nLength && SameBytes( entry.m_pszSpelling, pszName, nLength ) )
		return entry.m_nNameBits;
	// As KeyValues::SetName names a node.
	IKeyValuesSystem *pSystem = KeyValuesSystem();
	HKeySymbol caseInsensitive = INVALID_KEY_SYMBOL;
	HKeySymbol symbol = pSystem->CaseSensitiveSymbolForName( &caseInsensitive, pszName, true );
	uint32_t nBits = ( uint32_t( symbol ) & ~kCaseInsensitiveBit ) | ( symbol == caseInsensitive ? kCaseInsensitiveBit : 0u );
	// A name that got no symbol is asked for again next time.
	if ( symbol != INVALID_KEY_SYMBOL && nLength <= UINT32_MAX )
	{
		entry.m_pszSpelling = pSystem->NameForSymbol( symbol );
		entry.m_nLength = uint32_t( nLength );
		entry.m_nNameBits = nBits;
	}
	return nBits;
}

KeyValues *CKeyValuesNameCache::NewNamedNode( uint32_t nNameBits )
{
	KeyValues *pNode = new KeyValues( KeyValues::Unnamed_t{} );
	pNode->SetNameSymbols( HKeySymbol( nNameBits & ~kCaseInsensitiveBit ), ( nNameBits & kCaseInsensitiveBit ) != 0 );
	return pNode;
}
