// Sprite sheets: sequences of animation frames, each frame one or more rectangles of a texture,
// sampled in advance at 1024 evenly spaced points of a sequence's duration so that a lookup at
// any time is an index computation. Built from a texture's schema-bound sheet record or from a
// sheet file (binary or text) held in a CUtlBuffer.
//
// Sheet files are untrusted: sequence numbers outside 0 .. kMaxSheetSequences - 1 and frame
// counts above kMaxSheetFrames end reading with a warning (the sheet keeps what was read); a
// total time of 0 or less lays the frames out over 1; blocks past the end of the data are not
// read. Lookups of a sequence that does not exist, or has no samples, answer the default sample.
//
// Building touches only the sheet; a built sheet is only read, so lookups may run on any number
// of threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plin1/utlbuffer.h"
#include "plin1/utlmemory.h"
#include "resourcefile/resourcerecords.h"

constexpr int kSheetSamples = 1024;
constexpr int kMaxSheetFrames = 1024;
constexpr int kMaxSheetSequences = 1024;

// One image of a frame: its cropped and its uncropped rectangle (x0, y0, x1, y1); a sheet file
// gives both the one rectangle it stores.
struct SheetSampleImage_t
{
	float m_flCropped[4];
	float m_flUncropped[4];
};

struct SheetSample_t
{
	SheetSampleImage_t m_Image0A;
	SheetSampleImage_t m_Image0B;
	SheetSampleImage_t m_Image1A;
	SheetSampleImage_t m_Image1B;
	float m_flBlend;     // 0 shows frame A, 1 frame B
	int32_t m_nFrameA;   // index of frame A in its sequence
};
static_assert( sizeof( SheetSample_t ) == 34 * 4 );
static_assert( offsetof( SheetSample_t, m_Image1A ) == 64 && offsetof( SheetSample_t, m_flBlend ) == 128 );

// What the render system's sheet cache reads of a sample, in its order: the first image of
// frames A and B, then the blend and frame A.
struct SheetFrameSample_t
{
	float m_flACropped[4];
	float m_flAUncropped[4];
	float m_flBCropped[4];
	float m_flBUncropped[4];
	float m_flBlend;
	uint32_t m_nFrame;
};
static_assert( sizeof( SheetFrameSample_t ) == 18 * 4 && offsetof( SheetFrameSample_t, m_flBlend ) == 64 );

enum SheetSequenceFlags_t : uint8_t
{
	SHEET_SEQUENCE_CLAMP = 0x01,       // plays once and holds its end
	SHEET_SEQUENCE_NO_COLOR = 0x02,
	SHEET_SEQUENCE_NO_ALPHA = 0x04,
	SHEET_SEQUENCE_ALPHA_CROP = 0x08,
};

struct SheetSequenceRecord_t
{
	SheetSample_t *m_pSamples;   // 1 for a sequence of one frame, else kSheetSamples
	uint8_t m_nFlags;            // SheetSequenceFlags_t
	bool m_bBorrowed;            // the samples belong to another record
	uint16_t m_nFrameCount;
	float m_flDuration;          // the sum of the frames' display times
};

class SheetFile
{
public:
	SheetFile();
	~SheetFile();
	SheetFile( const SheetFile & ) = delete;
	SheetFile &operator=( const SheetFile & ) = delete;

	void InitFromSheet( const Sheet_t &sheet );
	void ReadSheetFile( CUtlBuffer &buf );
	// The sheet cache's entry: InitFromSheet, true when the record gave at least one sequence.
	bool LoadFromBuffer( const Sheet_t &sheet );

	const SheetSample_t *GetSampleForSequence( int nSequence, bool bForceLoop, float t, float flRate ) const;
	// The same sample in the sheet cache's field order.
	void GetSampleForSequence( int nSequence, bool bForceLoop, float t, float flRate, SheetFrameSample_t &out ) const;

	int32_t m_nNumSequences;
	CUtlMemory<SheetSequenceRecord_t> m_Sequences;

private:
	void Purge();
	// Records up to nSequence, new ones with the given duration; false above the limit.
	bool EnsureRecord( int nSequence, float flEmptyDuration );
	void FillHoles();
};

// The sample of a sheet that is not there: both rectangles of image 0 of frames A and B are
// (0, 0, 1, 1); the first value of image 1 of frame A is 1 and all others are 0.
extern const SheetSample_t g_DefaultSheetSample;

class SheetFileRef
{
public:
	SheetFileRef() : m_pSheet( nullptr ) {}

	// Replaces a sheet held before.
	void CreateFromBuffer( CUtlBuffer &buf );
	void Destroy();
	void Reset() { m_pSheet = nullptr; }
	bool IsValid() const { return m_pSheet != nullptr; }

	int GetSequenceCount() const;
	int GetNthSequence( int n ) const;
	const SheetSample_t *GetSampleForSequence( int nSequence, bool bForceLoop, float t, float flRate ) const;
	float GetSequenceDuration( int nSequence ) const;
	bool SequenceShowsColor( int nSequence ) const;
	bool SequenceShowsAlpha( int nSequence ) const;

	SheetFile *m_pSheet;

private:
	const SheetSequenceRecord_t *Record( int nSequence ) const;
};
