#pragma once
// How many statements an SQL text holds, read the way the engine behind a
// data source splits it: the companion runs one statement a request, and a
// text of several is refused before it reaches the driver (RunQuery).
//
// Why one: the drivers run the statements of a text in ways the companion's
// bounds do not follow. The SQLite ODBC driver runs every statement of a text
// that begins with CREATE, DROP, ALTER, BEGIN and the like, and collects every
// row of every one of them as text (a text whose first statement returns no
// row, then a SELECT of many rows, took the service to gigabytes); psqlODBC
// reads no text of several statements through its cursor, so every row of
// every statement arrives; MariaDB's server refuses them unless the data
// source allows them, and then sends every row of every statement.
//
// Each reading follows the lexical rules of its engine: where a string, a
// quoted name or a comment begins and ends, so that a ';' inside one splits
// nothing. Where the engine may read the text in more than one way by a
// setting of the session (a backslash in a string escapes the quote after it
// or not: PostgreSQL's standard_conforming_strings, MariaDB's
// NO_BACKSLASH_ESCAPES), the text is read every way and the most statements
// any way gives are answered. A reading that is not sure counts a ';' as an
// end: a single statement may then be counted as two and refused (PostgreSQL's
// function bodies of SQL statements, BEGIN ATOMIC ... END, and MariaDB's
// compound statements, BEGIN ... END in CREATE PROCEDURE), never the other way
// round. SQLite's reading is SQLite's own (sqlite3_complete's): a trigger's
// body, BEGIN ... END, is one statement with its inner ';'.
//
// Empty statements (';' alone, blanks and comments) are not counted.
// Pure functions: any thread.

#include <cstddef>
#include <string_view>

namespace sentrova::dbsvc {

enum class TSQLDialect { SQLite, PostgreSQL, MariaDB };

// The statements of text as the dialect reads it (0 for a text of blanks,
// comments and ';' only). Takes time in proportion to the text.
std::size_t CountSQLStatements(std::string_view text, TSQLDialect dialect);

}  // namespace sentrova::dbsvc
