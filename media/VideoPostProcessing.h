#pragma once
// The filters that frame metadata asks for after decoding: weaving two fields
// and quarter or half turns. Belongs to one decoder, used by one thread at a time.

#include <cstdint>
#include <initializer_list>

#include "media/FastDIB.h"
#include "media/FrameInterlacing.h"

namespace sentrova::media {

enum class TVideoPostProcessingFilter : std::uint8_t {
  pfNone = 0,
  pfFrameInterlace = 1,
  pfRotate90CW = 2,
  pfRotate90CCW = 3,
  pfRotate180 = 4,
};

// A set of filters, one bit per filter's ordinal.
class TVideoPostProcessingFilters {
public:
  TVideoPostProcessingFilters() = default;
  TVideoPostProcessingFilters(std::initializer_list<TVideoPostProcessingFilter> filters) {
    for (auto f : filters) Include(f);
  }
  void Include(TVideoPostProcessingFilter f) { Bits |= Bit(f); }
  bool Contains(TVideoPostProcessingFilter f) const { return (Bits & Bit(f)) != 0; }
  bool Empty() const { return Bits == 0; }
  bool HasRotation() const {
    using enum TVideoPostProcessingFilter;
    return Contains(pfRotate90CW) || Contains(pfRotate90CCW) || Contains(pfRotate180);
  }
  bool operator==(const TVideoPostProcessingFilters&) const = default;

private:
  static std::uint8_t Bit(TVideoPostProcessingFilter f) { return static_cast<std::uint8_t>(1u << static_cast<int>(f)); }
  std::uint8_t Bits = 0;
};

class TVideoPostProcessing {
public:
  // bitmap is the caller's output; buffer the decoder's scratch bitmap, which
  // holds the decoded picture when the set holds a rotation (bitmap otherwise).
  // Weaves the decoded picture, then turns it from buffer into bitmap.
  void ApplyPostProcessing(TFastDIB& bitmap, TFastDIB& buffer, const TVideoPostProcessingFilters& filters);
  // A quarter turn (CW wins when both are set) or else a half turn, from buffer
  // into bitmap; a top-down buffer gives a top-down bitmap.
  void RotateFrame(TFastDIB& bitmap, const TFastDIB& buffer, const TVideoPostProcessingFilters& filters);

  TFrameInterlacing Interlacing;
};

}  // namespace sentrova::media
