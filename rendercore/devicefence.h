// Two small reference-counted objects that tell a thread the render thread has got
// past a point in the submitted work. A device fence is a completed-frame count to
// reach; a device event wraps a platform event that the render thread sets when it
// runs the command that carries the event. Both start with one reference; the last
// release frees them.
#pragma once

#include <atomic>
#include <cstdint>
#include "plin0/threadtools.h"

class CDeviceFence
{
public:
	virtual ~CDeviceFence() = default;                       // 0, 1
	// Whether the render thread has completed the fence's frame, waiting at most
	// nMilliseconds for it (0 checks once).
	virtual bool Wait( uint32_t nMilliseconds ) = 0;         // 2
	// Destroys the fence (the last reference is gone).
	virtual void Release() = 0;                              // 3

	uint32_t AddRef() { return m_nRefCount.fetch_add( 1, std::memory_order_acq_rel ) + 1; }
	// At 0 the fence is released.
	uint32_t DropRef()
	{
		uint32_t n = m_nRefCount.fetch_sub( 1, std::memory_order_acq_rel ) - 1;
		if ( n == 0 )
			Release();
		return n;
	}

protected:
	std::atomic<uint32_t> m_nRefCount{ 1 };
};

class CDeviceFenceBase final : public CDeviceFence
{
public:
	explicit CDeviceFenceBase( uint32_t nValue ) : m_nValue( nValue ) {}
	bool Wait( uint32_t nMilliseconds ) override;
	void Release() override { delete this; }
	uint32_t GetValue() const { return m_nValue; }

private:
	uint32_t m_nValue;   // the completed-frame count at which the fence has passed
};

class CDeviceEvent
{
public:
	static CDeviceEvent *Create() { return new CDeviceEvent; }
	uint32_t AddRef() { return m_nRefCount.fetch_add( 1, std::memory_order_acq_rel ) + 1; }
	// At 0 the event is destroyed and freed.
	uint32_t Release()
	{
		uint32_t n = m_nRefCount.fetch_sub( 1, std::memory_order_acq_rel ) - 1;
		if ( n == 0 )
			delete this;
		return n;
	}
	void Signal() { m_Event.Set(); }
	// 0 polls, TT_INFINITE waits without limit. An event stays set once set.
	bool Wait( uint32_t nMilliseconds ) { return m_Event.Wait( nMilliseconds ); }
	uint32_t GetRefCount() const { return m_nRefCount.load( std::memory_order_relaxed ); }

private:
	CDeviceEvent() : m_Event( true ) {}
	~CDeviceEvent() = default;

	std::atomic<uint32_t> m_nRefCount{ 1 };
	CThreadEvent m_Event;
};
