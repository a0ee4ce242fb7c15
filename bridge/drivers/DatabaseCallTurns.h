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
// but an eighth of each bound (none of a bound below 8), which is what the
// addresses that come while it holds the rest find free, whether or not
// another address holds or waits for a turn: a statement that runs cannot be
// taken back, so turns lent to a lone address would make the address that
// comes wait for its statements to end (lent, an address's 64 statements of
// 6 s made another address's look-ups posted 0.5 s later wait 6 s, where
// they were answered in 1 to 2 s, and a spare turn beyond the bound waited
// at the companion, its time-out running, where 6 of 8 such calls failed),
// while what a lone address's calls beyond its part cost it is only their
// wait for its own turns, which has no limit (below): none is lost. One
// session may use all but an eighth of what its address may use, which it
// leaves for its address's other sessions: a
// session's event of many slow services would otherwise hold every turn
// for as long as its statements run, and another session's look-up posted a
// moment later wait for them. Calls beyond a part wait here for their
// address's or session's own turns to end. While several wait, a turn that
// frees goes to the client address (an IPv4 address whole, an IPv6 one by
// its /64, as the server layer weighs a sender: platform::HttpPeerKey) that
// holds the fewest turns, and among its sessions to the one that holds the
// fewest, the one that was served longest ago between equals, of those
// with a call that may take it (its connection name, its address and its
// session below their bounds); so a client with the account's credentials
// and many sessions takes no more turns than one with a single session. Of
// the chosen session's waiting calls the one goes first whose connection
// name holds the fewest turns, the oldest
// between equals: sessions that list the same services in the same order
// would otherwise all start on their first name together while the other
// names' calls wait here. An address that holds no turn while the bound is
// held by others takes one of a few spare turns beyond it (an eighth of the
// bound, at least one) at once, rather than wait for a statement of theirs
// to end, within the bound of its connection name.
//
// A call that waits for its turn has no limit: the call's time-out is for
// the companion's answer once it runs, not for the queue kept here. It
// leaves when its turn comes or when it is taken out (Withdraw: a connection
// test whose client has gone, a delivery or test as the bridge stops; an
// event outlives its post, its answer going to its session's stream, so its
// calls run when their turns come whether or not its client still reads).
// Its turn comes whoever else keeps asking: every turn is held only while
// its call runs, which the call's own time-outs bound, so turns keep freeing
// while calls wait (those of a connection name whose bound others keep full
// among them). A freed turn that the waiting call may take goes to it unless
// another address holds fewer turns, or as few and was served longer ago;
// that address then holds one more and was served last, while the waiting
// call's address holds no more than before (only its own sessions' calls
// are served from it, and the same rule ranks the sessions); so the waiting
// call comes first within a bounded number of such turns, and a new call
// never takes a turn that a waiting one may take (it goes at once only when
// none of them may). What stays the caller's own: its address's and its
// session's part, held by its own calls, which end; and, within its
// session, its calls of a name whose turns hold the fewest go before it.
//
// What waits is bounded all the same, and the client that makes it pays: a
// client that posts calls faster than the companion answers them would
// otherwise keep every call beyond waiting here, each with its event in
// memory, for as long as it keeps posting. At most kWaitingPerTurn times a
// companion's bound in all wait for its turns (4,096 at the defaults; the
// heaviest load a site makes of it, 200 sessions' events of 8 services of
// 0.2 s from one address, has 1,536 waiting at once). A call that must wait
// when that many do makes the newest waiting call of the client address
// that has the most waiting there give way: it fails at once, with why
// (TNoTurn). Where that address is the call's own, the call itself gives
// way (it is the newest); between addresses with as many, the one whose
// newest call came last. So a flood sheds its own calls, and another
// address's waiting calls keep their place and get their turns. The
// companions are the hosts and ports the clients' posted services name, so
// their number is the clients' too: the calls waiting at every companion
// and for every host's lookup together are bounded the same way, at
// kWaitingInAll, shed by the address that has the most waiting in all. The
// calls that wait for their host's lookup have no bound of their own: each
// leaves at its limit (below), and a client may name as many hosts as it
// likes, so a bound per name would bound nothing the one in all does not.
// But the calls whose lookup has not started, queued behind their own
// address's share of the lookups (a client that named more hosts than its
// share looks up at once), give way first, the address with the most of
// them first: they are what a flood of names makes, and a site's calls,
// whose few names are looked up at once, are not among them. Otherwise
// clients at many addresses, each with fewer waiting than a site's heaviest
// load, would make the site the address with the most waiting.
//
// A call to a host name waits first for the address of its host
// (DatabaseCompanionKeys.h), as for a turn and without a thread: for its
// name's lookup to start, which the lookups shared by client address bound
// (a wait of the bridge's own, without a limit of the call's), then for the
// answer at most its own limit from that start (what libcurl's resolution
// was bounded by: the call's time-out for connecting); then for its turn as
// above. The addresses found go with the turn (AddressesOf), for the call
// to hand to its client in place of a second lookup. A name that does not
// resolve, or not by the call's limit, fails that call alone, with its
// reason; a call that leaves (Withdraw, or its limit) leaves its name's
// lookup too, which is dropped when no call waits for it before it starts.
//
// Threads: any. A turn comes to a waiting call on the thread that let the
// previous one go (the end of another call's transfer), outside the lock;
// turns that come while that thread hands one on wait for it to return, so
// that no chain of calls nests. A call whose lookup passes its limit is
// told on the set's own thread ("Database Turns", started with the first
// such wait). The calls that waited for the lookup of their host go on, or
// are queued, on the lookup's thread ("DNS Lookup") once it has its answer.
// The process's one set is made on first use.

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
#include <vector>

#include "platform/HostAddresses.h"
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
  // The calls that may wait for the turns of one companion: this many
  // times its bound in all.
  static constexpr std::size_t kWaitingPerTurn = 64;
  // The calls that may wait at every companion and for every host's lookup
  // together: four companions' worth at the defaults, ten times the most a
  // site's heaviest load has waiting.
  static constexpr std::size_t kWaitingInAll = 16384;

  // Why a call has no turn.
  struct TNoTurn {
    enum class TWhy {
      NotResolved,     // its host's name did not resolve: Reason says why
      LookupTimedOut,  // its host's lookup had not answered by the call's limit
      CompanionFull,   // Waiting (kWaitingPerTurn times its bound) waited at its companion, its address the most
      AllFull,         // Waiting (kWaitingInAll) waited in all, its address the most
      AllFullQueued,   // as AllFull, its address the most whose lookups wait for its share
    };
    TWhy Why = TWhy::NotResolved;
    std::string Reason{};
    std::size_t Waiting = 0;  // the bound of the calls waiting that was reached
  };
  // Called once with the turn when it comes, or with null and why when the
  // call cannot have one. Must not block.
  using TGranted = std::function<void(TTurn turn, const TNoTurn& noTurn)>;
  using TTicket = std::uint64_t;
  using Clock = std::chrono::steady_clock;
  using TAddresses = std::shared_ptr<const std::vector<platform::AddressBytes>>;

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

  // The system's resolver (platform::HostAddresses) looks names up, or
  // resolver, which a test gives (blocks; runs on a lookup's thread).
  using TResolver = std::function<std::vector<platform::AddressBytes>(const std::string& host, std::string& failure)>;
  explicit TDatabaseCallTurns(TResolver resolver = {});
  // Ends the thread that tells calls their lookup ran out; calls still
  // waiting are dropped untold.
  ~TDatabaseCallTurns();
  TDatabaseCallTurns(const TDatabaseCallTurns&) = delete;
  TDatabaseCallTurns& operator=(const TDatabaseCallTurns&) = delete;

  // The process's set, made on first use.
  static TDatabaseCallTurns& Instance();

  // A turn of companion's at once when the call may take one now (fewer than
  // the bound of its calls hold one, or a spare one for an address that
  // holds none; fewer than the bound of pool's; its address and its session
  // below their parts of both) and no call that waits may; otherwise granted
  // is queued (ticket names it, for Withdraw) until its turn comes, and null
  // is answered. A call queued past a bound of the calls waiting makes the
  // newest waiting call of the address with the most give way (granted with
  // null and why; before this returns, when that call is this one). pool:
  // the companion's pool the call draws on (its connection name, in the
  // form the companion compares names). The bounds are the ones the last
  // call gave.
  TTurn Take(const std::string& companion, const std::string& pool, TBounds bounds, const TCaller& caller,
             TGranted granted, TTicket& ticket);

  // As Take, for a call to url, whose companion is keyed as the network
  // reads its address (DatabaseCompanionKeys.h): every spelling of one
  // address, every loopback address and the names that resolve to them
  // take the same turns. A call whose host name must be looked up first
  // waits for the answer without a thread, asked by caller's address (whose
  // share of the lookups runs it): for the lookup to start, then at most
  // lookupWait from that start (then granted has null, TimedOut); taken out
  // by Withdraw; and then for its turn. A caller that holds a thread while
  // it waits (a connection test: an API thread) has its lookupWait run from
  // now (waitRunsNow), the wait for its address's share included, so that
  // a client queueing tests behind its own names holds those threads no
  // longer than its time-out. A name that does not resolve has null and the
  // resolver's reason. A URL the client refuses is its own companion (its
  // call fails when it is sent).
  TTurn TakeAt(const std::string& url, const std::string& pool, TBounds bounds, const TCaller& caller,
               Clock::duration lookupWait, TGranted granted, TTicket& ticket, bool waitRunsNow = false);
  // The key of url's companion, as TakeAt keys it, when it is known without
  // a lookup; for tests.
  std::optional<std::string> CompanionOf(const std::string& url);
  // The addresses the call of turn connects to: its host name's, as the
  // lookup found them, in the resolver's order; null for a host that is
  // read without a name server (an address, localhost) and for a turn of
  // Take.
  static TAddresses AddressesOf(const TTurn& turn);

  // Takes a waiting call out (it was cancelled, or its caller stopped
  // waiting): true when it was waiting, and granted then never runs.
  bool Withdraw(TTicket ticket);

  // Turns held, and calls waiting, of companion now; the calls waiting at
  // every companion and for every lookup; for tests.
  std::size_t Held(const std::string& companion);
  std::size_t Waiting(const std::string& companion);
  std::size_t WaitingInAll();

private:
  struct TWaiter {
    TGranted Granted;
    TAddresses Addresses;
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
  // The calls waiting in one place (at a companion, or anywhere) by client
  // address: each address's tickets in the order they came, and the
  // addresses by how many they have waiting, then by their newest ticket,
  // so that the last is the address that gives way and its newest ticket
  // the call. Every operation is logarithmic.
  class TWaitingOrder {
  public:
    // May throw; nothing is changed then.
    void Add(const platform::HttpPeerKey& address, TTicket ticket);
    // Never throws; nothing is done for a ticket that is not here.
    void Drop(const platform::HttpPeerKey& address, TTicket ticket) noexcept;
    // The newest ticket of the address with the most waiting (of those with
    // as many, the one whose newest came last); 0 when none waits.
    TTicket GivesWay() const;
    std::size_t Size() const { return Count; }

  private:
    using TRank = std::pair<std::size_t, TTicket>;  // waiting, newest: unique, as tickets are
    std::size_t Count = 0;
    std::unordered_map<platform::HttpPeerKey, std::set<TTicket>, platform::HttpPeerKeyHash> Tickets;
    std::map<TRank, platform::HttpPeerKey> Ranks;
  };
  // Addresses holds only the addresses that hold or wait for a turn (the
  // others are tidied away at once, Settle).
  struct TCompanion {
    std::size_t Held = 0;
    std::size_t Bound = 1;
    std::size_t NameBound = 1;
    std::size_t Waiting = 0;
    std::unordered_map<platform::HttpPeerKey, TAddress, platform::HttpPeerKeyHash> Addresses;
    TPoolCounts PoolsHeld;
    TWaitingOrder Order;  // its waiting calls
  };
  // Where a waiting call is: at its companion, or waiting for the lookup
  // of Host (not empty then; Companion is), until Until once the lookup
  // has started (before, none).
  struct TPlace {
    std::string Companion;
    std::string Pool;
    TCaller Caller;
    std::string Host{};
    Clock::time_point Until{};
    bool Started = false;  // its lookup has started
  };
  // A call that waits for the lookup of its host, at most Wait from its
  // start.
  struct TNamedCall {
    std::string Port;
    std::string Pool;
    TBounds Bounds;
    TCaller Caller;
    Clock::duration Wait;
    TGranted Granted;
  };
  struct THold;
  // A call told: its turn, or null and why not.
  struct THanded {
    TGranted Granted;
    TTurn Turn;
    TNoTurn NoTurn{};
  };

  // Take, for a call whose host's addresses are known.
  TTurn TakeKeyed(const std::string& companion, TAddresses addresses, const std::string& pool, TBounds bounds,
                  const TCaller& caller, TGranted granted, TTicket& ticket);
  // The turn of a call has been let go.
  void Release(const std::string& companion, const std::string& pool, const TCaller& caller);
  // The spare turns beyond bound.
  static std::size_t SpareOf(std::size_t bound);
  // All but an eighth of bound (all of one below 8): what one address may
  // hold of it while others hold or wait, and one session of what its
  // address may hold, the rest left for the others.
  static std::size_t PartOf(std::size_t bound);
  // Whether a call of address and session (null when they hold and wait
  // for nothing yet) on pool is within the bound of pool's turns and its
  // address's and its session's part of both bounds.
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
  // Queues the call ticket at companion, granted moved from only when it is
  // (it may throw); then the calls beyond the bounds of what waits give way,
  // into handed.
  void Queue(const std::string& companion, const std::string& pool, const TCaller& caller, TGranted& granted,
             TAddresses addresses, TTicket ticket, std::deque<THanded>& handed) REQUIRES(Lock);
  // The newest waiting calls of the addresses with the most give way while
  // more than kWaitingPerTurn times its bound wait at companion (none named:
  // only the bound in all), then while more than kWaitingInAll wait in all.
  // Never throws: without memory to tell one, the calls wait on, and the
  // next call that waits sheds them.
  void Shed(const std::string& companion, std::deque<THanded>& handed) REQUIRES(Lock);
  // Takes the waiting call ticket out and tells it why, into handed; false
  // when it could not (no memory).
  bool GiveWay(TTicket ticket, const TNoTurn& why, std::deque<THanded>& handed) REQUIRES(Lock);
  // Adds ticket's limit, starting the thread that tells calls their lookup
  // ran out.
  void Limit(Clock::time_point until, TTicket ticket) REQUIRES(Lock);
  // The lookup of the host of ticket's call has started: its limit runs.
  void LookupStarted(TTicket ticket);
  // The lookup of the host of ticket's call has been answered: the call
  // goes to its companion, or fails when it found no address.
  void Resolved(TTicket ticket, const std::string& reaches, const TAddresses& addresses, const std::string& failure);
  // Counts a turn of caller's at companion, drawing on pool.
  void Count(TCompanion& companion, const std::string& pool, const TCaller& caller) REQUIRES(Lock);
  // Hands companion's free turns to the calls that wait, into handed.
  void Dispatch(const std::string& name, TCompanion& companion, std::deque<THanded>& handed) REQUIRES(Lock);
  // Takes the waiting call ticket out; its granted, or an empty one when it
  // was not waiting.
  TGranted Remove(TTicket ticket) REQUIRES(Lock);
  // After caller's turn or waiting call has gone: forgets its session and
  // address when they hold and wait for nothing, hands turns to those that
  // may take them now, and forgets the companion when nothing is left of it.
  void Settle(const std::string& name, const TCaller& caller, std::deque<THanded>& handed) REQUIRES(Lock);
  // The thread that tells calls their lookup ran out.
  void Watch();
  // Calls each of handed with its turn (null: none, and why), in order,
  // outside the lock, one chain at a time on this thread.
  static void Hand(std::deque<THanded> handed);

  // The turns this thread hands on now, when it is handing them already: a
  // call that gets its turn may end at once (a refused connection) and hand
  // it on again, which then waits there instead of nesting.
  static thread_local std::deque<THanded>* tHanding;

  platform::TMutex Lock;
  std::condition_variable Changed;  // the earliest limit, or the stop
  std::unordered_map<std::string, TCompanion> Companions GUARDED_BY(Lock);
  std::unordered_map<TTicket, TPlace> Places GUARDED_BY(Lock);
  std::set<std::pair<Clock::time_point, TTicket>> Limits GUARDED_BY(Lock);  // of the calls waiting for a lookup
  TTicket NextTicket GUARDED_BY(Lock) = 1;
  std::uint64_t NextStamp GUARDED_BY(Lock) = 1;
  bool Stopping GUARDED_BY(Lock) = false;
  std::unique_ptr<core::TProcThread> Watcher GUARDED_BY(Lock);  // made with the first wait for a lookup
  // Calls that wait for the lookup of their host, by host, in the order
  // they came (each a wait of Keys', by its ticket).
  std::unordered_map<std::string, std::map<TTicket, TNamedCall>> Naming GUARDED_BY(Lock);
  // Every waiting call, at a companion or for its host's lookup.
  TWaitingOrder AllWaiting GUARDED_BY(Lock);
  // The calls (among AllWaiting) whose lookup waits for their address's
  // share to start: they give way first.
  TWaitingOrder Queued GUARDED_BY(Lock);
  // Closed once the thread that tells calls their lookup ran out (which
  // leaves Keys their waits) has ended, and destroyed first of the members:
  // no lookup's start or answer comes after.
  std::unique_ptr<TCompanionKeys> Keys;
};

}  // namespace sentrova::bridge
