/*
 * Checks that records and classes described with Boost.Describe are saved to and loaded from
 * parameter sets and serialised blocks, one parameter per field in declaration order. Each field
 * kind is mapped to a fixed parameter type. Loads stop at the first failing strict read and keep
 * what was already loaded. Texts, Booleans, enumerations and identifiers fall back to defaults
 * instead of failing. Safe strings are enciphered by the record serialiser but written plain by
 * the class serialiser, and the class serialiser writes only public fields, its own before the
 * inherited ones.
 */
#include "core/RecordSerialization.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/CommParams.h"
#include "platform/Registry.h"
#include "tests/support/RawBlock.h"

// Records and enumerations of these tests live in a namespace of their own, as
// the system's do, so that the descriptions are found the way they are there.
namespace sentrova::core::rstest {

// Enumerations are written by name, so E is saved as the text "ckBlue" and read back by matching
// that name.
enum TColourKind : std::int8_t { ckRed, ckGreen, ckBlue };
BOOST_DESCRIBE_ENUM(TColourKind, ckRed, ckGreen, ckBlue)

struct TSample {
  // The first three fields match the start of the two extended variants below, so a block made
  // from TSample can be loaded into either of them.
  std::int32_t Id = 0;
  std::string Name;
  double At = 0;
};
BOOST_DESCRIBE_STRUCT(TSample, (), (Id, Name, At))

struct TSampleWithExtraInteger {
  std::int32_t Id = 0;
  std::string Name;
  double At = 0;
  // Extra and After start with marker values: after the strict read of Extra fails, both still
  // hold 99 and "unchanged".
  std::int32_t Extra = 99;
  std::string After = "unchanged";
};
BOOST_DESCRIBE_STRUCT(TSampleWithExtraInteger, (), (Id, Name, At, Extra, After))

struct TSampleWithExtraString {
  std::int32_t Id = 0;
  std::string Name;
  double At = 0;
  // As a string, Extra is read with a default, so the same three-field block loads and leaves
  // Extra empty.
  std::string Extra = "old";
};
BOOST_DESCRIBE_STRUCT(TSampleWithExtraString, (), (Id, Name, At, Extra))

struct TInner {
  // CharMin is read strictly, so a missing nested block stops the nested load at this first field.
  std::int32_t CharMin = 0;
  std::string Label;
};
BOOST_DESCRIBE_STRUCT(TInner, (), (CharMin, Label))

struct TEveryKind {
  std::int8_t I8 = 0;
  std::uint16_t U16 = 0;
  std::int32_t I32 = 0;
  std::uint32_t U32 = 0;
  std::int64_t I64 = 0;
  std::uint64_t U64 = 0;
  float F = 0;
  double D = 0;
  bool B = false;
  TColourKind E = ckRed;
  // The set is saved as bytes; with only ckGreen (ordinal 1) included, the block is the single
  // byte 0x02.
  TEnumSet<TColourKind> S;
  char AC = 0;
  char16_t WC = 0;
  TAnsiString AS;
  std::string US;
  TDUID Id;
  TLatLngValue Lat;
  TSafeString Secret;
  TBytes Raw;
  TStringArray Names;
  TSerializableStringArray Cameras;
  TIntegerArray Numbers;
  TInner Nested;
  // No parameter type exists for a vector of doubles, so the save and the load each pass this
  // field to the unsupported-field callback instead of writing or reading it.
  std::vector<double> Unsupported;
};
BOOST_DESCRIBE_STRUCT(TEveryKind, (),
                      (I8, U16, I32, U32, I64, U64, F, D, B, E, S, AC, WC, AS, US, Id, Lat, Secret, Raw, Names,
                       Cameras, Numbers, Nested, Unsupported))

struct TOnlyTexts {
  // Only lenient kinds are used here, so this record loads even from bytes that do not parse as a
  // block.
  std::string A = "x";
  std::string B = "y";
  bool Flag = true;
  TColourKind Kind = ckBlue;
};
BOOST_DESCRIBE_STRUCT(TOnlyTexts, (), (A, B, Flag, Kind))

struct TWithId {
  TDUID Id;
};
BOOST_DESCRIBE_STRUCT(TWithId, (), (Id))

struct TWithSecret {
  TSafeString Password;
};
BOOST_DESCRIBE_STRUCT(TWithSecret, (), (Password))

struct TOuter {
  std::string Before;
  TInner Options;
  std::int32_t Count = 0;
};
BOOST_DESCRIBE_STRUCT(TOuter, (), (Before, Options, Count))

// An object stored through its own Serialize / Deserialize.
struct TBlobObject {
  // Saved through its own Serialize as a bytes parameter whose content is the text unchanged, as
  // the expected "Blob" entry shows.
  std::string Text;
  TBytes Serialize() const { return TBytes(Text.begin(), Text.end()); }
  bool Deserialize(const TBytes& data) {
    Text.assign(data.begin(), data.end());
    return true;
  }
};

class TBaseObject {
public:
  virtual ~TBaseObject() = default;
  std::string BaseField = "base";
  BOOST_DESCRIBE_CLASS(TBaseObject, (), (BaseField), (), ())
};

class TDerivedObject : public TBaseObject {
public:
  TInner Data;
  std::int32_t Number = 0;
  TSafeString Secret;
  std::unique_ptr<TBlobObject> Blob;

  std::int32_t Hidden() const { return PrivateField; }
  void SetHidden(std::int32_t value) { PrivateField = value; }

private:
  std::int32_t PrivateField = 0;

public:
  // PrivateField is listed among the private members, and the class serialiser writes only public
  // ones, so it is never saved and keeps 0 after a load.
  BOOST_DESCRIBE_CLASS(TDerivedObject, (TBaseObject), (Data, Number, Secret, Blob), (), (PrivateField))
};

}  // namespace sentrova::core::rstest

namespace sentrova::core {
namespace {

using namespace rstest;

// Golden blocks come from the independent writer in tests/support/RawBlock.h.
using namespace sentrova::testing::raw_block;

class RecordSerializationTest : public ::testing::Test {
protected:
  // EV1 values use the built-in passphrase: no setting in the store.
  platform::ScopedRegistryStore Scope{std::make_shared<platform::MemoryRegistryStore>()};
};

TEST_F(RecordSerializationTest, ARecordIsWrittenOneParameterPerFieldInFieldOrder) {
  const TSample sample{7, "abc", 45000.5};
  const TBytes expected = RawBlock(
      {{"Id", kRawInteger, LE32(7)}, {"Name", kRawString, Text("abc")}, {"At", kRawDouble, DoubleBytes(45000.5)}});
  EXPECT_EQ(TRecordSerialization<TSample>::Serialize(sample), expected);

  TSample back;
  ASSERT_TRUE(TRecordSerialization<TSample>::Deserialize(back, expected));
  EXPECT_EQ(back.Id, 7);
  EXPECT_EQ(back.Name, "abc");
  EXPECT_EQ(back.At, 45000.5);
}

TEST_F(RecordSerializationTest, EveryFieldKindIsWrittenAsItsParameterTypeAndReadBack) {
  TEveryKind in;
  in.I8 = -5;
  in.U16 = 65535;
  in.I32 = -123456;
  // The expected type table below stores U32 as ptInteger, so these same 32 bits read back as the
  // signed value -16 and load back unsigned.
  in.U32 = 0xFFFFFFF0u;
  in.I64 = -(std::int64_t{1} << 40);
  in.U64 = 0xFEDCBA9876543210ull;
  in.F = 1.5f;
  in.D = -2.25;
  in.B = true;
  in.E = ckBlue;
  in.S.Include(ckGreen);
  in.AC = '\xE9';  // é in Windows-1252
  in.WC = u'\u20AC';
  in.AS = "caf\xC3\xA9";
  in.US = "plate \xE2\x9C\x93";
  in.Id = TDUID::CreateNew("01234567-89AB-CDEF-0123-456789ABCDEF");
  in.Lat = -23.5f;
  in.Secret = "segredo";
  in.Raw = {0, 1, 2, 255};
  in.Names = {"x", "y"};
  in.Cameras.Items = {"cam1"};
  in.Numbers = {1, 2, 3};
  in.Nested = {4, "inner"};
  in.Unsupported = {1.0};

  std::vector<std::string> unsupportedCalls;
  // The callback receives the field's name and the parameter set; this one only records names, so
  // Unsupported stays empty.
  const TUnsupportedFieldTypeProc proc = [&](const std::string& name, TCommParams&) {
    unsupportedCalls.push_back(name);
  };
  TCommParams params;
  ASSERT_TRUE(TRecordSerialization<>::SaveRecordParams(in, params, proc));

  struct Expect {
    const char* Name;
    TCommParamType Type;
  };
  // The table follows the declared field order with Unsupported left out, since no parameter is
  // made for it.
  for (const Expect& e : std::vector<Expect>{{"I8", ptInteger},     {"U16", ptInteger},  {"I32", ptInteger},
                                             {"U32", ptInteger},    {"I64", ptInt64},    {"U64", ptInt64},
                                             {"F", ptDouble},       {"D", ptDouble},     {"B", ptString},
                                             {"E", ptString},       {"S", ptBytes},      {"AC", ptAnsiString},
                                             {"WC", ptString},      {"AS", ptAnsiString}, {"US", ptString},
                                             {"Id", ptString},      {"Lat", ptSingle},   {"Secret", ptString},
                                             {"Raw", ptBytes},      {"Names", ptBytes},  {"Cameras", ptBytes},
                                             {"Numbers", ptString}, {"Nested", ptBytes}}) {
    EXPECT_EQ(params.ParamType(e.Name), e.Type) << e.Name;
  }
  EXPECT_EQ(params.Count(), 23);  // the unsupported field is left to the callback
  EXPECT_EQ(params.ReadStringParam("B", false, ""), "True");
  EXPECT_EQ(params.ReadStringParam("E", false, ""), "ckBlue");
  // ckGreen has ordinal 1, so its bit is 1 << 1 = 0x02.
  EXPECT_EQ(params.ReadBytesParam("S", false, {}), TBytes{0x02});
  // 0xFFFFFFF0 is 4294967280; read as a signed 32-bit value that is 4294967280 - 4294967296 = -16.
  EXPECT_EQ(params.ReadIntegerParam("U32", false, 0), -16);
  EXPECT_EQ(params.ReadStringParam("Id", false, ""), "01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(params.ReadStringParam("Numbers", false, ""), "1,2,3");
  // The saved text is enciphered, not the plain "segredo"; the load below turns it back into plain
  // text.
  EXPECT_EQ(params.ReadStringParam("Secret", false, ""), "16-EV1:9HMN3X4muw==");
  // A string array is stored as a nested block with Count first, then Item0 to Item(Count-1).
  EXPECT_EQ(
      params.ReadBytesParam("Names", false, {}),
      RawBlock({{"Count", kRawInteger, LE32(2)}, {"Item0", kRawString, Text("x")}, {"Item1", kRawString, Text("y")}}));
  EXPECT_EQ(params.ReadBytesParam("Nested", false, {}),
            RawBlock({{"CharMin", kRawInteger, LE32(4)}, {"Label", kRawString, Text("inner")}}));

  TEveryKind out;
  ASSERT_TRUE(TRecordSerialization<>::LoadRecordParams(out, params, proc));
  // One call comes from the save and one from the load, so the name appears twice.
  EXPECT_EQ(unsupportedCalls, (std::vector<std::string>{"Unsupported", "Unsupported"}));
  EXPECT_EQ(out.I8, -5);
  EXPECT_EQ(out.U16, 65535);
  EXPECT_EQ(out.I32, -123456);
  EXPECT_EQ(out.U32, 0xFFFFFFF0u);
  EXPECT_EQ(out.I64, in.I64);
  EXPECT_EQ(out.U64, in.U64);
  EXPECT_EQ(out.F, 1.5f);
  EXPECT_EQ(out.D, -2.25);
  EXPECT_TRUE(out.B);
  EXPECT_EQ(out.E, ckBlue);
  EXPECT_EQ(out.S, in.S);
  EXPECT_EQ(out.AC, '\xE9');
  EXPECT_EQ(out.WC, u'\u20AC');
  EXPECT_EQ(out.AS, in.AS);
  EXPECT_EQ(out.US, in.US);
  EXPECT_EQ(out.Id, in.Id);
  EXPECT_EQ(out.Lat.AsSingle(), -23.5f);
  EXPECT_EQ(out.Secret.AsString(), "segredo");
  EXPECT_EQ(out.Raw, in.Raw);
  EXPECT_EQ(out.Names, in.Names);
  EXPECT_EQ(out.Cameras, in.Cameras);
  EXPECT_EQ(out.Numbers, in.Numbers);
  EXPECT_EQ(out.Nested.CharMin, 4);
  EXPECT_EQ(out.Nested.Label, "inner");
  EXPECT_TRUE(out.Unsupported.empty());
}

TEST_F(RecordSerializationTest, AStrictReadThatFailsStopsTheLoadKeepingWhatWasLoaded) {
  // The block has only Id, Name and At, which fills the first three fields of each extended
  // variant below.
  const TBytes sample = TRecordSerialization<TSample>::Serialize({7, "abc", 45000.5});

  // Extra Integer: missing, so the load fails there; fields before it are loaded,
  // fields after it keep their values.
  TSampleWithExtraInteger strict;
  // Extra is missing, so the load returns false; Id, Name and At were loaded before it, and After
  // is never reached.
  EXPECT_FALSE(TRecordSerialization<TSampleWithExtraInteger>::Deserialize(strict, sample));
  EXPECT_EQ(strict.Id, 7);
  EXPECT_EQ(strict.Name, "abc");
  EXPECT_EQ(strict.Extra, 99);
  EXPECT_EQ(strict.After, "unchanged");

  // Extra string: read with a default, so the load succeeds with an empty text.
  TSampleWithExtraString lenient;
  EXPECT_TRUE(TRecordSerialization<TSampleWithExtraString>::Deserialize(lenient, sample));
  EXPECT_EQ(lenient.Extra, "");

  struct Case {
    const char* What;
    TBytes Block;
  };
  // Each block fails for its own reason: a parameter of the wrong type (DateTime where Double is
  // read, Cardinal where Integer is read), a missing strict field, or bytes that do not parse as a
  // block.
  for (const Case& c : std::vector<Case>{
           {"At as a DateTime parameter",
            RawBlock(
                {{"Id", kRawInteger, LE32(1)}, {"Name", kRawString, Text("n")}, {"At", kRawDateTime, DoubleBytes(1)}})},
           {"Id as a Cardinal",
            RawBlock(
                {{"Id", kRawCardinal, LE32(1)}, {"Name", kRawString, Text("n")}, {"At", kRawDouble, DoubleBytes(1)}})},
           {"At missing", RawBlock({{"Id", kRawInteger, LE32(1)}, {"Name", kRawString, Text("n")}})},
           {"not a block", TBytes{0xDE, 0xAD}},
       }) {
    TSample s{0, "old", 0};
    EXPECT_FALSE(TRecordSerialization<TSample>::Deserialize(s, c.Block)) << c.What;
  }
}

TEST_F(RecordSerializationTest, LenientKindsTakeTheirDefaults) {
  // Three random bytes do not parse: a record of texts, Booleans and
  // enumerations loads from an empty set.
  TOnlyTexts texts;
  EXPECT_TRUE(TRecordSerialization<TOnlyTexts>::Deserialize(texts, TBytes{0x13, 0x37, 0x42}));
  EXPECT_EQ(texts.A, "");
  EXPECT_EQ(texts.B, "");
  EXPECT_FALSE(texts.Flag);                          // no name: false (a bool cannot hold -1)
  EXPECT_EQ(static_cast<int>(texts.Kind), -1);       // no name: the ordinal -1

  struct Case {
    const char* Flag;
    const char* Kind;
    bool ExpectedFlag;
    int ExpectedKind;
  };
  // Names match without regard to case: "false" gives false, "CKGREEN" gives 1, "TRUE" gives true
  // and "ckred" gives 0. Unknown text gives false for a Boolean and the ordinal -1 for an
  // enumeration.
  for (const Case& c : std::vector<Case>{{"True", "ckGreen", true, 1},
                                         {"false", "CKGREEN", false, 1},
                                         {"TRUE", "ckred", true, 0},
                                         {"yes", "ckPurple", false, -1},
                                         {"", "", false, -1}}) {
    TCommParams params;
    params.CreateStringParam("Flag", c.Flag);
    params.CreateStringParam("Kind", c.Kind);
    TOnlyTexts t;
    ASSERT_TRUE(TRecordSerialization<>::LoadRecordParams(t, params));
    EXPECT_EQ(t.Flag, c.ExpectedFlag) << c.Flag;
    EXPECT_EQ(static_cast<int>(t.Kind), c.ExpectedKind) << c.Kind;
  }

  // Identifiers: an empty or bad text loads the empty identifier.
  for (const char* text : {"", "not an identifier"}) {
    TCommParams params;
    params.CreateStringParam("Id", text);
    TWithId e;
    // A non-empty identifier is preset, so IsEmpty after the load shows that the load cleared it.
    e.Id = TDUID::CreateNew("01234567-89AB-CDEF-0123-456789ABCDEF");
    EXPECT_TRUE(TRecordSerialization<>::LoadRecordParams(e, params));
    EXPECT_TRUE(e.Id.IsEmpty()) << text;
  }

  // Integer-array text: an empty array is the empty text.
  TCommParams params;
  TEveryKind e;
  // A default TEveryKind has no Numbers, so the saved text is empty rather than the "?" default
  // passed to the read.
  ASSERT_TRUE(TRecordSerialization<>::SaveRecordParams(e, params));
  EXPECT_EQ(params.ReadStringParam("Numbers", false, "?"), "");
}

TEST_F(RecordSerializationTest, NestedRecordsLoadFromTheirOwnBlockAndAMissingOneDoesNotFailTheOuterLoad) {
  const TOuter outer{"b", {6, "opts"}, 3};
  TOuter back;
  ASSERT_TRUE(TRecordSerialization<TOuter>::Deserialize(back, TRecordSerialization<TOuter>::Serialize(outer)));
  EXPECT_EQ(back.Options.CharMin, 6);
  EXPECT_EQ(back.Options.Label, "opts");
  EXPECT_EQ(back.Count, 3);

  // Options missing: the nested load stops at CharMin (strict) without failing
  // the outer load; the nested record keeps its values.
  TOuter partial{"", {42, "keep"}, 0};
  // The block has no Options entry: the nested load fails at CharMin, yet the outer load still
  // returns true and reads Count as 5.
  ASSERT_TRUE(TRecordSerialization<TOuter>::Deserialize(
      partial, RawBlock({{"Before", kRawString, Text("x")}, {"Count", kRawInteger, LE32(5)}})));
  EXPECT_EQ(partial.Options.CharMin, 42);
  EXPECT_EQ(partial.Options.Label, "keep");
  EXPECT_EQ(partial.Count, 5);
}

TEST_F(RecordSerializationTest, SafeStringsAreEncipheredByTheRecordSerialiserAndPlainInTheClassSerialiser) {
  TWithSecret record;
  record.Password = "segredo";
  TCommParams params;
  ASSERT_TRUE(TRecordSerialization<>::SaveRecordParams(record, params));
  EXPECT_EQ(params.ReadStringParam("Password", false, ""), "16-EV1:9HMN3X4muw==");
  TWithSecret back;
  ASSERT_TRUE(TRecordSerialization<>::LoadRecordParams(back, params));
  EXPECT_EQ(back.Password.AsString(), "segredo");

  TDerivedObject object;
  object.Secret = "segredo";
  // The class serialiser needs Blob to hold an object, since an empty Blob fails both the save and
  // the load, as the last test shows.
  object.Blob = std::make_unique<TBlobObject>();
  TCommParams classParams;
  ASSERT_TRUE(TClassSerialization::SaveClassParams(object, classParams));
  EXPECT_EQ(classParams.ReadStringParam("Secret", false, ""), "segredo");
  TDerivedObject objectBack;
  objectBack.Blob = std::make_unique<TBlobObject>();
  ASSERT_TRUE(TClassSerialization::LoadClassParams(objectBack, classParams));
  EXPECT_EQ(objectBack.Secret.AsString(), "segredo");
}

TEST_F(RecordSerializationTest, TheClassSerialiserWritesPublicFieldsOwnFirstThenInherited) {
  TDerivedObject object;
  object.Data = {9, "d"};
  object.Number = 12;
  object.SetHidden(77);
  object.Blob = std::make_unique<TBlobObject>();
  object.Blob->Text = "blob";
  TCommParams params;
  ASSERT_TRUE(TClassSerialization::SaveClassParams(object, params));

  const TBytes expected =
      RawBlock({{"Data", kRawBytes, RawBlock({{"CharMin", kRawInteger, LE32(9)}, {"Label", kRawString, Text("d")}})},
                {"Number", kRawInteger, LE32(12)},
                {"Secret", kRawString, {}},
                {"Blob", kRawBytes, Text("blob")},
                {"BaseField", kRawString, Text("base")}});
  EXPECT_EQ(params.Serialize(), expected);  // the private field is not written

  TDerivedObject back;
  back.Blob = std::make_unique<TBlobObject>();
  // BaseField is blanked so that reading "base" back proves the inherited field was loaded, after
  // the derived ones.
  back.BaseField = "";
  ASSERT_TRUE(TClassSerialization::LoadClassParams(back, params));
  EXPECT_EQ(back.Data.CharMin, 9);
  EXPECT_EQ(back.Number, 12);
  EXPECT_EQ(back.Blob->Text, "blob");
  EXPECT_EQ(back.BaseField, "base");
  EXPECT_EQ(back.Hidden(), 0);

  // An object field holding no object fails both ways at that field.
  TDerivedObject empty;
  TCommParams emptyParams;
  // The save stops at Blob, the fourth field, so only Data, Number and Secret were written and
  // BaseField was not.
  EXPECT_FALSE(TClassSerialization::SaveClassParams(empty, emptyParams));
  EXPECT_EQ(emptyParams.Count(), 3);  // Data, Number and Secret were written
  TDerivedObject noBlob;
  noBlob.BaseField = "kept";
  // The load fails at the empty Blob: Number, read before it, becomes 12, while BaseField, which
  // comes after, keeps "kept".
  EXPECT_FALSE(TClassSerialization::LoadClassParams(noBlob, params));
  EXPECT_EQ(noBlob.Number, 12);
  EXPECT_EQ(noBlob.BaseField, "kept");
}

class TPlainObject : public TSerializableObject {};

TEST_F(RecordSerializationTest, SerializableObjectBaseAnswersFalseAndAnEmptyBlock) {
  TPlainObject object;
  // Without overrides, Serialize returns this fixed five-byte block, Deserialize rejects even that
  // block, and ClassName gives the name of the object's own type.
  EXPECT_EQ(object.Serialize(), (TBytes{1, 0, 0, 0, 0}));
  EXPECT_FALSE(object.Deserialize(TBytes{1, 0, 0, 0, 0}));
  EXPECT_EQ(object.ClassName(), "TPlainObject");
}

}  // namespace
}  // namespace sentrova::core
