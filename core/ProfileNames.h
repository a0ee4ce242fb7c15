#pragma once
// The localised display names of the two default media profiles (recording:
// text id "IDS_16000"; viewing: "IDS_16002"), kept with the media frame
// types (core/Types.h).
//
// The start-up routine subscribes a handler to the language-change notifier
// (core/Localization.h); the handler sets both names through TranslateText.
// The names stay empty until the handler first runs, which happens when a
// language is active. The shutdown routine unsubscribes and empties them.
// Any thread may read them.

#include <string>

namespace sentrova::core {

std::string DefaultRecordingProfileName();
std::string DefaultViewingProfileName();

void SubscribeProfileNames();
void UnsubscribeProfileNames();
void RegisterProfileNamesRoutines();

}  // namespace sentrova::core
