// The bridge's database service type against the real platewise-database on
// loopback, behind it a SQLite data source through ODBC: the
// TestDatabaseConnection command of a running platewise, and the database
// driver (in this process) reading the companion's answers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/drivers/BuiltInDrivers.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/Service.h"
#include "bridge/drivers/BridgeRequest.h"
#include "bridge/drivers/RequestBridgeDatabase.h"
#include "core/FuncoesCrypt.h"
#include "platform/HttpClient.h"
#include "platform/ProgramFolder.h"
#include "tests/e2e/MonitoringStream.h"
#include "tests/e2e/ProgramRunner.h"
#include "tests/e2e/RunningCompanion.h"
#include "tests/e2e/RunningPlatewise.h"

namespace {

using namespace sentrova::testing;
using sentrova::platform::HttpClientRequest;
using sentrova::platform::HttpClientResult;
using sentrova::platform::SendHttpRequest;
using Json = nlohmann::ordered_json;

constexpr const char* kPassword = "e2e-secret";

// A running platewise that trusts its own development certificate for the
// companion too ([Requests] CaFile, relative to its folder), with its log on.
class RunningBridge {
public:
  // The settings turn the log on and set CaFile to SSLRootCert, read relative to the program
  // folder. The constructor throws with the program's standard error when the process did not
  // start, or when the HTTP and HTTPS ports did not both begin listening within WaitFor's wait, so
  // no test runs against a half-started bridge.
  RunningBridge() : Home("[Requests]\nCaFile=SSLRootCert\n[LOG]\nLogActivated=1\n"), Run(Home.Arguments(), Home.Folder.Path) {
    if (!Run.Started() || !WaitFor([&] { return Listening(Home.HttpPort) && Listening(Home.HttpsPort); })) {
      throw std::runtime_error("platewise did not start: " + Run.Stderr());
    }
  }

  // Port 0 picks the HTTPS or HTTP port by tls, and a nonzero port overrides both, as the "not the
  // companion" case does. A body makes the request a JSON POST; without one the method is left as
  // HttpClientRequest sets it. The CA file is the bridge's own certificate, so HTTPS to the bridge
  // verifies.
  HttpClientResult Call(const std::string& target, std::optional<std::string> body, bool tls = true,
                        std::uint16_t port = 0) {
    HttpClientRequest request;
    const std::uint16_t chosen = port ? port : (tls ? Home.HttpsPort : Home.HttpPort);
    request.Url = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(chosen) + target;
    request.CaFile = (Home.Folder.Path / "SSLRootCert").string();
    request.ResponseTimeout = 20s;
    if (body) {
      request.Method = "POST";
      request.ContentType = "application/json";
      request.Body = *body;
    }
    return SendHttpRequest(request);
  }

  // A new session: its id and the digest that proves the built-in account.
  std::pair<int, std::string> Session() {
    // The session is asked for without credentials; its answer carries the id and the nOnce that
    // the digest must include.
    const Json session = Json::parse(Call("/Interfaces/CreateAuthSession", std::nullopt).Body);
    using sentrova::core::TCrypt;
    // The digest is MD5 over nOnce + ":XPAAE:" + MD5 of the password, both hashed as UTF-8 text.
    // The account name goes in capitals and the password hashed is in lower case.
    const std::string password = TCrypt::Hash("xpaae", sentrova::core::chMD5, sentrova::core::teUTF8);
    const std::string digest = TCrypt::Hash(session["nOnce"].get<std::string>() + ":XPAAE:" + password,
                                            sentrova::core::chMD5, sentrova::core::teUTF8);
    return {session["id"].get<int>(), digest};
  }

  // Returns the first file in the program folder whose name starts with Platewise_ServerDB_, read
  // whole, or an empty string when there is none. directory_iterator's order is unspecified, so
  // with several such files any one of them may be read.
  std::string DatabaseLog() const {
    for (const auto& entry : fs::directory_iterator(Home.Folder.Path)) {
      if (entry.path().filename().string().starts_with("Platewise_ServerDB_")) return ReadWholeFile(entry.path());
    }
    return {};
  }

  // Home is declared before Run, so it is built first: its settings, ports and folder exist when
  // Run starts the program from them in the constructor's initializer list.
  ProgramHome Home;
  ProgramRun Run;
};

// One database service in the values form, as a client configures it.
Json DatabaseService(std::uint16_t port, const std::string& source, const std::string& query = "SELECT 1") {
  // ftPort is where the bridge looks for the companion. The cases below point it at a free port or
  // at the bridge's own HTTPS port to get the unreachable and wrong-peer answers.
  return {{"ServiceType", "stDatabase"},
          {"ServiceName", "Plates DB"},
          {"Fields",
           {{"ftHost", "127.0.0.1"},
            {"ftPort", port},
            {"ftDatabaseType", "ODBC"},
            {"ftConnectionName", "e2e"},
            {"ftSourceName", source},
            {"ftUsername", "operator"},
            {"ftPassword", kPassword},
            {"ftDatabaseQuery", query}}}};
}

// The catalogue is checked first, then six service configurations are posted to
// TestDatabaseConnection, and last the database log is checked for the masked password.
TEST(DatabaseThroughTheBridge, TestDatabaseConnectionAnswersWithWhatTheCompanionSays) {
  RunningBridge bridge;
  RunningCompanion companion(bridge.Home.Folder.Path);

  // The catalogue offers the type, on HTTPS and without a session.
  const auto catalogue = bridge.Call("/Interfaces/ServicesData/SupportedServices", std::nullopt);
  // The catalogue call carries no AuthSession or AuthData, so a 200 shows this route needs no
  // session.
  ASSERT_EQ(catalogue.Status, 200) << catalogue.Error;
  const Json services = Json::parse(catalogue.Body);
  const auto database = std::find_if(services.begin(), services.end(),
                                     [](const Json& service) { return service["ServiceType"] == "stDatabase"; });
  ASSERT_NE(database, services.end());
  // Fields is searched as dumped text, so ftDatabaseQuery passes wherever it appears inside it.
  EXPECT_NE((*database)["Fields"].dump().find("ftDatabaseQuery"), std::string::npos);

  // Every case below reuses this one session and digest in the query string.
  const auto [id, digest] = bridge.Session();
  const std::string target =
      "/Interfaces/ServicesData/TestDatabaseConnection?AuthSession=" + std::to_string(id) + "&AuthData=" + digest;
  struct Case {
    const char* name;
    Json service;
    bool tls;
    int status;
    std::string bodyStart;  // the answer begins with it; the whole answer when it ends with '}'
  };
  const std::vector<Case> cases = {
      {"connected over HTTPS", DatabaseService(companion.Port, "E2ELite"), true, 200, R"({"Result":"Connected"})"},
      {"connected over HTTP", DatabaseService(companion.Port, "E2ELite"), false, 200, R"({"Result":"Connected"})"},
      // The companion's 400 with its reason still answers 200.
      {"no such data source", DatabaseService(companion.Port, "Nowhere"), true, 200, R"({"Error":")"},
      {"query the database refuses", DatabaseService(companion.Port, "E2ELite", "SELECT * FROM missing"), true, 200,
       R"({"Error":")"},
      {"companion not reachable", DatabaseService(FreeTcpPort(), "E2ELite"), true, 200,
       R"({"Result":"Could not connect to 127.0.0.1:)"},
      // A server that answers no JSON object: the bridge's own HTTPS port.
      {"not the companion", DatabaseService(bridge.Home.HttpsPort, "E2ELite"), true, 400,
       R"({"Response": "wrConnectionError"})"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const auto answer = bridge.Call(target, testCase.service.dump(), testCase.tls);
    // Ok() must be true even for the 400 case, so it reports that the HTTP exchange completed; the
    // status is compared on its own line.
    ASSERT_TRUE(answer.Ok()) << answer.Error;
    EXPECT_EQ(answer.Status, testCase.status) << answer.Body;
    EXPECT_EQ(answer.ContentType, "application/json");
    // An expected body ending in '}' is compared whole. Any other is a prefix, such as {"Error":"
    // whose reason text varies, and then the full body must still parse as a JSON object. The 400
    // answer has a space after its colon, and that spacing must match exactly.
    if (testCase.bodyStart.ends_with('}')) {
      EXPECT_EQ(answer.Body, testCase.bodyStart);
    } else {
      EXPECT_TRUE(answer.Body.starts_with(testCase.bodyStart)) << answer.Body;
      EXPECT_TRUE(Json::parse(answer.Body).is_object()) << answer.Body;
    }
  }

  const std::string log = bridge.DatabaseLog();
  // The password is checked both ways: the log must show the field as "***", and kPassword must
  // occur nowhere in it.
  EXPECT_NE(log.find(R"("password":"***")"), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos) << "the password never reaches the bridge's log";
}

TEST(DatabaseThroughTheBridge, AnEventsPasswordWhoseBytesFormANarrowingCharacterIsRefusedAtTheCompanion) {
  // The bridge sends a service's fields in Windows-1252, and the companion
  // reads bytes that form UTF-8 as UTF-8: "Ä»" and "Ä½" are the bytes C4 BB and
  // C4 BD, which arrive as U+013B and U+013D, read by unixODBC and the SQLite
  // driver, cut to one byte, as ';' and '='.
  RunningCompanion companion;
  // CaFile here is the companion's root certificate, so the bridge's HTTPS requests to the
  // companion verify.
  RunningPlatewise platewise("[Requests]\nCaFile=" + companion.RootCertificate().string() + "\n");
  ClientSession session(platewise);
  Stream stream(platewise, session);
  // The stream is opened before the event is posted, because the event's answer arrives only on
  // it.
  ASSERT_TRUE(stream.WaitUntilOpen());

  const std::string trace = (companion.Home.Path / "trace.txt").string();
  Json hostile = DatabaseService(companion.Port, "E2ELite", "SELECT 1 AS n");
  // The two byte pairs sit around the word Tracefile. Read as the narrowed ';' and '=' described
  // above, they would end the PWD value and add a Tracefile attribute naming trace.txt in the
  // companion's folder.
  hostile["Fields"]["ftPassword"] = "x\u00C4\u00BBTracefile\u00C4\u00BD" + trace;
  const Json post = {{"Services", {hostile}}, {"Event", {{"licensePlate", "ABC1234"}, {"cameraName", "Gate 1"}}}};
  const auto accepted = platewise.Post("/Interfaces/Event?" + session.Query(), post.dump());
  ASSERT_EQ(accepted.Status, 200) << accepted.Error;
  // Answers() counts answers only, so a keep-alive part cannot satisfy this wait.
  ASSERT_TRUE(WaitFor([&] { return stream.Answers().size() == 1; }, 20s)) << "no answer on the stream";
  const Json entry = stream.Answers().back()["Services"][0];
  // The refusal must name PWD and carry no Data. trace.txt must then be absent, showing that no
  // connection made with the extra attribute reached the SQLite driver.
  EXPECT_NE(entry.value("Error", "").find("The value of PWD cannot be placed in an ODBC connection string"),
            std::string::npos)
      << entry.dump();
  EXPECT_FALSE(entry.contains("Data")) << entry.dump();
  EXPECT_FALSE(fs::exists(trace)) << "the SQLite driver wrote a trace where the event said";

  // The same service with a sound password is answered.
  const Json sound = {{"Services", {DatabaseService(companion.Port, "E2ELite", "SELECT 1 AS n")}},
                      {"Event", {{"licensePlate", "ABC1234"}, {"cameraName", "Gate 1"}}}};
  ASSERT_EQ(platewise.Post("/Interfaces/Event?" + session.Query(), sound.dump()).Status, 200);
  ASSERT_TRUE(WaitFor([&] { return stream.Answers().size() == 2; }, 20s)) << "no answer on the stream";
  // The whole entry is compared as a dump: Data is a list of Key/Value pairs, and the column value
  // 1 comes back as the text "1".
  EXPECT_EQ(stream.Answers().back()["Services"][0].dump(),
            R"({"ServiceType":"stDatabase","ServiceName":"Plates DB","Data":[{"Key":"n","Value":"1"}]})");
}

// usable points at a free port, so even a request that got through would find no companion to
// reach.
TEST(DatabaseThroughTheBridge, TestDatabaseConnectionRefusesUnusableRequests) {
  RunningBridge bridge;
  const auto [id, digest] = bridge.Session();
  const std::string session = "AuthSession=" + std::to_string(id);
  const std::string target = "/Interfaces/ServicesData/TestDatabaseConnection?" + session + "&AuthData=" + digest;
  const std::string usable = DatabaseService(FreeTcpPort(), "E2ELite").dump();
  struct Case {
    const char* name;
    std::string target;
    std::optional<std::string> body;
    int status;
    std::string answer;
  };
  // Each answer is compared as exact text. wrMissingParameters has no space after the colon while
  // wrInvalidRequest has one. Credentials sent in the body do not count: AuthData must be in the
  // query.
  const std::vector<Case> cases = {
      {"no session", "/Interfaces/ServicesData/TestDatabaseConnection", usable, 400,
       R"({"Response":"wrMissingParameters"})"},
      {"AuthData only in the body", "/Interfaces/ServicesData/TestDatabaseConnection?" + session,
       Json{{"id", id}, {"authData", digest}}.dump(), 400, R"({"Response":"wrMissingParameters"})"},
      {"no body", target, std::nullopt, 400, R"({"Response": "wrInvalidRequest"})"},
      {"not JSON", target, std::string("host=127.0.0.1"), 400, R"({"Response": "wrInvalidRequest"})"},
      {"another service type", target, R"({"ServiceType":"stHTTPRequest","ServiceName":"x","Fields":{}})", 400,
       R"({"Response": "wrInvalidRequest"})"},
      {"no service type", target, R"({"ServiceName":"x","Fields":{}})", 400, R"({"Response": "wrInvalidRequest"})"},
      {"a JSON array", target, std::string("[1]"), 400, R"({"Response": "wrInvalidRequest"})"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const auto answer = bridge.Call(testCase.target, testCase.body);
    ASSERT_TRUE(answer.Ok()) << answer.Error;
    EXPECT_EQ(answer.Status, testCase.status) << answer.Body;
    // Every case here expects 400, so each body and content type is compared.
    if (testCase.status == 400) {
      EXPECT_EQ(answer.Body, testCase.answer);
      EXPECT_EQ(answer.ContentType, "application/json");
    }
  }
  // The process must still be running after all the refusals, so none of these requests ended it.
  EXPECT_TRUE(bridge.Run.IsRunning());
}

// The driver runs in this process. SetProgramFolder points the platform at a temporary folder
// whose Platewise.ini trusts the companion's certificate. FolderBack's destructor resets the
// folder when the test leaves, even through a failed ASSERT.
TEST(DatabaseThroughTheBridge, TheDriverReadsTheCompanionsAnswers) {
  using namespace sentrova::bridge;
  RunningCompanion companion;
  TempHome programFolder;
  WriteWholeFile(programFolder.Path / "Platewise.ini", "[Requests]\nCaFile=" + companion.RootCertificate().string() + "\n");
  sentrova::platform::SetProgramFolder(programFolder.Path.string());
  struct FolderBack {
    ~FolderBack() { sentrova::platform::ResetProgramFolder(); }
  } folderBack;
  RegisterBuiltInDrivers();
  const TServicesManager catalogue;
  // Each call builds a fresh driver: the values form goes through the catalogue's FromJSONValue,
  // and the factory creates the request from it with nullptr as its second argument.
  const auto makeDriver = [&](const std::string& source, const std::string& query) {
    return TBridgeRequestFactory::CreateRequest(catalogue.FromJSONValue(DatabaseService(companion.Port, source, query)),
                                                nullptr);
  };

  struct Step {
    const char* query;
    bool success;
    std::string reason;
    std::string data;
  };
  // The steps run in order against the one E2ELite source, so the table made by the first step is
  // filled by the second and read by the third. Statements with no rows succeed with empty data,
  // while a missing table fails with the reason EFDDBEngineException.
  const std::vector<Step> steps = {
      {"CREATE TABLE plates (plate text, seen integer)", true, "", ""},
      {"INSERT INTO plates VALUES ('ABC1234', 2)", true, "", ""},
      {"SELECT plate, seen FROM plates", true, "", R"([{"Key":"plate","Value":"ABC1234"},{"Key":"seen","Value":"2"}])"},
      {"select plate from plates where plate = 'XYZ9876'", true, "", ""},
      {"SELECT plate FROM missing", false, "EFDDBEngineException", ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.query);
    const auto driver = makeDriver("E2ELite", step.query);
    std::optional<TBridgeRequestResult> result;
    // result is checked right after SendRequest, so the report must have been made before
    // SendRequest returns. ClearOnResponse drops the callback, which captures this iteration's
    // local result.
    driver->SetOnResponse([&](TBridgeRequest&, const TBridgeRequestResult& reported) { result = reported; });
    driver->SendRequest();
    driver->ClearOnResponse();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->Success, step.success);
    EXPECT_EQ(result->Reason, step.reason);
    EXPECT_EQ(result->ResponseData, step.data);
  }

  // dynamic_pointer_cast yields null when the factory made another type, hence the ASSERT before
  // TestConnection is called.
  const auto connected = std::dynamic_pointer_cast<TRequestBridgeDatabase>(makeDriver("E2ELite", "SELECT 1"));
  ASSERT_NE(connected, nullptr);
  const auto answer = connected->TestConnection();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->dump(), R"({"Result":"Connected"})");

  const auto refused = std::dynamic_pointer_cast<TRequestBridgeDatabase>(makeDriver("Nowhere", "SELECT 1"));
  const auto error = refused->TestConnection();
  ASSERT_NE(error, nullptr);
  // A refused source answers an object with exactly one member, a non-empty Error.
  ASSERT_EQ(error->size(), 1u) << error->dump();
  EXPECT_NE(error->value("Error", ""), "") << error->dump();
}

}  // namespace
