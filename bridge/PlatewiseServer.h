#pragma once
// The one server object of platewise: it owns everything that answers the
// network — the HTTP server with one binding per configured port, the TLS
// settings for the ports that speak HTTPS, the authentication sessions and the
// command interfaces. Made by the service's start handler on the main thread
// and freed by its stop handler there; handler threads only read it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/PlatewiseCommandProcessor.h"

namespace sentrova::platform {
class HttpServer;
}

namespace sentrova::bridge {

class TPlatewiseAuthSessionList;
class TBridgeRequestManager;
class TPlatewiseCommandInterfaceEvents;
class TParkedRequestManagers;

struct TPlatewisePort {
  std::int32_t Port = 0;  // as configured; 0: one the system picks
  bool TLS = false;
  std::string Setting;  // where the port was read from, as "[Server] HTTPPort"; empty for a fixed one
  std::uint16_t Bound = 0;  // the port listened on, once the server is active
};

class TPlatewiseServer {
public:
  // Builds and activates everything, logging "Initializing Platewise...",
  // "Platewise Active" and "Platewise Initialized", and a warning while the
  // built-in account is in effect. Settings it cannot serve with (a port out of
  // range, named by its setting and the file; one port for both HTTP and
  // HTTPS) are refused: it logs "Error loading
  // Platewise: " with the reason and throws an exception whose text is that
  // line. When activation fails it logs the same prefix with the reason and
  // throws the server's own error.
  TPlatewiseServer();
  // Deactivates the HTTP server first, so that no handler thread runs while
  // what it uses is freed.
  ~TPlatewiseServer();
  TPlatewiseServer(const TPlatewiseServer&) = delete;
  TPlatewiseServer& operator=(const TPlatewiseServer&) = delete;

  // Appends (port, tls) unless the port is listed already: the first flag wins.
  void AddPort(std::int32_t port, bool tls, std::string setting = {});
  const std::vector<TPlatewisePort>& Ports() const { return PortList; }

  TPlatewiseAuthSessionList& SessionList() { return *Sessions; }
  TBridgeRequestManager& RequestManager() { return *Requests; }

  // The handler of every request, on the connection's thread.
  void ServerCommandGet(TPlatewiseRequestContext& context);
  bool ProcessInterfacesRequest(TPathItems& pathItems, TPlatewiseRequestContext& context);
  // For a request whose head has arrived and whose body has not: the answer it
  // is bound to get whatever its body holds (404 where nothing serves its path
  // on its port, the 400 of credentials in the query that do not pass), so
  // that such a body is never read. On an I/O thread.
  std::optional<platform::HttpResponse> AnswerBeforeBody(const platform::HttpRequest& head) const;
  // For such a request that AnswerBeforeBody let through and that is no
  // callback a delivery waits for (AwaitedCallback): whether its head alone
  // shows a logged-in client, that is AuthSession and AuthData in its query
  // that pass, on a path whose command checks them. Every other body
  // (credentials in the body, commands that take none) holds within the part
  // of [Server] MaxBodiesMB that bodies of senders not known may hold. On an
  // I/O thread.
  bool SenderKnown(const platform::HttpRequest& head) const;
  // Whether the request is a service's callback that a delivery waits for,
  // served on the port it came to: its body holds the callbacks' own share
  // of [Server] MaxBodiesMB, which no other body may take. On an I/O thread.
  bool AwaitedCallback(const platform::HttpRequest& head) const;
  // Whether the request is served on the I/O thread that read it: a body of
  // at most 64 KiB, and a command that declares it answers without waiting
  // (TPlatewiseCommandProcessorClass::RunsInline). On an I/O thread.
  bool RunsInline(const platform::HttpRequest& request) const;

private:
  void Build();
  void LoadProcessorPorts();

  std::vector<TPlatewisePort> PortList;
  // Created first and freed last: the parked-request managers, then the request manager.
  std::unique_ptr<TParkedRequestManagers> ParkedManagers;
  std::unique_ptr<TBridgeRequestManager> Requests;
  std::unique_ptr<TPlatewiseAuthSessionList> Sessions;
  TPlatewiseCommandInterfaceList Interfaces;
  TPlatewiseCommandInterfaceEvents* EventsInterface = nullptr;  // one of Interfaces
  std::unique_ptr<platform::HttpServer> HttpServer;
};

}  // namespace sentrova::bridge
