#pragma once
// Names for the H.264 and H.265 video frame-type codes that
// core::TVideoFrame::FrameType carries (core/Types.h turns any code into its
// compression family and tells whether a decoder can start from it). The
// values are the wire and record values and never change.
//
//   300 / 400   an I picture: a key frame, where decoding can start
//   301 / 401   a P picture
//   302 / 402   a B picture
//
// The decoders of both families take all three alike (the codec reads the
// picture's kind from its own slices); what differs is where a stream may be
// entered. TH264StreamParser::AddH264Frame takes the kind as the frame type
// less kH264KeyFrame (kH264KeyFrameKind, ...).

#include <cstdint>

namespace sentrova::media {

inline constexpr std::uint16_t kH264KeyFrame = 300;
inline constexpr std::uint16_t kH264PFrame = 301;
inline constexpr std::uint16_t kH264BFrame = 302;

inline constexpr std::uint8_t kH264KeyFrameKind = kH264KeyFrame - kH264KeyFrame;
inline constexpr std::uint8_t kH264PFrameKind = kH264PFrame - kH264KeyFrame;
inline constexpr std::uint8_t kH264BFrameKind = kH264BFrame - kH264KeyFrame;

inline constexpr std::uint16_t kH265KeyFrame = 400;
inline constexpr std::uint16_t kH265PFrame = 401;
inline constexpr std::uint16_t kH265BFrame = 402;

}  // namespace sentrova::media
