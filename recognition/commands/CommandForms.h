#pragma once
// Small pieces shared by the command units' own forms: a writer answers true,
// or false when something raised (what was written stays); a reader answers
// its own result, or false when something raised; a compressed list value is
// read through model's capped inflate; the input-data command of both
// processing families.

#include <boost/describe/class.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DateTime.h"
#include "core/SharedBytes.h"
#include "model/ParamsHelpers.h"

namespace sentrova::recognition {

template <class F>
bool WriteCommandForm(F&& write) {
  try {
    write();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

template <class F>
bool ReadCommandForm(F&& read) {
  try {
    return read();
  } catch (const std::exception&) {
    return false;
  }
}

using model::ReadRequiredString;

// A frame's bytes held by reference, as the Bytes value "FrameData" (no bytes
// for a null block); read back as the class form reads a Bytes field (a
// missing value or one of another type is empty; a duplicate name fails).
inline bool SaveFrameData(core::TCommParams& Params, const core::TSharedBytes& Bytes) {
  return WriteCommandForm([&] { Params.CreateBytesParam("FrameData", Bytes ? *Bytes : core::TBytes{}); });
}

inline bool LoadFrameData(core::TCommParams& Params, core::TSharedBytes& Bytes) {
  return ReadCommandForm([&] {
    Bytes = core::MakeSharedBytes(Params.ReadBytesParam("FrameData", true, {}));
    return true;
  });
}

// (C) One encoded video frame: the input-data command of a processing
// session, the same in both families (each names its own class on the wire).
// The parameters are Name, Timestamp, FrameType and FrameData, in that order;
// FrameData, last, is the frame's block, referred to and never copied on the
// way to the socket (SaveHeadParams writes the others, and the client sends
// the bytes after them).
class TSessionInputDataCommand : public core::TCommCommand {
public:
  TSessionInputDataCommand() = default;
  TSessionInputDataCommand(std::string AName, core::TBytes AFrameData, std::int32_t AFrameType, core::TDateTime ATimestamp)
      : TSessionInputDataCommand(std::move(AName), core::MakeSharedBytes(std::move(AFrameData)), AFrameType, ATimestamp) {}
  TSessionInputDataCommand(std::string AName, core::TSharedBytes AFrameData, std::int32_t AFrameType,
                           core::TDateTime ATimestamp)
      : Name(std::move(AName)), Timestamp(ATimestamp), FrameType(AFrameType), FrameData(std::move(AFrameData)) {}

  bool SaveParams(core::TCommParams& Params) override {
    return SaveHeadParams(Params) && SaveFrameData(Params, FrameData);
  }
  bool LoadParams(core::TCommParams& Params) override {
    return LoadClassFields(Params) && LoadFrameData(Params, FrameData);
  }
  bool SaveHeadParams(core::TCommParams& Params) { return SaveClassFields(Params); }

  std::string Name;
  core::TDateTime Timestamp = 0;
  std::int32_t FrameType = 0;
  core::TSharedBytes FrameData;  // null: no bytes
  BOOST_DESCRIBE_CLASS(TSessionInputDataCommand, (core::TCommCommand), (Name, Timestamp, FrameType), (), ())
};

// A compressed list value: a missing one is an empty list; one that is there
// but does not inflate within MaxSize fails the load (the list then empty).
template <class L>
bool LoadCompressedList(core::TCommParams& Params, std::string_view Name, L& List, std::size_t MaxSize) {
  core::TBytes block;
  if (!model::ReadCompressedBlock(Params, Name, block, MaxSize)) {
    List.Clear();
    return false;
  }
  return List.Deserialize(block);
}

}  // namespace sentrova::recognition
