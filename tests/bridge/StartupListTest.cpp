// The start-up lists as platewise registers them: one entry per library.
// (platewise-database runs the same entries up to bridge/soap.)

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/BridgeRoutines.h"
#include "bridge/drivers/BridgeRequest.h"
#include "bridge/drivers/BridgeRequestHTTP.h"
#include "bridge/shared/BridgeSharedRoutines.h"
#include "bridge/shared/LPREventRequest.h"
#include "bridge/shared/Service.h"
#include "bridge/soap/SoapRegistry.h"
#include "bridge/soap/SoapRoutines.h"
#include "core/CoreRoutines.h"
#include "core/StartupRoutines.h"
#include "media/MediaRoutines.h"
#include "media/VideoDecoding.h"
#include "platform/ProgramFolder.h"
#include "tests/support/TempFolder.h"

namespace sentrova::bridge {
namespace {

std::vector<std::string> Names(const std::vector<core::TStartupRoutine>& routines) {
  std::vector<std::string> names;
  for (const auto& routine : routines) names.push_back(routine.Name);
  return names;
}

TEST(StartupLists, LibrariesRegisterInLayerOrderAndTheTimerManagerOutlivesTheRest) {
  sentrova::testing::TempFolder home;  // the driver reads its settings from the program folder
  platform::SetProgramFolder(home.Path.string());
  core::ClearStartupRegistry();
  core::RegisterCoreRoutines();
  media::RegisterMediaRoutines();
  RegisterBridgeSharedRoutines();
  RegisterSoapRoutines();
  RegisterBridgeRoutines();
  ClearSoapRegistrations();  // what the entries register, and only that

  const auto startup = Names(core::InitializationProcs());
  const auto shutdown = Names(core::FinalizationProcs());
  ASSERT_FALSE(startup.empty());
  ASSERT_FALSE(shutdown.empty());
  // The timer manager starts before anything that makes timers and stops after them.
  EXPECT_EQ(startup.front(), "service timer manager");
  EXPECT_EQ(shutdown.back(), "service timer manager");
  // The drivers come last: they may rely on everything below them.
  EXPECT_EQ(startup.back(), "built-in drivers");

  std::vector<std::string> failures;
  const auto record = [&](const std::string& routine, const std::string& message) {
    failures.push_back(routine + ": " + message);
  };
  EXPECT_EQ(core::RunInitializationProcs(record), 0u);
  auto service = std::make_unique<TServiceHTTP>();
  service->Name = "After start";
  const auto driver = TBridgeRequestFactory::CreateRequest(std::move(service), std::make_shared<TLPREventRequest>());
  EXPECT_NE(dynamic_cast<TRequestBridgeHTTP*>(driver.get()), nullptr);
  EXPECT_NE(media::GetVideoDecoderClass(media::TVideoDecoderType::vdJPEGNative), nullptr);
  EXPECT_EQ(SoapInterfaceNames(), (std::vector<std::string>{"IWsPULPR", "Radar", "WSLeituraOCRSoapPort"}));
  EXPECT_EQ(core::RunFinalizationProcs(record), 0u);
  EXPECT_TRUE(failures.empty()) << failures.front();
  core::ClearStartupRegistry();
  platform::ResetProgramFolder();
}

}  // namespace
}  // namespace sentrova::bridge
