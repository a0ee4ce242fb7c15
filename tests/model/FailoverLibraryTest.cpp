/*
 * Checks failover monitor records, the failover, server-health and global-event commands, and that
 * every command class the model routines register can be created by its name. Expected blocks are
 * built by hand in the exact key order Serialize writes. Blocks with one key removed then show
 * which keys are required, and which fields were already read or left untouched when a read stops.
 * The last test runs the core and model registrations and initialization before creating each
 * command class by name with empty params.
 */
#include "model/FailoverLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CommCommand.h"
#include "core/CoreRoutines.h"
#include "core/StartupRoutines.h"
#include "model/GlobalEventsLibrary.h"
#include "model/ModelRoutines.h"
#include "model/ServerHealthMonitorLibrary.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/StartupRegistry.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;

// The password is written to the block as it is, so "plain" appears unchanged under "Password".
TFailoverServerMonitorData Monitor() {
  TFailoverServerMonitorData m;
  m.Active = true;
  m.Name = "Main";
  m.Address = "10.0.0.1";
  m.Port = 8600;
  m.Password = "plain";
  m.FailbackActions.Receivers.Users = "ana";
  m.Latitude = 1.5f;
  m.Longitude = -2.5f;
  return m;
}

// The exact keys and order the monitor must serialize to. Both action sets are nested blocks from
// TEventActions::Serialize; only the failback set names a user.
std::vector<RawParam> MonitorParams() {
  TEventActions failback;
  failback.Receivers.Users = "ana";
  return {{"Active", kRawBoolean, {1}},
          {"Name", kRawString, Text("Main")},
          {"Description", kRawString, Text("")},
          {"Address", kRawString, Text("10.0.0.1")},
          {"Port", kRawInteger, LE32(8600)},
          {"Password", kRawString, Text("plain")},
          {"SyncObjs", kRawBoolean, {0}},
          {"FailoverActions", kRawBytes, V(TEventActions().Serialize())},
          {"FailbackActions", kRawBytes, V(failback.Serialize())},
          {"Latitude", kRawSingle, SingleBytes(1.5f)},
          {"Longitude", kRawSingle, SingleBytes(-2.5f)}};
}

// Leaves out the one key named by the argument; the empty default matches no key, so the full
// block is built.
std::vector<std::uint8_t> MonitorBlock(const std::string& without = "") {
  std::vector<RawParam> params;
  for (const RawParam& p : MonitorParams()) {
    if (p.Name != without) params.push_back(p);
  }
  return RawBlock(params);
}

TEST(FailoverMonitor, BlockAndReadOrder) {
  EXPECT_EQ(Monitor().Serialize(), MonitorBlock());

  // Without "Latitude": the keys before it were read; "Longitude" and the actions, read after it, were not.
  TFailoverServerMonitorData m;
  m.Longitude = 9.0f;
  m.FailbackActions.Receivers.Users = "stale";
  // "Latitude" is required and is read before "Longitude" and the actions. The read stops there,
  // so those fields keep 9.0 and "stale" although the block holds them.
  EXPECT_FALSE(m.Deserialize(MonitorBlock("Latitude")));
  EXPECT_EQ(m.Name, "Main");
  EXPECT_EQ(m.Password, "plain");
  EXPECT_EQ(m.Longitude, 9.0f);
  EXPECT_EQ(m.FailbackActions.Receivers.Users, "stale");

  TFailoverServerMonitorData unnamed;
  // "Name" is optional: without it the name reads as empty and the rest still loads. "Port" is
  // required, so the same record then fails.
  ASSERT_TRUE(unnamed.Deserialize(MonitorBlock("Name")));
  EXPECT_EQ(unnamed.Name, "");
  EXPECT_EQ(unnamed.FailbackActions.Receivers.Users, "ana");
  EXPECT_FALSE(unnamed.Deserialize(MonitorBlock("Port")));
}

TEST(FailoverCommands, TheRegistrationResultComesFirst) {
  TCommCommandFailoverServerMonitor reply;
  reply.Data = Monitor();
  // "RegistrationError" is written after "Data" as the integer 0 for a successful reply.
  const auto block = RawBlock({{"Data", kRawBytes, MonitorBlock()}, {"RegistrationError", kRawInteger, LE32(0)}});
  EXPECT_EQ(CommandBlock(reply), block);

  TCommCommandFailoverServerMonitor back;
  // Without "RegistrationError" the load fails before "Data" is looked at, leaving the name empty.
  EXPECT_FALSE(LoadCommand(back, RawBlock({{"Data", kRawBytes, MonitorBlock()}})));
  EXPECT_EQ(back.Data.Name, "");  // "Data" is not read without the result
  ASSERT_TRUE(LoadCommand(back, block));
  EXPECT_EQ(back.Data.Name, "Main");

  TCommCommandSetFailoverServerMonitor set;
  set.Data = Monitor();
  EXPECT_EQ(CommandBlock(set), RawBlock({{"Data", kRawBytes, MonitorBlock()}}));

  TCommCommandFailoverStartedMonitoringServer started;
  started.ServerID = "S1";
  started.Auth = "token";
  // Even with no objects added, "Objects" is written as a zlib-compressed array block whose count
  // is 0.
  EXPECT_EQ(CommandBlock(started), RawBlock({{"ServerID", kRawString, Text("S1")},
                                             {"Auth", kRawString, Text("token")},
                                             {"Objects", kRawBytes, Zlib(RawBlock({{"CO", kRawInteger, LE32(0)}}))}}));
  TCommCommandFailoverStartedMonitoringServer startedBack;
  startedBack.Objects->Add(TSystemObjectData{soCamera, {}, "x", "", {}, {}});
  // A missing "Objects" key still loads and clears the object added beforehand.
  ASSERT_TRUE(LoadCommand(startedBack, RawBlock({{"ServerID", kRawString, Text("S2")}})));
  EXPECT_EQ(startedBack.ServerID, "S2");
  EXPECT_EQ(startedBack.Objects->Count(), 0);
}

TEST(HealthAndGlobalEvents, ClassForms) {
  TCommCommandSetServerHealthMonitor set;
  set.Data.CPUUsageLimit = 90;
  set.Data.RAMEventActions.Receivers.UserGroups = "Ops";
  core::TCommParams params;
  ASSERT_TRUE(set.SaveParams(params));
  core::TCommParams data;
  ASSERT_TRUE(data.Deserialize(params.ReadBytesParam("Data", false, {})));
  EXPECT_EQ(data.ReadIntegerParam("CPUUsageLimit", false, 0), 90);
  // CPUEventEnabled was never set, yet it is saved inside the nested block as the string "False".
  EXPECT_EQ(data.ReadStringParam("CPUEventEnabled", false, ""), "False");
  TCommCommandSetServerHealthMonitor back;
  ASSERT_TRUE(back.LoadParams(params));
  EXPECT_EQ(back.Data.RAMEventActions.Receivers.UserGroups, "Ops");

  TCommCommandTriggerGlobalEvent trigger;
  trigger.Event = core::TDUID::CreateNew("01234567-89AB-CDEF-0123-456789ABCDEF");
  // The event identifier is written in its text form, not as bytes.
  EXPECT_EQ(CommandBlock(trigger), RawBlock({{"Event", kRawString, Text("01234567-89AB-CDEF-0123-456789ABCDEF")}}));

  TCommCommandSetServerHealthMonitorResponse response;
  response.OK = true;
  EXPECT_EQ(CommandBlock(response), RawBlock({{"OK", kRawString, Text("True")}}));
}

// Built on the test-support StartupRegistryTest fixture, around the startup registrations this
// test runs.
class ModelRegistration : public testing::StartupRegistryTest {};

TEST_F(ModelRegistration, EveryUnitsCommandsAreCreatableByName) {
  core::RegisterCoreRoutines();
  RegisterModelRoutines();
  // The registrations are followed by a run of the initialization procs, which must return 0
  // before any command is created.
  ASSERT_EQ(core::RunInitializationProcs(nullptr), 0u);
  for (const char* name : {
           // events
           "TCommCommandGetEventList", "TCommCommandEventList", "TCommCommandEventNotification",
           // audit
           "TCommCommandAuditInsert", "TCommCommandAuditStartSearch", "TCommCommandAuditQueryStartSearch",
           "TCommCommandAuditQueryGetAvailableFilters", "TCommCommandAuditQueryAvailableFilters",
           "TCommCommandAuditSearchComplete", "TCommCommandAuditSearchData", "TCommCommandAuditSearchStop",
           "TCommCommandAuditSearchFetchNext", "TCommCommandAuditSearchError",
           // IO devices
           "TCommCommandGetIODevicesList", "TCommCommandIODevicesList", "TCommCommandGetIODeviceData",
           "TCommCommandIODeviceData", "TCommCommandSetIODeviceData", "TCommCommandDelIODevices",
           "TCommCommandIODeviceOK", "TCommCommandSetIODevicesActive", "TCommCommandSetIODevicesEventScheduling",
           "TCommCommandSetIODevicesCommunicationEvent", "TCommCommandGetIODevicesStatus", "TCommCommandIODevicesStatus",
           // failover, health, global events
           "TCommCommandGetFailoverServerMonitorList", "TCommCommandFailoverServerMonitorList",
           "TCommCommandGetFailoverServerMonitor", "TCommCommandFailoverServerMonitor",
           "TCommCommandSetFailoverServerMonitor", "TCommCommandDelFailoverServerMonitors",
           "TCommCommandSetFailoverServerMonitorsActive", "TCommCommandFailoverServerMonitorResult",
           "TCommCommandGetFailoverServerMonitorsStatus", "TCommCommandFailoverServerMonitorsStatus",
           "TCommCommandFailoverStartedMonitoringServer", "TCommCommandGetServerHealthMonitor",
           "TCommCommandGetServerHealthMonitorResponse", "TCommCommandSetServerHealthMonitor",
           "TCommCommandSetServerHealthMonitorResponse", "TCommCommandTriggerGlobalEvent"}) {
    core::TCommParams empty;
    // Each class is created from empty params; a null result or a different ClassName shows a name
    // that was not registered as written.
    const auto command = core::CreateCommCommand(name, empty);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->ClassName(), name);
  }
}

}  // namespace
}  // namespace sentrova::model
