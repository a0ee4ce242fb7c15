/*
 * Keeps the process-wide language state. LoadLanguageList binds the localisation library for one
 * call, copies its default ids and language list under stateLock, and unloads it again.
 * SetActiveLanguageIndex changes the active index kept beside the list and then fires the
 * notifier. The notifier's handlers sit in two delegates under their own lock and are run from
 * copies taken outside it. TLocalizationResources binds the library the same way to read and
 * inflate one module's resource.
 */
#include "core/Localization.h"

#include <algorithm>

#include "core/GeneralHelpers.h"
#include "core/LibraryLoader.h"
#include "core/LocaleText.h"
#include "core/StartupRoutines.h"
#include "core/Utf16.h"
#include "platform/ThreadSafety.h"

namespace sentrova::core {

namespace {

// Upper bounds on the sizes the library reports, checked before anything is allocated for them.
constexpr std::int32_t kMaxLanguages = 1024;
constexpr std::int32_t kMaxFlagSize = 1 << 20;
constexpr std::int32_t kMaxResourceSize = 64 << 20;

platform::TMutex stateLock;
std::vector<TLanguageIDData> languageList GUARDED_BY(stateLock);
std::string defaultLanguageID GUARDED_BY(stateLock);
std::string defaultSystemLanguageID GUARDED_BY(stateLock);
// 0 means no language is active; Subscribe treats 1 and above as active.
int activeLanguageIndex GUARDED_BY(stateLock) = 0;

platform::TMutex notifierLock;
TDelegate<TLanguageChangeNotifyProcStatic> staticHandlers GUARDED_BY(notifierLock);
TDelegate<TLanguageChangeNotifyProcObject> objectHandlers GUARDED_BY(notifierLock);

// A text of the library, bounded so that a missing terminator cannot run away.
std::string LibraryText(const char16_t* text) {
  if (text == nullptr) return {};
  // Text is read up to 4096 UTF-16 units; a longer one is cut there.
  std::size_t length = 0;
  while (length < 4096 && text[length] != u'\0') ++length;
  return Utf16ToUtf8(std::u16string_view(text, length));
}

// Unloads the library when the use ends, whatever happens.
struct TBoundLibrary {
  TLocalizationLibrary Library;
  bool Bound = false;
  // Bound records whether binding succeeded, and the destructor unloads only then, so an early
  // return after a failed bind frees nothing.
  TBoundLibrary() : Bound(BindLocalizationLibrary(Library)) {}
  ~TBoundLibrary() {
    if (Bound) UnloadLibrary(Library.Handle);
  }
};

}  // namespace

int LocalizationResourceID(TLocalizationModuleType module) { return static_cast<int>(module) + 1; }

void ClearLanguageList() {
  platform::TMutexLock guard(stateLock);
  languageList.clear();
  defaultLanguageID.clear();
  defaultSystemLanguageID.clear();
}

void LoadLanguageList() {
  // The list is emptied first, so a failure at any later step leaves no stale list or ids behind.
  ClearLanguageList();
  TBoundLibrary bound;
  if (!bound.Bound) return;
  const TLocalizationLibrary& library = bound.Library;
  const std::string defaultID = LibraryText(library.GetDefaultLanguageID());
  // Without a default id nothing is stored, not even the system id.
  if (defaultID.empty()) return;
  const std::string systemID = LibraryText(library.GetDefaultSystemLanguageID());
  {
    platform::TMutexLock guard(stateLock);
    defaultLanguageID = defaultID;
    if (!systemID.empty()) defaultSystemLanguageID = systemID;
  }
  // A missing system id keeps the default id but loads no languages.
  if (systemID.empty()) return;
  const std::int32_t count = library.GetLanguageCount();
  if (count <= 0 || count > kMaxLanguages) return;
  std::vector<TLanguageID> languages(static_cast<std::size_t>(count));
  // The checked count sizes the vector the library fills; a failing call leaves the list empty.
  if (!library.GetLanguageList(languages.data())) return;

  std::vector<TLanguageIDData> list;
  for (const TLanguageID& language : languages) {
    TLanguageIDData data;
    data.ID = LibraryText(language.ID);
    data.Name = LibraryText(language.Name);
    data.Charset = language.Charset;
    data.Index = language.Index;
    // Flags are asked for only when the language has an ID; a reported size of 0 or above 1 MB
    // leaves FlagBitmap empty.
    if (language.ID != nullptr) {
      const std::int32_t size = library.GetLanguageCountryFlagSize(language.ID);
      if (size > 0 && size <= kMaxFlagSize) {
        data.FlagBitmap.resize(static_cast<std::size_t>(size));
        library.GetLanguageCountryFlagData(language.ID, data.FlagBitmap.data());
      }
    }
    list.push_back(std::move(data));
  }
  // The list is built without the lock and swapped in whole, so readers see either the empty list
  // or the complete one.
  platform::TMutexLock guard(stateLock);
  languageList = std::move(list);
}

std::vector<TLanguageIDData> LanguageList() {
  platform::TMutexLock guard(stateLock);
  return languageList;
}

std::string DefaultLanguageID() {
  platform::TMutexLock guard(stateLock);
  return defaultLanguageID;
}

std::string DefaultSystemLanguageID() {
  platform::TMutexLock guard(stateLock);
  return defaultSystemLanguageID;
}

int LanguageIndexOf(std::string_view id) {
  platform::TMutexLock guard(stateLock);
  for (const TLanguageIDData& language : languageList) {
    // Answers the library's Index of the match, not its position in the list; matching ignores
    // case, so "PT-br" finds "pt-BR".
    if (SameTextLocale(language.ID, id)) return language.Index;
  }
  return -1;
}

int GetDefaultLanguageIndex() {
  const int index = LanguageIndexOf(DefaultLanguageID());
  // An unknown default id (-1) or an Index of 0 falls back to 1, so an empty list yields 1.
  return index > 0 ? index : 1;
}

int GetActiveLanguageIndex() {
  platform::TMutexLock guard(stateLock);
  return activeLanguageIndex;
}

void SetActiveLanguageIndex(int index) {
  {
    platform::TMutexLock guard(stateLock);
    // Setting the same index again notifies no one.
    if (activeLanguageIndex == index) return;
    activeLanguageIndex = index;
  }
  // Handlers run after stateLock is released, so a handler that reads the active index does not
  // wait on a lock its own caller holds.
  LanguageUpdateNotifier().Notify();
}

void ActivateDefaultLanguage() { SetActiveLanguageIndex(GetDefaultLanguageIndex()); }

void DeactivateLanguage() { SetActiveLanguageIndex(0); }

void RegisterLocalizationRoutines() {
  // The list is registered ahead of the active language, whose default index is looked up in the
  // list that LoadLanguageList fills.
  RegisterInitializationProc(&LoadLanguageList, "language list");
  RegisterFinalizationProc(&ClearLanguageList, "language list");
  RegisterInitializationProc(&ActivateDefaultLanguage, "active language");
  RegisterFinalizationProc(&DeactivateLanguage, "active language");
}

// ---------------------------------------------------------------------------
// Notifier

void TLanguageUpdateNotifier::Subscribe(TLanguageChangeNotifyProcStatic proc, bool notifyIfAlreadyActive) {
  if (proc == nullptr) return;
  {
    platform::TMutexLock guard(notifierLock);
    staticHandlers.Add(proc);
  }
  // The immediate call happens outside notifierLock, so the handler may itself subscribe or
  // unsubscribe.
  if (notifyIfAlreadyActive && GetActiveLanguageIndex() >= 1) proc();
}

void TLanguageUpdateNotifier::Subscribe(const TLanguageChangeNotifyProcObject& proc, bool notifyIfAlreadyActive) {
  if (!proc) return;
  {
    platform::TMutexLock guard(notifierLock);
    objectHandlers.Add(proc);
  }
  if (notifyIfAlreadyActive && GetActiveLanguageIndex() >= 1) proc();
}

void TLanguageUpdateNotifier::Unsubscribe(TLanguageChangeNotifyProcStatic proc) {
  platform::TMutexLock guard(notifierLock);
  staticHandlers.Remove(proc);
}

void TLanguageUpdateNotifier::Unsubscribe(const TLanguageChangeNotifyProcObject& proc) {
  platform::TMutexLock guard(notifierLock);
  objectHandlers.Remove(proc);
}

void TLanguageUpdateNotifier::Notify() {
  // Handlers are copied under the lock and called outside it, so one may subscribe or unsubscribe
  // during the round; one removed meanwhile can still be called this time.
  std::vector<TLanguageChangeNotifyProcStatic> statics;
  std::vector<TLanguageChangeNotifyProcObject> objects;
  {
    platform::TMutexLock guard(notifierLock);
    for (auto handler : staticHandlers) statics.push_back(handler);
    for (auto handler : objectHandlers) objects.push_back(handler);
  }
  for (auto handler : statics) handler();
  for (const auto& handler : objects) handler();
}

int TLanguageUpdateNotifier::Count() {
  platform::TMutexLock guard(notifierLock);
  return staticHandlers.Count() + objectHandlers.Count();
}

void TLanguageUpdateNotifier::Clear() {
  platform::TMutexLock guard(notifierLock);
  staticHandlers = {};
  objectHandlers = {};
}

TLanguageUpdateNotifier& LanguageUpdateNotifier() {
  static TLanguageUpdateNotifier notifier;
  return notifier;
}

// ---------------------------------------------------------------------------
// Resources

TLocalizationResources::TLocalizationResources(TLocalizationModuleType module) : FModule(module) {
  // The library stays bound only while this constructor runs; the resource bytes are read into the
  // object's own buffer before it unloads.
  TBoundLibrary bound;
  if (!bound.Bound) return;
  const std::int32_t id = LocalizationResourceID(module);
  const std::int32_t size = bound.Library.GetLocalizationResourceSize(id);
  if (size <= 0 || size > kMaxResourceSize) return;
  TBytes compressed(static_cast<std::size_t>(size));
  if (!bound.Library.GetLocalizationResourceData(id, compressed.data())) return;
  // Set before inflating, so Loaded() is true even when FStream ends up empty.
  FLoaded = true;
  // A resource that does not inflate leaves the stream empty.
  FStream = DecompressBytes(compressed);
}

}  // namespace sentrova::core
