#include "database_service/RESTCommunicationServer.h"
#include "bridge/shared/LogMasking.h"
#include "bridge/shared/PlatewiseServerUtils.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <stop_token>

#include "core/GeneralHelpers.h"
#include "core/JSONText.h"
#include "core/SSLKeyStore.h"
#include "database_service/AnswerBudget.h"
#include "database_service/MemoryRoom.h"
#include "database_service/SQLiteBounds.h"
#include "database_service/DatabaseCommunicationController.h"
#include "database_service/DatabaseCommunicationTypes.h"
#include "database_service/DatabaseLog.h"
#include "database_service/DatabaseWorkers.h"
#include "database_service/PostgreSQLEscapes.h"
#include "database_service/RESTCommunicationTypes.h"
#include "database_service/StatementWatchdog.h"
#include "platform/Ansi.h"
#include "platform/AsciiText.h"
#include "platform/CgroupMemory.h"
#include "platform/HttpServer.h"
#include "platform/IniFile.h"
#include "platform/IntegerText.h"
#include "platform/ProgramFolder.h"
#include "platform/ServiceHost.h"

namespace sentrova::dbsvc {

namespace {

using TJSONValue = nlohmann::ordered_json;

constexpr std::string_view kTestConnectionPath = "/PlatewiseDatabase/TestConnection";
constexpr std::string_view kQueryLPRPath = "/PlatewiseDatabase/QueryLPR";
constexpr const char* kJSONContentType = "application/json";
// Each read of a request, and the wait of an open connection for its next one.
constexpr std::chrono::milliseconds kConnectionReadTimeout{60000};
// At a stop, what the requests taken have beyond the workers' grace to be
// answered: the worker killed a second after it, its requests' answers made
// and written.
constexpr std::chrono::milliseconds kStopAnswerSlack{2000};

// A numeric [Connection] setting, read once at start: the range it is used in,
// and the least value that still makes sense. A value below that is refused
// (the start fails); one outside the range otherwise is moved to its nearer
// end, and one that is not an integer gives the default, each with a warning.
struct TNumericSetting {
  std::string_view Key;
  std::int32_t Default;
  std::int32_t Lowest;
  std::int32_t Highest;
  std::int32_t LeastSensible;
  std::string_view Refusal;    // why a value below LeastSensible is refused
  bool ZeroMeansNone = false;  // 0 is taken as it is: no limit
};

constexpr TNumericSetting kMaxConnectionsSetting{
    "MaxConnections", static_cast<std::int32_t>(platform::kHttpDefaultMaxConnections), 1, kMaxMaxConnections, 1,
    "the service would take no connection"};
constexpr TNumericSetting kHandlerThreadsSetting{
    "HandlerThreads", static_cast<std::int32_t>(platform::kHttpDefaultHandlerThreads), 1, kMaxHandlerThreads, 1,
    "no request would ever be served"};
// The companion's bound on a query's text before it has read its settings,
// and the translation's of psqlODBC's escapes when none is given, are the
// setting's default.
static_assert(TDatabaseLimits{}.MaxQueryBytes == static_cast<std::size_t>(kDefaultMaxQueryBytes));
static_assert(kEscapesDefaultMaxBytes == static_cast<std::size_t>(kDefaultMaxQueryBytes));
constexpr TNumericSetting kMaxQueryBytesSetting{"MaxQueryBytes", kDefaultMaxQueryBytes, kMinMaxQueryBytes,
                                                kMaxMaxQueryBytes, 1, "every query would be refused"};
constexpr TNumericSetting kMaxBodiesMBSetting{"MaxBodiesMB", kDefaultMaxBodiesMB, kMinMaxBodiesMB, kMaxMaxBodiesMB, 1,
                                              "no request with a body would be read"};
constexpr TNumericSetting kMaxAnswersMBSetting{"MaxAnswersMB", kDefaultMaxAnswersMB, kMinMaxAnswersMB,
                                               kMaxMaxAnswersMB, 1, "no answer larger than 64 KiB would be sent"};
constexpr TNumericSetting kMaxSQLiteStatementsMBSetting{
    "MaxSQLiteStatementsMB", kDefaultMaxSQLiteStatementsMB, kMinMaxSQLiteStatementsMB, kMaxMaxSQLiteStatementsMB, 1,
    "no statement on a SQLite data source could take more than 1 MiB"};
constexpr TNumericSetting kWorkersSetting{"Workers", kDefaultDatabaseWorkers, 1, kMaxDatabaseWorkers, 1,
                                          "no request would reach a database"};
constexpr TNumericSetting kWorkerMemoryMBSetting{"WorkerMemoryMB",   kDefaultWorkerMemoryMB, kMinWorkerMemoryMB,
                                                 kMaxWorkerMemoryMB, 0,                      "a size cannot be negative",
                                                 true};
constexpr TNumericSetting kStatementTimeoutSetting{"StatementTimeout",
                                                   static_cast<std::int32_t>(kDefaultStatementTimeout.count()),
                                                   kMinStatementTimeoutMs,
                                                   kMaxStatementTimeoutMs,
                                                   0,
                                                   "a time cannot be negative",
                                                   true};

// A setting the start went on with although the file asked for something
// else: in the log, and on standard error, which shows it even while the log
// is off (its default).
void StartWarning(const std::string& text) {
  DatabaseLog("Warning: " + text);
  platform::WriteStandardError("platewise-database: warning: " + text + "\n");
}

std::string RangeText(const TNumericSetting& setting) {
  return (setting.ZeroMeansNone ? "0 for none, or " : "") + std::to_string(setting.Lowest) + " to " +
         std::to_string(setting.Highest);
}

std::int32_t ReadNumericSetting(const TNumericSetting& setting) {
  const std::string text = TConfig::ReadConnectionText(setting.Key);
  if (text.empty()) return setting.Default;
  const std::string where = "[Connection] " + std::string(setting.Key) + "=" + text + " in " + TConfig::FileName();
  std::int32_t value = 0;
  if (!platform::TryTextToInt(text, value)) {
    StartWarning(where + " is not an integer; the default " + std::to_string(setting.Default) + " is used");
    return setting.Default;
  }
  if (setting.ZeroMeansNone && value == 0) return 0;
  if (value < setting.LeastSensible) {
    throw platform::HttpServerError(where + " is refused: " + std::string(setting.Refusal) + " (" +
                                    RangeText(setting) + ")");
  }
  if (value < setting.Lowest || value > setting.Highest) {
    const std::int32_t used = std::clamp(value, setting.Lowest, setting.Highest);
    StartWarning(where + " is " + (value < setting.Lowest ? "below" : "above") + " its range (" +
                 RangeText(setting) + "); " + std::to_string(used) + " is used");
    return used;
  }
  return value;
}

// The answer to a request whose handler failed: a fixed text, never the
// exception's, which may name internals; the log gets that.
void SetFailureResponse(platform::HttpResponse& response, const std::string& what) {
  DatabaseLog("Platewise - The request failed: " + bridge::MaskSecretsForLog(what));
  response = platform::HttpResponse{};
  response.Status = 500;
  response.ContentType = "text/plain";
  response.Body = kInternalErrorText;
}

// Compact JSON in ASCII: characters beyond it are written as \u escapes, so the
// body reads the same whichever charset a client assumes (none is declared).
// Escaping is the JSON library's: no text reaches the body unescaped.
std::string JSONText(const TJSONValue& value) {
  return value.dump(-1, ' ', true, TJSONValue::error_handler_t::replace);
}

// What the server sends when no handler wrote an answer: a path it does not
// serve, or a method other than GET, HEAD and POST.
void SetDefaultResponse(platform::HttpResponse& response) {
  response.Status = 200;
  response.Reason.reset();
  response.ContentType = "text/html";
  response.Body = "<HTML><BODY><B>200 OK</B></BODY></HTML>";
}

// An error text as a client sees it: the driver's diagnostics, with the
// request's own password wherever it shows and the values of anything named
// like a secret masked. A password shorter than three characters is too likely
// to match ordinary text to be looked for.
std::string ClientErrorText(const std::string& text, const std::string& password) {
  std::string masked = text;
  if (password.size() >= 3) {
    const std::string stars = bridge::MaskPassword(password);
    for (std::size_t at = masked.find(password); at != std::string::npos;
         at = masked.find(password, at + stars.size())) {
      masked.replace(at, password.size(), stars);
    }
  }
  return bridge::MaskSecretsForLog(masked);
}

bool NamesJSON(std::string_view contentType) {
  return platform::ToLowerAscii(contentType).find("json") != std::string::npos;
}

// Whether the router sends a request to one of the two endpoints, which read
// a body; every other request gets the default page, whatever its body.
bool NamesEndpoint(const platform::HttpRequest& head) {
  if (head.Method != "GET" && head.Method != "HEAD" && head.Method != "POST") return false;
  const std::string path = core::URLDecode(head.Document);
  return platform::SameTextAscii(path, kTestConnectionPath) || platform::SameTextAscii(path, kQueryLPRPath);
}

// The body's length as the head declares it (the layer has checked the line;
// a list of equal values counts as its first); 0 without one.
std::uint64_t DeclaredBodyLength(const platform::HttpRequest& request) {
  std::string_view text = platform::TrimBlanks(request.Headers.Get("Content-Length"));
  text = platform::TrimBlanks(text.substr(0, text.find(',')));
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  return error == std::errc() && end == text.data() + text.size() ? length : 0;
}

// The largest body whose connection name the I/O thread reads to class its
// request; a larger one (a query of the bridge takes a few hundred bytes)
// takes no class and waits for its name's connection with its thread.
constexpr std::size_t kClassedBodyBytes = 64 * 1024;

}  // namespace

std::string ConnectionClassOf(const platform::HttpRequest& request) {
  if (request.Body.empty() || request.Body.size() > kClassedBodyBytes || request.Method != "POST") return {};
  if (!NamesJSON(request.Headers.Get("Content-Type"))) return {};
  if (!platform::SameTextAscii(core::URLDecode(request.Document), kQueryLPRPath)) return {};
  std::string name;
  bool usable = true;
  const core::TJSONTextCheck outcome =
      core::ReadJSONTopMembers(platform::DecodeTextBytes(request.Body), core::TJSONLimits{},
                               [&](const std::string& member, const TJSONValue& value) {
                                 if (member != "connectionName") return;
                                 if (value.is_string()) {
                                   name = value.get<std::string>();
                                 } else if (value.is_null()) {
                                   name.clear();
                                 } else {
                                   usable = false;
                                 }
                               });
  if (outcome != core::TJSONTextCheck::Ok || !usable) return {};
  return platform::ToLowerAscii(name);
}

// ---------------------------------------------------------------------------

std::string TConfig::FileName() { return platform::GetProgramFolder() + kListenPortFileName; }

std::int32_t TConfig::ReadConnectionSetting(std::string_view key, std::int32_t defaultValue) {
  const platform::IniFile ini(FileName());
  return ini.ReadInteger("Connection", key, defaultValue);
}

std::string TConfig::ReadConnectionText(std::string_view key) {
  const platform::IniFile ini(FileName());
  return platform::TrimBlanksCopy(ini.ReadString("Connection", key, ""));
}

std::int32_t TConfig::GetListenPort() {
  const platform::IniFile ini(FileName());
  if (!ini.Exists()) ini.WriteInteger("Connection", "ListenPort", kDefaultListenPort);
  return ini.ReadInteger("Connection", "ListenPort", kDefaultListenPort);
}

// ---------------------------------------------------------------------------

void SetResponse(int responseNo, std::string contentText, const std::string& contentType,
                 const std::string& responseText, platform::HttpResponse& response) {
  response.Status = responseNo;
  response.Reason = responseText;
  response.Body = std::move(contentText);
  response.ContentType = contentType;
}

TRESTCommunicationServer::TRESTCommunicationServer(TDatabaseRoad road) {
  const std::int32_t port = TConfig::GetListenPort();
  DatabaseLog("Try to active REST Communication Server..." + std::to_string(port));
  std::string listenAddress;
  std::string clientCaFile;
  try {
    const std::string portText = TConfig::ReadConnectionText("ListenPort");
    std::int32_t ignored = 0;
    if (!portText.empty() && !platform::TryTextToInt(portText, ignored)) {
      StartWarning("[Connection] ListenPort=" + portText + " in " + TConfig::FileName() +
                   " is not an integer; the default " + std::to_string(kDefaultListenPort) + " is used");
    }
    if (port < 1 || port > 65535) {
      throw platform::HttpServerError("[Connection] ListenPort=" + std::to_string(port) + " in " +
                                      TConfig::FileName() + " is not a TCP port (1 to 65535)");
    }
    listenAddress = TConfig::ReadConnectionText("ListenAddress");
    clientCaFile = TConfig::ReadConnectionText("ClientCaFile");
    if (!clientCaFile.empty() && !clientCaFile.starts_with('/')) {
      clientCaFile = platform::GetProgramFolder() + clientCaFile;
    }
    platform::HttpServerConfig config;
    // TLS from the first byte: decided here for the whole run of this server.
    config.Bindings.push_back(
        {static_cast<std::uint16_t>(port), true, listenAddress.empty() ? std::string("0.0.0.0") : listenAddress});
    // Every client must prove itself with a certificate of that CA before a
    // request of it is read.
    config.Tls.ClientCaFile = clientCaFile;
    config.Tls.RequireClientCertificate = !clientCaFile.empty();
    config.ReadTimeout = kConnectionReadTimeout;
    // A connection serves its client's next request (the bridge's requests,
    // or a load tool's, need not open one each).
    config.KeepAlive = true;
    config.MaxConnections = static_cast<std::size_t>(ReadNumericSetting(kMaxConnectionsSetting));
    // A query holds its handler thread until the database answers: the
    // threads are shared by client address, with spare ones for the others;
    // the requests beyond wait their turn, bounded by the connections they
    // hold (the server layer's default).
    const std::int32_t handlerThreads = ReadNumericSetting(kHandlerThreadsSetting);
    config.HandlerThreads = static_cast<std::size_t>(handlerThreads);
    config.SpareHandlerThreads = static_cast<std::size_t>(ReadNumericSetting(
        {"SpareHandlerThreads", std::max(1, handlerThreads / 8), 0, kMaxHandlerThreads, 0,
         "a count of threads cannot be negative"}));
    for (const TRetiredSetting& retired : kRetiredSettings) {
      const std::string text = TConfig::ReadConnectionText(retired.Key);
      if (text.empty()) continue;
      StartWarning("[Connection] " + std::string(retired.Key) + "=" + text + " in " + TConfig::FileName() +
                   " is no longer read: " + std::string(retired.Instead));
    }
    FMaxQueryBytes = static_cast<std::size_t>(ReadNumericSetting(kMaxQueryBytesSetting));
    FMaxBodyBytes = FMaxQueryBytes * kQueryEscapeFactor + kBodyRoomBesidesQuery;
    // A body no endpoint could use is refused before it is read: from its
    // declared length with the endpoint's own answer, a chunked one with 413
    // as its chunks pass the size; and the bodies read at once hold a bounded
    // amount of memory together (503 beyond it).
    config.BodyLimit = [maxBody = FMaxBodyBytes](const platform::HttpRequest& head) {
      return NamesEndpoint(head) ? maxBody : kUnusedBodyBytes;
    };
    config.AnswerBeforeBody = [this](const platform::HttpRequest& head) { return AnswerBeforeBody(head); };
    config.MaxBodyBytesInFlight = static_cast<std::size_t>(ReadNumericSetting(kMaxBodiesMBSetting)) * 1024u * 1024u;
    // A request's credentials come in its body: no head shows who sends it,
    // unless every client has proven itself with a certificate. At the
    // connection cap, a body that such a sender does not send may then make
    // room (no share of the bound of its own: MaxUnknownSenderBodyBytes 0).
    if (!config.Tls.RequireClientCertificate) {
      config.SenderKnown = [](const platform::HttpRequest&) { return false; };
    }
    FStatementTimeout = std::chrono::milliseconds(ReadNumericSetting(kStatementTimeoutSetting));
    // The answers being built and sent, held until their last byte is
    // written: clients that do not read hold theirs that long.
    FMaxAnswerBytes = static_cast<std::size_t>(ReadNumericSetting(kMaxAnswersMBSetting)) * 1024u * 1024u;
    // What the statements on SQLite data sources take together: the
    // process's bound, statements past it answered with an error at once.
    FMaxSQLiteStatementBytes =
        static_cast<std::size_t>(ReadNumericSetting(kMaxSQLiteStatementsMBSetting)) * 1024u * 1024u;
    // Checked whichever road the requests take.
    const auto workerCount = static_cast<std::size_t>(ReadNumericSetting(kWorkersSetting));
    const auto workerMemoryBytes =
        static_cast<std::size_t>(ReadNumericSetting(kWorkerMemoryMBSetting)) * 1024u * 1024u;
    if (road == TDatabaseRoad::Workers) {
      // Every driver runs in the workers, which take their settings from
      // here; they are up before the port listens.
      TDatabaseWorkerSettings workers;
      workers.Workers = workerCount;
      workers.MemoryShareBytes = workerMemoryBytes;
      workers.StatementTimeout = FStatementTimeout;
      workers.MaxAnswerBytes = FMaxAnswerBytes;
      workers.MaxSQLiteStatementBytes = FMaxSQLiteStatementBytes;
      workers.MaxQueryBytes = FMaxQueryBytes;
      workers.ProgramFolder = platform::GetProgramFolder();
      // The shares keep a driver's excess to its worker only while they and
      // this process fit below what the kernel holds the whole service to.
      if (const auto warning = MemoryRoomWarning({.Workers = workerCount,
                                                  .WorkerMemoryBytes = workerMemoryBytes,
                                                  .MaxBodiesBytes = config.MaxBodyBytesInFlight,
                                                  .MaxAnswersBytes = FMaxAnswerBytes,
                                                  .MaxConnections = config.MaxConnections},
                                                 platform::ProcessMemoryLimit())) {
        StartWarning(*warning);
      }
      FWorkers = std::make_unique<TDatabaseWorkers>(std::move(workers));
      const TDatabaseWorkers::TNameConnections perName = FWorkers->ConnectionsPerName();
      config.ClassHandlers = perName.InUse;
      config.SpareClassHandlers = perName.Spare;
    } else {
      SetSQLiteStatementsMemory(FMaxSQLiteStatementBytes);
      try {
        DatabasePhysics().Watchdog().SetTimeout(FStatementTimeout);
        DatabasePhysics().Answers()->SetLimit(FMaxAnswerBytes);
        DatabasePhysics().SetMaxQueryBytes(FMaxQueryBytes);
        // The manager outlives this server (it is freed after the server has stopped).
        FWatchdog = &DatabasePhysics().Watchdog();
        const auto perName = static_cast<std::size_t>(std::max(1, DatabasePhysics().Limits().MaxConnectionsPerDefinition));
        config.ClassHandlers = perName;
        config.SpareClassHandlers = std::max<std::size_t>(perName / kPoolSpareDivisor, 1);
      } catch (const EDatabaseError&) {
        // No manager: no statement can run, and requests answer so.
      }
    }
    // A query whose name's connections are all taken waits for one without
    // a handler thread: its address's look-ups on other names run meanwhile.
    config.HandlerClass = &ConnectionClassOf;
    config.Log = [](const std::string& line) { DatabaseLog(line); };
    {
      // The unpacked key store (the private key among its files) exists only
      // while the listener loads it.
      const core::TSSLKeyManager keyManager(platform::GetProgramFolder());
      config.Tls.RootCertificateFile = keyManager.SSLRootCertFile();
      config.Tls.CertificateFile = keyManager.SSLCertFile();
      config.Tls.PrivateKeyFile = keyManager.SSLKeyFile();
      config.Tls.CipherList = std::string(platform::kHttpDefaultCipherList);
      FHTTPServer = std::make_unique<platform::HttpServer>(
          std::move(config), [this](const platform::HttpRequest& request, platform::HttpResponse& response,
                                    platform::HttpConnection& connection) {
            const TRequestContext context{connection.StopToken()};
            // A client that goes reads no answer: its statement is cancelled
            // then, so that it holds neither this thread nor a database
            // connection until StatementTimeout. The server layer tells so
            // on an I/O thread; the cancel itself is the watchdog's (in
            // process) or the worker's (told by the handler that waits).
            std::optional<TStatementWatchdog::TRequestStatements> statements;
            if (FWatchdog != nullptr) statements.emplace(*FWatchdog);
            const std::stop_callback clientGone(connection.StopToken(), [&statements] {
              if (statements) statements->ClientGone();
            });
            try {
              CommandGet(request, response, context);
            } catch (const std::exception& e) {
              SetFailureResponse(response, e.what());
            } catch (...) {
              SetFailureResponse(response, "an exception of an unknown kind");
            }
          });
      try {
        FHTTPServer->Start();
      } catch (const std::exception& e) {
        // A key store that could not be read says so, rather than the
        // SSLCert that was tried without it.
        const std::string reason = keyManager.TlsLoadFailure(e.what());
        if (reason != e.what()) throw std::runtime_error(reason);
        throw;
      }
      if (!keyManager.KeyStoreProblem().empty()) {
        const std::string warning = keyManager.KeyStoreProblem() + "; the plain files beside it are used instead";
        DatabaseLog("Warning: " + warning);
        platform::WriteStandardError("platewise-database: warning: " + warning + "\n");
      }
    }
  } catch (const std::exception& e) {
    DatabaseLog(std::string("Error activating REST Communication Server: ") + e.what());
    FHTTPServer.reset();
    FWorkers.reset();
    throw;
  }
  FPort = static_cast<std::uint16_t>(port);
  FListenAddress = listenAddress;
  FClientCaFile = clientCaFile;
  DatabaseLog("Actived REST Communication Server..." + std::to_string(port));
  DatabaseLog("REST Communication Server listens on " + (listenAddress.empty() ? "every address" : listenAddress) +
              (clientCaFile.empty() ? ", asks clients for no certificate"
                                    : ", serves only clients with a certificate from the CA in " + clientCaFile));
  if (listenAddress.empty() && clientCaFile.empty()) {
    DatabaseLog("Warning: anyone who reaches port " + std::to_string(port) +
                " runs SQL with the data sources' stored log-ins; set [Connection] ListenAddress or ClientCaFile in " +
                TConfig::FileName());
  }
}

TRESTCommunicationServer::~TRESTCommunicationServer() {
  if (!FHTTPServer) return;
  // Every request the server has taken, running or waiting for its turn, is
  // answered before the connections close: with "The service is stopping"
  // once its statement has stopped (or before it began), or with its
  // worker's end. The workers end theirs within the grace; past it and a
  // little more, Stop closes whatever is left.
  const auto answeredBy = std::chrono::steady_clock::now() + kWorkerGrace + kStopAnswerSlack;
  if (FWorkers) {
    // Handlers wait for their workers, which stop their statements; a
    // worker whose statement does not stop is killed after the grace.
    FWorkers->BeginStop();
    FHTTPServer->FinishRequests(answeredBy);
    FHTTPServer->Stop();
    FWorkers.reset();
    return;
  }
  // Stop waits for every handler, and a handler waits for its statement.
  TDatabasePhysics* physics = nullptr;
  try {
    physics = &DatabasePhysics();
  } catch (const std::exception&) {
    // No manager: no statement can be running.
  }
  if (physics != nullptr) physics->BeginStop();
  FHTTPServer->FinishRequests(answeredBy);
  FHTTPServer->Stop();
  if (physics != nullptr) physics->EndStop();
}

std::optional<platform::HttpResponse> TRESTCommunicationServer::AnswerBeforeBody(
    const platform::HttpRequest& head) const {
  if (!NamesEndpoint(head) || DeclaredBodyLength(head) <= FMaxBodyBytes) return std::nullopt;
  platform::HttpResponse response;
  try {
    // The body is sized from the head alone, and refused before it is parsed.
    CommandGet(head, response, TRequestContext{});
  } catch (const std::exception&) {
    return std::nullopt;  // the handler, with the body, answers then
  }
  return response;
}

void TRESTCommunicationServer::CommandGet(const platform::HttpRequest& request, platform::HttpResponse& response,
                                          const TRequestContext& context) const {
  if (request.Method != "GET" && request.Method != "HEAD" && request.Method != "POST") {
    SetDefaultResponse(response);
    return;
  }
  // Percent escapes are undone; a '+' stays a '+'.
  const std::string path = core::URLDecode(request.Document);
  DatabaseLog("PlatewiseDB - NewCommand");
  if (platform::SameTextAscii(path, kTestConnectionPath)) {
    DatabaseLog("Platewise - DB Test connection");
    ProcessTestConnection(request, response, context);
  } else if (platform::SameTextAscii(path, kQueryLPRPath)) {
    DatabaseLog("Platewise - DB New query");
    ProcessQueryLPR(request, response, context);
  } else {
    SetDefaultResponse(response);
  }
}

std::unique_ptr<TDatabaseConnectionParams> TRESTCommunicationServer::ReadBody(const platform::HttpRequest& request,
                                                                             std::string& refusal) const {
  if (!NamesJSON(request.Headers.Get("Content-Type"))) {
    DatabaseLog("Platewise - No JSON Content Type");
    return nullptr;
  }
  // Sized before anything is built from it: parsing, decoding and unpacking
  // each copy the SQL text again.
  const std::size_t maxBodyBytes = FMaxBodyBytes;
  if (std::max<std::uint64_t>(request.Body.size(), DeclaredBodyLength(request)) > maxBodyBytes) {
    refusal = "The request is larger than " + std::to_string(maxBodyBytes) +
              " bytes, more than a request with an SQL text of at most " + std::to_string(FMaxQueryBytes) +
              " bytes takes";
    DatabaseLog("Platewise - " + refusal);
    return nullptr;
  }
  TJSONValue body;
  // The bounds every reader of outside JSON shares (core/JSONText.h): a
  // request's seven members fit them many times over.
  const core::TJSONLimits limits;
  core::TJSONTextCheck outcome = core::TJSONTextCheck::Ok;
  if (!request.Body.empty()) body = core::ParseJSONText(platform::DecodeTextBytes(request.Body), limits, &outcome);
  if (outcome != core::TJSONTextCheck::Ok && outcome != core::TJSONTextCheck::NotJSON) {
    DatabaseLog("Platewise - The body was not read: " + core::JSONTextCheckText(outcome, limits));
  }
  if (request.Body.empty() || body.is_discarded()) {
    DatabaseLog("Platewise - No JSON body");
    return nullptr;
  }
  // A JSON value that is not an object is a failure of the handler, which the
  // server layer answers with 500.
  if (!body.is_object()) throw std::runtime_error("Invalid class typecast: the JSON body is not an object");
  auto params = std::make_unique<TDatabaseConnectionParams>();
  if (!ReadDatabaseConnectionParams(body, *params)) {
    DatabaseLog("Platewise - No JSON body");
    return nullptr;
  }
  if (params->Query.size() > FMaxQueryBytes) {
    refusal = "The SQL text is larger than " + std::to_string(FMaxQueryBytes) + " bytes, the most a request may carry";
    DatabaseLog("Platewise - " + refusal);
    return nullptr;
  }
  return params;
}

void TRESTCommunicationServer::ProcessTestConnection(const platform::HttpRequest& request,
                                                     platform::HttpResponse& response,
                                                     const TRequestContext& context) const {
  std::string refusal;
  const auto params = ReadBody(request, refusal);
  if (!refusal.empty()) {
    SetResponse(400, JSONText(TJSONValue{{"Error", refusal}}), kJSONContentType, "", response);
    DatabaseLog("Response: Not success");
    return;
  }
  if (!params) {
    SetResponse(400, kNoContentText, kJSONContentType, "", response);
    DatabaseLog("Platewise - DB error 400");
    return;
  }
  std::string motive;
  TDatabaseController controller;
  const bool connected = FWorkers ? FWorkers->TestConnection(*params, motive, context.ClientGone)
                                  : controller.TestConnection(*params, motive);
  if (connected) {
    SetResponse(200, JSONText(TJSONValue{{"Result", "Connected"}}), kJSONContentType, "", response);
    DatabaseLog("Response: Success");
  } else {
    SetResponse(400, JSONText(TJSONValue{{"Error", ClientErrorText(motive, params->Password)}}), kJSONContentType,
                "", response);
    DatabaseLog("Response: Not success");
  }
}

void TRESTCommunicationServer::ProcessQueryLPR(const platform::HttpRequest& request,
                                               platform::HttpResponse& response,
                                               const TRequestContext& context) const {
  std::string refusal;
  const auto params = ReadBody(request, refusal);
  if (!params && refusal.empty()) {
    SetResponse(400, kNoContentText, kJSONContentType, "", response);
    return;
  }
  std::string diagnostic;
  // A refused request (no params) has no password to mask.
  const std::string password = params ? params->Password : std::string();
  const TQueryLPRProc reply = [&response, &diagnostic, &password](const TQueryLPRDataSet* dataSet,
                                                                  const std::string& motive, TQueryLPRResult result) {
    // The object's members in their order, each string quoted by the JSON
    // library; the row's values one at a time into a text of the size the
    // row was counted at, so that no copy of the whole row is made.
    const std::string head = R"({"Result":)" + JSONText(TJSONValue(QueryLPRResultName(result)));
    std::string tail;
    if (!motive.empty()) {
      tail += R"(,"Motive":)" + JSONText(TJSONValue(result == lrError ? ClientErrorText(motive, password) : motive));
    }
    // An engine error's motive names only its class: the driver's text follows it.
    if (result == lrError && !diagnostic.empty()) {
      tail += R"(,"Diagnostic":)" + JSONText(TJSONValue(ClientErrorText(diagnostic, password)));
    }
    tail += '}';
    std::string text;
    text.reserve(head.size() + (dataSet != nullptr ? 8 + dataSet->WrittenBytes : 0) + tail.size());
    text += head;
    if (dataSet != nullptr) {
      try {
        text += R"(,"Data":{)";
        bool first = true;
        for (const auto& field : dataSet->Fields) {
          if (!field.Readable) continue;
          if (!first) text += ',';
          first = false;
          text += JSONText(TJSONValue(field.Name));
          text += ':';
          text += JSONText(TJSONValue(field.Value));
        }
        text += '}';
      } catch (const std::exception&) {
        // "Data" is left out when the row cannot be turned into an object.
        text.resize(head.size());
      }
    }
    text += tail;
    // The answer holds its row's share of the process's bound until it has
    // been written out (or its connection ends), at its written size.
    if (dataSet != nullptr && dataSet->Reservation) {
      dataSet->Reservation->Settle(text.size());
      response.Holding = dataSet->Reservation;
    }
    SetResponse(200, std::move(text), kJSONContentType, "", response);
  };
  if (!params) {
    reply(nullptr, refusal, lrError);
    return;
  }
  // The pooled connections of a name are shared by who sends.
  if (FWorkers) {
    FWorkers->QueryLPR(*params, request.PeerAddress, reply, &diagnostic, context.ClientGone);
    return;
  }
  TDatabaseController controller;
  controller.QueryLPR(*params, params->Query, reply, &diagnostic, request.PeerAddress);
}

}  // namespace sentrova::dbsvc
