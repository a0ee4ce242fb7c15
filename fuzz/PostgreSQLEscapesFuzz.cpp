// libFuzzer target for the translation of ODBC escapes on PostgreSQL
// (database_service/PostgreSQLEscapes), against a model of psqlODBC's own
// rewrite written here apart from it. Built and run by scripts/fuzz-escapes.sh
// with address and undefined-behaviour checks; it is not part of the test
// build.
//
// The first input byte picks the session's reading of backslashes (known on
// or off, or not known); the rest is the text. DriverRewrite models
// psqlODBC 13 as it prepares a text (inner_process_tokens, convert_escape,
// processParameters and its builder's braces), byte by byte in its own
// states: a word, a string with or without escapes, a quoted name, a dollar
// quote, a comment, and the escapes with its mapping of scalar functions.
// Each input is checked:
//   - a text the translation leaves unchanged is one the model rewrites
//     nothing of;
//   - a translated text is the model's rewrite but for the names the
//     translation qualifies (pg_catalog. and OPERATOR(...) aside, and the
//     blanks beside + - * /), and the model rewrites nothing of it;
//   - the translation reads as one statement by the server's lexer if and
//     only if the model's rewrite does, and holds a COPY with the client or a
//     SELECT ... INTO if and only if the rewrite does;
//   - in the unknown reading, a text is translated only to what a known
//     reading translates it to, and refused where a known reading refuses it.
// The model leaves out what the translation never lets through and what the
// companion never sends: parameter markers ('?'), @@identity, and the
// driver's reading of a character of several bytes after an escaping
// backslash; a text holding one is not compared.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database_service/SQLStatements.h"

namespace {

using sentrova::dbsvc::CountSQLStatements;
using sentrova::dbsvc::PostgreSQLCopiesWithClient;
using sentrova::dbsvc::PostgreSQLSelectsInto;
using sentrova::dbsvc::TPostgreSQLEscapes;
using sentrova::dbsvc::TranslatePostgreSQLEscapes;
using sentrova::dbsvc::TSQLDialect;
using sentrova::dbsvc::TSQLSessionReading;
using TOutcome = TPostgreSQLEscapes::TOutcome;

void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "PostgreSQLEscapesFuzz: %s\n  text: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool Alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool High(char c) { return static_cast<unsigned char>(c) >= 0x80; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool Same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// The driver's table, as it writes it.
struct Mapping {
  const char* Name;
  const char* Expression;
};
constexpr Mapping kMappings[] = {
    {"CHAR", "chr($*)"},
    {"CONCAT", "concat($1::text, $2::text)"},
    {"INSERT", "substring($1 from 1 for $2 - 1) || $4 || substring($1 from $2 + $3)"},
    {"LCASE", "lower($*)"},
    {"%2LOCATE", "strpos($2,  $1)"},
    {"%3LOCATE", "strpos(substring($2 from $3), $1) + $3 - 1"},
    {"LENGTH", "char_length($*)"},
    {"SPACE", "repeat(' ', $1)"},
    {"SUBSTRING", "substr($*)"},
    {"UCASE", "upper($*)"},
    {"CEILING", "ceil($*)"},
    {"LOG", "ln($*)"},
    {"LOG10", "log($*)"},
    {"%0RAND", "random()"},
    {"%1RAND", "(setseed($1) * .0 + random())"},
    {"TRUNCATE", "trunc($*)"},
    {"CURRENT_DATE", "current_date"},
    {"CURRENT_TIME", "current_time"},
    {"CURRENT_TIMESTAMP", "current_timestamp"},
    {"LOCALTIME", "localtime"},
    {"LOCALTIMESTAMP", "localtimestamp"},
    {"CURRENT_USER", "cast(current_user as text)"},
    {"SESSION_USER", "cast(session_user as text)"},
    {"CURDATE", "current_date"},
    {"CURTIME", "current_time"},
    {"DAYNAME", "to_char($1, 'Day')"},
    {"DAYOFMONTH", "cast(extract(day from $1) as integer)"},
    {"DAYOFWEEK", "(cast(extract(dow from $1) as integer) + 1)"},
    {"DAYOFYEAR", "cast(extract(doy from $1) as integer)"},
    {"HOUR", "cast(extract(hour from $1) as integer)"},
    {"MINUTE", "cast(extract(minute from $1) as integer)"},
    {"MONTH", "cast(extract(month from $1) as integer)"},
    {"MONTHNAME", " to_char($1, 'Month')"},
    {"QUARTER", "cast(extract(quarter from $1) as integer)"},
    {"SECOND", "cast(extract(second from $1) as integer)"},
    {"WEEK", "cast(extract(week from $1) as integer)"},
    {"YEAR", "cast(extract(year from $1) as integer)"},
    {"TIMESTAMPADD(SQL_TSI_YEAR", "($3+make_interval(years := $2))"},
    {"TIMESTAMPADD(SQL_TSI_MONTH", "($3+make_interval(months := $2))"},
    {"TIMESTAMPADD(SQL_TSI_WEEK", "($3+make_interval(weeks := $2))"},
    {"TIMESTAMPADD(SQL_TSI_DAY", "($3+make_interval(days := $2))"},
    {"TIMESTAMPADD(SQL_TSI_HOUR", "($3+make_interval(hours := $2))"},
    {"TIMESTAMPADD(SQL_TSI_MINUTE", "($3+make_interval(mins := $2))"},
    {"TIMESTAMPADD(SQL_TSI_SECOND", "($3+make_interval(secs := $2))"},
    {"TIMESTAMPADD(SQL_TSI_FRAC_SECOND", "($3+make_interval(secs := $2::float / 1000000))"},
    {"TIMESTAMPDIFF(SQL_TSI_DAY", "cast((extract(epoch from $3) - extract(epoch from $2)) / (24*60*60) as int)"},
    {"TIMESTAMPDIFF(SQL_TSI_HOUR", "cast((extract(epoch from $3) - extract(epoch from $2)) / 3600 as int)"},
    {"TIMESTAMPDIFF(SQL_TSI_MINUTE", "cast((extract(epoch from $3) - extract(epoch from $2)) / 60 as int)"},
    {"TIMESTAMPDIFF(SQL_TSI_SECOND", "cast((extract(epoch from $3) - extract(epoch from $2)) as int)"},
    {"TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND", "mod(cast(extract(second from ($3 - $2)) as numeric), 1.0) * 1000000"},
    {"IFNULL", "coalesce($*)"},
    {"USER", "cast(current_user as text)"},
};

const char* MapFunction(std::string_view name, int count, std::string_view keyword) {
  for (const Mapping& m : kMappings) {
    std::string_view odbc = m.Name;
    if (odbc[0] == '%') {
      if (odbc[1] - '0' == count && Same(odbc.substr(2), name)) return m.Expression;
    } else if (Same(odbc, name)) {
      return m.Expression;
    } else if (const auto paren = odbc.find('('); paren != std::string_view::npos) {
      if (Same(odbc.substr(0, paren), name) && Same(odbc.substr(paren + 1), keyword)) return m.Expression;
    }
  }
  return nullptr;
}

// The model: the driver's rewrite of a text, or nullopt where it fails (a
// convert error) or where the model does not follow it.
class DriverRewrite {
public:
  DriverRewrite(std::string_view text, bool escapes) : S(text.substr(0, text.find('\0'))), Escapes(escapes) {}

  std::optional<std::string> Run() {
    Builder main;
    for (Pos = 0; Pos < S.size(); ++Pos) {
      if (!Token(main)) return std::nullopt;
    }
    return main.Out;
  }

private:
  enum State { Idle, Word, Literal, Escape, Quoted, Dollar, Comment, Line };
  struct Builder {
    std::string Out;
    int Level = 0;
    bool First = false;
  };

  char At(std::size_t i) const { return i < S.size() ? S[i] : '\0'; }
  bool IdleNow() const { return St == Idle || St == Word; }

  void StartBrace(Builder& b) {
    bool paren = true;
    if (b.Level == 0) {
      b.First = !b.Out.empty();
      paren = b.First;
    }
    if (paren) b.Out += '(';
    ++b.Level;
  }
  void EndBrace(Builder& b) {
    if (b.Level > 1 || b.First) b.Out += ')';
    --b.Level;
  }

  // One byte at Pos (inner_process_tokens); false on the driver's error or
  // what the model does not follow.
  bool Token(Builder& b) {
    const char c = S[Pos];
    if (High(c)) {
      if (St == Escape) return Unfollowed();
      if (St == Idle) St = Word;
      b.Out += c;
      return true;
    }
    if (St == Word) {
      if (Alnum(c) || c == '$' || c == '_') {
        b.Out += c;
        return true;
      }
      St = Idle;
    }
    switch (St) {
      case Escape:
        St = Literal;
        b.Out += c;
        return true;
      case Dollar:
        if (c == '$' && S.substr(Pos, Tag.size()) == Tag) {
          b.Out += Tag;
          Pos += Tag.size() - 1;
          St = Idle;
        } else {
          b.Out += c;
        }
        return true;
      case Literal:
        if (c == '\'') {
          St = Idle;
        } else if (EscapeChar != '\0' && c == EscapeChar) {
          St = Escape;
        }
        b.Out += c;
        return true;
      case Quoted:
        if (c == '"') St = Idle;
        b.Out += c;
        return true;
      case Comment:
        if ((c == '/' && At(Pos + 1) == '*') || (c == '*' && At(Pos + 1) == '/')) {
          if (c == '/') {
            ++Depth;
          } else if (--Depth <= 0) {
            St = Idle;
          }
          b.Out += c;
          b.Out += S[++Pos];
          return true;
        }
        b.Out += c;
        return true;
      case Line:
        if (c == '\n') St = Idle;
        b.Out += c;
        return true;
      default:
        break;
    }
    if (c == '{') return ConvertEscape(b);
    if (c == '}') {
      EndBrace(b);
      return true;
    }
    if (c == '?' || (c == '@' && S.substr(Pos, 10).size() == 10 && Same(S.substr(Pos, 10), "@@identity"))) {
      return Unfollowed();
    }
    if (c == '$') {
      std::size_t j = Pos + 1;
      while (j < S.size() && (Alnum(S[j]) || High(S[j]))) ++j;
      if (j < S.size() && S[j] == '$') {
        Tag = S.substr(Pos, j + 1 - Pos);
        St = Dollar;
        b.Out += Tag;
        Pos = j;
        return true;
      }
    } else if (c == '\'') {
      St = Literal;
      EscapeChar = Escapes || (Pos > 0 && S[Pos - 1] == 'E') ? '\\' : '\0';
    } else if (c == '"') {
      St = Quoted;
    } else if (c == '/' && At(Pos + 1) == '*') {
      St = Comment;
      Depth = 1;
    } else if (c == '-' && At(Pos + 1) == '-') {
      St = Line;
    } else if (Alnum(c)) {
      St = Word;
    }
    b.Out += c;
    return true;
  }

  bool Unfollowed() {
    Followed = false;
    return false;
  }

  void SkipSpaces() {
    while (Pos < S.size() && Space(S[Pos])) ++Pos;
  }

  // At '{' (convert_escape); leaves Pos at the last byte it took.
  bool ConvertEscape(Builder& b) {
    ++Pos;
    SkipSpaces();
    if (At(Pos) == '?') return false;
    const std::size_t keyStart = Pos;
    while (Pos < S.size() && !Space(S[Pos])) ++Pos;
    const std::string_view key = S.substr(keyStart, Pos - keyStart);
    SkipSpaces();
    const std::size_t from = Pos;
    if (Same(key, "call")) {
      StartBrace(b);
      b.Out += "SELECT * FROM ";
      // findIdentifier: a quoted name, or a letter and then letters, digits,
      // '_' and '$'; then the next byte that is no blank.
      std::size_t end = from;
      std::size_t next = std::string_view::npos;
      if (At(from) == '"') {
        for (end = from + 1; end < S.size(); ++end) {
          if (S[end] == '"') {
            if (At(end + 1) == '"') {
              ++end;
              continue;
            }
            ++end;
            break;
          }
        }
      } else if ((At(from) >= 'a' && At(from) <= 'z') || (At(from) >= 'A' && At(from) <= 'Z')) {
        while (end < S.size() && (Alnum(S[end]) || S[end] == '_' || S[end] == '$' || High(S[end]))) ++end;
      } else {
        next = from;
      }
      if (next == std::string_view::npos) {
        next = end;
        while (next < S.size() && Space(S[next])) ++next;
      }
      if (next < S.size() && S[next] == '}') {
        b.Out.append(S, from, end - from);
        b.Out += "()";
        EndBrace(b);
        Pos = next;
        return true;
      }
      Pos = from - 1;
      return true;
    }
    if (Same(key, "oj")) {
      StartBrace(b);
      Pos = from - 1;
      return true;
    }
    if (Same(key, "d") || Same(key, "t") || Same(key, "ts") || Same(key, "escape")) {
      const std::size_t close = S.find('}', from);
      if (close == std::string_view::npos) return false;
      if (close - from >= 128) return Unfollowed();
      const std::string_view value = S.substr(from, close - from);
      if (Same(key, "escape")) {
        b.Out.append(key);
        b.Out += ' ';
        b.Out += value;
      } else {
        b.Out += value;
        b.Out += Same(key, "d") ? "::date" : Same(key, "t") ? "::time" : "::timestamp";
      }
      Pos = close;
      const char after = At(close + 1);
      if (Alnum(after) || after == '_' || after == '$' || High(after)) b.Out += ' ';
      return true;
    }
    if (!Same(key, "fn")) return false;
    std::size_t nameEnd = from;
    while (nameEnd < S.size() && S[nameEnd] != '(' && !Space(S[nameEnd])) ++nameEnd;
    if (nameEnd - from > 64) return Unfollowed();
    const std::string_view name = S.substr(from, nameEnd - from);
    Pos = nameEnd;
    SkipSpaces();
    if (At(Pos) != '(') {
      b.Out += name;  // the byte at Pos goes with the caller's step
      return true;
    }
    return Parameters(b, name);
  }

  // processParameters from the '(' at Pos, into a builder of its own, and
  // the function's text.
  bool Parameters(Builder& b, std::string_view name) {
    Builder inner;
    inner.Level = b.Level;
    inner.First = b.First;
    int depth = 0;
    int count = 0;
    long pos[17][2];
    std::size_t consumed = 0;
    bool stop = false;
    for (; Pos < S.size(); ++Pos) {
      if (!Token(inner)) return false;
      const char c = S[Pos];
      if (High(c) || !IdleNow()) continue;
      const long size = static_cast<long>(inner.Out.size());
      if (c == ',') {
        if (depth == 1) {
          pos[count][1] = size - 2;
          if (++count > 15) return Unfollowed();
          pos[count][0] = size;
          pos[count][1] = -1;
        }
      } else if (c == '(') {
        if (depth == 0) {
          pos[count][0] = size;
          pos[count][1] = -1;
        }
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) {
          pos[count][1] = size - 2;
          if (++count > 15) return Unfollowed();
          pos[count][0] = pos[count][1] = -1;
        }
        consumed = static_cast<std::size_t>(size);
      } else if (c == '}') {
        stop = depth == 0;
      }
      if (stop) break;
    }
    if (!stop) return Unfollowed();  // (the driver goes on; the translation refuses it)
    if (pos[count][0] >= 0) return false;
    const auto argument = [&](int index) {
      return pos[index][1] < pos[index][0]
                 ? std::string_view()
                 : std::string_view(inner.Out).substr(pos[index][0], pos[index][1] - pos[index][0] + 1);
    };
    if (count == 1) {
      bool blank = true;
      for (const char c : argument(0)) blank = blank && Space(c);
      if (blank) count = 0;
    }
    std::string keyword;
    if (count > 0) {
      const std::string_view first = argument(0);
      std::size_t s = 0;
      while (s < first.size() && Space(first[s])) ++s;
      std::size_t e = s;
      while (e < first.size() && !Space(first[e])) ++e;
      if (e - s < 64) keyword = first.substr(s, e - s);
    }
    if (Same(name, "convert")) {
      if (count != 2) return false;
      const std::string_view value = argument(0);
      std::size_t s = 0;
      while (s < value.size() && Space(value[s])) ++s;
      const char c = s < value.size() ? value[s] : '\0';
      if (c == '\'') {
        b.Out += value;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        b.Out += '\'';
        b.Out += value;
        b.Out += '\'';
      } else {
        b.Out += '(';
        b.Out += value;
        b.Out += ')';
        const std::string_view type = argument(1);
        if (type.size() < 32) {
          std::size_t t = 0;
          while (t < type.size() && Space(type[t])) ++t;
          static constexpr std::pair<const char*, const char*> kCasts[] = {
              {"INTEGER", "int4"},   {"CHAR", "varchar"},     {"VARCHAR", "varchar"},   {"LONGVARCHAR", "text"},
              {"WCHAR", "varchar"},  {"WVARCHAR", "varchar"}, {"WLONGVARCHAR", "text"}, {"NUMERIC", "numeric"},
              {"DOUBLE", "float8"},  {"FLOAT", "float8"},     {"REAL", "float4"},       {"BIGINT", "int8"},
              {"DECIMAL", "numeric"}, {"SMALLINT", "int2"},   {"TYPE_DATE", "date"},    {"TYPE_TIME", "time"},
              {"TYPE_TIMESTAMP", "timestamp"}, {"BIT", "bit"}};
          if (type.substr(t, 4) == "SQL_") {
            for (const auto& [sql, cast] : kCasts) {
              if (type.substr(t + 4) == sql) {
                b.Out += "::";
                b.Out += cast;
                break;
              }
            }
          }
        }
      }
      return true;
    }
    if (const char* expression = MapFunction(name, count, keyword)) {
      for (const char* p = expression; *p != '\0'; ++p) {
        if (*p != '$') {
          b.Out += *p;
          continue;
        }
        ++p;
        if (*p == '*') {
          if (consumed >= 2) b.Out.append(inner.Out, 1, consumed - 2);
        } else {
          const int index = *p - '1';
          if (index >= count) return index == count ? false : Unfollowed();
          b.Out += argument(index);
        }
      }
      return true;
    }
    b.Out += name;
    b.Out += inner.Out;
    return true;
  }

public:
  bool Followed = true;

private:
  const std::string_view S;
  const bool Escapes;
  std::size_t Pos = 0;
  State St = Idle;
  char EscapeChar = '\0';
  int Depth = 0;
  std::string_view Tag;
};

// What the translation qualifies, taken away: "pg_catalog.", OPERATOR(...)
// round an operator, and the blanks beside + - * /.
std::string Unqualified(std::string text) {
  for (std::size_t at = text.find("OPERATOR(pg_catalog."); at != std::string::npos;
       at = text.find("OPERATOR(pg_catalog.", at)) {
    const std::size_t close = text.find(')', at);
    if (close == std::string::npos) break;
    text = text.substr(0, at) + text.substr(at + 20, close - at - 20) + text.substr(close + 1);
  }
  for (std::size_t at = text.find("pg_catalog."); at != std::string::npos; at = text.find("pg_catalog.", at)) {
    text.erase(at, 11);
  }
  const auto op = [&](std::size_t j) {
    return j < text.size() && std::string_view("+-*/").find(text[j]) != std::string_view::npos;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && ((i > 0 && op(i - 1)) || op(i + 1))) continue;
    out += text[i];
  }
  return out;
}

struct Rewritten {
  std::optional<std::string> Text;
  bool Followed;
};

Rewritten Rewrite(std::string_view text, bool escapes) {
  DriverRewrite model(text, escapes);
  auto made = model.Run();
  return {std::move(made), model.Followed};
}

void Check(std::string_view text, const TSQLSessionReading& reading) {
  const TPostgreSQLEscapes translated = TranslatePostgreSQLEscapes(text, reading);
  if (translated.Outcome == TOutcome::ReadersDisagree || translated.Outcome == TOutcome::Refused) return;
  const Rewritten driver = Rewrite(text, reading.BackslashEscapes);
  if (!driver.Followed) return;
  if (translated.Outcome == TOutcome::Unchanged) {
    if (!driver.Text || *driver.Text != text.substr(0, text.find('\0'))) {
      Fail("a text the translation sends as it is is one the driver rewrites", text);
    }
    return;
  }
  if (!driver.Text) Fail("the translation translates a text the driver fails on", text);
  const std::string rest(text.substr(std::min(text.size(), text.find('\0'))));
  if (Unqualified(translated.Text) != Unqualified(*driver.Text + rest)) {
    std::fprintf(stderr, "  driver:     %s\n  translated: %s\n", driver.Text->c_str(), translated.Text.c_str());
    Fail("the translation is not the driver's rewrite", text);
  }
  const Rewritten again = Rewrite(translated.Text, reading.BackslashEscapes);
  if (again.Followed && (!again.Text || *again.Text + rest != translated.Text)) {
    Fail("the driver rewrites the translation", text);
  }
  const std::string driverText = *driver.Text + rest;
  if ((CountSQLStatements(translated.Text, TSQLDialect::PostgreSQL, reading) <= 1) !=
      (CountSQLStatements(driverText, TSQLDialect::PostgreSQL, reading) <= 1)) {
    Fail("the translation and the driver's rewrite differ in being one statement", text);
  }
  if (PostgreSQLCopiesWithClient(translated.Text, reading) != PostgreSQLCopiesWithClient(driverText, reading) ||
      PostgreSQLSelectsInto(translated.Text, reading) != PostgreSQLSelectsInto(driverText, reading)) {
    Fail("the translation and the driver's rewrite differ in a COPY or a SELECT ... INTO", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const TSQLSessionReading standard{false, false};
  const TSQLSessionReading escaping{true, false};
  const TSQLSessionReading& known = (data[0] & 1) != 0 ? escaping : standard;
  Check(text, known);
  // Not knowing the session's reading: a translation is one every reading
  // makes, and a refusal in a reading is one in the unknown reading too.
  const TPostgreSQLEscapes unknown = TranslatePostgreSQLEscapes(text);
  const TPostgreSQLEscapes inKnown = TranslatePostgreSQLEscapes(text, known);
  if (unknown.Outcome == TOutcome::Translated &&
      (inKnown.Outcome != TOutcome::Translated || inKnown.Text != unknown.Text)) {
    Fail("the unknown reading translates what a known reading translates otherwise", text);
  }
  if (unknown.Outcome == TOutcome::Unchanged && inKnown.Outcome != TOutcome::Unchanged) {
    Fail("the unknown reading sends as it is what a known reading does not", text);
  }
  return 0;
}
