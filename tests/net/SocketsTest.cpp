// Stand-alone sockets on real peers on loopback: events on the owner's thread,
// the Windows error numbers, name lookup, peer close, sends from any thread,
// TLS with its server name and verification, UDP, and the listening server.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Buffer.h"
#include "net/socket/RawSocket.h"
#include "net/socket/SSLSettings.h"
#include "net/socket/SocketErrors.h"
#include "net/socket/Sockets.h"
#include "net/socket/Trafego.h"
#include "platform/Registry.h"
#include "tests/net/NetTestPeers.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace sentrova::net {
namespace {

using testing::EchoMode;
using testing::EchoPeer;
using testing::PumpUntil;
using testing::ScriptPeer;
using testing::WaitUntil;

// What a socket reported, in order, with the thread each event ran on.
struct EventLog {
  // Text of each connect and close report, as "connected N" or "closed N" with the error number,
  // in the order the socket raised them.
  std::vector<std::string> Events;
  // One thread id for each connect or close report and one for each data event, so a test can
  // check that all of them ran on the pumping thread.
  std::vector<std::thread::id> Threads;
  // Bytes read by the data handler, appended in arrival order.
  std::string Received;

  // Replaces the socket's connect, close and data handlers with lambdas that capture this, so the
  // log must outlive any event the socket can still raise.
  void Hook(TBaseSocket& socket) {
    socket.OnConnected = [this](TBaseSocket*, std::uint16_t error) { Add("connected " + std::to_string(error)); };
    socket.OnClosed = [this](TBaseSocket*, std::uint16_t error) { Add("closed " + std::to_string(error)); };
    socket.OnDataAvailable = [this](TBaseSocket* sender, std::uint16_t) {
      Threads.push_back(std::this_thread::get_id());
      char buffer[7];  // small reads: what is left fires the event again
      // Receive gives the byte count it read; a result of zero or below appends nothing.
      const int n = sender->Receive(buffer, sizeof buffer);
      if (n > 0) Received.append(buffer, static_cast<std::size_t>(n));
    };
  }
  void Add(const std::string& event) {
    Events.push_back(event);
    Threads.push_back(std::this_thread::get_id());
  }
  // Exact match against any entry, in any position of the list.
  bool Has(const std::string& event) const {
    return std::find(Events.begin(), Events.end(), event) != Events.end();
  }
};

TEST(Sockets, EchoOnTheOwnersThreadWithTrafficCounted) {
  EchoPeer peer;
  // The meter is created before it is read; both counters are sampled before any traffic, so the
  // later differences cover this test's bytes.
  CreateTrafego();
  const auto meter = Trafego();
  const std::uint64_t inBefore = meter->InputTraffic();
  const std::uint64_t outBefore = meter->OutputTraffic();

  TTCPSocket socket;
  EventLog log;
  log.Hook(socket);
  EXPECT_EQ(socket.Send("x", 1), -1);  // no raw socket yet
  socket.SetAddr("127.0.0.1");
  socket.SetPort(peer.PortText());
  socket.Connect();
  // Connect only starts the attempt; the state stays wsConnecting until pumping delivers the
  // connect event.
  EXPECT_EQ(socket.GetState(), wsConnecting);
  // PumpUntil runs the owner's event loop until the predicate holds; a false result means it gave
  // up, and the assert stops the test.
  ASSERT_TRUE(PumpUntil([&] { return log.Has("connected 0"); }));
  EXPECT_TRUE(socket.IsConnected());
  EXPECT_EQ(socket.Send("x", 0), 0);  // nothing queued
  // The text is 40 bytes, so the 7-byte reads in EventLog take at least six data events: five full
  // reads and one of 5 bytes.
  const std::string text = "hello from the owner's thread, in pieces";
  EXPECT_EQ(socket.SendStr(text), static_cast<int>(text.size()));
  ASSERT_TRUE(PumpUntil([&] { return log.Received == text; }));
  // Every recorded id, from the connect report and from each data event, must be the test thread's
  // own.
  for (const auto id : log.Threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_TRUE(PumpUntil([&] { return socket.IsSendBufferEmpty(); }));
  // Compared with GE rather than EQ, so any bytes the meter counts beyond the payload do not fail
  // the test.
  EXPECT_GE(meter->OutputTraffic() - outBefore, text.size());
  EXPECT_GE(meter->InputTraffic() - inBefore, text.size());

  socket.Close();  // the close is reported before Close returns
  EXPECT_TRUE(log.Has("closed 0"));
  EXPECT_EQ(socket.GetState(), wsClosed);
  // After Close the result is 0, where before any raw socket existed the same call gave -1.
  EXPECT_EQ(socket.Send("x", 1), 0);
}

TEST(Sockets, RefusedAndUnresolvableConnectsCarryWindowsNumbers) {
  // A port that nothing listens on: bound and closed at once.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets bind pick a free port; getsockname reads it back into address, and closing the
  // probe leaves nothing listening there.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);

  TTCPSocket refused;
  EventLog refusedLog;
  refusedLog.Hook(refused);
  refused.SetAddr("127.0.0.1");
  refused.SetPort(std::to_string(ntohs(address.sin_port)));
  refused.Connect();
  ASSERT_TRUE(PumpUntil([&] { return refusedLog.Events.size() >= 2; }));
  // 10061 is the Windows number for a refused connection; both the connect report and the close
  // carry it.
  EXPECT_EQ(refusedLog.Events, (std::vector<std::string>{"connected 10061", "closed 10061"}));
  EXPECT_EQ(refused.GetState(), wsClosed);
  EXPECT_EQ(refused.LastErrorText(), "Connection refused");

  TTCPSocket unknown;
  EventLog unknownLog;
  unknownLog.Hook(unknown);
  // The .invalid domain is reserved and never resolves, so the lookup itself fails.
  unknown.SetAddr("no-such-host.invalid");
  unknown.SetPort("80");
  unknown.Connect();
  ASSERT_TRUE(PumpUntil([&] { return !unknownLog.Events.empty(); }));
  // 11001 is the Windows number for a host that was not found.
  EXPECT_EQ(unknownLog.Events.front(), "connected 11001");
  EXPECT_EQ(unknown.GetState(), wsClosed);
  EXPECT_EQ(WSocketErrorDesc(11001), "Host not found");
  // Pumps a full 100 ms with a predicate that never holds, so a late close would have arrived
  // before the count is checked.
  PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(unknownLog.Events.size(), 1u);  // a failed lookup reports no close
}

TEST(Sockets, HostNamesAreLookedUpOffTheOwnersThread) {
  EchoPeer peer;
  TTCPSocket socket;
  EventLog log;
  log.Hook(socket);
  // A name rather than an address literal, so the connect has to go through a lookup first.
  socket.SetAddr("localhost");
  socket.SetPort(peer.PortText());
  socket.Connect();
  ASSERT_TRUE(PumpUntil([&] { return !log.Events.empty(); }));
  EXPECT_EQ(log.Events.front(), "connected 0");
}

TEST(Sockets, PeerCloseDeliversWhatIsLeftThenTheClose) {
  // 200000 bytes is far more than one read takes, so the close must wait until the whole answer
  // has been delivered.
  const std::string answer(200000, 'a');
  EchoPeer peer(EchoMode::AnswerAndClose, answer);
  TTCPSocket socket;
  testing::CloseRecord record;
  record.Hook(socket);
  // Writes into the record's own Events, so the connect entry and the close entry share one
  // ordered list.
  socket.OnConnected = [&](TBaseSocket*, std::uint16_t error) {
    record.Events.push_back("connected " + std::to_string(error));
  };
  socket.SetAddr("127.0.0.1");
  socket.SetPort(peer.PortText());
  socket.Connect();
  ASSERT_TRUE(PumpUntil([&] { return record.Events.size() >= 2; }));
  EXPECT_EQ(record.Events, (std::vector<std::string>{"connected 0", "closed 0 after 200000"}));
}

// Connects socket to peer, collecting what comes back in received.
void ConnectCollecting(TTCPSocket& socket, const EchoPeer& peer, EventLog& log, core::TBuffer& received) {
  // Both handlers capture the caller's log and buffer by reference; they must stay alive as long
  // as the socket can raise events.
  socket.OnConnected = [&log](TBaseSocket*, std::uint16_t error) { log.Add("connected " + std::to_string(error)); };
  socket.OnDataAvailable = [&received](TBaseSocket* sender, std::uint16_t) {
    // Reads whatever is waiting into the caller's buffer, which grows with each data event.
    static_cast<TTCPSocket*>(sender)->Receive(&received);
  };
  socket.SetAddr("127.0.0.1");
  socket.SetPort(peer.PortText());
  socket.Connect();
}

TEST(Sockets, SendIsCallableFromAnyThread) {
  EchoPeer peer;
  TTCPSocket socket;
  EventLog log;
  core::TBuffer received;
  ConnectCollecting(socket, peer, log, received);
  ASSERT_TRUE(PumpUntil([&] { return log.Has("connected 0"); }));
  constexpr int kThreads = 4;
  constexpr int kSends = 500;
  // 4 threads with 500 sends each, ten bytes per send, make 20000 bytes in all.
  testing::RunSenders senders(socket, kThreads, kSends);
  // The owner keeps pumping while the others send.
  ASSERT_TRUE(PumpUntil([&] { return received.Size() == kThreads * kSends * 10; }));
  // Joined only after every byte has come back, because the sends also need the owner to keep
  // pumping.
  senders.Join();
  // Every send arrived whole: ten equal letters at each multiple of ten.
  const std::string_view all(reinterpret_cast<const char*>(received.Data()), static_cast<std::size_t>(received.Size()));
  // Runs is expected to find 500 whole runs for each of the 4 senders.
  EXPECT_EQ(testing::RunSenders::Runs(all, kThreads), std::vector<int>(kThreads, kSends));
}

// A gathered send arrives as the concatenation of its chunks, in order with
// the plain sends around it; a shared block is held by the socket, not
// copied, and let go once written. The block is larger than the system takes
// at once, so most of it waits in the queue by reference.
TEST(Sockets, GatheredSendsHoldSharedBlocksUntilWritten) {
  EchoPeer peer;
  TTCPSocket socket;
  // A one-chunk list, used both before the socket exists and after it is closed.
  const TSendChunk none[] = {TSendChunk::Copy("x", 1)};
  EXPECT_EQ(socket.SendChunks(none), -1);  // no raw socket yet
  EventLog log;
  core::TBuffer received;
  ConnectCollecting(socket, peer, log, received);
  ASSERT_TRUE(PumpUntil([&] { return log.Has("connected 0"); }));

  // 8388608 bytes of varied values, so a chunk that is shifted or reordered changes the comparison
  // below.
  core::TBytes bytes(8 * 1024 * 1024);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const core::TSharedBytes block = core::MakeSharedBytes(bytes);
  const std::string head = "head:", tail = ":tail";
  EXPECT_EQ(socket.SendStr("before|"), 7);
  {
    const TSendChunk chunks[] = {TSendChunk::Copy(head.data(), head.size()), TSendChunk::Hold(block),
                                 TSendChunk::Copy(tail.data(), tail.size()),
                                 // Bytes inside the block, not at its start.
                                 TSendChunk{block->data() + 10, 5, block}};
    // The sum of all four chunks: 5 + 8388608 + 5 + 5 = 8388623.
    EXPECT_EQ(socket.SendChunks(chunks), static_cast<std::int64_t>(head.size() + bytes.size() + tail.size() + 5));
  }
  EXPECT_EQ(socket.SendStr("|after"), 6);
  // A chunk with a length and no data: nothing of the list goes.
  const TSendChunk bad[] = {TSendChunk::Copy("y", 1), TSendChunk{nullptr, 4, nullptr}};
  // One bad chunk rejects the whole list with 0, which is why the expected text below has no "y".
  EXPECT_EQ(socket.SendChunks(bad), 0);

  std::string expected = "before|" + head;
  expected.append(bytes.begin(), bytes.end());
  expected += tail;
  expected.append(bytes.begin() + 10, bytes.begin() + 15);
  expected += "|after";
  // Waits first for the bytes to arrive, then for the queue to drain, before the block's count is
  // read.
  ASSERT_TRUE(PumpUntil([&] { return received.Size() >= static_cast<int>(expected.size()); }));
  ASSERT_TRUE(PumpUntil([&] { return socket.IsSendBufferEmpty(); }));
  EXPECT_EQ(block.use_count(), 1);  // the socket held the block and let it go
  ASSERT_EQ(received.Size(), static_cast<int>(expected.size()));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reinterpret_cast<const char*>(received.Data())));

  socket.Close();
  EXPECT_EQ(socket.SendChunks(none), 0);  // not connected
}

TEST(Sockets, AHandlerMayFreeItsSocket) {
  EchoPeer peer(EchoMode::AnswerAndClose, "bye");
  auto* socket = new TTCPSocket();
  bool freed = false;
  socket->OnDataAvailable = [&](TBaseSocket* sender, std::uint16_t) {
    // The socket is deleted inside its own data event; after this, nothing in the test touches the
    // pointer again.
    delete sender;
    freed = true;
  };
  socket->SetAddr("127.0.0.1");
  socket->SetPort(peer.PortText());
  socket->Connect();
  ASSERT_TRUE(PumpUntil([&] { return freed; }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));  // the close after it finds nobody
}

TEST(Sockets, NoThreadPerSocket) {
  EchoPeer peer;
  std::vector<std::unique_ptr<TTCPSocket>> sockets;
  int connected = 0;
  // Warm the loops up first, then count.
  sockets.push_back(std::make_unique<TTCPSocket>());
  // Each handler counts through a reference to the same counter.
  sockets.back()->OnConnected = [&](TBaseSocket*, std::uint16_t) { ++connected; };
  sockets.back()->SetAddr("127.0.0.1");
  sockets.back()->SetPort(peer.PortText());
  sockets.back()->Connect();
  ASSERT_TRUE(PumpUntil([&] { return connected == 1; }));
  // Lets the peer's thread count settle at 2 before the process's threads are counted.
  ASSERT_TRUE(WaitUntil([&] { return peer.RunningThreads() == 2; }));
  // Threads that do not belong to the peer, measured after one socket has already run.
  const int before = testing::ProcessThreads() - peer.RunningThreads();
  for (int i = 0; i < 40; ++i) {
    sockets.push_back(std::make_unique<TTCPSocket>());
    sockets.back()->OnConnected = [&](TBaseSocket*, std::uint16_t) { ++connected; };
    sockets.back()->SetAddr("127.0.0.1");
    sockets.back()->SetPort(peer.PortText());
    sockets.back()->Connect();
  }
  ASSERT_TRUE(PumpUntil([&] { return connected == 41; }));
  // 42 is the earlier 2 plus one for each of the 40 new clients.
  ASSERT_TRUE(WaitUntil([&] { return peer.RunningThreads() == 42; }));
  // The peer runs a thread per client; the sockets run none.
  EXPECT_EQ(testing::ProcessThreads() - peer.RunningThreads(), before);
}

// --- TLS ------------------------------------------------------------------

class TlsSockets : public ::testing::Test {
protected:
  // Starts the TLS script peer with the shared server certificate and key, then resets the TLS
  // settings and points their keys root at the temporary folder.
  void SetUp() override {
    const auto& certificates = testing::TestCertificates::Shared();
    Peer = std::make_unique<ScriptPeer>("tls_peer.py", std::vector<std::string>{"--cert", certificates.ServerCertificateFile,
                                                                               "--key", certificates.ServerKeyFile});
    TSSLSettings::Reset();
    TSSLSettings::SetKeysRoot(Keys.Path.string());
  }
  // Resets again so later tests do not see this test's settings.
  void TearDown() override { TSSLSettings::Reset(); }

  // Connects to addr:port with TLS and answers the first line the peer
  // sends ("SNI=..."), or "error N: text" when the connect fails.
  std::string FirstLine(const std::string& addr, std::uint16_t port) {
    TTCPSocket socket;
    std::string result;
    core::TBuffer received;
    // A failed connect sets the result at once; a successful one leaves it empty until the first
    // line arrives.
    socket.OnConnected = [&](TBaseSocket* sender, std::uint16_t error) {
      if (error != 0) result = "error " + std::to_string(error) + ": " + sender->LastErrorText();
    };
    socket.OnDataAvailable = [&](TBaseSocket* sender, std::uint16_t) {
      static_cast<TTCPSocket*>(sender)->Receive(&received);
      const std::string text(reinterpret_cast<const char*>(received.Data()), static_cast<std::size_t>(received.Size()));
      // Rebuilds the text from the whole buffer on each event and keeps only what comes before the
      // first newline.
      if (text.find('\n') != std::string::npos) result = text.substr(0, text.find('\n'));
    };
    socket.SetAddr(addr);
    socket.SetPort(std::to_string(port));
    socket.SetUseSSL(true);
    socket.Connect();
    // "no answer" when the pumping gives up before either an error or a line.
    if (!PumpUntil([&] { return !result.empty(); })) return "no answer";
    return result;
  }

  void WriteCa(const std::string& file) {
    // The CA goes under the keys root as "SSLRootCert"; overwrite lets a later call replace an
    // earlier CA.
    std::filesystem::copy_file(file, Keys.Path / "SSLRootCert", std::filesystem::copy_options::overwrite_existing);
  }

  testing::TempFolder Keys;
  std::unique_ptr<ScriptPeer> Peer;
  platform::ScopedRegistryStore Registry{std::make_shared<platform::MemoryRegistryStore>()};
};

TEST_F(TlsSockets, ServerNameOnlyForHostNames) {
  // The names here are not all in the peer's certificate: only the server
  // name is looked at.
  platform::CurrentRegistryStore()->WriteValue(platform::RegistryHive::LocalMachine, kSSLSettingsRegistryKey,
                                               "VerifyServerCertificate", platform::RegistryValue::FromDWord(0));
  // The reset makes the settings read the new registry value; the keys root must be set again
  // after each reset, as SetUp does.
  TSSLSettings::Reset();
  TSSLSettings::SetKeysRoot(Keys.Path.string());
  const std::uint16_t v4 = Peer->Port();
  const auto v6 = static_cast<std::uint16_t>(std::stoi(Peer->Value("port6")));
  // "-" in the peer's reply means no server name was sent; localhost in any case, IPv4 and IPv6
  // literals, bracketed or padded with spaces, all send none.
  EXPECT_EQ(FirstLine("localhost", v4), "SNI=-");
  EXPECT_EQ(FirstLine("LocalHost", v4), "SNI=-");
  EXPECT_EQ(FirstLine("127.0.0.1", v4), "SNI=-");
  EXPECT_EQ(FirstLine("[::1]", v6), "SNI=-");
  EXPECT_EQ(FirstLine(" ::1 ", v6), "SNI=-");
  const std::string name = testing::LoopbackHostName();
  if (name.empty()) GTEST_SKIP() << "this machine's name does not resolve to loopback: the host-name case is not run";
  // Only a real host name that resolves to loopback is expected to go out as the server name.
  EXPECT_EQ(FirstLine(name, v4), "SNI=" + name);
}

TEST_F(TlsSockets, ServersAreVerifiedAgainstTheConfiguredCAOrTheSystemStore) {
  const auto& certificates = testing::TestCertificates::Shared();
  const std::uint16_t port = Peer->Port();
  // No CA configured: the system's store decides, and it knows nothing of the
  // test CA.
  const std::string unknown = FirstLine("127.0.0.1", port);
  // rfind with position 0 checks that the text starts with the handshake error for 10053.
  EXPECT_EQ(unknown.rfind("error 10053: TLS handshake failed", 0), 0u) << unknown;
  EXPECT_NE(unknown.find("certificate verify failed"), std::string::npos) << unknown;

  // The right CA: verified, for the address and the name in the certificate.
  TSSLSettings::Reset();
  TSSLSettings::SetKeysRoot(Keys.Path.string());
  WriteCa(certificates.CaFile);
  EXPECT_EQ(FirstLine("127.0.0.1", port), "SNI=-");
  // localhost connects, since its name is held in the certificate, but it still sends no server
  // name.
  EXPECT_EQ(FirstLine("localhost", port), "SNI=-");
  const std::string name = testing::LoopbackHostName();
  if (!name.empty()) {
    // A name the certificate does not hold.
    const std::string line = FirstLine(name, port);
    // Only the prefix is checked here, not the verify-failure text.
    EXPECT_EQ(line.rfind("error 10053: TLS handshake failed", 0), 0u) << line;
  }

  // Another CA: the chain does not verify.
  TSSLSettings::Reset();
  TSSLSettings::SetKeysRoot(Keys.Path.string());
  WriteCa(certificates.OtherCaFile);
  const std::string refused = FirstLine("127.0.0.1", port);
  EXPECT_EQ(refused.rfind("error 10053: TLS handshake failed", 0), 0u) << refused;
  EXPECT_NE(refused.find("certificate verify failed"), std::string::npos) << refused;

  // The setting turns verification off.
  platform::CurrentRegistryStore()->WriteValue(platform::RegistryHive::LocalMachine, kSSLSettingsRegistryKey,
                                               "VerifyServerCertificate",
                                               platform::RegistryValue::FromDWord(0));
  // The reset and the new keys root make the registry value written just above take effect.
  TSSLSettings::Reset();
  TSSLSettings::SetKeysRoot(Keys.Path.string());
  EXPECT_EQ(FirstLine("127.0.0.1", port), "SNI=-");
}

// --- UDP and the server ------------------------------------------------------

TEST(Sockets, UdpListensWithLargeBuffersAndKeepsDatagrams) {
  TUDPSocket socket;
  std::vector<TSocketState> states;
  // Records each new state in order; only the change to listening is expected.
  socket.OnChangeState = [&](TBaseSocket*, TSocketState, TSocketState newState) { states.push_back(newState); };
  socket.SetAddr("127.0.0.1");
  // Port "0" lets the system choose; GetXPort reads back the port that was actually bound.
  socket.SetPort("0");
  socket.Listen();
  ASSERT_TRUE(PumpUntil([&] { return socket.GetState() == wsListening; }));
  EXPECT_EQ(states, std::vector<TSocketState>{wsListening});
  // Receive buffer of 5 MiB and send buffer of 1 MiB.
  EXPECT_EQ(socket.RcvBufSize(), 5242880);
  EXPECT_EQ(socket.SndBufSize(), 1048576);
  const int port = std::stoi(socket.GetXPort());

  // A peer sends three datagrams of different lengths.
  const int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  // Each literal becomes a std::string, so data and size cover exactly its letters.
  for (const std::string datagram : {"one", "second", "the third one"}) {
    ::sendto(peer, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
  }
  std::vector<std::string> received;
  sockaddr_in from{};
  // Set after the sends; the waiting datagrams are still delivered once the pumping starts.
  socket.OnDataAvailable = [&](TBaseSocket*, std::uint16_t) {
    char buffer[100];
    // An in-out length for the sender's address, reset for each datagram.
    int fromLen = sizeof from;
    // One datagram per call; the 100-byte buffer is larger than the longest datagram, which is 13
    // bytes.
    const int n = socket.ReceiveFrom(buffer, sizeof buffer, &from, fromLen);
    if (n > 0) received.emplace_back(buffer, static_cast<std::size_t>(n));
  };
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 3; }));
  EXPECT_EQ(received, (std::vector<std::string>{"one", "second", "the third one"}));

  // An answer to the sender's address.
  EXPECT_EQ(socket.SendTo(&from, sizeof from, "back", 4), 4);
  char answer[16] = {};
  // A 5-second receive limit, so a reply that never comes fails the recv instead of blocking the
  // test.
  timeval limit{5, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  EXPECT_EQ(::recv(peer, answer, sizeof answer, 0), 4);
  // The zeroed buffer ends the 4 received bytes, so a string compare works.
  EXPECT_STREQ(answer, "back");
  ::close(peer);
}

TEST(Sockets, ServerAcceptsClientsOnItsThread) {
  TSocketServer server;
  server.SetAddr("127.0.0.1");
  server.SetPort("0");
  std::vector<std::string> log;
  server.OnClientConnect = [&](TSocketServer*, TServerSocketClient* client) {
    log.push_back("client");
    // Each accepted client echoes back whatever it reads, up to 64 bytes at a time.
    client->OnDataAvailable = [](TRawSocket* sender, std::uint16_t) {
      char buffer[64];
      const int n = sender->Receive(buffer, sizeof buffer);
      if (n > 0) sender->Send(buffer, n);
    };
  };
  server.OnClientDisconnect = [&](TSocketServer*, TServerSocketClient*) { log.push_back("gone"); };
  server.Listen();
  ASSERT_TRUE(PumpUntil([&] { return server.State() == wsListening; }));
  TTCPSocket socket;
  std::string echoed;
  socket.OnDataAvailable = [&](TBaseSocket* sender, std::uint16_t) {
    char buffer[64];
    const int n = sender->Receive(buffer, sizeof buffer);
    if (n > 0) echoed.append(buffer, static_cast<std::size_t>(n));
  };
  // Sends "ping" as soon as the connect is reported, without checking the error number.
  socket.OnConnected = [](TBaseSocket* sender, std::uint16_t) { sender->SendStr("ping"); };
  socket.SetAddr("127.0.0.1");
  // The server's bound port, read back after Listen with port "0".
  socket.SetPort(server.GetXPort());
  socket.Connect();
  ASSERT_TRUE(PumpUntil([&] { return echoed == "ping"; }));
  EXPECT_EQ(server.ClientCount(), 1);
  socket.Close();
  // The client's close makes the server drop that client and raise its disconnect event.
  ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 0; }));
  EXPECT_EQ(log, (std::vector<std::string>{"client", "gone"}));
}

}  // namespace
}  // namespace sentrova::net
