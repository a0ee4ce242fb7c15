// Port lists and pools, and the UDP socket thread on a real UDP socket.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "net/socket/PortPool.h"
#include "net/socket/Sockets.h"
#include "net/socket/ThreadedSocketPool.h"
#include "net/socket/Trafego.h"
#include "net/socket/UDPSocketThread.h"
#include "tests/support/Waiting.h"

namespace sentrova::net {
namespace {

using testing::WaitUntil;

// Both ends of the range count, so 3000..5000 gives 5000 - 3000 + 1 = 2001 flags, and every one
// starts false (free).
TEST(PortPools, RangesAndTheirRefusal) {
  const TPortList list(3000, 5000);
  EXPECT_EQ(list.Initial(), 3000);
  ASSERT_EQ(list.Ports().size(), 2001u);
  for (const bool taken : list.Ports()) EXPECT_FALSE(taken);
  try {
    // A range whose first and last port are equal is refused; the exception text is checked word
    // for word.
    TPortList single(4000, 4000);
    FAIL() << "a range of one port was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Final port must be higher than initial");
  }

  // The port pools are process-wide and stay null until CreatePortPools, so this check also shows
  // that no earlier test left them made.
  EXPECT_EQ(GetUDPPortPool(), nullptr);
  CreatePortPools();
  ASSERT_NE(GetUDPPortPool(), nullptr);
  ASSERT_NE(GetTCPPortPool(), nullptr);
  // Both pools come out with the same 3000..5000 range as the list built above.
  for (const auto* list2 : {&GetUDPPortPool()->List(), &GetTCPPortPool()->List()}) {
    EXPECT_EQ(list2->Initial(), 3000);
    EXPECT_EQ(list2->Ports().size(), 2001u);
  }
  // On a fresh pool the first port handed out is the start of the range.
  EXPECT_EQ(GetUDPPortPool()->NextPort(), 3000);
  EXPECT_EQ(GetTCPPortPool()->FinalPort(), 5000);
  FreePortPools();
  EXPECT_EQ(GetTCPPortPool(), nullptr);

  // The TCP pool refuses a block whose first TCP port lies above its last, while a UDP pool built
  // from the very same block does not throw.
  TTCPIPConfigBlock backwards;
  backwards.TCPPortFirst = 6000;
  backwards.TCPPortLast = 5000;
  EXPECT_THROW(TTCPPortPool{backwards}, std::invalid_argument);
  EXPECT_NO_THROW(TUDPPortPool{backwards});
}

TEST(UDPSocketThread, OneRunDrainsEveryWaitingDatagram) {
  core::TWorkerThreadsScheduler scheduler(1, core::TThreadPriority::tpNormal, "UDP Test");
  TThreadedSocketPool pool(1, "UDP Test Pool", core::TThreadPriority::tpNormal);
  auto socket = std::make_unique<TUDPSocket>(&pool);
  std::atomic<int> available{0};
  socket->OnDataAvailable = [&](TBaseSocket*, std::uint16_t) { ++available; };
  socket->SetAddr("127.0.0.1");
  // Port "0" lets the system choose one; GetXPort then reports the port actually bound, read only
  // once the socket listens.
  socket->SetPort("0");
  socket->Listen();
  ASSERT_TRUE(WaitUntil([&] { return socket->GetState() == wsListening; }));
  const int port = std::stoi(socket->GetXPort());

  TUDPSocketThread thread(&scheduler);
  std::mutex lock;
  std::vector<int> lengths;
  thread.OnDataReceived = [&](TUDPSocketThread*, const void* data, int len) {
    std::lock_guard guard(lock);
    lengths.push_back(len);
    EXPECT_EQ(static_cast<const char*>(data)[0], 'd');
  };
  // From here the thread owns the socket; the local pointer is empty after the move.
  thread.SetSocket(std::move(socket));

  // The meter counts what the socket has read off the system, once it is
  // queued for the owner.
  CreateTrafego();
  const auto meter = Trafego();
  const std::uint64_t before = meter->InputTraffic();
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  for (const int size : {10, 1400, 65000}) {
    const std::string datagram(static_cast<std::size_t>(size), 'd');
    ASSERT_EQ(::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target),
              size);
  }
  ::close(sender);
  // The first announcement may come after only one datagram. Waiting until the meter shows 10 +
  // 1400 + 65000 = 66410 bytes means all three are queued before Work runs.
  ASSERT_TRUE(WaitUntil([&] { return available.load() >= 1; }));
  // All three wait for the run, however slowly the pool's thread took them.
  ASSERT_TRUE(WaitUntil([&] { return meter->InputTraffic() - before >= 10 + 1400 + 65000; }));
  // A single Work call, with no loop around it, so one run must drain every queued datagram.
  thread.Work(0);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard guard(lock);
    return lengths.size() == 3;
  }));
  std::lock_guard guard(lock);
  // The lengths must match the send order.
  EXPECT_EQ(lengths, (std::vector<int>{10, 1400, 65000}));
}

TEST(UDPSocketThread, WithoutASocketItFreesNothingElse) {
  core::TWorkerThreadsScheduler scheduler(1, core::TThreadPriority::tpNormal, "UDP Empty");
  auto thread = std::make_unique<TUDPSocketThread>(&scheduler);
  EXPECT_EQ(thread->Socket(), nullptr);
  // Work with no socket set must simply return, and freeing the thread afterwards must not fail.
  thread->Work(0);
  thread.reset();
}

}  // namespace
}  // namespace sentrova::net
