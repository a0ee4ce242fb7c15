// The services that answer after the delivery, through a running platewise:
// fake outside services on loopback that call the gateway back (Cortex) or
// download the image link they were given (MuralhaPaulistaV1_3), as the real
// ones do, and one that never calls back (MuralhaPaulista).

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/GeneralHelpers.h"
#include "tests/e2e/MonitoringStream.h"
#include "tests/peers/FollowUpPeer.h"

namespace {

using namespace sentrova::testing;
using Json = nlohmann::ordered_json;

Json RestService(const char* type, const std::string& name, const std::string& url) {
  return {{"ServiceType", type},
          {"ServiceName", name},
          {"Fields", {{"ftURL", url}, {"ftAuthorizationToken", "tok"}}},
          {"Camera", {{"ftCameraID", "CAM-1"}, {"ftLane", 1}}}};
}

TEST(Gateway, CallbacksAndImageDownloadsCompleteTheEventOnTheStream) {
  const std::string image = "\xFF\xD8\xFF\xE0 a plate image \xFF\xD9";
  // Captured by reference, so the Cortex peer reads the value set once platewise is running, and
  // that happens before the event that triggers any delivery is posted.
  std::uint16_t gatewayPort = 0;  // set before any delivery is made

  // Cortex: answers the delivery, then posts its verdict to the gateway.
  std::mutex lock;
  // Written on the peer's thread and read by the test's thread, so both callback fields are
  // guarded by lock.
  int callbackStatus = 0;
  std::string callbackBody;
  FollowUpPeer cortex([&](const RecordedRequest& delivery) {
    // The delivery carries the plate in placaDianteira, and the callback repeats it inside
    // ContentData while its top-level placa holds another value. The expected Data below shows
    // that the waiting delivery is still completed from ContentData.
    const std::string plate = Json::parse(delivery.Body)["placaDianteira"];
    const auto answer = PostJSON("http://127.0.0.1:" + std::to_string(gatewayPort) + "/Interfaces/Gateway/Cortex",
                                 Json{{"placa", "other"}, {"ContentData", {{"placa_veiculo", plate}, {"situacao", "ROUBO"}}}}.dump());
    std::lock_guard guard(lock);
    callbackStatus = answer.Status;
    callbackBody = answer.Body;
  });
  // MuralhaPaulistaV1_3: downloads the image behind the link it was sent.
  std::string downloaded;
  std::string contentType;
  // The fake peer fetches the image by following the link in urlImagem, the way the real service
  // does, with its own 10 s response timeout.
  FollowUpPeer muralha13([&](const RecordedRequest& delivery) {
    sentrova::platform::HttpClientRequest request;
    request.Url = Json::parse(delivery.Body)["urlImagem"];
    request.ResponseTimeout = std::chrono::seconds(10);
    const auto answer = sentrova::platform::SendHttpRequest(request);
    std::lock_guard guard(lock);
    downloaded = answer.Body;
    contentType = answer.ContentType;
  });
  // MuralhaPaulista: answers, and never calls back.
  FakeHttpPeer muralha;

  // WaitTimeout=10 for both Muralha services bounds how long each delivery waits before its entry
  // in the event's answer is settled.
  RunningPlatewise platewise("", "",
                             {{"MuralhaPaulistaV1_3", "WaitTimeout=10\nWebAPIConfigAddress=127.0.0.1\n"},
                              {"MuralhaPaulista", "WaitTimeout=10\n"}});
  // Read after startup, since the gateway port is known only once the program is running.
  gatewayPort = platewise.Home.GatewayHttpPort;
  ClientSession session(platewise);
  Stream stream(platewise, session);
  // The stream must be open before the event is posted, or the event's answer could be sent before
  // anyone listens.
  ASSERT_TRUE(stream.WaitUntilOpen());

  Json v13 = RestService("stMuralhaPaulistaV1_3", "Muralha 1.3", muralha13.Url("/passagem"));
  // Replaces the whole Camera object, so this service's camera has no ftLane.
  v13["Camera"] = {{"ftCameraID", "CAM-2"}};
  const Json post = {{"Services",
                      {RestService("stCortex", "Cortex", cortex.Url("/passagem")), v13,
                       RestService("stMuralhaPaulista", "Muralha", muralha.Url("/passagem"))}},
                     {"Event", {{"licensePlate", "ABC1D23"}, {"imageBase64", sentrova::core::RawStringToBase64(image)}}}};
  ASSERT_EQ(platewise.Post("/Interfaces/Event?" + session.Query(), post.dump()).Status, 200);

  // The MuralhaPaulistaV1_3 manager looks at its deliveries every 10 s.
  ASSERT_TRUE(WaitFor([&] { return !stream.Answers().empty(); }, 30s));
  // The event's answer arrives only after every service has settled, so one answer holds all three
  // entries.
  const Json answer = stream.Answers().front();
  ASSERT_EQ(answer["Services"].size(), 3u) << answer.dump();
  for (const auto& entry : answer["Services"]) {
    if (entry["ServiceType"] == "stCortex") {
      // The callback's ContentData comes back as ordered Key/Value pairs.
      EXPECT_EQ(entry["Data"].dump(), R"([{"Key":"placa_veiculo","Value":"ABC1D23"},{"Key":"situacao","Value":"ROUBO"}])");
    } else if (entry["ServiceType"] == "stMuralhaPaulistaV1_3") {
      EXPECT_FALSE(entry.contains("Data")) << "the time-out is its success, without data";
      EXPECT_FALSE(entry.contains("Error")) << entry.dump();
    } else {
      // Only stMuralhaPaulista reaches this branch; its fake peer answers but never calls back, so
      // its wait ends in this error, which names the plate.
      EXPECT_EQ(entry["Error"], "No response for plate ABC1D23");
    }
  }
  // Held until the end of the test, so the peers' threads can no longer change the fields while
  // they are checked.
  std::lock_guard guard(lock);
  EXPECT_EQ(callbackStatus, 200);
  EXPECT_EQ(callbackBody, R"({"Response": "OK"})");
  EXPECT_EQ(downloaded, image);
  EXPECT_EQ(contentType, "image/jpeg");
}

TEST(Gateway, EndpointsAnswerOnlyOnTheirOwnPorts) {
  RunningPlatewise platewise;
  const std::string path = "/Interfaces/Gateway/Cortex";
  const std::string body = R"({"placa":"ABC1D23"})";
  // The gateway path is refused on the API's HTTP port with 404 and is served only on the gateway
  // port.
  EXPECT_EQ(PostJSON("http://127.0.0.1:" + std::to_string(platewise.Home.HttpPort) + path, body).Status, 404);
  const auto served = PostJSON("http://127.0.0.1:" + std::to_string(platewise.Home.GatewayHttpPort) + path, body);
  EXPECT_EQ(served.Status, 200);
  EXPECT_EQ(served.Body, R"({"Response": "OK"})");
  // ServicesData is served only on the API's ports; sessions and events
  // answer on every port the bridge listens on, a gateway port included.
  EXPECT_EQ(platewise.Get("/Interfaces/ServicesData/SupportedServices", false, platewise.Home.GatewayHttpPort).Status,
            404);
  // Session creation answers on the gateway port as well, and its body carries an nOnce field.
  const auto session = platewise.Get("/Interfaces/CreateAuthSession", false, platewise.Home.GatewayHttpPort);
  EXPECT_EQ(session.Status, 200);
  EXPECT_NE(session.Body.find(R"("nOnce":)"), std::string::npos);
  // The event has no AuthData query, so it is refused with 400 wrMissingParameters, not with 404.
  const auto event = PostJSON(
      "http://127.0.0.1:" + std::to_string(platewise.Home.GatewayHttpPort) + "/Interfaces/Event", R"({"Event":{}})");
  EXPECT_EQ(event.Status, 400);
  EXPECT_EQ(event.Body, R"({"Response":"wrMissingParameters"})");
  // Over TLS, with the program's certificate.
  const auto tls = platewise.Get("/Interfaces/Gateway/MuralhaPaulistaV13/GetSnapShot", true,
                                 platewise.Home.GatewayHttpsPort);
  EXPECT_EQ(tls.Status, 400) << tls.Error;
  EXPECT_EQ(tls.Body, R"({"error": "No param was found"})");
  // The file name is the whole query. An unknown name is echoed back in the 404 body with no
  // folder around it.
  const auto unknown = platewise.Get("/Interfaces/Gateway/MuralhaPaulistaV13/GetSnapShot?nothing.jpeg", false,
                                     platewise.Home.GatewayHttpPort);
  EXPECT_EQ(unknown.Status, 404);
  EXPECT_EQ(unknown.Body, R"({"error":"File not found","path":"nothing.jpeg"})");
}

TEST(Gateway, TheImageEndpointServesOnlyTheStoredFileAndNamesNoFolderOfTheProgram) {
  // Whoever may write into the image folder puts something else in place of a
  // waiting delivery's image: the endpoint answers without credentials.
  FakeHttpPeer muralha13;
  // WaitTimeout=30000 keeps the delivery waiting, so its stored image stays in place for the whole
  // test.
  RunningPlatewise platewise("", "",
                             {{"MuralhaPaulistaV1_3", "WaitTimeout=30000\nWebAPIConfigAddress=127.0.0.1\n"}});
  ClientSession session(platewise);
  Json v13 = RestService("stMuralhaPaulistaV1_3", "Muralha 1.3", muralha13.Url("/passagem"));
  v13["Camera"] = {{"ftCameraID", "CAM-2"}};
  const std::string image = "\xFF\xD8\xFF\xE0 a plate image \xFF\xD9";
  const Json post = {{"Services", {v13}},
                     {"Event", {{"licensePlate", "ABC1D23"}, {"imageBase64", sentrova::core::RawStringToBase64(image)}}}};
  ASSERT_EQ(platewise.Post("/Interfaces/Event?" + session.Query(), post.dump()).Status, 200);
  // The link is available only once the fake peer has received the delivery.
  ASSERT_TRUE(muralha13.WaitForRequests(1, std::chrono::seconds(20)));
  const std::string link = Json::parse(muralha13.LastRequest().Body)["urlImagem"];
  // Everything after the first '?' is the file name. For a link ending in GetSnapShot?x.jpeg this
  // gives x.jpeg. If the link has no '?', find returns npos, npos+1 wraps to 0, and the whole link
  // is used.
  const std::string fileName = link.substr(link.find('?') + 1);
  const std::string target = "/Interfaces/Gateway/MuralhaPaulistaV13/GetSnapShot?" + fileName;
  const fs::path stored = platewise.Home.Folder.Path / "PlatewiseImageData" / fileName;
  const fs::path secret = platewise.Home.Folder.Path / "Platewise.ini";  // holds the account's password
  // The expected 404 body names only the file, never the folder it is stored in.
  const std::string notFound = R"({"error":"File not found","path":")" + fileName + R"("})";

  // Serves the genuine file once, so the refusals below are known to come from the replacement and
  // not from a wrong path.
  const auto served = platewise.Get(target, false, platewise.Home.GatewayHttpPort);
  ASSERT_EQ(served.Status, 200) << served.Error;
  EXPECT_EQ(served.Body, image);

  struct Case {
    const char* name;
    std::function<void()> replace;
  };
  // A FIFO with no writer blocks a plain open for reading, so its 404 also shows that the request
  // returns instead of hanging.
  const std::vector<Case> cases = {
      {"a symbolic link to the settings file", [&] { fs::create_symlink(secret, stored); }},
      {"a hard link to the settings file", [&] { fs::create_hard_link(secret, stored); }},
      {"a FIFO that no one writes", [&] { ASSERT_EQ(::mkfifo(stored.c_str(), 0600), 0); }},
      {"nothing: the file is gone", [] {}},
  };
  for (const auto& c : cases) {
    // Each case starts from a removed file: the first pass removes the real image and the later
    // passes remove the previous replacement. The last case leaves the name empty.
    fs::remove(stored);
    c.replace();
    const auto answer = platewise.Get(target, false, platewise.Home.GatewayHttpPort);
    EXPECT_EQ(answer.Status, 404) << c.name << ": " << answer.Error;
    EXPECT_EQ(answer.Body, notFound) << c.name;
    // No answer may reveal the program's folder, whether it is a success or a refusal.
    EXPECT_EQ(answer.Body.find(platewise.Home.Folder.Path.string()), std::string::npos) << c.name;
  }
}

}  // namespace
