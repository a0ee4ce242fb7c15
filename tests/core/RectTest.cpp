#include <gtest/gtest.h>

#include "core/CommParams.h"
#include "core/Rect.h"

namespace sentrova::core {
namespace {

TEST(Rect, StoredFieldByField) {
  const TRect rect{-1, 2, 30000, -40000};
  const TBytes data = SerializeRect(rect);
  TCommParams params;
  ASSERT_TRUE(params.Deserialize(data));
  EXPECT_EQ(params.ReadIntegerParam("Left", false, 0), -1);
  EXPECT_EQ(params.ReadIntegerParam("Bottom", false, 0), -40000);
  TRect read;
  ASSERT_TRUE(DeserializeRect(read, data));
  EXPECT_EQ(read, rect);
  EXPECT_FALSE(DeserializeRect(read, {}));
  TCommParams partial;
  partial.CreateIntegerParam("Left", 5);
  TRect some;
  EXPECT_FALSE(DeserializeRect(some, partial.Serialize()));
  EXPECT_EQ(some.Left, 5);
}

}  // namespace
}  // namespace sentrova::core
