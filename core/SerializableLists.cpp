/*
 * Item serialisers and sort orders for the string and date-time lists. Each item becomes its own
 * TCommParams block holding one value named "Data". Reading an item back turns any exception from
 * the block into false, so a bad entry ends the list's load instead of raising.
 */
#include "core/SerializableLists.h"

#include "core/LocaleText.h"

namespace sentrova::core {

TBytes TSerializableStringList::SerializeItem(const std::string& Item) {
  TCommParams params;
  params.CreateStringParam("Data", Item);
  return params.Serialize();
}

bool TSerializableStringList::DeserializeItem(std::string& Item, const TBytes& Data) {
  try {
    TCommParams params;
    params.Deserialize(Data);
    Item = params.ReadStringParam("Data", false, "");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int TSerializableStringList::CompareItems(const std::string& a, const std::string& b) const {
  return CompareTextLocale(a, b);
}

TBytes TSerializableDateTimeList::SerializeItem(const TDateTime& Item) {
  TCommParams params;
  params.CreateDateTimeParam("Data", Item);
  return params.Serialize();
}

bool TSerializableDateTimeList::DeserializeItem(TDateTime& Item, const TBytes& Data) {
  try {
    TCommParams params;
    params.Deserialize(Data);
    Item = params.ReadDateTimeParam("Data", false, 0);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int TSerializableDateTimeList::CompareItems(const TDateTime& a, const TDateTime& b) const {
  constexpr double kOneMillisecond = 1.0 / 86400000.0;
  // TDateTime counts days, so one millisecond is 1/86400000 of a unit. Values 0.4 ms apart compare
  // 0, and only a gap of at least 1 ms gives an order.
  if (std::fabs(a - b) < kOneMillisecond) return 0;
  return a < b ? -1 : 1;
}

}  // namespace sentrova::core
