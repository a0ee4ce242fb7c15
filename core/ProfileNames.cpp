/*
 * Keeps the two default profile names in strings guarded by one mutex. The handler subscribed to
 * the language-change notifier refreshes them, and the getters copy them out under the same lock.
 * The registered start-up routine subscribes the handler, and the registered shutdown routine
 * unsubscribes it and then empties both names.
 */
#include "core/ProfileNames.h"

#include "core/Localization.h"
#include "core/StartupRoutines.h"
#include "core/Traducao.h"
#include "platform/ThreadSafety.h"

namespace sentrova::core {

namespace {

platform::TMutex namesLock;
std::string recordingName GUARDED_BY(namesLock);
std::string viewingName GUARDED_BY(namesLock);

void UpdateProfileNames() {
  // Translated outside the lock: TranslateText may make the translation module.
  std::string recording = TranslateText("IDS_16000");
  std::string viewing = TranslateText("IDS_16002");
  // Both names are assigned within one lock hold, so a single reader never sees one name replaced
  // without the other.
  platform::TMutexLock guard(namesLock);
  recordingName = std::move(recording);
  viewingName = std::move(viewing);
}

}  // namespace

std::string DefaultRecordingProfileName() {
  platform::TMutexLock guard(namesLock);
  // Answers a copy, so the caller keeps nothing that points into the guarded string once the lock
  // is released.
  return recordingName;
}

std::string DefaultViewingProfileName() {
  platform::TMutexLock guard(namesLock);
  return viewingName;
}

void SubscribeProfileNames() { LanguageUpdateNotifier().Subscribe(&UpdateProfileNames, true); }

void UnsubscribeProfileNames() {
  LanguageUpdateNotifier().Unsubscribe(&UpdateProfileNames);
  platform::TMutexLock guard(namesLock);
  recordingName.clear();
  viewingName.clear();
}

void RegisterProfileNamesRoutines() {
  RegisterInitializationProc(&SubscribeProfileNames, "media profile names");
  RegisterFinalizationProc(&UnsubscribeProfileNames, "media profile names");
}

}  // namespace sentrova::core
