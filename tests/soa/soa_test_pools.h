// The pool set-ups every threaded operation of the container is compared under, on
// the counting pool of tests/common.
#pragma once

#include <ostream>

#include "soa/soacontainer.h"
#include "plin0/threadpool.h"
#include "tests/common/countingpool.h"

// The set-ups compared: no pool at all, a private pool of one and of four workers
// as the container's override, and the platform's own pool.
enum class PoolSetup
{
	None,
	OneWorker,
	FourWorkers,
	Global,
};

inline const char *PoolSetupName( PoolSetup s )
{
	switch ( s )
	{
	case PoolSetup::None: return "NoPool";
	case PoolSetup::OneWorker: return "OneWorker";
	case PoolSetup::FourWorkers: return "FourWorkers";
	default: return "GlobalPool";
	}
}

inline void PrintTo( PoolSetup s, std::ostream *os )
{
	*os << PoolSetupName( s );
}

class ScopedPoolSetup
{
public:
	explicit ScopedPoolSetup( PoolSetup s ) : m_pSavedGlobal( g_pThreadPool )
	{
		if ( s == PoolSetup::None )
			g_pThreadPool = nullptr;
		else if ( s == PoolSetup::OneWorker || s == PoolSetup::FourWorkers )
			m_pPool = new CountingPool( s == PoolSetup::OneWorker ? 1 : 4 );
		SetSOAThreadPool( m_pPool );
	}
	~ScopedPoolSetup()
	{
		SetSOAThreadPool( nullptr );
		g_pThreadPool = m_pSavedGlobal;
		delete m_pPool;
	}
	CountingPool *Pool() const { return m_pPool; }

private:
	IThreadPool *m_pSavedGlobal;
	CountingPool *m_pPool = nullptr;
};
