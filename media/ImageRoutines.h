#pragma once
// Pixel routines on TFastDIB: quarter and half turns with the general
// fixed-point rotation behind them, and the grey copy.
//
// Rotations work in memory row order (Scanlines), so the sense of a turn as a
// viewer sees it depends on the row order: RotateBitmap90CW turns a bottom-up
// picture clockwise and a top-down one counter-clockwise. The callers that
// turn decoded frames (TVideoPostProcessing) choose by the row order.
//
// No state; any thread, each on its own bitmaps.

#include <array>
#include <cstdint>

#include "media/FastDIB.h"

namespace sentrova::media {

// Target takes Source's header with width and height exchanged (positive
// height), is cleared, and receives Source turned a quarter turn (Sin = 1.0,
// resp. -1.0 for CCW, about Target's centre).
void RotateBitmap90CW(const TFastDIB& source, TFastDIB& target);
void RotateBitmap90CCW(const TFastDIB& source, TFastDIB& target);
// Target takes Source's header unchanged, is cleared, and receives Source
// turned half a turn (Cos = -1.0).
void RotateBitmap180(const TFastDIB& source, TFastDIB& target);

// Fills every pixel of target (already sized, same depth as source) from the
// source position found by turning back about (centerX, centerY): sin and
// cos are 16.16 fixed point. Centre and offsets are whole pixels, so on an
// even side the turned picture lands one pixel off: the pixels whose source
// position falls outside the source keep what target held. Smooth blends the
// four neighbours bilinearly. Depths other than 8, 16, 24 and 32 do nothing.
void RotateBitmap(const TFastDIB& source, TFastDIB& target, int centerX, int centerY, int sin, int cos,
                  bool smooth);
void RotateBitmap8(const TFastDIB& source, TFastDIB& target, int centerX, int centerY, int sin, int cos,
                   bool smooth);
void RotateBitmap16(const TFastDIB& source, TFastDIB& target, int centerX, int centerY, int sin, int cos,
                    bool smooth);
void RotateBitmap24(const TFastDIB& source, TFastDIB& target, int centerX, int centerY, int sin, int cos,
                    bool smooth);
void RotateBitmap32(const TFastDIB& source, TFastDIB& target, int centerX, int centerY, int sin, int cos,
                    bool smooth);

using TRampTable = std::array<std::uint8_t, 256>;

// Entries startIndex..endIndex of table graded linearly in 16.16 fixed point
// from startValue: step = ((endValue - startValue + 1) shl 16) div (endIndex -
// startIndex); entry i = (startValue shl 16 + (i - startIndex) * step) shr 16.
// Nothing when endIndex <= startIndex.
void FillRampTable(TRampTable& table, std::uint8_t startIndex, std::uint8_t startValue, std::uint8_t endIndex,
                   std::uint8_t endValue);

// Target becomes an 8-bit grey copy of source: same width and signed height, a
// palette graded from black to white, each pixel T[blue] + T[green] + T[red]
// with T running from 0 to 85. 8-bit sources are read through their palette,
// 16-bit ones through their masks, 24- and 32-bit ones directly.
void ConvertToGrayscale(const TFastDIB& source, TFastDIB& target);
void GrayscaleFrom8Bit(const TFastDIB& source, TFastDIB& target);
void GrayscaleFrom16Bit(const TFastDIB& source, TFastDIB& target);
void GrayscaleFrom24Bit(const TFastDIB& source, TFastDIB& target);
void GrayscaleFrom32Bit(const TFastDIB& source, TFastDIB& target);

}  // namespace sentrova::media
