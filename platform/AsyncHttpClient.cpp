// SendHttpRequestAsync: the process's asynchronous HTTP client.
//
// The request goes to one of the process's few HTTP client threads, in turn;
// each drives its transfers in one multi handle through epoll and
// curl_multi_socket_action, with the same time-outs as the synchronous client,
// and reuses a few easy handles (reset before each use). More than one
// thread, because a connection's set-up and teardown cost its thread system
// time (on loopback the peer's side of the exchange is charged to it too): one
// thread became the limit of deliveries per second.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <queue>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/CurlHttp.h"
#include "platform/CurlTransfer.h"
#include "platform/ExceptionText.h"
#include "platform/HttpClient.h"
#include "platform/ThreadName.h"
#include "platform/ThreadSafety.h"

namespace sentrova::platform {

using namespace curl;

namespace {

// ---------------------------------------------------------------------------
// The asynchronous client: one thread, one multi handle, every transfer that
// SendHttpRequestAsync starts.
//
// The thread waits in epoll for the sockets libcurl names (socket callback),
// for libcurl's own timer (timer callback), for our time-outs and for an
// eventfd that any thread writes to hand over a transfer or a cancellation.
// Only the thread touches the multi handle, the easy handles and the running
// transfers; other threads only queue (under Lock) and wake it.

// Transfers submitted whose Done has not returned yet. Kept apart from the
// client so that asking does not start its thread.
std::atomic<std::size_t> AsyncTransfersInFlight{0};

class AsyncClient;

// One asynchronous transfer. Owned by the client from submission to the call
// of Done; never moved (libcurl and the exchange point into it).
struct AsyncTransfer {
  AsyncTransfer(HttpClientRequest request, HttpClientDone done)
      : Request(std::move(request)), Done(std::move(done)), Exchange(Request) {}

  HttpClientRequest Request;
  HttpClientDone Done;
  HttpExchange Exchange;
  std::optional<Target> Where;
  HeaderList Headers;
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
};

class AsyncClient {
public:
  // Client threads: one per two cores, at least one and at most four.
  static std::size_t ClientCount() {
    static const std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    return count;
  }

  // Transfers under way at once in one client: together the clients keep
  // kHttpClientMaxRunningTransfers. The bound also keeps short libcurl's list
  // of connections to one host, which it walks each time it closes one.
  static std::size_t MaxRunning() { return kHttpClientMaxRunningTransfers / ClientCount(); }

  // The client for the next transfer, in turn; each is started on first use
  // and stopped at exit.
  static AsyncClient& Next() {
    static std::unique_ptr<AsyncClient> clients[4];
    static std::once_flag made[4];
    static std::atomic<std::size_t> turn{0};
    const std::size_t index = turn.fetch_add(1, std::memory_order_relaxed) % ClientCount();
    std::call_once(made[index], [index] { clients[index].reset(new AsyncClient()); });
    return *clients[index];
  }

  // Any thread. False once the client is stopping (the process ends).
  bool Submit(std::unique_ptr<AsyncTransfer>& transfer) {
    {
      TMutexLock guard(Lock);
      if (Stopping) return false;
      Incoming.push_back(std::move(transfer));
      ++AsyncTransfersInFlight;
    }
    Wake();
    return true;
  }

  // At exit: transfers still running are ended and dropped without calling
  // their Done (whatever they would report to may be gone by now). In a child
  // forked from the process (a death test) the client's thread does not
  // exist, the lock may be held by a thread that does not either, and the
  // descriptors are the parent's: the child leaves all of it alone.
  ~AsyncClient() {
    if (::getpid() != OwnerProcess) {
      // Not even libcurl's clean-up: it would unregister the parent's sockets
      // from the shared epoll set and close its TLS sessions.
      (void)Thread.release();
      (void)Multi.release();
      for (auto& [transfer, owned] : Running) (void)owned.release();
      for (auto& owned : Waiting) (void)owned.release();
      for (auto& easy : Spare) (void)easy.release();
      return;
    }
    {
      TMutexLock guard(Lock);
      Stopping = true;
    }
    Wake();
    Thread->join();
    ::close(WakeFd);
    ::close(Epoll);
  }

  AsyncClient(const AsyncClient&) = delete;
  AsyncClient& operator=(const AsyncClient&) = delete;

private:
  // Easy handles kept for reuse; more finished at once are freed.
  static constexpr std::size_t kSpareHandles = 16;
  static constexpr int kMaxEvents = 64;

  AsyncClient() {
    if (const CURLcode init = EnsureCurl(); init != CURLE_OK) {
      throw std::runtime_error(std::string("libcurl could not start: ") + curl_easy_strerror(init));
    }
    Epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (Epoll < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (WakeFd < 0) {
      const int error = errno;
      ::close(Epoll);
      throw std::system_error(error, std::generic_category(), "eventfd");
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = WakeFd;
    Multi.reset(curl_multi_init());
    if (!Multi || ::epoll_ctl(Epoll, EPOLL_CTL_ADD, WakeFd, &wake) != 0) {
      ::close(WakeFd);
      ::close(Epoll);
      throw std::runtime_error("The HTTP client's multi handle could not be made");
    }
    curl_multi_setopt(Multi.get(), CURLMOPT_SOCKETFUNCTION, &AsyncClient::OnSocket);
    curl_multi_setopt(Multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(Multi.get(), CURLMOPT_TIMERFUNCTION, &AsyncClient::OnTimer);
    curl_multi_setopt(Multi.get(), CURLMOPT_TIMERDATA, this);
    try {
      Thread = std::make_unique<std::thread>([this] { Loop(); });
    } catch (...) {
      Multi.reset();
      ::close(WakeFd);
      ::close(Epoll);
      throw;
    }
  }

  // Any thread; never blocks.
  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(WakeFd, &one, sizeof one);
  }

  // libcurl's wishes for a socket, on the client's thread.
  static int OnSocket(CURL*, curl_socket_t socket, int what, void* user, void*) {
    auto& client = *static_cast<AsyncClient*>(user);
    if (what == CURL_POLL_REMOVE) {
      ::epoll_ctl(client.Epoll, EPOLL_CTL_DEL, socket, nullptr);
      return 0;
    }
    epoll_event event{};
    event.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    event.data.fd = socket;
    if (::epoll_ctl(client.Epoll, EPOLL_CTL_MOD, socket, &event) != 0 && errno == ENOENT) {
      ::epoll_ctl(client.Epoll, EPOLL_CTL_ADD, socket, &event);
    }
    return 0;
  }

  // libcurl's timer, on the client's thread: -1 none, 0 at once.
  static int OnTimer(CURLM*, long timeoutMs, void* user) {
    auto& client = *static_cast<AsyncClient*>(user);
    if (timeoutMs < 0) {
      client.CurlTimer.reset();
    } else {
      client.CurlTimer = Clock::now() + milliseconds(timeoutMs);
    }
    return 0;
  }

  void Loop() {
    SetCurrentThreadName("HTTP client");
    std::array<epoll_event, kMaxEvents> events{};
    for (;;) {
      std::vector<std::unique_ptr<AsyncTransfer>> incoming;
      bool stopping = false;
      {
        TMutexLock guard(Lock);
        incoming.swap(Incoming);
        stopping = Stopping;
      }
      if (stopping) {
        for (auto& [transfer, owned] : Running) {
          owned->OnStop.reset();
          curl_multi_remove_handle(Multi.get(), owned->Easy.get());
        }
        for (auto& owned : Waiting) owned->OnStop.reset();
        AsyncTransfersInFlight -= Running.size() + Waiting.size() + incoming.size();
        Running.clear();
        Waiting.clear();
        WaitingAt.clear();
        Spare.clear();
        return;
      }
      for (auto& transfer : incoming) Enqueue(std::move(transfer));
      StartWaiting();

      const milliseconds wait = CheckLimits();
      StartWaiting();
      // With nothing to watch the thread sleeps until it is woken.
      const bool idle = Running.empty() && !CurlTimer;
      const int n = ::epoll_wait(Epoll, events.data(), kMaxEvents, idle ? -1 : static_cast<int>(wait.count()));
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == WakeFd) {
          std::uint64_t count = 0;
          [[maybe_unused]] const auto read = ::read(WakeFd, &count, sizeof count);
          continue;
        }
        const std::uint32_t flags = events[i].events;
        int action = 0;
        if (flags & (EPOLLIN | EPOLLHUP)) action |= CURL_CSELECT_IN;
        if (flags & EPOLLOUT) action |= CURL_CSELECT_OUT;
        if (flags & EPOLLERR) action |= CURL_CSELECT_ERR;
        int running = 0;
        curl_multi_socket_action(Multi.get(), fd, action, &running);
      }
      if (CurlTimer && *CurlTimer <= Clock::now()) {
        CurlTimer.reset();
        int running = 0;
        curl_multi_socket_action(Multi.get(), CURL_SOCKET_TIMEOUT, 0, &running);
      }
      ReadDone();
    }
  }

  // Takes a submitted transfer in: a request that cannot be sent ends at
  // once; the others wait for a place, their stop token watched from now on.
  void Enqueue(std::unique_ptr<AsyncTransfer> owned) {
    AsyncTransfer& transfer = *owned;
    HttpClientResult refusal;
    transfer.Where = HttpTarget(transfer.Request, refusal);
    if (!transfer.Where) return Deliver(std::move(owned), std::move(refusal));
    transfer.Client = this;
    transfer.Serial = ++LastSerial;
    Waiting.push_back(std::move(owned));
    WaitingAt.emplace(&transfer, std::prev(Waiting.end()));
    // Registered last: a token stopped already calls at once, and the next
    // turn of the loop ends the transfer.
    if (transfer.Request.Cancel.stop_possible()) {
      transfer.OnStop.emplace(transfer.Request.Cancel, [this, serial = transfer.Serial, at = &transfer] {
        {
          TMutexLock guard(Lock);
          Cancelled.emplace_back(serial, at);
        }
        Wake();
      });
    }
  }

  // Starts waiting transfers, oldest first, while places are free.
  void StartWaiting() {
    while (!Waiting.empty() && Running.size() < MaxRunning()) {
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
    std::string invalid = Configure(easy, transfer.Request, transfer.Headers, transfer.Exchange, transfer.ErrorBuffer);
    if (!invalid.empty()) {
      Recycle(transfer);
      return Deliver(std::move(owned), Refused(TransferError::InvalidRequest, std::move(invalid)));
    }
    WatchActivity(easy, transfer.Watch);
    // A connection of its own for every transfer and none kept afterwards, as
    // with SendHttpRequest. It also spares libcurl its search for a reusable
    // connection, which walks every busy connection to the same host.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    // libcurl allocates its whole receive buffer when it connects (16 KiB
    // unless told), and thousands of transfers may wait at a silent peer at
    // once. The answers they wait for are mostly small JSON; a larger one is
    // only read in more steps (a 4 MiB answer, the largest kept by default,
    // in 4096 reads instead of 256). The lower bound libcurl accepts.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 1024L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(&transfer));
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
  // the client's thread inside libcurl.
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

  // Ends the transfers that were cancelled or ran out of time; answers how
  // long the thread may wait before the next limit (or libcurl's timer) is
  // due. Costs what is due, not what runs: deadlines wait in a heap, each
  // transfer's idle one moved on only when it comes up.
  milliseconds CheckLimits() {
    std::vector<std::pair<std::uint64_t, AsyncTransfer*>> cancelled;
    {
      TMutexLock guard(Lock);
      cancelled.swap(Cancelled);
    }
    for (const auto& [serial, at] : cancelled) {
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
    }
    const auto now = Clock::now();
    while (!Deadlines.empty() && Deadlines.top().When <= now) {
      const Deadline due = Deadlines.top();
      Deadlines.pop();
      AsyncTransfer* transfer = Find(due.Transfer, due.Serial);
      if (transfer == nullptr) continue;
      // As in RunTransfer: the idle limit first, and it also runs while
      // connecting. An idle deadline that activity has moved comes back later.
      const milliseconds idle = transfer->Timeouts.Idle;
      if (idle > milliseconds(0) && transfer->Watch.Last + idle <= now) {
        End(transfer, TransferError::IdleTimeout);
      } else if (due.Kind == TransferError::ResponseTimeout) {
        End(transfer, TransferError::ResponseTimeout);
      } else {
        Deadlines.push({transfer->Watch.Last + idle, due.Serial, transfer, TransferError::IdleTimeout});
      }
    }
    milliseconds wait{1000};
    if (!Deadlines.empty()) wait = std::min(wait, std::chrono::ceil<milliseconds>(Deadlines.top().When - now));
    if (CurlTimer) wait = std::min(wait, std::chrono::ceil<milliseconds>(*CurlTimer - now));
    return std::max(wait, milliseconds(0));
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
    curl_multi_remove_handle(Multi.get(), owned->Easy.get());
    outcome.Connected = owned->Watch.ConnectedAt.has_value();

    HttpClientResult result;
    AsyncTransfer& ended = *owned;
    try {
      if (!ended.Exchange.Failure) {
        result = HttpOutcome(ended.Easy.get(), *ended.Where, ended.Request, ended.Exchange, outcome, ended.Timeouts,
                             ended.ErrorBuffer);
      }
    } catch (...) {
      ended.Exchange.Failure = std::current_exception();  // thrown by OnHeaders
    }
    if (ended.Exchange.Failure) {
      // Nobody waits on this thread to take the exception: it becomes the result.
      result = std::move(ended.Exchange.Result);
      result.ErrorKind = TransferError::Aborted;
      result.Error = "Transfer with " + ended.Where->HostPort() +
                     " stopped by the caller: " + ExceptionText(ended.Exchange.Failure);
    }
    Recycle(ended);
    Deliver(std::move(owned), std::move(result));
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
      // Done must not throw; the thread serves the other transfers regardless.
    }
    owned.reset();
    --AsyncTransfersInFlight;
  }

  const pid_t OwnerProcess = ::getpid();
  int Epoll = -1;
  int WakeFd = -1;
  MultiHandle Multi;
  std::unique_ptr<std::thread> Thread;  // a pointer so that a forked child can let it go unjoined

  TMutex Lock;
  std::vector<std::unique_ptr<AsyncTransfer>> Incoming GUARDED_BY(Lock);
  std::vector<std::pair<std::uint64_t, AsyncTransfer*>> Cancelled GUARDED_BY(Lock);  // by their stop callbacks
  bool Stopping GUARDED_BY(Lock) = false;

  // The client's thread only.
  struct Deadline {
    Clock::time_point When;
    std::uint64_t Serial;
    AsyncTransfer* Transfer;
    TransferError Kind;  // IdleTimeout or ResponseTimeout
    bool operator>(const Deadline& other) const { return When > other.When; }
  };
  std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> Deadlines;
  std::optional<Clock::time_point> CurlTimer;
  std::unordered_map<AsyncTransfer*, std::unique_ptr<AsyncTransfer>> Running;
  std::list<std::unique_ptr<AsyncTransfer>> Waiting;  // for a place among the running, oldest first
  std::unordered_map<AsyncTransfer*, std::list<std::unique_ptr<AsyncTransfer>>::iterator> WaitingAt;
  std::vector<EasyHandle> Spare;
  std::uint64_t LastSerial = 0;
};

}  // namespace

void SendHttpRequestAsync(HttpClientRequest request, HttpClientDone done) {
  auto transfer = std::make_unique<AsyncTransfer>(std::move(request), std::move(done));
  std::string whyNot;
  try {
    if (AsyncClient::Next().Submit(transfer)) return;
    whyNot = "the process is ending";
  } catch (const std::exception& e) {
    whyNot = e.what();
  }
  // No client thread to run it: the outcome is known now.
  if (transfer->Done) transfer->Done(Refused(TransferError::Other, "The HTTP client could not start: " + whyNot));
}

std::size_t HttpClientTransfersInFlight() { return AsyncTransfersInFlight.load(); }

}  // namespace sentrova::platform
