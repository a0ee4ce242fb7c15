/*
 * Tests the managers that hold parked drivers until a callback, an image download or a time-out
 * finishes them. Each test makes its managers on the test thread and parks ParkedDriver instances,
 * whose send only defers the response. It then drives the manager through AddResponse,
 * CheckTimeouts and RemoveRequest while the test moves a fake tick counter. ReportRecorder
 * captures each report, so a test can demand exactly one per driver. FinishCalls counts which
 * finishing call reached a driver, even after the driver is freed. Tests clear each driver's
 * OnResponse before its recorder goes out of scope.
 */
#include "bridge/drivers/ParkedRequestsManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/PlatewiseWebUtils.h"
#include "core/ServiceTimer.h"
#include "platform/HttpServer.h"
#include "platform/MessageQueue.h"
#include "platform/TickCount.h"
#include "tests/bridge/DriverTestSupport.h"
#include "tests/support/Waiting.h"

namespace sentrova::bridge {
namespace {

using namespace std::chrono_literals;
using sentrova::testing::PumpUntil;
using testing::DriverTest;
using testing::ReportRecorder;

// The fake tick counter's value when each test starts.
constexpr std::uint32_t T0 = 5'000'000;
// Read through ParkedFakeTicks, which the fixture installs as the tick source. It is atomic so
// that a read from another thread sees the test's last store.
std::atomic<std::uint32_t> fakeNow{0};
std::uint32_t ParkedFakeTicks() { return fakeNow.load(); }

// How often each finishing operation reached one driver, kept apart from the
// driver so that a test can count calls to a driver that has gone.
struct FinishCalls {
  std::atomic<int> TimedOut{0};
  std::atomic<int> ResponseReceived{0};
  std::atomic<int> ItemFinish{0};
  std::atomic<int> Images{0};
  std::string LastImageId;  // written on the test thread only
  // Written by RequestTimedOut, so the timer test can check that the time-out ran on the thread
  // that made the manager.
  std::thread::id TimedOutThread;
  // Counts only the two finishes that report; ItemFinish and Images are left out because neither
  // makes a report.
  int Total() const { return TimedOut + ResponseReceived; }
};

// A parked driver usable with every manager: it reports what its manager asks
// of it, and can take itself out of a manager in its destructor.
class ParkedDriver final : public TBridgeRequest, public TCallbackRequest, public TImageOfferRequest {
public:
  // MakeDriver builds it through TBridgeRequestFactory::Construct with a Cortex service and an
  // empty event.
  ParkedDriver(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event)
      : TBridgeRequest(std::move(service), std::move(event)) {}
  // Unpark stands in for the removal a real driver makes when freed; left empty, the driver leaves
  // its item behind, as the forgetful drivers below do.
  ~ParkedDriver() override {
    if (Unpark) Unpark(this);
  }

  // Fails with the manager's reason, so the recorder sees, for example, "No response for plate
  // AAA1111" with empty data.
  void RequestTimedOut(const std::string& Reason) override {
    Calls->TimedOutThread = std::this_thread::get_id();
    ++Calls->TimedOut;
    Respond(false, Reason, {});
  }
  // A callback succeeds with the callback's body as the response data and no reason.
  void ResponseReceived(const std::string& Response) override {
    ++Calls->ResponseReceived;
    Respond(true, {}, Response);
  }
  // Serves a download by recording the asked id and setting status 200; it makes no report, so the
  // request stays parked.
  void ProcessImage(TPlatewiseRequestContext& Context, std::string_view IDParam) override {
    ++Calls->Images;
    Calls->LastImageId = std::string(IDParam);
    Context.Response.Status = 200;
  }
  // Only counted: the MuralhaPaulistaV1_3 manager calls it when its wait ends.
  void ProcessItemFinish() override { ++Calls->ItemFinish; }

  // Shared so that the counts outlive the driver.
  std::shared_ptr<FinishCalls> Calls = std::make_shared<FinishCalls>();
  std::function<void(const TBridgeRequest*)> Unpark;

protected:
  // Sends nothing and defers the response, leaving the driver parked until its manager or the test
  // makes it respond.
  void DoSendRequest() override { DeferResponse(); }
};

std::shared_ptr<ParkedDriver> MakeDriver(const std::string& name = "Parked") {
  auto service = std::make_unique<TServiceCortex>();
  service->Name = name;
  return TBridgeRequestFactory::Construct<ParkedDriver>(std::move(service), std::make_shared<TLPREventRequest>());
}

// Keeps the head and body written to it, so that the 404 answer of a download can be checked. It
// never closes and opens no stream.
class RecordingConnection : public platform::HttpConnection {
public:
  platform::HttpResponse Head;
  std::string Raw;
  bool WriteHead(const platform::HttpResponse& head) override {
    Head = head;
    return true;
  }
  bool WriteRaw(std::string_view bytes) override {
    Raw += bytes;
    return true;
  }
  bool IsOpen() override { return true; }
  bool WaitUntilClosed(std::chrono::milliseconds) override { return false; }
  std::stop_token StopToken() const override { return {}; }
  std::shared_ptr<platform::HttpStream> OpenStream(const platform::HttpResponse&) override { return nullptr; }
};

// Managers made on the test thread, which pumps their timers' messages; the
// tick counter is a fake that only the test moves.
class ParkedRequestsManagerTest : public DriverTest {
protected:
  // The fake clock goes back to T0 before each test, so the park times and due times below are
  // exact. The service timer thread runs until TearDown, which stops it before the log and program
  // folder go.
  void SetUp() override {
    DriverTest::SetUp();
    fakeNow = T0;
    core::StartServiceTimerThread();
  }
  void TearDown() override {
    core::StopServiceTimerThread();
    DriverTest::TearDown();
  }

  // Rewrites the whole settings file, keeping [Requests] Timeout, so each call replaces any
  // section written before.
  void WriteIni(const std::string& text) {
    sentrova::testing::WriteWholeFile(Home.Path / "Platewise.ini", "[Requests]\nTimeout=10000\n" + text);
  }

  // Lives as long as the fixture, so each manager made in a test reads ParkedFakeTicks instead of
  // real time.
  platform::ScopedTickSource Clock{&ParkedFakeTicks};
};

// ---------------------------------------------------------------------------

template <class TManager>
std::uint32_t TimeoutOf() {
  // Makes a new manager on each call, so the settings file is read as it stands now;
  // RequestTimeoutMs must agree with ReadWaitTimeout.
  TManager manager;
  EXPECT_EQ(manager.RequestTimeoutMs(), TManager::ReadWaitTimeout());
  return manager.RequestTimeoutMs();
}

TEST_F(ParkedRequestsManagerTest, WaitTimeoutIsReadFromEachSectionWithItsDefaultAndClamp) {
  struct Manager {
    const char* Section;
    std::uint32_t Default;
    std::uint32_t Max;
    std::function<std::uint32_t()> Timeout;
  };
  const std::vector<Manager> managers = {
      {"Cortex", 15000, 300000, TimeoutOf<TCortexRequestsManager>},
      {"MuralhaPaulista", 15000, 300000, TimeoutOf<TMuralhaPaulistaRequestsManager>},
      {"MuralhaPaulistaV1_3", 30000, 30000, TimeoutOf<TMuralhaPaulistaV1_3RequestsManager>},
      {"ReceitaFederal", 15000, 300000, TimeoutOf<TReceitaFederalRequestsManager>},
      {"Alerta Brasil", 15000, 300000, TimeoutOf<TAlertaBrasilRequestsManager>},
      {"ONE", 15000, 300000, TimeoutOf<TONERequestsManager>},
      {"Spike Bridge", 15000, 300000, TimeoutOf<TSpikeBridgeRequestsManager>},
  };
  // For each section, a missing or unreadable value gives the default, and values below 10 are
  // raised to 10. 12345 is kept, and anything above the maximum is lowered to it.
  // MuralhaPaulistaV1_3's default and maximum are both 30000.
  for (const auto& m : managers) {
    SCOPED_TRACE(m.Section);
    const std::string section = std::string("[") + m.Section + "]\n";
    WriteIni("");
    EXPECT_EQ(m.Timeout(), m.Default);
    WriteIni(section + "WaitTimeout=abc\n");
    EXPECT_EQ(m.Timeout(), m.Default);
    WriteIni(section + "WaitTimeout=0\n");
    EXPECT_EQ(m.Timeout(), 10u);
    WriteIni(section + "WaitTimeout=5\n");
    EXPECT_EQ(m.Timeout(), 10u);
    WriteIni(section + "WaitTimeout=12345\n");
    EXPECT_EQ(m.Timeout(), 12345u);
    WriteIni(section + "WaitTimeout=" + std::to_string(m.Max + 10000) + "\n");
    EXPECT_EQ(m.Timeout(), m.Max);
  }
  // The two sections with a blank are not their spellings without one.
  WriteIni("[AlertaBrasil]\nWaitTimeout=20\n[SpikeBridge]\nWaitTimeout=20\n");
  // A value under [AlertaBrasil] or [SpikeBridge] is ignored, so the default 15000 stays.
  EXPECT_EQ(TimeoutOf<TAlertaBrasilRequestsManager>(), 15000u);
  EXPECT_EQ(TimeoutOf<TSpikeBridgeRequestsManager>(), 15000u);
}

// ---------------------------------------------------------------------------

TEST_F(ParkedRequestsManagerTest, ACallbackFinishesEveryRequestOfItsPlateIgnoringCaseAndOnlyInItsOwnManager) {
  // Two managers, to show that a callback reaches only the requests of its own manager.
  TCortexRequestsManager cortex;
  TMuralhaPaulistaRequestsManager muralha;
  auto upper = MakeDriver(), lower = MakeDriver(), other = MakeDriver(), accented = MakeDriver();
  auto muralhaSame = MakeDriver();
  ReportRecorder upperReports, lowerReports, otherReports, accentedReports, muralhaReports;
  upperReports.Attach(*upper);
  lowerReports.Attach(*lower);
  otherReports.Attach(*other);
  accentedReports.Attach(*accented);
  muralhaReports.Attach(*muralhaSame);

  EXPECT_FALSE(cortex.TimerEnabled()) << "nothing parked, no ticks";
  cortex.AddRequest("ABC1234", upper);
  EXPECT_TRUE(cortex.TimerEnabled()) << "the first AddRequest starts the ticks";
  cortex.AddRequest("abc1234", lower);
  // A plate with letters beyond ASCII, for the case-blind match further on.
  cortex.AddRequest("ÇÃO1234", accented);
  cortex.AddRequest("XYZ9876", other);
  muralha.AddRequest("ABC1234", muralhaSame);

  const std::string body = R"({"placa":"Abc1234","ContentData":{"status":"ok"}})";
  // "Abc1234" finishes ABC1234 and abc1234 alike, but not the accented plate, XYZ9876 or the
  // MuralhaPaulista request, so 2 stay parked.
  cortex.AddResponse("Abc1234", body);
  EXPECT_EQ(upperReports.Only().ResponseData, body);
  EXPECT_TRUE(upperReports.Only().Success);
  EXPECT_EQ(lowerReports.Only().ResponseData, body);
  EXPECT_TRUE(otherReports.All().empty());
  EXPECT_TRUE(muralhaReports.All().empty()) << "a Cortex callback never finishes a MuralhaPaulista request";
  EXPECT_EQ(cortex.Count(), 2u);
  EXPECT_TRUE(cortex.TimerEnabled());

  cortex.AddResponse("NOTHING1", "{}");  // nothing parked for it: changes nothing
  EXPECT_EQ(cortex.Count(), 2u);

  cortex.AddResponse("çãO1234", "{}");  // letters beyond ASCII match without regard to case too
  EXPECT_EQ(accentedReports.All().size(), 1u);
  cortex.AddResponse("xyz9876", "{}");
  EXPECT_EQ(otherReports.All().size(), 1u);
  EXPECT_EQ(cortex.Count(), 0u);
  EXPECT_FALSE(cortex.TimerEnabled()) << "a callback that empties the list stops the ticks";

  muralha.AddResponse("abc1234", "{}");
  EXPECT_EQ(muralhaReports.All().size(), 1u);
  // Each driver got exactly one callback. OnResponse is cleared before the recorders go, so no
  // later call reaches a freed recorder.
  for (const auto& driver : {upper, lower, other, accented, muralhaSame}) {
    EXPECT_EQ(driver->Calls->ResponseReceived, 1);
    driver->ClearOnResponse();
  }
}

// ---------------------------------------------------------------------------

// Two requests parked 5 s apart; each fails exactly when its own WaitTimeout
// has passed, and the ticks stop with the last one.
template <class TManager>
void ExpectFailsAtWaitTimeout(const char* name) {
  SCOPED_TRACE(name);
  fakeNow = T0;
  TManager manager;
  // Every manager this helper is used with has a default wait of 15000 ms.
  const std::uint32_t timeout = manager.RequestTimeoutMs();
  ASSERT_EQ(timeout, 15000u);
  auto first = MakeDriver(), second = MakeDriver();
  ReportRecorder firstReports, secondReports;
  firstReports.Attach(*first);
  secondReports.Attach(*second);
  manager.AddRequest("AAA1111", first);
  // The second request is parked at T0+5000, so it is due at T0+20000.
  fakeNow += 5000;
  manager.AddRequest("BBB2222", second);

  fakeNow = T0 + timeout - 1;
  manager.CheckTimeouts();
  EXPECT_TRUE(firstReports.All().empty()) << "one millisecond early";

  // A request is due once its wait reaches the time-out. At T0+15000 the first has waited 15000
  // and fails, while the second has waited only 10000.
  fakeNow = T0 + timeout;
  manager.CheckTimeouts();
  const auto failed = firstReports.Only();
  EXPECT_FALSE(failed.Success);
  EXPECT_EQ(failed.Reason, "No response for plate AAA1111");
  EXPECT_EQ(failed.ResponseData, "");
  EXPECT_TRUE(secondReports.All().empty());
  EXPECT_EQ(manager.Count(), 1u);
  EXPECT_TRUE(manager.TimerEnabled());

  fakeNow = T0 + 5000 + timeout;
  manager.CheckTimeouts();
  EXPECT_EQ(secondReports.Only().Reason, "No response for plate BBB2222");
  EXPECT_EQ(manager.Count(), 0u);
  EXPECT_FALSE(manager.TimerEnabled()) << "a tick that empties the list stops the ticks";
  EXPECT_EQ(first->Calls->TimedOut, 1);
  EXPECT_EQ(second->Calls->TimedOut, 1);
  first->ClearOnResponse();
  second->ClearOnResponse();
}

// These five managers fail a request at its time-out; MuralhaPaulistaV1_3 and SpikeBridge behave
// otherwise and have tests of their own.
TEST_F(ParkedRequestsManagerTest, TheTimeOutFailsTheWatchedAndCallbackRequests) {
  ExpectFailsAtWaitTimeout<TCortexRequestsManager>("Cortex");
  ExpectFailsAtWaitTimeout<TMuralhaPaulistaRequestsManager>("MuralhaPaulista");
  ExpectFailsAtWaitTimeout<TReceitaFederalRequestsManager>("ReceitaFederal");
  ExpectFailsAtWaitTimeout<TAlertaBrasilRequestsManager>("AlertaBrasil");
  ExpectFailsAtWaitTimeout<TONERequestsManager>("ONE");
}

TEST_F(ParkedRequestsManagerTest, MuralhaPaulistaV1_3TimesOutAsASuccessAndKeepsTickingUntilTheDriverLeaves) {
  TMuralhaPaulistaV1_3RequestsManager manager;
  auto driver = MakeDriver();
  ReportRecorder reports;
  reports.Attach(*driver);
  // This manager parks a request under a plate and a second key.
  manager.AddRequest("ABC1234", "5f0c", driver);

  fakeNow = T0 + 29999;
  manager.CheckTimeouts();
  EXPECT_TRUE(reports.All().empty());
  // At 30000 ms the request does not fail. It finishes as a success with empty reason and data,
  // after ProcessItemFinish has been called.
  fakeNow = T0 + 30000;
  manager.CheckTimeouts();
  const auto finished = reports.Only();
  EXPECT_TRUE(finished.Success);
  EXPECT_EQ(finished.Reason, "");
  EXPECT_EQ(finished.ResponseData, "");
  EXPECT_EQ(driver->Calls->ItemFinish, 1) << "flags the request as finished, so its image is deleted";
  EXPECT_EQ(manager.Count(), 0u);
  EXPECT_TRUE(manager.TimerEnabled()) << "only RemoveRequest stops this manager's ticks";

  // The driver is no longer listed, so RemoveRequest answers false, yet the call still stops this
  // manager's ticks.
  EXPECT_FALSE(manager.RemoveRequest(driver.get())) << "the driver's destructor finds nothing";
  EXPECT_FALSE(manager.TimerEnabled());

  // The log under the manager's name records how many items it held.
  const std::string log = LogOf(std::string(kMuralhaPaulistaV1_3ManagerName));
  EXPECT_NE(log.find("Requests Manager TotalItems = 1"), std::string::npos) << log;
  driver->ClearOnResponse();
}

TEST_F(ParkedRequestsManagerTest, SpikeBridgeTicksDropEveryItemWhateverItsAgeAndFinishNone) {
  TSpikeBridgeRequestsManager manager;
  auto driver = MakeDriver();
  ReportRecorder reports;
  reports.Attach(*driver);
  manager.AddRequest("17", "ABC1234", driver);
  EXPECT_TRUE(manager.TimerEnabled());
  // A tick drops each item, even one parked this instant, without calling its driver, so this
  // manager never finishes a request itself.
  manager.CheckTimeouts();  // age 0
  EXPECT_EQ(manager.Count(), 0u);
  EXPECT_FALSE(manager.TimerEnabled());
  EXPECT_TRUE(reports.All().empty());
  EXPECT_EQ(driver->Calls->TimedOut + driver->Calls->ItemFinish, 0);
  EXPECT_FALSE(manager.RemoveRequest(driver.get()));
  driver->ClearOnResponse();
}

// ---------------------------------------------------------------------------

TEST_F(ParkedRequestsManagerTest, WhoeverTakesTheRequestOutFirstFinishesItAndNobodyAfter) {
  TCortexRequestsManager manager;
  auto expired = MakeDriver(), failedSend = MakeDriver();
  ReportRecorder expiredReports, failedReports;
  expiredReports.Attach(*expired);
  failedReports.Attach(*failedSend);
  manager.AddRequest("AAA1111", expired);
  manager.AddRequest("BBB2222", failedSend);

  // The delivery of one fails: the driver takes itself out, then reports.
  ASSERT_TRUE(manager.RemoveRequest(failedSend.get()));
  // The request was taken out before reporting, so this is the only report this driver gets; no
  // time-out follows.
  failedSend->Respond(false, "Internal Server Error", {});

  fakeNow = T0 + 15000;
  manager.CheckTimeouts();
  EXPECT_EQ(expired->Calls->TimedOut, 1);
  EXPECT_EQ(failedSend->Calls->TimedOut, 0) << "a failed delivery is not failed a second time";

  // Callbacks after the time-out, and the drivers' own removals, find nothing.
  manager.AddResponse("aaa1111", "{}");
  // The request is already gone, so the callback finds nothing to finish.
  manager.AddResponse("BBB2222", "{}");
  EXPECT_EQ(expired->Calls->ResponseReceived + failedSend->Calls->ResponseReceived, 0);
  EXPECT_FALSE(manager.RemoveRequest(expired.get()));
  EXPECT_FALSE(manager.RemoveRequest(failedSend.get()));
  // Each driver reported once, with the reason of whoever took its request out first.
  EXPECT_EQ(expiredReports.Only().Reason, "No response for plate AAA1111");
  EXPECT_EQ(failedReports.Only().Reason, "Internal Server Error");
  expired->ClearOnResponse();
  failedSend->ClearOnResponse();
}

TEST_F(ParkedRequestsManagerTest, ADriverThatHasGoneIsNeverCalled) {
  TCortexRequestsManager manager;
  // A driver that takes itself out in its destructor, as every driver does.
  auto leaving = MakeDriver();
  // Asserts that the destructor finds its item, as a real driver takes itself out when freed.
  leaving->Unpark = [&manager](const TBridgeRequest* self) { EXPECT_TRUE(manager.RemoveRequest(self)); };
  manager.AddRequest("AAA1111", leaving);
  // Freeing the driver runs Unpark, which empties the list.
  leaving.reset();
  EXPECT_EQ(manager.Count(), 0u);

  // One that does not: its item stays, but is only ever dropped.
  auto forgetful = MakeDriver();
  // Kept so that the counts can still be read after the driver is freed.
  const auto calls = forgetful->Calls;
  manager.AddRequest("BBB2222", forgetful);
  forgetful.reset();
  // The callback drops the freed driver's item without calling the driver.
  manager.AddResponse("BBB2222", "{}");
  EXPECT_EQ(calls->ResponseReceived, 0);
  EXPECT_EQ(manager.Count(), 0u);

  auto forgetful2 = MakeDriver();
  const auto calls2 = forgetful2->Calls;
  manager.AddRequest("CCC3333", forgetful2);
  forgetful2.reset();
  fakeNow = T0 + 15000;
  // A time-out likewise drops the item of a freed driver without calling it.
  manager.CheckTimeouts();
  EXPECT_EQ(calls2->TimedOut, 0);

  // A later AddRequest drops such left-overs, so a driver made at the same
  // address never meets one.
  auto forgetful3 = MakeDriver();
  manager.AddRequest("DDD4444", forgetful3);
  forgetful3.reset();
  auto live = MakeDriver();
  // Parking EEE5555 drops DDD4444's item, whose driver is gone, leaving a count of 1.
  manager.AddRequest("EEE5555", live);
  EXPECT_EQ(manager.Count(), 1u);
  EXPECT_TRUE(manager.RemoveRequest(live.get()));
}

// ---------------------------------------------------------------------------

TEST_F(ParkedRequestsManagerTest, TheTimerChecksOnTheCreatingThreadOnlyWhileRequestsAreParked) {
  // 10 is the lowest wait, so the request is due at the first tick.
  WriteIni("[Cortex]\nWaitTimeout=10\n");
  TCortexRequestsManager manager;
  auto driver = MakeDriver();
  ReportRecorder reports;
  reports.Attach(*driver);
  manager.AddRequest("ABC1234", driver);
  ASSERT_TRUE(manager.TimerEnabled());

  fakeNow = T0 + 999;  // WaitTimeout passed, but the first tick is one second after parking
  auto queue = platform::ThreadMessageQueue::Current();
  // Pumping this thread's queue runs whatever the timer has posted. With only 999 fake
  // milliseconds gone, no check has failed the request yet.
  for (int i = 0; i < 20; ++i) queue->WaitAndProcess(5ms);
  EXPECT_TRUE(reports.All().empty());

  fakeNow = T0 + 1000;
  // At 1000 ms a pumped timer message runs the check on this thread. The check fails the request
  // and, since the list is then empty, stops the ticks.
  ASSERT_TRUE(PumpUntil([&] { return driver->Responded(); }));
  EXPECT_EQ(reports.Only().Reason, "No response for plate ABC1234");
  EXPECT_EQ(driver->Calls->TimedOutThread, std::this_thread::get_id());
  EXPECT_FALSE(manager.TimerEnabled());
  driver->ClearOnResponse();
}

TEST_F(ParkedRequestsManagerTest, CallbacksTimeOutsAndFailedSendsRacingFinishEachRequestOnce) {
  // 300 drivers over 25 plates, so each plate has 12 requests a callback can finish at once.
  constexpr int kDrivers = 300;
  constexpr int kPlates = 25;
  TCortexRequestsManager manager;
  // Owned as in the system: the controller's references (released once the
  // driver has reported) and the request threads' (released after sending).
  std::vector<std::shared_ptr<ParkedDriver>> controllerRefs;
  std::vector<std::shared_ptr<FinishCalls>> calls;
  // Counts a failed send, the third way a request can finish.
  std::vector<std::atomic<int>> failedSendOf(kDrivers);
  for (int i = 0; i < kDrivers; ++i) {
    auto driver = MakeDriver();
    // Removes without checking the answer, since the item may already have gone by callback,
    // time-out or failed send.
    driver->Unpark = [&manager](const TBridgeRequest* self) { manager.RemoveRequest(self); };
    manager.AddRequest("PLT" + std::to_string(i % kPlates), driver);
    calls.push_back(driver->Calls);
    controllerRefs.push_back(std::move(driver));
  }
  // The sender's copies stand for the request threads' references; a driver is freed only when
  // both copies have let go.
  std::vector<std::shared_ptr<ParkedDriver>> senderRefs = controllerRefs;
  // Every request is already due, so any CheckTimeouts pass may fail any request still parked.
  fakeNow = T0 + 15000;  // every request is due

  std::atomic<bool> go{false};
  // 75 callbacks for random plates in lower case, each of which finishes whichever of that plate's
  // requests are still parked.
  std::thread callbacks([&] {
    while (!go) std::this_thread::yield();
    std::mt19937 random(7);
    for (int round = 0; round < 3 * kPlates; ++round) {
      manager.AddResponse("plt" + std::to_string(random() % kPlates), "{}");
    }
  });
  // Walks the drivers from last to first. For even ones it fails the request only if its own
  // RemoveRequest won, as a failed delivery does. It then drops its reference, which may run the
  // destructor's removal.
  std::thread sender([&] {
    while (!go) std::this_thread::yield();
    for (int i = kDrivers - 1; i >= 0; --i) {
      auto& driver = senderRefs[static_cast<std::size_t>(i)];
      if (i % 2 == 0 && manager.RemoveRequest(driver.get())) {
        ++failedSendOf[static_cast<std::size_t>(i)];
        driver->Respond(false, "send failed", {});
      }
      driver.reset();
    }
  });
  // Keeps dropping the references of drivers that have reported, so destructors run while the
  // other threads still work.
  std::thread controller([&] {
    while (!go) std::this_thread::yield();
    for (int round = 0; round < 1000; ++round) {
      for (auto& driver : controllerRefs) {
        if (driver && driver->Responded()) driver.reset();
      }
    }
  });
  go = true;
  // The test thread runs five time-out passes at the same time as the three threads.
  for (int pass = 0; pass < 5; ++pass) manager.CheckTimeouts();
  callbacks.join();
  sender.join();
  controller.join();
  // A last pass fails whatever request the racing threads left parked.
  manager.CheckTimeouts();

  EXPECT_EQ(manager.Count(), 0u);
  // Each driver finished exactly once, by a callback, a time-out or a failed send, and never by
  // two of them.
  for (int i = 0; i < kDrivers; ++i) {
    EXPECT_EQ(calls[static_cast<std::size_t>(i)]->Total() + failedSendOf[static_cast<std::size_t>(i)], 1)
        << "driver " << i;
  }
  for (auto& driver : controllerRefs) {
    if (driver) {
      EXPECT_TRUE(driver->Responded());
    }
  }
  controllerRefs.clear();
}

// ---------------------------------------------------------------------------

TEST_F(ParkedRequestsManagerTest, ImageDownloadsAreServedByTheParkedRequestOfTheFileIgnoringCase) {
  TMuralhaPaulistaV1_3RequestsManager manager;
  auto driver = MakeDriver();
  ReportRecorder reports;
  reports.Attach(*driver);
  // The GUID the request is parked with; its download's name is this GUID followed by .jpeg.
  const std::string guid = "7d0e3a52-1b3f-4c1e-9a55-0f3c2b1a9e77";
  manager.AddRequest("ABC1234", guid, driver);

  platform::HttpRequest request;
  {
    platform::HttpResponse response;
    RecordingConnection connection;
    TPlatewiseRequestContext context{request, response, connection};
    // The name is matched to the parked GUID without regard to case, and the driver's ProcessImage
    // serves it.
    manager.AddResponse(context, "7D0E3A52-1B3F-4C1E-9A55-0F3C2B1A9E77.JPEG");
    EXPECT_EQ(driver->Calls->Images, 1);
    EXPECT_EQ(driver->Calls->LastImageId, "7D0E3A52-1B3F-4C1E-9A55-0F3C2B1A9E77.JPEG");
    EXPECT_TRUE(reports.All().empty()) << "a download finishes nothing";
    EXPECT_EQ(manager.Count(), 1u);
  }
  // For a name no parked request serves, the manager answers 404 with a JSON body naming the path
  // and a matching Content-Length.
  const auto answerFor = [&](std::string_view id) {
    platform::HttpResponse response;
    RecordingConnection connection;
    TPlatewiseRequestContext context{request, response, connection};
    manager.AddResponse(context, id);
    EXPECT_EQ(connection.Head.Status, 404);
    EXPECT_EQ(connection.Head.ContentType, "application/json");
    EXPECT_EQ(connection.Head.Headers.Get("Content-Length"), std::to_string(connection.Raw.size()));
    return connection.Raw;
  };
  EXPECT_EQ(answerFor(guid), R"({"error":"File not found","path":")" + guid + R"("})")
      << "the name is the GUID followed by .jpeg";

  // Once the 30000 ms wait has ended the request has left, so even the correct name is no longer
  // served.
  fakeNow = T0 + 30000;
  manager.CheckTimeouts();
  EXPECT_EQ(answerFor(guid + ".jpeg"), R"({"error":"File not found","path":")" + guid + R"(.jpeg"})");
  EXPECT_EQ(driver->Calls->Images, 1);
  driver->ClearOnResponse();
}

// ---------------------------------------------------------------------------

// Each origin keeps its first cookie; the table holds at most
// kMaxCookieOrigins, and the origin used least recently goes for a new one,
// so that clients naming ever new origins cannot grow it.
TEST_F(ParkedRequestsManagerTest, ReceitaFederalCookiesAreKeptPerOriginWithinTheirBound) {
  TReceitaFederalRequestsManager manager;
  const auto origin = [](std::size_t n) { return "https://host" + std::to_string(n) + ".example:443"; };
  // The cookie text is kept exactly as given, including its leading blank.
  EXPECT_FALSE(manager.StoreSetCookie("", " SID=x")) << "a URL without origin keeps nothing";
  EXPECT_TRUE(manager.StoreSetCookie(origin(0), " SID=0"));
  EXPECT_FALSE(manager.StoreSetCookie(origin(0), " SID=again")) << "the first cookie stays";
  EXPECT_EQ(manager.GetSetCookie(origin(0)), " SID=0");
  // Scheme, host and port together make the origin, so :8443 does not find the cookie of :443.
  EXPECT_EQ(manager.GetSetCookie("https://host0.example:8443"), "") << "another port is another origin";
  constexpr std::size_t kMax = TReceitaFederalRequestsManager::kMaxCookieOrigins;
  for (std::size_t n = 1; n < kMax; ++n) EXPECT_TRUE(manager.StoreSetCookie(origin(n), " SID=" + std::to_string(n)));
  EXPECT_EQ(manager.CookieOrigins(), kMax);
  // Origin 0 is in use: origin 1, the least recently used, makes room.
  EXPECT_EQ(manager.GetSetCookie(origin(0)), " SID=0");
  EXPECT_TRUE(manager.StoreSetCookie(origin(kMax), " SID=new"));
  EXPECT_EQ(manager.CookieOrigins(), kMax);
  EXPECT_EQ(manager.GetSetCookie(origin(1)), "");
  EXPECT_EQ(manager.GetSetCookie(origin(0)), " SID=0");
  EXPECT_EQ(manager.GetSetCookie(origin(kMax)), " SID=new");
  // New origins in any number keep replacing the least recently used, so the table stays at its
  // bound.
  for (std::size_t n = 0; n < 10 * kMax; ++n) manager.StoreSetCookie("http://attacker:" + std::to_string(n), "x");
  EXPECT_EQ(manager.CookieOrigins(), kMax);
}

TEST_F(ParkedRequestsManagerTest, TheServersHolderMakesTheSevenInstancesAndFreesThemSafely) {
  // Tells which of the seven Instance() pointers are set.
  const auto instances = [] {
    return std::vector<bool>{TCortexRequestsManager::Instance() != nullptr,
                             TMuralhaPaulistaRequestsManager::Instance() != nullptr,
                             TMuralhaPaulistaV1_3RequestsManager::Instance() != nullptr,
                             TAlertaBrasilRequestsManager::Instance() != nullptr,
                             TONERequestsManager::Instance() != nullptr,
                             TReceitaFederalRequestsManager::Instance() != nullptr,
                             TSpikeBridgeRequestsManager::Instance() != nullptr};
  };
  EXPECT_EQ(instances(), std::vector<bool>(7, false)) << "no server, no managers";

  auto parked = MakeDriver();
  ReportRecorder reports;
  reports.Attach(*parked);
  std::shared_ptr<TCortexRequestsManager> held;
  {
    // The holder makes all seven instances for its lifetime and clears them when it ends.
    TParkedRequestManagers managers;
    EXPECT_EQ(instances(), std::vector<bool>(7, true));
    TCortexRequestsManager::Instance()->AddRequest("ABC1234", parked);
    EXPECT_TRUE(TCortexRequestsManager::Instance()->TimerEnabled());
    // A reference kept past the holder keeps this manager alive for its late user.
    held = TCortexRequestsManager::Instance();  // a driver thread that is still busy with it
  }
  EXPECT_EQ(instances(), std::vector<bool>(7, false));

  // The late user finishes its call on a manager whose timer is gone.
  EXPECT_FALSE(held->TimerEnabled());
  // The late user can still take its request out.
  EXPECT_TRUE(held->RemoveRequest(parked.get()));
  held.reset();
  fakeNow = T0 + 60000;
  auto queue = platform::ThreadMessageQueue::Current();
  // Even with 60000 ms passed, pumping brings no tick to the parked driver, since the freed
  // manager's timer is gone.
  for (int i = 0; i < 10; ++i) queue->WaitAndProcess(5ms);
  EXPECT_TRUE(reports.All().empty()) << "requests parked at the free are dropped unfinished";
  parked->ClearOnResponse();
}

}  // namespace
}  // namespace sentrova::bridge
