// Image files held in a CUtlBuffer, recognised by their content: PSD, PFM, PNG, JPEG, and TGA
// for everything else. The texture manager's decode job calls LoadBitmapFromBuffer on pool
// workers, several at once: every reader keeps its state in the call.
//
// Results are the file kind, or -1 when the content is not recognised or reading failed; a
// failed read may leave the image initialised and partly filled, so the caller clears it.
#pragma once

#include "image/pixelimage.h"
#include "plin1/utlbuffer.h"

enum ImageFileKind_t
{
	IMAGE_FILE_PSD = 0,
	IMAGE_FILE_TGA = 1,
	IMAGE_FILE_PFM = 2,
	IMAGE_FILE_PNG = 4,
	IMAGE_FILE_JPEG = 5,
};

int LoadBitmapFromBuffer( CUtlBuffer &buf, PixelImage_t &image );
// Width, height and format only (PSD, PFM and TGA); the image gets no buffer.
int GetImageFileInfo( CUtlBuffer &buf, PixelImage_t &image );
