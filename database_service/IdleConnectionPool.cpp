#include "database_service/IdleConnectionPool.h"

#include <exception>
#include <string>

#include "database_service/DatabaseLog.h"
#include "database_service/Odbc.h"

namespace sentrova::dbsvc {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

TIdleConnectionPool::TIdleConnectionPool(std::chrono::milliseconds idleTimeout, std::size_t maxIdle)
    : IdleTimeout(idleTimeout), MaxIdle(maxIdle), Thread("Database pool", [this] { Execute(); }) {}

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
    const bool wasEmpty = Idle.empty();
    parked.front() = {owner, std::move(connection), Clock::now()};
    Idle.splice(Idle.end(), parked);
    // Only a first connection gives the thread a deadline it does not know.
    if (wasEmpty) Changed.notify_all();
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

void TIdleConnectionPool::Close() {
  std::list<TIdle> closing;
  {
    platform::TMutexLock guard(Lock);
    Closed = true;
    closing.swap(Idle);
  }
  Changed.notify_all();
  Thread.WaitFor();  // not on the pool's own thread
  closing.clear();  // disconnects here, with no lock held
}

void TIdleConnectionPool::Execute() {
  while (true) {
    std::list<TIdle> expired;
    {
      platform::TUniqueLock guard(Lock);
      while (true) {
        if (Closed) return;
        if (Idle.empty()) {
          Changed.wait(guard.Native());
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
