/*
 * Checks how recorded media file names turn into a file type, a day, a half-hour slot of that day,
 * a stream id and a rollback id. The cases show the directory and everything from the first dot
 * cut off, the rest split on underscores with spaces trimmed, and the extension choosing index
 * (.dix) or data (.dar) in any case. A bad date, slot or extension rejects the whole name. The
 * last test checks that the registered start-up routines install the same reader in the file
 * system layer.
 */
#include "model/OrvantaUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CommCommand.h"
#include "core/CoreRoutines.h"
#include "core/FileSystem.h"
#include "core/StartupRoutines.h"
#include "model/ModelRoutines.h"

namespace sentrova::model {
namespace {

// Days since 1899-12-30, worked out apart from this code.
constexpr double k20230115 = 44941;
// The case 991231 shows a two-digit year of 99 read as 2099, and 000229 as the leap day of 2000.
constexpr double k20991231 = 73050;
constexpr double k20000229 = 36585;

// The half hour k as a fraction of a day.
double Slot(int k) { return (k - 1) * 1800000.0 / 86400000.0; }

TEST(RecordedMediaFileNames, TheProbes) {
  struct Case {
    std::string Name;
    int FileType;
    double Date;
    double Time;
    int Stream;
    int Rollback;
  };
  // A rejected name gives type, date and time of -1 with both ids 0; non-numeric or empty id
  // fields read as 0, extra fields are ignored, and slot 48 starts 23.5 hours into the day.
  const std::vector<Case> cases{
      {"20230115_3_1_0.dix", 0, k20230115, Slot(3), 1, 0},
      {"230115_48_2.DAR", 1, k20230115, Slot(48), 2, 0},
      {"20230115_1_2_3.DiX", 0, k20230115, 0.0, 2, 3},
      {"230115_48.dar", 1, k20230115, 23.5 / 24, 0, 0},
      {"991231_1.dix", 0, k20991231, 0.0, 0, 0},
      {"000229_2.dix", 0, k20000229, Slot(2), 0, 0},
      {"20230115_49_1_0.dix", -1, -1.0, -1.0, 0, 0},
      {"20230115_0_1_0.dix", -1, -1.0, -1.0, 0, 0},
      {"20230115.dix", -1, -1.0, -1.0, 0, 0},
      {"2023115_1.dix", -1, -1.0, -1.0, 0, 0},
      {"20230230_1.dix", -1, -1.0, -1.0, 0, 0},
      {"2023AB15_1.dix", -1, -1.0, -1.0, 0, 0},
      {"20230115_1_x_y.dix", 0, k20230115, 0.0, 0, 0},
      {"20230115_1__3.dix", 0, k20230115, 0.0, 0, 3},
      {"20230115_1_.dix", 0, k20230115, 0.0, 0, 0},
      {" 20230115 _ 2 _ 5 .dix", 0, k20230115, Slot(2), 5, 0},
      {"20230115_1_2_3_9_extra.dar", 1, k20230115, 0.0, 2, 3},
      {"x.20230115_1_2_3.dix", -1, -1.0, -1.0, 0, 0},
      {"20230115_1_2_3.dix.bak", -1, -1.0, -1.0, 0, 0},
      {"20230115_1_2_3", -1, -1.0, -1.0, 0, 0},
      {"", -1, -1.0, -1.0, 0, 0},
      {"/var/recordings/cam 1/20230115_3_1_0.dix", 0, k20230115, Slot(3), 1, 0},
      {"D:\\Recordings\\20230115_3_1_0.dix", 0, k20230115, Slot(3), 1, 0},
      {"/var/recordings.old/20230115_3_1_0.dix", 0, k20230115, Slot(3), 1, 0},
  };
  for (const Case& c : cases) {
    const core::TOBXFileOrvantaInfo info = TOrvantaFilenameUtils::ReadFileOrvantaInfo(c.Name);
    EXPECT_EQ(info.FileType, c.FileType) << c.Name;
    EXPECT_EQ(info.FileDate, c.Date) << c.Name;
    EXPECT_EQ(info.FileTime, c.Time) << c.Name;
    EXPECT_EQ(info.StreamID, c.Stream) << c.Name;
    EXPECT_EQ(info.RollbackID, c.Rollback) << c.Name;
  }
}

TEST(RecordedMediaFileNames, ThePiecesOnTheirOwn) {
  // Starting from mftData makes the change to mftIndex visible.
  TOrvantaFileType type = mftData;
  EXPECT_TRUE(TOrvantaFilenameUtils::GetOrvantaFileType("a.DIX", type));
  EXPECT_EQ(type, mftIndex);
  EXPECT_FALSE(TOrvantaFilenameUtils::GetOrvantaFileType("a.dixx", type));
  EXPECT_EQ(type, mftIndex);  // unchanged
  EXPECT_EQ(OrvantaFileTypeExtension(mftData), ".dar");

  // From dir/x_ y _.z.dix the directory and everything from the first dot go, leaving x_ y _,
  // whose fields come back trimmed with no trailing empty one.
  EXPECT_EQ(TOrvantaFilenameUtils::BreakApartFilename("dir/x_ y _.z.dix"), (core::TStringArray{"x", "y"}));
  EXPECT_TRUE(TOrvantaFilenameUtils::BreakApartFilename(".dix").empty());
  EXPECT_EQ(TOrvantaFilenameUtils::ReadFilenameDate({}), -1.0);
  EXPECT_EQ(TOrvantaFilenameUtils::ReadFilenameTime({"20230115"}), -1.0);
  EXPECT_EQ(TOrvantaFilenameUtils::ReadFilenameTime({"20230115", "$2"}), Slot(2));  // the platform's integer text
  // The stream id is the third field, absent here, so 0; the rollback id is the fourth and may be
  // negative.
  EXPECT_EQ(TOrvantaFilenameUtils::ReadFilenameStreamID({"a", "1"}), 0);
  EXPECT_EQ(TOrvantaFilenameUtils::ReadFilenameRollbackID({"a", "1", "2", "-4"}), -4);
  // Slot k starts (k - 1) half hours into the day, so slot 3 starts one hour in, 1/24; slot 49 is
  // out of range and gives 0.
  EXPECT_EQ(OrvantaSlotTime(1), 0.0);
  EXPECT_EQ(OrvantaSlotTime(3), 1.0 / 24);
  EXPECT_EQ(OrvantaSlotTime(49), 0.0);
}

TEST(RecordedMediaFileNames, TheStartUpInstallsTheReaderInTheFileSystemLayer) {
  core::ClearStartupRegistry();
  core::ReleaseCommandMap();
  // Clearing the registries and the reader first means a reader found afterwards can only have
  // come from the registered routines.
  core::SetOBXFileOrvantaInfoReader(nullptr);
  core::RegisterCoreRoutines();
  RegisterModelRoutines();
  ASSERT_EQ(core::RunInitializationProcs(nullptr), 0u);
  const core::TOBXFileOrvantaInfoReader reader = core::OBXFileOrvantaInfoReader();
  ASSERT_NE(reader, nullptr);
  core::TOBXFileOrvantaInfo info;
  reader("20230115_3_1_0.dix", info);
  EXPECT_EQ(info.FileDate, k20230115);
  EXPECT_EQ(info.StreamID, 1);
  // Finalising and clearing again leaves nothing registered for later tests.
  core::RunFinalizationProcs(nullptr);
  core::ClearStartupRegistry();
  core::ReleaseCommandMap();
}

}  // namespace
}  // namespace sentrova::model
