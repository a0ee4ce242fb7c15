#pragma once
// The transport's socket object: TCP or UDP, optionally with TLS, over the
// platform's Asio loops (platform/IoContexts.h), with the transport's
// settings, traffic counting and asynchronous name lookup.
//
// Threads. Every socket's I/O runs on one loop thread; the socket object
// itself belongs to its owner's thread, where its events arrive:
//   - a stand-alone socket (made with the public constructor) belongs to the
//     thread that made it, which must pump its message queue
//     (platform/MessageQueue.h): the loop hands each event to that queue, and
//     its I/O runs on the transport's "Socket I/O" loops;
//   - a pooled socket (made by a TThreadedSocketPoolWorker) belongs to its
//     worker, whose loop thread runs both its I/O and its events; its handlers
//     must not block that loop.
// Connect, Listen, Close, the setters and the destructor belong to the
// owner's thread; Send, SendStr, SendTo, Receive, ReceiveInto, ReceiveFrom,
// IsSendBufferEmpty, State and the error and peer accessors may be called from
// any thread (the holder of the object guarantees it is not destroyed
// meanwhile). A handler may destroy its socket; nothing of the socket runs
// after that.
//
// Receiving. The loop reads what arrives into the socket's own buffer (up to
// kReceiveHighWater bytes, then it stops reading until the owner drains it)
// and fires OnDataAvailable once; Receive takes from that buffer. A Receive
// that leaves bytes behind fires OnDataAvailable again, as a read of the
// system's socket re-arms its read notification. Datagrams keep their
// boundaries: each Receive or ReceiveFrom takes one.
//
// With NoReceiveLoop (taken at Connect or Listen) the loop reads nothing of a
// plain TCP or UDP socket on its own: it waits until the system has data,
// fires OnDataAvailable once and leaves the bytes with the system until the
// owner asks for them; Receive, ReceiveInto and ReceiveFrom then read the
// system's socket on the caller's thread, and only then does the loop wait
// for more (bytes the owner left behind fire the event again). A peer's close
// reads what the system still holds into the socket's buffer, delivers it and
// reports the close, as above. A TLS socket cannot leave its records with the
// system: its loop decrypts one read and waits until the owner has taken all
// of it before the next.
// A stand-alone plain TCP socket with NoReceiveLoop does not even wait on the
// loop: its owner's message queue waits on the descriptor itself
// (platform::WatchDescriptor), so the peer's bytes wake the owner's thread,
// which announces them there, and no loop thread passes the event on; the
// peer's close still goes through the loop as above. A pooled one given a
// readiness waiter (SetReadinessWaiter: a scheduler's threads,
// core/Threads.h) is waited for by those threads the same way: its data
// event (OnDataAvailable) runs on the thread of theirs that the bytes woke,
// its other events on the worker. Its holder frees it only through the
// worker, which ends the watch first and waits for a data event under way.
//
// Host names. With AsyncDnsLookup (the default) a host name is looked up on a
// "DNS Lookup" thread and the owner's Connect returns at once. Without it the
// owner's Connect looks the name up itself before it returns (LookupNow), and
// no lookup thread is made; a name that does not resolve is reported as with
// the thread. A pooled socket's loop never waits for a resolver: its holder
// calls LookupNow on its own thread before handing the connect to the worker
// (TBaseSocket does), else the worker looks the name up on a thread as usual.
//
// Closing TLS. Closing an established TLS connection (Close, the destructor,
// a new Connect, or the peer's own close_notify) first sends close_notify and
// waits for the peer's, at most TlsShutdownTimeout ms, before the TCP close;
// the wait runs on the loop, so the owner never waits for it. At most 64
// closes of the process wait so at once (each holds its descriptor): beyond
// them a close sends its close_notify and ends at once.
//
// Sending. Send appends to the socket's send buffer and has the loop write it;
// it never blocks and answers the length taken (0 unless connected).
// SendChunks sends a list of chunks as one Send of their concatenation would,
// but a chunk that lies inside a shared block is queued by reference, not
// copied: the write queue (platform/IoBuffers.h) holds the block until the
// system has taken its bytes, and the loop writes the queue's front chunks as
// one gathered write. A plain TCP socket with nothing queued hands the chunks
// to the system at once, gathered, as Send does with its bytes.
//
// Event order and errors: a connect answers OnSessionConnected(0) after the
// TCP connection (and the TLS handshake) is up, or OnSessionConnected(error)
// then OnSessionClosed(error) when it fails; a host name that does not resolve
// answers OnSessionConnected(11001) alone, with the state back at closed. A
// peer's close delivers what is still buffered (one OnDataAvailable) and then
// OnSessionClosed(0, or the reset's error). Close on the owner's thread fires
// OnChangeState and OnSessionClosed(0) at once, before it returns. Error
// numbers are Windows socket numbers (net/socket/SocketErrors.h).

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "core/SharedBytes.h"
#include "core/Threads.h"
#include "net/socket/SocketSettings.h"
#include "platform/ThreadSafety.h"

namespace boost::asio {
class io_context;
}

namespace sentrova::core {
class TBuffer;
}

namespace sentrova::net {

enum TSocketState : std::uint8_t {
  wsInvalid,
  wsOpened,
  wsBound,
  wsConnecting,
  wsSocksConnected,
  wsConnected,
  wsAccepting,
  wsListening,
  wsClosed,
  wsDnsLookup
};

class TSSLContext;
class TThreadedSocketPoolWorker;

// One piece of a gathered send (SendChunks): Len bytes at Data, which the
// socket copies, or, with Block set, bytes inside Block, which the socket
// holds by reference until they are written. A chunk whose Data does not lie
// inside its Block is copied like one without.
struct TSendChunk {
  const void* Data = nullptr;
  std::size_t Len = 0;
  core::TSharedBytes Block;

  static TSendChunk Copy(const void* data, std::size_t len) { return TSendChunk{data, len, nullptr}; }
  // The whole block.
  static TSendChunk Hold(core::TSharedBytes block) {
    const void* data = block ? block->data() : nullptr;
    const std::size_t len = block ? block->size() : 0;
    return TSendChunk{data, len, std::move(block)};
  }
};

// The owner's receive buffer stops the loop's reading at this size.
inline constexpr std::size_t kReceiveHighWater = 1024 * 1024;
// A connect (with its TLS handshake) that takes longer fails with 10060.
inline constexpr std::uint32_t kDefaultConnectTimeout = 21000;
// The longest a TLS close waits for the peer's close_notify.
inline constexpr std::uint32_t kDefaultTlsShutdownTimeout = 2000;

class TRawSocket : public TSocketSettings {
public:
  using TSessionEvent = std::function<void(TRawSocket* sender, std::uint16_t error)>;
  using TChangeStateEvent = std::function<void(TRawSocket* sender, TSocketState oldState, TSocketState newState)>;
  using TNotifyEvent = std::function<void(TRawSocket* sender)>;
  using TBgExceptionEvent = std::function<void(TRawSocket* sender, const std::exception& e, bool& canClose)>;

  // A stand-alone socket of the calling thread.
  TRawSocket();
  // No event runs after this; an open connection is closed.
  virtual ~TRawSocket();
  TRawSocket(const TRawSocket&) = delete;
  TRawSocket& operator=(const TRawSocket&) = delete;

  // Addressing settings (TSocketSettings) apply at the next Connect or Listen;
  // these too. Owner's thread.

  // See Receiving above; applies from the next Connect or Listen.
  bool NoReceiveLoop() const { return FNoReceiveLoop; }
  void SetNoReceiveLoop(bool value) { FNoReceiveLoop = value; }
  // A pooled plain TCP socket with NoReceiveLoop whose readiness the threads
  // of waiter wait for instead of its worker's loop (see Receiving); its data
  // events then run on those threads. Applies from the next Connect; ignored
  // for a stand-alone socket and with TLS.
  void SetReadinessWaiter(core::TDescriptorWaiter waiter) { FReadinessWaiter = std::move(waiter); }
  bool SslEnable() const { return FSslEnable; }
  void SetSslEnable(bool value) { FSslEnable = value; }
  const std::shared_ptr<TSSLContext>& SslContext() const { return FSslContext; }
  void SetSslContext(std::shared_ptr<TSSLContext> value) { FSslContext = std::move(value); }
  std::uint32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(std::uint32_t value) { FConnectTimeout = value; }
  std::uint32_t TlsShutdownTimeout() const { return FTlsShutdownTimeout; }
  void SetTlsShutdownTimeout(std::uint32_t value) { FTlsShutdownTimeout = value; }
  // The system's buffer sizes; applied now when the socket is open, else at
  // the next Connect or Listen. 0: the system's default.
  int RcvBufSize() const { return FRcvBufSize; }
  void SetRcvBufSize(int value);
  int SndBufSize() const { return FSndBufSize; }
  void SetSndBufSize(int value);

  // Owner's thread.
  void Connect();
  // Without AsyncDnsLookup: looks a host-name Addr up now, blocking the
  // calling thread, for the next Connect (which then uses the answer). Does
  // nothing with AsyncDnsLookup or for an address literal. Connect calls it
  // itself on a stand-alone socket; a pooled socket's holder calls it on its
  // own thread before asking the worker to connect, with the socket not yet
  // handed to the worker.
  void LookupNow();
  // TCP: accepts connections (see TSocketServer); UDP: binds Addr:Port (and
  // joins MultiCastAddr when MultiCast) and receives datagrams.
  void Listen();
  void Close();

  // Any thread.
  int Send(const void* data, int len);
  int SendStr(std::string_view data) { return Send(data.data(), static_cast<int>(data.size())); }
  // Stream sockets: the chunks in order (see Sending above); the bytes taken,
  // 0 unless connected, and 0, sending nothing, when a chunk has a length
  // without data.
  std::size_t SendChunks(std::span<const TSendChunk> chunks);
  // A datagram to the IPv4 or IPv6 socket address dest (a sockaddr).
  int SendTo(const void* dest, int destLen, const void* data, int len);
  // Up to len buffered bytes (one datagram); 0 when none. With NoReceiveLoop
  // these three read the system's socket once the buffer is empty.
  int Receive(void* buffer, int len);
  // Appends every buffered byte (stream sockets) to buffer; the count. With
  // NoReceiveLoop, also what the system holds, up to kReceiveHighWater.
  int ReceiveInto(core::TBuffer& buffer);
  // One datagram and its sender (a sockaddr, cut to fromLen bytes; fromLen
  // receives its full length); 0 when none.
  int ReceiveFrom(void* buffer, int len, void* from, int& fromLen);
  bool IsSendBufferEmpty() const;
  // Bytes buffered for Receive (not those a NoReceiveLoop socket leaves with
  // the system).
  std::size_t BufferedBytes() const;
  // Bytes handed to Send that wait behind the write under way (stream sockets).
  std::size_t UnsentBytes() const;
  TSocketState State() const { return FState.load(); }
  int LastError() const;
  // The socket layer's text for the last error (with the TLS reason when a
  // handshake failed).
  std::string LastErrorText() const;
  std::string GetPeerAddr() const;
  std::string GetPeerPort() const;
  // The local port the socket is bound to (as text); empty before.
  std::string GetXPort() const;
  // The worker of a pooled socket; null when stand-alone.
  TThreadedSocketPoolWorker* Worker() const { return FWorker; }

  // Events, on the owner's thread. Set them on that thread.
  TSessionEvent OnSessionConnected;
  TSessionEvent OnSessionClosed;
  TChangeStateEvent OnChangeState;
  TSessionEvent OnDataAvailable;
  TSessionEvent OnDataSent;
  TNotifyEvent OnError;
  // A handler threw: canClose starts true (the socket is then closed).
  TBgExceptionEvent OnBgException;

  struct TConn;
  struct TShared;

protected:
  // A pooled socket: its I/O and events run on loop, its worker's.
  TRawSocket(boost::asio::io_context& loop, TThreadedSocketPoolWorker* worker);
  // An accepted connection of a listening socket, owned by the same thread.
  TRawSocket(const TRawSocket& listener, std::shared_ptr<TConn> accepted);
  // A listening TCP socket accepted conn; the default closes it.
  virtual void AcceptConnection(std::shared_ptr<TConn> conn);
  void ChangeState(TSocketState newState);

private:
  friend class TThreadedSocketPoolWorker;
  friend struct TConn;

  std::shared_ptr<TConn> CurrentConn() const;
  std::shared_ptr<TConn> NewConn();
  void DropConn();
  void Dispatch(const std::shared_ptr<TConn>& conn, int kind, int error);
  template <class Handler, class... Args>
  bool Fire(const Handler& handler, Args... args);

  std::shared_ptr<TShared> FShared;
  TThreadedSocketPoolWorker* const FWorker;
  bool FNoReceiveLoop = false;
  core::TDescriptorWaiter FReadinessWaiter;
  bool FSslEnable = false;
  std::shared_ptr<TSSLContext> FSslContext;
  std::uint32_t FConnectTimeout = kDefaultConnectTimeout;
  std::uint32_t FTlsShutdownTimeout = kDefaultTlsShutdownTimeout;
  // The answer of LookupNow for the next Connect: the host looked up, whether
  // it resolved and to what.
  bool FLookedUp = false;
  std::string FLookedUpHost;
  bool FLookedUpSuccess = false;
  std::string FLookedUpAddress;
  int FRcvBufSize = 0;
  int FSndBufSize = 0;
  std::atomic<TSocketState> FState{wsClosed};
  // The current connection: replaced by the owner, read by any thread.
  mutable platform::TMutex FConnLock;
  std::shared_ptr<TConn> FConn GUARDED_BY(FConnLock);
};

// The loops of the stand-alone sockets ("Socket I/O"), made on first use;
// freed by the transport's shutdown routine, when no stand-alone socket may
// be left.
void ReleaseStandAloneSocketLoops();

// The host of an address setting as the system takes it: blanks and
// enclosing brackets removed.
std::string BareHost(std::string_view addr);
// Whether a connection to addr sends it as the TLS server name: a host name
// (no IPv4 or IPv6 literal) other than "localhost" (any case).
bool SendsServerName(std::string_view addr);

}  // namespace sentrova::net
