#pragma once
// The connections of one HTTP server that wait on their client, by the
// address they come from: those whose client has sent nothing yet (a TLS one
// before its first bytes or during its handshake), part of a head, nothing
// since its last answer on a kept-alive connection, a body that a sender its
// head does not show is slow to send, or its close after its answer was
// written (the linger, which waits for the client to close before the
// server does). They are the connections the server
// may close to make room for a new one when it has no other (see
// HttpServer.h, MaxConnections): holding a slot that way costs a client a
// socket and nothing more, so such slots must not be able to keep anyone
// else out. A connection whose request is handled or answered, a stream, and
// a body of a known sender are in no list.
//
// Room is made by whoever holds the most of them: of the address with the
// most connections waiting on their client, the one that has waited longest.
// Its other connections weigh nothing: a site whose monitoring streams and
// requests being handled come from one address is not the one that pays for
// a flood of silent connections from many. A connection just accepted
// is left alone until its first read (a TLS one: its handshake) is done, or
// its grace has passed (HttpServerConfig::FirstReadGrace); only the newest
// few of an address and of a loop are spared so, and only while within
// their grace: one past it (a stalled TLS hello, a silent connection) is
// chosen by age as any other, so that it takes no place of a new client's.
// None accepted after the new one is chosen. So a
// flood from one address closes its own connections, not those of the
// others, and a client's connection is not closed before it could send.
// When the heaviest have none accepted before the new one that may go, nor
// will within a grace, one of theirs accepted since goes, on whichever loop,
// before the accept path takes a slot that does not wait on its client (a
// request's, a stream's): what anyone may hold without credentials never
// costs a logged-in client's stream.
// While requests wait for a handler, the accept path asks only for those
// that have waited a little (Choose's waitedAtLeast), and when none may go
// it refuses such a request instead: its connection, in no list, is marked
// chosen all the same (PassOn), so that its close passes its slot on.
//
// One set of lists per I/O loop, each under its own lock: a connection joins
// and leaves its own loop's lists (taking that lock, which no other thread
// holds but for a moment), and the accept path, on any loop, looks at every
// loop's lists only when the server is full: it weighs the addresses that
// hold the most on some loop over all of them (the kernel spreads one
// address's connections over the loops, so the address that holds the most
// of all holds the most on some loop, but for a few). Without Asio.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/HttpPeerKey.h"
#include "platform/ThreadSafety.h"

namespace sentrova::platform::http_server {

class ConnectionBase;
using WaitClock = std::chrono::steady_clock;

struct PeerConnections;

// A connection's entry in its loop's lists; a member of the connection. Its
// fields are its loop's: read and written under that loop's lock only.
struct ClientWaiter {
  ClientWaiter* Previous = nullptr;
  ClientWaiter* Next = nullptr;
  WaitClock::time_point Since{};     // when it began to wait on its client this time
  WaitClock::time_point Accepted{};  // when its connection was accepted; set before it opens
  // The connection, for the accept path to close it on its loop; set once by
  // the connection before it opens.
  std::weak_ptr<ConnectionBase> Connection;
  PeerConnections* Peer = nullptr;  // from Open to Close
  // Waiting since it was accepted, its first read not done: in its
  // address's fresh list.
  bool Fresh = false;
  // Fresh and spared for its first read: within its grace (from when it
  // joined: its first read cannot begin before), and among the newest
  // spared of its address and of its loop; in its loop's list of
  // those (Older, Newer), in the order they were spared.
  bool Spared = false;
  WaitClock::time_point SparedUntil{};  // its grace's end, from when it joined
  ClientWaiter* Older = nullptr;
  ClientWaiter* Newer = nullptr;
  bool Listed = false;
  // Taken out by the accept path to make room: its slot is already a new
  // connection's, and it is closed on its loop.
  bool Chosen = false;
};

// A connection chosen to make room, to be closed on its loop.
struct ChosenWaiter {
  std::size_t Loop = 0;
  std::weak_ptr<ConnectionBase> Connection;
};

class ClientWaiters {
public:
  // firstReadGrace: see HttpServerConfig::FirstReadGrace. clock: the time
  // the lists go by (a test's stands in for the steady clock).
  using Clock = WaitClock::time_point (*)();
  ClientWaiters(std::size_t loops, WaitClock::duration firstReadGrace, Clock clock = &WaitClock::now);
  ~ClientWaiters();
  ClientWaiters(const ClientWaiters&) = delete;
  ClientWaiters& operator=(const ClientWaiters&) = delete;

  // The connection of loop, from peer, is open (it weighs for its address
  // only while it waits).
  // On that loop's thread, once.
  void Open(std::size_t loop, ClientWaiter& waiter, const HttpPeerKey& peer);
  // The connection closes: it leaves its list. Any thread (the connection's
  // destructor); nothing for one never opened or closed already. Answers
  // true when the accept path had chosen it (its slot is no longer its own).
  bool Close(std::size_t loop, ClientWaiter& waiter);

  // The connection waits on its client since since (at the latest now).
  // fresh: it has just been accepted (see FirstReadGrace). On its loop's
  // thread; nothing for one listed or chosen already.
  void Join(std::size_t loop, ClientWaiter& waiter, bool fresh, WaitClock::time_point since);
  // The connection waits on its client anew from now (bytes of its body have
  // come): it moves to the end of its address's list. False, leaving it as
  // it is, when the accept path has chosen it. On its loop's thread.
  bool Rejoin(std::size_t loop, ClientWaiter& waiter);
  // A fresh connection's first read (a TLS one's handshake) is done and it
  // still waits: it may be chosen from now on. On its loop's thread.
  void Settle(std::size_t loop, ClientWaiter& waiter);
  // The connection no longer waits on its client: its head or its body has
  // arrived, or its request is answered. On its loop's thread. Answers true
  // when the accept path had chosen it (it must close; its slot is no longer
  // its own).
  bool Leave(std::size_t loop, ClientWaiter& waiter);

  // Marks the connection chosen, as Choose does, though it does not wait on
  // its client (its request, which waited for a handler, is refused to make
  // room): its slot is a new connection's from now on, and its Close says
  // so. False when it has closed already (its slot is free) or was chosen
  // before. Any thread.
  bool PassOn(std::size_t loop, ClientWaiter& waiter);

  // Whether any connection waits on its client now. Any thread.
  bool Any();
  // Takes a connection to close out of the lists and marks it chosen: of the
  // address with the most connections waiting, the one that has waited
  // longest; never one spared for its first read (within its grace, among
  // the newest of its address and its loop), nor one that has
  // waited on its client less than waitedAtLeast this time, and one
  // accepted after acceptedBy only when that address has none accepted by
  // it that may go (a connection its listener held at the cap was accepted
  // before every one that came since, on whichever loop: it still makes
  // room from them rather than from a stream). Nothing when none may be
  // chosen, or when the address that holds the most has only such ones (the
  // new connection waits for them rather than take a lighter address's);
  // retryAt then says when one spared for its first read may be (max(): no
  // such one; those that have not waited long enough set nothing). Any
  // thread.
  std::optional<ChosenWaiter> Choose(WaitClock::time_point acceptedBy, WaitClock::duration waitedAtLeast,
                                     WaitClock::time_point& retryAt);

private:
  struct Loop;
  // One look of Choose, for connections accepted by acceptedBy.
  std::optional<ChosenWaiter> Pick(WaitClock::time_point acceptedBy, WaitClock::duration waitedAtLeast,
                                   WaitClock::time_point& retryAt);
  std::vector<std::unique_ptr<Loop>> Loops;  // fixed at construction
  const Clock Now;
};

// A connection's place among the connections waiting on their client: it
// opens and closes with its connection, joins and leaves its loop's lists,
// and closes when it goes. A member of the connection, which is freed on
// whichever thread lets it go last (a stream handle's), so the destructor may
// run on any thread; the lists must outlive it (the connection holds them
// through its runtime, declared first). Its loop's thread but the destructor
// and PassOn.
class ClientWaitPlace {
public:
  // accepted: when its connection was accepted.
  ClientWaitPlace(ClientWaiters& lists, std::size_t loop, WaitClock::time_point accepted) : Lists(lists), Loop(loop) {
    Waiter.Accepted = accepted;
  }
  // Closes one whose loop stopped before it could (its last reference goes
  // after every other use, so Opened is seen as its loop left it).
  ~ClientWaitPlace() {
    if (Opened) Lists.Close(Loop, Waiter);
  }
  ClientWaitPlace(const ClientWaitPlace&) = delete;
  ClientWaitPlace& operator=(const ClientWaitPlace&) = delete;

  // The connection is open: connection, for the accept path to close it;
  // peer, for its choice.
  void Open(std::weak_ptr<ConnectionBase> connection, const HttpPeerKey& peer) {
    Waiter.Connection = std::move(connection);
    Lists.Open(Loop, Waiter, peer);
    Opened = true;
  }
  // The connection closes. False when the accept path chose it: its slot is
  // a new connection's already.
  bool Close() {
    if (!Opened) return true;
    Opened = false;
    return !Lists.Close(Loop, Waiter);
  }

  // Waits on its client since it was accepted, its first read to come (see
  // ClientWaiters::Join).
  void JoinFresh() {
    Joined = Fresh = true;
    Lists.Join(Loop, Waiter, true, Waiter.Accepted);
  }
  // Waits on its client since since (its last answer, for one kept alive).
  void Join(WaitClock::time_point since) {
    Joined = true;
    Fresh = false;
    Lists.Join(Loop, Waiter, false, since);
  }
  // Waits on its client anew from now, joining when it had not. False when
  // the accept path chose it meanwhile: it must close.
  bool Rejoin() {
    Joined = true;
    Fresh = false;
    return Lists.Rejoin(Loop, Waiter);
  }
  // Stops waiting on its client. False when the accept path chose it
  // meanwhile: it must close, its slot is another connection's already.
  bool Leave() {
    // Chosen only while it waits; once told, it closes.
    if (!Joined) return true;
    Joined = Fresh = false;
    return !Lists.Leave(Loop, Waiter);
  }
  // Gives its slot to a new connection (see ClientWaiters::PassOn). Any
  // thread, while the connection lives.
  bool PassOn() { return Lists.PassOn(Loop, Waiter); }
  // Its first read (or TLS handshake) is done and it still waits: it may be
  // chosen from now on. False, doing nothing, for one that is not fresh.
  bool Settle() {
    if (!Fresh) return false;
    Fresh = false;
    Lists.Settle(Loop, Waiter);
    return true;
  }

private:
  ClientWaiters& Lists;
  const std::size_t Loop;
  ClientWaiter Waiter;
  bool Opened = false;
  bool Joined = false;  // since its last Leave
  bool Fresh = false;   // joined fresh, and not settled since
};

}  // namespace sentrova::platform::http_server
