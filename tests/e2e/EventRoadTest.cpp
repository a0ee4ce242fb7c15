// The road of a plate read through a running platewise: a client opens its
// monitoring stream, posts an event naming outside services (fake peers on
// loopback), and the combined answer arrives on the stream.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/e2e/MonitoringStream.h"
#include "tests/peers/FakeHttpPeer.h"

namespace {

using namespace sentrova::testing;
using Json = nlohmann::ordered_json;

// Only a URL and GET are set; pointing the URL at a fake peer makes the bridge's outgoing request
// land there.
Json HttpService(const std::string& name, const std::string& url) {
  return {{"ServiceType", "stHTTPRequest"},
          {"ServiceName", name},
          {"Fields", {{"ftURL", url}, {"ftHTTPMethod", "GET"}}}};
}

Json Event(const std::string& plate) {
  // cameraLatitude is a number because a string there is refused, as a logged case below shows.
  return {{"licensePlate", plate}, {"cameraName", "Gate 1"}, {"cameraLatitude", -23.5505}};
}

// Both streams of one session get the answer while each peer is asked exactly once, so the answer
// is fanned out rather than the requests repeated.
TEST(EventRoad, TheCombinedAnswerArrivesOnEveryStreamOfTheClient) {
  FakeHttpPeer first, second;
  first.Reply({.Status = 200, .ContentType = "application/json", .Body = R"({"placa":"ABC1D23","situacao":"ok"})"});
  second.Reply({.Status = 200, .ContentType = "application/json", .Body = R"([{"alerta":"roubo"}])"});
  RunningPlatewise platewise;
  ClientSession session(platewise);
  Stream one(platewise, session), two(platewise, session);
  ASSERT_TRUE(one.WaitUntilOpen());
  ASSERT_TRUE(two.WaitUntilOpen());

  const Json post = {{"CustomData", {{"RecordNumber", 42}, {"origin", "são paulo"}}},
                     {"Services", {HttpService("Primeiro", first.Url("/consulta")), HttpService("Segundo", second.Url("/"))}},
                     {"Event", Event("ABC1D23")}};
  const auto accepted = platewise.Post("/Interfaces/Event?" + session.Query(), post.dump());
  EXPECT_EQ(accepted.Status, 200);
  EXPECT_EQ(accepted.Body, R"({"Response":"wrOk"})");

  for (Stream* stream : {&one, &two}) {
    ASSERT_TRUE(WaitFor([&] { return !stream->Answers().empty(); }, 10s));
    const Json answer = stream->Answers().front();
    ASSERT_EQ(answer["Services"].size(), 2u) << answer.dump();
    std::set<std::string> names;
    for (const auto& entry : answer["Services"]) {
      EXPECT_EQ(entry["ServiceType"], "stHTTPRequest");
      EXPECT_TRUE(entry.contains("Data")) << entry.dump();
      names.insert(entry["ServiceName"]);
    }
    EXPECT_EQ(names, (std::set<std::string>{"Primeiro", "Segundo"}));
    // CustomData comes back unchanged, after Services; "ã" travels as "?".
    EXPECT_EQ(answer["CustomData"].dump(), R"({"RecordNumber":42,"origin":"s?o paulo"})");
    EXPECT_EQ(answer.begin().key(), "Services");
  }
  // The counts are read after both streams have their answer, so every request to the peers has
  // been made.
  EXPECT_EQ(first.RequestCount(), 1u);
  EXPECT_EQ(second.RequestCount(), 1u);
}

TEST(EventRoad, AServiceThatNeverAnswersStillCompletesTheEvent) {
  SilentPeer silent;
  // Timeout=500 bounds the wait for the silent peer, so the Error entry arrives well within the 15
  // s wait.
  RunningPlatewise platewise("[Requests]\nTimeout=500\n");
  ClientSession session(platewise);
  Stream stream(platewise, session);
  ASSERT_TRUE(stream.WaitUntilOpen());

  // A peer that never answers: the request time-out makes it a failure entry.
  const Json silentPost = {{"Services", {HttpService("Mudo", "http://127.0.0.1:" + std::to_string(silent.Port()) + "/")}},
                           {"Event", Event("BBB1111")}};
  EXPECT_EQ(platewise.Post("/Interfaces/Event?" + session.Query(), silentPost.dump()).Status, 200);
  ASSERT_TRUE(WaitFor([&] { return stream.Answers().size() == 1; }, 15s));
  const Json entry = stream.Answers()[0]["Services"][0];
  EXPECT_EQ(entry["ServiceName"], "Mudo");
  EXPECT_TRUE(entry.contains("Error")) << entry.dump();
}

TEST(EventRoad, PostsAreCheckedBeforeAnythingIsSent) {
  RunningPlatewise platewise;
  ClientSession session(platewise);
  const std::string target = "/Interfaces/Event?" + session.Query();
  const Json service = HttpService("Hook", "http://127.0.0.1:1/");
  struct Case {
    std::string target;
    std::string body;
    int status;
    const char* answer;
  };
  // The first three bodies parse but lack Event or Services, or name only an unknown service type,
  // so no valid service is left.
  const std::vector<Case> cases = {
      {target, Json{{"Services", {service}}}.dump(), 400, R"({"Response": "wrInvalidRequest"})"},
      {target, Json{{"Event", Event("X")}}.dump(), 400, R"({"Response": "wrInvalidRequest"})"},
      {target, Json{{"Services", {{{"ServiceType", "stNothing"}, {"ServiceName", "x"}}}}, {"Event", Event("X")}}.dump(),
       400, R"({"Response": "wrInvalidRequest"})"},
      {target, "not json", 400, R"({"Response": "wrInvalidRequest"})"},
      {target, "", 400, R"({"Response": "wrInvalidRequest"})"},
      // Without AuthData in the query no body can make a post pass: it is
      // answered before its body is read.
      {"/Interfaces/Event?AuthSession=" + std::to_string(session.Id), Json{{"Event", Event("X")}}.dump(), 400,
       R"({"Response":"wrMissingParameters"})"},
      {"/Interfaces/Event", "", 400, R"({"Response":"wrMissingParameters"})"},
  };
  for (const auto& c : cases) {
    const auto answer = platewise.Post(c.target, c.body);
    EXPECT_EQ(answer.Status, c.status) << c.body;
    EXPECT_EQ(answer.Body, c.answer) << c.body;
  }
  // A PUT to the same target is answered 404, so only the POST reaches the events route.
  HttpClientRequest put;
  put.Method = "PUT";
  put.Url = "http://127.0.0.1:" + std::to_string(platewise.Home.HttpPort) + target;
  EXPECT_EQ(SendHttpRequest(put).Status, 404);
}

TEST(EventRoad, WithTheLogOffARefusalsReasonGoesToStandardErrorAtABoundedRate) {
  RunningPlatewise platewise;  // the log off, as a fresh settings file has it
  ClientSession session(platewise);
  const std::string target = "/Interfaces/Event?" + session.Query();
  // Five identical refusals are sent while the log is off; each still answers wrInvalidRequest to
  // the client.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(platewise.Post(target, Json{{"Event", Event("X")}}.dump()).Body, R"({"Response": "wrInvalidRequest"})");
  }
  const std::string line = "platewise: Interface Events Error - refused: no member \"Services\" (the log is off: at "
                           "most one such line every 10 s here)\n";
  EXPECT_TRUE(WaitFor([&] { return platewise.Run.Stderr().find(line) != std::string::npos; })) << platewise.Run.Stderr();
  const std::string told = platewise.Run.Stderr();
  // "refused" is searched for only after the first full line, so a second line within the 10 s
  // bound fails the check.
  EXPECT_EQ(told.find("refused", told.find(line) + line.size()), std::string::npos) << told;  // once, not five times
}

TEST(EventRoad, ARefusedPostIsLoggedWithWhatTheClientGotWrong) {
  RunningPlatewise platewise("[LOG]\nLogActivated=1\n");
  ClientSession session(platewise);
  const std::string target = "/Interfaces/Event?" + session.Query();
  const Json service = HttpService("Hook", "http://127.0.0.1:1/");
  Json manyUnknown = Json::array();
  // Eight unknown services, more than the five the log names one by one.
  for (int i = 0; i < 8; ++i) manyUnknown.push_back({{"ServiceType", "stNothing"}, {"ServiceName", "x"}});
  struct Case {
    std::string body;
    int status;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"", 400, "refused: the body is empty\r\n"},
      {"[1]", 400, "refused: the body is not a JSON object\r\n"},
      {Json{{"Services", {service}}}.dump(), 400, "refused: no member \"Event\"\r\n"},
      {Json{{"Event", Event("X")}}.dump(), 400, "refused: no member \"Services\"\r\n"},
      {Json{{"Services", service}, {"Event", Event("X")}}.dump(), 400,
       "refused: member \"Services\" is not an array\r\n"},
      {Json{{"Services", {service}}, {"Event", {{"cameraLatitude", "north"}}}}.dump(), 400,
       "refused: \"Event\": member \"cameraLatitude\" is not a number\r\n"},
      {Json{{"Services", {{{"ServiceType", "sthttprequest"}, {"ServiceName", "x"}}, {{"ServiceName", "y"}}}},
            {"Event", Event("X")}}
           .dump(),
       400,
       "refused: Services[0] skipped: the service type \"sthttprequest\" is not in the catalogue (the names are "
       "case-sensitive, such as \"stHTTPRequest\"); Services[1] skipped: Value 'ServiceType' not found; no service "
       "of \"Services\" was accepted\r\n"},
      // Eight bad elements: five are named, the rest counted.
      {Json{{"Services", manyUnknown}, {"Event", Event("X")}}.dump(), 400,
       "Services[4] skipped: the service type \"stNothing\" is not in the catalogue (the names are case-sensitive, "
       "such as \"stHTTPRequest\"); 3 more services skipped; no service of \"Services\" was accepted\r\n"},
      // Accepted, with the skipped element logged; an unknown event member is ignored without a word.
      {Json{{"Services", {service, {{"ServiceType", "stNothing"}, {"ServiceName", "x"}}}},
            {"Event", {{"Plate", "ABC1D23"}}}}
           .dump(),
       200, "accepted, but Services[1] skipped: the service type \"stNothing\" is not in the catalogue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(platewise.Post(target, c.body).Status, c.status);
    // The log's writer thread puts the line on disk a moment later.
    std::string log;
    EXPECT_TRUE(WaitFor(
        [&] {
          // The log is rebuilt from every Platewise_Server_ file on each try, so a line written
          // after the last read is still found within the 5 s wait.
          log.clear();
          for (const auto& entry : std::filesystem::directory_iterator(platewise.Home.Folder.Path)) {
            if (entry.path().filename().string().starts_with("Platewise_Server_")) log += ReadWholeFile(entry.path());
          }
          return log.find(c.logged) != std::string::npos;
        },
        5s))
        << log;
  }
}

TEST(EventRoad, AQuietStreamGetsKeepAlivesAndEndsWithItsSession) {
  {
    RunningPlatewise platewise;
    ClientSession session(platewise);
    Stream stream(platewise, session);
    EXPECT_TRUE(WaitFor([&] { return !stream.Parts().empty(); }, 8s));
    // With no event posted, the first part on the stream within 8 s is a keep-alive.
    EXPECT_EQ(stream.Parts().front(), R"({"Data": "Keep-alive"})");
  }
  {
    // SessionTimeout=1000 lets the session expire within the 15 s wait, and ending it must end its
    // stream.
    RunningPlatewise platewise("[Authentication]\nSessionTimeout=1000\n");
    ClientSession session(platewise);
    Stream stream(platewise, session);
    EXPECT_TRUE(WaitFor([&] { return stream.HasEnded(); }, 15s)) << "the sweep ends the stream with its session";
  }
}

}  // namespace

TEST(EventRoad, NoAnswerIsLostAtASustainedRate) {
  // Posts from several clients at once, as fast as the bridge takes them; the
  // stream's client keeps reading, so every event's answer must arrive on it.
  constexpr int kPosters = 4;
  constexpr int kEachPosts = 500;
  // 4 posters × 500 posts = 2000 events, each with its own RecordNumber from poster * 500 + i.
  constexpr int kEvents = kPosters * kEachPosts;
  FakeHttpPeer peer;
  peer.Reply({.Status = 200, .ContentType = "application/json", .Body = R"({"ok":1})"});
  RunningPlatewise platewise;
  ClientSession session(platewise);
  Stream stream(platewise, session);
  ASSERT_TRUE(stream.WaitUntilOpen());

  // accepted is atomic because the four poster threads increment it at once.
  std::atomic<int> accepted{0};
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&, poster] {
      for (int i = 0; i < kEachPosts; ++i) {
        const int record = poster * kEachPosts + i;
        const Json post = {{"CustomData", {{"RecordNumber", record}}},
                           {"Services", {HttpService("Peer", peer.Url("/"))}},
                           {"Event", Event("REC" + std::to_string(record))}};
        if (platewise.Post("/Interfaces/Event?" + session.Query(), post.dump()).Status == 200) ++accepted;
      }
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_EQ(accepted, kEvents);

  // Keep-alive parts do not count: only answers.
  WaitFor([&] { return stream.Answers().size() >= static_cast<std::size_t>(kEvents); }, 60s);
  std::set<int> records;
  for (const auto& answer : stream.Answers()) records.insert(answer["CustomData"]["RecordNumber"].get<int>());
  // 2000 distinct RecordNumbers shows no answer was lost, and an answer count of exactly 2000
  // shows none was repeated.
  EXPECT_EQ(records.size(), static_cast<std::size_t>(kEvents)) << "answers lost on a stream that kept reading";
  EXPECT_EQ(stream.Answers().size(), static_cast<std::size_t>(kEvents)) << "answers repeated";
}

TEST(EventRoad, AStopLetsEventsInDeliveryFinishWithinItsGracePeriod) {
  struct Case {
    const char* name;
    std::chrono::milliseconds peerDelay;
    const char* grace;
    std::size_t answers;
    const char* logged;
  };
  // An 800 ms delivery fits a 4000 ms grace, so all 10 answers arrive. An 8000 ms delivery exceeds
  // a 300 ms grace, so none arrive and the 10 are logged as cancelled.
  const Case cases[] = {
      // Posting ten events may take longer than a delivery on a busy machine,
      // so the count waited for is not fixed here.
      {"answered within the grace period", 800ms, "4000", 10, "Stopping: waiting up to 4000 ms for "},
      {"cancelled after it", 8000ms, "300", 0, "Stopping: 10 events still in delivery after the grace period are cancelled"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    FakeHttpPeer peer;
    peer.Reply({.Status = 200, .ContentType = "application/json", .Body = R"({"ok":1})", .Delay = testCase.peerDelay});
    // Timeout=20000 is above the 8000 ms peer delay, so the request time-out never ends a delivery
    // before the grace period does. StopGracePeriod is passed as the second argument.
    RunningPlatewise platewise("[LOG]\nLogActivated=1\n[Requests]\nTimeout=20000\n",
                               std::string("StopGracePeriod=") + testCase.grace + "\n");
    ClientSession session(platewise);
    Stream stream(platewise, session);
    ASSERT_TRUE(stream.WaitUntilOpen());
    for (int i = 0; i < 10; ++i) {
      const Json post = {{"Services", {HttpService("Slow", peer.Url("/"))}}, {"Event", Event("STP" + std::to_string(i))}};
      ASSERT_EQ(platewise.Post("/Interfaces/Event?" + session.Query(), post.dump()).Status, 200);
    }
    // The stop is signalled only after the peer holds all 10 requests, so every event is in
    // delivery when SIGTERM arrives.
    ASSERT_TRUE(WaitFor([&] { return peer.RequestCount() == 10; }, 10s));
    const auto stopping = std::chrono::steady_clock::now();
    platewise.Run.Signal(SIGTERM);
    EXPECT_EQ(platewise.Run.WaitForExit(), 0) << platewise.Run.Stderr();
    // Both cases must exit with 0 in under 6 s.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 6s);
    EXPECT_TRUE(WaitFor([&] { return stream.HasEnded(); }, 5s));
    EXPECT_EQ(stream.Answers().size(), testCase.answers);
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(platewise.Home.Folder.Path)) {
      if (entry.path().filename().string().starts_with("Platewise_Server_")) log += ReadWholeFile(entry.path());
    }
    EXPECT_NE(log.find(testCase.logged), std::string::npos) << log;
  }
}
