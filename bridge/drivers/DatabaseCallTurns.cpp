#include "bridge/drivers/DatabaseCallTurns.h"

#include <algorithm>
#include <utility>

#include "core/LazyInitialization.h"

namespace sentrova::bridge {

namespace {

// The turns this thread hands on now, when it is handing them already: a
// call that gets its turn may end at once (a refused connection) and hand
// it on again, which then waits here instead of nesting.
thread_local std::deque<std::pair<TDatabaseCallTurns::TGranted, TDatabaseCallTurns::TTurn>>* tHanding = nullptr;

}  // namespace

// What a turn holds; its end is the turn's release.
struct TDatabaseCallTurns::THold {
  THold(TDatabaseCallTurns& owner, std::string session) : Owner(owner), Session(std::move(session)) {}
  ~THold() { Owner.Release(Session); }
  THold(const THold&) = delete;
  THold& operator=(const THold&) = delete;

  TDatabaseCallTurns& Owner;
  const std::string Session;
};

TDatabaseCallTurns& TDatabaseCallTurns::Instance() { return *core::TSingletonLazyFactory<TDatabaseCallTurns>::Singleton(); }

TDatabaseCallTurns::TTurn TDatabaseCallTurns::MakeTurn(const std::string& session) {
  return std::make_shared<const THold>(*this, session);
}

void TDatabaseCallTurns::TakeExpired(TSession& session, Clock::time_point now, std::deque<TGranted>& expired) {
  while (!session.Queue.empty() && session.Queue.front().Until <= now) {
    expired.push_back(std::move(session.Queue.front().Granted));
    session.Queue.pop_front();
  }
}

TDatabaseCallTurns::TTurn TDatabaseCallTurns::Take(const std::string& session, std::size_t bound,
                                                   Clock::time_point waitUntil, TGranted granted, TTicket& ticket) {
  std::deque<TGranted> expired;
  bool now = false;
  {
    platform::TMutexLock guard(Lock);
    TSession& entry = Sessions[session];
    entry.Bound = std::max<std::size_t>(1, bound);
    TakeExpired(entry, Clock::now(), expired);
    if (entry.Queue.empty() && entry.Held < entry.Bound) {
      ++entry.Held;
      now = true;
    } else {
      ticket = NextTicket++;
      entry.Queue.push_back({ticket, waitUntil, std::move(granted)});
    }
  }
  if (!expired.empty()) {
    std::deque<std::pair<TGranted, TTurn>> told;
    for (auto& waiter : expired) told.emplace_back(std::move(waiter), nullptr);
    Hand(std::move(told));
  }
  // Made outside the lock: should it fail, the count taken is given back by
  // nobody, so it must not fail halfway.
  if (!now) return nullptr;
  try {
    return MakeTurn(session);
  } catch (...) {
    Release(session);
    throw;
  }
}

bool TDatabaseCallTurns::Withdraw(const std::string& session, TTicket ticket) {
  TGranted dropped;
  {
    platform::TMutexLock guard(Lock);
    const auto found = Sessions.find(session);
    if (found == Sessions.end()) return false;
    auto& queue = found->second.Queue;
    const auto at = std::find_if(queue.begin(), queue.end(), [ticket](const TWaiter& waiter) {
      return waiter.Ticket == ticket;
    });
    if (at == queue.end()) return false;
    dropped = std::move(at->Granted);
    queue.erase(at);
    if (queue.empty() && found->second.Held == 0) Sessions.erase(found);
  }
  return true;  // dropped goes outside the lock
}

void TDatabaseCallTurns::Release(const std::string& session) {
  std::deque<std::pair<TGranted, TTurn>> told;
  bool passOn = false;
  {
    platform::TMutexLock guard(Lock);
    const auto found = Sessions.find(session);
    if (found == Sessions.end()) return;
    TSession& entry = found->second;
    --entry.Held;
    std::deque<TGranted> expired;
    TakeExpired(entry, Clock::now(), expired);
    for (auto& waiter : expired) told.emplace_back(std::move(waiter), nullptr);
    if (!entry.Queue.empty() && entry.Held < entry.Bound) {
      ++entry.Held;
      told.emplace_back(std::move(entry.Queue.front().Granted), nullptr);
      entry.Queue.pop_front();
      passOn = true;
    } else if (entry.Queue.empty() && entry.Held == 0) {
      Sessions.erase(found);
    }
  }
  if (passOn) {
    try {
      told.back().second = MakeTurn(session);
    } catch (...) {
      // No memory for the turn: the waiter is told its wait is over without
      // one, and the count it was given goes back.
      told.back().second = nullptr;
      Release(session);
    }
  }
  if (!told.empty()) Hand(std::move(told));
}

void TDatabaseCallTurns::Hand(std::deque<std::pair<TGranted, TTurn>> granted) {
  if (tHanding != nullptr) {
    for (auto& entry : granted) tHanding->push_back(std::move(entry));
    return;
  }
  tHanding = &granted;
  while (!granted.empty()) {
    auto [call, turn] = std::move(granted.front());
    granted.pop_front();
    try {
      call(std::move(turn));
    } catch (...) {
      // A call reports its own failures; the turns of the others go on.
    }
  }
  tHanding = nullptr;
}

std::size_t TDatabaseCallTurns::Held(const std::string& session) {
  platform::TMutexLock guard(Lock);
  const auto found = Sessions.find(session);
  return found == Sessions.end() ? 0 : found->second.Held;
}

std::size_t TDatabaseCallTurns::Waiting(const std::string& session) {
  platform::TMutexLock guard(Lock);
  const auto found = Sessions.find(session);
  return found == Sessions.end() ? 0 : found->second.Queue.size();
}

}  // namespace sentrova::bridge
