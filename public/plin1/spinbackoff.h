// Waiting after a failed exchange on a word that other threads fight over. Retrying
// at once only takes the cache line away from the thread that is about to succeed;
// pausing for a while that doubles with every failure lets it through. What happens
// after the first few failures depends on what the caller waits for:
//   RETRY  a lock-free retry loop, which no single thread can hold up: it goes on
//          retrying without pauses (a thread that keeps losing gains nothing from
//          waiting longer, and loops that count their tries stay quick);
//   YIELD  a wait for another thread to finish its step, which may have been
//          preempted in between: the waiter gives the processor away.
#pragma once

#include "plin0/threadtools.h"

class CSpinBackoff
{
public:
	enum Then_t
	{
		RETRY,
		YIELD,
	};
	explicit CSpinBackoff( Then_t then ) : m_bYield( then == YIELD ) {}

	void Wait()
	{
		if ( m_nFailures < kDoublings )
		{
			for ( int i = 1 << m_nFailures; i > 0; --i )
				ThreadPause();
			++m_nFailures;
		}
		else if ( m_bYield )
			ThreadYield();
	}

private:
	static constexpr int kDoublings = 8;   // 1, 2, 4 ... 128 pauses
	int m_nFailures = 0;
	bool m_bYield;
};
