// Service announcements: the datagram's refusals (every truncation of a good
// datagram among them), the table's additions, refreshes, withdrawals and
// expiry, lookups without tags, and a listener on loopback that hears the
// fake processing server's unicast datagram (tests never send to the group).

#include "recognition/protocol/ServicesAnnouncement.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/LocaleText.h"
#include "platform/TickCount.h"
#include "tests/peers/FakeLPRServerPeer.h"
#include "tests/recognition/LPRNetworkTestSupport.h"
#include "tests/support/ThreadCpuTime.h"
#include "tests/support/Waiting.h"

namespace sentrova::recognition {
namespace {

using testing::FakeAnnouncedService;
using testing::FakeAnnouncement;
using testing::FakeBytes;

const char* const kLPR = "Sentrova LPR Distributed Processing Service";

FakeBytes TwoEntries(std::uint8_t kind = 1) {
  return FakeAnnouncement(kind, {{8611, "lan", kLPR, 1, {9, 9}}, {8411, "lan", std::string(kLPR) + "@SECURE", 2, {}}});
}

TEST(ServicesAnnouncementParse, GoodDatagramsAndEveryRefusal) {
  std::uint8_t kind = 0;
  TAnnouncedServicesList list;
  const FakeBytes good = TwoEntries();
  ASSERT_TRUE(ParseAnnouncement(good.data(), static_cast<int>(good.size()), kind, list));
  EXPECT_EQ(kind, 1);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Item(0).Port, 8611);
  EXPECT_EQ(list.Item(0).Network, "lan");
  EXPECT_EQ(list.Item(0).Service, kLPR);
  EXPECT_EQ(list.Item(0).DataVersion, 1);
  EXPECT_EQ(list.Item(0).Data, (core::TBytes{9, 9}));
  EXPECT_EQ(list.Item(1).Service, std::string(kLPR) + "@SECURE");

  // Every truncation of it is refused whole, the first entry with it.
  for (std::size_t length = 0; length < good.size(); ++length) {
    list.Add("x", "y", 1, 0, {});
    EXPECT_FALSE(ParseAnnouncement(good.data(), static_cast<int>(length), kind, list)) << length;
    EXPECT_EQ(list.Count(), 0) << length;
  }
  // Bytes after the last entry are ignored.
  FakeBytes longer = good;
  longer.insert(longer.end(), {1, 2, 3});
  EXPECT_TRUE(ParseAnnouncement(longer.data(), static_cast<int>(longer.size()), kind, list));
  EXPECT_EQ(list.Count(), 2);

  struct Case {
    const char* Name;
    FakeBytes Bytes;
    bool Accepted;
    int Entries;
  };
  FakeBytes badMagic = good;
  badMagic[0] = 'q';
  FakeBytes badVersion = good;
  badVersion[6] = 2;
  const Case cases[] = {
      {"nine bytes, no entries", {'Q', 'V', 'X', 'S', 'V', 'C', 1, 1, 0}, true, 0},
      {"eight bytes", {'Q', 'V', 'X', 'S', 'V', 'C', 1, 1}, false, 0},
      {"magic in another case", badMagic, false, 0},
      {"version 2", badVersion, false, 0},
      {"a count beyond the entries", {'Q', 'V', 'X', 'S', 'V', 'C', 1, 1, 1}, false, 0},
      {"the same port twice: the first only",
       FakeAnnouncement(1, {{8611, "lan", "A", 1, {}}, {8611, "lan", "B", 1, {}}}), true, 1},
      {"the same names in another case: the first only",
       FakeAnnouncement(1, {{8611, "lan", "A", 1, {}}, {8612, "LAN", "a", 1, {}}}), true, 1},
      {"another kind is still a datagram", FakeAnnouncement(7, {{1, "n", "s", 1, {}}}), true, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseAnnouncement(c.Bytes.data(), static_cast<int>(c.Bytes.size()), kind, list), c.Accepted) << c.Name;
    EXPECT_EQ(list.Count(), c.Entries) << c.Name;
  }
}

// Read by the shared-timer scheduler's thread too.
std::atomic<std::uint32_t> gNow{1000};
std::uint32_t FakeNow() { return gNow.load(); }

class ServicesAnnouncementTest : public testing::LPRNetworkFixture {
protected:
  void SetUp() override {
    LPRNetworkFixture::SetUp();
    TServicesAnnouncementSettings::SetAnnouncementTimeout(0);  // clamped to 10000
  }
  void TearDown() override {
    TServicesAnnouncementSettings::SetAnnouncementTimeout(600000);
    LPRNetworkFixture::TearDown();
  }
  std::vector<std::string> Added, Removed;
  void Watch(TServicesAnnouncementClient& client) {
    client.OnServiceAdded = [this](TServicesAnnouncementClient*, TAnnouncedServiceData* s) {
      Added.push_back(s->Server + " " + s->Service);
    };
    client.OnServiceRemoved = [this](TServicesAnnouncementClient*, TAnnouncedServiceData* s) {
      Removed.push_back(s->Server + " " + s->Service);
    };
  }
};

TEST_F(ServicesAnnouncementTest, TheTableAddsRefreshesWithdrawsAndExpires) {
  platform::ScopedTickSource clock(&FakeNow);
  gNow = 1000;
  EXPECT_EQ(TServicesAnnouncementSettings::AnnouncementTimeout(), 10000u);
  TServicesAnnouncementClient client;
  Watch(client);
  const FakeBytes two = TwoEntries();
  client.ProcessDatagram(two.data(), static_cast<int>(two.size()), "10.0.0.5");
  gNow = 5000;
  client.ProcessDatagram(two.data(), static_cast<int>(two.size()), "10.0.0.5");  // a refresh: no event
  const FakeBytes other = FakeAnnouncement(1, {{8611, "LAN", kLPR, 1, {}}, {9000, "branch", "Other", 1, {}}});
  client.ProcessDatagram(other.data(), static_cast<int>(other.size()), "10.0.0.6");
  EXPECT_EQ(Added, (std::vector<std::string>{"10.0.0.5 " + std::string(kLPR), "10.0.0.5 " + std::string(kLPR) + "@SECURE",
                                             "10.0.0.6 " + std::string(kLPR), "10.0.0.6 Other"}));
  EXPECT_EQ(client.Count(), 4);

  // Lookups without tags, in the order first heard; the secure one says so.
  EXPECT_EQ(client.GetHostsCount("Lan", kLPR), 3);
  EXPECT_EQ(client.GetHost("lan", kLPR, 0)->Server, "10.0.0.5");
  EXPECT_FALSE(client.GetHost("lan", kLPR, 0)->IsSecure());
  EXPECT_TRUE(client.GetHost("lan", kLPR, 1)->IsSecure());
  EXPECT_EQ(client.GetHost("lan", kLPR, 2)->Server, "10.0.0.6");
  EXPECT_EQ(client.GetHost("lan", kLPR, 3), nullptr);
  ASSERT_EQ(client.NetworkCount(), 2);
  EXPECT_EQ(client.Network(0)->Name, "branch");  // sorted ignoring case
  ASSERT_NE(client.LocateNetwork("LAN"), nullptr);
  EXPECT_EQ(client.LocateNetwork("LAN")->Services.size(), 2u);  // the full names, no repeats
  EXPECT_TRUE(client.LocateNetwork("lan")->ServiceExists(std::string(kLPR) + "@OTHER", true));
  EXPECT_FALSE(client.LocateNetwork("lan")->ServiceExists(std::string(kLPR) + "@OTHER", false));

  // A withdrawal names one entry; one that names nothing changes nothing.
  const FakeBytes withdraw = FakeAnnouncement(2, {{9000, "branch", "Other", 1, {}}, {1, "x", "y", 1, {}}});
  client.ProcessDatagram(withdraw.data(), static_cast<int>(withdraw.size()), "10.0.0.6");
  EXPECT_EQ(Removed, std::vector<std::string>{"10.0.0.6 Other"});
  EXPECT_EQ(client.NetworkCount(), 1);

  // Expiry: more than the time-out since last heard.
  gNow = 11000;
  client.Sweep();  // the first two were refreshed at 5000
  EXPECT_EQ(client.Count(), 3);
  gNow = 15001;
  client.Sweep();
  EXPECT_EQ(client.Count(), 0);
  EXPECT_EQ(Removed.size(), 4u);
}

TEST_F(ServicesAnnouncementTest, AFloodOfAnnouncementsCostsBoundedTimeAndMemory) {
  platform::ScopedTickSource clock(&FakeNow);
  gNow = 1000;
  TServicesAnnouncementClient client;
  Watch(client);
  // Datagrams of 250 services each from 40 hosts, anyone's to send: every
  // entry rebuilt the sorted networks, so 500 services held the thread 33 s.
  const auto flood = [&](const std::string& networkPrefix) {
    for (int host = 0; host < 40; ++host) {
      std::vector<FakeAnnouncedService> entries;
      for (int i = 0; i < 250; ++i) {
        const std::string network = networkPrefix.empty() ? "lan" : networkPrefix + std::to_string(host * 250 + i);
        entries.push_back({static_cast<std::uint16_t>(1000 + i), network, "Service " + std::to_string(i), 1, {}});
      }
      const FakeBytes datagram = FakeAnnouncement(1, entries);
      gNow += 10;
      client.ProcessDatagram(datagram.data(), static_cast<int>(datagram.size()), "10.0.1." + std::to_string(host));
    }
  };
  // On this thread's CPU time, which a busy machine does not stretch.
  const auto started = testing::ThreadCpuTime();
  flood("");
  // One network keeps its newest entries up to its bound, its names once each.
  ASSERT_NE(client.LocateNetwork("lan"), nullptr);
  EXPECT_EQ(client.LocateNetwork("lan")->Entries.size(), static_cast<std::size_t>(kMaxAnnouncedServicesPerNetwork));
  EXPECT_EQ(client.Count(), kMaxAnnouncedServicesPerNetwork);
  // The newest 256: the last host's 250 and the previous host's last six.
  EXPECT_EQ(client.GetHostsCount("lan", "Service 249"), 2);
  EXPECT_EQ(client.GetHostsCount("lan", "Service 0"), 1);
  EXPECT_EQ(client.GetHost("lan", "Service 0", 0)->Server, "10.0.1.39");
  EXPECT_EQ(client.LocateNetwork("lan")->Services.size(), 250u);
  EXPECT_EQ(Added.size() - Removed.size(), static_cast<std::size_t>(kMaxAnnouncedServicesPerNetwork));

  // Ten thousand networks: the table keeps its bound, the newest entries stay.
  flood("net");
  EXPECT_EQ(client.Count(), static_cast<int>(kMaxAnnouncedServices));
  EXPECT_EQ(client.NetworkCount(), static_cast<int>(kMaxAnnouncedServices));
  EXPECT_EQ(client.LocateNetwork("lan"), nullptr);
  EXPECT_NE(client.LocateNetwork("net9999"), nullptr);
  EXPECT_EQ(client.LocateNetwork("net0"), nullptr);
  for (int i = 1; i < client.NetworkCount(); ++i) {
    EXPECT_LT(core::CompareTextLocale(client.Network(i - 1)->Name, client.Network(i)->Name), 0);
  }
  // A sound table takes milliseconds for this.
  EXPECT_LT(testing::ThreadCpuTime() - started, std::chrono::seconds(10));

  // What the bounds expired leaves as the time-out does.
  gNow += 20000;
  client.Sweep();
  EXPECT_EQ(client.Count(), 0);
  EXPECT_EQ(client.NetworkCount(), 0);
  EXPECT_EQ(Added.size(), Removed.size());
}

TEST(ServicesAnnouncementNames, TagsAndTrimming) {
  TAnnouncedServiceData plain("lan", "h", "Name", 1), tagged("lan", "h", " Name @SECURE@X", 1),
      lower("lan", "h", "Name@secure", 1);
  EXPECT_EQ(plain.ServiceNameWithoutTags(), "Name");
  EXPECT_EQ(tagged.ServiceNameWithoutTags(), "Name");
  EXPECT_TRUE(tagged.IsSecure());
  EXPECT_FALSE(lower.IsSecure());  // the tag's case is exact
  EXPECT_FALSE(plain.IsSecure());
}

TEST_F(ServicesAnnouncementTest, ALoopbackListenerHearsAUnicastAnnouncement) {
  TServicesAnnouncementListen listen;
  listen.Address = "127.0.0.1";
  listen.Port = 0;
  listen.JoinGroup = false;
  TServicesAnnouncementClient client(listen);
  Watch(client);
  client.StartListening();
  ASSERT_TRUE(testing::PumpUntil([&] { return !client.BoundPort().empty() && client.BoundPort() != "0"; }));
  const auto port = static_cast<std::uint16_t>(std::stoi(client.BoundPort()));
  testing::FakeLPRServerPeer server(testing::OurServer());
  ASSERT_TRUE(server.Announce(port, "lan", kLPR));
  ASSERT_TRUE(testing::PumpUntil([&] { return client.Count() == 1; }));
  EXPECT_EQ(client.Service(0)->Server, "127.0.0.1");
  EXPECT_EQ(client.Service(0)->Port, server.Port());
  ASSERT_TRUE(server.Announce(port, "lan", kLPR, 2));
  ASSERT_TRUE(testing::PumpUntil([&] { return client.Count() == 0; }));
  EXPECT_EQ(Removed.size(), 1u);
}

// The system's own account of the group's memberships: its users on each
// device (/proc/net/igmp, the group written as the kernel prints it).
std::map<std::string, int> AnnouncementGroupUsers(const std::string& group) {
  char wanted[9] = {};
  std::snprintf(wanted, sizeof wanted, "%08X", static_cast<unsigned>(::inet_addr(group.c_str())));
  std::map<std::string, int> users;
  std::ifstream table("/proc/net/igmp");
  std::string line;
  std::string device;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    if (line.empty() || line[0] != '\t') {
      std::string index;
      fields >> index >> device;  // the device's line: its index, its name
      continue;
    }
    std::string address;
    int count = 0;
    if (fields >> address >> count && address == wanted) users[device] += count;
  }
  return users;
}

// The devices that are up with an IPv4 address.
std::set<std::string> IPv4Devices() {
  std::set<std::string> devices;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return devices;
  for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    if (item->ifa_addr != nullptr && item->ifa_addr->sa_family == AF_INET && (item->ifa_flags & IFF_UP) != 0) {
      devices.insert(item->ifa_name);
    }
  }
  ::freeifaddrs(list);
  return devices;
}

// The UDP sockets bound to the port (/proc/net/udp, the port in hexadecimal).
int UDPSocketsOnPort(std::uint16_t port) {
  char wanted[6] = {};
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  int sockets = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot;
    std::string local;
    if (fields >> slot >> local && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) ++sockets;
  }
  return sockets;
}

TEST_F(ServicesAnnouncementTest, TheGroupIsJoinedOnEveryInterfaceOfOneBoundSocket) {
  // Listening as in service, on a free port: bound once to any address, one
  // membership per local IPv4 interface, each left with the client. Nothing
  // is sent to the group.
  TServicesAnnouncementListen listen;
  listen.Port = 0;
  const std::set<std::string> devices = IPv4Devices();
  ASSERT_FALSE(devices.empty());
  const auto before = AnnouncementGroupUsers(listen.Group);
  {
    TServicesAnnouncementClient client(listen);
    client.StartListening();
    ASSERT_TRUE(testing::PumpUntil([&] { return !client.BoundPort().empty() && client.BoundPort() != "0"; }));
    const auto port = static_cast<std::uint16_t>(std::stoi(client.BoundPort()));
    EXPECT_EQ(UDPSocketsOnPort(port), 1);
    auto during = AnnouncementGroupUsers(listen.Group);
    for (const std::string& device : devices) {
      EXPECT_EQ(during[device], before.count(device) != 0 ? before.at(device) + 1 : 1) << device;
    }
    for (const auto& [device, users] : during) {
      if (devices.count(device) == 0) EXPECT_EQ(users, before.count(device) != 0 ? before.at(device) : 0) << device;
    }
  }
  // The socket closes on its loop's thread.
  EXPECT_TRUE(testing::WaitUntil([&] { return AnnouncementGroupUsers(listen.Group) == before; }));
}

}  // namespace
}  // namespace sentrova::recognition
