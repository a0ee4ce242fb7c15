/*
 * Checks the frame metadata block that can precede a frame's codec bytes. HasFrameMetadata looks
 * for the block's mark. ParseFrameMetadata fills a TVideoFrameMetadataList and returns the block's
 * length, 0 when no block is read, or -1 when a block is found but cannot be read.
 * StripFrameMetadata moves the data pointer and length past a readable block and leaves both alone
 * otherwise. BuildFrameMetadata writes a list into a block that parses back to the same items, and
 * each item reads and writes its own payload through LoadData and SaveData.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/CommParams.h"
#include "media/VideoFrameMetadata.h"

namespace sentrova::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends four bytes after the block, so a successful strip must leave exactly these four for the
// codec.
Bytes WithCodecData(Bytes block) {
  for (std::uint8_t b : {0xFF, 0xD8, 0xFF, 0xE0}) block.push_back(b);
  return block;
}

TEST(FrameMetadata, OneImageFiltersItemWithEmptyPayloadIsStripped) {
  const Bytes frame = WithCodecData({0xD5, 0xFF, 0x5A, 0xDA, 0x00, 0x01, 0x00, 0x03, 0x03, 0x00, 0x00});
  TVideoFrameMetadataList list;
  const void* data = frame.data();
  int len = static_cast<int>(frame.size());
  ASSERT_TRUE(StripFrameMetadata(data, len, &list));
  // The pointer moves past the 11 block bytes and the length drops from 15 to 4, which leaves
  // exactly the appended bytes for the codec.
  EXPECT_EQ(data, frame.data() + 11);
  EXPECT_EQ(len, 4);
  ASSERT_EQ(list.Count(), 1);
  auto* filters = dynamic_cast<TVideoFrameMetadataImageFilters*>(list.Item(0));
  ASSERT_NE(filters, nullptr);
  // An image-filters item with an empty payload still loads, with its rotation at ifrNone.
  EXPECT_EQ(filters->Filters.Rotation, TVideoFrameMetadataImageFilterRotationType::ifrNone);
  // Item answers nullptr for any index outside 0 to Count() - 1.
  EXPECT_EQ(list.Item(1), nullptr);
  EXPECT_EQ(list.Item(-1), nullptr);
}

TEST(FrameMetadata, PayloadBeyondTheFrameLeavesItUnchanged) {
  const Bytes frame = WithCodecData({0xD5, 0xFF, 0x5A, 0xDA, 0x00, 0x01, 0x00, 0x30, 0x03, 0x00, 0x00});
  TVideoFrameMetadataList list;
  // The list starts with one item, so the test shows that Parse clears it even when it returns 0.
  list.CreateMetadata(TVideoFrameMetadataType::fmFrameInterlace);
  // A declared payload longer than the frame counts as no block (0), not as an unreadable one
  // (-1).
  EXPECT_EQ(ParseFrameMetadata(frame.data(), static_cast<int>(frame.size()), &list), 0);
  EXPECT_EQ(list.Count(), 0);
  const void* data = frame.data();
  int len = static_cast<int>(frame.size());
  EXPECT_FALSE(StripFrameMetadata(data, len, &list));
  EXPECT_EQ(data, frame.data());
  EXPECT_EQ(len, static_cast<int>(frame.size()));
}

TEST(FrameMetadata, UnknownItemTypeMakesTheBlockUnreadable) {
  // Each of these type bytes gives -1 and an empty list, and Strip leaves the pointer and length
  // as they were.
  for (std::uint8_t type : {0, 4, 255}) {
    const Bytes frame =
        WithCodecData({0xD5, 0xFF, 0x5A, 0xDA, 0x00, 0x02, 0x00, 0x06, 0x01, 0x00, 0x00, type, 0x00, 0x00});
    TVideoFrameMetadataList list;
    EXPECT_EQ(ParseFrameMetadata(frame.data(), static_cast<int>(frame.size()), &list), -1) << int(type);
    EXPECT_EQ(list.Count(), 0);
    const void* data = frame.data();
    int len = static_cast<int>(frame.size());
    EXPECT_FALSE(StripFrameMetadata(data, len, &list));
    EXPECT_EQ(data, frame.data());  // the codec sees the block's bytes
    EXPECT_EQ(len, static_cast<int>(frame.size()));
  }
}

TEST(FrameMetadata, ShortFramesAndMissingPiecesAreNoBlock) {
  const Bytes seven = {0xD5, 0xFF, 0x5A, 0xDA, 0x00, 0x00, 0x00};
  TVideoFrameMetadataList list;
  // HasFrameMetadata needs only the mark: seven bytes pass, three do not, and null is refused.
  // Parse still returns 0 on those seven bytes, so a true from Has does not promise a readable
  // block.
  EXPECT_TRUE(HasFrameMetadata(seven.data(), 7));
  EXPECT_FALSE(HasFrameMetadata(seven.data(), 3));
  EXPECT_FALSE(HasFrameMetadata(nullptr, 8));
  EXPECT_EQ(ParseFrameMetadata(seven.data(), 7, &list), 0);
  const Bytes block = {0xD5, 0xFF, 0x5A, 0xDA, 0x00, 0x00, 0x00, 0x00};
  // With no list to fill, Parse returns 0.
  EXPECT_EQ(ParseFrameMetadata(block.data(), 8, nullptr), 0);
  EXPECT_EQ(ParseFrameMetadata(block.data(), 8, &list), 8);  // an empty block
  const Bytes other = {0xD5, 0xFF, 0x5A, 0xDB, 0x00, 0x00, 0x00, 0x00};
  // A block whose mark differs in one byte is no block at all.
  EXPECT_EQ(ParseFrameMetadata(other.data(), 8, &list), 0);
}

TEST(FrameMetadata, ItemsCutShortOrCountedTooHighFail) {
  TVideoFrameMetadataList list;
  // Two items announced, one present.
  const Bytes missing = {0xD5, 0xFF, 0x5A, 0xDA, 0x00, 0x02, 0x00, 0x03, 0x01, 0x00, 0x00};
  EXPECT_EQ(ParseFrameMetadata(missing.data(), static_cast<int>(missing.size()), &list), -1);
  // An item longer than the payload.
  const Bytes longItem = {0xD5, 0xFF, 0x5A, 0xDA, 0x00, 0x01, 0x00, 0x04, 0x02, 0x00, 0x05, 'a'};
  EXPECT_EQ(ParseFrameMetadata(longItem.data(), static_cast<int>(longItem.size()), &list), -1);
  // Bytes after the last counted item are ignored.
  const Bytes extra = {0xD5, 0xFF, 0x5A, 0xDA, 0x00, 0x01, 0x00, 0x05, 0x01, 0x00, 0x00, 0xAA, 0xBB};
  // The return is the whole 13-byte frame, so trailing bytes that no counted item claims are
  // skipped with the block, while only one item is read.
  EXPECT_EQ(ParseFrameMetadata(extra.data(), static_cast<int>(extra.size()), &list), 13);
  EXPECT_EQ(list.Count(), 1);
  // A count of zero with a payload: an empty list, the block skipped.
  const Bytes none = {0xD5, 0xFF, 0x5A, 0xDA, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02};
  EXPECT_EQ(ParseFrameMetadata(none.data(), static_cast<int>(none.size()), &list), 10);
  EXPECT_EQ(list.Count(), 0);
}

TEST(FrameMetadata, ItemsRoundTripThroughABlock) {
  TVideoFrameMetadataList list;
  list.CreateMetadata(TVideoFrameMetadataType::fmFrameInterlace);
  auto* dewarp = static_cast<TVideoFrameMetadataPelcoOpteraDewarpInfo*>(
      list.CreateMetadata(TVideoFrameMetadataType::fmPelcoOpteraDewarpInfo));
  dewarp->DewarpInfo = "lens=180;cx=320";
  auto* filters =
      static_cast<TVideoFrameMetadataImageFilters*>(list.CreateMetadata(TVideoFrameMetadataType::fmImageFilters));
  filters->Filters.Rotation = TVideoFrameMetadataImageFilterRotationType::ifr180;
  // CreateMetadata returns the new item for casting, or nullptr for fmNone, which adds nothing;
  // three items remain.
  EXPECT_EQ(list.CreateMetadata(TVideoFrameMetadataType::fmNone), nullptr);
  EXPECT_EQ(list.Count(), 3);

  const core::TBytes block = BuildFrameMetadata(list);
  TVideoFrameMetadataList read;
  // Parse consumes the whole built block and keeps the items in creation order.
  ASSERT_EQ(ParseFrameMetadata(block.data(), static_cast<int>(block.size()), &read), static_cast<int>(block.size()));
  ASSERT_EQ(read.Count(), 3);
  EXPECT_EQ(read.Item(0)->GetMetadataType(), TVideoFrameMetadataType::fmFrameInterlace);
  EXPECT_EQ(static_cast<TVideoFrameMetadataPelcoOpteraDewarpInfo*>(read.Item(1))->DewarpInfo, "lens=180;cx=320");
  EXPECT_EQ(static_cast<TVideoFrameMetadataImageFilters*>(read.Item(2))->Filters.Rotation,
            TVideoFrameMetadataImageFilterRotationType::ifr180);
}

TEST(FrameMetadata, DewarpTextIsAscii) {
  TVideoFrameMetadataPelcoOpteraDewarpInfo item;
  const Bytes payload = {'a', 0xE9, 'b'};
  // Loading turns each byte outside ASCII into '?', here the single byte 0xE9.
  EXPECT_TRUE(item.LoadData(payload.data(), 3));
  EXPECT_EQ(item.DewarpInfo, "a?b");
  item.DewarpInfo = "x\xC3\xA9y";  // UTF-8 e-acute
  // Saving reads the text as UTF-8: the two-byte sequence becomes one '?', not two.
  EXPECT_EQ(item.SaveData(), (core::TBytes{'x', '?', 'y'}));
}

TEST(FrameMetadata, ImageFiltersReadTheirRotation) {
  TVideoFrameMetadataImageFilters item;
  core::TCommParams params;
  // An integer Rotation of 2 loads as ifr90CounterClockwise and is saved back byte for byte.
  params.CreateIntegerParam("Rotation", 2);
  const core::TBytes block = params.Serialize();
  EXPECT_TRUE(item.LoadData(block.data(), static_cast<int>(block.size())));
  EXPECT_EQ(item.Filters.Rotation, TVideoFrameMetadataImageFilterRotationType::ifr90CounterClockwise);
  EXPECT_EQ(item.SaveData(), block);

  core::TCommParams wrongType;
  wrongType.CreateStringParam("Rotation", "1");
  const core::TBytes text = wrongType.Serialize();
  // A Rotation of the wrong type is not an error: LoadData succeeds and resets the rotation to
  // ifrNone.
  EXPECT_TRUE(item.LoadData(text.data(), static_cast<int>(text.size())));
  EXPECT_EQ(item.Filters.Rotation, TVideoFrameMetadataImageFilterRotationType::ifrNone);

  // Two values of one name: the lookup fails, and so does the item.
  core::TCommParams twice;
  twice.CreateIntegerParam("Rotation", 1);
  // The two names differ only in case, so the lookup takes them as one name.
  twice.CreateIntegerParam("ROTATION", 1);
  const core::TBytes dup = twice.Serialize();
  EXPECT_FALSE(item.LoadData(dup.data(), static_cast<int>(dup.size())));
}

}  // namespace
}  // namespace sentrova::media
