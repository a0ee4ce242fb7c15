#pragma once
// Texts that reach users, looked up by text id ("IDS_" and digits) in the
// current language, with the built-in table of the base language
// ("Portuguese (Brazil)") behind them and the id itself as the last answer.
//
// The translation module D_Traducao is made by the start-up routine or by the
// first TranslateText, whichever comes first (guarded, so two threads asking
// for their first text at once make one module), and freed by the shutdown
// routine. Any thread may call TranslateText.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/Localization.h"

namespace sentrova::core {

// The base-language text of id from the built-in table; empty when the table
// has no such entry.
std::string BuiltInText(std::string_view textID);

class TD_Traducao {
public:
  // Loads the library module's resource and subscribes to language changes
  // (told at once when a language is active).
  TD_Traducao();
  ~TD_Traducao();
  TD_Traducao(const TD_Traducao&) = delete;
  TD_Traducao& operator=(const TD_Traducao&) = delete;

  // The text of textID; textID itself when there is none.
  std::string GetTextOrDefault(std::string_view textID) const;
  const TLocalizationResources& Resources() const { return *FResources; }
  // The dispatcher's active language: the default index until a change is told.
  int ActiveLanguage() const;

  // Takes the active language; told through the notifier.
  void LanguageChanged();

private:

  std::unique_ptr<TLocalizationResources> FResources;
  std::atomic<int> FActiveLanguage{1};
};

// The module, made when missing.
std::shared_ptr<TD_Traducao> D_Traducao();
// Whether the module exists now.
bool D_TraducaoAssigned();
std::string TranslateText(std::string_view textID);

// Start-up: makes the module unless it exists. Shutdown: takes it out of its
// slot and frees it (readers that hold it finish first).
void CreateTraducao();
void FreeTraducao();
void RegisterTraducaoRoutines();

}  // namespace sentrova::core
