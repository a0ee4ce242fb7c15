#pragma once
// MxPEG frames: JPEG images of MOBOTIX cameras with a comment that names the
// frame kind ("#:M1IMG" 500, "MXM" 501) and audio in APP13 segments.
// TMxPEGSimpleFrameParser walks a frame's JPEG markers to check it and find
// the image, its size and the audio block. Frames come from cameras: the walk
// reads only inside the bytes given and stops at the first segment that does
// not fit.
//
// No state; any thread.

#include <cstdint>

namespace sentrova::media {

struct TMxPEGSimpleFrameData {
  const void* FrameData = nullptr;
  std::int32_t FrameLen = 0;
  std::uint16_t FrameType = 0;
  std::int32_t FrameWidth = 0;
  std::int32_t FrameHeight = 0;
  const void* AudioData = nullptr;
  std::int32_t AudioLen = 0;  // never negative: an APP13 block shorter than its header carries no audio

  void Clear() { *this = TMxPEGSimpleFrameData(); }
};

class TMxPEGSimpleFrameParser {
public:
  TMxPEGSimpleFrameParser() = delete;

  // True when an image from a start of image to its end of image, with a
  // frame kind, was found; parsed then holds it (and the last size and audio
  // block seen). False for a marker the walk does not know (APP1 among them).
  static bool ParseFrame(const void* data, int len, TMxPEGSimpleFrameData& parsed);

  // The next FF in data[from .. len-2] (the last byte is not looked at); -1 when none.
  static int FindSegmentStart(const std::uint8_t* data, int len, int from);
  // The offset of FF D9 in data[from .. len-1], relative to from; -1 when none.
  static int FindEndOfImage(const std::uint8_t* data, int len, int from);
  // The size (length + 2) of the segment at pos (FF, marker, 16-bit length);
  // false when fewer than 4 bytes are left or the length runs past the end.
  static bool ReadSegmentLength(const std::uint8_t* data, int len, int pos, int& size);
  // Height and width from a start-of-frame segment at pos, when more than 8 bytes are left.
  static void ReadFrameSize(const std::uint8_t* data, int len, int pos, TMxPEGSimpleFrameData& parsed);
  // The frame kind from a comment segment at pos, when at least 11 bytes are left.
  static void ReadCommentFrameType(const std::uint8_t* data, int len, int pos, TMxPEGSimpleFrameData& parsed);
};

}  // namespace sentrova::media
