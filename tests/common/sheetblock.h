// Sprite sheets for tests: the schema-bound sheet records laid out in one block that starts
// with the Sheet_t, as a texture's sheet copy is.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "resourcefile/resourcerecords.h"

namespace sheettest
{
class CSheetBlock
{
public:
	CSheetBlock() : m_Block( 1 << 20 ) {}
	template <class T>
	T *Alloc( int n )
	{
		m_nUsed = ( m_nUsed + 7 ) & ~size_t( 7 );
		T *p = reinterpret_cast<T *>( m_Block.data() + m_nUsed );
		m_nUsed += sizeof( T ) * size_t( n );
		EXPECT_LE( m_nUsed, m_Block.size() );
		return p;
	}
	const void *Data() const { return m_Block.data(); }
	uint32_t Size() const { return uint32_t( m_nUsed ); }

private:
	std::vector<uint8_t> m_Block;
	size_t m_nUsed = 0;
};

// nSequences sequences of the frames' images (cropped then uncropped corners), each frame shown for 1.
inline Sheet_t *MakeSheet( CSheetBlock &block, int nSequences, const std::vector<SheetFrameImage_t> &frames, bool bClamp = false )
{
	Sheet_t *pSheet = block.Alloc<Sheet_t>( 1 );
	SheetSequence_t *pSeqs = block.Alloc<SheetSequence_t>( nSequences );
	for ( int i = 0; i < nSequences; ++i )
	{
		SheetSequence_t &s = pSeqs[i];
		memset( static_cast<void *>( &s ), 0, sizeof( s ) );
		s.m_nId = uint32_t( i );
		s.m_bClamp = bClamp;
		s.m_flTotalTime = float( frames.size() );
		SheetSequenceFrame_t *pFrames = block.Alloc<SheetSequenceFrame_t>( int( frames.size() ) );
		for ( size_t f = 0; f < frames.size(); ++f )
		{
			pFrames[f].m_flDisplayTime = 1.0f;
			SheetFrameImage_t *pImage = block.Alloc<SheetFrameImage_t>( 1 );
			*pImage = frames[f];
			pFrames[f].m_Images.Set( pImage, 1 );
		}
		s.m_Frames.Set( pFrames, int( frames.size() ) );
	}
	pSheet->m_Sequences.Set( pSeqs, nSequences );
	return pSheet;
}

// A frame image whose corners are (c0, c0) - (c1, c1) cropped and (u0, u0) - (u1, u1) uncropped.
inline SheetFrameImage_t Image( float c0, float c1, float u0, float u1 )
{
	return { { { c0, c0 }, { c1, c1 } }, { { u0, u0 }, { u1, u1 } } };
}
} // namespace sheettest
