#pragma once
// What one client session's calls hold of PlatewiseDatabase at once.
//
// The companion shares its handler threads by client address, and every call
// of the bridge comes from the bridge's one address: one session whose event
// names a hundred database services would hold all the companion gives the
// bridge, and another session's connection test would wait behind its
// statements. So each session's calls (an event's database deliveries and
// its connection tests together) take turns: at most [Requests]
// DatabaseCallsPerSession of them talk to the companion at once, and the
// others wait, in the order they came, without a thread each, until one of
// the session's calls ends and hands its turn on. A call that waits longer
// than its own limit gets no turn: it is told so when a turn of its session
// next comes free or another of its calls asks, whichever is first, and
// fails.
//
// Threads: any. A turn comes to a waiting call on the thread that let the
// previous one go (the end of another call's transfer), outside the lock;
// turns that come while that thread hands one on wait for it to return, so
// that no chain of calls nests. The process's one set is made on first use.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/ThreadSafety.h"

namespace sentrova::bridge {

class TDatabaseCallTurns {
public:
  // A call's turn: while some copy is held it counts against its session's
  // bound; the last copy let go hands it to the session's next waiting call.
  using TTurn = std::shared_ptr<const void>;
  // Called once with the turn when it comes, or with null when the call's
  // wait ran out first. Must not block.
  using TGranted = std::function<void(TTurn turn)>;
  using TTicket = std::uint64_t;
  using Clock = std::chrono::steady_clock;

  TDatabaseCallTurns() = default;
  TDatabaseCallTurns(const TDatabaseCallTurns&) = delete;
  TDatabaseCallTurns& operator=(const TDatabaseCallTurns&) = delete;

  // The process's set, made on first use.
  static TDatabaseCallTurns& Instance();

  // A turn of session's at once when fewer than bound of its calls hold one
  // and none waits; otherwise granted is queued behind the session's calls
  // that wait (ticket names it, for Withdraw), to wait until waitUntil, and
  // null is answered.
  TTurn Take(const std::string& session, std::size_t bound, Clock::time_point waitUntil, TGranted granted,
             TTicket& ticket);

  // Takes a waiting call out (it was cancelled, or its caller stopped
  // waiting): true when it was waiting, and granted then never runs.
  bool Withdraw(const std::string& session, TTicket ticket);

  // Turns held, and calls waiting, of session now.
  std::size_t Held(const std::string& session);
  std::size_t Waiting(const std::string& session);

private:
  struct TWaiter {
    TTicket Ticket = 0;
    Clock::time_point Until;
    TGranted Granted;
  };
  struct TSession {
    std::size_t Held = 0;
    std::size_t Bound = 1;  // as the last call that asked gave it
    std::deque<TWaiter> Queue;
  };
  struct THold;

  TTurn MakeTurn(const std::string& session);
  // The turn of a call of session has been let go.
  void Release(const std::string& session);
  // Takes the waiters at the front of session's queue whose wait has run
  // out into expired.
  static void TakeExpired(TSession& session, Clock::time_point now, std::deque<TGranted>& expired);
  // Calls each of granted with its turn (null: expired), in order, outside
  // the lock, one chain at a time on this thread.
  static void Hand(std::deque<std::pair<TGranted, TTurn>> granted);

  platform::TMutex Lock;
  std::unordered_map<std::string, TSession> Sessions GUARDED_BY(Lock);
  TTicket NextTicket GUARDED_BY(Lock) = 1;
};

}  // namespace sentrova::bridge
