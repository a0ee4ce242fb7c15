/*
 * Checks the start-up memory check: MainProcessRoomBytes sizes the service's own process from its
 * settings, and MemoryRoomWarning adds the workers' shares to it and compares the sum with an
 * optional control-group limit. With no limit it warns about nothing.
 */
#include "database_service/MemoryRoom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sentrova::dbsvc {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(MemoryRoom, AStartWarnsWhenTheWorkersSharesAndTheServicesOwnRoomPassItsControlGroupsLimit) {
  // The service's own room at these settings: 32 + 64 + 64 MiB and 1,000
  // connections at 80 KiB (78.125 MiB): 238.125 MiB.
  const TMemoryRoomSettings settings{.Workers = 2,
                                     .WorkerMemoryBytes = 640 * kMiB,
                                     .MaxBodiesBytes = 64 * kMiB,
                                     .MaxAnswersBytes = 64 * kMiB,
                                     .MaxConnections = 1000};
  EXPECT_EQ(MainProcessRoomBytes(settings), 160 * kMiB + 1000 * 80 * 1024);
  // Two workers at 640 MiB give 1280 MiB, so the sum is 1518.125 MiB. The cases below use it as
  // the exact limit that fits.
  const std::uint64_t together = 1280 * kMiB + MainProcessRoomBytes(settings);
  struct Case {
    const char* what;
    TMemoryRoomSettings settings;
    std::optional<std::uint64_t> limit;
    std::optional<std::string> warning;  // its start; nullopt: none
  };
  TMemoryRoomSettings noShare = settings;
  noShare.WorkerMemoryBytes = 0;
  TMemoryRoomSettings packaged = settings;
  packaged.MaxConnections = 10000;
  // The expected texts round the shares up and the limit down. 238.125 MiB shows as 239 MiB, and
  // the limit one byte short shows as 1518 MiB. With 10,000 connections the process holds 941.25
  // MiB, shown as 942 MiB, and the total comes to 2221.25 MiB, shown as 2222 MiB.
  const std::vector<Case> cases = {
      {"no limit", settings, std::nullopt, std::nullopt},
      {"they fit exactly", settings, together, std::nullopt},
      {"one byte short", settings, together - 1,
       "[Connection] Workers x WorkerMemoryMB (2 x 640 MiB) and what the service's own process may hold (239 MiB: "
       "MaxBodiesMB 64 MiB, MaxAnswersMB 64 MiB, MaxConnections 1000 at about 80 KiB each, 32 MiB for the program) "
       "come to 1519 MiB, more than the 1518 MiB that its control group allows"},
      {"the packaged settings under the packaged unit's 2304M", packaged, 2304 * kMiB, std::nullopt},
      {"the packaged settings under a unit of 2G", packaged, 2048 * kMiB,
       "[Connection] Workers x WorkerMemoryMB (2 x 640 MiB) and what the service's own process may hold (942 MiB: "
       "MaxBodiesMB 64 MiB, MaxAnswersMB 64 MiB, MaxConnections 10000 at about 80 KiB each, 32 MiB for the program) "
       "come to 2222 MiB, more than the 2048 MiB that its control group allows"},
      {"no share under a limit", noShare, 8192 * kMiB,
       "[Connection] WorkerMemoryMB=0 gives the database workers no share of their own"},
      {"no share and no limit", noShare, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto warning = MemoryRoomWarning(c.settings, c.limit);
    // Presence is compared first, so an unexpected or missing warning fails with its own text.
    ASSERT_EQ(warning.has_value(), c.warning.has_value()) << c.what << ": " << warning.value_or("");
    if (warning) {
      // Only the start is compared, so whatever follows the expected text may vary.
      EXPECT_TRUE(warning->starts_with(*c.warning)) << c.what << ": " << *warning;
    }
  }
}

}  // namespace
}  // namespace sentrova::dbsvc
