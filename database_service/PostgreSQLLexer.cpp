#include "database_service/PostgreSQLLexer.h"

#include <string>

namespace sentrova::dbsvc {

std::string_view PostgreSQLDollarDelimiter(std::string_view text, std::size_t i) {
  // Inside a name a '$' is the name's. A number ends before it (1$a$), and
  // the server reads a dollar quote there; digits after a name's character
  // or a '$' are taken for the name's (a$1$b$ is one name; $1$a$, a
  // parameter and then a dollar quote, cannot be valid SQL either way). Only
  // the digits right before are looked at, so that a text is read in one
  // pass however many '$' it holds.
  std::size_t digits = i;
  while (digits > 0 && SQLStatementsDigit(text[digits - 1])) --digits;
  if (digits > 0 && PostgreSQLIdentifierCharacter(text[digits - 1])) return {};
  std::size_t j = i + 1;
  if (j < text.size() && PostgreSQLIdentifierStart(text[j])) {
    while (j < text.size() && (PostgreSQLIdentifierStart(text[j]) || SQLStatementsDigit(text[j]))) ++j;
  }
  if (j >= text.size() || text[j] != '$') return {};
  return text.substr(i, j + 1 - i);
}

std::string PostgreSQLStringPrefix(std::string_view text, std::size_t i) {
  const auto alone = [&](std::size_t start) { return start == 0 || !PostgreSQLIdentifierCharacter(text[start - 1]); };
  if (i >= 1 && SQLStatementsAsciiLetter(text[i - 1]) && alone(i - 1)) {
    const char letter = SQLStatementsLower(text[i - 1]);
    if (letter == 'e' || letter == 'b' || letter == 'x' || letter == 'n') return std::string(1, letter);
  }
  if (i >= 2 && text[i - 1] == '&' && SQLStatementsLower(text[i - 2]) == 'u' && alone(i - 2)) return "u&";
  return {};
}

std::size_t PostgreSQLStringContinues(std::string_view text, std::size_t from, bool verticalTab) {
  const auto comment = [&](std::size_t i) { return i + 1 < text.size() && text[i] == '-' && text[i + 1] == '-'; };
  const auto lineEnd = [&](std::size_t i) { return text.find_first_of("\r\n", i); };
  std::size_t i = from;
  // Blanks and comments on the string's line.
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\f' || (verticalTab && text[i] == '\v')) {
      ++i;
    } else if (comment(i)) {
      i = lineEnd(i);
      if (i == std::string_view::npos) return std::string_view::npos;
    } else {
      break;
    }
  }
  if (i >= text.size() || (text[i] != '\n' && text[i] != '\r')) return std::string_view::npos;
  ++i;
  // Then any blanks and line breaks, and comments that end at one.
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || (verticalTab && c == '\v')) {
      ++i;
    } else if (comment(i)) {
      i = lineEnd(i);
      if (i == std::string_view::npos) return std::string_view::npos;
      ++i;
    } else {
      break;
    }
  }
  return i < text.size() && text[i] == '\'' ? i : std::string_view::npos;
}

TSQLToken PostgreSQLNextToken(std::string_view text, std::size_t i, bool backslashEscapes, bool verticalTab) {
  const char c = text[i];
  if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') return {SQLStatementsLineEnd(text, i + 2, "\r\n"), false};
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
    const std::string prefix = PostgreSQLStringPrefix(text, i);
    const bool escapes = prefix == "e" || (backslashEscapes && (prefix.empty() || prefix == "n"));
    std::size_t end = SQLStatementsQuoteEnd(text, i, escapes);
    // A string continued on a later line is read as it began.
    for (std::size_t next = PostgreSQLStringContinues(text, end, verticalTab); next != std::string_view::npos;
         next = PostgreSQLStringContinues(text, end, verticalTab)) {
      end = SQLStatementsQuoteEnd(text, next, escapes);
    }
    return {end, true};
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
}

}  // namespace sentrova::dbsvc
