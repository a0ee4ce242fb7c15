#pragma once
// Small pieces shared by the command units' own forms: a writer answers true,
// or false when something raised (what was written stays); a reader answers
// its own result, or false when something raised; a compressed list value is
// read through model's capped inflate; the frame's bytes of the input-data
// commands.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "core/Bytes.h"
#include "core/CommParams.h"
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
