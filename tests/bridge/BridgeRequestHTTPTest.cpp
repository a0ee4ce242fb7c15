/*
 * Tests the generic HTTP driver, built through the services catalogue from the same JSON a stored
 * service has, against a local fake peer. The driver's behaviour is exercised through its
 * configuration: the method and body, header lines, and the framing headers it refuses. Further
 * cases cover how an answer becomes flattened key/value data, the byte, value and shape limits
 * read from the settings file, and server authentication. Other cases check that credentials and
 * secret body values stay out of the log, and that two drivers for one event send independently
 * from two threads.
 */
#include "bridge/drivers/BridgeRequestHTTP.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/shared/Service.h"
#include "tests/bridge/DriverTestSupport.h"
#include "tests/peers/FakeHttpPeer.h"

namespace sentrova::bridge {
namespace {

using sentrova::testing::FakeHttpPeer;
using sentrova::testing::PeerAnswer;
using sentrova::testing::PeerAuthScheme;
using testing::DriverTest;
using testing::kResultFalse;
using testing::kResultTrue;
using testing::SendAndReport;

// Defaults to a GET with everything else empty. Each member maps to one ft field in MakeDriver.
struct HttpServiceFields {
  std::string URL;
  std::string Method = "GET";
  std::string Headers{};
  std::string Username{};
  std::string Password{};
  std::string Data{};
  std::string FieldsFilter{};
};

class TRequestBridgeHTTPTest : public DriverTest {
protected:
  // The driver the factory makes for a service configured as a client posts it.
  std::shared_ptr<TBridgeRequest> MakeDriver(const HttpServiceFields& fields, const std::string& name = "Hook") {
    // An ordered JSON keeps the fields in this order for the catalogue.
    nlohmann::ordered_json values = {{"ServiceType", "stHTTPRequest"},
                                     {"ServiceName", name},
                                     {"Fields",
                                      {{"ftFieldsFilter", fields.FieldsFilter},
                                       {"ftURL", fields.URL},
                                       {"ftHTTPMethod", fields.Method},
                                       {"ftHTTPHeaders", fields.Headers},
                                       {"ftUsername", fields.Username},
                                       {"ftPassword", fields.Password},
                                       {"ftHTTPData", fields.Data}}}};
    auto service = Catalogue.FromJSONValue(values);
    // EXPECT rather than ASSERT: gtest's fatal assertions only compile in functions returning
    // void.
    EXPECT_NE(service, nullptr);
    auto driver = TBridgeRequestFactory::CreateRequest(std::move(service), std::make_shared<TLPREventRequest>());
    // The factory must pick the HTTP driver for stHTTPRequest, or the tests would exercise
    // something else.
    EXPECT_NE(dynamic_cast<TRequestBridgeHTTP*>(driver.get()), nullptr);
    return driver;
  }

  TServicesManager Catalogue;
};

TEST_F(TRequestBridgeHTTPTest, MethodAndBodyAsConfigured) {
  FakeHttpPeer peer;
  struct Case {
    const char* method;
    std::string data;
    std::string sentMethod;  // empty: nothing sent
    std::string sentBody;
  };
  // Lowercase "post" counts as POST and sends the body, with ç and ã as one byte each. GET, PUT
  // and an empty method all send a GET without a body. Mixed-case "Post" sends nothing and fails
  // with empty data.
  const std::vector<Case> cases = {
      {"post", "plate=ABC1234&ação=1", "POST", "plate=ABC1234&a\xE7\xE3o=1"},
      {"POST", R"({"a":1})", "POST", R"({"a":1})"},
      {"GET", "ignored", "GET", ""},
      {"PUT", "ignored", "GET", ""},
      {"", "", "GET", ""},
      {"Post", "", "", ""},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(std::string("Method ") + testCase.method);
    // The peer is shared across cases, so its log is cleared for each case's count.
    peer.ClearRequests();
    const auto result =
        SendAndReport(MakeDriver({.URL = peer.Url("/hook?id=7"), .Method = testCase.method, .Data = testCase.data}));
    if (testCase.sentMethod.empty()) {
      EXPECT_EQ(peer.RequestCount(), 0u);
      EXPECT_FALSE(result.Success);
      EXPECT_EQ(result.ResponseData, "");
      continue;
    }
    EXPECT_TRUE(result.Success) << result.Reason;
    ASSERT_EQ(peer.RequestCount(), 1u);
    const auto& request = peer.LastRequest();
    EXPECT_EQ(request.Method, testCase.sentMethod);
    EXPECT_EQ(request.Target, "/hook?id=7");
    EXPECT_EQ(request.Body, testCase.sentBody);
  }
}

// Lines may end in CRLF or LF, and the last needs no ending. A line without a colon is skipped,
// and a value keeps everything after the first colon.
TEST_F(TRequestBridgeHTTPTest, ConfiguredHeadersAreSentLineByLine) {
  FakeHttpPeer peer;
  const auto result = SendAndReport(MakeDriver({.URL = peer.Url("/"),
                                                .Method = "POST",
                                                .Headers = "X-One: 1\r\nthis line has no colon\r\n"
                                                           "X-Url:http://elsewhere\r\nContent-Type:text/plain\n"
                                                           "X-Last:z",
                                                .Data = "body"}));
  EXPECT_TRUE(result.Success) << result.Reason;
  ASSERT_EQ(peer.RequestCount(), 1u);
  const auto& headers = peer.LastRequest().Headers;
  EXPECT_EQ(headers.Get("X-One"), "1");
  EXPECT_EQ(headers.Get("X-Url"), "http://elsewhere") << "a value keeps its own colons";
  EXPECT_EQ(headers.Get("Content-Type"), "text/plain");
  EXPECT_EQ(headers.Get("X-Last"), "z");
  // Connection: Close is added although no line configured it.
  EXPECT_EQ(headers.Get("Connection"), "Close");
  // No header name holds the colon-less line's text, so it made no header at all.
  for (const auto& [name, value] : headers.Items()) {
    EXPECT_EQ(name.find("colon"), std::string::npos) << name;
  }
}

// Length, encoding, host and connection come from the transfer itself. Any configured value for
// them is dropped, whatever its case and spacing around the name, and each drop is logged under
// the name as written.
TEST_F(TRequestBridgeHTTPTest, ConfiguredHeadersCannotSetTheFraming) {
  FakeHttpPeer peer;
  const auto result = SendAndReport(MakeDriver({.URL = peer.Url("/"),
                                                .Method = "POST",
                                                .Headers = "Content-Length: 0\nTransfer-Encoding: chunked\n"
                                                           "host: elsewhere.example\n Connection : keep-alive\nX-Kept: 1",
                                                .Data = "body"}));
  EXPECT_TRUE(result.Success) << result.Reason;
  ASSERT_EQ(peer.RequestCount(), 1u);
  const auto& request = peer.LastRequest();
  EXPECT_EQ(request.Body, "body");
  // Recomputed from the four-byte body, not the configured 0.
  EXPECT_EQ(request.Headers.Get("Content-Length"), "4");
  EXPECT_FALSE(request.Headers.Contains("Transfer-Encoding"));
  EXPECT_EQ(request.Headers.Get("Host"), "127.0.0.1:" + std::to_string(peer.Port()));
  EXPECT_EQ(request.Headers.Get("Connection"), "Close");
  EXPECT_EQ(request.Headers.Get("X-Kept"), "1");
  const std::string log = LogOf("Hook");
  for (const char* name : {"Content-Length", "Transfer-Encoding", "host", "Connection"}) {
    EXPECT_NE(log.find(std::string("Header \"") + name + "\" is set by the transfer itself; dropped"), std::string::npos)
        << name;
  }
}

// Only a non-2xx status fails, with kResultFalse and an empty reason. Text or an empty 202 gives
// kResultTrue. JSON is flattened by joining nested names ({"a":{"b":1}} gives key "ab"), and the
// filter "PLATE" keeps only the member "plate", matched regardless of case.
TEST_F(TRequestBridgeHTTPTest, AnswersAreEvaluatedAndNonJSONCountsAsSuccess) {
  FakeHttpPeer peer;
  struct Case {
    const char* name;
    PeerAnswer answer;
    std::string filter;
    bool success;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"plain text", {.Body = "OK"}, "", true, kResultTrue},
      {"no body", {.Status = 202}, "", true, kResultTrue},
      {"JSON flattened", {.Body = R"({"a":{"b":1}})"}, "", true, R"([{"Key":"ab","Value":"1"}])"},
      {"JSON filtered", {.Body = R"({"id":7,"plate":"ABC1234"})"}, "PLATE", true,
       R"([{"Key":"plate","Value":"ABC1234"}])"},
      {"not found", {.Status = 404, .Body = "missing"}, "", false, kResultFalse},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    peer.ReplyOnce(testCase.answer);
    const auto result = SendAndReport(MakeDriver({.URL = peer.Url("/"), .FieldsFilter = testCase.filter}));
    EXPECT_EQ(result.Success, testCase.success);
    EXPECT_EQ(result.Reason, "");
    EXPECT_EQ(result.ResponseData, testCase.data);
  }
}

// A peer chooses how large and how many-valued its answer is: "[0,0,…]" cost
// hundreds of times its size once parsed and flattened, so answers beyond the
// limits end the delivery with an error and are never built.
TEST_F(TRequestBridgeHTTPTest, AnswersBeyondTheLimitsAreErrorsAndNotRead) {
  // Limits are read from the settings file in the test's home: 4096 bytes and 100 values per
  // answer.
  sentrova::testing::WriteWholeFile(Home.Path / "Platewise.ini",
                                    "[Requests]\nTimeout=10000\nMaxAnswerBytes=4096\nMaxAnswerValues=100\n");
  const auto zeros = [](int count) {
    std::string text = "[0";
    for (int i = 1; i < count; ++i) text += ",0";
    return text + "]";
  };
  FakeHttpPeer peer;
  struct Case {
    const char* name;
    std::string body;
    bool success;
    std::string reasonHas;
  };
  // zeros(101) has 101 values and the nested object 60 + 60 = 120. zeros(3000) is 2 + 2 × 2999 + 1
  // = 6001 bytes, past 4096. The 16 MiB body is refused by size alone.
  const std::vector<Case> cases = {
      {"within both limits", zeros(99), true, ""},
      {"too many values", zeros(101), false, "MaxAnswerValues"},
      {"too many values in one object", R"({"a":[)" + zeros(60) + "," + zeros(60) + "]}", false, "MaxAnswerValues"},
      {"too large", zeros(3000), false, "MaxAnswerBytes"},
      {"far too large", std::string(16 * 1024 * 1024, ' ') + "[0]", false, "MaxAnswerBytes"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    peer.ReplyOnce({.Body = testCase.body});
    const auto result = SendAndReport(MakeDriver({.URL = peer.Url("/")}));
    EXPECT_EQ(result.Success, testCase.success);
    if (testCase.success) {
      // The 99 zeros come back as 99 entries.
      EXPECT_EQ(nlohmann::json::parse(result.ResponseData).size(), 99u);
    } else {
      EXPECT_NE(result.Reason.find(testCase.reasonHas), std::string::npos) << result.Reason;
      // A refused answer is never built, so no partial data goes out with the error.
      EXPECT_EQ(result.ResponseData, "");
    }
  }
}

// Within those limits an answer can still be shaped to cost far more than its
// size: one object of many members (time in the square of their number to
// build), or long names nested deep that flattening joins into every leaf
// (108 KB took 1.34 GB). Both are refused before they cost it.
TEST_F(TRequestBridgeHTTPTest, AnswersShapedToCostMoreThanTheirSizeAreErrors) {
  // Only the byte limit is set here, 16384. The flattened-size bound in the last case is twice
  // that.
  sentrova::testing::WriteWholeFile(Home.Path / "Platewise.ini", "[Requests]\nTimeout=10000\nMaxAnswerBytes=16384\n");
  const auto members = [](int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) text += (i ? ",\"a" : "\"a") + std::to_string(i) + "\":0";
    return text + "}";
  };
  const auto nested = [](std::size_t nameBytes, int leaves) {
    std::string text = R"({")" + std::string(nameBytes, 'n') + R"(":{)";
    for (int i = 0; i < leaves; ++i) text += (i ? ",\"b" : "\"b") + std::to_string(i) + "\":1";
    return text + "}}";
  };
  FakeHttpPeer peer;
  struct Case {
    const char* name;
    std::string body;
    std::string reason;  // empty: success
  };
  // members(1000) is at the member bound and members(1001) one over. nested(4000, 1) joins to a
  // 4002-byte name, while nested(5000, 1) joins to 5002, past 4096. nested(3000, 11) is about 3 KB
  // as sent, well within 16384.
  const std::vector<Case> cases = {
      {"an object of the most members", members(1000), ""},
      {"an object of more", members(1001), std::string(kAnswerHasTooLargeObject)},
      {"a long name", nested(4000, 1), ""},
      {"a name too long once joined", nested(5000, 1),
       std::string(kAnswerFlattensTooLarge) + "a flattened name is longer than 4096 bytes"},
      // Twice MaxAnswerBytes: 11 leaves of 3000-byte names are 33 KB.
      {"names joined into too many leaves", nested(3000, 11),
       std::string(kAnswerFlattensTooLarge) + "it is larger than 32768 bytes once flattened"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    peer.ReplyOnce({.Body = testCase.body});
    const auto result = SendAndReport(MakeDriver({.URL = peer.Url("/")}));
    // An empty expected reason means success.
    EXPECT_EQ(result.Success, testCase.reason.empty());
    EXPECT_EQ(result.Reason, testCase.reason);
    if (!testCase.reason.empty()) {
      EXPECT_EQ(result.ResponseData, "");
    }
  }
}

TEST_F(TRequestBridgeHTTPTest, ServerAuthenticationWithTheConfiguredCredentials) {
  struct Case {
    const char* name;
    bool tls;
    PeerAuthScheme scheme;
    std::string password;
    bool success;
  };
  // The password holds a colon, which Basic must carry intact. The wrong password fails once the
  // peer's 401 stands.
  const std::vector<Case> cases = {
      {"Basic", false, PeerAuthScheme::Basic, "s3cr:et", true},
      {"Digest", false, PeerAuthScheme::Digest, "s3cr:et", true},
      {"Digest over HTTPS", true, PeerAuthScheme::Digest, "s3cr:et", true},
      {"a wrong password ends with the 401", false, PeerAuthScheme::Digest, "wrong-one", false},
  };
  WriteSettings(0);
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // A fresh peer per case, since TLS is chosen when it is made.
    FakeHttpPeer peer({.Tls = testCase.tls});
    peer.RequireAuthentication({.Scheme = testCase.scheme, .User = "ana", .Password = "s3cr:et"});
    const auto result = SendAndReport(MakeDriver(
        {.URL = peer.Url("/guarded"), .Method = "POST", .Username = "ana", .Password = testCase.password, .Data = "d"},
        "Guarded"));
    EXPECT_EQ(result.Success, testCase.success) << result.Reason;
    EXPECT_EQ(result.ResponseData, testCase.success ? kResultTrue : kResultFalse);
    // Even the failing case got the body to the peer.
    EXPECT_EQ(peer.LastRequest().Body, "d");
  }
  const std::string log = LogOf("Guarded");
  // The logged request shows its data but neither the right nor the wrong password.
  EXPECT_NE(log.find("data: d"), std::string::npos);
  EXPECT_EQ(log.find("s3cr"), std::string::npos) << "credentials never reach the log";
  EXPECT_EQ(log.find("wrong-one"), std::string::npos);
}

TEST_F(TRequestBridgeHTTPTest, SecretsInTheConfiguredBodyStayOutOfTheLog) {
  FakeHttpPeer peer;
  const auto result = SendAndReport(
      MakeDriver({.URL = peer.Url("/"), .Method = "POST", .Data = R"({"apiKey":"k-123","plate":"ABC1234"})"},
                 "Masked"));
  EXPECT_TRUE(result.Success);
  EXPECT_EQ(peer.LastRequest().Body, R"({"apiKey":"k-123","plate":"ABC1234"})");
  const std::string log = LogOf("Masked");
  // The apiKey value is masked as *** in the log while the peer receives it unchanged.
  EXPECT_NE(log.find(R"(data: {"apiKey":"***","plate":"ABC1234"})"), std::string::npos) << log;
  EXPECT_EQ(log.find("k-123"), std::string::npos);
}

TEST_F(TRequestBridgeHTTPTest, TwoServicesOfOneEventAreTwoIndependentRequests) {
  FakeHttpPeer first;
  FakeHttpPeer second;
  first.Reply({.Body = R"({"from":"first"})"});
  // Every answer from the second peer is a 503, so its driver must fail without touching the first
  // one's result.
  second.Reply({.Status = 503});
  const auto one = MakeDriver({.URL = first.Url("/1")}, "One");
  const auto two = MakeDriver({.URL = second.Url("/2"), .Method = "POST", .Data = "x"}, "Two");
  std::optional<TBridgeRequestResult> resultOne;
  std::optional<TBridgeRequestResult> resultTwo;
  // Each thread writes only its own optional, and both are read only after the joins.
  std::thread threadOne([&] { resultOne = SendAndReport(one); });
  std::thread threadTwo([&] { resultTwo = SendAndReport(two); });
  threadOne.join();
  threadTwo.join();
  ASSERT_TRUE(resultOne && resultTwo);
  // The first driver's JSON answer is flattened into one entry, unaffected by the other failing at
  // the same time.
  EXPECT_EQ(resultOne->ResponseData, R"([{"Key":"from","Value":"first"}])");
  EXPECT_FALSE(resultTwo->Success);
  EXPECT_EQ(first.RequestCount(), 1u);
  EXPECT_EQ(second.RequestCount(), 1u);
}

}  // namespace
}  // namespace sentrova::bridge
