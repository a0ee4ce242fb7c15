// libFuzzer target for the H.265 parser: the input is fed to one parser in
// pieces whose size the first byte chooses (units are cut anywhere), then an
// end-of-sequence unit completes what is pending; a second parser is reset
// and fed the whole input once, as the GPU decoder's size watch does. Built
// and run by scripts/fuzz-h265.sh with address and undefined-behaviour
// checks; it is not part of the test build.
//
// Besides "no crash, no read past the input, no exception out of the parser":
// frames handed out are whole H.265 frames of the right types, and the size
// answered is 0 or a picture size the parser accepts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "media/H265.h"

namespace {

using namespace sentrova::media;

void Fail(const char* what) {
  std::fprintf(stderr, "H265ParserFuzz: %s\n", what);
  std::abort();
}

void CheckSize(const TH265Parser& parser) {
  const int width = parser.GetWidth();
  const int height = parser.GetHeight();
  if (width == 0 && height == 0) return;
  if (!CheckImageSize(width, height)) Fail("a picture size outside the limits");
}

void OnFrame(TH265Parser*, const sentrova::core::TVideoFrame& frame) {
  if (frame.Data == nullptr || frame.Len <= 0) Fail("an empty frame");
  volatile std::uint8_t sum = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(frame.Data);
  for (int i = 0; i < frame.Len; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  if (frame.FrameType < 400 || frame.FrameType > 402) Fail("a frame type out of range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  // Pieces of 64 bytes and more: every piece adds a timestamp mark to the
  // parser's buffer, and a stream fed in much smaller pieces spends the
  // fuzzer's time in the mark list rather than in the parser.
  const std::size_t piece = 64 + static_cast<std::size_t>(data[0]) * 61;
  ++data;
  --size;
  TH265Parser parser;
  parser.OnFrame = OnFrame;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = size - at < piece ? size - at : piece;
    if (!parser.AddH265Data(data + at, static_cast<int>(n), true, 0)) Fail("refused data below the limit");
    CheckSize(parser);
  }
  static const std::uint8_t kEndOfSequence[] = {0x00, 0x00, 0x01, 0x4A, 0x01};
  parser.AddH265Data(kEndOfSequence, sizeof kEndOfSequence, true, 0);
  CheckSize(parser);

  TH265Parser watch;
  watch.Reset();
  watch.AddH265Data(data, static_cast<int>(size), true, 0);
  CheckSize(watch);
  return 0;
}
