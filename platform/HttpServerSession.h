#pragma once
// One Start..Stop of an HTTP server: the listening sockets on every I/O loop,
// the connection cap and the orderly stop (see HttpServerSession.cpp for how
// accepting and stopping go). HttpServer owns one while it runs. Includes
// Asio: for the server layer's .cpp files only.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HttpServerConnection.h"
#include "platform/HttpServerTypes.h"
#include "platform/LogThrottle.h"
#include "platform/ThreadSafety.h"
#include "platform/TimedIo.h"

namespace sentrova::platform::http_server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class Session final : public SessionServices {
public:
  // Loads TLS when a binding needs it and binds every port; throws
  // HttpServerError, leaving nothing open.
  Session(const HttpServerConfig& config, const HttpHandler& handler);
  ~Session() { Shutdown(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Begin();
  // Closes the listening sockets and waits until they are closed; the open
  // connections go on. Owner thread; once.
  void CloseListeners();
  // Closes the listeners, serves no further request on a kept-alive
  // connection and waits until every request read whole is answered, or
  // until until; true when all are. Owner thread.
  bool FinishRequests(std::chrono::steady_clock::time_point until);
  void Shutdown();

  std::vector<std::uint16_t> Ports() const {
    std::vector<std::uint16_t> ports;
    for (const auto& listener : Listeners) {
      if (listener->Primary) ports.push_back(listener->Port);
    }
    return ports;
  }
  std::size_t OpenConnections() const { return OpenCount.load(); }
  std::size_t WaitingRequests() { return Handlers.WaitingCount(); }
  bool CipherListFallbackUsed() const { return CipherFallback; }

  // SessionServices
  bool IsStopping() const override { return Stopping.load() || Finishing.load(); }
  void Unregister(bool slotPassedOn) override;
  void WaiterJoined() override;
  HttpHandlerAdmission RunHandler(const HttpPeerKey& sender, std::function<void()>&& job,
                                  HttpHandlerQueue::Ticket& ticket, HttpHandlerQueue::Refusal refusal,
                                  std::string jobClass) override {
    return Handlers.Post(sender, std::move(job), ticket, std::move(refusal), std::move(jobClass));
  }
  bool WithdrawHandler(const HttpPeerKey& sender, HttpHandlerQueue::Ticket ticket) override {
    return Handlers.Withdraw(sender, ticket);
  }
  const HttpHandlerLimits& HandlerLimits() const override { return Handlers.Limits(); }

  void Log(const std::string& line) const {
    if (Config.Log) {
      try {
        Config.Log(line);
      } catch (...) {
        // The log is best effort; it never ends a connection.
      }
    }
  }
  // A line that clients can make the layer write at their own rate: at most
  // once a minute for each place that logs it, with the count of the others
  // (platform/LogThrottle.h).
  void LogThrottled(std::string_view line, LogSite site = LogSite::Here()) {
    if (!Config.Log) return;
    if (auto text = Throttled.Pass(line, site)) Log(*text);
  }

private:
  // One per binding and I/O context: each group of contexts watches one
  // listening socket of the binding (a descriptor of its own for it), so a new
  // connection goes to whichever context of the group takes it first, and each
  // context serves the connections it accepted itself, with no hand-over to
  // another thread.
  struct Listener {
    Listener(asio::io_context& context, std::size_t loop)
        : Loop(loop), Executor(context.get_executor()), Acceptor(context), Retry(context.get_executor()) {}
    const std::size_t Loop;  // the index of its I/O loop
    asio::io_context::executor_type Executor;  // one thread: the listener's work is serial
    tcp::acceptor Acceptor;
    tcp::endpoint PeerOfAccept;  // filled by the one accept under way
    std::optional<tcp::socket> Held;  // accepted beyond the cap, served on resume
    tcp::endpoint HeldPeer;
    WaitClock::time_point HeldSince{};  // when Held was accepted
    // The pause after a failed accept, or at the cap until a connection
    // spared for its first read may be chosen.
    OperationTimeout Retry;
    std::uint16_t Port = 0;
    bool Tls = false;
    bool Paused = false;       // on its thread: stopped at the connection cap
    bool Failing = false;      // on its thread: counted in FailingInGroup
    bool Primary = false;      // the first of its binding, which names the port
    // Listeners of the binding whose accepts fail now: the failure is logged
    // when the first starts failing, the recovery when the last recovers.
    std::shared_ptr<std::atomic<int>> FailingInGroup;
  };

  void AcceptNext(Listener& listener);
  bool AtCap() const;
  // Stops listener at the connection cap until a connection closes, a
  // connection begins to wait on its client, or retryAt (max(): none); on
  // its thread. joinsSeen: Joins when it last looked for room.
  void PauseAtCap(Listener& listener, WaitClock::time_point retryAt, std::uint64_t joinsSeen);
  // Room for one more connection, accepted at accepted: a free slot, or at
  // the cap the slot of a connection waiting on its client (see
  // ClientWaiters::Choose), which is closed on its loop, or when none may
  // go now or soon, the slot of a connection whose request waits for a
  // handler, of the address with the most waiting (see
  // HttpHandlerQueue::RefuseForRoom), which answers 503 and closes
  // (slotPassedOn then: the new connection takes that slot over), or when
  // none waits, the slot of a stream its owner gives up
  // (HttpServerConfig::StreamForRoom), which ends. False when none may give
  // up its slot; retryAt then says when one spared for its first read may.
  bool MakeRoom(bool& slotPassedOn, WaitClock::time_point accepted, WaitClock::time_point& retryAt);
  // Whether a connection may give up its slot at the cap: one waits on its
  // client, a request waits for a handler, or the streams' owner would give
  // one up.
  bool AnyMayMakeRoom();
  // Logs the connections closed, the waiting requests refused and the
  // streams ended to make room, at most once a minute.
  void NoteMadeRoom(std::atomic<std::size_t>& count);
  // Makes and starts the connection of a socket accepted at accepted; on the
  // listener's thread. slotPassedOn: see MakeRoom.
  void Launch(Listener& listener, tcp::socket socket, const tcp::endpoint& peer, bool slotPassedOn,
              WaitClock::time_point accepted);
  void ResumeListeners();

  std::vector<std::unique_ptr<Listener>> Listeners;
  bool CipherFallback = false;
  bool Begun = false;     // owner thread only: the I/O threads run
  // Handlers that may block, on threads named "HTTP handler", shared by who
  // sends (HttpHandlerQueue.h).
  HttpHandlerQueue Handlers;
  bool ShutDown = false;  // owner thread only
  std::atomic<bool> CapLogged{false};
  LogThrottles Throttled;
  std::atomic<std::size_t> OpenCount{0};
  // The slots of MaxConnections held: the open connections but those chosen
  // to make room, whose slot a new connection holds while they close.
  std::atomic<std::size_t> Slots{0};
  // Connections closed, waiting requests refused and streams ended to make
  // room since the last line that said so, and when that line was logged
  // (steady clock ticks; 0: never).
  std::atomic<std::size_t> MadeRoom{0};
  std::atomic<std::size_t> RefusedForRoom{0};
  std::atomic<std::size_t> EndedForRoom{0};
  std::atomic<std::int64_t> MadeRoomLoggedAt{0};

  std::atomic<bool> Stopping{false};
  std::atomic<bool> Finishing{false};  // FinishRequests was called
  std::atomic<bool> AcceptClosed{false};
  std::atomic<bool> AnyPaused{false};
  // Connections that began to wait on their client so far (WaiterJoined):
  // a listener that pauses knows whether one came since it looked for room.
  std::atomic<std::uint64_t> Joins{0};
  // Only for Stop's wait until OpenCount reaches zero.
  TMutex Mutex;
  std::condition_variable AllClosed;
};

}  // namespace sentrova::platform::http_server
