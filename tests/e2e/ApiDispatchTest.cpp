// The API of a running platewise over real HTTP and HTTPS connections:
// dispatch, sessions, and stopping while clients are connected.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/AsciiText.h"
#include "tests/e2e/RunningPlatewise.h"

namespace {

using namespace sentrova::testing;
using Json = nlohmann::ordered_json;

TEST(PlatewiseApi, DispatchesByPathItemsOverHttpAndHttps) {
  RunningPlatewise platewise;
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    struct Case {
      const char* target;
      int status;
    };
    for (const auto& c : std::vector<Case>{
             {"/", 404},
             {"/Other/CreateAuthSession", 404},
             {"/Interfaces", 404},
             {"/Interfaces/Unknown/Thing", 404},
             {"/Interfaces/ServicesData/Unknown", 404},
             {"/interfaces/createauthsession", 200},
             {"/Interfaces/%43reateAuthSession?x=1", 200},  // the path is decoded, the query ignored
             {"/INTERFACES/servicesdata/SUPPORTEDSERVICES/extra/items", 200},
         }) {
      const auto answer = platewise.Get(c.target, tls);
      ASSERT_TRUE(answer.Ok()) << answer.Error;
      EXPECT_EQ(answer.Status, c.status) << c.target;
      if (c.status == 404) {
        EXPECT_EQ(answer.Body, "") << c.target;
        EXPECT_EQ(answer.ContentType, "text/html; charset=utf-8") << c.target;
        EXPECT_EQ(answer.Reason, "") << c.target;
      }
    }
    const auto catalogue = platewise.Get("/Interfaces/ServicesData/SupportedServices", tls);
    EXPECT_EQ(catalogue.ContentType, "application/json; charset=UTF-8");
    const Json services = Json::parse(catalogue.Body);
    ASSERT_TRUE(services.is_array());
    EXPECT_FALSE(services.empty());
  }
}

TEST(PlatewiseApi, SessionsAreCreatedCheckedAndRefreshed) {
  RunningPlatewise platewise;
  const auto first = platewise.Get("/Interfaces/CreateAuthSession");
  const auto second = platewise.Get("/Interfaces/CreateAuthSession", true);
  ASSERT_EQ(first.Status, 200);
  EXPECT_EQ(first.ContentType, "application/json");
  const Json one = Json::parse(first.Body);
  const Json two = Json::parse(second.Body);
  EXPECT_EQ(one["id"], 1);
  EXPECT_EQ(two["id"], 2);
  EXPECT_NE(one["nOnce"], two["nOnce"]);
  EXPECT_EQ(one["sessionTimeout"], 60000);

  const std::string nonce = one["nOnce"];
  struct Case {
    std::string query;
    int status;
    const char* body;
  };
  for (const auto& c : std::vector<Case>{
           {"AuthSession=1&AuthData=" + Digest(nonce), 200, R"({"Response":"wrOK"})"},
           {"AuthSession=1&AuthData=" + sentrova::platform::ToLowerAscii(Digest(nonce)), 400,
            R"({"Response":"wrInvalidSession"})"},
           {"AuthSession=abc&AuthData=X", 400, R"({"Response":"wrMissingParameters"})"},
           {"AuthSession=999&AuthData=X", 400, R"({"Response":"wrSessionNotExist"})"},
       }) {
    const auto answer = platewise.Get("/Interfaces/UpdateAuthSession?" + c.query);
    EXPECT_EQ(answer.Status, c.status) << c.query;
    EXPECT_EQ(answer.Body, c.body) << c.query;
    EXPECT_EQ(answer.ContentType, "application/json") << c.query;
  }
}

TEST(PlatewiseApi, HostileBodiesGetAnAnswerNotACrash) {
  RunningPlatewise platewise;
  std::string deep = R"({"id":)";
  deep.append(200000, '[');
  deep.append(200000, ']');
  deep += R"(,"authdata":"x"})";
  for (const char* target : {"/Interfaces/UpdateAuthSession", "/Interfaces/Event"}) {
    const auto answer = platewise.Post(target, deep);
    EXPECT_EQ(answer.Status, 400) << target;
    EXPECT_EQ(answer.Body, R"({"Response":"wrMissingParameters"})") << target;
  }
  EXPECT_EQ(platewise.Get("/Interfaces/CreateAuthSession").Status, 200) << "still serving";
}

TEST(PlatewiseApi, AnIdleSessionExpires) {
  RunningPlatewise platewise("[Authentication]\nSessionTimeout=1000\n");
  const Json session = Json::parse(platewise.Get("/Interfaces/CreateAuthSession").Body);
  const std::string query = "/Interfaces/UpdateAuthSession?AuthSession=1&AuthData=" + Digest(session["nOnce"]);
  EXPECT_EQ(platewise.Get(query).Status, 200);
  // Polled with a wrong digest, which does not refresh the session. The sweep
  // runs every 5 s on the main thread: the session goes within about 6 s.
  const std::string probe = "/Interfaces/UpdateAuthSession?AuthSession=1&AuthData=X";
  EXPECT_EQ(platewise.Get(probe).Body, R"({"Response":"wrInvalidSession"})");
  EXPECT_TRUE(WaitFor([&] { return platewise.Get(probe).Body == R"({"Response":"wrSessionNotExist"})"; }, 15s));
}

TEST(PlatewiseApi, StopsCleanlyWhileClientsAreConnected) {
  RunningPlatewise platewise;
  // One client connected and silent, one half-way through its request.
  const auto connect = [&](std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  };
  const int silent = connect(platewise.Home.HttpPort);
  const int halfway = connect(platewise.Home.HttpPort);
  const std::string partial = "POST /Interfaces/CreateAuthSession HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{";
  ASSERT_EQ(::send(halfway, partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));
  std::this_thread::sleep_for(200ms);

  const auto stopAsked = std::chrono::steady_clock::now();
  platewise.Run.Signal(SIGTERM);
  EXPECT_EQ(platewise.Run.WaitForExit(), 0) << platewise.Run.Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, 10s);
  ::close(silent);
  ::close(halfway);
}

}  // namespace
