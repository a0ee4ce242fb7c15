#include "bridge/drivers/BridgeRequest.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/drivers/BridgeRequestHTTP.h"
#include "bridge/drivers/BridgeRequestRoutines.h"
#include "bridge/shared/LogMasking.h"
#include "tests/bridge/DriverTestSupport.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/support/Waiting.h"

namespace sentrova::bridge {
namespace {

using namespace std::chrono_literals;
using sentrova::testing::FakeHttpPeer;
using sentrova::testing::PeerAnswer;
using testing::DriverTest;
using testing::kResultFalse;
using testing::kResultTrue;
using testing::ReportRecorder;
using testing::SendAndReport;
using testing::SendAndReportOnThisThread;

// The two ways a driver is sent: as the request manager sends it (with a
// delivery pool as executor: the transfer on the HTTP client thread, the
// answer read on a pool thread), and on the sending thread alone.
struct SendWay {
  const char* Name;
  TBridgeRequestResult (*Send)(const std::shared_ptr<TBridgeRequest>&);
  bool Pool;
};
const SendWay kSendWays[] = {{"with a delivery pool", &SendAndReport, true},
                             {"on the sending thread", &SendAndReportOnThisThread, false}};

// Ways a driver can misbehave, to check what the base makes of it.
enum class Fault {
  None,
  RespondTwice,
  NoReport,
  Defer,
  ThrowInProcessStatus,
  SilentProcessStatus,
  ThrowInGetHeaders,
  SlowSendingEnd,  // sending ends only once the answer is being read, which reports after that
};

struct DriverSetup {
  THTTPMethod Method = THTTPMethod::hmGet;
  std::string URL{};
  std::string Body{};
  std::string ContentType{};
  THeaderPairs Headers{};
  bool ProcessResponse = false;
  Fault Behaviour = Fault::None;
};

// A driver of the common HTTP delivery whose parts come from a DriverSetup. The
// setup is stored by this class's own constructor, after the base's: the
// request only carries its content type and headers when the base asks for
// them once the driver is complete.
class TestDriver : public TBridgeRequestHTTP {
public:
  TestDriver(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event, DriverSetup setup)
      : TBridgeRequestHTTP(std::move(service), std::move(event)), Config(std::move(setup)) {
    Method = Config.Method;
    URL = Config.URL;
    ProcessResponse = Config.ProcessResponse;
  }

  // SlowSendingEnd: set by the test once SendRequest has returned.
  std::promise<void> Sent;

protected:
  void DoSendRequest() override {
    switch (Config.Behaviour) {
      case Fault::RespondTwice:
        Respond(true, {}, "first");
        Respond(false, "second", "second");
        return;
      case Fault::NoReport:
        return;
      case Fault::Defer:
        DeferResponse();
        return;
      case Fault::SlowSendingEnd:
        TBridgeRequestHTTP::DoSendRequest();
        EvaluationStarted.get_future().wait_for(std::chrono::seconds(5));
        return;
      default:
        TBridgeRequestHTTP::DoSendRequest();
    }
  }
  void ProcessStatus(int statusCode, const std::string& statusText, const std::string& content) override {
    if (Config.Behaviour == Fault::ThrowInProcessStatus) throw std::runtime_error("broken evaluation");
    if (Config.Behaviour == Fault::SilentProcessStatus) return;
    if (Config.Behaviour == Fault::SlowSendingEnd) {
      EvaluationStarted.set_value();
      Sent.get_future().wait_for(std::chrono::seconds(5));
    }
    TBridgeRequestHTTP::ProcessStatus(statusCode, statusText, content);
  }
  std::string GetPostData() const override { return Config.Body; }
  std::string GetContentType() const override { return Config.ContentType; }
  THeaderPairs GetHeaders() const override {
    if (Config.Behaviour == Fault::ThrowInGetHeaders) throw std::runtime_error("broken headers");
    return Config.Headers;
  }

private:
  DriverSetup Config;
  std::promise<void> EvaluationStarted;
};

std::unique_ptr<TService> MakeService(const std::string& name, const std::string& fieldsFilter = {}) {
  auto service = std::make_unique<TServiceHTTP>();
  service->Name = name;
  service->FieldsAs<TFieldsGeneralInformation>()->FieldsFilter = fieldsFilter;
  return service;
}

std::shared_ptr<TestDriver> MakeDriver(DriverSetup setup, const std::string& name = "Driver",
                                       const std::string& fieldsFilter = {}) {
  return TBridgeRequestFactory::Construct<TestDriver>(MakeService(name, fieldsFilter),
                                                      std::make_shared<TLPREventRequest>(), std::move(setup));
}

class TBridgeRequestTest : public DriverTest {};

// ---------------------------------------------------------------------------
// Outcomes of the common HTTP delivery, over HTTP and over HTTPS

TEST_F(TBridgeRequestTest, EveryOutcomeOfTheDeliveryOverHttpAndHttps) {
  // The late answer comes long after the case's 300 ms time-out: the
  // delivery must fail before it.
  constexpr auto kLateAnswer = 5000ms;
  struct Case {
    const char* name;
    DriverSetup setup;                        // URL filled in below unless toClosedPort
    std::optional<PeerAnswer> answer;   // unset: nothing may reach the peer
    std::string fieldsFilter;
    bool success;
    std::string reason;                 // exact, or for transport failures a part of it
    std::string data;
    bool toClosedPort = false;
    int timeoutMs = 0;                  // RequestsTimeout for the case when set
  };
  const std::vector<Case> cases = {
      {"2xx without evaluation is a success whatever the body",
       {.Method = THTTPMethod::hmGet}, PeerAnswer{.Body = R"({"a":1})"}, "", true, "", kResultTrue},
      {"204 with evaluation and no body", {.Method = THTTPMethod::hmPost, .Body = "x", .ProcessResponse = true},
       PeerAnswer{.Status = 204}, "", true, "", kResultTrue},
      {"500 fails without reason", {.Method = THTTPMethod::hmPost, .Body = "x", .ProcessResponse = true},
       PeerAnswer{.Status = 500, .Body = R"({"a":1})"}, "", false, "", kResultFalse},
      {"404 on a GET fails the same way", {.Method = THTTPMethod::hmGet}, PeerAnswer{.Status = 404}, "", false, "",
       kResultFalse},
      {"a JSON answer is flattened in order", {.Method = THTTPMethod::hmGet, .ProcessResponse = true},
       PeerAnswer{.Body = R"({"a":{"b":"x"},"c":5})"}, "", true, "",
       R"([{"Key":"ab","Value":"x"},{"Key":"c","Value":5}])"},
      {"the service's filter keeps the named members", {.Method = THTTPMethod::hmGet, .ProcessResponse = true},
       PeerAnswer{.Body = R"({"a":{"b":"x"},"c":5,"d":[true]})"}, "  C, d1 ", true, "",
       R"([{"Key":"c","Value":5},{"Key":"d1","Value":true}])"},
      {"an answer in Latin-1 is read as such", {.Method = THTTPMethod::hmGet, .ProcessResponse = true},
       PeerAnswer{.ContentType = "application/json; charset=ISO-8859-1", .Body = "{\"n\":\"Jo\xE3o\"}"}, "", true,
       "", R"([{"Key":"n","Value":"João"}])"},
      {"a body that is no JSON fails without reason and data",
       {.Method = THTTPMethod::hmGet, .ProcessResponse = true}, PeerAnswer{.Body = "OK"}, "", false, "", ""},
      {"an image answer to a driver without image handling fails",
       {.Method = THTTPMethod::hmGet}, PeerAnswer{.ContentType = "IMAGE/JPEG", .Body = "\xFF\xD8\xFF"}, "", false,
       std::string(kUnexpectedImageAnswer), ""},
      {"an unknown method sends nothing", {.Method = THTTPMethod::hmUnknown}, std::nullopt, "", false, "", ""},
      {"an empty POST body sends nothing", {.Method = THTTPMethod::hmPost, .Body = ""}, std::nullopt, "", false, "",
       ""},
      {"a refused connection fails with the client's error", {.Method = THTTPMethod::hmPost, .Body = "x"},
       std::nullopt, "", false, "Could not connect to 127.0.0.1:", "", true},
      {"an answer slower than the time-out fails with the client's error", {.Method = THTTPMethod::hmGet},
       PeerAnswer{.Delay = kLateAnswer}, "", false, "127.0.0.1", "", false, 300},
  };
  for (const auto& way : kSendWays) for (const bool tls : {false, true}) {
    // The test CA is not in the system's store: the HTTPS round needs the
    // setting that accepts any certificate.
    WriteSettings(tls ? std::optional<int>(0) : std::nullopt);
    FakeHttpPeer peer({.Tls = tls});
    const std::string scheme = tls ? "https" : "http";
    const std::string closedUrl =
        scheme + "://127.0.0.1:" + std::to_string(sentrova::testing::UnusedLoopbackPort()) + "/deliver";
    for (const auto& testCase : cases) {
      SCOPED_TRACE(scheme + " " + way.Name + ": " + testCase.name);
      peer.ClearRequests();
      if (testCase.answer) peer.ReplyOnce(*testCase.answer);
      RequestsTimeout = testCase.timeoutMs ? testCase.timeoutMs : 5000;
      DriverSetup setup = testCase.setup;
      setup.URL = testCase.toClosedPort ? closedUrl : peer.Url("/deliver");
      const std::string name = std::string("Outcome ") + scheme;

      const auto started = std::chrono::steady_clock::now();
      const TBridgeRequestResult result = way.Send(MakeDriver(setup, name, testCase.fieldsFilter));
      EXPECT_EQ(result.Success, testCase.success);
      EXPECT_EQ(result.ResponseData, testCase.data);
      const bool transportFailure = testCase.toClosedPort || testCase.timeoutMs;
      if (transportFailure) {
        EXPECT_NE(result.Reason.find(testCase.reason), std::string::npos) << result.Reason;
        EXPECT_NE(LogOf(name).find("Handle On Request Error"), std::string::npos);
      } else {
        EXPECT_EQ(result.Reason, testCase.reason);
      }
      if (testCase.timeoutMs) {
        EXPECT_LT(std::chrono::steady_clock::now() - started, kLateAnswer);
      }
      if (!testCase.answer) {
        EXPECT_EQ(peer.RequestCount(), 0u);
      } else if (!testCase.timeoutMs) {
        ASSERT_EQ(peer.RequestCount(), 1u);
        EXPECT_EQ(peer.LastRequest().Method, setup.Method == THTTPMethod::hmPost ? "POST" : "GET");
        EXPECT_EQ(peer.LastRequest().Tls, tls);
      }
    }
  }
}

TEST_F(TBridgeRequestTest, TheRequestCarriesTheDriversContentTypeHeadersAndAnAnsiBody) {
  FakeHttpPeer peer;
  const auto driver = MakeDriver({.Method = THTTPMethod::hmPost,
                                  .URL = peer.Url("/in?x=1"),
                                  .Body = "café – ☃",
                                  .ContentType = "application/json",
                                  .Headers = {{"X-Token", "abc"}, {"X-Empty", ""}}});
  const auto result = SendAndReport(driver);
  EXPECT_TRUE(result.Success);
  ASSERT_EQ(peer.RequestCount(), 1u);
  const auto& request = peer.LastRequest();
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.Target, "/in?x=1");
  EXPECT_EQ(request.Headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(request.Headers.Get("X-Token"), "abc");
  EXPECT_TRUE(request.Headers.Contains("X-Empty"));
  EXPECT_EQ(request.Headers.Get("Connection"), "Close");
  // Windows-1252: é is E9, the en dash 96, and the snowman has no place.
  EXPECT_EQ(request.Body, "caf\xE9 \x96 ?");
}

TEST_F(TBridgeRequestTest, APostWithoutSchemeGoesToHttpsAndAGetWithoutSchemeFails) {
  WriteSettings(0);
  FakeHttpPeer peer({.Tls = true});
  const std::string url = "127.0.0.1:" + std::to_string(peer.Port()) + "/path?q=1";

  const auto posted = SendAndReport(MakeDriver({.Method = THTTPMethod::hmPost, .URL = url, .Body = "b"}));
  EXPECT_TRUE(posted.Success) << posted.Reason;
  ASSERT_EQ(peer.RequestCount(), 1u);
  EXPECT_TRUE(peer.LastRequest().Tls);
  EXPECT_EQ(peer.LastRequest().Target, "/path?q=1");

  const auto got = SendAndReport(MakeDriver({.Method = THTTPMethod::hmGet, .URL = url}));
  EXPECT_FALSE(got.Success);
  EXPECT_FALSE(got.Reason.empty());
  EXPECT_EQ(got.ResponseData, "");
  EXPECT_EQ(peer.RequestCount(), 1u);
}

TEST_F(TBridgeRequestTest, ServerCertificatesAreVerifiedUnlessTheSettingTurnsItOff) {
  FakeHttpPeer peer({.Tls = true});
  struct Case {
    const char* name;
    std::optional<int> setting;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"no setting: verified, and the test CA is unknown", std::nullopt, false},
      {"1: verified", 1, false},
      {"any value but 0 verifies", 2, false},
      {"0: any certificate is accepted", 0, true},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    WriteSettings(testCase.setting);
    peer.ClearRequests();
    const auto result = SendAndReport(MakeDriver({.Method = THTTPMethod::hmGet, .URL = peer.Url("/secure")}));
    EXPECT_EQ(result.Success, testCase.accepted) << result.Reason;
    EXPECT_EQ(result.Reason.empty(), testCase.accepted);
    EXPECT_EQ(peer.RequestCount(), testCase.accepted ? 1u : 0u) << "nothing goes to a server that is not trusted";
  }
}

// ---------------------------------------------------------------------------
// Exactly one report

TEST_F(TBridgeRequestTest, EveryDriverReportsExactlyOnceWhateverItDoes) {
  FakeHttpPeer peer;
  struct Case {
    const char* name;
    Fault fault;
    bool success;
    std::string reason;
    std::string data;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"a second report is ignored", Fault::RespondTwice, true, "", "first", 0},
      {"a driver that ends without a report fails", Fault::NoReport, false,
       std::string(kDriverEndedWithoutResult), "", 0},
      {"an exception while evaluating the answer fails", Fault::ThrowInProcessStatus, false,
       std::string(kDriverInternalError), "", 1},
      {"an evaluation that reports nothing fails", Fault::SilentProcessStatus, false,
       std::string(kDriverEndedWithoutResult), "", 1},
      {"an exception while preparing the request fails before sending", Fault::ThrowInGetHeaders, false,
       std::string(kDriverInternalError), "", 0},
  };
  for (const auto& way : kSendWays) {
    for (const auto& testCase : cases) {
      SCOPED_TRACE(std::string(way.Name) + ": " + testCase.name);
      peer.ClearRequests();
      const auto driver =
          MakeDriver({.Method = THTTPMethod::hmGet, .URL = peer.Url("/"), .Behaviour = testCase.fault}, "Once");
      const auto pool = std::make_shared<TDeliveryPool>(2);
      if (way.Pool) driver->SetExecutor(pool);
      ReportRecorder recorder;
      recorder.Attach(*driver);
      driver->SendRequest();
      driver->SendRequest();  // a driver sends once
      ASSERT_TRUE(recorder.WaitForReport(5s));
      EXPECT_TRUE(pool->Stop(5s));
      driver->Respond(false, "late", "late");
      const auto report = recorder.Only();
      EXPECT_EQ(report.Success, testCase.success);
      EXPECT_EQ(report.Reason, testCase.reason);
      EXPECT_EQ(report.ResponseData, testCase.data);
      ASSERT_TRUE(driver->Result().has_value());
      EXPECT_EQ(driver->Result()->ResponseData, testCase.data);
      EXPECT_EQ(peer.RequestCount(), testCase.requests);
    }
  }
  const std::string log = LogOf("Once");
  EXPECT_NE(log.find("Error while sending the request: broken evaluation"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(kDriverEndedWithoutResult)), std::string::npos) << log;
}

TEST_F(TBridgeRequestTest, SendingThatEndsWhileTheAnswerIsReadIsNoFailure) {
  // The answer's evaluation on a pool thread has begun, and has not reported,
  // when the sending step ends: that end is no failure of the driver's.
  FakeHttpPeer peer;
  const auto driver = MakeDriver({.Method = THTTPMethod::hmGet, .URL = peer.Url("/"), .Behaviour = Fault::SlowSendingEnd});
  const auto pool = std::make_shared<TDeliveryPool>(2);
  driver->SetExecutor(pool);
  ReportRecorder recorder;
  recorder.Attach(*driver);
  driver->SendRequest();
  driver->Sent.set_value();
  ASSERT_TRUE(recorder.WaitForReport(5s));
  EXPECT_TRUE(pool->Stop(5s));
  const auto report = recorder.Only();
  EXPECT_TRUE(report.Success) << report.Reason;
  EXPECT_EQ(report.ResponseData, kResultTrue);
}

TEST_F(TBridgeRequestTest, ADeferredResultComesFromAnotherThreadOnce) {
  const auto driver = MakeDriver({.Behaviour = Fault::Defer});
  ReportRecorder recorder;
  recorder.Attach(*driver);
  driver->SendRequest();
  EXPECT_FALSE(driver->Responded());
  EXPECT_TRUE(recorder.All().empty());

  std::vector<std::thread> reporters;
  for (int i = 0; i < 8; ++i) {
    reporters.emplace_back([&, i] { driver->Respond(i % 2 == 0, "r" + std::to_string(i), {}); });
  }
  for (auto& thread : reporters) thread.join();
  const auto report = recorder.Only();
  EXPECT_EQ(driver->Result()->Reason, report.Reason);
}

TEST_F(TBridgeRequestTest, AnOwnerThatDetachesIsNeverCalledAgain) {
  // A report in progress on another thread: ClearOnResponse waits for its end.
  {
    const auto driver = MakeDriver({.Behaviour = Fault::Defer});
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    driver->SetOnResponse([&](TBridgeRequest&, const TBridgeRequestResult&) {
      entered.set_value();
      released.wait();
    });
    driver->SendRequest();
    std::thread reporter([&] { driver->Respond(true, {}, {}); });
    entered.get_future().wait();
    auto cleared = std::async(std::launch::async, [&] { driver->ClearOnResponse(); });
    EXPECT_EQ(cleared.wait_for(200ms), std::future_status::timeout) << "must wait for the listener";
    release.set_value();
    EXPECT_EQ(cleared.wait_for(5s), std::future_status::ready);
    reporter.join();
  }
  // A late report after the owner went reaches nobody.
  {
    std::atomic<int> calls{0};
    const auto driver = MakeDriver({.Behaviour = Fault::Defer});
    driver->SetOnResponse([&](TBridgeRequest&, const TBridgeRequestResult&) { ++calls; });
    driver->SendRequest();
    driver->ClearOnResponse();
    std::thread([&] { driver->Respond(false, "No response", {}); }).join();
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(driver->Result()->Reason, "No response");
  }
  // The listener may detach and free the driver it is called for.
  {
    auto owned = MakeDriver({.Method = THTTPMethod::hmUnknown});
    std::weak_ptr<TBridgeRequest> watch = owned;
    owned->SetOnResponse([&](TBridgeRequest& sender, const TBridgeRequestResult&) {
      sender.ClearOnResponse();
      owned.reset();
    });
    std::thread requestThread([keep = std::shared_ptr<TBridgeRequest>(owned)]() mutable {
      keep->SendRequest();
      keep.reset();
    });
    requestThread.join();
    EXPECT_TRUE(watch.expired());
  }
}

TEST_F(TBridgeRequestTest, CancelEndsATransferInProgressWithAFailure) {
  // A transfer that the cancel did not end would end with this answer.
  constexpr auto kAnswerDelay = 5000ms;
  FakeHttpPeer peer;
  peer.Reply({.Delay = kAnswerDelay});
  for (const auto& way : kSendWays) {
    SCOPED_TRACE(way.Name);
    peer.ClearRequests();
    const auto driver = MakeDriver({.Method = THTTPMethod::hmGet, .URL = peer.Url("/slow")});
    const auto pool = std::make_shared<TDeliveryPool>(2);
    if (way.Pool) driver->SetExecutor(pool);
    ReportRecorder recorder;
    recorder.Attach(*driver);
    const auto started = std::chrono::steady_clock::now();
    std::thread sendingThread([&] { driver->SendRequest(); });
    ASSERT_TRUE(peer.WaitForRequests(1, sentrova::testing::kWaitLimit));
    if (way.Pool) {
      // The transfer runs on the HTTP client thread: sending is over already.
      sendingThread.join();
      EXPECT_FALSE(driver->Responded());
    }
    driver->Cancel();
    ASSERT_TRUE(recorder.WaitForReport(sentrova::testing::kWaitLimit));
    if (sendingThread.joinable()) sendingThread.join();
    EXPECT_TRUE(pool->Stop(sentrova::testing::kWaitLimit));
    EXPECT_LT(std::chrono::steady_clock::now() - started, kAnswerDelay);
    const auto report = recorder.Only();
    EXPECT_FALSE(report.Success);
    EXPECT_NE(report.Reason.find("cancelled"), std::string::npos) << report.Reason;
  }
}

// ---------------------------------------------------------------------------
// The log

TEST_F(TBridgeRequestTest, TheLogTellsTheRoadOfARequestWithoutItsSecrets) {
  FakeHttpPeer peer;
  peer.Reply({.ContentType = "application/json", .Body = R"({"status":"ok","access_token":"tok-9"})"});
  const std::string url = peer.Url("/in?token=abc123&x=1");
  const auto result = SendAndReport(MakeDriver({.Method = THTTPMethod::hmPost,
                                                .URL = url,
                                                .Body = R"({"plate":"ABC1234","password":"hunter2"})",
                                                .ProcessResponse = true},
                                               "Logged"));
  const std::string reported = R"([{"Key":"status","Value":"ok"},{"Key":"access_token","Value":"tok-9"}])";
  EXPECT_EQ(result.ResponseData, reported) << "masking is for the log only";

  const std::string maskedUrl = peer.Url("/in?token=***&x=1");
  const std::string maskedAnswer = R"({"status":"ok","access_token":"***"})";
  const std::vector<std::string> expected = {
      "Try to send the post request \r\n",
      "Send the post request - " + maskedUrl + "\r\n",
      " HandleOnRequestCompleted - Text:OK  Code: 200 / " + maskedAnswer + "\r\n",
      "Process input data: StatusText OK - " + maskedAnswer + "\r\n",
      "Process input data: " + maskedAnswer + "\r\n",
      R"(Process input data: SuccessMsg: TRUE - [{"Key":"status","Value":"ok"},{"Key":"access_token","Value":"***"}])"
      "\r\n",
  };
  const std::string log = LogOf("Logged");
  std::size_t from = 0;
  for (const auto& line : expected) {
    const auto at = log.find(": " + line, from);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << log;
    from = at + line.size();
  }
  for (const char* secret : {"abc123", "hunter2", "tok-9"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// ---------------------------------------------------------------------------
// The factory

TEST_F(TBridgeRequestTest, TheFactoryMakesTheDriverOfTheServicesType) {
  const auto event = std::make_shared<TLPREventRequest>();
  auto made = TBridgeRequestFactory::CreateRequest(MakeService("Hook"), event);
  ASSERT_NE(dynamic_cast<TRequestBridgeHTTP*>(made.get()), nullptr);
  EXPECT_EQ(made->GetService().Name, "Hook");
  EXPECT_EQ(made->GetLPREvent(), event.get());

  for (const TServiceType none : {TServiceType::stUnknown, TServiceType::stCreateTextFile, TServiceType::stQueryDatabase}) {
    auto service = MakeService("None");
    service->ServiceType = none;
    EXPECT_EQ(TBridgeRequestFactory::CreateRequest(std::move(service), event), nullptr) << ServiceTypeName(none);
  }
  EXPECT_EQ(TBridgeRequestFactory::CreateRequest(nullptr, event), nullptr);
}

TEST_F(TBridgeRequestTest, ADriverWhoseConstructionFailsStillReportsForItsService) {
  const auto previous = TBridgeRequestFactory::RegisterRequestClass(
      TServiceType::stCreateTextFile,
      [](std::unique_ptr<TService>, std::shared_ptr<const TLPREventRequest>) -> std::shared_ptr<TBridgeRequest> {
        throw std::runtime_error("cannot read its certificate");
      });
  auto service = MakeService("Broken");
  service->ServiceType = TServiceType::stCreateTextFile;
  const auto driver = TBridgeRequestFactory::CreateRequest(std::move(service), std::make_shared<TLPREventRequest>());
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stCreateTextFile, previous);

  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->GetService().Name, "Broken");
  EXPECT_EQ(driver->GetService().ServiceType, TServiceType::stCreateTextFile);
  const auto report = SendAndReport(driver);
  EXPECT_FALSE(report.Success);
  EXPECT_EQ(report.Reason, kDriverInternalError);
  EXPECT_NE(LogOf("Broken").find("cannot read its certificate"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Routines

TEST(BridgeRequestRoutines, NormalizeURLAndGetHost) {
  struct Case {
    std::string url;
    std::string normalized;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"example.com/api/v1?a=1", "https://example.com/api/v1?a=1", "example.com"},
      {"http://user:pw@Example.com:8080/p?q#frag", "http://user:pw@Example.com:8080/p?q#frag", "Example.com"},
      {"10.0.0.5:9000", "https://10.0.0.5:9000", "10.0.0.5"},
      {"https://[::1]:8443/x", "https://[::1]:8443/x", "::1"},
      {"", "", ""},
      {"host:notaport/x", "host:notaport/x", "host:notaport/x"},
      {"http://", "http://", "http://"},
      {"has blank.com/x y", "has blank.com/x y", "has blank.com/x y"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.url);
    std::string url = testCase.url;
    NormalizeURL(url);
    EXPECT_EQ(url, testCase.normalized);
    EXPECT_EQ(GetHost(testCase.url), testCase.host);
  }
}

// A file a service names is looked at as the reader will open it: no link
// below the program folder is followed, and the program's own TLS files
// (the server's key store and PEM files, the companion client's certificate
// and key) are refused under any name, a hard link's included, as is every
// file of the folders the drivers write clients' data into.
TEST_F(TBridgeRequestTest, ServiceKeyFilesNeverReachTheProgramsOwnTLSFilesNorFollowALink) {
  namespace fs = std::filesystem;
  const fs::path home = Home.Path;
  const auto write = [&](const fs::path& relative, const std::string& text) {
    fs::create_directories((home / relative).parent_path());
    sentrova::testing::WriteWholeFile(home / relative, text);
  };
  for (const char* own : {"SSLKey", "SSLCert", "SSLRootCert", "SSLCertificate.dcf"}) write(own, own);
  write("client.pem", "client");
  write("keys/client.pem", "client");
  write("tls/db.key", "database client key");
  sentrova::testing::WriteWholeFile(home / "Platewise.ini",
                                    "[Requests]\nTimeout=10000\nDatabaseClientKey=tls/db.key\n");
  fs::create_hard_link(home / "SSLKey", home / "keys/server.key");
  fs::create_symlink(home / "client.pem", home / "link.pem");
  fs::create_symlink(home / "keys", home / "linked");
  fs::create_symlink(home / "SSLKey", home / "keys/own-link.key");
  // What the drivers wrote of clients' events: an image that is a PEM key.
  write("PlatewiseImageData/event.jpeg", "-----BEGIN PUBLIC KEY-----");
  write("LPRSpikeBridgeData/work.pem", "-----BEGIN PUBLIC KEY-----");
  write("PlatewiseImageData.pem", "an operator's file beside the folder");

  const std::string own = "The certificate file (CertFile) must not be one of the program's own TLS files";
  const std::string link =
      "The certificate file (CertFile) must not be a symbolic link, nor lie in a folder reached through one";
  const std::string images =
      "The certificate file (CertFile) must not lie in PlatewiseImageData/, where the bridge writes the images of "
      "clients' events";
  const std::string spikeBridge =
      "The certificate file (CertFile) must not lie in LPRSpikeBridgeData/, where the bridge writes the files of "
      "SpikeBridge deliveries, clients' images among them";
  struct Case {
    const char* name;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"client.pem", ""},
      {"keys\\client.pem", ""},
      {"./keys//client.pem", ""},
      {"missing.pem", ""},  // left for the reader to report
      {"SSLKey", own},
      {"SSLCert", own},
      {"SSLRootCert", own},
      {"SSLCertificate.dcf", own},
      {"./SSLKey", own},
      {"keys/server.key", own},  // a hard link to the server's key
      {"tls/db.key", own},
      {"link.pem", link},
      {"linked/client.pem", link},
      {"keys/own-link.key", link},
      {"../SSLKey", "The certificate file (CertFile) must lie in the program's folder"},
      {"PlatewiseImageData/event.jpeg", images},
      {"./PlatewiseImageData//event.jpeg", images},
      {"PlatewiseImageData\\event.jpeg", images},
      {"platewiseimagedata/EVENT.jpeg", images},  // the same folder where case does not count
      {"keys/../PlatewiseImageData/event.jpeg", "The certificate file (CertFile) must lie in the program's folder"},
      {"LPRSpikeBridgeData/work.pem", spikeBridge},
      {"PlatewiseImageData.pem", ""},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    std::string path, error;
    const bool accepted = ProgramFolderFile(testCase.name, "certificate file (CertFile)", path, error);
    EXPECT_EQ(accepted, testCase.error.empty()) << error;
    EXPECT_EQ(error, testCase.error);
    std::string bytes;
    error.clear();
    const auto read = ReadProgramFolderFile(testCase.name, "certificate file (CertFile)", 1024, bytes, error);
    EXPECT_EQ(error, testCase.error);
    if (!testCase.error.empty()) {
      EXPECT_EQ(read, TProgramFolderFileRead::Refused);
      EXPECT_EQ(bytes, "");
    }
  }
  std::string bytes, error;
  EXPECT_EQ(ReadProgramFolderFile("keys/client.pem", "key", 1024, bytes, error), TProgramFolderFileRead::Read);
  EXPECT_EQ(bytes, "client");
  EXPECT_EQ(ReadProgramFolderFile("keys/client.pem", "key", 3, bytes, error), TProgramFolderFileRead::TooLarge);
  EXPECT_EQ(ReadProgramFolderFile("missing.pem", "key", 1024, bytes, error), TProgramFolderFileRead::CannotOpen);
  EXPECT_EQ(ReadProgramFolderFile("keys", "key", 1024, bytes, error), TProgramFolderFileRead::CannotOpen);
}

// The folder of clients' images under another name, with no link on the
// way: a bind mount of it inside a folder of the operator's keys. Its name
// tells nothing; only the device and inode of the folders on the way do. The
// mount is made by a thread of the test's own in a private mount namespace
// of that thread alone, so that no other thread or process ever sees it, and
// undone before the thread ends (the namespace goes with the thread anyway).
TEST_F(TBridgeRequestTest, ServiceKeyFilesRefuseTheImagesFolderReachedUnderAnotherName) {
  namespace fs = std::filesystem;
  const fs::path home = Home.Path;
  fs::create_directories(home / "PlatewiseImageData");
  fs::create_directories(home / "keys/images");
  sentrova::testing::WriteWholeFile(home / "PlatewiseImageData/event.jpeg", "-----BEGIN PUBLIC KEY-----");
  const std::string images =
      "The certificate file (CertFile) must not lie in PlatewiseImageData/, where the bridge writes the images of "
      "clients' events";
  std::string refused;  // why the mount could not be made: the test is skipped
  std::thread mounted([&] {
    const auto failed = [&](const char* what) { refused = std::string(what) + ": " + std::strerror(errno); };
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
    // Private, so that the bind mount does not spread back to the machine's
    // namespace through a shared parent mount.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("making / private");
    const std::string alias = (home / "keys/images").string();
    if (::mount((home / "PlatewiseImageData").c_str(), alias.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return failed("mount --bind");
    }
    for (const char* name : {"keys/images/event.jpeg", "./keys//images/event.jpeg", "keys\\images\\event.jpeg"}) {
      SCOPED_TRACE(name);
      std::string path, error;
      EXPECT_FALSE(ProgramFolderFile(name, "certificate file (CertFile)", path, error));
      EXPECT_EQ(error, images);
      std::string bytes;
      error.clear();
      EXPECT_EQ(ReadProgramFolderFile(name, "certificate file (CertFile)", 1024, bytes, error),
                TProgramFolderFileRead::Refused);
      EXPECT_EQ(error, images);
      EXPECT_EQ(bytes, "");
    }
    ::umount2(alias.c_str(), MNT_DETACH);
  });
  mounted.join();
  if (!refused.empty()) {
    GTEST_SKIP() << "a bind mount could not be made here (" << refused
                 << "); it needs CAP_SYS_ADMIN (root in a container may lack it) and mount namespaces";
  }
}

TEST(BridgeRequestRoutines, SplitHeader) {
  struct Case {
    std::string text;
    bool split;
    THeaderPair pair;
  };
  const std::vector<Case> cases = {
      {"X-Api-Key: abc", true, {"X-Api-Key", " abc"}},
      {"X-Url:http://host:8080/a", true, {"X-Url", "http://host:8080/a"}},
      {"Name:", true, {"Name", ""}},
      {"no colon", false, {}},
      {"", false, {}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.text);
    THeaderPair pair;
    EXPECT_EQ(SplitHeader(testCase.text, pair), testCase.split);
    if (testCase.split) {
      EXPECT_EQ(pair, testCase.pair);
    }
  }
}

TEST(BridgeRequestRoutines, MaskSecretsForLog) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"user":"ana","password":"hun\"ter2","n":1})", R"({"user":"ana","password":"***","n":1})"},
      {R"({"Senha" : 1234, "x":2})", R"({"Senha" : ***, "x":2})"},
      {"grant_type=client_credentials&client_secret=s3&scope=a", "grant_type=client_credentials&client_secret=***&scope=a"},
      {"https://ana:pw@host:1/p?access_token=t&x=1", "https://ana:***@host:1/p?access_token=***&x=1"},
      {"<soap:Senha>abc</soap:Senha><Placa>ABC1234</Placa>", "<soap:Senha>***</soap:Senha><Placa>ABC1234</Placa>"},
      {"Authorization: Bearer abc\r\nX-A: 1", "Authorization: ***\r\nX-A: 1"},
      {R"([{"Key":"token","Value":"t1"},{"Key":"placa","Value":"ABC"}])",
       R"([{"Key":"token","Value":"***"},{"Key":"placa","Value":"ABC"}])"},
      {R"({"dataPassagem":"2026-03-05","plate":"ABC1234","Key":"Result"})",
       R"({"dataPassagem":"2026-03-05","plate":"ABC1234","Key":"Result"})"},
      {"Send the get request - http://127.0.0.1:80/x", "Send the get request - http://127.0.0.1:80/x"},
  };
  for (const auto& [text, masked] : cases) {
    EXPECT_EQ(MaskSecretsForLog(text), masked) << text;
  }
}

}  // namespace
}  // namespace sentrova::bridge
