#include "core/JSONText.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <locale.h>

#include "core/Utf16.h"
#include "platform/AsciiText.h"

namespace sentrova::core {

namespace {

using TJSON = nlohmann::ordered_json;

// The bounds, counted as the text is read: nesting, values, and the members
// of each open object. Each step answers false (which stops the parser) as
// soon as a bound is passed, with Outcome saying which.
class TBoundsCounter {
public:
  explicit TBoundsCounter(const TJSONLimits& limits) : Limits(limits) { Members.reserve(16); }

  TJSONTextCheck Outcome = TJSONTextCheck::Ok;

protected:
  bool CountValue() {
    if (++Values <= Limits.MaxValues) return true;
    Outcome = TJSONTextCheck::TooManyValues;
    return false;
  }
  bool OpenContainer() {
    if (++Depth > kMaxJSONDepth) {
      Outcome = TJSONTextCheck::TooDeep;
      return false;
    }
    if (!CountValue()) return false;
    Members.push_back(0);  // arrays have none: one entry per level all the same
    return true;
  }
  bool CountMember() {
    if (++Members.back() <= Limits.MaxMembers) return true;
    Outcome = TJSONTextCheck::TooManyMembers;
    return false;
  }
  void CloseContainer() {
    Members.pop_back();
    --Depth;
  }
  void Refuse() { Outcome = TJSONTextCheck::NotJSON; }

  int Depth = 0;  // open arrays and objects

private:
  const TJSONLimits Limits;
  std::size_t Values = 0;
  std::vector<std::size_t> Members;  // per open array or object, the members of objects so far
};

// Reads without building; with a member reader it also hands on the members
// of a top-level object.
class TCountingReader final : public nlohmann::json_sax<TJSON>, public TBoundsCounter {
public:
  TCountingReader(const TJSONLimits& limits, const TJSONMemberReader* onMember)
      : TBoundsCounter(limits), OnMember(onMember) {}

  bool null() override { return Scalar([] { return TJSON(nullptr); }); }
  bool boolean(bool value) override { return Scalar([value] { return TJSON(value); }); }
  bool number_integer(number_integer_t value) override { return Scalar([value] { return TJSON(value); }); }
  bool number_unsigned(number_unsigned_t value) override { return Scalar([value] { return TJSON(value); }); }
  bool number_float(number_float_t value, const string_t&) override {
    return Scalar([value] { return TJSON(value); });
  }
  bool string(string_t& value) override { return Scalar([&value] { return TJSON(value); }); }
  bool binary(binary_t&) override { return CountValue(); }
  bool start_object(std::size_t) override {
    if (TopLevelMember()) (*OnMember)(Name, TJSON::object());
    const bool topLevel = Depth == 0;
    if (!OpenContainer()) return false;
    if (topLevel) InObject = true;
    return true;
  }
  bool key(string_t& name) override {
    if (!CountMember()) return false;
    if (OnMember && Depth == 1) Name = name;
    return true;
  }
  bool end_object() override {
    CloseContainer();
    return true;
  }
  bool start_array(std::size_t) override {
    if (TopLevelMember()) (*OnMember)(Name, TJSON::array());
    return OpenContainer();  // a top-level array leaves InObject false
  }
  bool end_array() override {
    CloseContainer();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    Refuse();
    return false;
  }

private:
  // A value read right now is a member of the top-level object.
  bool TopLevelMember() const { return OnMember && Depth == 1 && InObject; }

  // The value is made only when it is handed on.
  template <class TMake>
  bool Scalar(const TMake& make) {
    if (!CountValue()) return false;
    if (TopLevelMember()) (*OnMember)(Name, make());
    return true;
  }

  const TJSONMemberReader* const OnMember;
  bool InObject = false;  // the top-level value is an object
  std::string Name;       // the top-level member being read (with a member reader only)
};

// Builds the value while it counts, so that text beyond a bound is never
// built further than the bound. Members are appended to their object's
// storage directly instead of through the object's own insert, which searches
// every member: a name already present (which a parsed object keeps in its
// first place, with the later value) is found through an index once an
// object has more than a few members. Building costs time in proportion to
// the text.
class TBuilder final : public nlohmann::json_sax<TJSON>, public TBoundsCounter {
public:
  explicit TBuilder(const TJSONLimits& limits) : TBoundsCounter(limits) {}

  TJSON Root;

  bool null() override { return Value(TJSON(nullptr)); }
  bool boolean(bool value) override { return Value(TJSON(value)); }
  bool number_integer(number_integer_t value) override { return Value(TJSON(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Value(TJSON(value)); }
  bool number_float(number_float_t value, const string_t&) override { return Value(TJSON(value)); }
  bool string(string_t& value) override { return Value(TJSON(std::move(value))); }
  bool binary(binary_t&) override {
    Refuse();  // JSON text holds none
    return false;
  }
  bool start_object(std::size_t) override { return Container(TJSON::object()); }
  bool key(string_t& name) override {
    if (!CountMember()) return false;
    PendingKey = std::move(name);
    return true;
  }
  bool end_object() override {
    Open.pop_back();
    CloseContainer();
    return true;
  }
  bool start_array(std::size_t) override { return Container(TJSON::array()); }
  bool end_array() override {
    Open.pop_back();
    CloseContainer();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    Refuse();
    return false;
  }

private:
  // Objects of up to this many members are searched for a name given again;
  // larger ones get an index.
  static constexpr std::size_t kSearchedMembers = 16;

  struct TOpen {
    TJSON* Value;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> Index;  // name -> place, for large objects
  };

  bool Container(TJSON empty) {
    if (!OpenContainer()) return false;
    TJSON* added = Add(std::move(empty));
    Open.push_back({added, nullptr});
    return true;
  }

  bool Value(TJSON value) {
    if (!CountValue()) return false;
    Add(std::move(value));
    return true;
  }

  // Places value in the innermost open array or object (under PendingKey),
  // or as the root; answers where it now lives. The innermost container's
  // parents are not changed while it is open, so pointers to them hold.
  TJSON* Add(TJSON value) {
    if (Open.empty()) {
      Root = std::move(value);
      return &Root;
    }
    TOpen& parent = Open.back();
    if (parent.Value->is_array()) {
      auto& elements = parent.Value->get_ref<TJSON::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    auto& object = parent.Value->get_ref<TJSON::object_t&>();
    auto& members = static_cast<TJSON::object_t::Container&>(object);
    if (const auto place = Find(parent, members)) {
      members[*place].second = std::move(value);
      return &members[*place].second;
    }
    members.emplace_back(PendingKey, std::move(value));
    if (parent.Index) parent.Index->emplace(std::move(PendingKey), members.size() - 1);
    return &members.back().second;
  }

  // The place of PendingKey among an object's members, if it is there.
  std::optional<std::size_t> Find(TOpen& parent, const TJSON::object_t::Container& members) {
    if (!parent.Index && members.size() < kSearchedMembers) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == PendingKey) return i;
      }
      return std::nullopt;
    }
    if (!parent.Index) {
      parent.Index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = 0; i < members.size(); ++i) parent.Index->emplace(members[i].first, i);
    }
    const auto found = parent.Index->find(PendingKey);
    if (found == parent.Index->end()) return std::nullopt;
    return found->second;
  }

  std::vector<TOpen> Open;
  std::string PendingKey;
};

// Reads JSON text and hands it to a SAX handler as TJSON::sax_parse does
// (strict, no comments): the same calls in the same order with the same
// values, and a parse_error (then false) wherever the library gives one, so
// that the bounds above are passed, or not, at the same point. It is several
// times faster than the library's own lexer, which keeps every character of
// a token for its error messages and reads the text a character at a time
// through its input adapter.
class TSaxReader {
public:
  TSaxReader(std::string_view text, nlohmann::json_sax<TJSON>& sax)
      : At(text.data()), End(text.data() + text.size()), Sax(sax) {}

  bool Run() {
    // A byte order mark may lead the text; a broken one is an error.
    if (At != End && Byte(*At) == 0xEF) {
      if (End - At < 3 || Byte(At[1]) != 0xBB || Byte(At[2]) != 0xBF) return Error();
      At += 3;
    }
    std::vector<bool> open;  // per open container: an object (else an array)
    Token token = Next();
    for (;;) {
      switch (token) {
        case Token::BeginObject:
          if (!Sax.start_object(kUnknownSize)) return false;
          token = Next();
          if (token == Token::EndObject) {
            if (!Sax.end_object()) return false;
            break;
          }
          if (token != Token::String) return Error();
          if (!Sax.key(Text)) return false;
          if (Next() != Token::NameSeparator) return Error();
          open.push_back(true);
          token = Next();
          continue;  // the member's value
        case Token::BeginArray:
          if (!Sax.start_array(kUnknownSize)) return false;
          token = Next();
          if (token == Token::EndArray) {
            if (!Sax.end_array()) return false;
            break;
          }
          open.push_back(false);
          continue;  // the first element
        case Token::String:
          if (!Sax.string(Text)) return false;
          break;
        case Token::True:
          if (!Sax.boolean(true)) return false;
          break;
        case Token::False:
          if (!Sax.boolean(false)) return false;
          break;
        case Token::Null:
          if (!Sax.null()) return false;
          break;
        case Token::Unsigned:
          if (!Sax.number_unsigned(Unsigned)) return false;
          break;
        case Token::Integer:
          if (!Sax.number_integer(Integer)) return false;
          break;
        case Token::Float:
          if (!std::isfinite(Float)) return Error();  // a number too large for a double
          if (!Sax.number_float(Float, Text)) return false;
          break;
        default:
          return Error();
      }
      // A value is complete: the containers it ends are closed, up to the
      // next value to read or the end of the text.
      for (;;) {
        if (open.empty()) return Next() == Token::End || Error();
        token = Next();
        if (open.back()) {
          if (token == Token::ValueSeparator) {
            if (Next() != Token::String) return Error();
            if (!Sax.key(Text)) return false;
            if (Next() != Token::NameSeparator) return Error();
            token = Next();
            break;
          }
          if (token != Token::EndObject) return Error();
          if (!Sax.end_object()) return false;
        } else {
          if (token == Token::ValueSeparator) {
            token = Next();
            break;
          }
          if (token != Token::EndArray) return Error();
          if (!Sax.end_array()) return false;
        }
        open.pop_back();
      }
    }
  }

private:
  enum class Token {
    BeginObject, EndObject, BeginArray, EndArray, NameSeparator, ValueSeparator,
    String, True, False, Null, Unsigned, Integer, Float, End, Invalid,
  };
  static constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);

  static unsigned Byte(char c) { return static_cast<unsigned char>(c); }

  bool Error() {
    const auto error = nlohmann::detail::parse_error::create(101, nlohmann::detail::position_t{}, "syntax error", nullptr);
    Sax.parse_error(0, std::string(), error);
    return false;
  }

  Token Next() {
    while (At != End && (*At == ' ' || *At == '\t' || *At == '\n' || *At == '\r')) ++At;
    // A NUL byte ends the text where a token would start, as in the library
    // (which reads C strings too): what follows it is not read.
    if (At == End || *At == '\0') return Token::End;
    switch (*At) {
      case '{': ++At; return Token::BeginObject;
      case '}': ++At; return Token::EndObject;
      case '[': ++At; return Token::BeginArray;
      case ']': ++At; return Token::EndArray;
      case ':': ++At; return Token::NameSeparator;
      case ',': ++At; return Token::ValueSeparator;
      case '"': ++At; return ReadString();
      case 't': return Literal("true", Token::True);
      case 'f': return Literal("false", Token::False);
      case 'n': return Literal("null", Token::Null);
      default: return ReadNumber();
    }
  }

  Token Literal(std::string_view word, Token token) {
    if (static_cast<std::size_t>(End - At) < word.size() || std::string_view(At, word.size()) != word) {
      return Token::Invalid;
    }
    At += word.size();
    return token;
  }

  // After the opening quote. Text receives the string's value.
  Token ReadString() {
    Text.clear();
    for (;;) {
      // A run of plain characters is taken at once.
      const char* run = At;
      while (At != End && Byte(*At) >= 0x20 && Byte(*At) < 0x80 && *At != '"' && *At != '\\') ++At;
      Text.append(run, At);
      if (At == End) return Token::Invalid;
      const unsigned c = Byte(*At);
      if (c == '"') {
        ++At;
        return Token::String;
      }
      if (c == '\\') {
        ++At;
        if (!ReadEscape()) return Token::Invalid;
        continue;
      }
      if (c < 0x20) return Token::Invalid;  // a control character must be escaped
      if (!ReadUtf8()) return Token::Invalid;
    }
  }

  // One multi-byte UTF-8 character, well formed (no overlong form, no
  // surrogate, nothing past U+10FFFF), as the library takes it.
  bool ReadUtf8() {
    const unsigned lead = Byte(*At);
    unsigned low = 0x80, high = 0xBF;  // the second byte's range
    int follow = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
    } else if (lead == 0xE0) {
      follow = 2, low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      follow = 2;
    } else if (lead == 0xED) {
      follow = 2, high = 0x9F;
    } else if (lead == 0xF0) {
      follow = 3, low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      follow = 3;
    } else if (lead == 0xF4) {
      follow = 3, high = 0x8F;
    } else {
      return false;
    }
    if (End - At <= follow) return false;
    for (int i = 1; i <= follow; ++i) {
      const unsigned next = Byte(At[i]);
      if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return false;
    }
    Text.append(At, At + follow + 1);
    At += follow + 1;
    return true;
  }

  // After the backslash.
  bool ReadEscape() {
    if (At == End) return false;
    const char c = *At++;
    switch (c) {
      case '"': Text += '"'; return true;
      case '\\': Text += '\\'; return true;
      case '/': Text += '/'; return true;
      case 'b': Text += '\b'; return true;
      case 'f': Text += '\f'; return true;
      case 'n': Text += '\n'; return true;
      case 'r': Text += '\r'; return true;
      case 't': Text += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    int code = HexFour();
    if (code < 0) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate must be followed by an escaped low one.
      if (End - At < 2 || At[0] != '\\' || At[1] != 'u') return false;
      At += 2;
      const int second = HexFour();
      if (second < 0xDC00 || second > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (second - 0xDC00);
    }
    AppendUtf8(Text, static_cast<char32_t>(code));
    return true;
  }

  // Four hexadecimal digits; -1 when they are not there.
  int HexFour() {
    if (End - At < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = platform::HexDigitValue(*At++);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? as a number: an integer
  // that fits is one (unsigned unless negative), anything else a double.
  // Text receives the number's characters.
  Token ReadNumber() {
    const char* start = At;
    const auto digit = [this] { return At != End && *At >= '0' && *At <= '9'; };
    const bool negative = *At == '-';
    if (negative) ++At;
    if (!digit()) return Token::Invalid;
    if (*At == '0') {
      ++At;
    } else {
      while (digit()) ++At;
    }
    bool whole = true;
    if (At != End && *At == '.') {
      whole = false;
      ++At;
      if (!digit()) return Token::Invalid;
      while (digit()) ++At;
    }
    if (At != End && (*At == 'e' || *At == 'E')) {
      whole = false;
      ++At;
      if (At != End && (*At == '+' || *At == '-')) ++At;
      if (!digit()) return Token::Invalid;
      while (digit()) ++At;
    }
    Text.assign(start, At);
    if (whole) {
      if (negative) {
        const auto [end, error] = std::from_chars(start, At, Integer);
        if (error == std::errc() && end == At) return Token::Integer;
      } else {
        const auto [end, error] = std::from_chars(start, At, Unsigned);
        if (error == std::errc() && end == At) return Token::Unsigned;
      }
    }
    // As the library: strtod in the C locale (a result beyond a double's
    // range is infinite and refused by the caller; one below it rounds to
    // zero or a subnormal and is kept).
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    Float = cLocale ? ::strtod_l(Text.c_str(), nullptr, cLocale) : std::strtod(Text.c_str(), nullptr);
    return Token::Float;
  }

  const char* At;
  const char* const End;
  nlohmann::json_sax<TJSON>& Sax;
  std::string Text;  // the last string's value, or the last number's characters
  std::uint64_t Unsigned = 0;
  std::int64_t Integer = 0;
  double Float = 0;
};

bool SaxParse(std::string_view text, nlohmann::json_sax<TJSON>& sax) { return TSaxReader(text, sax).Run(); }

TJSONTextCheck Read(std::string_view text, const TJSONLimits& limits, const TJSONMemberReader* onMember) {
  TCountingReader reader(limits, onMember);
  try {
    const bool complete = SaxParse(text, reader);
    if (!complete && reader.Outcome == TJSONTextCheck::Ok) return TJSONTextCheck::NotJSON;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return TJSONTextCheck::NotJSON;  // the reader asks for no exceptions; a fault of the parser lands here
  }
  return reader.Outcome;
}

}  // namespace

std::string JSONTextCheckText(TJSONTextCheck check, const TJSONLimits& limits) {
  switch (check) {
    case TJSONTextCheck::Ok: return {};
    case TJSONTextCheck::NotJSON: return "it is not JSON";
    case TJSONTextCheck::TooDeep: return "it nests deeper than " + std::to_string(kMaxJSONDepth) + " levels";
    case TJSONTextCheck::TooManyValues: return "it holds more than " + std::to_string(limits.MaxValues) + " JSON values";
    case TJSONTextCheck::TooManyMembers:
      return "it holds a JSON object of more than " + std::to_string(limits.MaxMembers) + " members";
  }
  return {};
}

TJSONTextCheck CheckJSONText(std::string_view text, const TJSONLimits& limits) {
  return Read(text, limits, nullptr);
}

TJSON ParseJSONText(std::string_view text, const TJSONLimits& limits, TJSONTextCheck* outcome) {
  TJSONTextCheck check = TJSONTextCheck::Ok;
  TJSON value(TJSON::value_t::discarded);
  {
    TBuilder builder(limits);
    try {
      const bool complete = SaxParse(text, builder);
      check = !complete && builder.Outcome == TJSONTextCheck::Ok ? TJSONTextCheck::NotJSON : builder.Outcome;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      check = TJSONTextCheck::NotJSON;  // as in Read
    }
    if (check == TJSONTextCheck::Ok) value = std::move(builder.Root);
  }
  if (outcome) *outcome = check;
  return value;
}

TJSONTextCheck ReadJSONTopMembers(std::string_view text, const TJSONLimits& limits, const TJSONMemberReader& onMember) {
  return Read(text, limits, &onMember);
}

}  // namespace sentrova::core
