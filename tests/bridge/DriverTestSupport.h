#pragma once
// What the driver tests share: a program folder of their own with
// Platewise.ini, the log switched on into that folder at a fixed date, and a
// recorder of the reports a driver makes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/DeliveryPool.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/drivers/BridgeRequest.h"
#include "bridge/drivers/BuiltInDrivers.h"
#include "bridge/soap/BuiltInSoapProxies.h"
#include "core/DateTime.h"
#include "platform/ProgramFolder.h"
#include "tests/support/TempFolder.h"

namespace sentrova::bridge::testing {

inline constexpr const char* kResultTrue = R"([{"Key":"Result","Value":"true"}])";
inline constexpr const char* kResultFalse = R"([{"Key":"Result","Value":"false"}])";

// Every report a driver made, from any thread.
class ReportRecorder {
public:
  void Attach(TBridgeRequest& driver) {
    driver.SetOnResponse([this](TBridgeRequest&, const TBridgeRequestResult& result) {
      // Notified under the lock, so that a waiter cannot return and let the
      // recorder go while this call is still in it.
      std::lock_guard guard(Lock);
      Reports.push_back(result);
      Reported.notify_all();
    });
  }
  std::vector<TBridgeRequestResult> All() const {
    std::lock_guard guard(Lock);
    return Reports;
  }
  // Waits for the first report; false when none came in time.
  bool WaitForReport(std::chrono::milliseconds timeout) {
    std::unique_lock guard(Lock);
    return Reported.wait_for(guard, timeout, [this] { return !Reports.empty(); });
  }
  // The one report; fails the test when there is not exactly one.
  TBridgeRequestResult Only() const {
    const auto all = All();
    EXPECT_EQ(all.size(), 1u) << "a driver reports exactly once";
    return all.empty() ? TBridgeRequestResult{false, "<no report>", "<no report>"} : all.front();
  }

private:
  mutable std::mutex Lock;
  std::condition_variable Reported;
  std::vector<TBridgeRequestResult> Reports;
};

// Sends the driver as the request manager does, with a delivery pool as its
// executor (an HTTP transfer on the HTTP client thread, the answer read on a
// pool thread), and answers its one report once the delivery has ended.
inline TBridgeRequestResult SendAndReport(const std::shared_ptr<TBridgeRequest>& driver) {
  const auto pool = std::make_shared<TDeliveryPool>(2);
  ReportRecorder recorder;
  recorder.Attach(*driver);
  driver->SetExecutor(pool);
  driver->SendRequest();
  EXPECT_TRUE(recorder.WaitForReport(std::chrono::seconds(30))) << "the delivery never reported";
  EXPECT_TRUE(pool->Stop(std::chrono::seconds(5))) << "the continuation did not end";
  driver->ClearOnResponse();
  return recorder.Only();
}

// Sends the driver without an executor: the transfer runs on this thread and
// the report comes before SendRequest returns.
inline TBridgeRequestResult SendAndReportOnThisThread(const std::shared_ptr<TBridgeRequest>& driver) {
  ReportRecorder recorder;
  recorder.Attach(*driver);
  driver->SendRequest();
  driver->ClearOnResponse();
  return recorder.Only();
}

class DriverTest : public ::testing::Test {
protected:
  void SetUp() override {
    platform::SetProgramFolder(Home.Path.string());
    WriteSettings(std::nullopt);
    TPlatewiseLogSettings settings;
    settings.Activated = 1;
    settings.LogResultData = 1;
    settings.LogPath = Home.WithSlash();
    settings.Clock = [] { return core::EncodeDateTime(2026, 3, 5, 14, 7, 9, 45); };
    TPlatewiseLog::Create(std::move(settings));
    RequestsTimeout = 5000;
    RegisterBuiltInDrivers();  // as the program does at start
    RegisterBuiltInSoapProxies();
  }
  void TearDown() override {
    TPlatewiseLog::Free();
    platform::ResetProgramFolder();
    RequestsTimeout = 10000;
  }

  // Platewise.ini with [Requests] VerifyServerCertificate when given.
  void WriteSettings(std::optional<int> verifyServerCertificate) {
    std::string text = "[Requests]\nTimeout=10000\n";
    if (verifyServerCertificate) text += "VerifyServerCertificate=" + std::to_string(*verifyServerCertificate) + "\n";
    sentrova::testing::WriteWholeFile(Home.Path / "Platewise.ini", text);
  }

  // Everything logged under the service name so far.
  std::string LogOf(const std::string& serviceName) const {
    TPlatewiseLog::Flush();
    return sentrova::testing::ReadWholeFile(Home.Path / TPlatewiseLog::LogFileName(serviceName, 2026, 3, 5));
  }

  sentrova::testing::TempFolder Home;
};

}  // namespace sentrova::bridge::testing
