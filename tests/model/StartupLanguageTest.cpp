// The start-up entries leave the default language active, so that the
// localised defaults written into new records are named: the default media
// profiles and a new camera's profile and bookmark texts.

#include <gtest/gtest.h>

#include <string>

#include "core/CoreRoutines.h"
#include "core/Localization.h"
#include "core/ProfileNames.h"
#include "core/StartupRoutines.h"
#include "model/CamerasLibrary.h"
#include "model/MediaProfilesLibrary.h"
#include "model/ModelRoutines.h"
#include "platform/ProgramFolder.h"
#include "tests/support/StartupRegistry.h"
#include "tests/support/TempFolder.h"

namespace sentrova::model {
namespace {

class StartupLanguage : public testing::StartupRegistryTest {
protected:
  void SetUp() override {
    StartupRegistryTest::SetUp();
    platform::SetProgramFolder(Home.WithSlash());  // no localisation library there
    ClearDefaultMediaProfiles();
  }
  void TearDown() override {
    StartupRegistryTest::TearDown();
    platform::ResetProgramFolder();
  }
  testing::TempFolder Home;
};

TEST_F(StartupLanguage, TheEntriesMakeTheBaseLanguageActiveSoNewRecordsCarryItsNamesUntilTheStop) {
  core::RegisterCoreRoutines();
  RegisterModelRoutines();
  ASSERT_EQ(core::RunInitializationProcs(nullptr), 0u);

  EXPECT_EQ(core::GetActiveLanguageIndex(), 1);  // the base language: no library names another
  EXPECT_EQ(core::DefaultRecordingProfileName(), "Gravacao");
  EXPECT_EQ(core::DefaultViewingProfileName(), "Visualizacao");
  EXPECT_EQ(GetDefaultMediaProfiles(),
            "4-CO:296-AC1:11-NO:Gravacao37-DE:Perfil padrão de gravação de vídeo4-CV:023-PV:4-RES:5-TXQ:45-TQM:04-AA:0"
            "104-AC2:15-NO:Visualizacao41-DE:Perfil padrão de visualização de vídeo4-CV:023-PV:4-RES:5-TXQ:75-TQM:0"
            "4-AA:0");

  TCameraData camera;
  ASSERT_TRUE(camera.Deserialize({}));  // every field at its default
  EXPECT_EQ(camera.Streaming.Recording.MediaProfile, "Gravacao");
  EXPECT_EQ(camera.MotionDetection.Profile.Profile, "Gravacao");
  EXPECT_EQ(camera.Recording.SelfHealing.Bookmark.Description, "Auto-Cura");
  EXPECT_EQ(camera.Streaming.Recording.ProfileChange.Bookmark.Description, "Troca de perfil de gravação");

  // The stop undoes it: no language active, the names empty again.
  EXPECT_EQ(core::RunFinalizationProcs(nullptr), 0u);
  EXPECT_EQ(core::GetActiveLanguageIndex(), 0);
  EXPECT_EQ(core::DefaultRecordingProfileName(), "");
  EXPECT_EQ(SelfHealingBookmarkDefaultText(), "");
}

}  // namespace
}  // namespace sentrova::model
