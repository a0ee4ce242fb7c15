#pragma once
// What every SQLite database that the companion opens carries, set by the
// companion itself as the database is opened:
//   - SQLite's length limit (SQLITE_LIMIT_LENGTH) at kSQLiteMaxLength: no
//     string or blob, whether answered or only worked with, and no row that
//     SQLite stores or sorts, is ever made larger; a statement that would make
//     one fails with SQLITE_TOOBIG (kSQLiteTooBig) before the value exists;
//   - a check of every row a statement hands out (SQLite's row trace, and its
//     progress handler, which SQLite also calls just before a step returns): a
//     row whose values, written as the answer writes them (a blob as X'..' in
//     hexadecimal, two characters a byte), pass kSQLiteMaxRowBytes is never
//     handed out: the step fails with SQLITE_INTERRUPT instead. The SQLite ODBC
//     driver copies every value of a row as it steps, as text, before the
//     caller can read one; a blob that SQLite keeps as a count of zero bytes
//     (zeroblob()) is made only then. The progress handler is called at every
//     loop of every statement: 7 to 30% more CPU time for a statement that
//     loops over millions of rows, about twice the time for one that hands
//     them all out (each row is measured), under a tenth more for a look-up by
//     key (the companion reads one row of each statement);
//   - an authorizer that refuses what reaches outside the database:
//     load_extension() (the SQLite ODBC driver leaves extension loading on for
//     its connections, so any SQL text could load a shared library into the
//     service), the driver's own blob_import() and blob_export(), which read
//     and write any file the service may (its TLS key, its settings),
//     fts3_tokenizer() (it answers an address inside SQLite's library, and
//     with a second argument installs a tokenizer from one), ATTACH of any
//     database but a temporary one ('' or ':memory:'), VACUUM INTO (SQLite
//     attaches its target to write it), and the pragmas temp_store_directory
//     and data_store_directory (folders of every database of the process).
//
// And while a TSQLiteStatementBounds lives on a thread, what SQLite allocates
// on that thread (values, the statement's working memory, the page cache it
// grows, and the SQLite ODBC driver's copies of a row, which it makes with
// SQLite's allocator) is held to kSQLiteStatementMemory, and beyond it only
// to the room of the row that the statement the companion runs has just
// handed out (what the driver needs to copy and convert that row, each row's
// room replacing the last's; rows of statements that run inside it, such as
// those behind a pragma's table function, get none): an allocation beyond it
// fails, and SQLite ends the statement with SQLITE_NOMEM. SQLite makes a
// row's values in its own memory while it steps, before the row exists, so
// only a bound on that memory stops a row of many large columns being made.
// Other threads, other connections among them, are not touched by that
// bound, but what the statements of all threads hold together beyond their
// first kSQLiteFreeStatementBytes each is held to SQLiteStatementsMemory()
// ([Connection] MaxSQLiteStatementsMB): an allocation beyond that fails the
// same way, and a row whose room it cannot give is not handed out. A thread
// takes its share in steps and keeps what it took until its bound ends, so
// the share counts a statement at its largest. The bound is a wrapper
// around SQLite's allocator, which SQLite takes only before it is first used:
// the first TSQLiteOpenWatch sets it, and a process whose SQLite library was
// used before gets no bounds at all (no open is counted, see Opened).
//
// The SQLite ODBC driver has no attribute for any of these and SQLite no
// pragma for its limits, so they are set through SQLite's automatic
// extensions: a hook registered with the process's SQLite library runs for
// every database it opens, on the thread that opens it. The driver opens its
// database with that library (Debian's links libsqlite3.so.0) while
// SQLDriverConnect runs, and runs its statements on the calling thread.
//
// Threads: a watch and a statement bound belong to the thread that made them;
// they see only their own thread's opens, statements and refusals.
//
// sqlite3.h stays in SQLiteBounds.cpp.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sentrova::dbsvc {

// The value bound of the companion's answers (kMaxValueBytes), in bytes.
inline constexpr std::size_t kSQLiteMaxLength = 4u * 1024u * 1024u;
// The row bound of the companion's answers (kMaxRowBytes), in bytes.
inline constexpr std::size_t kSQLiteMaxRowBytes = 16u * 1024u * 1024u;
// What SQLite may allocate for one statement, in bytes: a row the answer can
// carry is at most kSQLiteMaxRowBytes, made once by SQLite; the rest is room
// for the statement's working memory (sorting, grouping, the page cache).
inline constexpr std::size_t kSQLiteStatementMemory = 4 * kSQLiteMaxRowBytes;

// What each statement may take whatever the others take: a plate look-up
// (its parse, a few pages of the database, its row) needs far less, so that
// statements that hold the process's bound cannot keep it from being answered.
inline constexpr std::size_t kSQLiteFreeStatementBytes = 1024u * 1024u;

// [Connection] MaxSQLiteStatementsMB: what the statements on SQLite data
// sources may take together beyond their free bytes, in MiB, and its range.
// The least lets one statement take its whole bound with its row's room.
inline constexpr std::int32_t kDefaultMaxSQLiteStatementsMB = 256;
inline constexpr std::int32_t kMinMaxSQLiteStatementsMB = 128;
inline constexpr std::int32_t kMaxMaxSQLiteStatementsMB = 65536;

// The process's bound on what statements take together (above), in bytes:
// set at start, any thread; statements that run meanwhile keep what they took.
void SetSQLiteStatementsMemory(std::size_t bytes);
std::size_t SQLiteStatementsMemory();
// What the statements running now have taken of it.
std::size_t SQLiteStatementsTakenBytes();
// The count of what the statements have taken kept where the processes of
// the service share it (memory they all map: the database workers, whose
// statements are held to the service's one bound together), beside this
// process's own part of it, which the process that outlives it gives back
// when it ends (both lock-free atomics). Set once, before any statement.
void ShareSQLiteStatementsCount(std::atomic<std::int64_t>* taken, std::atomic<std::int64_t>* part);

// The native error the SQLite ODBC driver reports when a statement would make
// a value beyond the length limit (SQLite's SQLITE_TOOBIG).
inline constexpr int kSQLiteTooBig = 18;
// The native error of a statement that SQLite ended for want of memory
// (SQLITE_NOMEM), among them an allocation beyond kSQLiteStatementMemory.
inline constexpr int kSQLiteNoMemory = 7;
// The native error of a step that the bounds stopped (SQLITE_INTERRUPT).
inline constexpr int kSQLiteInterrupted = 9;

// What a SQLite connection keeps from one statement to the next, as the
// authorizer sees statements change it while a TSQLiteStatementBounds lives
// on their thread (the companion's statements, not the driver's own as it
// connects): a pragma given a value (a pragma's table function with an
// argument counts alike), a database attached or detached, a temporary
// table, index, view, trigger or virtual table made or dropped, a
// transaction or savepoint begun or ended. Such a connection is not pooled
// (OdbcConnection::ResetSession): a pragma such as query_only or cache_size,
// an attached database or a transaction left open would reach the next
// request. Set on the thread that runs the statement, read by the one that
// pools the connection afterwards.
struct TSQLiteKeptState {
  std::atomic<bool> Changed{false};
};

// Made just before a connection is made and asked just after: whether the
// driver opened a SQLite database on this thread meanwhile, with the bounds above.
class TSQLiteOpenWatch {
public:
  // Sets the allocator bound (once, before SQLite is first used) and registers
  // the hook with the process's SQLite library (SQLite keeps one registration
  // of it, however often this is called).
  TSQLiteOpenWatch();
  ~TSQLiteOpenWatch();
  TSQLiteOpenWatch(const TSQLiteOpenWatch&) = delete;
  TSQLiteOpenWatch& operator=(const TSQLiteOpenWatch&) = delete;

  bool Opened() const;
  // What the databases opened meanwhile keep (above); the connection holds
  // it at least as long as its database is open.
  const std::shared_ptr<TSQLiteKeptState>& KeptState() const { return Kept; }

private:
  unsigned long long Before;  // the thread's count of opened databases when the watch was made
  std::shared_ptr<TSQLiteKeptState> Kept;
};

// Made before a statement runs on a SQLite connection, on the thread that runs
// it, and kept until the statement is done: holds what SQLite allocates on this
// thread meanwhile to kSQLiteStatementMemory, and tells which bound SQLite's
// error came from, so that the caller can say so. One at a time per thread.
class TSQLiteStatementBounds {
public:
  TSQLiteStatementBounds();
  ~TSQLiteStatementBounds();
  TSQLiteStatementBounds(const TSQLiteStatementBounds&) = delete;
  TSQLiteStatementBounds& operator=(const TSQLiteStatementBounds&) = delete;

  // A row beyond kSQLiteMaxRowBytes was stopped since this was made.
  bool RowRefused() const;
  // An allocation beyond kSQLiteStatementMemory was refused since this was
  // made. SQLite recovers from some failed allocations (a page it could not
  // add to its cache), so this alone does not say that the statement failed.
  bool MemoryRefused() const;
  // An allocation, or a row's room, beyond what SQLiteStatementsMemory()
  // leaves was refused since this was made (the same caveat).
  bool SharedMemoryRefused() const;
  // Why the authorizer refused the statement, when it did since this was
  // made (the last refusal); nullptr otherwise.
  const char* Refusal() const;

private:
  unsigned long long RowsBefore;
  unsigned long long AllocationsBefore;
  unsigned long long SharedBefore;
  unsigned long long RefusalsBefore;
};

}  // namespace sentrova::dbsvc
