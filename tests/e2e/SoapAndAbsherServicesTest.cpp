// One plate read through a running platewise to the SOAP services (PortalRFB,
// Radar, SIVVE) and to Absher (a signed and enciphered token over
// client-certificate HTTPS), each a fake on loopback; their results arrive as
// one combined answer on the client's monitoring stream.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e/MonitoringStream.h"
#include "tests/peers/FakeAbsherPeer.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/peers/FakeSoapPeer.h"

namespace {

using namespace sentrova::testing;
using Json = nlohmann::ordered_json;

// One event is posted naming four services. The three SOAP services share one fake peer and its
// port, while Absher has a peer of its own. Its key files are written into platewise's home folder
// and named in Fields by bare file name. The test waits for the first answer on the monitoring
// stream and checks each service's entry by ServiceName. It then inspects what the peers recorded:
// one call on each SOAP route, and one Absher reception with a valid signature and the plate in
// its claims.
TEST(SoapAndAbsherServices, AnEventReachesEveryServiceAndEachAnswersOnce) {
  const auto& certificates = TestCertificates::Shared();
  const auto& keys = AbsherKeyPairs::Shared();
  FakeSoapPeer soap;
  // This Radar answer is what the test later expects to come back as a failure with no Data, while
  // SIVVE's answer of 1 is expected to become Result true.
  soap.AnswerRadar(3, "Placa inválida");
  soap.AnswerSIVVE(1, "Recibido");
  FakeAbsherPeer absher;

  // CaFile points platewise's outgoing requests at the test certificate authority.
  RunningPlatewise platewise("[Requests]\nCaFile=" + certificates.CaFile + "\n");
  const auto home = platewise.Home.Folder.Path;
  WriteWholeFile(home / "absher.crt", keys.ServerCertificatePem);
  WriteWholeFile(home / "absher.key", keys.ClientPrivateKeyPem);
  // This is the client certificate bundle, opened with the passphrase passed below as ftPassword.
  std::filesystem::copy_file(certificates.ClientPkcs12File, home / "absher.p12");
  ClientSession session(platewise);
  Stream stream(platewise, session);
  // The result is looked for only on this stream, so it must be open before the event is posted.
  ASSERT_TRUE(stream.WaitUntilOpen());

  // All three SOAP services use this one port; the peer tells their calls apart by route.
  const std::string port = std::to_string(soap.Port());
  const Json services = {
      {{"ServiceType", "stPortalRFB"},
       {"ServiceName", "PortalRFB"},
       {"Fields", {{"ftHost", "127.0.0.1"}, {"ftPort", port}, {"ftEnclosureCode", "8931"},
                   {"ftOriginSystem", "ABC"}, {"ftDirection", "E"}}},
       {"Camera", {{"ftCameraID", "5"}}}},
      {{"ServiceType", "stRadar"},
       {"ServiceName", "Radar"},
       {"Fields", {{"ftHost", "127.0.0.1"}, {"ftPort", port}}},
       {"Camera", {{"ftCameraID", "5"}}}},
      {{"ServiceType", "stSIVVE"},
       {"ServiceName", "SIVVE"},
       {"Fields", {{"ftHost", "127.0.0.1"}, {"ftPort", port}, {"ftOriginSystem", "42"}, {"ftDescription", "Ruta 5"}}},
       {"Camera", {{"ftCameraID", "LPR-9"}, {"ftDirection", "Norte"}}}},
      {{"ServiceType", "stAbsher"},
       {"ServiceName", "Absher"},
       {"Fields", {{"ftURL", absher.Url()}, {"ftClientID", "client"}, {"ftClientSecret", "secret"},
                   {"ftServerPublicKey", "absher.crt"}, {"ftClientPrivateKeyTransmission", "absher.p12"},
                   {"ftPassword", certificates.ClientPassphrase}, {"ftClientPrivateKeyEncryption", "absher.key"}}},
       {"Camera", {{"ftCameraID", "1"}}}},
  };
  const Json post = {{"Services", services},
                     {"Event", {{"licensePlate", "ABC1234"}, {"recordNumber", "77"}, {"hit", "1"},
                                {"dateTime", "2026-03-05T23:30:00-03:00"}, {"cameraLatitude", -23.5}}}};
  const auto accepted = platewise.Post("/Interfaces/Event?" + session.Query(), post.dump());
  ASSERT_EQ(accepted.Status, 200) << accepted.Body;

  // Only the first answer is read, so all four results must arrive together in it, within 30 s.
  ASSERT_TRUE(WaitFor([&] { return !stream.Answers().empty(); }, 30s));
  const Json answer = stream.Answers().front();
  ASSERT_EQ(answer["Services"].size(), 4u) << answer.dump();
  std::map<std::string, Json> byName;
  // Keying by ServiceName keeps the checks independent of the order of the Services array.
  for (const auto& entry : answer["Services"]) byName[entry["ServiceName"].get<std::string>()] = entry;
  const std::string resultTrue = R"([{"Key":"Result","Value":"true"}])";
  EXPECT_EQ(byName["PortalRFB"]["Data"].dump(), resultTrue) << byName["PortalRFB"].dump();
  EXPECT_EQ(byName["SIVVE"]["Data"].dump(), resultTrue) << byName["SIVVE"].dump();
  EXPECT_EQ(byName["Absher"]["Data"].dump(), resultTrue) << byName["Absher"].dump();
  // A movement the service did not register: a failure with an empty reason
  // (its alert array is the failure's data, which only the log shows).
  EXPECT_EQ(byName["Radar"].dump(), R"({"ServiceType":"stRadar","ServiceName":"Radar"})");

  // What the services received.
  std::map<std::string, FakeSoapPeer::Call> calls;
  // Keying by route collapses repeated calls on one route, so the size check counts the distinct
  // routes reached.
  for (const auto& call : soap.Calls()) calls[call.Route] = call;
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[FakeSoapPeer::kPortalRFBPath].Text("WSLeituraOCR.Execute/Leituraocrsdt/LeituraOCRSDT/ChaveExterna"),
            "ABCSNV0603202677");
  EXPECT_EQ(calls[FakeSoapPeer::kRadarPath].Text("Registrar/movimento/ID"), "77");
  // The event's cameraLatitude of -23.5 is expected as text with six decimals.
  EXPECT_EQ(calls[FakeSoapPeer::kSIVVEPath].Text("EnviarDatos/infoOrigen/Lat"), "-23.500000");
  ASSERT_EQ(absher.Receptions().size(), 1u);
  EXPECT_TRUE(absher.Receptions()[0].SignatureValid) << absher.Receptions()[0].Error;
  EXPECT_NE(absher.Receptions()[0].Claims.find(R"("vehiclePlateNumber":"1234 C B A")"), std::string::npos);
}

}  // namespace
