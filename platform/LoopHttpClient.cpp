// The loop client (see LoopHttpClient.h): one asynchronous HTTP transfer on
// the I/O loop of the thread that started it.
//
// A transfer is owned by the completions it waits for (a shared_ptr in each),
// so it lives exactly as long as its loop has work of it, and goes with the
// loop's context when that stops first (the completion is then never called,
// as with the HTTP client threads at exit). One time-out of the loop
// (TimedIo.h) holds the earliest deadline of its transfers; activity moves the
// idle deadline without touching it, and the list looks again when it fires.
// The request waits in the platform's write queue (IoBuffers.h) until it is
// out; the answer is read into the loop thread's read buffer: a transfer that
// waits holds its socket and its small state, nothing more.
//
// Everything here runs on the transfer's loop, except the stop callback,
// which only posts to it.

#include "platform/LoopHttpClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/CurlHttp.h"
#include "platform/HttpExchange.h"
#include "platform/IoBuffers.h"
#include "platform/LoopHttpWire.h"
#include "platform/TimedIo.h"

namespace sentrova::platform::loop_http {

namespace asio = boost::asio;
using boost::system::error_code;
using curl::Clock;
using std::chrono::milliseconds;
using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;

namespace {

std::atomic<std::size_t> Running{0};

// libcurl's connect time-out when the request sets none.
constexpr milliseconds kDefaultConnectTimeout{300000};
// The smallest segment any path carries (the minimum MSS of IPv4).
constexpr std::size_t kOneSegment = 536;
// Queued chunks of the request written together by one system call, at most.
constexpr std::size_t kGatheredChunks = 16;
// What one read of the answer takes at most.
constexpr std::size_t kReadChunk = 16 * 1024;

// The read buffer of the calling loop thread, lent to one read at a time
// (for the life of this object): a read that would begin inside another (a
// completion that ran the loop) finds none and reads into one of its own.
struct LentReadBuffer {
  LentReadBuffer() : Buffer(std::move(Spare())) {}
  ~LentReadBuffer() { Spare() = std::move(Buffer); }
  LentReadBuffer(const LentReadBuffer&) = delete;
  LentReadBuffer& operator=(const LentReadBuffer&) = delete;

  static ReadBuffer& Spare() {
    thread_local ReadBuffer spare;
    return spare;
  }

  ReadBuffer Buffer;
};

// -- Deadlines -------------------------------------------------------------------

class LoopTransfer;

// The deadlines of one loop's transfers, in order, under one time-out: a
// transfer's time-outs cost a place in a list rather than an operation on the
// loop's timer queue, and the time-out is armed again only when the earliest
// deadline moves earlier (new deadlines mostly come last: the same time-out
// from a later start). One per loop thread, shared by its transfers (the last
// one lets it go); on that thread only.
class LoopDeadlines : public std::enable_shared_from_this<LoopDeadlines> {
public:
  explicit LoopDeadlines(asio::io_context& loop) : Loop(&loop), Wake(loop.get_executor()) {}

  // The list of the calling thread's loop, made on first use.
  static std::shared_ptr<LoopDeadlines> Of(asio::io_context& loop) {
    thread_local std::shared_ptr<LoopDeadlines> mine;
    if (!mine || mine->Loop != &loop) mine = std::make_shared<LoopDeadlines>(loop);
    return mine;
  }

  // Puts transfer at when, in order (taking it out of where it was).
  void Set(LoopTransfer& transfer, Clock::time_point when);
  void Remove(LoopTransfer& transfer);

private:
  void Arm();
  void Fire();

  asio::io_context* const Loop;
  OperationTimeout Wake;
  std::optional<Clock::time_point> ArmedFor;  // when Wake fires; none: not waiting
  LoopTransfer* First = nullptr;
  LoopTransfer* Last = nullptr;
};

// -- One transfer ----------------------------------------------------------------

class LoopTransfer : public std::enable_shared_from_this<LoopTransfer> {
public:
  LoopTransfer(asio::io_context& loop, const HttpClientRequest& request, const curl::Target& target,
               HttpClientDone done)
      : Loop(loop),
        Request(WhatReadingNeeds(request)),
        Where(target),
        Done(std::move(done)),
        Exchange(Request),
        Reader(Exchange, Request.Method == "HEAD"),
        Peer(loop),
        Deadlines(LoopDeadlines::Of(loop)),
        Timeouts{Request.ConnectTimeout, Request.ResponseTimeout, Request.IdleTimeout} {}

  ~LoopTransfer() {
    Deadlines->Remove(*this);
    --Running;
  }

  // On the loop's thread, from Start: nothing is reported before it returns.
  void Begin(std::string bytes) {
    Started = Last = Clock::now();
    Out.Push(IoChunk(std::move(bytes)));
    if (Request.Cancel.stop_requested()) return Later([](LoopTransfer& self) { self.End(TransferError::Cancelled); });
    if (Request.Cancel.stop_possible()) {
      OnStop.emplace(Request.Cancel, [weak = weak_from_this(), &loop = Loop] {
        // The transfer lives no longer than the loop's context (its
        // completions own it), and this callback no longer than the transfer.
        asio::post(loop, [weak] {
          if (auto self = weak.lock()) self->End(TransferError::Cancelled);
        });
      });
    }
    // The socket is made non-blocking and closed on exec from the start, and
    // read and written with the system's calls: Asio only watches it.
    error_code ec;
    const auto address = asio::ip::make_address(HostAddress(), ec);
    const asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(std::atoi(Where.Port.c_str())));
    const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
      return Later([code = errno](LoopTransfer& self) { self.Fail({CURLE_COULDNT_CONNECT, {}}, code); });
    }
    Peer.assign(endpoint.protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      return Later([code = ec.value()](LoopTransfer& self) { self.Fail({CURLE_COULDNT_CONNECT, {}}, code); });
    }
    // As libcurl does, for a request that takes more than one segment: its
    // last part must not wait for the peer's acknowledgement of the others.
    // One that fits in the smallest segment goes out whole at once anyway.
    if (Out.Bytes() > kOneSegment) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // A connect under way ends when the socket can be written to; the first
    // write then tells whether it failed (it reports the socket's error).
    // On loopback the handshake is over by the time connect returns, so the
    // first write is tried at once: a socket still connecting takes nothing
    // and is waited for as before; whatever else the write met is reported
    // from the loop.
    if (::connect(fd, endpoint.data(), endpoint.size()) == 0) {
      Later([](LoopTransfer& self) { self.Connected({}); });
    } else if (errno == EINPROGRESS || errno == EINTR) {
      const FirstWrite first = WriteFirst();
      if (first.Wrote < 0 && (first.Error == EAGAIN || first.Error == EWOULDBLOCK || first.Error == EINTR)) {
        Peer.async_wait(Socket::wait_write, [self = shared_from_this()](const error_code& waited) {
          if (!self->Finished) self->Connected(waited);
        });
      } else if (first.Wrote == static_cast<ssize_t>(Out.Bytes())) {
        AfterFirstWrite(first);  // the request is out whole: nothing to report, the answer is waited for
      } else {
        Later([first](LoopTransfer& self) { self.AfterFirstWrite(first); });
      }
    } else {
      return Later([code = errno](LoopTransfer& self) { self.Fail({CURLE_COULDNT_CONNECT, {}}, code); });
    }
    ArmDeadline();
  }

  // The loop's thread. Ends an unfinished transfer with why.
  void End(TransferError why) {
    if (Finished) return;
    curl::Outcome outcome;
    outcome.Own = why;
    Finish(outcome, {});
  }

  // A request refused before anything was sent, reported from the loop.
  void Refuse(HttpClientResult refusal) {
    Later([refusal = std::move(refusal)](LoopTransfer& self) mutable { self.Report(std::move(refusal)); });
  }

private:
  // The bytes hold the request: a transfer keeps only what reading the answer
  // needs of it (no URL, header lines or body).
  static HttpClientRequest WhatReadingNeeds(const HttpClientRequest& request) {
    HttpClientRequest kept;
    kept.Method = request.Method;
    kept.ConnectTimeout = request.ConnectTimeout;
    kept.ResponseTimeout = request.ResponseTimeout;
    kept.IdleTimeout = request.IdleTimeout;
    kept.OnHeaders = request.OnHeaders;
    kept.OnBodyChunk = request.OnBodyChunk;
    kept.KeepBody = request.KeepBody;
    kept.MaxBodyBytes = request.MaxBodyBytes;
    kept.Cancel = request.Cancel;
    return kept;
  }

  // Runs step on the loop after Start has returned.
  template <class Step>
  void Later(Step step) {
    asio::post(Loop, [self = shared_from_this(), step = std::move(step)]() mutable {
      if (!self->Finished) step(*self);
    });
  }

  std::string HostAddress() const {
    const std::string& host = Where.Host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
  }

  // The first write of the request: what it wrote, or the error it met.
  struct FirstWrite {
    ssize_t Wrote = 0;
    int Error = 0;
  };

  FirstWrite WriteFirst() {
    const ssize_t wrote = SendGathered(Peer.native_handle(), Out, kGatheredChunks, Out.Bytes());
    return {wrote, wrote < 0 ? errno : 0};
  }

  // Takes what a write took off the request's queue (a request has no
  // completions of its own).
  void Wrote(std::size_t bytes) {
    std::vector<WriteQueue::Done> none;
    Out.Take(bytes, none);
  }

  // The connect has ended; the first write says how.
  void Connected(const error_code& error) {
    if (Finished) return;
    if (error) return Fail({CURLE_COULDNT_CONNECT, {}}, error.value());
    AfterFirstWrite(WriteFirst());
  }

  void AfterFirstWrite(FirstWrite first) {
    const int sendError = first.Error;
    // The errors only a connect that failed reports (the socket's pending
    // error); any other is a send failure on a connection that was made.
    if (sendError == ECONNREFUSED || sendError == ETIMEDOUT || sendError == EHOSTUNREACH ||
        sendError == ENETUNREACH || sendError == ENETDOWN || sendError == EHOSTDOWN || sendError == EADDRNOTAVAIL) {
      return Fail({CURLE_COULDNT_CONNECT, {}}, sendError);
    }
    ConnectedAt = Last = Clock::now();
    if (first.Wrote > 0) Wrote(static_cast<std::size_t>(first.Wrote));
    if (sendError != 0 && sendError != EAGAIN && sendError != EWOULDBLOCK && sendError != EINTR) {
      return SendFailed(error_code(sendError, asio::error::get_system_category()));
    }
    ArmDeadline();
    Send();
  }

  // Writes what is left of the request, at once while the socket takes it;
  // the answer is read from as soon as a write has to wait (a peer may answer
  // before it has read the whole body).
  void Send() {
    while (!Out.Empty()) {
      const ssize_t wrote = SendGathered(Peer.native_handle(), Out, kGatheredChunks, Out.Bytes());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        Peer.async_wait(Socket::wait_write, [self = shared_from_this()](const error_code& waited) {
          self->Writing = false;
          if (self->Finished || self->StopSending) return;
          if (waited) return self->SendFailed(waited);
          self->Send();
        });
        Writing = true;
        Receive();
        return;
      }
      if (wrote < 0) return SendFailed(error_code(errno, asio::error::get_system_category()));
      Wrote(static_cast<std::size_t>(wrote));
      Last = Clock::now();
    }
    // The request is out: its bytes went with the last write.
    Receive();
  }

  // libcurl reads an answer that came before the request was out (and stops
  // sending for one that refuses it); without one the transfer fails.
  void SendFailed(const error_code& error) {
    if (Reader.FinalStatus() != 0) return;
    Fail({CURLE_SEND_ERROR, "Send failure: " + std::string(std::strerror(error.value()))}, 0);
  }

  void Receive() {
    if (Reading || Finished) return;
    Reading = true;
    Peer.async_wait(Socket::wait_read, [self = shared_from_this()](const error_code& waited) {
      self->Reading = false;
      if (self->Finished) return;
      self->Readable(waited);
    });
  }

  void Readable(const error_code& waited) {
    if (waited) return Fail({CURLE_RECV_ERROR, "Recv failure: " + std::string(std::strerror(waited.value()))}, 0);
    // The reader takes every byte it is fed: the buffer is empty between reads.
    LentReadBuffer lent;
    ReadBuffer& buffer = lent.Buffer;
    for (;;) {
      const auto room = buffer.Prepare(kReadChunk);
      const ssize_t read = ::recv(Peer.native_handle(), room.data(), room.size(), 0);
      if (read < 0 && errno == EINTR) continue;
      if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Receive();
      if (read < 0) return Fail({CURLE_RECV_ERROR, "Recv failure: " + std::string(std::strerror(errno))}, 0);
      if (read == 0) return Ended(Reader.AtEnd());
      const auto got = static_cast<std::size_t>(read);
      buffer.Commit(got);
      Last = Clock::now();
      const AnswerReader::Step step = Reader.Feed(buffer.Data());
      buffer.Consume(got);
      if (step != AnswerReader::Step::More) return Ended(step);
      // An answer that refuses the request ends its sending, as with libcurl.
      if (Writing && Reader.FinalStatus() >= 300) StopSending = true;
      if (got < room.size()) return Receive();
    }
  }

  void Ended(AnswerReader::Step step) {
    if (step == AnswerReader::Step::Complete) return Finish({}, {});
    Fail(std::move(Reader.Why), 0);
  }

  void Fail(Failure why, int osError) {
    curl::Outcome outcome;
    outcome.Code = why.Code;
    outcome.OsError = osError;
    Finish(outcome, std::move(why.Detail));
  }

  // The earliest of the deadlines that apply now.
  std::optional<Clock::time_point> NextDeadline() const {
    std::optional<Clock::time_point> next;
    const auto consider = [&next](Clock::time_point when) {
      if (!next || when < *next) next = when;
    };
    if (Timeouts.Idle > milliseconds(0)) consider(Last + Timeouts.Idle);
    if (!ConnectedAt) {
      consider(Started + (Timeouts.Connect > milliseconds(0) ? Timeouts.Connect : kDefaultConnectTimeout));
    } else if (Timeouts.Response > milliseconds(0)) {
      consider(*ConnectedAt + Timeouts.Response);
    }
    return next;
  }

  // Places the transfer by its earliest deadline now; past or pending expiries
  // come back through Overdue, which judges again.
  void ArmDeadline() {
    const auto next = NextDeadline();
    if (!next) return Deadlines->Remove(*this);
    if (!DueAt || *next < *DueAt || *DueAt < *next) Deadlines->Set(*this, *next);
  }

public:
  // As the HTTP client threads judge them: the idle limit first (it also
  // runs while connecting), then the response time-out, then the connect one.
  // Called by the deadline list when the transfer's deadline has come.
  void Overdue() {
    const auto now = Clock::now();
    if (Timeouts.Idle > milliseconds(0) && Last + Timeouts.Idle <= now) return End(TransferError::IdleTimeout);
    if (ConnectedAt && Timeouts.Response > milliseconds(0) && *ConnectedAt + Timeouts.Response <= now) {
      return End(TransferError::ResponseTimeout);
    }
    if (!ConnectedAt &&
        Started + (Timeouts.Connect > milliseconds(0) ? Timeouts.Connect : kDefaultConnectTimeout) <= now) {
      curl::Outcome outcome;
      outcome.Code = CURLE_OPERATION_TIMEDOUT;
      return Finish(outcome, {});
    }
    ArmDeadline();
  }

  // The deadline list's links; LoopDeadlines only.
  LoopTransfer* Previous = nullptr;
  LoopTransfer* Next = nullptr;
  std::optional<Clock::time_point> DueAt;  // set while listed

private:
  // The outcome made a result the way the HTTP client threads make it.
  void Finish(curl::Outcome outcome, std::string detail) {
    if (Finished) return;
    outcome.Connected = ConnectedAt.has_value();
    Report(curl::AsyncOutcome(nullptr, Where, Request, Exchange, outcome, Timeouts, detail.c_str()));
  }

  // Calls Done once, then lets go of the socket, the timer and what Done
  // captured; the completions still queued find the transfer finished.
  void Report(HttpClientResult result) {
    Finished = true;
    OnStop.reset();  // waits for a stop callback running on another thread
    error_code ignored;
    Peer.close(ignored);
    Deadlines->Remove(*this);
    HttpClientDone done = std::move(Done);
    try {
      if (done) done(std::move(result));
    } catch (...) {
      // Done must not throw; the loop serves the others regardless.
    }
  }

  asio::io_context& Loop;
  HttpClientRequest Request;
  const curl::Target Where;
  HttpClientDone Done;
  http_client::HttpExchange Exchange;  // refers to Request
  AnswerReader Reader;                 // refers to Exchange
  Socket Peer;
  const std::shared_ptr<LoopDeadlines> Deadlines;
  const curl::Limits Timeouts;
  std::optional<std::stop_callback<std::function<void()>>> OnStop;

  WriteQueue Out;  // the request's bytes until they are all out
  bool Writing = false;  // a write waits for room
  bool StopSending = false;  // the answer came first and refuses the request
  bool Reading = false;  // a read waits for bytes
  bool Finished = false;
  Clock::time_point Started;
  Clock::time_point Last;  // the last byte that moved, either way (or the start, or the connect)
  std::optional<Clock::time_point> ConnectedAt;
};

void LoopDeadlines::Set(LoopTransfer& transfer, Clock::time_point when) {
  Remove(transfer);
  transfer.DueAt = when;
  // From the end: a later start with the same time-out belongs there.
  LoopTransfer* after = Last;
  while (after != nullptr && when < *after->DueAt) after = after->Previous;
  transfer.Previous = after;
  transfer.Next = after != nullptr ? after->Next : First;
  (transfer.Next != nullptr ? transfer.Next->Previous : Last) = &transfer;
  (after != nullptr ? after->Next : First) = &transfer;
  if (First == &transfer) Arm();
}

void LoopDeadlines::Remove(LoopTransfer& transfer) {
  if (!transfer.DueAt) return;
  (transfer.Previous != nullptr ? transfer.Previous->Next : First) = transfer.Next;
  (transfer.Next != nullptr ? transfer.Next->Previous : Last) = transfer.Previous;
  transfer.Previous = transfer.Next = nullptr;
  transfer.DueAt.reset();
  // The timer stays as it is: firing early for a deadline that went costs a
  // look at the list.
}

void LoopDeadlines::Arm() {
  const Clock::time_point due = *First->DueAt;
  if (ArmedFor && *ArmedFor <= due) return;
  ArmedFor = due;
  // Arming again replaces the earlier wait: only the last one fires.
  Wake.ArmAt(due, [self = shared_from_this()] {
    self->ArmedFor.reset();
    self->Fire();
  });
}

void LoopDeadlines::Fire() {
  const auto now = Clock::now();
  while (First != nullptr && *First->DueAt <= now) {
    // Overdue ends the transfer or places it again, later: either way it
    // leaves the head. It is kept alive through the call.
    const std::shared_ptr<LoopTransfer> due = First->shared_from_this();
    Remove(*due);
    due->Overdue();
  }
  if (First != nullptr) Arm();
}

// A proxy libcurl would take from the environment for an http URL.
bool ProxyInEnvironment() {
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

}  // namespace

bool Carries(const HttpClientRequest& request, const curl::Target& target) {
  if (target.Scheme != "http" || target.HasUser || request.ServerCredentials || request.FollowRedirects) return false;
  if (request.Headers.Contains("Expect") || request.Headers.Contains("Transfer-Encoding")) return false;
  if (request.Method == "HEAD" && !request.Body.empty()) return false;
  const std::string& host = target.Host;
  error_code ec;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    if (host.find('%') != std::string::npos) return false;  // a zone of its own
    asio::ip::make_address_v6(host.substr(1, host.size() - 2), ec);
  } else {
    asio::ip::make_address_v4(host, ec);
  }
  if (ec) return false;
  return !ProxyInEnvironment();
}

bool Start(asio::io_context& loop, const HttpClientRequest& request, const curl::Target& target,
           HttpClientDone& done) {
  if (Running.fetch_add(1) >= kHttpClientMaxRunningTransfers) {
    --Running;
    return false;
  }
  std::shared_ptr<LoopTransfer> transfer;
  std::string invalid;
  std::string bytes;
  try {
    bytes = RequestBytes(request, target, invalid);
    transfer = std::make_shared<LoopTransfer>(loop, request, target, std::move(done));
  } catch (...) {
    --Running;  // out of memory: no place is taken
    throw;
  }
  if (!invalid.empty()) {
    transfer->Refuse(curl::Refused(TransferError::InvalidRequest, std::move(invalid)));
  } else {
    transfer->Begin(std::move(bytes));
  }
  return true;
}

std::size_t InFlight() { return Running.load(); }

std::optional<curl::Target> PlainTarget(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // A decimal number of 1 to maxDigits digits, no leading zero, at most max.
  const auto number = [&](std::string_view& text, std::size_t maxDigits, unsigned max) -> bool {
    std::size_t length = 0;
    unsigned value = 0;
    while (length < text.size() && digit(text[length]) && length < maxDigits) {
      value = value * 10 + static_cast<unsigned>(text[length] - '0');
      ++length;
    }
    if (length == 0 || (length > 1 && text[0] == '0') || value > max) return false;
    if (length < text.size() && digit(text[length])) return false;
    text.remove_prefix(length);
    return true;
  };
  curl::Target target;
  target.Scheme = "http";
  const std::string_view hostStart = rest;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (rest.empty() || rest.front() != '.') return std::nullopt;
      rest.remove_prefix(1);
    }
    if (!number(rest, 3, 255)) return std::nullopt;
  }
  target.Host = std::string(hostStart.substr(0, hostStart.size() - rest.size()));
  target.Port = "80";
  if (!rest.empty() && rest.front() == ':') {
    rest.remove_prefix(1);
    const std::string_view portStart = rest;
    if (!number(rest, 5, 65535) || portStart[0] == '0') return std::nullopt;
    target.Port = std::string(portStart.substr(0, portStart.size() - rest.size()));
  }
  const auto unreserved = [&](char c) {
    return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_' ||
           c == '~';
  };
  const auto query = rest.find('?');
  const std::string_view path = rest.substr(0, query);
  if (path.empty()) {
    target.Path = "/";
  } else {
    if (path.front() != '/') return std::nullopt;
    if (!std::all_of(path.begin(), path.end(), [&](char c) { return unreserved(c) || c == '/'; })) return std::nullopt;
    // Dot segments are libcurl's to remove.
    for (std::size_t at = 0; at < path.size();) {
      const std::size_t end = std::min(path.find('/', at + 1), path.size());
      const std::string_view segment = path.substr(at + 1, end - at - 1);
      if (segment == "." || segment == "..") return std::nullopt;
      at = end;
    }
    target.Path = std::string(path);
  }
  if (query != std::string_view::npos) {
    const std::string_view text = rest.substr(query + 1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [&](char c) {
          return unreserved(c) || std::string_view("=&+/:,;").find(c) != std::string_view::npos;
        })) {
      return std::nullopt;
    }
    target.HasQuery = true;
    target.Query = std::string(text);
  }
  return target;
}

}  // namespace sentrova::platform::loop_http
