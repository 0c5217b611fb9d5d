// Character sets: one byte per byte value; non-zero marks a character that
// breaks words and forms a token of its own.
#pragma once

struct characterset_t
{
	char set[256];
};

// Clears all 256 entries and marks each character of pszSetString (as an
// unsigned byte). Does nothing when either argument is null.
void BuildCharacterSet( characterset_t *pSetBuffer, const char *pszSetString );

inline bool InCharacterSet( const characterset_t &setBuffer, char c )
{
	return setBuffer.set[static_cast<unsigned char>( c )] != 0;
}
