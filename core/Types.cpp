/*
 * Classifies video frame-type codes by range into compression families and key frames. It also
 * converts frames between the video and media records, sharing Block rather than copying bytes,
 * except where SharedVideoFrame must make an owning copy.
 */
#include "core/Types.h"

namespace sentrova::core {

TVideoCompressionType VideoFrameTypeToCompression(std::uint16_t frameType) {
  using enum TVideoCompressionType;
  // Codes come in bands of a hundred per family. For example, 301 falls in 300–302 and maps to
  // vcH264, while 303 or 600 map to vcNone.
  if (frameType == 1 || frameType == 10 || frameType == 11) return vcJPEG;
  if (frameType >= 100 && frameType <= 103) return vcMPEG4;
  if (frameType >= 200 && frameType <= 205) return vcH263;
  if (frameType >= 300 && frameType <= 302) return vcH264;
  if (frameType >= 400 && frameType <= 402) return vcH265;
  if (frameType == 500 || frameType == 501) return vcMxPEG;
  return vcNone;
}

bool IsVideoKeyFrame(std::uint16_t frameType) {
  switch (frameType) {
    // Every JPEG code is a key frame, and otherwise only the first code of each band is: 300 is a
    // key frame, 301 is not.
    case 1: case 10: case 11: case 100: case 200: case 300: case 400: case 500: return true;
    default: return false;
  }
}

TVideoFrame SharedVideoFrame(const TVideoFrame& videoFrame) {
  TVideoFrame shared = videoFrame;
  if (videoFrame.Data == nullptr || videoFrame.Len <= 0) return shared;
  // Block is reused only when it holds exactly the frame's bytes. A block that contains Data at an
  // offset, or holds extra bytes, still leads to a copy.
  if (videoFrame.Block && videoFrame.Block->data() == videoFrame.Data &&
      videoFrame.Block->size() == static_cast<std::size_t>(videoFrame.Len)) {
    return shared;
  }
  shared.Block = MakeSharedBytes(videoFrame.Data, static_cast<std::size_t>(videoFrame.Len));
  shared.Data = shared.Block->data();
  return shared;
}

void TMediaFrame::Clear() {
  Data = nullptr;
  Len = 0;
  Block.reset();
  Timestamp = -1;
  MediaKind = TMediaKind::mkVideo;
}

TMediaFrame& TMediaFrame::FromVideoFrame(const TVideoFrame& videoFrame) {
  Data = videoFrame.Data;
  Len = videoFrame.Len;
  Block = videoFrame.Block;
  Timestamp = videoFrame.Timestamp;
  MediaKind = TMediaKind::mkVideo;
  // SetVideoFrameType keeps the high half of RawFrameType, so a reused frame keeps whatever it
  // held there, while Create starts from 0.
  SetVideoFrameType(videoFrame.FrameType);
  return *this;
}

TMediaFrame TMediaFrame::Create(const TVideoFrame& videoFrame) {
  TMediaFrame frame;
  frame.FromVideoFrame(videoFrame);
  return frame;
}

bool TMediaFrame::ToVideoFrame(TVideoFrame& videoFrame) const {
  if (MediaKind != TMediaKind::mkVideo) return false;
  videoFrame.Data = Data;
  videoFrame.Len = Len;
  videoFrame.Block = Block;
  videoFrame.Timestamp = Timestamp;
  videoFrame.FrameType = VideoFrameType();
  return true;
}

}  // namespace sentrova::core
