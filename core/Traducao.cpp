#include "core/Traducao.h"

#include <unordered_map>

#include "core/StartupRoutines.h"
#include "platform/ThreadSafety.h"

namespace sentrova::core {

namespace {

// The built-in table of the base language. Each unit that asks for a text
// adds its entry here.
const std::unordered_map<std::string_view, std::string_view>& BuiltInTable() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      // Default media profiles.
      {"IDS_16000", "Gravacao"},
      {"IDS_16002", "Visualizacao"},
  };
  return table;
}

platform::TMutex moduleLock;
std::shared_ptr<TD_Traducao> module GUARDED_BY(moduleLock);

}  // namespace

std::string BuiltInText(std::string_view textID) {
  const auto& table = BuiltInTable();
  const auto found = table.find(textID);
  return found == table.end() ? std::string() : std::string(found->second);
}

TD_Traducao::TD_Traducao()
    : FResources(std::make_unique<TLocalizationResources>(TLocalizationModuleType::lmLibrary)),
      FActiveLanguage(GetDefaultLanguageIndex()) {
  LanguageUpdateNotifier().Subscribe(TLanguageChangeNotifyProcObject(this, &TD_Traducao::LanguageChanged), true);
}

TD_Traducao::~TD_Traducao() {
  LanguageUpdateNotifier().Unsubscribe(TLanguageChangeNotifyProcObject(this, &TD_Traducao::LanguageChanged));
}

void TD_Traducao::LanguageChanged() { FActiveLanguage.store(GetActiveLanguageIndex()); }

int TD_Traducao::ActiveLanguage() const { return FActiveLanguage.load(); }

std::string TD_Traducao::GetTextOrDefault(std::string_view textID) const {
  // The library's resources carry no text format of ours: every language
  // answers with the base language's table.
  std::string text = BuiltInText(textID);
  return text.empty() ? std::string(textID) : text;
}

std::shared_ptr<TD_Traducao> D_Traducao() {
  platform::TMutexLock guard(moduleLock);
  if (!module) module = std::make_shared<TD_Traducao>();
  return module;
}

bool D_TraducaoAssigned() {
  platform::TMutexLock guard(moduleLock);
  return module != nullptr;
}

std::string TranslateText(std::string_view textID) { return D_Traducao()->GetTextOrDefault(textID); }

void CreateTraducao() { D_Traducao(); }

void FreeTraducao() {
  std::shared_ptr<TD_Traducao> taken;
  {
    platform::TMutexLock guard(moduleLock);
    taken.swap(module);
  }
}

void RegisterTraducaoRoutines() {
  RegisterInitializationProc(&CreateTraducao, "translation module");
  RegisterFinalizationProc(&FreeTraducao, "translation module");
}

}  // namespace sentrova::core
