// Fuzzes the compiled-shader loader: one of a shader's three compiled files (the
// first byte's low two bits: features, vertex or pixel program) is replaced by the
// rest of the input, the others are good; bits 2-6 are load flags and bit 7 asks
// for a quiet load. After a load, the static combos of the fuzzed program are
// acquired from its file. Nothing may be read outside the bytes (ASan), every
// message goes to the "Kfx" channel, and no file handle stays open.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzcheck.h"
#include "host/application.h"
#include "kfx/kfx_compiletarget.h"
#include "kfx/kfx_kcsload.h"
#include "kfx/kfx_staticcombocache.h"
#include "memoryfilesystem.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"
#include "tests/common/kcs_test_data.h"

namespace
{
constexpr int kTarget = KFX_TARGET_PC_SM_3_0_GL;

std::string FileName( int k )
{
	char name[260];
	MakeKcsFileName( name, sizeof( name ), "water.kfx", kTarget, k );
	return std::string( "materials/shaders/kfx/" ) + name;
}

struct Setup_t
{
	CMemoryFileSystem m_FileSystem;
	CHostApplication m_Application;
	std::string m_Good[3];

	Setup_t()
	{
		PlinTest_CaptureLog( true, true );
		g_pFullFileSystem = &m_FileSystem;
		g_pApplication = &m_Application;
		kcstest::Shader_t shader( 4 );
		// The features file's copies of the digests agree with each program's own.
		for ( int k = 0; k < KFX_PROGRAMS; ++k )
			for ( KfxProgramData_t &p : shader.data.m_Programs )
				memset( p.m_ProgramDigests[k], 0x30 + k, KFX_DIGEST_SIZE );
		for ( int k = 0; k < 3; ++k )
		{
			CUtlBuffer out( 0, 0, 0 );
			shader.Write( k, out );
			m_Good[k].assign( static_cast<const char *>( out.Base() ), size_t( out.TellPut() ) );
		}
	}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	static Setup_t *s_pSetup = new Setup_t;
	if ( nSize < 1 || nSize > ( 1 << 20 ) )
		return 0;
	const uint8_t nControl = pData[0];
	const int nFuzzed = ( nControl & 3 ) == 3 ? 2 : nControl & 3;
	const int nFlags = ( nControl >> 2 ) & ( KFX_LOAD_CHECK_DIGESTS | KFX_LOAD_ALL_STATIC_COMBOS | KFX_LOAD_FEATURES_ONLY | KFX_LOAD_FEATURES_DIRECTORY );
	const bool bQuiet = ( nControl & 0x80 ) != 0;
	for ( int k = 0; k < 3; ++k )
		s_pSetup->m_FileSystem.AddFile( FileName( k ), k == nFuzzed ? std::string( reinterpret_cast<const char *>( pData + 1 ), nSize - 1 ) : s_pSetup->m_Good[k] );

	KfxShaderFileData_t data;
	if ( LoadShaderFromKcs( data, "materials/water.kfx", kTarget, nFlags, bQuiet ) )
	{
		KfxProgramData_t &program = data.m_Programs[nFuzzed];
		FUZZ_CHECK( program.m_kcsStaticComboIds.Count() == 0 || program.m_kcsStaticComboOffsets.Count() == program.m_kcsStaticComboIds.Count() + 1 );
		const int nIds = program.m_kcsStaticComboIds.Count() < 8 ? program.m_kcsStaticComboIds.Count() : 8;
		for ( int i = 0; i < nIds; ++i )
		{
			const int32_t e = AcquireStaticComboData( program, program.m_kcsStaticComboIds[i], data, nFuzzed, nullptr, nullptr, false );
			if ( e >= 0 )
				FUZZ_CHECK( program.m_staticComboDataArray[e].IsReady() );
		}
	}
	for ( const PlinTestLogLine_t &line : PlinTest_TakeLog() )
		FUZZ_CHECK( line.channel == "Kfx" );
	FUZZ_CHECK( s_pSetup->m_FileSystem.OpenHandleCount() == 0 );
	return 0;
}
