#include "database_service/SQLStatements.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sentrova::dbsvc {

namespace {

bool SQLStatementsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool SQLStatementsDigit(char c) { return c >= '0' && c <= '9'; }
bool SQLStatementsHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool SQLStatementsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char SQLStatementsLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SQLStatementsSameWord(std::string_view word, std::string_view keyword) {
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
  return std::min(i, text.size());
}

// The index after the end of the line that begins at or after from, the line
// ending at the first of ends (the text's size when it never ends).
std::size_t SQLStatementsLineEnd(std::string_view text, std::size_t from, std::string_view ends) {
  const std::size_t end = text.find_first_of(ends, from);
  return end == std::string_view::npos ? text.size() : end + 1;
}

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

// One token of SQLite's tokenizer from i: where it ends, its kind for
// sqlite3_complete, and whether it is a comment (a tkSpace too).
struct TSQLiteLexeme {
  std::size_t End;
  TSQLiteToken Kind;
  bool Comment;
};

TSQLiteLexeme SQLiteNextToken(std::string_view text, std::size_t i) {
  const char c = text[i];
  switch (c) {
    case ';':
      return {i + 1, tkSemi, false};
    case ' ':
    case '\r':
    case '\t':
    case '\n':
    case '\f':
      return {i + 1, tkSpace, false};
    case '/':
      if (i + 1 < text.size() && text[i + 1] == '*') {
        const std::size_t close = text.find("*/", i + 2);
        return {close == std::string_view::npos ? text.size() : close + 2, tkSpace, true};
      }
      break;
    case '-':
      if (i + 1 < text.size() && text[i + 1] == '-') return {SQLStatementsLineEnd(text, i + 2, "\n"), tkSpace, true};
      break;
    case '[': {
      const std::size_t close = text.find(']', i + 1);
      return {close == std::string_view::npos ? text.size() : close + 1, tkOther, false};
    }
    case '`':
    case '"':
    case '\'': {
      // A doubled quote closes one run and opens the next: the same tokens.
      const std::size_t close = text.find(c, i + 1);
      return {close == std::string_view::npos ? text.size() : close + 1, tkOther, false};
    }
    default:
      if (SQLiteIdentifierCharacter(c)) {
        std::size_t next = i + 1;
        while (next < text.size() && SQLiteIdentifierCharacter(text[next])) ++next;
        return {next, SQLiteKeyword(text.substr(i, next - i)), false};
      }
      break;
  }
  return {i + 1, tkOther, false};
}

std::size_t CountSQLiteStatements(std::string_view text) {
  std::size_t statements = 0;
  std::uint8_t state = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const TSQLiteLexeme token = SQLiteNextToken(text, i);
    const std::uint8_t after = kSQLiteTransitions[state][token.Kind];
    if (state <= 1 && after > 1) ++statements;
    state = after;
    i = token.End;
  }
  return statements;
}

// ---------------------------------------------------------------------------
// The SQLite ODBC driver's rewrite of ODBC escapes (its fixupsql()), step by
// step, on its own reading of quotes ('...' and "..." only). A '{' inside the
// braces of another makes the driver rewrite the rest of the text first, in
// place, by the same rules; so does the companion, to the depth below, and a
// text past it is not read (the driver's recursion has no bound of its own).

// The blanks of the driver (its ISSPACE).
bool SQLiteDriverSpace(char c) {
  return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}

// Whether the driver runs every statement of the text it has made so far
// (its checkddl(): the text begins with one of these words, as a prefix).
bool SQLiteDriverRunsAll(std::string_view made) {
  std::size_t i = 0;
  while (i < made.size() && SQLiteDriverSpace(made[i])) ++i;
  if (i == made.size() || made[i] == ';') return false;
  for (const std::string_view word : {"alter", "analyze", "attach", "begin", "commit", "create", "detach", "drop",
                                      "end", "reindex", "release", "rollback", "savepoint", "vacuum"}) {
    if (made.size() - i >= word.size() && SQLStatementsSameWord(made.substr(i, word.size()), word)) return true;
  }
  return false;
}

enum class TSQLiteRewrite { Made, Refused, TooDeep };

// How deep the companion follows braces inside braces, and how much work it
// spends a byte of text on them: the driver rewrites the rest of the text
// again for every '{' inside braces, and once more for each that is left
// open, so that its time grows exponentially with those (a text of 24
// took it more than 100 s, out of reach of the statement watchdog).
constexpr int kSQLiteEscapeDepth = 32;
constexpr std::size_t kSQLiteEscapeWork = 64;

// Rewrites text (the driver's buffer from where it begins) into made.
TSQLiteRewrite SQLiteRewrite(std::string text, std::string& made, int depth, std::size_t& budget) {
  if (depth > kSQLiteEscapeDepth) return TSQLiteRewrite::TooDeep;
  made.clear();
  made.reserve(text.size());
  std::size_t quoteEnd = std::string::npos;  // where the quote the driver is in ends (its inq)
  int runsAll = -1;
  for (std::size_t q = 0; q < text.size(); ++q) {
    if (budget == 0) return TSQLiteRewrite::TooDeep;
    --budget;
    const char c = text[q];
    if (c == '\'' || c == '"') {
      if (q == quoteEnd) {
        quoteEnd = std::string::npos;
      } else if (quoteEnd == std::string::npos) {
        std::size_t j = q + 1;
        while (j < text.size()) {
          if (text[j] == c) {
            if (j + 1 < text.size() && text[j + 1] == c) {
              ++j;
            } else {
              break;
            }
          }
          ++j;
        }
        quoteEnd = j;
      }
    } else if (c == ';' && quoteEnd == std::string::npos) {
      if (runsAll < 0) runsAll = SQLiteDriverRunsAll(made) ? 1 : 0;
      if (runsAll == 0) {
        std::size_t next = q + 1;
        while (next < text.size() && SQLiteDriverSpace(text[next])) ++next;
        if (next < text.size() && text[next] != ';') return TSQLiteRewrite::Refused;
      }
    } else if (c == '{' && quoteEnd == std::string::npos) {
      std::size_t end = q + 1;
      while (end < text.size() && SQLiteDriverSpace(text[end])) ++end;
      const bool word = end == text.size() || (text[end] != 'd' && text[end] != 'D' && text[end] != 't' && text[end] != 'T');
      std::size_t start = end;
      std::size_t innerQuote = std::string::npos;
      int braces = 0;
      for (; end < text.size(); ++end) {
        if (budget == 0) return TSQLiteRewrite::TooDeep;
        --budget;
        const char e = text[end];
        if (innerQuote != std::string::npos && e == text[innerQuote]) {
          innerQuote = std::string::npos;
        } else if (innerQuote == std::string::npos && e == '{') {
          // The rest of the text is copied and rewritten again: its size is
          // charged too.
          const std::size_t rest = text.size() - end;
          if (rest >= budget) return TSQLiteRewrite::TooDeep;
          budget -= rest;
          std::string inner;
          const TSQLiteRewrite rewritten = SQLiteRewrite(text.substr(end), inner, depth + 1, budget);
          if (rewritten == TSQLiteRewrite::TooDeep) return rewritten;
          if (rewritten == TSQLiteRewrite::Made) {
            text.resize(end);
            text += inner;
          } else {
            ++braces;
          }
        } else if (innerQuote == std::string::npos && e == '}') {
          if (braces-- <= 0) break;
        } else if (innerQuote == std::string::npos && (e == '\'' || e == '"')) {
          innerQuote = end;
        }
      }
      if (end < text.size() && text[end] == '}') {
        if (word) {
          // The first word goes ({fn, {oj, {call, {[ ...), the rest stays.
          while (start < end && !SQLiteDriverSpace(text[start])) ++start;
          made.append(text, start, end - start);
          q = end;
          continue;
        }
        // {d '...'}, {t '...'}, {ts '...'}: what lies from the first quote to the last.
        std::size_t last = end - 1;
        while (start < last && text[start] != '\'') ++start;
        while (last > start && text[last] != '\'') --last;
        if (text[start] == '\'' && text[last] == '\'') {
          made.append(text, start, last + 1 - start);
          q = end;
          continue;
        }
      }
    }
    made += c;
  }
  return TSQLiteRewrite::Made;
}

// ---------------------------------------------------------------------------
// PostgreSQL's lexer: strings ('...'; E'...' whose backslashes always escape;
// B'...', X'...' and U&'...' whose backslashes never do), quoted names,
// dollar quotes ($$...$$, $tag$...$tag$), nested /* */ comments and --
// comments, which end at a line feed or a carriage return.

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

// The letters before the quote at i that make a token of their own with it
// (E, B, X, N, U&), in lower case; empty for none.
std::string PostgreSQLStringPrefix(std::string_view text, std::size_t i) {
  const auto alone = [&](std::size_t start) { return start == 0 || !PostgreSQLIdentifierCharacter(text[start - 1]); };
  if (i >= 1 && SQLStatementsAsciiLetter(text[i - 1]) && alone(i - 1)) {
    const char letter = SQLStatementsLower(text[i - 1]);
    if (letter == 'e' || letter == 'b' || letter == 'x' || letter == 'n') return std::string(1, letter);
  }
  if (i >= 2 && text[i - 1] == '&' && SQLStatementsLower(text[i - 2]) == 'u' && alone(i - 2)) return "u&";
  return {};
}

// Where a string that ended at from goes on, as PostgreSQL's lexer reads it:
// the quote after blanks (and -- comments) with a line break among them (its
// whitespace_with_newline before a quote); npos when it does not. PostgreSQL
// 16 reads a vertical tab as a blank there, before it did not.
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

// One token of PostgreSQL's lexer from i.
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

std::size_t CountPostgreSQLStatements(std::string_view text, bool backslashEscapes, bool verticalTab) {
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

// Whether psqlODBC reads the server's token at i as the server does, so
// read: where it ends and what lies in it. Inside a string ('...', E'...',
// B'...', X'...', N'...', U&'...'), a quoted name or a comment a '$' is part
// of it for both. So is a backslash in a quoted name and a comment, and in a
// string whose backslashes escape for neither: psqlODBC takes one as an
// escape in every string while the session's standard_conforming_strings is
// off, else in a string after an 'E' (and so in DATE'\', which the server
// reads as a standard string, and not in e'\', which it does not), and it
// reads an escape as the backslash and the next byte, where the server takes
// the whole of a character of several bytes. Elsewhere a '$' may begin a
// dollar quote that psqlODBC reads otherwise (it takes $_1$ for none, $a-b$
// for one) and a backslash is nothing the server reads. A carriage return
// that no line feed follows ends a -- comment for the server, not for
// psqlODBC.
bool PostgreSQLDriverReadsTokenAsServer(std::string_view text, std::size_t i, const TSQLToken& token,
                                        bool backslashEscapes) {
  const std::string_view run = text.substr(i, token.End - i);
  for (std::size_t r = run.find('\r'); r != std::string_view::npos; r = run.find('\r', r + 1)) {
    if (i + r + 1 >= text.size() || text[i + r + 1] != '\n') return false;
  }
  const char c = text[i];
  if (!token.Code || c == '"') return true;
  if (c != '\'') return run.find_first_of("\\$") == std::string_view::npos;
  if (run.find('\\') == std::string_view::npos) return true;
  return !backslashEscapes && PostgreSQLStringPrefix(text, i) != "e" && (i == 0 || text[i - 1] != 'E');
}

// Whether, so read, a brace lies where psqlODBC may read it as code
// (PostgreSQLDriverMayRewrite): outside the strings, quoted names and
// comments of the server's reading, or past (or inside) a token that psqlODBC
// may read otherwise.
bool PostgreSQLBraceMayBeCode(std::string_view text, bool backslashEscapes, bool verticalTab) {
  bool sure = true;  // psqlODBC's reading is the server's up to here
  // psqlODBC reads "/*/" as a whole comment and "*/*" as its end, where the
  // server reads a comment's start and its next character: from there on
  // the readings may differ.
  const std::size_t overlap = std::min(text.find("/*/"), text.find("*/*"));
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (SQLStatementsBlank(c) || c == ';') {
      ++i;
      continue;
    }
    const TSQLToken token = PostgreSQLNextToken(text, i, backslashEscapes, verticalTab);
    const std::string_view run = text.substr(i, token.End - i);
    // A string, a quoted name, a dollar quote or a comment (single
    // characters of code are tokens of one).
    const bool literal = !token.Code || c == '\'' || c == '"' || (c == '$' && token.End > i + 1);
    sure = sure && (overlap == std::string_view::npos || token.End <= overlap) &&
           PostgreSQLDriverReadsTokenAsServer(text, i, token, backslashEscapes);
    if (run.find_first_of("{}") != std::string_view::npos && (!literal || !sure)) return true;
    i = token.End;
  }
  return false;
}

// ---------------------------------------------------------------------------
// MariaDB's lexer: strings in '...' and "..." (a name under ANSI_QUOTES),
// names in `...`, # and "-- " comments, which end at a line feed (or a NUL),
// /* */ comments, and versioned comments (/*!NNNNN ... */, /*M!NNNNNN ...
// */), whose content is code or skipped by the server's version.

// The rules a server reads versioned comments by.
enum class TVersionedComments {
  MariaDB,  // /*M! its own; /*! of MySQL's 50700 to 99999 skipped
  MySQL,    // /*M! a comment; every /*! version compared
};

// A version of 5 or 6 digits at i, and its length; 0 for none.
std::pair<unsigned long, std::size_t> MariaDBCommentVersion(std::string_view text, std::size_t i) {
  std::size_t digits = 0;
  while (digits < 6 && i + digits < text.size() && SQLStatementsDigit(text[i + digits])) ++digits;
  if (digits < 5) return {0, 0};
  unsigned long version = 0;
  for (std::size_t d = 0; d < digits; ++d) version = version * 10 + static_cast<unsigned long>(text[i + d] - '0');
  return {version, digits};
}

// The end of a skipped versioned comment whose content begins at i: its
// "*/", with one comment inside it allowed (the server's consume_comment).
std::size_t MariaDBSkippedCommentEnd(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) return text.size();
      i = close + 2;
    } else if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') {
      return i + 2;
    } else {
      ++i;
    }
  }
  return text.size();
}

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

std::size_t CountMariaDBStatements(std::string_view text, const TSQLSessionReading& reading,
                                   unsigned long serverVersion, TVersionedComments rules) {
  TMariaDBLexer lexer(text, reading, serverVersion, rules);
  return CountSplitStatements(text, false, [&](std::size_t i) { return lexer.Next(i); });
}

bool MariaDBIdentifierCharacter(char c) {
  return SQLStatementsAsciiLetter(c) || SQLStatementsDigit(c) || c == '_' || c == '$' || SQLStatementsHighByte(c);
}

// Whether the first statement, so read, is LOAD DATA or LOAD XML with LOCAL
// among its words before INFILE. Empty statements before it are nothing.
bool MariaDBLoadsLocal(std::string_view text, const TSQLSessionReading& reading, unsigned long serverVersion,
                       TVersionedComments rules) {
  TMariaDBLexer lexer(text, reading, serverVersion, rules);
  std::size_t words = 0;
  std::size_t wordStart = 0;
  std::size_t wordEnd = std::string_view::npos;  // where the word being read would go on
  bool local = false;
  // Judges the word that ended; false when the statement is settled.
  const auto judge = [&](std::string_view word) {
    ++words;
    if (words == 1) return SQLStatementsSameWord(word, "load");
    if (words == 2) return SQLStatementsSameWord(word, "data") || SQLStatementsSameWord(word, "xml");
    if (SQLStatementsSameWord(word, "local")) local = true;
    return !SQLStatementsSameWord(word, "infile");
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ';' && words == 0 && wordEnd == std::string_view::npos) {
      ++i;  // an empty statement
      continue;
    }
    const TSQLToken token = c == ';' ? TSQLToken{i + 1, true} : lexer.Next(i);
    const bool letter = token.Code && token.End == i + 1 && MariaDBIdentifierCharacter(c);
    if (letter && wordEnd == i) {
      wordEnd = token.End;  // the word goes on
    } else {
      if (wordEnd != std::string_view::npos && !judge(text.substr(wordStart, wordEnd - wordStart))) return local;
      wordEnd = std::string_view::npos;
      if (letter) {
        wordStart = i;
        wordEnd = token.End;
      } else if (token.Code && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
        return local;  // anything else among the words ends what is looked at
      }
    }
    i = token.End;
  }
  if (wordEnd != std::string_view::npos) judge(text.substr(wordStart, wordEnd - wordStart));
  return local && words >= 2;
}

// The most distinct versions a text's comments may name when the server's
// version is not known: each is a reading of its own, and a text of more
// counts as several.
constexpr std::size_t kMariaDBVersionsRead = 16;

// The server versions at which a text reads differently: 0 and every version
// its comments name (anywhere, strings included); nullopt beyond
// kMariaDBVersionsRead of them.
std::optional<std::vector<unsigned long>> MariaDBCommentVersions(std::string_view text) {
  std::vector<unsigned long> versions = {0};
  for (std::size_t at = text.find("/*"); at != std::string_view::npos; at = text.find("/*", at + 2)) {
    std::size_t content = at + 2;
    if (content < text.size() && text[content] == 'M') ++content;
    if (content >= text.size() || text[content] != '!') continue;
    const unsigned long version = MariaDBCommentVersion(text, content + 1).first;
    if (version != 0 && std::find(versions.begin(), versions.end(), version) == versions.end()) {
      if (versions.size() > kMariaDBVersionsRead) return std::nullopt;
      versions.push_back(version);
    }
  }
  return versions;
}

// The count in reading at the server's version, or, when it is not known, at
// every version the text's comments name under both servers' rules (the
// count changes only where a comment's version is passed).
std::size_t CountMariaDBStatementsAtVersion(std::string_view text, const TSQLSessionReading& reading) {
  if (reading.ServerVersion != 0) {
    return CountMariaDBStatements(text, reading, reading.ServerVersion, TVersionedComments::MariaDB);
  }
  const auto versions = MariaDBCommentVersions(text);
  if (!versions) return 2;
  std::size_t most = 0;
  for (const unsigned long version : *versions) {
    for (const auto rules : {TVersionedComments::MariaDB, TVersionedComments::MySQL}) {
      most = std::max(most, CountMariaDBStatements(text, reading, version, rules));
    }
  }
  return most;
}

// The driver's rewrite of text (up to its first NUL), within the work the
// companion spends on it.
TSQLiteRewrite SQLiteRewriteOf(std::string_view text, std::string& made) {
  std::size_t budget = kSQLiteEscapeWork * (text.size() + 1024);
  return SQLiteRewrite(std::string(text.substr(0, text.find('\0'))), made, 0, budget);
}

}  // namespace

bool SQLiteEscapesPastBound(std::string_view text) {
  std::string made;
  return SQLiteRewriteOf(text, made) == TSQLiteRewrite::TooDeep;
}

std::string SQLiteDriverText(std::string_view text) {
  std::string sent;
  sent.reserve(text.size());
  std::size_t lastCode = 0;  // the size of sent after its last token of code
  bool code = false;
  for (std::size_t i = 0; i < text.size();) {
    const TSQLiteLexeme token = SQLiteNextToken(text, i);
    if (token.Kind != tkSpace && token.Kind != tkSemi) {
      sent.append(text, i, token.End - i);
      lastCode = sent.size();
      code = true;
    } else if (code) {
      if (token.Comment) {
        sent += ' ';
      } else {
        sent.append(text, i, token.End - i);
      }
    }
    i = token.End;
  }
  sent.resize(lastCode);
  return sent;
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

bool PostgreSQLDriverMayRewrite(std::string_view text, const std::optional<TSQLSessionReading>& session) {
  if (text.find_first_of("{}") == std::string_view::npos) return false;
  const bool tab = text.find('\v') != std::string_view::npos;
  const auto may = [&](bool escapes) {
    return PostgreSQLBraceMayBeCode(text, escapes, false) || (tab && PostgreSQLBraceMayBeCode(text, escapes, true));
  };
  if (session) return may(session->BackslashEscapes);
  return may(false) || may(true);
}

std::string_view MariaDBDriverText(std::string_view text) {
  if (text.empty() || text.front() != '{') return text;
  std::size_t end = text.size();
  while (end > 1 && (SQLStatementsBlank(text[end - 1]) || text[end - 1] == ';')) --end;
  if (end < 2 || text[end - 1] != '}') return text;
  return text.substr(1, end - 2);
}

bool MariaDBLoadsClientFile(std::string_view sent, const std::optional<TSQLSessionReading>& session) {
  if (const std::string_view driverText = MariaDBDriverText(sent); driverText.size() != sent.size()) {
    if (MariaDBLoadsClientFile(driverText, session)) return true;
  }
  const std::string_view text = sent;
  const auto loads = [&](const TSQLSessionReading& reading) {
    if (reading.ServerVersion != 0) {
      return MariaDBLoadsLocal(text, reading, reading.ServerVersion, TVersionedComments::MariaDB);
    }
    // Not knowing the version: at each one the text's comments name, by
    // both servers' rules (as CountMariaDBStatementsAtVersion).
    const auto versions = MariaDBCommentVersions(text);
    if (!versions) return true;
    for (const unsigned long version : *versions) {
      for (const auto rules : {TVersionedComments::MariaDB, TVersionedComments::MySQL}) {
        if (MariaDBLoadsLocal(text, reading, version, rules)) return true;
      }
    }
    return false;
  };
  if (session) return loads(*session);
  return loads({true, false}) || loads({true, true}) || loads({false, false});
}

namespace {

// MariaDB's built-in functions that read their arguments and nothing of the
// session, and change nothing of it: a query that calls only these (and reads
// base tables) leaves its session as it was. Not here: what takes a lock
// (GET_LOCK), sets or reads what the session keeps (LAST_INSERT_ID,
// FOUND_ROWS, ROW_COUNT, NEXTVAL, SETVAL, LASTVAL), draws from the session's
// random state (RAND), waits (SLEEP, BENCHMARK) or reads a file
// (LOAD_FILE). Written with the parenthesis right after the name, each is the
// built-in whatever the session's database holds; with a blank or a comment
// between, COUNT, MAX, CAST, NOW and the others the server's lexer knows as
// functions only so are names, and the call one of a stored function.
constexpr std::string_view kMariaDBInertFunctions[] = {
    "abs", "avg", "cast", "ceil", "ceiling", "char", "char_length", "character_length", "coalesce", "concat",
    "concat_ws", "convert", "count", "curdate", "current_date", "current_time", "current_timestamp", "curtime",
    "date", "date_add", "date_format", "date_sub", "datediff", "day", "dayofmonth", "dense_rank", "floor",
    "greatest", "group_concat", "hex", "hour", "if", "ifnull", "instr", "lcase", "least", "left", "length",
    "locate", "lower", "lpad", "ltrim", "max", "min", "minute", "mod", "month", "now", "nullif", "octet_length",
    "rank", "repeat", "replace", "reverse", "right", "round", "row_number", "rpad", "rtrim", "second", "sign",
    "substr", "substring", "sum", "time", "timestampdiff", "trim", "truncate", "ucase", "unhex", "upper", "year"};
// Words after which the grammar takes a parenthesis without a call: a
// subquery, a list, a type's length, a group. Each is a keyword of the
// server's, which the grammar never takes for a stored function's name
// unquoted, whatever follows it.
constexpr std::string_view kMariaDBWordsBeforeParenthesis[] = {
    "all",      "and",    "any",  "as",     "between", "binary", "by",   "case",     "datetime", "decimal",
    "distinct", "double", "else", "exists", "float",   "from",   "having", "in",     "is",       "join",
    "like",     "not",    "numeric", "on",  "or",      "over",   "select", "some",   "then",     "union",
    "using",    "varchar", "when", "where", "xor"};

// Words that take a sequence's next or last value without parentheses.
constexpr std::string_view kMariaDBSequenceWords[] = {"currval", "lastval", "nextval"};

template <std::size_t N>
bool MariaDBWordAmong(std::string_view word, const std::string_view (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words),
                     [&](std::string_view listed) { return SQLStatementsSameWord(word, listed); });
}

// The longest name a MariaDB server takes (64 characters of up to three bytes).
constexpr std::size_t kMariaDBNameBytes = 192;

// The text of a quoted name (`...`, or "..." under ANSI_QUOTES) whose token
// spans [from, end): its quote doubled inside stands for one.
std::optional<std::string> MariaDBQuotedName(std::string_view text, std::size_t from, std::size_t end) {
  const char quote = text[from];
  if (end < from + 2 || text[end - 1] != quote) return std::nullopt;  // not closed: the server refuses it
  std::string name;
  for (std::size_t i = from + 1; i + 1 < end; ++i) {
    if (static_cast<unsigned char>(text[i]) < 0x20) return std::nullopt;
    name += text[i];
    if (text[i] == quote) ++i;
  }
  return name;
}

}  // namespace

bool MariaDBMayUseSequence(std::string_view text) {
  bool nextOrPrevious = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!MariaDBIdentifierCharacter(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && MariaDBIdentifierCharacter(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    if (MariaDBWordAmong(word, kMariaDBSequenceWords) || SQLStatementsSameWord(word, "setval")) return true;
    if (nextOrPrevious && SQLStatementsSameWord(word, "value")) return true;
    nextOrPrevious = nextOrPrevious || SQLStatementsSameWord(word, "next") || SQLStatementsSameWord(word, "previous");
    i = end;
  }
  return false;
}

std::optional<TMariaDBQueryNames> MariaDBQueryNames(std::string_view text,
                                                     const std::optional<TSQLSessionReading>& session) {
  if (!session || session->ServerVersion == 0 || session->OracleGrammar) return std::nullopt;
  TMariaDBLexer lexer(text, *session, session->ServerVersion, TVersionedComments::MariaDB);
  TMariaDBQueryNames result;
  // The last name read, until what follows it (blanks and comments aside)
  // tells whether it is called or qualifies the next.
  struct TLastName {
    std::string Name;
    bool Word = false;      // unquoted
    bool AfterDot = false;  // itself qualified
    bool Digits = false;    // a word of digits only: a number, unless after a dot
    std::size_t End = 0;    // where its token ends
    std::vector<std::string> QualifiedBy;  // the names before it and its dots
  };
  std::optional<TLastName> last;
  bool dotBefore = false;
  std::vector<std::string> qualifiedBy;  // the names and dots read before the next name
  bool nextOrPrevious = false;  // the last word was NEXT or PREVIOUS
  std::size_t wordStart = 0;
  const auto add = [&](std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  };
  // A name has ended; false when the query is not one of those read here.
  const auto nameEnded = [&](std::string name, bool word, std::size_t end) {
    if (name.size() > kMariaDBNameBytes) return false;
    const bool digits = word && std::all_of(name.begin(), name.end(), SQLStatementsDigit);
    if (word) {
      if (nextOrPrevious && SQLStatementsSameWord(name, "value")) return false;
      // A sequence's value as sql_mode=ORACLE writes it, without a call: s.nextval.
      if (MariaDBWordAmong(name, kMariaDBSequenceWords)) return false;
      nextOrPrevious = SQLStatementsSameWord(name, "next") || SQLStatementsSameWord(name, "previous");
    }
    if (!digits || dotBefore) add(result.Names, name);
    if (!dotBefore) qualifiedBy.clear();
    last = TLastName{std::move(name), word, dotBefore, digits, end, std::move(qualifiedBy)};
    qualifiedBy.clear();
    dotBefore = false;
    return true;
  };
  // Anything but a name, a dot, a blank or a comment: the last name stands alone.
  const auto otherToken = [&] {
    last.reset();
    qualifiedBy.clear();
    dotBefore = false;
  };
  std::size_t i = 0;
  std::size_t currentWordEnd = std::string_view::npos;
  const auto finishWord = [&] {
    if (currentWordEnd == std::string_view::npos) return true;
    std::string word(text.substr(wordStart, currentWordEnd - wordStart));
    const std::size_t end = currentWordEnd;
    currentWordEnd = std::string_view::npos;
    return nameEnded(std::move(word), true, end);
  };
  while (i < text.size()) {
    const char c = text[i];
    const TSQLToken token = lexer.Next(i);
    if (!token.Code) {  // a comment: it separates, as a blank does
      if (!finishWord()) return std::nullopt;
      i = token.End;
      continue;
    }
    const bool single = token.End == i + 1;
    if (single && MariaDBIdentifierCharacter(c)) {
      if (currentWordEnd != i) {
        if (!finishWord()) return std::nullopt;
        wordStart = i;
      }
      currentWordEnd = token.End;
      i = token.End;
      continue;
    }
    if (!finishWord()) return std::nullopt;
    if (c == '`' || (c == '"' && session->DoubleQuotedNames)) {
      auto name = MariaDBQuotedName(text, i, token.End);
      if (!name || !nameEnded(std::move(*name), false, token.End)) return std::nullopt;
    } else if (single && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) {
      // Blanks: the last name still waits for what follows it.
    } else if (single && c == '(') {
      // A keyword's parenthesis, or a built-in's right after its name; any
      // other name before a parenthesis may call a stored routine (or, with
      // its qualifiers, one of a package).
      const bool grammars = last && last->Word && !last->AfterDot &&
                            (MariaDBWordAmong(last->Name, kMariaDBWordsBeforeParenthesis) ||
                             (last->End == i && MariaDBWordAmong(last->Name, kMariaDBInertFunctions)));
      // DEFAULT(column) runs the column's default, which may take a
      // sequence's next value (DEFAULT NEXTVAL(s)) with no word of it here.
      if (last && last->Word && !last->AfterDot && SQLStatementsSameWord(last->Name, "default")) return std::nullopt;
      if (last && !grammars) {
        for (const auto& qualifier : last->QualifiedBy) add(result.Routines, qualifier);
        add(result.Routines, last->Name);
      }
      otherToken();
    } else if (single && c == '.') {
      // A word of digits before a dot is a number's (2.5), unless it is a
      // qualified name itself.
      if (last && !(last->Digits && !last->AfterDot)) {
        add(result.Qualifiers, last->Name);
        qualifiedBy = std::move(last->QualifiedBy);
        qualifiedBy.push_back(std::move(last->Name));
      } else {
        qualifiedBy.clear();
      }
      last.reset();
      dotBefore = true;
    } else {
      // '@' too: a user variable's name (@a := 1, INTO @a) is no table's,
      // and a user variable that the query made is counted by the reset.
      otherToken();
    }
    i = token.End;
  }
  if (!finishWord()) return std::nullopt;
  if (result.Names.size() > kMariaDBQueryNamesRead || result.Qualifiers.size() > kMariaDBQueryQualifiersRead ||
      result.Routines.size() > kMariaDBQueryNamesRead) {
    return std::nullopt;
  }
  return result;
}

std::size_t CountSQLStatements(std::string_view text, TSQLDialect dialect,
                               const std::optional<TSQLSessionReading>& session) {
  switch (dialect) {
    case TSQLDialect::SQLite: {
      // The driver refuses what it would not rewrite, before anything runs.
      std::string made;
      const TSQLiteRewrite rewritten = SQLiteRewriteOf(text, made);
      const std::size_t counted = CountSQLiteStatements(text);
      if (rewritten == TSQLiteRewrite::TooDeep) return std::max<std::size_t>(counted, 2);
      return rewritten == TSQLiteRewrite::Made ? std::max(counted, CountSQLiteStatements(made)) : counted;
    }
    case TSQLDialect::PostgreSQL: {
      // Read with and without a vertical tab among the blanks that continue
      // a string (the servers' versions differ), when the text holds one.
      const bool tab = text.find('\v') != std::string_view::npos;
      const auto count = [&](bool escapes) {
        const std::size_t without = CountPostgreSQLStatements(text, escapes, false);
        return tab ? std::max(without, CountPostgreSQLStatements(text, escapes, true)) : without;
      };
      if (session) return count(session->BackslashEscapes);
      return std::max(count(false), count(true));
    }
    case TSQLDialect::MariaDB:
      if (session) return CountMariaDBStatementsAtVersion(text, *session);
      return std::max({CountMariaDBStatementsAtVersion(text, {true, false}),
                       CountMariaDBStatementsAtVersion(text, {true, true}),
                       CountMariaDBStatementsAtVersion(text, {false, false})});
  }
  return 0;
}

}  // namespace sentrova::dbsvc
