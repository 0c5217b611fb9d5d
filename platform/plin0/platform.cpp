// Environment, module names and time.
#include "plin0/platform.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

#include "plin0/kstring.h"
#include "platform/testing/plin0_testing.h"
#include "platform/testing/plin0_time_testing.h"

namespace
{
// Guards the override map; EnvOverrides() takes no lock itself, so its callers hold this one.
std::mutex s_EnvMutex;
// Test overrides: a present key with no value hides the real variable.
std::map<std::string, std::optional<std::string>> &EnvOverrides()
{
	// Allocated once and never freed, so lookups still work while static objects are being
	// destroyed.
	static auto *s_pMap = new std::map<std::string, std::optional<std::string>>;
	return *s_pMap;
}
const auto s_ClockStart = std::chrono::steady_clock::now();
} // namespace

// An override wins over the real environment. Its pointer leads into the map's own string, so it
// holds only until the same name is set again.
const char *Plat_GetEnv( const char *pszName )
{
	if ( !pszName )
		return nullptr;
	{
		std::lock_guard<std::mutex> lock( s_EnvMutex );
		auto &m = EnvOverrides();
		auto it = m.find( pszName );
		if ( it != m.end() )
			return it->second ? it->second->c_str() : nullptr;
	}
	return getenv( pszName );
}

// A null value hides the real variable; it does not remove the override.
void PlinTest_SetEnv( const char *pszName, const char *pszValue )
{
	std::lock_guard<std::mutex> lock( s_EnvMutex );
	auto &m = EnvOverrides();
	if ( pszValue )
		m[pszName] = std::string( pszValue );
	else
		m[pszName] = std::nullopt;
}

PlatOSType_t Plat_GetOSType()
{
	return PLAT_OS_LINUX;
}

// With a null address the result is the path of the running executable. A path that does not fit
// whole is a failure, never a truncated name.
bool Plat_GetModuleFilename( char *pOut, int nOutSize, const void *pAddressInModule )
{
	if ( !pOut || nOutSize <= 0 )
		return false;
	pOut[0] = 0;
	if ( pAddressInModule )
	{
		Dl_info info;
		if ( !dladdr( pAddressInModule, &info ) || !info.dli_fname )
			return false;
		char resolved[4096];
		const char *pName = realpath( info.dli_fname, resolved ) ? resolved : info.dli_fname;
		// Equality fails too, because the terminator needs a byte: a 10-character path needs
		// nOutSize of 11.
		if ( strlen( pName ) >= size_t( nOutSize ) )
			return false;
		_K_strncpy( pOut, pName, nOutSize );
		return true;
	}
	char exe[4096];
	// readlink writes no terminator, so one byte of the buffer is kept for it.
	ssize_t n = readlink( "/proc/self/exe", exe, sizeof( exe ) - 1 );
	if ( n <= 0 || n >= nOutSize )
		return false;
	exe[n] = 0;
	_K_strncpy( pOut, exe, nOutSize );
	return true;
}

void *Plat_GetProcAddress( const char *pszModule, const char *pszSymbol )
{
	if ( !pszModule || !pszSymbol )
		return nullptr;
	// For "foo" the tries are "foo", "libfoo.so" and "foo.so", in that order.
	const std::string names[] = { pszModule, "lib" + std::string( pszModule ) + ".so", std::string( pszModule ) + ".so" };
	for ( const std::string &name : names )
	{
		// RTLD_NOLOAD finds only modules already in the process; nothing is loaded here.
		void *hModule = dlopen( name.c_str(), RTLD_NOW | RTLD_NOLOAD );
		if ( !hModule )
			continue;
		void *pSymbol = dlsym( hModule, pszSymbol );
		dlclose( hModule );   // the module stays loaded: RTLD_NOLOAD only took a reference
		// The first module found decides: if it lacks the symbol the result is null and later
		// names are not tried.
		return pSymbol;
	}
	return nullptr;
}

bool Plat_getwd( char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return false;
	if ( !getcwd( pOut, size_t( nOutSize ) ) )
	{
		// getcwd leaves the buffer undefined on failure, so it is made an empty string.
		pOut[0] = 0;
		return false;
	}
	return true;
}

namespace
{
// The driven clock of the tests: {start, rate, real time when driving began}.
struct DrivenClock_t
{
	bool bDriven;
	double flStart;
	double flRate;
	double flRealAtStart;
};
std::mutex s_ClockMutex;
DrivenClock_t s_DrivenClock = { false, 0.0, 1.0, 0.0 };
std::atomic<bool> s_bClockDriven{ false };   // the real clock's path takes no lock

double RealFloatTime()
{
	return std::chrono::duration<double>( std::chrono::steady_clock::now() - s_ClockStart ).count();
}
} // namespace

double Plat_FloatTime()
{
	if ( !s_bClockDriven.load( std::memory_order_acquire ) )
		return RealFloatTime();
	std::lock_guard<std::mutex> lock( s_ClockMutex );
	// Checked again under the lock, since driving may have ended after the atomic was read.
	if ( !s_DrivenClock.bDriven )
		return RealFloatTime();
	// With start 10 and rate 2, three real seconds after driving began this gives 10 + 2 * 3 = 16.
	return s_DrivenClock.flStart + s_DrivenClock.flRate * ( RealFloatTime() - s_DrivenClock.flRealAtStart );
}

void PlinTest_DriveFloatTime( double flStart, double flRate )
{
	std::lock_guard<std::mutex> lock( s_ClockMutex );
	s_DrivenClock = { true, flStart, flRate, RealFloatTime() };
	s_bClockDriven.store( true, std::memory_order_release );
}

void PlinTest_ReleaseFloatTime()
{
	std::lock_guard<std::mutex> lock( s_ClockMutex );
	s_DrivenClock.bDriven = false;
	s_bClockDriven.store( false, std::memory_order_release );
}

uint64_t Plat_RelativeTicks()
{
	if ( s_bClockDriven.load( std::memory_order_acquire ) )
	{
		// Ticks follow the driven clock too, so 1.5 s reads as 1500000000. Times at or below zero
		// give 0, as a negative double has no defined conversion to unsigned.
		double flNow = Plat_FloatTime();
		return flNow > 0.0 ? uint64_t( flNow * 1e9 ) : 0;
	}
	return uint64_t( std::chrono::duration_cast<std::chrono::nanoseconds>(
		std::chrono::steady_clock::now() - s_ClockStart ).count() );
}

uint64_t Plat_TicksAfterSecsF( float flSeconds )
{
	// Zero, negative and NaN delays all fail the comparison and mean now; 0.5 s adds 500000000
	// ticks.
	double flTicks = flSeconds > 0.0f ? double( flSeconds ) * double( Plat_TicksPerSecond() ) : 0.0;
	return Plat_RelativeTicks() + uint64_t( flTicks );
}

uint64_t Plat_TicksPerSecond()
{
	return 1000000000ull;
}
