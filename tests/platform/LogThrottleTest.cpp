#include "platform/LogThrottle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/HttpServer.h"
#include "platform/TickCount.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/Waiting.h"

namespace sentrova::platform {
namespace {

using namespace std::chrono_literals;

std::atomic<std::uint32_t> logThrottleTicks{0};
std::uint32_t LogThrottleTestTicks() { return logThrottleTicks.load(); }

TEST(LogThrottle, AKindIsWrittenOnceAMinuteWithTheCountOfTheLinesItStandsFor) {
  const ScopedTickSource clock(&LogThrottleTestTicks);
  LogThrottle throttle;
  struct Step {
    std::uint32_t at;
    const char* line;
    std::optional<std::string> written;
  };
  const std::vector<Step> steps = {
      {1000, "a", "a"},  // the first at once
      {1001, "b", std::nullopt},
      {60999, "c", std::nullopt},
      {61000, "d", "d (and 2 more like it in the last minute)"},
      {61500, "e", std::nullopt},
      // Long after: the one held came in the minute after the last one written.
      {3600000, "f", "f (and 1 more like it in the minute after the one before)"},
      {3660000, "g", "g"},
      // The ticks wrap after some 49 days: the minute is counted across.
      {0xFFFFFFFFu - 3999, "h", "h"},
      {1000, "i", std::nullopt},
      {56500, "j", "j (and 1 more like it in the last minute)"},
  };
  for (const Step& step : steps) {
    logThrottleTicks = step.at;
    EXPECT_EQ(throttle.Pass(step.line), step.written) << step.line;
  }
  for (int i = 0; i < 1234; ++i) EXPECT_FALSE(throttle.Pass("k"));
  logThrottleTicks = 56500 + 60000;
  EXPECT_EQ(throttle.Pass("l"), "l (and 1,234 more like it in the last minute)");
}

TEST(LogThrottle, EachPlaceInTheCodeHasAThrottleOfItsOwn) {
  const ScopedTickSource clock(&LogThrottleTestTicks);
  logThrottleTicks = 5000;
  LogThrottles throttles;
  std::vector<std::optional<std::string>> first, second;
  for (int i = 0; i < 3; ++i) {
    first.push_back(throttles.Pass("first " + std::to_string(i)));
    second.push_back(throttles.Pass("second " + std::to_string(i)));
  }
  using Lines = std::vector<std::optional<std::string>>;
  EXPECT_EQ(first, (Lines{"first 0", std::nullopt, std::nullopt}));
  EXPECT_EQ(second, (Lines{"second 0", std::nullopt, std::nullopt}));
  EXPECT_EQ(GroupedCount(0), "0");
  EXPECT_EQ(GroupedCount(999), "999");
  EXPECT_EQ(GroupedCount(1000), "1,000");
  EXPECT_EQ(GroupedCount(12345678), "12,345,678");
}

TEST(LogThrottle, LinesPassedOnManyThreadsAreCountedEachOnce) {
  const ScopedTickSource clock(&LogThrottleTestTicks);
  logThrottleTicks = 1000;
  LogThrottles throttles;
  const auto pass = [&] { return throttles.Pass("line"); };  // one place in the code
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        if (pass()) ++written;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(written, 1);
  logThrottleTicks += 60000;
  EXPECT_EQ(pass(), "line (and 39,999 more like it in the last minute)");
}

// The texts of out, sorted (an address's order among others is the map's), and out emptied.
std::vector<std::string> LogTallyTexts(std::vector<LogTallyLine>& out) {
  std::vector<std::string> texts;
  for (const auto& line : out) {
    EXPECT_EQ(line.Tag, "Server");
    texts.push_back(line.Text);
  }
  out.clear();
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(LogTally, EveryAddressIsNamedAtOnceAndItsCountToldWhenItsMinuteIsOver) {
  const ScopedTickSource clock(&LogThrottleTestTicks);
  logThrottleTicks = 1000;
  using Texts = std::vector<std::string>;
  LogTally tally;
  std::vector<LogTallyLine> out;
  const auto pass = [&](const char* address, const char* detail) {
    tally.Pass("Server", "Failed", address, detail, out);
  };
  pass("10.0.0.1", "first");
  for (int i = 0; i < 1234; ++i) pass("10.0.0.1", "again");
  pass("10.0.0.2", "other");
  pass("10.0.0.3", "once");
  EXPECT_EQ(LogTallyTexts(out), (Texts{"Failed from 10.0.0.1: first", "Failed from 10.0.0.2: other",
                                       "Failed from 10.0.0.3: once"}));
  logThrottleTicks = 60999;
  pass("10.0.0.2", "still counted");
  tally.TakeCounts(out, false);
  EXPECT_EQ(LogTallyTexts(out), Texts{});
  EXPECT_TRUE(tally.Open());

  // The minute is over: the counts are told, whether more come or not.
  logThrottleTicks = 61000;
  tally.TakeCounts(out, false);
  EXPECT_EQ(LogTallyTexts(out), (Texts{"Failed from 10.0.0.1: 1,234 more times in the minute after its first",
                                       "Failed from 10.0.0.2: 1 more time in the minute after its first"}));
  EXPECT_FALSE(tally.Open());

  // A line after the minute is over tells the counts and starts the next.
  pass("10.0.0.2", "new minute");
  pass("10.0.0.2", "counted");
  logThrottleTicks = 200000;
  pass("10.0.0.4", "late");
  EXPECT_EQ(LogTallyTexts(out), (Texts{"Failed from 10.0.0.2: 1 more time in the minute after its first",
                                       "Failed from 10.0.0.2: new minute", "Failed from 10.0.0.4: late"}));
  // At the end, whenever.
  pass("10.0.0.4", "counted");
  tally.TakeCounts(out, true);
  EXPECT_EQ(LogTallyTexts(out), Texts{"Failed from 10.0.0.4: 1 more time in the minute after its first"});
}

// The lines a tally's lines stand for: one for a line named at once ("...:
// x"), and otherwise the count it gives (the larger figure of "A to B").
std::size_t LogTallyLinesToldBy(const std::string& text) {
  if (text.ends_with(": x")) return 1;
  std::istringstream words(text.substr(text.starts_with("Failed: ") ? 8 : text.rfind(": ") + 2));
  std::string figure, next;
  words >> figure >> next;
  if (next == "to") words >> figure;
  std::erase(figure, ',');
  return std::stoul(figure);
}

// A flood from more addresses than a minute counts apart, with a guesser and
// another address that fails a few times among them: the minute writes a few
// hundred lines, not one or two for each address, names the two first at
// its end, and its figures still add up to every line passed.
TEST(LogTally, AMinuteNamesABoundedNumberOfAddressesAndTellsTheRestInOneLine) {
  const ScopedTickSource clock(&LogThrottleTestTicks);
  logThrottleTicks = 1000;
  LogTallies tallies;
  std::vector<LogTallyLine> out;
  const auto address = [](std::size_t i) {
    return "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
  };
  std::size_t passed = 0;
  const auto pass = [&](std::size_t i) {
    tallies.Pass("Server", "Failed", address(i), "x", out);
    ++passed;
  };
  const std::size_t counted = kLogTallyNamedAtOnce + kLogTallyCountedAddresses;
  const std::size_t addresses = counted + 4464;
  const std::size_t guesser = addresses + 1, another = addresses + 2;
  for (std::size_t i = 0; i < counted; ++i) pass(i);
  // Both come once every address counted apart has one line: each takes the
  // place of one of them, its count starting from that one's.
  for (int i = 0; i < 500; ++i) pass(guesser);
  for (int i = 0; i < 3; ++i) pass(another);
  for (std::size_t i = counted; i < addresses; ++i) pass(i);
  for (std::size_t i = 0; i < kLogTallyNamedAtOnce; ++i) pass(i);  // each named one once more
  ASSERT_EQ(out.size(), kLogTallyNamedAtOnce);  // the first addresses of the minute, at once
  EXPECT_EQ(out.front().Text, "Failed from 10.0.0.0: x");
  EXPECT_EQ(out.back().Text, "Failed from " + address(kLogTallyNamedAtOnce - 1) + ": x");
  EXPECT_TRUE(tallies.TakeCounts(out, false));  // the minute is not over
  EXPECT_EQ(out.size(), kLogTallyNamedAtOnce);
  logThrottleTicks += 60000;
  EXPECT_FALSE(tallies.TakeCounts(out, false));
  ASSERT_EQ(out.size(), 2 * kLogTallyNamedAtOnce + kLogTallyNamedAtEnd + 1);
  for (std::size_t i = kLogTallyNamedAtOnce; i < 2 * kLogTallyNamedAtOnce; ++i) {
    EXPECT_TRUE(out[i].Text.ends_with(": 1 more time in the minute after its first")) << out[i].Text;
  }
  const std::string atEnd = " in the minute, among the addresses with the most after the first 256 of the minute";
  const std::size_t end = 2 * kLogTallyNamedAtOnce;
  EXPECT_EQ(out[end].Text, "Failed from " + address(guesser) + ": 500 to 501 times" + atEnd);
  EXPECT_EQ(out[end + 1].Text, "Failed from " + address(another) + ": 3 to 4 times" + atEnd);
  // The addresses whose place was taken twice come next ("1 to 3 times").
  EXPECT_TRUE(out[end + 2].Text.ends_with(": 1 to 3 times" + atEnd)) << out[end + 2].Text;
  EXPECT_EQ(out.back().Text, "Failed: 7,168 times in the same minute from more than " +
                                 GroupedCount(kLogTallyCountedAddresses - kLogTallyNamedAtEnd) +
                                 " further addresses (a minute names 256 at once and 512 more at its end)");
  std::size_t told = 0;
  for (const auto& line : out) told += LogTallyLinesToldBy(line.Text);
  EXPECT_EQ(told, passed);
  out.clear();
  EXPECT_FALSE(tallies.TakeCounts(out, true));
  EXPECT_TRUE(out.empty());

  // A minute of few addresses names each of them and adds no such line.
  for (std::size_t i = 0; i < 200; ++i) pass(i);
  pass(7);
  EXPECT_EQ(out.size(), 200u);
  out.clear();
  tallies.TakeCounts(out, true);
  EXPECT_EQ(LogTallyTexts(out),
            std::vector<std::string>{"Failed from 10.0.0.7: 1 more time in the minute after its first"});
}

// Addresses that fail often are named when their minute is over, however
// many others fail first in it (taking every name given at once), once each,
// or as often as they: a crowd of 40,000 that fail once a minute, or of 320
// that fail twice a second, each of its turns ahead of the guessers'.
TEST(LogTally, AddressesThatFailOftenAreNamedHoweverManyOthersFailFirst) {
  struct Case {
    std::size_t Crowd;
    std::size_t CrowdLines;  // each
    std::size_t GuesserLines;  // each of 200
  };
  for (const Case& each : {Case{40000, 1, 30}, Case{40000, 1, 120}, Case{320, 120, 120}}) {
    SCOPED_TRACE(std::to_string(each.Crowd) + " crowd addresses, " + std::to_string(each.GuesserLines) +
                 " lines a guesser");
    const ScopedTickSource clock(&LogThrottleTestTicks);
    logThrottleTicks = 1000;
    LogTally tally;
    std::vector<LogTallyLine> out;
    const auto crowd = [](std::size_t i) { return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250); };
    const auto guesser = [](std::size_t i) { return "10.2.0." + std::to_string(i); };
    constexpr std::size_t kGuessers = 200;
    // The minute in turns: in each, a part of the crowd's lines and then
    // one line of each guesser.
    const std::size_t crowdLines = each.Crowd * each.CrowdLines;
    std::size_t crowdSent = 0;
    for (std::size_t turn = 0; turn < each.GuesserLines; ++turn) {
      const std::size_t due = crowdLines * (turn + 1) / each.GuesserLines;
      for (; crowdSent < due; ++crowdSent) tally.Pass("Server", "Failed", crowd(crowdSent % each.Crowd), "x", out);
      for (std::size_t i = 0; i < kGuessers; ++i) tally.Pass("Server", "Failed", guesser(i), "x", out);
    }
    logThrottleTicks += 60000;
    tally.TakeCounts(out, false);
    EXPECT_LE(out.size(), 2 * kLogTallyNamedAtOnce + kLogTallyNamedAtEnd + 1);
    std::size_t named = 0, told = 0;
    for (const auto& line : out) {
      named += line.Text.starts_with("Failed from 10.2.0.") ? 1 : 0;
      told += LogTallyLinesToldBy(line.Text);
    }
    // Each guesser once: at once and with its count, or at the end.
    std::size_t guessersNamed = 0;
    for (std::size_t i = 0; i < kGuessers; ++i) {
      const std::string from = "Failed from " + guesser(i) + ": ";
      guessersNamed += std::ranges::any_of(out, [&](const LogTallyLine& line) { return line.Text.starts_with(from); });
    }
    EXPECT_EQ(guessersNamed, kGuessers);
    EXPECT_GE(named, kGuessers);
    EXPECT_EQ(told, crowdLines + kGuessers * each.GuesserLines);
  }
}

// Lines passed on many threads while minutes end under them: every line is
// told once, at once or in a count.
TEST(LogTally, LinesPassedOnManyThreadsAcrossMinutesAreEachToldOnce) {
  const ScopedTickSource clock(&LogThrottleTestTicks);
  logThrottleTicks = 1000;
  LogTallies tallies;
  std::mutex mutex;
  std::vector<LogTallyLine> all;
  const auto keep = [&](std::vector<LogTallyLine>& out) {
    std::lock_guard guard(mutex);
    all.insert(all.end(), out.begin(), out.end());
    out.clear();
  };
  constexpr int kThreads = 4, kLines = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<LogTallyLine> out;
      for (int i = 0; i < kLines; ++i) {
        tallies.Pass("Server", "Failed", "10.0." + std::to_string((i * 7 + t) % 300 / 256) + "." +
                                             std::to_string((i * 7 + t) % 300 % 256),
                     "x", out);
        if (i % 4000 == 0) logThrottleTicks += 60000;  // a minute ends under the others
        if (i % 1000 == 0) tallies.TakeCounts(out, false);
        keep(out);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<LogTallyLine> out;
  tallies.TakeCounts(out, true);
  keep(out);
  std::size_t told = 0;
  for (const auto& line : all) told += LogTallyLinesToldBy(line.Text);
  EXPECT_EQ(told, static_cast<std::size_t>(kThreads) * kLines);
}

// A client that keeps every slot past its head makes the server stop and
// start accepting again and again: the log hears of it once a minute.
TEST(LogThrottle, TheConnectionCapsPausesAreLoggedOnceAMinute) {
  const ScopedTickSource clock(&LogThrottleTestTicks);
  logThrottleTicks = 1000;
  HttpServerConfig config;
  config.Bindings.push_back({.Port = 0, .Tls = false, .Address = "127.0.0.1"});
  config.MaxConnections = 1;
  config.IoThreads = 1;
  std::mutex mutex;
  std::vector<std::string> lines;
  config.Log = [&](const std::string& line) {
    std::lock_guard guard(mutex);
    lines.push_back(line);
  };
  const auto count = [&](const std::string& start) {
    std::lock_guard guard(mutex);
    std::size_t found = 0;
    for (const auto& line : lines) found += line.starts_with(start) ? 1 : 0;
    return found;
  };
  std::condition_variable_any released;  // a stop wakes it too, should the test fail
  int releases = 0;
  std::atomic<int> busy{0};
  HttpServer server(config, [&](const HttpRequest&, HttpResponse& response, HttpConnection& connection) {
    ++busy;
    std::unique_lock lock(mutex);
    if (released.wait(lock, connection.StopToken(), [&] { return releases > 0; })) --releases;
    response.Body = "served";
  });
  server.Start();
  const std::uint16_t port = server.BoundPorts()[0];
  const auto release = [&] {
    {
      std::lock_guard guard(mutex);
      ++releases;
    }
    released.notify_all();
  };
  const std::string paused = "Connection limit of 1 reached with every connection past its request head";
  const std::string resumed = "Accepting new connections again";

  // The one slot is held by a request being handled; the next connection
  // waits for it, and takes it once the answer has gone.
  auto holder = std::make_unique<testing::Client>(port);
  ASSERT_TRUE(holder->Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(testing::WaitUntil([&] { return busy == 1; }, 10s));
  // One round: a new connection comes while the slot is held (the listener
  // stops accepting), the held request is answered and the new one takes the
  // slot (the listener accepts again). pauses: the pause lines to wait for
  // before the answer, when the round must be seen to pause.
  const auto round = [&](std::size_t pauses) {
    const int served = busy;
    auto next = std::make_unique<testing::Client>(port);
    ASSERT_TRUE(next->Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    if (pauses > 0) {
      ASSERT_TRUE(testing::WaitUntil([&] { return count(paused) == pauses; }, 10s));
    }
    release();
    EXPECT_EQ(holder->ReadToEnd(10s).substr(0, 15), "HTTP/1.1 200 OK");
    ASSERT_TRUE(testing::WaitUntil([&] { return busy == served + 1; }, 10s));
    holder = std::move(next);
  };
  round(1);
  for (int i = 0; i < 20; ++i) round(0);
  EXPECT_EQ(count(paused), 1u);
  EXPECT_EQ(count(resumed), 1u);

  // A minute on, the next pause and resume are written again.
  logThrottleTicks += 60000;
  round(2);
  EXPECT_TRUE(testing::WaitUntil([&] { return count(resumed) == 2; }, 10s));
  server.Stop();
}

}  // namespace
}  // namespace sentrova::platform
