/*
 * Checks the bridge's small text and JSON helpers against tables of inputs and expected outputs:
 * comma lists, key/value splitting, JSON flattening and its size limits, key/value arrays and
 * their directly written text, coordinate text, the shared format settings and the client address
 * key. Each table test runs every case through its helper and tags a failure with the input text,
 * so a failing row names itself. The format settings test depends on call order (release, init,
 * release) and leaves the shared settings empty for the tests after it.
 */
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
    // Seeded with "stale" to show that SplitItems replaces the vector instead of appending: for
    // "a,,b" the result must be exactly {"a", "", "b"}.
    std::vector<std::string> items = {"stale"};
    // Counting and splitting must agree on every row, e.g. " a , b , " gives 2 (the trailing empty
    // stretch is dropped) while "," gives 1 (the stretch before the comma is kept).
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
  // An empty list matches nothing, not even an empty name.
  EXPECT_FALSE(ItemInList({}, ""));
}

TEST(SplitKeyValue, SplitsAtTheFirstSeparator) {
  std::string key, value;
  EXPECT_FALSE(SplitKeyValue("no separator", ':', key, value));
  ASSERT_TRUE(SplitKeyValue("Host : example", ':', key, value));
  EXPECT_EQ(key, "Host");
  EXPECT_EQ(value, "example");
  // The split happens at the first colon only, so the later colons of the URL stay in the value.
  ASSERT_TRUE(SplitKeyValue("Location: http://host:80/a", ':', key, value));
  EXPECT_EQ(key, "Location");
  EXPECT_EQ(value, "http://host:80/a");
}

TJSONValue Parse(const char* text) { return TJSONValue::parse(text); }

// A refusal prints as "<refused>" so it cannot be confused with a flattening that succeeds with no
// leaves, which prints as "".
std::string Dump(const std::optional<TJSONMemberList>& members) {
  if (!members) return "<refused>";
  std::string text;
  for (const auto& [name, value] : *members) text += name + "=" + value.dump() + ";";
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
      {R"({"a":[{"b":[1,{"c":2}],"d":{"e":[3]}}]})", R"(a1b1="1";a1b2c="2";a1de="";)"},
      {R"({"e":{},"a":[]})", ""},
      {R"("just text")", ""},
      {R"(42)", ""},
  };
  // Example: {"a":{"b":{"c":1}}} joins the names into "abc", and array items are numbered from 1,
  // so "d":["x",{"e":2}] gives d1 and d2e.
  for (const auto& c : cases) EXPECT_EQ(Dump(FlattenJSON(Parse(c.input))), c.flattened) << c.input;
}

TEST(FlattenJSON, KeepsDuplicateNames) {
  // "a1" comes once from the array and once from the nested object.
  const auto flat = FlattenJSON(Parse(R"({"a":[7],"a1":"x"})"));
  EXPECT_EQ(Dump(flat), R"(a1=7;a1="x";)");
  // With an empty filter both "a1" pairs are kept, in the order FlattenJSON produced them.
  const auto pairs = JSONToKeyValueArray(&*flat, "");
  EXPECT_EQ(pairs.dump(), R"([{"Key":"a1","Value":7},{"Key":"a1","Value":"x"}])");
}

TEST(FlattenJSON, RefusesResultsBeyondItsLimits) {
  struct Case {
    const char* input;
    TFlattenLimits limits;
    const char* flattened;
    const char* refusal;
  };
  // abc="1" is 3 + 1 bytes, d1 2 + 24 (a number counts as its longest text).
  const char* input = R"({"a":{"b":{"c":1}},"d":[5]})";
  // Worked sizes: abc="1" is 4 bytes and d1 is 26, so 30 fits exactly and 29 is refused; "abc" is
  // 3 bytes, so a key limit of 2 is refused.
  const std::vector<Case> cases = {
      {input, {.MaxKeyBytes = 3, .MaxBytes = 30}, R"(abc="1";d1=5;)", ""},
      {input, {.MaxKeyBytes = 2, .MaxBytes = 30}, "<refused>", "a flattened name is longer than 2 bytes"},
      {input, {.MaxKeyBytes = 3, .MaxBytes = 29}, "<refused>", "it is larger than 29 bytes once flattened"},
      // A long name with no leaf under it makes nothing.
      {R"({"aaaaaaaa":{"bbbbbbbb":{}}})", {.MaxKeyBytes = 4, .MaxBytes = 4}, "", ""},
  };
  for (const auto& c : cases) {
    std::string refusal;
    // The refusal text stays empty when the result is accepted, as the first and last rows expect.
    EXPECT_EQ(Dump(FlattenJSON(Parse(c.input), c.limits, &refusal)), c.flattened) << c.input;
    EXPECT_EQ(refusal, c.refusal) << c.input;
  }

  // Long names nested deep, joined into every leaf: 60 KB flatten to 270 MB
  // without the bounds. Refused at the first leaf whose name is too long.
  std::string bomb;
  // Each level's name uses a different letter ('a' + level % 26), and all names are joined into
  // every leaf, so the first leaf's name already passes the default key limit.
  for (int level = 0; level < 45; ++level) bomb += R"({")" + std::string(1000, char('a' + level % 26)) + R"(":[)";
  for (int leaf = 0; leaf < 6000; ++leaf) bomb += leaf ? ",0" : "0";
  for (int level = 0; level < 45; ++level) bomb += "]}";
  std::string refusal;
  // The default limits ({}) apply here, so the refusal names kMaxFlattenedKeyBytes.
  EXPECT_FALSE(FlattenJSON(Parse(bomb.c_str()), {}, &refusal));
  EXPECT_EQ(refusal, "a flattened name is longer than " + std::to_string(kMaxFlattenedKeyBytes) + " bytes");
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

TEST(JSONToKeyValueArray, TheTextWrittenStraightIsTheArraysText) {
  // Names and values that the writer escapes (quotes, controls, DEL, text
  // beyond ASCII, invalid UTF-8), every kind of value, and filters.
  const std::string invalid = "bad\xff\xfe";
  TJSONMemberList members = {
      {"plain", "ok"},          {"quote\"back\\slash", "a\"b\\c"}, {"ctl\x01\n\t", "\x7f\x1f"},
      {"são", "ação 😀"},       {invalid, invalid},                   {"n", 1.5},
      {"i", -3},                {"t", true},                          {"z", nullptr},
      {"o", Parse(R"({"a":[1,"x"]})")}, {"e", ""},                    {"placa", "ABC1D23"},
  };
  for (const char* filter : {"", "placa", "PLACA, n ,são", "nothing"}) {
    SCOPED_TRACE(filter);
    // The directly written text must equal the serialized array for every filter, including one
    // with spaces and mixed case and one that matches no name.
    EXPECT_EQ(KeyValueArrayText(members, filter), CompactJSONText(JSONToKeyValueArray(&members, filter)));
  }
  EXPECT_EQ(KeyValueArrayText({}, ""), "[]");
  for (const std::string& text : {std::string("plain"), std::string("q\"\\"), invalid, std::string("\x7f")}) {
    // QuotedJSONText must escape exactly as the JSON library's dump does, including for invalid
    // UTF-8 and DEL.
    EXPECT_EQ(QuotedJSONText(text), CompactJSONText(TJSONValue(text)));
  }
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
  // Released first so the test starts from empty settings whatever earlier tests did.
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


// The key a sender's failed log-ins are counted by: an IPv6 one by its /64,
// a link-local one whatever its zone, never the key of a text that is no
// address (which local clients on ::1 share with it otherwise).
TEST(ClientAddressKey, AZonedLinkLocalPeerIsKeyedByItsAddress) {
  // Keys are compared by their Bytes only.
  const auto key = [](const char* address) { return ClientAddressKey(address).Bytes; };
  EXPECT_EQ(key("fe80::1%eth0"), key("fe80::2"));
  EXPECT_EQ(key("fe80::1%eth0"), key("fe80::1:2%eth1"));
  EXPECT_NE(key("fe80::1%eth0"), key("::1"));
  EXPECT_NE(key("fe80::1%eth0"), key("no address"));
  // An IPv4 address and its IPv4-mapped IPv6 form count as one sender.
  EXPECT_EQ(key("10.0.0.7"), key("::ffff:10.0.0.7"));
}

}  // namespace
}  // namespace sentrova::bridge
