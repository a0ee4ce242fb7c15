// SOAP answers built to make their reading slow or large, from a fake Radar
// service on loopback to a running platewise: namespace declarations by the
// hundred thousand, and a million elements. Work is the program's CPU time
// from the post to the answer on the stream; memory is its peak resident set.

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
// linear.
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
    // The reading has [Requests] Timeout of its own: long here, so that a
    // busy machine cannot make a sound reading end with the time-out's error.
    RunningPlatewise platewise("[Requests]\nTimeout=60000\n");
    ClientSession session(platewise);
    Stream stream(platewise, session);
    ASSERT_TRUE(stream.WaitUntilOpen());

    const auto posted = Clock::now();
    const auto cpuBefore = platewise.Run.CpuTime();
    ASSERT_EQ(platewise.Post("/Interfaces/Event?" + session.Query(),
                             RadarPost(radar.Port()))
                  .Status,
              200);
    // The reading is one thread's work, bounded by the program's CPU time,
    // which a busy machine hardly stretches (the wall clock it stretches many
    // times over). A sound reading costs a fraction of a second; the one that
    // searched every declaration in scope cost 8.8 s (nil attributes) and
    // 59 s (elements). The wait ends as soon as the bound is passed.
    constexpr auto kReadingCpu = 4s;
    const auto cpuUsed = [&] { return platewise.Run.CpuTime() - cpuBefore; };
    EXPECT_TRUE(WaitFor([&] { return !stream.Answers().empty() || cpuUsed() > kReadingCpu; }, 120s));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - posted);
    const auto cpu = std::chrono::duration_cast<std::chrono::milliseconds>(cpuUsed());
    EXPECT_LT(cpu, kReadingCpu) << "the answer's reading is not linear";
    const auto answers = stream.Answers();
    ASSERT_FALSE(answers.empty()) << "no answer";
    // Read whole: the answer carries no result, and no error either.
    EXPECT_EQ(answers.front().dump(), R"({"Services":[{"ServiceType":"stRadar","ServiceName":"Radar"}]})");
    std::printf("[ figure ] %s: %.1f MB answered in %lld ms, %lld ms of the program's CPU time\n", attack.Name,
                attack.Answer.size() / 1e6, static_cast<long long>(elapsed.count()),
                static_cast<long long>(cpu.count()));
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
