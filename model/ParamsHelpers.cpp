/*
 * Thin wrappers over TCommParams for the command loaders. Each required reader checks the param's
 * stored type before reading it, so a missing or mistyped value answers false and leaves the
 * output alone. The compressed readers inflate first and then test the block against core's
 * bounds. A block that fails the test is dropped whole, never trimmed.
 */
#include "model/ParamsHelpers.h"

#include "core/GeneralHelpers.h"

namespace sentrova::model {

void SaveDUIDParam(core::TCommParams& Params, std::string_view Name, const core::TDUID& Value) {
  Params.CreateBytesParam(Name, Value.ToBytes());
}

bool ReadExactDUIDParam(core::TCommParams& Params, std::string_view Name, core::TDUID& Value) {
  if (Params.ParamType(Name) != core::ptBytes) return false;
  // The type is already known to be Bytes, so the answer is FromBytes's verdict on the length.
  return Value.FromBytes(Params.ReadBytesParam(Name, false, {}));
}

core::TDUID ReadOptionalDUIDParam(core::TCommParams& Params, std::string_view Name) {
  core::TDUID value;
  // FromBytes's answer is ignored here, so a missing or wrong-length value gives the empty
  // identifier.
  value.FromBytes(Params.ReadBytesParam(Name, true, {}));
  return value;
}

void SaveCompressedParam(core::TCommParams& Params, std::string_view Name, const core::TBytes& Block) {
  Params.CreateBytesParam(Name, core::CompressBytes(Block));
}

core::TBytes ReadCompressedParam(core::TCommParams& Params, std::string_view Name) {
  core::TBytes block = core::DecompressBytes(Params.ReadBytesParam(Name, true, {}));
  // The inflated block is thrown away whole when CommParamsWithinBounds finds it holds more than a
  // block of kMaxDecompressedSize may.
  if (!core::CommParamsWithinBounds(block, core::InflatedBlockBounds(core::kMaxDecompressedSize))) return {};
  return block;
}

bool ReadCompressedBlock(core::TCommParams& Params, std::string_view Name, core::TBytes& Block, std::size_t MaxSize) {
  Block.clear();
  // Absence counts as success, meaning an empty list.
  if (Params.ParamType(Name) != core::ptBytes) return true;
  if (!core::TryDecompressBytes(Params.ReadBytesParam(Name, false, {}), Block, MaxSize)) return false;
  if (core::CommParamsWithinBounds(Block, core::InflatedBlockBounds(MaxSize))) return true;
  // Block may already hold the inflated bytes here, so it is emptied and its storage released
  // before answering false.
  Block.clear();
  Block.shrink_to_fit();
  return false;
}

bool ReadRequiredInteger(core::TCommParams& Params, std::string_view Name, std::int32_t& Value) {
  if (Params.ParamType(Name) != core::ptInteger) return false;
  Value = Params.ReadIntegerParam(Name, false, 0);
  return true;
}

bool ReadRequiredString(core::TCommParams& Params, std::string_view Name, std::string& Value) {
  if (Params.ParamType(Name) != core::ptString) return false;
  Value = Params.ReadStringParam(Name, false, {});
  return true;
}

}  // namespace sentrova::model
