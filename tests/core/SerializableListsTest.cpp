#include "core/SerializableLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CommParams.h"
#include "core/SerializableStringArray.h"
#include "tests/support/RawBlock.h"

namespace sentrova::core::sltest {

struct TPoint2 {
  std::int32_t X = 0;
  std::int32_t Y = 0;
};
BOOST_DESCRIBE_STRUCT(TPoint2, (), (X, Y))

class TNamedItem : public TSerializableObject {
public:
  std::string Text;
  bool SaveParams(TCommParams& Params) override {
    Params.CreateStringParam("Text", Text);
    return true;
  }
  bool LoadParams(TCommParams& Params) override {
    Text = Params.ReadStringParam("Text", false, "");
    return true;
  }
};

// Creates items only for the class name TNamedItem.
class TNamedItemList : public TSerializableSimpleObjectOwnerList<TNamedItem> {
public:
  TNamedItem* CreateItem(const std::string& ClassName) override {
    return ClassName == "TNamedItem" ? new TNamedItem : nullptr;
  }
};

}  // namespace sentrova::core::sltest

namespace sentrova::core {
namespace {

using sltest::TNamedItem;
using sltest::TNamedItemList;
using sltest::TPoint2;

// Golden blocks come from the independent writer in tests/support/RawBlock.h.
using namespace sentrova::testing::raw_block;

TBytes PointBlock(std::int32_t x, std::int32_t y) {
  return RawBlock({{"X", kRawInteger, LE32(static_cast<std::uint32_t>(x))},
                   {"Y", kRawInteger, LE32(static_cast<std::uint32_t>(y))}});
}

TEST(SerializableDataList, RecordItemsMakeTheListBlob) {
  TSerializableSimpleDataList<TPoint2> list;
  EXPECT_EQ(list.Serialize(), RawBlock({{"CO", kRawInteger, LE32(0)}}));

  list.Add({1, 2});
  list.Add({-3, 4});
  const TBytes expected = RawBlock(
      {{"CO", kRawInteger, LE32(2)}, {"REC0", kRawBytes, PointBlock(1, 2)}, {"REC1", kRawBytes, PointBlock(-3, 4)}});
  EXPECT_EQ(list.Serialize(), expected);

  TSerializableSimpleDataList<TPoint2> back;
  ASSERT_TRUE(back.Deserialize(expected));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetItem(1).X, -3);
  EXPECT_EQ(back.GetItem(1).Y, 4);
}

TEST(SerializableDataList, MissingOrHostileCountsNeverAllocateAndKeepTheItemsBeforeAFailure) {
  struct Case {
    const char* What;
    TBytes Blob;
    bool Result;
    int Count;
  };
  for (const Case& c : std::vector<Case>{
           {"CO 3, two entries",
            RawBlock({{"CO", kRawInteger, LE32(3)},
                      {"REC0", kRawBytes, PointBlock(1, 1)},
                      {"REC1", kRawBytes, PointBlock(2, 2)}}),
            false, 2},
           {"no CO", RawBlock({{"REC0", kRawBytes, PointBlock(1, 1)}}), true, 0},
           {"three random bytes", TBytes{0x42, 0x13, 0x37}, true, 0},
           {"CO of 2e9", RawBlock({{"CO", kRawInteger, LE32(2000000000)}, {"REC0", kRawBytes, PointBlock(1, 1)}}),
            false, 1},
           {"negative CO", RawBlock({{"CO", kRawInteger, LE32(0xFFFFFFFF)}}), true, 0},
           {"CO as a Cardinal", RawBlock({{"CO", kRawCardinal, LE32(1)}, {"REC0", kRawBytes, PointBlock(1, 1)}}), true,
            0},
           {"entry not Bytes", RawBlock({{"CO", kRawInteger, LE32(1)}, {"REC0", kRawString, Text("x")}}), false, 0},
           {"entry missing a strict field",
            RawBlock({{"CO", kRawInteger, LE32(1)}, {"REC0", kRawBytes, RawBlock({{"X", kRawInteger, LE32(1)}})}}),
            false, 0},
       }) {
    TSerializableSimpleDataList<TPoint2> list;
    list.Add({9, 9});  // a load starts by clearing
    EXPECT_EQ(list.Deserialize(c.Blob), c.Result) << c.What;
    EXPECT_EQ(list.Count(), c.Count) << c.What;
  }
}

TEST(SerializableDataList, StringAndDateTimeListsUseTheirOwnItemBlocks) {
  TSerializableStringList strings;
  strings.Add("b");
  EXPECT_EQ(strings.Serialize(),
            RawBlock({{"CO", kRawInteger, LE32(1)}, {"REC0", kRawBytes, RawBlock({{"Data", kRawString, Text("b")}})}}));
  // An AnsiString "Data" is the wrong type.
  EXPECT_FALSE(strings.Deserialize(
      RawBlock({{"CO", kRawInteger, LE32(1)}, {"REC0", kRawBytes, RawBlock({{"Data", kRawAnsiString, Text("b")}})}})));

  TSerializableStringList sorted{TSimpleDataListOptions{loSorted}};
  for (const char* s : {"beta", "Alpha", "gamma", "ALPHA2"}) sorted.Add(s);
  EXPECT_EQ(sorted.GetItem(0), "Alpha");
  EXPECT_EQ(sorted.GetItem(1), "ALPHA2");

  TSerializableDateTimeList dates;
  dates.Add(45000.25);
  EXPECT_EQ(dates.Serialize(),
            RawBlock({{"CO", kRawInteger, LE32(1)},
                      {"REC0", kRawBytes, RawBlock({{"Data", kRawDateTime, DoubleBytes(45000.25)}})}}));

  TSerializableDateTimeList sortedDates{TSimpleDataListOptions{loSorted}};
  sortedDates.Add(2.0);
  sortedDates.Add(1.0);
  sortedDates.Add(1.0 + 0.4 / 86400000.0);  // within the millisecond: equal to 1.0
  EXPECT_EQ(sortedDates.GetItem(0), 1.0 + 0.4 / 86400000.0);
  EXPECT_EQ(sortedDates.GetItem(2), 2.0);
}

TEST(SerializableObjectList, ItemsTravelWithTheirClassNamesAndAnUnknownClassStopsTheLoad) {
  TNamedItemList list;
  for (const char* text : {"one", "two"}) {
    auto* item = new TNamedItem;
    item->Text = text;
    list.Add(item);
  }
  const TBytes blob = list.Serialize();
  TCommParams params;
  ASSERT_TRUE(params.Deserialize(blob));
  TCommParams entry;
  ASSERT_TRUE(entry.Deserialize(params.ReadBytesParam("REC1", false, {})));
  EXPECT_EQ(entry.ReadStringParam("ClassName", false, ""), "TNamedItem");

  TNamedItemList back;
  ASSERT_TRUE(back.Deserialize(blob));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetItem(1)->Text, "two");

  const TBytes foreign = RawBlock(
      {{"CO", kRawInteger, LE32(3)},
       {"REC0", kRawBytes,
        RawBlock({{"ClassName", kRawString, Text("TNamedItem")},
                  {"Data", kRawBytes, RawBlock({{"Text", kRawString, Text("a")}})}})},
       {"REC1", kRawBytes, RawBlock({{"ClassName", kRawString, Text("TOther")}, {"Data", kRawBytes, RawBlock({})}})},
       {"REC2", kRawBytes,
        RawBlock({{"ClassName", kRawString, Text("TNamedItem")},
                  {"Data", kRawBytes, RawBlock({{"Text", kRawString, Text("c")}})}})}});
  EXPECT_FALSE(back.Deserialize(foreign));
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.GetItem(0)->Text, "a");

  // An item whose own load fails is freed (the sanitizer build sees a leak
  // otherwise) and stops the load.
  const TBytes badItem =
      RawBlock({{"CO", kRawInteger, LE32(1)},
                {"REC0", kRawBytes,
                 RawBlock({{"ClassName", kRawString, Text("TNamedItem")}, {"Data", kRawBytes, RawBlock({})}})}});
  EXPECT_FALSE(back.Deserialize(badItem));
  EXPECT_EQ(back.Count(), 0);
  EXPECT_FALSE(back.Deserialize(RawBlock({{"CO", kRawInteger, LE32(1)}, {"REC0", kRawBytes, Text("no block")}})));
}

TEST(SerializableStringArray, BlobTextAndHostileCounts) {
  TSerializableStringArray array;
  array.Items = {"x", "y"};
  EXPECT_EQ(
      array.Serialize(),
      RawBlock({{"Count", kRawInteger, LE32(2)}, {"Item0", kRawString, Text("x")}, {"Item1", kRawString, Text("y")}}));
  EXPECT_EQ(array.Join(';', true), "'x';'y'");
  EXPECT_EQ(array.Join(',', false), "x,y");
  array.Items = {"it's"};
  EXPECT_EQ(array.Join(';', true), "'it''s'");
  array.Clear();
  EXPECT_EQ(array.Join(';', true), "");

  array.Split("  a ; b ;  ", ';');
  EXPECT_EQ(array.Items, (TStringArray{"a", "b"}));
  array.Split(",a", ',');
  EXPECT_EQ(array.Items, (TStringArray{"", "a"}));
  array.Split("a,,b", ',');
  EXPECT_EQ(array.Items, (TStringArray{"a", "", "b"}));

  struct Case {
    const char* What;
    TBytes Blob;
    bool Result;
    TStringArray Items;
  };
  const TStringArray before{"kept"};
  for (const Case& c : std::vector<Case>{
           {"missing item",
            RawBlock(
                {{"Count", kRawInteger, LE32(3)}, {"Item0", kRawString, Text("a")}, {"Item2", kRawString, Text("c")}}),
            true,
            {"a", "", "c"}},
           {"no Count", RawBlock({{"Item0", kRawString, Text("a")}}), true, {}},
           {"not a block", TBytes{1, 2, 3}, false, before},
           {"Count of 2e9 with one item",
            RawBlock({{"Count", kRawInteger, LE32(2000000000)}, {"Item0", kRawString, Text("a")}}),
            true,
            {"a", ""}},
           {"negative Count", RawBlock({{"Count", kRawInteger, LE32(0xFFFFFFFF)}}), false, before},
       }) {
    TSerializableStringArray a;
    a.Items = before;
    EXPECT_EQ(a.Deserialize(c.Blob), c.Result) << c.What;
    EXPECT_EQ(a.Items, c.Items) << c.What;
  }
}

TEST(IntegerArrayText, ConvertsUntilTheFirstBadItem) {
  EXPECT_EQ(IntegerArrayToString({1, 2, -3}), "1,2,-3");
  EXPECT_EQ(IntegerArrayToString({}), "");

  TIntegerArray items{7};
  EXPECT_FALSE(StringToIntegerArray(items, "1, 2,x"));
  EXPECT_EQ(items, (TIntegerArray{1, 2, 0}));
  EXPECT_TRUE(StringToIntegerArray(items, "1,2,"));
  EXPECT_EQ(items, (TIntegerArray{1, 2}));
  EXPECT_TRUE(StringToIntegerArray(items, ""));
  EXPECT_TRUE(items.empty());
  EXPECT_TRUE(StringToIntegerArray(items, "$10,-2147483648"));
  EXPECT_EQ(items, (TIntegerArray{16, -2147483648}));
}

}  // namespace
}  // namespace sentrova::core
