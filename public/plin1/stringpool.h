// A hash table of reference-counted strings addressed by 16-bit handles, with a
// binary saved form ("CSP1"). Handle 0 is never a string. A count of 255 is
// permanent: such a string is never freed. No lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include "plin1/utlvector.h"

class CUtlBuffer;

struct CountedStringEntry_t
{
	char *m_pString;          // a g_pMemAlloc copy, or null
	uint16_t m_nNextElement;  // next entry of the same bucket (or of the free list); 0 ends
	uint8_t m_nReferenceCount;
};

typedef uint16_t CountedStringHandle_t;

class CCountedStringPool
{
public:
	enum : uint32_t
	{
		SAVED_FORM_MAGIC = 0x31505343,   // "CSP1" in little-endian byte order
	};
	static constexpr int kBucketCount = 1024;
	static constexpr uint8_t kPermanentCount = 255;
	// Longest text the saved form carries.
	static constexpr int kMaxSavedTextLength = 1023;

	// A zero flag hashes a lower-cased copy of each text; texts are always
	// compared without regard to letter case.
	explicit CCountedStringPool( int caseSensitive = 0 );
	virtual ~CCountedStringPool();
	CCountedStringPool( const CCountedStringPool & ) = delete;
	CCountedStringPool &operator=( const CCountedStringPool & ) = delete;

	CountedStringHandle_t LookupHandle( const char *pString ) const;
	const char *LookupText( const char *pString ) const;
	CountedStringHandle_t AcquireHandle( const char *pString );
	const char *AcquireText( const char *pString );
	void ReleaseText( const char *pString );
	// Null for a handle without a string, and for one at or above the entry count.
	const char *TextOfHandle( CountedStringHandle_t handle ) const;

	void PrintAll() const;
	void Clear();

	bool WriteToBuffer( CUtlBuffer &buffer ) const;
	// Answers false, leaving the pool as it was, for anything but a sound saved pool.
	bool ReadFromBuffer( CUtlBuffer &buffer );

protected:
	uint16_t BucketOf( const char *pString ) const;
	CountedStringHandle_t FindInBucket( uint16_t nBucket, const char *pString ) const;

	CUtlVector<uint16_t> m_HashTable;
	CUtlVector<CountedStringEntry_t> m_Elements;
	uint16_t m_FreeListStart;
	int32_t m_caseSensitive;

	friend struct CCountedStringPoolLayoutCheck;
};
