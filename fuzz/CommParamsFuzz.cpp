// libFuzzer target for TCommParams::Deserialize, the parser of every block a
// peer sends. Built and run by scripts/fuzz-commparams.sh with address and
// undefined-behaviour checks; it is not part of the test build.
//
// Besides "no crash, no read past the input", each input is checked against a
// second, deliberately plain reading of the block rules: the answer, the
// number of parameters, their names and whether any two names collide
// ignoring ASCII case must agree. A block that parses must come back out of
// Serialize as a block that parses to the same bytes again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/CommParams.h"
#include "core/ListsLibrary.h"
#include "platform/Ansi.h"
#include "platform/AsciiText.h"

namespace {

using sentrova::core::EListError;
using sentrova::core::TBytes;
using sentrova::core::TCommParams;

void Fail(const char* what) {
  std::fprintf(stderr, "CommParamsFuzz: %s\n", what);
  std::abort();
}

struct TReference {
  bool Ok = false;
  std::vector<std::string> Names;  // UTF-8, in block order
  bool DuplicateNames = false;
};

std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The rules as written: which data lengths each type code accepts.
bool TypeAccepts(std::uint8_t type, std::uint64_t length) {
  switch (type) {
    case 1: case 2: case 10: return length >= 4;
    case 3: case 4: case 5: return length >= 8;
    case 6: return length >= 1;
    case 7: case 8: case 9: return true;
    default: return false;
  }
}

TReference ReadReference(const std::uint8_t* data, std::size_t size) {
  TReference r;
  if (size < 5 || data[0] != 1) return r;
  const auto count = static_cast<std::int32_t>(U32(data + 1));
  std::uint64_t pos = 5;
  for (;;) {
    if (pos >= size) break;
    const std::uint64_t n = data[pos];
    if (pos + 1 + n > size) break;
    const std::string name(reinterpret_cast<const char*>(data + pos + 1), n);
    const std::uint64_t typePos = pos + 1 + n;
    if (typePos + 1 > size) break;
    const std::uint8_t type = data[typePos];
    if (typePos + 1 + 4 > size) break;
    const std::uint64_t length = U32(data + typePos + 1);
    const std::uint64_t dataPos = typePos + 5;
    if (dataPos + length > size) break;
    if (!TypeAccepts(type, length)) break;
    r.Names.push_back(sentrova::platform::Windows1252ToUtf8(name));
    pos = dataPos + length;
  }
  r.Ok = count >= 0 && r.Names.size() == static_cast<std::size_t>(count);
  if (!r.Ok) r.Names.clear();
  for (std::size_t i = 0; i < r.Names.size() && !r.DuplicateNames; ++i) {
    for (std::size_t j = i + 1; j < r.Names.size(); ++j) {
      if (sentrova::platform::SameTextAscii(r.Names[i], r.Names[j])) {
        r.DuplicateNames = true;
        break;
      }
    }
  }
  return r;
}

const TBytes kEmptyBlock = {1, 0, 0, 0, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  const TReference expected = ReadReference(data, size);

  TCommParams params;
  params.CreateIntegerParam("Stale", 1);  // a parse must drop what was there
  const bool ok = params.Deserialize(data, static_cast<int>(size));
  if (ok != expected.Ok) Fail("answer differs from the rules");
  if (params.Count() != static_cast<int>(expected.Names.size())) Fail("parameter count differs from the rules");

  // The TBytes overload must answer the same.
  TCommParams viaBytes;
  if (viaBytes.Deserialize(TBytes(data, data + size)) != ok) Fail("TBytes overload differs");

  // The walk that bounds inflated blocks counts what Deserialize makes: all
  // of a block it accepts, nothing of one it refuses.
  const sentrova::core::TCommParamsFootprint footprint = sentrova::core::MeasureCommParams(data, size);
  if (footprint.Values != static_cast<std::size_t>(params.Count())) Fail("the footprint counts other values");
  if (footprint.Peak < footprint.Memory || footprint.MostValues < footprint.Values) Fail("an inconsistent footprint");

  if (!ok) {
    if (params.Serialize() != kEmptyBlock) Fail("a rejected block left parameters");
    return 0;
  }

  // Every name is found, unless two names collide, and then every lookup fails.
  for (const std::string& name : expected.Names) {
    try {
      if (!params.ParamExists(name)) Fail("a parsed name is not found");
      // Every reader, so each value class is read back whatever the block held.
      params.ReadIntegerParam(name, true, 0);
      params.ReadCardinalParam(name, true, 0);
      params.ReadInt64Param(name, true, 0);
      params.ReadSingleParam(name, true, 0);
      params.ReadDoubleParam(name, true, 0);
      params.ReadDateTimeParam(name, true, 0);
      params.ReadBooleanParam(name, true, false);
      params.ReadAnsiStringParam(name, true, "");
      params.ReadStringParam(name, true, "");
      params.ReadBytesParam(name, true, {});
      if (params.ParamType(name) == sentrova::core::ptInvalid) Fail("a parsed name has no type");
      if (expected.DuplicateNames) Fail("a lookup succeeded despite duplicate names");
    } catch (const EListError&) {
      if (!expected.DuplicateNames) Fail("duplicate-name error without duplicates");
    }
  }

  // Writing is a fixed point after one round: strings that were not UTF-8
  // are replaced on the first parse, everything else is kept byte for byte.
  const TBytes first = params.Serialize();
  TCommParams again;
  if (!again.Deserialize(first)) Fail("a written block does not parse");
  if (again.Serialize() != first) Fail("a written block does not reproduce itself");
  return 0;
}
