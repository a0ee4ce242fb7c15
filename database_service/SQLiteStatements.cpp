#include "database_service/SQLiteStatements.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "database_service/SQLLexing.h"

namespace sentrova::dbsvc {

namespace {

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

std::size_t CountSQLiteCompleteStatements(std::string_view text) {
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

std::size_t CountSQLiteStatements(std::string_view text) {
  // The driver refuses what it would not rewrite, before anything runs.
  std::string made;
  const TSQLiteRewrite rewritten = SQLiteRewriteOf(text, made);
  const std::size_t counted = CountSQLiteCompleteStatements(text);
  if (rewritten == TSQLiteRewrite::TooDeep) return std::max<std::size_t>(counted, 2);
  return rewritten == TSQLiteRewrite::Made ? std::max(counted, CountSQLiteCompleteStatements(made)) : counted;
}

}  // namespace sentrova::dbsvc
