// Analytics list reports from a processing server: the compressed list is
// bounded by what its values would take once made, before they are made.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "recognition/commands/AnalyticsLibraryCommands.h"
#include "recognition/commands/AnalyticsNetworkCommands.h"
#include "tests/recognition/RecognitionTestSupport.h"
#include "tests/support/PeakMemory.h"

namespace sentrova::recognition {
namespace {

using namespace sentrova::testing::recognition_support;

TEST(InflatedReports, AnObjectsReportOfMillionsOfEmptyValuesIsRefusedBeforeTheyAreMade) {
  // Nearly the report's whole inflate cap in empty values: 5.5 million from
  // about 50 KB. Made, they took about half a gigabyte.
  const std::uint32_t count = static_cast<std::uint32_t>((kMaxAnalyticsCommandBlock - 5) / 6);
  const std::vector<std::uint8_t> packed = Zlib(EmptyValuesBlock(count));
  ASSERT_LT(packed.size(), 64u * 1024);
  const core::TBytes block = Bytes(RawBlock({Str("Name", "cam"), Raw("List", packed)}));
  const std::size_t growth = testing::PeakGrowthOf([&block] {
    TCommCommandAnalyticsObjectsList report;
    if (LoadCommand(report, block)) throw std::runtime_error("the report loaded");
    if (report.List->Count() != 0) throw std::runtime_error("objects were made");
  });
  ASSERT_NE(growth, SIZE_MAX);
  EXPECT_LT(growth, 150u << 20) << growth;

  // The same flood as the one object of a list: the list's block is small,
  // the object's is not.
  const std::vector<std::uint8_t> nested =
      RawBlock({Int("CO", 1), Raw("REC0", EmptyValuesBlock(1'000'000))});
  TCommCommandAnalyticsObjectsList report;
  EXPECT_FALSE(LoadCommand(report, Bytes(RawBlock({Str("Name", "cam"), Raw("List", Zlib(nested))}))));
  EXPECT_EQ(report.List->Count(), 0);
  EXPECT_EQ(report.Name, "cam");
}

}  // namespace
}  // namespace sentrova::recognition
