// The countdown behind the stand-in's injected failures (allocations, reservations).
#pragma once

#include <atomic>
#include <cstdint>

// nLeft counts the operations that may still succeed; -1 means never fail. True when this
// operation is to fail; otherwise one success is taken off the count.
inline bool CountDownToFailure( std::atomic<int64_t> &nLeft )
{
	int64_t n = nLeft.load( std::memory_order_relaxed );
	while ( n >= 0 )
	{
		if ( n == 0 )
			return true;
		if ( nLeft.compare_exchange_weak( n, n - 1, std::memory_order_relaxed ) )
			return false;
	}
	return false;
}
