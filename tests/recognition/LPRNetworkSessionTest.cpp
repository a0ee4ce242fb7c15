// The plate-recognition network session against the fake processing server:
// the key-frame gate and its counters, the send queue with its control
// items, the flush of a queue that fell behind, frame answers and the
// watchdog.

#include "recognition/processing/LPRNetworkSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/recognition/LPRNetworkTestSupport.h"
#include "tests/support/Waiting.h"

namespace sentrova::recognition {
namespace {

using testing::FakeLPRServerPeer;
using testing::OurServer;
using testing::PumpUntil;
using testing::ShortTimings;

constexpr double kTen = 46000.0 + 10.0 / 24;  // a day at 10:00:00

struct TestFrame {
  std::vector<std::uint8_t> Bytes;
  core::TVideoFrame Frame;
  TestFrame(std::uint16_t type, double second, std::uint8_t fill) : Bytes(64, fill) {
    Frame.Data = Bytes.data();
    Frame.Len = static_cast<int>(Bytes.size());
    Frame.FrameType = type;
    Frame.Timestamp = kTen + second / 86400.0;
  }
};

class LPRNetworkSessionTest : public testing::LPRNetworkFixture {
protected:
  std::unique_ptr<TLPRNetworkSession> Open(FakeLPRServerPeer& server, const TLPRNetworkTimings& timings) {
    auto session = std::make_unique<TLPRNetworkSession>("cam-1", lprCarmen, Engine.get(), timings);
    session->SetHost("127.0.0.1");
    session->SetPort(server.Port());
    session->SetAPIKey("key-1");
    session->Connect();
    EXPECT_TRUE(PumpUntil([&] { return session->Initialized(); }));
    return session;
  }
  // Session commands the server received, from the creation on.
  static std::vector<std::string> SessionCommands(const FakeLPRServerPeer& server) {
    std::vector<std::string> names;
    bool seen = false;
    for (const std::string& name : server.Commands()) {
      if (name == "TCommCommandLPRCreateSession") seen = true;
      if (seen && name != "TCommCommandLPRGetServerHealth") names.push_back(name);
    }
    return names;
  }
  std::unique_ptr<TLPRConfigurationEngineData> Engine = TLPRConfigurationEngineData::Create(lprCarmen);
};

TEST_F(LPRNetworkSessionTest, FramesWaitForTheSessionAndAKeyFrameThenLeaveInOrder) {
  FakeLPRServerPeer server(OurServer());
  auto session = Open(server, ShortTimings());
  TestFrame early(300, 0, 1);
  session->InputVideoFrame(early.Frame);  // no session yet
  session->RecognizeLicensePlate();      // dropped without a count
  EXPECT_EQ(session->IgnoredFrames(), 1);
  EXPECT_EQ(session->QueuedItems(), 0);

  session->CreateSession();
  ASSERT_TRUE(PumpUntil([&] { return session->Created(); }));
  TestFrame delta(301, 0.1, 2), key(300, 0.2, 3), after(301, 0.3, 4);
  session->InputVideoFrame(delta.Frame);  // before the first key frame
  EXPECT_EQ(session->IgnoredFrames(), 2);  // creating the session does not reset the counters
  session->InputVideoFrame(key.Frame);
  session->InputVideoFrame(after.Frame);
  EXPECT_TRUE(session->Synced());
  ASSERT_TRUE(PumpUntil([&] { return session->ProcessedFrames() == 2; }));
  const std::vector<testing::FakeReceivedFrame> frames = server.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].FrameType, 300);
  EXPECT_EQ(frames[0].Data, key.Bytes);
  EXPECT_EQ(frames[1].FrameType, 301);
  EXPECT_EQ(frames[1].Data, after.Bytes);
  EXPECT_EQ(frames[0].Session, "cam-1");
  EXPECT_DOUBLE_EQ(frames[1].Timestamp, after.Frame.Timestamp);
  EXPECT_FALSE(session->WatchdogRunning());
}

// A frame handed over by pointer is the caller's to reuse at once: the
// session keeps its own block. A frame that already holds its block goes to
// the server from that block: when it has been sent, nothing holds it.
TEST_F(LPRNetworkSessionTest, FramesTravelAsOneBlockFromTheInputToTheSocket) {
  FakeLPRServerPeer server(OurServer());
  auto session = Open(server, ShortTimings());
  session->CreateSession();
  ASSERT_TRUE(PumpUntil([&] { return session->Created(); }));

  TestFrame reused(300, 0.1, 5);
  session->InputVideoFrame(reused.Frame);
  std::fill(reused.Bytes.begin(), reused.Bytes.end(), 0xEE);  // before anything was sent
  const core::TSharedBytes block = core::MakeSharedBytes(core::TBytes(200 * 1024, 6));
  core::TVideoFrame held{block->data(), static_cast<int>(block->size()), kTen + 0.2 / 86400.0, 301, block};
  session->InputVideoFrame(held);
  ASSERT_TRUE(PumpUntil([&] { return session->ProcessedFrames() == 2; }));
  const std::vector<testing::FakeReceivedFrame> frames = server.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].Data, std::vector<std::uint8_t>(64, 5));
  EXPECT_EQ(frames[1].Data, *block);
  held = core::TVideoFrame();
  EXPECT_EQ(block.use_count(), 1);
}

TEST_F(LPRNetworkSessionTest, AKeyFrameBehindThreeSecondsDropsTheVideoAndSendsTheRequestsAtOnce) {
  FakeLPRServerPeer server(OurServer());
  auto session = Open(server, ShortTimings());
  session->CreateSession();
  ASSERT_TRUE(PumpUntil([&] { return session->Created(); }));
  // Queued without pumping: nothing is sent in between.
  TestFrame k0(300, 0, 1), d1(301, 1, 2), d2(301, 2, 3), k3(300, 3, 4);
  session->InputVideoFrame(k0.Frame);
  session->RecognizeLicensePlate();
  session->InputVideoFrame(d1.Frame);
  session->ExternalSensorControl(lpesStart);
  session->InputVideoFrame(d2.Frame);
  EXPECT_EQ(session->QueuedItems(), 5);
  session->InputVideoFrame(k3.Frame);  // three time groups queued: flushed
  EXPECT_EQ(session->LostFramesLocal(), 5);
  EXPECT_EQ(session->QueuedItems(), 1);
  ASSERT_TRUE(PumpUntil([&] { return session->ProcessedFrames() == 1; }));
  EXPECT_EQ(SessionCommands(server),
            (std::vector<std::string>{"TCommCommandLPRCreateSession", "TCommCommandLPRSessionRecognizeLicensePlate",
                                      "TCommCommandLPRSessionExternalSensorControl",
                                      "TCommCommandLPRSessionInputData"}));
  ASSERT_EQ(server.Frames().size(), 1u);
  EXPECT_EQ(server.Frames()[0].Data, k3.Bytes);
}

TEST_F(LPRNetworkSessionTest, FrameAnswersAreCountedByKind) {
  struct Case {
    const char* Answer;
    int Processed, LostServer, Errors;
  };
  const Case cases[] = {{"sidOK", 1, 0, 0}, {"sidErrorFrameDiscarded", 0, 1, 0}, {"sidErrorSessionNotFound", 0, 0, 1}};
  for (const Case& c : cases) {
    FakeLPRServerPeer server(OurServer());
    server.SetFrameAnswer(c.Answer);
    auto session = Open(server, ShortTimings());
    session->CreateSession();
    ASSERT_TRUE(PumpUntil([&] { return session->Created(); }));
    TestFrame key(300, 0, 1);
    session->InputVideoFrame(key.Frame);
    ASSERT_TRUE(PumpUntil([&] {
      return session->ProcessedFrames() + session->LostFramesServer() + session->ErrorFrames() == 1;
    })) << c.Answer;
    EXPECT_EQ(session->ProcessedFrames(), c.Processed) << c.Answer;
    EXPECT_EQ(session->LostFramesServer(), c.LostServer) << c.Answer;
    EXPECT_EQ(session->ErrorFrames(), c.Errors) << c.Answer;
  }
}

// Items still queued when the link is lost (the server stopped reading, so
// they waited behind a frame the socket could not hand on) stay queued
// through the reset and the reconnect, are not sent on the new link before
// the session exists there, and leave in their order once it is created
// again and a send step runs.
TEST_F(LPRNetworkSessionTest, ItemsQueuedWhenTheLinkIsLostAreSentAfterTheSessionIsCreatedAgain) {
  FakeLPRServerPeer server(OurServer());
  TLPRNetworkTimings timings = ShortTimings();
  timings.HealthTimeout = 5000;     // only the server's close ends the link
  timings.InputDataTimeout = 5000;  // and not the watchdog
  auto session = Open(server, timings);
  session->CreateSession();
  ASSERT_TRUE(PumpUntil([&] { return session->Created(); }));

  server.SetReading(false);
  // Far beyond what both ends' socket buffers hold on loopback.
  TestFrame big(300, 0, 1);
  big.Bytes.assign(24u << 20, 1);
  big.Frame.Data = big.Bytes.data();
  big.Frame.Len = static_cast<int>(big.Bytes.size());
  TestFrame d1(301, 0.1, 2), d2(301, 0.2, 3);
  session->InputVideoFrame(big.Frame);
  session->InputVideoFrame(d1.Frame);
  session->RecognizeLicensePlate();
  session->InputVideoFrame(d2.Frame);
  ASSERT_TRUE(PumpUntil([&] { return session->IsSending(); }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));  // the send steps have run
  // What the socket took before it filled up depends on the machine's pace
  // (the server may have read a little before it stopped): at least d2
  // waits behind the big frame, at most d1, the request and d2.
  const int queued = session->QueuedItems();
  ASSERT_GE(queued, 1);
  ASSERT_LE(queued, 3);

  server.CloseConnections();
  server.SetReading(true);
  ASSERT_TRUE(PumpUntil([&] { return !session->Created(); }));
  EXPECT_FALSE(session->Synced());
  EXPECT_EQ(session->QueuedItems(), queued);

  ASSERT_TRUE(PumpUntil([&] { return server.Connections() == 2 && session->Initialized(); }));
  EXPECT_EQ(session->QueuedItems(), queued);
  session->CreateSession();
  ASSERT_TRUE(PumpUntil([&] { return session->Created(); }));
  session->RecognizeLicensePlate();  // queued behind them; its send step starts the queue
  // The queued items in their order: the last `queued` of d1, the request, d2.
  const std::vector<std::string> all = {"TCommCommandLPRSessionInputData", "TCommCommandLPRSessionRecognizeLicensePlate",
                                        "TCommCommandLPRSessionInputData"};
  std::vector<std::string> expected(all.end() - queued, all.end());
  expected.push_back("TCommCommandLPRSessionRecognizeLicensePlate");
  const std::size_t framesAfter = queued == 3 ? 2 : 1;
  const auto framesOnSecond = [&server] {
    std::vector<testing::FakeReceivedFrame> second;
    for (const auto& frame : server.Frames()) {
      if (frame.Connection == 2) second.push_back(frame);
    }
    return second;
  };
  ASSERT_TRUE(PumpUntil([&] { return session->QueuedItems() == 0 && framesOnSecond().size() == framesAfter; }));

  const std::vector<testing::FakeReceivedFrame> frames = framesOnSecond();
  EXPECT_EQ(frames.back().Data, d2.Bytes);
  if (framesAfter == 2) {
    EXPECT_EQ(frames.front().Data, d1.Bytes);
  }
  ASSERT_TRUE(PumpUntil([&] {
    std::vector<std::string> afterCreate;
    for (const std::string& name : server.Commands()) {
      if (name == "TCommCommandLPRCreateSession") afterCreate.clear();
      else if (name != "TCommCommandLPRGetServerHealth") afterCreate.push_back(name);
    }
    return afterCreate == expected;
  })) << "after the new create: the queued items in order, then the new request";
}

TEST_F(LPRNetworkSessionTest, AServerThatStopsAnsweringFramesIsReconnectedAndTheSessionReset) {
  FakeLPRServerPeer server(OurServer());
  server.SetFrameAnswer("sidOK", false);
  TLPRNetworkTimings timings = ShortTimings();
  // Long enough that the watchdog is still running when the server has the
  // frame, however slowly it got there.
  timings.InputDataTimeout = 2000;
  timings.HealthTimeout = 5000;  // health keeps answering: only the watchdog acts
  auto session = Open(server, timings);
  int timeouts = 0;
  session->OnInputDataTimeout = [&](TCustomLPRNetworkClient*) { ++timeouts; };
  session->CreateSession();
  ASSERT_TRUE(PumpUntil([&] { return session->Created(); }));
  TestFrame key(300, 0, 1);
  session->InputVideoFrame(key.Frame);
  ASSERT_TRUE(PumpUntil([&] { return server.FrameCount() == 1; }));
  EXPECT_TRUE(session->WatchdogRunning());
  ASSERT_TRUE(PumpUntil([&] { return timeouts == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return server.Connections() == 2 && session->Initialized(); }));
  EXPECT_FALSE(session->Created());  // the owner creates it again
  EXPECT_FALSE(session->Synced());
  EXPECT_EQ(session->IgnoredFrames(), 0);
}

TEST_F(LPRNetworkSessionTest, ASingleFrameWithoutASessionIsAnsweredAtOnce) {
  FakeLPRServerPeer server(OurServer());
  auto session = Open(server, ShortTimings());
  std::vector<TLPRSessionError> answers;
  session->OnProcessSingleFrameResponse = [&](TCustomLPRNetworkClient*, const std::string& name, const core::TDUID&,
                                              TLPRSessionError error, TLPRLicensePlateDataList* plates) {
    EXPECT_EQ(name, "cam-1");
    EXPECT_EQ(plates, nullptr);
    answers.push_back(error);
  };
  TestFrame key(300, 0, 1);
  session->ProcessSingleFrame(core::TDUID{}, key.Frame);
  EXPECT_EQ(answers, std::vector<TLPRSessionError>{lsNotInitialized});
}

}  // namespace
}  // namespace sentrova::recognition
