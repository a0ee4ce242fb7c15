#include "model/MediaProfilesLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/GeneralHelpers.h"
#include "tests/model/ModelTestSupport.h"

namespace sentrova::model {
namespace {

using testing::model_support::ActiveLanguageTest;

class MediaProfiles : public ActiveLanguageTest {};

TEST_F(MediaProfiles, PackedTexts) {
  EXPECT_EQ(MakeVideoProfile("", 4, 0), "4-RES:5-TXQ:45-TQM:0");
  EXPECT_EQ(MakeVideoProfile("1920x1080", 10, 2), "13-RES:1920x10806-TXQ:105-TQM:2");
  EXPECT_EQ(MediaProfilesToText({}, false), "4-CO:0");

  TMediaProfileData unnamed;
  unnamed.Video.Compression = core::TVideoCompressionType::vcH264;
  unnamed.Audio.Activate = true;
  // "NO:" is written although the name is empty: the item itself is not.
  const std::string text = MediaProfilesToText({unnamed}, false);
  EXPECT_EQ(text, "4-CO:131-AC1:3-NO:3-DE:4-CV:53-PV:4-AA:1");
  EXPECT_EQ(core::DecompressText(MediaProfilesToText({unnamed}, true)), text);

  unnamed.SetDefaults();
  EXPECT_EQ(unnamed.Video.Compression, core::TVideoCompressionType::vcNone);
  EXPECT_FALSE(unnamed.Audio.Activate);
}

TEST_F(MediaProfiles, TheTwoDefaultProfilesInTheBaseLanguage) {
  // Lengths count UTF-16 code units: "padrão" counts 6.
  const std::string expected =
      "4-CO:296-AC1:11-NO:Gravacao37-DE:Perfil padrão de gravação de vídeo4-CV:023-PV:4-RES:5-TXQ:45-TQM:04-AA:0"
      "104-AC2:15-NO:Visualizacao41-DE:Perfil padrão de visualização de vídeo4-CV:023-PV:4-RES:5-TXQ:75-TQM:04-AA:0";
  EXPECT_EQ(GetDefaultMediaProfiles(), expected);
  EXPECT_EQ(GetDefaultMediaProfiles(), expected);  // from the cache
}

TEST_F(MediaProfiles, TheCacheFollowsALanguageChange) {
  // Asked before any language is active, the names are empty; once a language
  // is active the text is built again rather than kept empty for good.
  core::UnsubscribeProfileNames();
  core::SetActiveLanguageIndex(0);
  ClearDefaultMediaProfiles();
  EXPECT_NE(GetDefaultMediaProfiles().find("AC1:3-NO:37-DE:"), std::string::npos);
  core::SubscribeProfileNames();
  core::SetActiveLanguageIndex(1);
  EXPECT_NE(GetDefaultMediaProfiles().find("11-NO:Gravacao"), std::string::npos);
}

}  // namespace
}  // namespace sentrova::model
