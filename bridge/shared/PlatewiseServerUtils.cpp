#include "bridge/shared/PlatewiseServerUtils.h"

#include <nlohmann/json.hpp>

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

void FlattenObject(const TJSONValue& object, TJSONMemberList& result);

void AddLeaves(const std::string& prefix, const TJSONValue& object, TJSONMemberList& result) {
  for (const auto& [name, value] : object.items()) {
    if (value.is_object()) {
      AddLeaves(prefix + name, value, result);
    } else {
      result.emplace_back(prefix + name, LeafText(value));
    }
  }
}

void FlattenArray(const std::string& prefix, const TJSONValue& array, TJSONMemberList& result) {
  int position = 0;
  for (const auto& element : array) {
    const std::string key = prefix + std::to_string(++position);
    if (element.is_object()) {
      TJSONMemberList inner;
      FlattenObject(element, inner);
      for (const auto& [name, value] : inner) result.emplace_back(key + name, LeafText(value));
    } else if (element.is_array()) {
      FlattenArray(key, element, result);
    } else {
      result.emplace_back(key, element);
    }
  }
}

void FlattenObject(const TJSONValue& object, TJSONMemberList& result) {
  for (const auto& [name, value] : object.items()) {
    if (value.is_object()) {
      AddLeaves(name, value, result);
    } else if (value.is_array()) {
      FlattenArray(name, value, result);
    } else {
      result.emplace_back(name, value);
    }
  }
}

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

TJSONMemberList FlattenJSON(const TJSONValue& value) {
  TJSONMemberList result;
  if (value.is_object()) {
    FlattenObject(value, result);
  } else if (value.is_array()) {
    FlattenArray("", value, result);
  }
  return result;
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

}  // namespace sentrova::bridge
