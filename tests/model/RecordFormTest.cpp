#include "model/RecordForm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/DUID.h"
#include "platform/Registry.h"
#include "tests/support/RawBlock.h"

namespace sentrova::model::rftest {

enum TShade : std::int8_t { shNone, shLight, shDark };

struct TInner {
  std::string Address;
  std::int32_t Port = 0;
};

struct TPart {
  bool On = false;
  std::string Note;
};

struct TSample {
  std::int32_t Count = 0;
  bool Active = false;
  core::TLatLngValue Latitude;
  std::string Name;
  TShade Shade = shNone;
  core::TDUID Id;
  core::TSafeString Password;
  TInner Inner;
  TPart Part;
  core::TVirtualIOData Ports;
  std::string Marker;  // written by a routine of its own
  std::string ViewOnly;
};

// What the modes mean to this record: 0 full, 1 view, 2 filters.
bool NotRelayed(const TFormContext& context) { return (context.Flags & 1u) == 0; }

void SaveMarker(const std::string& value, core::TCommParams& params, const TFormKeys& keys) {
  params.CreateStringParam(keys.Key, "<" + value + ">");
}
bool LoadMarker(std::string& value, core::TCommParams& params, const TFormKeys& keys) {
  if (params.ParamType(keys.Key) == core::ptString) {
    value = params.ReadStringParam(keys.Key, false, "");
  } else {
    value = params.ReadStringParam(keys.Legacy, true, "(none)");
  }
  return value != "bad";
}

const TRecordForm<TInner>& InnerForm() {
  static const TRecordForm<TInner> form{
      Field<&TInner::Address>("Address", fkString, "localhost"),
      Field<&TInner::Port>("Port", fkInteger, kRequired),
  };
  return form;
}

const TRecordForm<TPart>& PartForm() {
  static const TRecordForm<TPart> form{
      Field<&TPart::On>("On", fkBoolean, true),
      Field<&TPart::Note>("Note", fkString),
  };
  return form;
}

const TRecordForm<TSample>& SampleForm() {
  static const TRecordForm<TSample> form{
      Field<&TSample::Count>("CNT", fkInteger, kRequired),
      Field<&TSample::Active>("ACT", fkBoolean, true).ReadAfter("LAT"),
      Field<&TSample::Latitude>("LAT", fkSingle, kRequired),
      Field<&TSample::Name>("NAM", fkString, "unnamed").Modes(FormMode(0) | FormMode(1)),
      Field<&TSample::Shade>("SHD", fkInteger, shDark),
      Field<&TSample::Id>("DID", fkDUIDBytes),
      Field<&TSample::Password>("PWD", fkEnciphered).Modes(FormMode(0) | FormMode(1)).When(NotRelayed),
      Record<&TSample::Inner, &InnerForm>("Inner"),
      Nested<&TSample::Part, &PartForm>("Part"),
      Field<&TSample::Ports>("VPT", fkPrefixed),
      Custom<&TSample::Marker, &SaveMarker, &LoadMarker>("MRK").Legacy("OLDMRK"),
      Field<&TSample::ViewOnly>("VIEW", fkString).Modes(FormMode(1)).WriteOnly(),
  };
  return form;
}

}  // namespace sentrova::model::rftest

namespace sentrova::model {
namespace {

using namespace rftest;
using namespace sentrova::testing::raw_block;

std::vector<std::uint8_t> SingleBytes(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return LE32(bits);
}

TSample Filled() {
  TSample s;
  s.Count = 7;
  s.Active = true;
  s.Latitude = -23.5f;
  s.Name = "Gate";
  s.Shade = shLight;
  s.Id = core::TDUID::CreateNew("0B13C700-0000-0000-0000-F17735000001");
  s.Password = "segredo";
  s.Inner = {"10.0.0.1", 8080};
  s.Part = {false, "n"};
  s.Ports.DigitalPortCount = 4;
  s.Ports.DigitalPortState = 0;
  s.Marker = "m";
  s.ViewOnly = "v";
  return s;
}

// The configuration cipher reads its passphrase from the registry: an empty
// store gives the built-in one, whose "segredo" is 16-EV1:9HMN3X4muw==.
class RecordFormTest : public ::testing::Test {
protected:
  platform::ScopedRegistryStore Scope{std::make_shared<platform::MemoryRegistryStore>()};
};

TEST_F(RecordFormTest, TheFullFormWritesEveryLineInTableOrder) {
  const core::TDUID id = core::TDUID::CreateNew("0B13C700-0000-0000-0000-F17735000001");
  const core::TBytes idBytes = id.ToBytes();
  const auto expected = RawBlock({
      {"CNT", kRawInteger, LE32(7)},
      {"ACT", kRawBoolean, {1}},
      {"LAT", kRawSingle, SingleBytes(-23.5f)},
      {"NAM", kRawString, Text("Gate")},
      {"SHD", kRawInteger, LE32(1)},
      {"DID", kRawBytes, {idBytes.begin(), idBytes.end()}},
      {"PWD", kRawString, Text("16-EV1:9HMN3X4muw==")},
      {"InnerAddress", kRawString, Text("10.0.0.1")},
      {"InnerPort", kRawInteger, LE32(8080)},
      {"Part", kRawBytes, RawBlock({{"On", kRawBoolean, {0}}, {"Note", kRawString, Text("n")}})},
      {"VPTDigitalPortCount", kRawInteger, LE32(4)},
      {"VPTDigitalPortState", kRawInteger, LE32(0)},
      {"MRK", kRawString, Text("<m>")},
  });
  EXPECT_EQ(SampleForm().Serialize(Filled()), expected);

  TSample back;
  ASSERT_TRUE(SampleForm().Deserialize(back, expected));
  EXPECT_EQ(back.Count, 7);
  EXPECT_TRUE(back.Active);
  EXPECT_EQ(back.Name, "Gate");
  EXPECT_EQ(back.Shade, shLight);
  EXPECT_EQ(back.Id, id);
  EXPECT_EQ(back.Password.AsString(), "segredo");
  EXPECT_EQ(back.Inner.Address, "10.0.0.1");
  EXPECT_EQ(back.Inner.Port, 8080);
  EXPECT_FALSE(back.Part.On);
  EXPECT_EQ(back.Ports.DigitalPortCount, 4);
  EXPECT_EQ(back.Marker, "<m>");
  EXPECT_EQ(back.ViewOnly, "");  // write-only: never read
}

TEST_F(RecordFormTest, ModesPrefixesAndTestsDecideWhatIsWritten) {
  core::TCommParams params;
  SampleForm().Save(Filled(), params, "Cam", {1, 1});  // view mode, relayed
  const core::TBytes& block = params.Serialize();
  core::TCommParams read;
  ASSERT_TRUE(read.Deserialize(block));
  EXPECT_TRUE(read.ParamExists("CamNAM"));
  EXPECT_TRUE(read.ParamExists("CamInnerPort"));
  EXPECT_TRUE(read.ParamExists("CamVIEW"));
  EXPECT_FALSE(read.ParamExists("CamPWD"));  // the test refuses it when relayed

  core::TCommParams filters;
  SampleForm().Save(Filled(), filters, "", {2, 0});
  EXPECT_FALSE(filters.ParamExists("NAM"));
  EXPECT_FALSE(filters.ParamExists("PWD"));
  EXPECT_FALSE(filters.ParamExists("VIEW"));
  EXPECT_TRUE(filters.ParamExists("CNT"));
}

TEST_F(RecordFormTest, MissingKeysTakeTheirDefaultsAndStrictOnesStopTheRead) {
  struct Case {
    const char* What;
    core::TBytes Block;
    bool Result;
    std::int32_t Count;
    bool Active;
    std::string Name;
    std::int32_t InnerPort;
  };
  TSample start = Filled();
  const auto lat = SingleBytes(1.0f);
  for (const Case& c : std::vector<Case>{
           // Only the required keys: every optional one takes its default.
           {"defaults", RawBlock({{"CNT", kRawInteger, LE32(3)}, {"LAT", kRawSingle, lat}, {"InnerPort", kRawInteger, LE32(1)}}),
            true, 3, true, "unnamed", 1},
           // LAT of the wrong type: CNT was read, ACT (read after LAT) and all later lines keep their values.
           {"latitude mistyped",
            RawBlock({{"CNT", kRawInteger, LE32(3)}, {"ACT", kRawBoolean, {0}}, {"LAT", kRawDouble, DoubleBytes(1)},
                      {"NAM", kRawString, Text("x")}}),
            false, 3, true, "Gate", 8080},
           // The nested record's required key fails the whole read after the outer keys before it.
           {"inner port missing",
            RawBlock({{"CNT", kRawInteger, LE32(5)}, {"LAT", kRawSingle, lat}, {"NAM", kRawString, Text("y")}}), false, 5,
            true, "y", 8080},
           {"not a block", {0x02, 0x00}, false, 7, true, "Gate", 8080},
       }) {
    TSample s = start;
    EXPECT_EQ(SampleForm().Deserialize(s, c.Block), c.Result) << c.What;
    EXPECT_EQ(s.Count, c.Count) << c.What;
    EXPECT_EQ(s.Active, c.Active) << c.What;
    EXPECT_EQ(s.Name, c.Name) << c.What;
    EXPECT_EQ(s.Inner.Port, c.InnerPort) << c.What;
  }

  // Defaults of the optional keys, the nested block and the custom line's older key.
  TSample s = start;
  ASSERT_TRUE(SampleForm().Deserialize(
      s, RawBlock({{"CNT", kRawInteger, LE32(3)}, {"LAT", kRawSingle, lat}, {"InnerPort", kRawInteger, LE32(1)},
                   {"OLDMRK", kRawString, Text("old")}, {"DID", kRawBytes, {1, 2, 3}}})));
  EXPECT_EQ(s.Shade, shDark);
  EXPECT_TRUE(s.Id.IsEmpty());  // wrong length: the empty identifier
  EXPECT_EQ(s.Password.AsString(), "");
  EXPECT_EQ(s.Inner.Address, "localhost");
  EXPECT_TRUE(s.Part.On);
  EXPECT_EQ(s.Part.Note, "");
  EXPECT_EQ(s.Ports.DigitalPortCount, 0);
  EXPECT_EQ(s.Ports.DigitalPortState, 1);
  EXPECT_EQ(s.Marker, "old");

  // A custom reader that answers false fails the read.
  EXPECT_FALSE(SampleForm().Deserialize(
      s, RawBlock({{"CNT", kRawInteger, LE32(3)}, {"LAT", kRawSingle, lat}, {"InnerPort", kRawInteger, LE32(1)},
                   {"MRK", kRawString, Text("bad")}})));
  // A plain (older) password text reads back unchanged.
  ASSERT_TRUE(SampleForm().Deserialize(
      s, RawBlock({{"CNT", kRawInteger, LE32(3)}, {"LAT", kRawSingle, lat}, {"InnerPort", kRawInteger, LE32(1)},
                   {"PWD", kRawString, Text("plain")}})));
  EXPECT_EQ(s.Password.AsString(), "plain");
}

TEST_F(RecordFormTest, SetDefaultsAppliesEveryLineAndTheReadOrderFollowsReadAfter) {
  TSample s = Filled();
  SampleForm().SetDefaults(s);
  EXPECT_EQ(s.Count, 0);
  EXPECT_TRUE(s.Active);
  EXPECT_EQ(s.Name, "unnamed");
  EXPECT_EQ(s.Shade, shDark);
  EXPECT_EQ(s.Inner.Address, "localhost");
  EXPECT_TRUE(s.Part.On);
  EXPECT_EQ(s.Marker, "m");  // custom lines keep their value

  std::vector<std::string> keys;
  for (std::size_t i : SampleForm().ReadOrder()) keys.emplace_back(SampleForm().Fields()[i].Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"CNT", "LAT", "ACT", "NAM", "SHD", "DID", "PWD", "Inner", "Part", "VPT",
                                            "MRK", "VIEW"}));

  struct TBad {
    int A = 0;
  };
  EXPECT_THROW((TRecordForm<TBad>{Field<&TBad::A>("A", fkInteger).ReadAfter("B")}), std::logic_error);
}

// A sub-record whose reader refuses bytes that are not a block (as a
// rectangle or a crop does) reads its own current bytes when its key is
// missing; checked, a key whose bytes it refuses fails the read.
TEST_F(RecordFormTest, ABlockLineCanFallBackToTheFieldsCurrentBytes) {
  struct TStrict {
    std::int32_t Value = 0;
    core::TBytes Serialize() const {
      core::TCommParams params;
      params.CreateIntegerParam("V", Value);
      return params.Serialize();
    }
    bool Deserialize(const core::TBytes& data) {
      core::TCommParams params;
      if (!params.Deserialize(data)) return false;
      Value = params.ReadIntegerParam("V", true, 0);
      return true;
    }
  };
  struct THolder {
    TStrict Plain;
    TStrict Fallback;
  };
  const TRecordForm<THolder> form{
      Field<&THolder::Plain>("P", fkBlock).Checked(),
      Field<&THolder::Fallback>("F", fkBlock).CurrentAsFallback().Checked(),
  };
  THolder h;
  h.Plain.Value = 1;
  h.Fallback.Value = 2;
  EXPECT_FALSE(form.Deserialize(h, RawBlock({})));  // "P" missing: an empty block, which TStrict refuses
  h.Plain.Value = 1;
  ASSERT_TRUE(form.Deserialize(h, RawBlock({{"P", kRawBytes, RawBlock({{"V", kRawInteger, LE32(5)}})}})));
  EXPECT_EQ(h.Plain.Value, 5);
  EXPECT_EQ(h.Fallback.Value, 2);  // its own bytes read back
  EXPECT_FALSE(form.Deserialize(
      h, RawBlock({{"P", kRawBytes, RawBlock({})}, {"F", kRawBytes, {0x07}}})));  // bytes that are not a block
}

// A form keeps the keys it composes for the prefixes it meets, up to a bound;
// beyond it (items under their index) it composes them on each use. Every
// prefix, kept or not, writes and reads under its own keys, the older key of
// a custom line included, from several threads at once.
TEST_F(RecordFormTest, EveryPrefixWritesAndReadsUnderItsOwnKeysPastTheKeptOnesAndAcrossThreads) {
  constexpr int kPrefixes = 40;  // more than a form keeps
  std::vector<std::string> failures[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 3; ++round) {
        for (int i = t % 2; i < kPrefixes; i += 2) {  // two threads on each prefix
          const std::string prefix = "Item" + std::to_string(i);
          TSample sample = Filled();
          sample.Count = i;
          core::TCommParams written;
          SampleForm().Save(sample, written, prefix);
          if (written.Count() != 13 || written.ReadIntegerParam(prefix + "CNT", true, -1) != i ||
              written.ReadIntegerParam(prefix + "InnerPort", true, -1) != 8080 ||
              written.ReadIntegerParam(prefix + "VPTDigitalPortCount", true, -1) != 4 ||
              written.ReadStringParam(prefix + "MRK", true, "") != "<m>") {
            failures[t].push_back(prefix + ": written under other keys");
          }
          // Read back, with the marker only under its older key.
          core::TCommParams older;
          older.CreateIntegerParam(prefix + "CNT", i);
          older.CreateSingleParam(prefix + "LAT", 1.0f);
          older.CreateIntegerParam(prefix + "InnerPort", 1);
          older.CreateStringParam(prefix + "OLDMRK", "old");
          TSample back;
          if (!SampleForm().Load(back, older, prefix) || back.Count != i || back.Inner.Port != 1 ||
              back.Marker != "old") {
            failures[t].push_back(prefix + ": read under other keys");
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& list : failures) EXPECT_EQ(list, std::vector<std::string>{});
}

}  // namespace
}  // namespace sentrova::model
