#include "database_service/SQLStatements.h"

#include <algorithm>
#include <cstdint>

namespace sentrova::dbsvc {

namespace {

bool SQLStatementsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool SQLStatementsDigit(char c) { return c >= '0' && c <= '9'; }
bool SQLStatementsHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool SQLStatementsSameWord(std::string_view word, std::string_view keyword) {
  if (word.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != keyword[i]) return false;
  }
  return true;
}

// The end of a quoted run that began at open (text[open] is the quote): the
// index after its closing quote, a doubled quote being part of the run, and a
// backslash escaping the character after it when backslashes escape; the
// text's size when the run is not closed.
std::size_t SQLStatementsQuoteEnd(std::string_view text, std::size_t open, bool backslashEscapes) {
  const char quote = text[open];
  std::size_t i = open + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (backslashEscapes && c == '\\') {
      i += 2;
      continue;
    }
    if (c == quote) {
      if (i + 1 < text.size() && text[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return text.size();
}

// The index after the end of the line that begins at or after from (the
// text's size when it never ends).
std::size_t SQLStatementsLineEnd(std::string_view text, std::size_t from) {
  const std::size_t end = text.find_first_of("\r\n", from);
  return end == std::string_view::npos ? text.size() : end + 1;
}

// One token of a lexer that ends statements at every ';' outside its
// strings and comments: where it ends, and whether it is code (a comment is
// not).
struct TSQLToken {
  std::size_t End;
  bool Code;
};

// The statements of text for such a lexer: a ';' ends one, blanks are
// nothing, and nextToken(i) reads every other token from i (it moves past i).
// A statement is counted at its first token of code, so a trailing ';' or a
// comment after it makes none.
template <typename NextToken>
std::size_t CountSplitStatements(std::string_view text, const NextToken& nextToken) {
  std::size_t statements = 0;
  bool inStatement = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ';') {
      inStatement = false;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else {
      const TSQLToken token = nextToken(i);
      if (token.Code && !inStatement) {
        ++statements;
        inStatement = true;
      }
      i = token.End;
    }
  }
  return statements;
}

// ---------------------------------------------------------------------------
// SQLite: the tokens and states of sqlite3_complete(), which follows SQLite's
// own tokenizer and knows that a trigger's body holds ';'.

enum TSQLiteToken : std::uint8_t { tkSemi, tkSpace, tkOther, tkExplain, tkCreate, tkTemp, tkTrigger, tkEnd };

// States: 0 nothing yet, 1 after a ';' that ended a statement, 2 in a
// statement, 3 after EXPLAIN, 4 after CREATE (and TEMP), 5 in a trigger, 6
// after a ';' in a trigger, 7 after END of a trigger.
constexpr std::uint8_t kSQLiteTransitions[8][8] = {
    //  Semi Space Other Explain Create Temp Trigger End
    {1, 0, 2, 3, 4, 2, 2, 2},  // 0
    {1, 1, 2, 3, 4, 2, 2, 2},  // 1
    {1, 2, 2, 2, 2, 2, 2, 2},  // 2
    {1, 3, 3, 2, 4, 2, 2, 2},  // 3
    {1, 4, 2, 2, 2, 4, 5, 2},  // 4
    {6, 5, 5, 5, 5, 5, 5, 5},  // 5
    {6, 6, 5, 5, 5, 5, 5, 7},  // 6
    {1, 7, 5, 5, 5, 5, 5, 5},  // 7
};

// SQLite's identifier characters: letters, digits, '_', '$' and every byte
// of a character beyond ASCII.
bool SQLiteIdentifierCharacter(char c) {
  return SQLStatementsAsciiLetter(c) || SQLStatementsDigit(c) || c == '_' || c == '$' || SQLStatementsHighByte(c);
}

TSQLiteToken SQLiteKeyword(std::string_view word) {
  if (SQLStatementsSameWord(word, "create")) return tkCreate;
  if (SQLStatementsSameWord(word, "trigger")) return tkTrigger;
  if (SQLStatementsSameWord(word, "temp") || SQLStatementsSameWord(word, "temporary")) return tkTemp;
  if (SQLStatementsSameWord(word, "end")) return tkEnd;
  if (SQLStatementsSameWord(word, "explain")) return tkExplain;
  return tkOther;
}

std::size_t CountSQLiteStatements(std::string_view text) {
  std::size_t statements = 0;
  std::uint8_t state = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    TSQLiteToken token = tkOther;
    std::size_t next = i + 1;
    switch (c) {
      case ';':
        token = tkSemi;
        break;
      case ' ':
      case '\r':
      case '\t':
      case '\n':
      case '\f':
        token = tkSpace;
        break;
      case '/':
        if (i + 1 < text.size() && text[i + 1] == '*') {
          const std::size_t close = text.find("*/", i + 2);
          next = close == std::string_view::npos ? text.size() : close + 2;
          token = tkSpace;
        }
        break;
      case '-':
        if (i + 1 < text.size() && text[i + 1] == '-') {
          const std::size_t close = text.find('\n', i + 2);
          next = close == std::string_view::npos ? text.size() : close + 1;
          token = tkSpace;
        }
        break;
      case '[': {
        const std::size_t close = text.find(']', i + 1);
        next = close == std::string_view::npos ? text.size() : close + 1;
        break;
      }
      case '`':
      case '"':
      case '\'': {
        // A doubled quote closes one run and opens the next: the same tokens.
        const std::size_t close = text.find(c, i + 1);
        next = close == std::string_view::npos ? text.size() : close + 1;
        break;
      }
      default:
        if (SQLiteIdentifierCharacter(c)) {
          while (next < text.size() && SQLiteIdentifierCharacter(text[next])) ++next;
          token = SQLiteKeyword(text.substr(i, next - i));
        }
        break;
    }
    const std::uint8_t after = kSQLiteTransitions[state][token];
    if (state <= 1 && after > 1) ++statements;
    state = after;
    i = next;
  }
  return statements;
}

// ---------------------------------------------------------------------------
// PostgreSQL's lexer: strings ('...', E'...' whose backslashes always escape),
// quoted names, dollar quotes ($$...$$, $tag$...$tag$), nested /* */ comments
// and -- comments.

bool PostgreSQLIdentifierStart(char c) { return SQLStatementsAsciiLetter(c) || c == '_' || SQLStatementsHighByte(c); }
bool PostgreSQLIdentifierCharacter(char c) { return PostgreSQLIdentifierStart(c) || SQLStatementsDigit(c) || c == '$'; }

// The delimiter of a dollar quote that begins at i ("$$" or "$tag$"); empty
// when none begins there.
std::string_view PostgreSQLDollarDelimiter(std::string_view text, std::size_t i) {
  if (i > 0 && PostgreSQLIdentifierCharacter(text[i - 1])) return {};  // part of a name, or a parameter's digits
  std::size_t j = i + 1;
  if (j < text.size() && PostgreSQLIdentifierStart(text[j])) {
    while (j < text.size() && (PostgreSQLIdentifierStart(text[j]) || SQLStatementsDigit(text[j]))) ++j;
  }
  if (j >= text.size() || text[j] != '$') return {};
  return text.substr(i, j + 1 - i);
}

std::size_t CountPostgreSQLStatements(std::string_view text, bool backslashEscapes) {
  return CountSplitStatements(text, [&](std::size_t i) -> TSQLToken {
    const char c = text[i];
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') return {SQLStatementsLineEnd(text, i + 2), false};
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      std::size_t depth = 1;
      i += 2;
      while (i < text.size() && depth > 0) {
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      }
      return {i, false};
    }
    if (c == '\'') {
      // E'...' (the E a token of its own) escapes with backslashes whatever
      // the session says.
      const bool escaped = i > 0 && (text[i - 1] == 'e' || text[i - 1] == 'E') &&
                           (i < 2 || !PostgreSQLIdentifierCharacter(text[i - 2]));
      return {SQLStatementsQuoteEnd(text, i, backslashEscapes || escaped), true};
    }
    if (c == '"') return {SQLStatementsQuoteEnd(text, i, false), true};
    if (c == '$') {
      const std::string_view delimiter = PostgreSQLDollarDelimiter(text, i);
      if (!delimiter.empty()) {
        const std::size_t close = text.find(delimiter, i + delimiter.size());
        return {close == std::string_view::npos ? text.size() : close + delimiter.size(), true};
      }
    }
    return {i + 1, true};
  });
}

// ---------------------------------------------------------------------------
// MariaDB's lexer: strings in '...' and "...", names in `...`, # and "-- "
// comments, /* */ comments, whose executable form (/*! ... */, /*M! ... */)
// is read as code.

std::size_t CountMariaDBStatements(std::string_view text, bool backslashEscapes) {
  return CountSplitStatements(text, [&](std::size_t i) -> TSQLToken {
    const char c = text[i];
    if (c == '#') return {SQLStatementsLineEnd(text, i + 1), false};
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-' &&
        (i + 2 >= text.size() || static_cast<unsigned char>(text[i + 2]) <= 0x20)) {
      // "--" is a comment only before a blank or a control character: 1--1 is 1 - -1.
      return {SQLStatementsLineEnd(text, i + 2), false};
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const bool executable = (i + 2 < text.size() && text[i + 2] == '!') ||
                              (i + 3 < text.size() && text[i + 2] == 'M' && text[i + 3] == '!');
      if (executable) return {i + 2, true};
      const std::size_t close = text.find("*/", i + 2);
      return {close == std::string_view::npos ? text.size() : close + 2, false};
    }
    if (c == '\'' || c == '"') return {SQLStatementsQuoteEnd(text, i, backslashEscapes), true};
    if (c == '`') return {SQLStatementsQuoteEnd(text, i, false), true};
    return {i + 1, true};
  });
}

}  // namespace

std::size_t CountSQLStatements(std::string_view text, TSQLDialect dialect) {
  switch (dialect) {
    case TSQLDialect::SQLite:
      return CountSQLiteStatements(text);
    case TSQLDialect::PostgreSQL:
      return std::max(CountPostgreSQLStatements(text, false), CountPostgreSQLStatements(text, true));
    case TSQLDialect::MariaDB:
      return std::max(CountMariaDBStatements(text, true), CountMariaDBStatements(text, false));
  }
  return 0;
}

}  // namespace sentrova::dbsvc
