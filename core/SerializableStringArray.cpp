/*
 * Converts string arrays to and from a TCommParams block with "Count" and one String per item.
 * Integer arrays go to and from comma-separated decimal text. A TSerializableStringArray's items
 * go to and from separator-joined text through SplitText.
 */
#include "core/SerializableStringArray.h"

#include <algorithm>
#include <exception>

#include "core/CommParams.h"
#include "platform/IntegerText.h"

namespace sentrova::core {

TBytes SerializeStringArray(const TStringArray& Items) {
  TCommParams params;
  params.CreateIntegerParam("Count", static_cast<std::int32_t>(Items.size()));
  for (std::size_t i = 0; i < Items.size(); ++i) {
    params.CreateStringParam("Item" + std::to_string(i), Items[i]);
  }
  return params.Serialize();
}

bool DeserializeStringArray(TStringArray& Items, const TBytes& Data) {
  try {
    TCommParams params;
    if (!params.Deserialize(Data)) return false;
    const std::int32_t announced = params.ReadIntegerParam("Count", true, 0);
    if (announced < 0) return false;
    // Every item is one value of the block; more than that cannot be there.
    const std::int32_t count = std::min(announced, params.Count());
    TStringArray items;
    items.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
      items.push_back(params.ReadStringParam("Item" + std::to_string(i), true, ""));
    }
    // The items are built in a local array and moved in only at the end, so an exception partway
    // leaves the caller's Items untouched.
    Items = std::move(items);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string IntegerArrayToString(const TIntegerArray& Items) {
  std::string text;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(Items[i]);
  }
  return text;
}

bool StringToIntegerArray(TIntegerArray& Items, std::string_view Text) {
  const TStringArray pieces = SplitText(Text, ',');
  // Sizing first keeps the converted prefix on failure, with every later slot 0: "1,x,3" gives
  // {1,0,0} and false.
  Items.assign(pieces.size(), 0);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!platform::TryTextToInt(pieces[i], Items[i])) {
      Items[i] = 0;
      return false;
    }
  }
  return true;
}

std::string TSerializableStringArray::Join(char Separator, bool QuotedStrings) const {
  std::string text;
  for (const std::string& item : Items) {
    if (QuotedStrings) {
      text += '\'';
      for (char c : item) {
        // Each quote is doubled, so it's becomes 'it''s'.
        if (c == '\'') text += '\'';
        text += c;
      }
      text += '\'';
    } else {
      text += item;
    }
    text += Separator;
  }
  // Drops the trailing separator. One empty unquoted item therefore joins to "", the same as an
  // empty array.
  if (!text.empty()) text.pop_back();
  return text;
}

void TSerializableStringArray::Split(std::string_view Data, char Separator) { Items = SplitText(Data, Separator); }

}  // namespace sentrova::core
