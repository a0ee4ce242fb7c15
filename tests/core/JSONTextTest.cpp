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

}  // namespace
}  // namespace sentrova::core
