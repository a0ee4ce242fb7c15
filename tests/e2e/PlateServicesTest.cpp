// One plate read through a running platewise to the services that answer
// directly: AlertaBrasil, Helios and SSP/SC (JSON), Detecta (a token first,
// then the passage) and ONE (SOAP over HTTPS with a client certificate). Each
// is a fake of its own on loopback; their results arrive as one combined
// answer on the client's monitoring stream.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e/MonitoringStream.h"
#include "tests/peers/FakeDetectaPeer.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/peers/FakeONEPeer.h"

namespace {

using namespace sentrova::testing;
using Json = nlohmann::ordered_json;

TEST(PlateServices, AnEventNamingSeveralServicesGetsTheirResultsInOneAnswer) {
  const auto& certificates = TestCertificates::Shared();
  FakeHttpPeer alerta, helios, sspsc;
  alerta.Reply({.ContentType = "application/json", .Body = R"({"ContentData":{"status":"ok"}})"});
  helios.Reply({.Status = 201, .Body = "created"});
  sspsc.Reply({.Body = "{}"});
  FakeDetectaPeer detecta;
  detecta.Grant("Bearer", "e2e-token");
  FakeONEPeer one;
  one.AnswerStatus("100", "Autorizado");

  // [Requests] CaFile gives platewise the test certificates' CA for its outgoing requests, and the
  // ONE fake is reached over HTTPS.
  RunningPlatewise platewise("[Requests]\nCaFile=" + certificates.CaFile + "\n");
  // The certificate goes into platewise's home folder because the ONE service's ftCertFile below
  // names it only as one.pem; its passphrase travels as ftPassword.
  std::filesystem::copy_file(certificates.ClientCombinedFile, platewise.Home.Folder.Path / "one.pem");
  ClientSession session(platewise);
  Stream stream(platewise, session);
  // The stream must be open before the event is posted: as WaitUntilOpen notes, only a stream
  // registered by then receives the answers posted afterwards.
  ASSERT_TRUE(stream.WaitUntilOpen());

  const Json services = {
      {{"ServiceType", "stAlertaBrasil"},
       {"ServiceName", "Alerta"},
       {"Fields", {{"ftURL", alerta.Url("/passagens")}, {"ftHTTPHeaders", "X-Api:abc"}, {"ftCompany", "Sentrova"},
                   {"ftKey", "k-1"}}},
       {"Camera", {{"ftCameraID", "CAM-7"}}}},
      {{"ServiceType", "stHelios"},
       {"ServiceName", "Helios"},
       {"Fields", {{"ftURL", helios.Url("/")}, {"ftAuthorizationToken", "h-tok"}}},
       {"Camera", {{"ftCameraID", "CAM-7"}}}},
      {{"ServiceType", "stSSP_SC"},
       {"ServiceName", "SSP"},
       {"Fields", {{"ftURL", sspsc.Url("/")}, {"ftAuthorizationToken", "s-tok"}}},
       {"Camera", {{"ftCameraID", "CAM-7"}}}},
      {{"ServiceType", "stDetectaSP"},
       {"ServiceName", "Detecta"},
       {"Fields", {{"ftURL", detecta.PassageUrl()}, {"ftAuthorizationURL", detecta.TokenUrl()},
                   {"ftClientID", detecta.ClientId}, {"ftClientSecret", detecta.ClientSecret}}},
       {"Camera", {{"ftCameraID", "7"}, {"ftDescription", "Gate"}}}},
      {{"ServiceType", "stONE"},
       {"ServiceName", "ONE"},
       {"Fields", {{"ftURL", one.Url()}, {"ftCertFile", "one.pem"}, {"ftPassword", certificates.ClientPassphrase},
                   {"ftEnvironment", "2"}, {"ftUF", "35-SP"}, {"ftCNPJ", "12345678000199"}, {"ftCompany", "Sentrova"}}},
       {"Camera", {{"ftCameraID", "CAM-7"}, {"ftDescription", "Gate"}, {"ftDirection", "E-Entrada"}}}},
  };
  // The plate carries an '&' so the checks below can see how each service's encoding treats it;
  // CustomData is expected back unchanged in the answer.
  const Json post = {{"Services", services},
                     {"Event", {{"licensePlate", "ABC&1D23"}, {"recordNumber", "9"}, {"hit", "90"},
                                {"cameraLatitude", -23.5}, {"cameraLongitude", -46.25}, {"imageBase64", "SU1H"}}},
                     {"CustomData", {{"RecordNumber", 9}}}};
  const auto accepted = platewise.Post("/Interfaces/Event?" + session.Query(), post.dump());
  ASSERT_EQ(accepted.Status, 200) << accepted.Body;

  // Answers() skips keep-alive parts, so this waits up to 30 s for the first real answer, which
  // holds all five services' results together.
  ASSERT_TRUE(WaitFor([&] { return !stream.Answers().empty(); }, 30s));
  const Json answer = stream.Answers().front();
  ASSERT_EQ(answer["Services"].size(), 5u) << answer.dump();
  // Keying entries by ServiceName makes the comparison independent of the order in which the
  // services appear in the answer.
  std::map<std::string, Json> byName;
  for (const auto& entry : answer["Services"]) byName[entry["ServiceName"].get<std::string>()] = entry;
  // Each entry is compared as an ordered_json dump, so key order counts as well as values; Helios
  // replied 201 "created" and SSP "{}", yet both are expected to report Result true.
  const std::map<std::string, std::string> expected = {
      {"Alerta", R"({"ServiceType":"stAlertaBrasil","ServiceName":"Alerta","Data":[{"Key":"status","Value":"ok"}]})"},
      {"Helios", R"({"ServiceType":"stHelios","ServiceName":"Helios","Data":[{"Key":"Result","Value":"true"}]})"},
      {"SSP", R"({"ServiceType":"stSSP_SC","ServiceName":"SSP","Data":[{"Key":"Result","Value":"true"}]})"},
      {"Detecta", R"({"ServiceType":"stDetectaSP","ServiceName":"Detecta","Data":[{"Key":"Result","Value":"true"}]})"},
      {"ONE", R"({"ServiceType":"stONE","ServiceName":"ONE","Data":[{"Request":"Autorizado"}]})"},
  };
  // byName[name] inserts a null entry for a missing service, and its dump "null" then fails the
  // comparison with that service's name shown.
  for (const auto& [name, entry] : expected) EXPECT_EQ(byName[name].dump(), entry) << name;
  EXPECT_EQ(answer["CustomData"].dump(), R"({"RecordNumber":9})");

  // What each service received.
  EXPECT_NE(alerta.LastRequest().Body.find(R"("placa":"ABC&1D23","velocidade":0,)"), std::string::npos);
  EXPECT_EQ(alerta.LastRequest().Headers.Get("X-Api"), "abc");
  // Helios receives the plate reshaped, as "ABC-&1D2", not as it was read.
  EXPECT_NE(helios.LastRequest().Body.find(R"("plc":"ABC-&1D2")"), std::string::npos);
  // Exactly one token request precedes the passage, and the passage carries the granted type and
  // token as its Authorization header.
  EXPECT_EQ(detecta.Token.RequestCount(), 1u);
  EXPECT_EQ(detecta.Passage.LastRequest().Headers.Get("Authorization"), "Bearer e2e-token");
  ASSERT_EQ(one.Readings().size(), 1u);
  // ONE's SOAP message escapes the '&', yet the fake's parsed reading must give back the plate
  // whole.
  EXPECT_EQ(one.Readings().front().Plate(), "ABC&1D23") << "escaped in the message, whole at the service";
  // The subject matches only if platewise presented the client certificate from one.pem on the
  // HTTPS connection.
  EXPECT_EQ(one.Http.LastRequest().ClientCertificateSubject, certificates.ClientSubject);
}

}  // namespace
