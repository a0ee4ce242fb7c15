/*
 * Checks how a 16-bit frame-type code maps to a compression family, a key-frame flag and a MIME
 * type. It also checks how TMediaFrame clears itself and converts to and from TVideoFrame. The
 * last test pins RawFrameType's layout: the video, audio and metadata views all share the low 16
 * bits and never touch the high 16.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/Types.h"
#include "media/HTTPMediaMime.h"

namespace sentrova::media {
namespace {

using core::TVideoCompressionType;

TEST(FrameTypes, FamilyKeyFrameAndMediaTypeName) {
  struct Case {
    std::uint16_t frameType;
    TVideoCompressionType family;
    bool keyFrame;
    const char* mime;
  };
  using enum TVideoCompressionType;
  // The rows probe the edges of each family. JPEG accepts 1, 10 and 11 but not 2 or 12. The other
  // families have their key type at the start of their hundred (100, 200, 300, 400, 500) and stop
  // before 206 and 303. Codes 0 and 65535 belong to no family. Any code with no family gets
  // application/octet-stream.
  const std::vector<Case> cases = {
      {1, vcJPEG, true, "image/jpeg"},        {10, vcJPEG, true, "image/jpeg"},
      {11, vcJPEG, true, "image/jpeg"},       {12, vcNone, false, "application/octet-stream"},
      {2, vcNone, false, "application/octet-stream"},
      {100, vcMPEG4, true, "video/mpeg"},     {103, vcMPEG4, false, "video/mpeg"},
      {200, vcH263, true, "video/h263"},      {205, vcH263, false, "video/h263"},
      {206, vcNone, false, "application/octet-stream"},
      {300, vcH264, true, "video/h264"},      {301, vcH264, false, "video/h264"},
      {303, vcNone, false, "application/octet-stream"},
      {400, vcH265, true, "video/h265"},      {402, vcH265, false, "video/h265"},
      {500, vcMxPEG, true, "video/mxpeg"},    {501, vcMxPEG, false, "video/mxpeg"},
      {0, vcNone, false, "application/octet-stream"},
      {65535, vcNone, false, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // The frame type is streamed after every check so that a failing row can be identified.
    EXPECT_EQ(core::VideoFrameTypeToCompression(c.frameType), c.family) << c.frameType;
    EXPECT_EQ(core::IsVideoKeyFrame(c.frameType), c.keyFrame) << c.frameType;
    EXPECT_EQ(TMediaMIME::GetVideoCompressionMimeType(c.frameType), c.mime) << c.frameType;
  }
  // JPEG2000 has no media type of its own, so the lookup falls back to the generic type.
  EXPECT_EQ(TMediaMIME::GetVideoCompressionMimeType(vcJPEG2000), "application/octet-stream");
}

TEST(MediaFrame, ClearAndConversions) {
  const unsigned char bytes[4] = {1, 2, 3, 4};
  // The fourth value, 300, becomes the video frame type, as the next line checks.
  core::TMediaFrame frame = core::TMediaFrame::Create({bytes, 4, 45000.5, 300});
  EXPECT_EQ(frame.VideoFrameType(), 300);

  // Clear resets the timestamp to -1 but keeps the video kind and the frame type.
  frame.Clear();
  EXPECT_EQ(frame.Timestamp, -1);
  EXPECT_EQ(frame.MediaKind, core::TMediaKind::mkVideo);
  EXPECT_EQ(frame.VideoFrameType(), 300);  // the frame type survives Clear
  // `video` starts out non-empty, so the assertions show that ToVideoFrame overwrote Data and Len
  // with the cleared frame's null and zero.
  core::TVideoFrame video{bytes, 4, 1, 1};
  ASSERT_TRUE(frame.ToVideoFrame(video));
  EXPECT_EQ(video.Data, nullptr);
  EXPECT_EQ(video.Len, 0);

  // For a non-video frame ToVideoFrame returns false and leaves every field of its target as it
  // was.
  frame.MediaKind = core::TMediaKind::mkAudio;
  core::TVideoFrame untouched{bytes, 4, 2, 10};
  EXPECT_FALSE(frame.ToVideoFrame(untouched));
  EXPECT_EQ(untouched.Data, bytes);
  EXPECT_EQ(untouched.FrameType, 10);
}

// The video, audio and metadata frame types are bits 0 to 15 of RawFrameType,
// whatever the kind: a frame of each kind writes its own view, every view reads
// those bits back, and bits 16 to 31 stay as they were.
TEST(MediaFrame, FrameTypeViewsAreTheLowHalfOfTheRawCode) {
  using enum core::TMediaKind;
  struct Case {
    std::uint32_t Raw;  // before
    core::TMediaKind Kind;  // the view written
    std::uint16_t Value;
    std::uint32_t RawAfter;
  };
  // For example, 0xABCD0000 with video type 301 (0x012D) gives 0xABCD012D, and 0x0001FFFF with
  // audio type 0 clears only the low half, giving 0x00010000.
  const std::vector<Case> cases = {
      {0x00000000u, mkVideo, 300, 0x0000012Cu},
      {0xABCD0000u, mkVideo, 301, 0xABCD012Du},
      {0x12345678u, mkAudio, 0xBEEF, 0x1234BEEFu},
      {0x0001FFFFu, mkAudio, 0, 0x00010000u},
      {0xFFFFFFFFu, mkMetadata, 3, 0xFFFF0003u},
      {0x80000000u, mkMetadata, 0xFFFF, 0x8000FFFFu},
  };
  for (const Case& c : cases) {
    core::TMediaFrame frame;
    frame.MediaKind = c.Kind;
    frame.RawFrameType = c.Raw;
    // Each case writes through the setter of its own kind only, then reads back through all three
    // views.
    switch (c.Kind) {
      case mkVideo: frame.SetVideoFrameType(c.Value); break;
      case mkAudio: frame.SetAudioFrameType(c.Value); break;
      case mkMetadata: frame.SetMetadataFrameType(c.Value); break;
    }
    EXPECT_EQ(frame.RawFrameType, c.RawAfter) << c.Raw;
    EXPECT_EQ(frame.VideoFrameType(), c.Value) << c.Raw;
    EXPECT_EQ(frame.AudioFrameType(), c.Value) << c.Raw;
    EXPECT_EQ(frame.MetadataFrameType(), c.Value) << c.Raw;
  }

  // Read straight from a raw code: its low half.
  for (const auto& [raw, low] : std::vector<std::pair<std::uint32_t, std::uint16_t>>{
           {0x12345678u, 0x5678}, {0xFFFF0000u, 0}, {0x0000FFFFu, 0xFFFF}, {0x00010003u, 3}}) {
    core::TMediaFrame frame;
    frame.RawFrameType = raw;
    EXPECT_EQ(frame.VideoFrameType(), low) << raw;
    EXPECT_EQ(frame.AudioFrameType(), low) << raw;
    EXPECT_EQ(frame.MetadataFrameType(), low) << raw;
  }

  // A video frame taken in keeps the high half too.
  core::TMediaFrame frame;
  frame.MediaKind = mkAudio;
  // The frame is audio with a high half of 0x0007. Taking in video type 400 (0x0190) replaces only
  // the low half, giving 0x00070190.
  frame.RawFrameType = 0x00070009u;
  frame.FromVideoFrame({nullptr, 0, 0, 400});
  EXPECT_EQ(frame.RawFrameType, 0x00070190u);
}

}  // namespace
}  // namespace sentrova::media
