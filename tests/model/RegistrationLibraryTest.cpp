/*
 * Checks three groups of behaviour against golden byte blocks. The first is the registration
 * reply's error on the wire, written as the member's name by class serialisation or as its ordinal
 * by a reply's own SaveParams. The second is the description and status list commands, which carry
 * their whole list in one "List" line, along with the extended column type's ordinals and
 * spellings. The third is the record diff analyser, which walks the described members of TAudited
 * and writes one audit line per changed field. A callback decides how each field is shown, a diff
 * list collects entries, and floats are written with fifteen significant digits.
 */
#include "model/RegistrationLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DateTime.h"
#include "model/BookmarkData.h"
#include "tests/support/RawBlock.h"

namespace sentrova::model::rltest {

// A nested described record: the diff walks into it and names its members by a dotted path, as in
// "Options.CharMin".
struct TOptions {
  std::int32_t CharMin = 0;
  std::int32_t CharMax = 0;
};
// Makes both members visible to Boost.Describe, so generic code can go through them by name
// without knowing the type.
BOOST_DESCRIBE_STRUCT(TOptions, (), (CharMin, CharMax))

struct TAudited {
  std::int32_t Count = 0;
  std::string Field;
  TOptions Options;
  // A changed byte field is reported by its name alone, with no values, as the "bytes" case
  // expects.
  core::TBytes Raw;
  // Compared as text with fifteen significant digits, so a change smaller than that is reported by
  // name alone.
  double Ratio = 0;
  // Also listed as a date-time field just below, so it is shown as a date with an optional time. A
  // change under one second gives only the name.
  core::TDateTime When = 0;
  bool Active = false;
  // Shown by its member name, such as "reNoRights", not its number.
  TRegistrationError Error = reNone;
  core::TDUID Id;
  std::int64_t Big = 0;
  // A string array: the "other arrays" case expects a change here to add no text at all.
  core::TStringArray Skipped;
};
// The described order is the order of the diff lines: Active comes before Error, and Id before
// Big.
BOOST_DESCRIBE_STRUCT(TAudited, (), (Count, Field, Options, Raw, Ratio, When, Active, Error, Id, Big, Skipped))
SENTROVA_DATETIME_FIELDS(TAudited, When)

// A reply with its own SaveParams, as the object replies have.
class TCommCommandOwnReply : public TCommCommandRegistrationResult {
public:
  // Both overrides go through the shared registration-result routines. These write the error as an
  // integer ordinal, whereas plain class serialisation writes the member's name.
  bool SaveParams(core::TCommParams& Params) override { return SaveRegistrationResult(Params); }
  bool LoadParams(core::TCommParams& Params) override { return LoadRegistrationResult(Params); }
  SENTROVA_COMM_COMMAND(TCommCommandOwnReply, (TCommCommandRegistrationResult), ())
};
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandOwnReply)

}  // namespace sentrova::model::rltest

namespace sentrova::model {
namespace {

using rltest::TAudited;
using rltest::TCommCommandOwnReply;

// Golden blocks come from the independent writer in tests/support/RawBlock.h.
using namespace sentrova::testing::raw_block;

TEST(RegistrationResult, TheTwoWireFormsOfTheError) {
  TCommCommandDelBookmarkOK plain;  // class serialisation: the member's name
  // A freshly made reply holds reNone and writes it as a string line.
  EXPECT_EQ(plain.GetParams().Serialize(), RawBlock({{"RegistrationError", kRawString, Text("reNone")}}));

  TCommCommandOwnReply own;  // its own SaveParams: the ordinal
  own.RegistrationError = reNoRights;
  // reNoRights travels as its ordinal, 10, in a little-endian 32-bit integer line.
  EXPECT_EQ(own.GetParams().Serialize(), RawBlock({{"RegistrationError", kRawInteger, LE32(10)}}));

  struct Case {
    const char* What;
    core::TBytes Block;
    bool Result;
    int Stored;
  };
  // "low byte kept": 0x105 is 261, and only its low byte, 5, is stored. A missing key or a name
  // where the ordinal is expected returns false.
  for (const Case& c : std::vector<Case>{
           {"ordinal", RawBlock({{"RegistrationError", kRawInteger, LE32(2)}}), true, reObjectNotFound},
           {"low byte kept", RawBlock({{"RegistrationError", kRawInteger, LE32(0x105)}}), true, 5},
           {"missing", RawBlock({}), false, reErrorSavingObject},
           {"name instead of ordinal", RawBlock({{"RegistrationError", kRawString, Text("reNone")}}), false,
            reErrorSavingObject},
       }) {
    core::TCommParams params;
    ASSERT_TRUE(params.Deserialize(c.Block));
    TCommCommandRegistrationResult reply;
    // Preset to a known error so the failing cases show that LoadRegistrationResult leaves the
    // stored value untouched.
    reply.RegistrationError = reErrorSavingObject;
    EXPECT_EQ(reply.LoadRegistrationResult(params), c.Result) << c.What;
    EXPECT_EQ(static_cast<int>(reply.RegistrationError), c.Stored) << c.What;
  }

  core::TCommParams byName;
  // The class-serialised form reads names regardless of case: "RENORIGHTS" still gives reNoRights.
  byName.CreateStringParam("RegistrationError", "RENORIGHTS");
  TCommCommandDelBookmarkOK loaded;
  ASSERT_TRUE(loaded.LoadParams(byName));
  EXPECT_EQ(loaded.RegistrationError, reNoRights);
}

TEST(ObjectLists, DescriptionListCommandsCarryTheirListAsOneBlob) {
  TCommCommandObjectDescriptionList empty;
  // Even an empty list writes its blob: a block whose only line is the count "CO" set to 0.
  EXPECT_EQ(empty.GetParams().Serialize(), RawBlock({{"List", kRawBytes, RawBlock({{"CO", kRawInteger, LE32(0)}})}}));

  core::TCommParams none;
  TCommCommandObjectDescriptionList loaded;
  // An item already in the list shows that loading params with no "List" line empties it and still
  // succeeds.
  loaded.List->Add({});
  EXPECT_TRUE(loaded.LoadParams(none));
  EXPECT_EQ(loaded.List->Count(), 0);

  // One object with one extra column.
  TRegistrationExtendedColumns columns;
  TRegistrationExtendedColumn column;
  column.ColumnType = rcRecordingMediaPofile;
  column.Value = {evInteger, "12", 12, 0};
  column.AutoShow = true;
  column.Width = 80;
  columns.Add(column);
  TSerializableObjectDescriptionListRecord record;
  record.DUID = core::TDUID::CreateNew("01234567-89AB-CDEF-0123-456789ABCDEF");
  record.Name = "Camera 1";
  // Columns are stored in the record as already serialised bytes and travel as an opaque blob
  // inside the list.
  record.ExtendedColumns = columns.Serialize();

  const core::TBytes valueBlock = RawBlock({{"ValueType", kRawString, Text("evInteger")},
                                            {"Str", kRawString, Text("12")},
                                            {"Int64", kRawInt64, LE64(12)},
                                            {"Float", kRawDouble, LE64(0)}});
  // Booleans inside the column block are string lines holding "True" or "False", not integers.
  const core::TBytes columnBlock = RawBlock({{"ColumnType", kRawString, Text("rcRecordingMediaPofile")},
                                             {"Value", kRawBytes, valueBlock},
                                             {"AutoShow", kRawString, Text("True")},
                                             {"CanBeHidden", kRawString, Text("False")},
                                             {"Width", kRawInteger, LE32(80)}});
  // List layout: the count under "CO", then each item's block under "REC" followed by its index,
  // starting at REC0.
  EXPECT_EQ(record.ExtendedColumns, RawBlock({{"CO", kRawInteger, LE32(1)}, {"REC0", kRawBytes, columnBlock}}));

  TCommCommandObjectDescriptionList command;
  command.List->Add(record);
  TSerializableObjectDescriptionListRecord plainRecord;
  plainRecord.Name = "no columns";
  command.List->Add(plainRecord);
  TCommCommandObjectDescriptionList back;
  ASSERT_TRUE(back.LoadParams(command.GetParams()));
  ASSERT_EQ(back.List->Count(), 2);
  EXPECT_EQ(back.List->GetItem(0).DUID, record.DUID);
  // A record saved without columns comes back with empty bytes, not with a serialised empty list.
  EXPECT_TRUE(back.List->GetItem(1).ExtendedColumns.empty());
  TRegistrationExtendedColumns columnsBack;
  ASSERT_TRUE(columnsBack.Deserialize(back.List->GetItem(0).ExtendedColumns));
  EXPECT_EQ(columnsBack.GetItem(0).ColumnType, rcRecordingMediaPofile);
  EXPECT_EQ(columnsBack.GetItem(0).Value.Int64, 12);

  TCommCommandObjectStatusList status;
  status.List->Add({"n", "d", "10.0.0.1", "Online"});
  TCommCommandObjectStatusList statusBack;
  ASSERT_TRUE(statusBack.LoadParams(status.GetParams()));
  EXPECT_EQ(statusBack.List->GetItem(0).Status, "Online");
}

TEST(ObjectLists, ExtendedColumnTypesKeepTheirOrdinalsAndSpellings) {
  EXPECT_EQ(core::EnumMemberName(rcNone), "rcNone");
  // Ordinal 109 lies between rcLastRecognizedPlate (108) and rcURL (110) and has no name. The same
  // holds for 179, just past rcCPUAffinity (178).
  EXPECT_EQ(static_cast<int>(rcLastRecognizedPlate), 108);
  EXPECT_EQ(static_cast<int>(rcURL), 110);
  EXPECT_EQ(static_cast<int>(rcCPUAffinity), 178);
  EXPECT_EQ(core::EnumMemberName(static_cast<TRegistrationExtendedColumnType>(109)), "");
  EXPECT_EQ(core::EnumMemberName(static_cast<TRegistrationExtendedColumnType>(179)), "");
  EXPECT_EQ(core::EnumMemberName(rcWrittingToDisk), "rcWrittingToDisk");
  // Lookup by name ignores case. An unknown name gives -1, outside the range of valid ordinals.
  EXPECT_EQ(core::EnumMemberFromName<TRegistrationExtendedColumnType>("RCUSERPOLICYLIMITSIMULTANEOSCAMERAVIEW"),
            rcUserPolicyLimitSimultaneosCameraView);
  EXPECT_EQ(static_cast<int>(core::EnumMemberFromName<TRegistrationExtendedColumnType>("rcReserved")), -1);
  // Every ordinal but the two reserved ones has exactly one name that reads back.
  for (int ordinal = 0; ordinal < 180; ++ordinal) {
    const auto type = static_cast<TRegistrationExtendedColumnType>(ordinal);
    const std::string_view name = core::EnumMemberName(type);
    // The two unnamed ordinals are skipped; every other ordinal below 180 must round-trip through
    // its name.
    if (ordinal == 109 || ordinal == 179) continue;
    ASSERT_FALSE(name.empty()) << ordinal;
    EXPECT_EQ(core::EnumMemberFromName<TRegistrationExtendedColumnType>(name), type) << name;
  }
}

TEST(RecordDiff, AuditTextsOfTheProbes) {
  const TAudited base;
  // Identical records give empty text, and the list form returns false when it added nothing.
  EXPECT_EQ(TRecordDiffAnalyser<TAudited>::AnalyseDiff(base, base, nullptr), "");
  TRecordDiffDataList none;
  EXPECT_FALSE(TRecordDiffAnalyser<TAudited>::AnalyseDiff(base, base, none));

  struct Case {
    const char* What;
    void (*Change)(TAudited& before, TAudited& after);
    const char* Expected;
  };
  // Cases worth noting: CR LF inside a value becomes two spaces, so each entry stays on one line.
  // 0.1 and 0.1 + 4e-17 differ as doubles but print the same at fifteen digits, so only the name
  // appears. A value of a whole day shows no time. An empty identifier prints as all zeros.
  for (const Case& c : std::vector<Case>{
           {"integer", [](TAudited& a, TAudited& b) { a.Count = 5; b.Count = -3; }, "Count: 5 -> -3\r\n"},
           {"nested", [](TAudited& a, TAudited& b) { a.Options.CharMin = 4; b.Options.CharMin = 6; },
            "Options.CharMin: 4 -> 6\r\n"},
           {"bytes", [](TAudited&, TAudited& b) { b.Raw = {1}; }, "Raw\r\n"},
           {"line breaks", [](TAudited& a, TAudited& b) { a.Field = "a\r\nb"; b.Field = "c"; }, "Field: a  b -> c\r\n"},
           {"to empty", [](TAudited& a, TAudited&) { a.Field = "x"; }, "Field: x -> \r\n"},
           {"beyond 15 digits", [](TAudited& a, TAudited& b) { a.Ratio = 0.1; b.Ratio = 0.1 + 1e-17 * 4; },
            "Ratio\r\n"},
           {"float", [](TAudited& a, TAudited& b) { a.Ratio = 1.5; b.Ratio = 1e15; }, "Ratio: 1.5 -> 1E15\r\n"},
           {"date-time", [](TAudited& a, TAudited& b) { a.When = 45000.5; b.When = 45001.0; },
            "When: 15/03/2023 12:00:00 -> 16/03/2023\r\n"},
           {"milliseconds", [](TAudited& a, TAudited& b) { a.When = 45000.5; b.When = 45000.5 + 2.0 / 86400000; },
            "When\r\n"},
           {"boolean and enumeration", [](TAudited&, TAudited& b) { b.Active = true; b.Error = reNoRights; },
            "Active: False -> True\r\nError: reNone -> reNoRights\r\n"},
           {"identifier and Int64",
            [](TAudited&, TAudited& b) {
              b.Id = core::TDUID::CreateNew("01234567-89AB-CDEF-0123-456789ABCDEF");
              b.Big = -(std::int64_t{1} << 40);
            },
            "Id: 00000000-0000-0000-0000-000000000000 -> 01234567-89AB-CDEF-0123-456789ABCDEF\r\n"
            "Big: 0 -> -1099511627776\r\n"},
           {"other arrays", [](TAudited&, TAudited& b) { b.Skipped = {"x"}; }, ""},
       }) {
    TAudited before;
    TAudited after;
    // Both records start at their defaults, and each case changes only the fields it tests.
    c.Change(before, after);
    EXPECT_EQ(TRecordDiffAnalyser<TAudited>::AnalyseDiff(before, after, nullptr), c.Expected) << c.What;
  }
}

TEST(RecordDiff, TheCallbackChoosesHowEachFieldIsRendered) {
  TAudited before;
  TAudited after;
  after.Count = 1;
  after.Field = "secret";
  after.Options.CharMax = 9;
  std::vector<std::string> asked;
  std::string text;
  const bool changed = TRecordDiffAnalyser<TAudited>::AnalyseDiff(
      before, after, text, [&](const std::string& name, std::string& oldValue, std::string& newValue) -> std::uint8_t {
        // Called once for each changed field, in declared order, with the dotted path. Unchanged
        // fields such as Options.CharMin are never asked about.
        asked.push_back(name);
        // Answer 1 writes the name alone, and answer 2 leaves the field out of the text.
        if (name == "Field") return 1;
        if (name == "Count") return 2;
        // Values changed by the callback are the ones written, so "masked" replaces 9.
        newValue = "masked";
        return 7;  // any other answer renders like 0
      });
  EXPECT_TRUE(changed);
  EXPECT_EQ(asked, (std::vector<std::string>{"Count", "Field", "Options.CharMax"}));
  EXPECT_EQ(text, "Field\r\nOptions.CharMax: 0 -> masked\r\n");

  // Entries already in the list count towards the answer; the prefix leads every path.
  TRecordDiffDataList list;
  list.Add("Earlier", "a", "b");
  // Returns true even with no difference, because the list already held an entry.
  EXPECT_TRUE(TRecordDiffAnalyser<>::AnalyseDiff(before, before, list, "Engine."));
  TAudited changedCount;
  changedCount.Count = 2;
  TRecordDiffAnalyser<>::AnalyseDiff(before, changedCount, list, "Engine.");
  ASSERT_EQ(list.Count(), 2);
  // The prefix is put in front of the whole dotted path of every new entry.
  EXPECT_EQ(list.GetItem(1).FieldName, "Engine.Count");
  // With a null callback, every entry is written as "name: old -> new" followed by CR LF.
  EXPECT_EQ(list.MakeAuditComplement(nullptr), "Earlier: a -> b\r\nEngine.Count: 0 -> 2\r\n");

  std::string same;
  // With the final flag set, the entry is written as its name alone, here even with both values
  // empty.
  TDiffAnalyserUtils::AddDiffValue("Both", "", "", same, true);
  EXPECT_EQ(same, "Both\r\n");
}

TEST(RecordDiff, FloatTextsHaveFifteenSignificantDigits) {
  struct Case {
    long double Value;
    const char* Text;
  };
  // 1/3 gives fifteen threes. 123456789012345 has exactly fifteen digits and stays plain, while
  // 1e15 switches to "1E15". 0.0001 stays plain but 0.00001 becomes "1E-5". Trailing zeros are
  // dropped.
  for (const Case& c : std::vector<Case>{{1.5, "1.5"},
                                         {-2.25, "-2.25"},
                                         {0, "0"},
                                         {0.1, "0.1"},
                                         {1.0 / 3, "0.333333333333333"},
                                         {123456789012345.0, "123456789012345"},
                                         {1e15, "1E15"},
                                         {1.25e20, "1.25E20"},
                                         {0.0001, "0.0001"},
                                         {0.00001, "1E-5"},
                                         {100, "100"}}) {
    EXPECT_EQ(detail::DiffFloatText(c.Value), c.Text) << c.Text;
  }
}

}  // namespace
}  // namespace sentrova::model
