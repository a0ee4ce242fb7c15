// libFuzzer target for DecodeCommandFrame and CreateCommCommand, the road of
// every frame a peer sends. Built and run by scripts/fuzz-commandframe.sh with
// address and undefined-behaviour checks; it is not part of the test build.
//
// Besides "no crash, no read past the input, no unbounded allocation", each
// input is checked against a second, deliberately plain reading of the frame
// rules: the answer must agree. A frame that decodes is handed to
// CreateCommCommand, so the name picks one of the registered commands (the
// bookmark commands, the acknowledgement, and one command here with a field of
// every kind) and its block goes through that command's loader; the command
// is then written again, and what it writes must come back as a frame.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/SerializableLists.h"
#include "model/BookmarkData.h"
#include "model/RegistrationLibrary.h"
#include "core/LocaleText.h"

namespace fuzzcmd {

using namespace sentrova;

enum TFuzzKind : std::int8_t { fkA, fkB, fkC };
BOOST_DESCRIBE_ENUM(TFuzzKind, fkA, fkB, fkC)

struct TFuzzNested {
  std::int32_t A = 0;
  std::string B;
  core::TStringArray C;
};
BOOST_DESCRIBE_STRUCT(TFuzzNested, (), (A, B, C))

// Every field kind of the class serialiser.
class TCommCommandFuzzEveryKind : public core::TCommCommand {
public:
  std::int8_t I8 = 0;
  std::uint32_t U32 = 0;
  std::int64_t I64 = 0;
  double D = 0;
  bool B = false;
  TFuzzKind E = fkA;
  core::TEnumSet<TFuzzKind> S;
  char AC = 0;
  char16_t WC = 0;
  core::TAnsiString AS;
  std::string US;
  core::TDUID Id;
  core::TLatLngValue Lat;
  core::TSafeString Secret;
  core::TBytes Raw;
  core::TStringArray Names;
  core::TSerializableStringArray Cameras;
  core::TIntegerArray Numbers;
  TFuzzNested Nested;
  std::unique_ptr<model::TSerializableObjectDescriptionList> List =
      std::make_unique<model::TSerializableObjectDescriptionList>();
  SENTROVA_COMM_COMMAND(TCommCommandFuzzEveryKind, (core::TCommCommand),
                        (I8, U32, I64, D, B, E, S, AC, WC, AS, US, Id, Lat, Secret, Raw, Names, Cameras, Numbers,
                         Nested, List))
};
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandFuzzEveryKind)

void Fail(const char* what) {
  std::fprintf(stderr, "CommandFrameFuzz: %s\n", what);
  std::abort();
}

std::int64_t BE32(const std::uint8_t* p) {
  return (std::int64_t{p[0]} << 24) | (std::int64_t{p[1]} << 16) | (std::int64_t{p[2]} << 8) | std::int64_t{p[3]};
}

// The decode table as written, one check after the other.
int ReferenceDecode(const std::uint8_t* d, std::int64_t len, bool blockParses) {
  if (len < 10) return 0;
  if (d[0] != 0xD1 || d[1] != 0x51 || d[2] != 0xF0 || d[3] != 0x27) return -1;
  const std::int64_t l = BE32(d + 4);
  if (l > core::kMaxCommandFrameLength) return -1;
  if (l > len - 8) return 0;
  if (d[8] != 1) return -1;
  const std::int64_t n = d[9];
  if (n > len - 10) return 0;
  if (len - 10 - n < 4) return 0;
  const std::int64_t p = BE32(d + 10 + n);
  if (p > core::kMaxCommandFrameLength) return -1;
  if (p > len - 14 - n) return 0;
  if (p > 0 && !blockParses) return -1;
  return static_cast<int>(14 + n + p);
}

bool Registered = false;

void RegisterOnce() {
  if (Registered) return;
  Registered = true;
  core::RegisterCommCommand(core::CommandClassOf<core::TCommCommandOK>());
  core::RegisterCommCommand(core::CommandClassOf<TCommCommandFuzzEveryKind>());
  model::RegisterBookmarkCommands();
}

}  // namespace fuzzcmd

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sentrova;
  if (size > 0x7FFFFFFF) return 0;
  fuzzcmd::RegisterOnce();

  // Whether the block part parses, for the reference reading.
  bool blockParses = true;
  if (size >= 14 && data[9] + 14u <= size) {
    const std::int64_t n = data[9];
    const std::int64_t p = fuzzcmd::BE32(data + 10 + n);
    if (p > 0 && p <= static_cast<std::int64_t>(size) - 14 - n) {
      core::TCommParams probe;
      blockParses = probe.Deserialize(data + 14 + n, static_cast<int>(p));
    }
  }
  const int expected = fuzzcmd::ReferenceDecode(data, static_cast<std::int64_t>(size), blockParses);

  std::string command = "unset";
  core::TCommParams params;
  const int result = core::DecodeCommandFrame(data, static_cast<int>(size), command, params);
  if (result != expected) fuzzcmd::Fail("answer differs from the decode table");
  if (result <= 0) {
    if (command != "unset") fuzzcmd::Fail("a refused frame set the name");
    if (params.Count() != 0) fuzzcmd::Fail("a refused frame left parameters");
    return 0;
  }
  if (static_cast<std::size_t>(result) > size) fuzzcmd::Fail("consumed more than the buffer");

  std::unique_ptr<core::TCommCommand> created = core::CreateCommCommand(command, params);
  if (created) {
    if (!core::SameTextLocale(created->ClassName(), command)) fuzzcmd::Fail("created a command of another name");
    // Whatever was loaded goes out again as a frame that decodes.
    core::TBytes frame;
    core::EncodeCommandFrame(created->ClassName(), &created->GetParams(), frame);
    std::string again;
    core::TCommParams againParams;
    if (core::DecodeCommandFrame(frame.data(), static_cast<int>(frame.size()), again, againParams) !=
        static_cast<int>(frame.size()))
      fuzzcmd::Fail("a written frame does not decode");
    if (again != created->ClassName()) fuzzcmd::Fail("a written frame changed its name");
  }
  return 0;
}
