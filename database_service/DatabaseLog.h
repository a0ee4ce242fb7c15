#pragma once
// The companion's own log source: what the database service writes about
// itself goes to the "Database" file of the daily log (bridge/shared/PlatewiseLog.h).
// Any thread.

#include <string_view>

namespace sentrova::dbsvc {

inline constexpr std::string_view kDatabaseLogSource = "Database";

// One line under kDatabaseLogSource, when the log is active.
void DatabaseLog(std::string_view message);

}  // namespace sentrova::dbsvc
