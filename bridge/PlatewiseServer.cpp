#include "bridge/PlatewiseServer.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "bridge/BridgeRequestManager.h"
#include "bridge/PlatewiseAuthSessionList.h"
#include "bridge/PlatewiseCommandInterfaceEvents.h"
#include "bridge/PlatewiseCommandInterfaceGateway.h"
#include "bridge/PlatewiseCommandInterfaceServicesData.h"
#include "bridge/PlatewiseWebUtils.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/drivers/ParkedRequestsManager.h"
#include "core/GeneralHelpers.h"
#include "core/SSLKeyStore.h"
#include "platform/AsciiText.h"
#include "platform/HttpServer.h"
#include "platform/IoContexts.h"
#include "platform/ProgramFolder.h"
#include "platform/ServiceHost.h"
#include "platform/ThreadName.h"

namespace sentrova::bridge {

namespace {
constexpr std::chrono::milliseconds connectionReadTimeout{60000};
constexpr std::chrono::microseconds kMonitoringStreamGatherTime{1000};
// How long a stop waits for events already accepted ([Server] StopGracePeriod).
constexpr std::chrono::milliseconds kDefaultStopGrace{5000};

// Logs why the start fails and raises it; the service host prints the same text.
[[noreturn]] void FailLoading(const std::string& reason) {
  const std::string line = "Error loading Platewise: " + reason;
  TPlatewiseLog::Log(kServerLogSource, line);
  throw std::runtime_error(line);
}

void AnswerNotFound(TPlatewiseRequestContext& context) {
  TPlatewiseServerUtils::SetResponse(404, "", "", context.Response, "");
}

// "/a//b/" -> "a", "", "b", "": the leading "/" dropped, every other one splits.
TPathItems SplitPath(const std::string& decodedDocument) {
  TPathItems items;
  std::string_view rest = decodedDocument;
  if (!rest.empty()) rest.remove_prefix(1);
  while (true) {
    const auto slash = rest.find('/');
    items.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return items;
}

// Whether a request goes to the Gateway interface, read from its head as the
// dispatch reads the path: decoded, items compared without regard to case.
bool NamesGateway(const platform::HttpRequest& head) {
  const TPathItems items = SplitPath(core::URLDecode(head.Document));
  return items.size() >= 2 && platform::SameTextAscii(items[0], "Interfaces") &&
         platform::SameTextAscii(items[1], "Gateway");
}

// The largest body taken by a command that reads none (some clients send a
// few bytes of JSON anyway) or only credentials (a session's id and digest,
// a few dozen bytes).
constexpr std::size_t kSmallBodyLimit = 64 * 1024;

// Whether a request goes to a command that reads no body or only the
// credentials in it: CreateAuthSession, UpdateAuthSession,
// ServicesData/SupportedServices.
bool TakesSmallBody(const platform::HttpRequest& head) {
  const TPathItems items = SplitPath(core::URLDecode(head.Document));
  if (items.size() < 2 || !platform::SameTextAscii(items[0], "Interfaces")) return false;
  if (platform::SameTextAscii(items[1], "CreateAuthSession") ||
      platform::SameTextAscii(items[1], "UpdateAuthSession")) {
    return true;
  }
  return items.size() >= 3 && platform::SameTextAscii(items[1], "ServicesData") &&
         platform::SameTextAscii(items[2], "SupportedServices");
}

// The bodies whose sender their head does not show (credentials in the body,
// commands that take no credentials) may hold this part of [Server]
// MaxBodiesMB together: a quarter, 64 MiB of the default 256, room for one
// largest event with its credentials in its body. The rest stays for the
// clients whose query carries credentials that pass, but for the callbacks'
// own share (below).
constexpr std::size_t kUnknownSenderBodiesPart = 4;

// The services' callbacks that deliveries wait for have a share of [Server]
// MaxBodiesMB of their own, set apart from what every other body may hold,
// so that no client of the API's ports, with credentials or without, can
// hold them off. A callback is a service's short verdict on one plate, sent
// at once (a few hundred bytes; [Server] MaxCallbackBytes is its largest):
// the share holds this many of the largest at once, and many more real ones,
// but never more than a quarter of the bound.
constexpr std::size_t kCallbackBodiesAtOnce = 16;
}  // namespace

TPlatewiseServer::TPlatewiseServer() {
  try {
    Build();
  } catch (...) {
    // The partly built server is taken apart by the destructor's rules.
    if (HttpServer) HttpServer->Stop();
    HttpServer.reset();
    Interfaces.clear();
    Sessions.reset();
    Requests.reset();
    ParkedManagers.reset();
    throw;
  }
}

void TPlatewiseServer::Build() {
  platform::SetCurrentThreadName("Main thread");
  ParkedManagers = std::make_unique<TParkedRequestManagers>();
  Requests = std::make_unique<TBridgeRequestManager>();

  TPlatewiseLog::Log(kServerLogSource, "Initializing Platewise...");
  RequestsTimeout = TConfig::ReadInteger("Requests", "Timeout", RequestsTimeout.load());

  Sessions = std::make_unique<TPlatewiseAuthSessionList>();
  // The account configured now is the one that stays should its keys go
  // from the file while the server runs, whether or not a client has logged
  // in by then.
  TPlatewiseUserAuthentication::ReadAccount();
  // Everyone knows the built-in account's password: with it anyone who knows
  // the user name could post events and read answers.
  if (const std::string warning = TPlatewiseUserAuthentication::AccountWarning(); !warning.empty()) {
    TPlatewiseLog::Log(kServerLogSource, "Warning: " + warning);
  }
  // Read once, at start; not written into a fresh file. The streams are
  // bounded by it too, when it needs room.
  const auto maxConnections = static_cast<std::size_t>(std::clamp<std::int32_t>(
      TConfig::ReadInteger("Server", "MaxConnections", static_cast<std::int32_t>(platform::kHttpDefaultMaxConnections)),
      1, 1000000));
  Interfaces.push_back(std::make_unique<TPlatewiseCommandInterfaceDataGateway>());
  auto events = std::make_unique<TPlatewiseCommandInterfaceEvents>(*Sessions, *Requests, maxConnections);
  EventsInterface = events.get();
  Interfaces.push_back(std::move(events));
  Interfaces.push_back(std::make_unique<TPlatewiseCommandInterfaceServicesData>(*Sessions));

  ServerHTTPPort = TConfig::ReadInteger("Server", "HTTPPort", ServerHTTPPort.load());
  ServerHTTPSPort = TConfig::ReadInteger("Server", "HTTPSPort", ServerHTTPSPort.load());
  // One port cannot speak both: the port list would keep it as HTTP only, and
  // the HTTPS clients would fail without a word in the log.
  if (ServerHTTPPort == ServerHTTPSPort) {
    FailLoading("[Server] HTTPPort and HTTPSPort are both " + std::to_string(ServerHTTPPort.load()) +
                "; give each its own port");
  }
  AddPort(ServerHTTPPort, false, "[Server] HTTPPort");
  AddPort(ServerHTTPSPort, true, "[Server] HTTPSPort");
  LoadProcessorPorts();

  platform::HttpServerConfig config;
  config.ReadTimeout = connectionReadTimeout;
  // Neither is written into a fresh file; read once, at start.
  config.MaxConnections = maxConnections;
  config.HandlerThreads = static_cast<std::size_t>(std::clamp<std::int32_t>(
      TConfig::ReadInteger("Server", "HandlerThreads", static_cast<std::int32_t>(platform::kHttpDefaultHandlerThreads)),
      1, 1024));
  config.Log = [](const std::string& line) { TPlatewiseLog::Log(kServerLogSource, line); };
  config.RunInline = [this](const platform::HttpRequest& request) { return RunsInline(request); };
  // Answers reach a monitoring stream from every I/O thread; under load they
  // leave together, at most a millisecond late, instead of one system call
  // (and one wake of the client) each. A stream that was quiet gets its next
  // answer at once.
  config.StreamGatherTime = kMonitoringStreamGatherTime;
  // The monitoring streams hold their slots until the cap needs room: then
  // a session or address beyond half of it gives up its oldest. The events
  // interface outlives the server's run (Stop comes first).
  config.StreamForRoom = [this] { return EventsInterface->StreamForRoom(); };
  config.StreamsMayMakeRoom = [this] { return EventsInterface->StreamsMayMakeRoom(); };
  // Callbacks come from anyone who reaches a gateway port, without a session:
  // their bodies get a small limit of their own, refused before they are read.
  const auto callbackLimit = static_cast<std::size_t>(TConfig::Read(ConfigKeys::ServerMaxCallbackBytes));
  config.BodyLimit = [callbackLimit](const platform::HttpRequest& head) {
    if (NamesGateway(head)) return callbackLimit;
    // Creating a session and reading the catalogue use no body, refreshing
    // one at most its credentials.
    return TakesSmallBody(head) ? kSmallBodyLimit : platform::kHttpMaxBodyBytes;
  };
  // A body that cannot change the answer is never read, and the bodies read
  // at once hold a bounded amount of memory together (503 beyond it), those
  // whose sender is not known from the head a part of it.
  config.AnswerBeforeBody = [this](const platform::HttpRequest& head) { return AnswerBeforeBody(head); };
  config.MaxBodyBytesInFlight =
      static_cast<std::size_t>(TConfig::Read(ConfigKeys::ServerMaxBodiesMB)) * 1024u * 1024u;
  config.SenderKnown = [this](const platform::HttpRequest& head) { return SenderKnown(head); };
  config.MaxUnknownSenderBodyBytes = config.MaxBodyBytesInFlight / kUnknownSenderBodiesPart;
  // Only a callback that a delivery waits for, on the port of its service,
  // reaches the callbacks' share: one that none waits for is answered before
  // its body (AnswerBeforeBody), and the API's ports serve no callback.
  config.KeptShare = [this](const platform::HttpRequest& head) { return AwaitedCallback(head); };
  config.MaxKeptBodyBytes =
      std::min(kCallbackBodiesAtOnce * callbackLimit, config.MaxBodyBytesInFlight / kUnknownSenderBodiesPart);
  for (const auto& entry : PortList) {
    if (entry.Port < 0 || entry.Port > 65535) {
      FailLoading((entry.Setting.empty() ? "The port " : "The " + entry.Setting + " ") + std::to_string(entry.Port) +
                  " of " + TConfig::FileName() + " is not a TCP port (0 to 65535; 0: one the system picks)");
    }
    config.Bindings.push_back({static_cast<std::uint16_t>(entry.Port), entry.TLS, "0.0.0.0"});
  }
  // The key store is unpacked only for the start: the manager's temporary
  // files (the private key among them) are deleted when it goes, right after
  // the bindings are active or have failed.
  auto keyManager = std::make_unique<core::TSSLKeyManager>(platform::GetProgramFolder());
  config.Tls.PrivateKeyFile = keyManager->SSLKeyFile();
  config.Tls.CertificateFile = keyManager->SSLCertFile();
  config.Tls.RootCertificateFile = keyManager->SSLRootCertFile();
  config.Tls.CipherList = std::string(platform::kHttpDefaultCipherList);

  HttpServer = std::make_unique<platform::HttpServer>(
      std::move(config), [this](const platform::HttpRequest& request, platform::HttpResponse& response,
                                platform::HttpConnection& connection) {
        TPlatewiseRequestContext context{request, response, connection};
        ServerCommandGet(context);
      });
  TPlatewiseLog::Log(kServerLogSource, "Platewise Active");
  try {
    HttpServer->Start();
  } catch (const std::exception& e) {
    // A key store that could not be read says so, rather than the SSLCert
    // that was tried without it.
    const std::string reason = keyManager->TlsLoadFailure(e.what());
    TPlatewiseLog::Log(kServerLogSource, "Error loading Platewise: " + reason);
    keyManager.reset();
    if (reason != e.what()) throw std::runtime_error(reason);
    throw;
  }
  if (!keyManager->KeyStoreProblem().empty()) {
    const std::string warning = keyManager->KeyStoreProblem() + "; the plain files beside it are used instead";
    TPlatewiseLog::Log(kServerLogSource, "Warning: " + warning);
    platform::WriteStandardError("platewise: warning: " + warning + "\n");
  }
  keyManager.reset();
  // A port of 0 was picked by the system: the API's commands are served on
  // the ports actually bound, and the start report names them.
  const std::vector<std::uint16_t> bound = HttpServer->BoundPorts();
  for (std::size_t i = 0; i < PortList.size() && i < bound.size(); ++i) {
    TPlatewisePort& entry = PortList[i];
    entry.Bound = bound[i];
    if (entry.Port != 0) continue;
    if (entry.TLS ? ServerHTTPSPort == 0 : ServerHTTPPort == 0) (entry.TLS ? ServerHTTPSPort : ServerHTTPPort) = bound[i];
    TPlatewiseLog::Log(kServerLogSource, "Listening on port " + std::to_string(bound[i]) + " for " +
                                      (entry.Setting.empty() ? "a port of 0" : entry.Setting + "=0"));
  }
  TPlatewiseLog::Log(kServerLogSource, "Platewise Initialized");
}

TPlatewiseServer::~TPlatewiseServer() {
  // Two steps: no new connection from here on, while events already accepted
  // get a grace period to be delivered and answered on the streams that are
  // still open; then everything stops, and what is left is cancelled.
  if (HttpServer && Requests) {
    try {
      HttpServer->StopAccepting();
      const auto grace = std::chrono::milliseconds(std::clamp<std::int32_t>(
          TConfig::ReadInteger("Server", "StopGracePeriod", static_cast<std::int32_t>(kDefaultStopGrace.count())), 0,
          60000));
      const auto graceEnds = std::chrono::steady_clock::now() + grace;
      if (const std::size_t running = Requests->RunningCount(); running > 0) {
        TPlatewiseLog::Log(kServerLogSource, "Stopping: waiting up to " + std::to_string(grace.count()) + " ms for " +
                                          std::to_string(running) + " events in delivery");
        if (const std::size_t left = Requests->WaitUntilDelivered(grace); left > 0) {
          TPlatewiseLog::Log(kServerLogSource, "Stopping: " + std::to_string(left) +
                                            " events still in delivery after the grace period are cancelled");
        }
      }
      // Answers handed to the streams go out before the connections close.
      if (EventsInterface && !EventsInterface->WaitUntilStreamsWritten(graceEnds)) {
        TPlatewiseLog::Log(kServerLogSource, "Stopping: some monitoring streams had not written every answer");
      }
    } catch (...) {
      // The settings file cannot be read at all: stop at once.
    }
  }
  if (HttpServer) HttpServer->Stop();
  Interfaces.clear();
  HttpServer.reset();
  Sessions.reset();
  Requests.reset();
  ParkedManagers.reset();
}

void TPlatewiseServer::AddPort(std::int32_t port, bool tls, std::string setting) {
  for (const auto& entry : PortList) {
    if (entry.Port == port) return;
  }
  PortList.push_back({port, tls, std::move(setting)});
}

void TPlatewiseServer::LoadProcessorPorts() {
  for (const auto& commandInterface : Interfaces) {
    for (const TPlatewiseCommandProcessorClass* processorClass : commandInterface->Commands()) {
      if (processorClass->UseCustomPort && processorClass->UseCustomPort()) {
        for (const auto& entry : processorClass->CustomPortData()) {
          AddPort(entry.ConnectionPort, entry.SSLEnabled, entry.Setting);
        }
      } else {
        for (const auto& entry : processorClass->Ports) AddPort(entry.ConnectionPort, entry.SSLEnabled, entry.Setting);
      }
    }
  }
}

void TPlatewiseServer::ServerCommandGet(TPlatewiseRequestContext& context) {
  // A handler thread takes the handlers' name; an I/O thread that runs an
  // event itself keeps its own.
  if (platform::IoContexts::CurrentLoop() == nullptr) platform::SetCurrentThreadName("HTTP Request thread");
  // One look at the settings file for the whole request (the session check,
  // the event's [Requests] values, ...), and reads that agree with each other.
  const TConfigReadingScope settings;
  TPathItems pathItems = SplitPath(core::URLDecode(context.Request.Document));
  const std::string first = TPlatewiseServerUtils::GetNextPathItem(pathItems);
  if (!platform::SameTextAscii(first, "Interfaces") || !ProcessInterfacesRequest(pathItems, context)) {
    AnswerNotFound(context);
  }
}

std::optional<platform::HttpResponse> TPlatewiseServer::AnswerBeforeBody(const platform::HttpRequest& head) const {
  const auto notFound = [] {
    platform::HttpResponse answer;
    TPlatewiseServerUtils::SetResponse(404, "", "", answer, "");
    return answer;
  };
  // The same reading of the path as ServerCommandGet and the interfaces.
  TPathItems pathItems = SplitPath(core::URLDecode(head.Document));
  if (!platform::SameTextAscii(TPlatewiseServerUtils::GetNextPathItem(pathItems), "Interfaces")) return notFound();
  const std::string next = TPlatewiseServerUtils::PeekNextPathItem(pathItems);
  if (platform::SameTextAscii(next, "CreateAuthSession")) return std::nullopt;
  if (platform::SameTextAscii(next, "UpdateAuthSession")) {
    return TPlatewiseUserAuthentication::AnswerBeforeBody(head, *Sessions, false);
  }
  const std::string name = TPlatewiseServerUtils::GetNextPathItem(pathItems);
  for (const auto& commandInterface : Interfaces) {
    if (!platform::SameTextAscii(commandInterface->Name(), name)) continue;
    switch (commandInterface->ClassifyRequest(pathItems, head)) {
      case TPlatewiseRequestKind::NotServed:
        continue;
      case TPlatewiseRequestKind::Served:
        return std::nullopt;
      case TPlatewiseRequestKind::ServedWithQueryAuthData:
        return TPlatewiseUserAuthentication::AnswerBeforeBody(head, *Sessions, true);
      case TPlatewiseRequestKind::AwaitedCallback:
        return std::nullopt;
      case TPlatewiseRequestKind::UnawaitedCallback: {
        // No delivery waits for it: the body would change nothing, and the
        // service gets the answer it gets for any callback.
        platform::HttpResponse answer;
        SetCallbackAnswer(answer);
        return answer;
      }
    }
  }
  return notFound();
}

bool TPlatewiseServer::SenderKnown(const platform::HttpRequest& head) const {
  // The same reading of the path as AnswerBeforeBody: only a command that
  // checks credentials, and of them only those in the query, tell who sends.
  TPathItems pathItems = SplitPath(core::URLDecode(head.Document));
  if (!platform::SameTextAscii(TPlatewiseServerUtils::GetNextPathItem(pathItems), "Interfaces")) return false;
  const std::string next = TPlatewiseServerUtils::PeekNextPathItem(pathItems);
  if (platform::SameTextAscii(next, "CreateAuthSession")) return false;
  bool checked = platform::SameTextAscii(next, "UpdateAuthSession");
  if (!checked) {
    const std::string name = TPlatewiseServerUtils::GetNextPathItem(pathItems);
    for (const auto& commandInterface : Interfaces) {
      if (!platform::SameTextAscii(commandInterface->Name(), name)) continue;
      const TPlatewiseRequestKind kind = commandInterface->ClassifyRequest(pathItems, head);
      if (kind == TPlatewiseRequestKind::NotServed) continue;
      checked = kind == TPlatewiseRequestKind::ServedWithQueryAuthData;
      break;
    }
  }
  return checked && TPlatewiseUserAuthentication::CredentialsInQueryPass(head, *Sessions);
}

bool TPlatewiseServer::AwaitedCallback(const platform::HttpRequest& head) const {
  // The same reading of the path as AnswerBeforeBody.
  TPathItems pathItems = SplitPath(core::URLDecode(head.Document));
  if (!platform::SameTextAscii(TPlatewiseServerUtils::GetNextPathItem(pathItems), "Interfaces")) return false;
  const std::string name = TPlatewiseServerUtils::GetNextPathItem(pathItems);
  for (const auto& commandInterface : Interfaces) {
    if (!platform::SameTextAscii(commandInterface->Name(), name)) continue;
    const TPlatewiseRequestKind kind = commandInterface->ClassifyRequest(pathItems, head);
    if (kind == TPlatewiseRequestKind::NotServed) continue;
    return kind == TPlatewiseRequestKind::AwaitedCallback;
  }
  return false;
}

bool TPlatewiseServer::RunsInline(const platform::HttpRequest& request) const {
  // A large body is parsed on a handler thread, so that the other connections
  // of the I/O thread do not wait for it.
  constexpr std::size_t largestInlineBody = 64 * 1024;
  if (request.Body.size() > largestInlineBody) return false;
  // The same reading of the path as ServerCommandGet: the sessions' commands,
  // the events (an event handed to the delivery pool, a stream opened) and
  // what is not served answer from memory; a command says whether it does.
  TPathItems pathItems = SplitPath(core::URLDecode(request.Document));
  if (!platform::SameTextAscii(TPlatewiseServerUtils::GetNextPathItem(pathItems), "Interfaces")) return true;
  const std::string name = TPlatewiseServerUtils::GetNextPathItem(pathItems);
  for (const auto& commandInterface : Interfaces) {
    if (!platform::SameTextAscii(commandInterface->Name(), name)) continue;
    if (commandInterface->ClassifyRequest(pathItems, request) == TPlatewiseRequestKind::NotServed) continue;
    return commandInterface->RunsInline(pathItems, request);
  }
  return true;
}

bool TPlatewiseServer::ProcessInterfacesRequest(TPathItems& pathItems, TPlatewiseRequestContext& context) {
  const std::string next = TPlatewiseServerUtils::PeekNextPathItem(pathItems);
  if (platform::SameTextAscii(next, "CreateAuthSession")) {
    ProcessCreateAuthSession(context, *Sessions);
    return true;
  }
  if (platform::SameTextAscii(next, "UpdateAuthSession")) {
    ProcessUpdateAuthSession(context, *Sessions);
    return true;
  }
  return ProcessInterfaceListRequest(Interfaces, pathItems, context);
}

}  // namespace sentrova::bridge
