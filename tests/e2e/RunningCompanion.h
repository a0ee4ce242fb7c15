#pragma once
// A real platewise-database for end-to-end tests.

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/HttpClient.h"
#include "tests/e2e/ProgramRunner.h"

namespace sentrova::testing {

// A running platewise-database in a home of its own, with a SQLite data
// source "E2ELite" in its own odbc.ini. The odbc.ini and the registry folder
// are named through the environment, which the programs started while the
// object lives inherit; the previous values come back with its end. Made and
// ended on the test thread.
class RunningCompanion {
public:
  // certificateFolder: where SSLKey, SSLCert and SSLRootCert are copied from;
  // empty: a development certificate of its own. moreDataSources: further
  // sections of its odbc.ini. connectionSettings: further lines of
  // [Connection] in its PlatewiseDatabase.ini (ListenAddress, ClientCaFile,
  // ...); name a ClientCaFile by its full path: the program starts here,
  // before a caller could put files into Home.
  explicit RunningCompanion(const fs::path& certificateFolder = {}, const std::string& moreDataSources = "",
                            const std::string& connectionSettings = "") {
    if (certificateFolder.empty()) {
      const std::string command = std::string("bash '") + PLATEWISE_SOURCE_DIR + "/scripts/dev-cert.sh' '" +
                                  Home.Path.string() + "' >/dev/null";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("dev-cert.sh failed");
    } else {
      for (const char* name : {"SSLKey", "SSLCert", "SSLRootCert"}) {
        fs::copy_file(certificateFolder / name, Home.Path / name);
      }
    }
    WriteWholeFile(Home.Path / "odbc.ini",
                   "[E2ELite]\nDriver=SQLite3\nDatabase=" + (Home.Path / "lpr.db").string() + "\n" +
                       (moreDataSources.empty() ? "" : "\n" + moreDataSources));
    fs::create_directory(Home.Path / "registry");
    SetEnvironment("ODBCINI", (Home.Path / "odbc.ini").string());
    SetEnvironment("SENTROVA_REGISTRY_DIR", (Home.Path / "registry").string());
    WriteWholeFile(Home.Path / "PlatewiseDatabase.ini",
                   "[Connection]\nListenPort=" + std::to_string(Port) + "\n" + connectionSettings);
    Run.emplace(std::vector<std::string>{"--home", Home.Path.string()}, Home.Path,
                SiblingProgram("platewise-database"));
    if (!Run->Started() || !WaitFor([&] { return Listening(Port); })) {
      throw std::runtime_error("platewise-database did not start: " + Run->Stderr());
    }
  }
  ~RunningCompanion() {
    Run.reset();
    for (const auto& [name, value] : SavedEnvironment) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // The PEM file a client verifies the companion's certificate against.
  fs::path RootCertificate() const { return Home.Path / "SSLRootCert"; }
  // A QueryLPR post of body (JSON) to it over HTTPS, its certificate
  // verified, waiting at most timeout for the answer.
  platform::HttpClientRequest QueryLPRRequest(std::string body, std::chrono::milliseconds timeout) const {
    platform::HttpClientRequest request;
    request.Method = "POST";
    request.Url = "https://127.0.0.1:" + std::to_string(Port) + "/PlatewiseDatabase/QueryLPR";
    request.ContentType = "application/json";
    request.Body = std::move(body);
    request.CaFile = RootCertificate().string();
    request.ResponseTimeout = timeout;
    return request;
  }
  pid_t ProcessId() const { return Run->ProcessId(); }
  // What it printed so far (its start report once it serves).
  std::string Stdout() const { return Run->Stdout(); }
  std::string Stderr() const { return Run->Stderr(); }
  void Signal(int signal) { Run->Signal(signal); }
  // Its exit code, or -1 when it did not end within limit or died of a signal.
  int WaitForExit(std::chrono::milliseconds limit) { return Run->WaitForExit(limit); }

  TempHome Home;
  std::uint16_t Port = FreeTcpPort();

private:
  void SetEnvironment(const std::string& name, const std::string& value) {
    const char* previous = std::getenv(name.c_str());
    SavedEnvironment.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> SavedEnvironment;
  std::optional<ProgramRun> Run;
};

}  // namespace sentrova::testing
