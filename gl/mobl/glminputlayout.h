// The per-shader view of an input layout that the draw path reads: for one layout and one
// vertex shader, the attribute entries and a reverse map from attribute code to entry.
// Attribute code: usage in the high four bits, usage index in the low four.
#pragma once

#include <cstddef>
#include <cstdint>

struct GLVertexAttrib_t
{
	uint8_t m_Unread0[8];
	uint32_t m_nComponentCount;   // GL_BGRA: four components in BGRA order
	uint32_t m_nType;             // GL component type
	uint32_t m_nOffset;           // byte offset in the stream's vertex
	uint8_t m_bNormalized;
	uint8_t m_nAttribCode;
	uint8_t m_nStreamSlot;
	uint8_t m_Unread1[5];
	uint8_t m_bInteger;
	uint8_t m_Unread2[3];
};
static_assert( sizeof( GLVertexAttrib_t ) == 32 && offsetof( GLVertexAttrib_t, m_nComponentCount ) == 8 );
static_assert( offsetof( GLVertexAttrib_t, m_bNormalized ) == 20 && offsetof( GLVertexAttrib_t, m_nStreamSlot ) == 22 );
static_assert( offsetof( GLVertexAttrib_t, m_bInteger ) == 28 );

constexpr uint8_t GL_ATTRIB_MAP_NONE = 0xFF;

struct GLAttribMap_t
{
	uint32_t m_nAttribCount;
	uint32_t m_nPad;
	GLVertexAttrib_t m_Attribs[16];
	uint8_t m_ReverseMap[256];   // attribute code -> entry, GL_ATTRIB_MAP_NONE where none
};
static_assert( sizeof( GLAttribMap_t ) == 776 && offsetof( GLAttribMap_t, m_Attribs ) == 8 );
static_assert( offsetof( GLAttribMap_t, m_ReverseMap ) == 520 );
