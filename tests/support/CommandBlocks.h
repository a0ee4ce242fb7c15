#pragma once
// What the tests of the protocol records share besides the independent block
// writer (RawBlock.h): the wire pieces it lacks (a Single's bytes, a zlib
// stream made by zlib itself rather than by our helpers) and a command's block
// written and read through its own SaveParams and LoadParams.
//
// Link zlib (ZLIB::ZLIB) where Zlib or Unzlib is used.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "tests/support/RawBlock.h"

namespace sentrova::testing::command_blocks {

using namespace sentrova::testing::raw_block;

inline std::vector<std::uint8_t> SingleBytes(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return LE32(bits);
}

// zlib's own stream at the default level, as the compressed list params carry.
inline std::vector<std::uint8_t> Zlib(const std::vector<std::uint8_t>& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<std::uint8_t> out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

inline std::vector<std::uint8_t> Unzlib(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(1 << 20);
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &size, data.data(), static_cast<uLong>(data.size())) != Z_OK) {
    throw std::runtime_error("uncompress failed");
  }
  out.resize(size);
  return out;
}

// A block of count values that are nothing but their six header bytes (no
// name, an empty Bytes value), written by hand: what a few dozen kilobytes of
// zlib inflate to when a peer wants the reader to make millions of values.
inline std::vector<std::uint8_t> EmptyValuesBlock(std::uint32_t count) {
  std::vector<std::uint8_t> block{1};
  const std::vector<std::uint8_t> header = LE32(count);
  block.insert(block.end(), header.begin(), header.end());
  block.reserve(block.size() + static_cast<std::size_t>(count) * 6);
  const std::uint8_t value[6] = {0, kRawBytes, 0, 0, 0, 0};
  for (std::uint32_t i = 0; i < count; ++i) block.insert(block.end(), value, value + 6);
  return block;
}

// The block SaveParams of the command writes.
inline core::TBytes CommandBlock(core::TCommCommand& command) {
  core::TCommParams params;
  command.SaveParams(params);
  return params.Serialize();
}

// LoadParams of command from a block.
inline bool LoadCommand(core::TCommCommand& command, const core::TBytes& block) {
  core::TCommParams params;
  params.Deserialize(block);
  return command.LoadParams(params);
}

}  // namespace sentrova::testing::command_blocks
