/*
 * Drives the Alerta Brasil delivery driver against a fake HTTP peer and checks the JSON it posts,
 * the zone offset in its time stamps, extra headers, how the answer becomes the single report, a
 * refused connection, and the manager that fails a post left unanswered past WaitTimeout. Driver
 * builds each service from fixed fields and an event, and the fixture's FixedDeliveryClock makes
 * the time stamp known. The watch test installs alertaFakeTicks as the tick source, so it can move
 * time forward by hand and call CheckTimeouts at chosen moments.
 */
#include "bridge/drivers/RequestBridgeAlertaBrasil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "bridge/DeliveryPool.h"
#include "bridge/drivers/ParkedRequestsManager.h"
#include "platform/TickCount.h"
#include "tests/bridge/DriverAnswers.h"
#include "tests/bridge/DriverTestSupport.h"
#include "tests/bridge/PlateDriverTestSupport.h"
#include "tests/peers/FakeHttpPeer.h"

namespace sentrova::bridge {
namespace {

using namespace std::chrono_literals;
using sentrova::testing::FakeHttpPeer;
using sentrova::testing::PeerAnswer;
using sentrova::testing::UnusedLoopbackPort;
using testing::DriverTest;
using testing::EventOf;
using testing::FixedDeliveryClock;
using testing::kResultTrue;
using testing::ReportRecorder;
using testing::SendAndReport;
using TFields = TServiceAlertaBrasil::TFieldsAlertaBrasil;

// The fake tick count that AlertaBrasilWatchTest installs; the test advances it in steps to cross
// WaitTimeout exactly.
std::atomic<std::uint32_t> alertaFakeTicks{1'000'000};
std::uint32_t AlertaFakeTicks() { return alertaFakeTicks.load(); }

// The event carries an image and coordinates; the expected post keeps the coordinates and drops
// the image.
std::string EventWithHit(const std::string& hit) {
  return R"({"licensePlate":"ABC1234","recordNumber":"77","hit":")" + hit +
         R"(","cameraLatitude":-23.5505204,"cameraLongitude":-46.6333094,"imageBase64":"SU1H"})";
}

class AlertaBrasilTest : public DriverTest {
protected:
  // Every driver posts for company "Sentrova", key "k-1" and camera "CAM-7", so only the URL, the
  // event and the headers vary between tests.
  std::shared_ptr<TBridgeRequest> Driver(const std::string& url, const std::string& event = EventWithHit("80"),
                                         const std::string& headers = "") {
    auto service = testing::ServiceOf<TServiceAlertaBrasil, TFields, TCameraID>(
        "Alerta", [&](TFields& fields, TCameraID& camera) {
          fields.URL = url;
          fields.Headers = headers;
          fields.Company = "Sentrova";
          fields.Key = "k-1";
          camera.ID = "CAM-7";
        });
    return TBridgeRequestFactory::CreateRequest(std::move(service), EventOf(event));
  }

  // Fixes the delivery time and zone, so the posted dataHoraTz is a known text.
  FixedDeliveryClock Clock;
};

TEST_F(AlertaBrasilTest, PostsItsBodyInMemberOrderWithoutTheImage) {
  FakeHttpPeer peer;
  struct Case {
    std::string hit;
    std::string sentHit;  // empty: nothing is sent
  };
  // A negative hit goes out as 0, while a hit that is not an integer ("abc", "") stops the
  // delivery before anything is sent.
  for (const Case& testCase : std::vector<Case>{{"80", "80"}, {"-5", "0"}, {"0", "0"}, {"abc", ""}, {"", ""}}) {
    SCOPED_TRACE("Hit " + testCase.hit);
    peer.ClearRequests();
    const auto result = SendAndReport(Driver(peer.Url("/passagens"), EventWithHit(testCase.hit)));
    if (testCase.sentHit.empty()) {
      EXPECT_EQ(peer.RequestCount(), 0u);
      EXPECT_FALSE(result.Success);
      EXPECT_EQ(result.Reason, "Error sending plate ABC1234: '" + testCase.hit + "' is not a valid integer value");
      continue;
    }
    EXPECT_TRUE(result.Success) << result.Reason;
    ASSERT_EQ(peer.RequestCount(), 1u);
    const auto& request = peer.LastRequest();
    EXPECT_EQ(request.Method, "POST");
    EXPECT_EQ(request.Headers.Get("Content-Type"), "application/json");
    // The camera coordinates arrive shortened: -23.5505204 is posted as -23.55052.
    EXPECT_EQ(request.Body, R"({"placa":"ABC1234","velocidade":0,"dataHoraTz":"2026-03-05T14:07:09-03:00",)"
                            R"("acertoImagem":)" +
                                testCase.sentHit +
                                R"(,"idImagem":"77","camera":{"numero":"CAM-7","latitude":-23.55052,)"
                                R"("longitude":-46.633308},"empresa":"Sentrova","key":"k-1"})");
  }
  EXPECT_NE(LogOf("Alerta").find("Error sending plate ABC1234: 'abc' is not a valid integer value"), std::string::npos);
}

TEST_F(AlertaBrasilTest, TheZoneIsTheStandardOffsetInWholeHours) {
  const std::vector<std::pair<int, std::string>> cases = {
      {180, "-03:00"}, {0, "00:00"}, {-330, "05:00"}, {-60, "01:00"}, {600, "-10:00"}, {-765, "12:00"}, {210, "-03:00"},
  };
  // The bias is in minutes and its sign is the reverse of the offset's: 180 gives -03:00 and -330
  // gives 05:00, with the half hour dropped; 210 also gives -03:00.
  for (const auto& [bias, text] : cases) EXPECT_EQ(TimeZoneOffsetText(bias), text) << bias;
  // This clock replaces the fixture's for as long as it exists; a positive offset is written
  // without a "+".
  FixedDeliveryClock eastOfUTC(-330);
  EXPECT_EQ(LocalTimeWithZone(DeliveryNow()), "2026-03-05T14:07:09" "05:00");
}

TEST_F(AlertaBrasilTest, HeadersComeFromTheHeadersTextAndLinesWithoutAColonAreSkipped) {
  FakeHttpPeer peer;
  EXPECT_TRUE(SendAndReport(Driver(peer.Url("/"), EventWithHit("1"), "X-Api:abc\r\na line without colon")).Success);
  ASSERT_EQ(peer.RequestCount(), 1u);
  const auto& headers = peer.LastRequest().Headers;
  EXPECT_EQ(headers.Get("X-Api"), "abc");
  // No header name contains "colon", which shows that the line without a colon was dropped rather
  // than sent.
  for (const auto& [name, value] : headers.Items()) EXPECT_EQ(name.find("colon"), std::string::npos) << name;
}

// The direct answer decides the one report.
class AlertaBrasilAnswers : public AlertaBrasilTest {
public:
  static constexpr const char* kServiceName = "Alerta";
  // Rows for the shared DriverAnswers suite: a ContentData object is used in place of the whole
  // body, an object without it is kept as it is (not flattened), and a body that is empty, not
  // JSON or not an object still succeeds with kResultTrue.
  static std::vector<DriverAnswerRow> AnswerRows() {
    return {
        {"ContentData object", {.Body = R"({"ContentData":{"status":"ok"},"other":1})"}, true, "",
         R"([{"Key":"status","Value":"ok"}])"},
        {"whole object, not flattened", {.Body = R"({"status":"ok","n":{"a":1}})"}, true, "",
         R"([{"Key":"status","Value":"ok"},{"Key":"n","Value":{"a":1}}])"},
        {"empty body", {.Body = ""}, true, "", kResultTrue},
        {"not JSON", {.Body = "<html>ok</html>"}, true, "", kResultTrue},
        {"JSON array", {.Body = "[1,2]"}, true, "", kResultTrue},
        {"HTTP 500", {.Status = 500, .Reason = "Broken", .Body = "{}"}, false, "Broken", ""},
    };
  }
  // Sets the answer with Reply before DriverToPeer builds the driver that will read it.
  void GiveAnswer(const PeerAnswer& answer) { Peer.Reply(answer); }
  std::shared_ptr<TBridgeRequest> DriverToPeer() { return Driver(Peer.Url("/")); }

  FakeHttpPeer Peer;
};
INSTANTIATE_TYPED_TEST_SUITE_P(AlertaBrasilAnswers, DriverAnswers, AlertaBrasilAnswers);

TEST_F(AlertaBrasilTest, AnUnreachableServiceFailsWithTheConnectionError) {
  // Nothing listens on the unused port, so the connect fails; rfind(..., 0) == 0 checks that the
  // reason starts with the prefix.
  const auto refused = SendAndReport(Driver("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/"));
  EXPECT_FALSE(refused.Success);
  EXPECT_EQ(refused.Reason.rfind("Error sending plate ABC1234: Could not connect", 0), 0u) << refused.Reason;
}

// With the server's managers: the request is watched while its post is out.
class AlertaBrasilWatchTest : public AlertaBrasilTest {
protected:
  void SetUp() override {
    AlertaBrasilTest::SetUp();
    // WaitTimeout under [Alerta Brasil] is the 2000 ms the manager watches, which is shorter than
    // the 10000 ms [Requests] Timeout.
    sentrova::testing::WriteWholeFile(Home.Path / "Platewise.ini",
                                      "[Requests]\nTimeout=10000\n[Alerta Brasil]\nWaitTimeout=2000\n");
    // Made after the ini is written, so that the managers read this WaitTimeout.
    Managers = std::make_unique<TParkedRequestManagers>();
  }
  void TearDown() override {
    // The managers go before the base teardown removes what they read.
    Managers.reset();
    AlertaBrasilTest::TearDown();
  }

  std::unique_ptr<TParkedRequestManagers> Managers;
  // Installs AlertaFakeTicks as the tick source for the fixture's lifetime.
  platform::ScopedTickSource Ticks{&AlertaFakeTicks};
};

TEST_F(AlertaBrasilWatchTest, ATimelyAnswerFinishesItAndALateOneFindsItFailedByTheTimeOut) {
  auto manager = TAlertaBrasilRequestsManager::Instance();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->RequestTimeoutMs(), 2000u);

  // Answered in time: the answer finishes it and takes it out of the watch.
  {
    FakeHttpPeer peer;
    peer.Reply({.Body = R"({"ContentData":{"status":"ok"}})"});
    const auto driver = Driver(peer.Url("/"));
    EXPECT_EQ(manager->Count(), 1u) << "parked as soon as it is made";
    const auto result = SendAndReport(driver);
    EXPECT_TRUE(result.Success);
    EXPECT_EQ(manager->Count(), 0u);
    // Moving time past WaitTimeout after the request has finished must find nothing left to fail.
    alertaFakeTicks += 5000;
    manager->CheckTimeouts();
  }

  // The answer comes after WaitTimeout: the manager has failed it already.
  FakeHttpPeer slow;
  // The delay is real time, while the timeout counts the fake ticks, so the test decides when the
  // post expires.
  slow.Reply({.Body = R"({"status":"late"})", .Delay = 1500ms});
  const auto driver = Driver(slow.Url("/"));
  const auto pool = std::make_shared<TDeliveryPool>(2);
  ReportRecorder recorder;
  recorder.Attach(*driver);
  driver->SetExecutor(pool);
  driver->SendRequest();
  ASSERT_TRUE(slow.WaitForRequests(1, 10s));
  // 1999 ticks is one short of WaitTimeout, so the request stays parked; the next single tick
  // reaches 2000 and fails it.
  alertaFakeTicks += 1999;
  manager->CheckTimeouts();
  EXPECT_EQ(manager->Count(), 1u) << "younger than WaitTimeout";
  alertaFakeTicks += 1;
  manager->CheckTimeouts();
  ASSERT_TRUE(recorder.WaitForReport(10s));
  EXPECT_EQ(manager->Count(), 0u);
  // Waits for the late answer's continuation to end on the pool before the handler is cleared.
  EXPECT_TRUE(pool->Stop(10s)) << "the late answer's continuation ended";
  driver->ClearOnResponse();
  const auto result = recorder.Only();
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.Reason, "No response for plate ABC1234");
  EXPECT_EQ(result.ResponseData, "");
  EXPECT_EQ(LogOf("Alerta").find("A further result was ignored"), std::string::npos)
      << "the late answer did not even try to finish it";
}

}  // namespace
}  // namespace sentrova::bridge
