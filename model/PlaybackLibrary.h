#pragma once
// Playback of recorded media from a surveillance server: a session for a
// camera and a time period, frames read one by one, the session extended or
// closed, the timeline of recordings (answered in chunks with progress),
// snapshots at given instants, exports of a time range of several cameras,
// the archived records of a camera and the days that hold recordings. The
// records and the nineteen commands.
//
// Six commands write their own params (the timeline, the two exports, the
// archived records, the available days asked and answered); the others go
// field by field through the class serialiser.
//
// Timeline block: Integer "CO" = the number of items, then per recording item
// at index i a Bytes "REC<i+1>" holding Integer "TP" = 1, "MK" (media kind),
// "FT" (frame type), DateTime "ST" and "ET". Items of another class write
// nothing, so their key is absent and they read back as empty slots. The
// timeline command carries the block zlib-compressed.
//
// Ownership: a timeline list owns its items (an empty slot is a null
// pointer); reading one replaces what the list held. Commands own their lists.
// Plain values and commands: one thread at a time per object.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DUID.h"
#include "core/DateTime.h"
#include "core/SerializableLists.h"
#include "core/SerializableStringArray.h"
#include "core/Types.h"

namespace sentrova::model {

enum TPlaybackErrorCode : std::int8_t {
  peNone,
  peSessionNotOpened,
  peErrorReadingFrame,
  peInternalDatabaseError,
  peDecodingError,
  peDecryptionError,
};
BOOST_DESCRIBE_ENUM(TPlaybackErrorCode, peNone, peSessionNotOpened, peErrorReadingFrame, peInternalDatabaseError,
                    peDecodingError, peDecryptionError)

enum TPlaybackMsgType : std::int8_t { pmNone, pmInfo, pmWarning, pmError };
BOOST_DESCRIBE_ENUM(TPlaybackMsgType, pmNone, pmInfo, pmWarning, pmError)

enum TPlaybackSessionSnapshotErrorCode : std::int8_t { srNone, srSnapshotNotFound, srError };
BOOST_DESCRIBE_ENUM(TPlaybackSessionSnapshotErrorCode, srNone, srSnapshotNotFound, srError)

enum TPlaybackSourceStorage : std::int8_t { psHotStorage, psColdStorage, psEdgeStorage, psAutoStorage };
BOOST_DESCRIBE_ENUM(TPlaybackSourceStorage, psHotStorage, psColdStorage, psEdgeStorage, psAutoStorage)

enum TSnapshotRetrieverResult : std::int8_t { srrOK, srrImageNotFound, srrDecodingError, srrDatabaseError };
BOOST_DESCRIBE_ENUM(TSnapshotRetrieverResult, srrOK, srrImageNotFound, srrDecodingError, srrDatabaseError)

enum TPlaybackSnapshotResizeType : std::int8_t { rsFull, rsSizeTo, rsMax };
BOOST_DESCRIBE_ENUM(TPlaybackSnapshotResizeType, rsFull, rsSizeTo, rsMax)

// Whether a timeline request starts a timeline or asks for its next part.
enum TPlaybackGetTimelineDataOperation : std::int8_t { tdoStart, tdoContinue };
BOOST_DESCRIBE_ENUM(TPlaybackGetTimelineDataOperation, tdoStart, tdoContinue)

// What a timeline answer carries: items, only progress, the end, an error.
enum TPlaybackTimelineDataResponseType : std::int8_t { tdrContainsData, tdrContainsProgress, tdrEnd, tdrError };
BOOST_DESCRIBE_ENUM(TPlaybackTimelineDataResponseType, tdrContainsData, tdrContainsProgress, tdrEnd, tdrError)

struct TPlaybackTimePeriod {
  std::int32_t SecondsAgo = 0;
  core::TDateTime InitialDate = 0;
  core::TDateTime InitialTime = 0;
  core::TDateTime FinalDate = 0;
  core::TDateTime FinalTime = 0;
};
BOOST_DESCRIBE_STRUCT(TPlaybackTimePeriod, (), (SecondsAgo, InitialDate, InitialTime, FinalDate, FinalTime))

struct TPlaybackSessionData {
  std::string ID;
  std::string Camera;  // the camera's name
  core::TMediaKind MediaKind = core::TMediaKind::mkVideo;
  TPlaybackTimePeriod TimePeriod;
  TPlaybackSourceStorage SourceStorage = psHotStorage;
};
BOOST_DESCRIBE_STRUCT(TPlaybackSessionData, (), (ID, Camera, MediaKind, TimePeriod, SourceStorage))

struct TPlaybackSessionInfo {
  TPlaybackSessionData Data;
  std::int32_t RecordCount = 0;
  core::TDateTime FirstTimestamp = 0;
  core::TDateTime LastTimestamp = 0;
};
BOOST_DESCRIBE_STRUCT(TPlaybackSessionInfo, (), (Data, RecordCount, FirstTimestamp, LastTimestamp))

struct TPlaybackMetadata {
  std::int64_t FrameNum = 0;
  bool Watermark = false;
  std::int32_t FrameType = 0;
  core::TDateTime Timestamp = 0;
  std::int32_t FPS = 0;
  core::TDateTime PriorTimestamp = 0;  // the neighbours of the frame
  core::TDateTime NextTimestamp = 0;
};
BOOST_DESCRIBE_STRUCT(TPlaybackMetadata, (), (FrameNum, Watermark, FrameType, Timestamp, FPS, PriorTimestamp, NextTimestamp))

struct TPlaybackSnapshotResponse {
  std::string Camera;
  core::TBytes Snapshot;
  TSnapshotRetrieverResult Result = srrOK;
};
BOOST_DESCRIBE_STRUCT(TPlaybackSnapshotResponse, (), (Camera, Snapshot, Result))

class TPlaybackSnapshotResponseList : public core::TSerializableSimpleDataList<TPlaybackSnapshotResponse> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// The days of one camera that hold recordings. Block: String "CAMERA",
// Integer "COUNT", DateTime "RecordingDays0" .. "RecordingDays<n-1>".
struct TPlaybackAvailableDaysCamera {
  std::string Camera;
  std::vector<core::TDateTime> RecordingDays;

  core::TBytes Serialize() const;
  // False when Data is not a block, when "COUNT" is missing or beyond the
  // announced-count ceiling (core/UntrustedCount.h), or when a day is missing
  // (the days sized by "COUNT", those before the missing one read).
  bool Deserialize(const core::TBytes& Data);
};

class TPlaybackAvailableDaysCameraList : public core::TSerializableSimpleDataList<TPlaybackAvailableDaysCamera> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;

  core::TBytes SerializeItem(const TPlaybackAvailableDaysCamera& Item) override { return Item.Serialize(); }
  bool DeserializeItem(TPlaybackAvailableDaysCamera& Item, const core::TBytes& Data) override {
    return Item.Deserialize(Data);
  }
};

// ---------------------------------------------------------------------------
// Timeline items

class TPlaybackTimelineData {
public:
  TPlaybackTimelineData() = default;
  TPlaybackTimelineData(const TPlaybackTimelineData&) = delete;
  TPlaybackTimelineData& operator=(const TPlaybackTimelineData&) = delete;
  virtual ~TPlaybackTimelineData() = default;

  // Copies Data's fields into this item; nothing here.
  virtual void Assign([[maybe_unused]] const TPlaybackTimelineData& Data) {}
};

// One recorded stretch.
class TPlaybackTimelineRecordingData : public TPlaybackTimelineData {
public:
  core::TMediaKind MediaKind = core::TMediaKind::mkVideo;
  std::int32_t FrameType = 0;
  core::TDateTime StartTime = 0;
  core::TDateTime EndTime = 0;

  // The four fields of another recording item; std::invalid_argument
  // "Unsupported data class" for an item of any other class.
  void Assign(const TPlaybackTimelineData& Data) override;
};

using TPlaybackTimelineDataList = std::vector<std::unique_ptr<TPlaybackTimelineData>>;

// The timeline block (see the top of this file), zlib-compressed when Compress.
core::TBytes SerializeTimelineDataList(const TPlaybackTimelineDataList& Data, bool Compress);

// The largest timeline block a compressed "Data" value may inflate to.
inline constexpr std::size_t kMaxTimelineBlock = 16u * 1024u * 1024u;

// Replaces List with the items of the block (inflated first when Decompress,
// within kMaxTimelineBlock). A slot whose item is missing, empty, of an
// unknown kind or lacks a value stays empty, and reading goes on. True only
// when every item was read; false with an empty list when the value does not
// inflate or "CO" is beyond the announced-count ceiling (core/UntrustedCount.h).
bool DeserializeTimelineDataList(const core::TBytes& Data, TPlaybackTimelineDataList& List, bool Decompress);

// ---------------------------------------------------------------------------
// Commands

class TCommCommandPlaybackOpenSession : public core::TCommCommand {
public:
  TPlaybackSessionData SessionData;
  SENTROVA_COMM_COMMAND(TCommCommandPlaybackOpenSession, (core::TCommCommand), (SessionData))
};

class TCommCommandPlaybackSessionOpened : public core::TCommCommand {
public:
  TPlaybackSessionInfo SessionInfo;
  SENTROVA_COMM_COMMAND(TCommCommandPlaybackSessionOpened, (core::TCommCommand), (SessionInfo))
};

class TCommCommandPlaybackCloseSession : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandPlaybackCloseSession, (core::TCommCommand), ())
};

class TCommCommandPlaybackExtendSession : public core::TCommCommand {
public:
  bool ExtendToMax = false;
  core::TDateTime FinalTimestamp = 0;
  SENTROVA_COMM_COMMAND(TCommCommandPlaybackExtendSession, (core::TCommCommand), (ExtendToMax, FinalTimestamp))
};

class TCommCommandPlaybackSessionUpdated : public core::TCommCommand {
public:
  TPlaybackSessionInfo SessionInfo;
  SENTROVA_COMM_COMMAND(TCommCommandPlaybackSessionUpdated, (core::TCommCommand), (SessionInfo))
};

class TCommCommandPlaybackSessionMessage : public core::TCommCommand {
public:
  TPlaybackMsgType MsgType = pmNone;
  std::string Msg;
  SENTROVA_COMM_COMMAND(TCommCommandPlaybackSessionMessage, (core::TCommCommand), (MsgType, Msg))
};

class TCommCommandPlaybackGetFrame : public core::TCommCommand {
public:
  core::TDUID RequestID;
  std::int64_t FrameIndex = 0;
  bool MetadataOnly = false;
  SENTROVA_COMM_COMMAND(TCommCommandPlaybackGetFrame, (core::TCommCommand), (RequestID, FrameIndex, MetadataOnly))
};

class TCommCommandPlaybackFrame : public TCommCommandPlaybackGetFrame {
public:
  TPlaybackErrorCode ErrorCode = peNone;
  TPlaybackMetadata Metadata;
  core::TBytes Data;  // the frame
  SENTROVA_COMM_COMMAND(TCommCommandPlaybackFrame, (TCommCommandPlaybackGetFrame), (ErrorCode, Metadata, Data))
};

class TCommCommandPlaybackGetTimelineData : public core::TCommCommand {
public:
  TPlaybackGetTimelineDataOperation Operation = tdoStart;
  bool IdentifyFrameType = false;
  SENTROVA_COMM_COMMAND(TCommCommandPlaybackGetTimelineData, (core::TCommCommand), (Operation, IdentifyFrameType))
};

// Integer "ErrorCode", Integer "ResponseType", Bytes "Data" (the timeline
// block, compressed), Integer "Progress". The command owns the items it holds.
class TCommCommandPlaybackTimelineData : public core::TCommCommand {
public:
  TPlaybackErrorCode ErrorCode = peNone;
  TPlaybackTimelineDataResponseType ResponseType = tdrContainsData;
  TPlaybackTimelineDataList Data;
  std::int32_t Progress = 0;

  bool SaveParams(core::TCommParams& Params) override;
  // The three integers required; the answer is the timeline reader's.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandPlaybackTimelineData, (core::TCommCommand), ())
};

class TCommCommandPlaybackGetSnapshot : public core::TCommCommand {
public:
  core::TDUID RequestID;
  core::TDateTime Timestamp = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  SENTROVA_COMM_COMMAND(TCommCommandPlaybackGetSnapshot, (core::TCommCommand), (RequestID, Timestamp, Width, Height))
};

class TCommCommandPlaybackSnapshot : public core::TCommCommand {
public:
  TPlaybackSessionSnapshotErrorCode ErrorCode = srNone;
  core::TDUID RequestID;
  core::TDateTime Timestamp = 0;
  core::TBytes JPEGSnapshot;
  SENTROVA_COMM_COMMAND(TCommCommandPlaybackSnapshot, (core::TCommCommand), (ErrorCode, RequestID, Timestamp, JPEGSnapshot))
};

class TCommCommandPlaybackClearPendingSnapshots : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandPlaybackClearPendingSnapshots, (core::TCommCommand), ())
};

// Bytes "Cameras" (the string array's blob), DateTime "RangeStart" and
// "RangeEnd", String "ExportPath".
class TCommCommandPlaybackExportStart : public core::TCommCommand {
public:
  core::TSerializableStringArray Cameras;
  core::TDateTime RangeStart = 0;
  core::TDateTime RangeEnd = 0;
  std::string ExportPath;

  bool SaveParams(core::TCommParams& Params) override;
  // The range and the path required; the answer is the string array's.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandPlaybackExportStart, (core::TCommCommand), ())
};

// As the start, then Int64 "ExportSize" (required).
class TCommCommandPlaybackExportEnd : public core::TCommCommand {
public:
  core::TSerializableStringArray Cameras;
  core::TDateTime RangeStart = 0;
  core::TDateTime RangeEnd = 0;
  std::string ExportPath;
  std::int64_t ExportSize = 0;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandPlaybackExportEnd, (core::TCommCommand), ())
};

class TCommCommandPlaybackGetArchivedRecords : public core::TCommCommand {
public:
  std::string Camera;
  SENTROVA_COMM_COMMAND(TCommCommandPlaybackGetArchivedRecords, (core::TCommCommand), (Camera))
};

// String "Camera", Bytes "Archive" (the date list's blob). Owns its list.
class TCommCommandPlaybackArchivedRecords : public core::TCommCommand {
public:
  TCommCommandPlaybackArchivedRecords();
  std::string Camera;
  std::unique_ptr<core::TSerializableDateTimeList> Archive;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandPlaybackArchivedRecords, (core::TCommCommand), ())
};

// Bytes "Cameras": the string array's blob. Loads true whatever the array's
// reader answers.
class TCommCommandPlaybackGetAvailableDays : public core::TCommCommand {
public:
  core::TSerializableStringArray Cameras;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandPlaybackGetAvailableDays, (core::TCommCommand), ())
};

// Bytes "List": the camera list's blob (not compressed). Owns its list.
class TCommCommandPlaybackAvailableDays : public core::TCommCommand {
public:
  TCommCommandPlaybackAvailableDays();
  std::unique_ptr<TPlaybackAvailableDaysCameraList> List;

  bool SaveParams(core::TCommParams& Params) override;
  // A missing "List" is an empty list; bytes that are not a block, and a
  // camera record that does not read (the cameras before it stay), answer
  // false.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandPlaybackAvailableDays, (core::TCommCommand), ())
};

// The unit's registration procedure: the nineteen commands, in this order.
void RegisterPlaybackCommands();

}  // namespace sentrova::model

// The lists' members are made in this header's unit.
SENTROVA_LIST_EXTERN(sentrova::model::TPlaybackSnapshotResponse);
SENTROVA_LIST_EXTERN(sentrova::model::TPlaybackAvailableDaysCamera);
