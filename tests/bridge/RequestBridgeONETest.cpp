/*
 * Checks the ONE driver, which wraps a plate reading in a SOAP 1.2 envelope and posts it over TLS
 * with a client certificate. The fixture writes Platewise.ini with the request timeout and CA
 * file, and copies the shared client certificate into Home. It builds drivers from a ONE service
 * whose texts hold characters XML must escape. FakeONEPeer reads each message it receives, so
 * tests compare what arrived with what was configured. ONEAnswers feeds the shared DriverAnswers
 * suite with answer bodies and the report each must give, and ONEWatchTest drives
 * TONERequestsManager's timeout through a fake tick source.
 */
#include "bridge/drivers/RequestBridgeONE.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/DeliveryPool.h"
#include "bridge/drivers/ParkedRequestsManager.h"
#include "platform/TickCount.h"
#include "tests/bridge/DriverAnswers.h"
#include "tests/bridge/DriverTestSupport.h"
#include "tests/bridge/PlateDriverTestSupport.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/peers/FakeONEPeer.h"

namespace sentrova::bridge {
namespace {

using namespace std::chrono_literals;
using sentrova::testing::FakeHttpPeer;
using sentrova::testing::FakeONEPeer;
using sentrova::testing::PeerAnswer;
using sentrova::testing::TestCertificates;
using testing::DriverTest;
using testing::EventOf;
using testing::FixedDeliveryClock;
using testing::ReportRecorder;
using testing::SendAndReport;
using TONEFields = TServiceONE::TFieldsONE;
using TCamera = TServiceONE::TCameraONE;

// The tick source ONEWatchTest installs: tests move time by adding to it. It is atomic because the
// manager and delivery threads may read it while the test thread writes.
std::atomic<std::uint32_t> oneFakeTicks{2'000'000};
std::uint32_t OneFakeTicks() { return oneFakeTicks.load(); }

constexpr const char* kOneEvent =
    R"({"licensePlate":"ABC1234","cameraLatitude":-23.5,"cameraLongitude":-46.25,"imageBase64":"SU1H"})";

class ONETest : public DriverTest {
protected:
  void SetUp() override {
    DriverTest::SetUp();
    // An empty argument leaves only the [Requests] section: the timeout and the CA file of the
    // test certificates.
    WriteIni("");
    // The client certificate lives in the program's folder, as CertFile names it.
    std::filesystem::copy_file(TestCertificates::Shared().ClientCombinedFile, Home.Path / "one-client.pem");
  }

  void WriteIni(const std::string& lines) {
    sentrova::testing::WriteWholeFile(Home.Path / "Platewise.ini",
                                      "[Requests]\nTimeout=10000\nCaFile=" + TestCertificates::Shared().CaFile + "\n" +
                                          lines);
  }

  // The configured texts carry characters XML must escape (<, >, &) and accented letters.
  // Environment and cUF hold a code, a hyphen and a label, and kMessageHead shows only the code
  // going out, as tpAmb 2 and cUF SP.
  std::shared_ptr<TBridgeRequest> Driver(const std::string& url, const std::string& event = kOneEvent,
                                         const std::string& certFile = "one-client.pem") {
    auto service = testing::ServiceOf<TServiceONE, TONEFields, TCamera>("ONE", [&](TONEFields& fields, TCamera& camera) {
      fields.URL = url;
      fields.CertFile = certFile;
      fields.Password = TestCertificates::Shared().ClientPassphrase;
      fields.Environment = "2-Homologação";
      fields.cUF = "SP-São Paulo";
      fields.CNPJOperator = "12345678000199";
      fields.CompanyName = "Sentrova & Cia";
      camera.ID = "CAM-7";
      camera.Description = "Av. Paulista <norte>";
      camera.Direction = "Norte";
    });
    return TBridgeRequestFactory::CreateRequest(std::move(service), EventOf(event));
  }

  FixedDeliveryClock Clock;
};

// Everything before the plate. Both times come from the fixture's clock, Direction Norte goes out
// as N, and the description and company name appear escaped.
constexpr const char* kMessageHead =
    R"(<soap12:Envelope xmlns:soap12="http://www.w3.org/2003/05/soap-envelope"><soap12:Body>)"
    R"(<oneDadosMsg xmlns="http://www.portalfiscal.inf.br/cmv/wsdl/cmvRecepcaoLeitura">)"
    R"(<oneRecepLeitura versao="2.00" xmlns="http://www.portalfiscal.inf.br/one">)"
    R"(<tpAmb>2</tpAmb><verAplic>SentrovaPlatewise</verAplic><tpTransm>N</tpTransm>)"
    R"(<dhTransm>2026-03-05T14:07:09-03:00</dhTransm><infLeitura><cUF>SP</cUF>)"
    R"(<dhPass>2026-03-05T14:07:09-03:00</dhPass><CNPJOper>12345678000199</CNPJOper><cEQP>CAM-7</cEQP>)"
    R"(<latitude>-23.500000</latitude><longitude>-46.250000</longitude><tpSentido>N</tpSentido>)"
    R"(<xEQP>Av. Paulista &lt;norte&gt;</xEQP><tpEQP>2</tpEQP><xRefCompl>Sentrova &amp; Cia</xRefCompl>)";
constexpr const char* kMessageTail = "</infLeitura></oneRecepLeitura></oneDadosMsg></soap12:Body></soap12:Envelope>";

TEST_F(ONETest, TheMessageCarriesEveryValueEscaped) {
  // dynamic_pointer_cast gives null unless the factory made a TRequestBridgeONE. The plate holds
  // four characters that XML escapes: <, &, ' and ".
  const auto driver = std::dynamic_pointer_cast<TRequestBridgeONE>(
      Driver("https://one.example/", R"({"licensePlate":"A<B&C'1\"","cameraLatitude":-23.5,)"
                                     R"("cameraLongitude":-46.25,"imageBase64":"SU1H"})"));
  ASSERT_NE(driver, nullptr);
  const std::string plate = "<placa>A&lt;B&amp;C&apos;1&quot;</placa>";
  // The argument selects the copy to log; false is the copy to send, which keeps the image under
  // both log settings here.
  EXPECT_EQ(driver->BuildSOAPMessage(false), kMessageHead + plate + "<foto>SU1H</foto>" + kMessageTail);
  // LogImage 0 keeps the image in the logged copy too; other values put the marker there.
  EXPECT_EQ(driver->BuildSOAPMessage(true), kMessageHead + plate + "<foto>SU1H</foto>" + kMessageTail);
  // The log is replaced through its static calls, with only LogImage set.
  TPlatewiseLog::Free();
  TPlatewiseLogSettings settings;
  settings.LogImage = 1;
  TPlatewiseLog::Create(std::move(settings));
  // The marker itself passes through XML escaping, so its angle brackets go out as entities.
  EXPECT_EQ(driver->BuildSOAPMessage(true),
            kMessageHead + plate + "<foto>&lt;---IMAGE-DATA---&gt;</foto>" + kMessageTail);
  EXPECT_EQ(driver->BuildSOAPMessage(false), kMessageHead + plate + "<foto>SU1H</foto>" + kMessageTail);
}

TEST_F(ONETest, DeliversOverTlsWithTheClientCertificateAndReportsTheAnswersStatus) {
  FakeONEPeer one;
  // AnswerStatus takes the cStat and xMotivo of the answer document; the report's Reason is that
  // xMotivo.
  one.AnswerStatus("100", "Autorizado");
  const auto result =
      SendAndReport(Driver(one.Url(), R"({"licensePlate":"AB<1>&2","cameraLatitude":-23.5,"imageBase64":"SU1H"})"));
  EXPECT_TRUE(result.Success) << result.Reason << " " << result.ResponseData;
  EXPECT_EQ(result.Reason, "Autorizado");
  // ResponseData is a one-element JSON array whose Request member holds the answer's xMotivo.
  EXPECT_EQ(result.ResponseData, R"([{"Request":"Autorizado"}])");

  ASSERT_EQ(one.Http.RequestCount(), 1u);
  const auto& request = one.Http.LastRequest();
  // The peer saw the test client certificate, so the file copied in SetUp was presented in the
  // handshake.
  EXPECT_EQ(request.ClientCertificateSubject, TestCertificates::Shared().ClientSubject);
  EXPECT_EQ(request.Version, 10);
  EXPECT_EQ(request.Headers.Get("Content-Type"),
            "application/soap+xml;charset=UTF-8;action=\"http://www.portalfiscal.inf.br/cmv/wsdl/"
            "cmvRecepcaoLeitura/CMVRecepcaoLeitura\"");
  EXPECT_EQ(request.Headers.Get("User-Agent"), "Sentrova Platewise");
  // The peer read the message with a real XML parser: the plate arrived whole.
  ASSERT_EQ(one.Readings().size(), 1u);
  const auto reading = one.Readings().front();
  EXPECT_EQ(reading.Plate(), "AB<1>&2");
  EXPECT_EQ(reading.Get("xEQP"), "Av. Paulista <norte>");
  EXPECT_EQ(reading.Get("xRefCompl"), "Sentrova & Cia");
  EXPECT_EQ(reading.Get("tpAmb"), "2");
  EXPECT_NE(request.Body.find("<xRefCompl>Sentrova &amp; Cia</xRefCompl>"), std::string::npos)
      << "sent as UTF-8, as its content type says";
  EXPECT_NE(LogOf("ONE").find("Plate AB<1>&2 sent. HTTP: 100 - Autorizado"), std::string::npos);
}

// The answer document decides the one report. Where a failure's data is
// the error's own text, the rows ask only that there is one.
class ONEAnswers : public ONETest {
public:
  static constexpr const char* kServiceName = "ONE";
  // Traced from the rows: element names match at any depth and in any case. cStat 100, 103 and 215
  // succeed with xMotivo as Reason, while 499 fails with NotCompleted. A missing cStat or an empty
  // body still succeeds, but reports XML error with kNoXMLData. A body that is not XML, a cStat
  // that is not a number, or an HTTP error fails with the Sending plate reason.
  static std::vector<DriverAnswerRow> AnswerRows() {
    const std::string noXML(TRequestBridgeONE::kNoXMLData);
    return {
        {"cStat deep below the envelope",
         {.Body = FakeONEPeer::AnswerDocument("100", "Autorizado")}, true, "Autorizado", R"([{"Request":"Autorizado"}])"},
        {"names in another case",
         {.Body = "<r><a><b><CSTAT>103</CSTAT></b><c><XMOTIVO>Lote recebido</XMOTIVO></c></a></r>"},
         true, "Lote recebido", R"([{"Request":"Lote recebido"}])"},
        {"cStat 499", {.Body = FakeONEPeer::AnswerDocument("499", "Em processamento")}, false, "Em processamento",
         "NotCompleted"},
        {"xMotivo that JSON must escape",
         {.Body = FakeONEPeer::AnswerDocument("215", "Rejeição: \"placa\" \\ inválida")}, true,
         "Rejeição: \"placa\" \\ inválida", R"([{"Request":"Rejeição: \"placa\" \\ inválida"}])"},
        {"no cStat", {.Body = "<r><xMotivo>x</xMotivo></r>"}, true, "XML error", noXML},
        {"no document element", {.Body = ""}, true, "XML error", noXML},
        {"the answer in parts", {.BodyParts = {"<r><cSt", "at>100</cStat><xMot", "ivo>Partes</xMotivo></r>"}, .PartPause = 20ms},
         true, "Partes", R"([{"Request":"Partes"}])"},
        {"not XML", {.Body = "<r><cStat>100</r>"}, false, "Sending plate: ABC1234", SomeText()},
        {"cStat not a number", {.Body = "<r><cStat>1x</cStat><xMotivo>?</xMotivo></r>"}, false, "Sending plate: ABC1234",
         SomeText()},
        {"HTTP 500", {.Status = 500, .Body = FakeONEPeer::AnswerDocument("100", "ok")}, false, "Sending plate: ABC1234",
         "HTTP 500 Internal Server Error"},
    };
  }
  // Each row's answer is queued ahead of the peer's own responder, so the row's driver receives
  // exactly that answer.
  void GiveAnswer(const PeerAnswer& answer) { One.Http.ReplyOnce(answer); }
  std::shared_ptr<TBridgeRequest> DriverToPeer() { return Driver(One.Url()); }

  FakeONEPeer One;
};
// Runs the shared DriverAnswers typed suite with ONEAnswers as its type.
INSTANTIATE_TYPED_TEST_SUITE_P(ONEAnswers, DriverAnswers, ONEAnswers);

TEST_F(ONETest, NoPlateAndUnusableCertificatesSendNothing) {
  FakeONEPeer one;
  // The plate text noplate gives a success with the NoPlate reason; the reading count at the end
  // shows nothing was posted.
  const auto noPlate = SendAndReport(Driver(one.Url(), R"({"licensePlate":"noplate"})"));
  EXPECT_TRUE(noPlate.Success);
  EXPECT_EQ(noPlate.Reason, "NoPlate");
  EXPECT_EQ(noPlate.ResponseData, R"([{"Request":"NoPlate"}])");

  struct Case {
    const char* certFile;
    const char* dataStart;
  };
  // A CertFile that leaves the folder by .. or is absolute is refused, and so is an empty one. The
  // refusal text opens ResponseData, so it is checked by prefix.
  for (const Case& testCase : {Case{"../one-client.pem", "The certificate file (CertFile) must lie in the program's folder"},
                               Case{"/etc/ssl/private/key.pem", "The certificate file (CertFile) must lie in the program's folder"},
                               Case{"", "The service names no certificate file"}}) {
    SCOPED_TRACE(testCase.certFile);
    const auto result = SendAndReport(Driver(one.Url(), kOneEvent, testCase.certFile));
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.Reason, "Sending plate: ABC1234");
    EXPECT_EQ(result.ResponseData.rfind(testCase.dataStart, 0), 0u) << result.ResponseData;
  }
  // A certificate file that is missing, or one the peer's CA did not sign:
  // the handshake fails and no message reaches the service.
  const auto& certificates = TestCertificates::Shared();
  // The stranger's certificate and key go into one file, the combined form the client certificate
  // also takes.
  sentrova::testing::WriteWholeFile(Home.Path / "stranger.pem",
                                    sentrova::testing::ReadWholeFile(certificates.StrangerCertificateFile) +
                                        sentrova::testing::ReadWholeFile(certificates.StrangerKeyFile));
  for (const char* certFile : {"missing.pem", "stranger.pem"}) {
    SCOPED_TRACE(certFile);
    const auto refused = SendAndReport(Driver(one.Url(), kOneEvent, certFile));
    EXPECT_FALSE(refused.Success);
    EXPECT_EQ(refused.Reason, "Sending plate: ABC1234");
    EXPECT_FALSE(refused.ResponseData.empty());
  }
  // None of the six attempts above reached the peer as a reading.
  EXPECT_EQ(one.Readings().size(), 0u);
}

class ONEWatchTest : public ONETest {
protected:
  void SetUp() override {
    ONETest::SetUp();
    // The timeout is measured against the tick source, which the test advances by exactly this
    // 3000.
    WriteIni("[ONE]\nWaitTimeout=3000\n");
    Managers = std::make_unique<TParkedRequestManagers>();
  }
  void TearDown() override {
    // Dropped before the base teardown, the reverse of the order in SetUp.
    Managers.reset();
    ONETest::TearDown();
  }
  std::unique_ptr<TParkedRequestManagers> Managers;
  // Installed for the fixture's lifetime, so the timeout checks read oneFakeTicks instead of real
  // time.
  platform::ScopedTickSource Ticks{&OneFakeTicks};
};

TEST_F(ONEWatchTest, TheTimeOutFailsItAsAGatewayErrorAndTheLateAnswerChangesNothing) {
  auto manager = TONERequestsManager::Instance();
  ASSERT_NE(manager, nullptr);
  FakeONEPeer one;
  // Queued answers go before the peer's own responder, which would answer at once.
  one.Http.ReplyOnce({.ContentType = "application/soap+xml; charset=utf-8",
                      .Body = FakeONEPeer::AnswerDocument("100", "Autorizado"),
                      .Delay = 1500ms});
  const auto driver = Driver(one.Url());
  // Making the driver registers it with the manager, so the count is 1 before anything is sent.
  EXPECT_EQ(manager->Count(), 1u);
  const auto pool = std::make_shared<TDeliveryPool>(2);
  ReportRecorder recorder;
  recorder.Attach(*driver);
  driver->SetExecutor(pool);
  // SendRequest runs on the pool. The test waits until the peer holds the request, so the timeout
  // strikes a delivery that is waiting for its answer.
  driver->SendRequest();
  ASSERT_TRUE(one.Http.WaitForRequests(1, 10s));
  // Moving the fake ticks by exactly WaitTimeout is enough for CheckTimeouts to end the request.
  oneFakeTicks += 3000;
  manager->CheckTimeouts();
  ASSERT_TRUE(recorder.WaitForReport(10s));
  // The pool is given time to finish the delayed answer's delivery; ClearOnResponse then keeps any
  // later report away from the recorder.
  EXPECT_TRUE(pool->Stop(10s));
  driver->ClearOnResponse();
  // The late answer must not have added a second report.
  const auto result = recorder.Only();
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.Reason, "Error");
  EXPECT_EQ(result.ResponseData, "GatewayError");
  // Timing out also removes the request from the manager.
  EXPECT_EQ(manager->Count(), 0u);

  // Answered in time: the answer finishes it and the watch lets it go.
  const auto timely = Driver(one.Url());
  EXPECT_EQ(manager->Count(), 1u);
  EXPECT_TRUE(SendAndReport(timely).Success);
  EXPECT_EQ(manager->Count(), 0u);
}

}  // namespace
}  // namespace sentrova::bridge
