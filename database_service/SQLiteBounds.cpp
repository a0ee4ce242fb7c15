#include "database_service/SQLiteBounds.h"

#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace sentrova::dbsvc {

static_assert(kSQLiteMaxLength <= INT_MAX, "SQLite takes its limits as int");
static_assert(kSQLiteTooBig == SQLITE_TOOBIG);
static_assert(kSQLiteNoMemory == SQLITE_NOMEM);

namespace {

// Databases opened on this thread; only the hook, on this thread, counts up.
thread_local unsigned long long sqliteBoundsOpened = 0;

// ---------------------------------------------------------------------------
// The statement memory bound

// SQLite's own allocator, which the bound wraps; set once, before SQLite is
// first used, and only read after.
sqlite3_mem_methods sqliteBoundsSystemMemory{};
bool sqliteBoundsMemoryWrapped = false;
std::once_flag sqliteBoundsMemoryOnce;

// The bound of this thread: while armed, what SQLite may still allocate here
// (frees give room back, so that what the thread holds grows by no more than
// the bound). Refused allocations are counted.
thread_local bool sqliteBoundsArmed = false;
thread_local std::int64_t sqliteBoundsRoom = 0;
thread_local unsigned long long sqliteBoundsAllocationsRefused = 0;

bool SQLiteBoundsTake(std::int64_t bytes) {
  if (bytes > sqliteBoundsRoom) {
    ++sqliteBoundsAllocationsRefused;
    return false;
  }
  return true;
}

void* SQLiteBoundsMalloc(int bytes) {
  if (!sqliteBoundsArmed) return sqliteBoundsSystemMemory.xMalloc(bytes);
  if (!SQLiteBoundsTake(sqliteBoundsSystemMemory.xRoundup(bytes))) return nullptr;
  void* block = sqliteBoundsSystemMemory.xMalloc(bytes);
  if (block != nullptr) sqliteBoundsRoom -= sqliteBoundsSystemMemory.xSize(block);
  return block;
}

void SQLiteBoundsFree(void* block) {
  if (sqliteBoundsArmed && block != nullptr) sqliteBoundsRoom += sqliteBoundsSystemMemory.xSize(block);
  sqliteBoundsSystemMemory.xFree(block);
}

void* SQLiteBoundsRealloc(void* block, int bytes) {
  if (!sqliteBoundsArmed) return sqliteBoundsSystemMemory.xRealloc(block, bytes);
  const std::int64_t before = block != nullptr ? sqliteBoundsSystemMemory.xSize(block) : 0;
  if (!SQLiteBoundsTake(sqliteBoundsSystemMemory.xRoundup(bytes) - before)) return nullptr;
  void* moved = sqliteBoundsSystemMemory.xRealloc(block, bytes);
  if (moved != nullptr) sqliteBoundsRoom -= sqliteBoundsSystemMemory.xSize(moved) - before;
  return moved;
}

int SQLiteBoundsSize(void* block) { return sqliteBoundsSystemMemory.xSize(block); }
int SQLiteBoundsRoundup(int bytes) { return sqliteBoundsSystemMemory.xRoundup(bytes); }
int SQLiteBoundsInit(void* data) { return sqliteBoundsSystemMemory.xInit(data); }
void SQLiteBoundsShutdown(void* data) { sqliteBoundsSystemMemory.xShutdown(data); }

void SQLiteBoundsWrapMemory() {
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &sqliteBoundsSystemMemory) != SQLITE_OK) return;
  sqlite3_mem_methods wrapped{SQLiteBoundsMalloc, SQLiteBoundsFree,     SQLiteBoundsRealloc,
                              SQLiteBoundsSize,   SQLiteBoundsRoundup,  SQLiteBoundsInit,
                              SQLiteBoundsShutdown, sqliteBoundsSystemMemory.pAppData};
  sqliteBoundsMemoryWrapped = sqlite3_config(SQLITE_CONFIG_MALLOC, &wrapped) == SQLITE_OK;
}

// ---------------------------------------------------------------------------
// The row bound

// The database whose row the row trace has just refused on this thread: the
// progress handler, which SQLite calls before that step returns, ends the step.
thread_local sqlite3* sqliteBoundsRowToStop = nullptr;
thread_local unsigned long long sqliteBoundsRowsRefused = 0;

// What SQLite may allocate on behalf of the driver after a row it let pass,
// beyond that row's blobs (a blob kept as a count of zero bytes is made when
// the driver reads it): a number's text for each column, the column metadata
// of the first row.
constexpr std::int64_t kSQLiteBoundsNumberText = 64;
constexpr std::int64_t kSQLiteBoundsRowMetadata = 64 * 1024;

// SQLite's row trace: the step has made its row and is about to return it.
int SQLiteBoundsOnRow(unsigned, void* database, void* statementPointer, void*) {
  auto* statement = static_cast<sqlite3_stmt*>(statementPointer);
  // Reading a size may turn a text of a UTF-16 database into UTF-8: that is
  // not the statement's own work.
  const bool armed = sqliteBoundsArmed;
  sqliteBoundsArmed = false;
  const int columns = sqlite3_column_count(statement);
  std::uint64_t answered = 0;  // the row as the answer writes it, numbers left out
  std::uint64_t blobs = 0;
  for (int column = 0; column < columns && answered <= kSQLiteMaxRowBytes; ++column) {
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_BLOB: {
        const auto bytes = static_cast<std::uint64_t>(sqlite3_column_bytes(statement, column));
        answered += 2 * bytes + 3;  // X'..'
        blobs += bytes;
        break;
      }
      case SQLITE_TEXT:
        answered += static_cast<std::uint64_t>(sqlite3_column_bytes(statement, column));
        break;
      default:
        break;
    }
  }
  sqliteBoundsArmed = armed;
  if (answered > kSQLiteMaxRowBytes) {
    sqliteBoundsRowToStop = static_cast<sqlite3*>(database);
  } else if (armed) {
    // The driver's reading of a row that passed must never fail: it takes a
    // blob SQLite could not make for no value at all.
    sqliteBoundsRoom += static_cast<std::int64_t>(blobs) + kSQLiteBoundsNumberText * columns + kSQLiteBoundsRowMetadata;
  }
  return 0;
}

int SQLiteBoundsOnProgress(void* database) {
  if (sqliteBoundsRowToStop != database) return 0;
  sqliteBoundsRowToStop = nullptr;
  ++sqliteBoundsRowsRefused;
  return 1;
}

// ---------------------------------------------------------------------------
// The authorizer

// Refusals on this thread, and why the last one was made.
thread_local unsigned long long sqliteBoundsRefusals = 0;
thread_local const char* sqliteBoundsLastRefusal = nullptr;

struct TSQLiteBoundsRefusedFunction {
  const char* Name;
  const char* Why;
};

// SQL functions that reach outside the database.
constexpr TSQLiteBoundsRefusedFunction kSQLiteBoundsRefusedFunctions[] = {
    {"load_extension", "load_extension() would load a library into the service"},
    {"blob_import", "blob_import() would read a file outside the data source"},
    {"blob_export", "blob_export() would write a file outside the data source"},
    {"fts3_tokenizer",
     "fts3_tokenizer() would answer an address inside the service's SQLite library, or install a tokenizer from one"},
};

constexpr const char* kSQLiteBoundsRefusedAttach =
    "ATTACH and VACUUM INTO would open or make a database file outside the data source (only '' and ':memory:', "
    "temporary databases, may be attached)";
constexpr const char* kSQLiteBoundsRefusedHeapLimit =
    "PRAGMA hard_heap_limit and soft_heap_limit would set the memory of every SQLite database of the service (a "
    "small hard limit fails every statement of every connection until the service restarts)";
constexpr const char* kSQLiteBoundsRefusedFolder =
    "PRAGMA temp_store_directory and data_store_directory would name the folders of every SQLite database of the "
    "service";

// Why the action is refused; nullptr when it is not.
const char* SQLiteBoundsRefusal(int action, const char* first, const char* second) {
  switch (action) {
    case SQLITE_FUNCTION:
      if (second == nullptr) return nullptr;
      for (const auto& refused : kSQLiteBoundsRefusedFunctions) {
        if (sqlite3_stricmp(second, refused.Name) == 0) return refused.Why;
      }
      return nullptr;
    case SQLITE_ATTACH:
      // The file name when the statement gives it as a literal, else none.
      // VACUUM attaches '' (a temporary database) to rebuild the database in.
      if (first != nullptr && (std::strcmp(first, "") == 0 || std::strcmp(first, ":memory:") == 0)) return nullptr;
      return kSQLiteBoundsRefusedAttach;
    case SQLITE_PRAGMA:
      if (first != nullptr && (sqlite3_stricmp(first, "temp_store_directory") == 0 ||
                               sqlite3_stricmp(first, "data_store_directory") == 0)) {
        return kSQLiteBoundsRefusedFolder;
      }
      // Reading them (no argument) is harmless.
      if (first != nullptr && second != nullptr &&
          (sqlite3_stricmp(first, "hard_heap_limit") == 0 || sqlite3_stricmp(first, "soft_heap_limit") == 0)) {
        return kSQLiteBoundsRefusedHeapLimit;
      }
      return nullptr;
    default:
      return nullptr;
  }
}

int SQLiteBoundsAuthorize(void*, int action, const char* first, const char* second, const char*, const char*) {
  const char* why = SQLiteBoundsRefusal(action, first, second);
  if (why == nullptr) return SQLITE_OK;
  sqliteBoundsLastRefusal = why;
  ++sqliteBoundsRefusals;
  return SQLITE_DENY;
}

// ---------------------------------------------------------------------------

// Runs inside sqlite3_open_v2 for each database the process opens.
int SQLiteBoundsOnOpen(sqlite3* database, char**, const sqlite3_api_routines*) {
  // Without the memory bound the database is not counted as opened with the
  // bounds, and the connection is refused (OdbcConnection).
  if (!sqliteBoundsMemoryWrapped) return SQLITE_OK;
  sqlite3_limit(database, SQLITE_LIMIT_LENGTH, static_cast<int>(kSQLiteMaxLength));
  sqlite3_set_authorizer(database, SQLiteBoundsAuthorize, nullptr);
  sqlite3_trace_v2(database, SQLITE_TRACE_ROW, SQLiteBoundsOnRow, database);
  // Every op count: SQLite then calls it at the end of every step too.
  sqlite3_progress_handler(database, 1, SQLiteBoundsOnProgress, database);
  ++sqliteBoundsOpened;
  return SQLITE_OK;
}

}  // namespace

TSQLiteOpenWatch::TSQLiteOpenWatch() : Before(sqliteBoundsOpened) {
  std::call_once(sqliteBoundsMemoryOnce, SQLiteBoundsWrapMemory);
  // The cast is SQLite's own way of taking an extension's entry point.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&SQLiteBoundsOnOpen));
}

bool TSQLiteOpenWatch::Opened() const { return sqliteBoundsOpened != Before; }

TSQLiteStatementBounds::TSQLiteStatementBounds()
    : RowsBefore(sqliteBoundsRowsRefused),
      AllocationsBefore(sqliteBoundsAllocationsRefused),
      RefusalsBefore(sqliteBoundsRefusals) {
  sqliteBoundsRowToStop = nullptr;
  sqliteBoundsRoom = static_cast<std::int64_t>(kSQLiteStatementMemory);
  sqliteBoundsArmed = true;
}

TSQLiteStatementBounds::~TSQLiteStatementBounds() { sqliteBoundsArmed = false; }

bool TSQLiteStatementBounds::RowRefused() const { return sqliteBoundsRowsRefused != RowsBefore; }

bool TSQLiteStatementBounds::MemoryRefused() const { return sqliteBoundsAllocationsRefused != AllocationsBefore; }

const char* TSQLiteStatementBounds::Refusal() const {
  return sqliteBoundsRefusals != RefusalsBefore ? sqliteBoundsLastRefusal : nullptr;
}

}  // namespace sentrova::dbsvc
