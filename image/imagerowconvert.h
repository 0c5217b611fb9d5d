// The row functions of the format converter's per-row route: unpackers write nPixels pixels
// of a source layout as RGBA8888 (red, green, blue, alpha bytes), packers write RGBA8888
// pixels in a destination layout. Multi-byte channels are little-endian.
#pragma once

#include "image/imageconvert.h"

// The unpacker or the packer of the format, or null when it has none.
ImageRowConvertFunc_t GetImageRowUnpacker( ImageFormat format );
ImageRowConvertFunc_t GetImageRowPacker( ImageFormat format );
// Whether the format's unpacker or packer copies its pixels as they are (RGBA8888 and its like).
bool IsImageRowUnpackerACopy( ImageFormat format );
bool IsImageRowPackerACopy( ImageFormat format );
