#pragma once
// The network face of PlatewiseDatabase: one TLS-only HTTP listener on the
// configured port with two endpoints, /PlatewiseDatabase/TestConnection and
// /PlatewiseDatabase/QueryLPR. Each request's JSON body describes a database
// connection (and the SQL text); the answer is JSON.
//
// Built on the shared server layer (platform/HttpServer.h): connections are
// served by its I/O threads, each for as many requests as its client sends
// (keep-alive), and every request's handler runs on a bounded pool of handler
// threads. Made by the
// service's start handler and freed by its stop handler, both on the main
// thread; the handlers run on handler threads and share no state but the
// connection manager (locked), the log (locked) and nothing else.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

namespace sentrova::platform {
class HttpServer;
struct HttpRequest;
struct HttpResponse;
}  // namespace sentrova::platform

namespace sentrova::dbsvc {

struct TDatabaseConnectionParams;
class TDatabaseWorkers;
class TStatementWatchdog;

// Where the server runs its requests' database work: in the service's
// database workers (DatabaseWorkers.h), as the program does, or in its own
// process, through the connection manager made beside it (tests of the
// server's own behaviour, which look at that manager).
enum class TDatabaseRoad { Workers, InProcess };

inline constexpr std::int32_t kDefaultListenPort = 8633;
inline constexpr const char* kListenPortFileName = "PlatewiseDatabase.ini";

// The service's own settings file, PlatewiseDatabase.ini in the program folder
// (not the core library's TConfig, nor the bridge's). Any thread may call it.
class TConfig {
public:
  TConfig() = delete;
  // [Connection] ListenPort, read afresh from the file at every call; a missing
  // key or a value that is not an integer gives 8633. A missing file is first
  // written with ListenPort=8633 as its only entry. Throws
  // platform::EIniFileError when the file cannot be written or read.
  static std::int32_t GetListenPort();
  // Another [Connection] key, or defaultValue when it is missing or not an
  // integer. Nothing is written. Throws platform::EIniFileError when the file
  // exists and cannot be read.
  static std::int32_t ReadConnectionSetting(std::string_view key, std::int32_t defaultValue);
  // A [Connection] key as text, trimmed; empty when it is missing. Nothing is
  // written. Throws as ReadConnectionSetting.
  static std::string ReadConnectionText(std::string_view key);
  // Full path of PlatewiseDatabase.ini.
  static std::string FileName();
};

// A request's class among the handler threads (the server layer's
// HandlerClass): a query's connection name as its handler reads it (the
// body decoded and parsed as ReadBody does, the last "connectionName" given,
// a text), in ASCII lower case as the pools compare names, so that a query
// whose name's connections are all taken waits for one without a thread,
// however its name is spelt. Empty for anything else, and for a body past
// 64 KiB (its query waits for its name's connection with its thread). On an
// I/O thread, from memory.
std::string ConnectionClassOf(const platform::HttpRequest& request);

// The answer to a request whose body is missing, not JSON or not usable.
inline constexpr const char* kNoContentText = "There is no content available.";
// The body of the 500 that answers a request whose handler failed (a JSON
// body that is not an object): the exception's own text goes to the log only.
inline constexpr const char* kInternalErrorText = "The request could not be answered.";

// The ranges of the numeric [Connection] settings read at start (see the
// constructor for what happens outside them).
inline constexpr std::int32_t kMaxMaxConnections = 1000000;
inline constexpr std::int32_t kMaxHandlerThreads = 1024;
// [Connection] settings of earlier versions that this one no longer reads,
// each with what stands in its place: a file that still sets one gets a
// warning at start.
struct TRetiredSetting {
  std::string_view Key;
  std::string_view Instead;
};
inline constexpr std::string_view kRetiredQueueReason =
    "a request waits for a handler thread until its turn comes, never refused for its address (the waiting ones "
    "hold connections, which MaxConnections bounds)";
inline constexpr TRetiredSetting kRetiredSettings[] = {
    {"QueuedRequestsPerAddress", kRetiredQueueReason},
    {"QueuedRequests", kRetiredQueueReason},
    {"MemoryCeilingMB",
     "the drivers run in the database workers, each within [Connection] WorkerMemoryMB, which the system holds"},
};
// [Connection] StatementTimeout, in ms: how long a statement may run before it
// is cancelled (kDefaultStatementTimeout; 0: no limit).
inline constexpr std::int32_t kMinStatementTimeoutMs = 1000;
inline constexpr std::int32_t kMaxStatementTimeoutMs = 24 * 60 * 60 * 1000;

// [Connection] MaxQueryBytes: the longest SQL text ("query", in bytes of
// UTF-8) a request may carry, and the range the setting is clamped to. Real
// queries of the bridge are a few hundred bytes; the limit keeps a request
// from making the service copy megabytes of SQL through the parser, the log and
// the driver.
inline constexpr std::int32_t kDefaultMaxQueryBytes = 1024 * 1024;
inline constexpr std::int32_t kMinMaxQueryBytes = 1024;
inline constexpr std::int32_t kMaxMaxQueryBytes = 8 * 1024 * 1024;
// A body is refused unread when it is larger than any body whose SQL text is
// within the limit can be: JSON may write each byte of the text as a six-byte
// \u escape, and the other members (names, log-in, attributes) take little.
inline constexpr std::size_t kQueryEscapeFactor = 6;
inline constexpr std::size_t kBodyRoomBesidesQuery = 64 * 1024;
// The largest body of a request to any other path, which reads none (some
// clients send a few bytes anyway); larger ones get 413 before they are read.
inline constexpr std::size_t kUnusedBodyBytes = 64 * 1024;
// [Connection] MaxBodiesMB: how many MiB the bodies of the requests being
// read and handled may hold together, counted as their bytes arrive (503
// beyond it), and its range.
inline constexpr std::int32_t kDefaultMaxBodiesMB = 64;
inline constexpr std::int32_t kMinMaxBodiesMB = 8;
inline constexpr std::int32_t kMaxMaxBodiesMB = 65536;

class TRESTCommunicationServer {
public:
  // Reads the port once (TConfig::GetListenPort), logs "Try to active REST
  // Communication Server..." with it, loads the TLS files of the program
  // folder (core/SSLKeyStore.h), binds the port with TLS and starts serving;
  // then logs "Actived REST Communication Server...".
  //
  // [Connection] ListenAddress names the local address to bind (empty: every
  // IPv4 address). [Connection] ClientCaFile (a path, relative ones from the
  // program folder) makes every client present a certificate that verifies
  // against the CA certificates in that PEM file, or the TLS handshake fails
  // and no handler runs; empty: clients are not asked for one. Without either,
  // anyone who reaches the port runs SQL under the data sources' stored
  // log-ins: the start logs so.
  //
  // [Connection] MaxQueryBytes (kDefaultMaxQueryBytes, kMinMaxQueryBytes to
  // kMaxMaxQueryBytes) bounds the SQL text of a request: a longer one is
  // answered as a failure of that request (QueryLPR: 200
  // {"Result":"lrError","Motive":...}; TestConnection: 400 {"Error":...})
  // without reaching the database. A body too large for any text within it
  // is answered so from its head, before it is read (one sent in chunks gets
  // 413 as soon as its chunks pass that size), and a body to any other path
  // gets 413 beyond kUnusedBodyBytes; [Connection] MaxBodiesMB
  // (kDefaultMaxBodiesMB, kMinMaxBodiesMB to kMaxMaxBodiesMB) bounds the
  // bodies in memory together. [Connection] StatementTimeout becomes the
  // statement watchdog's time-out (TDatabasePhysics, made before this).
  //
  // [Connection] MaxAnswersMB (kDefaultMaxAnswersMB, kMinMaxAnswersMB to
  // kMaxMaxAnswersMB, database_service/AnswerBudget.h) becomes the bound of
  // the manager's answer budget: the answers being built and those not yet
  // written to their clients hold at most that together, and a query whose
  // row would pass what is left is answered with an error at once (answers
  // within TAnswerBudget::kFreeAnswerBytes always pass). Waiting for room
  // instead would hold a handler thread and a database connection for as long
  // as clients that do not read keep theirs (up to the 60 s write time-out),
  // so that waiting answers would take the threads every other request needs.
  //
  // [Connection] HandlerThreads bounds the requests one client address (one
  // IPv6 /64) has handled at once; SpareHandlerThreads (0 to 1024, by default
  // an eighth of HandlerThreads, at least one) more threads serve the other
  // addresses while one holds all its own, so that one address sending
  // statements that sleep cannot keep another's look-ups waiting. An
  // address's further requests wait in its own queue, never refused for
  // their address (the bridge sends every session's from one): a thread
  // that frees goes to the address with requests waiting that runs the
  // fewest. A waiting request whose connection is reset is dropped, and the
  // statement of one whose connection is reset while it runs is cancelled
  // (TStatementWatchdog::TRequestStatements); a client that only closes its
  // sending side after its request is answered.
  //
  // Numeric settings: a value that makes no sense (MaxConnections,
  // HandlerThreads, MaxQueryBytes or MaxBodiesMB below 1, a negative
  // StatementTimeout or
  // SpareHandlerThreads, a ListenPort outside 1 to 65535) fails the start with a
  // message naming the key and the file; one beyond a limit (MaxConnections
  // above 1000000, HandlerThreads above 1024, MaxQueryBytes outside 1024 to
  // 8388608, MaxBodiesMB outside 8 to 65536, StatementTimeout outside 1000 to
  // 86400000 but not 0, SpareHandlerThreads above 1024) is moved to the
  // limit, and text that is not an integer gives the default, each with a
  // warning naming key and file in the log and on standard error.
  // MaxAnswersMB is checked the same way: below 1 refused, outside 17 to
  // 65536 moved to its range.
  //
  // [Connection] MaxSQLiteStatementsMB (kDefaultMaxSQLiteStatementsMB,
  // kMinMaxSQLiteStatementsMB to kMaxMaxSQLiteStatementsMB,
  // database_service/SQLiteBounds.h) becomes the process's bound on what the
  // statements on SQLite data sources take together beyond their first
  // kSQLiteFreeStatementBytes each: a statement that would pass it is
  // answered with an error at once. It does not wait for room: SQLite asks
  // for memory under its own process-wide lock, which a wait would hold.
  // Checked the same way: below 1 refused, outside 128 to 65536 moved to its
  // range.
  //
  // [Connection] Workers (kDefaultDatabaseWorkers, 1 to kMaxDatabaseWorkers)
  // and WorkerMemoryMB (kDefaultWorkerMemoryMB, kMinWorkerMemoryMB to
  // kMaxWorkerMemoryMB, 0: no share) are the database workers' number and
  // each one's memory share (DatabaseWorkers.h), checked the same way: below
  // 1 (a negative share) refused, outside the range moved to it. With
  // road Workers they are started before the port listens (a worker that
  // cannot start fails the start); with InProcess the requests run on the
  // handler threads through the connection manager (DatabasePhysics).
  //
  // A handler that throws (a JSON body that is not an object) is answered 500
  // with kInternalErrorText as a plain-text body; the exception's text is
  // logged, never sent.
  //
  // The port speaks TLS from the first byte for as long as this server runs:
  // that is decided here, once. Throws when the port is not a TCP port, is in
  // use, the address is not one of this machine, or the TLS files (the client
  // CA file among them) cannot be used; nothing listens then.
  explicit TRESTCommunicationServer(TDatabaseRoad road = TDatabaseRoad::Workers);
  // Stops the listener and waits for every handler. Statements that handlers
  // are running are cancelled first, and new ones refused until the server is
  // gone (TDatabaseWorkers::BeginStop, or TDatabasePhysics::BeginStop in
  // process); a worker whose statement does not end within the grace is
  // killed, so a statement that would never end cannot hold the stop. The
  // workers end last.
  ~TRESTCommunicationServer();
  TRESTCommunicationServer(const TRESTCommunicationServer&) = delete;
  TRESTCommunicationServer& operator=(const TRESTCommunicationServer&) = delete;

  std::uint16_t Port() const { return FPort; }
  // The address bound as configured (empty: every IPv4 address), and the CA
  // file clients' certificates are checked against (empty: none asked for).
  const std::string& ListenAddress() const { return FListenAddress; }
  const std::string& ClientCaFile() const { return FClientCaFile; }
  // The statements' time-out as set at start (0: none).
  std::chrono::milliseconds StatementTimeout() const { return FStatementTimeout; }
  // What the answers being built and sent may hold together, as set at start.
  std::size_t MaxAnswerBytes() const { return FMaxAnswerBytes; }
  std::size_t MaxSQLiteStatementBytes() const { return FMaxSQLiteStatementBytes; }
  // The database workers (null with InProcess).
  const TDatabaseWorkers* Workers() const { return FWorkers.get(); }

private:
  // What a handler knows of its request beyond the request itself.
  struct TRequestContext {
    std::stop_token ClientGone;  // requested when its client goes
  };
  // The router: every request with GET, HEAD or POST, on its connection's thread.
  void CommandGet(const platform::HttpRequest& request, platform::HttpResponse& response,
                  const TRequestContext& context) const;
  // The answer to a request whose head declares a body larger than any its
  // endpoint could use, given from the head (the server layer's
  // AnswerBeforeBody, on an I/O thread): the one the endpoint gives such a
  // body once read. None for any other head.
  std::optional<platform::HttpResponse> AnswerBeforeBody(const platform::HttpRequest& head) const;
  void ProcessTestConnection(const platform::HttpRequest& request, platform::HttpResponse& response,
                             const TRequestContext& context) const;
  void ProcessQueryLPR(const platform::HttpRequest& request, platform::HttpResponse& response,
                       const TRequestContext& context) const;
  // The request's params, or nullptr (with the reason logged) when the content
  // type does not name JSON or the body is empty, not JSON or unusable. Throws
  // when the body is JSON but not an object: the layer answers 500.
  // A body too large for the SQL text limit (its declared length counts: a
  // head alone is sized so), or an SQL text over it, gives nullptr with
  // refusal set to the answer's message; the body is then not parsed (too
  // large) or its params are dropped (text too long) before the SQL goes
  // anywhere.
  std::unique_ptr<TDatabaseConnectionParams> ReadBody(const platform::HttpRequest& request,
                                                      std::string& refusal) const;

  std::uint16_t FPort = 0;
  std::size_t FMaxQueryBytes = kDefaultMaxQueryBytes;  // [Connection] MaxQueryBytes, read once at start
  std::size_t FMaxBodyBytes = 0;  // the largest body a text within FMaxQueryBytes takes
  std::chrono::milliseconds FStatementTimeout{0};      // [Connection] StatementTimeout, read once at start
  std::size_t FMaxAnswerBytes = 0;                     // [Connection] MaxAnswersMB, in bytes, read once at start
  std::size_t FMaxSQLiteStatementBytes = 0;  // [Connection] MaxSQLiteStatementsMB, in bytes, read once at start
  std::string FListenAddress;
  std::string FClientCaFile;
  // The connection manager's, set at start (InProcess; null without a
  // manager): each request's statements are stopped through it when its
  // client goes.
  TStatementWatchdog* FWatchdog = nullptr;
  // Made before the listener, ended after it (Workers).
  std::unique_ptr<TDatabaseWorkers> FWorkers;
  std::unique_ptr<platform::HttpServer> FHTTPServer;  // owned; holds the TLS settings too
};

// The reply writer: status, reason text (empty here: the status line ends with
// the code and a blank), body and content type.
void SetResponse(int responseNo, std::string contentText, const std::string& contentType,
                 const std::string& responseText, platform::HttpResponse& response);

}  // namespace sentrova::dbsvc
