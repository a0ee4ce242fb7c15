#pragma once
// What the bridge's calls hold of one PlatewiseDatabase at once.
//
// The companion serves each client address a share of its handler threads
// and of its pooled database connections, and every call of the bridge comes
// from the bridge's one address: the bridge's calls together must stay
// within that share, or the companion refuses the ones beyond it, whoever
// made them, or keeps them waiting while their time-out runs; and they must
// be able to fill it, or the bridge is the narrow end. So the calls to one
// companion (the address its host reaches and its port,
// DatabaseCompanionKeys.h: an event's database deliveries and the
// connection tests together) take turns: at most [Requests]
// DatabaseConnections of them run at once (by default what the companion
// serves one address at once), and at most [Requests]
// DatabaseConnectionsPerName of them on one connection name (by default the
// connections the companion's pool of one name runs at once: beyond them a
// call would wait in the companion for a connection, its time-out running,
// while here it waits before its time-out starts), each on a connection of
// its own that is kept open for the next call, and the others wait, without
// a thread each, until one of the running calls ends and hands its turn on,
// at once, to a call that may take it.
//
// The turns are shared by who asks. One client address may use every turn
// but an eighth of each bound (none of a bound below 8), which it leaves for
// the addresses that come while it holds the rest, and one session all but
// an eighth of its address's part, which it leaves for its address's other
// sessions: a session's event of many slow services, or the events of as
// many sessions as a client cares to open, would otherwise hold every turn
// for as long as their statements run, and another session's look-up
// posted a moment later wait for them. Calls beyond a part wait here, their
// time-out not yet running, for their address's or session's own turns to
// end. While several wait, a turn that frees goes to the
// client address (an IPv4 address whole, an IPv6 one by its /64, as the
// server layer weighs a sender: platform::HttpPeerKey) that holds the fewest
// turns, and among its sessions to the one that holds the fewest, the one
// that waited longest between equals, of those with a call that may take it
// (its connection name and its session below their bounds); so a client
// with the account's credentials and many sessions takes no more turns than
// one with a single session, and a session's event of many services takes
// no more than its share while others wait. Of the chosen session's waiting
// calls the one goes first whose connection name holds the fewest turns,
// the oldest between equals: sessions that list the same services in the
// same order would otherwise all start on their first name together while
// the other names' calls wait here. An address that holds no turn while the
// bound is held by others takes one of a few spare turns beyond it (an
// eighth of the bound, at least one) at once, rather than wait for a
// statement of theirs to end, within the bound of its connection name. A
// call that has not had its turn by its own limit is told so then, and
// fails; a call taken out (its delivery or test cancelled) leaves at once.
//
// Threads: any. A turn comes to a waiting call on the thread that let the
// previous one go (the end of another call's transfer), outside the lock;
// turns that come while that thread hands one on wait for it to return, so
// that no chain of calls nests. A call whose limit passes is told on the
// set's own thread ("Database Turns", started with the first wait). The
// calls that waited for the lookup of their host go on, or are queued, on
// the lookup's thread ("DNS Lookup") once it has its answer. The
// process's one set is made on first use.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/HttpPeerKey.h"
#include "platform/ThreadSafety.h"

namespace sentrova::core {
class TProcThread;
}

namespace sentrova::bridge {

class TCompanionKeys;

class TDatabaseCallTurns {
public:
  // A call's turn: while some copy is held it counts against its companion's
  // bound; the last copy let go hands it to the next waiting call.
  using TTurn = std::shared_ptr<const void>;
  // Called once with the turn when it comes, or with null when the call's
  // wait ran out first. Must not block.
  using TGranted = std::function<void(TTurn turn)>;
  using TTicket = std::uint64_t;
  using Clock = std::chrono::steady_clock;

  // Who makes a call: the client's address and its session.
  struct TCaller {
    platform::HttpPeerKey Address{};
    std::string Session{};
  };

  // The turns of one companion: in all, and of one connection name (each
  // at least 1).
  struct TBounds {
    std::size_t Calls = 1;
    std::size_t PerName = 1;
  };

  TDatabaseCallTurns();
  // Ends the thread that tells calls their wait ran out; calls still waiting
  // are dropped untold.
  ~TDatabaseCallTurns();
  TDatabaseCallTurns(const TDatabaseCallTurns&) = delete;
  TDatabaseCallTurns& operator=(const TDatabaseCallTurns&) = delete;

  // The process's set, made on first use.
  static TDatabaseCallTurns& Instance();

  // A turn of companion's at once when the call may take one now (fewer than
  // the bound of its calls hold one, or a spare one for an address that
  // holds none; fewer than the bound of pool's; its session below its part
  // of both) and no call that waits may; otherwise granted is queued (ticket
  // names it, for Withdraw), to wait until waitUntil, and null is answered.
  // pool: the companion's pool the call draws on (its connection name, in
  // the form the companion compares names). The bounds are the ones the last
  // call gave.
  TTurn Take(const std::string& companion, const std::string& pool, TBounds bounds, const TCaller& caller,
             Clock::time_point waitUntil, TGranted granted, TTicket& ticket);

  // As Take, for a call to url, whose companion is keyed as the network
  // reads its address (DatabaseCompanionKeys.h): every spelling of one
  // address, every loopback address and the names that resolve to them
  // take the same turns. A call whose host name must be looked up first
  // waits for the answer as for a turn (until waitUntil, taken out by
  // Withdraw), without a thread, and then for its turn. A URL the client
  // refuses is its own companion (its call fails when it is sent).
  TTurn TakeAt(const std::string& url, const std::string& pool, TBounds bounds, const TCaller& caller,
               Clock::time_point waitUntil, TGranted granted, TTicket& ticket);
  // The key of url's companion, as TakeAt keys it, when it is known without
  // a lookup; for tests and the text of a failure.
  std::optional<std::string> CompanionOf(const std::string& url);

  // Takes a waiting call out (it was cancelled, or its caller stopped
  // waiting): true when it was waiting, and granted then never runs.
  bool Withdraw(TTicket ticket);

  // Turns held, and calls waiting, of companion now; for tests.
  std::size_t Held(const std::string& companion);
  std::size_t Waiting(const std::string& companion);

private:
  struct TWaiter {
    Clock::time_point Until;
    TGranted Granted;
  };
  // Stamp orders equals: the one that waited (or was last served) longest
  // ago goes first.
  using TPoolCounts = std::unordered_map<std::string, std::size_t>;  // turns held by pool, erased as they reach none
  struct TSession {
    std::size_t Held = 0;
    std::uint64_t Stamp = 0;
    std::size_t Waiting = 0;
    TPoolCounts PoolsHeld;
    // By pool, each in the order the calls came.
    std::map<std::string, std::map<TTicket, TWaiter>> Queues;
  };
  struct TAddress {
    std::size_t Held = 0;
    std::size_t Waiting = 0;
    std::uint64_t Stamp = 0;
    TPoolCounts PoolsHeld;
    std::unordered_map<std::string, TSession> Sessions;
  };
  struct TCompanion {
    std::size_t Held = 0;
    std::size_t Bound = 1;
    std::size_t NameBound = 1;
    std::size_t Waiting = 0;
    std::unordered_map<platform::HttpPeerKey, TAddress, platform::HttpPeerKeyHash> Addresses;
    TPoolCounts PoolsHeld;
  };
  // Where a waiting call is: at its companion, or waiting for the lookup
  // of Host (not empty then; Companion is).
  struct TPlace {
    std::string Companion;
    std::string Pool;
    TCaller Caller;
    Clock::time_point Until;
    std::string Host{};
  };
  // A call that waits for the lookup of its host.
  struct TNamedCall {
    std::string Port;
    std::string Pool;
    TBounds Bounds;
    TCaller Caller;
    Clock::time_point Until;
    TGranted Granted;
  };
  struct THold;
  using THanded = std::pair<TGranted, TTurn>;

  // The turn of a call has been let go.
  void Release(const std::string& companion, const std::string& pool, const TCaller& caller);
  // The spare turns beyond bound.
  static std::size_t SpareOf(std::size_t bound);
  // What one address may hold of bound, and one session of what its
  // address may hold: all but an eighth (all of one below 8), which is left
  // for the others.
  static std::size_t PartOf(std::size_t bound);
  // Whether a call of address and session (null: one that holds nothing
  // yet) on pool is within the bound of pool's turns and its address's and
  // its session's part of both bounds.
  static bool Within(const TCompanion& companion, const TAddress* address, const TSession* session,
                     const std::string& pool);
  // Whether address may take a turn beyond those held now: below the bound,
  // or a spare one.
  static bool RoomFor(const TCompanion& companion, const TAddress& address);
  // Of session's waiting calls, the queue of the pool whose next call goes
  // first among those Within; end() when none may go.
  static std::map<std::string, std::map<TTicket, TWaiter>>::iterator NextQueue(const TCompanion& companion,
                                                                               const TAddress& address,
                                                                               TSession& session);
  // Counts the call at companion when it may go now (hold is then counted),
  // after handing turns freed by raised bounds to the calls that wait.
  bool Enter(const std::string& companion, const std::string& pool, TBounds bounds, const TCaller& caller,
             THold& hold, std::deque<THanded>& handed) REQUIRES(Lock);
  // Queues the call ticket at companion, to wait until until.
  void Queue(const std::string& companion, const std::string& pool, const TCaller& caller, Clock::time_point until,
             TGranted granted, TTicket ticket) REQUIRES(Lock);
  // Adds ticket's limit, starting the thread that tells calls their wait
  // ran out.
  void Limit(Clock::time_point until, TTicket ticket) REQUIRES(Lock);
  // The lookup of host has been answered: its calls go to their companion.
  void Resolved(const std::string& host);
  // Counts a turn of caller's at companion, drawing on pool.
  void Count(TCompanion& companion, const std::string& pool, const TCaller& caller) REQUIRES(Lock);
  // Hands companion's free turns to the calls that wait, into handed.
  void Dispatch(const std::string& name, TCompanion& companion, std::deque<THanded>& handed) REQUIRES(Lock);
  // Takes the waiting call ticket out; its granted, or an empty one when it
  // was not waiting.
  TGranted Remove(TTicket ticket) REQUIRES(Lock);
  // Forgets what holds nothing and waits for nothing.
  void Tidy(const std::string& name, const TCaller& caller) REQUIRES(Lock);
  // The thread that tells calls their wait ran out.
  void Watch();
  // Calls each of handed with its turn (null: expired), in order, outside
  // the lock, one chain at a time on this thread.
  static void Hand(std::deque<THanded> handed);

  platform::TMutex Lock;
  std::condition_variable Changed;  // the earliest limit, or the stop
  std::unordered_map<std::string, TCompanion> Companions GUARDED_BY(Lock);
  std::unordered_map<TTicket, TPlace> Places GUARDED_BY(Lock);
  std::set<std::pair<Clock::time_point, TTicket>> Limits GUARDED_BY(Lock);
  TTicket NextTicket GUARDED_BY(Lock) = 1;
  std::uint64_t NextStamp GUARDED_BY(Lock) = 1;
  bool Stopping GUARDED_BY(Lock) = false;
  std::unique_ptr<core::TProcThread> Watcher GUARDED_BY(Lock);  // made with the first wait
  // Calls that wait for the lookup of their host, by host, in the order
  // they came.
  std::unordered_map<std::string, std::map<TTicket, TNamedCall>> Naming GUARDED_BY(Lock);
  std::unique_ptr<TCompanionKeys> Keys;  // gone first: no lookup's answer comes after
};

}  // namespace sentrova::bridge
