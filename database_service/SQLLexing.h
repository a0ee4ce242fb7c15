#pragma once
// What the readers of SQL texts (SQLStatements.h and the dialects' units it
// gathers) share: how a session reads what its settings decide, the
// characters and words of a lexer, quoted runs and lines, and the count of
// statements of a lexer that ends them at ';'. Pure functions: any thread.

#include <cstddef>
#include <string_view>

namespace sentrova::dbsvc {

// How a session reads what one of its settings decides.
struct TSQLSessionReading {
  // A backslash inside a string escapes the character after it: PostgreSQL
  // with standard_conforming_strings off, MariaDB without NO_BACKSLASH_ESCAPES.
  bool BackslashEscapes = false;
  // MariaDB under ANSI_QUOTES: "..." quotes a name, in which a backslash is a
  // character like any other.
  bool DoubleQuotedNames = false;
  // MariaDB: the server's version as its versioned comments compare it
  // (major * 10000 + minor * 100 + patch: 101119 for 10.11.19); 0 when the
  // server is not known to be MariaDB's, or did not tell.
  unsigned long ServerVersion = 0;
  // MariaDB under IGNORE_SPACE (which ANSI and ORACLE bring): a built-in's
  // name before blanks and a parenthesis is the built-in too, before a
  // comment and a parenthesis a stored function.
  bool IgnoreSpace = false;
  // MariaDB under ORACLE, whose grammar reads names otherwise still
  // (s.nextval, a package's routines). MariaDBQueryNames reads no such
  // session.
  bool OracleGrammar = false;
  bool operator==(const TSQLSessionReading&) const = default;
};

inline bool SQLStatementsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool SQLStatementsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool SQLStatementsHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }
inline bool SQLStatementsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline char SQLStatementsLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether word is keyword (given in lower case), ignoring the case of ASCII letters.
inline bool SQLStatementsSameWord(std::string_view word, std::string_view keyword) {
  if (word.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (SQLStatementsLower(word[i]) != keyword[i]) return false;
  }
  return true;
}

// The end of a quoted run that began at open (text[open] is the quote): the
// index after its closing quote, a doubled quote being part of the run, and a
// backslash escaping the character after it when backslashes escape; the
// text's size when the run is not closed.
std::size_t SQLStatementsQuoteEnd(std::string_view text, std::size_t open, bool backslashEscapes);

// The index after the end of the line that begins at or after from, the line
// ending at the first of ends (the text's size when it never ends).
std::size_t SQLStatementsLineEnd(std::string_view text, std::size_t from, std::string_view ends);

// One token of a lexer that ends statements at every ';' outside its
// strings and comments: where it ends, and whether it is code (a comment is
// not).
struct TSQLToken {
  std::size_t End;
  bool Code;
};

// The statements of text for such a lexer: a ';' ends one (outside
// parentheses too, when parenthesesHold), blanks are nothing, and nextToken(i)
// reads every other token from i (it moves past i). A statement is counted at
// its first token of code, so a trailing ';' or a comment after it makes none.
template <typename NextToken>
std::size_t CountSplitStatements(std::string_view text, bool parenthesesHold, const NextToken& nextToken) {
  std::size_t statements = 0;
  bool inStatement = false;
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ';' && depth == 0) {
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
      if (parenthesesHold && token.End == i + 1) {
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
      }
      i = token.End;
    }
  }
  return statements;
}

}  // namespace sentrova::dbsvc
