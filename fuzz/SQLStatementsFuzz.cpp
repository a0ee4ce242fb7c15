// libFuzzer target for the statement count (database_service/SQLStatements),
// which reads every SQL text a client sends before any driver sees it. Built
// and run by scripts/fuzz-sqltext.sh with address and undefined-behaviour
// checks; it is not part of the test build.
//
// The first input byte picks a session reading; the rest is the text. Besides
// "no crash, no read past the input, no time beyond libFuzzer's time-out" (the
// SQLite driver's rewrite of ODBC escapes is followed step by step, and its
// own cost grows exponentially with braces left open), each input is checked
// against what the count promises:
//   - the count in an unknown reading is at least the count in any reading a
//     session of that engine may have (a MariaDB server's version among it,
//     picked by the first byte too);
//   - a MariaDB text that loads a client's file in a known reading does so
//     in the unknown one, and a PostgreSQL SELECT ... INTO known in the
//     unknown reading is one in each reading;
//   - the text the SQLite driver gets is what the companion would make of it
//     again, begins with its statement, and is no longer than the text;
//   - the names of a MariaDB query read for its session's reset are within
//     their bounds, each qualifier and each called name among them (a
//     called word of digits aside), and none is read at all where the
//     server's version is not known or the session reads ORACLE's grammar;
//   - empty statements before a text (a ';' after blanks and comments) are
//     nothing: the counts, a PostgreSQL COPY with the client or SELECT ...
//     INTO and a MariaDB load of a client's file (but one in the braces its
//     driver takes off a text that begins with them) read the same behind
//     them;
//   - a text psqlODBC may rewrite in a session's reading is one in the
//     unknown reading, and behind empty statements too; a text without a
//     brace is none (the translation against a model of the driver's own
//     reading is fuzz/PostgreSQLEscapesFuzz.cpp's);
//   - a MariaDB load of a client's file is one in the braces its driver takes
//     off, and the driver's text is no longer than the text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "database_service/SQLStatements.h"

namespace {

using sentrova::dbsvc::CountSQLStatements;
using sentrova::dbsvc::kMariaDBQueryNamesRead;
using sentrova::dbsvc::kMariaDBQueryQualifiersRead;
using sentrova::dbsvc::MariaDBDriverText;
using sentrova::dbsvc::MariaDBLoadsClientFile;
using sentrova::dbsvc::MariaDBQueryNames;
using sentrova::dbsvc::PostgreSQLCopiesWithClient;
using sentrova::dbsvc::PostgreSQLDriverMayRewrite;
using sentrova::dbsvc::PostgreSQLSelectsInto;
using sentrova::dbsvc::PostgreSQLSettingNames;
using sentrova::dbsvc::SQLiteDriverText;
using sentrova::dbsvc::SQLiteEscapesPastBound;
using sentrova::dbsvc::TSQLDialect;
using sentrova::dbsvc::TSQLSessionReading;

void Fail(const char* what) {
  std::fprintf(stderr, "SQLStatementsFuzz: %s\n", what);
  std::abort();
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Versions on either side of what MariaDB reads by its rules.
  static constexpr unsigned long kVersions[8] = {0, 50699, 50700, 99999, 100000, 101119, 101120, 999999};
  const TSQLSessionReading reading{(data[0] & 1) != 0, (data[0] & 2) != 0, kVersions[(data[0] >> 2) & 7],
                                   (data[0] & 0x20) != 0, (data[0] & 0x80) != 0};
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::size_t postgres = CountSQLStatements(text, TSQLDialect::PostgreSQL);
  const std::size_t mariadb = CountSQLStatements(text, TSQLDialect::MariaDB);
  if (CountSQLStatements(text, TSQLDialect::PostgreSQL, TSQLSessionReading{reading.BackslashEscapes, false}) >
      postgres) {
    Fail("a PostgreSQL session's reading counts more than the unknown reading");
  }
  if (CountSQLStatements(text, TSQLDialect::MariaDB, reading) > mariadb) {
    Fail("a MariaDB session's reading counts more than the unknown reading");
  }
  if (MariaDBLoadsClientFile(text, reading) && !MariaDBLoadsClientFile(text)) {
    Fail("a MariaDB session's reading loads a client's file that the unknown reading misses");
  }
  if (PostgreSQLSelectsInto(text) && !(PostgreSQLSelectsInto(text, TSQLSessionReading{false, false}) &&
                                       PostgreSQLSelectsInto(text, TSQLSessionReading{true, false}))) {
    Fail("a PostgreSQL SELECT ... INTO of the unknown reading is none in a session's");
  }
  if (PostgreSQLCopiesWithClient(text, TSQLSessionReading{reading.BackslashEscapes, false}) &&
      !PostgreSQLCopiesWithClient(text)) {
    Fail("a PostgreSQL session's reading copies with the client where the unknown reading does not");
  }
  // A COPY is one statement: a ';' after it ends what is looked at.
  if (PostgreSQLCopiesWithClient(text) && postgres == 0) Fail("a COPY with the client in a text of no statement");
  // Behind empty statements, of one kind or another by the second bit.
  const std::string behind = std::string((data[0] & 0x40) != 0 ? " /* ; */ ;\t-- ;\n; " : ";") + std::string(text);
  if (CountSQLStatements(behind, TSQLDialect::PostgreSQL) != postgres ||
      CountSQLStatements(behind, TSQLDialect::MariaDB) != mariadb) {
    Fail("empty statements before a text count");
  }
  if (PostgreSQLCopiesWithClient(behind) != PostgreSQLCopiesWithClient(text) ||
      PostgreSQLSelectsInto(behind) != PostgreSQLSelectsInto(text) ||
      // (MariaDB's driver takes the braces off a text that begins with one only.)
      (MariaDBDriverText(text).size() == text.size() &&
       MariaDBLoadsClientFile(behind, reading) != MariaDBLoadsClientFile(text, reading))) {
    Fail("empty statements before a text change what its first statement is read as");
  }
  const bool rewrites = PostgreSQLDriverMayRewrite(text);
  if (PostgreSQLDriverMayRewrite(text, TSQLSessionReading{reading.BackslashEscapes, false}) && !rewrites) {
    Fail("a brace psqlODBC may rewrite in a PostgreSQL session's reading is none in the unknown reading");
  }
  if (rewrites && !PostgreSQLDriverMayRewrite(behind)) Fail("empty statements before a text hide a brace");
  if (rewrites && text.find_first_of("{}") == std::string_view::npos) Fail("a text without a brace rewritten");
  if (MariaDBDriverText(text).size() > text.size()) Fail("MariaDB's driver text is longer than the text");
  if (MariaDBLoadsClientFile(text, reading) &&
      !MariaDBLoadsClientFile("{" + std::string(text) + "}", reading)) {
    Fail("a MariaDB load of a client's file in braces is not known");
  }
  PostgreSQLSettingNames(text);
  if (const auto names = MariaDBQueryNames(text, reading)) {
    if (reading.ServerVersion == 0) Fail("a MariaDB query's names were read without the server's version");
    if (reading.OracleGrammar) Fail("a MariaDB query's names were read under ORACLE's grammar");
    if (names->Names.size() > kMariaDBQueryNamesRead || names->Qualifiers.size() > kMariaDBQueryQualifiersRead ||
        names->Routines.size() > kMariaDBQueryNamesRead) {
      Fail("more MariaDB names than are looked at");
    }
    const auto among = [&](const std::string& name) {
      return std::find(names->Names.begin(), names->Names.end(), name) != names->Names.end();
    };
    for (const auto& qualifier : names->Qualifiers) {
      if (!among(qualifier)) Fail("a MariaDB qualifier that is not among the query's names");
    }
    for (const auto& routine : names->Routines) {
      if (!among(routine) && !std::all_of(routine.begin(), routine.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        Fail("a MariaDB called name that is not among the query's names");
      }
    }
  }

  SQLiteEscapesPastBound(text);
  CountSQLStatements(text, TSQLDialect::SQLite);
  const std::string sent = SQLiteDriverText(text);
  if (sent.size() > text.size()) Fail("the SQLite driver's text is longer than the text");
  if (SQLiteDriverText(sent) != sent) Fail("the SQLite driver's text changes when it is made again");
  // (It may end in blanks or ';' only inside a quote that is not closed.)
  if (!sent.empty() && (Blank(sent.front()) || sent.front() == ';')) {
    Fail("the SQLite driver's text begins with an empty statement");
  }
  CountSQLStatements(sent, TSQLDialect::SQLite);
  return 0;
}
