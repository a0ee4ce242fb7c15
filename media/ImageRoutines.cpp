#include "media/ImageRoutines.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sentrova::media {

namespace {

constexpr int kOne = 65536;  // 1.0 in 16.16 fixed point

// Walks target in memory order and copies (or blends) Bytes bytes per pixel
// from the source position that the inverse rotation gives. 64-bit positions
// so that large pictures do not wrap.
template <int Bytes>
void RotateWorker(const TFastDIB& source, TFastDIB& target, int centerX, int centerY, int sin, int cos,
                  bool smooth) {
  const std::int64_t srcWidth = source.Width();
  const std::int64_t srcHeight = source.AbsHeight();
  const int dstWidth = target.Width();
  const int dstHeight = target.AbsHeight();
  const std::int64_t offsetX = ((srcWidth - dstWidth) * kOne) >> 1;
  const std::int64_t offsetY = ((srcHeight - dstHeight) * kOne) >> 1;
  for (int y = 0; y < dstHeight; ++y) {
    std::int64_t u = static_cast<std::int64_t>(centerX) * kOne - static_cast<std::int64_t>(centerX) * cos +
                     static_cast<std::int64_t>(sin) * (centerY - y) + offsetX;
    std::int64_t v = static_cast<std::int64_t>(centerY) * kOne - static_cast<std::int64_t>(centerX) * sin -
                     static_cast<std::int64_t>(cos) * (centerY - y) + offsetY;
    std::uint8_t* out = target.Scanlines(y);
    for (int x = 0; x < dstWidth; ++x, out += Bytes, u += cos, v += sin) {
      if (!smooth) {
        const std::int64_t sx = u >> 16;
        const std::int64_t sy = v >> 16;
        if (sx < 0 || sy < 0 || sx >= srcWidth || sy >= srcHeight) continue;
        std::memcpy(out, source.Scanlines(static_cast<int>(sy)) + sx * Bytes, Bytes);
        continue;
      }
      // Positions down to -1.0 are still sampled; neighbours beyond the
      // picture are replaced by the nearest ones inside it.
      if (u < -kOne || v < -kOne || u >= srcWidth * kOne || v >= srcHeight * kOne) continue;
      const std::int64_t x0 = u >> 16;
      const std::int64_t y0 = v >> 16;
      const std::uint32_t fx = static_cast<std::uint32_t>(u & 0xFFFF);
      const std::uint32_t fy = static_cast<std::uint32_t>(v & 0xFFFF);
      const auto clampX = [&](std::int64_t c) { return std::clamp<std::int64_t>(c, 0, srcWidth - 1); };
      const auto clampY = [&](std::int64_t c) { return static_cast<int>(std::clamp<std::int64_t>(c, 0, srcHeight - 1)); };
      const std::uint8_t* top = source.Scanlines(clampY(y0));
      const std::uint8_t* bottom = source.Scanlines(clampY(y0 + 1));
      const std::int64_t left = clampX(x0) * Bytes;
      const std::int64_t right = clampX(x0 + 1) * Bytes;
      for (int b = 0; b < Bytes; ++b) {
        const std::uint32_t upper = (top[left + b] * (kOne - fx) + top[right + b] * fx) >> 16;
        const std::uint32_t lower = (bottom[left + b] * (kOne - fx) + bottom[right + b] * fx) >> 16;
        out[b] = static_cast<std::uint8_t>((upper * (kOne - fy) + lower * fy) >> 16);
      }
    }
  }
}

void RotateQuarter(const TFastDIB& source, TFastDIB& target, int sin) {
  target.SetHeader(source, source.AbsHeight(), source.Width());
  target.ZeroPixels();
  RotateBitmap(source, target, target.Width() / 2, target.AbsHeight() / 2, sin, 0, false);
}

// The 256-entry grey share of one channel: 0 to 85.
TRampTable GreyRamp() {
  TRampTable table{};
  FillRampTable(table, 0, 0, 255, 85);
  return table;
}

// The same share as arithmetic, for rows of 24- and 32-bit pixels: the ramp's
// step in 16.16 fixed point as FillRampTable computes it for 0..255 -> 0..85,
// so that entry v is (v * step) >> 16 in both.
constexpr std::uint32_t kGreyStep = ((85u - 0u + 1u) << 16) / (255u - 0u);
static_assert(((255u * kGreyStep) >> 16) == 85);

// Always inlined: a call left in the blocks below keeps them from being vectorised.
[[gnu::always_inline]] inline std::uint8_t GreyLevel(const std::uint8_t* p) {
  return static_cast<std::uint8_t>(((p[0] * kGreyStep) >> 16) + ((p[1] * kGreyStep) >> 16) + ((p[2] * kGreyStep) >> 16));
}

// One row of blue, green, red pixels (Bytes apart) to grey levels. Written in
// blocks of a fixed count so that the compiler turns each block into vector
// code for the target the caller is compiled for; the rest pixel by pixel.
template <int Bytes>
[[gnu::always_inline]] inline void GreyRowArithmetic(const std::uint8_t* __restrict in, std::uint8_t* __restrict out,
                                                    int width) {
  constexpr int kBlock = 32;
  int x = 0;
  for (; x + kBlock <= width; x += kBlock) {
    const std::uint8_t* __restrict block = in + static_cast<std::ptrdiff_t>(x) * Bytes;
    std::uint8_t* __restrict levels = out + x;
    for (int i = 0; i < kBlock; ++i) levels[i] = GreyLevel(block + i * Bytes);
  }
  for (; x < width; ++x) out[x] = GreyLevel(in + static_cast<std::ptrdiff_t>(x) * Bytes);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// With AVX2 the blocks above become vector code (about four times faster
// than the table); without it the table is as fast as the arithmetic.
[[gnu::target("avx2")]] void GreyRow24AVX2(const std::uint8_t* in, std::uint8_t* out, int width) {
  GreyRowArithmetic<3>(in, out, width);
}
[[gnu::target("avx2")]] void GreyRow32AVX2(const std::uint8_t* in, std::uint8_t* out, int width) {
  GreyRowArithmetic<4>(in, out, width);
}
bool HaveAVX2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

// The grey copy of a 24- or 32-bit picture, row by row.
template <int Bytes>
void GreyRowsOfColours(const TFastDIB& source, TFastDIB& target) {
  const int width = target.Width();
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (HaveAVX2()) {
    for (int y = 0; y < target.AbsHeight(); ++y) {
      if constexpr (Bytes == 3) {
        GreyRow24AVX2(source.Scanlines(y), target.Scanlines(y), width);
      } else {
        GreyRow32AVX2(source.Scanlines(y), target.Scanlines(y), width);
      }
    }
    return;
  }
#endif
  const TRampTable t = GreyRamp();
  for (int y = 0; y < target.AbsHeight(); ++y) {
    const std::uint8_t* in = source.Scanlines(y);
    std::uint8_t* out = target.Scanlines(y);
    for (int x = 0; x < width; ++x, in += Bytes) out[x] = static_cast<std::uint8_t>(t[in[0]] + t[in[1]] + t[in[2]]);
  }
}

// Runs pixel(sourceRow, targetRow) over every row and pixel of target; the
// two have the same row order, so memory rows match.
template <int Bytes, class Pixel>
void GreyRows(const TFastDIB& source, TFastDIB& target, Pixel pixel) {
  const int width = target.Width();
  for (int y = 0; y < target.AbsHeight(); ++y) {
    const std::uint8_t* in = source.Scanlines(y);
    std::uint8_t* out = target.Scanlines(y);
    for (int x = 0; x < width; ++x, in += Bytes) out[x] = pixel(in);
  }
}

}  // namespace

void RotateBitmap90CW(const TFastDIB& source, TFastDIB& target) { RotateQuarter(source, target, kOne); }

void RotateBitmap90CCW(const TFastDIB& source, TFastDIB& target) { RotateQuarter(source, target, -kOne); }

void RotateBitmap180(const TFastDIB& source, TFastDIB& target) {
  target.SetHeader(source);
  target.ZeroPixels();
  RotateBitmap(source, target, target.Width() / 2, target.AbsHeight() / 2, 0, -kOne, false);
}

void RotateBitmap(const TFastDIB& source, TFastDIB& target, int centerX, int centerY, int sin, int cos,
                  bool smooth) {
  if (source.Bpp() != target.Bpp()) return;
  switch (target.Bpp()) {
    case 8: RotateBitmap8(source, target, centerX, centerY, sin, cos, smooth); break;
    case 16: RotateBitmap16(source, target, centerX, centerY, sin, cos, smooth); break;
    case 24: RotateBitmap24(source, target, centerX, centerY, sin, cos, smooth); break;
    case 32: RotateBitmap32(source, target, centerX, centerY, sin, cos, smooth); break;
    default: break;
  }
}

void RotateBitmap8(const TFastDIB& source, TFastDIB& target, int centerX, int centerY, int sin, int cos,
                   bool smooth) {
  RotateWorker<1>(source, target, centerX, centerY, sin, cos, smooth);
}

void RotateBitmap16(const TFastDIB& source, TFastDIB& target, int centerX, int centerY, int sin, int cos,
                    bool smooth) {
  RotateWorker<2>(source, target, centerX, centerY, sin, cos, smooth);
}

void RotateBitmap24(const TFastDIB& source, TFastDIB& target, int centerX, int centerY, int sin, int cos,
                    bool smooth) {
  RotateWorker<3>(source, target, centerX, centerY, sin, cos, smooth);
}

void RotateBitmap32(const TFastDIB& source, TFastDIB& target, int centerX, int centerY, int sin, int cos,
                    bool smooth) {
  RotateWorker<4>(source, target, centerX, centerY, sin, cos, smooth);
}

void FillRampTable(TRampTable& table, std::uint8_t startIndex, std::uint8_t startValue, std::uint8_t endIndex,
                   std::uint8_t endValue) {
  if (endIndex <= startIndex) return;
  const int step = ((endValue - startValue + 1) << 16) / (endIndex - startIndex);
  for (int i = startIndex; i <= endIndex; ++i) {
    table[i] = static_cast<std::uint8_t>(((startValue << 16) + (i - startIndex) * step) >> 16);
  }
}

void ConvertToGrayscale(const TFastDIB& source, TFastDIB& target) {
  target.SetSize(source.Width(), source.Height(), 8);
  target.FillColors(0, 255, TFColor{0, 0, 0}, TFColor{255, 255, 255});
  switch (source.Bpp()) {
    case 8: GrayscaleFrom8Bit(source, target); break;
    case 16: GrayscaleFrom16Bit(source, target); break;
    case 24: GrayscaleFrom24Bit(source, target); break;
    case 32: GrayscaleFrom32Bit(source, target); break;
    default: break;
  }
}

void GrayscaleFrom8Bit(const TFastDIB& source, TFastDIB& target) {
  const TRampTable t = GreyRamp();
  std::array<std::uint8_t, 256> grey{};
  for (int i = 0; i < 256; ++i) {
    const TFColorA& c = source.Colors[i];
    grey[i] = static_cast<std::uint8_t>(t[c.b] + t[c.g] + t[c.r]);
  }
  GreyRows<1>(source, target, [&](const std::uint8_t* p) { return grey[*p]; });
}

void GrayscaleFrom16Bit(const TFastDIB& source, TFastDIB& target) {
  const TRampTable t = GreyRamp();
  const TFChannel r = source.RChannel();
  const TFChannel g = source.GChannel();
  const TFChannel b = source.BChannel();
  std::vector<std::uint8_t> grey(65536);
  for (std::uint32_t v = 0; v < 65536; ++v) {
    grey[v] = static_cast<std::uint8_t>(t[ExpandChannel((v & b.Mask) >> b.Shift, b.Bits)] +
                                        t[ExpandChannel((v & g.Mask) >> g.Shift, g.Bits)] +
                                        t[ExpandChannel((v & r.Mask) >> r.Shift, r.Bits)]);
  }
  GreyRows<2>(source, target, [&](const std::uint8_t* p) { return grey[p[0] | (p[1] << 8)]; });
}

void GrayscaleFrom24Bit(const TFastDIB& source, TFastDIB& target) { GreyRowsOfColours<3>(source, target); }

void GrayscaleFrom32Bit(const TFastDIB& source, TFastDIB& target) { GreyRowsOfColours<4>(source, target); }

}  // namespace sentrova::media
