#include "database_service/MariaDBQueryNames.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "database_service/MariaDBLexer.h"
#include "database_service/SQLLexing.h"

namespace sentrova::dbsvc {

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

}  // namespace sentrova::dbsvc
