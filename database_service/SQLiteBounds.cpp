#include "database_service/SQLiteBounds.h"

#include <sqlite3.h>

#include <climits>

namespace sentrova::dbsvc {

static_assert(kSQLiteMaxLength <= INT_MAX, "SQLite takes its limits as int");
static_assert(kSQLiteTooBig == SQLITE_TOOBIG);

namespace {

// Databases opened on this thread; only the hook, on this thread, counts up.
thread_local unsigned long long sqliteBoundsOpened = 0;

// SQL functions that reach outside the database: SQLite's load_extension()
// loads a library into the process; the SQLite ODBC driver's blob_import()
// reads and blob_export() writes any file the service may (its key among them).
constexpr const char* kSQLiteBoundsRefusedFunctions[] = {"load_extension", "blob_import", "blob_export"};

int SQLiteBoundsAuthorize(void*, int action, const char*, const char* function, const char*, const char*) {
  if (action != SQLITE_FUNCTION || function == nullptr) return SQLITE_OK;
  for (const char* refused : kSQLiteBoundsRefusedFunctions) {
    if (sqlite3_stricmp(function, refused) == 0) return SQLITE_DENY;
  }
  return SQLITE_OK;
}

// Runs inside sqlite3_open_v2 for each database the process opens.
int SQLiteBoundsOnOpen(sqlite3* database, char**, const sqlite3_api_routines*) {
  sqlite3_limit(database, SQLITE_LIMIT_LENGTH, static_cast<int>(kSQLiteMaxLength));
  sqlite3_set_authorizer(database, SQLiteBoundsAuthorize, nullptr);
  ++sqliteBoundsOpened;
  return SQLITE_OK;
}

}  // namespace

TSQLiteOpenWatch::TSQLiteOpenWatch() : Before(sqliteBoundsOpened) {
  // The cast is SQLite's own way of taking an extension's entry point.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&SQLiteBoundsOnOpen));
}

bool TSQLiteOpenWatch::Opened() const { return sqliteBoundsOpened != Before; }

}  // namespace sentrova::dbsvc
