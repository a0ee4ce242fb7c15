#pragma once
// Parsing of JSON text that comes from outside the process (request bodies,
// answers of outside services, the companion's bodies). Any thread.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string_view>

namespace sentrova::core {

// The deepest nesting of arrays and objects accepted in JSON from outside.
// Deeper text is refused before it is parsed: parsing, copying and writing
// such a value recurse once per level and would overflow a thread's stack.
inline constexpr int kMaxJSONDepth = 100;

// Parses JSON text from outside: a discarded value (is_discarded()) for text
// that is not JSON or nests deeper than kMaxJSONDepth. Never throws.
nlohmann::ordered_json ParseJSONText(std::string_view text);

enum class TJSONTextCheck { Ok, NotJSON, TooDeep, TooManyValues };

// Reads text from outside without building it: whether it is one JSON value
// nesting at most kMaxJSONDepth deep and holding at most maxValues values
// (every number, text, literal, array and object counts one). Memory stays
// constant whatever the text, so a caller can refuse what would be too large
// to build before building it. Never throws.
TJSONTextCheck CheckJSONText(std::string_view text, std::size_t maxValues);

}  // namespace sentrova::core
