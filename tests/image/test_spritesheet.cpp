// Sprite sheets: lookups by time for looping and clamping sequences, the frames and blends of
// the samples, sheet files of both versions in binary and text form, sheets from schema-bound
// records, borrowed records, and damaged sheet files that must stay bounded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image/spritesheet.h"
#include "image_test_helpers.h"
#include "tests/common/sheetblock.h"

namespace
{

// A sheet file written number by number, in binary or as text.
class CSheetWriter
{
public:
	// The mode is fixed here for the whole file: it decides whether numbers collect in m_Text or
	// in m_Bytes, and Bytes() reads only the matching one.
	explicit CSheetWriter( bool bText = false ) : m_bText( bText ) {}
	CSheetWriter &I( int v )
	{
		if ( m_bText )
			m_Text += std::to_string( v ) + " ";
		else
			Put( &v );
		return *this;
	}
	// Text goes through std::to_string, so a float keeps six decimals there, while the binary form
	// keeps its exact bits.
	CSheetWriter &F( float v )
	{
		if ( m_bText )
			m_Text += std::to_string( v ) + "\n";
		else
			Put( &v );
		return *this;
	}
	// A sequence block whose frames are display time 1 and rectangles (f, f, f, f), (f + 10, ...), ...
	CSheetWriter &Sequence( int nVersion, int nSequence, int nFlags, int nFrames, float flTotalTime )
	{
		// Four header numbers precede the frames. The total time is written as given and need not
		// equal the sum of the display times, which later tests use on purpose.
		I( nSequence ).I( nFlags ).I( nFrames ).F( flTotalTime );
		for ( int f = 0; f < nFrames; ++f )
		{
			// Version 0 stores one rectangle per frame, any other version four. Rectangle r of
			// frame f holds f + 10 * r in all its corners, so a value names its origin: 11 is
			// rectangle 1 of frame 1.
			F( 1.0f );
			for ( int r = 0; r < ( nVersion == 0 ? 1 : 4 ); ++r )
				for ( int k = 0; k < 4; ++k )
					F( float( f + 10 * r ) );
		}
		return *this;
	}
	std::vector<uint8_t> Bytes() const
	{
		return m_bText ? std::vector<uint8_t>( m_Text.begin(), m_Text.end() ) : m_Bytes;
	}

private:
	template <class T>
	void Put( const T *p )
	{
		// Copies exactly four bytes in the machine's own byte order, so T must be a four-byte type
		// such as int or float.
		const uint8_t *b = reinterpret_cast<const uint8_t *>( p );
		m_Bytes.insert( m_Bytes.end(), b, b + 4 );
	}
	bool m_bText;
	std::string m_Text;
	std::vector<uint8_t> m_Bytes;
};

// Reads a sheet on construction and destroys it with the holder, so a test that returns early from
// an ASSERT still releases it.
struct SheetHolder_t
{
	SheetFileRef ref;
	explicit SheetHolder_t( const std::vector<uint8_t> &file, bool bText = false )
	{
		// The buffer ends with the constructor, and most callers pass a temporary vector. The
		// sheet therefore has to hold its own copy of whatever it needs from the file.
		CUtlBuffer buf( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY | ( bText ? CUtlBuffer::TEXT_BUFFER : 0 ) );
		ref.CreateFromBuffer( buf );
	}
	~SheetHolder_t() { ref.Destroy(); }
	SheetFile &Sheet() { return *ref.m_pSheet; }
	// Turns the returned pointer into a sample number by its distance from the start of the
	// sequence's table. This has meaning only if the sample lies in that table, so sequences that
	// answer the default sample must not be asked here.
	int Index( int nSequence, bool bForceLoop, float t )
	{
		const SheetSample_t *s = ref.GetSampleForSequence( nSequence, bForceLoop, t, 1024.0f );
		return int( s - Sheet().m_Sequences[nSequence].m_pSamples );
	}
};

using sheettest::CSheetBlock;

// One record to build: each display time stands for one frame, so the vector's length is the frame
// count.
struct RecordSpec_t
{
	uint32_t nId;
	bool bClamp;
	std::vector<float> displayTimes;
	float flTotalTime;
};

// Sheet, sequences, frames and images are all allocated from the block, so the block has to
// outlive each use of the returned pointer.
Sheet_t *MakeSheet( CSheetBlock &block, const std::vector<RecordSpec_t> &specs )
{
	Sheet_t *pSheet = block.Alloc<Sheet_t>( 1 );
	SheetSequence_t *pSeqs = block.Alloc<SheetSequence_t>( int( specs.size() ) );
	for ( size_t i = 0; i < specs.size(); ++i )
	{
		SheetSequence_t &s = pSeqs[i];
		s.m_nId = specs[i].nId;
		s.m_bClamp = specs[i].bClamp;
		s.m_flTotalTime = specs[i].flTotalTime;
		const int nFrames = int( specs[i].displayTimes.size() );
		SheetSequenceFrame_t *pFrames = block.Alloc<SheetSequenceFrame_t>( nFrames );
		for ( int f = 0; f < nFrames; ++f )
		{
			pFrames[f].m_flDisplayTime = specs[i].displayTimes[size_t( f )];
			SheetFrameImage_t *pImage = block.Alloc<SheetFrameImage_t>( 1 );
			// The two rectangles differ so that a mix-up shows. Frame 1 gets (1, 1, 1.5, 1.5) as
			// cropped and (-1, -1, 2, 2) as uncropped.
			const float v = float( f );
			*pImage = { { { v, v }, { v + 0.5f, v + 0.5f } }, { { -v, -v }, { v + 1, v + 1 } } };
			pFrames[f].m_Images.Set( pImage, 1 );
		}
		s.m_Frames.Set( pFrames, nFrames );
	}
	pSheet->m_Sequences.Set( pSeqs, int( specs.size() ) );
	return pSheet;
}

TEST( SpriteSheet, LookupsByTime )
{
	const std::vector<uint8_t> file =
		CSheetWriter().I( 0 ).I( 3 ).Sequence( 0, 0, 0, 2, 2 ).Sequence( 0, 1, SHEET_SEQUENCE_CLAMP, 2, 2 ).Sequence( 0, 2, 0, 1, 1 ).Bytes();
	SheetHolder_t h( file );
	// At a rate of 1024 a looping lookup keeps the fraction of the time: 1.5 gives 0.5 * 1024 =
	// 512, and -0.25 wraps to 0.75, sample 768. A clamping sequence answers the last sample, 1023,
	// on either side of its range unless looping is forced. Not-a-number must still give a valid
	// index, here 0.
	struct Case_t
	{
		int nSequence;
		bool bForceLoop;
		float t;
		int nIndex;
	} cases[] = {
		{ 0, false, 1.5f, 512 }, { 1, false, 1.5f, 1023 }, { 1, true, 1.5f, 512 }, { 0, false, -0.25f, 768 },
		{ 1, false, -0.25f, 1023 }, { 1, false, 0.5f, 512 }, { 0, false, NAN, 0 }, { 0, false, 1e30f, 1023 },
		{ 2, false, 0.7f, 0 }, { 2, true, 123.0f, 0 },   // one frame: its single sample
	};
	for ( const Case_t &c : cases )
		EXPECT_EQ( h.Index( c.nSequence, c.bForceLoop, c.t ), c.nIndex ) << c.nSequence << " at " << c.t;
	// Sequences that do not exist answer the default sample.
	EXPECT_EQ( h.ref.GetSampleForSequence( -1, false, 0, 1024 ), &g_DefaultSheetSample );
	// A file with few sequences gets 64 records, numbered 0 to 63, so 64 is the first number past
	// the table.
	EXPECT_EQ( h.ref.GetSampleForSequence( 64, false, 0, 1024 ), &g_DefaultSheetSample );
}

TEST( SpriteSheet, RecordSamplesBlendBetweenFrames )
{
	CSheetBlock block;
	const Sheet_t *pSheet = MakeSheet( block, { { 0, false, { 1, 1 }, 2 } } );
	SheetFile sheet;
	ASSERT_TRUE( sheet.LoadFromBuffer( *pSheet ) );
	ASSERT_EQ( sheet.m_nNumSequences, 1 );
	const SheetSequenceRecord_t &rec = sheet.m_Sequences[0];
	EXPECT_EQ( rec.m_nFrameCount, 2 );
	EXPECT_FLOAT_EQ( rec.m_flDuration, 2.0f );
	// The 1024 samples cover a total time of 2. Sample 256 is time 0.5, halfway from frame 0 to
	// frame 1; sample 768 is time 1.5, halfway from frame 1 back to frame 0, because the sequence
	// loops.
	struct Case_t
	{
		int s, a, b;
		float flBlend;
	} cases[] = { { 0, 0, 1, 0.0f }, { 256, 0, 1, 0.5f }, { 768, 1, 0, 0.5f } };
	for ( const Case_t &c : cases )
	{
		const SheetSample_t &s = rec.m_pSamples[c.s];
		EXPECT_EQ( s.m_nFrameA, c.a ) << c.s;
		EXPECT_FLOAT_EQ( s.m_flBlend, c.flBlend ) << c.s;
		// The first cropped coordinate equals the frame number, so it shows which frame's
		// rectangle was copied into A and B.
		EXPECT_FLOAT_EQ( s.m_Image0A.m_flCropped[0], float( c.a ) ) << c.s;
		EXPECT_FLOAT_EQ( s.m_Image0B.m_flCropped[0], float( c.b ) ) << c.s;
		EXPECT_FLOAT_EQ( s.m_Image0A.m_flUncropped[2], float( c.a + 1 ) ) << c.s;
		// One image per frame serves as both.
		EXPECT_EQ( memcmp( &s.m_Image1A, &s.m_Image0A, sizeof( s.m_Image0A ) ), 0 );
	}
	// The sheet cache's view: A cropped, A uncropped, B cropped, B uncropped, blend, frame.
	SheetFrameSample_t f;
	// Time 0.75 at rate 1024 selects sample 768 again, so A is frame 1 and B is frame 0.
	sheet.GetSampleForSequence( 0, false, 768.0f / 1024.0f, 1024.0f, f );
	EXPECT_EQ( std::vector<float>( f.m_flACropped, f.m_flACropped + 4 ), ( std::vector<float>{ 1, 1, 1.5f, 1.5f } ) );
	EXPECT_EQ( std::vector<float>( f.m_flAUncropped, f.m_flAUncropped + 4 ), ( std::vector<float>{ -1, -1, 2, 2 } ) );
	EXPECT_EQ( std::vector<float>( f.m_flBCropped, f.m_flBCropped + 4 ), ( std::vector<float>{ 0, 0, 0.5f, 0.5f } ) );
	EXPECT_EQ( std::vector<float>( f.m_flBUncropped, f.m_flBUncropped + 4 ), ( std::vector<float>{ 0, 0, 1, 1 } ) );
	EXPECT_FLOAT_EQ( f.m_flBlend, 0.5f );
	EXPECT_EQ( f.m_nFrame, 1u );

	// A clamping record lays its frames over 1023 samples; a total time of 0 counts as 1.
	CSheetBlock block2;
	SheetFile clamped;
	clamped.InitFromSheet( *MakeSheet( block2, { { 2, true, { 0.5f, 0.5f }, 0 } } ) );
	// The highest number is 2, so records 0 to 2 exist. Numbers 0 and 1 had no data of their own
	// and borrow.
	ASSERT_EQ( clamped.m_nNumSequences, 3 );
	EXPECT_TRUE( clamped.m_Sequences[0].m_bBorrowed );
	const SheetSample_t *s = clamped.m_Sequences[2].m_pSamples;
	// The end of a clamping sequence is kept as a full blend from frame 0 to frame 1, so frame A
	// stays 0. Each frame takes half of the 1023 samples, 511.5, which is the divisor for sample
	// 256 below.
	EXPECT_FLOAT_EQ( s[1023].m_flBlend, 1.0f );
	EXPECT_EQ( s[1023].m_nFrameA, 0 );
	EXPECT_FLOAT_EQ( s[256].m_flBlend, 256.0f / 511.5f );
}

TEST( SpriteSheet, RefusedRecordsEmptyTheSheet )
{
	CCapturedLog log;
	// One number past each end of the valid range: the first is reported as -1, the second equals
	// the limit itself.
	for ( uint32_t nId : { 0xFFFFFFFFu, uint32_t( kMaxSheetSequences ) } )
	{
		CSheetBlock block;
		SheetFile sheet;
		// The first record is valid. It must be dropped together with the bad one, leaving no
		// half-filled sheet.
		EXPECT_FALSE( sheet.LoadFromBuffer( *MakeSheet( block, { { 0, false, { 1 }, 1 }, { nId, false, { 1 }, 1 } } ) ) );
		EXPECT_EQ( sheet.m_nNumSequences, 0 );
	}
	std::vector<std::string> lines = log.Take();
	ASSERT_EQ( lines.size(), 2u );
	EXPECT_NE( lines[0].find( "sequence number -1 too low in sheet file!!!" ), std::string::npos );
	CSheetBlock block;
	SheetFile empty;
	// A sheet without any sequence counts as a failed load, too.
	EXPECT_FALSE( empty.LoadFromBuffer( *MakeSheet( block, {} ) ) );
}

TEST( SpriteSheet, OneSequenceLendsItsSamplesToTheOtherRecords )
{
	SheetHolder_t h( CSheetWriter().I( 0 ).I( 1 ).Sequence( 0, 5, 0, 3, 3 ).Bytes() );
	ASSERT_EQ( h.Sheet().m_nNumSequences, 64 );
	// Comparing pointers instead of contents proves that the samples are shared, not copied. Only
	// record 5 owns them, and the borrowed flag marks the others.
	for ( int i = 0; i < 64; ++i )
	{
		EXPECT_EQ( h.Sheet().m_Sequences[i].m_bBorrowed, i != 5 ) << i;
		EXPECT_EQ( h.Sheet().m_Sequences[i].m_pSamples, h.Sheet().m_Sequences[5].m_pSamples ) << i;
	}
	// Borrowed records are left out of the count and of the numbering, so entry 0 is sequence 5.
	// An entry past the end answers 0.
	EXPECT_EQ( h.ref.GetSequenceCount(), 1 );
	EXPECT_EQ( h.ref.GetNthSequence( 0 ), 5 );
	EXPECT_EQ( h.ref.GetNthSequence( 1 ), 0 );
	// A borrower also reports the lender's duration, three frames of 1.
	EXPECT_FLOAT_EQ( h.ref.GetSequenceDuration( 9 ), 3.0f );
}

TEST( SpriteSheet, BothVersionsInBinaryAndText )
{
	for ( int nVersion : { 0, 1 } )
		for ( bool bText : { false, true } )
		{
			SCOPED_TRACE( std::to_string( nVersion ) + ( bText ? " text" : " binary" ) );
			// The second block is found only when each frame of the first takes 5 or 17 numbers.
			const std::vector<uint8_t> file = CSheetWriter( bText )
												  .I( nVersion )
												  .I( 2 )
												  .Sequence( nVersion, 0, SHEET_SEQUENCE_NO_ALPHA, 2, 2 )
												  .Sequence( nVersion, 3, SHEET_SEQUENCE_CLAMP, 2, 4 )
												  .Bytes();
			SheetHolder_t h( file, bText );
			ASSERT_EQ( h.ref.GetSequenceCount(), 2 );
			EXPECT_EQ( h.ref.GetNthSequence( 1 ), 3 );
			EXPECT_TRUE( h.ref.SequenceShowsColor( 0 ) );
			EXPECT_FALSE( h.ref.SequenceShowsAlpha( 0 ) );
			// Sample 0 blends from frame 0 to frame 1, so its B side shows frame 1. A version 0
			// file has a single rectangle, which serves both images; in version 1 the second image
			// has its own, 1 + 10 = 11.
			const SheetSample_t &s = h.Sheet().m_Sequences[3].m_pSamples[0];
			EXPECT_FLOAT_EQ( s.m_Image0B.m_flCropped[0], 1.0f );
			EXPECT_FLOAT_EQ( s.m_Image0B.m_flUncropped[3], 1.0f );
			EXPECT_FLOAT_EQ( s.m_Image1B.m_flCropped[0], nVersion == 0 ? 1.0f : 11.0f );
			// The duration is the sum of the display times, 1 + 1, and not the total time of 4 in
			// the block.
			EXPECT_FLOAT_EQ( h.ref.GetSequenceDuration( 3 ), 2.0f );
			// Total time 4 over two frames of 1: frame 1 is reached at sample 256 and held.
			EXPECT_FLOAT_EQ( h.Sheet().m_Sequences[3].m_pSamples[128].m_flBlend, 0.5f );
			EXPECT_FLOAT_EQ( h.Sheet().m_Sequences[3].m_pSamples[300].m_flBlend, 1.0f );
		}
}

TEST( SpriteSheet, ReadingASequenceAgainReplacesItsSamples )
{
	SheetHolder_t h( CSheetWriter()
						 .I( 0 )
						 .I( 2 )
						 .Sequence( 0, 1, SHEET_SEQUENCE_NO_COLOR, 2, 2 )
						 .Sequence( 0, 1, SHEET_SEQUENCE_CLAMP, 1, 1 )
						 .Bytes() );
	const SheetSequenceRecord_t &rec = h.Sheet().m_Sequences[1];
	// Flags of both blocks add up, whereas the frame count and the samples come from the last
	// block alone.
	EXPECT_EQ( rec.m_nFlags, SHEET_SEQUENCE_NO_COLOR | SHEET_SEQUENCE_CLAMP );
	EXPECT_EQ( rec.m_nFrameCount, 1 );
	// With one frame left there is a single sample, so time 0.9 must not lead to an index near 921
	// as it would in a full table.
	EXPECT_EQ( h.Index( 1, false, 0.9f ), 0 );
}

TEST( SpriteSheet, DamagedSheetFilesStayBounded )
{
	CCapturedLog log;
	{
		// A negative sequence number keeps what was read, without lending samples.
		SheetHolder_t h( CSheetWriter().I( 0 ).I( 3 ).Sequence( 0, 2, 0, 2, 2 ).I( -4 ).I( 0 ).I( 0 ).F( 0 ).Bytes() );
		EXPECT_NE( h.Sheet().m_Sequences[2].m_pSamples, nullptr );
		// Lending is a step after the last block, and the bad number ends reading before it.
		// Record 0 stays without samples, and the lookup has to answer the default sample for it.
		EXPECT_EQ( h.Sheet().m_Sequences[0].m_pSamples, nullptr );
		EXPECT_EQ( h.ref.GetSampleForSequence( 0, false, 0.5f, 1024 ), &g_DefaultSheetSample );
	}
	// Taking the lines also empties the log, so each case below sees just its own warnings.
	const std::vector<std::string> warned = log.Take();
	ASSERT_FALSE( warned.empty() );
	EXPECT_NE( warned.back().find( "Invalid sequence number -4!!!" ), std::string::npos );

	struct Case_t
	{
		const char *pszName;
		std::vector<uint8_t> file;
		int nRecords;
		const char *pszWarning;
	};
	// The record table holds at least 64 entries and at most kMaxSheetSequences, whatever count
	// the file states, even -5. Bad numbers are reported once; data that merely ends early is
	// accepted without a warning, which a null pszWarning stands for.
	const std::vector<Case_t> cases = {
		{ "sequence number too high", CSheetWriter().I( 0 ).I( 1 ).I( 1 << 30 ).Bytes(), 64, "Invalid sequence number" },
		{ "too many frames", CSheetWriter().I( 0 ).I( 1 ).I( 0 ).I( 0 ).I( 1 << 20 ).F( 1 ).Bytes(), 64, "Invalid frame count" },
		{ "a count far beyond the data", CSheetWriter().I( 0 ).I( 0x7FFFFFFF ).Sequence( 0, 1, 0, 2, 2 ).Bytes(),
			kMaxSheetSequences, nullptr },
		{ "negative count", CSheetWriter().I( 0 ).I( -5 ).Bytes(), 64, nullptr },
		{ "frames cut short", CSheetWriter().I( 1 ).I( 1 ).I( 0 ).I( 0 ).I( 1024 ).F( 1 ).F( 1 ).Bytes(), 64, nullptr },
	};
	for ( const Case_t &c : cases )
	{
		SheetHolder_t h( c.file );
		EXPECT_EQ( h.Sheet().m_nNumSequences, c.nRecords ) << c.pszName;
		const std::vector<std::string> lines = log.Take();
		if ( c.pszWarning )
		{
			ASSERT_EQ( lines.size(), 1u ) << c.pszName;
			EXPECT_NE( lines[0].find( c.pszWarning ), std::string::npos ) << c.pszName;
		}
		else
			EXPECT_TRUE( lines.empty() ) << c.pszName;
	}

	// Text has no overflow at its end: a count beyond the blocks written stops where the numbers
	// stop, and reads no empty block of sequence 0 over the one that was read.
	for ( int nCount : { 2, 0x7FFFFFFF } )
	{
		SheetHolder_t h( CSheetWriter( true ).I( 0 ).I( nCount ).Sequence( 0, 0, 0, 2, 2 ).Bytes(), true );
		EXPECT_EQ( h.Sheet().m_Sequences[0].m_nFrameCount, 2 ) << nCount;
		EXPECT_FLOAT_EQ( h.ref.GetSequenceDuration( 0 ), 2.0f ) << nCount;
		// Time 0.25 of a total of 2 is 0.5, half of frame 0. An empty block read over sequence 0
		// would have lost this blend.
		EXPECT_EQ( h.ref.GetSampleForSequence( 0, false, 0.25f, 1024 )->m_flBlend, 0.5f ) << nCount;
	}
	EXPECT_TRUE( log.Take().empty() );

	// A total time of 0 lays the frames out over 1 instead of dividing by 0.
	SheetHolder_t zero( CSheetWriter().I( 0 ).I( 1 ).Sequence( 0, 0, 0, 3, 0 ).Bytes() );
	for ( int s = 0; s < kSheetSamples; ++s )
		ASSERT_FALSE( std::isnan( zero.Sheet().m_Sequences[0].m_pSamples[s].m_flBlend ) ) << s;

	// Every cut of a good file reads without fault.
	const std::vector<uint8_t> good = CSheetWriter().I( 1 ).I( 2 ).Sequence( 1, 0, 0, 3, 3 ).Sequence( 1, 7, 1, 2, 1 ).Bytes();
	// The loop includes the empty file and the complete one: 95 numbers of four bytes make 380, so
	// there are 381 lengths.
	for ( size_t n = 0; n <= good.size(); ++n )
	{
		SheetHolder_t h( std::vector<uint8_t>( good.begin(), good.begin() + long( n ) ) );
		// A record whose frames were cut off must still answer some sample, as callers use the
		// pointer without a check.
		for ( int seq = 0; seq < h.Sheet().m_nNumSequences; ++seq )
			EXPECT_NE( h.ref.GetSampleForSequence( seq, false, 0.3f, 1024 ), nullptr );
	}
	log.Take();
}

TEST( SpriteSheet, AnEmptyReference )
{
	SheetFileRef ref;
	EXPECT_FALSE( ref.IsValid() );
	EXPECT_EQ( ref.GetSequenceCount(), 0 );
	EXPECT_EQ( ref.GetNthSequence( 0 ), 0 );
	EXPECT_EQ( ref.GetSequenceDuration( 0 ), 0.0f );
	const SheetSample_t *s = ref.GetSampleForSequence( 0, false, 0.5f, 1024 );
	EXPECT_EQ( s, &g_DefaultSheetSample );
	// The default sample has usable coordinates, not zeros, and its second image differs from its
	// first.
	EXPECT_EQ( s->m_Image0B.m_flUncropped[2], 1.0f );
	EXPECT_EQ( s->m_Image1A.m_flCropped[0], 1.0f );
	EXPECT_EQ( s->m_Image1A.m_flCropped[1], 0.0f );
	// Destroying a reference that never got a sheet has to be allowed.
	ref.Destroy();
}

} // namespace
