// The HTTP client against real peers on loopback: nginx (keep-alive and close,
// chunked and gzip answers, redirects, Basic authentication, a large file,
// TLS) and a Python peer for what nginx cannot do (the exact request bytes,
// Digest challenges, broken answers, a silent peer, a multipart stream).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/http/HTTPProtocol.h"
#include "net/http/HTTPResponseReader.h"
#include "net/socket/SSLSettings.h"
#include "platform/Registry.h"
#include "platform/TickCount.h"
#include "tests/net/NetTestPeers.h"
#include "tests/net/NginxPeer.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/peers/RawHttpPeer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadCpuTime.h"
#include "tests/support/Waiting.h"

namespace sentrova::net {
namespace {

using testing::PumpUntil;

struct Delivery {
  int Kind = 0;
  int Status = 0;
  std::string Reason;
  std::string Body;
  std::string ContentType;
  bool IsUTF8 = false;
};

// One client and what it reported. hsNormal: its events run on the test's
// thread, which pumps its queue while it waits; hsThreaded: on the "Socket
// Thread" scheduler, so what they record is locked.
class Client {
public:
  explicit Client(THTTPSocketType type = hsNormal) : Protocol(std::make_unique<THTTPProtocol>(type)) {
    Protocol->OnResponse = [this, type](THTTPProtocol*, const THTTPMessage& message, const THTTPResponseData& data, int kind) {
      if (type == hsNormal) {
        EXPECT_EQ(std::this_thread::get_id(), Owner);
      } else {
        EXPECT_NE(std::this_thread::get_id(), Owner);
      }
      Delivery delivery;
      delivery.Kind = kind;
      delivery.Status = message.StatusCode();
      delivery.Reason = message.ReasonPhrase();
      delivery.Body.assign(reinterpret_cast<const char*>(data.Data), data.Size);
      delivery.ContentType = message.GetHeaderValue(efContentType);
      delivery.IsUTF8 = data.IsUTF8;
      {
        std::lock_guard guard(Lock);
        Deliveries.push_back(delivery);
      }
      if (AfterResponse) AfterResponse();
    };
    Protocol->OnConnected = [this](THTTPProtocol*, std::uint16_t) { ++Connects; };
    Protocol->OnDisconnected = [this](THTTPProtocol*, std::uint16_t) { ++Disconnects; };
  }

  // Waits for n deliveries; the n-th.
  Delivery Await(std::size_t n = 1) {
    EXPECT_TRUE(PumpUntil([&] { return Count() >= n; })) << "deliveries: " << Count();
    return Count() >= n ? At(n - 1) : Delivery();
  }
  // Keeps pumping for a while (to see that nothing more comes).
  void Idle(int ms) {
    PumpUntil([] { return false; }, std::chrono::milliseconds(ms));
  }
  std::size_t Count() const {
    std::lock_guard guard(Lock);
    return Deliveries.size();
  }
  Delivery At(std::size_t i) const {
    std::lock_guard guard(Lock);
    return i < Deliveries.size() ? Deliveries[i] : Delivery();
  }
  Delivery Last() const {
    std::lock_guard guard(Lock);
    return Deliveries.empty() ? Delivery() : Deliveries.back();
  }

  std::thread::id Owner = std::this_thread::get_id();
  std::unique_ptr<THTTPProtocol> Protocol;
  std::function<void()> AfterResponse;
  std::atomic<int> Connects{0};
  std::atomic<int> Disconnects{0};

private:
  mutable std::mutex Lock;
  std::vector<Delivery> Deliveries;
};

std::string ReadFile(const std::filesystem::path& path) { return testing::ReadWholeFile(path); }

class NginxClient : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const auto& certificates = testing::TestCertificates::Shared();
    Nginx = new testing::NginxPeer(certificates.ServerCertificateFile, certificates.ServerKeyFile);
  }
  static void TearDownTestSuite() {
    delete Nginx;
    Nginx = nullptr;
  }
  testing::NetGlobalsScope Globals;
  static testing::NginxPeer* Nginx;
};
testing::NginxPeer* NginxClient::Nginx = nullptr;

TEST_F(NginxClient, KeepAliveReusesOneConnectionAndCloseModeOpensOneEach) {
  for (const THTTPSocketType type : {hsNormal, hsThreaded}) {
    SCOPED_TRACE(type == hsNormal ? "normal" : "threaded");
    Client keepAlive(type);
    keepAlive.Protocol->SetConnectionMode(1);
    keepAlive.AfterResponse = [&] {
      if (keepAlive.Count() == 1) keepAlive.Protocol->Get(Nginx->Url("/1k.bin"));
    };
    keepAlive.Protocol->Get(Nginx->Url("/small.txt"));
    const Delivery& first = keepAlive.Await(1);
    EXPECT_EQ(first.Kind, 1);
    EXPECT_EQ(first.Status, 200);
    EXPECT_EQ(first.Body, "hello, nginx");
    EXPECT_EQ(first.ContentType, "text/plain");
    const Delivery& second = keepAlive.Await(2);
    EXPECT_EQ(second.Body, std::string(1024, 'k'));
    EXPECT_EQ(keepAlive.Connects, 1);
    // The reader marks the response complete once OnResponse has returned:
    // threaded, on the client's strand while this thread already reads.
    EXPECT_TRUE(testing::WaitUntil([&] { return keepAlive.Protocol->State() == hsComplete; }))
        << "state " << keepAlive.Protocol->State();

    Client close(type);
    close.AfterResponse = [&] {
      if (close.Count() == 1) close.Protocol->Get(Nginx->Url("/small.txt"));
    };
    close.Protocol->Get(Nginx->Url("/1k.bin"));
    EXPECT_EQ(close.Await(2).Body, "hello, nginx");
    EXPECT_EQ(close.Connects, 2);
  }
}

TEST_F(NginxClient, ChunkedGzipAnswersAreJoinedAndGunzipped) {
  const std::string text = ReadFile(Nginx->Root() / "text.txt");
  Client keepAlive;
  keepAlive.Protocol->SetConnectionMode(1);
  keepAlive.Protocol->Get(Nginx->Url("/text.txt"), {"Accept-Encoding: gzip"});
  const Delivery& portion = keepAlive.Await();
  EXPECT_EQ(portion.Kind, 2);  // the de-chunked body, in Keep-Alive mode
  EXPECT_EQ(portion.Body, text);
  // nginx closes the idle connection after 1 s: the finished response owes
  // nothing, so no second delivery comes.
  ASSERT_TRUE(PumpUntil([&] { return keepAlive.Disconnects == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(keepAlive.Count(), 1u);

  Client close;
  close.Protocol->Get(Nginx->Url("/text.txt"), {"Accept-Encoding: gzip"});
  const Delivery& whole = close.Await();
  EXPECT_EQ(whole.Kind, 1);  // delivered when the connection closes
  EXPECT_EQ(whole.Body, text);
}

TEST_F(NginxClient, ALargeFileAndTheBodyBound) {
  Client client;
  client.Protocol->Get(Nginx->Url("/large.bin"));
  const Delivery& large = client.Await();
  ASSERT_EQ(large.Body.size(), 20u * 1024 * 1024);
  EXPECT_EQ(large.Body, ReadFile(Nginx->Root() / "large.bin"));

  Client bounded;
  bounded.Protocol->SetMaxBodySize(1024 * 1024);
  bounded.Protocol->Get(Nginx->Url("/large.bin"));
  const Delivery& refused = bounded.Await();
  EXPECT_EQ(refused.Kind, 0);
  EXPECT_EQ(refused.Status, 498);
  EXPECT_EQ(refused.Reason, "Erro: Buffer cheio");
}

TEST_F(NginxClient, AtMostThreeRedirectsAreFollowed) {
  Client three;
  three.Protocol->Get(Nginx->Url("/hop2"));
  EXPECT_EQ(three.Await().Body, "hello, nginx");
  EXPECT_EQ(three.Protocol->RedirectCount(), 3);

  Client four;
  four.Protocol->Get(Nginx->Url("/hop1"));
  const Delivery& header = four.Await();
  EXPECT_EQ(header.Kind, 0);  // the fourth redirect, as a header alone
  EXPECT_EQ(header.Status, 302);
  EXPECT_EQ(four.Protocol->RedirectCount(), 3);
  EXPECT_EQ(four.Protocol->State(), hsIdle);  // failed, then closed

  Client absolute;
  absolute.Protocol->Get(Nginx->Url("/absolute"));
  EXPECT_EQ(absolute.Await().Body, "hello, nginx");
}

TEST_F(NginxClient, BasicAuthenticationAgainstAnHtpasswdFile) {
  Client client;
  client.Protocol->SetUsername("ana");
  client.Protocol->SetPassword("s3cret");
  client.Protocol->Get(Nginx->Url("/private/secret.txt"));
  const Delivery& secret = client.Await();
  EXPECT_EQ(secret.Status, 200);
  EXPECT_EQ(secret.Body, "the secret");
  EXPECT_EQ(client.Protocol->AuthRetryCount(), 1);
  EXPECT_EQ(client.Protocol->AuthType(), atBasic);

  Client wrong;
  wrong.Protocol->SetUsername("ana");
  wrong.Protocol->SetPassword("wrong");
  wrong.Protocol->Get(Nginx->Url("/private/secret.txt"));
  const Delivery& refused = wrong.Await();
  EXPECT_EQ(refused.Kind, 0);
  EXPECT_EQ(refused.Status, 401);
  EXPECT_EQ(wrong.Protocol->AuthRetryCount(), 2);
}

// TLS with the test CA configured, and without one: verified against the
// system's store then, which refuses nginx's certificate; with verification
// turned off, every host whose certificate goes unverified is reported once.
TEST_F(NginxClient, TlsIsVerifiedUnlessTurnedOffAndThenReported) {
  const auto& certificates = testing::TestCertificates::Shared();
  platform::ScopedRegistryStore registry{std::make_shared<platform::MemoryRegistryStore>()};
  testing::TempFolder keys;
  std::vector<std::string> notices;
  TSSLSettings::SetNoticeSink([&](const std::string& line) { notices.push_back(line); });
  const auto configure = [&](bool withCa, bool verify) {
    std::filesystem::remove(keys.Path / "SSLRootCert");
    if (withCa) std::filesystem::copy_file(certificates.CaFile, keys.Path / "SSLRootCert");
    platform::CurrentRegistryStore()->WriteValue(platform::RegistryHive::LocalMachine, kSSLSettingsRegistryKey,
                                                 "VerifyServerCertificate",
                                                 platform::RegistryValue::FromDWord(verify ? 1 : 0));
    TSSLSettings::Reset();
    TSSLSettings::SetKeysRoot(keys.Path.string());
  };
  for (const THTTPSocketType type : {hsNormal, hsThreaded}) {
    SCOPED_TRACE(type == hsNormal ? "normal" : "threaded");
    configure(true, true);
    Client verified(type);
    verified.Protocol->Get(Nginx->TlsUrl("/small.txt"));
    EXPECT_EQ(verified.Await().Body, "hello, nginx");
    EXPECT_TRUE(verified.Protocol->UseSSL());

    configure(false, true);
    Client refused(type);
    refused.Protocol->Get(Nginx->TlsUrl("/small.txt"));
    const Delivery& failure = refused.Await();
    EXPECT_EQ(failure.Status, 499);
    EXPECT_NE(failure.Reason.find("certificate verify failed"), std::string::npos) << failure.Reason;
    EXPECT_TRUE(notices.empty());

    configure(false, false);
    Client unverified(type);
    unverified.Protocol->Get(Nginx->TlsUrl("/small.txt"));
    EXPECT_EQ(unverified.Await(1).Body, "hello, nginx");
    unverified.Protocol->Get(Nginx->TlsUrl("/1k.bin"));
    EXPECT_EQ(unverified.Await(2).Body, std::string(1024, 'k'));
    ASSERT_EQ(notices.size(), 1u);  // once for the host
    EXPECT_EQ(notices[0], TSSLSettings::UnverifiedServerNotice("127.0.0.1"));
    EXPECT_NE(notices[0].find("VerifyServerCertificate is 0 under HKLM or HKCU\\Software\\Sentrova\\Global\\SSL"),
              std::string::npos)
        << notices[0];
    notices.clear();
  }
  TSSLSettings::SetNoticeSink(nullptr);
  TSSLSettings::Reset();
}

// --- The Python peer --------------------------------------------------------------

class PeerClient : public ::testing::Test {
protected:
  PeerClient()
      : Peer("http_peer.py",
             {"--answers", testing::NetPeersDir() + "/answers", "--log", (Logs.Path / "requests.log").string()}) {}

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Peer.Port()) + path; }
  // The request heads the peer received, in order.
  std::vector<std::string> Requests() const {
    const std::string log = testing::ReadWholeFile(Logs.Path / "requests.log");
    std::vector<std::string> heads;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find("\r\n-----\r\n", start)) != std::string::npos; start = end + 9) {
      heads.push_back(log.substr(start, end - start));
    }
    return heads;
  }

  testing::NetGlobalsScope Globals;
  testing::TempFolder Logs;
  testing::ScriptPeer Peer;
};

TEST_F(PeerClient, RequestLinesByteForByte) {
  Client client;
  client.Protocol->SetHost("127.0.0.1");
  client.Protocol->Get(Url("/echo?a=b c&d=\xC3\xA9"), {"X-Extra: 1", "X-Other: two"});
  EXPECT_EQ(client.Await(1).Body,
            "GET /echo?a=b%20c&d=%C3%A9 HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Sentrova\r\nHost: 127.0.0.1\r\n"
            "X-Extra: 1\r\nX-Other: two\r\nConnection: Close\r\nCache-Control: no-cache\r\n\r\n");

  client.Protocol->SetConnectionMode(1);
  client.Protocol->Post(Url("/echo"), {'{', '}'}, {"Content-Type: application/json"});
  EXPECT_EQ(client.Await(2).Body,
            "POST /echo HTTP/1.1\r\nUser-Agent: Sentrova\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
            "Content-Type: application/json\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n\r\n{}");

  client.Protocol->SetConnectionMode(7);
  client.Protocol->Put(Url("/echo"), {'x'});
  EXPECT_EQ(client.Await(3).Body,
            "PUT /echo HTTP/1.1\r\nUser-Agent: Sentrova\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n"
            "Connection: \r\nCache-Control: no-cache\r\n\r\nx");

  client.Protocol->SetConnectionMode(0);
  client.Protocol->Unsubscribe(Url("/echo"));
  EXPECT_EQ(client.Await(4).Body,
            "UNSUBSCRIBE /echo HTTP/1.1\r\nUser-Agent: Sentrova\r\nHost: 127.0.0.1\r\nConnection: Close\r\n"
            "Cache-Control: no-cache\r\n\r\n");
  EXPECT_EQ(client.Count(), 4u);
}

TEST_F(PeerClient, AChannelPostsTheStreamLengthAndSendsOnceTheRequestIsOut) {
  Client client;
  EXPECT_EQ(client.Protocol->SendData("x", 1), sdNotConnected);
  client.Protocol->OpenChannel(Url("/echo"));
  ASSERT_TRUE(PumpUntil([&] { return client.Protocol->State() >= hsRequestSent; }));
  EXPECT_EQ(client.Protocol->SendData("abc", 3), sdOK);
  const Delivery& echoed = client.Await();
  EXPECT_NE(echoed.Body.find("POST /echo HTTP/1.1\r\nUser-Agent: Sentrova\r\nHost: 127.0.0.1\r\nContent-Length: 9999999\r\n"),
            std::string::npos)
      << echoed.Body;
}

// Each part goes out whole behind the channel's boundary, which the head
// names; the peer answers once it has read the length the head gave.
TEST(HTTPChannel, AMultipartChannelSendsEachPartBehindItsBoundary) {
  testing::NetGlobalsScope globals;
  for (const THTTPSocketType type : {hsNormal, hsThreaded}) {
    SCOPED_TRACE(type == hsNormal ? "normal" : "threaded");
    testing::RawHttpPeer peer;
    peer.Answer({testing::RawStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")});
    Client client(type);
    // A boundary of the owner's (its "--" is not part of it), or one made
    // for the channel.
    if (type == hsNormal) client.Protocol->SetCustomBoundary("--frame");
    EXPECT_EQ(client.Protocol->SendMultipartData("x", 1), sdError);  // no channel open
    // The parts' length, known before the channel opens (the head goes out
    // at once on a threaded client): a made boundary has 25 characters.
    const auto partsOf = [](const std::string& b) {
      return "--" + b + "\r\nContent-Type: image/jpeg\r\nContent-Length: 4\r\n\r\nAAAA\r\n" + "--" + b +
             "\r\nContent-Length: 2\r\n\r\nBB\r\n";
    };
    client.Protocol->SetStreamContentLength(
        static_cast<std::int64_t>(partsOf(std::string(type == hsNormal ? 5 : 25, 'x')).size()));
    client.Protocol->OpenMultipartChannel(peer.Url("/upload"), {"X-Camera: 7"});
    const std::string boundary = client.Protocol->ChannelBoundary();
    if (type == hsNormal) {
      EXPECT_EQ(boundary, "frame");
    } else {
      EXPECT_EQ(boundary.size(), 25u);
      EXPECT_EQ(boundary.rfind("sentrova-", 0), 0u) << boundary;
    }
    const std::string parts = partsOf(boundary);
    ASSERT_TRUE(PumpUntil([&] { return client.Protocol->State() >= hsRequestSent; }));
    EXPECT_EQ(client.Protocol->SendMultipartData("AAAA", 4, "image/jpeg"), sdOK);
    EXPECT_EQ(client.Protocol->SendMultipartData("BB", 2), sdOK);
    EXPECT_EQ(client.Await().Body, "ok");
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0], "POST /upload HTTP/1.1\r\nUser-Agent: Sentrova\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                      std::to_string(parts.size()) +
                                      "\r\nContent-Type: multipart/x-mixed-replace; boundary=" + boundary +
                                      "\r\nX-Camera: 7\r\nConnection: Close\r\nCache-Control: no-cache\r\n\r\n" + parts);
    // Any other request ends the channel.
    client.Protocol->Get(peer.Url("/"));
    EXPECT_EQ(client.Protocol->ChannelBoundary(), "");
    EXPECT_EQ(client.Protocol->SendMultipartData("x", 1), sdError);
    client.Await(2);
  }
}

// Outside an event, TerminateThread closes the connection under way and
// nothing fires afterwards, not even the time-out; inside one, the event in
// progress is the last.
TEST_F(PeerClient, TerminateThreadEndsTheClientWithoutAnotherEvent) {
  // The time-out reads the tick counter: held still, it cannot strike before
  // TerminateThread however slowly the request goes out; moved past the
  // deadline afterwards, it would strike if anything of it were left.
  static std::atomic<std::uint32_t> terminateTestTicks{0};
  constexpr std::uint32_t timeout = 200;
  for (const THTTPSocketType type : {hsNormal, hsThreaded}) {
    SCOPED_TRACE(type == hsNormal ? "normal" : "threaded");
    testing::EchoPeer silent(testing::EchoMode::Silent);
    terminateTestTicks = platform::GetTickCount();
    {
      platform::ScopedTickSource held([] { return terminateTestTicks.load(); });
      Client client(type);
      client.Protocol->SetTimeout(timeout);
      client.Protocol->Get("http://127.0.0.1:" + silent.PortText() + "/");
      ASSERT_TRUE(PumpUntil([&] { return client.Protocol->State() == hsRequestSent && silent.RunningThreads() == 2; }));
      client.Protocol->TerminateThread();
      EXPECT_TRUE(client.Protocol->Terminated());
      EXPECT_TRUE(testing::WaitUntil([&] { return silent.RunningThreads() == 1; }));  // the peer saw the close
      // Just past the deadline (still behind the real clock, which the
      // counter goes back to afterwards), for longer than the timer's step.
      terminateTestTicks += timeout + 1;
      client.Idle(2 * timeout);
      EXPECT_EQ(client.Count(), 0u);
      EXPECT_EQ(client.Disconnects, 0);
      // Finished: later requests do nothing.
      client.Protocol->Get(Url("/answer/content-length"));
      EXPECT_EQ(client.Protocol->SendData("x", 1), sdError);
      client.Idle(100);
      EXPECT_EQ(client.Count(), 0u);
    }
    EXPECT_EQ(silent.Accepted(), 1);

    Client inside(type);
    inside.AfterResponse = [&] { inside.Protocol->TerminateThread(); };
    inside.Protocol->Get(Url("/answer/multipart"));
    inside.Await(1);
    inside.Idle(100);
    EXPECT_EQ(inside.Count(), 1u);
    EXPECT_EQ(inside.Disconnects, 0);
  }
}

TEST_F(PeerClient, DigestChallengesAreAnsweredOnANewConnection) {
  for (const std::string mode : {"plain", "qop", "sess"}) {
    SCOPED_TRACE(mode);
    Client client;
    client.Protocol->SetUsername("ana");
    client.Protocol->SetPassword("s3cret");
    client.Protocol->Get(Url("/digest/" + mode));
    const Delivery& answer = client.Await();
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body, "digest ok");
    EXPECT_EQ(client.Protocol->AuthRetryCount(), 1);
    EXPECT_EQ(client.Connects, 2);  // every retry opens a new connection
  }
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[1].find("Authorization: Digest username=\"ana\", realm=\"peer realm, with comma\""),
            requests[1].find("Authorization: "));
  EXPECT_NE(requests[3].find("qop=\"auth\", nc=00000001, cnonce=\""), std::string::npos) << requests[3];
  EXPECT_NE(requests[5].find("algorithm=MD5-sess"), std::string::npos) << requests[5];
}

TEST_F(PeerClient, AThird401InARowIsFinalAndQopWithoutAuthSendsNoValue) {
  Client client;
  client.Protocol->SetUsername("ana");
  client.Protocol->SetPassword("s3cret");
  client.Protocol->Get(Url("/always401"));
  const Delivery& final401 = client.Await();
  EXPECT_EQ(final401.Kind, 0);
  EXPECT_EQ(final401.Status, 401);
  EXPECT_EQ(client.Protocol->AuthRetryCount(), 2);
  EXPECT_EQ(Requests().size(), 3u);

  Client authInt;
  authInt.Protocol->SetUsername("ana");
  authInt.Protocol->SetPassword("s3cret");
  authInt.Protocol->Get(Url("/digest/authint"));
  EXPECT_EQ(authInt.Await().Status, 401);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_NE(requests[4].find("\r\nAuthorization: \r\n"), std::string::npos) << requests[4];
}

TEST_F(PeerClient, CredentialsStayWithTheirHost) {
  const std::string port = std::to_string(Peer.Port());
  for (const THTTPAuthenticationType type : {atBasic, atDigest}) {
    Client same;
    same.Protocol->SetAuthType(atBasic);
    same.Protocol->SetUsername("ana");
    same.Protocol->SetPassword("s3cret");
    same.Protocol->Get(Url("/redirect?to=/whoami"));
    EXPECT_EQ(same.Await().Body, "auth=[Basic YW5hOnMzY3JldA==]");

    // localhost is another host than 127.0.0.1, though the same peer answers.
    Client other;
    other.Protocol->SetAuthType(type);
    other.Protocol->SetUsername("ana");
    other.Protocol->SetPassword("s3cret");
    other.Protocol->Get(Url("/redirect?to=http://localhost:" + port + "/whoami"));
    EXPECT_EQ(other.Await().Body, "auth=[]");
    // A 401 there is final: the credentials are not offered to it.
    Client challenged;
    challenged.Protocol->SetUsername("ana");
    challenged.Protocol->SetPassword("s3cret");
    challenged.Protocol->Get(Url("/redirect?to=http://localhost:" + port + "/basic"));
    const Delivery& refused = challenged.Await();
    EXPECT_EQ(refused.Status, 401);
    EXPECT_EQ(challenged.Protocol->AuthRetryCount(), 0);
  }
}

// The peer closes a kept-alive connection as the next request arrives on it,
// answering nothing: a GET goes again on a new connection, a POST (which the
// peer may have acted on) is answered 498 as a response cut short.
TEST_F(PeerClient, ARequestOnAKeptConnectionThePeerDropsGoesAgainOnlyWhenSafe) {
  for (const THTTPSocketType type : {hsNormal, hsThreaded}) {
    SCOPED_TRACE(type == hsNormal ? "normal" : "threaded");
    Client get(type);
    get.Protocol->SetConnectionMode(1);
    get.AfterResponse = [&] {
      if (get.Count() == 1) get.Protocol->Get(Url("/whoami"));
    };
    get.Protocol->Get(Url("/kept"));
    EXPECT_EQ(get.Await(1).Body, "kept");
    const Delivery& again = get.Await(2);
    EXPECT_EQ(again.Status, 200);
    EXPECT_EQ(again.Body, "auth=[]");
    EXPECT_EQ(get.Connects, 2);
    get.Idle(30);
    EXPECT_EQ(get.Count(), 2u);

    Client post(type);
    post.Protocol->SetConnectionMode(1);
    post.AfterResponse = [&] {
      if (post.Count() == 1) post.Protocol->Post(Url("/echo"), {'x'});
    };
    post.Protocol->Get(Url("/kept"));
    const Delivery& cut = post.Await(2);
    EXPECT_EQ(cut.Kind, 0);
    EXPECT_EQ(cut.Status, 498);
    EXPECT_EQ(post.Connects, 1);
  }
  int gets = 0;
  int posts = 0;
  for (const std::string& head : Requests()) {
    gets += head.rfind("GET /whoami ", 0) == 0;
    posts += head.rfind("POST /echo ", 0) == 0;
  }
  EXPECT_EQ(gets, 4);  // twice in each mode
  EXPECT_EQ(posts, 2);
}

// A close of our own (the owner's Disconnect, or the time-out's) is not the
// peer's: a GET under way on a kept-alive connection ends there and never
// goes out again on a new connection.
TEST_F(PeerClient, ARequestWeEndOurselvesIsNeverSentAgain) {
  const auto whoamis = [&] {
    int count = 0;
    for (const std::string& head : Requests()) count += head.rfind("GET /whoami ", 0) == 0;
    return count;
  };
  int sent = 0;
  for (const THTTPSocketType type : {hsNormal, hsThreaded}) {
    for (const bool timeOut : {false, true}) {
      SCOPED_TRACE(std::string(type == hsNormal ? "normal, " : "threaded, ") + (timeOut ? "time-out" : "Disconnect"));
      Client client(type);
      client.Protocol->SetConnectionMode(1);
      client.Protocol->SetTimeout(timeOut ? 300 : 30000);
      client.AfterResponse = [&] {
        if (client.Count() == 1) client.Protocol->Get(Url("/whoami"));
      };
      client.Protocol->Get(Url("/kept-hold"));
      EXPECT_EQ(client.Await(1).Body, "kept");
      ++sent;
      ASSERT_TRUE(PumpUntil([&] { return whoamis() == sent; }));  // the peer holds it unanswered
      if (!timeOut) client.Protocol->Disconnect();
      const Delivery& end = client.Await(2);
      EXPECT_EQ(end.Kind, 0);
      EXPECT_EQ(end.Status, timeOut ? 499 : 498);
      client.Idle(200);
      EXPECT_EQ(client.Connects, 1);
      EXPECT_EQ(client.Count(), 2u);
      EXPECT_EQ(whoamis(), sent);
    }
  }
}

TEST_F(PeerClient, BrokenAnswersAreRefusedWith498) {
  struct Case {
    const char* Answer;
    const char* Reason;
  };
  const std::vector<Case> cases = {
      {"negative-length", "Erro no parsing do HTTP"},
      {"chunk-beyond-64-bits", "Erro no parsing do HTTP"},
      {"chunk-negative", "Erro no parsing do HTTP"},
      {"chunk-beyond-bound", "Erro: Buffer cheio"},
      {"truncated-length", "Erro no parsing do HTTP"},
      {"truncated-chunks", "Erro no parsing do HTTP"},
      {"header-incomplete", "Erro no parsing do HTTP"},
      {"no-start-line", "Erro no parsing do HTTP"},
      {"gzip-corrupt", "Erro no parsing do HTTP"},
      {"gzip-bomb", "Erro: Buffer cheio"},
      {"multipart-negative-length", "Erro no parsing do HTTP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Answer);
    Client client;
    client.Protocol->SetMaxBodySize(1024 * 1024);
    client.Protocol->Get(Url(std::string("/answer/") + c.Answer));
    // A multipart stream's header comes first, as a header alone.
    const std::size_t expected = std::string(c.Answer).rfind("multipart", 0) == 0 ? 2 : 1;
    const Delivery& answer = client.Await(expected);
    EXPECT_EQ(answer.Kind, 0);
    EXPECT_EQ(answer.Status, 498);
    EXPECT_EQ(answer.Reason, c.Reason);
    client.Idle(30);
    EXPECT_EQ(client.Count(), expected);
  }
}

TEST_F(PeerClient, WellFormedAnswersOfEveryKind) {
  struct Case {
    const char* Answer;
    int Kind;
    int Status;
    const char* Body;
  };
  const std::vector<Case> cases = {
      {"content-length", 1, 200, "0123456789"},
      {"chunked", 1, 200, "hello, world"},
      {"chunked-bare-lf", 1, 200, "abcde"},
      {"close-delimited", 1, 200, "body that ends with the connection"},
      {"status-299", 1, -1, "odd"},
      {"lf-only", 1, 200, "abc"},
      {"no-content", 1, 204, ""},
      // Without a length the body ends with the connection, Keep-Alive or
      // not; No Content has none, whatever follows its head.
      {"keep-alive-without-length", 1, 200, "body that a Keep-Alive head does not bound"},
      {"no-content-then-bytes", 1, 204, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Answer);
    Client client;
    client.Protocol->Get(Url(std::string("/answer/") + c.Answer));
    const Delivery& answer = client.Await();
    EXPECT_EQ(answer.Kind, c.Kind);
    EXPECT_EQ(answer.Status, c.Status);
    EXPECT_EQ(answer.Body, c.Body);
  }
  Client gzip;
  gzip.Protocol->Get(Url("/answer/gzip-length"));
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "gzipped plate ABC1D23\n";
  EXPECT_EQ(gzip.Await().Body, expected);
  Client utf8;
  utf8.Protocol->Get(Url("/answer/content-length"));
  EXPECT_TRUE(utf8.Await().IsUTF8);
}

TEST_F(PeerClient, AMultipartStreamArrivesPartByPart) {
  Client client;
  client.Protocol->Get(Url("/answer/multipart"));
  client.Await(4);
  ASSERT_EQ(client.Count(), 4u);
  EXPECT_EQ(client.At(0).Kind, 0);
  EXPECT_EQ(client.At(0).ContentType, "multipart/x-mixed-replace; boundary=\"frame\"");
  EXPECT_EQ(client.At(1).Kind, 2);
  EXPECT_EQ(client.At(1).ContentType, "image/jpeg");
  EXPECT_EQ(client.At(1).Body, "AAAA");
  EXPECT_EQ(client.At(2).ContentType, "text/plain");
  EXPECT_EQ(client.At(2).Body, "second part");
  EXPECT_EQ(client.At(3).Body, "CC");
  client.Idle(50);
  EXPECT_EQ(client.Count(), 4u);
}

TEST_F(PeerClient, SilentPeerTimesOutAndHugeHeadersAreCut) {
  Client silent;
  silent.Protocol->SetTimeout(300);
  silent.Protocol->Get(Url("/silent"));
  const Delivery& timedOut = silent.Await();
  EXPECT_EQ(timedOut.Kind, 0);
  EXPECT_EQ(timedOut.Status, 499);
  EXPECT_EQ(timedOut.Reason, "IDS_42004");
  ASSERT_TRUE(PumpUntil([&] { return silent.Disconnects == 1; }));

  Client flooded;
  flooded.Protocol->Get(Url("/big-header"));
  const Delivery& full = flooded.Await();
  EXPECT_EQ(full.Status, 498);
  EXPECT_EQ(full.Reason, "Erro: Buffer cheio");
  ASSERT_TRUE(PumpUntil([&] { return flooded.Disconnects == 1; }));
}

TEST_F(PeerClient, ConnectFailuresAre499WithTheSocketText) {
  // A port nothing listens on.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  for (const THTTPSocketType type : {hsNormal, hsThreaded}) {
    SCOPED_TRACE(type == hsNormal ? "normal" : "threaded");
    Client refused(type);
    refused.Protocol->Get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
    EXPECT_EQ(refused.Await().Reason, "Erro de conex\xC3\xA3o: 10061 (Connection refused)");
    EXPECT_EQ(refused.At(0).Status, 499);

    Client unknown(type);
    unknown.Protocol->Get("http://no-such-host.invalid/");
    EXPECT_EQ(unknown.Await().Reason, "Erro de conex\xC3\xA3o: 11001 (Host not found)");
    // The same client then reaches a peer that answers.
    unknown.Protocol->Get(Url("/answer/content-length"));
    EXPECT_EQ(unknown.Await(2).Body, "0123456789");
  }
}

TEST_F(PeerClient, ThreadedModeRunsTheEventsOnTheSocketThreads) {
  Client client(hsThreaded);  // its OnResponse checks the thread
  client.Protocol->SetUsername("ana");
  client.Protocol->SetPassword("s3cret");
  client.Protocol->Get(Url("/digest/qop"));
  const Delivery& digest = client.Await();
  EXPECT_EQ(digest.Body, "digest ok") << digest.Status << " " << digest.Reason << " kind " << digest.Kind;
  client.Protocol->Get(Url("/answer/multipart"));
  client.Await(5);
  EXPECT_EQ(client.Last().Body, "CC");
}

// The owner of a threaded client blocks on a condition and never pumps its
// queue: the requests, the authentication retry, a request sent from the
// response event and the time-out all still run, and OnResponse reaches it.
TEST_F(PeerClient, AThreadedClientAnswersAnOwnerThatBlocks) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> bodies;
  std::vector<int> statuses;
  THTTPProtocol client(hsThreaded);
  client.SetUsername("ana");
  client.SetPassword("s3cret");
  client.OnResponse = [&](THTTPProtocol* sender, const THTTPMessage& message, const THTTPResponseData& data, int) {
    bool first = false;
    {
      std::lock_guard guard(lock);
      bodies.emplace_back(reinterpret_cast<const char*>(data.Data), data.Size);
      statuses.push_back(message.StatusCode());
      first = bodies.size() == 1;
    }
    if (first) sender->Get(Url("/answer/content-length"));
    changed.notify_all();
  };
  const auto waitFor = [&](std::size_t n) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return bodies.size() >= n; });
  };
  client.Get(Url("/digest/qop"));
  ASSERT_TRUE(waitFor(2));
  EXPECT_EQ(bodies[0], "digest ok");
  EXPECT_EQ(bodies[1], "0123456789");

  client.SetTimeout(300);
  client.Get(Url("/silent"));
  ASSERT_TRUE(waitFor(3));
  EXPECT_EQ(statuses[2], 499);
  EXPECT_EQ(client.AuthRetryCount(), 0);
}

TEST_F(PeerClient, AClientMayBeFreedInsideItsResponse) {
  for (const THTTPSocketType type : {hsNormal, hsThreaded}) {
    SCOPED_TRACE(type == hsNormal ? "normal" : "threaded");
    Client client(type);
    std::atomic<bool> freed{false};
    client.AfterResponse = [&] {
      client.Protocol.reset();
      freed = true;
    };
    client.Protocol->Get(Url("/answer/multipart"));
    client.Await(1);
    EXPECT_TRUE(PumpUntil([&] { return freed.load(); }));
    client.Idle(50);
    EXPECT_EQ(client.Count(), 1u);
  }
}

// The owner frees a threaded client while its events run on the strand: the
// destructor waits for the one in progress, and nothing runs after it.
TEST_F(PeerClient, AThreadedClientMayBeFreedByItsOwnerWhileEventsRun) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> after{0};
    std::atomic<bool> freed{false};
    auto client = std::make_unique<THTTPProtocol>(hsThreaded);
    client->OnResponse = [&](THTTPProtocol*, const THTTPMessage&, const THTTPResponseData&, int) {
      if (freed) ++after;
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
    };
    client->Get(Url("/answer/multipart"));
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 7));
    client.reset();
    freed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(after.load(), 0);
  }
}

// --- Hostile servers ------------------------------------------------------------
//
// Answers no sound server writes, each held open afterwards so that only the
// client's own bounds (or its time-out) end them. Every one must end with one
// clear answer well before the time-out (a sound head is read in
// microseconds), however the bytes keep coming.
TEST(HTTPHostile, HeadsBoundariesAndPartsEndOnTime) {
  testing::NetGlobalsScope globals;
  std::string lines;
  while (lines.size() < 2 * 1024 * 1024) lines += "X: y\n";
  const std::string boundary(60000, 'b');
  std::string stream;
  while (stream.size() < 7700000) {
    stream += "--" + boundary + "\r\nContent-Type: text/plain\r\n\r\n" + std::string(100, 'p') + "\r\n";
  }
  struct Case {
    const char* Name;
    std::vector<testing::RawStep> Steps;
    std::size_t Deliveries;  // the multipart stream's header comes first
    const char* Reason;
  };
  const auto hold = testing::RawStep::Pause(std::chrono::seconds(20));
  const std::vector<Case> cases = {
      {"a head of 2 MB of LF-ended lines",
       {testing::RawStep::Send("HTTP/1.1 200 OK\n" + lines), hold}, 1, "Erro: Buffer cheio"},
      {"a part head of 2 MB of LF-ended lines",
       {testing::RawStep::Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n"
                               "--frame\r\n" + lines),
        hold},
       2, "Erro: Buffer cheio"},
      {"a boundary of 60,000 characters",
       {testing::RawStep::Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + boundary +
                               "\r\n\r\n" + stream),
        hold},
       1, "Erro no parsing do HTTP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::RawHttpPeer peer;
    peer.Answer(c.Steps);
    Client client;
    // Without the bounds the answer would run into this time-out (a 499, not
    // the 498 expected); each ends well before it, under ThreadSanitizer on
    // a busy machine too (under a second there).
    constexpr std::uint32_t timeout = 10000;
    client.Protocol->SetTimeout(timeout);
    const auto start = std::chrono::steady_clock::now();
    client.Protocol->Get(peer.Url("/"));
    const Delivery& last = client.Await(c.Deliveries);
    const auto took = std::chrono::steady_clock::now() - start;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    RecordProperty(c.Name, std::to_string(ms) + " ms");
    EXPECT_LT(took, std::chrono::milliseconds(timeout / 2)) << ms << " ms";
    EXPECT_EQ(last.Kind, 0);
    EXPECT_EQ(last.Status, 498);
    EXPECT_EQ(last.Reason, c.Reason);
    client.Idle(30);
    EXPECT_EQ(client.Count(), c.Deliveries);
  }
}

// A part without a length whose next boundary is far away arrives in many
// reads: each read looks only at what is new, and the parts come out whole.
TEST(HTTPHostile, APartArrivingInManyReadsIsScannedOnce) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n--frame\r\n\r\n";
  const std::string tail = "\r\n--frame\r\nContent-Length: 2\r\n\r\nok";
  {
    // Through the client, from a peer that sends the part in pieces.
    testing::NetGlobalsScope globals;
    testing::RawHttpPeer peer;
    const std::string part(1024 * 1024, 'q');
    std::vector<testing::RawStep> steps = {testing::RawStep::Send(head)};
    for (std::size_t at = 0; at < part.size(); at += 4096) steps.push_back(testing::RawStep::Send(part.substr(at, 4096)));
    steps.push_back(testing::RawStep::Send(tail));
    steps.push_back(testing::RawStep::Pause(std::chrono::seconds(20)));
    peer.Answer(steps);
    Client client;
    client.Protocol->Get(peer.Url("/"));
    EXPECT_EQ(client.Await(2).Body.size(), part.size());
    EXPECT_EQ(client.Await(3).Body, "ok");
  }

  // The client's reader fed as the client feeds it, in reads of 32 bytes: a
  // part of 4 MiB is 2^17 reads, and a reader that looked through the part
  // from its start at each of them would scan 256 GiB (minutes of CPU time)
  // where one scan is 4 MiB (milliseconds). The bound is on this thread's CPU
  // time, which a busy machine does not stretch; the feeding stops once past it.
  class PartsSeen final : public THTTPResponseReader::TOwner {
  public:
    std::vector<std::string> Bodies;
    bool HeaderParsed(const THTTPMessage&) override { return false; }
    void Deliver(const THTTPMessage&, int kind, const std::uint8_t* data, std::size_t size) override {
      if (kind == 2) Bodies.emplace_back(reinterpret_cast<const char*>(data), size);
    }
    void Completed() override {}
    void DisconnectDelayed() override {}
  };
  const auto cpuTime = testing::ThreadCpuTime;
  constexpr auto cpuBound = std::chrono::seconds(5);
  const std::string answer = head + std::string(4 * 1024 * 1024, 'q') + tail;
  PartsSeen seen;
  THTTPResponseReader reader(seen);
  reader.RequestSent();
  const auto started = cpuTime();
  auto spent = cpuTime() - started;
  for (std::size_t at = 0; at < answer.size() && spent < cpuBound; at += 32) {
    reader.ReceiveBuffer().AppendBuffer(answer.data() + at, static_cast<int>(std::min<std::size_t>(32, answer.size() - at)));
    reader.Process(false);
    if (at % 65536 == 0) spent = cpuTime() - started;
  }
  spent = cpuTime() - started;
  RecordProperty("CPU time", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count()) + " ms");
  EXPECT_LT(spent, cpuBound);
  ASSERT_EQ(seen.Bodies.size(), 2u);
  EXPECT_EQ(seen.Bodies[0].size(), answer.size() - head.size() - tail.size());
  EXPECT_EQ(seen.Bodies[1], "ok");
}

}  // namespace
}  // namespace sentrova::net
