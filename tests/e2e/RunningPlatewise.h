#pragma once
// A platewise started for one test, with the client calls the API tests share.

#include <stdexcept>
#include <string>
#include <vector>

#include "core/FuncoesCrypt.h"
#include "platform/HttpClient.h"
#include "tests/e2e/ProgramRunner.h"

namespace sentrova::testing {

using platform::HttpClientRequest;
using platform::HttpClientResult;
using platform::SendHttpRequest;

// One running platewise for a whole test.
class RunningPlatewise {
public:
  explicit RunningPlatewise(const std::string& extraSettings = "", const std::string& serverSettings = "",
                            const std::map<std::string, std::string>& gatewaySettings = {})
      : Home(extraSettings, serverSettings, gatewaySettings), Run(Home.Arguments(), Home.Folder.Path) {
    WaitUntilServing();
  }

  // Stops the program as a service stop does (SIGTERM) and starts it again
  // in the same home, on the same ports, as an operator's restart: what it
  // kept in memory is gone, its settings and files stay.
  void Restart() {
    Run.Signal(SIGTERM);
    if (Run.WaitForExit() != 0) throw std::runtime_error("platewise did not stop: " + Run.Stderr());
    Run = ProgramRun(Home.Arguments(), Home.Folder.Path);
    WaitUntilServing();
  }

  // Started through launcher: a program and its first arguments, which runs
  // the command that follows them (tests/peers/with-resolver.sh RESOLV_CONF
  // --), here platewise with its own arguments.
  RunningPlatewise(const std::string& extraSettings, const std::vector<std::string>& launcher)
      : Home(extraSettings), Run(Launched(launcher, Home.Arguments()), Home.Folder.Path, launcher.front()) {
    WaitUntilServing();
  }

  HttpClientResult Get(const std::string& target, bool tls = false, std::uint16_t port = 0) {
    HttpClientRequest request;
    const std::uint16_t chosen = port ? port : (tls ? Home.HttpsPort : Home.HttpPort);
    request.Url = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(chosen) + target;
    request.CaFile = (Home.Folder.Path / "SSLRootCert").string();
    request.ResponseTimeout = 10s;
    return SendHttpRequest(request);
  }

  HttpClientResult Post(const std::string& target, const std::string& body) {
    HttpClientRequest request;
    request.Method = "POST";
    request.Url = "http://127.0.0.1:" + std::to_string(Home.HttpPort) + target;
    request.ContentType = "application/json";
    request.Body = body;
    request.ResponseTimeout = 10s;
    return SendHttpRequest(request);
  }

  ProgramHome Home;
  ProgramRun Run;

private:
  void WaitUntilServing() {
    if (!Run.Started() || !WaitFor([&] { return Listening(Home.HttpPort) && Listening(Home.HttpsPort); })) {
      throw std::runtime_error("platewise did not start: " + Run.Stderr());
    }
  }

  static std::vector<std::string> Launched(const std::vector<std::string>& launcher,
                                           const std::vector<std::string>& arguments) {
    std::vector<std::string> all(launcher.begin() + 1, launcher.end());
    all.push_back(PLATEWISE_EXECUTABLE);
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }
};

// A session's digest for an account, by default the built-in one.
inline std::string Digest(const std::string& nonce, const std::string& user = "XPAAE",
                          const std::string& password = "xpaae") {
  using sentrova::core::TCrypt;
  const std::string passwordDigest = TCrypt::Hash(password, sentrova::core::chMD5, sentrova::core::teUTF8);
  return TCrypt::Hash(nonce + ":" + user + ":" + passwordDigest, sentrova::core::chMD5, sentrova::core::teUTF8);
}

}  // namespace sentrova::testing
