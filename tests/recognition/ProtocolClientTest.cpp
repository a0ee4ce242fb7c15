// The protocol client: frames cut from what arrives (split and joined at
// every offset, garbage, oversized announcements), handling posted to the
// owner's loop in arrival order, typed and untyped commands, the dispatcher,
// and the connection's events against loopback peers.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CommCommand.h"
#include "recognition/protocol/CustomSentrovaProtocolClient.h"
#include "tests/recognition/NetworkTestSupport.h"
#include "tests/support/RawBlock.h"
#include "tests/support/Waiting.h"

namespace sentrova::recognition {
namespace {

using namespace sentrova::testing::raw_block;
using testing::CapturePeer;
using testing::HandFrame;
using testing::PumpUntil;
using testing::TCommCommandTestProbe;

std::vector<std::uint8_t> ProbeFrame(std::int32_t value) {
  return HandFrame("TCommCommandTestProbe", RawBlock({{"Value", kRawInteger, LE32(static_cast<std::uint32_t>(value))}}));
}

std::vector<std::uint8_t> NamedFrame(const std::string& name, const std::string& text) {
  return HandFrame(name, RawBlock({{"Text", kRawString, Text(text)}}));
}

// A client that records what reaches it, in order.
class RecordingClient : public TCustomSentrovaProtocolClient {
public:
  RecordingClient() {
    OnCommCommand = [this](TCustomSentrovaProtocolClient*, core::TCommCommand& command) {
      if (auto* probe = dynamic_cast<TCommCommandTestProbe*>(&command)) {
        Seen.push_back("probe " + std::to_string(probe->Value));
      } else {
        Seen.push_back(std::string(command.ClassName()));
      }
    };
    OnCommand = [this](TCustomSentrovaProtocolClient*, const std::string& command, core::TCommParams& params) {
      Seen.push_back(command + " " + params.ReadStringParam("Text", true, ""));
    };
    OnConnecting = [this](TCustomSentrovaProtocolClient*) { Events.push_back("connecting"); };
    OnConnected = [this](TCustomSentrovaProtocolClient*) { Events.push_back("connected"); };
    OnDisconnected = [this](TCustomSentrovaProtocolClient*) { Events.push_back("disconnected"); };
    OnError = [this](TCustomSentrovaProtocolClient*, int code, const std::string&) {
      Events.push_back("error " + std::to_string(code));
    };
  }
  std::vector<std::string> Seen;
  std::vector<std::string> Events;
  // Values HandleCommCommand consumes; ThrowOn makes it raise.
  std::int32_t Consume = -1;
  std::int32_t ThrowOn = -1;

protected:
  bool HandleCommCommand(core::TCommCommand& command) override {
    auto* probe = dynamic_cast<TCommCommandTestProbe*>(&command);
    if (probe != nullptr && probe->Value == ThrowOn) throw std::runtime_error("handler fails");
    if (probe != nullptr && probe->Value == Consume) {
      Seen.push_back("consumed " + std::to_string(probe->Value));
      return true;
    }
    return false;
  }
};

class ProtocolClientTest : public ::testing::Test {
protected:
  void SetUp() override { testing::EnsureProbeRegistered(); }
};

TEST_F(ProtocolClientTest, FramesJoinedAndSplitAtEveryOffsetBecomeCommandsInOrder) {
  std::vector<std::uint8_t> stream = ProbeFrame(1);
  const std::vector<std::uint8_t> second = NamedFrame("TUnknownCommand", "two");
  const std::vector<std::uint8_t> third = ProbeFrame(3);
  stream.insert(stream.end(), second.begin(), second.end());
  stream.insert(stream.end(), third.begin(), third.end());
  const std::vector<std::string> expected = {"probe 1", "TUnknownCommand two", "probe 3"};
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    RecordingClient client;
    client.ProcessReceivedBytes(stream.data(), static_cast<int>(split));
    // Nothing runs inside the read: handling is posted.
    EXPECT_TRUE(client.Seen.empty());
    client.ProcessReceivedBytes(stream.data() + split, static_cast<int>(stream.size() - split));
    EXPECT_EQ(client.ReceiveBufferSize(), 0);
    ASSERT_TRUE(PumpUntil([&] { return client.Seen.size() == 3; })) << "split at " << split;
    EXPECT_EQ(client.Seen, expected) << "split at " << split;
    EXPECT_EQ(client.PendingCommands(), 0);
  }
  // Byte by byte: the frame is decoded when its last byte arrives.
  RecordingClient client;
  const std::vector<std::uint8_t> one = ProbeFrame(7);
  for (std::size_t i = 0; i + 1 < one.size(); ++i) client.ProcessReceivedBytes(&one[i], 1);
  EXPECT_EQ(client.PendingCommands(), 0);
  client.ProcessReceivedBytes(&one.back(), 1);
  EXPECT_EQ(client.PendingCommands(), 1);
  ASSERT_TRUE(PumpUntil([&] { return !client.Seen.empty(); }));
  EXPECT_EQ(client.Seen.front(), "probe 7");
}

TEST_F(ProtocolClientTest, GarbageEmptiesTheBufferAndTheNextGoodFrameIsRead) {
  struct Case {
    const char* Name;
    std::vector<std::uint8_t> Bad;
  };
  std::vector<std::uint8_t> badMagic = ProbeFrame(1);
  badMagic[0] = 0xD2;
  std::vector<std::uint8_t> badVersion = ProbeFrame(1);
  badVersion[8] = 2;
  // A block that does not parse (version byte of the block 7).
  std::vector<std::uint8_t> badBlock = HandFrame("TCommCommandTestProbe", {7, 1, 0, 0, 0, 9});
  // A peer announcing 4 GiB: refused at once, nothing buffered for it.
  std::vector<std::uint8_t> huge{0xD1, 0x51, 0xF0, 0x27, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0};
  std::vector<std::uint8_t> hugeBlock = HandFrame("X", {});
  hugeBlock[11] = 0xFF;  // P = 0xFF000000
  const std::vector<Case> cases = {{"magic", badMagic}, {"version", badVersion}, {"block", badBlock},
                                   {"4 GiB frame", huge}, {"4 GiB block", hugeBlock}};
  for (const Case& c : cases) {
    RecordingClient client;
    std::vector<std::uint8_t> read = c.Bad;
    const std::vector<std::uint8_t> good = ProbeFrame(2);
    read.insert(read.end(), good.begin(), good.end());
    client.ProcessReceivedBytes(read.data(), static_cast<int>(read.size()));
    EXPECT_EQ(client.ReceiveBufferSize(), 0) << c.Name;
    EXPECT_EQ(client.PendingCommands(), 0) << c.Name;  // the good frame went with the bad bytes
    const std::vector<std::uint8_t> later = ProbeFrame(5);
    client.ProcessReceivedBytes(later.data(), static_cast<int>(later.size()));
    ASSERT_TRUE(PumpUntil([&] { return !client.Seen.empty(); })) << c.Name;
    EXPECT_EQ(client.Seen, std::vector<std::string>{"probe 5"}) << c.Name;
  }
}

TEST_F(ProtocolClientTest, ConsumedCommandsSkipTheDispatchAndAThrowingHandlerFreesItsCommand) {
  RecordingClient client;
  client.Consume = 4;
  client.ThrowOn = 6;
  TCommandDispatcherNode node;
  std::vector<std::string> nodeSaw;
  node.OnCommCommand = [&](TCommandDispatcherNode* sender, core::TCommCommand& command) {
    EXPECT_EQ(sender, &node);
    nodeSaw.push_back("probe " + std::to_string(static_cast<TCommCommandTestProbe&>(command).Value));
  };
  node.OnCommand = [&](TCommandDispatcherNode*, const std::string& command, core::TCommParams&) {
    nodeSaw.push_back(command);
  };
  client.Dispatcher().AddNode(&node);
  std::vector<std::uint8_t> stream;
  for (const auto& frame : {ProbeFrame(4), ProbeFrame(6), ProbeFrame(8), NamedFrame("TOther", "x")}) {
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  client.ProcessReceivedBytes(stream.data(), static_cast<int>(stream.size()));
  EXPECT_EQ(client.PendingCommands(), 4);
  ASSERT_TRUE(PumpUntil([&] { return client.Seen.size() == 3; }));
  EXPECT_EQ(client.Seen, (std::vector<std::string>{"consumed 4", "probe 8", "TOther x"}));
  // The node hears before the client's own event; the consumed and the
  // failed command reach neither.
  EXPECT_EQ(nodeSaw, (std::vector<std::string>{"probe 8", "TOther"}));
  EXPECT_EQ(client.PendingCommands(), 0);
}

TEST_F(ProtocolClientTest, DispatcherNodesAndCentralsDetachWhicheverGoesFirst) {
  auto node = std::make_unique<TCommandDispatcherNode>();
  {
    TCommandDispatcherCentral central(nullptr);
    central.AddNode(node.get());
    EXPECT_EQ(node->Central(), &central);
    EXPECT_EQ(central.Nodes().size(), 1u);
    auto other = std::make_unique<TCommandDispatcherNode>();
    central.AddNode(other.get());
    other.reset();  // a node that goes leaves the list
    ASSERT_EQ(central.Nodes().size(), 1u);
    EXPECT_EQ(central.Nodes().front(), node.get());
  }
  EXPECT_EQ(node->Central(), nullptr);  // the central went first
  EXPECT_EQ(node->LinkCount(), 0);
}

TEST_F(ProtocolClientTest, ConnectionEventsAgainstALoopbackPeer) {
  CapturePeer peer;
  RecordingClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  EXPECT_FALSE(client.SendCommCommand(core::CommandClassOf<TCommCommandTestProbe>()));  // not connected: nothing sent
  client.Connect();
  // The link is up for the client once the handshake is done, which may be
  // before the peer's thread has accepted it.
  ASSERT_TRUE(PumpUntil([&] { return client.IsConnected() && peer.AcceptedCount() == 1; }));
  EXPECT_EQ(client.Events, (std::vector<std::string>{"connecting", "connected"}));

  // A class goes with its name and an empty block; an object of a command
  // with fields goes with them.
  ASSERT_TRUE(client.SendCommCommand(core::CommandClassOf<TCommCommandTestProbe>()));
  TCommCommandTestProbe probe;
  probe.Value = 9;
  ASSERT_TRUE(client.SendCommCommand(probe));
  std::vector<std::uint8_t> expected = HandFrame("TCommCommandTestProbe", {});
  const std::vector<std::uint8_t> second = ProbeFrame(9);
  expected.insert(expected.end(), second.begin(), second.end());
  ASSERT_TRUE(PumpUntil([&] { return peer.Size() >= expected.size(); }));
  EXPECT_EQ(peer.Bytes(), expected);

  // What the peer sends is handled on this thread.
  peer.Send(ProbeFrame(11));
  ASSERT_TRUE(PumpUntil([&] { return !client.Seen.empty(); }));
  EXPECT_EQ(client.Seen.front(), "probe 11");

  // Connect while connected: the old link is closed first (one disconnect).
  client.Events.clear();
  client.Connect();
  ASSERT_TRUE(PumpUntil([&] { return client.Events.size() >= 3 && client.IsConnected() && peer.AcceptedCount() == 2; }));
  EXPECT_EQ(client.Events, (std::vector<std::string>{"disconnected", "connecting", "connected"}));
  EXPECT_EQ(peer.AcceptedCount(), 2);

  // A close the disconnect step causes is reported once.
  client.Events.clear();
  client.Disconnect();
  ASSERT_TRUE(PumpUntil([&] { return !client.Events.empty(); }));
  ASSERT_TRUE(PumpUntil([&] { return peer.EndedCount() == 2; }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(client.Events, std::vector<std::string>{"disconnected"});
  EXPECT_FALSE(client.IsConnected());
}

// A command whose last value is a shared block goes as one frame, byte for
// byte the frame written by hand, the block written from where it lies
// (held by the socket until written, then let go).
TEST_F(ProtocolClientTest, ABlockSentByReferenceEndsTheFrameByteForByte) {
  CapturePeer peer;
  RecordingClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  core::TCommParams head;
  head.CreateIntegerParam("Value", 5);
  EXPECT_FALSE(client.SendCommandWithBytes("TCommCommandTestProbe", head, "FrameData", nullptr));  // not connected
  client.Connect();
  ASSERT_TRUE(PumpUntil([&] { return client.IsConnected() && peer.AcceptedCount() == 1; }));

  std::vector<std::uint8_t> large(300 * 1024);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i % 253);
  const core::TSharedBytes block = core::MakeSharedBytes(large);
  ASSERT_TRUE(client.SendCommandWithBytes("TCommCommandTestProbe", head, "FrameData", block));
  ASSERT_TRUE(client.SendCommandWithBytes("TCommCommandTestProbe", head, "FrameData", nullptr));
  std::vector<std::uint8_t> expected;
  for (const std::vector<std::uint8_t>& bytes : {large, std::vector<std::uint8_t>{}}) {
    const std::vector<std::uint8_t> frame = HandFrame(
        "TCommCommandTestProbe", RawBlock({{"Value", kRawInteger, LE32(5)}, {"FrameData", kRawBytes, bytes}}));
    expected.insert(expected.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(PumpUntil([&] { return peer.Size() >= expected.size(); }));
  EXPECT_EQ(peer.Bytes(), expected);
  ASSERT_TRUE(PumpUntil([&] { return !client.IsSending(); }));
  EXPECT_EQ(block.use_count(), 1);
}

TEST_F(ProtocolClientTest, PeerCloseFailedConnectAndUnknownHostAreLostConnections) {
  {
    CapturePeer peer;
    RecordingClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(peer.Port());
    client.Connect();
    ASSERT_TRUE(PumpUntil([&] { return client.IsConnected() && peer.AcceptedCount() == 1; }));
    const std::vector<std::uint8_t> partial = ProbeFrame(1);
    peer.Send(std::vector<std::uint8_t>(partial.begin(), partial.begin() + 5));
    ASSERT_TRUE(PumpUntil([&] { return client.ReceiveBufferSize() == 5; }));
    peer.CloseAll();
    ASSERT_TRUE(PumpUntil([&] { return client.Events.back() == "disconnected"; }));
    EXPECT_EQ(client.ReceiveBufferSize(), 0);  // a lost link leaves no bytes behind
  }
  {
    RecordingClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(testing::RefusingPort());
    client.Connect();
    ASSERT_TRUE(PumpUntil([&] { return !client.Events.empty() && client.Events.back() == "disconnected"; }));
    EXPECT_EQ(client.Events, (std::vector<std::string>{"connecting", "error 10061", "disconnected"}));
  }
  {
    // A host name that does not resolve has no close of its own: it is
    // reported as a lost connection as well, so a retry follows it too.
    RecordingClient client;
    client.SetHost("no-such-host.invalid");
    client.SetPort(1);
    client.Connect();
    ASSERT_TRUE(PumpUntil([&] { return !client.Events.empty() && client.Events.back() == "disconnected"; }));
    EXPECT_EQ(client.Events, (std::vector<std::string>{"connecting", "error 11001", "disconnected"}));
  }
}

TEST_F(ProtocolClientTest, FreeingTheClientDropsCommandsNotYetHandled) {
  int handled = 0;
  {
    RecordingClient client;
    client.OnCommCommand = [&](TCustomSentrovaProtocolClient*, core::TCommCommand&) { ++handled; };
    const std::vector<std::uint8_t> frame = ProbeFrame(1);
    client.ProcessReceivedBytes(frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ(client.PendingCommands(), 1);
  }
  PumpUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace sentrova::recognition
