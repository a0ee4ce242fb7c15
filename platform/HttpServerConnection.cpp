// One connection of the HTTP server layer: an asynchronous state machine on
// the I/O thread that accepted it. The TLS handshake and the request head
// arrive under one deadline, each read under the read time-out, the body
// under a minimum rate; the handler then runs on the handler pool (never on an
// I/O thread, unless the server's RunInline says it may), and the answer is
// written asynchronously, slice by slice under the write time-out, followed by
// an orderly close. A handler may take the connection over instead (blocking
// writes from its thread, or a stream of open length written from any thread).
// The request is read by HttpServerInput (Beast's parser, and the bounds on
// what it holds), and its head judged before its body by HttpServerAdmission;
// the socket, and a TLS connection's stream once its client's hello is whole,
// are HttpServerTransport's; the connection's place among those waiting for a
// head is HttpServerWaiters'. Nothing of Boost leaves the server layer's
// files. The answer heads are written by HttpServerHeads, the write queue and
// the stream handle kept by HttpServerOutput, the queue taken to the socket
// by HttpServerWriter; the queue and the read buffer are the platform's
// (IoBuffers.h).

#include "platform/HttpServerConnection.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/HttpServerAdmission.h"
#include "platform/HttpServerHeads.h"
#include "platform/HttpServerInput.h"
#include "platform/HttpServerOutput.h"
#include "platform/HttpServerTransport.h"
#include "platform/HttpServerWriter.h"
#include "platform/HttpRequestStop.h"
#include "platform/IoBuffers.h"
#include "platform/ThreadSafety.h"
#include "platform/TimedIo.h"
#include "platform/TlsContext.h"

namespace sentrova::platform::http_server {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// The first read of a connection: most requests are a head of a few hundred
// bytes, and a large buffer for each of them costs more to map and give back
// than the request costs to serve. Later reads take kReadChunk.
constexpr std::size_t kFirstReadChunk = 4 * 1024;
// A kept connection reads its next request only while at most this much of
// the answers before it waits to be written: a client that sends requests
// and does not read their answers cannot make it hold more than that and one
// answer (and the write time-out ends it when it reads nothing at all).
constexpr std::size_t kPipelinedAnswerBytes = 64 * 1024;
// While a request is handled and bytes of the client wait unread (its next
// request, or anything it sends), how often the connection looks whether
// the client has gone.
constexpr std::chrono::milliseconds kClientLookInterval{200};

// A read ended by the client's end of sending: TCP's end (a half-close
// included), or a TLS stream's without its close_notify.
bool ClientEndedSending(const error_code& ec) {
  return ec == asio::error::eof || ec == ssl::error::stream_truncated;
}

// The session whose handler the calling thread runs (see SessionOfRunningHandler).
thread_local const SessionServices* tHandlerSession = nullptr;
// The connection whose handler runs right now on its own I/O thread: its
// blocking calls must not wait for that thread.
thread_local const ConnectionBase* tInlineConnection = nullptr;

// ---------------------------------------------------------------------------
// One connection. Stream is the plain socket or the TLS stream over it. Its
// own members are touched on the connection's I/O thread only (the body's share
// of the bound excepted); the write queue, the closed flag and the close
// callback (its writer's base ConnectionOutput) are shared with the handler's
// thread and with stream handles, under that base's lock. Its writer
// (HttpServerWriter.h) takes the queue to the socket.

template <class Stream>
class Connection final : public ConnectionBase, public HttpConnection, public ConnectionWriter<Stream> {
  using Writer = ConnectionWriter<Stream>;
  using Writer::BlockingWrite, Writer::EnqueueInternal, Writer::SendAtOnce;
  using Writer::Closed, Writer::ClosedSignal, Writer::Mutex, Writer::Output, Writer::Writing;
  using Writer::CloseOutput, Writer::NotifyClosed, Writer::QueuedBytes;
  using Writer::Executor, Writer::GatherTimeout, Writer::Runtime, Writer::Transport, Writer::WriteTimeout;

public:
  using Writer::IsTls;

  Connection(SessionServices& session, std::size_t loop, tcp::socket socket, std::uint16_t localPort,
             const tcp::endpoint& peer, WaitClock::time_point accepted)
      : Writer(session.Runtime, std::move(socket), session.Config),
        Owner(session),
        Loop(loop),
        Facts{localPort, IsTls, peer},
        Sender(PeerKeyOf(peer)),
        BodyRate{session.Config.MinBodyBytesPerSecond, session.Config.BodyGracePeriod, session.Config.BodyRateWindow},
        HeadDeadline(Executor),
        BodyRateCheck(Executor),
        ReadTimeout(Executor),
        LingerTimeout(Executor),
        ClientLook(Executor),
        Place(Runtime->Waiting, loop, accepted),
        BodyShare(session) {}

  // Starts the state machine; on the connection's I/O thread.
  void Start() override {
    Runtime->Open[Loop].emplace(this, weak_from_this());
    Registered = true;
    if (Owner.IsStopping()) return Finish();
    // Until its head has arrived, the connection may be closed to make room
    // for a new one at the connection cap (once its first read is done).
    Place.Open(weak_from_this(), Sender);
    Place.JoinFresh();
    Owner.WaiterJoined();
    // A TLS connection writes its handshake and its answer apart, so each
    // leaves at once. A plain one writes one answer and closes, and the close
    // sends what waits: only one that writes again while open needs this
    // (see SendAtOnce).
    if constexpr (IsTls) {
      error_code ignored;
      Transport.Lowest().set_option(tcp::no_delay(true), ignored);
    }
    ArmHeadDeadline();
    if constexpr (IsTls) {
      ArmReadTimer();  // a client that never starts its handshake is silent too
      // A hello that came with the connection (the usual case) starts the
      // handshake at once, without a round through the loop's wait.
      Transport.WhenFirstRecordWhole([self = Self()](error_code ec) {
        if (ec || self->Finished) return self->Finish();
        self->StartTls();
      });
    } else {
      Input.Begin();
      ReadMore();
    }
  }

  void FinishNow() override { Finish(); }

  // -- HttpConnection: the blocking interface, for the handler's thread ------

  bool WriteHead(const HttpResponse& head) override {
    BeginTakeOver();
    return BlockingWrite(OpenHead(head) + head.Body, tInlineConnection == this);
  }

  bool WriteRaw(std::string_view bytes) override {
    BeginTakeOver();
    return BlockingWrite(std::string(bytes), tInlineConnection == this);
  }

  bool IsOpen() override {
    TMutexLock lock(Mutex);
    return !Closed && !Owner.StopSource.stop_requested();
  }

  bool WaitUntilClosed(milliseconds timeout) override {
    if (tInlineConnection == this) timeout = milliseconds(0);  // nothing could close it meanwhile
    TUniqueLock lock(Mutex);
    ClosedSignal.wait_for(lock.Native(), std::max(timeout, milliseconds(0)), [this]() REQUIRES(Mutex) {
      return Closed || Owner.StopSource.stop_requested();
    });
    return Closed || Owner.StopSource.stop_requested();
  }

  std::stop_token StopToken() const override { return HandlerStop.Token(Owner.StopSource.get_token()); }

  std::shared_ptr<HttpStream> OpenStream(const HttpResponse& head) override;

  // -- The stream handle's side -------------------------------------------

  void StreamClose() override {
    {
      // After the end (and so after the server has stopped) nothing is posted.
      TMutexLock lock(Mutex);
      if (Closed) return;
    }
    asio::post(Executor, [self = Self()] {
      self->CloseAfterWrites = true;
      self->LingerIfIdle();
    });
  }

  bool StreamGiveUpSlot() override {
    // Marked under its loop's list lock, as a connection chosen among those
    // waiting on their client is: its close then leaves its slot as it is.
    if (!Place.PassOn()) return false;
    // What is queued on it still goes out, as at any end of a stream, but
    // within the linger time at most: its slot is another's already.
    asio::post(Executor, [self = Self()] {
      if (self->Finished || self->GaveUpSlot) return;
      self->GaveUpSlot = true;
      self->LingerTimeout.Arm(self->LingerLimit(), [self] { self->Finish(); });
      self->CloseAfterWrites = true;
      self->LingerIfIdle();
    });
    return true;
  }

private:
  using Self_t = std::shared_ptr<Connection>;
  Self_t Self() { return std::static_pointer_cast<Connection>(shared_from_this()); }

  // -- What the writer tells ----------------------------------------------------

  std::shared_ptr<Writer> WriterSelf() override { return Self(); }
  void WriteFailed() override { Finish(); }
  void WriteDone() override { ResumeWhenWritten(); }
  void WritesDrained() override { LingerIfIdle(); }

  // The client's first record is there: the TLS stream takes the socket over
  // and the handshake runs (under the head's deadline, still).
  void StartTls() {
    if constexpr (IsTls) {
      Input.Begin();
      Transport.StartTls(*Owner.TlsContext).async_handshake(ssl::stream_base::server, [self = Self()](error_code ec) {
        self->ReadTimeout.Disarm();
        if (ec || self->Finished) return self->Finish();
        if (self->Place.Settle()) self->Owner.WaiterJoined();
        self->ReadMore();
      });
    }
  }

  // -- The connections waiting on their client ------------------------------

  // The head has arrived, the body too, or the request is answered: the
  // connection holds its slot from now on. False when the accept path chose
  // it to make room meanwhile: it closes (its slot is another connection's
  // already).
  bool LeaveClientWaiters() { return Place.Leave(); }

  // -- Reading the request --------------------------------------------------

  // Bounds the read that is about to start by the read time-out; the read's
  // completion disarms it.
  void ArmReadTimer() {
    // While the head is read, its deadline (counted from the connection's
    // start) comes first whenever it is no longer than the read time-out
    // (counted from this read's start): no second timer is needed.
    // A connection waiting for its next request has no head deadline yet.
    const auto head = Owner.Config.HeadTimeout;
    if (!AwaitingNext && !HeadDone && head.count() > 0 && head <= Owner.Config.ReadTimeout) return;
    // A client that goes silent or away mid-request cannot be answered.
    ReadTimeout.Arm(Owner.Config.ReadTimeout, [self = Self()] { self->Finish(); });
  }

  void ReadMore() {
    if (Finished) return;
    ArmReadTimer();
    const auto space = Buffer.Prepare(Buffer.Capacity() == 0 ? kFirstReadChunk : kReadChunk);
    const auto into = asio::buffer(space.data(), space.size());
    Transport.Io().async_read_some(into, [self = Self()](error_code ec, std::size_t received) {
      self->ReadTimeout.Disarm();
      if (ec && self->AwaitingNext && !self->Finished && ClientEndedSending(ec)) {
        // A kept client that sends no next request (it closed, or only its
        // sending side): the answers before still go out whole.
        self->CloseAfterWrites = true;
        return self->LingerIfIdle();
      }
      if (ec || self->Finished) return self->Finish();
      if (self->AwaitingNext) {
        // The next request has begun: its head runs under its deadline now.
        self->AwaitingNext = false;
        self->ArmHeadDeadline();
      }
      self->Buffer.Commit(received);
      self->Feed();
    });
  }

  void Feed() {
    using Step = RequestInput::Step;
    Step step;
    for (;;) {
      std::size_t used = 0;
      step = Input.Take(Buffer.Data(), used);
      Buffer.Consume(used);
      if (step != Step::HeadRead) break;
      // The head is checked and the body's limit set before any of the body is taken.
      if (!LeaveClientWaiters()) return Finish();
      HeadDone = true;
      HeadDoneAt = Clock::now();
      HeadDeadline.Cancel();
      BodyShareKind share = BodyShareKind::KnownSender;
      const auto roomFor = [this](BodyShareKind kind) { return Owner.BodyRoom(kind); };
      auto answer = CheckHead(Owner.Config, Input, Facts, roomFor, Head, share);
      BodyShare.Begin(share);
      if (answer) return SendComplete(std::move(*answer), true, false, false);
    }
    if (step == Step::TooLarge) return SendLayerAnswer(413);
    if (step == Step::Malformed) return SendLayerAnswer(400);
    if (step == Step::UnknownCoding) return SendLayerAnswer(501);
    // The body takes its share of the bodies' bound as it arrives.
    if (HeadDone && !BodyShare.Hold(Input.BodyBytes())) return SendLayerAnswer(503);
    if (step == Step::Done) return LeaveClientWaiters() ? Dispatch() : Finish();
    if (HeadDone) {
      // The body is still to come: from now on its rate is watched, and
      // every arrival counts towards it when it is seen.
      if (!RateWatched) {
        RateWatched = true;
        BodyStanding.Begin(BodyRate, HeadDoneAt);
        BodyStanding.Note(Input.BodyBytes(), Clock::now());
        ArmBodyRateCheck();
      } else if (!BodyStanding.Note(Input.BodyBytes(), Clock::now())) {
        return Finish();
      }
      // A body whose sender its head does not show waits on its client: at
      // the cap, the one longest without a byte may make room.
      if (BodyShare.Kind() != BodyShareKind::KnownSender) {
        if (!Place.Rejoin()) return Finish();
        Owner.WaiterJoined();
      }
    }
    // A first read that left it waiting: it may make room from now on.
    if (Place.Settle()) Owner.WaiterJoined();
    if (HeadDone && !ContinueChecked) {
      ContinueChecked = true;
      if (Input.ExpectsContinue()) {
        // The confirmation goes out before the next read; nothing else is queued yet.
        SendAtOnce();
        EnqueueInternal("HTTP/1.1 100 Continue\r\n\r\n", [self = Self()](bool ok) {
          asio::post(self->Executor, [self, ok] { ok ? self->ReadMore() : self->Finish(); });
        });
        return;
      }
    }
    ReadMore();
  }

  // A body must keep the minimum rate (after its grace period) whether or
  // not bytes come: the check is looked at again when the credit its bytes
  // bought would be spent, and a body that has fallen short then is
  // dropped, as a silent client is at the read time-out.
  void ArmBodyRateCheck() {
    const auto due = BodyStanding.FallsShortAt();
    if (due == Clock::time_point::max()) return;
    BodyRateCheck.ArmAt(due, [self = Self()] {
      if (self->Finished || !self->HeadDone) return;
      if (!self->BodyStanding.Note(self->Input.BodyBytes(), Clock::now())) return self->Finish();
      self->ArmBodyRateCheck();
    });
  }

  void Dispatch() {
    // Under way until its answer is written or the connection ends.
    Answering = Owner.UnderWay->Take();
    HeadDeadline.Cancel();
    BodyRateCheck.Cancel();
    auto request = Head ? std::move(Head) : MakeHead(Input, Facts);
    // HTTP/1.1 unless "Connection: close", HTTP/1.0 only with "Connection: keep-alive".
    KeepAliveAsked = Owner.Config.KeepAlive && Input.KeepAlive();
    request->Body = Input.TakeBody();
    Input.End();
    if (!KeepAliveAsked) {
      InputLeftOver = Buffer.Size() > 0;  // a second request: one answer only, then linger
      Buffer.Release();  // nothing more is read into it; give its memory back
    }
    // Otherwise what follows the request in the buffer is the next one.
    if constexpr (IsTls) request->ClientCertificateSubject = TlsPeerSubject(Transport.Io().native_handle());
    HandlerStop.Begin();
    if (Owner.Config.RunInline && Owner.Config.RunInline(*request)) {
      tInlineConnection = this;
      RunHandler(*request);
      tInlineConnection = nullptr;
      return;
    }
    HandlerPending = true;
    QueuedWithBody = !SameTextAscii(request->Method, "HEAD");
    QueuedHttp10 = request->Version < 11;
    // The refusal runs while the queue's caller holds the job, which keeps
    // this connection alive: no reference of its own (nor an allocation).
    std::string jobClass = Owner.Config.HandlerClass && Owner.Config.ClassHandlers > 0
                               ? Owner.Config.HandlerClass(*request)
                               : std::string();
    const HttpHandlerAdmission admission = Owner.RunHandler(
        Sender, [self = Self(), request] { self->RunHandler(*request); }, HandlerTicket,
        [this] { return GiveUpSlotForRoom(); }, std::move(jobClass));
    if (admission == HttpHandlerAdmission::Started || admission == HttpHandlerAdmission::Queued) {
      HandlerQueued = admission == HttpHandlerAdmission::Queued;
      // A listener paused at the cap may take its slot now.
      if (HandlerQueued) Owner.WaiterJoined();
      return WatchClient();
    }
    HandlerPending = false;
    if (admission == HttpHandlerAdmission::Stopped) return Finish();
    // Too many wait already: told at once, and the connection closes.
    SendComplete(HttpBusyAnswer(Owner.HandlerLimits()), !SameTextAscii(request->Method, "HEAD"), false,
                 request->Version < 11);
  }

  // While its request waits for a handler thread or is handled, the
  // connection watches for its client's hang-up without reading (a kept
  // client's next request stays where it is): a request whose connection
  // was reset or failed is taken out of the queue, or its handler told
  // (StopToken, IsOpen, WaitUntilClosed), and the connection closes. A
  // client that has only ended what it sends is still answered: HTTP/1.1
  // lets a client half-close after its request, and until something is
  // written to it nothing tells that from a close. A watch left from an
  // earlier request of the connection serves the next.
  void WatchClient() {
    if (Finished) return;
    const auto watched = [self = Self()] { return !self->Finished && self->HandlerPending; };
    Transport.WhenClientGone(ClientLook, kClientLookInterval, watched, [self = Self()] {
      // Taken out before it started, its request is done with; one that
      // started meanwhile finds the connection closed and is not called.
      if (self->HandlerQueued && self->Owner.WithdrawHandler(self->Sender, self->HandlerTicket)) {
        self->HandlerPending = false;
      }
      self->Finish();
    });
  }

  // The accept path took the request out of the handler queue to make room
  // at the cap; on its thread (see SessionServices::RunHandler). The slot
  // is the new connection's unless this one has closed already; either
  // way the connection learns of it on its own thread.
  bool GiveUpSlotForRoom() {
    const bool passedOn = Place.PassOn();
    asio::post(Executor, [self = Self()] { self->AnswerRefusedForRoom(); });
    return passedOn;
  }

  // The request will not run: it is answered 503 and the connection closes
  // (its slot is another's already). Answers still being written before it
  // (a kept-alive client that reads slowly) could hold the connection up to
  // the write time-out: then it closes at once, with no answer to this
  // request rather than a part of one.
  void AnswerRefusedForRoom() {
    HandlerPending = false;
    HandlerQueued = false;
    BodyShare.Release();
    if (Finished) return;
    bool behindOthers;
    {
      TMutexLock lock(Mutex);
      behindOthers = Writing || !Output.Empty() || Output.Holding();
    }
    if (behindOthers) return Finish();
    // Read to its end: what follows it, if anything, is in the buffer or the
    // socket, and a plain connection with neither closes right after the
    // answer.
    InputLeftOver = Buffer.Size() > 0;
    Buffer.Release();
    SendComplete(HttpRoomAnswer(Owner.Config.MaxConnections), QueuedWithBody, false, QueuedHttp10);
  }

  void HandlerEnded() {
    HandlerPending = false;
    BodyShare.Release();
  }

  // On a handler thread.
  void RunHandler(const HttpRequest& request) {
    // Its client went while the request waited: nobody reads an answer.
    if (!IsOpen()) return HandlerEnded();
    HttpResponse response;
    bool failed = false;
    tHandlerSession = &Owner;
    try {
      Owner.Handler(request, response, *this);
    } catch (...) {
      // The exception's text may hold internals; the client learns only that it failed.
      failed = true;
    }
    tHandlerSession = nullptr;
    HandlerEnded();
    if (TakenOver) {
      // A stream's owner has placed it by now: at the cap, a listener paused
      // for want of room may ask for it (HttpServerConfig::StreamForRoom).
      if (StreamOpened) Owner.WaiterJoined();
      // A stream handle decides the end of its connection; a handler that
      // wrote on its own thread is done with it now. Either way the request
      // is answered as far as a stop that waits for answers is concerned: a
      // stream runs until the stop ends it.
      const bool streamed = StreamOpened;
      asio::post(Executor, [self = Self(), streamed] {
        self->Answering.reset();
        if (streamed) return;
        self->CloseAfterWrites = true;
        self->LingerIfIdle();
      });
      return;
    }
    if (failed) response = LayerAnswer(500);
    const bool withBody = !SameTextAscii(request.Method, "HEAD");
    // The request was read whole, so its connection may serve the next one,
    // also after a 500.
    const bool keepOpen = KeepAliveAsked;
    const bool http10 = request.Version < 11;
    // A handler run on the connection's own thread answers from there.
    if (tInlineConnection == this) return SendComplete(std::move(response), withBody, keepOpen, http10);
    asio::post(Executor, [self = Self(), response = std::move(response), withBody, keepOpen, http10]() mutable {
      self->SendComplete(std::move(response), withBody, keepOpen, http10);
    });
  }

  // A malformed or oversized request leaves nothing to read the next one from.
  void SendLayerAnswer(int status) {
    if (!LeaveClientWaiters()) return Finish();
    SendComplete(LayerAnswer(status), true, false, false);
  }

  // keepOpen: the connection serves the client's next request after this
  // answer (HttpServerConfig::KeepAlive); http10: the request's version, for
  // the Connection line an HTTP/1.0 client needs to keep it.
  void SendComplete(HttpResponse response, bool withBody, bool keepOpen, bool http10) {
    HeadDeadline.Cancel();
    BodyRateCheck.Cancel();
    ReadTimeout.Disarm();
    // Nothing more of the request is kept: an answer given before its body
    // was read whole gives back what the body held at once, not when the
    // linger ends (a kept connection makes a new parser for its next one).
    Input.End();
    BodyShare.Release();
    if (keepOpen && Owner.IsStopping()) keepOpen = false;
    AnsweredAt = Clock::now();  // before the client can see the answer
    std::string head = CompleteHead(response, !keepOpen ? "close" : http10 ? "keep-alive" : "");
    // The next answer must not wait for this one's acknowledgement.
    if (keepOpen) SendAtOnce();
    // Small answers go out in one write: one segment, one TLS record.
    // The last bytes of the connection: the close (or the shutdown of our
    // side) that follows them sends them with our FIN in one segment.
    const bool last = !keepOpen;
    // What the answer holds of its owner's bound goes with its last chunk,
    // and so does the request's place among those under way: once it has
    // been written, or the queue has been cleared.
    std::function<void(bool)> written;
    std::shared_ptr<const void> holding = withBody ? std::move(response.Holding) : nullptr;
    if (holding || Answering) {
      written = [holding = std::move(holding), answering = std::move(Answering)](bool) {};
    }
    if (withBody && response.Body.size() <= kReadChunk) {
      head += response.Body;
      EnqueueInternal(std::move(head), std::move(written), last);
    } else if (withBody && !response.Body.empty()) {
      EnqueueInternal(std::move(head), nullptr);
      EnqueueInternal(std::move(response.Body), std::move(written), last);
    } else {
      EnqueueInternal(std::move(head), std::move(written), last);
    }
    if (keepOpen) {
      // Posted: an answer given on this thread (an inline handler) must not
      // start the next request inside this call, nor pipelined requests
      // nest one call per request.
      asio::post(Executor, [self = Self()] { self->ServeNextWhenWritten(); });
      return;
    }
    CloseAfterWrites = true;
    LingerIfIdle();
  }

  // Serves the connection's next request once what waits of the answers
  // before it is small (kPipelinedAnswerBytes); until then nothing more is
  // read: the write that drains the answers resumes it (ResumeWhenWritten).
  void ServeNextWhenWritten() {
    if (Finished) return;
    if (QueuedBytes() > kPipelinedAnswerBytes) {
      NextAwaitsWrites = true;
      return;
    }
    ServeNext();
  }

  // After a write: a next request that waited for the answers may go on.
  void ResumeWhenWritten() {
    if (!NextAwaitsWrites || QueuedBytes() > kPipelinedAnswerBytes) return;
    NextAwaitsWrites = false;
    asio::post(Executor, [self = Self()] { self->ServeNext(); });
  }

  // Reads the connection's next request, while the end of its answer may
  // still be on its way (answers leave in the order of their requests).
  // Bytes of it that came with the last one are taken first; otherwise the
  // connection waits for it up to the read time-out, and its head deadline
  // starts with its first bytes.
  void ServeNext() {
    if (Finished) return;
    if (Owner.IsStopping()) {
      CloseAfterWrites = true;
      return LingerIfIdle();
    }
    HeadDone = false;
    RateWatched = false;
    ContinueChecked = false;
    Head.reset();
    KeepAliveAsked = false;
    Input.Begin();
    // Waiting for the next head since its last answer, the connection may
    // make room at the cap again.
    Place.Join(AnsweredAt);
    Owner.WaiterJoined();
    if (Buffer.Size() > 0) {
      ArmHeadDeadline();
      return Feed();
    }
    Buffer.Release();  // an idle connection keeps no read buffer of the last request's size
    AwaitingNext = true;
    ReadMore();
  }

  // -- Taking over ------------------------------------------------------------

  // On the handler's thread, before its first own write.
  void BeginTakeOver() {
    if (TakenOver) return;
    TakenOver = true;
    SendAtOnce();
    asio::post(Executor, [self = Self()] { self->WatchForHangUp(); });
  }

  // A taken-over connection reads nothing more of the request; a read that
  // ends (the client closed, even only its sending side) ends the connection.
  void WatchForHangUp() {
    if (Finished || Watching) return;
    Watching = true;
    Transport.Io().async_read_some(asio::buffer(Sink), [self = Self()](error_code ec, std::size_t) {
      self->Watching = false;
      if (self->Lingering) return self->Linger();  // cancelled to make room for the close
      if (ec) return self->Finish();
      self->WatchForHangUp();  // input on a stream is dropped
    });
  }

  // -- Closing ------------------------------------------------------------------

  void LingerIfIdle() {
    if (!CloseAfterWrites || Lingering || Finished) return;
    {
      TMutexLock lock(Mutex);
      // The writer comes back here when done, and the end of a gather time goes there.
      if (Writing || !Output.Empty() || Output.Holding()) return;
    }
    Lingering = true;
    // A plain connection with nothing more to read closes at once (see
    // Linger): no linger time to arm.
    if (!Watching && NothingMoreToRead()) return Finish();
    // Until its client closes it waits on its client, and at the cap it may
    // make room as the others that do (a client that sends a byte more and
    // never closes, or any TLS client, would otherwise hold its slot for the
    // linger time where nothing could take it). One whose slot went to a
    // new connection already (its request refused for room) is left out:
    // its slot cannot be given twice.
    Place.Join(Clock::now());
    Owner.WaiterJoined();
    // A stream that gave its slot up keeps the end it was given then.
    if (!GaveUpSlot) LingerTimeout.Arm(LingerLimit(), [self = Self()] { self->Finish(); });
    if (Watching) {
      // The hang-up watch comes back through Linger once cancelled.
      error_code ignored;
      Transport.Lowest().cancel(ignored);
      return;
    }
    Linger();
  }

  std::chrono::milliseconds LingerLimit() const { return std::min(Owner.Config.LingerTime, Owner.Config.ReadTimeout); }

  // A plain connection whose request was read to its end with nothing after
  // it: the client has nothing more to send.
  bool NothingMoreToRead() {
    if constexpr (IsTls) {
      return false;
    } else {
      error_code ec;
      return !InputLeftOver && Transport.Lowest().available(ec) == 0 && !ec;
    }
  }

  // Ends the connection after the last byte was written: TLS close_notify,
  // then our side of the TCP connection, then drains what the client still
  // sends until it closes or the linger time passes.
  void Linger() {
    if (Finished) return;
    if constexpr (IsTls) {
      if (!Transport.Secured()) return Finish();  // no TLS yet: nothing to close but the socket
    } else {
      // A request read to its end with nothing after it leaves the client
      // nothing more to send: close at once (our FIN follows the answer),
      // sparing a wait for the client's own close on every connection.
      // Anything more in the socket (a second request, the rest of a refused
      // body) is drained first, so that the close cannot reset the connection
      // and lose the answer on its way.
      if (NothingMoreToRead()) return Finish();
    }
    Transport.CloseSendingAndDrain(asio::buffer(Sink), [self = Self()](error_code) { self->Finish(); });
  }

  void ArmHeadDeadline() {
    // The whole head took too long.
    HeadDeadline.Arm(Owner.Config.HeadTimeout, [self = Self()] { self->Finish(); });
  }

  // Closes the socket, fails what is queued and tells whoever waits. Once.
  void Finish() {
    if (Finished) return;
    Finished = true;
    // A body whose handler runs (or waits) still holds its share: it is
    // given back when the handler returns.
    if (!HandlerPending) BodyShare.Release();
    HeadDeadline.Cancel();
    BodyRateCheck.Cancel();
    ReadTimeout.Cancel();
    WriteTimeout.Cancel();
    LingerTimeout.Cancel();
    GatherTimeout.Cancel();
    ClientLook.Cancel();
    Answering.reset();
    // The close alone ends the connection (FIN, or a reset when the client's
    // bytes are left unread); the socket is ours only, so no shutdown first.
    std::vector<WriteQueue::Done> failed;
    std::function<void()> onClosed;
    CloseOutput(failed, onClosed);
    error_code ignored;
    Transport.Lowest().close(ignored);
    NotifyClosed();
    HandlerStop.End();
    for (auto& tell : failed) tell(false);
    if (Registered) {
      Runtime->Open[Loop].erase(this);
      // Chosen to make room: its slot is a new connection's already.
      Owner.Unregister(!Place.Close());
    }
    if (onClosed) {
      try {
        onClosed();
      } catch (...) {
        // The owner of the stream handles its own failures.
      }
    }
  }

  SessionServices& Owner;
  const std::size_t Loop;  // the index of its loop in Runtime
  const ConnectionFacts Facts;
  const HttpPeerKey Sender;  // whose share of the slots and the handler threads it takes
  const MinimumRate BodyRate;  // after the head
  RateStanding BodyStanding;   // the body being read against BodyRate

  OperationTimeout HeadDeadline;  // the TLS handshake and the request head
  OperationTimeout BodyRateCheck;  // the body's minimum rate, while it is read
  OperationTimeout ReadTimeout;   // each read
  OperationTimeout LingerTimeout;
  OperationTimeout ClientLook;  // the next look for the client's end while bytes of it wait (WatchClient)
  ClientWaitPlace Place;  // among the connections waiting on their client
  RequestInput Input;  // the request being read
  ReadBuffer Buffer;
  char Sink[512];
  Clock::time_point HeadDoneAt{};
  Clock::time_point AnsweredAt{};  // the last answer, on a kept-alive connection
  bool HeadDone = false;
  bool ContinueChecked = false;
  bool RateWatched = false;  // BodyRateCheck armed for this request's body
  std::shared_ptr<HttpRequest> Head;  // made when the head was checked
  BodyReservation BodyShare;  // this request's body's share of the server's bound
  bool Watching = false;
  // The request being answered allows the next one on this connection
  // (HttpServerConfig::KeepAlive), and the connection waits for it.
  bool KeepAliveAsked = false;
  bool AwaitingNext = false;
  bool NextAwaitsWrites = false;  // see ServeNextWhenWritten
  bool Registered = false;  // in its loop's list, counted as open
  bool CloseAfterWrites = false;
  bool Lingering = false;
  // A stream that gave its slot up for room: it ends once what is queued has
  // gone, within the linger time from then.
  bool GaveUpSlot = false;
  bool Finished = false;
  // Until a request was read to its end with no byte after it.
  bool InputLeftOver = true;
  // From the hand-over of a request's handler until it has returned (or was
  // taken out of the queue before it started): set and taken out on the I/O
  // thread, ended on the handler's thread.
  std::atomic<bool> HandlerPending{false};
  bool HandlerQueued = false;  // the request had to wait: HandlerTicket names it
  // How the request handed to the handlers is answered should it be refused
  // while it waits (AnswerRefusedForRoom).
  bool QueuedWithBody = true;
  bool QueuedHttp10 = false;
  HttpHandlerQueue::Ticket HandlerTicket = 0;
  // The request read whole, among its session's under way until its answer
  // is written (RequestsUnderWay); on the I/O thread.
  std::shared_ptr<void> Answering;
  mutable RequestStop HandlerStop;  // the stop of the request handled (StopToken)
  // Set on the handler's thread before the I/O thread learns of it through a post.
  std::atomic<bool> TakenOver{false};
  std::atomic<bool> StreamOpened{false};
};

template <class Stream>
std::shared_ptr<HttpStream> Connection<Stream>::OpenStream(const HttpResponse& head) {
  StreamOpened = true;
  BeginTakeOver();
  EnqueueInternal(OpenHead(head) + head.Body, nullptr);
  return std::make_shared<StreamHandle>(Self());
}

}  // namespace

std::shared_ptr<ConnectionBase> MakeConnection(SessionServices& session, std::size_t loop, tcp::socket socket,
                                               std::uint16_t localPort, const tcp::endpoint& peer, bool tls,
                                               WaitClock::time_point accepted) {
  if (tls) {
    return std::make_shared<Connection<ssl::stream<tcp::socket>>>(session, loop, std::move(socket), localPort, peer,
                                                                  accepted);
  }
  return std::make_shared<Connection<tcp::socket>>(session, loop, std::move(socket), localPort, peer, accepted);
}

const SessionServices* SessionOfRunningHandler() { return tHandlerSession; }

}  // namespace sentrova::platform::http_server
