#include "database_service/DatabaseLog.h"

#include "bridge/shared/PlatewiseLog.h"

namespace sentrova::dbsvc {

namespace {
// Whether the calling thread serves a request of a client without credentials.
thread_local bool unknownSender = false;
TDatabaseLogSink logSink = nullptr;
}  // namespace

void SetDatabaseLogSink(TDatabaseLogSink sink) { logSink = sink; }

void DatabaseLog(std::string_view message, platform::LogSite site) {
  if (logSink != nullptr) {
    logSink(message, site);
    return;
  }
  if (unknownSender) {
    bridge::TPlatewiseLog::LogThrottled(kDatabaseLogSource, message, site);
  } else {
    bridge::TPlatewiseLog::Log(kDatabaseLogSource, message);
  }
}

TUnknownSenderLines::TUnknownSenderLines() : Outer(unknownSender) { unknownSender = true; }

TUnknownSenderLines::~TUnknownSenderLines() { unknownSender = Outer; }

}  // namespace sentrova::dbsvc
