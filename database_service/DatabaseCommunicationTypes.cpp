#include "database_service/DatabaseCommunicationTypes.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#include "core/StartupRoutines.h"
#include "database_service/DatabaseLog.h"
#include "database_service/IdleConnectionPool.h"
#include "database_service/Odbc.h"
#include "database_service/OdbcAdvancedAttributes.h"
#include "platform/AsciiText.h"
#include "platform/ProgramFolder.h"

namespace sentrova::dbsvc {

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

TConnectionIdentity IdentityOf(const TPlatewiseDatabaseConnectionParams& params) {
  return {params.ConnectionName, params.DatabaseType, params.DatabaseName,
          params.Username,       params.Password,     params.Advanced};
}

// Numbers the definitions of the process for the idle pool; never reused.
std::atomic<std::uint64_t> nextDefinitionId{1};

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

std::string OdbcConnectionString(const TConnectionDefParams& params, const TConnectionDriverList& drivers,
                                 std::chrono::seconds loginTimeout) {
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
    // Only what the data source's driver is known to read as harmless passes,
    // and the driver's own waits are held within the login time-out.
    const TOdbcDriverFamily family = OdbcDataSourceDriverFamily(params.DataSource);
    std::vector<OdbcAttribute> advanced;
    if (!platform::TrimBlanks(params.ODBCAdvanced).empty()) {
      advanced = AllowedAdvancedAttributes(family, params.ODBCAdvanced);
    }
    if (family == TOdbcDriverFamily::SQLite) {
      BoundDriverWaits(family, OdbcDataSourceSetting(params.DataSource, "Timeout"), loginTimeout, advanced);
    }
    for (auto& attribute : advanced) attributes.push_back(std::move(attribute));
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
                               std::string connectionString, std::shared_ptr<TIdleConnectionPool> pool,
                               std::chrono::seconds loginTimeout)
    : FName(std::move(name)),
      FIdentity(std::move(identity)),
      FParams(std::move(params)),
      FConnectionString(std::move(connectionString)),
      FPool(std::move(pool)),
      FLoginTimeout(loginTimeout),
      FId(nextDefinitionId++) {}

TConnectionDef::~TConnectionDef() {
  // Normally retired already; the pool must never hand out a connection of a
  // definition that is gone.
  if (FPool) TOdbcConnections closing = FPool->Drop(FId);
}

TPooledConnection TConnectionDef::Acquire() {
  std::unique_ptr<OdbcConnection> connection;
  {
    platform::TMutexLock guard(FLock);
    if (FInUse >= kPoolMaximumItems) {
      throw EDatabaseError("The connection pool of \"" + FName +
                           "\" is exhausted: " + std::to_string(kPoolMaximumItems) + " connections are in use");
    }
    if (FPool) connection = FPool->Take(FId);  // the most recently used one
    ++FInUse;
  }

  try {
    if (connection && !connection->Connected()) connection.reset();
    if (!connection) connection = std::make_unique<OdbcConnection>(FConnectionString, FLoginTimeout);
  } catch (...) {
    platform::TMutexLock guard(FLock);
    --FInUse;
    throw;
  }
  return TPooledConnection(shared_from_this(), std::move(connection));
}

void TConnectionDef::Release(std::unique_ptr<OdbcConnection> connection, bool reusable) {
  TOdbcConnections closing;
  {
    platform::TMutexLock guard(FLock);
    --FInUse;
    if (reusable && !FRetired && FPool) {
      closing = FPool->Put(FId, std::move(connection), static_cast<std::size_t>(kPoolMaximumItems));
    }
  }
  // Connections that are not kept, and those the pool let go for this one,
  // are closed outside the lock.
  closing.clear();
  connection.reset();
}

void TConnectionDef::Retire() {
  TOdbcConnections idle;
  {
    platform::TMutexLock guard(FLock);
    FRetired = true;
    if (FPool) idle = FPool->Drop(FId);
  }
}

std::size_t TConnectionDef::IdleCount() const { return FPool ? FPool->Count(FId) : 0; }

int TConnectionDef::InUseCount() const {
  platform::TMutexLock guard(FLock);
  return FInUse;
}

// ---------------------------------------------------------------------------

TDatabasePhysics::TDatabasePhysics(const std::string& programFolder, const TDatabaseLimits& limits)
    : FLimits(limits),
      FConnectionDriverList(std::make_unique<TConnectionDriverList>(programFolder)),
      FPool(std::make_shared<TIdleConnectionPool>(limits.IdleTimeout, limits.MaxIdleConnections)),
      FWatchdog(std::make_unique<TStatementWatchdog>(limits.StatementTimeout)) {}

TDatabasePhysics::~TDatabasePhysics() {
  FPool->Close();
  std::map<std::string, TDefinitionSlot> definitions;
  {
    platform::TMutexLock guard(FCriticalSection);
    definitions.swap(FDefinitions);
    FRecent.clear();
  }
}

void TDatabasePhysics::Touch(TDefinitionSlot& slot) { FRecent.splice(FRecent.end(), FRecent, slot.Recent); }

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnection(const TPlatewiseDatabaseConnectionParams& params) {
  if (params.DatabaseType == dbNone) return nullptr;
  if (params.ConnectionName.empty()) throw EDatabaseError("The request gives no connection name");
  const std::string key = platform::ToLowerAscii(params.ConnectionName);
  const TConnectionIdentity identity = IdentityOf(params);
  {
    platform::TMutexLock guard(FCriticalSection);
    const auto found = FDefinitions.find(key);
    if (found != FDefinitions.end() && found->second.Definition->Identity() == identity) {
      Touch(found->second);
      return found->second.Definition;
    }
  }

  // Made outside the lock: the connection string needs the data source's
  // driver, which is read from the ODBC settings files. Values that cannot be
  // placed refuse the definition here, before anything is added.
  std::shared_ptr<TConnectionDef> definition;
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

  std::shared_ptr<TConnectionDef> replaced;
  std::shared_ptr<TConnectionDef> unused;
  std::vector<std::shared_ptr<TConnectionDef>> dropped;
  {
    platform::TMutexLock guard(FCriticalSection);
    const auto found = FDefinitions.find(key);
    if (found != FDefinitions.end() && found->second.Definition->Identity() == identity) {
      // Another request made the same definition meanwhile: that one is used,
      // this one (never connected) goes.
      Touch(found->second);
      unused = std::exchange(definition, found->second.Definition);
    } else if (found != FDefinitions.end()) {
      replaced = std::exchange(found->second.Definition, definition);
      Touch(found->second);
    } else {
      while (!FRecent.empty() && FDefinitions.size() >= std::max<std::size_t>(FLimits.MaxConnectionDefs, 1)) {
        const auto oldest = FDefinitions.find(FRecent.front());
        dropped.push_back(std::move(oldest->second.Definition));
        FDefinitions.erase(oldest);
        FRecent.pop_front();
      }
      FRecent.push_back(key);
      FDefinitions.emplace(key, TDefinitionSlot{definition, std::prev(FRecent.end())});
    }
  }
  // Outside the lock: retiring closes idle connections.
  if (replaced) {
    DatabaseLog("TDatabasePhysics.AddConnection - " + params.ConnectionName +
                " replaced: the request's connection parameters differ from the definition's");
    replaced->Retire();
  }
  for (const auto& old : dropped) {
    DatabaseLog("TDatabasePhysics.AddConnection - " + old->Name() + " dropped: it was the least recently used of " +
                std::to_string(FLimits.MaxConnectionDefs) + " connection definitions");
    old->Retire();
  }
  return definition;
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::MakeDefinition(const TPlatewiseDatabaseConnectionParams& params,
                                                                 TConnectionDefParams connectionDef) {
  std::string connectionString = OdbcConnectionString(connectionDef, *FConnectionDriverList, FLimits.LoginTimeout);
  return std::make_shared<TConnectionDef>(params.ConnectionName, IdentityOf(params), std::move(connectionDef),
                                          std::move(connectionString), FPool, FLimits.LoginTimeout);
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefODBC(
    const TPlatewiseDatabaseConnectionParams& params) {
  TConnectionDefParams connectionDef;
  TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefODBC(params, connectionDef, true);
  auto definition = MakeDefinition(params, std::move(connectionDef));
  DatabaseLog("TDatabasePhysics.AddConnectionDefODBC");
  return definition;
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefORACLE(
    const TPlatewiseDatabaseConnectionParams& params) {
  TConnectionDefParams connectionDef;
  TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefOracle(params, connectionDef, true);
  auto definition = MakeDefinition(params, std::move(connectionDef));
  DatabaseLog("TDatabasePhysics.AddConnectionDefORACLE");
  return definition;
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::FindConnectionDef(std::string_view name) const {
  platform::TMutexLock guard(FCriticalSection);
  const auto found = FDefinitions.find(platform::ToLowerAscii(name));
  return found == FDefinitions.end() ? nullptr : found->second.Definition;
}

std::size_t TDatabasePhysics::ConnectionDefCount() const {
  platform::TMutexLock guard(FCriticalSection);
  return FDefinitions.size();
}

std::size_t TDatabasePhysics::IdleConnectionCount() const { return FPool->Count(); }

void TDatabasePhysics::BeginStop() { FWatchdog->BeginStop(); }

void TDatabasePhysics::EndStop() { FWatchdog->EndStop(); }

bool TDatabasePhysics::Stopping() const { return FWatchdog->Stopping(); }

// ---------------------------------------------------------------------------

namespace {
platform::TMutex physicsLock;  // guards physics; held only to swap the pointer
std::unique_ptr<TDatabasePhysics> physics GUARDED_BY(physicsLock);
}  // namespace

void CreateDatabasePhysics() { CreateDatabasePhysics(TDatabaseLimits{}); }

void CreateDatabasePhysics(const TDatabaseLimits& limits) {
  auto created = std::make_unique<TDatabasePhysics>(platform::GetProgramFolder(), limits);
  std::unique_ptr<TDatabasePhysics> previous;
  {
    platform::TMutexLock guard(physicsLock);
    previous = std::exchange(physics, std::move(created));
  }
}

void FreeDatabasePhysics() {
  std::unique_ptr<TDatabasePhysics> freed;
  {
    platform::TMutexLock guard(physicsLock);
    freed = std::move(physics);
  }
  // Freed outside the lock: closing connections and joining threads take time.
}

TDatabasePhysics& DatabasePhysics() {
  platform::TMutexLock guard(physicsLock);
  if (!physics) throw EDatabaseError("The database connection manager is not running");
  return *physics;
}

void RegisterDatabasePhysicsRoutines() {
  core::RegisterInitializationProc([] { CreateDatabasePhysics(); }, "database connection manager");
  core::RegisterFinalizationProc(&FreeDatabasePhysics, "database connection manager");
}

}  // namespace sentrova::dbsvc
