#include "bridge/shared/PlatewiseServerUtils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/TickCount.h"

namespace sentrova::bridge {
namespace {

TEST(CommaLists, CountAndSplitKeepEmptyStretchesButNoTrailingOne) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {" a , b , ", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"", {}},
      {"   ", {}},
      {"single", {"single"}},
      {",a", {"", "a"}},
      {",", {""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> items = {"stale"};
    EXPECT_EQ(CountItems(c.text, ','), static_cast<int>(c.items.size())) << '"' << c.text << '"';
    EXPECT_EQ(SplitItems(c.text, items, ','), static_cast<int>(c.items.size())) << '"' << c.text << '"';
    EXPECT_EQ(items, c.items) << '"' << c.text << '"';
  }
}

TEST(CommaLists, ItemInListTrimsAndIgnoresCase) {
  const std::vector<std::string> items = {" Placa ", "situacao"};
  EXPECT_TRUE(ItemInList(items, "placa"));
  EXPECT_TRUE(ItemInList(items, " SITUACAO"));
  EXPECT_FALSE(ItemInList(items, "plac"));
  EXPECT_FALSE(ItemInList({}, ""));
}

TEST(SplitKeyValue, SplitsAtTheFirstSeparator) {
  std::string key, value;
  EXPECT_FALSE(SplitKeyValue("no separator", ':', key, value));
  ASSERT_TRUE(SplitKeyValue("Host : example", ':', key, value));
  EXPECT_EQ(key, "Host");
  EXPECT_EQ(value, "example");
  ASSERT_TRUE(SplitKeyValue("Location: http://host:80/a", ':', key, value));
  EXPECT_EQ(key, "Location");
  EXPECT_EQ(value, "http://host:80/a");
}

TJSONValue Parse(const char* text) { return TJSONValue::parse(text); }

std::string Dump(const TJSONMemberList& members) {
  std::string text;
  for (const auto& [name, value] : members) text += name + "=" + value.dump() + ";";
  return text;
}

TEST(FlattenJSON, JoinsNamesAndNumbersPositions) {
  struct Case {
    const char* input;
    const char* flattened;
  };
  const std::vector<Case> cases = {
      // Leaves inside objects become text; top-level scalars keep their type.
      {R"({"a":{"b":{"c":1}},"d":["x",{"e":2}]})", R"(abc="1";d1="x";d2e="2";)"},
      {R"([5,6])", "1=5;2=6;"},
      {R"({"n":1.5,"t":true,"z":null,"s":"v"})", R"(n=1.5;t=true;z=null;s="v";)"},
      {R"({"o":{"t":true,"z":null,"list":[1,2]}})", R"(ot="true";oz="null";olist="";)"},
      {R"({"m":[[1,2],[{"k":"v"}]]})", R"(m11=1;m12=2;m21k="v";)"},
      {R"({"e":{},"a":[]})", ""},
      {R"("just text")", ""},
      {R"(42)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Dump(FlattenJSON(Parse(c.input))), c.flattened) << c.input;
}

TEST(FlattenJSON, KeepsDuplicateNames) {
  // "a1" comes once from the array and once from the nested object.
  const auto flat = FlattenJSON(Parse(R"({"a":[7],"a1":"x"})"));
  EXPECT_EQ(Dump(flat), R"(a1=7;a1="x";)");
  const auto pairs = JSONToKeyValueArray(&flat, "");
  EXPECT_EQ(pairs.dump(), R"([{"Key":"a1","Value":7},{"Key":"a1","Value":"x"}])");
}

TEST(JSONToKeyValueArray, FiltersByNameIgnoringCase) {
  const auto object = Parse(R"({"Placa":"ABC1234","cor":"azul","SITUACAO":{"x":1}})");
  EXPECT_EQ(JSONToKeyValueArray(&object, "placa, situacao").dump(),
            R"([{"Key":"Placa","Value":"ABC1234"},{"Key":"SITUACAO","Value":{"x":1}}])");
  EXPECT_EQ(JSONToKeyValueArray(&object, "").size(), 3u);
  EXPECT_EQ(JSONToKeyValueArray(static_cast<const TJSONValue*>(nullptr), "placa").dump(), "[]");
  const auto notAnObject = Parse("[1]");
  EXPECT_EQ(JSONToKeyValueArray(&notAnObject, "").dump(), "[]");
}

TEST(Coordinates, SixDecimalsOfTheFloat) {
  struct Case {
    float value;
    const char* text;
    double rounded;
  };
  const std::vector<Case> cases = {
      {-23.5505f, "-23.550501", -23.550501},
      {-46.6333f, "-46.633301", -46.633301},
      {0.0f, "0.000000", 0.0},
      {1.0f / 3.0f, "0.333333", 0.333333},
      {12345.678f, "12345.677734", 12345.6777},  // nine significant digits win from 1000 on
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CoordinateToText(c.value), c.text);
    EXPECT_DOUBLE_EQ(RoundCoordinate(c.value), c.rounded) << c.text;
  }
}

TEST(FormatSettings, EmptyUntilTheStartupRoutineRuns) {
  ReleaseFormatSettings();
  EXPECT_EQ(PlatewiseFormatSettings().TimeSeparator, "");
  InitFormatSettings();
  EXPECT_EQ(PlatewiseFormatSettings().TimeSeparator, ":");
  EXPECT_EQ(PlatewiseFormatSettings().DateSeparator, "/");
  ReleaseFormatSettings();
}

}  // namespace
}  // namespace sentrova::bridge

namespace sentrova::bridge {
namespace {


}  // namespace
}  // namespace sentrova::bridge
