// The memory stack: a bump allocator over a reserved range of address space that is
// committed on demand and given back all at once; and a chained block allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include "plin0/threadtools.h"

class CMemoryStack
{
public:
	CMemoryStack();
	~CMemoryStack();
	CMemoryStack( const CMemoryStack & ) = delete;
	CMemoryStack &operator=( const CMemoryStack & ) = delete;

	// Reserves nMaxSize bytes (rounded up to the commit increment, then to 64 KB) and
	// commits nInitialCommit of them. A maximum size whose rounding does not fit in
	// 32 bits is refused.
	bool Init( const char *pszName, uint32_t nMaxSize, uint32_t nCommitIncrement = 0, uint32_t nInitialCommit = 0,
		uint32_t nAlignment = 16 );
	// Gives the whole reservation back.
	void Term();

	// The next nBytes (rounded up to the alignment), committing pages as needed; null
	// when the stack is full or the commit fails. Safe to call from several threads.
	void *Alloc( uint32_t nBytes );

	// Commits (or gives back) pages so that the commit limit becomes p rounded up to the
	// commit increment; never gives back pages below the top.
	bool CommitTo( void *p );
	// Back to a point answered by GetCurrentAllocPoint; with bDecommit the pages above it
	// (and above the minimum commit) are given back.
	void FreeToAllocPoint( uint32_t nUsed, bool bDecommit = true );
	void FreeAll( bool bDecommit = true );

	uint32_t GetCurrentAllocPoint() const { return uint32_t( Top() - m_pBase ); }
	size_t GetSize() const { return size_t( CommitLimit() - m_pBase ); }   // committed bytes
	uint8_t *GetBase() const { return m_pBase; }
	size_t GetUsed() const { return size_t( Top() - m_pBase ); }
	uint32_t GetMaxSize() const { return m_nMaxSize; }
	uint32_t GetAlignment() const { return m_nAlignment; }
	uint32_t GetCommitIncrement() const { return m_nCommitIncrement; }
	const char *GetName() const { return m_pszName ? m_pszName : ""; }
	// Users may hold this around their allocations; Alloc takes it again (it is
	// recursive) when it commits pages.
	CThreadFastMutex &GetMutex() { return m_Mutex; }

	void PrintContents() const;

private:
	uint8_t *Top() const { return __atomic_load_n( &m_pNextAlloc, __ATOMIC_ACQUIRE ); }
	uint8_t *CommitLimit() const { return __atomic_load_n( &m_pCommitLimit, __ATOMIC_ACQUIRE ); }
	void SetName( const char *pszName );
	void WithdrawAccounting();
	void ReportAccounting();

	uint8_t *m_pNextAlloc;
	uint8_t *m_pCommitLimit;
	uint8_t *m_pAllocLimit;
	uint8_t *m_pHighestAllocLimit;
	uint8_t *m_pBase;
	uint32_t m_nMaxSize;
	uint32_t m_nAlignment;
	uint32_t m_nCommitIncrement;
	uint32_t m_nMinCommit;
	int32_t m_nAccountingHandle;
	char *m_pszName;   // owned heap copy
	CThreadFastMutex m_Mutex;
};

// Allocations carved from the front of the newest block of a chain; blocks are only
// given back all at once or back to a mark.
class CChainedBlockAllocator
{
public:
	// A block allocated here also records its data size and raw pointer in the 16 bytes
	// before its header.
	struct BlockHeader_t
	{
		BlockHeader_t *m_pNext;
		uint32_t m_nFree;
		uint8_t m_bExternal;
		uint8_t m_bDedicated;
		uint8_t m_nUnused[2];
	};

	// A point to return to: the first block, its free bytes, and the block that followed
	// it (a request too large for a block gets a block of its own behind the first one).
	struct Mark_t
	{
		BlockHeader_t *m_pFirst;
		uint32_t m_nFree;
		BlockHeader_t *m_pSecond;
	};

	// pExternal (nExternalBytes long, 16-byte aligned) serves as the first block and is never freed.
	explicit CChainedBlockAllocator( uint32_t nBlockSize = 4096, bool bSearchAllBlocks = false, void *pExternal = nullptr,
		uint32_t nExternalBytes = 0 );
	~CChainedBlockAllocator();
	CChainedBlockAllocator( const CChainedBlockAllocator & ) = delete;
	CChainedBlockAllocator &operator=( const CChainedBlockAllocator & ) = delete;

	void *Alloc( uint32_t nBytes, uint32_t nAlignment = 8 );
	void FreeAll();
	Mark_t GetMark() const;
	void FreeToMark( const Mark_t &mark );
	// Later blocks get this size; 0 is ignored.
	void SetBlockSize( uint32_t nBlockSize );
	uint32_t GetBlockSize() const { return m_nBlockSize; }
	BlockHeader_t *FirstBlock() const { return m_pFirstBlock; }

private:
	static uint8_t *DataOf( BlockHeader_t *p ) { return reinterpret_cast<uint8_t *>( p + 1 ); }
	static void *TakeFrom( BlockHeader_t *pBlock, uint32_t nCapacity, uint32_t nBytes, uint32_t nAlignment );
	BlockHeader_t *NewBlock( uint32_t nDataBytes );
	void FreeBlock( BlockHeader_t *pBlock );
	uint32_t CapacityOf( BlockHeader_t *pBlock ) const;

	BlockHeader_t *m_pFirstBlock;
	uint32_t m_nBlockSize;
	uint32_t m_bSearchAllBlocks;
	uint32_t m_nExternalBytes;
};
