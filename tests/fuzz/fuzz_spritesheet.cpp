// Fuzzes the sprite-sheet reader: the first byte picks binary, big-endian binary or text, the
// rest is the sheet file. Reading either stops or gives records whose every sample lookup
// answers a sample that can be read.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"
#include "image/spritesheet.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"

extern "C" int LLVMFuzzerInitialize( int *, char *** )
{
	// Damaged sheets are warned about; keep the output quiet.
	PlinTest_CaptureLog( true, true );
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	if ( nSize < 1 || nSize > 1 << 20 )
		return 0;
	const int nMode = pData[0] % 3;
	CUtlBuffer buf( pData + 1, int( nSize - 1 ), CUtlBuffer::READ_ONLY | ( nMode == 2 ? CUtlBuffer::TEXT_BUFFER : 0 ) );
	if ( nMode == 1 )
		buf.SetBigEndian( true );
	SheetFileRef ref;
	ref.CreateFromBuffer( buf );
	FUZZ_CHECK( ref.IsValid() );
	const SheetFile &sheet = *ref.m_pSheet;
	FUZZ_CHECK( sheet.m_nNumSequences >= 0 && sheet.m_nNumSequences <= kMaxSheetSequences );
	FUZZ_CHECK( ref.GetSequenceCount() <= sheet.m_nNumSequences );
	const float times[] = { -1.5f, 0.0f, 0.37f, 0.999f, 2.5f, 1e20f, NAN };
	float flSum = 0.0f;
	for ( int seq = -1; seq <= sheet.m_nNumSequences; ++seq )
		for ( float t : times )
			for ( bool bLoop : { false, true } )
			{
				const SheetSample_t *s = ref.GetSampleForSequence( seq, bLoop, t, 1024.0f );
				FUZZ_CHECK( s != nullptr );
				flSum += s->m_flBlend + s->m_Image1B.m_flUncropped[3];
				FUZZ_CHECK( s->m_nFrameA >= 0 && s->m_nFrameA < kMaxSheetFrames );
				SheetFrameSample_t frame;
				sheet.GetSampleForSequence( seq, bLoop, t, 1024.0f, frame );
				flSum += frame.m_flBUncropped[0];
			}
	for ( int n = 0; n < ref.GetSequenceCount(); ++n )
	{
		const int seq = ref.GetNthSequence( n );
		FUZZ_CHECK( seq >= 0 && seq < sheet.m_nNumSequences );
		flSum += ref.GetSequenceDuration( seq ) + ref.SequenceShowsColor( seq ) + ref.SequenceShowsAlpha( seq );
	}
	FUZZ_CHECK( flSum == flSum || std::isnan( flSum ) );
	ref.Destroy();
	PlinTest_TakeLog();
	return 0;
}
