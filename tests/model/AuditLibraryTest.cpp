/*
 * Checks that an audit entry becomes a block of named fields, its enumerations written as member
 * names and its date-time as a Double, and that the search-result command carries those entries as
 * a zlib-compressed CO/REC list under "List". Loading is strict about each field's type and stops
 * at the first mismatch. Unknown enumeration names load as ordinal -1, and a reserved ordinal has
 * no name. The insert and start-search commands are compared against golden blocks built by hand.
 */
#include "model/AuditLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/model/ModelTestSupport.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;

// A sample entry whose fields are given in the order the block writes them, ending with the event
// type and the category.
TAuditData Entry() {
  return TAuditData{45000.25, "ana", "10.0.0.9", aeModified, aoWebServerCofiguration, "Web", "Port: 80 -> 81\r\n",
                    etInfo, acUserAction};
}

// The golden block for Entry(): enumeration values are written as their member names, DateTime as
// kRawDouble, and the CRLF inside Complement is kept as it is.
std::vector<std::uint8_t> EntryBlock() {
  return RawBlock({{"DateTime", kRawDouble, DoubleBytes(45000.25)},
                   {"User", kRawString, Text("ana")},
                   {"IP", kRawString, Text("10.0.0.9")},
                   {"Event", kRawString, Text("aeModified")},
                   {"ObjectType", kRawString, Text("aoWebServerCofiguration")},
                   {"ObjectName", kRawString, Text("Web")},
                   {"Complement", kRawString, Text("Port: 80 -> 81\r\n")},
                   {"EventType", kRawString, Text("etInfo")},
                   {"Category", kRawString, Text("acUserAction")}});
}

TEST(AuditRecords, AnEntryIsItsRecordBlockAndTheDateTimeIsStrict) {
  EXPECT_EQ(core::TRecordSerialization<TAuditData>::Serialize(Entry()), EntryBlock());

  TCommCommandAuditSearchData data;
  data.ServerID = "S1";
  data.RecordList->Add(Entry());
  const auto list = RawBlock({{"CO", kRawInteger, LE32(1)}, {"REC0", kRawBytes, EntryBlock()}});
  // ServerID is written first, then the list compressed with zlib.
  EXPECT_EQ(CommandBlock(data), RawBlock({{"ServerID", kRawString, Text("S1")}, {"List", kRawBytes, Zlib(list)}}));
  TCommCommandAuditSearchData back;
  ASSERT_TRUE(LoadCommand(back, CommandBlock(data)));
  ASSERT_EQ(back.RecordList->Count(), 1);
  EXPECT_EQ(back.RecordList->Items(0).ObjectType, aoWebServerCofiguration);
  EXPECT_EQ(back.RecordList->Items(0).Complement, "Port: 80 -> 81\r\n");

  // A date-time sent as a DateTime value is not the record's Double: the load
  // fails there, at the first field, and the entry keeps every value it held.
  TAuditData entry = Entry();
  // DateTime is the first field, so the mismatch ends the load before User is read and "bob" never
  // replaces "ana".
  EXPECT_FALSE(core::TRecordSerialization<TAuditData>::Deserialize(
      entry, RawBlock({{"DateTime", kRawDateTime, DoubleBytes(1)}, {"User", kRawString, Text("bob")}})));
  EXPECT_EQ(entry.User, "ana");
  // Names that are no member read as the ordinal -1; the reserved ordinal 8 has no name.
  ASSERT_TRUE(core::TRecordSerialization<TAuditData>::Deserialize(
      entry, RawBlock({{"DateTime", kRawDouble, DoubleBytes(1)}, {"ObjectType", kRawString, Text("aoSomething")}})));
  // The block's ObjectType name matches no member, so it loads as -1 while the load still
  // succeeds.
  EXPECT_EQ(static_cast<int>(entry.ObjectType), -1);
  EXPECT_EQ(core::EnumMemberName(static_cast<TAuditObjectType>(8)), "");
  EXPECT_EQ(core::EnumMemberName(aoOperationalMapCustomObject), "aoOperationalMapCustomObject");
  // Ordinals count the reserved slot 8 too, which puts this member at 57 and aoAchiving at 17.
  EXPECT_EQ(static_cast<int>(aoOperationalMapCustomObject), 57);
  EXPECT_EQ(static_cast<int>(aoAchiving), 17);
}

TEST(AuditCommands, AnEmptySearchResultAndTheClassForms) {
  TCommCommandAuditSearchData empty;
  core::TCommParams params;
  ASSERT_TRUE(empty.SaveParams(params));
  // An empty list is still written, as a block holding only CO 0.
  EXPECT_EQ(Unzlib(params.ReadBytesParam("List", false, {})), RawBlock({{"CO", kRawInteger, LE32(0)}}));
  TCommCommandAuditSearchData back;
  back.RecordList->Add(Entry());
  ASSERT_TRUE(LoadCommand(back, params.Serialize()));
  // Loading the empty list drops the entry Add put there before.
  EXPECT_EQ(back.RecordList->Count(), 0);
  // An empty block loads true because neither parameter is required.
  EXPECT_TRUE(LoadCommand(back, RawBlock({})));  // both params optional

  TCommCommandAuditInsert insert;
  insert.Event = aeLogin;
  insert.ObjectType = aoUser;
  insert.ObjectName = "ana";
  insert.Category = etWarning;
  // Details is written as an empty string even though it was never set, and the Category field
  // carries an event-type name.
  EXPECT_EQ(CommandBlock(insert), RawBlock({{"Event", kRawString, Text("aeLogin")},
                                            {"ObjectType", kRawString, Text("aoUser")},
                                            {"ObjectName", kRawString, Text("ana")},
                                            {"Details", kRawString, Text("")},
                                            {"Category", kRawString, Text("etWarning")}}));

  TCommCommandAuditStartSearch search;
  search.SearchData.Keyword = "gate";
  search.SearchData.Exact = true;
  // The search data nests its own block: unset dates are written as Double 0, the unset category
  // as acNone, and Exact as the text "True".
  EXPECT_EQ(CommandBlock(search),
            RawBlock({{"SearchData", kRawBytes,
                       RawBlock({{"InitialDateTime", kRawDouble, DoubleBytes(0)},
                                 {"FinalDateTime", kRawDouble, DoubleBytes(0)},
                                 {"Category", kRawString, Text("acNone")},
                                 {"Keyword", kRawString, Text("gate")},
                                 {"Exact", kRawString, Text("True")}})}}));
}

}  // namespace
}  // namespace sentrova::model
