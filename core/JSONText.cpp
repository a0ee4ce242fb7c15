#include "core/JSONText.h"

#include <nlohmann/json.hpp>

namespace sentrova::core {

nlohmann::ordered_json ParseJSONText(std::string_view text) {
  using TJSON = nlohmann::ordered_json;
  // A cheap scan for the nesting depth first: the parser itself recurses.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;  // the escaped character cannot end the string
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJSONDepth) return TJSON(TJSON::value_t::discarded);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return TJSON::parse(text, nullptr, false);
}

namespace {

// Counts values and depth; stops the parser (by answering false) as soon as
// a bound is passed.
class TCountingReader final : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
  explicit TCountingReader(std::size_t maxValues) : MaxValues(maxValues) {}

  TJSONTextCheck Outcome = TJSONTextCheck::Ok;

  bool null() override { return Count(); }
  bool boolean(bool) override { return Count(); }
  bool number_integer(number_integer_t) override { return Count(); }
  bool number_unsigned(number_unsigned_t) override { return Count(); }
  bool number_float(number_float_t, const string_t&) override { return Count(); }
  bool string(string_t&) override { return Count(); }
  bool binary(binary_t&) override { return Count(); }
  bool start_object(std::size_t) override { return Open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    Outcome = TJSONTextCheck::NotJSON;
    return false;
  }

private:
  bool Count() {
    if (++Values <= MaxValues) return true;
    Outcome = TJSONTextCheck::TooManyValues;
    return false;
  }
  bool Open() {
    if (++Depth > kMaxJSONDepth) {
      Outcome = TJSONTextCheck::TooDeep;
      return false;
    }
    return Count();
  }
  bool Close() {
    --Depth;
    return true;
  }

  const std::size_t MaxValues;
  std::size_t Values = 0;
  int Depth = 0;
};

}  // namespace

TJSONTextCheck CheckJSONText(std::string_view text, std::size_t maxValues) {
  TCountingReader reader(maxValues);
  try {
    const bool complete = nlohmann::ordered_json::sax_parse(text, &reader);
    if (!complete && reader.Outcome == TJSONTextCheck::Ok) return TJSONTextCheck::NotJSON;
  } catch (const std::exception&) {
    return TJSONTextCheck::NotJSON;  // the reader asks for no exceptions; a fault of the parser lands here
  }
  return reader.Outcome;
}

}  // namespace sentrova::core
