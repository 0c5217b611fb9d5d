// The GL format slots: the 30 texture and render-target formats the translation layer
// implements natively, the image formats each slot stands for, the candidate slots of
// every image format, and the colour-format tables of the OpenGL backend built from them.
#pragma once

#include <cstdint>

#include "image/imageformat.h"
#include "rendercore/colorformatbase.h"

constexpr int GLM_FORMAT_SLOT_COUNT = 30;

// The slot that implements the image format itself, -1 when none does.
int GLFormatSlotForImageFormat( ImageFormat format );
// The image format a slot stands for; UNKNOWN for a slot outside 0 to 29.
ImageFormat GLFormatSlotToImageFormat( int nSlot );
// The slots that can stand in for the image format, best first; answers how many (0 for
// a format without any, or outside the table). *ppSlots stays valid for the process.
int GLFormatCandidateSlots( ImageFormat format, const int8_t **ppSlots );

// Multisample type 1 to 5 gives 2, 4, 6, 8, 16 samples; any other type 0.
int MultisampleTypeToSampleCount( uint32_t nType );

class CColorFormatGL : public CColorFormatBase
{
public:
	CColorFormatGL();

	bool IsDepthFormatSupported( int nAdapter, int nParameter, ImageFormat depthFormat ) override;

	// Fills the device-format table, the depth support flags and the back-buffer table
	// from the candidate lists, asking the display database which slots it accepts.
	void BuildFormatTables( int nAdapter, ImageFormat displayFormat );
	// The back-buffer format for a swap chain of the format; UNKNOWN when there is none.
	ImageFormat GetBackBufferFormat( ImageFormat format, bool bWindowed ) const;

private:
	int32_t m_BackBufferFormats[FORMAT_COUNT][2];   // [fullscreen, windowed]
};
