// Resource names (normalised names, compiled file names, ids) and the header and
// block table with which every compiled resource file begins.
//
// A compiled file's bytes are untrusted: the header, its table and its blocks are
// checked against the bytes held once, when they arrive (ResourceFileHeader_t::
// Validate, run by LoadAndValidateResourceHeader and by the type manager), and
// the block look-ups afterwards rely on that check.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resourcefile/resourcetype.h"

class CUtlBuffer;
class CUtlHeapString;

// Path work buffers: 511 characters and the terminator.
#define RESOURCE_PATH_SIZE 512
#define RESOURCE_HEADER_VERSION 12

struct ResourceBlockEntry_t
{
	uint32_t m_nBlockType;   // four characters, the first in the lowest byte
	int32_t m_nOffset;       // of the data, from this field; 0: no data
	uint32_t m_nSize;
};
static_assert( sizeof( ResourceBlockEntry_t ) == 12 && offsetof( ResourceBlockEntry_t, m_nOffset ) == 4 &&
			   offsetof( ResourceBlockEntry_t, m_nSize ) == 8 );

struct ResourceFileHeader_t
{
	uint32_t m_nStoredSize;        // handed to the type's allocation step unchanged
	uint16_t m_nHeaderVersion;     // RESOURCE_HEADER_VERSION; any other has no blocks
	uint16_t m_nResourceVersion;   // of the type's data layout
	int32_t m_nBlockOffset;        // of the table, from this field; 0: no table
	int32_t m_nBlockCount;         // below 1: no blocks

	// The header may be null for each of these.
	static bool HasBlock( const ResourceFileHeader_t *pHeader, uint32_t nBlockType );
	// The first entry of the code, or null.
	static const ResourceBlockEntry_t *FindBlock( const ResourceFileHeader_t *pHeader, uint32_t nBlockType );
	// The data of the first block of the code; null also when its offset is 0.
	static const void *GetBlockData( const ResourceFileHeader_t *pHeader, uint32_t nBlockType );
	// Whether the first nBytesAvailable bytes of the file hold the header, the table
	// and the listed blocks; otherwise *pnBytesNeeded is how many would.
	static bool IsDataComplete( const ResourceFileHeader_t *pHeader, uint32_t nBytesAvailable, const uint32_t *pBlockTypes,
		int nBlockTypeCount, uint32_t *pnBytesNeeded );
	// Whether the header and its table lie inside the nBytesHeld bytes at pHeader and
	// every block's data inside the first nBlockLimit bytes of the file (nBlockLimit
	// is the file's size when only its first part is held). Logs the fault on
	// "TypeManager" for pszFileName and answers false otherwise.
	static bool Validate( const ResourceFileHeader_t *pHeader, uint64_t nBytesHeld, uint64_t nBlockLimit, const char *pszFileName );
};
static_assert( sizeof( ResourceFileHeader_t ) == 16 && offsetof( ResourceFileHeader_t, m_nHeaderVersion ) == 4 &&
			   offsetof( ResourceFileHeader_t, m_nResourceVersion ) == 6 && offsetof( ResourceFileHeader_t, m_nBlockOffset ) == 8 &&
			   offsetof( ResourceFileHeader_t, m_nBlockCount ) == 12 );

constexpr uint32_t RESOURCE_BLOCK_NTRO = MakeResourceBlockType( "NTRO" );
constexpr uint32_t RESOURCE_BLOCK_DATA = MakeResourceBlockType( "DATA" );
constexpr uint32_t RESOURCE_BLOCK_RERL = MakeResourceBlockType( "RERL" );

// Reads as little of the file as the header, its table and the listed blocks need
// into buf (emptied first), through the file system; false when the file cannot
// give them or does not check out.
bool LoadAndValidateResourceHeader( const char *pszFileName, CUtlBuffer &buf, const uint32_t *pBlockTypes, int nBlockTypeCount );

// ---------------------------------------------------------------------------
// Resource names (outputs are caller memory of the given size in characters)

void GenerateResourceNameFromFileName( const char *pszFileName, char *pOut, int nOutSize );
void GenerateResourceNameFromFileNameAndType( const char *pszFileName, ResourceType_t nType, char *pOut, int nOutSize );
void SetResourceTypeExtension( const char *pszName, ResourceType_t nType, char *pOut, int nOutSize );
bool FixupResourceName( const char *pszName, ResourceType_t nType, char *pOut, int nOutSize );
bool FixupResourceName( const char *pszName, char *pOut, int nOutSize );
bool FixupResourceNameForType( const char *pszName, ResourceType_t nType, char *pOut, int nOutSize );
bool FixupResourceNameToUtlString( const char *pszName, ResourceType_t nType, CUtlHeapString &out );
bool IsResourceNameNormalized( const char *pszName );
bool IsResourceNameExtensionExempt( const char *pszName );
// pOut holds RESOURCE_PATH_SIZE characters.
bool MakeContentRelativeResourcePath( const char *pszFullPath, char *pOut );

bool IsCompiledResourceFileName( const char *pszName );
const char *GetCompiledResourceFileName( const char *pszName, char *pOut, int nOutSize );
// Mode 1: the compiled file name; any other: the name as it is.
const char *GetResourceFileName( const char *pszName, int nMode, char *pOut, int nOutSize );
// The full path of the file under "GAME" (mode 1) or "CONTENT"; false, empty, when not found.
bool GetResourceFileFullPath( const char *pszName, int nMode, char *pOut, int nOutSize );

ResourceId_t ComputeResourceIdForTypedName( ResourceType_t nType, const char *pszName );
ResourceId_t ComputeResourceId( const char *pszName );
uint32_t ComputeResourceNameHash32( const char *pszText );

enum CodeBasedManifestType_t
{
	CODE_BASED_MANIFEST_RESOURCE_NAME = 0,    // "krnmd"
	CODE_BASED_MANIFEST_RESOURCE_GROUP = 1,   // "krgrp"
};
void GenerateCodeBasedManifestName( char *pOut, int nOutSize, const char *pszName, CodeBasedManifestType_t nType );
