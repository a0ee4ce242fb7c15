#pragma once
// TSerializableStringArray, a record around a string array with a blob form and
// a text form, and the routines on plain arrays that the record serialiser
// (core/RecordSerialization.h) uses for string-array and integer-array fields.
//
// Blob of a string array: a TCommParams block with Integer "Count" and String
// "Item0", "Item1", ... holding the items in order.
//
// Integer-array text: the decimal values joined by "," without blanks
// ("1,2,-3"); the empty array is the empty text.
//
// Plain values; any thread may use its own copies. Nothing here throws to its
// caller: readers of outside data answer false.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "core/StringHelpers.h"

namespace sentrova::core {

using TIntegerArray = std::vector<std::int32_t>;

// The blob of Items.
TBytes SerializeStringArray(const TStringArray& Items);

// Reads a blob into Items. False, Items unchanged, when the bytes are not a
// block or "Count" is negative. Otherwise Items gets "Count" entries (0 when
// "Count" is missing), item i being the String "Item<i>" or empty when that is
// missing, and the answer is true. A "Count" larger than the number of values
// in the block is cut to that number: a block cannot announce more items than
// it carries and so make the reader allocate for them.
bool DeserializeStringArray(TStringArray& Items, const TBytes& Data);

// "1,2,-3" for {1, 2, -3}; "" for no values.
std::string IntegerArrayToString(const TIntegerArray& Items);

// Splits Text with SplitText at ",", gives Items one entry per piece (0 where
// a piece was not converted) and converts the pieces in order with the
// platform's integer reading. False at the first piece that is not an integer
// (the ones before it are converted); true when all convert. "" gives an empty
// array and true.
bool StringToIntegerArray(TIntegerArray& Items, std::string_view Text);

struct TSerializableStringArray {
  TStringArray Items;

  int Count() const { return static_cast<int>(Items.size()); }
  void Clear() { Items.clear(); }

  // Each item followed by Separator, the last separator left out; with
  // QuotedStrings each item is wrapped in single quotes, quotes inside doubled.
  std::string Join(char Separator, bool QuotedStrings) const;
  // Replaces the items with SplitText(Data, Separator).
  void Split(std::string_view Data, char Separator);

  TBytes Serialize() const { return SerializeStringArray(Items); }
  bool Deserialize(const TBytes& Data) { return DeserializeStringArray(Items, Data); }

  friend bool operator==(const TSerializableStringArray&, const TSerializableStringArray&) = default;
};

}  // namespace sentrova::core
