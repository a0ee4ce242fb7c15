// SendHttpRequestAsync: the process's asynchronous HTTP client.
//
// Threads: an IoContexts set of its own ("HTTP client", one loop per two
// cores, one to four), started on first use and stopped at exit. Each loop
// carries one client: a libcurl multi handle driven through libcurl's
// multi-socket interface from Asio, on that loop's thread only. More than one
// loop, because a connection's set-up and teardown cost its thread system
// time (on loopback the peer's side of the exchange is charged to it too):
// one thread became the limit of deliveries per second.
//
// How libcurl is driven:
//   - every socket libcurl names (socket callback) is watched with an Asio
//     descriptor waiting for what libcurl wants (read, write); on
//     CURL_POLL_REMOVE, and when libcurl closes the socket (through our close
//     callback, just before the close), the descriptor is released, never
//     closed by Asio. A connection attempt that never connected is closed by
//     libcurl 7.88 without our close callback, and its CURL_POLL_REMOVE comes
//     just after the close (see ReleaseWatchedDescriptor). A wait that
//     completes after its socket went (or after the same number came back as
//     another socket) is told by the socket's generation and dropped; a wait
//     is armed again only for what libcurl still wants;
//   - libcurl's timer (timer callback) is a steady_timer; so are our own
//     deadlines (idle and response time-outs), kept in a heap and checked when
//     the earliest is due;
//   - libcurl is never entered from its own callbacks: the callbacks only
//     record, and curl_multi_socket_action runs from the loop's completions;
//   - other threads hand over a transfer, and a stop token its cancellation,
//     by posting to the loop; once the process is ending nothing is posted.
// Easy handles are reused (reset before each use).

#include "platform/AsyncHttpClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <exception>
#include <future>
#include <list>
#include <optional>
#include <queue>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/CurlHttp.h"
#include "platform/CurlTransfer.h"
#include "platform/IoContexts.h"
#include "platform/LoopHttpClient.h"
#include "platform/ThreadSafety.h"

namespace sentrova::platform {

using namespace curl;
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Transfers submitted whose Done has not returned yet. Kept apart from the
// clients so that asking does not start their threads.
std::atomic<std::size_t> AsyncTransfersInFlight{0};

class AsyncClient;

// One asynchronous transfer. Owned by its client from submission to the call
// of Done; never moved (libcurl and the exchange point into it).
struct AsyncTransfer {
  AsyncTransfer(HttpClientRequest request, HttpClientDone done)
      : Request(std::move(request)), Done(std::move(done)), Exchange(Request) {}

  HttpClientRequest Request;
  HttpClientDone Done;
  HttpExchange Exchange;
  std::optional<Target> Where;
  HeaderList Headers;
  HeaderList Resolve;  // the caller's addresses of the host (HttpClientRequest::ResolvedAddresses)
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  Activity Watch;
  Limits Timeouts;
  EasyHandle Easy;
  AsyncClient* Client = nullptr;
  // Tells this transfer from a later one at the same address, for the
  // deadlines and cancellations that name it after it has ended.
  std::uint64_t Serial = 0;
  // Registered by the client's thread and dropped there before the transfer
  // goes, so no stop callback can reach a transfer that has gone.
  std::optional<std::stop_callback<std::function<void()>>> OnStop;
  // The socket libcurl watches for it now (told by OnSocket), for a reset
  // when our side gives the transfer up (ResetWhenClosed).
  curl_socket_t Socket = CURL_SOCKET_BAD;
};

// A transfer on its way to its client's thread. One that never arrives (its
// loop stopped first: the process is ending) leaves the count all the same.
struct Handover {
  explicit Handover(std::unique_ptr<AsyncTransfer> transfer) : Transfer(std::move(transfer)) {}
  Handover(Handover&&) = default;
  Handover& operator=(Handover&&) = delete;
  ~Handover() {
    if (Transfer) --AsyncTransfersInFlight;
  }
  std::unique_ptr<AsyncTransfer> Transfer;
};

// The way into one client's loop from other threads. Posting stops for good
// when the process ends, before the loops go.
class Entrance {
public:
  explicit Entrance(asio::io_context& loop) : Loop(loop) {}

  // False, and job left as it was, once closed.
  template <class Job>
  bool Post(Job& job) {
    TMutexLock guard(Lock);
    if (Closed) return false;
    asio::post(Loop, std::move(job));
    return true;
  }

  void Close() {
    TMutexLock guard(Lock);
    Closed = true;
  }

private:
  asio::io_context& Loop;
  TMutex Lock;
  bool Closed GUARDED_BY(Lock) = false;
};

// One multi handle and every transfer in it, on one loop. Apart from Submit
// and the stop callbacks, which go through the entrance, everything here runs
// on that loop's thread.
class AsyncClient {
public:
  AsyncClient(asio::io_context& loop, std::size_t maxRunning)
      : Loop(loop), Door(loop), MaxRunning(maxRunning), CurlTimer(loop), LimitTimer(loop) {
    Multi.reset(curl_multi_init());
    if (!Multi) throw std::runtime_error("The HTTP client's multi handle could not be made");
    curl_multi_setopt(Multi.get(), CURLMOPT_SOCKETFUNCTION, &AsyncClient::OnSocket);
    curl_multi_setopt(Multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(Multi.get(), CURLMOPT_TIMERFUNCTION, &AsyncClient::OnTimer);
    curl_multi_setopt(Multi.get(), CURLMOPT_TIMERDATA, this);
    // The connections KeepAlive transfers leave open, kept for the next ones
    // (libcurl's default follows the transfers running, so that a pause
    // would close them all); beyond it the one idle longest is closed.
    curl_multi_setopt(Multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(kKeptConnections));
  }

  AsyncClient(const AsyncClient&) = delete;
  AsyncClient& operator=(const AsyncClient&) = delete;

  // Any thread. False once the process is ending; transfer is then left
  // with the caller.
  bool Submit(std::unique_ptr<AsyncTransfer>& transfer) {
    ++AsyncTransfersInFlight;
    TakeJob job{this, Handover(std::move(transfer))};
    if (Door.Post(job)) return true;
    transfer = std::move(job.Handed.Transfer);
    --AsyncTransfersInFlight;
    return false;
  }

  // On the loop's thread, at exit: every transfer is ended and dropped without
  // a call of its Done (whatever it would report to may be gone by now), and
  // libcurl lets go of its sockets. Nothing runs here afterwards.
  void Shutdown() {
    Stopped = true;
    for (auto& [transfer, owned] : Running) {
      owned->OnStop.reset();
      ResetWhenClosed(*owned);
      curl_multi_remove_handle(Multi.get(), owned->Easy.get());
    }
    for (auto& owned : Waiting) owned->OnStop.reset();
    AsyncTransfersInFlight -= Running.size() + Waiting.size();
    Running.clear();
    Waiting.clear();
    WaitingAt.clear();
    Spare.clear();
    Multi.reset();  // may still tell of sockets it closes (OnSocket)
    for (auto& [socket, watch] : Sockets) ReleaseWatchedDescriptor(*watch);
    Sockets.clear();
    CurlTimer.cancel();
    LimitTimer.cancel();
  }

  // Closes the entrance: from now on Submit and the stop callbacks answer
  // false and post nothing. Any thread.
  void CloseEntrance() { Door.Close(); }

private:
  // Submit's hand-over, run on the loop.
  struct TakeJob {
    AsyncClient* Client;
    Handover Handed;
    void operator()() { Client->Take(std::move(Handed.Transfer)); }
  };

  // Easy handles kept for reuse; more finished at once are freed.
  static constexpr std::size_t kSpareHandles = 16;
  // Idle connections of KeepAlive transfers kept per loop.
  static constexpr std::size_t kKeptConnections = 256;

  // A socket libcurl asked us to watch. Generation tells this watch from an
  // earlier or later one of the same descriptor number.
  struct SocketWatch {
    explicit SocketWatch(asio::io_context& loop) : Descriptor(loop) {}
    asio::posix::stream_descriptor Descriptor;  // never closed here: the socket is libcurl's
    int Wanted = 0;                             // CURL_POLL_IN / CURL_POLL_OUT
    bool Reading = false;                       // a read wait is under way
    bool Writing = false;
    std::uint64_t Generation = 0;
  };

  // -- libcurl's callbacks: record and arm, never enter libcurl ---------------

  // What libcurl wants of a socket. socketp is the watch libcurl's entry for
  // the socket carries (curl_multi_assign), null for a socket new to it: a
  // watch of ours that is not the entry's belongs to an earlier socket of the
  // same number, closed without a word, and goes.
  static int OnSocket(CURL* easy, curl_socket_t socket, int what, void* user, void* socketp) {
    auto& client = *static_cast<AsyncClient*>(user);
    NoteSocketOf(easy, socket, what);
    try {
      auto found = client.Sockets.find(socket);
      if (what == CURL_POLL_REMOVE) {
        if (found != client.Sockets.end() && found->second.get() == socketp) client.Forget(socket);
        return 0;
      }
      if (found != client.Sockets.end() && found->second.get() != socketp) {
        client.Forget(socket);
        found = client.Sockets.end();
      }
      if (found == client.Sockets.end()) {
        auto watch = std::make_unique<SocketWatch>(client.Loop);
        error_code ec;
        watch->Descriptor.assign(socket, ec);
        if (ec) {
          client.Unwatchable.emplace_back(easy, "the connection's socket cannot be watched: " + ec.message());
          return 0;
        }
        watch->Generation = ++client.LastSocketGeneration;
        found = client.Sockets.emplace(socket, std::move(watch)).first;
        curl_multi_assign(client.Multi.get(), socket, found->second.get());
      }
      found->second->Wanted = what;
      client.Arm(socket, *found->second);
    } catch (const std::exception& e) {
      client.Unwatchable.emplace_back(easy, std::string("the connection's socket cannot be watched: ") + e.what());
    }
    return 0;
  }

  // libcurl closes the sockets of its connections through this, so that the
  // watch of a socket goes before the socket does (a CURL_POLL_REMOVE that
  // comes after the close finds nothing to release). Not the sockets of
  // attempts that never connected: see ReleaseWatchedDescriptor.
  static int OnClose(void* user, curl_socket_t socket) {
    static_cast<AsyncClient*>(user)->Forget(socket);
    return ::close(socket) == 0 ? 0 : 1;
  }

  // Stops watching socket, which stays open (or which libcurl has just
  // closed, see ReleaseWatchedDescriptor): its waits end with
  // operation_aborted and are dropped by their generation check.
  void Forget(curl_socket_t socket) {
    const auto found = Sockets.find(socket);
    if (found == Sockets.end()) return;
    ReleaseWatchedDescriptor(*found->second);
    Sockets.erase(found);
  }

  // Takes the watch's descriptor out of this loop's epoll set (epoll_ctl on
  // its number), leaving the socket open. libcurl 7.88 closes a connection
  // attempt that never connected (a transfer ended or timed out while
  // connecting, the loser of a race between addresses) without our close
  // callback, and says CURL_POLL_REMOVE only after the close, in the same
  // call: by then another thread (another loop's transfer) may have been
  // given the number for a socket of its own. The epoll_ctl then names that
  // socket in this loop's set, which never holds it (each loop registers
  // only the sockets its own transfers make), and fails with ENOENT: nothing
  // changes for the other transfer, and the set had already dropped the
  // closed socket itself. This loop makes no socket between libcurl's close
  // and its CURL_POLL_REMOVE, so the number never names a socket registered
  // here. ThreadSanitizer, which treats a descriptor number as memory,
  // reports the call all the same (tests/tsan-suppressions.txt).
  static void ReleaseWatchedDescriptor(SocketWatch& watch) { watch.Descriptor.release(); }

  // libcurl's timer: -1 none, 0 at once. A timer that fires early costs
  // nothing, so it is set again only when libcurl wants it sooner.
  static int OnTimer(CURLM*, long timeoutMs, void* user) {
    auto& client = *static_cast<AsyncClient*>(user);
    if (timeoutMs < 0) {
      client.CurlDue.reset();
      return 0;
    }
    const auto due = Clock::now() + milliseconds(timeoutMs);
    client.CurlDue = due;
    try {
      if (!client.CurlArmed || due < *client.CurlArmed) client.ArmCurlTimer(due);
    } catch (...) {
      return -1;  // libcurl fails the transfers rather than leaving them unwatched
    }
    return 0;
  }

  // -- Waiting on the loop --------------------------------------------------------

  // Starts the waits libcurl wants and that are not under way yet.
  void Arm(curl_socket_t socket, SocketWatch& watch) {
    if ((watch.Wanted & CURL_POLL_IN) && !watch.Reading) Wait(socket, watch, true);
    if ((watch.Wanted & CURL_POLL_OUT) && !watch.Writing) Wait(socket, watch, false);
  }

  void Wait(curl_socket_t socket, SocketWatch& watch, bool read) {
    (read ? watch.Reading : watch.Writing) = true;
    const auto type = read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write;
    watch.Descriptor.async_wait(type, [this, socket, read, generation = watch.Generation](error_code ec) {
      SocketWatch* current = Watched(socket, generation);
      if (current == nullptr || Stopped) return;  // the socket went meanwhile
      (read ? current->Reading : current->Writing) = false;
      if (ec == asio::error::operation_aborted) return;
      if (!(current->Wanted & (read ? CURL_POLL_IN : CURL_POLL_OUT))) return;  // no longer wanted
      Act(socket, ec ? CURL_CSELECT_ERR : (read ? CURL_CSELECT_IN : CURL_CSELECT_OUT));
      if (SocketWatch* still = Watched(socket, generation)) Arm(socket, *still);
    });
  }

  SocketWatch* Watched(curl_socket_t socket, std::uint64_t generation) {
    const auto found = Sockets.find(socket);
    return found != Sockets.end() && found->second->Generation == generation ? found->second.get() : nullptr;
  }

  void ArmCurlTimer(Clock::time_point due) {
    CurlArmed = due;
    CurlTimer.expires_at(due);
    CurlTimer.async_wait([this, generation = ++CurlTimerGeneration](error_code ec) {
      if (ec || generation != CurlTimerGeneration || Stopped) return;
      CurlArmed.reset();
      if (!CurlDue) return;  // libcurl took its timer back
      if (*CurlDue > Clock::now()) return ArmCurlTimer(*CurlDue);  // moved later meanwhile
      CurlDue.reset();
      Act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  // Our deadlines: the timer waits for the earliest.
  void ScheduleLimits() {
    if (Deadlines.empty()) return;
    const Clock::time_point due = Deadlines.top().When;
    if (LimitArmed && *LimitArmed <= due) return;
    LimitArmed = due;
    LimitTimer.expires_at(due);
    LimitTimer.async_wait([this, generation = ++LimitTimerGeneration](error_code ec) {
      if (ec || generation != LimitTimerGeneration || Stopped) return;
      LimitArmed.reset();
      EndOverdue();
      AfterEvent();
    });
  }

  // Lets libcurl work on what is ready, then takes in what that changed.
  void Act(curl_socket_t socket, int action) {
    int running = 0;
    curl_multi_socket_action(Multi.get(), socket, action, &running);
    AfterEvent();
  }

  // After anything that may have ended or started transfers or moved the
  // deadlines.
  void AfterEvent() {
    ReadDone();
    EndUnwatchable();
    StartWaiting();
    ScheduleLimits();
  }

  // -- Transfers ------------------------------------------------------------------

  // A submitted transfer arrives: a request that cannot be sent ends at once;
  // the others wait for a place, their stop token watched from now on.
  void Take(std::unique_ptr<AsyncTransfer> owned) {
    if (Stopped) {
      --AsyncTransfersInFlight;  // dropped unreported, as at exit
      return;
    }
    AsyncTransfer& transfer = *owned;
    HttpClientResult refusal;
    transfer.Where = HttpTarget(transfer.Request, refusal);
    if (!transfer.Where) return Deliver(std::move(owned), std::move(refusal));
    transfer.Client = this;
    transfer.Serial = ++LastSerial;
    Waiting.push_back(std::move(owned));
    WaitingAt.emplace(&transfer, std::prev(Waiting.end()));
    // Registered last: a token stopped already calls at once, and the posted
    // cancellation ends the transfer after this.
    if (transfer.Request.Cancel.stop_possible()) {
      transfer.OnStop.emplace(transfer.Request.Cancel, [this, serial = transfer.Serial, at = &transfer] {
        auto job = [this, serial, at] { Cancel(serial, at); };
        Door.Post(job);  // refused at exit, when the transfer is dropped anyway
      });
    }
    StartWaiting();
    ScheduleLimits();
  }

  void Cancel(std::uint64_t serial, AsyncTransfer* at) {
    if (Stopped) return;
    if (AsyncTransfer* transfer = Find(at, serial)) {
      End(transfer, TransferError::Cancelled);
    } else if (const auto waiting = WaitingAt.find(at);
               waiting != WaitingAt.end() && (*waiting->second)->Serial == serial) {
      // Cancelled before it started: nothing was sent.
      std::unique_ptr<AsyncTransfer> owned = std::move(*waiting->second);
      Waiting.erase(waiting->second);
      WaitingAt.erase(waiting);
      owned->OnStop.reset();
      const std::string where = owned->Where->HostPort();
      Deliver(std::move(owned), Refused(TransferError::Cancelled, "Request to " + where + " cancelled"));
    }
    AfterEvent();
  }

  // Starts waiting transfers, oldest first, while places are free.
  void StartWaiting() {
    while (!Waiting.empty() && Running.size() < MaxRunning && !Stopped) {
      std::unique_ptr<AsyncTransfer> owned = std::move(Waiting.front());
      Waiting.pop_front();
      WaitingAt.erase(owned.get());
      Begin(std::move(owned));
    }
  }

  // Sets the transfer up and adds it; a request that cannot be sent ends at once.
  void Begin(std::unique_ptr<AsyncTransfer> owned) {
    AsyncTransfer& transfer = *owned;
    if (!Spare.empty()) {
      transfer.Easy = std::move(Spare.back());
      Spare.pop_back();
    } else {
      transfer.Easy.reset(curl_easy_init());
    }
    CURL* easy = transfer.Easy.get();
    if (easy == nullptr) {
      return Deliver(std::move(owned), Refused(TransferError::Other, "The HTTP client could not start: out of memory"));
    }
    std::string invalid =
        Configure(easy, transfer.Request, transfer.Headers, transfer.Resolve, transfer.Exchange, transfer.ErrorBuffer);
    if (!invalid.empty()) {
      Recycle(transfer);
      return Deliver(std::move(owned), Refused(TransferError::InvalidRequest, std::move(invalid)));
    }
    WatchActivity(easy, transfer.Watch);
    // A connection of its own for every transfer and none kept afterwards, as
    // with SendHttpRequest, unless the caller keeps its connections (it
    // bounds how many it holds). It also spares libcurl its search for a
    // reusable connection, which walks every busy connection to the same host.
    if (!transfer.Request.KeepAlive) {
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    // libcurl allocates its whole receive buffer when it connects (16 KiB
    // unless told), and thousands of transfers may wait at a silent peer at
    // once. The answers they wait for are mostly small JSON; a larger one is
    // only read in more steps (a 4 MiB answer, the largest kept by default,
    // in 4096 reads instead of 256). The lower bound libcurl accepts.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 1024L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(&transfer));
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &AsyncClient::OnClose);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    transfer.Timeouts = Limits{transfer.Request.ConnectTimeout, transfer.Request.ResponseTimeout,
                               transfer.Request.IdleTimeout};
    transfer.Watch.Last = Clock::now();
    transfer.Watch.OnFirstConnect = &AsyncClient::OnFirstConnect;
    transfer.Watch.Context = &transfer;
    if (const CURLMcode added = curl_multi_add_handle(Multi.get(), easy); added != CURLM_OK) {
      Recycle(transfer);
      return Deliver(std::move(owned), Refused(TransferError::Other, "Transfer with " + transfer.Where->HostPort() +
                                                                         " failed: " + curl_multi_strerror(added)));
    }
    Running.emplace(&transfer, std::move(owned));
    if (transfer.Timeouts.Idle > milliseconds(0)) {
      Deadlines.push({transfer.Watch.Last + transfer.Timeouts.Idle, transfer.Serial, &transfer, TransferError::IdleTimeout});
    }
  }

  // The response time-out runs from the first connection (OnConnected), on
  // the loop's thread inside libcurl.
  static void OnFirstConnect(void* context) {
    auto& transfer = *static_cast<AsyncTransfer*>(context);
    if (transfer.Timeouts.Response <= milliseconds(0)) return;
    transfer.Client->Deadlines.push({*transfer.Watch.ConnectedAt + transfer.Timeouts.Response, transfer.Serial,
                                     &transfer, TransferError::ResponseTimeout});
  }

  // The running transfer that at and serial name; null once it has ended.
  AsyncTransfer* Find(AsyncTransfer* at, std::uint64_t serial) {
    const auto found = Running.find(at);
    return found != Running.end() && found->second->Serial == serial ? at : nullptr;
  }

  // Ends the transfers that ran out of time. Costs what is due, not what
  // runs: deadlines wait in a heap, each transfer's idle one moved on only
  // when it comes up.
  void EndOverdue() {
    const auto now = Clock::now();
    while (!Deadlines.empty() && Deadlines.top().When <= now) {
      const Deadline due = Deadlines.top();
      Deadlines.pop();
      AsyncTransfer* transfer = Find(due.Transfer, due.Serial);
      if (transfer == nullptr) continue;
      // As in the synchronous loop: the idle limit first, and it also runs
      // while connecting. An idle deadline that activity has moved comes back later.
      const milliseconds idle = transfer->Timeouts.Idle;
      if (idle > milliseconds(0) && transfer->Watch.Last + idle <= now) {
        End(transfer, TransferError::IdleTimeout);
      } else if (due.Kind == TransferError::ResponseTimeout) {
        End(transfer, TransferError::ResponseTimeout);
      } else {
        Deadlines.push({transfer->Watch.Last + idle, due.Serial, transfer, TransferError::IdleTimeout});
      }
    }
  }

  // Transfers whose socket could not be watched: ended rather than left to
  // hang (out of memory, or the system's limit of watched descriptors).
  void EndUnwatchable() {
    while (!Unwatchable.empty()) {
      auto [easy, why] = std::move(Unwatchable.back());
      Unwatchable.pop_back();
      char* privateData = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
      auto* transfer = reinterpret_cast<AsyncTransfer*>(privateData);
      if (transfer == nullptr || !Running.contains(transfer)) continue;
      Outcome outcome;
      outcome.Own = TransferError::Other;
      outcome.OwnText = std::move(why);
      Finish(transfer, std::move(outcome));
    }
  }

  void End(AsyncTransfer* transfer, TransferError why) {
    Outcome outcome;
    outcome.Own = why;
    Finish(transfer, outcome);
  }

  void ReadDone() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(Multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // The message is gone once its handle is removed: read it first.
      CURL* easy = message->easy_handle;
      Outcome outcome;
      outcome.Code = message->data.result;
      char* privateData = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
      auto* transfer = reinterpret_cast<AsyncTransfer*>(privateData);
      if (transfer != nullptr && Running.contains(transfer)) Finish(transfer, outcome);
    }
  }

  // Removes a running transfer (aborting it when unfinished) and calls its Done.
  void Finish(AsyncTransfer* transfer, Outcome outcome) {
    const auto found = Running.find(transfer);
    if (found == Running.end()) return;
    std::unique_ptr<AsyncTransfer> owned = std::move(found->second);
    Running.erase(found);
    owned->OnStop.reset();  // waits for a stop callback running on another thread
    if (outcome.Own != TransferError::None) ResetWhenClosed(*owned);
    curl_multi_remove_handle(Multi.get(), owned->Easy.get());
    outcome.Connected = owned->Watch.ConnectedAt.has_value();

    AsyncTransfer& ended = *owned;
    HttpClientResult result = AsyncOutcome(ended.Easy.get(), *ended.Where, ended.Request, ended.Exchange, outcome,
                                           ended.Timeouts, ended.ErrorBuffer);
    Recycle(ended);
    Deliver(std::move(owned), std::move(result));
  }

  // A transfer our side ends before its answer (cancelled, past a time-out,
  // the process stopping) gives its request up: its connection closes with a
  // reset, which tells the server so. A plain close would look like a client
  // that has only ended what it sends after its request, which HTTP/1.1
  // allows and a server answers all the same (the companion would run the
  // statement to its end).
  static void ResetWhenClosed(const AsyncTransfer& transfer) {
    if (transfer.Socket == CURL_SOCKET_BAD) return;
    const linger abrupt{1, 0};
    ::setsockopt(transfer.Socket, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  }
  // Keeps the socket libcurl watches for easy's transfer (see
  // AsyncTransfer::Socket); libcurl stops watching a socket before it closes
  // it, so the one kept is open.
  static void NoteSocketOf(CURL* easy, curl_socket_t socket, int what) {
    char* privateData = nullptr;
    if (easy == nullptr || curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData) != CURLE_OK) return;
    auto* transfer = reinterpret_cast<AsyncTransfer*>(privateData);
    if (transfer == nullptr) return;
    if (what != CURL_POLL_REMOVE) {
      transfer->Socket = socket;
    } else if (transfer->Socket == socket) {
      transfer->Socket = CURL_SOCKET_BAD;
    }
  }

  // Gives the transfer's easy handle back for reuse, reset to its defaults.
  void Recycle(AsyncTransfer& transfer) {
    if (!transfer.Easy) return;
    if (Spare.size() < kSpareHandles) {
      curl_easy_reset(transfer.Easy.get());
      Spare.push_back(std::move(transfer.Easy));
    } else {
      transfer.Easy.reset();
    }
  }

  // Calls Done, then lets the transfer (and what Done captured) go.
  void Deliver(std::unique_ptr<AsyncTransfer> owned, HttpClientResult result) {
    owned->OnStop.reset();
    try {
      if (owned->Done) owned->Done(std::move(result));
    } catch (...) {
      // Done must not throw; the loop serves the other transfers regardless.
    }
    owned.reset();
    --AsyncTransfersInFlight;
  }

  asio::io_context& Loop;
  Entrance Door;
  const std::size_t MaxRunning;
  MultiHandle Multi;
  bool Stopped = false;  // Shutdown has run

  std::unordered_map<curl_socket_t, std::unique_ptr<SocketWatch>> Sockets;
  std::uint64_t LastSocketGeneration = 0;
  // Transfers whose socket OnSocket could not watch, with why; ended after
  // the libcurl call that named the socket.
  std::vector<std::pair<CURL*, std::string>> Unwatchable;

  asio::steady_timer CurlTimer;
  std::optional<Clock::time_point> CurlDue;    // when libcurl wants its timer; none: it wants none
  std::optional<Clock::time_point> CurlArmed;  // when CurlTimer fires; none: not waiting
  std::uint64_t CurlTimerGeneration = 0;

  struct Deadline {
    Clock::time_point When;
    std::uint64_t Serial;
    AsyncTransfer* Transfer;
    TransferError Kind;  // IdleTimeout or ResponseTimeout
    bool operator>(const Deadline& other) const { return When > other.When; }
  };
  std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> Deadlines;
  asio::steady_timer LimitTimer;
  std::optional<Clock::time_point> LimitArmed;  // when LimitTimer fires; none: not waiting
  std::uint64_t LimitTimerGeneration = 0;

  std::unordered_map<AsyncTransfer*, std::unique_ptr<AsyncTransfer>> Running;
  std::list<std::unique_ptr<AsyncTransfer>> Waiting;  // for a place among the running, oldest first
  std::unordered_map<AsyncTransfer*, std::list<std::unique_ptr<AsyncTransfer>>::iterator> WaitingAt;
  std::vector<EasyHandle> Spare;
  std::uint64_t LastSerial = 0;
};

// The process's asynchronous client: the "HTTP client" loops and one client
// on each. Made on first use (any thread), ended at exit.
class AsyncClients {
public:
  // Loops: one per two cores, at least one and at most four.
  static std::size_t LoopCount() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  }

  // Throws when libcurl or a thread cannot start; the next call tries again.
  static AsyncClients& Get() {
    static AsyncClients clients;
    return clients;
  }

  // Hands transfer to the next client in turn, a KeepAlive one to the client
  // its target picks (where the connections it may reuse are kept). Any
  // thread. False once the process is ending (transfer is then left with the
  // caller).
  bool Submit(std::unique_ptr<AsyncTransfer>& transfer) {
    const std::size_t index = transfer->Request.KeepAlive
                                  ? std::hash<std::string_view>{}(Origin(transfer->Request.Url)) % Clients.size()
                                  : Loops->NextIndex();
    return Clients[index]->Submit(transfer);
  }

  // The scheme and authority of url ("https://host:port"), as written.
  static std::string_view Origin(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return url;
    return url.substr(0, url.find_first_of("/?#", scheme + 3));
  }

  // At exit: transfers still running are ended and dropped without calling
  // their Done. In a child forked from the process (a death test) the loops'
  // threads do not exist, a lock may be held by a thread that does not
  // either, and the descriptors are the parent's: the child leaves all of it
  // alone.
  ~AsyncClients() {
    if (::getpid() != OwnerProcess) {
      // Not even libcurl's clean-up: the multi handles, the sockets and the
      // loops' epoll sets are shared with the parent through the fork, and
      // freeing them would unregister the parent's sockets and close its TLS
      // sessions. All of it is let go unfreed.
      for (auto& client : Clients) (void)client.release();
      (void)Loops.release();
      return;
    }
    for (auto& client : Clients) client->CloseEntrance();
    // Each client drops its transfers on its own thread, after the completion
    // it runs now; then the loops end.
    std::vector<std::future<void>> shut;
    for (std::size_t i = 0; i < Clients.size(); ++i) {
      auto done = std::make_shared<std::promise<void>>();
      shut.push_back(done->get_future());
      asio::post(Loops->At(i), [client = Clients[i].get(), done] {
        client->Shutdown();
        done->set_value();
      });
    }
    for (auto& done : shut) done.wait();
    Loops->Stop();
    Loops->Join();
    Clients.clear();
    Loops.reset();
  }

  AsyncClients(const AsyncClients&) = delete;
  AsyncClients& operator=(const AsyncClients&) = delete;

private:
  AsyncClients() {
    if (const CURLcode init = EnsureCurl(); init != CURLE_OK) {
      throw std::runtime_error(std::string("libcurl could not start: ") + curl_easy_strerror(init));
    }
    Loops = std::make_unique<IoContexts>("HTTP client", LoopCount());
    // Together the clients keep kHttpClientMaxRunningTransfers running. The
    // bound also keeps short libcurl's list of connections to one host, which
    // it walks each time it closes one.
    const std::size_t maxRunning = kHttpClientMaxRunningTransfers / Loops->Size();
    for (std::size_t i = 0; i < Loops->Size(); ++i) {
      Clients.push_back(std::make_unique<AsyncClient>(Loops->At(i), maxRunning));
    }
    Loops->Start();
  }

  const pid_t OwnerProcess = ::getpid();
  std::unique_ptr<IoContexts> Loops;  // outlives the clients, whose sockets and timers are bound to it
  std::vector<std::unique_ptr<AsyncClient>> Clients;
};

}  // namespace

namespace {

// Request is a const HttpClientRequest& or an HttpClientRequest&&: the loop
// client reads it where it is, and only a transfer for the HTTP client threads
// takes a copy (or the request itself).
template <class Request>
void SendAsync(Request&& request, HttpClientDone done) {
  // On an I/O loop, what the loop client carries runs there to its end.
  if (asio::io_context* loop = IoContexts::CurrentLoop()) {
    std::string whyNot;
    std::optional<Target> target = loop_http::PlainTarget(request.Url);
    if (!target && EnsureCurl() == CURLE_OK) target = ParseTarget(request.Url, whyNot);
    if (target && loop_http::Carries(request, *target) && loop_http::Start(*loop, request, *target, done)) return;
  }
  auto transfer = std::make_unique<AsyncTransfer>(std::forward<Request>(request), std::move(done));
  std::string whyNot;
  try {
    if (AsyncClients::Get().Submit(transfer)) return;
    whyNot = "the process is ending";
  } catch (const std::exception& e) {
    whyNot = e.what();
  }
  // No client thread to run it: the outcome is known now.
  if (transfer->Done) transfer->Done(Refused(TransferError::Other, "The HTTP client could not start: " + whyNot));
}

}  // namespace

void SendHttpRequestAsync(const HttpClientRequest& request, HttpClientDone done) { SendAsync(request, std::move(done)); }

void SendHttpRequestAsync(HttpClientRequest&& request, HttpClientDone done) {
  SendAsync(std::move(request), std::move(done));
}

std::size_t HttpClientTransfersInFlight() { return AsyncTransfersInFlight.load() + loop_http::InFlight(); }

}  // namespace sentrova::platform
