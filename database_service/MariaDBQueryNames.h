#pragma once
// What a MariaDB query may reach beyond base tables, for the reset of its
// session (OdbcConnection::NoteMariaDBQuery). Pure functions: any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database_service/SQLLexing.h"

namespace sentrova::dbsvc {

// The names a MariaDB query holds, for a reset of its session that looks at
// what such a query can change rather than at everything a statement can:
// every word and quoted name of its code (any of them may be a table or a
// view the server reads, in the session's database when unqualified), those
// that qualify a name after them (a database that name may be in), and the
// names it may call a stored routine by (Routines): every name before a
// parenthesis, blanks and comments between, but the grammar's own words
// before theirs (IN (...), AS CHAR(3)) and the built-in functions that
// change nothing of a session, each only where the server's grammar leaves
// no doubt that it is the built-in: unquoted, unqualified and with the
// parenthesis right after it (`count (1)` and `max/**/(1)` call the stored
// function count or max of the session's database, if there is one); with
// a qualified name, the names that qualify it too (a database, or the
// package that holds the routine). A call of a built-in that changes the
// session (GET_LOCK, LAST_INSERT_ID(x)) is listed as well: the reset puts
// those back, and no stored routine is reached by them unless one of that
// name is there.
// nullopt when the names cannot all be read, and the session is then not
// kept: a sequence's NEXT or PREVIOUS VALUE (or NEXTVAL, CURRVAL, LASTVAL as
// a word), a column's DEFAULT(...) (which may take one), more names or called names than kMariaDBQueryNamesRead or
// qualifiers than kMariaDBQueryQualifiersRead, a name longer than a
// server's names may be, or with a control character, a quoted name left
// open; also when the session's reading or its server's version is not
// known, or the session reads under ORACLE's grammar. Read in the session's
// reading at its server's version, as CountSQLStatements reads it.
// A view among the names may call a stored function or draw a sequence's
// value, and a called name may be a stored routine: the caller asks the
// server whether any of them is one.
struct TMariaDBQueryNames {
  std::vector<std::string> Names;
  std::vector<std::string> Qualifiers;
  std::vector<std::string> Routines;
};
inline constexpr std::size_t kMariaDBQueryNamesRead = 64;
inline constexpr std::size_t kMariaDBQueryQualifiersRead = 16;
std::optional<TMariaDBQueryNames> MariaDBQueryNames(std::string_view text,
                                                     const std::optional<TSQLSessionReading>& session);

}  // namespace sentrova::dbsvc
