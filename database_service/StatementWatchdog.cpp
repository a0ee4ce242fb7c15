#include "database_service/StatementWatchdog.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "database_service/DatabaseLog.h"
#include "database_service/Odbc.h"

namespace sentrova::dbsvc {

namespace {
using Clock = std::chrono::steady_clock;

// The request whose statements the calling thread runs now, if any.
thread_local const TStatementWatchdog::TRequestStatements* tRequestStatements = nullptr;
}  // namespace

TStatementWatchdog::TStatementWatchdog(std::chrono::milliseconds timeout, std::chrono::milliseconds recancelInterval)
    : FTimeout(timeout.count()), FRecancelInterval(recancelInterval), FThread("Database watchdog", [this] { Execute(); }) {}

TStatementWatchdog::~TStatementWatchdog() {
  {
    platform::TMutexLock guard(FLock);
    FTerminated = true;
  }
  FChanged.notify_all();
  FThread.WaitFor();
}

void TStatementWatchdog::BeginStop() {
  std::vector<std::stop_source> stops;
  {
    platform::TMutexLock guard(FLock);
    FStopping = true;
    stops.reserve(FRequests.size() + 1);
    for (const auto* request : FRequests) stops.push_back(request->FStop);
    stops.push_back(FServiceStop);
  }
  FChanged.notify_all();
  // Outside the lock: the stops' callbacks wake what waits on them.
  for (auto& stop : stops) stop.request_stop();
}

void TStatementWatchdog::EndStop() {
  platform::TMutexLock guard(FLock);
  FStopping = false;
  FServiceStop = std::stop_source();
}

std::stop_token TStatementWatchdog::StopToken() const {
  if (const auto* request = tRequestStatements; request != nullptr && &request->FWatchdog == this) {
    return request->StopToken();
  }
  platform::TMutexLock guard(FLock);
  return FServiceStop.get_token();
}

bool TStatementWatchdog::Stopping() const {
  platform::TMutexLock guard(FLock);
  return FStopping;
}

std::size_t TStatementWatchdog::WatchedCount() const {
  platform::TMutexLock guard(FLock);
  return FEntries.size();
}

void TStatementWatchdog::SetTimeout(std::chrono::milliseconds timeout) { FTimeout = timeout.count(); }

void TStatementWatchdog::SetOverdueAction(std::chrono::milliseconds grace, std::function<void()> action) {
  platform::TMutexLock guard(FLock);
  FOverdueGrace = grace;
  FOverdueAction = std::move(action);
}

std::string TStatementWatchdog::StopMessage(TStatementStop reason, std::chrono::milliseconds timeout) {
  if (reason == TStatementStop::ServiceStop) return "The statement was stopped: the service is stopping";
  if (reason == TStatementStop::ClientGone) return "The statement was stopped: its client has gone";
  return "The statement was stopped: it ran longer than " + std::to_string(timeout.count()) + " ms";
}

std::chrono::steady_clock::time_point TStatementWatchdog::CollectDue(
    std::vector<std::pair<std::uint64_t, OdbcStatement*>>& due, bool& overdue) {
  const auto now = Clock::now();
  auto next = Clock::time_point::max();
  for (auto& [id, entry] : FEntries) {
    if (entry.Stop == TStatementStop::None) {
      if (FStopping) {
        entry.Stop = TStatementStop::ServiceStop;
      } else if (entry.Deadline <= now) {
        entry.Stop = TStatementStop::Deadline;
      } else {
        next = std::min(next, entry.Deadline);
        continue;
      }
      entry.NextCancel = now;
    }
    if (entry.StoppedAt == Clock::time_point{}) entry.StoppedAt = now;
    // A stopped statement that is not inside a long call is left alone: its
    // owner sees the stop when it comes back to Run.
    if (!entry.Open) continue;
    if (FOverdueAction) {
      if (now - entry.StoppedAt >= FOverdueGrace) overdue = true;
      next = std::min(next, entry.StoppedAt + FOverdueGrace);
    }
    if (entry.Cancelling) continue;
    if (entry.NextCancel <= now) {
      entry.Cancelling = true;
      entry.NextCancel = now + FRecancelInterval;
      due.emplace_back(id, entry.Statement);
    }
    next = std::min(next, entry.NextCancel);
  }
  return next;
}

void TStatementWatchdog::Execute() {
  try {
    std::vector<std::pair<std::uint64_t, OdbcStatement*>> due;
    while (true) {
      due.clear();
      bool overdue = false;
      std::function<void()> overdueAction;
      {
        platform::TUniqueLock guard(FLock);
        while (true) {
          if (FTerminated) return;
          const auto next = CollectDue(due, overdue);
          if (overdue) {
            overdueAction = std::exchange(FOverdueAction, nullptr);
            break;
          }
          if (!due.empty()) break;
          // A new statement with an earlier deadline, a stop or the end wake
          // the thread early; otherwise it sleeps until the nearest deadline
          // or re-cancel.
          FWakeAt = next;
          if (next == Clock::time_point::max()) {
            FChanged.wait(guard.Native());
          } else {
            FChanged.wait_until(guard.Native(), next);
          }
          FWakeAt = Clock::now();
        }
      }
      if (overdueAction) overdueAction();
      // Outside the lock: SQLCancel may itself talk to the server (the
      // PostgreSQL driver sends its cancel request over a connection of its
      // own). The owners wait for Cancelling to clear before they go on, so
      // each statement is alive for its call.
      for (const auto& [id, statement] : due) statement->Cancel();
      {
        platform::TMutexLock guard(FLock);
        for (const auto& [id, statement] : due) {
          if (auto found = FEntries.find(id); found != FEntries.end()) found->second.Cancelling = false;
        }
      }
      FChanged.notify_all();
    }
  } catch (const std::exception& e) {
    DatabaseLog(std::string("Database watchdog ended: ") + e.what());
  } catch (...) {
    DatabaseLog("Database watchdog ended");
  }
}

// ---------------------------------------------------------------------------

TStatementWatchdog::TRequestStatements::TRequestStatements(TStatementWatchdog& watchdog)
    : FWatchdog(watchdog), FId(watchdog.FNextRequestId.fetch_add(1, std::memory_order_relaxed)) {
  bool stopping = false;
  {
    platform::TMutexLock guard(FWatchdog.FLock);
    FWatchdog.FRequests.insert(this);
    stopping = FWatchdog.FStopping;
  }
  if (stopping) FStop.request_stop();
  tRequestStatements = this;
}

TStatementWatchdog::TRequestStatements::~TRequestStatements() {
  tRequestStatements = nullptr;
  platform::TMutexLock guard(FWatchdog.FLock);
  FWatchdog.FRequests.erase(this);
}

void TStatementWatchdog::TRequestStatements::ClientGone() {
  bool stopped = false;
  {
    platform::TMutexLock guard(FWatchdog.FLock);
    FGone = true;
    const auto now = Clock::now();
    for (auto& [id, entry] : FWatchdog.FEntries) {
      if (entry.Request != FId || entry.Stop != TStatementStop::None) continue;
      entry.Stop = TStatementStop::ClientGone;
      entry.NextCancel = now;
      stopped = true;
    }
  }
  if (stopped) FWatchdog.FChanged.notify_all();
  // What the request waits for besides its statements ends too.
  FStop.request_stop();
}

// ---------------------------------------------------------------------------

TStatementWatchdog::TWatch::TWatch(TStatementWatchdog& watchdog, OdbcStatement& statement) : FWatchdog(watchdog) {
  const TRequestStatements* request = tRequestStatements;
  if (request != nullptr && &request->FWatchdog != &FWatchdog) request = nullptr;
  // Before the statement can run: a worker that ends while it runs leaves
  // its session noted.
  if (request != nullptr && request->FSessionSink) request->FSessionSink(statement.Connection().SessionId());
  platform::TMutexLock guard(FWatchdog.FLock);
  FId = FWatchdog.FNextId++;
  TEntry entry;
  entry.Statement = &statement;
  if (request != nullptr) {
    entry.Request = request->FId;
    // Its client went before the statement was made: it never starts.
    if (request->FGone) entry.Stop = TStatementStop::ClientGone;
  }
  entry.Timeout = FWatchdog.Timeout();
  // No time-out: only a stop ends the statement.
  entry.Deadline = entry.Timeout.count() > 0 ? Clock::now() + entry.Timeout : Clock::time_point::max();
  // Watched while the service stops: stopped before it starts.
  if (FWatchdog.FStopping) entry.Stop = TStatementStop::ServiceStop;
  FWatchdog.FEntries.emplace(FId, entry);
  // The thread needs waking only when this deadline comes before the time it
  // sleeps until (it sleeps without one while nothing with a deadline is
  // watched).
  if (entry.Deadline < FWatchdog.FWakeAt) FWatchdog.FChanged.notify_all();
}

TStatementWatchdog::TWatch::~TWatch() {
  platform::TUniqueLock guard(FWatchdog.FLock);
  const auto found = FWatchdog.FEntries.find(FId);
  if (found == FWatchdog.FEntries.end()) return;
  FWatchdog.FChanged.wait(guard.Native(), [&]() REQUIRES(FWatchdog.FLock) { return !found->second.Cancelling; });
  FWatchdog.FEntries.erase(found);
}

TStatementStop TStatementWatchdog::TWatch::Stopped() const {
  platform::TMutexLock guard(FWatchdog.FLock);
  const auto found = FWatchdog.FEntries.find(FId);
  return found == FWatchdog.FEntries.end() ? TStatementStop::None : found->second.Stop;
}

void TStatementWatchdog::TWatch::Open() {
  TStatementStop stop = TStatementStop::None;
  std::chrono::milliseconds timeout{0};
  {
    platform::TMutexLock guard(FWatchdog.FLock);
    auto& entry = FWatchdog.FEntries.at(FId);
    if (FWatchdog.FStopping && entry.Stop == TStatementStop::None) entry.Stop = TStatementStop::ServiceStop;
    stop = entry.Stop;
    timeout = entry.Timeout;
    if (stop == TStatementStop::None) entry.Open = true;
  }
  if (stop != TStatementStop::None) throw EStatementStopped(stop, StopMessage(stop, timeout));
}

void TStatementWatchdog::TWatch::Close() {
  TStatementStop stop = TStatementStop::None;
  std::chrono::milliseconds timeout{0};
  {
    platform::TUniqueLock guard(FWatchdog.FLock);
    auto& entry = FWatchdog.FEntries.at(FId);
    // A cancel under way must end before the owner touches the statement again.
    FWatchdog.FChanged.wait(guard.Native(), [&]() REQUIRES(FWatchdog.FLock) { return !entry.Cancelling; });
    entry.Open = false;
    stop = entry.Stop;
    timeout = entry.Timeout;
  }
  if (stop != TStatementStop::None) throw EStatementStopped(stop, StopMessage(stop, timeout));
}

}  // namespace sentrova::dbsvc
