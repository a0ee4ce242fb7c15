#pragma once
// The companion's own log source: what the database service writes about
// itself goes to the "Database" file of the daily log (bridge/shared/PlatewiseLog.h).
// Any thread.

#include <string_view>

namespace sentrova::dbsvc {

inline constexpr std::string_view kDatabaseLogSource = "Database";

// One line under kDatabaseLogSource, when the log is active: every line of
// every request, whoever sends it. What a flood of requests can make the
// log write is bounded by bytes where the lines are written ([LOG]
// MaxMBPerDay and MinFreeMB, bridge/shared/PlatewiseLog.h).
void DatabaseLog(std::string_view message);

// Where DatabaseLog sends its lines instead of the log, in a process that
// keeps no log of its own: a database worker hands them to the main process,
// whose DatabaseLog writes them (DatabaseWorker.h). Set once, before any
// thread of the worker logs; null (the default) writes to the log.
using TDatabaseLogSink = void (*)(std::string_view message);
void SetDatabaseLogSink(TDatabaseLogSink sink);

}  // namespace sentrova::dbsvc
