#include "platform/HttpServerWaiters.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sentrova::platform::http_server {
namespace {

using namespace std::chrono_literals;

HttpPeerKey WaitersTestPeer(std::size_t number) {
  const std::array<unsigned char, 4> address{10, static_cast<unsigned char>(number >> 16),
                                             static_cast<unsigned char>(number >> 8),
                                             static_cast<unsigned char>(number)};
  return MakeHttpPeerKey(address);
}

// One connection waiting on its client since since, accepted at accepted on
// loop, from peer number from.
struct WaitersTestConnection {
  std::size_t From;
  std::size_t Loop;
  WaitClock::time_point Accepted;
  WaitClock::time_point Since;
};

// The accept path's choice at the cap for a new connection that its listener
// held since before the connections waiting now were accepted: the address
// that holds the most gives up one of those accepted since, on whichever
// loop, rather than the accept path take a slot that does not wait on its
// client (a waiting request's, a stream's); but not one that began to wait
// just now while requests wait, nor a lighter address's. (Before, the
// choice gave nothing when the heaviest had none accepted before the new
// one, and a stream ended or a request was refused.)
TEST(ClientWaiters, AHeldConnectionMakesRoomFromTheHeaviestsConnectionsAcceptedSince) {
  const auto now = WaitClock::now();
  const auto held = now - 1min;  // when the new connection was accepted
  const auto long_ = now - 30s;  // accepted since, and waiting since then
  struct Case {
    const char* Name;
    std::vector<WaitersTestConnection> Connections;
    WaitClock::duration WaitedAtLeast;  // requests wait for a handler when not 0
    std::optional<std::size_t> Goes;   // the index of the connection chosen
  };
  const Case cases[] = {
      {"nothing waits for a handler",
       {{1, 1, now - 10ms, now - 10ms}, {1, 1, now - 20ms, now - 20ms}, {2, 0, now - 2h, now - 2h}},
       0s,
       1},
      {"requests wait, the heaviest's have waited long enough",
       {{1, 0, long_, long_}, {1, 1, long_ - 1s, long_ - 1s}, {2, 0, now - 2h, now - 2h}},
       10s,
       1},
      // The heaviest's began to wait just now: a waiting request is refused
      // instead (of the address with the most waiting), not a lighter
      // address's connection closed.
      {"requests wait, the heaviest's began to wait just now",
       {{1, 0, long_, now}, {1, 1, long_, now}, {2, 0, now - 2h, now - 2h}},
       10s,
       std::nullopt},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.Name);
    ClientWaiters lists(2, 0ms);
    std::vector<std::unique_ptr<ClientWaitPlace>> places;
    for (const auto& connection : each.Connections) {
      places.push_back(std::make_unique<ClientWaitPlace>(lists, connection.Loop, connection.Accepted));
      places.back()->Open({}, WaitersTestPeer(connection.From));
      places.back()->Join(connection.Since);
    }
    WaitClock::time_point retryAt;
    const auto chosen = lists.Choose(held, each.WaitedAtLeast, retryAt);
    ASSERT_EQ(chosen.has_value(), each.Goes.has_value());
    EXPECT_EQ(retryAt, WaitClock::time_point::max());
    if (chosen) {
      EXPECT_EQ(chosen->Loop, each.Connections[*each.Goes].Loop);
    }
    // The one chosen learns it when it stops waiting; the others do not.
    for (std::size_t i = 0; i < places.size(); ++i) EXPECT_EQ(places[i]->Leave(), i != each.Goes) << i;
  }
}

// The time of the lists in the tests below, which step it.
WaitClock::time_point waitersTestNow = WaitClock::now();
WaitClock::time_point WaitersTestNow() { return waitersTestNow; }

// A connection just accepted is spared for its first read while within its
// grace and among the newest of its loop: connections that stalled past
// their grace (a TLS hello cut short, a silent connection) or older young
// ones beyond the loop's bound take no place of a new client's. Here the
// site's two new connections are the heaviest address's, so with none of
// theirs spared they would be the first closed; spared, the new connection
// waits for their grace instead. (Before, every connection not yet read
// counted, stalled or not, and past 32 of them on a loop none was spared.)
TEST(ClientWaiters, OnlyTheNewestWithinTheirGraceAreSparedForTheirFirstRead) {
  constexpr auto kGrace = 2s;
  struct Case {
    const char* Name;
    WaitClock::duration CrowdAge;  // how long before the site's the crowd's connections joined
  };
  const Case cases[] = {
      {"forty stalled past their grace, from forty addresses", 10s},
      {"forty within their grace, from forty addresses, older than the site's", 1s},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.Name);
    ClientWaiters lists(1, kGrace, &WaitersTestNow);
    std::vector<std::unique_ptr<ClientWaitPlace>> places;
    const auto open = [&](std::size_t from) {
      places.push_back(std::make_unique<ClientWaitPlace>(lists, 0, waitersTestNow));
      places.back()->Open({}, WaitersTestPeer(from));
      places.back()->JoinFresh();
    };
    for (std::size_t i = 0; i < 40; ++i) open(100 + i);
    waitersTestNow += each.CrowdAge;
    open(1);
    open(1);
    WaitClock::time_point retryAt;
    const auto chosen = lists.Choose(waitersTestNow, 0s, retryAt);
    EXPECT_FALSE(chosen.has_value());
    EXPECT_EQ(retryAt, waitersTestNow + kGrace);
    for (std::size_t i = 0; i < places.size(); ++i) EXPECT_TRUE(places[i]->Leave()) << i;
  }
}

// A connection that its listener held at the cap until room came was
// accepted long before it could read: its grace runs from when it joins,
// so it is not the first closed for room before its first read. (Before,
// its grace ran from its accept, and one held for as long was closed by the
// next accept, its request unread.)
TEST(ClientWaiters, AConnectionHeldAtTheCapIsSparedForItsGraceFromWhenItJoins) {
  ClientWaiters lists(1, 2s, &WaitersTestNow);
  ClientWaitPlace place(lists, 0, waitersTestNow - 10s);
  place.Open({}, WaitersTestPeer(1));
  place.JoinFresh();
  WaitClock::time_point retryAt;
  EXPECT_FALSE(lists.Choose(waitersTestNow, 0s, retryAt).has_value());
  EXPECT_EQ(retryAt, waitersTestNow + 2s);
  EXPECT_TRUE(place.Leave());
}

}  // namespace
}  // namespace sentrova::platform::http_server
