#pragma once
// The advice texts a media driver shows while a user configures it: 29
// entries, each an identifier, a kind (information or attention) and a text in
// the active language. The texts are looked up when asked for, so they always
// follow the active language; the pairing of identifier, kind and text id is
// fixed (the text ids are not in ascending order from entry 17 on).
//
// Any thread may call these.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sentrova::model {

enum TMediaDriverMessageID : std::uint8_t {
  midNone,
  midNotSupFrameRateResolutionImageQuality,
  midConfigFrameRateResolutionImageQuality,
  midObsFrameRateResolutionImageQuality,
  midNotSupResolutionImageQuality,
  midConfigResolutionImageQuality,
  midObsResolutionImageQuality,
  midNotSupHTTPPushFrameRateResolutionImageQuality,
  midFrameRateLimiter,
  midNotSupFrameRate,
  midObsFrameRate,
  midNotSupImageQuality,
  midConfigImageQuality,
  midObsImageQuality,
  midNotSupFrameRateImageQuality,
  midConfigFrameRateImageQuality,
  midObsFrameRateImageQuality,
  midNotSupResolution,
  midConfigResolution,
  midObsResolution,
  midMPEG4Compliant,
  midConfigMJPEG,
  midConfigMPEG4,
  midConfigH264,
  midConfigH265,
  midNotSupNativeMJPEG,
  midStreamMethodTCP,
  midDisableRTSP,
  midEnableRTSP,
  midDisableHTTPTransport,
};

enum TMediaDriverMessageType : std::uint8_t { cmtInfo, cmtAttention };

struct TMediaDriverMessage {
  TMediaDriverMessageID ID = midNone;
  TMediaDriverMessageType MsgType = cmtInfo;
  std::string Msg;  // in the active language
};

// The table, indexed by identifier from 1 to 29; entry 0 (midNone) is empty.
using TMediaDriverMessages = std::array<TMediaDriverMessage, 30>;
TMediaDriverMessages MediaDriverMessages();

// The text id behind an identifier ("IDS_10028" for midConfigH265); empty for
// midNone and values outside the table.
std::string_view MediaDriverMessageTextID(TMediaDriverMessageID ID);

}  // namespace sentrova::model
