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

}  // namespace sentrova::core
