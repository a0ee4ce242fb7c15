#pragma once
// What the recognition tests share: the independent block writer's vocabulary
// (tests/support/RawBlock.h) with short makers for the values these records
// carry, the shared command-block helpers, and a fixture with the
// configuration cipher's passphrase taken from an empty in-memory registry
// (the built-in one), for records that carry credentials.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "platform/Registry.h"
#include "tests/support/CommandBlocks.h"
#include "tests/support/RawBlock.h"

namespace sentrova::testing::recognition_support {

using namespace sentrova::testing::raw_block;
using namespace sentrova::testing::command_blocks;

inline core::TBytes Bytes(const std::vector<std::uint8_t>& v) { return core::TBytes(v.begin(), v.end()); }
inline std::vector<std::uint8_t> V(const core::TBytes& b) { return {b.begin(), b.end()}; }

inline RawParam Int(const std::string& name, std::int32_t value) {
  return {name, kRawInteger, LE32(static_cast<std::uint32_t>(value))};
}
inline RawParam Card(const std::string& name, std::uint32_t value) { return {name, kRawCardinal, LE32(value)}; }
inline RawParam I64(const std::string& name, std::int64_t value) {
  return {name, kRawInt64, LE64(static_cast<std::uint64_t>(value))};
}
inline RawParam Dbl(const std::string& name, double value) { return {name, kRawDouble, DoubleBytes(value)}; }
inline RawParam Date(const std::string& name, double value) { return {name, kRawDateTime, DoubleBytes(value)}; }
inline RawParam Sgl(const std::string& name, float value) { return {name, kRawSingle, SingleBytes(value)}; }
inline RawParam Str(const std::string& name, const std::string& value) { return {name, kRawString, Text(value)}; }
// A typed Boolean (hand-keyed forms).
inline RawParam Bool(const std::string& name, bool value) { return {name, kRawBoolean, {value ? std::uint8_t{1} : std::uint8_t{0}}}; }
// A Boolean or an enumeration as the record and class serialisers write them.
inline RawParam BoolText(const std::string& name, bool value) { return Str(name, value ? "True" : "False"); }
inline RawParam Raw(const std::string& name, const std::vector<std::uint8_t>& bytes) { return {name, kRawBytes, bytes}; }
inline RawParam Blk(const std::string& name, const std::vector<RawParam>& params) {
  return {name, kRawBytes, RawBlock(params)};
}
// A string array's blob: "Count" and "Item0" ...
inline std::vector<std::uint8_t> StringArray(const std::vector<std::string>& items) {
  std::vector<RawParam> params{Int("Count", static_cast<std::int32_t>(items.size()))};
  for (std::size_t i = 0; i < items.size(); ++i) params.push_back(Str("Item" + std::to_string(i), items[i]));
  return RawBlock(params);
}

class CipherTest : public ::testing::Test {
protected:
  platform::ScopedRegistryStore Scope{std::make_shared<platform::MemoryRegistryStore>()};
};

}  // namespace sentrova::testing::recognition_support
