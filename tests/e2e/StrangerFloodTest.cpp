// Clients that repeat what costs them nothing, from an address of their own,
// against a running platewise: sessions made without end take no logged-in
// client's place, a client with the account that logs in or opens streams
// without end takes no other client's session or log-in, log-ins from many
// addresses take no working client's session, guesses at the password are
// few a minute and cost no one else, ids given out before a restart cost
// their clients nothing after it, and clients whose credentials fail are
// named in the log by address with their counts, in a few lines a minute
// each, while a logged-in client's own lines stay.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/FailedLogIns.h"
#include "tests/e2e/MonitoringStream.h"
#include "tests/support/LoopbackClient.h"

namespace {

using namespace sentrova::testing;
using Json = nlohmann::ordered_json;
using sentrova::bridge::TFailedLogIns;

// One request over a connection of its own from source (a loopback address
// of the hostile client's), read to its end. A connection that fails says
// how, in angle brackets, instead of answering.
std::string StrangerExchange(std::uint16_t port, const char* source, const std::string& request) {
  const auto failed = [](const char* what) { return std::string("<") + what + ": " + std::strerror(errno) + ">"; };
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed("no socket");
  timeval guard{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &address.sin_addr);
  std::string answer;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    answer = failed("bind failed");
  } else {
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      answer = failed("connect failed");
    } else if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      answer = failed("send failed");
    } else {
      char buffer[4096];
      ssize_t got = 0;
      while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, got);
      if (got < 0) {
        answer += failed(errno == EAGAIN || errno == EWOULDBLOCK ? "no end of the answer within 10 s"
                                                                  : "the connection failed");
      } else if (answer.empty()) {
        answer = "<closed without an answer>";
      }
    }
  }
  ::close(fd);
  return answer;
}

// The body of an answer; what came instead, in angle brackets, when there
// is no head or no body.
std::string StrangerBody(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return answer.starts_with("<") ? answer : "<no whole head: " + answer + ">";
  if (end + 4 == answer.size()) return "<no body: " + answer.substr(0, answer.find("\r\n")) + ">";
  return answer.substr(end + 4);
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

TEST(StrangerFlood, SessionsAskedForFromManyAddressesTakeNoNewClientsLogIn) {
  // Every address of the flood holds one session not yet passed: a new
  // client's session, made before them all, still passes after them.
  RunningPlatewise platewise("[Authentication]\nMaxSessions=64\n");
  ClientSession newcomer(platewise);
  for (int i = 0; i < 1000; ++i) {
    const std::string source = "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
    const std::string answer = StrangerExchange(platewise.Home.HttpPort, source.c_str(),
                                                "GET /Interfaces/CreateAuthSession HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_NE(StrangerBody(answer).find("\"nOnce\""), std::string::npos) << source << ": " << answer;
  }
  EXPECT_EQ(platewise.Get("/Interfaces/UpdateAuthSession?" + newcomer.Query()).Body, R"({"Response":"wrOK"})");
}

TEST(StrangerFlood, AClientWithTheAccountLoggingInWithoutEndRemovesOnlyItsOwnSessions) {
  // Ten times MaxSessions log-ins from 127.0.0.2, each a session that passes:
  // room is made from that address, or, while all its sessions are in use,
  // the log-in is refused, and the client at 127.0.0.1 keeps its session and
  // its stream.
  RunningPlatewise platewise("[Authentication]\nMaxSessions=20\n");
  ClientSession client(platewise);
  ASSERT_EQ(platewise.Get("/Interfaces/UpdateAuthSession?" + client.Query()).Body, R"({"Response":"wrOK"})");
  Stream stream(platewise, client);
  ASSERT_TRUE(stream.WaitUntilOpen());
  for (int i = 0; i < 200; ++i) {
    const Json session = Json::parse(StrangerBody(StrangerExchange(
        platewise.Home.HttpPort, "127.0.0.2", "GET /Interfaces/CreateAuthSession HTTP/1.1\r\nHost: h\r\n\r\n")));
    const std::string query = "AuthSession=" + std::to_string(session["id"].get<int>()) +
                              "&AuthData=" + Digest(session["nOnce"].get<std::string>());
    const std::string answer = StrangerExchange(platewise.Home.HttpPort, "127.0.0.2",
                                                "GET /Interfaces/UpdateAuthSession?" + query +
                                                    " HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string body = StrangerBody(answer);
    ASSERT_TRUE(body == R"({"Response":"wrOK"})" || body == R"({"Response":"wrSessionNotExist"})") << i << ": " << answer;
  }
  EXPECT_EQ(platewise.Get("/Interfaces/UpdateAuthSession?" + client.Query()).Body, R"({"Response":"wrOK"})");
  // The stream ends within a second of its session going; a keep-alive
  // comes every 5 s.
  const std::size_t parts = stream.Parts().size();
  EXPECT_TRUE(WaitFor([&] { return stream.Parts().size() > parts || stream.HasEnded(); }, 20s));
  EXPECT_FALSE(stream.HasEnded());
}

// A log-in from source: a session made and passed, each on a connection of
// its own; the body of the check's answer.
std::string StrangerLogIn(std::uint16_t port, const char* source, const std::string& password = "xpaae") {
  const std::string created = StrangerBody(
      StrangerExchange(port, source, "GET /Interfaces/CreateAuthSession HTTP/1.1\r\nHost: h\r\n\r\n"));
  const Json session = Json::parse(created, nullptr, false);
  if (!session.is_object() || !session.contains("id")) return "<no session: " + created + ">";
  const std::string query = "AuthSession=" + std::to_string(session["id"].get<int>()) +
                            "&AuthData=" + Digest(session["nOnce"].get<std::string>(), "XPAAE", password);
  return StrangerBody(StrangerExchange(port, source,
                                       "GET /Interfaces/UpdateAuthSession?" + query + " HTTP/1.1\r\nHost: h\r\n\r\n"));
}

TEST(StrangerFlood, LogInsFromOtherAddressesNeverTakeAWorkingSitesSessionsOrStreams) {
  // Scaled: a site of 10 operators behind 127.0.0.1, each with its stream
  // open and refreshing every half second, holds the most sessions, within
  // an eighth of them as the README asks; clients with the account log in
  // from 12 other addresses without pause, longer than a session counts as
  // in use after its log-in, with room for 90.
  RunningPlatewise platewise("[Authentication]\nMaxSessions=90\n");
  std::vector<ClientSession> operators;
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < 10; ++i) {
    operators.emplace_back(platewise);
    ASSERT_EQ(platewise.Get("/Interfaces/UpdateAuthSession?" + operators.back().Query()).Body,
              R"({"Response":"wrOK"})");
    streams.push_back(std::make_unique<Stream>(platewise, operators.back()));
  }
  for (const auto& stream : streams) ASSERT_TRUE(stream->WaitUntilOpen());

  std::mutex lock;
  std::condition_variable ended;
  bool flooding = true;
  std::vector<std::string> lost;  // refreshes of the site that did not pass
  std::thread site([&] {
    std::unique_lock guard(lock);
    while (flooding) {
      guard.unlock();
      for (const ClientSession& client : operators) {
        const auto answer = platewise.Get("/Interfaces/UpdateAuthSession?" + client.Query());
        if (answer.Body != R"({"Response":"wrOK"})") {
          std::lock_guard kept(lock);
          lost.push_back(std::to_string(client.Id) + ": " + answer.Body + answer.Error);
        }
      }
      guard.lock();
      ended.wait_for(guard, std::chrono::milliseconds(500), [&] { return !flooding; });
    }
  });
  std::atomic<int> passed{0}, refused{0}, other{0};
  std::vector<std::thread> floods;
  const auto floodEnds = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  for (int t = 0; t < 4; ++t) {
    floods.emplace_back([&, t] {
      for (int i = 0; std::chrono::steady_clock::now() < floodEnds; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + (t + 4 * i) % 12);
        const std::string answer = StrangerLogIn(platewise.Home.HttpPort, source.c_str());
        if (answer == R"({"Response":"wrOK"})") {
          ++passed;
        } else if (answer == R"({"Response":"wrSessionNotExist"})") {
          ++refused;  // every session is in use
        } else {
          ++other;
        }
      }
    });
  }
  for (auto& flood : floods) flood.join();
  {
    std::lock_guard guard(lock);
    flooding = false;
  }
  ended.notify_all();
  site.join();

  EXPECT_TRUE(lost.empty()) << lost.size() << " refreshes lost, the first " << lost.front();
  for (const ClientSession& client : operators) {
    EXPECT_EQ(platewise.Get("/Interfaces/UpdateAuthSession?" + client.Query()).Body, R"({"Response":"wrOK"})");
  }
  // A stream ends within a second of its session going; a keep-alive comes
  // every 5 s.
  std::vector<std::size_t> parts;
  for (const auto& stream : streams) parts.push_back(stream->Parts().size());
  EXPECT_TRUE(WaitFor([&] {
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i]->Parts().size() == parts[i] && !streams[i]->HasEnded()) return false;
    }
    return true;
  }, 20s));
  for (std::size_t i = 0; i < streams.size(); ++i) EXPECT_FALSE(streams[i]->HasEnded()) << i;
  // The flood's own sessions gave room to its later log-ins.
  EXPECT_GT(passed.load(), 90);
  EXPECT_EQ(other.load(), 0);
}

// A session made at source, as the query of a stream of it (it passes with
// its first request); empty when none was made.
std::string StrangerSessionQuery(std::uint16_t port, const char* source) {
  const Json session = Json::parse(StrangerBody(StrangerExchange(
                                       port, source, "GET /Interfaces/CreateAuthSession HTTP/1.1\r\nHost: h\r\n\r\n")),
                                   nullptr, false);
  if (!session.is_object() || !session.contains("id") || !session.contains("nOnce")) return {};
  return "AuthSession=" + std::to_string(session["id"].get<int>()) +
         "&AuthData=" + Digest(session["nOnce"].get<std::string>());
}

TEST(StrangerFlood, AddressesHoldingEverySessionInUseGiveRoomFromTheirOwn) {
  // One address, or two at exactly half each, hold every session, each with
  // its stream open: other addresses' clients log in all the same (each with
  // its stream, so in use too), each ending the stream of the session used
  // the longest ago of the address holding the most, while it holds more
  // than its share.
  struct Holding {
    std::vector<const char*> Holders;
    std::vector<std::size_t> Ended;  // the streams that end, in the order opened
  };
  for (const Holding& holding : {Holding{{"127.0.0.2"}, {0, 1, 2, 3}},
                                 Holding{{"127.0.0.2", "127.0.0.3"}, {0, 1, 4, 5}}}) {
    SCOPED_TRACE(std::to_string(holding.Holders.size()) + " holders");
    RunningPlatewise platewise("[Authentication]\nMaxSessions=8\n");
    const std::uint16_t port = platewise.Home.HttpPort;
    const auto openStream = [port](const char* source) {
      const std::string query = StrangerSessionQuery(port, source);
      auto stream = std::make_unique<Client>(port, source);
      if (query.empty() || !stream->Send("GET /Interfaces/Event?" + query + " HTTP/1.1\r\nHost: h\r\n\r\n")) {
        return stream;
      }
      stream->ReadUntil("\r\n\r\n", 20s);
      return stream;
    };
    std::vector<std::unique_ptr<Client>> held;
    for (const char* holder : holding.Holders) {
      for (std::size_t i = 0; i < 8 / holding.Holders.size(); ++i) {
        held.push_back(openStream(holder));
        ASSERT_FALSE(held.back()->Closed()) << holder << " " << i;
      }
    }
    std::vector<std::unique_ptr<Client>> others;
    for (int i = 0; i < 4; ++i) {
      const std::string source = "127.0.0." + std::to_string(4 + i);
      others.push_back(openStream(source.c_str()));
      ASSERT_FALSE(others.back()->Closed()) << source << " was refused";
    }
    // A stream ends within a second of its session going; a keep-alive
    // comes every 5 s to those that live.
    std::vector<std::size_t> ended;
    EXPECT_TRUE(WaitFor([&] {
      ended.clear();
      for (std::size_t i = 0; i < held.size(); ++i) {
        held[i]->ReadUntil("Keep-alive", 100ms);
        if (held[i]->Closed()) ended.push_back(i);
      }
      return ended.size() >= 4;
    }, 30s));
    EXPECT_EQ(ended, holding.Ended);
    for (auto& other : others) EXPECT_NE(other->ReadUntil("Keep-alive", 20s).find("Keep-alive"), std::string::npos);
  }
}

TEST(StrangerFlood, GuessesAtThePasswordAreFewAndCostNoOneElse) {
  RunningPlatewise platewise;
  ClientSession client(platewise);
  ASSERT_EQ(platewise.Get("/Interfaces/UpdateAuthSession?" + client.Query()).Body, R"({"Response":"wrOK"})");

  // Guesses from 127.0.0.2, each a log-in: past a small budget (30, then
  // one more every 2 s) the address's log-ins are refused unchecked, the
  // right password's too. A guess refused unchecked is answered as one that
  // was checked, so the right password follows each wrong one: it passes
  // while the budget lasts (it costs none), and is refused once the wrong
  // ones have spent it, however long they took.
  const std::uint16_t port = platewise.Home.HttpPort;
  const std::string wrOK = R"({"Response":"wrOK"})";
  const std::string wrInvalidSession = R"({"Response":"wrInvalidSession"})";
  std::uint32_t wrong = 0;
  std::string right;
  while (right != wrInvalidSession && wrong < 2 * TFailedLogIns::kBurst) {
    ASSERT_EQ(StrangerLogIn(port, "127.0.0.2", "pw" + std::to_string(wrong)), wrInvalidSession) << wrong;
    ++wrong;
    right = StrangerLogIn(port, "127.0.0.2");
    ASSERT_TRUE(right == wrOK || right == wrInvalidSession) << wrong << ": " << right;
  }
  EXPECT_EQ(right, wrInvalidSession) << "the budget never ran out";
  EXPECT_GE(wrong, TFailedLogIns::kBurst);

  // Nobody else pays: a client at another address logs in, and the client
  // that logged in before goes on.
  EXPECT_EQ(StrangerLogIn(port, "127.0.0.3"), wrOK);
  EXPECT_EQ(platewise.Get("/Interfaces/UpdateAuthSession?" + client.Query()).Body, wrOK);
}

TEST(StrangerFlood, WrongDigestsForOthersSessionsCostOnlyTheirSenders) {
  // Sessions given to a client at 127.0.0.6, and before each of its checks
  // wrong digests for its id (several times) and for the ids beside it from
  // four other addresses, within their budgets: every log-in of the client
  // passes.
  RunningPlatewise platewise;
  const std::uint16_t port = platewise.Home.HttpPort;
  const std::string create = "GET /Interfaces/CreateAuthSession HTTP/1.1\r\nHost: h\r\n\r\n";
  const auto check = [port](const char* source, int id, const std::string& digest) {
    return StrangerBody(StrangerExchange(port, source, "GET /Interfaces/UpdateAuthSession?AuthSession=" +
                                                           std::to_string(id) + "&AuthData=" + digest +
                                                           " HTTP/1.1\r\nHost: h\r\n\r\n"));
  };
  for (int logIn = 0; logIn < 5; ++logIn) {
    SCOPED_TRACE(logIn);
    const Json session = Json::parse(StrangerBody(StrangerExchange(port, "127.0.0.6", create)), nullptr, false);
    ASSERT_TRUE(session.is_object() && session.contains("id")) << session.dump();
    const int id = session["id"].get<int>();
    for (const char* sprayer : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
      for (const int sprayed : {id - 1, id, id, id, id + 1}) {
        const std::string answer = check(sprayer, sprayed, Digest(session["nOnce"].get<std::string>(), "XPAAE", "x"));
        if (sprayed == id) {
          EXPECT_EQ(answer, R"({"Response":"wrInvalidSession"})") << sprayer;
        } else {
          EXPECT_TRUE(answer == R"({"Response":"wrInvalidSession"})" || answer == R"({"Response":"wrSessionNotExist"})")
              << sprayer << " " << sprayed << ": " << answer;
        }
      }
    }
    EXPECT_EQ(check("127.0.0.6", id, Digest(session["nOnce"].get<std::string>())), R"({"Response":"wrOK"})");
  }

  // A client whose address changes between its two requests (a NAT of
  // several addresses, a dual-stack client) logs in as well.
  const Json moved = Json::parse(StrangerBody(StrangerExchange(port, "127.0.0.7", create)), nullptr, false);
  ASSERT_TRUE(moved.is_object() && moved.contains("id")) << moved.dump();
  EXPECT_EQ(check("127.0.0.8", moved["id"].get<int>(), Digest(moved["nOnce"].get<std::string>())),
            R"({"Response":"wrOK"})");
}

TEST(StrangerFlood, ASitesIdsFromBeforeARestartCostItNothing) {
  // A site of 40 clients behind 127.0.0.2, logged in; the bridge is started
  // again, and an outsider at 127.0.0.3 makes 60 sessions (which cost
  // nothing) before the site's clients refresh their old ids. Each refresh
  // finds no such session and costs the site's address nothing: its log-ins
  // with the right password pass. Ids that every start gave out from 1 made
  // the refreshes log-ins against the outsider's sessions, 40 failures that
  // spent the address's budget (30) and had its log-ins refused unchecked.
  RunningPlatewise platewise;
  const std::uint16_t port = platewise.Home.HttpPort;
  const auto refresh = [port](const char* source, const std::string& query) {
    return StrangerBody(
        StrangerExchange(port, source, "GET /Interfaces/UpdateAuthSession?" + query + " HTTP/1.1\r\nHost: h\r\n\r\n"));
  };
  std::vector<std::string> site;
  for (int i = 0; i < 40; ++i) {
    site.push_back(StrangerSessionQuery(port, "127.0.0.2"));
    ASSERT_EQ(refresh("127.0.0.2", site.back()), R"({"Response":"wrOK"})") << i;
  }

  platewise.Restart();
  for (int i = 0; i < 60; ++i) ASSERT_FALSE(StrangerSessionQuery(port, "127.0.0.3").empty()) << i;
  for (std::size_t i = 0; i < site.size(); ++i) {
    EXPECT_EQ(refresh("127.0.0.2", site[i]), R"({"Response":"wrSessionNotExist"})") << i << ": " << site[i];
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(StrangerLogIn(port, "127.0.0.2"), R"({"Response":"wrOK"})") << i;
}

TEST(StrangerFlood, ASiteOfManyOperatorsBehindOneAddressKeepsEveryStreamWhileTheCapHasRoom) {
  // Scaled: 25 operators at 127.0.0.2, a session and a stream each, with a
  // cap of 40: more than half the cap in streams from one address, and
  // nobody else needs the room. Every stream lives on: each gets its first
  // keep-alive (every 5 s) after the last has opened.
  RunningPlatewise platewise("", "MaxConnections=40\n");
  const std::uint16_t port = platewise.Home.HttpPort;
  std::vector<std::unique_ptr<Client>> streams;
  std::vector<std::string> received;
  for (int i = 0; i < 25; ++i) {
    SCOPED_TRACE(i);
    const std::string query = StrangerSessionQuery(port, "127.0.0.2");
    ASSERT_FALSE(query.empty());
    auto stream = std::make_unique<Client>(port, "127.0.0.2");
    ASSERT_TRUE(stream->Send("GET /Interfaces/Event?" + query + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    received.push_back(stream->ReadUntil("\r\n\r\n", 20s));
    ASSERT_TRUE(received.back().starts_with("HTTP/1.1 200 ")) << received.back();
    streams.push_back(std::move(stream));
  }
  for (std::size_t i = 0; i < streams.size(); ++i) {
    received[i] += streams[i]->ReadUntil("Keep-alive", 30s);
    EXPECT_NE(received[i].find("Keep-alive"), std::string::npos) << i << ": " << received[i];
    EXPECT_FALSE(streams[i]->Closed()) << i;
  }
}

TEST(StrangerFlood, StreamsBeyondHalfTheCapMakeRoomForAnotherAddressesLogIn) {
  // Scaled: a cap of 40. Streams that read nothing come without end, 30 a
  // round: from one session over three addresses (no address holds half the
  // cap), or from one address with a session each (no session does). At the
  // cap, the session or the address that holds more than half gives up its
  // oldest, so a client at 127.0.0.1 still logs in each round.
  struct Holder {
    const char* Name;
    std::vector<const char*> Addresses;  // the streams' in turn
    bool SessionEach;
  };
  for (const Holder& holder : {Holder{"one session, three addresses", {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, false},
                               Holder{"one address, a session each", {"127.0.0.2"}, true}}) {
    SCOPED_TRACE(holder.Name);
    RunningPlatewise platewise("", "MaxConnections=40\n");
    const std::uint16_t port = platewise.Home.HttpPort;
    const std::string shared = StrangerSessionQuery(port, holder.Addresses[0]);
    std::vector<std::unique_ptr<Client>> streams;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      for (int i = 0; i < 30; ++i) {
        const char* source = holder.Addresses[streams.size() % holder.Addresses.size()];
        const std::string query = holder.SessionEach ? StrangerSessionQuery(port, source) : shared;
        ASSERT_FALSE(query.empty()) << "no room for a session of " << source;
        auto stream = std::make_unique<Client>(port, source);
        ASSERT_TRUE(stream->Send("GET /Interfaces/Event?" + query + " HTTP/1.1\r\nHost: h\r\n\r\n"));
        streams.push_back(std::move(stream));
      }
      const auto created = platewise.Get("/Interfaces/CreateAuthSession");
      ASSERT_EQ(created.Status, 200) << "no room for another address's log-in: " << created.Error;
      const Json newcomer = Json::parse(created.Body);
      EXPECT_EQ(platewise.Get("/Interfaces/UpdateAuthSession?AuthSession=" + std::to_string(newcomer["id"].get<int>()) +
                              "&AuthData=" + Digest(newcomer["nOnce"].get<std::string>()))
                    .Body,
                R"({"Response":"wrOK"})");
    }
    // Of the 90 streams, at most the cap's 40 are open once the last has
    // its slot, its oldest ended first; each end is waited for as long as a
    // busy machine needs.
    std::size_t ended = 0;
    EXPECT_TRUE(WaitFor([&] {
      ended = 0;
      for (auto& stream : streams) {
        if (!stream->Closed() && stream->Readable()) stream->ReadToEnd(100ms);
        if (stream->Closed()) ++ended;
      }
      return ended >= 50;
    }, 60s)) << ended;
    EXPECT_TRUE(streams.front()->Closed());
    EXPECT_FALSE(streams.back()->Closed());
  }
}

// The lines of one log source of the running program, every day's file.
std::string StrangerLogOf(const RunningPlatewise& platewise, const std::string& source) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(platewise.Home.Folder.Path)) {
    if (entry.path().filename().string().starts_with("Platewise_" + source + "_")) text += ReadWholeFile(entry.path());
  }
  return text;
}

std::size_t StrangerCount(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

TEST(StrangerFlood, ClientsWhoseCredentialsFailAreNamedByAddressWithTheirCounts) {
  RunningPlatewise platewise("[LOG]\nLogActivated=1\n");
  ClientSession client(platewise);
  // Logged in: its failures (a digest nobody has) cost it nothing.
  ASSERT_EQ(platewise.Get("/Interfaces/UpdateAuthSession?" + client.Query()).Body, R"({"Response":"wrOK"})");
  // Posts whose credentials do not pass, each answered from its head, from
  // four addresses: each address is named, once in the minute.
  const std::vector<std::string> addresses = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  const std::string wrong = "POST /Interfaces/Event?AuthSession=" + std::to_string(client.Id) +
                            "&AuthData=X HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n";
  for (int i = 0; i < 50; ++i) {
    for (const std::string& address : addresses) {
      const std::string answer = StrangerExchange(platewise.Home.HttpPort, address.c_str(), wrong);
      ASSERT_EQ(StrangerBody(answer), R"({"Response":"wrInvalidSession"})") << i << ": " << answer;
    }
  }
  // A logged-in client's posts keep a line each, refused ones too.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(platewise.Post("/Interfaces/Event?" + client.Query(), "{}").Status, 400);
  }
  // The log is written behind the requests: the logged-in client's last line
  // comes after every other.
  std::string log;
  EXPECT_TRUE(WaitFor([&] {
    log = StrangerLogOf(platewise, "Server");
    return StrangerCount(log, "Interface Events Error - refused: ") == 3;
  }, 10s)) << log;
  EXPECT_EQ(StrangerCount(log, "Interface Events - User authentication"), 6u) << log;
  const std::string failed = "User authentication failed from ";
  EXPECT_EQ(StrangerCount(log, failed), addresses.size()) << log;
  for (const std::string& address : addresses) {
    EXPECT_EQ(StrangerCount(log, ": " + failed + address + ": POST /Interfaces/Event: "
                                 "{\"Response\":\"wrInvalidSession\"}\r\n"), 1u) << log;
  }
  // The counts of the minute are told once it is over, or at the stop.
  platewise.Run.Signal(SIGTERM);
  EXPECT_EQ(platewise.Run.WaitForExit(), 0);
  log = StrangerLogOf(platewise, "Server");
  for (const std::string& address : addresses) {
    EXPECT_EQ(StrangerCount(log, ": " + failed + address + ": 49 more times in the minute after its first\r\n"), 1u)
        << log;
  }
}

}  // namespace
