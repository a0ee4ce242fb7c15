/*
 * Answers each request through FakeHttpPeer with a default PeerAnswer and queues a copy in
 * Pending. A jthread then takes the requests in order and waits Delay after each one before
 * running the follow-up. Done counts the follow-ups that ended. Lock and Changed are shared by the
 * handler, the worker and WaitForFollowUps.
 */
#include "tests/peers/FollowUpPeer.h"

namespace sentrova::testing {

FollowUpPeer::FollowUpPeer(FollowUp followUp, FakeHttpPeerOptions options, std::chrono::milliseconds delay)
    : Http(options), Action(std::move(followUp)), Delay(delay) {
  // Recorded before it is answered; the follow-up waits Delay, so it comes
  // after the answer.
  Http.Respond([this](const RecordedRequest& request) {
    {
      std::lock_guard guard(Lock);
      Pending.push_back(request);
    }
    Changed.notify_all();
    return PeerAnswer{};
  });
  Worker = std::jthread([this](std::stop_token stop) { Work(stop); });
}

FollowUpPeer::~FollowUpPeer() {
  Worker.request_stop();
  Changed.notify_all();
  if (Worker.joinable()) Worker.join();
}

void FollowUpPeer::Work(std::stop_token stop) {
  for (;;) {
    RecordedRequest request;
    {
      std::unique_lock guard(Lock);
      // This wait returns false only when a stop is requested while the queue is empty.
      if (!Changed.wait(guard, stop, [this] { return !Pending.empty(); })) return;
      request = std::move(Pending.front());
      Pending.pop_front();
    }
    {
      // Only a stop ends this wait early.
      std::unique_lock guard(Lock);
      // The predicate is always false, so only the time-out or a stop ends the wait.
      Changed.wait_for(guard, stop, Delay, [] { return false; });
      if (stop.stop_requested()) return;
    }
    // Exceptions are swallowed, so one failing follow-up does not end the worker.
    try {
      Action(request);
    } catch (...) {
      // A failed follow-up shows in what the test then finds.
    }
    {
      std::lock_guard guard(Lock);
      // Failed follow-ups count too. Done is never reset, so the counts passed to WaitForFollowUps
      // are totals since construction.
      ++Done;
    }
    Changed.notify_all();
  }
}

bool FollowUpPeer::WaitForFollowUps(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock guard(Lock);
  return Changed.wait_for(guard, timeout, [&] { return Done >= count; });
}

platform::HttpClientResult PostJSON(const std::string& url, const std::string& body) {
  platform::HttpClientRequest request;
  request.Method = "POST";
  request.Url = url;
  request.ContentType = "application/json";
  request.Body = body;
  request.ConnectTimeout = std::chrono::seconds(5);
  request.ResponseTimeout = std::chrono::seconds(10);
  return platform::SendHttpRequest(request);
}

}  // namespace sentrova::testing
