/*
 * Converts the audio relay's send-audio command to and from parameter blocks, and registers the
 * relay's three commands. SaveParams nests the PCM format as a separate serialized block under
 * "Info", next to the samples, timestamp and camera list. LoadParams checks the nested block and
 * the timestamp before it changes any field, then copies the samples into the command's own buffer
 * and points AudioData at that buffer. Both methods turn exceptions from the parameter layer into
 * a false result.
 */
#include "model/RelayLibrary.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "model/ParamsHelpers.h"

namespace sentrova::model {

bool TCommCommandRelaySendAudio::SaveParams(core::TCommParams& Params) {
  try {
    // A null pointer with a positive length would be copied from nowhere, so it is refused before
    // anything is written into Params.
    if (AudioData.Data == nullptr && AudioData.Len > 0) return false;
    core::TCommParams info;
    info.CreateIntegerParam("Channels", AudioData.Info.Channels);
    info.CreateIntegerParam("SamplesPerSecond", AudioData.Info.SamplesPerSecond);
    info.CreateIntegerParam("BitsPerSample", AudioData.Info.BitsPerSample);
    Params.CreateBytesParam("Info", info.Serialize());
    const auto* samples = static_cast<const std::uint8_t*>(AudioData.Data);
    // A Len of 0 or less writes empty bytes; a Len of 4 copies samples[0] through samples[3].
    Params.CreateBytesParam("Data", AudioData.Len > 0 ? core::TBytes(samples, samples + AudioData.Len) : core::TBytes());
    Params.CreateDateTimeParam("Timestamp", AudioData.Timestamp);
    Params.CreateStringParam("Cameras", Cameras);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandRelaySendAudio::LoadParams(core::TCommParams& Params) {
  try {
    core::TCommParams info;
    // "Info" must parse as a parameter block of its own, or the load fails before any field has
    // changed.
    if (!info.Deserialize(Params.ReadBytesParam("Info", true, {}))) return false;
    TPCMAudioInfo read;
    if (!ReadRequiredInteger(info, "Channels", read.Channels) ||
        !ReadRequiredInteger(info, "SamplesPerSecond", read.SamplesPerSecond) ||
        !ReadRequiredInteger(info, "BitsPerSample", read.BitsPerSample)) {
      return false;
    }
    // All checks end before the first assignment below, so a refused command keeps its old format,
    // timestamp, samples and cameras.
    if (Params.ParamType("Timestamp") != core::ptDateTime) return false;
    AudioData.Info = read;
    AudioData.Timestamp = Params.ReadDateTimeParam("Timestamp", false, 0);
    // Each load replaces this buffer, so a pointer taken from AudioData.Data before a reload no
    // longer points at the received samples.
    FSamples = Params.ReadBytesParam("Data", true, {});
    Cameras = Params.ReadStringParam("Cameras", true, "");
    // A block holds at most 2 GiB per value, so the length fits; clamp anyway.
    AudioData.Len = static_cast<std::int32_t>(
        std::min<std::size_t>(FSamples.size(), static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
    // No samples gives null with a Len of 0, the same pair SaveParams accepts.
    AudioData.Data = FSamples.empty() ? nullptr : FSamples.data();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void RegisterRelayCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  RegisterCommCommand(CommandClassOf<TCommCommandRelayOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandRelayError>());
  RegisterCommCommand(CommandClassOf<TCommCommandRelaySendAudio>());
}

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandRelayOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandRelayError)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandRelaySendAudio)
}  // namespace sentrova::model
