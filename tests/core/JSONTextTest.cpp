#include "core/JSONText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "tests/support/ThreadCpuTime.h"

namespace sentrova::core {
namespace {

// The reader takes text exactly as nlohmann's own parser does: the same
// values, of the same kinds, and no JSON where it finds none.
TEST(ParseJSONText, ReadsTextAsTheLibrarysOwnParserDoes) {
  const std::vector<std::string> texts = {
      // structure and white space
      "", " \t\r\n", "{}", "[]", "\t\r\n[ 1 , 2 ]\n", "[[[]]]", R"({"a":{"b":[1,{"c":null}]}})",
      R"({"a":1,"a":2,"b":3})", "[1,2,]", "[,]", "{,}", R"({"a":1,})", R"({"a" 1})", R"({"a":})", "[1 2]",
      R"({"a":1}})", "[1]]", "{} x", "1 2", std::string("[1]\0x", 5), std::string("[\0]", 3), "[1", R"({"a")", "{1:2}",
      // byte order marks
      "\xEF\xBB\xBF{}", "\xEF\xBB{}", "\xEF", "{}\xEF\xBB\xBF", " \xEF\xBB\xBF{}",
      // literals
      "true", "[true,false,null]", "tru", "truex", "nul", "NULL", "[truefalse]",
      // numbers
      "0", "01", "-01", "-", "-a", "1.", ".5", "1e", "1e+", "+1", "1E5", "1e-5", "-0", "-0.0", "1.5e-3", "2.5E+2",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "123456789012345678901234567890", "1e400", "-1e400", "1e-400", "0.1", "[1x]", "1true",
      // strings
      R"("a\u0041\"\\\/\b\f\n\r\t")", R"("\u00e9\u20AC")", R"("\ud83d\ude00")", R"("\ud83d")", R"("\ude00")",
      R"("\ud83d\u0041")", R"("\ud83dx")", R"("\x")", R"("\u12")", R"("\uZZZZ")", R"("\u0000")", "\"a\tb\"",
      "\"\x7f\"", "\"\xc3\xa9\"", "\"\xc0\xaf\"", "\"\xc2\x80\"", "\"\xed\xa0\x80\"", "\"\xed\x9f\xbf\"",
      "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xf0\x9f\x98\x80\"", "\"\xf0\x8f\xbf\xbf\"",
      "\"\xe0\x80\xaf\"", "\"\xe0\xa0\x80\"", "\"\xc3\"", "\"\xff\"", "\"\x80\"", "\"abc", "\"abc\\",
      R"({"\u00e9":"x","e\u0301":1})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    TJSONTextCheck outcome = TJSONTextCheck::Ok;
    const auto ours = ParseJSONText(text, {}, &outcome);
    const auto theirs = nlohmann::ordered_json::parse(text, nullptr, false);
    EXPECT_EQ(CheckJSONText(text, {}), outcome);
    if (theirs.is_discarded()) {
      EXPECT_TRUE(ours.is_discarded());
      EXPECT_EQ(outcome, TJSONTextCheck::NotJSON);
      continue;
    }
    ASSERT_FALSE(ours.is_discarded());
    EXPECT_EQ(outcome, TJSONTextCheck::Ok);
    EXPECT_EQ(ours.type(), theirs.type());
    EXPECT_EQ(ours.dump(), theirs.dump());
    if (ours.is_array() && !ours.empty()) {
      EXPECT_EQ(ours[0].type(), theirs[0].type());
    }
  }
}

TEST(ParseJSONText, RefusesNestingBeyondTheLimit) {
  const auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  EXPECT_FALSE(ParseJSONText(nested(kMaxJSONDepth, "[", "]")).is_discarded());
  EXPECT_TRUE(ParseJSONText(nested(kMaxJSONDepth + 1, "[", "]")).is_discarded());
  // Deep enough to overflow a thread's stack if it were parsed, copied or written.
  EXPECT_TRUE(ParseJSONText(R"({"a":)" + nested(200000, "[", "]") + R"(,"b":1})").is_discarded());
  // Brackets inside strings do not count, escaped quotes included.
  EXPECT_EQ(ParseJSONText(R"({"t":"[[[[\"{{{{"})")["t"], "[[[[\"{{{{");
  EXPECT_TRUE(ParseJSONText("not json").is_discarded());
}

// An object of n distinct members, {"k0":0,"k1":0,...}.
std::string Members(std::size_t n, const std::string& name = "k") {
  std::string text = "{";
  for (std::size_t i = 0; i < n; ++i) text += (i ? ",\"" : "\"") + name + std::to_string(i) + "\":0";
  return text + "}";
}

TEST(CheckJSONText, CountsValuesMembersAndDepthWithoutBuilding) {
  struct TCase {
    std::string Text;
    std::size_t MaxValues;
    TJSONTextCheck Expected;
    std::size_t MaxMembers = kMaxJSONObjectMembers;
  };
  const std::string deep = std::string(kMaxJSONDepth + 1, '[') + std::string(kMaxJSONDepth + 1, ']');
  std::string zeros = "[0";
  for (int i = 0; i < 100000; ++i) zeros += ",0";
  zeros += "]";
  const TCase cases[] = {
      // Seven values: the object, the array, 1, 2, the inner object, null and "x".
      {R"({"a":[1,2,{"b":null}],"c":"x"})", 7, TJSONTextCheck::Ok},
      {R"({"a":[1,2,{"b":null}],"c":"x"})", 6, TJSONTextCheck::TooManyValues},
      {"[0]", 2, TJSONTextCheck::Ok},
      {zeros, 1000, TJSONTextCheck::TooManyValues},
      {deep, 1000000, TJSONTextCheck::TooDeep},
      {R"({"a":1,})", 100, TJSONTextCheck::NotJSON},
      {"[1] [2]", 100, TJSONTextCheck::NotJSON},
      {"", 100, TJSONTextCheck::NotJSON},
      {"\"\xff\"", 100, TJSONTextCheck::NotJSON},  // not UTF-8
      // Members are counted per object; a name given again counts again.
      {Members(kMaxJSONObjectMembers), 1000000, TJSONTextCheck::Ok},
      {Members(kMaxJSONObjectMembers + 1), 1000000, TJSONTextCheck::TooManyMembers},
      {R"({"a":1,"a":2,"a":3})", 100, TJSONTextCheck::TooManyMembers, 2},
      {"[" + Members(3) + "," + Members(3) + "]", 100, TJSONTextCheck::Ok, 3},
      {R"({"a":)" + Members(4) + R"(,"b":1})", 100, TJSONTextCheck::TooManyMembers, 3},
      {R"({"a":{"x":1},"b":2,"c":3})", 100, TJSONTextCheck::TooManyMembers, 2},  // the outer object's third
      {"[0,0,0,0,0]", 100, TJSONTextCheck::Ok, 1},                              // arrays have no members
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckJSONText(c.Text, {.MaxValues = c.MaxValues, .MaxMembers = c.MaxMembers}), c.Expected)
        << c.Text.substr(0, 40);
  }
}

TEST(ParseJSONText, BuildsOnlyTextWithinTheBounds) {
  TJSONTextCheck outcome = TJSONTextCheck::NotJSON;
  const auto within = ParseJSONText(Members(kMaxJSONObjectMembers), {}, &outcome);
  EXPECT_EQ(outcome, TJSONTextCheck::Ok);
  EXPECT_EQ(within.size(), kMaxJSONObjectMembers);
  EXPECT_TRUE(ParseJSONText(Members(kMaxJSONObjectMembers + 1), {}, &outcome).is_discarded());
  EXPECT_EQ(outcome, TJSONTextCheck::TooManyMembers);
  EXPECT_TRUE(ParseJSONText("[1,2,3]", {.MaxValues = 3}, &outcome).is_discarded());
  EXPECT_EQ(outcome, TJSONTextCheck::TooManyValues);
  EXPECT_TRUE(ParseJSONText("[1,", {}, &outcome).is_discarded());
  EXPECT_EQ(outcome, TJSONTextCheck::NotJSON);
  // The value is what nlohmann's own parser makes of the text: a name given
  // again keeps its first place and takes the last value, in small objects
  // and in large ones alike.
  std::string large = Members(40);
  large.insert(large.size() - 1, R"(,"k3":{"x":[1,{"k3":2,"k3":[3]}]},"k39":"last")");
  for (const std::string& text :
       {std::string(R"({"a":1,"b":2,"a":3})"), std::string(R"([{"a":{"b":1},"a":[2,{"c":null}]},"s",1.5e3,-7,true])"),
        large, std::string(R"("text")"), std::string("18446744073709551615"), std::string(R"({"":{"":""}})")}) {
    EXPECT_EQ(ParseJSONText(text).dump(), nlohmann::ordered_json::parse(text).dump()) << text;
  }
  EXPECT_EQ(ParseJSONText(R"({"a":1,"b":2,"a":3})").dump(), R"({"a":3,"b":2})");
  EXPECT_EQ(JSONTextCheckText(TJSONTextCheck::TooManyMembers, {}),
            "it holds a JSON object of more than " + std::to_string(kMaxJSONObjectMembers) + " members");
  EXPECT_EQ(JSONTextCheckText(TJSONTextCheck::TooManyValues, {.MaxValues = 7}), "it holds more than 7 JSON values");
}

// The attack the member bound stops: one object of many members costs time in
// the square of their number to build. 200,000 members (2.6 MB) took about a
// minute; refused, it takes one pass over the text.
TEST(ParseJSONText, AnObjectOfVeryManyMembersIsRefusedInOnePass) {
  const std::string text = Members(200000, "member");
  // On this thread's CPU time, which a busy machine does not stretch.
  const auto started = testing::ThreadCpuTime();
  TJSONTextCheck outcome = TJSONTextCheck::Ok;
  EXPECT_TRUE(ParseJSONText(text, {.MaxValues = 1000000}, &outcome).is_discarded());
  EXPECT_EQ(outcome, TJSONTextCheck::TooManyMembers);
  // The worst a document within the bounds can cost: objects of the most
  // members, up to the most values.
  std::string worst = "[";
  for (std::size_t i = 0; i < kMaxJSONValues / (kMaxJSONObjectMembers + 1); ++i) {
    worst += (i ? "," : "") + Members(kMaxJSONObjectMembers, "member");
  }
  worst += "]";
  EXPECT_FALSE(ParseJSONText(worst, {}, &outcome).is_discarded());
  EXPECT_LT(testing::ThreadCpuTime() - started, std::chrono::seconds(5));
}

TEST(ReadJSONTopMembers, HandsOnTheTopLevelMembersWithoutBuildingTheRest) {
  struct TCase {
    std::string Text;
    TJSONTextCheck Expected;
    std::string Members;  // name=value (JSON text) of each member handed on, in order
  };
  const TCase cases[] = {
      {R"({"id":3,"AuthData":"X","n":null,"f":1.5,"t":true})", TJSONTextCheck::Ok,
       R"(id=3 AuthData="X" n=null f=1.5 t=true )"},
      // Containers are handed on empty; what is inside them is not.
      {R"({"a":{"id":1,"b":[2]},"c":[{"id":5}],"d":"x"})", TJSONTextCheck::Ok, R"(a={} c=[] d="x" )"},
      {R"({"id":1,"id":2})", TJSONTextCheck::Ok, "id=1 id=2 "},
      {R"(["id",1])", TJSONTextCheck::Ok, ""},
      {R"("id")", TJSONTextCheck::Ok, ""},
      {R"({"id":1,)", TJSONTextCheck::NotJSON, "id=1 "},  // handed before the fault was found
      {Members(kMaxJSONObjectMembers + 1), TJSONTextCheck::TooManyMembers, ""},
  };
  for (const auto& c : cases) {
    std::string handed;
    const auto outcome = ReadJSONTopMembers(c.Text, {}, [&](const std::string& name, const nlohmann::ordered_json& value) {
      handed += name + "=" + value.dump() + " ";
    });
    EXPECT_EQ(outcome, c.Expected) << c.Text.substr(0, 40);
    if (c.Expected != TJSONTextCheck::TooManyMembers) {
      EXPECT_EQ(handed, c.Members) << c.Text;
    }
  }
}

}  // namespace
}  // namespace sentrova::core
