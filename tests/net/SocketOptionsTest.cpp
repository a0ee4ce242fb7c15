// The socket options that change how a socket works, on real peers on
// loopback: where a host name is looked up (AsyncDnsLookup), when received
// bytes are read (NoReceiveLoop), how a TLS connection ends (close_notify),
// and the address-ordered socket lists.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Buffer.h"
#include "net/socket/RawSocket.h"
#include "net/socket/SSLSettings.h"
#include "net/socket/SocketErrors.h"
#include "net/socket/Sockets.h"
#include "net/socket/TCPSocketThread.h"
#include "net/socket/Trafego.h"
#include "platform/Registry.h"
#include "tests/net/NetTestPeers.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/peers/LoopbackListener.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

// Every host-name lookup of this process, with the thread that made it: the
// real resolver answers, this only notes who asked. A name ending in
// kHeldSuffix is answered here, "no such name", once lookups are no longer
// held: a resolver that answers late, for as long as a test wants.
namespace {

constexpr std::string_view kHeldSuffix = ".held.invalid";

struct TLookupCall {
  std::string Host;
  std::thread::id Thread;
  std::string ThreadName;
};

std::mutex& LookupLock() {
  static std::mutex lock;
  return lock;
}

std::vector<TLookupCall>& LookupCalls() {
  static std::vector<TLookupCall> calls;
  return calls;
}

std::vector<TLookupCall> LookupsOf(const std::string& host) {
  std::lock_guard guard(LookupLock());
  std::vector<TLookupCall> found;
  for (const auto& call : LookupCalls()) {
    if (call.Host == host) found.push_back(call);
  }
  return found;
}

void ForgetLookups() {
  std::lock_guard guard(LookupLock());
  LookupCalls().clear();
}

std::condition_variable& HoldChanged() {
  static std::condition_variable changed;
  return changed;
}

// Under LookupLock.
bool& LookupsHeld() {
  static bool held = false;
  return held;
}

void HoldLookups(bool hold) {
  {
    std::lock_guard guard(LookupLock());
    LookupsHeld() = hold;
  }
  HoldChanged().notify_all();
}

bool IsHeldName(std::string_view node) {
  return node.size() >= kHeldSuffix.size() && node.substr(node.size() - kHeldSuffix.size()) == kHeldSuffix;
}

// Waits while held (at most a minute, so that a failing test still ends).
void WaitWhileHeld() {
  std::unique_lock guard(LookupLock());
  HoldChanged().wait_for(guard, std::chrono::minutes(1), [] { return !LookupsHeld(); });
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  using TRealLookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto real = reinterpret_cast<TRealLookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  char name[32] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  {
    std::lock_guard guard(LookupLock());
    LookupCalls().push_back({node != nullptr ? node : "", std::this_thread::get_id(), name});
  }
  if (node != nullptr && IsHeldName(node)) {
    WaitWhileHeld();
    return EAI_NONAME;
  }
  return real != nullptr ? real(node, service, hints, result) : EAI_FAIL;
}

namespace sentrova::net {
namespace {

using testing::EchoMode;
using testing::EchoPeer;
using testing::PumpUntil;
using testing::WaitUntil;

// --- AsyncDnsLookup -------------------------------------------------------------

TEST(SocketOptions, WithoutAsyncLookupTheCallerResolvesBeforeConnectReturns) {
  testing::NetGlobalsScope globals;
  EchoPeer peer;
  struct TCase {
    const char* Name;
    bool Pooled;
    bool Async;
  };
  for (const TCase& c : {TCase{"stand-alone, asynchronous", false, true}, TCase{"stand-alone, on the caller", false, false},
                         TCase{"pooled, asynchronous", true, true}, TCase{"pooled, on the caller", true, false}}) {
    SCOPED_TRACE(c.Name);
    ForgetLookups();
    TTCPSocket socket(c.Pooled ? GetTCPSocketPool() : nullptr);
    std::atomic<int> connected{-1};
    socket.OnConnected = [&](TBaseSocket*, std::uint16_t error) { connected = error; };
    socket.SetAsyncDnsLookup(c.Async);
    socket.SetAddr("localhost");
    socket.SetPort(peer.PortText());
    socket.Connect();
    const std::vector<TLookupCall> atReturn = LookupsOf("localhost");
    if (c.Pooled) {
      ASSERT_TRUE(WaitUntil([&] { return connected.load() == 0; }));
    } else {
      ASSERT_TRUE(PumpUntil([&] { return connected.load() == 0; }));
    }
    const std::vector<TLookupCall> calls = LookupsOf("localhost");
    ASSERT_EQ(calls.size(), 1u);
    if (c.Async) {
      EXPECT_EQ(calls[0].ThreadName, "DNS Lookup");
      EXPECT_NE(calls[0].Thread, std::this_thread::get_id());
    } else {
      ASSERT_EQ(atReturn.size(), 1u) << "looked up before Connect returned";
      EXPECT_EQ(calls[0].Thread, std::this_thread::get_id());
    }
  }

  // A name that does not resolve: reported as with the lookup thread.
  ForgetLookups();
  TTCPSocket unknown;
  std::vector<std::uint16_t> events;
  unknown.OnConnected = [&](TBaseSocket*, std::uint16_t error) { events.push_back(error); };
  unknown.OnClosed = [&](TBaseSocket*, std::uint16_t error) { events.push_back(error); };
  unknown.SetAsyncDnsLookup(false);
  unknown.SetAddr("no-such-host.invalid");
  unknown.SetPort("80");
  unknown.Connect();
  const std::vector<TLookupCall> calls = LookupsOf("no-such-host.invalid");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Thread, std::this_thread::get_id());
  ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(events, std::vector<std::uint16_t>{11001});
  EXPECT_EQ(unknown.GetState(), wsClosed);

  // An address literal needs no lookup at all.
  ForgetLookups();
  TTCPSocket literal;
  bool literalConnected = false;
  literal.OnConnected = [&](TBaseSocket*, std::uint16_t error) { literalConnected = error == 0; };
  literal.SetAsyncDnsLookup(false);
  literal.SetAddr("127.0.0.1");
  literal.SetPort(peer.PortText());
  literal.Connect();
  ASSERT_TRUE(PumpUntil([&] { return literalConnected; }));
  EXPECT_TRUE(LookupsOf("127.0.0.1").empty());
}

// A lookup that outlives its socket, stand-alone or pooled, and the socket's
// loop: the loops are freed while the lookup waits in the resolver (which
// nobody waits for), and the late answer is dropped on the lookup thread,
// which then ends; it never reaches the freed loop. Then the same with the
// answer handed over just as the socket and its loop go, many times over
// (the window ThreadSanitizer watches). A socket that stays but closed, or
// connects elsewhere, hears nothing of its old lookup either.
TEST(SocketOptions, ALookupThatOutlivesItsSocketAndLoopDropsItsAnswer) {
  const std::string slowHost = std::string("slow") + std::string(kHeldSuffix);
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pooled" : "stand-alone");
    for (int round = 0; round <= 20; ++round) {
      // Round 0 holds the answer past the loops' end; the others let it come
      // as the socket goes.
      const bool heldPastTheEnd = round == 0;
      ForgetLookups();
      HoldLookups(true);
      {
        testing::NetGlobalsScope globals;
        auto socket = std::make_unique<TTCPSocket>(pooled ? GetTCPSocketPool() : nullptr);
        socket->SetAddr(slowHost);
        socket->SetPort("80");
        socket->Connect();
        ASSERT_TRUE(WaitUntil([&] { return LookupsOf(slowHost).size() == 1; }));
        if (!heldPastTheEnd) HoldLookups(false);
        socket.reset();
      }
      if (heldPastTheEnd) {
        // The loops went without waiting for the resolver.
        EXPECT_EQ(testing::ProcessThreadsNamed("DNS Lookup"), 1);
        HoldLookups(false);
      }
      ASSERT_TRUE(WaitUntil([] { return testing::ProcessThreadsNamed("DNS Lookup") == 0; }));
    }
  }

  testing::NetGlobalsScope globals;
  EchoPeer peer;
  ForgetLookups();
  HoldLookups(true);
  TTCPSocket socket;
  std::vector<std::uint16_t> connects;
  socket.OnConnected = [&](TBaseSocket*, std::uint16_t error) { connects.push_back(error); };
  socket.SetAddr(slowHost);
  socket.SetPort("80");
  socket.Connect();
  ASSERT_TRUE(WaitUntil([&] { return LookupsOf(slowHost).size() == 1; }));
  socket.Close();
  socket.SetAddr("127.0.0.1");
  socket.SetPort(peer.PortText());
  socket.Connect();
  ASSERT_TRUE(PumpUntil([&] { return !connects.empty(); }));
  HoldLookups(false);
  ASSERT_TRUE(WaitUntil([] { return testing::ProcessThreadsNamed("DNS Lookup") == 0; }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(connects, std::vector<std::uint16_t>{0});
  EXPECT_EQ(socket.GetState(), wsConnected);
}

// --- NoReceiveLoop --------------------------------------------------------------

TEST(SocketOptions, NoReceiveLoopLeavesTheBytesWithTheSystemUntilAskedFor) {
  CreateTrafego();
  const auto meter = Trafego();
  EchoPeer peer;
  TTCPSocket socket;
  socket.SetNoReceiveLoop(true);
  int events = 0;
  bool connected = false;
  socket.OnConnected = [&](TBaseSocket*, std::uint16_t error) { connected = error == 0; };
  socket.OnDataAvailable = [&](TBaseSocket*, std::uint16_t) { ++events; };
  socket.SetAddr("127.0.0.1");
  socket.SetPort(peer.PortText());
  socket.Connect();
  ASSERT_TRUE(PumpUntil([&] { return connected; }));

  const std::uint64_t inBefore = meter->InputTraffic();
  socket.SendStr("first");
  ASSERT_TRUE(PumpUntil([&] { return events == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return peer.BytesEchoed() == 5; }));
  socket.SendStr("second");
  ASSERT_TRUE(WaitUntil([&] { return peer.BytesEchoed() == 11; }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  // Announced once and not read: nothing counted in, no second event.
  EXPECT_EQ(events, 1);
  EXPECT_EQ(meter->InputTraffic(), inBefore);

  // A receive reads the system's socket; what it leaves behind is announced again.
  char buffer[64];
  ASSERT_EQ(socket.Receive(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "fir");
  EXPECT_EQ(meter->InputTraffic() - inBefore, 3u);
  ASSERT_TRUE(PumpUntil([&] { return events == 2; }));
  core::TBuffer rest;
  EXPECT_EQ(socket.Receive(&rest), 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest.Data()), 8), "stsecond");
  EXPECT_EQ(meter->InputTraffic() - inBefore, 11u);
  PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(events, 2);
}

TEST(SocketOptions, NoReceiveLoopStillDeliversWhatIsLeftBeforeAPeersClose) {
  const std::string text(100000, 'b');
  // The peer answers and closes at once: the close takes what the system
  // holds and delivers it first.
  {
    EchoPeer peer(EchoMode::AnswerAndClose, text);
    TTCPSocket socket;
    socket.SetNoReceiveLoop(true);
    testing::CloseRecord record;
    record.Hook(socket);
    socket.SetAddr("127.0.0.1");
    socket.SetPort(peer.PortText());
    socket.Connect();
    ASSERT_TRUE(PumpUntil([&] { return !record.Events.empty(); }));
    EXPECT_EQ(record.Events, std::vector<std::string>{"closed 0 after 100000"});
  }
  // The owner leaves the announcement unanswered and the peer closes
  // meanwhile: once the owner asks, it gets everything, then the close.
  auto peer = std::make_unique<EchoPeer>();
  TTCPSocket socket;
  socket.SetNoReceiveLoop(true);
  testing::CloseRecord record;
  record.Hook(socket);
  int announced = 0;
  bool connected = false;
  const auto readAnnouncement = std::move(socket.OnDataAvailable);
  socket.OnConnected = [&](TBaseSocket*, std::uint16_t error) { connected = error == 0; };
  socket.OnDataAvailable = [&](TBaseSocket*, std::uint16_t) { ++announced; };
  socket.SetAddr("127.0.0.1");
  socket.SetPort(peer->PortText());
  socket.Connect();
  ASSERT_TRUE(PumpUntil([&] { return connected; }));
  socket.SendStr(text);
  ASSERT_TRUE(PumpUntil([&] { return announced == 1 && peer->BytesEchoed() == text.size(); }));
  peer.reset();
  socket.OnDataAvailable = readAnnouncement;
  socket.Receive(&record.Received);
  ASSERT_TRUE(PumpUntil([&] { return !record.Events.empty(); }));
  EXPECT_EQ(record.Events, std::vector<std::string>{"closed 0 after 100000"});
}

TEST(SocketOptions, NoReceiveLoopDatagramsKeepTheirSenders) {
  CreateTrafego();
  const auto meter = Trafego();
  TUDPSocket socket;
  socket.SetNoReceiveLoop(true);
  int events = 0;
  socket.OnDataAvailable = [&](TBaseSocket*, std::uint16_t) { ++events; };
  socket.SetAddr("127.0.0.1");
  socket.SetPort("0");
  socket.Listen();
  ASSERT_TRUE(PumpUntil([&] { return socket.GetState() == wsListening; }));
  const std::uint64_t inBefore = meter->InputTraffic();
  const int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(static_cast<std::uint16_t>(std::stoi(socket.GetXPort())));
  for (const std::string datagram : {"one", "two two"}) {
    ::sendto(peer, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
  }
  sockaddr_in own{};
  socklen_t ownLength = sizeof own;
  ::getsockname(peer, reinterpret_cast<sockaddr*>(&own), &ownLength);
  ASSERT_TRUE(PumpUntil([&] { return events == 1; }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(events, 1);
  EXPECT_EQ(meter->InputTraffic(), inBefore);  // both still with the system
  std::vector<std::string> received;
  for (int i = 0; i < 2; ++i) {
    char buffer[32];
    sockaddr_in from{};
    int fromLen = sizeof from;
    const int n = socket.ReceiveFrom(buffer, sizeof buffer, &from, fromLen);
    ASSERT_GT(n, 0);
    received.emplace_back(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(fromLen, static_cast<int>(sizeof(sockaddr_in)));
    EXPECT_EQ(from.sin_port, own.sin_port);
  }
  EXPECT_EQ(received, (std::vector<std::string>{"one", "two two"}));
  EXPECT_EQ(meter->InputTraffic() - inBefore, 10u);
  ::close(peer);
}

// --- TLS close --------------------------------------------------------------------

// A TLS server of one connection, written on OpenSSL directly: it says
// "hello", then either reads until the client's close, keeping what it read,
// and notes whether that close was a close_notify (and answers it), or never
// reads nor answers and only watches the TCP connection end.
class TlsClosePeer {
public:
  enum class Mode { Answer, NeverAnswer };

  explicit TlsClosePeer(Mode mode) : PeerMode(mode) {
    const auto& certificates = testing::TestCertificates::Shared();
    Context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(Context, certificates.ServerCertificateFile.c_str());
    SSL_CTX_use_PrivateKey_file(Context, certificates.ServerKeyFile.c_str(), SSL_FILETYPE_PEM);
    Listener = testing::ListenLoopback(ListenPort, 4);
    Server = std::thread([this] { Serve(); });
  }
  ~TlsClosePeer() {
    ::shutdown(Listener, SHUT_RDWR);
    Server.join();
    ::close(Listener);
    SSL_CTX_free(Context);
  }

  std::string PortText() const { return std::to_string(ListenPort); }
  // How the client's close arrived: "close_notify", or what came instead.
  std::string Outcome() const {
    std::lock_guard guard(Lock);
    return FOutcome;
  }
  bool TcpClosed() const { return Closed.load(); }
  // What the client sent before its close (Answer).
  std::string Received() const {
    std::lock_guard guard(Lock);
    return FReceived;
  }

private:
  void Serve() {
    pollfd waiting{Listener, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) <= 0) return;
    const int fd = ::accept(Listener, nullptr, nullptr);
    if (fd < 0) return;
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(Context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1 && SSL_write(ssl, "hello\n", 6) == 6) {
      if (PeerMode == Mode::Answer) {
        char buffer[256];
        int n = 0;
        while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
          std::lock_guard guard(Lock);
          FReceived.append(buffer, static_cast<std::size_t>(n));
        }
        const int error = SSL_get_error(ssl, n);
        SetOutcome(error == SSL_ERROR_ZERO_RETURN ? "close_notify" : "no close_notify (error " + std::to_string(error) + ")");
        if (error == SSL_ERROR_ZERO_RETURN) SSL_shutdown(ssl);
      }
      // The TCP end: raw reads (the alert is never read as TLS) until it closes.
      char sink[256];
      ssize_t n = 0;
      while ((n = ::recv(fd, sink, sizeof sink, 0)) > 0) {
      }
      Closed = n == 0;
    } else {
      SetOutcome("handshake failed");
    }
    SSL_free(ssl);
    ::close(fd);
  }
  void SetOutcome(std::string outcome) {
    std::lock_guard guard(Lock);
    FOutcome = std::move(outcome);
  }

  const Mode PeerMode;
  SSL_CTX* Context = nullptr;
  int Listener = -1;
  std::uint16_t ListenPort = 0;
  std::thread Server;
  mutable std::mutex Lock;
  std::string FOutcome;
  std::string FReceived;
  std::atomic<bool> Closed{false};
};

class TlsClose : public ::testing::Test {
protected:
  // Connects a socket of either kind to the peer and waits for its "hello".
  template <typename Socket>
  static void ConnectAndReadHello(Socket& socket, const TlsClosePeer& peer, std::string& received) {
    socket.OnDataAvailable = [&received](auto* sender, std::uint16_t) {
      char buffer[64];
      const int n = sender->Receive(buffer, sizeof buffer);
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    };
    socket.SetAddr("127.0.0.1");
    socket.SetPort(peer.PortText());
    socket.Connect();
    ASSERT_TRUE(PumpUntil([&] { return received == "hello\n"; }));
  }

  void SetUp() override {
    // The peer's certificate is made on the spot and verifies against no CA:
    // these tests are about the close, so the client does not verify it.
    platform::CurrentRegistryStore()->WriteValue(platform::RegistryHive::LocalMachine, kSSLSettingsRegistryKey,
                                                 "VerifyServerCertificate", platform::RegistryValue::FromDWord(0));
    TSSLSettings::Reset();
    TSSLSettings::SetKeysRoot(Keys.Path.string());
  }
  void TearDown() override { TSSLSettings::Reset(); }

  testing::TempFolder Keys;
  platform::ScopedRegistryStore Registry{std::make_shared<platform::MemoryRegistryStore>()};
};

TEST_F(TlsClose, CloseSendsCloseNotifyBeforeTheTcpClose) {
  // Both ways of ending a socket: Close, and freeing it.
  for (const bool byClose : {true, false}) {
    SCOPED_TRACE(byClose ? "Close" : "freed");
    TlsClosePeer peer(TlsClosePeer::Mode::Answer);
    auto socket = std::make_unique<TTCPSocket>();
    socket->SetUseSSL(true);
    std::string received;
    ASSERT_NO_FATAL_FAILURE(ConnectAndReadHello(*socket, peer, received));
    if (byClose) {
      socket->Close();
    } else {
      socket.reset();
    }
    ASSERT_TRUE(WaitUntil([&] { return peer.TcpClosed(); }));
    EXPECT_EQ(peer.Outcome(), "close_notify");
  }
}

TEST_F(TlsClose, APeerThatNeverAnswersCannotHoldTheClose) {
  TlsClosePeer peer(TlsClosePeer::Mode::NeverAnswer);
  TRawSocket socket;
  socket.SetSslEnable(true);
  socket.SetSslContext(TSSLContextFactory::CreateSSLContext());
  socket.SetTlsShutdownTimeout(200);
  std::string received;
  ASSERT_NO_FATAL_FAILURE(ConnectAndReadHello(socket, peer, received));
  socket.Close();
  EXPECT_EQ(socket.State(), wsClosed);
  // The wait for the peer's close_notify ends with the time-out; the
  // connection then closes.
  EXPECT_TRUE(WaitUntil([&] { return peer.TcpClosed(); }, std::chrono::seconds(8)));
}

// A TLS server that takes every connection, completes its handshake, says
// "hello" and then neither reads nor writes: a peer that never answers a
// close, until
// AnswerCloses has it send its close_notify on every connection it holds.
// Its connections stay open until it is freed.
class SilentTlsPeer {
public:
  SilentTlsPeer() {
    const auto& certificates = testing::TestCertificates::Shared();
    Context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(Context, certificates.ServerCertificateFile.c_str());
    SSL_CTX_use_PrivateKey_file(Context, certificates.ServerKeyFile.c_str(), SSL_FILETYPE_PEM);
    Listener = testing::ListenLoopback(ListenPort, 256);
    Server = std::thread([this] { Serve(); });
  }
  ~SilentTlsPeer() {
    ::shutdown(Listener, SHUT_RDWR);  // ends the accept
    Server.join();
    ::close(Listener);
    for (const auto& connection : Held) {
      SSL_free(connection.Ssl);
      ::close(connection.Fd);
    }
    SSL_CTX_free(Context);
  }

  std::string PortText() const { return std::to_string(ListenPort); }

  // Sends close_notify on every connection held that has not had it.
  void AnswerCloses() {
    std::lock_guard guard(Lock);
    for (auto& connection : Held) {
      if (!connection.Answered) SSL_shutdown(connection.Ssl);
      connection.Answered = true;
    }
  }

private:
  struct Connection {
    SSL* Ssl = nullptr;
    int Fd = -1;
    bool Answered = false;
  };

  void Serve() {
    for (;;) {
      const int fd = ::accept(Listener, nullptr, nullptr);
      if (fd < 0 && errno == EINTR) continue;
      if (fd < 0) return;
      timeval limit{10, 0};  // a client stalled in its handshake does not hold the others
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      SSL* ssl = SSL_new(Context);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) SSL_write(ssl, "hello", 5);
      std::lock_guard guard(Lock);
      Held.push_back({ssl, fd});
    }
  }

  SSL_CTX* Context = nullptr;
  int Listener = -1;
  std::uint16_t ListenPort = 0;
  std::thread Server;
  std::mutex Lock;
  std::vector<Connection> Held;
};

// The descriptors this process holds.
std::size_t TlsCloseOpenDescriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST_F(TlsClose, ClosesToPeersThatNeverAnswerHoldFewDescriptors) {
  // Every close waited for the peer's close_notify, holding its descriptor:
  // closes to a peer that never answers, faster than about 500 a second,
  // held every descriptor the process may have. Only 64 wait; the others end
  // at once.
  constexpr std::size_t kSockets = 160;
  constexpr std::size_t kWaiting = 64;
  SilentTlsPeer peer;
  const auto context = TSSLContextFactory::CreateSSLContext();
  // Connects kSockets sockets, closes them all and answers how many of their
  // descriptors are still open once the closes that end at once have ended.
  const auto closeMany = [&]() -> std::size_t {
    std::vector<std::unique_ptr<TRawSocket>> sockets;
    // Each connection's "hello" has arrived (what the peer sent after its
    // handshake, session tickets included, has been read).
    std::size_t greeted = 0;
    for (std::size_t i = 0; i < kSockets; ++i) {
      auto socket = std::make_unique<TRawSocket>();
      socket->SetSslEnable(true);
      socket->SetSslContext(context);
      socket->SetTlsShutdownTimeout(600000);  // a close that waits is seen waiting
      socket->OnDataAvailable = [&greeted](TRawSocket* sender, std::uint16_t) {
        char buffer[16];
        greeted += sender->Receive(buffer, sizeof buffer) > 0;
      };
      socket->SetAddr("127.0.0.1");
      socket->SetPort(peer.PortText());
      socket->Connect();
      sockets.push_back(std::move(socket));
    }
    if (!PumpUntil([&] { return greeted == kSockets; }, std::chrono::seconds(60))) {
      ADD_FAILURE() << greeted << " of " << kSockets << " greeted";
      return 0;
    }
    const std::size_t open = TlsCloseOpenDescriptors();  // both ends of every connection
    for (const auto& socket : sockets) socket->Close();
    sockets.clear();
    // The peer keeps its ends; of ours only the waiting closes keep theirs.
    EXPECT_TRUE(PumpUntil([&] { return TlsCloseOpenDescriptors() <= open - kSockets + kWaiting + 4; },
                          std::chrono::seconds(20)))
        << TlsCloseOpenDescriptors() << " descriptors open, " << open << " before the closes";
    return TlsCloseOpenDescriptors() - (open - kSockets);
  };
  const auto answerAll = [&] {
    const std::size_t open = TlsCloseOpenDescriptors();
    peer.AnswerCloses();
    // The waiting closes end with the answer, each giving its place back.
    EXPECT_TRUE(PumpUntil([&] { return TlsCloseOpenDescriptors() + kWaiting <= open + 4; }, std::chrono::seconds(20)))
        << TlsCloseOpenDescriptors() << " descriptors open, " << open << " before the answers";
  };

  // Up to the bound the closes wait for the peer's close_notify, as before.
  const std::size_t waiting = closeMany();
  EXPECT_LE(waiting, kWaiting + 4);
  EXPECT_GE(waiting + 4, kWaiting);
  answerAll();
  // The places came back: as many wait again.
  const std::size_t again = closeMany();
  EXPECT_LE(again, kWaiting + 4);
  EXPECT_GE(again + 4, kWaiting);
  answerAll();
}

// A TLS socket's queue written while others keep queueing: short sends from
// several threads and a shared block larger than the system takes at once
// (held, not copied) all arrive whole, each send in one piece, before the
// close.
TEST_F(TlsClose, SendsFromManyThreadsAndSharedBlocksArriveWholeBeforeTheClose) {
  TlsClosePeer peer(TlsClosePeer::Mode::Answer);
  TTCPSocket socket;
  socket.SetUseSSL(true);
  std::string received;
  ASSERT_NO_FATAL_FAILURE(ConnectAndReadHello(socket, peer, received));

  core::TBytes bytes(4 * 1024 * 1024);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>('0' + (i * 7 + i / 251) % 10);
  const core::TSharedBytes block = core::MakeSharedBytes(bytes);
  constexpr int kThreads = 4;
  constexpr int kSends = 300;
  testing::RunSenders senders(socket, kThreads, kSends);
  {
    const TSendChunk chunks[] = {TSendChunk::Copy("<", 1), TSendChunk{block->data() + 3, block->size() - 3, block},
                                 TSendChunk::Copy(">", 1)};
    EXPECT_EQ(socket.SendChunks(chunks), static_cast<std::int64_t>(block->size() - 3 + 2));
  }
  senders.Join();
  ASSERT_TRUE(PumpUntil([&] { return socket.IsSendBufferEmpty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(block.use_count(), 1) << "the socket let the block go once written";
  socket.Close();
  ASSERT_TRUE(WaitUntil([&] { return peer.TcpClosed(); }, std::chrono::seconds(20)));
  EXPECT_EQ(peer.Outcome(), "close_notify");

  std::string all = peer.Received();
  const std::size_t open = all.find('<');
  const std::size_t close = all.find('>');
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  ASSERT_EQ(close - open - 1, bytes.size() - 3) << "the block went in one piece";
  EXPECT_TRUE(std::equal(bytes.begin() + 3, bytes.end(), all.begin() + static_cast<std::ptrdiff_t>(open) + 1));
  all.erase(open, close - open + 1);
  EXPECT_EQ(testing::RunSenders::Runs(all, kThreads), std::vector<int>(kThreads, kSends));
}

// --- Socket lists -----------------------------------------------------------------

TEST(SocketLists, HandlersFindTheirSocketsAndOwningListsFreeThem) {
  EchoPeer peer;
  TTCPSocketList sockets(true);
  TTCPSocketList answered;
  for (int i = 0; i < 5; ++i) {
    auto* socket = new TTCPSocket();
    sockets.Add(socket);
    socket->OnConnected = [](TBaseSocket* sender, std::uint16_t) { sender->SendStr("ping"); };
    socket->OnDataAvailable = [&](TBaseSocket* sender, std::uint16_t) {
      auto* tcp = static_cast<TTCPSocket*>(sender);
      tcp->Receive(nullptr);
      if (sockets.Contains(tcp) && !answered.Contains(tcp)) answered.Add(tcp);
    };
    socket->SetAddr("127.0.0.1");
    socket->SetPort(peer.PortText());
    socket->Connect();
  }
  ASSERT_TRUE(PumpUntil([&] { return answered.Count() == 5; }));
  for (int i = 1; i < sockets.Count(); ++i) EXPECT_LT(sockets.Items(i - 1), sockets.Items(i));
  TTCPSocket stranger;
  EXPECT_EQ(sockets.IndexOf(&stranger), -1);

  // Leaving the owning list frees (and so closes) a socket; the other list
  // only forgets it.
  TTCPSocket* first = answered.Items(0);
  EXPECT_TRUE(answered.Remove(first));
  EXPECT_TRUE(sockets.Remove(first));
  EXPECT_EQ(sockets.Count(), 4);
  ASSERT_TRUE(WaitUntil([&] { return peer.RunningThreads() == 1 + 4; }));
  answered.Clear();
  EXPECT_EQ(sockets.Count(), 4);
  sockets.Clear();
  EXPECT_TRUE(WaitUntil([&] { return peer.RunningThreads() == 1; }));
}

TEST(SocketLists, UdpSocketsInAListEachGetTheirOwnDatagrams) {
  TUDPSocketList sockets(true);
  std::vector<std::pair<TUDPSocket*, std::string>> received;
  for (int i = 0; i < 3; ++i) {
    auto* socket = new TUDPSocket();
    sockets.Add(socket);
    socket->OnDataAvailable = [&](TBaseSocket* sender, std::uint16_t) {
      auto* udp = static_cast<TUDPSocket*>(sender);
      char buffer[32];
      int fromLen = 0;
      const int n = udp->ReceiveFrom(buffer, sizeof buffer, nullptr, fromLen);
      if (n > 0 && sockets.Contains(udp)) received.emplace_back(udp, std::string(buffer, static_cast<std::size_t>(n)));
    };
    socket->SetAddr("127.0.0.1");
    socket->SetPort("0");
    socket->Listen();
  }
  ASSERT_TRUE(PumpUntil([&] {
    for (int i = 0; i < sockets.Count(); ++i) {
      if (sockets.Items(i)->GetState() != wsListening) return false;
    }
    return true;
  }));
  const int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
  for (int i = 0; i < sockets.Count(); ++i) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<std::uint16_t>(std::stoi(sockets.Items(i)->GetXPort())));
    const std::string text = "to " + std::to_string(i);
    ::sendto(peer, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
  }
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 3; }));
  for (const auto& [socket, text] : received) EXPECT_EQ(text, "to " + std::to_string(sockets.IndexOf(socket)));
  ::close(peer);
}

}  // namespace
}  // namespace sentrova::net
