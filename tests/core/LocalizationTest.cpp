// Localisation without the family's library, the language-change notifier,
// the media profile names, the floating-point state and the version text.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/CPUInfo.h"
#include "core/Localization.h"
#include "core/ProfileNames.h"
#include "core/Traducao.h"
#include "core/Version.h"
#include "platform/ProgramFolder.h"
#include "tests/support/TempFolder.h"

namespace sentrova::core {
namespace {

// A program folder without the localisation library.
class LocalizationTest : public ::testing::Test {
protected:
  void SetUp() override {
    platform::SetProgramFolder(Home.Path.string());
    ClearLanguageList();
    SetActiveLanguageIndex(0);
    LanguageUpdateNotifier().Clear();
  }
  void TearDown() override {
    FreeTraducao();
    UnsubscribeProfileNames();
    SetActiveLanguageIndex(0);
    LanguageUpdateNotifier().Clear();
    platform::ResetProgramFolder();
  }
  testing::TempFolder Home;
};

TEST_F(LocalizationTest, WithoutTheLibraryTextsComeFromTheBuiltInTableElseTheIdItself) {
  LoadLanguageList();
  EXPECT_TRUE(LanguageList().empty());
  EXPECT_EQ(DefaultLanguageID(), "");
  EXPECT_EQ(TranslateText("IDS_16000"), "Gravacao");
  EXPECT_EQ(TranslateText("IDS_16002"), "Visualizacao");
  EXPECT_EQ(TranslateText("IDS_42004"), "IDS_42004");
  EXPECT_EQ(TranslateText(""), "");
  EXPECT_FALSE(D_Traducao()->Resources().Loaded());
  EXPECT_EQ(GetDefaultLanguageIndex(), 1);
  EXPECT_EQ(LanguageIndexOf("pt-BR"), -1);
  // Made on first use, freed by the shutdown routine, made again on the next use.
  EXPECT_TRUE(D_TraducaoAssigned());
  FreeTraducao();
  EXPECT_FALSE(D_TraducaoAssigned());
  EXPECT_EQ(TranslateText("IDS_16000"), "Gravacao");
}

TEST_F(LocalizationTest, ResourceIdsAreTheOrdinalPlusOne) {
  EXPECT_EQ(LocalizationResourceID(TLocalizationModuleType::lmLibrary), 1);
  EXPECT_EQ(LocalizationResourceID(TLocalizationModuleType::lmDatabaseMaintenance), 13);
}

int calls = 0;
void CountCall() { ++calls; }

TEST_F(LocalizationTest, NotifierKeepsOneEntryPerHandlerAndTellsOnlyWhileALanguageIsActive) {
  calls = 0;
  LanguageUpdateNotifier().Subscribe(&CountCall, true);
  LanguageUpdateNotifier().Subscribe(&CountCall, true);
  LanguageUpdateNotifier().Subscribe(static_cast<TLanguageChangeNotifyProcStatic>(nullptr), true);
  EXPECT_EQ(calls, 0);  // the active index is 0
  EXPECT_EQ(LanguageUpdateNotifier().Count(), 1);
  SetActiveLanguageIndex(2);
  EXPECT_EQ(calls, 1);
  LanguageUpdateNotifier().Unsubscribe(&CountCall);
  LanguageUpdateNotifier().Subscribe(&CountCall, true);  // a language is active: told at once
  EXPECT_EQ(calls, 2);
  LanguageUpdateNotifier().Unsubscribe(&CountCall);
  SetActiveLanguageIndex(3);
  EXPECT_EQ(calls, 2);
}

// The module follows the active language through one subscribed procedure,
// so its end (also a module left to the statics' destruction at exit, after
// the notifier's lists) touches no list; a module made again follows as well.
TEST_F(LocalizationTest, TheModuleFollowsTheLanguageAndItsEndLeavesTheNotifierAlone) {
  SetActiveLanguageIndex(2);
  auto first = D_Traducao();
  EXPECT_EQ(first->ActiveLanguage(), 2);  // told at once
  SetActiveLanguageIndex(3);
  EXPECT_EQ(first->ActiveLanguage(), 3);
  const int subscribed = LanguageUpdateNotifier().Count();
  FreeTraducao();
  first.reset();
  EXPECT_EQ(LanguageUpdateNotifier().Count(), subscribed);
  SetActiveLanguageIndex(4);  // no module: nobody to tell
  auto second = D_Traducao();
  EXPECT_EQ(second->ActiveLanguage(), 4);
  SetActiveLanguageIndex(5);
  EXPECT_EQ(second->ActiveLanguage(), 5);
}

TEST_F(LocalizationTest, ProfileNamesFollowTheActiveLanguage) {
  SubscribeProfileNames();
  EXPECT_EQ(DefaultRecordingProfileName(), "");  // no language active yet
  SetActiveLanguageIndex(1);
  EXPECT_EQ(DefaultRecordingProfileName(), "Gravacao");
  EXPECT_EQ(DefaultViewingProfileName(), "Visualizacao");
  EXPECT_EQ(D_Traducao()->ActiveLanguage(), 1);
  UnsubscribeProfileNames();
  EXPECT_EQ(DefaultViewingProfileName(), "");
}

TEST(Version, TextOfTheProgramAndOfOtherReleaseKinds) {
  EXPECT_EQ(GetVersionText(), "SENTROVA 7.4.2 Final");
  EXPECT_EQ(GetVersionText(1, 3), "SENTROVA 7.4.2 Beta 3");
  EXPECT_EQ(GetReleaseKindText(0, 2), "Alpha 2");
  EXPECT_EQ(GetReleaseKindText(5, 1), "Dev 1");
  EXPECT_EQ(GetReleaseKindText(7, 1), "");
}

TEST(FPUControl, MaskedAroundALibraryCallAndRestoredAfter) {
  volatile double zero = 0.0;
  {
    TFPUExceptionsMasked masked;
#if defined(__x86_64__)
    // Bit 6 of the x87 control word is reserved and always reads as 1.
    EXPECT_EQ(GetFPUControlWord() | 0x40, kMaskedFPUControlWord | 0x40);
    EXPECT_EQ(GetSSEControlStatus() & 0x1F80u, 0x1F80u);
#endif
    EXPECT_TRUE(std::isinf(1.0 / zero));
  }
#if defined(__x86_64__)
  EXPECT_EQ(GetFPUControlWord(), 0x037F);
  EXPECT_EQ(GetSSEControlStatus() & 0xFFC0u, 0x1F80u);
#endif
}

}  // namespace
}  // namespace sentrova::core
