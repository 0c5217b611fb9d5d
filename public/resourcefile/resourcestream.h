// Self-relative field types of resource data, and the resource streams: bump
// allocators that lay out a block of resource data, handing out zeroed bytes.
//
// A self-relative field holds a signed 32-bit offset counted from the field's own
// address (0: none), so a block of records can be moved or mapped as a whole.
// Copying such a field to another address re-bases it so that the copy refers to
// the same target; a distance that does not fit 32 bits ends the process.
#pragma once

#include <cstdint>
#include <cstring>

#include "plin1/fatalerror.h"
#include "resourcefile/schemasystem.h"

// The offset a field at pDestField must hold to refer to pTarget (null: 0); fatal when it does not fit.
int32_t ResourceOffsetTo( const void *pDestField, const void *pTarget );

// The address nOffset bytes from pField (null for 0). Computed on integers: the
// target is another object than the field, which pointer arithmetic may not reach.
inline const void *ResourceOffsetTarget( const void *pField, int32_t nOffset )
{
	return nOffset ? reinterpret_cast<const void *>( reinterpret_cast<uintptr_t>( pField ) + uintptr_t( intptr_t( nOffset ) ) ) : nullptr;
}

template <class T>
class CResourcePointer
{
public:
	CResourcePointer() : m_nOffset( 0 ) {}
	CResourcePointer( const CResourcePointer &other ) : m_nOffset( ResourceOffsetTo( this, other.GetPtr() ) ) {}
	CResourcePointer &operator=( const CResourcePointer &other )
	{
		m_nOffset = ResourceOffsetTo( this, other.GetPtr() );
		return *this;
	}

	bool IsNull() const { return m_nOffset == 0; }
	const T *GetPtr() const
	{
		return static_cast<const T *>( ResourceOffsetTarget( &m_nOffset, m_nOffset ) );
	}
	T *GetPtr() { return const_cast<T *>( static_cast<const CResourcePointer *>( this )->GetPtr() ); }
	void SetPtr( const T *pTarget ) { m_nOffset = ResourceOffsetTo( this, pTarget ); }
	const T *operator->() const { return GetPtr(); }

	int32_t m_nOffset;
};

template <class T>
class CResourceArray
{
public:
	CResourceArray() : m_nOffset( 0 ), m_nCount( 0 ) {}
	CResourceArray( const CResourceArray &other ) { CopyFrom( other ); }
	CResourceArray &operator=( const CResourceArray &other )
	{
		CopyFrom( other );
		return *this;
	}

	// An offset of 0 is no elements, whatever the count says.
	int Count() const { return m_nOffset ? m_nCount : 0; }
	const T *Base() const
	{
		return static_cast<const T *>( ResourceOffsetTarget( &m_nOffset, m_nOffset ) );
	}
	T *Base() { return const_cast<T *>( static_cast<const CResourceArray *>( this )->Base() ); }
	const T &operator[]( int i ) const { return Base()[i]; }
	T &operator[]( int i ) { return Base()[i]; }
	void Set( const T *pElements, int nCount )
	{
		m_nCount = pElements ? nCount : 0;
		m_nOffset = m_nCount ? ResourceOffsetTo( this, pElements ) : 0;
	}

	int32_t m_nOffset;
	int32_t m_nCount;

private:
	void CopyFrom( const CResourceArray &other )
	{
		const T *pBase = other.Base();
		m_nCount = other.m_nCount;
		m_nOffset = m_nCount && pBase ? ResourceOffsetTo( this, pBase ) : 0;
	}
};

class CResourceString
{
public:
	CResourceString() : m_nOffset( 0 ) {}
	CResourceString( const CResourceString &other ) : m_nOffset( ResourceOffsetTo( this, other.Get() ) ) {}
	CResourceString &operator=( const CResourceString &other )
	{
		m_nOffset = ResourceOffsetTo( this, other.Get() );
		return *this;
	}

	// The text, or null for none.
	const char *Get() const
	{
		return static_cast<const char *>( ResourceOffsetTarget( &m_nOffset, m_nOffset ) );
	}
	const char *GetOrEmpty() const
	{
		const char *p = Get();
		return p ? p : "";
	}
	void Set( const char *pText ) { m_nOffset = ResourceOffsetTo( this, pText ); }

	int32_t m_nOffset;
};

static_assert( sizeof( CResourcePointer<int> ) == 4 && alignof( CResourcePointer<int> ) == 4 );
static_assert( sizeof( CResourceArray<int> ) == 8 && alignof( CResourceArray<int> ) == 4 );
static_assert( sizeof( CResourceString ) == 4 && alignof( CResourceString ) == 4 );

template <class T>
class CAtomicManipulator;

// Resource arrays exist only inside a block of resource data: no stand-alone values.
template <class T>
class CAtomicManipulator<CResourceArray<T>> final : public IAtomicManipulator
{
public:
	int GetSize() override { return int( sizeof( CResourceArray<T> ) ); }
	int GetAlignment() override { return int( alignof( CResourceArray<T> ) ); }
	int AllowsStandAloneValues() override { return 0; }
	void *Allocate() override
	{
		Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ __FILE__, __LINE__, "Allocate" },
			"ERROR: CAtomicManipulator::Allocate() Cannot allocate CResourceArray" );
	}
	void *AllocateAndCopy( const void * ) override
	{
		Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ __FILE__, __LINE__, "AllocateAndCopy" },
			"ERROR: CAtomicManipulator::AllocateAndCopy() Cannot allocate CResourceArray" );
	}
	void Copy( void *, const void * ) override
	{
		Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ __FILE__, __LINE__, "Copy" },
			"ERROR: CAtomicManipulator::Copy() Cannot copy CResourceArray(FIXME: maybe you can?)" );
	}
	void Deallocate( void * ) override
	{
		Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ __FILE__, __LINE__, "Deallocate" },
			"ERROR: CAtomicManipulator::Deallocate() Cannot deallocate CResourceArray" );
	}
};

// ---------------------------------------------------------------------------
// Streams

class CResourceStream
{
public:
	CResourceStream() = default;
	virtual ~CResourceStream() = default;              // 0, 1
	virtual void Commit( uint32_t nSize ) = 0;        // 2: makes at least nSize bytes usable

	// The next nBytes bytes (zero); the stream grows or ends the process when they do not fit.
	void *Allocate( uint32_t nBytes );
	template <class T>
	T *Allocate( uint32_t nCount = 1 )
	{
		uint64_t nBytes = uint64_t( sizeof( T ) ) * nCount;
		return static_cast<T *>( Allocate( nBytes > UINT32_MAX ? UINT32_MAX : uint32_t( nBytes ) ) );
	}
	// Pads with zero bytes so that the used size is nPhase modulo nAlignment (a power of two).
	void Align( uint32_t nAlignment, uint32_t nPhase = 0 );
	void PrintStats() const;

	void *GetBase() const { return m_pMemory; }
	uint32_t GetUsed() const { return m_nUsed; }
	uint32_t GetCommitted() const { return m_nCommitted; }
	uint32_t GetAlignMark() const { return m_nAlignMark; }
	uint32_t GetMaxAlignment() const { return m_nMaxAlignment; }

	CResourceStream( const CResourceStream & ) = delete;
	CResourceStream &operator=( const CResourceStream & ) = delete;

protected:
	uint8_t *m_pMemory = nullptr;
	uint32_t m_nCommitted = 0;
	uint32_t m_nUsed = 0;
	uint32_t m_nAlignMark = 3;
	uint32_t m_nMaxAlignment = 4;
};

// One block that may not be exceeded: caller memory or its own.
class CResourceStreamFixed : public CResourceStream
{
public:
	CResourceStreamFixed( void *pMemory, uint32_t nSize );
	explicit CResourceStreamFixed( uint32_t nSize );
	~CResourceStreamFixed() override;
	void Commit( uint32_t nSize ) override;

private:
	bool m_bOwnsMemory;
};

// A heap block reallocated with room to spare.
class CResourceStreamGrowable : public CResourceStream
{
public:
	explicit CResourceStreamGrowable( uint32_t nSize = 0 );
	~CResourceStreamGrowable() override;
	void Commit( uint32_t nSize ) override;
};

// Reserved address space committed in 64 KiB steps: addresses never move.
class CResourceStreamVM : public CResourceStream
{
public:
	explicit CResourceStreamVM( uint32_t nReserveSize );
	~CResourceStreamVM() override;
	void Commit( uint32_t nSize ) override;
	void CopyFrom( const CResourceStreamVM &other );
	uint32_t GetReserved() const { return m_nReserved; }

private:
	void ReserveVirtualMemory( uint32_t nSize );
	void ReleaseVirtualMemory();
	void EnterStatistics();
	void LeaveStatistics();

	uint32_t m_nReserved = 0;
	uint32_t m_nTrackingId = 0xFFFFFFFF;
};

static_assert( sizeof( CResourceStream ) == 32 );
static_assert( sizeof( CResourceStreamVM ) == 40 );
