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

// Arrays that keep the count's size: 4 entries for each value of the input
// (at least one), never more than 65,536.
TEST(UntrustedCount, AnAnnouncedCountMayExceedTheInputUpToItsCeiling) {
  struct Case {
    std::int64_t Announced, Available;
    std::optional<std::int32_t> Count;
  };
  for (const Case& c : std::vector<Case>{{-1, 5, 0},
                                         {0, 0, 0},
                                         {3, 3, 3},
                                         {4, 0, 4},
                                         {5, 0, std::nullopt},
                                         {8, 2, 8},
                                         {9, 2, std::nullopt},
                                         {65536, 1000000, 65536},
                                         {65537, 1000000, std::nullopt},
                                         {std::numeric_limits<std::int32_t>::max(), 100, std::nullopt}}) {
    EXPECT_EQ(CheckAnnouncedCount(c.Announced, c.Available), c.Count) << c.Announced << " of " << c.Available;
  }
  TCommParams params;
  ASSERT_TRUE(params.Deserialize(RawBlock({{"CO", kRawInteger, LE32(8)}, {"REC0", kRawBytes, RawBlock({})}})));
  std::int32_t count = -7;
  EXPECT_TRUE(ReadAnnouncedCount(params, "CO", count));
  EXPECT_EQ(count, 8);
  ASSERT_TRUE(params.Deserialize(RawBlock({{"CO", kRawInteger, LE32(9)}, {"REC0", kRawBytes, RawBlock({})}})));
  EXPECT_FALSE(ReadAnnouncedCount(params, "CO", count));
  EXPECT_EQ(count, 0);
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
