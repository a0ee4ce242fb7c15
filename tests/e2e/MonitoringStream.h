#pragma once
// A client of a running platewise that watches its monitoring stream: a
// session of the built-in account, and the stream read on a thread of its own.

#include <nlohmann/json.hpp>

#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/RunningPlatewise.h"
#include "tests/peers/FakeHttpPeer.h"

namespace sentrova::testing {

// A session of the built-in account.
struct ClientSession {
  explicit ClientSession(RunningPlatewise& platewise) {
    const auto session = nlohmann::ordered_json::parse(platewise.Get("/Interfaces/CreateAuthSession").Body);
    Id = session["id"].get<int>();
    AuthData = Digest(session["nOnce"]);
  }
  std::string Query() const { return "AuthSession=" + std::to_string(Id) + "&AuthData=" + AuthData; }
  int Id = 0;
  std::string AuthData;
};

// A monitoring stream read on a thread of its own; its parts are collected as
// they arrive. The accessors may be called from any thread.
class Stream {
public:
  Stream(RunningPlatewise& platewise, const ClientSession& session) {
    Reader = std::jthread([this, url = "http://127.0.0.1:" + std::to_string(platewise.Home.HttpPort) +
                                      "/Interfaces/Event?" + session.Query()](std::stop_token stop) {
      HttpClientRequest request;
      request.Url = url;
      request.KeepBody = false;
      request.Cancel = stop;
      request.OnHeaders = [this](const HttpClientResult&) {
        std::lock_guard guard(Lock);
        Opened = true;
        return true;
      };
      request.OnBodyChunk = [this](const HttpClientResult&, std::string_view chunk) {
        std::lock_guard guard(Lock);
        Received.append(chunk);
        return true;
      };
      const auto result = SendHttpRequest(request);
      std::lock_guard guard(Lock);
      Ended = true;
      Status = result.Status;
    });
  }

  // The data of every complete part so far.
  std::vector<std::string> Parts() {
    std::lock_guard guard(Lock);
    std::vector<std::string> parts;
    static const std::regex part("--myBoundary\r\nContent-Type: application/json\r\nContent-Length: (\\d+)\r\n\r\n");
    auto begin = Received.cbegin();
    std::smatch match;
    while (std::regex_search(begin, Received.cend(), match, part)) {
      const auto length = std::stoul(match[1]);
      const auto dataStart = match[0].second;
      if (static_cast<std::size_t>(Received.cend() - dataStart) < length) break;
      parts.emplace_back(dataStart, dataStart + static_cast<std::ptrdiff_t>(length));
      begin = dataStart + static_cast<std::ptrdiff_t>(length);
    }
    return parts;
  }
  // The answers (parts that are not keep-alives), parsed.
  std::vector<nlohmann::ordered_json> Answers() {
    std::vector<nlohmann::ordered_json> answers;
    for (const auto& part : Parts()) {
      if (part != R"({"Data": "Keep-alive"})") answers.push_back(nlohmann::ordered_json::parse(part));
    }
    return answers;
  }
  bool HasEnded() {
    std::lock_guard guard(Lock);
    return Ended;
  }
  // Whether the stream's head has arrived: the server registers a stream
  // before it sends the head, so answers posted from then on reach it.
  bool WaitUntilOpen(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return WaitFor(
        [this] {
          std::lock_guard guard(Lock);
          return Opened || Ended;
        },
        limit) &&
           !HasEnded();
  }

private:
  std::mutex Lock;
  std::string Received;
  bool Opened = false;
  bool Ended = false;
  int Status = 0;
  // Last, so that the reader ends before the members it uses go.
  std::jthread Reader;
};

// Makes a Cortex delivery wait for its callback: posts an event for plate
// with session's credentials to cortex (a peer that answers and never calls
// back); true once cortex has the delivery. While it waits ([Cortex]
// WaitTimeout), the bridge reads the bodies of the callbacks posted to
// /Interfaces/Gateway/Cortex; with none waiting it answers them from their
// head alone.
inline bool ParkCortexDelivery(RunningPlatewise& platewise, const ClientSession& session, FakeHttpPeer& cortex,
                               const std::string& plate) {
  const std::size_t before = cortex.RequestCount();
  const nlohmann::ordered_json event = {
      {"Services",
       {{{"ServiceType", "stCortex"},
         {"ServiceName", "Cortex"},
         {"Fields", {{"ftURL", cortex.Url("/passagem")}, {"ftAuthorizationToken", "tok"}}},
         {"Camera", {{"ftCameraID", "CAM-1"}, {"ftLane", 1}}}}}},
      {"Event", {{"licensePlate", plate}}}};
  return platewise.Post("/Interfaces/Event?" + session.Query(), event.dump()).Status == 200 &&
         cortex.WaitForRequests(before + 1, std::chrono::seconds(10));
}

}  // namespace sentrova::testing
