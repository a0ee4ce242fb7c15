#include "database_service/DatabaseCommunicationTypes.h"

#include <set>
#include <utility>

#include "bridge/shared/PlatewiseLog.h"
#include "core/StartupRoutines.h"
#include "database_service/Odbc.h"
#include "platform/AsciiText.h"
#include "platform/ProgramFolder.h"

namespace sentrova::dbsvc {

void DatabaseLog(std::string_view message) { bridge::TPlatewiseLog::Log(kDatabaseLogSource, message); }

namespace {

struct TDatabaseTypeNames {
  TSupportedDatabaseType Type;
  const char* Name;
  const char* DriverID;
};

constexpr TDatabaseTypeNames kDatabaseTypeNames[] = {
    {dbFirebird, "Firebird", "FB"}, {dbMySQL, "MySQL", "MySQL"},       {dbOracle, "Oracle", "Ora"},
    {dbODBC, "ODBC", "ODBC"},       {dbPostGres, "PostgreSQL", "PG"},  {dbMSSQL, "Microsoft SQL Server", "MSSQL"},
    {dbINFX, "Informix", "Infx"},   {dbASA, "Sybase Adaptive", "ASA"}, {dbADS, "Advantage Database Server", "ADS"},
    {dbDB2, "DB2", "DB2"},          {dbIB, "Interbase", "IB"},
};

const TDatabaseTypeNames* FindTypeNames(TSupportedDatabaseType type) {
  for (const auto& entry : kDatabaseTypeNames) {
    if (entry.Type == type) return &entry;
  }
  return nullptr;
}

// Attributes the advanced text may not set: the driver manager's own, those
// the definition sets itself, the SQLite driver's library loading and trace
// file, and every attribute that names the server or the login: with a data
// source whose entry stores its password, a different server would receive
// that password.
bool IsRefusedAdvancedKey(std::string_view key) {
  if (IsDriverManagerKeyword(key)) return true;
  for (std::string_view name : {"UID", "PWD", "DBQ", "LoadExt", "Tracefile", "Servername", "Server", "Host",
                                "Hostname", "HostAddr", "Address", "Port", "Username", "User", "Password",
                                "Database", "pqopt", "SSLMode", "SSLRootCert", "Protocol"}) {
    if (platform::SameTextAscii(key, name)) return true;
  }
  return false;
}

TConnectionIdentity IdentityOf(const TPlatewiseDatabaseConnectionParams& params) {
  return {params.ConnectionName, params.DatabaseType, params.DatabaseName,
          params.Username,       params.Password,     params.Advanced};
}

// The connection string is built here, before the definition is added, so that
// values that cannot be placed refuse the definition instead of failing later.
std::shared_ptr<TConnectionDef> MakeDefinition(const TPlatewiseDatabaseConnectionParams& params,
                                               TConnectionDefParams connectionDef,
                                               const TConnectionDriverList& drivers) {
  std::string connectionString = OdbcConnectionString(connectionDef, drivers);
  return std::make_shared<TConnectionDef>(params.ConnectionName, IdentityOf(params), std::move(connectionDef),
                                          std::move(connectionString));
}

}  // namespace

std::string DatabaseTypeName(TSupportedDatabaseType type) {
  const auto* names = FindTypeNames(type);
  return names ? names->Name : "";
}

std::string DatabaseTypeDriverID(TSupportedDatabaseType type) {
  const auto* names = FindTypeNames(type);
  return names ? names->DriverID : "";
}

std::string QueryLPRResultName(TQueryLPRResult result) {
  switch (result) {
    case lrError:
      return "lrError";
    case lrSuccess:
      return "lrSuccess";
    case lrNotFound:
      return "lrNotFound";
  }
  return "lrError";
}

// ---------------------------------------------------------------------------

TConnectionDriverList::TConnectionDriverList(const std::string& programFolder) {
  // In the order the links are made; the file names are the Linux client
  // libraries of each kind (Oracle: its ODBC driver).
  const std::pair<const char*, const char*> links[] = {
      {"FB", "libfbclient.so"}, {"IB", "libgds.so"}, {"PG", "libpq.so"}, {"PG", ""},   {"MySQL", "libmysqlclient.so"},
      {"Ora", "libsqora.so"},   {"ODBC", ""},        {"DB2", ""},        {"Infx", ""}, {"ASA", ""},
      {"ADS", "libace.so"},
  };
  for (const auto& [driverID, file] : links) {
    std::string path;
    if (*file != '\0') path = programFolder + "bin/" + driverID + "/" + file;
    FLinks.push_back({driverID, std::move(path)});
  }
}

std::string TConnectionDriverList::VendorLib(std::string_view driverID) const {
  for (const auto& link : FLinks) {
    if (link.DriverID == driverID) return link.VendorLib;
  }
  return {};
}

// ---------------------------------------------------------------------------

void TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefODBC(const TPlatewiseDatabaseConnectionParams& params,
                                                                  TConnectionDefParams& connectionDef, bool pooled) {
  connectionDef.DriverID = DatabaseTypeDriverID(dbODBC);
  connectionDef.DataSource = params.DatabaseName;
  connectionDef.ODBCAdvanced = params.Advanced;
  connectionDef.UserName = params.Username;
  connectionDef.Password = params.Password;
  connectionDef.Pooled = pooled;
}

void TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefOracle(const TPlatewiseDatabaseConnectionParams& params,
                                                                    TConnectionDefParams& connectionDef, bool pooled) {
  connectionDef.DriverID = DatabaseTypeDriverID(dbOracle);
  connectionDef.UserName = params.Username;
  connectionDef.Password = params.Password;
  // The connection name is the Oracle database (TNS) name.
  connectionDef.Database = params.ConnectionName;
  connectionDef.Pooled = pooled;
  connectionDef.CharacterSet = params.CharacterSet;
  connectionDef.MetaDefSchema = params.SchemaName;
  // The REST road gives no authentication mode: the ordinary log-in applies.
  connectionDef.AuthMode = params.OracleAuthMode.empty() ? "Normal" : params.OracleAuthMode;
}

std::string OdbcConnectionString(const TConnectionDefParams& params, const TConnectionDriverList& drivers) {
  std::vector<OdbcAttribute> attributes;
  if (params.DriverID == DatabaseTypeDriverID(dbODBC)) {
    attributes.push_back({"DSN", params.DataSource});
  } else if (params.DriverID == DatabaseTypeDriverID(dbOracle)) {
    attributes.push_back({"DRIVER", drivers.VendorLib(params.DriverID)});
    attributes.push_back({"DBQ", params.Database});
  } else {
    throw EDatabaseError("Connections with the driver \"" + params.DriverID + "\" are not available here");
  }
  if (!params.UserName.empty()) attributes.push_back({"UID", params.UserName});
  if (!params.Password.empty()) attributes.push_back({"PWD", params.Password});
  if (params.DriverID == DatabaseTypeDriverID(dbODBC)) {
    std::set<std::string> seen;
    for (auto& attribute : ParseOdbcAttributes(params.ODBCAdvanced)) {
      if (IsRefusedAdvancedKey(attribute.Key)) {
        throw EConnectionStringError("The advanced parameters may not set " + attribute.Key);
      }
      if (!seen.insert(platform::ToLowerAscii(attribute.Key)).second) {
        throw EConnectionStringError("The advanced parameters set " + attribute.Key + " twice");
      }
      attributes.push_back(std::move(attribute));
    }
  }
  return BuildOdbcConnectionString(attributes);
}

// ---------------------------------------------------------------------------

TPooledConnection::TPooledConnection(std::shared_ptr<TConnectionDef> definition,
                                     std::unique_ptr<OdbcConnection> connection)
    : FDefinition(std::move(definition)), FConnection(std::move(connection)) {}

TPooledConnection::TPooledConnection(TPooledConnection&& other) noexcept
    : FDefinition(std::move(other.FDefinition)),
      FConnection(std::move(other.FConnection)),
      FReusable(other.FReusable) {}

TPooledConnection::~TPooledConnection() {
  if (FDefinition && FConnection) FDefinition->Release(std::move(FConnection), FReusable);
}

TConnectionDef::TConnectionDef(std::string name, TConnectionIdentity identity, TConnectionDefParams params,
                               std::string connectionString)
    : FName(std::move(name)),
      FIdentity(std::move(identity)),
      FParams(std::move(params)),
      FConnectionString(std::move(connectionString)) {}

TConnectionDef::~TConnectionDef() = default;

TPooledConnection TConnectionDef::Acquire() {
  std::vector<IdleConnection> expired;
  std::unique_ptr<OdbcConnection> connection;
  {
    std::lock_guard guard(FLock);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(FIdle, [&](IdleConnection& idle) {
      if (now - idle.Since < kPoolExpireTimeout) return false;
      expired.push_back(std::move(idle));
      return true;
    });
    if (FInUse >= kPoolMaximumItems) {
      throw EDatabaseError("The connection pool of \"" + FName +
                           "\" is exhausted: " + std::to_string(kPoolMaximumItems) + " connections are in use");
    }
    if (!FIdle.empty()) {
      connection = std::move(FIdle.back().Connection);  // the most recently used one
      FIdle.pop_back();
    }
    ++FInUse;
  }
  expired.clear();  // disconnects outside the lock

  try {
    if (connection && !connection->Connected()) connection.reset();
    if (!connection) connection = std::make_unique<OdbcConnection>(FConnectionString);
  } catch (...) {
    std::lock_guard guard(FLock);
    --FInUse;
    throw;
  }
  return TPooledConnection(shared_from_this(), std::move(connection));
}

void TConnectionDef::Release(std::unique_ptr<OdbcConnection> connection, bool reusable) {
  {
    std::lock_guard guard(FLock);
    --FInUse;
    if (reusable && !FRetired && static_cast<int>(FIdle.size()) < kPoolMaximumItems) {
      FIdle.push_back({std::move(connection), std::chrono::steady_clock::now()});
    }
  }
  connection.reset();  // a connection that is not kept is closed outside the lock
}

void TConnectionDef::Retire() {
  std::vector<IdleConnection> idle;
  {
    std::lock_guard guard(FLock);
    FRetired = true;
    idle.swap(FIdle);
  }
}

std::size_t TConnectionDef::IdleCount() const {
  std::lock_guard guard(FLock);
  return FIdle.size();
}

int TConnectionDef::InUseCount() const {
  std::lock_guard guard(FLock);
  return FInUse;
}

// ---------------------------------------------------------------------------

TDatabasePhysics::TDatabasePhysics(const std::string& programFolder)
    : FConnectionDriverList(std::make_unique<TConnectionDriverList>(programFolder)) {}

TDatabasePhysics::~TDatabasePhysics() = default;

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnection(const TPlatewiseDatabaseConnectionParams& params) {
  if (params.DatabaseType == dbNone) return nullptr;
  if (params.ConnectionName.empty()) throw EDatabaseError("The request gives no connection name");
  std::shared_ptr<TConnectionDef> replaced;
  std::shared_ptr<TConnectionDef> definition;
  {
    std::lock_guard guard(FCriticalSection);
    const std::string key = platform::ToLowerAscii(params.ConnectionName);
    const auto found = FDefinitions.find(key);
    if (found != FDefinitions.end() && found->second->Identity() == IdentityOf(params)) return found->second;

    switch (params.DatabaseType) {
      case dbODBC:
        definition = AddConnectionDefODBC(params);
        break;
      case dbOracle:
        definition = AddConnectionDefORACLE(params);
        break;
      default:
        throw EDatabaseError("Connections of the type " + DatabaseTypeName(params.DatabaseType) +
                             " are not available here: reach the database through an ODBC data source");
    }
    if (found != FDefinitions.end()) {
      replaced = std::move(found->second);
      found->second = definition;
      DatabaseLog("TDatabasePhysics.AddConnection - " + params.ConnectionName +
                  " replaced: the request's connection parameters differ from the definition's");
    } else {
      FDefinitions.emplace(key, definition);
    }
  }
  if (replaced) replaced->Retire();  // closes its idle connections outside the lock
  return definition;
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefODBC(
    const TPlatewiseDatabaseConnectionParams& params) {
  TConnectionDefParams connectionDef;
  TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefODBC(params, connectionDef, true);
  auto definition = MakeDefinition(params, std::move(connectionDef), *FConnectionDriverList);
  DatabaseLog("TDatabasePhysics.AddConnectionDefODBC");
  return definition;
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefORACLE(
    const TPlatewiseDatabaseConnectionParams& params) {
  TConnectionDefParams connectionDef;
  TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefOracle(params, connectionDef, true);
  auto definition = MakeDefinition(params, std::move(connectionDef), *FConnectionDriverList);
  DatabaseLog("TDatabasePhysics.AddConnectionDefORACLE");
  return definition;
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::FindConnectionDef(std::string_view name) const {
  std::lock_guard guard(FCriticalSection);
  const auto found = FDefinitions.find(platform::ToLowerAscii(name));
  return found == FDefinitions.end() ? nullptr : found->second;
}

std::size_t TDatabasePhysics::ConnectionDefCount() const {
  std::lock_guard guard(FCriticalSection);
  return FDefinitions.size();
}

// ---------------------------------------------------------------------------

namespace {
std::mutex physicsLock;  // guards physics; held only to swap the pointer
std::unique_ptr<TDatabasePhysics> physics;
}  // namespace

void CreateDatabasePhysics() {
  auto created = std::make_unique<TDatabasePhysics>(platform::GetProgramFolder());
  std::lock_guard guard(physicsLock);
  physics = std::move(created);
}

void FreeDatabasePhysics() {
  std::unique_ptr<TDatabasePhysics> freed;
  std::lock_guard guard(physicsLock);
  freed = std::move(physics);
}

TDatabasePhysics& DatabasePhysics() {
  std::lock_guard guard(physicsLock);
  if (!physics) throw EDatabaseError("The database connection manager is not running");
  return *physics;
}

void RegisterDatabasePhysicsRoutines() {
  core::RegisterInitializationProc(&CreateDatabasePhysics, "database connection manager");
  core::RegisterFinalizationProc(&FreeDatabasePhysics, "database connection manager");
}

}  // namespace sentrova::dbsvc
