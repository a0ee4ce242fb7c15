#pragma once
// The audio relay's commands: a client sends a block of PCM audio to be
// played on the audio outputs of one or more cameras through the server, and
// the relay answers that it took it or that a limit was reached.
//
// Commands: one thread at a time per object.

#include <boost/describe/enum.hpp>

#include <cstdint>
#include <string>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "model/AudioLibrary.h"

namespace sentrova::model {

enum TRelayErrorCode : std::int8_t { reLimitReached };
BOOST_DESCRIBE_ENUM(TRelayErrorCode, reLimitReached)

class TCommCommandRelayOK : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandRelayOK, (core::TCommCommand), ())
};

class TCommCommandRelayError : public core::TCommCommand {
public:
  TRelayErrorCode ErrorCode = reLimitReached;
  SENTROVA_COMM_COMMAND(TCommCommandRelayError, (core::TCommCommand), (ErrorCode))
};

// Bytes "Info" (a block of Integers "Channels", "SamplesPerSecond",
// "BitsPerSample"), Bytes "Data" (the samples), DateTime "Timestamp", String
// "Cameras" (the cameras whose outputs play it).
//
// Ownership: to send, AudioData.Data points to samples the caller keeps alive
// until SaveParams returns. A received command owns its samples: after
// LoadParams, AudioData.Data points into the command's own copy (valid while
// the command lives and is not loaded again) and AudioData.Len is its length.
class TCommCommandRelaySendAudio : public core::TCommCommand {
public:
  TPCMAudioData AudioData;
  std::string Cameras;

  // False, writing nothing, when AudioData.Data is null while Len is
  // positive; a Len of 0 or less sends no samples.
  bool SaveParams(core::TCommParams& Params) override;
  // False when "Info" is not a block or lacks one of its three Integers, or
  // when "Timestamp" is missing; the samples and cameras are then left as
  // they were.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandRelaySendAudio, (core::TCommCommand), ())

private:
  core::TBytes FSamples;  // the samples of a received command
};

// The unit's registration procedure: the three commands, in this order.
void RegisterRelayCommands();

}  // namespace sentrova::model
