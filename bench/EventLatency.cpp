// Time from posting a plate-read event to its combined answer on the client's
// monitoring stream, against a running platewise whose one outside service
// answers at once. One stream is open for the session the whole time and is
// read as fast as the answers arrive; posting starts once its first message (a
// keep-alive, some 5 s after it opened) has arrived.
//
//   event-latency API_PORT SERVICE_URL [EVENTS [RATE [CONNECTIONS [DRAIN_MS [LATE_MS]]]]]
//
// Without RATE (or with 0) the events are posted one at a time, each after
// the previous one's answer arrived; prints the median and the 99th percentile.
//
// With RATE the events are posted at that fixed rate (events per second) from
// CONNECTIONS threads (default 8), each thread sending every CONNECTIONS-th
// event at its planned time (a new connection per POST, as the server closes
// each one, sent with plain sockets to keep the generator's own cost low);
// before the planned start each thread sends three requests that are not
// measured, so that its own start-up is not counted. Each event carries its
// number as CustomData.RecordNumber (and in its plate), which the combined
// answer carries back, so every answer on the stream is matched to its post.
// After the last post the stream is read for up to DRAIN_MS more (default 5000)
// or until every accepted post has its answer. Prints the posts accepted
// (wrOk), the answers matched, the answers lost (accepted posts whose answer
// had not come by the end of the drain), the rate reached, and the percentiles
// of the time from the start of a POST to its answer on the stream, overall and
// for each second of the run, beside those of the time to the POST's own answer
// (wrOk) in the same run. When answers are missing after the drain, the stream
// is read for up to LATE_MS more (default 30000) to tell late answers from ones
// that never come; the percentiles are of every answer that came, late ones
// included.
//
// Every loop is bounded: posting stops at the latest 60 s after its planned
// end (and 10 minutes after its start), every request has a time-out, and the
// drain has its own limit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iomanip>
#include <iostream>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/FuncoesCrypt.h"
#include "platform/HttpClient.h"

using sentrova::platform::HttpClientRequest;
using sentrova::platform::SendHttpRequest;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kBoundary = "--myBoundary\r\n";
constexpr std::string_view kRecordKey = "\"RecordNumber\":\"";

// What the stream delivered, by event number.
class StreamAnswers {
public:
  explicit StreamAnswers(std::size_t events) : Arrival(events), Arrived(events, 0) {}

  // Takes the next bytes of the stream and records every whole message in them.
  void Feed(std::string_view chunk) {
    Pending.append(chunk);
    for (;;) {
      const auto start = Pending.find(kBoundary);
      if (start == std::string::npos) {
        // Keep a tail that may hold the start of a boundary.
        if (Pending.size() > kBoundary.size()) Pending.erase(0, Pending.size() - kBoundary.size());
        return;
      }
      const auto headEnd = Pending.find("\r\n\r\n", start);
      if (headEnd == std::string::npos) return;
      const std::string_view head(Pending.data() + start, headEnd - start);
      std::size_t length = 0;
      const auto lengthAt = head.find("Content-Length: ");
      if (lengthAt != std::string_view::npos) {
        const char* first = head.data() + lengthAt + 16;
        std::from_chars(first, head.data() + head.size(), length);
      }
      const std::size_t bodyStart = headEnd + 4;
      if (Pending.size() < bodyStart + length) return;
      Record(std::string_view(Pending.data() + bodyStart, length));
      Pending.erase(0, bodyStart + length);
    }
  }

  // Waits until at least count matched answers arrived or the deadline passed.
  void WaitForMatched(std::size_t count, Clock::time_point deadline) {
    std::unique_lock guard(Lock);
    Changed.wait_until(guard, deadline, [&] { return Matched >= count; });
  }

  // Waits until the answer of one event arrived or the deadline passed.
  bool WaitFor(std::size_t index, Clock::time_point deadline) {
    std::unique_lock guard(Lock);
    return Changed.wait_until(guard, deadline, [&] { return Arrived[index] != 0; });
  }

  struct Counts {
    std::size_t Matched = 0, Unmatched = 0, Duplicates = 0, KeepAlives = 0;
  };
  Counts Totals() {
    std::lock_guard guard(Lock);
    return {Matched, Unmatched, Duplicates, KeepAlives};
  }
  std::optional<Clock::time_point> ArrivalOf(std::size_t index) {
    std::lock_guard guard(Lock);
    if (!Arrived[index]) return std::nullopt;
    return Arrival[index];
  }

private:
  void Record(std::string_view body) {
    const auto now = Clock::now();
    std::lock_guard guard(Lock);
    const auto at = body.find(kRecordKey);
    if (at == std::string_view::npos) {
      if (body.find("Keep-alive") != std::string_view::npos) {
        ++KeepAlives;
      } else {
        ++Unmatched;
      }
      return;
    }
    const char* first = body.data() + at + kRecordKey.size();
    std::size_t index = 0;
    const auto parsed = std::from_chars(first, body.data() + body.size(), index);
    if (parsed.ec != std::errc() || index >= Arrived.size()) {
      ++Unmatched;
      return;
    }
    if (Arrived[index]) {
      ++Duplicates;
      return;
    }
    Arrived[index] = 1;
    Arrival[index] = now;
    ++Matched;
    Changed.notify_all();
  }

  std::string Pending;  // only the stream's thread touches it
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<Clock::time_point> Arrival;
  std::vector<char> Arrived;
  std::size_t Matched = 0, Unmatched = 0, Duplicates = 0, KeepAlives = 0;
};

double Percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

std::string EventBody(const std::string& serviceUrl, std::size_t index) {
  char plate[16];
  std::snprintf(plate, sizeof plate, "B%07zu", index % 10000000);
  const Json post = {{"Services", {{{"ServiceType", "stHTTPRequest"},
                                    {"ServiceName", "Bench"},
                                    {"Fields", {{"ftURL", serviceUrl}, {"ftHTTPMethod", "GET"}}}}}},
                     {"Event", {{"licensePlate", plate}}},
                     {"CustomData", {{"RecordNumber", std::to_string(index)}}}};
  return post.dump();
}

// One request on a connection of its own, with plain sockets: the posts are
// what the generator does most, and libcurl's set-up per request (a handle
// pair and a wake-up socket pair) cost it about as much CPU as the server
// spends on the event, taken from the same cores. Returns the empty string
// when the answer is a 200 carrying wrOk, else what went wrong.
std::string PostOnce(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string failure;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    failure = std::string("connect: ") + std::strerror(errno);
  }
  for (std::size_t sent = 0; failure.empty() && sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) failure = std::string("send: ") + std::strerror(errno);
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  while (failure.empty()) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) break;  // the server closes after its answer
    if (n < 0) failure = std::string("receive: ") + std::strerror(errno);
    if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!failure.empty()) return failure;
  if (answer.empty()) return "closed without an answer";
  if (!answer.starts_with("HTTP/1.1 200 ")) return "status " + answer.substr(0, answer.find("\r\n"));
  if (answer.find("wrOk") == std::string::npos) return "200 without wrOk";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: event-latency API_PORT SERVICE_URL [EVENTS [RATE [CONNECTIONS [DRAIN_MS [LATE_MS]]]]]\n";
    return 2;
  }
  const std::string base = std::string("http://127.0.0.1:") + argv[1];
  const std::string serviceUrl = argv[2];
  const std::size_t events = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 500;
  const double rate = argc > 4 ? std::atof(argv[4]) : 0.0;
  const std::size_t connections = std::max<std::size_t>(1, argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 8);
  const auto drain = std::chrono::milliseconds(argc > 6 ? std::atol(argv[6]) : 5000);
  const auto lateWait = std::chrono::milliseconds(argc > 7 ? std::atol(argv[7]) : 30000);
  if (events == 0) {
    std::cerr << "EVENTS must be at least 1\n";
    return 2;
  }

  HttpClientRequest create;
  create.Url = base + "/Interfaces/CreateAuthSession";
  create.ResponseTimeout = std::chrono::seconds(10);
  const Json session = Json::parse(SendHttpRequest(create).Body, nullptr, false);
  if (!session.is_object() || !session.contains("nOnce") || !session.contains("id")) {
    std::cerr << "no session from " << create.Url << "\n";
    return 1;
  }
  using sentrova::core::TCrypt;
  const std::string password = TCrypt::Hash("xpaae", sentrova::core::chMD5, sentrova::core::teUTF8);
  const std::string digest = TCrypt::Hash(session["nOnce"].get<std::string>() + ":XPAAE:" + password,
                                          sentrova::core::chMD5, sentrova::core::teUTF8);
  const std::string query = "AuthSession=" + std::to_string(session["id"].get<int>()) + "&AuthData=" + digest;

  // The monitoring stream, read on a thread of its own until stopped.
  StreamAnswers answers(events);
  std::mutex headLock;
  std::condition_variable headArrived;
  int streamStatus = 0;
  std::atomic<bool> streamEnded{false};
  std::string streamError;
  std::jthread stream([&](std::stop_token stop) {
    HttpClientRequest request;
    request.Url = base + "/Interfaces/Event?" + query;
    request.KeepBody = false;
    request.Cancel = stop;
    request.ConnectTimeout = std::chrono::seconds(5);
    request.OnHeaders = [&](const auto& answer) {
      std::lock_guard guard(headLock);
      streamStatus = answer.Status;
      headArrived.notify_all();
      return true;
    };
    request.OnBodyChunk = [&](const auto&, std::string_view chunk) {
      answers.Feed(chunk);
      return true;
    };
    const auto result = SendHttpRequest(request);
    if (!stop.stop_requested()) {
      streamError = result.Ok() ? "the server ended it" : result.Error;
      streamEnded = true;
    }
    std::lock_guard guard(headLock);
    if (!streamStatus) streamStatus = -1;
    headArrived.notify_all();
  });
  // The stream's head reaches the client together with its first message: the
  // keep-alive the server sends after 5 s of quiet. Waiting for it makes sure
  // the stream is registered before the first post, so that no answer can be
  // missed for want of a stream.
  {
    std::unique_lock guard(headLock);
    headArrived.wait_for(guard, std::chrono::seconds(8), [&] { return streamStatus != 0; });
    if (streamStatus != 200) {
      std::cerr << "the monitoring stream did not open (status " << streamStatus
                << (streamError.empty() ? "" : ", " + streamError) << ")\n";
      return 1;
    }
  }

  const auto port = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 10));
  const std::string host = "Host: 127.0.0.1:" + std::string(argv[1]) + "\r\n";
  auto postRequest = [&](std::size_t index) {
    const std::string body = EventBody(serviceUrl, index);
    return "POST /Interfaces/Event?" + query + " HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };

  if (rate <= 0) {
    // One at a time.
    std::vector<double> millis;
    for (std::size_t i = 0; i < events; ++i) {
      const auto start = Clock::now();
      if (const std::string failure = PostOnce(port, postRequest(i)); !failure.empty()) {
        std::cerr << "post refused: " << failure << "\n";
        return 1;
      }
      if (!answers.WaitFor(i, Clock::now() + std::chrono::seconds(10))) {
        std::cerr << "no answer on the stream\n";
        return 1;
      }
      millis.push_back(std::chrono::duration<double, std::milli>(*answers.ArrivalOf(i) - start).count());
    }
    std::sort(millis.begin(), millis.end());
    std::cout << std::fixed << std::setprecision(2);
    std::cout << "POST to answer on the stream (" << events << " events, one at a time): median "
              << Percentile(millis, 0.5) << " ms, 99th percentile " << Percentile(millis, 0.99) << " ms\n";
    stream.request_stop();
    return 0;
  }

  // At a fixed rate from several connections.
  std::vector<Clock::time_point> sent(events), done(events);
  std::vector<char> ok(events, 0);
  std::vector<char> tried(events, 0);
  std::mutex failureLock;
  std::map<std::string, std::size_t> failures;  // what the refused posts got
  const auto period = std::chrono::duration<double>(1.0 / rate);
  std::atomic<std::size_t> late{0};  // posts sent more than 10 ms after their planned time
  // A posting thread's first requests cost it far more than the later ones
  // (its first allocations: tens of milliseconds on this kind of machine),
  // which would show as the server's latency in the first 100 ms of the run. So each thread first sends a few requests of its own (answered
  // 404) and the planned start is set once every thread has.
  std::latch warmed(static_cast<std::ptrdiff_t>(connections));
  std::promise<Clock::time_point> startPlanned;
  const std::shared_future<Clock::time_point> start = startPlanned.get_future().share();
  Clock::time_point begin;
  {
    std::vector<std::jthread> posters;
    for (std::size_t thread = 0; thread < connections; ++thread) {
      posters.emplace_back([&, thread] {
        const std::string warmUpRequest = "GET /warm-up HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
        for (int warmUp = 0; warmUp < 3; ++warmUp) PostOnce(port, warmUpRequest);
        warmed.count_down();
        const Clock::time_point first = start.get();
        const auto plannedEnd =
            first + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(events));
        const auto postDeadline = std::min(plannedEnd + std::chrono::seconds(60), first + std::chrono::seconds(600));
        for (std::size_t i = thread; i < events; i += connections) {
          const auto planned = first + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(i));
          std::this_thread::sleep_until(planned);
          const auto now = Clock::now();
          if (now > postDeadline) return;
          if (now - planned > std::chrono::milliseconds(10)) ++late;
          tried[i] = 1;
          sent[i] = now;
          const std::string failure = PostOnce(port, postRequest(i));
          done[i] = Clock::now();
          if (failure.empty()) {
            ok[i] = 1;
          } else {
            std::lock_guard guard(failureLock);
            ++failures[failure];
          }
        }
      });
    }
    warmed.wait();
    begin = Clock::now() + std::chrono::milliseconds(50);
    startPlanned.set_value(begin);
  }
  const auto postsDone = Clock::now();
  std::size_t tries = 0, oks = 0;
  Clock::time_point lastSent = begin;
  for (std::size_t i = 0; i < events; ++i) {
    tries += tried[i];
    oks += ok[i];
    if (tried[i]) lastSent = std::max(lastSent, sent[i]);
  }
  answers.WaitForMatched(oks, postsDone + drain);
  const auto drainEnd = Clock::now();
  if (answers.Totals().Matched < oks) answers.WaitForMatched(oks, drainEnd + lateWait);
  const auto lateEnd = Clock::now();
  stream.request_stop();
  stream = {};

  std::vector<double> millis, postMillis;
  // The tail second by second too, to tell a slow start (or one stall) from a steady tail.
  std::vector<std::vector<double>> bySecond;
  std::size_t answeredOk = 0, answeredLate = 0, answeredRefused = 0;
  for (std::size_t i = 0; i < events; ++i) {
    if (ok[i]) postMillis.push_back(std::chrono::duration<double, std::milli>(done[i] - sent[i]).count());
    const auto arrival = answers.ArrivalOf(i);
    if (!arrival) continue;
    if (!ok[i]) {
      ++answeredRefused;
    } else {
      if (*arrival > drainEnd) {
        ++answeredLate;
      } else {
        ++answeredOk;
      }
      const double ms = std::chrono::duration<double, std::milli>(*arrival - sent[i]).count();
      millis.push_back(ms);
      const double offset = std::chrono::duration<double>(sent[i] - begin).count();
      const auto second = static_cast<std::size_t>(std::max(0.0, offset));
      if (second >= bySecond.size()) bySecond.resize(second + 1);
      bySecond[second].push_back(ms);
    }
  }
  const std::size_t lost = oks - answeredOk;
  const std::size_t never = lost - answeredLate;
  std::sort(millis.begin(), millis.end());
  std::sort(postMillis.begin(), postMillis.end());
  const auto totals = answers.Totals();
  const double postSeconds = std::chrono::duration<double>(lastSent - begin).count();

  std::cout << std::fixed << std::setprecision(2);
  std::cout << "posts: " << tries << " of " << events << " sent at a planned " << rate << "/s from " << connections
            << " connections; reached " << (postSeconds > 0 ? static_cast<double>(tries - 1) / postSeconds : 0.0)
            << "/s; " << late.load() << " sent more than 10 ms late\n";
  std::cout << "posts answered wrOk: " << oks << "; refused or failed: " << tries - oks << "\n";
  for (const auto& [what, count] : failures) std::cout << "  refused or failed: " << count << " x " << what << "\n";
  std::cout << "answers on the stream within the drain: " << answeredOk << " matched to accepted posts; lost: " << lost
            << "; for refused posts: " << answeredRefused << "; unmatched parts: " << totals.Unmatched
            << "; duplicates: " << totals.Duplicates << "; keep-alives: " << totals.KeepAlives << "\n";
  if (lost) {
    std::cout << "of the lost: " << answeredLate << " came later (within "
              << std::chrono::duration<double>(lateEnd - drainEnd).count() << " s more), " << never
              << " never came\n";
  }
  if (streamEnded) std::cout << "the stream ended before the run did: " << streamError << "\n";
  std::cout << "POST to answer on the stream: p50 " << Percentile(millis, 0.5) << " ms, p99 "
            << Percentile(millis, 0.99) << " ms, max " << (millis.empty() ? 0.0 : millis.back()) << " ms\n";
  std::cout << "p99 by second of the run (ms):";
  for (auto& second : bySecond) {
    std::sort(second.begin(), second.end());
    std::cout << " " << Percentile(second, 0.99);
  }
  std::cout << "\n";
  std::cout << "POST to its own answer (wrOk): p50 " << Percentile(postMillis, 0.5) << " ms, p99 "
            << Percentile(postMillis, 0.99) << " ms\n";
  std::cout << "RESULT p50_ms=" << Percentile(millis, 0.5) << " p99_ms=" << Percentile(millis, 0.99)
            << " post_p50_ms=" << Percentile(postMillis, 0.5) << " post_p99_ms=" << Percentile(postMillis, 0.99)
            << " ok=" << oks << " answered=" << answeredOk << " lost=" << lost << " late=" << answeredLate
            << " never=" << never << " tried=" << tries
            << "\n";
  return 0;
}
