#include "media/BitstreamReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "H26XTestSupport.h"

namespace sentrova::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every byte the H.26x reader delivers, read one byte at a time until the end.
Bytes ReadAllBytes(const Bytes& data) {
  TH26XBitstreamReader reader(data.data(), data.size());
  Bytes out;
  try {
    for (;;) out.push_back(static_cast<std::uint8_t>(reader.GetBits(8)));
  } catch (const EBitstreamNotEnoughData&) {
  }
  return out;
}

TEST(BitstreamReader, DropsEmulationPreventionBytesOnlyBeforeBytesBelowFour) {
  struct Case {
    Bytes In;
    Bytes Out;
  };
  const std::vector<Case> cases = {
      {{0x00, 0x00, 0x03, 0x01, 0xAA}, {0x00, 0x00, 0x01, 0xAA}},
      {{0x00, 0x00, 0x03, 0x04, 0xAA}, {0x00, 0x00, 0x03, 0x04, 0xAA}},
      // next to last byte, before a last byte below 4: dropped
      {{0x11, 0x00, 0x00, 0x03, 0x02}, {0x11, 0x00, 0x00, 0x02}},
      // the very last byte is loaded without the test
      {{0x11, 0x00, 0x00, 0x03}, {0x11, 0x00, 0x00, 0x03}},
      // the zero run starts again after a dropped byte
      {{0x00, 0x00, 0x03, 0x00, 0x03, 0x00, 0x07}, {0x00, 0x00, 0x00, 0x03, 0x00, 0x07}},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x01, 0x07}, {0x00, 0x00, 0x00, 0x00, 0x01, 0x07}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAllBytes(c.In), c.Out);
  // The plain reader drops nothing.
  const Bytes raw = {0x00, 0x00, 0x03, 0x01};
  TBitstreamReader plain(raw.data(), raw.size());
  EXPECT_EQ(plain.GetBits(32), 0x00000301u);
}

TEST(BitstreamReader, BitCountsAndExpGolombCodes) {
  const Bytes bytes = {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77};
  TBitstreamReader reader(bytes.data(), bytes.size());
  EXPECT_EQ(reader.ShowBits(56), 0xFFEEDDCCBBAA99u);
  EXPECT_EQ(reader.GetBits(0), 0u);
  EXPECT_EQ(reader.GetBits(56), 0xFFEEDDCCBBAA99u);
  EXPECT_THROW(reader.GetBits(57), EBitstreamInvalidRange);
  EXPECT_THROW(reader.ShowBits(-1), EBitstreamInvalidRange);
  EXPECT_EQ(reader.BitsLeft(), 16);
  // A full 64-bit cache and a count of 0 (a shift by 64 bits must not happen).
  TH26XBitstreamReader full(bytes.data(), bytes.size());
  EXPECT_EQ(full.GetBits(0), 0u);
  EXPECT_EQ(full.ShowBits(0), 0u);
  EXPECT_EQ(full.GetBits(8), 0xFFu);
  try {
    reader.GetBits(57);
  } catch (const EBitstreamInvalidRange& e) {
    EXPECT_STREQ(e.what(), "Invalid number value (Range from 0 to 56)");
  }

  struct Code {
    Bytes Data;
    bool Signed;
    std::int64_t Value;
  };
  // 1 -> 0, 010 -> 1, 00111 -> 6; se: 1 -> 0, 010 -> 1, 011 -> -1, 00100 -> 2
  const std::vector<Code> codes = {
      {{0x80}, false, 0}, {{0x40}, false, 1}, {{0x38}, false, 6}, {{0x80}, true, 0},
      {{0x40}, true, 1},  {{0x60}, true, -1}, {{0x20}, true, 2},
  };
  for (const Code& code : codes) {
    TBitstreamReader r(code.Data.data(), code.Data.size());
    if (code.Signed) {
      EXPECT_EQ(r.GetSE(), code.Value);
    } else {
      EXPECT_EQ(static_cast<std::int64_t>(r.GetUE()), code.Value);
    }
  }
  // 56 leading zero bits are more than a code can have.
  const Bytes zeros(8, 0x00);
  Bytes longCode = zeros;
  longCode.push_back(0xFF);
  TBitstreamReader r(longCode.data(), longCode.size());
  EXPECT_THROW(r.GetUE(), EBitstreamInvalidRange);
}

TEST(BitstreamReader, NeverReadsPastItsBuffer) {
  const Bytes none;
  try {
    TBitstreamReader empty(none.data(), 0);
    FAIL() << "an empty buffer must not read";
  } catch (const EBitstreamNotEnoughData& e) {
    EXPECT_STREQ(e.what(), "Not enough data in buffer to read the bitstream");
  }
  EXPECT_THROW(TH26XBitstreamReader(none.data(), 0), EBitstreamNotEnoughData);

  const Bytes two = {0xA5, 0x5A};
  TH26XBitstreamReader reader(two.data(), two.size());
  EXPECT_EQ(reader.GetBits(12), 0xA55u);
  EXPECT_THROW(reader.GetBits(5), EBitstreamNotEnoughData);

  // Skips of any size stop at the end: to or past it they raise.
  for (std::int64_t skip : {std::int64_t{16}, std::int64_t{17}, std::int64_t{1} << 40,
                            std::int64_t{0x7FFFFFFFFFFFFFFF}}) {
    TBitstreamReader r(two.data(), two.size());
    EXPECT_THROW(r.SkipBits(skip), EBitstreamNotEnoughData) << skip;
  }
  TBitstreamReader r(two.data(), two.size());
  r.SkipBits(12);
  EXPECT_EQ(r.GetBits(4), 0xAu);

  // An endless run of zeros is an error, not a hang or a read beyond.
  const Bytes zeros(64, 0x00);
  TH26XBitstreamReader z(zeros.data(), zeros.size());
  EXPECT_ANY_THROW(z.GetUE());
}

TEST(BitstreamReader, AssignRestoresThePositionExactly) {
  // Enough bytes that the H.26x reader refills after the save.
  Bytes data;
  for (int i = 0; i < 40; ++i) data.push_back(static_cast<std::uint8_t>(i * 37 + 1));
  data[10] = 0;
  data[11] = 0;
  data[12] = 3;
  data[13] = 1;
  TH26XBitstreamReader reader(data.data(), data.size());
  reader.GetBits(13);
  TH26XBitstreamReader saved;
  saved.Assign(reader);
  std::vector<std::uint64_t> first;
  for (int i = 0; i < 20; ++i) first.push_back(reader.GetBits(11));
  reader.Assign(saved);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(reader.GetBits(11), first[static_cast<std::size_t>(i)]) << i;
}

// Random fields written, escaped as a NAL payload, read back.
TEST(BitstreamReader, ReadsBackWhatWasWrittenThroughEmulationPrevention) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 200; ++round) {
    test::TBitWriter writer;
    struct Field {
      int Kind;  // 0 bits, 1 ue, 2 se
      int Count;
      std::uint64_t Value;
      std::int64_t Signed;
    };
    std::vector<Field> fields;
    for (int i = 0; i < 60; ++i) {
      Field f{static_cast<int>(random() % 3), static_cast<int>(random() % 57), 0, 0};
      // Many zeros, so that 00 00 0x sequences turn up.
      const std::uint64_t raw = random() % 4 == 0 ? random() : random() % 4;
      if (f.Kind == 0) {
        f.Value = f.Count == 0 ? 0 : raw & (f.Count == 64 ? ~0ull : ((1ull << f.Count) - 1));
        writer.Bits(f.Value, f.Count);
      } else if (f.Kind == 1) {
        f.Value = raw & 0xFFFFFFFFFFull;
        writer.UE(f.Value);
      } else {
        f.Signed = static_cast<std::int64_t>(raw & 0xFFFFFFFFull) - 0x7FFFFFFF;
        writer.SE(f.Signed);
      }
      fields.push_back(f);
    }
    const Bytes escaped = test::AddEmulationPrevention(writer.Trailing());
    TH26XBitstreamReader reader(escaped.data(), escaped.size());
    for (const Field& f : fields) {
      if (f.Kind == 0) {
        ASSERT_EQ(reader.GetBits(f.Count), f.Value);
      } else if (f.Kind == 1) {
        ASSERT_EQ(reader.GetUE(), f.Value);
      } else {
        ASSERT_EQ(reader.GetSE(), f.Signed);
      }
    }
    EXPECT_EQ(reader.GetBit(), 1u);  // the trailing bit
  }
}

}  // namespace
}  // namespace sentrova::media
