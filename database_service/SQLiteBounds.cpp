#include "database_service/SQLiteBounds.h"

#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace sentrova::dbsvc {

static_assert(kSQLiteMaxLength <= INT_MAX, "SQLite takes its limits as int");
static_assert(kSQLiteTooBig == SQLITE_TOOBIG);
static_assert(kSQLiteNoMemory == SQLITE_NOMEM);
static_assert(kSQLiteInterrupted == SQLITE_INTERRUPT);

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

// SQLite's blocks of kSQLiteBoundsMappedBytes or more (values, the driver's
// copies of them, a sort's memory) are mapped from the kernel on their own
// and unmapped when freed, so that what a statement frees leaves the
// process at once: the process's allocator keeps freed memory in the heap of
// the thread that freed it until that thread allocates again, so that the
// largest statements of 64 handler threads, one after the other, added up
// to gigabytes held although no more than the bound ran at once. Each block
// starts with a header saying which it is (smaller ones come from SQLite's
// own allocator, 16 bytes larger).
constexpr std::int64_t kSQLiteBoundsMappedBytes = 128 * 1024;
constexpr std::uint64_t kSQLiteBoundsMappedMark = 0x4d41505045444d4dULL;
constexpr std::uint64_t kSQLiteBoundsHeapMark = 0x48454150424c4f4bULL;
struct TSQLiteBoundsHeader {
  std::uint64_t Mark;
  std::uint64_t MappedBytes;  // the mapping's length, header included; 0 for a heap block
};
static_assert(sizeof(TSQLiteBoundsHeader) == 16, "SQLite's blocks stay 8-byte aligned");

std::int64_t SQLiteBoundsPageSize() {
  static const std::int64_t page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
  return page;
}

std::int64_t SQLiteBoundsMappedLength(std::int64_t bytes) {
  const std::int64_t page = SQLiteBoundsPageSize();
  return (bytes + static_cast<std::int64_t>(sizeof(TSQLiteBoundsHeader)) + page - 1) / page * page;
}

TSQLiteBoundsHeader* SQLiteBoundsHeaderOf(void* block) {
  return reinterpret_cast<TSQLiteBoundsHeader*>(static_cast<char*>(block) - sizeof(TSQLiteBoundsHeader));
}

void* SQLiteBoundsBlockMalloc(int bytes) {
  if (bytes >= kSQLiteBoundsMappedBytes) {
    const std::int64_t length = SQLiteBoundsMappedLength(bytes);
    void* mapping = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    auto* header = static_cast<TSQLiteBoundsHeader*>(mapping);
    *header = {kSQLiteBoundsMappedMark, static_cast<std::uint64_t>(length)};
    return header + 1;
  }
  if (bytes > INT_MAX - static_cast<int>(sizeof(TSQLiteBoundsHeader))) return nullptr;
  auto* header = static_cast<TSQLiteBoundsHeader*>(
      sqliteBoundsSystemMemory.xMalloc(bytes + static_cast<int>(sizeof(TSQLiteBoundsHeader))));
  if (header == nullptr) return nullptr;
  *header = {kSQLiteBoundsHeapMark, 0};
  return header + 1;
}

void SQLiteBoundsBlockFree(void* block) {
  if (block == nullptr) return;
  TSQLiteBoundsHeader* header = SQLiteBoundsHeaderOf(block);
  if (header->Mark == kSQLiteBoundsMappedMark) {
    ::munmap(header, static_cast<std::size_t>(header->MappedBytes));
  } else {
    sqliteBoundsSystemMemory.xFree(header);
  }
}

int SQLiteBoundsBlockSize(void* block) {
  if (block == nullptr) return 0;
  const TSQLiteBoundsHeader* header = SQLiteBoundsHeaderOf(block);
  if (header->Mark == kSQLiteBoundsMappedMark) {
    return static_cast<int>(std::min<std::uint64_t>(header->MappedBytes - sizeof(TSQLiteBoundsHeader), INT_MAX));
  }
  return sqliteBoundsSystemMemory.xSize(const_cast<TSQLiteBoundsHeader*>(header)) -
         static_cast<int>(sizeof(TSQLiteBoundsHeader));
}

int SQLiteBoundsBlockRoundup(int bytes) {
  if (bytes >= kSQLiteBoundsMappedBytes) {
    return static_cast<int>(std::min<std::int64_t>(
        SQLiteBoundsMappedLength(bytes) - static_cast<std::int64_t>(sizeof(TSQLiteBoundsHeader)), INT_MAX));
  }
  return sqliteBoundsSystemMemory.xRoundup(bytes + static_cast<int>(sizeof(TSQLiteBoundsHeader))) -
         static_cast<int>(sizeof(TSQLiteBoundsHeader));
}

void* SQLiteBoundsBlockRealloc(void* block, int bytes) {
  if (block == nullptr) return SQLiteBoundsBlockMalloc(bytes);
  TSQLiteBoundsHeader* header = SQLiteBoundsHeaderOf(block);
  const bool mapped = header->Mark == kSQLiteBoundsMappedMark;
  if (mapped && bytes >= kSQLiteBoundsMappedBytes) {
    const std::int64_t length = SQLiteBoundsMappedLength(bytes);
    void* moved = ::mremap(header, static_cast<std::size_t>(header->MappedBytes), static_cast<std::size_t>(length),
                           MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    auto* movedHeader = static_cast<TSQLiteBoundsHeader*>(moved);
    movedHeader->MappedBytes = static_cast<std::uint64_t>(length);
    return movedHeader + 1;
  }
  if (!mapped && bytes < kSQLiteBoundsMappedBytes) {
    auto* moved = static_cast<TSQLiteBoundsHeader*>(
        sqliteBoundsSystemMemory.xRealloc(header, bytes + static_cast<int>(sizeof(TSQLiteBoundsHeader))));
    return moved == nullptr ? nullptr : moved + 1;
  }
  // From the heap to a mapping or back: copied.
  void* moved = SQLiteBoundsBlockMalloc(bytes);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, static_cast<std::size_t>(std::min(SQLiteBoundsBlockSize(block), bytes)));
  SQLiteBoundsBlockFree(block);
  return moved;
}

// The bound of this thread while armed. Held: what SQLite allocated here
// since the bound was made, less what it freed here (frees of older blocks
// give room too, so it may be negative). RowRoom: the room of the row the
// fetched statement has just handed out (SQLiteBoundsOnRow); each row
// replaces the last one's. Taken: what this thread has taken of the
// process's share beyond its free bytes; kept until the bound ends.
thread_local bool sqliteBoundsArmed = false;
thread_local std::int64_t sqliteBoundsHeld = 0;
thread_local std::int64_t sqliteBoundsRowRoom = 0;
thread_local std::int64_t sqliteBoundsTaken = 0;
thread_local unsigned long long sqliteBoundsAllocationsRefused = 0;
thread_local unsigned long long sqliteBoundsSharedRefused = 0;

// The process's bound on what armed threads take beyond their free bytes,
// and what they have taken: any thread, no lock (SQLite's own allocator lock
// is held around these calls anyway, when its memory statistics are on).
std::atomic<std::int64_t> sqliteBoundsSharedLimit{static_cast<std::int64_t>(kDefaultMaxSQLiteStatementsMB) * 1024 *
                                                  1024};
std::atomic<std::int64_t> sqliteBoundsOwnTaken{0};
// Where that count is kept: the process's own, or one that the processes of
// the service share (ShareSQLiteStatementsCount), beside this process's own
// part of it.
std::atomic<std::int64_t>* sqliteBoundsSharedTakenAt = &sqliteBoundsOwnTaken;
std::atomic<std::int64_t>* sqliteBoundsPartAt = nullptr;

// What a thread takes of the share at once, so that a statement that grows
// asks the shared counter once in this many bytes, not at every allocation.
constexpr std::int64_t kSQLiteBoundsShareStep = 256 * 1024;

// Makes the thread's share of the process's bound cover holding bytes;
// false when the bound leaves too little. Counted as refused by the caller.
bool SQLiteBoundsShareCovers(std::int64_t holding) {
  const std::int64_t beyond = holding - static_cast<std::int64_t>(kSQLiteFreeStatementBytes);
  if (beyond <= sqliteBoundsTaken) return true;
  const std::int64_t needed = beyond - sqliteBoundsTaken;
  const std::int64_t stepped = (needed + kSQLiteBoundsShareStep - 1) / kSQLiteBoundsShareStep * kSQLiteBoundsShareStep;
  const std::int64_t limit = sqliteBoundsSharedLimit.load(std::memory_order_relaxed);
  std::int64_t taken = sqliteBoundsSharedTakenAt->load(std::memory_order_relaxed);
  while (true) {
    // A whole step when it fits, else only what is needed.
    const std::int64_t want = taken + stepped <= limit ? stepped : needed;
    if (taken + want > limit) return false;
    if (sqliteBoundsSharedTakenAt->compare_exchange_weak(taken, taken + want, std::memory_order_relaxed)) {
      if (sqliteBoundsPartAt != nullptr) sqliteBoundsPartAt->fetch_add(want, std::memory_order_relaxed);
      sqliteBoundsTaken += want;
      return true;
    }
  }
}

// Whether the thread may hold bytes more (negative: fewer).
bool SQLiteBoundsTake(std::int64_t bytes) {
  const std::int64_t holding = sqliteBoundsHeld + bytes;
  if (holding > static_cast<std::int64_t>(kSQLiteStatementMemory) + sqliteBoundsRowRoom) {
    ++sqliteBoundsAllocationsRefused;
    return false;
  }
  if (!SQLiteBoundsShareCovers(holding)) {
    ++sqliteBoundsSharedRefused;
    return false;
  }
  return true;
}

void* SQLiteBoundsMalloc(int bytes) {
  if (!sqliteBoundsArmed) return SQLiteBoundsBlockMalloc(bytes);
  if (!SQLiteBoundsTake(SQLiteBoundsBlockRoundup(bytes))) return nullptr;
  void* block = SQLiteBoundsBlockMalloc(bytes);
  if (block != nullptr) sqliteBoundsHeld += SQLiteBoundsBlockSize(block);
  return block;
}

void SQLiteBoundsFree(void* block) {
  if (sqliteBoundsArmed && block != nullptr) sqliteBoundsHeld -= SQLiteBoundsBlockSize(block);
  SQLiteBoundsBlockFree(block);
}

void* SQLiteBoundsRealloc(void* block, int bytes) {
  if (!sqliteBoundsArmed) return SQLiteBoundsBlockRealloc(block, bytes);
  const std::int64_t before = block != nullptr ? SQLiteBoundsBlockSize(block) : 0;
  if (!SQLiteBoundsTake(SQLiteBoundsBlockRoundup(bytes) - before)) return nullptr;
  void* moved = SQLiteBoundsBlockRealloc(block, bytes);
  if (moved != nullptr) sqliteBoundsHeld += SQLiteBoundsBlockSize(moved) - before;
  return moved;
}

int SQLiteBoundsSize(void* block) { return SQLiteBoundsBlockSize(block); }
int SQLiteBoundsRoundup(int bytes) { return SQLiteBoundsBlockRoundup(bytes); }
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

// The database whose row the row trace has just refused on this thread, and
// whether for the process's bound rather than the row's size: the progress
// handler, which SQLite calls before that step returns, ends the step.
thread_local sqlite3* sqliteBoundsRowToStop = nullptr;
thread_local bool sqliteBoundsRowStopShared = false;
thread_local unsigned long long sqliteBoundsRowsRefused = 0;

// The statement the companion runs on this thread while a bound lives: the
// one that last began to run at the top (not inside another statement, as
// the statements behind a pragma's table function or a virtual table do).
// Only its rows get room.
thread_local const sqlite3_stmt* sqliteBoundsFetched = nullptr;

// What SQLite allocates on behalf of the driver for a row that passed,
// beyond the row's values as written (the driver's copy of each value as
// text, a blob's in hexadecimal) and its blobs (one that SQLite keeps as a
// count of zero bytes is made when the driver reads it): per column its
// number's text and the copies' own blocks, and the column metadata of the
// first row. The driver also turns each value it hands out into UTF-16, two
// bytes a byte of its text, one value at a time.
constexpr std::int64_t kSQLiteBoundsColumnRoom = 128;
constexpr std::int64_t kSQLiteBoundsRowMetadata = 64 * 1024;

// SQLite's statement trace: a statement begins to run. SQLite names a
// statement that runs inside another with "-- " before its text, and a
// trigger's program by a comment, so the text it names is the statement's
// own only for one that runs at the top.
void SQLiteBoundsOnStatement(sqlite3_stmt* statement, const char* traced) {
  const char* own = sqlite3_sql(statement);
  if (own != nullptr && traced != nullptr && (own == traced || std::strcmp(own, traced) == 0)) {
    sqliteBoundsFetched = statement;
  }
}

// SQLite's row trace: the step has made its row and is about to return it.
void SQLiteBoundsOnRow(sqlite3* database, sqlite3_stmt* statement) {
  // Reading a size may turn a text of a UTF-16 database into UTF-8: that is
  // not the statement's own work.
  const bool armed = sqliteBoundsArmed;
  sqliteBoundsArmed = false;
  const int columns = sqlite3_column_count(statement);
  std::uint64_t answered = 0;  // the row as the answer writes it, numbers left out
  std::uint64_t blobs = 0;
  std::uint64_t widest = 0;  // the longest value as the driver writes it
  for (int column = 0; column < columns && answered <= kSQLiteMaxRowBytes; ++column) {
    std::uint64_t written = 0;
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_BLOB: {
        const auto bytes = static_cast<std::uint64_t>(sqlite3_column_bytes(statement, column));
        written = 2 * bytes + 3;  // X'..'
        blobs += bytes;
        break;
      }
      case SQLITE_TEXT:
        written = static_cast<std::uint64_t>(sqlite3_column_bytes(statement, column));
        break;
      default:
        break;
    }
    answered += written;
    widest = std::max(widest, written);
  }
  sqliteBoundsArmed = armed;
  if (answered > kSQLiteMaxRowBytes) {
    sqliteBoundsRowToStop = database;
    sqliteBoundsRowStopShared = false;
    return;
  }
  if (!armed || statement != sqliteBoundsFetched) return;
  // The driver's reading of a row that passed must never fail: it takes a
  // blob SQLite could not make for no value at all. So the row's room is the
  // statement's, and taken of the process's bound now, or the row is not
  // handed out.
  sqliteBoundsRowRoom = static_cast<std::int64_t>(blobs + answered + 2 * widest) +
                        kSQLiteBoundsColumnRoom * columns + kSQLiteBoundsRowMetadata;
  if (!SQLiteBoundsShareCovers(std::max<std::int64_t>(sqliteBoundsHeld, 0) + sqliteBoundsRowRoom)) {
    sqliteBoundsRowRoom = 0;
    sqliteBoundsRowToStop = database;
    sqliteBoundsRowStopShared = true;
  }
}

int SQLiteBoundsOnTrace(unsigned event, void* database, void* statement, void* detail) {
  if (event == SQLITE_TRACE_STMT) {
    SQLiteBoundsOnStatement(static_cast<sqlite3_stmt*>(statement), static_cast<const char*>(detail));
  } else if (event == SQLITE_TRACE_ROW) {
    SQLiteBoundsOnRow(static_cast<sqlite3*>(database), static_cast<sqlite3_stmt*>(statement));
  }
  return 0;
}

int SQLiteBoundsOnProgress(void* database) {
  if (sqliteBoundsRowToStop != database) return 0;
  sqliteBoundsRowToStop = nullptr;
  if (sqliteBoundsRowStopShared) {
    ++sqliteBoundsSharedRefused;
  } else {
    ++sqliteBoundsRowsRefused;
  }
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

// Whether the action changes what the connection keeps for its next
// statements (TSQLiteKeptState).
bool SQLiteBoundsChangesKeptState(int action, const char* second) {
  switch (action) {
    case SQLITE_PRAGMA:
      return second != nullptr;  // reading a pragma is harmless
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
      return true;
    default:
      return false;
  }
}

// The state a database keeps (TSQLiteKeptState) for the watch that is making
// a connection on this thread; null outside one.
thread_local TSQLiteKeptState* sqliteBoundsOpeningKept = nullptr;

int SQLiteBoundsAuthorize(void* kept, int action, const char* first, const char* second, const char*, const char*) {
  const char* why = SQLiteBoundsRefusal(action, first, second);
  if (why == nullptr) {
    // Only the companion's statements: the driver sets pragmas of its own as
    // it connects.
    if (kept != nullptr && sqliteBoundsArmed && SQLiteBoundsChangesKeptState(action, second)) {
      static_cast<TSQLiteKeptState*>(kept)->Changed.store(true, std::memory_order_relaxed);
    }
    return SQLITE_OK;
  }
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
  sqlite3_set_authorizer(database, SQLiteBoundsAuthorize, sqliteBoundsOpeningKept);
  sqlite3_trace_v2(database, SQLITE_TRACE_STMT | SQLITE_TRACE_ROW, SQLiteBoundsOnTrace, database);
  // Every op count: SQLite then calls it at the end of every step too.
  sqlite3_progress_handler(database, 1, SQLiteBoundsOnProgress, database);
  ++sqliteBoundsOpened;
  return SQLITE_OK;
}

}  // namespace

TSQLiteOpenWatch::TSQLiteOpenWatch() : Before(sqliteBoundsOpened), Kept(std::make_shared<TSQLiteKeptState>()) {
  std::call_once(sqliteBoundsMemoryOnce, SQLiteBoundsWrapMemory);
  // The cast is SQLite's own way of taking an extension's entry point.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&SQLiteBoundsOnOpen));
  sqliteBoundsOpeningKept = Kept.get();
}

TSQLiteOpenWatch::~TSQLiteOpenWatch() { sqliteBoundsOpeningKept = nullptr; }

bool TSQLiteOpenWatch::Opened() const { return sqliteBoundsOpened != Before; }

TSQLiteStatementBounds::TSQLiteStatementBounds()
    : RowsBefore(sqliteBoundsRowsRefused),
      AllocationsBefore(sqliteBoundsAllocationsRefused),
      SharedBefore(sqliteBoundsSharedRefused),
      RefusalsBefore(sqliteBoundsRefusals) {
  sqliteBoundsRowToStop = nullptr;
  sqliteBoundsFetched = nullptr;
  sqliteBoundsHeld = 0;
  sqliteBoundsRowRoom = 0;
  sqliteBoundsTaken = 0;
  sqliteBoundsArmed = true;
}

TSQLiteStatementBounds::~TSQLiteStatementBounds() {
  sqliteBoundsArmed = false;
  sqliteBoundsFetched = nullptr;
  sqliteBoundsSharedTakenAt->fetch_sub(sqliteBoundsTaken, std::memory_order_relaxed);
  if (sqliteBoundsPartAt != nullptr) sqliteBoundsPartAt->fetch_sub(sqliteBoundsTaken, std::memory_order_relaxed);
  sqliteBoundsTaken = 0;
}

bool TSQLiteStatementBounds::RowRefused() const { return sqliteBoundsRowsRefused != RowsBefore; }

bool TSQLiteStatementBounds::MemoryRefused() const { return sqliteBoundsAllocationsRefused != AllocationsBefore; }

bool TSQLiteStatementBounds::SharedMemoryRefused() const { return sqliteBoundsSharedRefused != SharedBefore; }

const char* TSQLiteStatementBounds::Refusal() const {
  return sqliteBoundsRefusals != RefusalsBefore ? sqliteBoundsLastRefusal : nullptr;
}

void SetSQLiteStatementsMemory(std::size_t bytes) {
  sqliteBoundsSharedLimit.store(static_cast<std::int64_t>(std::min<std::size_t>(bytes, INT64_MAX)),
                                std::memory_order_relaxed);
}

std::size_t SQLiteStatementsMemory() {
  return static_cast<std::size_t>(sqliteBoundsSharedLimit.load(std::memory_order_relaxed));
}

std::size_t SQLiteStatementsTakenBytes() {
  return static_cast<std::size_t>(
      std::max<std::int64_t>(sqliteBoundsSharedTakenAt->load(std::memory_order_relaxed), 0));
}

void ShareSQLiteStatementsCount(std::atomic<std::int64_t>* taken, std::atomic<std::int64_t>* part) {
  sqliteBoundsSharedTakenAt = taken;
  sqliteBoundsPartAt = part;
}

}  // namespace sentrova::dbsvc
