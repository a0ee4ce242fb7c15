#include "recognition/LPREdgeServersData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "core/CommCommand.h"
#include "core/CoreRoutines.h"
#include "core/StartupRoutines.h"
#include "model/ModelRoutines.h"
#include "platform/ProgramFolder.h"
#include "recognition/RecognitionRoutines.h"
#include "tests/support/TempFolder.h"

namespace sentrova::recognition {
namespace {

const std::string kCatalogue = PLATEWISE_CATALOGUE_FILE;

TEST(LPREdgeServers, ModelsAndVersionsFromTheShippedFile) {
  TLPREdgeServerModelsManager catalogue;
  catalogue.ThreadedLoad([&] { catalogue.LoadFromFile(kCatalogue); });
  TLPREdgeServerModel* model = catalogue.LocateModel("sentrova edge lpr");
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(catalogue.Ready());
  EXPECT_EQ(model->Name, "Sentrova Edge LPR");
  struct Case {
    const char* Asked;
    const char* Found;
    const char* Driver;
  };
  for (const Case& c : std::vector<Case>{{"2.0", "2.0", "TLPRDriverSentrovaEdge"},
                                         {"9.9", "3.0", "TLPRDriverSentrovaEdgeV3"},
                                         {"", "3.0", "TLPRDriverSentrovaEdgeV3"}}) {
    TLPREdgeServerVersionInfo* version = model->LocateVersionOrLatest(c.Asked);
    ASSERT_NE(version, nullptr) << c.Asked;
    EXPECT_EQ(version->Name, c.Found) << c.Asked;
    EXPECT_EQ(version->DriverClass, c.Driver) << c.Asked;
  }
  // Sorted by name ignoring case; only the plate-recognition lines.
  const TLPREdgeServerModelList& models = catalogue.Models();
  ASSERT_EQ(models.Count(), 3);
  EXPECT_EQ(models.Locate("GENERIC LPR SERVER"), 0);
  EXPECT_EQ(models.Locate("hikvision lpr server"), 1);
  EXPECT_EQ(models.Locate("VCA Edge Server"), -1);
  EXPECT_EQ(catalogue.LocateModel("Nothing"), nullptr);
}

TEST(LPREdgeServers, ALookupWaitsForTheLoaderOnlyAsLongAsItsBound) {
  TLPREdgeServerModelsManager catalogue;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  catalogue.ThreadedLoad([&catalogue, released] {
    released.wait();
    catalogue.AddModelData("Late Server")->AddVersionData("1", "TLPRDriverLate");
    catalogue.SortModels();
  });
  EXPECT_FALSE(catalogue.CheckReady(10));
  EXPECT_FALSE(catalogue.Ready());
  release.set_value();
  EXPECT_TRUE(catalogue.CheckReady());
  ASSERT_NE(catalogue.LocateModel("late server"), nullptr);

  // Without a loader the catalogue is ready at once, and empty.
  TLPREdgeServerModelsManager empty;
  EXPECT_TRUE(empty.CheckReady(0));
  EXPECT_EQ(empty.LocateModel("Late Server"), nullptr);
}

class LPREdgeServersStartUp : public ::testing::Test {
protected:
  void SetUp() override {
    platform::SetProgramFolder(Home.WithSlash());
    core::ClearStartupRegistry();
    core::ReleaseCommandMap();
  }
  void TearDown() override {
    core::RunFinalizationProcs(nullptr);
    core::ClearStartupRegistry();
    core::ReleaseCommandMap();
    platform::ResetProgramFolder();
  }
  testing::TempFolder Home;
};

TEST_F(LPREdgeServersStartUp, TheStartUpLoadsTheCatalogueAndTheShutdownFreesIt) {
  std::filesystem::copy_file(kCatalogue, Home.Path / std::string(model::kDeviceModelsCatalogueFileName));
  core::RegisterCoreRoutines();
  model::RegisterModelRoutines();
  RegisterRecognitionRoutines();
  ASSERT_EQ(core::RunInitializationProcs(nullptr), 0u);

  TLPREdgeServerModel* model = nullptr;
  TLPREdgeServerVersionInfo* version = nullptr;
  ASSERT_TRUE(LocateLPREdgeServerModel("Hikvision LPR Server", "1", model, version));
  EXPECT_EQ(version->DriverClass, "TLPRDriverHikvisionEdgeServer");
  // A model without versions: false, the model set and no version.
  EXPECT_FALSE(LocateLPREdgeServerModel("Generic LPR Server", "1", model, version));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Name, "Generic LPR Server");
  EXPECT_EQ(version, nullptr);
  EXPECT_FALSE(LocateLPREdgeServerModel("Nothing", "1", model, version));
  EXPECT_EQ(model, nullptr);

  EXPECT_EQ(core::RunFinalizationProcs(nullptr), 0u);
  EXPECT_EQ(LPREdgeServerModels(), nullptr);
  EXPECT_FALSE(LocateLPREdgeServerModel("Hikvision LPR Server", "1", model, version));
}

}  // namespace
}  // namespace sentrova::recognition
