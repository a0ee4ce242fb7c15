// The transport's socket over Asio. Each connection's state lives in a TConn
// owned jointly by the socket object (its current connection) and by the
// operations pending on the loop, so a connection that its owner dropped
// finishes its operations without touching the owner. Events travel from the
// loop to the owner as procedures (the owner's message queue, or the pooled
// socket's own loop) that find the owner through TShared, which the owner
// clears when it is destroyed; a stale connection's events are dropped.

#include "net/socket/RawSocket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <span>
#include <vector>

#include "core/Buffer.h"
#include "core/GeneralHelpers.h"
#include "core/LazyInitialization.h"
#include "net/socket/DnsLookup.h"
#include "net/socket/SSLSettings.h"
#include "net/socket/SocketErrors.h"
#include "net/exec/TCPIPConfig.h"
#include "net/socket/Trafego.h"
#include "net/socket/URLHelpers.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"
#include "platform/IoBuffers.h"
#include "platform/IoContexts.h"
#include "platform/MessageQueue.h"
#include "platform/TimedIo.h"
#include "platform/TlsContext.h"

namespace sentrova::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

namespace {

enum TEventKind { evConnected, evLookupFailed, evDataAvailable, evDataSent, evClosed, evListening, evError };

// Datagrams waiting for the owner stop the loop's reading at this size.
constexpr std::size_t kDatagramHighWater = 8 * 1024 * 1024;
// A paused read resumes once the owner has drained below this.
constexpr std::size_t kReceiveLowWater = kReceiveHighWater / 2;
// One readiness round reads at most this much before letting others run.
constexpr std::size_t kReadRound = 256 * 1024;

// A loop thread's read buffer (Which: one for streams, one for datagrams),
// made on the thread's first read. Not a thread_local array: that would sit
// in the static TLS block of every thread of the process, socket thread or
// not, and cost each of them its pages.
constexpr std::size_t kScratchSize = 65536;
template <int Which>
std::array<std::uint8_t, kScratchSize>& ScratchBuffer() {
  thread_local std::unique_ptr<std::array<std::uint8_t, kScratchSize>> scratch;
  if (!scratch) scratch = std::make_unique_for_overwrite<std::array<std::uint8_t, kScratchSize>>();
  return *scratch;
}

// The stand-alone sockets' loops: a few, since their handlers only hand
// events on to the owners' threads.
class TSocketLoops {
public:
  TSocketLoops() : Loops("Socket I/O", std::clamp<std::size_t>(platform::DefaultIoThreadCount() / 4, 1, 2)) {
    Loops.Start();
  }
  platform::IoContexts Loops;
};
using TSocketLoopsHolder = core::TSingletonLazyFactory<TSocketLoops>;

// The Windows socket number of an Asio error (0 for none and for a clean end
// of stream).
int ErrorNumber(const boost::system::error_code& ec) {
  if (!ec || ec == asio::error::eof) return 0;
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
    return WinsockErrorFromErrno(ec.value());
  }
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again) return kWSAHOST_NOT_FOUND;
  return kWSAECONNABORTED;
}

bool IsWouldBlock(const boost::system::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// A port text as the socket takes it; false when it is none.
bool ReadPort(const std::string& text, std::uint16_t& port) {
  std::int32_t value = 0;
  if (!platform::TryTextToInt(text.empty() ? std::string("0") : text, value) || value < 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

bool IsUdp(const std::string& proto) { return platform::SameTextAscii(proto, "udp"); }

// A local binding other than "any address, any port".
bool WantsLocalBinding(const std::string& addr, const std::string& port) {
  const std::string host = BareHost(addr);
  return !(host.empty() || host == "0.0.0.0" || host == "::") || !(port.empty() || port == "0");
}

std::string SslReason(const boost::system::error_code& ec) {
  std::string reason = ec.message();
  return "TLS handshake failed: " + reason;
}

}  // namespace

std::string BareHost(std::string_view addr) {
  while (!addr.empty() && static_cast<unsigned char>(addr.front()) <= ' ') addr.remove_prefix(1);
  while (!addr.empty() && static_cast<unsigned char>(addr.back()) <= ' ') addr.remove_suffix(1);
  if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']') addr = addr.substr(1, addr.size() - 2);
  return std::string(addr);
}

bool SendsServerName(std::string_view addr) {
  const std::string host = BareHost(addr);
  return !host.empty() && !IsIPAddressLiteral(host) && !platform::SameTextAscii(host, "localhost");
}

void ReleaseStandAloneSocketLoops() { TSocketLoopsHolder::ReleaseObj(); }

// ---------------------------------------------------------------------------
// Shared part: how the loop finds the owner.

struct TRawSocket::TShared {
  // Read and cleared on the owner's thread only: null once the owner is gone.
  TRawSocket* Owner = nullptr;
  // Stand-alone: the owner thread's queue; 0 for a pooled socket, whose
  // events run on its loop.
  platform::MessageHandle Handle = 0;
  asio::io_context* Loop = nullptr;
};

namespace {

// Whether a chunk's bytes lie inside its block (then held, not copied).
bool HeldByReference(const TSendChunk& chunk) {
  if (!chunk.Block || chunk.Len == 0) return false;
  const auto* begin = chunk.Block->data();
  const auto* data = static_cast<const std::uint8_t*>(chunk.Data);
  return data >= begin && chunk.Len <= chunk.Block->size() &&
         static_cast<std::size_t>(data - begin) <= chunk.Block->size() - chunk.Len;
}

// The most chunks one system call is handed.
constexpr std::size_t kMaxGatheredChunks = 64;

// The TLS closes of the process that wait for the peer's close_notify, and
// how many may. Each holds its descriptor up to its TlsShutdownTimeout: closes
// to peers that never answer, faster than about 500 a second, held every
// descriptor the process may have. Beyond the bound a close sends its
// close_notify and ends on the loop's next turn; a peer that answers ends its
// wait in a round trip, so the bound is reached only by peers that do not.
constexpr int kMaxTlsClosesWaiting = 64;
std::atomic<int> RawSocketTlsClosesWaiting{0};

// A chunk as the write queue holds it: a range of its block, or a copy.
platform::IoChunk QueuedChunk(const TSendChunk& chunk) {
  const auto* data = static_cast<const std::uint8_t*>(chunk.Data);
  if (HeldByReference(chunk)) {
    return platform::IoChunk(chunk.Block, static_cast<std::size_t>(data - chunk.Block->data()), chunk.Len);
  }
  return platform::IoChunk(std::string(reinterpret_cast<const char*>(data), chunk.Len));
}

}  // namespace

// ---------------------------------------------------------------------------
// One connection (or listening socket).

namespace {

// The readiness wait of a plain NoReceiveLoop stream that is not its loop's:
// its owner's queue for a stand-alone socket, the threads of the waiter its
// holder gave for a pooled one (SetReadinessWaiter).
struct TReadinessWatch {
  std::shared_ptr<platform::DescriptorWatch> Queue;
  std::shared_ptr<core::TDescriptorWatch> Threads;

  explicit operator bool() const { return Queue || Threads; }
  void Rearm() const {
    if (Queue) platform::RearmDescriptorWatch(Queue);
    if (Threads) core::TDescriptorWaiter::Rearm(Threads);
  }
  // The threads' kind waits for a handler call under way elsewhere.
  void End() const {
    if (Queue) platform::EndDescriptorWatch(Queue);
    if (Threads) core::TDescriptorWaiter::End(Threads);
  }
};

}  // namespace

struct TRawSocket::TConn : std::enable_shared_from_this<TRawSocket::TConn> {
  struct TDatagram {
    std::vector<std::uint8_t> Data;
    udp::endpoint Peer;
    bool HasPeer = false;
  };

  TConn(std::shared_ptr<TShared> shared, asio::io_context& loop)
      : Shared(std::move(shared)), Loop(loop), Timeout(loop.get_executor()) {}

  // Set before the connection reaches its loop, read-only afterwards.
  std::shared_ptr<TShared> Shared;
  asio::io_context& Loop;
  std::string Addr, Port, LocalAddr, LocalPort, MultiCastAddr;
  bool Udp = false;
  bool MultiCast = false;
  int MultiCastTTL = 1;
  std::vector<std::string> MultiCastInterfaces;
  bool ReuseAddr = false;
  bool WantsDataSent = false;
  std::shared_ptr<TSSLContext> Ssl;
  std::uint32_t ConnectTimeout = kDefaultConnectTimeout;
  std::uint32_t TlsShutdownTimeout = kDefaultTlsShutdownTimeout;
  // The loop leaves received bytes with the system until the owner asks.
  bool NoReceiveLoop = false;
  // A pooled plain stream's readiness is waited for by these threads.
  core::TDescriptorWaiter Waiter;
  // The owner's thread looked the host name up already (no lookup thread).
  bool PreResolved = false;
  bool PreResolvedSuccess = false;
  std::string PreResolvedAddress;
  std::atomic<int> RcvBuf{0};
  std::atomic<int> SndBuf{0};

  // The loop's own.
  std::unique_ptr<tcp::socket> Tcp;
  std::unique_ptr<asio::ssl::stream<tcp::socket>> Tls;
  std::unique_ptr<udp::socket> Dgram;
  std::unique_ptr<tcp::acceptor> Acceptor;
  // The operation under way: the connect (with the TLS handshake), the TLS
  // close, a listener's pause before accepting again. One at a time.
  platform::OperationTimeout Timeout;
  bool Closed = false;
  bool Established = false;
  // A read or readiness wait is outstanding: never two at once.
  bool Reading = false;
  // The TLS session is still good for a close_notify (no error, no truncation).
  bool TlsClean = true;
  // The TLS close waits for the peer's close_notify in one of the process's
  // places (RawSocketTlsClosesWaiting), given back when the stream closes.
  bool TlsCloseWaits = false;
  std::vector<std::uint8_t> TlsIn;
  // A write of the queue's front is under way: its bytes stay queued (and in
  // place) until it ends, closed or not.
  bool Writing = false;
  std::array<asio::const_buffer, kMaxGatheredChunks> OutParts;
  // The byte a NoReceiveLoop stream's readiness peek looks at.
  std::uint8_t PeekByte = 0;
  TDatagram OutDatagram;
  bool WroteSomething = false;

  // Shared with the owner and with senders on any thread.
  mutable platform::TMutex Lock;
  platform::ReadBuffer In GUARDED_BY(Lock){platform::WaterMarks{kReceiveHighWater, kReceiveLowWater}};
  std::deque<TDatagram> InDatagrams GUARDED_BY(Lock);
  std::size_t InDatagramBytes GUARDED_BY(Lock) = 0;
  bool ReadPaused GUARDED_BY(Lock) = false;
  bool DataEventPending GUARDED_BY(Lock) = false;
  platform::WriteQueue Pending GUARDED_BY(Lock);
  // The bytes of Pending's front that the loop's write under way carries.
  std::size_t PendingInWrite GUARDED_BY(Lock) = 0;
  std::deque<TDatagram> PendingDatagrams GUARDED_BY(Lock);
  bool WriteScheduled GUARDED_BY(Lock) = false;
  // A plain TCP connection's descriptor while it is open: a sender finding
  // nothing queued writes to it at once from its own thread instead of
  // waking the loop. Cleared under the lock before the socket closes, so a
  // sender never writes to a descriptor that was closed (and perhaps reused).
  int DirectFd GUARDED_BY(Lock) = -1;
  // With NoReceiveLoop, a plain connection's descriptor while it is open: the
  // owner's receives read it on their own thread, under the lock (the loop
  // reads it only under the lock too, for a peer's close). Cleared like
  // DirectFd.
  int ReadFd GUARDED_BY(Lock) = -1;
  // With NoReceiveLoop, a stand-alone plain connection's readiness is waited
  // for by its owner's queue (platform::WatchDescriptor), not by the loop: the
  // owner's thread wakes when the peer's bytes arrive, reads them itself and
  // no loop thread passes the event on. A pooled one's, when its holder gave
  // a waiter, by the waiter's threads, which run the data event. Ended before
  // the socket closes, and when the owner drops the connection.
  TReadinessWatch OwnerWatch GUARDED_BY(Lock);
  std::string PeerAddr GUARDED_BY(Lock);
  std::string PeerPort GUARDED_BY(Lock);
  std::string LocalBoundPort GUARDED_BY(Lock);
  int LastError GUARDED_BY(Lock) = 0;
  std::string LastErrorText GUARDED_BY(Lock);
  // The host-name lookup under way, set on the loop. Cut when its answer
  // arrives, when the connection closes, when its owner lets it go and at the
  // latest when it is freed: a lookup that outlives the connection drops its
  // answer on its own thread and never reaches this loop, which may be gone.
  std::shared_ptr<TDnsLookup::TLink> Lookup GUARDED_BY(Lock);

  ~TConn() {
    CutLookup();
    EndTlsCloseWait();
  }

  tcp::socket& Stream() { return Tls ? Tls->next_layer() : *Tcp; }

  // Any thread. Returns once no hand-over of the lookup's answer is under way.
  void CutLookup() {
    std::shared_ptr<TDnsLookup::TLink> link;
    {
      platform::TMutexLock guard(Lock);
      link.swap(Lookup);
    }
    if (link) link->Cut();
  }

  // The owner lets the connection go (its thread): the lookup is cut and the
  // readiness watch ended before the owner returns (no handler of it runs
  // after), the connection closes on its loop.
  void Release() {
    CutLookup();
    EndOwnerWatch();
    asio::post(Loop, [self = shared_from_this()] { self->CloseNow(); });
  }

  // --- Events --------------------------------------------------------------

  void Emit(int kind, int error) {
    auto shared = Shared;
    auto self = shared_from_this();
    auto procedure = [shared, self, kind, error] {
      if (TRawSocket* owner = shared->Owner) owner->Dispatch(self, kind, error);
    };
    if (shared->Handle != 0) {
      platform::PostProcedureTo(shared->Handle, std::move(procedure));
    } else {
      asio::post(Loop, std::move(procedure));
    }
  }

  void EmitAccepted(std::shared_ptr<TConn> accepted) {
    auto shared = Shared;
    auto self = shared_from_this();
    auto procedure = [shared, self, accepted = std::move(accepted)]() mutable {
      TRawSocket* owner = shared->Owner;
      if (owner != nullptr && owner->CurrentConn() == self) owner->AcceptConnection(std::move(accepted));
    };
    if (shared->Handle != 0) {
      platform::PostProcedureTo(shared->Handle, std::move(procedure));
    } else {
      asio::post(Loop, std::move(procedure));
    }
  }

  void NotifyData() {
    {
      platform::TMutexLock guard(Lock);
      if (DataEventPending) return;
      DataEventPending = true;
    }
    Emit(evDataAvailable, 0);
  }

  void SetError(int error, std::string text) {
    platform::TMutexLock guard(Lock);
    LastError = error;
    LastErrorText = text.empty() ? WSocketErrorDesc(error) : std::move(text);
  }

  // --- Time-out ------------------------------------------------------------

  void ArmTimer(std::uint32_t ms) {
    Timeout.Arm(std::chrono::milliseconds(ms), [self = shared_from_this()] {
      if (!self->Closed) self->Fail(kWSAETIMEDOUT, {});
    });
  }
  // Cancelled rather than only disarmed: the wait holds the connection.
  void DisarmTimer() { Timeout.Cancel(); }

  // --- Connecting ----------------------------------------------------------

  void StartConnect() {
    if (Closed) return;
    std::uint16_t port = 0;
    if (!ReadPort(Port, port)) {
      Fail(kWSAEINVAL, "Invalid port \"" + Port + "\"");
      return;
    }
    const std::string host = BareHost(Addr);
    boost::system::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (!ec) {
      ConnectTo(address, port);
      return;
    }
    if (PreResolved) {
      // Looked up on the owner's thread before the connect was asked for.
      Resolved(PreResolvedSuccess, PreResolvedAddress, port);
      return;
    }
    // A host name: looked up on a thread of its own, the answer back on this loop.
    auto* lookup = new TDnsLookup(host, [loop = &Loop](std::function<void()> procedure) {
      asio::post(*loop, std::move(procedure));
      return true;
    });
    lookup->OnLookupDone = [weak = weak_from_this(), port](TDnsLookup*, bool success, const std::string& resolved) {
      if (auto self = weak.lock()) self->Resolved(success, resolved, port);
    };
    {
      platform::TMutexLock guard(Lock);
      Lookup = lookup->Link();
    }
    try {
      lookup->Start();
    } catch (...) {
      CutLookup();
      delete lookup;
      Fail(kWSAENOBUFS, "Could not start the name lookup");
    }
  }

  void Resolved(bool success, const std::string& resolved, std::uint16_t port) {
    CutLookup();
    if (Closed) return;
    boost::system::error_code ec;
    const asio::ip::address address = success ? asio::ip::make_address(resolved, ec) : asio::ip::address();
    if (!success || ec) {
      SetError(kWSAHOST_NOT_FOUND, {});
      Emit(evLookupFailed, kWSAHOST_NOT_FOUND);
      CloseNow();
      return;
    }
    ConnectTo(address, port);
  }

  template <class Socket>
  bool BindLocal(Socket& socket, bool v6) {
    if (!WantsLocalBinding(LocalAddr, LocalPort)) return true;
    std::uint16_t port = 0;
    boost::system::error_code ec;
    const std::string host = BareHost(LocalAddr);
    asio::ip::address address = asio::ip::make_address(host.empty() ? (v6 ? "::" : "0.0.0.0") : host, ec);
    if (ec || !ReadPort(LocalPort, port)) {
      Fail(kWSAEINVAL, "Invalid local address \"" + LocalAddr + ":" + LocalPort + "\"");
      return false;
    }
    if (address.is_v4() && v6 && address.to_v4().is_unspecified()) address = asio::ip::address_v6::any();
    socket.bind(typename Socket::endpoint_type(address, port), ec);
    if (ec) {
      Fail(ErrorNumber(ec), {});
      return false;
    }
    return true;
  }

  void ConnectTo(const asio::ip::address& address, std::uint16_t port) {
    boost::system::error_code ec;
    if (Udp) {
      Dgram = std::make_unique<udp::socket>(Loop);
      Dgram->open(address.is_v6() ? udp::v6() : udp::v4(), ec);
      if (!ec && ReuseAddr) Dgram->set_option(udp::socket::reuse_address(true), ec);
      if (ec) return Fail(ErrorNumber(ec), {});
      if (!BindLocal(*Dgram, address.is_v6())) return;
      Dgram->connect(udp::endpoint(address, port), ec);
      if (!ec) Dgram->non_blocking(true, ec);
      if (ec) return Fail(ErrorNumber(ec), {});
      RecordPeer(address, port);
      RecordLocal(*Dgram);
      ApplyBufferSizes();
      Established = true;
      AllowDirectReads();
      Emit(evConnected, 0);
      StartReading();
      return;
    }
    if (Ssl) {
      Tls = std::make_unique<asio::ssl::stream<tcp::socket>>(Loop, Ssl->Context());
    } else {
      Tcp = std::make_unique<tcp::socket>(Loop);
    }
    tcp::socket& socket = Stream();
    socket.open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
    if (!ec && ReuseAddr) socket.set_option(tcp::socket::reuse_address(true), ec);
    if (ec) return Fail(ErrorNumber(ec), {});
    if (!BindLocal(socket, address.is_v6())) return;
    ArmTimer(ConnectTimeout);
    socket.async_connect(tcp::endpoint(address, port),
                         [self = shared_from_this(), address, port](const boost::system::error_code& result) {
                           self->TcpConnected(result, address, port);
                         });
  }

  void RecordPeer(const asio::ip::address& address, std::uint16_t port) {
    platform::TMutexLock guard(Lock);
    PeerAddr = address.to_string();
    PeerPort = std::to_string(port);
  }

  template <class Socket>
  void RecordLocal(Socket& socket) {
    boost::system::error_code ec;
    const auto local = socket.local_endpoint(ec);
    if (ec) return;
    platform::TMutexLock guard(Lock);
    LocalBoundPort = std::to_string(local.port());
  }

  void TcpConnected(const boost::system::error_code& ec, const asio::ip::address& address, std::uint16_t port) {
    if (Closed) return;
    if (ec) {
      DisarmTimer();
      Fail(ErrorNumber(ec) == 0 ? kWSAECONNABORTED : ErrorNumber(ec), {});
      return;
    }
    tcp::socket& socket = Stream();
    boost::system::error_code ignored;
    if (!TCPIPConfig().Config().KeepNagle) socket.set_option(tcp::no_delay(true), ignored);
    RecordPeer(address, port);
    RecordLocal(socket);
    ApplyBufferSizes();
    if (Tls) {
      try {
        platform::ExpectTlsPeerName(Tls->native_handle(), BareHost(Addr), SendsServerName(Addr));
      } catch (const std::exception& e) {
        DisarmTimer();
        Fail(kWSAECONNABORTED, e.what());
        return;
      }
      Tls->async_handshake(asio::ssl::stream_base::client,
                           [self = shared_from_this()](const boost::system::error_code& result) {
                             self->Handshaken(result);
                           });
      return;
    }
    DisarmTimer();
    socket.non_blocking(true, ignored);
    Establish();
  }

  void Handshaken(const boost::system::error_code& ec) {
    if (Closed) return;
    DisarmTimer();
    if (ec) {
      Fail(kWSAECONNABORTED, SslReason(ec));
      return;
    }
    Establish();
  }

  void Establish() {
    Established = true;
    AllowDirectWrites();
    AllowDirectReads();
    Emit(evConnected, 0);
    StartReading();
  }

  void AllowDirectWrites() {
    if (!Tcp || Tls) return;
    platform::TMutexLock guard(Lock);
    DirectFd = Tcp->native_handle();
  }

  void AllowDirectReads() {
    if (!NoReceiveLoop || Tls) return;
    platform::TMutexLock guard(Lock);
    if (Dgram) {
      ReadFd = Dgram->native_handle();
    } else if (Tcp) {
      ReadFd = Tcp->native_handle();
    }
  }

  // A connect that failed: reported as connected with the error, then closed.
  void Fail(int error, std::string text) {
    if (Closed) return;
    SetError(error, std::move(text));
    Emit(evConnected, error);
    Emit(evClosed, error);
    CloseNow();
  }

  // An accepted connection, once its owner has taken it.
  void StartAccepted() {
    if (Closed) return;
    boost::system::error_code ec;
    tcp::socket& socket = Stream();
    if (!TCPIPConfig().Config().KeepNagle) socket.set_option(tcp::no_delay(true), ec);
    socket.non_blocking(true, ec);
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (!ec) RecordPeer(peer.address(), peer.port());
    Established = true;
    AllowDirectWrites();
    StartReading();
  }

  // --- Listening -----------------------------------------------------------

  void StartListen() {
    if (Closed) return;
    std::uint16_t port = 0;
    boost::system::error_code ec;
    const std::string host = BareHost(Addr);
    const asio::ip::address address = asio::ip::make_address(host.empty() ? "0.0.0.0" : host, ec);
    if (ec || !ReadPort(Port, port)) {
      ListenFailed(kWSAEINVAL, "Invalid listening address \"" + Addr + ":" + Port + "\"");
      return;
    }
    if (Udp) {
      Dgram = std::make_unique<udp::socket>(Loop);
      Dgram->open(address.is_v6() ? udp::v6() : udp::v4(), ec);
      if (!ec && (ReuseAddr || MultiCast)) Dgram->set_option(udp::socket::reuse_address(true), ec);
      if (!ec) Dgram->bind(udp::endpoint(address, port), ec);
      if (!ec && MultiCast && !MultiCastAddr.empty()) {
        const asio::ip::address group = asio::ip::make_address(BareHost(MultiCastAddr), ec);
        if (!ec) {
          if (group.is_v4() && address.is_v4() && !MultiCastInterfaces.empty()) {
            // One membership per interface; an interface that refuses (gone
            // meanwhile) does not stop the others, but none joined fails.
            bool joined = false;
            boost::system::error_code joinError;
            for (const std::string& name : MultiCastInterfaces) {
              const asio::ip::address local = asio::ip::make_address(BareHost(name), joinError);
              if (joinError || !local.is_v4()) continue;
              Dgram->set_option(asio::ip::multicast::join_group(group.to_v4(), local.to_v4()), joinError);
              joined = joined || !joinError;
            }
            if (!joined) ec = joinError ? joinError : asio::error::invalid_argument;
          } else if (group.is_v4() && address.is_v4()) {
            Dgram->set_option(asio::ip::multicast::join_group(group.to_v4(), address.to_v4()), ec);
          } else {
            Dgram->set_option(asio::ip::multicast::join_group(group), ec);
          }
        }
        if (!ec) Dgram->set_option(asio::ip::multicast::hops(MultiCastTTL), ec);
      }
      if (!ec) Dgram->non_blocking(true, ec);
      if (ec) return ListenFailed(ErrorNumber(ec), {});
      RecordLocal(*Dgram);
      ApplyBufferSizes();
      Established = true;
      AllowDirectReads();
      Emit(evListening, 0);
      StartReading();
      return;
    }
    Acceptor = std::make_unique<tcp::acceptor>(Loop);
    Acceptor->open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
    if (!ec) Acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) Acceptor->bind(tcp::endpoint(address, port), ec);
    if (!ec) Acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return ListenFailed(ErrorNumber(ec), {});
    RecordLocal(*Acceptor);
    Emit(evListening, 0);
    Accept();
  }

  void ListenFailed(int error, std::string text) {
    SetError(error, std::move(text));
    Emit(evError, error);
    CloseNow();
  }

  void Accept() {
    Acceptor->async_accept([self = shared_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
      if (self->Closed) return;
      if (ec) {
        // Out of descriptors, most likely: try again shortly rather than spin.
        self->Timeout.Arm(std::chrono::milliseconds(100), [self] {
          if (!self->Closed) self->Accept();
        });
        return;
      }
      auto accepted = std::make_shared<TConn>(nullptr, self->Loop);
      accepted->Tcp = std::make_unique<tcp::socket>(std::move(socket));
      self->EmitAccepted(std::move(accepted));
      self->Accept();
    });
  }

  // --- Reading -------------------------------------------------------------

  void StartReading() {
    if (Closed || Reading) return;
    auto self = shared_from_this();
    if (NoReceiveLoop && Tcp && !Tls && (Shared->Handle != 0 || Waiter) && WatchedByOwner()) return;
    Reading = true;
    if (NoReceiveLoop && !Tls && (Tcp || Dgram)) {
      // Only the readiness: the bytes stay with the system until the owner asks.
      auto ready = [self](const boost::system::error_code& ec) {
        self->Reading = false;
        self->Readable(ec);
      };
      if (Dgram) {
        Dgram->async_wait(udp::socket::wait_read, std::move(ready));
      } else {
        // A peek of one byte rather than a readiness wait: the reactor keeps
        // its interest in the descriptor instead of changing it at every wait
        // (which also woke the loop once more for the writable edge), and the
        // peek's answer tells data from the peer's end without a probe.
        Tcp->async_receive(asio::buffer(&PeekByte, 1), tcp::socket::message_peek,
                           [self](const boost::system::error_code& ec, std::size_t) {
                             self->Reading = false;
                             self->Peeked(ec);
                           });
      }
      return;
    }
    if (Tls) {
      if (TlsIn.empty()) TlsIn.resize(16384);
      Tls->async_read_some(asio::buffer(TlsIn), [self](const boost::system::error_code& ec, std::size_t n) {
        self->TlsRead(ec, n);
      });
    } else if (Dgram) {
      Dgram->async_wait(udp::socket::wait_read, [self](const boost::system::error_code& ec) {
        self->DatagramsReady(ec);
      });
    } else if (Tcp) {
      Tcp->async_wait(tcp::socket::wait_read, [self](const boost::system::error_code& ec) { self->StreamReady(ec); });
    } else {
      Reading = false;
    }
  }

  // Hands the readiness wait of a NoReceiveLoop connection to its owner's
  // queue or its holder's waiter (see OwnerWatch); false when the queue is
  // gone or the waiter's scheduler, and the loop waits itself.
  bool WatchedByOwner() {
    // Made under the lock: the owner's thread may wake on the watch at once,
    // and its receive, which re-arms the watch, must find it set.
    platform::TMutexLock guard(Lock);
    if (OwnerWatch) {
      // A receive that found no watch yet asked the loop to wait again.
      OwnerWatch.Rearm();
      return true;
    }
    auto handler = [weak = weak_from_this()](short revents) {
      if (auto self = weak.lock()) self->OwnerReadable(revents);
    };
    if (Shared->Handle != 0) {
      OwnerWatch.Queue = platform::WatchDescriptor(Shared->Handle, Tcp->native_handle(), POLLIN | POLLRDHUP, handler);
    } else {
      OwnerWatch.Threads = Waiter.Watch(Tcp->native_handle(), POLLIN | POLLRDHUP, handler);
    }
    return static_cast<bool>(OwnerWatch);
  }

  // Ends the readiness watch now, on the owner's side: once it returns no
  // handler of the watch runs (nor still runs on another thread).
  void EndOwnerWatch() {
    TReadinessWatch watch;
    {
      platform::TMutexLock guard(Lock);
      std::swap(watch, OwnerWatch);
    }
    watch.End();
  }

  // The owner's thread, woken by its queue (or, for a pooled socket, a thread
  // of its holder's waiter): Readable's work without the loop. Data is
  // announced at once (the owner's receive re-arms the watch); a peer's close
  // or an error goes to the loop, which takes what is left and reports the
  // close.
  void OwnerReadable(short revents) {
    {
      platform::TMutexLock guard(Lock);
      if (ReadFd < 0) return;  // closed meanwhile
      if ((revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0) {
        if ((revents & POLLIN) == 0) {
          OwnerWatch.Rearm();
          return;
        }
        ReadPaused = true;
        DataEventPending = true;
      }
    }
    auto self = shared_from_this();
    if ((revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      const bool failed = (revents & (POLLERR | POLLNVAL)) != 0;
      asio::post(Loop, [self, failed] {
        if (!self->Closed) self->ReadRest(self->Tcp->native_handle(), failed);
      });
      return;
    }
    if (TRawSocket* owner = Shared->Owner) owner->Dispatch(self, evDataAvailable, 0);
  }

  // NoReceiveLoop, a plain stream: the peek found a byte (announced and left
  // with the system), the peer's end, or an error (what the system still
  // holds goes to the owner's buffer, delivered before the close).
  void Peeked(const boost::system::error_code& ec) {
    if (Closed) return;
    if (ec) {
      ReadRest(Tcp->native_handle(), false, ErrorNumber(ec));
      return;
    }
    {
      platform::TMutexLock guard(Lock);
      ReadPaused = true;
    }
    if (Shared->Handle != 0) {
      NotifyData();
      return;
    }
    // A pooled socket's events run on this loop: the data event runs now
    // rather than after a pass through the loop's queue.
    {
      platform::TMutexLock guard(Lock);
      if (DataEventPending) return;
      DataEventPending = true;
    }
    if (TRawSocket* owner = Shared->Owner) owner->Dispatch(shared_from_this(), evDataAvailable, 0);
  }

  // NoReceiveLoop: the system has something for a datagram socket. Data is
  // announced and left there (the owner's receive re-arms the wait); an error
  // reports the close.
  void Readable(const boost::system::error_code& ec) {
    if (Closed) return;
    if (ec) {
      PeerClosed(ErrorNumber(ec));
      return;
    }
    const int fd = Dgram->native_handle();
    pollfd probe{fd, static_cast<short>(POLLIN), 0};
    if (::poll(&probe, 1, 0) < 0) {
      StartReading();
      return;
    }
    if ((probe.revents & POLLIN) == 0) {
      // Only an ICMP error of an earlier send: cleared, the socket goes on.
      int pending = 0;
      socklen_t length = sizeof pending;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length);
      StartReading();
      return;
    }
    {
      platform::TMutexLock guard(Lock);
      ReadPaused = true;
    }
    NotifyData();
  }

  // NoReceiveLoop, the peer closed or the connection failed: what the system
  // still holds (bounded by its receive buffer) goes to the owner's buffer,
  // delivered before the close.
  void ReadRest(int fd, bool failed, int knownError = 0) {
    int error = knownError;
    if (failed && error == 0) {
      int pending = 0;
      socklen_t length = sizeof pending;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0) {
        error = WinsockErrorFromErrno(pending);
      }
    }
    std::int64_t received = 0;
    {
      platform::TMutexLock guard(Lock);
      for (;;) {
        const std::span<char> room = In.Prepare(kScratchSize);
        const ssize_t n = ::recv(fd, room.data(), room.size(), MSG_DONTWAIT);
        if (n > 0) {
          In.Commit(static_cast<std::size_t>(n));
          received += n;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && error == 0) error = WinsockErrorFromErrno(errno);
        break;
      }
    }
    CountInputTraffic(received);
    PeerClosed(error);
  }

  // Appends received bytes; true while the owner's buffer has room for more.
  bool Append(const std::uint8_t* data, std::size_t n) {
    platform::TMutexLock guard(Lock);
    std::memcpy(In.Prepare(n).data(), data, n);
    In.Commit(n);
    if (In.Full()) {
      ReadPaused = true;
      return false;
    }
    return true;
  }

  void StreamReady(const boost::system::error_code& ec) {
    Reading = false;
    if (Closed) return;
    if (ec) {
      PeerClosed(ErrorNumber(ec));
      return;
    }
    std::array<std::uint8_t, kScratchSize>& scratch = ScratchBuffer<0>();
    std::size_t received = 0;
    bool room = true;
    bool ended = false;
    int endError = 0;
    while (room && received < kReadRound) {
      boost::system::error_code result;
      const std::size_t n = Tcp->read_some(asio::buffer(scratch), result);
      if (n > 0) {
        received += n;
        room = Append(scratch.data(), n);
      }
      if (IsWouldBlock(result)) break;
      if (result) {
        ended = true;
        endError = ErrorNumber(result);
        break;
      }
      // A short read took all there was: what comes later raises a new
      // readiness, so no second read is needed to learn that it would block.
      if (n < scratch.size()) break;
    }
    CountInputTraffic(static_cast<std::int64_t>(received));
    if (received > 0) NotifyData();
    if (ended) {
      PeerClosed(endError);
    } else if (room) {
      StartReading();
    }
  }

  void TlsRead(const boost::system::error_code& ec, std::size_t n) {
    Reading = false;
    if (Closed) return;
    bool room = true;
    if (n > 0) {
      room = Append(TlsIn.data(), n);
      if (NoReceiveLoop) {
        // One read at a time: the next once the owner has taken this one.
        platform::TMutexLock guard(Lock);
        ReadPaused = true;
        room = false;
      }
      CountInputTraffic(static_cast<std::int64_t>(n));
      NotifyData();
    }
    if (ec) {
      // The peer's close_notify ends the stream as eof: it is answered with
      // ours. A TCP close without one (truncation) or an error is not.
      TlsClean = ec == asio::error::eof;
      const bool clean = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
      PeerClosed(clean ? 0 : ErrorNumber(ec));
      return;
    }
    if (room) StartReading();
  }

  void DatagramsReady(const boost::system::error_code& ec) {
    Reading = false;
    if (Closed) return;
    if (ec) {
      PeerClosed(ErrorNumber(ec));
      return;
    }
    std::array<std::uint8_t, kScratchSize>& scratch = ScratchBuffer<1>();
    bool room = true;
    bool any = false;
    std::int64_t received = 0;
    while (room) {
      boost::system::error_code result;
      udp::endpoint sender;
      const std::size_t n = Dgram->receive_from(asio::buffer(scratch), sender, 0, result);
      if (IsWouldBlock(result)) break;
      if (result) continue;  // an ICMP error of an earlier send: the socket goes on
      TDatagram datagram;
      datagram.Data.assign(scratch.data(), scratch.data() + n);
      datagram.Peer = sender;
      datagram.HasPeer = true;
      received += static_cast<std::int64_t>(n);
      any = true;
      platform::TMutexLock guard(Lock);
      InDatagramBytes += n;
      InDatagrams.push_back(std::move(datagram));
      if (InDatagramBytes >= kDatagramHighWater) {
        ReadPaused = true;
        room = false;
      }
    }
    CountInputTraffic(received);
    if (any) NotifyData();
    if (room) StartReading();
  }

  void Resume() {
    {
      platform::TMutexLock guard(Lock);
      if (OwnerWatch) {
        OwnerWatch.Rearm();
        return;
      }
    }
    asio::post(Loop, [self = shared_from_this()] { self->StartReading(); });
  }

  void PeerClosed(int error) {
    if (Closed) return;
    if (error != 0) {
      SetError(error, {});
      TlsClean = false;
    }
    Emit(evClosed, error);
    CloseNow();
  }

  void CloseNow() {
    if (Closed) return;
    Closed = true;
    CutLookup();
    DisarmTimer();
    TReadinessWatch watch;
    {
      platform::TMutexLock guard(Lock);
      DirectFd = -1;
      ReadFd = -1;
      std::swap(watch, OwnerWatch);
    }
    // The owner's queue (or the waiter) stops waiting on the descriptor
    // before it closes.
    watch.End();
    boost::system::error_code ignored;
    if (Tls && Established && TlsClean) {
      ShutDownTls();
    } else if (Tcp || Tls) {
      CloseStream();
    }
    if (Dgram) Dgram->close(ignored);
    if (Acceptor) Acceptor->close(ignored);
    platform::TMutexLock guard(Lock);
    if (!Writing) DropUnsent();
  }

  // What waits to be written goes with the connection (not a write under way:
  // it drops the rest when it ends).
  void DropUnsent() REQUIRES(Lock) {
    std::vector<platform::WriteQueue::Done> none;
    Pending.Clear(none);
    PendingDatagrams.clear();
    WriteScheduled = false;
  }

  // An established TLS connection ends with close_notify before the TCP
  // close. Asio sends ours (after a write under way) and waits for the
  // peer's; the timer bounds that wait, so a peer that never answers holds
  // the connection TlsShutdownTimeout ms at most, and only while the
  // process's places for such waits last (kMaxTlsClosesWaiting): without
  // one, ours goes out as far as the system takes it at once and the
  // connection closes on the loop's next turn. A read still outstanding ends
  // with the close; its handler finds the connection closed.
  void ShutDownTls() {
    auto self = shared_from_this();
    std::chrono::milliseconds wait(TlsShutdownTimeout);
    if (RawSocketTlsClosesWaiting.fetch_add(1) < kMaxTlsClosesWaiting) {
      TlsCloseWaits = true;
    } else {
      RawSocketTlsClosesWaiting.fetch_sub(1);
      wait = std::chrono::milliseconds(0);
    }
    Timeout.Arm(wait, [self] { self->CloseStream(); });
    Tls->async_shutdown([self](const boost::system::error_code&) {
      self->DisarmTimer();
      self->CloseStream();
    });
  }

  void EndTlsCloseWait() {
    if (!TlsCloseWaits) return;
    TlsCloseWaits = false;
    RawSocketTlsClosesWaiting.fetch_sub(1);
  }

  void CloseStream() {
    EndTlsCloseWait();
    if (!Tcp && !Tls) return;
    tcp::socket& socket = Stream();
    if (!socket.is_open()) return;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // --- Writing -------------------------------------------------------------

  // Any thread.
  void QueueSend(const void* data, int len, const udp::endpoint* peer) {
    if (!Udp) {
      const TSendChunk chunk = TSendChunk::Copy(data, static_cast<std::size_t>(len));
      QueueChunks(std::span<const TSendChunk>(&chunk, 1));
      return;
    }
    TDatagram datagram;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    datagram.Data.assign(bytes, bytes + len);
    if (peer != nullptr) {
      datagram.Peer = *peer;
      datagram.HasPeer = true;
    }
    bool schedule = false;
    {
      platform::TMutexLock guard(Lock);
      PendingDatagrams.push_back(std::move(datagram));
      schedule = !WriteScheduled;
      WriteScheduled = true;
    }
    Queued(schedule, 0);
  }

  // After a send: the system took direct bytes at once; schedule, the loop
  // writes what was queued, else the owner hears that everything went.
  void Queued(bool schedule, std::int64_t direct) {
    CountOutputTraffic(direct);
    if (schedule) {
      asio::post(Loop, [self = shared_from_this()] { self->WriteMore(); });
    } else if (direct > 0 && WantsDataSent) {
      Emit(evDataSent, 0);
    }
  }

  // Any thread; stream connections. The chunks join the write queue; when
  // nothing waited before them on a plain connection, the system takes what
  // it can of them at once, gathered, from the calling thread.
  void QueueChunks(std::span<const TSendChunk> chunks) {
    bool schedule = false;
    std::int64_t direct = 0;
    {
      platform::TMutexLock guard(Lock);
      const bool writeNow = DirectFd >= 0 && Pending.Empty() && !WriteScheduled;
      for (const TSendChunk& chunk : chunks) {
        if (chunk.Len > 0) Pending.Push(QueuedChunk(chunk));
      }
      if (writeNow) {
        const ssize_t sent = platform::SendGathered(DirectFd, Pending, kMaxGatheredChunks, Pending.Bytes(), MSG_DONTWAIT);
        if (sent > 0) {
          direct = sent;
          std::vector<platform::WriteQueue::Done> none;
          Pending.Take(static_cast<std::size_t>(sent), none);
        }
      }
      if (!Pending.Empty()) {
        schedule = !WriteScheduled;
        WriteScheduled = true;
      }
    }
    Queued(schedule, direct);
  }

  void WriteMore() {
    if (Closed || !Established) {
      platform::TMutexLock guard(Lock);
      if (!Writing) DropUnsent();
      return;
    }
    if (Dgram) return WriteDatagram();
    // The front of the queue, written from where it is: senders queue more
    // meanwhile, moving none of it, and only this write takes it off.
    std::array<std::string_view, kMaxGatheredChunks> parts;
    std::size_t count = 0;
    {
      platform::TMutexLock guard(Lock);
      count = Pending.Gather(parts, Pending.Bytes());
      if (count == 0) WriteScheduled = false;
      for (std::size_t at = 0; at < count; ++at) {
        OutParts[at] = asio::buffer(parts[at].data(), parts[at].size());
        PendingInWrite += parts[at].size();
      }
    }
    if (count == 0) return;
    const std::span<const asio::const_buffer> buffers(OutParts.data(), count);
    auto done = [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) { self->Written(ec, n); };
    Writing = true;
    if (Tls) {
      asio::async_write(*Tls, buffers, std::move(done));
    } else {
      asio::async_write(*Tcp, buffers, std::move(done));
    }
  }

  // The loop's write ended: what it took leaves the queue; once the queue is
  // empty the owner hears that everything went.
  void Written(const boost::system::error_code& ec, std::size_t n) {
    Writing = false;
    CountOutputTraffic(static_cast<std::int64_t>(n));
    bool drained = false;
    {
      platform::TMutexLock guard(Lock);
      std::vector<platform::WriteQueue::Done> none;
      Pending.Take(n, none);
      PendingInWrite = 0;
      if (Closed) {
        DropUnsent();
        return;
      }
      if (!ec && Pending.Empty()) {
        WriteScheduled = false;
        drained = true;
      }
    }
    if (ec) {
      TlsClean = false;
      PeerClosed(ErrorNumber(ec) == 0 ? kWSAECONNRESET : ErrorNumber(ec));
      return;
    }
    if (!drained) return WriteMore();
    if (WantsDataSent) Emit(evDataSent, 0);
  }

  void WriteDatagram() {
    bool taken = false;
    {
      platform::TMutexLock guard(Lock);
      if (PendingDatagrams.empty()) {
        WriteScheduled = false;
      } else {
        OutDatagram = std::move(PendingDatagrams.front());
        PendingDatagrams.pop_front();
        taken = true;
      }
    }
    if (!taken) {
      if (WroteSomething && WantsDataSent) Emit(evDataSent, 0);
      WroteSomething = false;
      return;
    }
    auto done = [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
      if (!ec) CountOutputTraffic(static_cast<std::int64_t>(n));
      self->OutDatagram = TDatagram();
      self->WroteSomething = true;
      if (!self->Closed) self->WriteMore();
    };
    if (OutDatagram.HasPeer) {
      Dgram->async_send_to(asio::buffer(OutDatagram.Data), OutDatagram.Peer, std::move(done));
    } else {
      Dgram->async_send(asio::buffer(OutDatagram.Data), std::move(done));
    }
  }

  void ApplyBufferSizes() {
    boost::system::error_code ignored;
    const int rcv = RcvBuf.load();
    const int snd = SndBuf.load();
    if (Dgram) {
      if (rcv > 0) Dgram->set_option(asio::socket_base::receive_buffer_size(rcv), ignored);
      if (snd > 0) Dgram->set_option(asio::socket_base::send_buffer_size(snd), ignored);
    } else if (Tcp || Tls) {
      if (rcv > 0) Stream().set_option(asio::socket_base::receive_buffer_size(rcv), ignored);
      if (snd > 0) Stream().set_option(asio::socket_base::send_buffer_size(snd), ignored);
    }
  }

  // The system's receive buffer size in force (for tests and diagnostics); 0
  // when the socket is not open. Loop thread.
  int SystemReceiveBufferSize() {
    boost::system::error_code ec;
    asio::socket_base::receive_buffer_size option;
    if (Dgram) {
      Dgram->get_option(option, ec);
    } else if (Tcp || Tls) {
      Stream().get_option(option, ec);
    } else {
      return 0;
    }
    return ec ? 0 : option.value();
  }

  // --- Taking received data (any thread) -------------------------------------

  // After a take: resumes a paused read and re-arms the data notification
  // when bytes are left, as a read of the system's socket would.
  void AfterTake(bool resume, bool renotify) {
    if (resume) Resume();
    if (renotify) Emit(evDataAvailable, 0);
  }

  // NoReceiveLoop: one read of the system's socket on the caller's thread;
  // the bytes read, 0 when none (a stream's end is left to the loop's wait,
  // which sees it once the owner has re-armed it). A datagram socket passes
  // over the ICMP errors of earlier sends. from, when given, receives the
  // sender.
  int ReadDirect(void* buffer, std::size_t len, sockaddr_storage* from, socklen_t* fromLen) REQUIRES(Lock) {
    if (ReadFd < 0) return 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
      ssize_t n = 0;
      if (from != nullptr) {
        *fromLen = sizeof(sockaddr_storage);
        n = ::recvfrom(ReadFd, buffer, len, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(from), fromLen);
      } else {
        n = ::recv(ReadFd, buffer, len, MSG_DONTWAIT);
      }
      if (n >= 0) return static_cast<int>(n);
      if (errno == EINTR) continue;
      if (Udp && errno != EAGAIN && errno != EWOULDBLOCK) continue;
      return 0;
    }
    return 0;
  }

  // NoReceiveLoop: the owner asked, so the loop may wait for more. Lock held.
  bool Rearm() REQUIRES(Lock) {
    if (!ReadPaused) return false;
    ReadPaused = false;
    return true;
  }

  // The oldest datagram, taken off the queue: reading resumes once the queue
  // is below half its high water, and another data event is due while more wait.
  TDatagram PopDatagram(bool& resume, bool& renotify) REQUIRES(Lock) {
    TDatagram datagram = std::move(InDatagrams.front());
    InDatagrams.pop_front();
    InDatagramBytes -= datagram.Data.size();
    if (ReadPaused && InDatagramBytes < kDatagramHighWater / 2) {
      ReadPaused = false;
      resume = true;
    }
    if (!InDatagrams.empty() && !DataEventPending) {
      DataEventPending = true;
      renotify = true;
    }
    return datagram;
  }

  int Take(void* buffer, int len) {
    int taken = 0;
    std::int64_t direct = 0;
    bool resume = false;
    bool renotify = false;
    {
      platform::TMutexLock guard(Lock);
      if (Udp && InDatagrams.empty()) {
        if (!NoReceiveLoop) return 0;
        taken = ReadDirect(buffer, static_cast<std::size_t>(len), nullptr, nullptr);
        direct = taken;
        resume = Rearm();
      } else if (Udp) {
        const TDatagram datagram = PopDatagram(resume, renotify);
        taken = static_cast<int>(std::min<std::size_t>(datagram.Data.size(), static_cast<std::size_t>(len)));
        std::memcpy(buffer, datagram.Data.data(), static_cast<std::size_t>(taken));
      } else if (In.Size() == 0) {
        if (!NoReceiveLoop) return 0;
        taken = ReadDirect(buffer, static_cast<std::size_t>(len), nullptr, nullptr);
        direct = taken;
        resume = Rearm();
      } else {
        taken = static_cast<int>(std::min<std::size_t>(In.Size(), static_cast<std::size_t>(len)));
        std::memcpy(buffer, In.Data().data(), static_cast<std::size_t>(taken));
        In.Consume(static_cast<std::size_t>(taken));
        const std::size_t left = In.Size();
        // Without a receive loop a TLS socket reads again only once the owner
        // has taken everything; with one, reading resumes below the low mark.
        if (ReadPaused && (NoReceiveLoop ? left == 0 : !In.Full())) {
          ReadPaused = false;
          resume = true;
        }
        if (left > 0 && !DataEventPending) {
          DataEventPending = true;
          renotify = true;
        }
      }
    }
    CountInputTraffic(direct);
    AfterTake(resume, renotify);
    return taken;
  }

  int TakeAll(core::TBuffer& buffer) {
    platform::ReadBuffer taken;
    std::int64_t direct = 0;
    bool resume = false;
    {
      platform::TMutexLock guard(Lock);
      if (Udp) return 0;
      if (In.Size() == 0 && !(NoReceiveLoop && ReadFd >= 0)) return 0;
      taken = std::move(In);
      if (NoReceiveLoop && ReadFd >= 0) {
        // What the system holds now, up to the high-water mark; more
        // announces itself once the wait is re-armed.
        while (taken.Size() < kReceiveHighWater) {
          const std::span<char> room = taken.Prepare(kScratchSize);
          const int n = ReadDirect(room.data(), room.size(), nullptr, nullptr);
          if (n <= 0) break;
          taken.Commit(static_cast<std::size_t>(n));
          direct += n;
          if (static_cast<std::size_t>(n) < room.size()) break;
        }
      }
      resume = Rearm();
    }
    const int count = static_cast<int>(taken.Size());
    if (count > 0) buffer.AppendBuffer(taken.Data().data(), count);
    CountInputTraffic(direct);
    AfterTake(resume, false);
    return count;
  }

  int TakeDatagram(void* buffer, int len, void* from, int& fromLen) {
    TDatagram datagram;
    bool resume = false;
    bool renotify = false;
    bool readDirect = false;
    int directTaken = 0;
    sockaddr_storage sender{};
    socklen_t senderLength = 0;
    {
      platform::TMutexLock guard(Lock);
      if (InDatagrams.empty()) {
        if (!NoReceiveLoop) return 0;
        readDirect = true;
        directTaken = ReadDirect(buffer, static_cast<std::size_t>(len), &sender, &senderLength);
        resume = Rearm();
      } else {
        datagram = PopDatagram(resume, renotify);
      }
    }
    if (readDirect) {
      if (directTaken > 0) {
        const int fullLength = static_cast<int>(senderLength);
        if (from != nullptr && fromLen > 0) {
          std::memcpy(from, &sender, static_cast<std::size_t>(std::min(fromLen, fullLength)));
        }
        fromLen = fullLength;
      }
      CountInputTraffic(directTaken);
      AfterTake(resume, false);
      return directTaken;
    }
    const int taken = static_cast<int>(std::min<std::size_t>(datagram.Data.size(), static_cast<std::size_t>(len)));
    std::memcpy(buffer, datagram.Data.data(), static_cast<std::size_t>(taken));
    const int fullLength = static_cast<int>(datagram.Peer.size());
    if (from != nullptr && fromLen > 0) {
      std::memcpy(from, datagram.Peer.data(), static_cast<std::size_t>(std::min(fromLen, fullLength)));
    }
    fromLen = fullLength;
    AfterTake(resume, renotify);
    return taken;
  }
};

// ---------------------------------------------------------------------------
// TRawSocket

TRawSocket::TRawSocket() : FShared(std::make_shared<TShared>()), FWorker(nullptr) {
  FShared->Owner = this;
  FShared->Handle = platform::AllocateMessageHandle({});
  FShared->Loop = &TSocketLoopsHolder::Singleton()->Loops.Next();
}

TRawSocket::TRawSocket(asio::io_context& loop, TThreadedSocketPoolWorker* worker)
    : FShared(std::make_shared<TShared>()), FWorker(worker) {
  FShared->Owner = this;
  FShared->Loop = &loop;
}

TRawSocket::TRawSocket(const TRawSocket& listener, std::shared_ptr<TConn> accepted)
    : FShared(std::make_shared<TShared>()), FWorker(listener.FWorker) {
  FShared->Owner = this;
  FShared->Loop = listener.FShared->Loop;
  if (listener.FShared->Handle != 0) FShared->Handle = platform::AllocateMessageHandle({});
  FProto = "tcp";
  accepted->Shared = FShared;
  {
    platform::TMutexLock guard(FConnLock);
    FConn = accepted;
  }
  FState.store(wsConnected);
  asio::post(*FShared->Loop, [accepted] { accepted->StartAccepted(); });
}

TRawSocket::~TRawSocket() {
  // First the connection: a readiness watch on another thread is ended (and
  // waited for) before the owner is cleared.
  DropConn();
  FShared->Owner = nullptr;
  if (FShared->Handle != 0) platform::DeallocateMessageHandle(FShared->Handle);
}

std::shared_ptr<TRawSocket::TConn> TRawSocket::CurrentConn() const {
  platform::TMutexLock guard(FConnLock);
  return FConn;
}

std::shared_ptr<TRawSocket::TConn> TRawSocket::NewConn() {
  auto conn = std::make_shared<TConn>(FShared, *FShared->Loop);
  conn->Addr = FAddr;
  conn->Port = FPort;
  conn->LocalAddr = FLocalAddr;
  conn->LocalPort = FLocalPort;
  conn->Udp = IsUdp(FProto);
  conn->MultiCast = FMultiCast;
  conn->MultiCastAddr = FMultiCastAddr;
  conn->MultiCastTTL = FMultiCastIpTTL;
  conn->MultiCastInterfaces = FMultiCastInterfaces;
  conn->ReuseAddr = FReuseAddr;
  conn->WantsDataSent = static_cast<bool>(OnDataSent);
  if (FSslEnable && !conn->Udp) conn->Ssl = FSslContext;
  conn->ConnectTimeout = FConnectTimeout;
  conn->TlsShutdownTimeout = FTlsShutdownTimeout;
  conn->NoReceiveLoop = FNoReceiveLoop;
  if (FWorker != nullptr) conn->Waiter = FReadinessWaiter;
  conn->RcvBuf.store(FRcvBufSize);
  conn->SndBuf.store(FSndBufSize);
  platform::TMutexLock guard(FConnLock);
  FConn = conn;
  return conn;
}

void TRawSocket::DropConn() {
  std::shared_ptr<TConn> conn;
  {
    platform::TMutexLock guard(FConnLock);
    conn.swap(FConn);
  }
  if (conn) conn->Release();
}

void TRawSocket::LookupNow() {
  FLookedUp = false;
  if (FAsyncDnsLookup) return;
  const std::string host = BareHost(FAddr);
  if (!host.empty() && IsIPAddressLiteral(host)) return;
  FLookedUpAddress.clear();
  FLookedUpSuccess = TDnsLookup::Resolve(host, FLookedUpAddress);
  FLookedUpHost = host;
  FLookedUp = true;
}

void TRawSocket::Connect() {
  DropConn();
  // Without asynchronous lookup a stand-alone socket looks the name up here,
  // on the owner's thread; a pooled one only takes what its holder looked up.
  const bool lookedUpFirst = FLookedUp && FLookedUpHost == BareHost(FAddr);
  if (!FAsyncDnsLookup && !lookedUpFirst && FWorker == nullptr) LookupNow();
  const bool useLookup = !FAsyncDnsLookup && FLookedUp && FLookedUpHost == BareHost(FAddr);
  FLookedUp = false;
  std::string contextFailure;
  if (FSslEnable && !FSslContext && !IsUdp(FProto)) {
    try {
      FSslContext = TSSLContextFactory::CreateSSLContext();
    } catch (const std::exception& e) {
      contextFailure = e.what();
    }
  }
  auto conn = NewConn();
  if (useLookup) {
    conn->PreResolved = true;
    conn->PreResolvedSuccess = FLookedUpSuccess;
    conn->PreResolvedAddress = FLookedUpAddress;
  }
  if (contextFailure.empty()) {
    asio::post(conn->Loop, [conn] { conn->StartConnect(); });
  } else {
    // Reported like any failed connect, on the owner's thread as events.
    asio::post(conn->Loop, [conn, contextFailure] { conn->Fail(kWSAECONNABORTED, contextFailure); });
  }
  ChangeState(wsConnecting);
}

void TRawSocket::Listen() {
  DropConn();
  auto conn = NewConn();
  conn->Ssl.reset();
  asio::post(conn->Loop, [conn] { conn->StartListen(); });
}

void TRawSocket::Close() {
  std::shared_ptr<TConn> conn;
  {
    platform::TMutexLock guard(FConnLock);
    conn.swap(FConn);
  }
  if (conn) conn->Release();
  const TSocketState old = State();
  if (old == wsClosed || old == wsInvalid) return;
  auto shared = FShared;
  ChangeState(wsClosed);
  if (shared->Owner != this) return;
  if (conn && (old == wsConnected || old == wsSocksConnected || old == wsConnecting || old == wsListening)) {
    Fire(OnSessionClosed, static_cast<std::uint16_t>(0));
  }
}

void TRawSocket::ChangeState(TSocketState newState) {
  const TSocketState old = FState.exchange(newState);
  if (old != newState) Fire(OnChangeState, old, newState);
}

template <class Handler, class... Args>
bool TRawSocket::Fire(const Handler& handler, Args... args) {
  std::shared_ptr<TShared> shared = FShared;
  if (!handler) return true;
  Handler copy = handler;  // the socket, and with it its handler, may go during the call
  std::exception_ptr failure;
  try {
    copy(this, args...);
  } catch (...) {
    failure = std::current_exception();
  }
  if (shared->Owner != this) return false;
  if (!failure) return true;
  bool canClose = true;
  if (OnBgException) {
    TBgExceptionEvent bgHandler = OnBgException;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      try {
        bgHandler(this, e, canClose);
      } catch (...) {
      }
    } catch (...) {
      const std::runtime_error unknown("Unknown exception");
      try {
        bgHandler(this, unknown, canClose);
      } catch (...) {
      }
    }
    if (shared->Owner != this) return false;
  }
  if (canClose) Close();
  return shared->Owner == this;
}

void TRawSocket::Dispatch(const std::shared_ptr<TConn>& conn, int kind, int error) {
  if (conn != CurrentConn()) return;  // a connection the owner has dropped
  std::shared_ptr<TShared> shared = FShared;
  const auto code = static_cast<std::uint16_t>(error);
  switch (kind) {
    case evConnected:
      if (error == 0) {
        ChangeState(wsConnected);
        if (shared->Owner != this || conn != CurrentConn()) return;
      }
      Fire(OnSessionConnected, code);
      return;
    case evLookupFailed:
      ChangeState(wsClosed);
      if (shared->Owner != this || conn != CurrentConn()) return;
      Fire(OnSessionConnected, code);
      return;
    case evDataAvailable: {
      {
        platform::TMutexLock guard(conn->Lock);
        conn->DataEventPending = false;
      }
      Fire(OnDataAvailable, static_cast<std::uint16_t>(0));
      return;
    }
    case evDataSent:
      Fire(OnDataSent, static_cast<std::uint16_t>(0));
      return;
    case evListening:
      ChangeState(wsListening);
      return;
    case evError:
      ChangeState(wsClosed);
      if (shared->Owner != this) return;
      Fire(OnError);
      return;
    case evClosed: {
      if (State() == wsClosed) return;
      // What is still buffered is delivered before the close, once.
      std::size_t buffered = 0;
      {
        platform::TMutexLock guard(conn->Lock);
        buffered = conn->In.Size() + conn->InDatagramBytes;
        conn->DataEventPending = false;
      }
      if (buffered > 0) {
        if (!Fire(OnDataAvailable, static_cast<std::uint16_t>(0)) || conn != CurrentConn()) return;
      }
      ChangeState(wsClosed);
      if (shared->Owner != this || conn != CurrentConn()) return;
      Fire(OnSessionClosed, code);
      return;
    }
    default:
      return;
  }
}

void TRawSocket::AcceptConnection(std::shared_ptr<TConn> conn) {
  conn->Release();
}

void TRawSocket::SetRcvBufSize(int value) {
  FRcvBufSize = value;
  if (auto conn = CurrentConn()) {
    conn->RcvBuf.store(value);
    asio::post(conn->Loop, [conn] {
      if (!conn->Closed) conn->ApplyBufferSizes();
    });
  }
}

void TRawSocket::SetSndBufSize(int value) {
  FSndBufSize = value;
  if (auto conn = CurrentConn()) {
    conn->SndBuf.store(value);
    asio::post(conn->Loop, [conn] {
      if (!conn->Closed) conn->ApplyBufferSizes();
    });
  }
}

int TRawSocket::Send(const void* data, int len) {
  if (data == nullptr || len <= 0) return 0;
  const TSocketState state = State();
  if (state != wsConnected && state != wsSocksConnected) return 0;
  auto conn = CurrentConn();
  if (!conn) return 0;
  conn->QueueSend(data, len, nullptr);
  return len;
}

std::size_t TRawSocket::SendChunks(std::span<const TSendChunk> chunks) {
  std::size_t total = 0;
  for (const TSendChunk& chunk : chunks) {
    if (chunk.Len > 0 && chunk.Data == nullptr) return 0;
    total += chunk.Len;
  }
  if (total == 0) return 0;
  const TSocketState state = State();
  if (state != wsConnected && state != wsSocksConnected) return 0;
  auto conn = CurrentConn();
  if (!conn || conn->Udp) return 0;
  conn->QueueChunks(chunks);
  return total;
}

int TRawSocket::SendTo(const void* dest, int destLen, const void* data, int len) {
  if (dest == nullptr || data == nullptr || len <= 0) return 0;
  auto conn = CurrentConn();
  if (!conn || !conn->Udp) return 0;
  udp::endpoint peer;
  const auto* address = static_cast<const sockaddr*>(dest);
  if (address->sa_family == AF_INET && destLen >= static_cast<int>(sizeof(sockaddr_in))) {
    std::memcpy(peer.data(), dest, sizeof(sockaddr_in));
  } else if (address->sa_family == AF_INET6 && destLen >= static_cast<int>(sizeof(sockaddr_in6))) {
    std::memcpy(peer.data(), dest, sizeof(sockaddr_in6));
  } else {
    return 0;
  }
  conn->QueueSend(data, len, &peer);
  return len;
}

int TRawSocket::Receive(void* buffer, int len) {
  if (buffer == nullptr || len <= 0) return 0;
  auto conn = CurrentConn();
  return conn ? conn->Take(buffer, len) : 0;
}

int TRawSocket::ReceiveInto(core::TBuffer& buffer) {
  auto conn = CurrentConn();
  return conn ? conn->TakeAll(buffer) : 0;
}

int TRawSocket::ReceiveFrom(void* buffer, int len, void* from, int& fromLen) {
  if (buffer == nullptr || len <= 0) return 0;
  auto conn = CurrentConn();
  if (!conn) return 0;
  if (!conn->Udp) {
    fromLen = 0;
    return conn->Take(buffer, len);
  }
  return conn->TakeDatagram(buffer, len, from, fromLen);
}

bool TRawSocket::IsSendBufferEmpty() const {
  auto conn = CurrentConn();
  if (!conn) return true;
  platform::TMutexLock guard(conn->Lock);
  return conn->Pending.Empty() && conn->PendingDatagrams.empty() && !conn->WriteScheduled;
}

std::size_t TRawSocket::UnsentBytes() const {
  auto conn = CurrentConn();
  if (!conn) return 0;
  platform::TMutexLock guard(conn->Lock);
  return conn->Pending.Bytes() - conn->PendingInWrite;
}

std::size_t TRawSocket::BufferedBytes() const {
  auto conn = CurrentConn();
  if (!conn) return 0;
  platform::TMutexLock guard(conn->Lock);
  return conn->In.Size() + conn->InDatagramBytes;
}

int TRawSocket::LastError() const {
  auto conn = CurrentConn();
  if (!conn) return 0;
  platform::TMutexLock guard(conn->Lock);
  return conn->LastError;
}

std::string TRawSocket::LastErrorText() const {
  auto conn = CurrentConn();
  if (!conn) return {};
  platform::TMutexLock guard(conn->Lock);
  return conn->LastErrorText;
}

std::string TRawSocket::GetPeerAddr() const {
  auto conn = CurrentConn();
  if (!conn) return {};
  platform::TMutexLock guard(conn->Lock);
  return conn->PeerAddr;
}

std::string TRawSocket::GetXPort() const {
  auto conn = CurrentConn();
  if (!conn) return {};
  platform::TMutexLock guard(conn->Lock);
  return conn->LocalBoundPort;
}

std::string TRawSocket::GetPeerPort() const {
  auto conn = CurrentConn();
  if (!conn) return {};
  platform::TMutexLock guard(conn->Lock);
  return conn->PeerPort;
}

}  // namespace sentrova::net
