#pragma once
// The audio types of the code base: the PCM format and sample records, the
// reading of the system's output and microphone volume, the audio-output
// device group (a named set of output devices) with its sorted list, and the
// six commands that get, set, delete and list such groups.
//
// They live in the object model rather than beside the decoders because the
// relay commands (model/RelayLibrary.h) carry PCM samples; the media layer is
// not reachable from here.
//
// Volume: this system has no wave-out mapper or mixer of the kind the reading
// was made for, so the readings answer "not readable" (0) unless a reader is
// handed in; the arithmetic from a device's volume words is kept for readers
// that have them.
//
// Plain values and commands: one thread at a time per object. The volume
// singleton is made under its factory's lock; any thread may ask for it. The
// G.726 option is set by the start-up routine and read by any thread.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DateTime.h"
#include "core/LazyInitialization.h"
#include "core/RecordSerialization.h"
#include "core/SerializableLists.h"
#include "model/RegistrationLibrary.h"

namespace sentrova::model {

struct TPCMAudioInfo {
  std::int32_t Channels = 0;
  std::int32_t SamplesPerSecond = 0;
  std::int32_t BitsPerSample = 0;
};

// Samples and their format. Data is not owned: whoever fills the record keeps
// the samples alive while it is used.
struct TPCMAudioData {
  TPCMAudioInfo Info;
  const void* Data = nullptr;
  std::int32_t Len = 0;  // bytes at Data
  core::TDateTime Timestamp = 0;
};

// A named set of output devices. Block: "Name", "Description", "Devices" by
// the record serialiser.
struct TAudioOutputDeviceGroupData {
  std::string Name;
  std::string Description;
  core::TBytes Devices;  // the member devices as a blob

  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TAudioOutputDeviceGroupData, (), (Name, Description, Devices))

// Kept sorted by Name, ignoring case (the locale's comparison).
class TAudioOutputDeviceGroupDataList : public core::TSerializableSimpleDataList<TAudioOutputDeviceGroupData> {
public:
  TAudioOutputDeviceGroupDataList() : TSerializableSimpleDataList(core::TSimpleDataListOptions{core::loSorted}) {}

  // A group of the same name (ignoring case) is replaced in place; otherwise
  // the group goes to its sorted position. The index either way.
  int Add(const TAudioOutputDeviceGroupData& Data) override;
  // The index of the group named Name (ignoring case), or -1.
  int IndexOf(std::string_view Name) const;

protected:
  int CompareItems(const TAudioOutputDeviceGroupData& a, const TAudioOutputDeviceGroupData& b) const override;
};

// The largest group-list block a "List" value may inflate to.
inline constexpr std::size_t kMaxAudioGroupListBlock = 4u * 1024u * 1024u;

// What a platform knows of its volume controls. An empty function, or an
// empty answer, is a reading that is not available.
struct TSystemVolumeReader {
  // The output mapper's volume word (low word left, high word right), when the
  // mapper exists, has a volume control and answers.
  std::function<std::optional<std::uint32_t>()> OutputVolumeWord;
  // Per mixer device, in device order: the value of its microphone line's
  // volume control for one channel, or nothing for a device that does not answer.
  std::function<std::vector<std::optional<std::uint32_t>>()> MicrophoneValues;
};

// max(left, right) x 100 div 65535 of a volume word.
std::int32_t OutputVolumeFromWord(std::uint32_t Word);
// Value x 100 div 65535 of a microphone control's value.
std::int32_t MicrophoneVolumeFromValue(std::uint32_t Value);

class TSystemVolume {
public:
  // Reads once through this system's reader, which has no device to read.
  TSystemVolume();
  // Reads once through Reader; the last mixer device that answers wins.
  explicit TSystemVolume(const TSystemVolumeReader& Reader);

  std::int32_t OutputVolume = 0;  // per cent; 0 when not readable
  std::int32_t MicrophoneVolume = 0;
  bool OutputVolumeReadable = false;
  bool MicrophoneVolumeReadable = false;
};

// The process-wide volume reading, made on first use.
class TSystemVolumeLazyFactory : public core::TSingletonLazyFactory<TSystemVolume> {};

// Whether G.726 audio labelled by its MIME type is read as big-endian; true
// until the start-up routine reads "ReinterpretMIMEAsBigEndian" under
// Software\Sentrova\Drivers\Audio\G726Endian. Nothing of the system reads it yet.
bool G726ReinterpretMIMEAsBigEndian();
void ReadAudioOptions();
// The shutdown routine: frees the volume singleton.
void ReleaseSystemVolume();

// ---------------------------------------------------------------------------
// Commands

class TCommCommandGetAudioOutputDeviceGroup : public core::TCommCommand {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND(TCommCommandGetAudioOutputDeviceGroup, (core::TCommCommand), (Name))
};

// Bytes "Data" = the group's block only (no registration result on the wire).
class TCommCommandAudioOutputDeviceGroup : public TCommCommandRegistrationResult {
public:
  TAudioOutputDeviceGroupData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandAudioOutputDeviceGroup, (TCommCommandRegistrationResult), ())
};

class TCommCommandSetAudioOutputDeviceGroup : public core::TCommCommand {
public:
  TAudioOutputDeviceGroupData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSetAudioOutputDeviceGroup, (core::TCommCommand), ())
};

class TCommCommandDelAudioOutputDeviceGroup : public core::TCommCommand {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND(TCommCommandDelAudioOutputDeviceGroup, (core::TCommCommand), (Name))
};

class TCommCommandGetAudioOutputDeviceGroupDataList : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetAudioOutputDeviceGroupDataList, (core::TCommCommand), ())
};

// Bytes "List": the list's blob, zlib-compressed. Owns its list.
class TCommCommandAudioOutputDeviceGroupDataList : public core::TCommCommand {
public:
  TCommCommandAudioOutputDeviceGroupDataList();
  std::unique_ptr<TAudioOutputDeviceGroupDataList> List;

  bool SaveParams(core::TCommParams& Params) override;
  // A missing "List" is an empty list; one that does not inflate within
  // kMaxAudioGroupListBlock answers false.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandAudioOutputDeviceGroupDataList, (core::TCommCommand), ())
};

// The unit's registration procedure: the six commands, in this order.
void RegisterAudioCommands();

}  // namespace sentrova::model

// The lists' members are made in this header's unit.
SENTROVA_LIST_EXTERN(sentrova::model::TAudioOutputDeviceGroupData);
