// End to end: a remote plate-recognition driver, made on a driver factory's
// thread, finds two fake processing servers by their announcements, feeds
// the access units of a real H.264 stream (made by Debian's ffmpeg at test
// time) to the least loaded one key-frame group by group, reports the plates
// it answers, moves when the loads cross the thresholds, leaves a server that
// goes silent and retries it after the reconnect delay.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/GeneralHelpers.h"
#include "core/ObjectFactory.h"
#include "recognition/drivers/LPRDriversSentrova.h"
#include "tests/recognition/LPRNetworkTestSupport.h"
#include "tests/recognition/StreamFrames.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace sentrova::recognition {
namespace {

using testing::FakeLPRServerPeer;
using testing::OurServer;
using testing::WaitUntil;

// Remote plate-recognition drivers on a factory thread of the test's.
class TTestDriverFactory : public testing::TestDriverFactory<TLPRDriver, TLPRConfigurationData, TLPRDriverSentrova1,
                                                             TLPRClientOptions> {
public:
  explicit TTestDriverFactory(TLPRClientOptions options)
      : TestDriverFactory("Sentrova LPR Driver Threaded Factory", std::move(options)) {}
};

class LPRDriverEndToEnd : public testing::LPRNetworkFixture {};

TEST_F(LPRDriverEndToEnd, KeyFrameGroupsGoToTheLeastLoadedServerAndFollowTheLoads) {
  if (!media::test::HaveFFmpeg()) {
    GTEST_SKIP() << "ffmpeg and ffprobe are not installed (scripts/install-deps.sh installs them)";
  }
  testing::TempFolder folder;
  const std::vector<testing::TStreamFrame> frames = testing::H264StreamFrames(folder.WithSlash(), "e2e.h264", 60);
  ASSERT_EQ(frames.size(), 60u);
  ASSERT_EQ(frames[0].Type, 300);
  ASSERT_EQ(frames[10].Type, 300);
  ASSERT_EQ(frames[11].Type, 301);

  TLPRLicensePlateData plate;
  plate.LicensePlate = "ABC1D23";
  const core::TBytes plateBlock = plate.Serialize();
  testing::FakeLPRServerOptions busyOptions = OurServer("key-1", 90), lightOptions = OurServer("key-1", 30);
  busyOptions.PlateBlob = lightOptions.PlateBlob = testing::FakeBytes(plateBlock.begin(), plateBlock.end());
  FakeLPRServerPeer busy(busyOptions), light(lightOptions);

  TLPRClientOptions options;
  options.Timings = testing::ShortTimings();
  options.Timings.ManagementMin = 150;
  options.Timings.ManagementMax = 250;
  options.Timings.ReconnectDelay = 600;
  // The silent server below is given up after this; long enough that the
  // server in use is never given up by accident before.
  options.Timings.HealthTimeout = 2000;
  options.Listen.Address = "127.0.0.1";
  options.Listen.Port = 0;
  options.Listen.JoinGroup = false;
  TTestDriverFactory factory(options);

  TLPRConfigurationData configuration;
  configuration.Name = "cam-1";
  configuration.ServerData.Engine = lprCarmen;
  configuration.ServerData.Network = "lan";
  configuration.ServerData.APIKey = "key-1";
  auto* driver = static_cast<TLPRDriverSentrova1*>(factory.CreateObj(configuration, true));

  std::mutex lock;
  std::vector<std::string> plates;
  std::string announcePort;
  factory.On([&] {
    driver->OnLicensePlate = [&](TLPRDriver*, TLPRLicensePlateData* data) {
      std::lock_guard guard(lock);
      plates.push_back(data->LicensePlate);
    };
    driver->Start();
  });
  // The listener binds on its loop: wait until it has.
  ASSERT_TRUE(WaitUntil([&] {
    factory.On([&] { announcePort = driver->Client().Announcements().BoundPort(); });
    return !announcePort.empty() && announcePort != "0";
  }));
  const auto port = static_cast<std::uint16_t>(std::stoi(announcePort));
  const auto currentPort = [&] {
    int current = -1;
    factory.On([&] {
      TLPRNetworkSession* session = driver->Client().Manager().CurrentServer();
      current = session != nullptr ? session->Port() : -1;
    });
    return current;
  };
  const auto plateCount = [&] {
    std::lock_guard guard(lock);
    return plates.size();
  };
  // Feeds frames [from, to) from this thread, as a camera would.
  const auto feed = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const testing::TStreamFrame& frame = frames[i];
      driver->InputVideoFrame(core::TVideoFrame{frame.Bytes.data(), static_cast<int>(frame.Bytes.size()),
                                                46000.0 + static_cast<double>(i) * 0.04 / 86400.0, frame.Type});
    }
  };

  ASSERT_TRUE(busy.Announce(port, "lan", kLPRDistributedProcessingService));
  ASSERT_TRUE(light.Announce(port, "lan", kLPRDistributedProcessingService));
  ASSERT_TRUE(WaitUntil([&] { return currentPort() == light.Port(); }));
  EXPECT_EQ(driver->ConnectionState(), 2);

  // Two key-frame groups, each whole to the light server, each frame as made.
  feed(0, 20);
  ASSERT_TRUE(WaitUntil([&] { return light.FrameCount() == 20; }));
  ASSERT_TRUE(WaitUntil([&] { return plateCount() == 2; }));
  const std::vector<testing::FakeReceivedFrame> received = light.Frames();
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(received[i].FrameType, frames[i].Type) << i;
    EXPECT_EQ(received[i].Data, frames[i].Bytes) << i;
  }
  EXPECT_EQ(busy.FrameCount(), 0);

  // The loads cross: 95 against 40 moves the stream at the next management run.
  light.SetLoad(95);
  busy.SetLoad(40);
  ASSERT_TRUE(WaitUntil([&] { return currentPort() == busy.Port(); }));
  feed(20, 40);
  ASSERT_TRUE(WaitUntil([&] { return busy.FrameCount() == 20; }));
  ASSERT_TRUE(WaitUntil([&] { return plateCount() == 4; }));
  EXPECT_EQ(light.FrameCount(), 20);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(plates, std::vector<std::string>(4, "ABC1D23"));
  }

  // The busy server goes silent: it is left for the other after the health
  // time-out, and retried after the reconnect delay.
  const std::uint32_t silent = core::GetTicks();
  busy.SetSilent(true);
  ASSERT_TRUE(WaitUntil([&] { return currentPort() == light.Port(); }));
  EXPECT_GE(core::GetElapsedTicks(silent), options.Timings.HealthTimeout - 50);
  ASSERT_TRUE(WaitUntil([&] { return busy.Connections() >= 2; }));
  EXPECT_GE(core::GetElapsedTicks(silent), options.Timings.HealthTimeout + options.Timings.ReconnectDelay - 50);
  feed(40, 60);
  ASSERT_TRUE(WaitUntil([&] { return light.FrameCount() == 40; }));

  factory.On([&] { driver->Stop(); });
  ASSERT_TRUE(WaitUntil([&] { return driver->ConnectionState() == 0; }));
  EXPECT_TRUE(factory.DestroyObj(driver, false));
}

}  // namespace
}  // namespace sentrova::recognition
