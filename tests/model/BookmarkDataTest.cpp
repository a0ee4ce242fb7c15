/*
 * Checks that bookmark records and commands write and read the exact blocks built by the
 * independent writer in tests/support/RawBlock.h. The database record writes its fields in a fixed
 * order; the full bookmark nests it beside a cameras list and the recording-lock fields. Strict
 * fields stop a load where they fail and leave the later fields untouched. Registering the model
 * routines makes each bookmark command creatable by name from a decoded frame, and registering the
 * unit twice produces one report while the start carries on.
 */
#include "model/BookmarkData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CoreRoutines.h"
#include "core/StartupRoutines.h"
#include "model/ModelRoutines.h"
#include "tests/support/RawBlock.h"
#include "tests/support/StartupRegistry.h"

namespace sentrova::model {
namespace {

// Golden blocks come from the independent writer in tests/support/RawBlock.h.
using namespace sentrova::testing::raw_block;

TBookmarkDBData SampleBookmark() {
  TBookmarkDBData b;
  b.HashCode = "H1";
  b.Title = "Gate";
  b.Color = 0xFF00;
  b.StartDate = 45000.25;
  b.EndDate = 45000.5;
  b.Remarks = "r";
  b.User = "admin";
  return b;
}

// Color is an Integer and both dates are DateTime values, not Doubles, and the field order is
// fixed.
const core::TBytes kSampleBookmarkBlock = RawBlock({{"HashCode", kRawString, Text("H1")},
                                                    {"Title", kRawString, Text("Gate")},
                                                    {"Color", kRawInteger, LE32(0xFF00)},
                                                    {"StartDate", kRawDateTime, DoubleBytes(45000.25)},
                                                    {"EndDate", kRawDateTime, DoubleBytes(45000.5)},
                                                    {"Remarks", kRawString, Text("r")},
                                                    {"User", kRawString, Text("admin")}});

TEST(BookmarkRecords, WriteTheirOwnBlocks) {
  EXPECT_EQ(SampleBookmark().Serialize(), kSampleBookmarkBlock);

  TBookmarkData data;
  data.Bookmark = SampleBookmark();
  data.Cameras.Items = {"cam1"};
  data.LockRecording = true;
  data.LockRecordingExpiration = 45001;
  // The cameras list is a Count/Item0 block; LockRecordingExpirationEnabled is written as false
  // though it was never set, and an empty LockRecordings list still appears, as Count 0.
  const core::TBytes expected = RawBlock(
      {{"Bookmark", kRawBytes, kSampleBookmarkBlock},
       {"Cameras", kRawBytes, RawBlock({{"Count", kRawInteger, LE32(1)}, {"Item0", kRawString, Text("cam1")}})},
       {"LockRecording", kRawBoolean, {1}},
       {"LockRecordingExpirationEnabled", kRawBoolean, {0}},
       {"LockRecordingExpiration", kRawDateTime, DoubleBytes(45001)},
       {"LockRecordings", kRawBytes, RawBlock({{"Count", kRawInteger, LE32(0)}})}});
  EXPECT_EQ(data.Serialize(), expected);

  TBookmarkData back;
  ASSERT_TRUE(back.Deserialize(expected));
  EXPECT_EQ(back.Bookmark.User, "admin");
  EXPECT_EQ(back.Bookmark.EndDate, 45000.5);
  EXPECT_EQ(back.Cameras.Items, (core::TStringArray{"cam1"}));
  EXPECT_TRUE(back.LockRecording);
  EXPECT_EQ(back.LockRecordingExpiration, 45001);
}

TEST(BookmarkRecords, StrictFieldsStopTheLoad) {
  // Color missing: the texts before it are read, the dates after it are not.
  TBookmarkDBData b;
  b.StartDate = 7;
  // Color is required: the load fails at it, after HashCode and Title were read but before the
  // dates, so StartDate keeps the 7 set above.
  EXPECT_FALSE(b.Deserialize(RawBlock({{"HashCode", kRawString, Text("H")},
                                       {"Title", kRawString, Text("T")},
                                       {"StartDate", kRawDateTime, DoubleBytes(1)},
                                       {"EndDate", kRawDateTime, DoubleBytes(2)}})));
  EXPECT_EQ(b.Title, "T");
  EXPECT_EQ(b.StartDate, 7);
  // A date written as a Double is the wrong type.
  EXPECT_FALSE(b.Deserialize(RawBlock({{"Color", kRawInteger, LE32(1)}, {"StartDate", kRawDouble, DoubleBytes(1)}})));
  // Three bytes do not form a block, so the load fails outright.
  EXPECT_FALSE(b.Deserialize(core::TBytes{1, 2, 3}));

  TBookmarkData data;
  // LockRecording is read before the missing expiration makes the load fail, which is why it stays
  // true.
  EXPECT_FALSE(data.Deserialize(RawBlock({{"LockRecording", kRawBoolean, {1}}})));  // no expiration
  EXPECT_TRUE(data.LockRecording);
  // This block holds no LockRecording, and the load sets it back to false, so an absent field does
  // not keep the value an earlier load left.
  EXPECT_TRUE(data.Deserialize(RawBlock({{"LockRecordingExpiration", kRawDateTime, DoubleBytes(3)}})));
  EXPECT_FALSE(data.LockRecording);
}

TEST(BookmarkCommands, ParametersOfEachCommand) {
  TCommCommandSetBookmarkOK setOK;
  setOK.ErrorMsg = "none";
  setOK.OK = true;
  // This command writes its flag as the text "True", while the delete command below uses a Boolean
  // value.
  EXPECT_EQ(setOK.GetParams().Serialize(),
            RawBlock({{"ErrorMsg", kRawString, Text("none")}, {"OK", kRawString, Text("True")}}));

  TCommCommandDelBookmark del;
  del.HashCode = "H";
  del.RemoveRecordingLocks = true;
  del.BookmarkTitle = "T";
  const core::TBytes delBlock = RawBlock({{"HashCode", kRawString, Text("H")},
                                          {"RemoveRecordingLocks", kRawBoolean, {1}},
                                          {"BookmarkTitle", kRawString, Text("T")},
                                          {"Cameras", kRawBytes, RawBlock({{"Count", kRawInteger, LE32(0)}})}});
  EXPECT_EQ(del.GetParams().Serialize(), delBlock);
  TCommCommandDelBookmark delBack;
  ASSERT_TRUE(delBack.LoadParams(del.GetParams()));
  EXPECT_TRUE(delBack.RemoveRecordingLocks);
  core::TCommParams noCameras;
  // With no Cameras parameter the blob is empty, and an empty blob is not a block, so the load
  // fails.
  EXPECT_FALSE(delBack.LoadParams(noCameras));  // an empty blob is not a block

  TCommCommandSetBookmark set;
  set.Data.Bookmark = SampleBookmark();
  TCommCommandSetBookmark setBack;
  ASSERT_TRUE(setBack.LoadParams(set.GetParams()));
  EXPECT_EQ(setBack.Data.Bookmark.HashCode, "H1");

  TCommCommandDelBookmarkOK delOK;
  delOK.RegistrationError = reObjectNotFound;
  EXPECT_EQ(delOK.GetParams().Serialize(), RawBlock({{"RegistrationError", kRawString, Text("reObjectNotFound")}}));
}

class BookmarkRegistration : public testing::StartupRegistryTest {};

TEST_F(BookmarkRegistration, TheModelEntryMakesTheBookmarkCommandsCreatableByName) {
  core::RegisterCoreRoutines();
  RegisterModelRoutines();
  // Core routines are registered before the model's, and the run reports no failure with no
  // reporter given.
  ASSERT_EQ(core::RunInitializationProcs(nullptr), 0u);

  TCommCommandSetBookmark set;
  set.Data.Bookmark = SampleBookmark();
  core::TBytes frame;
  core::EncodeCommandFrame(set.ClassName(), &set.GetParams(), frame);

  std::string name;
  core::TCommParams params;
  // The decoder returns the number of bytes it consumed, which must equal the whole frame.
  ASSERT_EQ(core::DecodeCommandFrame(frame.data(), static_cast<int>(frame.size()), name, params),
            static_cast<int>(frame.size()));
  EXPECT_EQ(name, "TCommCommandSetBookmark");
  std::unique_ptr<core::TCommCommand> created = core::CreateCommCommand(name, params);
  ASSERT_NE(created, nullptr);
  auto* received = dynamic_cast<TCommCommandSetBookmark*>(created.get());
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->Data.Bookmark.Title, "Gate");

  // Lookup by name ignores case, as the all-lower-case delete command shows.
  for (const char* other : {"TCommCommandSetBookmarkOK", "tcommcommanddelbookmark", "TCommCommandDelBookmarkOK"}) {
    core::TCommParams empty;
    EXPECT_NE(core::CreateCommCommand(other, empty), nullptr) << other;
  }
}

TEST_F(BookmarkRegistration, RegisteringTheUnitTwiceIsReportedAndTheStartGoesOn) {
  core::RegisterCoreRoutines();
  RegisterModelRoutines();
  RegisterModelRoutines();
  std::vector<std::string> reports;
  // The run goes on past the duplicate and returns 1, the number of routines that reported a
  // failure.
  EXPECT_EQ(core::RunInitializationProcs(
                [&](const std::string& routine, const std::string& message) { reports.push_back(message); }),
            1u);
  // One report for the command-map routine, naming the first class of each
  // unit registered twice (the bookmark unit's first).
  ASSERT_EQ(reports.size(), 1u);
  // The report starts with the first command class of the unit registered twice.
  EXPECT_EQ(reports[0].rfind("Command TCommCommandSetBookmark already registered", 0), 0u) << reports[0];
  core::TCommParams empty;
  // Creation by name still works after the failed registration.
  EXPECT_NE(core::CreateCommCommand("TCommCommandDelBookmarkOK", empty), nullptr);
}

}  // namespace
}  // namespace sentrova::model
