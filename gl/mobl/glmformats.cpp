/*
 * Maps image formats onto the numbered GL format slots and builds the backend's format tables from
 * that mapping. One constant table gives each slot its format; another gives a format the slots
 * that can replace it, in order of preference. BuildFormatTables walks the formats, puts the
 * candidates to the display database and stores the outcome, so it has to run before
 * GetBackBufferFormat can return anything but UNKNOWN. The lookups are linear scans over constant
 * data and change no state.
 */
#include "gl/mobl/glmformats.h"

#include <iterator>

#include "gl/mobl/glmdisplaydb.h"

namespace
{
using F = ImageFormat;

// The image format of each slot, by slot.
constexpr ImageFormat s_SlotFormats[GLM_FORMAT_SLOT_COUNT] = {
	F::D16, F::D24S8, F::D32, F::RGBA8888_LINEAR, F::RGBA8888, F::UVWQ8888, F::BGRA8888_LINEAR, F::BGRA8888,
	F::BGRX8888_LINEAR, F::BGRX8888, F::I8, F::A8, F::DXT1, F::DXT1_ONEBITALPHA, F::DXT3, F::DXT5, F::ATI2N,
	F::ATI1N, F::R16F, F::RG1616F, F::RGBA16161616F, F::R16, F::RG1616, F::RGBA16161616, F::R32F, F::RG3232F,
	F::RGB323232F, F::RGBA32323232F, F::UV88, F::RGBA1010102,
};

struct CandidateList_t
{
	ImageFormat m_Format;
	int8_t m_Slots[3];
	// Unused places in m_Slots are zero, which is also the valid slot of D16, so only this count
	// tells where the list ends.
	int m_nCount;
};

// The numbers index s_SlotFormats, so reordering that table means renumbering these lists.
// BGRX8888 has 9, 7, 4: its own slot, then BGRA8888, then RGBA8888.
constexpr CandidateList_t s_CandidateLists[] = {
	{ F::RGBA8888, { 4 }, 1 }, { F::ABGR8888, { 3 }, 1 }, { F::RGB888, { 8 }, 1 }, { F::BGR888, { 8 }, 1 },
	{ F::RGB565, { 8 }, 1 }, { F::I8, { 10 }, 1 }, { F::IA88, { 3 }, 1 }, { F::A8, { 11, 3 }, 2 },
	{ F::RGB888_BLUESCREEN, { 3 }, 1 }, { F::BGR888_BLUESCREEN, { 3 }, 1 }, { F::ARGB8888, { 3 }, 1 },
	{ F::BGRA8888, { 7, 4 }, 2 }, { F::DXT1, { 12 }, 1 }, { F::DXT3, { 14 }, 1 }, { F::DXT5, { 15 }, 1 },
	{ F::BGRX8888, { 9, 7, 4 }, 3 }, { F::BGR565, { 8, 3 }, 2 }, { F::BGRX5551, { 8 }, 1 }, { F::BGRA4444, { 3 }, 1 },
	{ F::DXT1_ONEBITALPHA, { 13 }, 1 }, { F::BGRA5551, { 3 }, 1 }, { F::UV88, { 28 }, 1 }, { F::UVWQ8888, { 5 }, 1 },
	{ F::RGBA16161616F, { 20 }, 1 }, { F::RGBA16161616, { 23 }, 1 }, { F::R32F, { 24 }, 1 },
	{ F::RGB323232F, { 26 }, 1 }, { F::RGBA32323232F, { 27 }, 1 }, { F::ATI2N, { 16 }, 1 }, { F::ATI1N, { 17 }, 1 },
	{ F::RG1616F, { 19 }, 1 }, { F::RG3232F, { 25 }, 1 }, { F::RGBX8888, { 8 }, 1 }, { F::RGBA1010102, { 29 }, 1 },
	{ F::BGRA1010102, { 29 }, 1 }, { F::R16F, { 18 }, 1 }, { F::D16, { 0 }, 1 }, { F::D15S1, { 1 }, 1 },
	{ F::D32, { 2 }, 1 }, { F::D24S8, { 1 }, 1 }, { F::D24X8, { 1 }, 1 }, { F::D24X4S4, { 1 }, 1 },
	{ F::D16_SHADOW, { 0 }, 1 }, { F::D24X8_SHADOW, { 1 }, 1 }, { F::R16F_EXPAND, { 18 }, 1 },
	{ F::RG1616F_EXPAND, { 19 }, 1 }, { F::RGBA16161616F_EXPAND, { 20 }, 1 },
	{ F::RGBA16161616F_EDRAM_RGBA1010102F, { 20 }, 1 }, { F::RGBA16161616F_EXPAND_EDRAM_RGBA1010102F, { 20 }, 1 },
	{ F::RGBA16161616_EDRAM_RGBA16161616, { 23, 20 }, 2 }, { F::DXT5_NM, { 15 }, 1 }, { F::RG1616, { 22 }, 1 },
	{ F::R16, { 21 }, 1 }, { F::RGBA8888_LINEAR, { 3 }, 1 }, { F::BGRA8888_LINEAR, { 6 }, 1 },
	{ F::BGRX8888_LINEAR, { 8 }, 1 },
};
} // namespace

int GLFormatSlotForImageFormat( ImageFormat format )
{
	// Slot 15 is listed as DXT5, so the search below would miss this format and answer -1.
	if ( format == F::DXT5_NM )
		return 15;
	for ( int i = 0; i < GLM_FORMAT_SLOT_COUNT; ++i )
	{
		if ( s_SlotFormats[i] == format )
			return i;
	}
	return -1;
}

ImageFormat GLFormatSlotToImageFormat( int nSlot )
{
	if ( nSlot < 0 || nSlot >= GLM_FORMAT_SLOT_COUNT )
		return F::UNKNOWN;
	return s_SlotFormats[nSlot];
}

int GLFormatCandidateSlots( ImageFormat format, const int8_t **ppSlots )
{
	for ( const CandidateList_t &list : s_CandidateLists )
	{
		if ( list.m_Format == format )
		{
			*ppSlots = list.m_Slots;
			return list.m_nCount;
		}
	}
	*ppSlots = nullptr;
	return 0;
}

int MultisampleTypeToSampleCount( uint32_t nType )
{
	static const int s_Counts[] = { 0, 2, 4, 6, 8, 16 };
	// The type is unsigned, so one comparison covers the range: type 3 reads 6, while type 6 is
	// past the end and gives 0.
	return nType < std::size( s_Counts ) ? s_Counts[nType] : 0;
}

CColorFormatGL::CColorFormatGL()
{
	for ( auto &entries : m_BackBufferFormats )
		entries[0] = entries[1] = int32_t( F::UNKNOWN );
}

bool CColorFormatGL::IsDepthFormatSupported( int, int, ImageFormat )
{
	// The arguments are ignored, and the flags in m_bSupported play no part in this answer.
	return true;
}

void CColorFormatGL::BuildFormatTables( int nAdapter, ImageFormat displayFormat )
{
	m_nAdapter = nAdapter;
	// The display format is only recorded; no table entry below depends on it.
	m_nParameter = int32_t( displayFormat );
	const GLMDisplayDB *pDB = GetGLMDisplayDB();
	for ( int nFormat = 0; nFormat < FORMAT_COUNT; ++nFormat )
	{
		const int8_t *pSlots = nullptr;
		const int nCandidates = GLFormatCandidateSlots( ImageFormat( nFormat ), &pSlots );
		for ( int nEntry = 0; nEntry < 8; ++nEntry )
		{
			// The entry number packs three flags: entry 6, binary 110, asks for a render target
			// with bFlagB and without bFlagC.
			const bool bFlagB = ( nEntry & 4 ) != 0, bRenderTarget = ( nEntry & 2 ) != 0, bFlagC = ( nEntry & 1 ) != 0;
			int32_t nChosen = int32_t( F::UNKNOWN );
			for ( int i = 0; i < nCandidates; ++i )
			{
				// The first accepted slot wins. If slot 9 is refused for BGRX8888 and slot 7
				// accepted, the entry becomes BGRA8888; if all are refused it stays UNKNOWN.
				if ( pDB->IsFormatSupported( nAdapter, pSlots[i], bRenderTarget, bFlagB, bFlagC ) )
				{
					nChosen = int32_t( GLFormatSlotToImageFormat( pSlots[i] ) );
					break;
				}
			}
			m_DeviceFormats[nFormat][nEntry] = nChosen;
		}

		const int nDirectSlot = GLFormatSlotForImageFormat( ImageFormat( nFormat ) );
		const bool bDepth = ( GetImageFormatDesc( ImageFormat( nFormat ) )->m_nFlags & IMAGE_FORMAT_FLAG_DEPTH ) != 0;
		m_bSupported[nFormat] = bDepth && nDirectSlot >= 0 && pDB->IsFormatSupported( nAdapter, nDirectSlot, false, false, false );

		// The OpenGL database accepts every slot as a back-buffer format, whatever the
		// display's format: each entry is the first candidate.
		const int32_t nBackBuffer = nCandidates > 0 ? int32_t( GLFormatSlotToImageFormat( pSlots[0] ) ) : int32_t( F::UNKNOWN );
		m_BackBufferFormats[nFormat][0] = m_BackBufferFormats[nFormat][1] = nBackBuffer;
	}
}

ImageFormat CColorFormatGL::GetBackBufferFormat( ImageFormat format, bool bWindowed ) const
{
	if ( int( format ) < 0 || int( format ) >= FORMAT_COUNT )
		return F::UNKNOWN;
	return ImageFormat( m_BackBufferFormats[int( format )][bWindowed ? 1 : 0] );
}
