// The API of a running platewise over real HTTP and HTTPS connections:
// dispatch, sessions, and stopping while clients are connected.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "platform/AsciiText.h"
#include "tests/e2e/RunningPlatewise.h"
#include "tests/peers/FakeHttpPeer.h"

namespace {

using namespace sentrova::testing;
using Json = nlohmann::ordered_json;

// Each target is asked twice of the same running instance, once over plain HTTP and once over TLS.
// The cases show that path items match whatever their case, and only after percent-decoding:
// "%43reateAuthSession" is read as CreateAuthSession. Items past the third are ignored, and the
// query plays no part in dispatch. An unknown item at the first, second or third level answers
// 404.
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
      // A 404 carries no body and an empty reason phrase, yet still names an HTML content type.
      if (c.status == 404) {
        EXPECT_EQ(answer.Body, "") << c.target;
        EXPECT_EQ(answer.ContentType, "text/html; charset=utf-8") << c.target;
        EXPECT_EQ(answer.Reason, "") << c.target;
      }
    }
    // The catalogue is checked only as a non-empty JSON array. Its content type spells "UTF-8" in
    // capitals, unlike the 404's "utf-8", and the comparison is exact.
    const auto catalogue = platewise.Get("/Interfaces/ServicesData/SupportedServices", tls);
    EXPECT_EQ(catalogue.ContentType, "application/json; charset=UTF-8");
    const Json services = Json::parse(catalogue.Body);
    ASSERT_TRUE(services.is_array());
    EXPECT_FALSE(services.empty());
  }
}

// Two sessions are created, the first over HTTP and the second over HTTPS, so ids and nonces are
// drawn from one sequence whichever transport asks.
TEST(PlatewiseApi, SessionsAreCreatedCheckedAndRefreshed) {
  RunningPlatewise platewise;
  const auto first = platewise.Get("/Interfaces/CreateAuthSession");
  const auto second = platewise.Get("/Interfaces/CreateAuthSession", true);
  ASSERT_EQ(first.Status, 200);
  EXPECT_EQ(first.ContentType, "application/json");
  const Json one = Json::parse(first.Body);
  const Json two = Json::parse(second.Body);
  // Integers from 1 to the largest 32-bit one, one after another from where
  // the start drew its first, and then from 1 again.
  const int id = one["id"].get<int>();
  EXPECT_GE(id, 1);
  // The second id is the first plus one, wrapping at the largest int. A first id of 7 needs 8; a
  // first id of 2147483647 needs 1.
  EXPECT_EQ(two["id"].get<int>(), id == std::numeric_limits<int>::max() ? 1 : id + 1);
  EXPECT_NE(one["nOnce"], two["nOnce"]);
  EXPECT_EQ(one["sessionTimeout"], 60000);

  const std::string nonce = one["nOnce"];
  const std::string session = "AuthSession=" + std::to_string(id);
  // The id after the second, wrapped the same way. The two calls above have not handed it out, so
  // using it answers wrSessionNotExist rather than wrInvalidSession.
  const int notGiven = two["id"].get<int>() == std::numeric_limits<int>::max() ? 1 : two["id"].get<int>() + 1;
  struct Case {
    std::string query;
    int status;
    const char* body;
  };
  // The digest is compared byte for byte, so its lower-cased form is an invalid session. A session
  // that is not an integer counts as a missing parameter, not as an unknown session.
  for (const auto& c : std::vector<Case>{
           {session + "&AuthData=" + Digest(nonce), 200, R"({"Response":"wrOK"})"},
           {session + "&AuthData=" + sentrova::platform::ToLowerAscii(Digest(nonce)), 400,
            R"({"Response":"wrInvalidSession"})"},
           {"AuthSession=abc&AuthData=X", 400, R"({"Response":"wrMissingParameters"})"},
           {"AuthSession=" + std::to_string(notGiven) + "&AuthData=X", 400, R"({"Response":"wrSessionNotExist"})"},
       }) {
    const auto answer = platewise.Get("/Interfaces/UpdateAuthSession?" + c.query);
    EXPECT_EQ(answer.Status, c.status) << c.query;
    EXPECT_EQ(answer.Body, c.body) << c.query;
    EXPECT_EQ(answer.ContentType, "application/json") << c.query;
  }
}

// The depths are sized to each path's body limit. For the refresh, 30000 '[' plus 30000 ']' plus
// the 20 bytes around them is 60020 bytes, under 64 KiB. For the event, 400000 bytes stays well
// under 64 MiB. The request at 601 checks that the program still answers after both.
TEST(PlatewiseApi, HostileBodiesGetAnAnswerNotACrash) {
  RunningPlatewise platewise;
  // Each as deep as the path's body limit allows: a session's refresh takes
  // at most 64 KiB, an event whose credentials are in its body 64 MiB.
  for (const auto& [target, depth] : {std::pair<const char*, std::size_t>{"/Interfaces/UpdateAuthSession", 30000},
                                      {"/Interfaces/Event?AuthData=x", 200000}}) {
    std::string deep = R"({"id":)";
    deep.append(depth, '[');
    deep.append(depth, ']');
    // The result is {"id":[[...]],"authdata":"x"}. Because "id" is a nested array and not a
    // number, the expected answer is wrMissingParameters.
    deep += R"(,"authdata":"x"})";
    const auto answer = platewise.Post(target, deep);
    EXPECT_EQ(answer.Status, 400) << target;
    EXPECT_EQ(answer.Body, R"({"Response":"wrMissingParameters"})") << target;
  }
  EXPECT_EQ(platewise.Get("/Interfaces/CreateAuthSession").Status, 200) << "still serving";
}

// Every body is compared exactly, including the space after the colon that only the credentialed
// paths' wrInvalidRequest has.
TEST(PlatewiseApi, JSONBodiesThatAreNoObjectAreInvalidRequests) {
  RunningPlatewise platewise;
  const Json session = Json::parse(platewise.Get("/Interfaces/CreateAuthSession").Body);
  const std::string credentials =
      "?AuthSession=" + std::to_string(session["id"].get<int>()) + "&AuthData=" + Digest(session["nOnce"]);
  struct Target {
    std::string path;
    const char* answer;  // what the same path answers for a body that is not JSON at all
  };
  const std::vector<Target> targets = {
      {"/Interfaces/Event" + credentials, R"({"Response": "wrInvalidRequest"})"},
      {"/Interfaces/ServicesData/TestDatabaseConnection" + credentials, R"({"Response": "wrInvalidRequest"})"},
      // Without credentials in the query the body is where they would be.
      {"/Interfaces/Event", R"({"Response":"wrMissingParameters"})"},
      {"/Interfaces/UpdateAuthSession", R"({"Response":"wrMissingParameters"})"},
  };
  for (const auto& target : targets) {
    // All but "not json" parse as JSON, but none is an object. Each must still give the same 400
    // answer the path gives for text that is not JSON at all.
    for (const char* body : {"not json", "[1]", "[]", R"("text")", "42", "null", "true"}) {
      const auto answer = platewise.Post(target.path, body);
      ASSERT_TRUE(answer.Ok()) << answer.Error;
      EXPECT_EQ(answer.Status, 400) << target.path << " " << body;
      EXPECT_EQ(answer.Body, target.answer) << target.path << " " << body;
    }
  }
}

TEST(PlatewiseApi, ServicesNamedLikeTheProgramsLogsWriteFilesOfTheirOwn) {
  FakeHttpPeer peer;
  RunningPlatewise platewise("[LOG]\nLogActivated=1\n");
  const Json session = Json::parse(platewise.Get("/Interfaces/CreateAuthSession").Body);
  const std::string credentials =
      "?AuthSession=" + std::to_string(session["id"].get<int>()) + "&AuthData=" + Digest(session["nOnce"]);
  const auto service = [&](const char* name) {
    return Json{{"ServiceType", "stHTTPRequest"},
                {"ServiceName", name},
                {"Fields", {{"ftURL", peer.Url(std::string("/") + name)}, {"ftHTTPMethod", "GET"}}}};
  };
  // The two services are named "Server" and "database", which also name logs of the program
  // itself.
  const Json post = {{"Services", {service("Server"), service("database")}},
                     {"Event", {{"licensePlate", "ABC1D23"}, {"cameraName", "Gate 1"}}}};
  const auto accepted = platewise.Post("/Interfaces/Event" + credentials, post.dump());
  ASSERT_EQ(accepted.Status, 200) << accepted.Body;

  // logOf joins every file in the home folder whose name starts with "Platewise_<source>_". When
  // none matches it returns an empty string, which is what the check at 661 expects for
  // "database".
  const auto logOf = [&](const std::string& source) {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(platewise.Home.Folder.Path)) {
      if (entry.path().filename().string().starts_with("Platewise_" + source + "_")) text += ReadWholeFile(entry.path());
    }
    return text;
  };
  for (const char* name : {"Server", "database"}) {
    const std::string line = "Send the get request - " + peer.Url(std::string("/") + name);
    // Services run after the event has already been accepted, so the test polls for up to 10 s for
    // each service's request line in its own log.
    EXPECT_TRUE(WaitFor([&] { return logOf(std::string("Service_") + name).find(line) != std::string::npos; }, 10s))
        << name;
  }
  const std::string server = logOf("Server");
  EXPECT_NE(server.find("Interface Events - New Query Request"), std::string::npos) << server;
  // The service's request line must not leak into the program's own "Server" log, which holds only
  // the incoming event.
  EXPECT_EQ(server.find("Send the get request"), std::string::npos) << server;
  EXPECT_EQ(logOf("database"), "");
}

// The session timeout is set to 1000 ms, so the first refresh succeeds and the session then idles
// until swept.
TEST(PlatewiseApi, AnIdleSessionExpires) {
  RunningPlatewise platewise("[Authentication]\nSessionTimeout=1000\n");
  const Json session = Json::parse(platewise.Get("/Interfaces/CreateAuthSession").Body);
  const std::string update = "/Interfaces/UpdateAuthSession?AuthSession=" + std::to_string(session["id"].get<int>());
  const std::string query = update + "&AuthData=" + Digest(session["nOnce"]);
  EXPECT_EQ(platewise.Get(query).Status, 200);
  // Polled with a wrong digest, which does not refresh the session. The sweep
  // runs every 5 s on the main thread: the session goes within about 6 s.
  const std::string probe = update + "&AuthData=X";
  // While the session exists, a wrong digest answers wrInvalidSession. Once the sweep removes it,
  // the same probe answers wrSessionNotExist. The 15 s bound leaves room over the roughly 6 s the
  // sweep needs.
  EXPECT_EQ(platewise.Get(probe).Body, R"({"Response":"wrInvalidSession"})");
  EXPECT_TRUE(WaitFor([&] { return platewise.Get(probe).Body == R"({"Response":"wrSessionNotExist"})"; }, 15s));
}

TEST(PlatewiseApi, KeysThatGoBeforeAnyLoginKeepTheAccountConfiguredAtStart) {
  // Started with an account of its own; the keys go before anyone logs in.
  const std::string account = "[Authentication]\nUserName=operador\nPassword=s3nha\n";
  RunningPlatewise platewise(account);
  const std::filesystem::path settings = platewise.Home.Folder.Path / "Platewise.ini";
  std::string text = ReadWholeFile(settings);
  ASSERT_NE(text.find(account), std::string::npos) << text;
  // The account text is cut out of the settings file the program was started with. This makes
  // UserName and Password go missing while the program runs, before any session is created.
  text.erase(text.find(account), account.size());
  WriteWholeFile(settings, text);

  const Json session = Json::parse(platewise.Get("/Interfaces/CreateAuthSession").Body);
  const std::string nonce = session["nOnce"];
  const std::string update =
      "/Interfaces/UpdateAuthSession?AuthSession=" + std::to_string(session["id"].get<int>()) + "&AuthData=";
  // The public built-in account stays shut; the configured one goes on.
  EXPECT_EQ(platewise.Get(update + Digest(nonce)).Body, R"({"Response":"wrInvalidSession"})");
  // A digest built with the default arguments of Digest is refused. One built from the account
  // removed from the file is accepted, because the program keeps the account it read at start and
  // reports that on stderr.
  EXPECT_EQ(platewise.Get(update + Digest(nonce, "operador", "s3nha")).Body, R"({"Response":"wrOK"})");
  EXPECT_NE(platewise.Run.Stderr().find("UserName or Password is missing from " + settings.string() +
                                        "; the account configured before stays in effect"),
            std::string::npos)
      << platewise.Run.Stderr();
}

// What the other end of the connected socket fd has not read yet: the receive
// queue of that end, from /proc/net/tcp; nothing when the connection is not listed.
std::optional<unsigned long> UnreadByThePeer(int fd) {
  // "here" is this end's address and "there" is the program's. Both ends are on loopback, so
  // /proc/net/tcp holds a row for each. The program's row has its own port as local and ours as
  // remote. Only ports are compared, and only the IPv4 table is read.
  sockaddr_in here{}, there{};
  socklen_t size = sizeof here;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&here), &size) != 0) return std::nullopt;
  size = sizeof there;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&there), &size) != 0) return std::nullopt;
  // The field has the form "ADDR:PORT" in hex. For example, "0100007F:1F90" gives port 0x1F90,
  // which is 8080.
  const auto portOf = [](const std::string& address) {
    return std::stoul(address.substr(address.find(':') + 1), nullptr, 16);
  };
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    // The fifth field is "tx_queue:rx_queue" in hex, and the part after ':' is the receive queue.
    // "00000010:00000000" gives 0.
    fields >> slot >> local >> remote >> state >> queues;
    if (portOf(local) == ntohs(there.sin_port) && portOf(remote) == ntohs(here.sin_port))
      return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return std::nullopt;
}

// The instance is stopped with SIGTERM while one client has sent nothing and another has sent only
// part of a request.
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
  // The request declares a Content-Length of 100 but sends one byte of body, so the program is
  // left waiting for the other 99.
  const std::string partial = "POST /Interfaces/CreateAuthSession HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{";
  ASSERT_EQ(::send(halfway, partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));
  // Half-way once the program has read what was sent.
  EXPECT_TRUE(WaitFor([&] { return UnreadByThePeer(halfway) == 0ul; }));

  // The clock starts just before the signal. Exit must be status 0 within 10 s, while both client
  // sockets are still open; they are closed only afterwards.
  const auto stopAsked = std::chrono::steady_clock::now();
  platewise.Run.Signal(SIGTERM);
  EXPECT_EQ(platewise.Run.WaitForExit(), 0) << platewise.Run.Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, 10s);
  ::close(silent);
  ::close(halfway);
}

}  // namespace
