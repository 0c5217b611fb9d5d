// CGLMShaderCache: linked program binaries kept on disk between runs, filed under the
// MD5 digest of the program's GLSL text. Two files under "shadercache/gl" of the game's
// content root: "shaders.toc" (version 1, the entry count, then per entry in ascending key
// order {16-byte digest, u32 binary format, u32 size, u32 offset}, little-endian) and
// "shaders.cache" (the binaries back to back, nothing else).
//
// The files are outside input: a table whose count does not match its length, an entry
// outside "shaders.cache", a repeated key or sizes that do not add up to the file make the
// whole cache a logged miss, and programs are compiled from source. Render thread only.
#pragma once

#include <cstdint>

#include "plin1/utlsortedtree.h"
#include "plin1/utlstring.h"

constexpr int GLM_SHADER_CACHE_KEY_SIZE = 16;

struct GLMShaderCacheKey_t
{
	uint8_t m_Bytes[GLM_SHADER_CACHE_KEY_SIZE];
};

// A binary handed to the cache: the cache takes over pBytes (a malloc block).
struct GLMProgramBinary_t
{
	uint32_t m_nFormat;
	int32_t m_nSize;
	uint32_t m_nReserved;   // 0
	uint8_t *m_pBytes;
};

struct GLMShaderCacheEntry_t
{
	uint32_t m_nFormat;
	uint32_t m_nSize;
	uint32_t m_nOffset;   // in shaders.cache
	uint8_t *m_pBytes;
};

class CGLMShaderCache
{
public:
	CGLMShaderCache();
	virtual ~CGLMShaderCache();
	CGLMShaderCache( const CGLMShaderCache & ) = delete;
	CGLMShaderCache &operator=( const CGLMShaderCache & ) = delete;

	// Reads both files; false, with a logged reason and an empty cache, for any problem.
	bool Load();
	void Clear();
	// Null when the key is absent or its binary format is not one the driver lists.
	const GLMShaderCacheEntry_t *Find( const GLMShaderCacheKey_t &key ) const;
	// Writes the binary at the end of shaders.cache and rewrites the table; true when the
	// cache took the buffer. A key already present is ignored, and on a failed write the
	// cache is cleared: in both cases the caller keeps (and frees) its buffer.
	bool AppendProgramBinary( const GLMShaderCacheKey_t &key, const GLMProgramBinary_t &binary );
	bool WriteTOC();
	// The driver's program binary formats; until set, every format is accepted.
	void SetBinaryFormats( const uint32_t *pFormats, int nCount );

	static void ComputeShaderCacheKey( const void *pData, size_t nLength, GLMShaderCacheKey_t *pKey );

	uint32_t Count() const { return m_nEntries; }
	const char *TOCPath() const { return m_TOCPath.Get(); }
	const char *CachePath() const { return m_CachePath.Get(); }

private:
	struct Node_t
	{
		GLMShaderCacheKey_t m_Key;
		GLMShaderCacheEntry_t m_Value;
	};
	static bool NodeLess( const Node_t &a, const Node_t &b );
	bool OwnsAppended( const uint8_t *pBytes ) const;

	CUtlSortedTree<Node_t> m_Map;
	uint32_t m_nEntries;
	uint64_t m_nLoadedSize;
	uint8_t *m_pLoaded;
	CUtlHeapString m_TOCPath;
	CUtlHeapString m_CachePath;
	uint32_t m_Formats[8];
	int m_nFormats;   // -1: accept every format
	bool m_bHaveRoot;   // false without a content root: nothing is read or written
};
