#include <gtest/gtest.h>

#include "core/CommParams.h"
#include "core/DUID.h"
#include "core/Rect.h"
#include "core/RecordSerialization.h"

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

// Records that hold a rectangle or a position store them as nested blocks of
// the record serialiser: the rectangle's is the block SerializeRect writes.
TEST(Rect, RecordSerialiserWritesTheSameBlock) {
  const TRect rect{-1, 2, 30000, -40000};
  EXPECT_EQ(TRecordSerialization<TRect>::Serialize(rect), SerializeRect(rect));
  TRect read;
  ASSERT_TRUE(TRecordSerialization<TRect>::Deserialize(read, SerializeRect(rect)));
  EXPECT_EQ(read, rect);

  const TLatLngValues position{-23.5f, -46.25f};
  TCommParams params;
  ASSERT_TRUE(params.Deserialize(TRecordSerialization<TLatLngValues>::Serialize(position)));
  EXPECT_EQ(params.ParamType("Lat"), ptSingle);
  EXPECT_EQ(params.ReadSingleParam("Lng", false, 0), -46.25f);
  TLatLngValues back;
  EXPECT_FALSE(TRecordSerialization<TLatLngValues>::Deserialize(back, {}));  // both read strictly
}

}  // namespace
}  // namespace sentrova::core
