#pragma once
// Helpers shared by the H.264 and H.265 parsers.

#include <cstdint>
#include <cstring>

namespace sentrova::media {

// The first position p, from <= p <= len - 5, at which the bytes 00 00 01
// stand and accept(p) holds; -1 when none. The scan looks for the 01 byte with
// memchr, so long runs without a start code cost little.
template <class TAccept>
int FindStartCode(const std::uint8_t* bytes, int len, int from, TAccept accept) {
  if (bytes == nullptr) return -1;
  if (from < 0) from = 0;
  const int last = len - 5;  // the last position a start code may stand at
  if (last < from) return -1;
  int q = from + 2;  // where the 01 of a start code at from would stand
  const int lastQ = last + 2;
  while (q <= lastQ) {
    const void* hit = std::memchr(bytes + q, 0x01, static_cast<std::size_t>(lastQ - q + 1));
    if (hit == nullptr) return -1;
    q = static_cast<int>(static_cast<const std::uint8_t*>(hit) - bytes);
    if (bytes[q - 1] == 0 && bytes[q - 2] == 0 && accept(q - 2)) return q - 2;
    ++q;
  }
  return -1;
}

// True when both sides are above 0 and (width + 128) * (height + 128) is below
// (2^31 - 1) / 8, that is at most 268435455: the size a picture of 8-bit
// planes can be allocated at.
inline bool CheckPictureSize(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  return (width + 128) * (height + 128) < 268435456LL;
}

}  // namespace sentrova::media
