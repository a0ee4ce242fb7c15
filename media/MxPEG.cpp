/*
 * Walks a JPEG-style marker stream one segment at a time to find a complete image, from its
 * start-of-image marker through FF D9, recording the frame size, the comment's frame kind and the
 * APP13 audio on the way. ParseFrame drives the walk, and each static helper reads one segment
 * shape without reading past len. A truncated segment ends the walk with whatever result was
 * already reached.
 */
#include "media/MxPEG.h"

#include <cstring>

namespace sentrova::media {

int TMxPEGSimpleFrameParser::FindSegmentStart(const std::uint8_t* data, int len, int from) {
  // Stopping at p + 1 < len keeps the marker byte after FF readable, since ParseFrame reads
  // bytes[pos + 1] at once.
  for (int p = from; p + 1 < len; ++p) {
    if (data[p] == 0xFF) return p;
  }
  return -1;
}

int TMxPEGSimpleFrameParser::FindEndOfImage(const std::uint8_t* data, int len, int from) {
  for (int p = from; p + 1 < len; ++p) {
    if (data[p] == 0xFF && data[p + 1] == 0xD9) return p - from;
  }
  return -1;
}

bool TMxPEGSimpleFrameParser::ReadSegmentLength(const std::uint8_t* data, int len, int pos, int& size) {
  const int remaining = len - pos;
  // The 16-bit length sits at pos+2 and pos+3, so at least 4 bytes must remain.
  if (remaining <= 3) return false;
  const int length = (data[pos + 2] << 8) | data[pos + 3];
  // The length counts its own two bytes but not FF and the marker, hence size = length + 2; for
  // example, FF FE 00 10 gives size 18.
  if (length > remaining - 2) return false;
  size = length + 2;
  return true;
}

void TMxPEGSimpleFrameParser::ReadFrameSize(const std::uint8_t* data, int len, int pos,
                                            TMxPEGSimpleFrameData& parsed) {
  if (len - pos <= 8) return;
  // SOF layout: marker (2 bytes), length (2), precision (1), then height at 5-6 and width at 7-8,
  // big-endian.
  parsed.FrameHeight = data[pos + 5] * 256 + data[pos + 6];
  parsed.FrameWidth = data[pos + 7] * 256 + data[pos + 8];
}

void TMxPEGSimpleFrameParser::ReadCommentFrameType(const std::uint8_t* data, int len, int pos,
                                                   TMxPEGSimpleFrameData& parsed) {
  // Eleven bytes cover the marker, the length and the 7-byte tag compared below.
  if (len - pos < 11) return;
  const auto* text = reinterpret_cast<const char*>(data + pos + 4);
  if (std::memcmp(text, "#:M1IMG", 7) == 0) {
    parsed.FrameType = 500;
  } else if (std::memcmp(text, "MXM", 3) == 0) {
    parsed.FrameType = 501;
  }
}

bool TMxPEGSimpleFrameParser::ParseFrame(const void* data, int len, TMxPEGSimpleFrameData& parsed) {
  if (data == nullptr || len < 2) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  parsed.Clear();
  int pos = 0;
  int soiPos = -1;
  bool result = false;
  while (pos < len) {
    const int start = FindSegmentStart(bytes, len, pos);
    if (start < 0) break;
    pos = start;
    const std::uint8_t marker = bytes[pos + 1];
    int size = 0;
    switch (marker) {
      case 0xD8:
        soiPos = pos;
        pos += 2;
        break;
      case 0xC0:
        if (!ReadSegmentLength(bytes, len, pos, size)) return result;
        ReadFrameSize(bytes, len, pos, parsed);
        pos += size;
        break;
      case 0xC4:
      case 0xDB:
      case 0xDD:
      case 0xE0:
        if (!ReadSegmentLength(bytes, len, pos, size)) return result;
        pos += size;
        break;
      case 0xED:
        if (!ReadSegmentLength(bytes, len, pos, size)) return result;
        // The audio begins 16 bytes into the segment; a size of 40 yields AudioLen 24, and
        // anything shorter clears an earlier block.
        if (size >= 16) {
          parsed.AudioData = bytes + pos + 16;
          parsed.AudioLen = size - 16;
        } else {
          parsed.AudioData = nullptr;
          parsed.AudioLen = 0;
        }
        pos += size;
        break;
      case 0xFE:
        if (!ReadSegmentLength(bytes, len, pos, size)) return result;
        ReadCommentFrameType(bytes, len, pos, parsed);
        pos += size;
        break;
      case 0xDA: {
        if (!ReadSegmentLength(bytes, len, pos, size)) return result;
        const int end = FindEndOfImage(bytes, len, pos + size);
        if (end < 0 || soiPos < 0) return result;
        // end is relative to pos + size, so pos lands just past FF D9; for example, a scan at 100
        // with size 12 and EOI 50 bytes further gives pos 164.
        pos += size + end + 2;
        // An image without a recognised comment kind is refused, even when its markers are
        // complete.
        if (pos >= soiPos && parsed.FrameType != 0) {
          parsed.FrameData = bytes + soiPos;
          parsed.FrameLen = pos - soiPos;
          result = true;
        } else {
          return result;
        }
        break;
      }
      default:
        // An unknown marker discards a result already found, unlike a truncated segment, which
        // keeps it.
        return false;
    }
  }
  return result;
}

}  // namespace sentrova::media
