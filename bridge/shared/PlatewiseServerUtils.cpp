#include "bridge/shared/PlatewiseServerUtils.h"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>

#include "core/GeneralHelpers.h"
#include "core/StartupRoutines.h"
#include "core/StringHelpers.h"
#include "platform/AsciiText.h"

namespace sentrova::bridge {

using platform::TrimBlanks;

// Comma lists follow the core's trimmed split exactly.
int CountItems(std::string_view text, char delimiter) { return core::SplitTextCount(text, delimiter); }

int SplitItems(std::string_view text, std::vector<std::string>& items, char delimiter) {
  items = core::SplitText(text, delimiter);
  return static_cast<int>(items.size());
}

bool ItemInList(const std::vector<std::string>& items, std::string_view text) {
  const std::string_view wanted = TrimBlanks(text);
  for (const auto& item : items) {
    if (platform::SameTextAscii(TrimBlanks(item), wanted)) return true;
  }
  return false;
}

bool SplitKeyValue(std::string_view text, char separator, std::string& key, std::string& value) {
  return core::SplitNameValue(text, separator, key, value);
}

namespace {

// The text of a leaf: a string's content, a number as written, true, false or
// null, and empty for an array.
std::string LeafText(const TJSONValue& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) return {};
  return value.dump();
}

// The rules, for a value of the answer whose joined name so far is Prefix:
//   - a member of the top-level object or array keeps its value as it is;
//     inside an element of an array that is an object, and inside an object
//     member's object, every leaf becomes its text (LeafText);
//   - a member whose value is an object adds the leaves of that object (and
//     of its objects, names joined), where an array is one leaf, empty;
//   - a member whose value is an array adds its elements, named by their
//     1-based position: an object element its members (as above, as text), an
//     array element its elements again, anything else itself.
// Prefix is one buffer, grown and cut back as the walk goes down and up, so
// that a deep chain of long names costs its own length once, not per level.
class TFlattener {
public:
  TFlattener(const TFlattenLimits& limits, TJSONMemberList& result) : Limits(limits), Result(result) {}

  bool Object(const TJSONValue& object, bool asText) {
    for (const auto& [name, value] : object.items()) {
      const std::size_t mark = Prefix.size();
      Prefix += name;
      bool ok = true;
      if (value.is_object()) {
        ok = Leaves(value);
      } else if (value.is_array()) {
        ok = Array(value, asText);
      } else {
        ok = Add(asText ? TJSONValue(LeafText(value)) : value);
      }
      Prefix.resize(mark);
      if (!ok) return false;
    }
    return true;
  }

  bool Array(const TJSONValue& array, bool asText) {
    int position = 0;
    for (const auto& element : array) {
      const std::size_t mark = Prefix.size();
      Prefix += std::to_string(++position);
      bool ok = true;
      if (element.is_object()) {
        ok = Object(element, true);
      } else if (element.is_array()) {
        ok = Array(element, asText);
      } else {
        ok = Add(asText ? TJSONValue(LeafText(element)) : element);
      }
      Prefix.resize(mark);
      if (!ok) return false;
    }
    return true;
  }

  std::string Refusal;

private:
  bool Leaves(const TJSONValue& object) {
    for (const auto& [name, value] : object.items()) {
      const std::size_t mark = Prefix.size();
      Prefix += name;
      const bool ok = value.is_object() ? Leaves(value) : Add(TJSONValue(LeafText(value)));
      Prefix.resize(mark);
      if (!ok) return false;
    }
    return true;
  }

  bool Add(TJSONValue value) {
    if (Prefix.size() > Limits.MaxKeyBytes) {
      Refusal = "a flattened name is longer than " + std::to_string(Limits.MaxKeyBytes) + " bytes";
      return false;
    }
    // A number or literal is counted at the longest a number's text can be.
    constexpr std::size_t scalarBytes = 24;
    Bytes += Prefix.size() + (value.is_string() ? value.get_ref<const std::string&>().size() : scalarBytes);
    if (Bytes > Limits.MaxBytes) {
      Refusal = "it is larger than " + std::to_string(Limits.MaxBytes) + " bytes once flattened";
      return false;
    }
    Result.emplace_back(Prefix, std::move(value));
    return true;
  }

  const TFlattenLimits& Limits;
  TJSONMemberList& Result;
  std::string Prefix;
  std::size_t Bytes = 0;
};

TJSONValue KeyValueArray(const TJSONMemberList& members, std::string_view filter) {
  std::vector<std::string> names;
  SplitItems(filter, names, ',');
  TJSONValue result = TJSONValue::array();
  for (const auto& [name, value] : members) {
    if (!names.empty() && !ItemInList(names, name)) continue;
    TJSONValue pair = TJSONValue::object();
    pair["Key"] = name;
    pair["Value"] = value;
    result.push_back(std::move(pair));
  }
  return result;
}

}  // namespace

std::optional<TJSONMemberList> FlattenJSON(const TJSONValue& value, const TFlattenLimits& limits,
                                           std::string* refusal) {
  TJSONMemberList result;
  TFlattener flattener(limits, result);
  bool ok = true;
  if (value.is_object()) {
    ok = flattener.Object(value, false);
  } else if (value.is_array()) {
    ok = flattener.Array(value, false);
  }
  if (ok) return result;
  if (refusal) *refusal = flattener.Refusal;
  return std::nullopt;
}

TJSONValue JSONToKeyValueArray(const TJSONMemberList* members, std::string_view filter) {
  if (!members) return TJSONValue::array();
  return KeyValueArray(*members, filter);
}

TJSONValue JSONToKeyValueArray(const TJSONValue* object, std::string_view filter) {
  if (!object || !object->is_object()) return TJSONValue::array();
  TJSONMemberList members;
  for (const auto& [name, value] : object->items()) members.emplace_back(name, value);
  return KeyValueArray(members, filter);
}

std::string CompactJSONText(const TJSONValue& value) {
  return value.dump(-1, ' ', false, TJSONValue::error_handler_t::replace);
}

std::string QuotedJSONText(std::string_view text) {
  // Printable ASCII without quote or backslash stands as it is, as the writer
  // writes it; anything else goes through the writer.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (!plain) return CompactJSONText(TJSONValue(std::string(text)));
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string KeyValueArrayText(const TJSONMemberList& members, std::string_view filter) {
  std::vector<std::string> names;
  SplitItems(filter, names, ',');
  std::string text = "[";
  for (const auto& [name, value] : members) {
    if (!names.empty() && !ItemInList(names, name)) continue;
    if (text.size() > 1) text += ',';
    text += R"({"Key":)";
    text += QuotedJSONText(name);
    text += R"(,"Value":)";
    text += value.is_string() ? QuotedJSONText(value.get_ref<const std::string&>()) : CompactJSONText(value);
    text += '}';
  }
  text += ']';
  return text;
}

std::string CoordinateToText(float value) {
  // to_chars never looks at the C locale, so the separator is always '.'.
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                          std::chars_format::fixed, 6);
  return error == std::errc() ? std::string(buffer, end) : std::string("0.000000");
}

double RoundCoordinate(float value) {
  const double number = value;
  if (number == 0 || !std::isfinite(number)) return number;
  // Nine significant digits or six decimals, whichever keeps fewer digits: below
  // 1000 that is the six decimals, from 1000 on the nine significant digits.
  char buffer[64];
  const bool large = std::floor(std::log10(std::fabs(number))) >= 3;
  const auto written = large ? std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific, 8)
                             : std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, 6);
  double result = number;
  std::from_chars(buffer, written.ptr, result);
  return result;
}

namespace {
std::mutex formatSettingsLock;
std::optional<core::TFormatSettings> formatSettings;
}  // namespace

core::TFormatSettings PlatewiseFormatSettings() {
  std::lock_guard guard(formatSettingsLock);
  return formatSettings.value_or(core::TFormatSettings{});
}

void InitFormatSettings() {
  std::lock_guard guard(formatSettingsLock);
  formatSettings = core::TFormatSettings::SystemDefault();
}

void ReleaseFormatSettings() {
  std::lock_guard guard(formatSettingsLock);
  formatSettings.reset();
}

void RegisterPlatewiseServerUtilsRoutines() {
  core::RegisterInitializationProc(&InitFormatSettings, "shared format settings");
}

namespace {
// An IPv6 peer on a link-local address comes with its zone ("fe80::1%eth0"),
// which inet_pton does not read: the address is what names the sender.
std::string WithoutZone(std::string_view address) {
  const auto zone = address.find('%');
  return std::string(zone == std::string_view::npos || address.find(':') == std::string_view::npos
                         ? address
                         : address.substr(0, zone));
}
}  // namespace

platform::HttpPeerKey ClientAddressKey(std::string_view address) {
  const std::string text = WithoutZone(address);
  unsigned char bytes[16] = {};
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return platform::MakeHttpPeerKey(std::span(bytes, 4));
  if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) return platform::MakeHttpPeerKey(std::span(bytes, 16));
  return {};
}

std::string ClientSenderName(std::string_view address) {
  const std::string unzoned = WithoutZone(address);
  unsigned char bytes[16] = {};
  const bool v4 = ::inet_pton(AF_INET, unzoned.c_str(), bytes) == 1;
  if (!v4 && ::inet_pton(AF_INET6, unzoned.c_str(), bytes) != 1) return std::string(address);
  return platform::HttpPeerKeyText(platform::MakeHttpPeerKey(std::span(bytes, v4 ? 4 : 16)));
}

}  // namespace sentrova::bridge
