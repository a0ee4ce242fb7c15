// The session of one Start..Stop of an HTTP server. One connection's
// exchange is in HttpServerConnection.cpp; the I/O loops are an IoContexts set
// and the TLS context comes from the TLS unit (TlsContext.h).
//
// Threads: a fixed set of I/O threads ("HTTP I/O", one per core unless
// configured), each running an io_context of its own. Every connection lives
// on the context that accepted it; handlers run on the bounded handler pool
// ("HTTP handler"), never on an I/O thread. A connection costs no thread while
// it waits, and a stream of open length (HttpStream) none while it lives.
//
// Accepting: each group of four contexts or fewer watches one listening socket
// of the binding, each through a descriptor of its own (a duplicate), so
// that a new connection goes to the first context of the group free to take
// it and none is handed between threads; the groups' sockets share the port
// (SO_REUSEPORT), the kernel choosing a group by the connection's address.
// A socket per context had the kernel choose the context itself: a busy one
// got connections while others sat idle (events, whose deliveries keep a
// context busy, ran 9 % slower). One socket for all contexts wakes every idle
// one for each connection (404 answers, which cost almost nothing each, ran
// 17 % slower with eight contexts). Groups of four keep both. A fixed port
// shared by several sockets is first probed with a plain bind, which any
// listening socket on it refuses, so a busy port (a second instance included)
// still fails the start. An accept error (out of descriptors, for instance) is
// logged once per binding and retried after a short pause, so the loop never
// ends while the server runs. At the connection cap a new connection takes
// the slot of a connection that waits on its client (HttpServerWaiters.h: of
// the address that holds the most, the one that has waited longest, never
// one just accepted before its first read, and one accepted after the new
// one only when that address has none else that may go, nor will within
// that grace: a connection its listener held at the cap was accepted before
// all that came since, on whichever loop): that one is chosen under its
// loop's list lock, so no two accepts choose it, and closed by a post to
// its own loop, where it may have gone meanwhile (the post holds it
// weakly); its slot is counted as the new connection's from the choice on,
// so the open sockets pass the cap only by the chosen ones still closing.
// When none may be chosen, nor will be within a first read's grace, the
// slot of a request that waits for a handler is taken: of the address with
// the most waiting, its newest is taken out of
// the handler queue (HttpHandlerQueue::RefuseForRoom) and its connection,
// marked chosen the same way under its loop's list lock (a connection that
// closed first keeps its slot, and the accept looks again), answers 503 and
// closes. When no request waits either, the owner of the streams may give
// one up (HttpServerConfig::StreamForRoom): its connection is marked chosen
// the same way and ends on its loop once what is queued on it has been
// written (within the linger time). Only when none may be the listeners
// stop accepting, so new connections wait in the backlog (or, accepted just
// as the last room went, held by their listener), and resume as soon as a
// connection closes, one begins to wait on its client, a request begins to
// wait for a handler or a stream's handler returns, or when one spared for
// its first read may be chosen.
//
// Answering what was taken (FinishRequests, before a stop): the listeners
// close, a connection serves no request after its answer, and the caller waits
// until every request read whole has its answer written (or its connection
// has ended), or until its limit: the requests being handled, and those
// waiting for a handler thread, whose handlers run as ever.
//
// Stopping: the listeners close first (no connection starts afterwards), then
// every open connection is closed on its I/O thread, which fails its pending and
// queued writes and wakes its waits; the handler pool drops what has not
// started and waits for the handlers that run; then the I/O threads end. The
// io_contexts live as long as the last connection object (a stream handle may
// outlive the server), so no socket ever outlives the context it belongs to.

#include "platform/HttpServerSession.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <future>
#include <mutex>

#include "platform/HttpServerOutput.h"
#include "platform/TlsContext.h"

namespace sentrova::platform::http_server {

using boost::system::error_code;
using std::chrono::milliseconds;

namespace {

// Contexts that watch one listening socket (see above).
constexpr std::size_t kLoopsPerListener = 4;
// Pause after a failed accept (out of descriptors, for instance).
constexpr milliseconds kAcceptRetryDelay{100};
// How long Stop waits for connections to finish closing on their I/O threads.
constexpr milliseconds kCloseWait{5000};
// The connections closed to make room are logged at most this often.
constexpr std::chrono::seconds kMadeRoomLogInterval{60};
// Looks for room one accept takes at most (see MakeRoom).
constexpr int kRoomRounds = 8;

std::string DescribeEndpoint(const tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

// FD_CLOEXEC is the only descriptor flag: set without reading it first.
void SetCloseOnExec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

}  // namespace

// ---------------------------------------------------------------------------
// RequestsUnderWay

std::shared_ptr<void> RequestsUnderWay::Take() {
  Count.fetch_add(1);
  // The token keeps the count alive: it may outlive the session.
  return std::shared_ptr<void>(this, [self = shared_from_this()](void*) {
    if (self->Count.fetch_sub(1) != 1) return;
    TMutexLock lock(self->Mutex);
    self->None.notify_all();
  });
}

bool RequestsUnderWay::WaitNone(std::chrono::steady_clock::time_point until) {
  TUniqueLock lock(Mutex);
  return None.wait_until(lock.Native(), until, [this] { return Count.load() == 0; });
}

// ---------------------------------------------------------------------------
// Session

Session::Session(const HttpServerConfig& config, const HttpHandler& handler)
    : SessionServices(config, handler), Handlers("HTTP handler", HttpHandlerLimits::Of(config)) {
  // The I/O threads are joined before the session goes, so the report may
  // refer to it.
  Runtime = std::make_shared<ServerRuntime>(
      config.IoThreads ? config.IoThreads : DefaultIoThreadCount(),
      [this](const std::string& what) { Log("A completion on an HTTP I/O thread failed: " + what); },
      std::max(config.FirstReadGrace, std::chrono::milliseconds(0)));
  const bool needsTls = std::any_of(config.Bindings.begin(), config.Bindings.end(),
                                    [](const HttpBinding& binding) { return binding.Tls; });
  if (needsTls) {
    try {
      TlsServerContext made = MakeTlsServerContext(config.Tls);
      TlsContext = std::move(made.Context);
      CipherFallback = made.CipherListFallbackUsed;
    } catch (const TlsContextError& error) {
      throw HttpServerError(error.what());
    }
  }

  for (const auto& binding : config.Bindings) {
    error_code ec;
    const auto address = asio::ip::make_address(binding.Address, ec);
    if (ec) throw HttpServerError("Invalid listening address \"" + binding.Address + "\"");
    tcp::endpoint endpoint(address, binding.Port);
    const auto refused = [&endpoint](const error_code& why) {
      return HttpServerError("Could not bind socket to " + DescribeEndpoint(endpoint) + ": " + why.message());
    };
    // More than one socket share the port (SO_REUSEPORT). A listening socket
    // on the port, of any program, ours included, fails a bind without it: so
    // a busy port is refused as before, and a second instance cannot silently
    // share this one's port.
    // Groups as even as the count allows: the kernel gives each socket an
    // even share of the connections.
    const std::size_t loops = Runtime->Loops.Size();
    const std::size_t groups = (loops + kLoopsPerListener - 1) / kLoopsPerListener;
    const bool several = groups > 1;
    if (several && binding.Port != 0) {
      tcp::acceptor probe(Runtime->Loops.At(0));
      probe.open(endpoint.protocol(), ec);
      if (!ec) probe.set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec) probe.bind(endpoint, ec);
      if (ec) throw refused(ec);
    }
    auto failing = std::make_shared<std::atomic<int>>(0);
    int listening = -1;  // the socket of the current group of contexts
    for (std::size_t loop = 0; loop < loops; ++loop) {
      auto listener = std::make_unique<Listener>(Runtime->Loops.At(loop), loop);
      listener->Tls = binding.Tls;
      listener->Primary = loop == 0;
      listener->FailingInGroup = failing;
      auto& acceptor = listener->Acceptor;
      const bool firstOfGroup = loop == 0 || loop * groups / loops != (loop - 1) * groups / loops;
      if (firstOfGroup) {
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) {
          SetCloseOnExec(acceptor.native_handle());
          acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        }
        if (!ec && several) {
          const int on = 1;
          if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
            ec = error_code(errno, asio::error::get_system_category());
          }
        }
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) throw refused(ec);
        listening = acceptor.native_handle();
        listener->Port = acceptor.local_endpoint(ec).port();
        endpoint.port(listener->Port);  // an ephemeral port: the others join the first's
      } else {
        const int duplicate = ::fcntl(listening, F_DUPFD_CLOEXEC, 0);
        if (duplicate < 0) throw refused(error_code(errno, asio::error::get_system_category()));
        acceptor.assign(endpoint.protocol(), duplicate, ec);
        if (ec) {
          ::close(duplicate);
          throw refused(ec);
        }
        listener->Port = Listeners.back()->Port;
      }
      Listeners.push_back(std::move(listener));
    }
  }
}


void Session::Begin() {
  for (auto& listener : Listeners) {
    asio::post(listener->Executor, [this, raw = listener.get()] { AcceptNext(*raw); });
  }
  Runtime->Loops.Start();
  Begun = true;
}

bool Session::AtCap() const { return Slots.load() >= std::max<std::size_t>(1, Config.MaxConnections); }

bool Session::MakeRoom(bool& slotPassedOn, WaitClock::time_point accepted, WaitClock::time_point& retryAt) {
  slotPassedOn = false;
  retryAt = WaitClock::time_point::max();
  // A round that does not end took a waiting request out, or found none
  // left: one more round at most then, bar requests that come and go at once.
  for (int round = 0; round < kRoomRounds; ++round) {
    if (!AtCap()) return true;
    // While requests wait for a handler, a connection that began to wait on
    // its client just now is left alone: its head or body is most likely on
    // its way (a request's body sent apart from its head), and one address
    // that holds the cap with waiting requests, sending new ones as its old
    // ones are refused, would otherwise close another client's connection
    // in that moment each time.
    const bool requestsWait = Handlers.WaitingCount() != 0;
    const auto waitedAtLeast =
        requestsWait ? WaitClock::duration(std::max(Config.RoomAfterWaiting, milliseconds(0))) : WaitClock::duration::zero();
    if (auto chosen = Runtime->Waiting.Choose(accepted, waitedAtLeast, retryAt)) {
      // Closed on its own loop; one that has closed meanwhile is gone already
      // (its close saw that it was chosen and left its slot as it was).
      asio::post(Runtime->Loops.At(chosen->Loop), [connection = std::move(chosen->Connection)] {
        if (auto open = connection.lock()) open->FinishNow();
      });
      slotPassedOn = true;
      NoteMadeRoom(MadeRoom);
      return true;
    }
    // One spared for its first read may go within its grace: the new
    // connection waits for it rather than refuse a request that was sent.
    if (retryAt != WaitClock::time_point::max()) return false;
    if (requestsWait) {
      // Every other slot is held past its head. A request that waits for a
      // handler holds its slot for as long as the requests before it run (a
      // slow statement each, in turn), so one address could keep every other
      // out with them: the address with the most waiting gives up its newest.
      const std::optional<bool> refused = Handlers.RefuseForRoom();
      if (!refused) continue;  // none waits any more: look again without the bound
      if (*refused) {
        slotPassedOn = true;
        NoteMadeRoom(RefusedForRoom);
        return true;
      }
      continue;  // its connection had closed meanwhile, giving its slot back: look again
    }
    // Every slot is held by a request being handled or a stream: a stream
    // that its owner gives up (StreamForRoom) ends, its slot the new one's.
    if (!Config.StreamForRoom) return false;
    const std::shared_ptr<HttpStream> stream = Config.StreamForRoom();
    auto* const handle = dynamic_cast<StreamHandle*>(stream.get());
    if (!handle) return false;
    if (handle->GiveUpSlot()) {
      slotPassedOn = true;
      NoteMadeRoom(EndedForRoom);
      return true;
    }
    // Its connection had closed meanwhile, giving its slot back: look again.
  }
  return false;  // the next change of the connections or the queue resumes the listener
}

bool Session::AnyMayMakeRoom() {
  return Runtime->Waiting.Any() || Handlers.WaitingCount() != 0 ||
         (Config.StreamsMayMakeRoom && Config.StreamsMayMakeRoom());
}

void Session::NoteMadeRoom(std::atomic<std::size_t>& count) {
  count.fetch_add(1);
  const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::int64_t last = MadeRoomLoggedAt.load();
  if (last != 0 && now - last < std::chrono::steady_clock::duration(kMadeRoomLogInterval).count()) return;
  if (!MadeRoomLoggedAt.compare_exchange_strong(last, now)) return;
  const std::size_t closed = MadeRoom.exchange(0);
  const std::size_t refused = RefusedForRoom.exchange(0);
  const std::size_t ended = EndedForRoom.exchange(0);
  std::string line = "Connection limit of " + std::to_string(Config.MaxConnections) + " reached; ";
  if (closed != 0) {
    line += "closed " + std::to_string(closed) +
            " connection(s) still waiting on their client to make room, of the addresses that held the most";
  }
  if (refused != 0) {
    line += std::string(closed != 0 ? "; " : "") + "answered 503 to " + std::to_string(refused) +
            " request(s) waiting for a handler to make room, of the addresses that held the most";
  }
  if (ended != 0) {
    line += std::string(closed + refused != 0 ? "; " : "") + "ended " + std::to_string(ended) +
            " stream(s) that their owner gave up to make room";
  }
  Log(line);
}

void Session::PauseAtCap(Listener& listener, WaitClock::time_point retryAt, std::uint64_t joinsSeen) {
  listener.Paused = true;
  AnyPaused.store(true);
  // A connection spared for its first read may be chosen then, with nothing
  // else to resume the listener.
  if (retryAt != WaitClock::time_point::max()) {
    listener.Retry.ArmAt(retryAt, [this, &listener] {
      if (!listener.Paused) return;
      listener.Paused = false;
      AcceptNext(listener);
    });
  }
  if (!CapLogged.exchange(true)) {
    LogThrottled("Connection limit of " + std::to_string(Config.MaxConnections) +
                 " reached with every connection past its request head; new connections wait until one closes");
  }
  // A connection that closed, or began to wait on its client, between the
  // look for room and the pause found no listener to resume. Waiting ones
  // that were there at the look resume nothing: they may not make room
  // before retryAt (spared for their first read), and every listener
  // re-posted at once would only fail again, turning the loops without pause.
  if (!AtCap() || Joins.load() != joinsSeen) ResumeListeners();
}

void Session::AcceptNext(Listener& listener) {
  if (Stopping.load() || AcceptClosed.load()) return;
  const std::uint64_t joinsSeen = Joins.load();
  if (listener.Held) {
    // Taken while the other listeners filled the last room: served first.
    bool slotPassedOn = false;
    WaitClock::time_point retryAt;
    if (!MakeRoom(slotPassedOn, listener.HeldSince, retryAt)) return PauseAtCap(listener, retryAt, joinsSeen);
    tcp::socket socket = std::move(*listener.Held);
    listener.Held.reset();
    Launch(listener, std::move(socket), listener.HeldPeer, slotPassedOn, listener.HeldSince);
    return AcceptNext(listener);
  }
  // At the cap a new connection is taken only when one that waits on its
  // client can make room for it; otherwise it waits in the backlog.
  if (AtCap() && !AnyMayMakeRoom()) return PauseAtCap(listener, WaitClock::time_point::max(), joinsSeen);
  listener.Acceptor.async_accept(listener.PeerOfAccept, [this, &listener](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !listener.Acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or memory, or a connection reset before it was
      // taken: say so once, pause, and go on accepting.
      if (!listener.Failing) {
        listener.Failing = true;
        if (listener.FailingInGroup->fetch_add(1) == 0) {
          Log("Accepting on port " + std::to_string(listener.Port) + " failed: " + ec.message() + "; retrying");
        }
      }
      // The listener lives until its loop has stopped.
      listener.Retry.Arm(kAcceptRetryDelay, [this, &listener] { AcceptNext(listener); });
      return;
    }
    if (listener.Failing) {
      listener.Failing = false;
      if (listener.FailingInGroup->fetch_sub(1) == 1) {
        Log("Accepting on port " + std::to_string(listener.Port) + " works again");
      }
    }
    bool slotPassedOn = false;
    const auto accepted = WaitClock::now();
    const std::uint64_t joinsAtLook = Joins.load();
    WaitClock::time_point retryAt;
    if (!MakeRoom(slotPassedOn, accepted, retryAt)) {
      // Every listener had an accept under way when the last room went, or
      // those that wait on their client are all just accepted: this
      // connection waits, held like one in the backlog, until there is room.
      listener.Held.emplace(std::move(socket));
      listener.HeldPeer = listener.PeerOfAccept;
      listener.HeldSince = accepted;
      return PauseAtCap(listener, retryAt, joinsAtLook);
    }
    Launch(listener, std::move(socket), listener.PeerOfAccept, slotPassedOn, accepted);
    AcceptNext(listener);
  });
}

void Session::Launch(Listener& listener, tcp::socket socket, const tcp::endpoint& peer, bool slotPassedOn,
                     WaitClock::time_point accepted) {
  // A slot passed on and not used goes back: the connection that gave it up
  // closes all the same.
  const auto giveBack = [&] {
    if (slotPassedOn) {
      Slots.fetch_sub(1);
      ResumeListeners();
    }
  };
  if (Stopping.load()) return giveBack();  // the socket closes with it
  SetCloseOnExec(socket.native_handle());
  std::shared_ptr<ConnectionBase> connection;
  try {
    connection = MakeConnection(*this, listener.Loop, std::move(socket), listener.Port, peer, listener.Tls, accepted);
  } catch (...) {
    return giveBack();  // no memory for it: the socket closes with it
  }
  if (!slotPassedOn) Slots.fetch_add(1);
  OpenCount.fetch_add(1);
  // On the listener's loop, which is the connection's: Start registers it
  // there at once, so a sweep of that loop by Stop, which runs after this
  // handler, finds it.
  connection->Start();
}

void Session::Unregister(bool slotPassedOn) {
  if (!slotPassedOn) Slots.fetch_sub(1);
  if (OpenCount.fetch_sub(1) == 1 && Stopping.load()) {
    TMutexLock lock(Mutex);
    AllClosed.notify_all();
  }
  ResumeListeners();
}

void Session::WaiterJoined() {
  Joins.fetch_add(1);
  if (AnyPaused.load()) ResumeListeners();
}

void Session::ResumeListeners() {
  if (!AnyPaused.load() || (AtCap() && !AnyMayMakeRoom())) return;
  if (!AnyPaused.exchange(false)) return;  // another closing connection resumes them
  for (auto& listener : Listeners) {
    asio::post(listener->Executor, [this, raw = listener.get()] {
      if (!raw->Paused) return;
      raw->Paused = false;
      if (CapLogged.exchange(false)) LogThrottled("Accepting new connections again");
      AcceptNext(*raw);
    });
  }
}

void Session::CloseListeners() {
  if (AcceptClosed.exchange(true)) return;
  std::vector<std::future<void>> closed;
  for (auto& listener : Listeners) {
    auto done = std::make_shared<std::promise<void>>();
    closed.push_back(done->get_future());
    asio::post(listener->Executor, [raw = listener.get(), done] {
      error_code ignored;
      raw->Acceptor.close(ignored);
      raw->Held.reset();  // a connection held at the cap closes with its listener
      raw->Retry.Cancel();
      done->set_value();
    });
  }
  for (auto& done : closed) {
    if (Begun) done.wait();
  }
}

bool Session::FinishRequests(std::chrono::steady_clock::time_point until) {
  // Set before the listeners close, which waits for each of their loops: an
  // answer written meanwhile closes its connection (Connection: close) rather
  // than keeping it for a request the server would no longer serve, and a
  // connection accepted meanwhile closes at once, as one the listener's
  // close finds in its backlog does.
  Finishing.store(true);
  CloseListeners();
  return UnderWay->WaitNone(until);
}

void Session::Shutdown() {
  if (ShutDown) return;
  ShutDown = true;
  StopSource.request_stop();

  // No connection starts from here on.
  CloseListeners();
  Stopping.store(true);
  // Every open connection is closed on its own thread.
  for (std::size_t loop = 0; loop < Runtime->Loops.Size(); ++loop) {
    asio::post(Runtime->Loops.At(loop), [runtime = Runtime.get(), loop] {
      std::vector<std::shared_ptr<ConnectionBase>> open;
      for (const auto& [key, weak] : runtime->Open[loop]) {
        if (auto connection = weak.lock()) open.push_back(std::move(connection));
      }
      for (auto& connection : open) connection->FinishNow();
    });
  }
  // Handlers still running see their writes fail and their waits wake.
  Handlers.Shutdown();
  {
    TUniqueLock lock(Mutex);
    AllClosed.wait_for(lock.Native(), kCloseWait, [this] { return OpenCount.load() == 0; });
  }
  Runtime->Loops.Stop();
  Runtime->Loops.Join();
  Begun = false;
}

}  // namespace sentrova::platform::http_server
