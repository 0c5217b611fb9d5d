// Sprite sheets from sheet records and sheet files, sampled in advance per sequence.
#include "image/spritesheet.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "math/fastmath.h"
#include "plin0/logging.h"

// Turns sheet records or sheet files into one table of samples per sequence and answers lookups
// from those tables. InitFromSheet and ReadSheetFile both purge, make records with EnsureRecord
// and hand each sequence to BuildSequence, whose callback delivers the frames in order. FillHoles
// comes last and lends the first sampled sequence to the records without samples, so each table
// has one owner and the borrowed mark decides who frees it. SheetFileRef puts an owned, possibly
// null, SheetFile behind the same lookups and gives defaults where no sheet or record exists.
const SheetSample_t g_DefaultSheetSample = {
	{ { 0, 0, 1, 1 }, { 0, 0, 1, 1 } },
	{ { 0, 0, 1, 1 }, { 0, 0, 1, 1 } },
	{ { 1, 0, 0, 0 }, { 0, 0, 0, 0 } },
	{ { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
	0.0f,
	0,
};

namespace
{

struct FrameSlot_t
{
	SheetSampleImage_t m_Images[2];
};

// The keys, values and images of up to kMaxSheetFrames frames while a sequence is sampled.
struct SequenceWork_t
{
	// Start of each frame on the scale of sample indices; the matching value is the frame's
	// number, so an interpolated segment names two slots.
	float m_Keys[kMaxSheetFrames];
	float m_Values[kMaxSheetFrames];
	FrameSlot_t m_Slots[kMaxSheetFrames];
};

// readFrame( f, slot ) fills the slot and answers the frame's display time.
template <class ReadFrame>
void BuildSequence( SheetSequenceRecord_t &rec, int nFrames, float flTotalTime, int nPeriod, ReadFrame readFrame )
{
	// A sequence number that comes twice replaces its earlier table here. A borrowed table is left
	// to its owner.
	if ( rec.m_pSamples && !rec.m_bBorrowed )
		delete[] rec.m_pSamples;
	rec.m_bBorrowed = false;
	// GetSampleForSequence returns the first sample unindexed for a frame count of 1, so this
	// choice and m_nFrameCount must agree. With no frames the full table is still made and stays
	// zeroed.
	const int nSamples = nFrames == 1 ? 1 : kSheetSamples;
	rec.m_pSamples = new SheetSample_t[nSamples]();
	rec.m_nFrameCount = uint16_t( std::max( nFrames, 0 ) );

	// On the heap because of its size: 1024 frames x (4 + 4 + 64) bytes is 73,728 bytes.
	SequenceWork_t *pWork = new SequenceWork_t;
	float flSum = 0.0f;
	for ( int f = 0; f < nFrames; ++f )
	{
		// The sum still excludes this frame, so the key is where the frame begins. Four frames of
		// 0.25 with a total of 1 and a period of 1024 start at 0, 256, 512 and 768. The total must
		// not be 0; both callers put 1 in its place.
		pWork->m_Keys[f] = flSum / flTotalTime * float( nPeriod );
		pWork->m_Values[f] = float( f );
		pWork->m_Slots[f] = {};
		flSum += readFrame( f, pWork->m_Slots[f] );
		// Set inside the loop, so a sequence without frames keeps the duration its record already
		// had.
		rec.m_flDuration = flSum;
	}
	const bool bLoop = !( rec.m_nFlags & SHEET_SEQUENCE_CLAMP );
	for ( int s = 0; nFrames > 0 && s < nSamples; ++s )
	{
		float a, b, flFraction;
		FindPiecewiseLinearSegment( pWork->m_Keys, pWork->m_Values, nFrames, nPeriod, bLoop, &a, &b, &flFraction, float( s ) );
		const FrameSlot_t &frameA = pWork->m_Slots[int( a )];
		const FrameSlot_t &frameB = pWork->m_Slots[int( b )];
		// The initialiser is positional: image 0 of frames A and B, then image 1 of A and B, as
		// SheetSample_t declares them.
		rec.m_pSamples[s] = { frameA.m_Images[0], frameB.m_Images[0], frameA.m_Images[1], frameB.m_Images[1], flFraction,
			int32_t( a ) };
	}
	delete pWork;
}

SheetSampleImage_t ImageOfRecord( const SheetFrameImage_t &image )
{
	return { { image.uvCropped[0].x, image.uvCropped[0].y, image.uvCropped[1].x, image.uvCropped[1].y },
		{ image.uvUncropped[0].x, image.uvUncropped[0].y, image.uvUncropped[1].x, image.uvUncropped[1].y } };
}

// t x rate truncated toward zero, kept inside the 64-bit range (NaN gives 0).
int64_t SampleIndex( float t, float flRate )
{
	const float x = t * flRate;
	// Only NaN differs from itself. The two limits below lie just inside the 64-bit range, about
	// 9.223e18, because converting a float outside it is undefined.
	if ( !( x == x ) )
		return 0;
	if ( x >= 9.2e18f )
		return INT64_MAX;
	if ( x <= -9.2e18f )
		return INT64_MIN;
	return int64_t( x );
}

} // namespace

SheetFile::SheetFile() : m_nNumSequences( 0 )
{
}

SheetFile::~SheetFile()
{
	Purge();
}

void SheetFile::Purge()
{
	// A borrowed record points at the same array as its owner; deleting both would free it twice.
	for ( int i = 0; i < m_nNumSequences; ++i )
		if ( m_Sequences[i].m_pSamples && !m_Sequences[i].m_bBorrowed )
			delete[] m_Sequences[i].m_pSamples;
	m_nNumSequences = 0;
	m_Sequences.Purge();
}

bool SheetFile::EnsureRecord( int nSequence, float flEmptyDuration )
{
	if ( nSequence < 0 || nSequence >= kMaxSheetSequences )
		return false;
	if ( nSequence < m_nNumSequences )
		return true;
	// Growing may move the array, so a reference to a record must be taken after this call, as
	// both builders do.
	m_Sequences.EnsureCapacity( nSequence + 1 );
	// Each new record is written in full: a null sample pointer is what marks a hole for FillHoles
	// and the default sample for lookups.
	for ( int i = m_nNumSequences; i <= nSequence; ++i )
		m_Sequences[i] = { nullptr, 0, false, 0, flEmptyDuration };
	m_nNumSequences = nSequence + 1;
	return true;
}

void SheetFile::FillHoles()
{
	// With only sequences 2 and 5 sampled, records 0, 1, 3 and 4 borrow from 2. This must run
	// after the last BuildSequence, which could otherwise free a table that others already share.
	const SheetSequenceRecord_t *pFirst = nullptr;
	for ( int i = 0; i < m_nNumSequences && !pFirst; ++i )
		if ( m_Sequences[i].m_pSamples )
			pFirst = &m_Sequences[i];
	if ( !pFirst )
		return;
	for ( int i = 0; i < m_nNumSequences; ++i )
	{
		SheetSequenceRecord_t &rec = m_Sequences[i];
		if ( rec.m_pSamples )
			continue;
		// The whole record is copied, so flags, frame count and duration match the lent table.
		rec = *pFirst;
		rec.m_bBorrowed = true;
	}
}

void SheetFile::InitFromSheet( const Sheet_t &sheet )
{
	Purge();
	const int nCount = sheet.m_Sequences.Count();
	for ( int i = 0; i < nCount; ++i )
	{
		const SheetSequence_t &seq = sheet.m_Sequences[i];
		const int nId = int32_t( seq.m_nId );
		const int nFrames = seq.m_Frames.Count();
		if ( nId < 0 )
		{
			// Unlike a bad block in ReadSheetFile, a bad sequence here empties the whole sheet.
			Warning( "sequence number %d too low in sheet file!!!\n", nId );
			Purge();
			return;
		}
		if ( nId >= kMaxSheetSequences || nFrames > kMaxSheetFrames )
		{
			Warning( "sequence number %d with %d frames is above the %d sequences of %d frames a sheet holds\n", nId,
				nFrames, kMaxSheetSequences, kMaxSheetFrames );
			Purge();
			return;
		}
		EnsureRecord( nId, 0.0f );
		SheetSequenceRecord_t &rec = m_Sequences[nId];
		rec.m_nFlags |= ( seq.m_bClamp ? SHEET_SEQUENCE_CLAMP : 0 ) | ( seq.m_bAlphaCrop ? SHEET_SEQUENCE_ALPHA_CROP : 0 );
		const float flTotal = seq.m_flTotalTime > 0.0f ? seq.m_flTotalTime : 1.0f;
		// A clamped sequence reaches its total time at the last sample, 1023; a looping one
		// reaches it at 1024, which is sample 0 again. Two frames of equal length thus start at 0
		// and 511.5, or at 0 and 512.
		const int nPeriod = ( rec.m_nFlags & SHEET_SEQUENCE_CLAMP ) ? 1023 : 1024;
		BuildSequence( rec, nFrames, flTotal, nPeriod, [&]( int f, FrameSlot_t &slot ) {
			const SheetSequenceFrame_t &frame = seq.m_Frames[f];
			const int nImages = frame.m_Images.Count();
			// A single image serves as both; a frame without images keeps its zeroed slot.
			if ( nImages > 0 )
				slot.m_Images[0] = slot.m_Images[1] = ImageOfRecord( frame.m_Images[0] );
			if ( nImages > 1 )
				slot.m_Images[1] = ImageOfRecord( frame.m_Images[1] );
			return frame.m_flDisplayTime;
		} );
	}
	FillHoles();
}

bool SheetFile::LoadFromBuffer( const Sheet_t &sheet )
{
	InitFromSheet( sheet );
	return m_nNumSequences > 0;
}

void SheetFile::ReadSheetFile( CUtlBuffer &buf )
{
	Purge();
	const int nVersion = buf.GetInt();
	const int nCount = buf.GetInt();
	// At least 64 records exist whatever the count says, negative ones included. A later sequence
	// number 100 still grows the array to 101.
	EnsureRecord( std::clamp( nCount, 64, kMaxSheetSequences ) - 1, 1.0f );
	const int nRects = nVersion == 0 ? 1 : 4;
	for ( int i = 0; i < nCount; ++i )
	{
		// Binary data ends in a get overflow; text, which has none, where no number follows.
		const int nBefore = buf.TellGet();
		const int nSequence = buf.GetInt();
		if ( !buf.IsValid() || buf.TellGet() == nBefore )
			break;   // no further block in the data
		if ( !EnsureRecord( nSequence, 1.0f ) )
		{
			Warning( "Invalid sequence number %d!!!\n", nSequence );
			// Leaving here skips FillHoles, so sequences without samples answer the default
			// sample.
			return;
		}
		const int nFlags = buf.GetInt();
		const int nFrames = buf.GetInt();
		const float flTotalTime = buf.GetFloat();
		if ( nFrames > kMaxSheetFrames )
		{
			Warning( "Invalid frame count %d in sequence %d!!!\n", nFrames, nSequence );
			return;
		}
		SheetSequenceRecord_t &rec = m_Sequences[nSequence];
		rec.m_nFlags |= uint8_t( nFlags );
		BuildSequence( rec, nFrames, flTotalTime > 0.0f ? flTotalTime : 1.0f, 1024, [&]( int, FrameSlot_t &slot ) {
			const float flDisplayTime = buf.GetFloat();
			// All the stored rectangles must be read although only two are kept, or the next
			// frame's display time would come from the wrong place. A binary frame takes 4 + 16
			// bytes with one rectangle and 4 + 64 with four.
			for ( int r = 0; r < nRects; ++r )
			{
				float rect[4];
				for ( float &v : rect )
					v = buf.GetFloat();
				if ( r < 2 )
				{
					memcpy( slot.m_Images[r].m_flCropped, rect, sizeof( rect ) );
					memcpy( slot.m_Images[r].m_flUncropped, rect, sizeof( rect ) );
				}
			}
			if ( nRects == 1 )
				slot.m_Images[1] = slot.m_Images[0];
			return flDisplayTime;
		} );
	}
	FillHoles();
}

const SheetSample_t *SheetFile::GetSampleForSequence( int nSequence, bool bForceLoop, float t, float flRate ) const
{
	if ( nSequence < 0 || nSequence >= m_nNumSequences || !m_Sequences[nSequence].m_pSamples )
		return &g_DefaultSheetSample;
	const SheetSequenceRecord_t &rec = m_Sequences[nSequence];
	// This table holds one sample, so it must never be indexed by time.
	if ( rec.m_nFrameCount == 1 )
		return rec.m_pSamples;
	const int64_t i = SampleIndex( t, flRate );
	uint32_t nIndex;
	// Index 1500 stays at 1023 when clamped. When looping, the mask gives 476, and it turns -1
	// into 1023.
	if ( ( rec.m_nFlags & SHEET_SEQUENCE_CLAMP ) && !bForceLoop )
		nIndex = std::min( uint32_t( i ), uint32_t( kSheetSamples - 1 ) );
	else
		nIndex = uint32_t( i & ( kSheetSamples - 1 ) );
	return &rec.m_pSamples[nIndex];
}

void SheetFile::GetSampleForSequence( int nSequence, bool bForceLoop, float t, float flRate, SheetFrameSample_t &out ) const
{
	const SheetSample_t *s = GetSampleForSequence( nSequence, bForceLoop, t, flRate );
	memcpy( out.m_flACropped, s->m_Image0A.m_flCropped, sizeof( out.m_flACropped ) );
	memcpy( out.m_flAUncropped, s->m_Image0A.m_flUncropped, sizeof( out.m_flAUncropped ) );
	memcpy( out.m_flBCropped, s->m_Image0B.m_flCropped, sizeof( out.m_flBCropped ) );
	memcpy( out.m_flBUncropped, s->m_Image0B.m_flUncropped, sizeof( out.m_flBUncropped ) );
	out.m_flBlend = s->m_flBlend;
	out.m_nFrame = uint32_t( s->m_nFrameA );
}

// ---------------------------------------------------------------------------

void SheetFileRef::CreateFromBuffer( CUtlBuffer &buf )
{
	Destroy();
	m_pSheet = new SheetFile;
	m_pSheet->ReadSheetFile( buf );
}

// Sample pointers handed out earlier point into the sheet's tables and end with it.
void SheetFileRef::Destroy()
{
	delete m_pSheet;
	m_pSheet = nullptr;
}

// Null stands for both a missing sheet and a number out of range; the callers then answer a
// duration of 0 and show colour and alpha.
const SheetSequenceRecord_t *SheetFileRef::Record( int nSequence ) const
{
	if ( !m_pSheet || nSequence < 0 || nSequence >= m_pSheet->m_nNumSequences )
		return nullptr;
	return &m_pSheet->m_Sequences[nSequence];
}

int SheetFileRef::GetSequenceCount() const
{
	int n = 0;
	for ( int i = 0; m_pSheet && i < m_pSheet->m_nNumSequences; ++i )
		n += !m_pSheet->m_Sequences[i].m_bBorrowed;
	return n;
}

int SheetFileRef::GetNthSequence( int n ) const
{
	// The countdown runs only on records that are not borrowed. With sequences 2 and 5 in the
	// sheet, n = 1 gives 5; an n past the end gives 0.
	for ( int i = 0; m_pSheet && i < m_pSheet->m_nNumSequences; ++i )
		if ( !m_pSheet->m_Sequences[i].m_bBorrowed && n-- == 0 )
			return i;
	return 0;
}

const SheetSample_t *SheetFileRef::GetSampleForSequence( int nSequence, bool bForceLoop, float t, float flRate ) const
{
	return m_pSheet ? m_pSheet->GetSampleForSequence( nSequence, bForceLoop, t, flRate ) : &g_DefaultSheetSample;
}

float SheetFileRef::GetSequenceDuration( int nSequence ) const
{
	const SheetSequenceRecord_t *pRec = Record( nSequence );
	return pRec ? pRec->m_flDuration : 0.0f;
}

bool SheetFileRef::SequenceShowsColor( int nSequence ) const
{
	const SheetSequenceRecord_t *pRec = Record( nSequence );
	return !pRec || !( pRec->m_nFlags & SHEET_SEQUENCE_NO_COLOR );
}

bool SheetFileRef::SequenceShowsAlpha( int nSequence ) const
{
	const SheetSequenceRecord_t *pRec = Record( nSequence );
	return !pRec || !( pRec->m_nFlags & SHEET_SEQUENCE_NO_ALPHA );
}

// Field order of the sheet and its records.
static_assert( offsetof( SheetSequenceRecord_t, m_nFlags ) == 8 && offsetof( SheetSequenceRecord_t, m_bBorrowed ) == 9 );
static_assert( offsetof( SheetSequenceRecord_t, m_nFrameCount ) == 10 && offsetof( SheetSequenceRecord_t, m_flDuration ) == 12 );
static_assert( sizeof( SheetSequenceRecord_t ) == 16 );
static_assert( offsetof( SheetFile, m_nNumSequences ) == 0 && offsetof( SheetFile, m_Sequences ) == 8 );
