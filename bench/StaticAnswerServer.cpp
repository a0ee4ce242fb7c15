// A minimal server on the project's HTTP layer that answers every request with
// the same small JSON body: the baseline against which the API's own answers
// are measured. With a folder it speaks TLS instead, with the certificate
// files the programs use (SSLCert, SSLKey, SSLRootCert in that folder, as
// scripts/dev-cert.sh makes them) and the programs' cipher list.
//   static-answer-server PORT [TLS_FOLDER]

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/HttpServer.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: static-answer-server PORT [TLS_FOLDER]\n";
    return 2;
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const bool tls = argc == 3;
  sentrova::platform::HttpServerConfig config;
  config.Bindings.push_back({static_cast<std::uint16_t>(std::atoi(argv[1])), tls, "127.0.0.1"});
  if (tls) {
    const std::string folder = std::string(argv[2]) + "/";
    config.Tls.CertificateFile = folder + "SSLCert";
    config.Tls.PrivateKeyFile = folder + "SSLKey";
    config.Tls.RootCertificateFile = folder + "SSLRootCert";
  }
  sentrova::platform::HttpServer server(
      config, [](const sentrova::platform::HttpRequest&, sentrova::platform::HttpResponse& response,
                 sentrova::platform::HttpConnection&) {
        response.ContentType = "application/json";
        response.Body = R"({"Response":"wrOK"})";
      });
  try {
    server.Start();
  } catch (const std::exception& e) {
    std::cerr << "static-answer-server: " << e.what() << "\n";
    return 1;
  }
  int received = 0;
  sigwait(&stopSignals, &received);
  server.Stop();
  return 0;
}
