// Rows of the table with which KeyValues::FillStructure fills a caller's structure.
#pragma once

#include <cstddef>
#include <cstdint>

enum KeyValuesFieldType_t
{
	KVFIELD_FLOAT = 0,
	KVFIELD_VECTOR = 1,    // "x y z": three floats
	KVFIELD_COLOR = 2,     // three floats, the colour's 0-255 channels scaled to 0-1
	KVFIELD_STRING = 3,    // text of at most m_nFieldSize bytes with its terminator
	KVFIELD_INT = 4,
	KVFIELD_VECTOR4 = 5,   // four floats
	KVFIELD_VECTOR2 = 6,   // two floats
};

// A null key name ends the table.
struct KeyValuesFieldDesc_t
{
	const char *m_pszKeyName;
	const char *m_pszDefault;    // may be null
	int32_t m_nFieldType;        // KeyValuesFieldType_t
	int32_t m_nOffset;           // of the field in the target structure
	int32_t m_nFieldSize;        // bytes of a text field
};
