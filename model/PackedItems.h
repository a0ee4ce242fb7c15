#pragma once
// The older text forms of settings (event actions, device event lists): a
// packed string list (core/SafeString.h) of KEY:value items, read by key
// without regard to case, the first match winning. Values are often packed
// lists themselves. A plain value; any thread may use its own.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/StringHelpers.h"

namespace sentrova::model {

class TPackedItems {
public:
  explicit TPackedItems(std::string_view Text);

  // The text after "Key:" of the first item that starts with it; "" when none.
  std::string Value(std::string_view Key) const;
  // Whether an item starts with Key and ":".
  bool Has(std::string_view Key) const;
  // The value as a whole number (the platform's integer reading); false,
  // Value unchanged, when it is missing or not one.
  bool Number(std::string_view Key, std::int32_t& Value) const;
  // The number of items the text holds.
  std::int64_t Count() const { return static_cast<std::int64_t>(FItems.size()); }

private:
  core::TStringArray FItems;
};

}  // namespace sentrova::model
