// Large answers of outside services through a running platewise: a combined
// answer larger than the monitoring stream's queue bound, and one service's
// entry beyond [Requests] MaxAnswerBytes. The services are fake SOAP services
// on loopback that answer with large faults; and services whose answers never
// end, raw peers that send trailers for ever.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/MonitoringStream.h"
#include "tests/peers/FakeSoapPeer.h"
#include "tests/peers/RawHttpPeer.h"

namespace {

using namespace sentrova::testing;
using Json = nlohmann::ordered_json;

Json SoapService(const std::string& type, const std::string& name, std::uint16_t port) {
  Json fields = {{"ftHost", "127.0.0.1"}, {"ftPort", std::to_string(port)}};
  if (type == "stPortalRFB") {
    fields["ftEnclosureCode"] = "8931";
    fields["ftOriginSystem"] = "ABC";
    fields["ftDirection"] = "E";
  } else if (type == "stSIVVE") {
    fields["ftOriginSystem"] = "42";
  }
  return {{"ServiceType", type}, {"ServiceName", name}, {"Fields", fields}, {"Camera", {{"ftCameraID", "5"}}}};
}

std::string EventPost(const Json& services) {
  const Json post = {{"Services", services},
                     {"Event", {{"licensePlate", "ABC1234"}, {"recordNumber", "77"}, {"hit", "1"},
                                {"dateTime", "2026-03-05T23:30:00-03:00"}}}};
  return post.dump();
}

std::map<std::string, Json> EntriesByName(const Json& answer) {
  std::map<std::string, Json> entries;
  for (const auto& entry : answer["Services"]) entries[entry["ServiceName"].get<std::string>()] = entry;
  return entries;
}

// Two services that each fail with a fault of 2.5 MB make an answer larger
// than the stream's queue bound, which must still reach the client whole,
// with the stream left open for the next event. A third service whose
// failure text grows beyond [Requests] MaxAnswerBytes as JSON (every
// backslash doubles) contributes an error entry that says so instead.
TEST(LargeAnswers, AnAnswerLargerThanTheStreamBoundArrivesAndOneEntryIsCapped) {
  const std::string fault(2'500'000, 'F');
  FakeSoapPeer large;
  large.SetMode(FakeSoapPeer::Mode::Fault, fault);
  FakeSoapPeer escaped;
  escaped.SetMode(FakeSoapPeer::Mode::Fault, std::string(3'000'000, '\\'));

  RunningPlatewise platewise;
  ClientSession session(platewise);
  Stream stream(platewise, session);
  ASSERT_TRUE(stream.WaitUntilOpen());

  const Json services = {SoapService("stRadar", "Radar", large.Port()),
                         SoapService("stPortalRFB", "PortalRFB", large.Port()),
                         SoapService("stSIVVE", "SIVVE", escaped.Port())};
  ASSERT_EQ(platewise.Post("/Interfaces/Event?" + session.Query(), EventPost(services)).Status, 200);
  ASSERT_TRUE(WaitFor([&] { return !stream.Answers().empty() || stream.HasEnded(); }, 30s));
  ASSERT_FALSE(stream.HasEnded()) << "a large answer closed the stream";
  auto entries = EntriesByName(stream.Answers().at(0));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries["Radar"]["Error"], fault);
  EXPECT_EQ(entries["PortalRFB"]["Error"], fault);
  const std::string capped = entries["SIVVE"].value("Error", "");
  EXPECT_NE(capped.find("[Requests] MaxAnswerBytes"), std::string::npos) << capped.substr(0, 200);
  EXPECT_LT(capped.size(), 1000u);
  EXPECT_FALSE(entries["SIVVE"].contains("Data"));

  // The same stream carries the next event's answer.
  large.SetMode(FakeSoapPeer::Mode::Normal);
  ASSERT_EQ(platewise.Post("/Interfaces/Event?" + session.Query(),
                           EventPost(Json::array({SoapService("stSIVVE", "Next", large.Port())})))
                .Status,
            200);
  ASSERT_TRUE(WaitFor([&] { return stream.Answers().size() >= 2; }, 30s));
  EXPECT_EQ(EntriesByName(stream.Answers().at(1))["Next"]["Data"].dump(), R"([{"Key":"Result","Value":"true"}])");
}

// Three services that end a chunked body and then send trailers for ever: two
// on the event's own loop, one through libcurl (a host name). Each delivery
// kept every trailer until [Requests] Timeout: the bridge took 3.5 GB and the
// combined answer came 5 s after the time-out. Counted with the head, each
// is cut at the head's bound, at once.
TEST(LargeAnswers, TrailersSentForEverAreCutAndTheAnswerComesInTime) {
  std::string trailers;
  for (int i = 0; i < 64; ++i) trailers += "X-" + std::to_string(i) + ": " + std::string(1000, 't') + "\r\n";
  const std::vector<RawStep> endless = {
      RawStep::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n"),
      RawStep::Repeat(trailers)};
  RawHttpPeer first;
  RawHttpPeer second;
  RawHttpPeer third;
  for (RawHttpPeer* peer : {&first, &second, &third}) peer->Answer(endless);
  const auto service = [](const std::string& name, const std::string& url) {
    return Json{{"ServiceType", "stHTTPRequest"},
                {"ServiceName", name},
                {"Fields", {{"ftURL", url}, {"ftHTTPMethod", "GET"}}}};
  };
  const Json services = {service("First", first.Url("/a")), service("Second", second.Url("/b")),
                         service("ByName", "http://localhost:" + std::to_string(third.Port()) + "/c")};

  RunningPlatewise platewise;
  const std::size_t idle = platewise.Run.PeakResidentBytes();
  ClientSession session(platewise);
  Stream stream(platewise, session);
  ASSERT_TRUE(stream.WaitUntilOpen());
  const auto posted = std::chrono::steady_clock::now();
  ASSERT_EQ(platewise.Post("/Interfaces/Event?" + session.Query(), EventPost(services)).Status, 200);
  ASSERT_TRUE(WaitFor([&] { return !stream.Answers().empty() || stream.HasEnded(); }, 60s));
  // Far sooner than [Requests] Timeout (10 s), which the deliveries ran to.
  EXPECT_LT(std::chrono::steady_clock::now() - posted, 10s);
  auto entries = EntriesByName(stream.Answers().at(0));
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& [name, entry] : entries) {
    const std::string error = entry.value("Error", "");
    EXPECT_NE(error.find("Too large response headers: "), std::string::npos) << name << ": " << entry.dump();
    EXPECT_NE(error.find(" > 307200"), std::string::npos) << name << ": " << entry.dump();
  }
  EXPECT_LT(platewise.Run.PeakResidentBytes(), idle + 64 * 1024 * 1024)
      << "peak " << platewise.Run.PeakResidentKiB() << " KiB, idle " << idle / 1024 << " KiB";
}

}  // namespace
