// The math library's start-up and global constants.
#include "math/mathlib_base.h"

#include <cfloat>

#include <atomic>

#include "plin0/commandline.h"
#include "plin0/cpuinfo.h"
#include "plin1/fatalerror.h"
#include "math/simdrandom.h"

// Starts at the lowest level, SSE2, which MathLib_Init insists on anyway. It is both the input and
// the result of that function.
int32_t g_nMathSSELevel = 20;

// The constants need no code at load: they are valid before any initialiser of
// the module runs, whichever order the initialisers take.
alignas( 16 ) constinit const SIMDFloat4 g_SimdZero = { 0.0f, 0.0f, 0.0f, 0.0f };
alignas( 16 ) constinit const SIMDFloat4 g_SimdHalf = { 0.5f, 0.5f, 0.5f, 0.5f };
alignas( 16 ) constinit const SIMDFloat4 g_SimdOne = { 1.0f, 1.0f, 1.0f, 1.0f };
alignas( 16 ) constinit const SIMDFloat4 g_SimdTwo = { 2.0f, 2.0f, 2.0f, 2.0f };
alignas( 16 ) constinit const SIMDFloat4 g_SimdThree = { 3.0f, 3.0f, 3.0f, 3.0f };
alignas( 16 ) constinit const SIMDFloat4 g_SimdFour = { 4.0f, 4.0f, 4.0f, 4.0f };
alignas( 16 ) constinit const SIMDFloat4 g_SimdMinusOne = { -1.0f, -1.0f, -1.0f, -1.0f };
// 2^-23, the gap between 1 and the next float. Given as bits, like the values below, so that the
// pattern is exact; several of them are masks, not numbers.
alignas( 16 ) constinit const SIMDFloat4 g_SimdEpsilon = SIMDFromBits( 0x34000000u );
alignas( 16 ) constinit const SIMDFloat4 g_SimdFltMax = SIMDFromBits( 0x7F7FFFFFu );
alignas( 16 ) constinit const SIMDFloat4 g_SimdNegFltMax = SIMDFromBits( 0xFF7FFFFFu );
// The sign bit alone: XOR flips the sign of a lane. Its complement below clears the sign when
// ANDed, giving the absolute value.
alignas( 16 ) constinit const SIMDFloat4 g_SimdSignMask = SIMDFromBits( 0x80000000u );
alignas( 16 ) constinit const SIMDFloat4 g_SimdAbsMask = SIMDFromBits( 0x7FFFFFFFu );
alignas( 16 ) constinit const SIMDFloat4 g_SimdAllOnes = SIMDFromBits( 0xFFFFFFFFu );
alignas( 16 ) constinit const SIMDFloat4 g_SimdLaneIndex = { 0.0f, 1.0f, 2.0f, 3.0f };
// Entry i keeps lane i and clears the others when ANDed; ConcatRow in the matrix code uses entry 3
// to isolate a row's translation.
alignas( 16 ) constinit const SIMDFloat4 g_SimdLaneMasks[4] = {
	SIMDFromBits( 0xFFFFFFFFu, 0, 0, 0 ),
	SIMDFromBits( 0, 0xFFFFFFFFu, 0, 0 ),
	SIMDFromBits( 0, 0, 0xFFFFFFFFu, 0 ),
	SIMDFromBits( 0, 0, 0, 0xFFFFFFFFu ),
};
alignas( 16 ) constinit const SIMDFloat4 g_SimdOddLaneMask = SIMDFromBits( 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu );

constinit const Matrix3x4 g_mat3x4Identity = { { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 } } };
constinit const IntVector3D g_ivec3Zero = { 0, 0, 0 };
constinit const IntVector3D g_ivec3XAxis = { 1, 0, 0 };
constinit const IntVector3D g_ivec3YAxis = { 0, 1, 0 };
constinit const IntVector3D g_ivec3ZAxis = { 0, 0, 1 };
constinit const Vector2D g_vec2Zero = { 0, 0 };
constinit const Vector2D g_vec2FltMax = { FLT_MAX, FLT_MAX };
constinit const Vector4D g_vec4Zero = { 0, 0, 0, 0 };
constinit const Vector4D g_vec4FltMax = { FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX };
constinit const Vector g_vec3FltMax = { FLT_MAX, FLT_MAX, FLT_MAX };
// The real part w is stored last, so the 1 belongs at the end.
constinit const Quaternion g_quatIdentity = { 0, 0, 0, 1 };
constinit const Vector g_vec3Zero = { 0, 0, 0 };
constinit const Vector g_vec3Origin = { 0, 0, 0 };

namespace
{

// Flush-to-zero turns denormal results into 0; denormals-are-zero makes denormal operands read as
// 0. They are separate bits of the SSE control register.
constexpr uint32_t kMXCSRFlushToZero = 0x8000;
constexpr uint32_t kMXCSRDenormalsAreZero = 0x0040;
constexpr uint32_t kSIMDRandomStartSeed = 0x31415926u;

// Initialized alone means an explicit call has finished the set-up; together with provisional it
// means only the load-time run has.
bool s_bMathlibInitialized = false;
bool s_bMathlibProvisional = false;

} // namespace

void MathLib_Init()
{
	if ( s_bMathlibInitialized && !s_bMathlibProvisional )
		return;

	const CPUInformation *pInfo = GetCPUInformation();
	if ( !pInfo->m_bSSE || !pInfo->m_bSSE2 )
		Plin1_Fatal( LOG_GENERAL, "SSE and SSE2 are required." );

	// Later tests override earlier ones, so the highest supported level wins: SSE3 and SSE4.1
	// without SSE4.2 go 20, 30, 40. A level stored beforehand survives only if the processor
	// reports none of the three and no option is given.
	int32_t nLevel = g_nMathSSELevel;
	if ( pInfo->m_bSSE3 )
		nLevel = 30;
	if ( pInfo->m_bSSE41 )
		nLevel = 40;
	if ( pInfo->m_bSSE42 )
		nLevel = 42;

	// The options win over the processor unchecked: "-sse4" selects 40 even without SSE4.1.
	ICommandLine *pCmd = CommandLine();
	// The order of these tests decides, not the order on the command line: with both "-sse2" and
	// "-sse4" present the level is 40.
	if ( pCmd->CheckParm( "-sse2", nullptr, 0 ) )
		nLevel = 20;
	if ( pCmd->CheckParm( "-sse3", nullptr, 0 ) )
		nLevel = 30;
	if ( pCmd->CheckParm( "-sse4", nullptr, 0 ) )
		nLevel = 40;
	g_nMathSSELevel = nLevel;

	const uint32_t nMode = kMXCSRFlushToZero | kMXCSRDenormalsAreZero;
	// ORed into the current value, so rounding mode and exception masks stay as they were. The
	// register belongs to the thread: other threads already running are not changed by this call.
	_mm_setcsr( _mm_getcsr() | nMode );

	s_bMathlibInitialized = true;
	s_bMathlibProvisional = false;

	// Runs on every full set-up, so the first explicit call after the load-time run seeds the
	// generator with the same value again.
	SeedSIMDRandom( kSIMDRandomStartSeed );
}

void MathLib_SetSSELevel( int32_t nLevel )
{
	g_nMathSSELevel = nLevel;
}

// Ahead of the module's ordinary static initialisers, so that they already compute in
// the library's floating-point mode and see the final SSE level.
__attribute__( ( constructor( 110 ) ) ) static void MathLib_LoadTimeInit()
{
	// If an earlier constructor has already called MathLib_Init, that run stands as final and
	// nothing is repeated.
	if ( !s_bMathlibInitialized )
	{
		MathLib_Init();
		// Must follow the call, because MathLib_Init clears the flag; set before it, the first
		// explicit call would return at once.
		s_bMathlibProvisional = true;
	}
}

// ---- layout ----

static_assert( sizeof( SIMDFloat4 ) == 16 && alignof( SIMDFloat4 ) == 16 );
// The sizes rule out padding, which indexing from &x and loading matrix rows as four floats depend
// on.
static_assert( sizeof( Vector ) == 12 && sizeof( Vector2D ) == 8 && sizeof( Vector4D ) == 16 );
static_assert( sizeof( Quaternion ) == 16 && sizeof( Matrix3x4 ) == 48 && sizeof( Matrix4x4 ) == 64 );
static_assert( sizeof( IntVector3D ) == 12 && sizeof( Plane ) == 16 );
