#pragma once
// The records in which one compressed media frame travels between network
// clients, frame buffers and decoders, and the numbering of video frame types
// from which a frame's compression family and key-frame flag follow.
// Neither record owns the bytes it points to: the buffer that produced the frame
// does, or, when Block is set, the shared block that Data points into (the
// record then keeps it alive, and whoever takes the record may keep the block
// instead of copying the bytes).

#include <boost/describe/enum.hpp>

#include <cstdint>

#include "core/DateTime.h"
#include "core/SharedBytes.h"

namespace sentrova::core {

// Both enumerations travel inside records (playback timelines, media
// profiles) as their member names, hence the descriptions, and they are signed
// so that a name that matches no member loads as -1 (core/RecordSerialization.h).
enum class TMediaKind : std::int8_t { mkVideo, mkAudio, mkMetadata };
BOOST_DESCRIBE_ENUM(TMediaKind, mkVideo, mkAudio, mkMetadata)

enum class TVideoCompressionType : std::int8_t { vcNone, vcJPEG, vcJPEG2000, vcMPEG4, vcH263, vcH264, vcH265, vcMxPEG };
BOOST_DESCRIBE_ENUM(TVideoCompressionType, vcNone, vcJPEG, vcJPEG2000, vcMPEG4, vcH263, vcH264, vcH265, vcMxPEG)

// The compression family of a video frame-type code (no code maps to vcJPEG2000).
TVideoCompressionType VideoFrameTypeToCompression(std::uint16_t frameType);
// Whether a decoder can start from a frame of this type.
bool IsVideoKeyFrame(std::uint16_t frameType);

struct TVideoFrame;
// The frame holding its bytes by reference: as it is when its Block holds
// exactly them, else with a new block holding a copy (the one copy a frame
// handed over by pointer needs).
TVideoFrame SharedVideoFrame(const TVideoFrame& videoFrame);

struct TVideoFrame {
  const void* Data = nullptr;
  int Len = 0;
  TDateTime Timestamp = 0;
  std::uint16_t FrameType = 0;
  TSharedBytes Block{};  // Data's owner when the frame holds it by reference
};

struct TMediaFrame {
  const void* Data = nullptr;
  int Len = 0;
  TDateTime Timestamp = -1;  // -1: no time
  TMediaKind MediaKind = TMediaKind::mkVideo;
  // The frame-type code; the video, audio and metadata frame types are 16-bit
  // views of its low half (bits 0 to 15), the one that applies chosen by
  // MediaKind. The three views are the same bits: each reads what any of them
  // wrote last, and writing one keeps the high half as it was.
  std::uint32_t RawFrameType = 0;
  TSharedBytes Block{};  // Data's owner when the frame holds it by reference

  std::uint16_t VideoFrameType() const { return static_cast<std::uint16_t>(RawFrameType & 0xFFFFu); }
  void SetVideoFrameType(std::uint16_t value) { RawFrameType = (RawFrameType & 0xFFFF0000u) | value; }
  std::uint16_t AudioFrameType() const { return static_cast<std::uint16_t>(RawFrameType & 0xFFFFu); }
  void SetAudioFrameType(std::uint16_t value) { RawFrameType = (RawFrameType & 0xFFFF0000u) | value; }
  std::uint16_t MetadataFrameType() const { return static_cast<std::uint16_t>(RawFrameType & 0xFFFFu); }
  void SetMetadataFrameType(std::uint16_t value) { RawFrameType = (RawFrameType & 0xFFFF0000u) | value; }

  // Data nil, Len 0, no block, no time, kind video; the frame type keeps its value.
  void Clear();
  TMediaFrame& FromVideoFrame(const TVideoFrame& videoFrame);
  static TMediaFrame Create(const TVideoFrame& videoFrame);
  // False, leaving videoFrame untouched, unless this is a video frame.
  bool ToVideoFrame(TVideoFrame& videoFrame) const;
};

}  // namespace sentrova::core
