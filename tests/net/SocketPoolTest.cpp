// The threaded socket pool and the TCP socket thread, on real peers on
// loopback: the workers' names and the fewest-sockets choice, events on the
// worker's thread, freeing a socket while a request for it is queued or from
// its own handler, and the socket thread's commands and events.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/socket/RawSocket.h"
#include "net/socket/SSLSettings.h"
#include "net/socket/Sockets.h"
#include "net/socket/TCPSocketThread.h"
#include "net/socket/ThreadedSocketPool.h"
#include "tests/net/NetTestPeers.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/peers/LoopbackListener.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadNice.h"
#include "tests/support/Waiting.h"
#include "platform/Registry.h"

namespace sentrova::net {
namespace {

using testing::EchoMode;
using testing::EchoPeer;
using testing::WaitUntil;

std::string CurrentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Events from other threads, in order.
class SafeLog {
public:
  void Add(std::string event) {
    std::lock_guard guard(Lock);
    Events.push_back(std::move(event));
  }
  std::vector<std::string> Get() const {
    std::lock_guard guard(Lock);
    return Events;
  }
  bool Has(const std::string& event) const {
    const auto events = Get();
    return std::find(events.begin(), events.end(), event) != events.end();
  }

private:
  mutable std::mutex Lock;
  std::vector<std::string> Events;
};

// Logs socket's connects and closes into log and connects it to a host name
// that does not resolve.
void ConnectToUnknownHost(TTCPSocketThread& socket, SafeLog& log) {
  socket.OnConnected = [&log](TTCPSocketThread*, std::uint16_t error) { log.Add("connected " + std::to_string(error)); };
  socket.OnDisconnected = [&log](TTCPSocketThread*, std::uint16_t error) {
    log.Add("disconnected " + std::to_string(error));
  };
  socket.SetAddress("no-such-host.invalid");
  socket.SetPort(80);
  socket.Connect();
}

TEST(SocketPool, WorkersAreNamedAndTheFewestSocketsWin) {
  {
    TThreadedSocketPool pool(0, "Test Pool", core::TThreadPriority::tpTimeCritical);
    ASSERT_EQ(pool.WorkerCount(), 1);
    EXPECT_EQ(pool.Worker(0)->DebugName(), "Test Pool #1");
    std::string name;
    ASSERT_TRUE(pool.Worker(0)->Send([&] { name = CurrentThreadName(); }));
    EXPECT_EQ(name, "Test Pool #1");
  }
  TThreadedSocketPool pool(2, "Choice", core::TThreadPriority::tpNormal);
  std::vector<TRawSocket*> sockets;
  for (int i = 0; i < 6; ++i) sockets.push_back(pool.GetSocket());
  EXPECT_EQ(pool.Worker(0)->SocketCount(), 3);
  EXPECT_EQ(pool.Worker(1)->SocketCount(), 3);
  TRawSocket* tie = pool.GetSocket();  // 3 and 3: the first worker
  EXPECT_EQ(tie->Worker(), pool.Worker(0));
  pool.DestroySocket(tie);
  EXPECT_EQ(tie, nullptr);
  TRawSocket* ofSecond = sockets[1];
  ASSERT_EQ(ofSecond->Worker(), pool.Worker(1));
  pool.DestroySocket(ofSecond);
  TRawSocket* fewer = pool.GetSocket();  // 3 and 2: the second
  EXPECT_EQ(fewer->Worker(), pool.Worker(1));
  // Left registered: the pool frees them with its workers.
}

// A worker's loop thread runs at the pool's priority: the nice value it reads
// of itself. Above normal only where the process may raise a thread's
// priority (root in CI); elsewhere at normal.
TEST(SocketPool, WorkersRunAtThePoolsPriority) {
  const auto workerNice = [](core::TThreadPriority priority) {
    TThreadedSocketPool pool(1, "Nice Pool", priority);
    int nice = 1000;
    EXPECT_TRUE(pool.Worker(0)->Send([&] { nice = testing::OwnThreadNice(); }));
    return nice;
  };
  // From a start of 19 nothing runs lower than normal.
  if (testing::NiceOffsetShows(5)) {
    EXPECT_EQ(workerNice(core::TThreadPriority::tpLower), testing::NiceAtOffset(5));
  }
  EXPECT_EQ(workerNice(core::TThreadPriority::tpNormal), testing::NiceAtOffset(0));
  EXPECT_EQ(workerNice(core::TThreadPriority::tpTimeCritical),
            testing::NiceAtOffset(testing::CanRaiseThreadNice() ? -20 : 0));
}

TEST(SocketPool, ARequestForAFreedSocketIsIgnored) {
  EchoPeer peer;
  TThreadedSocketPool pool(1, "Freed", core::TThreadPriority::tpNormal);
  TThreadedSocketPoolWorker* worker = pool.Worker(0);
  TRawSocket* socket = pool.GetSocket();
  std::atomic<int> events{0};
  socket->OnSessionConnected = [&](TRawSocket*, std::uint16_t) { ++events; };
  socket->SetAddr("127.0.0.1");
  socket->SetPort(peer.PortText());
  // On the worker: the connect is queued, then the socket is freed at once
  // (on its own thread DestroySocket does not wait for itself).
  ASSERT_TRUE(worker->Send([&] {
    pool.ConnectSocket(socket);
    TRawSocket* doomed = socket;
    pool.DestroySocket(doomed);
    EXPECT_EQ(doomed, nullptr);
  }));
  ASSERT_TRUE(worker->Send([] {}));  // the queued connect has run by now
  EXPECT_FALSE(worker->IsLive(socket));
  EXPECT_EQ(worker->SocketCount(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events.load(), 0);
  EXPECT_EQ(peer.Accepted(), 0);
}

TEST(SocketPool, PooledSocketEventsRunOnTheWorkerAndAHandlerMayFreeItsSocket) {
  EchoPeer peer;
  TThreadedSocketPool pool(1, "Echo Pool", core::TThreadPriority::tpNormal);
  SafeLog log;
  std::atomic<bool> onWorker{true};
  auto* socket = new TTCPSocket(&pool);
  socket->OnConnected = [&](TBaseSocket* sender, std::uint16_t error) {
    onWorker = onWorker && pool.Worker(0)->IsWorkerThread();
    log.Add("connected " + std::to_string(error));
    sender->SendStr("ping");
  };
  socket->OnDataAvailable = [&](TBaseSocket* sender, std::uint16_t) {
    onWorker = onWorker && pool.Worker(0)->IsWorkerThread();
    char buffer[16];
    const int n = sender->Receive(buffer, sizeof buffer);
    log.Add("data " + std::string(buffer, static_cast<std::size_t>(std::max(n, 0))));
    delete sender;  // on the worker, inside its own event: freed at once
    log.Add("freed");
  };
  socket->SetAddr("127.0.0.1");
  socket->SetPort(peer.PortText());
  socket->Connect();
  ASSERT_TRUE(WaitUntil([&] { return log.Has("freed"); }));
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"connected 0", "data ping", "freed"}));
  EXPECT_TRUE(onWorker.load());
  ASSERT_TRUE(WaitUntil([&] { return pool.Worker(0)->SocketCount() == 0; }));
}

// The owner frees pooled sockets while their worker reports changes of state
// to them: the worker's call goes through the socket's own DoChangeState (a
// UDP socket's sizes its buffers there), so none of the socket's parts, the
// most derived one included, may go before the report under way has ended.
// Many rounds, the owner never waiting for the worker between the connect
// and the free (the window ThreadSanitizer watches).
TEST(SocketPool, SocketsFreedWhileTheirWorkerReportsToThemGoAfterTheReport) {
  EchoPeer peer;
  TThreadedSocketPool pool(1, "Reporting", core::TThreadPriority::tpNormal);
  std::atomic<int> reports{0};
  for (int round = 0; round < 100; ++round) {
    for (const bool udp : {false, true}) {
      std::unique_ptr<TBaseSocket> socket;
      if (udp) {
        socket = std::make_unique<TUDPSocket>(&pool);
      } else {
        socket = std::make_unique<TTCPSocket>(&pool);
      }
      socket->OnChangeState = [&](TBaseSocket*, TSocketState, TSocketState) { ++reports; };
      socket->SetAddr("127.0.0.1");
      socket->SetPort(peer.PortText());
      const int before = reports.load();
      socket->Connect();
      if (round == 0) {
        // The first round of each kind waits for a report, so the rounds
        // after it are known to free sockets that do report.
        ASSERT_TRUE(WaitUntil([&] { return reports.load() > before; }));
      }
      socket.reset();
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return pool.Worker(0)->SocketCount() == 0; }));
}

TEST(SocketPool, DestroyingAPoolWithOpenSocketsEnds) {
  EchoPeer peer(EchoMode::Silent);
  auto pool = std::make_unique<TThreadedSocketPool>(2, "Ending", core::TThreadPriority::tpNormal);
  std::atomic<int> connected{0};
  for (int i = 0; i < 4; ++i) {
    TRawSocket* socket = pool->GetSocket();
    socket->OnSessionConnected = [&](TRawSocket*, std::uint16_t) { ++connected; };
    socket->SetAddr("127.0.0.1");
    socket->SetPort(peer.PortText());
    pool->ConnectSocket(socket);
  }
  ASSERT_TRUE(WaitUntil([&] { return connected.load() == 4; }));
  const auto start = std::chrono::steady_clock::now();
  pool.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// --- TTCPSocketThread ----------------------------------------------------------

class SocketThreads : public ::testing::Test {
protected:
  testing::NetGlobalsScope Globals;

  void Hook(TTCPSocketThread& thread) {
    thread.OnConnected = [this](TTCPSocketThread*, std::uint16_t error) {
      Threads.Add(CurrentThreadName());
      Log.Add("connected " + std::to_string(error));
    };
    thread.OnDisconnected = [this](TTCPSocketThread*, std::uint16_t error) {
      Log.Add("disconnected " + std::to_string(error));
    };
    thread.OnDataAvailable = [this](TTCPSocketThread* sender, std::uint16_t) {
      Threads.Add(CurrentThreadName());
      char buffer[256];
      const int n = sender->Receive(buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard guard(ReceivedLock);
        Received.append(buffer, static_cast<std::size_t>(n));
      }
    };
  }
  std::string ReceivedText() {
    std::lock_guard guard(ReceivedLock);
    return Received;
  }

  SafeLog Log;
  SafeLog Threads;
  std::mutex ReceivedLock;
  std::string Received;
};

TEST_F(SocketThreads, ConnectSendReceiveAndPeerClose) {
  EchoPeer peer;
  TTCPSocketThread thread;
  Hook(thread);
  thread.SetAddress("127.0.0.1");
  thread.SetPort(peer.Port());
  EXPECT_EQ(thread.SendStr("early"), 0);  // no socket yet
  thread.Connect();
  ASSERT_TRUE(WaitUntil([&] { return Log.Has("connected 0"); }));
  EXPECT_TRUE(thread.IsConnected());
  EXPECT_EQ(thread.PeerAddress(), "127.0.0.1");
  EXPECT_EQ(thread.PeerPort(), peer.PortText());
  EXPECT_EQ(thread.SendStr("over the pool"), 13);
  ASSERT_TRUE(WaitUntil([&] { return ReceivedText() == "over the pool"; }));
  for (const auto& name : Threads.Get()) EXPECT_EQ(name.rfind("Socket Thread", 0), 0u) << name;

  thread.Reconnect();  // a new connection in one command
  // The socket is up on the worker before the job reports it: wait for the report.
  ASSERT_TRUE(WaitUntil([&] { return peer.Accepted() == 2 && Log.Get().size() == 3; }));
  EXPECT_TRUE(thread.IsConnected());
  const auto events = Log.Get();
  EXPECT_EQ(events, (std::vector<std::string>{"connected 0", "disconnected 0", "connected 0"}));
  thread.Disconnect();
  ASSERT_TRUE(WaitUntil([&] { return Log.Get().size() == 4; }));
  EXPECT_EQ(Log.Get().back(), "disconnected 0");
  EXPECT_FALSE(thread.IsConnected());
}

TEST_F(SocketThreads, PeerCloseAndFailedLookup) {
  EchoPeer closing(EchoMode::AnswerAndClose, "last words");
  TTCPSocketThread thread;
  Hook(thread);
  thread.SetBufferedReceive(true);
  thread.SetAddress("127.0.0.1");
  thread.SetPort(closing.Port());
  thread.Connect();
  ASSERT_TRUE(WaitUntil([&] { return Log.Has("disconnected 0"); }));
  EXPECT_EQ(ReceivedText(), "last words");
  EXPECT_FALSE(thread.IsConnected());

  TTCPSocketThread unknown;
  SafeLog unknownLog;
  ConnectToUnknownHost(unknown, unknownLog);
  ASSERT_TRUE(WaitUntil([&] { return unknownLog.Has("connected 11001"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(unknownLog.Get().size(), 1u);  // no close after a failed lookup
  EXPECT_EQ(unknown.LastErrorText(), "Host not found");
}

// With OnDataBuffered the received bytes are handed on from the pool worker's
// own thread, in place of OnDataAvailable, and a peer's last words still come
// before its close is reported.
TEST_F(SocketThreads, BufferedBytesGoStraightFromTheWorker) {
  EchoPeer closing(EchoMode::AnswerAndClose, "last words");
  TTCPSocketThread thread;
  Hook(thread);
  thread.SetBufferedReceive(true);
  SafeLog workerThreads;
  thread.OnDataBuffered = [this, &workerThreads](TTCPSocketThread* sender) {
    workerThreads.Add(CurrentThreadName());
    core::TBuffer bytes;
    if (sender->Receive(bytes) > 0) {
      std::lock_guard guard(ReceivedLock);
      Received.append(reinterpret_cast<const char*>(bytes.Data()), static_cast<std::size_t>(bytes.Size()));
    }
  };
  thread.SetAddress("127.0.0.1");
  thread.SetPort(closing.Port());
  thread.Connect();
  ASSERT_TRUE(WaitUntil([&] { return Log.Has("disconnected 0"); }));
  EXPECT_EQ(ReceivedText(), "last words");
  EXPECT_EQ(Log.Get(), (std::vector<std::string>{"connected 0", "disconnected 0"}));
  // OnConnected on the job's thread, the bytes on the worker's (which may
  // hand them on before the job has reported the connection).
  ASSERT_EQ(Threads.Get().size(), 1u);
  EXPECT_EQ(Threads.Get()[0].rfind("Socket Thread", 0), 0u) << Threads.Get()[0];
  ASSERT_FALSE(workerThreads.Get().empty());
  for (const auto& name : workerThreads.Get()) EXPECT_EQ(name.rfind("Socket Pool TCP", 0), 0u) << name;
}

// A listening socket whose connections the test accepts and closes itself.
class HeldPeer {
public:
  HeldPeer() {
    Listener = testing::ListenLoopback(ListenPort, 16);
  }
  ~HeldPeer() { ::close(Listener); }
  HeldPeer(const HeldPeer&) = delete;
  HeldPeer& operator=(const HeldPeer&) = delete;

  int Port() const { return ListenPort; }
  // The next connection (already in the backlog once the client saw it up).
  int Accept() { return ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC); }

private:
  int Listener = -1;
  std::uint16_t ListenPort = 0;
};

// A Connect that the job takes up when the connection has ended already (the
// peer closed it, or the name lookup failed) makes a new connection. The
// ended socket is still there then: its own close commands, queued behind the
// Connect, must not take it back, and its close is reported once, before the
// new connection.
TEST_F(SocketThreads, AConnectTakenUpAfterTheConnectionEndedConnectsAnew) {
  HeldPeer peer;
  TTCPSocketThread thread;
  std::atomic<int> connects{0};
  std::atomic<bool> held{false};
  std::atomic<bool> released{false};
  thread.OnConnected = [&](TTCPSocketThread*, std::uint16_t error) {
    Log.Add("connected " + std::to_string(error));
    if (++connects == 1) {
      // The job waits here (bounded, so a failing test still ends).
      held = true;
      WaitUntil([&] { return released.load(); });
    }
  };
  thread.OnDisconnected = [&](TTCPSocketThread*, std::uint16_t error) { Log.Add("disconnected " + std::to_string(error)); };
  thread.SetAddress("127.0.0.1");
  thread.SetPort(peer.Port());
  thread.Connect();
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  const int first = peer.Accept();
  ASSERT_GE(first, 0);
  // Queued while the job is held and the connection is up; by the time the
  // job takes it up the peer has closed.
  thread.Connect();
  ::close(first);
  const bool closeSeen = WaitUntil([&] { return !thread.IsConnected(); });
  released = true;
  ASSERT_TRUE(closeSeen);
  ASSERT_TRUE(WaitUntil([&] { return connects.load() == 2 && thread.IsConnected(); }));
  const int second = peer.Accept();
  EXPECT_GE(second, 0);
  EXPECT_EQ(Log.Get(), (std::vector<std::string>{"connected 0", "disconnected 0", "connected 0"}));
  if (second >= 0) ::close(second);

  // After a failed lookup (which reports no close) the socket stays until the
  // next command: a Connect to a host that resolves connects.
  TTCPSocketThread unknown;
  SafeLog unknownLog;
  ConnectToUnknownHost(unknown, unknownLog);
  ASSERT_TRUE(WaitUntil([&] { return unknownLog.Has("connected 11001"); }));
  unknown.SetAddress("127.0.0.1");
  unknown.SetPort(peer.Port());
  unknown.Connect();
  ASSERT_TRUE(WaitUntil([&] { return unknownLog.Has("connected 0"); }));
  EXPECT_TRUE(unknown.IsConnected());
  EXPECT_EQ(unknownLog.Get(), (std::vector<std::string>{"connected 11001", "connected 0"}));
}

TEST_F(SocketThreads, TlsAlwaysBuffersAndDestroyWhileConnectingEnds) {
  const auto& certificates = testing::TestCertificates::Shared();
  testing::ScriptPeer peer("tls_peer.py", {"--cert", certificates.ServerCertificateFile, "--key", certificates.ServerKeyFile});
  // The peer's certificate is verified against the test CA.
  platform::ScopedRegistryStore registry{std::make_shared<platform::MemoryRegistryStore>()};
  testing::TempFolder keys;
  std::filesystem::copy_file(certificates.CaFile, keys.Path / "SSLRootCert");
  TSSLSettings::Reset();
  TSSLSettings::SetKeysRoot(keys.Path.string());
  TTCPSocketThread thread;
  Hook(thread);
  thread.SetUseSSL(true);
  thread.SetAddress("127.0.0.1");
  thread.SetPort(peer.Port());
  thread.Connect();
  ASSERT_TRUE(WaitUntil([&] { return ReceivedText() == "SNI=-\n"; }));
  thread.SendStr("tls echo");
  ASSERT_TRUE(WaitUntil([&] { return ReceivedText() == "SNI=-\ntls echo"; }));

  // A socket thread freed while its connect is under way.
  EchoPeer silent(EchoMode::Silent);
  auto pending = std::make_unique<TTCPSocketThread>();
  pending->SetAddress("127.0.0.1");
  pending->SetPort(silent.Port());
  pending->Connect();
  const auto start = std::chrono::steady_clock::now();
  pending.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  TSSLSettings::Reset();
}

}  // namespace
}  // namespace sentrova::net
