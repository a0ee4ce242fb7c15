#pragma once
// Reading a byte buffer as a big-endian bit string: fixed-width fields of up
// to 56 bits, single bits and the Exp-Golomb codes ue(v) and se(v) of H.264
// and H.265.
//
// TH26XBitstreamReader reads the payload of an H.264 or H.265 NAL unit and
// drops the emulation-prevention bytes (the 03 of 00 00 03 followed by a byte
// below 04) on the fly, so the parsers read the raw byte sequence payload
// straight from the NAL bytes.
//
// The reader never copies or owns the buffer. It keeps offsets into it, not
// pointers, and checks every step against the end: a read that needs a byte
// beyond the buffer raises EBitstreamNotEnoughData, whatever the count asked
// for, so bytes from outside can never make it read past the buffer.
//
// Bits are served from a 64-bit cache; nothing is allocated per read. A reader
// belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace sentrova::media {

// A read needed a byte beyond the end of the buffer.
class EBitstreamNotEnoughData : public std::runtime_error {
public:
  EBitstreamNotEnoughData() : std::runtime_error("Not enough data in buffer to read the bitstream") {}
};

// A read of more than 56 bits, or of a negative count (also an Exp-Golomb code
// with more than 55 leading zero bits).
class EBitstreamInvalidRange : public std::runtime_error {
public:
  EBitstreamInvalidRange() : std::runtime_error("Invalid number value (Range from 0 to 56)") {}
};

class TBitstreamReader {
public:
  static constexpr int kMaxBits = 56;

  // No buffer: every read raises EBitstreamNotEnoughData.
  TBitstreamReader() = default;
  // TBitstreamReader(), then Init(stream, len).
  TBitstreamReader(const void* stream, std::size_t len);
  virtual ~TBitstreamReader() = default;
  TBitstreamReader(const TBitstreamReader&) = delete;
  TBitstreamReader& operator=(const TBitstreamReader&) = delete;

  // Starts reading stream[0 .. len-1] and loads the cache once, so an empty
  // buffer raises EBitstreamNotEnoughData here.
  virtual void Init(const void* stream, std::size_t len);
  // Continues exactly where source stands (save and restore of a position).
  // Both readers must read the same buffer for the position to mean anything.
  virtual void Assign(const TBitstreamReader& source);

  // Bytes not yet loaded into the cache.
  std::int64_t BytesLeft() const { return static_cast<std::int64_t>(End - Pos); }
  // BytesLeft * 8 plus the unread bits of the cache. For the H.26x reader the
  // emulation-prevention bytes not reached yet count as data.
  std::int64_t BitsLeft() const { return BytesLeft() * 8 + CacheBits; }

  // Consumes num (0..56) bits and answers them, the first bit most
  // significant. 0 bits answer 0 and consume nothing.
  std::uint64_t GetBits(int num);
  // The same without consuming (the cache may be refilled).
  std::uint64_t ShowBits(int num);
  std::uint32_t GetBit() { return static_cast<std::uint32_t>(GetBits(1)); }
  std::uint32_t ShowBit() { return static_cast<std::uint32_t>(ShowBits(1)); }
  bool GetBitBoolean() { return GetBit() != 0; }
  // Consumes num bits. Whole bytes beyond the cache are skipped in the raw
  // buffer (no emulation-prevention test); skipping to or past the end raises
  // EBitstreamNotEnoughData. A negative count consumes nothing.
  void SkipBits(std::int64_t num);
  // One ue(v) code.
  std::uint64_t GetUE();
  // One se(v) code: code number k gives (-1)^(k+1) * Ceil(k / 2).
  std::int64_t GetSE();

protected:
  // Loads more bytes into the cache: one byte here.
  virtual void Refill();
  // Loads the byte at Pos; raises EBitstreamNotEnoughData when none is left.
  void LoadByte();
  // Consumes the zero bits before the next 1 bit and answers their count.
  int CountLeadingZeros();

  const std::uint8_t* Base = nullptr;
  std::size_t Pos = 0;  // the next byte not yet loaded into the cache
  std::size_t End = 0;  // one past the last byte
  std::uint64_t Cache = 0;  // the unread bits are its lowest CacheBits bits
  int CacheBits = 0;
};

class TH26XBitstreamReader final : public TBitstreamReader {
public:
  TH26XBitstreamReader() = default;
  TH26XBitstreamReader(const void* stream, std::size_t len);

  void Init(const void* stream, std::size_t len) override;
  // Also takes ZeroRun when source is an H.26x reader.
  void Assign(const TBitstreamReader& source) override;

protected:
  // Fills the cache to 57..64 bits, dropping emulation-prevention bytes; the
  // very last byte of the buffer is loaded without that test.
  void Refill() override;

private:
  int ZeroRun = 0;  // consecutive 00 bytes just loaded
};

}  // namespace sentrova::media
