// Clients without credentials that repeat what costs them nothing, from an
// address of their own, against a running platewise: sessions made without
// end take no logged-in client's place.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "tests/e2e/MonitoringStream.h"

namespace {

using namespace sentrova::testing;
using Json = nlohmann::ordered_json;

// One request over a connection of its own from source (a loopback address
// of the hostile client's), read to its end.
std::string StrangerExchange(std::uint16_t port, const char* source, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval guard{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &address.sin_addr);
  std::string answer;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
    }
  }
  ::close(fd);
  return answer;
}

std::string StrangerBody(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

TEST(StrangerFlood, SessionsMadeWithoutEndTakeNoLoggedInClientsPlace) {
  // 64 sessions that have passed, and beside them 16 that have not.
  RunningPlatewise platewise("[Authentication]\nMaxSessions=64\n");
  ClientSession client(platewise);
  ASSERT_EQ(platewise.Get("/Interfaces/UpdateAuthSession?" + client.Query()).Body, R"({"Response":"wrOK"})");
  Stream stream(platewise, client);
  ASSERT_TRUE(stream.WaitUntilOpen());

  // The hostile client makes ten times MaxSessions from 127.0.0.2; a new
  // client at 127.0.0.1 makes one in the middle of it and passes at its end.
  std::optional<ClientSession> newcomer;
  for (int i = 0; i < 640; ++i) {
    const std::string answer = StrangerExchange(platewise.Home.HttpPort, "127.0.0.2",
                                                "GET /Interfaces/CreateAuthSession HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_NE(StrangerBody(answer).find("\"nOnce\""), std::string::npos) << i << ": " << answer;
    if (i == 320) newcomer.emplace(platewise);
  }
  EXPECT_EQ(platewise.Get("/Interfaces/UpdateAuthSession?" + newcomer->Query()).Body, R"({"Response":"wrOK"})");
  EXPECT_EQ(platewise.Get("/Interfaces/UpdateAuthSession?" + client.Query()).Body, R"({"Response":"wrOK"})");
  // The stream, which does not refresh its session, lives on: it ends within
  // a second of its session going, and a keep-alive comes every 5 s.
  const std::size_t parts = stream.Parts().size();
  EXPECT_TRUE(WaitFor([&] { return stream.Parts().size() > parts || stream.HasEnded(); }, 20s));
  EXPECT_FALSE(stream.HasEnded());
}

}  // namespace
