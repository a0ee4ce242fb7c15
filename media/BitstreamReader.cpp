/*
 * Serves bits from a byte buffer through a 64-bit cache. Each read calls the virtual Refill until
 * enough unread bits sit in the low end of Cache, then takes them from the top of that unread
 * part. The base reader loads one byte per Refill. The H.26x reader loads up to eight bytes at
 * once and drops emulation-prevention bytes, keeping the run of zero bytes across calls in
 * ZeroRun. Exp-Golomb decoding is CountLeadingZeros followed by GetBits.
 */
#include "media/BitstreamReader.h"

#include <bit>

namespace sentrova::media {

namespace {

void CheckRange(int num) {
  if (num < 0 || num > TBitstreamReader::kMaxBits) throw EBitstreamInvalidRange();
}

// Shifting a 64-bit value by 64 is undefined, so a count of 64 or more keeps the whole value.
std::uint64_t LowBits(std::uint64_t value, int num) {
  return num >= 64 ? value : (value & ((std::uint64_t{1} << num) - 1));
}

}  // namespace

TBitstreamReader::TBitstreamReader(const void* stream, std::size_t len) { TBitstreamReader::Init(stream, len); }

void TBitstreamReader::Init(const void* stream, std::size_t len) {
  Base = static_cast<const std::uint8_t*>(stream);
  Pos = 0;
  End = Base == nullptr ? 0 : len;
  Cache = 0;
  CacheBits = 0;
  Refill();
}

void TBitstreamReader::Assign(const TBitstreamReader& source) {
  Base = source.Base;
  Pos = source.Pos;
  End = source.End;
  Cache = source.Cache;
  CacheBits = source.CacheBits;
}

void TBitstreamReader::LoadByte() {
  if (Pos >= End) throw EBitstreamNotEnoughData();
  // Older bits leave through the top. Only the low CacheBits bits are unread, and CacheBits never
  // exceeds 64, so no unread bit is lost.
  Cache = (Cache << 8) | Base[Pos];
  CacheBits += 8;
  ++Pos;
}

void TBitstreamReader::Refill() { LoadByte(); }

std::uint64_t TBitstreamReader::GetBits(int num) {
  CheckRange(num);
  if (num == 0) return 0;
  while (CacheBits < num) Refill();
  CacheBits -= num;
  return LowBits(Cache >> CacheBits, num);
}

std::uint64_t TBitstreamReader::ShowBits(int num) {
  CheckRange(num);
  if (num == 0) return 0;
  while (CacheBits < num) Refill();
  return LowBits(Cache >> (CacheBits - num), num);
}

void TBitstreamReader::SkipBits(std::int64_t num) {
  if (num <= 0) return;
  if (num <= CacheBits) {
    CacheBits -= static_cast<int>(num);
    return;
  }
  const std::int64_t rest = num - CacheBits;
  const auto wholeBytes = static_cast<std::uint64_t>(rest / 8);
  CacheBits = 0;
  // Skipping to the end or beyond leaves nothing to refill from.
  Pos = wholeBytes >= End - Pos ? End : Pos + static_cast<std::size_t>(wholeBytes);
  Refill();
  // Refill put the next byte at the top of the unread bits, so the leftover bits come off it. For
  // example, CacheBits 3 and num 20 give rest 17: two whole bytes are skipped and one bit is
  // dropped.
  CacheBits -= static_cast<int>(rest % 8);
}

int TBitstreamReader::CountLeadingZeros() {
  int zeros = 0;
  for (;;) {
    if (CacheBits == 0) Refill();
    // The unread bits brought to the top of a 64-bit word.
    const std::uint64_t unread = CacheBits >= 64 ? Cache : Cache << (64 - CacheBits);
    if (unread == 0) {
      zeros += CacheBits;
      CacheBits = 0;
    } else {
      const int run = std::countl_zero(unread);
      zeros += run;
      CacheBits -= run;
      if (zeros > kMaxBits - 1) throw EBitstreamInvalidRange();
      return zeros;
    }
    if (zeros > kMaxBits - 1) throw EBitstreamInvalidRange();
  }
}

std::uint64_t TBitstreamReader::GetUE() {
  const int zeros = CountLeadingZeros();
  // The 1 bit is read along with the info bits. For 00111 there are two zeros, GetBits(3) = 7, and
  // 7 - 1 = 6.
  return GetBits(zeros + 1) - 1;
}

std::int64_t TBitstreamReader::GetSE() {
  const int zeros = CountLeadingZeros();
  // The magnitude is the 1 bit plus all info bits but the last, and that last bit is the sign.
  // 00100 gives 10 = 2 with sign 0, so +2; 011 gives 1 with sign 1, so -1.
  const auto magnitude = static_cast<std::int64_t>(GetBits(zeros));
  return GetBit() == 1 ? -magnitude : magnitude;
}

TH26XBitstreamReader::TH26XBitstreamReader(const void* stream, std::size_t len) {
  TH26XBitstreamReader::Init(stream, len);
}

void TH26XBitstreamReader::Init(const void* stream, std::size_t len) {
  ZeroRun = 0;
  TBitstreamReader::Init(stream, len);
}

void TH26XBitstreamReader::Assign(const TBitstreamReader& source) {
  TBitstreamReader::Assign(source);
  if (const auto* h26x = dynamic_cast<const TH26XBitstreamReader*>(&source)) ZeroRun = h26x->ZeroRun;
}

void TH26XBitstreamReader::Refill() {
  bool loaded = false;
  while (CacheBits <= 56) {
    // After a dropped 03 that was the next-to-last byte nothing may be left:
    // what this call loaded stands, and only a call that loads nothing raises.
    if (Pos >= End && loaded) return;
    if (Pos + 1 >= End) {
      LoadByte();  // the last byte, without the emulation-prevention test; raises when none is left
      return;
    }
    if (ZeroRun >= 2 && Base[Pos] == 0x03 && Base[Pos + 1] < 0x04) {
      ++Pos;
      ZeroRun = 0;
    }
    ZeroRun = Base[Pos] == 0x00 ? ZeroRun + 1 : 0;
    LoadByte();
    loaded = true;
  }
}

}  // namespace sentrova::media
