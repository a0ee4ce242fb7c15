#pragma once
// What every SQLite database that the companion opens carries, set by the
// companion itself as the database is opened:
//   - SQLite's length limit (SQLITE_LIMIT_LENGTH) at kSQLiteMaxLength: no
//     string or blob, whether answered or only worked with, and no row that
//     SQLite stores or sorts, is ever made larger; a statement that would make
//     one fails with SQLITE_TOOBIG (kSQLiteTooBig) before the value exists;
//   - an authorizer that refuses the SQL functions that reach outside the
//     database: load_extension() (the SQLite ODBC driver leaves extension
//     loading on for its connections, so any SQL text could load a shared
//     library into the service) and the driver's own blob_import() and
//     blob_export(), which read and write any file the service may (its TLS
//     key, its settings).
//
// The SQLite ODBC driver has no attribute for either and SQLite no pragma for
// its limits, so they are set through SQLite's automatic extensions: a hook
// registered with the process's SQLite library runs for every database it
// opens, on the thread that opens it. The driver opens its database with that
// library (Debian's links libsqlite3.so.0) while SQLDriverConnect runs.
//
// Threads: a watch belongs to the thread that made it; watches on different
// threads see only their own thread's opens.
//
// sqlite3.h stays in SQLiteBounds.cpp.

#include <cstddef>

namespace sentrova::dbsvc {

// The value bound of the companion's answers (kMaxValueBytes), in bytes.
inline constexpr std::size_t kSQLiteMaxLength = 4u * 1024u * 1024u;

// The native error the SQLite ODBC driver reports when a statement would make
// a value beyond the length limit (SQLite's SQLITE_TOOBIG).
inline constexpr int kSQLiteTooBig = 18;

// Made just before a connection is made and asked just after: whether the
// driver opened a SQLite database on this thread meanwhile, with the bounds above.
class TSQLiteOpenWatch {
public:
  // Registers the hook with the process's SQLite library (SQLite keeps one
  // registration of it, however often this is called).
  TSQLiteOpenWatch();
  TSQLiteOpenWatch(const TSQLiteOpenWatch&) = delete;
  TSQLiteOpenWatch& operator=(const TSQLiteOpenWatch&) = delete;

  bool Opened() const;

private:
  unsigned long long Before;  // the thread's count of opened databases when the watch was made
};

}  // namespace sentrova::dbsvc
