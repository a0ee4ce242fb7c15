// The start-up roster of the core library and the network transport: the
// lists run once at start in registration order and in reverse at stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/CoreRoutines.h"
#include "core/StartupRoutines.h"
#include "core/Traducao.h"
#include "net/exec/DeferredExecute.h"
#include "net/NetRoutines.h"
#include "net/socket/PortPool.h"
#include "net/exec/SharedTimer.h"
#include "net/socket/TCPSocketThread.h"
#include "net/socket/Trafego.h"
#include "platform/ProgramFolder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace sentrova::net {
namespace {

std::vector<std::string> Names(const std::vector<core::TStartupRoutine>& routines) {
  std::vector<std::string> names;
  for (const auto& routine : routines) names.push_back(routine.Name);
  return names;
}

// The names of this process's threads as the kernel keeps them (15 bytes).
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(name);
  }
  return names;
}

bool HasThread(const std::string& name) {
  const auto names = ThreadNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Where name stands in names; -1 when it is missing.
long Place(const std::vector<std::string>& names, const std::string& name) {
  const auto found = std::find(names.begin(), names.end(), name);
  return found == names.end() ? -1 : found - names.begin();
}

TEST(Roster, RunsInTableOrderAtStartAndInReverseAtStop) {
  testing::TempFolder home;
  platform::SetProgramFolder(home.Path.string());
  core::ClearStartupRegistry();
  core::RegisterCoreRoutines();
  RegisterNetRoutines();

  const auto startup = Names(core::InitializationProcs());
  const auto shutdown = Names(core::FinalizationProcs());
  // The table's order: the type-information pool, the translation module,
  // the traffic meter, deferred execution, the socket pools, the shared
  // timers (whose "Socket Thread" scheduler ends before the pools), then the
  // port pools.
  const std::vector<std::string> ordered{"service timer manager", "type-information context pool", "translation module",
                                         "traffic meter",         "deferred execution",             "socket pools",
                                         "shared timers",         "port pools"};
  long previous = -1;
  for (const auto& name : ordered) {
    const long place = Place(startup, name);
    ASSERT_GE(place, 0) << name;
    EXPECT_GT(place, previous) << name;
    previous = place;
  }
  // Units with both kinds of routine stop in the reverse order of their start
  // (a unit may have only one kind).
  std::vector<std::string> reversed;
  for (auto it = startup.rbegin(); it != startup.rend(); ++it) {
    if (Place(shutdown, *it) >= 0) reversed.push_back(*it);
  }
  std::vector<std::string> stopping;
  for (const auto& name : shutdown) {
    if (Place(startup, name) >= 0) stopping.push_back(name);
  }
  EXPECT_EQ(reversed, stopping);
  EXPECT_EQ(shutdown.front(), "port pools");
  EXPECT_EQ(shutdown.back(), "service timer manager");

  std::vector<std::string> failures;
  const auto record = [&](const std::string& routine, const std::string& message) {
    failures.push_back(routine + ": " + message);
  };
  EXPECT_EQ(GetSystemThreadScheduler(), nullptr);
  EXPECT_EQ(core::RunInitializationProcs(record), 0u);
  EXPECT_NE(GetSystemThreadScheduler(), nullptr);
  EXPECT_NE(GetGlobalDeferredExecute(), nullptr);
  EXPECT_NE(GetSocketThreadScheduler(), nullptr);
  // What the start made is cheap: the pools' workers, the schedulers' and the
  // shared timers' threads come with their first use.
  for (const char* thread : {"Socket Pool TCP", "Socket Pool UDP", "Shared Timer", "System Thread #", "Socket Thread #"}) {
    EXPECT_FALSE(HasThread(thread)) << thread;
  }
  EXPECT_NE(GetTCPSocketPool(), nullptr);
  EXPECT_TRUE(testing::WaitUntil([] { return HasThread("Socket Pool TCP"); }));  // it names itself when it runs
  EXPECT_FALSE(HasThread("Socket Pool UDP"));
  EXPECT_NE(GetUDPSocketPool(), nullptr);
  EXPECT_NE(GetTCPPortPool(), nullptr);
  EXPECT_NE(Trafego(), nullptr);
  EXPECT_TRUE(core::D_TraducaoAssigned());
  EXPECT_EQ(core::RunInitializationProcs(record), 0u);  // a second run runs nothing

  EXPECT_EQ(core::RunFinalizationProcs(record), 0u);
  EXPECT_EQ(GetSystemThreadScheduler(), nullptr);
  EXPECT_EQ(GetGlobalDeferredExecute(), nullptr);
  EXPECT_EQ(GetSocketThreadScheduler(), nullptr);
  EXPECT_EQ(GetTCPSocketPool(), nullptr);
  EXPECT_EQ(GetUDPPortPool(), nullptr);
  EXPECT_EQ(Trafego(), nullptr);
  EXPECT_FALSE(core::D_TraducaoAssigned());
  EXPECT_TRUE(failures.empty()) << failures.front();
  core::ClearStartupRegistry();
  platform::ResetProgramFolder();
}

TEST(Roster, AFailingRoutineIsReportedAndTheRestStillRun) {
  core::ClearStartupRegistry();
  std::vector<std::string> ran;
  core::RegisterInitializationProc([&] { ran.push_back("first"); }, "first");
  core::RegisterInitializationProc([] { throw std::runtime_error("broken"); }, "broken");
  core::RegisterInitializationProc([&] { ran.push_back("last"); }, "last");
  std::vector<std::string> failures;
  EXPECT_EQ(core::RunInitializationProcs([&](const std::string& routine, const std::string& message) {
              failures.push_back(routine + ": " + message);
            }),
            1u);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(failures, (std::vector<std::string>{"broken: broken"}));
  core::ClearStartupRegistry();
}

}  // namespace
}  // namespace sentrova::net
