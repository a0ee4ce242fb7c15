#pragma once
// The database kinds, the connection record the REST road fills, and the
// process's connection manager: named connection definitions, each with a pool
// of open connections, reached through ODBC (database_service/Odbc.h).
//
// The manager defines pooled connections of all eleven kinds; the REST road
// reaches two of them: ODBC (a data source name) and Oracle. Every kind opens
// through the ODBC layer, with the ODBC driver its driver link names
// (TConnectionDriverList); a kind whose driver is not installed fails to open
// with an error that names the driver it looked for.
//
// Threads: any number of HTTP handler threads use the manager at once. The
// look-up and the add or replacement of one name happen under the manager's
// lock; the database is never contacted, and no settings file is read, while
// it is held. The manager owns two threads of its own: the idle pool's, which
// closes connections that waited too long (IdleConnectionPool.h), and the
// statement watchdog's (StatementWatchdog.h).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database_service/AnswerBudget.h"
#include "database_service/IdleConnectionPool.h"
#include "database_service/Odbc.h"
#include "database_service/SQLiteBounds.h"
#include "database_service/StatementWatchdog.h"
#include "platform/HttpPeerKey.h"
#include "platform/ThreadSafety.h"

namespace sentrova::dbsvc {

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

// The driver links: for each kind, the ODBC driver the kind opens with, at
// <program folder>bin/<driver id>/<file>; a link without a file leaves the
// driver to the driver manager, which finds it under the name its vendor
// registers it by in odbcinst.ini (KindDriver). Every kind is reached through
// the ODBC layer, so a link names the kind's ODBC driver; a driver that needs
// a client library of its own (psqlODBC libpq.so.5, Firebird's libfbclient.so.2,
// Oracle's libclntsh.so) loads it through the loader's ordinary search.
//
//   link     file                the driver
//   FB       libOdbcFb.so        Firebird's ODBC driver
//   IB       libOdbcFb.so        Firebird's ODBC driver, loading InterBase's libgds.so
//   PG       psqlodbcw.so        psqlODBC, the Unicode driver (Debian: odbc-postgresql)
//   PG       none                (a second link; unused)
//   MySQL    libmaodbc.so        MariaDB Connector/ODBC (Debian: odbc-mariadb)
//   Ora      libsqora.so         Oracle's ODBC driver (Instant Client)
//   ODBC     none                the data source's own driver (odbc.ini)
//   DB2      none                IBM's CLI/ODBC driver libdb2o.so
//   Infx     none                the Informix Client SDK's iclit09b.so
//   ASA      none                SQL Anywhere's libdbodbc17_r.so
//   ADS      libadsodbc.so       the Advantage ODBC driver (it loads libace.so)
// Microsoft SQL Server has no link: its driver is Microsoft's, registered.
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

// The ODBC driver a definition of one kind opens with: a library file (the
// kind's driver link), or a driver registered with the driver manager.
struct TKindDriver {
  std::string KindName;        // "PostgreSQL", for errors
  std::string Library;         // DRIVER=<this file>; empty when registered
  std::string RegisteredName;  // DRIVER=<this driver of odbcinst.ini>; empty when a file
  std::string Description;     // what the driver is, for errors
  bool operator==(const TKindDriver&) const = default;
};

// The driver of the kind with that driver id; empty for "ODBC" (a data source
// names its own driver). Throws EDatabaseError for an unknown driver id.
TKindDriver KindDriver(std::string_view driverID, const TConnectionDriverList& drivers);

// Throws EDatabaseError when the driver is not installed: the link's file does
// not exist, or no driver of that name is registered with the driver manager.
// The text names the file or the registered name looked for. Reads the file
// system and the ODBC settings files: call it with no lock held.
void CheckKindDriverInstalled(const TKindDriver& driver);

// The names of the parameters of a connection definition.
inline constexpr std::string_view kParamDriverID = "DriverID";
inline constexpr std::string_view kParamServer = "Server";
inline constexpr std::string_view kParamPort = "Port";
inline constexpr std::string_view kParamUserName = "UserName";
inline constexpr std::string_view kParamPassword = "Password";
inline constexpr std::string_view kParamDatabase = "Database";
inline constexpr std::string_view kParamDataSource = "DataSource";
inline constexpr std::string_view kParamCharacterSet = "CharacterSet";
inline constexpr std::string_view kParamPooled = "Pooled";
inline constexpr std::string_view kParamOpenMode = "OpenMode";
inline constexpr std::string_view kParamMonitorBy = "MonitorBy";
inline constexpr std::string_view kParamProtocol = "Protocol";
inline constexpr std::string_view kParamMetaDefSchema = "MetaDefSchema";
inline constexpr std::string_view kParamMetaCurSchema = "MetaCurSchema";
inline constexpr std::string_view kParamMetaDefCatalog = "MetaDefCatalog";
inline constexpr std::string_view kParamODBCAdvanced = "ODBCAdvanced";
inline constexpr std::string_view kParamAdvanced = "Advanced";
inline constexpr std::string_view kParamAuthMode = "AuthMode";
inline constexpr std::string_view kParamStringFormat = "StringFormat";
inline constexpr std::string_view kParamServerTypes = "ServerTypes";

struct TConnectionDefParam {
  std::string Name;
  std::string Value;
  bool operator==(const TConnectionDefParam&) const = default;
};

// The parameters of one connection definition, in the order they were first
// set (the ConfigConnectionDef routines set them in each kind's fixed order).
// Names are compared ignoring case. Pooled is "True" or "False".
class TConnectionDefParams {
public:
  // Sets a parameter in its place when it is set already, else at the end.
  void Set(std::string_view name, std::string value);
  // The value; empty when the parameter is not set.
  std::string Value(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<TConnectionDefParam>& Items() const { return FItems; }

  std::string DriverID() const { return Value(kParamDriverID); }
  bool Pooled() const { return Value(kParamPooled) == "True"; }

private:
  std::vector<TConnectionDefParam> FItems;
};

// Each routine sets the driver id first, then the kind's parameters from the
// record, in the kind's order, with Pooled from the argument:
//
//   FB, IB  Server, Port, UserName, Password, Database, CharacterSet ("cs"),
//           Pooled, OpenMode "Open", MonitorBy "Remote", Protocol "TCPIP"
//   PG      Server, Port, UserName, Password, Database, CharacterSet ("cs"),
//           Pooled, MetaDefSchema, MetaCurSchema
//   MSSQL   Server, UserName, Password, Database, Pooled, ODBCAdvanced, MetaDefSchema
//   MySQL   Server, Port, UserName, Password, Database, Pooled, CharacterSet ("cs")
//   Oracle  UserName, Password, Database := ConnectionName, Pooled,
//           CharacterSet ("cs"), MetaDefSchema, AuthMode ("am")
//   ODBC    DataSource := DatabaseName, ODBCAdvanced, UserName, Password, Pooled
//   DB2     Server, UserName, Password, Database, MetaDefSchema, MetaCurSchema,
//           ODBCAdvanced, Pooled, StringFormat ("sf" + CharacterSet)
//   Informix  Server, UserName, Password, Database, MetaDefSchema,
//           MetaCurSchema, ODBCAdvanced, CharacterSet (the text as it is), Pooled
//   ASA     Server, UserName, Password, Database, MetaDefSchema, MetaCurSchema,
//           ODBCAdvanced, Pooled
//   ADS     Server, UserName, Password, Database, CharacterSet ("cs"), Advanced,
//           Port, Pooled, MetaDefCatalog, ServerTypes "Remote"
//
// Server is the record's IP, Database its DatabaseName (Oracle: the connection
// name), the schemas its SchemaName. A setting marked with a prefix is looked
// up: the member of the driver's enumeration for it whose name is the prefix
// and the record's text joined, ignoring case (the character sets "csUTF8",
// "csWIN1252", ...; Oracle's authentication modes "amNormal", "amSysDBA", ...;
// DB2's string formats "sfChoose", "sfUnicode"). When no member has that name
// the parameter is not set and the driver's default applies; Oracle's
// authentication mode is then "amNormal".
class TDatabasePhysicsConnectionDefHelper {
public:
  static void ConfigConnectionDefFB(const TPlatewiseDatabaseConnectionParams& params,
                                    TConnectionDefParams& connectionDef, bool pooled);
  static void ConfigConnectionDefIB(const TPlatewiseDatabaseConnectionParams& params,
                                    TConnectionDefParams& connectionDef, bool pooled);
  static void ConfigConnectionDefPG(const TPlatewiseDatabaseConnectionParams& params,
                                    TConnectionDefParams& connectionDef, bool pooled);
  static void ConfigConnectionDefMSSQL(const TPlatewiseDatabaseConnectionParams& params,
                                       TConnectionDefParams& connectionDef, bool pooled);
  static void ConfigConnectionDefMySQL(const TPlatewiseDatabaseConnectionParams& params,
                                       TConnectionDefParams& connectionDef, bool pooled);
  static void ConfigConnectionDefOracle(const TPlatewiseDatabaseConnectionParams& params,
                                        TConnectionDefParams& connectionDef, bool pooled);
  static void ConfigConnectionDefODBC(const TPlatewiseDatabaseConnectionParams& params,
                                      TConnectionDefParams& connectionDef, bool pooled);
  static void ConfigConnectionDefDB2(const TPlatewiseDatabaseConnectionParams& params,
                                     TConnectionDefParams& connectionDef, bool pooled);
  static void ConfigConnectionDefInformix(const TPlatewiseDatabaseConnectionParams& params,
                                          TConnectionDefParams& connectionDef, bool pooled);
  static void ConfigConnectionDefASA(const TPlatewiseDatabaseConnectionParams& params,
                                     TConnectionDefParams& connectionDef, bool pooled);
  static void ConfigConnectionDefADS(const TPlatewiseDatabaseConnectionParams& params,
                                     TConnectionDefParams& connectionDef, bool pooled);
};

// The ODBC connection string of a definition: the kind's driver (DRIVER=), the
// kind's own attributes and the log-in. The user and the password are left
// out when empty, so that a data source that names its own may use them, and
// so is every other empty value (and a port of 0). Every value is quoted as
// the driver reads it (OdbcDriverQuoting in
// database_service/OdbcConnectionString.h: the data source's driver library,
// or the kind's link, by its file name; ODBC's braces for a driver not known
// there); a value that no quoting keeps whole for its
// driver is refused. psqlODBC keeps the braces of every value but the
// password, so a user name such as reader@host goes to it without braces (one
// that begins with '{' is refused); MariaDB's driver drops blanks at either
// end of a value, so a user or password with them is refused for it.
//
//   ODBC    DSN=<data source>;UID;PWD;<advanced attributes>
//   Ora     DRIVER=<link>;DBQ=<database>;UID;PWD
//   PG      DRIVER=<link>;Servername;Port;Database;UID;PWD;UseDeclareFetch=1;Fetch=1
//   MySQL   DRIVER=<link>;SERVER;PORT;DATABASE;UID;PWD;CHARSET
//   FB, IB  DRIVER=<link>;DBNAME=[<server>[/<port>]:]<database>;UID;PWD;CHARSET
//           (IB also CLIENT=libgds.so, InterBase's client library)
//   MSSQL   DRIVER=<registered>;Server;Database;UID;PWD
//   DB2     DRIVER=<registered>;Database;Hostname;Protocol=TCPIP;UID;PWD
//   Infx    DRIVER=<registered>;Server;Database;UID;PWD
//   ASA     DRIVER=<registered>;ServerName;DatabaseName;UID;PWD
//   ADS     DRIVER=<link>;DataDirectory=[\\<server>[:<port>]\]<database>;
//           ServerTypes=2;CharType;UID;PWD
//
// A character set is written as the driver names it (csUTF8: UTF8 for
// Firebird, utf8mb4 for MariaDB and MySQL; psqlODBC's Unicode driver always
// speaks UTF-8 and Oracle's takes it from NLS_LANG, so neither writes one).
// The schemas, Oracle's authentication mode and DB2's string format stay with
// the definition: the ODBC layer reads no metadata and the drivers take no
// such attribute.
//
// The advanced attributes of a data source (ODBC) must be on the allowed list
// of the data source's driver (OdbcAdvancedAttributes.h) and are written under
// their full names; a SQLite data source's string always ends with its busy
// time-out, bounded by loginTimeout (BoundDriverWaits), so that a locked
// database cannot hold the connect longer than that, and asks for one row at a
// time (BoundDriverResults), as the string of a PostgreSQL data source and of
// the PG kind asks psqlODBC to read a query's rows through a cursor, one at a
// time (UseDeclareFetch=1;Fetch=1). The other kinds that
// carry advanced attributes (MSSQL, DB2, Informix, ASA, ADS) take none: their
// drivers' attributes are not known here, so a text that is not blank is
// refused naming its first attribute. Oracle, PostgreSQL, MySQL and Firebird
// carry none.
//
// Every value is checked in the form its driver reads it (OdbcDriverText in
// OdbcConnectionString.h): a data source's user and password, and the kinds' values, may hold
// characters beyond printable ASCII only for a driver that reads UTF-16 (the
// data source's driver library, or the kind's link, is psqlODBC's Unicode
// driver or MariaDB's); a data source name and a driver never.
//
// Reads the ODBC settings files to learn a data source's driver: call it with
// no lock held. Throws EConnectionStringError or EDatabaseError (a data source
// whose data-source file its driver would not read: OdbcDataSourceFileProblem).
std::string OdbcConnectionString(const TConnectionDefParams& params, const TConnectionDriverList& drivers,
                                 std::chrono::seconds loginTimeout = kOdbcDefaultLoginTimeout);

// The connection string, and what the connection made from it must report
// (OdbcConnectionCheck): the data source it names ("" for a kind's DRIVER=
// string of psqlODBC or MariaDB's driver), the database (that the data
// source's settings name, for a data source of the SQLite driver or psqlODBC
// or, when it names one, MariaDB's driver; that the string names, for the PG
// and the MySQL kind) and the driver (when its library's file is one known by
// name: OdbcKnownDriverStem).
struct TOdbcConnectionTarget {
  std::string ConnectionString;  // holds the password; never logged
  OdbcConnectionCheck Check;
};
TOdbcConnectionTarget OdbcConnectionTarget(const TConnectionDefParams& params, const TConnectionDriverList& drivers,
                                           std::chrono::seconds loginTimeout = kOdbcDefaultLoginTimeout);

class TConnectionDef;

// Who sends a request, as the pool shares a name's connections out: the key
// the HTTP server layer weighs its clients by (platform/HttpPeerKey.h: an IPv4
// address whole, an IPv6 one by its /64). The key of an address written as
// text ("127.0.0.2", "2001:db8::7"); the key of no address (all zero) for
// text that is none, as for callers of the process itself.
platform::HttpPeerKey SenderKeyOf(std::string_view address);
// The key as text for errors and logs: "127.0.0.2", "2001:db8:0:1::/64".
std::string SenderKeyText(const platform::HttpPeerKey& key);

// A connection taken from a definition's pool for a sender; it goes back when
// this lease ends, its session reset on the pool's reset threads
// (OdbcConnection::ResetSession) so that the lease's end does not wait for
// the server, unless Discard was called or the definition was replaced
// meanwhile: it is closed then, or when its session could not be reset.
// Move-only; used by the one thread that took it.
class TPooledConnection {
public:
  TPooledConnection(TPooledConnection&&) noexcept;
  TPooledConnection& operator=(TPooledConnection&&) = delete;
  ~TPooledConnection();

  OdbcConnection& Connection() { return *FConnection; }
  // The connection is closed instead of going back to the pool.
  void Discard() { FReusable = false; }

private:
  friend class TConnectionDef;
  TPooledConnection(std::shared_ptr<TConnectionDef> definition, std::unique_ptr<OdbcConnection> connection,
                    const platform::HttpPeerKey& sender, TResetJobs job);

  std::shared_ptr<TConnectionDef> FDefinition;
  std::unique_ptr<OdbcConnection> FConnection;
  platform::HttpPeerKey FSender;
  TResetJobs FJob;  // its node in the reset queue, made when it was taken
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
  std::string IP;
  std::int32_t Port = 0;
  std::string CharacterSet;
  std::string SchemaName;
  std::string OracleAuthMode;
  bool operator==(const TConnectionIdentity&) const = default;
};

// Pool limits: at most this many connections of one definition in use at once
// (TDatabaseLimits::MaxConnectionsPerDefinition), and an eighth of it more
// (at least one) for senders that hold none (kPoolSpareDivisor); a request
// beyond them waits for one (TConnectionDef::Acquire). Idle ones are closed
// after kPoolExpireTimeout.
inline constexpr int kPoolMaximumItems = 50;
inline constexpr int kPoolSpareDivisor = 8;
inline constexpr std::chrono::milliseconds kPoolExpireTimeout{90000};
// How long a request that took a connection's place waits for a connection
// whose session is being reset, before it makes a new one instead.
inline constexpr std::chrono::milliseconds kPoolResetWait{2000};
// A connection whose reset ended within this is taken as alive, unasked.
inline constexpr std::chrono::milliseconds kPoolAliveWithin{1000};
// The pool's threads that reset released connections' sessions.
inline constexpr std::size_t kPoolResetThreads = 8;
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
  // Connections of one definition in use at once (and an eighth more for
  // senders that hold none: TConnectionDef). The one figure of the
  // connections a name may open; whoever shares them out among processes
  // divides this.
  int MaxConnectionsPerDefinition = kPoolMaximumItems;
  std::size_t MaxConnectionDefs = kMaxConnectionDefs;
  std::size_t MaxIdleConnections = kMaxIdleConnections;
  // How long a statement may run before the watchdog cancels it.
  std::chrono::milliseconds StatementTimeout = kDefaultStatementTimeout;
  // How long making a connection may take, whatever the driver
  // (OdbcConnectionString holds the SQLite driver to it too).
  std::chrono::seconds LoginTimeout = kOdbcDefaultLoginTimeout;
  // What the answers being built and sent may hold together (TAnswerBudget).
  std::size_t MaxAnswerBytes = static_cast<std::size_t>(kDefaultMaxAnswersMB) * 1024 * 1024;
  // What the statements on SQLite data sources may take together beyond
  // their free bytes (SQLiteBounds.h): process-wide, set as the manager is made.
  std::size_t MaxSQLiteStatementBytes = static_cast<std::size_t>(kDefaultMaxSQLiteStatementsMB) * 1024 * 1024;
  // The longest text of a query ([Connection] MaxQueryBytes, whose default
  // this is): checked on the text as it comes (RESTCommunicationServer) and
  // as psqlODBC's escapes make it (TD_DatabaseCommunication::RunQuery).
  std::size_t MaxQueryBytes = std::size_t{1024} * 1024;
};

// One named connection definition with its pool. Shared by the manager and by
// every lease taken from it; all members may be called from any thread. Its
// idle connections wait in the process's idle pool, under the definition's
// number; without a pool nothing is kept.
//
// Its connections are shared by who sends (the request's sender key), and the
// share is work-conserving: one sender may use every connection while no
// other sender waits. A request beyond what is free waits for the next one
// that frees, up to its deadline and until its stop; a connection that frees
// while requests wait goes to the waiting sender that holds the fewest (the
// one that waited longest among equals). Beyond maxInUse a sender that holds
// none may open one of a few more (an eighth, at least one: the spare ones),
// so that while one sender holds all of them another is answered at once, as
// the handler threads keep spare ones too.
class TConnectionDef final : public std::enable_shared_from_this<TConnectionDef>, public TReleaseOwner {
public:
  // driver: the kind's driver, checked before each new connection is made
  // (empty for a data source, whose driver the driver manager finds); each
  // connection is checked against target's Check as it opens. maxInUse: its
  // connections in use at once, the spare ones aside.
  TConnectionDef(std::string name, TConnectionIdentity identity, TConnectionDefParams params,
                 TOdbcConnectionTarget target, std::shared_ptr<TIdleConnectionPool> pool = nullptr,
                 std::chrono::seconds loginTimeout = kOdbcDefaultLoginTimeout, TKindDriver driver = {},
                 int maxInUse = kPoolMaximumItems);
  // Closes its idle connections (the pool may outlive it).
  ~TConnectionDef();

  const std::string& Name() const { return FName; }
  const TConnectionIdentity& Identity() const { return FIdentity; }
  const TConnectionDefParams& Params() const { return FParams; }
  int MaxInUse() const { return FMaxInUse; }
  int SpareInUse() const { return FSpare; }

  // An idle connection of the pool, or a new one, for sender (who sent the
  // request; the key of no address for callers of the process itself). When
  // none may be taken now (above) it waits until one frees for it, at most
  // until deadline (none: no bound) and never past a stop requested on stop
  // (the request's client has gone, the service stops). Throws OdbcError when
  // the connection cannot be made, EDatabaseError when the deadline passed or
  // the stop came first (the text says which), or the kind's driver is not
  // installed.
  TPooledConnection Acquire(const platform::HttpPeerKey& sender = {}, std::stop_token stop = {},
                            std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt)
      EXCLUDES(FLock);

  // Called when the manager replaces or drops this definition: idle
  // connections are closed now, and those in use are closed when their leases
  // end.
  void Retire() EXCLUDES(FLock);

  std::size_t IdleCount() const;
  // Connections in use: held by leases, or being reset after one.
  int InUseCount() const EXCLUDES(FLock);
  // The connections that sender's leases hold (one whose lease has ended is
  // its no longer, while its session is reset).
  int InUseCount(const platform::HttpPeerKey& sender) const EXCLUDES(FLock);
  // Requests waiting for a connection.
  std::size_t WaitingCount() const EXCLUDES(FLock);

  // From the pool's reset thread (TReleaseOwner).
  void EndRelease(std::unique_ptr<OdbcConnection> connection, bool reset) noexcept override EXCLUDES(FLock);

private:
  friend class TPooledConnection;
  // A request waiting for a connection; granted when one is counted for it.
  struct TWaiter {
    platform::HttpPeerKey Sender;
    std::condition_variable_any Wake;
    bool Granted = false;
  };

  // From a lease's end: the sender's count is given back, and the connection
  // goes to a reset thread (job), or is closed. Allocates nothing.
  void Release(std::unique_ptr<OdbcConnection> connection, bool reusable, const platform::HttpPeerKey& sender,
               TResetJobs& job) noexcept EXCLUDES(FLock);
  int HeldBy(const platform::HttpPeerKey& sender) const REQUIRES(FLock);
  void CountFor(const platform::HttpPeerKey& sender) REQUIRES(FLock);
  void UncountFor(const platform::HttpPeerKey& sender) REQUIRES(FLock);
  // Counts the connections that are free now for the waiting requests they go to.
  void GrantFreed() REQUIRES(FLock);
  // The waiting request a free connection goes to; null when none may have it.
  TWaiter* NextGranted() REQUIRES(FLock);
  // An idle connection, or one whose reset ends soon, for a request that
  // holds its place already; null when a new one is to be made.
  std::unique_ptr<OdbcConnection> TakeIdle(const std::stop_token& stop) EXCLUDES(FLock);

  const std::string FName;
  const TConnectionIdentity FIdentity;
  const TConnectionDefParams FParams;
  const TOdbcConnectionTarget FTarget;  // its string holds the password; never logged
  const std::shared_ptr<TIdleConnectionPool> FPool;
  const std::chrono::seconds FLoginTimeout;  // of each connection it makes
  const TKindDriver FDriver;
  const std::uint64_t FId;  // its connections' owner number in the pool
  const int FMaxInUse;
  const int FSpare;

  // Guards the members below, and orders parking in the pool against Retire
  // so that no connection of a retired definition is left waiting there.
  mutable platform::TMutex FLock;
  // Connections held by leases or being reset, spare ones included.
  int FInUse GUARDED_BY(FLock) = 0;
  // The connections leases hold by sender; a sender holding none is not here.
  std::unordered_map<platform::HttpPeerKey, int, platform::HttpPeerKeyHash> FInUseBy GUARDED_BY(FLock);
  // Requests waiting for a connection, oldest first.
  std::list<TWaiter> FWaiters GUARDED_BY(FLock);
  // Connections whose reset is under way or queued, and the requests that
  // wait for one of those to be parked.
  int FResetting GUARDED_BY(FLock) = 0;
  int FResetWaiters GUARDED_BY(FLock) = 0;
  std::uint64_t FResetsEnded GUARDED_BY(FLock) = 0;
  std::condition_variable_any FResetEnded;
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
  // case), added when there is none, of any of the eleven kinds. An existing
  // one is reused only when the record it was made from is the request's
  // (TConnectionIdentity: type, data source, server, port, user, password,
  // advanced attributes, ...); otherwise it is replaced, so that one caller's
  // SQL never runs under another caller's log-in or on another server. dbNone
  // adds nothing and gives nullptr. Throws for values that cannot be placed in
  // a connection string; nothing is added then. A kind whose driver is not
  // installed is defined all the same: its connections fail to open
  // (TConnectionDef::Acquire).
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
  // The longest text of a query as sent (TDatabaseLimits::MaxQueryBytes, or
  // what the REST server read from its settings). Any thread.
  std::size_t MaxQueryBytes() const { return FMaxQueryBytes.load(std::memory_order_relaxed); }
  void SetMaxQueryBytes(std::size_t bytes) { FMaxQueryBytes.store(bytes, std::memory_order_relaxed); }

  // Watches every statement that requests run (TD_DatabaseCommunication).
  TStatementWatchdog& Watchdog() { return *FWatchdog; }
  // The bound on the answers being built and sent, which the rows that
  // requests read hold their share of (TD_DatabaseCommunication::RunQuery).
  // Shared: an answer may still be on its way to its client when the manager
  // goes.
  const std::shared_ptr<TAnswerBudget>& Answers() const { return FAnswers; }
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

  // One add routine per kind: the kind's definition, Pooled, made from the
  // record; each logs "TDatabasePhysics.AddConnectionDef<kind>".
  std::shared_ptr<TConnectionDef> AddConnectionDefFB(const TPlatewiseDatabaseConnectionParams& params);
  std::shared_ptr<TConnectionDef> AddConnectionDefIB(const TPlatewiseDatabaseConnectionParams& params);
  std::shared_ptr<TConnectionDef> AddConnectionDefPG(const TPlatewiseDatabaseConnectionParams& params);
  std::shared_ptr<TConnectionDef> AddConnectionDefMSSQL(const TPlatewiseDatabaseConnectionParams& params);
  std::shared_ptr<TConnectionDef> AddConnectionDefMySQL(const TPlatewiseDatabaseConnectionParams& params);
  std::shared_ptr<TConnectionDef> AddConnectionDefORACLE(const TPlatewiseDatabaseConnectionParams& params);
  std::shared_ptr<TConnectionDef> AddConnectionDefODBC(const TPlatewiseDatabaseConnectionParams& params);
  std::shared_ptr<TConnectionDef> AddConnectionDefDB2(const TPlatewiseDatabaseConnectionParams& params);
  std::shared_ptr<TConnectionDef> AddConnectionDefInformix(const TPlatewiseDatabaseConnectionParams& params);
  std::shared_ptr<TConnectionDef> AddConnectionDefASA(const TPlatewiseDatabaseConnectionParams& params);
  std::shared_ptr<TConnectionDef> AddConnectionDefADS(const TPlatewiseDatabaseConnectionParams& params);
  using TConfigConnectionDef = void (*)(const TPlatewiseDatabaseConnectionParams&, TConnectionDefParams&, bool);
  std::shared_ptr<TConnectionDef> AddConnectionDefOf(const TPlatewiseDatabaseConnectionParams& params,
                                                     TConfigConnectionDef config, const char* logText);
  void Touch(TDefinitionSlot& slot) REQUIRES(FCriticalSection);

  const TDatabaseLimits FLimits;
  std::atomic<std::size_t> FMaxQueryBytes;
  std::unique_ptr<TConnectionDriverList> FConnectionDriverList;  // owned
  const std::shared_ptr<TIdleConnectionPool> FPool;              // shared with the definitions
  const std::unique_ptr<TStatementWatchdog> FWatchdog;
  const std::shared_ptr<TAnswerBudget> FAnswers;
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
