#include "platform/LogThrottle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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

// A flood from more addresses than a minute counts apart, one of them a
// guesser that comes late: the minute writes a few hundred lines, not one or
// two for each address, names the guesser at its end, and its figures still
// add up to every line passed.
TEST(LogTally, AMinuteNamesABoundedNumberOfAddressesAndTellsTheRestInOneLine) {
  const ScopedTickSource clock(&LogThrottleTestTicks);
  logThrottleTicks = 1000;
  LogTallies tallies;
  std::vector<LogTallyLine> out;
  const std::size_t addresses = kLogTallyCountedAddresses + 4464;
  const std::size_t guesser = 50000, another = 60000;
  const auto address = [](std::size_t i) {
    return "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
  };
  const auto pass = [&](std::size_t i) { tallies.Pass("Server", "Failed", address(i), "x", out); };
  for (std::size_t i = 0; i < addresses; ++i) pass(i);
  for (std::size_t i = 0; i < kLogTallyNamedAtOnce; ++i) pass(i);  // each named one once more
  for (int i = 0; i < 499; ++i) pass(guesser);
  for (int i = 0; i < 2; ++i) pass(another);
  ASSERT_EQ(out.size(), kLogTallyNamedAtOnce);  // the first addresses of the minute, at once
  EXPECT_EQ(out.front().Text, "Failed from 10.0.0.0: x");
  EXPECT_EQ(out.back().Text, "Failed from " + address(kLogTallyNamedAtOnce - 1) + ": x");
  out.clear();
  EXPECT_TRUE(tallies.TakeCounts(out, false));  // the minute is not over
  EXPECT_TRUE(out.empty());
  logThrottleTicks += 60000;
  EXPECT_FALSE(tallies.TakeCounts(out, false));
  ASSERT_EQ(out.size(), kLogTallyNamedAtOnce + kLogTallyNamedAtEnd + 1);
  for (std::size_t i = 0; i < kLogTallyNamedAtOnce; ++i) {
    EXPECT_TRUE(out[i].Text.ends_with(": 1 more time in the minute after its first")) << out[i].Text;
  }
  const std::string atEnd = " in the minute, among the addresses with the most after the first 256 of the minute";
  EXPECT_EQ(out[kLogTallyNamedAtOnce].Text, "Failed from " + address(guesser) + ": 500 times" + atEnd);
  EXPECT_EQ(out[kLogTallyNamedAtOnce + 1].Text, "Failed from " + address(another) + ": 3 times" + atEnd);
  EXPECT_TRUE(out[kLogTallyNamedAtOnce + kLogTallyNamedAtEnd - 1].Text.ends_with(": 1 time" + atEnd));
  // Of the addresses counted apart, those neither named at once nor at the
  // end, with one line each; and every line of those counted together.
  const std::size_t rest = kLogTallyCountedAddresses - kLogTallyNamedAtOnce - kLogTallyNamedAtEnd;
  EXPECT_EQ(out.back().Text, "Failed: " + GroupedCount(rest + (addresses - kLogTallyCountedAddresses)) +
                                 " times in the same minute from more than " + GroupedCount(rest) +
                                 " further addresses (a minute names 256 at once and 64 more at its end)");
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
  for (const auto& line : all) {
    const std::string& text = line.Text;
    const auto figure = text.rfind(": ");
    ASSERT_NE(figure, std::string::npos) << text;
    if (text.ends_with(": x")) {
      ++told;
      continue;
    }
    // "Failed: N times ..." for the addresses beyond those named, "Failed
    // from A: N ..." for one.
    std::string count = text.substr(text.starts_with("Failed: ") ? 8 : figure + 2);
    std::erase(count, ',');
    told += std::stoul(count);
  }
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
