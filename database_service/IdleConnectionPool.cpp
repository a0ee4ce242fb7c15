#include "database_service/IdleConnectionPool.h"

#include <exception>
#include <string>

#include "database_service/DatabaseLog.h"
#include "database_service/Odbc.h"
#include "platform/ThreadName.h"

namespace sentrova::dbsvc {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

TIdleConnectionPool::TIdleConnectionPool(std::chrono::milliseconds idleTimeout, std::size_t maxIdle)
    : FIdleTimeout(idleTimeout), FMaxIdle(maxIdle), FThread([this] { Execute(); }) {}

TIdleConnectionPool::~TIdleConnectionPool() { Close(); }

TOdbcConnections TIdleConnectionPool::Put(std::uint64_t owner, std::unique_ptr<OdbcConnection> connection,
                                          std::size_t maxPerOwner) {
  TOdbcConnections closing;
  {
    platform::TMutexLock guard(FLock);
    std::size_t owned = 0;
    for (const auto& idle : FIdle) owned += idle.Owner == owner ? 1 : 0;
    if (FClosed || FMaxIdle == 0 || owned >= maxPerOwner) {
      closing.push_back(std::move(connection));
      return closing;
    }
    while (FIdle.size() >= FMaxIdle) {
      closing.push_back(std::move(FIdle.front().Connection));
      FIdle.pop_front();
    }
    const bool wasEmpty = FIdle.empty();
    FIdle.push_back({owner, std::move(connection), Clock::now()});
    // Only a first connection gives the thread a deadline it does not know.
    if (wasEmpty) FChanged.notify_all();
  }
  return closing;
}

std::unique_ptr<OdbcConnection> TIdleConnectionPool::Take(std::uint64_t owner) {
  platform::TMutexLock guard(FLock);
  for (auto idle = FIdle.rbegin(); idle != FIdle.rend(); ++idle) {
    if (idle->Owner != owner) continue;
    auto connection = std::move(idle->Connection);
    FIdle.erase(std::next(idle).base());
    return connection;
  }
  return nullptr;
}

TOdbcConnections TIdleConnectionPool::Drop(std::uint64_t owner) {
  TOdbcConnections closing;
  platform::TMutexLock guard(FLock);
  for (auto idle = FIdle.begin(); idle != FIdle.end();) {
    if (idle->Owner == owner) {
      closing.push_back(std::move(idle->Connection));
      idle = FIdle.erase(idle);
    } else {
      ++idle;
    }
  }
  return closing;
}

std::size_t TIdleConnectionPool::Count() const {
  platform::TMutexLock guard(FLock);
  return FIdle.size();
}

std::size_t TIdleConnectionPool::Count(std::uint64_t owner) const {
  platform::TMutexLock guard(FLock);
  std::size_t owned = 0;
  for (const auto& idle : FIdle) owned += idle.Owner == owner ? 1 : 0;
  return owned;
}

void TIdleConnectionPool::Close() {
  std::list<TIdle> closing;
  {
    platform::TMutexLock guard(FLock);
    FClosed = true;
    closing.swap(FIdle);
  }
  FChanged.notify_all();
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
  closing.clear();  // disconnects here, with no lock held
}

void TIdleConnectionPool::Execute() {
  platform::SetCurrentThreadName("Database pool");
  while (true) {
    std::list<TIdle> expired;
    {
      platform::TUniqueLock guard(FLock);
      while (true) {
        if (FClosed) return;
        if (FIdle.empty()) {
          FChanged.wait(guard.Native());
          continue;
        }
        const auto due = FIdle.front().Since + FIdleTimeout;
        if (Clock::now() >= due) break;
        FChanged.wait_until(guard.Native(), due);
      }
      const auto now = Clock::now();
      while (!FIdle.empty() && now - FIdle.front().Since >= FIdleTimeout) {
        expired.splice(expired.end(), FIdle, FIdle.begin());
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
