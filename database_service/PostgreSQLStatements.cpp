#include "database_service/PostgreSQLStatements.h"

#include <algorithm>
#include <string>
#include <utility>

#include "database_service/PostgreSQLLexer.h"
#include "database_service/SQLLexing.h"

namespace sentrova::dbsvc {

namespace {

std::size_t CountPostgreSQLStatementsRead(std::string_view text, bool backslashEscapes, bool verticalTab) {
  return CountSplitStatements(text, true, [&](std::size_t i) {
    return PostgreSQLNextToken(text, i, backslashEscapes, verticalTab);
  });
}

// Whether the first statement, so read, holds the word INTO outside
// parentheses. Empty statements before it (a ';' after blanks and comments
// only) are nothing, as the server reads them.
bool PostgreSQLIntoOutsideParentheses(std::string_view text, bool backslashEscapes, bool verticalTab) {
  std::size_t depth = 0;
  bool code = false;  // the first statement has begun
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ';' && depth == 0) {
      if (code) return false;
      ++i;
      continue;
    }
    if (SQLStatementsBlank(c)) {
      ++i;
      continue;
    }
    if (PostgreSQLIdentifierStart(c)) {
      code = true;
      std::size_t end = i + 1;
      while (end < text.size() && PostgreSQLIdentifierCharacter(text[end])) ++end;
      // A word right after a quote's prefix letters is that prefix (E'...').
      if (end < text.size() && text[end] == '\'' && !PostgreSQLStringPrefix(text, end).empty()) {
        i = PostgreSQLNextToken(text, end, backslashEscapes, verticalTab).End;
        continue;
      }
      if (depth == 0 && SQLStatementsSameWord(text.substr(i, end - i), "into")) return true;
      i = end;
      continue;
    }
    const TSQLToken token = PostgreSQLNextToken(text, i, backslashEscapes, verticalTab);
    code = code || token.Code;
    if (token.End == i + 1) {
      if (c == '(') ++depth;
      if (c == ')' && depth > 0) --depth;
    }
    i = token.End;
  }
  return false;
}

// Whether the first statement, so read, is COPY whose file, after its FROM
// or TO outside parentheses, is STDIN or STDOUT: the copy protocol with the
// client. A FROM or TO after a '.' is part of a name (COPY s.from ...).
// Empty statements before it are nothing (;COPY t TO STDOUT is a COPY).
bool PostgreSQLCopyWithClient(std::string_view text, bool backslashEscapes, bool verticalTab) {
  std::size_t depth = 0;
  std::size_t words = 0;
  bool afterDot = false;
  bool atFile = false;  // the next token is the file
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ';' && depth == 0) {
      if (words > 0) return false;
      ++i;  // an empty statement: no other code comes before a first word
      continue;
    }
    if (SQLStatementsBlank(c)) {
      ++i;
      continue;
    }
    if (PostgreSQLIdentifierStart(c)) {
      std::size_t end = i + 1;
      while (end < text.size() && PostgreSQLIdentifierCharacter(text[end])) ++end;
      // A word right after a quote's prefix letters is that prefix (E'...').
      if (end < text.size() && text[end] == '\'' && !PostgreSQLStringPrefix(text, end).empty()) {
        if (words == 0 || atFile) return false;
        i = PostgreSQLNextToken(text, end, backslashEscapes, verticalTab).End;
        afterDot = false;
        continue;
      }
      const std::string_view word = text.substr(i, end - i);
      if (atFile) return SQLStatementsSameWord(word, "stdin") || SQLStatementsSameWord(word, "stdout");
      if (++words == 1 && !SQLStatementsSameWord(word, "copy")) return false;
      if (words > 1 && depth == 0 && !afterDot &&
          (SQLStatementsSameWord(word, "from") || SQLStatementsSameWord(word, "to"))) {
        atFile = true;
      }
      afterDot = false;
      i = end;
      continue;
    }
    const TSQLToken token = PostgreSQLNextToken(text, i, backslashEscapes, verticalTab);
    if (token.Code) {
      if (words == 0 || atFile) return false;
      if (token.End == i + 1) {
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
      }
      afterDot = token.End == i + 1 && c == '.';
    }
    i = token.End;
  }
  return false;
}

}  // namespace

std::size_t CountPostgreSQLStatements(std::string_view text, const std::optional<TSQLSessionReading>& session) {
  // Read with and without a vertical tab among the blanks that continue
  // a string (the servers' versions differ), when the text holds one.
  const bool tab = text.find('\v') != std::string_view::npos;
  const auto count = [&](bool escapes) {
    const std::size_t without = CountPostgreSQLStatementsRead(text, escapes, false);
    return tab ? std::max(without, CountPostgreSQLStatementsRead(text, escapes, true)) : without;
  };
  if (session) return count(session->BackslashEscapes);
  return std::max(count(false), count(true));
}

bool PostgreSQLSelectsInto(std::string_view text, const std::optional<TSQLSessionReading>& session) {
  const bool tab = text.find('\v') != std::string_view::npos;
  const auto into = [&](bool escapes) {
    return PostgreSQLIntoOutsideParentheses(text, escapes, false) &&
           (!tab || PostgreSQLIntoOutsideParentheses(text, escapes, true));
  };
  if (session) return into(session->BackslashEscapes);
  return into(false) && into(true);
}

std::vector<std::string> PostgreSQLSettingNames(std::string_view text) {
  std::vector<std::string> names;
  for (std::size_t open = text.find('\''); open != std::string_view::npos;) {
    const std::size_t close = text.find('\'', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    const bool shaped = !inside.empty() && inside.size() <= 2 * 63 + 1 && PostgreSQLIdentifierStart(inside.front()) &&
                        inside.back() != '.' && inside.find('.') != std::string_view::npos &&
                        inside.find("..") == std::string_view::npos &&
                        std::all_of(inside.begin(), inside.end(), [](char c) {
                          return c == '.' || PostgreSQLIdentifierCharacter(c);
                        });
    if (shaped) {
      std::string name(inside);
      std::transform(name.begin(), name.end(), name.begin(), SQLStatementsLower);
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    open = text.find('\'', close + 1);
  }
  return names;
}

bool PostgreSQLCopiesWithClient(std::string_view text, const std::optional<TSQLSessionReading>& session) {
  const bool tab = text.find('\v') != std::string_view::npos;
  const auto copies = [&](bool escapes) {
    return PostgreSQLCopyWithClient(text, escapes, false) || (tab && PostgreSQLCopyWithClient(text, escapes, true));
  };
  if (session) return copies(session->BackslashEscapes);
  return copies(false) || copies(true);
}

}  // namespace sentrova::dbsvc
