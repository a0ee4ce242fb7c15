#pragma once
// One connection of the HTTP server layer, as its session sees it and as it
// sees its session: the session (HttpServerSession.cpp: listening, the
// connection cap, stop) makes connections with MakeConnection and finishes
// them at stop; a connection (HttpServerConnection.cpp: one exchange) uses
// the session's configuration, handler pool and TLS context, and holds its
// request body's share of the session's bound. Includes Asio:
// for the server layer's .cpp files only.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <unordered_map>
#include <vector>

#include "platform/HttpServerAdmission.h"
#include "platform/HttpHandlerQueue.h"
#include "platform/HttpServerTypes.h"
#include "platform/HttpServerWaiters.h"
#include "platform/IoContexts.h"
#include "platform/ThreadSafety.h"

namespace sentrova::platform::http_server {

// One connection as the session sees it.
class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
public:
  virtual ~ConnectionBase() = default;
  // Registers with its loop and begins the exchange; on the connection's own
  // I/O thread, once.
  virtual void Start() = 0;
  // Closes at once; on the connection's own I/O thread (server stop).
  virtual void FinishNow() = 0;
};

// The I/O loops of one Start..Stop of a server and the connections open on
// each. Shared by the session and every connection: a stream handle may
// outlive the server, and the loops (with the sockets' io_contexts) then live
// as long as the last connection object, so that no socket outlives its
// context.
struct ServerRuntime {
  ServerRuntime(std::size_t count, IoContexts::FailureReport onFailure, std::chrono::milliseconds firstReadGrace)
      : Loops("HTTP I/O", count, std::move(onFailure)), Open(Loops.Size()), Waiting(Loops.Size(), firstReadGrace) {}

  IoContexts Loops;
  // Per loop, touched only by that loop's thread, so opening and closing a
  // connection takes no lock.
  std::vector<std::unordered_map<const ConnectionBase*, std::weak_ptr<ConnectionBase>>> Open;
  // The connections waiting on their client, which the accept path closes to
  // make room at the connection cap. Here rather than in the session: a
  // connection leaves its list in its destructor, which may run after the
  // session has gone.
  ClientWaiters Waiting;
};

// The requests of a session read whole and not yet answered: each holds a
// token (Take) from the moment it is read until its answer's last byte has
// been written or its connection has ended, so that a stop in two steps can
// answer every request it has taken before the connections close
// (HttpServer::FinishRequests). Shared with the tokens, which may outlive the
// session. Any thread.
class RequestsUnderWay : public std::enable_shared_from_this<RequestsUnderWay> {
public:
  std::shared_ptr<void> Take();
  // Waits until none is under way, or until until; true when none is.
  bool WaitNone(std::chrono::steady_clock::time_point until);

private:
  std::atomic<std::size_t> Count{0};
  TMutex Mutex;  // only for None's waits
  std::condition_variable None;
};

// What a connection uses of the session that accepted it. The session
// outlives every call a connection makes on an I/O thread or a handler
// thread (Stop ends the I/O threads and waits for the handlers).
class SessionServices {
public:
  SessionServices(const HttpServerConfig& config, const HttpHandler& handler) : Config(config), Handler(handler) {}

  // A connection is done with its socket (it has left its loop's list): a
  // listener paused at the cap resumes. slotPassedOn: the accept path chose
  // it to make room, and its slot is a new connection's already. Any I/O
  // thread.
  virtual void Unregister(bool slotPassedOn) = 0;
  // A connection may make room at the cap from now on: it has joined the
  // connections waiting on their client, its request waits for a handler,
  // or it is a stream whose handler has returned (its owner may give it up,
  // HttpServerConfig::StreamForRoom); a listener paused at the cap may take
  // its slot. Any I/O thread, or the handler's.
  virtual void WaiterJoined() = 0;
  // Hands a request's handler to the handler threads under its sender's
  // share (HttpHandlerQueue.h): started, queued (ticket then names it, for
  // WithdrawHandler) or refused (the server is stopping, or as many wait as
  // the bound on all of them allows). refusal: what the accept path calls
  // should it take the waiting request out to make room at the cap (see
  // HttpHandlerQueue::RefuseForRoom): true when the connection gave its
  // slot up to the new one, false when it had closed already. jobClass:
  // the request's class (HttpServerConfig::HandlerClass), empty for none.
  virtual HttpHandlerAdmission RunHandler(const HttpPeerKey& sender, std::function<void()>&& job,
                                          HttpHandlerQueue::Ticket& ticket, HttpHandlerQueue::Refusal refusal,
                                          std::string jobClass) = 0;
  // Takes a queued handler out before it starts (its client has gone): true
  // when it had not started; it then never runs, and its place in the queue
  // is the next request's.
  virtual bool WithdrawHandler(const HttpPeerKey& sender, HttpHandlerQueue::Ticket ticket) = 0;
  virtual const HttpHandlerLimits& HandlerLimits() const = 0;
  // The server stops, or answers what it has taken before it stops
  // (HttpServer::FinishRequests): a connection serves no further request
  // after its answer, and one that starts now closes at once.
  virtual bool IsStopping() const = 0;

  // Takes bytes of the configuration's bound on bodies for a body of share:
  // for a kept one of MaxKeptBodyBytes alone; for the others of what
  // MaxBodyBytesInFlight leaves beside the kept part, and for a sender not
  // known of MaxUnknownSenderBodyBytes too. False, taking nothing, when they
  // do not fit. Any thread.
  bool ReserveBody(std::size_t bytes, BodyShareKind share) {
    if (share == BodyShareKind::Kept) return Take(KeptBodyBytes, Config.MaxKeptBodyBytes, bytes);
    const bool shared = share == BodyShareKind::UnknownSender && Config.MaxUnknownSenderBodyBytes != 0;
    if (shared && !Take(UnknownSenderBodyBytes, Config.MaxUnknownSenderBodyBytes, bytes)) return false;
    if (Take(BodyBytesInFlight, OthersBound(), bytes)) return true;
    if (shared) UnknownSenderBodyBytes.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  void ReleaseBody(std::size_t bytes, BodyShareKind share) {
    if (share == BodyShareKind::Kept) {
      if (Config.MaxKeptBodyBytes != 0) KeptBodyBytes.fetch_sub(bytes, std::memory_order_relaxed);
      return;
    }
    if (share == BodyShareKind::UnknownSender && Config.MaxUnknownSenderBodyBytes != 0) {
      UnknownSenderBodyBytes.fetch_sub(bytes, std::memory_order_relaxed);
    }
    if (Config.MaxBodyBytesInFlight != 0) BodyBytesInFlight.fetch_sub(bytes, std::memory_order_relaxed);
  }
  // What is left now for a body of share; SIZE_MAX without a bound. Any thread.
  std::size_t BodyRoom(BodyShareKind share) const {
    if (share == BodyShareKind::Kept) return Left(KeptBodyBytes, Config.MaxKeptBodyBytes);
    std::size_t room = Left(BodyBytesInFlight, OthersBound());
    if (share == BodyShareKind::UnknownSender) {
      room = std::min(room, Left(UnknownSenderBodyBytes, Config.MaxUnknownSenderBodyBytes));
    }
    return room;
  }
  // Whether any body is held to a bound at all.
  bool BoundsBodies() const {
    return Config.MaxBodyBytesInFlight != 0 || Config.MaxUnknownSenderBodyBytes != 0 || Config.MaxKeptBodyBytes != 0;
  }

  const HttpServerConfig& Config;
  const HttpHandler& Handler;
  const std::shared_ptr<RequestsUnderWay> UnderWay = std::make_shared<RequestsUnderWay>();
  std::atomic<std::size_t> BodyBytesInFlight{0};
  std::atomic<std::size_t> UnknownSenderBodyBytes{0};  // of it, the bodies of senders not known
  std::atomic<std::size_t> KeptBodyBytes{0};  // the kept share's, beside BodyBytesInFlight
  std::stop_source StopSource;
  std::shared_ptr<ServerRuntime> Runtime;
  // Set when a binding is a TLS one.
  std::unique_ptr<boost::asio::ssl::context> TlsContext;

protected:
  ~SessionServices() = default;

private:
  // Adds bytes to held when they fit in bound (0: no bound).
  static bool Take(std::atomic<std::size_t>& held, std::size_t bound, std::size_t bytes) {
    if (bound == 0) return true;
    std::size_t now = held.load(std::memory_order_relaxed);
    do {
      if (bytes > bound - std::min(now, bound)) return false;
    } while (!held.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
  }
  // The bound of the bodies outside the kept share: MaxBodyBytesInFlight less
  // the kept part (at least one byte, so that it stays a bound).
  std::size_t OthersBound() const {
    const std::size_t all = Config.MaxBodyBytesInFlight;
    if (all == 0) return 0;
    return all - std::min(Config.MaxKeptBodyBytes, all - 1);
  }
  static std::size_t Left(const std::atomic<std::size_t>& held, std::size_t bound) {
    if (bound == 0) return SIZE_MAX;
    return bound - std::min(held.load(std::memory_order_relaxed), bound);
  }
};

// What one request's body holds of its session's bound on bodies in memory
// (MaxBodyBytesInFlight, and MaxUnknownSenderBodyBytes for a sender not
// known; MaxKeptBodyBytes for a body of the kept share): the bytes that have
// arrived, not those its head declares, so that a body that does not come
// holds nothing. Taken on the connection's I/O thread, given back there or on
// the handler's thread.
class BodyReservation {
public:
  explicit BodyReservation(SessionServices& session) : Session(session) {}

  // A new request's body and the share it holds; on the I/O thread, before
  // its first Hold, with nothing held.
  void Begin(BodyShareKind share) { Share.store(share, std::memory_order_relaxed); }
  // The share of the body under way (see Begin).
  BodyShareKind Kind() const { return Share.load(std::memory_order_relaxed); }

  // Holds bytes of the bound (the body's bytes so far); false when they do
  // not fit.
  bool Hold(std::size_t bytes) {
    if (!Session.BoundsBodies()) return true;
    const std::size_t held = Held.load(std::memory_order_relaxed);
    if (bytes <= held) return true;
    if (!Session.ReserveBody(bytes - held, Share.load(std::memory_order_relaxed))) return false;
    Held.fetch_add(bytes - held, std::memory_order_relaxed);
    return true;
  }

  // Gives back what the body held: once its handler has returned, or the
  // connection ends without one. Any thread, while the session lives.
  void Release() {
    if (const std::size_t held = Held.exchange(0)) {
      Session.ReleaseBody(held, Share.load(std::memory_order_relaxed));
    }
  }

private:
  SessionServices& Session;
  std::atomic<std::size_t> Held{0};
  std::atomic<BodyShareKind> Share{BodyShareKind::KnownSender};
};

// Who sends on a connection from peer (see HttpPeerKey).
inline HttpPeerKey PeerKeyOf(const boost::asio::ip::tcp::endpoint& peer) {
  const auto address = peer.address();
  if (address.is_v4()) return MakeHttpPeerKey(address.to_v4().to_bytes());
  return MakeHttpPeerKey(address.to_v6().to_bytes());
}

// A connection for a socket accepted at accepted on loop of session's
// runtime; started by posting its Start to that loop.
std::shared_ptr<ConnectionBase> MakeConnection(SessionServices& session, std::size_t loop,
                                               boost::asio::ip::tcp::socket socket, std::uint16_t localPort,
                                               const boost::asio::ip::tcp::endpoint& peer, bool tls,
                                               WaitClock::time_point accepted);

// The session whose handler the calling thread runs now, or null; so that
// Stop from a handler fails loudly instead of waiting for itself.
const SessionServices* SessionOfRunningHandler();

}  // namespace sentrova::platform::http_server
