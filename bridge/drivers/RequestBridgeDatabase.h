#pragma once
// The database driver (service type stDatabase, catalogue name "Database").
// Platewise never talks to a database itself: the driver posts the configured
// connection settings and SQL text to the companion service PlatewiseDatabase
// over HTTPS and turns its JSON answer into the driver's result. Nothing of the
// plate event goes into the request; the client that posts the event writes
// the SQL text of each event into the service it posts with it.
//
// The same class gives the API's TestDatabaseConnection its connection test.
//
// Both calls go to https://<host of Address>:<Port>/PlatewiseDatabase/...:
// the companion speaks TLS only. Its certificate is verified as for every
// driver ([Requests] VerifyServerCertificate), against the CA certificates of
// [Requests] CaFile when that is set (a companion with a private or
// self-signed certificate), else against the system's store. Every call has a
// time-out: [Requests] Timeout for connecting and again for the answer, the
// built-in 10000 ms when that setting is 0 or less.
//
// The body carries the database password in clear text, as the companion needs
// it; the copy written to the log has it replaced by "***".
//
// The calls to one companion (every session's deliveries and connection
// tests) take turns (DatabaseCallTurns.h): at most [Requests]
// DatabaseConnections of them talk to it at once, and DatabaseConnectionsPerName
// of them on one connection name, each on a connection kept open for the
// next, so that the bridge stays within what the companion serves its one
// address and runs of one name, and the turns go round the client addresses
// and sessions that wait. A companion is the address its host reaches and
// the port, however the service spells the host (DatabaseCompanionKeys.h):
// a name is looked up once in a while, a call that must wait for the answer
// waits for it at most its time-out for connecting (what libcurl's own
// lookup could take) and fails alone when the name does not resolve, and
// the addresses found are handed to the client, which then looks nothing
// up. A call's time-out starts when it is sent: the wait for a turn has no
// limit of its own, but what waits is bounded, and a call that gives way to
// that bound (the newest of the client address with the most waiting)
// fails at once, its reason naming the companion, the bound and why. A
// delivery that must wait holds no thread meanwhile: it
// is sent by the call that hands it its turn, on that call's thread; a
// connection test waits on its API thread. A cancel takes a waiting call out
// at once.
//
// Made by TBridgeRequestFactory for a delivery and sent on a delivery task
// (its answer read on the task that continues after the transfer), or made by
// the TestDatabaseConnection command on an API handler thread, which waits
// for the connection test's transfer on an HTTP client thread; either way one
// thread uses the object at a time (see bridge/drivers/BridgeRequest.h for
// ownership). Cancel may come from any thread and also ends a connection test
// in progress.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "bridge/drivers/BridgeRequest.h"
#include "bridge/drivers/DatabaseCallTurns.h"
#include "platform/ThreadSafety.h"

namespace sentrova::bridge {

class TRequestBridgeDatabase : public TBridgeRequestHTTP {
public:
  // The log source of this driver's own lines (the base still logs its
  // sending steps under the service's name).
  static constexpr const char* LogSource = "ServerDB";

  // Reads TServiceDatabase::TFieldsDatabase; event may be null (the connection
  // test passes none). Posts, and evaluates the answer. Throws
  // std::invalid_argument for a service whose field set is not TFieldsDatabase
  // (the factory turns that into a failure report).
  TRequestBridgeDatabase(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);

  // Asks PlatewiseDatabase to open a connection with the service's settings
  // and run its SQL text. Blocks the calling thread until the call's turn
  // has come (or the test is cancelled), then until the companion has
  // answered or the call has failed or timed out. The answer object, whatever
  // the status (200 {"Result":"Connected"} or 400 {"Error":"<reason>"}); null
  // when the answer is not a JSON object; {"Result":"<error text>"} when the
  // companion could not be asked (no connection, TLS refused, time-out). The
  // caller owns the result. Never throws.
  std::unique_ptr<nlohmann::ordered_json> TestConnection();

  // The pool of the companion's that a connection name draws on, as the
  // companion tells names apart: it reads the name from the body's
  // Windows-1252 bytes (as UTF-8 when the whole body is valid UTF-8, else as
  // Windows-1252) and compares names in ASCII lower case. So two names that
  // the companion may take for one give one key: ASCII letters are lowered,
  // and each run of bytes beyond ASCII, which the companion reads as one or
  // more characters beyond ASCII whichever way it decodes them, is one mark.
  // (Names that differ only there share their turns: never more than the
  // companion's pool runs.) Public for tests.
  static std::string PoolKeyOf(const std::string& connectionName);

  // The address of each call; for tests and logs.
  static constexpr const char* QueryPath = "PlatewiseDatabase/QueryLPR";
  static constexpr const char* TestConnectionPath = "PlatewiseDatabase/TestConnection";

protected:
  // The base's set-up, then the CA file of [Requests] CaFile and the built-in
  // time-out when the configured one is none.
  void Initialize() override;
  // The nine members "address", "port", "databaseType", "connectionName",
  // "sourceName", "advanced", "username", "password", "query", always all of
  // them, as compact JSON; logged with the password masked.
  std::string GetPostData() const override;
  std::string GetContentType() const override;
  // "Result" lrSuccess or lrNotFound (any case): success, with the row of
  // "Data" (when it is an object) as a key-value array, one pair per column.
  // Anything else fails with "Motive" as the reason, or, without one, a
  // reason that names the Result (or its absence): only lrNotFound is written
  // without data and without a reason. An answer that is not JSON is a
  // success with [{"Key":"Result","Value":"true"}]; JSON that is not an
  // object a failure.
  void ProcessResponseData(const std::string& Data) override;
  // The delivery, once its turn has come.
  void DoSendRequest() override;
  // Each outcome of the transfer ends its turn first. A status outside 2xx
  // fails with the reason "HTTP <status>: <text>", the text being the
  // companion's "Error" or "Motive" when its body is such a JSON object,
  // else the body on one line (cut after 300 characters), else the status
  // line's words; a transport error fails with the client's text.
  void ProcessStatus(int StatusCode, const std::string& StatusText, const std::string& Content) override;
  void ProcessImageResponse(std::string_view Body) override;
  void RequestError(const std::string& ErrorText) override;

private:
  // Asks for the call's turn (DatabaseCallTurns::TakeAt) with the bounds of
  // the settings, its host's lookup at most LookupWait from its start.
  // holdsThread: the caller waits on its thread (a connection test), and
  // its lookup's limit runs from now (TDatabaseCallTurns::TakeAt).
  TDatabaseCallTurns::TTurn TakeTurn(TDatabaseCallTurns::TGranted granted, TDatabaseCallTurns::TTicket& ticket,
                                     bool holdsThread = false);
  // The turn has come to a delivery that waited (null: it has none, and
  // noTurn says why); on the thread that handed it on.
  void TurnCame(TDatabaseCallTurns::TTurn turn, const TDatabaseCallTurns::TNoTurn& noTurn);
  // A connection test's turn, waited for on the calling thread until it
  // comes or a cancel; null, and why into failure, when it did not.
  TDatabaseCallTurns::TTurn WaitForTurn(std::string& failure);
  // Sends with the turn held until the transfer's outcome.
  void SendWithTurn(TDatabaseCallTurns::TTurn turn);
  void EndTurn();
  // The driver was cancelled while it waited for its turn: it waits no more.
  void StopWaiting();
  // How long a call may wait for its host's address once its lookup has
  // started: as long as libcurl's own lookup could take, the time-out for
  // connecting. (The wait for a lookup to start, and for a turn, has no
  // limit of the call's.)
  std::chrono::milliseconds LookupWait() const { return HTTP.ConnectTimeout; }
  // Why a call had no turn, as its failure's reason.
  std::string NoTurnText(const TDatabaseCallTurns::TNoTurn& noTurn) const;
  // The companion's host and port, as the URL names them (its turns are
  // keyed by the address they reach: DatabaseCallTurns::TakeAt).
  std::string Companion() const;
  TDatabaseCallTurns::TCaller Caller() const;

  const TServiceDatabase::TFieldsDatabase& Fields() const;
  // https://<host>:<port>/<path>, the host bracketed when it is an IPv6 address.
  std::string ServiceURL(const char* path) const;

  platform::TMutex FTurnLock;
  TDatabaseCallTurns::TTurn FTurn GUARDED_BY(FTurnLock);  // held from the send to the transfer's outcome
  bool FWaiting GUARDED_BY(FTurnLock) = false;           // queued for its session's turn
  TDatabaseCallTurns::TTicket FTicket GUARDED_BY(FTurnLock) = 0;
  // A cancel (the manager's stop) takes a waiting delivery out; made before
  // the delivery waits, on its sending thread.
  std::optional<std::stop_callback<std::function<void()>>> FWaitCancel;
};

}  // namespace sentrova::bridge
