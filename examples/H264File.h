#pragma once
// What both examples do with a raw H.264 file (Annex B: NAL units behind
// start codes, as `ffmpeg ... -c:v libx264 -f h264 FILE.264` writes it): read
// it whole and cut it into access units, the NAL units of one picture each,
// with the media library's own NAL search (media::FindNalStart).

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/H264.h"
#include "media/VideoFrameTypes.h"

namespace examples {

using TBytes = std::vector<std::uint8_t>;

// The file's bytes; false when it cannot be read.
inline bool ReadWholeFile(const std::string& fileName, TBytes& bytes) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// One access unit: where it lies in the stream, and the frame kind that
// media::TH264StreamParser::AddH264Frame takes for it (the key-frame kind when
// it holds a slice of an IDR picture, where decoding can start).
struct TAccessUnit {
  const std::uint8_t* Data;
  int Len;
  std::uint8_t FrameKind;
};

// A new unit begins at a delimiter, a parameter set or an SEI that follows a
// slice, or at a slice whose first macroblock is 0 (the first bit of its
// payload). The units point into stream, which must outlive them.
inline std::vector<TAccessUnit> SplitAccessUnits(const TBytes& stream) {
  std::vector<TAccessUnit> units;
  const int len = static_cast<int>(stream.size());
  int start = 0;
  bool sliceSeen = false;
  bool idr = false;
  // FindNalStart answers the position of a 00 00 01 with at least two bytes after it.
  for (int p = sentrova::media::FindNalStart(stream.data(), len, 0); p >= 0;
       p = sentrova::media::FindNalStart(stream.data(), len, p + 1)) {
    const int type = sentrova::media::GetNalType(stream[p + 3]);
    const bool slice = type == 1 || type == 5;  // 5: a slice of an IDR picture
    const bool opens = type == 6 || type == 7 || type == 8 || type == 9 || (slice && (stream[p + 4] & 0x80) != 0);
    if (sliceSeen && opens) {
      units.push_back({stream.data() + start, p - start,
                       idr ? sentrova::media::kH264KeyFrameKind : sentrova::media::kH264PFrameKind});
      start = p;
      sliceSeen = idr = false;
    }
    sliceSeen = sliceSeen || slice;
    idr = idr || type == 5;
  }
  if (sliceSeen) {
    units.push_back({stream.data() + start, len - start,
                     idr ? sentrova::media::kH264KeyFrameKind : sentrova::media::kH264PFrameKind});
  }
  return units;
}

}  // namespace examples
