#pragma once
// The Windows bitmap (BMP) file form of a TFastDIB, as the class library's
// bitmap writes it when saved: a file header, a BITMAPINFOHEADER, then the
// palette (8 bits a pixel, 256 entries) or the three channel masks (16 and 32
// bits, BI_BITFIELDS), then the rows exactly as the DIB keeps them in memory
// (padded to four bytes; the header's height carries the DIB's sign, so a
// bottom-up DIB gives the usual bottom-up file).
//
// No state; any thread, each on its own bitmap.

#include <string>

#include "core/Bytes.h"
#include "media/FastDIB.h"

namespace sentrova::media {

// The whole file; empty for an empty picture.
core::TBytes SaveBitmapToBytes(const TFastDIB& bitmap);
// Writes SaveBitmapToBytes to fileName, replacing a file of that name whole
// (through a temporary file and a rename, never through a link). Missing
// folders are not made. False when there is nothing to write or the file
// cannot be written.
bool SaveBitmapToFile(const TFastDIB& bitmap, const std::string& fileName, unsigned mode = 0600);

}  // namespace sentrova::media
