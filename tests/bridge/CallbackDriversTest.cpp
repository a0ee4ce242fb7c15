// The drivers whose result comes after the delivery: Cortex and MuralhaPaulista
// (a callback through their manager), MuralhaPaulistaV1_3 (the image offered
// until the time-out) and ReceitaFederal (the direct answer or a callback,
// with a client certificate and the service's session cookie).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bridge/DeliveryPool.h"
#include "bridge/PlatewiseWebUtils.h"
#include "bridge/drivers/ParkedRequestsManager.h"
#include "bridge/drivers/RequestBridgeCortex.h"
#include "bridge/drivers/RequestBridgeMuralhaPaulista.h"
#include "bridge/drivers/RequestBridgeMuralhaPaulistaV1_3.h"
#include "bridge/drivers/RequestBridgeReceitaFederal.h"
#include "bridge/shared/LPREventRequest.h"
#include "bridge/shared/Service.h"
#include "core/DateTime.h"
#include "core/GeneralHelpers.h"
#include "platform/HttpServer.h"
#include "tests/bridge/DriverTestSupport.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/support/NullHttpConnection.h"

namespace sentrova::bridge {
namespace {

using namespace std::chrono_literals;
using sentrova::testing::FakeHttpPeer;
using sentrova::testing::PeerAnswer;
using sentrova::testing::PeerClientCertificates;
using sentrova::testing::TestCertificates;
using sentrova::testing::UnusedLoopbackPort;
using testing::DriverTest;
using testing::kResultTrue;
using testing::ReportRecorder;
using Json = nlohmann::ordered_json;

// Parses members through the event's own JSON reader. A parse failure counts as a test failure but
// the function still returns, so the pointer can then be empty.
std::shared_ptr<const TLPREventRequest> Event(const Json& members) {
  std::unique_ptr<TLPREventRequest> event;
  EXPECT_TRUE(TLPREventRequest::FromJSON(members.dump(), event));
  return std::shared_ptr<const TLPREventRequest>(std::move(event));
}

// The event most cases send. recordNumber is a string here and reaches the delivery bodies as the
// number 77, and the coordinates feed the latitude, longitude and info values checked below.
const Json kEvent = {{"licensePlate", "ABC1D23"}, {"recordNumber", "77"},      {"cameraLatitude", -23.5505},
                     {"cameraLongitude", -46.6333}, {"imageBase64", "aW1hZ2U="}};

class CallbackDriversTest : public DriverTest {
protected:
  // The parked-request managers are released before the base fixture's own teardown runs.
  void TearDown() override {
    Managers.reset();
    DriverTest::TearDown();
  }

  // Platewise.ini with lines, then the managers (which read their time-outs).
  void Start(const std::string& lines = "") {
    // Every run starts from a [Requests] section with Timeout=10000. A test's own sections are
    // appended after it, so it can add per-service WaitTimeout, address or image settings.
    sentrova::testing::WriteWholeFile(Home.Path / "Platewise.ini", "[Requests]\nTimeout=10000\n" + lines);
    Managers = std::make_unique<TParkedRequestManagers>();
  }

  // The catalogue turns the service JSON into a configured service, and the factory picks the
  // driver from its ServiceType and pairs it with the parsed event. One catalogue serves every
  // case of a test.
  std::shared_ptr<TBridgeRequest> Make(const Json& service, const Json& event = kEvent) {
    auto configured = Catalogue.FromJSONValue(service);
    EXPECT_NE(configured, nullptr);
    return TBridgeRequestFactory::CreateRequest(std::move(configured), Event(event));
  }

  // Sends as the request manager does; the report is awaited by the caller.
  void Send(const std::shared_ptr<TBridgeRequest>& driver, ReportRecorder& recorder) {
    recorder.Attach(*driver);
    driver->SetExecutor(Pool);
    driver->SendRequest();
  }

  // The token is sent exactly as configured, prefix included. The camera's ID and lane become
  // pontoCaptura and numeroFaixa in the body, and filter defaults to empty.
  static Json RestService(const char* type, const std::string& url, const std::string& filter = "") {
    return {{"ServiceType", type},
            {"ServiceName", std::string(type) + " service"},
            {"Fields", {{"ftURL", url}, {"ftAuthorizationToken", "Bearer tok-1"}, {"ftFieldsFilter", filter}}},
            {"Camera", {{"ftCameraID", "CAM-7"}, {"ftLane", 2}}}};
  }

  TServicesManager Catalogue;
  std::unique_ptr<TParkedRequestManagers> Managers;
  std::shared_ptr<TDeliveryPool> Pool = std::make_shared<TDeliveryPool>(2);
};

TEST(CallbackDeliveryBody, MembersInOrderWithEachServicesDateFormat) {
  std::unique_ptr<TLPREventRequest> event;
  ASSERT_TRUE(TLPREventRequest::FromJSON(
      R"({"licensePlate":"ABC1D23","recordNumber":"12A","cameraLatitude":-23.5,"cameraLongitude":-46.25,"imageBase64":"aW1n"})",
      event));
  // Both bodies use the same moment and differ only in separators: 09:05:03 on 2 March 2024
  // becomes 2024.03.02T09.05.03 for Cortex and 2024-03-02T09:05:03 for MuralhaPaulista.
  const double morning = core::EncodeDateTime(2024, 3, 2, 9, 5, 3);
  // recordNumber "12A" is not an integer and comes out as 0. The plate fills both plate members,
  // and the final false keeps the real image in the body.
  EXPECT_EQ(CallbackDeliveryBody(kCortexDelivery, *event, "CAM-7", 2, morning, false),
            R"({"placaDianteira":"ABC1D23","placaTraseira":"ABC1D23","dataHoraLocal":"2024.03.02T09.05.03",)"
            R"("pontoCaptura":"CAM-7","numeroFaixa":2,"latitude":-23.5,"longitude":-46.25,"recordNumber":0,)"
            R"("image":"aW1n"})");
  // With the final argument true, the image member holds the marker <---IMAGE-DATA---> instead of
  // the Base64 data, and the rest of the body is unchanged.
  EXPECT_EQ(CallbackDeliveryBody(kMuralhaPaulistaDelivery, *event, "CAM-7", 2, morning, true),
            R"({"placaDianteira":"ABC1D23","placaTraseira":"ABC1D23","dataHoraLocal":"2024-03-02T09:05:03",)"
            R"("pontoCaptura":"CAM-7","numeroFaixa":2,"latitude":-23.5,"longitude":-46.25,"recordNumber":0,)"
            R"("image":"<---IMAGE-DATA--->"})");
}

TEST(CallbackDeliveryBody, MuralhaPaulistaV1_3AndReceitaFederalBodiesByteForByte) {
  std::unique_ptr<TLPREventRequest> event;
  ASSERT_TRUE(TLPREventRequest::FromJSON(
      R"({"licensePlate":"ABC1D23","cameraLatitude":-23.5505204,"cameraLongitude":-46.6333,"imageBase64":"aW1n"})",
      event));
  const double morning = core::EncodeDateTime(2024, 3, 2, 9, 5, 3);

  TServiceMuralhaPaulistaV1_3::TFieldsMuralhaPaulistaV1_3 fields;
  fields.CompanyID = "emp-2";
  fields.IBGECode = "35x";  // not an integer: 0
  // The coordinates do not keep the input's digits: -23.5505204 is written as -23.55052 and
  // -46.6333 as -46.633301, six decimals with trailing zeros dropped.
  EXPECT_EQ(MuralhaPaulistaV1_3Body(fields, "CAM-9", *event, "http://h:1/x?a.jpeg", morning),
            R"({"codCamera":"CAM-9","empId":"emp-2","latitude":-23.55052,"longitude":-46.633301,"munIbgeCod":0,)"
            R"("placa":"ABC1D23","urlImagem":"http://h:1/x?a.jpeg","dataHora":"2024-03-02T09:05:03"})");

  TServiceReceitaFederal::TCameraReceitaFederal camera;
  camera.ID = "P-1";
  camera.Direction = "N";
  camera.SendImage = "0";
  // SendImage "0" leaves foto empty even though the event has an image. info carries the
  // coordinates with more digits, -46.6333 as -46.63330078125, and offset is the fixed text
  // -03:00.
  EXPECT_EQ(ReceitaFederalBody(&camera, *event, morning, false),
            R"({"totalLinhas":1,"offset":"-03:00","passagens":[{"placa":"ABC1D23","ponto":"P-1","sentido":"N",)"
            R"("dataHora":"2024-03-02T09:05:03","info":"Coordenadas: -23.5505199432373, -46.63330078125","foto":""}]})");
  // With SendImage "1" and the final flag true, foto holds the marker rather than the image.
  camera.SendImage = "1";
  EXPECT_NE(ReceitaFederalBody(&camera, *event, morning, true).find(R"("foto":"<---IMAGE-DATA--->")"),
            std::string::npos);
  // The log formatter puts each member on its own CRLF-ended line, and an empty object opens onto
  // a blank line before its closing brace.
  EXPECT_EQ(FormatJSONForLog(R"({"a":1,"b":{}})"), "{\r\n\"a\":1,\r\n\"b\":{\r\n\r\n}\r\n}");
}

TEST_F(CallbackDriversTest, CortexIsParkedUntilItsCallbackAndReadsContentDataAsItsRulesSay) {
  Start();
  FakeHttpPeer peer;
  struct Case {
    const char* name;
    const char* type;
    std::string callback;
    std::string data;
  };
  // Each case's callback is the body the manager receives, and data is the ResponseData expected.
  // Cortex flattens nested ContentData by joining keys (dono and nome give dononome), and an empty
  // ContentData makes it list the whole callback body. MuralhaPaulista keeps nested objects as
  // values, and a body that is not JSON yields kResultTrue.
  const std::vector<Case> cases = {
      {"Cortex, nested ContentData flattened", "stCortex",
       R"({"placa":"x","ContentData":{"situacao":"ROUBO","dono":{"nome":"Ana"}}})",
       R"([{"Key":"situacao","Value":"ROUBO"},{"Key":"dononome","Value":"Ana"}])"},
      {"Cortex, empty ContentData: the whole body", "stCortex", R"({"placa":"x","ContentData":{}})",
       R"([{"Key":"placa","Value":"x"}])"},
      {"MuralhaPaulista, ContentData member by member", "stMuralhaPaulista",
       R"({"ContentData":{"situacao":"ROUBO","dono":{"nome":"Ana"}}})",
       R"([{"Key":"situacao","Value":"ROUBO"},{"Key":"dono","Value":{"nome":"Ana"}}])"},
      {"not JSON", "stCortex", "OK", kResultTrue},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Requests from earlier cases are dropped, so WaitForRequests and LastRequest see only this
    // case's delivery.
    peer.ClearRequests();
    const auto driver = Make(RestService(testCase.type, peer.Url("/plates")));
    ReportRecorder recorder;
    Send(driver, recorder);
    ASSERT_TRUE(peer.WaitForRequests(1, 10s));
    const auto& delivery = peer.LastRequest();
    EXPECT_EQ(delivery.Method, "POST");
    EXPECT_EQ(delivery.Headers.Get("Authorization"), "Bearer tok-1") << "the token as configured";
    EXPECT_EQ(delivery.Headers.Get("Content-Type"), "application/json");
    const Json body = Json::parse(delivery.Body);
    EXPECT_EQ(body["placaDianteira"], "ABC1D23");
    // The string "77" from the event is sent as a number, and the image below goes out as the
    // event's Base64 text unchanged.
    EXPECT_EQ(body["recordNumber"], 77);
    EXPECT_EQ(body["image"], "aW1hZ2U=");
    EXPECT_FALSE(recorder.WaitForReport(300ms)) << "a 2xx answer leaves the request parked";

    // A callback of the other service never finishes it; its own does, the
    // plate compared without regard to case.
    if (std::string(testCase.type) == "stCortex") {
      // The other service's manager gets the callback first; the 200 ms wait shows that it did not
      // end this request.
      TMuralhaPaulistaRequestsManager::Instance()->AddResponse("abc1d23", testCase.callback);
      EXPECT_FALSE(recorder.WaitForReport(200ms));
      TCortexRequestsManager::Instance()->AddResponse("abc1d23", testCase.callback);
    } else {
      TCortexRequestsManager::Instance()->AddResponse("abc1d23", testCase.callback);
      EXPECT_FALSE(recorder.WaitForReport(200ms));
      TMuralhaPaulistaRequestsManager::Instance()->AddResponse("abc1d23", testCase.callback);
    }
    // Only the callback through the driver's own manager produces the report.
    ASSERT_TRUE(recorder.WaitForReport(5s));
    const auto result = recorder.Only();
    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.ResponseData, testCase.data);
    // Clears the driver's response handler before the recorder it was attached to goes out of
    // scope at the end of the iteration.
    driver->ClearOnResponse();
  }
  // The log named after the service records the event found under the plate as the event carried
  // it, in upper case.
  EXPECT_NE(LogOf("stCortex service").find("Event found for ABC1D23"), std::string::npos);
}

TEST_F(CallbackDriversTest, FailedDeliveriesAndTimeOutsEndTheRequestOnce) {
  // A WaitTimeout of 10 for both callback services, short against the 50 ms pause below, lets a
  // parked request expire once CheckTimeouts runs.
  Start("[Cortex]\nWaitTimeout=10\n[MuralhaPaulista]\nWaitTimeout=10\n");
  FakeHttpPeer peer;
  // Every answer from this peer is a 500 with the reason phrase Broken.
  peer.Reply({.Status = 500, .Reason = "Broken", .Body = "no"});
  struct Case {
    const char* name;
    const char* type;
    std::string url;
    std::string reasonStart;
    std::string logLine;
  };
  // For a 500 the reason starts with the peer's reason phrase. For a refused connection it starts
  // with the Error sending plate prefix, which the service log also carries.
  const std::vector<Case> cases = {
      {"HTTP 500", "stCortex", peer.Url("/"), "Broken", ""},
      {"connection refused", "stCortex", "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/",
       "Error sending plate ABC1D23: ", "Error sending plate ABC1D23: "},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const auto driver = Make(RestService(testCase.type, testCase.url));
    ReportRecorder recorder;
    Send(driver, recorder);
    // A failed delivery reports without waiting for any callback or time-out.
    ASSERT_TRUE(recorder.WaitForReport(10s));
    // A late callback changes nothing: the request is no longer parked.
    TCortexRequestsManager::Instance()->AddResponse("ABC1D23", R"({"placa":"ABC1D23"})");
    // The pause gives the late callback time to act before the result is read.
    std::this_thread::sleep_for(100ms);
    const auto result = recorder.Only();
    EXPECT_FALSE(result.Success);
    // rfind from position 0 checks for a prefix.
    EXPECT_EQ(result.Reason.rfind(testCase.reasonStart, 0), 0u) << result.Reason;
    if (!testCase.logLine.empty()) {
      EXPECT_NE(LogOf("stCortex service").find(testCase.logLine), std::string::npos);
    }
    driver->ClearOnResponse();
  }

  // No callback: the time-out fails it, with each service's own log line.
  FakeHttpPeer quiet;
  // Each driver stays parked after its delivery. Both managers are checked because only the
  // driver's own manager holds it, and each service writes its own log line.
  for (const auto& [type, line] : {std::pair{"stCortex", "Timeout for ABC1D23 - No response for plate ABC1D23"},
                                   std::pair{"stMuralhaPaulista", "No return for ABC1D23 - No response for plate ABC1D23"}}) {
    const auto driver = Make(RestService(type, quiet.Url("/")));
    ReportRecorder recorder;
    Send(driver, recorder);
    ASSERT_TRUE(quiet.WaitForRequests(1, 10s));
    // The pause lets the configured WaitTimeout pass before the checks.
    std::this_thread::sleep_for(50ms);
    // Time-outs are checked on demand here rather than waited for.
    TCortexRequestsManager::Instance()->CheckTimeouts();
    TMuralhaPaulistaRequestsManager::Instance()->CheckTimeouts();
    ASSERT_TRUE(recorder.WaitForReport(5s));
    // Both services report the same reason.
    EXPECT_EQ(recorder.Only().Reason, "No response for plate ABC1D23");
    EXPECT_NE(LogOf(std::string(type) + " service").find(line), std::string::npos) << type;
    driver->ClearOnResponse();
    quiet.ClearRequests();
  }
}

class MuralhaPaulistaV1_3Test : public CallbackDriversTest {
protected:
  // ftUF "3550308" becomes munIbgeCod 3550308 in the body. ftClientID is sent as the apiKey header
  // and the token as Authorization, with no prefix added.
  static Json Service(const std::string& url) {
    return {{"ServiceType", "stMuralhaPaulistaV1_3"},
            {"ServiceName", "Muralha 1.3"},
            {"Fields",
             {{"ftURL", url},
              {"ftAuthorizationToken", "tok-9"},
              {"ftClientID", "client-1"},
              {"ftCompany", "emp-2"},
              {"ftUF", "3550308"}}},
            {"Camera", {{"ftCameraID", "CAM-9"}}}};
  }

  // A connection that keeps what is written straight to it.
  struct RecordingConnection : sentrova::testing::NullHttpConnection {
    // Reports every write as successful, so a served file reaches Raw whole.
    bool WriteRaw(std::string_view bytes) override {
      Raw.append(bytes);
      return true;
    }
    std::string Raw;
  };

  // The stored image, as the gateway serves it to a download naming fileName:
  // the answer's status and content type, and its body wherever it was written.
  static platform::HttpResponse Download(const std::string& fileName) {
    // Only fileName selects what is served; the request itself is empty.
    const platform::HttpRequest request;
    platform::HttpResponse response;
    RecordingConnection connection;
    TPlatewiseRequestContext context{request, response, connection};
    TMuralhaPaulistaV1_3RequestsManager::Instance()->AddResponse(context, fileName);
    // A served file may go out through the response body or raw on the connection, so both are
    // joined before checking.
    response.Body += connection.Raw;
    return response;
  }
};

TEST_F(MuralhaPaulistaV1_3Test, StoresTheImageOffersItUntilTheTimeOutAndDeletesIt) {
  // WebAPIConfigAddress and ConnectionPort_HTTP form the host and port of the image link sent in
  // urlImagem.
  Start("[MuralhaPaulistaV1_3]\nWaitTimeout=10\nWebAPIConfigAddress=10.0.0.5\nConnectionPort_HTTP=8091\n");
  FakeHttpPeer peer;
  auto driver = Make(Service(peer.Url("/v13")));
  ReportRecorder recorder;
  Send(driver, recorder);
  ASSERT_TRUE(peer.WaitForRequests(1, 10s));
  const auto& delivery = peer.LastRequest();
  EXPECT_EQ(delivery.Headers.Get("apiKey"), "client-1");
  EXPECT_EQ(delivery.Headers.Get("Authorization"), "tok-9");
  const Json body = Json::parse(delivery.Body);
  // The body's members must come in this order. The ordered JSON type keeps them as they arrived.
  const std::vector<std::string> order = {"codCamera", "empId", "latitude", "longitude", "munIbgeCod",
                                          "placa",     "urlImagem", "dataHora"};
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, order);
  // -23.5505 comes out as -23.550501, with six decimals.
  EXPECT_EQ(body["latitude"], -23.550501);
  EXPECT_EQ(body["munIbgeCod"], 3550308);
  const std::string link = body["urlImagem"];
  const std::string prefix = "http://10.0.0.5:8091/Interfaces/Gateway/MuralhaPaulistaV13/GetSnapShot?";
  ASSERT_EQ(link.rfind(prefix, 0), 0u) << link;
  // The link ends in the stored file's name, which is also its name under PlatewiseImageData in
  // the home folder.
  const std::string fileName = link.substr(prefix.size());
  const auto stored = Home.Path / "PlatewiseImageData" / fileName;
  EXPECT_TRUE(std::filesystem::exists(stored));

  // Downloads: the name in any case finds the file; another name does not.
  std::string upper = fileName;
  // toupper takes unsigned char values, hence the casts.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto served = Download(upper);
  EXPECT_EQ(served.Status, 200);
  EXPECT_EQ(served.ContentType, "image/jpeg");
  EXPECT_EQ(served.Body, "image");
  // A name that climbs out of the image folder and holds a quote finds nothing; the 404 body
  // echoes it back.
  const auto missing = Download(R"(../Platewise.ini"x)");
  EXPECT_EQ(missing.Status, 404);
  EXPECT_EQ(missing.Body, R"({"error":"File not found","path":"../Platewise.ini\"x"})") << "escaped, never opened";

  // The request stays parked while the image is on offer.
  EXPECT_FALSE(recorder.WaitForReport(200ms));
  // Waits past the WaitTimeout of 10 before the check.
  std::this_thread::sleep_for(20ms);
  TMuralhaPaulistaV1_3RequestsManager::Instance()->CheckTimeouts();
  ASSERT_TRUE(recorder.WaitForReport(5s));
  const auto result = recorder.Only();
  EXPECT_TRUE(result.Success) << "the time-out is this service's success";
  EXPECT_EQ(result.ResponseData, "");
  driver->ClearOnResponse();
  // Stopping the pool first leaves no queued task holding the driver, so the reset below can be
  // what destroys it.
  ASSERT_TRUE(Pool->Stop(5s));
  driver.reset();
  EXPECT_FALSE(std::filesystem::exists(stored)) << "the image goes with the driver";
}

TEST_F(MuralhaPaulistaV1_3Test, AnImageThatCannotBeStoredFailsTheDeliveryAtOnce) {
  FakeHttpPeer peer;
  // 3,000,000 bytes are 2929.69 KiB, which rounds to 2930.
  const std::string image = core::RawStringToBase64(std::string(3'000'000, 'x'));
  const Json event = {{"licensePlate", "ABC1D23"}, {"imageBase64", image}};
  struct Case {
    const char* name;
    std::string settings;
    bool blockFolder;
    bool sent;
  };
  // FileSizeMaxMB is compared with the rounded 2930: 2929 rejects the image and 2930 lets it
  // through, so a size equal to the limit passes.
  const std::vector<Case> cases = {
      {"below the limit", "FileSizeMaxMB=2929\n", false, false},
      {"at the limit", "FileSizeMaxMB=2930\n", false, true},
      {"folder not writable", "", true, false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Managers are rebuilt for every case, so each reads its own settings from the ini that Start
    // writes.
    Managers.reset();
    // WaitTimeout=30000 keeps a stored request parked throughout the case.
    Start("[MuralhaPaulistaV1_3]\nWaitTimeout=30000\n" + testCase.settings);
    // Each case starts without the image folder.
    std::filesystem::remove_all(Home.Path / "PlatewiseImageData");
    // A regular file at the folder's path keeps the image from being stored.
    if (testCase.blockFolder) std::ofstream(Home.Path / "PlatewiseImageData") << "a file where the folder goes";
    peer.ClearRequests();
    auto driver = Make(Service(peer.Url("/v13")), event);
    ReportRecorder recorder;
    Send(driver, recorder);
    if (testCase.sent) {
      ASSERT_TRUE(peer.WaitForRequests(1, 10s));
      EXPECT_FALSE(recorder.WaitForReport(200ms));
      // The delivered request is held by the manager as its single parked entry.
      EXPECT_EQ(TMuralhaPaulistaV1_3RequestsManager::Instance()->Count(), 1u);
    } else {
      ASSERT_TRUE(recorder.WaitForReport(5s)) << "failed at once, not at the time-out";
      EXPECT_FALSE(recorder.Only().Success);
      // An image that cannot be stored stops the delivery before any request is sent and before
      // any parking.
      EXPECT_EQ(peer.RequestCount(), 0u);
      EXPECT_EQ(TMuralhaPaulistaV1_3RequestsManager::Instance()->Count(), 0u);
    }
    driver->ClearOnResponse();
    driver.reset();
    // Removes the blocking file, or the image folder once the driver's reset has taken its image.
    std::filesystem::remove(Home.Path / "PlatewiseImageData");
  }
}

class ReceitaFederalTest : public CallbackDriversTest {
protected:
  // ftCertFile names the certificate inside the home folder, and ftPassword carries the test
  // passphrase for its key.
  Json Service(const std::string& url, const std::string& certFile = "client.pem") {
    return {{"ServiceType", "stReceitaFederal"},
            {"ServiceName", "Receita"},
            {"Fields",
             {{"ftURL", url}, {"ftCertFile", certFile}, {"ftPassword", TestCertificates::Shared().ClientPassphrase}}},
            {"Camera", {{"ftCameraID", "P-1"}, {"ftDirection", "N"}, {"ftImageHitPercentage", "1"}}}};
  }
  void SetUp() override {
    CallbackDriversTest::SetUp();
    // The combined certificate and key are copied into the home folder as client.pem, the default
    // ftCertFile, before each test.
    std::filesystem::copy_file(TestCertificates::Shared().ClientCombinedFile, Home.Path / "client.pem");
  }
};

TEST_F(ReceitaFederalTest, PresentsItsCertificateKeepsTheCookieAndFinishesFromTheWholeBody) {
  Start("CaFile=" + TestCertificates::Shared().CaFile + "\n");
  // The peer refuses a connection without a client certificate, so any answer shows that the
  // certificate was presented.
  FakeHttpPeer peer({.Tls = true, .ClientCertificates = PeerClientCertificates::Required});
  PeerAnswer first{.ContentType = "application/json",
                   .Body = R"({"ContentData":{"situacao":"OK","n":{"a":1}}})"};
  first.Header("Set-Cookie", "SID=1; path=/");
  // Only the first answer carries the cookie and the ContentData body. Later answers use the Reply
  // set below, whose body arrives in two parts 50 ms apart.
  peer.ReplyOnce(first);
  peer.Reply({.ContentType = "application/json", .BodyParts = {R"({"situ)", R"(acao":"ROUBO"})"}, .PartPause = 50ms});

  auto driver = Make(Service(peer.Url("/passagens")));
  ReportRecorder recorder;
  Send(driver, recorder);
  ASSERT_TRUE(recorder.WaitForReport(10s));
  // The direct answer finishes the request at once. ContentData members become Key/Value pairs,
  // with nested objects kept as values.
  EXPECT_EQ(recorder.Only().ResponseData, R"([{"Key":"situacao","Value":"OK"},{"Key":"n","Value":{"a":1}}])");
  driver->ClearOnResponse();
  const auto& delivery = peer.LastRequest();
  // The delivery goes out as HTTP/1.0, and the Authorization header carries the certificate file's
  // name.
  EXPECT_EQ(delivery.Version, 10);
  EXPECT_EQ(delivery.ClientCertificateSubject, TestCertificates::Shared().ClientSubject);
  EXPECT_EQ(delivery.Headers.Get("Authorization"), "client.pem");
  EXPECT_EQ(delivery.Headers.Get("User-Agent"), "Sentrova Platewise");
  const Json body = Json::parse(delivery.Body);
  EXPECT_EQ(body["totalLinhas"], 1);
  EXPECT_EQ(body["offset"], "-03:00");
  // info carries the coordinates as -23.550500869751 and -46.63330078125 rather than -23.5505 and
  // -46.6333.
  EXPECT_EQ(body["passagens"][0]["info"], "Coordenadas: -23.550500869751, -46.63330078125");
  EXPECT_EQ(body["passagens"][0]["foto"], "aW1hZ2U=");
  // The first delivery carries no cookie, since none had been received yet.
  EXPECT_FALSE(delivery.Headers.Contains("Set-Cookie"));

  // The second delivery sends the cookie back; its body came in two parts and
  // is read whole.
  auto second = Make(Service(peer.Url("/passagens")));
  ReportRecorder secondRecorder;
  Send(second, secondRecorder);
  ASSERT_TRUE(secondRecorder.WaitForReport(10s));
  EXPECT_EQ(secondRecorder.Only().ResponseData, R"([{"Key":"situacao","Value":"ROUBO"}])");
  // The first answer's cookie comes back in a request header named Set-Cookie, copied verbatim.
  EXPECT_EQ(peer.LastRequest().Headers.Get("Set-Cookie"), "SID=1; path=/");
  second->ClearOnResponse();
}

// The URL is each client's own service field: a cookie one origin (scheme,
// host, port) set goes back to that origin only, never to another client's
// service, and an origin's first cookie stays.
TEST_F(ReceitaFederalTest, ACookieGoesBackOnlyToTheOriginThatSetIt) {
  Start("CaFile=" + TestCertificates::Shared().CaFile + "\n");
  FakeHttpPeer first({.Tls = true, .ClientCertificates = PeerClientCertificates::Required});
  FakeHttpPeer second({.Tls = true, .ClientCertificates = PeerClientCertificates::Required});
  // Builds a JSON answer, with a Set-Cookie header only when a cookie is given.
  const auto answer = [](const char* cookie) {
    PeerAnswer reply{.ContentType = "application/json", .Body = R"({"situacao":"OK"})"};
    if (cookie != nullptr) reply.Header("Set-Cookie", cookie);
    return reply;
  };
  // What the delivery to peer carried as its Set-Cookie line; empty for none.
  const auto deliver = [this](FakeHttpPeer& peer) {
    auto driver = Make(Service(peer.Url("/passagens")));
    ReportRecorder recorder;
    Send(driver, recorder);
    EXPECT_TRUE(recorder.WaitForReport(10s));
    driver->ClearOnResponse();
    const auto& request = peer.LastRequest();
    // Returns the text "(none)" when the delivery had no Set-Cookie header.
    return request.Headers.Contains("Set-Cookie") ? request.Headers.Get("Set-Cookie") : std::string("(none)");
  };
  first.Reply(answer("SID=first; path=/"));
  second.Reply(answer(nullptr));
  // The first origin's cookie arrives only in this delivery's answer, so the delivery itself
  // carries none.
  EXPECT_EQ(deliver(first), "(none)");
  EXPECT_EQ(deliver(second), "(none)") << "another origin never receives the first one's cookie";
  second.Reply(answer("SID=second; path=/"));
  // The second origin's cookie arrives in this answer, so only the next delivery carries it.
  EXPECT_EQ(deliver(second), "(none)");
  EXPECT_EQ(deliver(second), "SID=second; path=/");
  first.Reply(answer("SID=changed; path=/"));
  // The changed cookie in the first origin's answer does not replace the one already stored.
  EXPECT_EQ(deliver(first), "SID=first; path=/") << "each origin keeps its first cookie";
  EXPECT_EQ(deliver(first), "SID=first; path=/");
  // One stored cookie per origin; the two peers listen on different ports, so there are two
  // origins.
  EXPECT_EQ(TReceitaFederalRequestsManager::Instance()->CookieOrigins(), 2u);
}

TEST_F(ReceitaFederalTest, FailuresAndWhatStaysParked) {
  // WaitTimeout=2000 keeps the parked cases waiting past the 500 ms check.
  Start("CaFile=" + TestCertificates::Shared().CaFile + "\n[ReceitaFederal]\nWaitTimeout=2000\n");
  FakeHttpPeer peer({.Tls = true, .ClientCertificates = PeerClientCertificates::Required});
  // The program's own certificate (one the peer would accept) and a link.
  std::filesystem::copy_file(Home.Path / "client.pem", Home.Path / "SSLCert");
  std::filesystem::create_symlink("client.pem", Home.Path / "link.pem");
  struct Case {
    const char* name;
    std::string plate;
    std::string certFile;
    PeerAnswer answer;
    std::string reasonHas;  // empty: parked, no report
  };
  // The certificate must be a regular file inside the home folder. A parent step, an absolute
  // path, the name of the program's own certificate and a symbolic link each fail with their own
  // reason. A 500 fails even with a JSON body that a 200 would accept.
  const std::vector<Case> cases = {
      {"error status with a JSON body", "ABC1D23", "client.pem",
       {.Status = 500, .ContentType = "application/json", .Body = R"({"situacao":"OK"})"}, "500"},
      {"certificate outside the program folder", "ABC1D23", "../client.pem", {}, "program's folder"},
      {"absolute certificate path", "ABC1D23", "/etc/ssl/private/key.pem", {}, "program's folder"},
      {"the program's own certificate", "ABC1D23", "SSLCert", {}, "must not be one of the program's own TLS files"},
      {"a link to a certificate", "ABC1D23", "link.pem", {}, "must not be a symbolic link"},
      {"no body: waits for the callback", "ABC1D23", "client.pem", {.Status = 200}, ""},
      {"noPlate: nothing sent", "NOPLATE", "client.pem", {}, ""},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    peer.ClearRequests();
    peer.ReplyOnce(testCase.answer);
    auto driver = Make(Service(peer.Url("/passagens"), testCase.certFile),
                       {{"licensePlate", testCase.plate}, {"imageBase64", "aW1n"}});
    ReportRecorder recorder;
    Send(driver, recorder);
    if (testCase.reasonHas.empty()) {
      // The request waits parked from the start, while its delivery is on
      // its way: the callback below ends the wait at once, so the delivery
      // must have reached the peer first, or it reaches it during the next
      // case.
      if (testCase.plate != "NOPLATE") {
        ASSERT_TRUE(peer.WaitForRequests(1, 10s));
      }
      EXPECT_FALSE(recorder.WaitForReport(500ms));
      // The callback is matched by plate alone. NOPLATE is parked too, even though nothing was
      // sent for it.
      TReceitaFederalRequestsManager::Instance()->AddResponse(testCase.plate, R"({"ContentData":{"r":"late"}})");
      ASSERT_TRUE(recorder.WaitForReport(5s));
      EXPECT_EQ(recorder.Only().ResponseData, R"([{"Key":"r","Value":"late"}])");
      if (testCase.plate == "NOPLATE") {
        EXPECT_EQ(peer.RequestCount(), 0u);
      }
    } else {
      ASSERT_TRUE(recorder.WaitForReport(10s));
      const auto result = recorder.Only();
      EXPECT_FALSE(result.Success);
      EXPECT_NE(result.Reason.find(testCase.reasonHas), std::string::npos) << result.Reason;
      // Every failure reason, whether from HTTP or from the certificate, starts with the same
      // prefix naming the plate.
      EXPECT_EQ(result.Reason.rfind("Error sending plate ABC1D23: ", 0), 0u) << result.Reason;
    }
    driver->ClearOnResponse();
  }
  // The NOPLATE case writes a completed line with status 200 to the service's log.
  EXPECT_NE(LogOf("Receita").find("200 - Request completed: NoPlate: NoPlate"), std::string::npos);
}

}  // namespace
}  // namespace sentrova::bridge
