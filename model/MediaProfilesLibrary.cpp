/*
 * Packs media profiles into prefixed text items and caches the default profile set for the active
 * language behind a mutex. GetDefaultMediaProfiles returns the cached text when it was built for
 * the current language index, and otherwise builds the text and stores it.
 * ClearDefaultMediaProfiles forces a rebuild on the next call.
 */
#include "model/MediaProfilesLibrary.h"

#include "core/GeneralHelpers.h"
#include "core/Localization.h"
#include "core/ProfileNames.h"
#include "core/SafeString.h"
#include "core/Traducao.h"
#include "platform/ThreadSafety.h"

namespace sentrova::model {

namespace {

platform::TMutex cacheLock;
bool cacheBuilt GUARDED_BY(cacheLock) = false;
int cacheLanguage GUARDED_BY(cacheLock) = 0;
std::string cacheText GUARDED_BY(cacheLock);

// Writes only the name, description, compression, video profile and audio switch, each after a
// two-letter prefix.
std::string ProfileText(const TMediaProfileData& profile) {
  return core::JoinPackedStrings({
      "NO:" + profile.Name,
      "DE:" + profile.Description,
      "CV:" + std::to_string(static_cast<int>(profile.Video.Compression)),
      "PV:" + profile.Video.Profile,
      std::string("AA:") + (profile.Audio.Activate ? "1" : "0"),
  });
}

std::string BuildDefaultMediaProfiles() {
  TMediaProfileData recording;
  recording.Name = core::DefaultRecordingProfileName();
  recording.Description = core::TranslateText("IDS_33001");
  recording.Video.Profile = MakeVideoProfile("", 4, 0);
  TMediaProfileData viewing;
  viewing.Name = core::DefaultViewingProfileName();
  viewing.Description = core::TranslateText("IDS_33003");
  viewing.Video.Profile = MakeVideoProfile("", 7, 0);
  return MediaProfilesToText({recording, viewing}, false);
}

}  // namespace

void TMediaProfileData::SetDefaults() { *this = TMediaProfileData(); }

std::string MakeVideoProfile(std::string_view Resolution, std::int32_t TransmissionQuality,
                             std::uint8_t TransmissionQualityMode) {
  return core::JoinPackedStrings({
      "RES:" + std::string(Resolution),
      "TXQ:" + std::to_string(TransmissionQuality),
      "TQM:" + std::to_string(static_cast<int>(TransmissionQualityMode)),
  });
}

// For two profiles the items are "CO:2", "AC1:..." and "AC2:...", numbered from 1; compression,
// when asked for, applies to the joined whole.
std::string MediaProfilesToText(const std::vector<TMediaProfileData>& Profiles, bool Compress) {
  core::TStringArray items;
  items.reserve(Profiles.size() + 1);
  items.push_back("CO:" + std::to_string(Profiles.size()));
  for (std::size_t i = 0; i < Profiles.size(); ++i) {
    items.push_back("AC" + std::to_string(i + 1) + ":" + ProfileText(Profiles[i]));
  }
  const std::string text = core::JoinPackedStrings(items);
  return Compress ? core::CompressText(text) : text;
}

// Two threads that miss at the same time both build the text; the later store wins, and for one
// language both texts are equal.
std::string GetDefaultMediaProfiles() {
  const int language = core::GetActiveLanguageIndex();
  {
    platform::TMutexLock guard(cacheLock);
    if (cacheBuilt && cacheLanguage == language) return cacheText;
  }
  // Built outside the lock: the translations may make the translation module.
  std::string text = BuildDefaultMediaProfiles();
  platform::TMutexLock guard(cacheLock);
  cacheBuilt = true;
  cacheLanguage = language;
  cacheText = text;
  return text;
}

// Setting cacheBuilt to false is enough to make the next call rebuild; the other resets only drop
// the stored text.
void ClearDefaultMediaProfiles() {
  platform::TMutexLock guard(cacheLock);
  cacheBuilt = false;
  cacheLanguage = 0;
  cacheText.clear();
}

}  // namespace sentrova::model
