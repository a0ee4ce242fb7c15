// What a block would make, found before anything is made: the walk that
// bounds blocks inflated from peers, and Deserialize's own count-first rule.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/CommParams.h"
#include "tests/support/CommandBlocks.h"
#include "tests/support/PeakMemory.h"

namespace sentrova::core {
namespace {

using namespace sentrova::testing::command_blocks;

TEST(CommParamsFootprint, TheValuesOfABlockAndOfTheBlocksItHolds) {
  const std::vector<std::uint8_t> item = RawBlock({{"A", kRawString, Text("xyz")}});
  ASSERT_EQ(item.size(), 15u);
  const std::vector<std::uint8_t> list = RawBlock({{"CO", kRawInteger, LE32(1)}, {"REC0", kRawBytes, item}});
  const TCommParamsFootprint footprint = MeasureCommParams(list.data(), list.size());
  EXPECT_EQ(footprint.Values, 2u);
  // Per value the fixed cost, the name (as UTF-8, up to three bytes a byte)
  // and the data (a String's likewise).
  const std::size_t top = (kCommParamMemoryPerValue + 3 * 2 + 4) + (kCommParamMemoryPerValue + 3 * 4 + 15);
  const std::size_t nested = kCommParamMemoryPerValue + 3 * 1 + 3 * 3;
  EXPECT_EQ(footprint.Memory, top);
  EXPECT_EQ(footprint.Peak, top + nested);
  EXPECT_EQ(footprint.MostValues, 2u);

  // What Deserialize refuses makes nothing, so it counts nothing: a header
  // announcing another count, another version, too few bytes.
  std::vector<std::uint8_t> miscounted = list;
  miscounted[1] = 3;
  for (const std::vector<std::uint8_t>& refused :
       {miscounted, std::vector<std::uint8_t>{2, 0, 0, 0, 0}, std::vector<std::uint8_t>{1, 0, 0}}) {
    const TCommParamsFootprint none = MeasureCommParams(refused.data(), refused.size());
    EXPECT_EQ(none.Values, 0u);
    EXPECT_EQ(none.Peak, 0u);
  }
  EXPECT_EQ(MeasureCommParams(nullptr, 10).Values, 0u);
}

TEST(CommParamsFootprint, InflatedBlocksAreBoundedInValuesAtAnyDepth) {
  const TCommParamsBounds bounds = InflatedBlockBounds(32u << 20);
  EXPECT_TRUE(CommParamsWithinBounds(EmptyValuesBlock(kMaxInflatedBlockValues), bounds));
  EXPECT_FALSE(CommParamsWithinBounds(EmptyValuesBlock(kMaxInflatedBlockValues + 1), bounds));
  // A flood wrapped in one value per level: found when it is measured (up to
  // 16 levels down) and when it is too deep to walk (its bytes could hold as
  // many values).
  for (int levels : {1, 5, 20}) {
    std::vector<std::uint8_t> block = EmptyValuesBlock(kMaxInflatedBlockValues + 10);
    for (int i = 0; i < levels; ++i) block = RawBlock({{"REC0", kRawBytes, block}});
    EXPECT_FALSE(CommParamsWithinBounds(block, bounds)) << levels;
  }
  // Many small values are fine in number; the memory they take counts.
  std::vector<std::uint8_t> wide = RawBlock({{"Picture", kRawBytes, std::vector<std::uint8_t>(3u << 20, 7)}});
  EXPECT_TRUE(CommParamsWithinBounds(wide, InflatedBlockBounds(4u << 20)));
  EXPECT_FALSE(CommParamsWithinBounds(wide, TCommParamsBounds{10, 1u << 20}));
}

TEST(CommParamsFootprint, ABlockThatMiscountsIsRefusedBeforeItsValuesAreMade) {
  // Eleven million values under a header that announces one more: the set
  // made them all (about a gigabyte) before it found the count wrong.
  std::vector<std::uint8_t> block = EmptyValuesBlock(11'000'000);
  block[1] = static_cast<std::uint8_t>(block[1] + 1);
  const std::size_t growth = testing::PeakGrowthOf([&block] {
    TCommParams params;
    if (params.Deserialize(block)) throw std::runtime_error("a miscounted block read");
  });
  ASSERT_NE(growth, SIZE_MAX);
  EXPECT_LT(growth, 64u << 20) << growth;
}

}  // namespace
}  // namespace sentrova::core
