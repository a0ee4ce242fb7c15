#pragma once
// A real H.264 stream for the driver end-to-end tests: made by Debian's
// ffmpeg at test time and cut into access units, each typed as the drivers'
// callers type a frame (300 for a key frame, 301 for the others).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/media/H26XTestSupport.h"

namespace sentrova::testing {

struct TStreamFrame {
  std::vector<std::uint8_t> Bytes;
  std::uint16_t Type = 301;
};

// frameCount 320x240 frames, a key frame every 10, written to folder/name.
inline std::vector<TStreamFrame> H264StreamFrames(const std::string& folder, const char* name, int frameCount) {
  const media::test::TStreamRecipe recipe{
      name, "libx264", "320x240", "yuv420p", "-bf 0 -x264-params keyint=10:min-keyint=10:scenecut=0", frameCount};
  const std::string path = media::test::MakeStream(folder, recipe);
  std::vector<TStreamFrame> frames;
  for (auto& unit : media::test::SplitH264AccessUnits(media::test::ReadFile(path))) {
    TStreamFrame frame;
    frame.Bytes = std::move(unit);
    for (std::size_t i = 0; i + 3 < frame.Bytes.size(); ++i) {
      if (frame.Bytes[i] == 0 && frame.Bytes[i + 1] == 0 && frame.Bytes[i + 2] == 1 && (frame.Bytes[i + 3] & 0x1F) == 5) {
        frame.Type = 300;  // an IDR slice
        break;
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace sentrova::testing
