#pragma once
// Media profiles: a way of recording or viewing a camera (a video compression,
// an encoded video profile of resolution and transmission quality, audio on or
// off), the packed text in which profiles and profile lists are stored, and
// the text of the two default profiles, one for recording and one for viewing.
//
// The records live in the object model rather than beside the decoders
// because their users are the camera record (this layer) and the connection
// records of the recognition drivers (above it); the media layer is below
// neither of them.
//
// Texts are packed string lists (core/SafeString.h): each item as its length
// in UTF-16 code units, "-", the item. A profile list is the packed list of
// "CO:<count>" and, for profile i from 1, "AC<i>:" followed by the packed list
// of "NO:" name, "DE:" description, "CV:" compression ordinal, "PV:" video
// profile and "AA:" 1 or 0.
//
// Plain values; any thread may use its own. The default-profiles text is
// cached process-wide under a lock; any thread may ask for it.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Types.h"

namespace sentrova::model {

// The packed video profile: "RES:", "TXQ:" and "TQM:" items (MakeVideoProfile).
using TVideoProfileRawData = std::string;

struct TMediaProfileVideoData {
  core::TVideoCompressionType Compression = core::TVideoCompressionType::vcNone;
  TVideoProfileRawData Profile;
};
BOOST_DESCRIBE_STRUCT(TMediaProfileVideoData, (), (Compression, Profile))

struct TMediaProfileAudioData {
  bool Activate = false;
};
BOOST_DESCRIBE_STRUCT(TMediaProfileAudioData, (), (Activate))

// Written field by field by the record serialiser where a record carries a
// profile (core/RecordSerialization.h): "Name", "Description", "Video",
// "Audio", the last two as blocks of their own.
struct TMediaProfileData {
  std::string Name;
  std::string Description;
  TMediaProfileVideoData Video;
  TMediaProfileAudioData Audio;

  // Empty texts, vcNone, no audio.
  void SetDefaults();
};
BOOST_DESCRIBE_STRUCT(TMediaProfileData, (), (Name, Description, Video, Audio))

struct TMediaProfilesList {
  std::vector<TMediaProfileData> Profiles;
};

// The packed list "RES:" Resolution, "TXQ:" quality, "TQM:" mode (decimal).
std::string MakeVideoProfile(std::string_view Resolution, std::int32_t TransmissionQuality,
                             std::uint8_t TransmissionQualityMode);

// The profile-list text of Profiles; with Compress, core::CompressText of it
// (UTF-8, zlib, Base64).
std::string MediaProfilesToText(const std::vector<TMediaProfileData>& Profiles, bool Compress);

// The uncompressed list text of the two default profiles: "IDS_16000"
// (recording, quality 4) and "IDS_16002" (viewing, quality 7), described by
// "IDS_33001" and "IDS_33003". Built on first use and cached; the cache is
// built anew when the active language has changed since (the names would
// otherwise stay in the language, or the emptiness, of the first call).
std::string GetDefaultMediaProfiles();

// The shutdown routine: drops the cache.
void ClearDefaultMediaProfiles();

}  // namespace sentrova::model
