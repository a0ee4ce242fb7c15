/*
 * Tests the Detecta driver against a fake peer that plays both its token endpoint and its passage
 * endpoint. Each delivery first posts a form to the token URL for a client-credentials token, then
 * posts the passage as JSON with that token in the Authorization header. A failed token step ends
 * the delivery before any passage is posted. The fixture's Driver builds the service from the
 * peer's URLs and credentials and pairs it with one fixed plate event. The shared DriverAnswers
 * suite runs on this fixture to check how the passage answer becomes the report.
 */
#include "bridge/drivers/BridgeRequestDetecta.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/bridge/DriverAnswers.h"
#include "tests/bridge/DriverTestSupport.h"
#include "tests/bridge/PlateDriverTestSupport.h"
#include "tests/peers/FakeDetectaPeer.h"
#include "tests/peers/FakeHttpPeer.h"

namespace sentrova::bridge {
namespace {

using sentrova::testing::FakeDetectaPeer;
using sentrova::testing::FakeHttpPeer;
using sentrova::testing::PeerAnswer;
using sentrova::testing::UnusedLoopbackPort;
using testing::DriverTest;
using testing::EventOf;
using testing::FixedDeliveryClock;
using testing::kResultFalse;
using testing::kResultTrue;
using testing::SendAndReport;
using TDetectaFields = TServiceDetecta::TFieldsDetecta;
using TDetectaCamera = TServiceDetecta::TCameraDetecta;

// The plate and both coordinates reappear in the passage body that the first test compares
// exactly.
constexpr const char* kDetectaEvent = R"({"licensePlate":"ABC1234","cameraLatitude":-23.55,"cameraLongitude":-46.25})";

class DetectaTest : public DriverTest {
protected:
  // An empty secret means the peer's own client secret, so only the "wrong secret" case fails
  // authentication.
  std::shared_ptr<TBridgeRequest> Driver(const std::string& tokenUrl, const std::string& cameraID = "7",
                                         const std::string& secret = "") {
    auto service = testing::ServiceOf<TServiceDetecta, TDetectaFields, TDetectaCamera>("Detecta", [&](TDetectaFields& fields, TDetectaCamera& camera) {
      fields.URL = Peer.PassageUrl();
      fields.AuthorizationURL = tokenUrl;
      fields.ClientID = Peer.ClientId;
      fields.ClientSecret = secret.empty() ? Peer.ClientSecret : secret;
      // A scope is configured only so the tests can check that it never reaches the token form or
      // the passage body.
      fields.Scope = "never-sent";
      camera.ID = cameraID;
      // The expected passage body carries the ã of this description as the single byte 0xE3.
      camera.Description = "Portão 2";
    });
    return TBridgeRequestFactory::CreateRequest(std::move(service), EventOf(kDetectaEvent));
  }

  FakeDetectaPeer Peer;
  // Lives as long as the fixture. The expected passage body below has the same instant in all
  // three of its timestamps.
  FixedDeliveryClock Clock;
};

TEST_F(DetectaTest, AsksForATokenThenPostsThePassageWithIt) {
  Peer.Grant("bearer", "tok-xyz");
  const auto result = SendAndReport(Driver(Peer.TokenUrl()));
  EXPECT_TRUE(result.Success) << result.Reason;
  EXPECT_EQ(result.Reason, "ok");
  EXPECT_EQ(result.ResponseData, kResultTrue);

  // Exactly one token request per delivery, and the form carries the client secret with its & and
  // = percent-encoded and no scope.
  ASSERT_EQ(Peer.Token.RequestCount(), 1u);
  const auto& token = Peer.Token.LastRequest();
  EXPECT_EQ(token.Headers.Get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(token.Body, "client_id=platewise&client_secret=s3cr%26t%3D1&grant_type=client_credentials");

  ASSERT_EQ(Peer.Passage.RequestCount(), 1u);
  const auto& passage = Peer.Passage.LastRequest();
  EXPECT_EQ(passage.Method, "POST");
  EXPECT_EQ(passage.Headers.Get("Authorization"), "bearer tok-xyz") << "the token type as the endpoint wrote it";
  EXPECT_EQ(passage.Headers.Get("Content-Type"), "application/json");
  // hashMovimento is a new brace-wrapped uppercase version-4 GUID, so only its shape is matched;
  // from "placa" on, the body is compared byte for byte.
  const std::regex guid(R"(^\{"hashMovimento":"\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\}",)");
  EXPECT_TRUE(std::regex_search(passage.Body, guid)) << passage.Body;
  const auto rest = passage.Body.find(R"("placa")");
  ASSERT_NE(rest, std::string::npos);
  // Camera ID "7" is sent as the integer 7. Speed, direction and remark are fixed at 0, "" and "".
  EXPECT_EQ(passage.Body.substr(rest),
            R"("placa":"ABC1234","linhaTempo":{"dataHoraRecepcao":"2026-03-05T14:07:09.045Z",)"
            R"("dataHoraEnvioPeloSistema":"2026-03-05T14:07:09.045Z","dataHoraCapturaPeloDispositivo":)"
            R"("2026-03-05T14:07:09.045Z"},"informacaoCaptura":{"latitude":-23.55,"velocidadeEmMtHora":0,)"
            R"("longitude":-46.25,"sentido":""},"dispositivo":{"fixo":true,"descricao":"Port)" "\xE3" R"(o 2","integer":7},)"
            R"("observacao":""})");
  EXPECT_EQ(passage.Body.find("never-sent"), std::string::npos);

  // A fresh token for every delivery; a camera ID that is no integer gives 0.
  Peer.Grant("Bearer", "tok-2");
  EXPECT_TRUE(SendAndReport(Driver(Peer.TokenUrl(), "x")).Success);
  EXPECT_EQ(Peer.Token.RequestCount(), 2u);
  EXPECT_EQ(Peer.Passage.LastRequest().Headers.Get("Authorization"), "Bearer tok-2");
  EXPECT_NE(Peer.Passage.LastRequest().Body.find(R"("integer":0})"), std::string::npos);

  // The log is checked for neither the secret's prefix nor either token, after two full
  // deliveries.
  const std::string log = LogOf("Detecta");
  for (const char* secret : {"s3cr", "tok-xyz", "tok-2"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(DetectaTest, WithoutATokenNothingIsPosted) {
  struct Case {
    const char* name;
    std::string tokenUrl;
    std::string secret;
    // Empty means the peer answers as it would by itself, such as the 401 for a wrong secret.
    std::optional<PeerAnswer> tokenAnswer;
    const char* logged;
  };
  // A body with only token_type, or with only access_token, counts as no token even at HTTP 200.
  // An unreachable or scheme-less URL is logged as a failed ask.
  const std::vector<Case> cases = {
      {"token type only", Peer.TokenUrl(), "", PeerAnswer{.Body = R"({"token_type":"Bearer"})"},
       "The token endpoint gave no access token (HTTP 200)"},
      {"token only", Peer.TokenUrl(), "", PeerAnswer{.Body = R"({"access_token":"t"})"},
       "The token endpoint gave no access token (HTTP 200)"},
      {"wrong secret", Peer.TokenUrl(), "wrong-secret", std::nullopt,
       "The token endpoint gave no access token (HTTP 401)"},
      {"closed port", "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/token", "", std::nullopt,
       "The token endpoint could not be asked - Could not connect"},
      {"no scheme", "127.0.0.1/token", "", std::nullopt, "The token endpoint could not be asked - "},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // ReplyOnce replaces only the next token answer, so later cases get the peer's own behaviour
    // back.
    if (testCase.tokenAnswer) Peer.Token.ReplyOnce(*testCase.tokenAnswer);
    const auto result = SendAndReport(Driver(testCase.tokenUrl, "7", testCase.secret));
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.ResponseData, kResultFalse);
    // The log grows over the loop, so each case only needs its own line to be somewhere in it.
    EXPECT_NE(LogOf("Detecta").find(testCase.logged), std::string::npos);
  }
  // Across all five failures the passage endpoint was never asked.
  EXPECT_EQ(Peer.Passage.RequestCount(), 0u);
  const std::string log = LogOf("Detecta");
  EXPECT_EQ(log.find("s3cr"), std::string::npos);
  EXPECT_EQ(log.find("wrong-secret"), std::string::npos);
}

TEST_F(DetectaTest, ATokenAnswerBeyondTheAnswerBoundsFailsTheDeliveryNamingThem) {
  // The pad array holds 1 + 10000 = 10001 values.
  std::string values = R"({"access_token":"t","token_type":"Bearer","pad":[0)";
  for (int i = 0; i < 10000; ++i) values += ",0";  // beyond [Requests] MaxAnswerValues, 10000 unless set
  values += "]}";
  std::string members = R"({"access_token":"t","token_type":"Bearer")";
  // 2 + 1000 = 1002 members, beyond the 1000 that one object may have.
  for (int i = 0; i < 1000; ++i) members += ",\"m" + std::to_string(i) + "\":0";
  members += "}";
  struct Case {
    const char* name;
    std::string body;
    std::string_view reason;
  };
  const std::vector<Case> cases = {
      {"values", values, kAnswerHasTooManyValues},
      {"members", members, kAnswerHasTooLargeObject},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    Peer.Token.ReplyOnce({.Body = testCase.body});
    const auto result = SendAndReport(Driver(Peer.TokenUrl()));
    EXPECT_FALSE(result.Success);
    // The reason is the bound's constant exactly, not the HTTP status.
    EXPECT_EQ(result.Reason, testCase.reason);
  }
  EXPECT_EQ(Peer.Passage.RequestCount(), 0u);
}

// The answer's codigo decides the one report.
class DetectaAnswers : public DetectaTest {
public:
  static constexpr const char* kServiceName = "Detecta";
  // Per the rows, codigo 1100 succeeds as string or number, an empty body succeeds, and a missing
  // detalhamento or non-JSON body fails with an empty reason. Only the HTTP 500 row reports
  // kResultFalse as its data.
  static std::vector<DriverAnswerRow> AnswerRows() {
    return {
        {"1100", FakeDetectaPeer::Result("1100", "ok"), true, "ok", kResultTrue},
        {"1100 as a number", {.Body = R"({"codigo":1100,"descricao":"ok","detalhamento":null})"}, true, "ok",
         kResultTrue},
        {"another code", FakeDetectaPeer::Result("2001", "Placa inválida"), false, "Placa inválida", ""},
        {"no detalhamento", {.Body = R"({"codigo":"1100","descricao":"ok"})"}, false, "", ""},
        {"not JSON", {.Body = "ok"}, false, "", ""},
        {"empty body", {.Body = ""}, true, "", kResultTrue},
        {"HTTP 500", {.Status = 500, .Body = R"({"codigo":"1100","descricao":"ok","detalhamento":""})"}, false, "",
         kResultFalse},
    };
  }
  // These two hooks are what the DriverAnswers typed suite uses: one sets the passage answer, the
  // other builds a driver against the token URL.
  void GiveAnswer(const PeerAnswer& answer) { Peer.PassageAnswer(answer); }
  std::shared_ptr<TBridgeRequest> DriverToPeer() { return Driver(Peer.TokenUrl()); }
};
INSTANTIATE_TYPED_TEST_SUITE_P(DetectaAnswers, DriverAnswers, DetectaAnswers);

TEST_F(DetectaTest, APassageThatCannotBeDeliveredFailsWithTheClientsError) {
  auto service = testing::ServiceOf<TServiceDetecta, TDetectaFields, TDetectaCamera>("Detecta", [&](TDetectaFields& fields, TDetectaCamera&) {
    // The token step still goes to the peer; only the passage URL points at a port nobody listens
    // on.
    fields.URL = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/";
    fields.AuthorizationURL = Peer.TokenUrl();
    fields.ClientID = Peer.ClientId;
    fields.ClientSecret = Peer.ClientSecret;
  });
  const auto refused = SendAndReport(TBridgeRequestFactory::CreateRequest(std::move(service), EventOf(kDetectaEvent)));
  EXPECT_FALSE(refused.Success);
  // rfind at position 0 checks that the reason begins with the client's connect error.
  EXPECT_EQ(refused.Reason.rfind("Could not connect", 0), 0u) << refused.Reason;
}

}  // namespace
}  // namespace sentrova::bridge
