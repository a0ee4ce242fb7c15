// The Absher driver: the plate form, the token (checked by the fake service
// with OpenSSL and by an independent JOSE implementation, Debian's
// python3-jwcrypto) and the one report of each delivery.

#include "bridge/drivers/BridgeRequestAbsher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "bridge/drivers/JOSETokens.h"
#include "tests/bridge/DriverAnswers.h"
#include "tests/bridge/DriverTestSupport.h"
#include "tests/bridge/PlateDriverTestSupport.h"
#include "tests/peers/FakeAbsherPeer.h"
#include "tests/peers/FakeHttpPeer.h"

namespace sentrova::bridge {
namespace {

using sentrova::testing::AbsherKeyPairs;
using sentrova::testing::FakeAbsherPeer;
using sentrova::testing::PeerAnswer;
using sentrova::testing::TestCertificates;
using testing::DriverTest;
using testing::EventOf;
using testing::kResultTrue;
using testing::SendAndReport;
using testing::ServiceOf;
using TFields = TServiceAbsher::TFieldsAbsher;
using TCamera = TServiceAbsher::TCameraAbsher;

// The formatter puts every digit first, in the order met and written as ASCII, then a space, then
// each other character in reverse order with a space between them: "ABC1234" gives "1234" and then
// "C B A". No space is added when either part is empty, as the digits-only and letters-only cases
// show.
TEST(AbsherPlate, DigitsComeFirstThenTheOtherCharactersReversed) {
  struct Case {
    const char* name;
    std::string plate;
    std::string formatted;
  };
  // Beyond reordering, the Arabic letters case expects some letters to come out as characters
  // other than those given, so the formatter maps as well as reverses. Persian digits are not
  // taken as digits, so they go to the letter part.
  const std::vector<Case> cases = {
      {"Latin", "ABC1234", "1234 C B A"},
      {"digits only", "1234", "1234"},
      {"letters only", "ABC", "C B A"},
      {"empty", "", ""},
      {"a hyphen is a letter", "AB-12", "12 - B A"},
      {"Arabic-Indic digits", "AB\u0661\u0662\u0663", "123 B A"},
      {"mixed digits keep their order", "1\u06612\u06623", "11223"},
      {"Arabic letters", "\u0628\u0627\u0649\u0667\u0660", "70 \u064A \u0623 \u0628"},
      {"Persian digits are letters", "\u06F51", "1 \u06F5"},
      {"a character outside the BMP stays whole", "\U0001F697" "7", "7 \U0001F697"},
  };
  for (const Case& testCase : cases) {
    // SCOPED_TRACE names the failing case, since all the cases share one EXPECT_EQ.
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(TRequestBridgeAbsher::GetFormattedPlate(testCase.plate), testCase.formatted);
  }
}

TEST(AbsherPlate, NoncesAndClaims) {
  // A nonce is UUID-shaped: 36 characters of lowercase hex in groups of 8, 4, 4, 4 and 12. A
  // second call must give a different one.
  const std::string nonce = TRequestBridgeAbsher::GenerateNonce();
  EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << nonce;
  EXPECT_NE(nonce, TRequestBridgeAbsher::GenerateNonce());
  // The claims are one JSON string with its keys in a fixed order. The third argument picks the
  // registration type: 16711680 gives PRIVATE_TRANSPORT and 255 gives PRIVATE.
  EXPECT_EQ(TRequestBridgeAbsher::Claims("1234 C B A", "n-1", 16711680),
            R"({"action":"VERIFY_TRAVEL_REQUEST","vehiclePlateNumber":"1234 C B A","transactionId":"n-1",)"
            R"("vehicleRegistrationType":"PRIVATE_TRANSPORT"})");
  EXPECT_NE(TRequestBridgeAbsher::Claims("1", "n", 255).find(R"("vehicleRegistrationType":"PRIVATE"})"),
            std::string::npos);
}

TEST(AbsherToken, BadKeysAreRefusedWithAReason) {
  // The first argument is the service's certificate and the second the client's private key. Text
  // that is neither throws std::runtime_error.
  const auto& keys = AbsherKeyPairs::Shared();
  EXPECT_THROW(MakeSignedEncryptedToken("{}", "no key", keys.ClientPrivateKeyPem), std::runtime_error);
  EXPECT_THROW(MakeSignedEncryptedToken("{}", keys.ServerCertificatePem, "no key"), std::runtime_error);
  // A certificate whose key is not RSA (the test CA's are EC keys).
  const std::string ecCertificate = sentrova::testing::ReadWholeFile(TestCertificates::Shared().CaFile);
  // FAIL() is reached only when no exception is thrown, and the exception that is caught must name
  // the key type as its reason.
  try {
    MakeSignedEncryptedToken("{}", ecCertificate, keys.ClientPrivateKeyPem);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("not an RSA key"), std::string::npos) << error.what();
  }
}

class AbsherTest : public DriverTest {
protected:
  // The key files go under the program folder because the driver refuses key paths outside it, as
  // the failure cases below check.
  void SetUp() override {
    DriverTest::SetUp();
    const auto& keys = AbsherKeyPairs::Shared();
    // The service's key files, in the program folder as the service names them.
    std::filesystem::create_directories(Home.Path / "keys");
    // The blank lines and spaces around the certificate check that the reader accepts a PEM block
    // with whitespace around it.
    sentrova::testing::WriteWholeFile(Home.Path / "keys" / "server.crt", "\n  " + keys.ServerCertificatePem + "\n\n");
    sentrova::testing::WriteWholeFile(Home.Path / "keys" / "client.key", keys.ClientPrivateKeyPem);
    std::filesystem::copy_file(TestCertificates::Shared().ClientPkcs12File, Home.Path / "client.p12");
    // CaFile lets the driver verify the fake service's certificate against the test CA. The
    // handshake test rewrites this file without it and expects the certificate to be refused.
    sentrova::testing::WriteWholeFile(Home.Path / "Platewise.ini",
                                      "[Requests]\nTimeout=10000\nCaFile=" + TestCertificates::Shared().CaFile + "\n");
  }

  // adjust runs after the default fields are set, so a case changes only the field it is about.
  std::shared_ptr<TBridgeRequest> Driver(const std::string& url, const std::string& event,
                                         const std::function<void(TFields&)>& adjust = {}) {
    auto service = ServiceOf<TServiceAbsher, TFields, TCamera>("Absher", [&](TFields& fields, TCamera&) {
      fields.URL = url;
      fields.ClientId = "platewise-client";
      fields.ClientSecret = "s3cr3t";
      fields.ServerPublicKey = "keys/server.crt";
      // A backslash in this path and slashes in the others check that both separators resolve
      // within the program folder.
      fields.ClientPrivateKeyForEncryption = "keys\\client.key";
      fields.ClientPrivateKeyForTransmission = "client.p12";
      // This is the passphrase of the PKCS#12 file; the handshake test supplies a wrong one.
      fields.CertificatePrivatePass = TestCertificates::Shared().ClientPassphrase;
      if (adjust) adjust(fields);
    });
    return TBridgeRequestFactory::CreateRequest(std::move(service), EventOf(event));
  }
};

// Runs the independent implementation on a token: verifies the JWS with the
// client's public key, deciphers the JWE with the service's private key, and
// answers {"jws": header, "jwe": header, "claims": claims}, or the error text.
std::string CheckWithJwcrypto(const std::filesystem::path& folder, const std::string& token) {
  const auto& keys = AbsherKeyPairs::Shared();
  // The keys and the script are written into the test's folder so that the script can read them by
  // path. The script prints one JSON line, and only when both verification and deciphering
  // succeed.
  sentrova::testing::WriteWholeFile(folder / "token.txt", token);
  sentrova::testing::WriteWholeFile(folder / "client-public.pem", keys.ClientPublicKeyPem);
  sentrova::testing::WriteWholeFile(folder / "server-private.pem", keys.ServerPrivateKeyPem);
  sentrova::testing::WriteWholeFile(folder / "check.py", R"(import json, sys
from jwcrypto import jwe, jwk, jws
folder = sys.argv[1]
token = open(folder + "/token.txt").read().strip()
client = jwk.JWK.from_pem(open(folder + "/client-public.pem", "rb").read())
server = jwk.JWK.from_pem(open(folder + "/server-private.pem", "rb").read())
signed = jws.JWS()
signed.deserialize(token)
signed.allowed_algs = ["RS384"]
signed.verify(client)
enciphered = jwe.JWE()
enciphered.allowed_algs = ["RSA1_5", "A256CBC-HS512"]
enciphered.deserialize(signed.payload.decode(), key=server)
print(json.dumps({"jws": signed.jose_header, "jwe": enciphered.jose_header,
                  "claims": json.loads(enciphered.payload)}))
)");
  // stderr is joined to stdout so that a Python traceback ends up in the returned text and in the
  // caller's failure message.
  const std::string command = "/usr/bin/python3 " + (folder / "check.py").string() + " " + folder.string() + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
    // pclose returns the wait status, so a script that exits with 1 shows here as 256. When popen
    // itself fails, the output stays empty, and the caller's parse rejects it.
    const int status = ::pclose(pipe);
    if (status != 0) return "python3 failed (" + std::to_string(status) + "): " + output;
  }
  return output;
}

TEST_F(AbsherTest, DeliversOneTokenThatBothTheServiceAndAnIndependentImplementationRead) {
  FakeAbsherPeer absher;
  // The plate holds two letters and three Arabic-Indic digits, so the token must carry the
  // formatted plate: "123" followed by the letters reversed, as the plate test pins. plateColor
  // 16711680 selects PRIVATE_TRANSPORT.
  const auto result = SendAndReport(
      Driver(absher.Url(), R"({"licensePlate":"\u0627\u0628\u0661\u0662\u0663","plateColor":16711680})"));
  EXPECT_TRUE(result.Success) << result.Reason << " " << result.ResponseData;
  EXPECT_EQ(result.ResponseData, kResultTrue);

  // A single reception shows the driver sent one request, with no retry.
  ASSERT_EQ(absher.Receptions().size(), 1u);
  const auto reception = absher.Receptions()[0];
  EXPECT_EQ(reception.Method, "PATCH");
  EXPECT_EQ(reception.Version, 10);
  // The subject matching the test client certificate shows that the PKCS#12 file named by
  // ClientPrivateKeyForTransmission was presented in the TLS handshake.
  EXPECT_EQ(reception.ClientSubject, TestCertificates::Shared().ClientSubject);
  EXPECT_EQ(reception.Headers.Get("ClientId"), "platewise-client");
  EXPECT_EQ(reception.Headers.Get("ClientSecret"), "s3cr3t");
  // 36 characters is the length of a nonce from GenerateNonce.
  EXPECT_EQ(reception.Headers.Get("ClientNonce").size(), 36u);
  EXPECT_EQ(reception.Headers.Get("Accept"), "application/json");
  EXPECT_EQ(reception.Headers.Get("Accept-Language"), "en-US");
  EXPECT_EQ(reception.Headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(reception.Headers.Get("User-Agent"), "Sentrova Platewise");

  // The service's own reading (OpenSSL EVP, no JOSE library).
  EXPECT_TRUE(reception.Error.empty()) << reception.Error;
  EXPECT_TRUE(reception.SignatureValid);
  const auto jwsHeader = nlohmann::json::parse(reception.JwsHeader);
  const auto jweHeader = nlohmann::json::parse(reception.JweHeader);
  EXPECT_EQ(jwsHeader.value("alg", ""), "RS384");
  EXPECT_EQ(jweHeader.value("alg", ""), "RSA1_5");
  EXPECT_EQ(jweHeader.value("enc", ""), "A256CBC-HS512");
  // ordered_json keeps the keys in the order they were sent, so the names list checks the order of
  // the claims and not only their set.
  const auto claims = nlohmann::ordered_json::parse(reception.Claims);
  std::vector<std::string> names;
  for (const auto& [name, value] : claims.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"action", "vehiclePlateNumber", "transactionId",
                                             "vehicleRegistrationType"}));
  EXPECT_EQ(claims["action"], "VERIFY_TRAVEL_REQUEST");
  EXPECT_EQ(claims["vehiclePlateNumber"], "123 \u0628 \u0623");
  EXPECT_EQ(claims["vehicleRegistrationType"], "PRIVATE_TRANSPORT");
  const std::string transactionId = claims["transactionId"];
  EXPECT_EQ(transactionId.size(), 36u);
  // The header nonce and the transaction id come from separate GenerateNonce calls, so equal
  // values would mean one had been reused.
  EXPECT_NE(transactionId, reception.Headers.Get("ClientNonce")) << "two nonces";

  // The independent implementation reads the same token to the same claims.
  const std::string checked = CheckWithJwcrypto(Home.Path, reception.Token);
  const auto independent = nlohmann::json::parse(checked, nullptr, false);
  // An empty output or an error text fails to parse, and the assertion then prints it.
  ASSERT_FALSE(independent.is_discarded()) << checked;
  EXPECT_EQ(independent["jws"]["alg"], "RS384");
  EXPECT_EQ(independent["jwe"]["alg"], "RSA1_5");
  EXPECT_EQ(independent["jwe"]["enc"], "A256CBC-HS512");
  // Plain json compares objects regardless of key order, so this checks that both readers saw the
  // same claims; the order was checked above.
  EXPECT_EQ(independent["claims"], nlohmann::json::parse(reception.Claims));

  const std::string log = LogOf("Absher");
  EXPECT_NE(log.find("New plate (Formatted plate: 123 \u0628 \u0623)"), std::string::npos);
  EXPECT_NE(log.find(" - JWT: {\"action\":\"VERIFY_TRAVEL_REQUEST\""), std::string::npos);
  // A second report of the same delivery would be logged with this phrase, so its absence shows
  // the result was reported once.
  EXPECT_EQ(log.find("A further result was ignored"), std::string::npos) << "one report per delivery";
}

// The status decides the one report.
class AbsherAnswers : public AbsherTest {
public:
  static constexpr const char* kServiceName = "Absher";
  // Each row gives a name, the fake service's answer, whether the delivery succeeds, and the
  // expected reason and response data. A failure reports the status code as its reason and the
  // status phrase as its data, using the service's own phrase when it sends one; the 400 body is
  // not reported.
  static std::vector<DriverAnswerRow> AnswerRows() {
    return {
        {"204 without body", {.Status = 204}, true, "", kResultTrue},
        {"200 with a body in parts", {.Status = 200, .BodyParts = {"{\"ok\":", "true}"}}, true, "", kResultTrue},
        {"400", {.Status = 400, .Body = "bad token"}, false, "400", "Bad Request"},
        {"401 with its own phrase", {.Status = 401, .Reason = "Nope"}, false, "401", "Nope"},
        {"500", {.Status = 500}, false, "500", "Internal Server Error"},
    };
  }
  // These members are the fixture's side of the typed DriverAnswers suite instantiated below: one
  // sets the peer's next answer, and the other builds a driver aimed at that peer.
  void GiveAnswer(const PeerAnswer& answer) { Absher.Answer(answer); }
  std::shared_ptr<TBridgeRequest> DriverToPeer() { return Driver(Absher.Url(), R"({"licensePlate":"ABC1234"})"); }

  FakeAbsherPeer Absher;
};
INSTANTIATE_TYPED_TEST_SUITE_P(AbsherAnswers, DriverAnswers, AbsherAnswers);

TEST_F(AbsherTest, FailuresBeforeTheServiceSendNothingAndReportOnce) {
  FakeAbsherPeer absher;
  // The no-plate marker is matched regardless of letter case. It fails the delivery with the
  // reason "noPlate" and empty response data.
  for (const char* plate : {"noPlate", "NOPLATE", "noplate"}) {
    const auto result = SendAndReport(Driver(absher.Url(), std::string(R"({"licensePlate":")") + plate + "\"}"));
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.Reason, "noPlate");
    EXPECT_EQ(result.ResponseData, "");
  }

  struct Case {
    const char* name;
    std::function<void(TFields&)> adjust;
    std::string dataStart;
  };
  // Each case breaks one path field. The response data starts with the plate, then " : ", then the
  // rule that was broken, and the reason is the same for every case.
  const std::vector<Case> cases = {
      {"a key file above the folder", [](TFields& f) { f.ServerPublicKey = "../server.crt"; },
       "ABC1234 : The ServerPublicKey file must lie in the program's folder"},
      {"an absolute key file", [](TFields& f) { f.ClientPrivateKeyForEncryption = "/etc/ssl/private/x.key"; },
       "ABC1234 : The ClientPrivateKeyForEncryption file must lie in the program's folder"},
      {"a missing key file", [](TFields& f) { f.ServerPublicKey = "keys/none.crt"; },
       "ABC1234 : Cannot open the ServerPublicKey file"},
      {"a key that is no key", [](TFields& f) { f.ServerPublicKey = "Platewise.ini"; },
       "ABC1234 : The server's public key is neither"},
      {"a certificate file above the folder", [](TFields& f) { f.ClientPrivateKeyForTransmission = "../c.p12"; },
       "ABC1234 : The ClientPrivateKeyForTransmission file must lie in the program's folder"},
      // The program's own server key (here a key the token would sign with)
      // is never a service's key, nor is a link.
      {"the program's own TLS key", [](TFields& f) { f.ClientPrivateKeyForEncryption = "SSLKey"; },
       "ABC1234 : The ClientPrivateKeyForEncryption file must not be one of the program's own TLS files"},
      {"a link to a key", [](TFields& f) { f.ClientPrivateKeyForEncryption = "keys/link.key"; },
       "ABC1234 : The ClientPrivateKeyForEncryption file must not be a symbolic link"},
      // An event's image that is the key of the client's choice, written
      // where MuralhaPaulistaV1_3 stores events' images: it became the key
      // the token was encrypted for, beside the operator's signing key.
      {"an event's image as the server's key", [](TFields& f) { f.ServerPublicKey = "PlatewiseImageData/event.jpeg"; },
       "ABC1234 : The ServerPublicKey file must not lie in PlatewiseImageData/, where the bridge writes the images of "
       "clients' events"},
      {"a SpikeBridge work file as a certificate",
       [](TFields& f) { f.ClientPrivateKeyForTransmission = "lprspikebridgedata/work.p12"; },
       "ABC1234 : The ClientPrivateKeyForTransmission file must not lie in LPRSpikeBridgeData/"},
  };
  // The files refused below hold a real key, a real certificate and a real PKCS#12 file, and the
  // link points to a real key. Each refusal therefore comes from the path rule and not from
  // unreadable content.
  sentrova::testing::WriteWholeFile(Home.Path / "SSLKey", AbsherKeyPairs::Shared().ClientPrivateKeyPem);
  std::filesystem::create_directories(Home.Path / "PlatewiseImageData");
  sentrova::testing::WriteWholeFile(Home.Path / "PlatewiseImageData" / "event.jpeg",
                                    AbsherKeyPairs::Shared().ServerCertificatePem);
  std::filesystem::create_directories(Home.Path / "LPRSpikeBridgeData");
  // The case writes its path in lower case while the folder is named LPRSpikeBridgeData, so the
  // check matches that folder name regardless of case.
  std::filesystem::copy_file(TestCertificates::Shared().ClientPkcs12File, Home.Path / "LPRSpikeBridgeData/work.p12");
  std::filesystem::create_symlink("client.key", Home.Path / "keys" / "link.key");
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const auto result = SendAndReport(Driver(absher.Url(), R"({"licensePlate":"ABC1234"})", testCase.adjust));
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.Reason, "Exception on patch data");
    // rfind with position 0 only finds a match that starts at the first character, so this is a
    // prefix test.
    EXPECT_EQ(result.ResponseData.rfind(testCase.dataStart, 0), 0u) << result.ResponseData;
  }
  // No case reached the service: every refusal happened before a request was sent.
  EXPECT_EQ(absher.Http.RequestCount(), 0u);
}

TEST_F(AbsherTest, ConnectionAndHandshakeFailuresReportOnce) {
  // Nothing listens on the unused loopback port, so the connection itself fails and the driver
  // reports the reason "Error".
  auto result = SendAndReport(Driver("https://127.0.0.1:" + std::to_string(sentrova::testing::UnusedLoopbackPort()),
                                     R"({"licensePlate":"ABC1234"})"));
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.Reason, "Error");
  EXPECT_EQ(result.ResponseData, "Error On SSL client session connected");

  FakeAbsherPeer absher;
  // A wrong passphrase for the PKCS#12 file fails the delivery at the handshake, with some reason
  // given, and no request reaches the service.
  result = SendAndReport(Driver(absher.Url(), R"({"licensePlate":"ABC1234"})",
                                [](TFields& f) { f.CertificatePrivatePass = "wrong"; }));
  EXPECT_FALSE(result.Success);
  EXPECT_FALSE(result.Reason.empty());
  EXPECT_EQ(result.ResponseData, "Error handshake done");
  EXPECT_EQ(absher.Http.RequestCount(), 0u);

  // The service's certificate is verified: without the test CA it is refused.
  sentrova::testing::WriteWholeFile(Home.Path / "Platewise.ini", "[Requests]\nTimeout=10000\n");
  // The configuration is rewritten before this driver is made. Without CaFile the fake service's
  // certificate does not verify, and the handshake fails.
  result = SendAndReport(Driver(absher.Url(), R"({"licensePlate":"ABC1234"})"));
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.ResponseData, "Error handshake done");
  EXPECT_EQ(absher.Http.RequestCount(), 0u);
}

}  // namespace
}  // namespace sentrova::bridge
