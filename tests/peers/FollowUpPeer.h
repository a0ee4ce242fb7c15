#pragma once
// An outside service that does something after it has answered a delivery,
// as the services that call the bridge back do: FakeHttpPeer answers every
// request at once (Reply/ReplyOnce/Respond as usual), and for each request a
// follow-up runs afterwards on a thread of the peer's own, in arrival order:
// post a callback to the bridge's gateway, download the image link the
// delivery carried, and so on.
//
//   FollowUpPeer peer([&](const RecordedRequest& delivery) {
//     PostJSON(gatewayUrl, R"({"placa":")" + PlateOf(delivery) + R"("})");
//   });

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/HttpClient.h"
#include "tests/peers/FakeHttpPeer.h"

namespace sentrova::testing {

class FollowUpPeer {
public:
  using FollowUp = std::function<void(const RecordedRequest& delivery)>;

  // The follow-up runs once per request, Delay after its answer was sent.
  explicit FollowUpPeer(FollowUp followUp, FakeHttpPeerOptions options = {},
                        std::chrono::milliseconds delay = std::chrono::milliseconds(50));
  // Waits for the follow-ups under way, drops those not begun.
  ~FollowUpPeer();
  FollowUpPeer(const FollowUpPeer&) = delete;
  FollowUpPeer& operator=(const FollowUpPeer&) = delete;

  FakeHttpPeer& Peer() { return Http; }
  std::string Url(std::string_view path = "/") const { return Http.Url(path); }

  // Waits until count follow-ups have ended; false on time-out.
  bool WaitForFollowUps(std::size_t count, std::chrono::milliseconds timeout);

private:
  void Work(std::stop_token stop);

  FakeHttpPeer Http;
  FollowUp Action;
  std::chrono::milliseconds Delay;
  std::mutex Lock;
  std::condition_variable_any Changed;
  std::deque<RecordedRequest> Pending;
  std::size_t Done = 0;
  std::jthread Worker;
};

// Posts body as application/json to url; the answer, or the client's error.
platform::HttpClientResult PostJSON(const std::string& url, const std::string& body);

}  // namespace sentrova::testing
