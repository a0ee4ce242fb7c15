// The plate-recognition clients manager: the switching rule as a table of
// loads and the choice over (eligible, load) rows, then live against two
// fake processing servers: the first choice, a make-before-break move, a
// failing server left and another taken, a candidate that never gets ready,
// and plates passed on from the current session only.

#include "recognition/processing/LPRClientsManager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/GeneralHelpers.h"
#include "tests/recognition/LPRNetworkTestSupport.h"
#include "tests/support/Waiting.h"

namespace sentrova::recognition {
namespace {

using testing::FakeLPRServerPeer;
using testing::OurServer;
using testing::PumpUntil;
using testing::ShortTimings;

TEST(LPRClientsManagerRule, ThresholdTable) {
  struct Case {
    double Best, Challenger;
    bool Switch;
  };
  const Case cases[] = {
      {96, 87, false}, {96, 85, true},    // at 95 and above: more than 10 apart
      {95, 85, false}, {95, 84.9, true},  //
      {94, 74, false}, {94, 73, true},    // from 80: more than 20
      {80, 60, false}, {80, 59, true},    //
      {79, 50, false}, {79, 48, true},    // below 80: more than 30
      {40, 10, false}, {40, 9.5, true},   //
      {50, 50, false}, {10, 90, false},   // equal or worse never switches
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LPRServerLoadPrefers(c.Best, c.Challenger), c.Switch) << c.Best << " vs " << c.Challenger;
  }
}

TEST(LPRClientsManagerRule, ChoiceOverEligibleLoads) {
  using Rows = std::vector<TLPRServerChoice>;
  struct Case {
    const char* Name;
    Rows Servers;
    std::optional<std::size_t> Current, Expected;
  };
  const Case cases[] = {
      {"nothing eligible, no current", {{false, 10}, {false, 5}}, std::nullopt, std::nullopt},
      {"the first eligible", {{false, 1}, {true, 50}, {true, 40}}, std::nullopt, 1},
      {"a clearly lighter one later", {{true, 90}, {true, 69}}, std::nullopt, 1},
      {"ties keep the earlier", {{true, 50}, {true, 50}}, std::nullopt, 0},
      {"the current stays unless beaten", {{true, 50}, {true, 79}}, 1, 1},
      {"the current beaten below 80", {{true, 48}, {true, 79}}, 1, 0},
      {"the current beaten", {{true, 30}, {true, 96}}, 1, 0},
      {"an ineligible current still weighs", {{false, 10}, {true, 5}}, 0, 0},
      {"an ineligible current is beaten", {{false, 99}, {true, 5}}, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SelectLPRBestServer(c.Servers, c.Current), c.Expected) << c.Name;
  }
}

class LPRClientsManagerTest : public testing::LPRNetworkFixture {
protected:
  std::unique_ptr<TLPRClientsManager> MakeManager(const TLPRNetworkTimings& timings = ShortTimings()) {
    auto manager = std::make_unique<TLPRClientsManager>("cam-1", lprCarmen, Engine.get(), timings);
    manager->OnServerChanged = [this](TLPRClientsManager*) { ++Changes; };
    manager->OnLicensePlateData = [this](TLPRClientsManager*, const std::string& name, TLPRLicensePlateData*) {
      EXPECT_EQ(name, "cam-1");
      ++Plates;
    };
    return manager;
  }
  static int CurrentPort(const TLPRClientsManager& manager) {
    return manager.CurrentServer() ? manager.CurrentServer()->Port() : -1;
  }
  std::unique_ptr<TLPRConfigurationEngineData> Engine = TLPRConfigurationEngineData::Create(lprCarmen);
  int Changes = 0;
  int Plates = 0;
};

TEST_F(LPRClientsManagerTest, HostsAreMatchedIgnoringCase) {
  FakeLPRServerPeer server(OurServer());
  auto manager = MakeManager();
  manager->AddHost("localhost", server.Port(), false, "key-1");
  manager->AddHost("LocalHost", server.Port(), false, "key-1");
  EXPECT_EQ(manager->Count(), 1);
  EXPECT_EQ(manager->Locate("LOCALHOST", server.Port()), 0);
  EXPECT_EQ(manager->Locate("localhost", server.Port() + 1), -1);
  manager->RemoveHost("LOCALHOST", server.Port());
  EXPECT_EQ(manager->Count(), 0);
  const std::uint32_t interval = manager->ManagementInterval();
  EXPECT_GE(interval, ShortTimings().ManagementMin);
  EXPECT_LT(interval, ShortTimings().ManagementMax);
}

TEST_F(LPRClientsManagerTest, WithoutACurrentServerFramesAreLostAndSingleFramesAnsweredAtOnce) {
  auto manager = MakeManager();
  std::vector<TLPRSessionError> answers;
  manager->OnProcessSingleFrameResponse = [&](TLPRClientsManager*, const std::string&, const core::TDUID&,
                                              TLPRSessionError error, TLPRLicensePlateDataList*) {
    answers.push_back(error);
  };
  std::vector<std::uint8_t> bytes(16, 1);
  core::TVideoFrame frame{bytes.data(), 16, 46000.0, 300};
  manager->LPRInputVideoFrame(frame);
  manager->LPRInputVideoFrame(frame);
  manager->LPRProcessSingleFrame(core::TDUID{}, frame);
  EXPECT_EQ(manager->LostFrames(), 2);
  EXPECT_EQ(answers, std::vector<TLPRSessionError>{lsNotInitialized});
  TLPRServerStatus status;
  status.Address = "x";
  manager->GetCurrentServerStatus(status);
  EXPECT_EQ(status.Address, "");
}

TEST_F(LPRClientsManagerTest, MovesMakeBeforeBreakAndOnlyTheCurrentReportsPlates) {
  FakeLPRServerPeer busy(OurServer("key-1", 90));
  FakeLPRServerPeer light(OurServer("key-1", 85));
  auto manager = MakeManager();
  manager->AddHost("127.0.0.1", busy.Port(), false, "key-1");
  ASSERT_TRUE(PumpUntil([&] { return CurrentPort(*manager) == busy.Port(); }));
  EXPECT_EQ(Changes, 1);
  manager->AddHost("127.0.0.1", light.Port(), false, "key-1");
  ASSERT_TRUE(PumpUntil([&] { return manager->Session(1)->Initialized(); }));
  // A healthy current is kept when another server gets ready...
  EXPECT_EQ(CurrentPort(*manager), busy.Port());
  EXPECT_EQ(manager->NewServer(), nullptr);
  // ...and at the management run too while the loads are close (90 vs 85).
  manager->ManageSession(true);
  EXPECT_EQ(manager->NewServer(), nullptr);

  // Frames and plates go to and come from the current one only.
  std::vector<std::uint8_t> bytes(32, 7);
  core::TVideoFrame key{bytes.data(), 32, 46000.0, 300};
  manager->LPRInputVideoFrame(key);
  ASSERT_TRUE(PumpUntil([&] { return Plates == 1; }));
  EXPECT_EQ(busy.FrameCount(), 1);
  EXPECT_EQ(light.FrameCount(), 0);

  // The light server gets clearly lighter: the next run moves, creating the
  // new session first; the old one is deleted after the exchange.
  light.SetLoad(60);
  ASSERT_TRUE(PumpUntil([&] { return manager->Session(1)->ServerHealth().AverageGlobalCPUUsage == 60; }));
  manager->ManageSession(true);
  EXPECT_EQ(manager->NewServer(), manager->Session(1));
  EXPECT_EQ(CurrentPort(*manager), busy.Port());  // still the old one until the new is ready
  ASSERT_TRUE(PumpUntil([&] { return CurrentPort(*manager) == light.Port(); }));
  EXPECT_EQ(Changes, 2);
  ASSERT_TRUE(PumpUntil([&] { return busy.SessionsDeleted() == 1; }));
  EXPECT_EQ(manager->Session(0)->IsConnected(), true);  // the old server stays connected and listed

  manager->LPRInputVideoFrame(key);
  ASSERT_TRUE(PumpUntil([&] { return Plates == 2; }));
  EXPECT_EQ(light.FrameCount(), 1);
  EXPECT_EQ(busy.FrameCount(), 1);
  TLPRServerStatus status;
  manager->GetCurrentServerStatus(status);
  EXPECT_EQ(status.Address, "127.0.0.1");
}

TEST_F(LPRClientsManagerTest, AFailingServerIsLeftForAnotherAndDisabledForAWhile) {
  FakeLPRServerPeer first(OurServer("key-1", 10));
  FakeLPRServerPeer second(OurServer("key-1", 20));
  auto manager = MakeManager();
  manager->AddHost("127.0.0.1", first.Port(), false, "key-1");
  ASSERT_TRUE(PumpUntil([&] { return CurrentPort(*manager) == first.Port(); }));
  manager->AddHost("127.0.0.1", second.Port(), false, "key-1");
  ASSERT_TRUE(PumpUntil([&] { return manager->Session(1)->Initialized(); }));
  first.CloseConnections();
  ASSERT_TRUE(PumpUntil([&] { return CurrentPort(*manager) == second.Port(); }));
  EXPECT_TRUE(manager->Session(0)->TemporaryDisabled());
  EXPECT_EQ(Changes, 3);  // first chosen, first dropped, second chosen
}

TEST_F(LPRClientsManagerTest, ACandidateThatNeverGetsReadyIsDroppedAndItsServerDisabled) {
  testing::FakeLPRServerOptions options = OurServer();
  options.SendReady = false;
  FakeLPRServerPeer server(options);
  // The candidate's time-out is waited for, but long enough that the run
  // below always comes too early; the disabled period is waited for too.
  TLPRNetworkTimings timings = ShortTimings();
  timings.CandidateTimeout = 2000;
  timings.DisablePeriod = testing::kQuickTimeout;
  auto manager = MakeManager(timings);
  manager->AddHost("127.0.0.1", server.Port(), false, "key-1");
  ASSERT_TRUE(PumpUntil([&] { return manager->NewServer() != nullptr; }));
  const std::uint32_t chosen = core::GetTicks();
  manager->ManageSession(true);  // too early: kept
  EXPECT_NE(manager->NewServer(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return core::GetElapsedTicks(chosen) > timings.CandidateTimeout; }));
  manager->ManageSession(true);
  EXPECT_EQ(manager->NewServer(), nullptr);
  EXPECT_TRUE(manager->Session(0)->TemporaryDisabled());
  EXPECT_EQ(manager->CurrentServer(), nullptr);
  // When the disabled period ends the server is tried again.
  ASSERT_TRUE(PumpUntil([&] { return !manager->Session(0)->TemporaryDisabled(); }));
  EXPECT_EQ(manager->NewServer(), manager->Session(0));
  EXPECT_EQ(Changes, 0);
}

}  // namespace
}  // namespace sentrova::recognition
