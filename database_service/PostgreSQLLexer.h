#pragma once
// PostgreSQL's lexer, as far as the rules of PostgreSQLStatements.h read
// texts with it: strings ('...'; E'...' whose backslashes always escape;
// B'...', X'...' and U&'...' whose backslashes never do), quoted names,
// dollar quotes ($$...$$, $tag$...$tag$), nested /* */ comments and --
// comments, which end at a line feed or a carriage return. Pure functions:
// any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "database_service/SQLLexing.h"

namespace sentrova::dbsvc {

inline bool PostgreSQLIdentifierStart(char c) {
  return SQLStatementsAsciiLetter(c) || c == '_' || SQLStatementsHighByte(c);
}
inline bool PostgreSQLIdentifierCharacter(char c) {
  return PostgreSQLIdentifierStart(c) || SQLStatementsDigit(c) || c == '$';
}

// The delimiter of a dollar quote that begins at i ("$$" or "$tag$"); empty
// when none begins there (a '$' inside a name is the name's; after a number,
// 1$a$, one begins).
std::string_view PostgreSQLDollarDelimiter(std::string_view text, std::size_t i);

// The letters before the quote at i that make a token of their own with it
// (E, B, X, N, U&), in lower case; empty for none.
std::string PostgreSQLStringPrefix(std::string_view text, std::size_t i);

// Where a string that ended at from goes on, as PostgreSQL's lexer reads it:
// the quote after blanks (and -- comments) with a line break among them (its
// whitespace_with_newline before a quote); npos when it does not. PostgreSQL
// 16 reads a vertical tab as a blank there, before it did not.
std::size_t PostgreSQLStringContinues(std::string_view text, std::size_t from, bool verticalTab);

// One token of PostgreSQL's lexer from i (blanks and ';' are tokens of one
// character), with backslashes escaping in standard strings or not, and a
// vertical tab among the blanks that continue a string or not. A string
// continued on a later line is one token.
TSQLToken PostgreSQLNextToken(std::string_view text, std::size_t i, bool backslashEscapes, bool verticalTab);

}  // namespace sentrova::dbsvc
