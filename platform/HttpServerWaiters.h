#pragma once
// The connections of one HTTP server that wait for a request head, oldest
// first: those whose client has sent nothing yet (a TLS one before its first
// bytes or during its handshake), part of a head, or nothing since its last
// answer on a kept-alive connection. They are the connections the server may
// close to make room for a new one when it has no other (see
// HttpServer.h, MaxConnections): holding a slot that way costs a client a
// socket and nothing more, so such slots must not be able to keep anyone
// else out. A connection whose request is read on (its body), handled or
// answered, and a stream, are in no list.
//
// One list per I/O loop, each under its own lock: a connection joins and
// leaves its own loop's list (taking that lock, which no other thread holds
// but for a moment), and the accept path, on any loop, looks at the oldest
// of every list only when the server is full. Without Asio.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ThreadSafety.h"

namespace sentrova::platform::http_server {

class ConnectionBase;

// A connection's place in its loop's list; a member of the connection. Its
// fields are its list's: read and written under that list's lock only.
struct HeadWaiter {
  HeadWaiter* Previous = nullptr;
  HeadWaiter* Next = nullptr;
  std::chrono::steady_clock::time_point Since{};  // when it began to wait for this head
  // The connection, for the accept path to close it on its loop; set once by
  // the connection before it first joins.
  std::weak_ptr<ConnectionBase> Connection;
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

class HeadWaiters {
public:
  explicit HeadWaiters(std::size_t loops);

  // The connection of loop begins to wait for a head now; it is the newest of
  // its list. On that loop's thread. Does nothing for one already chosen
  // (its close is on its way).
  void Join(std::size_t loop, HeadWaiter& waiter);
  // The connection leaves its list: its head has arrived, its request is
  // answered, or it closes. On that loop's thread, and in the connection's
  // destructor (any thread). Answers true when the accept path had chosen it
  // (it must close; its slot is no longer its own).
  bool Leave(std::size_t loop, HeadWaiter& waiter);

  // Whether any connection waits for a head now. Any thread.
  bool Any();
  // Takes the connection that has waited longest for its head out of the
  // lists and marks it chosen; nothing when no connection waits. Any thread.
  std::optional<ChosenWaiter> ChooseOldest();

private:
  struct List {
    TMutex Mutex;
    HeadWaiter* First GUARDED_BY(Mutex) = nullptr;
    HeadWaiter* Last GUARDED_BY(Mutex) = nullptr;
  };
  std::vector<std::unique_ptr<List>> Lists;  // one per loop, fixed at construction
};

// A connection's place among the connections waiting for a head: it joins
// and leaves its loop's list, and leaves it when it goes. A member of the
// connection, which is freed on whichever thread lets it go last (a stream
// handle's), so the destructor may run on any thread; the lists must outlive
// it (the connection holds them through its runtime, declared first).
class HeadWaitPlace {
public:
  HeadWaitPlace(HeadWaiters& lists, std::size_t loop) : Lists(lists), Loop(loop) {}
  ~HeadWaitPlace() { Lists.Leave(Loop, Waiter); }
  HeadWaitPlace(const HeadWaitPlace&) = delete;
  HeadWaitPlace& operator=(const HeadWaitPlace&) = delete;

  // The connection, for the accept path to close it; once, before the first
  // Join, on its loop's thread.
  void SetConnection(std::weak_ptr<ConnectionBase> connection) { Waiter.Connection = std::move(connection); }
  // Begins to wait for a head now (see HeadWaiters::Join). Its loop's thread.
  void Join() { Lists.Join(Loop, Waiter); }
  // Stops waiting: its head has arrived, its request is answered, or it
  // closes. False when the accept path chose it to make room meanwhile: it
  // must close, its slot is another connection's already. Its loop's thread.
  bool Leave() { return !Lists.Leave(Loop, Waiter); }

private:
  HeadWaiters& Lists;
  const std::size_t Loop;
  HeadWaiter Waiter;
};

}  // namespace sentrova::platform::http_server
