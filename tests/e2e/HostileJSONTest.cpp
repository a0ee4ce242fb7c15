// JSON from hostile clients, callers and peers, against the running programs:
// bodies shaped to cost time or memory out of proportion to their size must be
// refused or bounded, with the answers the API always gives.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/MonitoringStream.h"
#include "tests/e2e/RunningCompanion.h"
#include "tests/peers/FollowUpPeer.h"
#include "tests/support/ThreadCpuTime.h"

namespace {

using namespace sentrova::testing;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;

// One object of n distinct members: building it in an order-keeping object
// that searches its members on every insert costs n²/2 comparisons. 200,000
// members (2.6 MB) held a core for about a minute.
std::string ManyMembers(std::size_t n, const std::string& first = "", const std::string& name = "member") {
  std::string text = "{" + first;
  for (std::size_t i = 0; i < n; ++i) text += (i || !first.empty() ? ",\"" : "\"") + name + std::to_string(i) + "\":0";
  return text + "}";
}

// Long names nested deep with many leaves at the bottom: flattening joins
// every name above a leaf into its key. 48 KB flattened to 160 MB of keys and
// took the bridge's peak memory from 15 MB to over 700 MB.
std::string FlattenBomb() {
  std::string text;
  for (int level = 0; level < 40; ++level) text += R"({")" + std::string(1000, char('a' + level % 26)) + R"(":[)";
  for (int leaf = 0; leaf < 4000; ++leaf) text += leaf ? ",0" : "0";
  for (int level = 0; level < 40; ++level) text += "]}";
  return text;
}

// Sends head, then body (written on a thread of its own, so that a server that
// answers early and closes is seen), and reads everything the server sends
// until it closes. chunked: the body goes in chunks of 1 MiB.
std::string RawExchange(std::uint16_t port, const std::string& head, const std::string& body, bool chunked) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "<no connection>";
  }
  const auto sendAll = [fd](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  };
  sendAll(head);
  std::thread sender([&] {
    if (!chunked) {
      sendAll(body);
      return;
    }
    for (std::size_t at = 0; at < body.size(); at += kMiB) {
      const std::string_view chunk = std::string_view(body).substr(at, kMiB);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      if (!sendAll(size) || !sendAll(chunk) || !sendAll("\r\n")) return;
    }
    sendAll("0\r\n\r\n");
  });
  std::string answer;
  char buffer[65536];
  for (ssize_t received; (received = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, received);
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  return answer;
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// A post of a body shaped to cost the program time, given long enough that
// the program's CPU time, not the wall clock, says how long the reading took.
HttpClientResult PostHostileJSON(const std::string& url, const std::string& body) {
  HttpClientRequest request;
  request.Method = "POST";
  request.Url = url;
  request.ContentType = "application/json";
  request.Body = body;
  request.ResponseTimeout = 30s;
  return SendHttpRequest(request);
}

// What reading one such body may cost the program, all its threads together:
// a sound reading costs milliseconds, one that builds the object of many
// members costs seconds (11 s for the smallest body below). CPU time, which a
// busy machine hardly stretches, where the wall clock it stretches many times.
constexpr auto kHostileJSONReadingCpu = 4s;

TEST(HostileJSON, ObjectsOfVeryManyMembersAreAnsweredAtOnce) {
  RunningPlatewise platewise;
  ClientSession session(platewise);
  const std::string body = ManyMembers(200000);
  ASSERT_GT(body.size(), 2 * kMiB);
  const std::string gateway = "http://127.0.0.1:" + std::to_string(platewise.Home.GatewayHttpPort);
  struct Case {
    std::string url;
    int status;
    const char* answer;
    std::string body;
  };
  // Within the callbacks' own body limit (1 MiB): 90,000 members took 11 s.
  const std::string callback = ManyMembers(90000, "", "m");
  const std::string api = "http://127.0.0.1:" + std::to_string(platewise.Home.HttpPort) + "/Interfaces/";
  const std::vector<Case> cases = {
      // Without credentials in the query the body is read for them, as it
      // comes, and built no further.
      {api + "Event", 400, R"({"Response":"wrMissingParameters"})", ""},
      {api + "Event?AuthData=x", 400, R"({"Response":"wrMissingParameters"})", ""},
      {api + "ServicesData/TestDatabaseConnection", 400, R"({"Response":"wrMissingParameters"})", ""},
      // With them, the body is refused by the members of its object.
      {api + "Event?" + session.Query(), 400, R"({"Response": "wrInvalidRequest"})", ""},
      {api + "ServicesData/TestDatabaseConnection?" + session.Query(), 400, R"({"Response": "wrInvalidRequest"})", ""},
      {gateway + "/Interfaces/Gateway/Cortex", 200, R"({"Response": "OK"})", callback},
  };
  for (const auto& c : cases) {
    const auto cpuBefore = platewise.Run.CpuTime();
    const auto answer = PostHostileJSON(c.url, c.body.empty() ? body : c.body);
    // A sound reading takes milliseconds; building the object took a minute.
    ASSERT_LT(platewise.Run.CpuTime() - cpuBefore, kHostileJSONReadingCpu) << c.url;
    ASSERT_TRUE(answer.Ok()) << c.url << ": " << answer.Error;
    EXPECT_EQ(answer.Status, c.status) << c.url;
    EXPECT_EQ(answer.Body, c.answer) << c.url;
  }

  // Credentials in the body still count when the body is within the bounds.
  const std::string credentials =
      R"("id":)" + std::to_string(session.Id) + R"(,"authdata":")" + session.AuthData + R"(")";
  EXPECT_EQ(PostJSON(api + "UpdateAuthSession", ManyMembers(10, credentials)).Body, R"({"Response":"wrOK"})");
  EXPECT_EQ(PostJSON(api + "UpdateAuthSession", ManyMembers(2000, credentials)).Body,
            R"({"Response":"wrMissingParameters"})");
}

TEST(HostileJSON, AStopDoesNotWaitForBodiesBeingRead) {
  RunningPlatewise platewise("", "StopGracePeriod=0\n");
  const std::string body = ManyMembers(200000);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(platewise.Home.HttpPort) + "/Interfaces/Event?AuthData=x";
  std::vector<std::jthread> clients;
  for (int i = 0; i < 4; ++i) clients.emplace_back([&] { PostJSON(url, body); });
  std::this_thread::sleep_for(1500ms);  // sent, and being read
  const auto stopAsked = Clock::now();
  platewise.Run.Signal(SIGTERM);
  EXPECT_EQ(platewise.Run.WaitForExit(60s), 0) << platewise.Run.Stderr();
  // The stop waits for running handlers; four such bodies held it for 44 s,
  // and would hold it longer on fewer or busier cores. A sound stop takes
  // well under a second alone; the bound leaves a busy machine room.
  EXPECT_LT(Clock::now() - stopAsked, 20s);
}

TEST(HostileJSON, CallbackBodiesHaveASmallLimitOfTheirOwn) {
  // A Cortex delivery waits for its callback, so that callbacks' bodies are read.
  FakeHttpPeer cortex;
  RunningPlatewise platewise("", "MaxCallbackBytes=4096\n", {{"Cortex", "WaitTimeout=300000\n"}});
  ASSERT_TRUE(ParkCortexDelivery(platewise, ClientSession(platewise), cortex, "PARK000"));
  const std::uint16_t port = platewise.Home.GatewayHttpPort;
  const std::size_t idle = platewise.Run.PeakResidentBytes();

  // 32 MiB of small values: read whole and built, it cost the bridge 850 MB.
  std::string values = R"({"placa":"ABC1D23","x":[)";
  values.reserve(32 * kMiB + 64);
  while (values.size() < 32 * kMiB) values += "0,";
  values += "0]}";
  const std::string head = "POST /Interfaces/Gateway/Cortex HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  const auto started = Clock::now();
  EXPECT_EQ(StatusLine(RawExchange(port, head + "Content-Length: " + std::to_string(values.size()) + "\r\n\r\n",
                                   values, false)),
            "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(StatusLine(RawExchange(port, head + "Transfer-Encoding: chunked\r\n\r\n", values, true)),
            "HTTP/1.1 413 Payload Too Large");
  // The path decides, as the dispatch reads it; on a port that does not serve
  // the callback it is the 404 that comes before the body.
  EXPECT_EQ(StatusLine(RawExchange(platewise.Home.HttpPort,
                                   "POST /interfaces/%47ateway/Cortex HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                       std::to_string(values.size()) + "\r\n\r\n",
                                   values, false)),
            "HTTP/1.1 404 ");
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_LT(platewise.Run.PeakResidentBytes(), idle + 40 * kMiB);

  // Within the setting, a callback is answered as always; other paths keep the server's limit.
  const std::string small = R"({"placa":"ABC1D23","x":")" + std::string(3000, 'x') + R"("})";
  const auto answer = PostJSON("http://127.0.0.1:" + std::to_string(port) + "/Interfaces/Gateway/Cortex", small);
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, R"({"Response": "OK"})");
  EXPECT_EQ(platewise.Post("/Interfaces/Event?AuthData=x", R"({"pad":")" + std::string(kMiB, 'x') + R"("})").Body,
            R"({"Response":"wrMissingParameters"})");
}

// Connects and sends head only, then leaves the connection open: a body that
// is still to come. -1 when the connection failed.
int OpenWithHeadOnly(std::uint16_t port, const std::string& head) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(HostileJSON, BodiesNobodyAskedForAreNotHeld) {
  RunningPlatewise platewise;
  const std::size_t idle = platewise.Run.PeakResidentBytes();
  const std::string body(60 * kMiB, 'x');
  const auto post = [](const std::string& target) {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  };
  struct Case {
    std::uint16_t port;
    std::string target;
    const char* answer;  // the status line (the bridge's answers carry no reason text)
  };
  // 16 at once of each: without credentials in the query, to a path served on
  // no port, and to an API path that a callback port does not serve. Each was
  // read whole before it was answered: +1 GB on the API port, +0.6 to 0.9 GB
  // on a callback port.
  const std::vector<Case> cases = {
      {platewise.Home.HttpPort, "/Interfaces/Event", "HTTP/1.1 400 "},
      {platewise.Home.HttpPort, "/Interfaces/Event?AuthSession=1&AuthData=0123", "HTTP/1.1 400 "},
      {platewise.Home.HttpPort, "/Interfaces/Nothing", "HTTP/1.1 404 "},
      {platewise.Home.GatewayHttpPort, "/Interfaces/ServicesData/TestDatabaseConnection?AuthData=0", "HTTP/1.1 404 "},
      {platewise.Home.GatewayHttpPort, "/Gateway/Cortex", "HTTP/1.1 404 "},
  };
  const auto started = Clock::now();
  for (const auto& c : cases) {
    std::vector<std::string> answers(16);
    {
      std::vector<std::jthread> clients;
      for (auto& answer : answers) {
        clients.emplace_back([&, port = c.port, target = c.target] {
          answer = RawExchange(port, post(target) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n",
                               body, false);
        });
      }
    }
    for (const auto& answer : answers) EXPECT_EQ(StatusLine(answer), c.answer) << c.target;
  }
  EXPECT_LT(Clock::now() - started, 20s);
  EXPECT_LT(platewise.Run.PeakResidentBytes(), idle + 64 * kMiB);
  // The answers are those the commands give after reading the body.
  EXPECT_TRUE(RawExchange(platewise.Home.HttpPort, post("/Interfaces/Event") + "Content-Length: 10\r\n\r\n",
                          "0123456789", false)
                  .ends_with(R"({"Response":"wrMissingParameters"})"));
  EXPECT_TRUE(RawExchange(platewise.Home.HttpPort,
                          post("/Interfaces/Event?AuthSession=1&AuthData=0123") + "Content-Length: 10\r\n\r\n",
                          "0123456789", false)
                  .ends_with(R"({"Response":"wrSessionNotExist"})"));
}

TEST(HostileJSON, BodiesBeingReadHoldBoundedMemoryTogether) {
  RunningPlatewise platewise("", "MaxBodiesMB=64\n");
  ClientSession session(platewise);
  const std::string head = "POST /Interfaces/Event?" + session.Query() +
                           " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(40 * kMiB) + "\r\n\r\n";
  // One body of 40 MiB on its way holds its share, the bytes that have
  // arrived: with all but one MiB of it sent, a second does not fit, and is
  // refused from its head (asked with heads alone, which hold nothing, until
  // the bridge has read what the system's buffers still held of the first).
  const int first = OpenWithHeadOnly(platewise.Home.HttpPort, head);
  ASSERT_GE(first, 0);
  const std::string most(39 * kMiB, ' ');
  for (std::string_view rest = most; !rest.empty();) {
    const ssize_t sent = ::send(first, rest.data(), rest.size(), MSG_NOSIGNAL);
    ASSERT_GT(sent, 0);
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  const auto refusedFromItsHead = [&] {
    const int probe = OpenWithHeadOnly(platewise.Home.HttpPort, head);
    pollfd entry{probe, POLLIN, 0};
    char answer[64] = {};
    const bool refused = probe >= 0 && ::poll(&entry, 1, 200) > 0 && ::recv(probe, answer, sizeof answer - 1, 0) > 0 &&
                         std::string_view(answer).starts_with("HTTP/1.1 503 Service Unavailable");
    if (probe >= 0) ::close(probe);
    return refused;
  };
  EXPECT_TRUE(WaitFor(refusedFromItsHead));
  // Its share goes with its connection.
  ::close(first);
  std::string answer;
  for (const auto until = Clock::now() + 20s;;) {
    answer = RawExchange(platewise.Home.HttpPort, head, std::string(40 * kMiB, ' '), false);
    if (!answer.starts_with("HTTP/1.1 503") || Clock::now() >= until) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 400 ");
  EXPECT_TRUE(answer.ends_with(R"({"Response": "wrInvalidRequest"})")) << answer;
}

TEST(HostileJSON, FlatteningAnAnswerOrACallbackIsBounded) {
  const std::string bomb = FlattenBomb();
  FakeHttpPeer answering;
  answering.Reply({.ContentType = "application/json", .Body = bomb});
  std::uint16_t gatewayPort = 0;  // set before any delivery is made
  // Cortex answers the delivery, then calls back with the same shape.
  FollowUpPeer cortex([&](const RecordedRequest& delivery) {
    const std::string plate = Json::parse(delivery.Body)["placaDianteira"];
    PostJSON("http://127.0.0.1:" + std::to_string(gatewayPort) + "/Interfaces/Gateway/Cortex",
             R"({"placa":")" + plate + R"(","ContentData":)" + bomb + "}");
  });

  RunningPlatewise platewise;
  gatewayPort = platewise.Home.GatewayHttpPort;
  const std::size_t idle = platewise.Run.PeakResidentBytes();
  ClientSession session(platewise);
  Stream stream(platewise, session);
  ASSERT_TRUE(stream.WaitUntilOpen());
  const Json post = {
      {"Services",
       {{{"ServiceType", "stHTTPRequest"},
         {"ServiceName", "Hook"},
         {"Fields", {{"ftURL", answering.Url("/")}, {"ftHTTPMethod", "GET"}}}},
        {{"ServiceType", "stCortex"},
         {"ServiceName", "Cortex"},
         {"Fields", {{"ftURL", cortex.Url("/passagem")}, {"ftAuthorizationToken", "tok"}}},
         {"Camera", {{"ftCameraID", "CAM-1"}, {"ftLane", 1}}}}}},
      {"Event", {{"licensePlate", "ABC1D23"}, {"imageBase64", "SU1H"}}}};
  ASSERT_EQ(platewise.Post("/Interfaces/Event?" + session.Query(), post.dump()).Status, 200);

  ASSERT_TRUE(WaitFor([&] { return !stream.Answers().empty(); }, 30s));
  const Json answer = stream.Answers().front();
  ASSERT_EQ(answer["Services"].size(), 2u) << answer.dump();
  const std::string refusal = "The answer is too large to flatten: a flattened name is longer than 4096 bytes";
  for (const auto& entry : answer["Services"]) {
    const bool hook = entry["ServiceName"] == "Hook";
    EXPECT_EQ(entry.dump(), Json({{"ServiceType", hook ? "stHTTPRequest" : "stCortex"},
                                  {"ServiceName", hook ? "Hook" : "Cortex"},
                                  {"Error", refusal}})
                                .dump());
  }
  EXPECT_LT(platewise.Run.PeakResidentBytes(), idle + 100 * kMiB);
}

TEST(HostileJSON, TheCompanionAnswersAnObjectOfVeryManyMembersAtOnce) {
  RunningCompanion companion;
  const auto request = companion.QueryLPRRequest(ManyMembers(200000), 120s);
  const auto cpuBefore = ProcessCpuTime(companion.ProcessId());
  const auto answer = SendHttpRequest(request);
  // A sound reading takes milliseconds; building the object took a minute.
  EXPECT_LT(ProcessCpuTime(companion.ProcessId()) - cpuBefore, kHostileJSONReadingCpu);
  ASSERT_TRUE(answer.Ok()) << answer.Error;
  EXPECT_EQ(answer.Status, 400);
  EXPECT_EQ(answer.Body, "There is no content available.");
}

}  // namespace
