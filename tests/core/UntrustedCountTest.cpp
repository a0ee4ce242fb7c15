#include "core/UntrustedCount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/CommParams.h"
#include "tests/support/RawBlock.h"

namespace sentrova::core {
namespace {

using namespace sentrova::testing::raw_block;

TEST(UntrustedCount, NegativeIsNothingAndMoreThanTheInputHoldsIsRefused) {
  struct Case {
    std::int64_t Announced, Available;
    std::optional<std::int32_t> Count;
  };
  for (const Case& c : std::vector<Case>{{-1, 5, 0},
                                         {std::numeric_limits<std::int32_t>::min(), 0, 0},
                                         {0, 0, 0},
                                         {3, 3, 3},
                                         {4, 3, std::nullopt},
                                         {std::numeric_limits<std::int32_t>::max(), 100, std::nullopt}}) {
    EXPECT_EQ(CheckUntrustedCount(c.Announced, c.Available), c.Count) << c.Announced << " of " << c.Available;
  }
}

// Arrays that keep the count's size: for each value of the input (at least
// one), 4 entries but no more than 2,048 bytes of them; never more than
// 65,536 entries nor 32 MiB. Entries of up to 512 bytes reach 4 a value and
// 65,536 in all; larger ones reach fewer, one a value at 2,048 bytes.
TEST(UntrustedCount, AnAnnouncedCountMayExceedTheInputUpToItsCeiling) {
  struct Case {
    std::int64_t Announced, Available, EntryBytes;
    std::optional<std::int32_t> Count;
  };
  for (const Case& c : std::vector<Case>{{-1, 5, 8, 0},
                                         {0, 0, 8, 0},
                                         {3, 3, 8, 3},
                                         {4, 0, 8, 4},
                                         {5, 0, 8, std::nullopt},
                                         {8, 2, 8, 8},
                                         {9, 2, 8, std::nullopt},
                                         {65536, 1000000, 8, 65536},
                                         {65537, 1000000, 8, std::nullopt},
                                         {std::numeric_limits<std::int32_t>::max(), 100, 8, std::nullopt},
                                         // 512 bytes: 4 a value and 65,536 (32 MiB) still.
                                         {4, 1, 512, 4},
                                         {5, 1, 512, std::nullopt},
                                         {65536, 1000000, 512, 65536},
                                         {65537, 1000000, 512, std::nullopt},
                                         // 513 bytes: 2,048 bytes a value hold 3.
                                         {3, 1, 513, 3},
                                         {4, 1, 513, std::nullopt},
                                         {65408, 1000000, 513, 65408},
                                         {65409, 1000000, 513, std::nullopt},
                                         // A VCA zone, 1,344 bytes: 43,008 bytes for 21 values.
                                         {1, 1, 1344, 1},
                                         {2, 1, 1344, std::nullopt},
                                         {32, 21, 1344, 32},
                                         {33, 21, 1344, std::nullopt},
                                         {24966, 16384, 1344, 24966},
                                         {24967, 1000000, 1344, std::nullopt},
                                         // An entry of the whole budget: one a value.
                                         {7, 7, 2048, 7},
                                         {8, 7, 2048, std::nullopt},
                                         {16384, 1000000, 2048, 16384},
                                         {16385, 1000000, 2048, std::nullopt}}) {
    EXPECT_EQ(CheckAnnouncedCount(c.Announced, c.Available, c.EntryBytes), c.Count)
        << c.Announced << " of " << c.EntryBytes << " bytes in " << c.Available;
  }
  TCommParams params;
  ASSERT_TRUE(params.Deserialize(RawBlock({{"CO", kRawInteger, LE32(8)}, {"REC0", kRawBytes, RawBlock({})}})));
  std::int32_t count = -7;
  EXPECT_TRUE(ReadAnnouncedCount(params, "CO", 8, count));
  EXPECT_EQ(count, 8);
  EXPECT_FALSE(ReadAnnouncedCount(params, "CO", 1344, count));
  EXPECT_EQ(count, 0);
  ASSERT_TRUE(params.Deserialize(RawBlock({{"CO", kRawInteger, LE32(9)}, {"REC0", kRawBytes, RawBlock({})}})));
  EXPECT_FALSE(ReadAnnouncedCount(params, "CO", 8, count));
  EXPECT_EQ(count, 0);
}

// Arrays that lie flat in one block share its ceiling: what one takes, in
// entries and in bytes, the next cannot; a count refused takes nothing.
TEST(UntrustedCount, ArraysOfOneBlockShareItsCeiling) {
  // Three values: 12 entries, 6,144 bytes.
  TAnnouncedCeiling ceiling(3);
  EXPECT_EQ(ceiling.Take(2, 1344), 2);  // 10 entries, 3,456 bytes left
  EXPECT_EQ(ceiling.Take(3, 1344), std::nullopt);  // 4,032 bytes
  EXPECT_EQ(ceiling.Take(-5, 1344), 0);
  EXPECT_EQ(ceiling.Take(8, 64), 8);  // 2 entries, 2,944 bytes left
  EXPECT_EQ(ceiling.Take(3, 4), std::nullopt);  // 3 entries
  EXPECT_EQ(ceiling.Take(2, 1344), 2);  // 0 entries, 256 bytes left
  EXPECT_EQ(ceiling.Take(1, 1), std::nullopt);
}

TEST(UntrustedCount, ABlockCountIsCheckedAgainstTheValuesItHolds) {
  struct Case {
    const char* What;
    TBytes Block;
    bool Result;
    std::int32_t Count;
  };
  const std::vector<std::uint8_t> item = RawBlock({});
  for (const Case& c : std::vector<Case>{
           {"two items", RawBlock({{"CO", kRawInteger, LE32(2)}, {"REC0", kRawBytes, item}, {"REC1", kRawBytes, item}}),
            true, 2},
           {"missing count", RawBlock({{"REC0", kRawBytes, item}}), true, 0},
           {"count of another type", RawBlock({{"CO", kRawString, Text("2")}}), true, 0},
           {"negative", RawBlock({{"CO", kRawInteger, LE32(0xFFFFFFFF)}}), true, 0},
           {"a billion announced", RawBlock({{"CO", kRawInteger, LE32(1000000000)}}), false, 0},
       }) {
    TCommParams params;
    ASSERT_TRUE(params.Deserialize(c.Block)) << c.What;
    std::int32_t count = -7;
    EXPECT_EQ(ReadUntrustedCount(params, "CO", count), c.Result) << c.What;
    EXPECT_EQ(count, c.Count) << c.What;
  }
}

}  // namespace
}  // namespace sentrova::core
