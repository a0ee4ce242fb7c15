// Large answers of outside services through a running platewise: a combined
// answer larger than the monitoring stream's queue bound, and one service's
// entry beyond [Requests] MaxAnswerBytes. The services are fake SOAP services
// on loopback that answer with large faults.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "tests/e2e/MonitoringStream.h"
#include "tests/peers/FakeSoapPeer.h"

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

}  // namespace
