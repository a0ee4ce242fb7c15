#pragma once
// MariaDB's lexer: strings in '...' and "..." (a name under ANSI_QUOTES),
// names in `...`, # and "-- " comments, which end at a line feed (or a NUL),
// /* */ comments, and versioned comments (/*!NNNNN ... */, /*M!NNNNNN ...
// */), whose content is code or skipped by the server's version. Read by the
// statement count and the LOAD rule (MariaDBStatements) and by the reading of
// a query's names (MariaDBQueryNames). Pure functions, and a lexer object
// that one thread uses at a time.

#include <cstddef>
#include <string_view>
#include <utility>

#include "database_service/SQLLexing.h"

namespace sentrova::dbsvc {

// The rules a server reads versioned comments by.
enum class TVersionedComments {
  MariaDB,  // /*M! its own; /*! of MySQL's 50700 to 99999 skipped
  MySQL,    // /*M! a comment; every /*! version compared
};

// A name's characters in MariaDB's lexer: letters, digits, '_', '$' and every
// byte of a character beyond ASCII.
inline bool MariaDBIdentifierCharacter(char c) {
  return SQLStatementsAsciiLetter(c) || SQLStatementsDigit(c) || c == '_' || c == '$' || SQLStatementsHighByte(c);
}

// A version of 5 or 6 digits at i, and its length; 0 for none.
std::pair<unsigned long, std::size_t> MariaDBCommentVersion(std::string_view text, std::size_t i);

// The end of a skipped versioned comment whose content begins at i: its
// "*/", with one comment inside it allowed (the server's consume_comment).
std::size_t MariaDBSkippedCommentEnd(std::string_view text, std::size_t i);


// One token of MariaDB's lexer at a time, in a reading, at a server version,
// by a server's rules; it remembers whether it is inside a versioned comment
// read as code.
class TMariaDBLexer {
public:
  TMariaDBLexer(std::string_view text, const TSQLSessionReading& reading, unsigned long serverVersion,
                TVersionedComments rules)
      : Text(text), Reading(reading), ServerVersion(serverVersion), Rules(rules) {}

  TSQLToken Next(std::size_t i) {
    const char c = Text[i];
    if (c == '#') return {CommentEnd(i + 1), false};
    if (c == '-' && i + 1 < Text.size() && Text[i + 1] == '-') {
      // "--" is a comment only before a blank or a control character (DEL
      // among them) or at the end: 1--1 is 1 - -1.
      const auto after = i + 2 < Text.size() ? static_cast<unsigned char>(Text[i + 2]) : 0;
      if (after <= 0x20 || after == 0x7F) return {CommentEnd(i + 2), false};
    }
    if (c == '*' && InVersioned && i + 1 < Text.size() && Text[i + 1] == '/') {
      InVersioned = false;
      return {i + 2, false};
    }
    if (c == '/' && i + 1 < Text.size() && Text[i + 1] == '*') {
      const bool bang = i + 2 < Text.size() && Text[i + 2] == '!';
      const bool maria = i + 3 < Text.size() && Text[i + 2] == 'M' && Text[i + 3] == '!';
      if (bang || (maria && Rules == TVersionedComments::MariaDB)) {
        const std::size_t content = i + (maria ? 4 : 3);
        const auto [version, digits] = MariaDBCommentVersion(Text, content);
        const bool mysqlOnly = Rules == TVersionedComments::MariaDB && !maria && version >= 50700 && version <= 99999;
        if (digits == 0 || (version <= ServerVersion && !mysqlOnly)) {
          InVersioned = true;
          return {content + digits, false};
        }
        return {MariaDBSkippedCommentEnd(Text, content + digits), false};
      }
      const std::size_t close = Text.find("*/", i + 2);
      return {close == std::string_view::npos ? Text.size() : close + 2, false};
    }
    if (c == '\'') return {SQLStatementsQuoteEnd(Text, i, Reading.BackslashEscapes), true};
    if (c == '"') return {SQLStatementsQuoteEnd(Text, i, Reading.BackslashEscapes && !Reading.DoubleQuotedNames), true};
    if (c == '`') return {SQLStatementsQuoteEnd(Text, i, false), true};
    return {i + 1, true};
  }

private:
  // A comment ends after a line feed, or before a NUL, which MariaDB then
  // reads as a character of code.
  std::size_t CommentEnd(std::size_t from) const {
    const std::size_t end = Text.find_first_of(std::string_view("\n\0", 2), from);
    return end == std::string_view::npos ? Text.size() : end + (Text[end] == '\n' ? 1 : 0);
  }

  const std::string_view Text;
  const TSQLSessionReading Reading;
  const unsigned long ServerVersion;
  const TVersionedComments Rules;
  bool InVersioned = false;
};

}  // namespace sentrova::dbsvc
