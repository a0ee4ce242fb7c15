// SOAP answers built to make their reading slow or large, from a fake Radar
// service on loopback to a running platewise: namespace declarations by the
// hundred thousand, and a million elements. Time is from the post to the
// answer on the stream; memory is the program's peak resident set.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/e2e/MonitoringStream.h"
#include "tests/peers/FakeHttpPeer.h"

namespace {

using namespace sentrova::testing;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr const char* kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kRadarNamespace = "http://www.policiamilitar.sp.gov.br/2014/07/";

std::string RadarPost(std::uint16_t port) {
  const Json post = {{"Services", {{{"ServiceType", "stRadar"},
                                    {"ServiceName", "Radar"},
                                    {"Fields", {{"ftHost", "127.0.0.1"}, {"ftPort", std::to_string(port)}}},
                                    {"Camera", {{"ftCameraID", "5"}}}}}},
                     {"Event", {{"licensePlate", "ABC1234"}, {"recordNumber", "77"}, {"hit", "1"},
                                {"dateTime", "2026-03-05T23:30:00-03:00"}}}};
  return post.dump();
}

std::string Envelope(const std::string& declarations, const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><e:Envelope xmlns:e=\"") + kEnvelopeNamespace +
         "\"" + declarations + "><e:Body>" + body + "</e:Body></e:Envelope>";
}

// Namespace declarations by the hundred thousand, with elements or nil
// attributes that each look a prefix up among them: the reading must stay
// linear, far inside [Requests] Timeout.
TEST(SoapAnswers, NamespaceDeclarationsByTheHundredThousandAreReadInLinearTime) {
  std::string declarations;
  int declared = 0;
  for (; declarations.size() < 2'000'000; ++declared) {
    declarations += " xmlns:p" + std::to_string(declared) + "=\"urn:" + std::to_string(declared) + "\"";
  }
  std::string elements = std::string("<RegistrarResponse xmlns=\"") + kRadarNamespace + "\">";
  while (elements.size() < 2'000'000) elements += "<e:x/>";
  elements += "</RegistrarResponse>";
  std::string nils = std::string("<RegistrarResponse xmlns=\"") + kRadarNamespace + "\"><r:RegistrarResult xmlns:r=\"" +
                     kRadarNamespace + "Retorno\"";
  for (int i = 0; i < declared && nils.size() < 2'000'000; ++i) nils += " p" + std::to_string(i) + ":nil=\"0\"";
  nils += "/></RegistrarResponse>";
  struct Case {
    const char* Name;
    std::string Answer;
  };
  for (const Case& attack : {Case{"elements", Envelope(declarations, elements)},
                             Case{"nil attributes", Envelope(declarations, nils)}}) {
    SCOPED_TRACE(attack.Name);
    FakeHttpPeer radar;
    radar.Reply({.ContentType = "text/xml; charset=utf-8", .Body = attack.Answer});
    RunningPlatewise platewise("[Requests]\nTimeout=3000\n");
    ClientSession session(platewise);
    Stream stream(platewise, session);
    ASSERT_TRUE(stream.WaitUntilOpen());

    const auto posted = Clock::now();
    ASSERT_EQ(platewise.Post("/Interfaces/Event?" + session.Query(),
                             RadarPost(radar.Port()))
                  .Status,
              200);
    // A sound reading takes well under a second; the old one took minutes.
    EXPECT_TRUE(WaitFor([&] { return !stream.Answers().empty(); }, 3s))
        << "no answer within [Requests] Timeout of the post";
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - posted);
    std::printf("[ figure ] %s: %.1f MB answered in %lld ms\n", attack.Name, attack.Answer.size() / 1e6,
                static_cast<long long>(elapsed.count()));
  }
}

// A million elements in 4 MB: the parsed document is read where it lies, not
// copied into a tree of its own.
TEST(SoapAnswers, AMillionElementsAreReadWithoutACopyOfTheTree) {
  std::string elements = std::string("<RegistrarResponse xmlns=\"") + kRadarNamespace + "\">";
  while (elements.size() < 4'000'000) elements += "<a/>";
  elements += "</RegistrarResponse>";
  const std::string answer = Envelope("", elements);
  FakeHttpPeer radar;
  radar.Reply({.ContentType = "text/xml; charset=utf-8", .Body = answer});
  RunningPlatewise platewise;
  ClientSession session(platewise);
  Stream stream(platewise, session);
  ASSERT_TRUE(stream.WaitUntilOpen());
  const std::size_t before = platewise.Run.PeakResidentKiB();

  ASSERT_EQ(platewise.Post("/Interfaces/Event?" + session.Query(),
                           RadarPost(radar.Port()))
                .Status,
            200);
  ASSERT_TRUE(WaitFor([&] { return !stream.Answers().empty(); }, 30s));
  const std::size_t peak = platewise.Run.PeakResidentKiB();
  std::printf("[ figure ] peak resident set %zu MiB (%zu MiB before the event)\n", peak / 1024, before / 1024);
  // The parsed document alone is about 70 MB; the copied tree was 250 MB more.
  if (!kSanitizedBuild) {
    EXPECT_LT(peak - before, 160u * 1024u) << "KiB";
  }
}

}  // namespace
