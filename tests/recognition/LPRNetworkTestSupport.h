#pragma once
// What the plate-recognition client, session and manager tests share: a
// fixture with the network commands registered and the shared-timer
// scheduler running, short timings, and the fake processing server's options
// for a server that speaks our version, and a factory thread for drivers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "core/ObjectFactory.h"
#include "core/Version.h"
#include "net/exec/SharedTimer.h"
#include "platform/MessageQueue.h"
#include "recognition/processing/LPRNetworkClient.h"
#include "tests/peers/FakeLPRServerPeer.h"
#include "tests/recognition/NetworkTestSupport.h"

namespace sentrova::testing {

// Short intervals, so that a test runs many cycles; long time-outs for giving
// a server (or a candidate) up and for taking a disabled one back, so that a
// loaded machine or ThreadSanitizer never passes one by accident and changes
// what the test counts. A test of one of them sets its own, short, and waits
// for it (kQuickTimeout).
inline recognition::TLPRNetworkTimings ShortTimings() {
  recognition::TLPRNetworkTimings timings;
  timings.HealthInterval = 40;
  timings.HealthTimeout = 10000;
  timings.LoginTimeout = 10000;
  timings.ReconnectDelay = 300;
  timings.DisablePeriod = 10000;
  timings.InputDataTimeout = 10000;
  timings.CandidateTimeout = 10000;
  timings.ManagementMin = 60000;  // the tests run the choice themselves
  timings.ManagementMax = 60001;
  return timings;
}
// The time-out a test waits for.
inline constexpr std::uint32_t kQuickTimeout = 400;

inline FakeLPRServerOptions OurServer(const std::string& apiKey = "key-1", double load = 10) {
  FakeLPRServerOptions options;
  options.Version = core::GetVersionText();
  options.APIKey = apiKey;
  options.Load = load;
  return options;
}

class LPRNetworkFixture : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureLPRNetworkCommandsRegistered();
    net::StartSharedTimerScheduler();
  }
  void TearDown() override { net::StopSharedTimerScheduler(); }
};

// A threaded factory that makes Concrete drivers (Concrete(Data, Options)) on
// a thread of its own, as the remote drivers' factories do, with the options
// the test gives; On runs a step on that thread and waits for it.
template <class Driver, class Data, class Concrete, class Options>
class TestDriverFactory : public core::TObjectThreadedFactory<Driver, Data> {
public:
  TestDriverFactory(const char* Name, Options options)
      : core::TObjectThreadedFactory<Driver, Data>(Name, core::TThreadPriority::tpNormal), FOptions(std::move(options)) {
    this->Start();
  }
  ~TestDriverFactory() override { this->Stop(); }

  template <class F>
  void On(F&& f) {
    ASSERT_TRUE(this->DeferredExecute(std::forward<F>(f), platform::DeferredMode::Send));
  }

protected:
  std::unique_ptr<Driver> DoCreateObj(const Data& data) override { return std::make_unique<Concrete>(data, FOptions); }

private:
  Options FOptions;
};

}  // namespace sentrova::testing
