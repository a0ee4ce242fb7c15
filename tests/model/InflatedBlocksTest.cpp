// Compressed list values from peers: what the inflated block makes is bounded
// by what its values would take, not only by its bytes. A few dozen kilobytes
// of zlib inflate to millions of empty values; each made value takes a
// hundred bytes and more.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CommParams.h"
#include "core/GeneralHelpers.h"
#include "model/ParamsHelpers.h"
#include "model/SystemObjectsLibrary.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/PeakMemory.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;

// Nearly core's whole inflate cap: 11 million values, 66 MB, from about 64 KB.
constexpr std::uint32_t kFlood = 11'000'000;

TEST(InflatedBlocks, AFloodOfEmptyValuesIsRefusedBeforeAnyIsMade) {
  const std::vector<std::uint8_t> flood = EmptyValuesBlock(kFlood);
  ASSERT_LE(flood.size(), core::kMaxDecompressedSize);
  const std::vector<std::uint8_t> packed = Zlib(flood);
  ASSERT_LT(packed.size(), 128u * 1024);
  const std::vector<std::uint8_t> id(16, 7);
  const core::TBytes command = RawBlock({{"RequestID", kRawBytes, id}, {"Objects", kRawBytes, packed}});

  // The object list of a system-objects answer: the value does not count as
  // a list (an empty one), and the command reads on.
  const std::size_t growth = testing::PeakGrowthOf([&command] {
    TCommCommandSystemObjects answer;
    core::TCommParams params;
    if (!params.Deserialize(command)) throw std::runtime_error("the command block did not read");
    answer.LoadParams(params);
    if (answer.Objects->Count() != 0) throw std::runtime_error("objects were made");
  });
  ASSERT_NE(growth, SIZE_MAX);
  // Made, the values took about a gigabyte; the inflated bytes themselves are
  // what is left.
  EXPECT_LT(growth, 200u << 20) << growth;

  core::TCommParams params;
  ASSERT_TRUE(params.Deserialize(command));
  EXPECT_TRUE(ReadCompressedParam(params, "Objects").empty());
  core::TBytes block{1, 2, 3};
  EXPECT_FALSE(ReadCompressedBlock(params, "Objects", block, core::kMaxDecompressedSize));
  EXPECT_TRUE(block.empty());
}

TEST(InflatedBlocks, AFloodNestedInAListItemIsRefusedToo) {
  // The list's own block is small; its first item is the flood, which the
  // list would deserialise on its own.
  const std::vector<std::uint8_t> list =
      RawBlock({{"CO", kRawInteger, LE32(1)}, {"REC0", kRawBytes, EmptyValuesBlock(2'000'000)}});
  core::TCommParams params;
  ASSERT_TRUE(params.Deserialize(RawBlock({{"List", kRawBytes, Zlib(list)}})));
  core::TBytes block;
  EXPECT_FALSE(ReadCompressedBlock(params, "List", block, 32u << 20));
  EXPECT_TRUE(ReadCompressedParam(params, "List").empty());
}

TEST(InflatedBlocks, ListsOfOrdinarySizeReadAsBefore) {
  // 20000 items of a few values each, and 200000 small values in one block:
  // far more than any answer carries, well within the bounds.
  std::vector<RawParam> items{{"CO", kRawInteger, LE32(20000)}};
  const std::vector<std::uint8_t> item = RawBlock({{"ObjectType", kRawInteger, LE32(1)},
                                                   {"ObjectName", kRawString, Text("Gate 12")},
                                                   {"ObjectData", kRawBytes, std::vector<std::uint8_t>(40, 9)}});
  for (int i = 0; i < 20000; ++i) items.push_back({"REC" + std::to_string(i), kRawBytes, item});
  std::vector<RawParam> small;
  for (int i = 0; i < 200000; ++i) {
    small.push_back({"V" + std::to_string(i), kRawInteger, LE32(static_cast<std::uint32_t>(i))});
  }
  for (const std::vector<std::uint8_t>& list : {RawBlock(items), RawBlock(small)}) {
    core::TCommParams params;
    ASSERT_TRUE(params.Deserialize(RawBlock({{"List", kRawBytes, Zlib(list)}})));
    core::TBytes block;
    EXPECT_TRUE(ReadCompressedBlock(params, "List", block, 4u << 20));
    EXPECT_EQ(block, list);
    EXPECT_EQ(ReadCompressedParam(params, "List"), list);
  }
}

}  // namespace
}  // namespace sentrova::model
