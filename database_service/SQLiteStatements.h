#pragma once
// SQLite's reading of a text (SQLStatements.h): the statements that
// sqlite3_complete() reads in it, and in what the SQLite ODBC driver makes of
// its ODBC escapes before SQLite reads it; the driver's own work on them, and
// the text the companion hands the driver. Pure functions: any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace sentrova::dbsvc {

// The statements of text on a SQLite data source (0 for a text of blanks,
// comments and ';' only): the larger of SQLite's count of the text and of
// what the driver's rewrite of its escapes makes (CountSQLStatements); a text
// past SQLiteEscapesPastBound counts as several. Takes time in proportion to
// the text, and the rewrite within its bound.
std::size_t CountSQLiteStatements(std::string_view text);

// Whether the SQLite ODBC driver's rewrite of the text's ODBC escapes would
// take more work than the companion lets it: braces nested deeper than 32, or
// more than 64 steps a byte of text (and 64 K more). The driver rewrites the
// rest of the text again for every '{' inside braces, and once more for each
// that it finds left open, so that its time grows exponentially with those:
// 24 left open took it more than 100 s, inside its prepare, where the
// statement watchdog cannot end it.
bool SQLiteEscapesPastBound(std::string_view text);

// The text as the companion hands it to the SQLite ODBC driver: the blanks,
// comments and ';' before its first statement and after its last cut off, and
// every comment inside made one blank, all in SQLite's own reading, so that
// SQLite reads the same statements. The driver refuses a text that does not
// begin with CREATE, DROP and the like when it finds a ';' outside '...' and
// "..." with anything but blanks and ';' after it ("only one SQL statement
// allowed"), comments included; so `SELECT 1; -- done` and
// `SELECT 1 /* a; b */ FROM t` reach it as `SELECT 1` and `SELECT 1   FROM t`.
std::string SQLiteDriverText(std::string_view text);

}  // namespace sentrova::dbsvc
