#include "database_service/IdleConnectionPool.h"

#include <algorithm>
#include <exception>
#include <string>

#include "database_service/DatabaseLog.h"
#include "database_service/Odbc.h"

namespace sentrova::dbsvc {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

TIdleConnectionPool::TIdleConnectionPool(std::chrono::milliseconds idleTimeout, std::size_t maxIdle,
                                         std::size_t resetThreads)
    : IdleTimeout(idleTimeout), MaxIdle(maxIdle), Thread("Database pool", [this] { Execute(); }) {
  for (std::size_t i = 0; i < std::max<std::size_t>(resetThreads, 1); ++i) {
    ResetThreads.push_back(std::make_unique<core::TProcThread>("Database reset", [this] { ExecuteResets(); }));
  }
}

TIdleConnectionPool::~TIdleConnectionPool() { Close(); }

TOdbcConnections TIdleConnectionPool::Put(std::uint64_t owner, std::unique_ptr<OdbcConnection>&& connection,
                                          std::size_t maxPerOwner) {
  // Parked from a lease's end: nothing under the lock allocates (at most one
  // connection makes room, as the pool never holds more than MaxIdle).
  TOdbcConnections closing;
  closing.reserve(1);
  std::list<TIdle> parked(1);
  {
    platform::TMutexLock guard(Lock);
    std::size_t owned = 0;
    for (const auto& idle : Idle) owned += idle.Owner == owner ? 1 : 0;
    if (Closed || MaxIdle == 0 || owned >= maxPerOwner) {
      closing.push_back(std::move(connection));
      return closing;
    }
    if (Idle.size() >= MaxIdle) {
      closing.push_back(std::move(Idle.front().Connection));
      Idle.pop_front();
    }
    parked.front() = {owner, std::move(connection), Clock::now()};
    Idle.splice(Idle.end(), parked);
    // The thread is not woken: it wakes by itself no later than this
    // connection's time is up (Execute), but without a time-out.
    if (IdleTimeout.count() <= 0) Changed.notify_all();
  }
  return closing;
}

std::unique_ptr<OdbcConnection> TIdleConnectionPool::Take(std::uint64_t owner) {
  platform::TMutexLock guard(Lock);
  for (auto idle = Idle.rbegin(); idle != Idle.rend(); ++idle) {
    if (idle->Owner != owner) continue;
    auto connection = std::move(idle->Connection);
    Idle.erase(std::next(idle).base());
    return connection;
  }
  return nullptr;
}

TOdbcConnections TIdleConnectionPool::Drop(std::uint64_t owner) {
  TOdbcConnections closing;
  platform::TMutexLock guard(Lock);
  for (auto idle = Idle.begin(); idle != Idle.end();) {
    if (idle->Owner == owner) {
      closing.push_back(std::move(idle->Connection));
      idle = Idle.erase(idle);
    } else {
      ++idle;
    }
  }
  return closing;
}

std::size_t TIdleConnectionPool::Count() const {
  platform::TMutexLock guard(Lock);
  return Idle.size();
}

std::size_t TIdleConnectionPool::Count(std::uint64_t owner) const {
  platform::TMutexLock guard(Lock);
  std::size_t owned = 0;
  for (const auto& idle : Idle) owned += idle.Owner == owner ? 1 : 0;
  return owned;
}

void TIdleConnectionPool::QueueReset(TResetJobs& job) noexcept {
  {
    platform::TMutexLock guard(Lock);
    if (!Closed) {
      Resets.splice(Resets.end(), job);
      ResetQueued.notify_one();
      return;
    }
  }
  for (auto& closing : job) closing.Owner->EndRelease(std::move(closing.Connection), false);
  job.clear();
}

std::size_t TIdleConnectionPool::QueuedResets() const {
  platform::TMutexLock guard(Lock);
  return Resets.size();
}

void TIdleConnectionPool::Close() {
  std::list<TIdle> closing;
  TResetJobs resets;
  {
    platform::TMutexLock guard(Lock);
    Closed = true;
    closing.swap(Idle);
  }
  Changed.notify_all();
  ResetQueued.notify_all();
  Thread.WaitFor();  // not on the pool's own threads
  for (const auto& thread : ResetThreads) thread->WaitFor();
  {
    platform::TMutexLock guard(Lock);
    resets.swap(Resets);
  }
  // Disconnects here, with no lock held.
  closing.clear();
  for (auto& job : resets) job.Owner->EndRelease(std::move(job.Connection), false);
}

void TIdleConnectionPool::ExecuteResets() {
  while (true) {
    TResetJobs job;
    {
      platform::TUniqueLock guard(Lock);
      ResetQueued.wait(guard.Native(), [&]() REQUIRES(Lock) { return Closed || !Resets.empty(); });
      if (Closed) return;  // Close ends what is still queued
      job.splice(job.end(), Resets, Resets.begin());
    }
    // The owner resets and parks it (taking this pool's lock in Put); its
    // last reference may go with the job, outside the lock too.
    job.front().Owner->EndRelease(std::move(job.front().Connection), true);
  }
}

void TIdleConnectionPool::Execute() {
  while (true) {
    std::list<TIdle> expired;
    {
      platform::TUniqueLock guard(Lock);
      while (true) {
        if (Closed) return;
        // With none waiting it sleeps one IdleTimeout, which ends before
        // that of any connection parked meanwhile: a connection parked after
        // each request wakes nobody.
        if (Idle.empty()) {
          if (IdleTimeout.count() > 0) {
            Changed.wait_for(guard.Native(), IdleTimeout);
          } else {
            Changed.wait(guard.Native());
          }
          continue;
        }
        const auto due = Idle.front().Since + IdleTimeout;
        if (Clock::now() >= due) break;
        Changed.wait_until(guard.Native(), due);
      }
      const auto now = Clock::now();
      while (!Idle.empty() && now - Idle.front().Since >= IdleTimeout) {
        expired.splice(expired.end(), Idle, Idle.begin());
      }
    }
    try {
      expired.clear();  // disconnects outside the lock
    } catch (const std::exception& e) {
      DatabaseLog(std::string("Closing an idle connection failed: ") + e.what());
    } catch (...) {
      DatabaseLog("Closing an idle connection failed");
    }
  }
}

}  // namespace sentrova::dbsvc
