/*
 * Tests the block forms of the playback commands. Timeline items are owned through base-class
 * pointers, and only recording items are written: they become zlib-compressed REC entries numbered
 * from 1 under a CO count of all slots. An empty slot therefore leaves a gap, which reading turns
 * into a null entry and a false result while later items still load. Further tests feed counts,
 * sizes and bytes that must be refused and check that Assign takes only recording items. They also
 * round-trip the available-days, export and class-form commands, whose enumerations travel as
 * member names.
 */
#include "model/PlaybackLibrary.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/model/ModelTestSupport.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;

// Builds one recording item and hands it back as the base type, as the timeline list holds it.
std::unique_ptr<TPlaybackTimelineData> Recording(core::TMediaKind kind, std::int32_t frameType, double start, double end) {
  auto item = std::make_unique<TPlaybackTimelineRecordingData>();
  item->MediaKind = kind;
  item->FrameType = frameType;
  item->StartTime = start;
  item->EndTime = end;
  return item;
}

// The raw form of one recording: TP 1 marks it as a recording, MK and FT are integers, and the
// start and end times are date-time doubles; the timeline below shows video as MK 0 and audio as
// MK 1.
std::vector<std::uint8_t> RecordingBlock(std::int32_t kind, std::int32_t frameType, double start, double end) {
  return RawBlock({{"TP", kRawInteger, LE32(1)},
                   {"MK", kRawInteger, LE32(static_cast<std::uint32_t>(kind))},
                   {"FT", kRawInteger, LE32(static_cast<std::uint32_t>(frameType))},
                   {"ST", kRawDateTime, DoubleBytes(start)},
                   {"ET", kRawDateTime, DoubleBytes(end)}});
}

TEST(Playback, ATimelineWithAnEmptySlot) {
  TCommCommandPlaybackTimelineData command;
  // The expected block shows peDecodingError written as 4 and tdrContainsProgress as 1.
  command.ErrorCode = peDecodingError;
  command.ResponseType = tdrContainsProgress;
  command.Progress = 40;
  command.Data.push_back(Recording(core::TMediaKind::mkVideo, 300, 45000.25, 45000.5));
  command.Data.push_back(std::make_unique<TPlaybackTimelineData>());  // not a recording: no key
  command.Data.push_back(Recording(core::TMediaKind::mkAudio, 0, 45001.0, 45001.75));

  // CO counts all three slots while the keys are REC1 and REC3: numbering starts at 1 and the
  // plain item in slot 2 gets none.
  const auto timeline = RawBlock({{"CO", kRawInteger, LE32(3)},
                                  {"REC1", kRawBytes, RecordingBlock(0, 300, 45000.25, 45000.5)},
                                  {"REC3", kRawBytes, RecordingBlock(1, 0, 45001.0, 45001.75)}});
  const core::TBytes block = CommandBlock(command);
  core::TCommParams params;
  ASSERT_TRUE(params.Deserialize(block));
  EXPECT_EQ(Unzlib(V(params.ReadBytesParam("Data", false, {}))), timeline);
  // The whole block, in order: ErrorCode, ResponseType, the compressed Data, then Progress.
  EXPECT_EQ(V(block),
            RawBlock({{"ErrorCode", kRawInteger, LE32(4)},
                      {"ResponseType", kRawInteger, LE32(1)},
                      {"Data", kRawBytes, Zlib(timeline)},
                      {"Progress", kRawInteger, LE32(40)}}));

  TCommCommandPlaybackTimelineData back;
  back.Data.push_back(Recording(core::TMediaKind::mkVideo, 1, 1, 2));  // replaced, and freed, by the read
  EXPECT_FALSE(LoadCommand(back, block));  // the empty slot fails the read
  // The list takes its size from CO, so slot 2 stays null while slot 3 and Progress after Data are
  // still read.
  ASSERT_EQ(back.Data.size(), 3u);
  EXPECT_EQ(back.Data[1], nullptr);
  const auto* third = dynamic_cast<const TPlaybackTimelineRecordingData*>(back.Data[2].get());
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->MediaKind, core::TMediaKind::mkAudio);
  EXPECT_EQ(third->EndTime, 45001.75);
  EXPECT_EQ(back.Progress, 40);
  EXPECT_EQ(back.ResponseType, tdrContainsProgress);
}

TEST(Playback, TimelineItemsThatDoNotRead) {
  struct Case {
    const char* What;
    std::vector<std::uint8_t> Item;
  };
  // Each case is a first item that cannot be read: an unknown TP, no TP, no end time, or no bytes
  // at all.
  for (const Case& c : std::vector<Case>{
           {"kind 2", RawBlock({{"TP", kRawInteger, LE32(2)}})},
           {"no kind", RawBlock({{"MK", kRawInteger, LE32(0)}})},
           {"no end time", RawBlock({{"TP", kRawInteger, LE32(1)}, {"MK", kRawInteger, LE32(0)},
                                     {"FT", kRawInteger, LE32(0)}, {"ST", kRawDateTime, DoubleBytes(1)}})},
           {"empty", {}},
       }) {
    const auto block = RawBlock({{"CO", kRawInteger, LE32(2)},
                                 {"REC1", kRawBytes, c.Item},
                                 {"REC2", kRawBytes, RecordingBlock(0, 1, 2, 3)}});
    TPlaybackTimelineDataList list;
    // The last argument false passes the block as it is; the compressed form below is passed with
    // true.
    EXPECT_FALSE(DeserializeTimelineDataList(Bytes(block), list, false)) << c.What;
    ASSERT_EQ(list.size(), 2u) << c.What;
    EXPECT_EQ(list[0], nullptr) << c.What;
    EXPECT_NE(list[1], nullptr) << c.What;  // reading goes on after a failed item
  }
}

TEST(Playback, HostileTimelines) {
  TPlaybackTimelineDataList list;
  // A count of 0x7FFFFFFF with no items behind it is refused and leaves the list empty; its
  // compressed form is refused as well.
  const auto huge = RawBlock({{"CO", kRawInteger, LE32(0x7FFFFFFF)}});
  EXPECT_FALSE(DeserializeTimelineDataList(Bytes(huge), list, false));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(DeserializeTimelineDataList(Bytes(Zlib(huge)), list, true));

  TCommCommandPlaybackTimelineData command;
  // Inflates to one byte more than kMaxTimelineBlock; the second case is a zlib header followed by
  // bytes that do not inflate.
  const auto bomb = Zlib(std::vector<std::uint8_t>(kMaxTimelineBlock + 1, 0));
  for (const auto& data : {bomb, std::vector<std::uint8_t>{0x78, 0x9C, 1, 2}}) {
    const auto block = RawBlock({{"ErrorCode", kRawInteger, LE32(0)}, {"ResponseType", kRawInteger, LE32(0)},
                                 {"Data", kRawBytes, data}, {"Progress", kRawInteger, LE32(0)}});
    EXPECT_FALSE(LoadCommand(command, Bytes(block)));
  }
  // Without its required integers the answer does not load.
  EXPECT_FALSE(LoadCommand(command, Bytes(RawBlock({{"ErrorCode", kRawInteger, LE32(0)}}))));
  // A missing timeline is an empty one.
  EXPECT_TRUE(LoadCommand(command, Bytes(RawBlock({{"ErrorCode", kRawInteger, LE32(0)},
                                                   {"ResponseType", kRawInteger, LE32(2)},
                                                   {"Progress", kRawInteger, LE32(100)}}))));
  EXPECT_TRUE(command.Data.empty());
}

TEST(Playback, AssignCopiesOnlyRecordingItems) {
  TPlaybackTimelineRecordingData target;
  const auto source = Recording(core::TMediaKind::mkMetadata, 7, 1, 2);
  // Assign takes a base reference and copies the recording fields when the source is a recording.
  target.Assign(*source);
  EXPECT_EQ(target.FrameType, 7);
  EXPECT_EQ(target.MediaKind, core::TMediaKind::mkMetadata);
  const TPlaybackTimelineData base;
  try {
    // A plain base item is refused with std::invalid_argument carrying this exact message.
    target.Assign(base);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unsupported data class");
  }
}

TEST(Playback, AvailableDays) {
  TPlaybackAvailableDaysCamera none{"Gate", {}};
  // With no days the record is just CAMERA and COUNT 0.
  EXPECT_EQ(V(none.Serialize()),
            RawBlock({{"CAMERA", kRawString, Text("Gate")}, {"COUNT", kRawInteger, LE32(0)}}));
  // One day to start with shows that reading COUNT 0 clears the list.
  TPlaybackAvailableDaysCamera back{"x", {1.0}};
  ASSERT_TRUE(back.Deserialize(none.Serialize()));
  EXPECT_TRUE(back.RecordingDays.empty());

  TCommCommandPlaybackAvailableDays command;
  command.List->Add(TPlaybackAvailableDaysCamera{"Gate", {45000.0, 45001.0}});
  TCommCommandPlaybackAvailableDays received;
  ASSERT_TRUE(LoadCommand(received, CommandBlock(command)));
  ASSERT_EQ(received.List->Count(), 1);
  // Days keep their order: the second comes back at index 1.
  EXPECT_EQ(received.List->Items(0).RecordingDays.at(1), 45001.0);

  // The list's real answer: a camera record without "COUNT" fails the load,
  // keeping the cameras before it; bytes that are not a block fail it too.
  const auto withoutCount = RawBlock({
      {"CO", kRawInteger, LE32(2)},
      {"REC0", kRawBytes, RawBlock({{"CAMERA", kRawString, Text("A")}, {"COUNT", kRawInteger, LE32(0)}})},
      {"REC1", kRawBytes, RawBlock({{"CAMERA", kRawString, Text("B")}})},
  });
  EXPECT_FALSE(LoadCommand(received, Bytes(RawBlock({{"List", kRawBytes, withoutCount}}))));
  // Camera A, read before B failed, stays in the list; B is not kept.
  ASSERT_EQ(received.List->Count(), 1);
  EXPECT_EQ(received.List->Items(0).Camera, "A");
  // Bytes that are not a block empty the list.
  EXPECT_FALSE(LoadCommand(received, Bytes(RawBlock({{"List", kRawBytes, {2, 0, 0}}}))));
  EXPECT_EQ(received.List->Count(), 0);
  // An empty command block loads, so the command does not require List.
  EXPECT_TRUE(LoadCommand(received, {}));

  // A day count above the values the record holds.
  TPlaybackAvailableDaysCamera hostile;
  // A COUNT of 1000000 with no day values behind it fails and leaves the days empty.
  EXPECT_FALSE(hostile.Deserialize(Bytes(RawBlock({{"COUNT", kRawInteger, LE32(1000000)}}))));
  EXPECT_TRUE(hostile.RecordingDays.empty());
}

TEST(Playback, Exports) {
  TCommCommandPlaybackExportEnd end;
  end.Cameras.Items = {"Gate", "Dock"};
  end.RangeStart = 45000.0;
  end.RangeEnd = 45000.5;
  end.ExportPath = "/exports/a";
  // 2^40 needs more than 32 bits, so ExportSize is written as a 64-bit integer.
  end.ExportSize = 1LL << 40;
  // A string list is a Count followed by Item entries numbered from 0.
  const auto cameras = RawBlock({{"Count", kRawInteger, LE32(2)}, {"Item0", kRawString, Text("Gate")},
                                 {"Item1", kRawString, Text("Dock")}});
  std::vector<RawParam> params{{"Cameras", kRawBytes, cameras},
                               {"RangeStart", kRawDateTime, DoubleBytes(45000.0)},
                               {"RangeEnd", kRawDateTime, DoubleBytes(45000.5)},
                               {"ExportPath", kRawString, Text("/exports/a")},
                               {"ExportSize", kRawInt64, LE64(1ULL << 40)}};
  EXPECT_EQ(V(CommandBlock(end)), RawBlock(params));
  TCommCommandPlaybackExportEnd back;
  ASSERT_TRUE(LoadCommand(back, CommandBlock(end)));
  EXPECT_EQ(back.Cameras.Items, end.Cameras.Items);
  EXPECT_EQ(back.ExportSize, 1LL << 40);
  params.pop_back();
  EXPECT_FALSE(LoadCommand(back, Bytes(RawBlock(params))));  // no ExportSize
  TCommCommandPlaybackExportStart start;
  // The start command loads the block that lacks ExportSize.
  EXPECT_TRUE(LoadCommand(start, Bytes(RawBlock(params))));
}

TEST(Playback, ClassFormCommands) {
  TCommCommandPlaybackOpenSession open;
  open.SessionData.ID = "s1";
  open.SessionData.Camera = "Gate";
  open.SessionData.MediaKind = core::TMediaKind::mkAudio;
  open.SessionData.TimePeriod.SecondsAgo = 60;
  open.SessionData.SourceStorage = psEdgeStorage;
  TCommCommandPlaybackOpenSession back;
  ASSERT_TRUE(LoadCommand(back, CommandBlock(open)));
  EXPECT_EQ(back.SessionData.Camera, "Gate");
  EXPECT_EQ(back.SessionData.MediaKind, core::TMediaKind::mkAudio);
  EXPECT_EQ(back.SessionData.TimePeriod.SecondsAgo, 60);
  EXPECT_EQ(back.SessionData.SourceStorage, psEdgeStorage);
  // Enumerations travel as member names.
  core::TCommParams params;
  params.Deserialize(CommandBlock(open));
  core::TCommParams data;
  data.Deserialize(params.ReadBytesParam("SessionData", false, {}));
  EXPECT_EQ(data.ReadStringParam("MediaKind", false, ""), "mkAudio");
  EXPECT_EQ(data.ReadStringParam("SourceStorage", false, ""), "psEdgeStorage");

  // A frame round-trips its index, error code, nested metadata and raw data bytes.
  TCommCommandPlaybackFrame frame;
  frame.FrameIndex = 12;
  frame.ErrorCode = peErrorReadingFrame;
  frame.Metadata.FrameNum = 99;
  frame.Data = {1, 2, 3};
  TCommCommandPlaybackFrame frameBack;
  ASSERT_TRUE(LoadCommand(frameBack, CommandBlock(frame)));
  EXPECT_EQ(frameBack.FrameIndex, 12);
  EXPECT_EQ(frameBack.ErrorCode, peErrorReadingFrame);
  EXPECT_EQ(frameBack.Metadata.FrameNum, 99);
  EXPECT_EQ(frameBack.Data, frame.Data);
}

}  // namespace
}  // namespace sentrova::model
