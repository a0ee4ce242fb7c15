/*
 * Turns a fixed table of driver advice entries into a table indexed by identifier, translating
 * each text id on every call. It also maps an identifier back to its text id by a linear search.
 */
#include "model/MediaDriverMessages.h"

#include "core/Traducao.h"

namespace sentrova::model {

namespace {

struct TEntry {
  TMediaDriverMessageID ID;
  TMediaDriverMessageType MsgType;
  std::string_view TextID;
};

// Each identifier from 1 to 29 appears exactly once, so the built table has every slot filled
// except slot 0.
constexpr std::array<TEntry, 29> kEntries = {{
    {midNotSupFrameRateResolutionImageQuality, cmtInfo, "IDS_10000"},
    {midConfigFrameRateResolutionImageQuality, cmtInfo, "IDS_10001"},
    {midObsFrameRateResolutionImageQuality, cmtInfo, "IDS_10002"},
    {midNotSupResolutionImageQuality, cmtInfo, "IDS_10003"},
    {midConfigResolutionImageQuality, cmtInfo, "IDS_10004"},
    {midObsResolutionImageQuality, cmtInfo, "IDS_10005"},
    {midNotSupHTTPPushFrameRateResolutionImageQuality, cmtInfo, "IDS_10006"},
    {midFrameRateLimiter, cmtAttention, "IDS_10007"},
    {midNotSupFrameRate, cmtInfo, "IDS_10008"},
    {midObsFrameRate, cmtInfo, "IDS_10009"},
    {midNotSupImageQuality, cmtInfo, "IDS_10010"},
    {midConfigImageQuality, cmtInfo, "IDS_10011"},
    {midObsImageQuality, cmtInfo, "IDS_10012"},
    {midNotSupFrameRateImageQuality, cmtInfo, "IDS_10013"},
    {midConfigFrameRateImageQuality, cmtInfo, "IDS_10014"},
    {midObsFrameRateImageQuality, cmtInfo, "IDS_10015"},
    {midNotSupResolution, cmtInfo, "IDS_10021"},
    {midConfigResolution, cmtInfo, "IDS_10022"},
    {midObsResolution, cmtInfo, "IDS_10023"},
    {midMPEG4Compliant, cmtAttention, "IDS_10016"},
    {midConfigMJPEG, cmtAttention, "IDS_10017"},
    {midConfigMPEG4, cmtAttention, "IDS_10018"},
    {midConfigH264, cmtAttention, "IDS_10024"},
    {midConfigH265, cmtAttention, "IDS_10028"},
    {midNotSupNativeMJPEG, cmtAttention, "IDS_10019"},
    {midStreamMethodTCP, cmtAttention, "IDS_10020"},
    {midDisableRTSP, cmtAttention, "IDS_10025"},
    {midEnableRTSP, cmtAttention, "IDS_10026"},
    {midDisableHTTPTransport, cmtAttention, "IDS_10027"},
}};

}  // namespace

// Slot 0 keeps its default: midNone, cmtInfo and an empty text. Translation happens on every call,
// so a result kept by a caller stays in the language it was built in.
TMediaDriverMessages MediaDriverMessages() {
  TMediaDriverMessages messages;
  for (const TEntry& entry : kEntries) {
    messages[entry.ID] = {entry.ID, entry.MsgType, core::TranslateText(entry.TextID)};
  }
  return messages;
}

// Unlisted values, midNone included, fall through to an empty view; a found view points into the
// static table.
std::string_view MediaDriverMessageTextID(TMediaDriverMessageID ID) {
  for (const TEntry& entry : kEntries) {
    if (entry.ID == ID) return entry.TextID;
  }
  return {};
}

}  // namespace sentrova::model
