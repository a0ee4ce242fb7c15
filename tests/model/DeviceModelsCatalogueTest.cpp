/*
 * Tests the device model catalogues loaded from a catalogue text file: media models with
 * firmwares, analytics edge servers with versions, and I/O devices with firmwares and input
 * counts. Each manager runs its loader through ThreadedLoad on another thread. Lookups wait until
 * the loader has finished, and CheckReady can bound that wait in milliseconds. Missing firmwares
 * or versions fall back to the latest. The start-up tests register the core and model routines and
 * then run the initialization procedures, which load the catalogue found in the program folder.
 * The finalization procedures free the managers again. The last tests check the reader's file-size
 * limit and how it parses lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/CommCommand.h"
#include "core/CoreRoutines.h"
#include "core/LocaleText.h"
#include "core/StartupRoutines.h"
#include "model/AnalyticsEdgeServersData.h"
#include "model/IODevicesData.h"
#include "model/MediaDevicesData.h"
#include "model/ModelRoutines.h"
#include "platform/ProgramFolder.h"
#include "tests/support/StartupRegistry.h"
#include "tests/support/TempFolder.h"

namespace sentrova::model {
namespace {

// Path of the catalogue file, given at build time through a macro.
const std::string kCatalogue = PLATEWISE_CATALOGUE_FILE;

TEST(DeviceModelCatalogues, MediaModelsAndFirmwaresFromTheShippedFile) {
  TMediaDeviceModelsManager media;
  // The loader runs on another thread, and CheckReady with no argument waits until it has
  // finished.
  media.ThreadedLoad([&] { media.LoadFromFile(kCatalogue); });
  ASSERT_TRUE(media.CheckReady());

  // Lookup ignores case: the lower-case name finds the model stored in capitals.
  TMediaDeviceModel* model = media.LocateModel("axis p1445-le");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Name, "AXIS P1445-LE");
  struct Case {
    std::string Asked;
    std::string Found;
    std::string LPRDriverClass;
  };
  // A listed firmware is found as asked; an unknown or empty name falls back to the latest, 3.0,
  // which carries a different LPR driver class.
  for (const Case& c : std::vector<Case>{{"2.0", "2.0", "TLPRDriverAxisEdge"},
                                         {"1.0", "1.0", "TLPRDriverAxisEdge"},
                                         {"9.9", "3.0", "TLPRDriverAxisEdgeV3"},
                                         {"", "3.0", "TLPRDriverAxisEdgeV3"}}) {
    const TFirmwareInfo* info = model->LocateFirmwareOrLatest(c.Asked);
    ASSERT_NE(info, nullptr) << c.Asked;
    EXPECT_EQ(info->Name, c.Found) << c.Asked;
    EXPECT_EQ(info->LPRDriverClass, c.LPRDriverClass) << c.Asked;
  }
  // A firmware with no analytics driver class answers an empty string.
  EXPECT_EQ(media.LocateModel("3S Vision N1071")->LocateFirmwareOrLatest("1.01")->AnalyticsDriverClass, "");
  EXPECT_EQ(media.LocateModel("No Such Camera"), nullptr);

  // Sorted by name ignoring case, and every model is in the dictionary.
  const TMediaDeviceModelList& models = media.Models();
  ASSERT_EQ(models.Count(), 4);
  for (int i = 1; i < models.Count(); ++i) {
    // Each neighbouring pair compares below zero, so the names are strictly ordered with no two
    // equal.
    EXPECT_LT(core::CompareTextLocale(models.Items(i - 1)->Name, models.Items(i)->Name), 0);
    // The dictionary lookup returns the very list item, not another object.
    EXPECT_EQ(media.LocateModel(models.Items(i)->Name), models.Items(i));
  }
}

TEST(DeviceModelCatalogues, EdgeServersByBinarySearchAndIODevicesWithTheirCounts) {
  TAnalyticsEdgeServerModelsManager edge;
  edge.ThreadedLoad([&] { edge.LoadFromFile(kCatalogue); });
  // No CheckReady here: LocateModel itself waits for the loader, as the next test shows.
  TAnalyticsEdgeServerModel* server = edge.LocateModel("SENTROVA EDGE ANALYTICS");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->LocateVersionOrLatest("1.0")->Name, "1.0");
  // Version "7" is not listed, so the latest, 2.1, answers.
  EXPECT_EQ(server->LocateVersionOrLatest("7")->Name, "2.1");
  // Locate on the sorted list gives the entry's index, ignoring case, or -1 when absent.
  EXPECT_EQ(edge.Models().Locate("vca edge server"), 1);
  EXPECT_EQ(edge.Models().Locate("Unknown"), -1);

  TIODeviceModelsManager io;
  io.ThreadedLoad([&] { io.LoadFromFile(kCatalogue); });
  TIODeviceModel* box = io.LocateModel("moxa iologik e1214");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Manufacturer, iodmMoxa);
  // "x" is no listed firmware: the latest, 3.2, with six inputs.
  const TIODeviceFirmwareInfo* firmware = box->LocateFirmwareOrLatest("x");
  EXPECT_EQ(firmware->Version, "3.2");
  EXPECT_EQ(firmware->InputCount, 6);
  EXPECT_EQ(io.LocateModel("Advantech ADAM-6050")->LocateFirmwareOrLatest("5.0")->InputCount, 12);
}

TEST(DeviceModelCatalogues, ALookupWaitsForTheLoaderAndAWaitIsBounded) {
  // Without a loader the catalogue is ready at once.
  TMediaDeviceModelsManager empty;
  // With no loader started, a zero-millisecond check answers ready at once and lookups find
  // nothing.
  EXPECT_TRUE(empty.CheckReady(0));
  EXPECT_EQ(empty.LocateModel("x"), nullptr);

  // A lookup made before the catalogue is ready returns after it becomes ready.
  TMediaDeviceModelsManager media;
  // The loader blocks on this promise, so the lookup below must wait until it is released.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The loader adds a model, sorts and checks consistency; the shared future is captured by value
  // so the thread holds its own handle.
  media.ThreadedLoad([&media, released] {
    released.wait();
    media.AddModelData("Late Camera")->AddFirmwareData("1", "TLPR", "");
    media.SortModels();
    media.CheckConsistency();
  });
  auto lookup = std::async(std::launch::async, [&] { return media.LocateModel("late camera"); });
  // After 50 ms the lookup still has not returned, showing it waits for the loader.
  EXPECT_EQ(lookup.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_FALSE(media.CheckReady(10));  // bounded: answers not ready instead of waiting on
  release.set_value();
  // Returns once the loader has added and sorted the late model.
  TMediaDeviceModel* found = lookup.get();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Name, "Late Camera");
  EXPECT_TRUE(media.CheckReady(0));

  // A loader that throws still makes the catalogue ready.
  TIODeviceModelsManager failing;
  // The thrown exception does not escape ThreadedLoad, and readiness is still set, so waits end
  // and lookups find nothing.
  failing.ThreadedLoad([] { throw std::runtime_error("broken file"); });
  EXPECT_TRUE(failing.CheckReady());
  EXPECT_EQ(failing.LocateModel("x"), nullptr);
}

// Adds to the registry fixture a temporary folder set as the program folder, which teardown resets
// after the base teardown.
class CatalogueStartUp : public testing::StartupRegistryTest {
protected:
  void SetUp() override {
    StartupRegistryTest::SetUp();
    platform::SetProgramFolder(Home.WithSlash());
  }
  void TearDown() override {
    StartupRegistryTest::TearDown();
    platform::ResetProgramFolder();
  }
  testing::TempFolder Home;
};

TEST_F(CatalogueStartUp, TheStartUpLoadsTheProgramFoldersCatalogueAndTheShutdownFreesIt) {
  // Copied under the file name the start-up looks for in the program folder.
  std::filesystem::copy_file(kCatalogue, Home.Path / std::string(kDeviceModelsCatalogueFileName));
  core::RegisterCoreRoutines();
  RegisterModelRoutines();
  // The initialization procedures create the managers and load the copied catalogue; the test
  // requires a result of zero.
  ASSERT_EQ(core::RunInitializationProcs(nullptr), 0u);

  TMediaDeviceModel* model = nullptr;
  TFirmwareInfo* firmware = nullptr;
  // Finds the model and the exact firmware and sets both out parameters.
  ASSERT_TRUE(LocateMediaDeviceModel("Hikvision DS-2CD7A26G0", "5.5.0", model, firmware));
  EXPECT_EQ(firmware->Name, "5.5.0");
  // A model without firmware entries: false, the model set and no firmware.
  EXPECT_FALSE(LocateMediaDeviceModel("Generic RTSP", "1", model, firmware));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Name, "Generic RTSP");
  EXPECT_EQ(firmware, nullptr);
  // An unknown model answers false and resets the model pointer to null.
  EXPECT_FALSE(LocateMediaDeviceModel("Nothing", "1", model, firmware));
  EXPECT_EQ(model, nullptr);

  TAnalyticsEdgeServerModel* server = nullptr;
  TAnalyticsEdgeServerVersionInfo* version = nullptr;
  // Version "9" is not listed, so the latest version's analytics driver class answers.
  ASSERT_TRUE(LocateAnalyticsEdgeServerModel("VCA Edge Server", "9", server, version));
  EXPECT_EQ(version->AnalyticsDriverClass, "TAnalyticsDriverVCAEdge");
  ASSERT_NE(IODeviceModelsManager(), nullptr);
  EXPECT_NE(IODeviceModelsManager()->LocateModel("Axis A9161"), nullptr);

  // Finalization frees the managers: the accessor answers null and lookups answer false.
  EXPECT_EQ(core::RunFinalizationProcs(nullptr), 0u);
  EXPECT_EQ(MediaDeviceModelsManager(), nullptr);
  EXPECT_FALSE(LocateMediaDeviceModel("Hikvision DS-2CD7A26G0", "5.5.0", model, firmware));
}

// No catalogue is copied, so the managers are created ready and empty.
TEST_F(CatalogueStartUp, WithoutAFileTheCataloguesAreReadyAndEmptyAndOversizedFilesAreNotRead) {
  core::RegisterCoreRoutines();
  RegisterModelRoutines();
  ASSERT_EQ(core::RunInitializationProcs(nullptr), 0u);
  ASSERT_NE(MediaDeviceModelsManager(), nullptr);
  EXPECT_TRUE(MediaDeviceModelsManager()->CheckReady(0));
  TAnalyticsEdgeServerModel* server = nullptr;
  TAnalyticsEdgeServerVersionInfo* version = nullptr;
  EXPECT_FALSE(LocateAnalyticsEdgeServerModel("VCA Edge Server", "4.2", server, version));

  // The loop keeps writing while the running size is at most kMaxCatalogueFileSize, so the file
  // ends larger than the limit by at most one line.
  const std::filesystem::path big = Home.Path / "big.catalogue";
  {
    std::ofstream out(big, std::ios::binary);
    const std::string line = "media | Model | 1.0\n";
    for (std::size_t size = 0; size <= kMaxCatalogueFileSize; size += line.size()) out << line;
  }
  std::vector<TCatalogueLine> lines;
  // An oversized file is not read: false and no lines.
  EXPECT_FALSE(ReadCatalogueFile(big.string(), "media", lines));
  EXPECT_TRUE(lines.empty());

  // Lines the reader cannot use are skipped.
  const std::filesystem::path odd = Home.Path / "odd.catalogue";
  // "media" has no fields and "media | | 1" no model, so both are skipped; the third line is kept
  // despite spaces, capitals and the "junk" field; the "io" line is another kind.
  std::ofstream(odd) << "media\nmedia | | 1\n  MEDIA |  Cam  | 2 | lpr = T | junk\nio | Box | 1\n";
  ASSERT_TRUE(ReadCatalogueFile(odd.string(), "media", lines));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Model, "Cam");
  // Keys are matched ignoring case, so "lpr" answers for "LPR", and the model is trimmed to "Cam".
  EXPECT_EQ(lines[0].Value("LPR"), "T");
}

}  // namespace
}  // namespace sentrova::model
