/*
 * Checks the catalogue of edge-server models. It covers loading the catalogue on another thread
 * through ThreadedLoad, finding models and versions by name, and waiting for the load with
 * CheckReady. It also covers the start-up and shutdown routines that create and free the shared
 * catalogue. The start-up tests copy the shipped catalogue into a temporary program folder and run
 * the registered initialization procedures. They then resolve LPR and analytics driver classes
 * from camera firmware entries and edge-server version entries. A lookup succeeds only for a name
 * that a driver class is registered under.
 */
#include "recognition/records/LPREdgeServersData.h"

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
#include "recognition/drivers/AnalyticsDriver.h"
#include "recognition/records/AnalyticsLibrary.h"
#include "recognition/drivers/LPRDriver.h"
#include "recognition/RecognitionRoutines.h"
#include "tests/support/StartupRegistry.h"
#include "tests/support/TempFolder.h"

namespace sentrova::recognition {
namespace {

// Path of the shipped catalogue, supplied by the build as PLATEWISE_CATALOGUE_FILE.
const std::string kCatalogue = PLATEWISE_CATALOGUE_FILE;

TEST(LPREdgeServers, ModelsAndVersionsFromTheShippedFile) {
  TLPREdgeServerModelsManager catalogue;
  // The loader runs on another thread, and the next line finds the model by its name in lower
  // case, so lookups ignore case.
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
    // An unknown version such as "9.9", or an empty one, falls back to the latest, "3.0", with
    // that version's driver class.
    TLPREdgeServerVersionInfo* version = model->LocateVersionOrLatest(c.Asked);
    ASSERT_NE(version, nullptr) << c.Asked;
    EXPECT_EQ(version->Name, c.Found) << c.Asked;
    EXPECT_EQ(version->DriverClass, c.Driver) << c.Asked;
  }
  // Sorted by name ignoring case; only the plate-recognition lines.
  const TLPREdgeServerModelList& models = catalogue.Models();
  // Three plate-recognition models are kept, and the VCA server, which later resolves to an
  // analytics driver, is not among them.
  ASSERT_EQ(models.Count(), 3);
  // Locate gives the index in the case-insensitive order, or -1 when the name is absent.
  EXPECT_EQ(models.Locate("GENERIC LPR SERVER"), 0);
  EXPECT_EQ(models.Locate("hikvision lpr server"), 1);
  EXPECT_EQ(models.Locate("VCA Edge Server"), -1);
  EXPECT_EQ(catalogue.LocateModel("Nothing"), nullptr);
}

TEST(LPREdgeServers, ALookupWaitsForTheLoaderOnlyAsLongAsItsBound) {
  TLPREdgeServerModelsManager catalogue;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The loader blocks until it is released, so the catalogue cannot be ready before set_value.
  catalogue.ThreadedLoad([&catalogue, released] {
    released.wait();
    catalogue.AddModelData("Late Server")->AddVersionData("1", "TLPRDriverLate");
    catalogue.SortModels();
  });
  // A wait bounded at 10 gives up and reports false while the loader is still blocked.
  EXPECT_FALSE(catalogue.CheckReady(10));
  EXPECT_FALSE(catalogue.Ready());
  release.set_value();
  // Without a bound, CheckReady waits until the loader finishes, after which the late model can be
  // found.
  EXPECT_TRUE(catalogue.CheckReady());
  ASSERT_NE(catalogue.LocateModel("late server"), nullptr);

  // Without a loader the catalogue is ready at once, and empty.
  TLPREdgeServerModelsManager empty;
  // A catalogue never given a loader is ready even with a bound of 0.
  EXPECT_TRUE(empty.CheckReady(0));
  EXPECT_EQ(empty.LocateModel("Late Server"), nullptr);
}

class LPREdgeServersStartUp : public testing::StartupRegistryTest {
protected:
  void SetUp() override {
    StartupRegistryTest::SetUp();
    // Points the program folder at a fresh temporary folder, where the tests place the catalogue
    // file.
    platform::SetProgramFolder(Home.WithSlash());
  }
  void TearDown() override {
    StartupRegistryTest::TearDown();
    // Reset after the base teardown, so no later test sees the temporary folder.
    platform::ResetProgramFolder();
  }
  testing::TempFolder Home;
};

TEST_F(LPREdgeServersStartUp, TheStartUpLoadsTheCatalogueAndTheShutdownFreesIt) {
  // The catalogue is copied under the file name that the model routines load from the program
  // folder.
  std::filesystem::copy_file(kCatalogue, Home.Path / std::string(model::kDeviceModelsCatalogueFileName));
  core::RegisterCoreRoutines();
  model::RegisterModelRoutines();
  RegisterRecognitionRoutines();
  // Runs the registered initialization procedures, and a result of 0 is required before any
  // lookup.
  ASSERT_EQ(core::RunInitializationProcs(nullptr), 0u);

  TLPREdgeServerModel* model = nullptr;
  TLPREdgeServerVersionInfo* version = nullptr;
  // Finds the model by name and version "1" and fills both out-pointers.
  ASSERT_TRUE(LocateLPREdgeServerModel("Hikvision LPR Server", "1", model, version));
  EXPECT_EQ(version->DriverClass, "TLPRDriverHikvisionEdgeServer");
  // A model without versions: false, the model set and no version.
  EXPECT_FALSE(LocateLPREdgeServerModel("Generic LPR Server", "1", model, version));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Name, "Generic LPR Server");
  EXPECT_EQ(version, nullptr);
  // An unknown model also clears the model pointer.
  EXPECT_FALSE(LocateLPREdgeServerModel("Nothing", "1", model, version));
  EXPECT_EQ(model, nullptr);

  EXPECT_EQ(core::RunFinalizationProcs(nullptr), 0u);
  // After finalization the shared catalogue pointer is null, so the same lookup now fails.
  EXPECT_EQ(LPREdgeServerModels(), nullptr);
  EXPECT_FALSE(LocateLPREdgeServerModel("Hikvision LPR Server", "1", model, version));
}

// Edge drivers are found through the catalogues: a camera's firmware entry
// (edge processing) or an edge server's version entry, and only under a name a
// driver class was registered with.
TEST_F(LPREdgeServersStartUp, EdgeDriverClassesComeFromTheCatalogues) {
  std::filesystem::copy_file(kCatalogue, Home.Path / std::string(model::kDeviceModelsCatalogueFileName));
  core::RegisterCoreRoutines();
  model::RegisterModelRoutines();
  RegisterRecognitionRoutines();
  ASSERT_EQ(core::RunInitializationProcs(nullptr), 0u);
  // Only these two LPR class names are registered, so any other name in the catalogues resolves to
  // nothing.
  for (const char* name : {"TLPRDriverAxisEdge", "TLPRDriverSentrovaEdgeV3"}) {
    // The factories build plain drivers; only the registered name matters to the lookup.
    RegisterLPRDriverClass({name, [](const model::TLPRConnectionData& data) { return std::make_unique<TLPRDriver>(data); }});
  }
  for (const char* name : {"TAnalyticsDriverAxisEdge", "TAnalyticsDriverVCAEdge"}) {
    RegisterAnalyticsDriverClass(
        {name, [](const model::TAnalyticsConnectionData& data) { return std::make_unique<TAnalyticsDriver>(data); }});
  }
  struct Case {
    int ProcessingType;  // the same numbers in both families: 2 edge, 3 edge server
    const char* Model;
    const char* Firmware;
    const char* LPRClass;        // nullptr: none found
    const char* AnalyticsClass;  // nullptr: none found
  };
  // Processing type 2 looks in the camera model's firmware entry, type 3 in the edge server's
  // version entry, and type 1 in neither.
  const Case cases[] = {
      {2, "AXIS P1445-LE", "1.0", "TLPRDriverAxisEdge", "TAnalyticsDriverAxisEdge"},
      {3, "Sentrova Edge LPR", "3.0", "TLPRDriverSentrovaEdgeV3", nullptr},
      {3, "VCA Edge Server", "4.2", nullptr, "TAnalyticsDriverVCAEdge"},
      {3, "Sentrova Edge LPR", "2.0", nullptr, nullptr},  // named, but no class registered under it
      {3, "AXIS P1445-LE", "1.0", nullptr, nullptr},       // a camera model is no edge server
      {1, "AXIS P1445-LE", "1.0", nullptr, nullptr},       // processing on a server
  };
  // Turns a found class into its name and a missing one into an empty string, so both outcomes
  // compare as strings.
  const auto NameOf = [](const auto* found) { return found ? found->Name : std::string(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Model) + " " + c.Firmware + " type " + std::to_string(c.ProcessingType));
    model::TLPRConnectionData lpr;
    lpr.ProcessingType = c.ProcessingType;
    lpr.Model = c.Model;
    lpr.Firmware = c.Firmware;
    EXPECT_EQ(NameOf(FindEdgeLPRDriverClass(lpr)), c.LPRClass ? c.LPRClass : "");
    model::TAnalyticsConnectionData analytics;
    analytics.ProcessingType = c.ProcessingType;
    analytics.Model = c.Model;
    analytics.Firmware = c.Firmware;
    EXPECT_EQ(NameOf(FindEdgeAnalyticsDriverClass(analytics)), c.AnalyticsClass ? c.AnalyticsClass : "");
  }
  // The class registries are shared, so they are cleared to keep these entries from later tests.
  ClearLPRDriverClasses();
  ClearAnalyticsDriverClasses();
}

}  // namespace
}  // namespace sentrova::recognition
