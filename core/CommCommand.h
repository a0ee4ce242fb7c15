#pragma once
// Protocol commands, the command frame and the process-wide command map.
//
// A command is a TCommCommand descendant; its class name is its name on the
// wire and its arguments travel as one TCommParams block. A command class
// declares itself with one line in its body, which names it, makes it
// creatable by name and describes its public fields for the default
// SaveParams / LoadParams (the class serialiser, core/RecordSerialization.h):
//
//   class TCommCommandSetBookmarkOK : public TCommCommandOK {
//   public:
//     std::string ErrorMsg;
//     SENTROVA_COMM_COMMAND(TCommCommandSetBookmarkOK, (TCommCommandOK), (ErrorMsg))
//   };
//
// and one line in its unit's .cpp, where the field serialisers are made once:
//
//   SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetBookmarkOK)
//
// Frame (integers big-endian, unlike the block inside):
//   D1 51 F0 27     magic
//   uint32 L        length of the frame after these eight bytes (14 + n + P - 8)
//   01              version
//   uint8 n         length of the name (0..255)
//   n bytes         the name in Windows-1252
//   uint32 P        length of the block; 0 without parameters
//   P bytes         the TCommParams block
//
// Registration: a library's start-up entry queues one procedure per unit with
// RegisterCommandMapProc; that procedure calls RegisterCommCommand for each of
// the unit's classes. The core start-up routine (RegisterCommCommandRoutines)
// runs the queue once; until then CreateCommCommand knows no name. The map is
// filled on the thread that runs the start-up routines and then only read; any
// thread may look names up and create commands. A command object, and a
// TCommParams, is used by one thread at a time.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Bytes.h"
#include "core/CommParams.h"
#include "core/RecordSerialization.h"

namespace sentrova::core {

class TCommCommand;

// A command class: its name and how to make an empty instance. One constant
// object per class (CommandClassOf); compared by address.
struct TCommCommandClassInfo {
  std::string_view Name;
  std::unique_ptr<TCommCommand> (*Create)();
};
using TCommCommandClass = const TCommCommandClassInfo*;

class TCommCommand {
public:
  TCommCommand();
  TCommCommand(const TCommCommand&) = delete;
  TCommCommand& operator=(const TCommCommand&) = delete;
  virtual ~TCommCommand();

  // The class serialiser over the actual class's public fields, unless a
  // command class overrides both.
  virtual bool SaveParams(TCommParams& Params) { return SaveClassFields(Params); }
  virtual bool LoadParams(TCommParams& Params) { return LoadClassFields(Params); }

  static std::string_view CommandName() { return "TCommCommand"; }
  // The name of the object's actual class: its name on the wire.
  virtual std::string_view ClassName() const { return CommandName(); }

  // The parameter cache: filled by SaveParams on the first call that finds it
  // empty, then answered as it is (later changes to the fields do not reach it).
  TCommParams& GetParams();

protected:
  // Written by SENTROVA_COMM_COMMAND for each class; this class has no fields.
  virtual bool SaveClassFields(TCommParams& Params) { return true; }
  virtual bool LoadClassFields(TCommParams& Params) { return true; }

private:
  std::unique_ptr<TCommParams> FParams;

public:
  BOOST_DESCRIBE_CLASS(TCommCommand, (), (), (), ())
};

// The one line of each command class (see the top of this file). Bases and
// Fields are parenthesised lists; Fields are the public fields in declaration
// order. Leaves the class body in public access.
#define SENTROVA_COMM_COMMAND(C, Bases, Fields) SENTROVA_COMM_COMMAND_NAMED(C, #C, Bases, Fields)

// The same with the wire name given as a string literal, for command units
// whose names on the wire are spelled out beside each class.
#define SENTROVA_COMM_COMMAND_NAMED(C, WireName, Bases, Fields)                                               \
 public:                                                                                                       \
  static std::string_view CommandName() { return WireName; }                                                  \
  std::string_view ClassName() const override { return WireName; }                                            \
  static std::unique_ptr<::sentrova::core::TCommCommand> CreateInstance();                                    \
                                                                                                               \
 protected:                                                                                                    \
  bool SaveClassFields(::sentrova::core::TCommParams& Params) override;                                       \
  bool LoadClassFields(::sentrova::core::TCommParams& Params) override;                                       \
                                                                                                               \
 public:                                                                                                       \
  BOOST_DESCRIBE_CLASS(C, Bases, Fields, (), ())

// The field serialisers and the factory SENTROVA_COMM_COMMAND declares, written
// once in the unit's .cpp (in the class's namespace). The serialisers are the
// class's first virtual functions defined out of line, so its table of virtual
// functions and the serialisers' instantiations over the described fields are
// made in that unit only, not again in every unit that creates a command; the
// factory's make_unique (the class's constructor with its members' and the
// conversion to the base's unique_ptr) likewise, not in every includer.
#define SENTROVA_COMM_COMMAND_FIELDS(C)                                                                        \
  bool C::SaveClassFields(::sentrova::core::TCommParams& Params) {                                            \
    return ::sentrova::core::TClassSerialization::SaveClassParams(*this, Params);                             \
  }                                                                                                            \
  bool C::LoadClassFields(::sentrova::core::TCommParams& Params) {                                            \
    return ::sentrova::core::TClassSerialization::LoadClassParams(*this, Params);                             \
  }                                                                                                            \
  std::unique_ptr<::sentrova::core::TCommCommand> C::CreateInstance() { return std::make_unique<C>(); }

// The class object of command class C.
template <class C>
TCommCommandClass CommandClassOf() {
  static const TCommCommandClassInfo info{C::CommandName(), &C::CreateInstance};
  return &info;
}

// The plain acknowledgement: one String "OK", "True" or "False".
class TCommCommandOK : public TCommCommand {
public:
  bool OK = false;
  SENTROVA_COMM_COMMAND(TCommCommandOK, (TCommCommand), (OK))
};

// ---------------------------------------------------------------------------
// Frame

// Frames announcing more than this (L or P) are refused as invalid rather
// than waited for, so a peer cannot make a receiver buffer without bound.
inline constexpr std::int64_t kMaxCommandFrameLength = 64 * 1024 * 1024;

// One frame of Command (cut to 255 bytes of Windows-1252) and the block of
// Params, or no block when Params is null.
void EncodeCommandFrame(std::string_view Command, TCommParams* Params, TBytes& Frame);
// The head of that frame when Params is followed by one more Bytes value,
// BytesName, of BytesLength bytes: everything before that value's data. The
// head followed by the data is byte for byte EncodeCommandFrame's frame of
// the parameters with the value in them, without the data passing through a
// copy (it is sent from where it lies, after the head).
void EncodeCommandFrameHead(std::string_view Command, TCommParams& Params, std::string_view BytesName,
                            std::size_t BytesLength, TBytes& Head);

// Reads one frame from the start of Data (Len bytes). Clears Params first.
// Answers the bytes the frame takes (14 + n + P), with Command and Params set;
// 0 when the bytes do not hold a whole frame yet; -1 when they are not a frame
// (bad magic, a version other than 1, a block that does not parse, or a length
// above kMaxCommandFrameLength). L only tells whether the frame is complete;
// the bytes consumed are always 14 + n + P. A null Data or a negative Len is
// an empty buffer.
int DecodeCommandFrame(const void* Data, int Len, std::string& Command, TCommParams& Params);

// ---------------------------------------------------------------------------
// Command map

// Command classes sorted by name, compared without regard to case
// (CompareTextLocale). A name spelt as registered is found by its bytes
// first (the names a peer sends usually are), without the collation's
// search. No lock of its own.
class TCommCommandMapping {
public:
  // Throws std::runtime_error "Command <name> already registered" when a class
  // of that name (ignoring case) is there.
  void Add(TCommCommandClass CommandClass);
  // The class registered under Command (ignoring case); nullptr when none.
  TCommCommandClass LocateCommandClass(std::string_view Command) const;
  int Count() const { return static_cast<int>(FList.size()); }

private:
  // The index of an entry equal to name, else of the first greater one.
  std::size_t InsertPosition(std::string_view name, bool& equal) const;

  std::vector<TCommCommandClass> FList;
  // The same classes sorted by their names' bytes.
  std::vector<std::pair<std::string_view, TCommCommandClass>> FExact;
};

using TCommandMapProc = std::function<void()>;

// Queues a registration procedure; the start-up routine runs the queue in order.
void RegisterCommandMapProc(TCommandMapProc Proc);
// Adds the class to the process-wide map (throws as TCommCommandMapping::Add).
void RegisterCommCommand(TCommCommandClass CommandClass);
// The process-wide map's class for Command; nullptr when none.
TCommCommandClass LocateCommCommandClass(std::string_view Command);

// How many command classes the process-wide map holds (0 before the start-up
// routine ran and after the shutdown routine).
int CommandClassCount();

// The command for a received name with its fields loaded from Params
// (whatever LoadParams answered); nullptr for a name not registered.
std::unique_ptr<TCommCommand> CreateCommCommand(std::string_view Command, TCommParams& Params);

// The start-up routine: runs every queued procedure once, in queue order. A
// procedure that throws (a class registered twice) does not stop the others;
// afterwards one exception carries every failure's message, for the start-up
// registry to report, and the start goes on.
void RunCommandMapProcs();
// The shutdown routine: frees the map, then the queue.
void ReleaseCommandMap();
// Hands the two to the start-up routine registry (core::RegisterCoreRoutines).
void RegisterCommCommandRoutines();

}  // namespace sentrova::core
