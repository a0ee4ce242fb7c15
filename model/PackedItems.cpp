/*
 * Splits a packed string list into items once, when the object is built, and then answers key
 * lookups over that stored array. Value uses the core finder, Has scans the items itself, and
 * Number turns Value's text into an integer.
 */
#include "model/PackedItems.h"

#include "core/LocaleText.h"
#include "core/SafeString.h"
#include "platform/IntegerText.h"

namespace sentrova::model {

TPackedItems::TPackedItems(std::string_view Text) {
  // The count is what the text really holds, never more than its length.
  FItems.resize(static_cast<std::size_t>(core::CountPackedStrings(Text)));
  core::SplitPackedStrings(Text, FItems);
}

std::string TPackedItems::Value(std::string_view Key) const { return core::FindPackedValue(FItems, Key); }

bool TPackedItems::Has(std::string_view Key) const {
  for (const std::string& item : FItems) {
    // The size test keeps item[Key.size()] in range and requires something after the key, so Key
    // "AC" matches "ac:5" and "AC:" but not "AC" or "ACT:5".
    if (item.size() > Key.size() && item[Key.size()] == ':' &&
        core::SameTextLocale(std::string_view(item).substr(0, Key.size()), Key)) {
      return true;
    }
  }
  return false;
}

bool TPackedItems::Number(std::string_view Key, std::int32_t& Value) const {
  std::int32_t value = 0;
  // Reading into a local first means a failed parse never writes to the caller's Value.
  if (!platform::TryTextToInt(this->Value(Key), value)) return false;
  Value = value;
  return true;
}

}  // namespace sentrova::model
