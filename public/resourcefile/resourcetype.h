// Resource type codes and resource ids.
#pragma once

#include <cstdint>

// Up to eight characters packed little-endian, first character in the lowest byte; 0 is no type.
typedef uint64_t ResourceType_t;
// MurmurHash2_64 of a fixed-up resource name; 0 is no resource.
typedef uint64_t ResourceId_t;

constexpr ResourceType_t MakeResourceType( const char *pszCode )
{
	ResourceType_t nType = 0;
	for ( int i = 0; i < 8 && pszCode[i]; ++i )
		nType |= ResourceType_t( uint8_t( pszCode[i] ) ) << ( 8 * i );
	return nType;
}

constexpr ResourceType_t RESOURCE_TYPE_NONE = 0;
constexpr ResourceType_t RESOURCE_TYPE_TEXTURE = MakeResourceType( "ktex" );
// The type whose load steps are timed and counted.
constexpr ResourceType_t RESOURCE_TYPE_TIMED = MakeResourceType( "kpcf" );

// The text form of a type code: its eight bytes in memory order and a terminator.
struct ResourceTypeText_t
{
	explicit ResourceTypeText_t( ResourceType_t nType )
	{
		for ( int i = 0; i < 8; ++i )
			m_szText[i] = char( ( nType >> ( 8 * i ) ) & 0xff );
		m_szText[8] = 0;
	}
	const char *Get() const { return m_szText; }
	char m_szText[9];
};

// A four-character block code of a resource file ("DATA" reads D, A, T, A in the file).
constexpr uint32_t MakeResourceBlockType( const char *pszCode )
{
	return uint32_t( uint8_t( pszCode[0] ) ) | uint32_t( uint8_t( pszCode[1] ) ) << 8 |
		   uint32_t( uint8_t( pszCode[2] ) ) << 16 | uint32_t( uint8_t( pszCode[3] ) ) << 24;
}
