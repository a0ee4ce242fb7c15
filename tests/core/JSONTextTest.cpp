#include "core/JSONText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace sentrova::core {
namespace {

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

TEST(CheckJSONText, CountsValuesAndDepthWithoutBuilding) {
  struct TCase {
    std::string Text;
    std::size_t MaxValues;
    TJSONTextCheck Expected;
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckJSONText(c.Text, c.MaxValues), c.Expected) << c.Text.substr(0, 40);
  }
}

}  // namespace
}  // namespace sentrova::core
