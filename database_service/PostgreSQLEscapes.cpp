#include "database_service/PostgreSQLEscapes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "database_service/PostgreSQLLexer.h"

namespace sentrova::dbsvc {

namespace {

// ---------------------------------------------------------------------------
// psqlODBC's reading of a text (its inner_process_tokens), one run at a time
// from where it is idle: a word (letters and digits, then '$' and '_' too,
// and every byte beyond ASCII), a string ('...', whose backslashes escape
// where the session's standard_conforming_strings is off or the byte before
// the quote is a capital E; a doubled quote ends one string and begins the
// next), a quoted name, a dollar quote ($$ or $tag$ of letters, digits and
// bytes beyond ASCII), a /* comment (which "*/" ends, so that "/*/" is a whole
// one) or a -- comment (to a line feed), or one character of code.

bool EscapesAlnum(char c) { return SQLStatementsAsciiLetter(c) || SQLStatementsDigit(c); }
bool EscapesWordCharacter(char c) { return EscapesAlnum(c) || c == '$' || c == '_' || SQLStatementsHighByte(c); }

enum class TEscapesDriverRun : std::uint8_t { Code, Word, Literal, Quoted, Dollar, Comment };

struct TEscapesDriverSegment {
  std::size_t End;
  TEscapesDriverRun Kind;
  // False where the reading depends on what the model does not follow: the
  // client encoding's characters of several bytes after an escaping
  // backslash or beside a '$' (a word or a tag that holds one).
  bool Modelled = true;
};

TEscapesDriverSegment EscapesDriverSegment(std::string_view text, std::size_t i, bool driverEscapes) {
  const std::size_t n = text.size();
  const char c = text[i];
  if (c == '\'') {
    const bool escapes = driverEscapes || (i > 0 && text[i - 1] == 'E');
    for (std::size_t j = i + 1; j < n; ++j) {
      if (escapes && text[j] == '\\') {
        if (j + 1 < n && SQLStatementsHighByte(text[j + 1])) return {n, TEscapesDriverRun::Literal, false};
        ++j;
      } else if (text[j] == '\'') {
        return {j + 1, TEscapesDriverRun::Literal};
      }
    }
    return {n, TEscapesDriverRun::Literal};
  }
  if (c == '"') {
    const std::size_t close = text.find('"', i + 1);
    return {close == std::string_view::npos ? n : close + 1, TEscapesDriverRun::Quoted};
  }
  if (c == '$') {
    std::size_t j = i + 1;
    bool high = false;
    for (; j < n && (EscapesAlnum(text[j]) || SQLStatementsHighByte(text[j])); ++j) {
      high = high || SQLStatementsHighByte(text[j]);
    }
    if (j < n && text[j] == '$') {
      const std::string_view tag = text.substr(i, j + 1 - i);
      const std::size_t close = text.find(tag, j + 1);
      return {close == std::string_view::npos ? n : close + tag.size(), TEscapesDriverRun::Dollar, !high};
    }
    return {i + 1, TEscapesDriverRun::Code};
  }
  if (c == '/' && i + 1 < n && text[i + 1] == '*') {
    std::size_t level = 1;
    std::size_t j = i + 1;  // the driver has taken the '/' alone
    while (j < n) {
      if (text[j] == '/' && j + 1 < n && text[j + 1] == '*') {
        ++level;
        j += 2;
      } else if (text[j] == '*' && j + 1 < n && text[j + 1] == '/') {
        j += 2;
        if (--level == 0) return {j, TEscapesDriverRun::Comment};
      } else {
        ++j;
      }
    }
    return {n, TEscapesDriverRun::Comment};
  }
  if (c == '-' && i + 1 < n && text[i + 1] == '-') {
    const std::size_t end = text.find('\n', i + 2);
    return {end == std::string_view::npos ? n : end + 1, TEscapesDriverRun::Comment};
  }
  if (EscapesAlnum(c) || SQLStatementsHighByte(c)) {
    std::size_t j = i + 1;
    bool high = SQLStatementsHighByte(c);
    bool dollar = false;
    for (; j < n && EscapesWordCharacter(text[j]); ++j) {
      high = high || SQLStatementsHighByte(text[j]);
      dollar = dollar || text[j] == '$';
    }
    return {j, TEscapesDriverRun::Word, !(high && dollar)};
  }
  return {i + 1, TEscapesDriverRun::Code};
}

// ---------------------------------------------------------------------------
// The server's tokens, in a reading (PostgreSQLLexer.h), with their kind.

enum class TEscapesServerRun : std::uint8_t { Code, String, Quoted, Dollar, Comment };

struct TEscapesServerToken {
  std::size_t End;
  TEscapesServerRun Kind;
};

struct TEscapesReading {
  bool ServerEscapes;  // the server's standard strings take backslashes as escapes
  bool DriverEscapes;  // psqlODBC takes a backslash as an escape in every string
  bool VerticalTab;    // the server continues a string across a vertical tab too
};

TEscapesServerToken EscapesServerToken(std::string_view text, std::size_t i, const TEscapesReading& reading) {
  const TSQLToken token = PostgreSQLNextToken(text, i, reading.ServerEscapes, reading.VerticalTab);
  const char c = text[i];
  if (!token.Code) return {token.End, TEscapesServerRun::Comment};
  if (c == '\'') return {token.End, TEscapesServerRun::String};
  if (c == '"') return {token.End, TEscapesServerRun::Quoted};
  if (c == '$' && token.End > i + 1) return {token.End, TEscapesServerRun::Dollar};
  return {token.End, TEscapesServerRun::Code};
}

// Both readers token by token: whether psqlODBC has read each of the
// server's tokens so far as the server does (where it begins and ends, and
// whether it is code).
class TEscapesReaders {
public:
  TEscapesReaders(std::string_view text, const TEscapesReading& reading) : Text(text), Reading(reading) {}

  bool Sure() const { return Agrees; }

  // Both readers go on at position at, idle (after what psqlODBC read of an
  // escape itself).
  void Resume(std::size_t at) {
    DriverStart = at;
    DriverEnd = at;
  }

  // The server's token at i; psqlODBC's reading of it is compared.
  TEscapesServerToken Next(std::size_t i) {
    const TEscapesServerToken token = EscapesServerToken(Text, i, Reading);
    if (!Agrees) return token;
    if (DriverEnd <= i) Read(i);
    Agrees = Agrees && Compare(i, token);
    return token;
  }

private:
  void Read(std::size_t at) {
    const TEscapesDriverSegment segment = EscapesDriverSegment(Text, at, Reading.DriverEscapes);
    DriverStart = at;
    DriverEnd = segment.End;
    DriverKind = segment.Kind;
    Agrees = Agrees && segment.Modelled;
  }

  bool Compare(std::size_t i, const TEscapesServerToken& token) {
    switch (token.Kind) {
      case TEscapesServerRun::Code:
        // One character of code: psqlODBC's too, or a blank the end of its
        // -- comment takes (a line feed after the carriage return that ends
        // the server's).
        return DriverKind == TEscapesDriverRun::Code || DriverKind == TEscapesDriverRun::Word ||
               (DriverKind == TEscapesDriverRun::Comment && SQLStatementsBlank(Text[i]));
      case TEscapesServerRun::Dollar:
        return DriverStart == i && DriverKind == TEscapesDriverRun::Dollar && DriverEnd == token.End;
      case TEscapesServerRun::Comment:
        return DriverStart == i && DriverKind == TEscapesDriverRun::Comment &&
               (DriverEnd == token.End ||
                (Text[token.End - 1] == '\r' && token.End < Text.size() && Text[token.End] == '\n' &&
                 DriverEnd == token.End + 1));
      case TEscapesServerRun::Quoted:
        return DriverStart == i && Tiles(i, token.End, TEscapesDriverRun::Quoted);
      case TEscapesServerRun::String:
        return DriverStart == i && StringAgrees(i, token.End);
    }
    return false;
  }

  // Whether psqlODBC's runs of kind, one after the other from from (the
  // first already read), end exactly at to.
  bool Tiles(std::size_t from, std::size_t to, TEscapesDriverRun kind) {
    for (std::size_t p = from; p < to;) {
      if (p != DriverStart) Read(p);
      if (!Agrees || DriverKind != kind || DriverEnd > to) return false;
      p = DriverEnd;
    }
    return true;
  }

  // A string of the server's: each of its quoted runs (a string continued
  // on a later line has several) is psqlODBC's strings end to end (a doubled
  // quote ends one and begins the next), and what lies between two is its
  // blanks and -- comments.
  bool StringAgrees(std::size_t i, std::size_t end) {
    const std::string prefix = PostgreSQLStringPrefix(Text, i);
    const bool escapes = prefix == "e" || (Reading.ServerEscapes && (prefix.empty() || prefix == "n"));
    std::size_t run = i;
    while (true) {
      const std::size_t runEnd = SQLStatementsQuoteEnd(Text, run, escapes);
      if (!Tiles(run, runEnd, TEscapesDriverRun::Literal)) return false;
      const std::size_t next = PostgreSQLStringContinues(Text, runEnd, Reading.VerticalTab);
      if (next == std::string_view::npos || next >= end) return runEnd == end;
      for (std::size_t p = runEnd; p < next;) {
        Read(p);
        if (!Agrees || DriverEnd > next || (DriverKind != TEscapesDriverRun::Comment && DriverKind != TEscapesDriverRun::Code)) {
          return false;
        }
        p = DriverEnd;
      }
      Read(next);
      run = next;
    }
  }

  const std::string_view Text;
  const TEscapesReading Reading;
  bool Agrees = true;
  std::size_t DriverStart = 0;
  std::size_t DriverEnd = 0;
  TEscapesDriverRun DriverKind = TEscapesDriverRun::Code;
};

// ---------------------------------------------------------------------------
// psqlODBC's mapping of ODBC's scalar functions (its mapFuncs), with the
// names and operators it writes qualified. "$*" stands for the arguments as
// written, "$1".."$4" for one; a name "%nNAME" takes n arguments only, and
// "NAME(KEYWORD" the keyword as its first (TIMESTAMPADD(SQL_TSI_DAY, ...)).
// Where the driver writes + - * or /, the translation writes
// OPERATOR(pg_catalog.+), whose precedence is every other operator's: an
// argument beside one (Simple) must be a single operand, and a mapping whose
// expression is not in parentheses (Outside: additive or multiplicative)
// must not stand where a neighbouring operator would group otherwise.

enum class TEscapesOperatorClass : std::uint8_t { None, Additive, Multiplicative };

struct TEscapesFunctionMapping {
  std::string_view OdbcName;
  std::string_view Expression;
  std::string_view Simple = {};  // the arguments ('1'..'4') that must be single operands
  TEscapesOperatorClass Outside = TEscapesOperatorClass::None;
};

constexpr TEscapesFunctionMapping kEscapesFunctions[] = {
    {"CHAR", "pg_catalog.chr($*)"},
    {"CONCAT", "pg_catalog.concat($1::pg_catalog.text, $2::pg_catalog.text)"},
    {"INSERT",
     "substring($1 from 1 for $2 OPERATOR(pg_catalog.-) 1) OPERATOR(pg_catalog.||) $4 OPERATOR(pg_catalog.||) "
     "substring($1 from $2 OPERATOR(pg_catalog.+) $3)",
     "23"},
    {"LCASE", "pg_catalog.lower($*)"},
    {"%2LOCATE", "pg_catalog.strpos($2,  $1)"},
    {"%3LOCATE", "pg_catalog.strpos(substring($2 from $3), $1) OPERATOR(pg_catalog.+) $3 OPERATOR(pg_catalog.-) 1",
     "3", TEscapesOperatorClass::Additive},
    {"LENGTH", "pg_catalog.char_length($*)"},
    {"SPACE", "pg_catalog.repeat(' ', $1)"},
    {"SUBSTRING", "pg_catalog.substr($*)"},
    {"UCASE", "pg_catalog.upper($*)"},
    {"CEILING", "pg_catalog.ceil($*)"},
    {"LOG", "pg_catalog.ln($*)"},
    {"LOG10", "pg_catalog.log($*)"},
    {"%0RAND", "pg_catalog.random()"},
    {"%1RAND", "(pg_catalog.setseed($1) OPERATOR(pg_catalog.*) .0 OPERATOR(pg_catalog.+) pg_catalog.random())"},
    {"TRUNCATE", "pg_catalog.trunc($*)"},
    {"CURRENT_DATE", "current_date"},
    {"CURRENT_TIME", "current_time"},
    {"CURRENT_TIMESTAMP", "current_timestamp"},
    {"LOCALTIME", "localtime"},
    {"LOCALTIMESTAMP", "localtimestamp"},
    {"CURRENT_USER", "cast(current_user as pg_catalog.text)"},
    {"SESSION_USER", "cast(session_user as pg_catalog.text)"},
    {"CURDATE", "current_date"},
    {"CURTIME", "current_time"},
    {"DAYNAME", "pg_catalog.to_char($1, 'Day')"},
    {"DAYOFMONTH", "cast(extract(day from $1) as integer)"},
    {"DAYOFWEEK", "(cast(extract(dow from $1) as integer) OPERATOR(pg_catalog.+) 1)"},
    {"DAYOFYEAR", "cast(extract(doy from $1) as integer)"},
    {"HOUR", "cast(extract(hour from $1) as integer)"},
    {"MINUTE", "cast(extract(minute from $1) as integer)"},
    {"MONTH", "cast(extract(month from $1) as integer)"},
    {"MONTHNAME", " pg_catalog.to_char($1, 'Month')"},
    {"QUARTER", "cast(extract(quarter from $1) as integer)"},
    {"SECOND", "cast(extract(second from $1) as integer)"},
    {"WEEK", "cast(extract(week from $1) as integer)"},
    {"YEAR", "cast(extract(year from $1) as integer)"},
    {"TIMESTAMPADD(SQL_TSI_YEAR", "($3 OPERATOR(pg_catalog.+) pg_catalog.make_interval(years := $2))", "3"},
    {"TIMESTAMPADD(SQL_TSI_MONTH", "($3 OPERATOR(pg_catalog.+) pg_catalog.make_interval(months := $2))", "3"},
    {"TIMESTAMPADD(SQL_TSI_WEEK", "($3 OPERATOR(pg_catalog.+) pg_catalog.make_interval(weeks := $2))", "3"},
    {"TIMESTAMPADD(SQL_TSI_DAY", "($3 OPERATOR(pg_catalog.+) pg_catalog.make_interval(days := $2))", "3"},
    {"TIMESTAMPADD(SQL_TSI_HOUR", "($3 OPERATOR(pg_catalog.+) pg_catalog.make_interval(hours := $2))", "3"},
    {"TIMESTAMPADD(SQL_TSI_MINUTE", "($3 OPERATOR(pg_catalog.+) pg_catalog.make_interval(mins := $2))", "3"},
    {"TIMESTAMPADD(SQL_TSI_SECOND", "($3 OPERATOR(pg_catalog.+) pg_catalog.make_interval(secs := $2))", "3"},
    {"TIMESTAMPADD(SQL_TSI_FRAC_SECOND",
     "($3 OPERATOR(pg_catalog.+) pg_catalog.make_interval(secs := $2::float OPERATOR(pg_catalog./) 1000000))", "23"},
    {"TIMESTAMPDIFF(SQL_TSI_DAY",
     "cast((extract(epoch from $3) OPERATOR(pg_catalog.-) extract(epoch from $2)) OPERATOR(pg_catalog./) "
     "(24 OPERATOR(pg_catalog.*) 60 OPERATOR(pg_catalog.*) 60) as int)"},
    {"TIMESTAMPDIFF(SQL_TSI_HOUR",
     "cast((extract(epoch from $3) OPERATOR(pg_catalog.-) extract(epoch from $2)) OPERATOR(pg_catalog./) 3600 as int)"},
    {"TIMESTAMPDIFF(SQL_TSI_MINUTE",
     "cast((extract(epoch from $3) OPERATOR(pg_catalog.-) extract(epoch from $2)) OPERATOR(pg_catalog./) 60 as int)"},
    {"TIMESTAMPDIFF(SQL_TSI_SECOND",
     "cast((extract(epoch from $3) OPERATOR(pg_catalog.-) extract(epoch from $2)) as int)"},
    {"TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND",
     "pg_catalog.mod(cast(extract(second from ($3 OPERATOR(pg_catalog.-) $2)) as numeric), 1.0) "
     "OPERATOR(pg_catalog.*) 1000000",
     "23", TEscapesOperatorClass::Multiplicative},
    {"IFNULL", "coalesce($*)"},
    {"USER", "cast(current_user as pg_catalog.text)"},
};

// ODBC's scalar functions that psqlODBC passes on by their name and that are
// PostgreSQL's own functions (not words of its grammar, as POSITION and
// EXTRACT are): the translation qualifies them.
constexpr std::string_view kEscapesBuiltIns[] = {
    "abs",    "acos",      "ascii", "asin",  "atan",  "atan2", "bit_length", "char_length", "character_length",
    "cos",    "cot",       "degrees", "exp", "floor", "left",  "ltrim",      "mod",         "now",
    "octet_length", "pi",  "power", "radians", "repeat", "replace", "right", "round", "rtrim",
    "sign",   "sin",       "sqrt",  "tan"};

// CONVERT's SQL types (after "SQL_") and what psqlODBC casts to; the types
// that are words of PostgreSQL's grammar (which qualifies them itself) as
// the driver writes them.
constexpr std::pair<std::string_view, std::string_view> kEscapesConvertTypes[] = {
    {"INTEGER", "pg_catalog.int4"},    {"CHAR", "varchar"},         {"VARCHAR", "varchar"},
    {"LONGVARCHAR", "pg_catalog.text"}, {"WCHAR", "varchar"},       {"WVARCHAR", "varchar"},
    {"WLONGVARCHAR", "pg_catalog.text"}, {"NUMERIC", "numeric"},    {"DOUBLE", "pg_catalog.float8"},
    {"FLOAT", "pg_catalog.float8"},    {"REAL", "pg_catalog.float4"}, {"BIGINT", "pg_catalog.int8"},
    {"DECIMAL", "numeric"},            {"SMALLINT", "pg_catalog.int2"}, {"TYPE_DATE", "pg_catalog.date"},
    {"TYPE_TIME", "time"},             {"TYPE_TIMESTAMP", "timestamp"}, {"BIT", "bit"},
};

bool EscapesSameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (SQLStatementsLower(a[i]) != SQLStatementsLower(b[i])) return false;
  }
  return true;
}

// The mapping the driver takes for a function of count arguments whose first
// argument begins with keyword (its mapFunction, in its table's order).
const TEscapesFunctionMapping* EscapesMapping(std::string_view name, std::size_t count, std::string_view keyword) {
  for (const TEscapesFunctionMapping& mapping : kEscapesFunctions) {
    std::string_view odbc = mapping.OdbcName;
    if (odbc.front() == '%') {
      if (static_cast<std::size_t>(odbc[1] - '0') == count && EscapesSameText(odbc.substr(2), name)) return &mapping;
    } else if (const std::size_t open = odbc.find('('); open != std::string_view::npos) {
      if (EscapesSameText(odbc.substr(0, open), name) && EscapesSameText(odbc.substr(open + 1), keyword)) {
        return &mapping;
      }
    } else if (EscapesSameText(odbc, name)) {
      return &mapping;
    }
  }
  return nullptr;
}

// A function's name as psqlODBC takes it and the server reads it as a name:
// words of letters, digits, '_' and '$' (not beginning with a digit or '$'),
// joined by dots; at most 64 bytes (the driver cuts a longer one).
bool EscapesFunctionName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  bool wordStart = true;
  for (const char c : name) {
    if (c == '.') {
      if (wordStart) return false;
      wordStart = true;
    } else if (wordStart) {
      if (!SQLStatementsAsciiLetter(c) && c != '_' && !SQLStatementsHighByte(c)) return false;
      wordStart = false;
    } else if (!EscapesWordCharacter(c)) {
      return false;
    }
  }
  return !wordStart;
}

// The class of an operator written of these characters, for where it may
// stand beside a mapping's qualified operators: the server's precedence of
// + - (additive), * / % (multiplicative), ^ (tighter), the comparisons
// (looser); any other operator binds as OPERATOR(...) does.
enum class TEscapesNeighbour : std::uint8_t { Looser, Other, Additive, Multiplicative, Tighter };

bool EscapesOperatorCharacter(char c) {
  return std::string_view("+-*/<>=~!@#%^&|`?").find(c) != std::string_view::npos;
}

TEscapesNeighbour EscapesOperatorClass(std::string_view op) {
  if (op == "+" || op == "-") return TEscapesNeighbour::Additive;
  if (op == "*" || op == "/" || op == "%") return TEscapesNeighbour::Multiplicative;
  if (op == "^" || op == "::") return TEscapesNeighbour::Tighter;
  if (op == "=" || op == "<" || op == ">" || op == "<=" || op == ">=" || op == "<>" || op == "!=") {
    return TEscapesNeighbour::Looser;
  }
  return TEscapesNeighbour::Other;
}

// ---------------------------------------------------------------------------
// The translation in one reading: psqlODBC's rewrite (copy_statement_with_
// parameters: convert_escape, processParameters and the builder's brace
// state), on the server's tokens while both readers agree.

struct TEscapesRefusal {};  // thrown inside the translation, caught at its top

class TEscapesTranslation {
public:
  TEscapesTranslation(std::string_view text, const TEscapesReading& reading, std::size_t maxBytes)
      : Text(text.substr(0, text.find('\0'))), Rest(text.substr(Text.size())), Reading(reading),
        Readers(Text, reading), MaxBytes(maxBytes) {}

  TPostgreSQLEscapes Run() {
    try {
      TBuilder main;
      std::size_t i = 0;
      while (i < Text.size()) i = Step(i, main, nullptr);
      if (main.BraceLevel > 0) Refuse(OpenEscapes.empty() ? 0 : OpenEscapes.back(), "it is not closed");
      if (!Changed) return {};
      main.Out += Rest;
      return {TPostgreSQLEscapes::TOutcome::Translated, std::move(main.Out)};
    } catch (const TEscapesRefusal&) {
      return std::move(Outcome);
    }
  }

private:
  // What the driver builds: its text, and the state of the braces it turns
  // into parentheses (QB_start_brace, QB_end_brace).
  struct TBuilder {
    std::string Out;
    int BraceLevel = 0;
    bool ParenthesizeFirst = false;
    // The last run of operator characters written, for the neighbours of
    // a mapping (its end in Out, and whether code came after it).
    std::size_t OperatorStart = 0;
    std::size_t OperatorEnd = 0;
    bool LastCodeOperator = false;
    bool LastCodeParenthesis = false;
  };

  // The arguments of a {fn} being read (processParameters).
  struct TArguments {
    int Depth = 0;
    std::size_t Count = 0;
    // Each argument's first and last byte in the builder's text (the
    // driver's param_pos, of 16; -1 where none).
    std::array<std::pair<std::ptrdiff_t, std::ptrdiff_t>, 17> Positions{};
    std::size_t Consumed = 0;     // the builder's text up to the last ')'
    bool Closed = false;         // the first parenthesis closed
    bool CodeAfterClose = false;  // code between it and the '}'
    bool EscapeOutside = false;   // an escape after the parentheses closed
  };

  [[noreturn]] void Disagree() {
    Outcome = {TPostgreSQLEscapes::TOutcome::ReadersDisagree, {}};
    throw TEscapesRefusal{};
  }

  [[noreturn]] void Refuse(std::size_t at, std::string_view why) {
    std::string escape(Text.substr(at, 48));
    if (const std::size_t close = escape.find('}'); close != std::string::npos) escape.resize(close + 1);
    bool cut = escape.size() == 48 && escape.back() != '}';
    while (cut && !escape.empty() && (static_cast<unsigned char>(escape.back()) & 0xC0) == 0x80) escape.pop_back();
    if (cut && !escape.empty() && SQLStatementsHighByte(escape.back())) escape.pop_back();
    for (char& c : escape) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    Outcome = {TPostgreSQLEscapes::TOutcome::Refused,
               "The SQL text's ODBC escape " + escape + (cut ? "..." : "") +
                   " cannot be translated as the PostgreSQL ODBC driver translates it: " + std::string(why) +
                   "; write the SQL as PostgreSQL reads it"};
    throw TEscapesRefusal{};
  }

  // The escape at at has made the builder's text pass the bound: refused at
  // once, before a mapping that writes an argument twice doubles it again.
  void Bounded(std::size_t at, const TBuilder& builder) {
    if (builder.Out.size() > MaxBytes) {
      Refuse(at, "its translation grows past the " + std::to_string(MaxBytes) +
                     " bytes a query's text may have ([Connection] MaxQueryBytes)");
    }
  }

  static void Write(TBuilder& builder, std::string_view code, bool operatorRun) {
    if (operatorRun) {
      if (!builder.LastCodeOperator || builder.OperatorEnd != builder.Out.size()) {
        builder.OperatorStart = builder.Out.size();
      }
      builder.Out += code;
      builder.OperatorEnd = builder.Out.size();
    } else {
      builder.Out += code;
    }
  }

  // One token from i into builder (args when reading a {fn}'s arguments);
  // answers where the next one begins.
  std::size_t Step(std::size_t i, TBuilder& builder, TArguments* args) {
    const TEscapesServerToken token = Readers.Next(i);
    const std::string_view run = Text.substr(i, token.End - i);
    if (run.find_first_of("{}") != std::string_view::npos && !Readers.Sure()) Disagree();
    if (token.Kind != TEscapesServerRun::Code) {
      if (token.Kind != TEscapesServerRun::Comment) {
        builder.LastCodeOperator = builder.LastCodeParenthesis = false;
        if (args && args->Closed && args->Depth == 0) args->CodeAfterClose = true;
      }
      builder.Out += run;
      return token.End;
    }
    const char c = Text[i];
    if (SQLStatementsBlank(c)) {
      builder.Out += c;
      return i + 1;
    }
    if (args && args->Closed && args->Depth == 0 && c != '}') args->CodeAfterClose = true;
    if (c == '{') {
      if (args && args->Depth == 0) args->EscapeOutside = true;
      const std::size_t next = Escape(i, builder, args != nullptr);
      Readers.Resume(next);
      return next;
    }
    if (c == '}') {
      if (args) return i;  // the caller reads it
      EndBrace(i, builder);
      return i + 1;
    }
    if (c == ';' && (args || builder.BraceLevel > 0)) {
      Refuse(args ? ArgumentsEscape : OpenEscapes.back(), "it holds a ';'");
    }
    const bool op = EscapesOperatorCharacter(c);
    Write(builder, run, op);
    builder.LastCodeOperator = op;
    builder.LastCodeParenthesis = c == ')';
    return i + 1;
  }

  void StartBrace(std::size_t at, TBuilder& builder) {
    if (builder.BraceLevel < 0) {
      Refuse(at, "a '}' before it closed no escape, and the driver's parentheses would not match");
    }
    bool parenthesis = true;
    if (builder.BraceLevel == 0) {
      builder.ParenthesizeFirst = !builder.Out.empty();
      parenthesis = builder.ParenthesizeFirst;
    }
    if (parenthesis) builder.Out += '(';
    ++builder.BraceLevel;
    OpenEscapes.push_back(at);
  }

  void EndBrace(std::size_t at, TBuilder& builder) {
    if (builder.BraceLevel <= 0) {
      // A '}' that closes nothing: the driver drops it, or writes a ')'
      // that matches nothing.
      if (builder.BraceLevel < 0 || builder.ParenthesizeFirst) {
        Refuse(at, "it closes no escape, and the driver would write a ')' that matches nothing");
      }
      builder.BraceLevel = -1;
      Changed = true;
      return;
    }
    if (builder.BraceLevel > 1 || builder.ParenthesizeFirst) builder.Out += ')';
    --builder.BraceLevel;
    OpenEscapes.pop_back();
    builder.LastCodeOperator = false;
    builder.LastCodeParenthesis = true;
  }

  std::size_t SkipSpaces(std::size_t i) const {
    while (i < Text.size() && SQLStatementsBlank(Text[i])) ++i;
    return i;
  }

  // The escape whose '{' is at at (convert_escape); answers where the text
  // goes on.
  std::size_t Escape(std::size_t at, TBuilder& builder, bool inArguments) {
    Changed = true;
    const std::size_t keyStart = SkipSpaces(at + 1);
    if (keyStart < Text.size() && Text[keyStart] == '?') {
      Refuse(at, "a return value's parameter marker ({?= call ...}), which the service does not bind");
    }
    std::size_t keyEnd = keyStart;
    while (keyEnd < Text.size() && !SQLStatementsBlank(Text[keyEnd])) ++keyEnd;
    const std::string_view key = Text.substr(keyStart, keyEnd - keyStart);
    const std::size_t from = SkipSpaces(keyEnd);
    if (EscapesSameText(key, "fn")) return Function(at, from, builder);
    if (EscapesSameText(key, "d") || EscapesSameText(key, "t") || EscapesSameText(key, "ts") ||
        EscapesSameText(key, "escape")) {
      return Literal(at, key, from, builder);
    }
    const bool oj = EscapesSameText(key, "oj");
    if (oj || EscapesSameText(key, "call")) {
      if (inArguments) Refuse(at, "the driver cannot read an outer join or a call inside a function's arguments");
      StartBrace(at, builder);
      builder.LastCodeOperator = builder.LastCodeParenthesis = false;
      if (oj) return from;
      builder.Out += "SELECT * FROM ";
      // {call name}: name() at once; anything else is read on as code.
      std::size_t end = from;
      if (from < Text.size() && Text[from] == '"') {
        for (end = from + 1; end < Text.size(); ++end) {
          if (Text[end] == '"') {
            if (end + 1 < Text.size() && Text[end + 1] == '"') {
              ++end;
            } else {
              ++end;
              break;
            }
          }
        }
      } else if (from < Text.size() && (SQLStatementsAsciiLetter(Text[from]) || SQLStatementsHighByte(Text[from]))) {
        // The driver (findIdentifier) passes over the bytes of a character
        // of several bytes wherever it stands, the first one's too: {call é}
        // is é().
        while (end < Text.size() && EscapesWordCharacter(Text[end])) ++end;
      } else if (from >= Text.size() || Text[from] == '}') {
        Refuse(at, "it names no procedure");
      } else {
        return from;
      }
      const std::size_t after = SkipSpaces(end);
      if (after < Text.size() && Text[after] == '}') {
        builder.Out.append(Text, from, end - from);
        builder.Out += "()";
        EndBrace(after, builder);
        return after + 1;
      }
      return from;
    }
    Refuse(at, "the driver knows no escape of that word");
  }

  // {d '...'}, {t '...'}, {ts '...'}, {escape '...'}: the driver copies what
  // lies up to the first '}', whatever it is, and at most 128 bytes.
  std::size_t Literal(std::size_t at, std::string_view key, std::size_t from, TBuilder& builder) {
    const std::size_t close = Text.find('}', from);
    if (close == std::string_view::npos) Refuse(at, "it is not closed");
    if (close - from >= 128) Refuse(at, "its value is longer than the 127 characters the driver copies");
    if (from >= close || Text[from] != '\'') Refuse(at, "its value must be one string in quotes");
    const std::size_t end = EscapesServerToken(Text, from, Reading).End;
    if (end > close) Refuse(at, "its string holds a '}', where the driver ends the escape");
    for (std::size_t i = end; i < close; ++i) {
      if (!SQLStatementsBlank(Text[i])) Refuse(at, "its value must be one string in quotes");
    }
    const std::string_view value = Text.substr(from, close - from);
    if (EscapesSameText(key, "escape")) {
      builder.Out.append(key);
      builder.Out += ' ';
      builder.Out += value;
    } else {
      builder.Out += value;
      // time and timestamp are words of the server's grammar, which
      // qualifies them itself.
      builder.Out += EscapesSameText(key, "d")   ? "::pg_catalog.date"
                     : EscapesSameText(key, "t") ? "::time"
                                                 : "::timestamp";
    }
    if (close + 1 < Text.size() && EscapesWordCharacter(Text[close + 1])) builder.Out += ' ';
    builder.LastCodeOperator = builder.LastCodeParenthesis = false;
    Bounded(at, builder);
    return close + 1;
  }

  // {fn NAME(...)}, or {fn NAME} (a "function constant").
  std::size_t Function(std::size_t at, std::size_t from, TBuilder& builder) {
    std::size_t nameEnd = from;
    while (nameEnd < Text.size() && Text[nameEnd] != '(' && !SQLStatementsBlank(Text[nameEnd])) ++nameEnd;
    const std::string_view name = Text.substr(from, nameEnd - from);
    const std::size_t open = SkipSpaces(nameEnd);
    if (!EscapesFunctionName(name)) Refuse(at, "its function's name is not one the driver and the server both read");
    if (open >= Text.size() || Text[open] != '(') {
      // The driver writes the name and drops the character after it.
      if (open >= Text.size() || Text[open] != '}') {
        Refuse(at, "after a name without parentheses the driver drops the next character");
      }
      if (open + 1 < Text.size() && EscapesWordCharacter(Text[open + 1])) {
        Refuse(at, "the name would join the word after it");
      }
      builder.Out += name;
      builder.LastCodeOperator = builder.LastCodeParenthesis = false;
      return open + 1;
    }

    // The arguments, read as the driver reads them into a builder of their
    // own that starts with the main one's brace state: a level deeper on the
    // stack, as in the driver.
    if (++Nesting > kEscapesMaxNesting) {
      Refuse(at, "it lies inside more than " + std::to_string(kEscapesMaxNesting) + " other {fn} escapes");
    }
    TBuilder inner;
    inner.BraceLevel = builder.BraceLevel;
    inner.ParenthesizeFirst = builder.ParenthesizeFirst;
    TArguments args;
    const std::size_t outerEscape = ArgumentsEscape;
    ArgumentsEscape = at;
    Readers.Resume(open);
    std::size_t i = open;
    std::size_t closeBrace = std::string_view::npos;
    bool extraParenthesis = false;
    while (i < Text.size()) {
      const char c = Text[i];
      const std::size_t before = inner.Out.size();
      const std::size_t next = Step(i, inner, &args);
      if (next == i) {  // its '}'
        if (args.Depth != 0) Refuse(at, "a '}' inside its parentheses");
        extraParenthesis = inner.BraceLevel > 1 || inner.ParenthesizeFirst;
        closeBrace = i;
        break;
      }
      if (next == i + 1 && inner.Out.size() == before + 1) {
        const auto size = static_cast<std::ptrdiff_t>(inner.Out.size());
        if (c == ',' && args.Depth == 1) {
          args.Positions[args.Count].second = size - 2;
          if (++args.Count > 15) Refuse(at, "it has more than the 15 arguments the driver reads");
          args.Positions[args.Count] = {size, -1};
        } else if (c == '(') {
          if (args.Depth == 0) args.Positions[args.Count] = {size, -1};
          ++args.Depth;
        } else if (c == ')') {
          if (--args.Depth < 0) Refuse(at, "a ')' closes more than its parentheses opened");
          if (args.Depth == 0) {
            args.Positions[args.Count].second = size - 2;
            if (++args.Count > 15) Refuse(at, "it has more than the 15 arguments the driver reads");
            args.Positions[args.Count] = {-1, -1};
            args.Closed = true;
          }
          args.Consumed = static_cast<std::size_t>(size);
        }
      }
      i = next;
    }
    ArgumentsEscape = outerEscape;
    --Nesting;
    if (closeBrace == std::string_view::npos) Refuse(at, "it is not closed");
    if (args.Positions[args.Count].first >= 0) Refuse(at, "a parenthesis of it is not closed");
    if (args.EscapeOutside) Refuse(at, "an escape follows its arguments");
    std::size_t count = args.Count;
    const auto argument = [&](std::size_t index) {
      const auto [first, last] = args.Positions[index];
      return last < first ? std::string_view() : std::string_view(inner.Out).substr(first, last - first + 1);
    };
    const auto blank = [](std::string_view s) {
      for (const char c : s) {
        if (!SQLStatementsBlank(c)) return false;
      }
      return true;
    };
    if (count == 1 && blank(argument(0))) count = 0;
    std::string keyword;
    if (count > 0) {
      const std::string_view first = argument(0);
      std::size_t s = 0;
      while (s < first.size() && SQLStatementsBlank(first[s])) ++s;
      std::size_t e = s;
      while (e < first.size() && !SQLStatementsBlank(first[e])) ++e;
      if (e - s < 64) keyword = first.substr(s, e - s);
    }

    const bool qualifiedName = Mapped(name, count, keyword) || IsBuiltIn(name);
    if (qualifiedName && !builder.Out.empty() && EscapesWordCharacter(builder.Out.back())) {
      Refuse(at, "the translation's qualified name would join the word before it");
    }
    if (EscapesSameText(name, "convert")) {
      Convert(at, builder, count, argument, args.CodeAfterClose);
    } else if (const TEscapesFunctionMapping* mapping = EscapesMapping(name, count, keyword)) {
      if (args.CodeAfterClose) Refuse(at, "the driver would drop what follows its closing parenthesis");
      Map(at, *mapping, builder, count, argument, closeBrace,
          std::string_view(inner.Out).substr(1, args.Consumed - 2));
    } else {
      if (extraParenthesis) {
        Refuse(at, "the driver would write an extra ')' after a function it passes on inside, or after, an outer "
                   "join it put in parentheses");
      }
      if (IsBuiltIn(name)) builder.Out += "pg_catalog.";
      builder.Out += name;
      builder.Out += inner.Out;
    }
    Bounded(at, builder);
    builder.LastCodeOperator = false;
    builder.LastCodeParenthesis = true;
    return closeBrace + 1;
  }

  static bool Mapped(std::string_view name, std::size_t count, std::string_view keyword) {
    return EscapesMapping(name, count, keyword) != nullptr;
  }

  static bool IsBuiltIn(std::string_view name) {
    for (const std::string_view builtIn : kEscapesBuiltIns) {
      if (EscapesSameText(name, builtIn)) return true;
    }
    return false;
  }

  // {fn CONVERT(value, SQL_type)}: a string or a number as it is, in
  // quotes; anything else in parentheses, cast to the type the driver knows
  // for its name (none for another, or one written with blanks after it).
  template <typename Argument>
  void Convert(std::size_t at, TBuilder& builder, std::size_t count, const Argument& argument, bool codeAfterClose) {
    if (count != 2) Refuse(at, "CONVERT takes two arguments");
    if (codeAfterClose) Refuse(at, "the driver would drop what follows its closing parenthesis");
    const std::string_view value = argument(0);
    std::size_t first = 0;
    while (first < value.size() && SQLStatementsBlank(value[first])) ++first;
    const char c = first < value.size() ? value[first] : '\0';
    if (c == '\'') {
      builder.Out += value;
      return;
    }
    if (c == '-' || SQLStatementsDigit(c)) {
      for (const char v : value) {
        if (!SQLStatementsDigit(v) && !SQLStatementsBlank(v) &&
            std::string_view("+-.eE").find(v) == std::string_view::npos) {
          Refuse(at, "the driver puts a value that begins as a number in quotes, and this one is not a number");
        }
      }
      builder.Out += '\'';
      builder.Out += value;
      builder.Out += '\'';
      return;
    }
    builder.Out += '(';
    builder.Out += value;
    builder.Out += ')';
    const std::string_view type = argument(1);
    if (type.size() >= 32) return;
    std::size_t s = 0;
    while (s < type.size() && SQLStatementsBlank(type[s])) ++s;
    if (type.substr(s, 4) != "SQL_") return;
    for (const auto& [sqlType, cast] : kEscapesConvertTypes) {
      if (type.substr(s + 4) == sqlType) {
        builder.Out += "::";
        builder.Out += cast;
        return;
      }
    }
  }

  // Whether an argument is one operand, which no operator beside it can
  // take apart: a name, number, string or call, with casts, subscripts and
  // fields, a leading sign, and anything in parentheses.
  bool SingleOperand(std::string_view argument) const {
    std::size_t s = 0;
    std::size_t e = argument.size();
    while (s < e && SQLStatementsBlank(argument[s])) ++s;
    while (e > s && SQLStatementsBlank(argument[e - 1])) --e;
    const std::string_view operand = argument.substr(s, e - s);
    if (operand.empty()) return false;
    int depth = 0;
    bool started = false;
    for (std::size_t i = 0; i < operand.size();) {
      const TEscapesServerToken token = EscapesServerToken(operand, i, Reading);
      const char c = operand[i];
      if (token.Kind == TEscapesServerRun::Comment) return false;
      if (token.Kind == TEscapesServerRun::Code && depth == 0) {
        if ((c == '-' || c == '+') && !started) {
          ++i;
          continue;
        }
        if (c == ':' && i + 1 < operand.size() && operand[i + 1] == ':') {
          i += 2;
          continue;
        }
        if (SQLStatementsBlank(c) || c == ',' || c == ';' || EscapesOperatorCharacter(c)) return false;
      }
      if (token.Kind == TEscapesServerRun::Code) {
        if (c == '(' || c == '[') ++depth;
        if (c == ')' || c == ']') --depth;
      }
      started = true;
      i = token.End;
    }
    return depth == 0;
  }

  // The neighbours of the mapping at at, where its qualified operators would
  // group otherwise than the driver's: before it an operator between
  // OPERATOR(...)'s precedence and the mapping's own; after it one of the
  // mapping's precedence or between.
  void CheckNeighbours(std::size_t at, std::size_t close, const TBuilder& builder, TEscapesOperatorClass outside) {
    const auto between = [&](TEscapesNeighbour neighbour, bool after) {
      if (neighbour == TEscapesNeighbour::Other) return !after;
      if (neighbour == TEscapesNeighbour::Additive) return after || outside == TEscapesOperatorClass::Multiplicative;
      if (neighbour == TEscapesNeighbour::Multiplicative) return after && outside == TEscapesOperatorClass::Multiplicative;
      return false;
    };
    if (builder.LastCodeParenthesis) {
      Refuse(at, "what stands before it may be an operator the translation cannot place");
    }
    if (builder.LastCodeOperator) {
      const std::string_view op =
          std::string_view(builder.Out).substr(builder.OperatorStart, builder.OperatorEnd - builder.OperatorStart);
      if (between(EscapesOperatorClass(op), false)) {
        Refuse(at, "the operator before it would group otherwise with the translation's qualified operators");
      }
    }
    // After it: the next code, past blanks and comments.
    std::size_t i = close + 1;
    while (i < Text.size()) {
      const TEscapesServerToken token = EscapesServerToken(Text, i, Reading);
      if (token.Kind == TEscapesServerRun::Comment || SQLStatementsBlank(Text[i])) {
        i = token.End;
        continue;
      }
      if (token.Kind == TEscapesServerRun::Code && EscapesOperatorCharacter(Text[i])) {
        std::size_t end = i;
        while (end < Text.size() && EscapesOperatorCharacter(Text[end]) &&
               Text.substr(end, 2) != "--" && Text.substr(end, 2) != "/*") {
          ++end;
        }
        if (between(EscapesOperatorClass(Text.substr(i, end - i)), true)) {
          Refuse(at, "the operator after it would group otherwise with the translation's qualified operators");
        }
      }
      break;
    }
  }

  template <typename Argument>
  void Map(std::size_t at, const TEscapesFunctionMapping& mapping, TBuilder& builder, std::size_t count,
           const Argument& argument, std::size_t close, std::string_view allArguments) {
    const std::string_view expression = mapping.Expression;
    std::array<bool, 16> used{};
    // The first argument of NAME(KEYWORD is the keyword.
    if (mapping.OdbcName.find('(') != std::string_view::npos) used[0] = true;
    for (std::size_t p = expression.find('$'); p != std::string_view::npos; p = expression.find('$', p + 1)) {
      const char which = expression[p + 1];
      if (which == '*') {
        used.fill(true);
      } else {
        const auto index = static_cast<std::size_t>(which - '1');
        if (index >= count) Refuse(at, "it has fewer arguments than the driver's mapping of it takes");
        used[index] = true;
      }
    }
    for (std::size_t index = 0; index < count; ++index) {
      if (!used[index]) {
        for (const char c : argument(index)) {
          if (!SQLStatementsBlank(c)) Refuse(at, "the driver would drop arguments its mapping does not take");
        }
      }
    }
    for (const char simple : mapping.Simple) {
      if (!SingleOperand(argument(static_cast<std::size_t>(simple - '1')))) {
        Refuse(at, "an argument beside an operator of its mapping must be a single operand, or it would group "
                   "otherwise once the operator is qualified");
      }
    }
    if (mapping.Outside != TEscapesOperatorClass::None) CheckNeighbours(at, close, builder, mapping.Outside);
    for (std::size_t p = 0; p < expression.size(); ++p) {
      if (expression[p] != '$') {
        builder.Out += expression[p];
        continue;
      }
      const char which = expression[++p];
      if (which == '*') {
        builder.Out += allArguments;  // everything between its parentheses
      } else {
        builder.Out += argument(static_cast<std::size_t>(which - '1'));
      }
      Bounded(at, builder);
    }
  }

  const std::string_view Text;
  const std::string_view Rest;  // from the first NUL, which ends the driver's reading
  const TEscapesReading Reading;
  TEscapesReaders Readers;
  TPostgreSQLEscapes Outcome;
  bool Changed = false;
  const std::size_t MaxBytes;                // the bound on any builder's text
  std::vector<std::size_t> OpenEscapes;      // where each open {oj} and {call} began
  std::size_t ArgumentsEscape = 0;           // the {fn} whose arguments are being read
  std::size_t Nesting = 0;                   // {fn} escapes whose arguments are being read
};

// ---------------------------------------------------------------------------
// What psqlODBC rewrites outside escapes (inner_process_tokens), looked for
// in its own reading alone: what it makes of the text is what is sent,
// whatever the server reads there.

// At most 40 bytes of the text from at, whole characters, control
// characters as blanks: to name where a refusal found what it refuses.
std::string EscapesExcerpt(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  std::string excerpt(text.substr(at, 40));
  const bool cut = at + excerpt.size() < text.size();
  while (cut && !excerpt.empty() && (static_cast<unsigned char>(excerpt.back()) & 0xC0) == 0x80) excerpt.pop_back();
  if (cut && !excerpt.empty() && SQLStatementsHighByte(excerpt.back())) excerpt.pop_back();
  for (char& c : excerpt) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return "\"" + excerpt + (cut ? "...\"" : "\"");
}

// Where "@@identity" (any case) begins at or after from, or npos.
std::size_t EscapesFindIdentity(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find('@', from); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (EscapesSameText(text.substr(at, 10), "@@identity")) return at;
  }
  return std::string_view::npos;
}

// Where psqlODBC, reading backslashes as driverEscapes says, finds
// @@identity in code (a run of one character; '@' ends a word), or npos.
// From a run the model does not follow on, any @@identity counts.
std::size_t EscapesIdentityInCode(std::string_view text, bool driverEscapes) {
  std::size_t next = EscapesFindIdentity(text, 0);
  for (std::size_t i = 0; next != std::string_view::npos;) {
    const TEscapesDriverSegment segment = EscapesDriverSegment(text, i, driverEscapes);
    if (!segment.Modelled || (i == next && segment.Kind == TEscapesDriverRun::Code)) return next;
    i = segment.End;
    if (next < i) next = EscapesFindIdentity(text, i);
  }
  return std::string_view::npos;
}

TPostgreSQLEscapes EscapesIdentityRefusal(std::string_view text, std::size_t at) {
  return {TPostgreSQLEscapes::TOutcome::Refused,
          "The SQL text holds @@identity where the PostgreSQL ODBC driver reads code (" + EscapesExcerpt(text, at) +
              "): the driver writes NULL in its place (or currval(...) of the table the connection last inserted "
              "into) and drops the character after it, which can end a string and run what follows as statements "
              "of their own; write lastval() or currval('sequence') instead"};
}

// Whether psqlODBC takes the text for an INSERT (statement_type: its first
// word, past blanks and '(', begins with INSERT in any case).
bool EscapesInsertStatement(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (SQLStatementsBlank(text[i]) || text[i] == '(')) ++i;
  return EscapesSameText(text.substr(i, 6), "insert");
}

// After the ')' at close, what psqlODBC takes for "VALUES ()"
// (insert_without_target): a blank, which ends its token, blanks, VALUES, a
// blank and more, "()", then a blank, a ';' or the end. Where it ends (past
// the "()"), or npos where it is not so.
std::size_t EscapesValuesEnd(std::string_view text, std::size_t close) {
  const std::size_t n = text.size();
  std::size_t j = close + 1;
  if (j >= n || !SQLStatementsBlank(text[j])) return std::string_view::npos;
  while (j < n && SQLStatementsBlank(text[j])) ++j;
  if (!EscapesSameText(text.substr(j, 6), "values")) return std::string_view::npos;
  j += 6;
  if (j >= n || !SQLStatementsBlank(text[j])) return std::string_view::npos;
  while (j < n && SQLStatementsBlank(text[j])) ++j;
  if (text.substr(j, 2) != "()") return std::string_view::npos;
  j += 2;
  return j == n || SQLStatementsBlank(text[j]) || text[j] == ';' ? j : std::string_view::npos;
}

// psqlODBC's INSERT ... () VALUES () in a reading of backslashes: where a
// ')' in its code is followed by "VALUES ()", the token that ends there is
// "()" when the '(' stands alone after a blank, both in code, and the driver
// writes " DEFAULT VALUES" from the '(' to the end of "VALUES ()"; after
// anything else (a comment, a string, a character of several bytes between
// the parentheses) its token is not followed here.
struct TEscapesDefaultValues {
  bool Found = false;               // such a ')' in the driver's code
  std::optional<std::string> Text;  // the driver's text where every one is followed
  std::size_t Unfollowed = 0;       // else the ')' not followed
};

TEscapesDefaultValues EscapesDefaultValues(std::string_view text, bool driverEscapes) {
  TEscapesDefaultValues result;
  std::string out;
  std::size_t copied = 0;
  // Whether the last run, and the one before it, was one character of code.
  bool lastCode = false;
  bool beforeLastCode = false;
  for (std::size_t i = 0; i < text.size();) {
    const TEscapesDriverSegment segment = EscapesDriverSegment(text, i, driverEscapes);
    if (!segment.Modelled) {
      for (std::size_t q = text.find(')', i); q != std::string_view::npos; q = text.find(')', q + 1)) {
        if (EscapesValuesEnd(text, q) != std::string_view::npos) {
          result.Found = true;
          result.Unfollowed = q;
          return result;
        }
      }
      break;
    }
    const bool code = segment.Kind == TEscapesDriverRun::Code;
    if (code && text[i] == ')') {
      if (const std::size_t end = EscapesValuesEnd(text, i); end != std::string_view::npos) {
        result.Found = true;
        if (!(lastCode && beforeLastCode && text[i - 1] == '(' && SQLStatementsBlank(text[i - 2]))) {
          result.Unfollowed = i;
          return result;
        }
        out.append(text, copied, i - 1 - copied);
        out += " DEFAULT VALUES";
        copied = end;
        i = end;
        lastCode = beforeLastCode = false;
        continue;
      }
    }
    beforeLastCode = lastCode;
    lastCode = code;
    i = segment.End;
  }
  if (result.Found) result.Text = out.append(text, copied);
  return result;
}

TPostgreSQLEscapes EscapesDefaultValuesRefusal(std::string_view text, std::size_t at, std::string_view why) {
  return {TPostgreSQLEscapes::TOutcome::Refused,
          "The SQL text is an INSERT with \"() VALUES ()\" (" + EscapesExcerpt(text, at > 0 ? at - 1 : at) +
              "), which the PostgreSQL ODBC driver rewrites into DEFAULT VALUES, " + std::string(why) +
              "; write INSERT INTO ... DEFAULT VALUES"};
}

}  // namespace

TPostgreSQLEscapes TranslatePostgreSQLEscapes(std::string_view text, const std::optional<TSQLSessionReading>& session,
                                              std::size_t maxBytes) {
  using TOutcome = TPostgreSQLEscapes::TOutcome;
  // The driver reads the text to its first NUL; what it rewrites lies before.
  const std::string_view read = text.substr(0, text.find('\0'));
  const bool braces = read.find_first_of("{}") != std::string_view::npos;
  const bool identity = EscapesFindIdentity(read, 0) != std::string_view::npos;
  const bool insert = EscapesInsertStatement(read) && read.find("()") != std::string_view::npos;
  if (!braces && !identity && !insert) return {};
  // The readings: the session's backslashes (psqlODBC's as the server's),
  // or every pair when the session's is not known; a vertical tab among the
  // blanks that continue a string or not, when the text holds one.
  std::vector<TEscapesReading> readings;
  const bool tab = read.find('\v') != std::string_view::npos;
  for (const bool verticalTab : {false, true}) {
    if (verticalTab && !tab) break;
    if (session) {
      readings.push_back({session->BackslashEscapes, session->BackslashEscapes, verticalTab});
    } else {
      for (const bool server : {false, true}) {
        for (const bool driver : {false, true}) readings.push_back({server, driver, verticalTab});
      }
    }
  }
  // @@identity where any of the driver's readings finds it in code.
  const auto identityAt = [&](std::string_view sent) {
    for (const TEscapesReading& reading : readings) {
      if (const std::size_t at = EscapesIdentityInCode(sent, reading.DriverEscapes); at != std::string_view::npos) {
        return at;
      }
    }
    return std::string_view::npos;
  };
  if (identity) {
    if (const std::size_t at = identityAt(read); at != std::string_view::npos) return EscapesIdentityRefusal(read, at);
  }
  // Every reading must come to the same: a refusal in one and a
  // translation in another is a brace after what the readings take
  // otherwise.
  std::optional<TPostgreSQLEscapes> agreed;
  if (!braces) agreed.emplace();
  for (const TEscapesReading& reading : braces ? readings : std::vector<TEscapesReading>{}) {
    TPostgreSQLEscapes one = TEscapesTranslation(text, reading, maxBytes).Run();
    if (one.Outcome == TOutcome::ReadersDisagree) return one;
    if (!agreed) {
      agreed = std::move(one);
    } else if (agreed->Outcome != one.Outcome ||
               (agreed->Outcome != TOutcome::Refused && agreed->Text != one.Text)) {
      return {TOutcome::ReadersDisagree, {}};
    }
  }
  if (agreed->Outcome == TOutcome::Refused) return std::move(*agreed);
  // INSERT ... () VALUES (), as every reading of the driver writes it.
  if (insert) {
    std::optional<TEscapesDefaultValues> made;
    for (const TEscapesReading& reading : readings) {
      TEscapesDefaultValues one = EscapesDefaultValues(read, reading.DriverEscapes);
      if (one.Found && !one.Text) {
        return EscapesDefaultValuesRefusal(read, one.Unfollowed,
                                           "and the driver's reading of what stands before its \")\" is not "
                                           "known here (something between the parentheses, or no blank before "
                                           "them)");
      }
      if (made && (made->Found != one.Found || made->Text != one.Text)) {
        return EscapesDefaultValuesRefusal(read, read.find("()") + 1,
                                           "and the driver's readings of the backslashes before it differ");
      }
      made = std::move(one);
    }
    if (made->Found) {
      if (agreed->Outcome == TOutcome::Translated) {
        return EscapesDefaultValuesRefusal(read, read.find("()") + 1, "beside ODBC escapes");
      }
      agreed = TPostgreSQLEscapes{TOutcome::Translated, *made->Text + std::string(text.substr(read.size()))};
    }
  }
  if (agreed->Outcome != TOutcome::Translated) return std::move(*agreed);
  if (agreed->Text.size() > maxBytes) {
    return {TOutcome::Refused, "The SQL text grows past the " + std::to_string(maxBytes) +
                                   " bytes a query's text may have ([Connection] MaxQueryBytes) as the PostgreSQL "
                                   "ODBC driver translates it"};
  }
  // The driver reads the translation again, and must find nothing in it to
  // rewrite: a brace it holds lies where both readers agree, and it makes
  // no @@identity or INSERT's "()" of what it joins.
  const std::string_view sent = std::string_view(agreed->Text).substr(0, agreed->Text.find('\0'));
  if (const std::size_t at = identityAt(sent); at != std::string_view::npos) return EscapesIdentityRefusal(sent, at);
  if (TranslatePostgreSQLEscapes(agreed->Text, session, maxBytes).Outcome != TOutcome::Unchanged) {
    return {TOutcome::ReadersDisagree, {}};
  }
  return std::move(*agreed);
}

bool PostgreSQLDriverMayRewrite(std::string_view text, const std::optional<TSQLSessionReading>& session) {
  return TranslatePostgreSQLEscapes(text, session).Outcome != TPostgreSQLEscapes::TOutcome::Unchanged;
}

}  // namespace sentrova::dbsvc
