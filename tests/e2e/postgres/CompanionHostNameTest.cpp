// A PlatewiseDatabase that an event's services name by host names, which a
// slow name server answers: the real platewise, started with a resolver of
// the test's own (tests/peers/with-resolver.sh: a resolv.conf bound over
// /etc/resolv.conf in a mount namespace of its own, naming
// tests/peers/slow_dns.py on a loopback address), the real
// platewise-database and the PostgreSQL fixture's server.

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/MonitoringStream.h"
#include "tests/e2e/RunningCompanion.h"
#include "tests/e2e/RunningPlatewise.h"
#include "tests/support/PostgresFixture.h"

namespace {

using namespace sentrova::testing;
using Json = nlohmann::ordered_json;

const std::string kPeers = std::string(PLATEWISE_SOURCE_DIR) + "/tests/peers";

// A name server of the test's own on a loopback address of its own at port
// 53 (a resolv.conf names no port), answering the names given after delay,
// with its log of queries and answers; and the resolv.conf that names it.
// Why, when it cannot be had here (no right to bind port 53 or to make a
// mount namespace).
class TSlowNameServer {
public:
  TSlowNameServer(const std::string& delay, const std::map<std::string, std::string>& names) {
    // The machine is shared with other tests: an address of this process's.
    for (int attempt = 0; attempt < 20 && !Run; ++attempt) {
      Address = "127.53." + std::to_string((::getpid() + attempt) % 250 + 1) + "." + std::to_string(attempt + 1);
      std::vector<std::string> arguments = {kPeers + "/slow_dns.py", "--listen", Address, "--port", "53", "--delay",
                                            delay, "--log", (Folder.Path / "queries.log").string()};
      for (const auto& [name, address] : names) {
        arguments.push_back("--name");
        arguments.push_back(name + "=" + address);
      }
      Run.emplace(arguments, Folder.Path, "/usr/bin/python3");
      if (!Run->Started() ||
          !WaitFor([&] { return Run->Stdout().find("ready") != std::string::npos || !Run->IsRunning(); }, 20s) ||
          Run->Stdout().find("ready") == std::string::npos) {
        WhyNot = "the name server did not start: " + Run->Stderr();
        Run.reset();
        if (WhyNot.find("Permission denied") != std::string::npos) return;  // no right to port 53
      }
    }
    if (!Run) return;
    WhyNot.clear();
    Conf = Folder.Path / "resolv.conf";
    WriteWholeFile(Conf, "nameserver " + Address + "\noptions timeout:30 attempts:1\n");
    // The wrapper says so when it cannot give a command a resolv.conf.
    const std::string probe = "'" + kPeers + "/with-resolver.sh' '" + Conf.string() + "' -- true 2>'" +
                              (Folder.Path / "probe.err").string() + "'";
    const int status = std::system(probe.c_str());
    if (status != 0) WhyNot = ReadWholeFile(Folder.Path / "probe.err");
  }

  // Empty when the name server serves and a program can be started with it.
  const std::string& WhyNotHere() const { return WhyNot; }
  // The launcher of a program that resolves names through it.
  std::vector<std::string> Launcher() const { return {kPeers + "/with-resolver.sh", Conf.string(), "--"}; }
  // The lines of its log so far.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::istringstream text(ReadWholeFile(Folder.Path / "queries.log"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

private:
  TempHome Folder;
  std::string Address;
  fs::path Conf;
  std::optional<ProgramRun> Run;
  std::string WhyNot;
};

// A development certificate (SSLKey, SSLCert, SSLRootCert, as
// scripts/dev-cert.sh makes them) in folder for localhost and names, which
// the bridge verifies a companion reached by those names against.
void MakeCertificateFor(const fs::path& folder, const std::map<std::string, std::string>& names) {
  std::string alternatives = "DNS:localhost,IP:127.0.0.1";
  for (const auto& [name, address] : names) alternatives += ",DNS:" + name;
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost "
      "-addext 'subjectAltName=" + alternatives + "' -keyout '" + (folder / "SSLKey").string() + "' -out '" +
      (folder / "SSLCert").string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  fs::copy_file(folder / "SSLCert", folder / "SSLRootCert");
}

// A database service at host whose statement sleeps for half a second, then
// answers a row with the plate.
Json SleepingServiceAt(const std::string& host, std::uint16_t port, const std::string& serviceName) {
  return {{"ServiceType", "stDatabase"},
          {"ServiceName", serviceName},
          {"Fields",
           {{"ftHost", host},
            {"ftPort", port},
            {"ftDatabaseType", "ODBC"},
            {"ftConnectionName", "e2e-names"},
            {"ftSourceName", "PlatewisePG"},
            {"ftUsername", "reader@host"},
            {"ftPassword", "names-pw"},
            {"ftDatabaseQuery", "SELECT 'ABC1234' AS plate, pg_sleep(0.5)::text AS slept"}}}};
}

TEST(CompanionByHostName, EveryNameIsLookedUpAtOnceAndOnceOnlyAndAnUnknownNameFailsAlone) {
  // Eight names of the companion, each answered after 2.5 s; the bridge's
  // time-out 4 s. A lookup waits only for its own answer, bounded as
  // libcurl's own resolution was (by the time-out for connecting), and the
  // call then connects to what it found: every name is asked for once, all
  // of them before the first answer, and every service has its row. A name
  // the server does not know fails its service alone, with its reason.
  std::map<std::string, std::string> names;
  for (int i = 0; i < 8; ++i) names["db" + std::to_string(i) + ".platewise.test"] = "127.0.0.1";
  TSlowNameServer nameServer("2.5", names);
  if (!nameServer.WhyNotHere().empty()) GTEST_SKIP() << nameServer.WhyNotHere();

  TempHome certificates;
  MakeCertificateFor(certificates.Path, names);
  RunningCompanion companion(certificates.Path, PostgresDataSource("PlatewisePG", PostgresFixturePort()));
  RunningPlatewise platewise("[Requests]\nCaFile=" + companion.RootCertificate().string() + "\nTimeout=4000\n",
                             nameServer.Launcher());
  ClientSession session(platewise);
  Stream stream(platewise, session);
  ASSERT_TRUE(stream.WaitUntilOpen());

  Json services = Json::array();
  for (const auto& [name, address] : names) services.push_back(SleepingServiceAt(name, companion.Port, name));
  services.push_back(SleepingServiceAt("nowhere.platewise.test", companion.Port, "nowhere"));
  const Json post = {{"Services", services}, {"Event", {{"licensePlate", "ABC1234"}, {"cameraName", "Gate 1"}}}};
  const auto accepted = platewise.Post("/Interfaces/Event?" + session.Query(), post.dump());
  ASSERT_EQ(accepted.Status, 200) << accepted.Error;
  ASSERT_TRUE(WaitFor([&] { return stream.Answers().size() == 1; }, 60s)) << "no answer on the stream";

  const Json answer = stream.Answers().front();
  ASSERT_EQ(answer["Services"].size(), names.size() + 1) << answer.dump();
  for (const Json& entry : answer["Services"]) {
    const std::string service = entry["ServiceName"].get<std::string>();
    SCOPED_TRACE(service);
    if (service == "nowhere") {
      EXPECT_EQ(entry.value("Error", ""),
                "The address of PlatewiseDatabase's host nowhere.platewise.test could not be resolved: Name or "
                "service not known")
          << entry.dump();
    } else {
      EXPECT_NE(entry.dump().find(R"({"Key":"plate","Value":"ABC1234"})"), std::string::npos) << entry.dump();
    }
  }

  // Each name's A query came once, and every one before the first answer.
  const std::vector<std::string> log = nameServer.Log();
  std::map<std::string, int> asked;
  std::size_t firstAnswer = log.size();
  std::size_t lastAsked = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].starts_with("answered") && firstAnswer == log.size()) firstAnswer = i;
    if (log[i].starts_with("asked ") && log[i].ends_with(" 1")) {
      ++asked[log[i].substr(6, log[i].size() - 8)];
      if (names.contains(log[i].substr(6, log[i].size() - 8))) lastAsked = i;
    }
  }
  std::string text;
  for (const auto& line : log) text += line + "\n";
  for (const auto& [name, address] : names) EXPECT_EQ(asked[name], 1) << name << "\n" << text;
  EXPECT_LT(lastAsked, firstAnswer) << "a name waited for another's lookup\n" << text;
}

}  // namespace
