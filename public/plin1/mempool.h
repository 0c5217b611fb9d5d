// A pool of fixed-size elements carved from large blobs, handed out and taken back
// through a lock-free free list, so that any number of threads may allocate and free
// at once without a lock.
#pragma once

#include <cstddef>
#include <cstdint>

class CUtlMemoryPoolBase
{
public:
	enum MemoryPoolGrowType_t
	{
		GROW_NONE = 0,   // one blob, never more
		GROW_FAST = 1,   // the n-th blob holds n times the elements per blob
		GROW_SLOW = 2,   // every blob holds the elements per blob
	};

	// nElementsPerBlob below 1 is a fatal error. nAlignment 0 means 1. Elements are at
	// least 8 bytes, a multiple of the alignment and of 8, and lie on such multiples.
	CUtlMemoryPoolBase( int nElementSize, int nElementsPerBlob, int nAlignment = 0, int nGrowMode = GROW_FAST,
		const char *pszName = nullptr );
	~CUtlMemoryPoolBase();
	CUtlMemoryPoolBase( const CUtlMemoryPoolBase & ) = delete;
	CUtlMemoryPoolBase &operator=( const CUtlMemoryPoolBase & ) = delete;

	// An element, or null when the pool may not (or cannot) grow.
	void *Alloc();
	void *AllocZero();
	void Free( void *pElement );

	// Frees every blob; no element may be in use.
	void Purge();
	void Clear() { Purge(); }
	// Forgets the blobs and the elements in use without freeing anything.
	void ResetCounters();

	int Count() const { return __atomic_load_n( &m_nInUse, __ATOMIC_RELAXED ); }
	int PeakCount() const { return __atomic_load_n( &m_nPeakInUse, __ATOMIC_RELAXED ); }
	int BlobCount() const { return __atomic_load_n( &m_nNumBlobs, __ATOMIC_RELAXED ); }
	int ElementSize() const { return int( m_nElementSize ); }
	int Alignment() const { return m_nAlignment; }
	const char *GetName() const { return m_pszName; }

	// The byte size of the elements of all blobs.
	size_t Size();
	// Whether p is the start of an element inside one of the blobs.
	bool IsAllocationWithinPool( const void *p );

	// The link word of a free element or a blob; the queue heads are laid out so that
	// the head field can stand in for a node whose link is the head.
	struct Link_t
	{
		Link_t *m_pNext;
	};
	// {tail, head}; the tail points at the head field when the queue is empty.
	struct Queue_t
	{
		Link_t *m_pTail;
		Link_t *m_pHead;
		Link_t *HeadAsNode() { return reinterpret_cast<Link_t *>( &m_pHead ); }
	};

private:
	struct BlobHeader_t
	{
		Link_t m_Link;
		uint32_t m_nElementBytes;
		uint32_t m_nUnused;
	};

	static void Push( Queue_t &q, Link_t *pFirst, Link_t *pLast );
	static Link_t *Pop( Queue_t &q );
	Link_t *HoldBlobs( Link_t *pMarker );
	void UnholdBlobs( Link_t *pHeld, Link_t *pMarker );
	void *AddBlob();
	void NoteAllocated();

	uint32_t m_nElementSize;
	uint32_t m_nElementsPerBlob;
	uint32_t m_nGrowMode;
	int32_t m_nInUse;
	int32_t m_nPeakInUse;
	uint16_t m_nAlignment;
	uint16_t m_nNumBlobs;
	const char *m_pszName;
	Queue_t m_FreeList;
	Queue_t m_BlobList;
};

// The module's shared pool: 32-byte elements, 250 per blob, aligned to 16, slow growth.
extern CUtlMemoryPoolBase g_ModuleNodePool;
