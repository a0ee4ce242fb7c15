/*
 * Encodes and decodes the playback records, and the six commands that write their own params, then
 * registers all nineteen commands. Timeline lists go through SerializeTimelineDataList and
 * DeserializeTimelineDataList. That form is a top block with the count "CO" and one nested params
 * block per recording item, which the timeline command compresses on the wire. Readers check each
 * required param's type before reading it, catch std::exception and answer false. Announced counts
 * are vetted by core::ReadAnnouncedCount before anything is sized from them. The macro lines at
 * the end give each command class its field serialiser and give the two lists their members.
 */
#include "model/PlaybackLibrary.h"

#include <exception>
#include <stdexcept>

#include "core/GeneralHelpers.h"
#include "core/UntrustedCount.h"
#include "model/ParamsHelpers.h"

namespace sentrova::model {

namespace {

// Written as "TP" for every recording item, and the only kind ReadTimelineItem accepts; blocks
// written with another value read back as empty slots.
constexpr std::int32_t kRecordingItemKind = 1;

// One timeline item from its nested block; nullptr when it does not read.
std::unique_ptr<TPlaybackTimelineData> ReadTimelineItem(const core::TBytes& data) {
  // A missing "REC<k>" arrives as empty bytes through the optional read, and that slot stays
  // empty.
  if (data.empty()) return nullptr;
  core::TCommParams item;
  // The deserialise answer is not checked; the required reads below decide whether the item is
  // taken.
  item.Deserialize(data);
  std::int32_t kind = 0;
  if (!ReadRequiredInteger(item, "TP", kind) || kind != kRecordingItemKind) return nullptr;
  auto recording = std::make_unique<TPlaybackTimelineRecordingData>();
  std::int32_t mediaKind = 0;
  // FrameType goes straight into the new item; on any failure the unique_ptr frees it as the
  // function returns.
  if (!ReadRequiredInteger(item, "MK", mediaKind) || !ReadRequiredInteger(item, "FT", recording->FrameType)) {
    return nullptr;
  }
  // Both times are type-checked before either is read, so an item missing one time is never
  // returned half filled.
  if (item.ParamType("ST") != core::ptDateTime || item.ParamType("ET") != core::ptDateTime) return nullptr;
  // The cast through int8_t keeps only the low byte as a signed value: 257 gives 1 and 255 gives
  // -1.
  recording->MediaKind = static_cast<core::TMediaKind>(static_cast<std::int8_t>(mediaKind));
  recording->StartTime = item.ReadDateTimeParam("ST", false, 0);
  recording->EndTime = item.ReadDateTimeParam("ET", false, 0);
  return recording;
}

// The required values of an export command; false at the first missing one.
bool ReadExportRange(core::TCommParams& params, core::TDateTime& start, core::TDateTime& end, std::string& path) {
  // Each value is checked just before it is read. So if RangeEnd is missing, start is already
  // assigned while end and path keep their old values.
  if (params.ParamType("RangeStart") != core::ptDateTime) return false;
  start = params.ReadDateTimeParam("RangeStart", false, 0);
  if (params.ParamType("RangeEnd") != core::ptDateTime) return false;
  end = params.ReadDateTimeParam("RangeEnd", false, 0);
  if (params.ParamType("ExportPath") != core::ptString) return false;
  path = params.ReadStringParam("ExportPath", false, "");
  return true;
}

void SaveExportRange(core::TCommParams& params, const core::TSerializableStringArray& cameras, core::TDateTime start,
                     core::TDateTime end, const std::string& path) {
  // Cameras travels as the string array's own blob; the loaders read it back with the array's
  // Deserialize after the required values.
  params.CreateBytesParam("Cameras", cameras.Serialize());
  params.CreateDateTimeParam("RangeStart", start);
  params.CreateDateTimeParam("RangeEnd", end);
  params.CreateStringParam("ExportPath", path);
}

}  // namespace

void TPlaybackTimelineRecordingData::Assign(const TPlaybackTimelineData& Data) {
  // Only another recording item can be copied from; the base class is not accepted.
  const auto* other = dynamic_cast<const TPlaybackTimelineRecordingData*>(&Data);
  if (other == nullptr) throw std::invalid_argument("Unsupported data class");
  MediaKind = other->MediaKind;
  FrameType = other->FrameType;
  StartTime = other->StartTime;
  EndTime = other->EndTime;
}

core::TBytes SerializeTimelineDataList(const TPlaybackTimelineDataList& Data, bool Compress) {
  core::TCommParams params;
  // CO counts every slot, not just recordings, so indices stay aligned. For example, [recording,
  // other, recording] writes CO 3, REC1 and REC3, and reads back with slot 2 empty.
  params.CreateIntegerParam("CO", static_cast<std::int32_t>(Data.size()));
  for (std::size_t i = 0; i < Data.size(); ++i) {
    const auto* recording = dynamic_cast<const TPlaybackTimelineRecordingData*>(Data[i].get());
    if (recording == nullptr) continue;
    core::TCommParams item;
    item.CreateIntegerParam("TP", kRecordingItemKind);
    item.CreateIntegerParam("MK", static_cast<std::int32_t>(recording->MediaKind));
    item.CreateIntegerParam("FT", recording->FrameType);
    item.CreateDateTimeParam("ST", recording->StartTime);
    item.CreateDateTimeParam("ET", recording->EndTime);
    // Keys are 1-based: slot i is written as "REC<i+1>".
    params.CreateBytesParam("REC" + std::to_string(i + 1), item.Serialize());
  }
  const core::TBytes& block = params.Serialize();
  return Compress ? core::CompressBytes(block) : block;
}

bool DeserializeTimelineDataList(const core::TBytes& Data, TPlaybackTimelineDataList& List, bool Decompress) {
  // The list is cleared before anything can fail. A failed inflate, an out-of-bounds block or a
  // refused count therefore leaves it empty.
  List.clear();
  try {
    core::TBytes inflated;
    // The inflation is capped at kMaxTimelineBlock, which is 16 × 1024 × 1024 = 16,777,216 bytes.
    if (Decompress && !core::TryDecompressBytes(Data, inflated, kMaxTimelineBlock)) return false;
    // The bounds test runs before Deserialize, so a small compressed value cannot make the params
    // object build more entries than a block of that size allows.
    if (Decompress && !core::CommParamsWithinBounds(inflated, core::InflatedBlockBounds(kMaxTimelineBlock))) {
      return false;
    }
    core::TCommParams params;
    // Without Decompress, Data itself is read as the plain block.
    params.Deserialize(Decompress ? inflated : Data);
    std::int32_t count = 0;
    // A loaded item is a pointer to a recording made for it.
    if (!core::ReadAnnouncedCount(
            params, "CO",
            core::AnnouncedEntryBytes<std::unique_ptr<TPlaybackTimelineData>, TPlaybackTimelineRecordingData>(),
            count)) {
      return false;
    }
    // The list is sized from the vetted count, and every slot starts null until its item reads.
    List.resize(static_cast<std::size_t>(count));
    bool all = true;
    for (std::int32_t k = 1; k <= count; ++k) {
      // A bad item leaves its slot null and reading moves on, so one broken item does not discard
      // the others.
      List[static_cast<std::size_t>(k - 1)] = ReadTimelineItem(params.ReadBytesParam("REC" + std::to_string(k), true, {}));
      all = all && List[static_cast<std::size_t>(k - 1)] != nullptr;
    }
    return all;
  } catch (const std::exception&) {
    return false;
  }
}

// Day keys are 0-based ("RecordingDays0"), unlike the timeline's 1-based REC keys.
core::TBytes TPlaybackAvailableDaysCamera::Serialize() const {
  core::TCommParams params;
  params.CreateStringParam("CAMERA", Camera);
  params.CreateIntegerParam("COUNT", static_cast<std::int32_t>(RecordingDays.size()));
  for (std::size_t i = 0; i < RecordingDays.size(); ++i) {
    params.CreateDateTimeParam("RecordingDays" + std::to_string(i), RecordingDays[i]);
  }
  return params.Serialize();
}

bool TPlaybackAvailableDaysCamera::Deserialize(const core::TBytes& Data) {
  try {
    core::TCommParams params;
    // Here the deserialise answer is checked, so bytes that are not a block leave Camera and
    // RecordingDays untouched.
    if (!params.Deserialize(Data)) return false;
    // Camera is optional and reads as "" when missing.
    Camera = params.ReadStringParam("CAMERA", true, "");
    // A missing or mistyped COUNT answers false before RecordingDays is touched.
    if (params.ParamType("COUNT") != core::ptInteger) return false;
    std::int32_t count = 0;
    if (!core::ReadAnnouncedCount(params, "COUNT", core::AnnouncedEntryBytes<core::TDateTime>(), count)) return false;
    // Each day slot starts at 0.0. With COUNT 3 and RecordingDays1 missing, the result is [day0,
    // 0.0, 0.0] and false.
    RecordingDays.assign(static_cast<std::size_t>(count), 0.0);
    for (std::int32_t i = 0; i < count; ++i) {
      const std::string name = "RecordingDays" + std::to_string(i);
      if (params.ParamType(name) != core::ptDateTime) return false;
      RecordingDays[static_cast<std::size_t>(i)] = params.ReadDateTimeParam(name, false, 0);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlaybackTimelineData::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateIntegerParam("ErrorCode", ErrorCode);
    Params.CreateIntegerParam("ResponseType", ResponseType);
    // Data is always compressed on save; LoadParams inflates it with the matching true flag.
    Params.CreateBytesParam("Data", SerializeTimelineDataList(Data, true));
    Params.CreateIntegerParam("Progress", Progress);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlaybackTimelineData::LoadParams(core::TCommParams& Params) {
  try {
    // Only the low byte of each Integer becomes the one-byte enum.
    if (!ReadRequiredOrdinal(Params, "ErrorCode", ErrorCode)) return false;
    if (!ReadRequiredOrdinal(Params, "ResponseType", ResponseType)) return false;
    if (!ReadRequiredInteger(Params, "Progress", Progress)) return false;
    // The three integers are already set by the time this runs; the answer and the list's contents
    // are the timeline reader's.
    return DeserializeTimelineDataList(Params.ReadBytesParam("Data", true, {}), Data, true);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlaybackExportStart::SaveParams(core::TCommParams& Params) {
  try {
    SaveExportRange(Params, Cameras, RangeStart, RangeEnd, ExportPath);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlaybackExportStart::LoadParams(core::TCommParams& Params) {
  try {
    // The required range and path come first. Cameras is an optional read whose result is the
    // array's own answer.
    if (!ReadExportRange(Params, RangeStart, RangeEnd, ExportPath)) return false;
    return Cameras.Deserialize(Params.ReadBytesParam("Cameras", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlaybackExportEnd::SaveParams(core::TCommParams& Params) {
  try {
    SaveExportRange(Params, Cameras, RangeStart, RangeEnd, ExportPath);
    // Int64 keeps export sizes above 2,147,483,647 bytes.
    Params.CreateInt64Param("ExportSize", ExportSize);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlaybackExportEnd::LoadParams(core::TCommParams& Params) {
  try {
    if (!ReadExportRange(Params, RangeStart, RangeEnd, ExportPath)) return false;
    // This check runs after the range, so a missing ExportSize answers false with the range and
    // path already read.
    if (Params.ParamType("ExportSize") != core::ptInt64) return false;
    ExportSize = Params.ReadInt64Param("ExportSize", false, 0);
    return Cameras.Deserialize(Params.ReadBytesParam("Cameras", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlaybackArchivedRecords::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateStringParam("Camera", Camera);
    // This relies on the list the constructor below creates.
    Params.CreateBytesParam("Archive", Archive->Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlaybackArchivedRecords::LoadParams(core::TCommParams& Params) {
  try {
    // Camera is optional; a missing one reads as "".
    Camera = Params.ReadStringParam("Camera", true, "");
    return Archive->Deserialize(Params.ReadBytesParam("Archive", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlaybackGetAvailableDays::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("Cameras", Cameras.Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlaybackGetAvailableDays::LoadParams(core::TCommParams& Params) {
  try {
    // The array's answer is dropped, so malformed Cameras bytes still load as true.
    Cameras.Deserialize(Params.ReadBytesParam("Cameras", true, {}));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlaybackAvailableDays::SaveParams(core::TCommParams& Params) {
  try {
    // The list's blob is stored as is, without compression.
    Params.CreateBytesParam("List", List->Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlaybackAvailableDays::LoadParams(core::TCommParams& Params) {
  try {
    const core::TBytes data = Params.ReadBytesParam("List", true, {});
    // Non-empty bytes are first parsed into a throwaway params object. Bytes that are not a block
    // then clear the list and answer false before the list's reader sees them. Empty bytes skip
    // the probe.
    if (!data.empty()) {
      core::TCommParams probe;
      if (!probe.Deserialize(data)) {
        List->Clear();
        return false;
      }
    }
    return List->Deserialize(data);
  } catch (const std::exception&) {
    return false;
  }
}

void RegisterPlaybackCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  // Each call registers one class declared in the header, in the header's order.
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackOpenSession>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackSessionOpened>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackCloseSession>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackGetFrame>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackFrame>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackExtendSession>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackSessionUpdated>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackSessionMessage>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackGetTimelineData>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackTimelineData>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackGetSnapshot>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackSnapshot>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackClearPendingSnapshots>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackExportStart>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackExportEnd>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackGetArchivedRecords>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackArchivedRecords>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackGetAvailableDays>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlaybackAvailableDays>());
}

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
// Each macro expands the field serialiser of one command. The two classes owning a unique_ptr list
// have their constructors placed beside their macros, and those constructors make the list.
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackOpenSession)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackSessionOpened)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackCloseSession)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackExtendSession)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackSessionUpdated)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackSessionMessage)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackGetFrame)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackFrame)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackGetTimelineData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackTimelineData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackGetSnapshot)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackSnapshot)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackClearPendingSnapshots)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackExportStart)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackExportEnd)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackGetArchivedRecords)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackArchivedRecords)
TCommCommandPlaybackArchivedRecords::TCommCommandPlaybackArchivedRecords() : Archive(std::make_unique<core::TSerializableDateTimeList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackGetAvailableDays)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlaybackAvailableDays)
TCommCommandPlaybackAvailableDays::TCommCommandPlaybackAvailableDays() : List(std::make_unique<TPlaybackAvailableDaysCameraList>()) {}
}  // namespace sentrova::model

// The lists declared in the header.
SENTROVA_LIST_INSTANCE(sentrova::model::TPlaybackSnapshotResponse);
// These instance lines match the SENTROVA_LIST_EXTERN lines at the end of the header.
SENTROVA_LIST_INSTANCE(sentrova::model::TPlaybackAvailableDaysCamera);
