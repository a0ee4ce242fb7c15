/*
 * Checks the JSON plate drivers made by TBridgeRequestFactory against a FakeHttpPeer, down to the
 * exact body, headers and report of each. The fixture's Service clones a catalogue model of a
 * service type and fills in whichever field set the clone carries. Driver pairs that service with
 * an event parsed from JSON text. Every test sends its driver through SendAndReport and then
 * inspects the peer's last request. One table covers six service types at once; the other tests
 * pin down coordinate rounding, empty images, escaping, the Helios plate mask, header parsing for
 * stAlertaBrasilV3_2 and what the plate log keeps.
 */
#include "bridge/drivers/RequestBridgeJSONPlates.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/AsciiText.h"
#include "tests/bridge/DriverTestSupport.h"
#include "tests/bridge/PlateDriverTestSupport.h"
#include "tests/peers/FakeHttpPeer.h"

namespace sentrova::bridge {
namespace {

using sentrova::testing::FakeHttpPeer;
using sentrova::testing::PeerAnswer;
using testing::DriverTest;
using testing::EventOf;
using testing::FixedDeliveryClock;
using testing::kResultFalse;
using testing::kResultTrue;
using testing::SendAndReport;

// Every expected body in the table test is derived from this event. A change here means changing
// each row that copies its plate, record number, coordinates or image texts.
constexpr const char* kPlatesEvent =
    R"({"licensePlate":"ABC1234","recordNumber":"77","hit":"80","cameraLatitude":-23.5505204,)"
    R"("cameraLongitude":-46.6333094,"imageBase64":"SU1H","plateImageBase64":"UExU"})";

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// Holds the catalogue that Service clones from, and a FixedDeliveryClock for the fixture's
// lifetime. The table expects the same timestamps from every driver, which relies on that clock.
class JSONPlateDriversTest : public DriverTest {
protected:
  // A service of type serviceType, configured as the REST family is (URL,
  // Token, camera ID) or as AlertaBrasilV3_2 is (URL, Headers, Company, Key).
  std::unique_ptr<TService> Service(TServiceType serviceType, const std::string& url,
                                    const std::string& headers = "X-Api-Key:abc\r\nX-Trace: 1") {
    const TService* model = Catalogue.Find(serviceType);
    EXPECT_NE(model, nullptr);
    auto service = model->Clone();
    service->Name = std::string(ServiceTypeName(serviceType)) + " test";
    // FieldsAs gives null when the clone's fields are of another kind, so only one branch runs.
    // The REST family gets URL and token; stAlertaBrasilV3_2 gets URL, headers text, company and
    // key. Any other kind keeps its model's values.
    if (auto* rest = service->FieldsAs<TFieldsREST>()) {
      rest->URL = url;
      rest->Token = "tok-9";
    } else if (auto* alerta = service->FieldsAs<TServiceAlertaBrasilV3_2::TFieldsAlertaBrasilV3_2>()) {
      alerta->URL = url;
      // The default headers text puts a blank after the second colon, so the table can check that
      // value arriving trimmed.
      alerta->Headers = headers;
      alerta->Company = "Sentrova";
      alerta->Key = "k-1";
    }
    // Only a camera of kind TCameraID gets an ID; every expected body and header naming CAM-7
    // comes from here.
    if (auto* camera = service->CameraAs<TCameraID>()) camera->ID = "CAM-7";
    return service;
  }

  std::shared_ptr<TBridgeRequest> Driver(TServiceType serviceType, const std::string& url,
                                         const std::string& event = kPlatesEvent) {
    // Each call parses the event text anew and builds a new service, so no two cases share a
    // driver.
    return TBridgeRequestFactory::CreateRequest(Service(serviceType, url), EventOf(event));
  }

  TServicesManager Catalogue;
  FixedDeliveryClock Clock;
};

TEST_F(JSONPlateDriversTest, EachDriverPostsItsDocumentWithItsHeadersAndJudgesTheAnswerAsItShould) {
  // evaluated says whether the driver's report turns the answer body into rows; for the other
  // drivers ResponseData is kResultTrue whatever the body holds.
  struct Case {
    TServiceType type;
    std::string body;
    THeaderList headers;
    bool evaluated;
  };
  const std::vector<Case> cases = {
      {TServiceType::stAlertaBrasilV3_2,
       R"({"placa":"ABC1234","velocidade":0,"dataHoraTz":"2026-03-05T14:07:09-03:00","idImagem":"77",)"
       R"("camera":{"numero":"CAM-7","latitude":-23.55052,"longitude":-46.633308},"empresa":"Sentrova",)"
       R"("key":"k-1","imagem":{"imgVeiculo":"SU1H","imgPlaca":"UExU"}})",
       {{"X-Api-Key", "abc"}, {"X-Trace", " 1"}},
       true},
      {TServiceType::stHarpia,
       R"({"licensePlate":"ABC1234","timestamp":1772730429,"camera":{"name":"CAM-7"},"imageData":"SU1H"})",
       {{"X-HARPIA-AUTHORIZATION", "tok-9"}},
       true},
      {TServiceType::stHelios,
       R"({"cam":"CAM-7","plc":"ABC-1234","dat":"2026-03-05 14:07:09.045","img":"data:image/jpeg;base64,SU1H"})",
       {{"Authorization", "tok-9"}},
       false},
      {TServiceType::stSESP,
       R"({"placa":"ABC1234","dataRegistro":"05/03/2026 14:07:09","velocidade":0,"latitude":-23.550519943237305,)"
       R"("longitude":-46.63330841064453,"grauFidelidade":0,"arquivo":"SU1H"})",
       {{"Authorization", "tok-9"}, {"identificadorCameraEmpresa", "CAM-7"}},
       true},
      {TServiceType::stLPRSESPv2,
       R"({"placa":"ABC1234","dataCamera":"05/03/2026 14:07:09","velocidade":0,"latitude":-23.550519943237305,)"
       R"("longitude":-46.63330841064453,"grauFidelidade":0,"arquivo":"SU1H"})",
       {{"Authorization", "tok-9"}, {"identificadorCameraEmpresa", "CAM-7"}, {"consumerId", "LPRDETECTA"}},
       true},
      {TServiceType::stSSP_SC,
       R"({"leitura":"ABC1234","dataLeitura":"2026-03-05 14:07:09","dispositivoLeitura":"CAM-7",)"
       R"("enderecoLeitura":"","latitudeLeitura":"-23.550520","longitudeLeitura":"-46.633308","imagemLeitura":"SU1H"})",
       {{"Authorization", "tok-9"}},
       false},
  };
  FakeHttpPeer peer;
  // One answer serves all six cases. Nested names are joined, so alerta then tipo becomes the key
  // alertatipo with value roubo, the row the evaluating drivers report.
  peer.Reply({.Status = 200, .ContentType = "application/json", .Body = R"({"alerta":{"tipo":"roubo"}})"});
  for (const auto& testCase : cases) {
    SCOPED_TRACE(std::string(ServiceTypeName(testCase.type)));
    // Cleared per case so that RequestCount and LastRequest see only this driver's request.
    peer.ClearRequests();
    const auto result = SendAndReport(Driver(testCase.type, peer.Url("/leituras")));
    // ASSERT here ends the whole test, not just this case, since LastRequest is read next.
    ASSERT_EQ(peer.RequestCount(), 1u);
    const auto& request = peer.LastRequest();
    EXPECT_EQ(request.Method, "POST");
    EXPECT_EQ(request.Target, "/leituras");
    EXPECT_EQ(request.Body, testCase.body);
    EXPECT_EQ(request.Headers.Get("Content-Type"), "application/json");
    for (const auto& [name, value] : testCase.headers) {
      // Find gives null for a header the request lacks, hence the assertion before its value is
      // read.
      const std::string* sent = request.Headers.Find(name);
      ASSERT_NE(sent, nullptr) << name;
      // The server layer trims header values; the client sent them as given.
      EXPECT_EQ(*sent, platform::TrimBlanksCopy(value)) << name;
    }
    EXPECT_TRUE(result.Success) << result.Reason;
    EXPECT_EQ(result.ResponseData, testCase.evaluated ? R"([{"Key":"alertatipo","Value":"roubo"}])" : kResultTrue);
  }

  // An error status fails every one of them alike, without reason.
  peer.Reply({.Status = 503, .Body = "busy"});
  const auto failed = SendAndReport(Driver(TServiceType::stHelios, peer.Url("/")));
  EXPECT_FALSE(failed.Success);
  EXPECT_EQ(failed.Reason, "");
  EXPECT_EQ(failed.ResponseData, kResultFalse);
}

TEST_F(JSONPlateDriversTest, CoordinatesAndMissingImagesAreWrittenAsTheServicesExpect) {
  FakeHttpPeer peer;
  // Gives the body only when exactly one request arrived; otherwise it gives a marker text that
  // none of the finds below contains. A driver that sent nothing therefore fails the check instead
  // of passing on an earlier body.
  const auto bodyOf = [&](TServiceType type, const std::string& event) {
    peer.ClearRequests();
    SendAndReport(Driver(type, peer.Url("/"), event));
    return peer.RequestCount() == 1 ? peer.LastRequest().Body : std::string("<nothing sent>");
  };
  // The event holds single precision: -23.55 is -23.549999 at six decimals.
  EXPECT_NE(bodyOf(TServiceType::stSSP_SC, R"({"licensePlate":"A","cameraLatitude":-23.5,"cameraLongitude":-23.55})")
                .find(R"("latitudeLeitura":"-23.500000","longitudeLeitura":"-23.549999")"),
            std::string::npos);
  // Coordinates go out at six decimals without trailing zeros: the float nearest -23.5505204
  // rounds to -23.550520 and is written -23.55052. The event has no longitude, which is written 0.
  EXPECT_NE(bodyOf(TServiceType::stAlertaBrasilV3_2, R"({"licensePlate":"A","cameraLatitude":-23.5505204})")
                .find(R"("latitude":-23.55052,"longitude":0})"),
            std::string::npos);
  // Without images the image members are empty texts; Helios keeps its prefix.
  EXPECT_NE(bodyOf(TServiceType::stHelios, R"({"licensePlate":"ABC1234"})").find(R"("img":"data:image/jpeg;base64,"})"),
            std::string::npos);
  EXPECT_NE(bodyOf(TServiceType::stAlertaBrasilV3_2, R"({"licensePlate":"A"})")
                .find(R"("imagem":{"imgVeiculo":"","imgPlaca":""})"),
            std::string::npos);
  // A plate with characters JSON must escape stays one string.
  EXPECT_NE(bodyOf(TServiceType::stHarpia, R"({"licensePlate":"A\"B\\C"})").find(R"("licensePlate":"A\"B\\C")"),
            std::string::npos);
}

// Traced from the cases: three characters, a hyphen, then up to four more. A short plate stops
// where it ends and a long one loses its tail, so ABCDEFGHI gives ABC-DEFG. ÁÇÃ takes two UTF-8
// bytes a letter, so the split counts characters, not bytes.
TEST_F(JSONPlateDriversTest, HeliosMasksThePlateAsAAA9999) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ABC1234", "ABC-1234"}, {"ABC1D23", "ABC-1D23"}, {"AB", "AB-"}, {"ABCDEFGHI", "ABC-DEFG"},
      {"ÁÇÃ1234", "ÁÇÃ-1234"}, {"", "-"},
  };
  for (const auto& [plate, masked] : cases) EXPECT_EQ(TRequestBridgeHelios::MaskPlate(plate), masked) << plate;
}

TEST_F(JSONPlateDriversTest, AlertaBrasil32HeadersComeFromItsHeadersTextLineByLine) {
  FakeHttpPeer peer;
  // Besides two plain lines, the text holds a value with a colon, a line with no colon, a Host
  // line, a line with an empty name and a last line without CR LF.
  const auto driver = TBridgeRequestFactory::CreateRequest(
      Service(TServiceType::stAlertaBrasilV3_2, peer.Url("/"),
              "X-Key:1\r\nX-Other:a:b\r\nthis line has no colon\r\nHost: elsewhere.example\r\n:no name\r\nX-Last:z"),
      EventOf(kPlatesEvent));
  EXPECT_TRUE(SendAndReport(driver).Success);
  ASSERT_EQ(peer.RequestCount(), 1u);
  const auto& headers = peer.LastRequest().Headers;
  EXPECT_EQ(headers.Get("X-Key"), "1");
  EXPECT_EQ(headers.Get("X-Other"), "a:b") << "a value keeps its own colons, as for every configured header";
  EXPECT_EQ(headers.Get("X-Last"), "z");
  EXPECT_EQ(headers.Get("Host"), "127.0.0.1:" + std::to_string(peer.Port())) << "the framing stays the transfer's";
  // Of all the lines, only the one with no colon holds the word colon, so finding it in no header
  // name shows that line was dropped.
  for (const auto& [name, value] : headers.Items()) EXPECT_EQ(name.find("colon"), std::string::npos) << name;
}

TEST_F(JSONPlateDriversTest, TheLoggedCopyCarriesTheImageOrItsMarkerAsLogImageSays) {
  FakeHttpPeer peer;
  // The two passes differ only in LogImage, which decides what the log keeps; the body on the wire
  // carries the image both times.
  for (const int logImage : {0, 1}) {
    SCOPED_TRACE("LogImage=" + std::to_string(logImage));
    // The log is reached through static calls, so it is freed and made anew with each pass's
    // settings, its clock fixed.
    TPlatewiseLog::Free();
    TPlatewiseLogSettings settings;
    settings.Activated = 1;
    settings.LogImage = logImage;
    settings.LogPath = Home.WithSlash();
    settings.Clock = [] { return core::EncodeDateTime(2026, 3, 5, 14, 7, 9, 45); };
    TPlatewiseLog::Create(std::move(settings));
    peer.ClearRequests();
    auto service = Service(TServiceType::stHarpia, peer.Url("/"));
    // A name per pass, so that LogOf reads the two passes apart.
    service->Name = "Harpia " + std::to_string(logImage);
    SendAndReport(TBridgeRequestFactory::CreateRequest(std::move(service), EventOf(kPlatesEvent)));
    ASSERT_EQ(peer.RequestCount(), 1u);
    EXPECT_NE(peer.LastRequest().Body.find(R"("imageData":"SU1H")"), std::string::npos) << "the sent body keeps it";
    const std::string log = LogOf("Harpia " + std::to_string(logImage));
    const std::string logged = logImage == 0 ? R"("imageData":"SU1H")" : R"("imageData":"<---IMAGE-DATA--->")";
    // The log holds the posted document, starting with its plate member.
    EXPECT_NE(log.find("Send HTTP post data: {\"licensePlate\":\"ABC1234\""), std::string::npos) << log;
    EXPECT_NE(log.find(logged), std::string::npos) << log;
    EXPECT_EQ(log.find("tok-9"), std::string::npos) << "the token stays out of the log";
  }
}

}  // namespace
}  // namespace sentrova::bridge
