/*
 * Implements the audio unit. The group list keeps one entry per name: it searches with the same
 * locale comparison it sorts by, and Add replaces a match in place. TSystemVolume turns raw
 * control values into per-cent readings through whatever reader it is handed. The G.726 flag is an
 * atomic that ReadAudioOptions writes and any thread reads. The commands that carry a group or the
 * list put it into one bytes parameter and turn any exception into false.
 */
#include "model/AudioLibrary.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "core/Config.h"
#include "core/LocaleText.h"
#include "model/ParamsHelpers.h"

namespace sentrova::model {

namespace {

// Atomic because one thread stores it at start-up while any thread may load it; it starts true,
// the same value ReadAudioOptions passes as its fallback.
std::atomic<bool> g726BigEndian{true};

// The search comparer must order exactly as CompareItems does, or BinarySearch on the sorted list
// could miss a name that is present.
int CompareName(const TAudioOutputDeviceGroupData& item, std::string_view name) {
  return core::CompareTextLocale(item.Name, name);
}

}  // namespace

// Replacing at the found index keeps the list sorted, since the new name compares equal to the old
// one; e.g. adding "lobby" over "Lobby" keeps that index and takes the new spelling.
int TAudioOutputDeviceGroupDataList::Add(const TAudioOutputDeviceGroupData& Data) {
  const int index = IndexOf(Data.Name);
  if (index >= 0) {
    SetItem(index, Data);
    return index;
  }
  return TSerializableSimpleDataList::Add(Data);
}

int TAudioOutputDeviceGroupDataList::IndexOf(std::string_view Name) const { return BinarySearch(Name, &CompareName); }

int TAudioOutputDeviceGroupDataList::CompareItems(const TAudioOutputDeviceGroupData& a,
                                                  const TAudioOutputDeviceGroupData& b) const {
  return core::CompareTextLocale(a.Name, b.Name);
}

// Each half runs 0..65535, so the product is at most 6553500 and fits in 32 bits; e.g. 0x8000FFFF
// gives left 65535 and right 32768, max 65535, so 100.
std::int32_t OutputVolumeFromWord(std::uint32_t Word) {
  const std::uint32_t left = Word & 0xFFFFu;
  const std::uint32_t right = Word >> 16;
  return static_cast<std::int32_t>(std::max(left, right) * 100u / 65535u);
}

std::int32_t MicrophoneVolumeFromValue(std::uint32_t Value) {
  // Widened to 64 bits because Value can be any 32-bit number and Value x 100 would wrap in 32
  // bits; e.g. 32768 x 100 / 65535 = 50 after truncation.
  return static_cast<std::int32_t>(static_cast<std::uint64_t>(Value) * 100u / 65535u);
}

TSystemVolume::TSystemVolume() : TSystemVolume(TSystemVolumeReader{}) {}

TSystemVolume::TSystemVolume(const TSystemVolumeReader& Reader) {
  try {
    if (Reader.OutputVolumeWord) {
      if (const std::optional<std::uint32_t> word = Reader.OutputVolumeWord()) {
        OutputVolume = OutputVolumeFromWord(*word);
        OutputVolumeReadable = true;
      }
    }
    if (Reader.MicrophoneValues) {
      // Each answering device overwrites the one before, so the last one decides; empty entries
      // change nothing.
      for (const std::optional<std::uint32_t>& value : Reader.MicrophoneValues()) {
        if (!value) continue;
        MicrophoneVolume = MicrophoneVolumeFromValue(*value);
        MicrophoneVolumeReadable = true;
      }
    }
  } catch (const std::exception&) {
    // A reader that fails leaves what was not read at 0.
  }
}

bool G726ReinterpretMIMEAsBigEndian() { return g726BigEndian.load(); }

void ReadAudioOptions() {
  g726BigEndian.store(
      core::ReadRegistryBoolean("Software\\Sentrova\\Drivers\\Audio\\G726Endian", "ReinterpretMIMEAsBigEndian", true));
}

void ReleaseSystemVolume() { TSystemVolumeLazyFactory::ReleaseObj(); }

bool TCommCommandAudioOutputDeviceGroup::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("Data", Data.Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandAudioOutputDeviceGroup::LoadParams(core::TCommParams& Params) {
  try {
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSetAudioOutputDeviceGroup::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("Data", Data.Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSetAudioOutputDeviceGroup::LoadParams(core::TCommParams& Params) {
  try {
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandAudioOutputDeviceGroupDataList::SaveParams(core::TCommParams& Params) {
  try {
    // Written through SaveCompressedParam, which LoadParams undoes with ReadCompressedBlock.
    SaveCompressedParam(Params, "List", List->Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandAudioOutputDeviceGroupDataList::LoadParams(core::TCommParams& Params) {
  try {
    core::TBytes block;
    // When the block does not inflate within the limit, Deserialize is never called, so the list
    // is left as it was.
    if (!ReadCompressedBlock(Params, "List", block, kMaxAudioGroupListBlock)) return false;
    return List->Deserialize(block);
  } catch (const std::exception&) {
    return false;
  }
}

void RegisterAudioCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  RegisterCommCommand(CommandClassOf<TCommCommandGetAudioOutputDeviceGroup>());
  RegisterCommCommand(CommandClassOf<TCommCommandAudioOutputDeviceGroup>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetAudioOutputDeviceGroup>());
  RegisterCommCommand(CommandClassOf<TCommCommandDelAudioOutputDeviceGroup>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetAudioOutputDeviceGroupDataList>());
  RegisterCommCommand(CommandClassOf<TCommCommandAudioOutputDeviceGroupDataList>());
}

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
// The data-list command's constructor, defined after these, makes List, so its SaveParams and
// LoadParams can dereference it without a check.
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetAudioOutputDeviceGroup)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAudioOutputDeviceGroup)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetAudioOutputDeviceGroup)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDelAudioOutputDeviceGroup)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetAudioOutputDeviceGroupDataList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAudioOutputDeviceGroupDataList)
TCommCommandAudioOutputDeviceGroupDataList::TCommCommandAudioOutputDeviceGroupDataList() : List(std::make_unique<TAudioOutputDeviceGroupDataList>()) {}
}  // namespace sentrova::model

// The block forms of this unit's records, instantiated once here rather than
// in every unit that includes the header.
namespace sentrova::model {
SENTROVA_RECORD_BLOCK_FORMS(TAudioOutputDeviceGroupData)
}  // namespace sentrova::model

// The lists declared in the header.
SENTROVA_LIST_INSTANCE(sentrova::model::TAudioOutputDeviceGroupData);
