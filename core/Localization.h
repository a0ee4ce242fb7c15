#pragma once
// The product family's localisation library and the process-wide notifier of
// language changes.
//
// The library (core/LibraryLoader.h, BindLocalizationLibrary) tells which
// languages are installed and holds each module's compressed translation
// resource. It lies outside the system: when it is absent, of another
// version or incomplete, the language list stays empty, no resource loads,
// and every text comes from the built-in table (core/Traducao.h).
//
// Threads: LoadLanguageList runs once at start on the main thread; the
// lookups, the notifier and the active index may be used from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "core/Delegates.h"

namespace sentrova::core {

enum class TLocalizationModuleType : std::uint8_t {
  lmLibrary,
  lmAdministration,
  lmSurveillance,
  lmServer,
  lmQuentaLive,
  lmQuentaLiveCore,
  lmQuentaPlayback,
  lmPlayer,
  lmLangConfig,
  lmKeyboard,
  lmServiceManager,
  lmClientUpdater,
  lmDatabaseMaintenance,
};

// The library's resource id of a module: its ordinal plus one (1 to 13).
int LocalizationResourceID(TLocalizationModuleType module);

// One language as the library hands it over, in this platform's native layout.
struct TLanguageID {
  const char16_t* ID = nullptr;
  const char16_t* Name = nullptr;
  std::uint8_t Charset = 0;
  std::int32_t Index = 0;
};

struct TLanguageIDData {
  std::string ID;
  std::string Name;
  std::uint8_t Charset = 0;
  int Index = 0;
  TBytes FlagBitmap;
};

// Empties the list, then fills it and the default ids from the library; stops
// quietly wherever the library fails. Languages beyond 1024, and flags larger
// than 1 MB, are not taken.
void LoadLanguageList();
// Empties the list and the default ids.
void ClearLanguageList();
std::vector<TLanguageIDData> LanguageList();
std::string DefaultLanguageID();
std::string DefaultSystemLanguageID();

// The Index of the first language whose ID equals id ignoring case, else -1.
int LanguageIndexOf(std::string_view id);
// LanguageIndexOf(DefaultLanguageID()) when above 0, else 1.
int GetDefaultLanguageIndex();
// 0 at start; only SetActiveLanguageIndex changes it.
int GetActiveLanguageIndex();
// Sets the active index and, when it changed, tells every subscriber.
void SetActiveLanguageIndex(int index);

// The start-up routines of this unit (RegisterLocalizationRoutines):
// LoadLanguageList binds the localisation library by name; then the default
// language (GetDefaultLanguageIndex: the base language unless the library
// names another) is made active, so that every localised default a unit
// subscribes (the default media profile names, the camera's bookmark texts)
// is filled, whether it subscribes before or after. At shutdown no language
// is active and the list is emptied again. Main thread.
void ActivateDefaultLanguage();
void DeactivateLanguage();
void RegisterLocalizationRoutines();

using TLanguageChangeNotifyProcStatic = void (*)();
using TLanguageChangeNotifyProcObject = TMethod<>;

// The handlers told of a language change. A handler already subscribed is not
// added twice; an empty one is ignored. Handlers run outside the notifier's
// lock, on the thread that changed the language.
class TLanguageUpdateNotifier {
public:
  // Adds proc; with notifyIfAlreadyActive it is also called at once when a
  // language is active (GetActiveLanguageIndex() >= 1).
  void Subscribe(TLanguageChangeNotifyProcStatic proc, bool notifyIfAlreadyActive);
  void Subscribe(const TLanguageChangeNotifyProcObject& proc, bool notifyIfAlreadyActive);
  void Unsubscribe(TLanguageChangeNotifyProcStatic proc);
  void Unsubscribe(const TLanguageChangeNotifyProcObject& proc);
  // Calls every handler, plain procedures first.
  void Notify();
  int Count();
  void Clear();
};

TLanguageUpdateNotifier& LanguageUpdateNotifier();

// One module's translation resource, read from the library and inflated.
class TLocalizationResources {
public:
  explicit TLocalizationResources(TLocalizationModuleType module);
  TLocalizationModuleType Module() const { return FModule; }
  // True once the compressed data was read, even when it did not inflate.
  bool Loaded() const { return FLoaded; }
  // The inflated resource; empty when it did not inflate.
  const TBytes& Stream() const { return FStream; }

private:
  TLocalizationModuleType FModule;
  TBytes FStream;
  bool FLoaded = false;
};

}  // namespace sentrova::core
