#pragma once
// The companion's own log source: what the database service writes about
// itself goes to the "Database" file of the daily log (bridge/shared/PlatewiseLog.h).
// Any thread.

#include <string_view>

#include "platform/LogSite.h"

namespace sentrova::dbsvc {

inline constexpr std::string_view kDatabaseLogSource = "Database";

// One line under kDatabaseLogSource, when the log is active. While the
// calling thread serves a request of a client without credentials (a
// TUnknownSenderLines is open on it), the line is written at most once a
// minute for each place in the code that logs it, with the count of the
// lines it stands for (TPlatewiseLog::LogThrottled): such a client sends as
// many requests as it likes, and each would add its lines.
void DatabaseLog(std::string_view message, platform::LogSite site = platform::LogSite::Here());

// Where DatabaseLog sends its lines instead of the log, in a process that
// keeps no log of its own: a database worker hands them to the main process,
// whose DatabaseLog writes them (DatabaseWorker.h). Set once, before any
// thread of the worker logs; null (the default) writes to the log.
using TDatabaseLogSink = void (*)(std::string_view message, platform::LogSite site);
void SetDatabaseLogSink(TDatabaseLogSink sink);

// Open on the thread that serves a request from a client that showed no
// certificate (the service asks for none unless [Connection] ClientCaFile is
// set), for as long as it serves it: DatabaseLog throttles its lines. The
// service's own lines (start, stop, warnings, the idle connections' and the
// watchdog's) are written on other roads and stay whole.
class TUnknownSenderLines {
public:
  TUnknownSenderLines();
  ~TUnknownSenderLines();
  TUnknownSenderLines(const TUnknownSenderLines&) = delete;
  TUnknownSenderLines& operator=(const TUnknownSenderLines&) = delete;

private:
  bool Outer;  // the scope that was open on the thread before this one
};

}  // namespace sentrova::dbsvc
