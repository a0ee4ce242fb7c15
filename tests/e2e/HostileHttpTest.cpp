// Hostile HTTP clients against the running programs' server layer: what a
// client can make either program hold, or take from the others, with bytes
// that frame nothing, bodies that never come, answers it never reads and
// bodies nobody could use. Memory is each program's own peak.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/MonitoringStream.h"
#include "tests/e2e/RunningCompanion.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/peers/FollowUpPeer.h"
#include "tests/support/LoopbackClient.h"

namespace {

using namespace sentrova::testing;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kHostileHttpMiB = 1024 * 1024;

std::string HostileStatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The server may close while the client still writes: a failed write, not a signal.
void HostileIgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

TEST(HostileHttp, UnfinishedChunkFramingIsRefusedOnEveryPort) {
  HostileIgnoreBrokenPipes();
  // A Cortex delivery waits for its callback throughout, so that the bodies
  // of the callbacks below are read.
  FakeHttpPeer cortex;
  RunningPlatewise platewise("", "", {{"Cortex", "WaitTimeout=300000\n"}});
  ASSERT_TRUE(ParkCortexDelivery(platewise, ClientSession(platewise), cortex, "PARK000"));
  RunningCompanion companion;
  const std::size_t bridgeIdle = platewise.Run.PeakResidentBytes();
  const std::size_t companionIdle = PeakResidentBytes(companion.ProcessId());
  const auto tls = MakeClientContext();

  const auto chunkedPost = [](const std::string& target) {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  };
  // A first chunk of real body, so that the body's rate is kept for a while.
  const std::string realChunk = "100000\r\n" + std::string(kHostileHttpMiB, ' ') + "\r\n";
  std::string trailerLines;
  while (trailerLines.size() < 64 * 1024) trailerLines += "X-n: " + std::string(1000, 'a') + "\r\n";
  struct Case {
    const char* name;
    std::uint16_t port;
    bool tls;
    std::string head;
    std::string piece;  // sent again and again
  };
  // Each was read into the server's buffer for as long as it came: 900 MiB
  // in 30 s on the event port, without credentials.
  const std::vector<Case> cases = {
      {"a chunk extension without end, event port", platewise.Home.HttpPort, false,
       chunkedPost("/Interfaces/Event?AuthData=x") + realChunk + "1;e=", std::string(64 * 1024, 'e')},
      {"a chunk-size line without end, callback port", platewise.Home.GatewayHttpPort, false,
       chunkedPost("/Interfaces/Gateway/Cortex") + "1000", std::string(64 * 1024, '0')},
      {"trailer lines without end, callback port", platewise.Home.GatewayHttpPort, false,
       chunkedPost("/Interfaces/Gateway/Cortex") + "1\r\n{\r\n0\r\n", trailerLines},
      {"a chunk extension without end, companion", companion.Port, true,
       chunkedPost("/PlatewiseDatabase/QueryLPR") + "1;e=", std::string(64 * 1024, 'e')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(c.port);
    ASSERT_TRUE(client.Connected());
    if (c.tls) {
      ASSERT_TRUE(client.StartTls(tls.get()));
    }
    const std::string answer = client.SendUntilAnswered(c.head, c.piece, 256 * kHostileHttpMiB);
    EXPECT_EQ(HostileStatusLine(answer), "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(client.Closed());
  }
  const std::size_t bridgePeak = platewise.Run.PeakResidentBytes();
  const std::size_t companionPeak = PeakResidentBytes(companion.ProcessId());
  std::printf("peak resident memory added: platewise %.1f MB, platewise-database %.1f MB\n",
              (bridgePeak - bridgeIdle) / 1e6, (companionPeak - companionIdle) / 1e6);
  if (!kSanitizedBuild) {
    EXPECT_LT(bridgePeak, bridgeIdle + 48 * kHostileHttpMiB);
    EXPECT_LT(companionPeak, companionIdle + 48 * kHostileHttpMiB);
  }
}

TEST(HostileHttp, BodiesThatDoNotComeTakeNothingFromTheBodiesBound) {
  HostileIgnoreBrokenPipes();
  FakeHttpPeer answering;
  answering.Reply({.Status = 200, .ContentType = "application/json", .Body = R"({"situacao":"ok"})"});
  // [Server] MaxBodiesMB is 256 by default: four bodies of 64 MiB.
  RunningPlatewise platewise;
  ClientSession session(platewise);
  Stream stream(platewise, session);
  ASSERT_TRUE(stream.WaitUntilOpen());

  // Four heads without credentials, each of the largest body, confirmed by the
  // server, then one byte of it and nothing more. They took the whole bound
  // until the read time-out and every event was answered 503.
  // (Each declares all that bodies without credentials in their head may
  // hold, so its byte follows once all four are confirmed.)
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 4; ++i) {
    auto& client = silent.emplace_back(std::make_unique<Client>(platewise.Home.HttpPort));
    ASSERT_TRUE(client->Connected());
    ASSERT_TRUE(client->Send("POST /Interfaces/Event?AuthData=x HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                             "Expect: 100-continue\r\nContent-Length: " + std::to_string(64 * kHostileHttpMiB) + "\r\n\r\n"));
    ASSERT_EQ(client->ReadUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  }
  for (const auto& client : silent) ASSERT_TRUE(client->Send("{"));
  const Json post = {{"Services",
                      {{{"ServiceType", "stHTTPRequest"},
                        {"ServiceName", "Hook"},
                        {"Fields", {{"ftURL", answering.Url("/")}, {"ftHTTPMethod", "GET"}}}}}},
                     {"Event", {{"licensePlate", "ABC1D23"}}}};
  const auto accepted = platewise.Post("/Interfaces/Event?" + session.Query(), post.dump());
  EXPECT_EQ(accepted.Status, 200) << accepted.Body;
  EXPECT_TRUE(WaitFor([&] { return !stream.Answers().empty(); }, 10s));
}

// Bodies that anyone may send (no credentials in their head) hold only a part
// of the bodies' bound, so that logged-in clients keep the rest, and a
// session's refresh, whose body is at most its credentials, cannot be large.
TEST(HostileHttp, BodiesWithoutCredentialsInTheirHeadLeaveLoggedInClientsTheirPartOfTheBound) {
  HostileIgnoreBrokenPipes();
  FakeHttpPeer answering;
  answering.Reply({.Status = 200, .ContentType = "application/json", .Body = R"({"situacao":"ok"})"});
  // 64 MiB of bodies; those without credentials in their head hold 16 MiB of it at most.
  RunningPlatewise platewise("", "MaxBodiesMB=64\n");
  ClientSession session(platewise);
  const std::uint16_t port = platewise.Home.HttpPort;
  const auto post = [](const std::string& target, std::size_t length) {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  const auto refusedFromItsHead = [&](const std::string& head) {
    Client probe(port);
    return probe.Connected() && probe.Send(head) &&
           HostileStatusLine(probe.ReadToEnd(200ms)) == "HTTP/1.1 503 Service Unavailable";
  };

  // Four refreshes of a session, each a quarter of the bound but 5,000
  // bytes, sent but for another 5,000: read, they held all of the bound but
  // 40,000 bytes (and, with one byte every 30 s, for hours), and every event
  // of 100 KB of a logged-in client was answered 503. Now a refresh's body
  // is refused from its length.
  const std::size_t quarter = 16 * kHostileHttpMiB - 5000;
  std::vector<std::unique_ptr<Client>> refreshes;
  for (int i = 0; i < 4; ++i) {
    auto& client = refreshes.emplace_back(std::make_unique<Client>(port));
    ASSERT_TRUE(client->Connected());
    client->Send(post("/Interfaces/UpdateAuthSession", quarter) + std::string(quarter - 5000, ' '));
  }
  for (const auto& client : refreshes) {
    EXPECT_EQ(HostileStatusLine(client->ReadToEnd(2s)), "HTTP/1.1 413 Payload Too Large");
  }

  // Bodies that carry their credentials inside are read for them, and hold
  // what they may: four of 4 MiB sent but for 5,000 bytes take all their
  // part, so that a fifth does not fit...
  const std::string inside = "/Interfaces/Event?AuthData=x";
  std::vector<std::unique_ptr<Client>> holders;
  for (int i = 0; i < 4; ++i) {
    auto& client = holders.emplace_back(std::make_unique<Client>(port));
    ASSERT_TRUE(client->Connected());
    client->Send(post(inside, 4 * kHostileHttpMiB) + std::string(4 * kHostileHttpMiB - 5000, ' '));
  }
  EXPECT_TRUE(WaitFor([&] { return refusedFromItsHead(post(inside, kHostileHttpMiB)); }));
  // ...while the events of a logged-in client, of 300 bytes and of 100 KB,
  // are answered as always.
  for (const std::size_t padding : {std::size_t{0}, std::size_t{100000}}) {
    const Json event = {{"Services",
                         {{{"ServiceType", "stHTTPRequest"},
                           {"ServiceName", "Hook"},
                           {"Fields", {{"ftURL", answering.Url("/")}, {"ftHTTPMethod", "GET"}}}}}},
                        {"Event", {{"licensePlate", "ABC1D23"}}},
                        {"CustomData", std::string(padding, 'p')}};
    const auto accepted = platewise.Post("/Interfaces/Event?" + session.Query(), event.dump());
    EXPECT_EQ(accepted.Status, 200) << padding << ": " << accepted.Body;
    EXPECT_EQ(accepted.Body, R"({"Response":"wrOk"})") << padding;
  }
  for (const auto& client : holders) EXPECT_FALSE(client->Readable());  // still held, not refused
}

// The services' callbacks have a share of the bodies' bound of their own: a
// client that holds all that bodies without credentials in their head may
// hold (the attack: bodies sent at once and left silent, renewed before the
// rate drops them) holds no callback off, and a callback that no delivery
// waits for is answered before its body is read.
TEST(HostileHttp, ClientsWhoHoldTheUnknownSendersPartHoldNoCallbackOff) {
  HostileIgnoreBrokenPipes();
  std::uint16_t gatewayPort = 0;  // set before any delivery is made
  std::mutex lock;
  int callbackStatus = 0;
  FollowUpPeer cortex([&](const RecordedRequest& delivery) {
    const std::string plate = Json::parse(delivery.Body)["placaDianteira"];
    const auto answer = PostJSON("http://127.0.0.1:" + std::to_string(gatewayPort) + "/Interfaces/Gateway/Cortex",
                                 Json{{"ContentData", {{"placa_veiculo", plate}, {"situacao", "ROUBO"}}}}.dump());
    std::lock_guard guard(lock);
    callbackStatus = answer.Status;
  });
  // 64 MiB of bodies: 16 MiB for those without credentials in their head,
  // 16 MiB (16 callbacks of [Server] MaxCallbackBytes) for the callbacks.
  RunningPlatewise platewise("", "MaxBodiesMB=64\n");
  gatewayPort = platewise.Home.GatewayHttpPort;
  ClientSession session(platewise);
  Stream stream(platewise, session);
  ASSERT_TRUE(stream.WaitUntilOpen());
  const auto post = [](const std::string& target, std::size_t length) {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  const auto firstAnswer = [&](std::uint16_t port, const std::string& head) {
    Client probe(port);
    return probe.Connected() && probe.Send(head) ? HostileStatusLine(probe.ReadToEnd(200ms)) : std::string();
  };

  // Four bodies without credentials in their head, on the gateway's port and
  // the API's, of 4 MiB sent but for their last byte: all that such bodies
  // may hold but four bytes.
  std::vector<std::unique_ptr<Client>> holders;
  for (int i = 0; i < 4; ++i) {
    auto& client = holders.emplace_back(std::make_unique<Client>(i % 2 ? gatewayPort : platewise.Home.HttpPort));
    ASSERT_TRUE(client->Connected());
    client->Send(post("/Interfaces/Event?AuthData=x", 4 * kHostileHttpMiB) + std::string(4 * kHostileHttpMiB - 1, ' '));
  }
  EXPECT_TRUE(WaitFor([&] {
    return firstAnswer(platewise.Home.HttpPort, post("/Interfaces/Event?AuthData=x", 5)) ==
           "HTTP/1.1 503 Service Unavailable";
  }));
  // A callback that no delivery waits for gets its answer from its head.
  {
    Client unawaited(gatewayPort);
    ASSERT_TRUE(unawaited.Connected());
    ASSERT_TRUE(unawaited.Send(post("/Interfaces/Gateway/Cortex", 1000)));
    const std::string answer = unawaited.ReadToEnd(2s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_TRUE(answer.ends_with(R"({"Response": "OK"})")) << answer;
  }
  // A delivery that waits for its callback gets it: it was answered 503,
  // and the event's entry became "No response for plate ABC1D23".
  const Json event = {{"Services",
                       {{{"ServiceType", "stCortex"},
                         {"ServiceName", "Cortex"},
                         {"Fields", {{"ftURL", cortex.Url("/passagem")}, {"ftAuthorizationToken", "tok"}}},
                         {"Camera", {{"ftCameraID", "CAM-1"}, {"ftLane", 1}}}}}},
                      {"Event", {{"licensePlate", "ABC1D23"}}}};
  ASSERT_EQ(platewise.Post("/Interfaces/Event?" + session.Query(), event.dump()).Status, 200);
  ASSERT_TRUE(WaitFor([&] { return !stream.Answers().empty(); }, 30s));
  const Json answer = stream.Answers().front();
  ASSERT_EQ(answer["Services"].size(), 1u) << answer.dump();
  EXPECT_EQ(answer["Services"][0]["Data"].dump(),
            R"([{"Key":"placa_veiculo","Value":"ABC1D23"},{"Key":"situacao","Value":"ROUBO"}])")
      << answer.dump();
  // The fake service's thread learns the callback's status only once the
  // bridge's answer to it has come, which may be after the stream's answer.
  EXPECT_TRUE(cortex.WaitForFollowUps(1, 20s));
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(callbackStatus, 200);
  }
  for (const auto& client : holders) EXPECT_FALSE(client->Readable());  // still held, not refused
}

TEST(HostileHttp, AnswersLeftUnreadStopTheNextRequestsOfTheirConnection) {
  HostileIgnoreBrokenPipes();
  RunningCompanion companion;
  const std::size_t idle = PeakResidentBytes(companion.ProcessId());
  const auto tls = MakeClientContext();
  Client client(companion.Port);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.StartTls(tls.get()));

  // 40 queries with an answer of 2 MB each, sent together on one connection:
  // 80 MB, beyond the bound below when they are all made (64 of them took
  // the companion past CTest's 120 s on a busy machine).
  const std::string body = Json{{"databaseType", "ODBC"},
                                {"connectionName", "e2e"},
                                {"sourceName", "E2ELite"},
                                {"query", "SELECT hex(zeroblob(1000000)) AS v"}}
                               .dump();
  const std::string request = "POST /PlatewiseDatabase/QueryLPR HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  constexpr int kQueries = 40;
  std::string requests;
  for (int i = 0; i < kQueries; ++i) requests += request;
  ASSERT_TRUE(client.Send(requests));
  // The client reads nothing for a while: each answer was made and queued
  // meanwhile, 45 MB/s for as long as it went on.
  std::this_thread::sleep_for(3s);
  int complete = 0;
  for (int i = 0; i < kQueries; ++i) {
    const std::string answer = client.ReadAnswer(30s);
    if (answer.starts_with("HTTP/1.1 200 \r\n") && answer.find(R"("Result":"lrSuccess")") != std::string::npos &&
        answer.size() > 2000000) {
      ++complete;
    }
  }
  EXPECT_EQ(complete, kQueries);
  const std::size_t peak = PeakResidentBytes(companion.ProcessId());
  std::printf("platewise-database peak resident memory added: %.1f MB\n", (peak - idle) / 1e6);
  if (!kSanitizedBuild) {
    EXPECT_LT(peak, idle + 48 * kHostileHttpMiB);
  }
}

TEST(HostileHttp, TheCompanionRefusesBodiesItCouldNeverUseBeforeReadingThem) {
  HostileIgnoreBrokenPipes();
  RunningCompanion companion;
  const std::size_t idle = PeakResidentBytes(companion.ProcessId());
  const std::string head = "POST /PlatewiseDatabase/QueryLPR HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  const std::string refusal =
      R"({"Result":"lrError","Motive":"The request is larger than 6356992 bytes, more than a request with an SQL )"
      R"(text of at most 1048576 bytes takes"})";
  // Eight bodies of 60 MiB at once: each was read whole before it was sized
  // (373 MB at the peak).
  const std::string piece(256 * 1024, ' ');
  std::vector<std::string> answers(8);
  {
    std::vector<std::jthread> clients;
    for (auto& answer : answers) {
      clients.emplace_back([&] {
        const auto tls = MakeClientContext();
        Client client(companion.Port);
        if (!client.Connected() || !client.StartTls(tls.get())) return;
        answer = client.SendUntilAnswered(head + "Content-Length: " + std::to_string(60 * kHostileHttpMiB) + "\r\n\r\n", piece,
                                   60 * kHostileHttpMiB);
      });
    }
  }
  for (const auto& answer : answers) {
    EXPECT_EQ(HostileStatusLine(answer), "HTTP/1.1 200 ");
    EXPECT_TRUE(answer.ends_with(refusal)) << answer.substr(0, 300);
  }
  // A chunked one as soon as its chunks pass the largest useful body; a body
  // to a path that reads none at once.
  const auto tls = MakeClientContext();
  std::string chunks;
  while (chunks.size() < 4 * kHostileHttpMiB) chunks += "40000\r\n" + std::string(0x40000, ' ') + "\r\n";
  for (const auto& [framing, target] : {std::pair<std::string, std::string>{"Transfer-Encoding: chunked\r\n", "QueryLPR"},
                                        {"Content-Length: " + std::to_string(60 * kHostileHttpMiB) + "\r\n", "Other"}}) {
    Client client(companion.Port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.StartTls(tls.get()));
    const std::string answer =
        client.SendUntilAnswered("POST /PlatewiseDatabase/" + target + " HTTP/1.1\r\nHost: x\r\n" + framing + "\r\n",
                          framing.starts_with("Transfer") ? chunks : piece, 60 * kHostileHttpMiB);
    EXPECT_EQ(HostileStatusLine(answer), "HTTP/1.1 413 Payload Too Large") << target;
  }
  const std::size_t peak = PeakResidentBytes(companion.ProcessId());
  std::printf("platewise-database peak resident memory added: %.1f MB\n", (peak - idle) / 1e6);
  if (!kSanitizedBuild) {
    EXPECT_LT(peak, idle + 48 * kHostileHttpMiB);
  }
}

}  // namespace
