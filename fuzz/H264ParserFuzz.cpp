// libFuzzer target for the H.264 parser: the input is a byte stream cut into
// coded pictures at access-unit boundaries, as a camera's frames arrive, and
// fed to one stream parser; every SPS unit is also read on its own. Built and
// run by scripts/fuzz-h264.sh with address and undefined-behaviour checks; it
// is not part of the test build.
//
// Besides "no crash, no read past the input, no exception out of the parser":
// a frame handed out lies within what the parser holds, and an SPS that reads
// gives a picture size within the limits.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "media/H264.h"

namespace {

using namespace sentrova::media;

void Fail(const char* what) {
  std::fprintf(stderr, "H264ParserFuzz: %s\n", what);
  std::abort();
}

void CheckSps(const TH264ParsingCoreSps& sps) {
  if (!sps.Ready) return;
  const int width = sps.GetWidth();
  const int height = sps.GetHeight();
  if (width <= 0 || height <= 0 || width > 65536 || height > 131072) Fail("an SPS read with an impossible size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  const int len = static_cast<int>(size);
  TH264StreamParser parser;
  parser.OnFrame = [](TH264StreamParser*, const sentrova::core::TVideoFrame& frame) {
    if (frame.Data == nullptr || frame.Len <= 0) Fail("an empty frame");
    // Touch every byte, so that a frame outside its buffer shows.
    volatile std::uint8_t sum = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(frame.Data);
    for (int i = 0; i < frame.Len; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    if (frame.FrameType != 0 && (frame.FrameType < 300 || frame.FrameType > 302)) Fail("a frame type out of range");
  };
  // Access units: a new one begins at an access unit delimiter, a parameter
  // set or an SEI after a slice, or at a slice whose first_mb_in_slice is 0.
  int auStart = 0;
  bool sliceSeen = false;
  std::uint8_t kind = 0;
  for (int p = FindNalStart(data, len, 0); p >= 0; p = FindNalStart(data, len, p + 1)) {
    const int type = GetNalType(data[p + 3]);
    const bool slice = type == 1 || type == 5;
    const bool opens = type == 6 || type == 7 || type == 8 || type == 9 || (slice && (data[p + 4] & 0x80) != 0);
    if (sliceSeen && opens) {
      parser.AddH264Frame(data + auStart, p - auStart, 0, kind);
      kind = static_cast<std::uint8_t>((kind + 1) % 4);
      auStart = p;
      sliceSeen = false;
    }
    if (slice) sliceSeen = true;
    if (type == 7) {
      int next = FindNalStart(data, len, p + 1);
      if (next < 0) next = len;
      TH264StreamParser single;
      single.ReadSps(data + p, next - p);
      CheckSps(single.GetSps());
    }
  }
  parser.AddH264Frame(data + auStart, len - auStart, 0, kind);
  CheckSps(parser.GetSps());
  return 0;
}
