#include "database_service/StatementWatchdog.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "database_service/DatabaseCommunicationTypes.h"
#include "database_service/Odbc.h"

namespace sentrova::dbsvc {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

TStatementWatchdog::TStatementWatchdog(std::chrono::milliseconds timeout, std::chrono::milliseconds recancelInterval)
    : FTimeout(timeout), RecancelInterval(recancelInterval), Thread("Database watchdog", [this] { Execute(); }) {}

TStatementWatchdog::~TStatementWatchdog() {
  {
    platform::TMutexLock guard(Lock);
    Terminated = true;
  }
  Changed.notify_all();
  Thread.WaitFor();
}

void TStatementWatchdog::BeginStop() {
  {
    platform::TMutexLock guard(Lock);
    FStopping = true;
  }
  Changed.notify_all();
}

void TStatementWatchdog::EndStop() {
  platform::TMutexLock guard(Lock);
  FStopping = false;
}

bool TStatementWatchdog::Stopping() const {
  platform::TMutexLock guard(Lock);
  return FStopping;
}

std::size_t TStatementWatchdog::WatchedCount() const {
  platform::TMutexLock guard(Lock);
  return Entries.size();
}

std::string TStatementWatchdog::StopMessage(TStatementStop reason) const {
  if (reason == TStatementStop::ServiceStop) return "The statement was stopped: the service is stopping";
  return "The statement was stopped: it ran longer than " + std::to_string(FTimeout.count()) + " ms";
}

std::chrono::steady_clock::time_point TStatementWatchdog::CollectDue(
    std::vector<std::pair<std::uint64_t, OdbcStatement*>>& due) {
  const auto now = Clock::now();
  auto next = Clock::time_point::max();
  for (auto& [id, entry] : Entries) {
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
    // A stopped statement that is not inside a long call is left alone: its
    // owner sees the stop when it comes back to Run.
    if (!entry.Open || entry.Cancelling) continue;
    if (entry.NextCancel <= now) {
      entry.Cancelling = true;
      entry.NextCancel = now + RecancelInterval;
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
      {
        platform::TUniqueLock guard(Lock);
        while (true) {
          if (Terminated) return;
          const auto next = CollectDue(due);
          if (!due.empty()) break;
          // A new statement with an earlier deadline, a stop or the end wake
          // the thread early; otherwise it sleeps until the nearest deadline
          // or re-cancel.
          WakeAt = next;
          if (next == Clock::time_point::max()) {
            Changed.wait(guard.Native());
          } else {
            Changed.wait_until(guard.Native(), next);
          }
          WakeAt = Clock::now();
        }
      }
      // Outside the lock: SQLCancel may itself talk to the server (the
      // PostgreSQL driver sends its cancel request over a connection of its
      // own). The owners wait for Cancelling to clear before they go on, so
      // each statement is alive for its call.
      for (const auto& [id, statement] : due) statement->Cancel();
      {
        platform::TMutexLock guard(Lock);
        for (const auto& [id, statement] : due) {
          if (auto found = Entries.find(id); found != Entries.end()) found->second.Cancelling = false;
        }
      }
      Changed.notify_all();
    }
  } catch (const std::exception& e) {
    DatabaseLog(std::string("Database watchdog ended: ") + e.what());
  } catch (...) {
    DatabaseLog("Database watchdog ended");
  }
}

// ---------------------------------------------------------------------------

TStatementWatchdog::TWatch::TWatch(TStatementWatchdog& watchdog, OdbcStatement& statement) : Watchdog(watchdog) {
  platform::TMutexLock guard(Watchdog.Lock);
  Id = Watchdog.NextId++;
  TEntry entry;
  entry.Statement = &statement;
  entry.Deadline = Clock::now() + Watchdog.FTimeout;
  // Watched while the service stops: stopped before it starts.
  if (Watchdog.FStopping) entry.Stop = TStatementStop::ServiceStop;
  Watchdog.Entries.emplace(Id, entry);
  // Every statement gets the same time, so this deadline is the latest: the
  // thread needs waking only when it sleeps without one (nothing was watched).
  if (entry.Deadline < Watchdog.WakeAt) Watchdog.Changed.notify_all();
}

TStatementWatchdog::TWatch::~TWatch() {
  platform::TUniqueLock guard(Watchdog.Lock);
  const auto found = Watchdog.Entries.find(Id);
  if (found == Watchdog.Entries.end()) return;
  Watchdog.Changed.wait(guard.Native(), [&]() REQUIRES(Watchdog.Lock) { return !found->second.Cancelling; });
  Watchdog.Entries.erase(found);
}

TStatementStop TStatementWatchdog::TWatch::Stopped() const {
  platform::TMutexLock guard(Watchdog.Lock);
  const auto found = Watchdog.Entries.find(Id);
  return found == Watchdog.Entries.end() ? TStatementStop::None : found->second.Stop;
}

void TStatementWatchdog::TWatch::Open() {
  TStatementStop stop = TStatementStop::None;
  {
    platform::TMutexLock guard(Watchdog.Lock);
    auto& entry = Watchdog.Entries.at(Id);
    if (Watchdog.FStopping && entry.Stop == TStatementStop::None) entry.Stop = TStatementStop::ServiceStop;
    stop = entry.Stop;
    if (stop == TStatementStop::None) entry.Open = true;
  }
  if (stop != TStatementStop::None) throw EStatementStopped(stop, Watchdog.StopMessage(stop));
}

void TStatementWatchdog::TWatch::Close() {
  TStatementStop stop = TStatementStop::None;
  {
    platform::TUniqueLock guard(Watchdog.Lock);
    auto& entry = Watchdog.Entries.at(Id);
    // A cancel under way must end before the owner touches the statement again.
    Watchdog.Changed.wait(guard.Native(), [&]() REQUIRES(Watchdog.Lock) { return !entry.Cancelling; });
    entry.Open = false;
    stop = entry.Stop;
  }
  if (stop != TStatementStop::None) throw EStatementStopped(stop, Watchdog.StopMessage(stop));
}

}  // namespace sentrova::dbsvc
