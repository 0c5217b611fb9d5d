// Fuzzes the compiled shader file reader: the first byte picks the program (0-5),
// the byte order and whether a sink and a visitor are given; the rest is the file.
// The reader must stay inside the bytes (ASan), hand out only program bytes and
// render states it read, and log every failure on the "Kfx" channel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzzcheck.h"
#include "kfx/kfx_common.h"
#include "kfx/kfx_kcs.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"

namespace
{
uint32_t Sum( const uint8_t *p, uint32_t n )
{
	uint32_t s = 0;
	for ( uint32_t i = 0; i < n; ++i )
		s += p[i];
	return s;
}

class TouchingSink final : public IKfxProgramSink
{
public:
	uint64_t CreateProgram( int nProgramIndex, const uint8_t *pBytes, uint32_t nSize, const char * ) override
	{
		FUZZ_CHECK( nProgramIndex >= 1 && nProgramIndex <= 5 );
		FUZZ_CHECK( nSize == 0 || pBytes );
		return 1 + Sum( pBytes, nSize );
	}
	uint64_t CreateRasterizerState( const KfxRasterizerDesc_t &d ) override { return 1 + d.m_bFirstFlag + d.m_bSecondFlag; }
	uint64_t CreateDepthStencilState( const KfxDepthStencilDesc_t &d ) override
	{
		FUZZ_CHECK( d.m_bDepthEnable <= 1 && d.m_nFrontOps[3] <= 7 );
		return 2;
	}
	uint64_t CreateBlendState( const KfxBlendDesc_t &d ) override
	{
		for ( const KfxBlendTargetDesc_t &t : d.m_Targets )
			FUZZ_CHECK( t.m_nSrcFactor <= 15 && t.m_nOp <= 7 && t.m_bSecondFlag <= 1 );
		return 3;
	}
};

class TouchingVisitor final : public IKfxProgramVisitor
{
public:
	void BeginStaticCombo( const char *pszName, int nDynamicCount, uint64_t, int ) override
	{
		FUZZ_CHECK( pszName && nDynamicCount >= 0 );
	}
	void VisitDynamicCombo( uint64_t, bool, const uint8_t *pKey, const uint8_t *pBytes, uint32_t nSize, const KfxRenderStateDesc_t &, uint8_t ) override
	{
		m_nSum += Sum( pKey, 16 ) + Sum( pBytes, nSize );
	}
	uint32_t m_nSum = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	static bool s_bQuiet = ( PlinTest_CaptureLog( true, true ), true );
	(void)s_bQuiet;
	if ( nSize < 1 || nSize > ( 1 << 20 ) )
		return 0;
	const uint8_t nControl = pData[0];
	const int k = nControl % KFX_PROGRAMS;
	// An exact copy: a read past it is a heap overflow.
	std::vector<uint8_t> file( pData + 1, pData + nSize );
	CUtlBuffer in( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
	in.SetBigEndian( ( nControl & 0x40 ) != 0 );
	KfxShaderFileData_t data;
	TouchingSink sink;
	TouchingVisitor visitor;
	bool bOk = SkipAndValidateKCSHeader( data, in, "fuzz.kcs", false );
	if ( bOk && k == 0 )
		bOk = UnserializeKCSFeaturesFields( data, in );
	if ( bOk )
		bOk = UnserializeProgramSection( data.m_Programs[k], in, k, ( nControl & 0x80 ) ? &sink : nullptr, ( nControl & 0x20 ) ? &visitor : nullptr,
			true, true );
	const std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
	if ( !bOk )
	{
		FUZZ_CHECK( !log.empty() );
		for ( const PlinTestLogLine_t &line : log )
			FUZZ_CHECK( line.channel == "Kfx" );
	}
	else
	{
		const KfxProgramData_t &p = data.m_Programs[k];
		FUZZ_CHECK( p.m_kcsStaticComboOffsets.Count() == p.m_kcsStaticComboIds.Count() + 1 );
		for ( int i = 0; i < p.m_staticComboDataArray.Count(); ++i )
			FUZZ_CHECK( p.m_staticComboDataArray[i].IsReady() );
	}
	return 0;
}
