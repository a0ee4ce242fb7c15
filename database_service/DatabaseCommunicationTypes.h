#pragma once
// The database kinds, the connection record the REST road fills, and the
// process's connection manager: named connection definitions, each with a pool
// of open connections, reached through ODBC (database_service/Odbc.h).
//
// Of the eleven kinds the manager names, the REST road reaches two: ODBC (a
// data source name) and Oracle (through the Oracle ODBC driver, whose library
// lies at <program folder>bin/Ora/libsqora.so). Definitions of the other kinds
// are refused with a clear error.
//
// Threads: any number of HTTP handler threads use the manager at once. The
// look-up and the add or replacement of one name happen under the manager's
// lock; the database is never contacted, and no settings file is read, while
// it is held. The manager owns two threads of its own: the idle pool's, which
// closes connections that waited too long (IdleConnectionPool.h), and the
// statement watchdog's (StatementWatchdog.h).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "database_service/Odbc.h"
#include "database_service/StatementWatchdog.h"
#include "platform/ThreadSafety.h"

namespace sentrova::dbsvc {

class TIdleConnectionPool;

// Errors of the database layer that are not the database engine's own: a
// missing manager, an unsupported kind, a value that cannot be used.
class EDatabaseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum TSupportedDatabaseType {
  dbNone,
  dbFirebird,
  dbMySQL,
  dbOracle,
  dbODBC,
  dbPostGres,
  dbMSSQL,
  dbINFX,
  dbASA,
  dbADS,
  dbDB2,
  dbIB
};

// "Oracle", "ODBC", ...; empty for dbNone.
std::string DatabaseTypeName(TSupportedDatabaseType type);
// "Ora", "ODBC", ...; empty for dbNone.
std::string DatabaseTypeDriverID(TSupportedDatabaseType type);

struct TPlatewiseDatabaseConnectionParams {
  TSupportedDatabaseType DatabaseType = dbNone;
  std::string ConnectionName;
  std::string DatabaseName;
  std::string IP;
  std::int32_t Port = 0;
  std::string Username;
  std::string Password;
  std::string CharacterSet;
  std::string Advanced;
  std::string SchemaName;
  std::string OracleAuthMode;
};

enum TQueryLPRResult { lrError, lrSuccess, lrNotFound };
// "lrError", "lrSuccess", "lrNotFound".
std::string QueryLPRResultName(TQueryLPRResult result);

// The driver links: for each kind, the client library the kind loads, at
// <program folder>bin/<driver id>/<file>; an empty path leaves the library to
// the driver's own search. Only the Oracle link is used by the REST road: it
// names the Oracle ODBC driver.
struct TConnectionDriverLink {
  std::string DriverID;
  std::string VendorLib;  // full path, or empty
};

class TConnectionDriverList {
public:
  // The links in their fixed order, with paths under programFolder (trailing '/').
  explicit TConnectionDriverList(const std::string& programFolder);
  const std::vector<TConnectionDriverLink>& Links() const { return FLinks; }
  // The library path of the first link with that driver id; empty when none.
  std::string VendorLib(std::string_view driverID) const;

private:
  std::vector<TConnectionDriverLink> FLinks;
};

// The parameters of one connection definition, as the ConfigConnectionDef
// routines set them.
struct TConnectionDefParams {
  std::string DriverID;    // "ODBC" or "Ora"
  std::string DataSource;  // ODBC: the data source name
  std::string Database;    // Oracle: the database (TNS) name
  std::string UserName;
  std::string Password;
  std::string ODBCAdvanced;  // ODBC: further attributes, "NAME=VALUE;..."
  std::string CharacterSet;
  std::string MetaDefSchema;
  std::string AuthMode;  // Oracle: "Normal" unless the request names another
  bool Pooled = false;
};

class TDatabasePhysicsConnectionDefHelper {
public:
  static void ConfigConnectionDefODBC(const TPlatewiseDatabaseConnectionParams& params,
                                      TConnectionDefParams& connectionDef, bool pooled);
  static void ConfigConnectionDefOracle(const TPlatewiseDatabaseConnectionParams& params,
                                        TConnectionDefParams& connectionDef, bool pooled);
};

// The ODBC connection string of a definition. ODBC:
//   DSN=<data source>[;UID=<user>][;PWD=<password>][;<advanced attributes>]
// Oracle:
//   DRIVER=<the Oracle link's library>;DBQ=<database>[;UID=<user>][;PWD=<password>]
// The user and the password are left out when empty, so that a data source
// that names its own may use them. Every value is quoted (database_service/Odbc.h).
// The advanced attributes must be on the allowed list of the data source's
// driver (OdbcAdvancedAttributes.h) and are written under their full names;
// Oracle ignores them. A SQLite data source's string always ends with its
// busy time-out, bounded by loginTimeout (BoundDriverWaits), so that a locked
// database cannot hold the connect longer than that. Reads the ODBC settings
// files to learn the data source's driver: call it with no lock held. Throws
// EConnectionStringError or EDatabaseError.
std::string OdbcConnectionString(const TConnectionDefParams& params, const TConnectionDriverList& drivers,
                                 std::chrono::seconds loginTimeout = kOdbcDefaultLoginTimeout);

class TConnectionDef;

// A connection taken from a definition's pool; it goes back when this lease
// ends, unless Discard was called or the definition was replaced meanwhile.
// Move-only; used by the one thread that took it.
class TPooledConnection {
public:
  TPooledConnection(std::shared_ptr<TConnectionDef> definition, std::unique_ptr<OdbcConnection> connection);
  TPooledConnection(TPooledConnection&&) noexcept;
  TPooledConnection& operator=(TPooledConnection&&) = delete;
  ~TPooledConnection();

  OdbcConnection& Connection() { return *FConnection; }
  // The connection is closed instead of going back to the pool.
  void Discard() { FReusable = false; }

private:
  std::shared_ptr<TConnectionDef> FDefinition;
  std::unique_ptr<OdbcConnection> FConnection;
  bool FReusable = true;
};

// What a definition was made from. A request reuses a definition of its
// connection name only while all of this is the same.
struct TConnectionIdentity {
  std::string ConnectionName;
  TSupportedDatabaseType DatabaseType = dbNone;
  std::string DatabaseName;
  std::string Username;
  std::string Password;
  std::string Advanced;
  bool operator==(const TConnectionIdentity&) const = default;
};

// Pool limits: at most this many connections of one definition in use at once
// (a request beyond it is refused), idle ones closed after kPoolExpireTimeout.
inline constexpr int kPoolMaximumItems = 50;
inline constexpr std::chrono::milliseconds kPoolExpireTimeout{90000};
// Process-wide caps. Every request may name a new connection definition, and
// each idle connection holds a database session and a descriptor, so both are
// capped; beyond a cap the least recently used one goes (a definition's
// connections in use are closed when their requests end). No more idle
// connections than handler threads are useful: that many requests at most
// run at once.
inline constexpr std::size_t kMaxConnectionDefs = 256;
inline constexpr std::size_t kMaxIdleConnections = 64;

// The limits of the manager; the defaults are the service's, tests lower them.
struct TDatabaseLimits {
  std::chrono::milliseconds IdleTimeout = kPoolExpireTimeout;
  std::size_t MaxConnectionDefs = kMaxConnectionDefs;
  std::size_t MaxIdleConnections = kMaxIdleConnections;
  // How long a statement may run before the watchdog cancels it.
  std::chrono::milliseconds StatementTimeout = kDefaultStatementTimeout;
  // How long making a connection may take, whatever the driver
  // (OdbcConnectionString holds the SQLite driver to it too).
  std::chrono::seconds LoginTimeout = kOdbcDefaultLoginTimeout;
};

// One named connection definition with its pool. Shared by the manager and by
// every lease taken from it; all members may be called from any thread. Its
// idle connections wait in the process's idle pool, under the definition's
// number; without a pool nothing is kept.
class TConnectionDef : public std::enable_shared_from_this<TConnectionDef> {
public:
  TConnectionDef(std::string name, TConnectionIdentity identity, TConnectionDefParams params,
                 std::string connectionString, std::shared_ptr<TIdleConnectionPool> pool = nullptr,
                 std::chrono::seconds loginTimeout = kOdbcDefaultLoginTimeout);
  // Closes its idle connections (the pool may outlive it).
  ~TConnectionDef();

  const std::string& Name() const { return FName; }
  const TConnectionIdentity& Identity() const { return FIdentity; }
  const TConnectionDefParams& Params() const { return FParams; }

  // An idle connection of the pool, or a new one. Throws OdbcError when the
  // connection cannot be made, EDatabaseError when the pool is exhausted.
  TPooledConnection Acquire();

  // Called when the manager replaces or drops this definition: idle
  // connections are closed now, and those in use are closed when their leases
  // end.
  void Retire() EXCLUDES(FLock);

  std::size_t IdleCount() const;
  int InUseCount() const EXCLUDES(FLock);

private:
  friend class TPooledConnection;
  void Release(std::unique_ptr<OdbcConnection> connection, bool reusable) EXCLUDES(FLock);

  const std::string FName;
  const TConnectionIdentity FIdentity;
  const TConnectionDefParams FParams;
  const std::string FConnectionString;  // holds the password; never logged
  const std::shared_ptr<TIdleConnectionPool> FPool;
  const std::chrono::seconds FLoginTimeout;  // of each connection it makes
  const std::uint64_t FId;                   // its connections' owner number in the pool

  // Guards the two below, and orders parking in the pool against Retire so
  // that no connection of a retired definition is left waiting there.
  mutable platform::TMutex FLock;
  int FInUse GUARDED_BY(FLock) = 0;
  bool FRetired GUARDED_BY(FLock) = false;
};

// The process's connection manager.
class TDatabasePhysics {
public:
  // The driver links are made for programFolder (trailing '/'). Starts the
  // idle pool's and the watchdog's threads.
  explicit TDatabasePhysics(const std::string& programFolder, const TDatabaseLimits& limits = {});
  // Closes every idle connection and ends both threads. No request may be
  // running: the REST server is gone first.
  ~TDatabasePhysics();
  TDatabasePhysics(const TDatabasePhysics&) = delete;
  TDatabasePhysics& operator=(const TDatabasePhysics&) = delete;

  // The pooled definition named params.ConnectionName (names compared ignoring
  // case), added when there is none. An existing one is reused only when the
  // request's type, data source, user, password and advanced attributes are
  // those it was made from; otherwise it is replaced, so that one caller's SQL
  // never runs under another caller's log-in. dbNone adds nothing and gives
  // nullptr. Throws for a kind that is not available here and for values that
  // cannot be placed in a connection string; nothing is added then.
  //
  // The caller uses the definition it gets back, not a later look-up by name:
  // another request may replace the name in between.
  //
  // A name used here becomes the most recently used one; when a new name
  // would make more than MaxConnectionDefs definitions, the least recently
  // used one is dropped (retired, its idle connections closed).
  std::shared_ptr<TConnectionDef> AddConnection(const TPlatewiseDatabaseConnectionParams& params)
      EXCLUDES(FCriticalSection);

  std::shared_ptr<TConnectionDef> FindConnectionDef(std::string_view name) const EXCLUDES(FCriticalSection);
  std::size_t ConnectionDefCount() const EXCLUDES(FCriticalSection);
  // Idle connections of every definition.
  std::size_t IdleConnectionCount() const;
  const TConnectionDriverList& DriverList() const { return *FConnectionDriverList; }
  const TDatabaseLimits& Limits() const { return FLimits; }

  // Watches every statement that requests run (TD_DatabaseCommunication).
  TStatementWatchdog& Watchdog() { return *FWatchdog; }
  // Stop of the REST server: every running statement is cancelled, and
  // requests that still come get an error instead of a connection, until
  // EndStop. Any thread.
  void BeginStop();
  void EndStop();
  bool Stopping() const;

private:
  struct TDefinitionSlot {
    std::shared_ptr<TConnectionDef> Definition;
    std::list<std::string>::iterator Recent;  // its place in FRecent
  };

  std::shared_ptr<TConnectionDef> AddConnectionDefODBC(const TPlatewiseDatabaseConnectionParams& params);
  std::shared_ptr<TConnectionDef> AddConnectionDefORACLE(const TPlatewiseDatabaseConnectionParams& params);
  std::shared_ptr<TConnectionDef> MakeDefinition(const TPlatewiseDatabaseConnectionParams& params,
                                                 TConnectionDefParams connectionDef);
  void Touch(TDefinitionSlot& slot) REQUIRES(FCriticalSection);

  const TDatabaseLimits FLimits;
  std::unique_ptr<TConnectionDriverList> FConnectionDriverList;  // owned
  const std::shared_ptr<TIdleConnectionPool> FPool;              // shared with the definitions
  const std::unique_ptr<TStatementWatchdog> FWatchdog;
  // Guards the two below; never held while the database is contacted, a
  // settings file read or a definition retired.
  mutable platform::TMutex FCriticalSection;
  // Keyed by the name in ASCII lower case: names are compared ignoring case.
  std::map<std::string, TDefinitionSlot> FDefinitions GUARDED_BY(FCriticalSection);
  // The keys of FDefinitions, least recently used first.
  std::list<std::string> FRecent GUARDED_BY(FCriticalSection);
};

// The process-wide manager: made by CreateDatabasePhysics (a start-up routine)
// for the program folder and freed by FreeDatabasePhysics (a shutdown routine,
// run after the REST server has stopped). Tests make it with lower limits.
void CreateDatabasePhysics();
void CreateDatabasePhysics(const TDatabaseLimits& limits);
void FreeDatabasePhysics();
// The manager; throws EDatabaseError when it has not been made.
TDatabasePhysics& DatabasePhysics();
// Hands the two routines to the start-up routine registry.
void RegisterDatabasePhysicsRoutines();

}  // namespace sentrova::dbsvc
