// The remote analytics driver: made on a driver factory's thread, started and
// fed from another thread, it reaches a fake analytics server named by a
// manual entry, sends it the access units of a real H.264 stream (made by
// Debian's ffmpeg at test time) one answer at a time, and reports the
// objects, counters and events the server answers; counter values reach the
// server from the driver's thread. Also the driver's refusals, its status
// texts and the VCACore scheduler's thread count.

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ObjectFactory.h"
#include "recognition/drivers/AnalyticsDriverFactories.h"
#include "recognition/drivers/AnalyticsDriversSentrova.h"
#include "recognition/records/AnalyticsEngineVCA.h"
#include "tests/recognition/LPRNetworkTestSupport.h"
#include "tests/recognition/StreamFrames.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace sentrova::recognition {
namespace {

using testing::FakeLPRServerPeer;
using testing::WaitUntil;

// Remote analytics drivers on a factory thread of the test's.
class TTestAnalyticsFactory : public testing::TestDriverFactory<TAnalyticsDriver, TAnalyticsDriverSentrovaData,
                                                                TAnalyticsDriverSentrova1, TAnalyticsClientOptions> {
public:
  // Names the factory and hands the client options on to TestDriverFactory; the end-to-end test
  // builds it with LoopbackOptions.
  explicit TTestAnalyticsFactory(TAnalyticsClientOptions options)
      : TestDriverFactory("Sentrova Analytics Driver Threaded Factory", std::move(options)) {}
};

TAnalyticsClientOptions LoopbackOptions() {
  TAnalyticsClientOptions options;
  options.Timings = testing::ShortTimings();
  options.Listen.Address = "127.0.0.1";
  options.Listen.Port = 0;
  options.Listen.JoinGroup = false;
  return options;
}

TEST(AnalyticsDriver, RefusalsTextsAndTheVCACoreSchedulerSize) {
  // Engine data of another class cannot make a driver.
  TAnalyticsDriverSentrovaData data;
  // TAnalyticsCounter is not derived from TAnalyticsEngineConfigurationData, so the constructor
  // must throw std::invalid_argument with exactly this text; reaching ADD_FAILURE means it did not
  // throw.
  data.EngineData = std::make_shared<TAnalyticsCounter>();
  try {
    TAnalyticsDriverSentrova1 driver(data, LoopbackOptions());
    ADD_FAILURE() << "made a driver from engine data of another class";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Engine data must be derived from TAnalyticsEngineConfigurationData");
  }

  model::TAnalyticsConnectionData connection;
  // A bare driver built from empty connection data is enough for the status checks, which pin the
  // texts word for word, Portuguese included, and TimedOut, true while connecting and false once
  // working.
  TAnalyticsDriver driver(connection);
  driver.SetStatusConnecting();
  EXPECT_EQ(driver.StatusText(), "Conexão: Procurando servidor de analítico...");
  EXPECT_TRUE(driver.TimedOut());
  driver.SetStatusWorking();
  EXPECT_EQ(driver.StatusText(), "Dados: Processando...");
  EXPECT_FALSE(driver.TimedOut());
  // After an error status, Stop keeps the error text, so the expected text is the error prefix
  // followed by the message given to SetStatus.
  driver.SetStatus(3, "x");
  driver.Stop();  // an error stays
  EXPECT_EQ(driver.StatusText(), "Erro: x");

  struct Case {
    std::int64_t Value;
    int Threads;
  };
  // The cases pin the clamping: values of 1 or less give 1 thread, 12 passes through unchanged,
  // and 1000 is capped at 256; each failure message names its value.
  for (const Case& c : {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{12, 12}, Case{1000, 256}}) {
    EXPECT_EQ(VCACoreParserThreadCount(c.Value), c.Threads) << c.Value;
  }
}

TEST(AnalyticsDriver, EdgeClassesAndUntouchedObjectLists) {
  model::TAnalyticsConnectionData server;
  server.ProcessingType = apServer;
  // Server processing finds no edge class, and neither does an unknown model under apEdge or
  // apEdgeServer.
  EXPECT_EQ(FindEdgeAnalyticsDriverClass(server), nullptr);
  model::TAnalyticsConnectionData unknown;
  unknown.ProcessingType = apEdge;
  unknown.Model = "no such model";
  EXPECT_EQ(FindEdgeAnalyticsDriverClass(unknown), nullptr);
  unknown.ProcessingType = apEdgeServer;
  EXPECT_EQ(FindEdgeAnalyticsDriverClass(unknown), nullptr);
  RegisterAnalyticsDriverClass({"TAnalyticsDriverTestEdge", [](const model::TAnalyticsConnectionData& data) {
                                  return std::make_unique<TAnalyticsDriver>(data);
                                }});
  // The class is registered under a mixed-case name and looked up in lower case, so the lookup
  // must ignore case; ClearAnalyticsDriverClasses then empties the registry so the test class does
  // not reach later tests.
  ASSERT_NE(LocateAnalyticsDriverClass("tanalyticsdrivertestedge"), nullptr);
  ClearAnalyticsDriverClasses();
  EXPECT_EQ(LocateAnalyticsDriverClass("TAnalyticsDriverTestEdge"), nullptr);

  // Without ResolveObjectProperties an object list reaches the event as given.
  struct TReporter : TAnalyticsDriver {
    using TAnalyticsDriver::HandleObjectsList;
    using TAnalyticsDriver::TAnalyticsDriver;
  };
  // TReporter exposes the protected HandleObjectsList and inherits the constructor, so the handler
  // can be called directly with no connection.
  TReporter driver{model::TAnalyticsConnectionData{}};
  TAnalyticsObjectsList list;
  auto object = std::make_unique<TAnalyticsObject>();
  object->ID = "a";
  list.AddItem(std::move(object));
  // Comparing the serialized bytes before and after shows the handler changed nothing in the list;
  // the pointer check shows the list itself was passed on.
  const core::TBytes before = list.Serialize();
  TAnalyticsObjectsList* reported = nullptr;
  driver.OnObjectsList = [&](TAnalyticsDriver*, TAnalyticsObjectsList* l) { reported = l; };
  driver.HandleObjectsList(&list);
  EXPECT_EQ(reported, &list);
  EXPECT_EQ(list.Serialize(), before);

  // Events under way stay in ascending ID order whatever order they come in.
  for (const std::int32_t id : {7, 2, 9, 2, 5}) driver.Events().Add({id, 46000.0});
  // Five adds, with 2 added twice, read back as five items in ascending order, so a duplicate is
  // kept rather than merged.
  std::vector<std::int32_t> ids;
  for (int i = 0; i < driver.Events().Count(); ++i) ids.push_back(driver.Events().GetItem(i).ID);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{2, 2, 5, 7, 9}));
}

TEST(AnalyticsDriverFactories, TheLazyFactoriesMakeTheirThreads) {
  // Each lazy factory singleton is expected to make one factory per driver thread, 4 here.
  ASSERT_EQ(SentrovaAnalyticsDriverThreads(), 4);
  EXPECT_EQ(TSentrovaAnalyticsDriverMultiThreadedLazyFactory::Singleton()->FactoryCount(), 4);
  EXPECT_EQ(TEdgeAnalyticsDriverMultiThreadedLazyFactory::Singleton()->FactoryCount(), 4);
  model::TAnalyticsConnectionData data;
  data.ProcessingType = apServer;
  // Connection data asking for server processing yields no edge driver, so CreateObj returns null.
  EXPECT_EQ(TEdgeAnalyticsDriverMultiThreadedLazyFactory::Singleton()->CreateObj(data, false), nullptr);
  // Releasing frees both singletons, so Assigned reports false afterwards.
  ReleaseAnalyticsDriverFactories();
  EXPECT_FALSE(TSentrovaAnalyticsDriverMultiThreadedLazyFactory::Assigned());
  EXPECT_FALSE(TEdgeAnalyticsDriverMultiThreadedLazyFactory::Assigned());
}

class AnalyticsDriverEndToEnd : public testing::LPRNetworkFixture {
protected:
  // The base fixture's setup runs first; then the analytics network commands are registered so
  // this fixture's exchanges can read and write them.
  void SetUp() override {
    LPRNetworkFixture::SetUp();
    testing::EnsureAnalyticsNetworkCommandsRegistered();
  }
};

TEST_F(AnalyticsDriverEndToEnd, AnH264StreamThroughTheServerComesBackAsObjectsCountersAndEvents) {
  // Skips instead of failing where ffmpeg is missing, since the stream is made at test time.
  if (!media::test::HaveFFmpeg()) {
    GTEST_SKIP() << "ffmpeg and ffprobe are not installed (scripts/install-deps.sh installs them)";
  }
  testing::TempFolder folder;
  // Writes a 30-frame H.264 stream into the temporary folder and returns it as access units with
  // their frame types.
  const std::vector<testing::TStreamFrame> frames = testing::H264StreamFrames(folder.WithSlash(), "analytics.h264", 30);
  ASSERT_EQ(frames.size(), 30u);
  // The loop below relies on both: thirty frames make three groups of ten, and the first frame
  // must have type 300.
  ASSERT_EQ(frames[0].Type, 300);

  TAnalyticsObjectsList objects;
  auto object = std::make_unique<TAnalyticsObject>();
  object->ID = "person-1";
  objects.AddItem(std::move(object));
  TAnalyticsCounterList counters;
  auto counter = std::make_unique<TAnalyticsCounter>();
  counter->ID = 5;
  counter->Name = "Door";
  counter->Value = 3;
  counters.AddItem(std::move(counter));
  const std::unique_ptr<TAnalyticsEvent> event = CreateAnalyticsEvent(aeEnter);
  // The fake server's answers carry these serialized blobs: one object with ID person-1, counter 5
  // at value 3, and an enter event.
  testing::FakeLPRServerOptions options = testing::OurServer("", 20);
  options.Analytics = true;
  options.ObjectsBlob = objects.Serialize();
  options.CountersBlob = counters.Serialize();
  options.EventType = aeEnter;
  options.EventBlob = event->Serialize();
  FakeLPRServerPeer server(options);

  TTestAnalyticsFactory factory(LoopbackOptions());
  TAnalyticsDriverSentrovaData data;
  data.Data.Name = "door-cam";
  data.Data.ServerData.Engine = atVCA;
  // A manual entry with an explicit port points the driver at the port the fake server bound.
  data.Data.ServerData.Network = "IP:127.0.0.1:" + std::to_string(server.Port());
  data.EngineData = std::make_shared<TAnalyticsEngineConfigurationDataVCA>();
  // The factory hands back the driver it made on its own thread; null here would mean the data was
  // refused.
  auto* driver = static_cast<TAnalyticsDriverSentrova1*>(factory.CreateObj(data, true));
  ASSERT_NE(driver, nullptr);

  std::mutex lock;
  std::vector<std::string> objectIDs;
  std::vector<std::int32_t> counterValues;
  std::vector<int> eventTypes;
  // Handlers are set on the factory's thread, but they run on the driver's thread, so every vector
  // they fill is guarded by lock, which the waits below also take.
  factory.On([&] {
    driver->OnObjectsList = [&](TAnalyticsDriver*, TAnalyticsObjectsList* list) {
      std::lock_guard guard(lock);
      for (int i = 0; i < list->Count(); ++i) objectIDs.push_back(list->Items(i)->ID);
    };
    driver->OnCounterList = [&](TAnalyticsDriver*, TAnalyticsCounterList* list) {
      std::lock_guard guard(lock);
      for (int i = 0; i < list->Count(); ++i) counterValues.push_back(list->Items(i)->Value);
    };
    driver->OnEvent = [&](TAnalyticsDriver*, TAnalyticsEvent* e) {
      std::lock_guard guard(lock);
      eventTypes.push_back(e->EventType());
    };
  });
  // Started from this thread: the step runs on the driver's.
  driver->Start();
  // No frame is fed until ConnectionState reports 2.
  ASSERT_TRUE(WaitUntil([&] { return driver->ConnectionState() == 2; }));
  EXPECT_FALSE(driver->TimedOut());

  // One key-frame group at a time, as a camera at its pace would: a key frame
  // that finds frames still queued behind the one awaiting its answer drops
  // them (the session keeps one frame in flight).
  for (std::size_t group = 0; group < 3; ++group) {
    // Group g covers frames 10g to 10g+9, so group 1 feeds frames 10 to 19. Timestamps are in
    // days, 0.04/86400 apart, so 40 ms apart: frame 10 is 0.4 s after frame 0.
    for (std::size_t i = group * 10; i < group * 10 + 10; ++i) {
      const testing::TStreamFrame& frame = frames[i];
      driver->InputVideoFrame(core::TVideoFrame{frame.Bytes.data(), static_cast<int>(frame.Bytes.size()),
                                                46000.0 + static_cast<double>(i) * 0.04 / 86400.0, frame.Type});
    }
    // Each answer brings one report holding one object, so after group g the count must be exactly
    // 10g+10; the group index is printed on failure.
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard guard(lock);
      return objectIDs.size() == group * 10 + 10;
    })) << group;
  }
  // Set only after every frame is answered; its value is checked later at the server, which it
  // reaches from the driver's thread.
  driver->SetCounterValue(5, 12);
  // All thirty frames reached the server, so no key frame dropped any.
  EXPECT_EQ(server.FrameCount(), 30);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard guard(lock);
    // Waits for the final totals: thirty object and counter reports and three events.
    return objectIDs.size() == 30 && counterValues.size() == 30 && eventTypes.size() == 3;
  }));
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(objectIDs.front(), "person-1");
    // The first counter report carries the blob's value 3, not the 12 set on the driver.
    EXPECT_EQ(counterValues.front(), 3);
    EXPECT_EQ(eventTypes, std::vector<int>(3, aeEnter));
  }
  const std::vector<testing::FakeReceivedFrame> received = server.Frames();
  // The server received each access unit byte for byte and in stream order.
  for (std::size_t i = 0; i < received.size(); ++i) EXPECT_EQ(received[i].Data, frames[i].Bytes) << i;
  ASSERT_TRUE(WaitUntil([&] { return !server.CounterValues().empty(); }));
  EXPECT_EQ(server.CounterValues().front(), std::make_pair(5, 12));
  TAnalyticsServerStatus status;
  // The status is read on the factory's thread; 30 processed frames matches the frames sent.
  factory.On([&] { status = driver->GetOperationStatus(); });
  EXPECT_EQ(status.Address, "127.0.0.1");
  EXPECT_EQ(status.ProcessedFrames, 30);

  driver->Stop();
  // The test waits for ConnectionState 0 after Stop and only then destroys the driver.
  ASSERT_TRUE(WaitUntil([&] { return driver->ConnectionState() == 0; }));
  EXPECT_TRUE(factory.DestroyObj(driver, false));
}

}  // namespace
}  // namespace sentrova::recognition
