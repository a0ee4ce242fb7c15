#include "model/BookmarkData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/CoreRoutines.h"
#include "core/StartupRoutines.h"
#include "model/ModelRoutines.h"

namespace sentrova::model {
namespace {

// Blocks written by hand from the block rules, independent of TCommParams's writer.
struct TRawParam {
  std::string Name;
  std::uint8_t Type;
  core::TBytes Data;
};

core::TBytes LE32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

core::TBytes DoubleBytes(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  core::TBytes b = LE32(static_cast<std::uint32_t>(bits));
  const core::TBytes high = LE32(static_cast<std::uint32_t>(bits >> 32));
  b.insert(b.end(), high.begin(), high.end());
  return b;
}

core::TBytes RawBlock(const std::vector<TRawParam>& params) {
  core::TBytes out{1};
  const core::TBytes count = LE32(static_cast<std::uint32_t>(params.size()));
  out.insert(out.end(), count.begin(), count.end());
  for (const TRawParam& p : params) {
    out.push_back(static_cast<std::uint8_t>(p.Name.size()));
    out.insert(out.end(), p.Name.begin(), p.Name.end());
    out.push_back(p.Type);
    const core::TBytes length = LE32(static_cast<std::uint32_t>(p.Data.size()));
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), p.Data.begin(), p.Data.end());
  }
  return out;
}

core::TBytes Text(std::string_view s) { return core::TBytes(s.begin(), s.end()); }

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

const core::TBytes kSampleBookmarkBlock = RawBlock({{"HashCode", 8, Text("H1")},
                                                    {"Title", 8, Text("Gate")},
                                                    {"Color", 1, LE32(0xFF00)},
                                                    {"StartDate", 5, DoubleBytes(45000.25)},
                                                    {"EndDate", 5, DoubleBytes(45000.5)},
                                                    {"Remarks", 8, Text("r")},
                                                    {"User", 8, Text("admin")}});

TEST(BookmarkRecords, WriteTheirOwnBlocks) {
  EXPECT_EQ(SampleBookmark().Serialize(), kSampleBookmarkBlock);

  TBookmarkData data;
  data.Bookmark = SampleBookmark();
  data.Cameras.Items = {"cam1"};
  data.LockRecording = true;
  data.LockRecordingExpiration = 45001;
  const core::TBytes expected =
      RawBlock({{"Bookmark", 9, kSampleBookmarkBlock},
                {"Cameras", 9, RawBlock({{"Count", 1, LE32(1)}, {"Item0", 8, Text("cam1")}})},
                {"LockRecording", 6, {1}},
                {"LockRecordingExpirationEnabled", 6, {0}},
                {"LockRecordingExpiration", 5, DoubleBytes(45001)},
                {"LockRecordings", 9, RawBlock({{"Count", 1, LE32(0)}})}});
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
  EXPECT_FALSE(b.Deserialize(RawBlock({{"HashCode", 8, Text("H")}, {"Title", 8, Text("T")},
                                       {"StartDate", 5, DoubleBytes(1)}, {"EndDate", 5, DoubleBytes(2)}})));
  EXPECT_EQ(b.Title, "T");
  EXPECT_EQ(b.StartDate, 7);
  // A date written as a Double is the wrong type.
  EXPECT_FALSE(b.Deserialize(RawBlock({{"Color", 1, LE32(1)}, {"StartDate", 4, DoubleBytes(1)}})));
  EXPECT_FALSE(b.Deserialize(core::TBytes{1, 2, 3}));

  TBookmarkData data;
  EXPECT_FALSE(data.Deserialize(RawBlock({{"LockRecording", 6, {1}}})));  // no expiration
  EXPECT_TRUE(data.LockRecording);
  EXPECT_TRUE(data.Deserialize(RawBlock({{"LockRecordingExpiration", 5, DoubleBytes(3)}})));
  EXPECT_FALSE(data.LockRecording);
}

TEST(BookmarkCommands, ParametersOfEachCommand) {
  TCommCommandSetBookmarkOK setOK;
  setOK.ErrorMsg = "none";
  setOK.OK = true;
  EXPECT_EQ(setOK.GetParams().Serialize(), RawBlock({{"ErrorMsg", 8, Text("none")}, {"OK", 8, Text("True")}}));

  TCommCommandDelBookmark del;
  del.HashCode = "H";
  del.RemoveRecordingLocks = true;
  del.BookmarkTitle = "T";
  const core::TBytes delBlock = RawBlock({{"HashCode", 8, Text("H")},
                                          {"RemoveRecordingLocks", 6, {1}},
                                          {"BookmarkTitle", 8, Text("T")},
                                          {"Cameras", 9, RawBlock({{"Count", 1, LE32(0)}})}});
  EXPECT_EQ(del.GetParams().Serialize(), delBlock);
  TCommCommandDelBookmark delBack;
  ASSERT_TRUE(delBack.LoadParams(del.GetParams()));
  EXPECT_TRUE(delBack.RemoveRecordingLocks);
  core::TCommParams noCameras;
  EXPECT_FALSE(delBack.LoadParams(noCameras));  // an empty blob is not a block

  TCommCommandSetBookmark set;
  set.Data.Bookmark = SampleBookmark();
  TCommCommandSetBookmark setBack;
  ASSERT_TRUE(setBack.LoadParams(set.GetParams()));
  EXPECT_EQ(setBack.Data.Bookmark.HashCode, "H1");

  TCommCommandDelBookmarkOK delOK;
  delOK.RegistrationError = reObjectNotFound;
  EXPECT_EQ(delOK.GetParams().Serialize(), RawBlock({{"RegistrationError", 8, Text("reObjectNotFound")}}));
}

class BookmarkRegistration : public testing::Test {
protected:
  void SetUp() override {
    core::ClearStartupRegistry();
    core::ReleaseCommandMap();
  }
  void TearDown() override {
    core::RunFinalizationProcs(nullptr);
    core::ClearStartupRegistry();
    core::ReleaseCommandMap();
  }
};

TEST_F(BookmarkRegistration, TheModelEntryMakesTheBookmarkCommandsCreatableByName) {
  core::RegisterCoreRoutines();
  RegisterModelRoutines();
  ASSERT_EQ(core::RunInitializationProcs(nullptr), 0u);

  TCommCommandSetBookmark set;
  set.Data.Bookmark = SampleBookmark();
  core::TBytes frame;
  core::EncodeCommandFrame(set.ClassName(), &set.GetParams(), frame);

  std::string name;
  core::TCommParams params;
  ASSERT_EQ(core::DecodeCommandFrame(frame.data(), static_cast<int>(frame.size()), name, params),
            static_cast<int>(frame.size()));
  EXPECT_EQ(name, "TCommCommandSetBookmark");
  std::unique_ptr<core::TCommCommand> created = core::CreateCommCommand(name, params);
  ASSERT_NE(created, nullptr);
  auto* received = dynamic_cast<TCommCommandSetBookmark*>(created.get());
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->Data.Bookmark.Title, "Gate");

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
  EXPECT_EQ(core::RunInitializationProcs(
                [&](const std::string& routine, const std::string& message) { reports.push_back(message); }),
            1u);
  EXPECT_EQ(reports, (std::vector<std::string>{"Command TCommCommandSetBookmark already registered"}));
  core::TCommParams empty;
  EXPECT_NE(core::CreateCommCommand("TCommCommandDelBookmarkOK", empty), nullptr);
}

}  // namespace
}  // namespace sentrova::model
